// Fan controllers and intelligent power supplies on the simulated I2C buses.
//
// Server file keys (features of the "health" section):
//   { "kind": "fan_controller", "number": 1, "type": 6,
//     "chip": { "master": 0, "address": "0x5E" }, "config": [reg, value, ...] }   an ADM1029
//   { "kind": "fan", "type": 6, "link": { "controller": 1, "channel": 0 }, ... }   its fans
//   { "kind": "temperature", "type": 11, "link": { "controller": 1, "channel": 0 } } its sensors
//   { "kind": "fan_controller", "number": 1, "type": 2 or 4,
//     "chip": { "master": 0, "address": "0x5C" } }                                   a Pelk
//   { "kind": "fan", "type": 2, "pelk": { "controller": 1, "slot": 0 }, "runs": true } its fans
//     (slots 0-1 and 2-3 are pairs; the fan with "runs" turns while its partner sleeps)
//   { "kind": "power_supply", "type": 5 or 2,
//     "yarp": { "master": 0, "address": "0xB0", "watts": 780, "firmware": [6, 21],
//               "model": "0x5A5901", "serial": "...",
//               "channels": [[12000, 65], ...] } }                                 a Yarp supply
// The supply's configuration memory is built here from these keys: a serial item and a
// filler item over bytes 27-111 (where a newer supply keeps its model identifier) and a
// description with two line ranges (180 V and up: the rated watts; below: 60 % of them), the
// output channels, one temperature channel and one fan.
#include "health_server.h"
#include "byte_order.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace zrv::sim::health {

namespace {

// Where a Pelk keeps its status block.
constexpr uint8_t kPelkBlock = 0x10;

// Calibration of every simulated channel: readings 100 and 200 span half to full current.
constexpr uint8_t kCalLow = 100, kCalHigh = 200;
// Line voltage: points 50-224 span the memory's 76-250 V, 1 V per count.
constexpr uint8_t kLineLow = 50, kLineHigh = 224, kLineLowV = 76, kLineHighV = 250;

std::vector<uint8_t> yarpMemory(const nlohmann::json &y, const std::vector<std::pair<uint32_t, uint32_t>> &ch) {
  std::vector<uint8_t> m(256, 0);
  std::string serial = y.value("serial", std::string("ZY0000000000000000000000")).substr(0, 23);
  m[0] = 141;
  m[1] = 23;
  m[3] = 61;
  std::copy(serial.begin(), serial.end(), m.begin() + 4);
  // A filler item keeps bytes 106-111 (model identifier, firmware) out of the description.
  m[27] = 142;
  m[28] = 112 - 27 - 3;
  uint8_t *d = &m[112];
  d[0] = 141;
  d[3] = 31;
  d[40] = 0x10; d[41] = 0x7B; d[42] = 0xEE; d[43] = 0x01;
  uint32_t watts = num(y, "watts", 780);
  d[46] = 2;
  uint8_t *r = d + 47;
  zrv_put_le16(r, 180); zrv_put_le16(r + 2, watts);
  zrv_put_le16(r + 4, 90); zrv_put_le16(r + 6, watts * 6 / 10);
  uint8_t *c = r + 8;
  c[0] = static_cast<uint8_t>(ch.size());
  for (size_t k = 0; k < ch.size(); k++) {
    uint8_t *x = c + 1 + 14 * k;
    zrv_put_le16(x, ch[k].first);
    x[2] = 50; x[3] = 50; x[4] = 1; x[5] = 0; x[6] = 0;
    zrv_put_le16(x + 7, ch[k].first / 200); // reading 200 is the nominal voltage
    x[9] = static_cast<uint8_t>(k);
    x[10] = static_cast<uint8_t>(ch[k].second);
  }
  uint8_t *t = c + 1 + 14 * ch.size();
  t[0] = 1;
  zrv_put_le16(t + 1, 1000); t[3] = 1; t[4] = 0; t[5] = 32; // reading = degrees + 32
  uint8_t *f = t + 6;
  f[0] = 1; f[1] = 0; f[2] = 1;
  uint8_t *tail = f + 3;
  tail[2] = kLineLowV;
  tail[3] = kLineHighV;
  d[1] = static_cast<uint8_t>(tail + 6 - d - 4);
  tail[6] = 0x78; // end
  return m;
}

} // namespace

