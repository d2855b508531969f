/*
 * Rules that decide whether a logical drive's configuration is acceptable, whether drives, arrays
 * or a whole configuration may be removed, and whether a drive may be modified, together with the
 * aspect that edits a drive. The configuration checker gathers its findings in a list, while the
 * controller checks answer yes or no and put a reason in an error. The aspect copies the whole
 * controller and edits the copy. Its `apply` then carries the cache setting and access list back
 * to the drive named by the original context and refreshes that controller last.
 */
#include "drives/logical_drive_checks.h"

#include "controller/scsi_controller.h"
#include "drives/geometry.h"
#include "drives/logical_drive.h"
#include "drives/one_path_context.h"
#include "faults/fault_recorder.h"
#include "raid/raid.h"
#include "rules/logical_drive_rules.h"
#include "rules/logical_drive_attribute_map.h"
#include "model/commands/scsi_controller_context.h"
#include "sharedstorage/controller_refresh.h"
#include "sharedstorage/logical_drive_access.h"

#include <initializer_list>

namespace {

using ReportedLogicalDrives = QCachedNumericDataAtom<std::uint8_t, QCmdIdController, 0>;
constexpr std::uint8_t ResourceVolume = 1;

bool holdsAny(const QErrorList &list, std::initializer_list<std::int32_t> codes) {
  for (std::int32_t c : codes)
    if (list.containsCode(c))
      return true;
  return false;
}

} // namespace

// ---- configuration checker ----

void LogicalDriveConfigChecker::add(QError error) {
  // Each finding is stamped with the drive's number here, so the individual checks only have to
  // supply a code.
  error.addLogicalDrive(number_);
  errors_->add(error);
}

void LogicalDriveConfigChecker::checkSystemModel(std::uint16_t code) {
  if (!isKnownSystemModel(code))
    add(QError(ldcheck::UnknownSystemModel));
}

// Only a drive not yet configured has its identifier checked: the top four bits must be 0xA. For
// example, 0xA0000012 shifted right by 28 gives 0xA and passes, while 0x60000012 gives 6 and is
// recorded.
void LogicalDriveConfigChecker::checkIdentifier(bool configured, std::uint32_t identifier) {
  if (!configured && (identifier >> 28) != 0xA)
    add(QError(ldcheck::BadIdentifier));
}

// Both limits are inclusive and depend on the system model code, so a size exactly at the minimum
// or maximum passes.
void LogicalDriveConfigChecker::checkSize(std::uint32_t size, std::uint16_t code) {
  if (getMaximumSizeForModel(code) < size)
    add(QError(ldcheck::TooBig));
  if (size < getMinimumSizeForModel(code))
    add(QError(ldcheck::TooSmall));
}

// Spares are refused only at level 0; the error also lists the spare drives concerned.
void LogicalDriveConfigChecker::checkSpares(std::uint8_t level, const QDriveBitmap &spares) {
  if (level != 0 || spares.isEmpty())
    return;
  QError error(ldcheck::Raid0Spare);
  addDrivesOf(error, spares);
  add(error);
}

// Levels 0, 1, 2, 3 and 5 pass; 4 and everything above 5 are recorded as unknown.
void LogicalDriveConfigChecker::checkFaultTolerance(std::uint8_t level) {
  if (level == 4 || level > 5)
    add(QError(ldcheck::UnknownFaultTolerance));
}

void LogicalDriveConfigChecker::checkMembers(const QDriveBitmap &members) {
  if (members.isEmpty())
    add(QError(ldcheck::NoPhysicalDrives));
}

void LogicalDriveConfigChecker::checkMemberCount(std::uint8_t level, const QDriveBitmap &members) {
  std::unique_ptr<Raid> raid(createRaid(level));
  // A level for which no RAID object can be created has no member limit to test, so it adds
  // nothing here.
  if (!raid)
    return;
  QError error(0);
  if (raid->hasTooManyDrives(static_cast<std::uint32_t>(members.count()), error))
    add(error);
}

