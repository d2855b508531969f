// Plain records of the shared-storage commands. The command buffers copy them whole, as bytes,
// at their cursor; their sizes are those of the controller's answers and must not change.
#ifndef ZRV_ARRAYTOOL_MODEL_SHARED_STORAGE_RECORDS_H
#define ZRV_ARRAYTOOL_MODEL_SHARED_STORAGE_RECORDS_H

#include <cstdint>
#include <cstring>

// 16 opaque bytes (a 128-bit drive map and the like).
struct QWord128 {
  std::uint8_t bytes[16];
};

// Access-control list of a logical drive: a count byte, then 64 entries of 17 bytes.
struct ACLEntriesData {
  std::uint8_t count;
  std::uint8_t entries[64][17];
};

// Selective-presentation list: a count byte, then 91 entries of 49 bytes.
struct Vlp2ACLEntriesData {
  std::uint8_t count;
  std::uint8_t entries[91][49];
};

// Host attributes: a 32-bit count, then 127 entries of 34 bytes.
struct HostAttributesData {
  std::uint8_t count[4];
  std::uint8_t entries[127][34];
};

// Host modes: a 32-bit count, then 129 entries of 17 bytes.
struct ReportHostModesData {
  std::uint8_t count[4];
  std::uint8_t entries[129][17];
};

// The world-wide names of the initiators logged in to a controller.
struct LoggedInDevices {
  std::uint8_t bytes[2040];
};

// Connection-name to world-wide-name map: a 16-bit count at byte 0 and 32-byte entries from
// byte 2, whose first 16 bytes are the world-wide name (all zero for an empty entry).
struct ConnectionNameWWNEntriesMap {
  static constexpr int EntrySize = 32;
  static constexpr int MaxEntries = (2048 - 2) / EntrySize; // 63
  std::uint8_t bytes[2048];

  void clear() { std::memset(bytes, 0, sizeof bytes); }
  std::uint16_t count() const { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
  void setCount(std::uint16_t n) {
    bytes[0] = static_cast<std::uint8_t>(n);
    bytes[1] = static_cast<std::uint8_t>(n >> 8);
  }
  std::uint8_t *entry(int i) { return bytes + 2 + EntrySize * i; }
  const std::uint8_t *entry(int i) const { return bytes + 2 + EntrySize * i; }
};

static_assert(sizeof(QWord128) == 16);
static_assert(sizeof(ACLEntriesData) == 1089);
static_assert(sizeof(Vlp2ACLEntriesData) == 4460);
static_assert(sizeof(HostAttributesData) == 4322);
static_assert(sizeof(ReportHostModesData) == 2197);
static_assert(sizeof(LoggedInDevices) == 2040);
static_assert(sizeof(ConnectionNameWWNEntriesMap) == 2048);

#endif
