// `modelcall extend` and `modelcall migrate` against the simulated default server: refusals,
// unknown drives and levels, and planned changes that, without --save, send nothing that changes
// the controller's configuration.
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// The default server whose slot-1 controller grants every transformation.
std::string transformingServer() {
  std::string text = defaultServer();
  std::size_t at = text.find("\"slot\": 1");
  if (at == std::string::npos)
    throw std::runtime_error("no slot-1 controller in the default server");
  return text.insert(at, "\"transformations\": 15, ");
}

// Journal lines that change the configuration (lock lines aside).
bool journalHasConfigurationChanges(zrv::testing::SimProcess &sim) {
  std::string journal = sim.ctl("wexa journal 0");
  return journal.find("0x51") != std::string::npos || journal.find("0x54") != std::string::npos;
}

TEST(AspectsSim, RefusalsAndUnknownsChangeNothing) {
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim(root.path(), defaultServer());
  std::string before = runModelcall(root.path(), "dump 1").out;
  struct Case {
    const char *args, *out;
  } cases[] = {
      {"extend 1 0", "refused 1073\n"}, // the firmware offers no transformation
      {"migrate 1 0 0", "refused 1073\n"},
      {"extend 1 9", "modelcall: no logical drive 9\n"},
      {"migrate 1 x 0", "modelcall: no logical drive x\n"},
      {"migrate 1 0 7", "modelcall: no RAID level 7\n"},
  };
  for (const Case &c : cases) {
    ModelcallRun run = runModelcall(root.path(), c.args);
    EXPECT_NE(run.status, 0) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
  }
  EXPECT_FALSE(journalHasConfigurationChanges(sim));
  EXPECT_EQ(runModelcall(root.path(), "dump 1").out, before);
}

TEST(AspectsSim, PlansOnTheWorkingCopy) {
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim(root.path(), transformingServer());
  std::string before = runModelcall(root.path(), "dump 1").out;
  struct Case {
    const char *args;
    int status;
    const char *out;
  } cases[] = {
      // RAID 5 logical drive 0 grows by the array's free capacity (three members, two data).
      {"extend 1 0", 0, "ld 0 size 138156960\n"},
      {"extend 1 1", 0, "ld 1 size 201095040\n"},
      // RAID 0 takes its default stripe size, which passes the trial.
      {"migrate 1 0 0", 0, "ld 0 raid 0 stripe 256\n"},
      // RAID 0 drive 1 to RAID 5 keeps its start: drive 0 keeps the space per member the
      // controller reports, so nothing moves down onto fewer data drives.
      {"migrate 1 1 3", 0, "ld 1 raid 3 stripe 32\n"},
      {"migrate 1 0 5", 1, "refused 1100\n"}, // no dual parity on this controller
      {"migrate 1 1 2", 1, "refused 1052\n"}, // RAID 1 on three members
  };
  for (const Case &c : cases) {
    ModelcallRun run = runModelcall(root.path(), c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
    EXPECT_EQ(run.out, c.out) << c.args;
  }
  EXPECT_FALSE(journalHasConfigurationChanges(sim)) << "without --save nothing is sent";
  EXPECT_EQ(runModelcall(root.path(), "dump 1").out, before);
}

} // namespace
