/*
 * Connects the core's C glue calls to one Host object, which turns register addresses into
 * Controller accesses and keeps the log, hot-add and top-of-memory records for later inspection.
 * Hardware time moves in busyWait() and advanceMs(); both then deliver a raised interrupt and
 * normally wait until the processing thread blocks again. The wake_, blocked_ and stop_ flags
 * under threadMutex_ carry that handshake, while dataMutex_ guards the records. start() must come
 * before the other calls do useful work, and stop() joins the thread before it unloads the core.
 */
#include "zmhp_host.h"

#include "zmhp.h"
#include "zmhp_glue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zrv::sim::mhp {
namespace {

constexpr int kF0Irq = 10, kF1Irq = 11;
// These per-thread flags prevent self-deadlock and recursion. settle() must not wait on a thread
// that holds the var lock, since the processing thread may need that lock to become idle, nor on
// the processing thread, which would wait for itself. tDelivering stops register writes made
// inside an interrupt handler from entering the handler again.
thread_local bool tHoldsVar = false;
thread_local bool tProcessingThread = false;
thread_local bool tDelivering = false;

} // namespace

Host &Host::instance() {
  static Host host;
  return host;
}

Host::~Host() {
  // After stop() the thread is already joined and nothing is left to do. Otherwise it must be
  // joined here, because destroying a joinable std::thread terminates the process.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> l(threadMutex_);
    stop_ = true;
  }
  threadCv_.notify_all();
  thread_.join();
}

int Host::start(Controller *controller, uint8_t *image, size_t imageSize) {
  controller_ = controller;
  image_ = image;
  imageSize_ = imageSize;
  stop_ = false;
  wake_ = false;
  {
    std::lock_guard<std::mutex> l(dataMutex_);
    log_.clear();
    hotAdds_.clear();
    nextEntry_ = 1;
  }
  ZmhpFunctionDescriptor f1{};
  f1.base = f1_;
  f1.irq = kF1Irq;
  f1.function = 1;
  ZmhpFunctionDescriptor f0{};
  f0.next = &f1;
  f0.base = f0_;
  f0.irq = kF0Irq;
  f0.function = 0;
  // Initialisation runs before the thread exists and while running_ is still false, so busy waits
  // inside it advance hardware time without waiting for an idle thread.
  int r = zmhp_function_init(&f0);
  // Set before the settle() below, which would otherwise skip its wait and return before the
  // thread has blocked for the first time.
  running_ = true;
  thread_ = std::thread([] {
    tProcessingThread = true;
    zmhpInterruptProcessingThread();
  });
  settle();
  return r;
}

void Host::stop() {
  if (!running_) return;
  {
    std::lock_guard<std::mutex> l(threadMutex_);
    stop_ = true;
  }
  threadCv_.notify_all();
  thread_.join();
  // Cleared before the core unloads: its busy waits still move the clock, but settle() no longer
  // waits for the thread that has just ended.
  running_ = false;
  zmhp_function_exit();
}

// The core gets the addresses of f0_ and f1_ as register bases, and this turns such an address
// back into function and offset: f1_ + 0x9B gives function 1, offset 0x9B. The end of each window
// is excluded, as it may be the other's first byte.
bool Host::decode(const volatile void *address, int &function, uint32_t &offset) {
  auto a = reinterpret_cast<uintptr_t>(address);
  for (int fn = 0; fn < 2; fn++) {
    auto base = reinterpret_cast<uintptr_t>(window(fn));
    if (a >= base && a < base + kWindowSize) {
      function = fn;
      offset = static_cast<uint32_t>(a - base);
      return true;
    }
  }
  return false;
}

void *Host::mapPhys(uint32_t phys, uint32_t bytes) {
  // The sum is taken in 64 bits, because in 32 bits 0xFFFFFFFF + 1 would wrap to 0 and pass the
  // bound.
  if (!image_ || static_cast<uint64_t>(phys) + bytes > imageSize_) return nullptr;
  return image_ + phys;
}

