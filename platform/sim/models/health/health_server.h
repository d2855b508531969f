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
//     feature keys beyond the common ones:
//       "monitor": { "gpi": n, "active": 0|1 }   the fault signal: a GPI whose level is `active`
//                                                while the device works (default 0)
//       "detect":  { "gpi": n, "active": 0|1 }   the presence signal: `active` while present
//       "interrupt": true                        monitor and detect GPIs interrupt (enabled)
//       "present": false                         the device starts absent
//       "keep_enabled": true                     a failing dispatch keeps the feature enabled
//       "hotplug": true, "shared_group": word    options (fans: bit 2 / shared bit 4; supplies:
//                                                bit 0)
//       "group": word or { "id", "needed", "minimum" }
//       "reaction", "redundant_reaction"         reaction words
//       "fru": { "master", "address", "maker", "product", "model", "serial" }
//                                                an IPMI FRU memory on the bus (supplies)
//       "speed": { "register", "mask", "max", "low", "high", "channel", "poll" }
//                                                output-bit fan speed on a scan-chain register
//   "i2c": { "engine": "brix"|"nesko", "master": n, "own": n, "clock": n,
//            "devices": [ { "master": 0, "address": "0xA0", "bytes": [...] } ] }
//                                                (plain register devices; FRU memories come
//                                                 with their features)
//   "kvt": true                                     the ROM utility ($KVT) service
//   "scan_chain": [bytes]                           what the scan chain shifts in
//   "hosting": { "admin": true }                    (whether callers of the nodes may change)
//
// The ROM image is built from this description: nothing in it is copied from any real ROM.
#ifndef ZRV_SIM_HEALTH_SERVER_H
#define ZRV_SIM_HEALTH_SERVER_H

#include "glue_runtime.h"
#include "health_i2c.h"
#include "smbios_table.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zrv::sim::health {

// Physical layout of the ROM image.
constexpr uint32_t kImageSize = 1u << 20;
constexpr uint32_t kDirHeader = 0xF0100;   // BIOS32 service directory header "_32_"
constexpr uint32_t kEisaId = 0xF0200;      // "$" and the virtual EISA id
constexpr uint32_t kSmbiosEntry = zrv::sim::kSmbiosEntryAt; // "_SM_"
constexpr uint32_t kDirEntry = 0xF1000;    // directory service
constexpr uint32_t kEvtEntry = 0xF1100;    // management-log functions ("$EVT")
constexpr uint32_t kEvsEntry = 0xF1200;    // environment variables ("$EVS")
constexpr uint32_t kPciEntry = 0xF1300;    // PCI BIOS ("$PCI"), older ROMs
constexpr uint32_t kKvtEntry = 0xF1400;    // ROM utility ("$KVT")
constexpr uint32_t kWindowSize = 0x120;    // controller registers and the Brix blocks at 0x100
constexpr uint32_t kInt15Entry = 0xFF859;  // INT 15h entry of older ROMs
constexpr uint32_t kServiceLength = 0x40;
constexpr uint32_t kShaftAt = 0xE0000;     // the server-management table
constexpr uint32_t kShaftScanAt = 0xC8100; // where it lies when the directory does not list it
constexpr uint32_t kMakerAt = 0xFFFEA;
constexpr uint32_t kSmbiosTableAt = zrv::sim::kSmbiosTableAt; // the SMBIOS structure table
// Handles of the memory boards' module structures (17): board b, socket s at + b * 16 + s.
constexpr uint16_t kBoardModuleHandles = 0x1900;
constexpr uint64_t kApicBase = 0xFEE00000;  // the local APIC page every processor sees

// A number of the server file (a JSON number or a string such as "0x5E"); `def` when absent.
uint32_t num(const nlohmann::json &j, const char *key, uint32_t def);

// Builds the SHAFT bytes of a description (also used by tests that vary a table).
std::vector<uint8_t> buildShaft(const nlohmann::json &section);

// Adds the structures SMBIOS has of this health hardware to the server's table: the processors
// (4, 7 and the maker's 197) and the memory boards (16) with their modules (17). Nothing when the
// section's ROM has no SMBIOS.
void addHealthSmbios(zrv::sim::SmbiosTable &table, const nlohmann::json &section);

class HealthServer : public zrv::glue::HardwareBus {
public:
  // `ownSmbios`: the image carries an SMBIOS table of this hardware alone (a server of its own,
  // as in the core's tests); zrvsim places the server's shared table instead.
  explicit HealthServer(const nlohmann::json &section, bool ownSmbios = true);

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
  // The level of a GPI's input line.
  bool gpiLevel(unsigned gpi);
  void onInterrupt(std::function<void()> hook) { interrupt_ = std::move(hook); }

