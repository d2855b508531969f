/*
 * Collects the PCI functions of the simulated server in one process-wide list and turns that list
 * into the lspci text and the slot table rows. Functions arrive through addFunction, or straight
 * from the "wexa" section, and writeFiles puts them out once the list is filled. One mutex guards
 * the list, and lspciText takes it itself. The two helpers for section numbers and configuration
 * bytes touch no shared state.
 */
#include "pci_inventory.h"

#include "model_registry.h"

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

namespace zrv::sim::storage {
namespace {

std::mutex mutex;
// A static inside the function is created on first use, so the list exists whatever the order in
// which global objects are constructed. Callers must hold the mutex.
std::vector<PciFunction> &functions() {
  static std::vector<PciFunction> all;
  return all;
}

void writeFiles(Sim &sim) {
  // lspciText locks the same mutex, which is not recursive, so this call has to come before the
  // lock below; the other way round it would deadlock.
  sim.writeFile(kLspciText, lspciText());
  std::lock_guard<std::mutex> lock(mutex);
  for (const PciFunction &f : functions()) sim.addSlotRow(f.bus, f.device, f.function, f.slot);
}

// The array controllers of the "wexa" section join the inventory (their model adds their
// configuration space itself); the inventory is written after every model, by the storage models.
ModelRegistration wexaFunctions(
    "wexa",
    [](Sim &, const nlohmann::json &section) {
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto &c : section.value("controllers", nlohmann::json::array())) {
        PciFunction f;
        f.bus = sectionNumber(c, "bus", 0);
        unsigned devfn = sectionNumber(c, "devfn", 0);
        // devfn packs the device into the upper five bits and the function into the lower three:
        // 0x21 is device 4, function 1.
        f.device = devfn >> 3;
        f.function = devfn & 7;
        f.slot = static_cast<int>(sectionNumber(c, "slot", 0));
        f.name = "RAID bus controller: Zorvan Smart Array Controller";
        f.config = configSpace(static_cast<uint16_t>(sectionNumber(c, "vendor", 0)),
                               static_cast<uint16_t>(sectionNumber(c, "device", 0)), 1, 4, 0,
                               static_cast<uint16_t>(sectionNumber(c, "subsystem_vendor", 0)),
                               static_cast<uint16_t>(sectionNumber(c, "subsystem_id", 0)), 0);
        // Pushed directly because addFunction would lock the mutex a second time and add the
        // configuration space again.
        functions().push_back(f);
      }
    },
    900);

ModelRegistration scsiFiles("scsi", [](Sim &sim, const nlohmann::json &) { writeFiles(sim); }, 990);
ModelRegistration ideFiles("ide", [](Sim &sim, const nlohmann::json &) { writeFiles(sim); }, 990);

} // namespace

unsigned sectionNumber(const nlohmann::json &section, const char *key, unsigned fallback) {
  if (!section.contains(key)) return fallback;
  const nlohmann::json &v = section.at(key);
  // Base 0 lets the prefix decide: "0x1000" gives 4096, "31" gives 31, and a leading zero means
  // octal, so "010" gives 8. Text that is not a number throws.
  if (v.is_string()) return static_cast<unsigned>(std::stoul(v.get<std::string>(), nullptr, 0));
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return v.get<unsigned>();
}

std::vector<uint8_t> configSpace(uint16_t vendor, uint16_t device, uint8_t baseClass, uint8_t subClass,
                                 uint8_t interface, uint16_t subVendor, uint16_t subDevice, uint32_t bar0) {
  std::vector<uint8_t> c(256, 0);
  // Configuration space is little-endian: vendor 0x8086 is stored as 86 80, and the lspci rows
  // show it in that order.
  auto put16 = [&](size_t at, uint16_t v) {
    c[at] = static_cast<uint8_t>(v);
    c[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(0x00, vendor);
  put16(0x02, device);
  c[0x09] = interface;
  c[0x0A] = subClass;
  c[0x0B] = baseClass;
  for (int i = 0; i < 4; ++i) c[0x10 + i] = static_cast<uint8_t>(bar0 >> (8 * i));
  put16(0x2C, subVendor);
  put16(0x2E, subDevice);
  return c;
}

void addFunction(Sim &sim, const PciFunction &f) {
  sim.addPciFunction(f.bus, f.device, f.function, f.config);
  std::lock_guard<std::mutex> lock(mutex);
  functions().push_back(f);
}

std::string lspciText() {
  std::lock_guard<std::mutex> lock(mutex);
  std::string out;
  char line[128];
  for (const PciFunction &f : functions()) {
    std::snprintf(line, sizeof line, "%02x:%02x.%x ", f.bus, f.device, f.function);
    // The name is appended outside the fixed buffer, so a long one is not cut. The head, such as
    // "00:1f.1 ", has its colon at index 2 and its dot at index 5, which is how the lspci program
    // tells it from the byte rows.
    out += line + f.name + "\n";
    for (unsigned row = 0; row < 64; row += 16) {
      std::snprintf(line, sizeof line, "%02x:", row);
      out += line;
      for (unsigned i = 0; i < 16; ++i) {
        // A configuration shorter than 64 bytes prints as 00 past its end instead of being read
        // out of range.
        std::snprintf(line, sizeof line, " %02x", row + i < f.config.size() ? f.config[row + i] : 0);
        out += line;
      }
      out += "\n";
    }
    out += "\n";
  }
  return out;
}


} // namespace zrv::sim::storage
