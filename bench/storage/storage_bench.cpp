// Storage path benchmark: libYSKA -> information manager -> WEXA plug-in -> zrvsim.
//
//   storage_bench [--runs N]
//
// For 1, 2, 3, 4, 6 and 8 controllers (8 drives each) it times finding the controllers; for 8,
// 16, 32, 64, 96 and 128 drives on one controller, the first access to a physical drive (which
// fills the drive handle cache); for 8 controllers x 64 drives, the whole discovery (controllers,
// then the first drive access on each). Each size is measured cold, in a fresh process (its first
// discovery, with the process's start-up costs), and warm, in a process that finds the
// controllers again after each hardware change or refills its drive handles after each rescan
// (the median of the repeats, and the median over several such processes, run in rounds that
// visit every size in turn).
// CPU is that of both processes (this process's CPU clock, the simulator's per-thread run time).
// Then it compares one device call with a UNIX-socket round trip between two processes, and prints
// the ratios last. Server files come from platform/sim/servers/generate_server.py.
#include "bench_temp.h"
#include "hwio.h"
#include "lcalltbl.h"
#include "sim_control.h"
#include "zwexa_ioctl.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double selfCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Run time of every thread of a process, from /proc/PID/task/*/schedstat (nanoseconds on a CPU).
double processCpuMs(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += ns / 1e6;
  }
  closedir(d);
  return total;
}

