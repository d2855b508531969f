/*
 * Edits one drive's host access on a private copy of its controller and later replays the result
 * on a target context. `refresh` makes the copy and then builds the access list, host modes and
 * host list on it, so those three must be dropped before the copy is. Edits go to these objects;
 * where an edit can change what the host list shows, the list is rebuilt, and access changes made
 * for all hosts or through the switch are also published to the receiver. `saveTo` reads the
 * edited state and applies the chosen parts to the target's controller.
 */
#include "sharedstorage/logical_drive_access.h"

#include "controller/scsi_controller.h"
#include "drives/logical_drive.h"
#include "drives/one_path_context.h"
#include "sharedstorage/acl_factory.h"
#include "sharedstorage/controller_refresh.h"
#include "sharedstorage/host_id.h"

namespace {
// Serves as the empty range when there are no host modes, so that begin and end come from the same
// container.
const HostMode::Modes kNoModes;

QArray *arrayOf(const ContextCapsule &context) {
  auto *part = dynamic_cast<const ArrayContext *>(&context);
  return part ? part->array() : nullptr;
}
QLogicalDrive *driveOf(const ContextCapsule &context) {
  auto *part = dynamic_cast<const LogicalDriveContext *>(&context);
  return part ? part->getLogicalDrive() : nullptr;
}
// The logical drive of a controller with this number, in any array.
QLogicalDrive *findDrive(QScsiController &controller, std::uint8_t number, QArray **array) {
  for (auto a = controller.arrays().begin(); a.isValid(); ++a)
    if (QLogicalDrive *drive = a->logicalDrives().get(number)) {
      *array = &*a;
      return drive;
    }
  return nullptr;
}
} // namespace

QScsiController *LogicalDriveAccess::controllerOf(const ContextCapsule &context) {
  auto *part = dynamic_cast<const ScsiControllerContext *>(&context);
  return part ? part->controller() : nullptr;
}

LogicalDriveAccess::LogicalDriveAccess(const ContextCapsule &context) : context_(context.clone()) { refresh(); }

// Left to themselves, members are destroyed in reverse order of declaration, which would end
// `working_` before `hosts_`. The explicit resets let everything built on the working copy go
// first.
LogicalDriveAccess::~LogicalDriveAccess() {
  hostReceiver_ = nullptr;
  errorReceiver_ = nullptr;
  hosts_.reset();
  acl_.reset();
  hostMode_.reset();
  working_.reset();
}

bool LogicalDriveAccess::isSupported(const ContextCapsule &context, QError &error) {
  QScsiController *controller = controllerOf(context);
  if (!controller)
    return false;
  return controller->checkVlpSupport(error);
}

void LogicalDriveAccess::refresh() {
  QScsiController *controller = controllerOf(*context_);
  QLogicalDrive *drive = driveOf(*context_);
  CurrentScope scope;
  hosts_.reset();
  acl_.reset();
  hostMode_.reset();
  working_.reset();
  if (!controller)
    return;
  scope.select(*controller);
  working_ = std::make_unique<QScsiController>(*controller);
  QArray *array = nullptr;
  // The drive is looked up again by number, because the context's drive belongs to the original
  // controller and edits made through it would bypass the copy.
  QLogicalDrive *copy = drive ? findDrive(*working_, drive->getNumber(), &array) : nullptr;
  scope.select(*working_);
  // Without a drive or its context `acl_` stays null, and the access operations then answer false
  // or do nothing.
  if (copy && copy->context())
    acl_ = QACLFactory(*copy->context()).createAccessControlList();
  // A controller without usable host modes is a normal case here: `hostMode_` stays null and the
  // reason is dropped.
  QError ignored;
  if (HostMode::isSupported(*working_, ignored))
    hostMode_ = std::make_unique<HostMode>(*working_);
  hosts_ = std::make_unique<HostConnectionList>(*working_);
}

