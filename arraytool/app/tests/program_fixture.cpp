/*
 * Runs the built program in child processes under a temporary host root, and ends the daemons and
 * semaphore sets those runs leave. SetUp puts the root into ZRV_ROOT and makes the key files;
 * start hands both to a child through its environment, with output going to numbered files in the
 * root. The returned Started owns the process until wait collects it. Daemons outlive their
 * starter, so they are found again by the ZRV_ROOT in their environment. Key files must exist
 * while counter or TearDown look up a set.
 */
#include "app/tests/program_fixture.h"

#include "testing/ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

extern char **environ;

namespace yelmotest {

namespace {

const char *const Names[] = {"ZRVZAK_MUTEX", "ZRVYELMO_HTTP_REQUEST_MUTEX", "ZRVZAK_FRONT_PROCESS_STOP_TRIGGER",
                             "ZRVZAK_STOP_PROCESS_RUNNING", "ZRVZAK_STOP_TRIGGER"};

constexpr uid_t Nobody = 65534;

// A file that cannot be opened gives an empty text, so a /proc entry whose process has just ended
// simply fails to match.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets TMPDIR for the life of the object, and puts back what it was.
class TmpdirSetTo {
public:
  explicit TmpdirSetTo(const char *directory) {
    if (const char *old = std::getenv("TMPDIR"))
      saved_ = old;
    ::setenv("TMPDIR", directory, 1);
  }
  ~TmpdirSetTo() {
    if (saved_)
      ::setenv("TMPDIR", saved_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  TmpdirSetTo(const TmpdirSetTo &) = delete;
  TmpdirSetTo &operator=(const TmpdirSetTo &) = delete;

private:
  // Empty when TMPDIR was unset, which differs from set to an empty text: the destructor then
  // removes the variable.
  std::optional<std::string> saved_;
};

// The program as nobody may run it wherever the build tree lies, made once per test process: in a
// temporary root of its own under /tmp (every user may enter it, whatever TMPDIR names), which goes
// with the test process however it ends, with every run of the program (the root's guard). The
// root's entry is a hard link to the built program when nobody may read and run that file (no
// copy of its 200 MB); otherwise, or on another file system, a copy.
struct UnprivilegedCopy {
  std::unique_ptr<zrv::testing::TempRoot> root;
  // Stays empty when neither the link nor the copy could be made.
  std::string program;
  UnprivilegedCopy() {
    {
      // The braces end this before the rest of the constructor, so only the making of the root
      // sees the changed TMPDIR.
      const TmpdirSetTo tmp("/tmp");
      root = std::make_unique<zrv::testing::TempRoot>(zrv::testing::TempRoot::HostRoot::LeftAsItIs);
    }
    if (::chmod(root->path().c_str(), 0755) != 0)
      return;
    const std::string built = std::string(ZRV_BIN_DIR) + "/zrvyelmo";
    const std::string entry = root->path() + "/zrvyelmo";
    struct stat st {};
    constexpr mode_t OthersReadAndRun = S_IROTH | S_IXOTH;
    // A hard link shares the built file's inode and mode, so this branch returns before the chmod
    // below, which would otherwise change the build's own file. A failed link, as across file
    // systems, falls through to the copy.
    if (::stat(built.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & OthersReadAndRun) == OthersReadAndRun &&
        ::link(built.c_str(), entry.c_str()) == 0) {
      program = entry;
      return;
    }
    std::ifstream in(built, std::ios::binary);
    std::ofstream out(entry, std::ios::binary);
    out << in.rdbuf();
    out.close();
    // Tested after close, which flushes the last bytes and reports a full disk in the stream's
    // state.
    if (in && out && ::chmod(entry.c_str(), 0755) == 0)
      program = entry;
  }
};

const UnprivilegedCopy &unprivilegedCopy() {
  static const UnprivilegedCopy copy;
  return copy;
}

// The present environment with the changes laid over it: a value replaces or adds, an empty
// optional removes the name. With A=1 and B=2, the changes {A: 3, B: none} give just "A=3".
std::vector<std::string> environmentWith(const Environment &changes) {
  std::map<std::string, std::string> values;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos)
      values[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto &[name, value] : changes) {
    if (value)
      values[name] = *value;
    else
      values.erase(name);
  }
  std::vector<std::string> list;
  for (const auto &[name, value] : values)
    list.push_back(name + "=" + value);
  return list;
}

// The pointers lead into the strings of `texts`, which must outlive the list and stay unmodified.
// The closing null is the end mark execve needs.
std::vector<char *> pointers(std::vector<std::string> &texts) {
  std::vector<char *> list;
  for (std::string &text : texts)
    list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

} // namespace

std::string unprivilegedProgram() { return unprivilegedCopy().program; }

Started::Started(Started &&other) noexcept { *this = std::move(other); }

Started &Started::operator=(Started &&other) noexcept {
  // Swapping leaves this object's former process with `other`, whose destructor then kills and
  // collects it.
  std::swap(pid_, other.pid_);
  std::swap(outPath_, other.outPath_);
  std::swap(errPath_, other.errPath_);
  return *this;
}

Started::~Started() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// On a timeout the process keeps running and `result` is untouched; a later wait may still collect
// it, or the destructor kills it. An end by signal gives status -1.
bool Started::wait(Outcome &result, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_)
      break;
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The id is free for reuse once collected, so the destructor must not kill it.
  pid_ = -1;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = slurp(outPath_);
  result.err = slurp(errPath_);
  return true;
}

void ProgramTest::SetUp() {
  // Key files whose keys are this test's alone: ftok keeps only the low 16 bits of the inode, so a
  // key may meet a set of another test; such a file is set aside and another one made.
  ::setenv("ZRV_ROOT", root.path().c_str(), 1);
  const std::string lockDirectory = root / LockDirectory;
  zrv::testing::makeDirs(lockDirectory);
  zrv::testing::makeDirs(root / InstallationDirectory);
  httpPort = zrv::testing::freeLoopbackPort(SOCK_STREAM);
  httpsPort = zrv::testing::freeLoopbackPort(SOCK_STREAM);
  root.writeFile(std::string(WbemDirectory) + "/ini/webserver.conf",
                 "HttpPort = " + std::to_string(httpPort) + "\nHttpsPort = " + std::to_string(httpsPort) +
                     "\nListenAddress = 127.0.0.1\n");
  // No set is made here, so semget alone would not notice two of this test's own files sharing a
  // key.
  std::set<key_t> taken;
  for (const char *name : Names) {
    const std::string path = lockDirectory + name;
    ::unlink(path.c_str()); // an earlier test's on a shared root
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 50) << "no free semaphore key for " << path;
      const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
      ASSERT_GE(fd, 0) << path;
      ::close(fd);
      const key_t k = ::ftok(path.c_str(), 0);
      // ENOENT alone proves the key free: a set this user may not open fails with EACCES and still
      // occupies it.
      if (k != -1 && !taken.count(k) && ::semget(k, 1, 0) == -1 && errno == ENOENT) {
        taken.insert(k);
        break;
      }
      // Renamed, not deleted: the file keeps its inode, so the next attempt cannot get the same
      // inode and key again.
      ASSERT_EQ(::rename(path.c_str(), (root / "/opt/zorvan/yelmo/set-aside-") .append(std::to_string(attempt)).append(name).c_str()), 0);
    }
  }
}

