// The peer manager's side of the zmaX link, with the test playing the master agent: registration,
// answers, record validation, the master's restart and the stop sequence.
#include "peer.h"
#include "peer_fixture.h"
#include "test_agent.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"
#include "zmax.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zrv::peertest;
using zrv::testing::TempRoot;

// The test's master end: a socket on the base port.
class Master {
public:
  explicit Master(int base) : base_(base), fd_(boundUdpSocket(base, 100)) {}
  ~Master() { close(fd_); }
  // The next record, waiting at most about `ms` (generous: the peer may be slow to start on a busy
  // machine; a record ends the wait at once); false when none came.
  bool receive(zmax_record &r, int ms = 30000) {
    for (int waited = 0; waited < ms; waited += 100) {
      unsigned char buf[1500];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n == ZMAX_RECORD_SIZE) {
        std::memcpy(r.bytes, buf, sizeof r.bytes);
        return true;
      }
    }
    return false;
  }
  void sendRaw(const void *data, size_t length, int port, int fromFd = -1) {
    sockaddr_in to = loopbackAddress(port);
    sendto(fromFd >= 0 ? fromFd : fd_, data, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  }
  static zmax_record request(int kind, std::vector<uint32_t> oid) {
    zmax_record r{};
    zmax_set_kind(&r, ZMAX_REQUEST);
    zmax_put(&r, ZMAX_OFF_REQUEST_KIND, static_cast<uint32_t>(kind));
    for (size_t i = 0; i < oid.size(); ++i) zmax_set_oid_word(&r, static_cast<unsigned>(i), oid[i]);
    zmax_put(&r, ZMAX_OFF_COUNT, static_cast<uint32_t>(oid.size()));
    return r;
  }
  int base() const { return base_; }

private:
  int base_;
  int fd_;
};

std::vector<uint32_t> oidOf(const zmax_record &r) {
  std::vector<uint32_t> out;
  for (unsigned i = 0; i < zmax_get(&r, ZMAX_OFF_COUNT) && i < ZMAX_MAX_OID; ++i) out.push_back(zmax_oid_word(&r, i));
  return out;
}

std::vector<uint32_t> enterprise(std::vector<uint32_t> tail) {
  std::vector<uint32_t> o = {1, 3, 6, 1, 4, 1, 52807};
  o.insert(o.end(), tail.begin(), tail.end());
  return o;
}

struct Fixture {
  TempRoot root;
  int base = freeUdpPortPair(10);
  Master master{base};
  Child peer;
  Fixture() {
    root.writeFile("/opt/zorvan/zma.conf", "zmaXSocketBase " + std::to_string(base) + "\n");
    peer = startPeer(root.path(), "zmafdtnpeerd");
  }
  // Waits for the three registrations and connects a test agent; false when either fails.
  bool withAgent() {
    zmax_record r;
    for (int i = 0; i < 3; ++i)
      if (!master.receive(r)) return false;
    return findMailbox(ZRV_BUILD_FOUNDATION, peer, root / "/zmafdtnpeerd.err") && connectAgent("testagent");
  }
};

