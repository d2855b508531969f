// Test harness: the health driver core on simulated health hardware, in this process.
#ifndef ZASM_TESTS_HARNESS_H
#define ZASM_TESTS_HARNESS_H

#include "glue_runtime.h"
#include "health_host.h"
#include "health_server.h"

extern "C" {
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_core.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_fru.h"
#include "zasm_groups.h"
#include "zasm_iic.h"
#include "zasm_nodes.h"
#include "zasm_recovery.h"
#include "zasm_rom.h"
#include "zasm_services.h"
}
#include "zasm_ioctl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

namespace zasm_test {

using zrv::sim::health::HealthHost;
using zrv::sim::health::HealthServer;

// Each call parses a fresh object, so a test can change its copy without affecting another. The
// counts and thresholds here, such as two fans and sensor limits of 60 and 70, are expected by
// number in many tests.
inline nlohmann::json defaultSection() {
  return nlohmann::json::parse(R"({
    "features": [
      {"kind": "fan", "number": 1, "type": 1, "zone": 1, "gpi": 3, "poll": 10},
      {"kind": "fan", "number": 2, "type": 1, "zone": 1, "gpi": 4},
      {"kind": "temperature", "number": 1, "type": 1, "zone": 2, "threshold": 60},
      {"kind": "temperature", "number": 2, "type": 1, "zone": 3, "threshold": 70},
      {"kind": "power_supply", "number": 1, "type": 1},
      {"kind": "asr", "number": 1, "type": 1}
    ],
    "rom": {"revision": {"major": 1, "minor": 2, "name": "Z23 11/30/2026"}},
    "variables": {"ZVHSTS": "1"}
  })");
}

class Harness : public ::testing::Test {
protected:
  // The runtime is one object for the whole process, so timers, messages and services of the
  // previous test have to be dropped first.
  void SetUp() override { zrv::glue::Runtime::instance().reset(); }
  void TearDown() override {
    host.reset();
    hw.reset();
  }
  // This loads the driver without starting it; boot() does both. A test that loads twice should
  // reset host beforehand, because hw is replaced here while an old host would still refer to it.
  bool load(const nlohmann::json &section = defaultSection()) {
    hw = std::make_unique<HealthServer>(section);
    return reload();
  }
  // The image is taken as it stands now, so a test can create hw, alter its bytes and then call
  // this to see how the driver reacts.
  bool reload() {
    host = std::make_unique<HealthHost>(*hw, hw->image().data());
    return host->load();
  }
  bool boot(const nlohmann::json &section = defaultSection()) { return load(section) && host->start(); }
  long ioctl(uint32_t node, uint32_t cmd, void *arg) {
    zrv::glue::LocalMemory mem;
    return host->ioctl(node, cmd, reinterpret_cast<uintptr_t>(arg), mem);
  }
  bool printed(const std::string &text) { return zrv::glue::Runtime::instance().printed(text); }
  // This needs a loaded host, and the pointer is null again once the host has been stopped.
  HealthContext *ctx() { return host->instance().ctx; }
  // Moves the simulated clock on and waits until the core has done the rounds it started.
  void advance(uint64_t ms) {
    zrv::glue::Runtime::instance().advance(ms);
    if (host) host->settle();
  }

  // host refers to hw, so hw is declared first: members are destroyed in reverse order, the same
  // order TearDown uses.
  std::unique_ptr<HealthServer> hw;
  std::unique_ptr<HealthHost> host;
};

// Only the low 16 bits are stored: 0x12345 is written as 0x2345.
inline void put16(uint8_t *p, uint32_t v) { zrv_put_le16(p, uint16_t(v)); }
inline void put32(uint8_t *p, uint32_t v) { zrv_put_le32(p, v); }
inline uint32_t get16(const uint8_t *p) { return zrv_le16(p); }
inline uint32_t get32(const uint8_t *p) { return zrv_le32(p); }

// One management-log record as class, code and severity.
struct Ev {
  int cls, code, severity;
  bool operator==(const Ev &o) const { return cls == o.cls && code == o.code && severity == o.severity; }
};
inline std::ostream &operator<<(std::ostream &os, const Ev &e) {
  return os << "{" << e.cls << ", " << e.code << ", " << e.severity << "}";
}

// In a log record, byte 7 is the severity, and the 16-bit words at 8 and 10 are class and code.
inline std::vector<Ev> eventLog(HealthServer &hw) {
  std::vector<Ev> out;
  for (size_t n = 0; n < hw.logCount(); n++) {
    auto r = hw.logRecord(n);
    out.push_back({int(get16(&r[8])), int(get16(&r[10])), r[7]});
  }
  return out;
}

// Waits until `done` holds, for at most 30 s; `step` runs before each look.
template <class F, class S> bool waitUntil(F done, S step) {
  // The limit is real time, not the simulated clock. The condition is looked at before the
  // deadline, so one that already holds succeeds without running step.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

} // namespace zasm_test

#endif
