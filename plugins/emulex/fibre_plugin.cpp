// The Emulex plug-in's request entry and the commands it sends the remote array controllers on the
// fibre. Remote controllers are FCP targets addressed by port world-wide name; controller commands
// travel in a vendor command block (0x26) inside an FCP_CMND unit. The enumeration state of the
// remote-controller, drive and logical-drive requests is process-wide and reloaded by their
// index-0 requests (callers enumerate one controller at a time).
#include "fibre_plugin.h"
#include "array_commands.h"
#include "byte_order.h"

#include "pci_rom.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#define FIBRE_EXPORT __attribute__((visibility("default")))

extern "C" {
// Maps a request's host-controller slot to a board index for the dfc calls; -1 marks an empty
// slot. Until a host-details request for slot 0 fills it, board lookups here find no board.
FIBRE_EXPORT IM_LONG gblAdapterTable[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
FIBRE_EXPORT IM_LONG LocalDrvIndex[32];
FIBRE_EXPORT IM_LONG locked = 0;
}

namespace {

// Controller commands and the answer fields read here.
constexpr uint8_t kIdentifyLogicalDrive = 0x10, kIdentifyController = 0x11,
                  kSenseLogicalStatus = 0x12, kSenseConfiguration = 0x50,
                  kIdentifyPhysicalDrive = 0x15, kSenseSubsystemInfo = 0x66,
                  kRedundantParameters = 0x82;
// Byte offsets into the 512-byte identify-controller answer. The drive map at 18 is one 32-bit
// little-endian word with seven bits per bus; the large maps at 54 are eight 16-bit words, one per
// bus. The flags byte tells which of the two applies.
constexpr size_t kIdCtlrLdCount = 0, kIdCtlrDriveMap = 18, kIdCtlrFlags = 41,
                 kIdCtlrChipCount = 44, kIdCtlrLargeMaps = 54;
// When set, a bus has 16 targets and the large maps count; when clear, a bus has 7 targets and the
// 32-bit map counts. The drive numbering changes with it, see driveNumber.
constexpr uint8_t kFlagLargeMaps = 0x08;
// Byte offsets into the identify-physical-drive answer.
constexpr size_t kIdPdBus = 0, kIdPdTarget = 1, kIdPdSerial = 52, kIdPdLun = 105;
constexpr size_t kSerialLength = 40, kChassisSerial = 4, kChassisLength = 32;
// Compared with the first byte of the logical-drive status answer.
constexpr uint8_t kStatusNotConfigured = 2;
// Bounded by the width of sdwLogDrvMap, which keeps one bit per logical drive.
constexpr int kLogicalDrives = 32;
// Compared with the low five bits of INQUIRY byte 0, the SCSI peripheral device type.
constexpr uint8_t kArrayControllerType = 0x0C;
// The return record holds a native pointer: its 56 bytes become sizeof(IM_SCSI_RETURN_DATA).
constexpr size_t kReturnDataLimit = sizeof(IM_SCSI_RETURN_DATA), kAddlDataLimit = 12,
                 kSenseLimit = 40;

NODEINFO nodeInfo[LPFCDFC_MAX_NODES];
// siTotalRc counts all nodes the driver listed, not just array controllers. slRCIndex is the
// position in nodeInfo where the search for the next controller resumes.
int32_t siTotalRc = 0, slRCIndex = 0;
// Separate from nodeInfo so that a remote fibre-info request does not overwrite the node list an
// enumeration is still walking.
NODEINFO stNodeInfo[LPFCDFC_MAX_NODES];
uint8_t sbScsiChipCount = 0, sbCtrlFlags = 0;
uint32_t sdwDriveBitMap = 0;
uint16_t swBig_drv_map[8] = {};
uint16_t swTotalPhyDrv = 0;
uint8_t sbTotal_log_drv = 0;
uint32_t sdwLogDrvMap = 0;

// Copies as much of the record as the caller has room for, and reports a size mismatch after the
// copy. With a 40-byte record, a 32-byte buffer gets the first 32 bytes and BUFFER_SMALL; a
// 64-byte buffer gets all 40 and BUFFER_LARGE, its last 24 bytes untouched.
IM_LONG reply(const IM_CMDBUF &cmd, const void *record, size_t size) {
  std::memcpy(cmd.pBuffer, record, std::min<size_t>(cmd.dwBufferLength, size));
  if (cmd.dwBufferLength == size) return IMP_STATUS_OK;
  return cmd.dwBufferLength < size ? IMP_STATUS_BUFFER_SMALL : IMP_STATUS_BUFFER_LARGE;
}

// The enumeration requests use this as their end marker: the status is OK and the cleared record
// tells the caller that there is no further entry.
IM_LONG zeroed(const IM_CMDBUF &cmd) {
  std::memset(cmd.pBuffer, 0, cmd.dwBufferLength);
  return IMP_STATUS_OK;
}

IM_LONG version(const IM_CMDBUF &cmd) {
  IM_VER_INFO v{IMP_SO_VERSION, IMP_DRV_INTERFACE_VERSION};
  return reply(cmd, &v, sizeof v);
}

// One controller command to the remote controller named by the path; 0, or -1 when the send
// fails (the answer then stays zeroed).
int controllerCommand(int board, const IM_DEVICEPATH &path, uint8_t code, uint8_t logical,
                      uint32_t drive, uint8_t *answer, uint32_t length, bool zeroAnswer = true) {
  // The drive number goes big-endian into CDB bytes 2 to 5 and the answer length into bytes 7 and
  // 8, so 512 becomes 02 00 and 1024 becomes 04 00. The length field of the FCP_CMND unit must
  // name the same size. Bit 0x02 in the control field announces data coming from the target.
  fcp_cmnd fcp{};
  fcp.lun[1] = logical;
  fcp.cntl[3] = 0x02;
  fcp.cdb[0] = ACMD_BLOCK_READ;
  fcp.cdb[1] = logical;
  zrv_put_be32(fcp.cdb + 2, drive);
  fcp.cdb[6] = code;
  fcp.cdb[7] = uint8_t(length >> 8);
  fcp.cdb[8] = uint8_t(length);
  zrv_put_be32(fcp.dl, length);
  // The length handed over below as the response room is the data length, so the buffer must hold
  // at least that many bytes; the lower bound keeps the sense offset inside it for short answers.
  std::vector<uint8_t> response(std::max<uint32_t>(length, FCP_RSP_SIZE), 0);
  // The transferred length is not passed back, so clearing first makes the unfilled tail of a
  // short answer read as zero. Callers that pass false must clear the buffer themselves.
  if (zeroAnswer) std::memset(answer, 0, length);
  uint32_t dataLength = length, responseLength = length;
  DisplayWWN(path.abWorldWideName, 0);
  DisplayFCPBuffer(&fcp, 0);
  int r = SendScsiCmd(board, path.abWorldWideName, &fcp, sizeof fcp, answer, &dataLength,
                      response.data(), &responseLength);
  DisplaySendScsiResult(r, response.data(), response.data() + FCP_RSP_SENSE, 0);
  // Wiped again because a failed send may have left part of an answer behind.
  if (r != 0) {
    std::memset(answer, 0, length);
    return -1;
  }
  return 0;
}

struct IdCtlr {
  uint8_t raw[512];
  bool largeMap() const { return raw[kIdCtlrFlags] & kFlagLargeMaps; }
};

int IdentifyController(int board, const IM_DEVICEPATH &path, IdCtlr &id) {
  return controllerCommand(board, path, kIdentifyController, 0, 0, id.raw, sizeof id.raw);
}
int IdentifyPhysicalDrive(int board, uint32_t drive, const IM_DEVICEPATH &path, uint8_t *out) {
  return controllerCommand(board, path, kIdentifyPhysicalDrive, 0, drive, out, 512);
}
int SenseLogicalDriveStatus(int board, const IM_DEVICEPATH &path, int drive, uint8_t *out) {
  return controllerCommand(board, path, kSenseLogicalStatus, uint8_t(drive), 0, out, 1024);
}
int SenseConfiguration(int board, const IM_DEVICEPATH &path, int drive, uint8_t *out) {
  return controllerCommand(board, path, kSenseConfiguration, uint8_t(drive), 0, out, 512);
}
// Does not clear the answer beforehand, so both callers start from a zeroed array.
int SenseSubsystemInfo(int board, const IM_DEVICEPATH &path, uint8_t *out) {
  return controllerCommand(board, path, kSenseSubsystemInfo, 0, 0, out, 512, false);
}

// Builds the drive number for the controller's CDB. Bus 1, target 3 gives 1 * 7 + 3 = 10 with the
// small map, and 19 with bit 0x80 set, 147, with the large maps. There, buses 0 to 7 cover 128 to
// 255.
uint32_t driveNumber(bool large, unsigned bus, unsigned target) {
  return large ? ((bus * 16 + target) | 0x80u) : bus * 7 + target;
}

void dump(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) std::printf("%x ", p[i]);
  std::printf("\n");
}

// A standard INQUIRY of 96 bytes to the remote port.
int inquiry(int board, const uint8_t *wwn, uint8_t *answer) {
  // The LUN bytes stay zero, so the question goes to LUN 0 of the port. CDB byte 4 is the
  // allocation length and has to agree with the data length of the FCP unit.
  fcp_cmnd fcp{};
  fcp.cntl[3] = 0x02;
  fcp.cdb[0] = 0x12;
  fcp.cdb[4] = 96;
  zrv_put_be32(fcp.dl, 96);
  uint8_t data[96] = {}, response[FCP_RSP_SIZE] = {};
  uint32_t dataLength = 96, responseLength = 128;
  int r = SendScsiCmd(board, wwn, &fcp, sizeof fcp, data, &dataLength, response, &responseLength);
  std::memcpy(answer, data, 96);
  return r;
}

// The board of the request's slot, -1 when the slot is empty.
int boardOf(unsigned slot) { return slot < IMP_ADAPTER_SLOTS ? gblAdapterTable[slot] : -1; }

// Slot i gets board i. Entries past the board count are not written, so the caller resets the
// table to -1 first; otherwise slots of boards that have gone would stay filled.
int BuildAdapterTable() {
  int n = InitDiagEnv(brdInfo);
  if (n <= 0) return -1;
  for (int i = 0; i < n && i < IMP_ADAPTER_SLOTS; ++i) gblAdapterTable[i] = i;
  return 0;
}

// The record is cleared first, then looked up by the bus and device numbers the driver reported
// for the board. The board must have been listed by InitDiagEnv, which fills brdInfo.
bool slotDetails(int board, CtlrDetails_t &details) {
  std::memset(&details, 0, sizeof details);
  return GetSlotAndCtlrDetails(int(brdInfo[board].a_busid), int(brdInfo[board].a_devid),
                               &details) == 0;
}

IM_LONG hostDetails(const IM_CMDBUF &cmd, int board) {
  CtlrDetails_t d;
  if (!slotDetails(board, d)) return IMP_STATUS_INTERNAL;
  IM_HC_DETAILS r{};
  r.dwBusType = 2;
  r.wSlotNumber = IM_WORD(d.SlotNumber);
  // Subsystem vendor in the high half, device in the low half: 0x1234 and 0x5678 give 0x12345678.
  // hostDeviceInfo packs the same two values the other way round, 0x56781234.
  r.dwID = uint32_t(d.SubVendorID) * 65536u + d.SubDeviceID;
  r.wFunctionNumber = IM_WORD(brdInfo[board].a_devid);
  r.wState = 1;
  return reply(cmd, &r, sizeof r);
}

IM_LONG hostDeviceInfo(const IM_CMDBUF &cmd, int board) {
  CtlrDetails_t d;
  if (!slotDetails(board, d)) return IMP_STATUS_INTERNAL;
  IMP_HOST_DEVICE_INFO r{};
  r.dwBusType = 2;
  r.wSlotNumber = IM_WORD(d.SlotNumber);
  r.type.stPciDevInfo.wPciVendorID = d.VendorID;
  r.type.stPciDevInfo.wPciDeviceID = d.DeviceID;
  r.type.stPciDevInfo.dwPciClassCode = d.ClassCode;
  r.type.stPciDevInfo.dwPciSubsystemID = uint32_t(d.SubDeviceID) * 65536u + d.SubVendorID;
  return reply(cmd, &r, sizeof r);
}

// The request index restarts the walk at 0 and is checked against the node count, but it does not
// select the node; the cursor does. Callers must therefore ask in order, since repeating an index
// yields the next controller. With controllers at nodes 1 and 3 of four, index 0 returns node 1,
// index 1 returns node 3, and index 2 finds the cursor at 4 and gets the zeroed record.
IM_LONG nextRemoteController(const IM_REQUEST &r, int board) {
  if (r.stDevPath.dwRemoteCtlrIndex == 0) {
    siTotalRc = 0;
    std::memset(nodeInfo, 0, sizeof nodeInfo);
    siTotalRc = GetNodeInfo(board, nodeInfo);
    slRCIndex = 0;
  }
  if (r.stDevPath.dwRemoteCtlrIndex >= uint32_t(siTotalRc)) return zeroed(r.stCmdBuf);
  while (slRCIndex < siTotalRc && !(nodeInfo[slRCIndex].a_flag & LPFCDFC_NODE_ARRAY_CONTROLLER))
    ++slRCIndex;
  if (slRCIndex >= siTotalRc) return zeroed(r.stCmdBuf);
  IM_RC_DETAILS d{};
  std::memcpy(d.abWorldWideName, nodeInfo[slRCIndex].a_wwpn, 8);
  d.bNodeState = 1;
  // Steps past the node just reported, or the next request would return it again.
  ++slRCIndex;
  return reply(r.stCmdBuf, &d, sizeof d);
}

// A controller has one chassis, at index 0. The cheap index tests come first so that they spare
// the INQUIRY and redundancy commands, which go out over the fibre. Standby controllers and ports
// that are no array controller get the end marker.
IM_LONG chassis(const IM_REQUEST &r, int board) {
  const IM_DEVICEPATH &p = r.stDevPath;
  if (p.dwChassisIndex != 0 || p.dwRemoteCtlrIndex >= uint32_t(siTotalRc) ||
      isSwitch(board, p.abWorldWideName) || isStandbyController(board, p.abWorldWideName))
    return zeroed(r.stCmdBuf);
  uint8_t info[512] = {};
  if (SenseSubsystemInfo(board, p, info) != 0) return IMP_STATUS_NOT_PRESENT;
  IM_CH_DETAILS d{};
  std::memcpy(d.abChassisSerialNumber, info + kChassisSerial, kChassisLength);
  return reply(r.stCmdBuf, &d, sizeof d);
}

// Index 0 reads the controller's drive maps and counts the drives; later indexes reuse that state
// and send just the identify command for the chosen drive. They must therefore name the same
// controller as the index-0 request.
IM_LONG physicalDrive(const IM_REQUEST &r, int board) {
  const IM_DEVICEPATH &p = r.stDevPath;
  if (p.dwRemoteCtlrIndex >= uint32_t(siTotalRc)) return zeroed(r.stCmdBuf);
  if (p.dwPhyDrvIndex == 0) {
    IdCtlr id;
    if (IdentifyController(board, p, id) != 0) return IMP_STATUS_NOT_PRESENT;
    sbScsiChipCount = id.raw[kIdCtlrChipCount];
    sbCtrlFlags = id.raw[kIdCtlrFlags];
    swTotalPhyDrv = 0;
    if (id.largeMap()) {
      std::memcpy(swBig_drv_map, id.raw + kIdCtlrLargeMaps, sizeof swBig_drv_map);
      for (int b = 0; b < sbScsiChipCount && b < 8; ++b)
        swTotalPhyDrv = uint16_t(swTotalPhyDrv + __builtin_popcount(swBig_drv_map[b]));
    } else {
      sdwDriveBitMap = zrv_le32(id.raw + kIdCtlrDriveMap);
      // The limit of 32 keeps the shift within the map word: five buses would need 35 bits.
      for (int bit = 0; bit < 7 * sbScsiChipCount && bit < 32; ++bit)
        if (sdwDriveBitMap & (1u << bit)) ++swTotalPhyDrv;
    }
  }
  if (p.dwPhyDrvIndex >= swTotalPhyDrv) return zeroed(r.stCmdBuf);
  // The index-th present drive, buses in order and targets upward.
  bool large = sbCtrlFlags & kFlagLargeMaps;
  // With the small map, two buses and bits 0, 2 and 8 set, index 2 passes drives 0 and 2 and stops
  // at bus 1, target 1, which is drive 8.
  uint32_t seen = 0, drive = 0;
  bool found = false;
  for (unsigned b = 0; b < sbScsiChipCount && !found; ++b) {
    unsigned targets = large ? 16 : 7;
    for (unsigned t = 0; t < targets && !found; ++t) {
      bool present = large ? (b < 8 && (swBig_drv_map[b] >> t) & 1)
                           : (b * 7 + t < 32 && (sdwDriveBitMap >> (b * 7 + t)) & 1);
      // The short circuit makes seen advance on present drives alone, and the comparison uses its
      // value before the increment, so the first present drive answers index 0.
      if (present && seen++ == p.dwPhyDrvIndex) {
        drive = driveNumber(large, b, t);
        found = true;
      }
    }
  }
  if (!found) return zeroed(r.stCmdBuf);
  uint8_t pd[512];
  if (IdentifyPhysicalDrive(board, drive, p, pd) != 0) return IMP_STATUS_NOT_PRESENT;
  IM_PHY_DRV_DETAILS d{};
  std::memcpy(d.abPDSerialNumber, pd + kIdPdSerial, kSerialLength);
  // The address comes from the drive's own answer, not from the loop's bus and target.
  d.stScsiAddrInfo = {pd[kIdPdBus], pd[kIdPdTarget], pd[kIdPdLun]};
  return reply(r.stCmdBuf, &d, sizeof d);
}

IM_LONG logicalDrive(const IM_REQUEST &r, int board) {
  const IM_DEVICEPATH &p = r.stDevPath;
  if (p.dwRemoteCtlrIndex >= uint32_t(siTotalRc)) return zeroed(r.stCmdBuf);
  if (p.dwLogDrvIndex == 0) {
    // Reset before the controller is asked, so that a failed identify leaves an empty enumeration:
    // later indexes then get the end marker instead of drives from an earlier controller.
    // GetLogDrvMap also needs a cleared map because it just adds bits.
    sbTotal_log_drv = 0;
    sdwLogDrvMap = 0;
    IdCtlr id;
    if (IdentifyController(board, p, id) != 0) return IMP_STATUS_NOT_PRESENT;
    sbTotal_log_drv = id.raw[kIdCtlrLdCount];
    GetLogDrvMap(board, p, sbTotal_log_drv, &sdwLogDrvMap);
  }
  if (p.dwLogDrvIndex >= sbTotal_log_drv) return zeroed(r.stCmdBuf);
  int drive = -1;
  uint32_t seen = 0;
  // Finds the index-th set bit: with drives 0 and 3 in the map, index 1 gives drive 3.
  for (int bit = 0; bit < kLogicalDrives; ++bit)
    if ((sdwLogDrvMap >> bit) & 1 && seen++ == p.dwLogDrvIndex) {
      drive = bit;
      break;
    }
  // Reached when the map holds fewer drives than the controller counted, as when a status command
  // failed while the map was built.
  if (drive < 0) return zeroed(r.stCmdBuf);
  uint8_t config[512];
  if (SenseConfiguration(board, p, drive, config) != 0) return IMP_STATUS_NOT_PRESENT;
  IM_LOG_DRV_DETAILS d{};
  // The first four bytes of the configuration answer identify the volume. GetLogicalDrvNum
  // compares the same field to get from the volume number back to the drive.
  d.dwLogicalVolumeNumber = zrv_le32(config);
  return reply(r.stCmdBuf, &d, sizeof d);
}

// Splits the 24-bit fibre address into its three bytes: 0x010200 becomes domain 1, area 2, port 0.
// The entry passes role 2 for the host's port and 1 for a remote one.
IM_LONG fibreInfo(const IM_CMDBUF &cmd, const uint8_t *attributes, uint8_t role) {
  IMP_FIBRE_DEVICE_INFO d{};
  std::memcpy(d.abNodeName, attributes + HBA_PORT_NODE_WWN, 8);
  std::memcpy(d.abPortName, attributes + HBA_PORT_PORT_WWN, 8);
  uint32_t fcid;
  std::memcpy(&fcid, attributes + HBA_PORT_FCID, 4);
  d.bRole = role;
  d.bDomain = uint8_t(fcid >> 16);
  d.bArea = uint8_t(fcid >> 8);
  d.bPort = uint8_t(fcid);
  return reply(cmd, &d, sizeof d);
}

// The answer starts as 1, absent, and turns 0 when something is found; absence is thus reported in
// the record, not in the status. With a world-wide name in the path the question is about that
// remote controller. With an all-zero name, one node in state 4 or 6 is enough.
IM_LONG presence(const IM_REQUEST &r, int board) {
  const IM_DEVICEPATH &p = r.stDevPath;
  bool named = std::any_of(p.abWorldWideName, p.abWorldWideName + 8, [](uint8_t b) { return b; });
  std::vector<NODEINFO> nodes(LPFCDFC_MAX_NODES);
  int n = GetNodeInfo(board, nodes.data());
  IMP_PRESENCE_INFO d{1};
  if (n > 0) {
    if (named) {
      d.bPresence = Check_RC_Presence(board, p) == 0 ? 0 : 1;
    } else {
      for (int i = 0; i < n; ++i)
        if (nodes[i].a_state == 4 || nodes[i].a_state == 6) d.bPresence = 0;
    }
  }
  return reply(r.stCmdBuf, &d, sizeof d);
}

// Serves both the address and the version request of a physical drive. The presence check comes
// before the split, so a version is reported just for a drive that still matches the path.
IM_LONG physicalAddress(const IM_REQUEST &r, int board) {
  const IM_DEVICEPATH &p = r.stDevPath;
  if (int s = CheckPDPresence(board, p); s != 0) return s;
  if (r.stCmdBuf.wCommand == IMR_VERSION_PHY_DRV) return version(r.stCmdBuf);
  // The controller is identified again because the drive number depends on its map size.
  IdCtlr id;
  if (IdentifyController(board, p, id) != 0) return IMP_STATUS_NOT_PRESENT;
  uint8_t pd[512];
  if (IdentifyPhysicalDrive(board, driveNumber(id.largeMap(), p.bBusNumber, p.bScsiId), p, pd) != 0)
    return IMP_STATUS_NOT_PRESENT;
  IMP_SCSI_ADDR_INFO d{pd[kIdPdBus], pd[kIdPdTarget], pd[kIdPdLun]};
  return reply(r.stCmdBuf, &d, sizeof d);
}

// The volume number is resolved first for both requests, so a version too needs an existing drive.
// The address reported is bus 0, the logical drive number as target, and LUN 0.
IM_LONG logicalAddress(const IM_REQUEST &r, int board) {
  int drive = 0;
  if (int s = GetLogicalDrvNum(board, r.stDevPath, r.stDevPath.dwLogicalVolumeNumber, &drive); s != 0)
    return s;
  if (r.stCmdBuf.wCommand == IMR_VERSION_LOG_DRV) return version(r.stCmdBuf);
  IMP_SCSI_ADDR_INFO d{0, uint8_t(drive), 0};
  return reply(r.stCmdBuf, &d, sizeof d);
}

IM_LONG chassisVersion(const IM_REQUEST &r, int board) {
  // Must start zeroed, as SenseSubsystemInfo does not clear it. The serial number is compared over
  // all 32 bytes, padding included.
  uint8_t info[512] = {};
  if (SenseSubsystemInfo(board, r.stDevPath, info) != 0 ||
      std::memcmp(info + kChassisSerial, r.stDevPath.abChassisSerialNumber, kChassisLength) != 0)
    return IMP_STATUS_NOT_PRESENT;
  return version(r.stCmdBuf);
}

// SCSI and controller-command pass-through (requests 13 to 16).
IM_LONG passThrough(const IM_REQUEST &r, int board) {
  // For drive requests the path is checked before anything is sent, so that a command does not
  // reach a drive other than the one the caller enumerated.
  const IM_DEVICEPATH &p = r.stDevPath;
  const unsigned code = r.stCmdBuf.wCommand;
  int logical = 0;
  if (code == IMR_PASSTHRU_PHY_DRV_SCSI) {
    if (int s = CheckPDPresence(board, p); s != 0) return s;
  } else if (code == IMR_PASSTHRU_LOG_DRV_SCSI) {
    if (int s = GetLogicalDrvNum(board, p, p.dwLogicalVolumeNumber, &logical); s != 0) return s;
  }
  // A request buffer shorter than the record leaves the remaining fields zero, so pointers beyond
  // its end read as null and are refused below.
  IM_PASSTHRU_BUF pt{};
  std::memcpy(&pt, r.stCmdBuf.pBuffer, std::min<size_t>(r.stCmdBuf.dwBufferLength, sizeof pt));
  if (!pt.pCDB || !pt.pIoBuffer || !pt.pAddlIoBuffer) return IMP_STATUS_INTERNAL;
  IM_SCSI_RETURN_DATA ret{};
  IM_ADDL_DATA addl{};
  // Also bounds the copy back at the end, so the caller's return record is not written past the
  // size it stated.
  size_t retSize = std::min<size_t>({pt.bIoBufferSize, kReturnDataLimit, sizeof ret});
  std::memcpy(&ret, pt.pIoBuffer, retSize);
  std::memcpy(&addl, pt.pAddlIoBuffer, std::min<size_t>({pt.bAddlIoBufferSize, kAddlDataLimit, sizeof addl}));
  size_t cdbSize = std::min<size_t>(pt.bCdbSize, 16);
  uint8_t cdb[16] = {};
  std::memcpy(cdb, pt.pCDB, cdbSize);
  bool read = addl.bReadWriteFlag == IMP_DATA_FROM_DEVICE;
  // A controller command needs a data buffer just when it reads; the SCSI requests need one for
  // either flag value, 1 or 2.
  bool needsData = code == IMR_PASSTHRU_REMOTE_CTLR_CMD
                       ? read
                       : addl.bReadWriteFlag == 1 || addl.bReadWriteFlag == 2;
  if (needsData && ret.pBuf == nullptr) return IMP_STATUS_INTERNAL;
  // Without a length from the caller the command still runs with a default size, but no data goes
  // back: the copy below is limited to the caller's length, here zero.
  uint32_t length = ret.dwBufferLength ? ret.dwBufferLength
                    : code == IMR_PASSTHRU_REMOTE_CTLR_CMD ? 512u : 4096u;
  // The transfer runs through this buffer rather than the caller's memory. No return may be added
  // between here and the free below.
  uint8_t *data = static_cast<uint8_t *>(std::calloc(1, length));
  if (data == nullptr) return IMP_STATUS_ALLOC;
  if (ret.pBuf) std::memcpy(data, ret.pBuf, std::min(length, ret.dwBufferLength));
  if (code == IMR_PASSTHRU_REMOTE_CTLR_CMD) {
    // Overwrites the caller's length bytes so that the CDB agrees with the buffer in use: 0x1234
    // becomes 12 34.
    cdb[7] = uint8_t(length >> 8);
    cdb[8] = uint8_t(length);
  }
  fcp_cmnd fcp{};
  // The LUN bytes choose who executes the command. Physical drives use bus + 1 and target, so bus
  // 0, target 0 is 01 00 and stays distinct from the controller's own 00 00. Logical drives use
  // 0x40 and the drive number. The controller SCSI request falls to the default and addresses LUN
  // 0.
  switch (code) {
  case IMR_PASSTHRU_REMOTE_CTLR_CMD: fcp.lun[1] = p.bLun; break;
  case IMR_PASSTHRU_PHY_DRV_SCSI:
    fcp.lun[0] = uint8_t(p.bBusNumber + 1);
    fcp.lun[1] = p.bScsiId;
    break;
  case IMR_PASSTHRU_LOG_DRV_SCSI:
    fcp.lun[0] = 0x40;
    fcp.lun[1] = uint8_t(logical);
    break;
  default: break;
  }
  fcp.cntl[3] = read ? 0x02 : 0x01;
  // A controller command is copied in full because bytes 7 and 8 were filled in above, even if the
  // caller's CDB was shorter.
  std::memcpy(fcp.cdb, cdb, code == IMR_PASSTHRU_REMOTE_CTLR_CMD ? 16 : cdbSize);
  // The unit's CDB field has a fixed 16 bytes, so the last one carries the true length: a 10-byte
  // CDB puts 10 there. A 16-byte CDB leaves no room for it.
  if (code == IMR_PASSTHRU_PHY_DRV_SCSI && cdbSize < 16) fcp.cdb[15] = uint8_t(cdbSize);
  zrv_put_be32(fcp.dl, length);
  uint8_t response[FCP_RSP_SIZE] = {};
  uint32_t senseLength = ret.wSenseInfoLength;
  std::memcpy(response + FCP_RSP_SENSE_LEN, &senseLength, 4);
  uint32_t transferred = length, responseLength = FCP_RSP_SIZE;
  int sent = SendFcpCmd(board, p.abWorldWideName, &fcp, sizeof fcp, data, &transferred, response,
                        &responseLength);
  if (sent == 0) {
    // The sense copy stays within the return record and the response's sense area.
    ret.wSenseInfoLength = IM_WORD(std::min<size_t>(ret.wSenseInfoLength, kSenseLimit));
    std::memcpy(ret.abSenseInfo, response + FCP_RSP_SENSE, ret.wSenseInfoLength);
    // Becomes the number of bytes returned: a caller with room for 512 who receives 96 sees 96. It
    // can shrink but not grow, so the copy stays within the caller's buffer.
    ret.dwBufferLength = std::min(ret.dwBufferLength, std::min(transferred, length));
    if (ret.pBuf) std::memcpy(ret.pBuf, data, ret.dwBufferLength);
    ret.bDeviceStatus = response[FCP_RSP_STATUS];
    ret.wCommandStatus = 0;
    DisplayScsiReturnData(&ret, 0);
    // Done after a successful send alone; on failure the caller's record keeps its old content.
    std::memcpy(pt.pIoBuffer, &ret, retSize);
  }
  std::free(data);
  if (sent != 0) return IMP_STATUS_DRIVER_ERROR;
  // The size is judged after the command has run. BUFFER_SMALL and BUFFER_LARGE here do not mean
  // that nothing was sent, so repeating the request repeats the command.
  if (pt.bIoBufferSize == kReturnDataLimit) return IMP_STATUS_OK;
  return pt.bIoBufferSize < kReturnDataLimit ? IMP_STATUS_BUFFER_SMALL : IMP_STATUS_BUFFER_LARGE;
}

} // namespace

