// What the list build, refresh and write pass call of the agent's other parts: controller access
// (fca_access.h), controller events and status-change traps, tape drives, fibre switches and
// attachments, host-controller identity and the host facts. Each part defines its own entry
// points (fca_access.cpp, fca_events.cpp, fca_traps.cpp, fca_tape.cpp, fca_switch.cpp,
// fca_host.cpp; the driver presence and PCI slot in fca_agent.cpp).
#ifndef ZRV_AGENTS_FIBREARRAY_FCA_HOOKS_H
#define ZRV_AGENTS_FIBREARRAY_FCA_HOOKS_H

#include "fca_list.h"

#include <cstdint>
#include <memory>

namespace fca {

// ---- controller access ----

// Sense of a failed controller or SCSI command.
struct FcaSense {
  bool failed = false; // failed with sense data
  uint8_t response = 0, key = 0, asc = 0, ascq = 0;
};

// A controller command: code, unit, parameters P3..P6 (P3 most significant), direction.
struct FcaCommand {
  uint8_t code = 0;
  uint8_t unit = 0;
  uint8_t p3 = 0, p4 = 0, p5 = 0, p6 = 0;
  bool write = false;
};

// The access context of a host controller number (kind 1, 2 or 3), or null.
std::shared_ptr<fca_ctx> fca_host_ctx(int number);
// The access context of the array controller at `position` behind a host controller: the zrvfc
// port `position` of the host's logical controller, the zwexa controller with the array
// controller's LUN address, or the information manager's target `position`. Null when there is
// no such port.
std::shared_ptr<fca_ctx> fca_path_ctx(const FcaHost &host, int position, const uint8_t lun[8]);

// Sends a controller command; 0 with the answer in `buffer`, else non-zero with `sense` filled
// where the route gives sense.
int fca_command(fca_ctx *ctx, const FcaCommand &cmd, void *buffer, uint32_t length, FcaSense *sense);
// Sends a SCSI command (CDB of 6 to 16 bytes; `selector` for the environment pages).
int fca_scsi_command(fca_ctx *ctx, const uint8_t *cdb, int cdb_length, uint16_t selector, void *buffer,
                     uint32_t length, FcaSense *sense);

// The next array controller reachable through a host controller after `position` (-1 starts):
// fills `position` and the LUN address; 1 when one was found, 0 at the end; sets `busy` when one
// answered "becoming ready" or "reset".
int fca_next_array_ctlr(const FcaHost &host, int &position, uint8_t lun[8], bool &busy);

// ---- host facts and identity ----

// 1 when the named driver ("zrvarray", "zwexa", "zrvfc") is loaded.
int fca_driver_present(const char *name);
// The PCI slot of a bus and device from the routing table, or -1.
int fca_pci_slot(int bus, int device);
// Fills the host's model, status, serial number and world-wide names (nothing without `refresh`).
int fca_host_identity(fca_ctx *ctx, FcaHost &host, int refresh);
// Reads a system-ROM variable; 0 with the value and its length, or -1 with `status`.
int fca_rom_ev_read(const char *name, void *buffer, int *length, int *status);

// ---- events and traps ----

// Drains the controller events of every path; sets list.config_changed for a configuration
// change. 0, or -1 when a read failed.
int fca_drain_events(FcaList &list);
// The trap checks of one poll (fibre-array, tape and storage-system groups).
void fca_check_traps(FcaList &list);

// ---- tape drives ----

// Finds the tape drives of a box through its active array controller (list build).
int fca_find_tapes(FcaList &list, FcaBox &box, FcaPath &path);
// Refreshes every tape drive. 0 or -1.
int fca_refresh_tapes(FcaList &list);
// Writes the tape-drive objects. 0 or -1.
int fca_write_tape_objects(FcaList &list);

// ---- switches and attachments ----

// Finds the switches behind a host controller of the information manager (list build).
int fca_find_switches(FcaList &list, FcaHost &host);
// Refreshes the host's switches and adds their fibre attachment rows. 0 or -1.
int fca_refresh_switches(FcaList &list, FcaHost &host);
// Writes the switch objects. 0 or -1.
int fca_write_switch_objects(FcaList &list);

} // namespace fca

#endif
