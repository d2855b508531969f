// Linux distribution detection from /etc/issue.
#include "os_distribution.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zrv::testing::TempRoot;

// Writes banners below a temporary root and checks what the detection makes of them. The result is
// remembered for the whole process, so the tests reset it before querying and again at the end.
// One test walks a table of banners, the other changes the file between queries to show that it is
// read once.
struct Case {
  const char *issue; // null: no /etc/issue
  int result;
  const char *vendor;
  const char *version; // null: none recognised
};

TEST(OsDistribution, RecognisesVendorsAndVersionsFromTheBanner) {
  const Case cases[] = {
      {nullptr, ZRV_DIST_NO_ISSUE, "Unknown", nullptr},
      {"Red Hat Linux release 7.3 (Valhalla)\nKernel \\r on an \\m\n", ZRV_DIST_KNOWN, "RedHat", "7.3"},
      {"Red Hat Linux release 9\n", ZRV_DIST_VENDOR_ONLY, "RedHat", nullptr},
      {"Red Hat Linux Advanced Server release 2.1AS (Pensacola)\n", ZRV_DIST_KNOWN, "RedHat", "AS2.1"},
      {"Welcome to SuSE Linux Enterprise Server 8\n", ZRV_DIST_VENDOR_ONLY, "SuSE", nullptr},
      {"Welcome to SuSE Linux SLES-8 (i386)\n", ZRV_DIST_KNOWN, "SuSE", "SLES-8"},
      {"Welcome to SuSE SLES 8 here\n", ZRV_DIST_KNOWN, "SuSE", "SLES-8"},
      {"Caldera OpenLinux 3.1.1\n", ZRV_DIST_KNOWN, "Caldera", "3.1.1"},
      {"Welcome\nSuSE Linux 7.2 (i386)\n", ZRV_DIST_KNOWN, "SuSE", "7.2"},
      {"UnitedLinux 1.0 (i586)\n", ZRV_DIST_KNOWN, "UnitedLinux", "1.0"},
      {"Debian GNU/Linux 12 \\n \\l\n", ZRV_DIST_UNKNOWN, "Unknown", nullptr},
      // The version is searched only from the vendor's name on.
      {"release 7.3 of Red Hat Linux\n", ZRV_DIST_VENDOR_ONLY, "RedHat", nullptr},
  };
  for (const Case &c : cases) {
    // A fresh root for each case keeps an earlier banner from showing up in the case without a
    // file.
    TempRoot root;
    if (c.issue) root.writeFile("/etc/issue", c.issue);
    zrv_reset_os_distribution();
    std::string label = c.issue ? c.issue : "(none)";
    EXPECT_EQ(get_os_distribution(), c.result) << label;
    EXPECT_STREQ(zrv_os_vendor(), c.vendor) << label;
    if (c.version) EXPECT_STREQ(zrv_os_version(), c.version) << label;
    else EXPECT_EQ(zrv_os_version(), nullptr) << label;
    EXPECT_EQ(is_os_distribution(c.vendor, nullptr), 1) << label;
    // Where no version was recognised, asking for "7.3" must answer 0, even if the vendor matches.
    EXPECT_EQ(is_os_distribution(c.vendor, c.version ? c.version : "7.3"), c.version ? 1 : 0) << label;
  }
  zrv_reset_os_distribution();
}

TEST(OsDistribution, DetectsOnceAndRefusesANullVendor) {
  TempRoot root;
  root.writeFile("/etc/issue", "SuSE Linux 7.0 (i386)\n");
  zrv_reset_os_distribution();
  // A null vendor is refused before the detection starts, so the next call is the one that reads
  // the file.
  EXPECT_EQ(is_os_distribution(nullptr, nullptr), 0);
  EXPECT_EQ(is_os_distribution("SuSE", "7.0"), 1); // runs the detection
  root.writeFile("/etc/issue", "Caldera OpenLinux 3.1\n");
  // The rewritten banner has no effect; the SuSE result stays until a reset.
  EXPECT_EQ(get_os_distribution(), ZRV_DIST_KNOWN);
  EXPECT_EQ(is_os_distribution("SuSE", nullptr), 1);
  // Vendor names are compared with case.
  EXPECT_EQ(is_os_distribution("suse", nullptr), 0);
  zrv_reset_os_distribution();
}

} // namespace
