// The short scheduler slice a receiving thread asks for, and its setting.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "testing/temp_root.h"
#include "zrvagent/agent_config.h"
#include "zrvagent/sched_slice.h"

namespace {

struct Attr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;
  uint64_t deadline;
  uint64_t period;
};

// The calling thread's attributes; all zero where the kernel does not tell them.
Attr current() {
  Attr a{};
  if (syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0) a = Attr{};
  return a;
}

// Runs `body` on a thread of its own, so that no change outlives the test.
template <class F> void onOwnThread(F body) {
  std::thread t(body);
  t.join();
}

TEST(SchedSlice, AsksForTheSliceOnTheCallingThreadAlone) {
  if (current().runtime == 0) GTEST_SKIP() << "this kernel reports no slice of a SCHED_OTHER thread (before Linux 6.12)";
  const uint64_t mainSlice = current().runtime;
  onOwnThread([] {
    // A nice value the thread was given stays as it was.
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 3), 0);
    const uint64_t before = current().runtime;
    // Nothing is asked for 0 or a value out of range.
    for (long refused : {0L, ZRV_MIN_SLICE_US - 1, ZRV_MAX_SLICE_US + 1, -5L}) {
      EXPECT_EQ(zrv_ask_scheduler_slice(refused), 0) << refused;
      EXPECT_EQ(current().runtime, before) << refused;
    }
    EXPECT_EQ(zrv_ask_scheduler_slice(100), 1);
    const Attr after = current();
    EXPECT_EQ(after.runtime, 100000u);
    EXPECT_EQ(after.policy, static_cast<uint32_t>(SCHED_OTHER));
    EXPECT_EQ(after.nice, 3);
    EXPECT_EQ(zrv_ask_scheduler_slice(2500), 1);
    EXPECT_EQ(current().runtime, 2500000u);
  });
  EXPECT_EQ(current().runtime, mainSlice); // the test's own thread is untouched
}

TEST(SchedSlice, SettingFromZmaConf) {
  struct Case {
    const char *conf; // nullptr: no zma.conf
    long slice;
    bool logged;
  };
  const Case cases[] = {
      {nullptr, ZRV_DEFAULT_SLICE_US, false},
      {"zmaXSocketBase 30000\n", ZRV_DEFAULT_SLICE_US, false},
      {"zmaXSliceMicroseconds 0\n", 0, false},
      {"ZMAXSLICEMICROSECONDS 2000\n", 2000, false},
      {"zmaXSliceMicroseconds 100000\n", 100000, false},
      {"zmaXSliceMicroseconds 99\n", ZRV_DEFAULT_SLICE_US, true},
      {"zmaXSliceMicroseconds 100001\n", ZRV_DEFAULT_SLICE_US, true},
      {"zmaXSliceMicroseconds -1\n", ZRV_DEFAULT_SLICE_US, true},
      {"zmaXSliceMicroseconds short\n", ZRV_DEFAULT_SLICE_US, true},
  };
  for (const Case &c : cases) {
    zrv::testing::TempRoot root;
    if (c.conf != nullptr) root.writeFile(ZRV_ZMA_CONF, c.conf);
    testing::internal::CaptureStderr();
    EXPECT_EQ(zrv_link_slice_microseconds(), c.slice) << (c.conf ? c.conf : "(no file)");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("zmaXSliceMicroseconds must be") != std::string::npos, c.logged) << log;
  }
}

} // namespace
