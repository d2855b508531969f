// Disk-space thresholds against the alarm table of the foundation stand-in agent, through snmpd, the
// zmaX master end and the foundation peer manager, as the web agent's form posts apply them.
#include "foundation_stack.h"
#include "form_data.h"
#include "snmp_session.h"
#include "tags.h"
#include "threshold.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <thread>

using zrv::webtest::FoundationStack;

namespace {

const std::string kUsedHome = ".1.3.6.1.4.1.52807.11.2.4.1.1.5.3";

// The tag whose data group's write right the threshold object takes over.
class AlarmStatusTag : public ZorvanTagAbstract {
public:
  explicit AlarmStatusTag(bool write) : ZorvanTagAbstract(Threshold::sThresholdTag), mWrite(write) {}
  void Emit(std::ostream &, TagType) const override {}
  void Security(DataGroup *) override {}
  bool Write() const override { return mWrite; }
  bool IsDataValid() const override { return true; }
  void Invalidate() override {}

private:
  bool mWrite;
};

class WebAgentThresholds : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(stack.start(root.path()));
    session = std::make_unique<SNMPSession>(stack.agentAddress(), "private", 12, 3);
    Threshold::LastIndex = -2; // each test has an agent of its own
  }
  void TearDown() override { ZorvanTagAbstract::DeleteAllTags(); }

  // The valid rows: row -> column -> value.
  std::map<int, std::map<int, std::string>> valid() const {
    auto rows = stack.alarmRows();
    for (auto it = rows.begin(); it != rows.end();) it = it->second[11] == "1" ? std::next(it) : rows.erase(it);
    return rows;
  }
  // The valid rows of one severity watching a variable, owned by the web agent.
  std::vector<std::map<int, std::string>> ours(const std::string &variable, const std::string &severity) const {
    std::vector<std::map<int, std::string>> out;
    for (auto &[row, cells] : valid())
      if (cells.at(3) == variable && cells.at(12) == severity && cells.at(10) == "Lumara Web Agent") out.push_back(cells);
    return out;
  }
  // A valid row made by another manager through snmpset; its index.
  int foreignRow(const std::string &owner) {
    const std::string next = stack.snmp("snmpget", {"1.3.6.1.4.1.52807.10.2.2.1.0"});
    const int row = std::atoi(next.c_str());
    auto cell = [&](int col) { return "1.3.6.1.4.1.52807.10.2.2.2.1." + std::to_string(col) + "." + std::to_string(row); };
    const std::vector<std::vector<std::string>> sets = {
        {cell(11), "i", "2"},  {cell(2), "i", "60"},  {cell(3), "o", kUsedHome}, {cell(4), "i", "4"},
        {cell(7), "i", "50"},  {cell(8), "i", "40"},  {cell(10), "s", owner},    {cell(12), "i", "4"},
        {cell(11), "i", "1"}};
    for (const auto &s : sets) stack.snmp("snmpset", s);
    return row;
  }

  zrv::testing::TempRoot root;
  FoundationStack stack;
  std::unique_ptr<SNMPSession> session;
};

