// The storage sub-agent frame (see frame.h).
#include "frame.h"

#include "agent_settings.h"
#include "host_path.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/agentlog.h"
#include "zrvagent/mailbox.h"
#include "zrvagent/util.h"

#include <sys/msg.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

extern "C" {
unsigned int poll_time = 30;
volatile sig_atomic_t poll_flag = 0;
int my_mbox = -1;
int connected = 0;
int ignore_peer_stop = 0;
int set_enable = 0;
int trap_enable = 0;
unsigned int reconnect_turns = 0;
unsigned int reconnect_skip = 0;
char prog_name[64] = "";
}

namespace {

constexpr const char *kRegistryRoot = "/var/spool/zorvan/storage/registry";
constexpr const char *kPeerName = "Storage_Peer";
constexpr int kReceiveBuffer = 2048;
constexpr int kHeader = static_cast<int>(sizeof(agentmsg));

volatile sig_atomic_t exit_flag = 0;
int debug_word = 0;

// A trap kept while the peer manager was unreachable: the whole message, header included.
std::deque<std::vector<unsigned char>> pending_traps;

// Set while the main loop is about to wait for mail, or waits. An alarm that lands after the loop
// has looked at poll_flag but before its receive has begun does not interrupt that receive, so the
// handler then also posts a wake-up to the agent's own mailbox: the receive ends at once and the
// loop takes the poll. A wake-up left over from an alarm that did interrupt the receive is an
// acknowledgement that the next receive passes over.
volatile sig_atomic_t awaiting_mail = 0;
// The wake-up in the queue's own form (the type word as the message type, then the record from its
// byte 4), built before the handler is installed, so that the handler only makes the system call.
struct {
  long mtype;
  int32_t text[sizeof(agentmsg) / 4 - 1];
} wake_message;

void prepare_wake_message() {
  agentmsg m{};
  m.type = my_mbox;
  m.queue = my_mbox;
  m.replyto = my_mbox;
  m.sequence = -1; // answers no request
  m.command = MBOX_ACK;
  wake_message.mtype = m.type;
  std::memcpy(wake_message.text, reinterpret_cast<const char *>(&m) + 4, sizeof wake_message.text);
}

extern "C" void agent_timeout(int) {
  const int saved = errno;
  poll_flag = 1;
  agent_arm_alarm(1);
  if (awaiting_mail && peer_mbox >= 0) msgsnd(peer_mbox, &wake_message, sizeof wake_message.text, IPC_NOWAIT);
  errno = saved;
}

extern "C" void agent_stop_signal(int) { exit_flag = 1; }

// Sends with the poll timer held: the timer runs in fractions of a second in tests, which the
// library's whole-second alarm save and restore would round up.
int agent_send_msg(int queue, int command, void *message, int length, int sequence, int type) {
  auto *h = static_cast<agentmsg *>(message);
  h->type = type;
  h->queue = queue;
  h->replyto = my_mbox;
  h->sequence = sequence;
  h->command = command;
  itimerval off{}, saved{};
  setitimer(ITIMER_REAL, &off, &saved);
  int rc = zrv_msgsnd(queue, message, length);
  if (saved.it_value.tv_sec || saved.it_value.tv_usec) setitimer(ITIMER_REAL, &saved, nullptr);
  return rc < 0 ? -1 : 0;
}

void reply(const agentmsg *request, int command) {
  agentmsg a{};
  agent_send_msg(request->queue, command, &a, kHeader, request->sequence, request->replyto);
}

int agent_set_signals() {
  struct Entry {
    int sig;
    void (*handler)(int);
    int flags;
  };
  const Entry entries[] = {{SIGCHLD, SIG_IGN, SA_NOCLDSTOP},
                           {SIGALRM, agent_timeout, 0}, // no SA_RESTART: the alarm ends a blocking receive
                           {SIGINT, agent_stop_signal, 0},
                           {SIGTERM, agent_stop_signal, 0},
                           {SIGHUP, SIG_IGN, 0}};
  for (const Entry &e : entries) {
    struct sigaction sa{};
    sa.sa_handler = e.handler;
    sa.sa_flags = e.flags;
    sigemptyset(&sa.sa_mask);
    if (sigaction(e.sig, &sa, nullptr) != 0) {
      agentlog_fprintf(stderr, "%s: Error on sigaction call, error %d  (PEER3000)\n", prog_name, errno);
      return -1;
    }
  }
  return 0;
}

// The connect and disconnect requests carry the program name: 21 bytes plus the name's length.
std::vector<unsigned char> name_message(int *length) {
  std::vector<unsigned char> m(static_cast<size_t>(kHeader) + sizeof prog_name + 1, 0);
  std::memcpy(m.data() + kHeader, prog_name, std::strlen(prog_name));
  *length = 21 + static_cast<int>(std::strlen(prog_name));
  return m;
}

int agent_connect() {
  int sequence = next_msg_seq_id();
  int length = 0;
  std::vector<unsigned char> m = name_message(&length);
  if (agent_send_msg(peer_mbox, MBOX_CONNECT, m.data(), length, sequence, ZRV_MBOX_PEER_TYPE) != 0) return -1;
  std::vector<unsigned char> buffer(kReceiveBuffer);
  while (true) {
    int n = zrv_msgrcv(my_mbox, buffer.data(), kReceiveBuffer, 0);
    if (n < 0) {
      agentlog_fprintf(stderr, "%s: Receive failed: %s  (PEER3004)\n", prog_name, zrv_errmsg(errno));
      return -1;
    }
    if (n == 0) return -1; // interrupted
    if (n < kHeader) continue;
    auto *h = reinterpret_cast<agentmsg *>(buffer.data());
    if (h->sequence != sequence) continue;
    return h->command == MBOX_ACK ? 0 : -1;
  }
}

void agent_disconnect() {
  int length = 0;
  std::vector<unsigned char> m = name_message(&length);
  agent_send_msg(peer_mbox, MBOX_DISCONNECT, m.data(), length, next_msg_seq_id(), ZRV_MBOX_PEER_TYPE);
}

int agent_reconnect() {
  if (!agent_reconnect_turn()) return -1;
  peer_mbox = zrv_find(kPeerName);
  if (peer_mbox < 0) {
    connected = 0;
    return -1;
  }
  if (agent_connect() != 0) {
    peer_mbox = -1;
    return -1;
  }
  connected = 1;
  reconnect_skip = 0;
  while (!pending_traps.empty()) {
    std::vector<unsigned char> &m = pending_traps.front();
    agent_send_msg(peer_mbox, MBOX_TRAP, m.data(), static_cast<int>(m.size()) - 4, next_msg_seq_id(),
                   ZRV_MBOX_PEER_TYPE);
    pending_traps.pop_front();
  }
  return 0;
}

int agent_do_set(const agentmsg *message, int size) {
  if (set_enable != 0) return -1;
  if (zrv_check_set_request(message, size) != 0) return -1;
  const set_request *request = zrv_set_request_of(message);
  obj *object = find_obj(&agent_obj_Q, 0, request->name);
  if (object == nullptr) return -1;
  if (request->item < 0 || request->item >= object->item_count) return -1;
  item_info *item = obj_item(object, request->item);
  if (item == nullptr || item->state == ZRV_STATE_DISABLED || item->access == ZRV_ACCESS_RD) return -1;
  auto *place = static_cast<unsigned char *>(item_value(object, request->item));
  if (place == nullptr) return -1;
  const unsigned char *value = zrv_set_request_value(message);
  int outcome = 0;
  zrv_set_handler handler = zrv_item_set_handler(item);
  if (handler == nullptr) {
    // A value longer than the item's room is refused: copying it would run past the item. A text
    // keeps its terminator within the item.
    int length = request->value_length & 0xFFFF;
    int room = item->type == ZRV_ITEM_STRING ? item->max_length - 1 : item->max_length;
    if (length > room) return -1;
    if (request->phase == 2) {
      std::memset(place, 0, item->max_length);
      std::memcpy(place, value, static_cast<size_t>(length));
      item->length = static_cast<uint16_t>(length);
    }
  } else {
    outcome = handler(request->phase, object, item, value, request->value_length);
    if (outcome == -1) return -1;
  }
  if (outcome == 0) log_data(object);
  return 0;
}

// One receive; the result as the command table gives it.
int agent_read_mail() {
  std::vector<unsigned char> buffer(kReceiveBuffer + 8, 0);
  int n = zrv_msgrcv(my_mbox, buffer.data(), kReceiveBuffer, 0);
  if (n < 0) {
    agentlog_fprintf(stderr, "%s: Receive failed: %s  (PEER3004)\n", prog_name, zrv_errmsg(errno));
    return -1;
  }
  if (n == 0 || n < kHeader) return 0;
  auto *h = reinterpret_cast<agentmsg *>(buffer.data());
  int32_t word0 = 0;
  if (n >= kHeader + 4) std::memcpy(&word0, buffer.data() + kHeader, 4);
  switch (h->command) {
  case MBOX_EXIT:
    if (ignore_peer_stop) {
      peer_mbox = -1;
      connected = 0;
      return 0;
    }
    return 1;
  case MBOX_PING:
    reply(h, MBOX_ACK);
    return 0;
  case MBOX_DEBUG:
    debug_word = !debug_word;
    std::fflush(stderr);
    return 0;
  case MBOX_ACK:
  case MBOX_NAK:
    return 0;
  case MBOX_STOP_ALL:
    return MBOX_STOP_ALL;
  case MBOX_SETS:
  case MBOX_TRAPS: {
    int &flag = h->command == MBOX_SETS ? set_enable : trap_enable;
    flag = word0 > 0 ? 0 : -1;
    reply(h, word0 > 0 ? MBOX_ACK : MBOX_NAK);
    return 0;
  }
  case MBOX_SET_REQUEST:
    reply(h, agent_do_set(h, n) == 0 ? MBOX_ACK : MBOX_NAK);
    return 0;
  default:
    agentlog_fprintf(stderr, "%s: Unknown mail command: %d  (PEER3006)\n", prog_name, h->command);
    return -1;
  }
}

[[noreturn]] void agent_exit() {
  poll_flag = 0;
  agent_arm_alarm(0);
  agent_cleanup();
  agent_disconnect();
  std::exit(0);
}

int agent_do_init(int argc, char **argv) {
  const char *slash = std::strrchr(argv[0], '/');
  std::snprintf(prog_name, sizeof prog_name, "%s", slash ? slash + 1 : argv[0]);
  umask(027);
  my_mbox = getpid();
  main_pid = my_mbox;
  register_mbox(my_mbox);
  if (agent_options(argc, argv) != 0) return -1;
  prepare_wake_message();
  if (agent_set_signals() != 0) return -1;
  agent_arm_alarm(1);
  agent_reconnect();
  return 0;
}

// Waits for any signal without losing one that arrives just before the wait.
void wait_for_signal() {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGALRM);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, &old);
  if (!poll_flag && !exit_flag) sigsuspend(&old);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

} // namespace

