// Which access-control list version a controller offers, and the list object of that version.
// The list objects themselves belong to the shared-storage features; until they are built the
// factory makes none, and a drive without a list has nothing to reset.
#ifndef ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_ACL_FACTORY_H
#define ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_ACL_FACTORY_H

#include "context_capsule.h"

#include <cstdint>
#include <memory>

class QScsiController;

class AccessControlList {
public:
  virtual ~AccessControlList() = default;
  virtual void setLogicalDrive(std::uint8_t number) = 0;
  virtual void apply() = 0;
  // Operation 4: gives up every host's access and clears the list's enable flag.
  virtual void reset() = 0;
};

class QACLFactory {
public:
  explicit QACLFactory(const ContextCapsule &context);
  // From a controller's access-control source: the controller itself.
  explicit QACLFactory(const QScsiController &controller) : controller_(&controller) {}

  bool supportsVlp() const { return supportsVlp1() || supportsVlp2(); }
  bool supportsVlp1() const;
  bool supportsVlp2() const;
  // The list of the usable version (the second preferred), or none.
  std::unique_ptr<AccessControlList> createAccessControlList() const;

private:
  const QScsiController *controller_ = nullptr;
};

#endif
