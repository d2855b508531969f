#include "testing/ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket of the type bound to the loopback port (IPv4 127.0.0.1, or IPv6 any address).
int boundAt(int family, int type, int port) {
  int s = socket(family, type, 0);
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) ADD_FAILURE() << "bind " << port;
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_any;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) ADD_FAILURE() << "bind6 " << port;
  }
  return s;
}

// Other tests run beside this one and may take a free port at any moment, so a port found
// served where this test expects it free is given up for another (a few tries) rather than
// failing the test for a neighbour's socket.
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
    EXPECT_TRUE(zrv::testing::loopbackPortServed(SOCK_DGRAM, udp));
    close(s);
    return !zrv::testing::loopbackPortServed(SOCK_DGRAM, udp);
  });

  // A TCP port counts once its socket listens, not when it is only bound.
  onSomeFreePort(SOCK_STREAM, [](int tcp) {
    int s = boundAt(AF_INET, SOCK_STREAM, tcp);
    const bool boundOnly = zrv::testing::loopbackPortServed(SOCK_STREAM, tcp);
    EXPECT_EQ(listen(s, 1), 0);
    EXPECT_TRUE(zrv::testing::loopbackPortServed(SOCK_STREAM, tcp));
    close(s);
    return !boundOnly;
  });

  // A server on the IPv6 any address serves 127.0.0.1 too.
  const int v6 = zrv::testing::freeLoopbackPort(SOCK_STREAM);
  int s = boundAt(AF_INET6, SOCK_STREAM, v6);
  ASSERT_EQ(listen(s, 1), 0);
  EXPECT_TRUE(zrv::testing::loopbackPortServed(SOCK_STREAM, v6));
  close(s);
}

} // namespace
