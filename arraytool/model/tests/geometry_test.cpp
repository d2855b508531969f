// Geometry and sizing: the drive parameter record, the system-model lookup, the limits table and
// the fits, and the space a logical drive takes on each member.
#include "drives/geometry.h"
#include "drives/logical_drive.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// The record is 16 bytes. The cylinder count is stored low byte first at 0 and again at 12, the
// heads at 2 and the sectors at 14. Byte 8 is 8 for more than eight heads, and the sum of the 16
// bytes is 0 modulo 256.
TEST(DriveParameterRecord, SetWritesTheFieldsAndAZeroSum) {
  DriveParameterRecord r;
  r.set(255, 63, 1000);
  const std::uint8_t *b = r.data();
  EXPECT_EQ(b[0] | b[1] << 8, 1000);
  EXPECT_EQ(b[12] | b[13] << 8, 1000);
  EXPECT_EQ(b[2], 255);
  EXPECT_EQ(b[5], 0xFF);
  EXPECT_EQ(b[6], 0xFF);
  EXPECT_EQ(b[8], 8);
  EXPECT_EQ(b[14], 63);
  EXPECT_EQ(std::accumulate(b, b + 16, 0u) % 256, 0u);
  // The same record is set again on purpose: the control byte left by 255 heads has to go back to
  // 0, and the sum has to come out at zero for the new contents.
  r.set(8, 32, 7);
  EXPECT_EQ(r.data()[8], 0) << "eight heads or fewer: no control byte";
  EXPECT_EQ(std::accumulate(r.data(), r.data() + 16, 0u) % 256, 0u);
}

TEST(GeometryTable, HoldsThirtyEightRowsInOrder) {
  EXPECT_EQ(GeometryTableRows, 38u);
  EXPECT_EQ(GeometryTable[0].modelClass, 0x0403);
  EXPECT_EQ(GeometryTable[3].minimumSize, 2208u);
  EXPECT_EQ(GeometryTable[37].modelClass, 0x7F00);
  // 65535 cylinders * 255 heads * 63 sectors = 1052819775, the largest size in the table, as the
  // loop below confirms.
  EXPECT_EQ(GeometryTable[37].maxSize(), 1052819775u);
  std::uint32_t largest = 0;
  for (auto it = geometryRows(); it.isValid(); ++it)
    largest = std::max(largest, it->maxSize());
  EXPECT_EQ(largest, 1052819775u);
}

// A code that is itself a class maps to itself. Another code falls back to a class chosen by its
// high byte, so 0x0155 gives 0x0100 and 0x04FF gives 0x0403. Within 0x05 the low byte matters too:
// 0x0500 gives 0x0501, but 0x0505 gives 0x0502. A code with no class gives 0xFF00.
TEST(SystemModel, LookupMapsCodesToClasses) {
  struct Case {
    std::uint16_t code, modelClass;
  } cases[] = {{0x0000, 0x0002}, {0x0002, 0x0002}, {0x0101, 0x0101}, {0x0155, 0x0100}, {0x0206, 0x0206},
               {0x0207, 0x0206}, {0x02AA, 0x0200}, {0x0333, 0x0300}, {0x04FF, 0x0403}, {0x0500, 0x0501},
               {0x0504, 0x0502}, {0x0505, 0x0502}, {0x0503, 0x0503}, {0x05EE, 0x0502}, {0x0612, 0x0601},
               {0x7F00, 0x7F00}, {0xFD17, 0xFD00}, {0xFE00, 0xFE00}, {0x1234, 0xFF00}};
  for (const Case &c : cases) {
    EXPECT_EQ(lookupSystemModel(c.code), c.modelClass) << std::hex << c.code;
    if (c.modelClass != 0xFF00) {
      EXPECT_EQ(lookupSystemModel(c.modelClass), c.modelClass) << "a class looks up as itself";
    }
  }
  EXPECT_TRUE(isKnownSystemModel(2));
  EXPECT_FALSE(isKnownSystemModel(0x1234));
  EXPECT_EQ(getMaximumSizeForModel(0xFD00), 0xFFFFFFFFu);
  EXPECT_EQ(getMaximumSizeForModel(0x0403), 1023u * 255 * 63);
  // An unknown class has maximum 0 and, below, minimum 0xFFFFFFFF, so no size can lie within its
  // limits.
  EXPECT_EQ(getMaximumSizeForModel(0x1234), 0u);
  EXPECT_EQ(getMinimumSizeForModel(0x0002), 2208u);
  EXPECT_EQ(getMinimumSizeForModel(0x1234), 0xFFFFFFFFu);
  EXPECT_EQ(getMaximumCylindersForModel(0xFD00), 65535);
}

