/*
 * Answers reads and carries out commands about which hosts may reach the focused logical drive,
 * working through an editor object that is rebuilt each time the focus changes. The editor pushes
 * its state back through the receiver methods near the end, and the host reads answer from those
 * cached copies. Commands change the editor, set a bit in `changes_` and then hand collected
 * errors to the caller; the controller gets the edits later, when pending changes are saved.
 * Pending work must therefore be saved before the context moves or the editor is dropped. Binding
 * tables at the end connect key and command numbers to the methods.
 */
#include "services/focussable_vlp_service.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/drives/one_path_context.h"
#include "services/error_converter.h"
#include "model/sharedstorage/access_control_list.h"
#include "model/sharedstorage/controller_refresh.h"
#include "model/sharedstorage/logical_drive_access.h"
#include "services/task_lists.h"
#include "services/type_conversion.h"


namespace Service {

namespace {
// The value `vlpState` answers when neither version of access control is supported, and the value
// `state_` holds until an editor reports whether access is enabled.
constexpr Option::EnChoice None = static_cast<Option::EnChoice>(87);
constexpr Option::EnChoice Online = static_cast<Option::EnChoice>(92);
constexpr Option::EnChoice Offline = static_cast<Option::EnChoice>(93);
// The mode text that asks `setHostMode` to clear a host's mode; it is compared exactly, including
// case.
constexpr const char *DefaultMode = "Default";

// The cast of a null pointer gives null, so a missing context and a context without an array part
// both answer null, and callers need one check only.
QArray *arrayOf(const ContextCapsule *context) {
  auto *part = dynamic_cast<const ArrayContext *>(context);
  return part ? part->array() : nullptr;
}
QLogicalDrive *driveOf(const ContextCapsule *context) {
  auto *part = dynamic_cast<const LogicalDriveContext *>(context);
  return part ? part->getLogicalDrive() : nullptr;
}

// The logical drives of a controller that may take per-host access settings, in drive-number
// order (the controller task service's list).
TextList accessControlledDrives(QScsiController &controller) {
  return TaskLists::vlpLogicalDrives(controller);
}

// The access list of the logical drive a focus text names, or none.
std::unique_ptr<AccessControlList> accessListOf(QScsiController &controller, const std::string &text) {
  // Works from the controller's own arrays, not from the service's context, so it can look at
  // drives other than the focused one. The caller owns the list it gets, and null means the array,
  // the drive or its list is not there.
  const Glue::Focus focus(text);
  QArray *array = controller.arrays().get(static_cast<std::uint16_t>(focus.arrayId()));
  QLogicalDrive *drive = array ? array->logicalDrives().get(static_cast<std::uint16_t>(focus.logicalDriveId())) : nullptr;
  return drive ? drive->getAccessControlList() : nullptr;
}

} // namespace

// The editor is made in the body, once all members exist, because it is given pointers to this
// object and to `collected_` and may report to them at once.
FocussableVlpService::FocussableVlpService(ContextPtr context) : context_(std::move(context)), state_(None) {
  setUpEditor();
}

// Saving needs the editor, so it comes first. The editor is then dropped by hand because members
// are destroyed in reverse order: `collected_` would be gone before `editor_`, which still holds
// its address.
FocussableVlpService::~FocussableVlpService() {
  savePending();
  dropEditor();
}

bool FocussableVlpService::isValid() const { return signature_.isValid() && (changes_ == 0 || editor_); }

// Null without a context, which is why the callers test the result before using it.
QScsiController *FocussableVlpService::controller() const {
  return context_ ? LogicalDriveAccess::controllerOf(*context_) : nullptr;
}

// Versions 1 and 2 have their own checks; any other number, such as the 0 that `hasVlp` passes,
// asks the general one. A true answer implies that `controller()` is not null, and later code
// relies on that. The reason for a refusal is discarded.
bool FocussableVlpService::supportsVersion(int version) const {
  QScsiController *c = controller();
  if (!c)
    return false;
  QError ignored;
  switch (version) {
  case 1:
    return c->checkVlp1Support(ignored);
  case 2:
    return c->checkVlp2Support(ignored);
  default:
    return c->checkVlpSupport(ignored);
  }
}

// Both registrations are withdrawn while the editor still exists, so it holds no pointer into this
// service when it is released. Calling this without an editor does nothing.
void FocussableVlpService::dropEditor() {
  if (editor_) {
    editor_->removeHostAccessReceiver(this);
    editor_->removeErrorReceiver(&collected_);
  }
  editor_.reset();
}

// The cached reports are emptied before any early return, so without an editor the host reads see
// empty lists instead of the hosts of the previous drive.
void FocussableVlpService::setUpEditor() {
  dropEditor();
  withAccess_.clear();
  allHosts_.clear();
  maxNameLength_ = 0;
  state_ = None;
  if (!context_ || !arrayOf(context_.get()) || !driveOf(context_.get()))
    return;
  QError ignored;
  if (!LogicalDriveAccess::isSupported(*context_, ignored))
    return;
  editor_ = std::make_unique<LogicalDriveAccess>(*context_);
  // The error receiver is set first so that errors raised by the next two calls are collected too.
  // Those calls fill the caches that were just emptied.
  editor_->setErrorReceiver(&collected_);
  editor_->setHostAccessReceiver(this);
  editor_->reportCapabilities(*this);
}

// Without an editor the bits stay set, and `isValid` then answers false.
void FocussableVlpService::savePending() {
  if (!editor_)
    return;
  // Each bit is cleared after its own save. With `changes_` at 5, save(1) leaves 4, the name part
  // is skipped, and save(4) leaves 0.
  for (int flag : {AccessChange, NameChange, HostModeChange})
    if (changes_ & flag) {
      editor_->save(flag);
      changes_ &= ~flag;
    }
}

void FocussableVlpService::moveTo(const std::string &focusText) {
  // Must run before the context is changed below, since the pending edits belong to the drive the
  // editor was made for.
  savePending();
  auto *arrays = dynamic_cast<ArrayContext *>(context_.get());
  auto *drives = dynamic_cast<LogicalDriveContext *>(context_.get());
  QScsiController *c = controller();
  if (!arrays || !drives || !c)
    return;
  const Glue::Focus focus(focusText);
  QArray *array = nullptr;
  QLogicalDrive *drive = nullptr;
  // An id that is absent or not among the controller's labels leaves the pointer null. The context
  // is then set to null for that part and `setUpEditor` makes no editor, so an unknown drive
  // clears the focus instead of keeping the old one.
  if (focus.hasArrayId()) {
    const auto label = static_cast<std::uint16_t>(focus.arrayId());
    array = c->arrays().hasLabel(label) ? c->arrays().get(label) : nullptr;
  }
  if (array && focus.hasLogicalDriveId()) {
    const auto label = static_cast<std::uint16_t>(focus.logicalDriveId());
    drive = array->logicalDrives().hasLabel(label) ? array->logicalDrives().get(label) : nullptr;
  }
  arrays->setArray(array);
  drives->setLogicalDrive(drive);
  setUpEditor();
}

void FocussableVlpService::setFocus(const std::string &text) {
  if (Glue::Focus::isWellFormed(text)) {
    moveTo(text);
    collected_.errors.clear(); // no request receiver to hand them to
    return;
  }
  // Later host texts change only `currentHost_`. After "A" and then "B", commands act on B while
  // `getFocus` still answers A. The separate flag lets an empty first text count as the first.
  currentHost_ = text;
  if (!hasFirstHost_) {
    firstHost_ = text;
    hasFirstHost_ = true;
  }
}

std::string FocussableVlpService::getFocus() const { return firstHost_; }

void FocussableVlpService::reportError(JErrorReceiver &receiver, QError error) {
  const bool warning = error.code() == aclerror::AccessRemoved;
  QScsiController *c = controller();
  if (!c)
    return;
  QLogicalDrive *drive = driveOf(context_.get());
  // The focused drive is added only when the error names no device of its own, so a more exact
  // origin is kept. `error` is a copy, and the caller's object stays unchanged.
  if (drive && !error.physicalDrives().hasMore() && !error.logicalDrives().hasMore() &&
      !error.arrays().hasMore() && !error.controllers().hasMore())
    error.addLogicalDrive(drive->getNumber());
  CurrentScope scope(*c);
  TypeConversion::ErrorConverter converter(*c, error);
  // Access taken away (1096) is a warning: the edit stands.
  if (warning)
    receiver.warn(converter.first());
  else
    receiver.receive(converter.first());
}

void FocussableVlpService::report(JErrorReceiver &receiver, bool checkRemoval) {
  std::vector<QError> errors;
  // The swap empties the collection before anything is handed over, so each error is delivered
  // once and one that arrives during the loop waits for the next report.
  errors.swap(collected_.errors);
  for (const QError &error : errors)
    reportError(receiver, error);
  if (checkRemoval && editor_ && editor_->accessList() && editor_->accessList()->isAccessRemoved())
    reportError(receiver, QError(aclerror::AccessRemoved));
}

void FocussableVlpService::republish() {
  if (editor_)
    editor_->setHostAccessReceiver(this);
}

// The result points into the given list and is good only until the editor's next report replaces
// that list. Callers choose the question by the list: `withAccess_` for access, `allHosts_` for a
// host's details.
const HostConnection *FocussableVlpService::findHost(const HostAccessReceiver::Hosts &hosts) const {
  for (const HostConnection &host : hosts)
    if (host.worldWideNameText() == currentHost_)
      return &host;
  return nullptr;
}

// Reads.

Option::EnChoice FocussableVlpService::vlpState() {
  if (supportsVersion(1))
    return state_;
  if (!supportsVersion(2))
    return None;
  // The second version has no switch of its own: presentation is on while the controller's table
  // (one for all its logical drives) gives some host some drive, as the save decides it.
  QScsiController *c = controller();
  // The first drive that yields an access list decides, because the table is shared by all drives.
  // With no such drive the answer is DISABLE.
  for (const std::string &text : accessControlledDrives(*c))
    if (auto list = accessListOf(*c, text)) {
      auto *table = dynamic_cast<const Vlp2AccessControlList *>(list.get());
      return table && table->isInForce() ? Option::ENABLE : Option::DISABLE;
    }
  return Option::DISABLE;
}

Option::EnChoice FocussableVlpService::hasAccess() {
  return TypeConversion::boolToYesNo(findHost(withAccess_) != nullptr);
}

Option::EnChoice FocussableVlpService::location() {
  const HostConnection *host = findHost(allHosts_);
  return host ? TypeConversion::toLocationChoice(host->location()) : Option::UNKNOWN_CHOICE;
}

Option::EnChoice FocussableVlpService::status() {
  // A host that is not in the list is answered as offline, the same as one that is known but not
  // logged in.
  const HostConnection *host = findHost(allHosts_);
  return host && host->isLoggedIn() ? Online : Offline;
}

Option::EnChoice FocussableVlpService::hasRemovedAccess() {
  QScsiController *c = controller();
  if (!c)
    return Option::NO;
  // Version 1 looks at the focused drive alone. Version 2 goes through the controller's drives and
  // answers YES at the first list with access removed, so it needs no focused drive.
  if (supportsVersion(1)) {
    QLogicalDrive *drive = driveOf(context_.get());
    auto list = drive ? drive->getAccessControlList() : nullptr;
    return TypeConversion::boolToYesNo(list && list->isAccessRemoved());
  }
  if (!supportsVersion(2))
    return Option::NO;
  for (const std::string &text : accessControlledDrives(*c)) {
    auto list = accessListOf(*c, text);
    if (list && list->isAccessRemoved())
      return Option::YES;
  }
  return Option::NO;
}

Option::EnChoice FocussableVlpService::hasVlp() { return TypeConversion::boolToYesNo(supportsVersion(0)); }
Option::EnChoice FocussableVlpService::hasVlp1() { return TypeConversion::boolToYesNo(supportsVersion(1)); }
Option::EnChoice FocussableVlpService::hasVlp2() { return TypeConversion::boolToYesNo(supportsVersion(2)); }

// Derived from the list itself, so without an editor the answer is NO.
Option::EnChoice FocussableVlpService::hasHostModeSupport() {
  return TypeConversion::boolToYesNo(!possibleHostModes().empty());
}

Option::EnChoice FocussableVlpService::hasDefaultHostMode() {
  // A host without a mode is already at the default; this also covers having no editor. Otherwise
  // the answer is whether the editor would allow the present mode to be cleared.
  if (currentHostMode().empty())
    return Option::YES;
  QError ignored;
  return TypeConversion::boolToYesNo(editor_ && editor_->canClearHostMode(currentHost_, ignored));
}

TextList FocussableVlpService::hostIds() {
  TextList texts;
  for (const HostConnection &host : allHosts_)
    texts.push_back(host.worldWideNameText());
  return texts;
}

TextList FocussableVlpService::hostIdsWithAccess() {
  TextList texts;
  for (const HostConnection &host : withAccess_)
    texts.push_back(host.worldWideNameText());
  return texts;
}

// Needs a controller but no editor, so the choices can be listed before a drive is focused.
TextList FocussableVlpService::vlpLogicalDriveChoices() {
  QScsiController *c = controller();
  return c ? accessControlledDrives(*c) : TextList();
}

TextList FocussableVlpService::possibleHostModes() {
  if (!editor_)
    return {};
  return TextList(editor_->hostModesBegin(), editor_->hostModesEnd());
}

// The text of the context's focus, unlike `getFocus`, which answers the first host.
std::string FocussableVlpService::focus() { return TypeConversion::focusText(context_.get()); }

// The controller keeps a name in a zero-padded field: the name is the text before the padding (the
// padding would end the page's script in the middle of the name's string).
std::string FocussableVlpService::connectionName() {
  const HostConnection *host = findHost(allHosts_);
  if (!host)
    return {};
  const std::string &stored = host->connectionName();
  // Without a zero byte `find` gives npos and the whole text is kept; "srv1" followed by zeros
  // gives "srv1".
  return stored.substr(0, stored.find('\0'));
}

std::string FocussableVlpService::maxConnectionNameLength() { return TypeConversion::toText(maxNameLength_); }

std::string FocussableVlpService::currentHostMode() {
  return editor_ ? editor_->getHostMode(currentHost_) : std::string();
}

// Commands.

void FocussableVlpService::removeConnectionName(JErrorReceiver &receiver) {
  if (!editor_)
    return;
  editor_->clearConnectionName(currentHost_);
  changes_ |= NameChange;
  report(receiver, false);
}

// Under version 1 the focused drive's editor is switched on or off and the change stays pending.
// Under version 2 only DISABLE acts, and it takes effect on the controller's lists at once.
void FocussableVlpService::setVlpState(Option::EnChoice state, JErrorReceiver &receiver) {
  if (supportsVersion(1)) {
    if (!editor_ || (state != Option::ENABLE && state != Option::DISABLE))
      return;
    state == Option::ENABLE ? editor_->enable() : editor_->disable();
    changes_ |= AccessChange;
    report(receiver, true);
    return;
  }
  if (!supportsVersion(2) || state != Option::DISABLE)
    return;
  // Straight to every access list of the controller, not through the editor; what the editor
  // holds pending goes first, and it is made again over the result.
  savePending();
  // Not null here, since `supportsVersion(2)` has just answered true.
  QScsiController *c = controller();
  {
    CurrentScope scope(*c);
    for (const std::string &text : accessControlledDrives(*c))
      if (auto list = accessListOf(*c, text))
        list->revokeAllAccess();
    sharedstorage::refreshController(*c);
  }
  collected_.errors.clear();
  // Builds the editor anew after the refresh, so the cached hosts show the revoked state and not
  // the one from before.
  setUpEditor();
  if (hasRemovedAccess() == Option::YES)
    reportError(receiver, QError(aclerror::AccessRemoved));
}

void FocussableVlpService::grantAccessTo(const TextList &hosts, JErrorReceiver &receiver) {
  if (!editor_)
    return;
  // The given hosts are the complete new set. With access held by A and B, granting to B and C
  // leaves B and C; an empty list leaves no host with access.
  editor_->revokeAllAccess();
  for (const std::string &host : hosts)
    editor_->grantAccess(host);
  changes_ |= AccessChange;
  // Refreshes `withAccess_`, so a read that follows in the same request already sees the edit
  // although it is not saved yet.
  republish();
  report(receiver, true);
}

void FocussableVlpService::addAccessFor(const std::string &host, JErrorReceiver &receiver) {
  if (!editor_)
    return;
  editor_->grantAccess(host);
  changes_ |= AccessChange;
  republish();
  report(receiver, true);
}

void FocussableVlpService::removeAccessFor(const std::string &host, JErrorReceiver &receiver) {
  if (!editor_)
    return;
  editor_->revokeAccess(host);
  changes_ |= AccessChange;
  republish();
  report(receiver, true);
}

void FocussableVlpService::setConnectionName(const std::string &name, JErrorReceiver &receiver) {
  if (!editor_)
    return;
  // The old name is cleared first, so the new one replaces it; both steps count as one pending
  // name change.
  editor_->clearConnectionName(currentHost_);
  editor_->setConnectionName(currentHost_, name);
  changes_ |= NameChange;
  report(receiver, false);
}

// Goes through `setFocus`, so a text in the form of a focus moves the service to that drive
// instead of naming a host.
void FocussableVlpService::hbaFocus(const std::string &host, JErrorReceiver &) { setFocus(host); }

void FocussableVlpService::setHostMode(const std::string &mode, JErrorReceiver &receiver) {
  if (!editor_)
    return;
  const bool isDefault = mode == DefaultMode;
  // Asking for the default when no mode is set returns before the change bit is touched, so
  // nothing becomes pending.
  if (isDefault && currentHostMode().empty())
    return;
  QError error;
  if (isDefault && editor_->canClearHostMode(currentHost_, error)) {
    editor_->clearHostMode(currentHost_);
  } else {
    // Drops the reason why clearing was refused, so that only a refusal of the set attempt below
    // can be reported.
    error = QError();
    if (editor_->canSetHostMode(currentHost_, mode, error))
      editor_->setHostMode(currentHost_, mode);
    else if (error.code() != 0)
      reportError(receiver, error);
  }
  changes_ |= HostModeChange;
  report(receiver, false);
}

void FocussableVlpService::logicalDriveFocus(const std::string &focusText, JErrorReceiver &receiver) {
  moveTo(focusText);
  // What the save of the drive left reports here; the new drive has nothing to report yet.
  report(receiver, false);
}

// The editor's reports.

void FocussableVlpService::setHostsWithAccess(HostAccessReceiver::Hosts::const_iterator begin,
                                              HostAccessReceiver::Hosts::const_iterator end) {
  // Copies the range, so the cached list does not depend on the editor's own storage.
  withAccess_ = HostAccessReceiver::Hosts(begin, end);
}

void FocussableVlpService::setAccessEnabled(bool enabled) { state_ = enabled ? Option::ENABLE : Option::DISABLE; }

void FocussableVlpService::setHostConnections(HostConnectionList::Hosts::const_iterator begin,
                                              HostConnectionList::Hosts::const_iterator end) {
  allHosts_ = HostAccessReceiver::Hosts(begin, end);
}

namespace {
using S = FocussableVlpService;
using K = S::Key;
using C = S::Command;
// Each table holds bindings of one value type, so a new read must go into the table that matches
// its method's return type.
constexpr ReadBinding<S, Option::EnChoice> Choices[] = {
    bindRead<&S::hasAccess>(K::HAS_ACCESS),
    bindRead<&S::hasHostModeSupport>(K::HAS_HOST_MODE_SUPPORT),
    bindRead<&S::hasRemovedAccess>(K::HAS_REMOVED_ACCESS),
    bindRead<&S::hasVlp>(K::HAS_VLP),
    bindRead<&S::hasVlp1>(K::HAS_VLPV1),
    bindRead<&S::hasVlp2>(K::HAS_VLPV2),
    bindRead<&S::location>(K::LOCATION),
    bindRead<&S::vlpState>(K::VLP_STATE),
    bindRead<&S::status>(K::STATUS),
    bindRead<&S::hasDefaultHostMode>(K::HAS_DEFAULT_HOST_MODE),
};
constexpr ReadBinding<S, TextList> TextLists[] = {
    bindRead<&S::hostIds>(K::HBA_WW_IDS),
    bindRead<&S::hostIdsWithAccess>(K::HBA_WW_IDS_WITH_ACCESS),
    bindRead<&S::possibleHostModes>(K::POSSIBLE_HOST_MODES),
    bindRead<&S::vlpLogicalDriveChoices>(K::VLP_LDRIVE_CHOICES),
};
constexpr ReadBinding<S, std::string> Texts[] = {
    bindRead<&S::connectionName>(K::CONN_NAME),
    bindRead<&S::currentHostMode>(K::CURRENT_HOST_MODE),
    bindRead<&S::focus>(K::FOCUS),
    bindRead<&S::maxConnectionNameLength>(K::MAX_CONN_NAME_LEN),
};
constexpr ReadTable<S> Reads{.choices = Choices, .textLists = TextLists, .texts = Texts};

// Commands are grouped by the type of their argument; `NoValues` is for methods that take only the
// error receiver.
constexpr WriteBinding<S, NoValue> NoValues[] = {bindWrite<&S::removeConnectionName>(C::REMOVE_CONN_NAME)};
constexpr WriteBinding<S, Option::EnChoice> WriteChoices[] = {bindWrite<&S::setVlpState>(C::VLP_STATE)};
constexpr WriteBinding<S, TextList> WriteTextLists[] = {bindWrite<&S::grantAccessTo>(C::GRANT_ACCESS_TO)};
constexpr WriteBinding<S, std::string> WriteTexts[] = {
    bindWrite<&S::addAccessFor>(C::ADD_ACCESS_FOR),
    bindWrite<&S::setConnectionName>(C::CONN_NAME),
    bindWrite<&S::hbaFocus>(C::HBA_FOCUS),
    bindWrite<&S::setHostMode>(C::HOST_MODE),
    bindWrite<&S::logicalDriveFocus>(C::LDRIVE_FOCUS),
    bindWrite<&S::removeAccessFor>(C::REMOVE_ACCESS_FOR),
};
constexpr WriteTable<S> Writes{
    .noValues = NoValues, .choices = WriteChoices, .textLists = WriteTextLists, .texts = WriteTexts};
} // namespace

// The tables are constants with static storage, so the pointer stays valid without any service
// object.
const ReadTable<FocussableVlpService> *FocussableVlpService::readTable() { return &Reads; }
const WriteTable<FocussableVlpService> *FocussableVlpService::writeTable() { return &Writes; }

} // namespace Service
