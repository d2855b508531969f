// modelcall probe KEY LD: what logical drive LD still holds that an operating system recognises,
// read from the controller: "partition yes|no zuzo yes|no gpt yes|no" (a boot sector with a
// partition, ZUZO sectors, a GPT header). Nothing is changed.
#include "controller/scsi_controller.h"
#include "rules/efi_disk.h"
#include "tools/modelcall_edits.h"
#include "tools/modelcall_logical_drive.h"

namespace {
const char *yesNo(bool value) { return value ? "yes" : "no"; }
} // namespace

int runProbe(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out) {
  CurrentScope scope(copy);
  QLogicalDrive *drive = findLogicalDrive(copy, arguments[0]);
  if (!drive)
    return 1;
  std::uint16_t partitions = 0;
  bool zuzo = false;
  drive->hasPartitions(partitions).hasZuzoSectors(zuzo);
  bool gpt = EFIDisk(drive->getNumber(), &copy.cache()).hasGptHeader();
  out << "partition " << yesNo(partitions != 0) << " zuzo " << yesNo(zuzo) << " gpt " << yesNo(gpt) << "\n";
  return 0;
}
