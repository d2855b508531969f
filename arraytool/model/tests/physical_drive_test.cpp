// The physical drive over a fake controller: geometry from its size, flags, location, errors
// and the save step's stamp partition.
#include "drive_fixture.h"

#include "drives/physical_drive.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr const char *kOwnModel = "ZORVAN  BD03685A24";

TEST(PhysicalDriveGeometry, FollowsTheDrivesSize) {
  // Cylinders are the blocks divided by heads times sectors, rounded down: 71132000 / (255 x 63) =
  // 4427.8 gives 4427, and 2097152 / (64 x 32) is exactly 1024. With 4096-byte blocks 1 GiB is
  // 262144 blocks, so 262145 already takes the 255 x 63 layout. 0xFFFFFFFF blocks would need
  // 267349 cylinders and are capped at 65535.
  struct Case {
    std::uint16_t blockSize;
    std::uint32_t blocks;
    std::uint8_t heads;
    std::uint16_t sectors, cylinders;
  } cases[] = {
      {512, 2097152, 64, 32, 1024},       // exactly 1 GiB
      {512, 2097153, 255, 63, 130},       // one block more
      {512, 71132000, 255, 63, 4427},
      {512, 143374000, 255, 63, 8924},
      {4096, 262145, 255, 63, 16},        // L = 2^30 / 4096
      {512, 0xFFFFFFFFu, 255, 63, 65535}, // more cylinders than the field holds
      {0, 71132000, 0, 0, 0},             // no block size: no geometry
  };
  for (const Case &c : cases) {
    QPhysicalDrive::Geometry g = QPhysicalDrive::geometryFor(c.blockSize, c.blocks);
    EXPECT_EQ(g.heads, c.heads) << c.blocks;
    EXPECT_EQ(g.sectors, c.sectors) << c.blocks;
    EXPECT_EQ(g.cylinders, c.cylinders) << c.blocks;
  }
}

TEST(PhysicalDriveFlags, MonitoredByDefaultAndNumbers) {
  int off = 0;
  for (int i = 0; i < QPhysicalDrive::MonitoringEntries; ++i)
    off += !QPhysicalDrive::isMonitoredByDefault(i);
  EXPECT_EQ(off, 21);
  EXPECT_TRUE(QPhysicalDrive::isMonitoredByDefault(0));
  EXPECT_TRUE(QPhysicalDrive::isMonitoredByDefault(32));
  EXPECT_FALSE(QPhysicalDrive::isMonitoredByDefault(15));
  EXPECT_FALSE(QPhysicalDrive::isMonitoredByDefault(41));
  // A drive's number is port x 16 + target: 3 x 16 + 15 = 63. The unset drive's 3839 is what port
  // 224, target 255 would come to, 3584 + 255.
  EXPECT_EQ(QPhysicalDrive::makeNumber(3, 15), 63);
  QPhysicalDrive unset;
  EXPECT_EQ(unset.getNumber(), 3839);
  EXPECT_FALSE(unset.isSelectable());
}

class PhysicalDriveTest : public FakeDriveController {
protected:
  // The helper takes failed before switched, but the constructor wants them the other way round;
  // swapping them compiles silently because both are bool. The 7 is the controller's key.
  QPhysicalDrive drive(std::uint8_t port, std::uint8_t target, bool failed = false, bool switched = false) {
    return QPhysicalDrive(context, port, target, 7, switched, failed);
  }
};