void fail(const std::string &what) {
  std::fprintf(stderr, "storage_bench: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <class T> double medianOf(const std::vector<T> &samples, double T::*field) {
  std::vector<double> v;
  for (const T &s : samples) v.push_back(s.*field);
  return median(v);
}

// ---- the measuring child ----

struct Library {
  CallTable table{};
  unsigned short host = 0;
  std::vector<unsigned short> controllers;

  Library() {
    void *lib = dlopen(ZRV_BENCH_LIB_DIR "/libYSKA.so", RTLD_NOW);
    if (!lib) fail(std::string("cannot load libYSKA.so: ") + dlerror());
    auto load = reinterpret_cast<PFN_LoadCallTable>(dlsym(lib, "LoadCallTable"));
    if (!load || load(YSKA_VERSION_512, &table) == 0) fail("cannot bind the call table");
    HostContextRecord record{};
    record.wSignature = HOST_CONTEXT_SIGNATURE;
    record.wVersion = YSKA_VERSION_512;
    record.dwHostContextId = 140;
    host = table.RegisterHostContext(&record);
  }
  // Finds the array controllers (by class code), as a discovery does.
  void findControllers() {
    for (unsigned index = 0; index < 256; ++index) {
      ControllerContext ctx{};
      table.SetupContext(host, &ctx);
      if (table.FindPciIdX(host, &ctx, static_cast<unsigned char>(index), 0x010400, 0xFFFFFFFF) == 0)
        break;
      controllers.push_back(ctx.wCtlrHandle ? ctx.wCtlrHandle : table.RegisterCtlrContext(&ctx));
    }
  }
  void firstDriveAccess(unsigned short controller) {
    static unsigned char block[512];
    if (table.ReadPhysicalBlock(controller, 0, 0, 0, block, sizeof block) != IFACE_SUCCESS)
      fail("reading a physical drive failed");
  }
};

// Warm measurements: after a first discovery, the same process finds the controllers again after
// each hardware change (the simulator's generation moves), or refills the drive handle cache after
// each rescan, `repeats` times, and reports the medians. Both processes' CPU is counted over the
// timed parts only.
int measureWarm(const std::string &mode, pid_t simPid, unsigned expected, int repeats) {
  Library lib;
  lib.findControllers();
  if (lib.controllers.size() != expected) fail("found the wrong number of controllers");
  std::vector<double> walls, cpus, simCpus;
  for (int i = 0; i < repeats; ++i) {
    if (mode == "find") {
      bool ok = false;
      zrv::sim::sendControl(std::getenv("ZRV_ROOT"), "clock advance 0", ok);
      if (!ok) fail("the simulator refused a control command");
      usleep(2000); // the control connection's thread ends before the timed part
      lib.controllers.clear();
    } else {
      lib.table.RescanSystem();
    }
    double sim0 = processCpuMs(simPid), wall0 = nowMs(), cpu0 = selfCpuMs();
    if (mode == "find")
      lib.findControllers();
    else
      lib.firstDriveAccess(lib.controllers.front());
    double wall = nowMs() - wall0, cpu = selfCpuMs() - cpu0;
    double simCpu = processCpuMs(simPid) - sim0;
    walls.push_back(wall);
    cpus.push_back(cpu + simCpu);
    simCpus.push_back(simCpu);
  }
  if (lib.controllers.size() != expected) fail("found the wrong number of controllers");
  // Medians over the repeats: a repeat that other work on the machine disturbed does not count.
  std::printf("%.5f %.5f %.5f\n", median(walls), median(cpus), median(simCpus));
  return 0;
}

// Steps with the parent: "ready" -> wait -> measure -> result line -> wait -> exit.
int measureChild(const std::string &mode, int toParent, int fromParent, unsigned expected) {
  Library lib;
  if (mode == "drive") lib.findControllers();
  char c;
  if (write(toParent, "r", 1) != 1 || read(fromParent, &c, 1) != 1) return 1;
  double wall0 = nowMs(), cpu0 = selfCpuMs();
  if (mode == "find" || mode == "full") lib.findControllers();
  if (mode == "drive" || mode == "full")
    for (unsigned short h : lib.controllers) {
      lib.firstDriveAccess(h);
      if (mode == "drive") break;
    }
  double wall = nowMs() - wall0, cpu = selfCpuMs() - cpu0;
  if (lib.controllers.size() != expected) fail("found " + std::to_string(lib.controllers.size()) +
                                               " controllers, expected " + std::to_string(expected));
  char line[128];
  int n = std::snprintf(line, sizeof line, "%.4f %.4f\n", wall, cpu);
  if (write(toParent, line, size_t(n)) != n) return 1;
  (void)read(fromParent, &c, 1); // the parent reads the simulator's CPU first
  return 0;
}

// ---- the simulator ----

struct Simulator {
  std::string root;
  pid_t pid = -1;

  explicit Simulator(const std::string &serverFile) {
    root = zrv::bench::makeTempDir("zrvbench");
    int ready[2];
    if (pipe(ready) != 0) fail("pipe");
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      std::string fd = std::to_string(ready[1]);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      execl(ZRV_BENCH_BIN_DIR "/zrvsim", "zrvsim", "--root", root.c_str(), "--server",
            serverFile.c_str(), "--ready-fd", fd.c_str(), nullptr);
      _exit(127);
    }
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) fail("zrvsim did not start on " + serverFile);
    close(ready[0]);
    unlink(serverFile.c_str()); // read once as the simulator starts
  }
  ~Simulator() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::string cmd = "rm -rf '" + root + "'";
    (void)std::system(cmd.c_str());
  }
};

std::string serverFile(unsigned controllers, unsigned drives) {
  // One directory of this run's own holds the server files (each removed once its simulator read
  // it); the directory goes at exit.
  static const std::string directory = zrv::bench::makeTempDir("zrvbench-servers");
  static const bool removed = std::atexit([] { rmdir(directory.c_str()); }) == 0;
  (void)removed;
  std::string file = directory + "/" + std::to_string(controllers) + "x" + std::to_string(drives) + ".json";
  std::string cmd = "python3 " ZRV_BENCH_SOURCE_DIR "/platform/sim/servers/generate_server.py"
                    " --controllers " + std::to_string(controllers) + " --drives " +
                    std::to_string(drives) + " -o " + file;
  if (std::system(cmd.c_str()) != 0) fail("cannot generate " + file);
  return file;
}

struct Sample {
  double wall = 0, cpu = 0; // ms; cpu of both processes
  double simCpu = 0;        // the simulator's part of cpu
};

