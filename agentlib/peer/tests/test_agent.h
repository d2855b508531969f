// A test agent on the family's mailbox (the test process itself): connects to the peer manager,
// receives what is addressed to it and answers sets.
#ifndef ZRV_PEER_TESTS_TEST_AGENT_H
#define ZRV_PEER_TESTS_TEST_AGENT_H

#include "zrvagent/agent_build.h"
#include "zrvagent/mailbox.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace zrv::peertest {

inline bool findMailbox(int build) {
  zrv_select_agent_build(build);
  for (int i = 0; i < 3000; ++i) { // at most 30 s
    peer_mbox = zrv_find("");
    if (peer_mbox >= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Receives the next message addressed to this process, waiting at most `ms`; empty when none.
inline std::vector<unsigned char> receiveOwn(int ms = 30000) {
  std::vector<unsigned char> buffer(ZRV_MBOX_MAX_RECORD + 8);
  for (int waited = 0; waited < ms; waited += 5) {
    int n = zrv_msgrcv(-2, buffer.data(), ZRV_MBOX_MAX_RECORD, 1);
    if (n > 0) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

inline agentmsg *header(std::vector<unsigned char> &m) { return reinterpret_cast<agentmsg *>(m.data()); }

inline bool connectAgent(const char *name) {
  std::vector<unsigned char> m(sizeof(agentmsg) + 64, 0);
  agentmsg *h = header(m);
  h->type = ZRV_MBOX_PEER_TYPE;
  h->queue = peer_mbox;
  h->replyto = getpid();
  h->sequence = 77;
  h->command = MBOX_CONNECT;
  std::strcpy(reinterpret_cast<char *>(h + 1), name);
  if (zrv_msgsnd(peer_mbox, m.data(), static_cast<int>(m.size())) < 0) return false;
  auto answer = receiveOwn();
  return !answer.empty() && header(answer)->command == MBOX_ACK && header(answer)->sequence == 77;
}

inline void reply(const agentmsg *request, int command) {
  agentmsg a{};
  a.type = request->replyto;
  a.queue = peer_mbox;
  a.replyto = getpid();
  a.sequence = request->sequence;
  a.command = command;
  zrv_msgsnd(peer_mbox, &a, sizeof a);
}

} // namespace zrv::peertest

#endif
