// The master end of the zmaX link, as a module of Debian's snmpd (`dlmod zma <path>/zma.so`).
//
// It registers the maker's enterprise subtree 1.3.6.1.4.1.52807 with snmpd from the object list
// /opt/zorvan/zmaobjects.conf, keeps the list of peer managers that register over UDP, and answers
// snmpd's get, getnext and set requests by forwarding each to the peer that owns the tree (the 8th
// sub-identifier) and waiting for its response record.
//
// The link socket is one of snmpd's read descriptors (snmpd may become a daemon after loading the
// module, so the module keeps no thread of its own).
//
// Link rules: the module listens on 127.0.0.1 at the zmaX base port (zmaXSocketBase in
// /opt/zorvan/zma.conf, default 25375) and sends its requests from that socket. It reads a datagram
// only when it passes zmax_check() and comes from 127.0.0.1; a register must come from the port it
// names, an unregister from the port registered for its tree, a response from the peer asked. An
// INTEGER set carries the whole 32-bit integer. A peer's refusal is reported as an SNMP error.
#include "zmax.h"

#include "host_path.h"
#include "zrvagent/agent_config.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#define ZMA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr oid kEnterprise[] = {1, 3, 6, 1, 4, 1, 52807};
constexpr size_t kPrefixLength = 7;
constexpr size_t kMaxVariables = 2048;
constexpr size_t kMaxLine = 254;
constexpr auto kAnswerWait = std::chrono::seconds(2);
constexpr auto kGetnextCacheAge = std::chrono::seconds(3);
constexpr const char *kObjectList = "/opt/zorvan/zmaobjects.conf";

struct zma_subagent {
  int port;
  std::string description;
  int tree;
  int pid;
};

// One registered variable: its name below the enterprise prefix, type and access.
struct Variable {
  std::vector<oid> name;
  u_char type;
  bool writable;
};

std::vector<Variable> g_variables;
std::vector<variable7> g_registered;

// Everything runs on snmpd's own thread: the link socket is one of the agent's read descriptors,
// and a request reads the socket itself while it waits for its answer.
std::list<zma_subagent> g_subagents;
int g_socket = -1;

struct GetnextCache {
  std::chrono::steady_clock::time_point when{};
  std::vector<oid> request;
  std::vector<oid> answer; // empty: "none"
  bool valid = false;
} g_cache;

int compareNames(const oid *a, size_t an, const oid *b, size_t bn) {
  return snmp_oid_compare(a, an, b, bn);
}

bool beginsWith(const oid *name, size_t length, const std::vector<oid> &prefix) {
  return length >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name);
}

std::vector<oid> fullName(const Variable &v) {
  std::vector<oid> full(kEnterprise, kEnterprise + kPrefixLength);
  full.insert(full.end(), v.name.begin(), v.name.end());
  return full;
}

// snmpd hands the handler a variable whose name is the registered subtree's full OID.
const Variable *variableOf(const variable *vp) {
  if (vp->namelen <= kPrefixLength || !std::equal(kEnterprise, kEnterprise + kPrefixLength, vp->name)) return nullptr;
  const oid *below = vp->name + kPrefixLength;
  const size_t length = vp->namelen - kPrefixLength;
  for (const Variable &v : g_variables)
    if (v.name.size() == length && std::equal(v.name.begin(), v.name.end(), below)) return &v;
  return nullptr;
}

