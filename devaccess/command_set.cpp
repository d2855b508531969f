// The controller command set: plain BMIC commands, block access, identify and inquiry commands
// whose answers are reshaped, world-wide names and the logical-drive information operations.
#include "controller_context.h"
#include "byte_order.h"
#include "fc_wwn.h"
#include "handle_cache.h"
#include "info_manager.h"
#include "command_transport.h"

#include <cstring>
#include <memory>

namespace {

// A plain BMIC command: code, data length, direction, and whether the caller's buffer is cleared
// over that length before sending.
struct BmicPlace {
  unsigned char code;
  // Also the number of bytes the caller's buffer must hold, since no size is passed in to check
  // against.
  unsigned long length;
  unsigned long direction;
  // Suits only commands that read: clearing before an outgoing command would wipe the data to be
  // sent.
  bool zeroed;
};

// Short names that keep the table below to one line per command.
constexpr unsigned long IN = IM_DIRECTION_IN;
constexpr unsigned long OUT = IM_DIRECTION_OUT;

// Each entry pairs with the exported function of the same name below. Changing a length changes
// how large a buffer every caller of that function must provide.
constexpr BmicPlace kIdentifyLogicalDrive{0x10, 512, IN, false};
constexpr BmicPlace kIdentifyController{0x11, 512, IN, true};
constexpr BmicPlace kSenseLogDrvStatus{0x12, 1024, IN, false};
constexpr BmicPlace kSenseConfiguration{0x50, 512, IN, true};
constexpr BmicPlace kSetConfiguration{0x51, 512, OUT, false};
constexpr BmicPlace kChangeConfiguration{0x54, 512, OUT, false};
constexpr BmicPlace kSetControllerParams{0x63, 512, OUT, false};
constexpr BmicPlace kSenseControllerParams{0x64, 512, IN, false};
constexpr BmicPlace kSetCacheConfiguration{0xC0, 512, OUT, false};
constexpr BmicPlace kSenseCacheStatus{0xC1, 512, IN, true};
constexpr BmicPlace kSenseBusParameters{0x65, 512, IN, false};
constexpr BmicPlace kSenseSubsystemInfo{0x66, 512, IN, false};
// Three 512-byte blocks, more than the other entries ask for.
constexpr BmicPlace kSenseSurfaceStatus{0x70, 1536, IN, false};
constexpr BmicPlace kSetDriveTrayLEDs{0x16, 512, OUT, false};
constexpr BmicPlace kSenseDriveTrayLEDs{0x17, 512, IN, false};
// Although named for managing a lock, the command reads: the request travels in the block word and
// four bytes come back.
constexpr BmicPlace kLockManagement{0xD4, 4, IN, false};
constexpr BmicPlace kIdentifyLogicalDriveExtended{0x18, 68, IN, false};
constexpr BmicPlace kIdentifyPhysicalDrive2{0x15, 116, IN, false};
constexpr BmicPlace kSenseRedControllerParams{0x82, 512, IN, false};
constexpr BmicPlace kSetRedControllerParams{0x81, 512, OUT, false};
constexpr BmicPlace kSenseExpansionConfiguration{0x59, 40, IN, false};
constexpr BmicPlace kReorderLogicalDrives{0x56, 32, OUT, false};
constexpr BmicPlace kSetSurfaceDelay{0x60, 512, OUT, false};

constexpr unsigned char kSpecialInquiry = 0x92;
// A 4-byte lead and three sections of 266 bytes: 4 + 3 * 266 = 802.
constexpr unsigned long kSpecialInquiryLength = 802;
constexpr unsigned char kWorldWideNames = 0xD8;
// The 8 is the list's header and each name takes 16 bytes.
constexpr unsigned kMaxWorldWideNames = (WORLD_WIDE_NAME_LIST_SIZE - 8) / 16; // 127
// Offset into the IdentifyController answer.
constexpr unsigned kDaughterBoardByte = 113;

// Common path of the fixed-length commands. blockWord carries a command's extra arguments, and a
// direction of 0 means the one in the table entry; the two MnP commands pass their own because
// they can go either way.
IFACERESULT bmic(unsigned short h, const BmicPlace &place, unsigned char unit, void *buf,
                 unsigned long blockWord = 0, unsigned long direction = 0) {
  if (buf == nullptr)
    return IFACE_NOT_SUPPORTED;
  // Cleared first so that a failed or short answer leaves zeros and not the caller's old bytes.
  if (place.zeroed)
    std::memset(buf, 0, place.length);
  return Iface_BmicCommand(h, place.code, blockWord, unit, buf, place.length,
                           direction != 0 ? direction : place.direction, 0);
}

// Block transfers are one or two 512-byte blocks long.
bool blockLengthValid(unsigned short length) { return length >= 512 && length <= 1024; }

// READ(10) or WRITE(10) of length bytes at block to a logical drive or a physical device.
IFACERESULT scsiBlocks(unsigned short h, bool physical, unsigned char bus, unsigned char target,
                       uint32_t block, void *buf, unsigned short length, bool write) {
  if (!blockLengthValid(length) || buf == nullptr)
    return IFACE_NOT_SUPPORTED;
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr)
    return IFACE_NOT_SUPPORTED;
  unsigned char cdb[10] = {};
  // 0x2A is WRITE(10) and 0x28 is READ(10).
  cdb[0] = write ? 0x2A : 0x28;
  // Bytes 2-5 of the command hold the block address.
  ConvertValueToLittleEndian(cdb + 2, 4, static_cast<int>(block));
  // Bytes 7-8 hold the transfer length in blocks, not bytes: 1024 becomes 2.
  ConvertValueToLittleEndian(cdb + 7, 2, length / 512);
  auto type = static_cast<InterfaceType>(ctx->dwInterface);
  unsigned long direction = write ? OUT : IN;
  if (physical)
    return Iface_SendSCSICommandToPhysicalDevice(ctx->dwInfoMgrObject, type, bus, target, cdb,
                                                 sizeof cdb, buf, length, kHostScsiFlagsData,
                                                 direction, nullptr);
  return Iface_SendSCSICommandToLogicalDrive(ctx->dwInfoMgrObject, type, target, cdb, sizeof cdb,
                                             buf, length, kHostScsiFlagsData, direction, nullptr);
}