void Host::deliverInterrupt() {
  if (tDelivering || !controller_ || !controller_->interruptAsserted()) return;
  tDelivering = true;
  // Function 1's handler is tried only when function 0's returns zero.
  if (!zmhp_interrupt(kF0Irq)) zmhp_interrupt(kF1Irq);
  tDelivering = false;
}

void Host::waitIdle() {
  // Whoever asked waits for the pass it caused, however slow the machine: going on while the
  // processing thread still works would merge this pass with the next one. The bound only keeps a
  // stuck thread from hanging the caller, and says so.
  std::unique_lock<std::mutex> l(threadMutex_);
  // blocked_ stays true between a wake-up and the moment the thread actually runs, so a wake_ not
  // yet consumed also counts as busy.
  if (!threadCv_.wait_for(l, std::chrono::seconds(120),
                          [this] { return (blocked_ && !wake_) || stop_ || !running_; }))
    std::fprintf(stderr, "zmhp host: the processing thread is still busy after 120 s\n");
}

void Host::settle() {
  deliverInterrupt();
  if (running_ && !tProcessingThread && !tHoldsVar) waitIdle();
}

void Host::busyWait(uint32_t us) {
  if (controller_) controller_->advanceUs(us);
  settle();
}

void Host::advanceMs(uint64_t ms) {
  if (!controller_) return;
  // Steps from completion to completion. With 3000 us to go and an I2C transfer due in 40 us, it
  // advances 40, settles, then takes the remaining 2960 if nothing else is due. The clock is read
  // again after each settle() because the core's busy waits move it too. settle() also comes
  // before the end check, so work due exactly at the end is handled.
  uint64_t end = controller_->nowUs() + ms * 1000;
  for (;;) {
    settle();
    uint64_t now = controller_->nowUs();
    if (now >= end) break;
    uint64_t next = controller_->nextDueUs();
    uint64_t step = (next > now && next < end) ? next - now : end - now;
    controller_->advanceUs(step == 0 ? 1 : step);
  }
}

int Host::ioctl(uint32_t command, void *user, zrv::glue::Memory *caller) {
  int r;
  {
    zrv::glue::UserCopyScope scope(caller);
    r = zmhp_ioctl(command, user);
  }
  settle();
  return r;
}

namespace {

// The caller's memory with the first `size` bytes at `base` served from a copy taken earlier.
class PinnedRecord : public zrv::glue::Memory {
public:
  PinnedRecord(zrv::glue::Memory &caller, uint64_t base, const void *record, size_t size)
      : caller_(caller), base_(base), size_(size) {
    std::memcpy(record_, record, size);
  }
  bool copyIn(uint64_t addr, void *dst, size_t len) override {
    // Only a read that starts exactly at the record and fits within it comes from the copy; other
    // reads go to the caller. The size given must not exceed sizeof(ZmhpOpFlags), the room in
    // record_.
    if (addr == base_ && len <= size_) {
      std::memcpy(dst, record_, len);
      return true;
    }
    return caller_.copyIn(addr, dst, len);
  }
  bool copyOut(uint64_t addr, const void *src, size_t len) override {
    return caller_.copyOut(addr, src, len);
  }

private:
  zrv::glue::Memory &caller_;
  uint64_t base_;
  size_t size_;
  uint8_t record_[sizeof(ZmhpOpFlags)];
};

} // namespace

long nodeIoctl(uint32_t command, uint64_t arg, zrv::glue::Memory &caller, bool admin) {
  bool changes = false, pinned = false;
  ZmhpOpFlags record{};
  // A command without a case here needs no administrative capability, so a new one that changes
  // state has to be added.
  switch (command) {
  case ZMHP_IOCTL_VERIFY:
  case ZMHP_IOCTL_WRITE_REGISTER:
  case ZMHP_IOCTL_CLOSE_LEVER:
  case ZMHP_IOCTL_OPEN_LEVER:
  case ZMHP_IOCTL_INJECT_ERROR:
  case ZMHP_IOCTL_SET_SBE_THRESHOLD:
    changes = true;
    break;
  case ZMHP_IOCTL_ALARM:
  case ZMHP_IOCTL_REBUILD_RATE:
  case ZMHP_IOCTL_DELAYED_ADD:
    if (!caller.copyIn(arg, &record, sizeof record)) return -EFAULT;
    pinned = true;
    // Op 2 therefore needs the capability for the alarm but not for the rebuild rate, where only
    // op 1 does.
    changes = command == ZMHP_IOCTL_REBUILD_RATE ? record.op == 1 : record.op != 0;
    break;
  default:
    break;
  }
  if (changes && !admin) return -EPERM;
  PinnedRecord snapshot(caller, arg, &record, sizeof record);
  int r = Host::instance().ioctl(command, reinterpret_cast<void *>(arg),
                                 pinned ? static_cast<zrv::glue::Memory *>(&snapshot) : &caller);
  switch (r) {
  case -1: return -EINVAL;
  case -2: return -ENOMEM;
  case -3: return -EFAULT;
  default: return r;
  }
}

