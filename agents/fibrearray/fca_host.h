// Host facts of the fibre-array agent beyond driver presence and PCI slots (fca_standins.cpp):
// the identity and model of each host controller (fca_host_identity) and the system-ROM
// environment variables (fca_rom_ev_read, the redundant server option's "ZVHRSS").
#ifndef ZRV_AGENTS_FIBREARRAY_FCA_HOST_H
#define ZRV_AGENTS_FIBREARRAY_FCA_HOST_H

#include <cstdint>

namespace fca {

// The host-controller model of a board id (9, 8, 3, 2, 4), or 1 for an unrecognised board.
int32_t hostModel(uint32_t boardId);

} // namespace fca

#endif