void ProgramTest::TearDown() {
  for (pid_t pid : daemons())
    ::kill(pid, SIGKILL);
  // System V sets outlive the processes that used them and would keep their keys occupied for
  // later tests.
  for (const char *name : Names) {
    const key_t k = key(name);
    const int id = k == -1 ? -1 : ::semget(k, 1, 0);
    if (id >= 0)
      ::semctl(id, 0, IPC_RMID);
  }
}

std::string ProgramTest::program() const { return std::string(ZRV_BIN_DIR) + "/zrvyelmo"; }

Started ProgramTest::start(const std::vector<std::string> &argvIn, const Environment &env,
                           const std::string &directory) {
  Environment changes = {{"YELMO_LOCK_FILES_DIR", LockDirectory},
                         {"YELMO_BIN_INSTALLATION_DIR", InstallationDirectory}};
  for (const auto &[name, value] : env)
    changes[name] = value;
  // All strings and pointer lists are built before the fork, leaving the child only plain system
  // calls up to execve.
  std::vector<std::string> envTexts = environmentWith(changes);
  std::vector<std::string> argTexts = argvIn;
  // Each run has its own pair of files, such as /run1.out and /run1.err, so parallel runs do not
  // mix their output.
  const std::string n = std::to_string(++runs);
  const std::string outPath = root / ("/run" + n + ".out"), errPath = root / ("/run" + n + ".err");
  const std::string cwd = directory.empty() ? root.path() : directory;
  std::vector<char *> argv = pointers(argTexts), envp = pointers(envTexts);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(cwd.c_str()) != 0)
      ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return Started(pid, outPath, errPath);
}

