// Script replicator benchmark: time per controller of discovery, capture, validation, input and
// save at 1, 2, 4 and 8 controllers of 4 ports x 16 drives with 8 arrays and 32 logical drives
// each (the first controllers of platform/sim/servers/wexa-8x64-32ld.json), on the simulated
// server through the whole stack (dialog controller, services, pages, libYSKA, information
// manager, WEXA plug-in, zrvsim).
//
// The replicator's state is process-wide and one simulated server serves one process, so each
// measurement runs in a child process of its own:
//   capture N FILE   starts the server of the first N controllers, times a discovery and a capture
//                    of every controller, writes the script to FILE
//   apply N FILE     starts the same controllers without arrays, times a discovery, the validation
//                    of the script in FILE, and each controller's input and save requests
// The parent runs both for each N (median of the rounds) and prints the table; the growth of the
// time per controller from 1 to 8 controllers comes last. Validation and capture include a
// discovery each (the replicator discovers before it walks the controllers); the table shows them
// with the discovery taken out.
#include "replicator/replicator.h"
#include "app/replicator_requests.h"

#include "model/discovery/discovery_engine.h"
#include "base/ini_reader.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "zrvreplicatorbench: %s\n", what.c_str());
  std::exit(1);
}

template <class F> double milliseconds(F f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The first `count` controllers of the 8 x 64 server file; without arrays when `blank`.
std::string serverOf(int count, bool blank) {
  std::ifstream in(std::string(ZRV_BENCH_SOURCE_DIR) + "/platform/sim/servers/wexa-8x64-32ld.json");
  nlohmann::json server = nlohmann::json::parse(in);
  auto &controllers = server["wexa"]["controllers"];
  if (count < 1 || count > int(controllers.size()))
    fail("the server file has no " + std::to_string(count) + " controllers");
  controllers.erase(controllers.begin() + count, controllers.end());
  if (blank)
    for (auto &c : controllers)
      c["logical_drives"] = nlohmann::json::array();
  return server.dump();
}

class TimedReplicator : public QTR::ArrayConfigurationReplicator {
public:
  using ArrayConfigurationReplicator::runRequest;
  using ArrayConfigurationReplicator::validateScript;
};

// Starts the discovery engine on the server and times a full discovery (after one that loads the
// libraries).
double discovery() {
  DiscoveryEngine::useLibrary(std::string(ZRV_BENCH_LIB_DIR) + "/libYSKA.so");
  DiscoveryEngine &engine = DiscoveryEngine::instance();
  engine.discover();
  return milliseconds([&] { engine.discover(); });
}

int captureChild(int count, const std::string &file) {
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim(root.path(), serverOf(count, false));
  std::ostringstream script;
  double discover = 0, capture = 0;
  {
    TimedReplicator replicator;
    discover = discovery();
    capture = milliseconds([&] { replicator.captureToStream(script); });
    if (QTR::ArrayConfigurationReplicator::hasError())
      fail("the capture reported an error");
  }
  std::ofstream(file) << script.str();
  std::printf("%.3f %.3f\n", discover, capture);
  return 0;
}

int applyChild(int count, const std::string &file) {
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim(root.path(), serverOf(count, true));
  std::ifstream in(file, std::ios::binary);
  IniReader reader(in);
  const QTR::ArrayConfigurationReplicator::Lines lines(reader.begin(), reader.end());
  double discover = 0, validate = 0, input = 0, save = 0;
  {
    TimedReplicator replicator;
    std::ostringstream errors;
    QTR::ArrayConfigurationReplicator::setErrorStream(&errors);
    discover = discovery();
    QTR::ArrayConfigurationReplicator::Sections sections;
    validate = milliseconds([&] { replicator.validateScript(lines, sections); });
    if (int(sections.size()) != count)
      fail("the script names " + std::to_string(sections.size()) + " controllers: " + errors.str());
    for (const auto &[focusText, section] : sections) {
      input += milliseconds([&] { replicator.runRequest(QTR::makeInputRequest(focusText, section).release()); });
      save += milliseconds([&] { replicator.runRequest(QTR::makeSaveRequest(focusText).release()); });
    }
    if (QTR::ArrayConfigurationReplicator::hasError())
      fail("the script did not apply: " + errors.str());
  }
  std::printf("%.3f %.3f %.3f %.3f\n", discover, validate, input, save);
  return 0;
}

std::string selfPath() {
  char exe[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, std::size_t(n)) : std::string("zrvreplicatorbench");
}

std::vector<double> runChild(const std::string &args) {
  const std::string command = "'" + selfPath() + "' " + args;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe)
    fail("cannot run " + command);
  std::string out;
  char buffer[256];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, n);
  if (pclose(pipe) != 0)
    fail("child failed: " + command);
  std::istringstream words(out);
  std::vector<double> values;
  for (double v; words >> v;)
    values.push_back(v);
  return values;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  // No lower-layer retry pauses: the device-access library's retry delay is a setting.
  ::setenv("ZRV_YSKA_RETRY_DELAY_MS", "0", 1);
  if (argc == 4 && std::string(argv[1]) == "capture")
    return captureChild(std::atoi(argv[2]), argv[3]);
  if (argc == 4 && std::string(argv[1]) == "apply")
    return applyChild(std::atoi(argv[2]), argv[3]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  zrv::testing::TempRoot scratch;
  const std::string script = scratch.path() + "/zakcapt.ini";
  enum { Discovery, Capture, Validation, Input, Save, Total, Steps };
  const char *names[Steps] = {"discovery", "capture", "validation", "input", "save", "total"};
  std::map<int, std::vector<double>> perController;
  const int counts[] = {1, 2, 4, 8};
  std::printf("Script replicator on 4 ports x 16 drives, 8 arrays and 32 logical drives per controller;\n"
              "milliseconds per controller, median of %d rounds (capture and validation without their "
              "discovery)\n\n",
              rounds);
  std::printf("%-12s", "controllers");
  for (const char *name : names)
    std::printf(" %11s", name);
  std::printf("\n");
  for (int count : counts) {
    std::vector<std::vector<double>> samples(Steps);
    for (int round = 0; round < rounds; ++round) {
      const std::vector<double> c = runChild("capture " + std::to_string(count) + " '" + script + "'");
      const std::vector<double> a = runChild("apply " + std::to_string(count) + " '" + script + "'");
      if (c.size() != 2 || a.size() != 4)
        fail("unexpected child output");
      const double discover = std::min(c[0], a[0]);
      const double step[Steps] = {discover, std::max(0.0, c[1] - c[0]), std::max(0.0, a[1] - a[0]), a[2], a[3],
                                  0};
      double total = 0;
      for (int s = 0; s < Total; ++s) {
        samples[s].push_back(step[s] / count);
        total += step[s] / count;
      }
      samples[Total].push_back(total);
    }
    std::vector<double> &row = perController[count];
    std::printf("%-12d", count);
    for (int s = 0; s < Steps; ++s) {
      row.push_back(median(samples[s]));
      std::printf(" %11.2f", row.back());
    }
    std::printf("\n");
  }
  std::printf("\ngrowth of the time per controller, 8 controllers against 1 (1.00 = linear):\n");
  for (int s = 0; s < Steps; ++s)
    std::printf("  %-11s %.2f\n", names[s], perController[8][s] / perController[1][s]);
  return 0;
}
