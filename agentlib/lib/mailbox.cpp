// Mailbox messaging over System V message queues.
#include "zrvagent/mailbox.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "host_path.h"
#include "owned_ipc.h"
#include "registry_index.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/agentlog.h"

// Moves fixed-layout records between processes through one System V queue whose key comes from the
// family directory. zrv_msgget makes a fresh queue and zrv_find joins an existing one; both leave
// its id in peer_mbox, from which receives read, so one of them must succeed first. Messages to
// the peer and replies share that queue and are told apart by message type. The make functions
// build records as one heap block, and the check functions test a received record's lengths and
// terminators before the accessors may rely on them. The assertions pin the layout, since both
// ends read the same raw bytes.
static_assert(sizeof(agentmsg) == 20);
static_assert(offsetof(agentmsg, queue) == 4 && offsetof(agentmsg, replyto) == 8);
static_assert(offsetof(agentmsg, sequence) == 12 && offsetof(agentmsg, command) == 16);
static_assert(sizeof(set_request) == 248);
static_assert(offsetof(set_request, name) == 104 && offsetof(set_request, phase) == 164);
static_assert(offsetof(set_request, total) == 232 && offsetof(set_request, item) == 236);
static_assert(offsetof(set_request, value_length) == 240);
static_assert(sizeof(trap_record) == 248);
static_assert(offsetof(trap_record, name) == 104 && offsetof(trap_record, trap_id) == 164);
static_assert(offsetof(trap_record, index) == 168 && offsetof(trap_record, index_count) == 228);
static_assert(offsetof(trap_record, total) == 232 && offsetof(trap_record, item_count) == 236);

extern "C" {
// Stays -1 until zrv_msgget or zrv_find succeeds; a later zrv_find that finds nothing leaves the
// former id in place.
int peer_mbox = -1;
// When positive, this replaces the process's own pid as the message type that zrv_msgrcv asks for.
int main_pid = 0;
}

