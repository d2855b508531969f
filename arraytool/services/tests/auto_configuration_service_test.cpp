// The automatic configuration service over a controller image of a model controller with six equal
// unassigned drives and a RAID table offering RAID 0, 1+0, 5 and ZPR.
#include "services/auto_configuration_service.h"
#include "services/controller_image.h"
#include "services/error_receiver.h"
#include "services/type_conversion.h"

#include "model/autoconfig/auto_configurator.h"

#include "model/tests/autoconfig_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Auto = Service::AutoConfigurationService;
// The tests spell choices as numbers, so answers are compared with fixed values and a renumbering
// of the choices has to be repeated here.
constexpr Option::EnChoice RAID0{125}, RAID5{129}, RECONFIGURE{132}, EXPAND{37}, ADD_NEW_ARRAYS_AND_LDRIVES{2},
    ADD_NEW_ARRAYS_NO_LDRIVES{3}, NO_MIGRATION{86};

// The getter and the setter wrap two separate service objects, and the only thing the fixture
// gives both is the image. A value set through one and read back through the other has therefore
// not merely been kept inside a service.
class AutoConfigurationServiceTest : public AutoConfigTest {
protected:
  void SetUp() override {
    AutoConfigTest::SetUp();
    addDrives(6);
    useTables({0, 2, 3, 5}, {0, 2, 3, 5});
    controller.adoptContext(own);
    // Drives, tables and context are in place before the image is built from the controller, so
    // the plans start from all six drives.
    image = std::make_unique<ConcreteControllerImage>(controller);
    image->discard(); // binds the image's configurator to its working copy
    get = std::make_unique<Service::GetServiceInterface<Auto>>(std::make_unique<Auto>(context()));
    set = std::make_unique<Service::SetServiceInterface<Auto>>(std::make_unique<Auto>(context()));
  }
  // Each service owns its own context, but the context gets a raw pointer to the image, which
  // therefore has to outlive both services.
  Service::ContextPtr context() { return std::make_unique<ControllerImageContext>(image.get()); }
  // Asks the image for its current controller on each call, so no reference is held across a set
  // that plans again.
  std::uint16_t workingArrays() { return image->currentController().arrays().count(); }

  // Declared before the services on purpose: members are destroyed in reverse order, so the
  // contexts go before the image they point to. The same holds for error and the receiver built on
  // it.
  std::unique_ptr<ConcreteControllerImage> image;
  std::unique_ptr<Service::GetServiceInterface<Auto>> get;
  std::unique_ptr<Service::SetServiceInterface<Auto>> set;
  Glue::JError error;
  DialogErrorReceiver receiver{error};
};

TEST_F(AutoConfigurationServiceTest, SpareFollowsTheHighestLevelAndItsChoiceIsOneChoice) {
  ASSERT_TRUE(get->isValid());
  // -1 means there is no such binding: the spare choices are not readable as a list, which is why
  // they are read with getChoice below.
  EXPECT_EQ(get->findParameter(Auto::AUTO_CONFIG_SPARE_CHOICES, Service::ReadChoiceList), -1);
  const Service::ChoiceList levels = get->getChoiceList(Auto::AUTO_CONFIG_MAX_RAID_CHOICES);
  EXPECT_FALSE(levels.empty());
  EXPECT_EQ(std::count(levels.begin(), levels.end(), Option::EnChoice(128)), 0) << "RAID 4 is never offered";

  set->setChoice(Auto::SET_MAX_RAID, RAID0, receiver);
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_MAX_RAID), RAID0);
  // RAID 0 has no redundancy for a spare to restore, so both the value and what is on offer have
  // to be NO.
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_SPARE), Option::NO);
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_SPARE_CHOICES), Option::NO);

  set->setChoice(Auto::SET_MAX_RAID, RAID5, receiver);
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_MAX_RAID), RAID5);
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_SPARE), get->getChoice(Auto::AUTO_CONFIG_SPARE_CHOICES));
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_SPARE_CHOICES), Option::YES) << "six drives: RAID 5 with a spare";

  // An explicit NO overrides the YES that RAID 5 with six drives gives, until the value is
  // cleared.
  set->setChoice(Auto::SET_SPARE, Option::NO, receiver);
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_SPARE), Option::NO);
  set->setNoValue(Auto::SET_SPARE, receiver); // back to what the level allows
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_SPARE), Option::YES);

  // Without a value the level goes back to the configurator's default.
  AutoConfigurator reference;
  // The expected default is worked out by a second configurator on the controller itself, not on
  // the image's working copy, so the plans applied above don't influence it.
  reference.setController(&controller);
  reference.chooseDefaultMaxRaid();
  // Moves the level away from RAID 5 first; if the default were RAID 5, clearing would otherwise
  // pass without doing anything.
  set->setChoice(Auto::SET_MAX_RAID, RAID0, receiver);
  set->setNoValue(Auto::SET_MAX_RAID, receiver);
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_MAX_RAID), Service::TypeConversion::toRaidChoice(reference.getMaxRaid()));
  EXPECT_FALSE(error.hasError());
}

