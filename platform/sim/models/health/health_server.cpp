#include "health_server.h"
#include "byte_order.h"
#include "pci_rom.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace zrv::sim::health {

uint32_t num(const nlohmann::json &j, const char *key, uint32_t def) {
  if (!j.is_object() || !j.contains(key)) return def;
  const auto &v = j[key];
  if (v.is_number()) return v.get<uint32_t>();
  if (v.is_string()) return static_cast<uint32_t>(std::stoul(v.get<std::string>(), nullptr, 0));
  throw std::runtime_error(std::string("health: bad number for ") + key);
}

namespace {

void put16(std::vector<uint8_t> &v, size_t at, uint32_t x) { zrv_put_le16(&v[at], static_cast<uint16_t>(x)); }

// Register offsets the model gives behaviour to.
constexpr uint32_t kGpiStatusA = 72, kGpiEnableA = 68, kGpiStatusB = 104, kGpiEnableB = 100;
constexpr uint32_t kSemaphore = 227, kScanData = 226;

struct FamilyLayout {
  const char *kind;
  uint8_t code;
  uint8_t familyBytes; // fixed bytes after the common block
};

constexpr FamilyLayout kFamilies[] = {
    {"fan", 0x20, 5},        {"temperature", 0x30, 5}, {"power_supply", 0x40, 2},
    {"vrm", 0x42, 5},        {"asr", 0x90, 0},         {"ecc", 0xA0, 6},
    {"indicator", 0xD0, 2},  {"shutdown", 0xE0, 0},      {"fan_controller", 0xB0, 6},
    {"resmem", 0xA1, 0},     {"power_state", 0xE1, 0}, {"health_request", 0xE2, 0},
    {"crash_cart", 0xE3, 0},
};

uint32_t groupWord(const nlohmann::json &f) {
  if (!f.contains("group")) return 0;
  const auto &g = f["group"];
  if (!g.is_object()) return num(f, "group", 0);
  uint32_t needed = num(g, "needed", 2), id = num(g, "id", 1), minimum = num(g, "minimum", 0);
  return 1u | ((needed & 0x1F) << 1) | ((id & 0x1F) << 6) | ((minimum & 0x1F) << 11);
}

// A one-GPI controller mechanism in slot `slot`: GPI number, configuration (bit 5 the level that
// means "working" or "present"), controller 0.
void gpiMechanism(std::vector<uint8_t> &body, uint8_t slot, const nlohmann::json &sig) {
  uint8_t gpi = static_cast<uint8_t>(num(sig, "gpi", 0));
  uint8_t cfg = static_cast<uint8_t>(num(sig, "active", 0) ? 0x20 : 0);
  body.insert(body.end(), {slot, 0x20, 2, gpi, cfg, 0, 0, 0});
}

std::vector<uint8_t> featureRecord(const nlohmann::json &f) {
  std::string kind = f.value("kind", "");
  const FamilyLayout *fam = nullptr;
  for (const auto &l : kFamilies)
    if (kind == l.kind) fam = &l;
  if (!fam) throw std::runtime_error("health: unknown feature kind " + kind);
  std::vector<uint8_t> body(16 + fam->familyBytes, 0);
  body[0] = static_cast<uint8_t>(num(f, "number", 1));
  body[1] = static_cast<uint8_t>(num(f, "type", 1));
  put16(body, 2, num(f, "zone", 1) & 0x1F);
  // The ASR and resilient memory read nothing before their process step.
  uint32_t attempts = num(f, "attempts", kind == "asr" || kind == "resmem" ? 0 : 1);
  body[7] = static_cast<uint8_t>(attempts | (f.value("keep_enabled", false) ? 0x40 : 0));
  put16(body, 8, groupWord(f));
  put16(body, 10, num(f, "reaction", 0));
  put16(body, 12, num(f, "redundant_reaction", 0));
  body[14] = static_cast<uint8_t>(kind == "ecc" ? 0 : num(f, "threshold_count", 0));
  body[15] = static_cast<uint8_t>(kind == "ecc" ? 0 : num(f, "threshold_window", 0));
  bool hotplug = f.value("hotplug", false);
  if (kind == "fan") {
    uint32_t shared = num(f, "shared_group", 0);
    body[16] = static_cast<uint8_t>((hotplug ? 0x04 : 0) | (shared ? 0x10 : 0) |
                                    (f.value("runs", false) ? 0x01 : 0));
    body[18] = static_cast<uint8_t>(num(f, "minimum_speed", 1));
    put16(body, 19, shared);
  } else if (kind == "temperature") {
    body[18] = static_cast<uint8_t>(num(f, "threshold", 60));
  } else if (kind == "power_supply") {
    body[16] = hotplug ? 0x01 : 0;
  } else if (kind == "fan_controller") {
    // Parameter block (an ADM1029's register/value pairs): length, apply flag, and where in the
    // record it starts (right after this fixed part's first six bytes).
    auto config = f.value("config", std::vector<int>{});
    put16(body, 18, static_cast<uint32_t>(config.size()));
    body[20] = config.empty() ? 0 : 1;
    body[21] = 26;
    for (int b : config) body.push_back(static_cast<uint8_t>(b));
  } else if (kind == "ecc") {
    // Threshold count and window (scaled bytes), and the memory kind (1: modules by slot).
    body[18] = static_cast<uint8_t>(num(f, "threshold_count", 3));
    body[19] = static_cast<uint8_t>(num(f, "threshold_window", 0x7F));
    body[21] = static_cast<uint8_t>(num(f, "memory_kind", 1));
  }
  uint8_t fixed = static_cast<uint8_t>(body.size());
  bool monitor = f.contains("monitor"), detect = f.contains("detect");
  if (monitor) gpiMechanism(body, 1, f["monitor"]);
  if (detect) gpiMechanism(body, 3, f["detect"]);
  if (f.value("interrupt", false) && (monitor || detect)) {
    // Both signals interrupt: a combined interrupt mechanism, and an enable mechanism that
    // enables both.
    uint8_t select = static_cast<uint8_t>((monitor ? 0x01 : 0) | (detect ? 0x04 : 0));
    body.insert(body.end(), {5, 0x20, 1, select, 0});
    body.insert(body.end(), {2, 0x20, 1, select, 0});
  } else if (f.contains("gpi")) {
    uint8_t gpi = static_cast<uint8_t>(num(f, "gpi", 0));
    body.insert(body.end(), {5, 0x20, 2, gpi, 0, 0, 0, 0});
    // A temperature chip's alarm output on that input: an enable mechanism that selects the
    // interrupt mechanism, so that the input interrupts.
    if (f.contains("chip") && kind == "temperature") body.insert(body.end(), {2, 0x20, 1, 0x10, 0});
  }
  if (f.contains("fru")) {
    const auto &fru = f["fru"];
    body.insert(body.end(), {6, 0x22, 2, static_cast<uint8_t>(num(fru, "address", 0xA0)),
                             static_cast<uint8_t>(num(fru, "master", 0)), 0, 0, 0});
  }
  if (f.contains("chip")) {
    // An I2C temperature chip: address, master, the interrupt mask or protocol byte, and the
    // sensor kind (bit 0 remote, bit 2 thresholds kept in memory only, bit 3 remote 2).
    const auto &c = f["chip"];
    uint8_t sensorKind = static_cast<uint8_t>(num(c, "kind", 0));
    std::string where = c.value("sensor", std::string("local"));
    if (where == "remote" || where == "remote1") sensorKind |= 0x1;
    if (where == "remote2") sensorKind |= 0x9;
    if (c.value("memory_thresholds", false)) sensorKind |= 0x4;
    body.insert(body.end(), {6, 0x22, 2, static_cast<uint8_t>(num(c, "address", 0x90)),
                             static_cast<uint8_t>(num(c, "master", 0)),
                             static_cast<uint8_t>(num(c, "protocol", 0)), sensorKind, 0});
  }
  if (f.contains("korb_fan")) {
    // A fan driven by a Korb chip's fan output: address, master, speed step (%), window delta,
    // alarm margin and the zone it follows.
    const auto &k = f["korb_fan"];
    body.insert(body.end(), {8, 0x27, 1, static_cast<uint8_t>(num(k, "address", 0x5A)),
                             static_cast<uint8_t>(num(k, "master", 0)),
                             static_cast<uint8_t>(num(k, "step", 10)),
                             static_cast<uint8_t>(num(k, "delta", 10)),
                             static_cast<uint8_t>(num(k, "margin", 3)),
                             static_cast<uint8_t>(num(k, "group", 1)), 0});
  }
  if (f.contains("pelk")) {
    // A fan on a Pelk controller: controller number and slot.
    const auto &l = f["pelk"];
    body.insert(body.end(), {6, 0x25, 1,
                             static_cast<uint8_t>(((num(l, "controller", 1) & 0xF) << 4) |
                                                  (num(l, "slot", 0) & 0xF))});
  }
  if (f.contains("link")) {
    // A fan or sensor on a fan controller: channel, controller number, fan (bit 0) or sensor.
    const auto &l = f["link"];
    body.insert(body.end(), {6, 0x28, 1, static_cast<uint8_t>(num(l, "channel", 0)),
                             static_cast<uint8_t>(num(l, "controller", 1)),
                             static_cast<uint8_t>(kind == "fan" ? 1 : 2)});
  }
  if (f.contains("yarp")) {
    const auto &y = f["yarp"];
    body.insert(body.end(), {6, 0x22, 2, static_cast<uint8_t>(num(y, "address", 0xB0)),
                             static_cast<uint8_t>(num(y, "master", 0)), 0, 0, 0});
  }
  if (kind == "asr" || kind == "ecc" || kind == "resmem") {
    // Served through the controller: a combined interrupt mechanism that selects nothing and an
    // enable mechanism allowing the timer and NMI requests (byte 7 bit 6); polled by the ASR
    // thread of the controller (kind byte 0x10).
    body.insert(body.end(), {5, 0x20, 1, 0x40, 0});
    body.insert(body.end(), {2, 0x20, 1, 0x40, 0});
    if (f.value("polling", true))
      body.insert(body.end(), {7, 0x20, 5, static_cast<uint8_t>(num(f, "poll", 30) & 0x3F), 0,
                               static_cast<uint8_t>(kind == "asr" ? 0x10 : 0)});
  } else if (f.contains("poll")) {
    uint8_t poll = static_cast<uint8_t>(num(f, "poll", 10) & 0x3F);
    body.insert(body.end(), {7, 0x20, 5, poll, 0, 0});
  }
  if (f.contains("speed")) {
    const auto &sp = f["speed"];
    body.insert(body.end(), {8, 0x27, 2, 1, static_cast<uint8_t>(num(sp, "register", 0)),
                             static_cast<uint8_t>(num(sp, "mask", 0xF8)), 0, 0,
                             static_cast<uint8_t>(num(sp, "max", 6)), 0,
                             static_cast<uint8_t>(num(sp, "low", 10)),
                             static_cast<uint8_t>(num(sp, "high", 10)),
                             static_cast<uint8_t>(num(sp, "channel", 0)),
                             static_cast<uint8_t>(num(sp, "poll", 10))});
  }
  std::vector<uint8_t> rec = {fam->code, 1, static_cast<uint8_t>(body.size()), fixed};
  rec.insert(rec.end(), body.begin(), body.end());
  return rec;
}

std::vector<uint8_t> region(uint8_t id, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> r = {id, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

} // namespace

std::vector<uint8_t> buildShaft(const nlohmann::json &section) {
  const nlohmann::json rom = section.value("rom", nlohmann::json::object());
  const nlohmann::json rev = rom.value("revision", nlohmann::json::object());
  // System region: revision, ASIC identity, blowout threshold.
  std::vector<uint8_t> ssr;
  std::string name = rev.value("name", std::string("Z23 11/30/2026"));
  std::vector<uint8_t> r2 = {2, 1, 0, 1, static_cast<uint8_t>(num(rev, "minor", 0)),
                             static_cast<uint8_t>(num(rev, "major", 1))};
  r2.insert(r2.end(), name.begin(), name.end());
  r2.push_back(0);
  r2[2] = static_cast<uint8_t>(r2.size() - 3);
  ssr.insert(ssr.end(), r2.begin(), r2.end());
  // ASIC identity with one I2C engine: attribute bit 7 enabled, bit 6 the Brix engine, bits 3-5
  // the engine's (master's) number.
  const nlohmann::json i2c = section.value("i2c", nlohmann::json::object());
  bool brix = i2c.value("engine", std::string("brix")) == "brix";
  uint8_t master = static_cast<uint8_t>(num(i2c, "master", 0) & 7);
  ssr.insert(ssr.end(), {1, 1, 7, 1, 0, static_cast<uint8_t>(0x80 | (brix ? 0x40 : 0) | (master << 3)),
                         static_cast<uint8_t>(num(i2c, "own", 0x10)),
                         static_cast<uint8_t>(num(i2c, "clock", 0x1C)), 0, 0});
  ssr.insert(ssr.end(), {5, 1, 2, 1, 0x7C});
  std::vector<uint8_t> features;
  const nlohmann::json list = section.value("features", nlohmann::json::array());
  for (const auto &f : list) {
    auto rec = featureRecord(f);
    features.insert(features.end(), rec.begin(), rec.end());
  }
  std::vector<uint8_t> env = {1, 1, 5, 1};
  auto envBytes = rom.value("env", std::vector<int>{0x10, 0, 0, 0});
  for (int i = 0; i < 4; i++) env.push_back(static_cast<uint8_t>(i < static_cast<int>(envBytes.size()) ? envBytes[i] : 0));
  std::vector<std::vector<uint8_t>> regions = {region(1, ssr), region(2, features), region(3, env)};
  std::vector<uint8_t> t = {'$', 'S', 'H', 'F', 0, 1, 0, 0, static_cast<uint8_t>(regions.size())};
  size_t off = t.size() + 2 * regions.size();
  for (const auto &r : regions) {
    t.push_back(static_cast<uint8_t>(off));
    t.push_back(static_cast<uint8_t>(off >> 8));
    off += r.size();
  }
  for (const auto &r : regions) t.insert(t.end(), r.begin(), r.end());
  put16(t, 6, static_cast<uint32_t>(t.size()));
  const char *end = "$ENDSHF";
  t.insert(t.end(), end, end + 7);
  return t;
}

HealthServer::HealthServer(const nlohmann::json &section, bool ownSmbios)
    : ownSmbios_(ownSmbios), image_(kImageSize, 0) {
  const auto ctl = section.value("controller", nlohmann::json::object());
  controllerId_ = num(ctl, "id", 0x7A3DB203);
  ioBase_ = num(ctl, "io_base", 0x1800);
  memBase_ = num(ctl, "mem_base", 0);
  boardId_ = num(ctl, "board_id", 0);
  platformCode_ = num(ctl, "platform_code", 0);
  admin_ = section.value("hosting", nlohmann::json::object()).value("admin", true);
  logCapacity_ = num(section.value("log", nlohmann::json::object()), "capacity", 512);
  const nlohmann::json vars = section.value("variables", nlohmann::json::object());
  for (auto &[k, v] : vars.items()) {
    std::string s = v.get<std::string>();
    vars_[k] = std::vector<uint8_t>(s.begin(), s.end());
  }
  buildImage(section);

  // Feature signals: every device starts present and working.
  const nlohmann::json list = section.value("features", nlohmann::json::array());
  static const std::map<std::string, std::string> kinds = {
      {"fan", "fan"}, {"power_supply", "ps"}, {"vrm", "vrm"}, {"temperature", "temp"},
      {"shutdown", "shutdown"}, {"power_state", "power"}, {"health_request", "health"},
      {"crash_cart", "crash"}};
  for (const auto &f : list) {
    auto k = kinds.find(f.value("kind", ""));
    if (k == kinds.end()) continue;
    FeatureState st{k->second, num(f, "number", 1), {}, {}};
    if (f.contains("chip")) {
      // The register the chip reports this sensor's temperature in.
      const auto &c = f["chip"];
      std::string where = c.value("sensor", std::string("local"));
      uint32_t type = num(f, "type", 1);
      st.chipMaster = static_cast<int>(num(c, "master", 0) & 3);
      st.chipAddress = static_cast<uint8_t>(num(c, "address", 0x90));
      if (type == 7) st.chipRegister = where == "remote2" ? 0x20 : where == "local" ? 0x27 : 0x26;
      else if (type == 5 || type == 13) st.chipRegister = where == "local" ? 0 : 1;
      // The chip's alarm output drives the GPI its interrupt mechanism names.
      wireAlarm(static_cast<unsigned>(st.chipMaster), st.chipAddress, f);
    }
    for (auto [key, sig] : {std::pair{"monitor", &st.monitor}, std::pair{"detect", &st.detect}}) {
      if (!f.contains(key)) continue;
      sig->gpi = static_cast<int>(num(f[key], "gpi", 0));
      if (sig->gpi > 47) throw std::runtime_error("health: a signal's GPI is 0-47");
      sig->active = num(f[key], "active", 0) ? 1 : 0;
      levelMask_ |= 1ull << sig->gpi;
      // A device listed with "present": false starts absent.
      bool level = sig == &st.detect && !f.value("present", true) ? !sig->active : sig->active;
      if (level) levels_ |= 1ull << sig->gpi;
    }
    features_.push_back(st);
    if (f.contains("fru")) {
      const auto &fru = f["fru"];
      auto &dev = buses_[num(fru, "master", 0) & 3].devices[static_cast<uint8_t>(num(fru, "address", 0xA0) >> 1)];
      dev.memory = buildFruImage(fru.value("maker", std::string("ZORVAN")),
                                 fru.value("product", std::string("Power Supply")),
                                 fru.value("model", std::string("")), fru.value("serial", std::string("")));
    }
  }
  addChips(list);
  // What the scan chain shifts in (register 226), from its first byte.
  auto scan = section.value("scan_chain", std::vector<int>{});
  for (size_t i = 0; i < scan.size() && i < sizeof scanIn_; i++) scanIn_[i] = static_cast<uint8_t>(scan[i]);
  // The bus masters and their plain register devices.
  const auto i2c = section.value("i2c", nlohmann::json::object());
  brix_ = i2c.value("engine", std::string("brix")) == "brix";
  for (int m = 0; m < 3; m++) brixBlocks_.emplace_back(buses_[m]);
  nesko_ = std::make_unique<NeskoBlock>(buses_[0]);
  for (const auto &d : i2c.value("devices", nlohmann::json::array())) {
    auto &dev = buses_[num(d, "master", 0) & 3].devices[static_cast<uint8_t>(num(d, "address", 0x90) >> 1)];
    std::string chip = d.value("chip", std::string());
    dev.chip = chip == "lm75"      ? ChipKind::LM75
               : chip == "max1617" ? ChipKind::MAX1617
               : chip == "korb"    ? ChipKind::Korb
                                   : ChipKind::Plain;
    auto bytes = d.value("bytes", std::vector<int>{});
    for (size_t i = 0; i < bytes.size() && i < dev.memory.size(); i++) dev.memory[i] = static_cast<uint8_t>(bytes[i]);
  }
}

// ------------------------------------------------------------------------------- features
void HealthServer::setLevel(unsigned gpi, bool level) {
  uint64_t bit = 1ull << gpi;
  bool was = levels_ & bit;
  levels_ = level ? (levels_ | bit) : (levels_ & ~bit);
  if (was == level) return;
  // A change of an enabled input latches its status bit (acknowledged by writing it back) and
  // interrupts, so that a return to the normal level is seen as well.
  uint32_t enable = gpi < 32 ? kGpiEnableA : kGpiEnableB, status = gpi < 32 ? kGpiStatusA : kGpiStatusB;
  unsigned b = gpi & 31;
  if (regs_[enable + b / 8] & (1u << (b % 8))) {
    regs_[status + b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    pendingInterrupt_ = true;
  }
}

bool HealthServer::setFeature(const std::string &kind, unsigned number, const std::string &state) {
  bool raise;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    FeatureState *f = nullptr;
    for (auto &x : features_)
      if (x.kind == kind && x.number == number) f = &x;
    if (!f) return false;
    const Signal &s = (state == "pull" || state == "insert") ? f->detect : f->monitor;
    if (s.gpi < 0) return false;
    bool good = state == "ok" || state == "insert" || state == "normal";
    bool bad = state == "fail" || state == "pull" || state == "over";
    if (!good && !bad) return false;
    setLevel(static_cast<unsigned>(s.gpi), good ? s.active : !s.active);
    raise = pendingInterrupt_;
    pendingInterrupt_ = false;
  }
  if (raise && interrupt_) interrupt_();
  return true;
}

bool HealthServer::setTemperature(unsigned number, int celsius) {
  if (celsius < -128 || celsius > 127) return false;
  bool raise;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    I2cDevice *chip = nullptr;
    for (auto &f : features_) {
      if (f.kind != "temp" || f.number != number || f.chipMaster < 0) continue;
      auto &devices = buses_[f.chipMaster].devices;
      auto it = devices.find(f.chipAddress >> 1);
      if (it == devices.end()) return false;
      it->second.memory[f.chipRegister] = static_cast<uint8_t>(celsius);
      chip = &it->second;
      break;
    }
    if (!chip) return false;
    updateChipAlarms();
    raise = pendingInterrupt_;
    pendingInterrupt_ = false;
  }
  if (raise && interrupt_) interrupt_();
  return true;
}

void HealthServer::wireAlarm(unsigned master, uint8_t address, const nlohmann::json &feature) {
  if (!feature.contains("gpi")) return;
  unsigned gpi = num(feature, "gpi", 0);
  if (gpi > 47) throw std::runtime_error("health: a signal's GPI is 0-47");
  alarmWires_.push_back({master & 3, address, gpi});
  levelMask_ |= 1ull << gpi;
}

namespace {
// A chip's alarm output after a change of its registers (signed degrees):
//  - LM75 (OS output, comparator mode): active once the temperature (register 0) exceeds the
//    over-temperature limit (3), inactive again once it falls below the hysteresis (2);
//  - MAX1617 (ALERT): active while the local (0) or remote (1) temperature reaches its high limit
//    (5, 7) or lies below its low limit (6, 8); a remote reading of 127 (no diode) does not count;
//  - Korb (INT): its status (0x41) latches the sensors whose temperature has left their window;
//    the output is active while interrupts are enabled (configuration bit 1) and a latched
//    temperature bit is not masked (0x43);
//  - ADM1029 (ALARM): active while a fan channel holds a latched status bit (1, 3, 6, 7) or a
//    thermal channel its latch (bit 7); the core's latch clearing releases it;
//  - Yarp (INT): active while an interrupt status bit (register 34) is enabled in the mask it
//    was given (read back at register 27).
bool chipAlarm(I2cDevice &d) {
  auto t = [&d](int reg) { return static_cast<int8_t>(d.memory[static_cast<size_t>(reg)]); };
  switch (d.chip) {
  case ChipKind::LM75:
    if (t(0) > t(3)) d.alarm = true;
    else if (t(0) < t(2)) d.alarm = false;
    break;
  case ChipKind::MAX1617:
    d.alarm = t(0) >= t(5) || t(0) < t(6) || (t(1) != 127 && (t(1) >= t(7) || t(1) < t(8)));
    break;
  case ChipKind::Korb:
    d.memory[0x41] |= korbWindowBits(d);
    d.alarm = (d.memory[0x40] & 0x02) && (d.memory[0x41] & ~d.memory[0x43] & kKorbWindowBits);
    break;
  case ChipKind::ADM1029:
    d.alarm = false;
    for (int n = 0; n < 8; n++)
      if ((d.memory[0x10 + n] & 0xCA) || (d.memory[0x40 + n] & 0x80)) d.alarm = true;
    break;
  case ChipKind::Yarp: {
    const auto &status = d.regs[34], &mask = d.regs[27];
    d.alarm = false;
    for (size_t k = 0; k < status.size() && k < mask.size(); k++)
      if (status[k] & mask[k]) d.alarm = true;
    break;
  }
  default:
    break;
  }
  return d.alarm;
}
} // namespace

void HealthServer::updateChipAlarms() {
  std::map<unsigned, bool> lines;
  for (const auto &w : alarmWires_) {
    auto &devices = buses_[w.master].devices;
    auto it = devices.find(w.address >> 1);
    bool &line = lines[w.gpi];
    if (it != devices.end()) line = chipAlarm(it->second) || line;
  }
  for (auto [gpi, on] : lines) setLevel(gpi, on);
}

bool HealthServer::gpiLevel(unsigned gpi) {
  std::lock_guard<std::mutex> lock(mutex_);
  return gpi < 48 && (levels_ >> gpi) & 1;
}

void HealthServer::setUid(uint8_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  uid_ = state;
}

uint8_t HealthServer::led() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ledState_;
}

