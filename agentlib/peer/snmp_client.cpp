// snmpd.conf reading (communities, trap community, trap sinks, the local agent's address) through
// the SNMP library's configuration reader, and a small SNMPv1 client of the local agent.
#include "peer.h"

#include "host_path.h"
#include "os_distribution.h"
#include "zrvagent/agent_config.h"
#include "zrvagent/agentlog.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
// The name given to init_snmp when the library starts. While it is empty,
// init_snmp_connection_with_params refuses to open a session.
char appname[32];
// Holds up to 64 characters and a terminator. Empty means that no usable community was found, and
// callers then use the fallback.
char community[65];
// 1 when the community kept came from an rwcommunity line, 0 otherwise; intented_privilege holds
// what the caller asked for in the same terms.
int privilege;
int intented_privilege;
char trapcommunity[64];
}

namespace {

constexpr const char *kDefaultCommunity = "zidavu";

// Once above 0, find_community_string reads nothing more and returns null; the results of the
// first reading stay in the globals until zrv_reset_snmp_conf.
int g_readings = 0;
// The three sink vectors run in parallel: index i in each belongs to the same trapsink line, so
// they must be filled and cleared together.
std::vector<std::string> g_sinkHosts;
std::vector<std::string> g_sinkCommunities; // "" = none given
std::vector<bool> g_sinkHasCommunity;
std::string g_agentAddress;
std::string g_fallback;
netsnmp_session *ss = nullptr;
bool g_libraryStarted = false;
bool g_configRead = false; // set by net-snmp once it has read the configuration files

int noteConfigRead(int, int, void *, void *) {
  g_configRead = true;
  return SNMPERR_SUCCESS;
}

// Splits the rest of a configuration line into blank-separated words.
std::vector<std::string> words(const char *line) {
  std::vector<std::string> out;
  const char *p = line;
  while (p && *p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    const char *start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
    // Blanks at the end of a line leave start at the terminator, so "a \n" gives one word and not
    // a second, empty one. A null or blank line gives no words.
    if (p > start) out.emplace_back(start, p);
  }
  return out;
}

void ignoreToken(const char *, char *) {}

void parseAgentAddress(const char *, char *line) {
  std::vector<std::string> w = words(line);
  // The first agentaddress line wins, and of a comma-separated list only the first entry is kept:
  // "udp:161,tcp:161" gives "udp:161".
  if (!w.empty() && g_agentAddress.empty()) g_agentAddress = w[0].substr(0, w[0].find(','));
}

// A directory of the search path, resolved under the host root when absolute.
std::string resolveDir(const std::string &dir) { return dir.empty() || dir[0] != '/' ? dir : zrv::hostPath(dir); }

std::string searchPath() {
  const char *home = std::getenv("HOME");
  // A missing or very long HOME becomes a literal "~", which resolveDir leaves alone because it
  // does not start with a slash.
  std::string homeDir = home == nullptr || std::strlen(home) > 180 ? "~" : home;
  std::vector<std::string> dirs;
  if (zrv_peer != nullptr && zrv_peer->storage_conf) {
    if (is_os_distribution("SuSE", nullptr) || is_os_distribution("UnitedLinux", nullptr))
      dirs = {"/usr/share/snmp", "/usr/lib/snmp", homeDir + "/.snmp", "/var/ucd-snmp"};
    else if (is_os_distribution("Caldera", nullptr))
      dirs = {"/etc/snmp"};
    else
      dirs = {"/etc/snmp", "/usr/share/snmp", "/usr/lib/snmp", homeDir + "/.snmp", "/var/ucd-snmp"};
  } else {
    dirs = {"/etc", "/etc/snmp", "/usr/share/snmp", "/usr/lib/snmp", homeDir + "/.snmp", "/var/ucd-snmp"};
  }
  std::string path;
  const std::string userDir = homeDir + "/.snmp"; // the user's own directory is not a host path
  // The order of the directories matters: parse_config_commstr keeps the first community it
  // accepts, so a file found earlier on the path normally decides.
  for (const auto &d : dirs) path += (path.empty() ? "" : ":") + (d == userDir ? d : resolveDir(d));
  return path;
}

// The type is the base name of the file the handlers apply to: "snmpd" stands for snmpd.conf.
// Tokens without a handler would make the library warn about unknown lines, so those of no
// interest are registered too.
void registerHandlers(const char *type) {
  register_config_handler(type, "rocommunity", parse_config_commstr, nullptr, nullptr);
  register_config_handler(type, "rwcommunity", parse_config_commstr, nullptr, nullptr);
  // parse_config_commstr returns at once for these tokens, since it acts on rocommunity and
  // rwcommunity alone.
  for (const char *t : {"rouser", "rwuser", "com2sec", "group", "view", "access", "sysLocation", "sysContact",
                        "authtrapenable", "proc", "procfix", "exec", "execfix", "disk", "load", "file",
                        "engineBoots", "engineID", "createUser", "oldEngineID"})
    register_config_handler(type, t, parse_config_commstr, nullptr, nullptr);
  register_config_handler(type, "trapcommunity", parse_trap_commstr, nullptr, nullptr);
  // Of these only trapsink adds a sink; parse_trap_hosts drops the others by name.
  for (const char *t : {"trapsink", "trap2sink", "informsink", "pass", "psysname"})
    register_config_handler(type, t, parse_trap_hosts, nullptr, nullptr);
  register_config_handler(type, "agentaddress", parseAgentAddress, nullptr, nullptr);
  // Lines of snmpd's own that the peer managers have no use for.
  for (const char *t : {"dlmod", "master", "agentuser", "agentgroup", "dontLogTCPWrappersConnects"})
    register_config_handler(type, t, ignoreToken, nullptr, nullptr);
}

// Runs once per process. The settings and the callback must be in place before init_snmp, because
// that call reads the configuration files and then reports it through noteConfigRead.
void startLibrary() {
  if (g_libraryStarted) return;
  g_libraryStarted = true;
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR,
                        zrv::hostPath("/var/lib/net-snmp").c_str());
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  // The last argument 0 keeps a MIBS value that is already in the environment.
  setenv("MIBS", "", 0); // no MIB files are needed: OIDs are numeric
  snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_READ_CONFIG, noteConfigRead, nullptr);
  init_snmp(appname[0] ? appname : "zrvpeer");
}

} // namespace

