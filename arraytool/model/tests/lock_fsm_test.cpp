// The Glissom lock's state machine and lock command, against a scripted lock answer.
#include "locks/glissom_lock_fsm.h"
#include "locks/lock_management.h"
#include "model_fixture.h"

#include <deque>
#include <utility>
#include <vector>

namespace {

constexpr int kLockPlace = 59;
constexpr std::uint32_t kCallFailed = 0xFFFFFFFF; // a scripted answer: the call itself fails

class LockFsmTest : public FakeCacheTest {
protected:
  // Answers are used up from the front, one for each command. Once the queue is empty a command
  // fails, so an unexpected extra command shows both in sent and in the state reached.
  std::deque<std::uint32_t> answers;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sent; // (time-out, force flag)

  void SetUp() override {
    // Lock commands go to the controller of the current cache; without one nothing would be sent.
    CacheUser::setCurrentCache(&cache);
    fake.on(kLockPlace, [this](FakeCall &c) {
      // Recorded before the answer is chosen, so commands whose call fails are counted too.
      sent.emplace_back(c.u(1), c.u(2));
      std::uint32_t answer = answers.empty() ? kCallFailed : answers.front();
      if (!answers.empty())
        answers.pop_front();
      if (answer == kCallFailed)
        return IfaceResult(255);
      *c.ptr<std::uint32_t>(3) = answer;
      return IfaceResult(0);
    });
  }
  // A machine resting in `state` (entering states 0-5 sends nothing).
  QGlissomLockFsm machineIn(int state) {
    QGlissomLockFsm fsm;
    // Sets the state directly instead of reaching it through events, so a case needs no answers
    // for the way there.
    fsm.setState(state);
    sent.clear();
    return fsm;
  }
};

TEST(LockTable, RowsAreDataWithTheirMarkers) {
  for (int s = 0; s < Lock::StateCount; ++s) {
    ASSERT_NE(lockStateObject(s), nullptr);
    EXPECT_TRUE(lockStateObject(s)->isValid()) << s;
    // Each cell names its own event, which must equal its column; a row with cells out of order
    // would run the wrong action.
    for (int e = 0; e < Lock::EventCount; ++e)
      EXPECT_EQ(LockTransitionTable[s][e].event, e) << s;
  }
  EXPECT_EQ(lockStateObject(7), nullptr);
  // The six next entries are indexed by outcome: 0 granted, 1 held elsewhere, 2 expired, 3
  // renewed, 4 anything else; the sixth belongs to rows that do nothing. A value of 8 is no state
  // but a marker. Here a granted request without time-out leads to state 1, free, because it only
  // asks.
  const LockTransition first = LockTransitionTable[0][0], last = LockTransitionTable[6][5];
  EXPECT_TRUE(first.action == &Lock::QContext::lockWithoutTimeout);
  EXPECT_EQ(std::vector<int>(first.next, first.next + 6), (std::vector<int>{1, 3, 4, 8, 5, 8}));
  EXPECT_TRUE(last.action == &Lock::QContext::lockWithoutTimeout);
  EXPECT_EQ(std::vector<int>(last.next, last.next + 6), (std::vector<int>{1, 3, 4, 8, 5, 8}));
  EXPECT_TRUE(LockTransitionTable[6][0].action == &Lock::QContext::doNothing);
  EXPECT_EQ(LockTransitionTable[6][0].next[5], 8) << "the passing state has no transition but its entry";
  // Row 4, event 4 is the reclaim of an expired lock. Answer 2 has no next state there, so the
  // command is sent once more, as the case "reclaim answered 2, then 1" shows.
  EXPECT_EQ(LockTransitionTable[4][4].next[2], 8);
  EXPECT_TRUE(LockTransitionTable[4][4].action == &Lock::QContext::forceLockWithTimeout);
  EXPECT_EQ(LockTransitionTable[1][0].next[5], 1) << "an idle row stays in its state";
}

TEST(LockTable, AnswersAndStatuses) {
  // Answers other than 1, 2, 4 and 8 all fall into outcome 4, including 9, the value used for a
  // failed call.
  const std::pair<std::uint32_t, int> outcomes[] = {{1, 0}, {4, 1}, {2, 2}, {8, 3}, {0, 4}, {3, 4}, {9, 4}};
  for (auto [answer, outcome] : outcomes)
    EXPECT_EQ(Lock::outcomeOfAnswer(answer), outcome) << answer;
  // State and status numbers differ and must not be mixed: state 2 is held and has status 0, while
  // status 2 belongs to state 1, free. States 0, 5 and 6 share status 3, the error status.
  const std::int32_t statuses[] = {3, 2, 0, 1, 4, 3, 3};
  for (int s = 0; s < 7; ++s)
    EXPECT_EQ(Lock::statusOfState(s), statuses[s]) << s;
  EXPECT_TRUE(isLockedElsewhere(LockHeldElsewhere));
  // An expired lock still counts as elsewhere until it is reclaimed.
  EXPECT_TRUE(isLockedElsewhere(LockExpired));
  for (std::int32_t status : {LockHeldHere, LockFree, LockError})
    EXPECT_FALSE(isLockedElsewhere(status)) << status;
}

TEST_F(LockFsmTest, NewMachineKnowsNothing) {
  QGlissomLockFsm fsm;
  EXPECT_TRUE(fsm.isValid());
  EXPECT_EQ(fsm.getLockStatus(), LockError);
  EXPECT_TRUE(sent.empty());
}

// Each case: the resting state, the operation, the controller's answers; the state it ends in
// and the commands sent (time-out, force).
TEST_F(LockFsmTest, Transitions) {
  using Sent = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  enum Op { Refresh, Acquire, Release, Renew, Reclaim };
  struct Case {
    const char *name;
    int from;
    Op op;
    std::deque<std::uint32_t> answers;
    int to;
    Sent commands;
  };
  const Sent none;
  // An answer with no next state makes the machine send the same command a second time; if that
  // answer does not fit either, it ends in state 5. Refresh from state 0 answered 8, 4 thus sends
  // (0, 0) twice and ends in 3. A renew answered 1 instead of 8 is not taken as held: the machine
  // passes through state 6, whose entry asks with (0, 0). With answers 1, 8, 8 that makes three
  // commands and state 5.
  const Case cases[] = {
      {"acquire from nothing known, granted", 0, Acquire, {1}, 2, {{3600, 0}}},
      {"acquire from nothing known, renewed", 0, Acquire, {8}, 2, {{3600, 0}}},
      {"acquire from nothing known, held elsewhere", 0, Acquire, {4}, 3, {{3600, 0}}},
      {"acquire from nothing known, expired", 0, Acquire, {2}, 4, {{3600, 0}}},
      {"acquire from nothing known, odd answer", 0, Acquire, {7}, 5, {{3600, 0}}},
      {"acquire from nothing known, failed call", 0, Acquire, {kCallFailed}, 5, {{3600, 0}}},
      {"refresh from nothing known, free", 0, Refresh, {1}, 1, {{0, 0}}},
      {"refresh from nothing known, 8 twice", 0, Refresh, {8, 8}, 5, {{0, 0}, {0, 0}}},
      {"refresh from nothing known, 8 then 4", 0, Refresh, {8, 4}, 3, {{0, 0}, {0, 0}}},
      {"refresh on a free lock sends nothing", 1, Refresh, {}, 1, none},
      {"acquire a free lock", 1, Acquire, {1}, 2, {{3600, 0}}},
      {"acquire a free lock answered 8 twice", 1, Acquire, {8, 8}, 5, {{3600, 0}, {3600, 0}}},
      {"renew answered 1, then 1", 2, Renew, {1, 1}, 1, {{3600, 0}, {0, 0}}},
      {"renew answered 1, then 8 twice", 2, Renew, {1, 8, 8}, 5, {{3600, 0}, {0, 0}, {0, 0}}},
      {"renew answered 8 keeps it", 2, Renew, {8}, 2, {{3600, 0}}},
      {"refresh a held lock answered 4", 2, Refresh, {4}, 3, {{3600, 0}}},
      {"acquire a held lock answered 2", 2, Acquire, {2}, 4, {{3600, 0}}},
      {"release a held lock", 2, Release, {1}, 1, {{0, 0}}},
      {"reclaim a held lock sends nothing", 2, Reclaim, {}, 2, none},
      {"refresh a lock held elsewhere, now free", 3, Refresh, {1}, 1, {{0, 0}}},
      {"acquire a lock held elsewhere sends nothing", 3, Acquire, {}, 3, none},
      {"release a lock held elsewhere sends nothing", 3, Release, {}, 3, none},
      {"reclaim an expired lock", 4, Reclaim, {1}, 2, {{3600, 1}}},
      {"reclaim an expired lock, now held elsewhere", 4, Reclaim, {4}, 3, {{3600, 1}}},
      {"reclaim answered 2, then 1", 4, Reclaim, {2, 1}, 2, {{3600, 1}, {3600, 1}}},
      {"reclaim answered 8 twice", 4, Reclaim, {8, 8}, 5, {{3600, 1}, {3600, 1}}},
      {"refresh an expired lock sends nothing", 4, Refresh, {}, 4, none},
      {"release an expired lock sends nothing", 4, Release, {}, 4, none},
      {"reclaim after an error sends nothing", 5, Reclaim, {}, 5, none},
      {"release after an error sends nothing", 5, Release, {}, 5, none},
      {"refresh after an error", 5, Refresh, {1}, 1, {{0, 0}}},
  };
  for (const Case &c : cases) {
    // A new machine for each case, so no state carries over from the one before.
    QGlissomLockFsm fsm = machineIn(c.from);
    answers = c.answers;
    switch (c.op) {
    case Refresh:
      EXPECT_EQ(fsm.refreshLock(), Lock::statusOfState(c.to)) << c.name;
      break;
    case Acquire:
      fsm.acquireLock();
      break;
    case Release:
      fsm.releaseLock();
      break;
    case Renew:
      fsm.renewLock();
      break;
    case Reclaim:
      fsm.reclaimLock();
      break;
    }
    EXPECT_EQ(fsm.state(), c.to) << c.name;
    // Read after the operation without sending anything more, which the comparison of sent below
    // confirms.
    EXPECT_EQ(fsm.getLockStatus(), Lock::statusOfState(c.to)) << c.name;
    EXPECT_EQ(sent, c.commands) << c.name;
    EXPECT_TRUE(answers.empty()) << c.name << ": every scripted answer was asked for";
    EXPECT_TRUE(fsm.isValid()) << c.name;
  }
}

TEST_F(LockFsmTest, CopiesCarryTheState) {
  QGlissomLockFsm held = machineIn(Lock::Held);
  QGlissomLockFsm copy(held);
  EXPECT_EQ(copy.getLockStatus(), LockHeldHere);
  // Starts in state 0, so the held state can only come from the assignment.
  QGlissomLockFsm assigned;
  assigned = held;
  EXPECT_EQ(assigned.state(), Lock::Held);
}

TEST_F(LockFsmTest, LockCommandRecord) {
  // Only one answer is queued: the first command uses it, and the second finds the queue empty and
  // fails, which gives the Failed value below.
  answers = {8};
  EXPECT_EQ(QLockManagement().forceLockWithoutTimeout(), 8u);
  ASSERT_EQ(fake.count(kLockPlace), 1);
  EXPECT_EQ(fake.last(kLockPlace)->u(0), 150u);
  EXPECT_EQ(sent.back(), std::make_pair(std::uint64_t(0), std::uint64_t(1)));
  EXPECT_EQ(QLockManagement().lockWithTimeout(60), QLockManagement::Failed) << "a failed call answers 9";
  EXPECT_EQ(sent.back(), std::make_pair(std::uint64_t(60), std::uint64_t(0)));

  // The count stays at the two commands sent above, and the acquire that could not be sent leaves
  // the status at error.
  CacheUser::setCurrentCache(nullptr);
  QGlissomLockFsm fsm;
  fsm.acquireLock();
  EXPECT_EQ(fake.count(kLockPlace), 2) << "no current controller: nothing is sent";
  EXPECT_EQ(fsm.getLockStatus(), LockError);
}

} // namespace