bool HealthServer::setDeviceFault(unsigned master, uint8_t address, DeviceFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto &devices = buses_[master & 3].devices;
  auto it = devices.find(address >> 1);
  if (it == devices.end()) return false;
  it->second.fault = fault;
  return true;
}

bool HealthServer::setBusFault(unsigned master, BusFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  buses_[master & 3].fault = fault;
  buses_[master & 3].held = fault == BusFault::Busy;
  return true;
}

void HealthServer::buildImage(const nlohmann::json &section) {
  const auto rom = section.value("rom", nlohmann::json::object());
  std::string maker = rom.value("maker", std::string("ZORVAN"));
  std::memcpy(&image_[kMakerAt], maker.data(), std::min<size_t>(maker.size(), 6));

  // BIOS32 service directory: header and entry.
  bios32_write_header(&image_[kDirHeader], kDirEntry);
  zrv::glue::writeRomServiceMarker(&image_[kDirEntry], kDirEntry);
  zrv::glue::writeRomServiceMarker(&image_[kEvtEntry], kEvtEntry);
  services_["$EVT"] = {kEvtEntry, kServiceLength};
  if (rom.value("evs", true)) {
    zrv::glue::writeRomServiceMarker(&image_[kEvsEntry], kEvsEntry);
    services_["$EVS"] = {kEvsEntry, kServiceLength};
  } else {
    // An older ROM: environment variables through the INT 15h entry, and a PCI BIOS.
    zrv::glue::writeRomServiceMarker(&image_[kInt15Entry], kInt15Entry);
    if (rom.value("pci_bios", true)) {
      zrv::glue::writeRomServiceMarker(&image_[kPciEntry], kPciEntry);
      services_["$PCI"] = {kPciEntry, kServiceLength};
    }
  }

  if (section.value("kvt", true)) {
    zrv::glue::writeRomServiceMarker(&image_[kKvtEntry], kKvtEntry);
    services_["$KVT"] = {kKvtEntry, kServiceLength};
  }

  // The virtual EISA id.
  image_[kEisaId] = '$';
  zrv_put_le32(&image_[kEisaId + 1], num(rom, "virtual_eisa_id", 0x00A33D7A));

  buildRecovery(section);

  auto shaft = buildShaft(section);
  bool listed = rom.value("shaft_in_directory", true);
  uint32_t at = listed ? kShaftAt : kShaftScanAt;
  std::memcpy(&image_[at], shaft.data(), shaft.size());
  if (listed) services_["$SHF"] = {kShaftAt, static_cast<uint32_t>(shaft.size())};
}

