// The automatic configurator's options and choices over the fake controller: plan levels, the
// best plan level of a grouping, achievability, the offered RAID levels and the defaults of the
// highest RAID level and the spare, the existing plan level, binding and copying.
#include "autoconfig_fixture.h"

#include "autoconfig/auto_configurator.h"

#include <gtest/gtest.h>

namespace {

// Adds what the option tests share: a grouping built the way the configurator judges a plan level,
// and a freshly bound configurator.
class AutoConfigOptionsTest : public AutoConfigTest {
protected:
  // The grouping that judging a plan level makes: every error-free drive, the level's maximum.
  DriveSizeGrouping groupingFor(std::int32_t planLevel) {
    DriveSizeGrouping grouping;
    // The maximum depends on the plan level, so the same drives can group differently: a grouping
    // made for one level must not be used to judge another with a different maximum.
    grouping.setMaxGroupSize(AutoConfigurator::maxDrivesForPlanLevel(planLevel));
    for (auto d = controller.physicalDrives().begin(); d.isValid(); ++d)
      if (d->hasNoErrors())
        grouping.addDrive(d->getNumber(), AutoConfigurator::driveSize(*d));
    grouping.formGroups();
    return grouping;
  }
  // Tests that change the drives or tables call this again, because binding also takes the saved
  // copy of the controller as it stands at that moment.
  AutoConfigurator bound() {
    AutoConfigurator configurator;
    configurator.setController(&controller);
    return configurator;
  }
};

TEST_F(AutoConfigOptionsTest, PlanLevelConversions) {
  // Indexed by plan level. From 2 to 9 the levels come in pairs, the even one without a spare and
  // the odd one with it: 6 and 7 both give code 3. Values outside 1 to 9 give 0, the same answer
  // as RAID 0, so the result alone does not show a bad plan level.
  const std::int32_t levelOf[11] = {0, 0, 2, 2, 1, 1, 3, 3, 5, 5, 0};
  for (std::int32_t p = 0; p <= 10; ++p)
    EXPECT_EQ(AutoConfigurator::levelOfPlanLevel(p), levelOf[p]) << p;
  EXPECT_EQ(AutoConfigurator::levelOfPlanLevel(-1), 0);

  // The two conversions differ for codes they do not know: planLevelOfLevel(99) falls back to 1,
  // RAID 0, while planLevelFor(99, ...) gives 0, no plan. Code 4 behaves like 99. RAID 0 has no
  // spare form, so asking for one still gives 1.
  const std::int32_t codes[] = {0, 1, 2, 3, 4, 5, 99};
  const std::int32_t planOf[] = {1, 4, 2, 6, 1, 8, 1};
  const std::int32_t without[] = {1, 4, 2, 6, 0, 8, 0};
  const std::int32_t with[] = {1, 5, 3, 7, 0, 9, 0};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(AutoConfigurator::planLevelOfLevel(codes[i]), planOf[i]) << codes[i];
    EXPECT_EQ(AutoConfigurator::planLevelFor(codes[i], false), without[i]) << codes[i];
    EXPECT_EQ(AutoConfigurator::planLevelFor(codes[i], true), with[i]) << codes[i];
  }

  // Counts up to 16 are their own class. Larger ones keep only their parity: odd counts become 15
  // and even ones 16, so 17 gives 15 and 20 gives 16.
  const std::pair<std::uint32_t, std::int32_t> classes[] = {{0, 0}, {1, 1}, {14, 14}, {15, 15}, {16, 16},
                                                            {17, 15}, {20, 16}, {32767, 15}};
  for (auto [n, k] : classes)
    EXPECT_EQ(AutoConfigurator::sizeClass(n), k) << n;

  EXPECT_EQ(AutoConfigurator::maxDrivesForPlanLevel(6), 14);
  EXPECT_EQ(AutoConfigurator::maxDrivesForPlanLevel(7), 14);
  EXPECT_EQ(AutoConfigurator::maxDrivesForPlanLevel(5), 14);
  EXPECT_EQ(AutoConfigurator::maxDrivesForPlanLevel(9), 32767);
  EXPECT_EQ(AutoConfigurator::maxDrivesForPlanLevel(2), 32767);
  EXPECT_EQ(AutoConfigurator::maxDrivesForPlanLevel(0), 32767);
}

