// The ADM1029 fan controller on the simulated bus: what init programs, the speed register values,
// every cell of the two fan state machines, and fans pulled, inserted and failing under polling.
#include "harness.h"

namespace zasm_test {
namespace {

constexpr int kAddr = 0x5E;

// Unlike the fans in the other tests, these have no signals of their own: they are reached through
// a channel of controller 1.
nlohmann::json fan(int number, int channel, bool hotplug, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json f = {{"kind", "fan"}, {"number", number}, {"type", 6}, {"hotplug", hotplug},
                      {"minimum_speed", 0x77}, {"link", {{"controller", 1}, {"channel", channel}}}};
  f.update(extra);
  return f;
}

// `config` is a list of register and value pairs: the default writes 0x55 to register 0x18, then
// 0x66 to 0x19.
nlohmann::json fanSection(nlohmann::json fans, std::vector<int> config = {0x18, 0x55, 0x19, 0x66}) {
  nlohmann::json features = {{{"kind", "fan_controller"}, {"number", 1}, {"type", 6},
                              {"chip", {{"address", kAddr}, {"master", 0}}}, {"config", config}, {"gpi", 30},
                              {"poll", 1}},
                             {{"kind", "temperature"}, {"number", 1}, {"type", 11}, {"threshold", 60},
                              {"link", {{"controller", 1}, {"channel", 2}}}}};
  // The fans are appended in the order given, after the controller and the sensor on channel 2.
  for (auto &f : fans) features.push_back(f);
  return {{"features", features}, {"variables", {{"ZVHSTS", "1"}}}};
}

class Adm1029 : public Harness {
protected:
  int address = kAddr;
  // Addresses are written in 8-bit form, while the simulated bus is indexed by the 7-bit one: 0x5E
  // becomes 0x2F. `address` is a plain member so that a derived fixture can point this at another
  // chip.
  zrv::sim::health::I2cDevice &chip() { return hw->bus(0).devices[uint8_t(address >> 1)]; }
  uint8_t *fanEntry(int i) { return ctx()->dt + DT_FAN(i); }
  uint8_t *tempEntry(int i) { return ctx()->dt + DT_TEMP(i); }
  // Polls until `done` holds (bounded).
  template <class F> bool pollUntil(F done) {
    // Each try moves the simulated clock by 1000, which is what makes the controller's polling
    // run.
    return waitUntil(done, [this] { advance(1000); });
  }
  // Lets a few more status passes run after a change has been seen.
  void settle() {
    // Progress is measured in chip reads rather than time: more than 40 further reads show that
    // polling really went on, so a repeated or late record would be in the log by then.
    uint64_t reads = chip().reads;
    ASSERT_TRUE(pollUntil([&] { return chip().reads > reads + 40; }));
  }
};

TEST(Adm1029Speed, RegisterValueByRequest) {
  // Requests 1 to 15 scale by 0x11: 3 gives 0x33 and 15 gives 0xFF. 16 gives 0, and a request
  // outside 1 to 16, such as 0 or 20, gives the minimum speed passed in, here 0x77.
  struct { uint8_t request, expected; } cases[] = {
      {3, 0x33}, {15, 0xFF}, {1, 0x11}, {16, 0x00}, {20, 0x77}, {0, 0x77}};
  for (auto c : cases) EXPECT_EQ(ADM1029SpeedValue(c.request, 0x77), c.expected) << int(c.request);
}

TEST_F(Adm1029, InitProgramsTheChipAndMapsItsChannels) {
  // Fan 1 is hot-pluggable on channel 0, fan 2 is fixed on channel 1, and the section adds a
  // sensor on channel 2; the three attached flags below match these.
  ASSERT_TRUE(boot(fanSection({fan(1, 0, true), fan(2, 1, false)})));
  const auto &m = chip().memory;
  EXPECT_EQ(m[0x18], 0x55) << "configuration table applied in order";
  EXPECT_EQ(m[0x19], 0x66);
  const FanCtlrPrivate &map = ctx()->fanctl_priv[0];
  // Saved entries are pairs, the register at the even index and its old value after it, so the
  // second register is found at index 2.
  EXPECT_EQ(map.saved[0], 0x18) << "save area keeps the register and its old value";
  EXPECT_EQ(map.saved[2], 0x19);
  EXPECT_EQ(m[0x01] & 0x14, 0x14) << "control bits 2 and 4";
  EXPECT_EQ(map.revision, 0x21);
  EXPECT_EQ(map.fan_attached[0], 1);
  EXPECT_EQ(map.fan_attached[1], 1);
  EXPECT_EQ(map.therm_attached[2], 1);
  for (int f = 0; f < 2; f++) {
    // raw[8] holds the state of the fan's state machine throughout these tests.
    EXPECT_EQ(ctx()->fan[f].raw[8], 1) << "present fans start in state 1";
    EXPECT_EQ(fanEntry(f)[CE_STATUS] & 1, 1);
    EXPECT_EQ(fanEntry(f)[CE_HFLAGS] & 0x6, 0x6) << "initialised and enabled through the controller";
  }
  EXPECT_EQ(tempEntry(0)[CE_STATUS] & 1, 1);
  EXPECT_EQ(tempEntry(0)[TEMP_CURRENT], 30);
}

TEST_F(Adm1029, LinksToChannelsAboveSevenAndUnappliedTablesAreRefused) {
  // Channels run from 0 to 7, so 8 is the first one out of range. It must be dropped without
  // marking some other channel. The configuration table is left empty here too.
  ASSERT_TRUE(boot(fanSection({fan(1, 8, true)}, {})));
  const FanCtlrPrivate &map = ctx()->fanctl_priv[0];
  for (int ch = 0; ch < 8; ch++) EXPECT_EQ(map.fan_attached[ch], 0) << ch;
  EXPECT_EQ(map.saved[0], 0) << "no table, nothing saved";
}

TEST_F(Adm1029, AbsentFansStartByKind) {
  ASSERT_TRUE(boot(fanSection({fan(1, 0, true, {{"present", false}}), fan(2, 1, false, {{"present", false}})})));
  EXPECT_EQ(ctx()->fan[0].raw[8], 2) << "hot-pluggable and absent: removed";
  EXPECT_EQ(ctx()->fan[1].raw[8], 9) << "fixed and absent: permanent vacation";
  // A fixed fan that is missing counts as failed, so bit 1 is set from the start.
  EXPECT_EQ(fanEntry(1)[CE_STATUS] & 2, 2);
}

// One cell: state, status byte (or, for fixed fans, status and tachometer), what follows.
struct Cell {
  bool hotplug;
  uint8_t state, status;
  // The state expected after the call. The call must also return 1 exactly when this differs from
  // the starting state.
  uint8_t next;
  int present, failed; // -1: unchanged
  std::vector<Ev> events;
};

TEST_F(Adm1029, EveryCellOfBothStateMachines) {
  ASSERT_TRUE(boot(fanSection({fan(1, 0, true), fan(2, 1, false)})));
  // Insertion, removal, failure and repair. The last field tells a failure (15) from its repair
  // (6); the first two fields are the same in both.
  const Ev ins{2, 5, 3}, rem{2, 4, 3}, fail{2, 2, 15}, rep{2, 2, 6};
  // For a hot-pluggable fan bit 0 means absent and bit 2 failed, so 0 is a fan that is there and
  // working.
  const uint8_t ABSENT = 0x01, OK = 0x00, BAD = 0x04;
  std::vector<Cell> cells = {
      // hot-pluggable: absent, present and working, present and failed
      {true, 0, ABSENT, 0, -1, -1, {}}, {true, 0, OK, 0, -1, -1, {}}, {true, 0, BAD, 0, -1, -1, {}},
      {true, 1, ABSENT, 2, 0, -1, {rem}}, {true, 1, OK, 1, 1, -1, {}}, {true, 1, BAD, 7, 1, 1, {fail}},
      {true, 2, ABSENT, 2, 0, -1, {}}, {true, 2, OK, 1, 1, 0, {ins}}, {true, 2, BAD, 7, 1, 1, {ins, fail}},
      {true, 3, ABSENT, 4, 0, -1, {rem}}, {true, 3, OK, 3, 1, -1, {}}, {true, 3, BAD, 5, 1, 1, {fail}},
      {true, 4, ABSENT, 4, 0, -1, {}}, {true, 4, OK, 1, 1, 0, {ins}}, {true, 4, BAD, 5, 1, 1, {ins, fail}},
      {true, 5, ABSENT, 6, 0, -1, {rem}}, {true, 5, OK, 5, 1, -1, {}}, {true, 5, BAD, 5, 1, -1, {}},
      {true, 6, ABSENT, 6, 0, -1, {}}, {true, 6, OK, 1, 1, 0, {ins, rep}}, {true, 6, BAD, 5, 1, -1, {ins}},
      {true, 7, ABSENT, 8, 0, -1, {rem}}, {true, 7, OK, 7, 1, -1, {}}, {true, 7, BAD, 7, 1, -1, {}},
      {true, 8, ABSENT, 8, 0, -1, {}}, {true, 8, OK, 1, 1, 0, {ins, rep}}, {true, 8, BAD, 7, 1, 1, {ins}},
      {true, 9, ABSENT, 9, -1, -1, {}}, {true, 9, OK, 9, -1, -1, {}}, {true, 9, BAD, 9, -1, -1, {}},
      // fixed fans: not turning, turning and working, turning and not working
      {false, 0, ABSENT, 0, -1, -1, {}}, {false, 0, OK, 0, -1, -1, {}}, {false, 0, BAD, 0, -1, -1, {}},
      {false, 1, ABSENT, 2, 0, 1, {fail}}, {false, 1, OK, 1, 1, -1, {}}, {false, 1, BAD, 7, 1, 1, {fail}},
      {false, 2, ABSENT, 9, -1, -1, {}}, {false, 2, OK, 9, -1, -1, {}}, {false, 2, BAD, 9, -1, -1, {}},
      {false, 3, ABSENT, 4, 0, 1, {fail}}, {false, 3, OK, 1, 1, 0, {rep}}, {false, 3, BAD, 5, 1, 1, {fail}},
      {false, 4, ABSENT, 9, -1, -1, {}}, {false, 4, OK, 9, -1, -1, {}}, {false, 4, BAD, 9, -1, -1, {}},
      {false, 5, ABSENT, 9, 0, -1, {}}, {false, 5, OK, 5, 1, -1, {}}, {false, 5, BAD, 5, 1, -1, {}},
      {false, 6, ABSENT, 9, -1, -1, {}}, {false, 6, OK, 9, -1, -1, {}}, {false, 6, BAD, 9, -1, -1, {}},
      {false, 7, ABSENT, 9, 0, -1, {}}, {false, 7, OK, 1, 1, 0, {rep}}, {false, 7, BAD, 7, 1, -1, {}},
      {false, 8, ABSENT, 9, -1, -1, {}}, {false, 8, OK, 9, -1, -1, {}}, {false, 8, BAD, 9, -1, -1, {}},
      {false, 9, ABSENT, 9, -1, -1, {}}, {false, 9, OK, 9, -1, -1, {}}, {false, 9, BAD, 9, -1, -1, {}},
  };
  for (const auto &c : cells) {
    // The two fans booted above stand for the two kinds: entry 0 is hot-pluggable, entry 1 fixed.
    uint8_t f = c.hotplug ? 0 : 1;
    FanCtlrPrivate &map = ctx()->fanctl_priv[0];
    WorkBlock &wb = ctx()->fan[f];
    // Fresh event bookkeeping; a repair follows a logged failure (else the log drops it).
    bool repairs = std::find(c.events.begin(), c.events.end(), rep) != c.events.end();
    wb.raw[8] = c.state;
    // Only a cell that expects a repair starts with a failure on record. Cells follow one another
    // on the same fan, so this bookkeeping is set anew for each of them.
    wb.failed_bits = repairs ? 0x1 : 0;
    wb.repaired_bits = 0;
    wb.evt_failure = -1;
    // Each bit starts as the opposite of what the cell expects, so a call that does nothing cannot
    // pass. For state 2 with a working fan, present 1 and failed 0 are expected, so the byte
    // starts as 0x2 and must end as 0x1. Unchanged bits start at 0, which shows a wrongly set one.
    fanEntry(f)[CE_STATUS] = uint8_t(c.present == 0 ? 0x1 : 0x0) | uint8_t(c.failed == 0 ? 0x2 : 0);
    uint8_t before = fanEntry(f)[CE_STATUS];
    // The log grows over all the cells, so its size is noted here and only the records added after
    // it are compared.
    size_t logged = hw->logCount();
    map.fan_status[f] = c.status;
    // The hot-plug function takes the status as an argument, while the fixed one finds it in the
    // map. Fan entry 1 sits on channel 1, so the same number is passed for both.
    uint8_t changed = c.hotplug ? UpdateHotPlugFanState(ctx(), f, c.status)
                                : UpdateNonHotPlugFanState(ctx(), f, f, &map);
    std::string where = (c.hotplug ? "hot-plug " : "fixed ") + std::to_string(c.state) + "/" +
                        std::to_string(c.status);
    EXPECT_EQ(wb.raw[8], c.next) << where;
    EXPECT_EQ(changed, c.next != c.state ? 1 : 0) << where;
    uint8_t st = fanEntry(f)[CE_STATUS];
    EXPECT_EQ(st & 1, c.present < 0 ? before & 1 : c.present) << where << " present";
    EXPECT_EQ((st >> 1) & 1, c.failed < 0 ? (before >> 1) & 1 : c.failed) << where << " failed";
    auto log = eventLog(*hw);
    EXPECT_EQ(std::vector<Ev>(log.begin() + long(logged), log.end()), c.events) << where;
  }
}

TEST_F(Adm1029, PulledAndInsertedFansAreLoggedUnderPolling) {
  ASSERT_TRUE(boot(fanSection({fan(1, 0, true), fan(2, 1, true)})));
  ASSERT_TRUE(hw->setChipFan(1, "pull"));
  ASSERT_TRUE(pollUntil([&] { return ctx()->fan[0].raw[8] == 2; }));
  // The state changes only once, but polling goes on; more passes must not log the removal again.
  settle();
  EXPECT_EQ(eventLog(*hw), (std::vector<Ev>{{2, 4, 3}}));
  ASSERT_TRUE(hw->setChipFan(1, "insert"));
  ASSERT_TRUE(pollUntil([&] { return ctx()->fan[0].raw[8] == 1; }));
  settle();
  EXPECT_EQ(eventLog(*hw), (std::vector<Ev>{{2, 4, 3}, {2, 5, 3}}));
}

TEST_F(Adm1029, LatchesAreClearedAndTheLiveBitsKept) {
  ASSERT_TRUE(boot(fanSection({fan(1, 0, true)})));
  // A latched bit does not mean a failure by itself, so all of 0x8A is cleared and nothing is
  // kept.
  chip().memory[0x10] = 0x8A; // latched bits 1, 3, 7
  ASSERT_TRUE(pollUntil([&] { return chip().memory[0x10] == 0x00; }));
  // 0x84 is bit 7, a latch, and bit 2, the live failure. Clearing the latch leaves 0x04, and that
  // bit then takes the fan from state 1 to state 7.
  chip().memory[0x10] = 0x84; // failed (live) and a latch
  ASSERT_TRUE(pollUntil([&] { return chip().memory[0x10] == 0x04; }));
  ASSERT_TRUE(pollUntil([&] { return ctx()->fan[0].raw[8] == 7; }));
}

TEST_F(Adm1029, ThermalAlarmAboveTheThresholdOnly) {
  ASSERT_TRUE(boot(fanSection({fan(1, 0, true)})));
  // The comparison is strict: 60 equals the configured threshold and must raise nothing, while 61
  // does.
  chip().memory[0xA2] = 60;
  settle();
  EXPECT_EQ(tempEntry(0)[TEMP_CRITICAL], 0) << "at the threshold: no alarm";
  chip().memory[0xA2] = 61;
  ASSERT_TRUE(pollUntil([&] { return tempEntry(0)[TEMP_CRITICAL] == 1; }));
  settle();
  EXPECT_EQ(eventLog(*hw), (std::vector<Ev>{{2, 1, 9}}));
  chip().memory[0xA2] = 50;
  ASSERT_TRUE(pollUntil([&] { return tempEntry(0)[TEMP_CRITICAL] == 0; }));
  settle();
  // There is still one record, not two: its last field has gone from 9 to 6, so the repair updates
  // the earlier record instead of adding one.
  EXPECT_EQ(eventLog(*hw), (std::vector<Ev>{{2, 1, 6}}));
}

// ------------------------------------------------------------------ Pelk
constexpr int kPelk = 0x5C, kBlock = 0x10;

nlohmann::json pelkSection() {
  // Slot 0 holds the running fan and slot 1 the standby one. They form a group that needs 2, so
  // the failover tests start from a redundant pair.
  auto fan = [](int number, int slot, bool runs) {
    return nlohmann::json{{"kind", "fan"}, {"number", number}, {"type", 4}, {"hotplug", true},
                          {"reaction", 1}, {"redundant_reaction", 8}, {"runs", runs},
                          {"group", {{"id", 1}, {"needed", 2}, {"minimum", 1}}},
                          {"pelk", {{"controller", 1}, {"slot", slot}}}};
  };
  return {{"features", {{{"kind", "fan_controller"}, {"number", 1}, {"type", 4}, {"gpi", 30}, {"poll", 1},
                         {"chip", {{"address", kPelk}, {"master", 0}}}},
                        fan(1, 0, true), fan(2, 1, false)}},
          {"variables", {{"ZVHSTS", "1"}}}};
}

TEST(PelkBlock, LengthAndCountingFaults) {
  EXPECT_EQ(PelkBlockLength(4, 3, 4), 16);
  EXPECT_EQ(PelkBlockLength(4, 0x80, 2), 4) << "8-bit arithmetic";
  // Bits 3, 4 and 5 each count as a fault, while bit 2 alone does not. Bit 7 masks bit 4 but not
  // bit 3, so 0x94 passes and 0x8C is a fault.
  struct { uint8_t e0; bool fault; } cases[] = {
      {0x04, false}, {0x0C, true}, {0x14, true}, {0x24, true},
      {0x94, false}, // bits 7 and 4: the speed fault is masked
      {0x8C, true},  // bits 7 and 3
  };
  for (auto c : cases) EXPECT_EQ(PelkCountingFault(c.e0) != 0, c.fault) << std::hex << int(c.e0);
}

class Pelk : public Adm1029 {
protected:
  void SetUp() override {
    Adm1029::SetUp();
    // settle() counts the reads of the chip at `address`, so without this it would watch a device
    // that is not polled here and time out.
    address = kPelk;
  }
  // The block starts with 4 header bytes followed by 4 bytes per slot, so slot 0 is at 0x14 and
  // slot 1 at 0x18. Bit 0x40 of this byte means that the fan sleeps.
  uint8_t &entryByte(int slot) { return hw->bus(0).devices[kPelk >> 1].memory[kBlock + 4 + 4 * slot]; }
};

TEST_F(Pelk, FirstPassRecordsTheFansAndTheirPartners) {
  ASSERT_TRUE(boot(pelkSection()));
  const FanCtlrPrivate &p = ctx()->fanctl_priv[0];
  EXPECT_EQ(p.start, kBlock);
  // A 4-byte header and two slots of 4 bytes.
  EXPECT_EQ(p.length, 12);
  EXPECT_EQ(p.slot_mapped[0] + p.slot_mapped[1], 2);
  for (int f = 0; f < 2; f++) {
    EXPECT_EQ(fanEntry(f)[CE_STATUS] & 0x7, 0x5) << "present and redundant";
    EXPECT_EQ(fanEntry(f)[FAN_PARTNER_KNOWN], 1);
    EXPECT_EQ(fanEntry(f)[FAN_SPEED_STATE], 1);
  }
  EXPECT_EQ(fanEntry(0)[FAN_PARTNER], 2);
  // Finding the fans for the first time is not an insertion, so nothing is logged.
  EXPECT_EQ(hw->logCount(), 0u);
}

// The whole-set blowout runs on every Pelk controller: slots 0 and 2 get their speed bytes.
TEST_F(Pelk, WholeSetBlowoutReachesEveryController) {
  ASSERT_TRUE(boot(pelkSection()));
  ASSERT_EQ(zasmc_common_ioctl(ZASM_CW_PAUSE, ZASM_NODE_EVENT, 0, 1, &host->instance()), 0);
  auto &mem = hw->bus(0).devices[kPelk >> 1].memory;
  // Both states leave the speed state at 2, so only the speed bytes, 0 or 254, tell them apart.
  struct Case {
    uint8_t state, speed, speedState;
  } cases[] = {{3, 0, 2}, {1, 254, 2}};
  for (auto &k : cases) {
    // The direct call is made with the bus threads blocked, and they are released before the
    // results are read and before the next round blocks them again.
    IICBlockThreads(ctx(), 0);
    EXPECT_EQ(FanBlowout(ctx(), k.state), 0);
    IICUnblockThreads(ctx(), 0);
    EXPECT_EQ(mem[0xFE], k.speed) << int(k.state);
    EXPECT_EQ(mem[0xFF], k.speed) << int(k.state);
    EXPECT_EQ(fanEntry(0)[FAN_SPEED_STATE], k.speedState) << int(k.state);
  }
}

TEST_F(Pelk, PairWakesTheStandbyFanWhenTheRunningOneFails) {
  ASSERT_TRUE(boot(pelkSection()));
  ASSERT_EQ(entryByte(0) & 0x40, 0) << "fan 1 runs";
  ASSERT_EQ(entryByte(1) & 0x40, 0x40) << "fan 2 sleeps";
  ASSERT_TRUE(hw->setChipFan(1, "fail"));
  // (The tickle swaps the pair for a while before the failure is processed.)
  ASSERT_TRUE(pollUntil([&] { return (fanEntry(0)[CE_STATUS] & 0x2) && !(entryByte(1) & 0x40); }));
  settle();
  EXPECT_EQ(entryByte(1) & 0x40, 0) << "the standby fan wakes";
  EXPECT_EQ(entryByte(0) & 0x40, 0x40) << "the failed one is put to sleep";
  // The last field of the failure is 9 here, not the 15 of a fan whose loss calls for a shutdown.
  EXPECT_EQ(eventLog(*hw), (std::vector<Ev>{{2, 6, 9}, {2, 2, 9}})) << "redundancy lost, failure with lesser severity";
  EXPECT_EQ(ctx()->sdl.first, nullptr) << "the partner still cools: no shutdown";
}

TEST_F(Pelk, RemovingBothFansOfThePairRequestsAShutdownOnce) {
  ASSERT_TRUE(boot(pelkSection()));
  // The standby fan goes first, so the pair still has its running fan and no request may appear
  // yet.
  ASSERT_TRUE(hw->setChipFan(2, "pull"));
  ASSERT_TRUE(pollUntil([&] { return !(fanEntry(1)[CE_STATUS] & 1); }));
  EXPECT_EQ(ctx()->sdl.first, nullptr) << "the running fan is healthy";
  ASSERT_TRUE(hw->setChipFan(1, "pull"));
  ASSERT_TRUE(pollUntil([&] { return ctx()->sdl.first != nullptr; }));
  settle();
  // The pair makes one request with a count of 1, although two fans are gone.
  EXPECT_EQ(ctx()->sdl.first->count, 1);
  // Fan 2 stays out: one healthy fan is enough to withdraw the request.
  ASSERT_TRUE(hw->setChipFan(1, "insert"));
  ASSERT_TRUE(pollUntil([&] { return ctx()->sdl.first == nullptr; })) << "a healthy insert cancels it";
}

} // namespace
} // namespace zasm_test
