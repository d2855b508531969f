// The configuration load end to end, as a user meets it through `modelcall`: the real
// device-access library, the information manager stand-in and the array plug-in against the
// simulated controllers of the default server.
#include "controller/controller_state_record.h"
#include "controller/system_controller.h"
#include "discovery/discovery_engine.h"

#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ToolRun = ModelcallRun;

class LoadSim : public DefaultServerTest {
protected:
  ToolRun modelcall(const std::string &args) { return runModelcall(root.path(), args); }
  // The lines of a dump that start with `prefix`.
  static std::vector<std::string> lines(const std::string &text, const std::string &prefix) {
    return linesStartingWith(text, prefix);
  }
  static bool has(const std::string &text, const std::string &line) {
    return text.find(line + "\n") != std::string::npos;
  }
};

TEST_F(LoadSim, DumpsTheDefaultServer) {
  ToolRun run = modelcall("dump 1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(has(run.out, "controller 1 slot 1 type 19 firmware 2.34 errors - configurable yes")) << run.out;
  EXPECT_TRUE(has(run.out, "array 0 members 0:0,0:1,0:2 spares 0:3 capacity 213396000 unused 194964000"));
  EXPECT_TRUE(has(run.out, "ld 0 array 0 raid 3 stripe 32 size 8184480 start 0 members 0:0,0:1,0:2 spares 0:3 "
                           "status 0 errors -"));
  EXPECT_TRUE(has(run.out, "ld 1 array 0 raid 0 stripe 32 size 6136320 start 4096000 members 0:0,0:1,0:2 "
                           "spares - status 0 errors -"));
  std::vector<std::string> drives = lines(run.out, "drive ");
  ASSERT_EQ(drives.size(), 6u) << run.out;
  const char *roles[] = {"member", "member", "member", "spare", "unassigned"};
  for (int t = 0; t < 5; ++t)
    EXPECT_EQ(drives[t], "drive 0:" + std::to_string(t) +
                             " blocks 71132000 usable 71132000 geometry 255/63/4427 role " + roles[t] +
                             " errors - transfer 3 width 1/1 box 0 bay " + std::to_string(t + 1) + " location unknown");
  EXPECT_EQ(drives[5], "drive 1:0 blocks 143374000 usable 143374000 geometry 255/63/8924 role unassigned errors - "
                       "transfer 3 width 1/1 box 1 bay 1 location unknown");

  run = modelcall("dump 2");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(has(run.out, "controller 2 slot 3 type 21 firmware 2.34 errors - configurable yes")) << run.out;
  EXPECT_EQ(lines(run.out, "array ").size(), 1u);
  EXPECT_EQ(lines(run.out, "array 0 members 0:0,0:1 spares 0:2 ").size(), 1u) << run.out;
  EXPECT_EQ(lines(run.out, "ld 0 array 0 raid 2 stripe 32 size 8184480 ").size(), 1u) << run.out;

  run = modelcall("dump 9");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("no controller with key 9"), std::string::npos) << run.out;
}

TEST_F(LoadSim, AFailedMemberDegradesTheLogicalDrives) {
  sim.ctl("wexa fail 0 0 1");
  ToolRun run = modelcall("dump 1");
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string failed = lines(run.out, "drive 0:1 ").at(0);
  EXPECT_EQ(failed.substr(failed.rfind(" errors"), failed.find(" transfer") - failed.rfind(" errors")), " errors 274");
  EXPECT_EQ(lines(run.out, "ld 0 ").at(0).substr(lines(run.out, "ld 0 ").at(0).find(" status")),
            " status 3 errors 272");
  EXPECT_EQ(lines(run.out, "ld 1 ").at(0).substr(lines(run.out, "ld 1 ").at(0).find(" status")),
            " status 1 errors 271");
  EXPECT_EQ(lines(run.out, "array 0 members 0:0,0:1,0:2 spares 0:3 capacity 0 ").size(), 1u) << run.out;
}