bool LogicalDriveAccess::isValid() const {
  // Receivers and host modes are optional and are checked only when present; the host list,
  // working copy and access list must exist.
  return signature_.isValid() && context_ && (!hostReceiver_ || hostReceiver_->isValid()) &&
         (!errorReceiver_ || errorReceiver_->isValid()) && hosts_ && hosts_->isValid() && working_ &&
         working_->isValid() && acl_ && acl_->isValid() && (!hostMode_ || hostMode_->isValid());
}

bool LogicalDriveAccess::hostOf(const std::string &text, WorldWideName &host) const {
  return working_ && sharedstorage::hostFromText(text, sharedstorage::widePerController(*working_), host);
}

// True means that the text named a host, not that access was granted: a refusal by the list goes
// to the error receiver instead.
bool LogicalDriveAccess::grantAccess(const std::string &text) {
  WorldWideName host;
  if (!acl_ || !hostOf(text, host))
    return false;
  QError error;
  if (acl_->canGrantAccess(host, error))
    acl_->grantAccess(host);
  else
    report(error);
  return true;
}

bool LogicalDriveAccess::revokeAccess(const std::string &text) {
  WorldWideName host;
  if (!acl_ || !hostOf(text, host))
    return false;
  acl_->revokeAccess(host);
  return true;
}

void LogicalDriveAccess::revokeAllAccess() {
  if (!acl_)
    return;
  CurrentScope scope(*working_);
  acl_->revokeAllAccess();
  publishHosts();
}

void LogicalDriveAccess::enable() {
  if (!acl_)
    return;
  CurrentScope scope(*working_);
  acl_->enable();
  publishEnabled();
  publishHosts();
}

void LogicalDriveAccess::disable() {
  if (!acl_)
    return;
  CurrentScope scope(*working_);
  acl_->disable();
  publishEnabled();
  publishHosts();
}

bool LogicalDriveAccess::setConnectionName(const std::string &text, const std::string &name) {
  return editNames([&](ConnectionNameAspect &aspect) { return aspect.setConnectionName(text, name); });
}

bool LogicalDriveAccess::clearConnectionName(const std::string &text) {
  return editNames([&](ConnectionNameAspect &aspect) { return aspect.clearConnectionName(text); });
}

// A name edit through the working copy's aspect, committed to the working copy.
template <class Edit> bool LogicalDriveAccess::editNames(Edit edit) {
  if (!working_)
    return false;
  auto aspect = working_->getConnectionNameAspect();
  if (errorReceiver_)
    aspect->setErrorReceiver(errorReceiver_);
  // A refused edit leaves here, with nothing committed and the host list as it was.
  if (!edit(*aspect))
    return false;
  // The commit comes before the refresh, so that the rebuilt host list can pick up the new name
  // from the working copy.
  aspect->commit();
  hosts_->refresh();
  return true;
}

// As with a grant, true means only that the text named a host. Ask `canSetHostMode` first, since a
// full record also ends in true with no mode set.
bool LogicalDriveAccess::setHostMode(const std::string &text, const std::string &mode) {
  WorldWideName host;
  if (!hostMode_ || !hostOf(text, host))
    return false;
  hostMode_->setHostMode(host, mode);
  hosts_->refresh();
  return true;
}

std::string LogicalDriveAccess::getHostMode(const std::string &text) const {
  WorldWideName host;
  if (!hostMode_ || !hostOf(text, host) || !hostMode_->hasHostEntry(host))
    return std::string();
  return hostMode_->getHostMode(host);
}

bool LogicalDriveAccess::canSetHostMode(const std::string &text, const std::string &mode, QError &error) const {
  WorldWideName host;
  if (!hostMode_ || !hostOf(text, host))
    return false;
  return HostMode::isSupported(*working_, error) && hostMode_->canSetHostMode(host, mode, error);
}

bool LogicalDriveAccess::canClearHostMode(const std::string &text, QError &error) const {
  WorldWideName host;
  if (!hostMode_ || !hostOf(text, host))
    return false;
  return hostMode_->canClearHostMode(host, error);
}

