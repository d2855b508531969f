// The fault lists of logical drives, arrays and a whole controller over the fake controller, and
// their codes, drives and focus.
#include "array_fault_fixture.h"

#include "controller/scsi_controller.h"
#include "faults/fault_list.h"
#include "faults/fault_recorder.h"
#include "raid/raid.h"
#include "rules/array_configuration_validator.h"
#include "rules/sysmodel_version_handler.h"
#include "range_numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Returns the codes in list order, so a test that compares the whole vector also fixes the order
// in which faults are recorded.
std::vector<std::int32_t> codes(const FaultList &faults) {
  std::vector<std::int32_t> found;
  for (const QError &e : faults.list())
    found.push_back(e.code());
  return found;
}

bool has(const std::vector<std::int32_t> &list, std::int32_t code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

class FaultListTest : public ArrayFaultFixture {};

// A member may exceed the smallest by a tenth: 1000 allows 1100 but not 1101. For 143374738 the
// exact limit would be 157712211.8, yet 157712210 is already listed, because single-precision
// values of this size are 16 apart and the limit comes out as 157712208.
TEST_F(FaultListTest, MemberSizesAreComparedInSinglePrecision) {
  struct Case {
    std::uint32_t smallest, other;
    bool listed;
  } cases[] = {{1000, 1100, false}, {1000, 1101, true}, {143374738, 157712208, false}, {143374738, 157712210, true}};
  for (const Case &c : cases) {
    // Both caches go, so that drive figures read for one case are not used for the next.
    cache.discard();
    controller.cache().discard();
    QArray a(0);
    a.physicalDrives().insert(drive(0, c.smallest));
    a.physicalDrives().insert(drive(1, c.other));
    a.physicalDrives().insert(drive(2, 5, true)); // a failed member is neither smallest nor listed
    QErrorList list;
    ArrayConfigurationValidator(list, 0).checkDrivesTooBig(a, ArrayConfigurationValidator::smallestSize(a));
    ASSERT_EQ(list.size(), c.listed ? 1u : 0u) << c.smallest << " " << c.other;
    if (c.listed) {
      EXPECT_EQ(list.begin()->code(), 1034);
      EXPECT_EQ(numbers(list.begin()->physicalDrives()), (std::vector<std::uint16_t>{1}));
    }
  }
}

TEST_F(FaultListTest, ArrayWithoutLogicalDrivesOrSpares) {
  QArray &a = array(0);
  a.physicalDrives().insert(drive(0, 100000));
  a.physicalDrives().insert(drive(1, 100000));
  auto found = codes(FaultList(a));
  EXPECT_EQ(found, (std::vector<std::int32_t>{1048, 1046})) << "no logical drive, space left at the end";

  QArray empty(1);
  // Checked with has, as an array without members may carry further faults.
  found = codes(FaultList(empty));
  EXPECT_TRUE(has(found, 1031)) << "no members";
}

TEST_F(FaultListTest, ContiguousLogicalDrivesFillingTheArray) {
  // Four members of 100,010 blocks; three drives of 1,000, 2,000 and 3,000 blocks per member
  // starting at 0, 1,000 and 3,000, and a RAID 5 drive of 293,760 behind them.
  QArray &a = array(0);
  for (int t = 0; t < 4; ++t)
    a.physicalDrives().insert(drive(t, 100010));
  // Each drive begins where the one before it ends: 0 + 1000, 1000 + 2000, 3000 + 3000 = 6000. The
  // total size is the space per member times four for RAID 0, and times three for the RAID 5
  // drive, 3 * 97920 = 293760.
  configure(0, 0, 4, 0xF, 1000, 0, 4000, 64, 32, 1);
  configure(1, 0, 4, 0xF, 2000, 1000, 8000, 64, 32, 1);
  configure(2, 0, 4, 0xF, 3000, 3000, 12000, 64, 32, 1);
  configure(3, 3, 4, 0xF, 97920, 6000, 293760, 255, 32, 36);
  for (int n = 0; n < 4; ++n) {
    putLE<std::uint16_t>(configs[n], 62, 0xFD00);
    a.logicalDrives().insert(logical(n));
  }
  QArray &b = *controller.arrays().get(0);
  // The key given here goes into each fault as its controller number, which the loop below relies
  // on.
  FaultList faults(b, controller.getKey());
  auto found = codes(faults);
  EXPECT_FALSE(has(found, 1044) || has(found, 1045)) << "contiguous extents";
  EXPECT_FALSE(has(found, 1043) || has(found, 1032) || has(found, 1033)) << "one member set";
  for (const QError &e : faults.list())
    EXPECT_EQ(numbers(e.controllers()), (std::vector<std::uint16_t>{controller.getKey()}));
}

// The array's space check compares per member drive: what its logical drives take on each
// member against the smallest member, whatever the drives' member maps hold.
TEST_F(FaultListTest, SpaceIsComparedPerMemberDrive) {
  // Members hold 100000 blocks. Taking 90000 of each leaves room and gives 1046, 100500 is too
  // much and gives 1047, and exactly 100000 gives nothing. The two-member case at 100500 needs
  // 201000 blocks in all, less than the 300000 of the three members, and is still 1047 because the
  // comparison is per member.
  struct Case {
    std::uint16_t members;
    std::uint32_t bits, perDrive;
    std::int32_t expected;
  } cases[] = {{3, 0x7, 90000, 1046}, {3, 0x7, 100500, 1047}, {2, 0x3, 100500, 1047}, {2, 0x3, 100000, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.perDrive);
    controller.arrays().clear();
    cache.discard();
    QArray &a = array(0);
    for (int t = 0; t < 3; ++t)
      a.physicalDrives().insert(drive(t, 100000));
    configure(0, 0, c.members, c.bits, c.perDrive, 0, c.perDrive * c.members, 255, 32, 4);
    a.logicalDrives().insert(logical(0));
    QErrorList list;
    ArrayConfigurationValidator(list, 0).checkSpace(a);
    std::vector<std::int32_t> found;
    for (const QError &e : list)
      found.push_back(e.code());
    EXPECT_EQ(found, c.expected ? std::vector<std::int32_t>{c.expected} : std::vector<std::int32_t>{});
  }
}

// A logical drive that takes no space on its members occupies no extent: it neither overlaps the
// drive at the start of the array nor leaves a gap.
TEST_F(FaultListTest, ADriveWithoutSpaceHasNoExtent) {
  QArray &a = array(0);
  a.physicalDrives().insert(drive(0, 100000));
  a.physicalDrives().insert(drive(1, 100000));
  configure(0, 0, 2, 0x3, 16320, 0, 32640, 255, 32, 4);
  configure(1, 0, 2, 0x3, 0, 0, 0, 0, 0, 0);
  a.logicalDrives().insert(logical(0));
  a.logicalDrives().insert(logical(1));
  // Makes sure the setup yields a drive of no size; with space it would overlap logical drive 0,
  // as both start at block 0, and the check below would test something else.
  ASSERT_EQ(a.logicalDrives().get(1)->getSpacePerDrive(), 0u);
  auto found = codes(FaultList(a));
  EXPECT_FALSE(has(found, 1044) || has(found, 1045)) << found.size();
}

TEST_F(FaultListTest, SparesAgainstTheLogicalDrives) {
  QArray &a = array(0);
  a.physicalDrives().insert(drive(0, 100000));
  a.physicalDrives().insert(drive(1, 100000));
  a.spareDrives().insert(drive(2, 50000)); // too small
  a.spareDrives().insert(drive(3, 100000));
  configure(0, 2, 2, 0x3, 50000, 0, 50000, 64, 32, 1);
  // The spare map is a little-endian word at offset 114 with one bit per drive, so 0x4 is drive
  // 0:2. Spare 0:3 is in neither map.
  putLE<std::uint32_t>(configs[0], 114, 0x4); // spare 0:2 only
  configure(1, 0, 2, 0x3, 50000, 50000, 100000, 64, 32, 1);
  putLE<std::uint32_t>(configs[1], 114, 0x4); // RAID 0 with a spare
  a.logicalDrives().insert(logical(0));
  a.logicalDrives().insert(logical(1));
  FaultList faults(a);
  std::vector<std::int32_t> found = codes(faults);
  EXPECT_TRUE(has(found, 1038)) << "0:2 is smaller than the members";
  EXPECT_TRUE(has(found, 1059)) << "RAID 0 with a spare";
  EXPECT_TRUE(has(found, 1041)) << "0:3 is assigned to no logical drive";
  EXPECT_FALSE(has(found, 1040) || has(found, 1036) || has(found, 1037));
  // The clean-up before a save drops the spare that is too small.
  controller.dropSparesTooSmall();
  EXPECT_FALSE(a.spareDrives().hasLabel(2));
  EXPECT_TRUE(a.spareDrives().hasLabel(3));
  // ... and the array's aspects are built again: its redundant drive names only the spare left.
  QDriveBitmap spares = a.logicalDrives().get(0)->getSpareDrives();
  EXPECT_FALSE(spares.contains(0, 2));
  EXPECT_TRUE(spares.contains(0, 3));
  // These faults date from before the clean-up: 0:2 was assigned to both logical drives, so 1041
  // names 0:3 alone.
  for (const QError &e : faults.list()) {
    if (e.code() == 1041) {
      EXPECT_EQ(numbers(e.physicalDrives()), (std::vector<std::uint16_t>{3}));
    }
  }
}

TEST_F(FaultListTest, LogicalDriveChecks) {
  // The size follows from three members of 16320 blocks: RAID 5 keeps two of them for data, 32640.
  // In the RAID 0 row 0x30 sets bits 4 and 5, the drives named in its fault. The identifier
  // 0x10000000 is a fault in a new drive but not in a configured one.
  struct Case {
    const char *name;
    std::uint8_t raid;
    std::uint32_t identifier, size, spares;
    std::uint16_t model;
    bool configured;
    std::vector<std::int32_t> codes;
  } cases[] = {
      {"sound", 3, 0xA0000000, 32640, 0, 0xFD00, true, {}},
      {"unknown model: no size fits it", 3, 0xA0000000, 32640, 0, 0x1234, true, {1054, 1057, 1058}},
      {"new drive not made by apply", 3, 0x10000000, 32640, 0, 0xFD00, false, {1056}},
      {"configured drive keeps any identifier", 3, 0x10000000, 32640, 0, 0xFD00, true, {}},
      {"RAID 0 with two spares", 0, 0xA0000000, 32640, 0x30, 0xFD00, true, {1059}},
      {"no level 4", 4, 0xA0000000, 32640, 0, 0xFD00, true, {1061}},
  };
  for (const Case &c : cases) {
    cache.discard();
    configure(5, c.raid, 3, 0x7, 16320, 0, c.size, 255, 32, 4);
    putLE<std::uint16_t>(configs[5], 62, c.model);
    putLE<std::uint32_t>(configs[5], 0, c.identifier);
    putLE<std::uint32_t>(configs[5], 114, c.spares);
    QLogicalDrive drive(context, DKey(7), table, 5, false, false);
    if (!c.configured)
      drive = QLogicalDrive(context, DKey(7), table, false);
    // The controller key and array number 2 are passed as the focus, and each fault found then
    // carries that array number.
    FaultList faults(drive, controller.getKey(), 2);
    std::vector<std::int32_t> found = codes(faults);
    if (!c.configured) // a new drive's figures are its own; only its identifier is looked at here
      found.erase(std::remove_if(found.begin(), found.end(), [](std::int32_t x) { return x != 1056; }), found.end());
    EXPECT_EQ(found, c.codes) << c.name;
    for (const QError &e : faults.list()) {
      EXPECT_EQ(numbers(e.arrays()), (std::vector<std::uint16_t>{2})) << c.name;
      if (e.code() == 1059) {
        EXPECT_EQ(numbers(e.physicalDrives()), (std::vector<std::uint16_t>{4, 5})) << "one error names both spares";
      }
    }
  }
}

TEST_F(FaultListTest, ControllerFaults) {
  // Each bus has its own map in the identify data, one bit per drive. Drive numbers on bus 1 start
  // at 16, so 1:0 is 16 and 1:2 is 18. Of the eight drives present 0:0, 0:1, 0:3 and 1:2 are used,
  // which leaves 2, 4, 16 and 17.
  identify[54] = 0x1F; // drives 0:0-0:4 present
  identify[56] = 0x07; // and 1:0-1:2
  QArray &first = array(0);
  first.physicalDrives().insert(drive(0, 100000));
  first.physicalDrives().insert(drive(1, 100000));
  first.spareDrives().insert(drive(3, 100000));
  QArray &second = array(1);
  second.physicalDrives().insert(drive(2, 100000, false, 1));
  second.physicalDrives().insert(drive(1, 100000));
  std::vector<std::int32_t> found = codes(FaultList(controller));
  ASSERT_EQ(found, (std::vector<std::int32_t>{1102, 1027, 1026})) << "no slot, shared drive 0:1, unassigned drives";
  // Kept in a variable because the iterator taken from it must not outlive the list.
  FaultList faults(controller);
  auto e = faults.list().begin();
  ++e;
  EXPECT_EQ(numbers(e->physicalDrives()), (std::vector<std::uint16_t>{1}));
  // The shared drive is reported against array 1, where it turns up for the second time.
  EXPECT_EQ(numbers(e->arrays()), (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(numbers(e->controllers()), (std::vector<std::uint16_t>{controller.getKey()}));
  ++e;
  EXPECT_EQ(numbers(e->physicalDrives()), (std::vector<std::uint16_t>{2, 4, 16, 17}));
}

// Version bytes above 7 in drives this tool made: 1055 for the first, in array and drive order.
TEST_F(FaultListTest, SystemModelVersions) {
  struct Case {
    std::uint8_t version1, version2;
    std::uint32_t signature1;
    int reported; // -1: none
  } cases[] = {
      {7, 7, 0xA0000001, -1},
      {8, 9, 0xA0000001, 1},  // both above: only the first is named
      {8, 9, 0x50000001, 2},  // drive 1's signature is not this tool's: not examined
      {7, 8, 0xA0000001, 2},
  };
  QArray &a = array(0);
  configure(1, 0, 2, 0x3, 16320, 0, 32640, 255, 32, 4);
  configure(2, 0, 2, 0x3, 16320, 16320, 32640, 255, 32, 4);
  a.logicalDrives().insert(logical(1));
  a.logicalDrives().insert(logical(2));
  for (const Case &c : cases) {
    // Byte 82 is the version and the first four bytes are the signature. The bytes change beneath
    // drives that are already in the array, hence the discarded caches before the check.
    configs[1][82] = c.version1;
    configs[2][82] = c.version2;
    putLE<std::uint32_t>(configs[1], 0, c.signature1);
    cache.discard();
    controller.cache().discard();
    // Starts with code 7, so that a check which finds nothing can be seen to leave the error
    // alone.
    QError error(7);
    bool found = SysmodelVersionHandler(controller).check(error);
    EXPECT_EQ(found, c.reported >= 0) << int(c.version1) << " " << int(c.version2);
    if (c.reported < 0) {
      EXPECT_EQ(error.code(), 7) << "left untouched";
      continue;
    }
    EXPECT_EQ(error.code(), 1055);
    EXPECT_EQ(numbers(error.arrays()), (std::vector<std::uint16_t>{0}));
    EXPECT_EQ(numbers(error.logicalDrives()), (std::vector<std::uint16_t>{std::uint16_t(c.reported)}));
    EXPECT_TRUE(FaultList(controller).find({1055})) << "the controller's faults carry it";
  }
}

TEST_F(FaultListTest, WriteCacheOfTheDrives) {
  // Write cache on in all drives is no fault. Off in all gives 288 without naming drives, and a
  // mixture gives 289 with the drives that have it off, here 1 and 2.
  struct Case {
    std::vector<bool> bits;
    std::int32_t code;
    std::vector<std::uint16_t> named;
  } cases[] = {{{true, true}, 0, {}}, {{false, false}, 288, {}}, {{true, false, false}, 289, {1, 2}}};
  for (const Case &c : cases) {
    QContainer<QPhysicalDrive> drives;
    for (std::size_t t = 0; t < c.bits.size(); ++t) {
      drives.insert(drive(int(t), 1000));
      // Bit 0x80 of byte 106 is the write cache flag; it is set before the caches are discarded,
      // so the recorder reads it anew.
      physical[128 + int(t)][106] = c.bits[t] ? 0x80 : 0;
    }
    cache.discard();
    controller.cache().discard();
    QErrorList list;
    FaultRecorder(list).recordWriteCacheState(drives.begin());
    ASSERT_EQ(list.size(), c.code ? 1u : 0u);
    if (c.code) {
      EXPECT_EQ(list.begin()->code(), c.code);
      EXPECT_EQ(numbers(list.begin()->physicalDrives()), c.named);
    }
  }
}

// A default-built controller needs no fixture: 1025 has to appear, whatever else is found beside
// it.
TEST(FaultListEmpty, AControllerWithoutArrays) {
  QScsiController controller;
  std::vector<std::int32_t> found = codes(FaultList(controller));
  EXPECT_TRUE(has(found, 1025));
}

} // namespace
