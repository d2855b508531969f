/*
 * Puts the installation directory before relative paths; installPath reads the environment at each
 * call, while the two directory functions keep their first result.
 */
#include "base/install_paths.h"

#include <cstdlib>

std::string installPath(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  const char *dir = std::getenv("YELMO_BIN_INSTALLATION_DIR");
  return std::string(dir ? dir : "") + path;
}

const std::string &programDirectory() {
  static const std::string dir = installPath("./");
  return dir;
}

const std::string &htmlRoot() {
  static const std::string dir = installPath("../html");
  return dir;
}
