// The older (VXA) array plug-in: request frame, the driver's command record, controller, drive
// and pass-through requests. Controller commands travel in the driver's own record (command code,
// logical unit, block number), so there are no LUN addresses and no remote controllers. The slot's
// controller node is opened for each request and closed before the answer.
#include "vxa_plugin.h"
#include "array_commands.h"
#include "byte_order.h"

#include "im_reply.h"
#include "pci_rom.h"
#include "vxa_ioctl.h"

#include "hwio.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// Answers numbered management requests for array controllers. IM_service_request checks the
// request, maps its slot to a controller, opens that controller's node and lets dispatch choose a
// handler, which sends command records to the driver and copies a result record back. Request 1 on
// slot 0 rebuilds the adapter table, and request 1 on each slot unlocks most of its other
// requests. Drive enumeration starts at index 0, which loads the maps that later indexes walk. The
// tables and maps are plain globals, so requests have to run one at a time.
#define VXA_EXPORT __attribute__((visibility("default")))

extern "C" {
// Controller number by slot, -1 where no controller node opened. BuildAdapterTable puts controller
// n in slot n.
VXA_EXPORT IM_LONG gblAdapterTable[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Becomes 1 once request 1 has read the slot's details; dispatch holds back the requests listed in
// needsDetails until then.
VXA_EXPORT IM_LONG AdapterStatus[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
}

namespace {

// Controller commands and the reply fields read here.
constexpr uint8_t kIdentifyController = 0x11, kSenseLogicalStatus = 0x12,
                  kIdentifyPhysicalDrive = 0x15, kSenseConfiguration = 0x50,
                  kSetConfiguration = 0x51, kScatterCommand = 0x70, kScsiPassThrough = 0x91,
                  kReadBlocks = 0x20, kWriteBlocks = 0x30;
constexpr uint32_t kIdentifySize = 512, kStatusSize = 1024, kPhysicalSize = 128,
                   kConfigurationSize = 512;
// Byte offsets in the identify reply: a 32-bit drive map at 18 and eight 16-bit maps from 54 to
// 69, both little-endian.
constexpr size_t kIdCtlrDriveMap = 18, kIdCtlrFlags = 41, kIdCtlrChipCount = 44,
                 kIdCtlrLargeMaps = 54;
constexpr uint8_t kFlagLargeMaps = 0x08;
constexpr size_t kIdPdBus = 0, kIdPdTarget = 1, kIdPdSerial = 52, kIdPdLun = 105;
constexpr size_t kSerialLength = 40;
constexpr uint8_t kStatusNotConfigured = 2;
constexpr size_t kConfigDriveCount = 10; // u16 of the configuration record
// Matches the 32 bits of the logical drive map, one bit for each unit.
constexpr uint8_t kLogicalUnits = 32;
constexpr uint32_t kMaxTransfer = 0xFFFE; // buff_malloc_size (length + 1) stays within 0xFFFF
constexpr uint8_t kScsiRead10 = 0x28, kScsiWrite10 = 0x2A;

// Process-wide state of the drive requests (rebuilt by their index-0 requests).
uint32_t dwDrvMap = 0;
// These maps carry no controller number: they describe whichever controller was last asked for
// index 0. Finish walking one controller before starting on the next.
uint16_t wLargeMap[8] = {};
uint8_t bCtlrFlags = 0, bChipCount = 0;
int iLdCount = 0;
uint32_t dwLogDrvMap = 0;

using zrv::plugin::reply;
using zrv::plugin::zeroed;

// Drive 0 names the node that also serves as the controller's control node.
int openNode(int controller, int drive, int flags) {
  char path[64];
  std::snprintf(path, sizeof path, VXA_NODE_FORMAT, controller, drive);
  return hwio_open(path, flags);
}

// The controller node of one request: closed on every path out.
class Node {
public:
  // Pass this object by reference; a copy would close the same descriptor a second time.
  ~Node() { close(); }
  bool open(int controller, int flags) {
    // Reopening drops the previous descriptor first, so one object holds at most one.
    close();
    controller_ = controller;
    fd_ = openNode(controller, 0, flags);
    return fd_ >= 0;
  }
  // Can be called repeatedly. controller_ survives, so the node can be opened again later.
  void close() {
    if (fd_ >= 0) hwio_close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  int controller() const { return controller_; }

private:
  int fd_ = -1;
  int controller_ = -1;
};

bool driverVersion(int fd, uint32_t &version) {
  version = 0;
  return hwio_ioctl(fd, VXADRIVERVERSION, &version) == 0;
}

// "Above 1.3.N": major above 1, minor above 3 and sub-minor above N.
bool above13(uint32_t version, unsigned sub) {
  // The parts are compared one by one, not as a single number. 0x00020416 is 2.4.22 and lies above
  // both 19 and 21; 0x00020414 is 2.4.20 and lies above 19 but not 21.
  return (version >> 16) > 1 && ((version >> 8) & 0xFF) > 3 && (version & 0xFF) > sub;
}

// The buffer is both the data sent and the place for the reply. The result is that of the ioctl
// alone; the controller's own return code is not passed on.
int command(int fd, uint8_t code, void *buffer, uint32_t length, uint8_t unit = 0,
            uint32_t block = 0) {
  return vxa_passthru_ioctl(fd, 0, code, buffer, length, unit, block, 0, nullptr);
}

// Holds both map layouts; kFlagLargeMaps in flags tells which of them applies.
struct DriveMaps {
  uint32_t map = 0;
  uint16_t large[8] = {};
  uint8_t flags = 0, chips = 0;
};

// identify must have room for kIdentifySize bytes. Its byte 0 is the number of logical drives,
// which callers read directly; maps is optional and stays unchanged on failure.
bool identifyController(int fd, uint8_t *identify, DriveMaps *maps = nullptr) {
  std::memset(identify, 0, kIdentifySize);
  if (command(fd, kIdentifyController, identify, kIdentifySize) != 0) return false;
  if (maps) {
    maps->map = zrv_le32(identify + kIdCtlrDriveMap);
    for (int b = 0; b < 8; ++b)
      maps->large[b] = uint16_t(identify[kIdCtlrLargeMaps + 2 * b] |
                                identify[kIdCtlrLargeMaps + 2 * b + 1] << 8);
    maps->flags = identify[kIdCtlrFlags];
    maps->chips = identify[kIdCtlrChipCount];
  }
  return true;
}

// Numbers a drive for the controller. Bus 1, target 2 is 0x80 | 18 = 0x92 with large maps and 1 *
// 7 + 2 = 9 without.
uint8_t driveNumberOf(uint8_t flags, unsigned bus, unsigned target) {
  return flags & kFlagLargeMaps ? uint8_t(0x80 | ((bus << 4) + target)) : uint8_t(bus * 7 + target);
}

bool identifyDrive(int fd, uint8_t drive, uint8_t *pd) {
  std::memset(pd, 0, kPhysicalSize);
  // The drive number travels in the top byte of the block field: drive 9 is sent as 0x09000000.
  return command(fd, kIdentifyPhysicalDrive, pd, kPhysicalSize, 0, uint32_t(drive) << 24) == 0;
}

IM_LONG GetLogDrvMapOf(int fd, int count, uint32_t &map) {
  map = 0;
  std::vector<uint8_t> status;
  try {
    status.assign(kStatusSize, 0);
  } catch (const std::bad_alloc &) {
    return IMP_STATUS_ALLOC;
  }
  int found = 0;
  // Unit numbers may have gaps, so units are probed until count configured ones are found. With
  // units 0 and 2 and a count of 2, the map becomes 0x5 and the loop ends after unit 2.
  for (uint8_t unit = 0; unit < kLogicalUnits && found < count; ++unit) {
    std::fill(status.begin(), status.end(), 0);
    // A unit that does not answer is passed over and not counted, so one failure does not end the
    // search.
    if (command(fd, kSenseLogicalStatus, status.data(), kStatusSize, unit) != 0) continue;
    if (status[0] == kStatusNotConfigured) continue;
    map |= 1u << unit;
    ++found;
  }
  return IMP_STATUS_OK;
}

// Finds the unit whose configuration record begins with the given signature, the number that
// logicalDriveDetails hands out. It searches the units afresh and so does not depend on the saved
// map; unit is written only on success.
IM_LONG GetLogicalDrvNum(int fd, uint32_t signature, uint8_t &unit) {
  uint8_t identify[kIdentifySize];
  // The reply is not used; a failure here separates a controller that does not answer from a
  // signature that is not found.
  if (!identifyController(fd, identify)) return IMP_STATUS_DRIVER_ERROR;
  uint8_t config[kConfigurationSize];
  std::vector<uint8_t> status(kStatusSize);
  for (uint8_t u = 0; u < kLogicalUnits; ++u) {
    std::memset(config, 0, sizeof config);
    if (command(fd, kSenseConfiguration, config, sizeof config, u) != 0) continue;
    if (zrv_le32(config) != signature) continue;
    // A matching unit counts only if it also answers a status command.
    if (command(fd, kSenseLogicalStatus, status.data(), kStatusSize, u) != 0) continue;
    unit = u;
    return IMP_STATUS_OK;
  }
  return IMP_STATUS_NOT_PRESENT;
}

// Confirms that the path still names the same drive, using maps read now rather than the saved
// ones. The bus and target must be in the map, and the drive there must report the path's LUN and
// serial number. drive is meaningful only when the result is IMP_STATUS_OK.
IM_LONG CheckPDPresence(int fd, const IM_DEVICEPATH &path, uint8_t &drive) {
  uint8_t identify[kIdentifySize];
  DriveMaps m;
  if (!identifyController(fd, identify, &m)) return IMP_STATUS_NOT_PRESENT;
  unsigned bus = path.bBusNumber, target = path.bScsiId;
  bool present;
  // The ranges are tested before the shifts. In the small layout target 7 on bus 0 would land on
  // bit 7, which belongs to bus 1, target 0, hence the limit of 7.
  if (m.flags & kFlagLargeMaps)
    present = bus < 8 && target < 16 && (m.large[bus] >> target) & 1;
  else
    present = target < 7 && bus * 7 + target < 32 && (m.map >> (bus * 7 + target)) & 1;
  if (!present) return IMP_STATUS_NOT_PRESENT;
  drive = driveNumberOf(m.flags, bus, target);
  uint8_t pd[kPhysicalSize];
  if (!identifyDrive(fd, drive, pd)) return IMP_STATUS_NOT_PRESENT;
  // The serial comparison refuses a different drive that now sits at the same address. All 40
  // bytes count, padding included.
  if (pd[kIdPdLun] != path.bLun ||
      std::memcmp(pd + kIdPdSerial, path.abPDSerialNumber, kSerialLength) != 0)
    return IMP_STATUS_NOT_PRESENT;
  return IMP_STATUS_OK;
}

// Tries each controller's node and keeps the numbers that open. Slots of nodes that do not open
// are left as they are, so the caller resets the table first. Returns 0 if at least one was found,
// otherwise -1.
int BuildAdapterTable() {
  pci_route_table_forget();
  int found = -1;
  for (int n = 0; n < VXA_MAX_CONTROLLERS; ++n) {
    int fd = openNode(n, 0, O_RDONLY);
    if (fd < 0) continue;
    hwio_close(fd);
    gblAdapterTable[n] = n;
    found = 0;
  }
  return found;
}

// ---- controller requests ----

IM_LONG slotDetails(int fd, vxa_pci_info_struct &pci, CtlrDetails_t &details) {
  // The driver supplies the bus and device numbers by which the slot is then looked up, so this
  // call has to come first.
  if (hwio_ioctl(fd, VXAGETPCIINFO, &pci) != 0) return IMP_STATUS_DRIVER_ERROR;
  if (GetSlotAndCtlrDetails(pci.bus, pci.dev_fn, &details) == -1) return IMP_STATUS_INTERNAL;
  return IMP_STATUS_OK;
}

IM_LONG hostControllerDetails(const Node &node, const IM_REQUEST &r) {
  vxa_pci_info_struct pci{};
  CtlrDetails_t details{};
  if (IM_LONG s = slotDetails(node.fd(), pci, details); s != IMP_STATUS_OK) return s;
  IM_HC_DETAILS d{};
  // A non-zero bus type tells a real controller from the zeroed record given for an empty slot,
  // which ends a caller's enumeration.
  d.dwBusType = 2;
  d.wSlotNumber = uint16_t(details.SlotNumber);
  d.dwID = pci.board_id;
  d.wFunctionNumber = pci.dev_fn;
  d.wState = 1;
  // Set only after the details were read, so a slot whose lookup fails stays locked for the
  // requests that depend on it.
  AdapterStatus[r.stDevPath.wHostCtlrIndex] = 1;
  return reply(r.stCmdBuf, &d, sizeof d);
}

// Request 17 (and 20, 21 once their object is found): the version record with the driver's word.
IM_LONG versionRecord(int fd, const IM_CMDBUF &cmd) {
  IM_VER_INFO v{IMP_SO_VERSION, IMP_DRV_INTERFACE_VERSION};
  uint32_t version = 0;
  // The result of the ioctl is returned as it is, not turned into an IMP_STATUS_ code. The record
  // is copied in either case, cut to the caller's buffer, and a wrong buffer size is not reported,
  // unlike in GetVersionInfo.
  int rc = hwio_ioctl(fd, VXADRIVERVERSION, &version);
  v.dwDrvInterfaceVersion = version;
  std::memcpy(cmd.pBuffer, &v, std::min<size_t>(cmd.dwBufferLength, sizeof v));
  return rc;
}

IM_LONG hostDeviceInfo(const Node &node, const IM_REQUEST &r) {
  vxa_pci_info_struct pci{};
  CtlrDetails_t details{};
  if (IM_LONG s = slotDetails(node.fd(), pci, details); s != IMP_STATUS_OK) return s;
  IMP_HOST_DEVICE_INFO info{};
  info.dwBusType = 2;
  info.wSlotNumber = uint16_t(details.SlotNumber);
  info.type.stPciDevInfo.wPciVendorID = details.VendorID;
  info.type.stPciDevInfo.wPciDeviceID = details.DeviceID;
  info.type.stPciDevInfo.dwPciClassCode = details.ClassCode;
  // Subsystem vendor in the high half: vendor 0x1234 and device 0x5678 give 0x12345678.
  info.type.stPciDevInfo.dwPciSubsystemID = uint32_t(details.SubVendorID) << 16 | details.SubDeviceID;
  return reply(r.stCmdBuf, &info, sizeof info);
}

IM_LONG presence(const Node &node, const IM_REQUEST &r) {
  uint8_t identify[kIdentifySize];
  IMP_PRESENCE_INFO p{};
  // 0 means present and 1 absent. A controller that does not answer is therefore a normal reply,
  // not an error status.
  p.bPresence = identifyController(node.fd(), identify) ? 0 : 1;
  return reply(r.stCmdBuf, &p, sizeof p);
}

// ---- drive requests ----

IM_LONG physicalDriveDetails(const Node &node, const IM_REQUEST &r) {
  const IM_DEVICEPATH &p = r.stDevPath;
  // Index 0 takes a fresh snapshot of the maps. Later indexes count through that snapshot, so the
  // order holds still while the caller walks it.
  if (p.dwPhyDrvIndex == 0) {
    uint8_t identify[kIdentifySize];
    DriveMaps m;
    if (!identifyController(node.fd(), identify, &m)) return IMP_STATUS_NOT_PRESENT;
    dwDrvMap = m.map;
    std::memcpy(wLargeMap, m.large, sizeof wLargeMap);
    bCtlrFlags = m.flags;
    bChipCount = m.chips;
  }
  uint32_t ordinal = 0;
  int bus = -1, target = -1;
  // Finds the set bit whose ordinal equals the index; ordinal advances on set bits only, because
  // the bit test comes first in the condition. With drives at bus 0 targets 0 and 1 and bus 1
  // target 2, the small map is 0x203 and index 2 selects bit 9, which is bus 1, target 2.
  if (bCtlrFlags & kFlagLargeMaps) {
    for (unsigned b = 0; b < std::min<unsigned>(bChipCount, 8) && bus < 0; ++b)
      for (unsigned t = 0; t < 16 && bus < 0; ++t)
        if ((wLargeMap[b] >> t) & 1 && ordinal++ == p.dwPhyDrvIndex) bus = int(b), target = int(t);
  } else {
    // The cap of 32 keeps the shift within the map: five chips would give 35 positions.
    for (unsigned i = 0; i < std::min<unsigned>(7u * bChipCount, 32) && bus < 0; ++i)
      if ((dwDrvMap >> i) & 1 && ordinal++ == p.dwPhyDrvIndex) bus = int(i / 7), target = int(i % 7);
  }
  // An index past the last drive gets a zeroed record, whose empty serial number ends the
  // enumeration.
  if (bus < 0) return zeroed(r.stCmdBuf);
  uint8_t pd[kPhysicalSize];
  if (!identifyDrive(node.fd(), driveNumberOf(bCtlrFlags, unsigned(bus), unsigned(target)), pd))
    return IMP_STATUS_NOT_PRESENT;
  IM_PHY_DRV_DETAILS d{};
  std::memcpy(d.abPDSerialNumber, pd + kIdPdSerial, kSerialLength);
  // The address comes from the drive's own identify reply, not from its position in the map.
  d.stScsiAddrInfo = {pd[kIdPdBus], pd[kIdPdTarget], pd[kIdPdLun]};
  return reply(r.stCmdBuf, &d, sizeof d);
}

IM_LONG logicalDriveDetails(const Node &node, const IM_REQUEST &r) {
  const IM_DEVICEPATH &p = r.stDevPath;
  // Index 0 reloads the count and the unit map for this controller; the other indexes rely on
  // them.
  if (p.dwLogDrvIndex == 0) {
    uint8_t identify[kIdentifySize];
    if (!identifyController(node.fd(), identify)) return IMP_STATUS_NOT_PRESENT;
    iLdCount = identify[0];
    if (IM_LONG s = GetLogDrvMapOf(node.fd(), iLdCount, dwLogDrvMap); s != IMP_STATUS_OK) return s;
  }
  if (p.dwLogDrvIndex >= uint32_t(iLdCount)) return zeroed(r.stCmdBuf);
  int unit = -1;
  // Turns the index into a unit number by counting set bits: with map 0x5, index 1 is unit 2.
  for (uint32_t u = 0, seen = 0; u < kLogicalUnits; ++u)
    if ((dwLogDrvMap >> u) & 1 && seen++ == p.dwLogDrvIndex) {
      unit = int(u);
      break;
    }
  // Reached when the controller reports more drives than answered the probe; the enumeration then
  // ends as it does past the last one.
  if (unit < 0) return zeroed(r.stCmdBuf);
  uint8_t config[kConfigurationSize] = {};
  if (command(node.fd(), kSenseConfiguration, config, sizeof config, uint8_t(unit)) != 0)
    return IMP_STATUS_NOT_PRESENT;
  IM_LOG_DRV_DETAILS d{};
  // The signature, not the unit number, identifies the drive to the caller; later requests bring
  // it back to GetLogicalDrvNum.
  d.dwLogicalVolumeNumber = zrv_le32(config);
  return reply(r.stCmdBuf, &d, sizeof d);
}

// Serves both the address and the version request, so a version is given only for a drive that
// passes the presence check.
IM_LONG physicalDriveAddress(const Node &node, const IM_REQUEST &r, bool version) {
  uint8_t drive = 0;
  if (IM_LONG s = CheckPDPresence(node.fd(), r.stDevPath, drive); s != IMP_STATUS_OK) return s;
  if (version) return versionRecord(node.fd(), r.stCmdBuf);
  uint8_t pd[kPhysicalSize];
  // Read again because CheckPDPresence keeps its copy of the record to itself.
  if (!identifyDrive(node.fd(), drive, pd)) return IMP_STATUS_NOT_PRESENT;
  IMP_SCSI_ADDR_INFO a{pd[kIdPdBus], pd[kIdPdTarget], pd[kIdPdLun]};
  return reply(r.stCmdBuf, &a, sizeof a);
}

IM_LONG logicalDriveAddress(const Node &node, const IM_REQUEST &r, bool version) {
  uint8_t unit = 0;
  IM_LONG s = GetLogicalDrvNum(node.fd(), r.stDevPath.dwLogicalVolumeNumber, unit);
  if (s != IMP_STATUS_OK) return s;
  if (version) return versionRecord(node.fd(), r.stCmdBuf);
  // A logical drive appears as a target on bus 0 with LUN 0: unit 2 becomes 0, 2, 0.
  IMP_SCSI_ADDR_INFO a{0, unit, 0};
  return reply(r.stCmdBuf, &a, sizeof a);
}

// fd goes back to the caller open even when the result is false, so the caller closes it whenever
// it is not negative. A false result with a negative fd means the node did not open; with a valid
// fd, the ioctl failed.
bool logicalVolumeInfo(int controller, int drive, int flags, vxaLogvolInfo_struct &info, int &fd) {
  fd = openNode(controller, drive, flags);
  if (fd < 0) return false;
  info = vxaLogvolInfo_struct{};
  return hwio_ioctl(fd, VXAGETLOGINFO, &info) == 0;
}

IM_LONG driveDetails(Node &node, const IM_REQUEST &r) {
  uint32_t version = 0;
  if (!driverVersion(node.fd(), version)) return IMP_STATUS_DRIVER_ERROR;
  // Only the sub-minor byte is tested: 2.4.20 is refused and 2.4.22 goes on.
  if ((version & 0xFF) <= 20) return IMP_STATUS_UNSUPPORTED;
  uint8_t unit = 0;
  IM_LONG s = GetLogicalDrvNum(node.fd(), r.stDevPath.dwLogicalVolumeNumber, unit);
  if (s != IMP_STATUS_OK) return s;
  int controller = node.controller();
  // The scan opens drive node 0 itself, which is the node held by this request, so that descriptor
  // is given up first.
  node.close();
  for (int d = 0; d < VXA_MAX_LOGICAL_NODES; ++d) {
    vxaLogvolInfo_struct info{};
    int fd = -1;
    bool ok = logicalVolumeInfo(controller, d, O_RDONLY, info, fd);
    if (fd >= 0) hwio_close(fd);
    // The block node is found by the unit it reports, not by assuming that node and unit numbers
    // agree.
    if (!ok || info.LogVolID != unit) continue;
    IMP_DRIVE_DETAILS details{};
    char shown[32];
    std::snprintf(shown, sizeof shown, VXA_NODE_FORMAT, controller, d);
    std::memcpy(details.abDriveAccessName, shown,
                std::min(std::strlen(shown), sizeof details.abDriveAccessName - 1));
    // The open count takes precedence: more than one gives 1, otherwise partitions give 2, and a
    // drive with neither gives 0.
    details.wDriveStatus = info.num_opens > 1 ? 1 : (info.num_parts != 0 ? 2 : 0);
    return reply(r.stCmdBuf, &details, sizeof details);
  }
  return IMP_STATUS_UNSUPPORTED;
}

// ---- pass-through requests ----

struct PassThroughRecords {
  // These are copies, but the pointers inside them still lead to the caller's memory: ret.pBuf is
  // the caller's own data buffer.
  IM_PASSTHRU_BUF buf{};
  IM_SCSI_RETURN_DATA ret{};
  IM_ADDL_DATA addl{};
  uint8_t cdb[16] = {};
};

// Copies the caller's records into zeroed locals, each no larger than its own size.
void readRecords(const IM_CMDBUF &cmd, PassThroughRecords &rec) {
  std::memcpy(&rec.buf, cmd.pBuffer, std::min<size_t>(cmd.dwBufferLength, sizeof rec.buf));
  // A missing record stays all zero here; the handlers decide afterwards which ones they cannot do
  // without.
  if (rec.buf.pIoBuffer)
    std::memcpy(&rec.ret, rec.buf.pIoBuffer, std::min<size_t>(rec.buf.bIoBufferSize, sizeof rec.ret));
  if (rec.buf.pAddlIoBuffer)
    std::memcpy(&rec.addl, rec.buf.pAddlIoBuffer,
                std::min<size_t>(rec.buf.bAddlIoBufferSize, sizeof rec.addl));
  if (rec.buf.pCDB)
    std::memcpy(rec.cdb, rec.buf.pCDB, std::min<size_t>(rec.buf.bCdbSize, sizeof rec.cdb));
}

// Writes the updated record back, cut to the caller's size. Callers have checked pIoBuffer
// beforehand. By now the command has been issued, so a size status describes the record, not the
// command.
IM_LONG returnRecord(const PassThroughRecords &rec) {
  std::memcpy(rec.buf.pIoBuffer, &rec.ret, std::min<size_t>(rec.buf.bIoBufferSize, sizeof rec.ret));
  if (rec.buf.bIoBufferSize == sizeof rec.ret) return IMP_STATUS_OK;
  return rec.buf.bIoBufferSize < sizeof rec.ret ? IMP_STATUS_BUFFER_SMALL : IMP_STATUS_BUFFER_LARGE;
}

// One byte of sense: the controller's return code.
void returnCodeSense(PassThroughRecords &rec, uint8_t rcode) {
  // A caller that offers no room for sense gets none, and its record is left as it was.
  if (rec.ret.wSenseInfoLength == 0) return;
  std::memset(rec.ret.abSenseInfo, 0, sizeof rec.ret.abSenseInfo);
  rec.ret.abSenseInfo[0] = rcode;
  rec.ret.wSenseInfoLength = 1;
}

// Set configuration removing a logical drive: deregister its block node before the command.
IM_LONG deregisterUnit(Node &node, uint8_t unit) {
  int controller = node.controller();
  // The request's own descriptor is closed because the scan below opens node 0 as well, and
  // exclusively.
  node.close();
  IM_LONG status = IMP_STATUS_OK;
  for (int d = 0; d < VXA_MAX_LOGICAL_NODES; ++d) {
    vxaLogvolInfo_struct info{};
    int fd = -1;
    bool ok = logicalVolumeInfo(controller, d, O_RDWR | O_EXCL, info, fd);
    if (fd < 0) continue; // nodes that do not open are skipped
    if (!ok) {
      hwio_close(fd);
      status = IMP_STATUS_DRIVER_ERROR;
      break;
    }
    // The upper two bits are ignored in the comparison, so 0x40000002 matches unit 2. If no node
    // matches, the status stays IMP_STATUS_OK.
    if ((uint32_t(info.LogVolID) & 0x3FFFFFFF) == unit) {
      if (hwio_ioctl(fd, VXADEREGDISK, nullptr) != 0) status = IMP_STATUS_DRIVER_ERROR;
      hwio_close(fd);
      break;
    }
    hwio_close(fd);
  }
  // The node is opened again on success and failure alike, since the caller sends its command
  // through it. A failure to reopen does not replace an earlier error.
  if (!node.open(controller, O_RDONLY) && status == IMP_STATUS_OK) status = IMP_STATUS_DRIVER_ERROR;
  return status;
}

// Repackages a CDB as the driver's command record: byte 1 is the unit, bytes 2 to 5 the big-endian
// block number and byte 6 the command code. A controller error still gives a normal status; it
// shows up as one byte of sense.
IM_LONG controllerPassThrough(Node &node, const IM_REQUEST &r) {
  PassThroughRecords rec;
  readRecords(r.stCmdBuf, rec);
  if (!rec.buf.pCDB || !rec.buf.pIoBuffer) return IMP_STATUS_INTERNAL;
  if (rec.addl.bReadWriteFlag == IMP_DATA_FROM_DEVICE && !rec.ret.pBuf) return IMP_STATUS_INTERNAL;
  uint32_t version = 0;
  if (!driverVersion(node.fd(), version)) return IMP_STATUS_DRIVER_ERROR;
  const uint8_t *b = rec.cdb;
  uint8_t code = b[6], unit = b[1];
  uint32_t length = std::min<uint32_t>(rec.ret.dwBufferLength, kMaxTransfer);
  std::vector<uint8_t> data;
  try {
    // The buffer is at least as large as the record's data area, so the drive count can be read
    // from it even when the caller sent little or nothing; it is then zero.
    data.assign(std::max<uint32_t>(length, VXA_DATA_SIZE), 0);
  } catch (const std::bad_alloc &) {
    return IMP_STATUS_ALLOC;
  }
  if (rec.ret.pBuf && length) std::memcpy(data.data(), rec.ret.pBuf, length);
  bool setConfiguration = code == kSetConfiguration && above13(version, 19);
  uint16_t driveCount = uint16_t(data[kConfigDriveCount] | data[kConfigDriveCount + 1] << 8);
  // Zero drives in the new configuration means removal. The block node has to go before the drive
  // does, and if that fails the command is not sent. For unit 2 the order is deregister 2, then
  // command 0x51.
  if (setConfiguration && driveCount == 0) {
    if (IM_LONG s = deregisterUnit(node, unit); s != IMP_STATUS_OK) return s;
  }
  vxa_ioctl_t cmd{};
  cmd.cmd = code;
  // The high bit is added to the unit, so 2 is sent as 0x82.
  cmd.unit = uint8_t(unit | 0x80);
  cmd.blk = zrv_be32(b + 2);
  // rcode has two uses: going in it gives the transfer direction, 1 for a write, and coming back
  // it holds the controller's return code.
  cmd.rcode = b[0] == ACMD_BLOCK_READ ? 0 : b[0] == ACMD_BLOCK_WRITE ? 1 : 0;
  bool scatter = code == kScatterCommand && above13(version, 21);
  // The driver reaches the buffer through one scatter entry, so the transfer may exceed
  // VXA_DATA_SIZE; other commands are cut to the data area inside the record.
  if (scatter) {
    cmd.sg[0].addr = data.data();
    cmd.sg[0].size = length;
    cmd.sg_cnt = 1;
  } else {
    std::memcpy(cmd.c, data.data(), std::min<uint32_t>(length, VXA_DATA_SIZE));
  }
  int rc = hwio_ioctl(node.fd(), VXAPASSTHRU, &cmd);
  // A new drive is registered only after the controller accepted the ioctl. The unit number itself
  // is passed in place of a pointer, and the outcome of the registration does not affect the
  // answer.
  if (rc == 0 && setConfiguration && driveCount != 0) {
    unsigned long lun = unit;
    hwio_ioctl(node.fd(), VXAREGNEWDISK, reinterpret_cast<void *>(lun));
  }
  if (rc != 0 || cmd.rcode != 0) returnCodeSense(rec, cmd.rcode);
  if (!scatter) std::memcpy(data.data(), cmd.c, std::min<uint32_t>(length, VXA_DATA_SIZE));
  // Data goes back for both directions and after errors too, limited to what the chosen path could
  // carry.
  if (rec.ret.pBuf && length) std::memcpy(rec.ret.pBuf, data.data(), scatter ? length : std::min<uint32_t>(length, VXA_DATA_SIZE));
  return returnRecord(rec);
}

// PhysicalDrive requires a presence check and fills in the bus, target and LUN; HostController
// leaves the address zero.
enum class ScsiTarget { PhysicalDrive, HostController };

IM_LONG scsiPassThrough(Node &node, const IM_REQUEST &r, ScsiTarget target) {
  PassThroughRecords rec;
  readRecords(r.stCmdBuf, rec);
  // Unlike controllerPassThrough, this needs the additional record, which supplies the direction,
  // timeout and flags.
  if (!rec.buf.pCDB || !rec.buf.pIoBuffer || !rec.buf.pAddlIoBuffer) return IMP_STATUS_INTERNAL;
  uint8_t flag = rec.addl.bReadWriteFlag;
  if ((flag == IMP_DATA_FROM_DEVICE || flag == IMP_DATA_TO_DEVICE) && !rec.ret.pBuf)
    return IMP_STATUS_INTERNAL;
  const IM_DEVICEPATH &p = r.stDevPath;
  if (target == ScsiTarget::PhysicalDrive) {
    uint8_t drive = 0;
    // The check guards the address used below; the drive number it yields is not needed, since the
    // path's bus, target and LUN are sent.
    if (IM_LONG s = CheckPDPresence(node.fd(), p, drive); s != IMP_STATUS_OK) return s;
  }
  uint32_t length = std::min<uint32_t>(rec.ret.dwBufferLength, kMaxTransfer);
  std::vector<uint8_t> data;
  try {
    data.assign(length, 0);
  } catch (const std::bad_alloc &) {
    return IMP_STATUS_ALLOC;
  }
  if (rec.ret.pBuf && length) std::memcpy(data.data(), rec.ret.pBuf, length);
  ScsiParams params{};
  if (target == ScsiTarget::PhysicalDrive) {
    params.bSCSITargetId = p.bScsiId;
    params.bSCSIBus = p.bBusNumber;
    params.bSCSILun = p.bLun;
  }
  params.dwTimeOutValue = rec.addl.dwTimeout;
  params.dwSCSIFlags = rec.addl.dwFlags;
  params.bCDBLength = std::min<uint8_t>(rec.buf.bCdbSize, 16);
  std::memcpy(params.abCdb, rec.cdb, sizeof params.abCdb);
  vxa_big_ioctl_t big{};
  big.cmd = kScsiPassThrough;
  big.unit = 0x80;
  // The direction is given twice, in rcode and in xfer_type, and both come from the same flag so
  // that they agree. Anything but a write counts as a read.
  big.rcode = flag == IMP_DATA_TO_DEVICE ? 1 : 0;
  big.xfer_type = flag == IMP_DATA_TO_DEVICE ? VXA_XFER_TO_DEVICE : VXA_XFER_FROM_DEVICE;
  // An empty transfer passes a null pointer, not the address of an empty vector.
  big.buff = length ? data.data() : nullptr;
  big.buff_size = length;
  big.buff_malloc_size = length + 1;
  big.scsi_param = &params;
  int rc = hwio_ioctl(node.fd(), VXABIGPASSTHRU, &big);
  // When the ioctl fails, the leading bytes of the parameter block become the caller's sense data,
  // limited by the room offered and by the sense area.
  if (rc != 0 && rec.ret.wSenseInfoLength) {
    uint16_t n = std::min<uint16_t>(rec.ret.wSenseInfoLength, sizeof rec.ret.abSenseInfo);
    std::memcpy(rec.ret.abSenseInfo, &params, std::min<size_t>(n, sizeof params));
    rec.ret.wSenseInfoLength = n;
  }
  rec.ret.bDeviceStatus = params.bDeviceStatusByte;
  if (rec.ret.pBuf && length) std::memcpy(rec.ret.pBuf, data.data(), length);
  // A failed ioctl does not change the status returned here; callers have to look at the device
  // status and the sense data.
  return returnRecord(rec);
}

// Turns READ(10) and WRITE(10) into the controller's block commands for the unit that carries the
// signature. Other opcodes are refused before any transfer is set up.
IM_LONG logicalDriveScsi(Node &node, const IM_REQUEST &r) {
  uint8_t unit = 0;
  IM_LONG s = GetLogicalDrvNum(node.fd(), r.stDevPath.dwLogicalVolumeNumber, unit);
  if (s != IMP_STATUS_OK) return s;
  PassThroughRecords rec;
  readRecords(r.stCmdBuf, rec);
  if (!rec.buf.pCDB || !rec.buf.pIoBuffer || !rec.buf.pAddlIoBuffer) return IMP_STATUS_INTERNAL;
  uint8_t opcode = rec.cdb[0];
  if (opcode != kScsiRead10 && opcode != kScsiWrite10) return IMP_STATUS_UNSUPPORTED;
  bool write = opcode == kScsiWrite10;
  if (!rec.ret.pBuf && rec.ret.dwBufferLength) return IMP_STATUS_INTERNAL;
  uint32_t length = std::min<uint32_t>(rec.ret.dwBufferLength, kMaxTransfer);
  std::vector<uint8_t> data;
  try {
    data.assign(length, 0);
  } catch (const std::bad_alloc &) {
    return IMP_STATUS_ALLOC;
  }
  if (write && length) std::memcpy(data.data(), rec.ret.pBuf, length);
  vxa_big_ioctl_t big{};
  big.cmd = write ? kWriteBlocks : kReadBlocks;
  big.unit = uint8_t(unit | 0x80);
  big.blk = zrv_be32(rec.cdb + 2);
  // The block count is derived from the buffer length, rounded up, and not from the CDB: 1000
  // bytes give (1000 + 511) / 512 = 2. The capped maximum of 65534 bytes gives 128, which fits 16
  // bits.
  big.blk_cnt = uint16_t((length + 511) / 512);
  big.xfer_type = write ? VXA_XFER_TO_DEVICE : VXA_XFER_FROM_DEVICE;
  big.buff = length ? data.data() : nullptr;
  big.buff_size = length;
  big.buff_malloc_size = length + 1;
  int rc = hwio_ioctl(node.fd(), VXABIGPASSTHRU, &big);
  if (rc != 0 || big.rcode != 0) returnCodeSense(rec, big.rcode);
  // Only reads copy back, so a write leaves the caller's buffer as it was.
  if (!write && length) std::memcpy(rec.ret.pBuf, data.data(), length);
  return returnRecord(rec);
}

// Codes the frame knows: 1-21 and 27-33.
bool knownCode(unsigned code) { return code >= 1 && code <= IMR_LAST_CODE && !(code >= 22 && code <= 26); }

// Requests that need the slot's details read by request 1 first.
bool needsDetails(unsigned code) {
  // Request 1 is absent because it sets the mark itself, and 17 because the driver's version can
  // be read without slot details.
  switch (code) {
  case 4: case 5: case 9: case 10: case 11: case 12: case 15: case 16: case 20: case 21: case 30:
    return true;
  default:
    return false;
  }
}

IM_LONG dispatch(Node &node, const IM_REQUEST &r) {
  unsigned code = r.stCmdBuf.wCommand;
  // Drive enumeration on a slot not yet read gets a zeroed record, which looks like the end of the
  // list; other requests get an error.
  if (needsDetails(code) && AdapterStatus[r.stDevPath.wHostCtlrIndex] != 1)
    return code == IMR_PHY_DRV_DETAILS || code == IMR_LOG_DRV_DETAILS ? zeroed(r.stCmdBuf)
                                                                      : IMP_STATUS_NOT_PRESENT;
  switch (code) {
  case IMR_HC_DETAILS: return hostControllerDetails(node, r);
  case IMR_PHY_DRV_DETAILS: return physicalDriveDetails(node, r);
  case IMR_LOG_DRV_DETAILS: return logicalDriveDetails(node, r);
  case IMR_HOST_DEVICE_INFO: return hostDeviceInfo(node, r);
  case IMR_VERSION_HOST_CTLR: return versionRecord(node.fd(), r.stCmdBuf);
  case IMR_PRESENCE: return presence(node, r);
  case IMR_PHY_DRV_SCSI_ADDR: return physicalDriveAddress(node, r, false);
  case IMR_VERSION_PHY_DRV: return physicalDriveAddress(node, r, true);
  case IMR_LOG_DRV_SCSI_ADDR: return logicalDriveAddress(node, r, false);
  case IMR_VERSION_LOG_DRV: return logicalDriveAddress(node, r, true);
  case IMR_PASSTHRU_HOST_CTLR_CMD: return controllerPassThrough(node, r);
  case IMR_PASSTHRU_PHY_DRV_SCSI: return scsiPassThrough(node, r, ScsiTarget::PhysicalDrive);
  case IMR_PASSTHRU_HOST_CTLR_SCSI: return scsiPassThrough(node, r, ScsiTarget::HostController);
  case IMR_PASSTHRU_LOG_DRV_SCSI: return logicalDriveScsi(node, r);
  case IMR_DRIVE_DETAILS: return driveDetails(node, r);
  // Known codes that this plug-in does not serve; they answer differently from the unknown ones
  // below.
  case IMR_REGISTER_NEW_DISKS:
  case IMR_DEREGISTER_DISK:
  case IMR_REGISTER_DISK:
    return IMP_STATUS_UNSUPPORTED;
  default:
    return IMP_STATUS_INTERNAL; // 2, 3, 7, 8, 13, 14, 18, 19, 28: no remote objects here
  }
}

} // namespace

extern "C" {

VXA_EXPORT int vxa_passthru_ioctl(int fd, int controller, uint8_t code, void *buffer,
                                  uint32_t length, uint8_t unit, uint32_t block, int direction,
                                  void *scsi) {
  (void)controller, (void)direction, (void)scsi;
  // The record and room for the data behind it, so that more than `c` holds stays in bounds.
  size_t size = sizeof(vxa_ioctl_t) + length;
  // The zeroed record is private to this call, and -1 reports both a failed allocation and, if the
  // driver layer returns it, a failed ioctl.
  auto *cmd = static_cast<vxa_ioctl_t *>(std::calloc(1, size));
  if (cmd == nullptr) return -1;
  cmd->cmd = code;
  cmd->unit = uint8_t(unit | 0x80);
  cmd->blk = block;
  if (length) std::memcpy(cmd->c, buffer, length);
  int rc = hwio_ioctl(fd, VXAPASSTHRU, cmd);
  // The caller's buffer is overwritten only on success and must hold length bytes in both
  // directions.
  if (rc == 0 && length) std::memcpy(buffer, cmd->c, length);
  std::free(cmd);
  return rc;
}

// Asks the controller directly and leaves the saved enumeration state alone; -1 means it did not
// answer.
VXA_EXPORT int GetTotalLDs(int fd) {
  uint8_t identify[kIdentifySize];
  return identifyController(fd, identify) ? identify[0] : -1;
}

VXA_EXPORT int issue_ioctl(int fd, unsigned long request, void *buffer, uint32_t length,
                           int controller) {
  // The record lives on the stack for the length of the call, while its buffer pointer leads to
  // the caller's memory.
  struct {
    int32_t controller;
    uint32_t length;
    void *buffer;
  } record{controller, length, buffer};
  return hwio_ioctl(fd, request, &record);
}

// A case-sensitive substring test; a null argument counts as no match.
VXA_EXPORT int unixware_inq_match(const char *pattern, const char *text) {
  return pattern && text && std::strstr(text, pattern) != nullptr ? 1 : 0;
}

// Answers from constants without opening a node. As many bytes as fit are copied even when the
// length is wrong, and the status then tells which way: for the 8-byte record, 4 is too small and
// 16 too large.
VXA_EXPORT IM_LONG GetVersionInfo(IM_VER_INFO *info, IM_DWORD length) {
  IM_VER_INFO v{IMP_SO_VERSION, IMP_DRV_INTERFACE_VERSION};
  if (info != nullptr) std::memcpy(info, &v, std::min<size_t>(length, sizeof v));
  if (length == sizeof v) return IMP_STATUS_OK;
  return length < sizeof v ? IMP_STATUS_BUFFER_SMALL : IMP_STATUS_BUFFER_LARGE;
}

VXA_EXPORT IM_LONG IM_service_request(IM_REQUEST *request) {
  if (request == nullptr || request->stCmdBuf.pBuffer == nullptr) return IMP_STATUS_INTERNAL;
  const IM_REQUEST &r = *request;
  unsigned code = r.stCmdBuf.wCommand;
  unsigned slot = r.stDevPath.wHostCtlrIndex;
  // The code is checked before the slot, so an unknown code gets the same answer whatever slot it
  // names.
  if (!knownCode(code)) return IMP_STATUS_INTERNAL;
  // Nothing behind these controllers: refused before any node is opened.
  if (code == IMR_RD_DETAILS) return IMP_STATUS_UNSUPPORTED;
  if (slot >= IMP_ADAPTER_SLOTS) return IMP_STATUS_INVALID_PARAMETER;
  // Starting over at slot 0 clears the marks of all slots, so each one needs request 1 again
  // before its drives can be used.
  if (code == IMR_HC_DETAILS && slot == 0) {
    for (int i = 0; i < IMP_ADAPTER_SLOTS; ++i) gblAdapterTable[i] = AdapterStatus[i] = -1;
    if (BuildAdapterTable() == -1) return zeroed(r.stCmdBuf);
  }
  // An empty slot ends a controller enumeration with a zeroed record; for other requests it is an
  // error.
  if (gblAdapterTable[slot] < 0) return code == IMR_HC_DETAILS ? zeroed(r.stCmdBuf) : IMP_STATUS_NOT_PRESENT;
  Node node;
  // The node closes when this function returns, whichever handler ran.
  if (!node.open(gblAdapterTable[slot], O_RDWR)) return IMP_STATUS_DRIVER_ERROR;
  return dispatch(node, r);
}

} // extern "C"
