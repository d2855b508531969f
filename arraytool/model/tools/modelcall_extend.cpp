// modelcall extend KEY LD: extends logical drive LD by the most it can grow, as the extension
// service does: the drive's extension check, then the aspect's maximum extension checked and
// applied to the working copy.
#include "controller/scsi_controller.h"
#include "aspects/logical_drive_extension_aspect.h"
#include "tools/modelcall_edits.h"
#include "tools/modelcall_logical_drive.h"

#include <cstdlib>
#include <iostream>

QLogicalDrive *findLogicalDrive(QScsiController &controller, const std::string &text) {
  char *end = nullptr;
  long number = std::strtol(text.c_str(), &end, 10);
  if (!text.empty() && *end == 0 && number >= 0 && number < 32)
    for (auto a = controller.arrays().begin(); a.isValid(); ++a)
      if (QLogicalDrive *drive = a->logicalDrives().get(static_cast<std::uint16_t>(number)))
        return drive;
  std::cerr << "modelcall: no logical drive " << text << "\n";
  return nullptr;
}

int runExtend(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out) {
  CurrentScope scope(copy);
  QLogicalDrive *drive = findLogicalDrive(copy, arguments[0]);
  if (!drive)
    return 1;
  QError error;
  if (!drive->checkExtension(error))
    return refused(out, error);
  auto aspect = drive->getExtensionAspect();
  std::uint64_t size = aspect->getCurrentSize() + aspect->getMaximumExtension();
  aspect->setExtension(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size >> 32));
  QError check;
  if (!aspect->checkStoredExtension(check))
    return refused(out, check);
  aspect->applyExtension();
  scope.select(copy);
  out << "ld " << int(drive->getNumber()) << " size " << drive->getSize() << "\n";
  return 0;
}
