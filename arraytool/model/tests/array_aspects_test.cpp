// The array's aspects and checks over the fake controller: the migration plan on its working
// copy, its trials on scratch copies and its commit, the aspect slot's handles, the failed-drive
// and idle-spare questions and the forwarded migration and expansion checks.
#include "aspect_fixture.h"

#include "aspects/array_expansion_check.h"
#include "aspects/array_migration_aspect.h"
#include "ports/port.h"

#include <gtest/gtest.h>

namespace {

// Tests lay drives and then an array on the fake controller, and question the array or one of its
// aspects. A migration aspect plans on a working controller of its own, so levels are read on both
// sides: the working one changes with `migrate` or `setDrives`, the real one only with `commit`. A
// refusal leaves its rule's code in the `QError`. Where a second controller is made current
// beforehand, the test proves that the call puts it back.
class ArrayAspectsTest : public AspectTest {
protected:
  // These drives carry just port 0 and a target number, which is all that `setDrives` is given to
  // find a drive by.
  QContainer<QPhysicalDrive> drivesAt(std::initializer_list<int> targets) {
    QContainer<QPhysicalDrive> drives;
    for (int t : targets)
      drives.insert(QPhysicalDrive(0, std::uint8_t(t)));
    return drives;
  }
};

// Two levels share the array so that the source level matters: `migrate(2, 3)` must turn the level
// 2 drive into level 3 and pass over the level 0 drive. The trial comes first, while a change it
// left behind would still show.
TEST_F(ArrayAspectsTest, MigrateChangesOnlyTheSourceLevelOnTheWorkingCopy) {
  for (int t = 0; t < 4; ++t)
    addDrive(t);
  addArray(0, 4, {{0, 2}, {1, 0}}); // RAID 1 and RAID 0
  ArrayRaidAndStripeSizeMigrationAspect aspect(pathOf(0));
  ASSERT_TRUE(aspect.isValid());
  QScsiController &working = *aspect.workingController();

  QError error;
  EXPECT_TRUE(aspect.canMigrate(2, 3, error)) << error.code();
  EXPECT_EQ(levelIn(working, 0), 2) << "a trial leaves the working copy";
  aspect.migrate(2, 3);
  EXPECT_EQ(levelIn(working, 0), 3);
  EXPECT_EQ(stripeIn(working, 0), 32) << "RAID 5's default stripe size";
  EXPECT_EQ(levelIn(working, 1), 0) << "the RAID 0 drive keeps its level";
  EXPECT_EQ(levelIn(controller, 0), 2) << "nothing reaches the real controller before commit";
  EXPECT_TRUE(aspect.validate(error)) << error.code();

  // The commit must carry both level and stripe size over, and must leave the real controller
  // current rather than the working copy.
  aspect.commit();
  EXPECT_EQ(levelIn(controller, 0), 3);
  EXPECT_EQ(stripeIn(controller, 0), 32);
  EXPECT_EQ(levelIn(controller, 1), 0);
  EXPECT_EQ(QScsiController::current(), &controller);
}

// Fifteen members are one more than the parity levels take. The refusal code follows the target
// level: 1069 for level 3 and 1070 for level 1.
TEST_F(ArrayAspectsTest, TooManyMembersForRaid5LeavesTheWorkingCopy) {
  for (int t = 0; t < 15; ++t)
    addDrive(t);
  addArray(0, 15, {{0, 0}});
  ArrayRaidAndStripeSizeMigrationAspect aspect(pathOf(0));
  QScsiController &working = *aspect.workingController();
  // This controller is neither the real one nor the working copy, so finding it current at the end
  // shows a true restore and not a leftover of the trials.
  QScsiController other(sys, 151, caps);
  other.makeCurrent();
  QError error;
  EXPECT_FALSE(aspect.canMigrate(0, 3, error));
  EXPECT_EQ(error.code(), 1069);
  EXPECT_FALSE(aspect.canMigrate(0, 1, error));
  EXPECT_EQ(error.code(), 1070) << "RAID 4 above 14 members";
  EXPECT_EQ(levelIn(working, 0), 0);
  EXPECT_EQ(aspect.workingArray()->physicalDriveCount(), 15);
  EXPECT_EQ(QScsiController::current(), &other) << "the current controller is restored";
}

// The array starts with members 0 and 1 and with spare 4. The first plan names three members and
// no spare, and the real array must still show two members and its spare until the commit.
TEST_F(ArrayAspectsTest, SetDrivesPlansMembersAndSpares) {
  for (int t = 0; t < 5; ++t)
    addDrive(t);
  addArray(0, 2, {{0, 0}});
  array(0).spareDrives().insert(QPhysicalDrive(own, 0, 4, 7, false, false));
  ArrayRaidAndStripeSizeMigrationAspect aspect(pathOf(0));
  aspect.setDrives(drivesAt({0, 1, 2}), drivesAt({}));
  EXPECT_EQ(aspect.workingArray()->physicalDriveCount(), 3);
  EXPECT_FALSE(aspect.workingArray()->hasSpares()) << "a container without spares leaves none";
  EXPECT_EQ(array(0).physicalDriveCount(), 2);
  EXPECT_TRUE(array(0).hasSpares());

  // A further plan replaces the earlier one instead of adding to it. After the commit the only
  // spare expected is 3: neither the empty set of the first plan nor the old spare 4.
  aspect.setDrives(drivesAt({0, 1, 2}), drivesAt({3}));
  aspect.commit();
  EXPECT_EQ(array(0).physicalDriveCount(), 3);
  EXPECT_TRUE(array(0).physicalDrives().hasLabel(2));
  EXPECT_TRUE(array(0).spareDrives().hasLabel(3));
  EXPECT_FALSE(array(0).spareDrives().hasLabel(4));
}

// A logical drive that exists only in the edited configuration goes through the save rule; one
// the controller holds through the transformation rule.
TEST_F(ArrayAspectsTest, NewDrivesPassTheSaveRuleConfiguredOnesTheTransformationRule) {
  for (int t = 0; t < 2; ++t)
    addDrive(t);
  QArray &a = addArray(0, 2, {{0, 0}});
  // The last argument marks the drive as not held by the controller, so the array now has one
  // logical drive for each of the two rules.
  a.logicalDrives().insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), false));
  controller.adoptContext(own);
  a.rebuildConfiguration();
  ASSERT_EQ(a.logicalDriveCount(), 2);
  ArrayRaidAndStripeSizeMigrationAspect aspect(pathOf(0));
  QError error;
  EXPECT_TRUE(aspect.validate(error)) << error.code();

  statuses[0][0] = 1; // the configured drive failed: it cannot be transformed
  // The first aspect has already had the healthy status read. The cache is dropped before a new
  // aspect is built, so that the failed status is what its validation sees.
  controller.cache().discard();
  ArrayRaidAndStripeSizeMigrationAspect failed(pathOf(0));
  EXPECT_FALSE(failed.validate(error));
  EXPECT_EQ(error.code(), 1083);
}