namespace {

constexpr int kPayload = static_cast<int>(sizeof(agentmsg));  // 20
// Counted from the payload, not from the record: a value or the first item starts at byte 20 + 248
// = 268 of the whole record.
constexpr int kFixed = static_cast<int>(sizeof(set_request)); // 248: where value and item numbers start
constexpr int kTypeWord = 4;

// The queue carries the record's type word as the message type (a long) and the rest of the record,
// from byte 4, as the message text.
struct KernelMessage {
  std::vector<char> bytes;
  // A 20-byte record has 16 bytes of text, because its 4-byte type word travels in the long
  // instead.
  explicit KernelMessage(int textSize) : bytes(sizeof(long) + static_cast<size_t>(textSize)) {}
  long *mtype() { return reinterpret_cast<long *>(bytes.data()); }
  char *text() { return bytes.data() + sizeof(long); }
};

// Sets errno itself when there is no directory, as both callers treat -1 as failure and zrv_msgget
// logs errno.
key_t mailboxKey() {
  const char *dir = zrv_family_directory();
  if (!dir) {
    errno = ENOENT;
    return -1;
  }
  return zrv_ftok(dir, ZRV_MBOX_KEY_ID);
}

// The search is bounded by the field, so a name without a zero is detected without reading past
// it.
bool terminated(const char *field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

const unsigned char *payloadOf(const agentmsg *m) { return reinterpret_cast<const unsigned char *>(m) + kPayload; }

} // namespace

extern "C" {

int zrv_msginit(void) { return 0; }

// Both arguments are ignored. A queue already under the key is removed with its unread messages,
// so this belongs to the process that owns the mailbox; others join with zrv_find.
int zrv_msgget(int, int) {
  key_t key = mailboxKey();
  if (key == -1) {
    agentlog_fprintf(stderr, "msgget failed, errno = %d\n", errno);
    return -1;
  }
  int id = -1;
  // Another process can create the queue between the removal and the exclusive create, which then
  // fails with EEXIST. That case is tried up to three times; another error ends the loop at once.
  for (int attempt = 0; attempt < 3 && id < 0; ++attempt) {
    int old = msgget(key, 0600);
    if (old >= 0)
      msgctl(old, IPC_RMID, nullptr);
    // IPC_EXCL guarantees a new, empty queue instead of one that still holds old messages.
    id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0 && errno != EEXIST)
      break;
  }
  if (id < 0) {
    agentlog_fprintf(stderr, "msgget failed, errno = %d\n", errno);
    return -1;
  }
  struct msqid_ds ds;
  // From here on failures are only logged: the queue exists and works with its default capacity.
  if (msgctl(id, IPC_STAT, &ds) != 0) {
    agentlog_fprintf(stderr, "msgctl IPC_STAT failed, errno = %d\n", errno);
  } else {
    ds.msg_qbytes += 4096;
    if (msgctl(id, IPC_SET, &ds) != 0)
      agentlog_fprintf(stderr, "msgctl IPC_SET failed, errno = %d\n", errno);
  }
  peer_mbox = id;
  return id;
}

// The argument is ignored, and no queue is created when none exists.
int zrv_find(const char *) {
  key_t key = mailboxKey();
  if (key == -1)
    return -1;
  // Only the peer manager's own mailbox: one another user made under the key is removed.
  const zrv::OwnedIpc mailbox = zrv::ownedMessageQueue(key, 0600, false);
  if (!mailbox.removed.empty())
    agentlog_fprintf(stderr, "msgget: the mailbox was another user's (%s): removed\n", mailbox.removed.c_str());
  if (mailbox.id >= 0)
    peer_mbox = mailbox.id;
  return mailbox.id;
}

// The size counts the whole record with its type word, and the same number is returned on success.
// The call blocks while the queue is full.
int zrv_msgsnd(int queue, const void *message, int size) {
  if (!message || size < kTypeWord || size > ZRV_MBOX_MAX_RECORD) {
    errno = EINVAL;
    return -1;
  }
  KernelMessage k(size - kTypeWord);
  int32_t type;
  // Copied bytewise, so the caller's buffer needs no alignment. The kernel refuses a type below 1
  // with EINVAL, so the type word must be set before sending.
  std::memcpy(&type, message, sizeof type);
  *k.mtype() = type;
  std::memcpy(k.text(), static_cast<const char *>(message) + kTypeWord, static_cast<size_t>(size - kTypeWord));
  // A pending alarm is cancelled so that SIGALRM cannot cut the send short; the seconds it had
  // left are kept.
  unsigned saved = alarm(0);
  // On the thread told of registry changes by a signal (zrv_mib_signal_changes), a signal that
  // ends the wait for room in a full mailbox is such a change, not a stop: the send goes on.
  int rc;
  do
    rc = msgsnd(queue, k.bytes.data(), static_cast<size_t>(size - kTypeWord), 0);
  while (rc != 0 && errno == EINTR && zrv::agent::RegistryIndex::onSignalledThread());
  int err = errno;
  // The alarm restarts with the seconds it had before the send: with 5 left, it fires 5 seconds
  // from now, however long the send blocked.
  if (saved)
    alarm(saved);
  errno = err;
  return rc == 0 ? size : -1;
}

// Returns the record's full length, 0 when nothing came (queue empty with nowait, or a signal
// ended the wait), or -1 on error.
int zrv_msgrcv(int queue, void *buffer, int size, int nowait) {
  if (!buffer || size < kTypeWord) {
    errno = EINVAL;
    return -1;
  }
  // The queue argument only selects the type: the mailbox's own id asks for peer messages, another
  // value for those addressed to this process.
  long type = queue == peer_mbox ? ZRV_MBOX_PEER_TYPE : (main_pid > 0 ? main_pid : getpid());
  // One spare byte tells a record longer than the caller's buffer. Such a record is taken off the
  // queue and dropped: left there, it would fail every later receive of this type.
  const size_t room = static_cast<size_t>(size - kTypeWord);
  KernelMessage k(static_cast<int>(room) + 1);
  ssize_t n;
  while (true) {
    // MSG_NOERROR cuts a long text to room + 1 bytes instead of failing with E2BIG. With size 100,
    // room is 96, so a result of 97 marks a record that does not fit.
    n = msgrcv(peer_mbox, k.bytes.data(), room + 1, type, (nowait ? IPC_NOWAIT : 0) | MSG_NOERROR);
    if (n < 0)
      return errno == EINTR || errno == ENOMSG ? 0 : -1;
    if (static_cast<size_t>(n) <= room)
      break;
    agentlog_fprintf(stderr, "zrv_msgrcv: message of type %ld longer than %d bytes dropped\n", type, size);
  }
  int32_t t = static_cast<int32_t>(*k.mtype());
  std::memcpy(buffer, &t, sizeof t);
  std::memcpy(static_cast<char *>(buffer) + kTypeWord, k.text(), static_cast<size_t>(n));
  return static_cast<int>(n) + kTypeWord;
}

namespace {

// The handler must exist though it does nothing: the default action of a real-time signal ends the
// process, and an ignored signal would not interrupt the receive.
void wakeHandler(int) {}

// The signal that ends a bounded wait, with a handler that lets the receive fail with EINTR.
int wakeSignal() {
  // The static initializer runs once even with several threads waiting, so the handler is
  // installed a single time per process.
  static const int signal = [] {
    const int s = SIGRTMIN + 7;
    struct sigaction sa {};
    sa.sa_handler = wakeHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART
    sigaction(s, &sa, nullptr);
    return s;
  }();
  return signal;
}

// The timer calls need nanoseconds below one second: 1500 ms becomes 1 s and 500000000 ns.
timespec toTimespec(std::chrono::nanoseconds d) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(d.count() / 1000000000);
  t.tv_nsec = static_cast<long>(d.count() % 1000000000);
  return t;
}

} // namespace

