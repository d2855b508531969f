// The controller checks of logical drives over the fake controller: the parity warning, clearing
// the configuration, deleting an array or a logical drive, the modify check and the modify task.
#include "drive_fixture.h"

#include "controller/scsi_controller.h"
#include "drives/logical_drive_checks.h"
#include "raid/raid.h"
#include "range_numbers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class LogicalDriveChecksTest : public FakeDriveController {
protected:
  QScsiController controller{sys, 150, caps};
  ControllerRaidTable table;
  std::array<Image, 32> infos;

  void SetUp() override {
    FakeDriveController::SetUp();
    for (auto &info : infos)
      info = Image(512, 0);
    fake.on(110, [this](FakeCall &c) { // logical-drive information: operating-system state at 24
      std::size_t n = c.u(1);
      if (n >= 32)
        return IfaceResult(255);
      std::memcpy(c.ptr(2), infos[n].data(), 26);
      return IfaceResult(0);
    });
    controller.makeCurrent();
  }

  // Array `a` with logical drives `drives`, each configured at a start of its own.
  QArray &array(int a, std::initializer_list<int> drives, std::uint8_t raid = 0) {
    // A new array of the controller takes the lowest free number: the tests make them in order.
    controller.arrays().insert(QArray(context, controller.getKey(), table, false));
    QArray &array = *controller.arrays().get(std::uint8_t(a));
    for (int n : drives) {
      configure(n, raid, 2, 0x3, 16320, std::uint32_t(n) * 16320, 32640, 255, 32, 4);
      cache.discard(); // a drive made again reads its new record, not one read before
      array.logicalDrives().insert(QLogicalDrive(context, DKey(7), table, std::uint8_t(n), false, false));
    }
    return array;
  }
  QLogicalDrive &drive(int a, int n) { return *controller.arrays().get(std::uint8_t(a))->logicalDrives().get(std::uint8_t(n)); }
};

TEST_F(LogicalDriveChecksTest, DeletionAndClearing) {
  array(0, {0, 1});
  array(1, {2});
  ContextPointerHolder holder(controller);
  QError error;
  EXPECT_TRUE(holder.canClearConfiguration(error));
  EXPECT_FALSE(holder.canDeleteLogicalDrive(drive(0, 0), error));
  EXPECT_EQ(error.code(), 1124) << "not the highest-numbered drive of its array";
  error = QError();
  EXPECT_TRUE(holder.canDeleteLogicalDrive(drive(0, 1), error));
  EXPECT_TRUE(holder.canDeleteArray(*controller.arrays().get(0), error));
}

TEST_F(LogicalDriveChecksTest, OnlineDrivesAndNewResourceVolumes) {
  array(0, {0, 1});
  putLE<std::uint16_t>(infos[1], 24, 1); // the operating system has drive 1 online
  ContextPointerHolder holder(controller);
  QError error;
  EXPECT_FALSE(holder.canClearConfiguration(error));
  EXPECT_EQ(error.code(), 1122);
  EXPECT_FALSE(holder.canDeleteLogicalDrive(drive(0, 1), error));
  EXPECT_EQ(error.code(), 1122);
  putLE<std::uint16_t>(infos[1], 24, 0);
  cache.discard();

  // A resource volume not saved yet, in another array, names drive 0 as its source.
  QArray &other = array(1, {});
  QLogicalDrive volume(context, DKey(7), table, false);
  ASSERT_EQ(volume.getNumber(), 2) << "the lowest free number";
  configs[2][228] = 1;
  configs[2][130] = 0;
  cache.discard();
  other.logicalDrives().insert(volume);
  error = QError();
  EXPECT_FALSE(holder.canDeleteArray(*controller.arrays().get(0), error));
  EXPECT_EQ(error.code(), 1123);
}

