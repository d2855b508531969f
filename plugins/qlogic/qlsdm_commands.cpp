// The commands the QLogic plug-in sends the remote array controllers behind its adapters: the
// controller's own commands in a vendor command block (0x26) and a standard INQUIRY, each one FCP
// command to the controller's port name through ZRVFC_SendScsiCommand, judged by the transport
// and the SCSI status alike.
#include "qlsdm_plugin.h"

#include "remote_drive_map.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Turns each query into a SCSI command block, sends it to LUN 0 of a remote port and interprets
// the bytes that come back. The thin senders fill a buffer the caller owns; the is, Get and Check
// functions combine them into yes/no answers, a drive map or a lookup. Senders and lookups return
// 0 or -1, while the is functions return 1 or 0, so the two kinds of result must not be mixed.
// Nothing is kept between calls, and a caller's buffer must hold the full answer length of its
// command.
#define QLSDM_EXPORT __attribute__((visibility("default")))

namespace {

// These codes go into byte 6 of the vendor command block, not into its first byte.
constexpr uint8_t kIdentifyController = 0x11, kSenseLogicalStatus = 0x12,
                  kIdentifyPhysicalDrive = 0x15, kSenseConfiguration = 0x50,
                  kSenseSubsystemInfo = 0x66, kRedundantParameters = 0x82;
// The lengths are also minimum buffer sizes, because the whole length is cleared before a command
// is sent.
constexpr uint32_t kShortAnswer = 512, kLongAnswer = 1024, kInquiryLength = 96;
constexpr uint8_t kArrayControllerType = 0x0C;
constexpr uint8_t kStatusNotConfigured = 2;
// The serial number fills bytes 52 to 91 of the physical drive answer and is compared as raw
// bytes, without a terminator.
constexpr size_t kIdPdSerial = 52, kIdPdLun = 105, kSerialLength = 40;
// The limit matches the 32 bits of the map that GetLogDrvMap fills, one bit for each drive number.
constexpr unsigned kLogicalDrives = 32;

// One read command of `length` bytes to LUN 0 of the port; 0 when carried with status GOOD.
int send(ZRVFC_HANDLE handle, ZRVFC_WWN port, const uint8_t *cdb, size_t cdbLength,
         uint8_t *answer, uint32_t length) {
  FCP_CMD command{};
  // Value 0x02 marks a transfer from the device; passThrough sets the same flag for its reads.
  command.FcpCntl[3] = 0x02;
  // The length is not checked here: callers pass 6 or 10 bytes, and the rest of the field stays
  // zero.
  std::memcpy(command.FcpCdb, cdb, cdbLength);
  command.fcpDl = length;
  FCP_RSP response{};
  // The count is not examined after the call, so a short answer still returns 0. Callers clear the
  // buffer first so that bytes which did not arrive read as zero.
  uint32_t moved = length;
  if (ZRVFC_SendScsiCommand(handle, port, &command, answer, &moved, &response) != 0) return -1;
  // Status byte 3 is the SCSI status; a nonzero value such as CHECK CONDITION fails the command
  // even though the transport carried it.
  return response.rspStatus[3] == 0 ? 0 : -1;
}

int controllerCommand(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t code, uint8_t logical,
                      uint8_t drive, uint8_t *answer, uint32_t length) {
  // A logical drive number goes into byte 1 and a physical one into byte 5. The length is
  // big-endian in bytes 7 and 8, so 1024 becomes 0x04, 0x00.
  uint8_t block[10] = {0x26, logical, 0, 0, 0, drive, code, uint8_t(length >> 8), uint8_t(length)};
  std::memset(answer, 0, length);
  return send(handle, port, block, sizeof block, answer, length);
}

bool sameName(const uint8_t *a, const uint8_t *b) { return std::memcmp(a, b, 8) == 0; }

} // namespace

