#include "link_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace zma {

namespace {

// Local addresses (as the kernel prints them: the address's 32-bit words in host order, here
// little-endian) from which a datagram can leave with source 127.0.0.1.
constexpr const char *kLoopbackSenders[] = {
    "0100007F",                         // 127.0.0.1
    "00000000",                         // 0.0.0.0
    "00000000000000000000000000000000", // ::
    "0000000000000000FFFF00000100007F", // ::ffff:127.0.0.1
};

bool sendsAsLoopback(const char *address, size_t length) {
  for (const char *a : kLoopbackSenders)
    if (std::strlen(a) == length && strncasecmp(a, address, length) == 0) return true;
  return false;
}

} // namespace

// The whole of a small /proc file (empty when it cannot be read).
std::string LinkOwners::readFile(const char *path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[16384];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

void udpPortOwners(const std::string &table, int port, std::vector<uid_t> &owners) {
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
    const unsigned long localPort = std::strtoul(colon + 1, &end, 16);
    if (end == colon + 1 || static_cast<int>(localPort) != port) continue;
    if (sendsAsLoopback(local, static_cast<size_t>(colon - local))) owners.push_back(static_cast<uid_t>(uid));
  }
}

bool ownersTrusted(const std::vector<uid_t> &owners, uid_t self) {
  if (owners.empty()) return false;
  for (uid_t u : owners)
    if (u != 0 && u != self) return false;
  return true;
}

void LinkOwners::read() {
  // The kernel's own tables, not a host path under ZRV_ROOT: only the running kernel knows who owns
  // a real socket, and a simulated server has no sockets of its own to describe.
  v4_ = reader_("/proc/net/udp");
  v6_ = reader_("/proc/net/udp6");
  stale_ = false;
}

std::vector<uid_t> LinkOwners::owners(int port) {
  if (stale_) read();
  std::vector<uid_t> found;
  udpPortOwners(v4_, port, found);
  udpPortOwners(v6_, port, found);
  return found;
}

bool LinkOwners::noStranger(int port) {
  const std::vector<uid_t> found = owners(port);
  return found.empty() || ownersTrusted(found, geteuid());
}

bool LinkOwners::senderTrusted(int port) {
  // snmpd may have changed to an unprivileged user after loading the module: its user now counts.
  const bool trusted = ownersTrusted(owners(port), geteuid());
  if (verdicts_.size() > 1024) verdicts_.clear();
  verdicts_[port] = {trusted, std::chrono::steady_clock::now()};
  return trusted;
}

bool LinkOwners::responderTrusted(int port) {
  auto v = verdicts_.find(port);
  if (v != verdicts_.end() && std::chrono::steady_clock::now() - v->second.when < recheck_) return v->second.trusted;
  return senderTrusted(port);
}

} // namespace zma
