// Steps of the controller's load and save preparation over a fake controller: the logical-drive
// layout order of an array, dropping spares that are too small, and resetting the records of the
// logical-drive numbers no array holds.
#include "loaded_controller_fixture.h"

#include "rules/time_stamped_id.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

class LoadStepsTest : public LoadedControllerTest {
protected:
  QArray &array() { return *controller.arrays().get(0); }
  std::vector<int> order() {
    std::vector<int> numbers;
    auto &drives = array().logicalDrives();
    for (std::uint16_t i = 0; i < drives.labelCount(); ++i)
      numbers.push_back(drives.labelAt(i));
    return numbers;
  }
};

TEST_F(LoadStepsTest, LogicalDrivesFollowTheirStartOffsets) {
  EXPECT_EQ(order(), (std::vector<int>{0, 1}));
  ldfield::StartOffset(0, &controller.cache()).write(5000);
  controller.assignLogicalDriveNumbers();
  EXPECT_EQ(order(), (std::vector<int>{1, 0}));
  EXPECT_EQ(array().logicalDriveCount(), 2);
}

TEST_F(LoadStepsTest, SaveDropsSmallSparesAndResetsFreeNumbers) {
  setTimeStampClock([] { return std::int64_t(1000000); });
  physicalDrive(128 + 3, 512, 500, "X");     // smaller than the members
  physicalDrive(128 + 4, 512, 200000, "X");  // large enough
  for (std::uint8_t t : {3, 4})
    array().spareDrives().insert(QPhysicalDrive(own, 0, t, 7, false, false));
  configs[5][10] = 3; // a number no array holds, with stale contents
  controller.prepareConfiguration();
  setTimeStampClock({});

  EXPECT_FALSE(array().spareDrives().hasLabel(3)) << "1038: smaller than the smallest member";
  EXPECT_TRUE(array().spareDrives().hasLabel(4));
  QCache *cache = &controller.cache();
  EXPECT_EQ(ldfield::MemberCount(5, cache).get(), 0);
  EXPECT_EQ(ldfield::Identifier(5, cache).get() >> 28, 0xAu) << "a fresh identifier";
  EXPECT_EQ(ldfield::MemberCount(0, cache).get(), 3) << "a held number keeps its record";
  EXPECT_EQ((QLogicalDriveDataAtom<std::uint16_t, QCmdSetLogDrvConfig, 8>(0, cache).get()), 3)
      << "the controller's drive count";
}

// A controller with switched drives loads the bus parameters of each (port, enclosure) its drives
// name; a drive whose enclosure byte is not valid (32 or more, 255 = none) names none.
TEST_F(LoadStepsTest, SwitchedDrivesNameTheirPortAndEnclosure) {
  using Buses = std::set<std::pair<std::uint8_t, std::uint8_t>>;
  const std::uint8_t boxes[] = {2, 2, 255};
  for (int t = 0; t < 3; ++t)
    physical[128 + t][114] = boxes[t];
  controller.cache().discard();
  EXPECT_EQ(controller.selectSwitchedDriveBuses(), (Buses{{0, 2}}));
  physical[128 + 2][114] = 31;
  physical[128 + 1][114] = 32;
  controller.cache().discard();
  EXPECT_EQ(controller.selectSwitchedDriveBuses(), (Buses{{0, 2}, {0, 31}}));
}

} // namespace
