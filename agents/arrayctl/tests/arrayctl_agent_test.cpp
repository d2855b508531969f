// zmaarrayd met through its command line and, on the storage-agents server, through snmpd with the
// zmaX master end and the storage peer manager.
#include "storage_agent_harness.h"

#include <gtest/gtest.h>

#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using zrv::agenttest::StorageAgentHarness;

constexpr const char *kDa = "1.3.6.1.4.1.52807.3.";

TEST(ZmaarraydCommandLine, RefusesBadArguments) {
  setenv("ZRV_AGENT_STARTUP_MS", "0", 1);
  const std::string program = zrv::testing::builtProgram("zmaarrayd");
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"-f"}, "zmaarrayd: insufficient arguments\n"},
      {{"-f", "-s", "MAYBE"}, "zmaarrayd: Bad set argument: MAYBE\n"},
      {{"-f", "-t", "YES"}, "zmaarrayd: Bad trap argument: YES\n"},
      {{"-f", "-p", "-3"}, "zmaarrayd: Bad poll time argument\n"},
      {{"-f", "-q"}, "zmaarrayd: Unknown command line option: q\nUSAGE zmaarrayd: \n  -p arg : Poll frequency"},
      {{"-f", "-h"}, "USAGE zmaarrayd: \n  -p arg : Poll frequency (in seconds)\n  -i     : Ignore SMUX Peer stop"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out = zrv::snmptest::run(argv);
    EXPECT_EQ(out.rfind(c.prefix, 0), 0u) << out;
  }
  unsetenv("ZRV_AGENT_STARTUP_MS");
}

class ArrayAgent : public StorageAgentHarness {
protected:
  void SetUp() override {
    startServer("storage-agents.json");
    startAgent("zmaarrayd", {"-p", "1"});
  }
  // Waits (30 s) until the integer of a get lies in [low, high].
  bool waitValue(const std::string &oid, long low, long high) {
    for (int turn = 0; turn < 300; ++turn) {
      std::string answer = get(oid);
      size_t colon = answer.rfind(": ");
      if (colon != std::string::npos) {
        long v = std::strtol(answer.c_str() + colon + 2, nullptr, 10);
        if (v >= low && v <= high) return true;
      }
      usleep(100000);
    }
    return false;
  }
  // Waits (30 s) until `count` more polls have ended: each poll rewrites vxa/misc.
  bool waitPolls(int count) {
    const std::string misc = root / "/var/spool/zorvan/storage/registry/vxa/misc";
    auto stamp = [&] {
      struct stat st {};
      if (stat(misc.c_str(), &st) != 0) return std::string();
      return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    };
    std::string last = stamp();
    for (int turn = 0; turn < 15000 && count > 0; ++turn) {
      usleep(2000);
      std::string now = stamp();
      if (now != last) {
        last = now;
        --count;
      }
    }
    return count == 0;
  }
};

TEST_F(ArrayAgent, AnswersItsMibRevisionAndConditionThroughSnmpd) {
  std::string answer = waitGet(std::string(kDa) + "1.2.0", "INTEGER: 25");
  ASSERT_NE(answer.find("INTEGER: 25"), std::string::npos)
      << answer << zrv::agenttest::readText(root / "/agent.err");
  EXPECT_NE(get(std::string(kDa) + "1.1.0").find("INTEGER: 1"), std::string::npos);
  EXPECT_NE(get(std::string(kDa) + "1.3.0").find("INTEGER: 2"), std::string::npos);
  EXPECT_TRUE(waitText("/var/spool/zorvan/storage/registry/stsys/mib", "zrvSsMibRevMinor"))
      << zrv::agenttest::readText(root / "/agent.err");
}

// The controller objects: the model by board id, the slot, the hardware location; an object
// whose values stay the same is not rewritten by later polls (the MIB object, rewritten at the end
// of every poll, shows that polls went on).
TEST_F(ArrayAgent, ControllerObjectsByBoardIdWrittenOnlyOnChange) {
  // A poll writes the controllers' objects one after another, so each value is waited for.
  std::string model1 = waitGet(std::string(kDa) + "2.2.1.1.2.1", "INTEGER: 22");
  ASSERT_NE(model1.find("INTEGER: 22"), std::string::npos) << model1 << zrv::agenttest::readText(root / "/agent.err");
  EXPECT_NE(waitGet(std::string(kDa) + "2.2.1.1.2.3", "INTEGER: 24").find("INTEGER: 24"), std::string::npos);
  EXPECT_NE(waitGet(std::string(kDa) + "2.2.1.1.5.3", "INTEGER: 3").find("INTEGER: 3"), std::string::npos) << "slot";
  EXPECT_NE(waitGet(std::string(kDa) + "2.2.1.1.20.1", "STRING: \"Slot 1\"").find("STRING: \"Slot 1\""),
            std::string::npos);
  // Performance objects: the sample interval is the period; the simulated controllers accept the
  // monitoring start and answer an empty sample, whose command count is 0 (no division by 0 ticks).
  EXPECT_NE(waitGet(std::string(kDa) + "2.7.1.1.3.1.1", "INTEGER: 1").find("INTEGER: 1"), std::string::npos);
  // The simulated controllers start performance monitoring and answer a sample of 250 commands
  // in 100 ticks: 25 commands per second.
  EXPECT_NE(waitGet(std::string(kDa) + "2.7.1.1.6.3.1", "INTEGER: 25").find("INTEGER: 25"), std::string::npos)
      << walk(std::string(kDa) + "2.7");

  const std::string registry = root / "/var/spool/zorvan/storage/registry";
  auto mtime = [](const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::string("missing");
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  };
  // The controller object's time once a whole poll has ended after the values above were read (a
  // write that is under way moves the file's time more than once).
  ASSERT_TRUE(waitPolls(2));
  const std::string controller = mtime(registry + "/vxa/ctlr.1");
  ASSERT_NE(controller, "missing");
  ASSERT_TRUE(waitPolls(3));
  EXPECT_EQ(mtime(registry + "/vxa/ctlr.1"), controller);
}

