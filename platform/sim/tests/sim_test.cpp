// zrvsim as a program: host tree, device listing, control commands, clean stop.
#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using zrv::testing::SimProcess;
using zrv::testing::TempRoot;

bool exists(const std::string &p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0;
}

bool isSocket(const std::string &p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Follows one simulator through what it leaves on disk: host directories and device sockets while
// it runs, then no device socket and no control socket once stop() has returned the wait status.
TEST(Zrvsim, ServesTheHostTreeAndRemovesItsSocketsOnStop) {
  TempRoot root;
  SimProcess sim(root.path(), R"({"name": "t", "example": {"devices": ["/dev/zex/c0d0"]}})");
  for (const char *d : {"/dev", "/proc", "/sys/bus/pci/devices", "/etc", "/opt/zorvan",
                        "/var/spool/zorvan", "/var/log", "/tmp"})
    EXPECT_TRUE(exists(root / d)) << d;
  EXPECT_TRUE(isSocket(root / "/dev/zex/c0d0"));
  EXPECT_TRUE(isSocket(root / "/dev/.zrvrom"));
  std::string list = sim.ctl("list");
  EXPECT_NE(list.find("/dev/zex/c0d0  example device"), std::string::npos) << list;
  EXPECT_NE(list.find("system ROM services"), std::string::npos);

  int status = sim.stop();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(exists(root / "/dev/zex/c0d0"));
  EXPECT_FALSE(exists(root / "/run/zrvsim/ctl.sock"));
}

TEST(Zrvsim, ControlCommands) {
  TempRoot root;
  SimProcess sim(root.path(), R"({"example": {"devices": ["/dev/zexample0"]}})");
  EXPECT_EQ(sim.ctl("ping"), "pong\n");
  EXPECT_EQ(sim.ctl("clock"), "0\n"); // the clock stands still unless told
  EXPECT_EQ(sim.ctl("clock advance 1500"), "1500\n");
  // The reply is the clock's total, not the step: 1500 + 500 = 2000.
  EXPECT_EQ(sim.ctl("clock advance 500"), "2000\n");
  EXPECT_NE(sim.ctl("help").find("example open-gate"), std::string::npos);
  EXPECT_EQ(sim.ctl("example count"), "0\n");

  struct Bad {
    const char *command;
    const char *message;
  } bad[] = {
      {"clock advance -5", "milliseconds"},
      {"clock advance x", "milliseconds"},
      {"frobnicate", "unknown command frobnicate"},
      {"example bogus", "usage: example"},
  };
  for (const Bad &b : bad) {
    // Starts true so that a call leaving `ok` untouched fails the check below.
    bool ok = true;
    std::string reply = zrv::testing::simControl(root.path(), b.command, &ok);
    EXPECT_FALSE(ok) << b.command;
    EXPECT_NE(reply.find(b.message), std::string::npos) << b.command << ": " << reply;
  }

  // `ctl stop` ends the simulator like SIGTERM.
  sim.ctl("stop");
  int status = sim.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Zrvsim, RefusesAServerFileItCannotPlayOrARootAlreadyServed) {
  TempRoot root;
  {
    // The inner scope ends `first` before the loop below starts simulators under the same root, so
    // those refusals concern the server file and not an occupied root.
    SimProcess first(root.path(), R"({"example": {"devices": ["/dev/zexample0"]}})");
    EXPECT_THROW(SimProcess(root.path(), "{}"), std::runtime_error);
    EXPECT_EQ(first.ctl("ping"), "pong\n"); // the first one still serves
  }
  // Three ways to fail: valid JSON with an unknown section, text that does not parse, and valid
  // JSON whose top level is an array.
  for (const char *server : {R"({"no-such-model": {}})", "{ not json", "[1, 2]"}) {
    EXPECT_THROW(SimProcess(root.path(), server), std::runtime_error) << server;
  }
}

// Runs zrvsim on a server file under `root`; returns its exit status and fills `output` with what
// it printed.
int runZrvsim(const std::string &root, const std::string &serverJson, std::string &output) {
  // The server file sits beside the root, not in it: for top/root it is top/root.json.
  std::string file = root + ".json";
  std::ofstream(file) << serverJson;
  // A simulator that takes the file serves until stopped: the bound turns that into a failure.
  std::string cmd = "timeout 60 " + zrv::testing::builtProgram("zrvsim") + " --root " + root +
                    " --server " + file + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  // The result is a wait status that callers decode; WIFEXITED is false for -1, so a shell that
  // could not start is not taken for a refusal.
  if (!p) return -1;
  char buf[512];
  output.clear();
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  return pclose(p);
}

TEST(Zrvsim, EveryPathOfAServerFileStaysInsideTheRoot) {
  TempRoot top;
  // `outside` is the root's path and the device string joined without cleaning: top/root with
  // `../x` gives top/root../x, with `dev/x` it gives top/rootdev/x, and with `/dev/../../x` it
  // climbs back to top/x.
  struct Case {
    const char *device;
    const char *outside; // where an unchecked path would have landed, relative to `top`
  } cases[] = {
      {"../x", "/root../x"},
      {"/../x", "/x"},
      {"/dev/../../x", "/x"},
      {"dev/x", "/rootdev/x"},
  };
  for (const Case &c : cases) {
    std::string root = top / "/root";
    std::string output;
    int status = runZrvsim(
        root, std::string(R"({"example": {"devices": [")") + c.device + R"("]}})", output);
    // Status 1 is the simulator's own refusal; had it kept serving, timeout would have ended it
    // with 124.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.device << ": " << output;
    EXPECT_NE(output.find("section \"example\""), std::string::npos) << output;
    EXPECT_NE(output.find(c.device), std::string::npos) << output;
    EXPECT_FALSE(exists(top / c.outside)) << c.device;
    // Creating the parent directory alone would already leave the root, so `root..` is checked as
    // well as the socket path.
    EXPECT_FALSE(exists(top / "/root..")) << c.device;
  }
  // Paths that only look odd but stay inside are served where they resolve.
  mkdir((top / "/inside").c_str(), 0755);
  // The first path resolves to /dev/zex0, as `.` drops out and `..` cancels zex; the second to
  // /dev/zex1, as repeated slashes collapse.
  SimProcess sim(top / "/inside", R"({"example": {"devices": ["/dev/./zex/../zex0", "//dev//zex1"]}})");
  EXPECT_TRUE(isSocket(top / "/inside/dev/zex0"));
  EXPECT_TRUE(isSocket(top / "/inside/dev/zex1"));
}

TEST(Zrvsim, DefaultServerFileStartsAsADaemonAndStopsOnCommand) {
  TempRoot root;
  std::string prog = zrv::testing::builtProgram("zrvsim");
  std::string cmd = prog + " --root " + root.path() + " --server " ZRV_SOURCE_DIR
                    "/platform/sim/servers/default.json --daemon";
  // No SimProcess owns this daemon, so the test has to stop it itself. The calls below need the
  // control socket to answer as soon as this launching command returns.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  bool ok = false;
  std::string list = zrv::testing::simControl(root.path(), "list", &ok);
  EXPECT_TRUE(ok) << list;
  EXPECT_NE(list.find("/dev/zexample0"), std::string::npos);
  zrv::testing::simControl(root.path(), "stop", &ok);
  EXPECT_TRUE(ok);
  // The daemon removes its control socket as it ends; wait for that (bounded).
  for (int i = 0; i < 3000 && exists(root / "/run/zrvsim/ctl.sock"); i++) usleep(10000);
  // The wait above lasts about 30 seconds at most, 3000 polls of 10 ms; a control socket still
  // present after that fails here.
  EXPECT_FALSE(exists(root / "/run/zrvsim/ctl.sock"));
}

} // namespace
