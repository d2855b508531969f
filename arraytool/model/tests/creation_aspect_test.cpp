// Planning a new logical drive on an array of a hand-built controller over the fake call table:
// the offered levels and defaults, what the receivers hear, the update and notification rules,
// apply and re-planning, and the creation precheck.
#include "drive_fixture.h"

#include "array.h"
#include "controller/scsi_controller.h"
#include "creation/create_logical_drive_aspect.h"
#include "creation/qerror_receiver.h"
#include "drives/logical_drive_checks.h"
#include "raid/raid.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace createplan;

// Writes down each call as a name and a value, in the order it arrives, so a test can compare both
// the content and the sequence of the notifications.
struct Heard : LogicalDriveParameterReceiver {
  std::vector<std::string> said;
  void put(const std::string &what, std::uint64_t value) { said.push_back(what + " " + std::to_string(value)); }
  void setRaid(const Raid &level) override { put("raid", std::uint64_t(level.getCode())); }
  void setStripeSize(std::uint16_t s) override { put("stripe", s); }
  void setStripeSizes(const std::set<std::uint16_t> &sizes) override {
    std::string text;
    for (std::uint16_t s : sizes)
      text += (text.empty() ? "" : ",") + std::to_string(s);
    said.push_back("choices " + text);
  }
  void setSystemModelCode(int code) override { put("model", std::uint64_t(code)); }
  void setSize(std::uint32_t s) override { put("size", s); }
  void setSpacePerDrive(std::uint64_t s) override { put("space", s); }
  void setMaximumSize64(std::uint64_t s) override { put("maxspace", s); }
  void setMaximumSize(std::uint32_t s) override { put("max", s); }
  void setCacheEnabled(bool on) override { put("cache", on); }
  void setSourceVolume(std::uint8_t n) override { put("source", n); }
};

// Collects the codes of reported errors. Taking them also empties the list, so each check sees
// only what was reported since the last one.
struct Problems : ErrorReceiver {
  std::vector<std::int32_t> codes;
  void receive(const QError &error) override { codes.push_back(error.code()); }
  std::vector<std::int32_t> take() { return std::exchange(codes, {}); }
};

// The flags start at the opposite of what the test expects, so a setter that is not called shows
// up as a failure.
struct Capabilities : LogicalDriveCapabilityReceiver {
  std::vector<std::int32_t> levels;
  bool cache = false, stripe = true, quendal = false, access = true, resource = true;
  void setRaidLevels(const std::vector<const Raid *> &offered) override {
    for (const Raid *level : offered)
      levels.push_back(level->getCode());
  }
  void setCachePresent(bool on) override { cache = on; }
  void setStripeSelectable(bool on) override { stripe = on; }
  void setQuendalPossible(bool on) override { quendal = on; }
  void setAccessControlSupported(bool on) override { access = on; }
  void setResourceVolumePossible(bool on) override { resource = on; }
};

using Plan = ReferenceCountHandle<CreateLogicalDriveAspect>;

class CreationTest : public FakeDriveController {
protected:
  QScsiController controller{sys, 150, caps};
  QScsiController bystander{sys, 151, caps}; // current while the tests ask: every operation restores it

  void SetUp() override {
    FakeDriveController::SetUp();
    fake.on(17, fillWith(1, 512, 0));
    // The helpers below dereference the controller's context when they build drives and arrays, so
    // it has to be adopted first.
    controller.adoptContext(OnePathContext());
  }