TEST_F(ArrayAspectsTest, AHandleOutlivesTheAspectThatReplacedIt) {
  for (int t = 0; t < 2; ++t)
    addDrive(t);
  addArray(0, 2, {{0, 0}});
  auto first = array(0).migrationAspect();
  ASSERT_TRUE(first);
  // The second factory call puts a new aspect into the array's slot, while `first` keeps the
  // replaced one alive.
  auto second = array(0).migrationAspect();
  ASSERT_TRUE(second);
  EXPECT_NE(first.get(), second.get());
  QError error;
  EXPECT_TRUE(first->isValid()) << "the first handle still works";
  EXPECT_TRUE(first->validate(error));
  // Letting go of the replaced aspect must not disturb the slot: it stays in use because of
  // `second`, and is free only when that handle is dropped too.
  first = {};
  EXPECT_TRUE(second->isValid());
  EXPECT_TRUE(array(0).isAspectInUse());
  second = {};
  EXPECT_FALSE(array(0).isAspectInUse()) << "the counter stays, without its aspect";
  EXPECT_TRUE(array(0).migrationAspect()) << "a later factory call replaces the empty counter";

  auto ports = array(0).portAspect();
  ASSERT_TRUE(ports);
  EXPECT_TRUE(ports->isValid());
  int withDrives = 0;
  // `hasDrives` adds 1 for a port however many drives it has, so two members on one port count
  // once.
  for (PortIterator port = ports->begin(); port != ports->end(); ++port)
    withDrives += (*port).hasDrives();
  EXPECT_EQ(withDrives, 1) << "both members sit on port 0";
}

