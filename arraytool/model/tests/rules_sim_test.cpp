// The drive, tape and reorder behaviour of the simulated controllers as the array tool and the
// device-access library's test driver meet it: identify fields from the server file, transfer
// and location in `modelcall dump`, tapes, the renumbering command and its journal, block writes
// in the journal, and the array and controller faults of odd member sizes and versions.
#include "sim_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using nlohmann::json;

std::string runCommand(const std::string &command, int *status = nullptr) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p)
    return out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, p))
    out.append(buffer, n);
  int s = pclose(p);
  if (status)
    *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

std::vector<std::string> lines(const std::string &text, const std::string &prefix) {
  return linesStartingWith(text, prefix);
}

std::string hexBytes(const std::vector<int> &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (int b : bytes)
    s += digits[(b >> 4) & 15], s += digits[b & 15];
  return s;
}

// The default server with the first controller's drives, tapes and second controller's member
// sizes changed by `edit`.
std::string server(void (*edit)(json &controllers)) {
  json file = json::parse(defaultServer());
  edit(file["wexa"]["controllers"]);
  return file.dump();
}

class RulesSim : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  std::unique_ptr<zrv::testing::SimProcess> sim;

  void start(const std::string &file) { sim = std::make_unique<zrv::testing::SimProcess>(root.path(), file); }
  std::string modelcall(const std::string &args, int *status = nullptr) {
    return runCommand("ZRV_ROOT='" + root.path() + "' '" ZRV_BIN_DIR "/modelcall' " + args + " 2>&1", status);
  }
  std::string yska(const std::string &args) {
    return runCommand("ZRV_ROOT='" + root.path() + "' LD_LIBRARY_PATH='" ZRV_LIB_DIR "' '" ZRV_BIN_DIR "/yskacall' " +
                      args + " 2>&1");
  }
};

