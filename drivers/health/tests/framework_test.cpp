// Feature dispatch, list insertion, service layer, controller access, groups and shutdown
// requests, and ROM discovery variants.
#include "harness.h"

#include <string>
#include <vector>

namespace zasm_test {
namespace {

// ------------------------------------------------------------------------------------- dispatch

std::vector<std::string> g_calls;
// The verify and threshold stubs return these values. Each parameter case sets them before
// dispatching, so one handler record can play both the passing and the failing device.
uint8_t g_verifyResult = 1, g_thresholdResult = 0;

void fSetup(FeatureDispatch *) { g_calls.push_back("setup"); }
void fDataInit(FeatureDispatch *) { g_calls.push_back("data_init"); }
void fRead(FeatureDispatch *) { g_calls.push_back("read"); }
uint8_t fVerify(FeatureDispatch *) {
  g_calls.push_back("verify");
  return g_verifyResult;
}
void fProcess(FeatureDispatch *d) {
  g_calls.push_back("process");
  d->result = 1;
}
void fSet(FeatureDispatch *) { g_calls.push_back("set"); }
uint8_t fThreshold(FeatureDispatch *) {
  g_calls.push_back("threshold");
  return g_thresholdResult;
}
void fBlowout(FeatureDispatch *) { g_calls.push_back("blowout"); }

// The attempt count goes into flags as a plain number. With 2, the dispatcher has to run read and
// verify twice before process; with 0 it goes from data_init straight to process. Members not set
// here stay null from the memset.
FeatureHandler handler(uint8_t attempts) {
  FeatureHandler h;
  std::memset(&h, 0, sizeof h);
  h.setup = fSetup;
  h.data_init = fDataInit;
  h.read = fRead;
  h.verify = fVerify;
  h.process = fProcess;
  h.set = fSet;
  h.threshold = fThreshold;
  h.blowout = fBlowout;
  h.flags = attempts;
  return h;
}

// The first three values steer the stubs and the handler, state is where the dispatch starts, and
// calls is the exact trace expected from it.
struct DispatchCase {
  uint8_t attempts, verify, threshold, state;
  std::vector<std::string> calls;
};

// GoogleTest finds this by argument lookup when it prints a parameter. The casts to int are needed
// because a uint8_t would be streamed as a character.
void PrintTo(const DispatchCase &c, std::ostream *os) {
  *os << "attempts " << int(c.attempts) << " verify " << int(c.verify) << " threshold " << int(c.threshold) << " state "
      << int(c.state);
}

class Dispatch : public Harness, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(Dispatch, RunsTheStatesInOrder) {
  ASSERT_TRUE(load());
  auto c = GetParam();
  // load() does not start the driver, so the test brings its own zeroed context. The local name
  // hides the fixture's ctx() until the end of the body.
  auto *ctx = static_cast<HealthContext *>(std::calloc(1, HEALTH_CONTEXT_SIZE));
  FeatureHandler h = handler(c.attempts);
  // The trace is shared by the whole file, so calls left over from the previous parameter case
  // must go before this one is compared.
  g_calls.clear();
  g_verifyResult = c.verify;
  g_thresholdResult = c.threshold;
  FeatureDispatch d;
  zasmc_dispatch_one(ctx, &h, c.state, 0, &d);
  EXPECT_EQ(g_calls, c.calls);
  std::free(ctx);
}

// The cases cover each way out of the sequence. A failed verify on the only attempt ends it before
// process, a threshold answer of 1 ends it before data_init, and starting in FS_BLOWOUT_NEW runs
// setup and then blowout without touching the normal path.
INSTANTIATE_TEST_SUITE_P(
    States, Dispatch,
    ::testing::Values(
        DispatchCase{0, 1, 0, FS_NEW, {"setup", "threshold", "data_init", "process", "set"}},
        DispatchCase{2, 1, 0, FS_NEW,
                     {"setup", "threshold", "data_init", "read", "verify", "read", "verify", "process", "set"}},
        DispatchCase{1, 0, 0, FS_NEW, {"setup", "threshold", "data_init", "read", "verify"}},
        DispatchCase{1, 1, 1, FS_NEW, {"setup", "threshold"}},
        DispatchCase{1, 1, 0, FS_BLOWOUT_NEW, {"setup", "blowout"}}));

TEST_F(Harness, InterruptMechanismsChooseTheirList) {
  auto section = defaultSection();
  section["controller"] = {{"id", "0x7A3D00D7"}}; // no GPI bank B
  ASSERT_TRUE(load(section));
  auto *ctx = static_cast<HealthContext *>(std::calloc(1, HEALTH_CONTEXT_SIZE));
  ctx->ctrl.bank_b = 0;
  FeatureHandler t = handler(1);
  uint8_t block[MECH_BLOCK] = {};
  // m points into block, so the later writes through m change what the next insertion sees, while
  // the polling mechanism stays as it is set below.
  uint8_t *m = block + MECH_INTERRUPT;
  m[0] = 0x20;
  m[1] = 2;
  m[2] = 5;
  block[MECH_POLLING] = 0x20;
  block[MECH_POLLING + 1] = 5;
  // Byte 20 of the polling mechanism is its poll time; the 15 comes back as poll_time in the poll
  // list.
  block[MECH_POLLING + 20] = 15;
  // One insertion puts the feature on two lists: GPI 5's list for the interrupt mechanism and the
  // poll list for the polling mechanism. The 7 is the feature index that the list entry keeps.
  EXPECT_EQ(OsHndHandlerInsrt(ctx, block, 7, &t, nullptr), 0);
  ASSERT_NE(ctx->ctrl.gpi_list[5], nullptr);
  EXPECT_EQ(ctx->ctrl.gpi_list[5]->index, 7);
  EXPECT_EQ(ctx->ctrl.gpi_list[5]->enabled, 1);
  ASSERT_NE(ctx->ctrl.poll_list, nullptr);
  EXPECT_EQ(ctx->ctrl.poll_list->poll_time, 15);
  m[2] = 32;
  EXPECT_EQ(OsHndHandlerInsrt(ctx, block, 8, &t, nullptr), 0);
  ASSERT_NE(ctx->ctrl.ecc_list, nullptr) << "GPI 32 without bank B goes to the ECC list";
  m[1] = 9;
  EXPECT_EQ(OsHndHandlerInsrt(ctx, block, 9, &t, nullptr), 1) << "an unknown interrupt sub-kind";
  // An I2C master interrupt goes to that master's slave list; there is no master 4 or above.
  m[1] = 8;
  // The master number starts at bit 3 of byte 31, so 2 << 3 = 16 selects slave_list[2].
  m[31] = 2 << 3;
  EXPECT_EQ(OsHndHandlerInsrt(ctx, block, 10, &t, nullptr), 0);
  ASSERT_NE(ctx->ctrl.slave_list[2], nullptr);
  EXPECT_EQ(ctx->ctrl.slave_list[2]->index, 10);
  m[31] = 5 << 3;
  EXPECT_EQ(OsHndHandlerInsrt(ctx, block, 11, &t, nullptr), 1) << "master 5";
  // If master 5 were cut to two bits it would become 1 (5 & 3) and land on this list, so the list
  // must still be empty after the refusal.
  EXPECT_EQ(ctx->ctrl.slave_list[1], nullptr);
  // The list entries are reachable only through the context, so they are released before it.
  zasmi_free_linked_list(ctx);
  std::free(ctx);
}

// An I2C mechanism (kind 34, sub-kind 2) reads one byte of its device on its bus master, then
// masks it by its mode: bit 0 AND (else OR), bit 1 the value (else whether it is non-zero).
TEST_F(Harness, I2cMechanismReadsOneByteOfItsDevice) {
  auto section = defaultSection();
  // Address 112 is the 0x70 of the cases and 90 is 0x5A. All eight bytes are equal, so the result
  // does not depend on which one is read. The expected values follow from it: 0x5A & 0x0F = 0x0A,
  // 0x5A & 0x80 = 0, 0x5A | 0x80 = 0xDA, and 0x5A | 0 is non-zero, which gives 1.
  section["i2c"] = nlohmann::json::parse(R"({"devices": [{"address": 112, "bytes": [90, 90, 90, 90, 90, 90, 90, 90]}]})");
  ASSERT_TRUE(boot(section));
  struct Case {
    uint8_t address, master, mode, mask;
    uint32_t value;
    uint8_t failed;
  } cases[] = {
      {0x70, 0, 0x3, 0x0F, 0x0A, 0}, // AND, the value
      {0x70, 0, 0x1, 0x80, 0, 0},    // AND, non-zero?
      {0x70, 0, 0x2, 0x80, 0xDA, 0}, // OR, the value
      {0x70, 0, 0x0, 0x00, 1, 0},    // OR, non-zero?
      {0x70, 0, 0x8, 0xFF, 0, 0},    // mode bit 3: nothing read
      {0x70, 3, 0x3, 0xFF, 0, 1},    // a master that is not registered
      {0x00, 0, 0x3, 0xFF, 0, 1},    // no device address
  };
  for (auto &k : cases) {
    // The read-failure mark lives in the scratch area. Without clearing it, the mark from the
    // unregistered master would still be set when the case without a device address is checked.
    std::memset(ctx()->scratch, 0, SCR_SIZE);
    FeatureDispatch d{};
    d.ctx = ctx();
    d.scratch = ctx()->scratch;
    uint8_t m[32] = {34, 2, k.address, k.master, k.mode, k.mask};
    // The read runs between the block and unblock calls. The check in between is an EXPECT, which
    // does not leave the function, so a wrong value cannot skip the unblocking.
    IICBlockThreads(ctx(), 0);
    EXPECT_EQ(OsHndHandlerRead(&d, m), k.value) << int(k.mode) << " " << int(k.master);
    IICUnblockThreads(ctx(), 0);
    EXPECT_EQ(ctx()->scratch[SCR_READFAIL], k.failed) << int(k.mode) << " " << int(k.master);
  }
}

// A zero mem_base gives I/O mode, whose scan-out register here is 182; with a memory base it is
// 178. Bit 0x40 must appear in the register of the mode in force and stay clear in the other,
// which catches a write that goes to both.
TEST_F(Harness, ScanChainOutUsesTheRegistersOfTheAccessMode) {
  struct Case {
    const char *mem_base;
    uint32_t reg, other;
  } cases[] = {{"0", 182, 178}, {"0xFEB00000", 178, 182}};
  for (auto &k : cases) {
    auto section = defaultSection();
    section["controller"] = {{"mem_base", k.mem_base}};
    ASSERT_TRUE(boot(section)) << k.mem_base;
    SyncRequest r{};
    r.kind = SYNC_SCAN_OUT;
    r.offset = 2;
    r.apply_or = 1;
    r.or_value = 0x40;
    r.ctrl = &ctx()->ctrl;
    r.ctx = ctx();
    EXPECT_EQ(OsasmSyncHardwareAccess(&r), 1);
    EXPECT_EQ(hw->reg(k.reg) & 0x40, 0x40) << k.mem_base;
    EXPECT_EQ(hw->reg(k.other) & 0x40, 0) << k.mem_base;
    // The host holds a reference to the simulated hardware, so it goes first. The boot of the next
    // round replaces hw, and an old host must not be left pointing at it.
    host.reset();
    hw.reset();
  }
}

// The fan blowout sets (kind 39, sub-kinds 1 and 2) are polled with their mechanism's poll time
// (byte 12), not the feature's polling mechanism's.
TEST_F(Harness, FanBlowoutSetsTakeTheirMechanismsPollTime) {
  ASSERT_TRUE(load());
  // Each sub-kind gets a fresh context, so an entry left by sub-kind 1 cannot satisfy the check
  // for sub-kind 2.
  for (uint8_t sub : {1, 2}) {
    auto *ctx = static_cast<HealthContext *>(std::calloc(1, HEALTH_CONTEXT_SIZE));
    FeatureHandler t = handler(1);
    uint8_t block[MECH_BLOCK] = {};
    block[MECH_POLLING] = 0x20;
    block[MECH_POLLING + 1] = 5;
    block[MECH_POLLING + 20] = 15;
    block[MECH_BLOWOUT] = 39;
    block[MECH_BLOWOUT + 1] = sub;
    // The blowout time of 4 differs from the polling mechanism's 15, so a value taken from the
    // wrong mechanism shows in one of the two poll_time checks.
    block[MECH_BLOWOUT + 12] = 4;
    EXPECT_EQ(OsHndHandlerInsrt(ctx, block, 0, &t, nullptr), 0);
    ASSERT_NE(ctx->ctrl.blowout_list, nullptr);
    EXPECT_EQ(ctx->ctrl.blowout_list->poll_time, 4) << int(sub);
    EXPECT_EQ(ctx->ctrl.poll_list->poll_time, 15) << int(sub);
    zasmi_free_linked_list(ctx);
    std::free(ctx);
  }
}

// ------------------------------------------------------------------------------------- services

TEST_F(Harness, RomBusyAnswersAreRetriedThenTheRomIsReset) {
  ASSERT_TRUE(load());
  int calls = 0;
  // The service answers 0x8A in AH every time and never gives in, which drives the retry loop to
  // its end. It captures the local counter by reference, so it must not be called after the test
  // has returned.
  zrv::glue::Runtime::instance().addRomService(0x12345, [&calls](hwio_rom_regs &r, zrv::glue::Memory &) {
    calls++;
    r.eax = 0x8A00;
    return 0L;
  });
  uint8_t entry[8];
  zrv::glue::writeRomServiceMarker(entry, 0x12345);
  // A non-zero value is put in the register first, so that the 0 read afterwards proves the reset
  // wrote it.
  hw->portWrite(hw->ioBase() + 0xE1, 0x77, 1);
  RomRegs r{};
  EXPECT_EQ(OSC_MakeRomCall(&r, entry, 2), 0);
  // This is the full number of calls made before the retries stop. The call as a whole still
  // returns 0, so the caller has to look at the registers for the ROM's answer.
  EXPECT_EQ(calls, 502);
  EXPECT_EQ(hw->reg(0xE1), 0);
  EXPECT_EQ(OSC_MakeRomCall(&r, nullptr, 2), 1) << "a null entry is refused";
  EXPECT_EQ(OSC_MakeRomCall(&r, entry, 3), 1) << "an unknown kind is refused";
}

TEST(Dates, CivilDateOfAMoment) {
  // The output bytes are century, year in the century, month, day, hour and minute, so 2024 is 20,
  // 24. Seconds are dropped: 946684799 is one second before 2000 and gives 23:59 on 31 December
  // 1999.
  struct { uint32_t seconds; uint8_t out[6]; } cases[] = {
      {1704067200, {20, 24, 1, 1, 0, 0}},      // 2024-01-01 00:00
      {951782400 + 3600 * 13 + 60 * 7, {20, 0, 2, 29, 13, 7}}, // 2000-02-29 13:07
      {946684799, {19, 99, 12, 31, 23, 59}},
      // 2100 is no leap year: 28 February is followed by 1 March.
      {4107542340u, {21, 0, 2, 28, 23, 59}},
      {4107542400u, {21, 0, 3, 1, 0, 0}}};
  for (auto &c : cases) {
    uint8_t out[6];
    OSC_calculate_date_time(c.seconds, out);
    EXPECT_EQ(0, std::memcmp(out, c.out, 6)) << c.seconds;
  }
  // The function answers 1 for leap years by the Gregorian rule: 2000 divides by 400, while 2100
  // divides by 100 but not by 400.
  EXPECT_EQ(OSC_is_lunar_year(2000), 1);
  EXPECT_EQ(OSC_is_lunar_year(2024), 1);
  EXPECT_EQ(OSC_is_lunar_year(2023), 0);
  EXPECT_EQ(OSC_is_lunar_year(2100), 0);
}

TEST_F(Harness, EnvironmentVariablesAndTheirSkip) {
  ASSERT_TRUE(load());
  uint8_t v = 0;
  // The value comes from the variables of defaultSection(). A return of 0 means success and 1
  // failure, as with the unknown name below.
  EXPECT_EQ(OSC_GetEV("ZVHSTS", &v, 1), 0);
  EXPECT_EQ(v, '1');
  EXPECT_EQ(OSC_GetEV("NOSUCH", &v, 1), 1);
  uint8_t w = '7';
  EXPECT_EQ(OSC_SetEV("ZVTEST", &w, 1), 0);
  EXPECT_EQ(hw->variable("ZVTEST"), std::vector<uint8_t>{'7'});
  // The same variable was read successfully above, so the failure after these two writes comes
  // from the rom_env settings alone.
  RomInfo *ri = host->instance().rom_info;
  ri->rom_env[0] = 1;
  ri->rom_env[2] = 0x04; // variables cannot be reached through the INT 15h entry
  EXPECT_EQ(OSC_GetEV("ZVHSTS", &v, 1), 1);
}

// ------------------------------------------------------------------------------------- controller

TEST_F(Harness, GpiThirtyTwoWithoutBankBUsesTheInterruptStatusRegister) {
  auto section = defaultSection();
  section["controller"] = {{"id", "0x7A3D00D7"}};
  ASSERT_TRUE(boot(section));
  // Port 68 holds the enable mask of GPIs 0 to 31. GPI 32 has no bit there, so this mask must come
  // through its request unchanged while register 196 takes the write.
  uint32_t maskBefore = hw->portRead(hw->ioBase() + 68, 4);
  EXPECT_EQ(OsasmSync(ctx(), SYNC_GPI, 0, 32), 1);
  EXPECT_EQ(hw->reg(196), 32);
  EXPECT_EQ(hw->portRead(hw->ioBase() + 68, 4), maskBefore);
  // GPI 5 does have a mask bit: the request adds 1 << 5 = 0x20 and leaves the others alone.
  // OsasmSync returns 1 when it has acted and 0 when it refuses, the opposite of the OSC_ calls.
  EXPECT_EQ(OsasmSync(ctx(), SYNC_GPI, 1, 5), 1);
  EXPECT_EQ(hw->portRead(hw->ioBase() + 68, 4), maskBefore | (1u << 5));
  EXPECT_EQ(OsasmSync(ctx(), SYNC_GPI, 1, 40), 0) << "bank B GPI on a controller without it";
}

// ------------------------------------------------------------------------------------- groups

TEST(Groups, RedundancyFollowsTheMembers) {
  GroupList list{};
  uint8_t a[43] = {}, b[43] = {};
  // The word comes to 1 + 4 + 64 = 69. Both entries carry the same group number, which is what
  // brings them into one Group.
  uint16_t word = 1 | (2 << 1) | (1 << 6); // redundancy supported, 2 needed, group 1
  put16(a + CE_GROUP, word);
  put16(b + CE_GROUP, word);
  a[CE_STATUS] = b[CE_STATUS] = 1;
  Group *g = OsGrpAddFeature(&list, 0, a, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(OsGrpAddFeature(&list, 1, b, 0), g);
  // Adding index 1 again returns the same group but must not count it twice, so members stays at
  // 2.
  EXPECT_EQ(OsGrpAddFeature(&list, 1, b, 0), g) << "a member already in the group";
  EXPECT_EQ(g->members, 2);
  // Only the first member has reported good so far, and two are needed, so the group is not
  // redundant yet. The second member's update below brings the count to two and marks the change.
  OsGrpUpdateGroupStatus(&list, 0, a);
  EXPECT_EQ(g->redundant, 0);
  EXPECT_EQ(OsGrpUpdateGroupStatus(&list, 1, b), 0);
  EXPECT_EQ(g->redundant, 1);
  EXPECT_EQ(g->changed, 1);
  g->changed = 0;
  // One of the two members is now lost. That is below the 2 needed for redundancy but still meets
  // the minimum of 2 - 1 = 1, so the group is no longer redundant and yet not degraded.
  a[CE_STATUS] = 3; // present and failed
  OsGrpUpdateGroupStatus(&list, 0, a);
  EXPECT_EQ(g->redundant, 0);
  EXPECT_EQ(g->degraded, 0) << "one good member meets the minimum of needed - 1";
  // The groups go away with this call, so g must not be used after it.
  OsGrpRemoveGroups(&list);
  EXPECT_EQ(list.first, nullptr);
}

TEST_F(Harness, ShutdownRequestsActByPriority) {
  ASSERT_TRUE(boot());
  auto &inst = host->instance();
  // The first value is the reason and the fourth the priority. a and same are separate objects
  // with equal contents, so the repeat has to be recognised by its reason and not by its address.
  ShutdownRequest a{1, 0, 1, 5, 0, 0, -1, 0}, same{1, 0, 1, 5, 0, 0, -1, 0};
  ShutdownRequest b{2, 0, 1, 5, 0, 0, -1, 0}, c{4, 0, 1, 9, 0, 0, -1, 0};
  // Each of the four calls returns one more than the last, the repeated reason included. The
  // acting node keeps the pointer it was given, so a request must outlive its place in the list.
  EXPECT_EQ(OsShtDwnAddShutdownRequest(ctx(), &a, 0), 1);
  EXPECT_EQ(ctx()->sdl.acting->request, &a);
  EXPECT_EQ(inst.shutdown_reason, 1);
  EXPECT_TRUE(zrv::glue::Runtime::instance().timerArmed(ZASM_TIMER_SHUTDOWN));
  EXPECT_EQ(OsShtDwnAddShutdownRequest(ctx(), &same, 0), 2) << "same reason: counts only";
  EXPECT_EQ(OsShtDwnAddShutdownRequest(ctx(), &b, 0), 3);
  EXPECT_EQ(ctx()->sdl.acting->request, &a) << "equal priority does not supersede";
  EXPECT_EQ(OsShtDwnAddShutdownRequest(ctx(), &c, 1), 4);
  ASSERT_NE(ctx()->sdl.acting, nullptr);
  EXPECT_EQ(ctx()->sdl.acting->request->reason, 4) << "a higher priority supersedes";
  EXPECT_GE(hw->logCount(), 3u) << "each new request is logged";

  // The shutdown service refuses while other shutdowns are pending: the request stays acting.
  inst.shutdown_count = 5;
  EXPECT_EQ(OsShtDwnCancelShutdownRequest(ctx(), ctx()->sdl.acting->request, 1), 0);
  ASSERT_NE(ctx()->sdl.acting, nullptr);
  EXPECT_EQ(ctx()->sdl.acting->request->reason, 4);
  // The count is put back and the timer cancelled so that no shutdown stays armed when the fixture
  // takes the host down.
  inst.shutdown_count = 1;
  zrv::glue::Runtime::instance().cancelTimer(ZASM_TIMER_SHUTDOWN);
}

TEST_F(Harness, ShutdownNowPassesTheGracefulShutdownAnswerBack) {
  ASSERT_TRUE(boot());
  auto &inst = host->instance();
  auto &rt = zrv::glue::Runtime::instance();
  // The answer of 5 differs from the 0 of the call that does nothing, so it can only have come
  // from the graceful shutdown.
  rt.setShutdownAnswer(5);
  inst.shutdown_reason = 99;
  EXPECT_EQ(OSC_ShutdownRequiredNow(&inst), 0) << "a reason without a shutdown does nothing";
  EXPECT_FALSE(rt.printed("graceful shutdown requested"));
  EXPECT_EQ(inst.flags & ZASM_F_TERMINATING, 0u);
  inst.shutdown_reason = 1;
  EXPECT_EQ(OSC_ShutdownRequiredNow(&inst), 5);
  EXPECT_TRUE(rt.printed("graceful shutdown requested"));
  EXPECT_NE(inst.flags & ZASM_F_TERMINATING, 0u);
  // TearDown should not meet an instance that is still marked as terminating.
  inst.flags &= ~ZASM_F_TERMINATING;
  inst.shutdown_reason = 0;
}

TEST_F(Harness, ServicesTableOffersTheSmbiosLookups) {
  auto section = defaultSection();
  section["processors"] = nlohmann::json::parse(R"([{"speed": 900}, {"speed": 1000}])");
  ASSERT_TRUE(boot(section));
  using Count = uint8_t (*)(uint8_t);
  using Get = uint8_t (*)(uint8_t, uint32_t, const uint8_t **);
  // The table stores untyped pointers, so these signatures have to match the services exactly; the
  // compiler cannot check the casts.
  auto count = reinterpret_cast<Count>(OSPtrs.slot[34]);
  auto get = reinterpret_cast<Get>(OSPtrs.slot[35]);
  ASSERT_NE(count, nullptr);
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(OSPtrs.slot[36], nullptr) << "no string service";
  EXPECT_EQ(count(4), 2);
  const uint8_t *s = nullptr;
  // Type 4 is the SMBIOS processor structure, and the second argument counts from 0. Index 1 is
  // therefore the 1000 MHz processor, and index 2 is the first one refused.
  ASSERT_EQ(get(4, 1, &s), 1);
  EXPECT_EQ(s[0], 4);
  EXPECT_EQ(get16(s + 0x16), 1000u) << "the second processor's speed";
  EXPECT_EQ(get(4, 2, &s), 0) << "one past the last";
}

// ------------------------------------------------------------------------------------- ROM

TEST_F(Harness, ShaftFoundByScanningWhenTheDirectoryDoesNotListIt) {
  auto section = defaultSection();
  section["rom"]["shaft_in_directory"] = false;
  ASSERT_TRUE(boot(section));
  // The two fans of the default section show that the table found by scanning was parsed, not just
  // located.
  EXPECT_EQ(ctx()->family_count[FAM_FAN], 2);
  RomInfo *ri = host->instance().rom_info;
  EXPECT_EQ(ri->shaft_size, 2048u) << "a small table is copied as 1,024 bytes into 2,048";
  EXPECT_TRUE(ri->flags & ROM_SHAFT);
  EXPECT_TRUE(ri->flags & ROM_SMBIOS);
  EXPECT_EQ(ri->system_id, 0x00A33D7Au);
}

TEST_F(Harness, DirectoryWithABadChecksumIsSkipped) {
  hw = std::make_unique<HealthServer>(defaultSection());
  // The header's bytes must sum to 0 modulo 256. Flipping the lowest bit of one byte moves the sum
  // by 1, which is enough to break it. The image has to be changed before reload() lets the driver
  // look at it.
  hw->image()[zrv::sim::health::kDirHeader + 10] ^= 1;
  EXPECT_FALSE(reload()) << "no BIOS32 directory left";
}

TEST(RomSearch, SignatureAndChecksum) {
  const uint8_t buf[] = {'x', '$', 'S', 'H', 'F', 'y'};
  const uint8_t *hit = nullptr;
  EXPECT_EQ(zasmrom_FindSignature(&hit, "$SHF", 4, buf, sizeof buf), 0);
  EXPECT_EQ(hit, buf + 1);
  EXPECT_EQ(zasmrom_FindSignature(&hit, "$", 1, buf, sizeof buf), 1) << "one-byte signature";
  EXPECT_EQ(zasmrom_FindSignature(&hit, "x$SHFy", 6, buf, sizeof buf), 1) << "equal lengths";
  // 1 + 2 + 0xFD = 256, which is 0 in 8 bits, so the three bytes pass. A count of 256 becomes 0 in
  // the same way and is refused like the empty range above it.
  const uint8_t sum[] = {1, 2, 0xFD};
  EXPECT_EQ(zasmrom_VerifyChecksum(sum, 3), 1);
  EXPECT_EQ(zasmrom_VerifyChecksum(sum, 0), 0);
  EXPECT_EQ(zasmrom_VerifyChecksum(sum, 256), 0) << "the count is taken as 8 bits";
}

} // namespace
} // namespace zasm_test

namespace zasm_test {
namespace {

TEST_F(Harness, RestartAfterTerminationKeepsTheParsedTable) {
  ASSERT_TRUE(boot());
  auto &inst = host->instance();
  auto &rt = zrv::glue::Runtime::instance();
  ASSERT_EQ(zasmc_common_ioctl(ZASM_CW_TERMINATE, ZASM_NODE_EVENT, 0, 1, &inst), 0);
  EXPECT_FALSE(rt.timerArmed(ZASM_TIMER_POLL));
  EXPECT_FALSE(inst.flags & ZASM_F_INITIALISED);
  uint8_t params[ZASM_PARAM_SIZE] = {};
  put32(params + 4, ZASM_OPT_DEBUG);
  auto arg = reinterpret_cast<uintptr_t>(params);
  // Sending the parameters after a termination is what marks the instance for restart. The
  // initialisation that follows uses up the mark, so the order terminate, parameters, initialise
  // matters.
  ASSERT_EQ(zasmc_common_ioctl(ZASM_CW_PARAMS, ZASM_NODE_EVENT, arg, 1, &inst), 0);
  EXPECT_TRUE(inst.flags & ZASM_F_RESTART);
  ASSERT_EQ(zasmc_common_ioctl(ZASM_CW_INIT, ZASM_NODE_EVENT, arg, 1, &inst), 0);
  EXPECT_TRUE(inst.flags & ZASM_F_INITIALISED);
  EXPECT_FALSE(inst.flags & ZASM_F_RESTART);
  EXPECT_TRUE(rt.timerArmed(ZASM_TIMER_POLL));
  EXPECT_TRUE(rt.timerArmed(ZASM_TIMER_MINUTE));
  EXPECT_EQ(ctx()->family_count[FAM_FAN], 2) << "the table is not parsed again";
  EXPECT_TRUE(inst.options & ZASM_OPT_DEBUG);
  EXPECT_EQ(zasmc_common_ioctl(ZASM_CW_INIT, ZASM_NODE_EVENT, arg, 1, &inst), 1)
      << "initialising twice is refused";
}

// Periods of more than 4,294 s in microseconds: the polling interval the daemon gives and the
// power switch's shutdown delay arm their timers for the whole period.
TEST_F(Harness, LongTimerPeriodsDoNotWrap) {
  ASSERT_TRUE(load());
  auto &inst = host->instance();
  auto &rt = zrv::glue::Runtime::instance();
  uint8_t params[ZASM_PARAM_SIZE] = {};
  put32(params + 4, ZASM_OPT_INTERVAL);
  // 5000 s is 5,000,000,000 µs, more than 32 bits hold; wrapped, the timer would be due after
  // about 705 s. Bytes 84 and 85 carry the interval in seconds and count only with the option bit
  // set above.
  put16(params + 84, 5000);
  auto arg = reinterpret_cast<uintptr_t>(params);
  ASSERT_EQ(zasmc_common_ioctl(ZASM_CW_PARAMS, ZASM_NODE_EVENT, arg, 1, &inst), 0);
  ASSERT_EQ(zasmc_common_ioctl(ZASM_CW_INIT, ZASM_NODE_EVENT, arg, 1, &inst), 0);
  EXPECT_EQ(rt.timerDueMs(ZASM_TIMER_POLL), rt.nowMs() + 5000u * 1000u);

  // The delay is a 16-bit number of seconds at byte 3 of the power-switch entry. 60000 s is
  // 60,000,000,000 µs, which would wrap to about 4165 s.
  put16(ctx()->dt + DT_PSW + 3, 60000);
  ShutdownRequest req{133, 1, 0, 5, 1, 0, -1, 0};
  ShutdownNode node{};
  node.request = &req;
  OSC_ScheduleOSShutdown(&node);
  EXPECT_EQ(rt.timerDueMs(ZASM_TIMER_SHUTDOWN), rt.nowMs() + 60000ull * 1000u);
  // The test initialised the driver itself after load(), so it also terminates it itself.
  zasmc_common_ioctl(ZASM_CW_TERMINATE, ZASM_NODE_EVENT, 0, 1, &inst);
}

TEST_F(Harness, PowerOffAfterAnAsrShutdownLogsIt) {
  ASSERT_TRUE(boot());
  auto &inst = host->instance();
  inst.flags |= ZASM_F_ASR_SHUTDOWN;
  EXPECT_EQ(zasmc_common_poweroff(&inst), 0);
  ASSERT_EQ(hw->logCount(), 1u);
  auto rec = hw->logRecord(0);
  EXPECT_EQ(get16(&rec[8]), 33u);
  EXPECT_EQ(get16(&rec[10]), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&rec[28])), "zasm: ASR performed a successful OS shutdown");
  EXPECT_TRUE(printed("ASR Shutdown has completed normally."));
  inst.flags &= ~ZASM_F_ASR_SHUTDOWN;
  // The register is cleared first, so the 1 read below must come from the second power-off, which
  // runs without the ASR flag.
  hw->portWrite(hw->ioBase() + 91, 0, 1);
  EXPECT_EQ(zasmc_common_poweroff(&inst), 0);
  EXPECT_EQ(hw->reg(91), 1) << "the ASR timer is held";
}

} // namespace
} // namespace zasm_test

