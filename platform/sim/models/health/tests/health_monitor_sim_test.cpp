// The health core monitoring the default server's health hardware in zrvsim: control commands
// change the hardware, the management log, the shutdown and the data-table node show the result.
#include "hwio.h"
#include "testing/sim_process.h"
#include "testing/temp_root.h"
#include "zasm_ioctl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The default server's health hardware, on a clock that moves only when told.
std::string defaultHealthServer() {
  std::ifstream in(ZRV_DEFAULT_SERVER);
  auto server = nlohmann::json::parse(in);
  nlohmann::json out = {{"name", "default health"}, {"health", server["health"]}};
  return out.dump();
}

struct Event {
  int number, cls, code, severity, count;
  bool operator==(const Event &o) const {
    return cls == o.cls && code == o.code && severity == o.severity;
  }
};

std::ostream &operator<<(std::ostream &os, const Event &e) {
  return os << "{class " << e.cls << ", code " << e.code << ", severity " << e.severity << "}";
}

// The health section of a server file, on a clock that moves only when told.
std::string healthServer(const char *path) {
  std::ifstream in(path);
  auto server = nlohmann::json::parse(in);
  return nlohmann::json{{"name", "health"}, {"health", server["health"]}}.dump();
}

class HealthSim : public ::testing::Test {
protected:
  explicit HealthSim(const std::string &server) : sim{root.path(), server} {}
  std::vector<Event> events() {
    std::vector<Event> out;
    std::istringstream in(sim.ctl("health events"));
    Event e{};
    while (in >> e.number >> e.cls >> e.code >> e.severity >> e.count) out.push_back(e);
    return out;
  }
  // Waits (bounded, generously) until `done` holds.
  template <class F> bool waitFor(F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  std::vector<uint8_t> item(uint16_t id, uint8_t index, uint32_t length, uint8_t arg0 = 0,
                            uint8_t arg1 = 0, uint8_t sub = 0) {
    std::vector<uint8_t> reply(length, 0);
    int h = hwio_open("/dev/zdt", O_RDWR);
    EXPECT_GE(h, 0);
    ZasmDtRequest r{};
    r.reply_length = length;
    r.item = id;
    r.index = index;
    r.sub_index = sub;
    r.arg0 = arg0;
    r.arg1 = arg1;
    r.reply = reply.data();
    long rc = hwio_ioctl(h, ZASM_DT_ITEM, &r);
    hwio_close(h);
    if (rc != 0) reply.clear();
    return reply;
  }

  // Polls on the simulated clock until `done` holds.
  template <class F> bool pollUntil(F done) {
    return waitFor([&] {
      sim.ctl("clock advance 10000");
      return done();
    });
  }
  bool logged(const Event &e) {
    auto log = events();
    return std::find(log.begin(), log.end(), e) != log.end();
  }

  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim;
};

class HealthMonitorSim : public HealthSim {
protected:
  HealthMonitorSim() : HealthSim(defaultHealthServer()) {}
};

class NeskoHealthSim : public HealthSim {
protected:
  NeskoHealthSim() : HealthSim(healthServer(ZRV_NESKO_SERVER)) {}
  // A register of the Pelk controller, read through the data-table node's bus access.
  uint8_t pelkRegister(uint8_t reg) {
    auto b = item(3001, 0, 1, reg, 0x3, 0x5C);
    return b.empty() ? 0xEE : b[0];
  }
};

TEST_F(HealthMonitorSim, FailingFanEndsInAGracefulShutdown) {
  EXPECT_TRUE(events().empty()) << "a healthy server logs nothing at start";
  sim.ctl("health fan 1 fail");
  ASSERT_TRUE(waitFor([&] { return events().size() >= 3; }));
  EXPECT_EQ(events(), (std::vector<Event>{{0, 2, 6, 9, 1}, {1, 2, 2, 15, 1}, {2, 14, 2, 15, 1}}))
      << "redundancy lost, fan failed, shutdown requested";
  EXPECT_EQ(sim.ctl("health shutdown"), "reason 1 delay 60\n");
  // Fan 1's common part: present and failed.
  auto fan = item(356, 0, 13);
  ASSERT_EQ(fan.size(), 13u);
  EXPECT_EQ(fan[1] & 0x3, 0x3);
  EXPECT_EQ(fan[5], 1);

  sim.ctl("clock advance 61000");
  EXPECT_TRUE(waitFor([&] { return sim.ctl("health shutdown") == "graceful shutdown requested\n"; }));
}

TEST_F(HealthMonitorSim, FanRepairedInTimeCancelsTheShutdown) {
  sim.ctl("health fan 1 fail");
  ASSERT_TRUE(waitFor([&] { return events().size() >= 3; }));
  sim.ctl("health fan 1 ok");
  ASSERT_TRUE(waitFor([&] { return sim.ctl("health shutdown") == "none\n"; }));
  ASSERT_TRUE(waitFor([&] { return events().size() >= 4 && events()[0].severity == 6; }));
  auto log = events();
  // The repair turns the failure, the request and the redundancy loss into their repaired
  // forms (severity 6), and the cancelled shutdown is logged.
  EXPECT_EQ(log[0], (Event{0, 2, 6, 6, 1})) << "redundancy regained";
  EXPECT_EQ(log[1], (Event{1, 2, 2, 6, 1})) << "fan working again";
  EXPECT_EQ(log[2], (Event{2, 14, 2, 6, 1})) << "shutdown request cancelled";
  sim.ctl("clock advance 61000");
  EXPECT_EQ(sim.ctl("health shutdown"), "none\n");
  EXPECT_EQ(item(356, 0, 13)[1] & 0x2, 0);
}

TEST_F(HealthMonitorSim, SupplyItemsCarryTheFruTextsAndRegisterDeviceReadsThroughTheNode) {
  auto power = item(156, 0, 136);
  ASSERT_EQ(power.size(), 136u);
  EXPECT_EQ(power[0], 1) << "present";
  // The serial number field (entry byte 88) lies 67 bytes into the power data.
  EXPECT_STREQ(reinterpret_cast<const char *>(&power[67]), "ZPS1104201");
  EXPECT_STREQ(reinterpret_cast<const char *>(&power[99]), "ZPS-1100W");

  // Item 3001: master 0, device 0x90, register 0 read, register-addressed.
  auto byte = item(3001, 0, 1, 0, 0x3, 0x90);
  ASSERT_EQ(byte.size(), 1u);
  EXPECT_EQ(byte[0], 0x5A);
  // Register 2, and a write of register 1 read back.
  EXPECT_EQ(item(3001, 0, 1, 2, 0x3, 0x90), (std::vector<uint8_t>{2}));
  EXPECT_TRUE(item(3001, 3, 1, 0, 0x3, 0x90).empty()) << "master 3 is not registered";
  sim.ctl("health admin off");
  EXPECT_TRUE(item(3001, 0, 1, 0, 0x3, 0x90).empty()) << "raw bus access needs administrative capability";
}

TEST_F(HealthMonitorSim, ControlCommandsReachTheMonitoredDevices) {
  sim.ctl("health temp 1 over");
  ASSERT_TRUE(waitFor([&] { return !events().empty(); }));
  EXPECT_EQ(events()[0], (Event{0, 2, 1, 9, 1})) << "temperature event";
  EXPECT_EQ(sim.ctl("health shutdown"), "reason 2 delay 60\n") << "sensor 1 asks for a shutdown";
  sim.ctl("health uid 1");
  sim.ctl("health i2c 0 0x90 nack");
  EXPECT_TRUE(item(3001, 0, 1, 0, 0x3, 0x90).empty()) << "a device that does not acknowledge";
  sim.ctl("health i2c 0 0x90 ok");
  EXPECT_EQ(item(3001, 0, 1, 0, 0x3, 0x90), (std::vector<uint8_t>{0x5A}));
  EXPECT_EQ(sim.ctl("health led"), "normal\n");
  EXPECT_THROW(sim.ctl("health fan 9 fail"), std::runtime_error) << "no such fan";
  EXPECT_THROW(sim.ctl("health temp 1 pull"), std::runtime_error);
}

TEST_F(HealthMonitorSim, ChipSensorsAlarmAtTheirThresholds) {
  // The LM75 (sensor 4, threshold 70) on the polling clock: over, then back below.
  auto pollUntil = [&](auto done) {
    return waitFor([&] {
      sim.ctl("clock advance 10000");
      return done();
    });
  };
  sim.ctl("health temp 4 75");
  ASSERT_TRUE(pollUntil([&] { return !events().empty(); }));
  EXPECT_EQ(events(), (std::vector<Event>{{0, 2, 1, 9, 1}}));
  EXPECT_EQ(sim.ctl("health shutdown"), "none\n") << "reaction 0: no shutdown";
  sim.ctl("health temp 4 60");
  ASSERT_TRUE(pollUntil([&] { return events()[0].severity == 6; }));
  EXPECT_EQ(events(), (std::vector<Event>{{0, 2, 1, 6, 1}})) << "the repair";
  // The MAX1617's remote sensor (6, threshold 75) alarms at its threshold.
  sim.ctl("health temp 6 75");
  ASSERT_TRUE(pollUntil([&] { return events().size() == 2; }));
  EXPECT_EQ(events()[1], (Event{0, 2, 1, 9, 1}));
  EXPECT_THROW(sim.ctl("health temp 1 75"), std::runtime_error) << "sensor 1 has no chip";
}

TEST_F(HealthMonitorSim, FanControllerAndIntelligentSupplies) {
  // Fan 5 on the ADM1029: pulled, then pushed back.
  sim.ctl("health fan 5 pull");
  ASSERT_TRUE(pollUntil([&] { return logged({0, 2, 4, 3, 1}); })) << "fan removed";
  sim.ctl("health fan 5 insert");
  ASSERT_TRUE(pollUntil([&] { return logged({0, 2, 5, 3, 1}); })) << "fan inserted";
  size_t before = events().size();

  // The three Yarp supplies (2-4, data-table entries 1-3) carry 1,000 W redundantly.
  sim.ctl("health ps load 1000");
  auto redundant = [&] {
    for (uint8_t n = 1; n <= 3; n++) {
      auto e = item(162, n, 13);
      if (e.size() != 13 || !(e[1] & 0x4)) return false;
    }
    return true;
  };
  ASSERT_TRUE(pollUntil(redundant)) << "status bit 2 on the three supplies";
  // Supply 3 loses its AC input: the two left cannot carry the load without a spare.
  sim.ctl("health ps 3 ac-fail");
  ASSERT_TRUE(pollUntil([&] { return events().size() >= before + 2; }));
  auto log = events();
  EXPECT_EQ(std::vector<Event>(log.begin() + long(before), log.end()),
            (std::vector<Event>{{0, 11, 8, 9, 1}, {0, 11, 6, 9, 1}}));
  sim.ctl("health ps 3 ac-ok");
  ASSERT_TRUE(pollUntil([&] { return events()[before].severity == 6; })) << "the AC repair";
  EXPECT_EQ(events()[before], (Event{0, 11, 8, 6, 1}));
  EXPECT_THROW(sim.ctl("health ps 1 ac-fail"), std::runtime_error) << "supply 1 is not intelligent";
  EXPECT_EQ(sim.ctl("health power"), "on\n");
}

TEST_F(NeskoHealthSim, KorbSensorsPelkPairAndThePowerSwitch) {
  EXPECT_TRUE(events().empty()) << "a healthy server logs nothing at start";
  // The Korb local sensor (threshold 70) alarms at its threshold, and the repair follows.
  sim.ctl("health temp 1 70");
  ASSERT_TRUE(pollUntil([&] { return logged({0, 2, 1, 9, 1}); }));
  sim.ctl("health temp 1 50");
  ASSERT_TRUE(pollUntil([&] { return events()[0].severity == 6; }));
  // The Pelk pair: fan 2 runs, fan 3 sleeps (entry byte 0 of slots 0 and 1, bit 6).
  ASSERT_EQ(pelkRegister(0x14) & 0x40, 0);
  ASSERT_EQ(pelkRegister(0x18) & 0x40, 0x40);
  sim.ctl("health fan 2 fail");
  ASSERT_TRUE(pollUntil([&] { return logged({0, 2, 2, 9, 1}) && !(pelkRegister(0x18) & 0x40); }))
      << "the running fan fails while redundant; the standby fan wakes";
  EXPECT_EQ(sim.ctl("health shutdown"), "none\n");
  // Fan 3 pulled and pushed back.
  sim.ctl("health fan 3 pull");
  ASSERT_TRUE(pollUntil([&] { return logged({0, 2, 4, 3, 1}); }));
  sim.ctl("health fan 3 insert");
  ASSERT_TRUE(pollUntil([&] { return logged({0, 2, 5, 3, 1}); }));
  // The power switch on the supply: no countdown, so pressing it powers the server off.
  EXPECT_EQ(sim.ctl("health power"), "on\n");
  sim.ctl("health switch press");
  ASSERT_TRUE(pollUntil([&] { return sim.ctl("health power") == "off\n"; }));
}

} // namespace

