// The master end of the zmaX link, as a module of Debian's snmpd (`dlmod zma <path>/zma.so`).
//
// It registers the maker's enterprise subtree 1.3.6.1.4.1.52807 with snmpd, serving the variables
// of the object list /opt/zorvan/zmaobjects.conf, keeps the list of peer managers that register over
// UDP, and answers snmpd's get, getnext and set requests by forwarding each variable binding to the
// peer that owns its tree (the 8th sub-identifier). The bindings of one request go out together and
// their response records are collected as they come, within one 2-second bound for the request; a
// response is paired with its record by the tag the peer copies back (by its OID when it has none).
//
// The link socket is one of snmpd's read descriptors while no answer read ahead is on its way
// (snmpd may become a daemon after loading the module, so the module keeps no thread of its own).
//
// Link rules: the module listens on 127.0.0.1 at the zmaX base port (zmaXSocketBase in
// /opt/zorvan/zma.conf, default 25375) and sends its requests from that socket. It reads a datagram
// only when it passes zmax_check() and comes from 127.0.0.1; a register must come from the port it
// names, an unregister from the port registered for its tree, a response from the peer asked, and
// each from a port that belongs to root or to snmpd's own user (zrvagent/link_owner.h). A tree has one live
// registration at a time, and the module keeps at most kMaxRegistrations. An INTEGER set carries
// the whole 32-bit integer. A peer's refusal is reported as an SNMP error.
#include "zmax.h"
#include "zmax_datagram.h"

#include "host_path.h"
#include "zrvagent/agent_config.h"
#include "zrvagent/link_owner.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#define ZMA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using zma::answers;
using zma::decodeDatagram;
using zma::LinkDatagram;
using zma::refused;
using zma::Registration;
using zma::registrationOf;
using zma::setValue;
using zma::unregisteredTree;

constexpr oid kEnterprise[] = {1, 3, 6, 1, 4, 1, 52807};
constexpr size_t kPrefixLength = 7;
constexpr size_t kMaxVariables = 2048;
constexpr size_t kMaxLine = 254;
constexpr auto kAnswerWait = std::chrono::seconds(2);
constexpr const char *kObjectList = "/opt/zorvan/zmaobjects.conf";

struct zma_subagent {
  int port;
  std::string description;
  int tree;
  int pid;
  bool watched = false; // its process is watched (g_watched) for as long as the registration stands
  bool gone = false;    // its process has ended: the registration goes at the next request
};

// One registered variable: its name below the enterprise prefix, type and access.
// kAnyType: the object list does not give the type; the peer manager checks a set's value against
// its registry item.
constexpr u_char kAnyType = 0;

struct Variable {
  std::vector<oid> name;
  u_char type;
  bool writable;
};

std::vector<Variable> g_variables;
bool g_registered = false;
bool g_shortNames = false; // some variable name is shorter than 7 sub-identifiers

// Everything runs on snmpd's own thread: the link socket is one of the agent's read descriptors,
// and a request reads the socket itself while it waits for its answer.
std::list<zma_subagent> g_subagents;
int g_socket = -1;

// Peer processes watched through a process descriptor that is one of snmpd's read descriptors: it
// becomes readable when the process ends, and snmpd then marks the process's registrations gone,
// so that a request needs no system call to know its peer lives. snmpd has few such descriptors for
// all its modules: beyond kMaxWatched processes (or where a descriptor cannot be had) a request
// asks the kernel whether the peer's process is there.
struct WatchedProcess {
  int pid;
  int fd;
  int registrations;
};
constexpr size_t kMaxWatched = 8;
std::vector<WatchedProcess> g_watched;

void stopWatching(std::vector<WatchedProcess>::iterator w) {
  unregister_readfd(w->fd);
  close(w->fd);
  g_watched.erase(w);
}

void processEnded(int fd, void *) {
  auto w = std::find_if(g_watched.begin(), g_watched.end(), [fd](const WatchedProcess &x) { return x.fd == fd; });
  if (w == g_watched.end()) return;
  for (zma_subagent &s : g_subagents)
    if (s.watched && s.pid == w->pid) {
      s.gone = true;
      s.watched = false;
    }
  stopWatching(w);
}

// Watches the process of a new registration, or finds it gone already.
void watchProcess(zma_subagent &s) {
  if (s.pid <= 0) return;
  auto w = std::find_if(g_watched.begin(), g_watched.end(), [&s](const WatchedProcess &x) { return x.pid == s.pid; });
  if (w == g_watched.end()) {
    if (g_watched.size() >= kMaxWatched) return;
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, s.pid, 0));
    if (fd < 0) {
      s.gone = errno == ESRCH;
      return;
    }
    if (register_readfd(fd, processEnded, nullptr) != FD_REGISTERED_OK) {
      close(fd);
      return;
    }
    g_watched.push_back({s.pid, fd, 0});
    w = std::prev(g_watched.end());
  }
  ++w->registrations;
  s.watched = true;
}

// Removes a registration, and the watch of its process with the last one.
void dropRegistration(std::list<zma_subagent>::iterator s) {
  if (s->watched) {
    auto w = std::find_if(g_watched.begin(), g_watched.end(), [&](const WatchedProcess &x) { return x.pid == s->pid; });
    if (w != g_watched.end() && --w->registrations <= 0) stopWatching(w);
  }
  g_subagents.erase(s);
}

// Who may register, unregister and answer (zrvagent/link_owner.h), and how many registrations are
// kept. g_receivedAt is when the datagram being taken was read from the link socket: a registration
// or unregistration counts only by a reading of the socket tables made since.
zma::LinkOwners g_owners;
std::chrono::steady_clock::time_point g_receivedAt;
constexpr size_t kMaxRegistrations = 256;
constexpr auto kRefusalLogPeriod = std::chrono::seconds(10);

// Logs a refused record, at most one line per kRefusalLogPeriod with the number of refusals left
// unlogged since, so that a flood of refused records cannot fill snmpd's log.
void logRefusal(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logRefusal(const char *format, ...) {
  static bool logged = false;
  static std::chrono::steady_clock::time_point last;
  static unsigned long unlogged = 0;
  const auto now = std::chrono::steady_clock::now();
  if (logged && now - last < kRefusalLogPeriod) {
    ++unlogged;
    return;
  }
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (unlogged > 0) snmp_log(LOG_NOTICE, "zma: %s (%lu more records refused before it)\n", text, unlogged);
  else snmp_log(LOG_NOTICE, "zma: %s\n", text);
  logged = true;
  last = now;
  unlogged = 0;
}

// Whether a registration's process has ended (a watched one is known; another is asked for).
bool processGone(const zma_subagent &s) {
  return s.gone || (!s.watched && s.pid > 0 && kill(s.pid, 0) != 0 && errno == ESRCH);
}

// Forgets what was learnt of how far the peer at `port` reads ahead (below, with the read-ahead).
void forgetReach(int port);

// Takes a register record sent from the port it names. The port must belong to root or snmpd's
// user; a tree whose registered process lives stays with it; a registration from the same port
// replaces the one before (a peer registers again when the master restarts).
void takeRegistration(const zmax_record &r, int port) {
  const Registration reg = registrationOf(r);
  const int tree = reg.tree;
  const int pid = reg.pid;
  if (!g_owners.trustedSince(port, g_receivedAt)) {
    logRefusal("registration of tree %d from port %d refused: the port belongs to neither root nor snmpd's user", tree,
               port);
    return;
  }
  auto same = std::find_if(g_subagents.begin(), g_subagents.end(), [tree](const zma_subagent &s) { return s.tree == tree; });
  if (same != g_subagents.end()) {
    if (same->port != port && !processGone(*same)) {
      logRefusal("registration of tree %d from port %d refused: process %d at port %d serves it", tree, port, same->pid,
                 same->port);
      return;
    }
    dropRegistration(same);
  }
  if (g_subagents.size() >= kMaxRegistrations) {
    logRefusal("registration of tree %d from port %d refused: %zu registrations are the most kept", tree, port,
               kMaxRegistrations);
    return;
  }
  g_subagents.push_back({port, reg.description, tree, pid});
  watchProcess(g_subagents.back());
  forgetReach(port);
}

// Takes an unregister record: the registration of its tree made from the sender's port, unless
// another user's socket holds that port now (a peer that ends may close its socket before the
// record is read).
void takeUnregistration(const zmax_record &r, int port) {
  const int tree = unregisteredTree(r);
  auto it = std::find_if(g_subagents.begin(), g_subagents.end(),
                         [tree, port](const zma_subagent &s) { return s.tree == tree && s.port == port; });
  if (it == g_subagents.end()) return;
  if (!g_owners.noStrangerSince(port, g_receivedAt)) {
    logRefusal("unregistration of tree %d from port %d refused: the port belongs to neither root nor snmpd's user",
               tree, port);
    return;
  }
  dropRegistration(it);
}

// The reading of the socket tables that answers' owner checks use is renewed on snmpd's event loop,
// once the request that found it half the recheck period old has been answered, instead of on the
// request that finds it too old (a reading of every UDP socket would add its time to that GET).
unsigned int g_ownersRefresh = 0;

void refreshOwners(unsigned int, void *) {
  g_ownersRefresh = 0;
  g_owners.refreshAhead();
}

// Whether an answer from `port` may be taken: the port is a registered peer's and still belongs to
// root or snmpd's user.
bool responderTrusted(int port) {
  if (std::none_of(g_subagents.begin(), g_subagents.end(), [port](const zma_subagent &s) { return s.port == port; }))
    return false;
  if (g_owners.trustedRecently(port)) {
    if (g_ownersRefresh == 0 && g_owners.refreshDue())
      g_ownersRefresh = snmp_alarm_register_hr(timeval{0, 0}, 0, refreshOwners, nullptr);
    return true;
  }
  logRefusal("answer from port %d refused: the port belongs to neither root nor snmpd's user", port);
  return false;
}

// zma.conf's "zmaXOwnerRecheck <milliseconds>": how long a verdict on an answering port's owner
// holds (default 1000).
// How long an answer sent ahead is kept (zma.conf zmaXAheadFresh, milliseconds, default 100).
std::chrono::milliseconds g_aheadFresh{100};

void readAheadFresh() {
  int refused = 0;
  g_aheadFresh = std::chrono::milliseconds(zrv_zma_milliseconds("zmaXAheadFresh", 100, 0, 60000, &refused));
  if (refused) snmp_log(LOG_NOTICE, "zma: zmaXAheadFresh must be 0-60000 milliseconds; 100 is used\n");
}

// How long a read-ahead cap learnt of a peer holds before a chain asks past it once more (zma.conf
// zmaXReachRecheck, milliseconds, default 2000).
std::chrono::milliseconds g_reachRecheck{2000};

void readReachRecheck() {
  int refused = 0;
  g_reachRecheck = std::chrono::milliseconds(zrv_zma_milliseconds("zmaXReachRecheck", 2000, 0, 3600000, &refused));
  if (refused) snmp_log(LOG_NOTICE, "zma: zmaXReachRecheck must be 0-3600000 milliseconds; 2000 is used\n");
}

void readOwnerRecheck() {
  int refused = 0;
  g_owners.setRecheck(std::chrono::milliseconds(zrv_zma_milliseconds("zmaXOwnerRecheck", 1000, 0, 60000, &refused)));
  if (refused) snmp_log(LOG_NOTICE, "zma: zmaXOwnerRecheck must be 0-60000 milliseconds; 1000 is used\n");
}

int compareNames(const oid *a, size_t an, const oid *b, size_t bn) {
  return snmp_oid_compare(a, an, b, bn);
}

bool beginsWith(const oid *name, size_t length, const std::vector<oid> &prefix) {
  return length >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name);
}