extern "C" {

void agent_arm_alarm(int on) {
  itimerval t{};
  if (on) {
    long ms = static_cast<long>(poll_time ? poll_time : 30) * agent_second_ms();
    t.it_value.tv_sec = ms / 1000;
    t.it_value.tv_usec = (ms % 1000) * 1000;
  }
  setitimer(ITIMER_REAL, &t, nullptr);
}

void agent_log_first_full_poll(void) {
  static bool logged = false;
  if (logged) return;
  logged = true;
  agentlog_fprintf(stderr, "%s: first full poll done: every object of the tree is published\n", prog_name);
}

int agent_remove_foreground_flag(int *argc, char **argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp(argv[i], "-f") == 0) {
      for (int j = i; j + 1 < *argc; ++j) argv[j] = argv[j + 1];
      argv[*argc - 1] = nullptr;
      --*argc;
      return 1;
    }
  }
  return 0;
}

int agent_reconnect_turn(void) {
  reconnect_turns += 1;
  if (reconnect_turns <= reconnect_skip) return 0;
  reconnect_turns = 0;
  if (poll_time != 0 && reconnect_skip < 900 / poll_time) reconnect_skip += 1;
  return 1;
}

int agent_pending_trap_count(void) { return static_cast<int>(pending_traps.size()); }

