/*
 * Checks how sector counts become size texts and how sizes become sector counts again. The
 * expected values imply 512-byte sectors: 2 sectors make 1 kilobyte and 2048 make 1 megabyte. Two
 * scales are kept apart, units of 1024 for general sizes and decimal units for drive sizes, and
 * the padding of the texts is part of what is compared.
 */
#include "pages/size_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

const std::string KB(SizeUnitTags::kilobytes);
const std::string MB(SizeUnitTags::megabytes);
const std::string GB(SizeUnitTags::gigabytes);

TEST(SizeFormat, SectorCountsInUnitsOf1024) {
  struct Case {
    std::uint64_t sectors;
    std::string text;
  };
  // 2048 sectors still read as 1024 kilobytes and one more switches to megabytes. Kilobytes are
  // padded on the right to four places, megabytes on the left to six; 2097152 is longer and is not
  // cut.
  const std::vector<Case> cases = {
      {2048, "1024 " + KB},
      {2049, "     1 " + MB},
      {3, "1   " + KB},
      {8184480, "  3996 " + MB},
      {0x100000000ULL, "2097152 " + MB},
      {0, "0   " + KB},
      {2, "1   " + KB},
  };
  for (const auto &c : cases) EXPECT_EQ(formatSize(c.sectors), c.text) << c.sectors;
}

TEST(SizeFormat, DriveSizesAsMakersStateThem) {
  struct Case {
    std::uint64_t sectors;
    std::string text;
  };
  // Unpadded texts are the nominal sizes of exact sector counts: 636508 sectors are about 325
  // decimal megabytes yet read 330. One sector more than 4110000 misses its entry, and the size is
  // calculated and padded.
  const std::vector<Case> cases = {
      {4110000, "2.1 " + GB},
      {4110001, "   2.1 " + GB},
      {636508, "330 " + MB},
      {17765332, "9.1 " + GB},
      {17773524, "   9.1 " + GB},
      {1000000, "   512 " + MB},
      {1953125, "   1.0 " + GB},       // exactly 1,000 decimal megabytes
      {1951172, "   999 " + MB},       // 999 decimal megabytes
      {3904297, "   1.9 " + GB},       // 1,999 decimal megabytes: cut, not rounded
      {71132000, "  36.4 " + GB},
  };
  for (const auto &c : cases) EXPECT_EQ(formatDriveSize(c.sectors), c.text) << c.sectors;

  // Both outputs start with the opposite of a miss, so the checks prove that found is reset and
  // the text is left alone.
  std::string target = "kept";
  bool found = true;
  nominalDriveSize(4110001, target, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(target, "kept");
}

TEST(SizeFormat, ConversionsTruncateTowardsZeroAndClampPostedValues) {
  // The limit is the largest count that still truncates to 1 megabyte: 2 * 2048 - 1 = 4095.
  EXPECT_EQ(megabytesToSectorLimit(1), 4095u);
  EXPECT_EQ(megabytesToSectors(1), 2048u);
  EXPECT_EQ(kilobytesToSectors(1.5), 3u);
  EXPECT_EQ(sectorsToKilobytes(3), 1u);
  EXPECT_DOUBLE_EQ(sectorsToMegabytes(3072), 1.5);
  // Negative, NaN and huge values must be caught before the cast, since converting an out-of-range
  // double to an integer is undefined in C++.
  EXPECT_EQ(megabytesToSectors(-5), 0u);
  EXPECT_EQ(megabytesToSectors(std::nan("")), 0u);
  EXPECT_EQ(kilobytesToSectors(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(megabytesToSectorLimit(1e30), std::numeric_limits<std::uint64_t>::max());
}

} // namespace
