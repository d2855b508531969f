// The frame as a peer manager meets it: a test agent program against a mailbox that the test
// process itself serves as the peer manager.
#include "snmp_services.h"
#include "testing/temp_root.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/mailbox.h"
#include "zrvagent/registry.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using zrv::snmptest::Child;
using Message = std::vector<unsigned char>;

const agentmsg *header(const Message &m) { return reinterpret_cast<const agentmsg *>(m.data()); }

class FrameTest : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;

  void SetUp() override {
    zrv::testing::makeDirs(root / "/var/spool/zorvan/storage/registry");
    zrv::testing::makeDirs(root / "/opt/zorvan/storage");
    zrv::testing::makeDirs(root / "/tmp");
    // A recording mail program where the frame runs "/bin/mail".
    root.writeFile("/bin/mail", "#!/bin/sh\necho \"ARGS $*\" >> \"$ZRV_ROOT/mail.log\"\ncat >> \"$ZRV_ROOT/mail.log\"\n",
                   0755);
    setenv("ZRV_AGENT_SECOND_MS", "50", 1);
    zrv_select_agent_build(ZRV_BUILD_STORAGE);
    peer_mbox = -1;
  }
  void TearDown() override {
    if (peer_mbox >= 0) zrv_delete(peer_mbox);
    peer_mbox = -1;
    unsetenv("ZRV_AGENT_SECOND_MS");
  }

  Child startAgent(const std::vector<std::string> &args) {
    std::vector<std::string> argv{ZRV_TEST_AGENT, "-f"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child(argv, root / "/agent.out", root / "/agent.err");
  }

  void openMailbox() {
    peer_mbox = zrv_msgget(0, 0);
    ASSERT_GE(peer_mbox, 0);
  }

  // The next message for the peer manager (queue peer_mbox: type 1) or addressed to this process
  // (any other queue argument), within 30 s.
  Message receive(int queue) {
    Message m(ZRV_MBOX_MAX_RECORD + 8);
    for (int i = 0; i < 6000; ++i) {
      int n = zrv_msgrcv(queue, m.data(), ZRV_MBOX_MAX_RECORD, 1);
      if (n > 0) {
        m.resize(static_cast<size_t>(n));
        return m;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }
  Message receivePeer() { return receive(peer_mbox); }
  // The next message for the peer manager other than a connect request. On a loaded machine the
  // agent's wait for an answer to its connect request can end before the answer comes (a poll
  // signal ends it); the agent then asks again, and the repeated request is answered here too.
  Message receivePeerAfterConnect() {
    while (true) {
      Message m = receivePeer();
      if (m.empty() || header(m)->command != MBOX_CONNECT) return m;
      acknowledge(m);
    }
  }
  void acknowledge(const Message &m) {
    agentmsg a{};
    a.type = header(m)->replyto;
    a.queue = peer_mbox;
    a.replyto = getpid();
    a.sequence = header(m)->sequence;
    a.command = MBOX_ACK;
    zrv_msgsnd(peer_mbox, &a, sizeof a);
  }
  Message receiveOwn() { return receive(-2); }

  void send(pid_t agent, int command, int sequence, const void *payload = nullptr, int length = 0) {
    Message m(sizeof(agentmsg) + static_cast<size_t>(length) + 4, 0);
    auto *h = reinterpret_cast<agentmsg *>(m.data());
    h->type = agent;
    h->queue = peer_mbox;
    h->replyto = getpid();
    h->sequence = sequence;
    h->command = command;
    if (length) std::memcpy(m.data() + sizeof(agentmsg), payload, static_cast<size_t>(length));
    ASSERT_GT(zrv_msgsnd(peer_mbox, m.data(), static_cast<int>(sizeof(agentmsg)) + length), 0);
  }

  // Takes the agent's connect request and acknowledges it.
  pid_t acceptConnect() {
    Message m = receivePeer();
    if (m.empty()) return -1;
    EXPECT_EQ(header(m)->command, MBOX_CONNECT);
    EXPECT_EQ(m.size(), 21u + std::strlen("zmaframetest"));
    EXPECT_STREQ(reinterpret_cast<const char *>(m.data() + sizeof(agentmsg)), "zmaframetest");
    acknowledge(m);
    return header(m)->replyto;
  }

  // Sends one command and returns the answer's command word (0 when none came).
  int ask(pid_t agent, int command, int sequence, const void *payload = nullptr, int length = 0) {
    send(agent, command, sequence, payload, length);
    Message answer = receiveOwn();
    if (answer.empty()) return 0;
    EXPECT_EQ(header(answer)->sequence, sequence);
    EXPECT_EQ(header(answer)->type, getpid()) << "addressed to the sender's reply-to";
    return header(answer)->command;
  }

  int set(pid_t agent, int item, const void *value, int length, int sequence) {
    int size = 0;
    agentmsg *m = zrv_make_set_request("frametest/obj.1", agent, 2, item, value, length, &size);
    EXPECT_NE(m, nullptr);
    int rc = ask(agent, MBOX_SET_REQUEST, sequence, reinterpret_cast<char *>(m) + sizeof(agentmsg),
                 size - static_cast<int>(sizeof(agentmsg)));
    std::free(m);
    return rc;
  }
};

TEST_F(FrameTest, TrapsWithoutPeerAreMailedThenDeliveredInOrder) {
  Child agent = startAgent({"-p", "1", "-T", "3"});
  ASSERT_TRUE(zrv::snmptest::waitForText(root / "/mail.log", "Trap-ID=7003"));
  std::string mail = root.readFile("/mail.log");
  size_t count = 0;
  for (size_t at = 0; (at = mail.find("ARGS -s KQ Agent Trap Alert root\n", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 3u) << mail;
  EXPECT_NE(mail.find("Trap-ID=7001\n\nframe test trap 1\n\n"), std::string::npos) << mail;

  openMailbox();
  ASSERT_EQ(acceptConnect(), agent.pid());
  for (int i = 1; i <= 3; ++i) {
    Message m = receivePeerAfterConnect();
    ASSERT_FALSE(m.empty());
    ASSERT_EQ(header(m)->command, MBOX_TRAP);
    ASSERT_EQ(zrv_check_trap_record(header(m), static_cast<int>(m.size())), 0);
    const trap_record *t = zrv_trap_record_of(header(m));
    EXPECT_EQ(t->trap_id, 7000 + i);
    EXPECT_STREQ(t->name, "frametest/obj.1");
    EXPECT_EQ(t->index_count, 1);
    EXPECT_EQ(t->index[0], 1);
    ASSERT_EQ(t->item_count, 2);
    EXPECT_EQ(zrv_trap_record_items(header(m))[1], 2);
    std::string text = "Trap-ID=" + std::to_string(7000 + i) + "\n\nframe test trap " + std::to_string(i) + "\n";
    EXPECT_EQ(zrv_trap_record_text(header(m)), text);
    EXPECT_EQ(t->total, static_cast<int>(273 + 4 * 2 + text.size()));
  }
  int status = agent.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  Message bye = receivePeerAfterConnect();
  ASSERT_FALSE(bye.empty());
  EXPECT_EQ(header(bye)->command, MBOX_DISCONNECT);
  EXPECT_EQ(access((root / "/var/spool/zorvan/storage/registry/frametest.cleanup").c_str(), F_OK), 0);
}

TEST_F(FrameTest, CommandsFromThePeerManager) {
  openMailbox();
  Child agent = startAgent({"-p", "1000"});
  pid_t pid = acceptConnect();
  ASSERT_EQ(pid, agent.pid());

  EXPECT_EQ(ask(pid, MBOX_PING, 7), MBOX_ACK);
  int32_t off = 0, on = 1;
  EXPECT_EQ(ask(pid, MBOX_SETS, 8, &off, 4), MBOX_NAK);
  int32_t value = 42;
  EXPECT_EQ(set(pid, 0, &value, 4, 9), MBOX_NAK) << "sets are off";
  EXPECT_EQ(ask(pid, MBOX_SETS, 10, &on, 4), MBOX_ACK);
  EXPECT_EQ(set(pid, 3, &value, 4, 11), MBOX_NAK) << "item number = item count";
  EXPECT_EQ(set(pid, 2, &value, 4, 12), MBOX_NAK) << "read-only item";
  EXPECT_EQ(set(pid, 1, "abcdefgh", 8, 13), MBOX_NAK) << "no room left for the text's terminator";
  EXPECT_EQ(set(pid, 1, "abcdefg", 7, 14), MBOX_ACK);
  EXPECT_EQ(set(pid, 0, &value, 4, 15), MBOX_ACK);
  std::unique_ptr<obj, decltype(&std::free)> o(
      get_obj((root / "/var/spool/zorvan/storage/registry/frametest/obj.1").c_str()), &std::free);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(*static_cast<int32_t *>(item_value(o.get(), 0)), 42);
  ASSERT_NE(item_value(o.get(), 1), nullptr);
  EXPECT_STREQ(static_cast<char *>(item_value(o.get(), 1)), "abcdefg");
  EXPECT_EQ(ask(pid, MBOX_TRAPS, 16, &off, 4), MBOX_NAK);

  // A stop from the peer manager drops the connection; the agent runs on and connects again.
  send(pid, MBOX_EXIT, 17);
  EXPECT_EQ(acceptConnect(), pid);
  EXPECT_FALSE(agent.exited());
  EXPECT_EQ(ask(pid, MBOX_PING, 18), MBOX_ACK);

  // An unknown command is logged and also ends the connection.
  send(pid, 99, 19);
  EXPECT_EQ(acceptConnect(), pid);
  EXPECT_TRUE(zrv::snmptest::waitForText(root / "/agent.err", "Unknown mail command: 99  (PEER3006)"));
  int status = agent.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
