// The worker threads that run extension calls (which may block: discovery, SNMP, locks), apart
// from the threads that own the sockets. POSIX threads are made on demand, up to a bound, with
// the stack size that QELOSetIsapiStackSize last set (threads made before keep the size they
// had); jobs beyond the running threads wait in a bounded queue.
//
// Only `concurrency` workers run jobs at once while their jobs are short: more threads than
// free cores would only take turns on them, and every turn is a context switch. A job that has
// run for longer than `stallTime` counts as blocked (waiting for a device, a lock, a peer), and
// another worker is let in for the jobs queued behind it, up to the thread bound. Idle workers
// are woken last-idle-first, so the same few threads (with warm caches) do the work.
//
// A job queued as compute-only (a TLS handshake step: all computation, no waiting) may use up to
// `computeConcurrency` workers while such jobs wait: the cores the I/O threads run on are then
// mostly free, as an I/O thread has little to do for a handshake.
#ifndef ZRV_WEBSERVER_SERVER_WORKER_POOL_H
#define ZRV_WEBSERVER_SERVER_WORKER_POOL_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zrv::web {

class WorkerPool {
public:
  using Clock = std::chrono::steady_clock;
  // `concurrency` 0: the number of cores the process may run on.
  // `computeConcurrency` 0: the same as `concurrency`.
  WorkerPool(size_t maxThreads, size_t maxQueued, const std::atomic<size_t> &stackSize, size_t concurrency = 0,
             Clock::duration stallTime = std::chrono::milliseconds(2), size_t computeConcurrency = 0);
  ~WorkerPool() { shutdown(); }
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Queues a job; false when the queue is full or the pool is stopping (the job is not run).
  bool enqueue(std::function<void()> job, bool computeOnly = false);
  // Runs the jobs already queued, then joins every thread. Idempotent.
  void shutdown();

  // True on a thread of any pool (a request thread), or on a thread that marked itself as one
  // (an I/O thread, which runs extension calls too).
  static bool onRequestThread();
  static void markRequestThread();
  // The stack a thread needs to run extension calls now (what QELOSetIsapiStackSize last set,
  // with room for the server's own frames).
  size_t stackBytes() const;
  // The number of cores this process may run on (at least 1).
  static size_t usableCores();

  // True when a compute-only job queued now would have to wake a sleeping worker (or make one)
  // to run it at once: no job waits, no awake worker is free for it, and the workers may run one
  // more. Such a hand-off costs both threads a wake-up; one that a busy worker takes costs none.
  bool wouldWakeForCompute();

  size_t concurrency() const { return concurrency_; }
  size_t maxThreads() const { return maxThreads_; }
  Clock::duration stallTime() const { return stallTime_; }
  size_t threads();

private:
  struct Worker {
    WorkerPool *pool = nullptr;
    pthread_t thread{};
    // How an idle worker sleeps: on a word of its own rather than a condition variable with the
    // pool's mutex, which a woken thread takes back marked as contended, so that its next unlock
    // always costs a futex wake, with no one to wake (once per job). Taken out of sleep with
    // signal().
    std::atomic<uint32_t> bell{kBellQuiet};
    bool woken = false;
    bool stalled = false;        // its job counts as blocked: it no longer counts as active
    Clock::time_point started{}; // start of its job (valid while running)
    bool running = false;
  };

  // A worker's bell: quiet (set by the worker under mutex_ as it goes idle), rung (by its waker,
  // after unlocking), or asleep (the worker waits in the kernel: only then does a ring cost a
  // system call).
  static constexpr uint32_t kBellQuiet = 0, kBellRung = 1, kBellAsleep = 2;
  static void *threadMain(void *worker);
  static void signal(Worker &w);
  // Without mutex_: sleeps until `w` is signalled (at once if it has been already).
  static void sleepUntilSignalled(Worker &w);
  void work(Worker &w);
  void monitor();
  // With mutex_ held: wakes or makes workers for the queued jobs, up to the concurrency; the
  // workers to notify (after unlocking) are added to `wake`.
  void dispatch(std::vector<Worker *> &wake);
  // With mutex_ held: true when jobs wait that no awake worker will take, and another worker
  // could be let in for them.
  bool jobsWaitBehindBusy() const;
  static void notify(const std::vector<Worker *> &wake);
  // With mutex_ held: how many workers may run jobs at once now.
  size_t limit() const { return computeQueued_ > 0 ? computeConcurrency_ : concurrency_; }

  const size_t maxThreads_;
  const size_t maxQueued_;
  const std::atomic<size_t> &stackSize_;
  const size_t concurrency_;
  const size_t computeConcurrency_;
  const Clock::duration stallTime_;
  std::mutex mutex_;
  struct Job {
    std::function<void()> run;
    bool computeOnly = false;
  };
  std::deque<Job> jobs_;
  size_t computeQueued_ = 0; // compute-only jobs in jobs_
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker *> idle_; // asleep, the last to go idle at the back
  size_t active_ = 0;          // awake workers that are running a short job or looking for one
  size_t running_ = 0;         // of those, the ones running a job
  std::condition_variable monitorCv_;
  bool monitorWaiting_ = false; // the monitor sleeps until jobs wait behind busy workers
  std::thread monitor_;
  bool stopping_ = false;
  bool joined_ = false;
};

} // namespace zrv::web

#endif