// Block access through BMIC. In place of a SCSI command block, the block number goes in the block
// word and the number of blocks in the last argument, which the fixed-length commands leave at 0.
IFACERESULT bmicBlocks(unsigned short h, unsigned char code, unsigned char drive, uint32_t block,
                       void *buf, unsigned short length, unsigned long direction) {
  if (!blockLengthValid(length) || buf == nullptr)
    return IFACE_NOT_SUPPORTED;
  return Iface_BmicCommand(h, code, block, drive, buf, length, direction,
                           static_cast<unsigned short>(length / 512));
}

} // namespace

extern "C" {

// In the functions that follow, a drive number goes out as the unit; commands for the controller
// as a whole send unit 0. A null buffer is answered with IFACE_NOT_SUPPORTED in bmic().
IFACERESULT IdentifyLogicalDrive(unsigned short h, unsigned char drive, void *buf) {
  return bmic(h, kIdentifyLogicalDrive, drive, buf);
}
// Needs a 512-byte buffer, which is cleared first; isWEXAFCDaughterBoardInstalled uses this call
// too.
IFACERESULT IdentifyController(unsigned short h, void *buf) {
  return bmic(h, kIdentifyController, 0, buf);
}
IFACERESULT SenseLogDrvStatus(unsigned short h, unsigned char drive, void *buf) {
  return bmic(h, kSenseLogDrvStatus, drive, buf);
}
IFACERESULT SenseConfiguration(unsigned short h, unsigned char drive, void *buf) {
  return bmic(h, kSenseConfiguration, drive, buf);
}
// Sends the caller's 512 bytes unchanged, as does ChangeConfiguration under a different code.
IFACERESULT SetConfiguration(unsigned short h, unsigned char drive, void *buf) {
  return bmic(h, kSetConfiguration, drive, buf);
}
IFACERESULT ChangeConfiguration(unsigned short h, unsigned char drive, void *buf) {
  return bmic(h, kChangeConfiguration, drive, buf);
}
IFACERESULT SetControllerParams(unsigned short h, void *buf) {
  return bmic(h, kSetControllerParams, 0, buf);
}
IFACERESULT SenseControllerParams(unsigned short h, void *buf) {
  return bmic(h, kSenseControllerParams, 0, buf);
}
IFACERESULT SetCacheConfiguration(unsigned short h, void *buf) {
  return bmic(h, kSetCacheConfiguration, 0, buf);
}
IFACERESULT SenseCacheStatus(unsigned short h, void *buf) {
  return bmic(h, kSenseCacheStatus, 0, buf);
}

// Packs the three bytes into the upper part of the block word and leaves the lowest byte zero: 1,
// 2, 3 gives 0x01020300. The top bit of c also selects the direction, so from 0x80 up the buffer
// is sent, not filled.
IFACERESULT SenseMnPAttributes(unsigned short h, unsigned char a, unsigned char b,
                               unsigned char c, void *buf) {
  constexpr BmicPlace place{0xA0, 212, IN, false};
  unsigned long block = uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8;
  return bmic(h, place, 0, buf, block, c >= 0x80 ? OUT : IN);
}

// The number goes in the top byte and the flag in the lowest: number 5 with flag 1 gives
// 0x05000001. Any non-zero flag sends the 128 bytes; 0 reads them.
IFACERESULT ManageMnPParameters(unsigned short h, unsigned char number, unsigned char writeFlag,
                                void *buf) {
  constexpr BmicPlace place{0xA4, 128, IN, false};
  unsigned long block = (uint32_t{number} << 24) + writeFlag;
  return bmic(h, place, 0, buf, block, writeFlag != 0 ? OUT : IN);
}

// The 0 stands in the bus position, which has no use for a logical drive.
IFACERESULT ReadLogDrv(unsigned short h, unsigned char drive, uint32_t block, void *buf,
                       unsigned short length) {
  return scsiBlocks(h, false, 0, drive, block, buf, length, false);
}
IFACERESULT WriteLogDrv(unsigned short h, unsigned char drive, uint32_t block, void *buf,
                        unsigned short length) {
  return scsiBlocks(h, false, 0, drive, block, buf, length, true);
}
IFACERESULT ReadPhysicalBlock(unsigned short h, unsigned char bus, unsigned char target,
                              uint32_t block, void *buf, unsigned short length) {
  return scsiBlocks(h, true, bus, target, block, buf, length, false);
}
IFACERESULT WritePhysicalBlock(unsigned short h, unsigned char bus, unsigned char target,
                               uint32_t block, void *buf, unsigned short length) {
  return scsiBlocks(h, true, bus, target, block, buf, length, true);
}
// Reaches the same kind of block as ReadLogDrv, but through BMIC code 0x20; the length limits are
// the same.
IFACERESULT BMICReadLogDrv(unsigned short h, unsigned char drive, uint32_t block, void *buf,
                           unsigned short length) {
  return bmicBlocks(h, 0x20, drive, block, buf, length, IN);
}
IFACERESULT BMICWriteLogDrv(unsigned short h, unsigned char drive, uint32_t block, void *buf,
                            unsigned short length) {
  return bmicBlocks(h, 0x30, drive, block, buf, length, OUT);
}

// Puts second in the high byte and first in the low byte: first 3 and second 2 give 2 * 256 + 3 =
// 515.
IFACERESULT SenseBusParameters(unsigned short h, unsigned char first, unsigned char second,
                               void *buf) {
  return bmic(h, kSenseBusParameters, 0, buf, uint32_t{second} * 256 + first);
}
IFACERESULT SenseSubsystemInfo(unsigned short h, void *buf) {
  return bmic(h, kSenseSubsystemInfo, 0, buf);
}
IFACERESULT SenseSurfaceStatus(unsigned short h, void *buf) {
  return bmic(h, kSenseSurfaceStatus, 0, buf);
}
IFACERESULT SetDriveTrayLEDs(unsigned short h, void *buf) {
  return bmic(h, kSetDriveTrayLEDs, 0, buf);
}
IFACERESULT SenseDriveTrayLEDs(unsigned short h, void *buf) {
  return bmic(h, kSenseDriveTrayLEDs, 0, buf);
}

// The lower 31 bits of the block word hold the timeout and the top bit the lock flag. A negative
// timeout becomes the largest value, 0x7FFFFFFF; a timeout of 30 with the flag set gives
// 0x8000001E.
IFACERESULT LockManagement(unsigned short h, int32_t timeout, unsigned char lockFlag, void *buf) {
  uint32_t block = timeout < 0 ? 0x7FFFFFFFu : static_cast<uint32_t>(timeout);
  if (lockFlag != 0)
    block |= 0x80000000u;
  return bmic(h, kLockManagement, 0, buf, block);
}

IFACERESULT IdentifyLogicalDriveExtended(unsigned short h, unsigned char drive, void *buf) {
  return bmic(h, kIdentifyLogicalDriveExtended, drive, buf);
}
// The drive is addressed through the block word, translated by blockNumberFromDriveNumber, so the
// unit stays 0.
IFACERESULT IdentifyPhysicalDrive2(unsigned short h, unsigned char drive, void *buf) {
  return bmic(h, kIdentifyPhysicalDrive2, 0, buf, blockNumberFromDriveNumber(h, drive));
}
IFACERESULT SenseRedControllerParams(unsigned short h, void *buf) {
  return bmic(h, kSenseRedControllerParams, 0, buf);
}
IFACERESULT SetRedControllerParams(unsigned short h, void *buf) {
  return bmic(h, kSetRedControllerParams, 0, buf);
}
IFACERESULT SenseExpansionConfiguration(unsigned short h, void *buf) {
  return bmic(h, kSenseExpansionConfiguration, 0, buf);
}
// Sends just 32 bytes, unlike the 512 of the other set commands.
IFACERESULT ReorderLogicalDrives(unsigned short h, void *buf) {
  return bmic(h, kReorderLogicalDrives, 0, buf);
}
IFACERESULT SetSurfaceDelay(unsigned short h, void *buf) {
  return bmic(h, kSetSurfaceDelay, 0, buf);
}

IFACERESULT BackgroundActivityControl(unsigned short h, signed char flag) {
  unsigned char code = flag == 0 ? 0x98 : flag == 1 ? 0x99 : 0;
  // The command has no data, hence the null buffer with length 0.
  return Iface_BmicCommand(h, code, 0, 0, nullptr, 0, OUT, 0);
}

// The caller chooses the length here, so a null buffer is accepted as long as the length is 0.
IFACERESULT ReadServerNameMapping(unsigned short h, void *buf, uint32_t length) {
  if (buf == nullptr && length != 0)
    return IFACE_NOT_SUPPORTED;
  return Iface_BmicCommand(h, 0xD7, 0, 0, buf, length, IN, 0);
}
IFACERESULT WriteServerNameMapping(unsigned short h, void *buf, uint32_t length) {
  if (buf == nullptr && length != 0)
    return IFACE_NOT_SUPPORTED;
  return Iface_BmicCommand(h, 0xD6, 0, 0, buf, length, OUT, 0);
}

// Turns the raw inquiry answer into the caller's record. The record is written only on success;
// after a failure it still holds its earlier contents.
IFACERESULT SCSIInquiry(unsigned short h, SCSI_INQUIRY_RECORD *record) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr || record == nullptr)
    return IFACE_NOT_SUPPORTED;
  unsigned char answer[40] = {};
  IFACERESULT status = SCSIInquiryData(ctx->dwInfoMgrObject,
                                       static_cast<unsigned short>(ctx->dwInterface), answer);
  if (status == IFACE_SUCCESS) {
    // The low five bits are the device type; the upper three are the peripheral qualifier and are
    // dropped.
    record->bPeripheralType = answer[0] & 0x1F;
    // Standard inquiry layout: vendor in bytes 8-15, product in 16-31, revision in 32-35.
    std::memcpy(record->bVendorId, answer + 8, 8);
    std::memcpy(record->bProductId, answer + 16, 16);
    std::memcpy(record->bRevision, answer + 32, 4);
    // Only bytes 36-39 of the 40-byte answer lie beyond the revision; the rest reads as zero.
    std::memcpy(record->bInquiry36, answer + 36, 4);
    std::memset(record->bZero40, 0, sizeof record->bZero40);
  }
  return status;
}

