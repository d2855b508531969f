/*
 * Provides a simulated kernel environment in user space: a clock that moves only when told to,
 * timers, physical memory, ROM calls, copies to and from a caller, captured messages and an event
 * to wait for. One shared Runtime holds the state, and most of it is guarded by mutex_. Timer
 * bodies and ROM services are called after that lock is released, so they can call back into the
 * Runtime. The caller's memory and the CPU number belong to the thread instead. Event waiting uses
 * queue_, with a separate lock for the idle hook.
 */
#include "glue_runtime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace zrv::glue {

namespace {
thread_local Memory *t_caller = nullptr;
constexpr size_t kMaxLines = 20000;
} // namespace

bool LocalMemory::copyIn(uint64_t addr, void *dst, size_t len) {
  // A null address is refused only when there is something to copy; a length of zero succeeds with
  // any address.
  if (len && !addr) return false;
  if (len) std::memcpy(dst, reinterpret_cast<const void *>(static_cast<uintptr_t>(addr)), len);
  return true;
}

bool LocalMemory::copyOut(uint64_t addr, const void *src, size_t len) {
  if (len && !addr) return false;
  if (len) std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(addr)), src, len);
  return true;
}

Runtime &Runtime::instance() {
  static Runtime runtime;
  return runtime;
}

namespace {
thread_local int tCpu = 0;
}
void Runtime::bindCpu(int cpu) { tCpu = cpu; }
int Runtime::currentCpu() { return tCpu; }

void Runtime::reset() {
  // Done before mutex_ is taken: setIdleHook() waits for a running hook, and that hook may itself
  // need mutex_.
  setIdleHook(nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = 0;
  timers_.clear();
  delayScale_ = 0.001;
  image_ = nullptr;
  imageSize_ = 0;
  windows_.clear();
  bus_ = nullptr;
  processors_ = nullptr;
  rom_services_.clear();
  lines_.clear();
  remote_.clear();
  registrations_ = 0;
  shutdownAnswer_ = 0;
  hotplugNmiCode_ = 0;
  eventPending_ = false;
}

// ------------------------------------------------------------------------------- clock, timers
uint64_t Runtime::nowMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void Runtime::advance(uint64_t deltaMs) { advanceTo(nowMs() + deltaMs); }

// Runs due timers one at a time, earliest first, setting the clock to each due time. With timers
// at 10 and 30, advancing from 0 to 25 runs the first at 10 and ends at 25. A body that re-arms
// itself for 10 ms later runs again at 20 within the same call. The clock does not go back for an
// earlier target.
void Runtime::advanceTo(uint64_t target) {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.dueMs <= target && (due == timers_.end() || it->second.dueMs < due->second.dueMs))
          due = it;
      if (due == timers_.end()) {
        if (target > now_) now_ = target;
        return;
      }
      if (due->second.dueMs > now_) now_ = due->second.dueMs;
      fn = std::move(due->second.fn);
      running_ = due->first;
      runningThread_ = std::this_thread::get_id();
      // The entry is removed before the body runs, so a timer the body sets under the same id is a
      // new one and is not erased afterwards.
      timers_.erase(due);
    }
    fn(); // may re-arm
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = kNoTimer;
    }
    timerDone_.notify_all();
  }
}

void Runtime::setEpochSeconds(uint64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  epoch_ = seconds;
}

uint32_t Runtime::utcSeconds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint32_t>(epoch_ + now_ / 1000);
}

void Runtime::setTimer(int id, std::function<void()> fn, uint64_t usec) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Rounds up to whole milliseconds so that a timer does not fire early: 1500 microseconds become
  // 2 ms. Zero is due at once but still runs only on the next advance. Setting an armed id
  // replaces it.
  timers_[id] = Timer{now_ + (usec + 999) / 1000, std::move(fn)};
}

// A timer body may cancel its own timer: on its thread the wait is skipped, since it would be
// waiting for itself to end.
void Runtime::cancelTimer(int id) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A body of this timer running on another thread finishes first (it may re-arm itself), so
  // that after the cancel nothing of the timer runs or is armed.
  if (runningThread_ != std::this_thread::get_id())
    timerDone_.wait(lock, [&] { return running_ != id; });
  timers_.erase(id);
}

bool Runtime::timerArmed(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.count(id) != 0;
}

uint64_t Runtime::timerDueMs(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = timers_.find(id);
  return it == timers_.end() ? 0 : it->second.dueMs;
}

// Spends real time, scaled down, and leaves the simulated clock alone. At a scale of 0.001, 5000
// microseconds sleep for 5, while 500 come to 0.5 and only yield.
void Runtime::delay(uint64_t usec) {
  delayed_ += usec;
  double scaled = static_cast<double>(usec) * delayScale_;
  if (scaled >= 1.0) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(scaled)));
  else std::this_thread::yield();
}

// ------------------------------------------------------------------------------- physical memory
void Runtime::setPhysImage(uint8_t *base, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  image_ = base;
  imageSize_ = size;
}

void Runtime::addWindow(uint64_t phys, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  windows_.push_back(Window{phys, size, std::vector<uint8_t>(size)});
}

// The whole range must lie in the image or in one window, else the result is null. The checks
// subtract rather than add, so a large size cannot wrap around. In a window of 0x100 bytes at
// 0x1000, asking for 0x20 bytes at 0x10F0 fails because only 0x10 are left.
void *Runtime::mapPhys(uint64_t phys, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (size == 0) return nullptr;
  if (image_ && phys < imageSize_ && size <= imageSize_ - phys) return image_ + phys;
  for (auto &w : windows_)
    if (phys >= w.phys && phys - w.phys < w.size && size <= w.size - (phys - w.phys))
      return w.shadow.data() + (phys - w.phys);
  return nullptr;
}