// Announces idleness to waitIdle(), then sleeps until woken (returns 0) or stopped (returns 1,
// even if a wake-up is also set). wake_ is a flag, not a count: a wake-up sent before the thread
// blocks is kept, and several together cause one pass.
int Host::blockThread() {
  std::unique_lock<std::mutex> l(threadMutex_);
  blocked_ = true;
  threadCv_.notify_all();
  threadCv_.wait(l, [this] { return wake_ || stop_; });
  blocked_ = false;
  if (stop_) return 1;
  wake_ = false;
  return 0;
}

void Host::wakeThread() {
  {
    std::lock_guard<std::mutex> l(threadMutex_);
    wake_ = true;
  }
  threadCv_.notify_all();
}

// The mutex is not recursive, so a thread must not call this again before unlockVar().
void Host::lockVar() {
  varMutex_.lock();
  tHoldsVar = true;
}

void Host::unlockVar() {
  tHoldsVar = false;
  varMutex_.unlock();
}

int Host::addLogEntry(uint8_t *frame) {
  std::lock_guard<std::mutex> l(dataMutex_);
  LogEntry e{};
  e.number = nextEntry_++;
  e.severity = frame[7];
  e.logClass = static_cast<uint16_t>(frame[8] | (frame[9] << 8));
  e.code = static_cast<uint16_t>(frame[10] | (frame[11] << 8));
  uint32_t total = static_cast<uint32_t>(frame[0] | (frame[1] << 8));
  // Data starts at byte 28 and is capped at 10 bytes: a total of 31 gives 3, a total of 40 gives
  // 10 rather than 12, and 28 or less gives none.
  uint32_t n = total > 28 ? std::min<uint32_t>(total - 28, 10) : 0;
  e.data.assign(frame + 28, frame + 28 + n);
  e.repaired = false;
  // Hands the entry number back in the frame; repairLogEntry() finds entries by that number.
  std::memcpy(frame + 2, &e.number, 4);
  log_.push_back(e);
  return 0;
}

void Host::repairLogEntry(uint32_t entry) {
  std::lock_guard<std::mutex> l(dataMutex_);
  for (LogEntry &e : log_)
    if (e.number == entry) e.repaired = true;
}

void Host::hotAdd(uint32_t start, uint32_t size) {
  std::lock_guard<std::mutex> l(dataMutex_);
  hotAdds_.emplace_back(start, size);
}

void Host::newTop(uint32_t top16MB) {
  std::lock_guard<std::mutex> l(dataMutex_);
  top16MB_ = top16MB;
}

// Returns a copy, so the caller can walk it without the lock while new entries are added.
std::vector<LogEntry> Host::log() {
  std::lock_guard<std::mutex> l(dataMutex_);
  return log_;
}

std::vector<std::pair<uint32_t, uint32_t>> Host::hotAdds() {
  std::lock_guard<std::mutex> l(dataMutex_);
  return hotAdds_;
}

uint32_t Host::hostBridgeTop16MB() {
  std::lock_guard<std::mutex> l(dataMutex_);
  return top16MB_;
}

} // namespace zrv::sim::mhp

// ---- The glue functions the core calls ----

using zrv::sim::mhp::Host;

