// Building and refreshing the FcaList, and the derivations of the statuses and conditions of host
// controllers, storage systems, array controllers, accelerators, drives, spares and the
// environment. The derivations are plain functions of the controllers' answers so that they can
// be checked case by case.
#ifndef ZRV_AGENTS_FIBREARRAY_FCA_MODEL_H
#define ZRV_AGENTS_FIBREARRAY_FCA_MODEL_H

#include "fca_list.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fca {

struct FcaSense;

// ---- controller answer layouts (the fields the agent reads) ----

// Identify controller (0x11, 512 bytes).
namespace idctl {
constexpr size_t kSize = 512;
constexpr size_t kLogDrvCount = 0, kBoardId = 1, kFirmware = 5, kPresentMap = 18, kNonDiskMap = 31;
constexpr size_t kFlags = 41, kBusCount = 44, kTargetsPerBus = 53, kLargePresentMap = 54, kLargeNonDiskMap = 86;
constexpr size_t kRedundant = 105, kRedundancyType = 106, kRedundancyFlags = 107, kRedundancyError = 108;
constexpr uint8_t kFlagExtended = 0x80;
} // namespace idctl

// Box and controller identification (0x66, 512 bytes).
namespace subsys {
constexpr size_t kSize = 512;
constexpr size_t kSlot = 0, kSerial = 4, kSerialWidth = 32, kCtlrWwn = 36, kCtlrSerial = 44, kCtlrSerialWidth = 32;
constexpr size_t kSystemBoard = 180, kSystemRev = 203, kPowerBoard = 212, kPowerRev = 235;
constexpr size_t kScsiBoard = 244, kScsiRev = 267, kFanBoard = 276, kFanRev = 299;
constexpr size_t kSupply1 = 308, kSupply1Rev = 331, kSupply1Fw = 334;
constexpr size_t kSupply2 = 340, kSupply2Rev = 363, kSupply2Fw = 366;
constexpr size_t kBoxWwn = 420;
constexpr size_t kBoardTextWidth = 23;
} // namespace subsys

// Controller parameters (0x64, 512 bytes).
namespace params {
constexpr size_t kSize = 512, kName = 82, kNameWidth = 32;
}

// Accelerator status (0xC1, 512 bytes).
namespace accel {
constexpr size_t kSize = 512;
constexpr size_t kDriveWord = 0, kReadCache = 4, kWriteCache = 6, kFlags = 32, kErrCode = 36;
constexpr size_t kBatteryCount = 40, kChargedMask = 42, kFailedMask = 44, kNotPresent = 46, kTotalMemory = 222;
} // namespace accel

// ---- derivations of Part of the list (host controllers, boxes, array controllers) ----

uint8_t hostCondition(uint8_t status);
uint8_t cntlrCondition(uint8_t status);
// 1 when the identify answer shows a standby controller of a pair.
bool isStandby(const uint8_t *identify);
uint8_t currentRole(const uint8_t *identify);
uint8_t redundancyType(uint8_t raw);
uint8_t redundancyError(uint8_t raw);
uint8_t accelStatus(bool notPresent, uint32_t flags);
uint8_t accelBadData(uint32_t flags);
uint8_t accelErrCode(uint32_t flags, uint16_t code);
uint8_t batteryStatus(unsigned count, uint16_t failed, uint16_t charged);
uint8_t accelConditionFromStatus(uint8_t status);
uint8_t accelCondition(uint8_t battery, uint8_t statusCondition, uint8_t badData);
uint8_t cntlrOverall(uint8_t cntlrCond, uint8_t accelCond);
// Two conditions of a redundant pair: both 4 give 4, exactly one 4 gives 3, else the larger.
uint8_t pairCondition(uint8_t a, uint8_t b);
// The box's overall condition from its part conditions.
uint8_t boxOverall(const FcaBox &box);

struct BoxModel {
  int32_t model, connection, ioslotType;
};
BoxModel boxModelOf(uint32_t boardId);

