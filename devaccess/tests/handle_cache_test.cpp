// Handle caches: one walk per controller between flushes, keys from the address record, and
// flushes that close every cached handle in key order.
#include "yska_fixture.h"

namespace {

using yskatest::YskaTest;

class YskaHandleCache : public YskaTest {
protected:
  void SetUp() override {
    YskaTest::SetUp();
    h = oneController();
  }
  unsigned short h = 0;
};

TEST_F(YskaHandleCache, YskaOneWalkPerControllerAndBusTargetKeys) {
  uint32_t d12 = fakeimgr::addChild(controllerObject, IM_RELATION_PHYSICAL_DEVICES);
  fakeimgr::setAddress(d12, 1, 2);
  uint32_t d21 = fakeimgr::addChild(controllerObject, IM_RELATION_PHYSICAL_DEVICES);
  fakeimgr::setAddress(d21, 2, 1);
  uint32_t noAddress = fakeimgr::addChild(controllerObject, IM_RELATION_PHYSICAL_DEVICES);
  (void)noAddress;
  unsigned char block[512];
  EXPECT_EQ(t.ReadPhysicalBlock(h, 1, 2, 0, block, 512), 0u);
  EXPECT_EQ(lastControl().object, d12);
  EXPECT_EQ(fakeimgr::count("InfoMgrEnumObject"), 4u); // three children, then the end
  EXPECT_EQ(t.ReadPhysicalBlock(h, 2, 1, 0, block, 512), 0u);
  EXPECT_EQ(lastControl().object, d21);
  EXPECT_EQ(t.ReadPhysicalBlock(h, 0, 3, 0, block, 512), 7u); // a miss walks nothing again
  EXPECT_EQ(fakeimgr::count("InfoMgrEnumObject"), 4u);
  // The child without an address is not kept open.
  EXPECT_EQ(fakeimgr::openHandles(), 4u); // class, controller, two devices
}

TEST_F(YskaHandleCache, YskaLaterChildWithTheSameAddressWins) {
  uint32_t first = fakeimgr::addChild(controllerObject, IM_RELATION_PHYSICAL_DEVICES);
  fakeimgr::setAddress(first, 0, 4, 0);
  uint32_t second = fakeimgr::addChild(controllerObject, IM_RELATION_PHYSICAL_DEVICES);
  fakeimgr::setAddress(second, 0, 4, 1);
  uint32_t drive = fakeimgr::addChild(controllerObject, IM_RELATION_LOGICAL_DRIVES);
  fakeimgr::setAddress(drive, 7, 3, 9); // logical drives are keyed by target id alone
  unsigned char block[512];
  EXPECT_EQ(t.ReadPhysicalBlock(h, 0, 4, 0, block, 512), 0u);
  EXPECT_EQ(lastControl().object, second);
  EXPECT_EQ(t.ReadLogDrv(h, 3, 0, block, 512), 0u);
  EXPECT_EQ(lastControl().object, drive);
  EXPECT_EQ(fakeimgr::openHandles(), 4u); // the replaced handle was closed
}

TEST_F(YskaHandleCache, YskaFlushClosesLogicalDrivesFirstInKeyOrder) {
  uint32_t p1 = fakeimgr::addChild(controllerObject, IM_RELATION_PHYSICAL_DEVICES);
  fakeimgr::setAddress(p1, 1, 0);
  uint32_t p0 = fakeimgr::addChild(controllerObject, IM_RELATION_PHYSICAL_DEVICES);
  fakeimgr::setAddress(p0, 0, 9);
  uint32_t l2 = fakeimgr::addChild(controllerObject, IM_RELATION_LOGICAL_DRIVES);
  fakeimgr::setAddress(l2, 0, 2);
  uint32_t l1 = fakeimgr::addChild(controllerObject, IM_RELATION_LOGICAL_DRIVES);
  fakeimgr::setAddress(l1, 0, 1);
  unsigned char block[512];
  t.ReadPhysicalBlock(h, 0, 9, 0, block, 512);
  t.ReadLogDrv(h, 1, 0, block, 512);
  fakeimgr::clearJournal();
  EXPECT_EQ(t.RescanSystem(), 0u);
  std::vector<uint32_t> closed;
  for (const auto &c : fakeimgr::journal())
    if (c.name == "InfoMgrCloseObject")
      closed.push_back(c.object);
  // Drives 1, 2; devices (0,9), (1,0); then the array class is reopened.
  EXPECT_EQ(closed, (std::vector<uint32_t>{l1, l2, p0, p1, arrayRoot}));
  // After a flush the next lookup walks again.
  fakeimgr::clearJournal();
  EXPECT_EQ(t.ReadLogDrv(h, 2, 0, block, 512), 0u);
  EXPECT_EQ(fakeimgr::count("InfoMgrEnumObject"), 3u);
  fakeimgr::clearJournal();
  t.RescanSystem();
  EXPECT_EQ(fakeimgr::count("InfoMgrCloseObject"), 3u); // two drives, the array class
  // Flushing empty caches closes nothing: only the array class is reopened.
  fakeimgr::clearJournal();
  t.RescanSystem();
  EXPECT_EQ(fakeimgr::count("InfoMgrCloseObject"), 1u);
}

// A walk ends even when the information manager never says "no more objects".
TEST_F(YskaHandleCache, YskaWalkIsBounded) {
  uint32_t disk = fakeimgr::addChild(controllerObject, IM_RELATION_PHYSICAL_DEVICES);
  fakeimgr::setAddress(disk, 0, 1);
  fakeimgr::setEnumStatus(controllerObject, IM_RELATION_PHYSICAL_DEVICES, 1,
                          IM_STATUS_TIMEOUT); // one error is skipped
  fakeimgr::setEnumEnd(controllerObject, IM_RELATION_PHYSICAL_DEVICES, IM_STATUS_INTERNAL);
  unsigned char block[512];
  EXPECT_EQ(t.ReadPhysicalBlock(h, 0, 1, 0, block, 512), 0u);
  EXPECT_EQ(fakeimgr::count("InfoMgrEnumObject"), 4u); // 0, 1 (skipped), 2 and 3 alike: stop

  fakeimgr::clearJournal();
  uint32_t many = fakeimgr::addChild(controllerObject, IM_RELATION_LOGICAL_DRIVES);
  fakeimgr::setAddress(many, 0, 0);
  for (int i = 0; i < 300; ++i) // more children than one walk reads
    fakeimgr::setAddress(fakeimgr::addChild(controllerObject, IM_RELATION_LOGICAL_DRIVES), 0,
                         static_cast<uint8_t>(i % 200 + 1));
  EXPECT_EQ(t.ReadLogDrv(h, 0, 0, block, 512), 0u);
  EXPECT_EQ(fakeimgr::count("InfoMgrEnumObject"), 256u);
}

} // namespace

