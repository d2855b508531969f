// The logical drive's extension and migration aspects, the checks whether an extension or a
// migration is allowed, the firmware advice, and the drive's own aspect getters, over the fake
// controller.
#include "aspect_fixture.h"

#include "aspects/logical_drive_extension_aspect.h"
#include "aspects/logical_drive_migration_aspect.h"
#include "drives/logical_drive_checks.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Puts one logical drive on the fake controller, opens extension or migration aspects over its
// path, and compares their answers and error codes with fixed expectations. Records and statuses
// are set before the array is built, because the drive is read from them. An aspect edits a
// working copy and its apply step carries the result to the real controller, so several tests look
// at the real drive before and after that step. To change the setup, a test clears the arrays and
// builds them again.
class LogicalDriveAspectsTest : public AspectTest {
protected:
  // An array of `members` drives holding logical drive 0 of `level`, with `tweak` applied to its
  // record.
  void oneDrive(int members, int level, const std::function<void(int)> &tweak = {}, bool large = false) {
    for (int t = 0; t < members; ++t)
      addDrive(t, 2000000000u);
    addArray(0, members, {{0, level}}, tweak, large);
  }
  // Geometry of 255 heads, `sectors` sectors per track and one cylinder.
  std::function<void(int)> geometry(std::uint8_t sectors, bool big = false) {
    return [this, sectors, big](int n) {
      configs[n][44] = sectors;
      // One cylinder is 255 × `sectors`: 8,160 sectors for 32 and 16,065 for 63.
      putLE<std::uint32_t>(configs[n], 74, 255u * sectors);
      if (big) {
        // Bit 0 of byte 87 says that the size stands in the 64-bit field at 16, so the two are set
        // together.
        configs[n][87] = 1;
        putLE<std::uint64_t>(configs[n], 16, 255u * sectors);
      }
    };
  }
};

TEST_F(LogicalDriveAspectsTest, ExtensionUpToTheDrivesMaximumSize) {
  oneDrive(2, 0, geometry(32));
  LogicalDriveExtensionAspect aspect(pathOf(0, 0));
  ASSERT_TRUE(aspect.isValid());
  // 255 × 32 × 65,535 = 534,765,600 sectors, well inside 32 bits, so the refusal one sector above
  // comes from the geometry and not from an overflow.
  const std::uint32_t maximum = 255u * 32 * 65535; // the saved geometry at the model's largest cylinders
  QError error;
  EXPECT_TRUE(aspect.checkExtension(maximum, 0, error)) << error.code();
  EXPECT_FALSE(aspect.checkExtension(maximum + 1, 0, error));
  EXPECT_EQ(error.code(), 1068);

  // 2^32 sectors and more never fit the drive's 32-bit size, whatever their low half says.
  for (std::uint32_t low : {0u, 16320u}) {
    // Starts from an empty error, so the 1068 below cannot be the one left by the call before.
    error = QError();
    EXPECT_FALSE(aspect.checkExtension(low, 1, error)) << low;
    EXPECT_EQ(error.code(), 1068);
  }
  std::uint64_t before = aspect.getCurrentSize();
  // This asks for 2^32 + 16,320 sectors. Keeping just the low half would set the drive to two
  // cylinders of 8,160; instead the size stays as it was, the request is remembered for the stored
  // check to refuse, and applying it changes nothing.
  aspect.setExtension(16320, 1);
  EXPECT_EQ(aspect.getCurrentSize(), before) << "the working drive is not cut to the low half";
  QError stored;
  EXPECT_FALSE(aspect.checkStoredExtension(stored));
  EXPECT_EQ(stored.code(), 1068);
  aspect.applyExtension();
  controller.makeCurrent();
  EXPECT_EQ(drive(0, 0).getSize(), before) << "nor the real one";
}