void LogicalDriveConfigChecker::checkAll(const QLogicalDrive &drive) {
  std::uint16_t code = drive.getSystemModelCode();
  std::uint8_t level = drive.getFaultTolerance();
  QDriveBitmap members = drive.getDataDrives();
  checkSystemModel(code);
  checkMembers(members);
  checkSize(drive.getSize(), code);
  checkFaultTolerance(level);
  checkSpares(level, drive.getSpareDrives());
  // Only the member count uses the normalized level; the fault tolerance and spare checks above
  // work on the level as stored in the drive.
  checkMemberCount(static_cast<std::uint8_t>(normalizeRaidCode(level)), members);
  checkIdentifier(drive.isConfigured(), drive.getIdentifier());
}

// ---- controller checks ----

// Asks the current number source, which making the controller current counts afresh from its
// containers.
bool ContextPointerHolder::checkNumberAvailable(QError &error) const {
  // The controller must be current before the question is asked, because the answer comes from
  // whichever number source is current at that moment.
  CurrentScope scope(*controller_);
  // The temporary drive is an empty one that holds no number, so asking through it does not use up
  // one of the numbers being looked for.
  bool ok = QLogicalDrive().checkNumberAvailable(error);
  scope.restore();
  if (!ok)
    error.addController(controller_->getKey());
  return ok;
}

// Read from the controller's own cached identification data rather than counted from the arrays in
// the model.
std::uint8_t ContextPointerHolder::getReportedLogicalDriveCount() const {
  return ReportedLogicalDrives(&controller_->cache()).get();
}

// Gathers all affected drives into a single warning: if drives 2 and 5 have uninitialised parity,
// the list gains one entry naming both. With no such drive the list is left alone and the result
// is false.
bool ContextPointerHolder::collectLogicalDriveWarnings(QErrorList &warnings) const {
  QError warning(ldcheck::ParityNotInitialised);
  for (auto a = controller_->arrays().begin(); a.isValid(); ++a)
    for (auto d = a->logicalDrives().begin(); d.isValid(); ++d)
      if (d->errorList().containsCode(ldcheck::ParityNotInitialised))
        warning.addLogicalDrive(d->getNumber());
  if (!warning.hasLogicalDrives())
    return false;
  warning.addController(controller_->getKey());
  warnings.add(warning);
  return true;
}

// A drive not yet configured is never online, and its state is not read. The error is written only
// when the answer is true.
bool ContextPointerHolder::isOnlineToOS(const QLogicalDrive &drive, QError &error) const {
  if (!drive.isConfigured())
    return false;
  ldfield::OsState state;
  drive.bind(state);
  if (state.get() != 1)
    return false;
  error = QError(ldcheck::OnlineToOs);
  return true;
}

// Looks in one array for an unconfigured resource volume whose source is this drive. Resource
// volumes that are already configured do not count. The const_cast only gives access to the
// container; the walk changes nothing.
bool ContextPointerHolder::isSourceOfNewResourceVolume(const QLogicalDrive &drive, const QArray &array,
                                                       QError &error) const {
  auto &drives = const_cast<QArray &>(array).logicalDrives();
  for (auto d = drives.begin(); d.isValid(); ++d)
    if (!d->isConfigured() && d->getVolumeType() == ResourceVolume && d->getSourceDrive() == drive.getNumber()) {
      error = QError(ldcheck::SourceOfNewResourceVolume);
      return true;
    }
  return false;
}

// The checks below read each drive through its own cache.
bool ContextPointerHolder::canClearConfiguration(QError &error) const {
  for (auto a = controller_->arrays().begin(); a.isValid(); ++a)
    for (auto d = a->logicalDrives().begin(); d.isValid(); ++d)
      if (isOnlineToOS(*d, error))
        return false;
  return true;
}

bool ContextPointerHolder::canDeleteArray(const QArray &array, QError &error) const {
  auto &drives = const_cast<QArray &>(array).logicalDrives();
  for (auto d = drives.begin(); d.isValid(); ++d) {
    if (isOnlineToOS(*d, error))
      return false;
    // The array's own resource volumes are left out because they would go together with it; only a
    // new volume in another array would lose its source.
    for (auto other = controller_->arrays().begin(); other.isValid(); ++other)
      if (other->number() != array.number() && isSourceOfNewResourceVolume(*d, *other, error))
        return false;
  }
  return true;
}

