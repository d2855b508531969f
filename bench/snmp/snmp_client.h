// What the SNMP benchmarks share: an SNMPv2c session to snmpd on loopback (gets, getnext and
// GETBULK walks), command lines timed with their output counted, OID text, medians.
#ifndef ZRV_BENCH_SNMP_SNMP_CLIENT_H
#define ZRV_BENCH_SNMP_SNMP_CLIENT_H

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zrv::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline std::vector<oid> parseOid(const std::string &text) {
  oid buffer[MAX_OID_LEN];
  size_t length = MAX_OID_LEN;
  if (read_objid(text.c_str(), buffer, &length) == 0) throw std::runtime_error("bad OID " + text);
  return std::vector<oid>(buffer, buffer + length);
}

inline std::string dotted(const std::vector<oid> &name) {
  std::string s;
  for (oid o : name) s += "." + std::to_string(o);
  return s;
}

inline bool within(const std::vector<oid> &root, const oid *name, size_t length) {
  return length >= root.size() && std::equal(root.begin(), root.end(), name);
}

// The value at quantile q (0-1) of the samples (which it reorders).
inline double quantile(std::vector<double> &samples, double q) {
  if (samples.empty()) return 0;
  const size_t at = std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<long>(at), samples.end());
  return samples[at];
}
inline double median(std::vector<double> &samples) { return quantile(samples, 0.5); }

// Runs a command line; the line count of its standard output and the wall time.
inline std::pair<size_t, double> timedLines(const std::vector<std::string> &argv) {
  int p[2];
  if (pipe(p) != 0) throw std::runtime_error("pipe");
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(p[1]);
  size_t lines = 0;
  char buffer[65536];
  ssize_t n;
  while ((n = read(p[0], buffer, sizeof buffer)) > 0) lines += static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return {lines, seconds(Clock::now() - start)};
}

// An SNMPv2c session (community "public") to snmpd at 127.0.0.1:port.
class SnmpSession {
public:
  explicit SnmpSession(int port) {
    netsnmp_session s;
    snmp_sess_init(&s);
    s.version = SNMP_VERSION_2c;
    std::string peer = "udp:127.0.0.1:" + std::to_string(port);
    s.peername = const_cast<char *>(peer.c_str());
    s.community = reinterpret_cast<u_char *>(const_cast<char *>("public"));
    s.community_len = 6;
    s.timeout = 5000000;
    s.retries = 0;
    handle_ = snmp_sess_open(&s);
    if (handle_ == nullptr) throw std::runtime_error("snmp_sess_open");
  }
  ~SnmpSession() { snmp_sess_close(handle_); }
  SnmpSession(const SnmpSession &) = delete;
  SnmpSession &operator=(const SnmpSession &) = delete;

  // One request of one variable; false at the end of the view or on an error. `name` becomes the
  // answer's name.
  bool ask(int command, std::vector<oid> &name) {
    netsnmp_pdu *pdu = snmp_pdu_create(command);
    snmp_add_null_var(pdu, name.data(), name.size());
    netsnmp_pdu *response = nullptr;
    bool ok = snmp_sess_synch_response(handle_, pdu, &response) == STAT_SUCCESS && response != nullptr &&
              response->errstat == SNMP_ERR_NOERROR && response->variables != nullptr &&
              response->variables->type != SNMP_ENDOFMIBVIEW && response->variables->type != SNMP_NOSUCHOBJECT &&
              response->variables->type != SNMP_NOSUCHINSTANCE;
    if (ok) name.assign(response->variables->name, response->variables->name + response->variables->name_length);
    if (response != nullptr) snmp_free_pdu(response);
    return ok;
  }

  // Walks the subtree of `root` with getnext; the objects seen (their names into *names when given).
  size_t walk(const std::vector<oid> &root, std::vector<std::vector<oid>> *names = nullptr) {
    std::vector<oid> name = root;
    size_t count = 0;
    while (ask(SNMP_MSG_GETNEXT, name)) {
      if (!within(root, name.data(), name.size())) break;
      ++count;
      if (names != nullptr) names->push_back(name);
    }
    return count;
  }

  // Walks the subtree of `root` with GETBULK requests of `repetitions` each; the objects seen.
  size_t bulkWalk(const std::vector<oid> &root, long repetitions) {
    std::vector<oid> name = root;
    size_t count = 0;
    for (;;) {
      netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
      pdu->non_repeaters = 0;
      pdu->max_repetitions = repetitions;
      snmp_add_null_var(pdu, name.data(), name.size());
      netsnmp_pdu *response = nullptr;
      const bool ok = snmp_sess_synch_response(handle_, pdu, &response) == STAT_SUCCESS && response != nullptr &&
                      response->errstat == SNMP_ERR_NOERROR;
      bool more = ok && response->variables != nullptr;
      for (netsnmp_variable_list *v = ok ? response->variables : nullptr; v != nullptr; v = v->next_variable) {
        if (v->type == SNMP_ENDOFMIBVIEW || !within(root, v->name, v->name_length)) {
          more = false;
          break;
        }
        ++count;
        name.assign(v->name, v->name + v->name_length);
      }
      if (response != nullptr) snmp_free_pdu(response);
      if (!more) return count;
    }
  }

private:
  void *handle_;
};

} // namespace zrv::bench

#endif
