// Ties a child process to the test process that starts it: made before the fork, applied in the
// child before exec, so that the kernel kills the child (SIGKILL) when the test process ends,
// however it ends (a crash, or SIGKILL at ctest's time limit).
//
// The kernel sends that signal when the thread that forked ends, not the process: only a fork from
// the main thread, which lasts as long as the test process, is tied. A child forked from another
// thread, or one that detaches itself (a daemon's fork), is ended by its root's guard instead
// (root_guard.h).
#ifndef ZRV_TESTING_PARENT_TIE_H
#define ZRV_TESTING_PARENT_TIE_H

#include <sys/types.h>

namespace zrv::testing {

class ParentTie {
public:
  ParentTie();
  // In the child between fork and exec (async-signal-safe). False when the test process has
  // already ended: the child should _exit then.
  bool holdInChild() const;

private:
  pid_t parent_;
  bool tied_;
};

} // namespace zrv::testing

#endif
