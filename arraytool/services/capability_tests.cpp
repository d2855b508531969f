/*
 * Answers yes/no questions about drives, arrays and controllers, starting from flags and error
 * codes and building up to the model's own rule checks. Array and controller tests reuse the drive
 * tests, either through any() or in loops that stop at the first deciding object. Where a model
 * check wants an error object, passes() lends it a scratch one and keeps just the result. Tests
 * that depend on the current controller select it through a CurrentScope, which puts the caller's
 * controller back afterwards. The spare test at the end reads the working controller, while the
 * drop test edits a throwaway copy.
 */
#include "services/capability_tests.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/creation/create_logical_drive_aspect.h"
#include "model/drives/logical_drive.h"
#include "model/drives/logical_drive_checks.h"
#include "model/drives/physical_drive.h"
#include "model/rules/logical_drive_rules.h"
#include "services/service_receivers.h"
#include "model/sharedstorage/connection_name_aspect.h"
#include "model/sharedstorage/logical_drive_access.h"

#include <algorithm>
#include <limits>


namespace Service::Capability {

namespace {
// These are codes looked up in a drive's error list, so a state counts as present exactly when the
// list contains its code.
constexpr std::int32_t Failed = 274, Expanding = 777, ReadyExpand = 775, Rebuilding = 778, ReadyRecovery = 776;
// These are the stored fault-tolerance bytes, not RAID level numbers: RAID 1 is stored as 2.
constexpr std::uint8_t Raid0Byte = 0, Raid1Byte = 2;

// The test is default-constructed for each object, so this search suits stateless tests and not
// those bound to an array or controller. An empty container gives false.
template <class Test, class Container> bool any(Container &container) {
  for (auto &object : container)
    if (Test().test(object))
      return true;
  return false;
}
bool holds(const QLogicalDrive &drive, std::int32_t code) { return drive.errorList().containsCode(code); }
bool isTransformingOrRecovering(const QLogicalDrive &drive) {
  return holds(drive, Expanding) || holds(drive, ReadyExpand) || holds(drive, Rebuilding) ||
         holds(drive, ReadyRecovery);
}
} // namespace

bool IsUnassigned::test(const QPhysicalDrive &drive) const { return !drive.isArrayMember() && !drive.isSpare(); }
bool IsSpare::test(const QPhysicalDrive &drive) const { return drive.isSpare(); }
bool IsInUse::test(const QPhysicalDrive &drive) const { return drive.isInUse(); }
// Both conditions must hold: the list has to report errors and also contain the failure code.
bool IsFailed::test(const QPhysicalDrive &drive) const {
  return drive.errorList().hasErrors() && drive.errorList().containsCode(Failed);
}
// Spares are excluded as well, because IsUnassigned rejects them; a controller whose free drives
// are all spares therefore has no usable drive.
bool IsUsable::test(const QPhysicalDrive &drive) const { return IsUnassigned().test(drive) && !IsFailed().test(drive); }

bool IsExpanding::test(const QLogicalDrive &drive) const { return holds(drive, Expanding); }
bool IsQueuedForExpansion::test(const QLogicalDrive &drive) const { return holds(drive, ReadyExpand); }
bool IsRebuilding::test(const QLogicalDrive &drive) const { return holds(drive, Rebuilding); }
bool IsQueuedForRebuilding::test(const QLogicalDrive &drive) const { return holds(drive, ReadyRecovery); }
bool IsConfigured::test(const QLogicalDrive &drive) const { return drive.isConfigured(); }
bool IsRaid0::test(const QLogicalDrive &drive) const { return drive.getFaultTolerance() == Raid0Byte; }
bool IsRaid1::test(const QLogicalDrive &drive) const { return drive.getFaultTolerance() == Raid1Byte; }

bool HasDrives::test(QArray &array) const { return array.physicalDrives().count() != 0; }
bool HasMoreThanOneDrive::test(QArray &array) const { return array.physicalDrives().count() > 1; }
bool HasLogicalDrives::test(QArray &array) const { return array.logicalDrives().count() != 0; }
bool HasRaid1Drive::test(QArray &array) const { return any<IsRaid1>(array.logicalDrives()); }
bool HasConfiguredDrive::test(QArray &array) const { return any<IsConfigured>(array.logicalDrives()); }
bool HasFailedDrive::test(QArray &array) const { return any<IsFailed>(array.physicalDrives()); }

bool IsSpareCapable::test(QArray &array) const {
  // An array without logical drives starts out as true and skips both loops. Otherwise one drive
  // that is not RAID 0 is enough: RAID 0 plus RAID 1 gives true, RAID 0 alone gives false.
  bool faultTolerant = array.logicalDrives().count() == 0;
  for (QLogicalDrive &drive : array.logicalDrives())
    faultTolerant = faultTolerant || !IsRaid0().test(drive);
  if (!faultTolerant)
    return false;
  // This needs its own pass over the drives, since a single transforming or recovering drive
  // vetoes the array whatever its RAID level and wherever it stands in the order.
  for (QLogicalDrive &drive : array.logicalDrives())
    if (isTransformingOrRecovering(drive))
      return false;
  return true;
}

bool MayBeReconfigured::test(QArray &array) const {
  if (!HasDrives().test(array))
    return false;
  // The array's own report does not block by itself here; a drive in its container must also carry
  // the failure code. CanAddSpare and IsLogicalDriveCreationPossible go by the array's report
  // alone.
  if (array.hasFailedDrive() && HasFailedDrive().test(array))
    return false;
  for (QLogicalDrive &drive : array.logicalDrives())
    if (isTransformingOrRecovering(drive))
      return false;
  return true;
}

bool HasConfiguredArrays::test(QScsiController &controller) const {
  // An array counts as configured here as soon as it has a logical drive; the drive's own
  // isConfigured() is not asked.
  return any<HasLogicalDrives>(controller.arrays());
}
bool ControllerHasLogicalDrives::test(const QScsiController &controller) const { return controller.hasLogicalDrives(); }

// ---- Tests that ask the model's checks ----

namespace {
// The controller a model object's context names (null when it names none).
QScsiController *controllerOf(const ContextCapsule *context) {
  return context ? contextSubjects(*context).controller : nullptr;
}
// Runs `f` with `controller` current when there is one, restoring the caller's current controller.
template <class F> bool withCurrent(QScsiController *controller, F f) {
  CurrentScope scope;
  // With a null controller nothing is selected, but f still runs and its answer is still returned.
  if (controller)
    scope.select(*controller);
  return f();
}
std::uint32_t identifySize(const QPhysicalDrive &drive) {
  return pdfield::TotalBlocks(drive.getPort(), drive.getTarget(), drive.getCache()).get();
}
// What the modify aspect reports through its capability receiver.
struct ModifyFlags : LogicalDriveCapabilityReceiver {
  // Both flags start as false, so a drive without a context, or an aspect that reports nothing,
  // reads as not capable.
  bool cache = false, access = false;
  void setCachePresent(bool present) override { cache = present; }
  void setAccessControlSupported(bool supported) override { access = supported; }
};
ModifyFlags modifyFlags(const QLogicalDrive &drive) {
  ModifyFlags flags;
  if (drive.context()) ModifyLogicalDriveAspect::describeCapabilitiesOf(*drive.context(), flags);
  return flags;
}
// The checks' scratch error: made per call and dropped.
template <class Check> bool passes(Check check) {
  QError scratch;
  return check(scratch);
}
} // namespace

// Each drive's identify data is read through the drive's own cache.
IsAtLeastAsLarge::IsAtLeastAsLarge(const QArray &array) {
  // Starting from the largest 32-bit value lets the first drive set the minimum. Sizes of 1000,
  // 800 and 1200 blocks give 800, so a drive of 800 passes and one of 799 does not.
  std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
  bool any = false;
  for (const QPhysicalDrive &drive : const_cast<QArray &>(array).physicalDrives()) {
    smallest = std::min(smallest, identifySize(drive));
    any = true;
  }
  // Without this case an empty array would keep the starting maximum and turn away practically any
  // drive; with 0, each drive is large enough.
  smallest_ = any ? smallest : 0;
}
bool IsAtLeastAsLarge::test(const QPhysicalDrive &drive) const { return identifySize(drive) >= smallest_; }

bool IsSpareForArray::test(const QPhysicalDrive &drive) const {
  // A drive that is an ordinary array member fails the last condition. A drive that is already a
  // spare passes it, and which array it serves is not looked at.
  return !IsFailed().test(drive) && large_.test(drive) && (IsUnassigned().test(drive) || drive.isSpare());
}

bool IsMigrationPossible::test(const QLogicalDrive &drive) const {
  return passes([&](QError &e) { return drive.checkMigration(e); });
}
bool IsExtensionPossible::test(const QLogicalDrive &drive) const {
  return passes([&](QError &e) { return drive.checkExtension(e); });
}
bool IsTransformationPossible::test(const QLogicalDrive &drive) const {
  // The transformation check runs only after the modification check has passed, and each gets a
  // fresh error, so nothing left by the first can reach the second.
  return passes([&](QError &e) { return drive.checkModify(e); }) &&
         passes([&](QError &e) { return drive.checkTransformation(e); });
}
bool IsAccessControlPossible::test(const QLogicalDrive &drive) const {
  // The context is tested first because the next step dereferences it; a drive without one counts
  // as unsupported.
  return drive.context() && passes([&](QError &e) { return LogicalDriveAccess::isSupported(*drive.context(), e); });
}
bool HasDataLoss::test(QLogicalDrive &drive) const {
  return withCurrent(controllerOf(drive.context()), [&] { return drive.needsRecreate(); });
}
// The boot sector and the reserved sectors are read through the drive's own cache.
bool HasPartitions::test(const QLogicalDrive &drive) const {
  // The answer comes from the output argument and the call's own result is ignored. Starting at
  // zero means that a call which leaves it untouched reads as no partitions.
  std::uint16_t found = 0;
  drive.hasPartitions(found);
  return found != 0;
}
bool HasZuzoSectors::test(const QLogicalDrive &drive) const {
  bool found = false;
  drive.hasZuzoSectors(found);
  return found;
}
bool ModifyFlag1::test(QLogicalDrive &drive) const { return modifyFlags(drive).cache; }
bool ModifyFlag2::test(QLogicalDrive &drive) const {
  // When the modification check fails, the aspect is not asked at all; ModifyFlag1 has no such
  // gate.
  return passes([&](QError &e) { return drive.checkModify(e); }) && modifyFlags(drive).access;
}
bool MayBeCreatedHere::test(const QLogicalDrive &drive) const {
  // The controller given at construction is made current, not the one named by the drive's context
  // as in HasDataLoss.
  return withCurrent(controller_, [&] { return passes([&](QError &e) { return drive.checkSave(e); }); });
}
// The modify check reads the drives' failures through their own caches.
bool MayBeModified::test(const QLogicalDrive &drive) const {
  return passes([&](QError &e) { return drive.checkModify(e); });
}

bool PassesArrayCheck::test(QArray &array) const {
  return passes([&](QError &e) { return array.canExpand(e); });
}
bool PassesArrayCheck2::test(QArray &array) const {
  return passes([&](QError &e) { return array.canMigrate(e); });
}
bool HasDataLossDrive::test(QArray &array) const {
  // The search ends at the first drive marked for recreation, so the summaries of the drives after
  // it are not brought up to date by this call.
  for (QLogicalDrive &drive : array.logicalDrives())
    if (HasDataLoss().test(drive))
      return true;
  return false;
}
bool HasBootableDrive::test(const QArray &array) const {
  std::uint16_t found = 0;
  array.hasLogicalDriveWithPartitions(found);
  return found != 0;
}
bool HasZuzoDrive::test(const QArray &array) const {
  std::uint8_t found = 0;
  array.hasLogicalDriveWithZuzoSectors(found);
  return found != 0;
}
bool HasFailedDriveInSet::test(const QArray &array) const {
  // The iterator itself tells when it has run out, through isValid(), so there is no comparison
  // with an end position.
  for (auto drive = const_cast<QArray &>(array).physicalDrives().begin(); drive.isValid(); ++drive)
    if (IsFailed().test(*drive))
      return true;
  return false;
}
bool IsSourceVolumePossible::test(QArray &array) const {
  // The context must be known to exist before the aspect below is built from it.
  if (!PassesArrayCheck2().test(array) || !array.context())
    return false;
  // A fresh aspect of its own: the array's held aspect (a service's plan) stays as it is.
  CreateLogicalDriveAspect aspect(*array.context());
  ServiceCapabilityReceiver receiver;
  // The comma expression drops whatever describe() returns and hands withCurrent the bool it
  // needs. The real answer is what the receiver has collected by then.
  withCurrent(controllerOf(array.context()), [&] { return aspect.describe(receiver), true; });
  return !receiver.sourceVolumes().empty();
}

namespace {
// The host-access check: the controller has drives to grant access to (1093 otherwise).
bool checkHostAccess(const QScsiController &controller, QError &error) {
  if (const_cast<QScsiController &>(controller).physicalDrives().count() != 0)
    return true;
  error = QError(nameerror::NoPhysicalDrives);
  return false;
}
// Support is checked before the physical drives are counted. Both errors are dropped, so the
// caller cannot tell a lack of support from a controller without drives.
template <class Support> bool accessControl(const QScsiController &controller, Support support) {
  return passes([&](QError &e) { return support(e); }) &&
         passes([&](QError &e) { return checkHostAccess(controller, e); });
}
} // namespace

bool HasAccessControl::test(const QScsiController &controller) const {
  return accessControl(controller, [&](QError &e) { return controller.checkVlpSupport(e); });
}
bool HasAccessControl1::test(const QScsiController &controller) const {
  return accessControl(controller, [&](QError &e) { return controller.checkVlp1Support(e); });
}
bool HasAccessControl2::test(const QScsiController &controller) const {
  return accessControl(controller, [&](QError &e) { return controller.checkVlp2Support(e); });
}
bool ControllerHasDataLoss::test(const QScsiController &controller) const {
  bool recreate = false;
  controller.hasDriveRecreateChanges(recreate);
  return recreate;
}
bool HasValidPartition::test(QScsiController &controller) const { return any<HasBootableDrive>(controller.arrays()); }
bool ControllerHasZuzoSectors::test(QScsiController &controller) const { return any<HasZuzoDrive>(controller.arrays()); }
bool IsNewArrayPossible::test(QScsiController &controller) const {
  CurrentScope scope(controller);
  // canCreateArray is given no controller, so the scope above must already have selected the right
  // one. The conditions run from left to right and stop at the first that fails.
  return any<IsUsable>(controller.physicalDrives()) && passes([](QError &e) { return QArray::canCreateArray(e); }) &&
         passes([&](QError &e) { return ContextPointerHolder(controller).checkNumberAvailable(e); });
}
bool HasArraysToConfigure::test(QScsiController &controller) const {
  CurrentScope scope(controller);
  // A controller without arrays falls through to false.
  for (QArray &array : controller.arrays())
    if (passes([&](QError &e) { return array.canCreateLogicalDrive(e); }))
      return true;
  return false;
}
bool IsLogicalDriveCreationPossible::test(QScsiController &controller) const {
  CurrentScope scope(controller);
  // Room in the existing arrays matters only when no usable drive is left, because a usable drive
  // could form a new array. An array with a failed drive does not count as room.
  if (!any<IsUsable>(controller.physicalDrives())) {
    bool roomy = false;
    for (QArray &array : controller.arrays())
      if (!array.hasFailedDrive() && array.hasUnusedSpace()) {
        roomy = true;
        break;
      }
    if (!roomy)
      return false;
  }
  if (!passes([&](QError &e) { return ContextPointerHolder(controller).checkNumberAvailable(e); }))
    return false;
  // One array with a failed drive blocks creation on the whole controller. Say there is no usable
  // drive, array A has free space and array B has a failed drive: A passes the room test above,
  // yet the answer is false because of B.
  for (QArray &array : controller.arrays())
    if (array.hasFailedDrive())
      return false;
  return true;
}

// ---- Snapshot tests ----

ControllerSnapshot::ControllerSnapshot(const QScsiController &controller) {
  // The scope restores the caller's current controller once the copy has been made, whatever
  // copying does to it.
  CurrentScope scope;
  copy_ = std::make_unique<QScsiController>(controller);
}
ControllerSnapshot::~ControllerSnapshot() {
  CurrentScope scope;
  // The copy is released here explicitly so that it is destroyed while the scope still exists.
  // Left to the member's own destruction, it would go after the body has ended and the scope has
  // already restored the caller's controller.
  copy_.reset();
}

bool CanAddSpare::test(QArray &array) const {
  QScsiController &controller = controller_;
  CurrentScope scope(controller);
  if (array.hasFailedDrive() || !HasMoreThanOneDrive().test(array))
    return false;
  if (!passes([&](QError &e) { return controller.checkSpareManagementSupport(e); }) && HasDrives().test(array))
    return false;
  // Built once before the loop, so the array's smallest drive is measured a single time and not
  // again for each candidate.
  const IsSpareForArray fits(array);
  bool candidate = false;
  for (const QPhysicalDrive &drive : controller.physicalDrives())
    if (fits.test(drive)) {
      candidate = true;
      break;
    }
  return candidate && IsSpareCapable().test(array);
}

bool DropLosesLogicalDrives::test(const QPhysicalDrive &drive) const {
  CurrentScope scope;
  bool lost = false;
  {
    // Each call starts from a new copy of the snapshot, so a drive removed for one question is
    // still present for the next.
    QScsiController trial(snapshot_.controller());
    scope.select(trial);
    // An unknown array number gives null and the answer stays false. So does an array with no
    // configured logical drive: it has nothing to lose, and without this test its count of zero
    // could be taken for a loss.
    if (QArray *array = trial.arrays().get(arrayNumber_); array && any<IsConfigured>(array->logicalDrives())) {
      // The drive passed in belongs to another copy of the controller, so its counterpart in the
      // trial is found by number and not by address.
      array->physicalDrives().removeAt(drive.getNumber());
      array->rebuildConfiguration();
      // Loss means that no logical drive is left after the rebuild. If two existed and one
      // remains, the answer is false.
      lost = array->logicalDrives().count() == 0;
    }
  }
  // The inner block has already destroyed the trial, which was current until then. Restoring after
  // that point keeps the caller's controller in place whatever the trial's destruction did.
  scope.restore();
  return lost;
}

} // namespace Service::Capability
