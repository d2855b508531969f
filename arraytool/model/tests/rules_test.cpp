// Array drive containers with spares, logical-drive renumbering, tape devices, array summaries,
// the array validators' rule, limit and extent checks and the drive-map commit, over the fake
// controller.
#include "array_fault_fixture.h"

#include "array_summary.h"
#include "controller/scsi_controller.h"
#include "drives/tape_device.h"
#include "faults/fault_list.h"
#include "raid/raid.h"
#include "rules/array_configuration_validator.h"
#include "rules/reorder_log_drive.h"
#include "rules/spare_physical_drive_container.h"
#include "range_numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Codes come back in list order with repeats kept, so comparing the result with a vector checks
// the order and the number of errors as well as their codes.
std::vector<std::int32_t> codes(const QErrorList &list) {
  std::vector<std::int32_t> found;
  for (const QError &e : list)
    found.push_back(e.code());
  return found;
}

// The tests change the byte tables that stand in for the controller's answers (configs, statuses,
// identify) and then build drives over them.
class RulesTest : public ArrayFaultFixture {
protected:
  // Logical drives with these numbers, each in the array given beside it.
  void driveNumbers(const std::vector<std::pair<int, int>> &arrayAndDrive) {
    // An array is created only when its number is not there yet, so pairs that share an array
    // number add their drives to the same array. The pairs may come in any order: {1, 0}, {0, 3}
    // creates array 1 before array 0.
    for (const auto &[a, n] : arrayAndDrive) {
      if (!controller.arrays().get(std::uint8_t(a)))
        array(a);
      configure(n, 0, 2, 0x3, 1000, 0, 2000, 64, 32, 1);
      controller.arrays().get(std::uint8_t(a))->logicalDrives().insert(logical(n));
    }
  }
};

// Each byte becomes two upper-case digits and a space, the last one included, which is why the
// expected records end in a space. The count must not exceed 32, as the index is not checked. The
// buffer holds exactly the two digits, the space and the terminator.
std::string hex(const std::array<std::uint8_t, 32> &record, int count) {
  std::string out;
  char buf[4];
  for (int i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, "%02X ", record[std::size_t(i)]);
    out += buf;
  }
  return out;
}

TEST_F(RulesTest, SpareContainerComparesCountsAndErrorStatesNeverNumbers) {
  QSparePhysicalDriveContainer left, right;
  EXPECT_FALSE(left.hasSpares());
  EXPECT_EQ(left.spareCount(), 0);
  left.insert(drive(0, 1000));
  left.insert(drive(1, 1000));
  // The last argument moves the drives to numbers 16 and 17, so the two containers have equal
  // counts but share no drive number.
  right.insert(drive(0, 1000, false, 1));
  right.insert(drive(1, 1000, false, 1));
  EXPECT_TRUE(left == right) << "members 0, 1 against 16, 17, all error-free";
  right.insert(drive(1, 1000, true, 1));
  EXPECT_FALSE(left == right) << "drive 17 carries an error";

  left.addSpare(drive(3, 1000));
  left.addSpare(drive(3, 2000));
  EXPECT_EQ(left.spareCount(), 1) << "the same number replaces the stored copy";
  EXPECT_TRUE(left.isSpare(3));
  QSparePhysicalDriveContainer copy(left);
  copy.addSpare(drive(4, 1000));
  EXPECT_EQ(left.spareCount(), 1) << "a copy is independent";
  // The question runs from the argument to the object: the copy holds spares 3 and 4 and lacks
  // nothing of the left one's 3, while the left one lacks 4. An empty argument has no spare that
  // could be lacking.
  EXPECT_FALSE(copy.lacksSpareOf(left));
  EXPECT_TRUE(left.lacksSpareOf(copy));
  EXPECT_FALSE(left.lacksSpareOf(QSparePhysicalDriveContainer()));
  EXPECT_FALSE(left == copy) << "spare counts differ";
  copy.clearSpares();
  EXPECT_FALSE(copy.hasSpares());
}

