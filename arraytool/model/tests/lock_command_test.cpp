// The lock through a Glissom controller object and modelcall's lock command, against a fake
// controller that keeps its lock the way a shared storage system does.
#include "controller_fixture.h"
#include "drives/one_path_context.h"
#include "families/external_controllers.h"
#include "tools/modelcall_lock.h"

#include <sstream>
#include <vector>

namespace {

constexpr int kLockCommandPlace = 59;

// The controller's side: a time-out of 0 releases or asks, a non-zero one takes or renews; a
// forced request takes a lock held elsewhere or expired. Answers 1 granted, 2 expired, 4 held
// elsewhere, 8 renewed.
class GlissomLockTest : public FakeSysTest {
protected:
  // The lock as the controller sees it. The command handler changes it, and tests set it directly
  // to play another machine's part.
  enum class Lease { Free, HeldHere, HeldElsewhere, Expired } lease = Lease::Free;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sent;
  FakeControllerImage image;
  OnePathContext prototype;
  std::uint16_t handle = 150;

  void SetUp() override {
    serveImage(fake, image);
    serveOtherCommands(fake);
    // The handler's result of 0 says only that the call went through. Whether the lock was granted
    // travels in the answer word, so a refusal is still a successful call.
    fake.on(kLockCommandPlace, [this](FakeCall &c) {
      sent.emplace_back(c.u(1), c.u(2));
      bool take = c.u(1) != 0, force = c.u(2) != 0;
      std::uint32_t answer = 1;
      switch (lease) {
      case Lease::HeldElsewhere:
      case Lease::Expired:
        // Neither a plain request nor a forced one without a time-out changes a lock that is
        // elsewhere or expired. On an expired lease (3600, 0) answers 2, while (3600, 1) moves it
        // to HeldHere and answers 1.
        if (take && force)
          lease = Lease::HeldHere;
        else
          answer = lease == Lease::Expired ? 2 : 4;
        break;
      case Lease::HeldHere:
        if (take)
          answer = 8;
        else
          lease = Lease::Free;
        break;
      case Lease::Free:
        if (take)
          lease = Lease::HeldHere;
        break;
      }
      *c.ptr<std::uint32_t>(3) = answer;
      return IfaceResult(0);
    });
  }
  // The current cache is shared state that outlives the test's controllers, so it is cleared
  // before the next test.
  void TearDown() override { CacheUser::setCurrentCache(nullptr); }
  // Each call gives a controller that has not yet asked about its lock, whereas lease and sent
  // belong to the fixture and carry over until a test resets them.
  QScsiController glissom() {
    QHostControllerHandle adapter{QSystemBoardHostController()};
    QGlissomController family(sys, handle, adapter);
    return QScsiController(prototype, sys, handle, family);
  }
  std::string run(QScsiController &controller, std::vector<std::string> events, int expected = 0) {
    std::ostringstream out;
    EXPECT_EQ(runLockCommand(controller, events, out), expected);
    return out.str();
  }
};

TEST_F(GlissomLockTest, LockCommandLines) {
  struct Case {
    const char *name;
    decltype(lease) start;
    std::vector<std::string> events;
    std::string printed;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> words;
  };
  // Printed statuses are the tool's view, words are what reached the controller. With the lock
  // held elsewhere, acquire is answered 4 and prints 1, reclaim sends nothing because the lock is
  // not known to be expired, and refresh asks with (0, 0); three events therefore leave two words.
  // In the last case both status events only print what is known, and renew is answered 8, which
  // keeps the lock.
  const Case cases[] = {
      {"expired, then reclaimed", Lease::Expired, {"acquire", "reclaim"},
       "lock acquire status 4\nlock reclaim status 0\n", {{3600, 0}, {3600, 1}}},
      {"held elsewhere", Lease::HeldElsewhere, {"acquire", "reclaim", "refresh"},
       "lock acquire status 1\nlock reclaim status 1\nlock refresh status 1\n", {{3600, 0}, {0, 0}}},
      {"free: take, renew, release", Lease::Free, {"status", "acquire", "renew", "release", "status"},
       "lock status status 3\nlock acquire status 0\nlock renew status 0\nlock release status 2\nlock status "
       "status 2\n",
       {{3600, 0}, {3600, 0}, {0, 0}}},
  };
  for (const Case &c : cases) {
    QScsiController controller = glissom();
    lease = c.start;
    // Cleared after the controller is built, so that words holds only what the events send.
    sent.clear();
    EXPECT_EQ(run(controller, c.events), c.printed) << c.name;
    EXPECT_EQ(sent, c.words) << c.name;
  }
  QScsiController controller = glissom();
  sent.clear();
  // The valid acquire ahead of the unknown event is not carried out either, hence the empty
  // output.
  EXPECT_EQ(run(controller, {"acquire", "steal"}, 2), "");
  EXPECT_TRUE(sent.empty()) << "an unknown event stops the command before anything is sent";
}

TEST_F(GlissomLockTest, LockHeldElsewhereBuildsNothing) {
  QScsiController controller = glissom();
  lease = Lease::HeldElsewhere;
  controller.acquireLock();
  controller.reload();
  EXPECT_TRUE(controller.getStatusErrors().containsCode(280));
  EXPECT_EQ(controller.physicalDrives().count(), 0);
  EXPECT_EQ(controller.arrays().count(), 0);

  TestCapabilities caps;
  // A second controller with another handle is made current, so a lock operation that left its own
  // controller current would show.
  QScsiController bystander(sys, 99, caps);
  bystander.makeCurrent();
  lease = Lease::Free;
  // The refresh is needed: a machine that believes the lock is held elsewhere sends nothing on
  // acquire. Refresh asks with (0, 0) and learns that the lock is free, and only then does acquire
  // send (3600, 0).
  controller.refreshLock();
  controller.acquireLock();
  EXPECT_EQ(controller.getLockStatus(), LockHeldHere);
  EXPECT_EQ(QScsiController::current(), &bystander) << "the lock operations restore the current controller";
}

} // namespace
