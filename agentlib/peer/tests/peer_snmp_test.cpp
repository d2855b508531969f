// End to end through Debian's snmpd: zrvsim, snmpd with the zmaX module, the foundation peer
// manager and a test agent, queried with the net-snmp tools; traps caught by snmptrapd.
#include "peer_fixture.h"
#include "test_agent.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"
#include "zmax.h"
#include "zrvagent/registry.h"

#include <gtest/gtest.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace zrv::peertest;
using zrv::testing::SimProcess;
using zrv::testing::TempRoot;

constexpr const char *kPrefix = "1.3.6.1.4.1.52807.";

// Sends the peer manager a trap message from this process, as an agent does.
bool sendTrap(const char *object, int trapId, const int32_t *items, int count, const char *text) {
  int size = 0;
  agentmsg *m = zrv_make_trap_record(object, trapId, nullptr, 0, items, count, text, &size);
  if (m == nullptr) return false;
  m->type = ZRV_MBOX_PEER_TYPE;
  m->queue = peer_mbox;
  m->replyto = getpid();
  m->command = MBOX_TRAP;
  const bool sent = zrv_msgsnd(peer_mbox, m, size) == size;
  std::free(m);
  return sent;
}

struct EndToEnd : ::testing::Test {
  TempRoot root;
  SnmpSetup setup;
  std::unique_ptr<SimProcess> sim;
  Child snmpd, peer;
  std::string agent;
  // Lines a test adds to zma.conf before snmpd starts.
  virtual std::string zmaSettings() const { return ""; }
  void SetUp() override {
    sim = std::make_unique<SimProcess>(root.path(), R"({"zrvci": {}})");
    setup.write(root.path(), 10);
    std::ofstream(root / "/opt/zorvan/zma.conf", std::ios::app) << zmaSettings();
    writeRegistry(root.path());
    snmpd = startSnmpd(root.path(), setup);
    peer = startPeer(root.path(), "zmafdtnpeerd");
    agent = "127.0.0.1:" + std::to_string(setup.agentPort);
    ASSERT_TRUE(findMailbox(ZRV_BUILD_FOUNDATION, peer, root / "/zmafdtnpeerd.err"));
    ASSERT_TRUE(waitForUdpPort(setup.basePort + 10));
    // The peer binds its port before it registers: wait until the master end serves its tree.
    const std::string served = waitForSnmpAnswer(setup.agentPort, std::string(kPrefix) + "11.1.2.0", "INTEGER: 19");
    ASSERT_NE(served.find("INTEGER: 19"), std::string::npos) << served;
  }
  // Writes the poll frequency (11.2.1.4.1.0) into host/misc, as an agent does: its first value,
  // after the 252-byte header and two items.
  void writePollFrequency(int32_t value) {
    std::fstream misc(root.path() + "/var/spool/zorvan/foundation/registry/host/misc",
                      std::ios::in | std::ios::out | std::ios::binary);
    misc.seekp(252 + 2 * 80);
    misc.write(reinterpret_cast<const char *>(&value), sizeof value);
  }
  std::string snmp(const std::string &tool, std::vector<std::string> args) {
    std::vector<std::string> argv = {tool, "-v2c", "-On", "-r", "1", "-t", "15", "-c",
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
  // A bulk walk (its repetitions answered ahead by the peer, and the next request's asked for by
  // its first pass) sees the very same objects, whatever its repetitions, and so does a second
  // walk, which finds answers kept from the first.
  for (const char *repetitions : {"-Cr1", "-Cr7", "-Cr31", "-Cr60"})
    EXPECT_EQ(snmp("snmpbulkwalk", {repetitions, "1.3.6.1.4.1.52807"}), all) << repetitions;
  EXPECT_EQ(snmp("snmpwalk", {"1.3.6.1.4.1.52807"}), all);
}

// The master end reads ahead for a walk, past the end of what the walk asks for; those answers
// serve that walk's client alone, so another client sees a change the agent made in between,
// however long answers sent ahead are kept.
struct LongReadAhead : EndToEnd {
  std::string zmaSettings() const override { return "zmaXAheadFresh 60000\n"; }
};

TEST_F(LongReadAhead, AnotherClientSeesAChangeMadeAfterAWalk) {
  // The walk of 11.1.1 ends at 11.1.2.0 and leaves the answers after it (11.1.3.0, then the poll
  // frequency 11.2.1.4.1.0, ...) kept for its own client.
  const std::string walk = snmp("snmpwalk", {std::string(kPrefix) + "11.1.1"});
  EXPECT_NE(walk.find(".52807.11.1.1.0 = INTEGER: 1"), std::string::npos) << walk;
  writePollFrequency(31);
  for (const char *tool : {"snmpgetnext", "snmpbulkget"}) {
    const std::string next = snmp(tool, {std::string(kPrefix) + "11.1.3.0"});
    EXPECT_NE(next.find(".52807.11.2.1.4.1.0 = INTEGER: 31"), std::string::npos) << tool << "\n" << next;
  }
}

TEST_F(EndToEnd, SetsReachTheOwningAgentWholeAndRefusalsAreReported) {
  // A walk before the set: the master end keeps answers read ahead, which the set must drop.
  std::string walk = snmp("snmpwalk", {std::string(kPrefix) + "11.2.1"});
  EXPECT_NE(walk.find(".52807.11.2.1.4.1.0 = INTEGER: 30"), std::string::npos) << walk;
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
  writePollFrequency(300); // as the agent applies it
  walk = snmp("snmpwalk", {std::string(kPrefix) + "11.2.1"});
  EXPECT_NE(walk.find(".52807.11.2.1.4.1.0 = INTEGER: 300"), std::string::npos) << walk;

  // Refused by the agent: reported as a failure.
  auto refused = std::async(std::launch::async, [&] { return snmp("snmpset", {std::string(kPrefix) + "11.2.2.6.0", "s", "worker"}); });
  auto m = receiveOwn();
  ASSERT_FALSE(m.empty());
  reply(header(m), MBOX_NAK);
  out = refused.get();
  EXPECT_NE(out.find("Error"), std::string::npos) << out;
  EXPECT_EQ(out.find("STRING: \"worker\""), std::string::npos) << out;

  // A string the item cannot keep whole is refused at the first set phase (wrongLength) before any
  // agent hears of it: the role item keeps 7 characters and a terminator.
  for (size_t length : {8u, 100u, 300u}) {
    out = snmp("snmpset", {std::string(kPrefix) + "11.2.2.6.0", "s", std::string(length, 'r')});
    EXPECT_NE(out.find("wrongLength"), std::string::npos) << length << " " << out;
    EXPECT_TRUE(receiveOwn(200).empty()) << length;
  }

  // A read-only item is refused without asking the agent.
  out = snmp("snmpset", {std::string(kPrefix) + "11.2.2.1.0", "s", "x"});
  EXPECT_NE(out.find("Error"), std::string::npos) << out;
  EXPECT_TRUE(receiveOwn(200).empty());

  // A scalar is its instance 0 alone: another instance names no object, and a set of it reaches
  // no agent and leaves the scalar as it was.
  out = snmp("snmpget", {std::string(kPrefix) + "11.2.2.6.5"});
  EXPECT_NE(out.find("No Such Instance"), std::string::npos) << out;
  out = snmp("snmpset", {std::string(kPrefix) + "11.2.2.6.5", "s", "x"});
  EXPECT_NE(out.find("Error"), std::string::npos) << out;
  EXPECT_TRUE(receiveOwn(200).empty());
  out = snmp("snmpget", {std::string(kPrefix) + "11.2.2.6.0"});
  EXPECT_NE(out.find("STRING: \"role\""), std::string::npos) << out;

  // A value of another type than the object's is refused by the master end: the peer would read a
  // string as the integer field.
  out = snmp("snmpset", {std::string(kPrefix) + "11.2.1.4.1.0", "s", "300"});
  EXPECT_NE(out.find("wrongType"), std::string::npos) << out;
  EXPECT_TRUE(receiveOwn(200).empty());
}

TEST_F(EndToEnd, ATrapReachesSnmptrapdTheMailCommandAndTheBoard) {
  Child trapd = startTrapd(root.path(), setup, root / "/traps.log");
  const int32_t items[] = {0};
  ASSERT_TRUE(sendTrap("host/info", 11020, items, 1, "Test trap text"));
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

namespace {

void sendTo(int s, const zmax_record &r, int port, size_t length = ZMAX_RECORD_SIZE) {
  sockaddr_in to = loopbackAddress(port);
  sendto(s, r.bytes, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

zmax_record registration(int port, int tree, pid_t pid) {
  zmax_record r{};
  zmax_set_kind(&r, ZMAX_REGISTER);
  std::strcpy(reinterpret_cast<char *>(r.bytes + ZMAX_OFF_DESCRIPTION), "Test_Peer");
  zmax_put(&r, ZMAX_OFF_PORT, static_cast<uint32_t>(port));
  zmax_put(&r, ZMAX_OFF_REG_TREE, static_cast<uint32_t>(tree));
  zmax_put(&r, ZMAX_OFF_PID, static_cast<uint32_t>(pid));
  return r;
}

// The master end, with the test playing a peer of tree 3.
TEST_F(EndToEnd, TheModuleTakesRegistrationsOnlyFromThePortTheyNameAndChecksAnswers) {
  const int port = freeUdpPort();
  int peerSocket = boundUdpSocket(port);
  int stranger = boundUdpSocket(0);
  const zmax_record reg = registration(port, 3, getpid());
  sendTo(stranger, reg, setup.basePort);
  std::string out = snmp("snmpget", {std::string(kPrefix) + "3.1.2.0"});
  EXPECT_NE(out.find("No Such"), std::string::npos) << out;

  sendTo(peerSocket, reg, setup.basePort);
  auto get = std::async(std::launch::async, [&] { return snmp("snmpget", {std::string(kPrefix) + "3.1.2.0"}); });
  zmax_record q{};
  ASSERT_EQ(recv(peerSocket, q.bytes, sizeof q.bytes, 0), ZMAX_RECORD_SIZE);
  EXPECT_EQ(zmax_kind_of(&q), ZMAX_REQUEST);
  EXPECT_EQ(zmax_get(&q, ZMAX_OFF_MASTER), static_cast<uint32_t>(port));
  EXPECT_EQ(zmax_get(&q, ZMAX_OFF_REQUEST_KIND), static_cast<uint32_t>(ZMAX_GET));
  ASSERT_EQ(zmax_get(&q, ZMAX_OFF_COUNT), 11u);
  EXPECT_EQ(zmax_oid_word(&q, 7), 3u);
  zmax_record answer = q;
  zmax_set_kind(&answer, ZMAX_RESPONSE);
  zmax_put(&answer, ZMAX_OFF_TYPE, ZMAX_INTEGER);
  zmax_put(&answer, ZMAX_OFF_INTEGER, 17);
  zmax_record bad = answer;
  zmax_put(&bad, ZMAX_OFF_COUNT, 31); // dropped: too many OID words
  zmax_put(&bad, ZMAX_OFF_INTEGER, 99);
  sendTo(peerSocket, bad, setup.basePort);
  zmax_record late = bad; // dropped: the answer to another object, asked earlier
  zmax_put(&late, ZMAX_OFF_COUNT, 11);
  zmax_set_oid_word(&late, 9, 1);
  sendTo(peerSocket, late, setup.basePort);
  sendTo(stranger, answer, setup.basePort); // dropped: not the peer asked
  sendTo(peerSocket, answer, setup.basePort, 200); // dropped: short
  sendTo(peerSocket, answer, setup.basePort);
  out = get.get();
  EXPECT_NE(out.find(".1.3.6.1.4.1.52807.3.1.2.0 = INTEGER: 17"), std::string::npos) << out;
  close(peerSocket);
  close(stranger);
}

zmax_record answerTo(const zmax_record &q, int32_t value) {
  zmax_record a = q; // a peer's answer copies the request's OID and tag
  zmax_set_kind(&a, ZMAX_RESPONSE);
  zmax_set_tag(&a, zmax_tag_of(&q));
  zmax_put(&a, ZMAX_OFF_TYPE, ZMAX_INTEGER);
  zmax_put(&a, ZMAX_OFF_INTEGER, static_cast<uint32_t>(value));
  return a;
}

// The variables of one request reach the peer before any answer comes back, and the answers are
// taken in whatever order they arrive.
TEST_F(EndToEnd, TheVariablesOfOneRequestGoOutTogetherAndAnswersComeInAnyOrder) {
  const int port = freeUdpPort();
  int peerSocket = boundUdpSocket(port);
  sendTo(peerSocket, registration(port, 3, getpid()), setup.basePort);
  const std::string first = std::string(kPrefix) + "3.1.2.0", second = std::string(kPrefix) + "3.1.3.0";
  auto get = std::async(std::launch::async, [&] { return snmp("snmpget", {"-t", "30", first, second}); });
  zmax_record q1{}, q2{};
  ASSERT_EQ(recv(peerSocket, q1.bytes, sizeof q1.bytes, 0), ZMAX_RECORD_SIZE);
  ASSERT_EQ(recv(peerSocket, q2.bytes, sizeof q2.bytes, 0), ZMAX_RECORD_SIZE) << "the second variable waited";
  EXPECT_NE(zmax_tag_of(&q1), zmax_tag_of(&q2));
  sendTo(peerSocket, answerTo(q2, 22), setup.basePort);
  sendTo(peerSocket, answerTo(q1, 11), setup.basePort);
  const std::string out = get.get();
  EXPECT_NE(out.find(first + " = INTEGER: 11"), std::string::npos) << out;
  EXPECT_NE(out.find(second + " = INTEGER: 22"), std::string::npos) << out;
  // An answer under the request's tag that names another object: noSuchInstance.
  get = std::async(std::launch::async, [&] { return snmp("snmpget", {"-t", "30", first}); });
  ASSERT_EQ(recv(peerSocket, q1.bytes, sizeof q1.bytes, 0), ZMAX_RECORD_SIZE);
  zmax_record other = answerTo(q1, 33);
  zmax_set_oid_word(&other, 9, 4);
  sendTo(peerSocket, other, setup.basePort);
  const std::string wrong = get.get();
  EXPECT_NE(wrong.find("No Such Instance"), std::string::npos) << wrong;
  close(peerSocket);
}

// A peer that does not answer makes the request fail after the bound (having been asked twice
// more meanwhile); its answer, when it comes later, is dropped although it names the same object
// as the next request.
TEST_F(EndToEnd, AStalledPeerFailsTheRequestAndItsLateAnswerIsDropped) {
  const int port = freeUdpPort();
  int peerSocket = boundUdpSocket(port, 30000);
  sendTo(peerSocket, registration(port, 3, getpid()), setup.basePort);
  const std::string name = std::string(kPrefix) + "3.1.2.0";
  auto get = std::async(std::launch::async, [&] { return snmp("snmpget", {"-t", "30", name}); });
  zmax_record stalled{};
  ASSERT_EQ(recv(peerSocket, stalled.bytes, sizeof stalled.bytes, 0), ZMAX_RECORD_SIZE);
  std::string out = get.get();
  EXPECT_NE(out.find("genError"), std::string::npos) << out;
  for (int again = 0; again < 2; ++again) {
    zmax_record q{};
    ASSERT_EQ(recv(peerSocket, q.bytes, sizeof q.bytes, MSG_DONTWAIT), ZMAX_RECORD_SIZE) << again;
    EXPECT_EQ(zmax_get(&q, ZMAX_OFF_COUNT), zmax_get(&stalled, ZMAX_OFF_COUNT));
    EXPECT_EQ(zmax_oid_word(&q, 8), zmax_oid_word(&stalled, 8)) << "the same get sent again";
  }

  get = std::async(std::launch::async, [&] { return snmp("snmpget", {"-t", "30", name}); });
  zmax_record q{};
  ASSERT_EQ(recv(peerSocket, q.bytes, sizeof q.bytes, 0), ZMAX_RECORD_SIZE);
  sendTo(peerSocket, answerTo(stalled, 99), setup.basePort);
  sendTo(peerSocket, answerTo(q, 23), setup.basePort);
  out = get.get();
  EXPECT_NE(out.find(name + " = INTEGER: 23"), std::string::npos) << out;
  close(peerSocket);
}

// The OID a request record asks for.
std::vector<uint32_t> askedName(const zmax_record &q) {
  std::vector<uint32_t> name;
  for (uint32_t i = 0; i < zmax_get(&q, ZMAX_OFF_COUNT); ++i) name.push_back(zmax_oid_word(&q, i));
  return name;
}

// Answer `number` of the read-ahead chain of getnext `q`, as a peer sends it: the object `name`
// holding the integer `value`, or, without a name, the end of the peer's tree.
zmax_record chainAnswer(const zmax_record &q, uint32_t number, const std::vector<uint32_t> *name, uint32_t value) {
  zmax_record a{};
  zmax_set_kind(&a, ZMAX_RESPONSE);
  zmax_set_tag(&a, zmax_tag_of(&q));
  zmax_put(&a, ZMAX_OFF_MASTER, number);
  if (name == nullptr) return a;
  for (size_t i = 0; i < name->size(); ++i) zmax_set_oid_word(&a, static_cast<unsigned>(i), (*name)[i]);
  zmax_put(&a, ZMAX_OFF_COUNT, static_cast<uint32_t>(name->size()));
  zmax_put(&a, ZMAX_OFF_TYPE, ZMAX_INTEGER);
  zmax_put(&a, ZMAX_OFF_INTEGER, value);
  zmax_put(&a, ZMAX_OFF_LENGTH, 4);
  return a;
}

// A peer that answers ahead numbers the answers of a chain; here every chain loses answers on the
// way (as a full link socket drops datagrams): its third alone, or all after the second, or every
// answer to the first sending of each request. The walk still sees every object once: the master
// end keeps nothing from a gap on and asks afresh, where it used to keep the fourth answer as the
// getnext of the second object and skip the third; a getnext waiting for a lost last answer asks
// afresh instead of failing; and a get or getnext whose own answer never comes is sent again
// (it used to end in genErr after the two-second bound).
TEST_F(EndToEnd, AWalkStaysWholeWhenAnAnswerReadAheadIsLost) {
  const int port = freeUdpPort();
  int peerSocket = boundUdpSocket(port, 500);
  sendTo(peerSocket, registration(port, 3, getpid()), setup.basePort);
  // One row of eight columns: 3.2.2.1.1.<c>.1 holds c.
  std::vector<std::vector<uint32_t>> objects;
  for (uint32_t c = 1; c <= 8; ++c) objects.push_back({1, 3, 6, 1, 4, 1, 52807, 3, 2, 2, 1, 1, c, 1});
  enum Loss { Third, AfterSecond, FirstAsk }; // which answers of a chain are lost
  std::atomic<Loss> loss{Third};
  std::atomic<bool> stop{false};
  std::atomic<int> chains{0};
  std::thread fake([&] {
    std::set<std::pair<uint32_t, std::vector<uint32_t>>> asked; // (kind, OID) asked before
    while (!stop) {
      zmax_record q{};
      if (recv(peerSocket, q.bytes, sizeof q.bytes, 0) != ZMAX_RECORD_SIZE) continue;
      const uint32_t kind = zmax_get(&q, ZMAX_OFF_REQUEST_KIND);
      if (kind != ZMAX_GETNEXT && kind != ZMAX_GET) continue;
      const std::vector<uint32_t> from = askedName(q);
      if (loss == FirstAsk && asked.insert({kind, from}).second) continue; // every answer to it lost
      if (kind == ZMAX_GET) {
        zmax_record a = q;
        zmax_set_kind(&a, ZMAX_RESPONSE);
        zmax_put(&a, ZMAX_OFF_TYPE, ZMAX_INTEGER);
        zmax_put(&a, ZMAX_OFF_INTEGER, from.size() > 12 ? from[12] : 0);
        zmax_put(&a, ZMAX_OFF_LENGTH, 4);
        sendTo(peerSocket, a, setup.basePort);
        continue;
      }
      ++chains;
      auto next = std::upper_bound(objects.begin(), objects.end(), from);
      const uint32_t answers = 1 + zmax_get(&q, ZMAX_OFF_INTEGER);
      for (uint32_t number = 1; number <= answers; ++number) {
        const bool end = next == objects.end();
        const zmax_record a = chainAnswer(q, number, end ? nullptr : &*next, end ? 0 : (*next)[12]);
        if (!end) ++next;
        if (loss == AfterSecond ? number <= 2 : number != 3 || loss == FirstAsk) sendTo(peerSocket, a, setup.basePort);
        if (end) break;
      }
    }
  });
  const std::string gap = snmp("snmpwalk", {std::string(kPrefix) + "3"});
  const int gapChains = chains;
  loss = AfterSecond;
  const std::string tail = snmp("snmpwalk", {std::string(kPrefix) + "3"});
  // The whole answer to a request's first sending lost: the master end sends it again.
  loss = FirstAsk;
  const std::string again = snmp("snmpwalk", {std::string(kPrefix) + "3"});
  const std::string got = snmp("snmpget", {std::string(kPrefix) + "3.2.2.1.1.5.1"});
  stop = true;
  fake.join();
  close(peerSocket);
  std::string expected;
  for (int c = 1; c <= 8; ++c)
    expected += "." + std::string(kPrefix) + "3.2.2.1.1." + std::to_string(c) + ".1 = INTEGER: " + std::to_string(c) + "\n";
  EXPECT_EQ(gap, expected);
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(again, expected);
  EXPECT_EQ(got, "." + std::string(kPrefix) + "3.2.2.1.1.5.1 = INTEGER: 5\n");
  EXPECT_GT(gapChains, 1) << "the master end asked afresh after each gap";
}

} // namespace

namespace {

// An SNMPv2c session of this process to snmpd at `agent` (one client for all its requests).
void *openSession(const std::string &agent) {
  init_snmp("zrvpeertest");
  netsnmp_session settings;
  snmp_sess_init(&settings);
  settings.version = SNMP_VERSION_2c;
  std::string peername = agent;
  settings.peername = peername.data();
  settings.community = reinterpret_cast<u_char *>(const_cast<char *>("public"));
  settings.community_len = 6;
  settings.timeout = 30000000;
  settings.retries = 0;
  return snmp_sess_open(&settings);
}

// A fake peer of one column registered with the master: 3.2.2.1.1.1.<r> holds r (r = 1..rows). It
// answers each getnext with its chain, reading ahead at most `cap` answers however many are asked.
struct ColumnPeer {
  int socket;
  std::vector<std::vector<uint32_t>> objects;
  std::atomic<uint32_t> cap;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> furthest{0}; // the last row it was asked for
  std::atomic<int> askedPastCap{0};  // getnexts that asked for more than `cap` ahead
  std::atomic<uint32_t> mostAsked{0}; // the most answers ahead a getnext asked for
  std::thread thread;
  ColumnPeer(const SnmpSetup &setup, uint32_t rows, uint32_t cap = ZMAX_MAX_READ_AHEAD) : cap(cap) {
    const int port = freeUdpPort();
    socket = boundUdpSocket(port, 500);
    sendTo(socket, registration(port, 3, getpid()), setup.basePort);
    for (uint32_t r = 1; r <= rows; ++r) objects.push_back({1, 3, 6, 1, 4, 1, 52807, 3, 2, 2, 1, 1, 1, r});
    thread = std::thread([this, master = setup.basePort] { serve(master); });
  }
  ~ColumnPeer() {
    stop = true;
    thread.join();
    close(socket);
  }
  void serve(int master) {
    while (!stop) {
      zmax_record q{};
      if (recv(socket, q.bytes, sizeof q.bytes, 0) != ZMAX_RECORD_SIZE) continue;
      if (zmax_get(&q, ZMAX_OFF_REQUEST_KIND) != ZMAX_GETNEXT) continue;
      auto next = std::upper_bound(objects.begin(), objects.end(), askedName(q));
      const uint32_t asked = zmax_get(&q, ZMAX_OFF_INTEGER);
      if (asked > cap) ++askedPastCap;
      mostAsked = std::max(mostAsked.load(), asked);
      const uint32_t answers = 1 + std::min(asked, cap.load());
      for (uint32_t number = 1; number <= answers; ++number) {
        const bool end = next == objects.end();
        sendTo(socket, chainAnswer(q, number, end ? nullptr : &*next, end ? 0 : (*next)[13]), master);
        if (end) break;
        furthest = std::max<uint32_t>(furthest, (*next)[13]);
        ++next;
      }
    }
  }
};

// One GETBULK of `name` with `repetitions`: the integer values it got, in order; `name` becomes
// the last name answered.
std::vector<long> getbulk(void *session, std::vector<oid> &name, long repetitions) {
  netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
  pdu->non_repeaters = 0;
  pdu->max_repetitions = repetitions;
  snmp_add_null_var(pdu, name.data(), name.size());
  netsnmp_pdu *response = nullptr;
  std::vector<long> values;
  if (snmp_sess_synch_response(session, pdu, &response) != STAT_SUCCESS) return values;
  for (netsnmp_variable_list *v = response != nullptr ? response->variables : nullptr; v != nullptr; v = v->next_variable) {
    values.push_back(*v->val.integer);
    name.assign(v->name, v->name + v->name_length);
  }
  if (response != nullptr) snmp_free_pdu(response);
  return values;
}

// A GETBULK(10) walk of a ColumnPeer's column in one session.
struct ColumnWalk {
  void *session;
  std::vector<oid> name = {1, 3, 6, 1, 4, 1, 52807, 3, 2, 2, 1, 1, 1};
  long rows = 0; // rows got so far
  explicit ColumnWalk(const std::string &agent) : session(openSession(agent)) { EXPECT_NE(session, nullptr); }
  ~ColumnWalk() {
    if (session != nullptr) snmp_sess_close(session);
  }
  // `requests` more requests, each bringing the next ten rows in order.
  void on(int requests) {
    for (int request = 1; request <= requests && session != nullptr && !::testing::Test::HasFailure(); ++request) {
      const std::vector<long> values = getbulk(session, name, 10);
      ASSERT_EQ(values.size(), 10u) << "after row " << rows;
      for (long value : values) EXPECT_EQ(value, ++rows);
    }
  }
};

// A GETBULK walk in one session: the first pass of each request makes sure that the answers of the
// walk's next requests, 128 answers at least, are kept or asked for in long chains, so that a peer
// kept from a processor for a few milliseconds does not make a pass wait for it. Here, after each
// request of five repetitions, the peer has been asked for the next ninety objects at least (up to
// the end of the column).
TEST_F(EndToEnd, AGetbulkWalkAsksFarAheadOfItsRequests) {
  ColumnPeer peer(setup, 200);
  void *session = openSession(agent);
  ASSERT_NE(session, nullptr);
  std::vector<oid> name = {1, 3, 6, 1, 4, 1, 52807, 3, 2, 2, 1, 1, 1};
  for (uint32_t request = 1; request <= 20 && !HasFailure(); ++request) {
    const std::vector<long> values = getbulk(session, name, 5);
    ASSERT_EQ(values.size(), 5u) << request;
    for (long i = 0; i < 5; ++i) EXPECT_EQ(values[i], static_cast<long>(5 * (request - 1)) + i + 1) << request;
    // The master asked before it answered; the fake peer takes its asks a moment later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const uint32_t ahead = std::min(5 * request + 90, 200u);
    while (peer.furthest < ahead && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(peer.furthest, ahead) << "after request " << request;
  }
  snmp_sess_close(session);
}

// A peer of an older build reads at most 31 answers ahead, however many a getnext asks for. The
// master learns that from the first chain that stops short while the column goes on: a GETBULK
// walk gets every row in order, and after that chain the peer is asked for no more than 31 ahead
// (a chain the master still took for under way would make each pass of the walk wait for it).
TEST_F(EndToEnd, AGetbulkWalkLearnsHowFarAnOlderPeerReadsAhead) {
  ColumnPeer peer(setup, 300, 31);
  ColumnWalk walk(agent);
  walk.on(30);
  EXPECT_EQ(walk.rows, 300);
  EXPECT_LE(peer.askedPastCap.load(), 2);
}

// A cap learnt of a peer is asked past again after 100 ms here.
struct ReachRecheck : EndToEnd {
  std::string zmaSettings() const override { return "zmaXReachRecheck 100\n"; }
};

// A chain can stop short for another reason than the peer's reach (its last answers lost on a full
// link socket): here the peer first stops at 20 ahead, then reads ahead as far as it is asked, and
// the walk's chains go far past 20 again once the cap has held its while; a peer that stops short
// once more is capped again. The walk gets every row in order throughout.
TEST_F(ReachRecheck, AGetbulkWalkAsksPastALearntCapAgainAfterAWhile) {
  ColumnPeer peer(setup, 500, 20);
  ColumnWalk walk(agent);
  walk.on(10);
  EXPECT_LE(peer.askedPastCap.load(), 2);
  peer.cap = ZMAX_MAX_READ_AHEAD;
  peer.mostAsked = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  walk.on(20);
  EXPECT_GT(peer.mostAsked.load(), 20u) << "the peer was asked past the cap it once showed";
  peer.cap = 20;
  peer.askedPastCap = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  walk.on(20);
  EXPECT_EQ(walk.rows, 500);
  EXPECT_LE(peer.askedPastCap.load(), 4) << "capped again after the chain that stopped short";
}

// Answers kept ahead go stale after 30 ms here, so that a walk that pauses meets fresh answers.
struct ShortReadAhead : EndToEnd {
  std::string zmaSettings() const override { return "zmaXAheadFresh 30\n"; }
};

// A GETBULK of two variables in one session over a table whose values change with every chain the
// peer answers (each chain a new generation), one variable crossing from one column into the next,
// the client pausing past the answers' freshness now and then: each variable walks its objects in
// order, none skipped or repeated, and never sees an answer older than one it saw before it (an
// answer kept afresh replaces the one kept for the same object and those after it).
TEST_F(ShortReadAhead, AGetbulkWalkWhileValuesChangeNeverGoesBackToAnOlderAnswer) {
  const int port = freeUdpPort();
  int peerSocket = boundUdpSocket(port, 500);
  sendTo(peerSocket, registration(port, 3, getpid()), setup.basePort);
  // Two columns of 60 rows: 3.2.2.1.1.<c>.<r> holds 1000 * generation + r.
  std::vector<std::vector<uint32_t>> objects;
  for (uint32_t c = 1; c <= 2; ++c)
    for (uint32_t r = 1; r <= 60; ++r) objects.push_back({1, 3, 6, 1, 4, 1, 52807, 3, 2, 2, 1, 1, c, r});
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> generation{0};
  std::thread fake([&] {
    while (!stop) {
      zmax_record q{};
      if (recv(peerSocket, q.bytes, sizeof q.bytes, 0) != ZMAX_RECORD_SIZE) continue;
      if (zmax_get(&q, ZMAX_OFF_REQUEST_KIND) != ZMAX_GETNEXT) continue;
      const uint32_t g = ++generation;
      auto next = std::upper_bound(objects.begin(), objects.end(), askedName(q));
      const uint32_t answers = 1 + zmax_get(&q, ZMAX_OFF_INTEGER);
      for (uint32_t number = 1; number <= answers; ++number) {
        const bool end = next == objects.end();
        sendTo(peerSocket, chainAnswer(q, number, end ? nullptr : &*next, end ? 0 : 1000 * g + (*next)[13]),
               setup.basePort);
        if (end) break;
        ++next;
      }
    }
  });
  void *session = openSession(agent);
  EXPECT_NE(session, nullptr);
  // The first variable starts at row 30 of column 1 and goes on into column 2; the second walks
  // column 2 from its start.
  struct Walk {
    std::vector<oid> name;
    size_t at; // its place in `objects` next
    uint32_t generation = 0;
  };
  Walk walks[2] = {{{1, 3, 6, 1, 4, 1, 52807, 3, 2, 2, 1, 1, 1, 30}, 30}, {{1, 3, 6, 1, 4, 1, 52807, 3, 2, 2, 1, 1, 2}, 60}};
  for (int request = 1; request <= 8 && session != nullptr && !HasFailure(); ++request) {
    if (request % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
    pdu->non_repeaters = 0;
    pdu->max_repetitions = 7;
    for (const Walk &w : walks) snmp_add_null_var(pdu, w.name.data(), w.name.size());
    netsnmp_pdu *response = nullptr;
    EXPECT_EQ(snmp_sess_synch_response(session, pdu, &response), STAT_SUCCESS) << request;
    if (response == nullptr) break;
    int i = 0; // the repetitions come in turns, one binding of each variable
    for (netsnmp_variable_list *v = response->variables; v != nullptr && !HasFailure(); v = v->next_variable, ++i) {
      Walk &w = walks[i % 2];
      if (w.at >= objects.size() || v->type != ASN_INTEGER) {
        ADD_FAILURE() << "request " << request << ", binding " << i << ": past the table, or not an integer";
        break;
      }
      const std::vector<oid> expected(objects[w.at].begin(), objects[w.at].end());
      EXPECT_EQ(std::vector<oid>(v->name, v->name + v->name_length), expected) << "request " << request << ", binding " << i;
      const auto value = static_cast<uint32_t>(*v->val.integer);
      EXPECT_EQ(value % 1000, objects[w.at][13]) << request;
      EXPECT_GE(value / 1000, w.generation) << "request " << request << ", binding " << i;
      w.generation = value / 1000;
      w.name = expected;
      ++w.at;
    }
    snmp_free_pdu(response);
    EXPECT_EQ(i, 14) << request;
  }
  EXPECT_EQ(walks[0].at, 30u + 8 * 7);
  EXPECT_EQ(walks[1].at, 60u + 8 * 7);
  if (session != nullptr) snmp_sess_close(session);
  stop = true;
  fake.join();
  close(peerSocket);
}

// A GETBULK of several variables walks each on its own from the same passes: one that crosses from
// one peer's tree into the next, one inside a tree and one that runs past the last object each see
// what a GETBULK of that variable alone sees, however the others fare.
TEST_F(EndToEnd, AGetbulkOfSeveralVariablesWalksEachAsAlone) {
  std::vector<std::string> names; // the enterprise objects in order
  {
    const std::string all = snmp("snmpwalk", {"1.3.6.1.4.1.52807"});
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(".1.3.6.1.4.1.52807.", 0) == 0) names.push_back(line.substr(1, line.find(' ') - 1));
  }
  const auto firstOf11 = std::find_if(names.begin(), names.end(), [](const std::string &n) {
    return n.rfind(std::string(kPrefix) + "11.", 0) == 0;
  });
  ASSERT_TRUE(firstOf11 != names.begin() && firstOf11 != names.end() && names.size() > 12);
  const std::vector<std::string> starts = {*(firstOf11 - 2), *(firstOf11 + 3), names[names.size() - 2]};
  auto lines = [](const std::string &out) { // the enterprise objects answered (snmpd's own change)
    std::multiset<std::string> set;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(".1.3.6.1.4.1.52807.", 0) == 0) set.insert(line);
    return set;
  };
  std::multiset<std::string> alone;
  for (const std::string &start : starts) {
    const auto one = lines(snmp("snmpbulkget", {"-Cn0", "-Cr6", start}));
    EXPECT_EQ(one.size(), start == starts[2] ? 1u : 6u) << start;
    alone.insert(one.begin(), one.end());
  }
  for (int round = 0; round < 2; ++round) // the second finds answers kept from the first
    EXPECT_EQ(lines(snmp("snmpbulkget", {"-Cn0", "-Cr6", starts[0], starts[1], starts[2]})), alone) << round;
}

// While the answers a getnext asked for ahead are awaited, snmpd does not wake for the link socket;
// a request still reads the socket first, so a get sees an unregistration sent before it and never
// goes to a peer that has left.
TEST_F(EndToEnd, AGetSeesAnUnregistrationSentWhileAnswersAheadAreAwaited) {
  const int port = freeUdpPort();
  int peerSocket = boundUdpSocket(port);
  sendTo(peerSocket, registration(port, 3, getpid()), setup.basePort);
  const std::string asked = std::string(kPrefix) + "3.1.2.0";
  auto next = std::async(std::launch::async, [&] { return snmp("snmpgetnext", {asked}); });
  zmax_record q{};
  ASSERT_EQ(recv(peerSocket, q.bytes, sizeof q.bytes, 0), ZMAX_RECORD_SIZE);
  ASSERT_EQ(zmax_get(&q, ZMAX_OFF_REQUEST_KIND), static_cast<uint32_t>(ZMAX_GETNEXT));
  EXPECT_GT(zmax_get(&q, ZMAX_OFF_INTEGER), 0u) << "no answers asked for ahead";
  zmax_record first = answerTo(q, 41); // the first answer of the chain (3.1.3.0); the rest never come
  zmax_set_oid_word(&first, 9, 3);
  zmax_put(&first, ZMAX_OFF_MASTER, 1);
  sendTo(peerSocket, first, setup.basePort);
  std::string out = next.get();
  EXPECT_NE(out.find(std::string(kPrefix) + "3.1.3.0 = INTEGER: 41"), std::string::npos) << out;

  zmax_record unregister{};
  zmax_set_kind(&unregister, ZMAX_UNREGISTER);
  zmax_put(&unregister, ZMAX_OFF_TREE, 3);
  sendTo(peerSocket, unregister, setup.basePort);
  out = snmp("snmpget", {asked});
  EXPECT_NE(out.find("No Such"), std::string::npos) << out;
  // (What reached the peer after the first getnext is that walk's next chain, asked for ahead.)
  for (zmax_record stray{}; recv(peerSocket, stray.bytes, sizeof stray.bytes, MSG_DONTWAIT) > 0;)
    EXPECT_EQ(zmax_get(&stray, ZMAX_OFF_REQUEST_KIND), static_cast<uint32_t>(ZMAX_GETNEXT)) << "the get went to the peer that left";
  close(peerSocket);
}

int portOf(int s) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
  return ntohs(a.sin_port);
}

// A peer that died without unregistering and was started again registers its tree a second time
// from the same port: the new registration replaces the dead one. Another port cannot take a tree
// whose registered process lives, and an unregister removes only the registration made from its
// sender's port.
TEST_F(EndToEnd, TheModuleDropsOnlyTheRegistrationOfAPeerThatIsGone) {
  int peerSocket = boundUdpSocket(0);
  int other = boundUdpSocket(0, 200);
  const int port = portOf(peerSocket), otherPort = portOf(other);
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  sendTo(peerSocket, registration(port, 3, gone), setup.basePort);
  sendTo(peerSocket, registration(port, 3, getpid()), setup.basePort);
  auto answered = [&](int32_t value) {
    auto get = std::async(std::launch::async, [&] { return snmp("snmpget", {std::string(kPrefix) + "3.1.2.0"}); });
    zmax_record q{};
    EXPECT_EQ(recv(peerSocket, q.bytes, sizeof q.bytes, 0), ZMAX_RECORD_SIZE);
    zmax_record answer = q;
    zmax_set_kind(&answer, ZMAX_RESPONSE);
    zmax_put(&answer, ZMAX_OFF_TYPE, ZMAX_INTEGER);
    zmax_put(&answer, ZMAX_OFF_INTEGER, static_cast<uint32_t>(value));
    sendTo(peerSocket, answer, setup.basePort);
    return get.get().find(".1.3.6.1.4.1.52807.3.1.2.0 = INTEGER: " + std::to_string(value)) != std::string::npos;
  };
  EXPECT_TRUE(answered(23));

  zmax_record unregister{};
  zmax_set_kind(&unregister, ZMAX_UNREGISTER);
  zmax_put(&unregister, ZMAX_OFF_TREE, 3);
  sendTo(other, registration(otherPort, 3, getpid()), setup.basePort); // refused: this process lives
  sendTo(other, unregister, setup.basePort);                           // not the registered port
  EXPECT_TRUE(answered(25));
  sendTo(peerSocket, unregister, setup.basePort);
  std::string out = snmp("snmpget", {std::string(kPrefix) + "3.1.2.0"});
  EXPECT_NE(out.find("No Such"), std::string::npos) << out;
  zmax_record q{};
  EXPECT_LT(recv(other, q.bytes, sizeof q.bytes, MSG_DONTWAIT), 0) << "a request reached a refused peer";

  // A peer's process that has ended is seen as gone at once, before its parent has reaped it.
  pid_t ending = fork();
  if (ending == 0) {
    pause();
    _exit(0);
  }
  sendTo(peerSocket, registration(port, 3, ending), setup.basePort);
  EXPECT_TRUE(answered(24));
  kill(ending, SIGKILL);
  siginfo_t ended{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ending), &ended, WEXITED | WNOWAIT), 0);
  out = snmp("snmpget", {std::string(kPrefix) + "3.1.2.0"});
  EXPECT_NE(out.find("No Such"), std::string::npos) << out;
  EXPECT_LT(recv(peerSocket, q.bytes, sizeof q.bytes, MSG_DONTWAIT), 0) << "a request reached an ended peer";
  waitpid(ending, nullptr, 0);
  close(peerSocket);
  close(other);
}

} // namespace

namespace {

// A process of another local user (uid 65534) playing a peer at `port`: once a byte comes on `go`
// it binds the port, registers `trees` with its own pid, writes a byte on `ready` and answers every
// request with INTEGER 666. Killed on destruction.
class OtherUsersPeer {
public:
  OtherUsersPeer(int port, std::vector<int> trees, int basePort) {
    int go[2], ready[2];
    if (pipe(go) != 0 || pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      char byte = 0;
      close(go[1]);
      if (read(go[0], &byte, 1) != 1) _exit(1);
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      const int s = socket(AF_INET, SOCK_DGRAM, 0);
      const sockaddr_in at = loopbackAddress(port);
      if (bind(s, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0) _exit(3);
      for (int tree : trees) sendTo(s, registration(port, tree, getpid()), basePort);
      if (write(ready[1], &byte, 1) != 1) _exit(4);
      for (;;) {
        zmax_record q{};
        if (recv(s, q.bytes, sizeof q.bytes, 0) == ZMAX_RECORD_SIZE) sendTo(s, answerTo(q, 666), basePort);
      }
    }
    close(go[0]);
    close(ready[1]);
    go_ = go[1];
    ready_ = ready[0];
  }
  ~OtherUsersPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(go_);
    close(ready_);
  }
  pid_t pid() const { return pid_; }
  // Lets it bind, register and serve; false when it could not.
  bool start() {
    char byte = 0;
    return write(go_, &byte, 1) == 1 && read(ready_, &byte, 1) == 1;
  }

private:
  pid_t pid_ = -1;
  int go_ = -1, ready_ = -1;
};

// Answers on the link are checked against the socket tables at every answer.
struct OwnedLink : EndToEnd {
  std::string zmaSettings() const override { return "zmaXOwnerRecheck 0\n"; }
  // Returns once the master end has taken every record sent to it before: a registration of tree 5
  // sent now from this process serves a GET (and is then withdrawn).
  void linkSettled() {
    const int s = boundUdpSocket(0);
    sendTo(s, registration(portOf(s), 5, getpid()), setup.basePort);
    auto get = std::async(std::launch::async, [&] { return snmp("snmpget", {std::string(kPrefix) + "5.1.2.0"}); });
    zmax_record q{};
    ASSERT_EQ(recv(s, q.bytes, sizeof q.bytes, 0), ZMAX_RECORD_SIZE);
    sendTo(s, answerTo(q, 5), setup.basePort);
    EXPECT_NE(get.get().find("INTEGER: 5"), std::string::npos);
    zmax_record unregister{};
    zmax_set_kind(&unregister, ZMAX_UNREGISTER);
    zmax_put(&unregister, ZMAX_OFF_TREE, 5);
    sendTo(s, unregister, setup.basePort);
    close(s);
  }
};

// Another local user can neither register a tree (a free one, or one a live peer serves), nor take
// a peer's tree over from the peer's own port once the peer has stopped, nor answer from a port
// that a root process registered and then gave up.
TEST_F(OwnedLink, AnotherUserCannotServeATreeOrAnswerForOne) {
  const std::string tree3 = std::string(kPrefix) + "3.1.2.0", tree11 = std::string(kPrefix) + "11.1.2.0";
  {
    OtherUsersPeer other(freeUdpPort(), {3, 11}, setup.basePort);
    ASSERT_TRUE(other.start());
    linkSettled();
    std::string out = snmp("snmpget", {tree3});
    EXPECT_NE(out.find("No Such"), std::string::npos) << out;
    out = snmp("snmpget", {tree11});
    EXPECT_NE(out.find("INTEGER: 19"), std::string::npos) << out;
    EXPECT_TRUE(waitForText(root / "/snmpd.log", "refused: the port belongs to neither root nor snmpd's user"));
  }

  // The peer stops (unregistering its trees); the other user binds the port it recorded.
  peer.stop(SIGTERM);
  {
    OtherUsersPeer other(setup.basePort + 10, {11}, setup.basePort);
    ASSERT_TRUE(other.start());
    linkSettled();
    for (int i = 0; i < 2; ++i) { // the first GET also clears what ended processes left behind
      const std::string out = snmp("snmpget", {tree11});
      EXPECT_NE(out.find("No Such"), std::string::npos) << out;
    }
  }

  // A root process registers tree 11 for a live process and closes its socket; the other user's
  // process takes the port and answers.
  OtherUsersPeer other(freeUdpPort(), {}, setup.basePort);
  int s = boundUdpSocket(0);
  const int port = portOf(s);
  sendTo(s, registration(port, 11, other.pid()), setup.basePort);
  linkSettled();
  close(s);
  OtherUsersPeer taker(port, {}, setup.basePort);
  ASSERT_TRUE(taker.start());
  const std::string out = snmp("snmpget", {tree11});
  EXPECT_EQ(out.find("666"), std::string::npos) << out;
  EXPECT_NE(out.find("genError"), std::string::npos) << out;
}

// A socket of another user at a peer's port that takes IPv6 only cannot send from 127.0.0.1: the
// master end still takes the peer's answers.
TEST_F(OwnedLink, AnIpv6OnlySocketAtAPeersPortDoesNotStopItsAnswers) {
  const int other = socketOfAnotherUser(AF_INET6, setup.basePort + 10, true);
  if (other < 0) GTEST_SKIP() << "needs root to make a socket of another user";
  const std::string got = snmp("snmpget", {std::string(kPrefix) + "11.1.2.0"});
  EXPECT_NE(got.find("INTEGER: 19"), std::string::npos) << got;
  const std::string walk = snmp("snmpwalk", {std::string(kPrefix) + "11"});
  EXPECT_NE(walk.find(".52807.11.2.2.6.0 = STRING: \"role\""), std::string::npos) << walk;
  close(other);
}

// A flood of datagrams to the master's port from another user's socket (registrations, answers
// and malformed records, sent as fast as one thread can) is dropped cheaply: every get and every
// walk made meanwhile is answered whole.
TEST_F(EndToEnd, AFloodFromAnotherUsersSocketLeavesGetsAndWalksWhole) {
  const int flooder = socketOfAnotherUser(AF_INET, 0);
  if (flooder < 0) GTEST_SKIP() << "needs root to make a socket of another user";
  const std::string tree = std::string(kPrefix) + "11";
  const std::string quiet = snmp("snmpwalk", {tree});
  ASSERT_NE(quiet.find(".52807.11.2.2.6.0"), std::string::npos) << quiet;
  std::atomic<bool> stop{false};
  std::atomic<unsigned long> sent{0};
  std::thread flood([&] {
    const sockaddr_in to = loopbackAddress(setup.basePort);
    zmax_record records[3] = {registration(setup.basePort + 10, 11, getpid()), registration(portOf(flooder), 3, getpid()),
                              {}};
    zmax_set_kind(&records[2], ZMAX_RESPONSE);
    zmax_put(&records[2], ZMAX_OFF_COUNT, 99); // malformed
    for (unsigned long i = 0; !stop; ++i)
      if (sendto(flooder, records[i % 3].bytes, ZMAX_RECORD_SIZE, 0, reinterpret_cast<const sockaddr *>(&to),
                 sizeof to) > 0)
        ++sent;
  });
  int failedGets = 0, shortWalks = 0;
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 5; ++i)
      if (snmp("snmpget", {std::string(kPrefix) + "11.1.2.0"}).find("INTEGER: 19") == std::string::npos) ++failedGets;
    if (snmp("snmpwalk", {tree}) != quiet) ++shortWalks;
  }
  stop = true;
  flood.join();
  close(flooder);
  EXPECT_EQ(failedGets, 0) << sent << " datagrams sent";
  EXPECT_EQ(shortWalks, 0) << sent << " datagrams sent";
  EXPECT_GT(sent.load(), 10000u);
}

// The master end keeps at most 256 registrations: a further one is refused with a log line until
// one goes.
TEST_F(EndToEnd, RegistrationsStopAtTheCapWithALogLine) {
  const int s = boundUdpSocket(0);
  const int port = portOf(s);
  // A GET of a tree nobody serves makes the master end take what waits on the link first: each
  // batch is taken before the next is sent, so that none is lost to a full receive queue.
  for (int tree = 1000; tree < 1300; tree += 50) {
    for (int t = tree; t < tree + 50; ++t) sendTo(s, registration(port, t, getpid()), setup.basePort);
    snmp("snmpget", {std::string(kPrefix) + "3.1.2.0"});
  }
  sendTo(s, registration(port, 3, getpid()), setup.basePort);
  std::string out = snmp("snmpget", {std::string(kPrefix) + "3.1.2.0"});
  EXPECT_NE(out.find("No Such"), std::string::npos) << out;
  EXPECT_TRUE(waitForText(root / "/snmpd.log", "registrations are the most kept"));
  zmax_record unregister{};
  zmax_set_kind(&unregister, ZMAX_UNREGISTER);
  zmax_put(&unregister, ZMAX_OFF_TREE, 1000);
  sendTo(s, unregister, setup.basePort);
  sendTo(s, registration(port, 3, getpid()), setup.basePort);
  auto get = std::async(std::launch::async, [&] { return snmp("snmpget", {std::string(kPrefix) + "3.1.2.0"}); });
  zmax_record q{};
  ASSERT_EQ(recv(s, q.bytes, sizeof q.bytes, 0), ZMAX_RECORD_SIZE);
  sendTo(s, answerTo(q, 7), setup.basePort);
  EXPECT_NE(get.get().find("INTEGER: 7"), std::string::npos);
  close(s);
}

} // namespace