TEST_F(LogicalDriveAspectsTest, LargeDriveWarning) {
  controller.family().supportsLargeLogicalDrives = true;
  oneDrive(2, 0, geometry(63, true), true);
  LogicalDriveExtensionAspect aspect(pathOf(0, 0));
  ASSERT_TRUE(aspect.isValid());
  QError error;
  // The limit is 255 × 63 × 65,535 = 1,052,819,775 sectors, the most that 65,535 cylinders of this
  // geometry hold; the warning starts one sector above it.
  EXPECT_TRUE(aspect.checkExtension(1052819775u, 0, error)) << error.code();
  EXPECT_EQ(error.code(), 0);
  EXPECT_TRUE(aspect.checkExtension(1052819776u, 0, error)) << "a warning does not fail the check";
  EXPECT_EQ(error.code(), 789);
  EXPECT_TRUE(aspect.checkExtension(1052819775u, 0, error));
  EXPECT_EQ(error.code(), 0) << "the stored 789 is cleared by the next check";

  controller.family().supportsLargeLogicalDrives = false;
  LogicalDriveExtensionAspect without(pathOf(0, 0));
  error = QError();
  EXPECT_TRUE(without.checkExtension(1052819776u, 0, error)) << error.code();
  EXPECT_EQ(error.code(), 0) << "no 789 without large-drive support";
}

TEST_F(LogicalDriveAspectsTest, ExtensionPlansOnTheWorkingCopyUntilApplied) {
  oneDrive(2, 0, geometry(32));
  LogicalDriveExtensionAspect aspect(pathOf(0, 0));
  std::uint64_t current = aspect.getCurrentSize();
  std::uint64_t extension = aspect.getMaximumExtension();
  ASSERT_GT(extension, 0u);
  EXPECT_GE(aspect.getMaximumExtensionSpace(), extension);
  // One whole cylinder of 255 × 32 sectors is added, so rounding to cylinders has nothing to cut
  // off and the sizes can be compared exactly.
  std::uint32_t target = static_cast<std::uint32_t>(current + 8160);
  aspect.setExtension(target, 0);
  EXPECT_EQ(aspect.getCurrentSize(), target);
  controller.makeCurrent();
  EXPECT_EQ(drive(0, 0).getSize(), current) << "the real drive waits for apply";
  aspect.applyExtension();
  controller.makeCurrent();
  EXPECT_EQ(drive(0, 0).getSize(), target);

  QError error;
  EXPECT_TRUE(checkExtensionAllowed(pathOf(0, 0), error)) << error.code();
  controller.family().supportsExtension = false;
  EXPECT_FALSE(checkExtensionAllowed(pathOf(0, 0), error));
  EXPECT_EQ(error.code(), 1073);
}

TEST_F(LogicalDriveAspectsTest, FirmwareAdvice) {
  oneDrive(2, 0, [this](int n) { configs[n][228] = 1; });
  LogicalDriveExtensionAspect resource(pathOf(0, 0));
  // Both outputs start with values that differ from a reset, which shows that a pass leaves the
  // code alone but sets the version to 0.
  QError error(5);
  float version = 7;
  EXPECT_TRUE(checkLogicalDriveExtension(resource, error, version)) << "a resource volume";
  EXPECT_EQ(error.code(), 5) << "no code is set";
  EXPECT_EQ(version, 0.0f);

  controller.arrays().clear();
  oneDrive(2, 0, [this](int n) { configs[n][228] = 0; });
  LogicalDriveExtensionAspect data(pathOf(0, 0));
  EXPECT_FALSE(checkLogicalDriveExtension(data, error, version));
  EXPECT_EQ(error.code(), 791) << "a limit without a version";
}

TEST_F(LogicalDriveAspectsTest, CandidateLevelsEndWithAPresentLevelTheTableLacks) {
  oneDrive(4, 5); // ZPR: the table of a controller without a family lacks it
  LogicalDriveRaidAndStripeSizeMigrationAspect zpr(pathOf(0, 0));
  const auto &candidates = zpr.candidateLevels();
  // The table's four levels plus the present one. With RAID 0 present, which the table has, the
  // list below stays at four and level 5 is no candidate.
  ASSERT_EQ(candidates.size(), 5u);
  EXPECT_EQ(candidates.back()->getCode(), 5);
  EXPECT_FALSE(zpr.isValid()) << "no stripe sizes for the target in the table";

  controller.arrays().clear();
  oneDrive(4, 0);
  LogicalDriveRaidAndStripeSizeMigrationAspect raid0(pathOf(0, 0));
  EXPECT_TRUE(raid0.isValid());
  EXPECT_EQ(raid0.candidateLevels().size(), 4u);
  std::unique_ptr<Raid> level(createRaid(5));
  EXPECT_FALSE(raid0.isCandidateLevel(*level));
}