  // Array 0: `members` drives at port 0 with `blocks` usable each, and the logical drives given by
  // their per-member share of a RAID 0 size (laid out one after the other), each taking `reserved`
  // sectors per member more than that, as the controller reports it.
  QArray &array(int members, std::uint32_t blocks, std::vector<std::uint32_t> drives = {}, bool bigDrives = false,
                std::uint32_t reserved = 0) {
    // Drives and arrays are built with their own controller current; the bystander takes over
    // again at the end, before the test asks anything.
    controller.makeCurrent();
    QDriveBitmap map(16, QDriveBitmap::MaxBuses);
    for (int t = 0; t < members; ++t) {
      physicalDrive(128 + t, 512, blocks, "X");
      controller.physicalDrives().insert(QPhysicalDrive(*controller.context(), 0, std::uint8_t(t), 7, false, false));
      map.set(0, t);
    }
    QLabelledContainer<QLogicalDrive> lds;
    std::uint32_t start = 0;
    for (std::size_t n = 0; n < drives.size(); ++n) {
      // One bit per member, from bit 0: four members give binary 1111.
      std::uint32_t bits = (1u << members) - 1;
      // The share on each member includes the reserved sectors, the total size does not. With
      // three members, a share of 1,000 and 100 reserved, each member gives up 1,100 sectors while
      // the drive reports 3,000.
      configure(int(n), 0, std::uint16_t(members), bits, drives[n] + reserved, start, drives[n] * members, 255, 32, 1);
      // The next drive starts after the reserved sectors too, so the laid-out drives do not
      // overlap.
      start += drives[n] + reserved;
      lds.insert(QLogicalDrive(*controller.context(), DKey(7), ControllerRaidTable(), std::uint8_t(n), bigDrives, false));
    }
    controller.arrays().insert(
        QArray(*controller.context(), 7, map, controller.physicalDrives(), lds, ControllerRaidTable(), bigDrives));
    bystander.makeCurrent();
    return *controller.arrays().get(0);
  }
  QArray &live() { return *controller.arrays().get(0); }
  void expectRestored() { EXPECT_EQ(QScsiController::current(), &bystander) << "the current controller is restored"; }
  // A figure of a live logical drive, read with its controller current.
  template <class F> auto onController(F f) {
    // The result is held by value before the previous controller is restored, so the function must
    // not hand back something that still needs its controller to be current.
    CurrentScope guard(controller);
    auto result = f();
    guard.restore();
    return result;
  }
  // The context of a re-plan of logical drive `number` of the array.
  OnePathContext replanning(std::uint8_t number) {
    // Naming a logical drive in the context is what turns a new plan into a re-plan. The context
    // holds pointers to live objects, so the array and the drive must outlive its use.
    OnePathContext context;
    context.setController(&controller);
    context.setCache(&controller.cache());
    context.setArray(&live());
    context.setLogicalDrive(onController([&] { return live().logicalDrives().get(number); }));
    return context;
  }
};

TEST(CreationRules, TablesAreData) {
  // The sizes are checked at compile time, so adding or dropping a rule stops the build until the
  // figures here are revised.
  static_assert(std::size(kUpdateRules) == 16 && std::size(kNotifyRules) == 31);
  EXPECT_EQ(kUpdateRules[0].event, Everything);
  EXPECT_EQ(kUpdateRules[0].action, Update::ApplyRaidLevel);
  EXPECT_EQ(kUpdateRules[4].condition, UpdateCondition::ControllerHasCache) << "cache on a controller with one";
  EXPECT_EQ(kUpdateRules[15].event, SourceVolumeChanged);
  EXPECT_EQ(kUpdateRules[15].action, Update::Nothing);
  EXPECT_EQ(kNotifyRules[0].action, Notify::TellRaidLevel);
  EXPECT_EQ(kNotifyRules[30].event, SizeChanged);
  EXPECT_EQ(kNotifyRules[30].action, Notify::TellArraySpace);
  // Counts the notification rules for each event. The figures add up to 11 + 7 + 4 + 4 + 5 = 31,
  // and the last two events have no rule.
  int perEvent[7] = {};
  for (const NotifyRule &rule : kNotifyRules)
    ++perEvent[rule.event];
  EXPECT_EQ(std::vector<int>(perEvent, perEvent + 7), (std::vector<int>{11, 7, 4, 4, 5, 0, 0}));
}

