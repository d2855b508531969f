// Automatic server recovery and NMIs on the simulated health controller.
#include "harness.h"

namespace zasm_test {
namespace {

using zrv::glue::Runtime;

// `extra` replaces whole top-level keys, since json's update does not merge nested objects here:
// passing a "variables" object would drop ZVHSTS with it.
nlohmann::json asrSection(const std::string &status = "1", nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json s = {
      {"features", {{{"kind", "asr"}, {"number", 1}, {"type", 1}}}},
      {"variables", {{"ZVHSTS", status}}},
      {"processors", nlohmann::json::array()}};
  s.update(extra);
  return s;
}

class Recovery : public Harness {
protected:
  // Advances the simulated clock in steps, the ASR timer with it.
  void tick(uint64_t ms, uint64_t step = 1000) {
    auto &rt = Runtime::instance();
    // The runtime's clock moves first because the controller's clock is then set from it. The loop
    // works in whole steps, so `ms` is rounded up to a multiple of `step` (tick(60000) makes 60
    // passes of 1000), and `step` must not be 0.
    for (uint64_t done = 0; done < ms; done += step) {
      rt.advance(step);
      hw->advanceClock(rt.nowMs());
      host->settle();
    }
  }
  uint8_t *asrEntry() { return ctx()->dt + DT_ASR; }
  // Hands waitUntil an empty action, so nothing here advances simulated time. A test first uses
  // tick() to pass the moment it is interested in, then waits for the result to appear.
  template <class F> bool waitFor(F done) { return waitUntil(done, [] {}); }
};

// One tick is 128 ms and fractions are dropped: 600000 / 128 = 4687.5 gives 4687. Around the
// 16-bit limit, 8388000 / 128 = 65531 still fits, while 8389000 / 128 = 65539 is held at 65535.
TEST(AsrTicks, MillisecondsBecome128MsTicksHeldTo16Bits) {
  struct Case {
    uint64_t ms;
    uint32_t ticks;
  } cases[] = {{10 * 60000, 4687}, {120000, 937}, {3000, 23}, {300000, 2343}, {180000, 1406},
               {140 * 60000, 0xFFFF}, {8389000, 0xFFFF}, {8388000, 65531}, {0, 0}};
  for (auto c : cases) EXPECT_EQ(AsrTicksFromMs(c.ms), c.ticks) << c.ms;
}

// The third byte of ZVHCPR is the timeout in minutes: 5 minutes are 300000 ms, or 2343 ticks.
// Without the variable the timeout is 10 minutes, 4687 ticks.
TEST_F(Recovery, TimeoutFromTheRomStartsTheTimerAndEveryRoundRenewsIt) {
  struct Case {
    const char *cfg;
    uint8_t minutes;
    uint16_t ticks;
  } cases[] = {{"\x01\x01\x05\x00\x00\x00\x00\x00", 5, 2343}, {nullptr, 10, 4687}};
  for (auto c : cases) {
    nlohmann::json s = asrSection();
    // The length is given because the value contains zero bytes; built from the pointer alone, the
    // string would end after its third byte.
    if (c.cfg) s["variables"]["ZVHCPR"] = std::string(c.cfg, 8);
    ASSERT_TRUE(boot(s));
    EXPECT_EQ(asrEntry()[14], c.minutes);
    EXPECT_EQ(asrEntry()[13], 1);
    EXPECT_EQ(asrEntry()[CE_HFLAGS] & 7, 7) << "configured, initialised, enabled";
    auto t = hw->asrTimer();
    EXPECT_TRUE(t.running);
    EXPECT_EQ(t.ticks, c.ticks);
    EXPECT_TRUE(t.nmiEnabled);
    // A renewal loads the same tick count again, so the number of starts is what tells a renewed
    // timer from an untouched one.
    uint32_t starts = t.starts;
    tick(60000);
    ASSERT_TRUE(waitFor([&] { return hw->asrTimer().starts > starts; })) << "a polling round kicks it";
    EXPECT_EQ(hw->asrTimer().ticks, c.ticks);
    host.reset();
  }
}

TEST_F(Recovery, AsrSwitchedOffInTheRomFailsTheEnable) {
  ASSERT_TRUE(boot(asrSection("0")));
  EXPECT_EQ(asrEntry()[CE_HFLAGS] & 7, 3) << "configured and initialised, not enabled";
  EXPECT_FALSE(hw->asrTimer().running);
  EXPECT_EQ(hw->reg(91), 1) << "the disable held the timer";
  HandlerAsrAccelerate(ctx(), 0, 120);
  // An acceleration to 120 s would leave 937 ticks here; 4687 is still the 10-minute value.
  EXPECT_EQ(zrv_le32(ctx()->asr.raw + ASR_WB_TICKS), 4687u) << "no acceleration while disabled";
  EXPECT_FALSE(hw->asrTimer().running);
}

TEST_F(Recovery, AsrRecordWithoutPollingMechanismFailsItsInsertion) {
  nlohmann::json s = asrSection();
  s["features"][0]["polling"] = false;
  ASSERT_TRUE(load(s));
  // The start is called apart from the load because it is meant to fail: one ASR record without a
  // polling mechanism makes the whole start return false.
  EXPECT_FALSE(host->start());
  EXPECT_TRUE(printed("Handler for ASR ID 1 returned an error"));
}

TEST_F(Recovery, NodeCommandsReportRearmAndSwitchTheAsr) {
  ASSERT_TRUE(boot(asrSection()));
  uint8_t r[10] = {};
  ASSERT_EQ(ioctl(ZASM_NODE_ASR, 5, r), 0);
  EXPECT_EQ(r[3], 10) << "timeout in minutes";
  EXPECT_EQ(r[1] & 1, 1);
  // Accelerated, then re-armed with the timeout by command 2.
  HandlerAsrAccelerate(ctx(), 0, 3);
  // The accelerated time is given in seconds: 3000 ms / 128 = 23 ticks.
  EXPECT_EQ(hw->asrTimer().ticks, 23);
  ASSERT_EQ(ioctl(ZASM_NODE_ASR, 2, r), 0);
  EXPECT_EQ(hw->asrTimer().ticks, 4687);
  // Off: the ROM variable reads "0" and the next round holds the timer.
  ASSERT_EQ(ioctl(ZASM_NODE_ASR, 3, r), 0);
  EXPECT_EQ(hw->variable("ZVHSTS"), std::vector<uint8_t>{'0'});
  tick(60000);
  ASSERT_TRUE(waitFor([&] { return !hw->asrTimer().running; }));
  EXPECT_EQ(asrEntry()[CE_HFLAGS] & HF_ENABLED, 0);
  // Preset to a value other than the expected 0, so that the check below proves the command wrote
  // its answer.
  uint32_t on = 7;
  ASSERT_EQ(ioctl(ZASM_NODE_ASR, 6, &on), 0);
  EXPECT_EQ(on, 0u);
  // And on again.
  ASSERT_EQ(ioctl(ZASM_NODE_ASR, 4, r), 0);
  tick(60000);
  ASSERT_TRUE(waitFor([&] { return hw->asrTimer().running; }));
  // Command 19 unconfigures: command 5 then reports nothing.
  ASSERT_EQ(ioctl(ZASM_NODE_ASR, 19, r), 0);
  uint8_t zero[10] = {}, got[10];
  // The filler makes the comparison meaningful: ten zero bytes can then come only from the command
  // clearing the whole report, not from a buffer it left alone.
  std::memset(got, 0xAA, sizeof got);
  ASSERT_EQ(ioctl(ZASM_NODE_ASR, 5, got), 0);
  EXPECT_EQ(std::memcmp(got, zero, 10), 0);
}

TEST_F(Recovery, PausedCoreLetsTheTimerExpireIntoAnAsrShutdown) {
  ASSERT_TRUE(boot(asrSection()));
  ASSERT_EQ(zasmc_common_ioctl(ZASM_CW_PAUSE, ZASM_NODE_EVENT, 0, 1, &host->instance()), 0);
  // With the event node paused, no polling round renews the timer. Its 4687 ticks last 599936 ms,
  // so these 600000 ms just carry it past its end.
  tick(10 * 60000);
  auto log = eventLog(*hw);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], (Ev{13, 2, 15}));
  auto rec = hw->logRecord(0);
  EXPECT_EQ(get16(&rec[0]), 71u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&rec[28])), " (zasm device driver alerted)");
  EXPECT_TRUE(printed("NMI - Automatic Server Recovery timer expiration - Hour"));
  EXPECT_TRUE(printed("graceful shutdown requested"));
  auto t = hw->asrTimer();
  EXPECT_TRUE(t.running);
  EXPECT_EQ(t.ticks, 937) << "two minutes for the shutdown";
  EXPECT_FALSE(t.nmiEnabled);
  EXPECT_EQ(host->instance().shutdown_reason, 244);
  EXPECT_TRUE(host->instance().flags & ZASM_F_ASR_SHUTDOWN);
  // A further NMI during the ASR shutdown logs nothing; the second expiry resets the server.
  hw->raiseNmi({2, 0, 0, 0, 0, 0, 0, 3});
  EXPECT_EQ(hw->logCount(), 1u);
  // The 937 ticks loaded for the shutdown last 119936 ms, so two more minutes are enough for the
  // second expiry, which is counted as a reset because the timer now runs with its NMI off.
  tick(120000);
  EXPECT_EQ(hw->asrTimer().resets, 1u);
}

