// modelcall prepare KEY: runs the physical drives' save step at once, as a save does before it
// sends the configuration (factory initialisation of a new maker's drive, the system partition in
// block 0 and the boot record at its first block, for drives with reserved blocks). Failed
// commands print "prepare failed CODE ...".
#include "controller/scsi_controller.h"
#include "tools/modelcall_edits.h"

#include <cstddef>
#include <iterator>

int runPrepare(QSystemController &copy, const std::vector<std::string> &, std::ostream &out) {
  CurrentScope scope(copy);
  const QErrorList &failures = copy.cache().errorList();
  const auto before = static_cast<std::size_t>(std::distance(failures.begin(), failures.end()));
  for (auto drive = copy.physicalDrives().begin(); drive.isValid(); ++drive) {
    QPhysicalDrive prepared(*drive);
    prepared.stamp();
  }
  auto added = failures.begin();
  std::advance(added, before);
  if (added == failures.end())
    return 0;
  out << "prepare failed";
  for (; added != failures.end(); ++added)
    out << " " << added->code();
  out << "\n";
  return 1;
}