TEST(PeerLink, RegistersItsTreesAndAnswersFromTheRegistry) {
  Fixture f;
  for (uint32_t tree : {10u, 11u, 21u}) {
    zmax_record r;
    ASSERT_TRUE(f.master.receive(r)) << tree;
    EXPECT_EQ(zmax_kind_of(&r), ZMAX_REGISTER);
    EXPECT_EQ(zmax_get(&r, ZMAX_OFF_PORT), static_cast<uint32_t>(f.base + 10));
    EXPECT_EQ(zmax_get(&r, ZMAX_OFF_REG_TREE), tree);
    EXPECT_EQ(zmax_get(&r, ZMAX_OFF_PID), static_cast<uint32_t>(f.peer.pid()));
    EXPECT_STREQ(reinterpret_cast<const char *>(r.bytes + ZMAX_OFF_DESCRIPTION), "Foundation_Peer");
  }
  struct Case {
    int kind;
    std::vector<uint32_t> request, answer; // empty answer: the error answer
    int32_t value;
  } cases[] = {
      {ZMAX_GET, enterprise({11, 1, 2, 0}), enterprise({11, 1, 2, 0}), 19},
      {ZMAX_GETNEXT, enterprise({10}), enterprise({10, 1, 1, 0}), 1},
      {ZMAX_GETNEXT, enterprise({11, 1, 1, 0}), enterprise({11, 1, 2, 0}), 19},
      {ZMAX_GETNEXT, enterprise({21, 1, 3, 0}), {}, 0},
      {ZMAX_GET, enterprise({11, 2, 2, 1, 0}), {}, 0},
      {ZMAX_RESERVE1, enterprise({11, 2, 1, 4, 1, 0}), enterprise({11, 2, 1, 4, 1, 0}), 0},
  };
  for (const Case &c : cases) {
    zmax_record q = Master::request(c.kind, c.request);
    f.master.sendRaw(q.bytes, sizeof q.bytes, f.base + 10);
    zmax_record a;
    ASSERT_TRUE(f.master.receive(a)) << c.kind;
    EXPECT_EQ(zmax_kind_of(&a), ZMAX_RESPONSE);
    EXPECT_EQ(oidOf(a), c.answer);
    if (c.answer.empty()) {
      EXPECT_EQ(zmax_get(&a, ZMAX_OFF_TYPE), static_cast<uint32_t>(ZMAX_NO_VALUE));
      EXPECT_EQ(zmax_oid_word(&a, 0), 0u);
    } else {
      EXPECT_EQ(zmax_get(&a, ZMAX_OFF_TYPE), static_cast<uint32_t>(ZMAX_INTEGER));
      EXPECT_EQ(static_cast<int32_t>(zmax_get(&a, ZMAX_OFF_INTEGER)), c.value);
    }
  }
}

// A getnext asking for answers ahead gets them at once, each the getnext of the one before, all
// carrying the request's tag and numbered 1, 2, ... in turn; the chain ends with the end of the tree.
// The answer to a get is not numbered.
TEST(PeerLink, AnswersAheadCarryTheRequestsTagAndEndWithTheTree) {
  Fixture f;
  zmax_record r;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.master.receive(r));
  zmax_record q = Master::request(ZMAX_GETNEXT, enterprise({10}));
  zmax_set_tag(&q, 0x123456);
  zmax_put(&q, ZMAX_OFF_INTEGER, 5);
  f.master.sendRaw(q.bytes, sizeof q.bytes, f.base + 10);
  const std::vector<std::vector<uint32_t>> chain = {enterprise({10, 1, 1, 0}), enterprise({10, 1, 2, 0}),
                                                    enterprise({10, 1, 3, 0}), {}};
  uint32_t number = 0;
  for (const auto &expected : chain) {
    zmax_record a;
    ASSERT_TRUE(f.master.receive(a));
    EXPECT_EQ(zmax_kind_of(&a), ZMAX_RESPONSE);
    EXPECT_EQ(zmax_tag_of(&a), 0x123456u);
    EXPECT_EQ(zmax_get(&a, ZMAX_OFF_MASTER), ++number);
    EXPECT_EQ(oidOf(a), expected);
  }
  EXPECT_FALSE(f.master.receive(r, 300)) << "an answer past the end of the tree";
  f.master.sendRaw(Master::request(ZMAX_GET, enterprise({10, 1, 1, 0})).bytes, ZMAX_RECORD_SIZE, f.base + 10);
  ASSERT_TRUE(f.master.receive(r));
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_MASTER), 0u);
}

TEST(PeerLink, DropsMalformedRecordsAndStrangers) {
  Fixture f;
  zmax_record r;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.master.receive(r));
  zmax_record good = Master::request(ZMAX_GET, enterprise({11, 1, 2, 0}));
  // Short, too many OID words, an oversized value, an unknown request kind, and a good request
  // from a socket that is not the master's.
  f.master.sendRaw(good.bytes, 100, f.base + 10);
  zmax_record longOid = good;
  zmax_put(&longOid, ZMAX_OFF_COUNT, 31);
  f.master.sendRaw(longOid.bytes, sizeof longOid.bytes, f.base + 10);
  zmax_record bigValue = good;
  zmax_put(&bigValue, ZMAX_OFF_LENGTH, 257);
  f.master.sendRaw(bigValue.bytes, sizeof bigValue.bytes, f.base + 10);
  zmax_record badKind = good;
  zmax_put(&badKind, ZMAX_OFF_REQUEST_KIND, 99);
  f.master.sendRaw(badKind.bytes, sizeof badKind.bytes, f.base + 10);
  int stranger = socket(AF_INET, SOCK_DGRAM, 0);
  f.master.sendRaw(good.bytes, sizeof good.bytes, f.base + 10, stranger);
  EXPECT_FALSE(f.master.receive(r, 300));
  close(stranger);
  f.master.sendRaw(good.bytes, sizeof good.bytes, f.base + 10);
  ASSERT_TRUE(f.master.receive(r));
  EXPECT_EQ(static_cast<int32_t>(zmax_get(&r, ZMAX_OFF_INTEGER)), 19);
  EXPECT_TRUE(waitForText(f.root / "/zmafdtnpeerd.err", "malformed record"));
}

