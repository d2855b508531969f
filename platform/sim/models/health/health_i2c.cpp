/*
 * Moves bytes between two register-level bus masters and the simulated devices on an I2C bus. A
 * write to a master's registers becomes a start, a byte or a stop on its I2cBus, and the outcome
 * comes back as status bits. The bus keeps the device chosen by the last start, so a start must
 * precede data, and a stop drops the choice but leaves the device's register pointer. After a
 * write address the first byte sets that pointer; later bytes and reads follow the chip's own
 * rules. A separate builder makes the FRU memory contents.
 */
#include "health_i2c.h"

#include <algorithm>

namespace zrv::sim::health {

uint8_t korbWindowBits(const I2cDevice &d) {
  struct Sensor { uint8_t temperature, high, low, bit; };
  static constexpr Sensor kSensors[] = {{0x27, 0x39, 0x3A, 0x01}, {0x20, 0x2B, 0x2C, 0x02}, {0x26, 0x37, 0x38, 0x20}};
  uint8_t bits = 0;
  for (const auto &s : kSensors) {
    uint8_t raw = d.memory[s.temperature];
    auto t = static_cast<int8_t>(raw);
    // The comparison is signed, so 0xF6 counts as -10 and not 246. With thresholds 70 and 5,
    // readings of 70 and 4 set the bit while 69 and 5 do not.
    if (raw != 0x80 && (t >= static_cast<int8_t>(d.memory[s.high]) || t < static_cast<int8_t>(d.memory[s.low])))
      bits |= s.bit;
  }
  return bits;
}

// ------------------------------------------------------------------------------------ the bus
bool I2cBus::start(uint8_t address) {
  starts++;
  reading_ = address & 1;
  general_ = false;
  if ((address >> 1) == 0 && !reading_) {
    // The general call reaches the supplies; a bus without one leaves it unanswered.
    general_ = std::any_of(devices.begin(), devices.end(),
                           [](const auto &d) { return d.second.chip == ChipKind::Yarp; });
    if (general_) {
      broadcasts++;
      lastBroadcast.clear();
    }
    current_ = nullptr;
    return general_;
  }
  auto it = devices.find(address >> 1);
  // A device with the Nack fault is treated as absent: writes then fail and reads give 0xFF. The
  // pointer into the map stays valid while devices are added, but not if this one is erased.
  current_ = it == devices.end() || it->second.fault == DeviceFault::Nack ? nullptr : &it->second;
  // A read address keeps the old pointer, so a register read is a write address, the register
  // number, a repeated start with the read address, then the reads.
  pointerNext_ = !reading_;
  return current_ != nullptr;
}

void I2cBus::generalWrite(uint8_t byte) {
  lastBroadcast.push_back(byte);
  uint8_t reg = lastBroadcast[0];
  // The size test makes a command act once, on its second byte. Power goes off only if that byte
  // repeats the register, as in 37, 37; further bytes are merely recorded.
  if (lastBroadcast.size() == 2 && (reg == 37 || reg == 4) && byte == reg) poweredOff = true;
  if (lastBroadcast.size() == 2 && reg == 24)
    for (auto &[a, d] : devices)
      if (d.chip == ChipKind::Yarp) d.regs[42] = {byte};
}

bool I2cBus::write(uint8_t byte) {
  bytes++;
  if (general_) {
    generalWrite(byte);
    return true;
  }
  if (!current_) return false;
  if (pointerNext_) {
    current_->pointer = byte;
    current_->written = 0;
    // The read position restarts only with a new pointer byte, so a second read start without one
    // continues where the last ended.
    current_->index = 0;
    pointerNext_ = false;
    return true;
  }
  switch (current_->chip) {
  case ChipKind::Plain:
  case ChipKind::Korb: current_->memory[current_->pointer++] = byte; break;
  case ChipKind::LM75:
    if (current_->written++ == 0) current_->memory[current_->pointer] = byte;
    break;
  case ChipKind::MAX1617: {
    uint8_t reg = current_->pointer;
    if (reg >= 11 && reg <= 14) reg = static_cast<uint8_t>(reg - 6);
    if (current_->written++ == 0) current_->memory[reg] = byte;
    break;
  }
  case ChipKind::ADM1029: {
    uint8_t reg = current_->pointer++;
    auto &m = current_->memory;
    // Bits 0 and 2 come from the register and the rest from the byte: 0x04 overwritten with 0xFF
    // becomes 0xFE.
    if (reg >= 0x10 && reg <= 0x17) m[reg] = static_cast<uint8_t>((m[reg] & 0x05) | (byte & ~0x05));
    else m[reg] = byte;
    if (reg == 0x07) m[0] = static_cast<uint8_t>(byte == 0xFF ? m[0] | 0x08 : m[0] & ~0x08);
    break;
  }
  case ChipKind::Pelk: {
    // With register 2, the bytes 0x10, 0xAA, 0xBB store 0xAA at 0x10 and 0xBB at 0x11. With
    // register 1 only the address byte counts.
    uint8_t reg = current_->pointer, k = current_->written++;
    if (reg == 1 || reg == 2) {
      if (k == 0) current_->memoryAddress = byte;
      else if (reg == 2) current_->memory[current_->memoryAddress++] = byte;
    } else {
      current_->memory[current_->pointer++] = byte;
    }
    break;
  }
  case ChipKind::Yarp: {
    uint8_t reg = current_->pointer, k = current_->written++;
    if (reg == 31) {
      if (k == 0) current_->memoryAddress = byte;
      break;
    }
    auto &block = current_->regs[reg];
    // Blocks grow but never shrink here, so a shorter write leaves the tail of a longer earlier
    // one.
    if (block.size() <= k) block.resize(k + 1u);
    block[k] = byte;
    // Settings read back elsewhere: fan duty, power delay, interrupt mask.
    static const std::map<uint8_t, uint8_t> back = {{23, 22}, {24, 42}, {26, 27}};
    auto b = back.find(reg);
    if (b != back.end()) {
      auto &rb = current_->regs[b->second];
      if (rb.size() <= k) rb.resize(k + 1u);
      rb[k] = byte;
    }
    break;
  }
  }
  return true;
}

uint8_t I2cBus::read() {
  bytes++;
  if (!current_) return 0xFF;
  current_->reads++;
  // Two successive reads always differ, and the register pointer does not move.
  if (current_->fault == DeviceFault::Flap) return ++current_->flap;
  if (current_->chip == ChipKind::Yarp) {
    if (current_->pointer == 31) return current_->memory[current_->memoryAddress++];
    auto it = current_->regs.find(current_->pointer);
    uint8_t k = current_->index++;
    if (it == current_->regs.end() || k >= it->second.size()) return 0xFF;
    uint8_t value = it->second[k];
    if (current_->pointer == 34) it->second[k] = 0; // interrupt status clears as it is read
    return value;
  }
  if (current_->chip == ChipKind::ADM1029) return current_->memory[current_->pointer++];
  if (current_->chip == ChipKind::Pelk)
    return current_->pointer == 1 ? current_->memory[current_->memoryAddress++]
                                   : current_->memory[current_->pointer++];
  if (current_->chip == ChipKind::Korb && current_->pointer == 0x41) {
    // Reading the status drops the latched interrupts of sensors back inside their window.
    uint8_t value = current_->memory[current_->pointer++];
    // The caller gets the latched value, and only then are the window bits recomputed: 0x23 with
    // all sensors back in range reads as 0x00 next time. Other bits stay.
    current_->memory[0x41] = static_cast<uint8_t>((value & ~kKorbWindowBits) | korbWindowBits(*current_));
    return value;
  }
  if (current_->chip != ChipKind::Plain && current_->chip != ChipKind::Korb) return current_->memory[current_->pointer];
  return current_->memory[current_->pointer++];
}

void I2cBus::stop() {
  stops++;
  current_ = nullptr;
  general_ = false;
}

// ------------------------------------------------------------------------------------ FRU image
namespace {
void field(std::vector<uint8_t> &area, const std::string &text) {
  std::string t = text.substr(0, 63);
  // The length has six bits, hence the cut at 63 characters; "A.01" gives 0xC4.
  area.push_back(static_cast<uint8_t>(0xC0 | t.size()));
  area.insert(area.end(), t.begin(), t.end());
}

// The result brings the sum of all bytes, itself included, to zero modulo 256: a sum of 2 gives
// 0xFE.
uint8_t checksum(const uint8_t *p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; i++) sum = static_cast<uint8_t>(sum + p[i]);
  return static_cast<uint8_t>(-sum);
}
} // namespace