// Six equal drives; the table offers RAID 0, 1, 5 and ZPR but the model lacks ZPR: the first
// choice (9) is refused and the fallback (7) taken; the default is RAID 5 with a spare.
TEST_F(AutoConfigOptionsTest, SixDrivesWithoutZprFallBackToRaid5WithSpare) {
  useTables({0, 2, 3, 5}, {0, 1, 2, 3});
  addDrives(6);
  // Another controller is made current so that the check of the current controller below can tell
  // a restored one from the bound one left behind.
  QScsiController other(sys, 151, caps);
  other.makeCurrent();
  AutoConfigurator configurator = bound();
  // ZPR is offered here, yet level 9 is unsupported because ZPR support is read from the model
  // table.
  EXPECT_FALSE(configurator.isLevelSupported(9));
  EXPECT_TRUE(configurator.isLevelSupported(7));
  EXPECT_EQ(configurator.bestPlanLevel(groupingFor(9)), 7);
  EXPECT_TRUE(configurator.isPlanLevelAchievable(7));
  EXPECT_FALSE(configurator.isPlanLevelAchievable(8));
  EXPECT_FALSE(configurator.isPlanLevelAchievable(3)) << "six drives make no odd group";
  configurator.chooseDefaultMaxRaid();
  EXPECT_EQ(configurator.getMaxRaid(), 3);
  EXPECT_TRUE(configurator.getSpareOption());
  // The choices are RAID level codes, not plan levels. Code 1 is absent because the offered table
  // lacks it, although the model has it.
  EXPECT_EQ(configurator.getRaidChoices(), (std::vector<std::int32_t>{0, 2, 3}));
  EXPECT_EQ(QScsiController::current(), &other) << "every question restores the current controller";

  // Only the model table changes, so the different answers below come from ZPR support alone.
  useTables({0, 2, 3, 5}, {0, 1, 2, 3, 5});
  AutoConfigurator zpr = bound();
  EXPECT_EQ(zpr.bestPlanLevel(groupingFor(9)), 9);
  zpr.chooseDefaultMaxRaid();
  EXPECT_EQ(zpr.getMaxRaid(), 5);
  EXPECT_TRUE(zpr.getSpareOption());
  EXPECT_EQ(zpr.getRaidChoices(), (std::vector<std::int32_t>{0, 2, 3, 5}));
}

TEST_F(AutoConfigOptionsTest, TwoDrivesOfferRaid1WithoutSpare) {
  addDrives(2);
  AutoConfigurator configurator = bound();
  EXPECT_EQ(configurator.bestPlanLevel(groupingFor(2)), 2);
  EXPECT_EQ(configurator.getRaidChoices(), (std::vector<std::int32_t>{0, 2})) << "no RAID 4, RAID 5 or ZPR";
  configurator.chooseDefaultMaxRaid();
  EXPECT_EQ(configurator.getMaxRaid(), 2);
  EXPECT_FALSE(configurator.getSpareOption());
  EXPECT_FALSE(configurator.usesSpare());
  // The level setter overwrites the spare option, so a caller with its own wish for a spare has to
  // set the level first and the spare afterwards.
  configurator.setSpareOption(true);
  configurator.setMaxRaid(2);
  EXPECT_FALSE(configurator.getSpareOption()) << "setting the level chooses the spare again";
  configurator.setHighestRaidLevel(0);
  EXPECT_EQ(configurator.getMaxRaid(), 0);
  EXPECT_FALSE(configurator.isSpareAvailable(0));
  EXPECT_FALSE(configurator.isSpareAvailable(4)) << "a code that names no level takes no spare";
}

