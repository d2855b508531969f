// The removal step of a logical drive during a save: its operating-system registration is
// dropped, a usable drive's boot signature (and, for the PC system models, its partition types),
// ZUZO sectors and GPT headers are made unrecognisable, and a configuration with no members is
// sent for it. The cached configuration keeps its member count, so the rest of the save still
// finds the drive's pending configuration.
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_LOGICAL_DRIVE_WIPER_H
#define ZRV_ARRAYTOOL_MODEL_RULES_LOGICAL_DRIVE_WIPER_H

#include "model/commands/command_cache.h"

class LogicalDriveWiper {
public:
  LogicalDriveWiper(QCache *cache, int logicalDrive) : cache_(cache), drive_(logicalDrive) {}
  bool isValid() const { return cache_ && drive_ >= 0 && drive_ < 32; }

  // Stops after the registration removal when the cache then holds any recorded failure.
  void wipe();

private:
  QCache *cache_;
  int drive_;
};

// The name the controller's save uses.
using LogicalDriveDeleter = LogicalDriveWiper;

#endif
