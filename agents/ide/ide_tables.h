// The IDE agent's tables and conversions: drive letters, controller descriptions, the transfer
// mode and SMART verdict from a drive's data, the IDE RAID driver's private command records and
// the status scales of RAID drives and logical drives.
#ifndef ZRV_AGENTS_IDE_TABLES_H
#define ZRV_AGENTS_IDE_TABLES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zrv::ide {

// hda ... hdh: letters a-d on controller 1, e-h on controller 2; drive number 1-4 within the group;
// channel 1 (primary) for the first two, 2 (secondary) for the last two; unit 1 (master), 2 (slave).
struct DrivePlace {
  int controller, drive, channel, unit;
};
constexpr DrivePlace drivePlace(char letter) {
  int k = letter - 'a';
  return {k < 4 ? 1 : 2, k % 4 + 1, (k % 4) / 2 + 1, k % 2 + 1};
}

// Configuration bytes 0x2C-0x2F to vendor << 16 | subsystem id.
constexpr uint32_t subsystemWord(const uint8_t *b) {
  return static_cast<uint32_t>(b[1]) << 24 | static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[3]) << 8 | b[2];
}
constexpr uint32_t kRaidSubsystem = 0x7A3D007E;

struct ControllerText {
  uint32_t subsystem;
  const char *model, *firmware;
};
constexpr ControllerText kControllers[] = {
    {0x7A3D0045, "Zorvan ATA/100 IDE Controller", "v 02"},
    {0x7A3D005D, "Integrated Ultra ATA/100 Dual Channel IDE Controller", ""},
    {kRaidSubsystem, "Integrated Ultra ATA/100 IDE Controller", ""},
};
constexpr ControllerText controllerText(uint32_t subsystem) {
  for (const ControllerText &c : kControllers)
    if (c.subsystem == subsystem) return c;
  return {subsystem, "Standard IDE Controller", ""};
}

// Transfer mode from identify data (512 bytes): Ultra DMA 10-15, multiword DMA 7-9, PIO 2-6, else 1.
constexpr int transferMode(const uint8_t *id) {
  auto bit = [](uint8_t v, const int *codes, int n, int first) {
    for (int i = 0; i < n; ++i)
      if (v == codes[i]) return first + i;
    return 1;
  };
  constexpr int kUdma[] = {1, 2, 4, 8, 16, 32};
  constexpr int kMword[] = {1, 2, 4};
  constexpr int kPio[] = {1, 2, 4, 8, 16};
  if ((id[106] & 4) && id[176] && id[177]) return bit(id[177], kUdma, 6, 10);
  if (id[126] && id[127]) return bit(id[127], kMword, 3, 7);
  if (id[128] && id[103]) return bit(id[103], kPio, 5, 2);
  return 1;
}

// SMART verdict from the attribute and threshold tables (512 bytes each): 3 when an attribute is at
// or below its threshold, else 2.
inline int smartStatus(const uint8_t *values, const uint8_t *thresholds) {
  for (int i = 0; i < 30; ++i) {
    const uint8_t *v = values + 2 + 12 * i, *t = thresholds + 2 + 12 * i;
    if (v[0] != 0 && t[0] != 0 && v[0] == t[0] && t[1] >= v[3]) return 3;
  }
  return 2;
}

// The condition of a disk or controller status (2, 3, 4; else 1).
constexpr int conditionOf(int status) { return status == 2 || status == 3 || status == 4 ? status : 1; }

