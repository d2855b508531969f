// Locks held for well under a microsecond by a few busy threads (the worker queue, the session
// table): a thread that finds one taken does better to spin a moment than to sleep in the kernel
// and be woken, which on a virtual machine costs far more than the wait.
#ifndef ZRV_WEBSERVER_SERVER_ADAPTIVE_MUTEX_H
#define ZRV_WEBSERVER_SERVER_ADAPTIVE_MUTEX_H

#include <pthread.h>

#include <mutex>

namespace zrv::web {

// Makes a mutex that no thread uses yet glibc's adaptive kind: it spins briefly before it sleeps.
// (It stays a std::mutex, so std::condition_variable waits on it as before.)
inline void makeAdaptive(std::mutex &m) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(m.native_handle(), &attr);
  pthread_mutexattr_destroy(&attr);
}

} // namespace zrv::web

#endif
