// The user-space glue of the memory hot-plug core and its host: the core's glue functions
// (zmhp_glue.h) over a simulated controller, a memory image, a processing thread and a management
// event log, for zrvsim and for in-process tests. User copies and messages go through the shared
// glue runtime (platform/glue): the caller of the ioctl in progress, and its output lines.
//
// The host makes the core's behaviour deterministic on the simulated clock: advanceMs() moves
// hardware time to each moment something completes and waits until the processing thread has
// handled what that raised; ioctl() returns once the thread is idle again. The core's busy waits
// move hardware time by the time they wait.
#ifndef ZRV_SIM_ZMHP_HOST_H
#define ZRV_SIM_ZMHP_HOST_H

#include "glue_runtime.h"
#include "mhp_controller.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zrv::sim::mhp {

// One management event log entry made by the core.
struct LogEntry {
  uint32_t number;
  uint8_t severity;
  uint16_t logClass;
  uint16_t code;
  std::vector<uint8_t> data; // the data bytes (cartridge+1, sub-code, flag or value)
  bool repaired;
};

class Host {
public:
  static Host &instance();

  // Initialises the core on `controller` (function 0 and 1 descriptors) with `image` as the
  // first megabyte of physical memory, and starts the processing thread. Returns the core's
  // initialisation result.
  int start(Controller *controller, uint8_t *image, size_t imageSize);
  // Ends the processing thread and unloads the core (the firmware hand-over runs).
  void stop();
  bool running() const { return running_; }

  // Moves hardware time on by `ms`, letting the processing thread finish after each completion.
  void advanceMs(uint64_t ms);
  // Delivers a pending interrupt and waits until the processing thread is idle.
  void settle();
  // An ioctl on the core's node; `caller` reaches the caller's memory (null: this process).
  int ioctl(uint32_t command, void *user, zrv::glue::Memory *caller = nullptr);

  std::vector<LogEntry> log();
  std::vector<std::pair<uint32_t, uint32_t>> hotAdds();
  uint32_t hostBridgeTop16MB();

  // ---- used by the glue functions
  Controller *controller() { return controller_; }
  uint8_t *window(int function) { return function == 0 ? f0_ : f1_; }
  bool decode(const volatile void *address, int &function, uint32_t &offset);
  void *mapPhys(uint32_t phys, uint32_t bytes);
  void deliverInterrupt();
  void busyWait(uint32_t us);
  int blockThread();
  void wakeThread();
  void lockVar();
  void unlockVar();
  int addLogEntry(uint8_t *frame);
  void repairLogEntry(uint32_t entry);
  void hotAdd(uint32_t start, uint32_t size);
  void newTop(uint32_t top16MB);

private:
  Host() = default;
  ~Host(); // ends a processing thread left running (a simulator that failed to start)
  void waitIdle();

  Controller *controller_ = nullptr;
  uint8_t *image_ = nullptr;
  size_t imageSize_ = 0;
  alignas(8) uint8_t f0_[kWindowSize] = {};
  alignas(8) uint8_t f1_[kWindowSize] = {};

  std::mutex varMutex_;
  std::mutex threadMutex_;
  std::condition_variable threadCv_;
  bool wake_ = false, stop_ = false, blocked_ = false, running_ = false;
  std::thread thread_;

  std::mutex dataMutex_;
  std::vector<LogEntry> log_;
  uint32_t nextEntry_ = 1;
  std::vector<std::pair<uint32_t, uint32_t>> hotAdds_;
  uint32_t top16MB_ = 0;
};

// One ioctl on the core's node from a caller with (`admin`) or without administrative
// capability. Commands that change the memory system or the driver need it (-EPERM otherwise).
// The operation/flags record the decision reads is fetched from the caller once and the core is
// given that same copy, so a caller cannot change it between the check and the core's copy.
// Returns 0 or a positive handler result, or -errno.
long nodeIoctl(uint32_t command, uint64_t arg, zrv::glue::Memory &caller, bool admin);

} // namespace zrv::sim::mhp

#endif