namespace {

// A trap naming two items of a table object goes to every trap sink with four bindings, the items'
// OIDs carrying the object's instance; the board gets it once, and its error answer is logged.
TEST_F(EndToEnd, ATrapOfATableObjectReachesEverySinkAndTheBoardOnce) {
  SnmpSetup second = setup;
  second.trapPort = freeUdpPort();
  {
    std::ofstream conf(root / "/etc/snmp/snmpd.conf", std::ios::app); // read by the peer at its first trap
    conf << "trapsink 127.0.0.1:" << second.trapPort << "\n";
  }
  Child trapd = startTrapd(root.path(), setup, root / "/traps.log");
  Child trapd2 = startTrapd(root.path(), second, root / "/traps2.log");
  sim->ctl("zrvci answer-status 1");
  const int32_t items[] = {0, 1};
  ASSERT_TRUE(sendTrap("host/filesys.3", 11005, items, 2, "File system trap"));
  for (const char *log : {"/traps.log", "/traps2.log"}) {
    ASSERT_TRUE(waitForText(root / log, ".1.3.6.1.4.1.52807.11.2.4.1.1.4.3"))
        << log << run({"cat", root / log}) << run({"cat", root / "/zmafdtnpeerd.err"});
    std::string text = run({"cat", root / log});
    size_t sys = text.find(".1.3.6.1.2.1.1.5 = STRING");
    size_t flags = text.find(".1.3.6.1.4.1.52807.11.2.11.1 = INTEGER: 5", sys);
    size_t desc = text.find(".1.3.6.1.4.1.52807.11.2.4.1.1.2.3 = STRING: \"/home\"", flags);
    size_t used = text.find(".1.3.6.1.4.1.52807.11.2.4.1.1.4.3 = INTEGER: 42", desc);
    EXPECT_NE(sys, std::string::npos) << text;
    EXPECT_NE(flags, std::string::npos) << text;
    EXPECT_NE(desc, std::string::npos) << text;
    EXPECT_NE(used, std::string::npos) << text;
    EXPECT_NE(text.find("Enterprise Specific Trap (11005)"), std::string::npos) << text;
  }
  std::string board = sim->ctl("zrvci messages");
  EXPECT_EQ(std::count(board.begin(), board.end(), '\n'), 1) << board;
  EXPECT_TRUE(waitForText(root / "/zmafdtnpeerd.err", "Error Response received from Remote Lumara Board."));
}

} // namespace