// The variable an instance name lies in (the longest registered name it begins with). The names are
// sorted, so the one just at or below the name is it, unless some name is a prefix of another.
const Variable *variableOfName(const oid *name, size_t length) {
  if (length <= kPrefixLength || !std::equal(kEnterprise, kEnterprise + kPrefixLength, name)) return nullptr;
  const oid *below = name + kPrefixLength;
  const size_t belowLength = length - kPrefixLength;
  auto it = std::upper_bound(g_variables.begin(), g_variables.end(), 0, [&](int, const Variable &v) {
    return std::lexicographical_compare(below, below + belowLength, v.name.begin(), v.name.end());
  });
  if (it != g_variables.begin() && beginsWith(below, belowLength, std::prev(it)->name)) return &*std::prev(it);
  if (!g_shortNames) return nullptr;
  const Variable *found = nullptr;
  for (const Variable &v : g_variables)
    if (beginsWith(below, belowLength, v.name) && (found == nullptr || v.name.size() > found->name.size()))
      found = &v;
  return found;
}

u_char typeOfWord(const char *word) {
  struct {
    const char *word;
    u_char type;
  } static const kTypes[] = {{"INTEGER", ASN_INTEGER}, {"STRING", ASN_OCTET_STR},   {"OCTET", ASN_OCTET_STR},
                             {"BOOLEAN", ASN_BOOLEAN}, {"OID", ASN_OBJECT_ID},      {"IPADDRESS", ASN_IPADDRESS},
                             {"COUNTER", ASN_COUNTER}, {"GAUGE", ASN_GAUGE}};
  for (const auto &t : kTypes)
    if (std::strcmp(word, t.word) == 0) return t.type;
  if (std::strcmp(word, "ANY") == 0) return kAnyType;
  return ASN_INTEGER;
}

// Reads one object file: "<OID below the enterprise> <type> <access>" per line.
void readObjectFile(const std::string &path) {
  FILE *f = std::fopen(zrv::hostPath(path).c_str(), "r");
  if (f == nullptr) {
    snmp_log(LOG_NOTICE, "zma: cannot open object file %s\n", path.c_str());
    return;
  }
  char line[kMaxLine + 2];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    char dotted[kMaxLine + 1], type[kMaxLine + 1], access[kMaxLine + 1];
    if (std::sscanf(line, "%254s %254s %254s", dotted, type, access) != 3) continue;
    Variable v;
    // The variable's name is the object's first 7 sub-identifiers.
    for (char *p = dotted; v.name.size() < 7;) {
      char *end = nullptr;
      unsigned long n = std::strtoul(p, &end, 10);
      if (end == p) break;
      v.name.push_back(n);
      if (*end != '.') break;
      p = end + 1;
    }
    if (v.name.empty()) continue;
    v.type = typeOfWord(type);
    v.writable = std::strcmp(access, "READWRITE") == 0;
    auto same = std::find_if(g_variables.begin(), g_variables.end(), [&](const Variable &o) { return o.name == v.name; });
    if (same != g_variables.end()) {
      same->writable = same->writable || v.writable; // one variable covers both objects
      continue;
    }
    if (g_variables.size() >= kMaxVariables) {
      snmp_log(LOG_NOTICE, "zma: more than %zu objects; the rest are left out\n", kMaxVariables);
      break;
    }
    g_variables.push_back(std::move(v));
  }
  std::fclose(f);
}

// A client of snmpd: the address and port its request came from.
using Client = std::string;
// What became of a response offered to the read-ahead chains.
enum class ChainTake {
  None,   // no chain has its tag
  Kept,   // kept as the answer to the getnext of *asked
  Broken, // an answer before it was lost: the chain is ended and nothing of it kept
};
struct Ahead;
ChainTake takeChainResponse(int port, const zmax_record &response, std::vector<oid> *asked, Client *client,
                            Ahead **kept = nullptr);
bool handleDatagram(const unsigned char *datagram, ssize_t length, const sockaddr_in &from, int *responsePort,
                    zmax_record *answer);

// Takes one datagram outside a wait for answers: registrations, answers ahead of a chain; a late
// response is dropped.
void takeDatagram(const unsigned char *datagram, ssize_t length, const sockaddr_in &from) {
  zmax_record response;
  int port = -1;
  if (handleDatagram(datagram, length, from, &port, &response)) takeChainResponse(port, response, nullptr, nullptr);
}

// The link socket is read in batches: one system call takes up to kDrainBatch datagrams, which are
// then handed out one at a time, so that a flood of datagrams costs one system call per batch and
// one reading of the socket tables serves the owner checks of a whole batch.
constexpr int kDrainBatch = 64;

struct LinkBatch {
  unsigned char buffers[kDrainBatch][ZMAX_MAX_DATAGRAM];
  sockaddr_in froms[kDrainBatch];
  iovec parts[kDrainBatch];
  mmsghdr headers[kDrainBatch];
  int count = 0;
  int next = 0;
  bool emptied = false; // the last read took fewer than a batch: the socket held no more then
};
LinkBatch g_batch;

// The next datagram of the link socket (its bytes stay valid until the next call), from the batch
// read last or a new one; -1 when the socket has none now (the read never waits). g_receivedAt is
// when its batch was read.
ssize_t receiveDatagram(const unsigned char **data, sockaddr_in *from) {
  LinkBatch &b = g_batch;
  if (b.next >= b.count) {
    b.count = b.next = 0;
    for (int i = 0; i < kDrainBatch; ++i) {
      b.parts[i] = {b.buffers[i], sizeof b.buffers[i]};
      b.headers[i] = mmsghdr{};
      b.headers[i].msg_hdr.msg_name = &b.froms[i];
      b.headers[i].msg_hdr.msg_namelen = sizeof b.froms[i];
      b.headers[i].msg_hdr.msg_iov = &b.parts[i];
      b.headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = recvmmsg(g_socket, b.headers, kDrainBatch, MSG_DONTWAIT, nullptr);
    b.emptied = n < kDrainBatch;
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        snmp_log(LOG_NOTICE, "\nzma: recvfrom() failed.  Error = %d.  Peer may have been terminated.\n", errno);
      return -1;
    }
    b.count = n;
    g_receivedAt = std::chrono::steady_clock::now();
  }
  const int i = b.next++;
  *data = b.buffers[i];
  *from = b.headers[i].msg_hdr.msg_namelen == sizeof(sockaddr_in) ? b.froms[i] : sockaddr_in{};
  return static_cast<ssize_t>(b.headers[i].msg_len);
}

// Whether datagrams of the batch read last are still to be handed out.
bool batchHolds() { return g_batch.next < g_batch.count; }

// Takes whatever waits on the link socket now, and what is left of the batch read last
// (registrations; answers ahead; late responses), up to a bound that is many times what the socket
// holds in normal use, so that a sender that floods the socket cannot keep snmpd from its other
// work. A read that took less than a whole batch emptied the socket: the drain ends with its last
// datagram instead of asking the socket once more (what comes later wakes snmpd's own loop, the
// wait of a request, or is taken by the next request: settleListening).
constexpr int kMaxDrain = 1024;

void drainLink() {
  const unsigned char *datagram = nullptr;
  sockaddr_in from{};
  bool read = false; // this drain has read the socket
  for (int taken = 0; taken < kMaxDrain; ++taken) {
    if (!batchHolds()) {
      if (read && g_batch.emptied) return;
      read = true;
    }
    const ssize_t n = receiveDatagram(&datagram, &from);
    if (n < 0) return;
    takeDatagram(datagram, n, from);
  }
}

// Takes what is left of the batch read last (snmpd calls zma_listener only while the socket itself
// holds datagrams).
void takeBuffered() {
  const unsigned char *datagram = nullptr;
  sockaddr_in from{};
  while (batchHolds()) {
    const ssize_t n = receiveDatagram(&datagram, &from);
    takeDatagram(datagram, n, from);
  }
}