// Returns as zrv_msgrcv does, with 0 meaning that the time ran out. A time of zero or less makes
// one attempt without blocking.
int zrv_msgrcv_wait(int queue, void *buffer, int size, int milliseconds) {
  if (milliseconds <= 0)
    return zrv_msgrcv(queue, buffer, size, 1);
  const int signal = wakeSignal();
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = signal;
  ev._sigev_un._tid = gettid(); // the waiting thread alone
  timer_t timer;
  if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0)
    return -1;
  // Taken before the timer is armed, so the first firing does not come ahead of the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The timer fires at the end of the time, then every 10 ms, so a signal that came just before the
  // receive began is made good by the next one.
  itimerspec when{};
  when.it_value = toTimespec(std::chrono::milliseconds(milliseconds));
  when.it_interval = toTimespec(std::chrono::milliseconds(10));
  timer_settime(timer, 0, &when, nullptr);
  sigset_t wake, saved;
  sigemptyset(&wake);
  sigaddset(&wake, signal);
  // If the thread had the signal blocked, it would stay pending and never interrupt the receive.
  // The caller's mask is put back afterwards.
  pthread_sigmask(SIG_UNBLOCK, &wake, &saved);
  int n;
  // A 0 before the deadline means some other signal interrupted the receive, so it waits again; a
  // record or an error ends the loop.
  do
    n = zrv_msgrcv(queue, buffer, size, 0);
  while (n == 0 && std::chrono::steady_clock::now() < deadline);
  const int err = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  timer_delete(timer);
  errno = err;
  return n;
}

// The argument is ignored and errno is read now, so call it before anything else can change errno.
const char *zrv_errmsg(int) { return std::strerror(errno); }

// Command 1 removes the queue; other commands succeed without effect.
int zrv_msgctl(int queue, int command) {
  if (command != 1)
    return 0;
  return msgctl(queue, IPC_RMID, nullptr) == 0 ? 0 : -1;
}

int zrv_delete(int queue) { return msgctl(queue, IPC_RMID, nullptr) == 0 ? 0 : -1; }

// Numbers run from 1 to INT32_MAX and then start again at 1, so 0 is never returned. When another
// thread wins the exchange, expected is reloaded and the next number is worked out anew.
int next_msg_seq_id(void) {
  static std::atomic<int> counter{0};
  int expected = counter.load();
  int next;
  do
    next = expected >= INT32_MAX || expected < 0 ? 1 : expected + 1;
  while (!counter.compare_exchange_weak(expected, next));
  return next;
}

// The caller frees the result with free. Of the header only the command is set; type, queue,
// replyto and sequence are left zero for the caller to fill. Null means an argument out of range
// or no memory.
agentmsg *zrv_make_set_request(const char *object_name, int owner, int phase, int item, const void *value,
                               int value_length, int *size) {
  if (!object_name || std::strlen(object_name) >= sizeof(set_request::name) || value_length < 0 ||
      value_length > ZRV_MBOX_MAX_RECORD - ZRV_SET_REQUEST_BASE || (value_length && !value))
    return nullptr;
  int total = ZRV_SET_REQUEST_BASE + value_length;
  // The zero fill also supplies the zero byte after the value that zrv_check_set_request demands.
  auto *m = static_cast<agentmsg *>(std::calloc(1, static_cast<size_t>(total) + kTypeWord));
  if (!m)
    return nullptr;
  m->command = MBOX_SET_REQUEST;
  auto *p = reinterpret_cast<set_request *>(reinterpret_cast<char *>(m) + kPayload);
  p->owner = owner;
  std::strcpy(p->name, object_name);
  p->phase = phase;
  p->total = total;
  p->item = item;
  p->value_length = value_length;
  if (value_length)
    std::memcpy(reinterpret_cast<char *>(p) + kFixed, value, static_cast<size_t>(value_length));
  if (size)
    *size = total;
  return m;
}