static void setAh(hwio_rom_regs &r, uint8_t ah, bool carry);

void HealthServer::forEachRomService(const std::function<void(uint32_t, zrv::glue::RomService)> &add) {
  add(kDirEntry, [this](hwio_rom_regs &r, zrv::glue::Memory &) { return directory(r); });
  add(kEvtEntry, [this](hwio_rom_regs &r, zrv::glue::Memory &m) { return eventLog(r, m); });
  add(kEvsEntry, [this](hwio_rom_regs &r, zrv::glue::Memory &m) { return environment(r, m); });
  add(kInt15Entry, [this](hwio_rom_regs &r, zrv::glue::Memory &m) { return environment(r, m); });
  add(kPciEntry, [this](hwio_rom_regs &r, zrv::glue::Memory &) { return pciBios(r); });
  add(kKvtEntry, [this](hwio_rom_regs &r, zrv::glue::Memory &) { return kvt(r); });
}

// The ROM utility: AH function, AL sub-function. Carry with AH 1 for an unknown function, 2 for
// an unknown sub-function. Function 2 (resilient memory) is refused: this server has none.
long HealthServer::kvt(hwio_rom_regs &r) {
  uint8_t fn = static_cast<uint8_t>(r.eax >> 8), sub = static_cast<uint8_t>(r.eax);
  std::lock_guard<std::mutex> lock(mutex_);
  kvtCalls_.push_back({fn, sub, static_cast<uint32_t>(r.ebx)});
  auto answer = [&r](uint8_t al) {
    r.eax = (r.eax & ~0xFFFFull) | al;
    r.eflags &= ~1ull;
    return 0L;
  };
  switch (fn) {
  case 1: // unit identification: 1-3 set off, on, blinking; 4 reads it
    if (sub >= 1 && sub <= 3) {
      uid_ = static_cast<uint8_t>(sub - 1);
      return answer(0);
    }
    if (sub == 4) return answer(uid_);
    break;
  case 2: // resilient memory
    return resilientMemory(r);
  case 3: // temperature indicator
    if (sub == 1 || sub == 4) return answer(0);
    break;
  case 4: // failing processor report
    if (sub == 1 || sub == 4) return answer(0);
    break;
  case 5: // memory error report and module indicator
    if (sub == 1 || sub == 4) return answer(0);
    break;
  case 6: // health LED
    if (sub >= 1 && sub <= 3) {
      ledState_ = static_cast<uint8_t>(sub - 1);
      return answer(0);
    }
    if (sub == 4) return answer(ledState_);
    break;
  case 7: // processor information
    if (sub == 1) { r.ecx = 0x000006F2; return answer(0); }
    if (sub == 2) { r.ecx = 0x0383FBFF; return answer(0); }
    if (sub == 4) { r.ecx = 2; return answer(2); }
    break;
  case 8: // enclosure: 1 announce, 2 withdraw, 4 query
    if (sub == 1 || sub == 2) return answer(0);
    if (sub == 4) return answer(1);
    break;
  default:
    setAh(r, 1, true);
    return 0;
  }
  setAh(r, 2, true);
  return 0;
}

