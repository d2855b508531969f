// The management daemon's start-up of the health core, without its request thread: a benchmark
// plays the request thread itself, on a clock that moves only when it says so and with delays
// counted, not slept.
#ifndef ZRV_BENCH_HEALTH_CORE_H
#define ZRV_BENCH_HEALTH_CORE_H

#include "glue_runtime.h"
#include "health_host.h"

extern "C" {
#include "zasm_context.h"
}
#include "zasm_ioctl.h"

#include <cstdio>

// Loads and initialises the core on `host`; false (with a message) when it refuses.
inline bool startCore(zrv::sim::health::HealthHost &host) {
  if (!host.load()) return std::fprintf(stderr, "the core refused the server\n"), false;
  ZasmInstance &inst = host.instance();
  uint8_t params[ZASM_PARAM_SIZE] = {};
  auto arg = reinterpret_cast<uintptr_t>(params);
  if (zasmc_common_ioctl(ZASM_CW_PARAMS, ZASM_NODE_EVENT, arg, 1, &inst) ||
      zasmc_common_ioctl(ZASM_CW_INIT, ZASM_NODE_EVENT, arg, 1, &inst))
    return std::fprintf(stderr, "the core did not start\n"), false;
  auto &rt = zrv::glue::Runtime::instance();
  rt.cancelTimer(ZASM_TIMER_POLL);
  rt.cancelTimer(ZASM_TIMER_MINUTE);
  return true;
}

#endif
