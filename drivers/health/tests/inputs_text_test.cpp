// System inputs (shutdown, health request, power state, crash cart) and the status texts.
#include "harness.h"

namespace zasm_test {
namespace {

using zrv::glue::Runtime;

// The order of the four features matters: the accessors in Inputs find a handler by its position,
// so shutdown must stay first, then health request, power state and crash cart.
nlohmann::json inputSection(uint32_t reaction) {
  nlohmann::json s = nlohmann::json::parse(R"({"features": [
      {"kind": "shutdown", "number": 1, "type": 1, "monitor": {"gpi": 5}, "interrupt": true, "poll": 1},
      {"kind": "health_request", "number": 1, "type": 1, "monitor": {"gpi": 6, "active": 1}, "interrupt": true, "poll": 1},
      {"kind": "power_state", "number": 1, "type": 1, "monitor": {"gpi": 7}, "interrupt": true, "poll": 1},
      {"kind": "crash_cart", "number": 1, "type": 1, "monitor": {"gpi": 8}, "interrupt": true, "poll": 1}],
    "variables": {"ZVHSTS": "1", "ZVHCSM": "\u0000"}, "processors": []})");
  // Index 0 is the shutdown feature, the only one whose reaction varies between tests.
  s["features"][0]["reaction"] = reaction;
  return s;
}

// Fixture that plays the part of the request loop: a test boots with bootPaused, then each call of
// set changes one input and runs the matching handler exactly once, so event counts and table
// bytes can be checked after every step.
class Inputs : public Harness {
public:
  // Sets an input and runs its handler once on this thread (the request loop is paused).
  void set(const char *kind, unsigned value, FeatureHandler *(Inputs::*which)()) {
    // A failed ASSERT returns from this helper only, not from the test that called it, so later
    // expectations still run and may fail as a consequence.
    ASSERT_TRUE(hw->setInput(kind, value));
    FeatureHandler *h = (this->*which)();
    ASSERT_NE(h, nullptr);
    FeatureDispatch d;
    zasmc_dispatch_one(ctx(), h, FS_NEW, 0, &d);
  }
  // Walks n links from the head of the poll list, so nth(2) follows next twice. A list that is too
  // short gives nullptr, which set reports before it dispatches.
  FeatureHandler *nth(int n) {
    FeatureHandler *h = ctx()->ctrl.poll_list;
    for (int i = 0; h && i < n; i++) h = h->next;
    return h;
  }
  FeatureHandler *shutdown() { return nth(0); }
  FeatureHandler *health() { return nth(1); }
  FeatureHandler *power() { return nth(2); }
  FeatureHandler *crash() { return nth(3); }
  // Pausing comes after the boot and before any set call; otherwise the request loop could run the
  // same handlers and make the exact log counts unreliable.
  void bootPaused(uint32_t reaction) {
    ASSERT_TRUE(boot(inputSection(reaction)));
    ASSERT_EQ(zasmc_common_ioctl(ZASM_CW_PAUSE, ZASM_NODE_EVENT, 0, 1, &host->instance()), 0);
  }
};

TEST_F(Inputs, ShutdownInputRequestsOneShutdownAtOnce) {
  bootPaused(0x1);
  // Entry 0 is the shutdown family, the same index that FamilyLoopsEnableAndDisableEveryFeature
  // uses.
  uint8_t *e = ctx()->sysf_entry[0];
  EXPECT_EQ(e[CE_HFLAGS] & 7, 7);
  set("shutdown", 1, &Inputs::shutdown);
  EXPECT_EQ(eventLog(*hw), (std::vector<Ev>{{14, 2, 15}}));
  // Byte 14 of the entry holds the pending state: it becomes 1 with the request and returns to 0
  // once the input is released.
  EXPECT_EQ(e[14], 1) << "pending";
  EXPECT_EQ(host->instance().shutdown_reason, 135);
  EXPECT_EQ(host->instance().shutdown_delay, 0);
  EXPECT_TRUE(printed("graceful shutdown requested")) << "delay 0: at once";
  set("shutdown", 1, &Inputs::shutdown);
  EXPECT_EQ(hw->logCount(), 1u) << "asserted twice: one request";
  set("shutdown", 0, &Inputs::shutdown);
  EXPECT_EQ(e[14], 0) << "released";
}

