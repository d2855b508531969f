// The QLogic plug-in's request entry. The adapter table holds the handles of the adapters opened
// by the last rebuild (request 1 with index 0); the enumeration state of requests 2, 4 and 5 is
// process-wide and reloaded by their index-0 requests (callers enumerate one controller at a
// time).
#include "qlsdm_plugin.h"
#include "byte_order.h"

#include "im_reply.h"
#include "remote_drive_map.h"
#include "pci_rom.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

// Answers management requests by turning a slot number into an open adapter handle and passing the
// request to the handler for its code. Handlers query the adapter library or send commands to the
// remote port named in the device path, then fill the caller's buffer. Enumerations depend on
// order: host details for slot 0 opens the adapters, and remote controller index 0 sets the port
// count that the chassis and drive requests check. Drive index 0 then loads the map used by the
// higher indexes. This state is shared by all adapters and has no lock here.
#define QLSDM_EXPORT __attribute__((visibility("default")))

extern "C" {
// A handle of 0 marks an empty slot, and the slot number equals the adapter's index in the
// library.
QLSDM_EXPORT ADAPTER_INFO gblAdapterTable[32];
}

namespace {

using zrv::plugin::reply;
using zrv::plugin::zeroed;

using zrv::plugin::RemoteDriveMap;

constexpr size_t kIdCtlrLdCount = 0;
// These offsets must agree with the ones CheckPhyDrvPresence uses on the same answer.
constexpr size_t kIdPdBus = 0, kIdPdTarget = 1, kIdPdSerial = 52, kIdPdLun = 105;
// The chassis serial number takes bytes 4 to 35 of the subsystem answer.
constexpr size_t kSerialLength = 40, kChassisSerial = 4, kChassisLength = 32;
constexpr size_t kAnswer = 1024;
// The return record holds a native pointer: its 56 bytes become sizeof(IM_SCSI_RETURN_DATA).
constexpr size_t kReturnDataLimit = sizeof(IM_SCSI_RETURN_DATA), kAddlDataLimit = 12,
                 kSenseLimit = 40;
// Used for the transfer when the caller's return record gives a length of 0.
constexpr uint32_t kDefaultTransfer = 512;

// The total counts discovered ports, including those later skipped as unsupported; the index is
// the next port to probe, not the caller's index.
int32_t siTotalRc = 0, slRCIndex = 0;
RemoteDriveMap sDriveMap; // the drive state of request 4
// The count comes from the controller's identify answer and the map from probing each drive, so
// the count can exceed the number of bits set.
uint8_t sbTotal_log_drv = 0;
uint32_t sdwLogDrvMap = 0;

ZRVFC_WWN portOf(const IM_DEVICEPATH &p) {
  ZRVFC_WWN w;
  std::memcpy(w.wwn, p.abWorldWideName, 8);
  return w;
}

// Adapters opened by an earlier rebuild are closed first, so their descriptors and the shared
// open counts do not grow with every rebuild.
int BuildAdapterTable() {
  for (ADAPTER_INFO &a : gblAdapterTable) {
    if (a.handle != 0) ZRVFC_CloseAdapter(ZRVFC_HANDLE(a.handle));
    a = ADAPTER_INFO{};
  }
  // The old handles are already gone at this point, so a failure here leaves an empty table rather
  // than stale handles.
  if (ZRVFC_LoadLibrary() != ZRVFC_STATUS_OK) return -1;
  uint32_t n = ZRVFC_GetNumberOfAdapters();
  if (n == 0) return -1;
  for (uint32_t i = 0; i < n && i < IMP_ADAPTER_SLOTS; ++i) {
    char name[255] = {};
    // A skipped adapter leaves its slot at 0 instead of moving later adapters down, which keeps
    // slot and adapter index equal.
    if (ZRVFC_GetAdapterName(i, name) != ZRVFC_STATUS_OK) continue;
    gblAdapterTable[i].handle = int32_t(ZRVFC_OpenAdapter(name));
  }
  return 0;
}

ZRVFC_HANDLE GetAdapterHandle(unsigned slot) {
  // Returns 0 for a slot out of range as well as for an empty one, so callers need only one test.
  return slot < IMP_ADAPTER_SLOTS ? ZRVFC_HANDLE(gblAdapterTable[slot].handle) : 0;
}

IM_LONG hostDetails(const IM_CMDBUF &cmd, ZRVFC_HANDLE h) {
  ZRVFC_ADAPTERATTRIBUTES a;
  if (ZRVFC_GetAdapterAttributes(h, &a) != ZRVFC_STATUS_OK) return IMP_STATUS_DRIVER_ERROR;
  CtlrDetails_t d{};
  // The mask removes the PCI function number, the low three bits, because the slot is looked up by
  // device: 0x21 becomes 0x20.
  if (GetSlotAndCtlrDetails(a.BusID, a.DevFuncID & 0xF8, &d) != 0) return IMP_STATUS_INTERNAL;
  IM_HC_DETAILS r{};
  r.dwBusType = 2;
  r.wSlotNumber = IM_WORD(d.SlotNumber);
  r.dwID = a.SubsystemID;
  r.wFunctionNumber = a.DevFuncID;
  r.wState = 1;
  return reply(cmd, &r, sizeof r);
}

IM_LONG hostDeviceInfo(const IM_CMDBUF &cmd, ZRVFC_HANDLE h) {
  ZRVFC_ADAPTERATTRIBUTES a;
  if (ZRVFC_GetAdapterAttributes(h, &a) != ZRVFC_STATUS_OK) return IMP_STATUS_INTERNAL;
  CtlrDetails_t d{};
  if (GetSlotAndCtlrDetails(a.BusID, a.DevFuncID & 0xF8, &d) != 0) return IMP_STATUS_INTERNAL;
  IMP_HOST_DEVICE_INFO r{};
  r.dwBusType = 2;
  r.wSlotNumber = IM_WORD(d.SlotNumber);
  r.type.stPciDevInfo.wPciVendorID = d.VendorID;
  r.type.stPciDevInfo.wPciDeviceID = d.DeviceID;
  r.type.stPciDevInfo.dwPciClassCode = d.ClassCode;
  // The subsystem device ID forms the upper half and the vendor ID the lower: 0x1234 and 0x5678
  // give 0x12345678.
  r.type.stPciDevInfo.dwPciSubsystemID = uint32_t(d.SubDeviceID) * 65536u + d.SubVendorID;
  // One byte fewer than the field is copied, so the zeroed record keeps its terminator.
  std::memcpy(r.abSerialNumber, a.SerialNumber, sizeof r.abSerialNumber - 1);
  return reply(cmd, &r, sizeof r);
}

// Apart from 0, the request index is only checked against the total; the saved cursor picks the
// port, so callers must ask in ascending order. With four ports and port 1 unsupported, requests
// 0, 1 and 2 return ports 0, 2 and 3, and request 3 finds nothing left and gets the zeroed reply.
IM_LONG nextRemoteController(const IM_REQUEST &r, ZRVFC_HANDLE h) {
  if (r.stDevPath.dwRemoteCtlrIndex == 0) {
    // Clearing the total first means that a failed port query leaves no controllers to enumerate,
    // instead of the previous adapter's count.
    siTotalRc = 0;
    ZRVFC_PORTATTRIBUTES port;
    if (ZRVFC_GetAdapterPortAttributes(h, 0, &port) != ZRVFC_STATUS_OK)
      return IMP_STATUS_DRIVER_ERROR;
    siTotalRc = int32_t(port.NumberofDiscoveredPorts);
    slRCIndex = 0;
  }
  if (r.stDevPath.dwRemoteCtlrIndex >= uint32_t(siTotalRc)) return zeroed(r.stCmdBuf);
  for (; slRCIndex < siTotalRc; ++slRCIndex) {
    ZRVFC_PORTATTRIBUTES port;
    if (ZRVFC_GetDiscoveredPortAttributes(h, 0, uint32_t(slRCIndex), &port) != ZRVFC_STATUS_OK ||
        !isSupportedRemoteDevice(h, port.PortWWN))
      continue;
    IM_RC_DETAILS d{};
    std::memcpy(d.abWorldWideName, port.PortWWN.wwn, 8);
    d.bNodeState = 1;
    // This is the position among the discovered ports, not the request index; requests that take
    // wRemoteAdapterObjectId use it as that position.
    d.wDeviceObjectId = IM_WORD(slRCIndex);
    // The return bypasses the loop's own increment, so without this step the next request would
    // report the same port again.
    ++slRCIndex;
    return reply(r.stCmdBuf, &d, sizeof d);
  }
  return zeroed(r.stCmdBuf);
}

IM_LONG chassis(const IM_REQUEST &r, ZRVFC_HANDLE h) {
  const IM_DEVICEPATH &p = r.stDevPath;
  // The index tests come first, so no command is sent to a port for an index that is out of range.
  // Only index 0 of an active controller yields a chassis.
  if (p.dwChassisIndex != 0 || p.dwRemoteCtlrIndex >= uint32_t(siTotalRc) ||
      !isActiveController(h, portOf(p)))
    return zeroed(r.stCmdBuf);
  uint8_t info[512];
  if (SenseSubsystemInfo(h, portOf(p), info) != 0) return IMP_STATUS_NOT_PRESENT;
  IM_CH_DETAILS d{};
  std::memcpy(d.abChassisSerialNumber, info + kChassisSerial, kChassisLength);
  return reply(r.stCmdBuf, &d, sizeof d);
}

IM_LONG physicalDrive(const IM_REQUEST &r, ZRVFC_HANDLE h) {
  const IM_DEVICEPATH &p = r.stDevPath;
  if (p.dwRemoteCtlrIndex >= uint32_t(siTotalRc)) return zeroed(r.stCmdBuf);
  // Only index 0 reads the controller's drive map. Higher indexes reuse it whatever port the path
  // names, so one controller must be finished before another is started.
  if (p.dwPhyDrvIndex == 0) {
    uint8_t id[512];
    if (IdentifyController(h, portOf(p), id) != 0) return IMP_STATUS_NOT_PRESENT;
    sDriveMap.load(id);
  }
  uint32_t drive = 0;
  // The request index counts present drives; nth turns it into the drive number that the identify
  // command needs.
  if (p.dwPhyDrvIndex >= sDriveMap.total || !sDriveMap.nth(p.dwPhyDrvIndex, drive))
    return zeroed(r.stCmdBuf);
  uint8_t pd[512];
  if (IdentifyPhysicalDrive(h, portOf(p), pd, drive) != 0) return IMP_STATUS_NOT_PRESENT;
  IM_PHY_DRV_DETAILS d{};
  std::memcpy(d.abPDSerialNumber, pd + kIdPdSerial, kSerialLength);
  // The address comes from the drive's own answer, not from the drive number.
  d.stScsiAddrInfo = {pd[kIdPdBus], pd[kIdPdTarget], pd[kIdPdLun]};
  return reply(r.stCmdBuf, &d, sizeof d);
}

IM_LONG logicalDrive(const IM_REQUEST &r, ZRVFC_HANDLE h) {
  const IM_DEVICEPATH &p = r.stDevPath;
  if (p.dwRemoteCtlrIndex >= uint32_t(siTotalRc)) return zeroed(r.stCmdBuf);
  if (p.dwLogDrvIndex == 0) {
    // Both values are reset before the commands, so after a failure the higher indexes find a
    // count of 0 and end the enumeration.
    sbTotal_log_drv = 0;
    sdwLogDrvMap = 0;
    uint8_t id[512];
    if (IdentifyController(h, portOf(p), id) != 0) return IMP_STATUS_INTERNAL;
    sbTotal_log_drv = id[kIdCtlrLdCount];
    if (GetLogDrvMap(h, portOf(p), sbTotal_log_drv, &sdwLogDrvMap) != 0) return IMP_STATUS_INTERNAL;
  }
  if (p.dwLogDrvIndex >= sbTotal_log_drv) return zeroed(r.stCmdBuf);
  uint32_t seen = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    // `seen` advances only on set bits, because the first test short-circuits. With map 0x9 and
    // index 1, bit 0 raises `seen` to 1, bits 1 and 2 are passed over, and bit 3 matches, so drive
    // 3 is read.
    if (!((sdwLogDrvMap >> bit) & 1) || seen++ != p.dwLogDrvIndex) continue;
    std::vector<uint8_t> config(kAnswer);
    if (SenseConfiguration(h, portOf(p), config.data(), bit) != 0) return IMP_STATUS_INTERNAL;
    IM_LOG_DRV_DETAILS d{};
    d.dwLogicalVolumeNumber = zrv_le32(config.data());
    return reply(r.stCmdBuf, &d, sizeof d);
  }
  // Reached when the map has fewer set bits than the controller's count, for example because a
  // drive's status could not be read.
  return zeroed(r.stCmdBuf);
}

