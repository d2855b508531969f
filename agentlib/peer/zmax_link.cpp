// The peer side of the zmaX link: registration with the master agent, the receiver thread and
// the answers. Requests are taken only from the master's own socket (127.0.0.1 at the base port)
// and only when the datagram passes zmax_check().
#include "peer.h"

#include "zrvagent/agent_config.h"
#include "zrvagent/agentlog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct LinkState {
  int socket = -1;
  int firstTree = 0;
  RequestCallback handler = nullptr;
  int nextRequestId = 1;
  char description[ZMAX_DESCRIPTION_SIZE] = {};
  std::vector<int> trees;
  int pid = 0;
  bool initialised = false;
} g_link;

std::mutex g_linkMutex; // the remembered registration (main thread and receiver both send)
bool g_connected = false;
zmax_record g_response; // used by the receiver thread only
uint32_t g_requestTag;  // the tag of the request being answered (receiver thread only)

uint16_t basePort() { return static_cast<uint16_t>(return_socket_number()); }

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void sendRegistrations() {
  std::lock_guard<std::mutex> lock(g_linkMutex);
  for (int tree : g_link.trees) {
    zmax_record r{};
    zmax_set_kind(&r, ZMAX_REGISTER);
    std::memcpy(r.bytes + ZMAX_OFF_DESCRIPTION, g_link.description, ZMAX_DESCRIPTION_SIZE - 1);
    zmax_put(&r, ZMAX_OFF_PORT, static_cast<uint16_t>(basePort() + g_link.firstTree));
    zmax_put(&r, ZMAX_OFF_REG_TREE, static_cast<uint32_t>(tree));
    zmax_put(&r, ZMAX_OFF_PID, static_cast<uint32_t>(g_link.pid));
    SendToMaster(&r);
  }
}

// Takes one datagram from the link socket: requests and restarts from the master agent's own
// socket only, and only records that pass zmax_check().
void takeMasterDatagram(const unsigned char *buffer, ssize_t n, const sockaddr_in &from) {
  if (from.sin_family != AF_INET || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
      ntohs(from.sin_port) != basePort())
    return; // only the master agent's socket may talk to us
  if (zmax_check(buffer, static_cast<size_t>(n)) != 0) {
    agentlog_fprintf(stderr, "zmaX: malformed record of %d bytes dropped\n", static_cast<int>(n));
    return;
  }
  zmax_record r;
  std::memcpy(r.bytes, buffer, sizeof r.bytes);
  switch (zmax_kind_of(&r)) {
  case ZMAX_REQUEST: {
    if (zrv_peer != nullptr && zrv_peer->log_requests) PrintAgentRequestOid(&r);
    g_requestTag = zmax_tag_of(&r);
    const int count = static_cast<int>(zmax_get(&r, ZMAX_OFF_COUNT));
    uint32_t words[ZMAX_MAX_OID];
    for (int i = 0; i < count; ++i) words[i] = zmax_oid_word(&r, static_cast<unsigned>(i));
    if (g_link.handler != nullptr)
      g_link.handler(words, count, g_link.nextRequestId++, static_cast<int>(zmax_get(&r, ZMAX_OFF_REQUEST_KIND)),
                     static_cast<int32_t>(zmax_get(&r, ZMAX_OFF_INTEGER)), r.bytes + ZMAX_OFF_VALUE,
                     static_cast<int>(zmax_get(&r, ZMAX_OFF_LENGTH)));
    return;
  }
  case ZMAX_RESTARTED: {
    std::vector<int> trees;
    {
      std::lock_guard<std::mutex> lock(g_linkMutex);
      trees = g_link.trees;
    }
    trees.push_back(0);
    CX_DisConnect(trees.data());
    CX_Connect(nullptr, nullptr, nullptr);
    return;
  }
  default:
    return;
  }
}

// Requests come in bursts: the steps of a walk, the objects of one poll, the gets of a page. Within
// a burst the receiver asks the socket for the next request without sleeping, for up to
// kBurstPoll after its answer, yielding the processor to any other thread that wants it: on a
// virtual machine, waking a thread asleep on an idle processor costs more than the answer itself.
// A request that came alone (longer than kBurstPoll after the one before) is followed by a sleep in
// the receive, so an idle link costs no processor time.
constexpr auto kBurstPoll = std::chrono::microseconds(1000);

