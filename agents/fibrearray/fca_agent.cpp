// zmafcad: the fibre-array agent, a storage sub-agent on the frame. This file supplies the frame's
// four callbacks: the command line, start-up, one poll and clean-up.
#include "fca_list.h"

#include "agent_settings.h"
#include "frame.h"
#include "storage_agent.h"

#include <cstdio>

using namespace zrv::agents;

namespace {
// The sleep between the argument check and the options (5 seconds; ZRV_AGENT_STARTUP_MS).
constexpr long kStartupMs = 5000;
} // namespace

extern "C" {

void agent_usage(const char *name) { printStorageUsage(name); }

int agent_options(int argc, char **argv) {
  if (argc <= 1) {
    std::fprintf(stderr, "%s: insufficient arguments\n", prog_name);
    return -1;
  }
  agent_sleep_ms(agent_setting_ms("ZRV_AGENT_STARTUP_MS", kStartupMs));
  if (parseStorageOptions(argc, argv, "hp:c:s:t:i") != 0) return -1;
  return 0;
}

int agent_poll(void) {
  agent_arm_alarm(0);
  agent_arm_alarm(1);
  return 0;
}

void agent_cleanup(void) {}

} // extern "C"
