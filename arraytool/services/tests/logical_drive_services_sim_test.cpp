// The logical-drive services as the pages reach them, through svcdrive on the default simulated
// server (the real device-access library, information manager stand-in and array plug-in): a new
// array gets a RAID 1+0 logical drive that a save writes to the controller; a logical drive is
// deleted; an extension the drive cannot take is refused with its size left alone.
#include "model/tests/sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string A = "S=01234567AAAAxyz"; // user AAAA

class LogicalDriveServicesSim : public DefaultServerTest {
protected:
  // One svcdrive process on the script: its output lines.
  std::vector<std::string> svcdrive(const std::string &script) {
    const std::string input = root.path() + "/script.txt";
    std::ofstream(input) << script;
    const std::string out = runCommand("ZRV_ROOT='" + root.path() + "' '" ZRV_BIN_DIR "/svcdrive' < '" + input +
                                       "' 2>'" + root.path() + "/svcdrive.err'")
                                .out;
    return linesStartingWith(out, "");
  }
  std::string errors() { return runCommand("cat '" + root.path() + "/svcdrive.err'").out; }
  // The logical-drive lines of controller 1 (slot 1) in a fresh model.
  std::vector<std::string> firstControllerDrives(const char *prefix) {
    const std::string dump = runModelcall(root.path(), "dump").out;
    return linesStartingWith(dump.substr(0, dump.find("controller 2")), prefix);
  }
  static bool holds(const std::vector<std::string> &lines, const std::string &prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
  }
};

TEST_F(LogicalDriveServicesSim, ANewArraysLogicalDriveIsSaved) {
  auto out = svcdrive("post 0 " + A + " FOCUS=DISC0150-\n"
                      "post 4 " + A + " FOCUS=CTR0001-&TAG=$TAG&CREATE_ARRAY=DEFAULT"
                      "&ADD_PDRIVE=CTR0001-PHY0004-&ADD_PDRIVE=CTR0001-PHY0016-\n"
                      "post 24 " + A + " FOCUS=CTR0001-ARY0001-&TAG=$TAG&RAID=RAID01&CREATE_LDRIVE=DEFAULT\n"
                      "get 33 FOCUS CTR0001-ARY0001-\n"
                      "post 14 " + A + " FOCUS=CTR0001-&TAG=$TAG&SAVE=DEFAULT\n");
  ASSERT_EQ(out.size(), 5u) << errors();
  EXPECT_EQ(out[0], "error 0 \"\"");
  EXPECT_EQ(out[1], "error 0 \"\"") << "array 1 made";
  EXPECT_EQ(out[2], "error 0 \"\"");
  EXPECT_EQ(out[3], "FOCUS = \"CTR0001-ARY0001-LD0002-\"") << "one new logical drive, not yet saved";
  EXPECT_EQ(out[4], "error 0 \"\"");

  // A fresh process reads what the controller now holds.
  const std::vector<std::string> arrays = firstControllerDrives("array ");
  EXPECT_EQ(arrays.size(), 2u);
  EXPECT_EQ(firstControllerDrives("ld 2 array 1 raid 2 ").size(), 1u) << runModelcall(root.path(), "dump").out;
  out = svcdrive("post 0 " + A + " FOCUS=DISC0150-\n"
                 "get 28 RAID CTR0001-ARY0001-LD0002-\n"
                 "get 25 147 CTR0001-\n"
                 "get 33 FOCUS CTR0001-ARY0001-\n");
  ASSERT_EQ(out.size(), 4u) << errors();
  EXPECT_EQ(out[1], "RAID = RAID01");
  EXPECT_NE(out[2].find("\"CTR0001-ARY0001-LD0002-\""), std::string::npos) << "configured: " << out[2];
  EXPECT_EQ(out[3], "FOCUS = \"\"") << "no new child left on the array";
}

TEST_F(LogicalDriveServicesSim, DeletionAndARefusedExtension) {
  auto out = svcdrive("post 0 " + A + " FOCUS=DISC0150-\n"
                      "post 25 " + A + " FOCUS=CTR0001-&TAG=$TAG&DELETE_LDRIVE=CTR0001-ARY0000-LD0001-\n"
                      "get 26 LDRIVE_SIZE_CHOICES CTR0001-ARY0000-LD0000-\n"
                      "post 26 " + A + " FOCUS=CTR0001-ARY0000-LD0000-&TAG=$TAG&LDRIVE_SIZE=4294967296\n"
                      "get 26 LDRIVE_SIZE_CHOICES CTR0001-ARY0000-LD0000-\n"
                      "post 14 " + A + " FOCUS=CTR0001-&TAG=$TAG&SAVE=DEFAULT\n");
  ASSERT_EQ(out.size(), 6u) << errors();
  EXPECT_EQ(out[1], "error 0 \"\"");
  EXPECT_EQ(out[3].rfind("error 1068 ", 0), 0u) << out[3];
  EXPECT_EQ(out[4], out[2]) << "the refused size changed nothing";
  EXPECT_EQ(out[5], "error 0 \"\"");
  const std::vector<std::string> drives = firstControllerDrives("ld ");
  ASSERT_EQ(drives.size(), 1u) << runModelcall(root.path(), "dump").out;
  EXPECT_TRUE(holds(drives, "ld 0 array 0 raid 3 stripe 32 size 8184480 ")) << drives[0];
}

} // namespace
