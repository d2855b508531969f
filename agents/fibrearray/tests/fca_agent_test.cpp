// zmafcad met through its command line and, on the fibre-arrays server, through snmpd with the
// zmaX master end and the storage peer manager.
#include "storage_agent_harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace {

using zrv::agenttest::StorageAgentHarness;

constexpr const char *kFca = "1.3.6.1.4.1.52807.16.";
constexpr const char *kSs = "1.3.6.1.4.1.52807.8.";

TEST(ZmafcadCommandLine, RefusesBadArguments) {
  setenv("ZRV_AGENT_STARTUP_MS", "0", 1);
  const std::string program = zrv::testing::builtProgram("zmafcad");
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"-f"}, "zmafcad: insufficient arguments\n"},
      {{"-f", "-s", "MAYBE"}, "zmafcad: Bad set argument: MAYBE\n"},
      {{"-f", "-t", "YES"}, "zmafcad: Bad trap argument: YES\n"},
      {{"-f", "-p", "-3"}, "zmafcad: Bad poll time argument\n"},
      {{"-f", "-q"}, "zmafcad: Unknown command line option: q\nUSAGE zmafcad: \n  -p arg : Poll frequency"},
      {{"-f", "-h"}, "USAGE zmafcad: \n  -p arg : Poll frequency (in seconds)\n  -i     : Ignore SMUX Peer stop "
                     "message\n  -s arg : Configure MIB item 'sets':\n             OK     - enable sets\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out = zrv::snmptest::run(argv);
    EXPECT_EQ(out.rfind(c.prefix, 0), 0u) << out;
  }
  unsetenv("ZRV_AGENT_STARTUP_MS");
}

