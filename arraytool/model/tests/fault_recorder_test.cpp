// The controller's fault recorder and logical-drive sets, and the range check of an array's
// logical drives: each finding as one error with its drives, logical drives and array.
#include "faults/fault_recorder.h"
#include "rules/array_configuration_validator.h"

#include "controller/scsi_controller.h"
#include "range_numbers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A drive (bus, target) reads back from numbers() as bus * 16 + target: {1, 2} is 18 and {1, 0} is
// 16.
QDriveBitmap map(std::initializer_list<std::pair<int, int>> drives) {
  QDriveBitmap bitmap(16, 4);
  for (auto [bus, target] : drives)
    bitmap.set(bus, target);
  return bitmap;
}

TEST(LogicalDriveSet, IteratesTestsAndCombines) {
  // Bits 0 and 31 are the two ends of the word, so the iterator has to pass thirty clear bits,
  // still find the top one and then become invalid.
  LogicalDriveSet set(0x80000001u);
  std::vector<int> seen;
  for (auto it = set.begin(); it.isValid(); ++it)
    seen.push_back(*it);
  EXPECT_EQ(seen, (std::vector<int>{0, 31}));
  EXPECT_TRUE(LogicalDriveSet(0x2).test(33)) << "33 tests bit 1";
  LogicalDriveSet a, b;
  a.add(3);
  // The number is taken modulo 32: 35 - 32 = 3, so the set still holds a single bit, 0x8.
  a.add(35); // bit 3 again
  b.add(3);
  b.add(4);
  EXPECT_EQ(a.bits(), 0x8u);
  EXPECT_EQ(a.intersection(b).bits(), 0x8u);
  EXPECT_EQ(a.unite(b).bits(), 0x18u);
  EXPECT_TRUE(LogicalDriveSet().isEmpty());
  EXPECT_FALSE(LogicalDriveSet().begin().isValid());
}

TEST(FaultRecorder, RecordsSharedDrivesSparesAndLogicalDrives) {
  QErrorList list;
  FaultRecorder recorder(list);
  // Only 1:2 is in both maps, so the error names drive 1 * 16 + 2 = 18; the last argument comes
  // back as the array number.
  recorder.recordOverlappingDrives(map({{0, 1}, {1, 2}}), map({{1, 2}, {1, 3}}), 1);
  recorder.recordSpareInArray(map({{0, 3}}), map({{0, 0}, {0, 3}}), 0);
  // 0x0B holds logical drives 0, 1 and 3 and 0x08 holds only 3, so the error names 3 alone and not
  // the rest of either set.
  recorder.recordOverlappingLogicalDrives(LogicalDriveSet(0x0B), LogicalDriveSet(0x08), 2);
  // Nothing in common: nothing recorded.
  recorder.recordOverlappingDrives(map({{0, 1}}), map({{0, 2}}), 1);
  recorder.recordSpareInArray(map({}), map({{0, 0}}), 0);
  recorder.recordOverlappingLogicalDrives(LogicalDriveSet(1), LogicalDriveSet(2), 1);
  ASSERT_EQ(list.size(), 3u);
  auto it = list.begin();
  EXPECT_EQ(it->code(), 1027);
  EXPECT_EQ(numbers(it->physicalDrives()), (std::vector<std::uint16_t>{18}));
  EXPECT_EQ(numbers(it->arrays()), (std::vector<std::uint16_t>{1}));
  ++it;
  EXPECT_EQ(it->code(), 1028);
  EXPECT_EQ(numbers(it->physicalDrives()), (std::vector<std::uint16_t>{3}));
  EXPECT_EQ(numbers(it->arrays()), (std::vector<std::uint16_t>{0}));
  ++it;
  EXPECT_EQ(it->code(), 1030);
  EXPECT_EQ(numbers(it->logicalDrives()), (std::vector<std::uint16_t>{3}));
  EXPECT_EQ(numbers(it->arrays()), (std::vector<std::uint16_t>{2}));
}