void HealthServer::addChips(const nlohmann::json &list) {
  std::map<unsigned, std::pair<unsigned, uint8_t>> controllers; // number -> (master, address)
  for (const auto &f : list) {
    std::string kind = f.value("kind", "");
    if (kind == "fan_controller" && f.contains("chip") && num(f, "type", 6) != 6) {
      const auto &c = f["chip"];
      unsigned master = num(c, "master", 0) & 3, number = num(f, "number", 1);
      uint8_t address = static_cast<uint8_t>(num(c, "address", 0x5C));
      auto &dev = buses_[master].devices[address >> 1];
      dev.chip = ChipKind::Pelk;
      dev.memory.assign(256, 0);
      dev.memory[35] = 1;
      // The status block at 0x10: a 4-byte head, then one 4-byte entry per slot.
      unsigned slots = 0;
      for (const auto &x : list)
        if (x.contains("pelk") && num(x["pelk"], "controller", 1) == number)
          slots = std::max(slots, (num(x["pelk"], "slot", 0) & 3) + 1);
      dev.memory[0xF4] = kPelkBlock;
      dev.memory[0xFA] = 4;
      dev.memory[0xFB] = 4;
      dev.memory[0xFC] = static_cast<uint8_t>(slots);
      uint8_t *b = &dev.memory[kPelkBlock];
      b[1] = 4;
      b[2] = static_cast<uint8_t>(slots);
      b[3] = 4;
      for (const auto &x : list) {
        if (!x.contains("pelk") || num(x["pelk"], "controller", 1) != number) continue;
        unsigned slot = num(x["pelk"], "slot", 0) & 3;
        uint8_t *e = b + 4 + 4 * slot;
        e[0] = static_cast<uint8_t>((x.value("present", true) ? 0x04 : 0) | (x.value("runs", false) ? 0 : 0x40));
        e[1] = static_cast<uint8_t>(slot % 2 == 0 ? 0x10 : 0); // even slots pair with the next
        e[2] = 0x80;
        for (auto &st : features_)
          if (st.kind == "fan" && st.number == num(x, "number", 1)) {
            st.channel = static_cast<int>(slot);
            st.chipMaster = static_cast<int>(master);
            st.chipAddress = address;
            st.chipRegister = static_cast<uint8_t>(kPelkBlock + 4 + 4 * slot);
          }
      }
    } else if (kind == "fan_controller" && f.contains("chip")) {
      const auto &c = f["chip"];
      unsigned master = num(c, "master", 0) & 3;
      uint8_t address = static_cast<uint8_t>(num(c, "address", 0x5E));
      controllers[num(f, "number", 1)] = {master, address};
      auto &dev = buses_[master].devices[address >> 1];
      dev.chip = ChipKind::ADM1029;
      dev.memory.assign(256, 0);
      wireAlarm(master, address, f);
      dev.memory[0x0E] = 0x21;
      for (int n = 0; n < 8; n++) {
        dev.memory[0x10 + n] = 0x01; // no fan until a fan names the channel
        dev.memory[0x60 + n] = 0x88;
        dev.memory[0x70 + n] = 0x40;
        dev.memory[0x78 + n] = 0x80;
      }
    } else if (kind == "power_supply" && f.contains("yarp")) {
      const auto &y = f["yarp"];
      Supply s{num(f, "number", 1), num(y, "master", 0) & 3, static_cast<uint8_t>(num(y, "address", 0xB0)), {}};
      for (const auto &c : y.value("channels", nlohmann::json::array({{12000, 65}})))
        s.channels.emplace_back(c.at(0).get<uint32_t>(), c.at(1).get<uint32_t>());
      if (s.channels.size() > 4) throw std::runtime_error("health: a supply has at most 4 channels");
      auto &dev = buses_[s.master].devices[s.address >> 1];
      dev.chip = ChipKind::Yarp;
      wireAlarm(s.master, s.address, f);
      dev.memory = yarpMemory(y, s.channels);
      auto fw = y.value("firmware", std::vector<int>{6, 21});
      dev.regs[35] = {static_cast<uint8_t>(fw.at(0)), static_cast<uint8_t>(fw.at(1))};
      uint32_t model = num(y, "model", 0);
      if (model) {
        dev.memory[106] = 0;
        dev.memory[107] = static_cast<uint8_t>(model);
        dev.memory[108] = static_cast<uint8_t>(model >> 8);
        dev.memory[109] = static_cast<uint8_t>(model >> 16);
      }
      dev.regs[16] = std::vector<uint8_t>(8, 0);
      dev.regs[34] = {0, 0};
      dev.regs[22] = {128};
      supplies_.push_back(s);
    }
  }
  // Fans and sensors on a controller: their channel, and the controller's register for them.
  for (const auto &f : list) {
    if (!f.contains("link")) continue;
    const auto &l = f["link"];
    auto c = controllers.find(num(l, "controller", 1));
    if (c == controllers.end()) continue;
    unsigned number = num(f, "number", 1), channel = num(l, "channel", 0) & 7;
    bool fan = f.value("kind", "") == "fan";
    auto &dev = buses_[c->second.first].devices[c->second.second >> 1];
    if (fan) dev.memory[0x10 + channel] = f.value("present", true) ? 0x00 : 0x01;
    else {
      dev.memory[0x06] |= static_cast<uint8_t>(1u << channel);
      dev.memory[0xA0 + channel] = static_cast<uint8_t>(num(f, "celsius", 30));
    }
    for (auto &st : features_)
      if (st.kind == (fan ? "fan" : "temp") && st.number == number) {
        st.channel = static_cast<int>(channel);
        st.chipMaster = static_cast<int>(c->second.first);
        st.chipAddress = c->second.second;
        st.chipRegister = static_cast<uint8_t>((fan ? 0x10 : 0xA0) + channel);
      }
  }
  updateSupplies();
}

