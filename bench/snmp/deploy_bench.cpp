// Deployment round trip benchmark: a sub-service's request and its answer through the deployment
// frame, the transport's named pipes and the scriptable manager, against a raw pipe round trip of
// the same size between two threads, in the same run. Both are measured in alternating blocks, so
// that they meet the same load of a shared machine. Prints both medians and their ratio.
#include "bench_temp.h"
#include "subservice_frame.h"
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
constexpr int kBlocks = 10; // alternating blocks of kRounds / kBlocks round trips of each kind
constexpr uint32_t kLogFileName = 2401; // a request the manager answers itself

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Round trips of `size` bytes over two pipes between the calling thread and an echoing thread.
class RawPipe {
public:
  explicit RawPipe(size_t size) : size_(size) {
    if (pipe(there_) != 0 || pipe(back_) != 0) return;
    ok_ = true;
    echo_ = std::thread([this] {
      std::vector<char> b(size_);
      while (read(there_[0], b.data(), size_) == static_cast<ssize_t>(size_))
        if (write(back_[1], b.data(), size_) != static_cast<ssize_t>(size_)) break;
    });
  }
  ~RawPipe() {
    if (ok_) {
      close(there_[1]); // ends the echo thread
      echo_.join();
      for (int fd : {there_[0], back_[0], back_[1]}) close(fd);
    }
  }
  // One round trip's time in seconds, or a negative number when the pipe failed.
  double roundTrip() {
    std::vector<char> b(size_, 'x');
    const auto start = Clock::now();
    if (!ok_ || write(there_[1], b.data(), size_) != static_cast<ssize_t>(size_) ||
        read(back_[0], b.data(), size_) != static_cast<ssize_t>(size_))
      return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

private:
  size_t size_;
  bool ok_ = false;
  int there_[2] = {-1, -1}, back_[2] = {-1, -1};
  std::thread echo_;
};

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
      RawPipe raw(32 + 16); // a frame header and a short answer
      for (int i = 0; i < 100; ++i) { // warm-up
        frame.request(kLogFileName, {}, answer);
        raw.roundTrip();
      }
      for (int block = 0; block < kBlocks; ++block) {
        for (int i = 0; i < kRounds / kBlocks; ++i) {
          const auto start = Clock::now();
          frame.request(kLogFileName, {}, answer);
          times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        for (int i = 0; i < kRounds / kBlocks; ++i)
          if (const double t = raw.roundTrip(); t >= 0) rawTimes.push_back(t);
      }
      frame.setExiting();
    });
  }
  ~Program() override {
    if (worker_.joinable()) worker_.join();
  }
  std::vector<double> times, rawTimes;

private:
  zrv::vrk::Manager &manager_;
  std::thread worker_;
  zrv::deploy::Profile profile_{"root\n", "unload\n", "/dev/zrvbench_r", "/dev/zrvbench_w", "r\n", "w\n",
                                "BENCH", "BENCH", {5000}, {kLogFileName}, {}};
};

} // namespace

int main() {
  const std::string tmpl = zrv::bench::makeTempDir("zrv-deploy-bench");
  setenv("ZRV_ROOT", tmpl.c_str(), 1);
  double frameRoundTrip = 0, raw = 0;
  {
    zrv::vrk::Manager manager;
    manager.setLogFileName("bench.log");
    Program program(manager);
    zrv::deploy::Frame frame(program);
    char name[] = "bench", mg[] = "-MG";
    char *argv[] = {name, mg};
    frame.main(2, argv);
    if (program.times.size() == static_cast<size_t>(kRounds)) frameRoundTrip = median(program.times);
    if (program.rawTimes.size() == static_cast<size_t>(kRounds)) raw = median(program.rawTimes);
  }
  std::filesystem::remove_all(tmpl);
  if (frameRoundTrip == 0 || raw == 0) {
    std::fprintf(stderr, "deploy bench: the round trips did not complete\n");
    return 1;
  }
  std::printf("%-42s %14.1f %14.1f %8.2f\n", "deployment request/answer (vs raw pipe)", frameRoundTrip * 1e6, raw * 1e6,
              frameRoundTrip / raw);
  std::printf("ratio: deployment round trip / raw pipe round trip (target <= 5)\n");
  return 0;
}
