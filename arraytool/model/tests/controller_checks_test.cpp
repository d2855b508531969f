// The configuration gate over a fake controller: the order of its blocking errors and the lock
// statuses; the feature checks of a controller without a family.
#include "drive_fixture.h"

#include "controller/scsi_controller.h"

#include <gtest/gtest.h>

#include <set>

namespace {

class ControllerChecksTest : public FakeDriveController {
protected:
  QScsiController controller{sys, 150, caps};

  void SetUp() override {
    FakeDriveController::SetUp();
    controller.makeCurrent();
  }
};

TEST_F(ControllerChecksTest, GateReportsTheFirstBlockingError) {
  QError error;
  EXPECT_FALSE(controller.canConfigure(error));
  EXPECT_EQ(error.code(), 279) << "the default model's lock is free, not held by this station";
  auto controllers = error.controllers();
  EXPECT_EQ(std::set<std::uint16_t>(controllers.begin(), controllers.end()).count(controller.getKey()), 1u)
      << "the error names the controller";

  controller.addError(290);
  controller.addError(298);
  EXPECT_FALSE(controller.canConfigure(error));
  EXPECT_EQ(error.code(), 298) << "298 before 290";
  controller.clearErrors();
  controller.addError(290);
  EXPECT_FALSE(controller.canConfigure(error));
  EXPECT_EQ(error.code(), 290);
  controller.clearErrors();

  fake.on(60, [](FakeCall &) { return IfaceResult(0); }); // the library reports it inactive
  EXPECT_FALSE(controller.canConfigure(error));
  EXPECT_EQ(error.code(), 518) << "a dropped controller before its lock";
}

TEST_F(ControllerChecksTest, LockStatusesAndOddValues) {
  struct Case {
    std::int32_t status, error;
  } cases[] = {{1, 280}, {2, 279}, {3, 278}, {4, 281}, {5, 278}, {-1, 278}};
  for (const Case &c : cases)
    EXPECT_EQ(QScsiController::lockStatusError(c.status), c.error) << c.status;
}

TEST_F(ControllerChecksTest, FeatureChecksOfTheDefaultModel) {
  QError error;
  EXPECT_FALSE(controller.checkVlpSupport(error));
  EXPECT_EQ(error.code(), 1091);
  QError untouched(7);
  EXPECT_TRUE(controller.checkSpareManagementSupport(untouched));
  EXPECT_EQ(untouched.code(), 7) << "a passing check leaves the error alone";
  EXPECT_FALSE(controller.checkReorderSupport(error));
  EXPECT_EQ(error.code(), 1105);
  std::uint16_t count = 9;
  controller.getArrayCount(count);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(controller.hasAnyLogicalDrive());
}

} // namespace
