// The test harness ends what a test started when the test program ends, however it ends (its own
// end, or SIGKILL at ctest's time limit), and removes the test's host root; a root whose test
// ended without that is removed by the next test that makes a root beside it.
#include "snmp_services.h"
#include "testing/root_guard.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using zrv::testing::ProcessIdentity;

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

std::string commandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Waits until `done` holds, at most `limit`, looking every 50 ms.
bool waitUntil(const std::function<bool()> &done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The line the harness child prints once everything runs (its host root); "" when it ends first or
// prints nothing within `limit`.
std::string readLine(int fd, std::chrono::seconds limit) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return "";
    line.append(buffer, static_cast<size_t>(n));
  }
  const size_t newline = line.find('\n');
  return newline == std::string::npos ? "" : line.substr(0, newline);
}

TEST(TestHarness, WhatAKilledTestStartedEndsAndItsRootGoes) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::execl(HARNESS_CHILD, HARNESS_CHILD, static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ASSERT_GT(child, 0);
  const std::string root = readLine(out[0], 180s);
  ::close(out[0]);
  if (root.empty()) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    FAIL() << "the harness child did not start what it starts";
  }

  // Running under the root now: the simulator, snmpd, the detached peer manager and the detached
  // simulator (besides the root's guard). The detached ones may still be on their way.
  std::vector<ProcessIdentity> started;
  std::multimap<std::string, pid_t> byName;
  const bool allThere = waitUntil(
      [&] {
        started.clear();
        byName.clear();
        for (const pid_t pid : zrv::testing::processesUnder(root, {::getpid()})) {
          started.push_back(zrv::testing::identityOf(pid));
          byName.emplace(commandName(pid), pid);
        }
        return byName.count("zrvsim") == 2 && byName.count("snmpd") == 1 && byName.count("zmastorpeerd") == 1;
      },
      60s);
  std::string names;
  for (const auto &[name, pid] : byName) names += " " + name + "(" + std::to_string(pid) + ")";
  EXPECT_TRUE(allThere) << "running under " << root << ":" << names;

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  std::string left;
  const bool ended = waitUntil(
      [&] {
        left.clear();
        for (const ProcessIdentity &p : started)
          if (zrv::testing::stillRunning(p)) left += " " + commandName(p.pid) + "(" + std::to_string(p.pid) + ")";
        return left.empty() && !exists(root);
      },
      60s);
  EXPECT_TRUE(ended) << "still running:" << left << (exists(root) ? "; the root is still there" : "");
  // Whatever the check above left running is ended here, not left to later tests.
  zrv::testing::endProcessesUnder(root, {::getpid()});
  zrv::testing::removeTree(root);
}

TEST(TestHarness, ARootEndsWhatRunsUnderItWhenTheTestIsDoneWithIt) {
  zrv::snmptest::Child sleeper;
  std::string path;
  {
    zrv::testing::TempRoot root;
    path = root.path();
    // Started with the root's ZRV_ROOT in its environment, as everything a test starts is.
    sleeper = zrv::snmptest::Child({"sleep", "600"}, "/dev/null", "/dev/null");
    ASSERT_TRUE(waitUntil([&] { return commandName(sleeper.pid()) == "sleep"; }, 30s));
  }
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(waitUntil([&] { return sleeper.exited(); }, 30s)) << "the process under the root still runs";
}

// A directory of its own stands for /tmp, so that the roots of tests running beside this one are
// never looked at.
class AbandonedRoots : public ::testing::Test {
protected:
  std::string dir;
  std::string savedTmpdir;
  bool hadTmpdir = false;

