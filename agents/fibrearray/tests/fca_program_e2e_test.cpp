// zmafcad as its users meet it on the fibre-arrays server, through snmpd, the storage peer manager
// and snmptrapd: its trees hold every box, drive, logical drive and sensor of the server file; the
// two zrvfc ports of one PCI function reach their own boxes; a backplane fan
// that degrades is reported but its trap is never sent; polls that cannot write their objects end
// the agent at the fifth failure in a row.
#include "storage_agent_harness.h"

#include <nlohmann/json.hpp>

#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr const char *kFca = "1.3.6.1.4.1.52807.16.";
constexpr const char *kSs = "1.3.6.1.4.1.52807.8.";

// The instance parts (after `prefix`) of a walk's objects, "No Such" answers left out.
std::set<std::string> rowsUnder(const std::string &walk, const std::string &prefix) {
  std::set<std::string> out;
  std::istringstream lines(walk);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '.') line.erase(0, 1);
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos || line.compare(0, prefix.size(), prefix) != 0 || line.find("No Such") != std::string::npos)
      continue;
    out.insert(line.substr(prefix.size(), eq - prefix.size()));
  }
  return out;
}

class FibreAgentProgram : public zrv::agenttest::StorageAgentHarness {
protected:
  void SetUp() override {
    queue = msgget(key, IPC_CREAT | 0600);
    ASSERT_GE(queue, 0);
    setenv("ZRV_EVENT_QUEUE_KEY", std::to_string(key).c_str(), 1);
    startServer("fibre-arrays.json");
  }
  void TearDown() override {
    StorageAgentHarness::TearDown();
    msgctl(queue, IPC_RMID, nullptr);
    unsetenv("ZRV_EVENT_QUEUE_KEY");
  }
  // Starts zmafcad and waits until it serves box 1's physical drives.
  void startFibreAgent() {
    startAgent("zmafcad", {"-p", "1"});
    const std::string drive = std::string(kFca) + "2.5.1.1.6.1.129";
    ASSERT_NE(waitGet(drive, "INTEGER: 3").find("INTEGER: 3"), std::string::npos) << err();
  }
  std::string err() { return zrv::agenttest::readText(root / "/agent.err"); }
  const int key = 0x5F000000 + (getpid() & 0xFFFFF);
  int queue = -1;
};

// The zrvfc driver lists both ports on one PCI function: logical controller 0, nodes 0 and 1. The
// requests the agent addresses by lc and node reach each port's own box, so host controller 0
// holds two boxes with their own names, identity-board serials and controllers.
TEST_F(FibreAgentProgram, TwoPortsOfOneFunctionReachTheirOwnBoxes) {
  startFibreAgent();
  EXPECT_NE(waitGet(std::string(kFca) + "2.7.1.1.7.0", "01 00 02 00").find("01 00 02 00"), std::string::npos)
      << "boxes 1 and 2";
  ASSERT_NE(waitGet(std::string(kSs) + "2.2.1.1.5.2", "BSB").find("BSB"), std::string::npos) << err();
  const std::string ss = walk(std::string(kSs) + "2.2.1.1");
  for (const char *row : {"2.2.1.1.4.1 = STRING: \"FibreBoxA\"", "2.2.1.1.4.2 = STRING: \"FibreBoxB\"",
                          "2.2.1.1.5.1 = STRING: \"ASB000001\"", "2.2.1.1.5.2 = STRING: \"BSB000001\""})
    EXPECT_NE(ss.find(std::string(kSs) + row), std::string::npos) << row << "\n" << ss;
  const std::string fca = walk(std::string(kFca) + "2.2.1.1.9");
  EXPECT_NE(fca.find(std::string(kFca) + "2.2.1.1.9.1.1 = STRING: \"FCA-A1\""), std::string::npos) << fca;
  EXPECT_NE(fca.find(std::string(kFca) + "2.2.1.1.9.2.1 = STRING: \"FCA-B1\""), std::string::npos) << fca;
}

