// The save and transformation rules of a logical drive over the fake controller: the order of
// their steps (only the first failure is reported, by its code alone), the controller-support
// question for a changed level only, the offset checks of configured drives, the drive-state step
// with and without the controller's transformation buffer, and the transformation memory the
// stripe widths need.
#include "aspect_fixture.h"

#include "rules/logical_drive_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

class LogicalDriveRulesTest : public AspectTest {
protected:
  Image expansion = Image(40, 0);

  void SetUp() override {
    AspectTest::SetUp();
    fake.on(88, [this](FakeCall &c) {
      std::memcpy(c.ptr(1), expansion.data(), expansion.size());
      return IfaceResult(0);
    });
  }

  // Three members of 100,000 blocks; RAID 0 drives 0 and 1 (1,000 sectors each per member) on
  // them, `tweak` changing their records before they are read.
  QArray &threeMembers(const std::function<void(int)> &tweak = {}) {
    for (int t = 0; t < 3; ++t)
      addDrive(t);
    return addArray(0, 3, {{0, 0}, {1, 0}}, tweak);
  }
  int save(int n) {
    QError error;
    return drive(0, n).checkSave(error) ? 0 : error.code();
  }
  int transform(int n) {
    QError error;
    return drive(0, n).checkTransformation(error) ? 0 : error.code();
  }
  void moveStart(int n, std::uint32_t start) { ldfield::StartOffset(std::uint8_t(n), &controller.cache()).write(start); }
};

TEST_F(LogicalDriveRulesTest, MemoryNeedIsTheLeastCommonMultipleOfTheStripeWidths) {
  struct Case {
    std::uint32_t oldWidth, newWidth, memory;
    bool wide, enough;
  } cases[] = {
      {8 * 3, 16 * 2, 96, false, true},       // need 96
      {8 * 3, 16 * 2, 95, false, false},
      {65535, 65535, 0xFFFFFFFF, false, true}, // exactly 65,535 needs no wide buffer
      {65536, 65536, 0xFFFFFFFF, false, false},
      {65536, 65536, 0xFFFFFFFF, true, true},
      {0, 32, 0xFFFFFFFF, true, false}, // a width of 0 has no multiple
      {32, 0, 0xFFFFFFFF, true, false},
      {0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, true, false}, // the product needs 64 bits
  };
  EXPECT_EQ(LogicalDriveTransformationRule::memoryNeed(24, 32), 96u);
  EXPECT_EQ(LogicalDriveTransformationRule::memoryNeed(0xFFFFFFFF, 0xFFFFFFFE), 0xFFFFFFFFull * 0xFFFFFFFEull);
  EXPECT_EQ(LogicalDriveTransformationRule::memoryNeed(0, 32), 0u);
  for (const Case &c : cases)
    EXPECT_EQ(LogicalDriveTransformationRule::hasEnoughMemory(c.oldWidth, c.newWidth, c.memory, c.wide), c.enough)
        << c.oldWidth << " " << c.newWidth << " " << c.memory << " " << c.wide;
}

// The memory step runs only when the stripe size changed: old RAID 0 over 3 data drives with
// stripe 16 (width 48), new RAID 5 over the same members with stripe 32 (2 data drives, width
// 64): a need of 192 sectors.
TEST_F(LogicalDriveRulesTest, TransformationMemoryOnlyForAChangedStripe) {
  controller.family().transformationMemory = 0;
  threeMembers();
  drive(0, 1).setFaultTolerance(3); // RAID 5's default stripe is RAID 0's 32: no memory question
  EXPECT_EQ(transform(1), 0);

  controller.arrays().clear();
  controller.physicalDrives().clear();
  controller.family().transformationMemory = 191;
  threeMembers([&](int n) { putLE<std::uint16_t>(configs[n], 50, 16); });
  EXPECT_EQ(transform(0), 0) << "nothing changed";
  drive(0, 0).setFaultTolerance(3);
  ASSERT_EQ(drive(0, 0).getStripeSize(), 32);
  EXPECT_EQ(transform(0), 1075);
  controller.family().transformationMemory = 192;
  EXPECT_EQ(transform(0), 0);
}

