// zmaarrayd: the storage sub-agent of the host's array controllers (information-manager class 2).
//
// The frame owns the process and the link to the storage peer manager; this file supplies its
// callbacks. The first poll runs inside agent_options; the first five polls of agent_poll re-arm
// the timer with a fifth of the period, the later ones with the whole period.
#include "array_model.h"
#include "event_queue.h"

#include "agent_settings.h"
#include "frame.h"
#include "registry_object.h"
#include "storage_agent.h"
#include "zrvagent/util.h"

#include "host_path.h"

#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace zrv::agents;
using namespace zrv::arrayctl;

namespace {

constexpr const char *kRegistryRoot = "/var/spool/zorvan/storage/registry";
constexpr ItemSpec kMiscItems[] = {{"zrvDaMibRevMajor", 1, 4},
                                   {"zrvDaMibRevMinor", 1, 4},
                                   {"zrvDaMibCondition", 1, 4},
                                   {"pollPeriod", 1, 4}};
constexpr ItemSpec kStsysMibItems[] = {{"zrvSsMibRevMajor", 1, 4}, {"zrvSsMibRevMinor", 1, 4}};
constexpr ItemSpec kCtlrItems[] = {
    {"zrvDaCntlrIndex", 1, 4},
    {"zrvDaCntlrModel", 1, 4},
    {"zrvDaCntlrFWRev", 2, 256},
    {"zrvDaCntlrStndIntr", 1, 4},
    {"zrvDaCntlrSlot", 1, 4},
    {"zrvDaCntlrCondition", 1, 4},
    {"zrvDaCntlrProductRev", 2, 256},
    {"zrvDaCntlrPartnerSlot", 1, 4},
    {"zrvDaCntlrCurrentRole", 1, 4},
    {"zrvDaCntlrBoardStatus", 1, 4},
    {"zrvDaCntlrPartnerBoardStatus", 1, 4},
    {"zrvDaCntlrBoardCondition", 1, 4},
    {"zrvDaCntlrPartnerBoardCondition", 1, 4},
    {"zrvDaCntlrDriveOwnership", 1, 4},
    {"zrvDaCntlrSerialNumber", 2, 256},
    {"zrvDaCntlrRedundancyType", 1, 4},
    {"zrvDaCntlrRedundancyError", 1, 4},
    {"zrvDaCntlrAccessModuleStatus", 1, 4},
    {"zrvDaCntlrDaughterBoardType", 1, 4},
    {"zrvDaCntlrHwLocation", 2, 256},
    {"zrvDaCntlrNumberOfBuses", 1, 4},
    {"zrvDaCntlrBlinkTime", 0, 4},
};
constexpr ItemSpec kCtlrPerfItems[] = {
    {"zrvDaCntlrPerfCntlrIndex", 1, 4},   {"zrvDaCntlrPerfInstance", 1, 4},
    {"zrvDaCntlrPerfSampleInterval", 1, 4}, {"zrvDaCntlrPerfVersion", 1, 4},
    {"zrvDaCntlrPerfCpuPercentBusy", 1, 4}, {"zrvDaCntlrPerfCommandCount", 1, 4},
    {"zrvDaCntlrPerfAvgLatency", 1, 4},
};

// The sleep before the first poll (5 seconds by default; ZRV_AGENT_STARTUP_MS).
constexpr long kStartupMs = 5000;
// The serial number in the subsystem answer (0x66).
constexpr size_t kSubsystemSerial = 44, kSubsystemSerialLength = 32;

std::vector<std::unique_ptr<ArrayCtlr>> controllers;
bool miscCreated = false;
unsigned cycle = 0;
bool firstPoll = true;
unsigned pollNumber = 0;
// Controller condition of each controller number (255: not yet known), for the overall condition.
uint8_t slotCondition[256];

void armFraction(int divisor) {
  itimerval t{};
  long ms = static_cast<long>(poll_time ? poll_time : 30) * agent_second_ms() / divisor;
  if (ms <= 0) ms = 1;
  t.it_value.tv_sec = ms / 1000;
  t.it_value.tv_usec = (ms % 1000) * 1000;
  setitimer(ITIMER_REAL, &t, nullptr);
}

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
    for (uint8_t &c : slotCondition) c = 255;
  }
  obj *misc = findObject("vxa/misc");
  if (!misc) return 1;
  int32_t condition = 2;
  for (uint8_t c : slotCondition) {
    if (c == 4) condition = 4;
    else if (c == 3 && condition != 4) condition = 3;
  }
  setInt(misc, 2, condition);
  setInt(misc, 3, static_cast<int32_t>(poll_time));
  // Rewritten every poll, so that a rebuilt registry gets it back.
  log_data(misc);
  return 0;
}

void controllerObject(ArrayCtlr &c);
void controllerPerformanceObject(ArrayCtlr &c);