// PCI BIOS presence (B181): AH 0, "PCI " in EDX.
long HealthServer::pciBios(hwio_rom_regs &r) {
  if ((r.eax & 0xFFFF) != PCI_BIOS_PRESENT) {
    setAh(r, 0x81, true);
    return 0;
  }
  r.eax = 0x01;
  r.edx = 0x20494350;
  r.eflags &= ~1ull;
  return 0;
}

void setAh(hwio_rom_regs &r, uint8_t ah, bool carry) {
  r.eax = (r.eax & ~0xFF00ull) | (static_cast<uint64_t>(ah) << 8);
  r.eflags = carry ? (r.eflags | 1u) : (r.eflags & ~1ull);
}

long HealthServer::directory(hwio_rom_regs &r) {
  char id[5] = {};
  for (int i = 0; i < 4; i++) id[i] = static_cast<char>(r.eax >> (8 * i));
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = services_.find(id);
  if (it == services_.end()) {
    r.eax = (r.eax & ~0xFFull) | 0x80;
    return 0;
  }
  r.eax = 0;
  r.ebx = it->second.first;
  r.ecx = it->second.second;
  r.edx = 0;
  return 0;
}

// Management log functions: E800 log, E801 read by number, E802 modify, E803 clear, E804 count.
// Event numbers are positions in the log (0, 1, 2 ...).
long HealthServer::eventLog(hwio_rom_regs &r, zrv::glue::Memory &m) {
  constexpr size_t kMaxRecord = 4096;
  uint32_t fn = static_cast<uint32_t>(r.eax & 0xFFFF);
  std::lock_guard<std::mutex> lock(mutex_);
  switch (fn) {
  case 0xE800:
  case 0xE802: {
    size_t len = std::min<size_t>(r.ecx, kMaxRecord);
    if (len < 28) {
      setAh(r, 0x88, true);
      return 0;
    }
    std::vector<uint8_t> rec(len);
    if (!m.copyIn(r.esi, rec.data(), len)) {
      setAh(r, 0x88, true);
      return 0;
    }
    rec[0] = static_cast<uint8_t>(len);
    rec[1] = static_cast<uint8_t>(len >> 8);
    if (fn == 0xE800) {
      if (log_.size() >= logCapacity_) {
        setAh(r, 0x87, true);
        return 0;
      }
      uint32_t number = static_cast<uint32_t>(log_.size());
      zrv_put_le32(&rec[2], number);
      log_.push_back(rec);
      r.edx = number;
    } else {
      uint32_t number = static_cast<uint32_t>(r.edx);
      if (number >= log_.size()) number = zrv_le32(&rec[2]);
      if (number >= log_.size()) {
        setAh(r, 0x87, true);
        return 0;
      }
      zrv_put_le32(&rec[2], number);
      log_[number] = rec;
      r.edx = number;
    }
    setAh(r, 0, false);
    return 0;
  }
  case 0xE801: {
    uint32_t number = static_cast<uint32_t>(r.edx);
    if (number >= log_.size()) {
      setAh(r, 0x87, true);
      return 0;
    }
    const auto &rec = log_[number];
    size_t n = std::min<size_t>(rec.size(), r.ecx);
    if (n && !m.copyOut(r.esi, rec.data(), n)) {
      setAh(r, 0x88, true);
      return 0;
    }
    r.ecx = rec.size();
    r.edx = number;
    setAh(r, 0, false);
    return 0;
  }
  case 0xE803:
    log_.clear();
    setAh(r, 0, false);
    return 0;
  case 0xE804:
    r.ecx = log_.size();
    setAh(r, 0, false);
    return 0;
  default:
    setAh(r, 0x86, true);
    return 0;
  }
}

