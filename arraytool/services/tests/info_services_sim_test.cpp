// The discovery, error, hierarchy and property services through svcdrive on the default simulated server:
// two array controllers (slots 1 and 3); the first has drives 0:0-0:4 and 1:0, one array of
// members 0:0-0:2 with spare 0:3 holding logical drives 0 (RAID 5) and 1 (RAID 0).
#include "services/tests/svcdrive_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The first argument of each post command; User and Slot1 carry no separators of their own, so the
// scripts below put the spaces and newlines between them.
const std::string User = "S=01234567AAAAxyz";
// A post names its controller by discovery key, whereas the walk and the property reads after it
// use the CTR0001- and CTR0002- keys.
const std::string Slot1 = "FOCUS=DISC0150-";

class InfoServicesSim : public DefaultServerTest {
protected:
  // The script is one text with a newline after each command, and the output comes back as lines
  // in command order. The tests rely on that order, since they compare lines by position.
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
  // Each of the eight get commands gives one line. The final "end" is all that "errors 18" prints,
  // so the discovery service must have no errors to list here. No post comes first, because these
  // reads need no chosen controller.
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
  // The first line answers the post; the others give depth, kind, key and whether the item is the
  // last child of its parent. Drive 0:4 appears as PHY0004 and drive 1:0 as PHY0016, so each bus
  // takes sixteen numbers. The unused space has no key of its own and repeats the array's.
  const std::vector<std::string> expected = {
      "error 0 \"\"",
      "1 controller \"CTR0001-\" last",
      "2 unassigneddrive \"CTR0001-PHY0004-\" -",
      "2 unassigneddrive \"CTR0001-PHY0016-\" -",
      "2 array \"CTR0001-ARY0000-\" last",
      "3 arraydrive \"CTR0001-ARY0000-PHY0000-\" -",
      "3 arraydrive \"CTR0001-ARY0000-PHY0001-\" -",
      "3 arraydrive \"CTR0001-ARY0000-PHY0002-\" -",
      "3 arraydrive \"CTR0001-ARY0000-PHY0003-\" -",
      "3 logicaldrive \"CTR0001-ARY0000-LD0000-\" -",
      "3 logicaldrive \"CTR0001-ARY0000-LD0001-\" -",
      "3 unusedspace \"CTR0001-ARY0000-\" last",
  };
  // Output of the two commands after the walk follows these lines, so only the front of the list
  // is compared. The size must be asserted first, or the end iterator below could pass the end of
  // a short output.
  ASSERT_GE(out.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + std::ptrdiff_t(expected.size())), expected);
}

TEST_F(InfoServicesSim, AFailedDriveIsListedOnceWithoutItsStampError) {
  // The drive has to fail before the script runs, so that the post already finds it in that state.
  // It is drive 0:1, a member of the array, whose key holds PHY0001.
  sim.ctl("wexa fail 0 0 1");
  const auto out = svcdrive("post 0 " + User + " " + Slot1 + "\nerrors 19\nget 19 HAS_ERROR\n");
  int failed = 0;
  for (const std::string &line : out) {
    // A search with rfind limited to position 0 tests for a prefix: the result is 0 when the line
    // starts with the code and npos otherwise. The space after the number keeps longer codes from
    // matching.
    EXPECT_NE(line.rfind("275 ", 0), 0u) << line;
    if (line.rfind("274 ", 0) == 0) {
      ++failed;
      EXPECT_NE(line.find("PHY0001-"), std::string::npos) << line;
    }
  }
  // A member drive is reachable both through the controller's drives and through its array, so a
  // count of two would mean that the error was gathered from both places.
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(out.back(), "HAS_ERROR = YES");
}

