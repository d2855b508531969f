#include "testing/parent_tie.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace zrv::testing {

ParentTie::ParentTie() : parent_(::getpid()), tied_(::gettid() == ::getpid()) {}

bool ParentTie::holdInChild() const {
  if (!tied_) return true;
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return true;
  // The parent may have ended between the fork and the prctl: the signal would never come.
  return ::getppid() == parent_;
}

} // namespace zrv::testing
