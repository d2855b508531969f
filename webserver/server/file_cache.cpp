#include "server/file_cache.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "host_path.h"
#include "http/paths.h"
#include "server/adaptive_mutex.h"

namespace zrv::web {
namespace {

constexpr size_t kMaxFileBytes = 16u << 20;
constexpr uint32_t kChangeEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                   IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

std::string realPath(const std::string &path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The whole file through one descriptor: its size from fstat, then reads until the end.
bool readWhole(const std::string &path, std::string &out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxFileBytes;
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got); // a file that shrank meanwhile is sent as it now stands
  }
  ::close(fd);
  return ok;
}

} // namespace

FileCache::FileCache(size_t maxCachedFile, size_t maxTotal) : maxCachedFile_(maxCachedFile), maxTotal_(maxTotal) {
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  makeAdaptive(mutex_);
}

FileCache::~FileCache() {
  if (inotify_ >= 0) ::close(inotify_);
}

void FileCache::clear() {
  files_.clear();
  total_ = 0;
}

void FileCache::revalidate() {
  if (inotify_ < 0) return;
  alignas(inotify_event) char buf[4096];
  bool changed = false;
  for (;;) {
    ssize_t n = ::read(inotify_, buf, sizeof buf);
    if (n <= 0) break;
    changed = true;
  }
  if (!changed) return;
  // A directory may have been replaced: start the watches afresh along with the cache.
  clear();
  ::close(inotify_);
  watched_.clear();
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

void FileCache::watchChain(const std::string &resolvedDir, const std::string &resolvedPath) {
  std::string dir = resolvedDir;
  size_t at = resolvedDir.size();
  for (;;) {
    if (watched_.insert(dir).second && ::inotify_add_watch(inotify_, dir.c_str(), kChangeEvents) < 0)
      watched_.erase(dir);
    size_t next = resolvedPath.find('/', at + 1);
    if (next == std::string::npos) return;
    dir = resolvedPath.substr(0, next);
    at = next;
  }
}

std::shared_ptr<const std::string> FileCache::read(const std::string &directory, const std::string &hostPath,
                                                   int &refusal, std::chrono::steady_clock::time_point arrived) {
  refusal = 403;
  std::optional<std::string> path = normaliseHostPath(hostPath);
  if (directory.empty() || !path || !isInside(directory, *path)) return nullptr;
  std::string key = directory + '\n' + *path;
  std::lock_guard<std::mutex> lock(mutex_);
  if (arrived == std::chrono::steady_clock::time_point{} || arrived >= drainedFrom_) {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    revalidate();
    drainedFrom_ = start;
  }
  if (auto it = files_.find(key); it != files_.end()) return it->second.contents;

  // Watch first, then resolve and read: a change after this point drops what is read here.
  std::string resolvedDir = zrv::hostPath(directory);
  std::string resolvedFile = zrv::hostPath(*path);
  bool cacheable = inotify_ >= 0;
  if (cacheable) watchChain(resolvedDir, resolvedFile);
  // Links inside the directory must not lead out of it either.
  std::string realDir = realPath(resolvedDir);
  std::string realFile = realPath(resolvedFile);
  if (realDir.empty() || realFile.empty()) {
    refusal = 404;
    return nullptr;
  }
  if (!isInside(realDir, realFile)) return nullptr;
  if (cacheable && realFile != resolvedFile) watchChain(realDir, realFile);
  auto contents = std::make_shared<std::string>();
  if (!readWhole(realFile, *contents)) {
    refusal = 404;
    return nullptr;
  }
  if (cacheable && contents->size() <= maxCachedFile_) {
    if (total_ + contents->size() > maxTotal_) clear();
    total_ += contents->size();
    files_[key] = Found{contents};
  }
  return contents;
}

} // namespace zrv::web