// All processes start before the first is waited for, so the invocations run at the same time.
// Outcomes keep the order of the invocations.
std::vector<Outcome> ProgramTest::runAll(const std::vector<Invocation> &invocations) {
  std::vector<Started> processes;
  for (const Invocation &invocation : invocations) {
    std::vector<std::string> argv;
    if (invocation.unprivileged)
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(Nobody), "--regid=" + std::to_string(Nobody),
              "--clear-groups", "--", unprivilegedProgram()};
    else
      argv = {program()};
    argv.insert(argv.end(), invocation.args.begin(), invocation.args.end());
    processes.push_back(start(argv, invocation.env, invocation.directory));
  }
  std::vector<Outcome> outcomes(processes.size());
  for (std::size_t i = 0; i < processes.size(); ++i)
    EXPECT_TRUE(processes[i].wait(outcomes[i])) << "zrvyelmo did not end";
  return outcomes;
}

Outcome ProgramTest::run(const std::vector<std::string> &args, const Environment &env, bool unprivileged,
                         const std::string &directory) {
  return runAll({{args, env, unprivileged, directory}}).front();
}

key_t ProgramTest::key(const std::string &name) const {
  return ::ftok((root / LockDirectory + name).c_str(), 0);
}

// Gives -1 when the key file or the set is missing; semget without IPC_CREAT never makes one, so
// asking changes nothing.
int ProgramTest::counter(const std::string &name) const {
  const key_t k = key(name);
  const int id = k == -1 ? -1 : ::semget(k, 1, 0);
  return id < 0 ? -1 : ::semctl(id, 0, GETVAL);
}

bool ProgramTest::waitForCounter(const std::string &name, int value) {
  for (int waited = 0; waited < 60000; waited += 10) {
    if (counter(name) == value)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<pid_t> ProgramTest::daemons() const {
  std::vector<pid_t> found;
  const std::string marker = "ZRV_ROOT=" + root.path();
  DIR *proc = ::opendir("/proc");
  if (proc == nullptr)
    return found;
  while (dirent *entry = ::readdir(proc)) {
    // Names that are not numbers, such as "self", become 0 and are skipped.
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0 || pid == ::getpid())
      continue;
    const std::string base = "/proc/" + std::to_string(pid);
    if (slurp(base + "/comm") != "zrvyelmo\n")
      continue;
    const std::string environment = slurp(base + "/environ");
    std::size_t at = 0;
    while (at < environment.size()) {
      const std::size_t end = environment.find('\0', at);
      // Entries are compared whole, so a root /tmp/a does not match /tmp/ab. In "A=1\0B=2\0" the
      // first entry ends at 3 and the next starts at 4.
      if (environment.substr(at, end - at) == marker) {
        found.push_back(pid);
        break;
      }
      at = end == std::string::npos ? environment.size() : end + 1;
    }
  }
  ::closedir(proc);
  return found;
}

bool ProgramTest::waitForNoDaemon() {
  for (int waited = 0; waited < 60000; waited += 10) {
    if (daemons().empty())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string ProgramTest::sanitizerReports() const {
  std::string reports;
  DIR *dir = ::opendir(root.path().c_str());
  if (dir == nullptr)
    return reports;
  while (dirent *entry = ::readdir(dir))
    if (std::string(entry->d_name).rfind("sanitizer.", 0) == 0)
      reports += slurp(root.path() + "/" + entry->d_name);
  ::closedir(dir);
  return reports;
}

} // namespace yelmotest