TEST_F(Recovery, AsrNmiTakesADumpWhenTheOptionWordIsOne) {
  ASSERT_TRUE(load(asrSection()));
  ASSERT_TRUE(host->start(1));
  uint8_t src[8] = {27, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(zasmc_log_nmi_error(src, &host->instance()), 2);
  // The dump path loads 300000 / 128 = 2343 ticks, where the ASR shutdown loads 937. The shutdown
  // reason staying 0 confirms that the shutdown path was not taken.
  EXPECT_EQ(hw->asrTimer().ticks, 2343) << "300 s";
  EXPECT_TRUE(printed("ASR is configured to perform a System Dump!Hour"));
  EXPECT_EQ(host->instance().shutdown_reason, 0);
}

// Every row of the NMI table: the event it logs, its message and its result.
TEST_F(Recovery, EveryNmiTypeLogsItsEventAndMessage) {
  // A `cls` of 0 marks a type that prints its message but logs no event, so `code` and `length`
  // are not looked at. `length` is compared with the first word of the log record.
  struct Case {
    uint8_t type;
    int cls, code, length;
    const char *message;
    uint8_t result;
  } cases[] = {
      {1, 3, 2, 32, "NMI - Uncorrectable memory error - Hour 5 - 3/17/2026\nSlot:  4   Module  6", 2},
      {2, 7, 1, 32, "NMI - Expansion bus master timeout (Slot 9) Hour 5 - 3/17/2026\n", 2},
      {3, 7, 2, 32, "NMI - Expansion bus slave timeout - Hour 5", 2},
      {4, 7, 3, 32, "NMI - Expansion board error - Hour 5", 2},
      {5, 7, 4, 32, "NMI - Expansion bus arbitration error - Hour 5", 2},
      {6, 14, 1, 32, "NMI - Processor cache parity error (CPU 10) Hour 5", 2},
      {7, 5, 2, 32, "NMI - Processor parity error (CPU 10) Hour 5", 2},
      {8, 0, 0, 0, "NMI - System concurrency error - Hour 5", 2},
      {14, 5, 2, 32, "NMI - Processor internal error 1 (CPU 10)", 2},
      {15, 5, 2, 32, "NMI - Processor address error 1 (CPU 10)", 2},
      {16, 5, 2, 32, "NMI - Processor internal error 2 (CPU 10)", 2},
      {17, 5, 2, 32, "NMI - Processor address error 2 (CPU 10)", 2},
      {18, 5, 2, 32, "NMI - Processor local error (CPU 10)", 2},
      {19, 0, 0, 0, "NMI - Failsafe timer expiration (CPU 10) Hour 5", 2},
      {20, 0, 0, 0, "NMI - Software generated interrupt (CPU 10) Hour 5", 2},
      {32, 8, 1, 35, "NMI - PCI Bus parity error (Bus 2, dev 3, func 1) Hour 5", 2},
      {35, 6, 1, 32, "NMI (BERR) - Address Parity Error  - Hour 5", 2},
      {38, 4, 1, 29, "NMI - System Tag RAM failure - Hour 5", 2},
      {39, 14, 4, 28, "NMI - Dump Switch has been pressed - Hour 5", 2},
      {40, 6, 2, 32, "NMI - Intermodule Bus Error (0x9031a06) Hour 5", 2},
      {42, 14, 6, 28, "NMI - Virtual Dump Switch has been pressed - Hour 5", 2},
      {99, 20, 1, 30, "Unknown Non-Maskable Interrupt (NMI) error (0x63) Hour 5", 0},
  };
  // The cases leave out type 27, the ASR timer's own NMI, which the dump test feeds in by itself.
  EXPECT_EQ(zasmc_nmi_rows, 23u);
  EXPECT_EQ(zasmc_nmi_table[0].type, 1);
  EXPECT_EQ(zasmc_nmi_table[zasmc_nmi_rows - 1].type, 255);
  ASSERT_TRUE(boot(asrSection()));
  // Hour 5, day 17, month 3, year 26; bytes 4-7: slot 4, module 6, byte 6, byte 7 9.
  for (auto c : cases) {
    // Types 39 and 42 both print that the ASR timer has been disabled; without clearing, the line
    // from 39 would satisfy the check for 42.
    Runtime::instance().clearLines();
    size_t before = hw->logCount();
    uint8_t day = 17, month = 3, year = 26;
    // The date is packed across bytes 1 to 3: hour in five bits, day in five, month in four, then
    // the year, with day and year split between bytes. Day 17 is 1 + 2 * 8 and year 26 is 2 + 6 *
    // 4, so the bytes become 0x25, 0x8E and 0x06.
    uint8_t src[8] = {c.type, uint8_t(5 | (day & 7) << 5), uint8_t((day >> 3) | (month << 2) | ((year & 3) << 6)),
                      uint8_t(year >> 2), 4, 6, 0x1A, 9};
    // Stores the value low byte first over bytes 4 to 7, replacing the slot and module bytes that
    // the other types use.
    auto putU32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) src[4 + i] = uint8_t(v >> (8 * i)); };
    if (c.type == 32) putU32((2u << 24) | (3u << 19) | (1u << 16)); // bus 2, device 3, function 1
    if (c.type == 40) putU32(0x09031A06);
    EXPECT_EQ(zasmc_log_nmi_error(src, &host->instance()), c.result) << int(c.type);
    EXPECT_TRUE(printed(c.message)) << int(c.type);
    if (c.type == 39 || c.type == 42) {
      EXPECT_TRUE(printed("The ASR Timer has been disabled."));
    }
    if (c.cls) {
      ASSERT_EQ(hw->logCount(), before + 1) << int(c.type);
      // Records count from 0, so the count taken before the call is the index of the record it
      // added.
      auto rec = hw->logRecord(before);
      EXPECT_EQ(get16(&rec[8]), uint32_t(c.cls)) << int(c.type);
      EXPECT_EQ(get16(&rec[10]), uint32_t(c.code)) << int(c.type);
      EXPECT_EQ(get16(&rec[0]), uint32_t(c.length)) << int(c.type);
      EXPECT_EQ(rec[7], 15);
    } else {
      EXPECT_EQ(hw->logCount(), before) << int(c.type);
    }
  }
  EXPECT_EQ(hw->reg(91), 1) << "the dump switches stopped the ASR timer";
}

