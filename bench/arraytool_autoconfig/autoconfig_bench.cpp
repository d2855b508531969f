// Automatic configuration benchmark: an automatic configurator bound to a controller of 8, 32 or 64
// unassigned drives (half of one size, half of twice that size, no arrays) is reset and applied
// (the default policy, RECONFIGURE: every plan deep-copies the controller and the grouping is made
// again per RAID level judged). Each is set against its peer, a bare loop of controller deep copies
// of the same controller, and the controller copies one reset plus apply makes are counted.
//
// The controller is in-process: a call table whose few places answer the records the model reads
// (identify controller, cache status, physical-drive identify), so the timings hold the model's own
// work, not a device round trip.
#include "model/autoconfig/auto_configurator.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/one_path_context.h"
#include "model/commands/sys_interface.h"

#include "../arraytool_bench_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr std::uint32_t kBlocks = 1000000;

template <class T> void put(void *buffer, std::size_t offset, T value) {
  std::memcpy(static_cast<std::uint8_t *>(buffer) + offset, &value, sizeof value);
}

IFACERESULT identifyController(unsigned short, void *buffer) {
  std::memset(buffer, 0, 512);
  put<std::uint8_t>(buffer, 41, 0x88); // large maps, extended identity
  put<std::uint8_t>(buffer, 53, 16);
  return 0;
}
IFACERESULT cacheStatus(unsigned short, void *buffer) {
  std::memset(buffer, 0, 512);
  put<std::uint8_t>(buffer, 210, 1);
  return 0;
}
// Drive index 128 + port × 16 + target: ports 0 and 1 hold drives of kBlocks, ports 2 and 3 twice
// as many.
IFACERESULT physicalDrive(unsigned short, unsigned char index, void *buffer) {
  std::memset(buffer, 0, 116);
  put<std::uint16_t>(buffer, 2, 512);
  put<std::uint32_t>(buffer, 4, (index & 0x7F) < 32 ? kBlocks : 2 * kBlocks);
  put<std::uint8_t>(buffer, 115, 1);
  return 0;
}
IFACERESULT configuration(unsigned short, unsigned char, void *buffer) {
  std::memset(buffer, 0, 512);
  return 0;
}

struct Result {
  int drives;
  double resetApply, copy;
  std::uint64_t copies;
  int arrays;
};

// `count` drives: ports 0 and 1 first (the smaller size), then ports 2 and 3.
Result measure(QSysInterface &sys, ICommandCapabilitySet &caps, int count, int rounds) {
  QScsiController controller(sys, 150, caps);
  controller.adoptContext(OnePathContext());
  controller.makeCurrent();
  for (int i = 0; i < count; ++i) {
    int port = i < count / 2 ? i / 16 : 2 + (i - count / 2) / 16;
    int target = i < count / 2 ? i % 16 : (i - count / 2) % 16;
    controller.physicalDrives().insert(
        QPhysicalDrive(*controller.context(), std::uint8_t(port), std::uint8_t(target), 1, false, false));
  }
  Result r{count, 0, 0, 0, 0};
  // One round binds a fresh working copy (made outside the timing), resets and applies.
  std::uint64_t copies = 0;
  auto round = [&](double &microseconds) {
    QScsiController working(controller);
    AutoConfigurator configurator;
    std::uint64_t before = QScsiController::copiesMade();
    auto start = std::chrono::steady_clock::now();
    configurator.setController(&working);
    configurator.reset();
    configurator.apply();
    microseconds += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    copies = QScsiController::copiesMade() - before;
    r.arrays = working.arrays().count();
  };
  double warm = 0;
  round(warm); // warms the caches of both sides
  r.copy = timePerCall<std::micro>(rounds * 20, [&] { QScsiController copy(controller); });
  for (int i = 0; i < rounds; ++i)
    round(r.resetApply);
  r.resetApply /= rounds;
  r.copies = copies;
  return r;
}

} // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  CallTableStorage table{};
  table.IdentifyController = identifyController;
  table.SenseCacheStatus = cacheStatus;
  table.IdentifyPhysicalDrive2 = physicalDrive;
  table.SenseConfiguration = configuration;
  QHostContext host;
  QSysInterface sys(host, table);
  BenchCapabilities caps;

  std::vector<Result> results;
  for (int drives : {8, 32, 64})
    results.push_back(measure(sys, caps, drives, rounds));

  std::printf("automatic configuration: setController + reset + apply (RECONFIGURE) on unassigned drives, "
              "%d rounds each\n", rounds);
  std::printf("peer: a bare deep copy of the same controller\n");
  std::printf("%8s %8s %16s %14s %16s %12s\n", "drives", "arrays", "reset+apply us", "copies", "bare copy us",
              "ratio");
  for (const Result &r : results)
    std::printf("%8d %8d %16.0f %14llu %16.1f %12.1f\n", r.drives, r.arrays, r.resetApply,
                static_cast<unsigned long long>(r.copies), r.copy, r.resetApply / r.copy);
  std::printf("ratios (reset+apply / bare copy):");
  for (const Result &r : results)
    std::printf(" %d drives %.1f;", r.drives, r.resetApply / r.copy);
  std::printf("\nratios (reset+apply / its own copies at the bare price):");
  for (const Result &r : results)
    std::printf(" %d drives %.2f;", r.drives, r.resetApply / (double(r.copies) * r.copy));
  std::printf("\n");
  return 0;
}
