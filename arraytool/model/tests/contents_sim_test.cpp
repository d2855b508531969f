// What a save does to drive contents, as modelcall meets it on the slot-1 controller of the default
// server (key 1): the renumbering save, the removal of a logical drive with its boot sector, ZUZO
// sectors and GPT headers wiped, the content probe, and the physical drives' preparation (system
// partition and boot record). The simulated controller's journal shows what reached it.
#include "sim_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

std::string hexOf(const std::vector<int> &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (int b : bytes)
    s += digits[(b >> 4) & 15], s += digits[b & 15];
  return s;
}

// The bytes of a journal line's trailing HEX.
std::vector<int> bytesOf(const std::string &line) {
  std::string hex = line.substr(line.rfind(' ') + 1);
  std::vector<int> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// "write ld 1 block 0" of a journal line "write ld 1 block 0 HEX"; other lines unchanged.
std::string headOf(const std::string &line) {
  return line.rfind("write ", 0) == 0 ? line.substr(0, line.rfind(' ')) : line;
}

class ContentsSim : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  std::unique_ptr<zrv::testing::SimProcess> sim;

  // The default server with the slot-1 controller changed by `edit`.
  void start(const std::function<void(json &controller)> &edit = {}) {
    json file = json::parse(defaultServer());
    if (edit)
      edit(file["wexa"]["controllers"][0]);
    sim = std::make_unique<zrv::testing::SimProcess>(root.path(), file.dump());
  }
  ModelcallRun modelcall(const std::string &args) { return runModelcall(root.path(), args); }
  // The journal since the last look, without the lock's lines and the resumption of background
  // activity that every reading of the controller sends.
  std::vector<std::string> journal() {
    std::vector<std::string> kept;
    for (const std::string &line : linesStartingWith(sim->ctl("wexa journal 0"), ""))
      if (line.rfind("0xD4 ", 0) != 0 && line != "0x99")
        kept.push_back(line);
    return kept;
  }
  std::vector<std::string> heads() {
    std::vector<std::string> out;
    for (const std::string &line : journal())
      out.push_back(headOf(line));
    return out;
  }
};

// The slot-1 controller as a model that renumbers its logical drives (the default server's
// model cannot: it refuses).
TEST_F(ContentsSim, ASavedSwapSendsOnlyTheOrderRecord) {
  start();
  EXPECT_EQ(modelcall("--save reorder 1 swap 0 1").out, "refused 1105\n");
  sim.reset();
  start([](json &c) { c["subsystem_id"] = "0x4070"; });
  sim->ctl("wexa journal 0 clear");
  ModelcallRun run = modelcall("--save reorder 1 swap 0 1");
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<int> order = {1, 0};
  for (int i = 2; i < 32; ++i)
    order.push_back(i);
  EXPECT_EQ(journal(), (std::vector<std::string>{"0x56 " + hexOf(order)}));

  std::vector<std::string> drives = linesStartingWith(modelcall("dump 1").out, "ld ");
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].rfind("ld 1 array 0 raid 3 ", 0), 0u) << drives[0];
  EXPECT_NE(drives[0].find(" start 0 "), std::string::npos) << drives[0];
  EXPECT_EQ(drives[1].rfind("ld 0 array 0 raid 0 ", 0), 0u) << drives[1];
  EXPECT_NE(drives[1].find(" start 4096000 "), std::string::npos) << drives[1];
}