// One record of a request on its way to a peer, and its answer. A getnext (`next`) is answered
// through the read-ahead chain it joins: by its own record, or by a chain already under way.
struct Exchange {
  zmax_record request{};
  int port = -1;
  uint32_t tag = 0;
  bool sent = false;     // on its way (by this exchange, or as part of a chain under way)
  bool own = false;      // sent by this exchange
  bool answered = false;
  bool failed = false; // could not be sent
  bool next = false;
  int readAhead = 0;     // a getnext's further answers asked for
  std::vector<oid> asked; // a getnext's OID
  zmax_record response{};
  std::chrono::steady_clock::time_point sentAt; // when this exchange last sent its record
  int reasked = 0;                              // times a reading was sent afresh
  uint32_t earlierTags[2] = {};                 // the tags it was sent under before (0: none)
  // A get or getnext: it changes nothing at the peer, so asking it again is harmless.
  bool reading() const {
    const uint32_t kind = zmax_get(&request, ZMAX_OFF_REQUEST_KIND);
    return kind == ZMAX_GET || kind == ZMAX_GETNEXT;
  }
  bool taggedWith(uint32_t t) const { return t == tag || t == earlierTags[0] || t == earlierTags[1]; }
};

// A peer serves its requests one at a time in arrival order; this many wait at a peer at once, so
// that a large request never overflows its socket's receive queue.
constexpr int kWindow = 32;
uint32_t g_nextTag = 1;

uint32_t newTag() {
  const uint32_t tag = g_nextTag;
  g_nextTag = (g_nextTag + 1) & 0xFFFFFFu;
  if (g_nextTag == 0) g_nextTag = 1;
  return tag;
}

// Read-ahead. A getnext asks its peer for further answers (each the getnext of the one before),
// which the peer sends at once after the first, all with the request's tag: a chain. Each answer of
// a chain is kept briefly as the answer to the getnext of the OID before it, so that the next steps
// of a walk, or the passes of a GETBULK, find their answers already there or on their way. A kept
// answer serves one request, only while fresh (a walk asks again within a client's round trip),
// and none is used after a set. Answers read ahead belong to the client (its address and port)
// whose request asked for them: another client's walk, or the next run of a tool, asks the peer
// afresh and sees what changed since.
constexpr int kWalkReadAhead = 15;    // further answers of a getnext
constexpr int kMaxReadAhead = 31;     // a GETBULK's repetitions, at most
constexpr size_t kMaxAhead = 4096;    // kept answers
// A GETBULK walk's first pass makes sure the answers of this many requests (its own included), and
// at least kBulkAhead answers, are kept or on their way. A chain can start only where the answers
// before it end, so a walk has one chain on its way at a time. A walk short of answers (at its
// start, in a new tree, or after its peer waited for a processor) asks for a long chain of
// 1 + kBulkChainAhead, which gets it far ahead at once, so that a peer that waits milliseconds for a
// processor on a loaded machine is still ahead of the walk when it runs. A walk already at least
// half that far ahead asks for chains of 1 + kBulkStepAhead, about three requests' worth: the
// kernel wakes the peer on snmpd's processor, where the peer may stay, and the peer's whole chain
// then runs before snmpd's next request can (a chain of 96 took 200-700 us there, several
// requests' time, while the other processors idled); a short one mostly fits in the time snmpd
// waits for its client anyway.
constexpr int kBulkAheadRequests = 4;
constexpr int kBulkAhead = 128;
constexpr int kBulkChainAhead = 95;
constexpr int kBulkStepAhead = 31;
static_assert(kBulkChainAhead <= ZMAX_MAX_READ_AHEAD && kBulkStepAhead <= kBulkChainAhead &&
              kMaxReadAhead <= ZMAX_MAX_READ_AHEAD);
// How long a getnext waits for an answer of a chain sent before it, before it asks afresh.
constexpr auto kChainPatience = std::chrono::milliseconds(250);
// ... and for a chain that has begun but asked for more than its peer has yet been seen to send
// (chainUnproven): long enough for a peer's pause for a processor, short against a walk.
constexpr auto kUnprovenPatience = std::chrono::milliseconds(10);
// How long a get or getnext waits for the answer to its own record before it sends it once more, up
// to twice: a flood that fills the link socket may have dropped the answer, and a peer answers
// a reading again at no cost. An answer to an earlier sending still counts.
constexpr auto kAnswerPatience = std::chrono::milliseconds(500);
constexpr int kMaxReasks = 2;

// The client of the request being handled (clientOf).
Client g_client;

struct Chain {
  uint32_t tag;
  int port;
  Client client;
  std::vector<oid> last; // the OID the next answer of the chain is the getnext of
  int remaining;         // answers still to come
  std::chrono::steady_clock::time_point started;
  int received = 0;      // answers taken so far
  uint64_t sent = 0;     // its place in the order of records sent to peers (0: not sent yet)
  int asked = 0;         // the further answers its getnext asked for
};
// The OID a response carries, into `out` (room for ZMAX_MAX_OID); its length.
size_t answerWords(const zmax_record &response, oid *out) {
  const size_t count = std::min<size_t>(zmax_get(&response, ZMAX_OFF_COUNT), ZMAX_MAX_OID);
  for (size_t i = 0; i < count; ++i) out[i] = zmax_oid_word(&response, static_cast<unsigned>(i));
  return count;
}

// Kept answers, per client and peer, as runs: a run holds answers in the order of the OIDs whose
// getnext they answer, each the getnext of the answer before it (as a chain brings them), so that a
// walk finds its next answer at the front of its run, and the answers a pass makes sure of are the
// ones that follow it there, without a search per answer. An OID has one kept answer at most: an
// answer kept afresh for an OID of a run (a chain asked again) replaces it and the rest of that run,
// which the new chain brings again. A run's answers live in place in one vector (no allocation per
// answer once it has grown); answers used or stale leave from its front.
struct Ahead {
  // Made in place at the end of a run and then filled by keep(): its names and record are not
  // cleared first (a kept answer is made for every object a walk passes).
  Ahead() {}
  oid asked[ZMAX_MAX_OID]; // the OID whose getnext it answers
  size_t length;
  zmax_record response;
  std::chrono::steady_clock::time_point when;
  bool served = false; // it has answered its request (and answers no other)
  bool forward = false; // it moves on from asked (else it ends the peer's tree: nothing follows it)
  oid next[ZMAX_MAX_OID]; // the OID it answers with, when forward
  size_t nextLength = 0;
};
struct Run {
  Client client;
  int port;
  std::vector<Ahead> answers; // answers[first, end) are kept
  size_t first = 0;
  size_t size() const { return answers.size() - first; }
  Ahead &at(size_t i) { return answers[first + i]; }
  Ahead &back() { return answers.back(); }
  // The place of the answer for the getnext of `asked`, or size() when none is kept.
  size_t find(const oid *asked, size_t length) {
    if (size() == 0) return size();
    // Mostly the first answer not yet used is the one wanted.
    const Ahead &front = at(0);
    if (front.length == length && std::equal(asked, asked + length, front.asked)) return 0;
    if (compareNames(asked, length, front.asked, front.length) < 0 ||
        compareNames(asked, length, back().asked, back().length) > 0)
      return size();
    auto it = std::lower_bound(answers.begin() + static_cast<long>(first), answers.end(), 0, [&](const Ahead &a, int) {
      return compareNames(a.asked, a.length, asked, length) < 0;
    });
    if (it == answers.end() || compareNames(it->asked, it->length, asked, length) != 0) return size();
    return static_cast<size_t>(it - answers.begin()) - first;
  }
  void dropFront() {
    ++first;
    if (first == answers.size()) {
      answers.clear();
      first = 0;
    } else if (first >= 64 && first * 2 >= answers.size()) {
      answers.erase(answers.begin(), answers.begin() + static_cast<long>(first));
      first = 0;
    }
  }
};
struct KeptPlace {
  Run *run = nullptr;
  size_t index = 0;
  Ahead *answer() const { return run != nullptr ? &run->at(index) : nullptr; }
};
std::list<Chain> g_chains;
// Read-ahead requests that wait to be sent (sendDeferred), and the alarm that sends them.
struct Deferred {
  zmax_record request;
  int port;
  uint32_t tag;
};
std::vector<Deferred> g_deferred;
unsigned int g_sendDeferred = 0;
std::vector<Run> g_runs;
// The answer vectors of runs that went, emptied, for the next runs: a walk's run goes whenever its
// client has used every answer kept, and one made afresh each time would be grown again from
// nothing, its answers moved at each growth and its memory taken from the system and given back.
std::vector<std::vector<Ahead>> g_spareRuns;
constexpr size_t kSpareRuns = 8;
size_t g_aheadCount = 0; // answers kept in all runs
std::vector<int> g_readAheadPorts; // peers seen sending answers ahead (a peer may not)

bool readsAhead(int port) {
  return std::find(g_readAheadPorts.begin(), g_readAheadPorts.end(), port) != g_readAheadPorts.end();
}

// How far each peer reads ahead. A peer answers a chain in the order of its requests, so when an
// answer to a later record comes while a chain sent before it still waits for answers, that chain
// has ended short of what it asked without reaching the end of the tree: the peer reads ahead no
// further than it went (an older peer stops at 31), and its chains ask for no more from then on.
// Until a peer has answered a chain as long as the one a getnext waits for, that getnext waits only
// briefly for a chain that has stopped, and then asks afresh, which tells.
// A chain also ends short when its last answers are lost (a full link socket drops datagrams), so a
// cap is not for good: once it has held g_reachRecheck, one chain asks past it again, and the cap
// becomes what that chain shows (all it asked when it comes in full or meets the end of the tree,
// or as far as it went when it stops short).
struct Reach {
  int port;
  int cap = ZMAX_MAX_READ_AHEAD; // the further answers its chains ask for, at most
  int shown = 0;                 // the most answers of a chain it has sent in full
  std::chrono::steady_clock::time_point capped{}; // when the cap was learnt, or last asked past
};
std::vector<Reach> g_reach;
uint64_t g_sentRecords = 0; // records sent to peers, for Chain::sent

Reach &reachOf(int port) {
  for (Reach &r : g_reach)
    if (r.port == port) return r;
  g_reach.push_back({port});
  return g_reach.back();
}

// A peer that registers afresh may be another build: what was learnt of its port goes.
void forgetReach(int port) {
  g_reach.erase(std::remove_if(g_reach.begin(), g_reach.end(), [port](const Reach &r) { return r.port == port; }),
                g_reach.end());
}

