// The logical drive over a fake controller: numbering, reading a configured drive, its status
// errors, setters, cache bits, contents, the configuration record `apply` writes and the change
// flags of its summary.
#include "drive_fixture.h"

#include "drives/logical_drive.h"
#include "drives/logical_drive_summary.h"
#include "rules/time_stamped_id.h"

#include <gtest/gtest.h>

namespace {

// Drives here are either made new, taking a number from `numbers`, or read from a record that
// `configure` put into the fake controller. Setters and `apply` change the records, and tests read
// the results back through the drive or the cache. A test that edits the fake's images after they
// have been read must discard the cache, or the old bytes would be seen. The number source is set
// up again for each test, and numbers are marked with the generation it was given.
constexpr std::uint16_t kGeneration = 5;

QDriveBitmap drives(std::initializer_list<int> targets) {
  QDriveBitmap map(16, 4);
  for (int t : targets)
    map.set(0, t);
  return map;
}

class LogicalDriveTest : public FakeDriveController {
protected:
  QLogicalDriveNumberSource numbers;
  ControllerRaidTable table;

  void SetUp() override {
    FakeDriveController::SetUp();
    numbers.setGeneration(kGeneration);
    setCurrentLogicalDriveNumberSource(&numbers);
  }
  void TearDown() override {
    // The clock is shared between tests: without this reset, a fixed time set by one would reach
    // the next.
    setTimeStampClock(nullptr);
    FakeDriveController::TearDown();
  }
  QLogicalDrive newDrive() { return QLogicalDrive(context, DKey(7), table, false); }
  QLogicalDrive readDrive(std::uint8_t n, bool transformable = false) {
    return QLogicalDrive(context, DKey(7), table, n, false, transformable);
  }
  // Drive 0 of the default server's first controller: RAID 5 over three drives.
  void configureRaid5() {
    // Two drives' worth of data is 2 × 4,096,000 = 8,192,000 sectors, which holds 1,003 whole
    // cylinders of 255 × 32 = 8,160, hence the size of 8,184,480.
    configure(0, 3, 3, 0x7, 4096000, 0, 8184480, 255, 32, 1003);
    surface[1230] = 1; // parity built
  }
};

TEST_F(LogicalDriveTest, NewDrivesTakeTheLowestFreeNumber) {
  for (std::uint8_t n : {0, 1, 3})
    numbers.markUsed(n, kGeneration);
  {
    QLogicalDrive drive = newDrive();
    EXPECT_EQ(drive.getNumber(), 2);
    EXPECT_FALSE(drive.isConfigured());
    QLogicalDrive copy(drive);
    // The numbers are 0, 1, 2 and 3: the copy adds a second user to number 2, not a number of its
    // own.
    EXPECT_EQ(numbers.countUsed(), 4);
    QLogicalDrive another = newDrive();
    EXPECT_EQ(another.getNumber(), 4) << "a copy counts the number too";
  }
  EXPECT_EQ(numbers.getNextFree(), 2) << "destroying the drive and its copy frees the number";

  for (std::uint8_t n = 0; n < 32; ++n)
    numbers.markUsed(n, kGeneration);
  QLogicalDrive none = newDrive();
  EXPECT_EQ(none.getNumber(), 238);
  QError error;
  EXPECT_FALSE(none.checkNumberAvailable(error));
  EXPECT_EQ(error.code(), 283);
  bool cache = true;
  none.isCacheEnabled(cache);
  EXPECT_FALSE(cache) << "a drive without a number has no cache bit";
}

TEST_F(LogicalDriveTest, ConfiguredDriveTakesItsFiguresFromTheController) {
  configureRaid5();
  QLogicalDrive drive = readDrive(0);
  EXPECT_TRUE(drive.isConfigured());
  EXPECT_TRUE(drive.areFiguresValid());
  EXPECT_EQ(drive.getSize(), 8184480u);
  EXPECT_EQ(drive.getSpacePerDrive(), 4096000u);
  EXPECT_EQ(drive.getTotalSpace(), 3u * 4096000);
  EXPECT_EQ(drive.getHeads(), 255);
  EXPECT_EQ(drive.getSectors(), 32);
  EXPECT_EQ(drive.getCylinders(), 1003);
  EXPECT_EQ(drive.getDataDrives(), drives({0, 1, 2}));
  EXPECT_FALSE(drive.hasErrors());
  EXPECT_TRUE(drive.summary().hasBaseline());
  EXPECT_EQ(drive.summary().getSortKey(), 0u);
  EXPECT_EQ(drive.getSavedCapacity(), 8184480u);
  EXPECT_FALSE(drive.isSizeChanged());
  EXPECT_EQ(drive.getMaximumSize(), 255ull * 32 * 65535);
}

TEST_F(LogicalDriveTest, StatusBytesRecordTheirErrors) {
  // Being readable and having an error are separate: status 2 is unreadable without an error,
  // while 3 is readable with one. A value outside the known ones, such as 200, counts as readable
  // and records nothing.
  struct Case {
    std::uint8_t status;
    std::int32_t error; // 0: none
    bool readable;
  } cases[] = {{0, 0, true},    {1, 271, false}, {2, 0, false},  {3, 272, true},  {4, 776, true},
               {5, 778, true},  {6, 273, false}, {7, 300, false}, {8, 0, true},   {10, 777, true},
               {11, 779, false}, {12, 775, true}, {13, 0, true},  {200, 0, true}};
  for (const Case &c : cases) {
    configureRaid5();
    statuses[0][0] = c.status;
    cache.discard();
    QLogicalDrive drive = readDrive(0);
    if (c.error)
      EXPECT_TRUE(drive.errorList().containsCode(c.error)) << int(c.status);
    else
      EXPECT_FALSE(drive.hasErrors()) << int(c.status);
    EXPECT_EQ(drive.isReadable(), c.readable) << int(c.status);
  }
}

TEST_F(LogicalDriveTest, ParityAndLargeSizeWarnings) {
  configureRaid5();
  surface[1230] = 0; // parity not built
  QLogicalDrive raid5 = readDrive(0);
  EXPECT_TRUE(raid5.errorList().containsCode(785));

  // Three members of 2,048,000 sectors give 6,144,000, cut to 752 cylinders of 8,160. The start is
  // where the RAID 5 drive's 4,096,000 sectors per member end.
  configure(1, 0, 3, 0x7, 2048000, 4096000, 6136320, 255, 32, 752);
  configs[1][87] = 1; // large-size flag with an empty 64-bit size
  QLogicalDrive raid0 = readDrive(1);
  EXPECT_EQ(raid0.getSize(), 6136320u);
  EXPECT_TRUE(raid0.errorList().containsCode(789));
  EXPECT_FALSE(raid0.errorList().containsCode(785)) << "RAID 0 keeps no parity";

  raid0.setFaultTolerance(3);
  EXPECT_EQ(raid0.getStripeSize(), 32) << "the level's default stripe";
  // `containsCode` cannot tell one entry from two, so the entries are counted: the change of level
  // must add the parity warning once.
  int count = 0;
  for (QErrorIterator it = raid0.getErrors(); it.isValid(); ++it)
    count += (*it).code() == 785;
  EXPECT_EQ(count, 1);
  raid0.setFaultTolerance(0);
  EXPECT_FALSE(raid0.errorList().containsCode(785));
  // 64 differs from RAID 0's default of 256, so a reset to the default would show.
  raid0.setStripeSize(64);
  raid0.setFaultTolerance(0);
  EXPECT_EQ(raid0.getStripeSize(), 64) << "the same level changes nothing";
}

TEST_F(LogicalDriveTest, SystemModelCodeAndApply) {
  configureRaid5();
  putLE<std::uint16_t>(configs[0], 62, 2);
  configs[0][65] = 0x40 | 0x01;
  QLogicalDrive drive = readDrive(0);
  EXPECT_EQ(drive.getSystemModelCode(), 0x0501);
  drive.setSystemModelCode(0x1234); // unknown: ignored
  EXPECT_EQ(drive.getSystemModelCode(), 0x0501);

  drive.setSystemModelCode(0x7F00);
  EXPECT_TRUE(drive.isDirty());
  EXPECT_EQ(ldfield::SystemModelQualifier(0, &cache).get(), 0) << "a class change clears byte 65";
  drive.apply();
  EXPECT_EQ(ldfield::SystemModel(0, &cache).get(), 2);
}

TEST_F(LogicalDriveTest, ApplyWritesANewDrivesRecord) {
  setTimeStampClock([] { return std::int64_t(0x12345678); });
  numbers.markUsed(0, kGeneration);
  numbers.markUsed(1, kGeneration);
  QLogicalDrive drive = newDrive();
  ASSERT_EQ(drive.getNumber(), 2);
  drive.setDataDrives(drives({0, 1, 2}));
  // The size is cut to whole cylinders: 16,321 becomes 2 × 8,160 = 16,320.
  drive.setRequestedSize(16321);
  drive.apply();

  QCmdSetLogDrvConfig record(2);
  cache.get(record);
  auto u8 = [&](std::uint16_t at) {
    std::uint8_t v = 0;
    record.seek(at);
    record >> v;
    return v;
  };
  auto u16 = [&](std::uint16_t at) { return std::uint16_t(u8(at) | u8(at + 1) << 8); };
  auto u32 = [&](std::uint16_t at) { return std::uint32_t(u16(at) | std::uint32_t(u16(at + 2)) << 16); };
  // The fixed clock is mixed with the generation and the drive number: 0x12345678 ^ 0x00500000 ^
  // 0x00002000 = 0x12647678. The mask keeps the low 28 bits and the top digit becomes A, giving
  // 0xA2647678.
  std::uint32_t expectedId = 0xA0000000u | ((0x12345678u ^ (kGeneration << 20) ^ (2u << 12)) & 0x0FFFFFFFu);
  EXPECT_EQ(u32(0), expectedId);
  EXPECT_EQ(u16(4), 2);
  EXPECT_EQ(u8(6), 2);
  EXPECT_EQ(u8(12), 0);
  EXPECT_EQ(u32(16), 0u);
  EXPECT_EQ(u16(50), 256) << "RAID 0's default stripe";
  EXPECT_EQ(u16(62), 0xFD00);
  EXPECT_EQ(u8(72), 4);
  EXPECT_EQ(u32(78), 0u);
  EXPECT_EQ(u8(84), 0);
  EXPECT_EQ(u8(85), 0);
  EXPECT_EQ(u8(86), 1);
  EXPECT_EQ(u8(87) & 1, 0);
  DriveParameterRecord expected;
  expected.set(255, 32, 2);
  for (std::uint16_t i = 0; i < 16; ++i)
    EXPECT_EQ(u8(30 + i), expected.data()[i]) << "geometry byte " << i;
  EXPECT_EQ(drive.getSize(), 16320u);
  // 16,320 sectors are 63 stripes of 256 with 192 left over. The 63 fill 21 rows across three
  // members; the rest lies on one member, yet the same 192 is taken on all three: 21 × 256 + 192 =
  // 5,568.
  EXPECT_EQ(drive.getSpacePerDrive(), 5568u) << "21 whole stripes of 256 and a partial one of 192";
  EXPECT_EQ(drive.getTotalSpace(), 3u * 5568);

  drive.setRequestedSize(2000000000u);
  drive.apply();
  // `record` still holds the bytes fetched after the first `apply`, so it must be filled again.
  cache.get(record);
  EXPECT_EQ(u32(16), 2000000000u) << "above 1,052,819,775 the size goes to the 64-bit field";
  EXPECT_EQ(u8(87) & 1, 1);
}

TEST_F(LogicalDriveTest, CacheBitIsADisableMask) {
  configureRaid5();
  putLE<std::uint32_t>(cacheStatus, 0, 0x2); // drive 1 off
  QLogicalDrive drive = readDrive(0);
  EXPECT_TRUE(drive.isCacheEnabled());
  // Drive 0's bit joins the mask and drive 1's stays: 0x2 becomes 0x3.
  drive.setCacheEnabled(false);
  EXPECT_EQ(ctlfield::CacheDisableMask(&cache).get(), 0x3u);
  EXPECT_FALSE(drive.isCacheEnabled());
  // The drive's own bit is cleared first, so that the byte for every drive is what turns the cache
  // off below.
  drive.setCacheEnabled(true);
  cacheStatus[8] = 1; // off for every drive
  cache.discard();
  EXPECT_FALSE(drive.isCacheEnabled());
}

TEST_F(LogicalDriveTest, PartitionsNeedAConfiguredReadableDrive) {
  // Both sectors get the partition table signature at 510 and a type byte in the second 16-byte
  // entry from 446, so an empty first entry must not end the count. Drive 5 has the same table,
  // and its 0 therefore comes from the missing configuration.
  for (Image *sector : {&sectors0[0], &sectors0[5]}) {
    putLE<std::uint16_t>(*sector, 510, 0xAA55);
    (*sector)[446 + 16 + 4] = 0x83;
  }
  configureRaid5();
  std::uint16_t partitions = 9;
  readDrive(0).hasPartitions(partitions);
  EXPECT_EQ(partitions, 1);
  readDrive(5).hasPartitions(partitions);
  EXPECT_EQ(partitions, 0) << "drive 5 is not configured";
  statuses[0][0] = 2;
  cache.discard();
  readDrive(0).hasPartitions(partitions);
  EXPECT_EQ(partitions, 0) << "an unreadable drive";
}

TEST_F(LogicalDriveTest, ZuzoProbeReadsSectorsOfAConfiguredReadableDrive) {
  configureRaid5();
  std::memcpy(sectors0[0].data(), "HBlk", 4); // every sector of the fake reads as this one
  bool found = false;
  readDrive(0).hasZuzoSectors(found);
  EXPECT_TRUE(found);
  // `found` is still true at this point, so the probe must write false and not just leave it.
  std::memcpy(sectors0[0].data(), "DBlk", 4); // a deactivated one
  readDrive(0).hasZuzoSectors(found);
  EXPECT_FALSE(found);
  std::memcpy(sectors0[5].data(), "HBlk", 4);
  readDrive(5).hasZuzoSectors(found);
  EXPECT_FALSE(found) << "drive 5 is not configured";
}

TEST_F(LogicalDriveTest, FiguresStayCachedWhileValid) {
  numbers.markUsed(0, kGeneration);
  QLogicalDrive drive = newDrive();
  drive.setDataDrives(drives({0, 1, 2}));
  drive.setRequestedSize(16321);
  EXPECT_EQ(drive.getSize(), 16320u);
  EXPECT_TRUE(drive.areFiguresValid());
  ldfield::StripeSize(drive.getNumber()).write(16); // behind the drive's back: no recomputation
  // Recomputing with stripe 16 would give 1,020 stripes, 340 per member, or 5,440 sectors, so
  // 5,568 shows that the cached figure was used. Stripe 32 later gives 510 stripes, 170 per
  // member, again 5,440.
  EXPECT_EQ(drive.getSpacePerDrive(), 5568u);
  drive.setStripeSize(32); // through the drive: stale, then recomputed on the next read
  EXPECT_FALSE(drive.areFiguresValid());
  EXPECT_EQ(drive.getSpacePerDrive(), 5440u);
}

TEST_F(LogicalDriveTest, SummaryClassifiesChanges) {
  struct Case {
    const char *what;
    void (*change)(QLogicalDrive &);
    std::uint8_t flags;
  } cases[] = {
      {"nothing", [](QLogicalDrive &) {}, QLogicalDriveSummary::Comparable},
      {"spares only", [](QLogicalDrive &d) { d.setSpareDrives(drives({3})); },
       QLogicalDriveSummary::Comparable | QLogicalDriveSummary::Modified},
      {"member removed", [](QLogicalDrive &d) { d.setDataDrives(drives({0, 1})); },
       QLogicalDriveSummary::Comparable | QLogicalDriveSummary::Recreate},
      {"cache only", [](QLogicalDrive &d) { d.setCacheEnabled(false); },
       QLogicalDriveSummary::Comparable | QLogicalDriveSummary::CacheChanged},
      {"no members", [](QLogicalDrive &) { ldfield::MemberCount(0).write(0); },
       QLogicalDriveSummary::Comparable | QLogicalDriveSummary::Deleted},
  };
  for (const Case &c : cases) {
    // The changes can edit the record itself, so it is written again and the cache discarded
    // before the next case.
    configure(0, 0, 3, 0x7, 2048000, 0, 6136320, 255, 32, 752);
    cache.discard();
    QLogicalDrive drive = readDrive(0);
    c.change(drive);
    // The flags come from comparing the changed drive with the baseline its summary took when the
    // drive was read.
    drive.summary().updateFromDrive(drive);
    EXPECT_EQ(drive.summary().flags(), c.flags) << c.what;
  }

  QLogicalDrive created = newDrive();
  int state = -1;
  created.getChangeState(state);
  EXPECT_EQ(state, 1) << "a new drive reports itself created";
}

} // namespace