TEST_F(LogicalDriveRulesTest, DriveStateFromTheTransformationBufferOrTheStatus) {
  struct Case {
    const char *name;
    bool buffer;
    std::uint8_t state, status, otherStatus;
    int code;
  } cases[] = {
      {"buffer byte 0 passes", true, 0, 0, 0, 0},
      {"byte 1: unconfigured", true, 1, 0, 0, 1081},
      {"byte 2: failed", true, 2, 0, 0, 1083},
      {"byte 3: moved, before the rebuild step", true, 3, 0, 5, 1082},
      {"a byte the table does not list", true, 9, 0, 0, 1083},
      {"the buffer wins over the status", true, 0, 7, 0, 0},
      {"no buffer: status 7", false, 0, 7, 0, 1083},
      {"no buffer: status 11", false, 9, 11, 0, 1083},
      {"no buffer: status 3 is usable", false, 0, 3, 0, 0},
      {"a rebuilding neighbour", false, 0, 0, 5, 1084},
  };
  for (const Case &c : cases) {
    controller.arrays().clear();
    controller.physicalDrives().clear();
    controller.family().hasTransformationBuffer = c.buffer;
    expansion.assign(40, 0);
    expansion[8 + 0] = c.state;
    threeMembers([&](int n) { statuses[n][0] = n == 0 ? c.status : c.otherStatus; });
    EXPECT_EQ(transform(0), c.code) << c.name;
  }
}

TEST_F(LogicalDriveRulesTest, ANewDriveCannotBeTransformedAndSkipsTheOffsetChecks) {
  QArray &a = threeMembers();
  a.logicalDrives().insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), false));
  controller.adoptContext(own);
  a.rebuildConfiguration();
  ASSERT_EQ(a.logicalDriveCount(), 3);
  std::uint8_t fresh = a.logicalDrives().labelAt(2);
  QError error;
  EXPECT_FALSE(drive(0, fresh).checkTransformation(error));
  EXPECT_EQ(error.code(), 1081);
  EXPECT_TRUE(drive(0, fresh).checkSave(error)) << error.code();
}

// A configured drive is asked whether the controller offers its level only when the level
// changed: the fake controller's own table has no ZPR.
TEST_F(LogicalDriveRulesTest, ControllerSupportOnlyForAChangedLevel) {
  ControllerRaidTable withZpr;
  const std::uint16_t stripes[] = {16, 32};
  std::unique_ptr<Raid> zpr(createRaid(5));
  withZpr.addRaid(*zpr, stripes, 2, 32);
  for (int t = 0; t < 4; ++t)
    addDrive(t);
  addArray(0, 4, {{0, 5}, {1, 3}}, {}, false, withZpr);
  EXPECT_EQ(save(0), 0) << "ZPR unchanged";
  drive(0, 1).setFaultTolerance(5);
  EXPECT_EQ(save(1), 1100) << "RAID 5 made ZPR";
}

TEST_F(LogicalDriveRulesTest, SaveCheckOrderAndTheArrayStep) {
  struct Case {
    const char *name;
    std::function<void()> edit;
    int code;
  } cases[] = {
      {"as read", [] {}, 0},
      {"a level code without a level", [this] { drive(0, 0).setFaultTolerance(4); }, 1063},
      {"a stripe the level does not take", [this] { drive(0, 0).setStripeSize(8); }, 1063},
      {"RAID 1 on three members", [this] { drive(0, 0).setFaultTolerance(2); }, 1052},
      {"a failed member", [this] { array(0).physicalDrives().insert(QPhysicalDrive(own, 0, 5, 7, false, true)); }, 299},
      {"more space taken than a member offers",
       [this] { putLE<std::uint32_t>(physical[128 + 1], 4, 1500), controller.cache().discard(); }, 1047},
  };
  for (const Case &c : cases) {
    controller.arrays().clear();
    controller.physicalDrives().clear();
    threeMembers();
    c.edit();
    EXPECT_EQ(save(0), c.code) << c.name;
  }
}

// Drive 1 starts at 1,000 and takes 1,000 sectors per member of RAID 0 on three members.
TEST_F(LogicalDriveRulesTest, OffsetChangesThatLoseDataAreRefusedForConfiguredDrives) {
  struct Case {
    const char *name;
    std::uint32_t start;
    int members; // data drives of the current map (all RAID 0)
    int code;
  } cases[] = {
      {"up one sector, one member more", 1001, 4, 1065},
      {"up by a whole extent, one member more", 2000, 4, 0},
      {"up one sector, same members", 1001, 3, 0},
      {"down one sector, one member less", 999, 2, 1066},
      {"down one sector, same members", 999, 3, 0},
  };
  for (const Case &c : cases) {
    controller.arrays().clear();
    controller.physicalDrives().clear();
    for (int t = 0; t < 4; ++t)
      addDrive(t);
    addArray(0, 3, {{0, 0}, {1, 0}});
    QLogicalDrive &ld = drive(0, 1);
    QDriveBitmap map = ld.getDataDrives();
    map.reset();
    for (int t = 0; t < c.members; ++t)
      map.set(0, t);
    ld.setDataDrives(map);
    moveStart(1, c.start);
    QError error;
    bool ok = ld.checkSave(error);
    EXPECT_EQ(ok ? 0 : error.code(), c.code) << c.name;
  }
}

} // namespace