// Byte i of a record is the drive number that position i takes. Compacting exchanges entries
// instead of shifting them. For drives 0, 2, 5 position 1 trades with 2, giving 0 2 1 3 4 5, then
// position 2 trades with 5, giving 0 2 5 3 4 1. The displaced numbers land in the vacated
// positions, so the record stays a permutation.
TEST_F(RulesTest, ReorderRecordsOfCompactSwapAndReset) {
  struct Case {
    const char *name;
    std::vector<int> drives;
    std::vector<std::pair<int, int>> swaps; // applied before `compact` when it is set
    bool compact;
    std::string record; // the first eight bytes
  } cases[] = {
      {"identity", {0, 1, 2}, {}, false, "00 01 02 03 04 05 06 07 "},
      {"compact without a drive above the gap", {0, 1, 2}, {}, true, "00 01 02 03 04 05 06 07 "},
      {"compact 0, 2, 5", {0, 2, 5}, {}, true, "00 02 05 03 04 01 06 07 "},
      {"compact 0, 3, 4", {0, 3, 4}, {}, true, "00 03 04 01 02 05 06 07 "},
      {"swap 4, 1", {0, 1, 2, 3, 4}, {{4, 1}}, false, "00 04 02 03 01 05 06 07 "},
      {"swap outside the table is ignored", {0, 1}, {{0, 32}, {-1, 1}, {40, 2}}, false, "00 01 02 03 04 05 06 07 "},
  };
  for (const Case &c : cases) {
    // The controller is shared by all cases; drives left from an earlier one would fill the gaps
    // that compacting is meant to close.
    controller.arrays().clear();
    std::vector<std::pair<int, int>> placed;
    for (int n : c.drives)
      placed.emplace_back(n % 2, n); // spread over two arrays
    driveNumbers(placed);
    // The drives must be in place before this object is built, because it works on the numbers the
    // controller has at that time.
    ReorderLogDrive reorder(controller);
    for (const auto &[from, to] : c.swaps)
      reorder.swap(from, to);
    if (c.compact)
      reorder.compact();
    EXPECT_EQ(hex(reorder.record(), 8), c.record) << c.name;
    auto full = reorder.record();
    // The expected text covers eight bytes only. Sorting a copy of all 32 shows a repeated or
    // missing number anywhere in the record, since entry i must then equal i.
    std::vector<std::uint8_t> sorted(full.begin(), full.end());
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 32; ++i)
      ASSERT_EQ(sorted[std::size_t(i)], i) << c.name << ": a permutation of 0-31";
  }
}

TEST_F(RulesTest, ReorderWalksArraysInOrderAndStoresItsRecordForTheSave) {
  // Array 1 is created first and drive 3 goes in before drive 1, so the expected 1, 3, 0 can come
  // only from walking arrays and drives by number, not by order of insertion.
  driveNumbers({{1, 0}, {0, 3}, {0, 1}});
  auto reorder = controller.createReorderLogDrive();
  ASSERT_TRUE(reorder);
  EXPECT_EQ(reorder->numbers(), (std::vector<std::uint16_t>{1, 3, 0})) << "array 0 first, then array 1";
  EXPECT_TRUE(reorder->isValid());
  reorder->swap(1, 0);
  EXPECT_EQ(reorder->entry(0).number, 1);
  EXPECT_EQ(reorder->entry(0).present, 1);
  EXPECT_EQ(reorder->entry(1).number, 0);
  EXPECT_EQ(reorder->entry(1).present, 1) << "position 1 takes the former flag of position 0";

  // Applying puts the record into the cache, where the atom below reads it. The command itself
  // goes out with sendReorderLogicalDrives, and the count of one call afterwards shows that
  // applying sent none.
  reorder->apply();
  STRUCT stored = QCachedStructureDataAtom<STRUCT, 32, QCmdReorderLogicalDrives, 0>(&controller.cache()).get();
  EXPECT_EQ(stored[0], 1);
  EXPECT_EQ(stored[1], 0);
  EXPECT_EQ(stored[31], 31);
  fake.answer(108, 0);
  controller.cache().sendReorderLogicalDrives();
  ASSERT_EQ(fake.count(108), 1);
  EXPECT_EQ(fake.last(108)->sent, std::vector<std::uint8_t>(stored.begin(), stored.end()));

  // Reset changes the object's own record; a second apply is needed to carry the identity into the
  // cache over the swapped record.
  reorder->reset();
  reorder->apply();
  stored = QCachedStructureDataAtom<STRUCT, 32, QCmdReorderLogicalDrives, 0>(&controller.cache()).get();
  EXPECT_EQ(stored[0], 0) << "reset goes back to the identity";

  // Drive 3 is one of the numbers the object took from the controller, so removing it makes them
  // disagree. Reset takes the numbers again, which makes the object valid once more.
  controller.arrays().get(0)->logicalDrives().removeAt(3);
  EXPECT_FALSE(reorder->isValid()) << "the controller's drives changed";
  reorder->reset();
  EXPECT_TRUE(reorder->isValid());
}

