#include "host_path.h"

#include <sys/ipc.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

namespace zrv {

std::string hostRoot() {
  const char *root = std::getenv("ZRV_ROOT");
  if (root == nullptr) return {};
  std::string r(root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (r == "/") return {};
  return r;
}

namespace {

// `path` (absolute) with its ".." components kept from climbing above "/": a ".." at the top
// stays at the top, as the kernel treats "/.." of a process's root. A path that never climbs
// above its top is returned as it stands, so ordinary paths keep their exact spelling.
std::string confined(std::string_view path) {
  std::vector<std::string_view> parts;
  bool climbs = false;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".")
      continue;
    if (part != "..")
      parts.push_back(part);
    else if (!parts.empty())
      parts.pop_back();
    else
      climbs = true;
  }
  if (!climbs)
    return std::string(path);
  std::string out;
  for (std::string_view part : parts)
    out.append("/").append(part);
  if (out.empty() || path.back() == '/')
    out.push_back('/');
  return out;
}

} // namespace

std::string hostPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(path);
  std::string root = hostRoot();
  if (root.empty()) return std::string(path);
  // A path already under the root is not resolved twice; what follows the root is confined like
  // any other host path.
  if (path.size() >= root.size() && path.substr(0, root.size()) == root &&
      (path.size() == root.size() || path[root.size()] == '/')) {
    if (path.size() == root.size()) return std::string(path);
    return root + confined(path.substr(root.size()));
  }
  return root + confined(path);
}

} // namespace zrv

extern "C" size_t zrv_host_path(const char *path, char *out, size_t size) {
  std::string r = zrv::hostPath(path ? path : "");
  if (size > 0) {
    size_t n = r.size() < size - 1 ? r.size() : size - 1;
    std::memcpy(out, r.data(), n);
    out[n] = '\0';
  }
  return r.size();
}

extern "C" key_t zrv_ftok(const char *path, int id) {
  return ftok(zrv::hostPath(path ? path : "").c_str(), id);
}
