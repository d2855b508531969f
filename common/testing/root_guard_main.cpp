// zrvtestguard ROOT: the guard of one test's host root, started by the test process that made the
// root (TempRoot). It first removes the abandoned roots beside ROOT (see root_guard.h), then waits
// until the test process ends, however it ends (a crash, or SIGKILL at ctest's time limit), or until
// the test sends it SIGTERM when it is done with the root. Then it ends every process still running
// under ROOT, removes ROOT and exits.
//
// It runs in a session of its own, so that a signal to the test's process group or terminal does
// not end it before its work; it never ends the test process or anything the test descends from.
#include "testing/root_guard.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: zrvtestguard ROOT (an absolute path made by a test)\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::set<pid_t> spared = zrv::testing::thisProcessAndAncestors();
  const zrv::testing::ProcessIdentity owner = zrv::testing::ownerOf(root);
  if (owner.pid <= 0) {
    std::fprintf(stderr, "zrvtestguard: %s names no test process that made it; left as it is\n", root.c_str());
    return 2;
  }
  ::setsid();
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t done;
  sigemptyset(&done);
  sigaddset(&done, SIGTERM);
  sigprocmask(SIG_BLOCK, &done, nullptr);
  const int doneFd = signalfd(-1, &done, SFD_CLOEXEC);
  // A descriptor of the owner taken now stays readable once that very process has ended, even if
  // its id is given to another process meanwhile.
  const int ownerFd = static_cast<int>(::syscall(SYS_pidfd_open, owner.pid, 0));

  const size_t slash = root.rfind('/');
  zrv::testing::removeAbandonedRoots(slash == 0 ? "/" : root.substr(0, slash), spared);

  if (ownerFd >= 0 && zrv::testing::stillRunning(owner)) {
    pollfd waits[2] = {{ownerFd, POLLIN, 0}, {doneFd, POLLIN, 0}};
    while (::poll(waits, doneFd >= 0 ? 2 : 1, -1) <= 0) {
    }
  }
  zrv::testing::endProcessesUnder(root, spared);
  zrv::testing::removeTree(root);
  return 0;
}