// Callers pass role 2 for the host adapter and 1 for a remote port; for the latter withPort is
// false and bPort stays 0.
IM_LONG fibreInfo(const IM_CMDBUF &cmd, const ZRVFC_PORTATTRIBUTES &a, uint8_t role,
                  bool withPort) {
  IMP_FIBRE_DEVICE_INFO d{};
  std::memcpy(d.abNodeName, a.NodeWWN.wwn, 8);
  std::memcpy(d.abPortName, a.PortWWN.wwn, 8);
  d.bRole = role;
  d.bDomain = uint8_t(a.PortFcId >> 8);
  d.bArea = uint8_t(a.PortFcId >> 16);
  d.bPort = withPort ? uint8_t(a.PortFcId) : 0;
  return reply(cmd, &d, sizeof d);
}

IM_LONG presence(const IM_REQUEST &r, ZRVFC_HANDLE h) {
  const IM_DEVICEPATH &p = r.stDevPath;
  DisplayWWN(p.abWorldWideName, 0);
  // Any nonzero byte in the name selects the remote port check; a name of zeros asks about the
  // adapter's own port.
  bool named = std::any_of(p.abWorldWideName, p.abWorldWideName + 8, [](uint8_t b) { return b; });
  ZRVFC_PORTATTRIBUTES a;
  // Here 0 means present and 1 absent. Absence is reported in the record, not as an error status.
  IMP_PRESENCE_INFO d{1};
  if (named)
    d.bPresence = ZRVFC_GetDiscoveredPortAttributes(h, 0, p.wRemoteAdapterObjectId, &a) == 0 ? 0 : 1;
  else
    d.bPresence = ZRVFC_GetAdapterPortAttributes(h, 0, &a) == 0 &&
                          a.PortState == ZRVFC_PORTSTATE_ONLINE
                      ? 0
                      : 1;
  return reply(r.stCmdBuf, &d, sizeof d);
}