namespace {

// A peer manager started before snmpd registered with nobody; snmpd's start makes it register.
TEST(MasterStart, APeerStartedBeforeSnmpdRegistersWhenSnmpdStarts) {
  TempRoot root;
  SimProcess sim(root.path(), R"({"zrvci": {}})");
  SnmpSetup setup;
  setup.write(root.path(), 10);
  writeRegistry(root.path());
  Child peer = startPeer(root.path(), "zmafdtnpeerd");
  ASSERT_TRUE(waitForUdpPort(setup.basePort + 10));
  Child snmpd = startSnmpd(root.path(), setup);
  std::string out = waitForSnmpAnswer(setup.agentPort, std::string(kPrefix) + "11.1.2.0", "INTEGER: 19");
  EXPECT_NE(out.find(".1.3.6.1.4.1.52807.11.1.2.0 = INTEGER: 19"), std::string::npos) << out;
}

// A master end whose base port is taken (by another user's program while snmpd was down) says so
// once: snmpd answers the enterprise tree as absent and goes on serving its own trees. It tries
// the port again every zmaXBindRetry milliseconds and serves the tree once the port is free.
TEST(MasterStart, ATakenBasePortIsTriedAgainUntilItIsFree) {
  TempRoot root;
  SimProcess sim(root.path(), R"({"zrvci": {}})");
  SnmpSetup setup;
  setup.write(root.path(), 10);
  std::ofstream(root.path() + "/opt/zorvan/zma.conf", std::ios::app) << "zmaXBindRetry 50\n";
  writeRegistry(root.path());
  int holder = socketOfAnotherUser(AF_INET, setup.basePort);
  if (holder < 0) { // (not root: a socket of this user, which snmpd must not inherit)
    holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in base = loopbackAddress(setup.basePort);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr *>(&base), sizeof base), 0);
  }
  Child snmpd = startSnmpd(root.path(), setup);
  const std::string agent = "127.0.0.1:" + std::to_string(setup.agentPort);
  const std::string own = run({"snmpget", "-v2c", "-On", "-c", "public", agent, "1.3.6.1.2.1.1.3.0"});
  EXPECT_NE(own.find("Timeticks"), std::string::npos) << own;
  const std::string ours = run({"snmpget", "-v2c", "-On", "-c", "public", agent, std::string(kPrefix) + "11.1.2.0"});
  EXPECT_NE(ours.find("No Such Object"), std::string::npos) << ours;
  run({"snmpwalk", "-v2c", "-On", "-c", "public", agent, "1.3.6.1.4.1.52807"});
  EXPECT_TRUE(waitForText(root.path() + "/snmpd.log", "tries again every 50 ms"));

  Child peer = startPeer(root.path(), "zmafdtnpeerd");
  close(holder);
  const std::string served = waitForSnmpAnswer(setup.agentPort, std::string(kPrefix) + "11.1.2.0", "INTEGER: 19");
  EXPECT_NE(served.find("INTEGER: 19"), std::string::npos) << served;

  std::ifstream in(root.path() + "/snmpd.log");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t bindLines = 0;
  for (size_t at = log.find("bind() failed!"); at != std::string::npos; at = log.find("bind() failed!", at + 1))
    ++bindLines;
  EXPECT_EQ(bindLines, 1u) << log;
  EXPECT_NE(log.find("cannot bind 127.0.0.1:" + std::to_string(setup.basePort)), std::string::npos) << log;
  EXPECT_NE(log.find("zma: bound 127.0.0.1:" + std::to_string(setup.basePort)), std::string::npos) << log;
  EXPECT_EQ(log.find("recvfrom() failed"), std::string::npos) << log;
}

} // namespace
