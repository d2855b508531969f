// The peer manager program: start-up, the mailbox loop with its agents, and the stop sequence.
#include "peer.h"

#include "host_path.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/agent_config.h"
#include "zrvagent/agentlog.h"
#include "zrvagent/mibdefs.h"
#include "zrvagent/registry.h"
#include "zrvagent/util.h"

#include <pthread.h>
#include <signal.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
// zrv_set_peer_build fills this before peer_main runs; peer_main, the start-up code and the log
// lines read through it without a null test.
const peer_build *zrv_peer = nullptr;
// Seconds after which do_timeout arms the next alarm; peer_read_mail sets it to kAnswerWaitSeconds
// before a blocking wait.
int poll_time = 1;
}

namespace {

constexpr int kAnswerWaitSeconds = 10; // bound of a wait for an agent's answer
constexpr int kAgentNameSize = ZRV_AGENT_NAME_SIZE;

using agent = agent_record;

const char *g_program = "zmapeer";
Q agent_Q = nullptr; // main thread only
volatile sig_atomic_t g_timeout = 0;
// Raised by the signal handler and tested by peer_main before each mailbox read, so the stop
// sequence runs in ordinary code and not inside a handler.
volatile sig_atomic_t g_stopSignal = 0;
std::atomic<int> g_shutdowns{0};
bool g_debug = false;

// Messages of the peer manager's own pid that arrived while another answer was awaited.
std::mutex g_pendingMutex;
// Whole messages cut to their received length. awaitAnswer adds at the back and peer_read_mail
// takes from the front, so they are handled in the order they came.
std::deque<std::vector<unsigned char>> g_pending;

// Matches a plain name against a queue record: the key comes first, the element second, and 0
// means found. Connect and disconnect both look agents up with it.
int agent_scmp(const void *name, const void *element) {
  return std::strcmp(static_cast<const char *>(name), static_cast<const agent *>(element)->name);
}

// The alarm arms itself again until alarm(0) ends it: a signal that lands just before the mailbox
// wait starts interrupts nothing, and the next one does.
void do_timeout(int) {
  g_timeout = 1;
  alarm(static_cast<unsigned>(poll_time));
}

// Only sets a flag, since logging, freeing and sending mail are not allowed in a signal handler.
void onStopSignal(int) { g_stopSignal = 1; }

int set_signals() {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0; // interrupted system calls are not restarted
  struct {
    int sig;
    void (*handler)(int);
  } const table[] = {{SIGALRM, do_timeout}, {SIGINT, onStopSignal}, {SIGTERM, onStopSignal}, {SIGHUP, SIG_IGN}};
  for (const auto &e : table) {
    sa.sa_handler = e.handler;
    if (sigaction(e.sig, &sa, nullptr) != 0) {
      agentlog_fprintf(stderr, "%s: Can't init signal: %d  (PEER3009)\n", g_program, errno);
      return -1;
    }
  }
  return 0;
}

// Sends a header without payload and does not wait for an answer, so the main thread can use it
// without entering awaitAnswer.
int send_bare(int type, int command) {
  agentmsg m{};
  return peer_send_msg(type, command, &m, sizeof m, 0, 1);
}

// Empties agent_Q while sending: each record is unlinked, told and freed. After MBOX_STOP_ALL the
// queue is therefore empty, and the MBOX_EXIT round in do_shutdown finds nobody left. A message
// type must be positive, so a record with mailbox 0 is just freed.
void send_agents(int command) {
  while (auto *a = static_cast<agent *>(remove_Q(&agent_Q, Q_HEAD))) {
    if (a->mbox > 0) send_bare(a->mbox, command);
    std::free(a);
  }
}

// The agent's name from a connect or disconnect message, bounded by the message.
std::string payloadName(const agentmsg *m, int size) {
  // The payload starts right behind the header. A message that is only a header leaves room 0 and
  // gives an empty name; one with 5 payload bytes is searched for its zero in those 5 bytes only.
  const char *p = reinterpret_cast<const char *>(m + 1);
  size_t room = size > static_cast<int>(sizeof(agentmsg)) ? static_cast<size_t>(size) - sizeof(agentmsg) : 0;
  // Cut to fit the name field with its closing zero, so the same long name gives the same key at
  // connect and at disconnect.
  return std::string(p, strnlen(p, room)).substr(0, kAgentNameSize - 1);
}

// A name already in the queue keeps its record and only gets the new mailbox, so an agent that
// restarts does not appear twice. The acknowledgement goes to that mailbox, and its failure is
// returned as -1.
int do_connect(agentmsg *m, int size) {
  std::string name = payloadName(m, size);
  if (m->replyto < 0) {
    agentlog_fprintf(stderr, "%s: do_connect: no available mbox: %s  (PEER4021)\n", g_program, name.c_str());
    return -1;
  }
  auto *a = static_cast<agent *>(findkey_Q(&agent_Q, name.c_str(), agent_scmp));
  if (a == nullptr) {
    a = static_cast<agent *>(std::calloc(1, sizeof(agent)));
    if (a == nullptr) return -1;
    std::snprintf(a->name, sizeof a->name, "%s", name.c_str());
    // The queue owns the record only once it is inserted; before that it has to be freed here.
    if (insert_Q(&agent_Q, a, Q_TAIL) == nullptr) {
      std::free(a);
      return -1;
    }
  }
  a->mbox = m->replyto;
  // Copying the header keeps the agent's sequence number in the acknowledgement, by which it can
  // be told from other answers.
  agentmsg answer = *m;
  answer.type = a->mbox;
  answer.replyto = 1;
  answer.command = MBOX_ACK;
  if (zrv_msgsnd(peer_mbox, &answer, sizeof answer) < 0) return -1;
  agentlog_fprintf(stderr, "%s Connect agent:     %15s\n", zrv_peer->log_tag, a->name);
  return 0;
}

// The queue hands the unlinked record back, and it is freed here. A name that is not connected is
// no error, so a repeated disconnect does nothing.
int do_disconnect(agentmsg *m, int size) {
  std::string name = payloadName(m, size);
  if (void *a = keyremove_Q(&agent_Q, name.c_str(), agent_scmp)) {
    agentlog_fprintf(stderr, "%s Disconnect agent:  %15s\n", zrv_peer->log_tag, name.c_str());
    std::free(a);
  }
  return 0;
}

void showit(agentmsg *m, int size) {
  std::string path = payloadName(m, size);
  obj *o = get_obj(path.c_str());
  if (o == nullptr) {
    std::printf("Can't find object: %s\n", path.c_str());
    std::fflush(stdout);
    return;
  }
  print_obj(stdout, o, 1);
  std::free(o);
}

void print_agent(void *element) {
  const auto *a = static_cast<const agent *>(element);
  std::printf("agent: \"%s\" mbox=%d\n", a->name, a->mbox);
}

// The counter goes up first, so is_shutdown_inprogress already reports the stop while connections
// close. The mailbox comes after send_agents because the exit messages are sent through it.
[[noreturn]] void do_shutdown() {
  g_shutdowns++;
  agentlog_fprintf(stdout, "%s", zrv_peer->terminating);
  close_snmp_conn();
  send_agents(MBOX_EXIT);
  if (peer_mbox > 0) zrv_msgctl(peer_mbox, 1);
  agentlog_fprintf(stdout, "%s Done.\n\n", zrv_peer->log_tag);
  // _exit does not flush stdio, so that is done here; it also skips exit handlers and static
  // destructors, which could otherwise run under the detached SNMP thread.
  std::fflush(nullptr);
  _exit(1);
}

// Carries out one message. The result goes through peer_read_mail to peer_main, where 1 and -1
// both end the program and 0 keeps the loop going.
int handle(agentmsg *m, int size) {
  switch (m->command) {
  case MBOX_EXIT: return 1;
  case MBOX_CONNECT: return do_connect(m, size);
  case MBOX_DISCONNECT: return do_disconnect(m, size);
  case MBOX_DEBUG:
    // One command serves both ways: the first message turns debugging on and lists the agents, the
    // next turns it off.
    g_debug = !g_debug;
    if (g_debug) view_Q(&agent_Q, print_agent);
    agentlog_fprintf(stderr, "read_mail: received DEBUG %s\n", g_debug ? "on" : "off");
    return 0;
  case MBOX_ACK:
  case MBOX_NAK: return m->command;
  case MBOX_STOP_ALL:
    send_agents(MBOX_STOP_ALL);
    return 1;
  case MBOX_TRAP:
    do_trap(m, size);
    return 0;
  case MBOX_SHOW_OBJECT:
    showit(m, size);
    return 0;
  default:
    agentlog_fprintf(stderr, "%s: Unknown mail command: %d  (PEER3006)\n", g_program, m->command);
    return -1;
  }
}

// The receiver thread's wait for an agent's answer: receives its own message type (the peer
// manager's pid), waking as each message arrives, until the answer with the sequence id comes or
// the bound runs out; other messages of that type go to the pending queue.
int awaitAnswer(int sequence) {
  // One deadline covers the whole wait, so unrelated messages that arrive meanwhile do not prolong
  // it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerWaitSeconds);
  std::vector<unsigned char> buffer(ZRV_MBOX_MAX_RECORD + 8);
  for (;;) {
    // Rounded up, so 0.4 ms left still gives a wait of 1 ms and the loop ends only when the time
    // is really used up.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    int n = zrv_msgrcv_wait(0, buffer.data(), ZRV_MBOX_MAX_RECORD, static_cast<int>(left.count()));
    if (n < 0) {
      agentlog_fprintf(stderr, "%s: Receive failed: %s  (PEER3004)\n", g_program, zrv_errmsg(errno));
      return -1;
    }
    if (n == 0)
      continue;
    auto *m = reinterpret_cast<agentmsg *>(buffer.data());
    // The header must be complete before its fields are read. The sequence must match too, so a
    // late answer to an earlier request is not taken for this one.
    if (n >= static_cast<int>(sizeof(agentmsg)) && (m->command == MBOX_ACK || m->command == MBOX_NAK) &&
        m->sequence == sequence)
      return m->command;
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    g_pending.emplace_back(buffer.begin(), buffer.begin() + n);
  }
  // Time ran out. 0 is not MBOX_ACK to peer_send_msg, which treats it like a refusal.
  return 0;
}

// Blocks signals in this thread so that alarms and stop signals are delivered to the main thread,
// whose mailbox wait they have to interrupt.
void *snmp_t_main(void *) {
  sigset_t all;
  if (sigfillset(&all) != 0) {
    agentlog_fprintf(stderr, "snmp_t_main: sigfillset call failed.\n");
    return nullptr;
  }
  if (pthread_sigmask(SIG_BLOCK, &all, nullptr) != 0) {
    agentlog_fprintf(stderr, "shutdown_t_main: pthread_sigmask call failed.\n");
    return nullptr;
  }
  do_snmp();
  return nullptr;
}

int do_init() {
  // Without a mask, files and directories get exactly the modes they are created with.
  umask(0);
  if (interp_config(ZRV_ZMA_CONF) != 0)
    agentlog_fprintf(stderr, "%s: Can't interpret file: %s  (PEER4020)\n", g_program, ZRV_ZMA_CONF);
  zrv_msginit();
  if (const char *family = zrv_family_directory()) // the mailbox key names it
    create_dir(zrv::hostPath(family).c_str(), 1);
  // Must follow the directory creation above, since the key is made from that directory.
  peer_mbox = zrv_msgget(0, 0);
  if (peer_mbox < 0) {
    agentlog_fprintf(stderr, "%s: Can't init Zorvan IPC  (PEER3007)\n", g_program);
    return -1;
  }
  if (set_signals() != 0) return -1;
  char root[512];
  if (zrv_registry_root(root, sizeof root) == 0) {
    create_dir(root, 1);
    if (chdir(root) != 0) agentlog_fprintf(stderr, "%s: cannot enter %s\n", g_program, root);
  }
  agentlog_fprintf(stdout, "%s", zrv_peer->started);
  return 0;
}

// The log is opened first because the later steps report through it. Missing MIB definitions are
// only logged, while a failed log or do_init ends the start.
int envinit(int, char **argv) {
  if (zrv_peer->storage_conf) init_snmp_appname(zrv_peer->appname);
  if (agentlog_init(argv[0]) != 0) {
    std::fprintf(stderr, "%s: agentlog_init call failed!\n", argv[0]);
    return -1;
  }
  if (get_mib_defs() != 0) agentlog_fprintf(stderr, "get_mib_defs call failed.\n");
  if (do_init() != 0) {
    agentlog_fprintf(stderr, "%s: do_init call failed!\n", g_program);
    return -1;
  }
  return 0;
}

} // namespace

