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
#include <cstring>
#include <map>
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
  // The monitor logs the event and then asks for the shutdown in the same pass: wait for the second.
  EXPECT_TRUE(waitFor([&] { return sim.ctl("health shutdown") == "reason 2 delay 60\n"; }))
      << "sensor 1 asks for a shutdown: " << sim.ctl("health shutdown");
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

TEST_F(HealthMonitorSim, ChipAlarmOutputsReachTheCoreThroughTheirInputs) {
  // The LM75 (sensor 4, threshold 70, hysteresis 65) drives GPI 40. The clock stands still: only
  // the interrupt of the input can bring the core to the sensor.
  EXPECT_EQ(sim.ctl("health gpi 40 level"), "0\n");
  sim.ctl("health temp 4 75");
  EXPECT_EQ(sim.ctl("health gpi 40 level"), "1\n");
  ASSERT_TRUE(waitFor([&] { return logged({0, 2, 1, 9, 1}); })) << "the alarm through the input";
  sim.ctl("health temp 4 68"); // below the limit, above the hysteresis: the output holds
  EXPECT_EQ(sim.ctl("health gpi 40 level"), "1\n");
  sim.ctl("health temp 4 60");
  EXPECT_EQ(sim.ctl("health gpi 40 level"), "0\n");
  ASSERT_TRUE(waitFor([&] { return events()[0].severity == 6; })) << "the repair through the input";
  EXPECT_EQ(events().size(), 1u);
  // The MAX1617's ALERT (GPI 41) follows its remote sensor reaching the limit (75).
  sim.ctl("health temp 6 75");
  EXPECT_EQ(sim.ctl("health gpi 41 level"), "1\n");
  ASSERT_TRUE(waitFor([&] { return events().size() == 2; }));
  EXPECT_EQ(events()[1], (Event{0, 2, 1, 9, 1}));
  sim.ctl("health temp 6 40");
  EXPECT_EQ(sim.ctl("health gpi 41 level"), "0\n");
  ASSERT_TRUE(waitFor([&] { return events()[1].severity == 6; }));
}