// The walks of .16 and .8 hold every box of the server file (the zrvfc ports' boxes, then the one
// behind the WEXA controller), each of its physical drives (0x80 + bus x 16 + target) and logical
// drives, and each box's power supplies, fan and three temperature sensors.
TEST_F(FibreAgentProgram, WalksHoldEveryBoxDriveLogicalDriveAndSensor) {
  const nlohmann::json server = nlohmann::json::parse(
      zrv::agenttest::readText(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/fibre-arrays.json"));
  std::vector<nlohmann::json> boxes;
  for (const auto &a : server["zrvfc"]["adapters"])
    for (const auto &p : a["ports"])
      if (p.contains("storage_system")) boxes.push_back(p["storage_system"]);
  for (const auto &c : server["wexa"]["controllers"])
    for (const auto &b : c.value("storage_systems", nlohmann::json::array())) boxes.push_back(b);
  std::set<std::string> names, drives, logical, supplies, fans, sensors;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const std::string box = std::to_string(i + 1);
    names.insert(box + " = STRING: \"" + boxes[i]["name"].get<std::string>() + "\"");
    for (const auto &d : boxes[i]["drives"])
      drives.insert(box + "." + std::to_string(0x80 + 16 * d["bus"].get<int>() + d["target"].get<int>()));
    for (size_t l = 0; l < boxes[i]["logical_drives"].size(); ++l) logical.insert(box + "." + std::to_string(l + 1));
    supplies.insert({box + ".1", box + ".2"});
    fans.insert(box + ".1");
    sensors.insert({box + ".1", box + ".2", box + ".3"});
  }
  startFibreAgent();
  const std::string last = std::string(kSs) + "2.2.5.1.3." + std::to_string(boxes.size()) + ".3";
  ASSERT_NE(waitGet(last, "INTEGER").find("INTEGER"), std::string::npos) << err();
  const std::string fca = walk(std::string(kFca) + "2"), ss = walk(std::string(kSs) + "2.2");
  EXPECT_EQ(rowsUnder(fca, std::string(kFca) + "2.5.1.1.6."), drives) << fca;
  EXPECT_EQ(rowsUnder(fca, std::string(kFca) + "2.3.1.1.4."), logical) << fca;
  std::set<std::string> shownNames;
  std::istringstream lines(ss);
  for (std::string line; std::getline(lines, line);)
    if (line.find(std::string(kSs) + "2.2.1.1.4.") != std::string::npos)
      shownNames.insert(line.substr(line.find("2.2.1.1.4.") + 10));
  EXPECT_EQ(shownNames, names) << ss;
  EXPECT_EQ(rowsUnder(ss, std::string(kSs) + "2.2.3.1.4."), supplies) << ss;
  EXPECT_EQ(rowsUnder(ss, std::string(kSs) + "2.2.4.1.3."), fans) << ss;
  EXPECT_EQ(rowsUnder(ss, std::string(kSs) + "2.2.5.1.3."), sensors) << ss;
}

// A backplane fan of box A going from ok to degraded (status 4): the agent says "Trap 0x1f56 not
// sent" and snmptrapd gets no trap 8022, while a box fan fault after it still arrives as 8020.
TEST_F(FibreAgentProgram, ADegradedBackplaneFanIsNeverSentAsATrap) {
  startFibreAgent();
  sim->ctl("fibre backplane FibreBoxA 0 fan degraded");
  ASSERT_TRUE(waitText("/agent.err", "Trap 0x1f56 not sent \n")) << err();
  sim->ctl("fibre fan FibreBoxB fail");
  ASSERT_TRUE(waitText("/traps.log", "(8020)")) << zrv::agenttest::readText(root / "/traps.log");
  EXPECT_EQ(zrv::agenttest::readText(root / "/traps.log").find("(8022)"), std::string::npos);
}

// Polls that cannot write the MIB object (a directory stands in its place) fail; the fifth in a
// row ends the agent, after "fail count = 5".
TEST_F(FibreAgentProgram, FiveFailedPollsInARowEndTheAgent) {
  startFibreAgent();
  const std::string misc = root / "/var/spool/zorvan/storage/registry/fca/misc";
  ASSERT_EQ(unlink(misc.c_str()), 0);
  ASSERT_EQ(mkdir(misc.c_str(), 0755), 0);
  const auto start = std::chrono::steady_clock::now();
  while (!agent.exited() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) usleep(20000);
  ASSERT_TRUE(agent.exited()) << err();
  const std::string text = err();
  EXPECT_NE(text.find("zmafcad: do_fca() failed\nfail count = 5\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("fail count = 6"), std::string::npos) << text;
  std::filesystem::remove(misc);
}

} // namespace