// Environment variables: D8A4 get, D8A5 set (ESI name, EDI data, ECX size).
long HealthServer::environment(hwio_rom_regs &r, zrv::glue::Memory &m) {
  uint32_t fn = static_cast<uint32_t>(r.eax & 0xFFFF);
  if (fn == 0xD8A3) return nmiSource(r, m);
  if (fn != 0xD8A4 && fn != 0xD8A5) {
    setAh(r, 0x86, true);
    return 0;
  }
  std::string name;
  for (int i = 0; i < 32; i++) {
    char c;
    if (!m.copyIn(r.esi + i, &c, 1)) {
      setAh(r, 0x88, true);
      return 0;
    }
    if (!c) break;
    name.push_back(c);
  }
  size_t size = std::min<size_t>(r.ecx, 4096);
  std::lock_guard<std::mutex> lock(mutex_);
  if (fn == 0xD8A4) {
    auto it = vars_.find(name);
    if (it == vars_.end()) {
      setAh(r, 0x88, true);
      return 0;
    }
    std::vector<uint8_t> out(size, 0);
    std::memcpy(out.data(), it->second.data(), std::min(size, it->second.size()));
    if (size && !m.copyOut(r.edi, out.data(), size)) {
      setAh(r, 0x88, true);
      return 0;
    }
  } else {
    std::vector<uint8_t> in(size);
    if (size && !m.copyIn(r.edi, in.data(), size)) {
      setAh(r, 0x88, true);
      return 0;
    }
    vars_[name] = in;
  }
  setAh(r, 0, false);
  return 0;
}

