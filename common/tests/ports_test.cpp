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

TEST(TestPorts, AServedPortIsSeenWithoutTakingIt) {
  const int udp = zrv::testing::freeLoopbackPort(SOCK_DGRAM);
  EXPECT_FALSE(zrv::testing::loopbackPortServed(SOCK_DGRAM, udp));
  int s = boundAt(AF_INET, SOCK_DGRAM, udp);
  EXPECT_TRUE(zrv::testing::loopbackPortServed(SOCK_DGRAM, udp));
  close(s);
  EXPECT_FALSE(zrv::testing::loopbackPortServed(SOCK_DGRAM, udp));

  // A TCP port counts once its socket listens, not when it is only bound.
  const int tcp = zrv::testing::freeLoopbackPort(SOCK_STREAM);
  s = boundAt(AF_INET, SOCK_STREAM, tcp);
  EXPECT_FALSE(zrv::testing::loopbackPortServed(SOCK_STREAM, tcp));
  ASSERT_EQ(listen(s, 1), 0);
  EXPECT_TRUE(zrv::testing::loopbackPortServed(SOCK_STREAM, tcp));
  close(s);

  // A server on the IPv6 any address serves 127.0.0.1 too.
  const int v6 = zrv::testing::freeLoopbackPort(SOCK_STREAM);
  s = boundAt(AF_INET6, SOCK_STREAM, v6);
  ASSERT_EQ(listen(s, 1), 0);
  EXPECT_TRUE(zrv::testing::loopbackPortServed(SOCK_STREAM, v6));
  close(s);
}

} // namespace