TEST(PeerLink, MasterRestartMakesThePeerRegisterAgain) {
  Fixture f;
  zmax_record r;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.master.receive(r));
  zmax_record restarted{};
  zmax_set_kind(&restarted, ZMAX_RESTARTED);
  f.master.sendRaw(restarted.bytes, sizeof restarted.bytes, f.base + 10);
  std::vector<int> kinds, trees;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(f.master.receive(r)) << i;
    kinds.push_back(zmax_kind_of(&r));
    trees.push_back(static_cast<int>(zmax_get(&r, kinds.back() == ZMAX_REGISTER ? ZMAX_OFF_REG_TREE : ZMAX_OFF_TREE)));
  }
  EXPECT_EQ(kinds, (std::vector<int>{2, 2, 2, 1, 1, 1}));
  EXPECT_EQ(trees, (std::vector<int>{10, 11, 21, 10, 11, 21}));
}

TEST(PeerLink, StopUnregistersTellsTheAgentsAndRemovesTheMailbox) {
  Fixture f;
  ASSERT_TRUE(f.withAgent());
  const int mailbox = peer_mbox;
  zmax_record r;
  int status = f.peer.stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  for (int tree : {10, 11, 21}) {
    ASSERT_TRUE(f.master.receive(r)) << tree;
    EXPECT_EQ(zmax_kind_of(&r), ZMAX_UNREGISTER);
    EXPECT_EQ(static_cast<int>(zmax_get(&r, ZMAX_OFF_TREE)), tree);
  }
  // The mailbox is gone (an agent waiting on it gets the exit command first: see below).
  struct msqid_ds ds;
  EXPECT_EQ(msgctl(mailbox, IPC_STAT, &ds), -1);
  EXPECT_TRUE(waitForText(f.root / "/zmafdtnpeerd.err", "Connect agent:"));
}

} // namespace

namespace {

TEST(PeerLink, SetsGoThroughTheOwnerCutToTheItemAndReadOnlyItemsAreRefused) {
  Fixture f;
  writeRegistry(f.root.path());
  zmax_record r;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.master.receive(r));
  ASSERT_TRUE(findMailbox(ZRV_BUILD_FOUNDATION, f.peer, f.root / "/zmafdtnpeerd.err"));

