#include "testing/temp_root.h"

#include "testing/root_guard.h"
#include "testing/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char **environ;

namespace zrv::testing {

namespace {

// Starts the root's guard; -1 when it cannot run (the root is then still removed on destruction).
// The guard runs without ZRV_ROOT: in a test process that runs under another test's root (a test
// program that runs a test of its own again, in a process of its own), the guard of that root would
// otherwise take this guard for a process under it and end it before its work.
pid_t startGuard(const std::string &root) {
  const std::string program = builtProgram("zrvtestguard");
  std::vector<char *> argv = {const_cast<char *>(program.c_str()), const_cast<char *>(root.c_str()), nullptr};
  std::vector<char *> env;
  for (char **entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "ZRV_ROOT=", 9) != 0) env.push_back(*entry);
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

} // namespace

TempRoot::TempRoot(HostRoot hostRoot) : setsHostRoot_(hostRoot == HostRoot::Set) {
  const char *tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zrv-test.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  owner_ = getpid();
  markOwner(path_, identityOf(owner_));
  guard_ = startGuard(path_);
  if (!setsHostRoot_) return;
  if (const char *old = std::getenv("ZRV_ROOT")) {
    saved_ = old;
    hadSaved_ = true;
  }
  setenv("ZRV_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
  // A process forked from the test that ends through exit() runs this too: the root stays its
  // test's.
  if (getpid() != owner_) return;
  if (setsHostRoot_ && hadSaved_)
    setenv("ZRV_ROOT", saved_.c_str(), 1);
  else if (setsHostRoot_)
    unsetenv("ZRV_ROOT");
  // The guard ends what runs under the root. A guard that had not yet started to wait for the
  // signal (a busy machine) is ended by it instead, and one that could not start did nothing:
  // then the test's own process ends what runs under the root.
  bool guarded = false;
  if (guard_ > 0) {
    kill(guard_, SIGTERM);
    int status = 0;
    while (waitpid(guard_, &status, 0) < 0 && errno == EINTR) {
    }
    guarded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!guarded) endProcessesUnder(path_, thisProcessAndAncestors());
  removeTree(path_);
}

void makeDirs(const std::string &path) {
  std::string cur;
  std::stringstream ss(path);
  std::string part;
  if (!path.empty() && path[0] == '/') cur = "";
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    cur += "/" + part;
    if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error("mkdir failed: " + cur);
  }
}

void TempRoot::writeFile(const std::string &rel, const std::string &content, int mode) const {
  std::string full = path_ + rel;
  makeDirs(full.substr(0, full.rfind('/')));
  int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + full);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  fchmod(fd, static_cast<mode_t>(mode));
  close(fd);
}

std::string TempRoot::readFile(const std::string &rel) const {
  std::ifstream in(path_ + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

} // namespace zrv::testing