// One object of each kind through snmpd: accelerator, physical drive, thresholds, spare,
// logical drive and its performance sample of the slot-1 controller, and the storage box on its
// bus 0.
TEST_F(ArrayAgent, EveryObjectKindThroughSnmpd) {
  // The logical drives appear in the second poll; the first of slot 1 is RAID 5, OK.
  std::string status = waitGet(std::string(kDa) + "2.3.1.1.4.1.1", "INTEGER: 2");
  ASSERT_NE(status.find("INTEGER: 2"), std::string::npos) << status << zrv::agenttest::readText(root / "/agent.err");
  const std::string da = walk(std::string(kDa) + "2");
  struct Case {
    const char *oid, *value, *what;
  } cases[] = {
      {".3.2.2.2.1.2.1 = INTEGER: 3", "", "accelerator enabled"},
      {".3.2.2.2.1.6.1 = INTEGER: 2", "", "one charged battery"},
      {".3.2.2.2.1.9.1 = INTEGER: 2", "", "accelerator condition"},
      {".3.2.2.2.1.3.1 = INTEGER: 122880", "", "1,920 units of 64 KB (unit byte 6) for the split"},
      {".3.2.2.2.1.12.1 = INTEGER: 131072", "", "2,048 units of 64 KB on the board"},
      {".3.2.2.2.1.11.1 = STRING: \"PBCDA0ARH2K0A1\"", "", "the cache board's serial number"},
      {".3.2.5.1.1.3.1.0 = STRING: \"ZORVAN  BD03685A24\"", "", "drive model"},
      {".3.2.5.1.1.6.1.0 = INTEGER: 2", "", "drive status"},
      {".3.2.5.1.1.37.1.0 = INTEGER: 2", "", "drive condition"},
      {".3.2.5.1.1.45.1.0 = INTEGER: 34732", "", "drive size in MB"},
      {".3.2.5.1.1.48.1.0 = INTEGER: 2", "", "hot-pluggable in the box"},
      {".3.2.5.1.1.49.1.0 = INTEGER: 2", "", "internal placement"},
      {".3.2.5.1.1.50.1.16 = INTEGER: 2", "", "bus number 2 of drive 16 (bus 1, target 0)"},
      {".3.2.5.1.1.59.1.0 = INTEGER: 3", "", "10,000 rpm"},
      {".3.2.5.1.1.11.1.0 = Counter32: 1234", "", "reads from monitor-page offset 0x48"},
      {".3.2.5.1.1.9.1.0 = Counter32: 100", "", "reference hours: 6000 minutes at 0x44"},
      {".3.2.5.1.1.26.1.0 = Counter32: 4294967295", "", "a 16-bit 0xFFFF at 0x96 reads -1"},
      {".3.2.6.1.1.3.1.0 = INTEGER: 50", "", "a threshold set (flag 0x2000)"},
      {".3.2.6.1.1.4.1.0 = INTEGER: -1", "", "no threshold set"},
      {".3.2.6.1.1.4.1.4 = INTEGER: 100", "", "the threshold drive 4 passed"},
      {".3.2.5.1.1.35.1.4 = INTEGER: 2", "", "threshold passed (flag 0x1000)"},
      {".3.2.5.1.1.37.1.4 = INTEGER: 3", "", "a passed threshold degrades the drive"},
      {".3.2.5.1.1.35.1.0 = INTEGER: 3", "", "none passed"},
      {".3.2.4.1.1.3.1.3 = INTEGER: 4", "", "the idle spare is inactive"},
      {".3.2.3.1.1.3.1.1 = INTEGER: 5", "", "RAID 5 fault tolerance"},
      {".3.2.3.1.1.3.1.2 = INTEGER: 2", "", "RAID 0 fault tolerance"},
      {".3.2.3.1.1.10.1.1 = Hex-STRING: 00 01 02", "", "member drives"},
      {".3.2.3.1.1.8.1.1 = Hex-STRING: 03", "", "available spare"},
      {".3.2.3.1.1.11.1.1 = INTEGER: 2", "", "logical drive condition"},
      {".3.2.3.1.1.14.1.1 = STRING: \"/dev/zwexa/c0d0\"", "", "the operating system's name of the drive"},
      {".3.2.3.1.1.14.1.2 = STRING: \"/dev/zwexa/c0d1\"", "", "and of the second"},
      {".3.2.3.1.1.12.1.1 = Gauge32: 4294967295", "", "no rebuild: -1"},
      {".3.2.8.1.1.6.1.1.1 = Gauge32: 6", "", "reads per second"},
      {".3.2.8.1.1.8.1.1.1 = Gauge32: 10", "", "total I/O per second"},
  };
  for (const Case &c : cases) EXPECT_NE(da.find(c.oid), std::string::npos) << c.what << "\n" << da;
  const std::string box = walk("1.3.6.1.4.1.52807.8.2");
  const char *boxCases[] = {
      ".8.2.1.1.4.1.0 = STRING: \"Drive Cage U320\"", ".8.2.1.1.6.1.0 = STRING: \"ZORVAN\"",
      ".8.2.1.1.8.1.0 = INTEGER: 2", ".8.2.1.1.13.1.0 = INTEGER: 12", ".8.2.1.1.14.1.0 = INTEGER: 2",
      ".8.2.1.1.15.1.0 = INTEGER: 3", ".8.2.1.1.17.1.0 = STRING: \"CAGE0001A\"",
  };
  for (const char *c : boxCases) EXPECT_NE(box.find(c), std::string::npos) << c << "\n" << box;
}