// A PCI NMI that the operating system names as a slot's power loss: class 9, 32 bytes, the slot.
TEST_F(Recovery, HotPlugSlotPowerLossNmi) {
  ASSERT_TRUE(boot(asrSection()));
  // The expected slot is what remains of the code without its top bit: 131 is 128 + 3 and 70 is 64
  // + 6. That top bit goes with the event code, 5 for 128 and 7 for 64.
  struct Case {
    int slotCode, code, slot;
  } cases[] = {{131, 5, 3}, {70, 7, 6}};
  for (auto c : cases) {
    // The code must be in place before the NMI is handled. The same bus, device and function
    // without it are reported as a PCI bus parity error in the table test.
    Runtime::instance().setHotplugNmiCode(c.slotCode);
    size_t before = hw->logCount();
    uint8_t src[8] = {32, 5, 0, 0, 0, 0, 0x19, 2}; // bus 2, device 3, function 1
    EXPECT_EQ(zasmc_log_nmi_error(src, &host->instance()), 2);
    EXPECT_TRUE(printed("NMI - Unexpected Slot Power Loss (Bus 2, dev 3, func 1) Hour 5"));
    ASSERT_EQ(hw->logCount(), before + 1);
    auto rec = hw->logRecord(before);
    EXPECT_EQ(get16(&rec[0]), 32u) << c.slotCode;
    EXPECT_EQ(get16(&rec[8]), 9u);
    EXPECT_EQ(get16(&rec[10]), uint32_t(c.code));
    EXPECT_EQ(rec[28], 1);
    EXPECT_EQ(rec[31], c.slot);
  }
}

