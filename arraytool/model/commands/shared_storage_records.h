// Plain records of the shared-storage commands. The command buffers copy them whole, as bytes,
// at their cursor; their sizes are those of the controller's answers and must not change.
//
// Each record is a count field and fixed-size entries. A count comes from the controller and is
// never trusted: `used()` is the count clamped to the record's capacity, and every walk over the
// entries stops there, so no read or write leaves the record. Two records are equal when their
// counts are equal and the used entries are equal byte for byte; bytes after them do not matter.
#ifndef ZRV_ARRAYTOOL_MODEL_SHARED_STORAGE_RECORDS_H
#define ZRV_ARRAYTOOL_MODEL_SHARED_STORAGE_RECORDS_H

#include "byte_order.h"

#include <cstdint>
#include <cstring>

// 16 opaque bytes (a 128-bit drive map and the like).
struct QWord128 {
  std::uint8_t bytes[16];
};

namespace sharedrecord {
inline std::uint32_t readLe32(const std::uint8_t *b) { return zrv_le32(b); }
inline void writeLe32(std::uint8_t *b, std::uint32_t v) { zrv_put_le32(b, v); }
inline int clampCount(std::uint32_t count, int capacity) {
  return count < std::uint32_t(capacity) ? int(count) : capacity;
}
} // namespace sharedrecord

// Access-control list of a logical drive (first version): a count byte, then 64 entries of 17
// bytes: the host's identifier (bytes 0-15; an 8-byte name is written twice) and the remove byte.
struct ACLEntriesData {
  static constexpr int EntrySize = 17, Capacity = 64, RemoveByte = 16;
  std::uint8_t count;
  std::uint8_t entries[64][17];

  int used() const { return sharedrecord::clampCount(count, Capacity); }
};

// Selective-presentation list (second version): a count byte, then 91 entries of 49 bytes: the
// host's identifier (bytes 0-15), one access byte per logical drive 0-31 (bytes 16-47) and the
// all-drives byte (48).
struct Vlp2ACLEntriesData {
  static constexpr int EntrySize = 49, Capacity = 91, AccessBytes = 16, AllDrivesByte = 48;
  std::uint8_t count;
  std::uint8_t entries[91][49];

  int used() const { return sharedrecord::clampCount(count, Capacity); }
  // Whether some host is given some logical drive (an access byte of 1): the table is in force.
  // Without such an entry the controller's selective presentation is off, and a save switches it
  // off rather than send the table.
  bool grantsAnyDrive() const {
    for (int i = 0; i < used(); ++i)
      for (int drive = 0; drive < 32; ++drive)
        if (entries[i][AccessBytes + drive] == 1)
          return true;
    return false;
  }
};

// Host attributes: a 32-bit count, then 127 entries of 34 bytes: mode code (0), persistent (1),
// the host's name (2-9), host text (10-25), a controller value (26-29), delete flag (30-33).
struct HostAttributesData {
  static constexpr int EntrySize = 34, Capacity = 127, NameOffset = 2, DeleteFlagOffset = 30;
  std::uint8_t count[4];
  std::uint8_t entries[127][34];

  std::uint32_t rawCount() const { return sharedrecord::readLe32(count); }
  void setCount(std::uint32_t n) { sharedrecord::writeLe32(count, n); }
  int used() const { return sharedrecord::clampCount(rawCount(), Capacity); }
};

// Host modes the controller offers: a 32-bit count, then 129 entries of 17 bytes: the mode code
// (0) and its name (1-16, zero-padded).
struct ReportHostModesData {
  static constexpr int EntrySize = 17, Capacity = 129;
  std::uint8_t count[4];
  std::uint8_t entries[129][17];

  std::uint32_t rawCount() const { return sharedrecord::readLe32(count); }
  void setCount(std::uint32_t n) { sharedrecord::writeLe32(count, n); }
  int used() const { return sharedrecord::clampCount(rawCount(), Capacity); }
};

// The initiators logged in to a controller: a 32-bit count, 4 reserved bytes, then 16-byte
// identifiers from byte 8 (127 fit).
struct LoggedInDevices {
  static constexpr int EntrySize = 16, Capacity = 127, FirstEntry = 8;
  std::uint8_t bytes[2040];

