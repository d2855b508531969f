/*
 * Builds BMIC and SCSI requests, sends them to the information manager and turns the answers into
 * interface results. The public senders find the target object, fill a zeroed request with a sense
 * buffer they own, and pass both to runAttempts, which sends and maps until an answer asks for no
 * further attempt or the budget is spent. A device answer is decoded in stages: device status,
 * then sense key, then additional sense code. Failures of the information manager itself take a
 * separate mapping and end the command at once. Both mappings share crLastError, which some early
 * failures leave untouched, so it is only meaningful together with the returned result.
 */
#include "command_transport.h"

#include "controller_context.h"
#include "handle_cache.h"
#include "info_manager.h"

#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

// SCSI device statuses.
constexpr unsigned char kStatusGood = 0x00;
constexpr unsigned char kStatusCheckCondition = 0x02;
constexpr unsigned char kStatusBusy = 0x08;
constexpr unsigned char kStatusReservationConflict = 0x18;

// Sense keys.
constexpr unsigned char kKeyNoSense = 0, kKeyRecoveredError = 1, kKeyNotReady = 2,
                        kKeyMediumError = 3, kKeyHardwareError = 4, kKeyIllegalRequest = 5,
                        kKeyUnitAttention = 6;

// Offsets in the 17-byte sense result.
constexpr int kSenseKeyByte = 2, kAscByte = 12, kAscqByte = 13;

// The variable is read again at each pause, so a change takes effect during a running command.
// Only a complete decimal number up to 60000 counts: "250" gives 250 ms and "0" gives no delay,
// while "5s", an empty text or "70000" fall back to the default of 2000 ms.
unsigned retryDelayMs() {
  if (const char *text = std::getenv(YSKA_RETRY_DELAY_MS_ENV)) {
    char *end = nullptr;
    unsigned long ms = std::strtoul(text, &end, 10);
    if (end != text && *end == '\0' && ms <= 60000)
      return static_cast<unsigned>(ms);
  }
  return DELAY_SEC_BETWEEN_RETRIES * 1000;
}

void pauseBeforeRetry() {
  unsigned ms = retryDelayMs();
  // Splits the delay so that the nanosecond part stays below one second, as nanosleep requires:
  // 1500 ms becomes 1 s and 500000000 ns.
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal can end nanosleep early; it then stores the remaining time in pause, so the loop
  // sleeps only for the rest.
  while (nanosleep(&pause, &pause) != 0) {
  }
}

// Additional sense code and qualifier, under NOT READY, HARDWARE ERROR or ILLEGAL REQUEST.
ScsiParse ParseScsiAdditionalSenseCode(unsigned char asc, unsigned char ascq) {
  switch (asc) {
  // The only additional sense code that asks for another attempt; the others here are final
  // answers.
  case 0x04: return {IFACE_COMMAND_FAILED, true, true}; // logical unit not ready
  case 0x1D: return {IFACE_MISCOMPARE, true, false};
  case 0x20: // ParseScsiAdditionalSenseCodeQualifier
    // The qualifier separates a denied access (1 or 2) from a bad key (3), so callers can tell
    // these refusals from an ordinary command failure.
    if (ascq == 0x01 || ascq == 0x02)
      return {IFACE_ACCESS_DENIED, true, false};
    if (ascq == 0x03)
      return {IFACE_INVALID_KEY, true, false};
    return {IFACE_COMMAND_FAILED, true, false};
  case 0x24: return {IFACE_COMMAND_FAILED, true, false};
  case 0x25: return {IFACE_NO_SUCH_LOGICAL_DRIVE, true, false};
  // Not of the hard class, unlike the other codes here, so mapDeviceAnswer records it as
  // COMMANDRESULT_LIGHT.
  case 0x3A: return {IFACE_NO_SUCH_DEVICE, false, false}; // medium not present
  default: return {IFACE_COMMAND_FAILED, true, false};
  }
}

ScsiParse ParseScsiSenseKey(const unsigned char *sense) {
  // The key is the low four bits of the byte; the upper bits are masked off, so 0x26 is still read
  // as key 6, UNIT ATTENTION.
  switch (sense[kSenseKeyByte] & 0x0F) {
  case kKeyNoSense:
  // A recovered error means the command did complete, so it counts as success and the command
  // status is still checked afterwards.
  case kKeyRecoveredError: return {IFACE_SUCCESS, false, false};
  case kKeyNotReady:
  case kKeyHardwareError:
  case kKeyIllegalRequest: return ParseScsiAdditionalSenseCode(sense[kAscByte], sense[kAscqByte]);
  case kKeyMediumError: return {IFACE_NO_SUCH_DEVICE, true, false};
  // The device reports a changed condition, such as a reset, instead of running the command, so
  // the same request is sent again.
  case kKeyUnitAttention: return {IFACE_COMMAND_FAILED, true, true};
  default: return {IFACE_COMMAND_FAILED, true, false};
  }
}

