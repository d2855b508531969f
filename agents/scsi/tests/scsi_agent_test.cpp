// zmascsid on the default simulated server, met through its command line, its registry files and
// SNMP (snmpd with the zmaX master end and the storage peer manager), traps through snmptrapd.
#include "storage_agent_harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using zrv::agenttest::StorageAgentHarness;

// The closing dot lets a test append the rest of an object identifier directly; a walk of the
// whole subtree has to cut it off first.
constexpr const char *kScsi = "1.3.6.1.4.1.52807.5.";
constexpr const char *kRegistry = "/var/spool/zorvan/storage/registry";

// The first two messages are compared whole, closing newline included, so extra output also fails
// them.
TEST(ZmascsidCommandLine, RefusesBadArguments) {
  const std::string program = zrv::testing::builtProgram("zmascsid");
  EXPECT_EQ(zrv::snmptest::run({program, "-f"}), "zmascsid: insufficient arguments\n");
  EXPECT_EQ(zrv::snmptest::run({program, "-f", "-s", "MAYBE"}), "zmascsid: Bad set argument: MAYBE\n");
  std::string usage = zrv::snmptest::run({program, "-f", "-q"});
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: the option list after the first entry may change without breaking it.
  EXPECT_EQ(usage.rfind("zmascsid: Unknown command line option: q\nUSAGE zmascsid: \n  -p arg : Poll frequency", 0), 0u)
      << usage;
}

class ScsiAgent : public StorageAgentHarness {
protected:
  // The server has to run before the agent polls it. The wait then holds each test back until the
  // agent answers over SNMP, and a failed ASSERT here skips the test body and prints the agent's
  // error log.
  void SetUp() override {
    startServer("default.json");
    startAgent("zmascsid", {"-p", "1"});
    std::string answer = waitGet(std::string(kScsi) + "1.2.0", "INTEGER: 26");
    ASSERT_NE(answer.find("INTEGER: 26"), std::string::npos) << answer << zrv::agenttest::readText(root / "/agent.err");
  }
};

TEST_F(ScsiAgent, WalksShowTheSimulatedDevices) {
  // Rows below are matched by the tail of their identifier: column, then slot, bus index and, for
  // devices, id. So 3.3.1 is column 3 of the adapter in slot 3 on bus 1.
  std::string scsi = walk(std::string(kScsi).substr(0, std::string(kScsi).size() - 1));
  // Adapters: slots 3 and 4, bus indexes 1 and 2 from the ROM's port table, models 8 and 14.
  EXPECT_NE(scsi.find(".5.2.2.1.1.3.3.1 = INTEGER: 8"), std::string::npos) << scsi;
  EXPECT_NE(scsi.find(".5.2.2.1.1.3.4.2 = INTEGER: 14"), std::string::npos) << scsi;
  EXPECT_NE(scsi.find(".5.2.2.1.1.4.4.2 = STRING: \"1.03.\""), std::string::npos) << "message-passing firmware";
  // Disks with their inquiry data, sizes and rotational speeds.
  EXPECT_NE(scsi.find(".5.2.4.1.1.4.3.1.0 = STRING: \"BD03685A24\""), std::string::npos) << scsi;
  EXPECT_NE(scsi.find(".5.2.4.1.1.7.3.1.0 = INTEGER: 34732"), std::string::npos) << scsi;
  // The columns hold the bin from rotationalSpeed, not the rate: 15000 lies in 14901 to 15099 and
  // gives 4, 7200 lies in 7101 to 7299 and gives 2.
  EXPECT_NE(scsi.find(".5.2.4.1.1.38.3.1.1 = INTEGER: 4"), std::string::npos) << "15000 rpm";
  EXPECT_NE(scsi.find(".5.2.4.1.1.38.4.2.0 = INTEGER: 2"), std::string::npos) << "7200 rpm";
  EXPECT_NE(scsi.find(".5.2.4.1.1.35.3.1.0 = INTEGER: 2"), std::string::npos) << "internal enclosure placement";
  // The space after the last number ends the identifier, so an id such as 20 could not match by
  // accident.
  EXPECT_EQ(scsi.find(".5.2.4.1.1.4.3.1.2 "), std::string::npos) << "a disk not present";
  // The tape drive, its library (26 slots) and the library's drive list.
  EXPECT_NE(scsi.find("STRING: \"ZORVAN Ultrium 460\""), std::string::npos) << scsi;
  EXPECT_NE(scsi.find("STRING: \"ZORVAN MSL5026\""), std::string::npos) << scsi;
  // A changer at LUN 1 behind a tape drive is no library: the drive's magazine size is its slots.
  EXPECT_NE(scsi.find(".5.4.1.1.1.7.4.2.6.0 = INTEGER: 6"), std::string::npos) << scsi;
  // The closing dot covers every LUN under id 6, so no library row may exist there at all.
  EXPECT_EQ(scsi.find(".5.4.3.1.1.1.4.2.6."), std::string::npos) << scsi;
  EXPECT_NE(scsi.find(".5.4.3.1.1.12.4.2.5.0 = Hex-STRING: 04 02 04 00 04 02 06 00"), std::string::npos)
      << "the library's drive list\n" << scsi;
  EXPECT_NE(scsi.find(".5.4.1.1.1.18.4.2.6.0 = INTEGER: 2"), std::string::npos) << "a library drive";
  std::string enclosure = walk("1.3.6.1.4.1.52807.8");
  EXPECT_NE(enclosure.find("STRING: \"ZORVAN SS2AI DB\""), std::string::npos) << enclosure;
  EXPECT_NE(enclosure.find("STRING: \"E4SS0012\""), std::string::npos) << enclosure;
}