bool HealthServer::setChipFan(unsigned number, const std::string &state) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto &f : features_) {
    if (f.kind != "fan" || f.number != number || f.channel < 0) continue;
    auto &dev = buses_[f.chipMaster].devices[f.chipAddress >> 1];
    uint8_t &st = dev.memory[f.chipRegister];
    if (dev.chip == ChipKind::Pelk) {
      // Entry byte 0: bit 2 present, bit 4 a speed fault (one the controller cannot clear).
      if (state == "pull") st &= static_cast<uint8_t>(~0x04);
      else if (state == "insert") st |= 0x04;
      else if (state == "stop" || state == "fail") st |= 0x10;
      else if (state == "ok") st &= static_cast<uint8_t>(~0x38);
      else return false;
      return true;
    }
    // An ADM1029 channel: bit 0 absent, bit 2 failed; a change of either latches bit 1 or 3,
    // which the controller's alarm output shows until the core clears it.
    uint8_t was = st;
    if (state == "pull") st = 0x01;
    else if (state == "insert") st = 0x00;
    else if (state == "stop" || state == "fail") st |= 0x04;
    else if (state == "ok") st &= static_cast<uint8_t>(~0x04);
    else return false;
    if (dev.chip == ChipKind::ADM1029) {
      st = static_cast<uint8_t>((st & 0x05) | (was & 0xCA));
      if ((was ^ st) & 0x01) st |= 0x02;
      if ((was ^ st) & 0x04) st |= 0x08;
    }
    updateChipAlarms();
    bool raise = pendingInterrupt_;
    pendingInterrupt_ = false;
    lock.unlock();
    if (raise && interrupt_) interrupt_();
    return true;
  }
  return false;
}

void HealthServer::updateSupplies() {
  unsigned powered = static_cast<unsigned>(std::count_if(supplies_.begin(), supplies_.end(),
                                                         [](const Supply &s) { return s.ac; }));
  for (auto &s : supplies_) {
    auto &dev = buses_[s.master].devices[s.address >> 1];
    dev.fault = s.ac ? DeviceFault::None : DeviceFault::Flap;
    size_t n = s.channels.size();
    std::vector<uint8_t> volts(n, 200), amps(n), cal;
    // The load sits on the first channel, shared by the supplies with AC power.
    for (size_t k = 0; k < n; k++) {
      double maxA = s.channels[k].second, step = maxA * 500.0 / (kCalHigh - kCalLow);
      double ma = (k == 0 && s.ac && powered) ? load_ * 1000.0 / powered * 1000.0 / s.channels[0].first : 0;
      double a = kCalHigh - (maxA * 1000.0 - ma) / step;
      amps[k] = static_cast<uint8_t>(std::clamp(std::lround(a), 0l, 254l));
      cal.push_back(kCalLow);
      cal.push_back(kCalHigh);
    }
    dev.regs[17] = volts;
    dev.regs[18] = amps;
    dev.regs[38] = cal;
    long line = kLineHigh - std::lround((kLineHighV * 1000.0 - s.lineMv) / 1000.0);
    dev.regs[21] = {static_cast<uint8_t>(std::clamp(line, 0l, 255l)), kLineLow, kLineHigh};
    dev.regs[20] = {static_cast<uint8_t>(std::clamp(s.celsius + 32, 0, 254))};
  }
}

bool HealthServer::setSupplyAc(unsigned number, bool ok) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &s : supplies_)
    if (s.number == number) {
      s.ac = ok;
      updateSupplies();
      return true;
    }
  return false;
}

bool HealthServer::setSupplyInterrupt(unsigned number, uint8_t i0, uint8_t i1) {
  bool raise;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto s = std::find_if(supplies_.begin(), supplies_.end(), [number](const Supply &x) { return x.number == number; });
    if (s == supplies_.end()) return false;
    auto &status = buses_[s->master].devices[s->address >> 1].regs[34];
    status.resize(2);
    status[0] |= i0;
    status[1] |= i1;
    updateChipAlarms();
    raise = pendingInterrupt_;
    pendingInterrupt_ = false;
  }
  if (raise && interrupt_) interrupt_();
  return true;
}

void HealthServer::setSupplyLoad(unsigned watts) {
  std::lock_guard<std::mutex> lock(mutex_);
  load_ = watts;
  updateSupplies();
}

bool HealthServer::setPowerSwitch(bool pressed) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (supplies_.empty()) return false;
  for (auto &s : supplies_) {
    auto &st = buses_[s.master].devices[s.address >> 1].regs[16];
    st.resize(8);
    st[7] = static_cast<uint8_t>(pressed ? st[7] | 1 : st[7] & ~1);
  }
  return true;
}

bool HealthServer::poweredOff() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &b : buses_)
    if (b.poweredOff) return true;
  return false;
}

} // namespace zrv::sim::health
