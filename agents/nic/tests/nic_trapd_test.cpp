// The link trap daemon: configuration reading, which lines it acts on, the distribution, and the
// system-log mode of the agent (rotation, re-reading on SIGHUP, untrusted logs).
#include "nic_fixture.h"
#include "nic_trapd.h"
#include "snmp_services.h"
#include "testing/sim_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zrv::nictest {
namespace {

TEST(NicTrapConfiguration, TrapemailLinesAndEmptyOnes) {
  zrv::testing::TempRoot root;
  root.writeFile("/opt/zorvan/zma.conf", "# mail\ntrapemail cat >> /tmp/a\n  TRAPEMAIL\n\ntrapemailx no\nTrapEmail   mail -s x root\n");
  ::testing::internal::CaptureStderr();
  auto values = nic_read_conf_values(NIC_AGENTS_CONF, "trapemail");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], "cat >> /tmp/a");
  EXPECT_EQ(values[1], "mail -s x root");
  EXPECT_EQ(err, "Warning: empty trapemail line \"  TRAPEMAIL\" found in Agents configuration file /opt/zorvan/zma.conf\n");
}

// The agent reads the SNMP configuration from the host root it found first, for the life of the
// process: the case runs in a process of its own (the test program started again for it), where
// no earlier test has read another root's.
TEST(NicTrapConfiguration, TrapSinksAndTheirCommunities) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("SNMPCONFPATH");
        {
          zrv::testing::TempRoot root;
          root.writeFile("/etc/snmp/snmpd.conf", "rocommunity public\ntrapsink hosta\ntrapcommunity two words\n"
                                                 "trapsink hostb\ntrapsink hostc:1162 own\ntrapsink hostd own 2162\n");
          const nic_sinks &s = nic_read_sinks();
          bool ok = s.size() == 4u && s[0].host == "hosta" && s[0].community == "eqeckc" && s[0].port == 162 &&
                    s[1].community == "two" && s[2].host == "hostc:1162" && s[2].community == "own" &&
                    s[3].port == 2162;
          std::fprintf(stderr, "first reading: %zu sinks\n", s.size());
          root.writeFile("/etc/snmp/snmpd.conf", "trapsink hoste\n");
          const nic_sinks &again = nic_reread_sinks();
          ok = ok && again.size() == 1u && again[0].community == "eqeckc";
          std::fprintf(stderr, "second reading: %zu sinks, %s\n", again.size(), ok ? "as expected" : "NOT as expected");
          std::fflush(stderr);
          if (!ok) _exit(1);
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "second reading: 1 sinks, as expected");
}

TEST(NicTrapLines, OnlyKernelLinesCount) {
  struct Case {
    const char *line;
    bool kernel;
  } const cases[] = {
      {"Dec 13 10:00:00 host kernel: e1000: eth0 NIC Link is Up", true},
      {"2026-12-13T10:00:00+00:00 host kernel: e1000: eth0 NIC Link is Up", true},
      {"Dec 13 10:00:00 host root: e1000: eth0 NIC Link is Up", false},
      {"Dec 13 10:00:00 host logger: kernel: e1000: eth0 NIC Link is Up", false},
      {"kernel: e1000: eth0 NIC Link is Up", false},
  };
  for (const Case &c : cases) EXPECT_EQ(nic_kernel_line(c.line), c.kernel) << c.line;
}

TEST(NicTrapLines, AChunkIsHandledUpToItsLastLineEnd) {
  zrv::testing::TempRoot root;
  zrv::testing::makeDirs(root / "/tmp"); // the mail text's private file
  const std::string mail = root / "/mail";
  const std::vector<std::string> commands = {"cat >> " + mail};
  const std::string line = "Dec 13 10:00:00 host kernel: e1000: eth7 NIC Link is Down";
  EXPECT_EQ(nic_process_log_chunk(line.data(), line.size(), {}, commands), 0u);
  EXPECT_EQ(slurp(mail), "");
  const std::string ended = line + "\nDec 13 10:00:01 host kernel: e1000: eth7 NIC";
  EXPECT_EQ(nic_process_log_chunk(ended.data(), ended.size(), {}, commands), line.size() + 1);
  // Without a trap destination the mail text is still built: the line, then the trap text.
  const std::string text = slurp(mail);
  EXPECT_EQ(text.rfind(line + "\n", 0), 0u);
  EXPECT_NE(text.find("Enterprise Specific Trap (18006)"), std::string::npos);
  EXPECT_NE(text.find("= STRING: \"Not Available\""), std::string::npos);
}

TEST(NicTrapLines, Distribution) {
  struct Case {
    const char *file, *content;
    int distribution;
  } const cases[] = {
      {"/opt/zorvan/kqasm/distro.txt", "this is redhat 9\n", 1},
      {"/opt/zorvan/kqasm/distro.txt", "UnitedLinux 1.0\n", 3},
      {"/opt/zorvan/kqasm/distro.txt", "suse\n", 2},
      {"/etc/SuSE-release", "", 2},
      {"/etc/issue", "Welcome to Red Hat Linux\n", 1},
      {"/etc/issue", "Debian GNU/Linux\n", 4},
  };
  for (const Case &c : cases) {
    zrv::testing::TempRoot root;
    root.writeFile(c.file, c.content);
    EXPECT_EQ(nic_distribution(), c.distribution) << c.file << " " << c.content;
  }
}