  void SetUp() override {
    char pattern[] = "/tmp/zrv-harness.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    if (const char *old = std::getenv("TMPDIR")) {
      savedTmpdir = old;
      hadTmpdir = true;
    }
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  void TearDown() override {
    if (hadTmpdir)
      ::setenv("TMPDIR", savedTmpdir.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    zrv::testing::removeTree(dir);
  }
  // Makes a directory in `dir`, with a marker naming `owner` when one is given.
  std::string make(const std::string &name, const ProcessIdentity *owner) {
    const std::string path = dir + "/" + name;
    zrv::testing::makeDirs(path + "/var/log");
    if (owner) zrv::testing::markOwner(path, *owner);
    return path;
  }
};

TEST_F(AbandonedRoots, ANewRootRemovesTheRootsOfEndedTestsAndWhatRunsUnderThem) {
  // A test process that has ended (and been reaped).
  const pid_t gone = ::fork();
  if (gone == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(gone, 0);
  const ProcessIdentity ended = zrv::testing::identityOf(gone);
  ::kill(gone, SIGKILL);
  ::waitpid(gone, nullptr, 0);
  const ProcessIdentity running = zrv::testing::identityOf(::getpid());
  // This process's id with another start time: a process that ended, whose id was given again.
  const ProcessIdentity reused{running.pid, running.started + 1};

  struct Case {
    const char *name;
    const ProcessIdentity *owner;
    bool removed;
  };
  const Case cases[] = {
      {"zrv-test.ended", &ended, true},    {"zrv-test.reused", &reused, true},
      {"zrv-test.running", &running, false}, {"zrv-test.unmarked", nullptr, false},
      {"ended", &ended, false}, // not a root of the suite's
  };
  std::map<std::string, zrv::snmptest::Child> sleepers;
  for (const Case &c : cases) {
    const std::string path = make(c.name, c.owner);
    sleepers[c.name] = zrv::snmptest::Child({"env", "ZRV_ROOT=" + path, "sleep", "600"}, "/dev/null", "/dev/null");
  }
  // What runs under the ended root is found the moment the new root's guard looks.
  ASSERT_TRUE(waitUntil([&] { return !zrv::testing::processesUnder(dir + "/zrv-test.ended", {}).empty(); }, 30s));

  auto fresh = std::make_unique<zrv::testing::TempRoot>();
  for (const Case &c : cases) {
    const std::string path = dir + "/" + c.name;
    zrv::snmptest::Child &sleeper = sleepers[c.name];
    if (c.removed) {
      EXPECT_TRUE(waitUntil([&] { return !exists(path) && sleeper.exited(); }, 60s))
          << c.name << (exists(path) ? " is still there" : " is gone, but what ran under it still runs");
    }
  }
  // The guard looks at every root beside its own before it takes the end of its test.
  fresh.reset();
  for (const Case &c : cases) {
    if (c.removed) continue;
    EXPECT_TRUE(exists(dir + "/" + c.name + "/var/log")) << c.name << " was removed";
    EXPECT_FALSE(sleepers[c.name].exited()) << "what runs under " << c.name << " was ended";
  }
}

// Two tests of one program, run by the test below in a program of their own: the first starts
// net-snmp in its host root, as the peer managers' code starts it, and has the net-snmp programs it
// starts keep their files there, as the harness's snmpd does; the second, once that root is gone,
// reads the configuration again (the library then makes its certificate index in its persistent
// directory) and runs a net-snmp tool.
TEST(NetSnmpFilesStep, DISABLED_1StartsTheLibraryInTheTestsRoot) {
  zrv::testing::TempRoot root;
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, (root / "/var/lib/net-snmp").c_str());
  ::setenv("SNMP_PERSISTENT_DIR", (root / "/var/lib/net-snmp").c_str(), 1);
  ::setenv("MIBS", "", 1);
  init_snmp("zrvharness");
}

TEST(NetSnmpFilesStep, DISABLED_2ReadsTheConfigurationAgain) {
  read_configs();
  zrv::snmptest::run({"snmptranslate", "-On", ".1.3.6.1"});
}

// net-snmp's files of a test whose root is gone are kept in the program's own root, which goes
// with the program: nothing is left beside the roots.
TEST(TestHarness, NetSnmpFilesOfEndedTestsLeaveNothingBehind) {
  zrv::testing::TempRoot tmp(zrv::testing::TempRoot::HostRoot::LeftAsItIs);
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string out = zrv::snmptest::run({"env", "TMPDIR=" + tmp.path(), self, "--gtest_also_run_disabled_tests",
                                              "--gtest_filter=NetSnmpFilesStep.*"});
  ASSERT_NE(out.find("[  PASSED  ] 2 tests."), std::string::npos) << out;
  std::string left;
  if (DIR *dir = ::opendir(tmp.path().c_str())) {
    while (const dirent *entry = ::readdir(dir))
      if (std::string name = entry->d_name; name != "." && name != ".." && name != zrv::testing::kOwnerMarker)
        left += " " + name;
    ::closedir(dir);
  }
  EXPECT_EQ(left, "") << "left in the test program's TMPDIR";
}

} // namespace
