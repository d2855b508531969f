// Logical-drive figures benchmark: computeFigures over the sizes of every 0xFD00 and 0xFE00
// geometry row (each row's smallest, middle and largest size and one sector beyond), against the
// bare geometry fit of the same sizes and against reading the figures while they stay cached.
//
// The drive runs over an in-process controller: a call table whose few places answer the records
// a new logical drive reads (identify controller, cache status, configuration), so the timings
// hold the drive's own work and its cache, not a device round trip.
#include "model/drives/geometry.h"
#include "model/drives/logical_drive.h"
#include "model/drives/one_path_context.h"
#include "model/commands/sys_interface.h"

#include "../arraytool_bench_support.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

IFACERESULT identifyController(unsigned short, void *buffer) {
  auto *b = static_cast<std::uint8_t *>(buffer);
  std::memset(b, 0, 512);
  b[41] = 0x88; // large maps, extended identity
  b[53] = 16;
  return 0;
}
IFACERESULT cacheStatus(unsigned short, void *buffer) {
  auto *b = static_cast<std::uint8_t *>(buffer);
  std::memset(b, 0, 512);
  b[210] = 1;
  return 0;
}
IFACERESULT configuration(unsigned short, unsigned char, void *buffer) {
  std::memset(buffer, 0, 512);
  return 0;
}

std::vector<std::uint32_t> rowSizes() {
  std::vector<std::uint32_t> sizes;
  for (auto it = geometryRows(); it.isValid(); ++it) {
    if (it->modelClass != SystemModelDefault && it->modelClass != SystemModelQuendal)
      continue;
    std::uint32_t low = it->minSize(), high = it->maxSize();
    sizes.insert(sizes.end(), {low, low + (high - low) / 2, high, high + 1});
  }
  return sizes;
}

template <class F> double nanosecondsPerCall(int rounds, std::size_t callsPerRound, F f) {
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    f();
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / (double(rounds) * double(callsPerRound));
}

} // namespace

int main() {
  CallTableStorage table{};
  table.IdentifyController = identifyController;
  table.SenseCacheStatus = cacheStatus;
  table.SenseConfiguration = configuration;
  QHostContext host;
  QSysInterface sys(host, table);
  BenchCapabilities caps;
  QCache cache(sys, 150, 4, 64, 32, 32, &caps);
  CacheUser::setCurrentCache(&cache);
  OnePathContext context;
  context.setCache(&cache);
  ControllerRaidTable raidTable;
  QLogicalDriveNumberSource numbers;
  setCurrentLogicalDriveNumberSource(&numbers);

  QLogicalDrive drive(context, DKey(1), raidTable, false);
  QDriveBitmap members(16, 4);
  for (int t = 0; t < 4; ++t)
    members.set(0, t);
  drive.setDataDrives(members);
  drive.setFaultTolerance(3);

  const std::vector<std::uint32_t> sizes = rowSizes();
  const int rounds = 2000;
  std::uint64_t sink = 0;

  double compute = nanosecondsPerCall(rounds, sizes.size(), [&] {
    for (std::uint32_t size : sizes) {
      drive.setRequestedSize(size);
      drive.computeFigures(size);
      sink += drive.getSize64();
    }
  });
  double fit = nanosecondsPerCall(rounds, sizes.size(), [&] {
    for (std::uint32_t size : sizes) {
      DriveParameterRecord record;
      sink += fitGeometry(record, size, SystemModelDefault);
    }
  });
  drive.setRequestedSize(sizes.back());
  drive.getSize();
  double cached = nanosecondsPerCall(rounds * 50, 1, [&] {
    sink += drive.getSize() + drive.getSpacePerDrive() + drive.getTotalSpace();
  });

  std::printf("logical-drive figures over %zu sizes of the 0xFD00 and 0xFE00 rows (RAID 5, four members)\n",
              sizes.size());
  for (std::uint32_t size : sizes) {
    drive.setRequestedSize(size);
    std::printf("  requested %10u: size %10llu, %u per member, geometry %u/%u/%u\n", size,
                static_cast<unsigned long long>(drive.getSize64()), drive.getSpacePerDrive(), drive.getHeads(),
                drive.getSectors(), drive.getCylinders());
  }
  std::printf("computeFigures:             %10.1f ns per size\n", compute);
  std::printf("geometry fit alone:         %10.1f ns per size\n", fit);
  std::printf("cached figures (three reads): %8.1f ns\n", cached);
  std::printf("ratio computeFigures / geometry fit: %.2f\n", compute / fit);
  std::printf("ratio computeFigures / cached read:  %.1f\n", compute / cached);
  setCurrentLogicalDriveNumberSource(nullptr);
  CacheUser::setCurrentCache(nullptr);
  return sink == 42 ? 1 : 0;
}
