// The automatic configuration's defaults, policies, migration choices and apply over the fake
// controller: what `reset` chooses, which policies are offered, that questions leave the bound
// controller as they found it, and that `apply` always starts again from the bound state.
#include "autoconfig_plans_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Policies = AutoConfigPlanTest;
using Offered = std::vector<std::int32_t>;

// With six equal free drives and no array, reset must choose the spare, and apply must then use
// five drives as members and keep the last one, 0:5, as the spare. The fixture keeps a second
// controller, `other`, current throughout.
TEST_F(Policies, ResetOnSixEqualDrives) {
  addDrives(6);
  bind();
  configurator.reset();
  EXPECT_TRUE(configurator.isInitialized());
  EXPECT_EQ(configurator.getMaxRaid(), 5);
  EXPECT_TRUE(configurator.getSpareOption());
  EXPECT_EQ(configurator.getPolicy(), autoconfig::Reconfigure);
  EXPECT_EQ(configurator.getMigrationOption(), autoconfig::NoMigration);
  autoconfig::Choices policies = configurator.evaluate();
  EXPECT_EQ(policies.offered, (Offered{autoconfig::AddNewArraysAndLogicalDrives, autoconfig::Reconfigure}));
  EXPECT_EQ(policies.byDefault, autoconfig::Reconfigure);
  // The current controller is shared state. Comparing it with `other` rather than with the bound
  // controller shows a question that made `controller` current and did not put the old one back.
  EXPECT_EQ(QScsiController::current(), &other);
  configurator.setController(&controller);
  EXPECT_FALSE(configurator.isInitialized()) << "binding again clears the flag";

  // Binding again cleared the initialized flag, so the options are chosen afresh before they are
  // applied.
  configurator.reset();
  configurator.apply();
  EXPECT_EQ(arrayText(controller, 0), "members 0:0,0:1,0:2,0:3,0:4 spares 0:5");
  EXPECT_EQ(QScsiController::current(), &other);
}

// Each case fills the same controller, binds it and asks which policies are on offer. The offered
// list is compared in order. An empty list still comes with a default, ADD NEW ARRAYS AND LOGICAL
// DRIVES, so a caller cannot take the default as proof that the policy is possible.
TEST_F(Policies, OfferedPolicies) {
  struct Case {
    const char *name;
    std::function<void()> build;
    Offered offered;
    std::int32_t byDefault;
  } cases[] = {
      {"drives no array can take", [&] {
         // Array 0 covers targets 0 to 2 and holds logical drive 0 of level 3, which is RAID 5.
         // The free drive of size 200000 can form an array of its own but cannot join this one, so
         // Expand is not offered.
         addDrives(3);
         addArray(0, 3, {{0, 3}});
         addDrive(3, 200000);
       }, {autoconfig::AddNewArraysAndLogicalDrives}, autoconfig::AddNewArraysAndLogicalDrives},
      {"a drive an array can take", [&] {
         addDrives(3);
         addArray(0, 3, {{0, 3}});
         addDrive(3);
       }, {autoconfig::AddNewArraysAndLogicalDrives, autoconfig::Expand}, autoconfig::AddNewArraysAndLogicalDrives},
      {"arrays without logical drives", [&] {
         // The free drive is the same as in the case before. Without a logical drive in the array,
         // Expand disappears from the list.
         addDrives(3);
         addArray(0, 3, {});
         addDrive(3);
       }, {autoconfig::AddNewArraysAndLogicalDrives}, autoconfig::AddNewArraysAndLogicalDrives},
      {"only a failed drive unassigned, full arrays", [&] {
         // The small size leaves array 0 no free space, and the third argument of addDrive marks
         // the unassigned drive as failed. With neither a usable drive nor space to fill, nothing
         // is offered.
         addDrives(3, 1000);
         addArray(0, 3, {{0, 3}});
         addDrive(3, 1000, true);
       }, {}, autoconfig::AddNewArraysAndLogicalDrives},
      {"no unassigned drive, free space", [&] {
         addDrives(3);
         addArray(0, 3, {{0, 3}});
       }, {autoconfig::Expand}, autoconfig::Expand},
      {"free space beside a failed member", [&] {
         // The array has the same shape as in the case before, but its member 0:1 has failed, and
         // that alone withdraws Expand.
         addDrive(0);
         addDrive(1, 100000, true);
         addDrive(2);
         addArray(0, 3, {{0, 3}});
       }, {}, autoconfig::AddNewArraysAndLogicalDrives},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The controller outlives each case, so its arrays and drives are emptied before the next
    // build. Binding comes after the build because the configurator works from the state it finds
    // at that moment.
    controller.arrays().clear();
    controller.physicalDrives().clear();
    c.build();
    bind();
    autoconfig::Choices policies = configurator.evaluate();
    EXPECT_EQ(policies.offered, c.offered);
    EXPECT_EQ(policies.byDefault, c.byDefault);
    EXPECT_EQ(QScsiController::current(), &other);
  }
}

