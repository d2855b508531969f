// Yarp intelligent power supplies on the simulated bus: the reading conversions, the status codes,
// the configuration memory walk, load-based N+1 redundancy, AC-line failure and its repair, and
// the power switch with its front-panel texts.
#include "harness.h"

#include <string>

namespace zasm_test {
namespace {

nlohmann::json supply(int number, int address, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json y = {{"address", address}, {"master", 0}, {"watts", 780},
                      {"serial", "ZY00000000000000000000" + std::to_string(number)}};
  y.update(extra);
  return {{"kind", "power_supply"}, {"number", number}, {"type", 5}, {"poll", 1}, {"gpi", 30 + number},
          {"yarp", y}};
}

nlohmann::json three() {
  return {{"features", {supply(1, 0xB0), supply(2, 0xB2), supply(3, 0xB4)}},
          {"variables", {{"ZVHSTS", "1"}}}};
}

// Entry fields this file reads.
constexpr int kResponding = 16, kChannels = 18, kCapacity = 26, kPartNumber = 120;

TEST(YarpReadings, CurrentByChannel) {
  // Calibration 100/200: step = max amperes x 5; a reading of 100 gives half the maximum.
  struct { uint8_t ch; uint32_t amps; uint8_t reading, flag_b, low; int32_t ma; } cases[] = {
      {2, 30, 100, 0, 100, 15789}, // 15,000 mA above 14,500: x 100 / 95
      {2, 30, 100, 1, 100, 15000}, // model flag B keeps the reading
      {2, 30, 80, 0, 100, 13483},  // 12,000 mA: x 100 / 89
      {2, 30, 60, 0, 100, 11111},  // 9,000 mA: x 100 / 81
      {2, 30, 50, 0, 100, 6000},   // 7,500 mA: below 8,001
      {0, 20, 30, 0, 100, 2000},   // 3,000 mA: below 4,001
      {0, 20, 150, 0, 100, 15000},
      {1, 20, 50, 0, 100, 3000},   // 5,000 mA: below 6,001
      {3, 2, 254, 0, 190, 2000},   // 7,400 mA: beyond three times the maximum
      {3, 2, 210, 0, 190, 3000},
      {3, 2, 210, 0, 200, -1},     // equal calibration points: no reading
  };
  for (auto c : cases)
    EXPECT_EQ(YarpCurrentMilliamps(c.ch, c.amps, c.low, 200, c.reading, c.flag_b), c.ma)
        << int(c.ch) << "/" << int(c.reading);
}

TEST(YarpReadings, TwoCurrentReadingsMustAgree) {
  struct { uint8_t a[3], b[3]; bool agree; } cases[] = {
      {{10, 10, 100}, {30, 30, 140}, true},   // 20, 20, 40 at most
      {{10, 10, 100}, {10, 10, 141}, false},  // channel 2 differs by 41
      {{10, 10, 100}, {31, 10, 100}, false},  // channel 0 by 21
      {{255, 10, 100}, {255, 10, 100}, false}, // no reading
  };
  for (const auto &c : cases) EXPECT_EQ(YarpCurrentReadingsAgree(c.a, c.b, 3), c.agree);
}

TEST(YarpStatus, FirstMatchingBitGivesTheCode) {
  struct { uint8_t s0, s1, s7, i0, i1; int32_t code; } cases[] = {
      {0, 0x06, 0, 0, 0, 5}, // bit 1 before bit 2
      {0, 0x04, 0, 0, 0, 6},  {0, 0x08, 0, 0, 0, 7},  {0, 0x10, 0, 0, 0, 8},
      {0, 0, 0x40, 0, 0, 7},  {0, 0, 0x80, 0, 0, 5},  {0, 0x01, 0, 0, 0, 1},
      {0, 0xC0, 0, 0, 0, 14}, {0, 0, 0, 0x01, 0, 1},  {0, 0, 0, 0x02, 0, 244},
      {0x01, 0, 0, 0, 0, 244}, {0, 0, 0, 0, 0x02, 12}, {0, 0, 0, 0, 0, 33},
  };
  for (auto c : cases) {
    uint8_t s[8] = {c.s0, c.s1, 0, 0, 0, 0, 0, c.s7}, i[2] = {c.i0, c.i1};
    EXPECT_EQ(YarpStatusCode(s, i, 33), c.code) << std::hex << int(c.s1) << " " << int(c.s7);
  }
}

TEST(YarpMemory, DescriptionIsFoundAtAnItemOrByItsBytes) {
  zrv::sim::health::HealthServer hw(three());
  std::vector<uint8_t> m = hw.bus(0).devices[0xB0 >> 1].memory;
  int16_t ptr[YP_COUNT];
  ASSERT_EQ(YarpParseConfigMemory(m.data(), ptr), 1);
  EXPECT_EQ(ptr[YP_DESC], 112);
  EXPECT_EQ(ptr[YP_LINE], 112 + 46);
  auto skipped = m;
  skipped[28] = 100; // the filler now runs over the description's start
  ASSERT_EQ(YarpParseConfigMemory(skipped.data(), ptr), 1) << "found by the byte search";
  EXPECT_EQ(ptr[YP_DESC], 112);
  auto none = skipped;
  none[112 + 3] = 30;
  EXPECT_EQ(YarpParseConfigMemory(none.data(), ptr), 0);
  auto outside = m;
  outside[112 + 46] = 30; // 30 line ranges run past the copy
  EXPECT_EQ(YarpParseConfigMemory(outside.data(), ptr), 0);
}

class Yarp : public Harness {
protected:
  uint8_t *entry(int i) { return ctx()->dt + DT_PS(i); }
  template <class F> bool pollUntil(F done) {
    return waitUntil(done, [this] { advance(1000); });
  }
  bool redundantBits(bool on) {
    for (int i = 0; i < 3; i++)
      if (((entry(i)[CE_STATUS] >> 2) & 1) != on) return false;
    return ctx()->dt[DT_PS_HDR + 3] == on;
  }
  // Waits for `n` passes over the supplies.
  void passes(int n) {
    uint64_t reads = hw->bus(0).devices[0xB0 >> 1].reads;
    ASSERT_TRUE(pollUntil([&] { return hw->bus(0).devices[0xB0 >> 1].reads > reads + 40u * n; }));
  }
};

TEST_F(Yarp, InitReadsTheConfigurationMemory) {
  ASSERT_TRUE(boot(three()));
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(entry(i)[kResponding], 1) << i;
    EXPECT_EQ(entry(i)[kChannels], 1) << i;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(entry(i) + kPartNumber)), "01ee7b-010")
        << "the wrong prefix is replaced";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(entry(i) + PS_SERIAL)),
              "ZY00000000000000000000" + std::to_string(i + 1));
  }
  ASSERT_TRUE(pollUntil([&] { return get32(entry(0) + kCapacity) == 780000; }));
}

