// A temporary host root for one test: a fresh directory that ZRV_ROOT points at while the object
// lives. The previous value of ZRV_ROOT comes back on destruction, every process still running
// under the root is ended and the directory is removed. A scratch root is the same without ZRV_ROOT:
// a directory of the test process's own that goes with it.
//
// The root names the test process in its owner marker and has a guard process (zrvtestguard, see
// root_guard.h), which does the same when the test process ends without destroying the root: a
// crash, or SIGKILL at ctest's time limit. Making a root also removes the roots beside it whose
// test process has ended, with what runs under them.
#ifndef ZRV_TESTING_TEMP_ROOT_H
#define ZRV_TESTING_TEMP_ROOT_H

#include "testing/root_guard.h"

#include <string>
#include <sys/types.h>

namespace zrv::testing {

class TempRoot {
public:
  enum class HostRoot { Set, LeftAsItIs };
  explicit TempRoot(HostRoot hostRoot = HostRoot::Set);
  ~TempRoot();
  TempRoot(const TempRoot &) = delete;
  TempRoot &operator=(const TempRoot &) = delete;

  const std::string &path() const { return path_; }
  // `rel` is a host path such as "/etc/zma.conf"; returns it under this root.
  std::string operator/(const std::string &rel) const { return path_ + rel; }
  // Writes a file (creating its directories) at host path `rel`.
  void writeFile(const std::string &rel, const std::string &content, int mode = 0644) const;
  std::string readFile(const std::string &rel) const;

private:
  std::string path_;
  pid_t owner_ = -1;
  pid_t guard_ = -1;
  bool setsHostRoot_ = true;
  std::string saved_;
  bool hadSaved_ = false;
};

// Creates a directory and its parents.
void makeDirs(const std::string &path);

} // namespace zrv::testing

#endif
