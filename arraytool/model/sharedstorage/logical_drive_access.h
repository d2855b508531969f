// The host-access editor of one logical drive.
//
// It works on a private working copy of the drive's controller: hosts are granted and revoked,
// the selective-access switch is set, connection names and host modes are changed there, and
// nothing reaches the controller's configuration until a save applies the result to the logical
// drive of a target context (the drive it was opened on, or a new drive that takes over the old
// one's settings) in up to three parts: bit 1 the access list and switch, bit 2 the connection
// names, bit 4 the host modes, applied in that order and never undone. Hosts are given as text;
// a text that names no host (not 16 hexadecimal digits on a controller with a world wide name of
// its own, not 1-16 characters on others) is refused and changes nothing. Every operation
// restores the current controller on every way out.
#ifndef ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_LOGICAL_DRIVE_ACCESS_H
#define ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_LOGICAL_DRIVE_ACCESS_H

#include "model/commands/context_capsule.h"
#include "creation/qerror_receiver.h"
#include "sharedstorage/access_control_list.h"
#include "sharedstorage/host_access_receivers.h"
#include "sharedstorage/host_connection.h"
#include "sharedstorage/host_mode.h"
#include "model/commands/signature.h"

#include <memory>
#include <string>

class QScsiController;

class LogicalDriveAccess {
public:
  enum SaveFlags { SaveAccess = 1, SaveConnectionNames = 2, SaveHostModes = 4, SaveAll = 7 };

  explicit LogicalDriveAccess(const ContextCapsule &context);
  ~LogicalDriveAccess();
  LogicalDriveAccess(const LogicalDriveAccess &) = delete;
  LogicalDriveAccess &operator=(const LogicalDriveAccess &) = delete;

  static bool isSupported(const ContextCapsule &context, QError &error);
  static QScsiController *controllerOf(const ContextCapsule &context);

  void refresh();
  bool isValid() const;

  // Access list. The host-text operations answer false for a text that names no host.
  bool grantAccess(const std::string &host);
  bool revokeAccess(const std::string &host);
  void revokeAllAccess();
  void enable();
  void disable();
  const AccessControlList *accessList() const { return acl_.get(); }

  // Connection names.
  bool setConnectionName(const std::string &host, const std::string &name);
  bool clearConnectionName(const std::string &host);

  // Host modes (called only while the controller offers them).
  bool setHostMode(const std::string &host, const std::string &mode);
  std::string getHostMode(const std::string &host) const;
  bool canSetHostMode(const std::string &host, const std::string &mode, QError &error) const;
  bool canClearHostMode(const std::string &host, QError &error) const;
  bool clearHostMode(const std::string &host);
  HostMode::Modes::const_iterator hostModesBegin() const;
  HostMode::Modes::const_iterator hostModesEnd() const;

  void setHostAccessReceiver(HostAccessReceiver *receiver);
  void removeHostAccessReceiver(HostAccessReceiver *receiver) {
    if (hostReceiver_ == receiver)
      hostReceiver_ = nullptr;
  }
  void setErrorReceiver(ErrorReceiver *receiver) { errorReceiver_ = receiver; }
  void removeErrorReceiver(ErrorReceiver *receiver) {
    if (errorReceiver_ == receiver)
      errorReceiver_ = nullptr;
  }
  void reportCapabilities(HostAccessCapabilityReceiver &receiver);

  void save(int flags) { saveTo(*context_, flags); }
  void saveTo(const ContextCapsule &target, int flags);

  const HostConnectionList &hostConnections() const { return *hosts_; }
  QScsiController &workingCopy() const { return *working_; }

private:
  bool hostOf(const std::string &text, WorldWideName &host) const;
  template <class Edit> bool editNames(Edit edit);
  void publishHosts();
  void publishEnabled();
  void report(const QError &error) {
    if (errorReceiver_)
      errorReceiver_->receive(error);
  }

  CSignature signature_;
  std::unique_ptr<ContextCapsule> context_;
  HostAccessReceiver *hostReceiver_ = nullptr;
  ErrorReceiver *errorReceiver_ = nullptr;
  std::unique_ptr<HostConnectionList> hosts_;
  std::unique_ptr<QScsiController> working_;
  std::unique_ptr<AccessControlList> acl_;
  std::unique_ptr<HostMode> hostMode_;
};

#endif
