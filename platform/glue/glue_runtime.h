// The user-space runtime under the kernel-driver cores' glue.
//
// A driver core calls its glue for memory, locks, waits, timers, port and memory I/O, physical
// mappings, user copies and printing. In this system the cores run inside user processes (zrvsim,
// and the tests' harnesses), so the glue is a thin C layer (zasm_glue.cpp, and one per further
// core) over this runtime, which is general:
//
//  - Clock and timers: a millisecond clock that moves only when the host advances it (zrvsim's
//    simulated clock, or a test). One-shot timers by id fire on the advancing thread.
//  - Delays: a core's busy waits sleep for real, scaled down by a setting (1/1000 by default), so
//    a two-second settle costs two milliseconds.
//  - Physical memory: the first megabyte is an image the host provides (zrvsim's /dev/mem file,
//    or a test buffer); mapping returns a pointer into it. Further ranges are register windows
//    whose reads and writes go to the hardware bus.
//  - Hardware: port and window accesses go to one HardwareBus, the simulated chips.
//  - User copies: the caller of the ioctl in progress, set per thread around each entry into a
//    core (UserCopyScope); without one, user addresses are this process's own.
//  - System-ROM calls: a ROM entry in the image starts with a service marker ("ZSVC" and the
//    service's physical entry address), so an entry reached through a mapping or a heap copy of
//    the service finds the same handler; the handlers are the ones zrvsim answers hwio_rom_call
//    with, called in-process.
//  - Output: each printed line is kept with its level (and echoed when asked).
#ifndef ZRV_GLUE_RUNTIME_H
#define ZRV_GLUE_RUNTIME_H

#include "hwio.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zrv::glue {

// Memory the ROM services and user copies read and write, by address.
class Memory {
public:
  virtual ~Memory() = default;
  virtual bool copyIn(uint64_t addr, void *dst, size_t len) = 0;
  virtual bool copyOut(uint64_t addr, const void *src, size_t len) = 0;
};

// This process's own memory (addresses are pointers).
class LocalMemory : public Memory {
public:
  bool copyIn(uint64_t addr, void *dst, size_t len) override;
  bool copyOut(uint64_t addr, const void *src, size_t len) override;
};

class HardwareBus {
public:
  virtual ~HardwareBus() = default;
  virtual uint32_t portRead(uint32_t port, int width) = 0;
  virtual void portWrite(uint32_t port, uint32_t value, int width) = 0;
  virtual uint32_t windowRead(uint64_t phys, int width) { (void)phys; (void)width; return ~0u; }
  virtual void windowWrite(uint64_t phys, uint32_t value, int width) {
    (void)phys; (void)value; (void)width;
  }
};

// The processors: CPUID and the model-specific registers, of the processor a thread is bound to.
class Processors {
public:
  virtual ~Processors() = default;
  // False when there is no such processor (no CPUID at all).
  virtual bool cpuid(int cpu, uint32_t leaf, uint32_t out[4]) = 0; // EAX, EBX, ECX, EDX
  virtual uint64_t readMsr(int cpu, uint32_t msr) = 0;
  virtual void writeMsr(int cpu, uint32_t msr, uint64_t value) = 0;
};

// A ROM service: registers in and out, buffers through `memory`. Returns 0, or -errno when the
// call cannot be made.
using RomService = std::function<long(hwio_rom_regs &regs, Memory &memory)>;

// The marker at the start of every ROM service entry in the image.
constexpr char kRomServiceMagic[4] = {'Z', 'S', 'V', 'C'};
constexpr size_t kRomServiceMarkerSize = 8;

struct LogLine {
  int level;
  std::string text;
};

class Runtime {
public:
  static Runtime &instance();

  // Back to a fresh state (tests): no timers, no image, no bus, no services, no lines.
  void reset();

  // ---- clock and timers
  uint64_t nowMs();
  void advance(uint64_t deltaMs);
  void advanceTo(uint64_t nowMs);
  void setEpochSeconds(uint64_t seconds); // UTC seconds at clock 0
  uint32_t utcSeconds();
  void setTimer(int id, std::function<void()> fn, uint64_t usec);
  // Disarms timer `id`; a body of it running on another thread is waited for.
  void cancelTimer(int id);
  bool timerArmed(int id);
  // When the armed timer `id` is due, in clock milliseconds (0: not armed).
  uint64_t timerDueMs(int id);

  // ---- delays
  void setDelayScale(double scale) { delayScale_ = scale; }
  void delay(uint64_t usec);
  // The simulated time all delays asked for so far, in microseconds (benchmarks read it).
  uint64_t delayedUs() const { return delayed_.load(); }