std::vector<uint8_t> buildFruImage(const std::string &maker, const std::string &product,
                                   const std::string &model, const std::string &serial) {
  std::vector<uint8_t> image(256, 0);
  std::vector<uint8_t> area = {1, 0, 0};
  field(area, maker);
  field(area, product);
  field(area, model);
  field(area, "A.01"); // a one-character field would read as the end marker 0xC1
  field(area, serial);
  area.push_back(0xC1);
  while ((area.size() + 1) % 8) area.push_back(0);
  area.push_back(0);
  // The length counts units of 8 bytes and must be set before the checksum that covers it. Texts
  // of 3, 4, 5 and 6 characters fill 31 bytes with the end marker, so the checksum makes 32 and
  // the length is 4.
  area[1] = static_cast<uint8_t>(area.size() / 8);
  area.back() = checksum(area.data(), area.size() - 1);
  image[0] = 1;
  image[4] = 1; // the product area starts at 8
  image[7] = checksum(image.data(), 7);
  std::copy(area.begin(), area.end(), image.begin() + 8);
  return image;
}

// ------------------------------------------------------------------------------------ Brix
namespace {
// These bits go into register 0 and those of the next line into register 1, so 0x40 means
// something different in each.
constexpr uint8_t kBusy = 0x01, kAcked = 0x08, kNack = 0x40, kHeld = 0x80;
constexpr uint8_t kDone = 0x10, kBusError = 0x20, kHard = 0x40;
} // namespace