// Where the answer for the getnext of `asked` is kept for the client, used or not, fresh or not.
KeptPlace findKept(const Client &client, int port, const oid *asked, size_t length) {
  for (Run &r : g_runs) {
    if (r.port != port || r.client != client) continue;
    const size_t i = r.find(asked, length);
    if (i < r.size()) return {&r, i};
  }
  return {};
}

bool usable(const Ahead &a, std::chrono::steady_clock::time_point now) {
  return !a.served && now - a.when <= g_aheadFresh;
}

// Answers used or stale leave the fronts of their runs, and the oldest go while more than kMaxAhead
// are kept; a run whose answers all went goes with them. keptAnswer never hands out a stale answer
// that is still kept behind a fresh one.
void forgetStale() {
  const auto now = std::chrono::steady_clock::now();
  g_chains.remove_if([&](const Chain &c) { return c.remaining <= 0 || now - c.started > kAnswerWait; });
  for (Run &r : g_runs)
    while (r.size() > 0 && !usable(r.at(0), now)) {
      r.dropFront();
      --g_aheadCount;
    }
  while (g_aheadCount > kMaxAhead) {
    Run *oldest = nullptr;
    for (Run &r : g_runs)
      if (r.size() > 0 && (oldest == nullptr || r.at(0).when < oldest->at(0).when)) oldest = &r;
    if (oldest == nullptr) break;
    oldest->dropFront();
    --g_aheadCount;
  }
  std::erase_if(g_runs, [](Run &r) {
    if (r.size() != 0) return false;
    if (g_spareRuns.size() < kSpareRuns && r.answers.capacity() > 0) {
      r.answers.clear();
      g_spareRuns.push_back(std::move(r.answers));
    }
    return true;
  });
}

void forgetReadAhead() {
  g_chains.clear();
  g_deferred.clear();
  g_runs.clear();
  g_aheadCount = 0;
}

// Keeps an answer of a chain sent at `sent`: its freshness counts from then, since the peer made it
// after that and it may have waited on the link socket for the next request since. It goes at the
// end of the run it continues; one kept for an OID that a run holds replaces it and what follows
// it there; else it starts a run. Returns where it is kept (valid until the next keep).
Ahead *keep(const Client &client, int port, const oid *asked, size_t length, const zmax_record &response,
            std::chrono::steady_clock::time_point sent) {
  if (length > ZMAX_MAX_OID) return nullptr;
  Run *run = nullptr;
  if (KeptPlace same = findKept(client, port, asked, length); same.run != nullptr) {
    run = same.run;
    g_aheadCount -= run->size() - same.index;
    run->answers.resize(run->first + same.index);
  } else {
    for (Run &r : g_runs)
      if (r.port == port && r.client == client && r.size() > 0 && r.back().forward && r.back().nextLength == length &&
          std::equal(asked, asked + length, r.back().next)) {
        run = &r;
        break;
      }
  }
  if (run == nullptr) {
    g_runs.push_back(Run{client, port, {}, 0});
    run = &g_runs.back();
    if (!g_spareRuns.empty()) {
      run->answers = std::move(g_spareRuns.back());
      g_spareRuns.pop_back();
    }
  }
  Ahead &a = run->answers.emplace_back();
  std::copy(asked, asked + length, a.asked);
  a.length = length;
  a.response = response;
  a.when = sent;
  a.served = false;
  a.nextLength = answerWords(response, a.next);
  a.forward = !refused(response) && compareNames(a.next, a.nextLength, asked, length) > 0;
  ++g_aheadCount;
  return &a;
}

// The answer kept for the getnext of `asked`, while fresh and not yet used.
Ahead *keptAnswer(const Client &client, int port, const oid *asked, size_t length) {
  Ahead *a = findKept(client, port, asked, length).answer();
  return a != nullptr && usable(*a, std::chrono::steady_clock::now()) ? a : nullptr;
}

// Whether the answer to the getnext of `asked` is on its way: a chain waits for it as its first
// answer, or as a later one from a peer that answers ahead.
const Chain *chainFor(const Client &client, int port, const oid *asked, size_t length) {
  if (g_chains.empty()) return nullptr;
  const auto now = std::chrono::steady_clock::now();
  for (const Chain &c : g_chains)
    if (c.port == port && c.last.size() == length && std::equal(c.last.begin(), c.last.end(), asked) &&
        c.client == client && c.remaining > 0 && now - c.started <= kAnswerWait && (c.received == 0 || readsAhead(port)))
      return &c;
  return nullptr;
}

bool chainUnderWay(const Client &client, int port, const oid *asked, size_t length) {
  return chainFor(client, port, asked, length) != nullptr;
}

// Whether a getnext that waits for the chain bringing the answer to `asked` waits only
// kUnprovenPatience: the chain has begun, and asked for more answers than its peer has ever
// sent in one chain.
bool chainUnproven(const Client &client, int port, const std::vector<oid> &asked) {
  const Chain *c = chainFor(client, port, asked.data(), asked.size());
  return c != nullptr && c->received > 0 && 1 + c->asked > reachOf(port).shown;
}

bool chainUnderWay(const Client &client, int port, const std::vector<oid> &asked) {
  return chainUnderWay(client, port, asked.data(), asked.size());
}

// Takes a response that belongs to a chain: kept for the chain's client as the answer to the
// getnext of the chain's last OID, which it returns through *asked (the client through *client, and
// where it is kept through *kept, null when it is not) where they are not null. A peer numbers the answers of a chain; when one is lost (a full link socket drops
// datagrams), the next would otherwise be kept as the getnext of the wrong OID and a walk would skip
// objects, so an answer out of turn ends the chain and the walk's next getnext asks afresh.
void readAheadNextTree(const Client &client, oid tree, int readAhead);

// The first answer of `later` has come: the chains its peer was sent before it are over. One that
// still waits for answers ended short, and its peer reads ahead no further than it went.
void endChainsBefore(const Chain &later) {
  g_chains.remove_if([&](const Chain &c) {
    if (c.port != later.port || c.sent == 0 || c.sent >= later.sent || c.remaining <= 0) return false;
    if (c.received > 0 && c.received - 1 < c.asked) {
      Reach &reach = reachOf(c.port);
      reach.cap = c.received - 1;
      reach.capped = std::chrono::steady_clock::now();
    }
    return true;
  });
}

ChainTake takeChainResponse(int port, const zmax_record &response, std::vector<oid> *asked, Client *client,
                            Ahead **kept) {
  if (kept != nullptr) *kept = nullptr;
  const uint32_t tag = zmax_tag_of(&response);
  if (tag == 0) return ChainTake::None;
  auto c = std::find_if(g_chains.begin(), g_chains.end(), [&](const Chain &x) { return x.tag == tag && x.port == port; });
  if (c == g_chains.end()) return ChainTake::None;
  if (c->received == 0) endChainsBefore(*c);
  if (client != nullptr) *client = c->client;
  const uint32_t number = zmax_get(&response, ZMAX_OFF_MASTER);
  if (number != 0 && number != static_cast<uint32_t>(c->received) + 1) {
    g_chains.erase(c);
    return ChainTake::Broken;
  }
  if (asked != nullptr) asked->assign(c->last.begin(), c->last.end());
  if (++c->received == 2 && !readsAhead(port)) g_readAheadPorts.push_back(port);
  oid answer[ZMAX_MAX_OID];
  const size_t length = answerWords(response, answer);
  const bool forward = !refused(response) && compareNames(answer, length, c->last.data(), c->last.size()) > 0;
  if (refused(response) || forward) {
    Ahead *k = keep(c->client, port, c->last.data(), c->last.size(), response, c->started);
    if (kept != nullptr) *kept = k;
  }
  if (!forward) c->remaining = 0; // the end of the peer's tree, or an answer that does not move on
  else {
    c->last.assign(answer, answer + length);
    if (--c->remaining == 0) {
      Reach &reach = reachOf(port);
      reach.shown = std::max(reach.shown, c->received);
      reach.cap = std::max(reach.cap, c->asked);
    }
  }
  if (!forward) {
    // The end of the tree (or an answer that does not move on): the peer went as far as it could.
    Reach &reach = reachOf(port);
    reach.cap = std::max(reach.cap, c->received - 1);
  }
  // At the end of a tree a walk goes on in the next one: its first answers are asked for now.
  const oid endedTree = refused(response) && c->last.size() > kPrefixLength + 1 ? c->last[kPrefixLength] : 0;
  const Client endedFor = endedTree != 0 ? c->client : Client();
  const int endedAsked = c->asked;
  if (c->remaining <= 0) g_chains.erase(c);
  if (endedTree != 0) readAheadNextTree(endedFor, endedTree, std::max(kWalkReadAhead, endedAsked));
  return ChainTake::Kept;
}

bool sendRecord(zmax_record &request, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sendto(g_socket, request.bytes, sizeof request.bytes, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) >= 0;
}

// Sends a getnext that starts a chain; false when it could not be sent.
// Answers ahead on their way at once, at most: the link socket's queue must hold them all, or
// answers would be lost and the requests waiting for them fail.
constexpr int kAheadBudget = 128;

int aheadOnTheirWay() {
  int n = 0;
  for (const Chain &c : g_chains) n += c.remaining;
  return n;
}

// A read-ahead alone (a chain no pass waits for) goes to its peer once snmpd has answered its
// client, or sooner when snmpd is about to sleep for an answer. Sending it wakes the peer, and the
// kernel wakes a receiver of a datagram on the sender's processor: sent in the midst of a request,
// the peer would take snmpd's processor for the whole of its chain while snmpd still works on the
// request; sent once the answer is out, the peer makes the chain while snmpd waits for its client.
void sendDeferred() {
  for (Deferred &d : g_deferred) {
    auto c = std::find_if(g_chains.begin(), g_chains.end(), [&](const Chain &x) { return x.tag == d.tag && x.port == d.port; });
    if (c == g_chains.end()) continue; // (gone meanwhile)
    if (sendRecord(d.request, d.port)) c->sent = ++g_sentRecords;
    else g_chains.erase(c);
  }
  g_deferred.clear();
}

void sendDeferredLater(unsigned int, void *) {
  g_sendDeferred = 0;
  sendDeferred();
}