// The variable an instance name lies in (the longest registered name it begins with).
const Variable *variableOfName(const oid *name, size_t length) {
  if (length <= kPrefixLength || !std::equal(kEnterprise, kEnterprise + kPrefixLength, name)) return nullptr;
  const Variable *found = nullptr;
  for (const Variable &v : g_variables)
    if (length - kPrefixLength >= v.name.size() && std::equal(v.name.begin(), v.name.end(), name + kPrefixLength) &&
        (found == nullptr || v.name.size() > found->name.size()))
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

u_char *zma_request_var(variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                        WriteMethod **write_method);
int zma_write_var(int action, u_char *var_val, u_char var_val_type, size_t var_val_len, u_char *statP, oid *name,
                  size_t name_len);

bool handleDatagram(const unsigned char *datagram, ssize_t length, const sockaddr_in &from, int awaitedPort,
                    zmax_record *answer);

// Whether a response answers the request: the error answer (no OID) always does; any other answer
// to a get or a set carries the OID asked, and a getnext's an OID beyond it. A response that does
// not is a late answer to an earlier request that timed out.
bool answers(const zmax_record &request, const zmax_record &response) {
  const size_t count = zmax_get(&response, ZMAX_OFF_COUNT);
  if (count == 0 || zmax_oid_word(&response, 0) == 0) return true;
  std::vector<oid> asked(zmax_get(&request, ZMAX_OFF_COUNT)), got(count);
  for (size_t i = 0; i < asked.size(); ++i) asked[i] = zmax_oid_word(&request, static_cast<unsigned>(i));
  for (size_t i = 0; i < got.size(); ++i) got[i] = zmax_oid_word(&response, static_cast<unsigned>(i));
  const int order = snmp_oid_compare(got.data(), got.size(), asked.data(), asked.size());
  return zmax_get(&request, ZMAX_OFF_REQUEST_KIND) == ZMAX_GETNEXT ? order > 0 : order == 0;
}

// Takes whatever waits on the link socket now (registrations; responses that came too late).
void drainLink() {
  for (;;) {
    unsigned char buffer[ZMAX_MAX_DATAGRAM];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(g_socket, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (n < 0) return;
    handleDatagram(buffer, n, from, -1, nullptr);
  }
}

// Sends a request to the peer at `port` and waits for its response; false when none came.
// Registrations arriving meanwhile are taken as usual; late answers to earlier requests are dropped.
bool exchange(zmax_record &request, int port, zmax_record &response) {
  drainLink();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sendto(g_socket, request.bytes, sizeof request.bytes, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0)
    return false;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{g_socket, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    unsigned char buffer[ZMAX_MAX_DATAGRAM];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(g_socket, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (n < 0) continue;
    zmax_record received;
    if (handleDatagram(buffer, n, from, port, &received) && answers(request, received)) {
      response = received;
      return true;
    }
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
  if (s->pid > 0 && kill(s->pid, 0) != 0 && errno == ESRCH) {
    g_subagents.erase(s);
    return -1;
  }
  return s->port;
}

bool refused(const zmax_record &r) { return zmax_oid_word(&r, 0) == 0; }

u_char *zma_request_var(variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                        WriteMethod **write_method) {
  static long integer;
  static u_long unsignedValue;
  static oid oidValue[ZMAX_MAX_VALUE / 4];
  static u_char bytes[ZMAX_MAX_VALUE];

  const Variable *v = variableOf(vp);
  if (v == nullptr) return nullptr;
  if (write_method != nullptr) *write_method = v->writable ? zma_write_var : nullptr;
  const std::vector<oid> varName = fullName(*v);
  const int tree = static_cast<int>(varName[kPrefixLength]);
  const bool within = beginsWith(name, *length, varName);
  if (exact && !within) return nullptr;
  std::vector<oid> send = within ? std::vector<oid>(name, name + std::min<size_t>(*length, ZMAX_MAX_OID)) : varName;

  const auto now = std::chrono::steady_clock::now();
  if (!exact && g_cache.valid && now - g_cache.when < kGetnextCacheAge &&
      compareNames(send.data(), send.size(), g_cache.request.data(), g_cache.request.size()) >= 0) {
    bool below = g_cache.answer.empty()
                     ? send.size() > kPrefixLength && g_cache.request.size() > kPrefixLength &&
                           send[kPrefixLength] == g_cache.request[kPrefixLength]
                     : compareNames(send.data(), send.size(), g_cache.answer.data(), g_cache.answer.size()) < 0;
    // The peer already said what follows: when that lies beyond this variable, it has nothing here.
    // (An answer inside this variable is asked for again, so no object is skipped.)
    if (below && !beginsWith(g_cache.answer.data(), g_cache.answer.size(), varName)) return nullptr;
  }

  const int port = ownerPort(tree);
  if (port < 0) return nullptr;
  zmax_record request = makeRequest(port, exact ? ZMAX_GET : ZMAX_GETNEXT, send.data(), send.size());
  zmax_record response;
  if (!exchange(request, port, response)) return nullptr;

  if (refused(response)) {
    if (!exact) g_cache = {now, send, {}, true};
    return nullptr;
  }
  const size_t count = zmax_get(&response, ZMAX_OFF_COUNT);
  std::vector<oid> answer(count);
  for (size_t i = 0; i < count; ++i) answer[i] = zmax_oid_word(&response, static_cast<unsigned>(i));
  if (!exact) g_cache = {now, send, answer, true};
  if (!beginsWith(answer.data(), answer.size(), varName)) return nullptr;
  if (exact ? compareNames(answer.data(), answer.size(), name, *length) != 0
            : compareNames(answer.data(), answer.size(), name, *length) <= 0)
    return nullptr; // a getnext answer must move forward, a get answer must be the name asked
  std::copy(answer.begin(), answer.end(), name);
  *length = answer.size();

  const uint32_t type = zmax_get(&response, ZMAX_OFF_TYPE);
  const uint32_t integerField = zmax_get(&response, ZMAX_OFF_INTEGER);
  const size_t valueLength = zmax_get(&response, ZMAX_OFF_LENGTH);
  switch (type) {
  case ZMAX_COUNTER:
  case ZMAX_GAUGE:
    vp->type = type == ZMAX_COUNTER ? ASN_COUNTER : ASN_GAUGE;
    unsignedValue = integerField;
    *var_len = sizeof unsignedValue;
    return reinterpret_cast<u_char *>(&unsignedValue);
  case ZMAX_OID: {
    size_t n = valueLength / 4;
    for (size_t i = 0; i < n; ++i) {
      uint32_t w;
      std::memcpy(&w, response.bytes + ZMAX_OFF_VALUE + 4 * i, 4);
      oidValue[i] = w;
    }
    vp->type = ASN_OBJECT_ID;
    *var_len = n * sizeof(oid);
    return reinterpret_cast<u_char *>(oidValue);
  }
  case ZMAX_OCTETS:
  case ZMAX_BYTES:
  case ZMAX_IPADDRESS:
    vp->type = type == ZMAX_IPADDRESS ? ASN_IPADDRESS : ASN_OCTET_STR;
    std::memcpy(bytes, response.bytes + ZMAX_OFF_VALUE, valueLength);
    *var_len = valueLength;
    return bytes;
  default:
    vp->type = ASN_INTEGER;
    integer = static_cast<int32_t>(integerField);
    *var_len = sizeof integer;
    return reinterpret_cast<u_char *>(&integer);
  }
}

int setKindOf(int action) {
  switch (action) {
  case RESERVE1: return ZMAX_RESERVE1;
  case RESERVE2: return ZMAX_RESERVE2;
  case ACTION: return ZMAX_ACTION;
  case COMMIT: return ZMAX_COMMIT;
  case FREE: return ZMAX_FREE;
  case UNDO: return ZMAX_UNDO;
  default: return 3;
  }
}

int refusalOf(int action) {
  switch (action) {
  case RESERVE1:
  case RESERVE2:
  case ACTION: return SNMP_ERR_RESOURCEUNAVAILABLE;
  case COMMIT: return SNMP_ERR_COMMITFAILED;
  case FREE: return SNMP_ERR_NOERROR;
  case UNDO: return SNMP_ERR_UNDOFAILED;
  default: return SNMP_ERR_NOSUCHNAME;
  }
}

int zma_write_var(int action, u_char *var_val, u_char var_val_type, size_t var_val_len, u_char *, oid *name,
                  size_t name_len) {
  if (name_len <= kPrefixLength) return SNMP_ERR_NOSUCHNAME;
  // snmpd hands over the value as the manager typed it: a value of another type than the object's
  // is refused here, before the peer reads it as an integer or as bytes that it is not.
  if (const Variable *v = variableOfName(name, name_len); v != nullptr && v->type != var_val_type)
    return action == RESERVE1 ? SNMP_ERR_WRONGTYPE : SNMP_ERR_NOERROR;
  const int port = ownerPort(static_cast<int>(name[kPrefixLength]));
  if (port < 0) return SNMP_ERR_NOSUCHNAME;
  if (name_len > ZMAX_MAX_OID) return SNMP_ERR_NOSUCHNAME;
  zmax_record request = makeRequest(port, setKindOf(action), name, name_len);
  switch (var_val_type) {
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
    zmax_put(&request, ZMAX_OFF_INTEGER, static_cast<uint32_t>(value));
    zmax_put(&request, ZMAX_OFF_LENGTH, 4);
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
    std::memcpy(request.bytes + ZMAX_OFF_VALUE, text, used);
    zmax_put(&request, ZMAX_OFF_LENGTH, static_cast<uint32_t>(used));
    break;
  }
  default:
    if (var_val_len > ZMAX_MAX_VALUE) return SNMP_ERR_WRONGLENGTH;
    std::memcpy(request.bytes + ZMAX_OFF_VALUE, var_val, var_val_len);
    zmax_put(&request, ZMAX_OFF_LENGTH, static_cast<uint32_t>(var_val_len));
  }
  zmax_record response;
  if (!exchange(request, port, response)) return SNMP_ERR_NOSUCHNAME;
  return refused(response) ? refusalOf(action) : SNMP_ERR_NOERROR;
}

// Takes one datagram: registrations and unregistrations from the ports they concern, and the
// response awaited from `awaitedPort` (true when it was that response). Anything else is dropped.
bool handleDatagram(const unsigned char *datagram, ssize_t length, const sockaddr_in &from, int awaitedPort,
                    zmax_record *answer) {
  if (from.sin_family != AF_INET || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return false;
  if (zmax_check(datagram, static_cast<size_t>(length)) != 0) {
    snmp_log(LOG_NOTICE, "zma: malformed record of %zd bytes dropped\n", length);
    return false;
  }
  zmax_record r;
  std::memcpy(r.bytes, datagram, sizeof r.bytes);
  const int fromPort = ntohs(from.sin_port);
  switch (zmax_kind_of(&r)) {
  case ZMAX_REGISTER: {
    const int port = static_cast<int>(zmax_get(&r, ZMAX_OFF_PORT));
    if (port != fromPort) return false;
    g_subagents.push_back({port, reinterpret_cast<const char *>(r.bytes + ZMAX_OFF_DESCRIPTION),
                           static_cast<int32_t>(zmax_get(&r, ZMAX_OFF_REG_TREE)),
                           static_cast<int32_t>(zmax_get(&r, ZMAX_OFF_PID))});
    return false;
  }
  case ZMAX_UNREGISTER: {
    // The first registration of the tree made from the sender's port.
    const int tree = static_cast<int32_t>(zmax_get(&r, ZMAX_OFF_TREE));
    auto it = std::find_if(g_subagents.begin(), g_subagents.end(),
                           [tree, fromPort](const zma_subagent &s) { return s.tree == tree && s.port == fromPort; });
    if (it != g_subagents.end()) g_subagents.erase(it);
    return false;
  }
  case ZMAX_RESPONSE:
    if (answer == nullptr || fromPort != awaitedPort) return false; // late, or not from the peer asked
    *answer = r;
    return true;
  default:
    return false;
  }
}

// snmpd calls this when the link socket has a datagram outside any request.
void zma_listener(int fd, void *) {
  unsigned char buffer[ZMAX_MAX_DATAGRAM];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLength);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR)
      snmp_log(LOG_NOTICE, "\nzma: recvfrom() failed.  Error = %d.  Peer may have been terminated.\n", errno);
    return;
  }
  handleDatagram(buffer, n, from, -1, nullptr);
}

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

} // namespace

