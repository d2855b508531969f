/*
 * Collects configuration errors for a logical drive, an array or a whole controller by handing the
 * shared errors_ to the matching checkers. Where a parent's key or number is known, an error
 * naming it goes to addFocus, after the checks have run. The controller path also compares arrays
 * with one another, using running sets of drives.
 */
#include "faults/fault_list.h"

#include "controller/scsi_controller.h"
#include "drives/logical_drive.h"
#include "drives/logical_drive_checks.h"
#include "faults/fault_recorder.h"
#include "rules/array_configuration_validator.h"

FaultList::FaultList(const QLogicalDrive &drive) { evaluateLogicalDrive(drive); }

FaultList::FaultList(const QLogicalDrive &drive, const DKey &controller, std::uint8_t array) {
  evaluateLogicalDrive(drive);
  QError focus;
  focus.addArray(array);
  focus.addController(controller);
  errors_.addFocus(focus);
}

FaultList::FaultList(QArray &array) { evaluateArray(array); }

FaultList::FaultList(QArray &array, const DKey &controller) {
  evaluateArray(array);
  QError focus;
  focus.addController(controller);
  errors_.addFocus(focus);
}

FaultList::FaultList(QScsiController &controller) { evaluateController(controller); }

// The earliest error in the list wins, whatever the order of the codes; nullptr means none
// matched.
const QError *FaultList::find(std::initializer_list<std::int32_t> codes) const {
  for (const QError &e : errors_)
    for (std::int32_t c : codes)
      if (e.code() == c)
        return &e;
  return nullptr;
}

void FaultList::evaluateLogicalDrive(const QLogicalDrive &drive) {
  LogicalDriveConfigChecker(errors_, drive.getNumber()).checkAll(drive);
}

void FaultList::evaluateArray(QArray &array) { ArrayConfigurationValidator(errors_, array.number()).evaluate(array); }

void FaultList::evaluateController(QScsiController &controller) {
  FaultRecorder recorder(errors_);
  recorder.checkLocation(controller);
  recorder.checkSystemModel(controller);

  auto &arrays = controller.arrays();
  if (arrays.count() != 0) {
    // Spares of all arrays are gathered before the main loop, because a spare of a later array may
    // be a member of an earlier one.
    QDriveBitmap spares = controller.createEmptyDriveMap();
    for (auto a = arrays.begin(); a.isValid(); ++a)
      for (auto s = a->spareDrives().begin(); s.isValid(); ++s)
        spares.set(s->getPort(), s->getTarget());

    QDriveBitmap seen = controller.createEmptyDriveMap();
    LogicalDriveSet seenDrives;
    for (auto a = arrays.begin(); a.isValid(); ++a) {
      const QDriveBitmap members = ArrayConfigurationValidator::memberSet(*a);
      // Compare before uniting: with the two steps swapped, each array would overlap itself.
      recorder.recordOverlappingDrives(seen, members, a->number());
      seen.unite(members);
      recorder.recordSpareInArray(spares, members, a->number());
      LogicalDriveSet current;
      for (auto d = a->logicalDrives().begin(); d.isValid(); ++d)
        current.add(d->getNumber());
      recorder.recordOverlappingLogicalDrives(seenDrives, current, a->number());
      seenDrives.unite(current);
    }
    // By now seen holds the members of every array, so the union covers members and spares alike.
    recorder.recordUnassignedDrives(controller, seen | spares);
  } else {
    recorder.recordNoArrays();
  }

  QError focus;
  focus.addController(controller.getKey());
  errors_.addFocus(focus);
}