class FixedDriveMap : public IControllerDriveMap {
public:
  explicit FixedDriveMap(QDriveBitmap present) : present_(present) {}
  QDriveBitmap getPresentDriveMap() const override { return present_; }
  QDriveBitmap getSecondaryDriveMap() const override { return QDriveBitmap(16, 4); }
  QDriveBitmap createEmptyDriveMap() const override { return QDriveBitmap(16, 4); }

private:
  QDriveBitmap present_;
};

TEST(FaultRecorder, UnassignedDrivesAndNoArrays) {
  QErrorList list;
  FaultRecorder recorder(list);
  // Present are 0:0, 0:4 and 1:0. The map passed below accounts for 0:0, which leaves numbers 4
  // and 16. Drive 0:1 is in that map but not present, and it is not reported.
  FixedDriveMap controller(map({{0, 0}, {0, 4}, {1, 0}}));
  recorder.recordUnassignedDrives(controller, map({{0, 0}, {0, 1}}));
  recorder.recordUnassignedDrives(controller, map({{0, 0}, {0, 4}, {1, 0}})); // all accounted for
  recorder.recordNoArrays();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.begin()->code(), 1026);
  EXPECT_EQ(numbers(list.begin()->physicalDrives()), (std::vector<std::uint16_t>{4, 16}));
  EXPECT_EQ(std::next(list.begin())->code(), 1025);
  EXPECT_FALSE(std::next(list.begin())->hasPhysicalDrives());
}

// Ranges {start, end, drive} in any order: the faults the array's range check finds.
TEST(ArrayExtents, OverlapsAndGaps) {
  // Ends are inclusive: 0-99 and 100-199 touch without fault, 0-99 and 150-199 leave 100-149 free
  // (1045), and 0-99 and 50-199 share 50-99 (1044). The three-range case yields one code per
  // neighbouring pair, in walking order. A range ending at 0xFFFFFFFF has no 32-bit successor,
  // since adding one wraps to 0, and must still count as an overlap.
  struct Case {
    std::vector<QRangeWithData> ranges;
    std::vector<std::int32_t> codes;
  } cases[] = {
      {{{0, 99, 0}, {100, 199, 1}}, {}},
      {{{0, 99, 0}, {150, 199, 1}}, {1045}},
      {{{0, 99, 0}, {50, 199, 1}}, {1044}},
      {{{10, 99, 0}}, {1045}},
      {{{10, 99, 0}, {100, 199, 1}}, {}}, // the start of the first of several is not tested
      {{{0, 999, 0}, {1000, 2999, 1}, {3000, 5999, 2}}, {}},
      {{{3000, 5999, 2}, {0, 999, 0}, {1000, 2999, 1}}, {}}, // walked by start
      {{{0, 99, 0}, {0, 99, 1}}, {1044}},                    // same start: both kept
      {{{0, 99, 0}, {50, 149, 1}, {300, 399, 2}}, {1044, 1045}},
      {{{0, 0xFFFFFFFFu, 0}, {100, 199, 1}}, {1044}},
  };
  for (const Case &c : cases) {
    QErrorList list;
    // The list must keep two ranges with the same start; were one dropped, the pair 0-99 and 0-99
    // would show no 1044.
    ExtentList extents(c.ranges.begin(), c.ranges.end());
    ArrayConfigurationValidator(list, 5).checkExtents(extents);
    std::vector<std::int32_t> codes;
    for (const QError &e : list) {
      codes.push_back(e.code());
      EXPECT_EQ(numbers(e.arrays()), (std::vector<std::uint16_t>{5}));
      // A gap before a lone range has just one logical drive to name; a finding between neighbours
      // names the one on each side.
      EXPECT_EQ(numbers(e.logicalDrives()).size(), c.ranges.size() == 1 ? 1u : 2u) << "names both drives";
    }
    EXPECT_EQ(codes, c.codes) << c.ranges.size() << " ranges from " << c.ranges.front().getLow();
  }
}

} // namespace
