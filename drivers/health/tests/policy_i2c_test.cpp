// The blowout machine, the output-bit fan speed and the fan-speed policy; the I2C bus layer on
// both engines against the simulated buses.
#include "harness.h"

#include <cstdlib>

namespace zasm_test {
namespace {

using zrv::sim::health::BusFault;
using zrv::sim::health::DeviceFault;

// ------------------------------------------------------------------------------------- blowout

class Blowout : public Harness {
protected:
  void SetUp() override {
    Harness::SetUp();
    ASSERT_TRUE(boot(nlohmann::json::parse(R"({"features": []})")));
  }
  uint8_t check() { return BlowoutCheckState(ctx()); }
  // Takes seconds and hides the advance() of Harness, which takes milliseconds.
  void advance(uint64_t seconds) { zrv::glue::Runtime::instance().advance(seconds * 1000); }
};

// The state is 0 when idle, 1 while blowing and 2 while cooling down. A result of 1 means the
// output list has to run, which happens on the way into a blowout and on the way out.
TEST_F(Blowout, CoolDownEndsSixHundredSecondsAfterTheLastRequest) {
  HealthContext *c = ctx();
  EXPECT_EQ(check(), 0) << "idle without requests";
  c->blowout_count = 1;
  EXPECT_EQ(check(), 1) << "a request starts the blowout";
  EXPECT_EQ(check(), 0) << "blowing: the list ran once";
  c->blowout_count = 0;
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(c->blowout_state, 2) << "cooling down";
  // Half of the cool-down passes before the new request. When that request ends, the 600 s start
  // over; measured from the first cool-down they would be over before the 599 s below have passed.
  advance(300);
  c->blowout_count = 1;
  EXPECT_EQ(check(), 0) << "a request during the cool-down goes back to blowing";
  EXPECT_EQ(c->blowout_state, 1);
  c->blowout_count = 0;
  EXPECT_EQ(check(), 0);
  advance(599);
  EXPECT_EQ(check(), 0);
  advance(1);
  EXPECT_EQ(check(), 1) << "600 s after the last request the list runs once more";
  EXPECT_EQ(c->blowout_state, 0);
  EXPECT_EQ(c->blowout_threshold, COOL_DOWN_DEFAULT);
  c->zone_cache[5] = 1;
  check();
  EXPECT_EQ(c->zone_cache[5], 0) << "each check clears the zone cache";
}

// ------------------------------------------------------------------------------------- fan speed

TEST(FanSpeed, OutputCodesFollowTheMaskBits) {
  uint8_t hi, mid, lo;
  // The complement of 0xF8 is 0x07, so the three output bits are bits 0 to 2 and the codes come
  // out unshifted.
  DhfCalculateShifts(0xF8, &hi, &mid, &lo);
  const uint8_t codes[7] = {4, 3, 6, 2, 1, 5, 0};
  for (uint8_t level = 0; level < 7; level++) EXPECT_EQ(DhfMorphSpeed(level, hi, mid, lo), codes[level]);
  // Level 7 has no code, and 255 reports that.
  EXPECT_EQ(DhfMorphSpeed(7, hi, mid, lo), 255);
  DhfCalculateShifts(0x5D, &hi, &mid, &lo); // complement 0xA2: bits 1, 5, 7
  EXPECT_EQ(DhfMorphSpeed(0, hi, mid, lo), 0x80) << "code 4: its high bit on bit 7";
  EXPECT_EQ(DhfMorphSpeed(1, hi, mid, lo), 0x22) << "code 3 on bits 5 and 1";
}

TEST(FanSpeed, PolicyCheckStateCases) {
  // A raised sensor is compared with its reference, one that is not raised with H alone: 46 is
  // above 45 and asks for one step up. In the last case H - L is -5; wrapped to eight bits it
  // would be 251 and force the lowest speed.
  struct Case {
    uint8_t t, ref, low, h, raised, action;
  } cases[] = {
      {30, 50, 10, 45, 1, 1}, // below H - L: lowest
      {44, 50, 2, 45, 1, 2},  // more than 5 below the reference: two steps down
      {46, 50, 2, 45, 1, 3},  // more than 3 below: one step down
      {48, 50, 2, 45, 1, 0},  {50, 50, 2, 45, 1, 0}, {51, 50, 2, 45, 1, 4},
      {45, 0, 2, 45, 0, 0},   {46, 0, 2, 45, 0, 4},
      {2, 3, 10, 5, 1, 0},    // bounds below zero compare false: no wrap
  };
  for (auto c : cases)
    EXPECT_EQ(FanCtlCheckState(c.t, c.ref, c.low, c.h, c.raised), c.action)
        << int(c.t) << " " << int(c.ref) << " " << int(c.raised);
}

class Policy : public ::testing::Test {
protected:
  // A bare zeroed context is enough, because the policy functions are called directly and no core
  // is loaded.
  void SetUp() override { c = static_cast<HealthContext *>(std::calloc(1, HEALTH_CONTEXT_SIZE)); }
  void TearDown() override { std::free(c); }
  // Fills both places the policy reads: the entry in dt for the temperature and threshold, and
  // temp[] for the raised flag and the reference. The entry is marked valid, configured,
  // initialised and enabled.
  void sensor(int i, uint8_t zone, uint8_t t, uint8_t threshold, uint8_t raised = 0, uint8_t ref = 0) {
    uint8_t *e = c->dt + DT_TEMP(i);
    e[CE_VALID] = 1;
    e[CE_HFLAGS] = HF_CONFIGURED | HF_INITIALISED | HF_ENABLED;
    put16(e + CE_LOCATION, zone);
    e[TEMP_CURRENT] = t;
    e[TEMP_THRESHOLD] = threshold;
    c->temp[i].blowout_req = raised;
    c->temp[i].reference = ref;
  }
  // With the margins set here a threshold of 60 gives H = 60 - 20 = 40 and H - L = 30, the bounds
  // behind the cases below.
  void fan(int i, uint8_t zone, uint8_t max, uint8_t level) {
    put16(c->dt + DT_FAN(i) + CE_LOCATION, zone);
    uint8_t *m = c->fan[i].mech + MECH_BLOWOUT;
    m[0] = 39;
    m[1] = 2;
    m[4] = 0xF8;
    m[7] = max;
    m[9] = 10;  // low margin
    m[10] = 20; // high margin
    c->fan[i].level = level;
  }
  uint8_t action(int fan, uint8_t channel) {
    // The margins 10 and 20 repeat what fan() writes and have to change together with it.
    return FanCtlDetermineActionForController(10, 20, channel, uint8_t(fan), 0, c);
  }
  HealthContext *c = nullptr;
};

TEST_F(Policy, ZoneDecisionsAndTheirCache) {
  fan(0, 1, 6, 0);
  sensor(0, 1, 58, 60); // within 3 of its threshold: full speed for the zone
  sensor(1, 1, 30, 60);
  EXPECT_EQ(action(0, 0), 6);
  EXPECT_EQ(action(0, 0), 0) << "one action per channel and cycle";
  EXPECT_EQ(action(0, 1), 6) << "another channel of the zone takes the cached action";

  // Outside these tests BlowoutCheckState clears the cache at each check. Here it has to be done
  // by hand, or the next call would answer from the previous decision.
  std::memset(c->zone_cache, 0, sizeof c->zone_cache);
  // 44 lies below 50 - 5 = 45 but not below H - L = 30, so the request is two steps down and not
  // the lowest speed.
  sensor(0, 1, 44, 60, 1, 50); // raised, 6 below its reference: asks 2
  sensor(1, 1, 40, 60, 0, 0);  // not raised, at H (threshold - high margin): asks 0
  EXPECT_EQ(action(0, 0), 0) << "slowing down needs every sensor";
  std::memset(c->zone_cache, 0, sizeof c->zone_cache);
  sensor(0, 1, 44, 60, 1, 50);
  sensor(1, 1, 46, 60, 1, 50); // asks 3
  EXPECT_EQ(action(0, 0), 3) << "both slow down: the higher code wins";
  std::memset(c->zone_cache, 0, sizeof c->zone_cache);
  sensor(0, 1, 20, 60, 1, 50); // below H - L: lowest
  sensor(1, 1, 40, 60, 0, 0);
  EXPECT_EQ(action(0, 0), 1) << "one sensor asking for the lowest speed is enough";
  EXPECT_EQ(c->temp[0].blowout_req, 0) << "the deciding sensor is no longer raised";
  // The cache has four bytes per zone, so those of zone 1 start at index 4; the third one keeps
  // the index of the deciding sensor.
  EXPECT_EQ(c->zone_cache[4 * 1 + 2], 0) << "sensor 0 decided";
}

TEST_F(Policy, OutputBitSpeedLevelsStayWithinTheMaximum) {
  // At 50 degrees a sensor that is not raised is above H = 40 and asks for one step up; 58 is
  // within 3 of the threshold and asks for full speed.
  struct Case {
    uint8_t max, level, t, raised, ref, level_after, percent;
  } cases[] = {
      {6, 6, 50, 0, 0, 6, 100}, // action 4 at level 6 keeps 6
      {5, 5, 50, 0, 0, 5, 80},  // with maximum 5, action 4 at 5 keeps 5
      {5, 2, 58, 0, 0, 5, 80},  // action 6: the maximum
      {9, 2, 58, 0, 0, 6, 100}, // a maximum above 6 counts as 6
      {6, 1, 44, 1, 50, 0, 20}, // action 2 from level 1 stops at 0
  };
  for (auto k : cases) {
    // Without this the cached zone action of the previous case would decide the next one.
    std::memset(c, 0, HEALTH_CONTEXT_SIZE);
    fan(0, 1, k.max, k.level);
    sensor(0, 1, k.t, 60, k.raised, k.ref);
    EXPECT_EQ(DhfFanSpeedAdjustPerDevice(c, 0), 1);
    EXPECT_EQ(c->fan[0].level, k.level_after) << int(k.max) << "/" << int(k.level);
    EXPECT_EQ(c->dt[DT_FAN(0) + FAN_PERCENT], k.percent);
    // State 2 means the highest level this fan may use, not level 6: with maximum 5, level 5 gives
    // state 2 at 80 percent. A maximum of 9 is first cut to 6.
    EXPECT_EQ(c->dt[DT_FAN(0) + FAN_SPEED_STATE], k.level_after == 6 || k.level_after == std::min<int>(k.max, 6) ? 2 : 1);
  }
}

// ------------------------------------------------------------------------------------- I2C

class I2c : public Harness, public ::testing::WithParamInterface<const char *> {
protected:
  void SetUp() override {
    Harness::SetUp();
    auto s = nlohmann::json::parse(R"({"features": [], "i2c": {"devices": [
      {"master": 0, "address": "0x90", "bytes": [17, 18, 19]},
      {"master": 0, "address": "0xA0"}]}})");
    // The suite's parameter picks the engine, so the same tests run against both implementations.
    s["i2c"]["engine"] = GetParam();
    ASSERT_TRUE(boot(s));
    v = IICRegisteredView(ctx(), 0);
    ASSERT_NE(v, nullptr);
    // Held for the whole test and released in TearDown, so the transfers of a test run between the
    // two calls.
    IICBlockThreads(ctx(), 0);
  }
  void TearDown() override {
    // Comes before the base class takes the host down, while ctx() can still be used.
    IICUnblockThreads(ctx(), 0);
    Harness::TearDown();
  }
  uint8_t read(uint8_t address, uint8_t reg, uint8_t *out, uint8_t verify = 0) {
    return IICGenericRead(ctx(), v, &address, reg, out, 0, verify, 0, 0);
  }
  IICErrorCounts &errors() { return *v->errors; }
  IICMasterPtrs *v = nullptr;
};

