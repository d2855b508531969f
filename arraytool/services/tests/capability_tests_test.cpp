// The capability tests that ask the model's checks, over a model controller with one array of
// three members (drives 0-2, 100,000 blocks each) holding logical drives 0 (RAID 5) and 1 (RAID 0),
// an unassigned drive 5 and a spare 9 of the array.
#include "services/capability_tests.h"
#include "services/task_capability_tests.h"

#include "services/tests/services_controller_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace Service::Capability;

class CapabilityTests : public ServicesControllerTest {
protected:
  QArray &array() { return *controller.arrays().get(0); }
  QPhysicalDrive &drive(std::uint16_t n) { return *controller.physicalDrives().get(n); }
  // Replaces a drive of the controller (and of the array, when it is a member) by a failed one.
  void fail(std::uint16_t n) {
    const bool member = drive(n).isArrayMember();
    for (QContainer<QPhysicalDrive> *in : {&controller.physicalDrives(), &array().physicalDrives()})
      if (QPhysicalDrive *d = in->get(n)) {
        *d = QPhysicalDrive(own, 0, std::uint8_t(n), 7, false, true);
        d->setArrayMember(member);
      }
  }
  // Sizes of drives 5 and 9 (the two that are not members).
  void looseSizes(std::uint32_t blocks) {
    physicalDrive(128 + 5, 512, blocks, "LOOSE");
    physicalDrive(128 + 9, 512, blocks, "SPARE");
    controller.cache().discard();
  }
};

TEST_F(CapabilityTests, DriveSizesAgainstTheArraysSmallestDrive) {
  const IsAtLeastAsLarge large(array());
  EXPECT_EQ(large.smallest(), 100000u);
  const IsSpareForArray spare(array());
  struct Case {
    std::uint16_t drive;
    std::uint32_t looseBlocks;
    bool large, spare;
  };
  // A member is as large but is no spare candidate; the unassigned drive and the array's own spare
  // are, while they are not smaller than the members.
  const Case cases[] = {{0, 100000, true, false}, {5, 100000, true, true}, {9, 100000, true, true},
                        {5, 100001, true, true},  {5, 99999, false, false}, {9, 99999, false, false}};
  for (const Case &c : cases) {
    looseSizes(c.looseBlocks);
    EXPECT_EQ(large.test(drive(c.drive)), c.large) << c.drive << " " << c.looseBlocks;
    EXPECT_EQ(spare.test(drive(c.drive)), c.spare) << c.drive << " " << c.looseBlocks;
  }
  looseSizes(100000);
  fail(5);
  EXPECT_FALSE(spare.test(drive(5))); // failed
}

TEST_F(CapabilityTests, ControllerTestsFollowUsableDrivesAndFailures) {
  EXPECT_TRUE(IsLogicalDriveCreationPossible().test(controller));
  EXPECT_TRUE(IsNewArrayPossible().test(controller));
  EXPECT_TRUE(HasArraysToConfigure().test(controller) || !array().hasUnusedSpace());
  // No usable drive left: a new array is impossible, a logical drive only in the array's space.
  drive(5).setArrayMember(true);
  EXPECT_FALSE(IsNewArrayPossible().test(controller));
  EXPECT_EQ(IsLogicalDriveCreationPossible().test(controller), array().hasUnusedSpace());
  // A failed member: no logical drive anywhere.
  drive(5).setArrayMember(false);
  fail(1);
  EXPECT_FALSE(IsLogicalDriveCreationPossible().test(controller));
  EXPECT_FALSE(HasArraysToConfigure().test(controller));
  EXPECT_TRUE(HasFailedDriveInSet().test(array()));
  EXPECT_TRUE(IsNewArrayPossible().test(controller)); // drive 5 is still usable
  // A controller without arrays.
  QScsiController bare{sys, 151, caps};
  EXPECT_FALSE(HasConfiguredArrays().test(bare));
  EXPECT_FALSE(HasValidPartition().test(bare));
  EXPECT_FALSE(ControllerHasZuzoSectors().test(bare));
  EXPECT_FALSE(HasArraysToConfigure().test(bare));
  EXPECT_FALSE(IsLogicalDriveCreationPossible().test(bare)); // no drive and no array
}