bool LogicalDriveAccess::clearHostMode(const std::string &text) {
  WorldWideName host;
  if (!hostMode_ || !hostOf(text, host))
    return false;
  hostMode_->clearHostMode(host);
  hosts_->refresh();
  return true;
}

HostMode::Modes::const_iterator LogicalDriveAccess::hostModesBegin() const {
  return hostMode_ ? hostMode_->offeredModesBegin() : kNoModes.begin();
}
HostMode::Modes::const_iterator LogicalDriveAccess::hostModesEnd() const {
  return hostMode_ ? hostMode_->offeredModesEnd() : kNoModes.end();
}

// A new receiver is given the present state at once; a null one just detaches the old, as both
// publish calls then return early.
void LogicalDriveAccess::setHostAccessReceiver(HostAccessReceiver *receiver) {
  hostReceiver_ = receiver;
  publishEnabled();
  publishHosts();
}

void LogicalDriveAccess::reportCapabilities(HostAccessCapabilityReceiver &receiver) {
  if (!working_)
    return;
  receiver.setHostConnections(hosts_->begin(), hosts_->end());
  receiver.setHasEnableSwitch(acl_ && acl_->hasEnableSwitch());
  working_->getConnectionNameAspect()->reportCapabilities(receiver);
}

void LogicalDriveAccess::publishHosts() {
  if (!hostReceiver_ || !acl_)
    return;
  // The host list also draws on the access lists, so it is rebuilt before matching; otherwise a
  // changed access list would be compared with old hosts.
  hosts_->refresh();
  HostAccessReceiver::Hosts withAccess;
  for (const WorldWideName &host : *acl_) {
    std::string text = sharedstorage::hostText(host);
    // The access list holds bare names, while the receiver wants full connections, so each name is
    // matched by its text form. A name without a connection is left out.
    for (const HostConnection &connection : *hosts_)
      if (connection.worldWideNameText() == text) {
        withAccess.insert(connection);
        break;
      }
  }
  hostReceiver_->setHostsWithAccess(withAccess.begin(), withAccess.end());
}

void LogicalDriveAccess::publishEnabled() {
  if (hostReceiver_ && acl_ && acl_->hasEnableSwitch())
    hostReceiver_->setAccessEnabled(acl_->isEnabled());
}

// Each part depends on its own flag: 5, for example, applies the access list and the host modes
// and leaves connection names alone.
void LogicalDriveAccess::saveTo(const ContextCapsule &target, int flags) {
  QScsiController *controller = controllerOf(target);
  if (!controller || !working_)
    return;
  CurrentScope scope(*controller);
  if ((flags & SaveAccess) && acl_) {
    QArray *array = arrayOf(target);
    QLogicalDrive *drive = driveOf(target);
    auto list = drive ? drive->getAccessControlList() : nullptr;
    if (list) {
      // The target's list is emptied first, so the result is the edited list and not a union of
      // both.
      list->revokeAllAccess();
      // The limits applied when the edit was made; a target that has no room left refuses.
      for (const WorldWideName &host : *acl_) {
        QError error;
        if (list->canGrantAccess(host, error))
          list->grantAccess(host);
        else
          report(error);
      }
      if (acl_->hasEnableSwitch()) {
        // The switch state is read with the working copy current; the target must be current again
        // before its own switch is changed.
        scope.select(*working_);
        bool on = acl_->isEnabled();
        scope.select(*controller);
        on ? list->enable() : list->disable();
      }
      scope.select(*controller);
      if (array)
        array->rebuildConfiguration();
      sharedstorage::refreshController(*controller);
      // Reported once the access part is complete; it does not stop the connection names and host
      // modes from being applied.
      if (list->isAccessRemoved())
        report(QError(aclerror::AccessRemoved));
    }
  }
  if (flags & SaveConnectionNames) {
    auto aspect = working_->getConnectionNameAspect();
    aspect->applyTo(target);
  }
  if ((flags & SaveHostModes) && hostMode_)
    hostMode_->applyTo(*controller);
}