  // A 12-byte value for an 8-byte string item: the agent gets 8 bytes, the eighth 0; the answer
  // echoes the 12 bytes with that byte changed.
  zmax_record set = Master::request(ZMAX_COMMIT, enterprise({11, 2, 2, 6, 0}));
  std::memcpy(set.bytes + ZMAX_OFF_VALUE, "abcdefghijkl", 12);
  zmax_put(&set, ZMAX_OFF_LENGTH, 12);
  f.master.sendRaw(set.bytes, sizeof set.bytes, f.base + 10);
  for (int phase : {1, 2}) {
    auto m = receiveOwn();
    ASSERT_FALSE(m.empty()) << phase;
    ASSERT_EQ(zrv_check_set_request(header(m), static_cast<int>(m.size())), 0);
    const set_request *s = zrv_set_request_of(header(m));
    EXPECT_EQ(s->phase, phase);
    EXPECT_EQ(s->value_length, 8);
    EXPECT_EQ(std::memcmp(zrv_set_request_value(header(m)), "abcdefg\0", 8), 0);
    if (phase == 1) { // a stray ack of an older request does not end the wait; the main loop drops it
      agentmsg stray = *header(m);
      stray.sequence -= 1000;
      reply(&stray, MBOX_ACK);
      EXPECT_TRUE(receiveOwn(200).empty()) << "the commit went ahead on the stray ack";
    }
    reply(header(m), MBOX_ACK);
  }
  ASSERT_TRUE(f.master.receive(r));
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_TYPE), static_cast<uint32_t>(ZMAX_OCTETS));
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_LENGTH), 12u);
  EXPECT_EQ(std::memcmp(r.bytes + ZMAX_OFF_VALUE, "abcdefg\0ijkl", 12), 0);

  // A read-only item: the error answer, and nothing reaches the agent.
  zmax_record readOnly = Master::request(ZMAX_COMMIT, enterprise({11, 2, 2, 1, 0}));
  f.master.sendRaw(readOnly.bytes, sizeof readOnly.bytes, f.base + 10);
  ASSERT_TRUE(f.master.receive(r));
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_COUNT), 0u);
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_TYPE), static_cast<uint32_t>(ZMAX_NO_VALUE));
  EXPECT_TRUE(receiveOwn(200).empty());

  // Refused by the agent: the error answer.
  zmax_record poll = Master::request(ZMAX_COMMIT, enterprise({11, 2, 1, 4, 1, 0}));
  zmax_put(&poll, ZMAX_OFF_INTEGER, 300);
  f.master.sendRaw(poll.bytes, sizeof poll.bytes, f.base + 10);
  auto m = receiveOwn();
  ASSERT_FALSE(m.empty());
  int32_t whole = 0;
  std::memcpy(&whole, zrv_set_request_value(header(m)), 4);
  EXPECT_EQ(whole, 300);
  reply(header(m), MBOX_NAK);
  ASSERT_TRUE(f.master.receive(r));
  EXPECT_EQ(zmax_get(&r, ZMAX_OFF_TYPE), static_cast<uint32_t>(ZMAX_NO_VALUE));
}

TEST(PeerLink, StorageBuildDaemonisesAndServesItsTrees) {
  TempRoot root;
  const int base = freeUdpPortPair(3);
  Master master(base);
  root.writeFile("/opt/zorvan/zma.conf", "zmaXSocketBase " + std::to_string(base) + "\n");
  Child starter({zrv::testing::builtProgram("zmastorpeerd")}, root / "/start.out", root / "/start.err");
  int status = starter.stop(0); // signal 0: just wait for the front process
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<uint32_t> trees;
  pid_t daemon = -1;
  zmax_record r;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(master.receive(r)) << i;
    EXPECT_EQ(zmax_get(&r, ZMAX_OFF_PORT), static_cast<uint32_t>(base + 3));
    trees.push_back(zmax_get(&r, ZMAX_OFF_REG_TREE));
    daemon = static_cast<pid_t>(zmax_get(&r, ZMAX_OFF_PID));
  }
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) kill(pid, SIGKILL);
    }
  } reaper{daemon};
  EXPECT_EQ(trees, (std::vector<uint32_t>{3, 5, 7, 8, 14, 16}));
  EXPECT_STREQ(reinterpret_cast<const char *>(r.bytes + ZMAX_OFF_DESCRIPTION), "Storage_Peer");
  zmax_record q = Master::request(ZMAX_GET, enterprise({8, 1, 2, 0}));
  master.sendRaw(q.bytes, sizeof q.bytes, base + 3);
  ASSERT_TRUE(master.receive(r));
  EXPECT_EQ(static_cast<int32_t>(zmax_get(&r, ZMAX_OFF_INTEGER)), 11);
  kill(daemon, SIGTERM);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(master.receive(r)) << i;
    EXPECT_EQ(zmax_kind_of(&r), ZMAX_UNREGISTER);
  }
  reaper.pid = -1;
}

} // namespace

namespace {

// Commands that end the peer manager: exit, stop-all and any unknown command.
TEST(PeerLink, MailboxCommandsThatStopThePeerManager) {
  struct Case {
    int command;
    const char *logged; // null: nothing particular
  } cases[] = {{MBOX_EXIT, nullptr}, {MBOX_STOP_ALL, nullptr}, {99, "Unknown mail command: 99  (PEER3006)"}};
  for (const Case &c : cases) {
    Fixture f;
    zmax_record r;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.master.receive(r));
    ASSERT_TRUE(findMailbox(ZRV_BUILD_FOUNDATION, f.peer, f.root / "/zmafdtnpeerd.err"));
    agentmsg m{};
    m.type = ZRV_MBOX_PEER_TYPE;
    m.queue = peer_mbox;
    m.replyto = getpid();
    m.command = c.command;
    ASSERT_EQ(zrv_msgsnd(peer_mbox, &m, sizeof m), static_cast<int>(sizeof m));
    for (int tree : {10, 11, 21}) {
      ASSERT_TRUE(f.master.receive(r)) << c.command << " " << tree;
      EXPECT_EQ(zmax_kind_of(&r), ZMAX_UNREGISTER);
    }
    int status = f.peer.stop(0);
    ASSERT_TRUE(WIFEXITED(status)) << c.command;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.command;
    if (c.logged) {
      EXPECT_TRUE(waitForText(f.root / "/zmafdtnpeerd.err", c.logged));
    }
  }
}

} // namespace