// Level 2 is RAID 1, which needs an even number of members. Array 0 has two, and one free drive
// would make three, so taking it in means moving to another level. That is why Expand offers a
// migration here.
TEST_F(Policies, MigrationChoices) {
  addDrives(2);
  addArray(0, 2, {{0, 2}});
  addDrive(2);
  bind();
  configurator.setPolicy(autoconfig::AddNewArraysAndLogicalDrives);
  autoconfig::Choices none = configurator.getMigrationChoices();
  EXPECT_TRUE(none.offered.empty()) << "only the expansion policy migrates";
  EXPECT_EQ(none.byDefault, autoconfig::NoMigration);

  configurator.setPolicy(autoconfig::Expand);
  autoconfig::Choices choices = configurator.getMigrationChoices();
  EXPECT_EQ(choices.offered, (Offered{autoconfig::NoMigration, autoconfig::MigrateIfNecessary}));
  EXPECT_EQ(choices.byDefault, autoconfig::MigrateIfNecessary);
  EXPECT_EQ(configurator.getMigrationOption(), autoconfig::MigrateIfNecessary) << "the change of policy chose it";
  EXPECT_EQ(QScsiController::current(), &other);

  configurator.setMigrationOption(autoconfig::NoMigration);
  configurator.setPolicy(autoconfig::Expand);
  EXPECT_EQ(configurator.getMigrationOption(), autoconfig::NoMigration) << "the same policy keeps the option";
  // The option is already NoMigration here. Setting it to MigrateIfNecessary by hand first is what
  // lets the last change of policy show that the option is chosen again.
  configurator.setPolicy(autoconfig::Reconfigure);
  EXPECT_EQ(configurator.getMigrationOption(), autoconfig::NoMigration);
  configurator.setMigrationOption(autoconfig::MigrateIfNecessary);
  configurator.setPolicy(autoconfig::AddNewArraysAndLogicalDrives);
  EXPECT_EQ(configurator.getMigrationOption(), autoconfig::NoMigration) << "another policy chooses again";

  // Two drives go onto RAID 1 without a migration: no choice beyond "no migration".
  addDrive(3);
  // The added drive counts only after binding again. Array 0 can now grow from two members to four
  // and stay on RAID 1.
  bind();
  configurator.setPolicy(autoconfig::Reconfigure);
  configurator.setPolicy(autoconfig::Expand);
  choices = configurator.getMigrationChoices();
  EXPECT_EQ(choices.offered, Offered{autoconfig::NoMigration});
  EXPECT_EQ(choices.byDefault, autoconfig::NoMigration);
}