  // Features: a device's state drives its monitor and detect levels. `kind` is "fan", "ps",
  // "vrm" or "temp"; `state` "fail", "ok", "pull", "insert" (temperatures: "over", "normal").
  // False when there is no such feature or it has no signal for that state.
  bool setFeature(const std::string &kind, unsigned number, const std::string &state);
  // The unit-identification state (0-2) and the health LED (0 normal, 1 degraded, 2 failed).
  void setUid(uint8_t state);
  uint8_t led();
  // Bus faults: per device (master, 8-bit address) and per master.
  bool setDeviceFault(unsigned master, uint8_t address, DeviceFault fault);
  // Sets a system input (kind "shutdown", "power", "health" or "crash") to `value` (0 or 1):
  // the level of its monitor GPI. False when the server has no such input.
  bool setInput(const std::string &kind, unsigned value);
  // Sets the reading of an I2C temperature chip's sensor (temperature feature `number`).
  bool setTemperature(unsigned number, int celsius);
  bool setBusFault(unsigned master, BusFault fault);
  // Fan controllers and intelligent supplies (health_chips.cpp). A fan on a fan controller:
  // "stop"/"fail", "ok", "pull", "insert". A supply: "ac-fail" (it stops answering without a
  // negative acknowledge), "ac-ok". The load in watts shared by the supplies that have AC power;
  // the power switch out (pressed) or in; whether a power-off command reached the supplies.
  bool setChipFan(unsigned number, const std::string &state);
  bool setSupplyAc(unsigned number, bool ok);
  // Raises interrupt status bits I0 and I1 of a Yarp supply (register 34, cleared by reading).
  bool setSupplyInterrupt(unsigned number, uint8_t i0, uint8_t i1);
  void setSupplyLoad(unsigned watts);
  bool setPowerSwitch(bool pressed);
  bool poweredOff();

  I2cBus &bus(unsigned master) { return buses_[master & 3]; }
  std::mutex &lock() { return mutex_; }

  // The management event log the ROM keeps.
  size_t logCount();
  std::vector<uint8_t> logRecord(size_t number);
  void setLogCapacity(size_t n);
  // ROM environment variables.
  std::vector<uint8_t> variable(const std::string &name);

  // ---- processors (health_recovery.cpp): section "processors", a list of
  //   { "vendor": "GenuineIntel", "banks": 5, "apic": 0, "bsp": true, "socket": 1, "slot": 0,
  //     "speed": 1000, "family": 17, "threads": 1 }
  // with CPUID, machine-check banks and the local APIC's ID register at kApicBase.
  zrv::glue::Processors *processors();
  unsigned processorCount();
  bool setMcaStatus(unsigned cpu, unsigned bank, uint64_t status);
  uint64_t mcaStatus(unsigned cpu, unsigned bank);
  // The ROM-utility calls made so far: function, sub-function, EBX.
  std::vector<std::vector<uint32_t>> kvtCalls();

