// The SMBIOS table the system ROM carries for the hot-plug memory: an entry point ("_SM_") and a
// structure table with one memory device (17), memory error (18), two device mapped addresses
// (20), a DIMM location (202), an SPD summary (200) and a hot-plug status (206) per socket of
// every cartridge, two array mapped addresses (19) and the end structure.
#ifndef ZRV_SIM_MHP_SMBIOS_H
#define ZRV_SIM_MHP_SMBIOS_H

#include <cstdint>
#include <functional>
#include <vector>

namespace zrv::sim::mhp {

constexpr uint32_t kSmbiosEntryAt = 0xF0000;
constexpr uint32_t kSmbiosTableAt = 0xEC000;

struct SmbiosImage {
  std::vector<uint8_t> entry; // written at kSmbiosEntryAt
  std::vector<uint8_t> table; // written at kSmbiosTableAt
  uint16_t count = 0;
};

SmbiosImage buildSmbios();

// Handles of a socket's structures (cartridge 0-4, socket 0-7).
constexpr uint16_t deviceHandle(int cart, int socket) { return static_cast<uint16_t>(0x1700 + cart * 8 + socket); }
constexpr uint16_t errorHandle(int cart, int socket) { return static_cast<uint16_t>(0x1800 + cart * 8 + socket); }

} // namespace zrv::sim::mhp

#endif
