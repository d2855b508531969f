// Copies of a controller built by hand (without a path context, as tests and stand-ins build them):
// the copy's drives, arrays and logical drives read through the copy's own cache, also once the
// source is gone.
#include "drive_fixture.h"

#include "array.h"
#include "controller/scsi_controller.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class ControllerCopyTest : public FakeDriveController {};

TEST_F(ControllerCopyTest, CopyAndAssignmentReadThroughTheirOwnCacheAfterTheSourceIsGone) {
  physicalDrive(128 + 1, 512, 123456, "X"); // port 0, target 1
  configure(0, 0, 1, 1u << 1, 1000, 0, 1000, 255, 32, 1);
  auto source = std::make_unique<QScsiController>(sys, 150, caps);
  source->makeCurrent(); // its number sources number the array and the logical drive
  OnePathContext path;
  path.setController(source.get());
  path.setCache(&source->cache());
  source->physicalDrives().insert(QPhysicalDrive(path, 0, 1, 7, false, false));
  QLabelledContainer<QLogicalDrive> logicalDrives;
  logicalDrives.insert(QLogicalDrive(path, DKey(7), ControllerRaidTable(), 0, false, false));
  QDriveBitmap members(16, QDriveBitmap::MaxBuses);
  members.set(0, 1);
  source->arrays().insert(
      QArray(path, 7, members, source->physicalDrives(), logicalDrives, ControllerRaidTable(), false));
  ASSERT_EQ(source->arrays().count(), 1u);
  ASSERT_EQ(source->context(), nullptr) << "a hand-built controller has no path context";

  QScsiController copy(*source);
  QScsiController assigned(sys, 151, caps);
  assigned = *source;
  source.reset();

  for (QScsiController *c : {&copy, &assigned}) {
    SCOPED_TRACE(c == &copy ? "copy" : "assignment");
    QCache *own = &c->cache();
    const QPhysicalDrive *drive = std::as_const(c->physicalDrives()).get(QPhysicalDrive::makeNumber(0, 1));
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->getCache(), own);
    EXPECT_EQ(pdfield::TotalBlocks(0, 1, drive->getCache()).get(), 123456u) << "read through the drive's cache";
    ASSERT_EQ(c->arrays().count(), 1u);
    QArray &array = *c->arrays().get(c->arrays().labelAt(0));
    EXPECT_EQ(array.cache(), own);
    for (const QPhysicalDrive &member : array.physicalDrives())
      EXPECT_EQ(member.getCache(), own);
    const QLogicalDrive *logical = std::as_const(array.logicalDrives()).get(0);
    ASSERT_NE(logical, nullptr);
    EXPECT_EQ(logical->cache(), own);
    EXPECT_EQ(ldfield::RaidLevel(0, logical->cache()).get(), 0);
  }
}

} // namespace