extern "C" {

const char *zrv_fallback_community(void) {
  // The result is cached, so the file is read once until zrv_reset_snmp_conf. The default stands
  // when the file cannot be opened or has no matching line; of several matching lines the last
  // wins. The pointer belongs to this module and must not be freed.
  if (g_fallback.empty()) {
    g_fallback = kDefaultCommunity;
    if (FILE *f = std::fopen(zrv::hostPath(ZRV_ZMA_CONF).c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, f)) {
        std::vector<std::string> w = words(line);
        if (w.size() >= 2 && strcasecmp(w[0].c_str(), "zmaDefaultCommunity") == 0) g_fallback = w[1].substr(0, 64);
      }
      std::fclose(f);
    }
  }
  return g_fallback.c_str();
}

void parse_config_commstr(const char *token, char *line) {
  const bool rw = std::strcmp(token, "rwcommunity") == 0;
  if (!rw && std::strcmp(token, "rocommunity") != 0) return; // registered only to be ignored
  // The first accepted community stays, with one exception: a caller that asked for read-write
  // gets a read-only one replaced. With "rocommunity a" and then "rwcommunity b", a request for 1
  // ends with b and privilege 1, a request for 0 with a and privilege 0.
  if (community[0] != '\0' && !(privilege == 0 && intented_privilege == 1 && rw)) return;
  std::vector<std::string> w = words(line);
  if (w.empty()) return;
  if (w.size() >= 2) {
    const bool local = w[1] == "127.0.0.1" || w[1] == "localhost";
    if (!local || w.size() >= 3) return;
  }
  std::snprintf(community, sizeof community, "%s", w[0].c_str());
  privilege = rw ? 1 : 0;
}

