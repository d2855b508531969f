// modelcall's lock command: runs lock events on one controller, without the configuration image's
// own acquisition.
#ifndef ZRV_ARRAYTOOL_MODEL_TOOLS_MODELCALL_LOCK_H
#define ZRV_ARRAYTOOL_MODEL_TOOLS_MODELCALL_LOCK_H

#include "controller/scsi_controller.h"

#include <ostream>
#include <string>
#include <vector>

// Runs each event (refresh, acquire, release, renew, reclaim, status) in order and prints
// "lock EVENT status S" after each. An unknown event prints a message on stderr and stops with 2,
// before anything is sent.
int runLockCommand(QScsiController &controller, const std::vector<std::string> &events, std::ostream &out);

#endif
