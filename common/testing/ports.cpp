#include "testing/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace zrv::testing {

namespace {

// The first port of the ephemeral range (32768 when the setting cannot be read).
int ephemeralLow() {
  std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (!(f >> low) || low <= 0) low = 32768;
  return low;
}

} // namespace

bool loopbackPortFree(int sockType, int port) {
  int s = socket(AF_INET, sockType, 0);
  if (s < 0) return false;
  int one = 1;
  if (sockType == SOCK_STREAM) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

int freeLoopbackPort(int sockType, int offset) {
  // Parallel tests run in separate processes: each draws from its own seeded generator.
  static thread_local std::mt19937 gen(std::random_device{}());
  const int first = 10000;
  int last = ephemeralLow() - 1 - offset;
  if (last <= first) last = 65535 - offset; // an unusual range setting: fall back to the whole space
  std::uniform_int_distribution<int> pick(first, last);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int p = pick(gen);
    if (loopbackPortFree(sockType, p) && (offset == 0 || loopbackPortFree(sockType, p + offset))) return p;
  }
  throw std::runtime_error("no free loopback port");
}

} // namespace zrv::testing