TEST_F(ArrayAspectsTest, FailedDrivesAndIdleSpares) {
  struct Case {
    const char *name;
    bool failedMember, spare, failedSpare;
    std::uint8_t status; // of logical drive 0
    bool hasFailed, idle, expanding, recovering;
  };
  // A spare is idle only when no member has failed and the logical drive is neither expanding nor
  // recovering. A failed spare makes `hasFailedDrive` true and yet still counts as idle. Statuses
  // 10 and 12 both mean expanding, 5 and 4 both mean recovering.
  const Case cases[] = {
      {"healthy, no spare", false, false, false, 0, false, false, false, false},
      {"healthy with a spare", false, true, false, 0, false, true, false, false},
      {"failed spare", false, true, true, 0, true, true, false, false},
      {"failed member", true, true, false, 0, true, false, false, false},
      {"expanding", false, true, false, 10, false, false, true, false},
      {"ready to expand", false, true, false, 12, false, false, true, false},
      {"rebuilding", false, true, false, 5, false, false, false, true},
      {"ready for recovery", false, true, false, 4, false, false, false, true},
  };
  for (const Case &c : cases) {
    // Each row starts from an empty controller, or drives and spares of the row before would leak
    // into its answers.
    controller.arrays().clear();
    controller.physicalDrives().clear();
    for (int t = 0; t < 3; ++t)
      addDrive(t, 100000, c.failedMember && t == 1);
    statuses[0][0] = c.status;
    QArray &a = addArray(0, 3, {{0, 0}});
    if (c.spare)
      a.spareDrives().insert(QPhysicalDrive(own, 0, 5, 7, false, c.failedSpare));
    EXPECT_EQ(a.hasFailedDrive(), c.hasFailed) << c.name;
    EXPECT_EQ(a.sparesIdle(), c.idle) << c.name;
    EXPECT_EQ(a.hasExpandingLogicalDrive(), c.expanding) << c.name;
    EXPECT_EQ(a.hasRecoveringLogicalDrive(), c.recovering) << c.name;
  }
  // The last row left status 4 behind, so the two false answers must come from the array having no
  // logical drives.
  controller.arrays().clear();
  QArray &empty = addArray(0, 3, {});
  EXPECT_FALSE(empty.hasExpandingLogicalDrive());
  EXPECT_FALSE(empty.hasRecoveringLogicalDrive());
}

TEST_F(ArrayAspectsTest, ForwardedChecksRestoreTheCurrentController) {
  for (int t = 0; t < 3; ++t)
    addDrive(t);
  addArray(0, 3, {{0, 0}});
  QScsiController other(sys, 151, caps);
  other.makeCurrent();
  QError error;
  EXPECT_TRUE(array(0).canMigrate(error)) << error.code();
  EXPECT_EQ(QScsiController::current(), &other);
  controller.family().supportsRaidMigration = false;
  EXPECT_FALSE(array(0).canMigrate(error));
  EXPECT_EQ(error.code(), 1073);
  EXPECT_EQ(QScsiController::current(), &other) << "restored after a refusal too";

  // Expansion: no drive left over, then one too small, then one large enough.
  EXPECT_FALSE(array(0).canExpand(error));
  EXPECT_EQ(error.code(), 1086);
  EXPECT_EQ(QScsiController::current(), &other);
  // One block short of the 100,000 that the later drive offers is already too small, which moves
  // the refusal from 1086 to 1087.
  addDrive(3, 99999);
  EXPECT_FALSE(array(0).canExpand(error));
  EXPECT_EQ(error.code(), 1087);
  addDrive(4, 100000);
  // The 1087 of the refused call is cleared, so a code printed on failure belongs to this call.
  error = QError();
  EXPECT_TRUE(array(0).canExpand(error)) << error.code();
  // Each operation has its own family switch: expansion has just passed with RAID migration off.
  // Both refuse with the same code, 1073.
  controller.family().supportsExpansion = false;
  EXPECT_FALSE(array(0).canExpand(error));
  EXPECT_EQ(error.code(), 1073);
  EXPECT_EQ(QScsiController::current(), &other);
}

// A logical drive that is expanding (777) stops every transformation of its controller.
TEST_F(ArrayAspectsTest, AnExpandingLogicalDriveBlocksTransformations) {
  for (int t = 0; t < 3; ++t)
    addDrive(t);
  statuses[0][0] = 10;
  addArray(0, 3, {{0, 0}});
  ASSERT_TRUE(array(0).hasExpandingLogicalDrive());
  EXPECT_TRUE(controller.capabilities().hasExpandingLogicalDrive());
  QError error;
  EXPECT_FALSE(array(0).canMigrate(error));
  EXPECT_EQ(error.code(), 1078);
}

TEST_F(ArrayAspectsTest, ExpansionNeedsAConfiguredLogicalDrive) {
  for (int t = 0; t < 3; ++t)
    addDrive(t);
  // Target 2 stays outside the array, so the refusal cannot come from a lack of drives. It comes
  // from the only logical drive existing just in the edited configuration.
  QArray &a = addArray(0, 2, {});
  a.logicalDrives().insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), false));
  controller.adoptContext(own);
  QError error;
  EXPECT_FALSE(checkArrayExpansion(pathOf(0), error));
  EXPECT_EQ(error.code(), 1088) << "even with an unassigned drive";
}

} // namespace
