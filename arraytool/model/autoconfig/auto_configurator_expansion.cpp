// Whether an unassigned drive can join an array: the last step of the array expansion check.
#include "autoconfig/auto_configurator.h"

#include "controller/scsi_controller.h"

#include <algorithm>
#include <limits>

// Members are walked in ascending drive number; a member that carries an error refuses the array.
// A drive exactly as large as the smallest member is large enough.
bool AutoConfigurator::canTakeUnassignedDrive(std::uint16_t arrayNumber) const {
  if (!controller_)
    return false;
  CurrentScope scope(*controller_);
  QArray *array = controller_->arrays().get(arrayNumber);
  if (!array)
    return false;
  std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
  for (auto m = array->physicalDrives().begin(); m.isValid(); ++m) {
    if (!isErrorFree(*m))
      return false;
    smallest = std::min(smallest, driveSize(*m));
  }
  for (auto d = controller_->physicalDrives().begin(); d.isValid(); ++d)
    if (isErrorFree(*d) && isUnassigned(*controller_, d->getNumber()) && driveSize(*d) >= smallest)
      return true;
  return false;
}