// The product, vendor and serial texts are reported only with status word 0, and an empty text is
// left out altogether. Any other word gives the status alone, and 7, beyond the known values, is
// reported as 2.
TEST_F(RulesTest, TapePropertiesFollowTheStatusWord) {
  struct Case {
    std::uint32_t word;
    const char *serial, *product, *vendor;
    std::string reported;
  } cases[] = {
      {0, "SER1", "ULTRIUM", "ZORVAN", "status 0 serial SER1 product ULTRIUM vendor ZORVAN"},
      {0, "", "ULTRIUM", "ZORVAN", "status 0 product ULTRIUM vendor ZORVAN"},
      {1, "SER1", "ULTRIUM", "ZORVAN", "status 1"},
      {2, "SER1", "ULTRIUM", "ZORVAN", "status 2"},
      {3, "SER1", "ULTRIUM", "ZORVAN", "status 3"},
      {7, "SER1", "ULTRIUM", "ZORVAN", "status 2"}, // outside the table: failed
  };
  // The calls are joined in the order they arrive, so one string comparison checks which
  // properties are reported, their values and their order.
  struct Receiver : ITapeDevicePropertyReceiver {
    std::string text;
    void status(int v) override { text += "status " + std::to_string(v); }
    void serialNumber(const std::string &v) override { text += " serial " + v; }
    void productId(const std::string &v) override { text += " product " + v; }
    void vendorId(const std::string &v) override { text += " vendor " + v; }
  };
  for (const Case &c : cases) {
    fake.on(87, [&c](FakeCall &call) {
      std::uint8_t *record = call.ptr(2);
      // The texts are copied below without their terminators; the zeroed record supplies them.
      // From the offsets, the vendor has 8 bytes (25 to 32) and the product 16 (33 to 48), so a
      // longer text would run into the next field.
      std::memset(record, 0, 113);
      record[0] = 1;
      std::memcpy(record + 25, c.vendor, std::strlen(c.vendor));
      std::memcpy(record + 33, c.product, std::strlen(c.product));
      std::memcpy(record + 49, c.serial, std::strlen(c.serial));
      std::memcpy(call.ptr(3), &c.word, 4);
      return IfaceResult(0);
    });
    // Without this the next case could be answered from the record cached for the previous one, as
    // the tape address is the same.
    cache.discard();
    QTapeDevice tape(1, 5, context);
    Receiver receiver;
    tape.getProperties(receiver);
    EXPECT_EQ(receiver.text, c.reported) << c.word;
    EXPECT_EQ(tape.getCache(), &cache);
  }
}

