// The array services through svcdrive on the simulated server, with the real device-access
// library, information manager stand-in and array plug-in below the model. The first controller
// (CTR0001-) has unassigned drives PHY0004 and PHY0016 and array 0 (PHY0000-PHY0002, spare
// PHY0003) with logical drives 0 (RAID 5) and 1 (RAID 0). What a save wrote is read back by a
// fresh process.
#include "services/tests/svcdrive_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string User = "S=01234567AAAAxyz";
const std::string Open = "post 0 " + User + " FOCUS=DISC0150-\n";
std::string post(int service, const std::string &body) {
  return "post " + std::to_string(service) + " " + User + " FOCUS=CTR0001-&TAG=$TAG&" + body + "\n";
}
const std::string Save = post(14, "SAVE=DEFAULT");

// The first controller's lines of `modelcall dump` that start with `prefix` ("ld ", "drive ").
std::vector<std::string> firstController(const std::string &root, const std::string &prefix) {
  const std::string dump = runModelcall(root, "dump").out;
  const std::size_t second = dump.find("controller 2 ");
  return linesStartingWith(dump.substr(0, second), prefix);
}

class ArrayServicesSim : public DefaultServerTest {};

TEST_F(ArrayServicesSim, CreateAnArrayOfTheUnassignedDrives) {
  const auto out = runSvcdrive(root.path(), Open +
                                             post(4, "CREATE_ARRAY=DEFAULT&ADD_PDRIVE=CTR0001-PHY0004-&"
                                                     "ADD_PDRIVE=CTR0001-PHY0016-") +
                                             "get 33 FOCUS CTR0001-\n"
                                             "get 4 SPARE_ADD_CHOICES CTR0001-ARY0001-\n"
                                             "get 4 PDRIVE_DROP_CHOICES CTR0001-ARY0001-\n"
                                             "get 4 PDRIVE_ADD_CHOICES CTR0001-\n" +
                                             post(4, "CREATE_ARRAY=YES"));
  const std::vector<std::string> expected = {
      "error 0 \"\"",
      "error 0 \"\"",
      "FOCUS = \"CTR0001-ARY0001-\"",
      "SPARE_ADD_CHOICES = \"CTR0001-PHY0003-\"", // the spare of array 0 fits
      "PDRIVE_DROP_CHOICES = \"CTR0001-ARY0001-PHY0004-\" \"CTR0001-ARY0001-PHY0016-\"",
      "PDRIVE_ADD_CHOICES = ",
      "error 2561 \"\"", // CREATE_ARRAY takes no value
  };
  EXPECT_EQ(out, expected);
}

TEST_F(ArrayServicesSim, DeleteAnArrayAndSave) {
  // A new array deleted by its text in the same session; then array 0, focused, and the save.
  const auto out = runSvcdrive(
      root.path(), Open + post(4, "CREATE_ARRAY=DEFAULT&ADD_PDRIVE=CTR0001-PHY0004-") +
                       "get 5 10 CTR0001-\n" + post(5, "DELETE_ARRAY=CTR0001-ARY0001-") +
                       "post 5 " + User + " FOCUS=CTR0001-ARY0000-&TAG=$TAG&DELETE_ARRAY=DEFAULT\n" + Save);
  const std::vector<std::string> expected = {
      "error 0 \"\"", "error 0 \"\"", "10 = \"CTR0001-ARY0000-\"", "error 0 \"\"", "error 0 \"\"", "error 0 \"\"",
  };
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(firstController(root.path(), "ld ").empty());
  const auto drives = firstController(root.path(), "drive ");
  ASSERT_EQ(drives.size(), 6u);
  for (const std::string &line : drives)
    EXPECT_NE(line.find("role unassigned"), std::string::npos) << line;
}

TEST_F(ArrayServicesSim, ExpansionOffersTheUnassignedDrivesAndKeepsTheConfiguredOnes) {
  const auto out = runSvcdrive(root.path(), Open + "get 6 PDRIVE_ADD_CHOICES CTR0001-ARY0000-\n" +
                                             "post 6 " + User +
                                             " FOCUS=CTR0001-ARY0000-&TAG=$TAG&ADD_PDRIVE=CTR0001-PHY0016-\n"
                                             "get 6 PDRIVE_DROP_CHOICES CTR0001-ARY0000-\n");
  const std::vector<std::string> expected = {
      "error 0 \"\"",
      "PDRIVE_ADD_CHOICES = \"CTR0001-PHY0004-\" \"CTR0001-PHY0016-\"",
      "error 0 \"\"",
      "PDRIVE_DROP_CHOICES = \"CTR0001-ARY0000-PHY0016-\"",
  };
  EXPECT_EQ(out, expected);
}

// The reorder takes a list ("1+0+" is [1, 0]); "1+0" is a percent pair, which it does not take.
TEST_F(ArrayServicesSim, AMoveOfTheWrongKindIsRefused) {
  const auto out = runSvcdrive(root.path(), Open + "get 1 255 CTR0001-\n" + post(1, "MOVE_LDRIVE=1%2B0"));
  EXPECT_EQ(out, (std::vector<std::string>{"error 0 \"\"", "255 = 0 1", "error 2561 \"\""}));
}

// Only the Dovrane model reorders logical drives: the same server with that model first.
std::string reorderingServer() {
  std::string server = defaultServer();
  const std::string grimDolen = "\"0x409A\"";
  server.replace(server.find(grimDolen), grimDolen.size(), "\"0x4070\"");
  return server;
}

class ReorderSim : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), reorderingServer()};
};

TEST_F(ReorderSim, MoveAndSaveRenumbersTheLogicalDrives) {
  // A position out of range changes nothing: the save has nothing to send.
  auto out = runSvcdrive(root.path(), Open + post(1, "MOVE_LDRIVE=40%2B0%2B") + Save);
  EXPECT_EQ(out, (std::vector<std::string>{"error 0 \"\"", "error 0 \"\"", "error 0 \"\""}));
  auto lds = firstController(root.path(), "ld ");
  ASSERT_EQ(lds.size(), 2u);
  EXPECT_EQ(lds[0].rfind("ld 0 array 0 raid 3 ", 0), 0u) << lds[0];

  out = runSvcdrive(root.path(), Open + post(1, "MOVE_LDRIVE=1%2B0%2B") + Save);
  EXPECT_EQ(out, (std::vector<std::string>{"error 0 \"\"", "error 0 \"\"", "error 0 \"\""}));
  lds = firstController(root.path(), "ld ");
  ASSERT_EQ(lds.size(), 2u);
  EXPECT_EQ(lds[0].rfind("ld 1 array 0 raid 3 ", 0), 0u) << lds[0]; // the RAID 5 drive is number 1 now
  EXPECT_EQ(lds[1].rfind("ld 0 array 0 raid 0 ", 0), 0u) << lds[1]; // and the RAID 0 drive number 0
}

} // namespace
