// The agent log's line form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cctype>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "zrvagent/agentlog.h"

namespace {

// The stream stands at its end after a write, so it is rewound before reading.
std::string readAll(FILE *f) {
  std::string s;
  rewind(f);
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    s.append(buf, n);
  return s;
}

// Cuts a full domain name at its first dot; without a dot, find gives npos and substr keeps the
// whole name.
std::string shortHost() {
  struct utsname u;
  uname(&u);
  std::string h = u.nodename;
  return h.substr(0, h.find('.'));
}

TEST(AgentLog, PrefixAndLineForm) {
  // Only the last component of the program path goes into the prefix.
  ASSERT_EQ(agentlog_init("/opt/zorvan/zmafdtnpeerd"), 0);
  std::string prefix = shortHost() + " zmafdtnpeerd[" + std::to_string(getpid()) + "]: ";
  EXPECT_EQ(agentlog_prefix, prefix);

  FILE *f = tmpfile();
  int n = agentlog_fprintf(f, "Connect agent: %s\n", "zmascsid");
  std::string line = readAll(f);
  fclose(f);
  // The returned count covers the whole line, time stamp and prefix included, not just the
  // formatted message.
  EXPECT_EQ(n, static_cast<int>(line.size()));
  EXPECT_EQ(line.substr(16), prefix + "Connect agent: zmascsid\n");
  // "Mon dd hh:mm:ss " as strftime's "%b %d %H:%M:%S" writes it.
  const std::string stamp = line.substr(0, 16);
  // The time itself is not predictable, so only its form is checked: A stands for an upper-case
  // letter, a for a lower-case one, 0 for a digit, and blanks and colons for themselves.
  const char *shape = "Aaa 00 00:00:00 ";
  for (size_t i = 0; i < stamp.size(); ++i) {
    char s = shape[i], c = stamp[i];
    bool ok = s == 'A' ? std::isupper(static_cast<unsigned char>(c)) != 0
              : s == 'a' ? std::islower(static_cast<unsigned char>(c)) != 0
              : s == '0' ? std::isdigit(static_cast<unsigned char>(c)) != 0
                         : c == s;
    EXPECT_TRUE(ok) << line;
  }
}

// With the flag at 0, a line for standard output is dropped and the call returns 0. The flag is a
// global, so it is put back before the checks.
TEST(AgentLog, StandardOutputOnlyWithTestFlag) {
  agentlog_init("prog");
  testing::internal::CaptureStdout();
  EXPECT_EQ(agentlog_fprintf(stdout, "hidden\n"), 0);
  ZmaLogTestFlag = 1;
  EXPECT_GT(agentlog_fprintf(stdout, "shown\n"), 0);
  ZmaLogTestFlag = 0;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("prog["), std::string::npos);
  EXPECT_NE(out.find("shown\n"), std::string::npos);
}

TEST(AgentLog, WebdFormGoesToStandardErrorAndFailuresAreReported) {
  agentlog_init("zmawebd");
  testing::internal::CaptureStderr();
  EXPECT_GT(agentlog_fprintf_webd("code %d\n", 7), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("zmawebd[" + std::to_string(getpid()) + "]: code 7\n"),
            std::string::npos);
  FILE *ro = fopen("/dev/null", "r"); // writes to a read-only stream fail
  EXPECT_EQ(agentlog_fprintf(ro, "x\n"), -1);
  fclose(ro);
  // A program name of 200 characters is refused with -1.
  std::string longName(200, 'p');
  EXPECT_EQ(agentlog_init(longName.c_str()), -1);
}

TEST(AgentLogDeathTest, DieLogsAndExitsWithStatus1) {
  agentlog_init("prog");
  // The statement runs in a child process, so its exit does not end the test program; the pattern,
  // matched against the child's standard error, accepts any process id.
  EXPECT_EXIT(die("fatal %s", "thing"), testing::ExitedWithCode(1), "prog\\[[0-9]+\\]: fatal thing\n");
}

} // namespace