namespace {

class RecoverySim : public HealthMonitorSim {};

TEST_F(RecoverySim, FanTextAndAsrTimerThroughTheControlCommands) {
  std::string fans = sim.ctl("health text fans");
  EXPECT_EQ(fans.rfind("ID     TYPE        LOCATION      STATUS  REDUNDANT FAN SPEED \n", 0), 0u) << fans;
  EXPECT_NE(fans.find("\n 1  Basic Fan    System Board    Nominal    Yes     ------- \n"), std::string::npos) << fans;
  EXPECT_EQ(sim.ctl("health asr").rfind("ticks 4687 running", 0), 0u);
  // A paused core stops kicking the timer: ten minutes on it expires into an ASR shutdown.
  sim.ctl("health pause");
  for (int i = 0; i < 10; i++) sim.ctl("clock advance 60000");
  ASSERT_TRUE(waitFor([&] { return !events().empty(); }));
  EXPECT_EQ(events()[0], (Event{0, 13, 2, 15, 1})) << "ASR timer expiration";
  EXPECT_EQ(sim.ctl("health asr").rfind("ticks 937 running", 0), 0u) << sim.ctl("health asr");
  EXPECT_EQ(sim.ctl("health shutdown"), "graceful shutdown requested\n");
}

TEST_F(RecoverySim, ShutdownInputRequestsAnImmediateShutdown) {
  sim.ctl("health input shutdown 1");
  ASSERT_TRUE(waitFor([&] { return !events().empty(); }));
  EXPECT_EQ(events()[0], (Event{0, 14, 2, 15, 1}));
  EXPECT_TRUE(waitFor([&] { return sim.ctl("health shutdown") == "graceful shutdown requested\n"; }));
}

} // namespace