// A physical drive's file that someone else removed is written again by the next poll, though its
// values did not change.
TEST_F(ArrayAgent, RemovedPhysicalDriveFileIsWrittenAgain) {
  ASSERT_TRUE(waitText("/var/spool/zorvan/storage/registry/vxa/phys.1.0", "zrvDaPhyDrvModel"));
  ASSERT_TRUE(waitPolls(2));
  const std::string file = root / "/var/spool/zorvan/storage/registry/vxa/phys.1.0";
  ASSERT_EQ(unlink(file.c_str()), 0);
  EXPECT_TRUE(waitText("/var/spool/zorvan/storage/registry/vxa/phys.1.0", "zrvDaPhyDrvModel"));
}

// A failed member: the drive's trap 3018 and the RAID-0 logical drive's trap 3008 ("Failed."),
// at snmptrapd and in the trap mail.
TEST_F(ArrayAgent, FailedMemberRaisesDriveAndLogicalDriveTraps) {
  ASSERT_NE(waitGet(std::string(kDa) + "2.3.1.1.4.1.2", "INTEGER: 2").find("INTEGER: 2"), std::string::npos);
  sim->ctl("wexa fail 0 0 1");
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=3018\n\nPhysical Drive Status Change, slot number: 1, bus number 1 "
                                    "drive: 1.\nStatus is now FAILED.\n"))
      << zrv::agenttest::readText(root / "/mail.log");
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=3008\n\nLogical Drive Status Change, slot number: 1, drive: 2.\n"
                                    "Status is now Failed.\n"))
      << zrv::agenttest::readText(root / "/mail.log");
  EXPECT_TRUE(waitText("/mail.log", "drive: 1.\nStatus is now Recovering.\n")) << "the RAID-5 drive goes on";
  ASSERT_TRUE(waitText("/traps.log", "52807.3.2.3.1.1.4.1.2 = INTEGER: 3"));
  EXPECT_TRUE(waitText("/traps.log", "52807.3.2.5.1.1.6.1.1 = INTEGER: 3"));
  EXPECT_NE(get(std::string(kDa) + "2.5.1.1.37.1.1").find("INTEGER: 4"), std::string::npos) << "drive condition";
  EXPECT_NE(get(std::string(kDa) + "2.2.1.1.6.1").find("INTEGER: 4"), std::string::npos) << "controller condition";
  EXPECT_NE(get(std::string(kDa) + "1.3.0").find("INTEGER: 4"), std::string::npos) << "overall condition";
}

// A rebuild onto the spare: trap 3008 "Rebuilding." and a percent that follows the simulator's
// clock (which also runs in real time on this server: a rebuild of a hundred hours, so that a
// percent lasts an hour of real time however slow the machine, moved by half).
TEST_F(ArrayAgent, RebuildShowsItsProgress) {
  ASSERT_NE(waitGet(std::string(kDa) + "2.3.1.1.4.1.1", "INTEGER: 2").find("INTEGER: 2"), std::string::npos);
  sim->ctl("wexa fail 0 0 1");
  sim->ctl("wexa rebuild 0 0 360000000");
  ASSERT_TRUE(waitText("/mail.log", "drive: 1.\nStatus is now Rebuilding.\n"))
      << zrv::agenttest::readText(root / "/mail.log");
  const std::string percent = std::string(kDa) + "2.3.1.1.12.1.1";
  EXPECT_TRUE(waitValue(percent, 0, 1)) << walk(std::string(kDa) + "2.3");
  EXPECT_NE(get(std::string(kDa) + "2.4.1.1.3.1.3").find("INTEGER: 5"), std::string::npos) << "the spare builds";
  sim->ctl("clock advance 180000000");
  EXPECT_TRUE(waitValue(percent, 50, 51)) << get(percent);
  EXPECT_TRUE(waitValue(std::string(kDa) + "2.4.1.1.11.1.3", 50, 51)) << "the spare's percent";
  sim->ctl("clock advance 180000000");
  ASSERT_TRUE(waitText("/mail.log", "drive: 1.\nStatus is now OK.\n")) << "the spare stands in";
  EXPECT_TRUE(waitValue(std::string(kDa) + "2.4.1.1.3.1.3", 6, 6)) << "the spare is active";
}