void parse_trap_commstr(const char *, char *line) {
  std::vector<std::string> w = words(line);
  if (w.empty()) return;
  std::string value;
  // Joins all words with single blanks, so a community containing blanks survives while runs of
  // them shrink to one. Unlike the sinks, a later trapcommunity line replaces an earlier one.
  for (size_t i = 0; i < w.size(); ++i) value += (i ? " " : "") + w[i];
  std::snprintf(trapcommunity, sizeof trapcommunity, "%s", value.c_str());
}

void parse_trap_hosts(const char *token, char *line) {
  if (std::strcmp(token, "trapsink") != 0) return;
  std::vector<std::string> w = words(line);
  if (w.empty()) return;
  // A host named twice keeps its first entry, including that entry's community or the lack of one.
  for (const auto &h : g_sinkHosts)
    if (h == w[0]) return;
  g_sinkHosts.push_back(w[0]);
  g_sinkHasCommunity.push_back(w.size() >= 2);
  g_sinkCommunities.push_back(w.size() >= 2 ? w[1] : "");
}

// Returns a copy that the caller frees, or null when no community was found or a reading was
// already made. On input privilege_io holds the wanted privilege, on output the one found; a
// repeated call leaves it untouched.
char *find_community_string(int *privilege_io) {
  if (g_readings++ > 0) return nullptr;
  // This must come before the library reads any file, as the reader takes its directories from
  // this variable. A value already in the environment wins.
  if (std::getenv("SNMPCONFPATH") == nullptr && setenv("SNMPCONFPATH", searchPath().c_str(), 1) != 0)
    agentlog_fprintf(stderr, "find_community_string: setenv on SNMPCONFPATH failed!\n");
  community[0] = '\0';
  trapcommunity[0] = '\0';
  privilege = 0;
  intented_privilege = privilege_io != nullptr ? *privilege_io : 0;
  g_sinkHosts.clear();
  g_sinkCommunities.clear();
  g_sinkHasCommunity.clear();
  registerHandlers("snmpd");
  if (zrv_peer == nullptr || !zrv_peer->storage_conf) registerHandlers("ucdsnmpd");
  // Cleared here so that the check below sees only a reading made by this call, after the handlers
  // were registered.
  g_configRead = false;
  if (g_libraryStarted) read_configs();
  else startLibrary();
  // net-snmp reads the configuration files only in the first init_snmp of a process: in a process
  // that had started the library before (for SNMP sessions of its own), starting it here read none.
  if (!g_configRead) read_configs();
  if (privilege_io != nullptr) *privilege_io = privilege;
  return community[0] != '\0' ? strdup(community) : nullptr;
}

char *find_community_string_webd(int *privilege_io) { return find_community_string(privilege_io); }

// The call is made for its side effect: the first one fills trapcommunity, later ones return null,
// which free accepts, and leave the stored value in place. The caller frees the result.
char *find_trap_community(void) {
  int p = 0;
  std::free(find_community_string(&p));
  return strdup(trapcommunity[0] != '\0' ? trapcommunity : zrv_fallback_community());
}

// Returns the number of sinks and hands over two arrays of that length; the caller frees the
// strings and both arrays. A null community marks a trapsink line that named none. Without sinks
// both arrays are null.
int find_trap_hosts_communities(int *count, char ***hosts, char ***communities) {
  int p = 0;
  std::free(find_community_string(&p));
  const int n = static_cast<int>(g_sinkHosts.size());
  *count = n;
  *hosts = nullptr;
  *communities = nullptr;
  if (n == 0) return 0;
  *hosts = static_cast<char **>(std::calloc(static_cast<size_t>(n), sizeof(char *)));
  *communities = static_cast<char **>(std::calloc(static_cast<size_t>(n), sizeof(char *)));
  for (int i = 0; i < n; ++i) {
    (*hosts)[i] = strdup(g_sinkHosts[static_cast<size_t>(i)].c_str());
    (*communities)[i] = g_sinkHasCommunity[static_cast<size_t>(i)] ? strdup(g_sinkCommunities[static_cast<size_t>(i)].c_str()) : nullptr;
  }
  return n;
}

