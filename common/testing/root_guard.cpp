#include "testing/root_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace zrv::testing {

namespace {

// The whole content of a small /proc or marker file ("" when it cannot be read).
std::string readSmallFile(const std::string &path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// The fields of /proc/PID/stat after the command name (which may hold spaces and parentheses):
// the state first. Empty when the process is gone.
std::vector<std::string> statFields(pid_t pid) {
  std::vector<std::string> fields;
  const std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  size_t at = close + 1;
  while (at < stat.size()) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    const size_t end = stat.find(' ', at);
    if (at < stat.size()) fields.push_back(stat.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? stat.size() : end;
  }
  return fields;
}

// Stat fields counted from the state (field 3 of proc(5)).
constexpr size_t kStateField = 0;
constexpr size_t kParentField = 1;
constexpr size_t kStartTimeField = 19;

bool isZombie(const std::vector<std::string> &fields) {
  return !fields.empty() && (fields[kStateField] == "Z" || fields[kStateField] == "X");
}

// Whether `text` names `root` at `at`: the root itself or a path in it, not a longer name.
bool namesRootAt(std::string_view text, size_t at, const std::string &root) {
  const size_t after = at + root.size();
  return text.compare(at, root.size(), root) == 0 && (after == text.size() || text[after] == '/');
}

// Whether a NUL-separated list (an environment or a command line) holds an entry that names
// `root`: in an environment, ZRV_ROOT or TMPDIR (a browser's scratch directory) set to the root or
// a path in it; in a command line, an argument that is the root or a path in it (also as the value
// of an option such as --root=ROOT).
bool namesRoot(const std::string &list, const std::string &root, bool environment) {
  static constexpr std::string_view kSettings[] = {"ZRV_ROOT=", "TMPDIR="};
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\0', at);
    if (end == std::string::npos) end = list.size();
    const std::string_view entry(list.data() + at, end - at);
    if (environment) {
      for (const std::string_view setting : kSettings)
        if (entry.substr(0, setting.size()) == setting && namesRootAt(entry, setting.size(), root)) return true;
    } else {
      for (size_t found = entry.find(root); found != std::string_view::npos; found = entry.find(root, found + 1))
        if ((found == 0 || entry[found - 1] == '=') && namesRootAt(entry, found, root)) return true;
    }
    at = end + 1;
  }
  return false;
}

std::vector<pid_t> runningProcesses() {
  std::vector<pid_t> pids;
  if (DIR *proc = ::opendir("/proc")) {
    while (dirent *entry = ::readdir(proc)) {
      char *end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid > 0 && end && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
  }
  return pids;
}

int removeOne(const char *path, const struct stat *, int, struct FTW *) {
  ::remove(path);
  return 0;
}

} // namespace

ProcessIdentity identityOf(pid_t pid) {
  ProcessIdentity identity{pid, 0};
  const std::vector<std::string> fields = statFields(pid);
  if (fields.size() > kStartTimeField && !isZombie(fields))
    identity.started = std::strtoull(fields[kStartTimeField].c_str(), nullptr, 10);
  return identity;
}

bool stillRunning(const ProcessIdentity &process) {
  if (process.pid <= 0 || process.started == 0) return false;
  return identityOf(process.pid).started == process.started;
}

void markOwner(const std::string &root, const ProcessIdentity &owner) {
  const std::string path = root + "/" + kOwnerMarker;
  const std::string text = std::to_string(owner.pid) + " " + std::to_string(owner.started) + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

ProcessIdentity ownerOf(const std::string &root) {
  ProcessIdentity owner;
  long long pid = 0;
  unsigned long long started = 0;
  const std::string text = readSmallFile(root + "/" + kOwnerMarker);
  if (std::sscanf(text.c_str(), "%lld %llu", &pid, &started) == 2 && pid > 0 && started > 0) {
    owner.pid = static_cast<pid_t>(pid);
    owner.started = started;
  }
  return owner;
}

std::vector<pid_t> processesUnder(const std::string &root, const std::set<pid_t> &spared) {
  std::vector<pid_t> found;
  if (root.size() < 2 || root[0] != '/') return found;
  for (const pid_t pid : runningProcesses()) {
    if (spared.count(pid)) continue;
    const std::string base = "/proc/" + std::to_string(pid);
    // A zombie has nothing left to end, and reads as an empty environment anyway.
    if (namesRoot(readSmallFile(base + "/environ"), root, true) ||
        namesRoot(readSmallFile(base + "/cmdline"), root, false))
      if (!isZombie(statFields(pid))) found.push_back(pid);
  }
  return found;
}

int endProcessesUnder(const std::string &root, const std::set<pid_t> &spared) {
  int killed = 0;
  for (int round = 0; round < 50; ++round) {
    const std::vector<pid_t> found = processesUnder(root, spared);
    if (found.empty()) break;
    for (const pid_t pid : found)
      if (::kill(pid, SIGKILL) == 0) ++killed;
    std::this_thread::sleep_for(std::chrono::milliseconds(round < 10 ? 5 : 50));
  }
  return killed;
}

std::set<pid_t> thisProcessAndAncestors() {
  std::set<pid_t> chain;
  for (pid_t pid = ::getpid(); pid > 1 && chain.insert(pid).second;) {
    const std::vector<std::string> fields = statFields(pid);
    if (fields.size() <= kParentField) break;
    pid = static_cast<pid_t>(std::atoi(fields[kParentField].c_str()));
  }
  return chain;
}

std::vector<std::string> removeAbandonedRoots(const std::string &directory, const std::set<pid_t> &spared) {
  std::vector<std::string> candidates, removed;
  if (DIR *dir = ::opendir(directory.c_str())) {
    while (dirent *entry = ::readdir(dir))
      if (std::strncmp(entry->d_name, kRootPrefix, std::strlen(kRootPrefix)) == 0)
        candidates.push_back(directory + "/" + entry->d_name);
    ::closedir(dir);
  }
  for (const std::string &root : candidates) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const ProcessIdentity owner = ownerOf(root);
    if (owner.pid <= 0 || stillRunning(owner)) continue;
    endProcessesUnder(root, spared);
    removeTree(root);
    removed.push_back(root);
  }
  return removed;
}

void removeTree(const std::string &path) {
  if (path.empty() || path == "/") return;
  ::nftw(path.c_str(), removeOne, 32, FTW_DEPTH | FTW_PHYS);
}

} // namespace zrv::testing
