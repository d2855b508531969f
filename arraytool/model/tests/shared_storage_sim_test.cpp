// Shared storage end to end: modelcall against the storage system behind the slot-1 controller of
// the shared-storage server (a Glissom box of two redundant controllers sharing one logical
// drive, two initiators logged in), through the real device-access library, the information
// manager stand-in and the array plug-in.
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string serverFile(const std::string &name) {
  std::ifstream in(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SharedStorageSim : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), serverFile("shared-storage.json")};

  // The key of the active Glissom controller (type 5; listed last, or alone once pairs are shown
  // as one controller): the box's second controller, 0.1.
  std::string glissomKey() {
    std::string key;
    for (const std::string &line : linesStartingWith(runModelcall(root.path(), "dump").out, "controller "))
      if (line.find(" type 5 ") != std::string::npos)
        key = line.substr(11, line.find(' ', 11) - 11);
    return key;
  }
  ModelcallRun run(const std::string &args) { return runModelcall(root.path(), args); }
};

TEST_F(SharedStorageSim, GrantThenListShowsTheHostAndABadIdentifierSendsNothing) {
  std::string key = glissomKey();
  ASSERT_FALSE(key.empty());
  ModelcallRun granted = run("--save access " + key + " 0 grant 20000A112233440F");
  EXPECT_EQ(0, granted.status) << granted.out;
  ModelcallRun listed = run("access " + key + " 0 list");
  EXPECT_NE(std::string::npos, listed.out.find("ld 0 hosts 20000A112233440F enabled no")) << listed.out;

  sim.ctl("wexa journal 0.1 clear");
  ModelcallRun refused = run("--save access " + key + " 0 grant 20000A11223344");
  EXPECT_EQ(1, refused.status);
  EXPECT_NE(std::string::npos, refused.out.find("refused identifier 20000A11223344")) << refused.out;
  std::string journal = sim.ctl("wexa journal 0.1");
  std::istringstream lines(journal);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) { // the lock, and the resume-background-activity command of every load
      EXPECT_TRUE(line.rfind("0xD4", 0) == 0 || line == "0x99") << "only the lock reaches the controller: " << line;
    }
  }
}

TEST_F(SharedStorageSim, ANameIsCutToSixteenBytesAndInitiatorsAreRemote) {
  std::string key = glissomKey();
  ASSERT_FALSE(key.empty());
  ModelcallRun named = run("--save name " + key + " 20000A112233440F ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(0, named.status) << named.out;
  EXPECT_NE(std::string::npos,
            named.out.find("host 20000A112233440F name ABCDEFGHIJKLMNOP location 2 loggedin no"))
      << named.out;
  std::string dump = run("dump " + key).out;
  EXPECT_NE(std::string::npos, dump.find("  host 20000A112233440F name ABCDEFGHIJKLMNOP location 2")) << dump;
  for (const char *initiator : {"2000000A11223344", "2000000A11223355"})
    EXPECT_NE(std::string::npos, dump.find(std::string("  host ") + initiator + " name - location 1 loggedin yes"))
        << dump;
}

// The second version on the Kelda Array CL box of the fabric server, reached through an Emulex
// port: the box keeps one table for all its logical drives and names its hosts by text. What a
// save sends is what the next read of the box gives back, the last host of the table included.
TEST(SecondGenerationSharedStorageSim, TheSavedTableReadsBack) {
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), serverFile("fabric.json")};
  auto run = [&](const std::string &args) { return runModelcall(root.path(), args); };
  std::string key;
  for (const std::string &line : linesStartingWith(run("dump").out, "controller "))
    if (line.find(" type 18 ") != std::string::npos)
      key = line.substr(11, line.find(' ', 11) - 11);
  ASSERT_FALSE(key.empty());
  std::string dump = run("dump " + key).out;
  for (const char *host : {"ATLAS", "BOREAS"})
    EXPECT_NE(std::string::npos, dump.find(std::string("  host ") + host + " name - location 1 loggedin yes")) << dump;
  EXPECT_NE(std::string::npos, run("access " + key + " 0 list").out.find("ld 0 hosts - enabled no"));
  // The table has no switch: turning it on or off is refused, not passed as done.
  for (const char *verb : {"enable", "disable"}) {
    ModelcallRun refused = run(std::string("--save access ") + key + " 0 " + verb);
    EXPECT_EQ(1, refused.status) << verb;
    EXPECT_NE(std::string::npos, refused.out.find("refused no switch")) << verb << "\n" << refused.out;
  }

  for (const char *step : {"grant ATLAS", "grant BOREAS", "revoke ATLAS"}) {
    ModelcallRun saved = run("--save access " + key + " 0 " + step);
    EXPECT_EQ(0, saved.status) << step << "\n" << saved.out;
  }
  EXPECT_NE(std::string::npos, sim.ctl("emulex journal 0.0").find("0x87 sa 0 "));
  ModelcallRun listed = run("access " + key + " 0 list");
  EXPECT_NE(std::string::npos, listed.out.find("ld 0 hosts BOREAS enabled yes")) << listed.out;
}

} // namespace