// A failed battery: trap 3014 and a degraded accelerator and controller.
TEST_F(ArrayAgent, FailedBatteryRaisesTheAcceleratorTrap) {
  ASSERT_NE(waitGet(std::string(kDa) + "2.2.2.1.6.1", "INTEGER: 2").find("INTEGER: 2"), std::string::npos);
  // Let the third poll pass, from which the accelerator's words are compared.
  ASSERT_NE(waitGet(std::string(kDa) + "2.3.1.1.4.1.1", "INTEGER: 2").find("INTEGER: 2"), std::string::npos);
  ASSERT_TRUE(waitPolls(3));
  sim->ctl("wexa battery 0 fail 0");
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=3014\n\nAccelerator Board Battery status change, slot number: 1.\n"
                                    "Battery failed. Status: Failed..\n"))
      << zrv::agenttest::readText(root / "/mail.log");
  EXPECT_TRUE(waitText("/traps.log", "52807.3.2.2.2.1.6.1 = INTEGER: 4"));
  EXPECT_NE(waitGet(std::string(kDa) + "2.2.2.1.9.1", "INTEGER: 4").find("INTEGER: 4"), std::string::npos);
  EXPECT_NE(waitGet(std::string(kDa) + "2.2.1.1.12.1", "INTEGER: 3").find("INTEGER: 3"), std::string::npos)
      << "board condition";
}

// The same with the simulator's clock moved only by the test.
class ArrayAgentOnTheSimulatorsClock : public ArrayAgent {
protected:
  void SetUp() override {
    startServer("storage-agents.json", false);
    startAgent("zmaarrayd", {"-p", "1"});
  }
};

// Blinking a drive's light: the set sends 0x16 with the drive, the item counts down on the
// simulator's clock and reads 0 when the time has run out; a set of 1 stops a blink.
TEST_F(ArrayAgentOnTheSimulatorsClock, BlinkingADriveThroughItsBlinkTime) {
  const std::string blink = std::string(kDa) + "2.5.1.1.56.1.0";
  ASSERT_NE(waitGet(blink, "Counter32: 0").find("Counter32: 0"), std::string::npos) << walk(std::string(kDa) + "2.5");
  sim->ctl("wexa journal 0 clear");
  auto set = [&](const char *value) {
    return zrv::snmptest::run({"snmpset", "-v2c", "-On", "-r", "1", "-t", "5", "-c", "private", agentPort(), blink,
                               "i", value});
  };
  // 600 tenths of a second.
  std::string answer = set("6000");
  ASSERT_NE(answer.find("6000"), std::string::npos) << answer << zrv::agenttest::readText(root / "/agent.err");
  EXPECT_NE(sim->ctl("wexa journal 0").find("0x16"), std::string::npos);
  sim->ctl("clock advance 200000");
  EXPECT_TRUE(waitValue(blink, 3900, 4000)) << get(blink);
  sim->ctl("clock advance 600000");
  EXPECT_TRUE(waitValue(blink, 0, 0)) << "the blink has run out: " << get(blink);
  answer = set("9000");
  ASSERT_NE(answer.find("9000"), std::string::npos) << answer;
  EXPECT_TRUE(waitValue(blink, 8900, 9000)) << get(blink);
  answer = set("1");
  EXPECT_TRUE(waitValue(blink, 0, 0)) << "a time of 1 stops it: " << get(blink);

  // The object list gives no types for the controller's objects: the peer manager checks a set
  // against the registry item. The firmware version is read-only text, whatever the value's type;
  // text for the blink time (an integer) is the wrong type, and no command reaches the controller.
  const std::string firmware = std::string(kDa) + "2.2.1.1.3.1";
  ASSERT_NE(get(firmware).find("STRING"), std::string::npos) << get(firmware);
  sim->ctl("wexa journal 0 clear");
  struct {
    std::string oid;
    const char *type, *value, *error;
  } const refused[] = {{firmware, "s", "9.99", "notWritable"}, {firmware, "i", "5", "notWritable"},
                       {blink, "s", "6000", "wrongType"}};
  for (const auto &r : refused) {
    answer = zrv::snmptest::run({"snmpset", "-v2c", "-On", "-r", "1", "-t", "5", "-c", "private", agentPort(), r.oid,
                                 r.type, r.value});
    EXPECT_NE(answer.find(r.error), std::string::npos) << r.oid << " " << r.type << "\n" << answer;
  }
  EXPECT_EQ(sim->ctl("wexa journal 0").find("0x16"), std::string::npos) << sim->ctl("wexa journal 0");
  EXPECT_NE(get(firmware).find("STRING"), std::string::npos);
}

