// A scratch directory of the fuzz process, under $TMPDIR (fuzz/run.sh gives each run its own).
#ifndef ZRV_FUZZ_SCRATCH_H
#define ZRV_FUZZ_SCRATCH_H

#include <cstdlib>
#include <string>

inline std::string fuzzScratchDir(const char *name) {
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zrvfuzz-" + name + "-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  return dir;
}

#endif
