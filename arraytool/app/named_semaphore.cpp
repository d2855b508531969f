#include "app/named_semaphore.h"

#include "host_path.h"
#include "owned_ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <set>
#include <sstream>
#include <vector>

const char *const ZRVZAK_MUTEX = "ZRVZAK_MUTEX";
const char *const ZRVYELMO_HTTP_REQUEST_MUTEX = "ZRVYELMO_HTTP_REQUEST_MUTEX";
const char *const ZRVZAK_FRONT_PROCESS_STOP_TRIGGER = "ZRVZAK_FRONT_PROCESS_STOP_TRIGGER";
const char *const ZRVZAK_STOP_PROCESS_RUNNING = "ZRVZAK_STOP_PROCESS_RUNNING";
const char *const ZRVZAK_STOP_TRIGGER = "ZRVZAK_STOP_TRIGGER";

const std::array<const char *, 5> &semaphoreNames() {
  static const std::array<const char *, 5> names = {ZRVZAK_MUTEX, ZRVYELMO_HTTP_REQUEST_MUTEX,
                                                    ZRVZAK_FRONT_PROCESS_STOP_TRIGGER,
                                                    ZRVZAK_STOP_PROCESS_RUNNING, ZRVZAK_STOP_TRIGGER};
  return names;
}

namespace {

const char *const LockFilesVariable = "YELMO_LOCK_FILES_DIR";

// The joined key-file path, or empty when the variable is not set or the path does not fit.
std::string keyFilePath(const std::string &name) {
  const char *value = std::getenv(LockFilesVariable);
  if (value == nullptr)
    return {};
  const std::string path = lockFilesDirectory() + name;
  if (path.size() > KeyPathBufferSize - 1)
    return {};
  return path;
}

// One semop call on counter 0; a call interrupted by a signal is made again.
int semaphoreOperation(int id, std::initializer_list<sembuf> operations) {
  std::vector<sembuf> list(operations);
  int rc;
  do
    rc = ::semop(id, list.data(), list.size());
  while (rc != 0 && errno == EINTR);
  return rc;
}

} // namespace

const std::string &lockFilesDirectory() {
  static const std::string directory = [] {
    const char *value = std::getenv(LockFilesVariable);
    return value ? zrv::hostPath(value) : std::string();
  }();
  return directory;
}

key_t semaphoreKey(const std::string &name) {
  const std::string path = keyFilePath(name);
  if (path.empty())
    return -1;
  return ::ftok(path.c_str(), 0);
}

bool checkSemaphoreKeys() {
  if (std::getenv(LockFilesVariable) == nullptr) {
    std::cerr << LockFilesVariable << " is not set: the lock files directory is not known." << std::endl;
    return false;
  }
  std::set<key_t> keys;
  for (const char *name : semaphoreNames()) {
    const std::string path = lockFilesDirectory() + name;
    if (path.size() > KeyPathBufferSize - 1) {
      std::cerr << LockFilesVariable << " is too long: " << path << " has more than "
                << KeyPathBufferSize - 1 << " characters." << std::endl;
      return false;
    }
    const key_t key = semaphoreKey(name);
    if (key == -1) {
      std::cerr << "Cannot make the semaphore key of " << path << ": the key file is missing." << std::endl;
      return false;
    }
    if (!keys.insert(key).second) {
      std::cerr << "The semaphore key of " << path << " is the key of another name." << std::endl;
      return false;
    }
  }
  return true;
}

int openSemaphore(const std::string &name) {
  const key_t key = semaphoreKey(name);
  if (key == -1)
    return -1;
  const zrv::OwnedIpc set = zrv::ownedSemaphoreSet(key, 1, 0000, true);
  if (!set.removed.empty())
    std::cerr << "zrvyelmo: the semaphore set of " << name << " was not root's only (" << set.removed
              << "): removed and made afresh" << std::endl;
  return set.id;
}

int trySemaphoreLock(const std::string &name, bool &held) {
  const int id = openSemaphore(name);
  held = id < 0 || semaphoreOperation(id, {{0, 0, IPC_NOWAIT}, {0, 1, 0}}) != 0;
  return id;
}

void semaphoreLock(int id) {
  if (id < 0)
    return;
  semaphoreOperation(id, {{0, 0, 0}, {0, 1, 0}});
}

void semaphoreLock(const std::string &name) { semaphoreLock(openSemaphore(name)); }

bool trySemaphoreUnlock(int id) { return id >= 0 && semaphoreOperation(id, {{0, -1, IPC_NOWAIT}}) == 0; }

bool trySemaphoreUnlock(const std::string &name) { return trySemaphoreUnlock(openSemaphore(name)); }

int semaphoreWait(const std::string &name) { return semaphoreWait(openSemaphore(name)); }

int semaphoreWait(int id) {
  if (id < 0)
    return -1;
  return semaphoreOperation(id, {{0, -1, 0}});
}

int semaphorePost(const std::string &name) {
  const int id = openSemaphore(name);
  if (id < 0)
    return -1;
  return semaphoreOperation(id, {{0, 1, 0}});
}

void removeSemaphore(const std::string &name) {
  const int id = openSemaphore(name);
  if (id >= 0)
    ::semctl(id, 0, IPC_RMID);
}

namespace {

// How long a start waits for a holder that is being ended (killed, crashed) to finish ending.
constexpr int EndingHolderWaitMs = 30000;
// The kernel's flags of a thread that runs its exit and of a kernel thread.
constexpr unsigned long ThreadExiting = 0x4;
constexpr unsigned long KernelThread = 0x00200000;

// The fields of /proc/<pid>/stat from the state on (field 3), or empty when the process is not there.
// The command may hold blanks and parentheses, so the fields are read after the last ")". This is
// the kernel's own process table, not a file of the host root: a simulated server does not replace it.
std::vector<std::string> statFields(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  std::vector<std::string> fields;
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos)
    return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field;)
    fields.push_back(field);
  return fields;
}