// The slot-1 controller's tape drive (bus 1, SCSI id 5): its objects from the inquiry and log
// pages, the cleaning trap and, once pulled, trap 3022 "MISSING WAS OK".
TEST_F(ArrayAgent, TapeDriveObjectsAndTraps) {
  const std::string tape = std::string(kDa) + "2.9.1.1.";
  std::string name = waitGet(tape + "5.1.2.5.0", "ZORVAN AIT 50");
  ASSERT_NE(name.find("STRING: \"ZORVAN AIT 50\""), std::string::npos)
      << name << zrv::agenttest::readText(root / "/agent.err");
  EXPECT_NE(get(tape + "6.1.2.5.0").find("TAPE00001"), std::string::npos);
  EXPECT_NE(get(tape + "8.1.2.5.0").find("INTEGER: 2"), std::string::npos) << "status OK";
  EXPECT_NE(get(tape + "11.1.2.5.0").find("INTEGER: 15"), std::string::npos) << "the AIT 50 type";
  EXPECT_NE(get(tape + "12.1.2.5.0").find("INTEGER: 3"), std::string::npos) << "no cleaning required";
  const std::string counters = walk(std::string(kDa) + "2.10");
  EXPECT_NE(counters.find(".3.2.10.1.1.5.1.2.5.0 = Counter32: 3"), std::string::npos) << counters;
  EXPECT_NE(counters.find(".3.2.10.1.1.7.1.2.5.0 = Counter32: 4"), std::string::npos) << "total errors";
  EXPECT_NE(counters.find(".3.2.10.1.1.9.1.2.5.0 = Counter32: 3000"), std::string::npos) << "total bytes";
  ASSERT_TRUE(waitPolls(3)); // past the second poll, which remembers the words the traps compare
  sim->ctl("wexa tape 0 1 5 clean");
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=3023\n\nTape Drive Cleaning Required, slot number: 1, bus number: 1, "
                                    "drive ID: 5\n"))
      << zrv::agenttest::readText(root / "/mail.log");
  EXPECT_TRUE(waitText("/mail.log", "Trap-ID=3024\n\nTape Drive Cleaning Tape Needs Replacing"));
  sim->ctl("wexa tape 0 1 5 pull");
  // The drive is missing "was OK", unless a poll read its inquiry page before the pull and its log
  // pages after it: that poll reports it offline first, and the next one "was offline".
  const std::string change = "Trap-ID=3022\n\nTape Drive Status Change, slot number: 1, bus numner: 1, drive ID: 5.\n";
  ASSERT_TRUE(waitText("/mail.log", change + "Status is now MISSING WAS "))
      << zrv::agenttest::readText(root / "/mail.log");
  const bool offlineFirst =
      zrv::agenttest::readText(root / "/mail.log").find(change + "Status is now OFFLINE\n") != std::string::npos;
  EXPECT_TRUE(waitText("/mail.log", change + (offlineFirst ? "Status is now MISSING WAS OFFLINE\n"
                                                           : "Status is now MISSING WAS OK\n")))
      << zrv::agenttest::readText(root / "/mail.log");
  EXPECT_TRUE(waitText("/traps.log", offlineFirst ? "52807.3.2.9.1.1.8.1.2.5.0 = INTEGER: 7"
                                                  : "52807.3.2.9.1.1.8.1.2.5.0 = INTEGER: 6"));
}

