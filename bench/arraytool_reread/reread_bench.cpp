// Configuration reread benchmark: one controller with 4 ports x 16 drives and 32 logical drives
// on the simulated server (libYSKA -> information manager -> WEXA plug-in -> zrvsim).
//
// Measures `QSystemController::reread` (every cached command dropped, the whole configuration
// read again and the model of arrays, logical and physical drives built) and the state record's
// `hasConfigurationChanged` after a reread, each against the same peer: the
// bare reads of the same records through the device-access library's call table: identify
// controller, cache status and controller parameters, then each logical drive's configuration
// and status and each physical drive's identify data. The ratio says what the model costs on top
// of reading the controller.
#include "model/controller/system_controller.h"
#include "model/discovery/discovery_engine.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "zrvrereadbench: %s\n", what.c_str());
  std::exit(1);
}

using Clock = std::chrono::steady_clock;

template <class F> double millisecondsPerRound(int rounds, F f) {
  f(); // warm
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i)
    f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

// The records a reread needs, read bare through the call table.
void bareReads(QSysInterface &sys, std::uint16_t h, const QScsiController &model) {
  static std::vector<std::uint8_t> buffer(8192);
  sys.IdentifyController(h, buffer.data());
  sys.SenseCacheStatus(h, buffer.data());
  sys.SenseControllerParams(h, buffer.data());
  for (std::uint8_t ld = 0; ld < 32; ++ld) {
    sys.SenseConfiguration(h, ld, buffer.data());
    sys.SenseLogDrvStatus(h, ld, buffer.data());
  }
  auto &drives = const_cast<QScsiController &>(model).physicalDrives();
  for (auto it = drives.begin(); it.isValid(); ++it)
    sys.IdentifyPhysicalDrive2(h, static_cast<std::uint8_t>(128 + it->getPort() * 16 + it->getTarget()),
                               buffer.data());
}

} // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (rounds < 1)
    fail("rounds must be at least 1");
  std::ifstream file(ZRV_BENCH_SOURCE_DIR "/platform/sim/servers/wexa-1x64-32ld.json");
  std::stringstream server;
  server << file.rdbuf();
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim(root.path(), server.str());
  setenv("ZRV_ROOT", root.path().c_str(), 1);

  DiscoveryEngineImpl engine(ZRV_BENCH_LIB_DIR "/libYSKA.so");
  engine.discoverAll();
  if (engine.controllers().empty())
    fail("no controller discovered");
  QScsiController held(engine.controllers().begin()->second);
  held.acquireLock();
  QSystemController controller(held);
  controller.reread();

  std::uint16_t logical = 0;
  for (auto a = controller.arrays().begin(); a.isValid(); ++a)
    logical = static_cast<std::uint16_t>(logical + a->logicalDrives().count());
  std::printf("controller: %u arrays, %u logical drives, %u physical drives, status errors %zu\n",
              unsigned(controller.arrays().count()), unsigned(logical), unsigned(controller.physicalDrives().count()),
              controller.getStatusErrors().size());
  if (logical != 32 || controller.physicalDrives().count() != 64)
    fail("the server file did not load as 32 logical and 64 physical drives");

  double reread = millisecondsPerRound(rounds, [&] { controller.reread(); });
  double bare = millisecondsPerRound(
      rounds, [&] { bareReads(controller.cache().sys(), controller.getControllerHandle(), controller); });
  // The state record's question against the controller as it stands, answered after each reread.
  bool changed = false;
  controller.reread();
  double question = millisecondsPerRound(rounds, [&] { controller.hasConfigurationChanged(changed); });
  if (changed)
    fail("the configuration changed between two questions with nothing sent");
  std::printf("reread:     %8.2f ms per reread (%d rounds)\n", reread, rounds);
  std::printf("changed?:   %8.3f ms per hasConfigurationChanged\n", question);
  std::printf("bare reads: %8.2f ms per round of the same records\n", bare);
  std::printf("ratio hasConfigurationChanged / bare reads: %.3f\n", bare > 0 ? question / bare : 0.0);
  std::printf("ratio reread / bare reads: %.2f\n", bare > 0 ? reread / bare : 0.0);
  return 0;
}
