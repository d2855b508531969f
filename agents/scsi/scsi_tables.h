// The SCSI agent's tables and value conversions: adapter model codes, status texts, conditions,
// rotational-speed bins, the tape library's status page and the storage enclosure's status bits.
#ifndef ZRV_AGENTS_SCSI_TABLES_H
#define ZRV_AGENTS_SCSI_TABLES_H

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace zrv::scsi {

// Condition scale: 1 other, 2 ok, 3 degraded, 4 failed.
constexpr int combine(int current, int next) {
  if (next == 2) return current;
  if (next == 3 || next == 4) return current > next ? current : next;
  return current == 2 ? 1 : current;
}

struct ModelRow {
  uint16_t vendor, device;
  int model;
};
constexpr ModelRow kModels[] = {
    {0x1000, 0x0001, 4},  {0x1000, 0x0003, 6},  {0x1000, 0x000A, 11}, {0x1000, 0x000B, 11},
    {0x1000, 0x000C, 10}, {0x1000, 0x0012, 10}, {0x1000, 0x000F, 8},  {0x1000, 0x0030, 14},
    {0x9005, 0x0080, 12}, {0x9005, 0x00C0, 12},
};
constexpr int modelCode(uint16_t vendor, uint16_t device) {
  for (const ModelRow &r : kModels)
    if (r.vendor == vendor && r.device == device) return r.model;
  return 1;
}

// Medium rotation rate (MODE SENSE page 0x04) to the rotational-speed value.
constexpr int rotationalSpeed(int rpm) {
  if (rpm > 7100 && rpm <= 7299) return 2;
  if (rpm > 9900 && rpm <= 10099) return 3;
  if (rpm > 14900 && rpm <= 15099) return 4;
  return 1;
}

// Disk condition from its status; 0 leaves the condition as it was.
constexpr int diskCondition(int status) {
  switch (status) {
  case 1: case 4: return 1;
  case 2: return 2;
  case 8: case 12: return 3;
  case 3: case 5: case 6: case 7: case 9: case 10: case 11: return 4;
  default: return 0;
  }
}

constexpr const char *kDiskStatus[] = {"", "Unknown", "OK", "Failed", "Not Configured", "Bad Cable",
                                       "Missing Was OK", "Missing Was Failed", "Predictive Failure",
                                       "Missing Was Predictive Failure", "Offline", "Missing Was Offline",
                                       "Hard Error"};
constexpr const char *kTapeStatus[] = {"", "Unknown", "OK", "", "Failed", "Offline", "Missing", "Missing", "Missing"};
constexpr const char *kLibraryState[] = {"", "Unknown", "Ok", "Degraded", "Failed", "Offline"};
constexpr const char *kFanStatus[] = {"Unknown", "Unknown", "OK", "FAILED", "No Fan Monitoring Support", "Degraded"};
template <std::size_t N> constexpr const char *statusText(const char *const (&table)[N], int v) {
  return v >= 0 && static_cast<std::size_t>(v) < N ? table[v] : "";
}

// Tape drive type codes by inquiry product (shell patterns, first match), and magazine sizes of
// the maker's autoloaders by drive name; other drives are type 1 with a magazine of 1.
struct PatternValue {
  const char *pattern;
  int value;
};
constexpr PatternValue kTapeTypes[] = {
    {"C1537*", 2}, {"C1557*", 3}, {"C5683*", 4}, {"SDX-*", 14}, {"Ultrium*", 15},
    {"DLT*", 10},  {"SDLT*", 11}, {"AIT*", 12},  {"DAT*", 13},
};
constexpr PatternValue kMagazines[] = {
    {"*AIT35 Autoloader*", 8}, {"*DAT72 Autoloader*", 16}, {"*DAT40 Autoloader*", 8}, {"*DLT1 Autoloader*", 15},
};

// The library's status page parameter 1, bytes b0..b2.
struct LibraryStatus {
  int door, state, temperature, redundancy, hotSwap;
};
constexpr LibraryStatus libraryStatus(uint8_t b0, uint8_t b1, uint8_t b2) {
  constexpr int door[] = {4, 3, 2, 2};
  constexpr int state[] = {1, 2, 3, 4};
  constexpr int level[] = {2, 3, 4, 5};
  constexpr int swap[] = {2, 3, 4, 1};
  return {door[(b0 >> 3) & 3], state[b1 & 3], level[(b1 >> 2) & 3], level[b2 & 3], swap[(b2 >> 2) & 3]};
}

// The enclosure's RECEIVE status bytes 3, 5, 6 and 7.
struct EnclosureStatus {
  int fan, temperature, powerSupply, sidePanel, condition;
};
constexpr EnclosureStatus enclosureStatus(uint8_t b3, uint8_t b5, uint8_t b6, uint8_t b7) {
  EnclosureStatus s{};
  s.fan = (b7 == 0 || (b7 & 1)) ? ((b3 & 1) ? 3 : (b6 & 1) ? 5 : 2) : 4;
  s.temperature = (b7 & 2) ? ((b5 & 2) ? 4 : (b5 & 1) ? 3 : 2) : 5;
  s.powerSupply = (b7 & 8) ? ((b3 & 8) ? 3 : 2) : 5;
  s.sidePanel = (b7 & 4) ? ((b3 & 4) ? 3 : 2) : 4;
  if (s.fan == 3 || s.temperature == 4)
    s.condition = 4;
  else if (s.fan == 5 || s.temperature == 3 || s.powerSupply == 3 || s.sidePanel == 3)
    s.condition = 3;
  else if (s.fan == 1 || s.temperature == 1 || s.powerSupply == 1 || s.sidePanel == 1)
    s.condition = 1;
  else
    s.condition = 2;
  return s;
}

} // namespace zrv::scsi

#endif
