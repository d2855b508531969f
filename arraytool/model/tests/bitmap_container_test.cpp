/*
 * Checks the drive bitmaps, the target group word and the numbered containers of the model's
 * commands. A drive's bit is its bus times the drives per bus plus its target, so the same bits
 * name other drives under another shape. The maps of a logical drive take their shape and bits
 * from replies that a fake interface gives through the cache. The containers place each element by
 * the number it carries, and the labelled one also remembers the order of insertion.
 */
#include "model/commands/container.h"
#include "model/commands/drive_bitmap.h"
#include "model_fixture.h"

#include <vector>

namespace {

// Walks the set bits only, in rising order, and gives each as bus and target.
std::vector<std::pair<int, int>> drivesOf(QDriveBitmap &b) {
  std::vector<std::pair<int, int>> out;
  for (BitRange r = b.begin(); r != b.end(); r.next())
    out.emplace_back(r.firstWord(), r.firstBit());
  return out;
}

TEST(DriveBitmap, PositionsAndWalk) {
  QDriveBitmap b(7, 4);
  EXPECT_EQ(b.positions(), 28);
  EXPECT_TRUE(b.begin() == b.end());
  b.set(1, 2);
  b.set(3, 6);
  EXPECT_TRUE(b.contains(1, 2));
  // With seven drives per bus, 1:2 is bit 1 * 7 + 2 = 9 and 3:6 is bit 3 * 7 + 6 = 27.
  EXPECT_EQ(b.bits(), (std::uint64_t{1} << 9) | (std::uint64_t{1} << 27));
  EXPECT_EQ(drivesOf(b), (std::vector<std::pair<int, int>>{{1, 2}, {3, 6}}));
  EXPECT_EQ(b.count(), 2);

  // A target beyond the shape is not a position of another bus.
  b.set(0, 7);
  b.set(4, 0);
  EXPECT_EQ(b.count(), 2);
  // Without a range check 0:9 would come out as bit 9, which is set for 1:2.
  EXPECT_FALSE(b.contains(0, 9));
}

TEST(DriveBitmap, SetOperations) {
  QDriveBitmap a(7, 4), b(7, 4);
  a.set(0, 1);
  a.set(0, 2);
  b.set(0, 2);
  EXPECT_EQ((a & b).count(), 1);
  EXPECT_EQ((a | b).count(), 2);
  EXPECT_EQ((a ^ b).count(), 1);
  QDriveBitmap empty(7, 4);
  EXPECT_EQ((~empty).count(), 64) << "the complement inverts all 64 bits";
  QDriveBitmap diff = a - b;
  EXPECT_TRUE(diff.contains(0, 1));
  EXPECT_EQ(diff.count(), 1);
  // Shifting a 64-bit value by 64 is undefined in C++, so the operator has to treat this width
  // itself and give an empty map.
  EXPECT_EQ((a << 64).count(), 0);
  // Targets 1 and 2 are the bits 0b110, which become 0b11.
  EXPECT_EQ((a >> 1).bits(), 0b11u);
  QDriveBitmap other(16, 4);
  other.setBits(a.bits());
  EXPECT_NE(a, other) << "same bits, other shape";
}

// Two groups of seven targets in one word: set, test, walk, and a round trip through a buffer.
TEST(DriveBitmap, TargetGroupWord) {
  QTargetGroupWord word;
  word.set(0, 0);
  word.set(1, 6);
  word.set(1, 2);
  word.set(2, 0); // no such group
  word.set(0, 7); // no such target
  // Group 1 starts at bit 7, so targets 2 and 6 land on bits 9 and 13. The two sets out of range
  // leave no trace.
  EXPECT_EQ(word.bits(), (1u << 0) | (1u << 9) | (1u << 13));
  EXPECT_TRUE(word.test(1, 2));
  EXPECT_FALSE(word.test(0, 2));
  EXPECT_FALSE(word.test(-1, 0));
  std::vector<QTargetGroupWord::Target> walked(word.begin(), word.end());
  EXPECT_EQ(walked, (std::vector<QTargetGroupWord::Target>{{0, 0}, {1, 2}, {1, 6}}));
  QTargetGroupWord none(0xFFFFC000u); // only bits beyond the two groups
  EXPECT_TRUE(none.begin() == none.end());

  QCOWBuffer buffer(8);
  buffer.seek(4) << word;
  buffer.setLoaded(true);
  QTargetGroupWord back;
  buffer.seek(4) >> back;
  EXPECT_EQ(back.bits(), word.bits());
}

TEST(DriveBitmap, OddShapesAreCut) {
  QDriveBitmap zero(0, 4);
  EXPECT_EQ(zero.positions(), 0);
  zero.set(0, 0);
  EXPECT_TRUE(zero.isEmpty());
  EXPECT_TRUE(zero.begin() == zero.end());
  // The shape is cut to 16 drives on 4 buses, which fills the 64 bits exactly. Drive 3:15 is bit
  // 63, the last one.
  QDriveBitmap big(40, 9);
  EXPECT_EQ(big.drivesPerBus(), 16);
  EXPECT_EQ(big.busCount(), 4);
  big.set(3, 15);
  EXPECT_TRUE(big.contains(3, 15));
  EXPECT_TRUE(big.isValid());
}

TEST(DriveBitmap, PackAndUnpack) {
  QDriveBitmap b(7, 4);
  // Four buses of seven drives use 28 of the 32 bits. The upper four are dropped on the way in, so
  // packing gives 0x0FFFFFFF.
  DriveBitmapHelper::unpackLong(0xFFFFFFFFu, b);
  EXPECT_EQ(b.count(), 28);
  std::uint32_t word = 0;
  DriveBitmapHelper::packLong(b, word);
  EXPECT_EQ(word, 0x0FFFFFFFu);

  QDriveBitmap wide(16, 4);
  STRUCT bytes(16);
  for (int i = 0; i < 16; ++i)
    bytes[static_cast<std::size_t>(i)] = 0xFF;
  DriveBitmapHelper::unpackBytes(bytes, wide);
  EXPECT_EQ(wide.count(), 64);

  // An empty target is sized to the four bytes that 28 bits need. A longer one keeps its length,
  // and its remaining bytes are cleared, as the old 9 in byte 10 shows.
  STRUCT out;
  DriveBitmapHelper::packBytes(b, out);
  EXPECT_EQ(out.length(), 4);
  STRUCT sixteen(16);
  sixteen[10] = 9;
  DriveBitmapHelper::packBytes(b, sixteen);
  EXPECT_EQ(sixteen.length(), 16);
  EXPECT_EQ(sixteen[3], 0x0F);
  EXPECT_EQ(sixteen[10], 0);
}

class BitmapCacheTest : public FakeCacheTest {
protected:
  // Sets the replies for the two requests a logical drive's map depends on. The flags in byte 41
  // and the drives per bus in byte 53 decide which form of the map is read from the second reply.
  // Both forms are filled with different bits, so reading the wrong one shows.
  void config(std::uint8_t flags, std::uint8_t perBus) {
    fake.on(8, [=](FakeCall &c) {
      std::memset(c.ptr(1), 0, 512);
      c.ptr(1)[41] = flags;
      c.ptr(1)[53] = perBus;
      return IfaceResult{0};
    });
    fake.on(13, [](FakeCall &c) {
      std::uint8_t *b = c.ptr(2);
      std::memset(b, 0, 512);
      b[46] = 0x05; // word form: positions 0 and 2
      b[98] = 0x03; // field form: positions 0 and 1
      b[99] = 0x80; // and 15
      return IfaceResult{0};
    });
  }
};

TEST_F(BitmapCacheTest, LogicalDriveMapsFollowTheIdentity) {
  config(0x00, 0);
  QCache *current = CacheUser::cache();
  AssignedDriveBitmap narrow(2, &cache);
  EXPECT_EQ(narrow.drivesPerBus(), 7);
  EXPECT_EQ(narrow.bits(), 0x5u);
  EXPECT_TRUE(narrow.isValid());
  // The bitmap reads the cache it was given and leaves the current one as it was.
  EXPECT_EQ(CacheUser::cache(), current);

  // The first identity is still in the cache, so it must be discarded before the new replies can
  // take effect.
  cache.discard();
  config(0x80, 16);
  AssignedDriveBitmap wide(2, &cache);
  EXPECT_EQ(wide.drivesPerBus(), 16);
  // Byte 98 gives bits 0 and 1, and the top bit of byte 99 gives bit 15, together 0x8003.
  EXPECT_EQ(wide.bits(), 0x8003u);
  EXPECT_EQ(DriveBitmapHelper(&cache).cacheValue(), 4);

  AssignedDriveBitmap outOfRange(40, &cache);
  EXPECT_FALSE(outOfRange.isValid());
}

struct NumberedElem {
  std::uint16_t number;
  int value;
};

} // namespace

