/*
 * Checks how number sources count their holders, how a controller becomes and stops being current,
 * and how the transformation aspect decides whether an expansion may start. Making a controller
 * current also selects its cache and its array number source and, when it was not current before,
 * starts a new selection generation. These are shared static state, so the controller fixtures
 * clear the current cache when they end. The transformation tests first set family flags and faked
 * call answers, then ask the aspect, which gives its reason as an error code.
 */
#include "controller/scsi_controller.h"
#include "model/commands/data_atoms.h"
#include "model_fixture.h"
#include "transformation_capability.h"

namespace {

// A number is held by a count of users, not by a flag, and calls made with another generation are
// ignored.
TEST(NumberSource, CountsUnderItsGeneration) {
  QArrayNumberSource s;
  s.setGeneration(4);
  for (std::uint8_t n : {0, 1, 3})
    s.markUsed(n, 4);
  s.markUsed(1, 4);
  EXPECT_EQ(s.getNextFree(), 2);
  EXPECT_EQ(s.countUsed(), 3) << "a number counts once however many hold it";
  s.markUsed(2, 5);
  s.markUsed(40, 4);
  EXPECT_EQ(s.getNextFree(), 2) << "another generation or a number beyond the capacity changes nothing";
  // Number 1 was marked twice, so the first release leaves one holder and the count of used
  // numbers stays at 3.
  s.release(1, 4);
  EXPECT_EQ(s.countUsed(), 3);
  // The second release frees number 1. The third finds no holder and must not push the count below
  // zero.
  s.release(1, 4);
  s.release(1, 4);
  EXPECT_EQ(s.getNextFree(), 1);
  // With 0 to 31 all held no number is left, and the source says so with a special value instead
  // of a number.
  for (std::uint8_t n = 0; n < 32; ++n)
    s.markUsed(n, 4);
  EXPECT_EQ(s.getNextFree(), QNumberSource::NoNumber);
}

TEST(NumberSource, ManyHoldersNeverWrap) {
  QLogicalDriveNumberSource s;
  // 300 holders are more than an eight-bit count can hold (255), so the count must not fall back
  // to zero while the number is in use.
  for (int i = 0; i < 300; ++i)
    s.markUsed(0, 0);
  s.release(0, 0);
  EXPECT_NE(s.getNextFree(), 0) << "still held after 299 holders remain";
}

class ControllerTest : public FakeSysTest {
protected:
  TestCapabilities caps;
  // The current cache is static and outlives the test, so it is cleared to keep the next test from
  // starting with a stale pointer.
  void TearDown() override { CacheUser::setCurrentCache(nullptr); }
};

TEST_F(ControllerTest, CurrentControllerRule) {
  auto a = std::make_unique<QScsiController>(sys, 150, caps);
  auto b = std::make_unique<QScsiController>(sys, 151, caps);
  a->makeCurrent();
  std::uint16_t g = QScsiController::selectionGeneration();
  EXPECT_EQ(CacheUser::cache(), &a->cache());
  EXPECT_EQ(currentArrayNumberSource(), &a->arrayNumberSource());
  a->makeCurrent();
  EXPECT_EQ(QScsiController::selectionGeneration(), g) << "already current: no new generation";

  // An atom built for A's cache switches the cache; making A current again still resets it.
  CacheUser::setCurrentCache(&b->cache());
  a->makeCurrent();
  EXPECT_EQ(CacheUser::cache(), &a->cache());

  // The number source of the first controller keeps the generation it was given when selected,
  // which is how numbers marked under an older selection are told apart.
  b->makeCurrent();
  EXPECT_NE(QScsiController::selectionGeneration(), g);
  EXPECT_EQ(a->arrayNumberSource().getGeneration(), g);
  a.reset();
  EXPECT_EQ(CacheUser::cache(), &b->cache()) << "destroying a controller that is not current changes nothing";
  // Destroying the current controller clears the cache, the current pointer and the number source
  // together, so none of them is left dangling.
  b.reset();
  EXPECT_EQ(CacheUser::cache(), nullptr);
  EXPECT_EQ(QScsiController::current(), nullptr);
  EXPECT_EQ(currentArrayNumberSource(), nullptr);
}

TEST_F(ControllerTest, GuardRestoresOnlyALiveController) {
  QScsiController a(sys, 150, caps), b(sys, 151, caps);
  a.makeCurrent();
  {
    // The guard makes its controller current at once and puts the previous one back when the block
    // ends.
    CurrentScope guard(b);
    EXPECT_EQ(QScsiController::current(), &b);
  }
  EXPECT_EQ(QScsiController::current(), &a);

  auto gone = std::make_unique<QScsiController>(sys, 152, caps);
  gone->makeCurrent();
  CurrentScope guard(b);
  // Destroyed while the guard still remembers it as the previous controller, so restoring must
  // notice that it is gone.
  gone.reset();
  guard.restore();
  EXPECT_EQ(QScsiController::current(), &b) << "a destroyed controller is not restored";
}

// A composite context with a controller part and a cache part.
struct TestContext : ScsiControllerContext, CacheContext {
  // Returns the composite type, so a copy made through either base keeps both the controller and
  // the cache.
  TestContext *clone() const override { return new TestContext(*this); }
  bool isValid() const override { return true; }
};

class TransformationTest : public ControllerTest {
protected:
  QScsiController controller{sys, 150, caps};
  std::unique_ptr<ControllerTransformationCapabilityAspect> aspect;