Sample runOnce(const char *self, const Simulator &sim, const std::string &mode, unsigned expected) {
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) fail("pipe");
  pid_t child = fork();
  if (child == 0) {
    close(up[0]);
    close(down[1]);
    setenv("ZRV_ROOT", sim.root.c_str(), 1);
    std::string toParent = std::to_string(up[1]), fromParent = std::to_string(down[0]);
    std::string count = std::to_string(expected);
    execl(self, self, "--child", mode.c_str(), toParent.c_str(), fromParent.c_str(), count.c_str(),
          nullptr);
    _exit(127);
  }
  close(up[1]);
  close(down[0]);
  char c;
  if (read(up[0], &c, 1) != 1) fail("the measuring process did not start");
  double sim0 = processCpuMs(sim.pid);
  if (write(down[1], "g", 1) != 1) fail("pipe");
  std::string line;
  while (read(up[0], &c, 1) == 1 && c != '\n') line += c;
  double sim1 = processCpuMs(sim.pid);
  if (write(down[1], "x", 1) != 1) fail("pipe");
  int status = 0;
  waitpid(child, &status, 0);
  close(up[0]);
  close(down[1]);
  Sample s;
  double cpu = 0;
  if (std::sscanf(line.c_str(), "%lf %lf", &s.wall, &cpu) != 2 || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    fail("a measurement failed");
  s.simCpu = sim1 - sim0;
  s.cpu = cpu + s.simCpu;
  return s;
}

// A warm measurement in a process of its own (see measureWarm).
Sample measureWarmIn(const char *self, const Simulator &sim, const std::string &mode,
                     unsigned expected, int repeats) {
  std::string cmd = "ZRV_ROOT='" + sim.root + "' " + self + " --warm " + mode + " " +
                    std::to_string(sim.pid) + " " + std::to_string(expected) + " " +
                    std::to_string(repeats);
  FILE *p = popen(cmd.c_str(), "r");
  Sample s;
  if (!p || std::fscanf(p, "%lf %lf %lf", &s.wall, &s.cpu, &s.simCpu) != 3 || pclose(p) != 0)
    fail("a warm measurement failed");
  return s;
}

// The least of `runs` fresh measurements (each figure on its own): on a busy machine the least is
// the one other work disturbed least.
Sample measure(const char *self, const Simulator &sim, const std::string &mode, unsigned expected,
               int runs) {
  std::vector<Sample> samples;
  for (int i = 0; i < runs; ++i) samples.push_back(runOnce(self, sim, mode, expected));
  auto least = [&](double Sample::*field) {
    double v = samples[0].*field;
    for (auto &s : samples) v = std::min(v, s.*field);
    return v;
  };
  return {least(&Sample::wall), least(&Sample::cpu), least(&Sample::simCpu)};
}

// ---- one device call against a socket round trip ----

double deviceCallUs(const Simulator &sim, int calls) {
  setenv("ZRV_ROOT", sim.root.c_str(), 1);
  char path[64];
  std::snprintf(path, sizeof path, ZWEXA_NODE_FORMAT, 0, 0);
  int fd = hwio_open(path, O_RDWR);
  if (fd < 0) fail("cannot open the controller node");
  uint32_t version = 0;
  for (int i = 0; i < 100; ++i) hwio_ioctl(fd, ZWEXA_GETDRIVVER, &version);
  double t0 = nowMs();
  for (int i = 0; i < calls; ++i)
    if (hwio_ioctl(fd, ZWEXA_GETDRIVVER, &version) < 0) fail("device call failed");
  double us = (nowMs() - t0) * 1e3 / calls;
  hwio_close(fd);
  unsetenv("ZRV_ROOT");
  return us;
}

// A 40-byte request and a 44-byte answer (a device call's header, plus a 4-byte record back)
// between this process and an echoing child over a UNIX-domain stream socket.
double socketRoundTripUs(int trips) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) fail("socketpair");
  pid_t child = fork();
  if (child == 0) {
    close(sv[0]);
    char buf[64];
    while (recv(sv[1], buf, 40, MSG_WAITALL) == 40)
      if (send(sv[1], buf, 44, 0) != 44) break;
    _exit(0);
  }
  close(sv[1]);
  char buf[64] = {};
  auto trip = [&] {
    if (send(sv[0], buf, 40, 0) != 40 || recv(sv[0], buf, 44, MSG_WAITALL) != 44)
      fail("socket round trip failed");
  };
  for (int i = 0; i < 100; ++i) trip();
  double t0 = nowMs();
  for (int i = 0; i < trips; ++i) trip();
  double us = (nowMs() - t0) * 1e3 / trips;
  close(sv[0]);
  waitpid(child, nullptr, 0);
  return us;
}

