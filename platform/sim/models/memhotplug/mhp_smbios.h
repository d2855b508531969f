// The SMBIOS structures of the hot-plug memory, on the server's one SMBIOS table: one memory device
// (17), memory error (18), two device mapped addresses (20), a DIMM location (202), an SPD summary
// (200) and a hot-plug status (206) per socket of every cartridge, and two array mapped addresses
// (19).
#ifndef ZRV_SIM_MHP_SMBIOS_H
#define ZRV_SIM_MHP_SMBIOS_H

#include "smbios_table.h"

#include <cstdint>

namespace zrv::sim::mhp {

using zrv::sim::kSmbiosEntryAt;
using zrv::sim::kSmbiosTableAt;

void addSmbiosStructures(SmbiosTable &table);

// Handles of a socket's structures (cartridge 0-4, socket 0-7).
constexpr uint16_t deviceHandle(int cart, int socket) { return static_cast<uint16_t>(0x1700 + cart * 8 + socket); }
constexpr uint16_t errorHandle(int cart, int socket) { return static_cast<uint16_t>(0x1800 + cart * 8 + socket); }

} // namespace zrv::sim::mhp

#endif