TEST_F(ScsiAgent, FailedDiskRaisesTrapsAndTheAdapterConditionFollows) {
  const std::string condition = std::string(kScsi) + "2.2.1.1.12.3.1";
  // The adapter must be seen as OK first, otherwise the later 4 would not prove a change.
  ASSERT_NE(waitGet(condition, "INTEGER: 2").find("INTEGER: 2"), std::string::npos);
  // The simulator counts controllers from 0: controller 0 is slot 3 port 1 and controller 1 is
  // slot 4 port 2. The second number is the device id.
  sim->ctl("scsi fail 0 1");
  ASSERT_TRUE(waitText("/agent.err", "Disk status changed from OK to Failed, slot 3 port 1 id 1\n"));
  // Column 30 is the last binding expected, so once it is in the log the ones before it can be
  // read too.
  ASSERT_TRUE(waitText("/traps.log", "52807.5.2.4.1.1.30.3.1.1"));
  std::string traps = zrv::agenttest::readText(root / "/traps.log");
  // Items 8, 0, 1, 2, 5, 3, 4, 29 of the disk object, in that order.
  const char *bound[] = {".5.2.4.1.1.9.3.1.1", ".5.2.4.1.1.1.3.1.1", ".5.2.4.1.1.2.3.1.1", ".5.2.4.1.1.3.3.1.1",
                         ".5.2.4.1.1.6.3.1.1", ".5.2.4.1.1.4.3.1.1", ".5.2.4.1.1.5.3.1.1", ".5.2.4.1.1.30.3.1.1"};
  // Each search starts where the previous identifier was found, which checks order as well as
  // presence. Columns are the item numbers plus one: item 8 is column 9, item 29 is column 30.
  size_t at = 0;
  for (const char *oid : bound) {
    size_t found = traps.find(oid, at);
    ASSERT_NE(found, std::string::npos) << oid << "\n" << traps;
    at = found;
  }
  EXPECT_NE(traps.find("5017"), std::string::npos) << traps;
  // Failed is disk status 3, for which diskCondition gives 4, and combine(2, 4) is 4. The same
  // value must also reach the agent's overall condition in 1.3.0.
  EXPECT_NE(waitGet(condition, "INTEGER: 4").find("INTEGER: 4"), std::string::npos);
  EXPECT_NE(waitGet(std::string(kScsi) + "1.3.0", "INTEGER: 4").find("INTEGER: 4"), std::string::npos);

  sim->ctl("scsi recover 0 1");
  ASSERT_TRUE(waitText("/agent.err", "Disk status changed from Failed to OK, slot 3 port 1 id 1\n"));
  // combine never lowers a 4, so a return to 2 shows that the condition is not simply folded onto
  // its old value.
  EXPECT_NE(waitGet(condition, "INTEGER: 2").find("INTEGER: 2"), std::string::npos);
}

TEST_F(ScsiAgent, HotAddedDiskRebuildsTheObjects) {
  const std::string file = root / (std::string(kRegistry) + "/scsi/hd.3.1.2");
  // Finding the file of a disk that is present proves the path is right, so the missing file
  // checked next means something.
  EXPECT_NE(access((root / (std::string(kRegistry) + "/scsi/hd.3.1.1")).c_str(), F_OK), -1);
  EXPECT_EQ(access(file.c_str(), F_OK), -1);
  sim->ctl("scsi add 0 2");
  std::string answer = waitGet(std::string(kScsi) + "2.4.1.1.4.3.1.2", "BD07287B4C");
  EXPECT_NE(answer.find("BD07287B4C"), std::string::npos) << answer;
  EXPECT_NE(access(file.c_str(), F_OK), -1);

  sim->ctl("scsi remove 0 2");
  // The text matches both of the SNMP tools' answers, no such object and no such instance.
  answer = waitGet(std::string(kScsi) + "2.4.1.1.4.3.1.2", "No Such");
  EXPECT_NE(answer.find("No Such"), std::string::npos) << answer;
  EXPECT_EQ(access(file.c_str(), F_OK), -1) << "the removed disk's file is gone";
}