TEST_F(WebAgentThresholds, DiskSpaceRulesCreateChangeAndDeleteOnlyTheirOwnRows) {
  DiskSpaceThreshold t(session.get());
  // Without the write right nothing is changed.
  EXPECT_FALSE(t.Access());
  EXPECT_FALSE(t.Set(3, 90, 95, 0, 0, 0));
  EXPECT_TRUE(valid().empty());
  t.Access(true);
  const struct {
    uint32_t warning, critical;
  } refused[] = {{93, 95}, {90, 100}, {97, 99}};
  for (const auto &r : refused) EXPECT_FALSE(t.Set(3, r.warning, r.critical, 0, 0, 0)) << r.warning << "/" << r.critical;
  EXPECT_TRUE(valid().empty());

  // 90/95 on file system 3: two rows watching its used-space percentage, re-armed 2 below.
  ASSERT_TRUE(t.Set(3, 90, 95, 0, 0, 0));
  auto warning = ours(kUsedHome, "4"), critical = ours(kUsedHome, "6");
  ASSERT_EQ(warning.size(), 1u);
  ASSERT_EQ(critical.size(), 1u);
  const std::map<int, std::string> expectWarning = {{2, "300"}, {4, "4"}, {6, "1"}, {7, "90"}, {8, "88"}, {9, "2"},
                                                    {13, "/home disk space"}};
  for (const auto &[col, value] : expectWarning) EXPECT_EQ(warning[0][col], value) << "column " << col;
  EXPECT_EQ(critical[0][7], "95");
  EXPECT_EQ(critical[0][8], "93");
  const std::string warningRow = warning[0][1], criticalRow = critical[0][1];

  // A row of another owner watching the same variable is never touched.
  const int foreign = foreignRow("Lumara");
  ASSERT_EQ(valid().count(foreign), 1u);
  const auto foreignCells = valid()[foreign];

  // Changing keeps the rows; an interval above seven days becomes 300.
  ASSERT_TRUE(t.Set(3, 80, 90, 75, 0, 700000));
  warning = ours(kUsedHome, "4");
  critical = ours(kUsedHome, "6");
  ASSERT_EQ(warning.size(), 1u);
  ASSERT_EQ(critical.size(), 1u);
  EXPECT_EQ(warning[0][1], warningRow);
  EXPECT_EQ(warning[0][7] + "/" + warning[0][8] + "/" + warning[0][2], "80/75/300");
  EXPECT_EQ(critical[0][1], criticalRow);
  EXPECT_EQ(critical[0][7] + "/" + critical[0][8], "90/88");

  // Warning 0 deletes the warning row; the critical row stays and changes.
  ASSERT_TRUE(t.Set(3, 0, 10, 0, 0, 0));
  EXPECT_TRUE(ours(kUsedHome, "4").empty());
  critical = ours(kUsedHome, "6");
  ASSERT_EQ(critical.size(), 1u);
  EXPECT_EQ(critical[0][7] + "/" + critical[0][8], "10/8");
  // 0/0 passes the unsigned check and deletes what is left.
  ASSERT_TRUE(t.Set(3, 0, 0, 0, 0, 0));
  EXPECT_TRUE(ours(kUsedHome, "6").empty());
  EXPECT_EQ(valid().size(), 1u);
  EXPECT_EQ(valid()[foreign], foreignCells);

  // Every file system at once, and removed again.
  ASSERT_TRUE(t.Set(-1, 85, 95, 0, 0, 120));
  auto all = valid();
  EXPECT_EQ(all.size(), 7u);
  std::map<std::string, int> described;
  for (auto &[row, cells] : all) described[cells[13]] += 1;
  EXPECT_EQ(described["/ disk space"], 2);
  EXPECT_EQ(described["/boot disk space"], 2);
  EXPECT_EQ(described["/home disk space"], 2);
  ASSERT_TRUE(t.Remove(-1));
  EXPECT_EQ(valid().size(), 1u);
  EXPECT_EQ(valid()[foreign], foreignCells);
  // Removing where there is nothing to remove succeeds.
  EXPECT_TRUE(t.Remove(2));
}

TEST_F(WebAgentThresholds, TheRowIndexWaitIsBounded) {
  Threshold t(session.get());
  t.Access(true);
  // The agent keeps offering the index taken last: Index gives up after its bounded waits (ten
  // here, as the agent's default number).
  setenv("ZRV_WEBAGENT_INDEX_WAITS", "10", 1);
  Threshold::LastIndex = std::atoi(stack.snmp("snmpget", {"1.3.6.1.4.1.52807.10.2.2.1.0"}).c_str());
  EXPECT_EQ(t.Index(), -1);
  EXPECT_EQ(Threshold::LastIndex, -1);
  // Then the offered index is claimed.
  EXPECT_GT(t.Index(), 0);
}