// A tape without an address counts as valid, while a given address must lie within 0-3 for the
// first number and 0-15 for the second: 3, 15 is accepted, 4, 0 and 0, 16 are not.
TEST_F(RulesTest, TapeValidityKeysAndContextCopies) {
  QTapeDevice unset;
  EXPECT_TRUE(unset.isValid());
  EXPECT_EQ(unset.getKey(), 3839);
  EXPECT_EQ(unset.getCache(), nullptr);
  QTapeDevice copied(unset);
  EXPECT_TRUE(copied.isValid());
  EXPECT_FALSE(QTapeDevice(4, 0, context).isValid());
  EXPECT_FALSE(QTapeDevice(0, 16, context).isValid());
  QTapeDevice last(3, 15, context);
  EXPECT_TRUE(last.isValid());
  QTapeDevice copy(last);
  auto path = copy.getPath();
  auto *part = dynamic_cast<TapeDeviceContext *>(path.get());
  ASSERT_NE(part, nullptr);
  // If a copy kept the context part of its source, the path would lead to the other object, which
  // may be gone before the copy.
  EXPECT_EQ(part->getTapeDevice(), &copy) << "each copy registers itself in its own context";
  EXPECT_TRUE(QTapeDevice(1, 2) < QTapeDevice(1, 3));
  EXPECT_EQ(last.getCache(), &cache);
  QTapeDevice moved(last);
  OnePathContext other;
  moved.setContext(other);
  EXPECT_EQ(moved.getCache(), nullptr) << "a new context replaces the copy";
  // Equality goes by address and ignores the context: one side has none here.
  EXPECT_TRUE(QTapeDevice(1, 2) == QTapeDevice(1, 2, context));
}

// A summary remembers the drive counts of the array it was built from, and update compares a later
// state with them. More drives set flag 2, fewer set flag 3, and added spares set flag 9.
TEST_F(RulesTest, ArraySummaryFlagsAreNeverCleared) {
  QArray grown(0);
  grown.physicalDrives().insert(QPhysicalDrive(0, 0));
  grown.physicalDrives().insert(QPhysicalDrive(0, 1));
  QArraySummary summary(grown);
  grown.physicalDrives().insert(QPhysicalDrive(0, 2));
  summary.update(grown);
  EXPECT_TRUE(summary.isFound());
  EXPECT_TRUE(summary.getFlag2());
  EXPECT_FALSE(summary.getFlag3());
  // Back to two is fewer than three... but the summary was taken with two: equal counts now.
  grown.physicalDrives().removeAt(2);
  grown.physicalDrives().removeAt(1);
  // One drive is left, fewer than the two at construction, so flag 3 joins flag 2 instead of
  // replacing it.
  summary.update(grown);
  EXPECT_TRUE(summary.getFlag2()) << "never cleared";
  EXPECT_TRUE(summary.getFlag3());

  QArray empty(1);
  QArraySummary none(empty);
  // Zero drives against zero is no change, so the flags for growth and loss stay unset; flag 1
  // marks the array as having no drives.
  none.update(empty);
  EXPECT_TRUE(none.getFlag1());
  EXPECT_FALSE(none.getFlag2() || none.getFlag3() || none.getFlag9());

  QArray spared(2);
  spared.physicalDrives().insert(QPhysicalDrive(0, 0));
  QArraySummary before(spared);
  spared.spareDrives().insert(QPhysicalDrive(0, 3));
  // The member count is still one, so the added spare shows in flag 9 and not as growth in flag 2.
  before.update(spared);
  EXPECT_TRUE(before.getFlag9());
  EXPECT_FALSE(before.getFlag1() || before.getFlag2() || before.getFlag3());

  QArraySummary unbound;
  unbound.update(spared);
  EXPECT_FALSE(unbound.isFound()) << "a summary without an array matches none";
  unbound.markRemoved();
  EXPECT_TRUE(unbound.isFound() && unbound.getFlag4());
}

