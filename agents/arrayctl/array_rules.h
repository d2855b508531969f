// The value words the array-controller agent derives from its controllers' answers: controller,
// accelerator, battery, storage box, physical and logical drives, tape log pages. Pure functions of the answer
// bytes, so that each rule is tested as a table of cases.
#ifndef ZRV_AGENTS_ARRAYCTL_ARRAY_RULES_H
#define ZRV_AGENTS_ARRAYCTL_ARRAY_RULES_H

#include "byte_order.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zrv::arrayctl {

// Little-endian fields of an answer.
inline uint16_t le16(const uint8_t *p, size_t at) { return zrv_le16(p + at); }
inline uint32_t le32(const uint8_t *p, size_t at) { return zrv_le32(p + at); }
// A fixed-width text of an answer up to its first NUL, trailing blanks cut.
std::string answerText(const uint8_t *p, size_t width);

// ---- controller (identify 0x11) ----
// The controller model word by board id (1 for an unlisted id); the revision letter "C" turns 7
// and 6 into 11.
int32_t controllerModel(uint32_t boardId, char revisionLetter);
// The standard-interface word: 5 for every listed board id but 0x7A3D4001 and 0x7A3D4002; those
// and unlisted ids report 1 (other), the identify answer holding no source for it.
int32_t standardInterface(uint32_t boardId);

// ---- accelerator (cache status 0xC1) ----
namespace cacheans {
constexpr size_t kDisableMask = 0, kReadSize = 4, kTotalSize = 38, kBatteryCount = 40, kChargedBatteries = 42,
                 kFailedBatteries = 44, kStatus = 46, kFlags = 47, kErrorCode = 48, kReadErrors = 50,
                 kWriteErrors = 54, kSizeUnit = 217, kTotalMemory = 222, kReadPercent = 224, kWritePercent = 225,
                 kBoardSerial = 228, kBoardSerialWidth = 32;
}
// An accelerator size in kilobytes from a size word of the answer and its unit byte: the word
// counts units of 2^unit kilobytes, so a unit of 10 (megabytes) multiplies it by 1,024 and a unit
// of 0 leaves it as it is; a unit of 16 or more reads as 0.
int32_t acceleratorSizeKb(uint16_t words, uint8_t unit);
// The accelerator status word and its text: bit 0 3 "Enabled.", bit 1 4 "Temporarily disabled.",
// bit 2 5 "Permanently Disabled.", none 2 "Disabled.", other bits 2 "Unknown Status.".
int32_t acceleratorStatus(uint8_t bits);
const char *acceleratorStatusText(uint8_t bits);
// The error code by the answer's error word (read only when flag bit 1 or 2 is set; else 2).
int32_t acceleratorErrorCode(uint8_t flags, uint16_t error);
// The battery word from the count n and the 4-bit maps of failed and charged batteries: n = 0 6
// (not present); 100 f / n of 26 or more 4; no failed 2; 100 h / n below 75 3 (h = charging: neither
// charged nor failed); else 5.
int32_t batteryStatus(unsigned count, uint16_t failedMap, uint16_t chargedMap);
// "OK.", "Recharging.", "Failed.", "Degraded."; null for "not present" (no trap).
const char *batteryText(int32_t battery);
// The accelerator condition: 1 when the status is 2 or no logical drive is configured; 4 when the
// battery is 4 or the status 5; 3 when the battery is 3 or 5, the bad data 3 or the status 4; else 2.
int32_t acceleratorCondition(int32_t status, int32_t battery, int32_t badData, bool logicalDrivesConfigured);

// ---- storage box (bus parameters 0x65) ----
namespace boxans {
constexpr size_t kPresent = 36, kVendor = 40, kModel = 48, kFirmware = 64, kSerial = 68, kCode = 93, kRevision = 100,
                 kFan = 101, kTemperature = 102, kPanel = 103, kPower = 104, kHotPlug = 106;
}
struct BoxValues {
  int32_t backplaneVersion, totalBays, placement, duplex, fan, temperature, panel, power, condition;
};
// The box's values from its bus answer (7-character box code; state bytes as the answer keeps them).
BoxValues boxValues(const uint8_t *bus);
// Location and placement from the fourth character of a box code: "I" 2, "E" 3, else 1.
int32_t boxPlacement(const uint8_t *bus);

// ---- physical drive ----
// 2 for 7101-7299, 3 for 9901-10099, 4 for 14901-15099 rpm, else 1.
int32_t rotationalSpeed(unsigned rpm);
// Megabytes: ((block size >> 7) × block count) >> 13.
uint32_t driveSizeMb(uint16_t blockSize, uint32_t blocks);
// The condition of a physical-drive status (3 failed, 4 predictive failure, 2 OK) and whether it is
// configured; raised to 3 when a threshold was passed.
int32_t physicalDriveCondition(int32_t status, bool configured, bool thresholdPassed);
const char *physicalDriveConditionText(int32_t condition);
// A 32-bit counter of a monitor page, or a 16-bit one (0xFFFF reads -1).
int32_t monitorCounter(const uint8_t *page, size_t at, bool wide16);

// ---- logical drive ----
// RAID word 0 2, 1 4, 2 3, 3 5, 5 7, else 1.
int32_t faultTolerance(uint8_t raid);
// The status word: byte + 2 for 0-12, else 1; and the status text of the byte.
int32_t logicalDriveStatus(uint8_t statusByte);
const char *logicalDriveStatusText(uint8_t statusByte);
// The condition of a logical drive from its status byte (the object's status = byte + 2).
int32_t logicalDriveCondition(uint8_t statusByte);
// 100 - remaining × 100 / total, cut toward zero (0 for an empty drive).
int32_t percentRebuilt(uint32_t remaining, uint32_t total);

// ---- tape drive log pages ----
// One parameter of a log page: the page length at bytes 2-3 (at most 1,024), parameters from byte 4
// as {code (u16 big-endian), control, length, value}; values of 1-4 bytes big-endian, an 8-byte
// value by its low four bytes. False when missing or of another length.
bool readLogParam(const uint8_t *page, size_t size, uint16_t code, int32_t &value);

} // namespace zrv::arrayctl
#endif
