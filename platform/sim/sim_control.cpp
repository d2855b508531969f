/*
 * Sends one command line over the simulator's control socket, reads until the other end closes,
 * and splits the status prefix off the reply, which leaves `ok` and a bare body or message.
 */
#include "sim_control.h"

#include "wire_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zrv::sim {

std::string sendControl(const std::string &root, const std::string &command, bool &ok) {
  ok = false;
  std::string path = root + "/run/zrvsim/ctl.sock";
  int fd = wire::connectUnix(path.c_str());
  if (fd < 0) return "cannot reach the simulator under " + root + ": " + std::strerror(errno);
  std::string line = command + "\n";
  // MSG_NOSIGNAL makes a simulator that has hung up show as a failed send instead of ending the
  // caller with SIGPIPE.
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    close(fd);
    return "cannot send to the simulator";
  }
  std::string reply;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (reply.rfind("ok\n", 0) == 0) {
    ok = true;
    return reply.substr(3);
  }
  if (reply.rfind("error: ", 0) == 0) reply = reply.substr(7);
  return reply;
}

} // namespace zrv::sim
