// Pieces the array tool's in-process benchmarks share: a command capability set that allows
// every command, the mean time of one call of a loop, and the records an in-process call table
// answers for a controller with a cache and its physical drives.
#ifndef ZRV_BENCH_ARRAYTOOL_BENCH_SUPPORT_H
#define ZRV_BENCH_ARRAYTOOL_BENCH_SUPPORT_H

#include "model/commands/command_capability_set.h"

#include "model/commands/sys_interface.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>

class BenchCapabilities : public ICommandCapabilitySet {
public:
  bool isValid() const override { return true; }
  ICommandCapabilitySet *clone() const override { return new BenchCapabilities; }
};

// Mean time of one of `calls` calls of `f`, in units of `Period` (std::nano, std::micro).
template <class Period> double timePerCall(int calls, const std::function<void()> &f) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    f();
  std::chrono::duration<double, Period> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / calls;
}

// A little-endian field of a record.
template <class T> void putField(void *buffer, std::size_t offset, T value) {
  std::memcpy(static_cast<std::uint8_t *>(buffer) + offset, &value, sizeof value);
}
// Identify controller with large drive maps and the extended identity.
inline void fillIdentifyController(void *buffer) {
  std::memset(buffer, 0, 512);
  putField<std::uint8_t>(buffer, 41, 0x88);
  putField<std::uint8_t>(buffer, 53, 16);
}
// Cache status of a controller whose cache is present.
inline IFACERESULT answerCacheStatus(unsigned short, void *buffer) {
  std::memset(buffer, 0, 512);
  putField<std::uint8_t>(buffer, 210, 1);
  return 0;
}
// Identify physical drive: 512-byte blocks, `blocks` of them.
inline void fillPhysicalDrive(void *buffer, std::uint32_t blocks) {
  std::memset(buffer, 0, 116);
  putField<std::uint16_t>(buffer, 2, 512);
  putField<std::uint32_t>(buffer, 4, blocks);
  putField<std::uint8_t>(buffer, 115, 1);
}

#endif