TEST(NicTrapdOptions, DebugForegroundAndHelp) {
  char program[] = "trapd", d[] = "-D", f[] = "-f", h[] = "-h", x[] = "-x";
  char *argv[] = {program, d, f, nullptr};
  int debug = 0, foreground = 0;
  optind = 1;
  nic_trapd_options(3, argv, &debug, &foreground);
  EXPECT_EQ(debug, 1);
  EXPECT_EQ(foreground, 1);
  char *help[] = {program, h, nullptr};
  EXPECT_EXIT((optind = 1, nic_trapd_options(2, help, &debug, &foreground)), ::testing::ExitedWithCode(0),
              "usage: trapd \\[-f\\] \\[-h\\]");
  char *bad[] = {program, x, nullptr};
  EXPECT_EXIT((optind = 1, nic_trapd_options(2, bad, &debug, &foreground)), ::testing::ExitedWithCode(1), "usage:");
}

// zmanicd without the link-message FIFO: it follows /var/log/messages.
class NicLogMode : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::snmptest::Child agent;
  std::string log;

  void start(unsigned logMode) {
    log = root / "/var/log/messages";
    zrv::testing::makeDirs(root / "/tmp");
    root.writeFile("/var/log/messages", "Dec 13 09:00:00 host kernel: e1000: eth7 NIC Link is Down\n");
    chmod(log.c_str(), logMode);
    root.writeFile("/opt/zorvan/zma.conf", "zmaXSocketBase " + std::to_string(zrv::snmptest::freeUdpPortPair(18)) +
                                               "\nnicLogPollInterval 20\ntrapemail cat >> " + root.path() + "/mail\n");
    agent = zrv::snmptest::Child({zrv::testing::builtProgram("zmanicd"), "-t", "NOT_OK"}, root / "/out", root / "/err");
  }

  void append(const std::string &path, const std::string &line) {
    std::ofstream f(path, std::ios::app);
    f << line << "\n";
  }

  // Appends a link line to the log until it reaches the mail file (at most 30 s): the agent follows
  // the log from where it stood when the agent opened it, and takes its configuration again only
  // at its next look, so a line written before either may be passed over.
  bool appendUntilMailed(const std::string &line, const std::string &mail) {
    for (int tries = 0; tries < 30; ++tries) {
      append(log, line);
      if (zrv::snmptest::waitForText(mail, line.substr(line.find("eth")), 1000)) return true;
    }
    return false;
  }
};

TEST_F(NicLogMode, NewLinesRotationAndRereadingTheMailCommands) {
  start(0640);
  ASSERT_TRUE(zrv::snmptest::waitForText(root / "/err", "using /var/log/messages"));
  // What was there before the agent looked is not acted on; what comes after is.
  ASSERT_TRUE(appendUntilMailed("Dec 13 10:00:00 host kernel: e1000: eth7 NIC Link is Up", root / "/mail"));
  EXPECT_EQ(slurp(root / "/mail").find("eth7 NIC Link is Down"), std::string::npos);

  // A rotated log is read from its beginning.
  ASSERT_EQ(std::rename(log.c_str(), (log + ".1").c_str()), 0);
  root.writeFile("/var/log/messages", "Dec 13 10:00:01 host kernel: e1000: eth8 NIC Link is Down\n", 0640);
  ASSERT_TRUE(zrv::snmptest::waitForText(root / "/mail", "eth8 NIC Link is Down"));

  // SIGHUP: the mail commands are read again.
  root.writeFile("/opt/zorvan/zma.conf", "nicLogPollInterval 20\ntrapemail cat >> " + root.path() + "/mail2\n");
  kill(agent.pid(), SIGHUP);
  ASSERT_TRUE(appendUntilMailed("Dec 13 10:00:02 host kernel: e1000: eth9 NIC Link is Up", root / "/mail2"));
  EXPECT_FALSE(agent.exited()); // SIGHUP does not end the agent
}

// A line written while others may write the log is never acted on: once the log is the root's
// alone again the agent opens it and follows it from its end, and the next line it mails comes
// without the earlier one (an agent that had read the log all along would have mailed that
// first).
TEST_F(NicLogMode, ALogOthersMayWriteIsNotRead) {
  start(0646);
  ASSERT_TRUE(zrv::snmptest::waitForText(root / "/err", "WARNING: could not open /var/log/messages, errno=1;"));
  append(log, "Dec 13 10:00:00 host kernel: e1000: eth7 NIC Link is Up");
  ASSERT_EQ(chmod(log.c_str(), 0640), 0);
  ASSERT_TRUE(appendUntilMailed("Dec 13 10:00:01 host kernel: e1000: eth8 NIC Link is Down", root / "/mail"));
  EXPECT_EQ(slurp(root / "/mail").find("eth7"), std::string::npos) << slurp(root / "/mail");
}

} // namespace
} // namespace zrv::nictest
