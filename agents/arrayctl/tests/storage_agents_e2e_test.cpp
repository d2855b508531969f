// The storage-agents server met as a management station meets it: zmaarrayd (and zmafcad beside
// it) through Debian's snmpd with the zmaX master end and the storage peer manager. The trees
// answer the revisions of their MIBs and hold every controller, drive, logical drive and storage
// box the server file lists, with the box's sensors.
#include "storage_agent_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/msg.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>

namespace {

using zrv::agenttest::Child;
using zrv::agenttest::StorageAgentHarness;

constexpr const char *kEnterprise = "1.3.6.1.4.1.52807.";

// The objects of a walk's lines under a prefix: "<oid> = <value>" per object, the oid without
// its leading dot.
std::set<std::string> oidsUnder(const std::string &walk, const std::string &prefix) {
  std::set<std::string> out;
  size_t at = 0;
  while (at < walk.size()) {
    size_t end = walk.find('\n', at);
    if (end == std::string::npos) end = walk.size();
    std::string line = walk.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line[0] == '.') line.erase(0, 1);
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos || line.compare(0, prefix.size(), prefix) != 0) continue;
    if (line.find("No Such") != std::string::npos) continue;
    out.insert(line.substr(prefix.size(), eq - prefix.size()));
  }
  return out;
}

