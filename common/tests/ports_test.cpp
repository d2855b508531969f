#include "testing/ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket of the type bound to the loopback port (IPv4 127.0.0.1, or IPv6 any address), or -1
// when a neighbouring test took the port first.
int boundAt(int family, int type, int port) {
  int s = socket(family, type, 0);
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(s);
      return -1;
    }
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_any;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(s);
      return -1;
    }
  }
  return s;
}

// Other tests run beside this one and may take a free port at any moment, so a port found
// served where this test expects it free, or taken before this test could bind it, is given up
// for another (a few tries) rather than failing the test for a neighbour's socket.
template <class Check> void onSomeFreePort(int type, Check check) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (check(zrv::testing::freeLoopbackPort(type))) return;
  }
  ADD_FAILURE() << "no free port stayed free for the check";
}

TEST(TestPorts, AServedPortIsSeenWithoutTakingIt) {
  onSomeFreePort(SOCK_DGRAM, [](int udp) {
    if (zrv::testing::loopbackPortServed(SOCK_DGRAM, udp)) return false;
    int s = boundAt(AF_INET, SOCK_DGRAM, udp);
    if (s < 0) return false;
    EXPECT_TRUE(zrv::testing::loopbackPortServed(SOCK_DGRAM, udp));
    close(s);
    return !zrv::testing::loopbackPortServed(SOCK_DGRAM, udp);
  });

  // A TCP port counts once its socket listens, not when it is only bound.
  onSomeFreePort(SOCK_STREAM, [](int tcp) {
    int s = boundAt(AF_INET, SOCK_STREAM, tcp);
    if (s < 0) return false;
    const bool boundOnly = zrv::testing::loopbackPortServed(SOCK_STREAM, tcp);
    EXPECT_EQ(listen(s, 1), 0);
    EXPECT_TRUE(zrv::testing::loopbackPortServed(SOCK_STREAM, tcp));
    close(s);
    return !boundOnly;
  });

  // A server on the IPv6 any address serves 127.0.0.1 too.
  onSomeFreePort(SOCK_STREAM, [](int v6) {
    int s = boundAt(AF_INET6, SOCK_STREAM, v6);
    if (s < 0) return false;
    EXPECT_EQ(listen(s, 1), 0);
    EXPECT_TRUE(zrv::testing::loopbackPortServed(SOCK_STREAM, v6));
    close(s);
    return true;
  });
}

} // namespace