// A specialization cannot be declared in the unnamed namespace when its template lives outside it,
// hence the break. Capacity 8 allows the numbers 0 to 7.
template <> struct ContainerTraits<NumberedElem> {
  static constexpr std::uint16_t Capacity = 8;
  static std::uint16_t number(const NumberedElem &e) { return e.number; }
};

namespace {

std::vector<int> places(QContainer<NumberedElem> &c) {
  std::vector<int> out;
  // An iterator's label is the element's number plus one. The end therefore has label 9 for a
  // capacity of 8.
  for (auto it = c.begin(); it != c.end(); ++it)
    out.push_back(it.label() - 1);
  return out;
}

TEST(Container, InsertReplaceRemove) {
  QContainer<NumberedElem> c;
  EXPECT_TRUE(c.isModified());
  EXPECT_TRUE(c.begin() == c.end());
  EXPECT_EQ(c.end().label(), 9);
  c.setModified(false);
  c.insert({3, 30});
  // The same number replaces the element in its place, so the count stays at 1 and the later value
  // is found.
  c.insert({3, 31});
  EXPECT_EQ(c.count(), 1);
  EXPECT_EQ(c.getCopy(3).value, 31);
  EXPECT_TRUE(c.isModified());
  c.setModified(false);
  c.removeAt(5);
  EXPECT_EQ(c.count(), 1);
  EXPECT_TRUE(c.isModified()) << "an empty place still sets the flag";
  EXPECT_FALSE(c.hasLabel(8));
  EXPECT_TRUE(c.hasLabel(3));
  c.insert({6, 60});
  EXPECT_EQ(places(c), (std::vector<int>{3, 6}));

  // A number beyond the capacity is not a place.
  c.insert({238, 1});
  EXPECT_EQ(c.count(), 2);
  EXPECT_EQ(c.get(238), nullptr);
  EXPECT_TRUE(c.isValid());

  // A copy owns its elements: changing the value through the copy leaves the original at 31.
  QContainer<NumberedElem> copy(c);
  copy.get(3)->value = 99;
  EXPECT_EQ(c.getCopy(3).value, 31);
  EXPECT_EQ(copy.count(), 2);
}

TEST(Container, LabelsKeepInsertionOrder) {
  QLabelledContainer<NumberedElem> c;
  c.insert({5, 0});
  c.insert({2, 0});
  c.insert({7, 0});
  // Removing 2 closes the gap in the order 5, 2, 7, so 7 moves up to index 1.
  c.removeAt(2);
  ASSERT_EQ(c.labelCount(), 2);
  EXPECT_EQ(c.labelAt(0), 5);
  EXPECT_EQ(c.labelAt(1), 7);
  QLabelledContainer<NumberedElem> copy;
  // Assigning to an existing container tests the assignment operator, which has to carry over the
  // label order as well as the elements.
  copy = c;
  EXPECT_EQ(copy.labelCount(), 2);
  EXPECT_EQ(copy.count(), 2);
}

} // namespace