TEST_F(ScsiAgent, LibraryDoorAndEnclosurePanelRaiseTraps) {
  // The peer manager mails each trap's text and sends the trap with its bindings.
  sim->ctl("scsi door 1 5 open");
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=5013\n\nTape library LIB0500123 door opened"))
      << zrv::agenttest::readText(root / "/mail.log") << zrv::agenttest::readText(root / "/agent.err")
      << zrv::agenttest::readText(root / "/zmastorpeerd.err");
  ASSERT_TRUE(waitText("/traps.log", "52807.5.4.3.1.1.11.4.2.5.0"));
  sim->ctl("scsi door 1 5 closed");
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=5014\n\nTape library LIB0500123 door closed"));
  // This sets byte 3 of the enclosure at id 15 to 4, the side panel bit in enclosureStatus. Bit 0,
  // the fan failure, stays clear, which is why no fan trap may follow.
  sim->ctl("scsi receive 0 15 3 4");
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=8013\n\nStorage system side panel is removed from unit."));
  sim->ctl("scsi receive 0 15 3 0");
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=8012\n\nStorage system side panel is re-installed on unit."));
  EXPECT_EQ(zrv::agenttest::readText(root / "/mail.log").find("Trap-ID=8008"), std::string::npos)
      << "the fans did not change";
}

TEST_F(ScsiAgent, FailurePredictionsAndAnUnreadableLibrary) {
  // The drive's self-test trigger (0x5D with 0xFF) is no prediction; a real one is status 8.
  sim->ctl("scsi predict 0 0 test");
  // Id 1 is changed after id 0, so its log line marks a poll that had the chance to see the
  // self-test trigger as well. Only then does the absence of a line for id 0 count.
  sim->ctl("scsi predict 0 1 failure");
  ASSERT_TRUE(waitText("/agent.err", "Disk status changed from OK to Predictive Failure, slot 3 port 1 id 1\n"));
  EXPECT_EQ(zrv::agenttest::readText(root / "/agent.err").find("id 0\n"), std::string::npos);
  EXPECT_NE(waitGet(std::string(kScsi) + "2.2.1.1.12.3.1", "INTEGER: 3").find("INTEGER: 3"), std::string::npos)
      << "a predicted failure degrades the adapter";

  sim->ctl("scsi fail 1 5");
  // Status 5 is Offline in kLibraryState, the word the agent's log uses below.
  ASSERT_TRUE(waitText("/mail.log", "Trap-ID=5018\n\nTape Library Status Changed: Status is now 5"));
  std::string libraryCondition = waitGet(std::string(kScsi) + "4.3.1.1.5.4.2.5.0", "INTEGER: 4");
  EXPECT_NE(libraryCondition.find("INTEGER: 4"), std::string::npos) << libraryCondition;
  sim->ctl("scsi predict 0 0 none"); // a later poll's mark in the log
  ASSERT_TRUE(waitText("/agent.err", "tape library status changed from Ok to Offline"));
  std::string mail = zrv::agenttest::readText(root / "/mail.log");
  // The first and last occurrence being the same means the text appears once, although several
  // polls may have seen the failed library.
  EXPECT_EQ(mail.find("Status is now 5"), mail.rfind("Status is now 5")) << "raised once";
}

TEST_F(ScsiAgent, BusyTapeStaysOkAndStopEndsCleanly) {
  sim->ctl("scsi busy 1 4 on");
  // The failing disk on the same controller serves as a marker: its log line shows that polling
  // went on after the tape became busy.
  sim->ctl("scsi fail 1 0");
  ASSERT_TRUE(waitText("/agent.err", "Disk status changed from OK to Failed, slot 4 port 2 id 0"));
  // A single read is enough here, since the status must not have moved from 2.
  std::string tape = get(std::string(kScsi) + "4.1.1.1.15.4.2.4.0");
  EXPECT_NE(tape.find("INTEGER: 2"), std::string::npos) << tape;
  EXPECT_EQ(zrv::agenttest::readText(root / "/agent.err").find("tape status changed"), std::string::npos);
  // The agent has to handle SIGTERM and exit with code 0; being killed by the signal would fail
  // WIFEXITED.
  int status = agent.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(access((root / (std::string(kRegistry) + "/scsi")).c_str(), F_OK), -1) << "the agent's directory is removed";
}

} // namespace
