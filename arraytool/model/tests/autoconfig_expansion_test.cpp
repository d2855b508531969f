// The array expansion check's order of refusals and its last step, whether an unassigned drive
// can join the array.
#include "autoconfig_fixture.h"

#include "aspects/array_expansion_check.h"
#include "autoconfig/auto_configurator.h"

#include <gtest/gtest.h>

namespace {

using ExpansionCheckTest = AutoConfigTest;

TEST_F(ExpansionCheckTest, RefusalsComeInOrder) {
  struct Case {
    const char *name;
    bool configured;     // the array's logical drive exists on the controller
    int spareBlocks;     // an unassigned drive of this size (0: none)
    bool spareFailed;    // that drive carries an error
    bool memberFailed;   // a member carries an error
    std::int32_t code;   // 0: the array may grow
  };
  const Case cases[] = {
      {"only new logical drives: 1088 even with an unassigned drive", false, 100000, false, false, 1088},
      {"no unassigned drive at all", true, 0, false, false, 1086},
      {"the only unassigned drive failed: 1086 passes, 1087 refuses", true, 100000, true, false, 1087},
      {"too small", true, 99999, false, false, 1087},
      {"exactly as large as the smallest member", true, 100000, false, false, 0},
      // The logical drive's transformation rule refuses first (a failed member: 299); the
      // configurator's own test refuses such an array too.
      {"a member carries an error", true, 200000, false, true, 299},
  };
  for (const Case &c : cases) {
    controller.arrays().clear();
    controller.physicalDrives().clear();
    for (int t = 0; t < 3; ++t)
      addDrive(t, t == 2 ? 150000 : 100000, c.memberFailed && t == 1);
    if (c.spareBlocks)
      addDrive(5, std::uint32_t(c.spareBlocks), c.spareFailed);
    QArray &a = c.configured ? addArray(0, 3, {{0, 0}}) : addArray(0, 3, {});
    if (!c.configured) {
      a.logicalDrives().insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), false));
      controller.adoptContext(own);
    }
    QError error;
    EXPECT_EQ(checkArrayExpansion(pathOf(a.number()), error), c.code == 0) << c.name;
    EXPECT_EQ(error.code(), c.code == 0 ? QError().code() : c.code) << c.name;
    EXPECT_EQ(AutoConfigurator(controller).canTakeUnassignedDrive(a.number()), c.code == 0 || c.code == 1088) << c.name;
  }
}

TEST_F(ExpansionCheckTest, UnassignedDrivesAndMissingArrays) {
  for (int t = 0; t < 4; ++t)
    addDrive(t);
  QArray &a = addArray(0, 2, {{0, 0}});
  a.spareDrives().insert(QPhysicalDrive(own, 0, 2, 7, false, false));
  AutoConfigurator configurator(controller);
  EXPECT_FALSE(AutoConfigurator::isUnassigned(controller, 0)) << "a member";
  EXPECT_FALSE(AutoConfigurator::isUnassigned(controller, 2)) << "a spare";
  EXPECT_TRUE(AutoConfigurator::isUnassigned(controller, 3));
  EXPECT_TRUE(configurator.canTakeUnassignedDrive(a.number()));
  EXPECT_FALSE(configurator.canTakeUnassignedDrive(5)) << "no such array";
  EXPECT_FALSE(configurator.canTakeUnassignedDrive(300));
  EXPECT_FALSE(AutoConfigurator().canTakeUnassignedDrive(a.number())) << "unbound";
}

} // namespace
