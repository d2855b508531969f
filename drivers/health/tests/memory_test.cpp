// Correctable memory errors (the ECC family) and resilient memory on the simulated ROM utility.
#include "harness.h"

namespace zasm_test {
namespace {

using zrv::glue::Runtime;

// Each board holds 512 + 512 + 1024 = 2048 MB and one empty socket. The first two modules have
// role 1 and the third role 2; the ECC threshold is 3.
nlohmann::json memorySection(int mode, int boards) {
  nlohmann::json s = nlohmann::json::parse(R"({
    "features": [{"kind": "ecc", "number": 1, "type": 1, "threshold_count": 3},
                 {"kind": "resmem", "number": 1, "type": 1}],
    "variables": {"ZVHSTS": "1"}, "processors": []})");
  nlohmann::json board = nlohmann::json::parse(R"({"state": 0, "sockets": 4, "modules": [
      {"size_mb": 512, "role": 1, "set": 1}, {"size_mb": 512, "role": 1, "set": 1},
      {"size_mb": 1024, "role": 2, "set": 2}, {"size_mb": 0}]})");
  s["memory"] = {{"mode", mode}, {"status", 2}, {"boards", nlohmann::json::array()}};
  for (int b = 0; b < boards; b++) s["memory"]["boards"].push_back(board);
  return s;
}

class Memory : public Harness {
protected:
  // One polling round (30 s): the ECC and resilient-memory handlers each take one ROM record.
  // Returns once the core has done the round.
  void round() { advance(30000); }
  // Reports `count` correctable errors of a module and waits until the core took them all.
  void errors(std::vector<uint8_t> key, unsigned count, uint8_t nothing = 0) {
    // The key sits in bytes 4 to 6 of the record. A last byte other than 0 marks a record that has
    // nothing to count.
    hw->queueEccError({1, 0, 0, 0, key[0], key[1], key[2], nothing}, count);
    // A round takes one record, so `count` errors need as many rounds; the second function keeps
    // the clock moving while the queue is not empty.
    ASSERT_TRUE(waitUntil([&] { return hw->pendingEccErrors() == 0; }, [&] { round(); }));
  }
  std::vector<Ev> log() { return eventLog(*hw); }
};

TEST_F(Memory, ModulePastItsThresholdIsLoggedOnceWithoutASpare) {
  ASSERT_TRUE(boot(memorySection(1, 1)));
  uint8_t *e = ctx()->dt + DT_ECC;
  EXPECT_EQ(e[CE_HFLAGS] & 7, 7);
  EXPECT_EQ(e[CE_STATUS] & 1, 1) << "detected";
  // Two errors here and one on the next line fall into the same slot and make 3 events. That
  // equals the threshold without passing it, so the log is still empty further down.
  errors({2, 3, 9}, 2);
  errors({2, 3, 7}, 1); // the third key byte is not compared
  EXPECT_EQ(EccSlots()[0].events, 3u);
  EXPECT_EQ(EccSlots()[1].in_use, 0);
  errors({2, 3, 9}, 1, 1); // nothing to count
  EXPECT_EQ(EccSlots()[0].events, 3u);
  EXPECT_TRUE(log().empty());
  // The fourth counted error is the one that passes the threshold of 3.
  errors({2, 3, 9}, 1);
  ASSERT_EQ(log(), (std::vector<Ev>{{3, 1, 9}}));
  EXPECT_EQ(ctx()->dt[DT_ECC_DISABLED], 1);
  EXPECT_TRUE(EccSlots()[0].passed);
  errors({2, 3, 9}, 3);
  EXPECT_EQ(log().size(), 1u) << "later errors of the module are not counted";
  bool marked = false;
  // The key is packed with its first byte lowest: 2, 3, 9 becomes 0x090302.
  for (auto &c : hw->kvtCalls()) marked = marked || (c[0] == 5 && c[1] == 1 && c[2] == 0x090302);
  // The call is expected exactly when the memory bit is set in kvt_status, so the test holds with
  // and without that support.
  EXPECT_EQ(marked, (ctx()->kvt_status & KVT_BIT_MEMORY) != 0);
  // Starts at a value that is neither on nor off, so the 0 checked below must have been written by
  // the call.
  uint32_t on = 7;
  ASSERT_EQ(ioctl(ZASM_NODE_ECC, 21, &on), 0);
  EXPECT_EQ(on, 0u) << "ECC handling is off";
}

TEST_F(Memory, OnlineSpareTakesOverAndTheHandlerStays) {
  ASSERT_TRUE(boot(memorySection(0, 1)));
  // Four errors pass the threshold of 3. The key 1, 4, 0 comes back as 0x000401 in the switchover.
  errors({1, 4, 0}, 4);
  ASSERT_EQ(log(), (std::vector<Ev>{{3, 8, 9}})) << "action 14: switched to the spare";
  EXPECT_EQ(hw->memory().switchovers, 1u);
  EXPECT_EQ(hw->memory().lastSwitch, 0x000401u);
  EXPECT_EQ(ctx()->dt[DT_ECC_DISABLED], 0);
  EXPECT_EQ(EccSlots()[0].events, 0u) << "the module counts afresh";
  // The handler is recognised by flag 0x40 and must still be linked and enabled, or errors after
  // the switchover would go uncounted.
  bool kept = false;
  for (FeatureHandler *h = ctx()->ctrl.poll_list; h; h = h->next)
    if (h->process && h->enabled && (h->flags & 0x40)) kept = true;
  EXPECT_TRUE(kept);
}