// Sends a getnext that starts a chain of up to `readAhead` answers ahead, as many as the budget
// leaves room for. A read-ahead alone (`prefetch`) is not sent when there is no room at all, and
// goes out once the request is answered (g_deferred).
bool startChain(const Client &client, zmax_record &request, int port, const std::vector<oid> &asked, int readAhead,
                uint32_t tag, bool prefetch = false) {
  const int room = kAheadBudget - aheadOnTheirWay() - 1;
  if (prefetch && room <= 0) return false;
  Reach &reach = reachOf(port);
  int cap = reach.cap;
  if (cap < std::min(readAhead, room) && std::chrono::steady_clock::now() - reach.capped >= g_reachRecheck) {
    cap = ZMAX_MAX_READ_AHEAD; // asks past the cap once more, which shows what the peer reads ahead now
    reach.capped = std::chrono::steady_clock::now();
  }
  readAhead = std::clamp(readAhead, 0, std::min(std::max(room, 0), cap));
  zmax_set_tag(&request, tag);
  zmax_put(&request, ZMAX_OFF_INTEGER, static_cast<uint32_t>(readAhead));
  uint64_t sent = 0;
  if (!prefetch) {
    if (!sendRecord(request, port)) return false;
    sent = ++g_sentRecords;
  }
  g_chains.push_back({tag, port, client, asked, 1 + readAhead, std::chrono::steady_clock::now(), 0, sent, readAhead});
  if (prefetch) {
    g_deferred.push_back({request, port, tag});
    if (g_sendDeferred == 0) g_sendDeferred = snmp_alarm_register_hr(timeval{0, 0}, 0, sendDeferredLater, nullptr);
    if (g_sendDeferred == 0) sendDeferred(); // (no alarm to be had: at once)
  }
  return true;
}

// The exchange a response from `port` answers: the one with its tag, or, for a response without a
// tag, the oldest unanswered one to that peer that it answers. Null for a late or stray response.
Exchange *matchResponse(std::vector<Exchange> &xs, int port, const zmax_record &response) {
  const uint32_t tag = zmax_tag_of(&response);
  for (Exchange &x : xs) {
    if (!x.sent || x.answered || x.failed || x.port != port) continue;
    if (tag != 0 ? x.taggedWith(tag) && !x.next : answers(x.request, response)) return &x;
  }
  return nullptr;
}

// Sends every record to its peer and collects the answers, in whatever order they come, until all
// are answered or the deadline passes (an exchange left unanswered then has `answered` false).
// Registrations arriving meanwhile are taken as usual; late answers to earlier requests are dropped.
void exchangeAll(std::vector<Exchange> &xs, std::chrono::steady_clock::time_point deadline) {
  std::vector<std::pair<int, int>> waiting; // port -> records sent and not answered
  auto waitingAt = [&](int port) -> int & {
    for (auto &w : waiting)
      if (w.first == port) return w.second;
    waiting.emplace_back(port, 0);
    return waiting.back().second;
  };
  size_t open = 0, unsent = 0;
  auto reaskAt = deadline; // the first time a reading of its own may be sent again (or earlier)
  for (Exchange &x : xs) {
    if (x.sent && !x.answered) ++open;
    if (!x.sent && !x.answered && !x.failed) ++unsent;
  }
  auto sendMore = [&] {
    for (Exchange &x : xs) {
      if (x.sent || x.failed || x.answered) continue;
      int &w = waitingAt(x.port);
      if (w >= kWindow) continue;
      if (x.tag != 0) {
        x.earlierTags[1] = x.earlierTags[0];
        x.earlierTags[0] = x.tag;
      }
      x.tag = newTag();
      x.sentAt = std::chrono::steady_clock::now();
      --unsent;
      zmax_set_tag(&x.request, x.tag);
      if (x.next ? !startChain(g_client, x.request, x.port, x.asked, x.readAhead, x.tag) : !sendRecord(x.request, x.port)) {
        x.failed = true;
        continue;
      }
      x.sent = x.own = true;
      ++w;
      ++open;
      if (x.reasked < kMaxReasks && x.reading()) reaskAt = std::min(reaskAt, x.sentAt + kAnswerPatience);
    }
  };
  auto answer = [&](Exchange &x, const zmax_record &response) {
    x.response = response;
    x.answered = true;
    --open;
    if (x.own) --waitingAt(x.port);
  };
  // A reading whose answer is no longer on its way (or is late) is sent afresh, under a new tag.
  auto askAgain = [&](Exchange &x) {
    if (x.own) --waitingAt(x.port);
    x.sent = x.own = false;
    --open;
    ++unsent;
  };
  // Getnexts that joined a chain already under way wait for its answers only a short while: the
  // answer they wait for may have been lost with nothing after it to show the gap.
  bool joined = false, unproven = false;
  for (const Exchange &x : xs)
    if (x.next && x.sent && !x.own && !x.answered) {
      joined = true;
      unproven = unproven || chainUnproven(g_client, x.port, x.asked);
    }
  const auto patience =
      std::min(deadline, std::chrono::steady_clock::now() + (unproven ? kUnprovenPatience : kChainPatience));
  auto nextReask = [&] {
    auto at = deadline;
    for (const Exchange &x : xs)
      if (x.own && !x.answered && x.reasked < kMaxReasks && x.reading()) at = std::min(at, x.sentAt + kAnswerPatience);
    return at;
  };
  auto reaskLate = [&](std::chrono::steady_clock::time_point now) {
    for (Exchange &x : xs)
      if (x.own && !x.answered && x.reasked < kMaxReasks && x.reading() && now >= x.sentAt + kAnswerPatience) {
        ++x.reasked;
        askAgain(x);
      }
  };
  sendMore();
  std::vector<oid> asked; // the getnext a chain's answer answers (and its client), reused
  Client client;
  // Between answers snmpd sleeps in poll until the socket holds one or the request's deadline
  // passes: it never asks the socket in a loop, which on a loaded machine would take the processor
  // from the very peer it waits for.
  while (open > 0) {
    const unsigned char *buffer = nullptr;
    sockaddr_in from{};
    const auto now = std::chrono::steady_clock::now();
    if (joined && now >= patience) {
      joined = false;
      for (Exchange &x : xs)
        if (x.next && x.sent && !x.own && !x.answered) askAgain(x);
      sendMore();
      continue;
    }
    if (reaskAt < deadline && now >= reaskAt) {
      reaskLate(now);
      reaskAt = nextReask(); // (sendMore lowers it for what it sends afresh)
      sendMore();
      continue;
    }
    if (!batchHolds()) {
      const auto until = std::min(joined ? patience : deadline, reaskAt);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        if (until < deadline) continue;
        return;
      }
      sendDeferred(); // (the peers make them while snmpd sleeps)
      pollfd p{g_socket, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    const ssize_t n = receiveDatagram(&buffer, &from);
    if (n < 0) continue;
    zmax_record received;
    int port = -1;
    if (!handleDatagram(buffer, n, from, &port, &received)) continue;
    Ahead *kept = nullptr;
    const ChainTake taken = takeChainResponse(port, received, &asked, &client, &kept);
    if (taken == ChainTake::Broken) {
      if (client != g_client) continue;
      for (Exchange &x : xs)
        if (x.next && x.sent && !x.answered && x.port == port && !chainUnderWay(client, port, x.asked)) askAgain(x);
    } else if (taken == ChainTake::Kept) {
      if (client != g_client) continue; // kept for another client
      for (Exchange &x : xs)
        if (x.next && x.sent && !x.answered && x.port == port && x.asked == asked) {
          answer(x, received);
          if (kept != nullptr) kept->served = true;
        }
    } else if (Exchange *x = matchResponse(xs, port, received)) {
      answer(*x, received);
    } else {
      continue; // late, or not from a peer asked
    }
    if (unsent > 0) sendMore();
  }
}

zmax_record makeRequest(int port, int kind, const oid *name, size_t length) {
  zmax_record r{};
  zmax_set_kind(&r, ZMAX_REQUEST);
  zmax_put(&r, ZMAX_OFF_MASTER, static_cast<uint32_t>(port));
  zmax_put(&r, ZMAX_OFF_REQUEST_KIND, static_cast<uint32_t>(kind));
  size_t n = std::min<size_t>(length, ZMAX_MAX_OID);
  for (size_t i = 0; i < n; ++i) zmax_set_oid_word(&r, static_cast<unsigned>(i), static_cast<uint32_t>(name[i]));
  zmax_put(&r, ZMAX_OFF_COUNT, static_cast<uint32_t>(n));
  return r;
}

// The owning peer of a tree; a peer whose process is gone is dropped. Returns its port or -1.
// Only that registration goes: a peer restarted after a crash has registered the tree again behind
// it and serves the next request.
int ownerPort(int tree) {
  auto s = std::find_if(g_subagents.begin(), g_subagents.end(), [tree](const zma_subagent &x) { return x.tree == tree; });
  if (s == g_subagents.end()) return -1;
  if (processGone(*s)) {
    dropRegistration(s);
    return -1;
  }
  return s->port;
}

bool registered(int tree) {
  return std::any_of(g_subagents.begin(), g_subagents.end(), [tree](const zma_subagent &s) { return s.tree == tree; });
}

// Gets: every variable goes to its peer at once; an answer must carry the very name asked. The link
// socket is read first only when a variable has no peer yet: snmpd has taken what came on it before
// the request (zma_listener), and whatever comes meanwhile is taken while the answers are awaited.
void handleGets(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests,
                std::chrono::steady_clock::time_point deadline) {
  bool drained = false;
  std::vector<Exchange> xs;
  std::vector<netsnmp_request_info *> asked;
  for (netsnmp_request_info *r = requests; r != nullptr; r = r->next) {
    if (r->processed) continue;
    const netsnmp_variable_list *vb = r->requestvb;
    const Variable *v = variableOfName(vb->name, vb->name_length);
    if (v != nullptr && !drained && !registered(static_cast<int>(v->name[0]))) {
      drainLink(); // its registration may wait on the link socket
      drained = true;
    }
    const int port = v != nullptr ? ownerPort(static_cast<int>(v->name[0])) : -1;
    if (port < 0) {
      netsnmp_set_request_error(reqinfo, r, v != nullptr ? SNMP_NOSUCHINSTANCE : SNMP_NOSUCHOBJECT);
      continue;
    }
    Exchange x;
    x.port = port;
    x.request = makeRequest(port, ZMAX_GET, vb->name, vb->name_length);
    xs.push_back(x);
    asked.push_back(r);
  }
  exchangeAll(xs, deadline);
  for (size_t i = 0; i < xs.size(); ++i) {
    netsnmp_request_info *r = asked[i];
    if (!xs[i].answered) {
      netsnmp_set_request_error(reqinfo, r, SNMP_ERR_GENERR); // the peer did not answer in time
      continue;
    }
    oid answer[ZMAX_MAX_OID];
    const size_t length = answerWords(xs[i].response, answer);
    if (refused(xs[i].response) || compareNames(answer, length, r->requestvb->name, r->requestvb->name_length) != 0) {
      netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHINSTANCE);
      continue;
    }
    setValue(r->requestvb, xs[i].response);
  }
}

