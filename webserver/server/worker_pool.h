// The worker threads that run extension calls (which may block: discovery, SNMP, locks), apart
// from the threads that own the sockets. POSIX threads are made on demand, up to a bound, with
// the stack size that QELOSetIsapiStackSize last set (threads made before keep the size they
// had); jobs beyond the idle threads wait in a bounded queue.
#ifndef ZRV_WEBSERVER_SERVER_WORKER_POOL_H
#define ZRV_WEBSERVER_SERVER_WORKER_POOL_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace zrv::web {

class WorkerPool {
public:
  WorkerPool(size_t maxThreads, size_t maxQueued, const std::atomic<size_t> &stackSize)
      : maxThreads_(maxThreads), maxQueued_(maxQueued), stackSize_(stackSize) {}
  ~WorkerPool() { shutdown(); }
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Queues a job; false when the queue is full or the pool is stopping (the job is not run).
  bool enqueue(std::function<void()> job);
  // Runs the jobs already queued, then joins every thread. Idempotent.
  void shutdown();

  // True on a thread of any pool (a request thread).
  static bool onRequestThread();

private:
  static void *threadMain(void *self);
  void work();

  const size_t maxThreads_;
  const size_t maxQueued_;
  const std::atomic<size_t> &stackSize_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<pthread_t> threads_;
  size_t idle_ = 0;     // threads waiting for a job
  size_t sleeping_ = 0; // of those, threads asleep on cv_
  std::atomic<size_t> queued_{0};
  std::atomic<bool> spinning_{false}; // a thread is looking for a job before it sleeps
  bool stopping_ = false;
  bool joined_ = false;
};

} // namespace zrv::web

#endif