// Registers the variables of the object list; 1 on success, 0 when the list cannot be opened.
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
  g_registered.assign(g_variables.size(), variable7{});
  for (size_t i = 0; i < g_variables.size(); ++i) {
    variable7 &v = g_registered[i];
    v.magic = static_cast<u_char>(i);
    v.type = g_variables[i].type;
    v.acl = g_variables[i].writable ? RWRITE : RONLY;
    v.findVar = zma_request_var;
    v.namelen = static_cast<u_char>(g_variables[i].name.size());
    std::copy(g_variables[i].name.begin(), g_variables[i].name.end(), v.name);
  }
  if (!g_registered.empty() &&
      register_mib("ZorvanLumara", reinterpret_cast<variable *>(g_registered.data()), sizeof(variable7),
                   g_registered.size(), const_cast<oid *>(kEnterprise), kPrefixLength) != MIB_REGISTERED_OK)
    snmp_log(LOG_NOTICE, "zma: registration of the object list failed\n");
  return 1;
}

ZMA_EXPORT void zma_listen(void) {
  g_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(return_socket_number()));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (g_socket < 0 || bind(g_socket, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
    snmp_log(LOG_NOTICE, "\nzma: %s, %s (%d): bind() failed!\n", "zma", "SetUpListenSocket", __LINE__);
    if (g_socket >= 0) close(g_socket);
    g_socket = -1;
    return;
  }
  register_readfd(g_socket, zma_listener, nullptr);
  announceStart();
}

ZMA_EXPORT void zma_init(void) {
  if (zma_object_list()) zma_listen();
}

// dlmod entry points.
ZMA_EXPORT void init_zma(void) { zma_init(); }

ZMA_EXPORT void deinit_zma(void) {
  if (!g_registered.empty()) unregister_mib(const_cast<oid *>(kEnterprise), kPrefixLength);
  if (g_socket >= 0) {
    unregister_readfd(g_socket);
    close(g_socket);
    g_socket = -1;
  }
}
