// Value types of the storage model: block ranges, cache ratios, time-stamped identifiers,
// fixed-width strings and counted byte records, and code sets.
#include "model/commands/cache_ratio.h"
#include "rules/range.h"
#include "rules/time_stamped_id.h"
#include "model/commands/values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(Ranges, DefaultsEqualityAndOrderByTheLowBoundOnly) {
  QRange unset;
  EXPECT_EQ(unset.getLow(), 0xFFFFFFFFu);
  EXPECT_EQ(unset.getHigh(), 0xFFFFFFFFu);
  QRangeWithData a(10, 20, 1), b(10, 20, 2), c(5, 100, 3);
  EXPECT_FALSE(a == b) << "different data";
  // Ordering looks at the low bound alone, so a std::set would keep just one of a and b; hence the
  // multiset below.
  EXPECT_FALSE(a < b || b < a) << "but equivalent in order";
  EXPECT_TRUE(c < a);
  EXPECT_EQ(QRangeWithData().getData(), 0u);
  // An ordered list keeps ranges with the same low bound, in insertion order.
  std::multiset<QRangeWithData> extents{a, c, b};
  // c has low bound 5 and comes first; a and b tie at 10 and stay in insertion order, giving 3, 1,
  // 2.
  std::vector<std::uint32_t> data;
  for (const auto &r : extents)
    data.push_back(r.getData());
  EXPECT_EQ(data, (std::vector<std::uint32_t>{3, 1, 2}));
  QGranularRange granular(0, 63, 8);
  EXPECT_EQ(granular.getData(), 8u);
  EXPECT_TRUE(granular == QGranularRange(0, 63, 8));
}

TEST(CacheRatio, ValidWhenBothPartsAreNonNegativeAndAddUpToAtMostAHundred) {
  // The sign needs its own test, since -1 + 50 = 49 would pass the limit of a hundred. In the last
  // row a plain int sum of the two parts would overflow, so the check must not rest on that sum.
  struct Case {
    int read, write;
    bool valid;
  } cases[] = {{60, 40, true}, {50, 25, true}, {0, 0, true}, {100, 0, true},
               {60, 50, false}, {-1, 50, false}, {50, -1, false}, {0x7FFFFFFF, 0x7FFFFFFF, false}};
  for (const Case &c : cases)
    EXPECT_EQ(QCacheRatio(c.read, c.write).isValid(), c.valid) << c.read << "/" << c.write;
  EXPECT_TRUE(QCacheRatio(60, 40) != QCacheRatio(40, 60));
}

TEST(TimeStampedId, MixesTheClockWithBothBytes) {
  setTimeStampClock([] { return std::int64_t(0x12345678); });
  // The expected value is 0x12345678 XOR 0x01205000, which holds 0x12 from bit 20 and 0x05 from
  // bit 12, with the top four bits then set to 0xA.
  EXPECT_EQ(makeTimeStampedId(0x12, 0x05), 0xA3140678u);
  EXPECT_EQ(makeTimeStampedId(0x12, 0x05), makeTimeStampedId(0x12, 0x05)) << "same second, same value";
  EXPECT_EQ(makeLogicalDriveIdentifier(0x12, 0x05), 0xA3140678u);
  setTimeStampClock([] { return std::int64_t(0xFFFFFFFF); });
  EXPECT_EQ(makeTimeStampedId(0xFF, 0xFF) & 0xF0000000u, 0xA0000000u);
  // The clock set above would outlive the test, so it is taken back here. After that the time is
  // not known in advance and the checks can give just a range.
  setTimeStampClock(nullptr);
  std::uint32_t now = makeTimeStampedId(1, 2);
  EXPECT_GE(now, 0xA0000000u);
  EXPECT_LE(now, 0xAFFFFFFFu);
}

TEST(FixedWidthString, KeepsItsWidthAndComparesTextsOnly) {
  STRING four(4);
  four = STRING("ABCDEFGHIJ");
  EXPECT_EQ(four.width(), 4);
  EXPECT_STREQ(four.c_str(), "ABCD");
  four = STRING("XY");
  // Five bytes cover the width of four and the closing zero; the C and D of the longer text must
  // be gone.
  EXPECT_EQ(std::memcmp(four.c_str(), "XY\0\0\0", 5), 0) << "the rest is zero";
  STRING three("ABC"), eight(8);
  eight = three;
  EXPECT_TRUE(three == eight) << "widths play no part";
  EXPECT_TRUE(STRING("ABC") != STRING("ABD"));
  // A field read from a buffer keeps all its bytes; its text ends at the first zero.
  const char field[5] = {'A', 'B', 0, 'C', 'D'};
  STRING read(5);
  // fill gets no length and takes as many bytes as the string is wide, so the source must hold at
  // least five.
  read.fill(field);
  EXPECT_EQ(std::strlen(read.c_str()), 2u);
  EXPECT_EQ(read.c_str()[3], 'C');
  EXPECT_TRUE(read == STRING("AB"));
  EXPECT_TRUE(read.isValid());
  EXPECT_TRUE(STRING(0).isValid());
}

TEST(ByteRecord, EmptyRecordsTakeTheSourcesLengthOthersKeepTheirs) {
  std::uint8_t bytes[64];
  // No byte is zero, so a zero seen later is padding, and index 15 holds 16.
  for (int i = 0; i < 64; ++i)
    bytes[i] = std::uint8_t(i + 1);
  STRUCT sixteen(bytes, 16);
  sixteen = STRUCT();
  EXPECT_EQ(sixteen.length(), 16);
  EXPECT_EQ(sixteen[15], 16) << "an empty source changes nothing";
  STRUCT empty;
  empty = STRUCT(bytes, 64);
  EXPECT_EQ(empty.length(), 64);
  STRUCT four(4);
  four = STRUCT(bytes, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(four.begin(), four.end()), (std::vector<std::uint8_t>{1, 2, 0, 0}));
  four = STRUCT(bytes, 64);
  EXPECT_EQ(four.length(), 4);
  EXPECT_EQ(four.end() - four.begin(), 4);
}

TEST(CodeSet, WalksAscendingWithoutRepeats) {
  QCodeSet set;
  EXPECT_TRUE(set.isEmpty());
  for (std::uint16_t n : {7, 3, 7, 65535, 0})
    set.insert(n);
  std::vector<std::uint16_t> walked;
  for (auto r = set.range(); r.hasMore(); r.advance())
    walked.push_back(r.current());
  EXPECT_EQ(walked, (std::vector<std::uint16_t>{0, 3, 7, 65535}));
  // Source and target are the same set, so the insertion must cope with reading what it changes.
  set.insertAll(set);
  EXPECT_EQ(set.size(), 4u);
  QCodeSet copy(set);
  copy.insert(9);
  EXPECT_FALSE(set.contains(9)) << "copies are independent";

  QCodeSet one;
  one.insert(42);
  auto r = one.range();
  // Works like a postfix increment: before keeps the old position at 42 while r moves past the
  // only element.
  auto before = r.advanceAfterUse();
  EXPECT_TRUE(before.hasMore());
  EXPECT_EQ(before.current(), 42);
  EXPECT_FALSE(r.hasMore());
  r.advance();
  EXPECT_FALSE(r.hasMore()) << "an exhausted range stays so";
}

} // namespace
