// Discovery: local controllers found by FindPciIdX, controller handles, fibre hosts and the
// targets behind them, and the per-controller queries.
#include "yska_fixture.h"

#include <cstring>

namespace {

using yskatest::YskaTest;
using yskatest::yskaLoaded;

TEST_F(YskaTest, YskaHandlesStartAt150AndAreNeverReused) {
  addArrayClass();
  addController(arrayRoot, 1, 0x40700E11);
  addController(arrayRoot, 2, 0x40700E11);
  registerHost();
  EXPECT_EQ(discover(0), 150);
  t.UnRegisterCtlrContext(150);
  EXPECT_EQ(discover(1), 151);
  EXPECT_EQ(t.DeviceSlot(150), 255u);
  EXPECT_EQ(t.DeviceSlot(151), 2u);
}

// Unloaded and loaded again, as its callers do, the library starts afresh: no controller of the
// earlier load answers, and handles start at 150 again.
TEST_F(YskaTest, YskaLoadedAgainStartsAfresh) {
  addArrayClass();
  addController(arrayRoot, 1, 0x40700E11);
  registerHost();
  EXPECT_EQ(discover(0), 150);
  EXPECT_EQ(t.DeviceSlot(150), 1u);
  t.UnRegisterHostContext(hostHandle);
  library.unload();
  EXPECT_FALSE(yskaLoaded()) << "nothing keeps the library loaded";
  library.load();
  ASSERT_EQ(library.loadCallTable(YSKA_VERSION_512, &t), 1u);
  EXPECT_EQ(t.DeviceSlot(150), 255u);
  registerHost();
  EXPECT_EQ(discover(0), 150);
}

// Controllers with the shared-slot subsystem id are told apart by their position in the class.
TEST_F(YskaTest, YskaSharedSlotBoardsTakeTheirPositionIntoTheSlot) {
  addArrayClass();
  for (int i = 0; i < 3; ++i)
    addController(arrayRoot, 4, 0x01027A3D);
  registerHost();
  for (unsigned char i = 0; i < 3; ++i) {
    unsigned short h = discover(i, 0x01027A3D);
    ASSERT_NE(h, 0);
    EXPECT_EQ(t.DeviceSlot(h), 4u + 10u * i);
    EXPECT_EQ(t.DeviceInterface(h), unsigned{INTERFACE_PCI});
    EXPECT_EQ(t.DeviceBus(h), SLOT_TYPE_LOCAL_PCI);
    EXPECT_EQ(t.SubsystemID(h), 0x01027A3Du);
  }
  EXPECT_EQ(discover(3, 0x01027A3D), 0);
}

// A subsystem id selects by subsystem id only; 0xFFFFFFFF selects by class code only.
TEST_F(YskaTest, YskaFindPciIdXMatchesBySubsystemOrByClass) {
  addArrayClass();
  addController(arrayRoot, 1, 0x11111111, 0x010400);
  addController(arrayRoot, 2, 0x22222222, 0x018000);
  addController(arrayRoot, 3, 0x33333333, 0x010400);
  registerHost();
  struct Case {
    unsigned char index;
    uint32_t subsystem, classCode;
    uint32_t slot; // 0: none found
  } cases[] = {
      {0, 0xFFFFFFFF, 0x010400, 1}, {1, 0xFFFFFFFF, 0x010400, 3}, {2, 0xFFFFFFFF, 0x010400, 0},
      {0, 0x22222222, 0x010400, 2}, {0, 0xFFFFFFFF, 0x018000, 2}, {0, 0x44444444, 0x010400, 0},
  };
  for (const Case &c : cases) {
    ControllerContext ctx = {};
    t.SetupContext(hostHandle, &ctx);
    uint32_t found = t.FindPciIdX(hostHandle, &ctx, c.index, c.classCode, c.subsystem);
    EXPECT_EQ(found, c.slot != 0 ? 1u : 0u) << int(c.index) << " " << std::hex << c.subsystem;
    if (found) {
      EXPECT_EQ(ctx.wSlot, c.slot);
      EXPECT_EQ(ctx.dwSlotType, SLOT_TYPE_LOCAL_PCI);
      EXPECT_NE(ctx.dwInfoMgrObject, 0u);
      t.RegisterCtlrContext(&ctx);
    }
  }
}

// A discovery that asks for index 0, 1, 2 ... goes on from where its walk stopped: each controller's
// record is asked for once, absent controllers are passed over, and a walk from index 0 starts
// afresh (and sees a controller that changed).
TEST_F(YskaTest, YskaFindPciIdXWalksTheControllersOnce) {
  addArrayClass();
  const uint16_t slots[] = {1, 2, 3, 4, 5, 6};
  std::vector<uint32_t> objects;
  for (uint16_t slot : slots) objects.push_back(addController(arrayRoot, slot, 0x409A0E11));
  fakeimgr::setInfo(objects[2], IM_INFO_HOST_DEVICE, {}, IM_STATUS_NOT_PRESENT);
  registerHost();
  fakeimgr::clearJournal();
  auto discoverAll = [&] {
    std::vector<uint16_t> found;
    for (unsigned index = 0; index < 16; ++index) {
      ControllerContext ctx = {};
      t.SetupContext(hostHandle, &ctx);
      if (t.FindPciIdX(hostHandle, &ctx, static_cast<unsigned char>(index), yskatest::kRaidClassCode,
                       0xFFFFFFFF) == 0)
        break;
      found.push_back(ctx.wSlot);
      if (ctx.wCtlrHandle == 0) t.RegisterCtlrContext(&ctx);
    }
    return found;
  };
  EXPECT_EQ(discoverAll(), (std::vector<uint16_t>{1, 2, 4, 5, 6}));
  EXPECT_EQ(fakeimgr::count("InfoMgrGetObjectInfo"), 6u); // one per position, absent one included
  EXPECT_TRUE(fakeimgr::errors().empty());

  fakeimgr::setInfo(objects[2], IM_INFO_HOST_DEVICE, yskatest::hostDeviceInfo(3, 0x409A0E11));
  fakeimgr::clearJournal();
  EXPECT_EQ(discoverAll(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(fakeimgr::count("InfoMgrGetObjectInfo"), 6u);
  EXPECT_TRUE(fakeimgr::errors().empty());
}

// A controller that is already registered comes back as the registered context, handle included,
// and the extra object handle is closed.
TEST_F(YskaTest, YskaRediscoveryHandsBackTheRegisteredContext) {
  addArrayClass();
  addController(arrayRoot, 5, 0x40700E11);
  addController(arrayRoot, 6, 0x40700E11);
  fakeimgr::setInfo(addController(arrayRoot, 7, 0x40700E11), IM_INFO_HOST_DEVICE, {},
                    IM_STATUS_NOT_PRESENT);
  registerHost();
  unsigned short h = discover(0);
  size_t open = fakeimgr::openHandles();
  ControllerContext ctx = {};
  t.SetupContext(hostHandle, &ctx);
  ASSERT_EQ(t.FindPciIdX(hostHandle, &ctx, 0, yskatest::kRaidClassCode, 0xFFFFFFFF), 1u);
  EXPECT_EQ(ctx.wCtlrHandle, h);
  EXPECT_EQ(t.SetupContext(hostHandle, &ctx), &ctx); // a registered context is left as it is
  EXPECT_EQ(ctx.dw20, 0xFFFFFFFFu);
  EXPECT_EQ(fakeimgr::openHandles(), open);
  // The child that is not present is skipped.
  EXPECT_NE(discover(1), 0);
  EXPECT_EQ(discover(2), 0);
}

TEST_F(YskaTest, YskaSetupContextPreparesAFreshRecord) {
  ControllerContext ctx;
  std::memset(&ctx, 0x77, sizeof ctx);
  ctx.wCtlrHandle = 0;
  EXPECT_EQ(t.SetupContext(1, &ctx), &ctx);
  EXPECT_EQ(ctx.wHostHandle, 1);
  EXPECT_EQ(ctx.dwFcHostObject, 0u);
  EXPECT_EQ(ctx.w28, 0);
  EXPECT_EQ(ctx.w30, 0);
  EXPECT_EQ(ctx.dw36, 0u);
  EXPECT_EQ(ctx.dw20, 0xFFFFFFFFu);
  EXPECT_EQ(ctx.dw32, 0x77777777u); // carried unchanged
}

TEST_F(YskaTest, YskaQueriesOfAnUnknownHandle) {
  unsigned char buf[16] = {};
  EXPECT_EQ(t.DeviceSlot(7), 255u);
  EXPECT_EQ(t.DeviceInterface(7), 0u);
  EXPECT_EQ(t.DeviceBus(7), 0u);
  EXPECT_EQ(t.DeviceALPA(7), 0xFFFFFFFFu);
  EXPECT_EQ(t.SubsystemID(7), 255u); // needs a registered handle, as MakeHost does
  EXPECT_EQ(t.isActive(7), 0u);
  EXPECT_EQ(t.VendorId(7, buf), 255u);
  EXPECT_EQ(t.ProductId(7, buf), 255u);
  EXPECT_EQ(t.ProductRevisionLevel(7, buf), 255u);
  EXPECT_EQ(t.MakeHost(1, 7), 255u);
  ControllerContext ctx = {};
  EXPECT_EQ(t.GetTarget(1, 7, &ctx, 0), 0u);
  unsigned char identify[512];
  EXPECT_EQ(t.IdentifyController(7, identify), 255u);
}

TEST_F(YskaTest, YskaIsActiveReadsThePresenceByte) {
  unsigned short h = oneController();
  EXPECT_EQ(t.isActive(h), 0u); // presence unreadable
  fakeimgr::setInfo(controllerObject, IM_INFO_PRESENCE, {0});
  EXPECT_EQ(t.isActive(h), 1u);
  fakeimgr::setInfo(controllerObject, IM_INFO_PRESENCE, {1});
  EXPECT_EQ(t.isActive(h), 0u);
  // A local array controller has no SCSI identity.
  unsigned char buf[16];
  EXPECT_EQ(t.VendorId(h, buf), 255u);
}

// A fibre-channel host adapter, its identity, and an array behind it found by inquiry.
TEST_F(YskaTest, YskaFibreHostAndTheArrayBehindIt) {
  addFibreClass();
  uint32_t hba = addController(fibreRoot, 9, 0xF0F0F0F0, 0x0C0400);
  fakeimgr::setInfo(hba, IM_INFO_FIBRE_DEVICE, yskatest::fibreDeviceInfo(0x10, 0x20, 1, 2, 3));
  uint32_t array = fakeimgr::addChild(hba, IM_RELATION_TARGETS);
  fakeimgr::setInfo(array, IM_INFO_FIBRE_DEVICE,
                    yskatest::fibreDeviceInfo(0x50, 0x60, 0x0A, 0x0B, 0x0C));
  fakeimgr::Answer inquiry;
  inquiry.data.assign(40, 0);
  inquiry.data[0] = 0xEC; // peripheral type 0x0C
  std::memcpy(&inquiry.data[8], "ZORVAN  ", 8);
  std::memcpy(&inquiry.data[16], "MSA STORAGE     ", 16);
  std::memcpy(&inquiry.data[32], "2.10", 4);
  std::memcpy(&inquiry.data[36], "\x01\x02\x03\x04", 4);
  fakeimgr::scriptControl(array, {inquiry});
  registerHost();
  unsigned short host = discover(0, 0xFFFFFFFF, 0x0C0400);
  ASSERT_NE(host, 0);
  EXPECT_EQ(t.DeviceInterface(host), unsigned{INTERFACE_HOST});
  EXPECT_EQ(t.MakeHost(hostHandle, host), 1u);
  EXPECT_EQ(t.DeviceALPA(host), 0x010203u);
  char wwn[WORLD_WIDE_NAME_TEXT_SIZE];
  EXPECT_EQ(t.GetWorldWideName(host, wwn), 0u);
  EXPECT_STREQ(wwn, "2021222324252627");

  ControllerContext ctx = {};
  ctx.dwValid = 1; // as the caller's fresh records have it
  t.SetupContext(hostHandle, &ctx);
  ASSERT_EQ(t.GetTarget(hostHandle, host, &ctx, 0), 1u);
  const auto &inq = lastControl();
  EXPECT_EQ(inq.cdb, (fakeimgr::Bytes{0x12, 0, 0, 0, 0x28, 0}));
  EXPECT_EQ(inq.hostFlags, 0u);
  EXPECT_EQ(ctx.dwInterface, unsigned{INTERFACE_FCM});
  EXPECT_EQ(ctx.dwSlotType, SLOT_TYPE_BEHIND_FIBRE_HOST);
  EXPECT_EQ(ctx.dwOwner, host);
  EXPECT_EQ(ctx.dwALPA, 0x0A0B0Cu);
  EXPECT_EQ(ctx.area.fcArray.bPeripheralType, 0x0C);
  EXPECT_EQ(std::memcmp(ctx.area.fcArray.bInquiry36, "\x01\x02\x03\x04", 4), 0);
  unsigned short target = t.RegisterCtlrContext(&ctx);
  unsigned char vendor[8], product[16], revision[4];
  EXPECT_EQ(t.VendorId(target, vendor), 0u);
  EXPECT_EQ(std::memcmp(vendor, "ZORVAN  ", 8), 0);
  EXPECT_EQ(t.ProductId(target, product), 0u);
  EXPECT_EQ(std::memcmp(product, "MSA STORAGE     ", 16), 0);
  EXPECT_EQ(t.ProductRevisionLevel(target, revision), 0u);
  EXPECT_EQ(std::memcmp(revision, "2.10", 4), 0);
  EXPECT_EQ(t.GetWorldWideName(target, wwn), 0u);
  EXPECT_STREQ(wwn, "6061626364656667");

  // Asked again, the registered array comes back by its names, without a second inquiry.
  fakeimgr::clearJournal();
  ControllerContext again = {};
  ASSERT_EQ(t.GetTarget(hostHandle, host, &again, 0), 1u);
  EXPECT_EQ(again.wCtlrHandle, target);
  EXPECT_TRUE(fakeimgr::controls().empty());
  EXPECT_EQ(t.GetTarget(hostHandle, host, &again, 1), 0u);
}

// A controller without fibre identity becomes a WEXA controller; its targets are remote devices.
TEST_F(YskaTest, YskaWexaControllerAndItsRemoteDevices) {
  unsigned short h = oneController();
  uint32_t remote = fakeimgr::addChild(controllerObject, IM_RELATION_TARGETS);
  IM_REMOTE_DEVICE_INFO info = {};
  info.wDeviceType = 0x0107;
  std::memcpy(info.bVendorId, "VENDOR01", 8);
  std::memcpy(info.bProductId, "PRODUCT-0123456 ", 16);
  info.scsiAddress = {2, 5, 1};
  info.bPort = 3;
  std::memcpy(info.bSerialNumber, "SERIAL-0000000000000000000000042", 32);
  const auto *p = reinterpret_cast<const uint8_t *>(&info);
  fakeimgr::setInfo(remote, IM_INFO_REMOTE_DEVICE, fakeimgr::Bytes(p, p + sizeof info));
  fakeimgr::addChild(controllerObject, IM_RELATION_TARGETS); // unreadable: not found
  EXPECT_EQ(t.MakeHost(hostHandle, h), 1u);
  EXPECT_EQ(t.DeviceInterface(h), unsigned{INTERFACE_WEXA});
  char wwn[WORLD_WIDE_NAME_TEXT_SIZE] = "x";
  EXPECT_EQ(t.GetWorldWideName(h, wwn), 0u);
  EXPECT_STREQ(wwn, "");

  ControllerContext ctx = {};
  t.SetupContext(hostHandle, &ctx);
  ASSERT_EQ(t.GetTarget(hostHandle, h, &ctx, 0), 1u);
  EXPECT_EQ(ctx.wSignature, CONTROLLER_CONTEXT_SIGNATURE);
  EXPECT_EQ(ctx.wVersion, 512);
  EXPECT_EQ(ctx.dwInterface, unsigned{INTERFACE_WEXA});
  EXPECT_EQ(ctx.dwSlotType, SLOT_TYPE_REMOTE_WEXA);
  EXPECT_EQ(ctx.dwOwner, 3u);
  EXPECT_EQ(ctx.dwValid, 1u);
  EXPECT_EQ(ctx.area.remote.bDeviceType, 0x07);
  EXPECT_EQ(ctx.area.remote.bBus, 2);
  EXPECT_EQ(ctx.area.remote.bTarget, 5);
  EXPECT_EQ(ctx.area.remote.bLun, 1);
  unsigned short device = t.RegisterCtlrContext(&ctx);
  unsigned char vendor[8];
  EXPECT_EQ(t.VendorId(device, vendor), 0u);
  EXPECT_EQ(std::memcmp(vendor, "VENDOR01", 8), 0);
  unsigned char revision[4];
  EXPECT_EQ(t.ProductRevisionLevel(device, revision), 255u);
  size_t open = fakeimgr::openHandles();
  ControllerContext again = {};
  ASSERT_EQ(t.GetTarget(hostHandle, h, &again, 0), 1u);
  EXPECT_EQ(again.wCtlrHandle, device);
  EXPECT_EQ(t.GetTarget(hostHandle, h, &again, 1), 0u);
  EXPECT_EQ(fakeimgr::openHandles(), open);

  // The registered contexts are also found by slot type and object, or slot type and owner word;
  // a miss leaves the caller's record as it was.
  using Find = uint32_t (*)(uint32_t, uint32_t, ControllerContext *);
  const auto byObject = reinterpret_cast<Find>(library.symbol("FindCtlrContextByObject"));
  const auto byOwner = reinterpret_cast<Find>(library.symbol("FindCtlrContextByOwner"));
  ASSERT_TRUE(byObject != nullptr && byOwner != nullptr);
  struct Lookup {
    Find find;
    uint32_t slotType, value;
    unsigned short handle; // 0: not found
  } lookups[] = {
      {byObject, SLOT_TYPE_REMOTE_WEXA, ctx.dwInfoMgrObject, device},
      {byObject, SLOT_TYPE_LOCAL_PCI, ctx.dwInfoMgrObject, 0},
      {byOwner, SLOT_TYPE_REMOTE_WEXA, 3, device},
      {byOwner, SLOT_TYPE_REMOTE_WEXA, 4, 0},
  };
  for (const Lookup &l : lookups) {
    ControllerContext found;
    std::memset(&found, 0x5A, sizeof found);
    EXPECT_EQ(l.find(l.slotType, l.value, &found), l.handle != 0 ? 1u : 0u) << l.value;
    EXPECT_EQ(found.wCtlrHandle, l.handle != 0 ? l.handle : 0x5A5A) << l.value;
  }
}

} // namespace

// A host registered again in the same process (a second discovery engine) finds its controllers
// again: the contexts that stayed registered keep their handles and take the information
// manager's new objects, so their requests reach the controllers.
TEST_F(YskaTest, YskaRediscoveryAfterUnregistrationTakesTheNewObjects) {
  addArrayClass();
  uint32_t first = addController(arrayRoot, 5, 0x40700E11);
  uint32_t second = addController(arrayRoot, 6, 0x40700E11);
  fakeimgr::setInfo(first, IM_INFO_PRESENCE, {0});
  fakeimgr::setInfo(second, IM_INFO_PRESENCE, {0});
  registerHost();
  unsigned short a = discover(0), b = discover(1);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_EQ(t.isActive(a), 1u);
  t.UnRegisterHostContext(1);
  EXPECT_EQ(fakeimgr::openHandles(), 0u);
  EXPECT_EQ(t.isActive(a), 0u) << "no request after unregistration";

  registerHost();
  EXPECT_EQ(discover(0), a);
  EXPECT_EQ(discover(1), b);
  EXPECT_EQ(discover(2), 0);
  EXPECT_EQ(t.isActive(a), 1u);
  EXPECT_EQ(t.isActive(b), 1u);
  EXPECT_EQ(fakeimgr::openHandles(), 3u); // the class and the two controllers, once each
  t.UnRegisterHostContext(1);
  EXPECT_EQ(fakeimgr::openHandles(), 0u);
}