// The pointer refers to module storage or a literal: it must not be freed, and zrv_reset_snmp_conf
// makes it stale.
const char *zrv_local_agent_address(void) {
  int p = 0;
  std::free(find_community_string(&p));
  return g_agentAddress.empty() ? "127.0.0.1" : g_agentAddress.c_str();
}

// Lets the next find_community_string read the files again. The library stays started, so that
// reading goes through read_configs and not init_snmp. An open session is not touched.
void zrv_reset_snmp_conf(void) {
  g_readings = 0;
  community[0] = trapcommunity[0] = '\0';
  g_sinkHosts.clear();
  g_sinkCommunities.clear();
  g_sinkHasCommunity.clear();
  g_agentAddress.clear();
  g_fallback.clear();
}

void init_snmp_appname(const char *name) { std::snprintf(appname, sizeof appname, "%s", name ? name : ""); }

// Negative values leave the library's own timeout and retry count in force.
int init_snmp_connection(const char *host) { return init_snmp_connection_with_params(host, -1, -1); }

int init_snmp_connection_with_params(const char *host, int timeout, int retries) {
  if (appname[0] == '\0') {
    agentlog_fprintf(stderr, "init_snmp_connection: init_snmp_appname () must be called first!\n");
    return -1;
  }
  startLibrary();
  netsnmp_session session;
  // Fills the structure with defaults, so it has to come before the fields set below.
  snmp_sess_init(&session);
  session.version = SNMP_VERSION_1;
  session.peername = const_cast<char *>(host);
  // Uses the community of an earlier configuration reading; this function makes none itself.
  // snmp_open copies the session, so the text need not outlive the call.
  const char *c = community[0] != '\0' ? community : zrv_fallback_community();
  session.community = reinterpret_cast<u_char *>(const_cast<char *>(c));
  session.community_len = std::strlen(c);
  if (timeout >= 0) session.timeout = timeout;
  if (retries >= 0) session.retries = retries;
  ss = snmp_open(&session);
  if (ss == nullptr) {
    snmp_sess_perror("snmpget", &session);
    return -1;
  }
  return 0;
}

void cleanup_snmp_connection(void) {
  if (ss != nullptr) snmp_close(ss);
  // With ss null, parseRequestOid refuses later requests instead of letting them use a closed
  // session, and a second cleanup does nothing.
  ss = nullptr;
}

// The OID of a client request, when a session is open; prints why when it cannot be had.
static bool parseRequestOid(const char *oid_text, oid *name, size_t *length) {
  // On entry length is the capacity of name, on return the number of sub-identifiers read.
  if (ss == nullptr || !read_objid(oid_text, name, length)) {
    snmp_perror(oid_text);
    return false;
  }
  return true;
}

// On 0 the caller owns *response and must free it with snmp_free_pdu; otherwise it is null. The
// other results are -2 for a timeout, -3 for an error reported by the agent (its code in *error),
// -1 for an exception value in place of data, and -999 when there is no session, the OID is bad or
// the exchange fails.
int get_one_snmp_from_api(const char *oid_text, netsnmp_pdu **response, int *error) {
  *response = nullptr;
  if (error) *error = 0;
  oid name[MAX_OID_LEN];
  size_t length = MAX_OID_LEN;
  if (!parseRequestOid(oid_text, name, &length)) return -999;
  netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GET);
  snmp_add_null_var(pdu, name, length);
  netsnmp_pdu *answer = nullptr;
  int status = snmp_synch_response(ss, pdu, &answer);
  if (status == STAT_TIMEOUT) return -2;
  if (status != STAT_SUCCESS || answer == nullptr) return -999;
  if (error) *error = static_cast<int>(answer->errstat);
  if (answer->errstat != SNMP_ERR_NOERROR) {
    snmp_free_pdu(answer);
    return -3;
  }
  // SNMPv1 reports a missing object through errstat, handled above; these exception types belong
  // to later protocol versions and arrive with errstat clear.
  if (answer->variables != nullptr &&
      (answer->variables->type == SNMP_NOSUCHOBJECT || answer->variables->type == SNMP_NOSUCHINSTANCE ||
       answer->variables->type == SNMP_ENDOFMIBVIEW)) {
    snmp_free_pdu(answer);
    return -1;
  }
  *response = answer;
  return 0;
}