TEST_F(Inputs, ReactionBitOneWithoutAutomaticShutdownRequestsNothing) {
  // Same input as in the test above, but with reaction 0x2 in place of 0x1, so the differing
  // result comes from the reaction alone.
  bootPaused(0x2);
  set("shutdown", 1, &Inputs::shutdown);
  EXPECT_EQ(hw->logCount(), 0u) << "the event log has no class for device 224";
  EXPECT_EQ(host->instance().shutdown_reason, 0);
  EXPECT_EQ(ctx()->sysf_entry[0][14], 0);
}

TEST_F(Inputs, HealthRequestPowerStateAndCrashCartFollowTheirInputs) {
  bootPaused(0x1);
  uint8_t *blade = ctx()->dt + DT_BLADE(0), *cpu = ctx()->dt + DT_CPU(0);
  // The start value and the first reading are both 1, so no change has been logged yet and the
  // first event in the log is the one caused by the 1 to 0 step below.
  EXPECT_EQ(blade[1], 1) << "health request starts at 1 and reads 1";
  EXPECT_EQ(cpu[2], 0) << "power state starts at 3 and reads 0";
  set("health", 0, &Inputs::health); // 1 to 0: lesser event, code 3
  EXPECT_EQ(eventLog(*hw), (std::vector<Ev>{{34, 14, 9}}));
  EXPECT_EQ(blade[1], 0);
  set("health", 0, &Inputs::health);
  EXPECT_EQ(hw->logCount(), 1u) << "an unchanged value logs nothing";
  set("power", 1, &Inputs::power);
  EXPECT_EQ(cpu[2], 1);
  // Cleared by hand as a marker: if the repeated reading of 1 were handled as a change, a write to
  // this byte would show.
  cpu[0] = 0;
  set("power", 1, &Inputs::power);
  EXPECT_EQ(cpu[0], 0) << "unchanged";
  set("crash", 1, &Inputs::crash);
  EXPECT_EQ(blade[2], 1);
  set("crash", 0, &Inputs::crash);
  EXPECT_EQ(blade[2], 0);
}

// The loops over the shutdown and crash-cart families switch every feature of the family; filling
// the data table leaves it as it is.
TEST_F(Inputs, FamilyLoopsEnableAndDisableEveryFeature) {
  bootPaused(0x1);
  struct Case {
    int family;
    void (*disableAll)(HealthContext *);
    void (*enableAll)(HealthContext *);
  } cases[] = {{0, HandlerDisableAllBasicShutDown, HandlerEnableAllBasicShutDown},
               {3, HandlerDisableAllBasicCrashCart, HandlerEnableAllBasicCrashCart}};
  for (auto &k : cases) {
    uint8_t *e = ctx()->sysf_entry[k.family];
    ASSERT_EQ(e[CE_HFLAGS] & 7, 7) << k.family;
    k.disableAll(ctx());
    // 7 is binary 111 and 3 is binary 011, so disabling clears only the bit of value 4 and leaves
    // the two lower bits set.
    EXPECT_EQ(e[CE_HFLAGS] & 7, 3) << k.family;
    k.enableAll(ctx());
    EXPECT_EQ(e[CE_HFLAGS] & 7, 7) << k.family;
  }
  // Copies the whole table by value, so a change to any byte by the fill call is caught, not just
  // one in the shutdown entries.
  std::vector<uint8_t> before(ctx()->dt, ctx()->dt + DT_SIZE);
  HandlerFillDTBasicShutDown(nullptr);
  EXPECT_EQ(std::vector<uint8_t>(ctx()->dt, ctx()->dt + DT_SIZE), before);
}

