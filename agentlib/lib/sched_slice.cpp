// The short scheduler slice a receiving thread asks for (zrvagent/sched_slice.h).
#include "zrvagent/sched_slice.h"

#include "zrvagent/agent_config.h"
#include "zrvagent/agentlog.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

// The kernel's struct sched_attr (its first version, 48 bytes; later fields are optional).
struct SchedAttr {
  uint32_t size;
  uint32_t sched_policy;
  uint64_t sched_flags;
  int32_t sched_nice;
  uint32_t sched_priority;
  uint64_t sched_runtime;
  uint64_t sched_deadline;
  uint64_t sched_period;
};
static_assert(sizeof(SchedAttr) == 48, "sched_attr, first version");

constexpr uint64_t kResetOnFork = 0x01; // SCHED_FLAG_RESET_ON_FORK

} // namespace

extern "C" {

int zrv_ask_scheduler_slice(long microseconds) {
  if (microseconds < ZRV_MIN_SLICE_US || microseconds > ZRV_MAX_SLICE_US)
    return 0;
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0)
    return 0;
  // A real-time, deadline or idle thread is left as its owner set it.
  if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH)
    return 0;
  attr.size = sizeof attr;
  attr.sched_flags &= kResetOnFork;
  attr.sched_runtime = static_cast<uint64_t>(microseconds) * 1000;
  attr.sched_deadline = 0;
  attr.sched_period = 0;
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0 ? 1 : 0;
}

long zrv_link_slice_microseconds(void) {
  char text[64];
  if (!zrv_zma_setting("zmaXSliceMicroseconds", text, sizeof text))
    return ZRV_DEFAULT_SLICE_US;
  int refused = 0;
  const long us = zrv_zma_milliseconds("zmaXSliceMicroseconds", -1, 0, ZRV_MAX_SLICE_US, &refused);
  if (us == 0 || us >= ZRV_MIN_SLICE_US)
    return us;
  agentlog_fprintf(stderr, "zmaXSliceMicroseconds must be 0 or %ld-%ld microseconds; %ld is used\n", ZRV_MIN_SLICE_US,
                   ZRV_MAX_SLICE_US, ZRV_DEFAULT_SLICE_US);
  return ZRV_DEFAULT_SLICE_US;
}

} // extern "C"
