#include "server/worker_pool.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "server/adaptive_mutex.h"

namespace zrv::web {
namespace {
thread_local bool t_requestThread = false;

// Sanitizers need far more stack than the code they watch.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackFactor = 4;
#else
constexpr size_t kStackFactor = 1;
#endif
constexpr size_t kServerReserve = 256 * 1024;
} // namespace

WorkerPool::WorkerPool(size_t maxThreads, size_t maxQueued, const std::atomic<size_t> &stackSize, size_t concurrency,
                       Clock::duration stallTime, size_t computeConcurrency)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), maxQueued_(maxQueued), stackSize_(stackSize),
      concurrency_(concurrency != 0 ? concurrency : usableCores()),
      computeConcurrency_(std::max(computeConcurrency, concurrency_)), stallTime_(stallTime) {
  makeAdaptive(mutex_);
}

bool WorkerPool::onRequestThread() { return t_requestThread; }

void WorkerPool::markRequestThread() { t_requestThread = true; }

size_t WorkerPool::stackBytes() const {
  // The extension gets the size it asked for; the server's own frames (TLS, parsing) come on top.
  size_t stack = (stackSize_.load() + kServerReserve) * kStackFactor;
  return stack < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : stack;
}

size_t WorkerPool::usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<size_t>(CPU_COUNT(&set));
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

size_t WorkerPool::threads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return workers_.size();
}

bool WorkerPool::wouldWakeForCompute() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !stopping_ && jobs_.empty() && active_ == running_ && active_ < computeConcurrency_ &&
         (!idle_.empty() || workers_.size() < maxThreads_);
}

bool WorkerPool::enqueue(std::function<void()> job, bool computeOnly) {
  std::vector<Worker *> wake;
  bool wakeMonitor = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || jobs_.size() >= maxQueued_ + idle_.size()) return false;
    jobs_.push_back({std::move(job), computeOnly});
    computeQueued_ += computeOnly ? 1 : 0;
    dispatch(wake);
    // Jobs left waiting behind busy workers: the monitor looks for blocked ones.
    if (monitorWaiting_ && jobsWaitBehindBusy()) {
      monitorWaiting_ = false;
      wakeMonitor = true;
    }
    if (!monitor_.joinable()) monitor_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "zrvweb-monitor");
      monitor();
    });
  }
  notify(wake);
  if (wakeMonitor) monitorCv_.notify_one();
  return true;
}

void WorkerPool::dispatch(std::vector<Worker *> &wake) {
  // Workers awake and not running will take jobs by themselves, and a worker running a short job
  // takes the next one a moment later: one job may wait behind each running worker before another
  // worker is woken, as a wake-up costs both threads more than the wait. A job that runs long is
  // counted as blocked by the monitor, which then lets another worker in. A compute-only job
  // runs long: it waits for no running worker.
  while (active_ < limit() &&
         (jobs_.size() > active_ || (computeQueued_ > 0 && jobs_.size() > active_ - running_))) {
    if (!idle_.empty()) {
      Worker *w = idle_.back();
      idle_.pop_back();
      w->woken = true;
      ++active_;
      wake.push_back(w);
      continue;
    }
    if (workers_.size() >= maxThreads_) return;
    auto w = std::make_unique<Worker>();
    w->pool = this;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes());
    bool made = pthread_create(&w->thread, &attr, &WorkerPool::threadMain, w.get()) == 0;
    pthread_attr_destroy(&attr);
    if (!made) return;
    ++active_;
    workers_.push_back(std::move(w));
  }
}

bool WorkerPool::jobsWaitBehindBusy() const {
  return jobs_.size() > active_ - running_ && (workers_.size() < maxThreads_ || !idle_.empty());
}

void WorkerPool::notify(const std::vector<Worker *> &wake) {
  for (Worker *w : wake) signal(*w);
}

void WorkerPool::signal(Worker &w) {
  if (w.bell.exchange(kBellRung) == kBellAsleep)
    ::syscall(SYS_futex, reinterpret_cast<uint32_t *>(&w.bell), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void WorkerPool::sleepUntilSignalled(Worker &w) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  uint32_t seen = w.bell.load();
  while (seen != kBellRung) {
    if (seen == kBellQuiet && !w.bell.compare_exchange_strong(seen, kBellAsleep)) continue;
    ::syscall(SYS_futex, reinterpret_cast<uint32_t *>(&w.bell), FUTEX_WAIT_PRIVATE, kBellAsleep, nullptr, nullptr, 0);
    seen = w.bell.load();
  }
}

void *WorkerPool::threadMain(void *worker) {
  t_requestThread = true;
  pthread_setname_np(pthread_self(), "zrvweb-worker");
  Worker *w = static_cast<Worker *>(worker);
  w->pool->work(*w);
  return nullptr;
}

void WorkerPool::work(Worker &w) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Here and at the top of each round the worker counts as active.
  for (;;) {
    if (!jobs_.empty() && active_ > limit() && !stopping_) {
      // Let in for compute-only jobs that are gone now: back to the concurrency. (A pool that
      // stops runs what is queued on every worker it has.)
      --active_;
    } else if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front().run);
      computeQueued_ -= jobs_.front().computeOnly ? 1 : 0;
      jobs_.pop_front();
      ++running_;
      w.running = true;
      w.stalled = false;
      w.started = Clock::now();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A request that throws ends its connection; the thread serves on.
      }
      job = nullptr;
      lock.lock();
      w.running = false;
      if (!w.stalled) {
        --running_;
        continue;
      }
      // Its job was counted as blocked and another worker took its place: it comes back only
      // when there is room.
      w.stalled = false;
      if (active_ < limit() && !jobs_.empty()) {
        ++active_;
        continue;
      }
    } else {
      if (stopping_) {
        --active_;
        return;
      }
      --active_;
    }
    // Asleep until a job is handed over (the waker counts it active again) or the pool stops.
    idle_.push_back(&w);
    if (monitorWaiting_ && jobsWaitBehindBusy()) {
      monitorWaiting_ = false;
      monitorCv_.notify_one();
    }
    w.woken = false;
    while (!w.woken && !stopping_) {
      w.bell.store(kBellQuiet);
      lock.unlock();
      sleepUntilSignalled(w);
      lock.lock();
    }
    if (!w.woken) {
      for (size_t i = 0; i < idle_.size(); ++i)
        if (idle_[i] == &w) {
          idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      if (jobs_.empty()) return;
      ++active_;
    }
  }
}

void WorkerPool::monitor() {
  std::vector<Worker *> wake;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!jobsWaitBehindBusy()) {
      monitorWaiting_ = true;
      monitorCv_.wait(lock, [this] { return stopping_ || !monitorWaiting_; });
      continue;
    }
    monitorCv_.wait_for(lock, stallTime_);
    // Jobs still wait: workers whose job has run too long count as blocked.
    Clock::time_point now = Clock::now();
    for (auto &w : workers_)
      if (w->running && !w->stalled && now - w->started >= stallTime_) {
        w->stalled = true;
        --running_;
        --active_;
      }
    wake.clear();
    dispatch(wake);
    lock.unlock();
    notify(wake);
    lock.lock();
  }
}

void WorkerPool::shutdown() {
  std::vector<pthread_t> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (joined_) return;
    joined_ = true;
    for (auto &w : workers_) {
      threads.push_back(w->thread);
      signal(*w);
    }
  }
  monitorCv_.notify_all();
  if (monitor_.joinable()) monitor_.join();
  for (pthread_t t : threads) pthread_join(t, nullptr);
}

} // namespace zrv::web
