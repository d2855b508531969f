// System-ROM environment variables through the health driver's ROM-call node.
#ifndef ZRV_AGENTS_SCSI_ROM_ENV_H
#define ZRV_AGENTS_SCSI_ROM_ENV_H

#include <cstdint>

extern "C" {
#define ROM_NODE "/dev/zrvhealth/zrom"
#define ROM_INT15_IOCTL 0x4507
#define ROM_REGISTER_IMAGE 63
/* Opens the node (kept open for the process): up to 6 attempts, waiting after each failed one
 * (5 s, or ZRV_AGENT_ROM_RETRY_MS). 0 when open, -1 otherwise. */
int rom_open(void);
/* Reads a variable into buffer; *size holds the buffer's size and becomes the value's length.
 * -1 when the node or the call fails or the ROM refuses the variable (carry). */
int rom_read_ev(const char *name, uint8_t *buffer, int *size);
}

namespace zrv::agents {
// One record of the port table "ZVHSPT".
struct PortRecord {
  uint8_t port, slot, devfn;
};
// The bus index of an adapter: the port of the first record matching slot and device/function,
// else the PCI function + 1. `length` is the value's length as the ROM gave it (clamped to 255).
int busIndexFromPortTable(const uint8_t *table, int length, int slot, int device, int function);
} // namespace zrv::agents

#endif
