// `modelcall autoconfig` through the real chain (device-access library, information manager,
// plug-in, simulated controllers), as a user meets it: the offered policies, levels, spare and
// migration choices, the configuration a save writes, and that a configured controller is left as
// it is.
#include "sim_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// The default server with only its first controller (GrimDolen, slot 1), holding `count` drives of
// 71,132,000 blocks at 0:0 up and no logical drive.
std::string grimDolen(int count) {
  json file = json::parse(defaultServer());
  json controller = file["wexa"]["controllers"][0];
  json drives = json::array();
  for (int t = 0; t < count; ++t)
    drives.push_back({{"bus", 0}, {"target", t}, {"serial", "3KT0A1B2000" + std::to_string(t)}, {"blocks", 71132000}});
  controller["drives"] = drives;
  controller["logical_drives"] = json::array();
  file["wexa"]["controllers"] = json::array({controller});
  return file.dump();
}

// The fields of `line` after its first word, up to " size" ("ld 1 array 0 raid 5 stripe 32 size ..."
// gives "1 array 0 raid 5 stripe 32").
std::string head(const std::string &line) {
  std::size_t start = line.find(' ') + 1;
  return line.substr(start, line.find(" size") - start);
}

// The "ld" lines of a dump as "array A raid R stripe S", in dump order.
std::vector<std::string> logicalDrives(const std::string &dump) {
  std::vector<std::string> found;
  for (const std::string &line : linesStartingWith(dump, "ld ")) {
    std::string h = head(line);
    found.push_back(h.substr(h.find(' ') + 1));
  }
  return found;
}

class AutoconfigSim : public ::testing::Test {
protected:
  std::unique_ptr<zrv::testing::SimProcess> sim;
  std::unique_ptr<zrv::testing::TempRoot> root;

  void start(const std::string &server) {
    sim.reset();
    root = std::make_unique<zrv::testing::TempRoot>();
    sim = std::make_unique<zrv::testing::SimProcess>(root->path(), server);
  }
  ModelcallRun run(const std::string &args) { return runModelcall(root->path(), args); }
  // What the controller with journal `n` accepted during one run of modelcall.
  std::string journalOf(const std::string &args, int n = 0, ModelcallRun *result = nullptr) {
    sim->ctl("wexa journal " + std::to_string(n) + " clear");
    ModelcallRun out = run(args);
    if (result)
      *result = out;
    return sim->ctl("wexa journal " + std::to_string(n));
  }
  void TearDown() override { sim.reset(); }
};

TEST_F(AutoconfigSim, SixDrivesBecomeOneZprArrayWithASpare) {
  start(grimDolen(6));
  ModelcallRun out = run("--save autoconfig 1");
  ASSERT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(linesStartingWith(out.out, "policies "),
            std::vector<std::string>{"policies ADD_NEW_ARRAYS_AND_LDRIVES RECONFIGURE default RECONFIGURE"});
  EXPECT_EQ(linesStartingWith(out.out, "max-raid "), std::vector<std::string>{"max-raid 5"});
  EXPECT_EQ(linesStartingWith(out.out, "spare "), std::vector<std::string>{"spare YES"});
  EXPECT_EQ(linesStartingWith(out.out, "raid-choices "), std::vector<std::string>{"raid-choices 0 2 3 5"});
  EXPECT_EQ(linesStartingWith(out.out, "migration-choices "),
            std::vector<std::string>{"migration-choices default NO_MIGRATION"});

  std::string dump = run("dump 1").out;
  EXPECT_EQ(linesStartingWith(dump, "array ").size(), 1u) << dump;
  EXPECT_EQ(linesStartingWith(dump, "array 0 members 0:0,0:1,0:2,0:3,0:4 spares 0:5 ").size(), 1u) << dump;
  EXPECT_EQ(logicalDrives(dump), std::vector<std::string>{"array 0 raid 5 stripe 32"}) << dump;

  // A second run finds nothing to do: besides the lock it sends only the resume of background
  // activity that every load (the run's and the save's re-read) sends.
  std::string reading = journalOf("dump 1");
  ASSERT_EQ(linesStartingWith(reading, "0xD4 ").size(), 1u) << reading;
  ModelcallRun again;
  std::string journal = journalOf("--save autoconfig 1", 0, &again);
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(linesStartingWith(journal, "0xD4 "), linesStartingWith(reading, "0xD4 ")) << journal;
  EXPECT_EQ(linesStartingWith(journal, "0x").size(),
            linesStartingWith(journal, "0xD4 ").size() + linesStartingWith(journal, "0x99").size())
      << journal;
  EXPECT_EQ(linesStartingWith(journal, "write ").size(), 0u) << journal;
  EXPECT_EQ(run("dump 1").out, dump);
}