// Sends one command whose answer holds three sections, starting at 4, 270 and 536. The
// identification fields come from the first and third, bSecondData from the second. Either output
// pointer may be null, and that part is then skipped.
IFACERESULT PassThroughSpecialInquiry(unsigned short h, unsigned char drive,
                                      SPECIAL_INQUIRY_RECORD *record,
                                      ESCSIDEVICESTATUS *deviceStatus) {
  auto answer = std::make_unique<unsigned char[]>(kSpecialInquiryLength);
  // The record below is filled whatever the status, so the buffer has to start as zeros.
  std::memset(answer.get(), 0, kSpecialInquiryLength);
  const unsigned char *a = answer.get();
  IFACERESULT status = Iface_BmicCommand(h, kSpecialInquiry, blockNumberFromDriveNumber(h, drive),
                                         0, answer.get(), kSpecialInquiryLength, IN, 0);
  if (record != nullptr) {
    record->bPeripheralType = a[14] & 0x7F;
    std::memcpy(record->bVendorId, a + 22, 8);
    std::memcpy(record->bProductId, a + 30, 16);
    // The third section repeats the first one's layout 532 bytes further on: 22 + 532 = 554 and 30
    // + 532 = 562.
    std::memcpy(record->bThirdVendorId, a + 554, 8);
    std::memcpy(record->bThirdProductId, a + 562, 16);
    std::memcpy(record->bSecondData, a + 284, 64);
  }
  if (status == IFACE_SUCCESS && deviceStatus != nullptr) {
    // Runs only on success. The sections are taken in order until the conversion returns false,
    // after which the remaining ones are not looked at.
    for (size_t section : {4u, 270u, 536u}) {
      const unsigned char *s = a + section;
      if (!PassThroughSpecialInquirySCSISenseToDeviceStatus(s[0], s[1], s[3], *deviceStatus))
        break;
    }
  }
  return status;
}