TEST_F(PhysicalDriveTest, BuildsGeometryOwnFlagAndSecondaryFlag) {
  // The fake numbers its drives from 128 by port x 16 + target, so 128 + 16 below answers for port
  // 1, target 0.
  physicalDrive(128 + 0, 512, 71132000, kOwnModel);
  physicalDrive(128 + 2, 512, 2097152, "ZORVAN BD0368"); // one blank: not the maker's
  physicalDrive(128 + 16, 512, 143374000, kOwnModel);
  identify[70] = 0x04; // secondary map: port 0, target 2
  QPhysicalDrive first = drive(0, 0), second = drive(0, 2), other = drive(1, 0);
  EXPECT_EQ(first.getHeads(), 255);
  EXPECT_EQ(first.getSectorsPerTrack(), 63);
  EXPECT_EQ(first.getCylinders(), 4427);
  EXPECT_TRUE(first.isOwnDrive());
  EXPECT_FALSE(first.isInSecondaryMap());
  EXPECT_EQ(second.getHeads(), 64);
  EXPECT_FALSE(second.isOwnDrive());
  EXPECT_TRUE(second.isInSecondaryMap());
  EXPECT_FALSE(other.isInSecondaryMap()) << "past the map's last member";
  EXPECT_EQ(other.getNumber(), 16);
  EXPECT_EQ(other.getCylinders(), 8924);
  EXPECT_TRUE(first.isSelectable());

  // The fake still serves the same image that gave 255 heads and the own-drive flag above, so the
  // zeros here show that the failed flag alone stops the read.
  QPhysicalDrive failed = drive(0, 0, true);
  EXPECT_TRUE(failed.hasFailed());
  EXPECT_EQ(failed.getHeads(), 0) << "a failed drive's geometry is not read";
  EXPECT_FALSE(failed.isOwnDrive());

  QPhysicalDrive copy(first);
  auto path = copy.getPath();
  EXPECT_EQ(dynamic_cast<PhysicalDriveContext &>(*path).getDrive(), &copy) << "a copy's context names the copy";
}

TEST_F(PhysicalDriveTest, ErrorsTakeTheDrivesNumber) {
  physicalDrive(128 + 3, 512, 71132000, kOwnModel);
  QPhysicalDrive d = drive(0, 3, true);
  d.reportErrors(QError(0)); // one error
  // A working drive in the same place reports nothing, even when the focus passed in names an
  // array.
  QPhysicalDrive clean = drive(0, 3);
  QError focus(0);
  focus.addArray(1);
  clean.reportErrors(focus);
  EXPECT_TRUE(clean.hasNoErrors());
  int errors = 0;
  for (QErrorIterator it = d.getErrors(); it.isValid(); ++it, ++errors) {
    // The error passed in named no drive; reporting fills in 0 x 16 + 3 = 3. Comparing as sets
    // ignores order and repeats.
    auto numbers = (*it).physicalDrives();
    EXPECT_EQ(std::set<std::uint16_t>(numbers.begin(), numbers.end()), std::set<std::uint16_t>{3});
  }
  EXPECT_EQ(errors, 1);
}

TEST_F(PhysicalDriveTest, LocationNeedsSwitchedDrivesAValidBoxAndABay) {
  Image &id = physicalDrive(128 + 1, 512, 71132000, kOwnModel);
  Image bus(512, 0);
  bus[265] = 0x04;
  bus[511] = 1;
  // The handler keeps a reference to the local image, so it must not be called once this test body
  // has returned.
  fake.on(46, [&bus](FakeCall &c) {
    std::memcpy(c.ptr(3), bus.data(), 512);
    return IfaceResult(0);
  });
  // The first row is the one that has a location; each later row spoils one value of it: the
  // switched flag, the box (32 or 255) or the bay (255). Box 0 is a valid box.
  struct Case {
    bool switched;
    std::uint8_t box, bay;
    bool located;
  } cases[] = {{true, 0, 2, true}, {false, 0, 2, false}, {true, 32, 2, false}, {true, 255, 2, false},
               {true, 0, 255, false}};
  for (const Case &c : cases) {
    id[114] = c.box;
    id[115] = c.bay;
    physical[129] = id;
    cache.discard();
    // Starts as the opposite of the expected answer, so a call that left the variable untouched
    // would fail in each row.
    bool located = !c.located;
    drive(0, 1, false, c.switched).hasLocation(located);
    EXPECT_EQ(located, c.located) << int(c.box) << " " << int(c.bay);
  }
}

