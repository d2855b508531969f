/*
 * Forks the daemon away from its caller, then resets the descriptors, the file-creation mask and
 * the signal handling it inherited.
 */
#include "app/daemonize.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int HighestClosedDescriptor = 255;

// Descriptors 0-2 on /dev/null: the first free descriptors after the closing are 0, 1 and 2.
void reopenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    // With keepDescriptor 1 the opens give 0, 2 and 3, and the surplus 3 is closed.
    if (opened >= 0 && opened > 2)
      ::close(opened);
  }
}

} // namespace

bool daemonize(bool ignoreChildren, int keepDescriptor) {
  if (::getppid() != 1) {
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGTSTP, SIG_IGN);
    const pid_t first = ::fork();
    if (first > 0)
      return true;
    if (first == 0) {
      ::setpgid(0, 0);
      ::signal(SIGHUP, SIG_IGN);
      // The process in between leaves by _exit, so it neither flushes output buffers copied from
      // the caller nor runs exit handlers.
      const pid_t second = ::fork();
      if (second > 0)
        ::_exit(0);
    }
  }
  for (int fd = 0; fd <= HighestClosedDescriptor; ++fd)
    if (fd != keepDescriptor)
      ::close(fd);
  reopenStandardDescriptors();
  errno = 0;
  ::umask(0);
  if (ignoreChildren)
    ::signal(SIGCHLD, SIG_IGN);
  return false;
}