TEST(EccSlotsTest, FullTableTakesTheLastSlot) {
  EccSlot *s = EccSlots();
  // The slots are shared by the whole process, so the test clears them before its own entries and
  // again at the end.
  std::memset(s, 0, sizeof(EccSlot) * ECC_SLOTS);
  for (int i = 0; i < ECC_SLOTS; i++) {
    s[i].in_use = 1;
    s[i].key[0] = uint8_t(i);
  }
  // The first key matches no slot, and with the table full it gets the last one. The second
  // differs from slot 5 in its third byte only, which is not compared.
  uint8_t other[3] = {200, 0, 0}, fifth[3] = {5, 0, 99};
  EXPECT_EQ(EccFindSlot(other), ECC_SLOTS - 1);
  EXPECT_EQ(EccFindSlot(fifth), 5);
  std::memset(s, 0, sizeof(EccSlot) * ECC_SLOTS);
}

TEST_F(Memory, RepliesDescribeBoardsAndModules) {
  ASSERT_TRUE(boot(memorySection(0, 2)));
  uint8_t r[384];
  // The result is the length of the reply, and 0 stands for a refusal. The two arguments before
  // the buffer are the board and the module, both counted from 1.
  ASSERT_EQ(ResMemReply(ctx(), 1700, 0, 0, r), 100u);
  EXPECT_EQ(get32(r + 0), 4u);
  EXPECT_EQ(get32(r + 4), 2u);
  EXPECT_EQ(get32(r + 28), 1u) << "online-spare mode";
  EXPECT_EQ(get32(r + 84), 1u) << "active";
  ASSERT_EQ(ResMemReply(ctx(), 1701, 0, 0, r), 24u);
  EXPECT_EQ(get32(r + 0), 8u) << "spare ready in mode 0";
  EXPECT_EQ(get32(r + 4), 133u);
  EXPECT_EQ(get32(r + 8), 2048u);
  EXPECT_EQ(get32(r + 12), 2048u);
  // Two boards of 2048 MB each.
  EXPECT_EQ(get32(r + 16), 4096u);
  ASSERT_EQ(ResMemReply(ctx(), 1702, 2, 0, r), 152u);
  EXPECT_EQ(get32(r + 4), 4u);
  EXPECT_EQ(get32(r + 148), 2048u);
  ASSERT_EQ(ResMemReply(ctx(), 1705, 1, 0, r), 60u);
  EXPECT_EQ(get32(r + 4), 2u);
  EXPECT_EQ(get32(r + 56), 0xFFFFFFFFu);
  ASSERT_EQ(ResMemReply(ctx(), 1706, 1, 3, r), 382u);
  EXPECT_EQ(get32(r + 12), 1u);
  // Module 3 is the 1024 MB one, which confirms that numbering starts at 1.
  EXPECT_EQ(get32(r + 62), 1024u);
  EXPECT_EQ(get32(r + 122), 1u);
  EXPECT_EQ(get32(r + 82), 0x10u);
  ASSERT_EQ(ResMemReply(ctx(), 1707, 1, 1, r), 56u);
  EXPECT_EQ(get32(r + 8), 1u);
  EXPECT_EQ(get32(r + 12), 2u) << "role 1 in state 0";
  // Unknown boards and modules are refused; a board status still ends in four 0xFF bytes.
  ASSERT_EQ(ResMemReply(ctx(), 1707, 1, 4, r), 56u);
  EXPECT_EQ(get32(r + 12), 0u) << "an empty socket";
  EXPECT_EQ(ResMemReply(ctx(), 1707, 1, 9, r), 0u);
  EXPECT_EQ(ResMemReply(ctx(), 1702, 7, 0, r), 0u);
  uint8_t st[60];
  // Board 7 does not exist. The request goes in through the first word of the same buffer that
  // takes the answer.
  zrv_put_le32(st, 7);
  EXPECT_EQ(ResMemGetCartridgeStatus(ctx(), st), 1);
  EXPECT_EQ(get32(st + 56), 0xFFFFFFFFu);
}

TEST_F(Memory, EventsBecomeClassThreeRecords) {
  // The two module events differ only in the upper bits of ebx: 0x42 is 0x40 + 2 and 0x82 is 0x80
  // + 2, for module 2 on board 1 and on board 2.
  struct Case {
    int boards;
    uint32_t eax, ebx;
    std::vector<Ev> events;
  } cases[] = {
      {1, 0x1, 0x42, {{3, 1, 9}}},                  // module 2 of board 1
      {2, 0x1, 0x82, {{3, 1, 9}}},                  // module 2 of board 2 of two
      {1, 0x8, 0x19000000, {{3, 4, 2}, {3, 6, 15}}}, // board 1 changed with failure bits
  };
  for (auto &c : cases) {
    ASSERT_TRUE(boot(memorySection(0, c.boards)));
    hw->queueMemoryEvent(c.eax, c.ebx, 0, 0);
    // An empty queue alone is not enough, since the record may be taken before its log entries are
    // written.
    ASSERT_TRUE(waitUntil([&] { return hw->memory().events.empty() && hw->logCount() >= c.events.size(); },
                          [&] { round(); }));
    // Leaves time for surplus entries to arrive, so the exact comparison below would notice them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log(), c.events);
    if (c.eax == 0x8) {
      EXPECT_EQ(ResMem()->board[0].event, 3u);
      EXPECT_EQ(ResMem()->board[0].failed, 1);
    }
    host.reset();
  }
}

} // namespace
} // namespace zasm_test