TEST_F(LogicalDriveChecksTest, ParityWarningNamesEveryDrive) {
  surface[1230 + 1] = 1; // RAID 5 drive 1 has finished its parity initialisation, 0 and 2 have not
  array(0, {0, 1, 2}, 3);
  ContextPointerHolder holder(controller);
  QErrorList warnings;
  EXPECT_TRUE(holder.collectLogicalDriveWarnings(warnings));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings.begin()->code(), 785);
  EXPECT_EQ(numbers(warnings.begin()->logicalDrives()), (std::vector<std::uint16_t>{0, 2}));
  EXPECT_EQ(numbers(warnings.begin()->controllers()), (std::vector<std::uint16_t>{controller.getKey()}));
  controller.evaluateStatus();
  EXPECT_TRUE(controller.getStatusErrors().containsCode(785)) << "the status errors carry the warning";

  controller.arrays().clear();
  array(0, {0, 1, 2}, 0); // RAID 0 has no parity
  QErrorList none;
  EXPECT_FALSE(holder.collectLogicalDriveWarnings(none));
  EXPECT_FALSE(none.hasErrors());
}

TEST_F(LogicalDriveChecksTest, NumbersAndReportedCount) {
  identify[0] = 3;
  ContextPointerHolder holder(controller);
  EXPECT_EQ(holder.getReportedLogicalDriveCount(), 3);
  QError error;
  EXPECT_TRUE(holder.checkNumberAvailable(error));
}

TEST_F(LogicalDriveChecksTest, ModifyCheckAndTask) {
  QArray &a = array(0, {0});
  physicalDrive(128, 512, 100000, "X");
  physicalDrive(129, 512, 100000, "X");
  a.physicalDrives().insert(QPhysicalDrive(context, 0, 0, 7, false, false));
  a.physicalDrives().insert(QPhysicalDrive(context, 0, 1, 7, false, false));
  OnePathContext path;
  path.setCache(&controller.cache());
  path.setController(&controller);
  path.setArray(&a);
  path.setLogicalDrive(&drive(0, 0));
  QError error;
  EXPECT_TRUE(checkModify(path, error));

  ModifyLogicalDriveAspect aspect(path);
  ASSERT_TRUE(aspect.isValid());
  EXPECT_TRUE(aspect.hasCache());
  bool before = drive(0, 0).isCacheEnabled();
  aspect.setCacheEnabled(!before);
  EXPECT_EQ(aspect.getCacheEnabled(), !before);
  aspect.apply();
  controller.makeCurrent();
  EXPECT_EQ(drive(0, 0).isCacheEnabled(), !before) << "apply writes the live drive";

  a.physicalDrives().insert(QPhysicalDrive(context, 0, 1, 7, false, true)); // member 0:1 failed
  EXPECT_FALSE(checkModify(path, error));
  EXPECT_EQ(error.code(), 299);
}

// A drive's refresh empties its spare map; the array's rebuild gives the array's spares back, on
// the working copy as on the live drive.
TEST_F(LogicalDriveChecksTest, ModifyTaskKeepsTheArraysSparesInTheDrivesMap) {
  QArray &a = array(0, {0}, 2);
  for (std::uint8_t t = 0; t < 3; ++t)
    physicalDrive(128 + t, 512, 100000, "X");
  a.physicalDrives().insert(QPhysicalDrive(context, 0, 0, 7, false, false));
  a.physicalDrives().insert(QPhysicalDrive(context, 0, 1, 7, false, false));
  a.spareDrives().insert(QPhysicalDrive(context, 0, 2, 7, false, false));
  a.rebuildConfiguration();
  ASSERT_TRUE(drive(0, 0).getSpareDrives().contains(0, 2));
  OnePathContext path;
  path.setCache(&controller.cache());
  path.setController(&controller);
  path.setArray(&a);
  path.setLogicalDrive(&drive(0, 0));

  ModifyLogicalDriveAspect aspect(path);
  ASSERT_TRUE(aspect.isValid());
  aspect.setCacheEnabled(!drive(0, 0).isCacheEnabled());
  aspect.workingController()->makeCurrent();
  EXPECT_TRUE(aspect.workingDrive()->getSpareDrives().contains(0, 2)) << "the working drive";
  aspect.apply();
  controller.makeCurrent();
  EXPECT_TRUE(drive(0, 0).getSpareDrives().contains(0, 2)) << "the live drive";
  QError unsupported;
  EXPECT_FALSE(aspect.isAccessControlSupported(unsupported));
  EXPECT_EQ(unsupported.code(), 1091);
  EXPECT_EQ(aspect.getAccessEditor(), nullptr);
}

} // namespace
