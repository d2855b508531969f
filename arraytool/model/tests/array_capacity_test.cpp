// Array capacity over a fake controller: member capacity, free space per member and the largest
// and smallest logical drive a RAID level, stripe size and system model allow.
#include "drive_fixture.h"

#include "array.h"

#include <gtest/gtest.h>

namespace {

// Builds arrays from fake drive images and checks the sizes that `QArray` derives from them.
// Usable blocks per member come first, then the level's data drives, then whole stripes and
// cylinders. Expected values are exact block counts, so a change in rounding order shows.
class ArrayCapacityTest : public FakeDriveController {
protected:
  QArray array{0};

  // Members at port 0, targets 0..count-1, each with `free` usable blocks.
  void members(int count, std::uint32_t free, std::uint32_t reserved = 0) {
    // The image holds free plus reserved blocks and the reserved count at offset 8, so that
    // exactly `free` blocks remain usable.
    for (int t = 0; t < count; ++t) {
      Image &id = physicalDrive(128 + t, 512, free + reserved, "ZORVAN  X");
      putLE<std::uint32_t>(id, 8, reserved);
      array.physicalDrives().insert(QPhysicalDrive(context, 0, std::uint8_t(t), 7, false, false));
    }
  }
};

TEST_F(ArrayCapacityTest, LargestDriveFollowsLevelStripeAndModel) {
  members(4, 100010);
  EXPECT_EQ(array.capacity(), 4u * 100010);
  EXPECT_EQ(array.freeSpacePerMember(), 100010u);
  struct Case {
    std::uint8_t raid;
    std::uint16_t code;
    std::uint64_t maximum;
  } cases[] = {
      {3, 0xFD00, 293760},   // (100,000 x 3 + 10) cut to 36 cylinders of 8,160
      {0, 0xFD00, 399840},   // 400,010 cut to 49 cylinders
      {2, 0xFD00, 195840},   // RAID 1 over four: two data drives
      {0, 0xFE00, 385560},   // 24 cylinders of 16,065
      {4, 0xFD00, 0},        // no such level
  };
  for (const Case &c : cases)
    EXPECT_EQ(array.maximumLogicalDriveSize(c.raid, 32, c.code), c.maximum) << int(c.raid) << " " << c.code;
  // Raw space counts parity as well: 293,760 / 3 = 97,920 blocks on each member, times four
  // members = 391,680.
  EXPECT_EQ(array.rawSpaceOfUsableMaximum(3, 32, 0xFD00), 4ull * 97920) << "293,760 over three data drives";
  EXPECT_TRUE(array.hasUnusedSpace());
}

TEST_F(ArrayCapacityTest, SmallLevelsAndSizesGiveZero) {
  members(2, 100010);
  EXPECT_EQ(array.maximumLogicalDriveSize(3, 32, 0xFD00), 0u) << "RAID 5 needs three drives";
  QArray three(1);
  three.physicalDrives() = array.physicalDrives();
  three.physicalDrives().insert(QPhysicalDrive(context, 0, 5, 7, false, false));
  EXPECT_EQ(three.maximumLogicalDriveSize(2, 32, 0xFD00), 0u) << "RAID 1 needs an even count";

  QArray one(2);
  physicalDrive(128 + 8, 512, 32639, "X");
  one.physicalDrives().insert(QPhysicalDrive(context, 0, 8, 7, false, false));
  // 32,639 blocks hold three cylinders of 8,160, so the maximum is 24,480. The usable size then
  // drops to 0, as that is under the 32,640 minimum; one block more reaches four cylinders and
  // passes.
  EXPECT_EQ(one.maximumLogicalDriveSize(0, 32, 0xFD00), 32640u - 8160) << "three whole cylinders";
  EXPECT_EQ(one.usableLogicalDriveSize(0, 32, 0xFD00), 0u) << "below 32,640 nothing is offered";
  EXPECT_FALSE(one.hasUnusedSpace());

  QArray exact(3);
  physicalDrive(128 + 9, 512, 32640, "X");
  exact.physicalDrives().insert(QPhysicalDrive(context, 0, 9, 7, false, false));
  EXPECT_EQ(exact.usableLogicalDriveSize(0, 32, 0xFD00), 32640u);
}

TEST_F(ArrayCapacityTest, FailedMembersAndReservedBlocks) {
  members(3, 1000, 2000);
  EXPECT_EQ(array.memberMinimum(), 1000u);
  // The last argument marks errors, and one such member takes the capacity of the whole array to
  // 0.
  array.physicalDrives().insert(QPhysicalDrive(context, 0, 1, 7, false, true));
  EXPECT_EQ(array.capacity(), 0u) << "a member with errors";
  EXPECT_EQ(array.unusedSpace(), 0u);

  Image &odd = physicalDrive(128 + 7, 512, 100, "X");
  // 100 - 500 would wrap to a huge number in unsigned 32-bit arithmetic, so the result has to stop
  // at 0.
  putLE<std::uint32_t>(odd, 8, 500); // more reserved than the drive has
  EXPECT_EQ(QArray::usableBlocks(QPhysicalDrive(context, 0, 7, 7, false, false)), 0u);
}

TEST_F(ArrayCapacityTest, LargeDrivesAreCappedWithoutTheBigDriveFlag) {
  members(4, 400000000);
  // The cap equals 65,535 x 16,065. With the flag set, the full 4 x 400,000,000 is offered,
  // without a cut to whole cylinders of 8,160.
  EXPECT_EQ(array.maximumLogicalDriveSize(0, 32, 0xFD00), 1052819775u);
  array.setBigDriveFlag(true);
  EXPECT_EQ(array.maximumLogicalDriveSize(0, 32, 0xFD00), 1600000000u);
}

TEST_F(ArrayCapacityTest, FreeSpaceStaysCachedUntilReset) {
  members(3, 100000);
  EXPECT_EQ(array.freeSpacePerMember(), 100000u);
  QLogicalDriveNumberSource numbers;
  setCurrentLogicalDriveNumberSource(&numbers);
  configure(0, 0, 3, 0x7, 40000, 0, 120000, 255, 32, 14);
  array.logicalDrives().insert(QLogicalDrive(context, DKey(7), ControllerRaidTable(), 0, false, false));
  // Only the space per member is cached: used and unused space follow the new logical drive at
  // once. After the reset its 120,000 blocks over three members take 40,000 from each, leaving
  // 60,000.
  EXPECT_EQ(array.freeSpacePerMember(), 100000u) << "cached";
  EXPECT_EQ(array.usedCapacity(), 120000u);
  EXPECT_EQ(array.unusedSpace(), 300000u - 120000);
  array.resetFreeSpace();
  EXPECT_EQ(array.freeSpacePerMember(), 60000u);
}

} // namespace
