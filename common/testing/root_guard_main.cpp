// zrvtestguard ROOT [OWNER]: the guard of one test's host root, started by the test process that
// made the root (TempRoot, which has written the root's owner marker), or by a test script that
// names itself as OWNER (its process id; the guard then writes the marker). It first removes the abandoned roots beside ROOT (see root_guard.h), then waits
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
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: zrvtestguard ROOT [OWNER] (an absolute path made by a test, the test's process id)\n");
    return 2;
  }
  const std::string root = argv[1];
  // Only a directory a test made: named zrv-..., not a link, and not a directory of the system.
  const size_t slash = root.rfind('/');
  struct stat st {};
  if (slash == 0 || root.compare(slash + 1, 4, "zrv-") != 0 || ::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "zrvtestguard: %s is not a directory a test made (zrv-...); left as it is\n", root.c_str());
    return 2;
  }
  const std::set<pid_t> spared = zrv::testing::thisProcessAndAncestors();
  if (argc == 3 && zrv::testing::ownerOf(root).pid <= 0) {
    const zrv::testing::ProcessIdentity named = zrv::testing::identityOf(static_cast<pid_t>(std::atoi(argv[2])));
    if (named.started != 0) zrv::testing::markOwner(root, named);
  }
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

  zrv::testing::removeAbandonedRoots(root.substr(0, slash), spared);

  // Without process descriptors (kernels before 5.3) the owner is looked at five times a second.
  while (zrv::testing::stillRunning(owner)) {
    pollfd waits[2] = {{doneFd, POLLIN, 0}, {ownerFd, POLLIN, 0}};
    if (::poll(waits, 2, ownerFd >= 0 ? -1 : 200) > 0 && (waits[0].revents != 0 || waits[1].revents != 0)) break;
  }
  zrv::testing::endProcessesUnder(root, spared);
  zrv::testing::removeTree(root);
  return 0;
}
