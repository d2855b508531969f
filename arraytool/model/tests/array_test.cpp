// Arrays over a fake controller: building from the configuration (members, spares, ports),
// numbering and copies, equality and checks, and the configuration rebuild after an edit.
#include "drive_fixture.h"

#include "array.h"
#include "array_summary.h"
#include "model/commands/glue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>

namespace {

// Drives and arrays made here share this key, and the checks on an error's controllers expect to
// find it again.
constexpr std::uint16_t Key = 7;

// Tests describe physical drives and configuration records in the fake first and build the array
// from them afterwards. The two number sources belong to the fixture, so numbering starts afresh
// in each test and a first array gets number 0.
class ArrayTest : public FakeDriveController {
protected:
  QArrayNumberSource arrayNumbers;
  QLogicalDriveNumberSource driveNumbers;
  QContainer<QPhysicalDrive> drives;
  ControllerRaidTable table;

  // The sources are made current before a test body runs, because arrays take their numbers from
  // the current source when they are constructed.
  void SetUp() override {
    FakeDriveController::SetUp();
    arrayNumbers.setGeneration(1);
    driveNumbers.setGeneration(1);
    setCurrentArrayNumberSource(&arrayNumbers);
    setCurrentLogicalDriveNumberSource(&driveNumbers);
  }
  void TearDown() override {
    setCurrentArrayNumberSource(nullptr);
    FakeDriveController::TearDown();
  }
  // A drive of the controller at port 0 (failed when asked).
  void drive(int target, std::uint32_t blocks = 100000, bool failed = false) {
    // The controller numbers a drive 128 + port * 16 + target, so target 3 on port 0 answers as
    // 131. The same drive then joins the container from which arrays pick members and spares.
    physicalDrive(128 + target, 512, blocks, "X");
    drives.insert(QPhysicalDrive(context, 0, std::uint8_t(target), Key, false, failed));
  }
  // Bit t of the mask stands for target t on port 0, so 0x7 gives targets 0, 1 and 2. Bits 16 and
  // up are ignored.
  static QDriveBitmap map(std::uint32_t bits) {
    QDriveBitmap m(16, QDriveBitmap::MaxBuses);
    for (int t = 0; t < 16; ++t)
      if (bits >> t & 1)
        m.set(0, t);
    return m;
  }
  // Logical drives of the controller by number (they read their configuration when made).
  QLabelledContainer<QLogicalDrive> logical(std::initializer_list<int> numbers) {
    // Any change to configs or statuses has to come before this call, or the new drives won't see
    // it.
    QLabelledContainer<QLogicalDrive> result;
    for (int n : numbers)
      result.insert(QLogicalDrive(context, DKey(Key), table, std::uint8_t(n), false, false));
    return result;
  }
  // The 32-bit write covers positions 0 to 31, which are ports 0 and 1 at 16 targets each. Spares
  // on later ports have to be set bytewise further on.
  void spareMap(int n, std::uint32_t bits) { putLE<std::uint32_t>(configs[n], 114, bits); }
  // The active map lives in the drive's status record, apart from the configured spares, and
  // decides which spares count as in use.
  void activeSpares(int n, std::uint32_t bits) { putLE<std::uint32_t>(statuses[n], 827, bits); }
};

// Members come from the bitmap and spares from the first logical drive that names some. A member
// or spare that can't be used becomes an error on the array instead of stopping the build.
TEST_F(ArrayTest, BuildsMembersAndSparesFromTheConfiguration) {
  for (int t : {0, 2, 3, 5, 6})
    drive(t);
  drive(7, 100000, true);
  // The two drives lie one behind the other, 1000 sectors per member each: starts 0 and 1000, and
  // 3000 sectors in all over three members.
  configure(0, 0, 3, 0x7, 1000, 0, 3000, 255, 32, 1);
  configure(1, 0, 3, 0x7, 1000, 1000, 3000, 255, 32, 1);
  spareMap(1, 1u << 3 | 1u << 4 | 1u << 5 | 1u << 7); // drive 4 is missing, drive 7 failed
  spareMap(2, 1u << 6);                                // never read: drive 1 names spares first
  activeSpares(0, 1u << 5);
  QArray array(context, Key, map(0x7), drives, logical({0, 1}), table, false);

  EXPECT_EQ(array.number(), 0);
  EXPECT_EQ(array.physicalDriveCount(), 2) << "drive 1 is missing";
  EXPECT_EQ(array.logicalDriveCount(), 2);
  // Comparing code and drives as one ordered list also pins the order: the missing member comes
  // first, then the unusable spares by rising position. A missing spare and a failed one share
  // code 270.
  std::vector<std::pair<int, std::vector<std::uint16_t>>> errors;
  for (const QError &e : array.errorList())
    errors.push_back({e.code(), {e.physicalDrives().begin(), e.physicalDrives().end()}});
  EXPECT_EQ(errors, (std::vector<std::pair<int, std::vector<std::uint16_t>>>{
                        {516, {1}}, {270, {4}}, {270, {7}}}));
  ASSERT_TRUE(array.spareDrives().hasLabel(3) && array.spareDrives().hasLabel(5));
  EXPECT_FALSE(array.spareDrives().get(3)->isInUse());
  EXPECT_TRUE(array.spareDrives().get(5)->isInUse()) << "drive 0's active-spare map holds it";
  EXPECT_TRUE(array.spareDrives().get(5)->isSpare());
  EXPECT_TRUE(array.physicalDrives().get(0)->isArrayMember());
  EXPECT_TRUE(array.isValid());
  EXPECT_EQ(array.summary()->getNumber(), 0);
}

TEST_F(ArrayTest, MembersAndSparesOnUnsupportedPorts) {
  // A controller cache made for two ports: ports 2 and 3 are not supported.
  QCache twoPorts{sys, 150, 2, 64, 32, 32, &caps};
  OnePathContext narrow;
  narrow.setCache(&twoPorts);
  // Fields without a cache of their own read through the current cache, so the two-port one has to
  // be current while these drives and arrays are built.
  CacheUser::setCurrentCache(&twoPorts);
  identify[41] = 0x88;
  auto at = [&](int port, int target) {
    physicalDrive(128 + port * 16 + target, 512, 1000, "X");
    drives.insert(QPhysicalDrive(narrow, std::uint8_t(port), std::uint8_t(target), Key, false, false));
  };
  at(0, 0);
  at(2, 1);
  at(3, 2);
  at(3, 3);
  configs[0] = Image(512, 0);
  putLE<std::uint16_t>(configs[0], 10, 2);
  // Byte 6 of the map begins at position 48, so its bits 2 and 3 give 50 and 51, which is 3 * 16 +
  // 2 and 3 * 16 + 3.
  configs[0][114 + 6] = 0x0C; // spares 3:2 and 3:3: positions 50 and 51
  QDriveBitmap members(16, QDriveBitmap::MaxBuses);
  members.set(0, 0);
  QLabelledContainer<QLogicalDrive> lds;
  lds.insert(QLogicalDrive(narrow, DKey(Key), table, 0, false, false));

  // The only member sits on port 0, so the member check passes and the spares get their turn.
  QArray fine(narrow, Key, members, drives, lds, table, false);
  EXPECT_EQ(fine.errorList().size(), 2u);
  EXPECT_EQ(fine.errorList().begin()->code(), 301);
  EXPECT_TRUE(std::all_of(fine.errorList().begin(), fine.errorList().end(),
                          [](const QError &e) { return e.code() == 301; }))
      << "one 301 per spare on an unsupported port";

  // One member on port 2 is enough to change the outcome: the single 300 replaces both 301 errors.
  members.set(2, 1);
  QArray misplaced(narrow, Key, members, drives, lds, table, false);
  ASSERT_EQ(misplaced.errorList().size(), 1u) << "300 once, and the spares are not checked";
  EXPECT_EQ(misplaced.errorList().begin()->code(), 300);
  // twoPorts is a local of this test, so the current cache goes back to the fixture's before
  // twoPorts is destroyed.
  CacheUser::setCurrentCache(&cache);
}

// A number is counted once per array object holding it and becomes free when the last holder lets
// go. Copying, assigning and destroying arrays therefore all change the counts.
TEST_F(ArrayTest, NumbersAreCountedByCopiesAndReleased) {
  QArray first(context, Key, table, false);
  QArray second(context, Key, table, false);
  EXPECT_EQ(first.number(), 0);
  EXPECT_EQ(second.number(), 1);
  {
    QArray copy(first);
    EXPECT_EQ(copy.number(), 0);
  }
  EXPECT_EQ(arrayNumbers.getNextFree(), 2) << "the copy counted 0 again and released it";
  {
    // A second holder of 0 is needed here, since the assignment below would otherwise free the
    // number at once.
    auto held = std::make_unique<QArray>(first);
    first = second; // gives up its count of 0 and counts 1 again
    EXPECT_EQ(first.number(), 1);
    EXPECT_EQ(arrayNumbers.getNextFree(), 2) << "the copy still holds 0";
  }
  EXPECT_EQ(arrayNumbers.getNextFree(), 0) << "every holder of 0 is gone";

  // 31 numbers in use still allow an array; 32 give 264 and a full source gives 238.
  std::list<QArray> more;
  // Only number 1 is in use at this point, held by both first and second, so the loop adds 30
  // arrays. The list keeps them alive, and with them their numbers.
  while (arrayNumbers.countUsed() < 31)
    more.emplace_back(context, Key, table, false);
  QError error;
  EXPECT_TRUE(QArray::canCreateArray(error));
  more.emplace_back(context, Key, table, false);
  EXPECT_FALSE(QArray::canCreateArray(error));
  EXPECT_EQ(error.code(), 264);
  // Construction still succeeds with a full source, but the array has no number, so a container
  // that files arrays by number leaves it out.
  QArray none(context, Key, table, false);
  EXPECT_EQ(none.number(), QNumberSource::NoNumber);
  QLabelledContainer<QArray> container;
  container.insert(none);
  EXPECT_EQ(container.count(), 0u) << "238 is no place";
}

// Equality looks at the drives an array is made of: swapping its logical drives leaves two arrays
// equal, while one extra spare makes them differ.
TEST_F(ArrayTest, EqualityAndLogicalDriveNumberCheck) {
  for (int t = 0; t < 5; ++t)
    drive(t);
  configure(0, 0, 3, 0x7, 1000, 0, 3000, 255, 32, 1);
  configure(1, 0, 3, 0x7, 1000, 1000, 3000, 255, 32, 1);
  spareMap(0, 1u << 3);
  QArray a(context, Key, map(0x7), drives, logical({0}), table, false);
  QArray b(a);
  b.logicalDrives() = logical({1});
  EXPECT_TRUE(a == b) << "logical drives are not compared";
  b.spareDrives().insert(*drives.get(4));
  EXPECT_FALSE(a == b);

  std::uint8_t more = 0;
  // The array has three members and spare 3, four drives in all, and the answer stays 0, so spares
  // aren't counted.
  a.hasMoreThanThreeDrives(more);
  EXPECT_EQ(more, 0);
  QError error;
  EXPECT_TRUE(a.canAddLogicalDrive(error));
  // All 32 numbers are marked under generation 1, the one set in SetUp, which leaves none for
  // another logical drive.
  for (std::uint8_t n = 0; n < 32; ++n)
    driveNumbers.markUsed(n, 1);
  EXPECT_FALSE(a.canAddLogicalDrive(error));
  EXPECT_EQ(error.code(), 283);
  EXPECT_EQ(*error.arrays().begin(), a.number());
  EXPECT_EQ(*error.controllers().begin(), Key);
}

// ---- the configuration rebuild ----

TEST_F(ArrayTest, RebuildLaysLogicalDrivesOutOneAfterTheOther) {
  for (int t = 0; t < 4; ++t)
    drive(t);
  // RAID 0 over three members with stripe 8: 3,000 sectors take 1,000 per member.
  for (int n = 0; n < 3; ++n) {
    // All three drives store start 77, so a start that was kept can be told from one that was
    // computed. Their sizes differ, 1000, 2000 and 3000 sectors per member, so each expected start
    // depends on the drives before it.
    configure(n, 0, 3, 0x7, 1000 * (n + 1), 77, 3000 * (n + 1), 255, 32, 1);
    // With a stripe of 8, 1000 sectors are exactly 125 stripes and no rounding enters the expected
    // starts. A stripe of 32 would not divide 1000 evenly.
    putLE<std::uint16_t>(configs[n], 50, 8);
  }
  QArray array(context, Key, map(0x7), drives, logical({0, 1, 2}), table, false);
  // A load sets the roles and keeps the stored (here overlapping) starts.
  array.rebuildConfiguration(QArray::Relayout::OnLoad);
  for (int n = 0; n < 3; ++n)
    EXPECT_EQ(ldfield::StartOffset(n, &cache).get(), 77u);
  EXPECT_TRUE(array.physicalDrives().get(0)->isArrayMember());
  array.rebuildConfiguration();
  std::uint32_t starts[3];
  for (int n = 0; n < 3; ++n) {
    starts[n] = ldfield::StartOffset(n, &cache).get();
    EXPECT_EQ(ldfield::MemberCount(n, &cache).get(), 3);
  }
  // Each start is the sum of the per-member sizes before it: 0, then 1000, then 1000 + 2000 =
  // 3000.
  EXPECT_EQ(std::vector<std::uint32_t>(starts, starts + 3), (std::vector<std::uint32_t>{0, 1000, 3000}));
}

// What a rebuild writes depends on the level code of each logical drive, so the four cases share
// one array and differ only in that code and in their spare maps.
TEST_F(ArrayTest, RebuildWritesRedundancyCountsAndSpareMaps) {
  for (int t = 0; t < 5; ++t)
    drive(t);
  struct Case {
    std::uint8_t raid;
    std::uint16_t redundancy;
  } cases[] = {{3, 1}, {2, 2}, {0, 0}, {7, 9}}; // code 7 names no level: the stored 9 stays
  for (int n = 0; n < 4; ++n) {
    configure(n, cases[n].raid, 4, 0xF, 1000, 0, 3000, 255, 32, 1);
    // A stored 9 is the result of none of the known levels, so any other value afterwards must
    // have been written by the rebuild.
    putLE<std::uint16_t>(configs[n], 14, 9);
    spareMap(n, n == 2 ? 1u << 4 | 1u << 5 : 0);
  }
  // This has to follow the loop, which clears drive 0's map. It makes target 4 the array's only
  // spare; target 5 appears only in drive 2's map, and no such physical drive exists.
  spareMap(0, 1u << 4);
  QArray array(context, Key, map(0xF), drives, logical({0, 1, 2, 3}), table, false);
  ASSERT_TRUE(array.hasSpares());
  array.rebuildConfiguration();
  for (int n = 0; n < 4; ++n)
    EXPECT_EQ((QLogicalDriveDataAtom<std::uint16_t, QCmdSetLogDrvConfig, 14>(n, &cache).get()), cases[n].redundancy)
        << "raid " << int(cases[n].raid);
  EXPECT_EQ(AssignedSpareBitmap(1, &cache).bits(), map(1u << 4).bits()) << "RAID 1 gets the array's spares";
  EXPECT_EQ(AssignedSpareBitmap(2, &cache).bits(), map(1u << 4 | 1u << 5).bits()) << "RAID 0 keeps its map";
  EXPECT_EQ(AssignedSpareBitmap(3, &cache).bits(), 0u) << "no level: no spare map";
  EXPECT_TRUE(array.spareDrives().get(4)->isInUse()) << "a stored spare map holds it";

  // Once the spares are gone, the map that RAID 0 was allowed to keep is emptied too.
  array.spareDrives().clear();
  array.rebuildConfiguration();
  for (int n = 0; n < 4; ++n)
    EXPECT_TRUE(AssignedSpareBitmap(n, &cache).isEmpty()) << "without spares every map is emptied";
}

// A planned logical drive remembers the members it was planned on. Adding members to the array
// carries it along, while losing a remembered member drops it at the next rebuild.
TEST_F(ArrayTest, NewLogicalDrivesFollowTheirRecordedMembers) {
  for (int t = 0; t < 5; ++t)
    drive(t);
  QArray array(context, Key, table, false);
  for (int t = 0; t < 3; ++t)
    array.physicalDrives().insert(*drives.get(t));
  QLogicalDrive planned = array.newLogicalDrive();
  planned.setDataDrives(map(0x7));
  // The summary is taken after the data drives are set, because it records them as the planned set
  // of targets 0 to 2.
  planned.summary() = QLogicalDriveSummary(planned); // planned on drives 0-2
  array.logicalDrives().insert(planned);
  EXPECT_EQ(array.compareMemberSets(array.emptyDriveBitmap()), 0);

  array.physicalDrives().insert(*drives.get(3));
  std::uint8_t outside = 0;
  array.hasDrivesOutsideFirstLogicalDrive(outside);
  EXPECT_EQ(outside, 1);
  array.rebuildConfiguration();
  EXPECT_EQ(ldfield::MemberCount(planned.getNumber(), &cache).get(), 4) << "a grown array rewrites the drive";

  // Drive 0 is among the recorded members, so the comparison turns from 0 to 2 and the rebuild can
  // no longer keep the plan.
  array.physicalDrives().removeAt(0);
  EXPECT_EQ(array.compareMemberSets(array.emptyDriveBitmap()), 2);
  array.rebuildConfiguration();
  EXPECT_EQ(array.logicalDriveCount(), 0) << "planned on a drive that left the array";
}

TEST_F(ArrayTest, ErrorsFocusAndChangeKinds) {
  drive(0);
  drive(1, 1000, true);
  drive(2);
  configure(0, 0, 3, 0x7, 1000, 0, 3000, 255, 32, 1);
  // The bitmap passed in decides the members, not the configuration's 0x7, so target 3 is expected
  // and reported missing.
  QArray array(context, Key, map(0xF), drives, logical({0}), table, false); // drive 3 is missing
  QError focus;
  focus.addController(Key);
  // Tagging adds the array and the focus's controller to errors that name only drives so far. It
  // reaches the array's own list and the lists of its member drives.
  array.tagErrors(focus);
  const QError &missing = *array.errorList().begin();
  EXPECT_EQ(missing.code(), 516);
  EXPECT_EQ(*missing.arrays().begin(), 0);
  EXPECT_EQ(*missing.controllers().begin(), Key);
  const QError &failed = *array.physicalDrives().get(1)->errorList().begin();
  EXPECT_EQ(std::vector<std::uint16_t>(failed.physicalDrives().begin(), failed.physicalDrives().end()),
            std::vector<std::uint16_t>{1});
  EXPECT_EQ(*failed.arrays().begin(), 0);

  std::list<int> kinds;
  array.collectChanges(kinds);
  EXPECT_TRUE(kinds.empty());
  // Drive 2 moves from the members to the spares, and the two edits are reported together as the
  // single kind 2.
  array.physicalDrives().removeAt(2);
  array.spareDrives().insert(*drives.get(2));
  array.collectChanges(kinds);
  EXPECT_EQ(kinds, std::list<int>{2});
}

TEST_F(ArrayTest, BlinksHealthyMembersAndSparesAndNamesItsFocus) {
  drive(0);
  drive(1, 1000, true);
  drive(2);
  drive(3);
  configure(0, 0, 3, 0x7, 1000, 0, 3000, 255, 32, 1);
  spareMap(0, 1u << 3);
  QArray array(context, Key, map(0x7), drives, logical({0}), table, false);
  // Call 51 supplies the current blink data and call 50 receives the changed request.
  fake.on(51, fillWith(1, 512, 0));
  fake.answer(50, 0);
  array.blinkDrives(30);
  ASSERT_EQ(fake.count(50), 1);
  const FakeCall *sent = fake.last(50);
  // A duration of 30 is sent as 300, which is 0x012C, low byte first: 0x2C, then 0x01.
  EXPECT_EQ(sent->sent[0] | sent->sent[1] << 8, 300) << "the duration as the request takes it";
  std::vector<int> blinking;
  // The request holds one byte per drive number from offset 8 on. Taking 128 off a number gives
  // the target on port 0.
  for (int i = 0; i < 256; ++i)
    if (sent->sent[static_cast<std::size_t>(8 + i)])
      blinking.push_back(i - 128);
  EXPECT_EQ(blinking, (std::vector<int>{0, 2, 3})) << "members and spares without errors";

  Glue::Focus focus = array.focus();
  EXPECT_EQ(focus.id(Glue::Focus::Array), 0);
}

} // namespace