// Bytes as "%02X" each; all zeros give an empty text.
std::string hexName(const uint8_t *bytes, size_t n);
// A fixed-width text field up to its first NUL.
std::string fieldText(const uint8_t *p, size_t width);
// Revision bytes as hexadecimal ("%02X" each).
std::string revisionText(const uint8_t *p, size_t n);

// Two boxes are the same by serial text; when both are empty by SCSI-board serial; when those are
// empty too by world-wide name; never when all three are empty.
bool sameBoxIdentity(const FcaBox &box, const std::string &serial, const std::string &scsiSerial,
                     const std::string &wwn);

// ---- drive maps ----

// The geometry an identify-controller answer gives.
FcaDriveGeometry geometryOf(const uint8_t *identify);
// Drive numbers of a 32-bit map (plain numbering) or of 16-bit words per bus (extended).
DriveSet mapDrives(const FcaDriveGeometry &g, const uint8_t *map32, const uint8_t *map16);
bool hasDrive(const DriveSet &set, uint8_t drive);
// Bus (1-based) and bay of a drive number.
int driveBus(const FcaDriveGeometry &g, uint8_t drive);
int driveBay(const FcaDriveGeometry &g, uint8_t drive);

// ---- derivations of the drives, spares and environment ----

uint8_t logDrvStatus(uint8_t raw);
uint8_t logDrvFaultTol(uint8_t raw);
uint8_t logDrvCondition(uint8_t status);
// Percent rebuilt for status 7 (rebuilding) and 12 (expanding), else 255.
uint8_t percentRebuild(uint8_t status, uint32_t blocks, uint32_t remaining);
uint8_t phyDrvCondition(uint8_t status);
// A functional test value (percent, 255 not available): current a, factory b, threshold t.
uint8_t functionalTest(uint16_t a, uint16_t b, uint16_t t, bool enabled);
uint8_t spareCondition(uint8_t status);
// The rank of a spare status: 3 > 4 > 5 > 2.
int spareRank(uint8_t status);
uint8_t powerSupplyStatus(uint8_t raw);
uint8_t powerSupplyCondition(uint8_t status);
// The box power condition: the worse supply, a 4 counting as 3 unless both are 4.
uint8_t boxPowerCondition(uint8_t c1, uint8_t c2);
uint8_t fanStatus(uint8_t raw);
uint8_t fanCondition(uint8_t status);
// A temperature sensor: status byte, current value, thresholds u and v, the last status.
uint8_t tempStatus(uint8_t raw, uint8_t current, uint8_t u, uint8_t v, uint8_t last);
uint8_t tempCondition(uint8_t status);
// A backplane's fan, temperature or power status from its 0x65 fault flags (the part's fault bit
// and its fault kind), and the condition of such a status.
uint8_t backplaneStatus(uint8_t faults, uint8_t bit, uint8_t kind, bool temperature);
uint8_t backplanePartCondition(uint8_t status);
uint8_t rsoStatus(int readResult, int errorCode, int length, uint8_t first);
uint8_t rsoCondition(uint8_t status);

// ---- the list ----

// Builds the list: host controllers, their paths and the boxes behind them. 0 or -1.
int BuildFcaList(FcaList &list, bool rebuild = false);
// Refreshes every record of the list. 0 or -1.
int RefreshFcaList(FcaList &list);

// The box contents through its active controller: built once per box at a list build, read again
// on every refresh (fca_drives.cpp). 0 or -1.
int buildBoxContents(FcaList &list, FcaBox &box, FcaPath &path);
int refreshBoxContents(FcaList &list, FcaBox &box, FcaPath &path);

// True for the sense of a controller that is becoming ready or was reset.
bool busySense(const FcaSense &sense);
// True for the sense of an absent drive (illegal request, medium not present).
bool absentSense(const FcaSense &sense);

} // namespace fca

#endif