class StorageAgentsServer : public StorageAgentHarness {
protected:
  void SetUp() override { startServer("storage-agents.json"); }
  nlohmann::json serverFile() {
    return nlohmann::json::parse(
        zrv::agenttest::readText(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/storage-agents.json"));
  }
  std::string oid(const std::string &rest) { return kEnterprise + rest; }
};

// zmaarrayd alone: tree 3 answers revision 25 and tree 8 revision 18; the walks of .3 and .8 hold
// one controller per array controller of the server file (models 22 and 24 in slots 1 and 3),
// each of its drives (indexed by bus x 16 + target; the older VXA controller by position), each
// of its logical drives, and the storage box on bus 0 of slot 1 with its fan, temperature, side
// panel and power-supply statuses.
TEST_F(StorageAgentsServer, ArrayControllerTreeHoldsEveryControllerDriveLogicalDriveAndBox) {
  startAgent("zmaarrayd", {"-p", "1"});
  // The logical drives come with the second poll.
  ASSERT_NE(waitGet(oid("3.2.3.1.1.4.1.1"), "INTEGER: 2").find("INTEGER: 2"), std::string::npos)
      << zrv::agenttest::readText(root / "/agent.err");
  EXPECT_NE(get(oid("3.1.2.0")).find("INTEGER: 25"), std::string::npos);
  EXPECT_NE(waitGet(oid("8.1.2.0"), "INTEGER: 18").find("INTEGER: 18"), std::string::npos);

  const nlohmann::json server = serverFile();
  std::set<std::string> controllers, drives, logical;
  for (const char *family : {"wexa", "vxa"}) {
    for (const auto &c : server[family]["controllers"]) {
      const std::string slot = std::to_string(c["slot"].get<int>());
      controllers.insert(slot);
      int position = 0;
      for (const auto &d : c["drives"]) {
        const int index = std::string(family) == "vxa" ? position : d["bus"].get<int>() * 16 + d["target"].get<int>();
        drives.insert(slot + "." + std::to_string(index));
        ++position;
      }
      for (const auto &l : c["logical_drives"]) logical.insert(slot + "." + std::to_string(l["number"].get<int>() + 1));
    }
  }
  // Walks once the last drive of the last controller is in.
  ASSERT_NE(waitGet(oid("3.2.5.1.1.6." + *drives.rbegin()), "INTEGER").find("INTEGER"), std::string::npos);
  const std::string da = walk(oid("3"));
  EXPECT_EQ(oidsUnder(da, oid("3.2.2.1.1.5.")), controllers) << da;
  EXPECT_EQ(oidsUnder(da, oid("3.2.5.1.1.6.")), drives) << da;
  EXPECT_EQ(oidsUnder(da, oid("3.2.3.1.1.4.")), logical) << da;
  EXPECT_NE(da.find(oid("3.2.2.1.1.2.1 = INTEGER: 22")), std::string::npos) << "slot 1's model";
  EXPECT_NE(da.find(oid("3.2.2.1.1.2.3 = INTEGER: 24")), std::string::npos) << "slot 3's model";

  // The box of slot 1 (bus 0): one row, with its sensors ok.
  const std::string ss = walk(oid("8"));
  EXPECT_EQ(oidsUnder(ss, oid("8.2.1.1.4.")), std::set<std::string>{"1.0"}) << ss;
  for (const char *sensor : {"7", "9", "10", "11"}) // fan, temperature, side panel, power supplies
    EXPECT_NE(ss.find(oid(std::string("8.2.1.1.") + sensor + ".1.0 = INTEGER: 2")), std::string::npos)
        << sensor << "\n" << ss;
  EXPECT_NE(ss.find(oid("8.2.1.1.17.1.0 = STRING: \"CAGE0001A\"")), std::string::npos) << ss;
}

// Both storage-system agents on the one server: zmafcad beside zmaarrayd answers revision 16 in
// tree 16 and reports, in tree 8 beside slot 1's box, every box its fibre paths reach: the zrvfc
// adapter's two, the Emulex adapter's and the QLogic adapter's (whose environment pages it reads
// on every poll; a box that did not answer them would fail the poll and, at the first, end it).
TEST_F(StorageAgentsServer, FibreArrayAgentBesideTheArrayControllerAgent) {
  const key_t key = static_cast<key_t>(0x5E000000 | (getpid() & 0xFFFFF));
  const int queue = msgget(key, IPC_CREAT | 0600);
  ASSERT_GE(queue, 0);
  setenv("ZRV_EVENT_QUEUE_KEY", std::to_string(key).c_str(), 1);
  startAgent("zmaarrayd", {"-p", "1"});
  Child fibre({zrv::testing::builtProgram("zmafcad"), "-f", "-p", "1"}, root / "/fibre.out", root / "/fibre.err");
  const std::string revision = waitGet(oid("16.1.2.0"), "INTEGER: 16");
  EXPECT_NE(revision.find("INTEGER: 16"), std::string::npos)
      << revision << zrv::agenttest::readText(root / "/fibre.err");
  EXPECT_NE(get(oid("3.1.2.0")).find("INTEGER: 25"), std::string::npos);
  EXPECT_NE(get(oid("8.1.2.0")).find("INTEGER: 18"), std::string::npos);
  ASSERT_NE(waitGet(oid("8.2.2.1.1.4.4"), "STRING").find("STRING"), std::string::npos)
      << zrv::agenttest::readText(root / "/fibre.err");
  const std::string names = walk(oid("8.2.2.1.1.4"));
  for (const char *box : {"StorageBoxA", "StorageBoxB", "Fibre Box E1", "WRA2200 Box 1"})
    EXPECT_NE(names.find(std::string("\"") + box + "\""), std::string::npos) << box << "\n" << names;
  // zmaarrayd makes its box objects from its second poll on.
  EXPECT_NE(waitGet(oid("8.2.1.1.4.1.0"), "Drive Cage U320").find("\"Drive Cage U320\""), std::string::npos)
      << "slot 1's box";

  // Tree 16: each box's physical drives (0x80 + bus x 16 + target) and logical drives, the boxes
  // numbered in the order of the zrvfc, Emulex and QLogic sections.
  const nlohmann::json server = serverFile();
  std::set<std::string> drives, logical;
  int box = 0;
  for (const auto &[section, list] : {std::pair{"zrvfc", "adapters"}, {"emulex", "boards"}, {"qlogic", "adapters"}})
    for (const auto &adapter : server[section][list])
      for (const auto &port : adapter["ports"]) {
        if (!port.contains("storage_system") || !port["storage_system"].is_object()) continue;
        const auto &system = port["storage_system"];
        const std::string index = std::to_string(++box);
        for (const auto &d : system["drives"])
          drives.insert(index + "." + std::to_string(0x80 + 16 * d["bus"].get<int>() + d["target"].get<int>()));
        for (size_t l = 0; l < system["logical_drives"].size(); ++l) logical.insert(index + "." + std::to_string(l + 1));
      }
  const std::string fca = walk(oid("16.2"));
  EXPECT_EQ(oidsUnder(fca, oid("16.2.5.1.1.6.")), drives) << fca;
  EXPECT_EQ(oidsUnder(fca, oid("16.2.3.1.1.4.")), logical) << fca;
  EXPECT_FALSE(fibre.exited()) << zrv::agenttest::readText(root / "/fibre.err");
  fibre = Child();
  msgctl(queue, IPC_RMID, nullptr);
  unsetenv("ZRV_EVENT_QUEUE_KEY");
}

} // namespace