TEST_F(Harness, IndicatorLoopsSwitchEveryIndicator) {
  auto section = defaultSection();
  section["features"].push_back({{"kind", "indicator"}, {"number", 1}, {"type", 1}, {"gpi", 9}});
  section["features"].push_back({{"kind", "indicator"}, {"number", 2}, {"type", 1}, {"gpi", 10}});
  ASSERT_TRUE(boot(section));
  ASSERT_EQ(zasmc_common_ioctl(ZASM_CW_PAUSE, ZASM_NODE_EVENT, 0, 1, &host->instance()), 0);
  // Exactly two also shows that the default section brings no indicators, so indexes 0 and 1 below
  // are the two added here.
  ASSERT_EQ(ctx()->family_count[FAM_INDC], 2);
  for (int i = 0; i < 2; i++) ASSERT_EQ(ctx()->dt[DT_INDC(i) + CE_HFLAGS] & 7, 7) << i;
  HandlerDisableAllBasicIndc(ctx());
  for (int i = 0; i < 2; i++) EXPECT_EQ(ctx()->dt[DT_INDC(i) + CE_HFLAGS] & 7, 3) << i;
  HandlerEnableAllBasicIndc(ctx());
  for (int i = 0; i < 2; i++) EXPECT_EQ(ctx()->dt[DT_INDC(i) + CE_HFLAGS] & 7, 7) << i;
}

// ------------------------------------------------------------------------------- status texts
std::string text(int kind, int size = 4096) {
  // Reads one status text from offset 0 into a buffer of the given size. The checks here are
  // EXPECT because GoogleTest's ASSERT macros need a function returning void.
  std::vector<char> buf(size);
  int eof = 0;
  int n = zasmproc_get_data(kind, buf.data(), nullptr, 0, size, &eof);
  EXPECT_EQ(eof, 1);
  // Built from the returned length, not from a terminating zero: a 10-byte buffer can be filled
  // completely and leave no room for one.
  return std::string(buf.data(), buf.data() + n);
}

TEST_F(Harness, StatusTextsHaveTheirColumns) {
  ASSERT_TRUE(boot());
  // Present and working fans and supply (this server's devices have no signals).
  ctx()->dt[DT_FAN(0) + CE_STATUS] = ctx()->dt[DT_FAN(1) + CE_STATUS] = 1;
  ctx()->dt[DT_PS(0) + CE_STATUS] = 1;
  EXPECT_EQ(text(2), "ID     TYPE        LOCATION      STATUS  REDUNDANT FAN SPEED \n"
                     " 1  Basic Fan    System Board    Nominal    N/A     ------- \n"
                     " 2  Basic Fan    System Board    Nominal    N/A     ------- \n");
  uint8_t *t = ctx()->dt + DT_TEMP(0);
  t[17] = t[18] = 1;
  t[19] = 0;
  t[20] = 1;
  // Stored as 246 and must be read back as signed: -10 C gives -10 * 9 / 5 + 32 = 14 F, the
  // threshold expected below. The current value of 0 C gives 32 F.
  t[21] = uint8_t(-10);
  std::string temps = text(1);
  EXPECT_EQ(temps.substr(0, temps.find('\n') + 1), "ID     TYPE        LOCATION      STATUS    CURRENT  THRESHOLD \n");
  EXPECT_NE(temps.find(" 1  Basic Sensor I/O Zone        Nominal   32F/  0C  14F/-10C \n"), std::string::npos) << temps;
  // The second sensor was not touched, so it shows dashes for its current value, while its
  // threshold of 70 C gives 158 F.
  EXPECT_NE(temps.find(" 2  Basic Sensor Processor Zone  Nominal  ---F/---C 158F/ 70C \n"), std::string::npos) << temps;
  std::string power = text(3);
  EXPECT_NE(power.find(" 1  Standard     System Board    Nominal    N/A      \n"), std::string::npos) << power;
  EXPECT_EQ(text(4), "");
  // This call and the next are identical but differ in result, so their order matters: the first
  // read is empty and the second gives the header.
  EXPECT_EQ(text(5), "") << "no PCI BIOS: the first read gives nothing";
  EXPECT_EQ(text(5), "(\nBusNumber\tDeviceNumber\tFunctionNumber\tLinkIntA\tIRQBitMapIntA\tSlotNumber\n)\n");
  // A new load reads the routing table afresh: its first read is the first again.
  host.reset();
  zrv::glue::Runtime::instance().reset();
  ASSERT_TRUE(boot());
  EXPECT_EQ(text(5), "") << "a new load's first read";
  std::string dbg = text(6);
  EXPECT_NE(dbg.find("ASR Timeout Value:  10 minutes - APIC Mode: (0x0) Unknown\n"), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("MCA Poll[3]: 0  \n"), std::string::npos);
  // A short buffer gets what fits, never more.
  EXPECT_EQ(text(2, 10), "ID     TYP");
}

