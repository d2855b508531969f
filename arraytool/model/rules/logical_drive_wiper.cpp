/*
 * Takes a logical drive out of use through the command cache, in a fixed order: registration
 * first, then the on-disk marks, last the configuration. The marks are touched only if the drive's
 * status reads as usable, but the empty configuration is sent either way.
 */
#include "rules/logical_drive_wiper.h"

#include "model/commands/data_atoms.h"
#include "drives/logical_drive.h"
#include "rules/efi_disk.h"
#include "rules/zuzo_sector_scanner.h"

namespace {
using StatusAtom = QLogicalDriveReadThruDataAtom<std::uint8_t, QCmdSenseLogDrvStatus, 0>;
using MemberCount = QLogicalDriveDataAtom<std::uint16_t, QCmdSetLogDrvConfig, 10>;
using SystemModel = QLogicalDriveDataAtom<std::uint16_t, QCmdSetLogDrvConfig, 62>;
using BootSignature = QLogicalDriveDataAtom<std::uint16_t, QCmdLogDrvMBR, 510>;
// The offsets used below lie 16 bytes apart, one type byte for each of the four partition entries
// of a master boot record.
template <int Offset> using PartitionType = QLogicalDriveDataAtom<std::uint8_t, QCmdLogDrvMBR, Offset>;

constexpr std::uint16_t kInvalidBootSignature = 0xADDE; // bytes 0xDE, 0xAD
constexpr std::uint16_t kRegistrationRemove = 1;

// The system models whose boot sector also carries the partition types the wipe clears.
bool clearsPartitionTypes(std::uint16_t code) { return code == 515 || code == 516 || code == 518; }
} // namespace

void LogicalDriveWiper::wipe() {
  if (!isValid())
    return;
  // The validity test has limited the number to 0-31, so narrowing loses nothing.
  auto n = static_cast<std::uint8_t>(drive_);
  cache_->manageOSRegistration(n, kRegistrationRemove);
  if (cache_->hasErrors())
    return;
  if (isReadableStatus(StatusAtom(drive_, cache_).get())) {
    BootSignature(drive_, cache_).write(kInvalidBootSignature);
    if (clearsPartitionTypes(SystemModel(drive_, cache_).get())) {
      PartitionType<450>(drive_, cache_).write(0);
      PartitionType<466>(drive_, cache_).write(0);
      PartitionType<482>(drive_, cache_).write(0);
      PartitionType<498>(drive_, cache_).write(0);
    }
    cache_->sendLogicalDriveMBR(n);
    ZuzoSectorScanner zuzo(drive_, cache_);
    if (zuzo.hasZuzoSectors())
      zuzo.clearZuzoSectors();
    EFIDisk efi(drive_, cache_);
    if (efi.hasGptHeader())
      efi.eraseGptHeaders();
  }
  MemberCount members(drive_, cache_);
  std::uint16_t count = members.get();
  // The count must be read before this write and put back only after the send; restoring it sooner
  // would send a configuration that still has members.
  members.write(0);
  cache_->sendLogicalDriveConfig(n);
  members.write(count);
}
