// The peer side of the zmaX link: registration with the master agent, the receiver thread and
// the answers. Requests are taken only from the master's own socket (127.0.0.1 at the base port),
// only while every socket that can send from there belongs to root, this process's user or the user
// snmpd runs as (zrvagent/link_owner.h), and only when the datagram passes zmax_check(). A peer
// whose port is taken tries to bind it again every zmaXBindRetry milliseconds, and registers once
// it has.
#include "peer.h"

#include "zrvagent/agent_config.h"
#include "zrvagent/agentlog.h"
#include "zrvagent/link_owner.h"
#include "zrvagent/mib_lookup.h"
#include "zrvagent/sched_slice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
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
  std::atomic<bool> bound{false}; // the socket holds its port: records may go out
} g_link;

// Who may send requests: the owners of the master's port (receiver thread only).
zma::LinkOwners g_masterOwners;

std::mutex g_linkMutex; // the remembered registration (main thread and receiver both send)
bool g_connected = false;
zmax_record g_response; // used by the receiver thread only
uint32_t g_requestTag;  // the tag of the request being answered (receiver thread only)
uint32_t g_requestType; // the value type its record names (receiver thread only)
// The number the next answer to a getnext carries: its answers form a chain (the first, then those
// read ahead), numbered from 1 so that the master can tell when one of them was lost on the way.
// 0 for the answers of other requests (receiver thread only).
uint32_t g_answerNumber;

// The answers a getnext reads ahead (those numbered 2 on) are sent together once the request is
// answered, with one system call: the master, which wakes for the first answer, then finds the rest
// on its socket at once instead of waking for each (receiver thread only).
constexpr int kMaxHeldAnswers = 32;
zmax_record g_held[kMaxHeldAnswers];
int g_heldCount = 0;
bool g_holding = false; // a request is being answered on the receiver thread