// With a day other than 0, years from 98 up belong to the 1900s and lower ones to the 2000s, so 97
// becomes 2097 and 98 becomes 1998. Day 0 returns the year as stored.
TEST(NmiDate, DayZeroLeavesTheYearAndOthersGetTheirCentury) {
  struct Case {
    uint8_t day, year;
    uint32_t expect;
  } cases[] = {{0, 5, 5}, {0, 99, 99}, {1, 97, 2097}, {1, 98, 1998}, {31, 99, 1999}, {12, 0, 2000}};
  for (auto c : cases) {
    // The year's low two bits share byte 2 with the month and the upper day bits: 97 is stored as
    // 1 there and 24 in byte 3.
    uint8_t src[8] = {3, uint8_t(7 | (c.day & 7) << 5), uint8_t((c.day >> 3) | (11 << 2) | ((c.year & 3) << 6)),
                      uint8_t(c.year >> 2), 0, 0, 0, 0};
    uint32_t hour, day, month, year;
    zasmc_nmi_date(src, &hour, &day, &month, &year);
    EXPECT_EQ(hour, 7u);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(month, 11u);
    EXPECT_EQ(year, c.expect) << int(c.day) << " " << int(c.year);
  }
}

TEST_F(Recovery, NmiWithoutASourceIsUnrecoverable) {
  ASSERT_TRUE(boot(asrSection()));
  EXPECT_EQ(zasmc_common_nmi_hndlr(&host->instance()), 0) << "the ROM has no source to report";
  EXPECT_TRUE(printed("Unrecoverable Non-Maskable Interrupt (NMI) error"));
  ASSERT_EQ(hw->logCount(), 1u);
  // The same class and code, 20 and 1, that the table test expects for the unknown type 99.
  EXPECT_EQ(eventLog(*hw)[0], (Ev{20, 1, 15}));
  EXPECT_FALSE(host->instance().flags & ZASM_F_NMI) << "back out of exception context";
}

} // namespace
} // namespace zasm_test