// Where a getnext from `from` goes next: the variable that holds `from`, else the first one after
// it, skipping trees that no peer serves. False past the last variable. The OID to send goes to
// `send` (room for ZMAX_MAX_OID), its length to *sendLength. Every pass of a walk asks this, so it
// works on the names in place and allocates nothing.
bool nextProbe(const oid *from, size_t fromLength, oid *send, size_t *sendLength, int &port) {
  oid past[kPrefixLength + 1]; // the start of the tree after one that no peer serves
  const oid *cur = from;
  size_t curLength = fromLength;
  for (;;) {
    // cur below the enterprise prefix; before it: nothing (all variables follow)
    const oid *below = cur;
    size_t belowLength = 0;
    if (compareNames(cur, curLength, kEnterprise, kPrefixLength) > 0) {
      if (curLength < kPrefixLength || !std::equal(kEnterprise, kEnterprise + kPrefixLength, cur)) return false;
      below = cur + kPrefixLength;
      belowLength = curLength - kPrefixLength;
    }
    auto it = std::upper_bound(g_variables.begin(), g_variables.end(), 0, [&](int, const Variable &v) {
      return std::lexicographical_compare(below, below + belowLength, v.name.begin(), v.name.end());
    });
    const bool within = it != g_variables.begin() && beginsWith(below, belowLength, std::prev(it)->name);
    if (within) --it;
    if (it == g_variables.end()) return false;
    const int tree = static_cast<int>(it->name[0]);
    port = ownerPort(tree);
    if (port >= 0) {
      if (within) {
        *sendLength = std::min<size_t>(curLength, ZMAX_MAX_OID);
        std::copy(cur, cur + *sendLength, send);
      } else {
        *sendLength = std::min<size_t>(kPrefixLength + it->name.size(), ZMAX_MAX_OID);
        std::copy(kEnterprise, kEnterprise + kPrefixLength, send);
        std::copy(it->name.begin(), it->name.begin() + (*sendLength - kPrefixLength), send + kPrefixLength);
      }
      return true;
    }
    std::copy(kEnterprise, kEnterprise + kPrefixLength, past); // no peer: past this tree
    past[kPrefixLength] = static_cast<oid>(tree) + 1;
    cur = past;
    curLength = kPrefixLength + 1;
  }
}

// Whether this call of the handler is the first pass of its request: snmpd calls it once per
// repetition of a GETBULK, with the same agent session and request id.
bool g_firstPass = true; // of the request being handled

bool firstPassOf(const netsnmp_agent_request_info *reqinfo) {
  static const void *lastSession = nullptr;
  static long lastId = -1;
  const netsnmp_agent_session *asp = reqinfo->asp;
  const long id = asp != nullptr && asp->pdu != nullptr ? asp->pdu->reqid : -1;
  const bool first = asp != lastSession || id != lastId;
  lastSession = asp;
  lastId = id;
  return first;
}

// Follows the answers kept for `client` from the getnext of `from` on, up to `depth` of them; where
// they end first with no chain on its way (and not at the end of the peer's tree), a chain of
// `readAhead` answers ahead starts there, or of `wellAhead` when at least half of `depth` were kept.
void keepAhead(const Client &client, int port, const oid *from, size_t fromLength, int depth, int readAhead,
               int wellAhead) {
  if (fromLength > ZMAX_MAX_OID) return; // (no answer is kept for it, and no request can carry it)
  const auto now = std::chrono::steady_clock::now();
  const oid *at = from;
  size_t length = fromLength;
  KeptPlace place = findKept(client, port, at, length);
  for (int step = 0; step < depth; ++step) {
    const Ahead *kept = place.answer();
    if (kept == nullptr || !usable(*kept, now)) {
      if (!chainUnderWay(client, port, at, length)) {
        zmax_record ahead = makeRequest(port, ZMAX_GETNEXT, at, length);
        startChain(client, ahead, port, std::vector<oid>(at, at + length), 2 * step >= depth ? wellAhead : readAhead,
                   newTag(), true);
      }
      return;
    }
    if (!kept->forward) return;
    at = kept->next;
    length = kept->nextLength;
    // The answer for the getnext of its answer follows it in its run, or (where the run ends) may
    // begin another.
    if (place.index + 1 < place.run->size()) ++place.index;
    else place = findKept(client, port, at, length);
  }
}

// The first answers of the tree after `tree`, in a chain as long as the one that reached its end
// (a GETBULK walk's long chains go on as long in the next tree).
void readAheadNextTree(const Client &client, oid tree, int readAhead) {
  oid past[kPrefixLength + 1], send[ZMAX_MAX_OID];
  std::copy(kEnterprise, kEnterprise + kPrefixLength, past);
  past[kPrefixLength] = tree + 1;
  size_t length = 0;
  int port = -1;
  if (!nextProbe(past, kPrefixLength + 1, send, &length, port) || keptAnswer(client, port, send, length) != nullptr ||
      chainUnderWay(client, port, send, length))
    return;
  zmax_record request = makeRequest(port, ZMAX_GETNEXT, send, length);
  startChain(client, request, port, std::vector<oid>(send, send + length), readAhead, newTag(), true);
}

// Getnexts: every variable goes to its peer at once. A peer answers within its own tree or with the
// error answer at its end; the variables that need another tree are asked again together, all within
// the one bound of the request. A variable past the last object is left for snmpd to carry on.
void handleGetnexts(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests,
                    std::chrono::steady_clock::time_point deadline) {
  // Every pass of a walk comes here, so the lists of one pass are kept for the next with their
  // room (the handler is never entered again while it runs).
  struct Walk {
    netsnmp_request_info *request;
    std::vector<oid> cur;
  };
  static std::vector<Walk> walks;     // walks[0, open) go on
  static std::vector<Exchange> xs;    // this round's exchanges
  static std::vector<size_t> askedBy; // the walk of each exchange
  size_t open = 0;
  for (netsnmp_request_info *r = requests; r != nullptr; r = r->next) {
    if (r->processed) continue;
    if (open == walks.size()) walks.emplace_back();
    walks[open].request = r;
    walks[open].cur.assign(r->requestvb->name, r->requestvb->name + r->requestvb->name_length);
    ++open;
  }
  // A GETBULK asks for as many answers ahead as it has repetitions; a getnext for a walk's worth.
  const netsnmp_pdu *pdu = reqinfo->asp != nullptr ? reqinfo->asp->pdu : nullptr;
  const bool bulk = pdu != nullptr && pdu->command == SNMP_MSG_GETBULK;
  const int readAhead = bulk ? std::clamp(static_cast<int>(pdu->errindex) - 1, 0, kMaxReadAhead) : kWalkReadAhead;
  const bool firstPass = g_firstPass;
  bool drained = firstPass; // the link socket was read at the start of the request
  while (open > 0) {
    size_t count = 0;
    askedBy.clear();
    for (size_t k = 0; k < open; ++k) {
      Walk &w = walks[k];
      oid send[ZMAX_MAX_OID];
      size_t length = 0;
      int port = -1;
      if (!nextProbe(w.cur.data(), w.cur.size(), send, &length, port)) continue; // past our objects
      if (count == xs.size()) xs.emplace_back();
      Exchange &x = xs[count++];
      std::vector<oid> keptRoom = std::move(x.asked); // (its room serves this exchange again)
      x = Exchange{};
      x.asked = std::move(keptRoom);
      x.port = port;
      x.next = true;
      x.readAhead = readAhead;
      x.request = makeRequest(port, ZMAX_GETNEXT, send, length);
      x.asked.assign(send, send + length);
      Ahead *kept = keptAnswer(g_client, port, send, length);
      if (kept == nullptr && !drained && !chainUnderWay(g_client, port, send, length)) {
        drainLink(); // its answer may wait on the link socket already
        drained = true;
        kept = keptAnswer(g_client, port, send, length);
      }
      if (kept != nullptr) {
        x.response = kept->response;
        x.sent = x.answered = true;
        kept->served = true;
      } else if (chainUnderWay(g_client, port, send, length)) {
        x.sent = true; // its answer is on its way
      }
      askedBy.push_back(k);
    }
    xs.resize(count);
    exchangeAll(xs, deadline);
    size_t going = 0; // walks that go on move to the front, in order (going <= each walk's index)
    for (size_t i = 0; i < count; ++i) {
      Walk &w = walks[askedBy[i]];
      const int tree = static_cast<int>(zmax_oid_word(&xs[i].request, kPrefixLength));
      if (!xs[i].answered) {
        netsnmp_set_request_error(reqinfo, w.request, SNMP_ERR_GENERR); // the peer did not answer in time
        continue;
      }
      oid answer[ZMAX_MAX_OID];
      const size_t length = answerWords(xs[i].response, answer);
      const bool forward = !refused(xs[i].response) && compareNames(answer, length, w.cur.data(), w.cur.size()) > 0;
      if (forward && variableOfName(answer, length) != nullptr) {
        snmp_set_var_objid(w.request->requestvb, answer, length);
        setValue(w.request->requestvb, xs[i].response);
        // The walk goes on from here: make sure its next answers are on their way. A GETBULK's
        // first pass also makes sure of the answers of the walk's next requests (kBulkAhead answers
        // at least), so that the peer makes them while this answer goes to the client and the
        // next requests come back, and no pass of them waits for the peer: on a loaded machine the
        // peer may wait milliseconds for a processor, several requests' time, and a pass that
        // waits for it sleeps and must be woken again itself. A getnext walk asks for its next
        // chain once half of the answers kept are used, so that its next getnexts do not wait for
        // the peer either.
        if (bulk && firstPass)
          keepAhead(g_client, xs[i].port, answer, length, std::max(kBulkAheadRequests * (readAhead + 1), kBulkAhead),
                    kBulkChainAhead, kBulkStepAhead);
        else if (bulk) keepAhead(g_client, xs[i].port, answer, length, 1, kBulkChainAhead, kBulkChainAhead);
        else keepAhead(g_client, xs[i].port, answer, length, kWalkReadAhead / 2 + 1, readAhead, readAhead);
        continue;
      }
      if (forward) {
        w.cur.assign(answer, answer + length); // outside every variable: go on from there
      } else {
        w.cur.assign(kEnterprise, kEnterprise + kPrefixLength); // end of this peer's tree
        w.cur.push_back(static_cast<oid>(tree) + 1);
      }
      std::swap(walks[going++], w);
    }
    open = going;
  }
}

