// Link events: one kernel link report becomes the NIC link trap (18005-18008) to every trap
// destination and to the management board, a management-log update and the trap's mail text.
#include "nic_table.h"
#include "nic_trapd.h"
#include "nic_uvl.h"
#include "peer.h"

#include "host_path.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns one kernel log line into SNMP version 1 traps in two stages. nic_link_event takes the
// direction and the interface name from the line, and lookUp fills one TrapValues from a freshly
// refreshed table snapshot, where team membership may change the trap number. The values then stay
// fixed while a new PDU is built from them for each destination, since a PDU that was sent cannot
// be used again. The first PDU built also supplies the mail text and goes to rlb_send_trap.
// Warning flags and a counter outlive the event, so a lasting problem does not fill stderr.
constexpr const char *kSystemIdFile = "/var/spool/zorvan/server/registry/stdeq/sinfo";
const oid kEnterprise[] = {1, 3, 6, 1, 4, 1, 52807};

bool g_systemIdWarned = false, g_seekWarned = false;
int g_ipWarnings = 0;

// Each default is what the trap carries when lookUp cannot supply the value. Numbers are held as
// text because snmp_add_var parses text according to a type letter. okCount can start empty:
// bindings uses it for 18007 and 18008, and those numbers are set in the same branch that fills
// it.
struct TrapValues {
  int trap = 0;
  std::string host = "UNKNOWN", slot = "-1", port = "-1", systemId = "Not Available", status;
  std::string model = "EMPTY", part = "Not Available", ip = "0.0.0.0", okCount;
  int adapter = 1;
  unsigned bus = 0, device = 0;
  int mapIndex = 0;
};

std::string number(int v) { return std::to_string(v); }

// Keeps the low eight bits, so an unknown slot or port of -1 reaches the nic_uvl calls as 255.
uint8_t asByte(int v) { return static_cast<uint8_t>(v); }

void readSystemId(TrapValues &v) {
  FILE *f = std::fopen(zrv::hostPath(kSystemIdFile).c_str(), "rb");
  if (f == nullptr) return;
  // The identifier sits in the last nine bytes of the file; a file shorter than that makes the
  // seek fail.
  if (std::fseek(f, -9, SEEK_END) != 0) {
    if (!g_seekWarned)
      std::fprintf(stderr, "WARNING: could not fseek %s, %d, %s,%d\n", kSystemIdFile, errno, "zrvnictrapd", __LINE__);
    g_seekWarned = true;
    std::fclose(f);
    return;
  }
  unsigned char id[9] = {};
  size_t n = std::fread(id, 1, 9, f);
  std::fclose(f);
  // A full nine-byte read that starts with ZRV counts as an identifier. Its first eight bytes are
  // kept, cut at the first zero byte, and the ninth is dropped.
  if (n == 9 && std::memcmp(id, "ZRV", 3) == 0) {
    v.systemId.assign(reinterpret_cast<char *>(id), 8);
    v.systemId.resize(strnlen(v.systemId.c_str(), 8));
    return;
  }
  if (!g_systemIdWarned) {
    std::fprintf(stderr,
                 "WARNING: could not find systemid in %s, NIC link status traps will not contain systemid, %s,%d\n",
                 kSystemIdFile, "zrvnictrapd", __LINE__);
    for (int i = 0; i < 8; ++i) std::fprintf(stderr, "%#x, ", id[i]);
    std::fprintf(stderr, "%#x %s,%d\n", id[8], "zrvnictrapd", __LINE__);
  }
  g_systemIdWarned = true;
}