IM_LONG physicalAddress(const IM_REQUEST &r, ZRVFC_HANDLE h) {
  const IM_DEVICEPATH &p = r.stDevPath;
  uint8_t id[512];
  if (IdentifyController(h, portOf(p), id) != 0) return IMP_STATUS_NOT_PRESENT;
  uint8_t pd[512];
  // A separate map is loaded so that an address query in the middle of a drive enumeration leaves
  // sDriveMap unchanged.
  RemoteDriveMap map;
  map.load(id);
  uint32_t number = RemoteDriveMap::number(map.large(), p.bBusNumber, p.bScsiId);
  if (IdentifyPhysicalDrive(h, portOf(p), pd, number) != 0) return IMP_STATUS_NOT_PRESENT;
  IMP_SCSI_ADDR_INFO d{pd[kIdPdBus], pd[kIdPdTarget], pd[kIdPdLun]};
  return reply(r.stCmdBuf, &d, sizeof d);
}

IM_LONG logicalAddress(const IM_REQUEST &r, ZRVFC_HANDLE h) {
  uint32_t drive = 0;
  if (GetLogDrvNum(h, portOf(r.stDevPath), r.stDevPath.dwLogicalVolumeNumber, &drive) != 0)
    return IMP_STATUS_NOT_PRESENT;
  // The bus is 0, and the drive number serves as both target and LUN: drive 5 gives 0, 5, 5.
  IMP_SCSI_ADDR_INFO d{0, uint8_t(drive), uint8_t(drive)};
  return reply(r.stCmdBuf, &d, sizeof d);
}