extern "C" {

QLSDM_EXPORT int IdentifyController(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t *answer) {
  return controllerCommand(handle, port, kIdentifyController, 0, 0, answer, kShortAnswer);
}

QLSDM_EXPORT int IdentifyPhysicalDrive(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t *answer,
                                       uint32_t drive) {
  // Only the low eight bits of the drive number fit in the block, so callers must pass 0 to 255.
  return controllerCommand(handle, port, kIdentifyPhysicalDrive, 0, uint8_t(drive), answer,
                           kShortAnswer);
}

QLSDM_EXPORT int SenseLogicalDriveStatus(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t *answer,
                                         uint32_t drive) {
  return controllerCommand(handle, port, kSenseLogicalStatus, uint8_t(drive), 0, answer,
                           kLongAnswer);
}

// The first four bytes of this answer hold the logical volume number, which GetLogDrvNum matches
// and the logical drive request reports.
QLSDM_EXPORT int SenseConfiguration(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t *answer,
                                    uint32_t drive) {
  return controllerCommand(handle, port, kSenseConfiguration, uint8_t(drive), 0, answer,
                           kLongAnswer);
}

QLSDM_EXPORT int SenseSubsystemInfo(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t *answer) {
  return controllerCommand(handle, port, kSenseSubsystemInfo, 0, 0, answer, kShortAnswer);
}

QLSDM_EXPORT int SenseRedundantControllerParams(ZRVFC_HANDLE handle, ZRVFC_WWN port,
                                                uint8_t *answer) {
  return controllerCommand(handle, port, kRedundantParameters, 0, 0, answer, kShortAnswer);
}

QLSDM_EXPORT int GetRemoteDeviceInquiry(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t *answer) {
  // Byte 4 is the allocation length, 96, which is also what the answer buffer must hold.
  const uint8_t cdb[6] = {0x12, 0, 0, 0, uint8_t(kInquiryLength), 0};
  std::memset(answer, 0, kInquiryLength);
  return send(handle, port, cdb, sizeof cdb, answer, kInquiryLength);
}

// Switches and other fibre devices are listed; of the array controllers only the WRA2200.
QLSDM_EXPORT int isSupportedRemoteDevice(ZRVFC_HANDLE handle, ZRVFC_WWN port) {
  uint8_t inquiry[kInquiryLength];
  if (GetRemoteDeviceInquiry(handle, port, inquiry) != 0) return 0;
  // The low five bits are the device type; the mask drops the peripheral qualifier in the upper
  // three.
  if ((inquiry[0] & 0x1F) != kArrayControllerType) return 1;
  // The product field is 16 characters without a terminator, so its length is given explicitly.
  std::string product(reinterpret_cast<const char *>(inquiry + 16), 16);
  return product.find("WRA2200") != std::string::npos ? 1 : 0;
}

QLSDM_EXPORT int isActiveController(ZRVFC_HANDLE handle, ZRVFC_WWN port) {
  uint8_t inquiry[kInquiryLength];
  if (GetRemoteDeviceInquiry(handle, port, inquiry) != 0 ||
      (inquiry[0] & 0x1F) != kArrayControllerType)
    return 0;
  uint8_t params[kShortAnswer];
  if (SenseRedundantControllerParams(handle, port, params) != 0) return 0;
  // A zero in byte 1 is enough by itself; otherwise bit 0x04 of byte 2 decides. Bytes 1 and 0x04
  // give 1, bytes 1 and 0 give 0.
  return params[1] == 0 || (params[2] & 0x04) ? 1 : 0;
}

QLSDM_EXPORT int isSwitch(ZRVFC_HANDLE handle, ZRVFC_WWN port) {
  uint8_t inquiry[kInquiryLength];
  // A port that does not answer INQUIRY counts as a switch here, whereas isSupportedRemoteDevice
  // rejects it.
  if (GetRemoteDeviceInquiry(handle, port, inquiry) != 0) return 1;
  return (inquiry[0] & 0x1F) != kArrayControllerType ? 1 : 0;
}

QLSDM_EXPORT int GetLogDrvMap(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint32_t count, uint32_t *map) {
  *map = 0;
  if (count == 0) return 0;
  std::vector<uint8_t> status(kLongAnswer);
  uint32_t found = 0;
  // The scan stops once `count` drives are found, which saves commands. With count 2 and drives 0
  // and 3 configured, it ends after drive 3 with map 0x9.
  for (unsigned d = 0; d < kLogicalDrives && found < count; ++d) {
    // A drive whose status cannot be read is left out of the map, and the function still returns
    // 0.
    if (SenseLogicalDriveStatus(handle, port, status.data(), d) == 0 &&
        status[0] != kStatusNotConfigured) {
      *map |= 1u << d;
      ++found;
    }
  }
  return 0;
}

QLSDM_EXPORT int GetLogDrvNum(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint32_t volume,
                              uint32_t *drive) {
  std::vector<uint8_t> answer(kLongAnswer);
  for (unsigned d = 0; d < kLogicalDrives; ++d) {
    if (SenseConfiguration(handle, port, answer.data(), d) != 0) continue;
    uint32_t first;
    std::memcpy(&first, answer.data(), 4);
    if (first != volume) continue;
    // The status overwrites the configuration in the same buffer, which is fine once the volume
    // has been compared. A matching but unconfigured drive ends the search with -1, and `*drive`
    // stays untouched.
    if (SenseLogicalDriveStatus(handle, port, answer.data(), d) != 0 ||
        answer[0] == kStatusNotConfigured)
      return -1;
    *drive = d;
    return 0;
  }
  return -1;
}

QLSDM_EXPORT int CheckPhyDrvPresence(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t bus,
                                     uint8_t target, uint8_t lun, const uint8_t *serial) {
  uint8_t id[kShortAnswer];
  if (IdentifyController(handle, port, id) != 0) return -1;
  // A local map keeps this check from disturbing the drive enumeration held by the plug-in.
  zrv::plugin::RemoteDriveMap map;
  map.load(id);
  uint32_t number = zrv::plugin::RemoteDriveMap::number(map.large(), bus, target);
  uint8_t pd[kShortAnswer];
  if (IdentifyPhysicalDrive(handle, port, pd, number) != 0) return -1;
  // Both the LUN and all 40 serial bytes must match, so a different drive at the same bus and
  // target is refused. The caller's serial must be 40 readable bytes, padding included.
  if (pd[kIdPdLun] != lun || std::memcmp(pd + kIdPdSerial, serial, kSerialLength) != 0) return -1;
  return 0;
}

QLSDM_EXPORT int CheckRCPresence(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint32_t index) {
  ZRVFC_PORTATTRIBUTES a;
  if (ZRVFC_GetDiscoveredPortAttributes(handle, 0, index, &a) != 0) return -1;
  // The index is a position in the adapter's discovered ports; comparing names confirms that the
  // position still belongs to the expected port.
  return sameName(a.PortWWN.wwn, port.wwn) ? 0 : -1;
}

QLSDM_EXPORT void DisplayWWN(const uint8_t *wwn, int print) {
  if (!print) return;
  // Bytes are printed without leading zeros, so 0x0A appears as "a".
  for (int i = 0; i < 8; ++i) std::printf("%x ", unsigned(wwn[i]));
  std::printf("\n");
}
// This and the following Display functions ignore their arguments, but the plug-in calls several
// of them, so the symbols must remain.
QLSDM_EXPORT void DisplayHBAWWN(const uint8_t *) {}
QLSDM_EXPORT void DisplayFcpCmd(const FCP_CMD *) {}
QLSDM_EXPORT void DisplayFcpRsp(const FCP_RSP *) {}
QLSDM_EXPORT void DisplayBuffer(const uint8_t *, uint32_t, int) {}
QLSDM_EXPORT void DisplayAdapterAttributes(const ZRVFC_ADAPTERATTRIBUTES *) {}
QLSDM_EXPORT void DisplayPortAttributes(const ZRVFC_PORTATTRIBUTES *, const char *) {}

} // extern "C"