// Maps a device answer (information-manager status 0 or 2); writes crLastError.
IFACERESULT mapDeviceAnswer(unsigned char deviceStatus, uint16_t commandStatus,
                            const unsigned char *sense, bool &retry) {
  ScsiParse parse = ParseScsiStatus(deviceStatus, sense);
  retry = parse.retry;
  if (parse.result != IFACE_SUCCESS) {
    crLastError = parse.classFlag ? COMMANDRESULT_HARD : COMMANDRESULT_LIGHT;
    return parse.result;
  }
  // A good device status is not enough: the command status must also be 0, 1 or 2. A good status
  // with command status 4, for example, becomes a hard IFACE_COMMAND_FAILED with no retry.
  if (commandStatus <= 2) {
    crLastError = COMMANDRESULT_SUCCESS;
    return IFACE_SUCCESS;
  }
  retry = false;
  crLastError = COMMANDRESULT_HARD;
  return IFACE_COMMAND_FAILED;
}

// Copies the sense fields a caller may want to inspect. A null info means the caller does not want
// them, as with BMIC commands and SCSIInquiryData.
void fillReturnInfo(SCSIRETURNINFO *info, const unsigned char *sense) {
  if (info == nullptr)
    return;
  info->bReserved[0] = 0;
  info->bReserved[1] = 0;
  info->bResponseCode = sense[0];
  info->bSenseKey = sense[kSenseKeyByte] & 0x0F;
  for (int i = 0; i < 4; ++i)
    info->bInformation[i] = sense[3 + i];
  info->bASC = sense[kAscByte];
  info->bASCQ = sense[kAscqByte];
}

// One command's attempts: send, map, pause while the device asks for another attempt.
template <typename Request>
IFACERESULT runAttempts(IM_HANDLE object, uint32_t control, unsigned long direction,
                        Request &request, unsigned budget, unsigned char *sense,
                        SCSIRETURNINFO *info) {
  // With no information manager bound, or an object that was closed with the host, the request
  // cannot be sent: it fails before any answer and leaves the last-error word as it was.
  if (object == 0 || g_pfInfoManagerControlObject == nullptr)
    return IFACE_NOT_SUPPORTED;
  // The budget must be at least 1: with 0 the loop would end before sending and return this
  // initial success. When the device keeps asking for a retry, the result of the last attempt is
  // returned; 60 attempts at the default pause take about two minutes.
  IFACERESULT result = IFACE_SUCCESS;
  bool retry = true;
  while (retry) {
    if (budget == 0)
      break;
    --budget;
    // The same request object is reused for each attempt, so both answer fields are cleared to
    // keep the previous attempt's status from being taken for the new one.
    request.bDeviceStatus = 0;
    request.wCommandStatus = 0;
    IM_STATUS status = yska::imControlObject(object, control, static_cast<uint32_t>(direction),
                                             &request, 40);
    // With these two statuses the device itself has answered, so its own status decides. With any
    // other status the answer fields are not consulted.
    if (status == IM_STATUS_SUCCESS || status == IM_STATUS_BUFFER_TOO_BIG) {
      result = mapDeviceAnswer(request.bDeviceStatus, request.wCommandStatus, sense, retry);
    } else {
      result = mapInfoManagerStatusToIfaceResult(status);
      retry = false;
    }
    // Runs on each failed attempt, so after a retry that succeeds info still describes the earlier
    // failure. Check the returned result before reading it.
    if (result != IFACE_SUCCESS)
      fillReturnInfo(info, sense);
    if (retry)
      pauseBeforeRetry();
  }
  return result;
}

} // namespace

ScsiParse ParseScsiStatus(unsigned char deviceStatus, const unsigned char *sense) {
  switch (deviceStatus) {
  case kStatusGood: return {IFACE_SUCCESS, false, false};
  // Status 1 is decoded from the sense data just like CHECK CONDITION, so it can end as success,
  // failure or retry.
  case 0x01:
  case kStatusCheckCondition: return ParseScsiSenseKey(sense);
  case kStatusBusy:
  // Busy and reservation conflict end the command without a retry and are recorded as light
  // failures; unlisted statuses are hard ones.
  case kStatusReservationConflict: return {IFACE_COMMAND_FAILED, false, false};
  default: return {IFACE_COMMAND_FAILED, true, false};
  }
}