  // ---- recovery hardware (health_recovery.cpp)
  // The ASR timer counts 128 ms ticks of the simulated clock: the host calls advanceClock with
  // the clock's time. Its first expiry raises an NMI (ROM source type 27) through the NMI hook,
  // a second one resets the server (counted).
  struct AsrTimer {
    bool running = false, nmiEnabled = false, nmiRaised = false;
    uint16_t ticks = 0;      // the count last written
    uint64_t startMs = 0, dueMs = 0, nowMs = 0;
    uint32_t resets = 0, starts = 0;
  };
  void advanceClock(uint64_t nowMs);
  AsrTimer asrTimer();
  void onNmi(std::function<void()> hook) { nmi_ = std::move(hook); }
  // NMI source records (8 bytes) that function 0xD8A3 reports, oldest first; raising one calls
  // the NMI hook.
  void raiseNmi(const std::vector<uint8_t> &source);
  // Correctable memory error records (function 0xD8A3, EBX 1): each is reported `count` times.
  void queueEccError(const std::vector<uint8_t> &record, unsigned count);
  size_t pendingEccErrors();
  // Resilient memory the ROM utility reports (function 2), from section "memory":
  //   { "mode": 0, "status": 2, "capabilities": 29, "options": 1,
  //     "boards": [ { "state": 0, "sockets": 8, "modules": [ { "size_mb": 512, "role": 1,
  //                   "state": 0, "speed": 133, "set": 1 } ] } ] }
  // Mode 0 is online spare; status 2 a spare ready. Events queue up for sub-function 8.
  struct MemoryState {
    uint32_t mode = 0, status = 2, capabilities = 0x1D, options = 1, switchovers = 0, lastSwitch = 0;
    struct Board {
      uint32_t state = 0;
      uint8_t flags = 0;
      std::vector<uint32_t> moduleState, role;
    };
    std::vector<Board> boards;
    std::vector<std::vector<uint32_t>> events; // EAX, EBX, ECX, EDX
  };
  MemoryState memory();
  void queueMemoryEvent(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx);
  void setMemoryStatus(uint32_t status);
  // The ROM's machine-check error record for a BINIT (function 0xD8A3, type 240).
  void setBinitRecord(const std::vector<uint8_t> &record);

private:
  long directory(hwio_rom_regs &r);
  long eventLog(hwio_rom_regs &r, zrv::glue::Memory &m);
  long environment(hwio_rom_regs &r, zrv::glue::Memory &m);
  long pciBios(hwio_rom_regs &r);
  long kvt(hwio_rom_regs &r);
  long nmiSource(hwio_rom_regs &r, zrv::glue::Memory &m); // function 0xD8A3
  long resilientMemory(hwio_rom_regs &r);                  // ROM utility function 2; holds mutex_
  MemoryState memory_;
  void buildRecovery(const nlohmann::json &section);       // processors and the SMBIOS table
  uint32_t apicRead(uint64_t offset);
  void buildSiTable(const nlohmann::json &sit);                      // the calling thread's processor
  std::shared_ptr<class SimProcessors> cpus_;
  std::vector<std::vector<uint32_t>> kvtCalls_;
  void asrWrite(uint32_t offset, uint8_t value);          // holds mutex_
  std::vector<uint8_t> nmiDate();                          // holds mutex_
  AsrTimer asr_;
  uint8_t asrLow_ = 0;
  bool asrHaveLow_ = false;
  std::function<void()> nmi_;
  std::vector<std::vector<uint8_t>> nmiSources_, eccErrors_;
  std::vector<uint8_t> binit_;
  uint8_t readByte(uint32_t offset);             // holds mutex_
  void writeByte(uint32_t offset, uint8_t value); // holds mutex_
  void setLevel(unsigned gpi, bool level); // holds mutex_; raises the interrupt when enabled
  // Drives every wired GPI from the alarm outputs of the chips wired to one. Holds mutex_.
  void updateChipAlarms();
  // A chip whose alarm (or interrupt) output drives a GPI: where it answers, the input.
  struct AlarmWire {
    unsigned master;
    uint8_t address;
    unsigned gpi;
  };
  std::vector<AlarmWire> alarmWires_;
  void wireAlarm(unsigned master, uint8_t address, const nlohmann::json &feature); // a "gpi" key
  struct Signal {
    int gpi = -1;
    uint8_t active = 0;
  };
  struct FeatureState {
    std::string kind;
    unsigned number;
    Signal monitor, detect;
    int chipMaster = -1; // an I2C temperature chip: where its temperature register is
    uint8_t chipAddress = 0, chipRegister = 0;
    int channel = -1;    // a fan or sensor on a fan controller: its channel
  };
  // A Yarp supply: where it answers, its output channels (millivolts, maximum amperes), its line
  // voltage and temperature, and whether its AC input is there.
  struct Supply {
    unsigned number;
    unsigned master;
    uint8_t address;
    std::vector<std::pair<uint32_t, uint32_t>> channels;
    uint32_t lineMv = 230000;
    int celsius = 30;
    bool ac = true;
  };
  std::vector<Supply> supplies_;
  unsigned load_ = 0;
  void addChips(const nlohmann::json &list); // holds no lock: construction only
  void updateSupplies();                     // holds mutex_
  std::vector<FeatureState> features_;
  uint64_t levels_ = 0, levelMask_ = 0;
  bool pendingInterrupt_ = false;
  I2cBus buses_[4];
  bool brix_ = true;
  std::vector<BrixBlock> brixBlocks_;
  std::unique_ptr<NeskoBlock> nesko_;
  uint8_t uid_ = 0, ledState_ = 0;
  uint8_t scanIn_[256] = {};
  size_t scanPos_ = 0;
  void buildImage(const nlohmann::json &section);
  bool ownSmbios_ = true;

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