// Four members with 100,010 free sectors each: RAID 5 (the last level the table offers) with its
// default stripe and the largest usable size, and a receiver that learns all of it at once.
TEST_F(CreationTest, NewPlanAndWhatAReceiverHears) {
  QArray &a = array(4, 100010);
  Plan plan = a.createLogicalDriveAspect();
  expectRestored();
  ASSERT_TRUE(plan && plan->isValid());
  std::vector<std::int32_t> offered;
  for (const Raid *level : plan->offeredRaidLevels())
    offered.push_back(level->getCode());
  EXPECT_EQ(offered, (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(plan->raidLevel()->getCode(), 3);
  EXPECT_EQ(plan->stripeSize(), 32);
  EXPECT_EQ(plan->modelCode(), 0xFD00);
  // Four members under RAID 5 leave three for data, at most 300,030 sectors. That is 36 whole
  // cylinders of 8,160 and a remainder, hence 36 x 8,160 = 293,760.
  EXPECT_EQ(plan->size(), 293760u);
  EXPECT_TRUE(plan->cacheEnabled()) << "the controller has a cache";
  EXPECT_EQ(plan->sourceVolume(), 33);

  Heard heard;
  // Attaching a receiver replays the whole plan to it. The space figure counts parity as well:
  // 293,760 / 3 x 4 = 391,680. The model 64768 is 0xFD00 in decimal.
  plan->setParameterReceiver(&heard);
  EXPECT_EQ(heard.said, (std::vector<std::string>{"raid 3", "choices 16,32,64,128", "stripe 32", "model 64768",
                                                  "size 293760", "space 391680", "max 293760", "maxspace 391680",
                                                  "cache 1"}));
  expectRestored();

  Capabilities caps;
  plan->describe(caps);
  EXPECT_EQ(caps.levels, offered);
  EXPECT_TRUE(caps.cache);
  EXPECT_FALSE(caps.stripe) << "the base family's capability flag";
  EXPECT_TRUE(caps.quendal) << "every level keeps its stripe sizes under both models";
  EXPECT_FALSE(caps.access);
  EXPECT_FALSE(caps.resource);

  // Planning alone must leave the array without a logical drive; only applying the plan adds one.
  EXPECT_EQ(onController([&] { return live().logicalDriveCount(); }), 0) << "nothing reaches the configuration";
  plan->clearParameterReceiver(&heard);
  plan->reset();
  EXPECT_EQ(heard.said.size(), 9u) << "a cleared receiver hears nothing";
}

TEST_F(CreationTest, SizesAreRoundedToCylinders) {
  array(4, 100010);
  Plan plan = live().createLogicalDriveAspect();
  Problems problems;
  plan->setErrorReceiver(&problems);
  // The plan keeps the requested size, cut to the maximum, while the planned drive reports it in
  // whole cylinders. Code 786 says that rounding took something away, 787 that nothing usable is
  // left.
  struct Case {
    std::uint64_t requested, usable;
    std::vector<std::int32_t> codes;
  } cases[] = {
      {40000, 32640, {786}},   // four cylinders of 8,160
      {8000, 0, {787}},        // below two cylinders
      {16320, 16320, {}},      // exactly two
      {900000, 293760, {}},    // clamped to the maximum first, which is whole cylinders
  };
  for (const Case &c : cases) {
    plan->setSize(c.requested);
    EXPECT_EQ(plan->size(), std::min<std::uint64_t>(c.requested, 293760)) << c.requested;
    EXPECT_EQ(onController([&] { return plan->plannedDrive()->getSize(); }), c.usable) << c.requested;
    EXPECT_EQ(problems.take(), c.codes) << c.requested;
  }
  expectRestored();

  // The same value twice: the plan is updated once (a drive changed behind its back stays as it
  // is), the notifications run both times.
  plan->setSize(40000);
  problems.take();
  CurrentScope guard(*(plan->planningController()));
  // Changes the planned drive directly, past the plan, so that an update by the plan would be
  // visible as a return to 40,000.
  plan->plannedDrive()->setRequestedSize(50000);
  guard.restore();
  Heard heard;
  plan->setParameterReceiver(&heard);
  // Attaching has already replayed everything, so the log is emptied to leave only what the next
  // call causes.
  heard.said.clear();
  plan->setSize(40000);
  EXPECT_EQ(plan->plannedDrive()->getRequestedSize(), 50000u) << "no update for an unchanged value";
  // The figures come from the drive, not from the argument: 50,000 rounds down to 6 x 8,160 =
  // 48,960, and with parity that takes 48,960 / 3 x 4 = 65,280.
  EXPECT_EQ(heard.said, (std::vector<std::string>{"size 48960", "space 65280"})) << "notified again";
  EXPECT_EQ(problems.take(), (std::vector<std::int32_t>{786}));
  plan->clearErrorReceiver(&problems);
  plan->setSize(8000);
  EXPECT_TRUE(problems.codes.empty()) << "no error receiver, no reports";
}

TEST_F(CreationTest, LevelStripeAndQuendalChanges) {
  array(4, 100010);
  Plan plan = live().createLogicalDriveAspect();
  plan->setSize(100000);
  std::unique_ptr<Raid> raid0(createRaid(0));
  // A change of level drops the chosen 100,000 and goes to the new maximum. 391,680 is 48
  // cylinders, or 97,920 sectors on each of the four members.
  plan->setRaidLevel(*raid0);
  EXPECT_EQ(plan->stripeSize(), 256) << "the level's default stripe";
  EXPECT_EQ(plan->size(), 391680u) << "the new maximum";
  EXPECT_EQ(plan->offeredStripeSizes(), (std::set<std::uint16_t>{16, 32, 64, 128, 256, 512}));

  plan->setSize(100000);
  plan->setStripeSize(64);
  EXPECT_EQ(plan->size(), 100000u) << "a stripe change keeps a size below the maximum";
  plan->setStripeSize(100);
  EXPECT_EQ(plan->stripeSize(), 256) << "a stripe the table does not list falls back to the default";

  plan->enableQuendal();
  EXPECT_EQ(plan->modelCode(), 0xFE00);
  // Switching the model also moves the size to the maximum, since the cylinder size and with it
  // the usable figure differ between the models.
  EXPECT_EQ(plan->size(), plan->usableSize(0xFE00));
  EXPECT_EQ(plan->size() % 16065, 0u) << "whole cylinders of 255 x 63";
  EXPECT_EQ(plan->plannedDrive()->getSystemModelCode(), 0xFE00);
  // A size below the maximum, so that its loss when the model is switched back can be seen.
  plan->setSize(50000);
  plan->disableQuendal();
  EXPECT_EQ(plan->size(), 391680u) << "back to the maximum of the default model";
  EXPECT_TRUE(plan->isValid());
  expectRestored();
}

// Fifteen members: RAID 5 is offered (its minimum is met) but every notification of events 0
// and 1 reports its limit; RAID 4 reports its own.
TEST_F(CreationTest, TooManyDrivesForTheLevel) {
  array(15, 100010);
  Plan plan = live().createLogicalDriveAspect();
  ASSERT_EQ(plan->raidLevel()->getCode(), 3);
  Problems problems;
  plan->setErrorReceiver(&problems);
  Heard heard;
  plan->setParameterReceiver(&heard);
  plan->reset();
  std::unique_ptr<Raid> raid5(createRaid(3)), raid4(createRaid(1));
  plan->setRaidLevel(*raid5);
  plan->setStripeSize(64);
  plan->setSize(100000);
  // The 786 at the end belongs to the size: 100,000 is not a whole number of cylinders and rounds
  // down to 97,920. It is reported as usual although the level is already over its limit.
  EXPECT_EQ(problems.take(), (std::vector<std::int32_t>{1069, 1069, 1069, 786}));
  plan->setRaidLevel(*raid4);
  EXPECT_EQ(problems.take(), (std::vector<std::int32_t>{1070}));
}

TEST_F(CreationTest, ApplyReplacesItsDriveAndReplanningReusesItsSpace) {
  array(4, 100010);
  {
    Plan plan = live().createLogicalDriveAspect();
    // Applied first at the full size. The second apply has to remove that drive before its own can
    // fit.
    plan->apply();
    plan->setSize(100000);
    plan->apply();
    expectRestored();
    ASSERT_EQ(onController([&] { return live().logicalDriveCount(); }), 1) << "the earlier drive was replaced";
    QLogicalDrive *drive = onController([&] { return live().logicalDrives().get(plan->appliedNumber()); });
    ASSERT_NE(drive, nullptr);
    // 100,000 holds 12 whole cylinders, 12 x 8,160 = 97,920. The 3 below is the code of RAID 5.
    EXPECT_EQ(onController([&] { return drive->getSize(); }), 97920u);
    EXPECT_EQ(onController([&] { return drive->getFaultTolerance(); }), 3);
    EXPECT_EQ(onController([&] { return drive->getMemberCount(); }), 4);
  }
  {
    Plan second = live().createLogicalDriveAspect();
    EXPECT_LT(second->size(), 293760u) << "the applied drive takes space";
    // Number 0 is held by the applied drive, so the next plan takes the lowest free one.
    EXPECT_EQ(second->plannedNumber(), 1);
  }

  OnePathContext context = replanning(0);
  CreateLogicalDriveAspect replan(context);
  expectRestored();
  ASSERT_TRUE(replan.isReplanning());
  EXPECT_EQ(replan.size(), 97920u) << "the drive's own size";
  EXPECT_EQ(replan.raidLevel()->getCode(), 3);
  // The drive being re-planned must not count against itself, or it could never grow beyond the
  // space left beside it.
  EXPECT_EQ(replan.usableSize(0xFD00), 293760u) << "its old space counts as free";
  replan.setSize(200000);
  replan.apply();
  EXPECT_EQ(onController([&] { return live().logicalDriveCount(); }), 1) << "replaced in place";
  // 200,000 holds 24 whole cylinders, 24 x 8,160 = 195,840. Looking the drive up under number 0
  // shows that the number was kept.
  EXPECT_EQ(onController([&] { return live().logicalDrives().get(0)->getSize(); }), 195840u);
  expectRestored();
}

// No source volume is ever offered, yet a source set on a plan is written as a resource volume
// (volume type 1 and its source drive), a re-plan of that drive starts from it, and clearing it
// makes the drive a data volume again.
TEST_F(CreationTest, ASourceVolumeIsAppliedAndKeptWhenReplanned) {
  array(4, 100010);
  // Reads the volume type and the source drive as a pair. A missing drive gives -1 for both, which
  // matches none of the expected values, so the check fails instead of dereferencing null.
  auto volume = [&](std::uint8_t number) {
    return onController([&] {
      QLogicalDrive *drive = live().logicalDrives().get(number);
      return drive ? std::make_pair(int(drive->getVolumeType()), int(drive->getSourceDrive())) : std::make_pair(-1, -1);
    });
  };
  Plan plan = live().createLogicalDriveAspect();
  Heard heard;
  plan->setParameterReceiver(&heard);
  plan->setSourceVolume(2);
  plan->apply();
  EXPECT_EQ(volume(plan->appliedNumber()), std::make_pair(1, 2));
  // Attached again after the source was set, so the full replay would mention it if a rule told
  // it.
  plan->setParameterReceiver(&heard);
  for (const std::string &said : heard.said)
    EXPECT_NE(said.rfind("source", 0), 0u) << "without source-volume choices the source is not told";
  plan->clearParameterReceiver(&heard);

  OnePathContext context = replanning(0);
  CreateLogicalDriveAspect replan(context);
  EXPECT_EQ(replan.sourceVolume(), 2) << "taken from the drive";
  replan.apply();
  EXPECT_EQ(volume(0), std::make_pair(1, 2));
  // The same plan is applied twice, so the second apply has to rewrite the volume type of the
  // drive the first one wrote.
  replan.clearSourceVolume();
  replan.apply();
  EXPECT_EQ(volume(0).first, 0) << "a data volume again";
  expectRestored();
}

// The existing drive takes 1,100 sectors per member on the controller although its size needs
// only 1,000: the new drive starts after the 1,100, never inside the existing one.
TEST_F(CreationTest, ANewDriveStartsWhereTheExistingOnesEnd) {
  // Three members, one drive with a share of 1,000 and 100 reserved: the helper reports 1,100
  // sectors used from offset 0. A start worked out from the drive's size, 3,000 / 3 = 1,000, would
  // overlap its last 100.
  array(3, 100010, {1000}, false, 100);
  Plan plan = live().createLogicalDriveAspect();
  ASSERT_TRUE(plan->isValid());
  EXPECT_EQ(plan->plannedDrive()->getStartOffset(), 1100u);
  plan->apply();
  EXPECT_EQ(onController([&] { return live().logicalDrives().get(1)->getStartOffset(); }), 1100u);
  EXPECT_EQ(onController([&] { return live().logicalDrives().get(0)->getSpacePerDrive(); }), 1100u);
}

TEST_F(CreationTest, NoLevelFitsAndThePrecheck) {
  // A single member, one sector short of 32,640, which is four cylinders of 8,160.
  array(1, 32639);
  Plan plan = live().createLogicalDriveAspect();
  // With no level to offer, the plan stays usable as an object but empty: a null level, zero
  // stripe and size, and not valid. Callers must check validity before they use the level.
  EXPECT_TRUE(plan->offeredRaidLevels().empty());
  EXPECT_EQ(plan->raidLevel(), nullptr);
  EXPECT_EQ(plan->stripeSize(), 0);
  EXPECT_EQ(plan->size(), 0u);
  EXPECT_FALSE(plan->isValid());
  QError error;
  EXPECT_FALSE(live().canCreateLogicalDrive(error));
  EXPECT_EQ(error.code(), 1047);
  expectRestored();
}

TEST_F(CreationTest, PrecheckRefusals) {
  // The 32 drives take only 32,000 of the 100,010 sectors on each member, so the refusal comes
  // from the numbers and not from lack of space.
  array(3, 100010, std::vector<std::uint32_t>(32, 1000));
  QError error;
  EXPECT_FALSE(live().canCreateLogicalDrive(error)) << "every logical-drive number in use";
  EXPECT_EQ(error.code(), 283);
  expectRestored();

  // The arrays go before the physical drives they were built from.
  controller.arrays().clear();
  controller.physicalDrives().clear();
  array(3, 100010);
  EXPECT_TRUE(live().canCreateLogicalDrive(error));
  controller.makeCurrent();
  // The last argument marks the drive as failed. It sits at target 1, inside the array's three
  // members.
  live().physicalDrives().insert(QPhysicalDrive(*controller.context(), 0, 1, 7, false, true));
  bystander.makeCurrent();
  EXPECT_FALSE(live().canCreateLogicalDrive(error)) << "a failed member";
  EXPECT_EQ(error.code(), 299);
  expectRestored();
}

TEST_F(CreationTest, LargeDrivesOnlyOnArraysExemptFromTheCap) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    controller.arrays().clear();
    controller.physicalDrives().clear();
    // Four members of 400,000,000 sectors leave RAID 5 about 1.2 billion for data, so the members
    // do not limit the size asked for below.
    array(4, 400000000, {}, big);
    Plan plan = live().createLogicalDriveAspect();
    Problems problems;
    plan->setErrorReceiver(&problems);
    // One sector above the cap of 1,052,819,775, which is 65,535 cylinders of 16,065. An array
    // under the cap cuts the request by that one sector and reports nothing; an exempt one keeps
    // it and reports 789.
    plan->setSize(1052819776);
    EXPECT_EQ(problems.take(), big ? std::vector<std::int32_t>{789} : std::vector<std::int32_t>{})
        << "the cap clamps the size first";
    EXPECT_EQ(plan->size(), big ? 1052819776u : 1052819775u);
  }
}

// The array's aspect slot: a second creation aspect replaces the first in the slot, and the first
// handle keeps working until it is dropped.
TEST_F(CreationTest, AskingTwiceKeepsTheFirstHandleWorking) {
  array(4, 100010);
  Plan first = live().createLogicalDriveAspect();
  Plan second = live().createLogicalDriveAspect();
  EXPECT_NE(first.get(), second.get());
  ASSERT_TRUE(first && first->isValid());
  first->setSize(100000);
  EXPECT_EQ(first->size(), 100000u);
  EXPECT_EQ(second->size(), 293760u) << "the plans are apart";
  // Dropping the older handle must not empty the slot, which by now belongs to the second aspect.
  // The slot becomes free only when that one is dropped as well.
  first = Plan();
  EXPECT_TRUE(second->isValid());
  EXPECT_TRUE(live().isAspectInUse());
  second = Plan();
  EXPECT_FALSE(live().isAspectInUse());
}

} // namespace
