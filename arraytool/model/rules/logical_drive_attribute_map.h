// Where each attribute of a logical drive lives: the typed atoms over the fields of the drive's
// configuration, status, boot-sector and access-list commands, and over the controller-wide
// cache and surface status. A drive binds an atom to itself (`QLogicalDrive::bind`) before use.
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_LOGICAL_DRIVE_ATTRIBUTE_MAP_H
#define ZRV_ARRAYTOOL_MODEL_RULES_LOGICAL_DRIVE_ATTRIBUTE_MAP_H

#include "model/commands/data_atoms.h"
#include "model/commands/shared_storage_records.h"

#include <cstdint>

namespace ldfield {
// QCmdSetLogDrvConfig (kind 31): the configuration record.
using Identifier = QLogicalDriveDataAtom<std::uint32_t, QCmdSetLogDrvConfig, 0>;
using Offset4 = QLogicalDriveDataAtom<std::uint16_t, QCmdSetLogDrvConfig, 4>;
using Offset6 = QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 6>;
using MemberCount = QLogicalDriveDataAtom<std::uint16_t, QCmdSetLogDrvConfig, 10>;
using RaidLevel = QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 12>;
using BigSize = QLogicalDriveDataAtom<std::uint64_t, QCmdSetLogDrvConfig, 16>;
using Geometry = QLogicalDriveStructureDataAtom<STRUCT, 16, QCmdSetLogDrvConfig, 30>;
using MemberMap = QLogicalDriveDataAtom<std::uint32_t, QCmdSetLogDrvConfig, 46>;
using StripeSize = QLogicalDriveDataAtom<std::uint16_t, QCmdSetLogDrvConfig, 50>;
using SpareMap = QLogicalDriveDataAtom<std::uint32_t, QCmdSetLogDrvConfig, 52>;
using SystemModel = QLogicalDriveDataAtom<std::uint16_t, QCmdSetLogDrvConfig, 62>;
using SystemModelQualifier = QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 65>;
using StartOffset = QLogicalDriveDataAtom<std::uint32_t, QCmdSetLogDrvConfig, 66>;
using Offset72 = QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 72>;
using Size = QLogicalDriveDataAtom<std::uint32_t, QCmdSetLogDrvConfig, 74>;
using SpacePerDrive = QLogicalDriveDataAtom<std::uint32_t, QCmdSetLogDrvConfig, 78>;
using ConfigVersion = QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 82>;
using ConfigVersion2 = QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 83>;
using Offset84 = QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 84>;
using Offset85 = QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 85>;
using Offset86Low = QLogicalDriveBitfieldDataAtom<unsigned char, QCmdSetLogDrvConfig, 86, 0, 3>;
using Offset86High = QLogicalDriveBitfieldDataAtom<unsigned char, QCmdSetLogDrvConfig, 86, 3, 5>;
using BigSizeFlag = QLogicalDriveBitfieldDataAtom<unsigned char, QCmdSetLogDrvConfig, 87, 0, 1>;
using MemberMapLong = QLogicalDriveStructureDataAtom<STRUCT, 16, QCmdSetLogDrvConfig, 98>;
using SpareMapLong = QLogicalDriveStructureDataAtom<STRUCT, 16, QCmdSetLogDrvConfig, 114>;
using SourceDrive = QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 130>;
using VolumeType = QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 228>;

// QCmdSenseLogDrvStatus (kind 28).
using Status = QLogicalDriveReadThruDataAtom<std::uint8_t, QCmdSenseLogDrvStatus, 0>;
using FailedMap = QLogicalDriveDataAtom<std::uint32_t, QCmdSenseLogDrvStatus, 1>;
using FailedMapLong = QLogicalDriveStructureDataAtom<STRUCT, 16, QCmdSenseLogDrvStatus, 539>;
using StatusMap2 = QLogicalDriveDataAtom<std::uint32_t, QCmdSenseLogDrvStatus, 494>;
using StatusMap2Long = QLogicalDriveStructureDataAtom<STRUCT, 16, QCmdSenseLogDrvStatus, 827>;
using ReplicationStatus = QLogicalDriveDataAtom<std::uint8_t, QCmdSenseLogDrvStatus, 1001>;

// QCmdLogDrvMBR (kind 27): the drive's sector 0.
using PartitionTable = QLogicalDriveStructureDataAtom<STRUCT, 64, QCmdLogDrvMBR, 446>;
using BootSignature = QLogicalDriveReadThruDataAtom<std::uint16_t, QCmdLogDrvMBR, 510>;

// QCmdACL (kind 32): the first-version access list.
using AccessList = QLogicalDriveDataAtom<ACLEntriesData, QCmdACL, 0>;
using AccessListFlag = QLogicalDriveDataAtom<std::uint8_t, QCmdACL, 1089>;

// QCmdLogDrvInfo (kind 34).
using OsState = QLogicalDriveDataAtom<std::uint16_t, QCmdLogDrvInfo, 24>;
} // namespace ldfield

namespace ctlfield {
// QCmdSenseCacheStatus: the per-drive disable mask, the controller-wide disable flag, the board.
using CacheDisableMask = QCachedNumericDataAtom<std::uint32_t, QCmdSenseCacheStatus, 0>;
using CacheDisabled = QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 8>;
using CachePresent = QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 210>;
// QCmdSenseSurfaceStatus: parity initialisation complete, one byte per logical drive.
using ParityReady = QCachedStructureDataAtom<STRUCT, 8, QCmdSenseSurfaceStatus, 230>;
using ParityReadyLong = QCachedStructureDataAtom<STRUCT, 32, QCmdSenseSurfaceStatus, 1230>;
} // namespace ctlfield

#endif