int setKindOf(int action) {
  switch (action) {
  case MODE_SET_RESERVE1: return ZMAX_RESERVE1;
  case MODE_SET_RESERVE2: return ZMAX_RESERVE2;
  case MODE_SET_ACTION: return ZMAX_ACTION;
  case MODE_SET_COMMIT: return ZMAX_COMMIT;
  case MODE_SET_FREE: return ZMAX_FREE;
  case MODE_SET_UNDO: return ZMAX_UNDO;
  default: return 3;
  }
}

// The SNMP error of a peer's refusal in a set phase: the one the refusal names (wrongLength,
// notWritable, wrongType) before the commit, else the phase's own.
int refusalOf(int action, const zmax_record &answer) {
  const uint32_t named = zmax_get(&answer, ZMAX_OFF_INTEGER);
  if ((named == SNMP_ERR_WRONGLENGTH || named == SNMP_ERR_NOTWRITABLE || named == SNMP_ERR_WRONGTYPE) &&
      (action == MODE_SET_RESERVE1 || action == MODE_SET_RESERVE2 || action == MODE_SET_ACTION))
    return static_cast<int>(named);
  switch (action) {
  case MODE_SET_RESERVE1:
  case MODE_SET_RESERVE2:
  case MODE_SET_ACTION: return SNMP_ERR_RESOURCEUNAVAILABLE;
  case MODE_SET_COMMIT: return SNMP_ERR_COMMITFAILED;
  case MODE_SET_FREE: return SNMP_ERR_NOERROR;
  case MODE_SET_UNDO: return SNMP_ERR_UNDOFAILED;
  default: return SNMP_ERR_NOSUCHNAME;
  }
}

// The link's name of an SNMP value type (ZMAX_NO_VALUE for one the link does not carry).
uint32_t zmaxTypeOf(u_char type) {
  switch (type) {
  case ASN_INTEGER: return ZMAX_INTEGER;
  case ASN_OCTET_STR: return ZMAX_OCTETS;
  case ASN_OBJECT_ID: return ZMAX_OID;
  case ASN_IPADDRESS: return ZMAX_IPADDRESS;
  case ASN_COUNTER: return ZMAX_COUNTER;
  case ASN_GAUGE: return ZMAX_GAUGE;
  default: return ZMAX_NO_VALUE;
  }
}

// The set record of one variable binding for a set phase; SNMP_ERR_NOERROR with the record filled,
// else the error to report (or SNMP_ERR_NOERROR with *skip for a phase that has nothing to send).
int makeSetRecord(int action, const netsnmp_variable_list *vb, Exchange &x, bool *skip) {
  *skip = false;
  const oid *name = vb->name;
  const size_t name_len = vb->name_length;
  const Variable *v = variableOfName(name, name_len);
  if (v == nullptr || !v->writable) {
    *skip = action != MODE_SET_RESERVE1;
    return action == MODE_SET_RESERVE1 ? SNMP_ERR_NOTWRITABLE : SNMP_ERR_NOERROR;
  }
  // snmpd hands over the value as the manager typed it: a value of another type than the object's
  // is refused here, before the peer reads it as an integer or as bytes that it is not. Where the
  // object list gives no type, the record names the value's type and the peer checks it.
  if (v->type != kAnyType && v->type != vb->type) {
    *skip = action != MODE_SET_RESERVE1;
    return action == MODE_SET_RESERVE1 ? SNMP_ERR_WRONGTYPE : SNMP_ERR_NOERROR;
  }
  const int port = ownerPort(static_cast<int>(name[kPrefixLength]));
  if (port < 0 || name_len > ZMAX_MAX_OID) return SNMP_ERR_NOSUCHNAME;
  x.port = port;
  x.request = makeRequest(port, setKindOf(action), name, name_len);
  zmax_put(&x.request, ZMAX_OFF_TYPE, zmaxTypeOf(vb->type));
  const u_char *var_val = vb->val.string;
  const size_t var_val_len = vb->val_len;
  switch (vb->type) {
  case ASN_INTEGER:
  case ASN_COUNTER:
  case ASN_GAUGE:
  case ASN_TIMETICKS: {
    long value = 0; // the whole integer as snmpd hands it over
    if (var_val_len == sizeof(long)) std::memcpy(&value, var_val, sizeof value);
    else if (var_val_len == sizeof(int32_t)) {
      int32_t v32;
      std::memcpy(&v32, var_val, sizeof v32);
      value = v32;
    } else return SNMP_ERR_WRONGLENGTH;
    zmax_put(&x.request, ZMAX_OFF_INTEGER, static_cast<uint32_t>(value));
    zmax_put(&x.request, ZMAX_OFF_LENGTH, 4);
    break;
  }
  case ASN_OBJECT_ID: { // sent as dotted text, the form the registry keeps
    char text[ZMAX_MAX_VALUE + 1];
    size_t n = var_val_len / sizeof(oid), used = 0;
    text[0] = '\0';
    for (size_t i = 0; i < n; ++i) {
      unsigned long w;
      std::memcpy(&w, var_val + i * sizeof(oid), sizeof w);
      int k = std::snprintf(text + used, sizeof text - used, i ? ".%lu" : "%lu", w);
      if (k < 0 || used + static_cast<size_t>(k) >= ZMAX_MAX_VALUE) return SNMP_ERR_WRONGLENGTH;
      used += static_cast<size_t>(k);
    }
    std::memcpy(x.request.bytes + ZMAX_OFF_VALUE, text, used);
    zmax_put(&x.request, ZMAX_OFF_LENGTH, static_cast<uint32_t>(used));
    break;
  }
  default:
    if (var_val_len > ZMAX_MAX_VALUE) return SNMP_ERR_WRONGLENGTH;
    std::memcpy(x.request.bytes + ZMAX_OFF_VALUE, var_val, var_val_len);
    zmax_put(&x.request, ZMAX_OFF_LENGTH, static_cast<uint32_t>(var_val_len));
  }
  return SNMP_ERR_NOERROR;
}

// One set phase: the records of every variable binding go to their peers at once.
void handleSets(int action, netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests,
                std::chrono::steady_clock::time_point deadline) {
  forgetReadAhead(); // answers kept from before the set may no longer hold
  std::vector<Exchange> xs;
  std::vector<netsnmp_request_info *> asked;
  for (netsnmp_request_info *r = requests; r != nullptr; r = r->next) {
    if (r->processed) continue;
    Exchange x;
    bool skip = false;
    const int error = makeSetRecord(action, r->requestvb, x, &skip);
    if (error != SNMP_ERR_NOERROR) netsnmp_set_request_error(reqinfo, r, error);
    if (error != SNMP_ERR_NOERROR || skip) continue;
    xs.push_back(x);
    asked.push_back(r);
  }
  exchangeAll(xs, deadline);
  for (size_t i = 0; i < xs.size(); ++i) {
    const int error = !xs[i].answered             ? SNMP_ERR_NOSUCHNAME
                      : refused(xs[i].response) ? refusalOf(action, xs[i].response)
                                                : SNMP_ERR_NOERROR;
    if (error != SNMP_ERR_NOERROR) netsnmp_set_request_error(reqinfo, asked[i], error);
  }
}

// The client of a request: the address and port it came from for a UDP or TCP client (one run of
// snmpwalk, or one session of a program), else the transport's own record of it.
Client clientOf(const netsnmp_agent_request_info *reqinfo) {
  const netsnmp_agent_session *asp = reqinfo->asp;
  const netsnmp_pdu *pdu = asp != nullptr ? asp->pdu : nullptr;
  if (pdu == nullptr || pdu->transport_data == nullptr) return {};
  auto key = [](char family, const auto &address, const auto &port) {
    Client c(1 + sizeof address + sizeof port, family);
    std::memcpy(&c[1], &address, sizeof address);
    std::memcpy(&c[1 + sizeof address], &port, sizeof port);
    return c;
  };
  if (pdu->transport_data_length == static_cast<int>(sizeof(netsnmp_indexed_addr_pair))) {
    const auto *pair = static_cast<const netsnmp_indexed_addr_pair *>(pdu->transport_data);
    if (pair->remote_addr.sa.sa_family == AF_INET) return key('4', pair->remote_addr.sin.sin_addr, pair->remote_addr.sin.sin_port);
    if (pair->remote_addr.sa.sa_family == AF_INET6)
      return key('6', pair->remote_addr.sin6.sin6_addr, pair->remote_addr.sin6.sin6_port);
  }
  return Client(static_cast<const char *>(pdu->transport_data), static_cast<size_t>(std::max(pdu->transport_data_length, 0)));
}

