// Weak stand-ins of the agent's parts that fca_hooks.h names: each answers "no device, no event,
// no trap" until the part's own definition (a strong symbol of the same name) replaces it. Those
// with a complete behaviour of their own here (driver presence, PCI slot) are the plain reading
// of the host facts.
#include "fca_hooks.h"

#include "array_model.h"
#include "pci_rom.h"

#define FCA_WEAK __attribute__((weak))

namespace fca {

FCA_WEAK std::shared_ptr<fca_ctx> fca_host_ctx(int) { return nullptr; }
FCA_WEAK std::shared_ptr<fca_ctx> fca_path_ctx(const FcaHost &, int, const uint8_t *) { return nullptr; }
FCA_WEAK int fca_command(fca_ctx *, const FcaCommand &, void *, uint32_t, FcaSense *) { return -1; }
FCA_WEAK int fca_scsi_command(fca_ctx *, const uint8_t *, int, uint16_t, void *, uint32_t, FcaSense *) {
  return -1;
}
FCA_WEAK int fca_next_array_ctlr(const FcaHost &, int &, uint8_t *, bool &) { return 0; }

FCA_WEAK int fca_driver_present(const char *name) { return zrv::arrayctl::driverPresent(name) ? 1 : 0; }

FCA_WEAK int fca_pci_slot(int bus, int device) {
  // The routing table is read once, 50 entries at most.
  static irq_route_entry table[50];
  static int count = -1;
  if (count < 0) {
    count = 50;
    if (pci_irq_route_table(table, &count) != 0) count = 0;
    if (count > 50) count = 50;
  }
  for (int i = 0; i < count; ++i)
    if (table[i].bus == bus && (table[i].devfn >> 3) == device) return table[i].slot;
  return -1;
}

FCA_WEAK int fca_host_identity(fca_ctx *, FcaHost &host, int refresh) {
  if (refresh) host.status = 2;
  return 0;
}
FCA_WEAK int fca_rom_ev_read(const char *, void *, int *, int *status) {
  if (status) *status = 0;
  return -1;
}

FCA_WEAK int fca_drain_events(FcaList &) { return 0; }
FCA_WEAK void fca_check_traps(FcaList &) {}

FCA_WEAK int fca_find_tapes(FcaList &, FcaBox &, FcaPath &) { return 0; }
FCA_WEAK int fca_refresh_tapes(FcaList &) { return 0; }
FCA_WEAK int fca_write_tape_objects(FcaList &) { return 0; }

FCA_WEAK int fca_find_switches(FcaList &, FcaHost &) { return 0; }
FCA_WEAK int fca_refresh_switches(FcaList &, FcaHost &) { return 0; }
FCA_WEAK int fca_write_switch_objects(FcaList &) { return 0; }

} // namespace fca