TEST_F(PhysicalDriveTest, TransferPropertiesFirstMatchWins) {
  struct Receiver : QPhysDrivePropertyReceiver {
    // The -1 start values show a setter that was not called, since 0 is a legitimate result for
    // each of the three.
    int transferClass = -1, wide = -1, third = -1;
    void setTransferClass(int v) override { transferClass = v; }
    void setWideFlag(int v) override { wide = v; }
    void setThirdFlag(int v) override { third = v; }
  };
  // The third row shows the order of the tests: 0xC0 includes the 0x40 bit that alone gives class
  // 2 in the fourth row, yet the result is 3, so the wider pattern must be tried first. The wide
  // flag goes with byte 100 and does not depend on the class.
  struct Case {
    std::uint8_t byte100, byte103, byte106;
    int transferClass, wide, third;
  } cases[] = {{0x00, 0x00, 0x08, 5, 0, 0}, {0x20, 0x00, 0x01, 4, 1, 0}, {0x40, 0xC0, 0x00, 3, 1, 0},
               {0x00, 0x40, 0x00, 2, 0, 0}, {0x00, 0x0C, 0x00, 1, 0, 1}, {0x00, 0x00, 0x00, 0, 0, 0}};
  Image &id = physicalDrive(128 + 4, 512, 71132000, kOwnModel);
  for (const Case &c : cases) {
    id[100] = c.byte100;
    id[103] = c.byte103;
    id[106] = c.byte106;
    physical[132] = id;
    cache.discard();
    Receiver r;
    drive(0, 4).getTransferProperties(r);
    EXPECT_EQ(r.transferClass, c.transferClass) << int(c.byte103) << " " << int(c.byte106);
    EXPECT_EQ(r.wide, c.wide);
    EXPECT_EQ(r.third, c.third);
  }
}

TEST_F(PhysicalDriveTest, StampWritesTheThirdPartitionEntry) {
  Image &id = physicalDrive(128 + 0, 512, 71132000, kOwnModel);
  putLE<std::uint32_t>(id, 8, 2000); // blocks not given to arrays
  id[101] = 1;                       // stamped already: no factory initialisation
  fake.on(30, [](FakeCall &) { return IfaceResult(0); }); // block writes succeed
  QPhysicalDrive d = drive(0, 0);
  d.stamp();
  STRUCT table = pdfield::PartitionTable(0, 0, &cache).get();
  // S = 63, H = 255, N = ceil(ceil(2000 / 63) / 255) = 1.
  std::uint8_t expected[16] = {0, 1, 1, 0, 0x12, 254, 63, 0, 63, 0, 0, 0, 0x82, 0x3E, 0, 0};
  // The third entry takes bytes 32 to 47 of the table; the other three must stay zero. It starts
  // at block 63, one track in, and ends at head 254, sector 63 of cylinder 0. Its length 0x3E82 is
  // 16002 blocks: one cylinder of 255 x 63 = 16065 less the first track of 63.
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(table[i], i >= 32 && i < 48 ? expected[i - 32] : 0) << "table byte " << i;
  EXPECT_EQ(fake.count(24), 0) << "no factory initialisation for a stamped drive";
  EXPECT_EQ(fake.count(30), 2) << "the first sector and the boot record";

  // Without a cache there is nothing to write through, so the stamp has to leave error 275 in the
  // drive's own list.
  OnePathContext noCache;
  QPhysicalDrive orphan(noCache, 0, 0, 7, false, false);
  orphan.stamp();
  EXPECT_TRUE(orphan.errorList().containsCode(275));
}

// The boot record goes to block S (63) only when the reserved blocks reach past it; a failed
// write of one drive stays in the cache's list while the next drive is stamped.
TEST_F(PhysicalDriveTest, StampKeepsTheBootRecordInsideTheReservedBlocksAndKeepsFailures) {
  // With 64 reserved blocks the last is block 63, so both writes fit. With 63 the last is block 62
  // and just the first sector is written; with 0 there is no room even for that.
  struct Case {
    std::uint32_t reserved;
    int writes;
  } cases[] = {{64, 2}, {63, 1}, {1, 1}, {0, 0}};
  fake.on(30, [](FakeCall &) { return IfaceResult(0); });
  for (const Case &c : cases) {
    Image &id = physicalDrive(128 + 0, 512, 71132000, kOwnModel);
    putLE<std::uint32_t>(id, 8, c.reserved);
    id[101] = 1;
    // Discarding the cache makes the next drive read the new reserved count, and clearing the
    // calls makes the write count start from zero for this row.
    cache.discard();
    fake.clearCalls();
    drive(0, 0).stamp();
    EXPECT_EQ(fake.count(30), c.writes) << c.reserved;
  }

  Image &first = physicalDrive(128 + 0, 512, 71132000, kOwnModel);
  putLE<std::uint32_t>(first, 8, 2000);
  first[101] = 1;
  physical[128 + 1] = first;
  cache.discard();
  // The first block write returns 240 and the next one 0, so the failure belongs to the first
  // drive and has to survive the second drive's stamp.
  fake.statuses(30, {240, 0});
  drive(0, 0).stamp();
  drive(0, 1).stamp();
  EXPECT_TRUE(cache.hasErrors()) << "the first drive's failed write is still reported";
}

} // namespace
