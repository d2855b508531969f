// Summary containers: places by number, the sorted index, and the numbers they refuse.
#include "controller/summary_container.h"
#include "drives/logical_drive_summary.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

QLogicalDriveSummary summary(std::uint16_t label, std::uint32_t sortKey) {
  QLogicalDriveSummary s;
  s.setLabel(label);
  s.setSortKey(sortKey);
  return s;
}

// Collects the sort keys in the order the iterator visits them, so a comparison with a literal
// list checks order, content and length at once.
std::vector<std::uint32_t> keys(QSortedContainer<QLogicalDriveSummary> &c) {
  std::vector<std::uint32_t> out;
  for (auto it = c.begin(); it.isValid(); ++it)
    out.push_back(it->getSortKey());
  return out;
}

// Numbers 0, 1 and 2 get the keys 5, 1 and 3, so number and sort position disagree and a mix-up of
// the two shows.
TEST(SortedContainer, WalksInSortOrderAndClosesGaps) {
  QSortedContainer<QLogicalDriveSummary> c;
  c.insert(summary(0, 5));
  c.insert(summary(1, 1));
  c.insert(summary(2, 3));
  EXPECT_EQ(keys(c), (std::vector<std::uint32_t>{1, 3, 5}));
  EXPECT_TRUE(c.hasLabel(2));
  EXPECT_EQ(c.getCopy(0).getSortKey(), 5u) << "getCopy goes by number";
  EXPECT_EQ(c.get(0)->getLabel(), 1) << "get goes by sort position";

  // The argument is the number 2, which has key 3 and sort position 1. Two index entries remain,
  // at positions 0 and 1, and position 2 reads 0x7FFF, the mark of an unused entry.
  c.removeAt(2);
  EXPECT_EQ(keys(c), (std::vector<std::uint32_t>{1, 5}));
  EXPECT_EQ(c.indexEntry(2), 0x7FFF);
  EXPECT_EQ(c.count(), 2);
  c.removeAt(7); // absent: nothing changes
  EXPECT_EQ(c.count(), 2);
  EXPECT_TRUE(c.isValid());

  QLogicalDriveSummary empty; // no sort key: after every drive's summary
  // A new summary has label 32, which the container refuses, so it needs a real number before it
  // can be inserted.
  empty.setLabel(9);
  c.insert(empty);
  EXPECT_EQ(keys(c).back(), 0xFFFFFFFFu);
}

TEST(SortedContainer, RefusesOutOfRangeNumbersAndReplacesRepeatedOnes) {
  QSortedContainer<QLogicalDriveSummary> c;
  c.insert(summary(32, 1));  // the empty summary's label: no place
  c.insert(summary(238, 1)); // no number
  EXPECT_EQ(c.count(), 0);
  EXPECT_FALSE(c.hasLabel(32));

  c.insert(summary(4, 10));
  c.insert(summary(6, 20));
  // Number 4 moves from before key 20 to after it. An old index entry left behind would make the
  // walk return three keys.
  c.insert(summary(4, 30)); // the same number again: replaced and re-filed, one index entry
  EXPECT_EQ(c.count(), 2);
  EXPECT_EQ(keys(c), (std::vector<std::uint32_t>{20, 30}));
  EXPECT_EQ(c.indexEntry(2), 0x7FFF);
  c.removeAt(4);
  EXPECT_EQ(keys(c), (std::vector<std::uint32_t>{20}));
  EXPECT_TRUE(c.isValid());
}

TEST(SortedContainer, CopiesOwnTheirItems) {
  QSortedContainer<QLogicalDriveSummary> c;
  c.insert(summary(3, 7));
  QSortedContainer<QLogicalDriveSummary> copy(c);
  // getByNumber gives access to the stored item itself, so a copy that shared items would change
  // the original's key from 7 to 99.
  copy.getByNumber(3)->setSortKey(99);
  EXPECT_EQ(c.getCopy(3).getSortKey(), 7u);
  EXPECT_EQ(keys(copy), (std::vector<std::uint32_t>{99}));
}

// A disappearance counts only against a baseline: the same markDisappeared() call leaves the first
// state incomparable and turns the second into a deletion.
TEST(LogicalDriveSummary, EmptySummaryAndDisappearance) {
  QLogicalDriveSummary s;
  EXPECT_EQ(s.getLabel(), 32);
  EXPECT_EQ(s.getSourceDrive(), 186);
  EXPECT_EQ(s.getStateRecordNumber(), 186);
  EXPECT_EQ(s.getSortKey(), 0xFFFFFFFFu);
  EXPECT_FALSE(s.hasBaseline());
  s.markDisappeared();
  EXPECT_FALSE(s.isComparable()) << "no baseline: nothing to compare";
  s.setBaseline(1);
  s.markDisappeared();
  EXPECT_TRUE(s.isComparable());
  EXPECT_TRUE(s.isDeleted());
  EXPECT_TRUE(s.hasChanges());
}

} // namespace
