// Working and trial copies of a controller, and the checks that plans run over an array's
// logical drives.
//
// A plan is made on a copy of the controller (its copy constructor copies the cache, arrays,
// drives and numbering), found again by the numbers of the array and logical drive it is about;
// a trial of a plan is made on a further copy that is thrown away afterwards, so that trying a
// change never changes the plan.
#ifndef ZRV_ARRAYTOOL_MODEL_ASPECTS_TRIAL_COPY_H
#define ZRV_ARRAYTOOL_MODEL_ASPECTS_TRIAL_COPY_H

#include "controller/scsi_controller.h"
#include "drives/one_path_context.h"
#include "model/commands/error.h"

#include <cstdint>
#include <memory>

struct ControllerCopy {
  std::unique_ptr<QScsiController> controller;
  QArray *array = nullptr;
  QLogicalDrive *drive = nullptr;

  bool isValid() const {
    return controller && controller->isValid() && array && array->isValid() && (!drive || drive->isValid());
  }
};

// A copy of `source` with its array `array` and, unless `drive` is 238, that array's logical
// drive `drive` (null where the copy has none). The current controller is kept.
ControllerCopy copyController(const QScsiController &source, std::uint8_t array,
                              std::uint8_t drive = QLogicalDrive::NoNumber);

// A trial copy of a plan: the plan's array is laid out again (with the plan's controller
// current) and the plan's controller copied with the same array and drive. The current
// controller is kept.
ControllerCopy trialCopy(const ControllerCopy &plan);

// A path context naming the controller, its cache, the array and the logical drive.
OnePathContext pathTo(QScsiController &controller, QArray *array, QLogicalDrive *drive);

// The logical drives of `array` in ascending number until one fails: a drive the controller
// already holds must pass the transformation rule, a drive that exists only in the edited
// configuration the save rule. `error` receives each rule's answer in turn; the controller is
// made current for the walk and the previous one restored.
bool checkArrayLogicalDrives(QScsiController &controller, QArray &array, QError &error);

#endif
