#include "model/commands/boot_records.h"

#include <cstring>

namespace {

// Boot code loaded at 0x7C00: moves itself to 0x0600, finds the active partition table entry,
// loads that partition's boot sector to 0x7C00 and jumps to it; prints one of the three messages
// below (at 0x0600 + 139, 163, 194) when the table is invalid, the load fails or the sector has
// no boot signature.
constexpr std::uint8_t kMbrCode[] = {
    0xfa, 0x31, 0xc0, 0x8e, 0xd0, 0xbc, 0x00, 0x7c, 0x89, 0xe6, 0x8e, 0xc0, 0x8e, 0xd8, 0xfb, 0xfc, 0xbf, 0x00, 0x06,
    0xb9, 0x00, 0x01, 0xf3, 0xa5, 0xea, 0x1d, 0x06, 0x00, 0x00, 0xbe, 0xbe, 0x07, 0xb3, 0x04, 0x80, 0x3c, 0x80, 0x74,
    0x0e, 0x80, 0x3c, 0x00, 0x75, 0x27, 0x83, 0xc6, 0x10, 0xfe, 0xcb, 0x75, 0xef, 0xcd, 0x18, 0x8b, 0x14, 0x8b, 0x4c,
    0x02, 0xbb, 0x00, 0x7c, 0xb8, 0x01, 0x02, 0xcd, 0x13, 0x72, 0x14, 0x81, 0x3e, 0xfe, 0x7d, 0x55, 0xaa, 0x75, 0x11,
    0x89, 0xf5, 0xea, 0x00, 0x7c, 0x00, 0x00, 0xbe, 0x8b, 0x06, 0xeb, 0x08, 0xbe, 0xa3, 0x06, 0xeb, 0x03, 0xbe, 0xc2,
    0x06, 0xac, 0x3c, 0x00, 0x74, 0x09, 0xbb, 0x07, 0x00, 0xb4, 0x0e, 0xcd, 0x10, 0xeb, 0xf2, 0xeb, 0xfe};
static_assert(sizeof kMbrCode <= 139);

// Boot code loaded at 0x7C00: prints the text at 0x7C00 + 37, waits for a key, then asks the
// firmware to boot again.
constexpr std::uint8_t kBrCode[] = {0xfa, 0x31, 0xc0, 0x8e, 0xd8, 0x8e, 0xd0, 0xbc, 0x00, 0x7c, 0xfb, 0xbe,
                                    0x25, 0x7c, 0xac, 0x08, 0xc0, 0x74, 0x09, 0xbb, 0x07, 0x00, 0xb4, 0x0e,
                                    0xcd, 0x10, 0xeb, 0xf2, 0x30, 0xe4, 0xcd, 0x16, 0xcd, 0x19};
static_assert(sizeof kBrCode <= 37);

void put(std::uint8_t *at, const char *text) { std::memcpy(at, text, std::strlen(text) + 1); }

} // namespace

const std::array<std::uint8_t, 512> &masterBootRecord() {
  static const std::array<std::uint8_t, 512> record = [] {
    std::array<std::uint8_t, 512> r{};
    std::memcpy(r.data(), kMbrCode, sizeof kMbrCode);
    put(r.data() + 139, "Invalid partition table");
    put(r.data() + 163, "Error loading operating system");
    put(r.data() + 194, "Missing operating system");
    r[510] = 0x55;
    r[511] = 0xAA;
    return r;
  }();
  return record;
}

const std::array<std::uint8_t, 512> &systemBootRecord() {
  static const std::array<std::uint8_t, 512> record = [] {
    std::array<std::uint8_t, 512> r{};
    std::memcpy(r.data(), kBrCode, sizeof kBrCode);
    put(r.data() + 37, "\r\nThe EISA Configuration Utility is not installed on the fixed disk.\r\n\r\n"
                       "Insert SYSTEM CONFIGURATION DISKETTE in Drive A:\r\nand press any key to continue\r\n");
    std::memcpy(r.data() + 506, "MAPP", 4);
    r[510] = 0x55;
    r[511] = 0xAA;
    return r;
  }();
  return record;
}

const std::array<std::uint8_t, 212> &factoryInitNotice() {
  static const std::array<std::uint8_t, 212> record = [] {
    std::array<std::uint8_t, 212> r{};
    const char *text = "This drive was initialised by the array configuration utility.";
    std::memset(r.data(), ' ', 80);
    std::memcpy(r.data(), text, std::strlen(text));
    return r;
  }();
  return record;
}