// Controller-command (13) and SCSI (14 to 16) pass-through to a remote controller.
IM_LONG passThrough(const IM_REQUEST &r, ZRVFC_HANDLE h) {
  const IM_DEVICEPATH &p = r.stDevPath;
  const unsigned code = r.stCmdBuf.wCommand;
  const bool controllerCmd = code == IMR_PASSTHRU_REMOTE_CTLR_CMD;
  uint8_t lunA = 0, lunB = 0;
  if (code == IMR_PASSTHRU_CTLR_SCSI) {
    // The discovered port at the given position must still carry the path's name before a command
    // is sent to it.
    if (CheckRCPresence(h, portOf(p), p.wRemoteAdapterObjectId) != 0) return IMP_STATUS_NOT_PRESENT;
  } else if (code == IMR_PASSTHRU_PHY_DRV_SCSI) {
    // The serial number and LUN are checked first, so the command cannot reach a different drive
    // now answering at that bus and target.
    if (CheckPhyDrvPresence(h, portOf(p), p.bBusNumber, p.bScsiId, p.bLun, p.abPDSerialNumber) != 0)
      return IMP_STATUS_NOT_PRESENT;
    // Bus 0, target 3 gives bytes 0x01 and 0x03, so FcpLunHigh becomes 0x01030000.
    lunA = uint8_t(p.bBusNumber + 1);
    lunB = p.bScsiId;
  } else if (code == IMR_PASSTHRU_LOG_DRV_SCSI) {
    uint32_t drive = 0;
    if (GetLogDrvNum(h, portOf(p), p.dwLogicalVolumeNumber, &drive) != 0)
      return IMP_STATUS_NOT_PRESENT;
    // Logical drive 5 gives bytes 0x40 and 0x05, so FcpLunHigh becomes 0x40050000.
    lunA = 0x40;
    lunB = uint8_t(drive);
  }
  IM_PASSTHRU_BUF pt{};
  // A short caller buffer leaves the remaining fields zero, and the pointer test below then
  // rejects any pointer that did not arrive.
  std::memcpy(&pt, r.stCmdBuf.pBuffer, std::min<size_t>(r.stCmdBuf.dwBufferLength, sizeof pt));
  if (!pt.pCDB || !pt.pIoBuffer || !pt.pAddlIoBuffer) return IMP_STATUS_INTERNAL;
  const size_t cdbSize = std::min<size_t>(pt.bCdbSize, 16);
  uint8_t cdb[16] = {};
  std::memcpy(cdb, pt.pCDB, cdbSize);
  // Byte 6 holds the controller command code, as in the blocks built by controllerCommand; these
  // two codes are refused before anything is sent.
  if (controllerCmd && (cdb[6] == 0x90 || cdb[6] == 0x91)) return IMP_STATUS_UNSUPPORTED;
  IM_SCSI_RETURN_DATA ret{};
  IM_ADDL_DATA addl{};
  // The same limit governs the copy in and the copy back, so a caller's smaller record is never
  // written past its stated size.
  const size_t retSize = std::min<size_t>(pt.bIoBufferSize, kReturnDataLimit);
  std::memcpy(&ret, pt.pIoBuffer, retSize);
  std::memcpy(&addl, pt.pAddlIoBuffer, std::min<size_t>(pt.bAddlIoBufferSize, kAddlDataLimit));
  const bool read = addl.bReadWriteFlag == IMP_DATA_FROM_DEVICE;
  // A controller command needs a data buffer only when reading; a SCSI command needs one for
  // either direction.
  const bool needsData =
      controllerCmd ? read : addl.bReadWriteFlag == IMP_DATA_FROM_DEVICE ||
                                 addl.bReadWriteFlag == IMP_DATA_TO_DEVICE;
  if (needsData && ret.pBuf == nullptr) return IMP_STATUS_INTERNAL;
  // A stated length of 0 still transfers 512 bytes, but into the private buffer only: both copies
  // are capped by the caller's length, so nothing moves to or from pBuf.
  uint32_t length = ret.dwBufferLength ? ret.dwBufferLength : kDefaultTransfer;
  uint8_t *data = static_cast<uint8_t *>(std::calloc(1, length));
  if (data == nullptr) return IMP_STATUS_ALLOC;
  if (ret.pBuf) std::memcpy(data, ret.pBuf, std::min(length, ret.dwBufferLength));
  if (controllerCmd) {
    // The block's length field is overwritten to agree with the transfer length, high byte first:
    // 4096 becomes 0x10, 0x00.
    cdb[7] = uint8_t(length >> 8);
    cdb[8] = uint8_t(length);
  }
  FCP_CMD fcp{};
  fcp.FcpLunHigh = uint32_t(lunA) << 24 | uint32_t(lunB) << 16;
  fcp.FcpCntl[3] = read ? 0x02 : 0x01;
  std::memcpy(fcp.FcpCdb, cdb, sizeof cdb);
  // A physical drive command shorter than 16 bytes carries its length in the last byte, so a
  // 10-byte command sets byte 15 to 10. A full 16-byte command needs that byte itself.
  if (code == IMR_PASSTHRU_PHY_DRV_SCSI && cdbSize < 16) fcp.FcpCdb[15] = uint8_t(cdbSize);
  fcp.fcpDl = length;
  FCP_RSP rsp{};
  // Passes the caller's sense capacity to the transport; a controller command leaves it at 0.
  if (!controllerCmd) rsp.rspSenseLen = ret.wSenseInfoLength;
  DisplayFcpCmd(&fcp);
  uint32_t transferred = length;
  ZRVFC_STATUS sent = ZRVFC_SendScsiCommand(h, portOf(p), &fcp, data, &transferred, &rsp);
  DisplayFcpRsp(&rsp);
  if (sent == ZRVFC_STATUS_OK) {
    // Sense and data stay within the return record, the response and the caller's buffer.
    ret.wSenseInfoLength = IM_WORD(std::min<size_t>(
        {ret.wSenseInfoLength, rsp.rspSenseLen, kSenseLimit, sizeof rsp.snsInfo}));
    std::memcpy(ret.abSenseInfo, rsp.snsInfo, ret.wSenseInfoLength);
    // The field changes from capacity to bytes delivered, and must do so before the copy that uses
    // it. A capacity of 1024 with 96 bytes transferred becomes 96.
    ret.dwBufferLength = std::min({ret.dwBufferLength, transferred, length});
    if (ret.pBuf) std::memcpy(ret.pBuf, data, ret.dwBufferLength);
    // The SCSI status is handed to the caller in the record; a nonzero one does not turn the
    // request itself into an error.
    ret.bDeviceStatus = rsp.rspStatus[3];
    ret.wCommandStatus = 0;
    std::memcpy(pt.pIoBuffer, &ret, retSize);
  }
  // Both outcomes pass through here, and no return lies between the allocation and this line; keep
  // it so to avoid a leak.
  std::free(data);
  if (sent != ZRVFC_STATUS_OK) return IMP_STATUS_DRIVER_ERROR;
  // The size of the record is judged only after the command has run, so a BUFFER_SMALL or
  // BUFFER_LARGE status does not mean that nothing was sent.
  if (pt.bIoBufferSize == kReturnDataLimit) return IMP_STATUS_OK;
  return pt.bIoBufferSize < kReturnDataLimit ? IMP_STATUS_BUFFER_SMALL : IMP_STATUS_BUFFER_LARGE;
}