// The interface's IPv4 address from ifconfig's "inet addr:" line (run without a shell).
void readIpAddress(TrapValues &v, const std::string &name) {
  std::string out, line;
  if (nic_run_command({nic_ifconfig_command(), "-a", name}, out)) {
    size_t at = out.find("inet addr");
    if (at != std::string::npos) {
      size_t b = out.rfind('\n', at);
      size_t e = out.find('\n', at);
      // When the match is on the first line, b is npos and e - b - 1 wraps round to exactly e, so
      // the length is still right.
      line = out.substr(b == std::string::npos ? 0 : b + 1, e == std::string::npos ? std::string::npos : e - b - 1);
    }
  }
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string rest = line.substr(colon + 1);
    size_t s = rest.find_first_not_of(" \t");
    std::string word = s == std::string::npos ? "" : rest.substr(s, rest.find_first_of(" \t", s) - s);
    in_addr a;
    if (inet_pton(AF_INET, word.c_str(), &a) == 1) {
      v.ip = word;
      return;
    }
  }
  if (g_ipWarnings < 5) {
    ++g_ipWarnings;
    std::fprintf(stderr, "WARNING: could not get IP address from ifconfig string \"%s\", %s,%d\n", line.c_str(),
                 "zrvnictrapd", __LINE__);
  }
}

// Fills the values from the adapter and applies the team rules and the management-log updates.
void lookUp(TrapValues &v, const std::string &name) {
  // The poll period may not have passed yet, so the refresh is forced; otherwise the snapshot
  // could still show the link state from before this event.
  nic_force_refresh();
  nic_table_t t{};
  nic_snapshot(&t);
  const nic_adapter *a = nullptr;
  for (int i = 0; i < t.adapter_count; ++i)
    if (name == t.adapters[i].name) {
      a = &t.adapters[i];
      break;
    }
  if (a != nullptr) {
    v.adapter = a->index;
    v.port = number(a->port);
    v.slot = number(a->slot);
    readSystemId(v);
    v.model = std::string(a->model).substr(0, 255);
    v.part = std::string(a->part_number).substr(0, 255);
    readIpAddress(v, name);
    // Bus and device become sub-identifiers in the model's OID, which cannot be negative, so an
    // unknown -1 is sent as 0.
    v.bus = a->pci_bus < 0 ? 0 : static_cast<unsigned>(a->pci_bus);
    v.device = a->pci_device_number < 0 ? 0 : static_cast<unsigned>(a->pci_device_number);
    const uint8_t slot = asByte(a->slot), port = asByte(a->port);
    const nic_map_entry *team = nullptr;
    for (int m = 0; m < t.map_count && team == nullptr; ++m) {
      const nic_map_entry &e = t.map[m];
      // Single adapters have map entries too, with a count of 1, and the loopback entry has 0; two
      // or more members make a team.
      if (e.adapter_count < 2) continue;
      const int listed = e.adapter_count < NIC_MAP_MEMBERS ? e.adapter_count : NIC_MAP_MEMBERS;
      for (int k = 0; k < listed; ++k)
        if (e.adapters[k] == a->index) {
          team = &e;
          break;
        }
    }
    if (team != nullptr) {
      // The rules use the refreshed count of good members. In a team of two, a down report that
      // leaves ok_count at 1 becomes 18008, while one that leaves 0 stays 18006; an up report that
      // brings it to 2 becomes 18007.
      if (v.trap == 18005 && team->ok_count >= 2) v.trap = 18007;
      if (v.trap == 18006 && team->ok_count >= 1) v.trap = 18008;
      v.okCount = number(team->ok_count);
      v.mapIndex = team->index;
      switch (v.trap) {
      case 18006: nic_uvl_link_down(slot, port); break;
      case 18007: nic_uvl_team_repaired(slot, port); break;
      case 18008: nic_uvl_team_degraded(slot, port); break;
      // Reached by an up report while the team has fewer than two good members, so the number is
      // still 18005. All listed members get a caution before this adapter's own entry is reopened
      // and marked repaired.
      default: {
        const int listed = team->adapter_count < NIC_MAP_MEMBERS ? team->adapter_count : NIC_MAP_MEMBERS;
        for (int k = 0; k < listed; ++k) {
          const int member = team->adapters[k];
          // Member numbers count from 1, so member n is t.adapters[n - 1].
          if (member < 1 || member > t.adapter_count) {
            std::fprintf(stderr, "zmanic warning: index out of range, %d", member);
            continue;
          }
          const nic_adapter &o = t.adapters[member - 1];
          nic_uvl_member_caution(asByte(o.slot), asByte(o.port));
        }
        nic_uvl_reopen(slot, port);
        nic_uvl_link_repaired(slot, port);
      }
      }
    } else if (v.trap == 18005) {
      nic_uvl_link_repaired(slot, port);
    } else {
      nic_uvl_link_down(slot, port);
    }
  }
  nic_free_snapshot(&t);
}

