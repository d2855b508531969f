// End to end through Debian's snmpd: zrvsim, snmpd with the zmaX module, the foundation peer
// manager and a test agent, queried with the net-snmp tools; traps caught by snmptrapd.
#include "snmp_services.h"
#include "test_agent.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"
#include "zrvagent/registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <future>
#include <string>

namespace {

using namespace zrv::peertest;
using zrv::testing::SimProcess;
using zrv::testing::TempRoot;

constexpr const char *kPrefix = "1.3.6.1.4.1.52807.";

// Writes the fixture registry: host/misc (poll frequency, writable; trap flags) and host/info
// (name; system role, a writable 8-byte string), owned by the test process.
void writeRegistry(const std::string &root) {
  std::string dir = root + "/var/spool/zorvan/foundation/registry";
  run({"mkdir", "-p", dir});
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  register_mbox(getpid());
  obj *misc = create_obj(nullptr, 1, "host/misc", 0, 8, 2);
  ASSERT_NE(misc, nullptr);
  int32_t poll = 30, flags = 5;
  std::memcpy(obj_data(misc), &poll, 4);
  std::memcpy(obj_data(misc) + 4, &flags, 4);
  init_info(get_id(), obj_item(misc, 0), "zrvHoOsCommonPollFreq", 4, ZRV_ITEM_SIGNED, ZRV_ACCESS_RDWR,
            ZRV_STATE_ENABLED, obj_data(misc), nullptr);
  init_info(get_id(), obj_item(misc, 1), "zrvHoTrapFlags", 4, ZRV_ITEM_SIGNED, ZRV_ACCESS_RD, ZRV_STATE_ENABLED,
            obj_data(misc) + 4, nullptr);
  ASSERT_EQ(log_data(misc), 0);
  obj *info = create_obj(nullptr, 2, "host/info", 0, 40, 2);
  ASSERT_NE(info, nullptr);
  std::strcpy(obj_data(info), "testhost");
  std::strcpy(obj_data(info) + 32, "role");
  init_info(get_id(), obj_item(info, 0), "zrvHoName", 32, ZRV_ITEM_STRING, ZRV_ACCESS_RD, ZRV_STATE_ENABLED,
            obj_data(info), nullptr);
  init_info(get_id(), obj_item(info, 1), "zrvHoSystemRole", 8, ZRV_ITEM_STRING, ZRV_ACCESS_RDWR, ZRV_STATE_ENABLED,
            obj_data(info) + 32, nullptr);
  ASSERT_EQ(log_data(info), 0);
  std::free(misc);
  std::free(info);
  ASSERT_EQ(chdir(cwd), 0);
}

struct EndToEnd : ::testing::Test {
  TempRoot root;
  SnmpSetup setup;
  std::unique_ptr<SimProcess> sim;
  Child snmpd, peer;
  std::string agent;
  void SetUp() override {
    sim = std::make_unique<SimProcess>(root.path(), R"({"zrvci": {}})");
    setup.write(root.path(), 10);
    writeRegistry(root.path());
    snmpd = startSnmpd(root.path(), setup);
    peer = startPeer(root.path(), "zmafdtnpeerd");
    agent = "127.0.0.1:" + std::to_string(setup.agentPort);
    ASSERT_TRUE(findMailbox(ZRV_BUILD_FOUNDATION));
    ASSERT_TRUE(waitForUdpPort(setup.basePort + 10));
  }
  std::string snmp(const std::string &tool, std::vector<std::string> args) {
    std::vector<std::string> argv = {tool, "-v2c", "-On", "-r", "1", "-t", "3", "-c",
                                     tool == "snmpset" ? "private" : "public", agent};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }
};

TEST_F(EndToEnd, GetAndWalkAnswerFromTheRegistry) {
  std::string got = snmp("snmpget", {std::string(kPrefix) + "11.1.2.0"});
  EXPECT_NE(got.find(".1.3.6.1.4.1.52807.11.1.2.0 = INTEGER: 19"), std::string::npos) << got;
  std::string walk = snmp("snmpwalk", {std::string(kPrefix) + "11"});
  for (const char *line : {".52807.11.1.1.0 = INTEGER: 1", ".52807.11.1.3.0 = INTEGER: 1",
                           ".52807.11.2.1.4.1.0 = INTEGER: 30", ".52807.11.2.2.1.0 = STRING: \"testhost\"",
                           ".52807.11.2.2.6.0 = STRING: \"role\"", ".52807.11.2.11.1.0 = INTEGER: 5"})
    EXPECT_NE(walk.find(line), std::string::npos) << line << "\n" << walk;
  std::string all = snmp("snmpwalk", {"1.3.6.1.4.1.52807"});
  EXPECT_NE(all.find(".52807.10.1.1.0 = INTEGER: 1"), std::string::npos) << all;
  EXPECT_NE(all.find(".52807.21.1.2.0 = INTEGER: 0"), std::string::npos) << all;
}

TEST_F(EndToEnd, SetsReachTheOwningAgentWholeAndRefusalsAreReported) {
  // Accepted: both phases reach the agent with the whole integer.
  auto set = std::async(std::launch::async, [&] { return snmp("snmpset", {std::string(kPrefix) + "11.2.1.4.1.0", "i", "300"}); });
  for (int phase : {1, 2}) {
    auto m = receiveOwn();
    ASSERT_FALSE(m.empty()) << phase;
    agentmsg *h = header(m);
    ASSERT_EQ(h->command, MBOX_SET_REQUEST);
    ASSERT_EQ(zrv_check_set_request(h, static_cast<int>(m.size())), 0);
    const set_request *s = zrv_set_request_of(h);
    EXPECT_EQ(s->phase, phase);
    EXPECT_STREQ(s->name, "host/misc");
    int32_t value = 0;
    std::memcpy(&value, zrv_set_request_value(h), 4);
    EXPECT_EQ(value, 300);
    reply(h, MBOX_ACK);
  }
  std::string out = set.get();
  EXPECT_NE(out.find("INTEGER: 300"), std::string::npos) << out;

  // Refused by the agent: reported as a failure.
  auto refused = std::async(std::launch::async, [&] { return snmp("snmpset", {std::string(kPrefix) + "11.2.2.6.0", "s", "worker"}); });
  auto m = receiveOwn();
  ASSERT_FALSE(m.empty());
  reply(header(m), MBOX_NAK);
  out = refused.get();
  EXPECT_NE(out.find("Error"), std::string::npos) << out;
  EXPECT_EQ(out.find("STRING: \"worker\""), std::string::npos) << out;

  // A read-only item is refused without asking the agent.
  out = snmp("snmpset", {std::string(kPrefix) + "11.2.2.1.0", "s", "x"});
  EXPECT_NE(out.find("Error"), std::string::npos) << out;
  EXPECT_TRUE(receiveOwn(200).empty());
}

TEST_F(EndToEnd, ATrapReachesSnmptrapdTheMailCommandAndTheBoard) {
  Child trapd = startTrapd(root.path(), setup, root / "/traps.log");
  const int32_t items[] = {0};
  int size = 0;
  agentmsg *m = zrv_make_trap_record("host/info", 11020, nullptr, 0, items, 1, "Test trap text", &size);
  ASSERT_NE(m, nullptr);
  m->type = ZRV_MBOX_PEER_TYPE;
  m->queue = peer_mbox;
  m->replyto = getpid();
  m->command = MBOX_TRAP;
  ASSERT_EQ(zrv_msgsnd(peer_mbox, m, size), size);
  std::free(m);
  ASSERT_TRUE(waitForText(root / "/traps.log", ".1.3.6.1.4.1.52807.11.2.2.1"))
      << run({"cat", root / "/traps.log"}) << run({"cat", root / "/zmafdtnpeerd.err"});
  std::string log = run({"cat", root / "/traps.log"});
  size_t sys = log.find(".1.3.6.1.2.1.1.5 = STRING");
  size_t flags = log.find(".1.3.6.1.4.1.52807.11.2.11.1 = INTEGER: 5");
  size_t name = log.find(".1.3.6.1.4.1.52807.11.2.2.1 = STRING: \"testhost\"");
  EXPECT_NE(sys, std::string::npos) << log;
  EXPECT_NE(flags, std::string::npos) << log;
  EXPECT_NE(name, std::string::npos) << log;
  EXPECT_LT(sys, flags);
  EXPECT_LT(flags, name);
  EXPECT_NE(log.find("Enterprise Specific Trap (11020)"), std::string::npos) << log;
  EXPECT_TRUE(waitForText(setup.mailLog, "Test trap text\n"));
  std::string board = sim->ctl("zrvci messages");
  ASSERT_FALSE(board.empty());
  EXPECT_EQ(board.substr(8, 4), "0e00") << board; // message type 14
}

} // namespace
