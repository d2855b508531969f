#include "testing/temp_root.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zrv::testing {

TempRoot::TempRoot() {
  const char *tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zrv-test.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  if (const char *old = std::getenv("ZRV_ROOT")) {
    saved_ = old;
    hadSaved_ = true;
  }
  setenv("ZRV_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
  if (hadSaved_)
    setenv("ZRV_ROOT", saved_.c_str(), 1);
  else
    unsetenv("ZRV_ROOT");
  removeTree(path_);
}

void makeDirs(const std::string &path) {
  std::string cur;
  std::stringstream ss(path);
  std::string part;
  if (!path.empty() && path[0] == '/') cur = "";
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    cur += "/" + part;
    if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error("mkdir failed: " + cur);
  }
}

void TempRoot::writeFile(const std::string &rel, const std::string &content, int mode) const {
  std::string full = path_ + rel;
  makeDirs(full.substr(0, full.rfind('/')));
  int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + full);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  fchmod(fd, static_cast<mode_t>(mode));
  close(fd);
}

std::string TempRoot::readFile(const std::string &rel) const {
  std::ifstream in(path_ + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

static int removeOne(const char *p, const struct stat *, int, struct FTW *) {
  ::remove(p);
  return 0;
}

void removeTree(const std::string &path) {
  if (path.empty() || path == "/") return;
  nftw(path.c_str(), removeOne, 32, FTW_DEPTH | FTW_PHYS);
}

} // namespace zrv::testing
