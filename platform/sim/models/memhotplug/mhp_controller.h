// The simulated memory hot-plug controller: its two PCI functions' register files, five
// cartridges with their risers, the risers' I2C engines backed by the DIMMs' SPD images, and a
// scripted firmware peer for the hand-over of the driver's state.
//
// Registers behave as the core expects of the hardware: write-one-to-clear status bits, commands
// (power on and off, rebuild, initialise, verify, resynchronise, I2C transfers) that complete
// after a number of microseconds of hardware time, cartridge power, mode and link state, riser
// broadcast, the poll timer, and interrupt sources computed from the pending conditions. Hardware
// time moves only through advanceUs() (the core's busy waits and the simulator's clock). While a
// riser's broadcast register is set, writes to any riser's register block reach all risers.
// All methods are thread-safe.
#ifndef ZRV_SIM_MHP_CONTROLLER_H
#define ZRV_SIM_MHP_CONTROLLER_H

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zrv::sim::mhp {

constexpr int kCarts = 5;
constexpr int kSockets = 8;
constexpr uint32_t kWindowSize = 2048;

using SpdImage = std::array<uint8_t, 256>;

// SPD images of DIMM kinds this model knows: "256" (256 MB, PC133), "512" (512 MB, PC133),
// "1024" (two rows of 512 MB), "pc100" (256 MB rated 100 MHz), "unsupported", "badsum" (checksum
// error). Throws std::invalid_argument for another name.
SpdImage spdFor(const std::string &kind);

struct Timing {
  uint32_t powerOnUs = 2000;
  uint32_t powerOffUs = 1000;
  uint32_t i2cUs = 40;
  uint32_t rebuildUs = 20000;
  uint32_t initUs = 10000;
  uint32_t verifyUs = 20000;
  uint32_t resyncUs = 3000;
};

struct CartridgeSetup {
  bool present = true;
  bool locked = true;
  std::array<std::string, kSockets> dimms; // empty = no DIMM
};

struct ControllerSetup {
  bool sdram133 = true;
  uint16_t systemType = 1;
  uint16_t holeStartMB = 3072;
  uint16_t holeEndMB = 4095;
  bool holeEnabled = false;
  Timing timing;
  std::array<CartridgeSetup, kCarts> carts;
};

class Controller {
public:
  explicit Controller(const ControllerSetup &setup);

  // Register access of function 0 or 1; `width` 1, 2 or 4 bytes.
  uint32_t read(int function, uint32_t offset, int width);
  void write(int function, uint32_t offset, uint32_t value, int width);

  // Moves hardware time on; completes what became due.
  void advanceUs(uint64_t us);
  uint64_t nowUs();
  // The next moment something completes, or 0 when nothing is pending and the timer is off.
  uint64_t nextDueUs();
  // True when an interrupt source is set and the controller's interrupt is enabled (0x9B).
  bool interruptAsserted();

  // ---- what `zrvsim ctl memhotplug` does to the hardware
  void insert(int cart, const std::array<std::string, kSockets> &dimms);
  void remove(int cart);
  void lever(int cart, bool locked);
  void powerFault(int cart, bool on);
  // Single-bit (multi = false) or multi-bit read errors on a DIMM: `count` errors, each raised
  // again as the previous one is acknowledged.
  void readErrors(int cart, int socket, bool multi, uint32_t count);
  // An uncorrectable multi-bit error on the data path, located on `cart`, latched in the
  // controller's function-0 error register until that is read.
  void uncorrectable(int cart);
  // The next verify reports an error.
  void failNextVerify() { std::lock_guard<std::mutex> l(m_); verifyError_ = true; }

  // ---- observations for tests and `ctl memhotplug show`
  struct CartView {
    bool present, locked, powered, powerFault;
    uint8_t mode;
    uint16_t leds;
    uint8_t dimmLeds;
  };
  CartView cart(int c);
  bool alarmSounding();
  uint32_t pendingErrors(int cart);
  // Whether the firmware peer holds a state handed back by a driver.
  bool firmwareHasState();

private:
  struct Pending {
    uint64_t due;
    std::function<void()> done;
  };
  struct Cart {
    bool present = false, locked = false, powered = false, fault = false;
    std::array<bool, kSockets> dimm{};
    std::array<SpdImage, kSockets> spd{};
    uint32_t sbeLeft = 0, mbeLeft = 0;
    int sbeSocket = 0, mbeSocket = 0;
  };
  // One hand-over step as the driver left it: the word and the 13 scratch slots.
  struct HandoverStep {
    uint32_t word;
    std::array<uint32_t, 13> slots;
  };

  uint32_t get(int fn, uint32_t off, int width) const;
  void put(int fn, uint32_t off, uint32_t value, int width);
  uint8_t &reg(int fn, uint32_t off) { return (fn == 0 ? f0_ : f1_)[off % kWindowSize]; }
  void schedule(uint32_t delayUs, std::function<void()> done);
  void runDue();
  void startCommand(uint16_t bits);
  void startI2c(int c);
  void powerOn(int c);
  void powerOff(int c);
  void setRiserPresent(int c, bool on);
  void raiseReadError(int c, bool multi);
  void firmwareHandshake();
  std::array<uint32_t, 13> slotValues();
  void setSlots(const std::array<uint32_t, 13> &v);
  void programRisersAsFirmware();
  uint8_t interruptSource(int fn) const;
  bool broadcasting() const;

  std::mutex m_;
  ControllerSetup setup_;
  std::array<uint8_t, kWindowSize> f0_{}, f1_{};
  std::array<Cart, kCarts> carts_;
  std::vector<Pending> pending_;
  uint64_t now_ = 1000000;
  uint64_t nextTimerUs_ = 0;
  bool verifyError_ = false;
  uint16_t runningCommands_ = 0;
  // Firmware peer: what the last unloading driver handed over, replayed at the next load.
  std::vector<HandoverStep> recording_, saved_;
  size_t replayStep_ = 0;
  bool replaying_ = false;
};

} // namespace zrv::sim::mhp

#endif
