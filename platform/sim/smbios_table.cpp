/*
 * Builds an SMBIOS table in one growing byte vector and copies it into a ROM image. add() appends
 * a structure and returns the offset at which callers fill in its remaining fields. table() closes
 * a copy of the bytes with the end structure, entry() describes that closed copy, and place()
 * writes both.
 */
#include "smbios_table.h"

#include <cstring>
#include <stdexcept>

namespace zrv::sim {

namespace {
constexpr uint16_t kEndHandle = 0xFEFF;
}

size_t SmbiosTable::add(uint8_t type, uint8_t length, uint16_t handle, const std::vector<std::string> &strings) {
  // A short length is refused before its handle is recorded, and both checks come before bytes are
  // appended, so a refused structure leaves the table and the handle set unchanged.
  if (length < 4) throw std::runtime_error("an SMBIOS structure is at least 4 bytes");
  if (handle == kEndHandle || !handles_.insert(handle).second)
    throw std::runtime_error("SMBIOS handle " + std::to_string(handle) + " is used twice");
  size_t at = bytes_.size();
  bytes_.resize(at + length, 0);
  bytes_[at] = type;
  bytes_[at + 1] = length;
  put16(at + 2, handle);
  for (const auto &s : strings) {
    // A string of the set ends at its first zero byte: an embedded one would cut the set short.
    std::string text = s.substr(0, s.find('\0'));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
  }
  // Two zero bytes close a structure: without strings both are added here, and with the one string
  // "A" the bytes are 'A' 0 0.
  if (strings.empty()) bytes_.push_back(0);
  bytes_.push_back(0);
  count_++;
  return at;
}

void SmbiosTable::put16(size_t at, uint32_t v) {
  bytes_.at(at) = static_cast<uint8_t>(v);
  bytes_.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

void SmbiosTable::put32(size_t at, uint32_t v) {
  put16(at, v);
  put16(at + 2, v >> 16);
}

std::vector<uint8_t> SmbiosTable::table() const {
  std::vector<uint8_t> t = bytes_;
  t.insert(t.end(), {127, 4, static_cast<uint8_t>(kEndHandle), static_cast<uint8_t>(kEndHandle >> 8), 0, 0});
  return t;
}

std::vector<uint8_t> SmbiosTable::entry(uint32_t tableAt) const {
  std::vector<uint8_t> e(31, 0);
  size_t length = table().size();
  // Counts the end structure too, which table() appends but count_ leaves out.
  uint16_t count = static_cast<uint16_t>(count_ + 1);
  std::memcpy(e.data(), "_SM_", 4);
  e[5] = 31;
  e[6] = 2; // version 2.3
  e[7] = 3;
  std::memcpy(e.data() + 16, "_DMI_", 5);
  e[22] = static_cast<uint8_t>(length);
  e[23] = static_cast<uint8_t>(length >> 8);
  for (int i = 0; i < 4; i++) e[24 + i] = static_cast<uint8_t>(tableAt >> (8 * i));
  e[28] = static_cast<uint8_t>(count);
  e[29] = static_cast<uint8_t>(count >> 8);
  e[30] = 0x23;
  uint8_t sum = 0;
  // The inner checksum comes first because byte 21 also counts in the outer sum. Its own byte is
  // still zero here; a sum of 0xF0 gives 0x10.
  for (int i = 16; i < 31; i++) sum = static_cast<uint8_t>(sum + e[i]);
  e[21] = static_cast<uint8_t>(-sum);
  sum = 0;
  for (int i = 0; i < 31; i++) sum = static_cast<uint8_t>(sum + e[i]);
  e[4] = static_cast<uint8_t>(-sum);
  return e;
}

void SmbiosTable::place(uint8_t *image, size_t imageSize) const {
  std::vector<uint8_t> t = table(), e = entry();
  if (t.size() > kSmbiosTableRoom || imageSize < kSmbiosEntryAt + e.size())
    throw std::runtime_error("the SMBIOS table does not fit the ROM image");
  std::memcpy(image + kSmbiosTableAt, t.data(), t.size());
  std::memcpy(image + kSmbiosEntryAt, e.data(), e.size());
}

} // namespace zrv::sim