// A family's bus set-up before its first transfer quiets the supplies: register 11 with data 11 to
// every device (the general call) on the first supply's master.
TEST_F(Yarp, BusSetupQuietsTheSupplies) {
  ASSERT_TRUE(boot(three()));
  ASSERT_EQ(zasmc_common_ioctl(ZASM_CW_PAUSE, ZASM_NODE_EVENT, 0, 1, &host->instance()), 0);
  auto &bus = hw->bus(0);
  uint64_t before = bus.broadcasts;
  IICBlockThreads(ctx(), 0);
  DtiicSetup(ctx(), 0);
  IICUnblockThreads(ctx(), 0);
  EXPECT_EQ(bus.broadcasts, before + 1);
  EXPECT_EQ(bus.lastBroadcast, (std::vector<uint8_t>{11, 11}));
}

TEST_F(Yarp, NewerFirmwareOfAKnownModelTakesTheDefaultBlock) {
  nlohmann::json s = {{"features", {supply(1, 0xB0), supply(2, 0xB2, {{"firmware", {6, 30}}, {"model", "0x5A5901"}})}},
                      {"variables", {{"ZVHSTS", "1"}}}};
  ASSERT_TRUE(boot(s));
  EXPECT_EQ(entry(0)[kChannels], 1) << "6.21: the whole memory from the device";
  EXPECT_EQ(entry(1)[kChannels], 3) << "6.30: the model's default block";
  EXPECT_GT(hw->bus(0).devices[0xB0 >> 1].reads, hw->bus(0).devices[0xB2 >> 1].reads + 300u);
}