uint8_t BrixBlock::read(uint32_t reg) { return reg < 16 ? regs_[reg] : 0xFF; }

void BrixBlock::write(uint32_t reg, uint8_t value) {
  if (reg >= 16) return;
  regs_[reg] = value;
  // Only register 4 acts, so transmit data must be in register 5 beforehand. Stop wins over start
  // and start over a byte: 0x81 sends just the address.
  if (reg != 4) return;
  commands++;
  uint8_t &status = regs_[0], &event = regs_[1];
  if (value & 0x02) { // stop
    bus_.stop();
    status = 0;
    event = 0;
    return;
  }
  if (bus_.held) { // nothing completes while the bus is held
    event = 0;
    status = kBusy;
    return;
  }
  if (value & 0x01) { // start or repeated start with the address in transmit data
    if (bus_.fault == BusFault::BusError || bus_.fault == BusFault::LostArbitration) {
      event = bus_.fault == BusFault::BusError ? kBusError : kHard;
      status = kBusy | kHeld;
      return;
    }
    bool ack = bus_.start(regs_[5]);
    status = static_cast<uint8_t>(kBusy | (ack ? kAcked : kNack));
    // An unacknowledged address still completes; only the status tells the two apart.
    event = kDone;
    return;
  }
  if (value & 0x80) { // one byte out or in
    if (bus_.reading()) {
      regs_[2] = bus_.read();
      status = kBusy | kAcked;
    } else {
      status = static_cast<uint8_t>(kBusy | (bus_.write(regs_[5]) ? kAcked : kNack));
    }
    event = kDone;
  }
}

