// The event queue: routing by kind and LUN address, the order of forwarding, the queue's mode and
// key, sends and receives.
#include "event_queue.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <grp.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the event queue from routing to delivery: which message type an event gets, in what order
// a pending list is forwarded, and how the System V queue is created, read and refused. Routing
// and forwarding run in memory, with recordSend() in place of the real sender. The QueueTest cases
// use a kernel queue whose key is passed in ZRV_EVENT_QUEUE_KEY; such a queue outlives the
// process, so TearDown() removes it. eventWith() supplies zeroed records with only class, code and
// detail set.
controller_event eventWith(uint16_t cls, uint16_t code, uint16_t detail) {
  controller_event e{};
  e.event_class = cls;
  e.code = code;
  e.detail = detail;
  return e;
}

TEST(EventRouting, KindAndLunAddress) {
  controller_event e = eventWith(1, 0, 1);
  EXPECT_EQ(event_message_type(EVQ_KIND_ARRAY, &e), EVQ_TYPE_ARRAY);
  EXPECT_EQ(event_message_type(EVQ_KIND_FIBRE, &e), EVQ_TYPE_FIBRE);
  // Each of the eight address bytes is set alone, so routing that looked at only some of them
  // would fail here.
  for (int byte = 0; byte < 8; ++byte) {
    controller_event remote = e;
    remote.lun[byte] = 0x40;
    EXPECT_EQ(event_message_type(EVQ_KIND_ARRAY, &remote), EVQ_TYPE_FIBRE) << byte;
  }
  EXPECT_TRUE(controller_event_is_empty(&(e = eventWith(0, 0, 0))));
  // A non-zero detail alone is enough to make a record count as an event.
  EXPECT_FALSE(controller_event_is_empty(&(e = eventWith(0, 0, 1))));
}

std::vector<std::pair<long, uint16_t>> g_sent;
// The callback has no context argument, hence the global list, which the test clears before
// forwarding. Returning 0 reports a successful send.
int recordSend(int, long type, const controller_event *e) {
  g_sent.push_back({type, e->detail});
  return 0;
}

TEST(EventForwarding, FibreEventsFirstEachGroupOldestFirst) {
  pending_event *list = nullptr;
  // A(0x4002) B(0x4001) C(0x4002) D(0x4001), told apart by their detail words.
  const std::pair<long, uint16_t> read[] = {{EVQ_TYPE_ARRAY, 'A'}, {EVQ_TYPE_FIBRE, 'B'},
                                            {EVQ_TYPE_ARRAY, 'C'}, {EVQ_TYPE_FIBRE, 'D'}};
  for (auto [type, tag] : read) {
    controller_event e = eventWith(1, 0, tag);
    ASSERT_EQ(pending_append(&list, &e, type), 0);
  }
  g_sent.clear();
  EXPECT_EQ(forward_pending(&list, 0, recordSend), 0);
  EXPECT_EQ(list, nullptr);
  std::vector<std::pair<long, uint16_t>> want = {{EVQ_TYPE_FIBRE, 'B'}, {EVQ_TYPE_FIBRE, 'D'},
                                                 {EVQ_TYPE_ARRAY, 'A'}, {EVQ_TYPE_ARRAY, 'C'}};
  EXPECT_EQ(g_sent, want);
}

// A queue under a key of this test's own (never the default 1234 of a running system).
class QueueTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The mask keeps the top bits fixed, so the key stays positive and never becomes IPC_PRIVATE
    // (0): pid 0x1234 gives 0x37001234.
    key_ = 0x37000000 + (getpid() & 0xFFFFF);
    setenv("ZRV_EVENT_QUEUE_KEY", std::to_string(key_).c_str(), 1);
  }
  void TearDown() override {
    // Uses key_ rather than the environment, which a test may have changed. A queue the test
    // already removed gives a negative id.
    int id = msgget(key_, 0);
    if (id >= 0) msgctl(id, IPC_RMID, nullptr);
    unsetenv("ZRV_EVENT_QUEUE_KEY");
  }
  int key_ = 0;
};

