// Mailbox messaging: keys, queue life, records and a round trip between two processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_path.h"
#include "testing/temp_root.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/mailbox.h"

namespace {

// A host root with the storage family directory, the storage build selected; removes the mailbox.
struct Family {
  zrv::testing::TempRoot root;
  Family() {
    zrv::testing::makeDirs(root.path() + "/opt/zorvan/storage");
    zrv_select_agent_build(ZRV_BUILD_STORAGE);
    peer_mbox = -1;
    main_pid = 0;
  }
  ~Family() {
    if (peer_mbox >= 0)
      zrv_delete(peer_mbox);
    peer_mbox = -1;
    main_pid = 0;
    zrv_select_agent_build(ZRV_BUILD_NONE);
  }
};

struct Bare {
  agentmsg h;
  char spare[4];
};

TEST(Mailbox, KeyCreationAndLookup) {
  Family fam;
  EXPECT_EQ(zrv_find("zmascsid"), -1); // no mailbox yet
  testing::internal::CaptureStderr();
  int id = zrv_msgget(0, 0);
  testing::internal::GetCapturedStderr();
  ASSERT_GE(id, 0);
  EXPECT_EQ(peer_mbox, id);
  key_t key = zrv_ftok("/opt/zorvan/storage", 90915);
  EXPECT_EQ(msgget(key, 0), id);
  EXPECT_EQ(zrv_find("ignored"), id);
  struct msqid_ds ds;
  ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600);
  unsigned long msgmnb = 16384;
  if (FILE *f = fopen("/proc/sys/kernel/msgmnb", "r")) {
    if (fscanf(f, "%lu", &msgmnb) != 1)
      msgmnb = 16384;
    fclose(f);
  }
  // Raising the limit needs CAP_SYS_RESOURCE; without it the queue keeps the default (and it is logged).
  EXPECT_TRUE(ds.msg_qbytes == msgmnb + 4096 || ds.msg_qbytes == msgmnb) << ds.msg_qbytes;

  // A mailbox left by an earlier run is removed with its messages.
  Bare m{};
  m.h.type = 1;
  m.h.command = MBOX_PING;
  ASSERT_EQ(zrv_msgsnd(id, &m, 20), 20);
  int id2 = zrv_msgget(0, 0);
  ASSERT_GE(id2, 0);
  EXPECT_NE(id2, id);
  EXPECT_EQ(msgctl(id, IPC_STAT, &ds), -1);
  char buf[64];
  EXPECT_EQ(zrv_msgrcv(peer_mbox, buf, sizeof buf, 1), 0); // empty: nothing waiting
  EXPECT_EQ(zrv_msgctl(id2, 2), 0);
  EXPECT_EQ(zrv_msgctl(id2, 1), 0);
  EXPECT_EQ(msgctl(id2, IPC_STAT, &ds), -1);
  peer_mbox = -1;
}

// A bounded receive ends when a record arrives, well before its bound, and with 0 when none came.
TEST(Mailbox, BoundedReceiveWakesOnArrival) {
  Family fam;
  int id = zrv_msgget(0, 0);
  ASSERT_GE(id, 0);
  main_pid = 778;
  char buf[64];
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(zrv_msgrcv_wait(-5, buf, sizeof buf, 50), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));

  std::thread sender([id] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Bare m{};
    m.h = {778, id, 1, 9, MBOX_ACK};
    zrv_msgsnd(id, &m, 20);
  });
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(zrv_msgrcv_wait(-5, buf, sizeof buf, 60000), 20);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  sender.join();
  agentmsg got{};
  std::memcpy(&got, buf, sizeof got);
  EXPECT_EQ(got.sequence, 9);
}