// ------------------------------------------------------------------------------- controller
uint8_t HealthServer::reg(uint32_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  return offset < 256 ? regs_[offset] : 0xFF;
}

// One controller register byte as read: GPI status bytes carry the levels of the signal inputs,
// the I2C blocks and the scan chain answer for themselves.
uint8_t HealthServer::readByte(uint32_t off) {
  if (brix_ && off < 16) return brixBlocks_[0].read(off);
  if (!brix_ && NeskoBlock::owns(off)) return nesko_->read(off);
  if (off == kScanData) return scanIn_[scanPos_++ & 0xFF];
  for (auto [status, first] : {std::pair{kGpiStatusA, 0u}, std::pair{kGpiStatusB, 32u}})
    if (off >= status && off < status + 4) {
      unsigned shift = first + 8 * (off - status);
      uint8_t mask = static_cast<uint8_t>(levelMask_ >> shift), level = static_cast<uint8_t>(levels_ >> shift);
      return static_cast<uint8_t>(regs_[off] | (level & mask));
    }
  return regs_[off];
}

void HealthServer::writeByte(uint32_t o, uint8_t b) {
  if (brix_ && o < 16) return brixBlocks_[0].write(o, b);
  if (!brix_ && NeskoBlock::owns(o)) return nesko_->write(o, b);
  if (o == kScanData) scanPos_ = 0;
  if (o == 88 || o == 91 || o == 92) asrWrite(o, b);
  bool statusReg = (o >= kGpiStatusA && o < kGpiStatusA + 4) || (o >= kGpiStatusB && o < kGpiStatusB + 4);
  if (statusReg) regs_[o] &= static_cast<uint8_t>(~b); // writing a status bit back acknowledges it
  else regs_[o] = b;
}