TEST_F(LoadSim, PulledAndReinsertedDrives) {
  sim.ctl("wexa pull 0 0 4");
  ToolRun run = modelcall("dump 1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(lines(run.out, "drive 0:4 ").empty()) << run.out;
  sim.ctl("wexa insert 0 0 4");
  run = modelcall("dump 1");
  EXPECT_EQ(lines(run.out, "drive 0:4 ").size(), 1u) << run.out;

  // A pulled member stays in its place, failed; the arrays are still built.
  sim.ctl("wexa pull 0 0 2");
  run = modelcall("dump 1");
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(lines(run.out, "drive 0:2 ").size(), 1u) << run.out;
  EXPECT_NE(lines(run.out, "drive 0:2 ")[0].find("errors 274"), std::string::npos) << run.out;
  EXPECT_EQ(lines(run.out, "array 0 ").size(), 1u) << run.out;
  EXPECT_EQ(run.out.find("290"), std::string::npos) << run.out;
}

TEST_F(LoadSim, NothingIsBuiltWithoutTheLock) {
  ToolRun run = modelcall("--no-lock dump");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines(run.out, "controller ").size(), 2u) << run.out;
  for (const std::string &line : lines(run.out, "controller "))
    EXPECT_NE(line.find(" errors 279 configurable no"), std::string::npos) << line;
  EXPECT_TRUE(lines(run.out, "array ").empty() && lines(run.out, "drive ").empty()) << run.out;

  // Another machine holds the first controller's lock: acquiring it fails, and the reread stops
  // at 280 with nothing built; the second controller is read as before.
  sim.ctl("wexa lock 0 elsewhere");
  run = modelcall("dump");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(has(run.out, "controller 1 slot 1 type 19 firmware 2.34 errors 280 configurable no 280")) << run.out;
  std::string first = run.out.substr(0, run.out.find("controller 2 "));
  EXPECT_TRUE(lines(first, "array ").empty() && lines(first, "drive ").empty()) << run.out;
  EXPECT_EQ(lines(run.out, "array ").size(), 1u) << run.out;
}

// A controller that stops answering after discovery: the reread ends in 290 and leaves no
// half-built model.
TEST_F(LoadSim, AnUnresponsiveControllerRereadsToNothing) {
  DiscoveryEngineImpl engine(std::string(ZRV_LIB_DIR) + "/libYSKA.so");
  engine.discoverAll();
  ASSERT_FALSE(engine.controllers().empty());
  QScsiController held(engine.controllers().begin()->second);
  held.acquireLock();
  QSystemController controller(held);
  controller.reread();
  EXPECT_EQ(controller.arrays().count(), 1u);
  EXPECT_EQ(controller.physicalDrives().count(), 6u);

  // A failed spare: the array records 270 naming it, and the reread after the controller stops
  // answering still ends.
  sim.ctl("wexa fail 0 0 3");
  controller.reread();
  ASSERT_EQ(controller.arrays().count(), 1u);
  const QErrorList &arrayErrors = controller.arrays().get(controller.arrays().labelAt(0))->errorList();
  ASSERT_TRUE(arrayErrors.containsCode(270));
  EXPECT_EQ(*arrayErrors.begin()->physicalDrives().begin(), 3);
  EXPECT_TRUE(controller.stateRecord() != nullptr) << "a load without command errors keeps a record";

  // A failed drive that no logical drive names is out of the controller's service: a new reading
  // no longer lists it, so nothing is built on it.
  sim.ctl("wexa fail 0 1 0");
  controller.reread();
  EXPECT_EQ(controller.physicalDrives().count(), 5u);

  sim.ctl("wexa unresponsive 0 on");
  controller.reread();
  EXPECT_TRUE(controller.getStatusErrors().containsCode(290));
  EXPECT_EQ(controller.arrays().count(), 0u);
  EXPECT_EQ(controller.physicalDrives().count(), 0u);
  EXPECT_EQ(controller.stateRecord(), nullptr) << "no record after a failed load";
  EXPECT_TRUE(controller.hasFaults());
  QError blocking;
  EXPECT_FALSE(controller.canConfigure(blocking));
  EXPECT_EQ(blocking.code(), 290);

  sim.ctl("wexa unresponsive 0 off");
  controller.reread();
  EXPECT_FALSE(controller.getStatusErrors().containsCode(290));
  EXPECT_EQ(controller.arrays().count(), 1u);
}

} // namespace
