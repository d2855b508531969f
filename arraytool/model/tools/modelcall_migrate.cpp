// modelcall migrate KEY LD RAID: gives logical drive LD the RAID level code RAID (0, 1, 2, 3 or
// 5) with the stripe size the migration aspect chooses for it, as the migration service does:
// the drive's migration check, then the target checked and applied to the working copy.
#include "controller/scsi_controller.h"
#include "aspects/logical_drive_migration_aspect.h"
#include "tools/modelcall_edits.h"
#include "tools/modelcall_logical_drive.h"

#include <cstdlib>
#include <iostream>
#include <memory>

int runMigrate(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out) {
  CurrentScope scope(copy);
  QLogicalDrive *drive = findLogicalDrive(copy, arguments[0]);
  if (!drive)
    return 1;
  char *end = nullptr;
  long code = std::strtol(arguments[1].c_str(), &end, 10);
  std::unique_ptr<Raid> level(arguments[1].empty() || *end != 0 || code < 0 || code > 5 ? nullptr
                                                                                          : createRaid(code));
  if (!level) {
    std::cerr << "modelcall: no RAID level " << arguments[1] << "\n";
    return 1;
  }
  QError error;
  if (!drive->checkMigration(error))
    return refused(out, error);
  auto aspect = drive->getMigrationAspect();
  aspect->checkLogicalDriveStripeSize(*level);
  QError check;
  if (!aspect->checkTarget(check))
    return refused(out, check);
  aspect->applyMigration();
  scope.select(copy);
  out << "ld " << int(drive->getNumber()) << " raid " << int(drive->getFaultTolerance()) << " stripe "
      << drive->getStripeSize() << "\n";
  return 0;
}
