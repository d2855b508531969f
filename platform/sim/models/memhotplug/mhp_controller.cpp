/*
 * Models a memory hot-plug controller as two register windows of bytes, one per function, with the
 * cartridges' state beside them. A register write is stored and may start a power change, memory
 * command or I2C transfer, whose result is queued and lands in the registers once advanceUs has
 * moved the simulated clock to its due time. Interrupt sources are worked out from the status
 * registers at the moment they are asked for. The public calls that touch shared state after
 * construction take the mutex m_, and the internal helpers rely on their caller holding it, so a
 * helper must not call back into a public method.
 */
#include "mhp_controller.h"

#include <algorithm>
#include <stdexcept>

namespace zrv::sim::mhp {
namespace {

// Function-0 registers.
constexpr uint32_t kSystemType = 46, kProgress = 122, kTopOfMemory = 124, kIntControl = 134,
                   kMemConfig = 140, kCommand = 144, kCmdStatus = 146, kSysControl = 160,
                   kPowerOff = 208, kPowerOffDone = 209, kPowerOn = 210, kPowerOnDone = 211,
                   kPollInterval = 234, kTimerStatus = 237, kTimerControl = 238, kScratchA = 240,
                   kScratchB = 244, kIntSource = 248, kSwEvent = 251, kSwCode = 252,
                   kF0Error = 384, kScratchC = 508;
// Change bits are two bytes per cartridge and stay set until the driver writes ones to them;
// cartStatus holds the present state instead.
constexpr uint32_t changeStatus(int c) { return 164 + 2 * c; }
constexpr uint32_t cartStatus(int c) { return 188 + 2 * c; }
constexpr uint32_t cartMode(int c) { return 212 + c; }
constexpr uint32_t linkState(int c) { return 352 + c; }
constexpr uint32_t riser(int c) { return 512 + 256 * c; }
// Riser registers (offset in the riser block).
[[maybe_unused]] constexpr uint32_t kRiserControl = 200, kRiserTop = 202, kRiserMemAttr = 216, kRiserIdentity = 221,
                   kRiserLimit = 222, kRiserBroadcast = 248, kRiserScratch = 252;
// Function-1 registers.
constexpr uint32_t kDpStatus = 64, kDpMask = 68, kF1Scratch = 252, kMbueLatest = 440, kCeStatus = 400,
                   kUeDetail = 401, kLinkStatus = 402, kLinkMask = 406;
constexpr uint32_t kRiserIntStatus = 64, kRiserIntMask = 66, kSbeAddress = 80, kSbeSyndrome = 84,
                   kMbeAddress = 88, kMbeSyndrome = 92, kI2cInt = 216, kSpdEnable = 217,
                   kI2cCommand = 224, kI2cControl = 228, kI2cKind = 231, kI2cStatus = 236,
                   kI2cBusy = 237, kI2cData0 = 240, kI2cData1 = 244;

// The largest start and end that rba can produce: 4092 is the full 0xFFC field and 4095 adds the
// two low bits that mark an end.
constexpr uint16_t kUnusedStart = 4092, kUnusedEnd = 4095;

// Tells write which bytes are write-one-to-clear. The test is per byte, so one wide write may
// clear bits in one byte and store plainly into its neighbour.
bool isW1C(int fn, uint32_t off) {
  if (fn == 0)
    return off == kCmdStatus || off == kCmdStatus + 1 || (off >= 164 && off < 174) ||
           off == kPowerOffDone || off == kPowerOnDone || off == kTimerStatus;
  if (off >= kDpStatus && off < kDpStatus + 4) return true;
  if (off == kCeStatus || off == kLinkStatus) return true;
  if (off >= 512 && off < 512 + 256 * kCarts) {
    uint32_t ro = (off - 512) % 256;
    return ro == kRiserIntStatus || ro == kRiserIntStatus + 1;
  }
  return false;
}

// Turns SPD byte 31 into megabytes per row. Codes are single bits, with 1 standing for 1024 rather
// than continuing the series downwards; a byte with several bits set gives 0.
uint32_t rowDensity(uint8_t b) {
  switch (b) {
  case 0: case 1: return 1024;
  case 2: return 8;
  case 4: return 16;
  case 8: return 32;
  case 16: return 64;
  case 32: return 128;
  case 64: return 256;
  case 128: return 512;
  default: return 0;
  }
}

// Encodes a megabyte address as a 64 MB block number in bits 2 to 11. For example 2048 MB is block
// 32, encoded as 128. The two low bits stay zero so that callers can set them on an end address.
uint16_t rba(uint32_t mb) { return static_cast<uint16_t>(((mb >> 6) << 2) & 0xFFC); }

} // namespace

// Builds the SPD image for a named DIMM kind by patching a common 256 MB single-row base. An empty
// name throws like any unknown one, so callers test for an empty socket first.
SpdImage spdFor(const std::string &kind) {
  SpdImage s{};
  const uint8_t base[32] = {0x80, 0x08, 4,    12,   11,  1,  72, 0,  1,  117, 84, 2,  0x82, 4,  4,  1,
                            0x0E, 4,    6,    1,    1,   0x16, 0x0E, 117, 84, 0, 0, 20, 15,   20, 45, 64};
  std::copy(std::begin(base), std::end(base), s.begin());
  const uint8_t part[6] = {1, 0x12, 0x34, 0x56, 0x78, 0x90};
  std::copy(std::begin(part), std::end(part), s.begin() + 128);
  // Both kinds keep the base bytes; badsum differs only in the checksum stored at the end.
  if (kind == "256" || kind == "badsum") {
  } else if (kind == "512") {
    s[3] = 13;
    s[31] = 128;
  } else if (kind == "1024") {
    // Two rows of 512 MB each: byte 5 is the row count and byte 31 the density that
    // programRisersAsFirmware reads.
    s[3] = 13;
    s[5] = 2;
    s[31] = 128;
  } else if (kind == "pc100") {
    s[3] = 13;
    s[31] = 128;
    s[9] = 160;
    s[10] = 96;
    s[23] = 160;
    s[24] = 96;
  } else if (kind == "unsupported") {
    s[3] = 14;
  } else {
    throw std::invalid_argument("unknown DIMM kind " + kind);
  }
  // Byte 63 is the sum of bytes 0 to 62 modulo 256, so it has to be computed after the kind's
  // changes. The badsum kind stores one more than that.
  uint8_t sum = 0;
  for (int i = 0; i < 63; i++) sum = static_cast<uint8_t>(sum + s[i]);
  s[63] = kind == "badsum" ? static_cast<uint8_t>(sum + 1) : sum;
  return s;
}

// Sets up the state found at boot: a cartridge that is present and locked is already powered, with
// no delay and no change bits.
Controller::Controller(const ControllerSetup &setup) : setup_(setup) {
  put(0, kSystemType, setup.systemType, 2);
  // Packs the hole as start in bits 4 to 15, end in bits 20 to 31 and enable in bit 1. A hole from
  // 3072 to 4095 MB, enabled, gives 0xFFF0C002.
  put(0, kMemConfig,
      (static_cast<uint32_t>(setup.holeStartMB & 0xFFF) << 4) |
          (static_cast<uint32_t>(setup.holeEndMB & 0xFFF) << 20) | (setup.holeEnabled ? 2u : 0u),
      4);
  put(0, kSysControl, setup.sdram133 ? 0x4000 : 0, 2);
  for (int c = 0; c < kCarts; c++) {
    Cart &k = carts_[c];
    const CartridgeSetup &cs = setup.carts[c];
    k.present = cs.present;
    k.locked = cs.present && cs.locked;
    for (int d = 0; d < kSockets; d++) {
      k.dimm[d] = !cs.dimms[d].empty();
      if (k.dimm[d]) k.spd[d] = spdFor(cs.dimms[d]);
    }
    k.powered = k.present && k.locked;
    setRiserPresent(c, k.powered);
    put(0, cartMode(c), k.powered ? 6 : 0, 1);
    put(0, linkState(c), k.powered ? 22 : 0, 1);
    put(0, cartStatus(c), (k.locked ? 1 : 0) | (k.present ? 2 : 0), 2);
  }
  // Must follow the loop, because setRiserPresent wipes each riser block and would erase the row
  // map.
  programRisersAsFirmware();
}

// The memory map the system firmware leaves at boot: every bank pair populated alike in the
// powered cartridges is interleaved, rows laid from address 0.
void Controller::programRisersAsFirmware() {
  // The first powered cartridge is the reference: its sockets and SPD bytes decide the layout,
  // which is then written to each powered cartridge. With none powered the map stays empty and the
  // top of memory is 0.
  int ref = -1;
  for (int c = 0; c < kCarts && ref < 0; c++)
    if (carts_[c].powered) ref = c;
  uint32_t next = 0; // first free MB
  if (ref >= 0) {
    const Cart &k = carts_[ref];
    for (int i = 0; i < kSockets; i += 2) {
      // A pair with one empty socket gets no rows and uses no address space, so the next full pair
      // follows on directly.
      if (!k.dimm[i] || !k.dimm[i + 1]) continue;
      const SpdImage &s = k.spd[i];
      uint32_t density = rowDensity(s[31]);
      uint32_t tech = s[3] == 12 ? 0 : s[3] == 13 ? 1 : 2;
      static const uint32_t kMap[3] = {0x176267, 0x187267, 0x198267};
      for (int r = 0; r < s[5] && i + r < 8; r++) {
        int h = i + r;
        // A row spans eight times its density. A first pair of kind 256 covers 0 to 2047 MB, which
        // gives start 0 and end 124 | 3 = 127, and the next row starts at 2048 MB.
        uint32_t start = next, end = next + density * 8 - 1;
        for (int c = 0; c < kCarts; c++) {
          if (!carts_[c].powered) continue;
          uint32_t b = riser(c);
          put(0, b + 64 + 4 * h, rba(start), 2);
          put(0, b + 66 + 4 * h, rba(end) | 3, 2);
          put(0, b + 96 + 4 * h, rba(start), 2);
          put(0, b + 98 + 4 * h, rba(end) | 3, 2);
          put(0, b + 128 + 4 * h, kMap[tech], 4);
          put(0, b + 160 + 4 * h, kMap[tech], 4);
        }
        next = end + 1;
      }
    }
  }
  // This register holds the last megabyte in use, while the riser's top below holds the first free
  // one in rba form: 2047 here goes with 128 there.
  put(0, kTopOfMemory, next ? next - 1 : 0, 2);
  for (int c = 0; c < kCarts; c++)
    if (carts_[c].powered) put(0, riser(c) + kRiserTop, rba(next), 2);
}

// Resets both functions' blocks for one riser, so masks, latched errors and I2C results do not
// survive a power change. A riser that comes on has its row windows marked unused; only the
// constructor fills them afterwards, and after a hot power-on that is left to the driver.
void Controller::setRiserPresent(int c, bool on) {
  uint32_t b = riser(c);
  for (uint32_t i = 0; i < 256; i++) {
    reg(0, b + i) = 0;
    reg(1, b + i) = 0;
  }
  if (!on) {
    // An absent riser is recognised by identity 0xFF, where a live one shows its cartridge index.
    reg(0, b + kRiserIdentity) = 0xFF;
    return;
  }
  put(0, b + 0, 1, 4); // riser revision
  for (int h = 0; h < 8; h++) {
    put(0, b + 64 + 4 * h, kUnusedStart, 2);
    put(0, b + 66 + 4 * h, kUnusedEnd, 2);
    put(0, b + 96 + 4 * h, kUnusedStart, 2);
    put(0, b + 98 + 4 * h, kUnusedEnd, 2);
  }
  put(0, b + kRiserIdentity, static_cast<uint32_t>(c), 1);
  put(0, b + kRiserLimit, 2047, 2);
  put(0, b + 214, 4 << 1, 2); // link attributes as trained
  put(1, b + kRiserIntMask, 0xF3, 2);
  put(1, b + kSpdEnable, 1, 1);
}

// Assembles the value little-endian from single bytes without side effects; offsets wrap at the
// window size. Clearing on read belongs to read, not here.
uint32_t Controller::get(int fn, uint32_t off, int width) const {
  const auto &f = fn == 0 ? f0_ : f1_;
  uint32_t v = 0;
  for (int i = 0; i < width; i++) v |= static_cast<uint32_t>(f[(off + i) % kWindowSize]) << (8 * i);
  return v;
}

void Controller::put(int fn, uint32_t off, uint32_t value, int width) {
  for (int i = 0; i < width; i++) reg(fn, off + i) = static_cast<uint8_t>(value >> (8 * i));
}

// While a riser's broadcast register holds 1, writes to any riser block reach every riser.
bool Controller::broadcasting() const {
  for (int c = 0; c < kCarts; c++)
    if (carts_[c].powered && get(0, riser(c) + kRiserBroadcast, 1) == 1) return true;
  return false;
}

// Bit 0 collects the common events, bit 1 the errors, and bits 2 upwards stand for one cartridge
// each, so cartridge index 1 is 0x08. Nothing is stored: a source goes away when its status
// register is cleared.
uint8_t Controller::interruptSource(int fn) const {
  uint8_t src = 0;
  if (fn == 0) {
    bool common = get(0, kPowerOffDone, 1) || get(0, kPowerOnDone, 1) || (get(0, kCmdStatus, 2) & 1) ||
                  (get(0, kSwEvent, 1) & 1) || (get(0, kTimerStatus, 1) & 0x10);
    for (int c = 0; c < kCarts; c++) common = common || get(0, changeStatus(c), 2);
    if (common) src |= 1;
    if (get(0, kF0Error, 1) & 1) src |= 2;
    for (int c = 0; c < kCarts; c++)
      if (get(1, riser(c) + kI2cInt, 1) & 1) src |= static_cast<uint8_t>(4 << c);
    return src;
  }
  // The constants ORed into the masks make those status bits count even when the driver has left
  // them masked.
  if ((get(1, kDpStatus, 4) & (get(1, kDpMask, 4) | 0xC0)) ||
      (get(1, kLinkStatus, 1) & (get(1, kLinkMask, 1) | 0x55)) || (get(1, kCeStatus, 1) & 4))
    src |= 2;
  for (int c = 0; c < kCarts; c++)
    if (get(1, riser(c) + kRiserIntStatus, 2) & get(1, riser(c) + kRiserIntMask, 2))
      src |= static_cast<uint8_t>(4 << c);
  return src;
}

uint32_t Controller::read(int function, uint32_t offset, int width) {
  std::lock_guard<std::mutex> l(m_);
  // Only a one-byte read gets the computed source; a wider read returns the stored bytes.
  if (offset == kIntSource && width == 1) return interruptSource(function);
  uint32_t v = get(function, offset, width);
  if (function == 0 && offset == kF0Error) reg(0, kF0Error) &= 0xFE; // the error latch clears when read
  return v;
}

void Controller::write(int function, uint32_t offset, uint32_t value, int width) {
  std::lock_guard<std::mutex> l(m_);
  // Taken before the new bytes are stored, so that only command bits going from 0 to 1 start
  // something. Writing 0x06 over 0x02 starts just 0x04, and a bit must be written as 0 before it
  // can start again.
  uint16_t oldCmd = static_cast<uint16_t>(get(0, kCommand, 2));
  for (int i = 0; i < width; i++) {
    uint32_t o = offset + i;
    uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    if (isW1C(function, o))
      reg(function, o) &= static_cast<uint8_t>(~b);
    else
      reg(function, o) = b;
  }
  bool inRiser = offset >= 512 && offset < 512 + 256 * kCarts;
  int r = inRiser ? static_cast<int>((offset - 512) / 256) : 0;
  uint32_t ro = inRiser ? (offset - 512) % 256 : 0;
  if (function == 0) {
    if (offset == kPowerOff || offset == kPowerOn) {
      for (int c = 0; c < kCarts; c++)
        if (value & (1u << c)) offset == kPowerOn ? powerOn(c) : powerOff(c);
      reg(0, offset) &= 0x60; // the cartridge bits are one-shot
    } else if (offset == kCommand || offset == kCommand + 1) {
      uint16_t now = static_cast<uint16_t>(get(0, kCommand, 2));
      startCommand(static_cast<uint16_t>(now & ~oldCmd));
    } else if (offset == kSwEvent && value == 0x10) {
      firmwareHandshake();
    } else if (inRiser) {
      // The broadcast register itself is not copied; otherwise enabling it through one riser would
      // set it in all powered ones, and clearing it there would leave the others on.
      if (ro != kRiserBroadcast && broadcasting())
        for (int o = 0; o < kCarts; o++)
          if (o != r && carts_[o].powered) put(0, riser(o) + ro, value, width);
      for (int o = 0; o < kCarts; o++)
        reg(0, riser(o) + kRiserControl + 1) &= static_cast<uint8_t>(~0x02); // apply completes at once
    }
    return;
  }
  if (!inRiser) return;
  bool broadcast = broadcasting();
  for (int o = 0; o < kCarts; o++) {
    // The addressed riser is handled even when unpowered; the others join only under broadcast and
    // when powered.
    if (o != r && !(broadcast && carts_[o].powered)) continue;
    if (o != r) put(1, riser(o) + ro, value, width);
    if (ro == kI2cControl) {
      startI2c(o);
    } else if (ro == kI2cStatus) {
      // Any write to the status acknowledges the transfer: the value just stored is replaced by
      // zero and the interrupt is dropped.
      put(1, riser(o) + kI2cStatus, 0, 4);
      put(1, riser(o) + kI2cInt, 0, 1);
    } else if (ro == kRiserIntStatus && o == r) {
      Cart &k = carts_[o];
      // Acknowledging an error lets the next queued one appear, so a count of 3 needs three
      // acknowledgements before the bit stays clear.
      if ((value & 0x10) && k.sbeLeft) raiseReadError(o, false);
      if ((value & 0x20) && k.mbeLeft) raiseReadError(o, true);
    }
  }
}

void Controller::schedule(uint32_t delayUs, std::function<void()> done) {
  pending_.push_back({now_ + delayUs, std::move(done)});
}

// Runs due entries in time order, and entries with equal times in the order they were queued. Each
// is moved out and erased before it is called, because the callback may queue more work and
// invalidate the iterator.
void Controller::runDue() {
  for (;;) {
    auto it = std::min_element(pending_.begin(), pending_.end(),
                               [](const Pending &a, const Pending &b) { return a.due < b.due; });
    if (it == pending_.end() || it->due > now_) break;
    auto done = std::move(it->done);
    pending_.erase(it);
    done();
  }
}

// Takes only the newly set bits. Abort is handled first, and the entries already queued stay there
// but find their bit cleared in runningCommands_ and do nothing.
void Controller::startCommand(uint16_t bits) {
  const Timing &t = setup_.timing;
  if (bits & 0x08) {
    // Abort: whatever runs completes now.
    if (runningCommands_) {
      runningCommands_ = 0;
      put(0, kCmdStatus, get(0, kCmdStatus, 2) | 1, 2);
    }
  }
  struct Kind {
    uint16_t bit;
    uint32_t us;
  } kinds[] = {{0x01, t.rebuildUs}, {0x02, t.initUs}, {0x04, t.verifyUs}, {0x10, t.resyncUs}, {0x20, 50}};
  for (const Kind &k : kinds) {
    if (!(bits & k.bit)) continue;
    runningCommands_ |= k.bit;
    uint16_t bit = k.bit;
    schedule(k.us, [this, bit] {
      if (!(runningCommands_ & bit)) return; // aborted
      runningCommands_ &= static_cast<uint16_t>(~bit);
      uint16_t st = static_cast<uint16_t>(get(0, kCmdStatus, 2) | 1);
      // An injected verify error is used up by the first verify that completes.
      if (bit == 0x04 && verifyError_) {
        st |= 2;
        verifyError_ = false;
      }
      // Initialisation reports full progress by copying the top of memory.
      if (bit == 0x02) put(0, kProgress, get(0, kTopOfMemory, 2), 2);
      put(0, kCmdStatus, st, 2);
    });
  }
}

// Marks the riser busy and leaves the work to the callback. Command and control are read at
// completion, so they must stay unchanged until then, and a cartridge that has lost power
// meanwhile reports failure.
void Controller::startI2c(int c) {
  uint32_t b = riser(c);
  put(1, b + kI2cBusy, 1, 1);
  schedule(setup_.timing.i2cUs, [this, c, b] {
    put(1, b + kI2cBusy, 0, 1);
    uint32_t cw = get(1, b + kI2cCommand, 4), ctl = get(1, b + kI2cControl, 4);
    uint32_t dev = (cw >> 16) & 0xFF, off = cw & 0xFF;
    // The length field has three bits, so 0 stands for 8 bytes.
    uint32_t len = (ctl >> 16) & 7;
    if (len == 0) len = 8;
    bool isRead = (ctl >> 24) & 1;
    // Even addresses 0xA0 to 0xAE select sockets 0 to 7; 0xA4 is socket 2.
    bool spd = dev >= 0xA0 && dev <= 0xAE && !(dev & 1);
    uint32_t status = 7; // done, failed
    const Cart &k = carts_[c];
    if (isRead && spd && k.powered) {
      int sock = static_cast<int>((dev - 0xA0) / 2);
      if (k.dimm[sock]) {
        uint32_t lo = 0, hi = 0;
        // The first four bytes fill the low data register and the rest the high one, lowest byte
        // first. Bytes beyond offset 255 stay zero.
        for (uint32_t i = 0; i < len && off + i < 256; i++) {
          uint32_t byte = k.spd[sock][off + i];
          if (i < 4) lo |= byte << (8 * i);
          else hi |= byte << (8 * (i - 4));
        }
        put(1, b + kI2cData0, lo, 4);
        put(1, b + kI2cData1, hi, 4);
        status = 1;
      }
    } else if (!isRead && k.powered) {
      status = 1;
    }
    put(1, b + kI2cKind, isRead && spd ? 1 : 0, 1);
    put(1, b + kI2cStatus, status, 4);
    put(1, b + kI2cInt, 1, 1);
  });
}

// Presence and fault are checked at the request and again at completion, since the cartridge can
// be pulled or fail in between. In either case no done bit appears. The lever position is not
// checked.
void Controller::powerOn(int c) {
  if (!carts_[c].present || carts_[c].fault) return;
  schedule(setup_.timing.powerOnUs, [this, c] {
    Cart &k = carts_[c];
    if (!k.present || k.fault) return;
    k.powered = true;
    setRiserPresent(c, true);
    put(0, cartMode(c), 6, 1);
    put(0, linkState(c), 22, 1);
    put(0, kPowerOnDone, get(0, kPowerOnDone, 1) | (1u << c), 1);
  });
}

// Completes without checking presence, so the done bit is also set for a cartridge that is already
// off or gone.
void Controller::powerOff(int c) {
  schedule(setup_.timing.powerOffUs, [this, c] {
    Cart &k = carts_[c];
    k.powered = false;
    setRiserPresent(c, false);
    put(0, cartMode(c), 0, 1);
    put(0, linkState(c), 0, 1);
    put(0, kPowerOffDone, get(0, kPowerOffDone, 1) | (1u << c), 1);
  });
}

// Moves from one event to the next instead of jumping to the target, so that each callback sees
// now_ at its own due time and work it queues is timed from there. Work already due runs even when
// us is 0.
void Controller::advanceUs(uint64_t us) {
  std::lock_guard<std::mutex> l(m_);
  uint64_t target = now_ + us;
  for (;;) {
    uint64_t next = target;
    for (const Pending &p : pending_) next = std::min(next, std::max(p.due, now_));
    bool timerOn = get(0, kTimerControl, 1) & 0x10;
    // The interval register counts milliseconds, and 0 is treated as 1, which keeps the loop
    // moving forward. With 10 set at time 0, advancing by 25000 ticks at 10000 and 20000.
    uint64_t period = std::max<uint64_t>(1, get(0, kPollInterval, 1)) * 1000;
    if (timerOn) {
      // Zero means the timer is not armed. Disabling it resets this, so enabling it later starts a
      // full period.
      if (nextTimerUs_ == 0) nextTimerUs_ = now_ + period;
      next = std::min(next, nextTimerUs_);
    } else {
      nextTimerUs_ = 0;
    }
    now_ = std::max(now_, next);
    runDue();
    if (timerOn && nextTimerUs_ && now_ >= nextTimerUs_) {
      put(0, kTimerStatus, get(0, kTimerStatus, 1) | 0x10, 1);
      nextTimerUs_ = now_ + period;
    }
    if (now_ >= target) break;
  }
}

uint64_t Controller::nowUs() {
  std::lock_guard<std::mutex> l(m_);
  return now_;
}

// Returns 0 when nothing is waiting. For a timer that is enabled but not yet armed it works out
// the first tick without arming it; advanceUs does that.
uint64_t Controller::nextDueUs() {
  std::lock_guard<std::mutex> l(m_);
  uint64_t next = 0;
  for (const Pending &p : pending_)
    if (next == 0 || p.due < next) next = p.due;
  if (get(0, kTimerControl, 1) & 0x10) {
    uint64_t t = nextTimerUs_ ? nextTimerUs_ : now_ + std::max<uint64_t>(1, get(0, kPollInterval, 1)) * 1000;
    if (next == 0 || t < next) next = t;
  }
  return next;
}

// Level-style: it stays true until the sources are cleared, and only while the control byte holds
// exactly this value.
bool Controller::interruptAsserted() {
  std::lock_guard<std::mutex> l(m_);
  return get(0, kIntControl, 1) == 0x9B && ((interruptSource(0) | interruptSource(1)) & 0x7F);
}

void Controller::insert(int cart, const std::array<std::string, kSockets> &dimms) {
  std::lock_guard<std::mutex> l(m_);
  Cart &k = carts_.at(cart);
  if (k.present) throw std::runtime_error("cartridge " + std::to_string(cart + 1) + " is present");
  // Built apart from the slot, so an unknown DIMM kind throws before any state has changed.
  Cart fresh;
  fresh.present = true;
  for (int d = 0; d < kSockets; d++) {
    fresh.dimm[d] = !dimms[d].empty();
    if (fresh.dimm[d]) fresh.spd[d] = spdFor(dimms[d]);
  }
  k = fresh;
  // Present with the lock bit clear; the lever and a power-on request are separate steps.
  put(0, cartStatus(cart), 2, 2);
  put(0, changeStatus(cart), get(0, changeStatus(cart), 2) | 2, 2);
}

// Allowed while the cartridge is in service: its registers are wiped at once and the errors still
// queued for it are dropped.
void Controller::remove(int cart) {
  std::lock_guard<std::mutex> l(m_);
  Cart &k = carts_.at(cart);
  if (!k.present) throw std::runtime_error("cartridge " + std::to_string(cart + 1) + " is absent");
  k = Cart{};
  setRiserPresent(cart, false);
  put(0, cartMode(cart), 0, 1);
  put(0, linkState(cart), 0, 1);
  put(0, cartStatus(cart), 0, 2);
  put(0, changeStatus(cart), get(0, changeStatus(cart), 2) | 2, 2);
}

void Controller::lever(int cart, bool locked) {
  std::lock_guard<std::mutex> l(m_);
  Cart &k = carts_.at(cart);
  if (!k.present) throw std::runtime_error("cartridge " + std::to_string(cart + 1) + " is absent");
  // A lever already in that position raises no change event. Moving it never switches power; that
  // is left to the driver.
  if (k.locked == locked) return;
  k.locked = locked;
  put(0, cartStatus(cart), (get(0, cartStatus(cart), 2) & ~1u) | (locked ? 1 : 0), 2);
  put(0, changeStatus(cart), get(0, changeStatus(cart), 2) | 1, 2);
}

// A fault cuts power immediately, with no power-off done bit. Clearing it only allows a new
// power-on request and does not bring the cartridge back. Both directions latch the change bit.
void Controller::powerFault(int cart, bool on) {
  std::lock_guard<std::mutex> l(m_);
  Cart &k = carts_.at(cart);
  k.fault = on;
  if (on && k.powered) {
    k.powered = false;
    setRiserPresent(cart, false);
    put(0, cartMode(cart), 0, 1);
  }
  put(0, cartStatus(cart), (get(0, cartStatus(cart), 2) & ~0x10u) | (on ? 0x10 : 0), 2);
  put(0, changeStatus(cart), get(0, changeStatus(cart), 2) | 0x10, 2);
}

// Publishes one queued error and counts it down. Address and syndrome are written before the
// status bit that announces them.
void Controller::raiseReadError(int c, bool multi) {
  Cart &k = carts_[c];
  uint32_t &left = multi ? k.mbeLeft : k.sbeLeft;
  if (!left) return;
  left--;
  int socket = multi ? k.mbeSocket : k.sbeSocket;
  uint32_t b = riser(c);
  // Each socket pair shares a row window, and the chip select tells its halves apart: socket 2
  // gives 10 and socket 3 gives 2.
  uint32_t cs = static_cast<uint32_t>(socket & ~1) | ((socket & 1) ? 0u : 8u);
  uint32_t start = get(0, b + 64 + 4 * (socket & ~1), 2);
  // The window start is in 64 MB blocks and the reported address in 32-byte units, hence the shift
  // by 21. A start of 128 is block 32, giving 0x4000000, which is 2 GB.
  uint32_t address = start == kUnusedStart ? 0 : (start / 4) << 21;
  put(1, b + (multi ? kMbeAddress : kSbeAddress), address, 4);
  put(1, b + (multi ? kMbeSyndrome : kSbeSyndrome), (cs << 8) | 0x5A, 2);
  put(1, b + kRiserIntStatus, get(1, b + kRiserIntStatus, 2) | (multi ? 0x20 : 0x10), 2);
}

// Replaces whatever count was left from an earlier call. The first error is raised here unless one
// of the same kind is still unacknowledged; the others follow from write, one per acknowledgement.
void Controller::readErrors(int cart, int socket, bool multi, uint32_t count) {
  std::lock_guard<std::mutex> l(m_);
  Cart &k = carts_.at(cart);
  if (!k.powered) throw std::runtime_error("cartridge " + std::to_string(cart + 1) + " is not in service");
  if (socket < 0 || socket >= kSockets || !k.dimm[socket])
    throw std::runtime_error("no DIMM in socket " + std::to_string(socket + 1));
  (multi ? k.mbeLeft : k.sbeLeft) = count;
  (multi ? k.mbeSocket : k.sbeSocket) = socket;
  if (!(get(1, riser(cart) + kRiserIntStatus, 2) & (multi ? 0x20 : 0x10))) raiseReadError(cart, multi);
}

void Controller::uncorrectable(int cart) {
  std::lock_guard<std::mutex> l(m_);
  // Two bits per cartridge, replacing the previous record: cartridge index 2 gives 0x30.
  put(1, kMbueLatest, 3u << (2 * cart), 2);
  put(1, kUeDetail, get(1, kUeDetail, 1) | 2, 1);
  put(1, kDpStatus, get(1, kDpStatus, 4) | 0x10, 4);
  put(0, kF0Error, get(0, kF0Error, 1) | 1, 1); // latched for function 0 until read
}

Controller::CartView Controller::cart(int c) {
  std::lock_guard<std::mutex> l(m_);
  const Cart &k = carts_.at(c);
  return {k.present, k.locked, k.powered, k.fault, static_cast<uint8_t>(get(0, cartMode(c), 1)),
          static_cast<uint16_t>(get(0, 148 + 2 * c, 2)), static_cast<uint8_t>(get(0, 200 + c, 1))};
}

bool Controller::alarmSounding() {
  std::lock_guard<std::mutex> l(m_);
  return ((get(0, kSysControl, 2) >> 2) & 3) == 1;
}

// Counts the errors still to be raised; one already shown in the status register is not included.
uint32_t Controller::pendingErrors(int c) {
  std::lock_guard<std::mutex> l(m_);
  return carts_.at(c).sbeLeft + carts_.at(c).mbeLeft;
}

// True from the end of a recorded hand-over until the replay has run to its last step.
bool Controller::firmwareHasState() {
  std::lock_guard<std::mutex> l(m_);
  return !saved_.empty();
}

// Three shared scratch registers come first, then function 0 and function 1 of each riser in turn.
// setSlots must use the same order, or a replay would put values into the wrong registers.
std::array<uint32_t, 13> Controller::slotValues() {
  std::array<uint32_t, 13> v{};
  v[0] = get(0, kScratchA, 4);
  v[1] = get(0, kScratchB, 4);
  v[2] = get(0, kScratchC, 4);
  for (int c = 0; c < kCarts; c++) {
    v[3 + 2 * c] = get(0, riser(c) + kRiserScratch, 4);
    v[4 + 2 * c] = get(1, riser(c) + kRiserScratch, 4);
  }
  return v;
}

void Controller::setSlots(const std::array<uint32_t, 13> &v) {
  put(0, kScratchA, v[0], 4);
  put(0, kScratchB, v[1], 4);
  put(0, kScratchC, v[2], 4);
  for (int c = 0; c < kCarts; c++) {
    put(0, riser(c) + kRiserScratch, v[3 + 2 * c], 4);
    put(1, riser(c) + kRiserScratch, v[4 + 2 * c], 4);
  }
}

// The firmware's side of the hand-over: it keeps what an unloading driver sends and plays it back
// to the next driver that asks, one step per handshake.
void Controller::firmwareHandshake() {
  // The driver must fill this word and the slots before it writes the event, because the handshake
  // runs inside that write. The low four bits give the kind of message.
  uint32_t w = get(1, kF1Scratch, 4);
  switch (w & 0xF) {
  case 1: // a loading driver asks for the state
    if (saved_.empty()) return; // nothing kept: the driver starts cold
    replaying_ = true;
    replayStep_ = 0;
    setSlots(saved_[0].slots);
    // The word goes back as it was recorded, together with its slots, so the driver sees the step
    // that was once sent.
    put(1, kF1Scratch, saved_[0].word, 4);
    put(0, kSwCode, 8, 4);
    return;
  case 4: // the driver took a step
    if (!replaying_) return;
    if (++replayStep_ < saved_.size()) {
      setSlots(saved_[replayStep_].slots);
      put(1, kF1Scratch, saved_[replayStep_].word, 4);
    } else {
      // After the last step the word becomes 0x85 and the saved state is dropped, so one hand-over
      // is replayed once.
      put(1, kF1Scratch, 0x80 | 5, 4);
      replaying_ = false;
      saved_.clear();
    }
    return;
  case 3: // an unloading driver sends a step
    // Bits 4 to 6 carry the step number; step 1 discards a recording that was begun but not
    // finished.
    if (((w >> 4) & 7) == 1) recording_.clear();
    recording_.push_back({w, slotValues()});
    // Acknowledges by changing only the kind, so 0x13 becomes 0x14.
    put(1, kF1Scratch, (w & ~0xFu) | 4, 4);
    return;
  case 2: // the driver is done
    // Only here does a recording replace the saved state, so an interrupted hand-over leaves the
    // earlier one usable. With nothing recorded the saved state is kept.
    if (!recording_.empty()) saved_ = recording_;
    recording_.clear();
    return;
  default: return;
  }
}

} // namespace zrv::sim::mhp