TEST(Mailbox, ReceiversTakeOnlyTheirType) {
  Family fam;
  int id = zrv_msgget(0, 0);
  ASSERT_GE(id, 0);
  main_pid = 777;
  Bare toPeer{}, toAgent{};
  toPeer.h = {1, id, 777, 5, MBOX_CONNECT};
  toAgent.h = {777, id, 1, 6, MBOX_ACK};
  ASSERT_EQ(zrv_msgsnd(id, &toAgent, 20), 20);
  ASSERT_EQ(zrv_msgsnd(id, &toPeer, 20), 20);
  agentmsg got{};
  char buf[64];
  EXPECT_EQ(zrv_msgrcv(id, buf, sizeof buf, 1), 20); // the peer's own mailbox: type 1
  std::memcpy(&got, buf, sizeof got);
  EXPECT_EQ(got.type, 1);
  EXPECT_EQ(got.command, MBOX_CONNECT);
  EXPECT_EQ(got.replyto, 777);
  EXPECT_EQ(zrv_msgrcv(id, buf, sizeof buf, 1), 0);
  EXPECT_EQ(zrv_msgrcv(-5, buf, sizeof buf, 1), 20); // any other queue: type main_pid
  std::memcpy(&got, buf, sizeof got);
  EXPECT_EQ(got.type, 777);
  EXPECT_EQ(got.sequence, 6);
  // The caller's alarm is off during the send and re-armed afterwards.
  alarm(100);
  ASSERT_EQ(zrv_msgsnd(id, &toPeer, 20), 20);
  unsigned left = alarm(0);
  EXPECT_GE(left, 99u);
  EXPECT_LE(left, 100u);
  toPeer.h.type = 0; // not a valid destination
  EXPECT_EQ(zrv_msgsnd(id, &toPeer, 20), -1);
  EXPECT_EQ(zrv_msgsnd(id, &toPeer, 5000), -1);
}

TEST(Mailbox, RecordLongerThanTheBufferIsDropped) {
  Family fam;
  int id = zrv_msgget(0, 0);
  ASSERT_GE(id, 0);
  // Another process put a 3000-byte record ahead of an ordinary one on the peer manager's type.
  struct {
    long mtype;
    char text[3000];
  } big{};
  big.mtype = 1;
  ASSERT_EQ(msgsnd(id, &big, sizeof big.text, 0), 0);
  Bare m{};
  m.h = {1, id, 99, 7, MBOX_PING};
  ASSERT_EQ(zrv_msgsnd(id, &m, 20), 20);
  char buf[2048];
  testing::internal::CaptureStderr();
  EXPECT_EQ(zrv_msgrcv(id, buf, sizeof buf, 0), 20);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("zrv_msgrcv: message of type 1 longer than 2048 bytes dropped"),
            std::string::npos);
  agentmsg got{};
  std::memcpy(&got, buf, sizeof got);
  EXPECT_EQ(got.sequence, 7);
  // Alone on the queue, the long record is dropped and a non-blocking receive finds nothing.
  ASSERT_EQ(msgsnd(id, &big, sizeof big.text, 0), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(zrv_msgrcv(id, buf, sizeof buf, 1), 0);
  testing::internal::GetCapturedStderr();
  struct msqid_ds ds;
  ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_qnum, 0u);
}

