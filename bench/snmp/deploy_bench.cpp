// Deployment round trip benchmark: a sub-service's request and its answer through the deployment
// frame, the transport's named pipes and the scriptable manager, against a raw pipe round trip of
// the same size between two threads, in the same run. Prints both medians and their ratio.
#include "frame.h"
#include "vrk_manager.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 2000;
constexpr uint32_t kLogFileName = 2401; // a request the manager answers itself

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

class Program : public zrv::deploy::SubService {
public:
  explicit Program(zrv::vrk::Manager &manager) : manager_(manager) {}
  const zrv::deploy::Profile &profile() const override { return profile_; }
  void registrationAnswer(zrv::deploy::Frame &, const zrv::deploy::RegistrationRecord &, int32_t) override {}
  void serve(zrv::deploy::Frame &, uint32_t) override {}
  void registered(zrv::deploy::Frame &frame) override {
    worker_ = std::thread([this, &frame] {
      manager_.waitRegistrations("BENCH", 1, std::chrono::seconds(30));
      zrv::deploy::Packet answer;
      for (int i = 0; i < 100; ++i) frame.request(kLogFileName, {}, answer); // warm-up
      for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        frame.request(kLogFileName, {}, answer);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
      frame.setExiting();
    });
  }
  ~Program() override {
    if (worker_.joinable()) worker_.join();
  }
  std::vector<double> times;

private:
  zrv::vrk::Manager &manager_;
  std::thread worker_;
  zrv::deploy::Profile profile_{"root\n", "unload\n", "/dev/zrvbench_r", "/dev/zrvbench_w", "r\n", "w\n",
                                "BENCH", "BENCH", {5000}, {kLogFileName}, {}};
};

// Round trips of `size` bytes over two pipes between this thread and an echoing thread.
double rawPipeRoundTrip(size_t size) {
  int there[2], back[2];
  if (pipe(there) != 0 || pipe(back) != 0) return 0;
  std::thread echo([&] {
    std::vector<char> b(size);
    for (int i = 0; i < kRounds + 100; ++i) {
      if (read(there[0], b.data(), size) != static_cast<ssize_t>(size)) break;
      if (write(back[1], b.data(), size) != static_cast<ssize_t>(size)) break;
    }
  });
  std::vector<char> b(size, 'x');
  std::vector<double> times;
  for (int i = 0; i < kRounds + 100; ++i) {
    const auto start = Clock::now();
    if (write(there[1], b.data(), size) != static_cast<ssize_t>(size) ||
        read(back[0], b.data(), size) != static_cast<ssize_t>(size))
      break;
    if (i >= 100) times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  echo.join();
  for (int fd : {there[0], there[1], back[0], back[1]}) close(fd);
  return times.empty() ? 0 : median(times);
}

} // namespace

int main() {
  char tmpl[] = "/tmp/zrv-deploy-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  setenv("ZRV_ROOT", tmpl, 1);
  double frameRoundTrip = 0;
  {
    zrv::vrk::Manager manager;
    manager.setLogFileName("bench.log");
    Program program(manager);
    zrv::deploy::Frame frame(program);
    char name[] = "bench", mg[] = "-MG";
    char *argv[] = {name, mg};
    frame.main(2, argv);
    if (program.times.size() == static_cast<size_t>(kRounds)) frameRoundTrip = median(program.times);
  }
  std::filesystem::remove_all(tmpl);
  const double raw = rawPipeRoundTrip(32 + 16); // a frame header and a short answer
  if (frameRoundTrip == 0 || raw == 0) {
    std::fprintf(stderr, "deploy bench: the round trips did not complete\n");
    return 1;
  }
  std::printf("%-42s %14.1f %14.1f %8.2f\n", "deployment request/answer (vs raw pipe)", frameRoundTrip * 1e6, raw * 1e6,
              frameRoundTrip / raw);
  std::printf("ratio: deployment round trip / raw pipe round trip (target <= 5)\n");
  return 0;
}
