// The call table as a caller binds it: versions, empty places, the stubs' constants.
#include "lcalltbl.h"
#include "yska_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using yskatest::YskaLibrary;

// Both accepted version numbers must fill the table with identical contents, so the version passed
// in decides only whether binding happens, not what is bound.
TEST(YskaCallTable, VersionsBindTheSameTable) {
  YskaLibrary library;
  ASSERT_TRUE(library.loaded());
  CallTable t256, t512;
  // The two tables start with different fill bytes. A place that the binding skipped would keep
  // 0xAB in one and 0xCD in the other, and the memcmp below would catch it.
  std::memset(&t256, 0xAB, sizeof t256);
  std::memset(&t512, 0xCD, sizeof t512);
  EXPECT_EQ(library.loadCallTable(YSKA_VERSION_256, &t256), 1u);
  EXPECT_EQ(library.loadCallTable(YSKA_VERSION_512, &t512), 1u);
  EXPECT_EQ(std::memcmp(&t256, &t512, sizeof t256), 0);
  EXPECT_EQ(t512.Empty111, nullptr);
  EXPECT_EQ(t512.Empty112, nullptr);
  EXPECT_EQ(t512.Empty113, nullptr);
  // The bound table reports 512 even when it was requested as YSKA_VERSION_256, so a caller can't
  // read its own requested version back from it.
  EXPECT_EQ(t512.GetYSKAVersion(), 512u);
  EXPECT_EQ(t256.GetYSKAVersion(), 512u);
  // Every other place is bound, each to the function exported under its name.
  const void *const *places = reinterpret_cast<const void *const *>(&t512);
  // The table is read as a plain array of pointers, which holds only while each member is one
  // function pointer and the order is kept. Comparing two booleans tests both directions at once:
  // places 111 to 113, counted from zero, must be null and every other place must not be.
  for (int i = 0; i < YSKA_CALL_TABLE_PLACES; ++i)
    EXPECT_EQ(places[i] == nullptr, i >= 111 && i <= 113) << "place " << i;
  // Being non-null does not show that a place holds the right function, so three places are
  // compared with the addresses of the library's exports. A shifted member would fail here
  // although the loop above passes.
  EXPECT_EQ(reinterpret_cast<void *>(t512.SCSIInquiry), library.symbol("SCSIInquiry"));
  EXPECT_EQ(reinterpret_cast<void *>(t512.GetEisaId), library.symbol("GetEisaId"));
  EXPECT_EQ(reinterpret_cast<void *>(t512.ManageOSRegistration), library.symbol("ManageOSRegistration"));
}

TEST(YskaCallTable, RefusedBindingWritesNothing) {
  YskaLibrary library;
  ASSERT_TRUE(library.loaded());
  CallTable t;
  std::memset(&t, 0x5A, sizeof t);
  // The copy is taken after the fill, so the later memcmp covers the whole table and finds even a
  // single place written before the refusal.
  CallTable before = t;
  EXPECT_EQ(library.loadCallTable(0x0300, &t), 0u);
  EXPECT_EQ(library.loadCallTable(0, &t), 0u);
  EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
  // An accepted version does not help when there is no table to fill: the answer is 0, the same as
  // for an unknown version.
  EXPECT_EQ(library.loadCallTable(YSKA_VERSION_512, nullptr), 0u);
}

} // namespace

#include <functional>
#include <string>
#include <vector>

