// Request threads of a listener: a pool of POSIX threads made on demand with the stack size that
// QELOSetIsapiStackSize last set (threads made before keep the size they had).
#ifndef ZRV_WEBSERVER_SERVER_THREAD_POOL_H
#define ZRV_WEBSERVER_SERVER_THREAD_POOL_H

#include <httplib.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace zrv::web {

class StackThreadPool : public httplib::TaskQueue {
public:
  StackThreadPool(size_t maxThreads, const std::atomic<size_t> &stackSize)
      : maxThreads_(maxThreads), stackSize_(stackSize) {}
  ~StackThreadPool() override { shutdown(); }

  void enqueue(std::function<void()> job) override;
  void shutdown() override;

  // True on a thread of any pool (a request thread).
  static bool onRequestThread();

private:
  static void *threadMain(void *self);
  void work();

  const size_t maxThreads_;
  const std::atomic<size_t> &stackSize_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<pthread_t> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
  bool joined_ = false;
};

} // namespace zrv::web

#endif