TEST_P(I2c, ReadsWritesAndVerification) {
  uint8_t b = 0;
  EXPECT_EQ(read(0x90, 1, &b, 1), 0);
  EXPECT_EQ(b, 18);
  uint8_t addr = 0x90;
  EXPECT_EQ(IICGenericWrite(ctx(), v, &addr, 2, 0x77, 0, 0, 0, 0), 0);
  EXPECT_EQ(read(0x90, 2, &b), 0);
  EXPECT_EQ(b, 0x77);
  EXPECT_EQ(read(0, 1, &b), 1) << "address 0";

  hw->setDeviceFault(0, 0x90, DeviceFault::Flap);
  EXPECT_EQ(read(0x90, 1, &b, 1), 1) << "a value that changes on every read never verifies";
  // Three mismatches are the whole total, so the verified read at the start of the test added
  // none.
  EXPECT_EQ(errors().read_mismatch, 3u);
}

TEST_P(I2c, ReadNTakesUpTo256Bytes) {
  // One byte larger than the longest allowed read, so the refused length of 257 still fits the
  // buffer.
  std::vector<uint8_t> buf(257, 0);
  uint8_t addr = 0x90;
  uint64_t starts = hw->bus(0).starts;
  EXPECT_EQ(IICGenericReadN(ctx(), v, &addr, 0, buf.data(), 257, 0, 0, 0, 0), 1);
  EXPECT_EQ(hw->bus(0).starts, starts) << "refused without bus traffic";
  EXPECT_EQ(IICGenericReadN(ctx(), v, &addr, 0, buf.data(), 256, 0, 0, 0, 0), 0);
  EXPECT_EQ(buf[0], 17);
  EXPECT_EQ(buf[2], 19);
  // The device defines three bytes and the rest read as 0xFF. The buffer started as zeros, so this
  // value came from the read.
  EXPECT_EQ(buf[255], 0xFF);
}

