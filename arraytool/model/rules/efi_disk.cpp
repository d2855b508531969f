#include "rules/efi_disk.h"

#include "model/commands/data_atoms.h"
#include "drives/logical_drive.h"

#include <cstring>

namespace {
using SectorAtom = QLogicalDriveSectorDirectStructureDataAtom<STRUCT, 512, QCmdLogicalDriveSector, 0>;
using StatusAtom = QLogicalDriveReadThruDataAtom<std::uint8_t, QCmdSenseLogDrvStatus, 0>;
using SizeAtom = QLogicalDriveDataAtom<std::uint32_t, QCmdSetLogDrvConfig, 74>;
} // namespace

bool EFIDisk::isUsable() { return isReadableStatus(StatusAtom(drive_, cache_).get()); }

bool EFIDisk::isGptHeader(std::uint32_t sector) {
  SectorAtom atom(drive_, static_cast<int>(sector), cache_);
  STRUCT bytes(512);
  atom.read(bytes);
  return atom.takeSucceeded() && std::memcmp(bytes.data(), "EFI PART", 8) == 0;
}

void EFIDisk::eraseGptHeader(std::uint32_t sector) {
  SectorAtom atom(drive_, static_cast<int>(sector), cache_);
  STRUCT bytes(512);
  atom.read(bytes);
  if (!atom.takeSucceeded())
    return;
  std::memcpy(bytes.data(), "DEADDEAD", 8);
  atom.write(bytes);
}

std::uint64_t EFIDisk::readAlternateLba(std::uint32_t sector) {
  SectorAtom atom(drive_, static_cast<int>(sector), cache_);
  STRUCT bytes(512);
  atom.read(bytes);
  if (!atom.takeSucceeded())
    return sector;
  std::uint64_t lba = 0;
  for (int i = 7; i >= 0; --i)
    lba = lba << 8 | bytes.data()[32 + i];
  return lba;
}

std::uint32_t EFIDisk::lastSector() { return SizeAtom(drive_, cache_).get() - 1; }

bool EFIDisk::hasGptHeader() {
  if (!isUsable())
    return false;
  return isGptHeader(1) || isGptHeader(lastSector());
}

void EFIDisk::eraseGptHeaders() {
  std::uint64_t alternate = 0;
  if (isGptHeader(1)) {
    alternate = readAlternateLba(1);
    eraseGptHeader(1);
  }
  // A location of 0, or one at or beyond the drive's end, names no sector of this drive: the
  // copy is looked for at the last sector instead, so nothing outside the drive is written.
  const std::uint64_t size = SizeAtom(drive_, cache_).get();
  if (alternate == 0 || alternate >= size)
    alternate = lastSector();
  auto sector = static_cast<std::uint32_t>(alternate); // below the 32-bit size
  if (isGptHeader(sector))
    eraseGptHeader(sector);
}