netsnmp_session *nic_open_trap_session(const nic_trap_sink &sink) {
  netsnmp_session s;
  snmp_sess_init(&s);
  s.version = SNMP_VERSION_1;
  std::string peer = sink.host.find(':') != std::string::npos ? sink.host : sink.host + ":" + number(sink.port);
  // s borrows the text of peer and sink, which must stay alive until snmp_open has made its own
  // copy of the session.
  s.peername = const_cast<char *>(peer.c_str());
  s.community = reinterpret_cast<u_char *>(const_cast<char *>(sink.community.c_str()));
  s.community_len = sink.community.size();
  s.callback = [](int, netsnmp_session *, int, netsnmp_pdu *, void *) -> int { return 1; };
  netsnmp_session *open = snmp_open(&s);
  if (open == nullptr) snmp_sess_perror("zrv_nic_trapd", &s);
  return open;
}

void nic_close_trap_session(netsnmp_session *s) { snmp_close(s); }

struct Binding {
  std::vector<oid> name;
  char type;
  std::string value;
};

std::vector<Binding> bindings(const TrapValues &v) {
  auto with = [](std::initializer_list<oid> base, std::initializer_list<oid> instance) {
    std::vector<oid> n(base);
    n.insert(n.end(), instance);
    return n;
  };
  const oid k = static_cast<oid>(v.adapter);
  std::vector<oid> ip = {1, 3, 6, 1, 2, 1, 4, 20, 1, 1};
  in_addr a{};
  inet_pton(AF_INET, v.ip.c_str(), &a);
  const uint32_t h = ntohl(a.s_addr);
  for (int s = 24; s >= 0; s -= 8) ip.push_back((h >> s) & 0xFF);
  std::vector<Binding> b = {
      {{1, 3, 6, 1, 2, 1, 1, 5, 0}, 's', v.host},
      {{1, 3, 6, 1, 4, 1, 52807, 11, 2, 11, 1, 0}, 'i', "0"},
      {with({1, 3, 6, 1, 4, 1, 52807, 18, 2, 3, 1, 1, 5}, {k}), 'i', v.slot},
      {with({1, 3, 6, 1, 4, 1, 52807, 18, 2, 3, 1, 1, 10}, {k}), 'i', v.port},
      {{1, 3, 6, 1, 4, 1, 52807, 2, 2, 4, 17, 0}, 's', v.systemId},
      {with({1, 3, 6, 1, 4, 1, 52807, 18, 2, 3, 1, 1, 14}, {k}), 'i', v.status},
      {with({1, 3, 6, 1, 4, 1, 52807, 1, 2, 13, 1, 1, 5}, {v.bus, v.device}), 's', v.model},
      {with({1, 3, 6, 1, 4, 1, 52807, 18, 2, 3, 1, 1, 32}, {k}), 's', v.part},
      {ip, 'a', v.ip},
  };
  if (v.trap == 18007 || v.trap == 18008)
    b.push_back({with({1, 3, 6, 1, 4, 1, 52807, 18, 2, 2, 1, 1, 6}, {static_cast<oid>(v.mapIndex)}), 'i', v.okCount});
  return b;
}