extern "C" {

// The answer buffer must hold 512 bytes; it is zeroed when the command fails.
FIBRE_EXPORT int IdentifyLogicalDrive(int board, IM_DEVICEPATH path, int drive, uint8_t *answer) {
  return controllerCommand(board, path, kIdentifyLogicalDrive, uint8_t(drive), 0, answer, 512);
}

// Debug dumps: each prints only when its last argument is non-zero (the plug-in passes 0).
FIBRE_EXPORT void DisplayWWN(const uint8_t *wwn, int print) {
  if (print) dump(wwn, 8);
}

FIBRE_EXPORT void DisplayFCPBuffer(const void *fcp, int print) {
  if (!print) return;
  std::printf("\nContents of FCP buffer\n");
  dump(static_cast<const uint8_t *>(fcp), sizeof(fcp_cmnd));
}

// When printing, reads 32 bytes from each of the two pointers, so both must have that much behind
// them.
FIBRE_EXPORT void DisplaySendScsiResult(int result, const uint8_t *response, const uint8_t *sense,
                                        int print) {
  if (!print) return;
  std::printf("\nSendScsiCmd returns: %d\n", result);
  std::printf("\nContents of Response buffer\n");
  dump(response, 32);
  std::printf("\nContents of Sense buffer\n");
  dump(sense, 32);
}

// The sense and data dumps are held to 128 bytes and to what the record holds.
FIBRE_EXPORT void DisplayScsiReturnData(const IM_SCSI_RETURN_DATA *ret, int print) {
  if (!print) return;
  std::printf("\n*** Dump Content of Scsi Return Data ***\n");
  std::printf("SenseInfoLength: %d\n", int(ret->wSenseInfoLength));
  std::printf("Content of abSenseInfo: \n");
  dump(ret->abSenseInfo, std::min<size_t>(ret->wSenseInfoLength, sizeof ret->abSenseInfo));
  std::printf("\ndwBufferLength: %d\n", int(ret->dwBufferLength));
  std::printf("Content of pBuf:\n");
  if (ret->pBuf) dump(static_cast<const uint8_t *>(ret->pBuf), std::min<size_t>(ret->dwBufferLength, 128));
}

// Adds bits to *map without clearing it and stops once count drives are found. With count 2 and
// drives 0 and 5 configured, six status commands give 0x21. Drives whose status cannot be read are
// skipped, and the result is 0 even if fewer than count were found.
FIBRE_EXPORT int GetLogDrvMap(int board, IM_DEVICEPATH path, int count, uint32_t *map) {
  int found = 0;
  std::vector<uint8_t> status(1024);
  for (int d = 0; d < kLogicalDrives && found < count; ++d) {
    if (SenseLogicalDriveStatus(board, path, d, status.data()) == 0 &&
        status[0] != kStatusNotConfigured) {
      *map |= 1u << d;
      ++found;
    }
  }
  return 0;
}

// Finds the logical drive by its volume number and writes *drive on success alone. The identify
// answer is not used; the command serves to tell an unreachable controller, a driver error, from a
// missing volume.
FIBRE_EXPORT int GetLogicalDrvNum(int board, IM_DEVICEPATH path, uint32_t volume, int *drive) {
  IdCtlr id;
  if (IdentifyController(board, path, id) != 0) return IMP_STATUS_DRIVER_ERROR;
  uint8_t config[512];
  for (int d = 0; d < kLogicalDrives; ++d) {
    // The failure test must come first: a failed command leaves a zeroed answer, which would
    // otherwise match volume 0.
    if (SenseConfiguration(board, path, d, config) != 0 || zrv_le32(config) != volume) continue;
    // The first drive with a matching volume decides. If its status cannot be read or says not
    // configured, the volume counts as absent and the search does not go on.
    std::vector<uint8_t> status(1024);
    if (SenseLogicalDriveStatus(board, path, d, status.data()) != 0 ||
        status[0] == kStatusNotConfigured)
      return IMP_STATUS_NOT_PRESENT;
    *drive = d;
    return 0;
  }
  return IMP_STATUS_NOT_PRESENT;
}

// Bus and target select the drive to ask, then its LUN and all 40 serial bytes must match the
// path. The serial catches a different drive at the same address.
FIBRE_EXPORT int CheckPDPresence(int board, IM_DEVICEPATH path) {
  IdCtlr id;
  if (IdentifyController(board, path, id) != 0) return IMP_STATUS_NOT_PRESENT;
  uint8_t pd[512];
  if (IdentifyPhysicalDrive(board, driveNumber(id.largeMap(), path.bBusNumber, path.bScsiId), path,
                            pd) != 0)
    return IMP_STATUS_NOT_PRESENT;
  if (pd[kIdPdLun] != path.bLun ||
      std::memcmp(pd + kIdPdSerial, path.abPDSerialNumber, kSerialLength) != 0)
    return IMP_STATUS_NOT_PRESENT;
  return 0;
}

// Reads a fresh node list instead of the enumeration's. The path's index must lie within it, but
// the match itself is made on the port name among nodes flagged as array controllers.
FIBRE_EXPORT int Check_RC_Presence(int board, IM_DEVICEPATH path) {
  std::vector<NODEINFO> nodes(LPFCDFC_MAX_NODES);
  int n = GetNodeInfo(board, nodes.data());
  if (path.dwRemoteCtlrIndex >= uint32_t(n)) return IMP_STATUS_NOT_PRESENT;
  for (int i = 0; i < n; ++i)
    if ((nodes[i].a_flag & LPFCDFC_NODE_ARRAY_CONTROLLER) &&
        std::memcmp(nodes[i].a_wwpn, path.abWorldWideName, 8) == 0)
      return 0;
  return IMP_STATUS_NOT_PRESENT;
}

// A device whose INQUIRY fails is taken for no array controller.
FIBRE_EXPORT int isSwitch(int board, const uint8_t *wwn) {
  uint8_t answer[96] = {};
  if (inquiry(board, wwn, answer) != 0) return 1;
  // The mask drops the peripheral qualifier in the top three bits. The result is 1 for every other
  // device type, disks included.
  return (answer[0] & 0x1F) == kArrayControllerType ? 0 : 1;
}

// A controller whose redundancy parameters cannot be read is taken for an active one.
FIBRE_EXPORT int isStandbyController(int board, const uint8_t *wwn) {
  // The name is enough, as controllerCommand takes nothing else from the path.
  IM_DEVICEPATH path{};
  std::memcpy(path.abWorldWideName, wwn, 8);
  uint8_t answer[512];
  if (controllerCommand(board, path, kRedundantParameters, 0, 0, answer, sizeof answer) != 0)
    return 0;
  // Standby needs byte 1 non-zero and bit 0x04 of byte 2 clear: 01 00 gives 1, 01 04 gives 0, and
  // a zero byte 1 gives 0 whatever follows.
  return answer[1] != 0 && !(answer[2] & 0x04) ? 1 : 0;
}

// A null info is allowed; the status then still tells whether the length fits.
FIBRE_EXPORT IM_LONG GetVersionInfo(IM_VER_INFO *info, IM_DWORD length) {
  IM_VER_INFO v{IMP_SO_VERSION, IMP_DRV_INTERFACE_VERSION};
  if (info != nullptr) std::memcpy(info, &v, std::min<size_t>(length, sizeof v));
  if (length == sizeof v) return IMP_STATUS_OK;
  return length < sizeof v ? IMP_STATUS_BUFFER_SMALL : IMP_STATUS_BUFFER_LARGE;
}

// Request codes are judged before the slot, so a refused code gets the same status with or without
// a board. After that the slot is turned into a board and the request goes to its handler, whose
// status is returned unchanged.
FIBRE_EXPORT IM_LONG IM_service_request(IM_REQUEST *request) {
  if (request == nullptr || request->stCmdBuf.pBuffer == nullptr) return IMP_STATUS_INTERNAL;
  const IM_REQUEST &r = *request;
  const unsigned code = r.stCmdBuf.wCommand;
  const unsigned slot = r.stDevPath.wHostCtlrIndex;
  if (code >= IMR_REGISTER_NEW_DISKS && code <= IMR_REGISTER_DISK) return IMP_STATUS_UNSUPPORTED;
  if (code == 0 || code == IMR_PASSTHRU_HOST_CTLR_CMD || (code >= 22 && code <= 30) ||
      code > IMR_LAST_CODE)
    return IMP_STATUS_INTERNAL;
  if (slot >= IMP_ADAPTER_SLOTS) return IMP_STATUS_INVALID_PARAMETER;
  // Handled ahead of the common board lookup because slot 0 builds the table that lookup reads.
  // Callers start with this request; asking for slot 0 again rebuilds the table.
  if (code == IMR_HC_DETAILS) {
    if (slot == 0) {
      std::fill(std::begin(LocalDrvIndex), std::end(LocalDrvIndex), 0);
      std::fill(std::begin(gblAdapterTable), std::end(gblAdapterTable), -1);
      pci_route_table_forget();
      // Finding no adapter is reported as an empty enumeration, not as an error.
      if (BuildAdapterTable() != 0) return zeroed(r.stCmdBuf);
    }
    int board = boardOf(slot);
    if (board < 0) return zeroed(r.stCmdBuf);
    return hostDetails(r.stCmdBuf, board);
  }
  const int board = boardOf(slot);
  if (board < 0) return IMP_STATUS_NOT_PRESENT;
  switch (code) {
  case IMR_RC_DETAILS: return nextRemoteController(r, board);
  case IMR_CH_DETAILS: return chassis(r, board);
  case IMR_PHY_DRV_DETAILS: return physicalDrive(r, board);
  case IMR_LOG_DRV_DETAILS: return logicalDrive(r, board);
  case IMR_HOST_DEVICE_INFO: return hostDeviceInfo(r.stCmdBuf, board);
  case IMR_FIBRE_INFO_HOST: {
    std::vector<uint8_t> attributes(HBA_PORTATTRIBUTES_SIZE);
    if (GetAdapterPortAttributes(board, 0, attributes.data()) != 0) return IMP_STATUS_DRIVER_ERROR;
    return fibreInfo(r.stCmdBuf, attributes.data(), 2);
  }
  case IMR_FIBRE_INFO_REMOTE: {
    // The node list is fetched to see whether the fibre has any nodes; its entries are not used
    // for the answer.
    if (GetNodeInfo(board, stNodeInfo) == 0) return IMP_STATUS_NOT_PRESENT;
    std::vector<uint8_t> attributes(HBA_PORTATTRIBUTES_SIZE);
    if (GetPortAttributesByWWN(board, r.stDevPath.abWorldWideName, attributes.data()) != 0)
      return IMP_STATUS_DRIVER_ERROR;
    return fibreInfo(r.stCmdBuf, attributes.data(), 1);
  }
  case IMR_PRESENCE: return presence(r, board);
  case IMR_PHY_DRV_SCSI_ADDR:
  case IMR_VERSION_PHY_DRV: return physicalAddress(r, board);
  case IMR_LOG_DRV_SCSI_ADDR:
  case IMR_VERSION_LOG_DRV: return logicalAddress(r, board);
  case IMR_VERSION_HOST_CTLR:
  case IMR_VERSION_REMOTE_CTLR: return version(r.stCmdBuf);
  case IMR_VERSION_CHASSIS: return chassisVersion(r, board);
  case IMR_PASSTHRU_REMOTE_CTLR_CMD:
  case IMR_PASSTHRU_CTLR_SCSI:
  case IMR_PASSTHRU_PHY_DRV_SCSI:
  case IMR_PASSTHRU_LOG_DRV_SCSI: return passThrough(r, board);
  default: return IMP_STATUS_INTERNAL;
  }
}

} // extern "C"
