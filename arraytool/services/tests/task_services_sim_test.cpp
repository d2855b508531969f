// The settings, task, automatic-configuration and advanced task services through svcdrive against
// the default simulated server (the real device-access library, information manager stand-in and
// array plug-in), first controller (slot 1). A fresh svcdrive process reads the controller anew.
#include "services/tests/svcdrive_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string A = "S=01234567AAAAxyz";
const std::string Slot1 = "FOCUS=DISC0150-";

// Owner and tag live in one svcdrive process, so every script has to begin with first(); what is
// to be seen by the next script must have been saved to the controller.
class TaskServicesSim : public DefaultServerTest {
protected:
  std::vector<std::string> svcdrive(const std::string &script) { return runSvcdrive(root.path(), script); }
  // The error output of the latest run, used as the failure message. The empty braces make the end
  // iterator, and a file that cannot be opened gives an empty text.
  std::string errors() {
    std::ifstream in(root.path() + "/svcdrive.err");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The first request takes the image; later ones carry its tag.
  static std::string post(int service, const std::string &body) {
    // For example post(14, "SAVE=DEFAULT") puts &TAG=$TAG&SAVE=DEFAULT after the focus; an empty
    // body adds no trailing ampersand.
    return "post " + std::to_string(service) + " " + A + " " + Slot1 + "&TAG=$TAG" + (body.empty() ? "" : "&" + body) + "\n";
  }
  static std::string first() { return "post 0 " + A + " " + Slot1 + "\n"; }
};

TEST_F(TaskServicesSim, RebuildPrioritySavedAndSurfaceDelayRange) {
  // The nine requests give nine lines in the same order. The star marks the value as text, and
  // only the text form reaches the delay command.
  auto out = svcdrive(first() + post(15, "REBUILD_PRIORITY=HIGH") + post(14, "SAVE=DEFAULT") +
                      "get 15 REBUILD_PRIORITY_CHOICES\n" + post(15, "SURFACE_SCAN_SET_DELAY=*15") +
                      "get 15 SURFACE_SCAN_DELAY\n" + post(15, "SURFACE_SCAN_SET_DELAY=15") +
                      post(15, "SURFACE_SCAN_SET_DELAY=*45") + "get 15 SURFACE_SCAN_DELAY\n");
  ASSERT_EQ(out.size(), 9u) << errors();
  EXPECT_EQ(out[0], "error 0 \"\"");
  EXPECT_EQ(out[1], "error 0 \"\"");
  EXPECT_EQ(out[2], "error 0 \"\"");
  EXPECT_EQ(out[3], "REBUILD_PRIORITY_CHOICES = HIGH MEDIUM LOW");
  EXPECT_EQ(out[4], "error 0 \"\"");
  EXPECT_EQ(out[5], "SURFACE_SCAN_DELAY = \"15\"");
  EXPECT_EQ(out[6], "error 2561 \"\"") << "without \"*\" the value is a number";
  // An out-of-range delay is not reported as an error: the request answers 0, and only the value
  // read back afterwards shows that nothing changed.
  EXPECT_EQ(out[7], "error 0 \"\"");
  EXPECT_EQ(out[8], "SURFACE_SCAN_DELAY = \"15\"") << "45 seconds is out of range";

  // A fresh process reads the saved priority from the controller.
  auto fresh = svcdrive(first() + "get 15 REBUILD_PRIORITY\nget 21 REBUILD_PRIORITY\n");
  // The tag and image of the first script are gone here, so HIGH can only come from the
  // controller, to which the save request wrote it.
  ASSERT_EQ(fresh.size(), 3u) << errors();
  EXPECT_EQ(fresh[1], "REBUILD_PRIORITY = HIGH");
  EXPECT_EQ(fresh[2], "REBUILD_PRIORITY = HIGH") << "the property service reads it too";
}

TEST_F(TaskServicesSim, ClearSavedLeavesSixUnassignedDrives) {
  auto out = svcdrive(first() + post(15, "CLEAR=DEFAULT") + post(14, "SAVE=DEFAULT"));
  ASSERT_EQ(out.size(), 3u) << errors();
  for (const std::string &line : out)
    EXPECT_EQ(line, "error 0 \"\"");
  // Counts in a second process, so the tree shows what was saved and not the working state of the
  // process that cleared it.
  auto tree = svcdrive(first() + "get 21 ARRAY_COUNT\nwalk\n");
  ASSERT_GE(tree.size(), 2u) << errors();
  EXPECT_EQ(tree[1], "ARRAY_COUNT = \"0\"");
  int arrays = 0, unassigned = 0;
  for (const std::string &line : tree) {
    // Adds 1 for a match and 0 otherwise. The leading space and the quote tie the match to a node
    // of the tree, so the ARRAY_COUNT line is not counted.
    arrays += line.find(" array \"") != std::string::npos;
    unassigned += line.find(" unassigneddrive \"") != std::string::npos;
  }
  EXPECT_EQ(arrays, 0) << errors();
  EXPECT_EQ(unassigned, 6);
}

TEST_F(TaskServicesSim, TaskListsAndAutomaticConfiguration) {
  auto out = svcdrive(first() + "get 16 ARRAY_TASKS\nget 16 CONFIG_TASKS\nget 16 CONFIGURABLE_SWITCH_CHOICES\n" +
                      post(11, "AUTO_CONFIG_MAX_RAID=RAID0") + "get 11 AUTO_CONFIG_MAX_RAID\nget 11 AUTO_CONFIG_SPARE\n" +
                      "get 3 CONTROLLER_TASKS\n");
  ASSERT_EQ(out.size(), 8u) << errors();
  EXPECT_EQ(out[1].rfind("ARRAY_TASKS = CREATE_ARRAY_SM", 0), 0u) << out[1];
  // The bare 5 is a task without a dictionary name, which is printed as its number.
  EXPECT_EQ(out[2], "CONFIG_TASKS = LB_CONFIGURED 5 UB_CONFIG");
  // An empty list still prints its key and the equals sign with the space after it, so a known key
  // never answers with a missing line.
  EXPECT_EQ(out[3], "CONFIGURABLE_SWITCH_CHOICES = ");
  EXPECT_EQ(out[4], "error 0 \"\"");
  EXPECT_EQ(out[5], "AUTO_CONFIG_MAX_RAID = RAID0");
  EXPECT_EQ(out[6], "AUTO_CONFIG_SPARE = NO");
  EXPECT_NE(out[7].find("MORE_INFO"), std::string::npos) << out[7];
}

TEST_F(TaskServicesSim, FirmwareFlashReportsItsFailureOnce) {
  // The file lies at the top of the host root, which is why the request names it /fw.bin.
  std::ofstream(root.path() + "/fw.bin") << std::string(4096, 'F');
  auto out = svcdrive(first() + post(3, "FLASH_FIRMWARE=/nonexistent") + post(3, "FLASH_FIRMWARE=/fw.bin") +
                      post(15, "REBUILD_PRIORITY=MEDIUM") + "get 15 REBUILD_PRIORITY\n");
  ASSERT_EQ(out.size(), 5u) << errors();
  // Compares only the beginning of the line, because a text follows the code. The missing file
  // gives 2565, while the file that exists gets as far as the controller and gives 516.
  EXPECT_EQ(out[1].rfind("error 2565 ", 0), 0u) << out[1];
  EXPECT_EQ(out[2].rfind("error 516 ", 0), 0u) << "the simulated controller does not flash: " << out[2];
  EXPECT_EQ(out[3], "error 0 \"\"") << "the refused flash does not block later requests";
  EXPECT_EQ(out[4], "REBUILD_PRIORITY = MEDIUM");
}

} // namespace
