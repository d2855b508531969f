// The array-controller agent's value words (see array_rules.h).
#include "array_rules.h"

#include <bit>

namespace zrv::arrayctl {

namespace {
struct ModelRow {
  uint32_t boardId;
  int32_t model;
};
// Each id occurs once, so the scan order doesn't matter. The table serves two functions: a new row
// sets the model word and also moves that id's standardInterface word from 1 to 5. 0x40307A3D is
// 0x7A3D4030 with its 16-bit halves exchanged, yet it has a model of its own.
constexpr ModelRow kModels[] = {
    {0x7A3D4001, 2},  {0x7A3D4002, 4},  {0x7A3D4010, 3},  {0x7A3D4020, 5},  {0x7A3D4030, 7},  {0x7A3DAE10, 7},
    {0x40307A3D, 6},  {0x7A3D4031, 8},  {0x7A3D4032, 10}, {0x7A3D4033, 9},  {0x7A3D4034, 12}, {0x7A3D4040, 15},
    {0x7A3D4048, 18}, {0x7A3D4050, 14}, {0x7A3D4051, 13}, {0x7A3D4058, 16}, {0x7A3D4070, 17}, {0x7A3D4080, 19},
    {0x7A3D4082, 20}, {0x7A3D4083, 21}, {0x7A3D409A, 22}, {0x7A3D409B, 23}, {0x7A3D409C, 24}, {0x7A3D409D, 25},
};
} // namespace

int32_t controllerModel(uint32_t boardId, char revisionLetter) {
  for (const ModelRow &row : kModels) {
    if (row.boardId != boardId) continue;
    // Models 7 and 6 cover three board ids between them; a lower-case "c" leaves their model
    // unchanged.
    if ((row.model == 7 || row.model == 6) && revisionLetter == 'C') return 11;
    return row.model;
  }
  return 1;
}

int32_t standardInterface(uint32_t boardId) {
  // These two ids are in kModels too, so this test must come before the scan, which would give
  // them 5.
  if (boardId == 0x7A3D4001 || boardId == 0x7A3D4002) return 1;
  for (const ModelRow &row : kModels)
    if (row.boardId == boardId) return 5;
  return 1;
}

int32_t logicalDriveCondition(uint8_t statusByte) {
  if (statusByte > 12) return 1;
  // The cases are status words, not bytes: byte 0 becomes 2 and gives 2, byte 1 becomes 3 and
  // gives 4, byte 5 becomes 7 and gives 3.
  switch (statusByte + 2) {
  case 2: return 2;
  case 3: case 4: case 8: case 9: case 11: return 4;
  default: return 3; // 5, 6, 7, 10, 12, 13, 14
  }
}

std::string answerText(const uint8_t *p, size_t width) {
  std::string t;
  // The width is tested before the byte, so a field filled to its last byte without a NUL is not
  // read past its end.
  for (size_t i = 0; i < width && p[i]; ++i) t += static_cast<char>(p[i]);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

int32_t acceleratorStatus(uint8_t bits) {
  // The lowest set bit wins: 0x06 gives 4, not 5. acceleratorStatusText tests in the same order,
  // which keeps word and text in step.
  if (bits & 0x01) return 3;
  if (bits & 0x02) return 4;
  if (bits & 0x04) return 5;
  return 2;
}

int32_t acceleratorSizeKb(uint16_t words, uint8_t unit) {
  // Units stop at 15 because 65,535 << 15 is 2,147,450,880, which still fits an int32_t; one more
  // bit would not.
  return static_cast<int32_t>(static_cast<uint32_t>(words) << (unit < 16 ? unit : 0));
}

const char *acceleratorStatusText(uint8_t bits) {
  if (bits & 0x01) return "Enabled.";
  if (bits & 0x02) return "Temporarily disabled.";
  if (bits & 0x04) return "Permanently Disabled.";
  return bits == 0 ? "Disabled." : "Unknown Status.";
}

int32_t acceleratorErrorCode(uint8_t flags, uint16_t error) {
  if ((flags & 0x06) == 0) return 2;
  switch (error) {
  case 0: return 3;
  case 1: return 4;
  case 2: return 5;
  case 4: return 7;
  case 5: return 12;
  case 0x10: return 8;
  case 0x11: return 9;
  case 0x12: return 10;
  case 0x13: return 11;
  default: return 1;
  }
}

int32_t batteryStatus(unsigned count, uint16_t failedMap, uint16_t chargedMap) {
  if (count == 0) return 6;
  // The maps hold four batteries, so the mask stops at 0xF, while the percentages below still
  // divide by the full count.
  const uint16_t mask = static_cast<uint16_t>((1u << (count < 4 ? count : 4)) - 1);
  const unsigned failed = static_cast<unsigned>(std::popcount(static_cast<unsigned>(failedMap & mask)));
  const unsigned charging =
      static_cast<unsigned>(std::popcount(static_cast<unsigned>(mask & ~chargedMap & ~failedMap & 0xFFFF)));
  // Whole-number percentages: one failed of four is 25 and passes on, one of three is 33 and gives
  // 4. With four batteries, failed 0001 and charged 0010, two are charging, 50%, so the result is
  // 3; with none charged, three are charging, 75%, and it is 5.
  if (100 * failed / count >= 26) return 4;
  if (failed == 0) return 2;
  if (100 * charging / count < 75) return 3;
  return 5;
}

const char *batteryText(int32_t battery) {
  switch (battery) {
  case 2: return "OK.";
  case 3: return "Recharging.";
  case 4: return "Failed.";
  case 5: return "Degraded.";
  default: return nullptr;
  }
}

int32_t acceleratorCondition(int32_t status, int32_t battery, int32_t badData, bool logicalDrivesConfigured) {
  // Tested first, so a failed battery does not show while the status is 2 or no logical drive is
  // configured.
  if (!logicalDrivesConfigured || status == 2) return 1;
  if (battery == 4 || status == 5) return 4;
  if (battery == 3 || battery == 5 || badData == 3 || status == 4) return 3;
  return 2;
}

int32_t boxPlacement(const uint8_t *bus) {
  const uint8_t c = bus[boxans::kCode + 3];
  return c == 'I' ? 2 : c == 'E' ? 3 : 1;
}

BoxValues boxValues(const uint8_t *bus) {
  const uint8_t *code = bus + boxans::kCode;
  BoxValues v{};
  // Version digits count from 1, "0" giving 1 and "3" giving 4, which leaves 0 for a character
  // that is no digit.
  v.backplaneVersion = code[0] >= '0' && code[0] <= '9' ? code[0] - '0' + 1 : 0;
  const uint8_t bays = code[2];
  v.totalBays = bays >= '0' && bays <= '9'   ? bays - '0'
                : bays >= 'A' && bays <= 'F' ? bays - 'A' + 10
                : bays >= 'a' && bays <= 'f' ? bays - 'a' + 10
                                             : 0;
  v.placement = boxPlacement(bus);
  if (code[5] == 'D' && code[6] == 'T') v.duplex = 3;
  else if (code[5] == 'D' && code[6] == 'B') v.duplex = 4;
  else if (code[6] == ' ') v.duplex = 2;
  else v.duplex = 1;
  switch (bus[boxans::kFan]) {
  case 3: v.fan = 4; break; // no fan installed
  case 1: v.fan = 3; break;
  case 2: v.fan = 5; break;
  default: v.fan = 2;
  }
  switch (bus[boxans::kTemperature]) {
  case 3: v.temperature = 5; break;
  case 1: v.temperature = 3; break;
  case 2: v.temperature = 4; break;
  default: v.temperature = 2;
  }
  // State 2 means absent, and its word differs by part: 5 for the panel, 4 for the power.
  auto part = [](uint8_t state, int32_t absent) { return state == 2 ? absent : state == 1 ? 3 : 2; };
  v.panel = part(bus[boxans::kPanel], 5);
  v.power = part(bus[boxans::kPower], 4);
  // Worst first. The same number means different things in different fields: fan 3 gives condition
  // 4, but temperature 3 only 3. The absent words (fan 4, panel 5, power 4) do not worsen the
  // condition.
  if (v.temperature == 4 || v.fan == 3) v.condition = 4;
  else if (v.temperature == 3 || v.power == 3 || v.panel == 3 || v.fan == 5) v.condition = 3;
  else if (v.temperature == 1 || v.power == 1 || v.panel == 1 || v.fan == 1) v.condition = 1;
  else v.condition = 2;
  return v;
}

int32_t rotationalSpeed(unsigned rpm) {
  if (rpm >= 7101 && rpm <= 7299) return 2;
  if (rpm >= 9901 && rpm <= 10099) return 3;
  if (rpm >= 14901 && rpm <= 15099) return 4;
  return 1;
}

uint32_t driveSizeMb(uint16_t blockSize, uint32_t blocks) {
  // The first shift counts 128-byte units, 8,192 to the megabyte: 2,097,152 blocks of 512 give 4 ×
  // 2,097,152 >> 13 = 1,024. The product needs 64 bits, and a 520-byte block counts as 512.
  return static_cast<uint32_t>((static_cast<uint64_t>(blockSize >> 7) * blocks) >> 13);
}

int32_t physicalDriveCondition(int32_t status, bool configured, bool thresholdPassed) {
  // The status outranks the configuration, so a failed drive reads 4 even when unconfigured.
  int32_t condition = status == 3 ? 4 : status == 4 ? 3 : !configured ? 1 : 2;
  if (thresholdPassed && condition < 3) condition = 3;
  return condition;
}

const char *physicalDriveConditionText(int32_t condition) {
  switch (condition) {
  case 4: return "FAILED.";
  case 3: return "Predictive Failure Occurred.";
  case 1: return "Unconfigured.";
  default: return "OK.";
  }
}

int32_t monitorCounter(const uint8_t *page, size_t at, bool wide16) {
  if (!wide16) return static_cast<int32_t>(le32(page, at));
  const uint16_t v = le16(page, at);
  // An all-ones 32-bit counter also comes out as -1 through the cast above, so both widths agree.
  return v == 0xFFFF ? -1 : v;
}

int32_t faultTolerance(uint8_t raid) {
  switch (raid) {
  case 0: return 2;
  case 1: return 4;
  case 2: return 3;
  case 3: return 5;
  case 5: return 7;
  default: return 1;
  }
}

int32_t logicalDriveStatus(uint8_t statusByte) { return statusByte <= 12 ? statusByte + 2 : 1; }

const char *logicalDriveStatusText(uint8_t statusByte) {
  // Indexed by the raw byte, not by the status word: byte 5, word 7, is "Rebuilding.". A new entry
  // needs the bound of 12 raised here, in logicalDriveStatus and in logicalDriveCondition.
  static const char *const kTexts[] = {"OK.",          "Failed.",       "Unconfigured.", "Recovering.",
                                       "Ready for rebuilt.", "Rebuilding.", "Wrong drive.", "Bad connect.",
                                       "Overheating.", "Shutdown.",     "Expanding.",    "NotAvailable.",
                                       "QueuedForExpansion."};
  return statusByte <= 12 ? kTexts[statusByte] : "Unknown status.";
}

int32_t percentRebuilt(uint32_t remaining, uint32_t total) {
  if (total == 0) return 0;
  // Without this clamp a remainder above the total would wrap the unsigned subtraction below.
  if (remaining > total) remaining = total;
  // The part done, cut: 40.5% done reads 40, as the array tool and the fibre-array agent read it.
  return static_cast<int32_t>((static_cast<uint64_t>(total) - remaining) * 100 / total);
}

// On false, value keeps what the caller put there.
bool readLogParam(const uint8_t *page, size_t size, uint16_t code, int32_t &value) {
  if (size < 4) return false;
  size_t length = static_cast<size_t>(page[2] << 8 | page[3]);
  if (length > 1024) length = 1024;
  // The walk ends at the declared length or the buffer's end, whichever comes first.
  const size_t end = 4 + length < size ? 4 + length : size;
  for (size_t at = 4; at + 4 <= end;) {
    const uint16_t c = static_cast<uint16_t>(page[at] << 8 | page[at + 1]);
    const size_t n = page[at + 3];
    // A parameter running past the end stops the search, even when it is not the one sought.
    if (at + 4 + n > end) return false;
    if (c == code) {
      const uint8_t *v = page + at + 4;
      // The first parameter with the code decides; one of an unsupported length gives false
      // without a look for a second. Bytes 01 02 read as 258.
      if (n >= 1 && n <= 4) {
        uint32_t x = 0;
        for (size_t i = 0; i < n; ++i) x = x << 8 | v[i];
        value = static_cast<int32_t>(x);
        return true;
      }
      if (n == 8) {
        // The top byte is widened to unsigned before its shift, as 0x80 or more would otherwise
        // reach an int's sign bit.
        value = static_cast<int32_t>(static_cast<uint32_t>(v[4]) << 24 | v[5] << 16 | v[6] << 8 | v[7]);
        return true;
      }
      return false;
    }
    // The header's four bytes move the walk on even when the value is empty, so the loop ends.
    at += 4 + n;
  }
  return false;
}

} // namespace zrv::arrayctl
