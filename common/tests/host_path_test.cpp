/*
 * Checks how a path is mapped under the directory named by ZRV_ROOT, both as a C++ string and
 * through a C call that fills the caller's buffer. The first test walks a table of roots and
 * paths, setting the variable by hand and restoring it at the end. The others let a TempRoot
 * supply the root, then check cutting into a short buffer and keys made from a path that exists
 * under two roots.
 */
#include "host_path.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>

#include <cstdlib>

namespace {

struct Case {
  const char *root; // nullptr: unset
  const char *path;
  const char *expect;
};

TEST(HostPath, ResolvesAbsolutePathsUnderTheRoot) {
  const Case cases[] = {
      {nullptr, "/dev/zwexa/c0d0", "/dev/zwexa/c0d0"},
      {"", "/etc/zma.conf", "/etc/zma.conf"},
      {"/tmp/r", "/dev/zwexa/c0d0", "/tmp/r/dev/zwexa/c0d0"},
      {"/tmp/r/", "/opt/zorvan/zma.conf", "/tmp/r/opt/zorvan/zma.conf"},
      {"/tmp/r", "mount", "mount"},                 // bare program names stay for PATH
      {"/tmp/r", "rel/file", "rel/file"},           // relative paths stay
      {"/tmp/r", "/tmp/r/dev/x", "/tmp/r/dev/x"},   // never resolved twice
      {"/tmp/r", "/tmp/rx/a", "/tmp/r/tmp/rx/a"},   // a sibling of the root is not under it
      {"/", "/var/log/x", "/var/log/x"},
      // ".." never climbs out of the root; a path that stays inside keeps its spelling.
      {"/tmp/r", "/../etc/passwd", "/tmp/r/etc/passwd"},
      {"/tmp/r", "/opt/fw/../../../../etc/./x", "/tmp/r/etc/x"},
      {"/tmp/r", "/tmp/r/../etc", "/tmp/r/etc"},
      {"/tmp/r", "/tmp/r/opt/../../x/", "/tmp/r/x/"},
      {"/tmp/r", "/..", "/tmp/r/"},
      {"/tmp/r", "/opt/zorvan/bin/../html", "/tmp/r/opt/zorvan/bin/../html"},
      {nullptr, "/../etc", "/../etc"},
  };
  const char *old = std::getenv("ZRV_ROOT");
  // Copied because the setenv and unsetenv calls below may invalidate what getenv returned;
  // afterwards `old` serves only as a null test.
  std::string saved = old ? old : "";
  for (const Case &c : cases) {
    if (c.root)
      setenv("ZRV_ROOT", c.root, 1);
    else
      unsetenv("ZRV_ROOT");
    EXPECT_EQ(zrv::hostPath(c.path), c.expect) << (c.root ? c.root : "(unset)") << " " << c.path;
    char buf[256];
    // The count leaves out the terminator: "mount" gives 5.
    EXPECT_EQ(zrv_host_path(c.path, buf, sizeof buf), std::string(c.expect).size());
    EXPECT_STREQ(buf, c.expect);
  }
  if (old)
    setenv("ZRV_ROOT", saved.c_str(), 1);
  else
    unsetenv("ZRV_ROOT");
}

TEST(HostPath, CutsIntoSmallBuffersAndReportsFullLength) {
  zrv::testing::TempRoot root;
  char buf[8];
  size_t full = zrv_host_path("/opt/zorvan/storage", buf, sizeof buf);
  EXPECT_EQ(full, root.path().size() + std::string("/opt/zorvan/storage").size());
  // Eight bytes hold seven characters and the terminator.
  EXPECT_EQ(std::string(buf).size(), 7u);
}

TEST(HostPath, FtokKeysDifferPerRoot) {
  key_t k1, k2;
  {
    zrv::testing::TempRoot root;
    root.writeFile("/opt/zorvan/storage/.key", "");
    k1 = zrv_ftok("/opt/zorvan/storage", 90915);
    EXPECT_NE(k1, -1);
    // Made while the first root still exists, so the two storage directories are distinct.
    zrv::testing::TempRoot other;
    other.writeFile("/opt/zorvan/storage/.key", "");
    k2 = zrv_ftok("/opt/zorvan/storage", 90915);
    EXPECT_NE(k2, -1);
  }
  EXPECT_NE(k1, k2);
}

} // namespace
