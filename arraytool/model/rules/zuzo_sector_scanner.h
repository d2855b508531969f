// The ZUZO-sector probe of a logical drive: sectors that start with "HBlk", searched at two fixed
// places and at places computed from the drive's size. Sectors are read directly from the
// controller, past the cache's stored copies.
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_ZUZO_SECTOR_SCANNER_H
#define ZRV_ARRAYTOOL_MODEL_RULES_ZUZO_SECTOR_SCANNER_H

#include "model/commands/command_cache.h"

#include <cstdint>

class ZuzoSectorScanner {
public:
  ZuzoSectorScanner(int logicalDrive, QCache *cache) : drive_(logicalDrive), cache_(cache) {}

  // False when the drive's status makes it unusable; else true when sector 1 or 2, or a pair of
  // computed places, holds a ZUZO sector.
  bool hasZuzoSectors();
  bool isZuzoSector(std::uint32_t sector);
  // On a usable drive: marks sectors 1 and 2 deactivated ("DBlk") when either is a ZUZO sector,
  // then both sectors of the first computed pair that holds one.
  void clearZuzoSectors();
  // Rewrites a ZUZO sector's mark to "DBlk"; any other sector, or one that cannot be read, stays.
  void deactivateZuzoSector(std::uint32_t sector);

private:
  bool isUsable();
  bool fixedPlacesFound();
  // The first sector of the first computed pair holding a ZUZO sector, or 0 when none does.
  std::uint32_t computedPlace();

  int drive_;
  QCache *cache_;
};

// The name the drive model's callers use.
using LogicalDriveSectorSearch = ZuzoSectorScanner;

#endif
