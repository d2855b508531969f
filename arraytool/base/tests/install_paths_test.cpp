/*
 * Checks that `installPath` puts the environment's directory before relative names, reading the
 * variable anew on each call.
 */
#include "base/install_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(InstallPaths, InstallationDirectoryIsAPlainPrefix) {
  ::setenv("YELMO_BIN_INSTALLATION_DIR", "/opt/zorvan/yelmo/bin", 1);
  // No separator is added: "bin" and "../html" run together unless the variable ends in "/".
  EXPECT_EQ(installPath("../html"), "/opt/zorvan/yelmo/bin../html");
  ::setenv("YELMO_BIN_INSTALLATION_DIR", "/opt/zorvan/yelmo/bin/", 1);
  EXPECT_EQ(installPath("../html"), "/opt/zorvan/yelmo/bin/../html");
  EXPECT_EQ(installPath("./"), "/opt/zorvan/yelmo/bin/./");
  // An absolute path ignores the variable.
  EXPECT_EQ(installPath("/etc/zrv"), "/etc/zrv");
  ::unsetenv("YELMO_BIN_INSTALLATION_DIR");
  EXPECT_EQ(installPath("../html"), "../html");
}

} // namespace