// Request 28: at most the caller's length is written, and the status is 0 whatever it is.
IM_LONG remoteDevice(const IM_REQUEST &r, ZRVFC_HANDLE h) {
  const IM_DEVICEPATH &p = r.stDevPath;
  ZRVFC_PORTATTRIBUTES a;
  // The node and port names come from this discovered port entry, while the INQUIRY below goes to
  // the port named in the path.
  if (ZRVFC_GetDiscoveredPortAttributes(h, 0, p.wRemoteAdapterObjectId, &a) != ZRVFC_STATUS_OK)
    return IMP_STATUS_INTERNAL;
  uint8_t inquiry[96];
  if (GetRemoteDeviceInquiry(h, portOf(p), inquiry) != 0) return IMP_STATUS_INTERNAL;
  IMP_REMOTE_DEVICE_INFO d{};
  d.wDeviceType = inquiry[0] & 0x1F;
  d.bBusType = 4;
  // Standard INQUIRY data holds the vendor in bytes 8 to 15 and the product in bytes 16 to 31.
  std::memcpy(d.abVendorID, inquiry + 8, 8);
  std::memcpy(d.abProductID, inquiry + 16, 16);
  std::memcpy(d.info.sFibreDev.abNodeName, a.NodeWWN.wwn, 8);
  std::memcpy(d.info.sFibreDev.abPortName, a.PortWWN.wwn, 8);
  d.info.sFibreDev.bRole = 1;
  d.info.sFibreDev.bDomain = uint8_t(a.PortFcId >> 8);
  d.info.sFibreDev.bArea = uint8_t(a.PortFcId >> 16);
  // The record is cut to the caller's length here, which is why this handler copies directly
  // instead of calling reply.
  std::memcpy(r.stCmdBuf.pBuffer, &d, std::min<size_t>(r.stCmdBuf.dwBufferLength, sizeof d));
  return IMP_STATUS_OK;
}

} // namespace