namespace {

// Whether a thread of this process is asleep (blocked in a system call).
bool asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// An agent that waits on the family mailbox for its own messages when the peer manager stops gets
// the command the stop sends it, although the mailbox is removed right after: SIGTERM sends exit,
// stop-all sends stop-all and then no exit.
TEST(PeerLink, AnAgentWaitingOnTheMailboxGetsTheStopCommand) {
  struct Case {
    int signal;  // 0: the stop-all command instead
    int command; // what the agent gets
  } cases[] = {{SIGTERM, MBOX_EXIT}, {0, MBOX_STOP_ALL}};
  for (const Case &c : cases) {
    Fixture f;
    ASSERT_TRUE(f.withAgent());
    const int mailbox = peer_mbox;
    std::atomic<pid_t> tid{0};
    std::vector<int> commands; // every command the agent received, in order
    std::thread agent([&] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      std::vector<unsigned char> buffer(ZRV_MBOX_MAX_RECORD + 8);
      if (zrv_msgrcv(-2, buffer.data(), ZRV_MBOX_MAX_RECORD, 0) > 0) // blocking
        commands.push_back(reinterpret_cast<agentmsg *>(buffer.data())->command);
      for (int i = 0; i < 20; ++i) { // anything sent after it, until the mailbox is gone
        int n = zrv_msgrcv(-2, buffer.data(), ZRV_MBOX_MAX_RECORD, 1);
        if (n < 0) break;
        if (n > 0) commands.push_back(reinterpret_cast<agentmsg *>(buffer.data())->command);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    for (int i = 0; i < 3000 && (tid == 0 || !asleep(tid)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // well inside the receive

    int status = 0;
    if (c.signal != 0) {
      status = f.peer.stop(c.signal);
    } else {
      agentmsg m{};
      m.type = ZRV_MBOX_PEER_TYPE;
      m.queue = mailbox;
      m.replyto = getpid();
      m.command = MBOX_STOP_ALL;
      ASSERT_EQ(zrv_msgsnd(mailbox, &m, sizeof m), static_cast<int>(sizeof m));
      status = f.peer.stop(0);
    }
    struct msqid_ds ds;
    if (msgctl(mailbox, IPC_STAT, &ds) == 0) { // the peer left the mailbox: wake the agent
      agentmsg wake{};
      wake.type = getpid();
      zrv_msgsnd(mailbox, &wake, sizeof wake);
      msgctl(mailbox, IPC_RMID, nullptr);
      ADD_FAILURE() << "the mailbox was not removed";
    }
    agent.join();
    ASSERT_TRUE(WIFEXITED(status)) << c.command;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.command;
    EXPECT_EQ(commands, std::vector<int>{c.command});
  }
}

// An agent record starts its program found on PATH, with the argument texts up to the first empty
// one; a program that cannot be started ends its child with 255.
TEST(PeerLink, AgentRecordsStartTheirProgramWithTheirArguments) {
  struct Case {
    const char *name;
    std::vector<const char *> args;
    int status;
  } cases[] = {
      {"sh", {"-c", "exit 7"}, 7},
      {"sh", {"-c", "exit $#", "zero", "one", "", "two"}, 1},
      {"zrv-no-such-agent-program", {}, 255},
  };
  for (const Case &c : cases) {
    agent_record record{};
    std::snprintf(record.name, sizeof record.name, "%s", c.name);
    for (size_t i = 0; i < c.args.size(); ++i)
      std::snprintf(record.args[i], sizeof record.args[i], "%s", c.args[i]);
    const int pid = do_fork(&record);
    ASSERT_GT(pid, 0) << c.name;
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name << " " << c.args.size();
  }
  EXPECT_EQ(is_shutdown_inprogress(), 0);
}

} // namespace

namespace {

// While a socket of another local user holds the master's port (snmpd is down), the peer answers
// none of its records: no get is answered and no set reaches an agent. Once root's socket holds
// the port again, the peer answers it.
TEST(PeerLink, TakesRequestsOnlyFromASocketOfRootOrSnmpdsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a socket of another user";
  TempRoot root;
  const int base = freeUdpPortPair(10);
  root.writeFile("/opt/zorvan/zma.conf", "zmaXSocketBase " + std::to_string(base) + "\nzmaXOwnerRecheck 0\n");
  writeRegistry(root.path());
  const int forged = socketOfAnotherUser(AF_INET, base);
  ASSERT_GE(forged, 0);
  Child peer = startPeer(root.path(), "zmafdtnpeerd");
  ASSERT_TRUE(waitForUdpPort(base + 10, 30000, &peer));
  ASSERT_TRUE(findMailbox(ZRV_BUILD_FOUNDATION, peer, root / "/zmafdtnpeerd.err"));
  ASSERT_TRUE(connectAgent("testagent"));
  zmax_record set = Master::request(ZMAX_COMMIT, enterprise({11, 2, 2, 6, 0}));
  std::memcpy(set.bytes + ZMAX_OFF_VALUE, "forged", 6);
  zmax_put(&set, ZMAX_OFF_LENGTH, 6);
  const zmax_record get = Master::request(ZMAX_GET, enterprise({11, 1, 2, 0}));
  for (const zmax_record *r : {static_cast<const zmax_record *>(&set), &get}) {
    const sockaddr_in to = loopbackAddress(base + 10);
    sendto(forged, r->bytes, sizeof r->bytes, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
  }
  ASSERT_TRUE(waitForText(root / "/zmafdtnpeerd.err", "a socket there belongs to another user"));
  EXPECT_TRUE(receiveOwn(300).empty()) << "a forged set reached the agent";
  unsigned char buffer[1500];
  ssize_t n;
  while ((n = recv(forged, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
    EXPECT_NE(buffer[0], ZMAX_RESPONSE) << "the peer answered another user's socket";
  close(forged);

  Master master(base);
  master.sendRaw(get.bytes, sizeof get.bytes, base + 10);
  zmax_record a;
  ASSERT_TRUE(master.receive(a));
  EXPECT_EQ(zmax_kind_of(&a), ZMAX_RESPONSE);
  EXPECT_EQ(static_cast<int32_t>(zmax_get(&a, ZMAX_OFF_INTEGER)), 19);
}

// A peer manager whose port is taken says so, tries again every zmaXBindRetry milliseconds, and
// registers and serves once the port is free.
TEST(PeerLink, APeerWhosePortIsTakenBindsAndRegistersOnceItIsFree) {
  TempRoot root;
  const int base = freeUdpPortPair(10);
  root.writeFile("/opt/zorvan/zma.conf", "zmaXSocketBase " + std::to_string(base) + "\nzmaXBindRetry 50\n");
  // (Not inherited by the peer, which would then hold its own port.)
  const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in port = loopbackAddress(base + 10);
  ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr *>(&port), sizeof port), 0);
  Master master(base);
  Child peer = startPeer(root.path(), "zmafdtnpeerd");
  ASSERT_TRUE(waitForText(root / "/zmafdtnpeerd.err", "bind() failed!, errno = 98"));
  zmax_record r;
  EXPECT_FALSE(master.receive(r, 300)) << "registered from a port it does not hold";
  close(holder);
  for (uint32_t tree : {10u, 11u, 21u}) {
    ASSERT_TRUE(master.receive(r)) << tree << root.readFile("/zmafdtnpeerd.err");
    EXPECT_EQ(zmax_kind_of(&r), ZMAX_REGISTER);
    EXPECT_EQ(zmax_get(&r, ZMAX_OFF_REG_TREE), tree);
  }
  const zmax_record get = Master::request(ZMAX_GET, enterprise({11, 1, 2, 0}));
  master.sendRaw(get.bytes, sizeof get.bytes, base + 10);
  ASSERT_TRUE(master.receive(r));
  EXPECT_EQ(static_cast<int32_t>(zmax_get(&r, ZMAX_OFF_INTEGER)), 19);
  EXPECT_TRUE(waitForText(root / "/zmafdtnpeerd.err", "after"));
}

} // namespace