uint32_t HealthServer::portRead(uint32_t port, int width) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (port == 0xC80) return boardId_;
  if (port >= ioBase_ && port < ioBase_ + 256) {
    uint32_t off = port - ioBase_, v = 0;
    if (off == kSemaphore) return 0;
    for (int i = 0; i < width && off + i < 256; i++) v |= static_cast<uint32_t>(readByte(off + i)) << (8 * i);
    return v;
  }
  return width == 4 ? ~0u : width == 2 ? 0xFFFFu : 0xFFu;
}

void HealthServer::portWrite(uint32_t port, uint32_t value, int width) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (port < ioBase_ || port >= ioBase_ + 256) return;
  uint32_t off = port - ioBase_;
  for (int i = 0; i < width && off + i < 256; i++) writeByte(off + i, static_cast<uint8_t>(value >> (8 * i)));
}

// The memory window: the controller's registers, with the Brix blocks of masters 0 and 1 at
// 0x100 and 0x110 and that of master 2 at the window's start.
uint32_t HealthServer::windowRead(uint64_t phys, int width) {
  if (phys >= kApicBase && phys < kApicBase + 0x1000) return apicRead(phys - kApicBase);
  if (!memBase_ || phys < memBase_ || phys >= memBase_ + kWindowSize) return ~0u;
  uint32_t off = static_cast<uint32_t>(phys - memBase_);
  if (brix_ && (off < 16 || off >= 0x100)) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t v = 0;
    for (int i = 0; i < width; i++) {
      uint32_t o = off + i;
      v |= static_cast<uint32_t>(o >= 0x100 ? brixBlocks_[(o - 0x100) / 16].read(o & 15)
                                             : brixBlocks_[2].read(o)) << (8 * i);
    }
    return v;
  }
  if (off >= 256) return ~0u;
  return portRead(ioBase_ + off, width);
}