TEST_F(LogicalDriveAspectsTest, StripeSizeChoiceAndApply) {
  controller.family().transformationMemory = 200; // too little for RAID 1's default stripe
  oneDrive(4, 0);
  LogicalDriveRaidAndStripeSizeMigrationAspect aspect(pathOf(0, 0));
  ASSERT_TRUE(aspect.isValid());
  std::unique_ptr<Raid> raid0(createRaid(0)), raid1(createRaid(2)), raid5(createRaid(3));

  // Each call sets the target level and stripe size. The old width is 4 × 32 = 128 sectors. RAID 5
  // has 3 × 32 = 96, and the common multiple of 384 exceeds 200, but its stripe size is unchanged,
  // so memory is not asked about. RAID 1 with 256 has 2 × 256 = 512 and needs 512; with 16 it has
  // 32 and needs 128, which fits.
  aspect.checkLogicalDriveStripeSize(*raid0);
  EXPECT_EQ(aspect.getTargetStripeSize(), 32) << "the present level keeps its stripe size";
  aspect.checkLogicalDriveStripeSize(*raid5);
  EXPECT_EQ(aspect.getTargetLevel()->getCode(), 3);
  EXPECT_EQ(aspect.getTargetStripeSize(), 32) << "RAID 5's default passes";
  aspect.checkLogicalDriveStripeSize(*raid1);
  EXPECT_EQ(aspect.getTargetLevel()->getCode(), 2);
  EXPECT_EQ(aspect.getTargetStripeSize(), 16) << "the default 256 needs more memory: the first that passes";

  QError error;
  EXPECT_FALSE(aspect.tryMigration(*raid1, 256, error));
  EXPECT_EQ(error.code(), 1075);
  EXPECT_TRUE(aspect.checkLevel(*raid1, error)) << error.code();
  EXPECT_EQ(levelIn(*aspect.workingController(), 0), 2) << "trials leave the working copy at the target";
  EXPECT_EQ(levelIn(controller, 0), 0) << "nothing reaches the real controller before apply";
  aspect.applyMigration();
  EXPECT_EQ(levelIn(controller, 0), 2);
  EXPECT_EQ(stripeIn(controller, 0), 16);
  EXPECT_EQ(QScsiController::current(), &controller);
}

TEST_F(LogicalDriveAspectsTest, MigrationAllowed) {
  oneDrive(3, 0);
  QError error;
  EXPECT_TRUE(checkMigrationAllowed(pathOf(0, 0), error)) << error.code();

  controller.arrays().clear();
  statuses[0][0] = 1; // failed: 271 on the drive
  oneDrive(3, 0);
  EXPECT_FALSE(checkMigrationAllowed(pathOf(0, 0), error));
  EXPECT_EQ(error.code(), 1083);

  controller.arrays().clear();
  controller.physicalDrives().clear();
  // Takes back the failed status of the logical drive, leaving the failed physical drive 1 as the
  // reason for the refusal.
  statuses[0][0] = 0;
  addDrive(0);
  addDrive(1, 100000, true);
  addDrive(2);
  addArray(0, 3, {{0, 0}});
  EXPECT_FALSE(checkMigrationAllowed(pathOf(0, 0), error));
  EXPECT_EQ(error.code(), 299);
}

TEST_F(LogicalDriveAspectsTest, TheDrivesOwnAspectsAndChecks) {
  oneDrive(3, 0, geometry(32));
  QLogicalDrive &ld = drive(0, 0);
  QError error;
  EXPECT_TRUE(ld.checkExtension(error)) << error.code();
  EXPECT_TRUE(ld.checkMigration(error)) << error.code();
  EXPECT_TRUE(ld.checkModify(error)) << error.code();

  auto extension = ld.getExtensionAspect();
  ASSERT_TRUE(extension);
  EXPECT_TRUE(extension->isValid()) << "over the drive's own context";
  EXPECT_TRUE(ld.isAspectInUse());
  auto migration = ld.getMigrationAspect();
  ASSERT_TRUE(migration);
  EXPECT_TRUE(migration->isValid());
  EXPECT_TRUE(extension->isValid()) << "a replaced aspect lives while its handle does";
  auto modify = ld.getModifyAspect();
  EXPECT_TRUE(modify && modify->isValid());
  // The drive counts as in use while a handle is held, so all three are emptied before the final
  // check.
  extension = {};
  migration = {};
  modify = {};
  EXPECT_FALSE(ld.isAspectInUse());
}

} // namespace