TEST_P(I2c, DeviceThatDoesNotAcknowledgeGetsOneStopPerAttempt) {
  hw->setDeviceFault(0, 0x90, DeviceFault::Nack);
  // Taken before the read, because earlier traffic may already have moved the counter.
  uint64_t stops = hw->bus(0).stops;
  uint8_t b;
  EXPECT_EQ(read(0x90, 0, &b), 1);
  EXPECT_EQ(hw->bus(0).stops - stops, 4u) << "four attempts, one stop each";
  // The engines count a missing acknowledgement in different fields, but both make four attempts.
  if (std::string(GetParam()) == "brix") EXPECT_EQ(errors().nack_or_lab, 4u);
  else EXPECT_EQ(errors().ack_failures, 4u);
}

TEST_P(I2c, BusErrorsFailAndAreCounted) {
  hw->setBusFault(0, BusFault::BusError);
  uint8_t b;
  EXPECT_EQ(read(0x90, 0, &b), 1);
  EXPECT_GE(errors().bus_errors, 4u);
  // Once the fault is gone the next read succeeds, so the failed attempts left the bus usable.
  hw->setBusFault(0, BusFault::None);
  EXPECT_EQ(read(0x90, 0, &b), 0);
}

TEST_P(I2c, MastersThatAreNotRegisteredHaveNoView) {
  EXPECT_EQ(IICRegisteredView(ctx(), 1), nullptr);
  EXPECT_EQ(IICRegisteredView(ctx(), 5), nullptr);
}