TEST_F(AutoConfigOptionsTest, ThreeDrivesReachRaid5AndRaid1WithSpare) {
  useTables({0, 2, 3}, {0, 2, 3});
  addDrives(3);
  AutoConfigurator configurator = bound();
  EXPECT_EQ(configurator.bestPlanLevel(groupingFor(6)), 6);
  // Two drives mirror and the third is the spare, which is why plan level 3 needs an odd group.
  EXPECT_TRUE(configurator.isPlanLevelAchievable(3)) << "an odd group of three";
  EXPECT_FALSE(configurator.isPlanLevelAchievable(7));
  configurator.chooseDefaultMaxRaid();
  EXPECT_EQ(configurator.getMaxRaid(), 3);
  // Whether a spare is left depends on the level: RAID 5 uses all three drives, while RAID 1 on
  // the same drives leaves one over.
  EXPECT_FALSE(configurator.getSpareOption());
  EXPECT_TRUE(configurator.isSpareAvailable(2));

  // A failed drive is no candidate: two drives are left.
  controller.physicalDrives().clear();
  addDrive(0);
  addDrive(1);
  addDrive(2, 100000, true);
  // Plan levels 3 and 6 both need three usable drives, so losing one rules out both and leaves
  // plain RAID 1.
  AutoConfigurator two = bound();
  EXPECT_FALSE(two.isPlanLevelAchievable(3));
  EXPECT_FALSE(two.isPlanLevelAchievable(6));
  EXPECT_TRUE(two.isPlanLevelAchievable(2));
}

// A controller that offers only RAID 0 and RAID 1 supports neither choice of three drives (6): the
// first supported level below the fallback stands in, so RAID 1 is still offered.
TEST_F(AutoConfigOptionsTest, ARaid0And1ControllerStillOffersRaid1) {
  useTables({0, 2}, {0, 2});
  addDrives(3);
  AutoConfigurator configurator = bound();
  // From 6 the search goes down past 5 and 4, which are RAID 4 and not offered, and stops at 3,
  // RAID 1 with a spare. That maps back to level code 2, the highest choice below.
  EXPECT_EQ(configurator.bestPlanLevel(groupingFor(2)), 3);
  EXPECT_EQ(configurator.getRaidChoices(), (std::vector<std::int32_t>{0, 2}));
  configurator.chooseDefaultMaxRaid();
  EXPECT_EQ(configurator.getMaxRaid(), 2);
  EXPECT_TRUE(configurator.getSpareOption()) << "the third drive can be the spare";

  useTables({0}, {0});
  AutoConfigurator raid0 = bound();
  EXPECT_EQ(raid0.bestPlanLevel(groupingFor(1)), 1) << "RAID 0 at least";
  EXPECT_EQ(raid0.getRaidChoices(), (std::vector<std::int32_t>{0}));

  // An empty grouping has a largest group of 0 and gives plan level 0, which must stay distinct
  // from 1, the RAID 0 answer for a controller that has drives.
  DriveSizeGrouping none;
  none.formGroups();
  EXPECT_EQ(raid0.bestPlanLevel(none), 0) << "no drives, nothing";
}

// RAID 5 allows 14 drives a group, RAID 1 and ZPR 32767: twenty equal drives judged for RAID 5
// form a largest group of 14 (size class 14), judged for ZPR one group of 20 (size class 16).
TEST_F(AutoConfigOptionsTest, TwentyDrivesGroupByTheLevelsMaximum) {
  useTables({0, 2, 3}, {0, 2, 3});
  // Sixteen targets fill port 0 and the last four drives go to port 1, so each of the twenty gets
  // a number of its own.
  for (int i = 0; i < 20; ++i)
    addDriveAt(i / 16, i % 16);
  EXPECT_EQ(groupingFor(6).largestGroupSize(), 14);
  EXPECT_EQ(groupingFor(8).largestGroupSize(), 20);
  AutoConfigurator configurator = bound();
  // The twenty drives split into groups of 6 and 14, and the larger one decides. Plan level 8
  // fails below because neither table has ZPR.
  EXPECT_TRUE(configurator.isPlanLevelAchievable(7)) << "size class 14: RAID 5 with a spare";
  EXPECT_FALSE(configurator.isPlanLevelAchievable(8));
  configurator.chooseDefaultMaxRaid();
  EXPECT_EQ(configurator.getMaxRaid(), 3);
  EXPECT_TRUE(configurator.getSpareOption());
}

