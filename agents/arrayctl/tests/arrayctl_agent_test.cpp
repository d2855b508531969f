// zmaarrayd met through its command line and, on the storage-agents server, through snmpd with the
// zmaX master end and the storage peer manager.
#include "storage_agent_harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using zrv::agenttest::StorageAgentHarness;

constexpr const char *kDa = "1.3.6.1.4.1.52807.3.";

TEST(ZmaarraydCommandLine, RefusesBadArguments) {
  setenv("ZRV_AGENT_STARTUP_MS", "0", 1);
  const std::string program = zrv::testing::builtProgram("zmaarrayd");
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"-f"}, "zmaarrayd: insufficient arguments\n"},
      {{"-f", "-s", "MAYBE"}, "zmaarrayd: Bad set argument: MAYBE\n"},
      {{"-f", "-t", "YES"}, "zmaarrayd: Bad trap argument: YES\n"},
      {{"-f", "-p", "-3"}, "zmaarrayd: Bad poll time argument\n"},
      {{"-f", "-q"}, "zmaarrayd: Unknown command line option: q\nUSAGE zmaarrayd: \n  -p arg : Poll frequency"},
      {{"-f", "-h"}, "USAGE zmaarrayd: \n  -p arg : Poll frequency (in seconds)\n  -i     : Ignore SMUX Peer stop"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out = zrv::snmptest::run(argv);
    EXPECT_EQ(out.rfind(c.prefix, 0), 0u) << out;
  }
  unsetenv("ZRV_AGENT_STARTUP_MS");
}

class ArrayAgent : public StorageAgentHarness {
protected:
  void SetUp() override {
    startServer("storage-agents.json");
    startAgent("zmaarrayd", {"-p", "1"});
  }
};

TEST_F(ArrayAgent, AnswersItsMibRevisionAndConditionThroughSnmpd) {
  std::string answer = waitGet(std::string(kDa) + "1.2.0", "INTEGER: 25");
  ASSERT_NE(answer.find("INTEGER: 25"), std::string::npos)
      << answer << zrv::agenttest::readText(root / "/agent.err");
  EXPECT_NE(get(std::string(kDa) + "1.1.0").find("INTEGER: 1"), std::string::npos);
  EXPECT_NE(get(std::string(kDa) + "1.3.0").find("INTEGER: 2"), std::string::npos);
  EXPECT_TRUE(waitText("/var/spool/zorvan/storage/registry/stsys/mib", "zrvSsMibRevMinor"))
      << zrv::agenttest::readText(root / "/agent.err");
}

// The controller objects: the model by board id, the slot, the hardware location; an object
// whose values stay the same is not rewritten by later polls (the MIB object, rewritten every
// poll, shows that polls went on).
TEST_F(ArrayAgent, ControllerObjectsByBoardIdWrittenOnlyOnChange) {
  std::string model1 = waitGet(std::string(kDa) + "2.2.1.1.2.1", "INTEGER: 22");
  ASSERT_NE(model1.find("INTEGER: 22"), std::string::npos) << model1 << zrv::agenttest::readText(root / "/agent.err");
  EXPECT_NE(get(std::string(kDa) + "2.2.1.1.2.3").find("INTEGER: 24"), std::string::npos);
  EXPECT_NE(get(std::string(kDa) + "2.2.1.1.5.3").find("INTEGER: 3"), std::string::npos) << "slot";
  EXPECT_NE(get(std::string(kDa) + "2.2.1.1.20.1").find("STRING: \"Slot 1\""), std::string::npos);
  // Performance objects: the sample interval is the period; the simulated controllers accept the
  // monitoring start and answer an empty sample, whose command count is 0 (no division by 0 ticks).
  EXPECT_NE(get(std::string(kDa) + "2.7.1.1.3.1.1").find("INTEGER: 1"), std::string::npos);
  EXPECT_NE(get(std::string(kDa) + "2.7.1.1.6.3.1").find("INTEGER: 0"), std::string::npos)
      << walk(std::string(kDa) + "2.7");

  const std::string registry = root / "/var/spool/zorvan/storage/registry";
  auto mtime = [](const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::string("missing");
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  };
  const std::string controller = mtime(registry + "/vxa/ctlr.1");
  ASSERT_NE(controller, "missing");
  // Three rewrites of the MIB object: at least two polls after the controller's last write.
  std::string misc = mtime(registry + "/vxa/misc");
  for (int changes = 0, turns = 0; changes < 3 && turns < 3000; ++turns) {
    usleep(10000);
    std::string now = mtime(registry + "/vxa/misc");
    if (now != misc) ++changes, misc = now;
  }
  EXPECT_EQ(mtime(registry + "/vxa/ctlr.1"), controller);
}

} // namespace
