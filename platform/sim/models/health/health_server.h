// The simulated health hardware of a server: the system ROM image with its tables and services,
// the health controller's registers and the ROM's management event log.
//
// Server file section "health" (every key optional):
//   "controller": { "id": "0x7A3DB203", "io_base": "0x1800", "mem_base": "0", "board_id": "0",
//                   "platform_code": 0 }
//   "rom": { "maker": "ZORVAN", "virtual_eisa_id": "0x00A33D7A", "smbios": true,
//            "shaft_in_directory": true,
//            "evs": true,        (false: an older ROM, INT 15h entry at F000:F859 and a PCI BIOS)
//            "pci_bios": true,
//            "revision": { "major": 1, "minor": 0, "name": "Z23 11/30/2026" },
//            "env": [16, 0, 0, 0] }
//   "log": { "capacity": 512 }
//   "variables": { "ZVHSTS": "1", ... }            (ROM environment variables, text values)
//   "features": [ { "kind": "fan", "number": 1, "type": 1, "zone": 1, "gpi": 3, "poll": 10 },
//                 { "kind": "temperature", "number": 1, "type": 1, "zone": 2, "threshold": 60 },
//                 ... ]                               (kinds: fan, temperature, power_supply, vrm,
//                                                      asr, ecc, indicator, shutdown)
//   "hosting": { "admin": true }                    (whether callers of the nodes may change)
//
// The ROM image is built from this description: nothing in it is copied from any real ROM.
#ifndef ZRV_SIM_HEALTH_SERVER_H
#define ZRV_SIM_HEALTH_SERVER_H

#include "glue_runtime.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zrv::sim::health {

// Physical layout of the ROM image.
constexpr uint32_t kImageSize = 1u << 20;
constexpr uint32_t kDirHeader = 0xF0100;   // BIOS32 service directory header "_32_"
constexpr uint32_t kEisaId = 0xF0200;      // "$" and the virtual EISA id
constexpr uint32_t kSmbiosEntry = 0xF0300; // "_SM_"
constexpr uint32_t kDirEntry = 0xF1000;    // directory service
constexpr uint32_t kEvtEntry = 0xF1100;    // management-log functions ("$EVT")
constexpr uint32_t kEvsEntry = 0xF1200;    // environment variables ("$EVS")
constexpr uint32_t kPciEntry = 0xF1300;    // PCI BIOS ("$PCI"), older ROMs
constexpr uint32_t kInt15Entry = 0xFF859;  // INT 15h entry of older ROMs
constexpr uint32_t kServiceLength = 0x40;
constexpr uint32_t kShaftAt = 0xE0000;     // the server-management table
constexpr uint32_t kShaftScanAt = 0xC8100; // where it lies when the directory does not list it
constexpr uint32_t kMakerAt = 0xFFFEA;

// Builds the SHAFT bytes of a description (also used by tests that vary a table).
std::vector<uint8_t> buildShaft(const nlohmann::json &section);

class HealthServer : public zrv::glue::HardwareBus {
public:
  explicit HealthServer(const nlohmann::json &section);

  // The whole first megabyte as built (tests may change it before the core loads).
  std::vector<uint8_t> &image() { return image_; }
  // Registers every ROM service with `add` (entry address, service).
  void forEachRomService(const std::function<void(uint32_t, zrv::glue::RomService)> &add);

  uint32_t controllerId() const { return controllerId_; }
  uint32_t ioBase() const { return ioBase_; }
  uint32_t memBase() const { return memBase_; }
  uint32_t platformCode() const { return platformCode_; }
  bool admin() const { return admin_; }
  void setAdmin(bool on) { admin_ = on; }

  // Health controller registers.
  uint32_t portRead(uint32_t port, int width) override;
  void portWrite(uint32_t port, uint32_t value, int width) override;
  uint32_t windowRead(uint64_t phys, int width) override;
  void windowWrite(uint64_t phys, uint32_t value, int width) override;
  uint8_t reg(uint32_t offset);
  // Sets a GPI's status bit; calls the interrupt hook when the GPI is enabled.
  void raiseGpi(unsigned gpi);
  void onInterrupt(std::function<void()> hook) { interrupt_ = std::move(hook); }

  // The management event log the ROM keeps.
  size_t logCount();
  std::vector<uint8_t> logRecord(size_t number);
  void setLogCapacity(size_t n);
  // ROM environment variables.
  std::vector<uint8_t> variable(const std::string &name);

private:
  long directory(hwio_rom_regs &r);
  long eventLog(hwio_rom_regs &r, zrv::glue::Memory &m);
  long environment(hwio_rom_regs &r, zrv::glue::Memory &m);
  long pciBios(hwio_rom_regs &r);
  void buildImage(const nlohmann::json &section);

  std::mutex mutex_;
  std::vector<uint8_t> image_;
  std::map<std::string, std::pair<uint32_t, uint32_t>> services_; // id -> (address, length)
  uint32_t controllerId_ = 0x7A3DB203, ioBase_ = 0x1800, memBase_ = 0, boardId_ = 0;
  uint32_t platformCode_ = 0;
  bool admin_ = true;
  uint8_t regs_[256] = {};
  std::function<void()> interrupt_;
  std::vector<std::vector<uint8_t>> log_;
  size_t logCapacity_ = 512;
  std::map<std::string, std::vector<uint8_t>> vars_;
};

} // namespace zrv::sim::health

#endif