TEST_F(AutoConfigOptionsTest, ExistingPlanLevelFollowsTheLogicalDrives) {
  for (int t = 0; t < 9; ++t)
    addDrive(t);
  AutoConfigurator empty = bound();
  // Drives without any array count as no configuration, plan level 0, not as RAID 0.
  EXPECT_EQ(empty.existingPlanLevel(), 0);

  struct Case {
    const char *name;
    int level;
    bool spare;
    std::int32_t plan;
  };
  // RAID 4 gives 6 or 7 rather than its own plan levels 4 and 5, so this is not simply
  // planLevelFor applied to the level. An unknown level gives 1 even when a spare is present.
  const Case cases[] = {
      {"RAID 0", 0, false, 1},        {"RAID 1", 2, false, 2}, {"RAID 1 with a spare", 2, true, 3},
      {"RAID 4 reads as RAID 5", 1, false, 6}, {"RAID 4 with a spare", 1, true, 7},
      {"ZPR with a spare", 5, true, 9},        {"an unknown level", 7, true, 1},
  };
  for (const Case &c : cases) {
    controller.arrays().clear();
    // This RAID 0 array is there in each case, so any plan level above 1 has to come from the
    // second array: the highest level wins, not the first found.
    addArray(0, 2, {{0, 0}});
    QArray &a = addArray(2, 3, {{1, c.level}});
    // Target 8 is the ninth drive, outside both arrays (targets 0 to 1 and 2 to 4), so it is free
    // to serve as the spare.
    if (c.spare)
      a.spareDrives().insert(QPhysicalDrive(own, 0, 8, 7, false, false));
    EXPECT_EQ(bound().existingPlanLevel(), c.plan) << c.name;
  }
}

TEST_F(AutoConfigOptionsTest, BindingAndCopyingKeepTheBoundControllerApart) {
  addDrives(3);
  AutoConfigurator configurator;
  EXPECT_FALSE(configurator.isPlanLevelAchievable(1)) << "unbound: nothing is achievable";
  EXPECT_TRUE(configurator.getRaidChoices().empty());
  // Options are set while unbound to show that binding afterwards does not reset them to defaults.
  configurator.setMigrationOption(3);
  configurator.setMaxRaid(2);
  configurator.setController(&controller);
  EXPECT_EQ(configurator.getMigrationOption(), 3) << "binding keeps the options";
  EXPECT_EQ(configurator.getMaxRaid(), 2);
  EXPECT_FALSE(configurator.isInitialized());
  ASSERT_NE(configurator.saved(), nullptr);
  EXPECT_NE(configurator.saved(), &controller);
  // The cast only serves to count the drives; the saved copy is not changed through it.
  EXPECT_EQ(const_cast<QScsiController *>(configurator.saved())->physicalDrives().count(), 3);

  // The drive goes to the live controller after binding, so the live one has four drives and the
  // saved copy must still have three.
  addDrive(3);
  EXPECT_EQ(const_cast<QScsiController *>(configurator.saved())->physicalDrives().count(), 3)
      << "the saved copy is the state at binding";

  configurator.chooseDefaultMaxRaid();
  EXPECT_EQ(controller.physicalDrives().count(), 4);
  EXPECT_EQ(controller.arrays().count(), 0) << "options never change the bound controller";

  // A copy points to the same live controller but has its own saved clone, so neither configurator
  // depends on the other's saved state.
  AutoConfigurator copy(configurator);
  EXPECT_EQ(copy.controller(), &controller);
  EXPECT_EQ(copy.getMaxRaid(), configurator.getMaxRaid());
  EXPECT_EQ(copy.getMigrationOption(), 3);
  ASSERT_NE(copy.saved(), nullptr);
  EXPECT_NE(copy.saved(), configurator.saved()) << "a clone of its own";
  EXPECT_FALSE(copy.isInitialized());

  AutoConfigurator unbound;
  // The address is kept so the next check can tell the copy's own saved controller from a newly
  // made clone.
  const QScsiController *kept = copy.saved();
  copy = unbound;
  EXPECT_EQ(copy.saved(), kept) << "assigning from one without a saved copy keeps the own";
  // The controller pointer is taken over even when it is null, so after this assignment the copy
  // is unbound yet still holds a saved controller: a saved copy does not prove a binding.
  EXPECT_EQ(copy.controller(), nullptr);
  copy = configurator;
  EXPECT_NE(copy.saved(), configurator.saved());
  EXPECT_EQ(copy.controller(), &controller);
}

} // namespace