// ------------------------------------------------------------------------------------ Nesko
namespace {
constexpr uint32_t kS0 = 0x50, kS1 = 0x51, kAux = 0x55, kReset = 0xE6;
} // namespace

// An idle block reads 0x01, an acknowledged start 0x00 and a refused one 0x08. A held bus is never
// reported free.
uint8_t NeskoBlock::status() {
  bool free = !active_ && !bus_.held;
  return static_cast<uint8_t>((pending_ ? 0x80 : 0) | (berr_ ? 0x10 : 0) | (lrb_ ? 0x08 : 0) |
                              (lab_ ? 0x02 : 0) | (free ? 0x01 : 0));
}

uint8_t NeskoBlock::read(uint32_t offset) {
  switch (offset) {
  case kS0: {
    // The old content is returned before the fetch. After a start from a stored 0xA1, the first
    // read gives 0xA1 and the second the device's byte; a further byte needs another start.
    uint8_t v = data_;
    if (armed_) { // the first read after a read address starts the byte's reception
      armed_ = false;
      data_ = bus_.read();
      pending_ = false;
    }
    return v;
  }
  case kS1: return status();
  case kAux: return aux_;
  case kReset: return 0;
  default: return saved_[offset - 0x52];
  }
}

void NeskoBlock::write(uint32_t offset, uint8_t value) {
  auto start = [this](uint8_t address) {
    expectAddress_ = haveAddress_ = false;
    berr_ = lab_ = false;
    if (bus_.held) {
      // Bit 0x80 stays set, so a wait for completion cannot end before a stop or a reset.
      pending_ = true;
      return;
    }
    if (bus_.fault == BusFault::BusError) {
      berr_ = true;
      pending_ = false;
      return;
    }
    if (bus_.fault == BusFault::LostArbitration) {
      lab_ = true;
      pending_ = false;
      return;
    }
    bool ack = bus_.start(address);
    active_ = true;
    lrb_ = !ack;
    pending_ = false;
    armed_ = ack && (address & 1);
  };
  switch (offset) {
  case kS0:
    // The last control value picks the target, and these two settings take precedence over
    // addresses and data.
    if (control_ == 0x89) own_ = value;
    else if (control_ == 0xA9) clock_ = value;
    else if (expectAddress_) start(value);
    else if (active_ && !bus_.reading()) {
      lrb_ = !bus_.write(value);
      pending_ = false;
    } else {
      data_ = value;
      haveAddress_ = true;
    }
    return;
  case kS1:
    control_ = aux_ = value;
    // A first start has its address written to S0 beforehand. A repeated start comes while the
    // block is active, so 0x45 goes first and the next S0 write is taken as the address.
    if (value == 0x45) {
      if (!active_ && haveAddress_) start(data_);
      else {
        expectAddress_ = true;
        pending_ = true;
      }
    } else if (value == 0x43) {
      if (active_) bus_.stop();
      active_ = false;
      pending_ = false;
      armed_ = false;
    } else if (value == 0x80) {
      lab_ = false;
    }
    return;
  case kAux:
    aux_ = value;
    if (value == 0) berr_ = false;
    return;
  case kReset:
    if (value == 1) {
      resets++;
      // Only the busy fault ends with a reset; a bus error or lost arbitration strikes again at
      // the next start.
      if (bus_.fault == BusFault::Busy) bus_.fault = BusFault::None;
      bus_.held = false;
      // This must run before the flags are cleared, or the bus would keep its selected device.
      if (active_) bus_.stop();
      // The bus state goes; the data register keeps what was written to it.
      active_ = pending_ = lrb_ = berr_ = lab_ = expectAddress_ = armed_ = false;
    }
    return;
  default:
    // Offsets accepted by owns() leave 0x52 to 0x54 here, which index the three saved bytes.
    saved_[offset - 0x52] = value;
    return;
  }
}

} // namespace zrv::sim::health
