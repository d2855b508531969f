// The owners of a loopback UDP port as the master end reads them from the kernel's socket tables.
#include "link_owner.h"

#include <gtest/gtest.h>

namespace {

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
  struct Case {
    const std::string &table;
    int port;
    std::vector<uid_t> owners;
  } cases[] = {
      {v4, 0x62DF, {0, 106}}, // 127.0.0.1 and 0.0.0.0; 127.0.0.2 cannot send as 127.0.0.1
      {v4, 0x62E0, {65534}},  // a connected socket counts by its local address
      {v4, 0x1234, {}},
      {v6, 0x62DF, {1000}}, // ::, not ::1
      {v6, 0x62E0, {1001}}, // ::ffff:127.0.0.1
  };
  for (const Case &c : cases) {
    std::vector<uid_t> owners;
    zma::udpPortOwners(c.table, c.port, owners);
    EXPECT_EQ(owners, c.owners) << c.port;
  }
  EXPECT_TRUE(zma::ownersTrusted({0, 106}, 106));
  EXPECT_FALSE(zma::ownersTrusted({0, 65534}, 106));
  EXPECT_FALSE(zma::ownersTrusted({}, 0));
}

} // namespace