// RAID drive raw state to disk status.
constexpr int raidDiskStatus(uint32_t state, bool atDiscovery) {
  if (state == 0 || state == 14 || (atDiscovery && state == 13)) return 2;
  if (state == 1) return atDiscovery ? 4 : 3;
  if (state == 2 || state == 15) return 4;
  return 1;
}
// Array status (raw, 14 = rebuilding) to logical drive status, and that to its condition.
constexpr int logicalDriveStatus(uint32_t s) {
  switch (s) {
  case 0: return 2;
  case 1: case 3: return 5;
  case 2: return 3;
  case 14: return 4;
  default: return 1;
  }
}
constexpr int logicalDriveCondition(int status) {
  return status == 2 ? 2 : (status == 3 || status == 4) ? 3 : status == 5 ? 4 : 1;
}
// An array or spare folded into the controller condition.
constexpr int raidCondition(uint32_t s) { return s == 1 || s == 3 ? 4 : s == 2 ? 3 : 2; }

// The private command record of the IDE RAID driver (SCSI_IOCTL_SEND_COMMAND on /dev/sda).
struct Dialect {
  int mode;          // RAID mode: 2 new, 1 old
  uint8_t opcode;
  int header, command, length;
  int size;          // the record's size
};
constexpr Dialect kNewDialect{2, 0xE0, 18, 26, 34, 4114};
constexpr Dialect kOldDialect{1, 0x80, 20, 28, 36, 4116};
constexpr int kAnswerOffset = 28;

// Fills `record` (dialect.size bytes) for command `code` with answer length n.
inline void buildRecord(uint8_t *record, const Dialect &d, int32_t code, int32_t n) {
  std::memset(record, 0, static_cast<size_t>(d.size));
  int32_t length = n + 20, header = 20;
  std::memcpy(record, &length, 4);
  std::memcpy(record + 4, &length, 4);
  record[8] = d.opcode;
  std::memcpy(record + d.header, &header, 4);
  std::memcpy(record + d.command, &code, 4);
  std::memcpy(record + d.length, &n, 4);
}

// Commands and their answer lengths.
enum RaidCommand { kProbe = 1, kRaidInfo = 2, kControllerInfo = 18, kSparePool = 19, kDriverVersion = 21 };
constexpr int kProbeLength = 10, kVersionLength = 8, kControllerLength = 160, kRaidInfoLength = 2579,
              kSpareLength = 620;
constexpr int kArrayRecord = 644, kDriveRecord = 154, kControllerRecord = 39;

// Readers of the driver's answers. The answers are device data: counts are clamped to the four
// records an answer holds, and a drive record names a drive only with a number 0-3.
inline uint32_t answerWord(const uint8_t *b, size_t size, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= size) std::memcpy(&v, b + at, 4);
  return v;
}
constexpr size_t arrayAt(int p) { return 3 + static_cast<size_t>(kArrayRecord) * static_cast<size_t>(p); }
constexpr size_t memberAt(int p, int k) { return arrayAt(p) + 28 + static_cast<size_t>(kDriveRecord) * static_cast<size_t>(k); }
constexpr size_t spareAt(int k) { return 4 + static_cast<size_t>(kDriveRecord) * static_cast<size_t>(k); }
inline int arrayCount(const uint8_t *b, size_t size) { return size == 0 ? 0 : (b[0] < 4 ? b[0] : 4); }
inline int memberCount(const uint8_t *b, size_t size, int p) {
  uint32_t n = answerWord(b, size, arrayAt(p) + 16);
  return static_cast<int>(n < 4 ? n : 4);
}
inline int spareCount(const uint8_t *b, size_t size) {
  uint32_t n = answerWord(b, size, 0);
  return static_cast<int>(n < 4 ? n : 4);
}
inline int driveNumber(const uint8_t *b, size_t size, size_t at) {
  uint32_t n = answerWord(b, size, at);
  return n <= 3 ? static_cast<int>(n) : -1;
}
// Controller information: records of 39 bytes, the first word of the first one their count.
inline int controllerRecords(const uint8_t *b, size_t size) {
  uint32_t n = answerWord(b, size, 0);
  uint32_t cap = static_cast<uint32_t>(size / kControllerRecord);
  return static_cast<int>(n < cap ? n : cap);
}

} // namespace zrv::ide

#endif