// Any failure of the identify command reads as "not installed"; no error is passed on.
uint32_t isWEXAFCDaughterBoardInstalled(unsigned short h) {
  unsigned char identify[512] = {};
  return IdentifyController(h, identify) == IFACE_SUCCESS && identify[kDaughterBoardByte] == 2;
}

// Asks twice: first for the 8-byte header to learn the count, then for the header with that many
// names. With a count of 3 the second read is 3 * 16 + 8 = 56 bytes. The caller's buffer must hold
// 8 bytes plus 16 per name, up to 127 names, and is written only on success.
IFACERESULT GetWorldWideNameList(unsigned short h, void *list) {
  if (list == nullptr)
    return IFACE_NOT_SUPPORTED;
  unsigned char header[8] = {};
  IFACERESULT status = Iface_BmicCommand(h, kWorldWideNames, 0, 0, header, sizeof header, IN, 0);
  if (status != IFACE_SUCCESS)
    return status;
  // The list buffer holds 127 names; a larger count from the controller is cut to that.
  uint32_t asked = zrv_be32(header);
  if (asked > kMaxWorldWideNames)
    asked = kMaxWorldWideNames;
  auto answer = std::make_unique<unsigned char[]>(WORLD_WIDE_NAME_LIST_SIZE);
  std::memset(answer.get(), 0, WORLD_WIDE_NAME_LIST_SIZE);
  status = Iface_BmicCommand(h, kWorldWideNames, 0, 0, answer.get(), asked * 16 + 8, IN, 0);
  if (status == IFACE_SUCCESS) {
    // The count may have changed between the two reads, so it is taken again from the second
    // answer. A smaller one is used as it is.
    uint32_t count = zrv_be32(answer.get());
    if (count > asked)
      count = asked; // only that many names were read
    auto *out = static_cast<unsigned char *>(list);
    // The count is stored in the host's byte order, and bytes 4-7 of the caller's list are not
    // written.
    std::memcpy(out, &count, 4);
    std::memcpy(out + 8, answer.get() + 8, count * 16);
  }
  return status;
}

