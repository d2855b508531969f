// Host registration: loading and binding the information manager, its class objects, the
// rescans, and unregistration that leaves no handle open or stale.
#include "yska_fixture.h"

#include <cstring>

namespace {

using yskatest::YskaTest;

TEST_F(YskaTest, YskaHostRegistersWithBothClassesOpen) {
  addArrayClass();
  addFibreClass();
  fakeimgr::addClass({IM_CLASS_SYSTEM});
  HostContextRecord record = {};
  record.wSignature = HOST_CONTEXT_SIGNATURE;
  EXPECT_EQ(t.RegisterHostContext(&record), 1);
  EXPECT_EQ(record.wHostHandle, 1);
  EXPECT_EQ(fakeimgr::count("InfoMgrInitStatus"), 1u);
  // Long class ids first; the system object is opened too.
  std::vector<uint32_t> opened;
  for (const auto &c : fakeimgr::journal())
    if (c.name == "InfoMgrOpenObject")
      opened.push_back(c.a);
  EXPECT_EQ(opened, (std::vector<uint32_t>{0x4002, 0x4001, 4}));
  EXPECT_EQ(fakeimgr::openHandles(), 3u);
  t.UnRegisterHostContext(1);
  EXPECT_EQ(fakeimgr::openHandles(), 0u);
}

TEST_F(YskaTest, YskaHostFallsBackToTheShortClassId) {
  uint32_t root = fakeimgr::addClass({IM_CLASS_HOST_ARRAY_SHORT});
  addController(root, 2, 0x40700E11);
  EXPECT_EQ(registerHost(), 1);
  EXPECT_NE(discover(0), 0); // the short-id handle serves discovery
}

TEST_F(YskaTest, YskaHostNotReadyOrWithoutClassesIsNotRegistered) {
  addArrayClass();
  fakeimgr::setInitStatus(IM_STATUS_INTERNAL);
  HostContextRecord record = {};
  EXPECT_EQ(t.RegisterHostContext(&record), 0);
  EXPECT_EQ(record.wHostHandle, 0);
  EXPECT_EQ(fakeimgr::count("InfoMgrOpenObject"), 0u);
  ControllerContext ctx = {};
  EXPECT_EQ(t.FindPciIdX(0, &ctx, 0, yskatest::kRaidClassCode, 0xFFFFFFFF), 0u);
  t.UnRegisterHostContext(0);

  fakeimgr::reset(); // no class at all
  EXPECT_EQ(t.RegisterHostContext(&record), 0);
  t.UnRegisterHostContext(0);
}

TEST_F(YskaTest, YskaRescanSystemNeedsBothClasses) {
  addArrayClass();
  EXPECT_EQ(registerHost(), 1);
  EXPECT_EQ(t.RescanSystem(), 0u); // the fibre class is unavailable
  addFibreClass();
  EXPECT_EQ(t.RescanSystem(), 1u);
  t.UnRegisterHostContext(1);
  EXPECT_EQ(fakeimgr::openHandles(), 0u);
}

TEST_F(YskaTest, YskaRescanSCSIBusAsksTheControllerAndFlushesTheCaches) {
  unsigned short h = oneController();
  uint32_t drive = fakeimgr::addChild(controllerObject, IM_RELATION_LOGICAL_DRIVES);
  fakeimgr::setAddress(drive, 0, 0);
  IM_DRIVE_DETAILS details;
  t.ReadLogDrvInfo(h, 0, &details); // fills the logical-drive cache
  fakeimgr::clearJournal();
  EXPECT_EQ(t.RescanSCSIBus(h), 0u);
  ASSERT_EQ(fakeimgr::count("InfoMgrSetObjectInfo"), 1u);
  const auto &j = fakeimgr::journal();
  const auto &set = j.back();
  EXPECT_EQ(set.object, controllerObject);
  EXPECT_EQ(set.a, IM_SET_RESCAN_OR_REGISTER);
  EXPECT_EQ(set.b, 10u);
  EXPECT_EQ(fakeimgr::count("InfoMgrCloseObject"), 2u); // array class reopened, drive flushed
  EXPECT_EQ(t.RescanSCSIBus(999), 255u);
}

// Unregistration closes children before parents and forgets every handle, so a second
// registration in the same process closes nothing twice.
TEST_F(YskaTest, YskaUnregistrationLeavesNoStaleHandles) {
  unsigned short h = oneController();
  uint32_t disk = fakeimgr::addChild(controllerObject, IM_RELATION_PHYSICAL_DEVICES);
  fakeimgr::setAddress(disk, 0, 1);
  unsigned char block[512];
  t.ReadPhysicalBlock(h, 0, 1, 0, block, 512); // fills the physical-device cache
  EXPECT_EQ(fakeimgr::openHandles(), 3u);     // class, controller, disk
  fakeimgr::clearJournal();
  t.UnRegisterHostContext(1);
  EXPECT_EQ(fakeimgr::openHandles(), 0u);
  std::vector<uint32_t> closed;
  for (const auto &c : fakeimgr::journal())
    if (c.name == "InfoMgrCloseObject")
      closed.push_back(c.object);
  EXPECT_EQ(closed, (std::vector<uint32_t>{disk, controllerObject, arrayRoot}));
  // After unregistration no command reaches the (unloaded) information manager.
  EXPECT_EQ(t.IdentifyController(h, block), 255u);
  EXPECT_EQ(registerHost(), 1);
  // The controller's object was closed with the host: its commands fail without a request.
  fakeimgr::clearJournal();
  EXPECT_EQ(t.IdentifyController(h, block), 255u);
  EXPECT_EQ(t.isActive(h), 0u);
  EXPECT_TRUE(fakeimgr::controls().empty());
  EXPECT_EQ(t.RescanSystem(), 0u);
  t.UnRegisterHostContext(1);
  EXPECT_EQ(fakeimgr::openHandles(), 0u);
}

} // namespace