TEST_F(Yarp, RedundancyFollowsTheLoad) {
  ASSERT_TRUE(boot(three()));
  hw->setSupplyLoad(1500);
  ASSERT_TRUE(pollUntil([&] { return redundantBits(true); })) << "2,340 - 780 W covers 1,500 W";
  hw->setSupplyLoad(1600);
  ASSERT_TRUE(pollUntil([&] { return redundantBits(false); })) << "but not 1,600 W";
  passes(2);
  EXPECT_EQ(eventLog(*hw), (std::vector<Ev>{{11, 6, 9}}));
}

TEST_F(Yarp, AcLineFailureAndRepair) {
  ASSERT_TRUE(boot(three()));
  hw->setSupplyLoad(1000);
  ASSERT_TRUE(pollUntil([&] { return redundantBits(true); }));
  ASSERT_TRUE(hw->setSupplyAc(2, false));
  ASSERT_TRUE(pollUntil([&] { return hw->logCount() >= 2; }));
  passes(2);
  EXPECT_EQ(eventLog(*hw), (std::vector<Ev>{{11, 8, 9}, {11, 6, 9}}));
  EXPECT_EQ(ctx()->yarp[1].status, 5);
  EXPECT_EQ(entry(1)[kResponding], 0);
  ASSERT_TRUE(hw->setSupplyAc(2, true));
  // The repair marks the failure's record.
  ASSERT_TRUE(pollUntil([&] { return !eventLog(*hw).empty() && eventLog(*hw)[0].severity == 6; }));
  passes(2);
  EXPECT_EQ(eventLog(*hw), (std::vector<Ev>{{11, 8, 6}, {11, 6, 9}}));
  EXPECT_EQ(ctx()->yarp[1].status, 0);
  EXPECT_EQ(entry(1)[kResponding], 1);
}

TEST_F(Yarp, ReadingsAreSizedByTheConfigurationMemoryNotTheEntry) {
  // Data-table item 156 writes a supply's zone and chassis bytes over entry bytes 18 and 21-23.
  ASSERT_TRUE(boot(three()));
  for (int i = 0; i < 3; i++) entry(i)[kChannels] = 200, entry(i)[19] = 200, entry(i)[17] = 200;
  hw->setSupplyLoad(1500);
  ASSERT_TRUE(pollUntil([&] { return redundantBits(true); }));
  passes(2);
  EXPECT_EQ(hw->logCount(), 0u);
}

TEST_F(Yarp, BusTroubleIsNotAnAcFailure) {
  ASSERT_TRUE(boot(three()));
  ASSERT_TRUE(hw->setDeviceFault(0, 0xB2, zrv::sim::health::DeviceFault::Nack));
  passes(3);
  EXPECT_EQ(ctx()->yarp[1].status, 0);
  EXPECT_EQ(hw->logCount(), 0u);
}

// ------------------------------------------------------------------ power switch
std::vector<std::string> shown;
zrv::sim::health::HealthServer *panelServer;

// Records each text; pushes the switch in at the third step of the first countdown and out again
// when the abort shows.
void panel(const char *text, uint32_t length, uint8_t) {
  std::string t(text, length);
  shown.push_back(t);
  if (t.substr(42) == "Power off   7" && std::count(shown.begin(), shown.end(), t) == 1)
    panelServer->setPowerSwitch(false);
  if (t.rfind("Power off has ", 0) == 0) panelServer->setPowerSwitch(true);
}

// A panel text as shown: four lines padded to 14, 14, 14 and 13 characters.
std::string panelText(std::vector<std::string> lines) {
  std::string out;
  lines.resize(4);
  for (size_t k = 0; k < 4; k++) out += lines[k] + std::string((k == 3 ? 13 : 14) - lines[k].size(), ' ');
  return out;
}