// Logical drive 1 (RAID 0, 6,136,320 sectors) holds a ZUZO sector at 2 and GPT headers at 1
// (alternate location 0) and at its last sector.
TEST_F(ContentsSim, ADeletedDriveLosesWhatAnOperatingSystemWouldRecognise) {
  start([](json &c) {
    c["logical_drives"][1]["sectors"] = json::array({{{"block", 2}, {"text", "HBlk"}},
                                                    {{"block", 1}, {"text", "EFI PART"}},
                                                    {{"block", 6136319}, {"text", "EFI PART"}}});
    c["logical_drives"][0]["sectors"] =
        json::array({{{"block", 0}, {"offset", 450}, {"hex", "07"}}, {{"block", 0}, {"offset", 510}, {"hex", "55AA"}}});
  });
  EXPECT_EQ(modelcall("probe 1 1").out, "partition no zuzo yes gpt yes\n");
  EXPECT_EQ(modelcall("probe 1 0").out, "partition yes zuzo no gpt no\n");
  ModelcallRun missing = modelcall("delete 1 5");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "modelcall: no logical drive 5\n");

  sim->ctl("wexa journal 0 clear");
  ModelcallRun run = modelcall("--save delete 1 1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "deleted ld 1\n");
  std::vector<std::string> lines = journal();
  std::vector<std::string> expected = {"write ld 1 block 0", "write ld 1 block 2", "write ld 1 block 1",
                                       "write ld 1 block 6136319", "0x51 ld 1"};
  ASSERT_GE(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(headOf(lines[i]), expected[i]);
  std::vector<int> boot = bytesOf(lines[0]);
  ASSERT_EQ(boot.size(), 512u);
  EXPECT_EQ(boot[510], 0xDE);
  EXPECT_EQ(boot[511], 0xAD);
  EXPECT_EQ(bytesOf(lines[1])[0], 'D') << "DBlk";
  for (std::size_t i : {2u, 3u}) {
    std::vector<int> header = bytesOf(lines[i]);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 8), "DEADDEAD") << lines[i].substr(0, 40);
  }
  for (std::size_t i = expected.size(); i < lines.size(); ++i)
    EXPECT_EQ(lines[i].find("write ld 0"), std::string::npos) << "drive 0 keeps its contents: " << lines[i];

  std::vector<std::string> drives = linesStartingWith(modelcall("dump 1").out, "ld ");
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].rfind("ld 0 ", 0), 0u);
}

// Drive 0:0 (71,132,000 blocks: 255 heads, 63 sectors) with 2,050 reserved blocks gets its
// system partition and boot record; drives without reserved blocks get nothing; a drive whose
// reserved blocks end before block 63 gets no boot record.
TEST_F(ContentsSim, PreparationWritesTheSystemPartitionAndBootRecord) {
  start([](json &c) {
    c["drives"][0]["reserved_blocks"] = 2050;
    c["drives"][4]["reserved_blocks"] = 63;
  });
  sim->ctl("wexa journal 0 clear");
  ModelcallRun run = modelcall("prepare 1");
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<std::string> lines = journal();
  std::vector<std::string> found;
  for (const std::string &line : lines)
    found.push_back(headOf(line));
  EXPECT_EQ(found, (std::vector<std::string>{"write pd 0:0 block 0", "write pd 0:0 block 63", "write pd 0:4 block 0"}));
  ASSERT_FALSE(lines.empty());
  std::vector<int> block0 = bytesOf(lines[0]);
  ASSERT_EQ(block0.size(), 512u);
  EXPECT_EQ(std::vector<int>(block0.begin() + 478, block0.begin() + 494),
            (std::vector<int>{0x00, 0x01, 0x01, 0x00, 0x12, 0xFE, 0x3F, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x82, 0x3E, 0x00, 0x00}));
  EXPECT_EQ(std::vector<int>(block0.begin() + 446, block0.begin() + 478), std::vector<int>(32, 0));
  EXPECT_EQ(block0[510], 0x55);
  EXPECT_EQ(block0[511], 0xAA);
}

TEST_F(ContentsSim, AFreshMakersDriveIsInitialisedFirst) {
  start([](json &c) {
    c["drives"][1]["reserved_blocks"] = 2050;
    c["drives"][1]["stamp"] = 0;
  });
  sim->ctl("wexa journal 0 clear");
  ASSERT_EQ(modelcall("prepare 1").status, 0);
  EXPECT_EQ(heads(), (std::vector<std::string>{"0xA0", "0xA4", "write pd 0:1 block 0", "write pd 0:1 block 63"}));
}

} // namespace