// Whether the process has ended with all its threads, waiting at most waitMs for it: its
// descriptors (a daemon's listening sockets) are closed then. A process descriptor becomes readable
// then, also while nobody collects the process (a zombie). Where the kernel has no process
// descriptors, a process that is not there or is a zombie has ended.
bool processEnded(int pid, int waitMs) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    if (errno == ESRCH)
      return true;
    const std::vector<std::string> fields = statFields(pid);
    return (::kill(pid, 0) != 0 && errno == ESRCH) || (!fields.empty() && fields[0] == "Z");
  }
  pollfd ended = {fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  int rc;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    rc = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (rc >= 0 || errno != EINTR)
      break;
  }
  ::close(fd);
  return rc == 1;
}

// Whether the process is on its way out: SIGKILL is pending for it (the bit stays in its shared
// pending set until it has ended; a crash sends it to the other threads), or its main thread has
// exited or runs its exit while other threads still end.
bool processEnding(int pid) {
  const std::vector<std::string> fields = statFields(pid);
  // fields[0] is the state, fields[6] the flags.
  if (fields.size() < 7)
    return false;
  if (fields[0] == "Z" || fields[0] == "X" || (std::strtoul(fields[6].c_str(), nullptr, 10) & ThreadExiting) != 0)
    return true;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  constexpr unsigned long long KillBit = 1ULL << (SIGKILL - 1);
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
      if ((std::strtoull(line.c_str() + 7, nullptr, 16) & KillBit) != 0)
        return true;
  return false;
}

// The program file a process runs: the target of /proc/<pid>/exe, without the " (deleted)" the
// kernel adds once the file was replaced (an upgrade) or removed. Empty when it cannot be read.
std::string programFile(const std::string &link) {
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof target)
    return {};
  std::string path(target, static_cast<std::size_t>(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

std::string baseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

enum class Runs { ThisProgram, OtherProgram, Unknown };

// Whether the live process runs this program: the same file as this process (also a file replaced
// since: the same inode), or a file of the same name (another copy, or the file installed anew while
// the process ran). A kernel thread runs none; a process whose program cannot be read counts as
// unknown.
Runs processProgram(int pid) {
  static const std::string own = programFile("/proc/self/exe");
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const std::string path = programFile(exe);
  if (path.empty()) {
    const std::vector<std::string> fields = statFields(pid);
    // fields[6] is the flags.
    if (fields.size() >= 7 && (std::strtoul(fields[6].c_str(), nullptr, 10) & KernelThread) != 0)
      return Runs::OtherProgram;
    return Runs::Unknown;
  }
  if (own.empty())
    return Runs::Unknown;
  struct stat theirs {}, ours {};
  if (::stat(exe.c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 && theirs.st_dev == ours.st_dev &&
      theirs.st_ino == ours.st_ino)
    return Runs::ThisProgram;
  return baseName(path) == baseName(own) ? Runs::ThisProgram : Runs::OtherProgram;
}

// Whether the last process that changed the set's counter has ended, waiting at most waitMs for it
// when it is being ended. The kernel keeps only the holder's process id: once the holder has ended
// the id may be given to another process, which is not the holder when it runs another program.
// Nothing is decided by the clock (a start time compared with the set's last change would let a
// clock set forwards pass a live holder over). The process that asks holds nothing, so its own id
// is the holder's only once the holder has ended. A process of this program that took a gone
// holder's id still counts as the holder: a start is then refused while it runs, never let beside
// a live daemon.
bool holderEnded(int id, int waitMs) {
  if (id < 0)
    return false;
  const int pid = ::semctl(id, 0, GETPID);
  if (pid <= 0)
    return false;
  if (processEnded(pid, 0))
    return true;
  if (processEnding(pid))
    return waitMs > 0 && processEnded(pid, waitMs);
  return pid == ::getpid() || processProgram(pid) == Runs::OtherProgram;
}

} // namespace

bool holderGone(int id) { return holderEnded(id, 0); }

// A single instance that is held by a process that is gone is taken over: under an exclusive lock
// of the key file (so that two starts cannot both clear it), the check is made again, the sets the
// gone instance may have left held or posted are removed, and the try-lock runs once more.
int trySingleInstanceLock(bool &held) {
  int id = trySemaphoreLock(ZRVZAK_MUTEX, held);
  if (!held || !holderEnded(id, EndingHolderWaitMs))
    return id;
  const std::string path = keyFilePath(ZRVZAK_MUTEX);
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return id;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  id = trySemaphoreLock(ZRVZAK_MUTEX, held);
  if (held && holderGone(id)) {
    for (const char *name : {ZRVZAK_MUTEX, ZRVYELMO_HTTP_REQUEST_MUTEX, ZRVZAK_STOP_TRIGGER,
                             ZRVZAK_FRONT_PROCESS_STOP_TRIGGER})
      removeSemaphore(name);
    id = trySemaphoreLock(ZRVZAK_MUTEX, held);
  }
  ::close(fd);
  return id;
}

void claimSingleInstance() {
  const int id = openSemaphore(ZRVZAK_MUTEX);
  if (id >= 0)
    semaphoreOperation(id, {{0, 1, 0}, {0, -1, 0}});
}

void singleInstanceLockWhileHolderLives(int id) {
  if (id < 0)
    return;
  for (;;) {
    sembuf take[2] = {{0, 0, 0}, {0, 1, 0}};
    timespec wait = {1, 0};
    if (::semtimedop(id, take, 2, &wait) == 0)
      return;
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN || holderGone(id))
      return;
  }
}