extern "C" {

// Keeps the pointer, not a copy, so the build must stay valid as long as the program runs.
void zrv_set_peer_build(const peer_build *build) { zrv_peer = build; }

int do_fork(const agent_record *record) {
  // The argument vector is made before the fork, so the child only execs or ends.
  std::vector<std::string> words{std::string(record->name, strnlen(record->name, sizeof record->name))};
  // Arguments end at the first empty one: "-a", "", "-b" passes only "-a".
  for (const char(&arg)[ZRV_AGENT_ARG_SIZE] : record->args) {
    if (arg[0] == '\0') break;
    words.emplace_back(arg, strnlen(arg, sizeof arg));
  }
  // Filled only after words is complete, because a growing vector moves its strings and would
  // leave these pointers dangling.
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    agentlog_fprintf(stderr, "%s: Can't fork agent: %s  (PEER4025)\n", g_program, argv[0]);
    return -1;
  }
  if (pid == 0) {
    execvp(argv[0], argv.data());
    agentlog_fprintf(stderr, "%s: Can't exec agent: %s  (PEER4024)\n", g_program, argv[0]);
    // _exit, so the child neither flushes stdio buffers copied from the parent nor runs its exit
    // handlers.
    _exit(255);
  }
  return pid;
}

int is_shutdown_inprogress(void) { return g_shutdowns.load(); }