// The text follows the items directly: with 3 items it starts 12 bytes after the first one.
// Ownership and the unset header fields are as in zrv_make_set_request.
agentmsg *zrv_make_trap_record(const char *object_name, int trap_id, const int32_t *index, int index_count,
                               const int32_t *items, int item_count, const char *text, int *size) {
  // The index field spans bytes 168 to 228, which is room for exactly 15 numbers.
  if (!object_name || std::strlen(object_name) >= sizeof(trap_record::name) || index_count < 0 ||
      index_count > 15 || item_count < 0 || (item_count && !items) || (index_count && !index))
    return nullptr;
  size_t textLength = text ? std::strlen(text) : 0;
  // Summed in 64 bits because 4 * item_count can exceed an int, as 600000000 items would, and slip
  // past the limit below.
  int64_t total = ZRV_TRAP_RECORD_BASE + 4 * static_cast<int64_t>(item_count) + static_cast<int64_t>(textLength);
  if (total > ZRV_MBOX_MAX_RECORD)
    return nullptr;
  auto *m = static_cast<agentmsg *>(std::calloc(1, static_cast<size_t>(total) + kTypeWord));
  if (!m)
    return nullptr;
  m->command = MBOX_TRAP;
  auto *p = reinterpret_cast<trap_record *>(reinterpret_cast<char *>(m) + kPayload);
  std::strcpy(p->name, object_name);
  p->trap_id = trap_id;
  for (int i = 0; i < index_count; ++i)
    p->index[i] = index[i];
  p->index_count = index_count;
  p->total = static_cast<int32_t>(total);
  p->item_count = item_count;
  char *tail = reinterpret_cast<char *>(p) + kFixed;
  if (item_count)
    std::memcpy(tail, items, 4 * static_cast<size_t>(item_count));
  if (textLength)
    std::memcpy(tail + 4 * item_count, text, textLength);
  if (size)
    *size = static_cast<int>(total);
  return m;
}

// Returns 0 only when the size received, the stated total and the value length all agree; call it
// before using the value accessor on a received record.
int zrv_check_set_request(const agentmsg *m, int size) {
  if (!m || size < ZRV_SET_REQUEST_BASE || size > ZRV_MBOX_MAX_RECORD)
    return -1;
  const set_request *p = zrv_set_request_of(m);
  // The lengths come from another process: summed in 64 bits, so that no length can wrap.
  if (p->total != size || p->value_length < 0 ||
      static_cast<int64_t>(ZRV_SET_REQUEST_BASE) + p->value_length != static_cast<int64_t>(size) || p->item < 0 ||
      !terminated(p->name, sizeof p->name))
    return -1;
  // Read last, since value_length is a usable offset only once it has been matched to the size.
  return zrv_set_request_value(m)[p->value_length] == 0 ? 0 : -1;
}

int zrv_check_trap_record(const agentmsg *m, int size) {
  if (!m || size < ZRV_TRAP_RECORD_BASE || size > ZRV_MBOX_MAX_RECORD)
    return -1;
  const trap_record *p = zrv_trap_record_of(m);
  // Dividing the space left by 4 bounds item_count without a multiplication that could overflow,
  // and keeps the text length below from going negative.
  if (p->total != size || p->item_count < 0 || p->item_count > (size - ZRV_TRAP_RECORD_BASE) / 4 ||
      p->index_count < 0 || p->index_count > 15 || !terminated(p->name, sizeof p->name))
    return -1;
  int textLength = size - ZRV_TRAP_RECORD_BASE - 4 * p->item_count;
  return zrv_trap_record_text(m)[textLength] == '\0' ? 0 : -1;
}

const set_request *zrv_set_request_of(const agentmsg *m) { return reinterpret_cast<const set_request *>(payloadOf(m)); }

const unsigned char *zrv_set_request_value(const agentmsg *m) { return payloadOf(m) + kFixed; }

const trap_record *zrv_trap_record_of(const agentmsg *m) { return reinterpret_cast<const trap_record *>(payloadOf(m)); }

const int32_t *zrv_trap_record_items(const agentmsg *m) {
  return reinterpret_cast<const int32_t *>(payloadOf(m) + kFixed);
}

// The start depends on the record's own item_count, so a received record must have that count
// checked first.
const char *zrv_trap_record_text(const agentmsg *m) {
  return reinterpret_cast<const char *>(payloadOf(m) + kFixed) + 4 * zrv_trap_record_of(m)->item_count;
}

} // extern "C"
