/*
 * Drives the library under test through its call table while a fake information manager plays the
 * other side. SetUp resets the fake and fills the table t; the helpers then build on one another:
 * a class root, controllers below it, registerHost, and discover, which yields the controller
 * handle that commands take. oneController runs that whole chain, and TearDown turns errors the
 * fake has collected into test failures.
 */
#include "yska_fixture.h"
#include "byte_order.h"

#include "infomgr.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace yskatest {

Bytes hostDeviceInfo(uint16_t slot, uint32_t subsystem, uint32_t classCode) {
  IM_HOST_DEVICE_INFO info = {};
  info.dwBusType = 5;
  info.wSlotNumber = slot;
  info.wPciVendorId = 0x0E11;
  info.wPciDeviceId = 0xB060;
  info.dwPciClassCode = classCode;
  info.dwPciSubsystemId = subsystem;
  const auto *p = reinterpret_cast<const uint8_t *>(&info);
  return Bytes(p, p + sizeof info);
}

// Both 8-byte names count up from their first byte, so nodeFirst 0x50 gives 50 51 up to 57 in
// bytes 0-7; portFirst fills bytes 8-15 in the same way.
Bytes fibreDeviceInfo(uint8_t nodeFirst, uint8_t portFirst, uint8_t domain, uint8_t area,
                      uint8_t port) {
  Bytes b(20, 0);
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<uint8_t>(nodeFirst + i);
    b[8 + i] = static_cast<uint8_t>(portFirst + i);
  }
  b[16] = 1;
  b[17] = domain;
  b[18] = area;
  b[19] = port;
  return b;
}

uint32_t big32(const uint8_t *p) { return zrv_be32(p); }

namespace {
const char *const kLibraryPath = ZRV_LIB_DIR "/libYSKA.so";
}

YskaLibrary::YskaLibrary() { load(); }
YskaLibrary::~YskaLibrary() { unload(); }

void YskaLibrary::load() {
  // A repeated call must not take a second dlopen reference, because unload drops just one and the
  // library would then stay resident.
  if (handle_ == nullptr)
    handle_ = dlopen(kLibraryPath, RTLD_NOW | RTLD_LOCAL);
}

void YskaLibrary::unload() {
  if (handle_ != nullptr)
    dlclose(handle_);
  // Clearing the handle lets the destructor run after an explicit unload without closing twice.
  // Addresses obtained from symbol() must not be used once the library is gone.
  handle_ = nullptr;
}

void *YskaLibrary::symbol(const char *name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

uint32_t YskaLibrary::loadCallTable(uint16_t version, CallTable *table) const {
  auto load = reinterpret_cast<PFN_LoadCallTable>(symbol("LoadCallTable"));
  return load != nullptr ? load(version, table) : 0;
}

bool yskaLoaded() {
  // RTLD_NOLOAD yields a handle just when the library is already resident, but that handle counts
  // as a reference and has to be closed, or the question itself would keep the library loaded.
  void *handle = dlopen(kLibraryPath, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr)
    dlclose(handle);
  return handle != nullptr;
}

void YskaTest::SetUp() {
  fakeimgr::reset();
  setenv(YSKA_RETRY_DELAY_MS_ENV, "0", 1);
  ASSERT_TRUE(library.loaded()) << dlerror();
  ASSERT_EQ(library.loadCallTable(YSKA_VERSION_512, &t), 1u);
}

void YskaTest::TearDown() {
  for (const std::string &e : fakeimgr::errors())
    ADD_FAILURE() << "information manager: " << e;
}

uint32_t YskaTest::addArrayClass() {
  arrayRoot = fakeimgr::addClass({IM_CLASS_HOST_ARRAY, IM_CLASS_HOST_ARRAY_SHORT});
  return arrayRoot;
}

uint32_t YskaTest::addFibreClass() {
  fibreRoot = fakeimgr::addClass({IM_CLASS_FIBRE_CHANNEL, IM_CLASS_FIBRE_CHANNEL_SHORT});
  return fibreRoot;
}

uint32_t YskaTest::addController(uint32_t classRoot, uint16_t slot, uint32_t subsystem,
                                 uint32_t classCode) {
  uint32_t object = fakeimgr::addChild(classRoot, IM_RELATION_CONTROLLERS);
  fakeimgr::setInfo(object, IM_INFO_HOST_DEVICE, hostDeviceInfo(slot, subsystem, classCode));
  return object;
}

unsigned short YskaTest::registerHost() {
  HostContextRecord record = {};
  record.wSignature = HOST_CONTEXT_SIGNATURE;
  record.wVersion = YSKA_VERSION_512;
  record.dwHostContextId = 140;
  // discover passes this stored handle on, so a host has to be registered before it is called.
  hostHandle = t.RegisterHostContext(&record);
  EXPECT_EQ(record.wHostHandle, hostHandle);
  return hostHandle;
}

unsigned short YskaTest::discover(unsigned char index, uint32_t subsystem, uint32_t classCode) {
  ControllerContext ctx = {};
  t.SetupContext(hostHandle, &ctx);
  if (t.FindPciIdX(hostHandle, &ctx, index, classCode, subsystem) == 0)
    return 0;
  // A non-zero handle in the context means the controller is already registered, so it is reused
  // rather than registered again.
  return ctx.wCtlrHandle != 0 ? ctx.wCtlrHandle : t.RegisterCtlrContext(&ctx);
}

unsigned short YskaTest::oneController() {
  addArrayClass();
  controllerObject = addController(arrayRoot, 3, 0x40700E11);
  EXPECT_EQ(registerHost(), 1);
  unsigned short h = discover(0);
  EXPECT_NE(h, 0);
  // Set-up traffic is dropped here so that a test sees the commands it issues itself.
  fakeimgr::clearJournal();
  return h;
}

// The answer is scripted on controllerObject, so h must be the handle that oneController returned.
void YskaTest::setLastError(unsigned short h, COMMANDRESULT word) {
  fakeimgr::Answer answer;
  if (word == COMMANDRESULT_LIGHT)
    answer.deviceStatus = 0x08; // BUSY
  else if (word == COMMANDRESULT_HARD)
    answer.commandStatus = 3;
  uint32_t object = controllerObject;
  fakeimgr::scriptControl(object, {answer});
  uint8_t buf[512];
  t.SenseControllerParams(h, buf);
  EXPECT_EQ(t.GetErrorResultCode(), word);
  // The scripted answer is replaced by an empty list so that it does not steer the test's own
  // commands.
  fakeimgr::scriptControl(object, {});
  fakeimgr::clearJournal();
}

const fakeimgr::Control &YskaTest::lastControl() {
  static const fakeimgr::Control none;
  const auto &controls = fakeimgr::controls();
  EXPECT_FALSE(controls.empty());
  return controls.empty() ? none : controls.back();
}

} // namespace yskatest