extern "C" {

// malloc(0) may return null, which would look like running out of memory.
void *zmhpMalloc(uint32_t bytes) { return std::malloc(bytes ? bytes : 1); }
void zmhpFree(void *pointer, uint32_t) { std::free(pointer); }

void *zmhpMapPhys(uint32_t physical, uint32_t bytes) { return Host::instance().mapPhys(physical, bytes); }
void zmhpUnMapPhys(void *, uint32_t) {}

void zmhpUsecWait(uint32_t microseconds) { Host::instance().busyWait(microseconds); }

uint32_t zmhpGetCurrentTimeInSec(void) {
  auto *c = Host::instance().controller();
  // Simulated seconds, rounded down: the controller's clock starts at 1000000 us, so the first
  // value is 1.
  return c ? static_cast<uint32_t>(c->nowUs() / 1000000) : 0;
}

uint32_t zmhpGetPageSize(void) { return 4096; }

void zmhpHotAdd(uint32_t startMB, uint32_t sizeMB, uint32_t) { Host::instance().hotAdd(startMB, sizeMB); }

void zmhpNotifyHWNewTopOfMemory(uint32_t, uint32_t, uint32_t, uint32_t top16MB) {
  Host::instance().newTop(top16MB);
}

int zmhpEventHandler(uint32_t request, uint32_t mode, uint32_t entry, uint8_t *frame) {
  // Request 1 adds an entry and request 6 with mode 6 marks one repaired; other requests return 0
  // and leave the log alone.
  if (request == 1) return Host::instance().addLogEntry(frame);
  if (request == 6 && mode == 6) Host::instance().repairLogEntry(entry);
  return 0;
}

void zmhpPrint(int level, const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  // Longer messages are cut to 511 characters plus the terminator.
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  zrv::glue::Runtime::instance().print(level, buf);
}

int zmhpBlockIntrThread(void) { return Host::instance().blockThread(); }
void zmhpWakeupIntrProcessThread(void) { Host::instance().wakeThread(); }

void zmhp_var_lock(void) { Host::instance().lockVar(); }
void zmhp_var_unlock(void) { Host::instance().unlockVar(); }

int zmhp_copy_from_user(void *kernelDst, const void *userSrc, uint32_t bytes) {
  // The runtime reports success as true, while the core's copy functions return 0 for it.
  return zrv::glue::Runtime::instance().copyFromUser(reinterpret_cast<uint64_t>(userSrc), kernelDst, bytes) ? 0 : 1;
}

int zmhp_copy_to_user(void *userDst, const void *kernelSrc, uint32_t bytes) {
  return zrv::glue::Runtime::instance().copyToUser(reinterpret_cast<uint64_t>(userDst), kernelSrc, bytes) ? 0 : 1;
}

static uint32_t regRead(volatile void *address, int width) {
  int fn;
  uint32_t off;
  Host &h = Host::instance();
  // An address outside both windows reads as all ones, cut to the access width: 0xFF for one byte.
  if (!h.controller() || !h.decode(address, fn, off)) return ~0u;
  return h.controller()->read(fn, off, width);
}

static void regWrite(volatile void *address, uint32_t value, int width) {
  int fn;
  uint32_t off;
  Host &h = Host::instance();
  if (!h.controller() || !h.decode(address, fn, off)) return;
  h.controller()->write(fn, off, value, width);
  // An interrupt raised by the write is handled on this thread before the write returns, but the
  // processing thread is not waited for here.
  h.deliverInterrupt();
}

uint8_t zmhpReadReg8(volatile void *address) { return static_cast<uint8_t>(regRead(address, 1)); }
uint16_t zmhpReadReg16(volatile void *address) { return static_cast<uint16_t>(regRead(address, 2)); }
uint32_t zmhpReadReg32(volatile void *address) { return regRead(address, 4); }
void zmhpWriteReg8(volatile void *address, uint8_t value) { regWrite(address, value, 1); }
void zmhpWriteReg16(volatile void *address, uint16_t value) { regWrite(address, value, 2); }
void zmhpWriteReg32(volatile void *address, uint32_t value) { regWrite(address, value, 4); }

} // extern "C"
