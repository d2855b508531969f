// Configuration images without a controller to write to: the transaction levels of an image over
// a model controller (one array holding logical drives 0 and 1), the user lock's rules and the
// image context. A "change" removes the highest logical drive of array 0 of the image's current
// controller, so each level's changes can be counted.
#include "services/controller_image.h"
#include "services/image_states.h"

#include "model/autoconfig/auto_configurator.h"

#include "model/tests/loaded_controller_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::uint16_t driveCount(const QScsiController &c) {
  auto &arrays = const_cast<QScsiController &>(c).arrays();
  return arrays.get(0) ? arrays.get(0)->logicalDrives().count() : 0;
}

void removeHighestDrive(QScsiController &c) {
  auto &drives = c.arrays().get(0)->logicalDrives();
  for (int n = 31; n >= 0; --n)
    if (drives.get(std::uint16_t(n))) {
      drives.removeAt(std::uint16_t(n));
      return;
    }
}

class ImageOnModel : public LoadedControllerTest {
protected:
  // Runs a sequence: B begin, C change, E end, U undo, D discard.
  void run(ConcreteControllerImage &image, const std::string &steps) {
    for (char step : steps)
      switch (step) {
      case 'B': image.beginTransaction(); break;
      case 'C': removeHighestDrive(image.currentController()); break;
      case 'E': image.endTransaction(); break;
      case 'U': image.undoTransaction(); break;
      case 'D': image.discard(); break;
      }
  }
};

TEST_F(ImageOnModel, TransactionSequencesKeepOrDropTheirLevels) {
  struct Case {
    const char *steps;
    std::uint16_t working, current;
    std::size_t depth;
  };
  // The stored copy keeps both drives in every case: nothing here writes to the controller.
  const Case cases[] = {
      {"", 2, 2, 0},
      {"C", 1, 1, 0},
      {"CD", 2, 2, 0},
      {"BCU", 2, 2, 0},       // the change goes with its level
      {"BCBCEU", 2, 2, 0},    // B folded into A's level, which is then dropped
      {"BCE", 1, 1, 0},       // A survives the end of its level
      {"BCED", 2, 2, 0},      // ... and discard still throws it away
      {"BCBCE", 2, 0, 1},     // both changes in the remaining level, none in the working copy yet
      {"BCBCEE", 0, 0, 0},
      {"BCBCU", 2, 1, 1},     // only the inner change goes
      {"BCBD", 2, 2, 0},      // discard drops every level
      {"E", 2, 2, 0},         // no level: nothing happens
      {"U", 2, 2, 0},
      {"CBUE", 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.steps);
    ConcreteControllerImage image(controller);
    ASSERT_TRUE(image.isValid());
    run(image, c.steps);
    EXPECT_EQ(driveCount(image.workingCopy()), c.working);
    EXPECT_EQ(driveCount(image.currentController()), c.current);
    EXPECT_EQ(image.transactionDepth(), c.depth);
    EXPECT_EQ(driveCount(image.storedCopy()), 2);
    EXPECT_TRUE(image.isValid());
  }
}

TEST_F(ImageOnModel, EachLevelHasItsOwnConfiguratorOnItsOwnController) {
  ConcreteControllerImage image(controller);
  image.beginTransaction();
  QScsiController *level = &image.currentController();
  EXPECT_NE(level, &image.workingCopy());
  EXPECT_EQ(image.autoConfigurator().controller(), level);
  EXPECT_TRUE(image.autoConfigurator().isInitialized()) << "analysed when first asked for";
  image.endTransaction();
  EXPECT_EQ(image.autoConfigurator().controller(), &image.workingCopy());
}

// The steps of one wizard each open a level: a later step's plan starts from the configuration the
// wizard began with (not from the plan of the step before) under the options chosen so far.
TEST_F(ImageOnModel, AWizardsLaterLevelsPlanFromWhereItBeganWithItsOptions) {
  ConcreteControllerImage image(controller);
  image.beginTransaction();
  image.autoConfigurator().setSpareOption(true);
  removeHighestDrive(image.currentController()); // the first step's plan
  image.beginTransaction();
  AutoConfigurator &second = image.autoConfigurator();
  EXPECT_EQ(second.controller(), &image.currentController());
  EXPECT_TRUE(second.isInitialized());
  EXPECT_TRUE(second.getSpareOption());
  ASSERT_NE(second.saved(), nullptr);
  EXPECT_EQ(driveCount(*second.saved()), 2);
  second.setSpareOption(false);
  image.endTransaction();
  EXPECT_FALSE(image.autoConfigurator().getSpareOption());
  EXPECT_EQ(driveCount(*image.autoConfigurator().saved()), 2);
  // The wizard's end folds into the working copy, from which the next wizard plans.
  image.endTransaction();
  EXPECT_EQ(driveCount(*image.autoConfigurator().saved()), 1);
}

TEST_F(ImageOnModel, ContextNamesTheCurrentControllerOfItsImage) {
  ConcreteControllerImage image(controller);
  ControllerImageContext context(&image);
  image.beginTransaction();
  EXPECT_EQ(context.workingController(), &image.currentController());
  Glue::Focus focus;
  context.visit(focus);
  EXPECT_EQ(focus.controllerId(), controller.getKey());
  std::unique_ptr<ContextCapsule> clone(context.clone());
  EXPECT_EQ(dynamic_cast<ControllerImageContext &>(*clone).image(), &image);

  ControllerImageContext empty;
  Glue::Focus none;
  EXPECT_FALSE(empty.visit(none));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(empty.workingController(), nullptr);
}

TEST(UserLock, OwnershipRules) {
  struct Step {
    char op; // L lock, S setOwner, U unlock
    const char *user;
    std::int32_t error;
    const char *owner;
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"lock a free image", {{'L', "AAAA", 0, "AAAA"}}},
      {"another user is refused", {{'L', "AAAA", 0, "AAAA"}, {'L', "BBBB", 2564, "AAAA"}}},
      {"the owner locks again", {{'L', "AAAA", 0, "AAAA"}, {'L', "AAAA", 0, "AAAA"}}},
      {"the empty user never owns", {{'L', "", 0, ""}, {'L', "AAAA", 0, "AAAA"}}},
      {"the empty user is refused by an owned image", {{'L', "AAAA", 0, "AAAA"}, {'L', "", 2564, "AAAA"}}},
      {"setOwner takes it without error", {{'L', "AAAA", 0, "AAAA"}, {'S', "BBBB", 0, "BBBB"}}},
      {"only the owner unlocks", {{'L', "AAAA", 0, "AAAA"}, {'U', "BBBB", 0, "AAAA"}, {'U', "AAAA", 0, ""}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Images::UserLock lock;
    for (const Step &s : c.steps) {
      Glue::JError error;
      const Glue::User user{std::string(s.user)};
      if (s.op == 'L')
        lock.lock(user, error);
      else if (s.op == 'S')
        lock.setOwner(user);
      else
        lock.unlock(user);
      EXPECT_EQ(error.code(), s.error);
      EXPECT_EQ(lock.owner().name(), s.owner);
      EXPECT_EQ(lock.isFree(), std::string(s.owner).empty());
      EXPECT_FALSE(lock.isLockedElsewhere());
    }
  }
}

} // namespace
