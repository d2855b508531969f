// The automatic configuration's plans over the fake controller: what each plan builds (arrays,
// members, spares, logical-drive levels and stripe sizes), the per-level tables, the matching of
// new drives to arrays with its RAID 1 migration, the limits, and that a plan never changes the
// bound controller and always gives back the current controller.
#include "autoconfig_plans_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Levels = std::vector<int>;

bool allAre(const Levels &levels, int level) {
  return !levels.empty() && std::all_of(levels.begin(), levels.end(), [&](int l) { return l == level; });
}

// The stripe sizes of an array's logical drives, in label order.
std::vector<int> stripesOf(QScsiController &c, int number) {
  CurrentScope scope(c);
  std::vector<int> stripes;
  if (QArray *a = c.arrays().get(std::uint16_t(number)))
    for (auto d = a->logicalDrives().begin(); d.isValid(); ++d)
      stripes.push_back(d->getStripeSize());
  return stripes;
}

// The free space a logical drive of `level` could still take in the array (0: the array is full).
std::uint64_t roomFor(QScsiController &c, int number, int level, std::uint16_t stripe) {
  CurrentScope scope(c);
  QArray *a = c.arrays().get(std::uint16_t(number));
  return a ? a->usableLogicalDriveSize(std::uint8_t(level), stripe, 0xFD00) : 0;
}

using Plans = AutoConfigPlanTest;

TEST_F(Plans, PerLevelTables) {
  struct Row {
    std::uint32_t count;
    int requested, planLevel;
    bool own, shared;
  } rows[] = {
      // ZPR table, spare form and plain form.
      {0, 9, 0, false, false}, {1, 9, 1, false, false}, {2, 9, 2, false, true}, {3, 9, 6, false, true},
      {4, 9, 8, false, true},  {5, 9, 8, true, true},   {14, 9, 8, true, true}, {15, 9, 8, true, true},
      {16, 9, 8, true, true},  {6, 8, 8, false, false},
      // RAID 5 table (a requested RAID 4 builds RAID 5).
      {3, 7, 6, false, true}, {4, 7, 6, true, true}, {15, 7, 1, true, false}, {16, 7, 2, false, true},
      {17, 5, 1, true, false}, {4, 4, 6, false, false}, {4, 6, 6, false, false},
      // RAID 1 table: odd counts own a spare, even ones share.
      {2, 3, 2, false, true}, {3, 3, 2, true, false}, {4, 3, 2, false, true}, {5, 3, 2, true, false},
      {13, 3, 2, true, false}, {14, 3, 2, false, true}, {15, 3, 2, true, false}, {16, 3, 2, false, true},
      {5, 2, 2, false, false},
      // Outside 2-9: RAID 0 and no spare.
      {6, 0, 1, false, false}, {6, 1, 1, false, false}, {6, 10, 1, false, false},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(AutoConfigurator::groupPlanLevel(r.count, r.requested), r.planLevel) << r.count << " @" << r.requested;
    EXPECT_EQ(AutoConfigurator::ownSpareFlag(r.count, r.requested), r.own) << r.count << " @" << r.requested;
    EXPECT_EQ(AutoConfigurator::sharedSpareFlag(r.count, r.requested), r.shared) << r.count << " @" << r.requested;
  }
}

// Groups last to first; only groups whose own-spare flag is set; the strictly larger wins, so of
// equal sizes the first met stays.
TEST_F(Plans, DesignatedSpareOfTheGroups) {
  DriveSizeGrouping grouping;
  for (std::uint16_t n = 0; n < 6; ++n)
    grouping.addDrive(n, 1000);
  for (std::uint16_t n = 16; n < 19; ++n)
    grouping.addDrive(n, 2000);
  grouping.formGroups();
  autoconfig::DesignatedSpare s = AutoConfigurator::chooseGroupSpare(grouping, 9);
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.number, 5) << "the three-drive group owns no spare under ZPR";
  EXPECT_EQ(s.size, 1000u);
  s = AutoConfigurator::chooseGroupSpare(grouping, 3);
  EXPECT_EQ(s.number, 18) << "under RAID 1 the odd group owns a spare, the even one does not";
  EXPECT_FALSE(AutoConfigurator::chooseGroupSpare(grouping, 8).found) << "even plan levels take no spare";

  DriveSizeGrouping equal; // two groups of five equal drives: the first met (the later group) stays
  for (std::uint16_t n = 0; n < 10; ++n)
    equal.addDrive(n, 1000);
  equal.setMaxGroupSize(5);
  equal.formGroups();
  ASSERT_EQ(equal.groups().size(), 2u);
  EXPECT_EQ(AutoConfigurator::chooseGroupSpare(equal, 9).number, 9);
}