// Deletion needs three things: the drive is not online, it is the last one in its array, and no
// new resource volume uses it as source.
bool ContextPointerHolder::canDeleteLogicalDrive(const QLogicalDrive &drive, QError &error) const {
  bool online = isOnlineToOS(drive, error);
  bool last = false, source = false;
  if (!online) {
    for (auto a = controller_->arrays().begin(); a.isValid() && !source; ++a) {
      auto &drives = a->logicalDrives();
      const QLogicalDrive *highest = nullptr;
      // The walk runs to the end so that the final drive visited remains. In an array holding
      // drives 0, 1 and 4, only drive 4 counts as last.
      for (auto d = drives.begin(); d.isValid(); ++d)
        highest = &*d;
      if (!last && highest && highest->isSameDrive(drive))
        last = true;
      // Unlike the array check, this includes the drive's own array, since a resource volume there
      // would outlive its source.
      source = isSourceOfNewResourceVolume(drive, *a, error);
    }
  }
  // An online drive keeps 1122 as its reason; its array is not walked.
  if (!online && !last)
    error = QError(ldcheck::NotLastLogicalDrive);
  return !online && last && !source;
}

// ---- modify check ----

bool arrayHasFailedDrive(const QArray &array) {
  // Spares count as well as members. Empty slots give null and are skipped, and code 300 on the
  // array itself is enough even if no physical drive has failed.
  for (const QContainer<QPhysicalDrive> *drives : {&array.physicalDrives(), &array.spareDrives()})
    for (std::uint16_t n = 0; n < QContainer<QPhysicalDrive>::capacity(); ++n)
      if (const QPhysicalDrive *drive = drives->get(n); drive && drive->hasFailed())
        return true;
  return array.errorList().containsCode(300);
}

namespace {

bool fail(QError &error, std::int32_t code) {
  error = QError(code);
  return false;
}

} // namespace

// The first match decides the reason, so a failed physical drive in the array hides the drive's
// own state, and failure comes before rebuilding and rebuilding before expansion. A context that
// does not name a controller, array and drive passes with the error untouched.
bool checkModify(const ContextCapsule &context, QError &error) {
  ContextSubjects s = contextSubjects(context);
  if (!s.controller || !s.array || !s.drive)
    return true;
  const QErrorList &errors = s.drive->errorList();
  if (arrayHasFailedDrive(*s.array))
    return fail(error, ldcheck::ArrayHasFailedDrive);
  if (holdsAny(errors, {271, 273, 300}))
    return fail(error, ldcheck::Failed);
  if (holdsAny(errors, {776, 778}))
    return fail(error, ldcheck::Rebuilding);
  if (holdsAny(errors, {777, 775}))
    return fail(error, ldcheck::Transforming);
  return true;
}

// ---- modify aspect ----

namespace {

// The array with `number` of a controller, and the logical drive with `drive` inside it.
QArray *arrayOf(QScsiController &controller, std::uint8_t number) { return controller.arrays().get(number); }

} // namespace

// With an incomplete context no working copy is made, and `isValid` then reports false. Otherwise
// `array_` and `drive_` point into the copy held by `working_` and must not be used beyond its
// life.
ModifyLogicalDriveAspect::ModifyLogicalDriveAspect(const ContextCapsule &context) : context_(context.clone()) {
  ContextSubjects s = contextSubjects(*context_);
  if (!s.controller || !s.array || !s.drive)
    return;
  // Copying the controller copies its drives, and drive copies are counted in the current number
  // source, so the controller is made current for the duration of the copy.
  CurrentScope guard(*s.controller);
  working_ = std::make_unique<QScsiController>(*s.controller);
  array_ = arrayOf(*working_, s.array->number());
  drive_ = array_ ? array_->logicalDrives().get(s.drive->getNumber()) : nullptr;
  guard.restore();
  if (drive_ && hasCache())
    cacheSetting_ = drive_->isCacheEnabled() ? 1 : 0;
  // The editor opens on the working drive, whose context names the working copy's controller,
  // array, drive and cache.
  QError ignored;
  if (drive_ && drive_->context() && LogicalDriveAccess::isSupported(*context_, ignored))
    access_ = std::make_unique<LogicalDriveAccess>(*drive_->context());
}

