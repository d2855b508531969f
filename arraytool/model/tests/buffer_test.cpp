/*
 * Checks the byte buffer that commands are built on, then a table whose slots are filled on first
 * access. The buffer tests follow one path: seek, stream a value in or out, and look at the loaded
 * flag, which a read needs and a write does not set. Copies hold one counted storage until one of
 * them writes. The table tests separate looking a slot up from filling it.
 */
#include "model/commands/cow_buffer.h"
#include "model/commands/slot_table.h"

#include <gtest/gtest.h>

namespace {

void fillLoaded(QCOWBuffer &b) {
  b.setLoaded(true);
}

TEST(CommandBuffer, HasDataNeedsThreeBytesOffTheFillByte) {
  // A fresh buffer holds FillByte, so written zeros count as data once three bytes differ from it:
  // two zeros are not enough, the third at offset 2 is.
  QCOWBuffer b(512);
  EXPECT_FALSE(b.hasData());
  std::uint16_t zero2 = 0;
  b.seek(0) << zero2;
  EXPECT_FALSE(b.hasData()) << "two bytes differ";
  std::uint8_t zero1 = 0;
  b.seek(2) << zero1;
  EXPECT_TRUE(b.hasData()) << "three bytes differ";

  QCOWBuffer one(1);
  one << std::uint8_t{0};
  EXPECT_FALSE(one.hasData());
  QBasicBuffer basic(4);
  std::memset(basic.data(), 0, 4);
  EXPECT_TRUE(basic.hasData());
}

TEST(CommandBuffer, SeekStaysInside) {
  QCOWBuffer b(16);
  // A rejected seek leaves the cursor where it was: 16 is one past the last offset of a 16-byte
  // buffer, so 5 stays.
  b.seek(5);
  b.seek(16);
  EXPECT_EQ(b.cursor(), 5);
  b.seek(-1);
  EXPECT_EQ(b.cursor(), 5);
  b.seek(15);
  EXPECT_EQ(b.cursor(), 15);
}

TEST(CommandBuffer, ReadersNeedLoadedStorageAndRoom) {
  QCOWBuffer b(16);
  std::uint32_t v = 0x11223344;
  b.seek(0) << v;
  std::uint32_t out = 7;
  b.seek(0) >> out;
  EXPECT_EQ(out, 7u) << "not loaded: value unchanged";
  fillLoaded(b);
  b.seek(0) >> out;
  EXPECT_EQ(out, 0x11223344u);
  out = 7;
  b.seek(13) >> out;
  EXPECT_EQ(out, 7u) << "a 4-byte read at size - 3 does not fit";
  std::uint32_t big = 0xAABBCCDD;
  b.seek(13) << big;
  EXPECT_EQ(b.bytes()[13], FillByte) << "nor does a write";
}

TEST(CommandBuffer, CopiesShareUntilOneWrites) {
  QCOWBuffer a(8);
  std::uint8_t x = 1;
  a << x;
  a.setLoaded(true);
  QCOWBuffer b(a);
  EXPECT_TRUE(a.sharesStorageWith(b));
  EXPECT_EQ(a.shareCount(), 2);

  std::uint8_t y = 2;
  b.seek(0) << y;
  EXPECT_FALSE(a.sharesStorageWith(b));
  EXPECT_EQ(a.shareCount(), 1);
  std::uint8_t ra = 0, rb = 0;
  a.seek(0) >> ra;
  b.seek(0) >> rb;
  EXPECT_EQ(ra, 1);
  EXPECT_EQ(rb, 2);
  EXPECT_TRUE(a.isLoaded());
  EXPECT_TRUE(b.isLoaded()) << "the copy keeps the loaded flag";

  QCOWBuffer c(a);
  // Changing the flag does not detach the storage as a write does, so a loses it along with c.
  c.setLoaded(false);
  EXPECT_FALSE(a.isLoaded()) << "the flag belongs to the shared storage";
}

TEST(CommandBuffer, AssignmentCountsReferences) {
  QCOWBuffer a(8), b(a);
  // Self-assignment must not drop or add a reference; a and b stay the two holders.
  a = a;
  EXPECT_EQ(a.shareCount(), 2);
  b = a;
  EXPECT_EQ(a.shareCount(), 2);
  QCOWBuffer c(4);
  c = a;
  EXPECT_EQ(a.shareCount(), 3);
  EXPECT_EQ(c.size(), 8);
}

TEST(CommandBuffer, StringsAndStructs) {
  QCOWBuffer b(32);
  STRING s(4);
  std::memcpy(s.data(), "ABCD", 4);
  b.seek(10) << s;
  b.setLoaded(true);
  STRING r(4);
  b.seek(10) >> r;
  EXPECT_STREQ(r.c_str(), "ABCD");

  STRUCT rec(3);
  rec[0] = 9;
  rec[2] = 7;
  b.seek(20) << rec;
  STRUCT back(3);
  b.seek(20) >> back;
  EXPECT_EQ(back, rec);

  STRUCT empty, longer(5);
  empty = rec;
  EXPECT_EQ(empty.length(), 3);
  // Set to 1 first so that the zero-fill shows: the assignment keeps length 5 and copies three
  // elements.
  longer[4] = 1;
  longer = rec;
  EXPECT_EQ(longer.length(), 5);
  EXPECT_EQ(longer[2], 7);
  EXPECT_EQ(longer[4], 0) << "the rest is zero-filled";
}

struct Elem {
  Elem() = default;
  int value = 0;
};

TEST(SlotTable, FillsOnFirstAccessAndIterates) {
  SlotTable<Elem> empty(0);
  EXPECT_TRUE(empty.begin() == empty.end());

  SlotTable<Elem> t(8);
  EXPECT_TRUE(t.find(5) == t.end());
  t.at(5).value = 50;
  EXPECT_EQ(t.find(5).index(), 5);
  t.at(2).value = 20;
  std::vector<int> seen;
  for (auto it = t.begin(); it != t.end(); ++it)
    seen.push_back(it.index());
  EXPECT_EQ(seen, (std::vector<int>{2, 5}));
  EXPECT_EQ(t.end().index(), 8);

  SlotTable<Elem> copy(t);
  copy.at(5).value = 99;
  EXPECT_EQ(t.at(5).value, 50);
  EXPECT_TRUE(copy.find(2) != copy.end());
  t = t;
  EXPECT_EQ(t.at(2).value, 20);
}

TEST(SlotTable, OutOfRangeIndexIsNeverAStoredSlot) {
  SlotTable<Elem> t(4);
  // 238 lies outside the four slots, so at() hands back an element that can be written but is not
  // kept.
  t.at(238).value = 1;
  EXPECT_TRUE(t.find(238) == t.end());
  EXPECT_TRUE(t.begin() == t.end()) << "no slot was filled";
}

} // namespace