TEST_F(Plans, ExistingSpareIsTheLargestErrorFreeOne) {
  addDrives(4);
  addDrive(4, 120000);
  addDrive(5, 150000, true);
  addDrive(6, 120000);
  addArray(0, 2, {{0, 2}});
  array(0).spareDrives().insert(QPhysicalDrive(own, 0, 4, 7, false, false));
  array(0).spareDrives().insert(QPhysicalDrive(own, 0, 5, 7, false, true));
  addArray(2, 2, {{1, 2}});
  array(1).spareDrives().insert(QPhysicalDrive(own, 0, 6, 7, false, false));
  autoconfig::DesignatedSpare s = AutoConfigurator::chooseExistingSpare(controller);
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.number, 4) << "the failed 150,000 drive is passed over; an equal later spare does not win";
  EXPECT_EQ(s.size, 120000u);
}

TEST_F(Plans, ReconfigureBuildsFromEveryHealthyDrive) {
  struct Case {
    const char *name;
    std::vector<std::uint32_t> sizes; // port 0, targets 0 up
    int planLevel;
    std::vector<std::string> arrays;  // by array number
    std::vector<int> levels;          // every logical drive's level, per array
  } cases[] = {
      {"ZPR with a spare on six", {6, 100000}, 9, {"members 0:0,0:1,0:2,0:3,0:4 spares 0:5"}, {5}},
      {"RAID 1 on five splits off a RAID 0 drive", {5, 100000}, 2, {"members 0:0,0:1,0:2,0:3 spares -", "members 0:4 spares -"}, {2, 0}},
      {"RAID 1 with a spare on five", {5, 100000}, 3, {"members 0:0,0:1,0:2,0:3 spares 0:4"}, {2}},
      {"RAID 5 on four", {4, 100000}, 6, {"members 0:0,0:1,0:2,0:3 spares -"}, {3}},
      {"RAID 5 with a spare on four", {4, 100000}, 7, {"members 0:0,0:1,0:2 spares 0:3"}, {3}},
      {"RAID 0", {3, 100000}, 1, {"members 0:0,0:1,0:2 spares -"}, {0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    controller.arrays().clear();
    controller.physicalDrives().clear();
    for (std::uint32_t t = 0; t < c.sizes[0]; ++t)
      addDrive(int(t), c.sizes[1]);
    bind();
    std::string bound = configurationOf(controller);
    auto plan = configurator.planReconfigure(c.planLevel);
    ASSERT_TRUE(plan);
    EXPECT_EQ(QScsiController::current(), &other);
    ASSERT_EQ(plan->arrays().count(), c.arrays.size());
    for (std::size_t a = 0; a < c.arrays.size(); ++a) {
      EXPECT_EQ(arrayText(*plan, int(a)), c.arrays[a]);
      EXPECT_TRUE(allAre(levelsOf(*plan, int(a)), c.levels[a])) << ::testing::PrintToString(levelsOf(*plan, int(a)));
    }
    EXPECT_EQ(configurationOf(controller), bound) << "the bound controller is not changed";
  }
}

// The three-drive group of size 2S could share the designated spare (its shared flag is set) but
// the spare, the largest of the six, is smaller than its drives.
TEST_F(Plans, ReconfigureTwoGroupsSharesNoSpareTooSmall) {
  addDrives(6, 100000);
  for (int t = 6; t < 9; ++t)
    addDrive(t, 200000);
  bind();
  auto plan = configurator.planReconfigure(9);
  ASSERT_EQ(plan->arrays().count(), 2u);
  EXPECT_EQ(arrayText(*plan, 0), "members 0:0,0:1,0:2,0:3,0:4 spares 0:5");
  EXPECT_EQ(arrayText(*plan, 1), "members 0:6,0:7,0:8 spares -");
  EXPECT_TRUE(allAre(levelsOf(*plan, 0), 5));
  EXPECT_TRUE(allAre(levelsOf(*plan, 1), 3));
  EXPECT_EQ(roomFor(*plan, 1, 3, 32), 0u) << "the logical drives fill the array";
}

TEST_F(Plans, ReconfigureAboveTheBestLevelBuildsNothing) {
  addDrives(4);
  addDrive(4, 100000, true); // a failed drive is not a candidate
  bind();
  auto plan = configurator.planReconfigure(9);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->arrays().count(), 0u);
  EXPECT_EQ(QScsiController::current(), &other) << "restored on the early way out too";
}

TEST_F(Plans, NewLogicalDrivesTakeTheSuggestedStripeAndFillTheSpace) {
  useTables({0, 2, 3, 5}, {0, 1, 2, 3, 5}, 128); // RAID 5 default 128
  addDrives(3);
  addArray(0, 3, {{0, 3}});
  addDrive(3);
  addDrive(4, 300000); // fits no array
  bind();
  auto plan = configurator.planExpand();
  EXPECT_EQ(stripesOf(*plan, 0)[0], 32) << "the existing drive";
  std::vector<int> stripes = stripesOf(*plan, 0);
  ASSERT_GE(stripes.size(), 2u);
  EXPECT_TRUE(std::all_of(stripes.begin(), stripes.end(), [](int s) { return s == 32; }))
      << "new RAID 5 drives take the stripe the array's RAID 5 drive has, not the default 128";
  EXPECT_EQ(roomFor(*plan, 0, 3, 32), 0u);
  EXPECT_EQ(arrayText(*plan, 1), "members 0:4 spares -") << "the large drive makes a RAID 0 array of its own";
  EXPECT_EQ(stripesOf(*plan, 1), std::vector<int>{256}) << "RAID 0's default stripe size";
}

TEST_F(Plans, ExpandGrowsArraysBySimilarDrives) {
  struct Case {
    const char *name;
    int level;           // of the existing array's logical drive
    int existing;        // members of the existing array (port 0 from target 0)
    std::vector<std::uint32_t> unassigned; // sizes, following targets
    int option;
    std::string array0;
    std::vector<int> levels0;
    std::string array1;
  } cases[] = {
      {"RAID 5 takes two more", 3, 3, {100000, 100000}, 0, "members 0:0,0:1,0:2,0:3,0:4 spares -", {3}, "none"},
      {"RAID 1 refuses one drive", 2, 2, {100000}, 0, "members 0:0,0:1 spares -", {2}, "members 0:2 spares -"},
      {"RAID 1 takes two", 2, 2, {100000, 100000}, 0, "members 0:0,0:1,0:2,0:3 spares -", {2}, "none"},
      {"10 % larger stays out", 3, 3, {110000}, 0, "members 0:0,0:1,0:2 spares -", {3}, "members 0:3 spares -"},
      {"just below 10 % joins", 3, 3, {109999}, 0, "members 0:0,0:1,0:2,0:3 spares -", {3}, "none"},
      {"smaller stays out", 3, 3, {99999}, 0, "members 0:0,0:1,0:2 spares -", {3}, "members 0:3 spares -"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    controller.arrays().clear();
    controller.physicalDrives().clear();
    addDrives(c.existing);
    addArray(0, c.existing, {{0, c.level}});
    int t = c.existing;
    for (std::uint32_t size : c.unassigned)
      addDrive(t++, size);
    bind();
    configurator.setMigrationOption(c.option);
    std::string bound = configurationOf(controller);
    auto plan = configurator.planExpand();
    EXPECT_EQ(QScsiController::current(), &other);
    EXPECT_EQ(arrayText(*plan, 0), c.array0);
    Levels levels = levelsOf(*plan, 0);
    EXPECT_GE(levels.size(), 2u) << "new logical drives fill the array's free space";
    EXPECT_TRUE(allAre(levels, c.levels0[0])) << ::testing::PrintToString(levels);
    EXPECT_EQ(arrayText(*plan, 1), c.array1);
    if (c.array1 != "none") {
      EXPECT_TRUE(allAre(levelsOf(*plan, 1), 0));
    }
    EXPECT_EQ(configurationOf(controller), bound);
  }
}

// RAID 1 array of two and one drive of the same size: with migration option 3 the array's
// migration refuses RAID 1 → ZPR for three drives and accepts RAID 1 → RAID 5; the drive joins, the
// array's group records the pair (2, 3) and level 3, and the plan migrates the drive and fills the
// array with RAID 5 drives.
TEST_F(Plans, OddDriveOntoRaid1MigratesWhenAllowed) {
  addDrives(2);
  addArray(0, 2, {{0, 2}});
  addDrive(2);
  bind();
  configurator.setMigrationOption(autoconfig::MigrateIfNecessary);

  QScsiController copy(controller);
  DriveSizeGroupList arrays;
  configurator.collectArrayGroups(copy, arrays);
  ASSERT_EQ(arrays.size(), 1u);
  EXPECT_TRUE(arrays[0].hasRaid1());
  EXPECT_EQ(arrays[0].level(), 2);
  DriveSizeGroup one;
  one.addEntry({2, 100000});
  EXPECT_FALSE(configurator.canMigrate(copy, arrays[0], one, 2, 5)) << "ZPR needs four drives";
  EXPECT_TRUE(configurator.canMigrate(copy, arrays[0], one, 2, 3));
  autoconfig::TakeCount take = configurator.planTakeCount(copy, one, arrays[0]);
  EXPECT_EQ(take.take, 1);
  EXPECT_EQ(take.migration, 3);

  DriveSizeGroupList list = arrays;
  configurator.mergeIntoArrays(copy, one, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].count(), 3);
  EXPECT_EQ(list[0].migrations(), (std::set<DriveSizeGroup::Migration>{{2, 3}}));
  EXPECT_EQ(list[0].level(), 3);

  auto plan = configurator.planExpand();
  EXPECT_EQ(arrayText(*plan, 0), "members 0:0,0:1,0:2 spares -");
  EXPECT_EQ(plan->arrays().count(), 1u);
  Levels levels = levelsOf(*plan, 0);
  EXPECT_GE(levels.size(), 2u);
  EXPECT_TRUE(allAre(levels, 3)) << ::testing::PrintToString(levels);
  EXPECT_EQ(levelIn(controller, 0), 2) << "the bound controller keeps its RAID 1 drive";

  // Without migration on the controller the drive stays out.
  controller.family().supportsRaidMigration = false;
  bind();
  configurator.setMigrationOption(autoconfig::MigrateIfNecessary);
  plan = configurator.planExpand();
  EXPECT_EQ(arrayText(*plan, 0), "members 0:0,0:1 spares -");
  EXPECT_EQ(arrayText(*plan, 1), "members 0:2 spares -");
}

// Three drives onto a RAID 1 array of two: option 0 takes two of them; option 1 migrates to
// RAID 5, option 2 to ZPR, option 3 tries ZPR first.
TEST_F(Plans, MigrationOptionsTryTheirLevels) {
  addDrives(2);
  addArray(0, 2, {{0, 2}});
  for (int t = 2; t < 5; ++t)
    addDrive(t);
  bind();
  QScsiController copy(controller);
  DriveSizeGroupList arrays;
  configurator.collectArrayGroups(copy, arrays);
  ASSERT_EQ(arrays.size(), 1u);
  DriveSizeGroup three;
  for (std::uint16_t n = 2; n < 5; ++n)
    three.addEntry({n, 100000});
  struct Case {
    int option, take, migration;
  } cases[] = {{0, 2, 99}, {1, 3, 3}, {2, 3, 5}, {3, 3, 5}};
  for (const Case &c : cases) {
    configurator.setMigrationOption(c.option);
    autoconfig::TakeCount take = configurator.planTakeCount(copy, three, arrays[0]);
    EXPECT_EQ(take.take, c.take) << "option " << c.option;
    EXPECT_EQ(take.migration, c.migration) << "option " << c.option;
  }
  EXPECT_EQ(AutoConfigurator::planTakeBySize(three, arrays[0]), 2) << "an even count onto RAID 1";
}

TEST_F(Plans, ExpandWithoutArraysBuildsRaid0Arrays) {
  addDrives(3, 100000);
  addDrive(3, 200000);
  addDrive(4, 200000);
  bind();
  auto plan = configurator.planExpand();
  ASSERT_EQ(plan->arrays().count(), 2u);
  EXPECT_EQ(arrayText(*plan, 0), "members 0:0,0:1,0:2 spares -");
  EXPECT_EQ(arrayText(*plan, 1), "members 0:3,0:4 spares -");
  EXPECT_TRUE(allAre(levelsOf(*plan, 0), 0));
  EXPECT_TRUE(allAre(levelsOf(*plan, 1), 0));
}

// A failed member keeps the array out of every plan: it is neither grown nor filled.
TEST_F(Plans, ArrayWithAFaultyMemberIsLeftAlone) {
  addDrive(0);
  addDrive(1, 100000, true);
  addDrive(2);
  addArray(0, 3, {{0, 3}});
  addDrive(3);
  bind();
  std::string bound = configurationOf(controller);
  auto plan = configurator.planExpand();
  EXPECT_EQ(levelsOf(*plan, 0), Levels{3});
  EXPECT_EQ(arrayText(*plan, 0), "members 0:0,0:1,0:2 spares -");
  EXPECT_EQ(arrayText(*plan, 1), "members 0:3 spares -");
}

// An existing array without logical drives: new arrays are planned at ZPR (raised to its spare
// form by the group spare), and the expansion step gives the empty array RAID 0 drives.
TEST_F(Plans, NewArraysBesideAnArrayWithoutLogicalDrives) {
  addDrives(2);
  addArray(0, 2, {});
  for (int t = 2; t < 8; ++t)
    addDrive(t);
  bind();
  auto plan = configurator.planNewArrays();
  ASSERT_EQ(plan->arrays().count(), 2u);
  EXPECT_EQ(arrayText(*plan, 1), "members 0:2,0:3,0:4,0:5,0:6 spares 0:7");
  EXPECT_TRUE(allAre(levelsOf(*plan, 1), 5));
  EXPECT_TRUE(levelsOf(*plan, 0).empty());

  configurator.setPolicy(autoconfig::AddNewArraysAndLogicalDrives);
  configurator.apply();
  EXPECT_TRUE(allAre(levelsOf(controller, 0), 0));
  EXPECT_EQ(arrayText(controller, 1), "members 0:2,0:3,0:4,0:5,0:6 spares 0:7");

  // Without ZPR the new arrays are RAID 5.
  followController();
  useTables({0, 2, 3}, {0, 1, 2, 3});
  controller.arrays().clear();
  addArray(0, 2, {});
  bind();
  plan = configurator.planNewArrays();
  EXPECT_EQ(arrayText(*plan, 1), "members 0:2,0:3,0:4,0:5,0:6 spares 0:7");
  EXPECT_TRUE(allAre(levelsOf(*plan, 1), 3));
}

// New arrays follow the existing configuration: its highest level, and its spare shared when
// the group's table allows.
TEST_F(Plans, NewArraysFollowTheExistingLevelAndSpare) {
  addDrives(3);
  addArray(0, 2, {{0, 2}});
  array(0).spareDrives().insert(QPhysicalDrive(own, 0, 2, 7, false, false));
  controller.adoptContext(own);
  for (int t = 3; t < 7; ++t)
    addDrive(t);
  bind();
  auto plan = configurator.planNewArrays();
  EXPECT_EQ(arrayText(*plan, 0), "members 0:0,0:1 spares 0:2");
  EXPECT_EQ(arrayText(*plan, 1), "members 0:3,0:4,0:5,0:6 spares 0:2") << "RAID 1 of four shares the spare";
  EXPECT_TRUE(allAre(levelsOf(*plan, 1), 2));
}

// 1 existing array and 40 drives more than 10 % apart: the grouping stops at 32 groups and the
// plan at 32 arrays (and 32 logical drives), without error.
TEST_F(Plans, PlansStopAtTheArrayAndLogicalDriveLimits) {
  addDrive(0);
  addArray(0, 1, {{0, 0}});
  std::uint32_t size = 100000;
  for (int i = 0; i < 40; ++i) {
    addDriveAt(1 + i / 16, i % 16, size);
    size = size / 10 * 12;
  }
  bind();
  auto plan = configurator.planNewArrays();
  EXPECT_EQ(plan->arrays().count(), 32u);
  std::size_t drives = 0;
  for (int a = 0; a < 32; ++a)
    drives += levelsOf(*plan, a).size();
  EXPECT_EQ(drives, 32u);
  EXPECT_EQ(QScsiController::current(), &other);
}

} // namespace