ssize_t receiveRequest(unsigned char *buffer, size_t size, sockaddr_in &from, bool burst) {
  socklen_t fromLength = sizeof from;
  if (burst) {
    const auto until = std::chrono::steady_clock::now() + kBurstPoll;
    do {
      fromLength = sizeof from;
      const ssize_t n = recvfrom(g_link.socket, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLength);
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
      sched_yield();
    } while (std::chrono::steady_clock::now() < until);
    fromLength = sizeof from;
  }
  return recvfrom(g_link.socket, buffer, size, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
}

void *LibUDPRequests(void *) {
  unsigned char buffer[ZMAX_MAX_DATAGRAM];
  auto previous = std::chrono::steady_clock::now() - 2 * kBurstPoll; // when the last request came
  bool burst = false;
  for (;;) {
    sockaddr_in from{};
    ssize_t n = receiveRequest(buffer, sizeof buffer, from, burst);
    if (n < 0) {
      // A record sent while no master end listened comes back as a refusal: nothing to report.
      if (errno != ECONNREFUSED && errno != EINTR) agentlog_fprintf(stderr, "recvfrom() failed!\n");
      burst = false;
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    burst = now - previous <= kBurstPoll;
    previous = now;
    takeMasterDatagram(buffer, n, from);
  }
  return nullptr;
}

} // namespace

extern "C" {

void SendToMaster(const zmax_record *record) {
  for (int attempt = 0; attempt < 10; ++attempt)
    if (send(g_link.socket, record->bytes, ZMAX_RECORD_SIZE, 0) == ZMAX_RECORD_SIZE)
      return;
  agentlog_fprintf(stderr, "sendto() failed\n");
}

void PrintAgentRequestOid(const zmax_record *record) {
  if (!ZmaLogTestFlag) return;
  char text[ZMAX_MAX_OID * 12 + 1];
  size_t used = 0;
  text[0] = '\0';
  unsigned count = zmax_get(record, ZMAX_OFF_COUNT);
  for (unsigned i = 0; i < count && i < ZMAX_MAX_OID; ++i)
    used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "%3d.",
                                              static_cast<int>(zmax_oid_word(record, i))));
  agentlog_fprintf(stdout, "zmaX: Request %p oid %s\n", static_cast<const void *>(record), text);
}

int SetUpLibSocket(void) {
  g_link.socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = loopback(static_cast<uint16_t>(basePort() + g_link.firstTree));
  if (g_link.socket < 0 || bind(g_link.socket, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
    agentlog_fprintf(stderr, "bind() failed!, errno = %d, sin_port=%d\n", errno, at.sin_port);
    return 0;
  }
  // The socket talks to the master's socket alone: the kernel keeps every other sender out, and a
  // send needs no route lookup of its own.
  const sockaddr_in master = loopback(basePort());
  if (connect(g_link.socket, reinterpret_cast<const sockaddr *>(&master), sizeof master) != 0) {
    agentlog_fprintf(stderr, "connect() failed!, errno = %d\n", errno);
    return 0;
  }
  g_link.nextRequestId = 1;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, LibUDPRequests, nullptr) != 0) return 0;
  pthread_detach(thread);
  return 1;
}

int CX_Connect(const char *description, const int *trees, RequestCallback handler) {
  if (g_link.initialised || description == nullptr) {
    if (g_link.initialised) sendRegistrations();
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(g_linkMutex);
    g_link.firstTree = trees != nullptr ? trees[0] : 0;
    g_link.handler = handler;
    std::strncpy(g_link.description, description, ZMAX_DESCRIPTION_SIZE - 1);
    for (const int *t = trees; t != nullptr && *t != 0; ++t) g_link.trees.push_back(*t);
    g_link.pid = getpid();
  }
  SetUpLibSocket();
  sendRegistrations();
  g_link.initialised = true;
  // The caller waits here until a signal with a handler interrupts the wait (a thread that blocks
  // every signal waits for good).
  pause();
  return 1;
}

int CX_DisConnect(const int *trees) {
  for (const int *t = trees; t != nullptr && *t != 0; ++t) {
    zmax_record r{};
    zmax_set_kind(&r, ZMAX_UNREGISTER);
    zmax_put(&r, ZMAX_OFF_TREE, static_cast<uint32_t>(*t));
    SendToMaster(&r);
  }
  return 1;
}

int CX_SendResponse(const uint32_t *oid, int count, int, int type, int32_t integer, const void *bytes, int length) {
  zmax_record &r = g_response;
  std::memset(&r, 0, sizeof r);
  zmax_set_kind(&r, ZMAX_RESPONSE);
  zmax_set_tag(&r, g_requestTag);
  if (count < 0 || oid == nullptr) count = 0;
  if (count > ZMAX_MAX_OID) count = ZMAX_MAX_OID;
  for (int i = 0; i < count; ++i) zmax_set_oid_word(&r, static_cast<unsigned>(i), oid[i]);
  zmax_put(&r, ZMAX_OFF_COUNT, static_cast<uint32_t>(count));
  if (type == ZMAX_INTEGER || type == ZMAX_COUNTER || type == ZMAX_GAUGE) {
    zmax_put(&r, ZMAX_OFF_INTEGER, static_cast<uint32_t>(integer));
    length = 4;
  } else {
    if (length < 0 || bytes == nullptr) length = 0;
    if (length > ZMAX_MAX_VALUE) length = ZMAX_MAX_VALUE;
    if (length > 0) std::memcpy(r.bytes + ZMAX_OFF_VALUE, bytes, static_cast<size_t>(length));
    if (type == ZMAX_NO_VALUE) zmax_put(&r, ZMAX_OFF_INTEGER, static_cast<uint32_t>(integer)); // the reason
  }
  zmax_put(&r, ZMAX_OFF_LENGTH, static_cast<uint32_t>(length));
  zmax_put(&r, ZMAX_OFF_TYPE, static_cast<uint32_t>(type));
  SendToMaster(&r);
  return 1;
}

void do_snmp(void) {
  g_connected = true;
  CX_Connect(zrv_peer->appname, zrv_peer->trees, RequestReceived);
}

void close_snmp_conn(void) {
  if (!g_connected) return;
  g_connected = false;
  for (const int *t = zrv_peer->trees; *t != 0; ++t) {
    const int one[2] = {*t, 0};
    CX_DisConnect(one);
  }
}

} // extern "C"
