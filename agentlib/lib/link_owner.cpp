#include "zrvagent/link_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace zma {

namespace {

// Local addresses (as the kernel's text tables print them: the address's 32-bit words in host order,
// here little-endian) from which a datagram can leave with source 127.0.0.1.
constexpr const char *kLoopbackSenders[] = {
    "0100007F",                         // 127.0.0.1
    "00000000",                         // 0.0.0.0
    "00000000000000000000000000000000", // :: (unless it takes IPv6 only, which the text cannot tell)
    "0000000000000000FFFF00000100007F", // ::ffff:127.0.0.1
    "0000000000000000FFFF000000000000", // ::ffff:0.0.0.0
};

bool textSendsAsLoopback(const char *address, size_t length) {
  for (const char *a : kLoopbackSenders)
    if (std::strlen(a) == length && strncasecmp(a, address, length) == 0) return true;
  return false;
}

// The whole of a small /proc file (empty when it cannot be read).
std::string readFile(const char *path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[16384];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// NLMSG_OK, without comparing the header's unsigned length with the signed count of bytes left.
bool messageFits(const nlmsghdr *h, int left) {
  return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
         h->nlmsg_len <= static_cast<unsigned>(left);
}

// Whether a socket of the diagnostics can send from 127.0.0.1.
bool diagSendsAsLoopback(const inet_diag_msg &m, bool v6only) {
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  if (m.idiag_family == AF_INET) return m.id.idiag_src[0] == loopback || m.id.idiag_src[0] == 0;
  if (m.idiag_family != AF_INET6) return false;
  const uint32_t *w = m.id.idiag_src;
  if (w[0] != 0 || w[1] != 0) return false;
  if (w[2] == 0 && w[3] == 0) return !v6only;                              // ::
  return w[2] == htonl(0xFFFF) && (w[3] == loopback || w[3] == 0);         // ::ffff:127.0.0.1, ::ffff:0.0.0.0
}

// Every UDP socket of one address family, from the kernel's socket diagnostics.
bool diagnose(int netlink, int family, std::vector<LoopbackSender> &out) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = static_cast<uint8_t>(family);
  ask.request.sdiag_protocol = IPPROTO_UDP;
  ask.request.idiag_states = ~0u;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(netlink, &ask, sizeof ask, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) != sizeof ask)
    return false;
  alignas(nlmsghdr) static thread_local char buffer[32768];
  for (;;) {
    const ssize_t n = recv(netlink, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    int left = static_cast<int>(n);
    for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); messageFits(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
      bool v6only = false;
      int attributes = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
      for (auto *a = reinterpret_cast<const rtattr *>(m + 1); RTA_OK(a, attributes); a = RTA_NEXT(a, attributes))
        if (a->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(a) >= 1)
          v6only = *static_cast<const uint8_t *>(RTA_DATA(a)) != 0;
      if (diagSendsAsLoopback(*m, v6only)) out.push_back({ntohs(m->id.idiag_sport), static_cast<uid_t>(m->idiag_uid)});
    }
  }
}

} // namespace

void loopbackSendersOfTable(const std::string &table, std::vector<LoopbackSender> &out) {
  size_t at = table.find('\n'); // the heading line
  while (at != std::string::npos && at + 1 < table.size()) {
    const size_t begin = at + 1;
    at = table.find('\n', begin);
    const std::string line = table.substr(begin, at == std::string::npos ? std::string::npos : at - begin);
    // "sl: local rem st tx:rx tr:when retrnsmt uid timeout inode ..."
    char local[64], remote[64];
    unsigned long uid = 0;
    if (std::sscanf(line.c_str(), " %*[0-9]: %63s %63s %*s %*s %*s %*s %lu", local, remote, &uid) != 3) continue;
    const char *colon = std::strrchr(local, ':');
    if (colon == nullptr) continue;
    char *end = nullptr;
    const unsigned long port = std::strtoul(colon + 1, &end, 16);
    if (end == colon + 1 || port > 65535) continue;
    if (textSendsAsLoopback(local, static_cast<size_t>(colon - local)))
      out.push_back({static_cast<int>(port), static_cast<uid_t>(uid)});
  }
}

bool loopbackSendersOfKernel(std::vector<LoopbackSender> &out) {
  const int netlink = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (netlink < 0) return false;
  std::vector<LoopbackSender> found;
  const bool ok = diagnose(netlink, AF_INET, found) && diagnose(netlink, AF_INET6, found);
  close(netlink);
  if (ok) out.insert(out.end(), found.begin(), found.end());
  return ok;
}

bool ownersTrusted(const std::vector<uid_t> &owners, const std::vector<uid_t> &trusted) {
  if (owners.empty()) return false;
  for (uid_t u : owners)
    if (u != 0 && std::find(trusted.begin(), trusted.end(), u) == trusted.end()) return false;
  return true;
}

// The kernel's own tables, not host paths under ZRV_ROOT: only the running kernel knows who owns a
// real socket, and a simulated server has no sockets of its own to describe.
bool LinkOwners::readKernel(std::vector<LoopbackSender> &out) {
  if (loopbackSendersOfKernel(out)) return true;
  loopbackSendersOfTable(readFile("/proc/net/udp"), out);
  loopbackSendersOfTable(readFile("/proc/net/udp6"), out);
  return true;
}

LinkOwners::LinkOwners() { trusted_.push_back(geteuid()); }

void LinkOwners::trust(uid_t user) {
  if (std::find(trusted_.begin(), trusted_.end(), user) == trusted_.end()) trusted_.push_back(user);
}

void LinkOwners::read() {
  std::vector<LoopbackSender> senders;
  reader_(senders);
  ports_.clear();
  for (const LoopbackSender &s : senders) {
    const bool trusted = s.uid == 0 || std::find(trusted_.begin(), trusted_.end(), s.uid) != trusted_.end();
    auto [at, added] = ports_.emplace(s.port, trusted);
    if (!added) at->second = at->second && trusted;
  }
  readAt_ = Clock::now();
  ++readings_;
}

LinkOwners::Verdict LinkOwners::verdict(int port) const {
  auto at = ports_.find(port);
  if (at == ports_.end()) return Verdict::Unbound;
  return at->second ? Verdict::Trusted : Verdict::Untrusted;
}

bool LinkOwners::trustedSince(int port, Clock::time_point received) {
  // Another user's socket seen there a moment ago: refused without a new reading. A port with no
  // socket in the last reading may have been bound since (a peer that has just started).
  if (readAt_ >= received || (verdict(port) == Verdict::Untrusted && received - readAt_ < kRefusalHold))
    return verdict(port) == Verdict::Trusted;
  read();
  return verdict(port) == Verdict::Trusted;
}

bool LinkOwners::noStrangerSince(int port, Clock::time_point received) {
  if (readAt_ < received) read();
  return verdict(port) != Verdict::Untrusted;
}

bool LinkOwners::trustedRecently(int port) {
  const Clock::time_point now = Clock::now();
  if (readAt_ == Clock::time_point{} || now - readAt_ >= recheck_ ||
      (verdict(port) == Verdict::Unbound && now - readAt_ >= kRefusalHold))
    read();
  return verdict(port) == Verdict::Trusted;
}

bool LinkOwners::refreshDue() const {
  return readAt_ != Clock::time_point{} && recheck_.count() > 0 && Clock::now() - readAt_ >= recheck_ / 2;
}

bool LinkOwners::refreshAhead() {
  if (!refreshDue()) return false;
  read();
  return true;
}

} // namespace zma