std::vector<std::string> listDir(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::string mtime(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

class FibreAgent : public StorageAgentHarness {
protected:
  // The controller event queue the event-log daemon keeps (a key of this test's own): the agent
  // reads the events of its zwexa paths from it, and a missing queue makes every poll rebuild.
  int queue = -1;
  void SetUp() override {
    const int key = 0x46430000 | (getpid() & 0xFFFF);
    setenv("ZRV_EVENT_QUEUE_KEY", std::to_string(key).c_str(), 1);
    queue = msgget(key, IPC_CREAT | 0600);
  }
  void TearDown() override {
    if (queue >= 0) msgctl(queue, IPC_RMID, nullptr);
    unsetenv("ZRV_EVENT_QUEUE_KEY");
    StorageAgentHarness::TearDown();
  }
  std::string registry() { return root / "/var/spool/zorvan/storage/registry/fca"; }
  std::string ctl(const std::vector<std::string> &args) {
    std::vector<std::string> argv{zrv::testing::builtProgram("zrvsim"), "ctl", "--root", root.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return zrv::snmptest::run(argv);
  }
  std::string err() { return zrv::agenttest::readText(root / "/agent.err"); }
  // Waits until the first write pass has reached the storage-system objects (30 s).
  bool waitWritten() {
    return waitGet(std::string(kSs) + "2.2.1.1.1.3", "INTEGER: 3").find("INTEGER: 3") != std::string::npos;
  }
};

// With no zrvfc driver, no zwexa driver and no fibre controller of the information manager the
// agent runs on and writes nothing, not even its MIB object. The alarm recorder, preloaded, lists
// each poll period the agent arms, which it does at the end of every poll.
TEST_F(FibreAgent, WithoutFibreHardwareWritesNothing) {
  startServer("ideraid.json");
  const std::string alarms = root / "/alarms";
  const std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  setenv("ZRV_TEST_ALARM_LOG", alarms.c_str(), 1);
  setenv("LD_PRELOAD", ZRV_LIB_DIR "/libzrvalarmrecorder.so", 1);
  // The recorder goes ahead of the sanitizer runtime in the agent's libraries.
  setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
  startAgent("zmafcad", {"-p", "1"});
  unsetenv("LD_PRELOAD");
  unsetenv("ZRV_TEST_ALARM_LOG");
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
  // Several polls (the start-up one and four more) have ended, within 60 s.
  auto periodsArmed = [&] {
    std::istringstream in(zrv::agenttest::readText(alarms));
    int armed = 0;
    for (long ms; in >> ms;) armed += ms > 0;
    return armed;
  };
  for (int turn = 0; turn < 30000 && periodsArmed() < 5 && !agent.exited(); ++turn) usleep(2000);
  EXPECT_GE(periodsArmed(), 5) << err();
  EXPECT_FALSE(agent.exited()) << err();
  EXPECT_TRUE(listDir(registry()).empty()) << err();
}

// The fibre-array tree through snmpd: host controllers, the boxes' array controllers, logical and
// physical drives, and the storage-system tree's chassis and sensors.
TEST_F(FibreAgent, WalksTheFibreArrayTreeThroughSnmpd) {
  startServer("fibre-arrays.json");
  startAgent("zmafcad", {"-p", "1"});
  ASSERT_TRUE(waitWritten()) << err();
  EXPECT_NE(get(std::string(kFca) + "1.2.0").find("INTEGER: 16"), std::string::npos) << err();
  const std::string tree = walk(std::string(kFca) + "2");
  // Host controller 0 (the zrvfc adapter, slot 3, model 4 by its board id).
  EXPECT_NE(tree.find(std::string(".") + kFca + "2.7.1.1.2.0 = INTEGER: 3"), std::string::npos) << tree << err();
  EXPECT_NE(tree.find(std::string(".") + kFca + "2.7.1.1.3.0 = INTEGER: 4"), std::string::npos) << tree;
  // Box 1's active controller: model 4 (board id 0xE0117A3D), serial FCA-A1, role active.
  EXPECT_NE(tree.find(std::string(".") + kFca + "2.2.1.1.3.1.1 = INTEGER: 4"), std::string::npos) << tree;
  EXPECT_NE(tree.find("\"FCA-A1\""), std::string::npos) << tree;
  // Logical drives 1 and 2 of box 1 (RAID 5 = fault tolerance 5, RAID 0 = 2), both ok.
  EXPECT_NE(tree.find(std::string(".") + kFca + "2.3.1.1.4.1.1 = INTEGER: 2"), std::string::npos) << tree;
  EXPECT_NE(tree.find(std::string(".") + kFca + "2.3.1.1.4.1.2 = INTEGER: 2"), std::string::npos) << tree;
  // Physical drives: serial texts as the drive gives them.
  EXPECT_NE(tree.find("\"A001 "), std::string::npos) << tree;
  const std::string ss = walk(std::string(kSs) + "2");
  EXPECT_NE(ss.find("\"FibreBoxA\""), std::string::npos) << ss << err();
  // Box 1's backplanes, identified by their model texts: the first without a fault has nothing to
  // report (condition other), the second (not applicable) counts as ok.
  EXPECT_NE(ss.find(std::string(".") + kSs + "2.2.6.1.6.1.1 = INTEGER: 1"), std::string::npos) << ss;
  EXPECT_NE(ss.find(std::string(".") + kSs + "2.2.6.1.6.1.2 = INTEGER: 2"), std::string::npos) << ss;
}

// A drive's monitor pages as the fibre paths read them: the counters from the current page, the
// functional tests from the current and factory values at 0xD0 against the threshold page. Drive
// A001 of box 1 reads 1,234 at 0x48 in its factory page and 1,300 in its current one; functional
// test 1 moved from 50 to 60 towards its threshold of 100: (50 - 60) x 640 / 50 / 32 + 100 = 96.
TEST_F(FibreAgent, PhysicalDriveCountersAndFunctionalTestsFromBothMonitorPages) {
  startServer("fibre-arrays.json");
  startAgent("zmafcad", {"-p", "1"});
  ASSERT_TRUE(waitWritten()) << err();
  const std::string drive = std::string(kFca) + "2.5.1.1.";
  EXPECT_NE(waitGet(drive + "10.1.129", "Counter32: 1300").find("Counter32: 1300"), std::string::npos)
      << walk(drive + "10") << err();
  EXPECT_NE(get(drive + "22.1.129").find("Gauge32: 96"), std::string::npos) << walk(drive + "22");
  EXPECT_NE(get(drive + "23.1.129").find("Gauge32: 4294967295"), std::string::npos)
      << "test 2 has no threshold: not available (-1)";
  EXPECT_NE(get(drive + "30.1.129").find("INTEGER: 2"), std::string::npos) << "has monitor information";
  EXPECT_NE(get(drive + "10.1.128").find("Counter32: 0"), std::string::npos) << "a drive with no counts";
}

// Both zrvfc ports sit on one PCI function: one host controller (number 0) reaches both boxes
// behind them; the WEXA controller is numbered after it (its fibre attachment rows name host 1).
TEST_F(FibreAgent, PortsOfOneFunctionMakeOneHostController) {
  startServer("fibre-arrays.json");
  startAgent("zmafcad", {"-p", "1"});
  std::string boxes = waitGet(std::string(kFca) + "2.7.1.1.7.0", "Hex-STRING");
  EXPECT_NE(boxes.find("01 00 02 00"), std::string::npos) << boxes << err();
  const std::string rows = walk(std::string(kSs) + "2.2.7.1.2");
  EXPECT_NE(rows.find(".16777228 = Counter32: 1"), std::string::npos) << rows;
}

// A poll with nothing changed rewrites only the MIB object; a fan fault of the box that reports
// its environment pages (box 3, model 2) rewrites the fan object and leaves the others alone.
TEST_F(FibreAgent, RewritesOnlyWhatChanged) {
  startServer("fibre-arrays.json");
  startAgent("zmafcad", {"-p", "1"});
  ASSERT_TRUE(waitWritten()) << err();
  const std::string fan = registry() + "/fan.3.1", log = registry() + "/log.1.1", misc = registry() + "/misc";
  ASSERT_NE(mtime(fan), "missing") << err();
  const std::string fanBefore = mtime(fan), logBefore = mtime(log);
  auto waitMiscChanges = [&](int n) {
    std::string last = mtime(misc);
    for (int changes = 0, turns = 0; changes < n && turns < 3000; ++turns) {
      usleep(10000);
      std::string now = mtime(misc);
      if (now != last) ++changes, last = now;
    }
  };
  waitMiscChanges(3);
  EXPECT_EQ(mtime(fan), fanBefore);
  EXPECT_EQ(mtime(log), logBefore);
  ctl({"fibre", "fan", "FibreBoxC", "fail"});
  std::string status = waitGet(std::string(kSs) + "2.2.4.1.3.3.1", "INTEGER: 4");
  EXPECT_NE(status.find("INTEGER: 4"), std::string::npos) << status << err();
  EXPECT_NE(mtime(fan), fanBefore);
  EXPECT_EQ(mtime(log), logBefore);
}

// A physical drive's blink time: a duration set makes the drive blink; setting 1 stops any
// blinking and reads 0.
TEST_F(FibreAgent, BlinkTimeOneStopsBlinking) {
  startServer("fibre-arrays.json");
  startAgent("zmafcad", {"-p", "1", "-s", "OK"});
  ASSERT_TRUE(waitWritten()) << err();
  const std::string blink = std::string(kFca) + "2.5.1.1.48.1.128";
  auto set = [&](const char *value) {
    return zrv::snmptest::run({"snmpset", "-v2c", "-On", "-c", "private", agentPort(), blink, "i", value});
  };
  ASSERT_NE(get(blink).find("Counter32: 0"), std::string::npos) << get(blink) << err();
  std::string out = set("600");
  EXPECT_EQ(out.find("rror"), std::string::npos) << out << err();
  std::string blinking = get(blink);
  EXPECT_EQ(blinking.find("Counter32: 0"), std::string::npos) << blinking;
  out = set("1");
  EXPECT_EQ(out.find("rror"), std::string::npos) << out << err();
  EXPECT_NE(get(blink).find("Counter32: 0"), std::string::npos);
  // The controller's blink state agrees at the next polls.
  EXPECT_NE(waitGet(std::string(kFca) + "2.2.1.1.13.1.1", "Counter32: 0").find("Counter32: 0"), std::string::npos);
}

} // namespace
