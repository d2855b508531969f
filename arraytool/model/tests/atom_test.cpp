/*
 * Checks typed fields that sit at fixed byte offsets in command buffers, with a fake call table in
 * the controller's place. Tests program answers for numbered calls, work through the fields, and
 * then count the calls or look at the bytes sent. Cached fields share one loaded buffer,
 * read-through fields ask the controller again, and write-through fields send at once. A field
 * uses the current cache unless it is given its own, so the fixture makes its cache current before
 * a test starts. Drive blinking, tested last, builds its request on the same cache.
 */
#include "model/commands/data_atoms.h"
#include "model/commands/drive_blink.h"
#include "model_fixture.h"

#include <vector>

namespace {

// A controller cache over the fake table, made current for the atoms.
class AtomTest : public FakeCacheTest {
protected:
  // Without a current cache the fields would read zero and make no calls. Setting it each time
  // also undoes a test that cleared it.
  void SetUp() override { CacheUser::setCurrentCache(&cache); }

  // Identify-controller data with the given flags byte 41 and drives per bus byte 53.
  void identify(std::uint8_t flags, std::uint8_t perBus) {
    // The handler runs after this function has returned, so it captures the two bytes by value.
    fake.on(8, [=](FakeCall &c) {
      std::uint8_t *b = c.ptr(1);
      std::memset(b, 0, 512);
      b[41] = flags;
      b[53] = perBus;
      return IfaceResult{0};
    });
  }
};

// Byte i of the answer holds i modulo 256, so a value tells where it was read. Two bytes at offset
// 2 are 02 03 and read as 0x0302, low byte first; offset 65 begins the ASCII text ABCD.
TEST_F(AtomTest, CachedReadsAtExactOffsets) {
  fake.on(20, [](FakeCall &c) {
    std::uint8_t *b = c.ptr(1);
    for (int i = 0; i < 512; ++i)
      b[i] = static_cast<std::uint8_t>(i);
    return IfaceResult{0};
  });
  EXPECT_EQ((QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 210>().get()), 210);
  EXPECT_EQ((QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 2>().get()), 0x0302);
  EXPECT_EQ((QCachedNumericDataAtom<std::uint32_t, QCmdSenseCacheStatus, 32>().get()), 0x23222120u);
  STRING s = QCachedStringDataAtom<STRING, 4, QCmdSenseCacheStatus, 65>().get();
  EXPECT_EQ(s.width(), 4);
  EXPECT_EQ(std::string(s.c_str()), "ABCD");
  STRUCT r = QCachedStructureDataAtom<STRUCT, 3, QCmdSenseCacheStatus, 100>().get();
  EXPECT_EQ(r.length(), 3);
  EXPECT_EQ(r[2], 102);
  EXPECT_EQ(fake.count(20), 1) << "one controller read serves every field";
  // A field past the buffer's end reads as zero and changes nothing.
  EXPECT_EQ((QCachedNumericDataAtom<std::uint32_t, QCmdSenseCacheStatus, 510>().get()), 0u);
}

TEST_F(AtomTest, FailedLoadReadsZeroAndRetries) {
  fake.answer(20, 255);
  QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 210> atom;
  EXPECT_EQ(atom.get(), 0);
  EXPECT_TRUE(cache.hasErrors());
  std::uint8_t keep = 9;
  atom.read(keep);
  EXPECT_EQ(keep, 9) << "read leaves the value when nothing is loaded";
  // A failed load isn't remembered as loaded: get and read each asked the controller, even though
  // the cache already held an error.
  EXPECT_EQ(fake.count(20), 2);
}

// Call 17 loads the parameters and call 16 sends them. The first write loads the buffer so that
// the other bytes stay intact, and the second field sees the new value because both work on the
// cache's copy.
TEST_F(AtomTest, WriteChangesTheCacheOnly) {
  fake.on(17, fillWith(1, 512, 0));
  QCachedNumericDataAtom<std::uint16_t, QCmdCtlrParameters, 40> a;
  a.write(0xBEEF);
  QCachedNumericDataAtom<std::uint16_t, QCmdCtlrParameters, 40> b;
  EXPECT_EQ(b.get(), 0xBEEF);
  EXPECT_EQ(fake.count(17), 1);
  EXPECT_EQ(fake.count(16), 0) << "nothing sent";
  cache.sendControllerParameters();
  ASSERT_EQ(fake.count(16), 1);
  EXPECT_EQ(fake.last(16)->sent[40], 0xEF);
  EXPECT_EQ(fake.last(16)->sent[41], 0xBE);
}

// The handler fills the buffer with the drive number it was asked for, so the byte read shows
// which drive the field addressed.
TEST_F(AtomTest, LogicalDriveAtomsAddressTheirDrive) {
  fake.on(13, [](FakeCall &c) {
    std::memset(c.ptr(2), static_cast<int>(c.u(1)), 512);
    return IfaceResult{0};
  });
  QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 10> atom(3);
  EXPECT_EQ(atom.get(), 3);
  EXPECT_EQ(atom.setLogicalDrive(5).get(), 5);
  QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 10> unbound;
  EXPECT_EQ(unbound.getLogicalDrive(), NoLogicalDrive);
  EXPECT_EQ(unbound.get(), NoLogicalDrive);
}

// As above, the answer repeats the requested number: bus 1, target 3 at 16 drives per bus is 128 +
// 16 + 3 = 147.
TEST_F(AtomTest, PhysicalDriveAtomsUseTheControllerNumbering) {
  identify(0x80, 16);
  fake.on(83, [](FakeCall &c) {
    std::memset(c.ptr(2), static_cast<int>(c.u(1)), 116);
    return IfaceResult{0};
  });
  QPhysicalDriveDataAtom<std::uint8_t, QCmdIdPhysicalDrive, 4> atom(1, 3);
  EXPECT_EQ(atom.get(), 128 + 16 + 3);

  EXPECT_EQ(makePhysicalDriveIndex(0, 0, &cache), 128);
  identify(0x80, 0);
  // The identify data is cached, so a changed answer counts only after a discard.
  cache.discard();
  EXPECT_EQ(makePhysicalDriveIndex(1, 2, &cache), 128 + 7 + 2) << "0 drives per bus reads as 7";
  identify(0x80, 200);
  cache.discard();
  EXPECT_EQ(makePhysicalDriveIndex(1, 2, &cache), 128 + 16 + 2) << "clamped to 16";
  identify(0x00, 16);
  cache.discard();
  // With flag 0x80 clear, numbers start at 0 and seven drives are counted per bus whatever byte 53
  // says: 2 * 7 + 1 = 15.
  EXPECT_EQ(makePhysicalDriveIndex(2, 1, &cache), 15);
}

TEST_F(AtomTest, BitfieldsReadAndChangeTheirBitsOnly) {
  EXPECT_EQ(BitfieldHelper<unsigned char>::extract(0xA5, 2, 1), 1);
  std::uint8_t b = 0;
  // The value 3 goes into a field one bit wide, so only its lowest bit is stored and the
  // neighbouring bit stays clear.
  BitfieldHelper<unsigned char>::insert(b, 3, 0, 1);
  EXPECT_EQ(b, 0x01);

  fake.on(17, fillWith(1, 512, 0xF0));
  QCachedBitfieldDataAtom<unsigned char, QCmdCtlrParameters, 125, 4, 2> bits;
  EXPECT_EQ(bits.get(), 3);
  // Bits 4 and 5 of 0xF0 read as 3. Writing 1 keeps bit 4 and clears bit 5, which turns the byte
  // into 0xD0.
  bits.write(1);
  EXPECT_EQ((QCachedNumericDataAtom<std::uint8_t, QCmdCtlrParameters, 125>().get()), 0xD0);

  fake.on(13, fillWith(2, 512, 0x00));
  QLogicalDriveBitfieldDataAtom<unsigned char, QCmdSetLogDrvConfig, 87, 0, 1> ld(2);
  ld.write(1);
  EXPECT_EQ(ld.get(), 1);
  EXPECT_EQ((QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 87>(3).get()), 0) << "other drive untouched";
}

// Both caches stand over the same fake table but hold separate buffers. A write through one must
// neither show up in the other nor change which cache is current.
TEST_F(AtomTest, AnAtomGivenACacheUsesItAloneAndLeavesTheCurrentOne) {
  fake.on(17, fillWith(1, 512, 0));
  fake.on(13, fillWith(2, 512, 0));
  QCache other(sys, 151, 4, 64, 32, 32, &caps);
  using Field = QCachedNumericDataAtom<std::uint8_t, QCmdCtlrParameters, 7>;
  Field mine(&other);
  EXPECT_EQ(CacheUser::cache(), &cache);
  mine.write(5);
  EXPECT_EQ(mine.get(), 5);
  EXPECT_EQ(Field().get(), 0) << "the current cache holds its own bytes";
  EXPECT_EQ(Field(nullptr).get(), 0) << "no cache given: the current one";

  QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 87> drive(2);
  drive.setCache(&other).write(3);
  EXPECT_EQ(CacheUser::cache(), &cache);
  EXPECT_EQ(drive.get(), 3);
  EXPECT_EQ((QLogicalDriveDataAtom<std::uint8_t, QCmdSetLogDrvConfig, 87>(2).get()), 0);
  // Null means different things here: passed to the constructor it selects the current cache,
  // passed to setCache it leaves the field with none.
  drive.setCache(nullptr);
  EXPECT_EQ(drive.get(), 0) << "pointed at no cache, it reads nothing";

  // The direct kinds reach the controller through their own cache: failures recorded on the
  // current one do not stop them.
  fake.answer(47, 2);
  QCmdSenseSubsystemInfo info;
  cache.get(info);
  ASSERT_TRUE(cache.hasErrors());
  fake.on(85, fillWith(1, 512, 0x01));
  // Call 47 has just left an error in the current cache, which would stop a read-through field
  // bound to it. This one asks through the other cache, which has no errors.
  QCachedReadThruNumericDataAtom<std::uint8_t, QCmdSenseRedCtlrParameters, 2> through(&other);
  EXPECT_TRUE(through.isValid());
  EXPECT_EQ(through.get(), 1);
  EXPECT_TRUE(through.takeSucceeded());
  EXPECT_EQ(CacheUser::cache(), &cache);
}

// With no cache at all, reads give zero, writes are dropped, and the direct kinds report
// themselves invalid and failed. None of this makes a call.
TEST_F(AtomTest, NoCurrentCacheReadsZero) {
  CacheUser::setCurrentCache(nullptr);
  QCachedNumericDataAtom<std::uint8_t, QCmdIdController, 0> a;
  EXPECT_EQ(a.get(), 0);
  a.write(4);
  QCachedReadThruNumericDataAtom<std::uint8_t, QCmdIdController, 0> r;
  EXPECT_FALSE(r.isValid());
  EXPECT_TRUE(QCachedDirectDataAtom::hasFailed());
  EXPECT_EQ(fake.count(8), 0);
}

TEST_F(AtomTest, ReadThroughRefreshesTheFieldOnly) {
  fake.on(85, fillWith(1, 512, 0x01));
  QCachedReadThruNumericDataAtom<std::uint8_t, QCmdSenseRedCtlrParameters, 2> atom;
  EXPECT_EQ(atom.get(), 1);
  EXPECT_TRUE(atom.takeSucceeded());
  // Taking the result also clears it, so a second take reports false until another access
  // succeeds.
  EXPECT_FALSE(atom.takeSucceeded());

  // Once the cache holds failures, nothing is asked of the controller.
  fake.answer(47, 2);
  QCmdSenseSubsystemInfo info;
  cache.get(info);
  // Earlier calls are cleared so that the count below covers only the blocked read. It returns 0
  // and not the 1 read before.
  fake.clearCalls();
  EXPECT_EQ(atom.get(), 0);
  EXPECT_FALSE(atom.takeSucceeded());
  EXPECT_EQ(fake.count(85), 0);
}

// The field is bit 1 of byte 2, so an answer of 0x02 reads as 1. Unlike a cached field, each get
// makes a new call.
TEST_F(AtomTest, ReadThroughBitfieldReloadsTheByte) {
  fake.on(51, fillWith(1, 512, 0x00));
  QCachedReadThruBitfieldDataAtom<unsigned char, QCmdBlinkDriveTrayLEDs, 2, 1, 1> atom;
  EXPECT_EQ(atom.get(), 0);
  fake.on(51, fillWith(1, 512, 0x02));
  EXPECT_EQ(atom.get(), 1) << "readPart of the loaded command refreshed byte 2";
  EXPECT_EQ(fake.count(51), 2);
}

// The write goes into the loaded parameters, and the whole buffer is sent straight away.
TEST_F(AtomTest, WriteThroughSendsAtOnce) {
  fake.on(17, fillWith(1, 512, 0));
  fake.answer(16, 0);
  QCachedWriteThruNumericDataAtom<std::uint8_t, QCmdCtlrParameters, 7> atom;
  atom.write(9);
  EXPECT_TRUE(atom.takeSucceeded());
  ASSERT_EQ(fake.count(16), 1);
  EXPECT_EQ(fake.last(16)->sent[7], 9);

  // An inactive controller blocks the sending, so the count of call 16 stays at 1 and the write
  // reports no success.
  fake.answer(60, 0); // inactive controller
  atom.write(10);
  EXPECT_FALSE(atom.takeSucceeded());
  EXPECT_EQ(fake.count(16), 1);
}

// Sector access keeps its result in the field itself. A sector that can't be read therefore leaves
// no error in the cache, where it would stop later direct access.
TEST_F(AtomTest, SectorAtomKeepsFailuresPrivate) {
  fake.answer(11, 255);
  fake.answer(95, 255);
  QLogicalDriveSectorDirectStructureDataAtom<STRUCT, 16, QCmdLogicalDriveSector, 0> sector(1, 40);
  STRUCT rec(16);
  sector.read(rec);
  EXPECT_FALSE(sector.takeSucceeded());
  EXPECT_FALSE(cache.hasErrors());
  EXPECT_EQ(fake.last(11)->u(2), 40u);

  fake.on(11, fillWith(3, 512, 0x77));
  fake.answer(12, 0);
  STRUCT data(16);
  data[0] = 5;
  // Only 16 bytes are given, so the sector is read first and sent back whole: byte 0 is new, and
  // byte 16 still holds the 0x77 just read.
  sector.write(data);
  EXPECT_TRUE(sector.takeSucceeded());
  EXPECT_EQ(fake.last(12)->sent[0], 5);
  EXPECT_EQ(fake.last(12)->sent[16], 0x77);
}

// Keeps one command in memory and copies it in and out, taking the place of a cache so that the
// field needs no controller.
struct SwitchSource : ICommandSource<QCmdSwitchConfiguration> {
  QCmdSwitchConfiguration held;
  void load(QCmdSwitchConfiguration &c) override { c = held; }
  void store(const QCmdSwitchConfiguration &c) override { held = c; }
};

TEST_F(AtomTest, GenericAtomWorksThroughItsSource) {
  QGenericDataAtom<std::uint16_t, 0, QCmdSwitchConfiguration, 2> none;
  EXPECT_FALSE(none.isValid());
  SwitchSource src;
  src.held.setLoaded(true);
  QGenericDataAtom<std::uint16_t, 0, QCmdSwitchConfiguration, 2> atom(&src);
  atom.write(0x1234);
  EXPECT_EQ(atom.get(), 0x1234);
  QGenericDataAtom<STRUCT, 4, QCmdSwitchConfiguration, 20> rec(&src);
  STRUCT longer(6);
  longer[3] = 3;
  longer[5] = 5;
  // The record covers bytes 20 to 23. Element 3 lands in byte 23, and elements 4 and 5 must not
  // spill into byte 24 and beyond.
  rec.write(longer);
  EXPECT_EQ(rec.get().length(), 4);
  EXPECT_EQ(src.held.bytes()[23], 3);
  EXPECT_EQ(src.held.bytes()[24], FillByte) << "longer input cut at the record";
  EXPECT_EQ(fake.calls.size(), 1u) << "only the host registration";
}

TEST_F(AtomTest, DriveBlinking) {
  identify(0x80, 16);
  fake.on(51, fillWith(1, 512, 0));
  fake.answer(50, 0);
  DriveBlinkRequest req(&cache);
  req.addDrive(0, 0);
  // Adding a drive twice still marks it once, which is why the sum over the drive bytes below is
  // 1.
  req.addDrive(0, 0);
  req.start(30);
  ASSERT_EQ(fake.count(50), 1);
  const FakeCall *sent = fake.last(50);
  EXPECT_EQ(sent->sent[0] | sent->sent[1] << 8, 300);
  EXPECT_EQ(sent->sent[8 + 128], 1);
  int set = 0;
  for (int i = 8; i < 264; ++i)
    set += sent->sent[static_cast<std::size_t>(i)];
  EXPECT_EQ(set, 1);

  // Positions outside the controller's shape would alias other drives' numbers: ignored.
  DriveBlinkRequest outside(&cache);
  outside.addDrive(0, 16); // would be bus 1, target 0
  outside.addDrive(4, 0);  // would be number 192
  // Bus 3, target 15 is the last position that fits: 3 * 16 + 15 = 63.
  outside.addDrive(3, 15);
  std::vector<int> marked;
  for (int i = 0; i < 256; ++i)
    if (outside.drives()[static_cast<std::size_t>(i)])
      marked.push_back(i);
  EXPECT_EQ(marked, std::vector<int>{128 + 63});

  // Stopping sends a second request in which the drive's mark is cleared.
  req.stop();
  ASSERT_EQ(fake.count(50), 2);
  EXPECT_EQ(fake.last(50)->sent[0] | fake.last(50)->sent[1] << 8, 300) << "duration kept";
  EXPECT_EQ(fake.last(50)->sent[8 + 128], 0);

  // With failures in the cache nothing is sent.
  fake.answer(47, 2);
  QCmdSenseSubsystemInfo info;
  cache.get(info);
  req.start(5);
  EXPECT_EQ(fake.count(50), 2);
}

} // namespace