TEST_F(HealthMonitorSim, FanControllerAndSupplyOutputsDriveTheirInputs) {
  auto level = [&](int gpi) { return sim.ctl("health gpi " + std::to_string(gpi) + " level"); };
  // The ADM1029 (GPI 42) latches a pulled fan; the core's latch clearing releases the output.
  EXPECT_EQ(level(42), "0\n");
  sim.ctl("health fan 5 pull");
  EXPECT_EQ(level(42), "1\n");
  ASSERT_TRUE(pollUntil([&] { return logged({0, 2, 4, 3, 1}) && level(42) == "0\n"; }));
  // Supply 2 (GPI 43) interrupts once the core has enabled its sources, until its status is read.
  ASSERT_TRUE(pollUntil([&] {
    sim.ctl("health ps 2 interrupt 0x80 0");
    return level(43) == "1\n";
  })) << "the supply's interrupt sources enabled";
  EXPECT_EQ(level(44), "0\n") << "another supply's line";
  ASSERT_TRUE(pollUntil([&] { return level(43) == "0\n"; })) << "reading the status clears it";
  EXPECT_THROW(sim.ctl("health ps 1 interrupt 1 0"), std::runtime_error) << "supply 1 is not intelligent";
  EXPECT_THROW(sim.ctl("health ps 2 interrupt 256 0"), std::runtime_error);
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
  // The chip's interrupt output (GPI 40) goes up as the temperature leaves the sensor's window,
  // and down once the core has read the status with the sensor back inside.
  EXPECT_EQ(sim.ctl("health gpi 40 level"), "0\n");
  sim.ctl("health temp 1 70");
  EXPECT_EQ(sim.ctl("health gpi 40 level"), "1\n");
  ASSERT_TRUE(pollUntil([&] { return logged({0, 2, 1, 9, 1}); }));
  sim.ctl("health temp 1 50");
  ASSERT_TRUE(pollUntil([&] { return events()[0].severity == 6; }));
  ASSERT_TRUE(pollUntil([&] { return sim.ctl("health gpi 40 level") == "0\n"; }));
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

namespace {

// The default server's health hardware with its hot-plug memory: two models, one SMBIOS table.
std::string healthAndMemoryServer() {
  std::ifstream in(ZRV_DEFAULT_SERVER);
  auto server = nlohmann::json::parse(in);
  return nlohmann::json{{"name", "health and memory"}, {"health", server["health"]},
                        {"memhotplug", server["memhotplug"]}}
      .dump();
}

class SharedSmbiosSim : public HealthSim {
protected:
  SharedSmbiosSim() : HealthSim(healthAndMemoryServer()) {}
  static uint32_t le(const uint8_t *p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v |= uint32_t(p[i]) << (8 * i);
    return v;
  }
};

TEST_F(SharedSmbiosSim, BothCoresReadOneTable) {
  // One entry point in the ROM areas the cores search.
  std::vector<uint8_t> rom(0x20000);
  ASSERT_EQ(hwio_phys_read(0xE0000, rom.data(), rom.size()), 0);
  std::vector<size_t> anchors;
  for (size_t i = 0; i + 4 <= rom.size(); i += 16)
    if (std::memcmp(&rom[i], "_SM_", 4) == 0) anchors.push_back(0xE0000 + i);
  ASSERT_EQ(anchors, (std::vector<size_t>{0xF0000}));
  const uint8_t *entry = &rom[0x10000];
  uint32_t length = le(entry + 22, 2), at = le(entry + 24, 4), count = le(entry + 28, 2);
  ASSERT_GE(at, 0xE0000u);
  ASSERT_LE(at + length, 0x100000u);

  // The walk of the table: every structure once, the health hardware's first, the end last.
  std::map<int, int> types;
  std::vector<int> order;
  const uint8_t *t = &rom[at - 0xE0000], *p = t;
  uint32_t seen = 0;
  const uint8_t *dimm = nullptr;
  while (p + 4 <= t + length) {
    types[p[0]]++;
    order.push_back(p[0]);
    seen++;
    if (p[0] == 17 && le(p + 2, 2) == 0x1700) dimm = p; // cartridge 1, socket 1
    const uint8_t *q = p + p[1];
    while (q[0] || q[1]) q++;
    p = q + 2;
  }
  EXPECT_EQ(seen, count);
  EXPECT_EQ(order.front(), 4);
  EXPECT_EQ(order.back(), 127);
  EXPECT_EQ(types[4], 2);
  EXPECT_EQ(types[197], 2);
  EXPECT_EQ(types[202], 40);
  EXPECT_EQ(types[17], 40);
  // The hot-plug core rewrote its module's size in the shared table.
  ASSERT_NE(dimm, nullptr);
  EXPECT_EQ(le(dimm + 12, 2), 256u);

  // The health core's copy holds both models' structures (item 4101: type, instance; the node
  // numbers both from 0 and the core from 1).
  auto proc = item(4101, 197 - 1, 10);
  ASSERT_EQ(proc.size(), 10u);
  EXPECT_EQ(proc[6], 1) << "the second processor's APIC id";
  auto location = item(4101, 202 - 1, 8);
  ASSERT_EQ(location.size(), 8u);
  EXPECT_EQ(le(&location[4], 2), 0x1701u) << "the hot-plug memory's second DIMM location";
  EXPECT_EQ(location[6], 1);
  EXPECT_EQ(location[7], 2);
}

// The status texts as files under the host root's /proc, as the core has left them.
TEST_F(HealthMonitorSim, StatusTextsAreFiles) {
  auto read = [&](const char *name) {
    std::ifstream in(root.path() + "/proc/zrvhealth/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::string fans = read("fans");
  EXPECT_EQ(fans.rfind("ID     TYPE        LOCATION      STATUS  REDUNDANT FAN SPEED \n", 0), 0u) << fans;
  EXPECT_NE(fans.find("\n 1  Basic Fan    System Board    Nominal    Yes     ------- \n"), std::string::npos)
      << fans;
  EXPECT_EQ(fans, sim.ctl("health text fans"));
  for (const char *name : {"temp", "power"})
    EXPECT_EQ(read(name), sim.ctl(std::string("health text ") + name)) << name;
  // The routing table is read from the ROM at the first build of the text (which is empty); the
  // files follow the clock.
  sim.ctl("clock advance 1");
  EXPECT_EQ(read("pci"), "(\nBusNumber\tDeviceNumber\tFunctionNumber\tLinkIntA\tIRQBitMapIntA\tSlotNumber\n)\n");
  EXPECT_EQ(read("temp").rfind("ID     TYPE        LOCATION      STATUS    CURRENT  THRESHOLD \n", 0), 0u);
  EXPECT_NE(read("debug").find("ASR Timeout Value:  10 minutes"), std::string::npos) << read("debug");

  // A failed fan shows at the next read.
  sim.ctl("health fan 1 fail");
  ASSERT_TRUE(waitFor([&] { return read("fans").find("\n 1  Basic Fan    System Board    Failed ") != std::string::npos; }));
}

class OnlineSpareSim : public HealthSim {
protected:
  OnlineSpareSim() : HealthSim(healthServer(ZRV_ONLINE_SPARE_SERVER)) {}
};

// Correctable errors of one module past its threshold: the ROM switches to the online spare, the
// core logs the switch-over and keeps counting; with the spare in use the next module's errors
// are an ECC event of their own.
TEST_F(OnlineSpareSim, EccThresholdSwitchesToTheOnlineSpare) {
  EXPECT_EQ(sim.ctl("health resmem"), "mode 0 status 2 switchovers 0\n");
  auto config = item(1700, 0, 100);
  ASSERT_EQ(config.size(), 100u);
  EXPECT_EQ(config[4], 2) << "two boards";
  EXPECT_EQ(config[84], 1) << "active";

  sim.ctl("health ecc 1 2 0 20");
  ASSERT_TRUE(pollUntil([&] { return !events().empty(); }));
  EXPECT_EQ(events(), (std::vector<Event>{{0, 3, 8, 9, 1}})) << "switched to the online spare";
  EXPECT_EQ(sim.ctl("health resmem"), "mode 0 status 3 switchovers 1 last 0x201\n");
  // The ROM reports the switch-over as a memory event: logged as class-3 records.
  sim.ctl("health resmem event 2 0x200");
  ASSERT_TRUE(pollUntil([&] { return events().size() >= 3; }));

  size_t before = events().size();
  sim.ctl("health ecc 1 3 0 20");
  ASSERT_TRUE(pollUntil([&] { return events().size() > before; }));
  EXPECT_EQ(events().back(), (Event{0, 3, 1, 9, 1})) << "no spare left: a plain ECC event";
  EXPECT_EQ(sim.ctl("health resmem"), "mode 0 status 3 switchovers 1 last 0x201\n");
}

} // namespace
