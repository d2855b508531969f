// The selective storage presentation service (id 22, read and write, focussable): per-host access
// to a logical drive of shared storage, the drive's access-control state, the hosts' connection
// names and host modes.
//
// Every edit goes through a `LogicalDriveAccess` editor of the focused logical drive, made only
// while the context names a drive and its controller supports either version of access control.
// Edits are kept pending and applied to the image's controller in the order access list (1),
// connection names (2), host modes (4) when the service moves to another logical drive and when
// it is destroyed. The current host is the host text last given through the focus; texts compare
// exactly (a lower-case world wide name names no host of the lists).
//
// A grant the access list refuses and a host mode the table refuses reach the request's error
// receiver of the command that caused them; warning 1096 (an edit takes access away that the
// controller gives now) reaches it as a warning (the edit stands; the web dialog lets the next
// page show it from HAS_REMOVED_ACCESS). Commands that need an editor while there is none, or a host while none is
// named, change nothing; reads then answer empty values.
#ifndef ZRV_ARRAYTOOL_SERVICES_FOCUSSABLE_VLP_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_FOCUSSABLE_VLP_SERVICE_H

#include "base/vocabulary.h"
#include "services/service_base.h"

#include "model/creation/qerror_receiver.h"
#include "model/sharedstorage/host_access_receivers.h"

#include <memory>
#include <string>
#include <vector>

class LogicalDriveAccess;
class QScsiController;

namespace Service {

class FocussableVlpService : public Focussable, public HostAccessReceiver, public HostAccessCapabilityReceiver {
public:
  struct Key {
    static constexpr int HAS_ACCESS = KeyId::HAS_ACCESS,
                         HAS_HOST_MODE_SUPPORT = KeyId::HAS_HOST_MODE_SUPPORT,
                         HAS_REMOVED_ACCESS = KeyId::HAS_REMOVED_ACCESS, HAS_VLP = 97,
                         HAS_VLPV1 = 98, HAS_VLPV2 = 99, LOCATION = KeyId::LOCATION,
                         VLP_STATE = KeyId::VLP_STATE, STATUS = KeyId::STATUS,
                         HAS_DEFAULT_HOST_MODE = 246, HBA_WW_IDS = KeyId::HBA_WW_IDS,
                         HBA_WW_IDS_WITH_ACCESS = KeyId::HBA_WW_IDS_WITH_ACCESS,
                         POSSIBLE_HOST_MODES = KeyId::POSSIBLE_HOST_MODES,
                         VLP_LDRIVE_CHOICES = KeyId::VLP_LDRIVE_CHOICES,
                         CONN_NAME = KeyId::CONN_NAME, CURRENT_HOST_MODE = KeyId::CURRENT_HOST_MODE,
                         FOCUS = KeyId::FOCUS, MAX_CONN_NAME_LEN = KeyId::MAX_CONN_NAME_LEN;
  };
  struct Command {
    static constexpr int REMOVE_CONN_NAME = CommandId::REMOVE_CONN_NAME,
                         VLP_STATE = CommandId::VLP_STATE,
                         GRANT_ACCESS_TO = CommandId::GRANT_ACCESS_TO,
                         ADD_ACCESS_FOR = CommandId::ADD_ACCESS_FOR,
                         CONN_NAME = CommandId::CONN_NAME, HBA_FOCUS = CommandId::HBA_FOCUS,
                         HOST_MODE = CommandId::HOST_MODE, LDRIVE_FOCUS = CommandId::LDRIVE_FOCUS,
                         REMOVE_ACCESS_FOR = CommandId::REMOVE_ACCESS_FOR;
  };
  // The change flags, in the order they are saved (the editor's save parts).
  enum Change { AccessChange = 1, NameChange = 2, HostModeChange = 4 };

  explicit FocussableVlpService(ContextPtr context);
  // Saves the pending changes.
  ~FocussableVlpService() override;
  FocussableVlpService(const FocussableVlpService &) = delete;
  FocussableVlpService &operator=(const FocussableVlpService &) = delete;

  // The signature is intact and, while a change is pending, an editor exists.
  bool isValid() const override;
  // A focus text moves the service to its logical drive; any other text names the current host
  // (and the first host, when none is named yet).
  void setFocus(const std::string &text) override;
  // The first host text.
  std::string getFocus() const override;

  Option::EnChoice vlpState();
  Option::EnChoice hasAccess();
  Option::EnChoice location();
  Option::EnChoice status();
  Option::EnChoice hasRemovedAccess();
  Option::EnChoice hasVlp();
  Option::EnChoice hasVlp1();
  Option::EnChoice hasVlp2();
  Option::EnChoice hasHostModeSupport();
  Option::EnChoice hasDefaultHostMode();
  TextList hostIds();
  TextList hostIdsWithAccess();
  TextList vlpLogicalDriveChoices();
  TextList possibleHostModes();
  std::string focus();
  std::string connectionName();
  std::string maxConnectionNameLength();
  std::string currentHostMode();

  void removeConnectionName(JErrorReceiver &receiver);
  void setVlpState(Option::EnChoice state, JErrorReceiver &receiver);
  void grantAccessTo(const TextList &hosts, JErrorReceiver &receiver);
  void addAccessFor(const std::string &host, JErrorReceiver &receiver);
  void removeAccessFor(const std::string &host, JErrorReceiver &receiver);
  void setConnectionName(const std::string &name, JErrorReceiver &receiver);
  void hbaFocus(const std::string &host, JErrorReceiver &receiver);
  void setHostMode(const std::string &mode, JErrorReceiver &receiver);
  void logicalDriveFocus(const std::string &focusText, JErrorReceiver &receiver);

  // The editor's reports.
  void setHostsWithAccess(HostAccessReceiver::Hosts::const_iterator begin,
                          HostAccessReceiver::Hosts::const_iterator end) override;
  void setAccessEnabled(bool enabled) override;
  void setHostConnections(HostConnectionList::Hosts::const_iterator begin,
                          HostConnectionList::Hosts::const_iterator end) override;
  void setMaxConnectionNameLength(int length) override { maxNameLength_ = length; }

  int pendingChanges() const { return changes_; }

  static const ReadTable<FocussableVlpService> *readTable();
  static const WriteTable<FocussableVlpService> *writeTable();

private:
  // The model errors the editor reports, kept until a command hands them to its receiver.
  struct Collected : ErrorReceiver {
    std::vector<QError> errors;
    void receive(const QError &error) override { errors.push_back(error); }
  };

  QScsiController *controller() const;
  void setUpEditor();
  void dropEditor();
  void moveTo(const std::string &focusText);
  void savePending();
  // Hands the collected errors, then warning 1096 when the edit now takes access away, to the
  // receiver; each as the first entry of its conversion, naming the focused logical drive.
  void report(JErrorReceiver &receiver, bool checkRemoval);
  void reportError(JErrorReceiver &receiver, QError error);
  // Reports the editor's hosts with access again after an edit.
  void republish();
  const HostConnection *findHost(const HostAccessReceiver::Hosts &hosts) const;
  bool supportsVersion(int version) const;

  CSignature signature_;
  ContextPtr context_;
  std::unique_ptr<LogicalDriveAccess> editor_;
  Collected collected_;
  HostAccessReceiver::Hosts withAccess_;
  HostAccessReceiver::Hosts allHosts_;
  int maxNameLength_ = 0;
  Option::EnChoice state_;
  std::string currentHost_;
  std::string firstHost_;
  bool hasFirstHost_ = false;
  int changes_ = 0;
};

} // namespace Service

#endif