// The accelerator's status and bad-data words and the controller's role: traps 3012, 3013 and
// 3016 with their texts and trap objects, once each change is seen.
TEST_F(ArrayAgent, AcceleratorAndRoleChangesRaiseTheirTraps) {
  ASSERT_NE(waitGet(std::string(kDa) + "2.2.2.1.2.1", "INTEGER: 3").find("INTEGER: 3"), std::string::npos);
  // Let the third poll pass, from which the accelerator's words are compared.
  ASSERT_NE(waitGet(std::string(kDa) + "2.3.1.1.4.1.1", "INTEGER: 2").find("INTEGER: 2"), std::string::npos);
  ASSERT_TRUE(waitPolls(3));
  struct Case {
    const char *ctl, *mail, *bound;
  } cases[] = {
      {"wexa accelerator 0 status 2",
       "Trap-ID=3012\n\nAccelerator Board Status Change, slot number: 1.\nStatus is now Temporarily disabled.\n",
       "52807.3.2.2.2.1.2.1 = INTEGER: 4"},
      {"wexa accelerator 0 baddata on",
       "Trap-ID=3013\n\nAccelerator Board Bad Data, slot number : 1.\nAccelerator lost battery power. Data Loss "
       "possible.\n",
       "52807.3.2.2.2.1.4.1 = INTEGER: 3"},
  };
  for (const Case &c : cases) {
    sim->ctl(c.ctl);
    EXPECT_TRUE(waitText("/mail.log", c.mail)) << c.ctl << "\n" << zrv::agenttest::readText(root / "/mail.log");
    EXPECT_TRUE(waitText("/traps.log", c.bound)) << c.ctl << "\n" << zrv::agenttest::readText(root / "/traps.log");
  }
  EXPECT_NE(waitGet(std::string(kDa) + "2.2.2.1.9.1", "INTEGER: 3").find("INTEGER: 3"), std::string::npos)
      << "a temporarily disabled accelerator with bad data is degraded";

  // Paired with a partner: standing by (role 4, no drive ownership), then active again (3016).
  const std::string role = std::string(kDa) + "2.2.1.1.9.1";
  EXPECT_NE(get(role).find("INTEGER: 2"), std::string::npos) << "a controller on its own";
  sim->ctl("wexa role 0 standby");
  ASSERT_TRUE(waitValue(role, 4, 4)) << get(role);
  EXPECT_NE(get(std::string(kDa) + "2.2.1.1.14.1").find("INTEGER: 3"), std::string::npos) << "owns no drives";
  EXPECT_EQ(zrv::agenttest::readText(root / "/mail.log").find("Trap-ID=3016"), std::string::npos)
      << "standing by is no trap";
  sim->ctl("wexa role 0 active");
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=3016\n\nController Role Changes : Controller in slot 1 is now active\n"))
      << zrv::agenttest::readText(root / "/mail.log");
  // Bound: the slot (item 4) and the partner slot (item 7), known only in slots 10 and 11.
  EXPECT_TRUE(waitText("/traps.log", "52807.3.2.2.1.1.5.1 = INTEGER: 1"))
      << zrv::agenttest::readText(root / "/traps.log");
  EXPECT_TRUE(waitText("/traps.log", "52807.3.2.2.1.1.8.1 = INTEGER: -1"));
  EXPECT_TRUE(waitValue(role, 3, 3)) << get(role);
}

// A tape drive on the older (VXA) controller in slot 6: its log pages come through that driver's
// pass-through (command 0x91), so it is online with its counters.
TEST_F(ArrayAgent, TapeDriveOnTheOlderControllerReadsItsLogPages) {
  const std::string tape = std::string(kDa) + "2.9.1.1.";
  std::string name = waitGet(tape + "5.6.1.5.0", "ZORVAN DLT VS80");
  ASSERT_NE(name.find("STRING: \"ZORVAN DLT VS80\""), std::string::npos)
      << name << zrv::agenttest::readText(root / "/agent.err");
  EXPECT_NE(get(tape + "6.6.1.5.0").find("TAPE00006"), std::string::npos);
  EXPECT_TRUE(waitValue(tape + "8.6.1.5.0", 2, 2)) << "status OK, not offline: " << get(tape + "8.6.1.5.0");
  EXPECT_NE(get(tape + "9.6.1.5.0").find("INTEGER: 2"), std::string::npos) << "condition OK";
  const std::string counters = walk(std::string(kDa) + "2.10");
  EXPECT_NE(counters.find(".3.2.10.1.1.5.6.1.5.0 = Counter32: 3"), std::string::npos) << counters;
  EXPECT_NE(counters.find(".3.2.10.1.1.9.6.1.5.0 = Counter32: 3000"), std::string::npos) << "total bytes";
  EXPECT_EQ(zrv::agenttest::readText(root / "/agent.err").find("Unable to read log sense page"), std::string::npos);
  ASSERT_TRUE(waitPolls(3)); // past the second poll, which remembers the words the traps compare
  sim->ctl("vxa tape 0 0 5 fail");
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=3022\n\nTape Drive Status Change, slot number: 6, bus numner: 0, "
                                    "drive ID: 5.\nStatus is now OFFLINE\n"))
      << zrv::agenttest::readText(root / "/mail.log");
}

// The default server, each test starting the agent with a period of its own.
class ArrayAgentChanges : public StorageAgentHarness {
protected:
  void SetUp() override { startServer("default.json"); }
};

// The MIB's overall condition is the worst controller condition of the same poll: with a long
// period, the poll that fails a RAID-0 member shows the failed controller and the failed overall
// condition together.
TEST_F(ArrayAgentChanges, OverallConditionFollowsTheControllersInTheSamePoll) {
  startAgent("zmaarrayd", {"-p", "100"});
  ASSERT_NE(waitGet(std::string(kDa) + "2.3.1.1.4.1.2", "INTEGER: 2").find("INTEGER: 2"), std::string::npos);
  sim->ctl("wexa fail 0 0 1");
  ASSERT_NE(waitGet(std::string(kDa) + "2.2.1.1.6.1", "INTEGER: 4").find("INTEGER: 4"), std::string::npos);
  EXPECT_NE(get(std::string(kDa) + "1.3.0").find("INTEGER: 4"), std::string::npos) << "overall condition";
}

