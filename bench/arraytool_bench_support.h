// Pieces the array tool's in-process benchmarks share: a command capability set that allows
// every command, and the mean time of one call of a loop.
#ifndef ZRV_BENCH_ARRAYTOOL_BENCH_SUPPORT_H
#define ZRV_BENCH_ARRAYTOOL_BENCH_SUPPORT_H

#include "command_capability_set.h"

#include <chrono>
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

#endif
