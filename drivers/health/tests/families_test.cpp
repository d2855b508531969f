// The handler families, the KVT requests and the health LED, driven on simulated health hardware.
#include "harness.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace zasm_test {
namespace {

// A hot-plug fan pair (group needs 2, minimum 1) whose signals interrupt.
nlohmann::json fan(int number, int gpi, nlohmann::json extra = nlohmann::json::object()) {
  // Each fan takes two signals, gpi and gpi + 1, so callers number them two apart: fan(1, 10) uses
  // 10 and 11, fan(2, 12) uses 12 and 13.
  nlohmann::json f = {{"kind", "fan"}, {"number", number}, {"type", 1}, {"zone", 1},
                      {"hotplug", true}, {"group", {{"id", 1}, {"needed", 2}, {"minimum", 1}}},
                      {"reaction", 1}, {"redundant_reaction", 8},
                      {"monitor", {{"gpi", gpi}}}, {"detect", {{"gpi", gpi + 1}}},
                      {"interrupt", true}, {"keep_enabled", true}};
  // The merge is shallow: a key in `extra` replaces the default whole, so {"group", 0} drops the
  // group object altogether.
  f.update(extra);
  return f;
}

nlohmann::json section(nlohmann::json features, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json s = {{"features", features}, {"variables", {{"ZVHSTS", "1"}}}};
  s.update(extra);
  return s;
}

class Families : public Harness {
protected:
  std::vector<Ev> log() { return eventLog(*hw); }
  // The step between checks is empty, so the simulated clock does not move here; the condition has
  // to come true through another thread.
  template <class F> bool waitFor(F done) {
    return waitUntil(done, [] {});
  }
  // Changes a signal and waits until the request thread has logged `events` records in all.
  void change(const char *kind, unsigned n, const char *state, size_t events) {
    // A failed ASSERT returns from this helper only. The calling test carries on, so its own
    // checks still run.
    ASSERT_TRUE(hw->setFeature(kind, n, state));
    // The count is the total since boot, not the number this change adds. If that total is already
    // reached the wait ends at once, and only the sleep below gives an unwanted record time to
    // show up.
    ASSERT_TRUE(waitFor([&] { return hw->logCount() >= events; })) << kind << n << " " << state;
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // nothing more follows
  }
  // The index is zero-based: fan number 1 is entry 0.
  uint8_t *fanEntry(int i) { return ctx()->dt + DT_FAN(i); }
  // Yields null when no request with this reason is pending; the tests rely on that to see a
  // request go away.
  ShutdownNode *request(int32_t reason) { return OsShtDwnFindShutdownRequest(&ctx()->sdl, reason); }
};

// ------------------------------------------------------------------------------------- fans

TEST_F(Families, FanCasesLogWhatTheirStateChangeMeans) {
  struct Case {
    const char *name;
    // The sizes are cumulative. In "inserted failing" the middle step keeps the size at 2, because
    // a fan that is out logs nothing when its failure signal changes.
    std::vector<std::pair<const char *, size_t>> steps; // state of fan 1, log size after it
    std::vector<Ev> log;
  } cases[] = {
      // A healthy fan pulled: hot remove (its failure-kind repeat is a duplicate the log drops),
      // then the pair loses redundancy.
      {"healthy pulled", {{"pull", 2}}, {{2, 4, 3}, {2, 6, 9}}},
      // A failed fan pulled: only the removal follows the failure's events.
      {"failed pulled", {{"fail", 3}, {"pull", 4}}, {{2, 6, 9}, {2, 2, 15}, {14, 2, 15}, {2, 4, 3}}},
      // Inserted while failing: insert, then the failure (no redundancy change).
      {"inserted failing", {{"pull", 2}, {"fail", 2}, {"insert", 4}},
       {{2, 4, 3}, {2, 6, 9}, {2, 5, 3}, {2, 2, 15}}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Fans 1 and 2 form a group that needs 2, so it starts redundant and the loss of either one
    // ends that.
    ASSERT_TRUE(boot(section({fan(1, 10), fan(2, 12)})));
    for (auto &[state, count] : c.steps) change("fan", 1, state, count);
    EXPECT_EQ(log(), c.log);
    // The expected log sizes start from zero in every case, so the host is torn down and the
    // shared runtime reset before the next boot.
    host.reset();
    zrv::glue::Runtime::instance().reset();
  }
}

TEST_F(Families, TwoFailingFansShareOneShutdownRequest) {
  ASSERT_TRUE(boot(section({fan(1, 10), fan(2, 12)})));
  // Bit 0 is present, bit 1 failed and bit 2 redundant, so 0x5 is a healthy member of a complete
  // group.
  EXPECT_EQ(fanEntry(0)[CE_STATUS], 0x5) << "present and redundant";
  // The reaction word follows the group: 8 is the configured redundant_reaction, and it turns into
  // the plain reaction, 1, once fan 1 has failed.
  EXPECT_EQ(get16(fanEntry(0) + CE_REACTION), 8u) << "the redundant reaction word";
  EXPECT_EQ(fanEntry(0)[FAN_PARTNER_KNOWN], 1);
  EXPECT_EQ(fanEntry(0)[FAN_PARTNER], 2);
  change("fan", 1, "fail", 3);
  EXPECT_EQ(get16(fanEntry(1) + CE_REACTION), 1u) << "not redundant any more";
  // The shutdown request follows the logged event: on a busy machine it may take a moment more.
  auto requestCount = [&](int32_t count) {
    // A count of 0 means that the node is gone from the list, not that it stays there with a zero
    // count.
    return waitFor([&] {
      ShutdownNode *r = request(1);
      return count == 0 ? r == nullptr : r != nullptr && r->count == count;
    });
  };
  // The first failure took three records: lost redundancy, the failure and the shutdown request.
  // The second adds only its own failure, since the request exists already and just counts up to
  // 2.
  change("fan", 2, "fail", 4);
  ASSERT_TRUE(requestCount(2));
  EXPECT_EQ(host->instance().shutdown_reason, 1);
  // Four records are there already, so this call does not wait for the repair; the requestCount
  // below does.
  change("fan", 1, "ok", 4);
  EXPECT_TRUE(requestCount(1)) << "one fan still failing";
  change("fan", 2, "ok", 5);
  EXPECT_TRUE(requestCount(0));
  // The reason falls back to 0 only with the last failing fan; after the first repair the request
  // is still held with a count of 1.
  EXPECT_EQ(host->instance().shutdown_reason, 0);
}

TEST_F(Families, FanThatIsNotHotPluggableReadsAbsentAsFailedUnlessInsideASupply) {
  // Both types run with the same settings and the same pull, so the different outcome comes from
  // the type alone: 1 is the ordinary fan, 7 the one inside a supply.
  for (int type : {1, 7}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(boot(section({fan(1, 10, {{"hotplug", false}, {"type", type}, {"group", 0},
                                           {"zone", 1 | (1 << 5)}})})));
    ASSERT_TRUE(hw->setFeature("fan", 1, "pull"));
    if (type == 1) {
      ASSERT_TRUE(waitFor([&] { return hw->logCount() >= 2; }));
      EXPECT_EQ(log(), (std::vector<Ev>{{2, 2, 15}, {14, 2, 15}})) << "failed, shutdown requested";
      // Bit 0 clear and bit 1 set: the fan is marked failed without being marked present.
      EXPECT_EQ(fanEntry(0)[CE_STATUS] & 0x3, 0x2) << "absent and failed";
    } else {
      // Something that must not happen cannot be waited for, so a fixed pause gives a wrong record
      // time to arrive.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(hw->logCount(), 0u) << "a supply's fan that is not there is not a failure";
      EXPECT_EQ(fanEntry(0)[CE_STATUS] & 0x2, 0);
    }
    host.reset();
    zrv::glue::Runtime::instance().reset();
  }
}

TEST_F(Families, TrossetBoardAbsentAtStartIsRemoved) {
  // Only the supply's `present` flag varies. The fan has the same type and zone but no flag of its
  // own, so its removal shows that it goes with the supply. The second supply, in another zone,
  // must survive.
  auto board = [](bool present) {
    nlohmann::json ps = {{"kind", "power_supply"}, {"number", 1}, {"type", 3}, {"zone", 2},
                         {"monitor", {{"gpi", 20}}}, {"detect", {{"gpi", 21}}}, {"poll", 10},
                         {"interrupt", true}, {"present", present}};
    nlohmann::json f = fan(1, 10, {{"type", 3}, {"zone", 2}, {"group", 0}, {"poll", 10}});
    nlohmann::json other = {{"kind", "power_supply"}, {"number", 2}, {"type", 1}, {"zone", 3}};
    return section({f, ps, other});
  };
  ASSERT_TRUE(boot(board(true)));
  EXPECT_EQ(fanEntry(0)[CE_VALID], 1);
  EXPECT_EQ(ctx()->dt[DT_FAN_HDR], 1);
  // Two supplies are counted while the board is in. Without it the count drops to 1, the supply in
  // zone 3.
  EXPECT_EQ(ctx()->dt[DT_PS_HDR], 2);
  host.reset();
  zrv::glue::Runtime::instance().reset();

  ASSERT_TRUE(boot(board(false)));
  EXPECT_EQ(fanEntry(0)[CE_VALID], 0);
  EXPECT_EQ(ctx()->dt[DT_PS(0) + CE_VALID], 0);
  EXPECT_EQ(ctx()->dt[DT_FAN_HDR], 0);
  EXPECT_EQ(ctx()->dt[DT_FAN_HDR + 1], 0) << "no fans present";
  EXPECT_EQ(ctx()->dt[DT_PS_HDR], 1);
  // The removed fan and supply both have index 0 in their tables. Their handlers stay linked in
  // the poll list, so the enabled flag is what keeps them quiet.
  for (FeatureHandler *h = ctx()->ctrl.poll_list; h; h = h->next)
    if (h->index == 0 && h->post_init) {
      EXPECT_EQ(h->enabled, 0) << "its handlers are disabled";
    }
  // A removed fan's signal no longer reaches the log.
  hw->setFeature("fan", 1, "fail");
  // Again a fixed pause, because the expected result is that nothing is logged.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(hw->logCount(), 0u);
}

// ------------------------------------------------------------------------------------- sensors,
// supplies, regulators, indicators

TEST_F(Families, OverTemperatureRequestsShutdownBlowoutAndTheIndicator) {
  // The section calls this kind "temperature", but the simulated hardware takes "temp" when the
  // signal is changed.
  nlohmann::json t = {{"kind", "temperature"}, {"number", 1}, {"type", 1}, {"zone", 1},
                      {"reaction", 0x85}, {"monitor", {{"gpi", 18}}}, {"interrupt", true},
                      {"keep_enabled", true}};
  ASSERT_TRUE(boot(section({t})));
  change("temp", 1, "over", 1);
  // The temperature event carries the blowout flag, which the log drops; the request is logged.
  EXPECT_EQ(log(), (std::vector<Ev>{{14, 2, 15}}));
  // The count, the indicator and the request may follow the logged event on the request thread,
  // so each is awaited rather than read once.
  EXPECT_TRUE(waitFor([&] { return ctx()->blowout_count == 1u; })) << ctx()->blowout_count;
  EXPECT_TRUE(waitFor([&] { return hw->led() == 2; }))
      << "the temperature indicator reports a failed condition: " << hw->led();
  // Each family has its own reason: 2 here, 1 in the fan test and 3 in the regulator test.
  EXPECT_TRUE(waitFor([&] { return host->instance().shutdown_reason == 2; }));
  // The return to normal adds a second record. The count and the reason are undone after that, so
  // they are awaited as well.
  change("temp", 1, "normal", 2);
  EXPECT_TRUE(waitFor([&] { return ctx()->blowout_count == 0u; })) << ctx()->blowout_count;
  EXPECT_TRUE(waitFor([&] { return host->instance().shutdown_reason == 0; }));
}

TEST_F(Families, RegulatorFailureShutsDownAtOnce) {
  // Both reactions are 1, so a failure asks for shutdown even while the group is redundant; the
  // fans above use 8 for that case.
  auto vrm = [](int n, int gpi) {
    return nlohmann::json{{"kind", "vrm"}, {"number", n}, {"type", 1}, {"reaction", 1},
                          {"redundant_reaction", 1},
                          {"group", {{"id", 2}, {"needed", 2}}},
                          {"monitor", {{"gpi", gpi}}}, {"detect", {{"gpi", gpi + 1}}},
                          {"interrupt", true}, {"keep_enabled", true}};
  };
  ASSERT_TRUE(boot(section({vrm(1, 25), vrm(2, 27)})));
  EXPECT_EQ(ctx()->dt[DT_VRM(0) + CE_STATUS], 0x5) << "present and redundant";
  ASSERT_TRUE(hw->setFeature("vrm", 1, "fail"));
  // The printed message is the point of synchronisation here, not a log count. The reason is then
  // read once, so it has to be stored before the message is printed.
  ASSERT_TRUE(waitFor([] { return zrv::glue::Runtime::instance().printed("graceful shutdown requested"); }));
  EXPECT_EQ(host->instance().shutdown_reason, 3);
  EXPECT_EQ(ctx()->dt[DT_VRM(1) + CE_STATUS] & 0x4, 0) << "the group lost its redundancy";
}

TEST_F(Families, SupplyFruAndWorkingCount) {
  // The signals follow from the number: supply 1 uses 22 and 23, supply 2 uses 24 and 25.
  auto ps = [](int n, const char *addr) {
    return nlohmann::json{{"kind", "power_supply"}, {"number", n}, {"type", 7}, {"hotplug", true},
                          {"group", {{"id", 3}, {"needed", 2}, {"minimum", 1}}},
                          {"monitor", {{"gpi", 20 + 2 * n}}}, {"detect", {{"gpi", 21 + 2 * n}}},
                          {"interrupt", true}, {"keep_enabled", true},
                          {"fru", {{"address", addr}, {"model", "M" + std::to_string(n)},
                                   {"serial", "S" + std::to_string(n)}}}};
  };
  // The same data has to come back through either bus engine, so the whole case is repeated for
  // each.
  for (const char *engine : {"brix", "nesko"}) {
    SCOPED_TRACE(engine);
    ASSERT_TRUE(boot(section({ps(1, "0xA0"), ps(2, "0xA2")}, {{"i2c", {{"engine", engine}}}})));
    // Entry 1 is supply number 2, so strings from the wrong address would show up as "S1" and
    // "M1".
    uint8_t *e = ctx()->dt + DT_PS(1);
    EXPECT_STREQ(reinterpret_cast<char *>(e + PS_SERIAL), "S2");
    EXPECT_STREQ(reinterpret_cast<char *>(e + PS_MODEL), "M2");
    EXPECT_EQ(ctx()->dt[DT_PS_HDR + 2], 2) << "working supplies";
    // The pull gives two records, removal and lost redundancy, as for a fan, but with 11 instead
    // of 2 in the first field.
    change("ps", 2, "pull", 2);
    EXPECT_EQ(log(), (std::vector<Ev>{{11, 4, 3}, {11, 6, 9}}));
    EXPECT_EQ(ctx()->dt[DT_PS_HDR + 2], 1);
    host.reset();
    zrv::glue::Runtime::instance().reset();
  }
}

TEST_F(Families, IndicatorFollowsTheUnitIdentificationState) {
  // No interrupt is configured, so a new state is noticed only by polling; that is why the wait
  // below advances the clock on each try.
  nlohmann::json uid = {{"kind", "indicator"}, {"number", 1}, {"type", 2}, {"gpi", 30}, {"poll", 1}};
  ASSERT_TRUE(boot(section({uid})));
  uint8_t *e = ctx()->dt + DT_INDC(0);
  EXPECT_EQ(e[CE_HFLAGS] & 0x3, 0x3);
  for (auto [state, expected] : {std::pair{1, 1}, {2, 2}, {0, 0}}) {
    hw->setUid(uint8_t(state));
    EXPECT_TRUE(waitFor([&] {
      advance(1000);
      return e[INDC_STATE] == expected;
    })) << state;
  }
  EXPECT_EQ(ctx()->indc[0].last_state, 2) << "2 back to 0 is no transition";
}

// ------------------------------------------------------------------------------------- KVT

TEST_F(Families, KvtProbeSupportAndRegisterLoading) {
  // The seven supported calls appear as seven set bits: 0x071B has bits 0, 1, 3, 4, 8, 9 and 10.
  ASSERT_TRUE(boot(section({})));
  // Supported: 5/4, 1/4, 3/4, 4/4, 7/4, 8/4, 6/4; resilient memory (2/3) is refused.
  EXPECT_EQ(ctx()->kvt_status, 0x071B);
  // The kind decides what reaches EBX. Kind 1 passes the value whole. Kind 3 passes the low byte
  // only when bit 8 is set: 0x142 gives 0x42, 0x42 gives 0. Kind 4 cuts 0x1234 down to 0x34, and
  // kind 2 passes nothing.
  struct Case {
    uint8_t kind;
    uint32_t value, ebx;
  } cases[] = {{1, 0x12345678, 0x12345678}, {3, 0x0100 | 0x42, 0x42}, {3, 0x42, 0},
               {4, 0x1234, 0x34},           {2, 0x99, 0},            {6, 0x99, 0}};
  for (auto c : cases) {
    KvtRequest q{c.kind, 6, 4, 0, 0, c.value};
    RomRegs r;
    KvtSetRegisterValues(&r, &q);
    EXPECT_EQ(r.ebx, c.ebx) << int(c.kind);
    // Function 6 and sub-function 4 are packed as AH and AL, giving 0x0604. The unknown kind 6
    // leaves EAX at 0 and prints the message checked below.
    EXPECT_EQ(r.eax, c.kind == 6 ? 0u : 0x0604u) << int(c.kind);
  }
  EXPECT_TRUE(printed("KVT - No such KVT call"));
  RomRegs r{};
  r.eax = 0x0509; // function 5, an unknown sub-function: carry with AH 2 still means supported
  EXPECT_EQ(KvtCallIsSupported(&r), 1);
  r = RomRegs{};
  r.eax = 0x0909; // unknown function
  EXPECT_EQ(KvtCallIsSupported(&r), 0);
}

TEST_F(Families, HealthLedCountsConditions) {
  ASSERT_TRUE(boot(section({})));
  HealthContext *c = ctx();
  struct Step {
    // Actions 1 and 2 add a condition and action 0 takes one away; the value picks the counter, 2
    // failed or 1 degraded. The LED shows the worst one left. Two failed and one degraded show 2,
    // removing one failed still shows 2, removing the other shows 1, and removing the degraded one
    // shows 0.
    uint8_t action, value, led;
  } steps[] = {{2, 2, 2}, {2, 2, 2}, {1, 1, 2}, {0, 2, 2}, {0, 2, 1}, {0, 1, 0}};
  for (auto s : steps) {
    EXPECT_EQ(KvtIHLEDCheckState(c, s.action, s.value), 1);
    EXPECT_EQ(hw->led(), s.led) << int(s.action) << "/" << int(s.value);
  }
  // Both counters must be back at 0, or a later single condition could never be cleared from the
  // LED.
  EXPECT_EQ(c->led_failed, 0);
  EXPECT_EQ(c->led_degraded, 0);
}

TEST_F(Families, IndicatorSetAndRomUtilityPassThroughItems) {
  nlohmann::json uid = {{"kind", "indicator"}, {"number", 1}, {"type", 2}, {"gpi", 30}};
  ASSERT_TRUE(boot(section({uid})));
  auto dtItem = [&](uint16_t id, std::vector<uint8_t> &reply, uint8_t arg0 = 0, uint8_t arg1 = 0) {
    ZasmDtRequest r{};
    // The reply length is taken from the buffer, so the caller sizes it for the item: 5 bytes for
    // 1503, 32 for 1504.
    r.reply_length = uint32_t(reply.size());
    r.item = id;
    r.arg0 = arg0;
    r.arg1 = arg1;
    r.reply = reply.data();
    return ioctl(ZASM_NODE_DT, ZASM_DT_ITEM, &r);
  };
  std::vector<uint8_t> five(5);
  ASSERT_EQ(dtItem(1503, five, 1, 2), 0) << "function 1, sub-function 2: unit identification on";
  EXPECT_EQ(five[4], 0) << "the ROM's status";
  // This reads back what the call before it switched on, so the two calls must keep this order.
  ASSERT_EQ(dtItem(1503, five, 1, 4), 0) << "a query stores the state";
  EXPECT_EQ(five[1], 1) << "entry byte 14";

  // The register image: EAX 0x0604 reads the health LED; the answer comes back in the image.
  std::vector<uint8_t> image(32, 0);
  put32(image.data(), 0x0604);
  // The identification state set above is cleared first, otherwise AL would not read 0.
  hw->setUid(0);
  ASSERT_EQ(dtItem(1504, image), 0);
  // The image is made of 32-bit words, with EAX at offset 0 and the flags at offset 28, where bit
  // 0 is carry.
  EXPECT_EQ(get32(image.data()) & 0xFFFF, 0u) << "AH 0 success, AL 0 normal";
  EXPECT_EQ(get32(image.data() + 28) & 1, 0u) << "carry clear";
  // The same image is used again, so EAX must be written anew: the last answer has overwritten it.
  put32(image.data(), 0x0901);
  ASSERT_EQ(dtItem(1504, image), 0);
  EXPECT_EQ((get32(image.data()) >> 8) & 0xFF, 1u) << "unknown function";
  EXPECT_EQ(get32(image.data() + 28) & 1, 1u);
}

// ------------------------------------------------------------------------------------- unload

TEST_F(Families, UnloadStopsThePollingTimerBeforeFreeingTheLists) {
  // Both fans poll at the shortest interval used in these tests, so timer bodies run often while
  // the host is being stopped.
  ASSERT_TRUE(boot(section({fan(1, 10, {{"poll", 1}}), fan(2, 12, {{"poll", 1}})})));
  std::atomic<bool> stop{false};
  std::thread clock([&] {
    while (!stop) zrv::glue::Runtime::instance().advance(1000);
  });
  // Lets polling get going first, so that the stop meets a running timer.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  host->stop(); // the sanitizer reports any use of a freed handler by a timer body
  // The clock thread is ended only after stop has returned, so time keeps moving through the whole
  // teardown.
  stop = true;
  clock.join();
  EXPECT_FALSE(zrv::glue::Runtime::instance().timerArmed(ZASM_TIMER_POLL));
}

} // namespace
} // namespace zasm_test
