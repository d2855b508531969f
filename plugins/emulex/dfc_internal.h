// What the files of the Emulex access layer share: one driver command through runcmd, and the
// board check. Not exported.
#ifndef ZRV_PLUGINS_EMULEX_DFC_INTERNAL_H
#define ZRV_PLUGINS_EMULEX_DFC_INTERNAL_H

#include "lpfcdfc_ioctl.h"

#include <cstdint>

namespace dfc {

// Hands one command to the board's descriptor: the input block (its board word set here), the
// data buffer and the answer size. runcmd's result: 0, 9 (no descriptor) or 22 (ioctl failed,
// errno kept).
int command(int board, uint16_t code, dfc_input &in, void *data, uint32_t answerSize);

inline bool validBoard(int board) { return board >= 0 && board < LPFCDFC_BOARDS; }
inline uint64_t address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

} // namespace dfc

#endif
