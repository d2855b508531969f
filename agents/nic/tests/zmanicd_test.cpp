// zmanicd as a program: its command line, and its answers to a master agent on the zmaX link
// (played here by the test on the base port).
#include "nic_fixture.h"
#include "snmp_services.h"
#include "testing/sim_process.h"
#include "testing/temp_root.h"
#include "zmax.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace zrv::nictest {
namespace {

using zrv::snmptest::Child;

TEST(ZmanicdOptions, RefusedCommandLines) {
  zrv::testing::TempRoot root;
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } const cases[] = {
      {{"-p", "9"}, ": Bad poll time argument 9, minimum is 10\n"},
      {{"-s", "MAYBE"}, ": Bad set argument: MAYBE\n"},
      {{"-t", "MAYBE"}, ": Bad trap argument: MAYBE\n"},
      {{"-x"}, ": Unknown command line option: x\nUSAGE "},
      {{"-h"}, "  -p arg : Poll frequency in seconds (default 20)\n                                     (minimum 10)\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> argv = {zrv::testing::builtProgram("zmanicd")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string err = root / "/err";
    std::remove(err.c_str());
    Child p(argv, root / "/out", err);
    const int status = p.stop(0); // waits for the end without a signal
    const std::string text = slurp(err);
    SCOPED_TRACE(text);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(text.find(c.message), std::string::npos);
    EXPECT_NE(text.find("ERROR: zmanic could not start\n"), std::string::npos);
    EXPECT_EQ(text.find("zmanic started"), std::string::npos);
  }
}

// The test process as the master agent: a socket on the zmaX base port.
class FakeMaster : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  int base = 0;
  int socket_ = -1;
  Child agent;

  void start(const std::vector<std::string> &options = {}) {
    base = zrv::snmptest::freeUdpPortPair(18);
    root.writeFile("/opt/zorvan/zma.conf", "zmaXSocketBase " + std::to_string(base) + "\n");
    socket_ = zrv::snmptest::boundUdpSocket(base, 30000);
    std::vector<std::string> argv = {zrv::testing::builtProgram("zmanicd")};
    argv.insert(argv.end(), options.begin(), options.end());
    agent = Child(argv, root / "/zmanicd.out", root / "/zmanicd.err");
    zmax_record r = receive();
    ASSERT_EQ(zmax_kind_of(&r), ZMAX_REGISTER);
    EXPECT_STREQ(reinterpret_cast<const char *>(r.bytes + ZMAX_OFF_DESCRIPTION), "zrvnicd");
    EXPECT_EQ(zmax_get(&r, ZMAX_OFF_REG_TREE), 18u);
    EXPECT_EQ(zmax_get(&r, ZMAX_OFF_PORT), static_cast<uint32_t>(base + 18));
  }
  void TearDown() override {
    if (socket_ >= 0) close(socket_);
  }

  zmax_record receive() {
    zmax_record r{};
    ssize_t n = recv(socket_, r.bytes, sizeof r.bytes, 0);
    EXPECT_EQ(n, ZMAX_RECORD_SIZE);
    return r;
  }

