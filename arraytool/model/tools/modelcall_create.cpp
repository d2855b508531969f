// modelcall create KEY ARRAY: plans a new logical drive on the array with the creation aspect's
// defaults (the last level the array can hold, its default stripe, the largest size) and applies
// it to the working copy; prints the new drive as dump's "ld" line does, up to its spares.
#include "creation/create_logical_drive_aspect.h"
#include "drives/logical_drive.h"
#include "tools/modelcall_edits.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include "controller/scsi_controller.h"

namespace {

std::string drivePositions(const QDriveBitmap &map) {
  std::string text;
  for (int bus = 0; bus < map.busCount(); ++bus)
    for (int target = 0; target < map.drivesPerBus(); ++target)
      if (map.contains(bus, target))
        text += (text.empty() ? "" : ",") + std::to_string(bus) + ":" + std::to_string(target);
  return text.empty() ? "-" : text;
}

QArray *findArray(QSystemController &copy, const std::string &word) {
  char *end = nullptr;
  long number = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end != 0 || number < 0 || number > 63)
    return nullptr;
  return copy.arrays().hasLabel(std::uint16_t(number)) ? copy.arrays().get(std::uint16_t(number)) : nullptr;
}

} // namespace

int runCreateCommand(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out) {
  CurrentScope guard(copy);
  QArray *array = findArray(copy, arguments[0]);
  if (!array) {
    guard.restore();
    std::cerr << "modelcall: no array " << arguments[0] << " on controller " << copy.getKey() << "\n";
    return 1;
  }
  QError refusal;
  if (!array->canCreateLogicalDrive(refusal)) {
    guard.restore();
    out << "refused " << refusal.code() << "\n";
    return 3;
  }
  ReferenceCountHandle<CreateLogicalDriveAspect> plan = array->createLogicalDriveAspect();
  if (!plan || !plan->isValid()) {
    guard.restore();
    std::cerr << "modelcall: no logical drive fits array " << int(array->number()) << "\n";
    return 1;
  }
  plan->apply();
  guard.select(copy);
  const QLogicalDrive *drive = array->logicalDrives().get(plan->appliedNumber());
  if (drive)
    out << "ld " << int(drive->getNumber()) << " array " << int(array->number()) << " raid "
        << int(drive->getFaultTolerance()) << " stripe " << drive->getStripeSize() << " size " << drive->getSize()
        << " start " << drive->getStartOffset() << " members " << drivePositions(drive->getDataDrives())
        << " spares " << drivePositions(drive->getSpareDrives()) << "\n";
  guard.restore();
  return drive ? 0 : 1;
}
