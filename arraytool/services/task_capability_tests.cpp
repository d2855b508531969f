#include "task_capability_tests.h"

#include "capability_tests.h"
#include "service_receivers.h"

#include "array.h"
#include "aspects/current_scope.h"
#include "autoconfig/auto_configurator.h"
#include "controller/controller_state_record.h"
#include "controller/scsi_controller.h"
#include "creation/create_logical_drive_aspect.h"
#include "drives/logical_drive.h"
#include "drives/logical_drive_checks.h"
#include "drives/physical_drive.h"
#include "scsi_controller_context.h"
#include "sharedstorage/logical_drive_access.h"

#include <algorithm>
#include <limits>

namespace Service::Capability {

namespace {

QScsiController *controllerOf(const ContextCapsule *context) {
  const auto *path = dynamic_cast<const ScsiControllerContext *>(context);
  return path ? path->controller() : nullptr;
}

// Runs a model check with the object's controller current (when it has one); the error is dropped.
template <class F> bool onControllerOf(const ContextCapsule *context, F check) {
  QScsiController *controller = controllerOf(context);
  if (!controller)
    return false;
  CurrentScope current(*controller);
  QError ignored;
  return check(*controller, ignored);
}

bool anyUsableDrive(QScsiController &controller) {
  for (QPhysicalDrive &drive : controller.physicalDrives())
    if (IsUsable().test(drive))
      return true;
  return false;
}

bool logicalDriveNumberFree(QScsiController &controller) {
  QError ignored;
  return ContextPointerHolder(controller).checkNumberAvailable(ignored);
}

template <class Test> bool anyArray(QScsiController &controller, Test test) {
  for (QArray &array : controller.arrays())
    if (test(array))
      return true;
  return false;
}

} // namespace

bool NewArrayPossible::test(QScsiController &controller) const {
  CurrentScope current(controller);
  QError ignored;
  return anyUsableDrive(controller) && QArray::canCreateArray(ignored) && logicalDriveNumberFree(controller);
}

bool LogicalDriveCreationPossible::test(QScsiController &controller) const {
  CurrentScope current(controller);
  if (!anyUsableDrive(controller) &&
      !anyArray(controller, [](QArray &a) { return !arrayHasFailedDrive(a) && a.hasUnusedSpace(); }))
    return false;
  return logicalDriveNumberFree(controller) && !anyArray(controller, [](QArray &a) { return arrayHasFailedDrive(a); });
}

bool ClearConfigurationPossible::test(QScsiController &controller) const {
  QError ignored;
  return ContextPointerHolder(controller).canClearConfiguration(ignored);
}

bool ControllerHasDataLoss::test(QScsiController &controller) const {
  CurrentScope current(controller);
  bool recreate = false;
  controller.hasDriveRecreateChanges(recreate); // refreshes the record
  const ControllerStateRecord *record = controller.stateRecord();
  return record && (recreate || record->isDriveDeleted());
}

bool ControllerHasValidPartition::test(QScsiController &controller) const {
  CurrentScope current(controller);
  return anyArray(controller, [](QArray &a) {
    std::uint16_t found = 0;
    a.hasLogicalDriveWithPartitions(found);
    return found != 0;
  });
}

bool ControllerHasZuzoSectors::test(QScsiController &controller) const {
  CurrentScope current(controller);
  return anyArray(controller, [](QArray &a) {
    std::uint8_t found = 0;
    a.hasLogicalDriveWithZuzoSectors(found);
    return found != 0;
  });
}

bool SupportsVlp1::test(const QScsiController &controller) const {
  QError ignored;
  return controller.checkVlp1Support(ignored);
}
bool SupportsVlp2::test(const QScsiController &controller) const {
  QError ignored;
  return controller.checkVlp2Support(ignored);
}
bool SupportsSpareManagement::test(const QScsiController &controller) const {
  QError ignored;
  return controller.checkSpareManagementSupport(ignored);
}

bool NewLogicalDrivePossible::test(QArray &array) const {
  QError ignored;
  return array.canCreateLogicalDrive(ignored);
}

bool ResourceVolumePossible::test(QArray &array) const {
  if (!NewLogicalDrivePossible().test(array) || !array.context())
    return false;
  QScsiController *controller = controllerOf(array.context());
  if (!controller)
    return false;
  CurrentScope current(*controller);
  ServiceCapabilityReceiver receiver;
  CreateLogicalDriveAspect(*array.context()).describe(receiver);
  return !receiver.sourceVolumes().empty();
}

bool ExpansionPossible::test(QArray &array) const {
  return onControllerOf(array.context(), [&](QScsiController &, QError &e) { return array.canExpand(e); });
}

bool SpareDropPossible::test(QArray &array) const { return array.sparesIdle(); }

bool ArrayDeletePossible::test(QArray &array) const {
  return onControllerOf(array.context(), [&](QScsiController &c, QError &e) {
    return ContextPointerHolder(c).canDeleteArray(array, e);
  });
}

bool HasNoFaults::test(QArray &array) const { return !arrayHasFailedDrive(array); }

AddSpareSnapshot::AddSpareSnapshot(QScsiController &controller) {
  CurrentScope current(controller);
  copy_ = std::make_unique<QScsiController>(controller);
}

AddSpareSnapshot::~AddSpareSnapshot() = default;

bool AddSpareSnapshot::test(const QArray &original) const {
  CurrentScope current(*copy_);
  QArray *array = copy_->arrays().get(original.number());
  if (!array || arrayHasFailedDrive(*array) || array->physicalDriveCount() <= 1)
    return false;
  if (!SupportsSpareManagement().test(*copy_) && array->physicalDriveCount() != 0)
    return false;
  std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
  for (const QPhysicalDrive &member : array->physicalDrives())
    smallest = std::min(smallest, AutoConfigurator::driveSize(member));
  bool candidate = false;
  for (QPhysicalDrive &drive : copy_->physicalDrives())
    candidate = candidate || (!IsFailed().test(drive) && AutoConfigurator::driveSize(drive) >= smallest &&
                              (IsUnassigned().test(drive) || drive.isSpare()));
  return candidate && IsSpareCapable().test(*array);
}

bool MigrationPossible::test(QLogicalDrive &drive) const {
  return onControllerOf(drive.context(), [&](QScsiController &, QError &e) { return drive.checkMigration(e); });
}
bool ExtensionPossible::test(QLogicalDrive &drive) const {
  return onControllerOf(drive.context(), [&](QScsiController &, QError &e) { return drive.checkExtension(e); });
}
bool ModifyPossible::test(QLogicalDrive &drive) const {
  return onControllerOf(drive.context(), [&](QScsiController &, QError &e) { return drive.checkModify(e); });
}
bool TransformationPossible::test(QLogicalDrive &drive) const {
  return onControllerOf(drive.context(), [&](QScsiController &, QError &e) {
    return drive.checkModify(e) && drive.checkTransformation(e);
  });
}
bool LogicalDriveDeletePossible::test(QLogicalDrive &drive) const {
  return onControllerOf(drive.context(), [&](QScsiController &c, QError &e) {
    return ContextPointerHolder(c).canDeleteLogicalDrive(drive, e);
  });
}
bool AccessControlPossible::test(QLogicalDrive &drive) const {
  return drive.context() &&
         onControllerOf(drive.context(), [&](QScsiController &, QError &e) {
           return LogicalDriveAccess::isSupported(*drive.context(), e);
         });
}

namespace {
// What the modify aspect reports of a drive's accelerator cache: present, and on.
struct CacheReport : LogicalDriveCapabilityReceiver, LogicalDriveParameterReceiver {
  bool present = false, enabled = false;
  void setCachePresent(bool on) override { present = on; }
  void setAccessControlSupported(bool) override {}
  void setCacheEnabled(bool on) override { enabled = on; }
};

CacheReport cacheReport(QLogicalDrive &drive) {
  CacheReport report;
  if (!drive.context() || !controllerOf(drive.context()))
    return report;
  CurrentScope current(*controllerOf(drive.context()));
  ModifyLogicalDriveAspect aspect(*drive.context());
  aspect.describeCapabilities(report);
  aspect.setReceiver(&report);
  aspect.clearReceiver(&report);
  return report;
}
} // namespace

bool CacheChangeable::test(QLogicalDrive &drive) const {
  return ModifyPossible().test(drive) && cacheReport(drive).present;
}
bool CacheEnabled::test(QLogicalDrive &drive) const { return cacheReport(drive).enabled; }

} // namespace Service::Capability
