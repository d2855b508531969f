/*
 * Walks a controller's arrays and their logical drives, keeps those that pass a caller's test and
 * returns them as focus texts, or as a bool when one hit is enough. The spare and access-control
 * lists are these walks with capability tests plugged in, and the configuration tasks are choices
 * appended in a fixed order. Nothing is kept between calls, so each result reflects the controller
 * as it is at that moment.
 */
#include "services/task_lists.h"

#include "services/capability_tests.h"
#include "services/error_converter.h"
#include "services/logical_drive_focus_sorter.h"
#include "services/task_capability_tests.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace Service::TaskLists {

TextList arrays(QScsiController &controller, const std::function<bool(QArray &)> &test) {
  TextList found;
  for (QArray &array : controller.arrays())
    if (test(array))
      found.push_back(TypeConversion::focusText(array.context()));
  return found;
}

// The walk collects drives array by array; the final sort then puts them in drive order across
// arrays.
TextList logicalDrives(QScsiController &controller, const std::function<bool(QLogicalDrive &)> &test) {
  TextList found;
  for (QArray &array : controller.arrays())
    for (QLogicalDrive &drive : array.logicalDrives())
      if (test(drive))
        found.push_back(TypeConversion::focusText(drive.context()));
  return sortLogicalDriveFoci(controller, found);
}

// Stops at the first array that passes, so test may not see them all; a controller without arrays
// gives false.
bool anyArray(QScsiController &controller, const std::function<bool(QArray &)> &test) {
  for (QArray &array : controller.arrays())
    if (test(array))
      return true;
  return false;
}

bool anyLogicalDrive(QScsiController &controller, const std::function<bool(QLogicalDrive &)> &test) {
  for (QArray &array : controller.arrays())
    for (QLogicalDrive &drive : array.logicalDrives())
      if (test(drive))
        return true;
  return false;
}

TextList spareAddArrays(QScsiController &controller) {
  // Built once and captured by reference, which holds because arrays() finishes its walk before
  // this function returns.
  const Capability::CanAddSpare snapshot(controller);
  return arrays(controller, [&](QArray &array) {
    return snapshot.test(array); // no failed drive, a drive fit to be its spare, spare-capable
  });
}

TextList spareDropArrays(QScsiController &controller) {
  return arrays(controller, [](QArray &array) { return Capability::SpareDropPossible().test(array); });
}

// Both lists are in array order, so their texts ascend: the union keeps that order and takes an
// array found in both once.
TextList spareManagementArrays(QScsiController &controller) {
  TextList add = spareAddArrays(controller), drop = spareDropArrays(controller);
  // std::set_union needs both inputs sorted by the same order. With add {A, B} and drop {B, C} the
  // result is A, B, C.
  add.sort();
  drop.sort();
  TextList merged;
  std::set_union(add.begin(), add.end(), drop.begin(), drop.end(), std::back_inserter(merged));
  return merged;
}

TextList vlpLogicalDrives(QScsiController &controller) {
  // The first version is asked first, so a controller that reports both gets the stricter list,
  // with MayBeModified required too.
  if (Capability::HasAccessControl1().test(controller))
    return logicalDrives(controller, [&](QLogicalDrive &drive) {
      return Capability::MayBeModified(controller).test(drive) && Capability::IsAccessControlPossible().test(drive);
    });
  if (Capability::HasAccessControl2().test(controller))
    return logicalDrives(controller, [](QLogicalDrive &drive) { return Capability::IsAccessControlPossible().test(drive); });
  return {};
}

ChoiceList configTasks(QScsiController &controller, bool withUnnamedChoice) {
  ChoiceList tasks;
  if (Capability::IsLogicalDriveCreationPossible().test(controller))
    append(tasks, controller.arrays().count() != 0 ? LB_CONFIGURED : LB_UNCONFIGURED);
  // A controller with physical drives, no arrays, creation possible and no switch yields 65, 5,
  // 168 with the unnamed choice and 65, 168 without it.
  if (controller.physicalDrives().count() != 0) {
    if (withUnnamedChoice)
      tasks.push_back(Option::EnChoice(5));
    append(tasks, UB_CONFIG);
  }
  if (controller.getSwitchesBegin() != controller.getSwitchesEnd())
    append(tasks, SWITCH_CONFIG);
  return tasks;
}

} // namespace Service::TaskLists