// Covers the tests of I2c declared further down as well, since the suite is expanded when the
// program starts.
INSTANTIATE_TEST_SUITE_P(Engines, I2c, ::testing::Values("brix", "nesko"));

using NeskoBus = I2c;

// The first attempt times out and resets the block, which frees the bus. Both counters stay at 1,
// so the later attempt met no busy bus.
TEST_P(NeskoBus, StuckBusTimesOutOnceAndResetsTheBlockOnce) {
  hw->setBusFault(0, BusFault::Busy);
  uint8_t b = 0;
  EXPECT_EQ(read(0x90, 0, &b), 0) << "the reset frees the bus and a later attempt succeeds";
  EXPECT_EQ(b, 17);
  EXPECT_EQ(errors().busy_timeouts, 1u);
  EXPECT_EQ(errors().resets, 1u);
}

INSTANTIATE_TEST_SUITE_P(Engine, NeskoBus, ::testing::Values("nesko"));

TEST_P(I2c, BrixTransferThatNeverCompletesTimesOut) {
  if (std::string(GetParam()) != "brix") GTEST_SKIP() << "the Nesko engine resets a held bus";
  hw->setBusFault(0, BusFault::Busy);
  uint8_t b;
  EXPECT_EQ(read(0x90, 0, &b), 1);
  // One hard error for each of the four attempts: this engine does not free the bus, so the read
  // fails in the end.
  EXPECT_EQ(errors().hard_errors, 4u) << "each attempt's address phase times out";
}

TEST_F(Harness, BrixMasterTwoInMemoryModeUsesTheWindowStart) {
  // Devices exist on master 2 alone, and the clock of 0 is there to bring out the substitute value
  // checked below.
  auto s = nlohmann::json::parse(R"({"features": [],
    "controller": {"mem_base": "0xFEB00000"},
    "i2c": {"engine": "brix", "master": 2, "clock": 0,
            "devices": [{"master": 2, "address": "0x90", "bytes": [33]}]}})");
  ASSERT_TRUE(boot(s));
  IICMasterPtrs *v = IICRegisteredView(ctx(), 2);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v->port_mode, 0);
  EXPECT_EQ(v->brix_handle[0], static_cast<volatile void *>(ctx()->ctrl.window)) << "the window's start";
  EXPECT_EQ(*v->clock, 5) << "a clock setting of 0 programs 5";
  uint8_t addr = 0x90, b = 0;
  IICBlockThreads(ctx(), 0);
  EXPECT_EQ(IICGenericRead(ctx(), v, &addr, 0, &b, 0, 1, 0, 2), 0);
  IICUnblockThreads(ctx(), 0);
  EXPECT_EQ(b, 33);
  // The start counts show which bus was really driven: a wrong register address could otherwise
  // reach bus 0 unnoticed.
  EXPECT_GT(hw->bus(2).starts, 0u);
  EXPECT_EQ(hw->bus(0).starts, 0u);
}

} // namespace
} // namespace zasm_test
