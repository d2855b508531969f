// The per-controller object through which connection names are edited: on a working copy of the
// controller first, then written to a controller whole (`applyTo`: the target's table is cleared
// and gets one entry per name of the working copy). A new name on a table that already names 63
// hosts is refused with 1092, reported to the error receiver when one is set.
#ifndef ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_CONNECTION_NAME_ASPECT_H
#define ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_CONNECTION_NAME_ASPECT_H

#include "model/commands/context_capsule.h"
#include "creation/qerror_receiver.h"
#include "sharedstorage/host_access_receivers.h"
#include "sharedstorage/host_connection.h"
#include "model/commands/signature.h"

#include <memory>
#include <string>

class QScsiController;

namespace nameerror {
constexpr int NameTableFull = 1092;
constexpr int NoPhysicalDrives = 1093; // "PX_TAG_CTRLR_NO_PHYSICAL_DRIVES"
} // namespace nameerror

class ConnectionNameAspect {
public:
  explicit ConnectionNameAspect(const ContextCapsule &context);
  ~ConnectionNameAspect();
  ConnectionNameAspect(const ConnectionNameAspect &) = delete;
  ConnectionNameAspect &operator=(const ConnectionNameAspect &) = delete;

  static bool isSupported(const ContextCapsule &context, QError &error);

  bool isValid() const;
  void setErrorReceiver(ErrorReceiver *receiver) { receiver_ = receiver; }
  void removeErrorReceiver(ErrorReceiver *receiver) {
    if (receiver_ == receiver)
      receiver_ = nullptr;
  }
  // The host is given in its text form; false (and nothing changes) for a text that names no host.
  bool setConnectionName(const std::string &hostText, const std::string &name);
  bool clearConnectionName(const std::string &hostText);
  void commit();
  void applyTo(const ContextCapsule &context);
  void reportCapabilities(ConnectionNameCapabilityReceiver &receiver) const;
  HostConnectionList::Hosts::const_iterator hostConnectionsBegin() const { return hosts_->begin(); }
  HostConnectionList::Hosts::const_iterator hostConnectionsEnd() const { return hosts_->end(); }
  QScsiController &workingCopy() const { return *working_; }

private:
  template <class Change> bool edit(const std::string &hostText, Change change);

  CSignature signature_;
  std::unique_ptr<ContextCapsule> context_;
  ErrorReceiver *receiver_ = nullptr;
  std::unique_ptr<QScsiController> working_;
  std::unique_ptr<HostConnectionList> hosts_;
};

#endif