TEST(Mailbox, RoundTripBetweenTwoProcesses) {
  Family fam;
  ASSERT_GE(zrv_msgget(0, 0), 0);
  int peerQueue = peer_mbox;
  pid_t child = fork();
  if (child == 0) {
    // The agent: find the mailbox, connect, wait for the acknowledgement of its own request.
    peer_mbox = -1;
    main_pid = getpid();
    int q = zrv_find("zmascsid");
    if (q < 0)
      _exit(10);
    char msg[64] = {};
    agentmsg h{1, q, main_pid, next_msg_seq_id(), MBOX_CONNECT};
    std::memcpy(msg, &h, sizeof h);
    std::strcpy(msg + 20, "zmascsid");
    if (zrv_msgsnd(q, msg, 21 + 8) != 29)
      _exit(11);
    char reply[4096];
    int n = zrv_msgrcv(q + 1000, reply, sizeof reply, 0);
    agentmsg r;
    std::memcpy(&r, reply, sizeof r);
    _exit(n == 20 && r.type == main_pid && r.command == MBOX_ACK && r.sequence == h.sequence ? 0 : 12);
  }
  char buf[4096];
  int n = zrv_msgrcv(peerQueue, buf, sizeof buf, 0);
  ASSERT_EQ(n, 29);
  agentmsg h;
  std::memcpy(&h, buf, sizeof h);
  EXPECT_EQ(h.command, MBOX_CONNECT);
  EXPECT_EQ(h.replyto, child);
  EXPECT_STREQ(buf + 20, "zmascsid");
  // Answer in the request's buffer: type = reply-to, reply-to 1, command 15, sequence unchanged.
  h.type = h.replyto;
  h.replyto = 1;
  h.command = MBOX_ACK;
  std::memcpy(buf, &h, sizeof h);
  ASSERT_EQ(zrv_msgsnd(peerQueue, buf, 20), 20);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Mailbox, SetRequestRecord) {
  int size = 0;
  agentmsg *m = zrv_make_set_request("host/info", 4321, 1, 9, "hello", 5, &size);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(size, 277);
  const auto *bytes = reinterpret_cast<const unsigned char *>(m);
  EXPECT_EQ(m->command, MBOX_SET_REQUEST);
  EXPECT_EQ(std::memcmp(bytes + 20 + 248, "hello\0", 6), 0);
  EXPECT_STREQ(reinterpret_cast<const char *>(bytes + 20 + 104), "host/info");
  int32_t w;
  std::memcpy(&w, bytes + 20 + 232, 4);
  EXPECT_EQ(w, 277);
  std::memcpy(&w, bytes + 20 + 164, 4);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(zrv_check_set_request(m, size), 0);
  EXPECT_EQ(zrv_set_request_of(m)->item, 9);
  EXPECT_EQ(zrv_check_set_request(m, size - 1), -1); // size and total disagree
  auto *p = const_cast<set_request *>(zrv_set_request_of(m));
  // Lengths from outside, up to where 272 + the length no longer fits an int, are refused.
  for (int32_t length : {400, INT32_MAX - 271, INT32_MAX - 100, INT32_MAX, -1, INT32_MIN}) {
    p->value_length = length;
    EXPECT_EQ(zrv_check_set_request(m, size), -1) << length;
  }
  p->value_length = 5;
  std::memset(p->name, 'x', sizeof p->name);
  EXPECT_EQ(zrv_check_set_request(m, size), -1);
  free(m);
  EXPECT_EQ(zrv_make_set_request(std::string(60, 'n').c_str(), 1, 1, 0, "", 0, &size), nullptr);
}

TEST(Mailbox, TrapRecord) {
  int size = 0;
  int32_t index[] = {3};
  int32_t items[] = {1, 3};
  const char *text = "Trap-ID=6001\n\nx"; // 15 characters
  agentmsg *m = zrv_make_trap_record("host/filesys.3", 6001, index, 1, items, 2, text, &size);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(size, 273 + 8 + 15);
  EXPECT_EQ(zrv_check_trap_record(m, size), 0);
  EXPECT_EQ(zrv_trap_record_of(m)->trap_id, 6001);
  EXPECT_EQ(zrv_trap_record_items(m)[1], 3);
  EXPECT_STREQ(zrv_trap_record_text(m), text);
  const auto *bytes = reinterpret_cast<const unsigned char *>(m);
  EXPECT_STREQ(reinterpret_cast<const char *>(bytes + 20 + 248 + 8), text);
  auto *p = const_cast<trap_record *>(zrv_trap_record_of(m));
  p->item_count = 1000; // more items than the record holds
  EXPECT_EQ(zrv_check_trap_record(m, size), -1);
  p->item_count = 2;
  p->index_count = 16;
  EXPECT_EQ(zrv_check_trap_record(m, size), -1);
  free(m);
  m = zrv_make_trap_record(ZRV_TRAP_NO_OBJECT, 1, nullptr, 0, nullptr, 0, "t", &size);
  EXPECT_EQ(size, 274);
  EXPECT_EQ(zrv_check_trap_record(m, size), 0);
  EXPECT_EQ(zrv_check_trap_record(m, 100), -1);
  free(m);
}

TEST(Mailbox, SequenceIds) {
  int a = next_msg_seq_id();
  int b = next_msg_seq_id();
  EXPECT_GT(a, 0);
  EXPECT_EQ(b, a + 1);
}

} // namespace
