/*
 * Turns model checks into plain bools. The tests about deleting and caching start from an array or
 * drive, find its controller through the object's context and make that controller current while
 * the model is asked; without such a controller they answer false. The other tests ask the
 * controller or array directly and open no scope of their own.
 */
#include "services/task_capability_tests.h"

#include "services/capability_tests.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/drives/logical_drive_checks.h"
#include "model/commands/scsi_controller_context.h"

namespace Service::Capability {

namespace {

QScsiController *controllerOf(const ContextCapsule *context) {
  // A null context casts to null, so it ends like a context of another type: no controller.
  const auto *path = dynamic_cast<const ScsiControllerContext *>(context);
  return path ? path->controller() : nullptr;
}

// Runs a model check with the object's controller current; the error is dropped.
template <class F> bool onControllerOf(const ContextCapsule *context, F check) {
  QScsiController *controller = controllerOf(context);
  if (!controller)
    return false;
  // The scope has to outlive the check, so it is a local of this function and ends only after the
  // result is computed.
  CurrentScope current(*controller);
  QError ignored;
  return check(*controller, ignored);
}

} // namespace

bool ClearConfigurationPossible::test(QScsiController &controller) const {
  QError ignored;
  return ContextPointerHolder(controller).canClearConfiguration(ignored);
}

bool SupportsSpareManagement::test(const QScsiController &controller) const {
  QError ignored;
  return controller.checkSpareManagementSupport(ignored);
}

bool NewLogicalDrivePossible::test(QArray &array) const {
  QError ignored;
  return array.canCreateLogicalDrive(ignored);
}

bool SpareDropPossible::test(QArray &array) const { return array.sparesIdle(); }

bool ArrayDeletePossible::test(QArray &array) const {
  return onControllerOf(array.context(), [&](QScsiController &c, QError &e) {
    return ContextPointerHolder(c).canDeleteArray(array, e);
  });
}

bool LogicalDriveDeletePossible::test(QLogicalDrive &drive) const {
  return onControllerOf(drive.context(), [&](QScsiController &c, QError &e) {
    return ContextPointerHolder(c).canDeleteLogicalDrive(drive, e);
  });
}

bool CacheChangeable::test(QLogicalDrive &drive) const {
  QScsiController *controller = controllerOf(drive.context());
  // The null test comes first because the next operand dereferences the controller.
  return controller && MayBeModified(*controller).test(drive) && ModifyFlag1().test(drive);
}

namespace {
// What the modify aspect reports of the drive's cache setting when a receiver registers.
struct CacheState : LogicalDriveParameterReceiver {
  // Stays false if the aspect never calls setCacheEnabled.
  bool enabled = false;
  void setCacheEnabled(bool on) override { enabled = on; }
};
} // namespace

bool CacheEnabled::test(QLogicalDrive &drive) const {
  QScsiController *controller = controllerOf(drive.context());
  if (!controller)
    return false;
  CurrentScope current(*controller);
  CacheState state;
  ModifyLogicalDriveAspect aspect(*drive.context());
  // Registering is what fills state, so the receiver can be cleared at once. state is declared
  // before aspect and therefore outlives it.
  aspect.setReceiver(&state);
  aspect.clearReceiver(&state);
  return state.enabled;
}

} // namespace Service::Capability
