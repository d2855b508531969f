// `modelcall dump` on platform/sim/servers/shared-storage.json: the storage systems behind the
// slot-1 WEXA controller are read through the device-access library, the information manager
// and the WEXA plug-in like any controller, and their drives change under `zrvsim ctl`.
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string sharedStorageServer() {
  std::ifstream in(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/shared-storage.json");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The dump's lines grouped under the controller line they follow, keyed by "type T firmware F"
// (the first controller of that kind).
std::map<std::string, std::vector<std::string>> byController(const std::string &dump) {
  std::map<std::string, std::vector<std::string>> blocks;
  std::vector<std::string> *current = nullptr;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("controller ", 0) == 0) {
      size_t type = line.find(" type ");
      std::string kind = line.substr(type + 1, line.find(" errors") - type - 1);
      current = blocks.count(kind) ? nullptr : &blocks[kind];
      if (current) current->push_back(line);
    } else if (current) {
      current->push_back(line);
    }
  }
  return blocks;
}

class StorageSystemSim : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), sharedStorageServer()};
};

TEST_F(StorageSystemSim, DumpReadsTheBoxesBehindTheSlotOneController) {
  ModelcallRun run = runModelcall(root.path(), "dump");
  ASSERT_EQ(run.status, 0) << run.out;
  auto blocks = byController(run.out);
  ASSERT_TRUE(blocks.count("type 5 firmware 2.50")) << run.out;
  ASSERT_TRUE(blocks.count("type 16 firmware 2.10")) << run.out;
  const auto &glissom = blocks["type 5 firmware 2.50"];
  EXPECT_NE(glissom[0].find("slot 255"), std::string::npos) << "no slot of its own";
  // Every controller loads: an empty access list of a box's logical drive reads as a record.
  auto controllers = linesStartingWith(run.out, "controller ");
  EXPECT_GE(controllers.size(), 3u) << "local, the pair, the WRA2200";
  for (const std::string &line : controllers)
    EXPECT_NE(line.find("errors - "), std::string::npos) << line;
  const auto &wra = blocks["type 16 firmware 2.10"];
  ASSERT_GE(wra.size(), 3u);
  EXPECT_EQ(wra[2].rfind("ld 0 array 0 raid 2 ", 0), 0u) << wra[2];
  EXPECT_NE(wra[2].find(" status 0 "), std::string::npos) << wra[2];
}

TEST_F(StorageSystemSim, AFailedBoxDriveShowsInItsLogicalDrive) {
  sim.ctl("wexa fail 0.2 0 1");
  ModelcallRun run = runModelcall(root.path(), "dump");
  ASSERT_EQ(run.status, 0) << run.out;
  auto wra = byController(run.out)["type 16 firmware 2.10"];
  ASSERT_GE(wra.size(), 3u) << run.out;
  EXPECT_NE(wra[2].find(" status 3 "), std::string::npos) << "interim recovery: " << wra[2];
  // The local controller's drives are untouched.
  auto local = byController(run.out)["type 19 firmware 2.34"];
  ASSERT_GE(local.size(), 3u);
  EXPECT_NE(local[2].find(" status 0 "), std::string::npos) << local[2];
}

} // namespace