IFACERESULT mapInfoManagerStatusToIfaceResult(IM_STATUS status) {
  switch (status) {
  case IM_STATUS_DRIVER_ERROR: crLastError = COMMANDRESULT_HARD; return IFACE_COMMAND_FAILED;
  // Leaves crLastError as an earlier command set it, unlike the other cases.
  case IM_STATUS_NOT_PRESENT: return IFACE_NOT_PRESENT;
  default:
    // Every other status, listed or not, is a failure without a device answer: never success.
    crLastError = COMMANDRESULT_SUCCESS;
    return IFACE_NOT_SUPPORTED;
  }
}

bool PassThroughSpecialInquirySCSISenseToDeviceStatus(unsigned char command,
                                                      unsigned char scsiStatus,
                                                      unsigned char senseKey,
                                                      ESCSIDEVICESTATUS &status) {
  // Only UNIT ATTENTION and NO SENSE go on to the command check below; the other keys return false
  // here. A recovered error therefore counts as SCSI_DEVICE_FAILED, although ParseScsiSenseKey
  // treats it as success.
  if (scsiStatus == kStatusCheckCondition) {
    // PassThroughSpecialInquirySCSICheckConditionToDeviceStatus
    if (senseKey == kKeyUnitAttention) {
      status = SCSI_DEVICE_NOT_READY;
    } else if (senseKey == kKeyNotReady || senseKey == kKeyMediumError) {
      status = SCSI_DEVICE_NOT_READY;
      return false;
    } else if (senseKey != kKeyNoSense) {
      status = SCSI_DEVICE_FAILED;
      return false;
    } else {
      status = SCSI_DEVICE_GOOD;
    }
  } else if (scsiStatus != kStatusGood) {
    status = SCSI_DEVICE_FAILED;
    return false;
  }
  // Even with a good status, a section passes only for these three command codes; any other marks
  // the device as failed.
  if (command != 0x12 && command != 0x00 && command != 0x22) {
    status = SCSI_DEVICE_FAILED;
    return false;
  }
  status = SCSI_DEVICE_GOOD;
  return true;
}

IFACERESULT Iface_BmicCommand(unsigned short h, unsigned char code, unsigned long blockWord,
                              unsigned char unit, void *buffer, unsigned long length,
                              unsigned long direction, unsigned short blockCount) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr)
    return IFACE_NOT_SUPPORTED;
  // Zero-filled and owned by this function, while the request only borrows the pointer. It must
  // live until runAttempts returns, because the information manager and the mapping both use it.
  auto sense = std::make_unique<unsigned char[]>(INFOMGR_RESULT_SIZE);
  INFOMGR_BMIC_REQUEST request = {};
  request.bCommand = code;
  request.dwDetails = static_cast<uint32_t>(blockWord);
  request.bLUN = unit;
  request.pIOBuffer = buffer;
  request.dwIOBufferSize = static_cast<uint32_t>(length);
  request.dwTimeoutInSec = INFOMGR_REQUEST_TIMEOUT;
  request.pBMICResult = sense.get();
  request.dwBMICResultSize = INFOMGR_RESULT_SIZE;
  request.dwBlockCount = blockCount;
  return runAttempts(ctx->dwInfoMgrObject, IM_CONTROL_BMIC, direction, request,
                     MAX_BMIC_RETRY_TIMES, sense.get(), nullptr);
}

// The interface type is accepted but plays no part in the request; the object alone decides where
// the command goes.
IFACERESULT SendScsiCommandToDevice(IM_HANDLE object, InterfaceType, void *cdb,
                                    unsigned char cdbLength, void *buffer, unsigned long length,
                                    unsigned long hostScsiFlags, unsigned long direction,
                                    SCSIRETURNINFO *info) {
  auto sense = std::make_unique<unsigned char[]>(INFOMGR_RESULT_SIZE);
  INFOMGR_SCSI_REQUEST request = {};
  request.pCDB = cdb;
  request.bCDBSize = cdbLength;
  request.pIOBuffer = buffer;
  request.dwIOBufferSize = static_cast<uint32_t>(length);
  request.dwHostSCSIFlags = static_cast<uint32_t>(hostScsiFlags);
  request.dwTimeoutInSec = INFOMGR_REQUEST_TIMEOUT;
  request.pSCSIResult = sense.get();
  request.dwSCSIResultSize = INFOMGR_RESULT_SIZE;
  return runAttempts(object, IM_CONTROL_SCSI, direction, request, MAX_SCSI_RETRY_TIMES,
                     sense.get(), info);
}