uint16_t basePort() { return static_cast<uint16_t>(return_socket_number()); }

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void sendRegistrations() {
  if (!g_link.bound) return; // sent once the port is bound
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

// Whether a datagram read at `received` may be taken: it comes from the master's port, and every
// socket that can send from there is trusted. A set (or any record but a get or getnext) needs a
// reading of the socket tables made since; a get, one at most zmaXOwnerRecheck old.
bool fromTrustedMaster(const unsigned char *buffer, ssize_t n, const sockaddr_in &from,
                       std::chrono::steady_clock::time_point received) {
  if (from.sin_family != AF_INET || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || ntohs(from.sin_port) != basePort())
    return false;
  int kind = 0;
  if (n >= static_cast<ssize_t>(ZMAX_OFF_REQUEST_KIND + 4) && buffer[0] == ZMAX_REQUEST)
    std::memcpy(&kind, buffer + ZMAX_OFF_REQUEST_KIND, sizeof kind);
  const bool read = kind == ZMAX_GET || kind == ZMAX_GETNEXT;
  if (read ? g_masterOwners.trustedRecently(basePort()) : g_masterOwners.trustedSince(basePort(), received)) return true;
  static std::chrono::steady_clock::time_point logged;
  if (received - logged >= std::chrono::seconds(10)) {
    logged = received;
    agentlog_fprintf(stderr, "zmaX: records from port %d dropped: a socket there belongs to another user\n", basePort());
  }
  return false;
}

// Sends the answers held back, in their order, as many per system call as the socket takes.
void sendHeldAnswers() {
  int from = 0;
  for (int attempt = 0; from < g_heldCount && attempt < 10; ++attempt) {
    mmsghdr messages[kMaxHeldAnswers];
    iovec parts[kMaxHeldAnswers];
    const int count = g_heldCount - from;
    for (int i = 0; i < count; ++i) {
      parts[i] = {g_held[from + i].bytes, ZMAX_RECORD_SIZE};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = sendmmsg(g_link.socket, messages, static_cast<unsigned>(count), 0);
    if (sent > 0) from += sent;
  }
  if (from < g_heldCount) agentlog_fprintf(stderr, "sendto() failed\n");
  g_heldCount = 0;
}

// Takes one datagram from the link socket: requests and restarts from the master agent's own
// socket only (fromTrustedMaster), and only records that pass zmax_check().
void takeMasterDatagram(const unsigned char *buffer, ssize_t n, const sockaddr_in &from,
                        std::chrono::steady_clock::time_point received) {
  if (!fromTrustedMaster(buffer, n, from, received)) return;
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
    g_requestType = zmax_get(&r, ZMAX_OFF_TYPE);
    g_answerNumber = zmax_get(&r, ZMAX_OFF_REQUEST_KIND) == ZMAX_GETNEXT ? 1 : 0;
    const int count = static_cast<int>(zmax_get(&r, ZMAX_OFF_COUNT));
    uint32_t words[ZMAX_MAX_OID];
    for (int i = 0; i < count; ++i) words[i] = zmax_oid_word(&r, static_cast<unsigned>(i));
    if (g_link.handler != nullptr) {
      g_holding = true;
      g_link.handler(words, count, g_link.nextRequestId++, static_cast<int>(zmax_get(&r, ZMAX_OFF_REQUEST_KIND)),
                     static_cast<int32_t>(zmax_get(&r, ZMAX_OFF_INTEGER)), r.bytes + ZMAX_OFF_VALUE,
                     static_cast<int>(zmax_get(&r, ZMAX_OFF_LENGTH)));
      g_holding = false;
      sendHeldAnswers();
    }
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

// The receiver sleeps in the receive until a request comes: an idle link costs no processor time,
// and a busy one never takes the processor from snmpd, whose next request it waits for.
ssize_t receiveRequest(unsigned char *buffer, size_t size, sockaddr_in &from) {
  socklen_t fromLength = sizeof from;
  return recvfrom(g_link.socket, buffer, size, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
}

// The user snmpd runs as (zma.conf zmaXMasterUser, a name or a number; Debian-snmp when not set and
// that user exists): its socket may send requests, as root's and this process's may.
void trustMasterUser() {
  char name[64];
  if (!zrv_zma_setting("zmaXMasterUser", name, sizeof name)) std::strcpy(name, "Debian-snmp");
  char *end = nullptr;
  const unsigned long number = std::strtoul(name, &end, 10);
  if (end != name && *end == '\0') {
    g_masterOwners.trust(static_cast<uid_t>(number));
    return;
  }
  passwd entry{}, *found = nullptr;
  char buffer[4096];
  if (getpwnam_r(name, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    g_masterOwners.trust(found->pw_uid);
}

// Binds the link socket to its port and connects it to the master's; false (errno set) when the
// port is taken.
bool bindLinkSocket() {
  sockaddr_in at = loopback(static_cast<uint16_t>(basePort() + g_link.firstTree));
  if (bind(g_link.socket, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) return false;
  // The socket talks to the master's socket alone: the kernel keeps every other sender out, and a
  // send needs no route lookup of its own.
  const sockaddr_in master = loopback(basePort());
  if (connect(g_link.socket, reinterpret_cast<const sockaddr *>(&master), sizeof master) != 0)
    agentlog_fprintf(stderr, "connect() failed!, errno = %d\n", errno);
  g_link.bound = true;
  return true;
}

// Until the port is free: one try every zmaXBindRetry milliseconds, then the registrations.
void bindWhenFree() {
  const auto period = std::chrono::milliseconds(zrv_zma_milliseconds("zmaXBindRetry", 2000, 10, 3600000, nullptr));
  unsigned long tries = 1;
  for (;;) {
    std::this_thread::sleep_for(period);
    ++tries;
    if (bindLinkSocket()) break;
  }
  agentlog_fprintf(stderr, "zmaX: bound port %d after %lu tries; registering\n", basePort() + g_link.firstTree, tries);
  sendRegistrations();
}

void *LibUDPRequests(void *) {
  // The requests' lookups take no system call to learn that the registry is unchanged.
  zrv_mib_signal_changes();
  // snmpd waits for each answer, and a walk's next request for the chain read ahead: woken beside a
  // busy process, the receiver asks to take its processor at once rather than at that process's
  // next tick (zmaXSliceMicroseconds; this thread alone, with no larger share of the processor).
  zrv_ask_scheduler_slice(zrv_link_slice_microseconds());
  if (!g_link.bound) bindWhenFree();
  unsigned char buffer[ZMAX_MAX_DATAGRAM];
  for (;;) {
    sockaddr_in from{};
    ssize_t n = receiveRequest(buffer, sizeof buffer, from);
    if (n < 0) {
      // A record sent while no master end listened comes back as a refusal: nothing to report, but
      // whoever binds the master's port next is looked up afresh.
      if (errno == ECONNREFUSED) g_masterOwners.forget();
      else if (errno != EINTR) agentlog_fprintf(stderr, "recvfrom() failed!\n");
      continue;
    }
    takeMasterDatagram(buffer, n, from, std::chrono::steady_clock::now());
    // With the answer sent, the reading of the master's port owners is renewed before the next
    // request needs it, so that a busy link's requests never wait for a reading.
    g_masterOwners.refreshAhead();
  }
  return nullptr;
}

} // namespace

extern "C" {

void SendToMaster(const zmax_record *record) {
  if (!g_link.bound) return; // (a send would bind the socket to a port of the system's choosing)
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
  trustMasterUser();
  int refused = 0;
  g_masterOwners.setRecheck(std::chrono::milliseconds(zrv_zma_milliseconds("zmaXOwnerRecheck", 1000, 0, 60000, &refused)));
  if (refused) agentlog_fprintf(stderr, "zmaXOwnerRecheck must be 0-60000 milliseconds; 1000 is used\n");
  g_link.socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (g_link.socket < 0) {
    agentlog_fprintf(stderr, "socket() failed!, errno = %d\n", errno);
    return 0;
  }
  const bool bound = bindLinkSocket();
  if (!bound) {
    const sockaddr_in at = loopback(static_cast<uint16_t>(basePort() + g_link.firstTree));
    agentlog_fprintf(stderr, "bind() failed!, errno = %d, sin_port=%d\n", errno, at.sin_port);
  }
  g_link.nextRequestId = 1;
  // (Without its port the thread first waits for it, then serves.)
  pthread_t thread;
  if (pthread_create(&thread, nullptr, LibUDPRequests, nullptr) != 0) return 0;
  pthread_detach(thread);
  return bound ? 1 : 0;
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

int CX_RequestValueType(void) { return static_cast<int>(g_requestType); }

int CX_SendResponse(const uint32_t *oid, int count, int, int type, int32_t integer, const void *bytes, int length) {
  // An answer held back is made in its place among the held ones; any other in g_response.
  const bool held = g_holding && g_link.bound && g_answerNumber >= 2;
  if (held && g_heldCount == kMaxHeldAnswers) sendHeldAnswers();
  zmax_record &r = held ? g_held[g_heldCount] : g_response;
  std::memset(&r, 0, sizeof r);
  zmax_set_kind(&r, ZMAX_RESPONSE);
  zmax_set_tag(&r, g_requestTag);
  if (g_answerNumber != 0) zmax_put(&r, ZMAX_OFF_MASTER, g_answerNumber++);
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
  if (held) {
    ++g_heldCount;
    return 1;
  }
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