  zmax_record ask(int kind, std::vector<uint32_t> oid, int32_t integer = 0, uint32_t length = 4) {
    zmax_record q{};
    zmax_set_kind(&q, ZMAX_REQUEST);
    zmax_put(&q, ZMAX_OFF_REQUEST_KIND, static_cast<uint32_t>(kind));
    for (size_t i = 0; i < oid.size(); ++i) zmax_set_oid_word(&q, static_cast<unsigned>(i), oid[i]);
    zmax_put(&q, ZMAX_OFF_COUNT, static_cast<uint32_t>(oid.size()));
    zmax_put(&q, ZMAX_OFF_INTEGER, static_cast<uint32_t>(integer));
    zmax_put(&q, ZMAX_OFF_LENGTH, length);
    sockaddr_in to = zrv::snmptest::loopbackAddress(base + 18);
    sendto(socket_, q.bytes, sizeof q.bytes, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    return receive();
  }

  static std::vector<uint32_t> nic(std::initializer_list<uint32_t> below) {
    std::vector<uint32_t> o = {1, 3, 6, 1, 4, 1, 52807, 18};
    o.insert(o.end(), below);
    return o;
  }
  static std::vector<uint32_t> oidOf(const zmax_record &r) {
    std::vector<uint32_t> o;
    for (unsigned i = 0; i < zmax_get(&r, ZMAX_OFF_COUNT); ++i) o.push_back(zmax_oid_word(&r, i));
    return o;
  }
};

TEST_F(FakeMaster, AnswersGetsGetnextsAndSets) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The bare prefix: the first variable's instance.
  zmax_record r = ask(ZMAX_GETNEXT, nic({}));
  EXPECT_EQ(oidOf(r), nic({1, 1, 0}));
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_TYPE), 1u);
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_INTEGER), 1u);

  r = ask(ZMAX_GET, nic({1, 2, 0}));
  EXPECT_EQ(oidOf(r), nic({1, 2, 0}));
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_INTEGER), 7u);

  // A set of a read-only object: type 1, integer 4, the request's OID.
  r = ask(ZMAX_RESERVE1, nic({1, 1, 0}), 3);
  EXPECT_EQ(oidOf(r), nic({1, 1, 0}));
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_TYPE), 1u);
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_INTEGER), 4u);

  // Poll period: 0 is refused in reserve 1, 5 in action (under the minimum), 15 is taken.
  const auto poll = nic({2, 1, 4, 1, 0});
  r = ask(ZMAX_RESERVE1, poll, 0);
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_COUNT), 0u);
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_TYPE), 1u);
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_INTEGER), 10u);
  r = ask(ZMAX_RESERVE1, poll, 5);
  EXPECT_EQ(oidOf(r), poll);
  r = ask(ZMAX_ACTION, poll, 5);
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_COUNT), 0u);
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_INTEGER), 10u);
  r = ask(ZMAX_RESERVE1, poll, 15, 8);
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_INTEGER), 8u); // an integer of 8 bytes
  for (int phase : {ZMAX_RESERVE1, ZMAX_RESERVE2, ZMAX_ACTION, ZMAX_COMMIT}) {
    r = ask(phase, poll, 15);
    EXPECT_EQ(oidOf(r), poll) << phase;
  }
  r = ask(ZMAX_GET, poll);
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_INTEGER), 15u);

  // Failures: a column without an instance, a getnext past the last VLAN column, a short OID.
  for (const auto &[kind, oid] : std::vector<std::pair<int, std::vector<uint32_t>>>{
           {ZMAX_GET, nic({2, 3, 1, 1, 5})}, {ZMAX_GETNEXT, nic({2, 4, 1, 1, 5, 1})}, {ZMAX_GET, {1, 3, 6, 1, 4, 1, 52807}}}) {
    r = ask(kind, oid);
    EXPECT_EQ(zmax_get(&r, ZMAX_OFF_COUNT), 0u);
    EXPECT_EQ(zmax_get(&r, ZMAX_OFF_TYPE), 0u);
  }
  EXPECT_NE(slurp(root / "/zmanicd.err").find("ERROR: bad OID length (-1,-1), 128, "), std::string::npos);

  // A stop signal unregisters the tree; the agent ends with status 1.
  kill(agent.pid(), SIGTERM);
  r = receive();
  EXPECT_EQ(zmax_kind_of(&r), ZMAX_UNREGISTER);
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_TREE), 18u);
  const int status = agent.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// Read-ahead: a getnext that asks for further answers (the integer field) is answered at once
// with the records a walk of plain getnexts gets one by one, up to the error answer at the end of
// the tree and no further, numbered 1, 2, ... in turn; a count above 31 reads 31 ahead, a negative
// one none.
TEST_F(FakeMaster, ReadAheadAnswersAsAPlainWalkDoes) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto same = [](zmax_record a, zmax_record b) { // all but the answer's number
    zmax_put(&a, ZMAX_OFF_MASTER, 0);
    zmax_put(&b, ZMAX_OFF_MASTER, 0);
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
  };
  std::vector<zmax_record> walk;
  for (std::vector<uint32_t> at = nic({});;) {
    zmax_record r = ask(ZMAX_GETNEXT, at);
    walk.push_back(r);
    if (zmax_get(&r, ZMAX_OFF_COUNT) == 0) break;
    at = oidOf(r);
    ASSERT_LT(walk.size(), 2000u);
  }
  ASSERT_GE(walk.size(), 4u);
  struct Case {
    size_t from; // the walk's answer whose getnext is asked (walk.size(): the bare prefix)
    int32_t readAhead;
    size_t answers; // records that come
  } const cases[] = {
      {walk.size(), 2, 3},
      {walk.size(), -5, 1},
      {walk.size() - 4, 31, 3}, // the last two objects, then the end of the tree
      {walk.size() - 3, 1000, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.from);
    const std::vector<uint32_t> at = c.from == walk.size() ? nic({}) : oidOf(walk[c.from]);
    const size_t first = c.from == walk.size() ? 0 : c.from + 1;
    std::vector<zmax_record> got = {ask(ZMAX_GETNEXT, at, c.readAhead)};
    while (got.size() < c.answers) got.push_back(receive());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(same(got[i], walk[first + i])) << i;
      EXPECT_EQ(zmax_get(&got[i], ZMAX_OFF_MASTER), i + 1);
    }
    // Nothing more follows: the next record is the answer to the next request.
    const zmax_record r = ask(ZMAX_GET, nic({1, 2, 0}));
    EXPECT_EQ(oidOf(r), nic({1, 2, 0}));
  }
}

TEST_F(FakeMaster, DisabledSetsRefuseThePollPeriodAfterTheOptionsApply) {
  ASSERT_NO_FATAL_FAILURE(start({"-s", "NOT_OK", "-p", "30"}));
  zmax_record r = ask(ZMAX_GET, nic({2, 1, 4, 1, 0}));
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_INTEGER), 30u);
  r = ask(ZMAX_ACTION, nic({2, 1, 4, 1, 0}), 40);
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_COUNT), 0u);
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_INTEGER), 10u);
}

} // namespace
} // namespace zrv::nictest
