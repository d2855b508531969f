// The simulated server's PCI functions as the storage agents see them: the text that the `lspci`
// stand-in prints ("lspci -x": a head line per function with its name from the server file, then
// configuration bytes 0-63), and their rows of the slot table /proc/zrvpci. Models add their
// functions while the server is built; the inventory writes the text and the rows after the last
// model (the array controllers of the "wexa" section are taken from that section).
#ifndef ZRV_SIM_STORAGE_PCI_INVENTORY_H
#define ZRV_SIM_STORAGE_PCI_INVENTORY_H

#include "sim.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zrv::sim::storage {

struct PciFunction {
  unsigned bus = 0, device = 0, function = 0;
  int slot = 0;
  std::string name; // "SCSI storage controller: ..." as lspci names it
  std::vector<uint8_t> config; // 256 bytes
};

// Adds a function: its configuration space (sysfs and /proc/bus/pci) and its inventory entry.
void addFunction(Sim &sim, const PciFunction &f);
// Where the `lspci` stand-in finds its text (a host path).
constexpr const char *kLspciText = "/run/zrvsim/lspci-x";
// The text of "lspci -x" for the functions added so far.
std::string lspciText();

// A number of a server file section: a JSON number, a text in C notation ("0x1000") or a
// boolean; `fallback` when the key is absent.
unsigned sectionNumber(const nlohmann::json &section, const char *key, unsigned fallback);

// A configuration space: vendor, device, class (base, sub, interface), subsystem, BAR 0.
std::vector<uint8_t> configSpace(uint16_t vendor, uint16_t device, uint8_t baseClass, uint8_t subClass,
                                 uint8_t interface, uint16_t subVendor, uint16_t subDevice, uint32_t bar0);

} // namespace zrv::sim::storage

#endif