TEST_F(RulesTest, RuleCodesAreReportedOncePerArrayAndSuppressedCodesNever) {
  QArray &a = array(0);
  a.physicalDrives().insert(drive(0, 100000));
  a.physicalDrives().insert(drive(1, 100000));
  // Both drives break the same rule, yet one error is expected, naming drive 1, the first one met.
  for (int n : {1, 2}) { // new drives whose stripe size the level does not take: 1063
    configure(n, 0, 2, 0x3, 0, 0, 0, 64, 32, 1);
    putLE<std::uint16_t>(configs[n], 50, 64);
    a.logicalDrives().insert(logical(n));
  }
  configure(3, 0, 2, 0x3, 1000, 0, 2000, 64, 32, 1); // configured, status failed: 1083
  statuses[3][0] = 1;
  a.logicalDrives().insert(logical(3));
  QErrorList list;
  ArrayConfigurationValidator(list, 0).checkLogicalDriveRules(a);
  // Comparing the whole list also proves that the failed drive 3 brought no 1083.
  ASSERT_EQ(codes(list), (std::vector<std::int32_t>{1063}));
  EXPECT_EQ(numbers(list.begin()->logicalDrives()), (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(numbers(list.begin()->arrays()), (std::vector<std::uint16_t>{0}));
}

TEST_F(RulesTest, LevelLimitsAreMergedByCode) {
  QArray &a = array(0);
  // Fifteen members, one above the limit of 14: indexes 0-7 become 0:0 to 0:7 and 8-14 become 1:0
  // to 1:6. The map 0x7FFF below has the same fifteen bits set.
  for (int t = 0; t < 15; ++t)
    a.physicalDrives().insert(QPhysicalDrive(std::uint8_t(t / 8), std::uint8_t(t % 8)));
  const std::uint8_t levels[] = {3, 1, 3, 0};
  // Drives 0 and 2 share level 3 and are merged into one 1069 that names both. Drive 1 at level 1
  // gives 1070, and drive 3 at level 0 has no such limit, so it appears nowhere.
  for (int n = 0; n < 4; ++n) {
    configure(n, levels[n], 15, 0x7FFF, 1000, 1000u * n, 1000, 64, 32, 1);
    a.logicalDrives().insert(logical(n));
  }
  QErrorList list;
  ArrayConfigurationValidator(list, 0).checkLevelDriveLimits(a);
  ASSERT_EQ(codes(list), (std::vector<std::int32_t>{1069, 1070})) << "RAID 5 twice, RAID 4 above 14";
  EXPECT_EQ(numbers(list.begin()->logicalDrives()), (std::vector<std::uint16_t>{0, 2}));
  EXPECT_EQ(numbers(std::next(list.begin())->logicalDrives()), (std::vector<std::uint16_t>{1}));
}

// An extent is first block, last block and drive number, both ends included. After 0-99 the next
// must start at 100, so 101 leaves a gap and 1045 names the drives on both sides. Two extents with
// the same start must both stay in the list, or the overlap behind 1044 would go unseen.
TEST_F(RulesTest, ExtentsKeepDuplicatesAndNameGapsAndOverlaps) {
  struct Case {
    const char *name;
    std::vector<QRangeWithData> extents;
    std::vector<std::int32_t> codes;
    std::vector<std::vector<std::uint16_t>> named;
  } cases[] = {
      {"one drive at 32", {{32, 99, 4}}, {1045}, {{4}}},
      {"one drive at 0", {{0, 99, 4}}, {}, {}},
      {"a gap before the first of two is not reported", {{32, 99, 1}, {100, 199, 2}}, {}, {}},
      {"same start", {{0, 99, 1}, {0, 99, 2}}, {1044}, {{1, 2}}},
      {"a gap between", {{0, 99, 1}, {101, 199, 2}}, {1045}, {{1, 2}}},
  };
  for (const Case &c : cases) {
    QErrorList list;
    ArrayConfigurationValidator(list, 0).checkExtents(ExtentList(c.extents.begin(), c.extents.end()));
    ASSERT_EQ(codes(list), c.codes) << c.name;
    // The index steps through the expected names beside the errors. The assertion on the codes has
    // already fixed how many errors there are, so it stays within the list.
    std::size_t i = 0;
    for (const QError &e : list)
      EXPECT_EQ(numbers(e.logicalDrives()), c.named[i++]) << c.name;
  }
}

TEST_F(RulesTest, MapsAndSparesAgainstTheMembers) {
  // Equal counts but different drives: neither 1032 nor 1033.
  QErrorList list;
  QDriveBitmap members(16, 8), map(16, 8);
  members.set(0, 0), members.set(0, 1), map.set(0, 0), map.set(0, 2);
  ArrayConfigurationValidator(list, 0).checkDataMapMatchesMembers(members, map);
  EXPECT_TRUE(list.begin() == list.end());
  // The map now has three drives against two members, and the larger count is what raises 1032.
  // The list was still empty, so this call alone accounts for the code.
  map.set(0, 3);
  ArrayConfigurationValidator(list, 0).checkDataMapMatchesMembers(members, map);
  EXPECT_EQ(codes(list), (std::vector<std::int32_t>{1032}));

  // No spares; the first drive's spare map is empty, the second's is the reference: 1040 names
  // its lowest drive.
  QArray &a = array(0);
  a.physicalDrives().insert(drive(0, 100000));
  a.physicalDrives().insert(drive(1, 100000));
  configure(0, 3, 2, 0x3, 1000, 0, 1000, 64, 32, 1);
  configure(1, 3, 2, 0x3, 1000, 1000, 1000, 64, 32, 1);
  // 0x30 sets bits 4 and 5, so drive 1's spare map names drives 4 and 5, and 1040 is expected to
  // name 4, the lower one.
  putLE<std::uint32_t>(configs[1], 114, 0x30);
  a.logicalDrives().insert(logical(0));
  a.logicalDrives().insert(logical(1));
  QErrorList faults;
  ArrayConfigurationValidator(faults, 0).evaluate(a);
  auto found = codes(faults);
  // The full evaluation may report other codes for this array too, so the test searches for 1040
  // instead of comparing the whole list.
  ASSERT_NE(std::find(found.begin(), found.end(), 1040), found.end());
  for (const QError &e : faults) {
    if (e.code() == 1040) {
      EXPECT_EQ(numbers(e.physicalDrives()), (std::vector<std::uint16_t>{4}));
    }
  }
  EXPECT_EQ(std::count(found.begin(), found.end(), 1039), 0) << "the reference takes no spare-map check";

  // A member with errors: no space check at all.
  a.physicalDrives().insert(drive(2, 100000, true));
  QErrorList withFailed;
  ArrayConfigurationValidator(withFailed, 0).checkSpace(a);
  EXPECT_TRUE(withFailed.begin() == withFailed.end());
}

// The same drive 1:2 is stored in two ways. With 7 targets to a bus it is bit 1 * 7 + 2 = 9 of the
// short form, which is 512. With 16 to a bus it is bit 18 of the long form, that is bit 2 of byte
// 2, or 0x04.
TEST_F(RulesTest, MemberMapCommitFollowsTheAddressing) {
  struct Case {
    bool extended;
    std::uint32_t shortForm;
    std::uint8_t longByte2;
  } cases[] = {{false, 512, 0xEE}, {true, 0, 0x04}};
  for (const Case &c : cases) {
    identify[41] = c.extended ? 0x88 : 0;
    identify[53] = c.extended ? 16 : 7;
    configure(0, 0, 1, 0, 0, 0, 0, 64, 32, 1);
    for (int i = 98; i < 114; ++i)
      configs[0][std::size_t(i)] = 0xEE; // a long form the short-form controller must leave alone
    putLE<std::uint32_t>(configs[0], 46, 0x11); // a short form the long-form controller clears
    // The identify and configuration bytes have just changed; a cached copy from the previous case
    // would select the wrong form.
    cache.discard();
    QLogicalDrive ld = logical(0);
    QDriveBitmap map = ld.createEmptyDriveMap();
    map.set(1, 2);
    ld.setDataDrives(map);
    EXPECT_EQ((ldfield::MemberMap(0, &cache).get()), c.shortForm) << c.extended;
    STRUCT longForm = ldfield::MemberMapLong(0, &cache).get();
    EXPECT_EQ(longForm[2], c.longByte2) << c.extended;
    // The check applies to the long form only: the commit must replace all sixteen 0xEE filler
    // bytes, leaving zero everywhere but in byte 2. With the short form the filler has to survive.
    for (int i = 0; c.extended && i < 16; ++i) {
      if (i != 2) {
        EXPECT_EQ(longForm[std::size_t(i)], 0) << i;
      }
    }
    EXPECT_TRUE(ld.getDataDriveMap().contains(1, 2)) << "read back in the controller's form";

    // Active spares change the cached status copy only, until the status is read again.
    ld.setActiveSpareDriveMap(map);
    EXPECT_TRUE(ld.getActiveSpareDriveMap().contains(1, 2));
    cache.discard();
    EXPECT_FALSE(ld.getActiveSpareDriveMap().contains(1, 2));
    EXPECT_TRUE(ld.getEmptyDriveMap().isEmpty());
  }
}

} // namespace
