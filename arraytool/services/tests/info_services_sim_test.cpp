// The discovery, error and hierarchy services through svcdrive on the default simulated server:
// two array controllers (slots 1 and 3); the first has drives 0:0-0:4 and 1:0, one array of
// members 0:0-0:2 with spare 0:3 holding logical drives 0 (RAID 5) and 1 (RAID 0).
#include "svcdrive_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string User = "S=01234567AAAAxyz";
const std::string Slot1 = "FOCUS=DISC0150-";

class InfoServicesSim : public DefaultServerTest {
protected:
  std::vector<std::string> svcdrive(const std::string &script) { return runSvcdrive(root.path(), script); }
};

TEST_F(InfoServicesSim, DiscoveryListsBothControllersAndNamesThem) {
  const auto out = svcdrive("get 17 DISCOVERY_CONTROLLER_CHOICES\n"
                            "get 17 DISCOVERY_HBA_CHOICES\n"
                            "get 17 CONTROLLER_NAME DISC0150-\n"
                            "get 17 CONTROLLER_NAME DISC0151-\n"
                            "get 17 STATUS DISC0151-\n"
                            "get 17 FOCUS DISC0151-\n"
                            "get 17 CONTROLLER_NAME DISC0099-\n"
                            "get 17 SLOT DISC0099-\n"
                            "errors 18\n");
  const std::vector<std::string> expected = {
      "DISCOVERY_CONTROLLER_CHOICES = \"DISC0150-\" \"DISC0151-\"",
      "DISCOVERY_HBA_CHOICES = ",
      "CONTROLLER_NAME = PCI_GRIM_DOLEN",
      "CONTROLLER_NAME = PCI_ULVEND",
      "STATUS = NORMAL",
      "FOCUS = \"\"",
      "CONTROLLER_NAME = NO_CHOICE", // a focus naming no discovered controller: empty answers
      "SLOT = \"\"",
      "end",
  };
  EXPECT_EQ(out, expected);
}

TEST_F(InfoServicesSim, WalkAndErrorsOfTheFirstController) {
  const auto out = svcdrive("post 0 " + User + " " + Slot1 + "\n"
                            "walk\n"
                            "errors 19\n"
                            "get 19 HAS_ERROR\n");
  const std::vector<std::string> expected = {
      "error 0 \"\"",
      "controller 1 \"CTR0001-\" last",
      "unassigned 2 \"CTR0001-PHY0004-\"",
      "unassigned 2 \"CTR0001-PHY0016-\"",
      "array 2 \"CTR0001-ARY0000-\" last",
      "arraydrive 3 \"CTR0001-ARY0000-PHY0000-\"",
      "arraydrive 3 \"CTR0001-ARY0000-PHY0001-\"",
      "arraydrive 3 \"CTR0001-ARY0000-PHY0002-\"",
      "arraydrive 3 \"CTR0001-ARY0000-PHY0003-\"",
      "ldrive 3 \"CTR0001-ARY0000-LD0000-\"",
      "ldrive 3 \"CTR0001-ARY0000-LD0001-\"",
      "unused 3 \"CTR0001-ARY0000-\" last",
  };
  ASSERT_GE(out.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + std::ptrdiff_t(expected.size())), expected);
}

TEST_F(InfoServicesSim, AFailedDriveIsListedOnceWithoutItsStampError) {
  sim.ctl("wexa fail 0 0 1");
  const auto out = svcdrive("post 0 " + User + " " + Slot1 + "\nerrors 19\nget 19 HAS_ERROR\n");
  int failed = 0;
  for (const std::string &line : out) {
    EXPECT_NE(line.rfind("275 ", 0), 0u) << line;
    if (line.rfind("274 ", 0) == 0) {
      ++failed;
      EXPECT_NE(line.find("PHY0001-"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(out.back(), "HAS_ERROR = YES");
}

} // namespace