int doVxa() {
  cycle = cycle + 1 >= 64000 ? 4 : cycle + 1;
  if (firstPoll) {
    if (!driverPresent("zrvarray") && !driverPresent("zwexa"))
      std::fputs("both KELDA2 ARRAY and ZWEXA drivers are not loaded\n", stderr);
    controllers = discoverControllers(true);
  }
  for (auto &c : controllers) {
    for (auto &d : c->phys) d->previousStatus = d->status;
    for (auto &l : c->logical) l->previousStatus = l->status;
  }
  // At most one event message per poll; any message brings the full refresh.
  uint8_t message[1008];
  bool eventTaken = receive_event_message(EVQ_TYPE_ARRAY, message) > 0;
  if (refreshDue(cycle, eventTaken))
    for (auto &c : controllers) refreshController(*c);
  for (auto &c : controllers) {
    controllerObject(*c);
    controllerPerformanceObject(*c);
  }
  firstPoll = false;
  return 0;
}

// The bytes of each object as last written: an object is written only when they change.
std::map<std::string, std::vector<uint8_t>> lastWritten;

void writeOnChange(obj *o) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(o);
  std::vector<uint8_t> now(bytes, bytes + o->total_size);
  auto &last = lastWritten[o->path];
  if (last == now) return;
  if (log_data(o) == 0) last = std::move(now);
}

std::string fixedText(const uint8_t *p, size_t n) {
  std::string t;
  for (size_t i = 0; i < n && p[i]; ++i) t += static_cast<char>(p[i]);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// The controller object vxa/ctlr.s from the identify and subsystem answers and the record.
void controllerObject(ArrayCtlr &c) {
  std::string path = "vxa/ctlr." + std::to_string(c.number);
  obj *o = findObject(path);
  if (!o) {
    o = makeObject(path, true, kCtlrItems);
    if (!o) {
      std::fprintf(stderr, "\nController initialization failed, slot: %d\n", c.slot);
      return;
    }
  }
  const bool redundant = c.redundancyPossible();
  const char letter = static_cast<char>(c.identify[40]);
  const bool isLetter = std::isalpha(static_cast<unsigned char>(letter)) != 0;
  int32_t condition = 2;
  for (auto &l : c.logical) {
    l->condition = static_cast<uint8_t>(logicalDriveCondition(l->status));
    if (l->condition == 4) condition = 4;
    else if (l->condition == 3 && condition != 4) condition = 3;
  }
  int32_t redundancyType = 2;
  if (redundant) {
    int kind = c.identify[105] & 0x03;
    redundancyType = kind == 1 ? 4 : kind == 2 ? 5 : 1;
  }
  int32_t partner = -1;
  if (redundant && (c.slot == 10 || c.slot == 11)) partner = c.slot == 10 ? 11 : 10;
  setInt(o, 0, c.number);
  setInt(o, 1, controllerModel(c.boardId, isLetter ? letter : 0));
  setText(o, 2, fixedText(c.identify + 5, 4));
  setInt(o, 3, standardInterface(c.boardId));
  setInt(o, 4, c.slot);
  setInt(o, 5, condition);
  setText(o, 6, isLetter ? std::string(1, letter) : std::string());
  setInt(o, 7, partner);
  setInt(o, 8, !redundant ? 2 : c.active ? 3 : 4);
  setInt(o, 9, 2);
  setInt(o, 10, 2);
  setInt(o, 11, 2);
  setInt(o, 12, 2);
  setInt(o, 13, c.active ? 2 : 3);
  setText(o, 14, fixedText(c.subsystem + kSubsystemSerial, kSubsystemSerialLength));
  setInt(o, 15, redundancyType);
  setInt(o, 16, redundancyType == 2 ? 3 : 2);
  setInt(o, 17, 2);
  setInt(o, 18, 2);
  char location[32];
  std::snprintf(location, sizeof location, c.boardId == kSecondControllerBoard ? "Slot %ub" : "Slot %u", c.slot);
  setText(o, 19, location);
  setInt(o, 20, c.identify[44]);
  setInt(o, 21, c.someHotPluggable ? static_cast<int32_t>(0) : -1);
  slotCondition[c.number] = static_cast<uint8_t>(condition);
  writeOnChange(o);
}

// The controller-performance object vxa/ctlrpf.s.1 from the performance data (0xA8), -1 for its
// four figures when performance monitoring could not be started.
void controllerPerformanceObject(ArrayCtlr &c) {
  std::string path = "vxa/ctlrpf." + std::to_string(c.number) + ".1";
  obj *o = findObject(path);
  if (!o) {
    o = makeObject(path, true, kCtlrPerfItems);
    if (!o) {
      std::fprintf(stderr, "\nController Performance initialization failed,  inst: %d\n", c.number);
      return;
    }
  }
  auto dw = [&](size_t n) {
    const uint8_t *p = c.performance.data() + 4 * n;
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
  };
  setInt(o, 0, c.number);
  setInt(o, 1, 1);
  setInt(o, 2, static_cast<int32_t>(poll_time));
  if (c.performanceActive) {
    uint32_t ticks = dw(0);
    setInt(o, 3, static_cast<int32_t>(dw(1)));
    setInt(o, 4, static_cast<int32_t>(dw(3)));
    setInt(o, 5, ticks ? static_cast<int32_t>(static_cast<uint64_t>(dw(4)) * 10 / ticks) : 0);
    setInt(o, 6, static_cast<int32_t>(dw(5)));
  } else {
    for (int i = 3; i <= 6; ++i) setInt(o, i, -1);
  }
  writeOnChange(o);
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
