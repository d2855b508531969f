// snmpd.conf reading: communities, trap community, trap sinks and the local agent's address.
#include "peer.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using zrv::testing::TempRoot;

struct Read {
  std::string community;
  int privilege;
};

Read readConf(const TempRoot &root, const std::string &conf, int wanted) {
  root.writeFile("/etc/snmp/snmpd.conf", conf);
  unsetenv("SNMPCONFPATH");
  zrv_reset_snmp_conf();
  int p = wanted;
  char *c = find_community_string(&p);
  Read r{c ? c : "", p};
  std::free(c);
  return r;
}

// Reading the configuration sets SNMPCONFPATH for net-snmp in the process, as the peer manager
// needs it for its life; each test here leaves the variable as it found it, since the programs the
// other tests of this process start inherit it (a path into this test's removed root would
// give them no trap sinks).
struct SnmpConf : ::testing::Test {
  std::optional<std::string> saved;
  void SetUp() override {
    if (const char *path = std::getenv("SNMPCONFPATH")) saved = path;
  }
  void TearDown() override {
    if (saved) setenv("SNMPCONFPATH", saved->c_str(), 1);
    else unsetenv("SNMPCONFPATH");
    zrv_reset_snmp_conf();
  }
};

TEST_F(SnmpConf, ChoosesTheCommunityAsTheRulesSay) {
  TempRoot root;
  init_snmp_appname("Foundation_Peer");
  struct Case {
    const char *conf;
    int wanted;
    const char *community;
    int privilege;
  } cases[] = {
      {"rocommunity alpha 10.0.0.0/8\nrocommunity beta\n", 0, "beta", 0},
      {"rocommunity alpha\nrwcommunity beta\n", 1, "beta", 1},
      {"rocommunity alpha\nrwcommunity beta\n", 0, "alpha", 0},
      {"rocommunity alpha localhost\n", 0, "alpha", 0},
      {"rocommunity alpha localhost .1.3.6.1.2\n", 0, "", 0},
      {"rwcommunity gamma 127.0.0.1\n", 0, "gamma", 1},
  };
  for (const Case &c : cases) {
    Read r = readConf(root, c.conf, c.wanted);
    EXPECT_EQ(r.community, c.community) << c.conf;
    EXPECT_EQ(r.privilege, c.privilege) << c.conf;
  }
}

TEST_F(SnmpConf, TrapSinksTrapCommunityAndAgentAddress) {
  TempRoot root;
  init_snmp_appname("Foundation_Peer");
  readConf(root,
           "agentaddress udp:127.0.0.1:16161\n"
           "trapsink 127.0.0.1:16162 one\ntrapsink 127.0.0.1:16162 two\ntrap2sink 10.1.1.1\ntrapsink otherhost\n",
           0);
  zrv_reset_snmp_conf();
  int count = 0;
  char **hosts = nullptr, **communities = nullptr;
  unsetenv("SNMPCONFPATH");
  ASSERT_EQ(find_trap_hosts_communities(&count, &hosts, &communities), 2);
  EXPECT_STREQ(hosts[0], "127.0.0.1:16162");
  EXPECT_STREQ(communities[0], "one");
  EXPECT_STREQ(hosts[1], "otherhost");
  EXPECT_EQ(communities[1], nullptr);
  EXPECT_STREQ(zrv_local_agent_address(), "udp:127.0.0.1:16161");
  char *trap = find_trap_community();
  EXPECT_STREQ(trap, "zidavu"); // no trapcommunity line: the fallback
  std::free(trap);
  for (int i = 0; i < count; ++i) {
    std::free(hosts[i]);
    std::free(communities[i]);
  }
  std::free(hosts);
  std::free(communities);
}

// Without a trapcommunity line the trap community is zma.conf's zmaDefaultCommunity, which replaces
// the built-in one; a trapcommunity line wins, its blanks trimmed.
TEST_F(SnmpConf, TrapCommunityFallsBackToTheZmaConfSetting) {
  TempRoot root;
  init_snmp_appname("Foundation_Peer");
  root.writeFile("/opt/zorvan/zma.conf", "zmaXSocketBase 25375\nzmaDefaultCommunity s3cret\n");
  struct Case {
    const char *conf;
    const char *trap;
  } cases[] = {{"rocommunity public\n", "s3cret"}, {"trapcommunity   traps  \n", "traps"}};
  for (const Case &c : cases) {
    readConf(root, c.conf, 0);
    char *trap = find_trap_community();
    EXPECT_STREQ(trap, c.trap) << c.conf;
    std::free(trap);
  }
  EXPECT_STREQ(zrv_fallback_community(), "s3cret");
}

// net-snmp reads its configuration files only in a process's first init_snmp: a process that has
// started the library for SNMP sessions of its own before it first asks for its community (as every
// test after an end-to-end test in this program) still gets the community its snmpd.conf names. Run
// in a fresh process of its own, since the library can be started only once in a process.
TEST(SnmpConfFirstReading, FindsTheCommunityWhenTheProcessStartedNetSnmpBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempRoot root;
        init_snmp("earlier_user");
        init_snmp_appname("Foundation_Peer");
        const Read r = readConf(root, "rocommunity alpha 10.0.0.0/8\nrocommunity beta\n", 0);
        std::fprintf(stderr, "community \"%s\"\n", r.community.c_str());
        std::_Exit(r.community == "beta" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "community \"beta\"");
}

} // namespace