  void SetUp() override {
    TestContext ctx;
    ctx.setController(&controller);
    ctx.setCache(&controller.cache());
    // The context is local to the set-up, so the aspect cannot depend on it after this method
    // returns.
    aspect = std::make_unique<ControllerTransformationCapabilityAspect>(ctx);
    cacheStatus(0, 0);
    fake.answer(60, 1); // the controller answers the active test
  }
  void cacheStatus(std::uint8_t board, std::uint8_t word32) {
    // The two bytes are captured by value because the handler runs long after this method has
    // returned. The rest of the 512-byte answer is zero.
    fake.on(20, [=](FakeCall &c) {
      std::memset(c.ptr(1), 0, 512);
      c.ptr(1)[210] = board;
      c.ptr(1)[32] = word32;
      return IfaceResult{0};
    });
    controller.cache().discard();
  }
  // Sets the four family flags the decision reads. The firmware flag defaults to true so that a
  // test reaches the later steps unless it asks otherwise.
  void answers(bool supported, bool throughCache, bool memory, bool firmware = true) {
    auto &f = controller.family();
    f.supportsExpansion = supported;
    f.transformsThroughCache = throughCache;
    f.transformationMemory = memory ? 1 : 0;
    f.supportsExpansion2 = firmware;
  }
};

TEST_F(TransformationTest, DecisionTable) {
  // Memory is judged before support: with neither, the code is 1076, not 1073. Missing memory
  // gives 1077 instead when expansion is supported, runs through the cache and no board is
  // present. Once memory is there, only lack of support refuses.
  struct Case {
    bool supported, throughCache, board, memory;
    int code;
  };
  const Case cases[] = {
      {true, true, true, false, 1076},  {true, true, false, false, 1077}, {false, false, false, false, 1076},
      {false, false, false, true, 1073}, {true, false, true, true, 0},     {false, true, true, true, 1073},
      {true, true, false, true, 0},
  };
  for (const Case &c : cases) {
    answers(c.supported, c.throughCache, c.memory);
    cacheStatus(c.board ? 1 : 0, 0);
    // Starts at 999 so that a success must actively reset the code to 0.
    QError error(999);
    bool ok = aspect->canExpand(error);
    EXPECT_EQ(ok, c.code == 0) << c.supported << c.throughCache << c.board << c.memory;
    EXPECT_EQ(error.code(), c.code) << c.supported << c.throughCache << c.board << c.memory;
  }
}

TEST_F(TransformationTest, LaterStepsAndTheirOrder) {
  answers(true, false, true, false);
  QError error;
  EXPECT_FALSE(aspect->canExpand(error));
  EXPECT_EQ(error.code(), 1074);

  answers(true, false, true);
  controller.family().hasExpandingLogicalDrive = true;
  EXPECT_FALSE(aspect->canExpand(error));
  EXPECT_EQ(error.code(), 1078);
  controller.family().hasExpandingLogicalDrive = false;

  // Battery low is passed on only with a cache board.
  QError low(259);
  low.addController(7);
  controller.getStatusErrors().add(low);
  EXPECT_TRUE(aspect->canExpand(error));
  cacheStatus(1, 0);
  EXPECT_FALSE(aspect->canExpand(error));
  EXPECT_EQ(error.code(), 259);
  EXPECT_TRUE(error.hasControllers());
  // Removed so that the next refusal can come only from byte 32.
  controller.getStatusErrors().clear();

  // Bit 2 of byte 32 refuses only when a cache board is present; the same bit without a board is
  // ignored.
  cacheStatus(1, 4);
  EXPECT_FALSE(aspect->canExpand(error));
  EXPECT_EQ(error.code(), 1079);
  cacheStatus(0, 4);
  EXPECT_TRUE(aspect->canExpand(error));
}

TEST_F(TransformationTest, TransformationBufferBitAndFailSafe) {
  answers(true, false, true);
  controller.family().hasTransformationBuffer = true;
  fake.on(88, fillWith(1, 40, 0x00));
  QError error;
  EXPECT_FALSE(aspect->canExpand(error)) << "expansion bit clear: not supported";
  EXPECT_EQ(error.code(), 1073);
  fake.on(88, fillWith(1, 40, 0x01));
  // The earlier answer with the clear bit may still be cached, and the new handler would not be
  // asked without this.
  controller.cache().discard();
  EXPECT_TRUE(aspect->canExpand(error));

  fake.answer(40, 3); // slot 3
  fake.on(38, [](FakeCall &c) {
    // The answer is a mask with one bit per slot: slot 3 is tested against 1 << 3 = 8.
    c.ptr<std::uint32_t>(1)[0] = 1u << 3;
    return IfaceResult{1};
  });
  EXPECT_FALSE(aspect->canExpand(error));
  EXPECT_EQ(error.code(), 1080);
  // Shifting a 32-bit value by 40 is undefined in C++, so such a slot must be turned away before
  // the mask is tested.
  fake.answer(40, 40); // a slot above 31 reads "not enabled"
  EXPECT_TRUE(aspect->canExpand(error));
}

TEST_F(TransformationTest, ChecksRestoreTheCurrentController) {
  QScsiController other(sys, 151, caps);
  other.makeCurrent();
  answers(true, false, true);
  QError error;
  aspect->canMigrateRaid(error);
  EXPECT_EQ(QScsiController::current(), &other);
  EXPECT_EQ(CacheUser::cache(), &other.cache());
  // With no transformation memory the answer rests on whether the family transforms through the
  // cache, so flipping that one flag turns it from false to true.
  controller.family().transformationMemory = 0;
  EXPECT_FALSE(aspect->canTransform());
  controller.family().transformsThroughCache = true;
  EXPECT_TRUE(aspect->canTransform());
}

} // namespace
