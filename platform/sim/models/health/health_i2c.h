// The I2C side of the simulated health controller: buses with their devices (IPMI FRU memories
// and plain register devices, 256 bytes each, the first byte written after the address setting
// the register pointer), and the two bus-master register models the health driver knows: the
// Brix block (sixteen registers per master) and the Nesko block (a PCF8584-style S0/S1 pair with
// an auxiliary echo register and a reset register).
//
// Faults, set per device (a device that does not acknowledge, or whose reads change every time)
// and per master (a bus that stays busy until the block is reset, bus errors, lost arbitration).
#ifndef ZRV_SIM_HEALTH_I2C_H
#define ZRV_SIM_HEALTH_I2C_H

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zrv::sim::health {

enum class DeviceFault { None, Nack, Flap };
enum class BusFault { None, Busy, BusError, LostArbitration };
// How a device treats its register pointer: plain memories step it after each byte; an LM75
// keeps it (its threshold registers take two bytes, the second the low half that we drop); a
// MAX1617 keeps it and maps its write commands (11-14) onto the limit registers it reads (5-8).
// An ADM1029 keeps the live bits of its fan status registers (0 absent, 2 failed) against writes
// and reports the alarm speed in its main status. A Yarp supply answers each register with its own
// block (the configuration memory through register 31 and an address byte), mirrors the settings
// it takes into their read-back registers, and hears commands sent to the general-call address 0.
// A Pelk fan controller reads (register 1) and writes (register 2) its memory at the address the
// next byte gives; its other registers are plain. A Korb is a plain memory whose status register
// (0x41) latches the temperature interrupts of its sensors and drops them when read.
enum class ChipKind { Plain, LM75, MAX1617, ADM1029, Yarp, Pelk, Korb };

struct I2cDevice {
  std::vector<uint8_t> memory = std::vector<uint8_t>(256, 0xFF);
  uint8_t pointer = 0;
  DeviceFault fault = DeviceFault::None;
  uint8_t flap = 0;
  ChipKind chip = ChipKind::Plain;
  uint8_t written = 0; // data bytes since the pointer was set
  uint64_t reads = 0;  // bytes read from this device
  bool alarm = false;  // the chip's alarm or interrupt output is active
  // Yarp: register blocks, the read position in the current one, the memory address.
  std::map<uint8_t, std::vector<uint8_t>> regs;
  uint8_t index = 0, memoryAddress = 0;
};

// A Korb's temperature interrupts in its status register: bit 0 the local sensor (0x27 against
// 0x39/0x3A), bit 1 remote sensor 2 (0x20 against 0x2B/0x2C), bit 5 remote sensor 1 (0x26
// against 0x37/0x38), each set while the temperature lies at or above its high threshold or below
// its low one (signed degrees; a reading of 0x80, no sensor, never interrupts).
constexpr uint8_t kKorbWindowBits = 0x23;
uint8_t korbWindowBits(const I2cDevice &d);

class I2cBus {
public:
  // A start (or repeated start) with an 8-bit address; true when a device acknowledges.
  bool start(uint8_t address);
  bool write(uint8_t byte);
  uint8_t read();
  void stop();
  bool reading() const { return reading_; }

  std::map<uint8_t, I2cDevice> devices; // by 7-bit address
  BusFault fault = BusFault::None;
  bool held = false;                    // a busy fault holds the bus until a reset
  // Counters the tests and the benchmark read.
  uint64_t starts = 0, stops = 0, bytes = 0;
  // Commands sent to the general-call address: how many, the last register and its data.
  uint64_t broadcasts = 0;
  std::vector<uint8_t> lastBroadcast;
  bool poweredOff = false;

private:
  I2cDevice *current_ = nullptr;
  bool reading_ = false, pointerNext_ = false, general_ = false;
  void generalWrite(uint8_t byte);
};

// An IPMI FRU image with a product area holding the manufacturer, product name, model and
// serial number (and a version).
std::vector<uint8_t> buildFruImage(const std::string &maker, const std::string &product,
                                   const std::string &model, const std::string &serial);

// The Brix register block of one master.
class BrixBlock {
public:
  explicit BrixBlock(I2cBus &bus) : bus_(bus) {}
  uint8_t read(uint32_t reg);
  void write(uint32_t reg, uint8_t value);
  uint64_t commands = 0;

private:
  I2cBus &bus_;
  uint8_t regs_[16] = {};
};

// The Nesko register block (offsets 0x50-0x55 and 0xE6 of the controller).
class NeskoBlock {
public:
  explicit NeskoBlock(I2cBus &bus) : bus_(bus) {}
  static bool owns(uint32_t offset) { return (offset >= 0x50 && offset <= 0x55) || offset == 0xE6; }
  uint8_t read(uint32_t offset);
  void write(uint32_t offset, uint8_t value);
  uint64_t resets = 0;

private:
  uint8_t status();
  I2cBus &bus_;
  uint8_t control_ = 0, aux_ = 0, data_ = 0, own_ = 0, clock_ = 0, saved_[3] = {};
  bool active_ = false, pending_ = false, lrb_ = false, berr_ = false, lab_ = false;
  bool expectAddress_ = false, armed_ = false, haveAddress_ = false;
};

} // namespace zrv::sim::health

#endif