  std::uint32_t rawCount() const { return sharedrecord::readLe32(bytes); }
  void setCount(std::uint32_t n) { sharedrecord::writeLe32(bytes, n); }
  int used() const { return sharedrecord::clampCount(rawCount(), Capacity); }
  const std::uint8_t *entry(int i) const { return bytes + FirstEntry + EntrySize * i; }
  std::uint8_t *entry(int i) { return bytes + FirstEntry + EntrySize * i; }
};

// Connection-name table: a 16-bit count at byte 0 and 32-byte entries from byte 2, each the
// connection name (bytes 0-15, zero-padded; all zero = no name) and the host's world wide name
// (bytes 16-31; an 8-byte name is written twice and read from bytes 16-23). 63 entries fit.
struct ConnectionNameWWNEntriesMap {
  static constexpr int EntrySize = 32;
  static constexpr int MaxEntries = (2048 - 2) / EntrySize; // 63
  static constexpr int Capacity = MaxEntries, NameBytes = 16, HostOffset = 16;
  std::uint8_t bytes[2048];

  void clear() { std::memset(bytes, 0, sizeof bytes); }
  std::uint16_t count() const { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
  void setCount(std::uint16_t n) {
    bytes[0] = static_cast<std::uint8_t>(n);
    bytes[1] = static_cast<std::uint8_t>(n >> 8);
  }
  int used() const { return sharedrecord::clampCount(count(), Capacity); }
  std::uint8_t *entry(int i) { return bytes + 2 + EntrySize * i; }
  const std::uint8_t *entry(int i) const { return bytes + 2 + EntrySize * i; }
};

// Record equality: the counts, then the used entries byte for byte.
template <class R> bool sameUsedEntries(const R &a, const R &b, const std::uint8_t *ea, const std::uint8_t *eb) {
  return a.used() == b.used() && std::memcmp(ea, eb, std::size_t(a.used()) * R::EntrySize) == 0;
}
inline bool operator==(const ACLEntriesData &a, const ACLEntriesData &b) {
  return a.count == b.count && sameUsedEntries(a, b, a.entries[0], b.entries[0]);
}
inline bool operator==(const Vlp2ACLEntriesData &a, const Vlp2ACLEntriesData &b) {
  return a.count == b.count && sameUsedEntries(a, b, a.entries[0], b.entries[0]);
}
inline bool operator==(const HostAttributesData &a, const HostAttributesData &b) {
  return a.rawCount() == b.rawCount() && sameUsedEntries(a, b, a.entries[0], b.entries[0]);
}
inline bool operator==(const ReportHostModesData &a, const ReportHostModesData &b) {
  return a.rawCount() == b.rawCount() && sameUsedEntries(a, b, a.entries[0], b.entries[0]);
}
inline bool operator==(const ConnectionNameWWNEntriesMap &a, const ConnectionNameWWNEntriesMap &b) {
  return a.count() == b.count() && sameUsedEntries(a, b, a.entry(0), b.entry(0));
}
inline bool operator!=(const ACLEntriesData &a, const ACLEntriesData &b) { return !(a == b); }
inline bool operator!=(const Vlp2ACLEntriesData &a, const Vlp2ACLEntriesData &b) { return !(a == b); }
inline bool operator!=(const HostAttributesData &a, const HostAttributesData &b) { return !(a == b); }
inline bool operator!=(const ReportHostModesData &a, const ReportHostModesData &b) { return !(a == b); }
inline bool operator!=(const ConnectionNameWWNEntriesMap &a, const ConnectionNameWWNEntriesMap &b) {
  return !(a == b);
}

static_assert(sizeof(QWord128) == 16);
static_assert(sizeof(ACLEntriesData) == 1089);
static_assert(sizeof(Vlp2ACLEntriesData) == 4460);
static_assert(sizeof(HostAttributesData) == 4322);
static_assert(sizeof(ReportHostModesData) == 2197);
static_assert(sizeof(LoggedInDevices) == 2040);
static_assert(sizeof(ConnectionNameWWNEntriesMap) == 2048);

#endif
