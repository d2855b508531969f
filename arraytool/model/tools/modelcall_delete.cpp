// modelcall delete KEY LD: removes logical drive LD from the working copy, as the deletion service
// does after its check (only the last drive of its array, and none that the operating system has
// online). With --save the removal wipes the drive's contents and sends it without members.
#include "controller/scsi_controller.h"
#include "drives/logical_drive_checks.h"
#include "tools/modelcall_edits.h"
#include "tools/modelcall_logical_drive.h"

int runDelete(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out) {
  CurrentScope scope(copy);
  QLogicalDrive *drive = findLogicalDrive(copy, arguments[0]);
  if (!drive)
    return 1;
  QError error;
  if (!ContextPointerHolder(copy).canDeleteLogicalDrive(*drive, error))
    return refused(out, error);
  const std::uint8_t number = drive->getNumber();
  for (auto a = copy.arrays().begin(); a.isValid(); ++a)
    if (a->logicalDrives().get(number)) {
      a->logicalDrives().removeAt(number);
      break;
    }
  out << "deleted ld " << int(number) << "\n";
  return 0;
}
