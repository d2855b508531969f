// The ZUZO-sector probe of a logical drive: sectors that start with "HBlk", searched at two fixed
// places and at places computed from the drive's size. Sectors are read directly from the
// controller, past the cache's stored copies.
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_ZUZO_SECTOR_SCANNER_H
#define ZRV_ARRAYTOOL_MODEL_RULES_ZUZO_SECTOR_SCANNER_H

#include "command_cache.h"

#include <cstdint>

class ZuzoSectorScanner {
public:
  ZuzoSectorScanner(int logicalDrive, QCache *cache) : drive_(logicalDrive), cache_(cache) {}

  // False when the drive's status makes it unusable; else true when sector 1 or 2, or a pair of
  // computed places, holds a ZUZO sector.
  bool hasZuzoSectors();
  bool isZuzoSector(std::uint32_t sector);

private:
  bool isUsable();
  bool fixedPlacesFound();
  bool computedPlacesFound();

  int drive_;
  QCache *cache_;
};

// The name the drive model's callers use.
using LogicalDriveSectorSearch = ZuzoSectorScanner;

#endif
