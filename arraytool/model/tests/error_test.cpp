/*
 * Checks how error tags are numbered, which numbers an error carries and how a list adds, removes
 * and filters errors by code. A list hands out iterators over its errors, and a selection on an
 * iterator narrows what it visits without changing the list. The filter treats a code as a group
 * of 256 and an index in it, so 3000 is 11 * 256 + 184.
 */
#include "model/commands/error.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Takes the iterator by reference and leaves it at its end; isSelected can still be asked
// afterwards, as it is about the filter and not the position.
std::vector<int> walk(QErrorIterator &it) {
  std::vector<int> seen;
  for (; it.isValid(); ++it)
    seen.push_back(it->code());
  return seen;
}

TEST(Errors, TagsCountFromZeroWhileTaggedObjectsLive) {
  ASSERT_EQ(QTag::liveCount(), 0);
  {
    QError a(1), b(2), c(3);
    EXPECT_EQ(a.tag().value(), 0);
    EXPECT_EQ(b.tag().value(), 1);
    EXPECT_EQ(c.tag().value(), 2);
    // A copy keeps the tag of its source instead of taking the next number, 3.
    QError copy(b);
    EXPECT_EQ(copy.tag().value(), 1);
    EXPECT_TRUE(a < b);
  }
  QError fresh;
  EXPECT_EQ(fresh.tag().value(), 0) << "numbering starts again once none lives";
}

TEST(Errors, NumbersAndFocus) {
  QError e(1034);
  e.addPhysicalDrive(17);
  e.addPhysicalDrive(17);
  e.addPhysicalDrive(3);
  std::vector<int> drives(e.physicalDrives().begin(), e.physicalDrives().end());
  EXPECT_EQ(drives, (std::vector<int>{3, 17}));
  QError other(1034);
  other.addLogicalDrive(1);
  EXPECT_TRUE(e == other) << "equality compares codes only";

  QErrorList list;
  list.add(e);
  list.addCode(517);
  QError focus;
  focus.addController(7);
  focus.addArray(2);
  list.addFocus(focus);
  for (const QError &err : list) {
    EXPECT_TRUE(err.hasControllers());
    EXPECT_EQ(*err.arrays().begin(), 2);
  }
  EXPECT_EQ(list.begin()->physicalDrives().begin().operator*(), 3) << "own numbers kept";
}

TEST(Errors, ListRemovesEveryErrorOfACode) {
  QErrorList list;
  for (int code : {1, 5, 5, 2, 5})
    list.addCode(code);
  list.removeCode(5);
  QErrorIterator it = list.errors();
  EXPECT_EQ(walk(it), (std::vector<int>{1, 2}));
  EXPECT_TRUE(list.containsCode(2));
  EXPECT_FALSE(list.containsCode(5));
  QErrorList copy = list;
  list.clear();
  EXPECT_FALSE(list.hasErrors());
  EXPECT_TRUE(copy.hasErrors());
}

TEST(Errors, IteratorFilters) {
  QErrorList empty;
  EXPECT_FALSE(empty.errors().isValid());

  QErrorList list;
  for (int code : {517, 518, 518, 1076, 3000})
    list.addCode(code);
  {
    QErrorIterator it = list.errors();
    // Both bounds belong to the range, and selecting moves the iterator off 517 to the first match
    // at once.
    it.selectCodeRange(518, 518);
    ASSERT_TRUE(it.isValid());
    EXPECT_EQ(it->code(), 518);
    ++it;
    EXPECT_TRUE(it.isValid());
    ++it;
    EXPECT_FALSE(it.isValid());
  }
  {
    QErrorIterator it = list.errors();
    const std::uint16_t skip[] = {518, 1076};
    it.selectAllCodesExcept(skip, 2);
    // 3000 is group 11, index 184: representable.
    EXPECT_EQ(walk(it), (std::vector<int>{517, 3000}));
  }
  {
    QErrorIterator it = list.errors();
    const std::uint16_t pick[] = {1076, 200, 3072};
    it.selectCodes(pick, 3);
    EXPECT_EQ(walk(it), (std::vector<int>{1076}));
    EXPECT_FALSE(it.isSelected(200)) << "index 200 is beyond the filter";
    EXPECT_FALSE(it.isSelected(3072)) << "group 12 is beyond the filter";
  }
  {
    QErrorIterator it = list.errors();
    it.selectAllCodesExceptRange(500, 1100);
    EXPECT_EQ(walk(it), (std::vector<int>{3000}));
    // Reversed bounds select nothing; they are not swapped, or 7 would lie between 5 and 10.
    it.selectCodeRange(10, 5);
    EXPECT_FALSE(it.isSelected(7));
  }
}

} // namespace