  // ---- physical memory and windows
  void setPhysImage(uint8_t *base, size_t size);
  void addWindow(uint64_t phys, size_t size);
  void *mapPhys(uint64_t phys, size_t size);
  void unmapPhys(void *addr);
  // When `addr` lies in a mapped register window, sets `phys` and returns true.
  bool windowAddress(const volatile void *addr, uint64_t &phys);

  // ---- hardware
  void setBus(HardwareBus *bus) { bus_ = bus; }
  HardwareBus *bus() { return bus_; }

  // ---- processors (a thread's processor: 0 unless bound)
  void setProcessors(Processors *p) { processors_ = p; }
  Processors *processors() { return processors_; }
  static void bindCpu(int cpu);
  static int currentCpu();

  // ---- ROM services
  void addRomService(uint32_t entry, RomService service);
  // Calls the service whose marker starts at `entry`; false when there is none.
  bool romCall(const void *entry, hwio_rom_regs &regs);

  // ---- user copies (the caller of the call in progress on this thread)
  static Memory *currentCaller();
  bool copyFromUser(uint64_t user, void *kernel, size_t n);
  bool copyToUser(uint64_t user, const void *kernel, size_t n);

  // ---- output
  void print(int level, const std::string &text);
  std::vector<LogLine> lines();
  bool printed(const std::string &needle);
  void clearLines();
  void setEcho(bool on) { echo_ = on; }

  // ---- hand-overs to the host: messages for the remote management board (the latest ones),
  // and the management log's registrations
  void handOverRemote(std::vector<uint8_t> message);
  std::vector<std::vector<uint8_t>> remoteMessages();
  void countLogRegistration(int delta);
  int logRegistrations();
  // What the operating system answers when the core asks for a graceful shutdown (0: started).
  void setShutdownAnswer(int answer) { shutdownAnswer_ = answer; }
  int shutdownAnswer() const { return shutdownAnswer_.load(); }
  // The slot code the operating system gives for a PCI NMI (0: not a hot-plug NMI).
  void setHotplugNmiCode(int code) { hotplugNmiCode_ = code; }
  int hotplugNmiCode() const { return hotplugNmiCode_.load(); }

  // ---- wait/notify under a lock the core holds (the queue lock)
  std::mutex &queueLock() { return queue_; }
  void waitEvent();   // entered and left holding queueLock()
  // Called (without the queue lock) each time the core's request loop is about to wait for its
  // next event with nothing pending: the core has finished a round of work.
  void setIdleHook(std::function<void()> hook);
  void notifyEvent(); // any context
  std::mutex &romLock() { return rom_; }

private:
  Runtime() = default;
  struct Timer {
    uint64_t dueMs;
    std::function<void()> fn;
  };
  struct Window {
    uint64_t phys;
    size_t size;
    std::vector<uint8_t> shadow; // addresses handed out for the window
  };

  std::mutex mutex_;
  uint64_t now_ = 0;
  uint64_t epoch_ = 1767225600; // 2026-01-01 00:00:00 UTC
  std::map<int, Timer> timers_;
  static constexpr int kNoTimer = -1000000;
  int running_ = kNoTimer;              // the id whose body runs now
  std::thread::id runningThread_;
  std::condition_variable_any timerDone_;
  double delayScale_ = 0.001;
  std::atomic<uint64_t> delayed_{0};
  uint8_t *image_ = nullptr;
  size_t imageSize_ = 0;
  std::vector<Window> windows_;
  HardwareBus *bus_ = nullptr;
  Processors *processors_ = nullptr;
  std::map<uint32_t, RomService> rom_services_;
  std::vector<LogLine> lines_;
  bool echo_ = false;
  std::vector<std::vector<uint8_t>> remote_;
  int registrations_ = 0;
  std::atomic<int> shutdownAnswer_{0};
  std::atomic<int> hotplugNmiCode_{0};
  std::mutex queue_, rom_;
  std::condition_variable_any eventCv_;
  std::function<void()> idleHook_;
  std::mutex hookMutex_;
  bool eventPending_ = false;
  std::mutex eventMutex_;
};

// Sets the caller whose memory user copies reach, for the life of the scope, on this thread.
class UserCopyScope {
public:
  explicit UserCopyScope(Memory *caller);
  ~UserCopyScope();
  UserCopyScope(const UserCopyScope &) = delete;
  UserCopyScope &operator=(const UserCopyScope &) = delete;

private:
  Memory *saved_;
};

// Writes a ROM service marker for `entry` into `dst` (8 bytes).
void writeRomServiceMarker(uint8_t *dst, uint32_t entry);

// Whether the machine-check thread of processor `cpu` waits for a wake-up newer than every one
// sent so far: it has finished every round that the wake-ups sent so far started, so what the
// processor reports next is read by the round of the next wake-up (implemented by the health
// core's glue).
bool mcaThreadIdle(int cpu);

} // namespace zrv::glue

#endif