double spread(const std::vector<double> &v) {
  return *std::max_element(v.begin(), v.end()) / *std::min_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0)
    return measureChild(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                        unsigned(std::atoi(argv[5])));
  if (argc == 6 && std::strcmp(argv[1], "--warm") == 0)
    return measureWarm(argv[2], pid_t(std::atoi(argv[3])), unsigned(std::atoi(argv[4])),
                       std::atoi(argv[5]));
  int runs = 7;
  if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));
  else if (argc != 1) {
    std::fprintf(stderr, "usage: storage_bench [--runs N]\n");
    return 2;
  }
  unsetenv("ZRV_ROOT");
  setenv("ZRV_IMGR_PLUGIN_DIR", ZRV_BENCH_LIB_DIR, 1);
  std::string self = ZRV_BENCH_BIN_DIR "/storage_bench";

  // Each size is measured cold (a fresh process: its first discovery, start-up costs included,
  // least of `runs`) and warm (the same process again after a hardware change or a rescan,
  // the median of kRepeats in one process). The warm processes run in kWarmRounds rounds, each
  // round visiting every size once, and each size takes the median of its rounds: a spell of
  // other work on the machine then disturbs one round of every size rather than every round of
  // one size. The cost per item is the warm one.
  constexpr int kRepeats = 50, kWarmRounds = 5;
  struct Row {
    unsigned items;
    Sample cold, warm;
  };
  auto measureRows = [&](const std::vector<std::pair<unsigned, unsigned>> &sizes, const char *mode,
                         bool perDrive) {
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<Row> rows;
    for (auto [controllers, drives] : sizes) {
      sims.push_back(std::make_unique<Simulator>(serverFile(controllers, drives)));
      rows.push_back({perDrive ? drives : controllers,
                      measure(self.c_str(), *sims.back(), mode, controllers, runs), {}});
    }
    std::vector<std::vector<Sample>> warm(sizes.size());
    for (int round = 0; round < kWarmRounds; ++round)
      for (size_t i = 0; i < sizes.size(); ++i)
        warm[i].push_back(measureWarmIn(self.c_str(), *sims[i], mode, sizes[i].first, kRepeats));
    for (size_t i = 0; i < sizes.size(); ++i)
      rows[i].warm = {medianOf(warm[i], &Sample::wall), medianOf(warm[i], &Sample::cpu),
                      medianOf(warm[i], &Sample::simCpu)};
    return rows;
  };
  // The cost per item is given as it stands (the operation's fixed part spread over the items)
  // and with the fixed part taken out. The fixed part is the intercept of a Theil-Sen line
  // through the sizes (the median of the slopes between every two sizes, then the median of what
  // each size leaves at that slope), which one disturbed size cannot pull far; it is kept
  // between 0 and half the smallest size's figure, so that no per-item figure turns negative.
  auto fixedPart = [](const std::vector<Row> &rows, double Sample::*field) {
    std::vector<double> slopes, intercepts;
    for (size_t i = 0; i < rows.size(); ++i)
      for (size_t j = i + 1; j < rows.size(); ++j)
        if (rows[j].items != rows[i].items)
          slopes.push_back((rows[j].warm.*field - rows[i].warm.*field) /
                           (double(rows[j].items) - double(rows[i].items)));
    if (slopes.empty()) return 0.0;
    double slope = median(slopes);
    double least = rows[0].warm.*field;
    for (const Row &r : rows) {
      intercepts.push_back(r.warm.*field - slope * r.items);
      least = std::min(least, r.warm.*field);
    }
    return std::clamp(median(intercepts), 0.0, least / 2);
  };
  auto table = [&](const char *title, const char *item, const std::vector<Row> &rows,
                   std::vector<double> &perItemTime, std::vector<double> &perItemCpu,
                   std::vector<double> &rawPerItemCpu) {
    double fixedTime = fixedPart(rows, &Sample::wall), fixedCpu = fixedPart(rows, &Sample::cpu);
    std::printf("%s (times in ms)\n", title);
    std::printf("%11s %9s %9s | %9s %9s %11s %9s | %10s %10s\n", item, "cold time", "cold CPU",
                "warm time", "warm CPU", "zrvsim part", "CPU/item", "time/item*", "CPU/item*");
    for (const Row &r : rows) {
      rawPerItemCpu.push_back(r.warm.cpu / r.items);
      perItemTime.push_back((r.warm.wall - fixedTime) / r.items);
      perItemCpu.push_back((r.warm.cpu - fixedCpu) / r.items);
      std::printf("%11u %9.2f %9.2f | %9.3f %9.3f %11.3f %9.4f | %10.4f %10.4f\n", r.items,
                  r.cold.wall, r.cold.cpu, r.warm.wall, r.warm.cpu, r.warm.simCpu,
                  rawPerItemCpu.back(), perItemTime.back(), perItemCpu.back());
    }
    std::printf("%11s fixed part of the warm operation: %.3f ms time, %.3f ms CPU\n\n", "*",
                fixedTime, fixedCpu);
  };

  std::vector<Row> rows = measureRows({{1, 8}, {2, 8}, {3, 8}, {4, 8}, {6, 8}, {8, 8}}, "find", false);
  std::vector<double> perControllerTime, perControllerCpu, rawPerControllerCpu;
  table("Finding the controllers (8 drives each)", "controllers", rows, perControllerTime,
        perControllerCpu, rawPerControllerCpu);

  rows = measureRows({{1, 8}, {1, 16}, {1, 32}, {1, 64}, {1, 96}, {1, 128}}, "drive", true);
  std::vector<double> perDriveTime, perDriveCpu, rawPerDriveCpu;
  table("First physical-drive access on one controller", "drives", rows, perDriveTime,
        perDriveCpu, rawPerDriveCpu);

  std::printf("Discovery of 8 controllers x 64 drives (controllers, then the first drive access "
              "on each)\n");
  double fullCpu, callUs, tripUs;
  {
    Simulator sim(serverFile(8, 64));
    Sample s = measure(self.c_str(), sim, "full", 8, runs);
    fullCpu = s.cpu;
    std::printf("%12s %10.2f %12.2f %12.2f\n", "8 x 64", s.wall, s.cpu, s.simCpu);

    std::printf("\nOne device call against a UNIX-socket round trip (best of 3)\n");
    callUs = 1e9;
    tripUs = 1e9;
    for (int i = 0; i < 3; ++i) {
      callUs = std::min(callUs, deviceCallUs(sim, 20000));
      tripUs = std::min(tripUs, socketRoundTripUs(20000));
    }
    std::printf("%24s %8.2f us\n%24s %8.2f us\n", "device call", callUs, "socket round trip",
                tripUs);
  }

  std::printf("\nRatios (largest / smallest over the sizes; * = fixed part taken out)\n");
  std::printf("  time per controller*, 1-8 controllers:        %5.2f (target <= 1.5)\n",
              spread(perControllerTime));
  std::printf("  CPU per controller*, 1-8 controllers:         %5.2f (target <= 1.5)\n",
              spread(perControllerCpu));
  std::printf("  CPU per controller, fixed part spread over:   %5.2f\n", spread(rawPerControllerCpu));
  std::printf("  time per drive*, 8-128 drives:                %5.2f (target <= 1.5)\n",
              spread(perDriveTime));
  std::printf("  CPU per drive*, 8-128 drives:                 %5.2f (target <= 1.5)\n",
              spread(perDriveCpu));
  std::printf("  CPU per drive, fixed part spread over:        %5.2f\n", spread(rawPerDriveCpu));
  std::printf("  device call / socket round trip:              %5.2f (target <= 2)\n",
              callUs / tripUs);
  std::printf("  CPU of discovering 8 controllers x 64 drives: %5.1f ms, cold (target < 100)\n",
              fullCpu);
  return 0;
}