TEST_F(CapabilityTests, PartitionTestsReadTheBootRecord) {
  QLogicalDrive &ld0 = *array().logicalDrives().get(0);
  EXPECT_FALSE(HasPartitions().test(ld0));
  EXPECT_FALSE(HasBootableDrive().test(array()));
  EXPECT_FALSE(HasValidPartition().test(controller));
  struct Case {
    std::uint8_t type;
    bool partitions;
  };
  for (const Case &c : {Case{0x07, true}, Case{0x00, false}}) {
    sectors0[0][510] = 0x55;
    sectors0[0][511] = 0xAA;
    sectors0[0][446 + 4] = c.type;
    controller.cache().discard();
    EXPECT_EQ(HasPartitions().test(ld0), c.partitions) << int(c.type);
    EXPECT_EQ(HasBootableDrive().test(array()), c.partitions) << int(c.type);
    EXPECT_EQ(HasValidPartition().test(controller), c.partitions) << int(c.type);
  }
}

TEST_F(CapabilityTests, ChecksOfTheModelAndTheirBindings) {
  QLogicalDrive &ld0 = *array().logicalDrives().get(0);
  QScsiController other{sys, 151, caps};
  other.makeCurrent();
  EXPECT_TRUE(MayBeModified(controller).test(ld0));
  EXPECT_EQ(QScsiController::current(), &other); // the caller's current controller again
  // The controller has no family that offers per-host access control.
  EXPECT_FALSE(HasAccessControl().test(controller));
  EXPECT_FALSE(HasAccessControl1().test(controller));
  EXPECT_FALSE(HasAccessControl2().test(controller));
  EXPECT_FALSE(IsAccessControlPossible().test(ld0));
  EXPECT_FALSE(ModifyFlag2().test(ld0));
  EXPECT_FALSE(ControllerHasDataLoss().test(controller)); // no state record
  EXPECT_FALSE(HasDataLoss().test(ld0));
  fail(1);
  EXPECT_FALSE(MayBeModified(controller).test(ld0)); // 299
  EXPECT_FALSE(IsTransformationPossible().test(ld0));
  EXPECT_EQ(QScsiController::current(), &other);
}

TEST_F(CapabilityTests, SnapshotTestsNeverTouchTheWorkingCopy) {
  // The add-spare test only reads: it reads the controller itself and copies nothing.
  const auto copies = QScsiController::copiesMade();
  const CanAddSpare addSpare(controller);
  EXPECT_TRUE(addSpare.test(array()));
  looseSizes(50000); // no drive fits as a spare any more
  EXPECT_FALSE(addSpare.test(array()));
  looseSizes(100000);
  EXPECT_TRUE(addSpare.test(array()));
  EXPECT_EQ(QScsiController::copiesMade(), copies);

  const DropLosesLogicalDrives drop(controller, 0);
  const auto before = QScsiController::copiesMade();
  // The model lays the configured logical drives out again on the two members left, so they stay.
  EXPECT_FALSE(drop.test(drive(1)));
  EXPECT_EQ(QScsiController::copiesMade(), before + 1); // one further copy per call
  EXPECT_FALSE(drop.test(drive(5))); // not a member: nothing changes
  EXPECT_FALSE(DropLosesLogicalDrives(controller, 3).test(drive(1))); // no such array
  EXPECT_EQ(array().physicalDrives().count(), 3);
  EXPECT_EQ(array().logicalDrives().count(), 2);
  EXPECT_TRUE(drive(1).isArrayMember());

  // A rebuilding logical drive makes the array not spare-capable.
  statuses[1][0] = 5;
  controller.cache().discard();
  array().logicalDrives().removeAt(1);
  array().logicalDrives().insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), 1, false, false));
  EXPECT_FALSE(CanAddSpare(controller).test(array()));
  // A failed member: no spare may be added.
  statuses[1][0] = 0;
  controller.cache().discard();
  fail(2);
  EXPECT_FALSE(CanAddSpare(controller).test(array()));
}

} // namespace
