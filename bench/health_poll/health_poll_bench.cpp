// One polling tick of the health driver core with the most features its tables hold (10 fans,
// 32 temperature sensors, 4 power supplies, 32 regulators, 4 indicators), on the simulated
// health hardware, in this process: first with signal-driven devices, then with the I2C chips
// (32 LM75 sensors, 5 ADM1029 controllers of 8 channels carrying the 10 fans, 4 Yarp supplies).
//
// Measures per round: the polling timer body, the dispatch of every flagged feature (what the
// request thread does on the polling request), the controller register accesses and I2C
// transfers, and the simulated delay time the core asked for. The peer is the bare register
// traffic itself: the same number of register reads made straight through the glue, without
// the core; the ratio says what the core's dispatch costs over its hardware accesses.
#include "bench_core.h"
#include "glue_runtime.h"
#include "health_host.h"
#include "health_server.h"

extern "C" {
#include "zasm_context.h"
}
#include "zasm_ioctl.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

using zrv::sim::health::HealthHost;
using zrv::sim::health::HealthServer;

namespace {

// Counts every register access on its way to the simulated hardware.
class CountingBus : public zrv::glue::HardwareBus {
public:
  explicit CountingBus(HardwareBus &inner) : inner_(inner) {}
  uint32_t portRead(uint32_t port, int width) override {
    accesses++;
    return inner_.portRead(port, width);
  }
  void portWrite(uint32_t port, uint32_t value, int width) override {
    accesses++;
    inner_.portWrite(port, value, width);
  }
  uint64_t accesses = 0;

private:
  HardwareBus &inner_;
};

nlohmann::json maxServer() {
  nlohmann::json features = nlohmann::json::array();
  auto signals = [](int gpi) {
    return nlohmann::json{{"monitor", {{"gpi", gpi % 48}}}, {"detect", {{"gpi", (gpi + 1) % 48}}}};
  };
  for (int i = 0; i < 10; i++) {
    nlohmann::json f = {{"kind", "fan"}, {"number", i + 1}, {"type", 1}, {"zone", 1 + i / 2},
                        {"hotplug", true}, {"group", {{"id", 1 + i / 2}, {"needed", 2}}}, {"poll", 1}};
    f.update(signals(2 * i));
    features.push_back(f);
  }
  for (int i = 0; i < 32; i++)
    features.push_back({{"kind", "temperature"}, {"number", i + 1}, {"type", 1}, {"zone", 1 + i % 5},
                        {"monitor", {{"gpi", 20 + i % 16}}}, {"poll", 1}});
  for (int i = 0; i < 4; i++) {
    char addr[8];
    std::snprintf(addr, sizeof addr, "0x%X", 0xA0 + 2 * i);
    nlohmann::json p = {{"kind", "power_supply"}, {"number", i + 1}, {"type", 7}, {"hotplug", true},
                        {"group", {{"id", 7}, {"needed", 2}}}, {"poll", 1},
                        {"fru", {{"address", addr}, {"serial", "S" + std::to_string(i)}}}};
    p.update(signals(36 + 2 * i));
    features.push_back(p);
  }
  for (int i = 0; i < 32; i++) {
    nlohmann::json v = {{"kind", "vrm"}, {"number", i + 1}, {"type", 1},
                        {"group", {{"id", 8}, {"needed", 16}}}, {"poll", 1}};
    v.update(signals(i));
    features.push_back(v);
  }
  for (int i = 0; i < 4; i++)
    features.push_back({{"kind", "indicator"}, {"number", i + 1}, {"type", 2}, {"gpi", 44 + i}, {"poll", 1}});
  return {{"features", features}, {"variables", {{"ZVHSTS", "1"}}}};
}

// The same tables filled with I2C chips.
nlohmann::json chipServer() {
  nlohmann::json features = nlohmann::json::array(), devices = nlohmann::json::array();
  auto hex = [](int v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%X", v);
    return std::string(b);
  };
  for (int k = 0; k < 5; k++)
    features.push_back({{"kind", "fan_controller"}, {"number", k + 1}, {"type", 6}, {"gpi", 40 + k},
                        {"poll", 1}, {"chip", {{"address", hex(0x50 + 2 * k)}}}, {"config", {24, 85}}});
  for (int i = 0; i < 10; i++)
    features.push_back({{"kind", "fan"}, {"number", i + 1}, {"type", 6}, {"zone", 1 + i / 2},
                        {"hotplug", true}, {"group", {{"id", 1 + i / 2}, {"needed", 2}}},
                        {"link", {{"controller", 1 + i / 2}, {"channel", i % 2}}}});
  for (int i = 0; i < 32; i++) {
    features.push_back({{"kind", "temperature"}, {"number", i + 1}, {"type", 4}, {"zone", 1 + i % 5},
                        {"threshold", 70}, {"gpi", 20 + i % 16}, {"poll", 1},
                        {"chip", {{"address", hex(0x5E + 2 * i)}}}});
    devices.push_back({{"master", 0}, {"address", hex(0x5E + 2 * i)}, {"chip", "lm75"}, {"bytes", {40}}});
  }
  for (int i = 0; i < 4; i++)
    features.push_back({{"kind", "power_supply"}, {"number", i + 1}, {"type", 5}, {"gpi", 36 + i},
                        {"poll", 1}, {"group", {{"id", 7}, {"needed", 2}}},
                        {"yarp", {{"address", hex(0xB0 + 2 * i)}, {"watts", 780}}}});
  auto base = maxServer();
  for (const auto &f : base["features"])
    if (f["kind"] == "vrm" || f["kind"] == "indicator") features.push_back(f);
  return {{"features", features}, {"variables", {{"ZVHSTS", "1"}}}, {"i2c", {{"devices", devices}}}};
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

} // namespace

int run(const char *name, const nlohmann::json &server, int rounds) {
  auto &rt = zrv::glue::Runtime::instance();
  rt.reset();
  std::printf("== %s\n", name);
  HealthServer hw(server);
  HealthHost host(hw, hw.image().data());
  if (!startCore(host)) return 1;
  ZasmInstance &inst = host.instance();
  HealthContext *ctx = inst.ctx;
  CountingBus bus(hw);
  rt.setBus(&bus);
  rt.setDelayScale(0); // delays are counted, not slept

  int polled = 0;
  for (FeatureHandler *h = ctx->ctrl.poll_list; h; h = h->next) polled++;

  std::chrono::steady_clock::duration timer{}, dispatch{};
  uint64_t accesses = 0, delayed = 0, transfers = 0, flagged = 0;
  for (int r = 0; r < rounds; r++) {
    rt.advance(1000); // one second: every window is due (the timer itself is not armed)
    uint64_t a0 = bus.accesses, d0 = rt.delayedUs(), t0 = 0;
    for (int m = 0; m < 4; m++) t0 += hw.bus(m).starts;
    auto s = std::chrono::steady_clock::now();
    zasmc_polling_thread(&inst);
    auto m = std::chrono::steady_clock::now();
    for (FeatureHandler *h = ctx->ctrl.poll_list; h; h = h->next) {
      if (!h->enabled || !(h->polling & 0x1)) continue;
      FeatureDispatch d;
      zasmc_dispatch_one(ctx, h, FS_NEW, 0, &d);
      h->polling &= static_cast<uint8_t>(~0x1);
      flagged++;
    }
    auto e = std::chrono::steady_clock::now();
    rt.cancelTimer(ZASM_TIMER_POLL);
    timer += m - s;
    dispatch += e - m;
    accesses += bus.accesses - a0;
    delayed += rt.delayedUs() - d0;
    uint64_t t1 = 0;
    for (int k = 0; k < 4; k++) t1 += hw.bus(k).starts;
    transfers += t1 - t0;
  }
  // The peer: the same register traffic straight through the glue.
  uint64_t reads = accesses;
  auto s = std::chrono::steady_clock::now();
  volatile uint32_t sink = 0;
  for (uint64_t i = 0; i < reads; i++) sink = sink + zasmw_read_dword(hw.ioBase() + 72, &inst);
  auto raw = std::chrono::steady_clock::now() - s;

  double per = 1.0 / rounds;
  std::printf("features on the polling list: %d, flagged per round: %.1f\n", polled, flagged * per);
  std::printf("timer body per round:          %10.2f us\n", seconds(timer) * 1e6 * per);
  std::printf("dispatch per round:            %10.2f us (%.2f us per feature)\n",
              seconds(dispatch) * 1e6 * per, flagged ? seconds(dispatch) * 1e6 / flagged : 0.0);
  std::printf("register accesses per round:   %10.1f\n", accesses * per);
  std::printf("I2C transfers per round:       %10.1f\n", transfers * per);
  std::printf("simulated delay per round:     %10.1f us\n", delayed * per);
  std::printf("bare register reads per round: %10.2f us\n", seconds(raw) * 1e6 * per);
  std::printf("ratio dispatch / bare register traffic: %.2f\n",
              seconds(raw) > 0 ? seconds(dispatch) / seconds(raw) : 0.0);
  rt.setBus(&hw);
  host.stop();
  return 0;
}

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  if (run("signal-driven devices", maxServer(), rounds)) return 1;
  return run("I2C chips: LM75 sensors, ADM1029 fan controllers, Yarp supplies", chipServer(), rounds);
}