TEST_F(AutoConfigurationServiceTest, EverySetAppliesThePlanOfThePolicy) {
  struct Case {
    Option::EnChoice policy;
    bool arraysPlanned;
  };
  // The order matters because the cases share one image. RECONFIGURE leaves arrays in the working
  // copy, and the next policy expects none, so a set has to plan from the snapshot again and not
  // on top of the previous plan.
  const Case cases[] = {
      {RECONFIGURE, true},
      {ADD_NEW_ARRAYS_NO_LDRIVES, false}, // the working copy stays as the snapshot
      {ADD_NEW_ARRAYS_AND_LDRIVES, true},
  };
  for (const Case &c : cases) {
    set->setChoice(Auto::SET_POLICY, c.policy, receiver);
    EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_POLICY), c.policy);
    EXPECT_EQ(workingArrays() != 0, c.arraysPlanned) << c.policy;
    // A spare change applies the plan again, under the same policy.
    set->setChoice(Auto::SET_SPARE, Option::NO, receiver);
    EXPECT_EQ(workingArrays() != 0, c.arraysPlanned) << c.policy;
    EXPECT_TRUE(get->getChoiceList(Auto::AUTO_CONFIG_MIGRATION_CHOICES).empty()) << "only EXPAND offers migration";
  }
  // The policy without a value: the evaluation's default for a controller without logical drives.
  set->setNoValue(Auto::SET_POLICY, receiver);
  // The loop ended with ADD_NEW_ARRAYS_AND_LDRIVES, so RECONFIGURE can't be a leftover here. The
  // list comparison below also fixes the order, and leaves out ADD_NEW_ARRAYS_NO_LDRIVES although
  // the loop could set it.
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_POLICY), RECONFIGURE);
  EXPECT_EQ(get->getChoiceList(Auto::AUTO_CONFIG_POLICY_CHOICES),
            (Service::ChoiceList{ADD_NEW_ARRAYS_AND_LDRIVES, RECONFIGURE}));
  EXPECT_FALSE(error.hasError());
}

// The reset hangs on the policy really changing: EXPAND to EXPAND keeps 79, EXPAND to RECONFIGURE
// drops it to NO_MIGRATION.
TEST_F(AutoConfigurationServiceTest, APolicyChangeResetsTheMigrationOption) {
  set->setChoice(Auto::SET_POLICY, EXPAND, receiver);
  set->setChoice(Auto::SET_MIGRATION_OPTION, Option::EnChoice(79), receiver); // MIGRATE_IF_NECESSARY
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_MIGRATION_OPTION), Option::EnChoice(79));
  set->setChoice(Auto::SET_POLICY, EXPAND, receiver); // no change: kept
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_MIGRATION_OPTION), Option::EnChoice(79));
  set->setChoice(Auto::SET_POLICY, RECONFIGURE, receiver);
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_MIGRATION_OPTION), NO_MIGRATION);
  // Sets 79 again before clearing, since the policy change already left NO_MIGRATION and clearing
  // that would show nothing.
  set->setChoice(Auto::SET_MIGRATION_OPTION, Option::EnChoice(79), receiver);
  set->setNoValue(Auto::SET_MIGRATION_OPTION, receiver);
  EXPECT_EQ(get->getChoice(Auto::AUTO_CONFIG_MIGRATION_OPTION), NO_MIGRATION);
}

// Uses no fixture and calls the service directly: its context is made without an image, so getters
// have to give neutral answers and setters have to return without reporting an error.
TEST(AutoConfigurationServiceAlone, WithoutAnImageNothingHappens) {
  Auto service(std::make_unique<ControllerImageContext>());
  EXPECT_FALSE(service.isValid());
  EXPECT_EQ(service.policy(), Option::NO_CHOICE);
  EXPECT_TRUE(service.policyChoices().empty());
  EXPECT_EQ(service.focus(), "");
  Glue::JError error;
  DialogErrorReceiver receiver(error);
  service.setMaxRaid(RAID0, receiver);
  service.resetPolicy(receiver);
  EXPECT_FALSE(error.hasError());
}

} // namespace