TEST_F(RulesSim, DriveIdentifyFieldsTransferLocationAndTapes) {
  start(server([](json &c) {
    json &d = c[0]["drives"];
    d[0]["transfer"] = 0x08; // fast only, narrow
    d[0]["capabilities"] = 0;
    d[1]["flags"] = "0x88";  // the mode above ultra3
    d[2]["box"] = 32;        // no valid box
    d[3]["bay"] = 255;       // no bay
    d[4]["reserved_blocks"] = 2050;
    c[0]["tapes"] = json::array({{{"bus", 1}, {"target", 5}, {"vendor", "ZORVAN"}, {"product", "ULTRIUM3"},
                                  {"serial", "TP0001"}, {"status", 0}},
                                 {{"bus", 1}, {"target", 6}, {"vendor", "ZORVAN"}, {"product", "ULTRIUM3"},
                                  {"serial", "TP0002"}, {"status", 2}},
                                 {{"bus", 1}, {"target", 7}, {"product", "DAT72"}, {"status", 0}}});
  }));
  int status = -1;
  std::string out = modelcall("dump 1", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> drives = lines(out, "drive ");
  ASSERT_EQ(drives.size(), 6u) << out;
  // This controller's family takes no part in location reporting: every location is unknown
  // (the drive tests cover the known ones).
  const std::string ends[] = {
      " transfer 1 width 0/0 box 0 bay 1 location unknown",
      " transfer 5 width 1/1 box 0 bay 2 location unknown",
      " transfer 3 width 1/1 box 255 bay 3 location unknown",
      " transfer 3 width 1/1 box 0 bay 255 location unknown",
      " transfer 3 width 1/1 box 0 bay 5 location unknown",
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string &line = drives[i];
    ASSERT_GE(line.size(), ends[i].size());
    EXPECT_EQ(line.substr(line.size() - ends[i].size()), ends[i]) << line;
  }
  EXPECT_NE(drives[4].find(" usable 71129950 "), std::string::npos) << drives[4];
  EXPECT_EQ(lines(out, "tape "), (std::vector<std::string>{
                                      "tape 1:5 errors - status 0 serial TP0001 product ULTRIUM3 vendor ZORVAN",
                                      "tape 1:6 errors - status 2",
                                      "tape 1:7 errors - status 0 product DAT72",
                                  }));
}

TEST_F(RulesSim, RenumberingCommandJournalsItsRecordAndRefusesNonPermutations) {
  start(defaultServer());
  std::vector<int> swapped = {1, 0};
  for (int i = 2; i < 32; ++i)
    swapped.push_back(i);
  std::vector<int> repeated = swapped;
  repeated[5] = 4;
  EXPECT_EQ(sim->ctl("wexa journal 0 clear"), "");
  EXPECT_EQ(yska("ReorderLogicalDrives 150 in:" + hexBytes(repeated)).find("status 0 "), std::string::npos);
  EXPECT_EQ(sim->ctl("wexa journal 0"), "") << "a refused record changes nothing";
  ASSERT_NE(yska("ReorderLogicalDrives 150 in:" + hexBytes(swapped)).find("status 0 "), std::string::npos);
  EXPECT_EQ(sim->ctl("wexa journal 0"), "0x56 " + hexBytes(swapped) + "\n");
  std::string out = modelcall("dump 1");
  std::vector<std::string> drives = lines(out, "ld ");
  ASSERT_EQ(drives.size(), 2u) << out;
  EXPECT_EQ(drives[0].rfind("ld 1 array 0 raid 3 ", 0), 0u) << drives[0];
  EXPECT_NE(drives[0].find(" start 0 "), std::string::npos) << drives[0];
  EXPECT_EQ(drives[1].rfind("ld 0 array 0 raid 0 ", 0), 0u) << drives[1];
  EXPECT_NE(drives[1].find(" start 4096000 "), std::string::npos) << drives[1];
}

// Without --save the editing command only plans: it prints the record and sends no configuration,
// reorder or block write. The slot-1 controller is made a model that renumbers its drives.
TEST_F(RulesSim, ReorderCommandPlansOnTheWorkingCopy) {
  start(server([](json &c) { c[0]["subsystem_id"] = "0x4070"; }));
  std::string identity;
  for (int i = 0; i < 32; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02X", i);
    identity += byte;
  }
  struct Case {
    std::string args;
    int status;
    std::string out; // the start of the output
  } cases[] = {
      {"reorder 1 swap 0 1", 0, "order 01 00 02 03 "},
      {"reorder 1 compact", 0, "order" + identity + "\n"},
      {"reorder 1 reset", 0, "order" + identity + "\n"},
      {"reorder 1 swap 0 32", 1, "modelcall: reorder positions are 0-31"},
      {"reorder 1 swap 0", 2, "modelcall: reorder KEY swap A B | compact | reset"},
      {"reorder 1", 2, "usage: modelcall"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sim->ctl("wexa journal 0 clear"), "");
    int status = -1;
    std::string out = modelcall(c.args, &status);
    EXPECT_EQ(status, c.status) << c.args << ": " << out;
    EXPECT_EQ(out.rfind(c.out, 0), 0u) << c.args << ": " << out;
    for (const std::string &line : lines(sim->ctl("wexa journal 0"), ""))
      for (const char *changing : {"0x56", "0x51", "0x54", "write "})
        EXPECT_NE(line.rfind(changing, 0), 0u) << c.args << ": " << line;
  }
}

TEST_F(RulesSim, BlockWritesAreJournalledWithTheirBytes) {
  start(defaultServer());
  std::vector<int> block(512, 0);
  block[510] = 0xDE, block[511] = 0xAD;
  std::string data = hexBytes(block);
  EXPECT_EQ(sim->ctl("wexa journal 0 clear"), "");
  ASSERT_NE(yska("BMICWriteLogDrv 150 1 0 in:" + data + " 512").find("status 0 "), std::string::npos);
  ASSERT_NE(yska("WriteLogDrv 150 1 2 in:" + data + " 512").find("status 0 "), std::string::npos);
  ASSERT_NE(yska("WritePhysicalBlock 150 0 4 63 in:" + data + " 512").find("status 0 "), std::string::npos);
  EXPECT_EQ(sim->ctl("wexa journal 0"), "write ld 1 block 0 " + data + "\nwrite ld 1 block 2 " + data +
                                            "\nwrite pd 0:4 block 63 " + data + "\n");
}

TEST_F(RulesSim, MembersTooBigInSinglePrecisionAndVersionsAboveSeven) {
  struct Case {
    std::uint32_t larger;
    std::string faults;
  } cases[] = {{157712210, "array 0 faults 1034(0:1),1046"}, {157712208, "array 0 faults 1046"}};
  for (const Case &c : cases) {
    static std::uint32_t larger;
    larger = c.larger;
    sim.reset();
    start(server([](json &controllers) {
      json &d = controllers[1]["drives"];
      d[0]["blocks"] = 143374738;
      d[1]["blocks"] = larger;
      d[2]["blocks"] = 143374738; // the spare as large as the smaller member
    }));
    std::string out = modelcall("faults 2");
    std::vector<std::string> arrays = lines(out, "array 0 ");
    ASSERT_EQ(arrays.size(), 1u) << out;
    EXPECT_EQ(arrays[0], c.faults) << out;
  }

  // Version byte 82 of logical drive 0 set to 8 behind the tool's back: the controller's faults
  // name 1055.
  std::string sensed = yska("SenseConfiguration 150 0 out:512");
  std::size_t at = sensed.find("buf2 ");
  ASSERT_NE(at, std::string::npos) << sensed;
  std::string digits;
  for (std::size_t i = at + 5; i < sensed.size() && digits.size() < 1024; ++i)
    if (std::isxdigit(static_cast<unsigned char>(sensed[i])))
      digits += sensed[i];
  ASSERT_EQ(digits.size(), 1024u);
  digits.replace(2 * 82, 2, "08");
  ASSERT_NE(yska("SetConfiguration 150 0 in:" + digits).find("status 0 "), std::string::npos);
  std::string out = modelcall("faults 1");
  std::vector<std::string> controller = lines(out, "controller 1 ");
  ASSERT_EQ(controller.size(), 1u) << out;
  EXPECT_NE(controller[0].find("1055"), std::string::npos) << controller[0];
}

} // namespace
