// Temporary files of the benchmarks: a directory of a unique name under TMPDIR (/tmp when unset),
// so that benchmarks run side by side, and where /tmp is not the place for them.
#ifndef ZRV_BENCH_BENCH_TEMP_H
#define ZRV_BENCH_BENCH_TEMP_H

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zrv::bench {

// A new directory "<TMPDIR>/<prefix>.XXXXXX" (made with mkdtemp); its path.
inline std::string makeTempDir(const std::string &prefix) {
  const char *tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
  if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("cannot make a directory " + path);
  return path;
}

} // namespace zrv::bench

#endif
