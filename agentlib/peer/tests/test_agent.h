// A test agent on the family's mailbox (the test process itself): connects to the peer manager,
// receives what is addressed to it and answers sets.
#ifndef ZRV_PEER_TESTS_TEST_AGENT_H
#define ZRV_PEER_TESTS_TEST_AGENT_H

#include "snmp_services.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/mailbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zrv::peertest {

// Waits until the peer manager `peer` has made its mailbox: as long as it takes, up to `seconds`
// (a sanitizer build of the peer manager may take tens of seconds to start on a loaded machine),
// and no longer once the peer manager has ended. A failure says which and shows its `errLog`.
inline ::testing::AssertionResult findMailbox(int build, zrv::snmptest::Child &peer, const std::string &errLog,
                                              int seconds = 90) {
  zrv_select_agent_build(build);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    peer_mbox = zrv_find("");
    if (peer_mbox >= 0) return ::testing::AssertionSuccess();
    ended = peer.exited();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ostringstream log;
  log << std::ifstream(errLog).rdbuf();
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  return ::testing::AssertionFailure() << (ended ? "the peer manager ended" : "no mailbox of the peer manager")
                                       << " after " << waited.count() << " s; its " << errLog << ":\n"
                                       << log.str();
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