namespace {

using yskatest::YskaTest;

// Every stub answers its constant, leaves the buffer it is given as it was and does not touch
// the last-error word.
TEST_F(YskaTest, YskaStubsAnswerTheirConstantsAndTouchNothing) {
  unsigned short h = oneController();
  // The last-error word is set once, before the loop. Each stub has to leave it alone, so it must
  // still read COMMANDRESULT_LIGHT after the last one.
  setLastError(h, COMMANDRESULT_LIGHT);
  unsigned char buf[64];
  std::memset(buf, 0xA5, sizeof buf);
  ControllerContext ctx;
  // GetEisaId and FindPciId take a context instead of the plain buffer, so the context gets the
  // same 0xA5 pattern and is checked in the same way.
  std::memset(&ctx, 0xA5, sizeof ctx);
  void *p = buf;
  // The stubs return different types. Widening each answer to uint64_t lets one table hold them
  // all: pointers pass through uintptr_t, and for the two void Delete stubs the lambda itself
  // supplies the 0, so those rows really test only the untouched state.
  struct Stub {
    const char *name;
    std::function<uint64_t()> call;
    uint64_t expected;
  };
  // The lambdas capture by reference, so the handle, buffer and context must outlive this vector.
  // The expected answers fall into three groups: 255, 0, and 0x81 for the three slot and function
  // configuration reads.
  const std::vector<Stub> stubs = {
      {"GetEisaId", [&] { return t.GetEisaId(1, &ctx, 0); }, 0},
      {"FindPciId", [&] { return t.FindPciId(1, &ctx, 0); }, 0},
      {"IdentifyPhysicalDrive", [&] { return t.IdentifyPhysicalDrive(h, 0, p); }, 255},
      {"PassThroughOperation",
       [&] { return t.PassThroughOperation(h, 0, 0, 0, p, 6, p, 8, 1, p); }, 255},
      {"FlushCache", [&] { return t.FlushCache(h, 1); }, 255},
      {"NotifyOnEvent", [&] { return t.NotifyOnEvent(h, p); }, 255},
      {"CancelEventNotify", [&] { return t.CancelEventNotify(h); }, 255},
      {"SetMnPThresholds", [&] { return t.SetMnPThresholds(h, 1, p); }, 255},
      {"SenseMnPThresholds", [&] { return t.SenseMnPThresholds(h, 1, p); }, 255},
      {"SenseMnPViolations", [&] { return t.SenseMnPViolations(h, p); }, 255},
      {"GetBootDriveSettings", [&] { return t.GetBootDriveSettings(1, p); }, 0},
      {"SetBootDriveSettings", [&] { return t.SetBootDriveSettings(1, p); }, 0},
      {"GetLocaleSettings", [&] { return t.GetLocaleSettings(1, p); }, 0},
      {"GetPrimaryOS", [&] { return t.GetPrimaryOS(1, p); }, 0},
      {"GetSystemId", [&] { return t.GetSystemId(1, p); }, 0},
      {"GetSystemRomDate", [&] { return t.GetSystemRomDate(1, p); }, 0},
      {"GetFailSafeSettings", [&] { return t.GetFailSafeSettings(1, p); }, 0},
      {"GetControllerOrder", [&] { return t.GetControllerOrder(1, p); }, 0},
      {"GetErrorLog", [&] { return t.GetErrorLog(h, p, 64); }, 255},
      {"ReadSlotConfiguration", [&] { return t.ReadSlotConfiguration(1); }, 0x81},
      {"ReadFunctionConfiguration", [&] { return t.ReadFunctionConfiguration(1, 2); }, 0x81},
      {"ReadPhysicalSlot", [&] { return t.ReadPhysicalSlot(1); }, 0x81},
      {"pCloneFcHostContext",
       [&] { return reinterpret_cast<uintptr_t>(t.pCloneFcHostContext(h, p)); }, 0},
      {"pCloneFcRootWrapper",
       [&] { return reinterpret_cast<uintptr_t>(t.pCloneFcRootWrapper(h, p)); }, 0},
      {"DeleteFcHostContext", [&] { t.DeleteFcHostContext(h, p); return 0; }, 0},
      {"DeleteFcRootWrapper", [&] { t.DeleteFcRootWrapper(h, p); return 0; }, 0},
      {"StartInactiveDeviceIteration", [&] { return t.StartInactiveDeviceIteration(); }, 255},
      {"GetNextInactiveDevice", [&] { return t.GetNextInactiveDevice(); }, 255},
      {"GetFcEventCounter", [&] { return t.GetFcEventCounter(h); }, 255},
      {"TurnOffLaser", [&] { return t.TurnOffLaser(h); }, 255},
      {"DropHandled", [&] { return t.DropHandled(h); }, 255},
      {"ResetLoop", [&] { return t.ResetLoop(h); }, 255},
      {"CollectBuffer", [&] { return t.CollectBuffer(h, p, 64, p); }, 255},
      {"FreeCollectBuffer", [&] { return t.FreeCollectBuffer(h); }, 255},
      {"GetFcLinkErrorCounter", [&] { return t.GetFcLinkErrorCounter(h); }, 255},
      {"GetResidentFCMNGRVersion", [&] { return t.GetResidentFCMNGRVersion(); }, 255},
      {"GetRemoteFCMNGRVersion", [&] { return t.GetRemoteFCMNGRVersion(h); }, 255},
      {"StartCtlrPerfMonitoring", [&] { return t.StartCtlrPerfMonitoring(h); }, 255},
      {"SampleCtlrPerf", [&] { return t.SampleCtlrPerf(h); }, 255},
      {"StopCtlrPerfMonitoring", [&] { return t.StopCtlrPerfMonitoring(h); }, 255},
      {"GetSystemProductId", [&] { return t.GetSystemProductId(p); }, 0},
      {"PassThroughFCSCSI3", [&] { return t.PassThroughFCSCSI3(h, p, 6, p, 8, 1, p); }, 255},
      // No firmware is ever sent, so a flash is never reported done.
      {"FlashFirmware", [&] { return t.FlashFirmware(h, p, 64); }, 255},
      {"ResetController", [&] { return t.ResetController(h); }, 0},
      {"isFibreHost", [&] { return t.isFibreHost(h); }, 0},
  };
  // A wrong answer or last error is recorded with EXPECT and the loop goes on to the next stub. A
  // changed byte stops the test through ASSERT, because the pattern would then be spoiled for the
  // stubs that follow.
  for (const Stub &stub : stubs) {
    EXPECT_EQ(stub.call(), stub.expected) << stub.name;
    EXPECT_EQ(t.GetErrorResultCode(), COMMANDRESULT_LIGHT) << stub.name;
    for (unsigned char b : buf)
      ASSERT_EQ(b, 0xA5) << stub.name;
    const auto *c = reinterpret_cast<const unsigned char *>(&ctx);
    for (size_t i = 0; i < sizeof ctx; ++i)
      ASSERT_EQ(c[i], 0xA5) << stub.name;
  }
  // The journal is not cleared between stubs, so this single check covers all of them: none,
  // FlashFirmware and ResetController included, passed a control request down.
  EXPECT_TRUE(fakeimgr::controls().empty());
}

} // namespace
