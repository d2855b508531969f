// `modelcall create KEY ARRAY` on the simulated default server, as a user meets it: the drive the
// creation aspect's defaults plan, the refusal of an array with a failed member, errors for an
// unknown array, that nothing reaches a controller without a save, and that a save writes the
// planned drive and nothing else of the logical drives.
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ToolRun = ModelcallRun;

class CreationSim : public DefaultServerTest {
protected:
  ToolRun run(const std::string &args) { return runModelcall(root.path(), args); }
  // What the controllers accepted during one run of modelcall (both journals).
  std::string journalOf(const std::string &args, ToolRun *result = nullptr) {
    sim.ctl("wexa journal 0 clear");
    sim.ctl("wexa journal 1 clear");
    ToolRun out = run(args);
    if (result)
      *result = out;
    return sim.ctl("wexa journal 0") + "|" + sim.ctl("wexa journal 1");
  }
};

TEST_F(CreationSim, PlansTheDefaultDriveOnEachController) {
  std::string before = run("dump").out;
  struct Case {
    const char *args, *reading, *line;
  } cases[] = {
      {"create 1 0", "dump 1", "ld 2 array 0 raid 3 stripe 32 size 129972480 start 6144000 members 0:0,0:1,0:2 spares 0:3\n"},
      {"create 2 0", "dump 2", "ld 1 array 0 raid 2 stripe 256 size 135178560 start 8192000 members 0:0,0:1 spares 0:2\n"},
  };
  for (const Case &c : cases) {
    ToolRun out;
    // A dump reads the controller (and sends the lock request and what a load sends).
    std::string reading = journalOf(c.reading);
    EXPECT_EQ(journalOf(c.args, &out), reading) << "without --save nothing more reaches a controller";
    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_EQ(out.out, c.line) << c.args;
  }
  EXPECT_EQ(run("dump").out, before) << "the configuration is as it was";
}

TEST_F(CreationSim, RefusalsAndErrorsChangeNothing) {
  struct Case {
    const char *args;
    int status;
    const char *text;
  } cases[] = {
      {"create 1 5", 1, "modelcall: no array 5 on controller 1\n"},
      {"create 1 x", 1, "modelcall: no array x on controller 1\n"},
      {"create 9 0", 1, "modelcall: no controller with key 9\n"},
      {"create 1", 2, nullptr},
  };
  for (const Case &c : cases) {
    ToolRun out = run(c.args);
    EXPECT_EQ(out.status, c.status) << c.args << "\n" << out.out;
    if (c.text) {
      EXPECT_EQ(out.out, c.text) << c.args;
    }
  }

  sim.ctl("wexa fail 0 0 1");
  std::string reading = journalOf("dump 1");
  ToolRun refused;
  EXPECT_EQ(journalOf("create 1 0", &refused), reading);
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(refused.out, "refused 299\n");
}

// Counts the lines of `text` equal to `line`.
int countLines(const std::string &text, const std::string &line) {
  int n = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\n|", start);
    if (end == std::string::npos)
      end = text.size();
    n += text.compare(start, end - start, line) == 0;
    start = end + 1;
  }
  return n;
}

TEST_F(CreationSim, SavingWritesThePlannedDriveOnly) {
  struct Case {
    const char *args, *reading, *line;
    int controller;
  } cases[] = {
      {"--save create 1 0", "dump 1",
       "ld 2 array 0 raid 3 stripe 32 size 129972480 start 6144000 members 0:0,0:1,0:2 spares 0:3 status 0 errors -", 0},
      {"create 2 0 --save", "dump 2",
       "ld 1 array 0 raid 2 stripe 256 size 135178560 start 8192000 members 0:0,0:1 spares 0:2 status 0 errors -", 1},
  };
  for (const Case &c : cases) {
    ToolRun out;
    std::string journal = journalOf(c.args, &out);
    EXPECT_EQ(out.status, 0) << c.args << "\n" << out.out;
    std::string number = std::string(c.line).substr(3, 1);
    EXPECT_EQ(countLines(journal, "0x51 ld " + number), 1) << c.args << "\n" << journal;
    EXPECT_EQ(journal.find("0x54"), std::string::npos) << c.args << "\n" << journal;
    std::string dump = run(c.reading).out;
    EXPECT_NE(dump.find(std::string(c.line) + "\n"), std::string::npos) << dump;
  }
}

TEST_F(CreationSim, ARefusedPlanSavesNothing) {
  sim.ctl("wexa fail 0 0 1");
  std::string before = run("dump 1").out;
  ToolRun refused;
  std::string journal = journalOf("--save create 1 0", &refused);
  EXPECT_EQ(refused.out, "refused 299\n");
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(journal.find("0x51"), std::string::npos) << journal;
  EXPECT_EQ(run("dump 1").out, before);
}

} // namespace