ModifyLogicalDriveAspect::~ModifyLogicalDriveAspect() {
  // The access editor was opened on the working drive's context, so it goes first, while the
  // working copy still exists.
  access_.reset();
  receiver_ = nullptr;
  drive_ = nullptr;
  array_ = nullptr;
}

bool ModifyLogicalDriveAspect::isValid() const {
  return signature_.isValid() && context_ && working_ && working_->isValid() && array_ && array_->isValid() &&
         drive_ && drive_->isValid() && (!receiver_ || receiver_->isValid());
}

namespace {
// Whether the controller has an accelerator (its cache answer says one is present).
bool cachePresent(QScsiController &controller) {
  // The controller's cache is tested first because the accelerator answer is read through it.
  return controller.hasCache() && ctlfield::CachePresent(&controller.cache()).get() != 0;
}
} // namespace

bool ModifyLogicalDriveAspect::hasCache() const { return working_ && cachePresent(*working_); }

// Gives the capabilities from the live controller, without the cost of building an aspect and its
// working copy.
void ModifyLogicalDriveAspect::describeCapabilitiesOf(const ContextCapsule &context,
                                                      LogicalDriveCapabilityReceiver &receiver) {
  // An aspect has a working copy exactly when its context names a controller, an array and a drive.
  ContextSubjects s = contextSubjects(context);
  QError ignored;
  receiver.setCachePresent(s.controller && s.array && s.drive && cachePresent(*s.controller));
  receiver.setAccessControlSupported(LogicalDriveAccess::isSupported(context, ignored));
}

// Changes the working copy only; the live drive keeps its setting until `apply`. The choice is
// remembered even without a working drive.
void ModifyLogicalDriveAspect::setCacheEnabled(bool enable) {
  cacheSetting_ = enable ? 1 : 0;
  if (!drive_)
    return;
  CurrentScope guard(*working_);
  drive_->setCacheEnabled(enable);
  // The drive's derived fields are written before the array's configuration is rebuilt.
  drive_->apply();
  if (array_)
    array_->rebuildConfiguration();
}

// A new receiver is told the present setting at once, but only if the controller has an
// accelerator. The receiver is not owned and should be detached with `clearReceiver` before it
// goes away.
void ModifyLogicalDriveAspect::setReceiver(LogicalDriveParameterReceiver *receiver) {
  receiver_ = receiver;
  if (receiver_ && hasCache())
    receiver_->setCacheEnabled(cacheSetting_ != 0);
}

void ModifyLogicalDriveAspect::clearReceiver(LogicalDriveParameterReceiver *receiver) {
  // A receiver that has already been replaced cannot detach its successor.
  if (receiver_ == receiver)
    receiver_ = nullptr;
}

void ModifyLogicalDriveAspect::describeCapabilities(LogicalDriveCapabilityReceiver &receiver) const {
  QError ignored;
  receiver.setCachePresent(hasCache());
  receiver.setAccessControlSupported(isAccessControlSupported(ignored));
}

bool ModifyLogicalDriveAspect::isAccessControlSupported(QError &error) const {
  return context_ && LogicalDriveAccess::isSupported(*context_, error);
}

void ModifyLogicalDriveAspect::apply() {
  // The subjects come from the original context, so the writes below reach the live controller and
  // not the working copy.
  ContextSubjects s = contextSubjects(*context_);
  if (!s.controller || !s.drive || !working_)
    return;
  bool cache = hasCache();
  CurrentScope guard(*s.controller);
  if (cache) {
    s.drive->setCacheEnabled(cacheSetting_ != 0);
    s.drive->apply();
  }
  if (access_)
    access_->saveTo(*context_, LogicalDriveAccess::SaveAll);
  // The rebuild follows the changes to the drive, and the refresh comes last so that it sees the
  // finished configuration.
  if (s.array)
    s.array->rebuildConfiguration();
  sharedstorage::refreshController(*s.controller);
}