TEST_F(QueueTest, KeySettingAndDefault) {
  EXPECT_EQ(event_queue_key(), key_);
  setenv("ZRV_EVENT_QUEUE_KEY", "junk", 1);
  EXPECT_EQ(event_queue_key(), 1234);
}

TEST_F(QueueTest, CreatedPrivateAndAnewAndCarriesWholeRecords) {
  int first = msgget(key_, IPC_CREAT | 0600);
  ASSERT_GE(first, 0);
  controller_event stale = eventWith(9, 9, 9);
  // msgsnd() takes the leading long of the structure as the message type, which must be positive;
  // size 0 sends no body.
  ASSERT_EQ(msgsnd(first, &stale, 0, IPC_NOWAIT), 0); // a zero-length leftover
  int id = evd_create_queue();
  ASSERT_GT(id, 0);
  struct msqid_ds ds{};
  ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
  EXPECT_EQ(ds.msg_qnum, 0u) << "a restart discards what waited";

  controller_event e = eventWith(5, 0, 0);
  e.data[2] = 1;
  std::snprintf(e.text, sizeof e.text, "Logical drive 1 status change");
  ASSERT_EQ(evd_msgsnd(id, EVQ_TYPE_ARRAY, &e), 0);
  uint8_t buffer[EVQ_RECEIVE_SIZE];
  // Receiving selects by type, so the array event stays queued for the next call. The results
  // differ: 0 for nothing waiting, 512 for a record, -1 for no usable queue.
  EXPECT_EQ(receive_event_message(EVQ_TYPE_FIBRE, buffer), 0) << "nothing of the other type";
  ASSERT_EQ(receive_event_message(EVQ_TYPE_ARRAY, buffer), 512);
  EXPECT_EQ(std::memcmp(buffer, &e, 512), 0);
  EXPECT_EQ(receive_event_message(EVQ_TYPE_ARRAY, buffer), 0);
  msgctl(id, IPC_RMID, nullptr);
  EXPECT_EQ(receive_event_message(EVQ_TYPE_ARRAY, buffer), -1) << "no queue";
}

TEST_F(QueueTest, SendOnAMissingQueueFailsWithItsText) {
  controller_event e = eventWith(1, 0, 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(evd_msgsnd(-1, EVQ_TYPE_ARRAY, &e), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "msgsnd error\n");
}

// While the event daemon is down, another local user makes its queue (open to everybody) and sends
// a forged event: an agent takes nothing from it and removes it; the daemon's start makes its own
// queue, root's only.
TEST_F(QueueTest, AQueueOfAnotherUserIsNeitherReadNorKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The identity is changed in a child because the test process must remain root for the checks
  // that follow.
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // The order matters: once setuid() has given up root, the groups could no longer be changed.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int id = msgget(key_, IPC_CREAT | 0666);
    event_message m{};
    m.type = EVQ_TYPE_ARRAY;
    m.event = eventWith(5, 0, 0);
    // _exit() skips the exit handlers and buffered output inherited from the parent. The size
    // counts the event only, not the leading type.
    _exit(id >= 0 && msgsnd(id, &m, sizeof m.event, IPC_NOWAIT) == 0 ? 0 : 1);
  }
  int status = 0;
  // Waiting here makes sure that the other user's event is queued before the receive.
  ASSERT_EQ(waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  uint8_t buffer[EVQ_RECEIVE_SIZE];
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(receive_event_message(EVQ_TYPE_ARRAY, buffer), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("another user's (owner 65534"), std::string::npos);
  EXPECT_LT(msgget(key_, 0), 0) << "removed";

  // The owner is now right and only the mode is too open, so a check of the owner alone would not
  // notice this queue.
  ASSERT_GE(msgget(key_, IPC_CREAT | 0666), 0); // root's, but open to everybody
  ::testing::internal::CaptureStderr();
  const int id = evd_create_queue();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("removed"), std::string::npos);
  struct msqid_ds ds{};
  ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.uid, 0u);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
  // The result 0, not -1, shows that the queue was accepted and is merely empty.
  EXPECT_EQ(receive_event_message(EVQ_TYPE_ARRAY, buffer), 0) << "the daemon's own queue is read";
}

} // namespace
