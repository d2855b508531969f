// zrvfdtnd: the foundation stand-in agent (see foundation_agent.h). It connects to the foundation
// peer manager over the family mailbox, answers the set requests the peer manager hands on for its
// objects, and rereads the host's data every period.
//
// Usage: zrvfdtnd [-f]     (-f: stay in the foreground)
// Setting: ZRV_FOUNDATION_POLL_MS, the period in milliseconds (1000).
#include "foundation_agent.h"

#include "host_path.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/agentlog.h"
#include "zrvagent/mailbox.h"
#include "zrvagent/util.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char *kName = "zrvfdtnd";
constexpr int kHeader = static_cast<int>(sizeof(agentmsg));
volatile sig_atomic_t g_stop = 0;

extern "C" void onStop(int) { g_stop = 1; }

long pollMs() {
  const char *v = std::getenv("ZRV_FOUNDATION_POLL_MS");
  char *end = nullptr;
  long ms = v ? std::strtol(v, &end, 10) : 1000;
  return v && (*end != '\0' || ms <= 0) ? 1000 : ms;
}

int send(int command, agentmsg *m, int size, int type, int sequence) {
  m->type = type;
  m->queue = peer_mbox;
  m->replyto = main_pid;
  m->sequence = sequence;
  m->command = command;
  return zrv_msgsnd(peer_mbox, m, size) < 0 ? -1 : 0;
}

// The connect and disconnect requests carry the program's name.
int sendName(int command, int sequence) {
  std::vector<unsigned char> m(static_cast<size_t>(kHeader) + 64, 0);
  std::memcpy(m.data() + kHeader, kName, std::strlen(kName));
  return send(command, reinterpret_cast<agentmsg *>(m.data()), kHeader + static_cast<int>(std::strlen(kName)) + 1,
              ZRV_MBOX_PEER_TYPE, sequence);
}

void reply(const agentmsg *request, int command) {
  agentmsg a{};
  send(command, &a, kHeader, request->replyto, request->sequence);
}

bool connect(long waitMs) {
  peer_mbox = zrv_find(nullptr);
  if (peer_mbox < 0) return false;
  const int sequence = next_msg_seq_id();
  if (sendName(MBOX_CONNECT, sequence) != 0) return false;
  std::vector<unsigned char> buffer(ZRV_MBOX_MAX_RECORD + 8);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (std::chrono::steady_clock::now() < deadline && !g_stop) {
    int n = zrv_msgrcv_wait(main_pid, buffer.data(), ZRV_MBOX_MAX_RECORD, static_cast<int>(waitMs));
    if (n < 0) return false;
    auto *h = reinterpret_cast<agentmsg *>(buffer.data());
    if (n >= kHeader && h->sequence == sequence) return h->command == MBOX_ACK;
  }
  return false;
}

// One message from the peer manager: -1 when the connection is to be dropped, else 0. A peer
// manager that stops tells its agents to exit (or to stop): an agent drops its connection and
// connects again once a mailbox exists, so a restarted peer manager finds it.
int handle(zrv::foundation::FoundationAgent &agent, const unsigned char *buffer, int n) {
  if (n < kHeader) return 0;
  const auto *h = reinterpret_cast<const agentmsg *>(buffer);
  switch (h->command) {
  case MBOX_EXIT:
  case MBOX_STOP_ALL:
    return -1;
  case MBOX_PING:
  case MBOX_SETS:
  case MBOX_TRAPS:
    reply(h, MBOX_ACK);
    return 0;
  case MBOX_SET_REQUEST: {
    int rc = -1;
    if (zrv_check_set_request(h, n) == 0) {
      const set_request *r = zrv_set_request_of(h);
      rc = agent.set(r->name, r->phase, r->item, zrv_set_request_value(h), r->value_length);
    }
    // Both phases are answered: the peer manager waits for each.
    reply(h, rc == 0 ? MBOX_ACK : MBOX_NAK);
    return 0;
  }
  default:
    return 0;
  }
}

} // namespace

int main(int argc, char **argv) {
  bool foreground = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-f") == 0) {
      foreground = true;
    } else {
      std::fprintf(stderr, "Usage: %s [-f]\n", kName);
      return 1;
    }
  }
  zrv_select_agent_build(ZRV_BUILD_FOUNDATION);
  const std::string root = zrv::hostPath(zrv_registry_root_path());
  create_dir(root.c_str(), 1);
  if (chdir(root.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot change to %s\n", kName, root.c_str());
    return 1;
  }
  if (!foreground && fork() != 0) return 0;
  agentlog_init(argv[0]);
  struct sigaction sa{};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  main_pid = getpid();
  register_mbox(main_pid);
  zrv::foundation::FoundationAgent agent;
  agent.start();
  const long period = pollMs();
  bool connected = false;
  auto nextRefresh = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
  std::vector<unsigned char> buffer(ZRV_MBOX_MAX_RECORD + 8);
  while (!g_stop) {
    if (!connected) {
      connected = connect(period);
      if (connected) agentlog_fprintf(stderr, "%s: connected to the foundation peer manager\n", kName);
    }
    if (connected) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextRefresh - std::chrono::steady_clock::now());
      int n = zrv_msgrcv_wait(main_pid, buffer.data(), ZRV_MBOX_MAX_RECORD, static_cast<int>(std::max<long>(1, left.count())));
      if (n < 0 || (n > 0 && handle(agent, buffer.data(), n) == -1)) connected = false;
    } else if (!g_stop) {
      std::this_thread::sleep_until(nextRefresh);
    }
    if (std::chrono::steady_clock::now() >= nextRefresh) {
      agent.refresh();
      nextRefresh = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
    }
  }
  if (connected) sendName(MBOX_DISCONNECT, next_msg_seq_id());
  agent.removeAll();
  agentlog_fprintf(stderr, "%s: stopped\n", kName);
  return 0;
}
