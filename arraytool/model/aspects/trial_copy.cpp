/*
 * Supplies the controller copies on which changes are planned and tried, and runs the rules over
 * an array's logical drives. `copyController` makes a plan's working copy and `trialCopy` a
 * further copy of such a plan; after changing a copy, callers pass it to
 * `checkArrayLogicalDrives`.
 */
#include "aspects/trial_copy.h"

#include "controller/scsi_controller.h"
#include "rules/logical_drive_rules.h"

ControllerCopy copyController(const QScsiController &source, std::uint8_t array, std::uint8_t drive) {
  CurrentScope scope;
  ControllerCopy copy;
  copy.controller = std::make_unique<QScsiController>(source);
  scope.select(*copy.controller);
  // Looked up by number in the copy, since the source's pointers lead into the source. An unknown
  // number leaves a null pointer for the caller to test.
  copy.array = copy.controller->arrays().get(array);
  if (copy.array && drive != QLogicalDrive::NoNumber)
    copy.drive = copy.array->logicalDrives().get(drive);
  return copy;
}

ControllerCopy trialCopy(const ControllerCopy &plan) {
  if (!plan.controller || !plan.array)
    return {};
  CurrentScope scope(*plan.controller);
  // Brings the plan's layout up to date before it is copied. A const plan still has its array
  // changed here.
  plan.array->rebuildConfiguration();
  return copyController(*plan.controller, plan.array->number(),
                        plan.drive ? plan.drive->getNumber() : QLogicalDrive::NoNumber);
}

OnePathContext pathTo(QScsiController &controller, QArray *array, QLogicalDrive *drive) {
  OnePathContext path;
  path.setController(&controller);
  if (controller.hasCache())
    path.setCache(&controller.cache());
  path.setArray(array);
  path.setLogicalDrive(drive);
  return path;
}

bool checkArrayLogicalDrives(QScsiController &controller, QArray &array, QError &error) {
  CurrentScope scope(controller);
  const auto &drives = array.logicalDrives();
  for (std::uint16_t n = 0; n < QLabelledContainer<QLogicalDrive>::capacity(); ++n) {
    const QLogicalDrive *drive = drives.get(n);
    if (!drive)
      continue;
    OnePathContext path = pathTo(controller, &array, const_cast<QLogicalDrive *>(drive));
    // A drive already configured is judged as a transformation, a new one as a drive to be saved.
    // The first refusal ends the loop with its error, and an array without logical drives passes.
    bool passed = drive->isConfigured() ? LogicalDriveTransformationRule().check(path, error)
                                        : LogicalDriveSaveRule().check(path, error);
    if (!passed)
      return false;
  }
  return true;
}
