#include "server/file_cache.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "forms/form_engine.h"
#include "host_path.h"
#include "http/message.h"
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

std::string httpDate(time_t t) {
  struct tm gmt {};
  gmtime_r(&t, &gmt);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
  return text;
}

// An HTTP date (the preferred form, which browsers send back); -1 when it is not one.
time_t parseHttpDate(const std::string &text) {
  struct tm gmt {};
  const char *end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &gmt);
  if (end == nullptr || *end != '\0') return -1;
  return ::timegm(&gmt);
}

// The whole file through one descriptor, with its validators: its size from fstat, then reads
// until the end.
bool readWhole(const std::string &path, StaticFile &file) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxFileBytes;
  if (ok) {
    std::string &out = file.contents;
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got); // a file that shrank meanwhile is sent as it now stands
    char tag[80];
    const uint64_t ns =
        static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    std::snprintf(tag, sizeof tag, "\"%" PRIx64 "-%zx-%" PRIx64 "\"", static_cast<uint64_t>(st.st_ino), got, ns);
    file.etag = tag;
    file.modified = st.st_mtim.tv_sec;
    file.lastModified = httpDate(file.modified);
    file.tags = templateTagNames(out);
  }
  ::close(fd);
  return ok;
}

// Whether an If-None-Match list names the tag (compared weakly, as for a GET) or is "*".
bool namesTag(const std::string &list, const std::string &etag) {
  size_t p = 0;
  while (p < list.size()) {
    p = list.find_first_not_of(" \t,", p);
    if (p == std::string::npos) break;
    if (list[p] == '*') return true;
    if (list.compare(p, 2, "W/") == 0) p += 2;
    if (p >= list.size() || list[p] != '"') return false; // not a list of tags
    const size_t close = list.find('"', p + 1);
    if (close == std::string::npos) return false;
    if (list.compare(p, close + 1 - p, etag) == 0) return true;
    p = close + 1;
  }
  return false;
}

} // namespace

bool notModified(const StaticFile &file, const std::string &ifNoneMatch, const std::string &ifModifiedSince) {
  if (!ifNoneMatch.empty()) return namesTag(ifNoneMatch, file.etag);
  if (ifModifiedSince.empty()) return false;
  const time_t since = parseHttpDate(ifModifiedSince);
  return since >= 0 && file.modified <= since;
}

FileCache::FileCache(size_t maxCachedFile, size_t maxTotal) : maxCachedFile_(maxCachedFile), maxTotal_(maxTotal) {
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  makeAdaptive(mutex_);
}

FileCache::~FileCache() {
  if (inotify_ >= 0) ::close(inotify_);
}

void FileCache::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  clear();
  watched_.clear();
  if (inotify_ >= 0) ::close(inotify_);
  inotify_ = -1;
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

std::shared_ptr<const StaticFile> FileCache::read(const std::string &directory, const std::string &hostPath,
                                                  int &refusal, std::chrono::steady_clock::time_point arrived) {
  refusal = 403;
  std::optional<std::string> path = normaliseHostPath(hostPath);
  if (directory.empty() || !path || !isInside(directory, *path)) return nullptr;
  // (Made in this thread's own buffer, which keeps its memory from look-up to look-up.)
  thread_local std::string key;
  key.clear();
  appendJoined(key, {directory, "\n", *path});
  std::lock_guard<std::mutex> lock(mutex_);
  if (arrived == std::chrono::steady_clock::time_point{} || arrived >= drainedFrom_) {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    revalidate();
    drainedFrom_ = start;
  }
  if (auto it = files_.find(key); it != files_.end()) return it->second.file;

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
  auto file = std::make_shared<StaticFile>();
  if (!readWhole(realFile, *file)) {
    refusal = 404;
    return nullptr;
  }
  const size_t size = file->contents.size();
  if (cacheable && size <= maxCachedFile_) {
    if (total_ + size > maxTotal_) clear();
    total_ += size;
    files_[key] = Found{file};
  }
  return file;
}

} // namespace zrv::web