// An intelligent supply's redundancy column follows the header's redundant-working flag, not its
// count of working supplies: three supplies still work after redundancy was lost.
TEST_F(Harness, PowerTextShowsRedundancyLostWhileSuppliesStillWork) {
  ASSERT_TRUE(boot());
  uint8_t *ps = ctx()->dt + DT_PS(0);
  // Type 2 turns the row from Standard to Intelligent, whose redundancy column shows Yes or No
  // where the standard supply shows N/A.
  ps[CE_TYPE] = 2;
  ps[CE_STATUS] = 1;
  ps[CE_GROUP] = 1;
  uint8_t *header = ctx()->dt + DT_PS_HDR;
  header[2] = 3;
  header[3] = 0;
  std::string power = text(3);
  EXPECT_NE(power.find(" 1  Intelligent  System Board    Nominal    No       \n"), std::string::npos) << power;
  // Only the flag changes and the count stays at 3, so the step from No to Yes can come from
  // nothing else.
  header[3] = 1;
  power = text(3);
  EXPECT_NE(power.find(" 1  Intelligent  System Board    Nominal    Yes      \n"), std::string::npos) << power;
}

TEST_F(Harness, FanTableTurnsAutomaticFromAnAutomaticFanOn) {
  ASSERT_TRUE(boot());
  uint8_t *f0 = ctx()->dt + DT_FAN(0), *f1 = ctx()->dt + DT_FAN(1);
  f0[CE_STATUS] = f1[CE_STATUS] = 1;
  f0[CE_TYPE] = 6;
  f1[FAN_PCT_AVAILABLE] = 1;
  // Fan 2 has a valid 55 percent of its own, yet its row must read Automatic because the automatic
  // fan is listed before it.
  f1[FAN_PERCENT] = 55;
  std::string fans = text(2);
  EXPECT_NE(fans.find(" 1  Auto. Speed  System Board    Nominal    N/A     Automatic\n"), std::string::npos) << fans;
  EXPECT_NE(fans.find(" 2  Var. Speed   System Board    Nominal    N/A     Automatic \n"), std::string::npos) << fans;
  // Fan 2's bytes are unchanged, so getting its 55 back shows that the automatic state is not
  // carried from one read to the next.
  f0[CE_TYPE] = 1;
  EXPECT_NE(text(2).find("Medium ( 55)\n"), std::string::npos);
}

TEST(StatusLocation, ZonesAndNumbers) {
  // The number can select the wording as well as fill it in: zone 3 gives "CPU (2)" for number 2
  // but "Processor Zone" for number 0. Zone 12 shows the fallback text.
  struct Case {
    uint8_t zone, number;
    const char *text;
  } cases[] = {{0, 0, "System Board    "}, {3, 2, "CPU (2)         "}, {3, 0, "Processor Zone  "},
               {4, 1, "Mem. Brd. (1)  "}, {11, 0, "Exhaust         "}, {12, 0, "Unknown Zone    "}};
  for (auto c : cases) {
    char out[64];
    // The return value is the length including the padding. It is taken from each expected text
    // because the widths differ: the memory board text has 15 characters, the others 16.
    EXPECT_EQ(zasmproc_get_location(c.zone, c.number, out), int(std::strlen(c.text)));
    EXPECT_STREQ(out, c.text);
  }
}

} // namespace
} // namespace zasm_test