IFACERESULT Iface_SendSCSICommandToController(IM_HANDLE object, InterfaceType type, void *cdb,
                                              unsigned char cdbLength, void *buffer,
                                              unsigned long length, unsigned long hostScsiFlags,
                                              unsigned long direction, SCSIRETURNINFO *info) {
  return SendScsiCommandToDevice(object, type, cdb, cdbLength, buffer, length, hostScsiFlags,
                                 direction, info);
}

IFACERESULT Iface_SendSCSICommandToPhysicalDevice(IM_HANDLE controllerObject, InterfaceType type,
                                                  unsigned char bus, unsigned char target,
                                                  void *cdb, unsigned char cdbLength,
                                                  void *buffer, unsigned long length,
                                                  unsigned long hostScsiFlags,
                                                  unsigned long direction, SCSIRETURNINFO *info) {
  IM_HANDLE device = 0;
  long status = 0;
  // Only a search that ran out of objects proves that the device does not exist. Any other lookup
  // failure is reported as IFACE_NOT_SUPPORTED, so callers should not take it for a missing
  // device.
  if (!GetPhysicalDeviceInfoManagerHandle(controllerObject, bus, target, device, status))
    return status == IM_STATUS_NO_MORE_OBJECTS ? IFACE_NO_SUCH_DEVICE : IFACE_NOT_SUPPORTED;
  return SendScsiCommandToDevice(device, type, cdb, cdbLength, buffer, length, hostScsiFlags,
                                 direction, info);
}

IFACERESULT Iface_SendSCSICommandToLogicalDrive(IM_HANDLE controllerObject, InterfaceType type,
                                                unsigned char drive, void *cdb,
                                                unsigned char cdbLength, void *buffer,
                                                unsigned long length, unsigned long hostScsiFlags,
                                                unsigned long direction, SCSIRETURNINFO *info) {
  IM_HANDLE device = 0;
  long status = 0;
  if (!GetLogicalDriveInfoManagerHandle(controllerObject, drive, device, status))
    return status == IM_STATUS_NO_MORE_OBJECTS ? IFACE_NO_SUCH_LOGICAL_DRIVE : IFACE_NOT_SUPPORTED;
  return SendScsiCommandToDevice(device, type, cdb, cdbLength, buffer, length, hostScsiFlags,
                                 direction, info);
}

IFACERESULT SCSIInquiryData(IM_HANDLE object, unsigned short type, void *answer) {
  // The allocation length 0x28 in the fifth byte is 40, the same as the buffer length passed
  // below; change both together, along with the size callers provide.
  unsigned char cdb[6] = {0x12, 0x00, 0x00, 0x00, 0x28, 0x00};
  return SendScsiCommandToDevice(object, static_cast<InterfaceType>(type), cdb, sizeof cdb,
                                 answer, 40, kHostScsiFlagsNone, IM_DIRECTION_IN, nullptr);
}

unsigned long blockNumberFromDriveNumber(unsigned short h, unsigned char drive) {
  if (isFCMInterface(h))
    return drive;
  // Drive 3 becomes 0x03000000. The cast comes before the shift because a drive of 128 or more
  // would overflow a signed int.
  return static_cast<unsigned long>(drive) << 24;
}

unsigned long ChangeDWordOrder(unsigned long value) {
  // Works on the low 32 bits only, even where unsigned long is wider: 0x12345678 becomes
  // 0x78563412.
  return __builtin_bswap32(static_cast<uint32_t>(value));
}

unsigned short ChangeWordOrder(unsigned short value) { return __builtin_bswap16(value); }

void ConvertValueToLittleEndian(unsigned char *p, int n, int value) {
  // Going through unsigned int avoids sign extension: -1 stored in 8 bytes gives four zero bytes,
  // then four 0xFF bytes.
  unsigned long v = static_cast<unsigned int>(value);
  // Fills from the last byte backwards, so a short field keeps the low bytes: 0x12345 with n = 2
  // is stored as 23 45. With n of 0 nothing is written.
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
}
