#include "mhp_smbios.h"

#include "mhp_controller.h"

#include <cstring>
#include <string>

namespace zrv::sim::mhp {
namespace {

class Writer {
public:
  explicit Writer(std::vector<uint8_t> &out) : out_(out) {}
  // A structure: the formatted area (type, length, handle filled in) and its strings.
  uint8_t *add(uint8_t type, uint8_t length, uint16_t handle, const std::string &text = "") {
    size_t at = out_.size();
    out_.resize(at + length, 0);
    out_[at] = type;
    out_[at + 1] = length;
    out_[at + 2] = static_cast<uint8_t>(handle);
    out_[at + 3] = static_cast<uint8_t>(handle >> 8);
    if (!text.empty()) out_.insert(out_.end(), text.begin(), text.end());
    out_.push_back(0); // end of the last string (or of an empty string set)
    out_.push_back(0);
    count_++;
    return &out_[at];
  }
  void put16(size_t at, uint16_t v) {
    out_[at] = static_cast<uint8_t>(v);
    out_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  size_t size() const { return out_.size(); }
  uint16_t count() const { return count_; }

private:
  std::vector<uint8_t> &out_;
  uint16_t count_ = 0;
};

} // namespace

SmbiosImage buildSmbios() {
  SmbiosImage img;
  Writer w(img.table);
  for (int k = 0; k < 2; k++) w.add(19, 15, static_cast<uint16_t>(0x1300 + k));
  for (int c = 0; c < kCarts; c++) {
    for (int d = 0; d < kSockets; d++) {
      uint16_t h17 = deviceHandle(c, d), h18 = errorHandle(c, d);
      size_t at = w.size();
      w.add(17, 27, h17, "Cartridge " + std::to_string(c + 1) + " DIMM " + std::to_string(d + 1));
      w.put16(at + 4, 0x1000);
      w.put16(at + 6, h18);
      w.put16(at + 8, 72);
      w.put16(at + 10, 64);
      img.table[at + 14] = 9;  // DIMM
      img.table[at + 16] = 1;  // device locator string
      img.table[at + 18] = 15; // SDRAM
      w.add(18, 23, h18);
      for (int k = 0; k < 2; k++) {
        size_t a20 = w.size();
        w.add(20, 19, static_cast<uint16_t>(0x2000 + (c * 8 + d) * 2 + k));
        w.put16(a20 + 12, h17);
      }
      size_t a202 = w.size();
      w.add(202, 8, static_cast<uint16_t>(0x2200 + c * 8 + d));
      w.put16(a202 + 4, h17);
      img.table[a202 + 6] = static_cast<uint8_t>(c + 1);
      img.table[a202 + 7] = static_cast<uint8_t>(d + 1);
      size_t a200 = w.size();
      w.add(200, 16, static_cast<uint16_t>(0x2300 + c * 8 + d));
      w.put16(a200 + 4, h17);
      size_t a206 = w.size();
      w.add(206, 7, static_cast<uint16_t>(0x2400 + c * 8 + d));
      w.put16(a206 + 4, h17);
    }
  }
  w.add(127, 4, 0xFEFF);
  img.count = w.count();

  img.entry.assign(31, 0);
  std::memcpy(img.entry.data(), "_SM_", 4);
  img.entry[5] = 31;
  img.entry[6] = 2;
  img.entry[7] = 3;
  std::memcpy(img.entry.data() + 16, "_DMI_", 5);
  uint16_t len = static_cast<uint16_t>(img.table.size());
  img.entry[22] = static_cast<uint8_t>(len);
  img.entry[23] = static_cast<uint8_t>(len >> 8);
  for (int i = 0; i < 4; i++) img.entry[24 + i] = static_cast<uint8_t>(kSmbiosTableAt >> (8 * i));
  img.entry[28] = static_cast<uint8_t>(img.count);
  img.entry[29] = static_cast<uint8_t>(img.count >> 8);
  img.entry[30] = 0x23;
  uint8_t sum = 0;
  for (int i = 16; i < 31; i++) sum = static_cast<uint8_t>(sum + img.entry[i]);
  img.entry[21] = static_cast<uint8_t>(-sum);
  sum = 0;
  for (int i = 0; i < 31; i++) sum = static_cast<uint8_t>(sum + img.entry[i]);
  img.entry[4] = static_cast<uint8_t>(-sum);
  return img;
}

} // namespace zrv::sim::mhp
