// `modelcall faults` against the simulated default server and variants of it, as a user meets
// the configuration faults: each controller's, array's and logical drive's, and the gate they
// close.
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ToolRun = ModelcallRun;

ToolRun modelcall(const std::string &root, const std::string &args) { return runModelcall(root, args); }

bool has(const std::string &text, const std::string &line) { return text.find(line + "\n") != std::string::npos; }

// The default server with one text of its file replaced.
std::string variant(const std::string &from, const std::string &to) {
  std::string text = defaultServer();
  std::size_t at = text.find(from);
  if (at == std::string::npos)
    throw std::runtime_error("no '" + from + "' in the default server");
  return text.replace(at, from.size(), to);
}

class FaultsSim : public DefaultServerTest {
protected:
  ToolRun run(const std::string &args) { return modelcall(root.path(), args); }
};

TEST_F(FaultsSim, DefaultServer) {
  ToolRun out = run("faults");
  ASSERT_EQ(out.status, 0) << out.out;
  const char *expected[] = {"controller 1 faults 1026(0:4,1:0)", "array 0 faults 1046", "ld 0 faults -",
                            "ld 1 faults -", "controller 2 faults 1026(1:0)"};
  for (const char *line : expected)
    EXPECT_TRUE(has(out.out, line)) << line << "\n" << out.out;
  EXPECT_EQ(out.out, run("faults 1").out + run("faults 2").out) << "one controller by its key";

  // A pulled unassigned drive is no longer present; back when inserted.
  sim.ctl("wexa pull 0 0 4");
  EXPECT_TRUE(has(run("faults 1").out, "controller 1 faults 1026(1:0)")) << run("faults 1").out;
  sim.ctl("wexa insert 0 0 4");
  EXPECT_TRUE(has(run("faults 1").out, "controller 1 faults 1026(0:4,1:0)"));

  // A failed member: the array's space is no longer compared.
  sim.ctl("wexa fail 0 0 1");
  EXPECT_TRUE(has(run("faults 1").out, "array 0 faults -")) << run("faults 1").out;

  ToolRun unknown = run("faults 9");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.out.find("no controller with key 9"), std::string::npos) << unknown.out;
}

// Two logical drives of one array whose extents overlap: 1044 in the array's faults, and the
// gate refuses the configuration with it.
TEST(FaultsSimVariant, OverlappingLogicalDrivesCloseTheGate) {
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim(root.path(), variant("\"blocks_per_drive\": 2048000, \"start\": 4096000",
                                                     "\"blocks_per_drive\": 2048000, \"start\": 2048000"));
  ToolRun faults = modelcall(root.path(), "faults 1");
  ASSERT_EQ(faults.status, 0) << faults.out;
  EXPECT_NE(faults.out.find("array 0 faults 1044"), std::string::npos) << faults.out;
  ToolRun dump = modelcall(root.path(), "dump 1");
  EXPECT_NE(dump.out.find("controller 1 slot 1 type 19 firmware 2.34 errors - configurable no 1044"),
            std::string::npos)
      << dump.out;
}

// A second array that shares drive 0:2 with the first, or that takes the first array's spare 0:3
// as a member: 1027 or 1028 naming the drive, and the gate refuses with it.
TEST(FaultsSimVariant, ArraysSharingADriveCloseTheGate) {
  const std::string secondArray = "{ \"number\": 1, \"raid\": 0, \"members\": [[0, 0], [0, 1], [0, 2]], "
                                  "\"spares\": [],\n            \"blocks_per_drive\": 2048000, \"start\": 4096000 }";
  struct Case {
    const char *members, *faults, *gate;
  } cases[] = {
      {"[[0, 2], [0, 4]]", "controller 1 faults 1027(0:2),1026(1:0)", "configurable no 1027"},
      {"[[0, 3], [0, 4]]", "controller 1 faults 1028(0:3),1026(1:0)", "configurable no 1028"},
  };
  for (const Case &c : cases) {
    std::string replaced = secondArray;
    replaced.replace(replaced.find("[[0, 0], [0, 1], [0, 2]]"), 24, c.members);
    replaced.replace(replaced.find("\"start\": 4096000"), 16, "\"start\": 0");
    zrv::testing::TempRoot root;
    zrv::testing::SimProcess sim(root.path(), variant(secondArray, replaced));
    ToolRun faults = modelcall(root.path(), "faults 1");
    ASSERT_EQ(faults.status, 0) << faults.out;
    EXPECT_TRUE(has(faults.out, c.faults)) << faults.out;
    ToolRun dump = modelcall(root.path(), "dump 1");
    EXPECT_NE(dump.out.find(c.gate), std::string::npos) << dump.out;
  }
}

} // namespace