// snmpd wakes for the link socket (zma_listener) only while no answer read ahead is on its way.
// While chains are under way the socket leaves snmpd's read descriptors: their answers wait there
// for the walk's next request, which comes within its client's round trip and whose first pass
// takes them with whatever else came, so that snmpd wakes once per request instead of once more for
// every chain (on a loaded machine such a wake costs about as much as the request). Every request
// reads the socket first while snmpd does not listen, so it still sees each registration and
// unregistration sent before it; and kAnswerWait after the last request, when its chains are over,
// an alarm takes what came and snmpd listens again.
bool g_linkStarted = false; // the link works: the subtree is served and the socket read
bool g_listening = false;
unsigned int g_listenAgain = 0;

void zma_listener(int, void *);

void listenAgain(unsigned int, void *) {
  g_listenAgain = 0;
  drainLink();
  forgetStale();
  if (!g_listening && register_readfd(g_socket, zma_listener, nullptr) == FD_REGISTERED_OK) g_listening = true;
}

// After a request: leaves off listening while its chains are under way, else listens.
void settleListening() {
  if (!g_linkStarted) return;
  const bool awaited = aheadOnTheirWay() > 0;
  if (awaited && g_listening) {
    unregister_readfd(g_socket);
    g_listening = false;
  } else if (!awaited && !g_listening) {
    if (register_readfd(g_socket, zma_listener, nullptr) == FD_REGISTERED_OK) g_listening = true;
  }
  if (g_listening || g_listenAgain != 0) return;
  const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(kAnswerWait);
  timeval after{static_cast<time_t>(wait.count() / 1000000), static_cast<suseconds_t>(wait.count() % 1000000)};
  g_listenAgain = snmp_alarm_register_hr(after, 0, listenAgain, nullptr);
}

// snmpd's handler of the enterprise subtree: all variable bindings of one request that fall in it
// come together, and the request has one bound for all its answers. A GETBULK comes as successive
// GETNEXT passes over all its repeated variables, so each pass asks for them together.
int zma_handler(netsnmp_mib_handler *, netsnmp_handler_registration *, netsnmp_agent_request_info *reqinfo,
                netsnmp_request_info *requests) {
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  g_client = clientOf(reqinfo);
  // Registrations and answers ahead that came meanwhile, once per request: a later pass of a
  // GETBULK finds its answers kept already, or waits for them on the socket as any request does.
  g_firstPass = firstPassOf(reqinfo);
  if (g_firstPass && (reqinfo->mode != MODE_GET || !g_listening)) drainLink();
  forgetStale();
  switch (reqinfo->mode) {
  case MODE_GET: handleGets(reqinfo, requests, deadline); break;
  case MODE_GETNEXT: handleGetnexts(reqinfo, requests, deadline); break;
  default: handleSets(reqinfo->mode, reqinfo, requests, deadline); break;
  }
  takeBuffered(); // registrations and answers ahead read with the last answers
  settleListening();
  return SNMP_ERR_NOERROR;
}

// Takes one datagram: registrations and unregistrations from the ports they concern, and, while a
// request waits (answer not null), a response with the port it came from (true then). Anything
// else is dropped.
bool handleDatagram(const unsigned char *datagram, ssize_t length, const sockaddr_in &from, int *responsePort,
                    zmax_record *answer) {
  const LinkDatagram d = decodeDatagram(datagram, length, from);
  switch (d.kind) {
  case LinkDatagram::Register:
    takeRegistration(d.record, d.port);
    return false;
  case LinkDatagram::Unregister:
    takeUnregistration(d.record, d.port);
    return false;
  case LinkDatagram::Malformed:
    logRefusal("malformed record of %zd bytes from port %d dropped", length, d.port);
    return false;
  case LinkDatagram::Response:
    if (answer == nullptr || responsePort == nullptr) return false; // late: no request waits
    if (!responderTrusted(d.port)) return false;
    *answer = d.record;
    *responsePort = d.port;
    return true;
  default:
    return false;
  }
}

// snmpd calls this when the link socket has datagrams outside any request (before it reads the
// requests that came with them): it takes them all, so that a get sees every registration and
// unregistration sent before it.
void zma_listener(int, void *) { drainLink(); }

// Peer managers started before snmpd sent their registrations to nobody. The master-restarted
// record makes a peer unregister and register its trees again; a peer listens at the base port +
// the first tree it serves, so the record goes to the base port + every tree of the object list.
void announceStart() {
  std::vector<oid> trees;
  for (const Variable &v : g_variables)
    if (std::find(trees.begin(), trees.end(), v.name[0]) == trees.end()) trees.push_back(v.name[0]);
  zmax_record restarted{};
  zmax_set_kind(&restarted, ZMAX_RESTARTED);
  const int base = return_socket_number();
  for (oid tree : trees) {
    const int port = base + static_cast<int>(tree);
    if (port > 65535) continue;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(g_socket, restarted.bytes, sizeof restarted.bytes, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  }
}


// Registers the enterprise subtree with snmpd (once the link socket is bound: without it the
// module can reach no peer, and snmpd answers the tree as absent).
void registerSubtree() {
  if (g_registered || g_variables.empty()) return;
  netsnmp_handler_registration *registration = netsnmp_create_handler_registration(
      "ZorvanLumara", zma_handler, kEnterprise, kPrefixLength, HANDLER_CAN_RWRITE);
  g_registered = registration != nullptr && netsnmp_register_handler(registration) == MIB_REGISTERED_OK;
  if (!g_registered) snmp_log(LOG_NOTICE, "zma: registration of the object list failed\n");
}

// Binds the link socket to 127.0.0.1 at the base port; false (errno set) when the port is taken.
bool bindLinkSocket() {
  if (g_socket < 0) {
    g_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (g_socket < 0) return false;
    const int queueBytes = 1 << 20; // room for answers ahead (the system's limit may cap it)
    setsockopt(g_socket, SOL_SOCKET, SO_RCVBUF, &queueBytes, sizeof queueBytes);
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(return_socket_number()));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return bind(g_socket, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
}

// The link works from here: the subtree is served, the socket read, and the peers that registered
// with nobody are asked to register again.

void startLink() {
  g_linkStarted = true;
  registerSubtree();
  g_listening = register_readfd(g_socket, zma_listener, nullptr) == FD_REGISTERED_OK;
  announceStart();
}

// While another socket holds the base port, the module tries to bind it every zmaXBindRetry
// milliseconds (an snmpd alarm: the module keeps no thread of its own).
unsigned int g_bindRetry = 0;
unsigned long g_bindTries = 0;

void retryBind(unsigned int, void *) {
  ++g_bindTries;
  if (!bindLinkSocket()) return;
  snmp_alarm_unregister(g_bindRetry);
  g_bindRetry = 0;
  snmp_log(LOG_NOTICE, "zma: bound 127.0.0.1:%d after %lu tries; the zmaX master end serves the enterprise tree\n",
           return_socket_number(), g_bindTries);
  startLink();
}

} // namespace

// Reads the variables of the object list; 1 on success, 0 when the list cannot be opened.
ZMA_EXPORT int zma_object_list(void) {
  FILE *f = std::fopen(zrv::hostPath(kObjectList).c_str(), "r");
  if (f == nullptr) {
    snmp_log(LOG_NOTICE, "zma: cannot open %s\n", kObjectList);
    return 0;
  }
  char line[kMaxLine + 2];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    if (line[0] != '\0') readObjectFile(line);
  }
  std::fclose(f);
  std::sort(g_variables.begin(), g_variables.end(),
            [](const Variable &a, const Variable &b) { return a.name < b.name; });
  for (const Variable &v : g_variables) g_shortNames = g_shortNames || v.name.size() < 7;
  return 1;
}

ZMA_EXPORT void zma_listen(void) {
  readOwnerRecheck();
  readAheadFresh();
  readReachRecheck();
  if (bindLinkSocket()) return startLink();
  // Another socket holds the port (a program of another user that took it while snmpd was down):
  // snmpd answers the enterprise tree as absent and goes on serving its own trees, and the module
  // tries again until the port is free, saying so once.
  const int error = errno;
  int refused = 0;
  const long period = zrv_zma_milliseconds("zmaXBindRetry", 2000, 10, 3600000, &refused);
  if (refused) snmp_log(LOG_NOTICE, "zma: zmaXBindRetry must be 10-3600000 milliseconds; 2000 is used\n");
  snmp_log(LOG_NOTICE, "\nzma: %s, %s (%d): bind() failed!\n", "zma", "SetUpListenSocket", __LINE__);
  snmp_log(LOG_ERR, "zma: cannot bind 127.0.0.1:%d (%s); the zmaX master end tries again every %ld ms\n",
           return_socket_number(), std::strerror(error), period);
  if (g_socket < 0) return;
  g_bindTries = 1;
  timeval every{period / 1000, (period % 1000) * 1000};
  g_bindRetry = snmp_alarm_register_hr(every, SA_REPEAT, retryBind, nullptr);
}

ZMA_EXPORT void zma_init(void) {
  if (zma_object_list()) zma_listen();
}

// dlmod entry points.
ZMA_EXPORT void init_zma(void) { zma_init(); }

ZMA_EXPORT void deinit_zma(void) {
  if (g_bindRetry != 0) snmp_alarm_unregister(g_bindRetry);
  g_bindRetry = 0;
  if (g_listenAgain != 0) snmp_alarm_unregister(g_listenAgain);
  g_listenAgain = 0;
  if (g_ownersRefresh != 0) snmp_alarm_unregister(g_ownersRefresh);
  g_ownersRefresh = 0;
  if (g_sendDeferred != 0) snmp_alarm_unregister(g_sendDeferred);
  g_sendDeferred = 0;
  g_deferred.clear();
  if (g_registered) unregister_mib(const_cast<oid *>(kEnterprise), kPrefixLength);
  g_registered = false;
  while (!g_watched.empty()) stopWatching(g_watched.begin());
  if (g_socket >= 0) {
    if (g_listening) unregister_readfd(g_socket);
    g_listening = false;
    close(g_socket);
    g_socket = -1;
  }
}