void HealthServer::windowWrite(uint64_t phys, uint32_t value, int width) {
  if (!memBase_ || phys < memBase_ || phys >= memBase_ + kWindowSize) return;
  uint32_t off = static_cast<uint32_t>(phys - memBase_);
  if (brix_ && (off < 16 || off >= 0x100)) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < width; i++) {
      uint32_t o = off + i;
      uint8_t b = static_cast<uint8_t>(value >> (8 * i));
      if (o >= 0x100) brixBlocks_[(o - 0x100) / 16].write(o & 15, b);
      else brixBlocks_[2].write(o, b);
    }
    return;
  }
  if (off >= 256) return;
  portWrite(ioBase_ + off, value, width);
}

void HealthServer::raiseGpi(unsigned gpi) {
  bool enabled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t status = gpi < 32 ? kGpiStatusA : kGpiStatusB, enable = gpi < 32 ? kGpiEnableA : kGpiEnableB;
    unsigned bit = gpi & 31;
    regs_[status + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    enabled = regs_[enable + bit / 8] & (1u << (bit % 8));
  }
  if (enabled && interrupt_) interrupt_();
}

size_t HealthServer::logCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.size();
}

std::vector<uint8_t> HealthServer::logRecord(size_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  return number < log_.size() ? log_[number] : std::vector<uint8_t>{};
}

void HealthServer::setLogCapacity(size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  logCapacity_ = n;
}

std::vector<uint8_t> HealthServer::variable(const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = vars_.find(name);
  return it == vars_.end() ? std::vector<uint8_t>{} : it->second;
}

} // namespace zrv::sim::health
