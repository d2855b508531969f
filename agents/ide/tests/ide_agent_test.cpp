// zmaided on the default simulated server and on the IDE RAID server, met through SNMP (snmpd, the
// storage peer manager, snmptrapd), the mailed trap texts and its registry files.
#include "storage_agent_harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using zrv::agenttest::StorageAgentHarness;

// The trailing dot lets a test append a bare suffix such as 2.4.1.1.11.2.2; the walks spell the
// same subtree without it.
constexpr const char *kIde = "1.3.6.1.4.1.52807.14.";

// Fixture that brings up a simulated server and then the agent, and hands over to the test only
// after one chosen object answers with an integer.
class IdeAgent : public StorageAgentHarness {
protected:
  // `ready` is an OID suffix below kIde. It should name an object published late enough that the
  // rows the test reads next are there too.
  void start(const std::string &server, const std::string &ready) {
    startServer(server);
    startAgent("zmaided", {"-p", "1"});
    std::string answer = waitGet(std::string(kIde) + ready, "INTEGER");
    ASSERT_NE(answer.find("INTEGER"), std::string::npos) << answer << zrv::agenttest::readText(root / "/agent.err");
  }
};

TEST_F(IdeAgent, DisksAndCdRomOfTheDefaultServer) {
  start("default.json", "2.4.1.1.11.2.2");
  EXPECT_NE(get(std::string(kIde) + "1.2.0").find("INTEGER: 6"), std::string::npos);
  std::string ide = walk("1.3.6.1.4.1.52807.14");
  // hdf: controller 2, drive 2, channel 2 (primary), number 3 (slave).
  EXPECT_NE(ide.find(".14.2.4.1.1.11.2.2 = INTEGER: 2"), std::string::npos) << ide;
  // Both published numbers are one above those of drivePlace: 'f' gives k = 5, so channel 1 and
  // unit 2 there, but 2 and 3 here.
  EXPECT_NE(ide.find(".14.2.4.1.1.12.2.2 = INTEGER: 3"), std::string::npos) << ide;
  EXPECT_NE(ide.find(".14.2.4.1.1.3.1.1 = STRING: \"ZORVAN ATA 40GB ST340014A\""), std::string::npos) << ide;
  // The division drops the remainder, so sector counts from 78163968 to 78166015 give 38166.
  EXPECT_NE(ide.find(".14.2.4.1.1.8.1.1 = INTEGER: 38166"), std::string::npos) << "sectors / 2048";
  // transferMode finds active byte 32 at index 5 of its Ultra DMA codes and returns 10 + 5.
  EXPECT_NE(ide.find(".14.2.4.1.1.10.1.1 = INTEGER: 15"), std::string::npos) << "Ultra DMA 5";
  EXPECT_NE(ide.find(".14.2.4.1.1.6.1.1 = INTEGER: 2"), std::string::npos) << ide;
  // hdc: the CD-ROM, indexes 1 and 3, and its identity object 1.
  EXPECT_NE(ide.find(".14.2.5.1.1.3.1.3 = STRING: \"ZORVAN CD-224E\""), std::string::npos) << ide;
  EXPECT_NE(ide.find(".14.2.5.1.1.4.1.3 = STRING: \"9.0Q\""), std::string::npos) << ide;
  EXPECT_NE(ide.find(".14.2.2.1.1.2.1 = STRING: \"ZORVAN CD-224E\""), std::string::npos) << ide;
  // The model in kControllers has 52 characters, so the published text loses its last three.
  EXPECT_NE(ide.find(".14.2.3.1.1.3.1 = STRING: \"Integrated Ultra ATA/100 Dual Channel IDE Control\""),
            std::string::npos) << "49 characters at most\n" << ide;
  EXPECT_NE(ide.find(".14.2.3.1.1.4.2 = STRING: \"v 02\""), std::string::npos) << ide;
}