void appendTrapText(std::string &mail, const netsnmp_pdu *pdu, int trap) {
  char address[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, pdu->agent_addr, address, sizeof address);
  std::string hostPart;
  hostent *he = gethostbyaddr(pdu->agent_addr, 4, AF_INET);
  if (he != nullptr && he->h_name != nullptr) hostPart = std::string(" (") + he->h_name + ")";
  char uptime[64];
  uptime_string(pdu->time, uptime);
  char head[256];
  std::snprintf(head, sizeof head, "%s%s: Enterprise Specific Trap (%d)\n Uptime: %s\n", address, hostPart.c_str(), trap,
                uptime);
  mail += head;
  for (const netsnmp_variable_list *var = pdu->variables; var != nullptr; var = var->next_variable) {
    char text[1024];
    snprint_variable(text, sizeof text, var->name, var->name_length, var);
    mail += text;
    mail += "\n";
  }
  // The limit covers the whole mail text, including what was in it before this trap, so a long
  // mail loses its end.
  if (mail.size() > NIC_MAIL_TEXT - 1) mail.resize(NIC_MAIL_TEXT - 1);
}

} // namespace

int nic_link_event(const nic_sinks &sinks, const std::string &line, std::string &mail) {
  TrapValues v;
  if (line.find(" NIC Link is Up") != std::string::npos) {
    v.trap = 18005;
    v.status = "2";
  } else if (line.find(" NIC Link is Down") != std::string::npos) {
    v.trap = 18006;
    v.status = "4";
  } else {
    return 1;
  }
  utsname u;
  if (uname(&u) == 0) v.host = u.nodename;
  size_t at = line.find(": eth");
  if (at == std::string::npos) at = line.find(": vmnic");
  if (at == std::string::npos) return 1;
  // Skips the colon and the blank: in "e1000: eth0 NIC Link is Up" the match is at 5, so the name
  // starts at 7 and ends before the next blank, giving "eth0".
  const size_t start = at + 2;
  const size_t blank = line.find(' ', start);
  if (blank != std::string::npos) lookUp(v, line.substr(start, blank - start));

  bool firstPass = true;
  // Without destinations one pass still runs with no session, so the mail text and the board get
  // the trap.
  const size_t passes = sinks.empty() ? 1 : sinks.size();
  for (size_t i = 0; i < passes; ++i) {
    netsnmp_session *session = nullptr;
    if (!sinks.empty()) {
      session = nic_open_trap_session(sinks[i]);
      if (session == nullptr) continue;
    }
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_TRAP);
    // snmp_free_pdu frees the enterprise OID, so the PDU needs a heap copy and not the constant
    // array.
    pdu->enterprise = static_cast<oid *>(netsnmp_memdup(kEnterprise, sizeof kEnterprise));
    pdu->enterprise_length = OID_LENGTH(kEnterprise);
    in_addr_t self = get_myaddr();
    std::memcpy(pdu->agent_addr, &self, 4);
    pdu->trap_type = SNMP_TRAP_ENTERPRISESPECIFIC;
    pdu->specific_type = v.trap;
    pdu->time = get_uptime();
    for (const Binding &b : bindings(v)) {
      int rc = snmp_add_var(pdu, b.name.data(), b.name.size(), b.type, b.value.c_str());
      if (rc != 0) {
        std::fprintf(stderr, "ERROR: zmanic; snmp_add_var failed, %d, %s,%d\n", rc, "zrvnictrapd", __LINE__);
        snmp_free_pdu(pdu);
        if (session != nullptr) nic_close_trap_session(session);
        return 1;
      }
    }
    // Tied to the first PDU that gets built and not to i == 0, since a destination whose session
    // fails to open is skipped. It must come before snmp_send, which frees the PDU on success.
    if (firstPass) {
      firstPass = false;
      appendTrapText(mail, pdu, v.trap);
      rlb_send_trap(pdu);
    }
    if (session != nullptr) {
      // A result of 0 means the send failed and the PDU still belongs to this code, so it is freed
      // here and not after a successful send.
      if (snmp_send(session, pdu) == 0) {
        snmp_sess_perror("zrv_nic_trapd", session);
        snmp_free_pdu(pdu);
      }
      nic_close_trap_session(session);
    } else {
      snmp_free_pdu(pdu);
    }
  }
  return 0;
}