namespace {

// Entries are per controller object; a device that appears after the walk waits for a flush.
TEST_F(YskaHandleCache, YskaEntriesArePerControllerAndKeptUntilAFlush) {
  uint32_t second = addController(arrayRoot, 8, 0x40700E11);
  unsigned short h2 = discover(1);
  ASSERT_NE(h2, 0);
  uint32_t a = fakeimgr::addChild(controllerObject, IM_RELATION_PHYSICAL_DEVICES);
  fakeimgr::setAddress(a, 0, 1);
  uint32_t b = fakeimgr::addChild(second, IM_RELATION_PHYSICAL_DEVICES);
  fakeimgr::setAddress(b, 0, 1);
  unsigned char block[512];
  EXPECT_EQ(t.ReadPhysicalBlock(h, 0, 1, 0, block, 512), 0u);
  EXPECT_EQ(lastControl().object, a);
  EXPECT_EQ(t.ReadPhysicalBlock(h2, 0, 1, 0, block, 512), 0u);
  EXPECT_EQ(lastControl().object, b);
  uint32_t late = fakeimgr::addChild(controllerObject, IM_RELATION_PHYSICAL_DEVICES);
  fakeimgr::setAddress(late, 0, 2);
  EXPECT_EQ(t.ReadPhysicalBlock(h, 0, 2, 0, block, 512), 7u);
  t.RescanSystem();
  EXPECT_EQ(t.ReadPhysicalBlock(h, 0, 2, 0, block, 512), 0u);
  EXPECT_EQ(lastControl().object, late);
}

} // namespace