// Writes the header into the caller's message, which stays the caller's and can be sent again.
// With wait set, 0 means the agent acknowledged; refusal, timeout and a failed receive all give
// -1.
int peer_send_msg(int type, int command, agentmsg *message, int size, int wait, int replyto) {
  message->type = type;
  message->command = command;
  message->queue = peer_mbox;
  message->replyto = replyto;
  // A fresh number for each send, also when the same message is sent twice, lets awaitAnswer pair
  // the answer with this send.
  message->sequence = next_msg_seq_id();
  if (zrv_msgsnd(peer_mbox, message, size) < 0) return -1;
  if (!wait) return 0;
  if (awaitAnswer(message->sequence) == MBOX_ACK) return 0;
  // Whatever the agent did not take stays no longer in the mailbox.
  std::vector<unsigned char> buffer(ZRV_MBOX_MAX_RECORD + 8);
  // Takes out all messages of this type, not just the one sent above, until IPC_NOWAIT finds none.
  // The size leaves out the leading type field, for which the buffer has 8 extra bytes.
  while (msgrcv(peer_mbox, buffer.data(), ZRV_MBOX_MAX_RECORD, type, IPC_NOWAIT) >= 0) {
  }
  return -1;
}

int peer_read_mail(int nowait, int, int, int) {
  std::vector<unsigned char> buffer(ZRV_MBOX_MAX_RECORD + 8);
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    // Messages set aside by awaitAnswer come before the mailbox, since they were received earlier.
    if (!g_pending.empty()) {
      n = static_cast<int>(g_pending.front().size());
      std::memcpy(buffer.data(), g_pending.front().data(), static_cast<size_t>(n));
      g_pending.pop_front();
    }
  }
  if (n == 0) {
    if (!nowait) {
      // A running alarm is stopped before poll_time changes, then started anew to bound the wait.
      alarm(0);
      poll_time = kAnswerWaitSeconds;
      alarm(static_cast<unsigned>(poll_time));
    }
    n = zrv_msgrcv(peer_mbox, buffer.data(), ZRV_MBOX_MAX_RECORD, nowait);
    alarm(0);
    if (n < 0) {
      agentlog_fprintf(stderr, "%s: Receive failed: %s  (PEER3004)\n", g_program, zrv_errmsg(errno));
      return -1;
    }
    if (n == 0) return 0;
  }
  // Too short to hold a header: dropped with 0, so the main loop goes on.
  if (n < static_cast<int>(sizeof(agentmsg))) return 0;
  return handle(reinterpret_cast<agentmsg *>(buffer.data()), n);
}

