// A temporary host root for one test: a fresh directory that ZRV_ROOT points at while the object
// lives. The previous value of ZRV_ROOT comes back and the directory is removed on destruction.
#ifndef ZRV_TESTING_TEMP_ROOT_H
#define ZRV_TESTING_TEMP_ROOT_H

#include <string>

namespace zrv::testing {

class TempRoot {
public:
  TempRoot();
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
  std::string saved_;
  bool hadSaved_ = false;
};

// Removes a directory tree (no shell).
void removeTree(const std::string &path);
// Creates a directory and its parents.
void makeDirs(const std::string &path);

} // namespace zrv::testing

#endif
