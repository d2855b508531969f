// Drive-size grouping: the tolerance limit, runs and windows, group order, the group limit and
// the group operations the planners use.
#include "autoconfig/drive_size_grouping.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Sizes = std::vector<std::uint32_t>;

// Keeps both the order of the groups and the order inside each, so one comparison with a nested
// list checks the two together.
std::vector<Sizes> sizesOf(const DriveSizeGrouping &grouping) {
  std::vector<Sizes> out;
  for (const DriveSizeGroup &g : grouping.groups()) {
    Sizes sizes;
    for (const DriveSizeEntry &e : g.entries())
      sizes.push_back(e.size);
    out.push_back(sizes);
  }
  return out;
}

// Each drive's number is its position in `sizes`. The maximum is set before formGroups, which is
// the step that applies it.
DriveSizeGrouping grouped(const Sizes &sizes, std::uint16_t maxGroupSize = DriveSizeGrouping::DefaultMaxGroupSize) {
  DriveSizeGrouping grouping;
  grouping.setMaxGroupSize(maxGroupSize);
  std::uint16_t number = 0;
  for (std::uint32_t size : sizes)
    grouping.addDrive(number++, size);
  grouping.formGroups();
  return grouping;
}

TEST(DriveSizeGroupingTest, ToleranceLimitTruncatesAndSaturates) {
  // The limit is the size plus a tenth, rounded down: 19 gives 20, not 20.9. 3904515723 +
  // 390451572 is exactly 0xFFFFFFFF; one block more would wrap to 0 in 32 bits, so the limit stays
  // at the maximum.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0}, {9, 9}, {10, 11}, {19, 20}, {100, 110}, {71132000, 78245200},
      {3904515722u, 4294967294u}, {3904515723u, 0xFFFFFFFFu}, {3904515724u, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (auto [size, limit] : cases)
    EXPECT_EQ(toleranceLimit(size), limit) << size;
}

TEST(DriveSizeGroupingTest, GroupsFormFromRunsAndWindows) {
  struct Case {
    const char *name;
    Sizes sizes;
    std::uint16_t maxGroupSize;
    std::vector<Sizes> groups;
    std::uint16_t largest;
  };
  const Sizes twenty(20, 500);
  // In the first case 100 has the limit 110, so its run is 100, 105, 109, 110. The window takes
  // only sizes below 110, which leaves 110 alone, and 111 is already past the run. In the fourth
  // case the window from 100 holds two drives and the one from 109 (limit 119) holds four, so the
  // longer one wins and 100 is left over. Finished groups are ordered by count, then by smallest
  // size.
  const Case cases[] = {
      {"a size equal to the limit is in the run but not the window",
       {200, 110, 100, 109, 111, 105}, 64, {{110}, {111}, {200}, {100, 105, 109}}, 3},
      {"twenty equal drives, at most 14 a group", twenty, 14, {Sizes(6, 500), Sizes(14, 500)}, 14},
      {"no drives", {}, 64, {}, 0},
      {"the longest window starts later: the drives before it group apart",
       {100, 109, 110, 110, 110}, 64, {{100}, {109, 110, 110, 110}}, 4},
      {"equal counts order by smallest size", {300, 100, 301, 101}, 64, {{100, 101}, {300, 301}}, 2},
      {"fewer drives come first", {100, 200, 201, 202}, 64, {{100}, {200, 201, 202}}, 3},
      {"a zero maximum counts as one", {100, 100}, 0, {{100}, {100}}, 1},
  };
  for (const Case &c : cases) {
    DriveSizeGrouping grouping = grouped(c.sizes, c.maxGroupSize);
    EXPECT_EQ(sizesOf(grouping), c.groups) << c.name;
    EXPECT_EQ(grouping.largestGroupSize(), c.largest) << c.name;
  }
}

// The numbers 7, 1, 9 are deliberately out of order: sorting equal sizes by drive number would
// give 1, 7, 9 and fail here. Drive 3 leads only because 490 is smaller.
TEST(DriveSizeGroupingTest, EqualSizesKeepTheOrderTheyWereAdded) {
  DriveSizeGrouping grouping;
  grouping.addDrive(7, 500);
  grouping.addDrive(3, 490);
  grouping.addDrive(1, 500);
  grouping.addDrive(9, 500);
  grouping.formGroups();
  ASSERT_EQ(grouping.groups().size(), 1u);
  const DriveSizeGroup &g = grouping.groups().front();
  std::vector<std::uint16_t> numbers;
  for (const DriveSizeEntry &e : g.entries())
    numbers.push_back(e.number);
  EXPECT_EQ(numbers, (std::vector<std::uint16_t>{3, 7, 1, 9}));
  EXPECT_EQ(g.largestDriveNumber(), 9) << "of equal sizes, the drive added last";
}

// Forty drives each more than 10 % larger than the one before would make forty groups: the 32
// smallest are formed and the rest stay out of every group.
TEST(DriveSizeGroupingTest, FormingStopsAtThirtyTwoGroups) {
  Sizes sizes;
  std::uint32_t size = 1000;
  // Steps of 20 % stay clear of the 10 % tolerance, so no two neighbours share a group. The last
  // size is about 1.2 million, so size * 12 does not overflow.
  for (int i = 0; i < 40; ++i, size = size * 12 / 10)
    sizes.push_back(size);
  DriveSizeGrouping grouping = grouped(sizes);
  ASSERT_EQ(grouping.groups().size(), DriveSizeGrouping::MaxGroups);
  // With one drive in each group the counts tie, so smallest size alone decides the order and
  // group i must hold sizes[i].
  for (std::size_t i = 0; i < grouping.groups().size(); ++i) {
    EXPECT_EQ(grouping.groups()[i].count(), 1);
    EXPECT_EQ(grouping.groups()[i].smallestSize(), sizes[i]) << i;
  }
  EXPECT_EQ(grouping.largestGroupSize(), 1);
  EXPECT_EQ(grouping.entries().size(), 40u) << "the drives stay candidates; only their groups are missing";

  // A second limit, on the drives themselves: adding past MaxEntries raises no error, the list
  // just stops growing.
  DriveSizeGrouping many;
  for (std::uint16_t n = 0; n < 70; ++n)
    many.addDrive(n, 100);
  EXPECT_EQ(many.entries().size(), DriveSizeGrouping::MaxEntries);
}

TEST(DriveSizeGroupingTest, GroupOperations) {
  DriveSizeGroup g({{4, 100}, {2, 105}, {9, 107}});
  g.setLevel(2);
  g.setHasRaid1(true);
  g.setArrayNumber(1);
  // The same pair is added twice on purpose: migrations form a set, so a repeat changes nothing.
  g.addMigration(2, 3);
  g.addMigration(2, 3);
  EXPECT_EQ(g.migrations().size(), 1u);
  EXPECT_EQ(g.smallestSize(), 100u);
  EXPECT_EQ(g.largestSize(), 107u);
  EXPECT_EQ(g.largestDriveNumber(), 9);
  // The limit comes from the smallest drive, 100 + 10, not from the largest, which would give 117.
  EXPECT_EQ(g.toleranceLimit(), 110u);

  // Neither cut changes g, so the same group serves for all four.
  DriveSizeGroup head = g.first(2), all = g.first(10), tail = g.last(1), whole = g.last(3);
  EXPECT_EQ(head.count(), 2);
  EXPECT_EQ(head.largestDriveNumber(), 2);
  EXPECT_EQ(all.count(), 3) << "n is clamped to the count";
  EXPECT_EQ(tail.count(), 1);
  EXPECT_EQ(tail.largestDriveNumber(), 9);
  EXPECT_EQ(whole.count(), 3);
  EXPECT_EQ(head.arrayNumber(), DriveSizeGroup::NoArray) << "a new group has default plan fields";
  EXPECT_EQ(head.level(), 0);
  EXPECT_FALSE(head.hasRaid1());
  EXPECT_TRUE(head.migrations().empty());

  // g holds drives 4, 2 and 9 and head the first two, so only 9 is left.
  DriveSizeGroup added = DriveSizeGroup::difference(g, head);
  ASSERT_EQ(added.count(), 1);
  EXPECT_EQ(added.entries().front().number, 9);

  // Entries go in at their sorted place, not at the end: 103 lands before the 107 already there,
  // and the second 107 behind it.
  added.addEntry({5, 103});
  added.addEntry({6, 107});
  std::vector<std::uint16_t> numbers;
  for (const DriveSizeEntry &e : added.entries())
    numbers.push_back(e.number);
  EXPECT_EQ(numbers, (std::vector<std::uint16_t>{5, 9, 6})) << "size order; an equal size goes after";

  // The single drive is inserted last but moves to the front by its count. The two pairs tie on
  // count and smallest size, so the array number 5 is there only to tell them apart.
  DriveSizeGroupList list;
  insertGroup(list, DriveSizeGroup({{1, 100}, {2, 100}}));
  DriveSizeGroup second({{3, 100}, {4, 100}});
  second.setArrayNumber(5);
  insertGroup(list, second);
  insertGroup(list, DriveSizeGroup({{8, 90}}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].count(), 1);
  EXPECT_EQ(list[1].arrayNumber(), DriveSizeGroup::NoArray) << "of equal keys the earlier stays first";
  EXPECT_EQ(list[2].arrayNumber(), 5);
}

} // namespace
