// Redundant storage-system controllers and their lock through `modelcall`, against
// platform/sim/servers/shared-storage.json: a Glissom box whose first controller (0.0) is the
// standby naming the second (0.1), the active one.
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string sharedStorage() {
  std::ifstream in(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/shared-storage.json");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RedundancySim : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), sharedStorage()};

  // The Glissom controller lines (type 5) and the held lines of a dump.
  std::vector<std::string> glissomLines(const std::string &dump) {
    std::vector<std::string> found;
    for (const std::string &line : linesStartingWith(dump, "controller "))
      if (line.find(" type 5 ") != std::string::npos)
        found.push_back(line);
    return found;
  }
  static std::string keyOf(const std::string &controllerLine) {
    std::istringstream words(controllerLine);
    std::string word, key;
    words >> word >> key;
    return key;
  }
};

TEST_F(RedundancySim, OneControllerOfThePairIsShownAndItsPartnerHeld) {
  ModelcallRun run = runModelcall(root.path(), "dump");
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<std::string> shown = glissomLines(run.out);
  ASSERT_EQ(shown.size(), 1u) << run.out;
  EXPECT_EQ(shown[0].find("298"), std::string::npos) << shown[0];
  std::vector<std::string> held = linesStartingWith(run.out, "held ");
  ASSERT_EQ(held.size(), 1u) << run.out;
  std::string activeKey = keyOf(shown[0]), standbyKey = held[0].substr(5, held[0].find(' ', 5) - 5);
  EXPECT_EQ(held[0], "held " + standbyKey + " type 5");
  EXPECT_LT(std::stoi(standbyKey), std::stoi(activeKey)) << "the standby comes first in the box";
  // The held line follows the shown controller's own lines.
  std::size_t at = run.out.find(shown[0]), next = run.out.find("\ncontroller ", at);
  EXPECT_LT(run.out.find(held[0]), next == std::string::npos ? run.out.size() : next) << run.out;

  // Both standing by: the lower key is shown, marked not editable.
  sim.ctl("wexa redundancy 0.1 standby");
  run = runModelcall(root.path(), "dump");
  ASSERT_EQ(run.status, 0) << run.out;
  shown = glissomLines(run.out);
  ASSERT_EQ(shown.size(), 1u) << run.out;
  EXPECT_EQ(keyOf(shown[0]), standbyKey) << run.out;
  EXPECT_NE(shown[0].find("298"), std::string::npos) << shown[0];
  EXPECT_EQ(linesStartingWith(run.out, "held "), std::vector<std::string>{"held " + activeKey + " type 5"});
}

TEST_F(RedundancySim, ALockHeldElsewhereBuildsNothing) {
  sim.ctl("wexa lock 0.1 elsewhere");
  ModelcallRun run = runModelcall(root.path(), "dump");
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<std::string> shown = glissomLines(run.out);
  ASSERT_EQ(shown.size(), 1u) << run.out;
  EXPECT_NE(shown[0].find(" errors 280 "), std::string::npos) << shown[0];
  std::size_t at = run.out.find(shown[0]) + shown[0].size() + 1;
  std::string rest = run.out.substr(at, run.out.find("\ncontroller ", at) - at);
  EXPECT_TRUE(linesStartingWith(rest, "array ").empty() && linesStartingWith(rest, "drive ").empty() &&
              linesStartingWith(rest, "ld ").empty())
      << rest;
}

TEST_F(RedundancySim, AnExpiredLockIsReclaimed) {
  ModelcallRun run = runModelcall(root.path(), "--no-lock dump");
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<std::string> shown = glissomLines(run.out);
  ASSERT_EQ(shown.size(), 1u) << run.out;
  std::string key = keyOf(shown[0]);
  sim.ctl("wexa journal 0.1 clear");
  sim.ctl("wexa lock 0.1 expired");
  run = runModelcall(root.path(), "lock " + key + " acquire reclaim");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "lock acquire status 4\nlock reclaim status 0\n");
  EXPECT_EQ(sim.ctl("wexa journal 0.1"), "0xD4 00000E10\n0xD4 80000E10\n");
  // A new program knows nothing of the lease yet: a release asks without a time-out and frees it.
  run = runModelcall(root.path(), "lock " + key + " release status");
  EXPECT_EQ(run.out, "lock release status 2\nlock status status 2\n");
  EXPECT_EQ(sim.ctl("wexa journal 0.1"), "0xD4 00000000\n");
}

} // namespace
