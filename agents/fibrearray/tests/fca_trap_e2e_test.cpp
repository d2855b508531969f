// zmafcad's traps as a management station meets them: the simulated fibre-arrays server, Debian's
// snmpd with the zmaX master end, the storage peer manager and snmptrapd. A drive failure, a
// power-supply failure, a fan fault, a pulled tape and a logical drive failed before the first poll
// each arrive as their trap with the trap object's bindings.
#include "storage_agent_harness.h"

#include <sys/msg.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

namespace {

constexpr const char *kFca = "1.3.6.1.4.1.52807.16.";
constexpr const char *kSs = "1.3.6.1.4.1.52807.8.";

// The agents' event queue, made by the test in place of the event-log daemon (a queue of its own).
class FibreAgentTraps : public zrv::agenttest::StorageAgentHarness {
protected:
  void SetUp() override {
    queue = msgget(key, IPC_CREAT | 0600);
    ASSERT_GE(queue, 0);
    setenv("ZRV_EVENT_QUEUE_KEY", std::to_string(key).c_str(), 1);
  }
  void TearDown() override {
    StorageAgentHarness::TearDown();
    msgctl(queue, IPC_RMID, nullptr);
    unsetenv("ZRV_EVENT_QUEUE_KEY");
  }
  // Starts the agent and waits until it serves the physical drives of box 1. A poll lasts 200 ms:
  // a trap object must outlive the peer manager's reading of it, and the rebuild that follows a
  // pulled tape or a box event empties the directory two polls later.
  void startFibreAgent() {
    setenv("ZRV_AGENT_SECOND_MS", "200", 1);
    startAgent("zmafcad", {"-p", "1"});
    const std::string drive = std::string(kFca) + "2.5.1.1.6.1.129";
    ASSERT_NE(waitGet(drive, "INTEGER: 3").find("INTEGER: 3"), std::string::npos) << readAgentErr();
  }
  std::string readAgentErr() { return zrv::agenttest::readText(root / "/agent.err"); }
  // The trap log once it holds `text` (30 s at most).
  std::string trapsWith(const std::string &text) {
    EXPECT_TRUE(waitText("/traps.log", text)) << text << "\n" << zrv::agenttest::readText(root / "/traps.log")
                                              << "\nagent:\n" << readAgentErr();
    return zrv::agenttest::readText(root / "/traps.log");
  }
  const int key = 0x5B000000 + (getpid() & 0xFFFFF);
  int queue = -1;
};

TEST_F(FibreAgentTraps, DriveAndPowerSupplyFailures) {
  startServer("fibre-arrays.json");
  startFibreAgent();

  sim->ctl("fibre fail FibreBoxA 0 1");
  // 16016 with the trap object's items: chassis name, time, bus, bay, status 6 (failed).
  std::string traps = trapsWith(std::string(kFca) + "2.5.1.1.6.0 = INTEGER: 6");
  EXPECT_NE(traps.find("(16016)"), std::string::npos) << traps;
  EXPECT_NE(traps.find(std::string(kSs) + "2.2.1.1.4.0 = STRING: \"FibreBoxA\""), std::string::npos) << traps;

  sim->ctl("fibre power FibreBoxB 2 fail"); // box A takes its environment from its backplanes
  // 8021: bay 2, status 4 (failed); the UPS status item is not bound.
  traps = trapsWith(std::string(kSs) + "2.2.3.1.4.0 = INTEGER: 4");
  EXPECT_NE(traps.find("(8021)"), std::string::npos) << traps;
  EXPECT_NE(traps.find(std::string(kSs) + "2.2.3.1.3.0 = INTEGER: 2"), std::string::npos) << traps;

  sim->ctl("fibre fan FibreBoxB fail");
  traps = trapsWith("(8020)");
  EXPECT_NE(traps.find(std::string(kSs) + "2.2.4.1.3.0 = INTEGER: "), std::string::npos) << traps;
}

TEST_F(FibreAgentTraps, PulledTapeAndALogicalDriveFailedBeforeTheFirstPoll) {
  startServer("fibre-arrays.json");
  sim->ctl("fibre fail FibreBoxA 1 0"); // the only member of the RAID-0 logical drive 2
  startFibreAgent();
  // 16022 at the first poll, bound to trapldstatus.0: the logical drive's box and number.
  std::string traps = trapsWith(std::string(kFca) + "2.3.1.1.2.0 = INTEGER: 2");
  EXPECT_NE(traps.find("(16022)"), std::string::npos) << traps;
  EXPECT_NE(traps.find(std::string(kFca) + "2.3.1.1.1.0 = INTEGER: 1"), std::string::npos) << traps;

  sim->ctl("fibre tape FibreBoxA 1 5 pull");
  // 16023 bound to the drive's own object: status 6 (removed while ok) among its items. A pull that
  // falls inside a poll, after the drive answered that it is there and before its log page is read,
  // makes that poll find it not answering (5) and the next one removed after that (7): the agent
  // reads it rightly, the pull only came at another moment of the poll.
  const std::string status = std::string(kFca) + "3.3.1.1.10.1.2.5.0 = INTEGER: ";
  if (!waitText("/traps.log", status + "6")) {
    traps = trapsWith(status + "7");
    EXPECT_LT(traps.find(status + "5"), traps.find(status + "7")) << traps;
  }
  traps = zrv::agenttest::readText(root / "/traps.log");
  EXPECT_NE(traps.find("(16023)"), std::string::npos) << traps;
  EXPECT_NE(traps.find(std::string(kFca) + "3.3.1.1.6.1.2.5.0 = STRING: \"ZORVAN DLT VS80\""), std::string::npos)
      << traps;
  // Seen removed twice, the drive makes the list rebuild, which leaves it out.
  const std::string drive = std::string(kFca) + "3.3.1.1.10.1.2.5.0";
  EXPECT_NE(waitGet(drive, "No Such").find("No Such"), std::string::npos);
}

TEST_F(FibreAgentTraps, TapeCleaningAndSilenceAndABoxEventThatRebuildsTheList) {
  startServer("fibre-arrays.json");
  startFibreAgent();
  const std::string tape = std::string(kFca) + "3.3.1.1.";
  ASSERT_NE(waitGet(tape + "13.1.2.5.0", "INTEGER: 2").find("INTEGER: 2"), std::string::npos);

  sim->ctl("fibre tape FibreBoxA 1 5 clean on");
  std::string traps = trapsWith("(16024)");
  EXPECT_NE(waitGet(tape + "13.1.2.5.0", "INTEGER: 3").find("INTEGER: 3"), std::string::npos) << "condition";
  EXPECT_NE(get(tape + "10.1.2.5.0").find("INTEGER: 2"), std::string::npos) << "status stays ok";
  EXPECT_NE(get(tape + "11.1.2.5.0").find("INTEGER: 2"), std::string::npos) << "cleaning required";

  sim->ctl("fibre tape FibreBoxA 1 5 mute");
  EXPECT_NE(waitGet(tape + "10.1.2.5.0", "INTEGER: 5").find("INTEGER: 5"), std::string::npos) << "not answering";
  EXPECT_NE(get(tape + "13.1.2.5.0").find("INTEGER: 4"), std::string::npos);
  traps = trapsWith(tape + "10.1.2.5.0 = INTEGER: 5");
  EXPECT_NE(traps.find("(16023)"), std::string::npos) << traps;

  // A drive failure leaves a trap object; an event of class 5, code 0, detail 0 whose bytes 12 and
  // 13 are equal makes the next poll rebuild the list, which empties the directory first.
  const std::string registry = "/var/spool/zorvan/storage/registry/fca/";
  sim->ctl("fibre fail FibreBoxA 0 1");
  trapsWith(std::string(kFca) + "2.5.1.1.6.0 = INTEGER: 6");
  ASSERT_EQ(access((root / (registry + "trapphysstatus.0")).c_str(), F_OK), 0);
  sim->ctl("fibre event FibreBoxA 5 0 0 3 3");
  // The rebuild wipes the directory; made anew, the failed drive keeps its trap history and traps
  // no second time: the next trap is that of another drive failed after the rebuild.
  bool wiped = false;
  for (int waited = 0; waited < 30000 && !wiped; waited += 20) {
    wiped = access((root / (registry + "trapphysstatus.0")).c_str(), F_OK) != 0;
    if (!wiped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(wiped) << "the rebuild wipes the trap objects";
  sim->ctl("fibre fail FibreBoxA 0 2");
  const std::regex bay3("Trap \\(16016\\)[^\\n]*\\n[^\\n]*16\\.2\\.5\\.1\\.1\\.5\\.\\d+ = INTEGER: 3\\b");
  for (int waited = 0; waited < 30000; waited += 20) {
    traps = zrv::agenttest::readText(root / "/traps.log");
    if (std::regex_search(traps, bay3)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::regex_search(traps, bay3)) << traps;
  size_t driveTraps = 0;
  for (size_t at = traps.find("(16016)"); at != std::string::npos; at = traps.find("(16016)", at + 1)) ++driveTraps;
  EXPECT_EQ(driveTraps, 2u) << "the first drive's and the second's\n" << traps;
}

TEST_F(FibreAgentTraps, SwitchInABoxThatStopsAnsweringAndChangesItsAddress) {
  startServer("fibre-arrays.json");
  startFibreAgent();
  const std::string sw = std::string(kFca) + "4.1.1.1.";
  EXPECT_NE(waitGet(sw + "7.1", "10.1.2.3").find("\"10.1.2.3\""), std::string::npos);
  EXPECT_NE(get(sw + "4.1").find("INTEGER: 2"), std::string::npos) << "in box A's I/O slot 2";
  EXPECT_NE(get(sw + "12.1").find("INTEGER: 2"), std::string::npos) << "connected";
  // Its fibre attachment row: host controller 2, port 1, type 4, switch 1, port 1.
  const std::string row = walk(std::string(kSs) + "2.2.7.1.4");
  EXPECT_NE(row.find(".8.2.2.7.1.4.34078724 = "), std::string::npos) << row;

  sim->ctl("fibre switch FabricA mute");
  EXPECT_NE(waitGet(sw + "12.1", "INTEGER: 3").find("INTEGER: 3"), std::string::npos) << "the object stays";
  sim->ctl("fibre switch FabricA answer");
  sim->ctl("fibre switch FabricA ip 10.9.8.7");
  EXPECT_NE(waitGet(sw + "7.1", "10.9.8.7").find("\"10.9.8.7\""), std::string::npos) << "rebuilt with the new address";
}

} // namespace