int set_poll_time(unsigned int seconds) {
  poll_time = seconds ? seconds : 1;
  return 0;
}

int set_set_enable(int value) {
  if (value != 0 && value != -1) return -1;
  set_enable = value;
  return 0;
}

int set_trap_enable(int value) {
  if (value != 0 && value != -1) return -1;
  trap_enable = value;
  return 0;
}

int agent_send_trap(obj *object, const int32_t *items, int count, const char *text, int trap_number) {
  if (trap_enable != 0) return 0;
  std::string trapText = "Trap-ID=" + std::to_string(trap_number) + "\n\n" + (text ? text : "");
  bool withItems = object != nullptr && count > 0 && items != nullptr;
  int size = 0;
  agentmsg *m = zrv_make_trap_record(object ? object->name : ZRV_TRAP_NO_OBJECT, trap_number,
                                     withItems ? object->index : nullptr, withItems ? object->index_count : 0,
                                     withItems ? items : nullptr, withItems ? count : 0, trapText.c_str(), &size);
  if (m == nullptr) return -1;
  int result;
  if (peer_mbox >= 0) {
    result = agent_send_msg(peer_mbox, MBOX_TRAP, m, size, next_msg_seq_id(), ZRV_MBOX_PEER_TYPE);
  } else {
    char *mail = format_unix_mail(trapText.c_str());
    if (mail == nullptr) {
      std::free(m);
      return -1;
    }
    std::string command = "'" + zrv::hostPath("/bin/mail") + "' -s '" AGENT_TRAP_MAIL_SUBJECT "' root";
    result = send_mail(command.c_str(), mail);
    std::free(mail);
    const size_t cap = static_cast<size_t>(agent_setting_ms("ZRV_AGENT_PENDING_TRAPS", AGENT_PENDING_TRAP_CAP));
    while (!pending_traps.empty() && pending_traps.size() >= cap) {
      agentlog_fprintf(stderr, "%s: trap queue full, oldest queued trap dropped\n", prog_name);
      pending_traps.pop_front();
    }
    // The record's block has 4 spare bytes past the message; the copy keeps them too.
    const auto *bytes = reinterpret_cast<const unsigned char *>(m);
    pending_traps.emplace_back(bytes, bytes + size + 4);
  }
  std::free(m);
  return result;
}

} // extern "C"