TEST_F(IdeAgent, SmartValueAtItsThresholdRaisesTheDiskTrap) {
  start("default.json", "2.4.1.1.11.2.2");
  // smartStatus treats a value equal to its threshold as failed, so the value need not fall below
  // it.
  sim->ctl("ide smart hdf 5 36");
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=14004\n\nATA Disk Status Changes"));
  // This waits for the last item of the list below, so that the log read next already holds the
  // ones before it.
  ASSERT_TRUE(waitText("/traps.log", ".14.2.4.1.1.12.2.2"));
  std::string traps = zrv::agenttest::readText(root / "/traps.log");
  size_t at = 0;
  // Each search starts at the previous hit, so the loop checks the order of the bound items as
  // well as their presence.
  for (const char *oid : {".14.2.4.1.1.1.2.2", ".14.2.4.1.1.2.2.2", ".14.2.4.1.1.3.2.2", ".14.2.4.1.1.4.2.2",
                          ".14.2.4.1.1.5.2.2", ".14.2.4.1.1.6.2.2", ".14.2.4.1.1.11.2.2", ".14.2.4.1.1.12.2.2"}) {
    size_t found = traps.find(oid, at);
    ASSERT_NE(found, std::string::npos) << oid << "\n" << traps;
    at = found;
  }
  EXPECT_NE(waitGet(std::string(kIde) + "2.4.1.1.6.2.2", "INTEGER: 3").find("INTEGER: 3"), std::string::npos);
  // hdf sits on controller 2, so its condition shows in that controller's row.
  EXPECT_NE(waitGet(std::string(kIde) + "2.3.1.1.2.2", "INTEGER: 3").find("INTEGER: 3"), std::string::npos)
      << "the controller's condition";

  // A disk whose node no longer opens is failed.
  sim->ctl("ide fail hda");
  ASSERT_TRUE(waitText("/agent.err", "Open disk /dev/hda failed\n"));
  // hda is drive 1 of controller 1, hence index 1.1; a disk that cannot be opened gets 4, where
  // the SMART verdict gave 3.
  EXPECT_NE(waitGet(std::string(kIde) + "2.4.1.1.6.1.1", "INTEGER: 4").find("INTEGER: 4"), std::string::npos);
}

TEST_F(IdeAgent, RaidMemberRebuildingRaisesDiskAndLogicalDriveTraps) {
  start("ideraid.json", "2.6.1.1.5.1.1");
  std::string ide = walk("1.3.6.1.4.1.52807.14");
  EXPECT_NE(ide.find(".14.2.6.1.1.3.1.1 = INTEGER: 2"), std::string::npos) << "level code 1 + 1\n" << ide;
  EXPECT_NE(ide.find(".14.2.6.1.1.7.1.1 = Hex-STRING: 01 02"), std::string::npos) << ide;
  EXPECT_NE(ide.find(".14.2.4.1.1.14.1.4 = INTEGER: 2"), std::string::npos) << "drive 4 is the spare\n" << ide;
  EXPECT_NE(ide.find(".14.2.3.1.1.4.1 = STRING: \"2.31.01 12/05\""), std::string::npos) << "option ROM version\n" << ide;
  EXPECT_NE(zrv::agenttest::readText(root / "/agent.out").find("Probe Information => AMI IDE, Controller Index = 0"),
            std::string::npos);

  // The simulator's command counts drives from 0 while the published tables count from 1, so drive
  // 1 here is drive 2 in the checks below.
  sim->ctl("ide raid drive 1 14");
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=14005\n\nIDE Logical Drive Status Changes"));
  EXPECT_TRUE(waitText("/mail.log", "Trap-ID=14004\n\nATA Disk Status Changes"));
  // The trap binds the items of its trap object: the RAID controller's model and slot, the
  // logical drive's controller, index and status.
  EXPECT_TRUE(waitText("/traps.log", "52807.14.2.3.1.1.3.0 = STRING: \"AMI Controller\""))
      << zrv::agenttest::readText(root / "/traps.log");
  // logicalDriveStatus turns raw array status 14 into 4.
  EXPECT_NE(waitGet(std::string(kIde) + "2.6.1.1.5.1.1", "INTEGER: 4").find("INTEGER: 4"), std::string::npos);
  EXPECT_NE(get(std::string(kIde) + "2.6.1.1.10.1.1").find("INTEGER: 2"), std::string::npos) << "the rebuilding drive";
  // The agent changes into the registry root at start and uses relative paths there, so the trap's
  // file appears under the harness root.
  EXPECT_EQ(access((root / "/var/spool/zorvan/storage/registry/ide/trap14005.0").c_str(), F_OK), 0);

  // A spare that leaves the driver's reports is failed once it has been missing from two of them.
  sim->ctl("ide raid spare 3 off");
  // Spare 3 in the simulator's count is published as drive 4. The polling wait leaves time for the
  // two reports that must lack it.
  EXPECT_NE(waitGet(std::string(kIde) + "2.4.1.1.6.1.4", "INTEGER: 4").find("INTEGER: 4"), std::string::npos);

  sim->ctl("ide raid array 1 2");
  // Raw status 2 becomes logical drive status 3 and then condition 3; array 1 is published at
  // index 2.
  EXPECT_NE(waitGet(std::string(kIde) + "2.6.1.1.6.1.2", "INTEGER: 3").find("INTEGER: 3"), std::string::npos);
  // raidCondition gives 3 for raw status 2, whereas a rebuilding array (14) gives only 2.
  EXPECT_NE(waitGet(std::string(kIde) + "2.3.1.1.2.1", "INTEGER: 3").find("INTEGER: 3"), std::string::npos);
}

} // namespace