TEST_F(InfoServicesSim, ControllerArrayAndDrivesOfTheFirstController) {
  const auto out = svcdrive("post 0 " + User + " " + Slot1 + "\n"
                            "get 21 35 CTR0001-\n"
                            "get 21 ARRAY_COUNT CTR0001-\n"
                            "get 21 PDRIVE_COUNT CTR0001-\n"
                            "get 21 LDRIVE_COUNT CTR0001-\n"
                            "get 21 REBUILD_PRIORITY CTR0001-\n"
                            "get 21 EXPAND_PRIORITY CTR0001-\n"
                            "get 21 SLOT CTR0001-\n"
                            "get 21 TOTAL_MEMORY_SIZE CTR0001-\n"
                            "get 21 244 CTR0001-\n"
                            "get 21 ARRAY_ID CTR0001-ARY0000-\n"
                            "get 21 221 CTR0001-ARY0000-\n"
                            "get 21 RAID CTR0001-ARY0000-LD0000-\n"
                            "get 21 RAID CTR0001-ARY0000-LD0001-\n"
                            "get 21 LDRIVE_ID CTR0001-ARY0000-LD0000-\n"
                            "get 21 LDRIVE_ID CTR0001-ARY0000-LD0001-\n"
                            "get 21 STRIPE CTR0001-ARY0000-LD0000-\n"
                            "get 21 BUS CTR0001-PHY0016-\n"
                            "get 21 SCSI_ID CTR0001-PHY0016-\n"
                            "get 21 DRIVE_SIZE CTR0001-PHY0016-\n"
                            "get 21 ARRAY_ID CTR0001-ARY0000-LD0000-\n"
                            "get 21 ARRAY_ID CTR0001-ARY0007-\n"
                            "get 21 PDRIVE_MODEL CTR0001-PHY0063-\n"
                            "get 21 BUS_INTERFACE CTR0001-\n"
                            "get 21 UNASSIGNED_PDRIVES CTR0001-\n");
  // The post's answer comes first, then one line for each get in script order. Numbering differs
  // by property: logical drive 0 has LDRIVE_ID 1, and PHY0016, which is drive 1:0, shows BUS 2 but
  // SCSI_ID 0. Keys may be given by number or by name, so 35 and BUS_INTERFACE both give 96, and
  // 244 and UNASSIGNED_PDRIVES list the same drives.
  const std::vector<std::string> expected = {
      "error 0 \"\"",
      "35 = 96", // BUS_INTERFACE: PCI_64, key and choice without a dictionary name
      "ARRAY_COUNT = \"1\"",
      "PDRIVE_COUNT = \"6\"",
      "LDRIVE_COUNT = \"2\"",
      "REBUILD_PRIORITY = MEDIUM",
      "EXPAND_PRIORITY = LOW",
      "SLOT = \"1\"",
      "TOTAL_MEMORY_SIZE = 262144",
      "244 = \"CTR0001-PHY0004-\" \"CTR0001-PHY0016-\"",
      "ARRAY_ID = \"A\"",
      "221 = \"CTR0001-ARY0000-PHY0003-\"",
      "RAID = RAID5",
      "RAID = RAID0",
      "LDRIVE_ID = \"1\"",
      "LDRIVE_ID = \"2\"",
      "STRIPE = 32",
      "BUS = \"2\"",
      "SCSI_ID = \"0\"",
      "DRIVE_SIZE = 143374000",
      "ARRAY_ID = \"\"",      // an array property asked of a logical drive
      "ARRAY_ID = \"\"",      // a focus naming no array: the default state
      "PDRIVE_MODEL = \"\"", // a focus naming no drive
      "BUS_INTERFACE = 96",     // keys by the service's own constant names
      "UNASSIGNED_PDRIVES = \"CTR0001-PHY0004-\" \"CTR0001-PHY0016-\"",
  };
  EXPECT_EQ(out, expected);
}

TEST_F(InfoServicesSim, TheSecondControllersLogicalDrive) {
  const auto out = svcdrive("post 0 " + User + " FOCUS=DISC0151-\n"
                            "get 21 RAID CTR0002-ARY0000-LD0000-\n");
  // One line for the post and one for the get; the assertion stops the test before out[1] is read
  // from a shorter output.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "RAID = RAID01");
}

TEST_F(InfoServicesSim, AFailedDriveShowsNoIdentifyData) {
  sim.ctl("wexa fail 0 0 1");
  const auto out = svcdrive("post 0 " + User + " " + Slot1 + "\n"
                            "get 21 PDRIVE_MODEL CTR0001-ARY0000-PHY0001-\n"
                            "get 21 DRIVE_SIZE CTR0001-ARY0000-PHY0001-\n"
                            "get 21 STATUS CTR0001-ARY0000-PHY0001-\n"
                            "get 21 30 CTR0001-ARY0000-PHY0001-\n"
                            "get 21 30 CTR0001-ARY0000-PHY0002-\n"
                            "get 21 140 CTR0001-ARY0000-\n"
                            "errors 19\n");
  // The post's answer is out[0], so the first six reads are out[1] to out[6]. How many lines the
  // error list adds is left open, hence a lower bound.
  ASSERT_GE(out.size(), 7u);
  EXPECT_EQ(out[1], "PDRIVE_MODEL = \"???\"");
  EXPECT_EQ(out[2], "DRIVE_SIZE = 0");
  EXPECT_EQ(out[3], "STATUS = FAILED");
  EXPECT_EQ(out[4], "30 = \"2\""); // BAY: still its identify byte (bays follow the targets)
  EXPECT_EQ(out[5], "30 = \"3\"");
  EXPECT_EQ(out[6], "140 = NO");
  int failed = 0;
  for (const std::string &line : out) {
    EXPECT_NE(line.rfind("275 ", 0), 0u) << line;
    // Here only a 274 that names drive 1 is counted, so exactly one such entry must exist even
    // though the drive's other data is blank.
    failed += line.rfind("274 ", 0) == 0 && line.find("PHY0001-") != std::string::npos;
  }
  EXPECT_EQ(failed, 1);
}

} // namespace