// A logical drive created and then deleted through the controller: the agent's next refresh adds
// its objects and then takes them away again, and the controller's other drives keep theirs.
TEST_F(ArrayAgentChanges, CreatedAndDeletedLogicalDrivesFollowTheController) {
  startAgent("zmaarrayd", {"-p", "1"});
  const std::string third = std::string(kDa) + "2.3.1.1.4.1.3";
  ASSERT_NE(waitGet(std::string(kDa) + "2.3.1.1.4.1.2", "INTEGER: 2").find("INTEGER: 2"), std::string::npos);
  EXPECT_EQ(get(third).find("INTEGER"), std::string::npos) << get(third);
  const std::string modelcall = "ZRV_ROOT='" + root.path() + "' ZRV_YSKA_RETRY_DELAY_MS=0 '" +
                                zrv::testing::builtProgram("modelcall") + "' --save ";
  std::string created = zrv::snmptest::run({"sh", "-c", modelcall + "create 1 0 2>&1"});
  ASSERT_NE(created.find("ld 2 array 0 raid"), std::string::npos) << created;
  EXPECT_NE(waitGet(third, "INTEGER: 2").find("INTEGER: 2"), std::string::npos)
      << walk(std::string(kDa) + "2.3") << zrv::agenttest::readText(root / "/agent.err");
  EXPECT_TRUE(waitText("/var/spool/zorvan/storage/registry/vxa/logpf.1.3.1", "zrvDaLogDrvPerf"));
  std::string deleted = zrv::snmptest::run({"sh", "-c", modelcall + "delete 1 2 2>&1"});
  ASSERT_EQ(deleted.find("error"), std::string::npos) << deleted;
  bool gone = false;
  for (int turn = 0; turn < 300 && !gone; ++turn, usleep(100000)) gone = get(third).find("INTEGER") == std::string::npos;
  EXPECT_TRUE(gone) << get(third);
  EXPECT_FALSE(std::filesystem::exists(root / "/var/spool/zorvan/storage/registry/vxa/log.1.3"));
  EXPECT_FALSE(std::filesystem::exists(root / "/var/spool/zorvan/storage/registry/vxa/logpf.1.3.1"));
  EXPECT_NE(get(std::string(kDa) + "2.3.1.1.4.1.2").find("INTEGER: 2"), std::string::npos);
}

// A controller of 8 arrays of 4 drives, 4 logical drives on each: all 32 logical drives (LUNs 0-31)
// are shown, and a failed member of the first array is failed, with its trap, while the drives of
// the other arrays stay OK (each logical drive's failed-drive map adds to the others').
class ArrayAgentArrays : public StorageAgentHarness {
protected:
  void SetUp() override {
    startServer("wexa-1x32-32ld.json");
    startAgent("zmaarrayd", {"-p", "1"});
  }
};

TEST_F(ArrayAgentArrays, EveryLogicalDriveIsShown) {
  const std::string status = std::string(kDa) + "2.3.1.1.4.1.";
  ASSERT_NE(waitGet(status + "32", "INTEGER: 2").find("INTEGER: 2"), std::string::npos)
      << walk(std::string(kDa) + "2.3.1.1.4");
  const std::string all = walk(std::string(kDa) + "2.3.1.1.4");
  size_t rows = 0;
  for (size_t at = all.find("INTEGER"); at != std::string::npos; at = all.find("INTEGER", at + 1)) ++rows;
  EXPECT_EQ(rows, 32u) << all;
}

TEST_F(ArrayAgentArrays, FailedMemberOfOneArrayIsFailed) {
  const std::string status = std::string(kDa) + "2.3.1.1.4.1.";
  ASSERT_NE(waitGet(status + "5", "INTEGER: 2").find("INTEGER: 2"), std::string::npos)
      << walk(std::string(kDa) + "2.3.1.1.4");
  sim->ctl("wexa fail 0 0 0");
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=3018\n\nPhysical Drive Status Change, slot number: 1, bus number 1 "
                                    "drive: 0.\nStatus is now FAILED.\n"))
      << zrv::agenttest::readText(root / "/mail.log");
  const std::string drive = std::string(kDa) + "2.5.1.1.6.1.";
  EXPECT_NE(waitGet(drive + "0", "INTEGER: 3").find("INTEGER: 3"), std::string::npos);
  for (int ld = 1; ld <= 4; ++ld)
    EXPECT_NE(waitGet(status + std::to_string(ld), "INTEGER: 3").find("INTEGER: 3"), std::string::npos) << ld;
  EXPECT_NE(get(status + "5").find("INTEGER: 2"), std::string::npos);
  EXPECT_NE(get(drive + "1").find("INTEGER: 2"), std::string::npos) << "another member of the failed array";
  EXPECT_NE(get(drive + "4").find("INTEGER: 2"), std::string::npos) << "a member of the second array";
}

