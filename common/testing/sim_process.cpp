/*
 * Runs zrvsim as a child process and talks to it through its host root. The constructor forks,
 * then blocks on a pipe until the child reports ready or its write end closes. pid_ ties the
 * methods together: it is positive while a child is still to be reaped and -1 otherwise, while ctl
 * needs only root_.
 */
#include "testing/sim_process.h"

#include "host_path.h"
#include "sim_control.h"
#include "testing/parent_tie.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zrv::testing {

std::string builtProgram(const std::string &name) { return std::string(ZRV_BIN_DIR) + "/" + name; }

std::string serverFile(const std::string &name) {
  std::ifstream in(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string simControl(const std::string &root, const std::string &command, bool *ok) {
  bool accepted = false;
  std::string reply = zrv::sim::sendControl(root, command, accepted);
  if (ok) *ok = accepted;
  return reply;
}

SimProcess::SimProcess(const std::string &root, const std::string &serverJson) : root_(root) {
  std::string serverFile = root + "/sim-server.json";
  {
    // Leaving this block closes the stream, so the text is flushed before zrvsim opens the file.
    std::ofstream out(serverFile);
    out << serverJson;
  }
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string prog = builtProgram("zrvsim");
  std::string readyFd = std::to_string(pipefd[1]);
  std::vector<std::string> args = {prog, "--root", root, "--server", serverFile, "--ready-fd", readyFd};
  std::vector<char *> argv;
  // These pointers refer into the strings of args, which must stay unchanged until the exec.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Everything the child needs is prepared before the fork (the test may have threads).
  const ParentTie tie;
  pid_ = fork();
  if (pid_ == 0) {
    // The write end must survive exec in the child.
    if (!tie.holdInChild() || fcntl(pipefd[1], F_SETFD, 0) != 0) _exit(127);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  const int forkError = errno;
  // With the parent's copy closed, a child that dies early gives the read below end of file
  // instead of blocking it forever.
  close(pipefd[1]);
  if (pid_ < 0) {
    close(pipefd[0]);
    throw std::runtime_error("cannot start " + prog + ": " + std::strerror(forkError));
  }
  char c = 0;
  ssize_t n;
  do {
    n = read(pipefd[0], &c, 1);
  } while (n < 0 && errno == EINTR);
  close(pipefd[0]);
  // A read of 0 means the child ended without reporting, for example with 127 after a failed exec.
  // It is reaped here because a throwing constructor runs no destructor.
  if (n != 1) {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    throw std::runtime_error("zrvsim did not start (see its standard error)");
  }
}

SimProcess::~SimProcess() { stop(); }

int SimProcess::stop() {
  if (pid_ <= 0) return 0;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Makes a later stop, such as the destructor's, return 0 without signalling a process id that
  // may have been reused.
  pid_ = -1;
  return status;
}

std::string SimProcess::ctl(const std::string &command) {
  bool ok = false;
  std::string reply = simControl(root_, command, &ok);
  if (!ok) throw std::runtime_error("zrvsim ctl " + command + ": " + reply);
  return reply;
}

} // namespace zrv::testing
