/*
 * Finds marked sectors on a logical drive and rewrites their marks. Searching and clearing both
 * ask the drive's status first, then try the two fixed sectors and the places computed from the
 * drive's size. `isZuzoSector` and `deactivateZuzoSector` work on a single sector and do not ask
 * the status themselves.
 */
#include "rules/zuzo_sector_scanner.h"

#include "model/commands/data_atoms.h"

#include <cstring>

namespace {
using SectorAtom = QLogicalDriveSectorDirectStructureDataAtom<STRUCT, 512, QCmdLogicalDriveSector, 0>;
using StatusAtom = QLogicalDriveReadThruDataAtom<std::uint8_t, QCmdSenseLogDrvStatus, 0>;
using SizeAtom = QLogicalDriveDataAtom<std::uint32_t, QCmdSetLogDrvConfig, 74>;
} // namespace

bool ZuzoSectorScanner::isUsable() {
  StatusAtom status(drive_, cache_);
  std::uint8_t code = status.get();
  return !(code == 1 || code == 2 || code == 6 || code == 7 || code == 11);
}

bool ZuzoSectorScanner::isZuzoSector(std::uint32_t sector) {
  SectorAtom atom(drive_, static_cast<int>(sector), cache_);
  STRUCT bytes(512);
  atom.read(bytes);
  // A failed read counts as no mark, whatever the buffer holds.
  return atom.takeSucceeded() && std::memcmp(bytes.data(), "HBlk", 4) == 0;
}

bool ZuzoSectorScanner::fixedPlacesFound() { return isZuzoSector(1) || isZuzoSector(2); }

std::uint32_t ZuzoSectorScanner::computedPlace() {
  std::uint32_t size = SizeAtom(drive_, cache_).get();
  // The size is rounded down to a multiple of 16065, then to one of 2048. Size 1000000 gives
  // 996030 first; with unit 64 the offset is 128 + 4 * 400 = 1728, so sectors 865 and 866 are
  // tried.
  const std::uint32_t aligned[] = {(size / 16065) * 16065, size & ~0x7FFu};
  const std::uint32_t units[] = {64, 128, 256, 512, 16, 32};
  for (std::uint32_t alignedSize : aligned)
    for (std::uint32_t unit : units) {
      std::uint32_t offset = 128 + 4 * ((alignedSize / unit + 38) / 39);
      // A size below 16065 rounds to 0 in the first pass, which ends here at once and leaves the
      // search to the second rounding.
      if (offset >= alignedSize)
        break;
      std::uint32_t place = offset / 2 + 1;
      if (isZuzoSector(place) || isZuzoSector(place + 1))
        return place;
    }
  // 0 cannot be mistaken for a place: the offset is at least 128, so a place is at least 65.
  return 0;
}

bool ZuzoSectorScanner::hasZuzoSectors() {
  if (!isUsable())
    return false;
  return fixedPlacesFound() || computedPlace() != 0;
}

void ZuzoSectorScanner::deactivateZuzoSector(std::uint32_t sector) {
  SectorAtom atom(drive_, static_cast<int>(sector), cache_);
  STRUCT bytes(512);
  atom.read(bytes);
  if (!atom.takeSucceeded() || std::memcmp(bytes.data(), "HBlk", 4) != 0)
    return;
  // Only the first four bytes change; the rest goes back as it was read.
  std::memcpy(bytes.data(), "DBlk", 4);
  atom.write(bytes);
}

void ZuzoSectorScanner::clearZuzoSectors() {
  if (!isUsable())
    return;
  if (fixedPlacesFound()) {
    // Both sectors can be passed although perhaps only one is marked, because the callee tests the
    // mark again.
    deactivateZuzoSector(1);
    deactivateZuzoSector(2);
  }
  // A rewritten mark no longer matches, so another call can move on to a later computed pair.
  if (std::uint32_t place = computedPlace()) {
    deactivateZuzoSector(place);
    deactivateZuzoSector(place + 1);
  }
}
