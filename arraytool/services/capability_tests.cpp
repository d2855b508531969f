#include "capability_tests.h"

#include "array.h"
#include "controller/scsi_controller.h"
#include "drives/logical_drive.h"
#include "drives/physical_drive.h"


namespace Service::Capability {

namespace {
constexpr std::int32_t Failed = 274, Expanding = 777, ReadyExpand = 775, Rebuilding = 778, ReadyRecovery = 776;
constexpr std::uint8_t Raid0Byte = 0, Raid1Byte = 2;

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
bool IsFailed::test(const QPhysicalDrive &drive) const {
  return drive.errorList().hasErrors() && drive.errorList().containsCode(Failed);
}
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
  bool faultTolerant = array.logicalDrives().count() == 0;
  for (QLogicalDrive &drive : array.logicalDrives())
    faultTolerant = faultTolerant || !IsRaid0().test(drive);
  if (!faultTolerant)
    return false;
  for (QLogicalDrive &drive : array.logicalDrives())
    if (isTransformingOrRecovering(drive))
      return false;
  return true;
}

bool MayBeReconfigured::test(QArray &array) const {
  if (!HasDrives().test(array))
    return false;
  if (array.hasFailedDrive() && HasFailedDrive().test(array))
    return false;
  for (QLogicalDrive &drive : array.logicalDrives())
    if (isTransformingOrRecovering(drive))
      return false;
  return true;
}

bool HasConfiguredArrays::test(QScsiController &controller) const {
  return any<HasLogicalDrives>(controller.arrays());
}
bool ControllerHasLogicalDrives::test(const QScsiController &controller) const { return controller.hasLogicalDrives(); }

} // namespace Service::Capability
