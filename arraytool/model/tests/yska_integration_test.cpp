// The system interface and a few commands through the real device-access library.
#include "model/commands/command_cache.h"
#include "fake_imgr.h"
#include "infomgr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// The device-access library keeps process-wide caches that it makes on first use and never frees;
// once the library is closed, the leak checker sees them as lost. Nothing of this program's own is
// allocated under host registration.
extern "C" const char *__lsan_default_suppressions() { return "leak:QSysInterface::RegisterHostContext\n"; }

namespace {

class AlwaysValid : public ICommandCapabilitySet {
public:
  bool isValid() const override { return true; }
  ICommandCapabilitySet *clone() const override { return new AlwaysValid; }
};

class YskaIntegration : public ::testing::Test {
protected:
  void SetUp() override {
    fakeimgr::reset();
    setenv(YSKA_RETRY_DELAY_MS_ENV, "0", 1);
    std::uint32_t root = fakeimgr::addClass({IM_CLASS_HOST_ARRAY, IM_CLASS_HOST_ARRAY_SHORT});
    controllerObject = fakeimgr::addChild(root, IM_RELATION_CONTROLLERS);
    IM_HOST_DEVICE_INFO info = {};
    info.dwBusType = 5;
    info.wSlotNumber = 3;
    info.wPciVendorId = 0x0E11;
    info.wPciDeviceId = 0xB060;
    info.dwPciClassCode = 0x010400;
    info.dwPciSubsystemId = 0x40700E11;
    const auto *p = reinterpret_cast<const std::uint8_t *>(&info);
    fakeimgr::setInfo(controllerObject, IM_INFO_HOST_DEVICE, fakeimgr::Bytes(p, p + sizeof info));
  }
  void TearDown() override {
    for (const std::string &e : fakeimgr::errors())
      ADD_FAILURE() << "information manager: " << e;
  }

  // Finds and registers the first array controller through the bound table.
  std::uint16_t discover(QSysInterface &sys) {
    const CallTable *t = sys.callTable();
    ControllerContext ctx = {};
    t->SetupContext(sys.hostHandle(), &ctx);
    if (t->FindPciIdX(sys.hostHandle(), &ctx, 0, 0x010400, 0xFFFFFFFF) == 0)
      return 0;
    return ctx.wCtlrHandle != 0 ? ctx.wCtlrHandle : t->RegisterCtlrContext(&ctx);
  }

  static fakeimgr::Answer withData(std::uint8_t fill, std::size_t n) {
    fakeimgr::Answer a;
    a.data.assign(n, fill);
    for (std::size_t i = 0; i < n; ++i)
      a.data[i] = static_cast<std::uint8_t>(fill + i);
    return a;
  }

  std::uint32_t controllerObject = 0;
  QHostContext host;
  AlwaysValid caps;
};

TEST_F(YskaIntegration, LoadsByNameAndRunsCommands) {
  testing::internal::CaptureStdout();
  QBusInterface sys(host);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(sys.isLoaded());
  EXPECT_EQ(sys.hostHandle(), 1);
  std::uint16_t h = discover(sys);
  ASSERT_EQ(h, 150);
  EXPECT_EQ(sys.DeviceSlot(h), 3);

  QCache cache(sys, h, 4, 64, 32, 32, &caps);
  fakeimgr::clearJournal();
  fakeimgr::scriptControl(controllerObject, {withData(0x10, 512)});
  QCmdIdController id;
  cache.get(id);
  EXPECT_TRUE(id.isLoaded());
  EXPECT_FALSE(cache.hasErrors());
  EXPECT_EQ(id.bytes()[5], 0x15);
  ASSERT_FALSE(fakeimgr::controls().empty());
  EXPECT_EQ(fakeimgr::controls().back().command, 0x11);
  QCmdIdController again;
  cache.get(again);
  EXPECT_EQ(fakeimgr::controls().size(), 1u) << "served from the cache";

  fakeimgr::scriptControl(controllerObject, {withData(0x40, 512)});
  QCmdSetLogDrvConfig config(2);
  cache.get(config);
  EXPECT_TRUE(config.isLoaded());
  EXPECT_EQ(config.bytes()[0], 0x40);
  EXPECT_EQ(fakeimgr::controls().back().command, 0x50);

  // A hard controller failure maps to 240 with detail 4: error 517.
  fakeimgr::Answer hard;
  hard.commandStatus = 3;
  fakeimgr::scriptControl(controllerObject, {hard});
  QCmdSenseCacheStatus status;
  cache.get(status);
  EXPECT_EQ(status.status(), 240);
  EXPECT_EQ(status.detail(), 4);
  ASSERT_TRUE(cache.hasErrors());
  EXPECT_EQ(cache.errorList().begin()->code(), 517);

  // A flash through the library is not supported: 516, not a silent success.
  cache.clearErrors();
  std::uint8_t image[64] = {1, 2, 3};
  cache.flashFirmware(image, sizeof image);
  ASSERT_TRUE(cache.hasErrors());
  EXPECT_EQ(cache.errorList().begin()->code(), 516);
}

} // namespace