int get_one_snmp_integer_from_api(const char *oid_text, long *value, int *error) {
  netsnmp_pdu *answer = nullptr;
  int rc = get_one_snmp_from_api(oid_text, &answer, error);
  if (rc != 0) return rc;
  netsnmp_variable_list *v = answer->variables;
  // Other types, TimeTicks among them, give -1, the same result as a missing value.
  if (v == nullptr || (v->type != ASN_INTEGER && v->type != ASN_COUNTER && v->type != ASN_GAUGE && v->type != ASN_UINTEGER)) {
    snmp_free_pdu(answer);
    return -1;
  }
  *value = static_cast<int32_t>(*v->val.integer);
  snmp_free_pdu(answer);
  return 0;
}

int get_one_snmp_string_from_api(const char *oid_text, char *buffer, int *length, int *error) {
  netsnmp_pdu *answer = nullptr;
  int rc = get_one_snmp_from_api(oid_text, &answer, error);
  if (rc != 0) return rc;
  netsnmp_variable_list *v = answer->variables;
  if (v == nullptr || v->type != ASN_OCTET_STR) {
    snmp_free_pdu(answer);
    return -1;
  }
  // On entry *length is the room in buffer, on return the bytes copied. A 14-byte value with room
  // for 10 is cut to 10, and no terminating zero is added.
  int n = static_cast<int>(v->val_len) < *length ? static_cast<int>(v->val_len) : *length;
  std::memcpy(buffer, v->val.string, static_cast<size_t>(n));
  *length = n;
  snmp_free_pdu(answer);
  return 0;
}

// The type is a type letter of snmp_add_var, such as 'i' for INTEGER, and value is its text form.
// The results match get_one_snmp_from_api, without its -1.
int set_one_snmp_from_api(const char *oid_text, char type, const char *value, int *error) {
  if (error) *error = 0;
  oid name[MAX_OID_LEN];
  size_t length = MAX_OID_LEN;
  if (!parseRequestOid(oid_text, name, &length)) return -999;
  netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_SET);
  if (snmp_add_var(pdu, name, length, type, value) != 0) {
    // A request that was never sent still belongs to this function; once handed to
    // snmp_synch_response it is the library's to free.
    snmp_free_pdu(pdu);
    return -999;
  }
  netsnmp_pdu *answer = nullptr;
  int status = snmp_synch_response(ss, pdu, &answer);
  if (status == STAT_TIMEOUT) return -2;
  if (status != STAT_SUCCESS || answer == nullptr) return -999;
  int rc = 0;
  if (answer->errstat != SNMP_ERR_NOERROR) {
    // A refused variable is a failed set: the error goes back to the caller.
    agentlog_fprintf(stderr, "Error in packet.\nReason: %s\n", snmp_errstring(static_cast<int>(answer->errstat)));
    if (answer->errstat == SNMP_ERR_NOSUCHNAME) agentlog_fprintf(stderr, "This name doesn't exist: %s\n", oid_text);
    if (error) *error = static_cast<int>(answer->errstat);
    rc = -3;
  }
  snmp_free_pdu(answer);
  return rc;
}

int set_one_snmp_integer_from_api(const char *oid_text, unsigned long value, int *error) {
  char text[32];
  std::snprintf(text, sizeof text, "%lu", value);
  return set_one_snmp_from_api(oid_text, 'i', text, error);
}

} // extern "C"
