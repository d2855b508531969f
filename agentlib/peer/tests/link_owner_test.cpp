// The owners of loopback UDP ports as both ends of the zmaX link read them from the kernel.
#include "zrvagent/link_owner.h"

#include "snmp_services.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using zma::LinkOwners;
using zma::LoopbackSender;

std::vector<uid_t> ownersAt(const std::vector<LoopbackSender> &senders, int port) {
  std::vector<uid_t> owners;
  for (const LoopbackSender &s : senders)
    if (s.port == port) owners.push_back(s.uid);
  return owners;
}

TEST(LinkOwner, OwnersOfAPortOnAddressesThatSendAsLoopback) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      " 1794: 0100007F:62DF 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 1 2\n"
      " 1795: 00000000:62DF 00000000:0000 07 00000000:00000000 00:00000000 00000000   106        0 2 2\n"
      " 1796: 0200007F:62DF 00000000:0000 07 00000000:00000000 00:00000000 00000000 65534        0 3 2\n"
      " 1797: 0100007F:62E0 0100007F:62DF 01 00000000:00000000 00:00000000 00000000 65534        0 4 2\n";
  const std::string v6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "  10: 00000000000000000000000000000000:62DF 00000000000000000000000000000000:0000 07 00000000:00000000 "
      "00:00000000 00000000  1000        0 5 2\n"
      "  11: 0000000000000000FFFF00000100007F:62E0 00000000000000000000000000000000:0000 07 00000000:00000000 "
      "00:00000000 00000000  1001        0 6 2\n"
      "  12: 00000000000000000000000001000000:62DF 00000000000000000000000000000000:0000 07 00000000:00000000 "
      "00:00000000 00000000  1002        0 7 2\n";
  std::vector<LoopbackSender> senders4, senders6;
  zma::loopbackSendersOfTable(v4, senders4);
  zma::loopbackSendersOfTable(v6, senders6);
  struct Case {
    const std::vector<LoopbackSender> &senders;
    int port;
    std::vector<uid_t> owners;
  } cases[] = {
      {senders4, 0x62DF, {0, 106}}, // 127.0.0.1 and 0.0.0.0; 127.0.0.2 cannot send as 127.0.0.1
      {senders4, 0x62E0, {65534}},  // a connected socket counts by its local address
      {senders4, 0x1234, {}},
      {senders6, 0x62DF, {1000}}, // ::, not ::1
      {senders6, 0x62E0, {1001}}, // ::ffff:127.0.0.1
  };
  for (const Case &c : cases) EXPECT_EQ(ownersAt(c.senders, c.port), c.owners) << c.port;
  EXPECT_TRUE(zma::ownersTrusted({0, 106}, {106}));
  EXPECT_FALSE(zma::ownersTrusted({0, 65534}, {106}));
  EXPECT_FALSE(zma::ownersTrusted({}, {0}));
}

// The kernel's socket diagnostics tell an IPv6 socket that takes IPv6 only (it cannot send from
// 127.0.0.1) from one that also takes IPv4: only the second counts at its port.
TEST(LinkOwner, AnIpv6OnlySocketDoesNotCountAtItsPort) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a socket of another user";
  std::vector<LoopbackSender> probe;
  if (!zma::loopbackSendersOfKernel(probe)) GTEST_SKIP() << "no UDP socket diagnostics in this kernel";
  for (const bool v6only : {true, false}) {
    const int port = zrv::snmptest::freeUdpPort();
    const int other = zrv::snmptest::socketOfAnotherUser(AF_INET6, port, v6only);
    ASSERT_GE(other, 0) << "port " << port;
    std::vector<LoopbackSender> senders;
    EXPECT_TRUE(zma::loopbackSendersOfKernel(senders));
    EXPECT_EQ(ownersAt(senders, port), v6only ? std::vector<uid_t>{} : std::vector<uid_t>{65534}) << v6only;
    if (v6only) { // a root socket at the port beside it is trusted
      const int s = socket(AF_INET, SOCK_DGRAM, 0);
      const sockaddr_in at = zrv::snmptest::loopbackAddress(port);
      ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr *>(&at), sizeof at), 0);
      LinkOwners owners;
      EXPECT_TRUE(owners.trustedSince(port, LinkOwners::Clock::now()));
      close(s);
    }
    close(other);
  }
}

