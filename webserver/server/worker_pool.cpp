#include "server/worker_pool.h"

#include <chrono>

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
constexpr auto kSpinTime = std::chrono::microseconds(20);
} // namespace

bool WorkerPool::onRequestThread() { return t_requestThread; }

bool WorkerPool::enqueue(std::function<void()> job) {
  bool wake = false;
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_ || jobs_.size() >= maxQueued_ + idle_) return false;
  jobs_.push_back(std::move(job));
  queued_.store(jobs_.size(), std::memory_order_relaxed);
  if (idle_ < jobs_.size() && threads_.size() < maxThreads_) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The extension gets the size it asked for; the server's own frames (TLS, parsing) come on top.
    size_t stack = (stackSize_.load() + kServerReserve) * kStackFactor;
    if (stack < size_t(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, stack);
    pthread_t t;
    if (pthread_create(&t, &attr, &WorkerPool::threadMain, this) == 0) threads_.push_back(t);
    pthread_attr_destroy(&attr);
  }
  // A thread that is looking for work takes a single job without being woken.
  wake = sleeping_ > 0 && !(jobs_.size() == 1 && spinning_.load());
  lock.unlock();
  if (wake) cv_.notify_one();
  return true;
}

void *WorkerPool::threadMain(void *self) {
  t_requestThread = true;
  static_cast<WorkerPool *>(self)->work();
  return nullptr;
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle_;
      if (jobs_.empty() && !stopping_) {
        // Under load the next job comes within microseconds: one thread at a time looks for it a
        // little while before going to sleep, which saves a wake-up on both sides.
        bool expected = false;
        if (spinning_.compare_exchange_strong(expected, true)) {
          lock.unlock();
          auto until = std::chrono::steady_clock::now() + kSpinTime;
          while (queued_.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until)
            __builtin_ia32_pause();
          spinning_ = false;
          lock.lock();
        }
        ++sleeping_;
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --sleeping_;
      }
      --idle_;
      if (jobs_.empty()) return; // stopping and nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.store(jobs_.size(), std::memory_order_relaxed);
    }
    try {
      job();
    } catch (...) {
      // A request that throws ends its connection; the thread serves on.
    }
  }
}

void WorkerPool::shutdown() {
  std::vector<pthread_t> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (joined_) return;
    joined_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (pthread_t t : threads) pthread_join(t, nullptr);
}

} // namespace zrv::web
