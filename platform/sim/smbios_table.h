// The simulated server's one SMBIOS table. Every device model whose hardware SMBIOS describes adds
// its structures to it (the health hardware its processors and memory boards, the hot-plug memory
// its cartridges' modules); the ROM image carries the table once, with one "_SM_" entry point, so
// every driver core that reads SMBIOS reads the same structures.
//
// Handles are the models' own; a handle added twice is refused, so two models cannot make one
// structure's reference point at another model's.
#ifndef ZRV_SIM_SMBIOS_TABLE_H
#define ZRV_SIM_SMBIOS_TABLE_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zrv::sim {

constexpr uint32_t kSmbiosEntryAt = 0xF0000;   // the 31-byte entry point ("_SM_")
constexpr uint32_t kSmbiosTableAt = 0xE8000;   // the structure table
constexpr uint32_t kSmbiosTableRoom = 0x8000;  // up to the ROM segment at 0xF0000

class SmbiosTable {
public:
  // Appends a structure: `length` bytes of formatted area (type, length and handle filled in, the
  // rest zero) and its strings. Returns the structure's offset in the table. Throws
  // std::runtime_error for a handle already in the table, or a length below 4.
  size_t add(uint8_t type, uint8_t length, uint16_t handle, const std::vector<std::string> &strings = {});
  uint8_t &operator[](size_t offset) { return bytes_.at(offset); }
  void put16(size_t at, uint32_t v);
  void put32(size_t at, uint32_t v);

  bool empty() const { return count_ == 0; }
  uint16_t count() const { return count_; }
  // The structures followed by the end-of-table structure (type 127).
  std::vector<uint8_t> table() const;
  // The entry point of `table()` placed at `tableAt`.
  std::vector<uint8_t> entry(uint32_t tableAt = kSmbiosTableAt) const;
  // Writes the entry point and the table into a memory image of the first megabyte. Throws
  // std::runtime_error when the table does not fit its room.
  void place(uint8_t *image, size_t imageSize) const;

private:
  std::vector<uint8_t> bytes_;
  std::set<uint16_t> handles_;
  uint16_t count_ = 0;
};

} // namespace zrv::sim

#endif
