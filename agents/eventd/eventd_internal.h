// Helpers the daemon's parts share: controller commands through the information manager and the
// drive, slot and chassis look-ups of the event texts and log entries.
#ifndef ZRV_AGENTS_EVENTD_EVENTD_INTERNAL_H
#define ZRV_AGENTS_EVENTD_EVENTD_INTERNAL_H

#include "infomgr.h"

#include <cstdint>

namespace evd {

// A BMIC command with data from the device (control 0x8001, size word 36); the status.
int64_t bmicIn(IM_HANDLE handle, uint8_t command, uint32_t details, void *buffer, uint32_t size);
// Bus and target id of a drive: from identify physical drive, or for a drive that no longer
// answers (pulled) from its drive number and the controller's geometry; unchanged when neither
// can be read.
void drive_scsi_address(IM_HANDLE handle, uint32_t kind, uint8_t drive, int *bus, int *target);
// The drive's bus plus one, found as above (0 when neither can be read).
int drive_port_number(IM_HANDLE handle, uint32_t kind, uint8_t drive);
// The slot word of the controller's host device information, -1 when it cannot be read.
int controller_slot(IM_HANDLE handle);
// A standard INQUIRY (36 bytes asked, 96-byte buffer); false when the call fails.
bool inquiry(IM_HANDLE handle, uint8_t *data96);
bool is_array_controller_target(IM_HANDLE handle);
// The zwexa control node whose physical LUN report lists `lun`, opened read-only; -1 for none.
int find_zwexa_node_for_lun(const uint8_t lun[8]);
// The 32-byte chassis name (controller parameters, 0x64, at 82), zero-terminated in `name`.
void get_chassis_name(IM_HANDLE handle, uint32_t kind, const uint8_t lun[8], char name[33]);

} // namespace evd

#endif
