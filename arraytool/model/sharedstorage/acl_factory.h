// Which access-control list version a controller offers, and the list object of that version.
// The second version wins when a controller offers both; a controller that offers neither gets no
// list. The support errors (1091, 1097, 1098) stay inside the factory.
#ifndef ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_ACL_FACTORY_H
#define ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_ACL_FACTORY_H

#include "model/commands/context_capsule.h"
#include "sharedstorage/access_control_list.h"

#include <memory>

class QScsiController;

class QACLFactory {
public:
  explicit QACLFactory(const ContextCapsule &context);
  // From a controller's access-control source: the controller and its own context.
  explicit QACLFactory(const QScsiController &controller);
  virtual ~QACLFactory();

  bool isValid() const { return context_ && controller_; }
  bool supportsVlp() const;
  bool supportsVlp1() const;
  bool supportsVlp2() const;
  // A new list of the usable version on the factory's context, or none.
  std::unique_ptr<AccessControlList> createAccessControlList() const;

private:
  std::unique_ptr<ContextCapsule> context_;
  const QScsiController *controller_ = nullptr;
};

#endif
