// zmaarrayd: the storage sub-agent of the host's array controllers (information-manager class 2).
//
// The frame owns the process and the link to the storage peer manager; this file supplies its
// callbacks. The first poll runs inside agent_options; the first five polls of agent_poll re-arm
// the timer with a fifth of the period, the later ones with the whole period.
#include "array_agent.h"
#include "array_model.h"
#include "array_rules.h"
#include "event_queue.h"

#include "agent_settings.h"
#include "frame.h"
#include "registry_object.h"
#include "storage_agent.h"
#include "zrvagent/util.h"

#include "host_path.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace zrv::agents;
using namespace zrv::arrayctl;

namespace zrv::arrayctl {
std::vector<std::unique_ptr<ArrayCtlr>> controllers;
}

namespace {

constexpr const char *kRegistryRoot = "/var/spool/zorvan/storage/registry";
constexpr ItemSpec kMiscItems[] = {{"zrvDaMibRevMajor", 1, 4},
                                   {"zrvDaMibRevMinor", 1, 4},
                                   {"zrvDaMibCondition", 1, 4},
                                   {"pollPeriod", 1, 4}};
constexpr ItemSpec kStsysMibItems[] = {{"zrvSsMibRevMajor", 1, 4}, {"zrvSsMibRevMinor", 1, 4}};
constexpr const char *kCreateVxa = "/opt/zorvan/storage/create_vxa";
// The sleep before the first poll (5 seconds by default; ZRV_AGENT_STARTUP_MS).
constexpr long kStartupMs = 5000;
bool miscCreated = false;
unsigned cycle = 0;
bool firstPoll = true;
unsigned pollNumber = 0;
ClassCounters counters;

void armFraction(int divisor) {
  itimerval t{};
  long ms = static_cast<long>(poll_time ? poll_time : 30) * agent_second_ms() / divisor;
  if (ms <= 0) ms = 1;
  t.it_value.tv_sec = ms / 1000;
  t.it_value.tv_usec = (ms % 1000) * 1000;
  setitimer(ITIMER_REAL, &t, nullptr);
}

// Creates the MIB objects on the first call, finds "vxa/misc" on later ones; 1 when it fails.
int doMisc() {
  if (!miscCreated) {
    obj *misc = makeObject("vxa/misc", false, kMiscItems);
    if (misc) {
      setInt(misc, 0, 1);
      setInt(misc, 1, 25);
      setInt(misc, 2, 2);
      setInt(misc, 3, static_cast<int32_t>(poll_time));
      log_data(misc);
    }
    obj *mib = misc ? makeObject("stsys/mib", false, kStsysMibItems) : nullptr;
    if (!mib) {
      std::fputs("\nstorage mib initialization failed\n", stderr);
      return 1;
    }
    setInt(mib, 0, 1);
    setInt(mib, 1, 18);
    log_data(mib);
    miscCreated = true;
  }
  return findObject("vxa/misc") ? 0 : 1;
}

// The overall condition, the worst of the controllers' conditions, written once the poll has
// computed them, so that it never lags the controllers by a poll. The object is written every
// poll, so that a rebuilt registry gets it back.
void writeMibCondition() {
  obj *misc = findObject("vxa/misc");
  if (!misc) return;
  int32_t condition = 2;
  for (const SlotMemory &m : slotMemory) {
    const uint8_t c = m.controllerCondition;
    if (c == 4) condition = 4;
    else if (c == 3 && condition != 4) condition = 3;
  }
  setInt(misc, 2, condition);
  setInt(misc, 3, static_cast<int32_t>(poll_time));
  log_data(misc);
}

int doVxa() {
  cycle = cycle + 1 >= 64000 ? 4 : cycle + 1;
  if (firstPoll) {
    if (!driverPresent("zrvarray") && !driverPresent("zwexa"))
      std::fputs("both KELDA2 ARRAY and ZWEXA drivers are not loaded\n", stderr);
    for (SlotMemory &m : slotMemory) m = SlotMemory{};
    controllers = discoverControllers(true);
  }
  for (auto &c : controllers) {
    for (auto &d : c->phys) d->previousStatus = d->status;
    for (auto &l : c->logical) l->previousStatus = l->status;
  }
  // At most one event message per poll; any message brings the full refresh, as does a running
  // blink.
  uint8_t message[1008];
  bool eventTaken = receive_event_message(EVQ_TYPE_ARRAY, message) > 0;
  if (refreshDue(cycle, eventTaken || blinkRunning()))
    for (auto &c : controllers) refreshController(*c);
  takeRegistryRemovals();
  for (auto &c : controllers) {
    removeDroppedObjects(*c);
    senseBlinks(*c);
    controllerObject(*c, counters);
    acceleratorObject(*c, counters); // removes the object of a controller that is not active
    controllerPerformanceObject(*c);
    for (auto &d : c->phys) physicalDriveObjects(*c, *d, counters);
    if (c->active)
      for (auto &l : c->logical) logicalDriveObjects(*c, *l, counters);
    for (int bus = 0; bus < c->busesRead; ++bus)
      if (c->busParams[bus][boxans::kPresent] == 1) storageBoxObject(*c, bus, counters);
    tapeObjects(*c, counters);
  }
  firstPoll = false;
  // The first poll writes no drive, logical drive, box or tape: the second is the first full one.
  const bool full = counters.physical >= 2;
  counters.advance();
  writeMibCondition();
  if (full) agent_log_first_full_poll();
  return 0;
}

// "create_vxa" of the installation tree, run by its absolute path with no shell and its output
// discarded; an installation without it runs nothing.
void runCreateVxa() {
  const std::string program = zrv::hostPath(kCreateVxa);
  if (access(program.c_str(), X_OK) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

int firstPollFailed() {
  if (doMisc() != 0) return 1;
  return doVxa() != 0 ? 1 : 0;
}

// 0 or -1 for OK or NOT_OK, 1 for anything else.
int onOff(const char *word) {
  if (std::strcmp(word, "OK") == 0) return 0;
  if (std::strcmp(word, "NOT_OK") == 0) return -1;
  return 1;
}

int parseOptions(int argc, char **argv) {
  optind = 1;
  opterr = 0;
  int opt;
  while ((opt = getopt(argc, argv, "hp:s:t:i")) != -1) {
    switch (opt) {
    case 'h':
      printStorageUsage(prog_name);
      return 1;
    case 'i':
      ignore_peer_stop = 1;
      break;
    case 'p': {
      char *end = nullptr;
      long n = std::strtol(optarg, &end, 10);
      if (end == optarg || *end || n < 0) {
        std::fprintf(stderr, "%s: Bad poll time argument\n", prog_name);
        return 1;
      }
      set_poll_time(static_cast<unsigned>(n));
      break;
    }
    case 's':
    case 't': {
      int v = onOff(optarg);
      if (v == 1) {
        std::fprintf(stderr, opt == 's' ? "%s: Bad set argument: %s\n" : "%s: Bad trap argument: %s\n", prog_name,
                     optarg);
        return 1;
      }
      (opt == 's' ? set_set_enable : set_trap_enable)(v);
      break;
    }
    default:
      std::fprintf(stderr, "%s: Unknown command line option: %c\n", prog_name, optopt);
      printStorageUsage(prog_name);
      return 1;
    }
  }
  return 0;
}

} // namespace

extern "C" {

void agent_usage(const char *name) { printStorageUsage(name); }

int agent_options(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "%s: insufficient arguments\n", prog_name);
    return 1;
  }
  agent_sleep_ms(agent_setting_ms("ZRV_AGENT_STARTUP_MS", kStartupMs));
  if (parseOptions(argc, argv) != 0) return 1;
  create_dir("vxa", 1);
  create_dir("stsys", 1);
  runCreateVxa();
  return firstPollFailed();
}

int agent_poll(void) {
  agent_arm_alarm(0);
  if (doMisc() != 0) {
    std::printf("%s: do_misc() failed\n", prog_name);
    std::fflush(stdout);
    return 1;
  }
  if (doVxa() != 0) {
    std::printf("%s: do_vxa() failed\n", prog_name);
    std::fflush(stdout);
    return 1;
  }
  if (pollNumber < 5) {
    ++pollNumber;
    armFraction(5);
  } else {
    agent_arm_alarm(1);
  }
  return 0;
}

void agent_cleanup(void) {
  closeControllers(controllers);
  std::string root = zrv::hostPath(kRegistryRoot);
  std::string vxa = root + "/vxa";
  remove_all_dir(vxa.c_str());
  std::vector<obj *> all;
  qnode *cursor = agent_obj_Q;
  while (obj *o = static_cast<obj *>(peek_Q(&agent_obj_Q, &cursor, Q_PEEK_FORWARD))) all.push_back(o);
  for (obj *o : all) {
    if (std::strstr(o->name, "stsys")) unlink((root + "/" + o->name).c_str());
    dropObject(o);
  }
  std::string stsys = root + "/stsys";
  if (is_empty_dir(stsys.c_str())) rmdir(stsys.c_str());
  if (is_empty_dir(vxa.c_str())) rmdir(vxa.c_str());
}

} // extern "C"

// The program: the frame runs it and calls back the four functions above.
int main(int argc, char **argv) { return agent_frame_main(argc, argv); }