// A fitted size is cut down to whole cylinders. With 255 * 32 = 8160 blocks per cylinder, 8192000
// holds 1003 of them, which is 8184480. With 255 * 63 = 16065, 600000000 holds 37348, which is
// 599995620.
TEST(FitGeometry, ChoosesTheLeastWasteOrFallsBack) {
  struct Case {
    std::uint16_t code;
    std::uint32_t size, result;
    std::uint8_t heads, sectors;
    std::uint16_t cylinders; // 0 heads: record untouched
  } cases[] = {
      {0xFD00, 16320, 16320, 255, 32, 2},          // exact fit of the first row
      {0xFD00, 16321, 16320, 255, 32, 2},          // remainder 1
      {0xFD00, 8192000, 8184480, 255, 32, 1003},   // cut to whole cylinders
      {0xFD00, 600000000, 599995620, 255, 63, 37348}, // beyond the 32-sector row
      {0xFD00, 100, 0, 0, 0, 0},                   // below every minimum
      {0xFD00, 2000000000, 2000000000, 255, 63, 65535}, // above the largest row: unchanged
      {0x0403, 100, 100, 100, 1, 1},               // fewer heads than the row's maximum
      {0x0207, 16065 * 3, 16065 * 3, 255, 63, 3},  // the limits of class 0x0206
      {0x1234, 50000, 0, 0, 0, 0},                 // no rows: 0
  };
  for (const Case &c : cases) {
    DriveParameterRecord r;
    // Values that no case expects go in first, so a fit that finds nothing can be seen to leave
    // the record as it was.
    r.set(1, 1, 77);
    DriveParameterRecord before = r;
    EXPECT_EQ(fitGeometry(r, c.size, c.code), c.result) << std::hex << c.code << std::dec << " " << c.size;
    if (c.heads == 0) {
      EXPECT_TRUE(r == before) << "record untouched for " << c.size;
    } else {
      EXPECT_EQ(r.heads(), c.heads) << c.size;
      EXPECT_EQ(r.sectors(), c.sectors) << c.size;
      EXPECT_EQ(r.cylinders(), c.cylinders) << c.size;
    }
  }
}

TEST(FitCylinders, KeepsHeadsAndSectors) {
  DriveParameterRecord r;
  // 81605 blocks hold ten whole cylinders of 8160; the last 5 are dropped.
  EXPECT_EQ(fitCylinders(r, 8160 * 10 + 5, 255, 32, 0xFD00), 8160u * 10);
  EXPECT_EQ(r.cylinders(), 10);
  // 4000000000 / 8160 is over 490000 cylinders, more than the 16-bit field holds, so the record
  // stops at 65535 while the returned size stays whole.
  EXPECT_EQ(keepGeometry(r, 4000000000u, 255, 32, 0xFE00), 4000000000u) << "free-size class keeps the size";
  EXPECT_EQ(r.cylinders(), 65535);
  r.set(16, 32, 9);
  EXPECT_EQ(fitCylinders(r, 100000, 16, 32, 0x1234), 16u * 32 * 9) << "no rows: the record's cylinders";
  EXPECT_EQ(r.cylinders(), 9);
}

TEST(LogicalDriveSizing, SpacePerDriveFollowsStripesAndDataDrives) {
  QDriveBitmap three(16, 4), four(16, 4);
  for (int t = 0; t < 3; ++t)
    three.set(0, t);
  for (int t = 0; t < 4; ++t)
    four.set(0, t);
  struct Case {
    std::uint8_t level;
    const QDriveBitmap &members;
    std::uint32_t size, perDrive;
  } cases[] = {
      {0, three, 960, 320},  // 30 stripe units over 3 drives
      {0, three, 1000, 352}, // 31 units: one more unit per drive
      {0, three, 970, 330},  // 30 units and a partial unit of 10
      {3, four, 970, 330},   // RAID 5 over four counts three data drives
      {2, four, 640, 320},   // RAID 1 over four counts two
  };
  // The size splits into units of 32 that are dealt over the data drives. 1000 is 31 full units:
  // ten per drive and one over, so a drive needs 11 * 32 = 352. 970 is 30 full units and 10
  // blocks, so 320 + 10 = 330.
  for (const Case &c : cases)
    EXPECT_EQ(QLogicalDrive::computeSpacePerDrive(c.level, 32, c.size, c.members), c.perDrive) << c.size;
  // A zero stripe size, or an empty member map as on the next line, gives 0 and no division by
  // zero.
  EXPECT_EQ(QLogicalDrive::computeSpacePerDrive(0, 0, 960, three), 0u);
  EXPECT_EQ(QLogicalDrive::computeSpacePerDrive(0, 32, 960, QDriveBitmap(16, 4)), 0u);
  EXPECT_EQ(QLogicalDrive::fitSizeForModel(0xFD00, 16321), 16320u);
  EXPECT_EQ(QLogicalDrive::fitSizeForModel(0x1234, 16321), 0u) << "an unknown code holds nothing";
  // The size is first cut to 16320 for the model, which is 510 units or 170 per drive: 170 * 32 =
  // 5440 on each of three members. Uncut, the odd block would add to the space per drive.
  EXPECT_EQ(QLogicalDrive::computeTotalSpace(0, 32, 16321, three, 0xFD00), 3u * 5440);
}

} // namespace