// Writes the name as text for fibre-attached controllers and an empty string for others. Even an
// unknown handle gives IFACE_SUCCESS, so callers tell "no name" by the empty string. The buffer
// must hold the whole text and its null, as no size is passed.
IFACERESULT GetWorldWideName(unsigned short h, char *text) {
  if (text == nullptr)
    return IFACE_NOT_SUPPORTED;
  text[0] = '\0';
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr)
    return IFACE_SUCCESS;
  // A WEXA controller counts only when its slot type says it sits behind a fibre host.
  bool fibre = ctx->dwInterface == INTERFACE_FCM || ctx->dwInterface == INTERFACE_HOST ||
               (ctx->dwInterface == INTERFACE_WEXA &&
                ctx->dwSlotType == SLOT_TYPE_BEHIND_FIBRE_HOST);
  if (fibre) {
    FcWWN names(ctx->area.fcHost.bNodeName[0], ctx->area.fcHost.bPortName[0]);
    std::string wwn = names.oWorldWideName();
    // The + 1 copies the terminating null too.
    std::memcpy(text, wwn.c_str(), wwn.size() + 1);
  }
  return IFACE_SUCCESS;
}

// Fills an IM_DRIVE_DETAILS, so record must point to at least that many bytes. It is cleared
// before the handle is checked, which means that a failed call leaves zeros too.
IFACERESULT ReadLogDrvInfo(unsigned short h, unsigned char drive, void *record) {
  if (record == nullptr)
    return IFACE_NOT_SUPPORTED;
  auto *details = static_cast<IM_DRIVE_DETAILS *>(record);
  std::memset(details, 0, sizeof *details);
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr)
    return IFACE_NOT_SUPPORTED;
  IM_HANDLE object = 0;
  long lookup = 0;
  IFACERESULT result = IFACE_SUCCESS;
  // The information manager works with its own object handles, so the drive number is translated
  // first; failing that, the drive does not exist.
  if (!GetLogicalDriveInfoManagerHandle(ctx->dwInfoMgrObject, drive, object, lookup)) {
    result = IFACE_NO_SUCH_LOGICAL_DRIVE;
    crLastError = COMMANDRESULT_LIGHT;
  } else {
    uint32_t length = sizeof *details;
    IM_STATUS status = yska::imGetObjectInfo(object, IM_INFO_DRIVE_DETAILS, details, &length);
    if (status == IM_STATUS_DRIVER_ERROR || status == IM_STATUS_UNSUPPORTED ||
        status == IM_STATUS_NO_MORE_OBJECTS) {
      // These three statuses still return IFACE_SUCCESS, with an all-zero record: the drive exists
      // but has no details to give. The second clearing removes anything written before the query
      // stopped.
      std::memset(details, 0, sizeof *details);
    } else if (status == IM_STATUS_NOT_PRESENT) {
      result = IFACE_NO_SUCH_DEVICE;
      crLastError = COMMANDRESULT_LIGHT;
    } else if (status != IM_STATUS_SUCCESS) {
      result = IFACE_COMMAND_FAILED;
      crLastError = COMMANDRESULT_LIGHT;
    }
  }
  // Guarantees a terminated name even when the answer fills the whole field.
  details->szOSName[23] = '\0';
  return result;
}

// Operation 0 rescans or registers the drive with the operating system, and 1 deregisters it.
IFACERESULT ManageOSRegistration(unsigned short h, unsigned char drive, int32_t operation) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr)
    return IFACE_NOT_SUPPORTED;
  IM_HANDLE object = 0;
  long lookup = 0;
  bool done = false;
  if (GetLogicalDriveInfoManagerHandle(ctx->dwInfoMgrObject, drive, object, lookup)) {
    if (operation != 0 && operation != 1)
      return IFACE_SUCCESS;
    uint32_t infoType = operation == 0 ? IM_SET_RESCAN_OR_REGISTER : IM_SET_DEREGISTER;
    // No data goes with the request; the info type alone tells the manager what to do.
    done = yska::imSetObjectInfo(object, infoType, nullptr, nullptr) == IM_STATUS_SUCCESS;
  }
  if (done)
    return IFACE_SUCCESS;
  // Reached when the drive was not found or the request failed. A failed deregistration is
  // recorded as the hard error, other failures as the light one.
  crLastError = operation == 1 ? COMMANDRESULT_HARD : COMMANDRESULT_LIGHT;
  return IFACE_COMMAND_FAILED;
}

} // extern "C"
