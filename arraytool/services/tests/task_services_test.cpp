// The controller-level services over a model controller without a family: one array of three
// members (port 0, targets 0-2) holding logical drives 0 (RAID 5) and 1 (RAID 0), a second array
// of two members (targets 3-4) holding logical drive 2, and unassigned drives 5 and 6.
#include "logical_drive_focus_sorter.h"
#include "service_adapters.h"

#include "array.h"
#include "loaded_controller_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class TaskServices : public LoadedControllerTest {
protected:
  void SetUp() override {
    LoadedControllerTest::SetUp();
    OnePathContext withController = own;
    withController.setController(&controller);
    own = withController;
    for (int t = 3; t < 7; ++t) {
      physicalDrive(128 + t, 512, 100000, "X");
      controller.physicalDrives().insert(QPhysicalDrive(own, 0, std::uint8_t(t), 7, false, false));
    }
    configure(2, 2, 2, 0x18, 1000, 0, 1000, 255, 32, 1);
    QLabelledContainer<QLogicalDrive> lds;
    lds.insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), 2, false, false));
    QDriveBitmap members(16, QDriveBitmap::MaxBuses);
    members.set(0, 3);
    members.set(0, 4);
    controller.arrays().insert(QArray(own, 7, members, controller.physicalDrives(), lds, ControllerRaidTable(), false));
    for (QArray &array : controller.arrays())
      array.setContext(own);
    for (std::uint16_t n : {0, 1, 2, 3, 4})
      controller.physicalDrives().get(n)->setArrayMember(true);
  }
  Service::ContextPtr context() {
    auto copy = std::make_unique<OnePathContext>(own);
    copy->setController(&controller);
    return copy;
  }
};

TEST_F(TaskServices, SorterOrdersByDriveNumberAndKeepsTheFirstText) {
  QScsiController other{sys, 151, caps};
  other.makeCurrent();
  struct Case {
    const char *name;
    Service::TextList in, out;
  };
  const Case cases[] = {
      {"numbers 2, 0, 1", {"CTR0007-ARY0001-LD0002-", "CTR0007-ARY0000-LD0000-", "CTR0007-ARY0000-LD0001-"},
       {"CTR0007-ARY0000-LD0000-", "CTR0007-ARY0000-LD0001-", "CTR0007-ARY0001-LD0002-"}},
      {"one text twice", {"CTR0007-ARY0000-LD0001-", "CTR0007-ARY0000-LD0001-"}, {"CTR0007-ARY0000-LD0001-"}},
      {"first text of a number wins", {"DISC0150-CTR0007-ARY0000-LD0001-", "CTR0007-ARY0000-LD0001-"},
       {"DISC0150-CTR0007-ARY0000-LD0001-"}},
      {"empty", {}, {}},
      {"no such drive or array", {"CTR0007-ARY0000-LD0002-", "CTR0007-ARY0005-LD0000-", "CTR0007-ARY0000-",
                                  "CTR0007-ARY65536-LD0000-"}, {}},
  };
  for (const Case &c : cases) {
    Service::LogicalDriveFocusSorter sorter(controller, c.in);
    EXPECT_TRUE(sorter.isValid());
    EXPECT_EQ(Service::TextList(sorter.begin(), sorter.end()), c.out) << c.name;
    EXPECT_EQ(QScsiController::current(), &other) << c.name;
  }
}

} // namespace