namespace zasm_test {
namespace {

TEST_F(Harness, OlderRomUsesTheInt15EntryAndThePciBios) {
  auto section = defaultSection();
  // Without the EVS entry, variable access has to fall back on INT 15h, which the hour-meter
  // variable written during the start confirms.
  section["rom"]["evs"] = false;
  section["rom"]["env"] = {0, 0, 0, 0};
  section["controller"]["board_id"] = "0x11223344";
  ASSERT_TRUE(boot(section));
  RomInfo *ri = host->instance().rom_info;
  EXPECT_EQ(ri->evs_entry, nullptr);
  EXPECT_NE(ri->int15, nullptr);
  EXPECT_EQ(ri->system_id, 0x11223344u) << "the system-board id from port 0xC80";
  EXPECT_EQ(get32(hw->variable("ZVPHOB").data()), 1u) << "variables through the INT 15h entry";

  auto noPci = defaultSection();
  noPci["rom"]["evs"] = false;
  noPci["rom"]["pci_bios"] = false;
  // The first host still refers to the old hardware, so it is destroyed before hw is replaced.
  // This server lacks the PCI BIOS as well, and loading must fail with the message.
  host.reset();
  hw = std::make_unique<HealthServer>(noPci);
  EXPECT_FALSE(reload());
  EXPECT_TRUE(printed("PCI BIOS is not detected!"));
}

} // namespace
} // namespace zasm_test
