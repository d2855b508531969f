// The GUID-partition-table probe of a logical drive: a header ("EFI PART") at sector 1 or at the
// drive's last sector, read directly from the controller past the cache's stored copies, and the
// erase that makes both header copies unrecognisable before the drive is removed or rebuilt.
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_EFI_DISK_H
#define ZRV_ARRAYTOOL_MODEL_RULES_EFI_DISK_H

#include "model/commands/command_cache.h"

#include <cstdint>

class EFIDisk {
public:
  EFIDisk(int logicalDrive, QCache *cache) : drive_(logicalDrive), cache_(cache) {}
  bool isValid() const { return cache_ && cache_->isValid(); }

  // False when the drive's status makes it unusable; else true when sector 1 or the last sector
  // holds a header.
  bool hasGptHeader();
  // Erases the header at sector 1 and the copy it points at (the last sector when it points at 0
  // or at or beyond the drive's size).
  void eraseGptHeaders();

  bool isGptHeader(std::uint32_t sector);
  // Overwrites the first eight bytes with "DEADDEAD" when the sector can be read.
  void eraseGptHeader(std::uint32_t sector);
  // The header's location of its other copy (bytes 32-39), or `sector` when it cannot be read.
  std::uint64_t readAlternateLba(std::uint32_t sector);
  // The drive's size from its cached configuration, less one.
  std::uint32_t lastSector();

private:
  bool isUsable();

  int drive_;
  QCache *cache_;
};

#endif