// The sockets the fake reader reports.
std::vector<LoopbackSender> g_fakeSockets;
bool fakeReader(std::vector<LoopbackSender> &out) {
  out.insert(out.end(), g_fakeSockets.begin(), g_fakeSockets.end());
  return true;
}

// A record that changes something needs a reading made after it was received, except from a port
// where another user's socket was seen a moment ago: a flood from that socket costs no reading per
// datagram. A port with no socket in the last reading (a peer that has just bound it) is read again.
TEST(LinkOwner, AFloodFromAnotherUsersSocketCostsNoReadings) {
  using Clock = LinkOwners::Clock;
  g_fakeSockets = {{100, 0}, {200, 65534}, {300, 0}, {300, 65534}};
  LinkOwners owners;
  owners.setReader(fakeReader);
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(owners.trustedSince(100, start));
  EXPECT_EQ(owners.readings(), 1u);
  EXPECT_TRUE(owners.trustedSince(100, start)); // the same batch
  EXPECT_EQ(owners.readings(), 1u);
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(owners.trustedSince(200, Clock::now()));
  EXPECT_LE(owners.readings(), 2u + (Clock::now() - start) / LinkOwners::kRefusalHold);
  EXPECT_FALSE(owners.trustedSince(300, Clock::now())) << "one untrusted socket among trusted ones";
  g_fakeSockets.push_back({400, 0}); // bound after the last reading
  const unsigned long before = owners.readings();
  EXPECT_TRUE(owners.trustedSince(400, Clock::now()));
  EXPECT_EQ(owners.readings(), before + 1);
  EXPECT_TRUE(owners.noStrangerSince(500, Clock::now())); // nobody there
  EXPECT_FALSE(owners.noStrangerSince(200, Clock::now()));

  // Gets and answers: a reading decides for the recheck period; forget() ends it early.
  owners.setRecheck(std::chrono::hours(1));
  const unsigned long kept = owners.readings();
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(owners.trustedRecently(100));
  EXPECT_EQ(owners.readings(), kept);
  g_fakeSockets = {{100, 65534}};
  owners.forget();
  EXPECT_FALSE(owners.trustedRecently(100));
  EXPECT_EQ(owners.readings(), kept + 1);
  owners.trust(65534);
  owners.forget();
  EXPECT_TRUE(owners.trustedRecently(100));
}

// Between requests the reading that gets and answers use is renewed once it has lived half the
// recheck period, so that a request of a busy link never waits for one; nothing is read before the
// first check, nor with a recheck period of 0 (each check reads then).
TEST(LinkOwner, AReadingIsRenewedBetweenRequestsOnceHalfItsPeriodIsGone) {
  g_fakeSockets = {{100, 0}};
  LinkOwners owners;
  owners.setReader(fakeReader);
  // (A period long against a loaded machine's pauses between two lines: the reading just made
  // must still count as fresh at the next one.)
  owners.setRecheck(std::chrono::milliseconds(600));
  EXPECT_FALSE(owners.refreshAhead()) << "no check yet";
  EXPECT_TRUE(owners.trustedRecently(100));
  EXPECT_EQ(owners.readings(), 1u);
  EXPECT_FALSE(owners.refreshAhead()) << "a fresh reading";
  std::this_thread::sleep_for(std::chrono::milliseconds(310));
  g_fakeSockets = {{100, 65534}}; // another user took the port
  EXPECT_TRUE(owners.refreshDue());
  EXPECT_TRUE(owners.refreshAhead());
  EXPECT_EQ(owners.readings(), 2u);
  EXPECT_FALSE(owners.trustedRecently(100)) << "the renewed reading decides";
  EXPECT_EQ(owners.readings(), 2u);

  owners.setRecheck(std::chrono::milliseconds(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(owners.refreshAhead());
  owners.forget();
  owners.setRecheck(std::chrono::milliseconds(600));
  EXPECT_FALSE(owners.refreshAhead()) << "the other end went away: the next check reads";
}

} // namespace