int agent_frame_main(int argc, char **argv) {
  zrv_select_agent_build(ZRV_BUILD_STORAGE);
  // The agents' registry paths are relative to the registry root; it is made when the peer
  // manager has not made it yet.
  const std::string root = zrv::hostPath(kRegistryRoot);
  create_dir(root.c_str(), 1);
  if (chdir(root.c_str()) != 0) agentlog_fprintf(stderr, "%s: cannot change to %s\n", argv[0], root.c_str());
  bool foreground = agent_remove_foreground_flag(&argc, argv) != 0;
  std::signal(SIGHUP, SIG_IGN);
  if (!foreground) {
    pid_t pid = fork();
    if (pid != 0) return 0; // the parent ends at once, whatever fork gave
  }
  agentlog_init(argv[0]);
  if (agent_do_init(argc, argv) != 0) agent_exit();
  while (true) {
    if (exit_flag) break;
    if (!connected && peer_mbox < 0) agent_reconnect();
    if (poll_flag) {
      poll_flag = 0;
      if (agent_poll() != 0) break;
    }
    if (exit_flag) break;
    if (connected) {
      awaiting_mail = 1;
      const int mail = poll_flag ? 0 : agent_read_mail();
      awaiting_mail = 0;
      if (mail != 0) {
        peer_mbox = -1;
        connected = 0;
      }
    } else {
      wait_for_signal();
    }
  }
  agent_exit();
}
