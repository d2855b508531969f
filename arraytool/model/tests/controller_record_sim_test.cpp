// The simulated controllers take a logical-drive record as the array tool sends it: set (0x51)
// and change (0x54) configuration through libYSKA's test driver, read back with sense
// configuration; and the journal of accepted commands through `zrvsim ctl`.
#include "sim_fixture.h"
#include "byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Record = std::vector<std::uint8_t>;

std::string runCommand(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p)
    return out;
  char line[1024];
  while (std::fgets(line, sizeof line, p))
    out += line;
  pclose(p);
  return out;
}

std::string hex(const Record &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The bytes of one buffer argument in the driver's output ("bufN" then hexadecimal lines).
Record dumped(const std::string &out, const std::string &label) {
  std::size_t at = out.find(label + " ");
  Record bytes;
  if (at == std::string::npos)
    return bytes;
  std::string digits;
  for (std::size_t i = at + label.size(); i < out.size(); ++i) {
    char c = out[i];
    if (c == '\n' && (i + 1 >= out.size() || out[i + 1] != ' '))
      break;
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

void put16(Record &r, std::size_t at, std::uint32_t v) { zrv_put_le16(&r[at], std::uint16_t(v)); }
void put32(Record &r, std::size_t at, std::uint32_t v) { zrv_put_le32(&r[at], v); }
std::uint32_t get32(const Record &r, std::size_t at) { return zrv_le32(&r[at]); }

// A new drive's record as the tool writes it: members on bus 0 (both map forms), the level, the
// stripe, the start and a 255-head geometry of `cylinders` x `sectors`; 74 and 78 left 0.
Record newRecord(std::vector<unsigned> targets, std::uint8_t level, std::uint16_t stripe, std::uint32_t start,
                 std::uint16_t cylinders, std::uint8_t sectors = 32) {
  Record r(512, 0);
  put32(r, 0, 0x5EC0D001);
  put16(r, 4, 2);
  r[6] = 2;
  put16(r, 10, std::uint16_t(targets.size()));
  r[12] = level;
  for (unsigned t : targets) {
    r[46] |= std::uint8_t(1u << t);
    r[98] |= std::uint8_t(1u << t);
  }
  put16(r, 50, stripe);
  put16(r, 62, 0xFD00);
  put32(r, 66, start);
  r[72] = 4;
  r[86] = 1;
  std::uint8_t *g = r.data() + 30;
  put16(r, 30, cylinders);
  g[2] = 255;
  g[5] = g[6] = 0xFF;
  g[8] = 8;
  put16(r, 42, cylinders);
  g[14] = sectors;
  unsigned sum = 0;
  for (int i = 0; i < 15; ++i)
    sum += g[i];
  g[15] = std::uint8_t(0x100 - (sum & 0xFF));
  return r;
}

class ControllerRecordSim : public DefaultServerTest {
protected:
  std::string yska(const std::string &args) {
    return runCommand("ZRV_ROOT='" + root.path() + "' LD_LIBRARY_PATH='" ZRV_LIB_DIR "' '" ZRV_BIN_DIR "/yskacall' " +
                      args + " 2>&1");
  }
  // Sends a record to logical drive `ld` of the slot-1 controller (handle 150); true when accepted.
  bool send(const char *command, int ld, const Record &r) {
    std::string out = yska(std::string(command) + " 150 " + std::to_string(ld) + " in:" + hex(r));
    return out.find("status 0 ") != std::string::npos;
  }
  Record sense(int ld) {
    std::string out = yska("SenseConfiguration 150 " + std::to_string(ld) + " out:512");
    EXPECT_NE(out.find("status 0 "), std::string::npos) << out;
    return dumped(out, "buf2");
  }
  std::string modelcall(const std::string &args) {
    return runCommand("ZRV_ROOT='" + root.path() + "' '" ZRV_BIN_DIR "/modelcall' " + args + " 2>&1");
  }
};

// Drive numbers and sizes on the slot-1 controller of the default server: drives 0:0-0:4 hold
// 71,132,000 sectors; logical drives 0 and 1 take 6,144,000 of them from the start of 0:0-0:2.
TEST_F(ControllerRecordSim, SetConfigurationDerivesTheSizeAndTheSpacePerMember) {
  Record big = newRecord({4}, 0, 32, 0, 0);
  big[87] |= 1;
  put32(big, 16, 2000000); // a large drive's size is the u64 at 16
  struct Case {
    const char *name;
    int ld;
    Record record;
    std::uint32_t size, perMember;
  } cases[] = {
      {"RAID 5 on three members", 2, newRecord({0, 1, 2}, 3, 32, 6144000, 1000), 8160000, 4080000},
      // 255 x 32 x 7 = 57,120 sectors: 1,785 stripes do not share out over 2 data drives.
      {"RAID 5, one stripe more", 3, newRecord({0, 1, 2}, 3, 32, 10224000, 7), 57120, 28576},
      {"RAID 1 pair", 4, newRecord({3, 4}, 2, 16, 0, 10), 81600, 81600},
      {"large-size flag", 5, big, 2000000, 2000000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(send("SetConfiguration", c.ld, c.record));
    Record back = sense(c.ld);
    ASSERT_EQ(back.size(), 512u);
    EXPECT_EQ(get32(back, 74), c.size);
    EXPECT_EQ(get32(back, 78), c.perMember);
    Record expected = c.record;
    put32(expected, 74, c.size);
    put32(expected, 78, c.perMember);
    EXPECT_EQ(hex(back), hex(expected)) << "no other byte changes";
  }
}

TEST_F(ControllerRecordSim, ARecordPastAMembersEndIsRefusedAndNothingStored) {
  ASSERT_TRUE(send("SetConfiguration", 2, newRecord({0, 1, 2}, 3, 32, 6144000, 1000)));
  Record two = sense(2);
  // 4,080,000 sectors per member from 67,052,001 end one sector past 71,132,000.
  EXPECT_FALSE(send("SetConfiguration", 3, newRecord({0, 1, 2}, 3, 32, 67052001, 1000)));
  EXPECT_EQ(hex(sense(3)), std::string(1024, '0'));
  EXPECT_TRUE(send("SetConfiguration", 3, newRecord({0, 1, 2}, 3, 32, 67052000, 1000))) << "ends on the last sector";
  EXPECT_FALSE(send("ChangeConfiguration", 2, newRecord({0, 1, 2}, 3, 32, 6144000, 65000)));
  EXPECT_EQ(hex(sense(2)), hex(two)) << "a refused change leaves the drive as it was";
}

TEST_F(ControllerRecordSim, AChangeKeepsTheDataAndANewDriveStartsEmpty) {
  Record block(512, 0);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = std::uint8_t(i * 7 + 3);
  Record zeros(512, 0);
  auto read = [&](int ld) { return dumped(yska("ReadLogDrv 150 " + std::to_string(ld) + " 9 out:512 512"), "buf3"); };
  auto write = [&](int ld) { yska("WriteLogDrv 150 " + std::to_string(ld) + " 9 in:" + hex(block) + " 512"); };

  Record record = newRecord({0, 1, 2}, 3, 32, 6144000, 1000);
  ASSERT_TRUE(send("SetConfiguration", 2, record));
  write(2);
  ASSERT_EQ(hex(read(2)), hex(block));
  Record grown = newRecord({0, 1, 2}, 3, 32, 6144000, 2000);
  ASSERT_TRUE(send("ChangeConfiguration", 2, grown));
  EXPECT_EQ(get32(sense(2), 74), 16320000u);
  EXPECT_EQ(hex(read(2)), hex(block)) << "a change keeps the drive's data";

  // Drive 0's blocks, then a change of an unconfigured number: that drive starts empty.
  write(0);
  ASSERT_TRUE(send("ChangeConfiguration", 3, newRecord({3}, 0, 32, 0, 100)));
  EXPECT_EQ(hex(read(3)), hex(zeros));
  // A set with a new identity replaces the drive: its data goes.
  Record replaced = grown;
  put32(replaced, 0, 0x5EC0D002);
  ASSERT_TRUE(send("SetConfiguration", 2, replaced));
  EXPECT_EQ(hex(read(2)), hex(zeros));
  EXPECT_EQ(hex(read(0)), hex(block)) << "other drives keep theirs";
}

// A layout stored on the controller is shown as it is: logical drive 1 moved onto drive 0's
// sectors behind the tool's back stays there on a load, and the array reports the overlap.
TEST_F(ControllerRecordSim, AStoredOverlapIsLoadedAsItIsAndReported) {
  Record one = sense(1);
  ASSERT_EQ(one.size(), 512u);
  put32(one, 66, 1024000);
  ASSERT_TRUE(send("SetConfiguration", 1, one));
  std::string dump = modelcall("dump 1");
  std::size_t at = dump.find("ld 1 ");
  ASSERT_NE(at, std::string::npos) << dump;
  std::string line = dump.substr(at, dump.find('\n', at) - at);
  EXPECT_NE(line.find(" start 1024000"), std::string::npos) << line;
  std::string faults = modelcall("faults 1");
  at = faults.find("array 0 faults ");
  ASSERT_NE(at, std::string::npos) << faults;
  EXPECT_NE(faults.substr(at, faults.find('\n', at) - at).find("1044"), std::string::npos) << faults;
}

TEST_F(ControllerRecordSim, TheJournalListsAcceptedCommandsOnceEach) {
  EXPECT_EQ(sim.ctl("wexa journal 0"), "");
  ASSERT_TRUE(send("SetConfiguration", 2, newRecord({0, 1, 2}, 3, 32, 6144000, 1000)));
  EXPECT_FALSE(send("SetConfiguration", 3, newRecord({0, 1, 2}, 3, 32, 67052001, 1000)));
  ASSERT_TRUE(send("ChangeConfiguration", 2, newRecord({0, 1, 2}, 3, 32, 6144000, 2000)));
  sense(2);
  ASSERT_NE(yska("SetSurfaceDelay 150 in:" + std::string(1024, '0')).find("status 0 "), std::string::npos);
  EXPECT_EQ(sim.ctl("wexa journal 0"), "0x51 ld 2\n0x54 ld 2\n0x60\n") << "reads and refusals leave no line";
  EXPECT_EQ(sim.ctl("wexa journal 0"), "") << "printing empties the journal";
  EXPECT_EQ(sim.ctl("wexa journal 1"), "") << "one journal per controller";

  ASSERT_TRUE(send("ChangeConfiguration", 2, newRecord({0, 1, 2}, 3, 32, 6144000, 1000)));
  EXPECT_EQ(sim.ctl("wexa journal 0 clear"), "");
  EXPECT_EQ(sim.ctl("wexa journal 0"), "") << "clear only empties it";

  // A locking run of the tool sends one lock request.
  std::string dump = modelcall("dump 1");
  ASSERT_NE(dump.find("ld 0 "), std::string::npos) << dump;
  std::string lines = sim.ctl("wexa journal 0");
  std::size_t locks = 0;
  for (std::size_t at = 0; (at = lines.find("0xD4 ", at)) != std::string::npos; ++at)
    locks += at == 0 || lines[at - 1] == '\n';
  EXPECT_EQ(locks, 1u) << lines;
}

} // namespace
