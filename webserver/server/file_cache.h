// Files that extensions send (requests 2000 and 2001), kept in memory once read. A file is read
// and its path resolved (links followed, so that no path leaves the extension's directory) the
// first time; later requests take the cached contents without opening, resolving or reading
// anything. The directories along each cached path are watched (inotify), and any change in them
// drops the cache before a look-up that may need it, so a file written before a request is always
// seen: a look-up for a request drains the change events unless a drain that began after the
// request arrived has done so already (under load one drain serves many requests).
//
// Each file comes with its validators (an entity tag made of its inode, size and modification
// time, and that time as an HTTP date), so that a browser that holds it already is answered 304.
#ifndef ZRV_WEBSERVER_SERVER_FILE_CACHE_H
#define ZRV_WEBSERVER_SERVER_FILE_CACHE_H

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zrv::web {

// A file as read, with what a browser's cache needs to know of it.
struct StaticFile {
  std::string contents;
  std::string etag;         // a strong entity tag, quoted: "inode-size-mtime" in hexadecimal
  std::string lastModified; // the modification time as an HTTP date
  time_t modified = 0;
  std::vector<std::string> tags; // the names of the template tags it holds (form_engine.h)
};

// Whether a GET or HEAD carrying these conditional headers may be answered 304 for `file`:
// If-None-Match names its tag (or "*"), or, without If-None-Match, If-Modified-Since is not
// before its modification time.
bool notModified(const StaticFile &file, const std::string &ifNoneMatch, const std::string &ifModifiedSince);

class FileCache {
public:
  explicit FileCache(size_t maxCachedFile = 1u << 20, size_t maxTotal = 32u << 20);
  ~FileCache();
  FileCache(const FileCache &) = delete;
  FileCache &operator=(const FileCache &) = delete;

  // The contents of the file at `hostPath` (a host path, unresolved) that a request of an
  // extension whose directory is `directory` (normalised host path) may read, or null with the
  // HTTP status of the refusal in `refusal`: 403 outside the directory (also through a link),
  // 404 missing, not a regular file or unreadable.
  // Changes made before `arrived` are seen (the epoch: every change so far).
  std::shared_ptr<const StaticFile> read(const std::string &directory, const std::string &hostPath, int &refusal,
                                         std::chrono::steady_clock::time_point arrived = {});
  // Drops every cached file and the watch on their directories (its descriptor) for good: for a
  // server that has stopped. Later reads still answer, each from the disk.
  void release();

private:
  struct Found {
    std::shared_ptr<const StaticFile> file;
  };
  // With mutex_ held: drops everything when a watched directory has changed.
  void revalidate();
  void clear();
  // With mutex_ held: watches `resolvedDir` and every directory below it on the way to `resolvedPath`.
  void watchChain(const std::string &resolvedDir, const std::string &resolvedPath);

  const size_t maxCachedFile_, maxTotal_;
  std::mutex mutex_;
  int inotify_ = -1;
  // When the last drain of the change events began (every change made before then is seen).
  std::chrono::steady_clock::time_point drainedFrom_{};
  size_t total_ = 0;
  std::unordered_map<std::string, Found> files_;
  std::unordered_set<std::string> watched_;
};

} // namespace zrv::web

#endif