extern "C" {

QLSDM_EXPORT IM_LONG IM_service_request(IM_REQUEST *request) {
  if (request == nullptr || request->stCmdBuf.pBuffer == nullptr) return IMP_STATUS_INTERNAL;
  const IM_REQUEST &r = *request;
  const unsigned code = r.stCmdBuf.wCommand;
  const unsigned slot = r.stDevPath.wHostCtlrIndex;
  // This range is tested before the general rejection so that its codes get the unsupported status
  // instead of an internal error.
  if (code >= IMR_REGISTER_NEW_DISKS && code <= IMR_REGISTER_DISK) return IMP_STATUS_UNSUPPORTED;
  if (code == 0 || code == IMR_PASSTHRU_HOST_CTLR_CMD || (code >= 22 && code <= 27) ||
      code == IMR_DRIVE_DETAILS || code == IMR_PASSTHRU_HOST_CTLR_SCSI || code > IMR_LAST_CODE)
    return IMP_STATUS_INTERNAL;
  if (slot >= IMP_ADAPTER_SLOTS) return IMP_STATUS_INVALID_PARAMETER;
  // Asking for slot 0 restarts host enumeration: it closes and reopens the adapters, so handles
  // taken from the table earlier must not be kept.
  if (code == IMR_HC_DETAILS && slot == 0) {
    pci_route_table_forget();
    if (BuildAdapterTable() != 0) return zeroed(r.stCmdBuf);
  }
  const ZRVFC_HANDLE h = GetAdapterHandle(slot);
  // For host details an empty slot gets the zeroed reply, while every other request to it is told
  // that the adapter is not present.
  if (h == 0) return code == IMR_HC_DETAILS ? zeroed(r.stCmdBuf) : IMP_STATUS_NOT_PRESENT;
  switch (code) {
  case IMR_HC_DETAILS: return hostDetails(r.stCmdBuf, h);
  case IMR_RC_DETAILS: return nextRemoteController(r, h);
  case IMR_CH_DETAILS: return chassis(r, h);
  case IMR_PHY_DRV_DETAILS: return physicalDrive(r, h);
  case IMR_LOG_DRV_DETAILS: return logicalDrive(r, h);
  case IMR_HOST_DEVICE_INFO: return hostDeviceInfo(r.stCmdBuf, h);
  case IMR_FIBRE_INFO_HOST: {
    ZRVFC_PORTATTRIBUTES a;
    if (ZRVFC_GetAdapterPortAttributes(h, 0, &a) != ZRVFC_STATUS_OK) return IMP_STATUS_DRIVER_ERROR;
    DisplayPortAttributes(&a, "Adapter");
    return fibreInfo(r.stCmdBuf, a, 2, true);
  }
  case IMR_FIBRE_INFO_REMOTE: {
    ZRVFC_PORTATTRIBUTES a;
    if (ZRVFC_GetDiscoveredPortAttributes(h, 0, r.stDevPath.wRemoteAdapterObjectId, &a) !=
        ZRVFC_STATUS_OK)
      return IMP_STATUS_INTERNAL;
    return fibreInfo(r.stCmdBuf, a, 1, false);
  }
  case IMR_PRESENCE: return presence(r, h);
  case IMR_PHY_DRV_SCSI_ADDR: return physicalAddress(r, h);
  case IMR_LOG_DRV_SCSI_ADDR: return logicalAddress(r, h);
  case IMR_PASSTHRU_REMOTE_CTLR_CMD:
  case IMR_PASSTHRU_CTLR_SCSI:
  case IMR_PASSTHRU_PHY_DRV_SCSI:
  case IMR_PASSTHRU_LOG_DRV_SCSI: return passThrough(r, h);
  case IMR_VERSION_HOST_CTLR:
  case IMR_VERSION_REMOTE_CTLR:
  case IMR_VERSION_CHASSIS:
  case IMR_VERSION_PHY_DRV:
  // Although the version reply does not use the handle, the test above still requires an open
  // adapter in the requested slot.
  case IMR_VERSION_LOG_DRV: return zrv::plugin::versionReply(r.stCmdBuf);
  case IMR_REMOTE_DEVICE_INFO: return remoteDevice(r, h);
  default: return IMP_STATUS_INTERNAL;
  }
}

} // extern "C"