// Mappings are plain pointers into the image or a window's shadow, so there is nothing to release.
void Runtime::unmapPhys(void *) {}

// The reverse of mapPhys() for windows: a pointer into a shadow gives back its physical address.
// Pointers into the image return false and leave phys unchanged.
bool Runtime::windowAddress(const volatile void *addr, uint64_t &phys) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto p = reinterpret_cast<const uint8_t *>(const_cast<const void *>(addr));
  for (auto &w : windows_)
    if (p >= w.shadow.data() && p < w.shadow.data() + w.size) {
      phys = w.phys + static_cast<uint64_t>(p - w.shadow.data());
      return true;
    }
  return false;
}

// ------------------------------------------------------------------------------- ROM services
void writeRomServiceMarker(uint8_t *dst, uint32_t entry) {
  std::memcpy(dst, kRomServiceMagic, 4);
  // The entry number follows the magic, low byte first, so 0x000F1234 is stored as 34 12 0F 00.
  // romCall() puts it together in the same order.
  for (int i = 0; i < 4; i++) dst[4 + i] = static_cast<uint8_t>(entry >> (8 * i));
}

void Runtime::addRomService(uint32_t entry, RomService service) {
  std::lock_guard<std::mutex> lock(mutex_);
  rom_services_[entry] = std::move(service);
}

bool Runtime::romCall(const void *entry, hwio_rom_regs &regs) {
  if (!entry) return false;
  auto p = static_cast<const uint8_t *>(entry);
  if (std::memcmp(p, kRomServiceMagic, 4) != 0) return false;
  uint32_t id = p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<uint32_t>(p[7]) << 24);
  RomService service;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = rom_services_.find(id);
    if (it == rom_services_.end()) return false;
    // Copied so that the call below runs without the lock and does not depend on the table entry
    // staying in place.
    service = it->second;
  }
  regs.entry = id;
  LocalMemory local;
  return service(regs, local) >= 0;
}

// ------------------------------------------------------------------------------- user copies
Memory *Runtime::currentCaller() { return t_caller; }

// Scopes nest: each one remembers the caller it replaced and puts it back at its end, so they must
// end in reverse order on the same thread.
UserCopyScope::UserCopyScope(Memory *caller) : saved_(t_caller) { t_caller = caller; }
UserCopyScope::~UserCopyScope() { t_caller = saved_; }

bool Runtime::copyFromUser(uint64_t user, void *kernel, size_t n) {
  if (Memory *m = t_caller) return m->copyIn(user, kernel, n);
  LocalMemory local;
  return local.copyIn(user, kernel, n);
}

bool Runtime::copyToUser(uint64_t user, const void *kernel, size_t n) {
  if (Memory *m = t_caller) return m->copyOut(user, kernel, n);
  LocalMemory local;
  return local.copyOut(user, kernel, n);
}

// ------------------------------------------------------------------------------- output
void Runtime::print(int level, const std::string &text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At 20000 lines the oldest 10000 go in one step, which spares moving the whole list for each
  // new line.
  if (lines_.size() >= kMaxLines) lines_.erase(lines_.begin(), lines_.begin() + kMaxLines / 2);
  lines_.push_back(LogLine{level, text});
  if (echo_) std::fprintf(stderr, "zasm[%d]: %s%s", level, text.c_str(),
                          !text.empty() && text.back() == '\n' ? "" : "\n");
}

std::vector<LogLine> Runtime::lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool Runtime::printed(const std::string &needle) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const LogLine &l) { return l.text.find(needle) != std::string::npos; });
}

void Runtime::clearLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

// ------------------------------------------------------------------------------- hand-overs
void Runtime::handOverRemote(std::vector<uint8_t> message) {
  constexpr size_t kKept = 64;
  std::lock_guard<std::mutex> lock(mutex_);
  // Keeps the newest 64 messages; the 65th pushes out the first.
  if (remote_.size() >= kKept) remote_.erase(remote_.begin());
  remote_.push_back(std::move(message));
}

std::vector<std::vector<uint8_t>> Runtime::remoteMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return remote_;
}

void Runtime::countLogRegistration(int delta) {
  std::lock_guard<std::mutex> lock(mutex_);
  registrations_ += delta;
}

int Runtime::logRegistrations() {
  std::lock_guard<std::mutex> lock(mutex_);
  return registrations_;
}

// ------------------------------------------------------------------------------- wait/notify
void Runtime::setIdleHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  idleHook_ = std::move(hook);
}

// Must be entered with queue_ locked, and returns with it locked. An event that is already pending
// skips the idle hook and is taken at once.
void Runtime::waitEvent() {
  if (!eventPending_) {
    // The hook runs without the queue lock, so the interrupt entry is not held up by it; an event
    // notified meanwhile stays pending and ends the wait below at once.
    queue_.unlock();
    {
      std::lock_guard<std::mutex> lock(hookMutex_);
      if (idleHook_) idleHook_();
    }
    queue_.lock();
  }
  eventCv_.wait(queue_, [this] { return eventPending_; });
  eventPending_ = false;
}

void Runtime::notifyEvent() {
  // A flag and not a count: several notifications before a wait end only that one wait. It stays
  // set when nobody is waiting, so the event is not lost.
  eventPending_ = true;
  eventCv_.notify_all();
}

} // namespace zrv::glue