// The questions put the bound state into the controller only for their duration: an applied plan
// stays in it, and so does the migration option.
TEST_F(Policies, QuestionsLeaveTheControllerAsTheyFoundIt) {
  addDrives(2);
  addArray(0, 2, {{0, 2}});
  addDrive(2);
  addDrive(3, 200000);
  bind();
  std::string bound = configurationOf(controller);
  configurator.setPolicy(autoconfig::Expand);
  configurator.setMigrationOption(autoconfig::NoMigration);
  configurator.apply();
  std::string applied = configurationOf(controller);
  // If the plan had changed nothing, a question that left the bound state in the controller would
  // look the same as one that put the applied plan back.
  ASSERT_NE(applied, bound);
  // The answers are thrown away, since only their effect on the controller is tested. Each of
  // these calls may try plans on the real arrays and must undo them.
  configurator.evaluate();
  configurator.getMigrationChoices();
  configurator.isExpandPossible();
  configurator.getRaidChoices();
  EXPECT_EQ(configurationOf(controller), applied);
  EXPECT_EQ(configurator.getMigrationOption(), autoconfig::NoMigration);
  EXPECT_EQ(QScsiController::current(), &other);
}

// Every policy in the loop starts with the controller still holding the result of the one before.
// A plan built on that instead of on the bound state would make the second apply differ from the
// first.
TEST_F(Policies, ApplyStartsFromTheBoundState) {
  addDrives(3);
  addArray(0, 3, {{0, 3}});
  addDrive(3);
  addDrive(4);
  addDrive(5, 200000);
  bind();
  configurator.reset();
  std::string bound = configurationOf(controller);
  for (std::int32_t policy : {autoconfig::Reconfigure, autoconfig::Expand, autoconfig::AddNewArraysAndLogicalDrives}) {
    SCOPED_TRACE(policy);
    configurator.setPolicy(policy);
    configurator.apply();
    std::string once = configurationOf(controller);
    configurator.apply();
    EXPECT_EQ(configurationOf(controller), once) << "applying twice gives what applying once gives";
    EXPECT_EQ(QScsiController::current(), &other);
  }
  // The last policy of the loop must have changed something, or the next check could pass without
  // apply restoring anything.
  EXPECT_NE(configurationOf(controller), bound);
  configurator.setPolicy(autoconfig::AddNewArraysNoLogicalDrives);
  configurator.apply();
  EXPECT_EQ(configurationOf(controller), bound) << "policy 3 leaves the controller as bound";
  configurator.setPolicy(7);
  configurator.apply();
  EXPECT_EQ(configurationOf(controller), bound);
}

// ADD NEW ARRAYS AND LOGICAL DRIVES: the new arrays first, then the expansion of every array.
TEST_F(Policies, AddNewArraysThenExpand) {
  addDrives(3);
  addArray(0, 2, {{0, 2}});
  // The spare is inserted by hand, so 0:2 is already taken and 0:3 is the only unassigned drive.
  // Its size of 200000 keeps it apart from the others, and a single drive can only become a RAID 0
  // array.
  array(0).spareDrives().insert(QPhysicalDrive(own, 0, 2, 7, false, false));
  controller.adoptContext(own);
  addDrive(3, 200000);
  bind();
  configurator.reset();
  EXPECT_EQ(configurator.getPolicy(), autoconfig::AddNewArraysAndLogicalDrives);
  configurator.apply();
  EXPECT_EQ(arrayText(controller, 0), "members 0:0,0:1 spares 0:2");
  EXPECT_EQ(levelsOf(controller, 0).front(), 2);
  EXPECT_GE(levelsOf(controller, 0).size(), 2u) << "the free space of array 0 is filled";
  // The number of added logical drives is left open. The levels are compared with a list of the
  // same length filled with 2, so every one of them must be RAID 1.
  EXPECT_TRUE(levelsOf(controller, 0) == std::vector<int>(levelsOf(controller, 0).size(), 2));
  EXPECT_EQ(arrayText(controller, 1), "members 0:3 spares -");
  EXPECT_EQ(levelsOf(controller, 1), std::vector<int>{0});
}

} // namespace