// The poll cadence and the start-up program, met from outside. The agent runs with the alarm
// recorder preloaded, which lists every interval the agent arms, and with a poll-period second of
// 1,000 s, so that no alarm ever fires on its own: the test sends each alarm itself and reads the
// cadence from the intervals the agent arms, however long its polls take.
class ArrayAgentTiming : public StorageAgentHarness {
protected:
  static constexpr long kSecondMs = 1000000;
  long full = 0; // the poll period and a fifth of it, in milliseconds
  void SetUp() override { startServer("storage-agents.json"); }
  void startRecordedAgent(int period) {
    full = period * kSecondMs;
    const std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ZRV_AGENT_SECOND_MS", std::to_string(kSecondMs).c_str(), 1);
    setenv("ZRV_TEST_ALARM_LOG", (root / "/alarms").c_str(), 1);
    setenv("LD_PRELOAD", ZRV_LIB_DIR "/libzrvalarmrecorder.so", 1);
    // The recorder goes ahead of the sanitizer runtime in the agent's libraries.
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
    startAgent("zmaarrayd", {"-p", std::to_string(period)});
    unsetenv("LD_PRELOAD");
    unsetenv("ZRV_TEST_ALARM_LOG");
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
  }
  // The poll intervals armed so far: the whole period or a fifth of it. (Disarms, and the rest of
  // an interval put back after a message is sent, are left out.)
  std::vector<long> armed() {
    std::vector<long> out;
    std::istringstream in(zrv::agenttest::readText(root / "/alarms"));
    for (long ms; in >> ms;)
      if (ms == full || ms == full / 5) out.push_back(ms);
    return out;
  }
  // Waits (at most 60 s) until `count` intervals are armed.
  bool waitArmed(size_t count) {
    for (int turn = 0; turn < 30000; ++turn) {
      if (armed().size() >= count) return true;
      if (agent.exited()) return false;
      usleep(2000);
    }
    return false;
  }
  // After the start-up poll the agent arms the whole period; each alarm then re-arms it and starts a
  // poll, which ends by arming the interval to the next. Runs poll `n` (1, 2, ... after the start-up
  // poll) and answers the interval it armed at its end, 0 when it did not end within 60 s.
  long poll(size_t n) {
    if (!waitArmed(2 * n - 1)) return 0;
    // The alarm may land at any point of the agent's loop, just before it waits for mail included.
    kill(agent.pid(), SIGALRM);
    return waitArmed(2 * n + 1) ? armed()[2 * n] : 0;
  }
};

// A poll at start-up, the next a whole period later, five at a fifth of the period, then the whole
// period again. The installation's create_vxa runs at start, its output discarded.
TEST_F(ArrayAgentTiming, FivePollsAtAFifthOfThePeriodAndCreateVxa) {
  const std::string program = root / "/opt/zorvan/storage/create_vxa";
  std::filesystem::create_directories(root / "/opt/zorvan/storage");
  {
    std::ofstream script(program);
    script << "#!/bin/sh\necho ran > \"$ZRV_ROOT/create_vxa.ran\"\necho to the void\n";
  }
  chmod(program.c_str(), 0755);
  startRecordedAgent(80);
  ASSERT_TRUE(waitArmed(1)) << zrv::agenttest::readText(root / "/agent.err");
  EXPECT_EQ(armed()[0], full) << "after the start-up poll";
  std::vector<long> next;
  for (size_t n = 1; n <= 7; ++n) next.push_back(poll(n));
  const long fifth = full / 5;
  EXPECT_EQ(next, (std::vector<long>{fifth, fifth, fifth, fifth, fifth, full, full}));
  EXPECT_TRUE(waitText("/create_vxa.ran", "ran"));
  EXPECT_EQ(zrv::agenttest::readText(root / "/agent.out").find("to the void"), std::string::npos);
}

// An event message (type 0x4002) makes the next poll a full refresh: a drive that fails after the
// fourth poll of the run is seen in the fifth, not only in the eighth, the next regular refresh.
TEST_F(ArrayAgentTiming, AnEventMessageBringsTheFullRefresh) {
  const key_t key = static_cast<key_t>(0x38000000 | (getpid() & 0xFFFFF));
  setenv("ZRV_EVENT_QUEUE_KEY", std::to_string(key).c_str(), 1);
  const int queue = msgget(key, IPC_CREAT | 0600);
  ASSERT_GE(queue, 0);
  startRecordedAgent(40);
  auto seen = [&] {
    return zrv::agenttest::readText(root / "/agent.err").find("Physical Drive Status Change") != std::string::npos;
  };
  // The start-up poll is the run's first; polls 2-4 follow.
  for (size_t n = 1; n <= 3; ++n)
    ASSERT_NE(poll(n), 0) << n << "\n" << zrv::agenttest::readText(root / "/alarms") << zrv::agenttest::readText(root / "/agent.err");
  sim->ctl("wexa fail 0 0 1");
  struct {
    long type;
    uint8_t event[512];
  } message{0x4002, {}};
  message.event[4] = 4; // class 4: a drive fault
  ASSERT_EQ(msgsnd(queue, &message, sizeof message.event, IPC_NOWAIT), 0);
  ASSERT_NE(poll(4), 0);
  EXPECT_TRUE(seen()) << zrv::agenttest::readText(root / "/agent.err");
  msgctl(queue, IPC_RMID, nullptr);
  unsetenv("ZRV_EVENT_QUEUE_KEY");
}

} // namespace