int peer_main(int argc, char **argv) {
  g_program = argv[0];
  init_snmp_appname(zrv_peer->appname);
  zrv_select_agent_build(zrv_peer->build);
  bool foreground = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-f") == 0) {
      foreground = true;
      break;
    }
  // Ignored already here, because a hangup could reach the background process before set_signals
  // has run.
  signal(SIGHUP, SIG_IGN);
  // The starting process leaves with 0 here unless -f was given; the rest runs in the process
  // where fork2 returned 0.
  if (!foreground && fork2() != 0) return 0;
  // Taken after the fork, as the pid changes there; agents address their answers to it.
  main_pid = getpid();
  if (envinit(argc, argv) != 0) return 1;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 256 * 1024); // the SNMP library needs more than 16 KiB
  pthread_t thread;
  // Started only after envinit, since requests need the mailbox and the MIB definitions.
  if (pthread_create(&thread, &attr, snmp_t_main, nullptr) != 0) {
    agentlog_fprintf(stderr, "pthread_create (snmp_t_main) call failed\n");
    return 1;
  }
  pthread_attr_destroy(&attr);

  for (;;) {
    if (g_stopSignal) do_shutdown();
    int rc = peer_read_mail(0, 0, -1, 0);
    if (rc == 1 || rc == -1) do_shutdown();
  }
}

} // extern "C"
