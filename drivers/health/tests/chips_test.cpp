// The I2C temperature chips (Korb, LM75, MAX1617) on the simulated buses: what init programs into
// each chip, which readings raise the alarm, and the sensors that are mapped out.
#include "harness.h"

namespace zasm_test {
namespace {

// One temperature chip sensor at `address` on master 0, polled every second and interrupting on
// GPI `gpi`.
nlohmann::json sensor(int number, int type, int address, int threshold,
                      nlohmann::json chip = nlohmann::json::object(), int reaction = 0) {
  chip["address"] = address;
  return {{"kind", "temperature"}, {"number", number}, {"type", type}, {"zone", 1},
          {"threshold", threshold}, {"reaction", reaction}, {"gpi", 20 + number},
          {"poll", 1}, {"chip", chip}};
}

nlohmann::json device(int address, const char *chip, std::vector<int> bytes) {
  return {{"master", 0}, {"address", address}, {"chip", chip}, {"bytes", bytes}};
}

class Chips : public Harness {
protected:
  bool start(nlohmann::json features, nlohmann::json devices) {
    nlohmann::json s = {{"features", features}, {"variables", {{"ZVHSTS", "1"}}},
                        {"i2c", {{"devices", devices}}}};
    return boot(s);
  }
  zrv::sim::health::I2cDevice &dev(int address) { return hw->bus(0).devices[uint8_t(address >> 1)]; }
  uint8_t *entry(int i) { return ctx()->dt + DT_TEMP(i); }
  std::vector<Ev> log() { return eventLog(*hw); }
  // Advances the polling clock until `done` holds (bounded).
  template <class F> bool pollUntil(F done) {
    return waitUntil(done, [this] { advance(1000); });
  }
  // Sets a temperature register and waits until the sensor's entry shows it.
  void setTemp(int i, int address, uint8_t reg, uint8_t t) {
    dev(address).memory[reg] = t;
    ASSERT_TRUE(pollUntil([&] { return entry(i)[TEMP_CURRENT] == t; })) << int(t);
    // Processing follows the read in the same dispatch, which holds the bus lock throughout.
    // Once a few more bytes are read, the dispatch under way is one whose reads all saw `t`;
    // taking the lock waits for it to end, so its processing is done however slowly the
    // polling thread runs.
    uint64_t reads = dev(address).reads;
    ASSERT_TRUE(pollUntil([&] { return dev(address).reads > reads + 2; }));
    IICBlockThreads(ctx(), 0);
    IICUnblockThreads(ctx(), 0);
  }
};

TEST_F(Chips, InitProgramsEachChip) {
  std::vector<int> korb(0x44, 0);
  korb[0x27] = 40;
  ASSERT_TRUE(start({sensor(1, 4, 0x90, 60), sensor(2, 4, 0x92, 0),
                     sensor(3, 5, 0x30, 65), sensor(4, 7, 0x5A, 70)},
                    {device(0x90, "lm75", {40}), device(0x92, "lm75", {40, 0, 0, 72}),
                     device(0x30, "max1617", {40}), device(0x5A, "plain", korb)}));
  EXPECT_EQ(dev(0x90).memory[3], 60) << "LM75 over-temperature threshold";
  EXPECT_EQ(dev(0x90).memory[2], 55) << "LM75 hysteresis H - 5";
  EXPECT_EQ(entry(1)[TEMP_THRESHOLD], 72) << "threshold 0 adopts the chip's register 3";
  EXPECT_EQ(dev(0x92).memory[2], 67);
  EXPECT_EQ(dev(0x30).memory[6], 128) << "MAX1617 local low limit -128";
  EXPECT_EQ(dev(0x30).memory[5], 65) << "MAX1617 local high limit";
  EXPECT_EQ(dev(0x5A).memory[0x3A], 0) << "Korb local low threshold";
  EXPECT_EQ(dev(0x5A).memory[0x39], 70) << "Korb local high threshold";
  EXPECT_EQ(dev(0x5A).memory[0x43] & 0x95, 0x94) << "bits 2, 4, 7 masked; the local bit open";
  EXPECT_EQ(dev(0x5A).memory[0x40] & 0x02, 0x02) << "interrupts enabled again";
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(entry(i)[CE_HFLAGS] & 0x7, 0x7) << i;
    EXPECT_EQ(entry(i)[CE_STATUS] & 1, 1) << i;
    EXPECT_EQ(entry(i)[TEMP_CURRENT], 40) << i;
  }
}

TEST_F(Chips, AlarmAtTheThresholdDependsOnTheChip) {
  struct Case {
    int type, address;
    const char *chip;
    uint8_t reg, t;
    bool alarm;
  } cases[] = {
      {4, 0x90, "lm75", 0, 60, false},    // LM75 alarms only above H
      {4, 0x90, "lm75", 0, 61, true},
      {5, 0x30, "max1617", 0, 60, true},  // MAX1617 and Korb at T = H
      {7, 0x5A, "plain", 0x27, 60, true},
      {7, 0x5A, "plain", 0x27, 0xFF, false}, // no reading
      {7, 0x5A, "plain", 0x27, 0x90, false}, // -112: signed, below H
  };
  for (const auto &c : cases) {
    std::vector<int> bytes(0x44, 0);
    bytes[c.reg] = 30;
    ASSERT_TRUE(start({sensor(1, c.type, c.address, 60)}, {device(c.address, c.chip, bytes)}));
    EXPECT_EQ(entry(0)[TEMP_CRITICAL], 0);
    setTemp(0, c.address, c.reg, c.t);
    EXPECT_EQ(entry(0)[TEMP_CRITICAL], c.alarm ? 1 : 0) << c.type << " at " << int(c.t);
    EXPECT_EQ(hw->logCount(), c.alarm ? 1u : 0u) << c.type << " at " << int(c.t);
    host.reset();
    zrv::glue::Runtime::instance().reset();
  }
}

TEST_F(Chips, LM75AlarmAndRepairAreLoggedOnce) {
  ASSERT_TRUE(start({sensor(1, 4, 0x90, 70)}, {device(0x90, "lm75", {40})}));
  setTemp(0, 0x90, 0, 75);
  setTemp(0, 0x90, 0, 76);
  EXPECT_EQ(log(), (std::vector<Ev>{{2, 1, 9}})) << "two passes above H: one event";
  setTemp(0, 0x90, 0, 60);
  EXPECT_EQ(log(), (std::vector<Ev>{{2, 1, 6}})) << "the repair marks the record";
  EXPECT_EQ(entry(0)[TEMP_CRITICAL], 0);
}

TEST_F(Chips, NegativeLM75ReadingIsStoredAsOne) {
  ASSERT_TRUE(start({sensor(1, 4, 0x90, 70)}, {device(0x90, "lm75", {0xF6})}));
  EXPECT_EQ(entry(0)[TEMP_CURRENT], 1);
}

TEST_F(Chips, RemoteSensorsWithoutADiodeAreMappedOut) {
  std::vector<int> korb(0x44, 0);
  korb[0x20] = 0x80; // remote 2: no reading
  korb[0x26] = 45;   // remote 1
  korb[0x41] = 0x80; // status: bit 7 set, remote 1 unusable
  std::vector<int> max(16, 0);
  max[1] = 0;        // a remote reading of 0
  ASSERT_TRUE(start({sensor(1, 7, 0x5A, 70, {{"sensor", "remote2"}}),
                     sensor(2, 5, 0x30, 70, {{"sensor", "remote"}}),
                     sensor(3, 5, 0x32, 70, {{"sensor", "remote"}})},
                    {device(0x5A, "plain", korb), device(0x30, "max1617", max),
                     device(0x32, "max1617", {0, 35, 0})}));
  EXPECT_EQ(dev(0x5A).memory[0x2B], 127) << "remote 2 high threshold";
  EXPECT_EQ(dev(0x5A).memory[0x43] & 0x02, 0x02) << "its interrupt masked";
  EXPECT_EQ(entry(0)[CE_HFLAGS] & 0x6, 0) << "neither programmed nor enabled";
  EXPECT_EQ(entry(0)[CE_STATUS] & 1, 0);
  EXPECT_EQ(dev(0x30).memory[7], 127) << "MAX1617 remote high limit";
  EXPECT_EQ(entry(1)[CE_HFLAGS] & 0x6, 0);
  EXPECT_EQ(dev(0x32).memory[7], 70) << "a plausible remote reading is kept";
  EXPECT_EQ(entry(2)[CE_HFLAGS] & 0x7, 0x7);
}

TEST_F(Chips, MaximRejects127AndType13AnswersTheAlertAddress) {
  ASSERT_TRUE(start({sensor(1, 13, 0x30, 70, {{"sensor", "remote"}, {"protocol", 1}})},
                    {device(0x30, "max1617", {30, 40, 0}), device(0x18, "plain", {})}));
  EXPECT_EQ(entry(0)[CE_HFLAGS] & 0x7, 0x7);
  EXPECT_EQ(dev(0x30).memory[7], 70) << "limit written with the SMBus write-byte form";
  EXPECT_EQ(dev(0x30).memory[8], 128);
  EXPECT_EQ(entry(0)[TEMP_CURRENT], 40);
  uint64_t alerts = dev(0x18).reads, reads = dev(0x30).reads;
  dev(0x30).memory[1] = 127;
  ASSERT_TRUE(pollUntil([&] { return dev(0x30).reads >= reads + 6; }));
  EXPECT_EQ(entry(0)[TEMP_CURRENT], 40) << "a reading of 127 keeps the previous one";
  uint64_t passes = (dev(0x30).reads - reads) / 2; // temperature and status per pass
  EXPECT_GE(dev(0x18).reads - alerts, passes - 1) << "one alert read per status read";
  EXPECT_LE(dev(0x18).reads - alerts, passes + 1);
}

TEST_F(Chips, InMemoryThresholdsNeverTouchTheChip) {
  std::vector<int> korb(0x44, 0);
  korb[0x27] = 30;
  korb[0x39] = 99;
  ASSERT_TRUE(start({sensor(1, 7, 0x5A, 70, {{"memory_thresholds", true}})},
                    {device(0x5A, "plain", korb)}));
  EXPECT_EQ(dev(0x5A).memory[0x39], 99) << "the chip's high threshold is left";
  EXPECT_EQ(dev(0x5A).memory[0x3A], 0);
  EXPECT_EQ(entry(0)[CE_HFLAGS] & 0x7, 0x7);
}

// ------------------------------------------------------------------------------------- Korb fans

TEST(KorbFan, SpeedStepsAndIncrements) {
  struct Case {
    uint8_t action, speed, percent, expected;
  } cases[] = {
      {2, 10, 10, 0},     // 10 - 25 stops at 0
      {3, 100, 10, 75},
      {4, 240, 10, 255},  // 240 + 25 passes 255
      {5, 255, 1, 255},
      {4, 100, 10, 125},
      {1, 200, 10, 0},
      {6, 3, 10, 255},
      {0, 77, 10, 77},
      {4, 0, 100, 255},   // a whole-range step clamps instead of wrapping to 0
      {4, 10, 150, 255},
  };
  for (auto c : cases) {
    uint8_t dir = 0;
    EXPECT_EQ(KorbAdjustFanMotorSpeed(c.action, c.speed, KorbConvertDeltaToIncrement(c.percent), &dir),
              c.expected)
        << int(c.action) << " " << int(c.speed) << " " << int(c.percent);
  }
  EXPECT_EQ(KorbConvertDeltaToIncrement(10), 25);
  EXPECT_EQ(KorbConvertDeltaToIncrement(50), 128);
}

class KorbLoop : public Chips {
protected:
  // A Korb local sensor (zone 1) and its fan record with the chip's fan output.
  void SetUp() override {
    Chips::SetUp();
    std::vector<int> korb(0x44, 0);
    korb[0x27] = 50;
    korb[0x19] = 90;
    nlohmann::json s = sensor(1, 7, 0x5A, 55);
    ASSERT_TRUE(start({s}, {device(0x5A, "plain", korb)}));
    IICBlockThreads(ctx(), 0);
    uint8_t *m = ctx()->fan[0].mech + MECH_BLOWOUT;
    m[0] = 0x27, m[1] = 1, m[2] = 0x5A, m[3] = 0, m[8] = 10, m[9] = 10, m[10] = 3, m[11] = 0;
    ctx()->fan[0].raw[2] = 40; // minimum speed
    uint8_t *fe = ctx()->dt + DT_FAN(0);
    fe[CE_VALID] = 1, fe[CE_STATUS] = 1, fe[CE_NUMBER] = 1;
    put16(fe + CE_LOCATION, 1);
  }
  void TearDown() override {
    IICUnblockThreads(ctx(), 0);
    Chips::TearDown();
  }
};

TEST_F(KorbLoop, WindowFollowsTheTemperatureBelowTheAlarm) {
  EXPECT_EQ(KorbAdjustTempWindow(ctx(), 0, 10), 1);
  EXPECT_EQ(dev(0x5A).memory[0x3A], 40) << "T - delta";
  EXPECT_EQ(dev(0x5A).memory[0x39], 55) << "H inside T + delta: the alarm threshold";
  entry(0)[TEMP_THRESHOLD] = 90;
  EXPECT_EQ(KorbAdjustTempWindow(ctx(), 0, 10), 1);
  EXPECT_EQ(dev(0x5A).memory[0x39], 60) << "T + delta";
  entry(0)[CE_HFLAGS] &= uint8_t(~HF_ENABLED);
  EXPECT_EQ(KorbAdjustTempWindow(ctx(), 0, 10), 0) << "a disabled sensor's window stays";
}

TEST_F(KorbLoop, FanSpeedKeepsItsMinimumAndReportsState) {
  struct Case {
    uint8_t speed, written, state, percent;
  } cases[] = {{0, 40, 1, 15}, {255, 255, 2, 100}, {20, 40, 1, 15}, {128, 128, 1, 50}};
  for (auto c : cases) {
    ASSERT_EQ(KorbSetFanSpeed(ctx(), 0, c.speed), 1);
    EXPECT_EQ(dev(0x5A).memory[0x19], c.written) << int(c.speed);
    EXPECT_EQ(ctx()->dt[DT_FAN(0) + FAN_SPEED_STATE], c.state) << int(c.speed);
    EXPECT_EQ(ctx()->dt[DT_FAN(0) + FAN_PERCENT], c.percent) << int(c.speed);
  }
  EXPECT_EQ(KorbSetFanSpeed(ctx(), 10, 100), 0) << "no fan record of index 10";
}

TEST_F(KorbLoop, InterruptNearTheAlarmNarrowsTheWindow) {
  // The sensor's own interrupt is open and set: within the margin of H the delta becomes 1.
  dev(0x5A).memory[0x41] = 0x01;
  ctx()->temp[0].raw[0] = 0x01; // cached status
  entry(0)[TEMP_CURRENT] = 53;   // H - M = 52 < 53
  EXPECT_EQ(KorbCheckTempWindow(ctx(), 0, 10), 1);
  EXPECT_EQ(dev(0x5A).memory[0x3A], 52);
  EXPECT_EQ(dev(0x5A).memory[0x39], 54);
  ctx()->temp[0].raw[0] = 0;
  dev(0x5A).memory[0x3A] = 0;
  EXPECT_EQ(KorbCheckTempWindow(ctx(), 0, 10), 1);
  EXPECT_EQ(dev(0x5A).memory[0x3A], 0) << "no interrupt: the window stays";
}

} // namespace
} // namespace zasm_test