TEST_F(WebAgentThresholds, FormPostsNeedTheWriteRightAndTheSecurityCode) {
  const std::string code = FormData::SecurityCode(95, 90, 0, 0);
  const std::string post = "DISKSPACE=1&INDEX=3&WARNING=90&CRITICAL=95&WARNING_RESET=0&CRITICAL_RESET=0&STATUS=";
  ASSERT_EQ(code.size(), 4u);
  new AlarmStatusTag(false);
  // No write right, a wrong code, two indexes, a remote request: nothing changes.
  EXPECT_FALSE(FormData(post + code).Process(false, session.get(), ""));
  ZorvanTagAbstract::DeleteAllTags();
  new AlarmStatusTag(true);
  const std::string wrong = code.substr(0, 3) + (code[3] == 'A' ? "B" : "A");
  EXPECT_FALSE(FormData(post + wrong).Process(false, session.get(), ""));
  EXPECT_FALSE(FormData("DISKSPACE=1&INDEX=3,2&WARNING=90,90&CRITICAL=95,95&WARNING_RESET=0,0&CRITICAL_RESET=0,0&STATUS=" +
                        code).Process(false, session.get(), ""));
  EXPECT_FALSE(FormData(post + code).Process(true, session.get(), ""));
  EXPECT_TRUE(valid().empty());
  // With both, the rows are made; a removal's code is that of 99 for each number.
  EXPECT_TRUE(FormData(post + code).Process(false, session.get(), ""));
  EXPECT_EQ(ours(kUsedHome, "4").size(), 1u);
  EXPECT_EQ(ours(kUsedHome, "6").size(), 1u);
  EXPECT_FALSE(FormData("DISKSPACE=1&INDEX=3&STATUS=" + code).Process(false, session.get(), ""));
  EXPECT_TRUE(FormData("DISKSPACE=1&INDEX=3&STATUS=" + FormData::SecurityCode(99, 99, 99, 99)).Process(false, session.get(), ""));
  EXPECT_TRUE(valid().empty());
}

TEST_F(WebAgentThresholds, TheStandInAlarmTableFollowsTheRowStatusSequence) {
  auto cell = [](int col, int row) { return "1.3.6.1.4.1.52807.10.2.2.2.1." + std::to_string(col) + "." + std::to_string(row); };
  auto set = [&](int col, int row, const std::string &type, const std::string &value) {
    return stack.snmp("snmpset", {cell(col, row), type, value}).find("Error") == std::string::npos;
  };
  const std::string next = "1.3.6.1.4.1.52807.10.2.2.1.0";
  EXPECT_EQ(stack.snmp("snmpget", {next}), "1\n");
  // The ready row takes no column and cannot be made valid before it is claimed.
  EXPECT_FALSE(set(7, 1, "i", "50"));
  EXPECT_FALSE(set(11, 1, "i", "1"));
  // A claim moves the next free index on; the claimed row reads 3 (under creation).
  EXPECT_TRUE(set(11, 1, "i", "2"));
  EXPECT_EQ(stack.waitFor(next, "INTEGER: 2").find("INTEGER: 2") != std::string::npos, true);
  EXPECT_FALSE(set(11, 1, "i", "2"));
  EXPECT_EQ(stack.snmp("snmpget", {cell(11, 1)}), "3\n");
  EXPECT_TRUE(set(3, 1, "o", kUsedHome));
  EXPECT_TRUE(set(11, 1, "i", "1"));
  // A valid row changes only once opened (5), and is deleted by 4.
  EXPECT_FALSE(set(7, 1, "i", "60"));
  EXPECT_TRUE(set(11, 1, "i", "5"));
  EXPECT_TRUE(set(7, 1, "i", "60"));
  EXPECT_TRUE(set(11, 1, "i", "1"));
  EXPECT_EQ(stack.snmp("snmpget", {cell(7, 1)}), "60\n");
  EXPECT_TRUE(set(11, 1, "i", "4"));
  EXPECT_EQ(stack.alarmRows().count(1), 0u);
}

TEST_F(WebAgentThresholds, TheStandInOutlivesItsPeerManagerAndConnectsToTheNextOne) {
  // A peer manager that stops tells its agents to drop their connection: the stand-in waits for the
  // next mailbox instead of ending, and takes that peer manager's set requests.
  auto connections = [&] {
    std::ifstream log(root.path() + "/zrvfdtnd.err");
    std::string line;
    int n = 0;
    while (std::getline(log, line)) n += line.find("connected to the foundation peer manager") != std::string::npos;
    return n;
  };
  ASSERT_EQ(connections(), 1);
  stack.peer.stop(SIGTERM);
  stack.peer = zrv::snmptest::startPeer(root.path(), "zmafdtnpeerd");
  for (int waited = 0; waited < 30000 && connections() < 2 && !stack.agent.exited(); waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(stack.agent.exited()) << "the stand-in ended with its peer manager";
  ASSERT_EQ(connections(), 2);
  const std::string claim = "1.3.6.1.4.1.52807.10.2.2.2.1.11.1";
  EXPECT_EQ(stack.snmp("snmpset", {claim, "i", "2"}).find("Error"), std::string::npos);
  EXPECT_EQ(stack.snmp("snmpget", {claim}), "3\n");
}

} // namespace
