#include "host_path.h"

#include <sys/ipc.h>

#include <cstdlib>
#include <cstring>

namespace zrv {

std::string hostRoot() {
  const char *root = std::getenv("ZRV_ROOT");
  if (root == nullptr) return {};
  std::string r(root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (r == "/") return {};
  return r;
}

std::string hostPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(path);
  std::string root = hostRoot();
  if (root.empty()) return std::string(path);
  // A path already under the root is not resolved twice.
  if (path.size() >= root.size() && path.substr(0, root.size()) == root &&
      (path.size() == root.size() || path[root.size()] == '/'))
    return std::string(path);
  return root + std::string(path);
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
