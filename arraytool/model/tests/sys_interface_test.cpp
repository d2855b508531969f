/*
 * Checks how the system interface finds, binds and releases the library that carries its calls,
 * and what it answers when there is none. The loading tests open small libraries from disk: one
 * that counts registrations, one without the needed entry point, and a path that does not exist. A
 * bound interface registers a host context, and the last interface that shares the binding
 * unregisters it. The final test passes in a call table directly, so it needs no library and looks
 * only at how arguments and results are translated.
 */
#include "model_fixture.h"
#include "model/commands/sys_interface.h"

#include <dlfcn.h>

#include <string>

namespace {

// Opens the same library file as the interface under test. The loader hands out one loaded image
// for both, so the counters read here are the ones the interface moves. Holding this handle also
// keeps the image, and with it the counts, in memory after the interfaces have closed theirs.
struct FakeLibrary {
  void *handle = dlopen(FAKE_YSKA_PATH, RTLD_NOW);
  int registered() { return reinterpret_cast<int (*)()>(dlsym(handle, "fakeYskaRegistered"))(); }
  int unregistered() { return reinterpret_cast<int (*)()>(dlsym(handle, "fakeYskaUnregistered"))(); }
  const HostContextRecord *last() {
    return reinterpret_cast<const HostContextRecord *(*)()>(dlsym(handle, "fakeYskaLastRecord"))();
  }
  ~FakeLibrary() { dlclose(handle); }
};

TEST(SysInterface, LibraryNameTable) {
  int rows = 0;
  // The table has no stored length: a row with host id 0 ends it, so index 16 is the last of the
  // 17 rows.
  for (const LibraryName *row = kLibraryNames; row->hostId != 0; ++row)
    ++rows;
  EXPECT_EQ(rows, 17);
  EXPECT_EQ(kLibraryNames[16].hostId, 140);
  EXPECT_STREQ(kLibraryNames[16].fileName, "libYSKA.so");
}

TEST(SysInterface, UnknownHostIdOpensNothingAndAnswers255) {
  QHostContext host(77, "a", "b");
  testing::internal::CaptureStdout();
  QSysInterface sys(host);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(sys.isLoaded());
  EXPECT_EQ(sys.hostHandle(), 0);
  EXPECT_EQ(sys.callTable(), nullptr);
  std::uint8_t buf[512];
  EXPECT_EQ(sys.IdentifyController(150, buf), 255u);
  // A nonzero start value shows that the failed call leaves the word as it was.
  std::uint16_t word = 9;
  EXPECT_FALSE(sys.GetErrorResultCode(word));
  EXPECT_EQ(word, 9);
  EXPECT_FALSE(sys.isActive(150));
  EXPECT_EQ(sys.DeviceSlot(150), 0);
  char wwn[17];
  // Filled with a visible character first, so the zeros found afterwards must come from the call,
  // which clears the buffer even when it answers 255.
  std::memset(wwn, 'x', sizeof wwn);
  EXPECT_EQ(sys.GetWorldWideName(150, wwn, 17), 255u);
  for (char c : wwn)
    EXPECT_EQ(c, 0);
}

TEST(SysInterface, FailedLoadPrintsOneLine) {
  QHostContext host;
  testing::internal::CaptureStdout();
  QSysInterface sys(host, std::string("/nonexistent/libYSKA.so"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(sys.isLoaded());
  ASSERT_FALSE(out.empty());
  // The first newline is also the last character, so there is exactly one line. The check for
  // empty output above must come first, because size() - 1 would wrap around.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

// The library itself opens, so unlike a failed load this prints nothing. The interface stays
// unbound all the same.
TEST(SysInterface, LibraryWithoutLoadCallTableStaysUnbound) {
  QHostContext host;
  testing::internal::CaptureStdout();
  QSysInterface sys(host, std::string(FAKE_YSKA_NOSYM_PATH));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(sys.isLoaded());
}

TEST(SysInterface, BindsRegistersAndUnregistersOnce) {
  FakeLibrary lib;
  ASSERT_NE(lib.handle, nullptr);
  // The counters belong to the whole process, so the test works with differences from these
  // starting values.
  int reg0 = lib.registered(), unreg0 = lib.unregistered();
  std::string longText(200, 'T');
  QHostContext host(140, longText, "second");
  {
    QSysInterface sys(host, std::string(FAKE_YSKA_PATH));
    ASSERT_TRUE(sys.isLoaded());
    EXPECT_NE(sys.hostHandle(), 0);
    EXPECT_TRUE(sys.isActive(150));
    const HostContextRecord *rec = lib.last();
    EXPECT_EQ(rec->wSignature, 0x4348);
    EXPECT_EQ(rec->wVersion, 0x0200);
    EXPECT_EQ(rec->dwHostContextId, 140u);
    // Only 128 of the 200 characters are kept. They are compared by length, so the check does not
    // rely on a terminator behind them.
    EXPECT_EQ(std::string(rec->szHostText1, 128), std::string(128, 'T'));
    EXPECT_STREQ(rec->szHostText2, "second");

    // Assignment shares the other's binding: nothing is registered or released twice.
    QHostContext otherHost(140, "", "");
    QSysInterface other(otherHost, std::string(FAKE_YSKA_PATH));
    EXPECT_EQ(lib.registered() - reg0, 2);
    other = sys;
    EXPECT_EQ(lib.unregistered() - unreg0, 1) << "the replaced binding was released";
    EXPECT_EQ(other.hostHandle(), sys.hostHandle());

    // A copy registers a host context of its own.
    QSysInterface copy(sys);
    EXPECT_EQ(lib.registered() - reg0, 3);
    EXPECT_NE(copy.hostHandle(), sys.hostHandle());
  }
  // The three releases are the binding that the assignment replaced, the one that sys and other
  // share, and the copy's own. The shared one must wait for its second user and then count once.
  EXPECT_EQ(lib.unregistered() - unreg0, 3) << "every host handle unregistered exactly once";
}

// The raw answers have different senses: isActive() is true for status 0, while RescanSystem() is
// true for 1. Setting and getting the parameters use the same place 28 and differ in argument 2,
// which is 1 for set and 0 for get.
TEST(SysInterface, FlagWrappers) {
  FakeCallTable fake;
  QHostContext host;
  QSysInterface sys(host, fake.table());
  fake.answer(60, 0);
  EXPECT_TRUE(sys.isActive(150));
  fake.answer(60, 1);
  EXPECT_FALSE(sys.isActive(150));
  fake.answer(107, 1);
  EXPECT_TRUE(sys.RescanSystem());
  fake.answer(28, 0);
  std::uint8_t buf[128];
  sys.SetMnPParameters(150, 9, buf);
  EXPECT_EQ(fake.last(28)->u(2), 1u);
  sys.GetMnPParameters(150, 9, buf);
  EXPECT_EQ(fake.last(28)->u(2), 0u);
}

} // namespace