TEST_F(AutoconfigSim, FiveDrivesAsRaid1WithAndWithoutSpare) {
  struct Case {
    const char *args;
    std::vector<std::string> arrays, drives;
  } cases[] = {
      {"--save autoconfig 1 --max-raid 2 --spare NO",
       {"array 0 members 0:0,0:1,0:2,0:3 spares -", "array 1 members 0:4 spares -"},
       {"array 0 raid 2 stripe 256", "array 1 raid 0 stripe 256"}},
      {"--save autoconfig 1 --max-raid 2 --spare YES",
       {"array 0 members 0:0,0:1,0:2,0:3 spares 0:4"},
       {"array 0 raid 2 stripe 256"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    start(grimDolen(5));
    ModelcallRun out = run(c.args);
    ASSERT_EQ(out.status, 0) << out.out;
    std::string dump = run("dump 1").out;
    std::vector<std::string> arrays;
    for (const std::string &line : linesStartingWith(dump, "array "))
      arrays.push_back(line.substr(0, line.find(" capacity")));
    EXPECT_EQ(arrays, c.arrays) << dump;
    EXPECT_EQ(logicalDrives(dump), c.drives) << dump;
  }
}

// Default server, slot 3: array 0 (RAID 1 of 0:0 and 0:1, spare 0:2) and the unassigned drive 1:0.
// The new array of 1:0 gets a RAID 0 drive with RAID 0's default stripe; array 0 keeps its drive
// and fills its free space with a RAID 1 drive of the stripe its RAID 1 drive has.
TEST_F(AutoconfigSim, DefaultServerAddsAnArrayAndFillsTheOther) {
  start(defaultServer());
  std::string before = run("dump 2").out;
  ModelcallRun out = run("--save autoconfig 2");
  ASSERT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(linesStartingWith(out.out, "policies "),
            std::vector<std::string>{"policies ADD_NEW_ARRAYS_AND_LDRIVES default ADD_NEW_ARRAYS_AND_LDRIVES"});
  EXPECT_EQ(linesStartingWith(out.out, "max-raid "), std::vector<std::string>{"max-raid 5"});
  EXPECT_EQ(linesStartingWith(out.out, "spare "), std::vector<std::string>{"spare NO"});

  std::string dump = run("dump 2").out;
  std::vector<std::string> lds = linesStartingWith(dump, "ld ");
  std::vector<std::string> firstBefore = linesStartingWith(before, "ld 0 ");
  ASSERT_EQ(firstBefore.size(), 1u);
  EXPECT_EQ(linesStartingWith(dump, "ld 0 "), firstBefore) << "array 0 keeps logical drive 0";
  EXPECT_EQ(logicalDrives(dump),
            (std::vector<std::string>{"array 0 raid 2 stripe 32", "array 0 raid 2 stripe 32", "array 1 raid 0 stripe 256"}))
      << dump;
  EXPECT_EQ(linesStartingWith(dump, "array 1 members 1:0 spares - ").size(), 1u) << dump;
  EXPECT_EQ(linesStartingWith(dump, "array 0 members 0:0,0:1 spares 0:2 ").size(), 1u) << dump;
}

TEST_F(AutoconfigSim, WithoutSaveOrWithBadOptionsNothingIsSent) {
  start(grimDolen(6));
  std::string reading = journalOf("dump 1");
  ModelcallRun out;
  EXPECT_EQ(journalOf("autoconfig 1", 0, &out), reading);
  EXPECT_EQ(out.status, 0) << out.out;
  struct Case {
    const char *args, *text;
  } cases[] = {
      {"--save autoconfig 1 --max-raid 4", "modelcall: bad value 4 for --max-raid\n"},
      {"--save autoconfig 1 --spare MAYBE", "modelcall: bad value MAYBE for --spare\n"},
      {"--save autoconfig 1 --policy EXPAND --policy EXPAND", "modelcall: repeated option --policy\n"},
      {"--save autoconfig 1 --colour RED", "modelcall: unknown option --colour\n"},
      {"--save autoconfig 1 --migration", "modelcall: --migration needs a value\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(journalOf(c.args, 0, &out), reading) << c.args;
    EXPECT_EQ(out.status, 2) << c.args;
    EXPECT_EQ(out.out, c.text) << c.args;
  }
  EXPECT_TRUE(linesStartingWith(run("dump 1").out, "array ").empty());
}

} // namespace
