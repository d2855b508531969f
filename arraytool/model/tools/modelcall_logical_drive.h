// The logical drive an editing command names by its number (0-31), in any array of a controller.
#ifndef ZRV_ARRAYTOOL_MODEL_TOOLS_MODELCALL_LOGICAL_DRIVE_H
#define ZRV_ARRAYTOOL_MODEL_TOOLS_MODELCALL_LOGICAL_DRIVE_H

#include "controller/scsi_controller.h"

#include <ostream>
#include <string>

// Null, with an error on stderr, when the text is no number or no array holds that drive.
QLogicalDrive *findLogicalDrive(QScsiController &controller, const std::string &text);

// A refused check: prints "refused CODE" and gives the command's failure status.
inline int refused(std::ostream &out, const QError &error) {
  out << "refused " << error.code() << "\n";
  return 1;
}

#endif