class PowerSwitch : public Yarp {
protected:
  void arm(uint8_t action, uint16_t delay) {
    ASSERT_TRUE(boot(three()));
    shown.clear();
    panelServer = hw.get();
    OSPtrs.slot[30] = reinterpret_cast<void (*)(void)>(&panel);
    uint8_t *sw = ctx()->dt + DT_PSW;
    sw[0] = 1;
    sw[1] = action;
    sw[2] = 1;
    put16(sw + 3, delay);
    ASSERT_TRUE(hw->setPowerSwitch(true));
  }
  void TearDown() override {
    OSPtrs.slot[30] = nullptr;
    Yarp::TearDown();
  }
  std::vector<std::string> countdown() {
    std::vector<std::string> n;
    for (auto &t : shown)
      if (t.rfind("Press switch  ", 0) == 0) n.push_back(t.substr(52, t.find_last_not_of(' ') - 51));
    return n;
  }
};

TEST_F(PowerSwitch, AbortedCountdownPressedAgainRestartsFromTheTop) {
  arm(1, 10);
  YarpProcessPowerSwitch(ctx());
  EXPECT_EQ(shown.front(), panelText({"Power switch", "pressed."}));
  EXPECT_EQ(countdown(), (std::vector<std::string>{"  9", "  8", "  7", "  9", "  8", "  7", "  6",
                                                   "  5", "  4", "  3", "  2", "  1", "  0"}));
  EXPECT_NE(std::find(shown.begin(), shown.end(),
                      panelText({"Power off has", "been aborted."})),
            shown.end());
  EXPECT_EQ(shown.back(), panelText({"Power is off."}));
  for (auto &t : shown) EXPECT_EQ(t.size(), 55u) << "lines of 14, 14, 14 and 13 characters";
  EXPECT_TRUE(hw->poweredOff());
}

// The whole-set blowout runs every supply's fans; the power delay is dropped at once for all.
TEST_F(PowerSwitch, BlowoutAndPowerDelayReachEverySupply) {
  arm(1, 10);
  ASSERT_EQ(zasmc_common_ioctl(ZASM_CW_PAUSE, ZASM_NODE_EVENT, 0, 1, &host->instance()), 0);
  auto &bus = hw->bus(0);
  IICBlockThreads(ctx(), 0);
  YarpBlowout(ctx(), 1);
  uint64_t before = bus.broadcasts;
  YarpDisablePowerDelayNow(ctx());
  IICUnblockThreads(ctx(), 0);
  for (int a : {0xB0, 0xB2, 0xB4}) EXPECT_EQ(bus.devices[a >> 1].regs[23], (std::vector<uint8_t>{254})) << a;
  EXPECT_EQ(bus.broadcasts, before + 2);
  EXPECT_EQ(bus.lastBroadcast, (std::vector<uint8_t>{24, 0}));
}

TEST_F(PowerSwitch, ACountdownOfZeroFollowsTheReadThatStartedIt) {
  arm(1, 0);
  YarpProcessPowerSwitch(ctx());
  EXPECT_TRUE(countdown().empty());
  EXPECT_TRUE(hw->poweredOff());
}

TEST_F(PowerSwitch, DisabledSwitchNeverPushedBackGivesUpAfterSixtyPasses) {
  arm(2, 0);
  YarpProcessPowerSwitch(ctx());
  EXPECT_EQ(shown[1], panelText({"Power switch", "has been", "disabled."}));
  EXPECT_EQ(shown[2], panelText({"Power switch", "disabled.", "Please press", "switch in."}));
  EXPECT_EQ(shown.size(), 3u) << "no return text";
  EXPECT_FALSE(hw->poweredOff());
}

TEST_F(PowerSwitch, ShutdownActionPlacesTheSwitchRequest) {
  arm(4, 0);
  YarpProcessPowerSwitch(ctx());
  EXPECT_EQ(shown[1], panelText({"Shutdown in", "Progress."}));
  ASSERT_NE(ctx()->sdl.first, nullptr);
  EXPECT_EQ(ctx()->sdl.first->request->reason, 133);
}

} // namespace
} // namespace zasm_test
