// The storage-system model through the WEXA driver's pass-through request, as a driver client
// sends its commands, and through `zrvsim ctl wexa`.
#include "zwexa_ioctl.h"
#include "byte_order.h"

#include "hwio.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One local controller with a redundant pair (controllers 0.0 standby, 0.1 active) and a WRA2200
// (0.2) behind it.
const char *kServer = R"({
  "wexa": { "controllers": [
    { "number": 0, "bus": 3, "slot": 1, "serial": "LOCAL0001",
      "drives": [ { "bus": 0, "target": 0, "serial": "LD00" } ],
      "logical_drives": [ { "number": 0, "raid": 0, "members": [[0, 0]], "blocks_per_drive": 1000 } ],
      "storage_systems": [
        { "model": "ARRAY CONTROLLER", "name": "Glissom Box", "firmware": "2.50", "serial": "GB1",
          "drives": [ { "bus": 0, "target": 0, "serial": "G00" }, { "bus": 0, "target": 1, "serial": "G01" },
                      { "bus": 1, "target": 2, "serial": "G12" } ],
          "logical_drives": [ { "number": 0, "raid": 2, "members": [[0, 0], [0, 1]], "blocks_per_drive": 2000 } ],
          "controllers": [
            { "serial": "GC-A", "active": false, "partner": 1,
              "initiators": ["2000000A11223344", "2000000A11223355"] },
            { "serial": "GC-B", "active": true, "partner": 0, "slots": [2, 4],
              "initiators": ["2000000A11223344"] } ] },
        { "model": "WRA2200", "name": "Tram", "firmware": "2.10", "serial": "WB1",
          "drives": [ { "bus": 0, "target": 0, "serial": "W00" } ],
          "controllers": [ { "serial": "WC-A", "lock": "elsewhere" } ] } ] } ] } })";

// The defaults are failure values, so an Answer that was never filled in is not ok(). After a
// call, `data` is the same buffer that was sent: the reply on a read, the caller's own bytes on a
// write.
struct Answer {
  int rc = -1;
  uint8_t scsiStatus = 0xFF;
  uint16_t commandStatus = 0xFFFF;
  Bytes data;
  // All three levels must succeed: the ioctl itself, the SCSI status and the driver's command
  // status. Tests that expect a refusal by the device look at scsiStatus alone, where 2 is CHECK
  // CONDITION.
  bool ok() const { return rc == 0 && scsiStatus == 0 && commandStatus == 0; }
};

// googletest builds a new fixture object for each test, so locks, access lists, journals and
// pulled drives changed by one test start again from kServer in the next.
class StorageSystemTest : public ::testing::Test {
protected:
  // Must stay declared before `sim`: members are constructed in declaration order and the
  // simulator's initializer uses root.path(). Destruction runs the other way round, so the
  // simulator goes before its directory.
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), kServer};
  int fd = -1;

  void SetUp() override {
    // One node serves every test. Which controller, drive or volume a command reaches is decided
    // by the LUN address given to send(), not by the node that is open.
    fd = hwio_open("/dev/zwexa/c0d0", O_RDWR);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    // googletest calls TearDown even after a fatal failure in SetUp, so the descriptor may still
    // be negative here.
    if (fd >= 0) hwio_close(fd);
  }

  // Every request of these tests goes through here. `lun` must hold at least 8 bytes and `cdb`
  // must fit the request's CDB array, since neither copy checks a size.
  Answer send(const Bytes &lun, const Bytes &cdb, int direction, Bytes data) {
    IOCTL_Command_struct c{};
    std::memcpy(c.LUN_info.addr, lun.data(), 8);
    c.Request.CDBLen = uint8_t(cdb.size());
    c.Request.Type = ZWEXA_TYPE_BYTE(ZWEXA_TYPE_CMD, ZWEXA_ATTR_SIMPLE, direction);
    std::memcpy(c.Request.CDB, cdb.data(), cdb.size());
    // The field has 16 bits, so a buffer may be 65,535 bytes at most; the largest used here is
    // 61,160. A buffer of 65,536 bytes would be announced as 0.
    c.buf_size = uint16_t(data.size());
    c.buf = data.empty() ? nullptr : data.data();
    Answer a;
    a.rc = hwio_ioctl(fd, ZWEXA_PASSTHRU, &c);
    a.scsiStatus = c.error_info.ScsiStatus;
    a.commandStatus = c.error_info.CommandStatus;
    // The ioctl works on this buffer through c.buf, so it is handed to the answer only after the
    // call has returned.
    a.data = std::move(data);
    return a;
  }
  // A controller command: 0x26 reads, 0x27 writes; the block word in bytes 2-5.
  Answer command(const Bytes &lun, uint8_t code, bool write, size_t length, uint32_t block = 0,
                 Bytes data = {}, uint8_t drive = 0) {
    // The code goes in byte 6 and the length in bytes 7-8, high byte first. For example, code 0xD4
    // read with length 4 and block 0x80000E10 becomes 26 00 80 00 0E 10 D4 00 04 00.
    Bytes cdb = {uint8_t(write ? 0x27 : 0x26), drive, uint8_t(block >> 24), uint8_t(block >> 16),
                 uint8_t(block >> 8), uint8_t(block), code, uint8_t(length >> 8), uint8_t(length), 0};
    // Reads and writes without data get a zeroed buffer of `length` bytes. Data that is passed in
    // is sent at its own size, so the caller must keep that size equal to `length`.
    if (data.empty()) data.assign(length, 0);
    return send(lun, cdb, write ? ZWEXA_XFER_WRITE : ZWEXA_XFER_READ, std::move(data));
  }
  // `length` sizes only the buffer; the allocation length inside the command block is the caller's
  // to set, and the two should agree.
  Answer scsiIn(const Bytes &lun, Bytes cdb, size_t length) {
    return send(lun, cdb, ZWEXA_XFER_READ, Bytes(length, 0));
  }
  // ACCESS CONTROL IN / OUT with a service action and a 32-bit length in bytes 10-13.
  Bytes accessCdb(uint8_t op, uint8_t action, uint32_t length) {
    Bytes cdb(16, 0);
    cdb[0] = op;
    cdb[1] = action;
    // High byte first: 61160 is 0xEEE8, so bytes 10-13 become 00 00 EE E8.
    for (int i = 0; i < 4; ++i) cdb[10 + i] = uint8_t(length >> (24 - 8 * i));
    return cdb;
  }
  // Reading is destructive: the verb prints the journal and empties it, so a test that needs the
  // lines twice must keep the string.
  std::string journal(const std::string &unit) { return sim.ctl("wexa journal " + unit); }
};

// The address of the controller that the control verbs call 0.n: the index in byte 0 and 0xC0 in
// byte 3.
Bytes remote(uint8_t n) { return {n, 0, 0, 0xC0, 0, 0, 0, 0}; }
// A logical drive as seen through controller 0.n. The controller appears as n + 1 in bytes 2 and
// 4, so volume(1, 0) is 00 00 02 40 02 00 00 00.
Bytes volume(uint8_t n, uint8_t drive) { return {drive, 0, uint8_t(n + 1), 0x40, uint8_t(n + 1), 0, 0, 0}; }
const Bytes kLocal(8, 0);

uint32_t be32(const Bytes &b, size_t off) { return zrv_be32(&b[off]); }
// Takes exactly n characters, NULs included, so padding takes part in the comparison.
std::string text(const Bytes &b, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char *>(b.data() + off), n);
}
// Two digits make one byte and the rest stays zero: 16 digits fill bytes 0-7 of the 16-byte
// identifier. More than 32 digits would write past its end.
Bytes hostId(const std::string &hex) {
  Bytes id(16, 0);
  for (size_t i = 0; i < hex.size(); i += 2) id[i / 2] = uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16));
  return id;
}

TEST_F(StorageSystemTest, ReportsRemoteControllersAfterTheDrivesAndTheirVolumes) {
  Bytes cdb(12, 0);
  cdb[0] = 0xC3;
  // The low byte of the allocation length, equal to the 200-byte buffer; the 8-byte header and
  // four 8-byte entries need only 40.
  cdb[9] = 200;
  Answer a = scsiIn(kLocal, cdb, 200);
  ASSERT_TRUE(a.ok());
  // The header counts bytes of entries, not entries, and leaves itself out: 4 entries give 32. The
  // first entry begins at offset 8.
  ASSERT_EQ(be32(a.data, 0), 4u * 8) << "one drive, then the three array controllers";
  // A drive's address has the target in byte 6 and the bus plus one in byte 7, so bus 0, target 0
  // ends in 0, 1.
  EXPECT_EQ(Bytes(a.data.begin() + 8, a.data.begin() + 16), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  for (uint8_t n = 0; n < 3; ++n)
    EXPECT_EQ(Bytes(a.data.begin() + 16 + 8 * n, a.data.begin() + 24 + 8 * n), remote(n));

  // The volumes: the local drive, and the box's drive once, through its active controller; the
  // WRA2200 has none. A standby controller presents nothing.
  cdb[0] = 0xC2;
  a = scsiIn(kLocal, cdb, 200);
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(be32(a.data, 0), 2u * 8);
  EXPECT_EQ(Bytes(a.data.begin() + 16, a.data.begin() + 24), volume(1, 0));
  // Controller 0.0 is already standby, so now neither of the pair presents the volume and only the
  // local drive's entry is left.
  sim.ctl("wexa redundancy 0.1 standby");
  a = scsiIn(kLocal, cdb, 200);
  EXPECT_EQ(be32(a.data, 0), 1u * 8);
}

TEST_F(StorageSystemTest, InquiryAndSubsystemInformationNameEachController) {
  struct Row {
    uint8_t n;
    // `product` is compared over the full 16-character inquiry field, so a shorter name must carry
    // its trailing spaces. `serial` and `chassis` are compared as C strings and need none.
    const char *product, *firmware, *serial, *chassis;
  } rows[] = {{0, "ARRAY CONTROLLER", "2.50", "GC-A", "Glissom Box"},
              {1, "ARRAY CONTROLLER", "2.50", "GC-B", "Glissom Box"},
              {2, "WRA2200         ", "2.10", "WC-A", "Tram"}};
  for (const Row &row : rows) {
    Answer a = scsiIn(remote(row.n), {0x12, 0, 0, 0, 96, 0}, 96);
    ASSERT_TRUE(a.ok()) << int(row.n);
    // The low five bits are the peripheral device type; the mask drops the qualifier in the upper
    // three.
    EXPECT_EQ(a.data[0] & 0x1F, 12) << "storage array controller";
    EXPECT_EQ(text(a.data, 8, 8), "ZORVAN  ");
    EXPECT_EQ(text(a.data, 16, 16), row.product);
    a = command(remote(row.n), 0x11, false, 512);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(text(a.data, 5, 4), row.firmware) << "identify controller comes from the box";
    a = command(remote(row.n), 0x66, false, 512);
    ASSERT_TRUE(a.ok());
    EXPECT_STREQ(reinterpret_cast<const char *>(a.data.data() + 44), row.serial);
    EXPECT_STREQ(reinterpret_cast<const char *>(a.data.data() + 4), row.chassis);
  }
  // The local controller is still itself.
  Answer a = scsiIn(kLocal, {0x12, 0, 0, 0, 96, 0}, 96);
  EXPECT_EQ(text(a.data, 16, 10), "WEXA ARRAY");
  // An address behind the controller that names nothing.
  EXPECT_FALSE(scsiIn(remote(3), {0x12, 0, 0, 0, 96, 0}, 96).ok());
}

TEST_F(StorageSystemTest, RedundantBlocksNameThePartnerAndFollowTheControlVerbs) {
  // Both blocks are read before any verb changes them, so they can be compared with each other:
  // bytes 16-47 hold the partner's key and bytes 48-79 the controller's own.
  Answer a = command(remote(0), 0x82, false, 512), b = command(remote(1), 0x82, false, 512);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.data[0] & 1, 1) << "redundancy capable";
  EXPECT_EQ(a.data[1], 1) << "pair mode";
  EXPECT_EQ(a.data[2], 0x02) << "redundant, standby";
  // The bits add up: 0x01 slots valid, 0x02 redundant, 0x04 active. Only GC-B has "slots" in the
  // server file, so the standby shows 0x02 alone.
  EXPECT_EQ(b.data[2], 0x07) << "slot information valid, redundant, active";
  EXPECT_EQ(Bytes(a.data.begin() + 16, a.data.begin() + 48), Bytes(b.data.begin() + 48, b.data.begin() + 80))
      << "the standby names the active one";
  EXPECT_EQ(Bytes(b.data.begin() + 16, b.data.begin() + 48), Bytes(a.data.begin() + 48, a.data.begin() + 80));
  // The explicit length of 5 keeps the NUL in the expected string; without it the constructor
  // would stop after "GC-B".
  EXPECT_EQ(text(b.data, 48, 5), std::string("GC-B\0", 5)) << "own key: the serial, zero-padded";
  EXPECT_EQ(b.data[120], 2);
  EXPECT_EQ(b.data[121], 4);
  Answer w = command(remote(2), 0x82, false, 512);
  EXPECT_EQ(w.data[1], 0) << "no pair";
  EXPECT_EQ(w.data[2], 0x04);

  sim.ctl("wexa redundancy 0.1 standby");
  sim.ctl("wexa redundancy 0.0 status 9");
  // Going standby clears only 0x04, so 0x07 becomes 0x03. In the same way 0.0 goes from 0x02 to
  // 0x06 when it is made active.
  EXPECT_EQ(command(remote(1), 0x82, false, 512).data[2], 0x03);
  EXPECT_EQ(command(remote(0), 0x82, false, 512).data[3], 9);
  sim.ctl("wexa redundancy 0.0 active");
  EXPECT_EQ(command(remote(0), 0x82, false, 512).data[2], 0x06);
  // One bad value of each sort: a controller index past 0.2, an unknown role, a status that does
  // not fit a byte and an unknown lock state.
  for (const char *bad : {"wexa redundancy 0.3 active", "wexa redundancy 0.0 sideways",
                          "wexa redundancy 0.0 status 256", "wexa lock 0.0 nowhere"})
    EXPECT_THROW(sim.ctl(bad), std::runtime_error) << bad;
}

TEST_F(StorageSystemTest, LockIsPerControllerAndJournalled) {
  // word, answer, per starting state of the remote controller's lock.
  struct Row {
    const char *state;
    uint32_t word, answer;
  } rows[] = {{"free", 0x00000E10, 1},     {"here", 0x00000E10, 8},     {"here", 0, 1},
              {"elsewhere", 0x00000E10, 4}, {"expired", 0x00000E10, 2}, {"expired", 0x80000E10, 1},
              {"elsewhere", 0x80000E10, 1}, {"free", 0, 1}};
  for (const Row &row : rows) {
    // The state is set again for each row because the command before it may have changed the lock.
    sim.ctl(std::string("wexa lock 0.1 ") + row.state);
    Answer a = command(remote(1), 0xD4, false, 4, row.word);
    ASSERT_TRUE(a.ok());
    // The answer is little-endian, although the word went out high byte first in the command
    // block. The cast keeps the top byte from being shifted into an int's sign bit.
    EXPECT_EQ(a.data[0] | a.data[1] << 8 | a.data[2] << 16 | uint32_t(a.data[3]) << 24, row.answer)
        << row.state << " " << std::hex << row.word;
  }
  // Expired, then reclaimed with force: held here, and the partner's lock is untouched.
  sim.ctl("wexa journal 0.1 clear");
  sim.ctl("wexa lock 0.1 expired");
  // Without force this must leave the lock expired. The forced word then takes it, which the third
  // request proves by answering 8, held here.
  command(remote(1), 0xD4, false, 4, 0x00000E10);
  command(remote(1), 0xD4, false, 4, 0x80000E10);
  EXPECT_EQ(command(remote(1), 0xD4, false, 4, 0x00000E10).data[0], 8);
  EXPECT_EQ(journal("0.1"), "0xD4 00000E10\n0xD4 80000E10\n0xD4 00000E10\n");
  EXPECT_EQ(journal("0.1"), "") << "printing empties the journal";
  EXPECT_EQ(command(remote(0), 0xD4, false, 4, 0x00000E10).data[0], 1) << "free on the partner";
  EXPECT_EQ(command(remote(2), 0xD4, false, 4, 0x00000E10).data[0], 4) << "server file: elsewhere";
  EXPECT_EQ(sim.ctl("wexa journal 0"), "") << "nothing reached the local controller";
}

TEST_F(StorageSystemTest, InitiatorsFollowLoginAndLogout) {
  // Eight bytes hold the header and no entry, yet the count must still be the full 2. A caller can
  // read it first and then ask for 8 + 16 bytes per initiator.
  Answer a = command(remote(0), 0xD8, false, 8);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(be32(a.data, 0), 2u) << "the count, whatever fits";
  a = command(remote(0), 0xD8, false, 8 + 2 * 16);
  EXPECT_EQ(Bytes(a.data.begin() + 8, a.data.begin() + 24), hostId("2000000A11223344"));
  EXPECT_EQ(Bytes(a.data.begin() + 24, a.data.begin() + 40), hostId("2000000A11223355"));
  sim.ctl("wexa logout 0.0 2000000A11223344");
  sim.ctl("wexa login 0.0 20000A112233440F");
  // The repeated login must not add a second entry: 2 less the logout plus one new name is again
  // 2. The remaining old name moves up to the first place.
  sim.ctl("wexa login 0.0 20000A112233440F");
  a = command(remote(0), 0xD8, false, 8 + 2 * 16);
  EXPECT_EQ(be32(a.data, 0), 2u);
  EXPECT_EQ(Bytes(a.data.begin() + 8, a.data.begin() + 24), hostId("2000000A11223355"));
  EXPECT_EQ(Bytes(a.data.begin() + 24, a.data.begin() + 40), hostId("20000A112233440F"));
  EXPECT_EQ(be32(command(remote(1), 0xD8, false, 8).data, 0), 1u) << "the partner's own list";
  // This name has 14 digits; a login takes 16.
  EXPECT_THROW(sim.ctl("wexa login 0.0 2000000A112233"), std::runtime_error);
}

TEST_F(StorageSystemTest, FirstVersionAccessListRoundTripsAndRefusesMoreThanFits) {
  // Manage: key 0-7, new key 8-15, byte 17 0x81 (enable), entries from 20 (40 bytes each).
  auto manage = [&](size_t count, uint8_t mode, size_t removeIndex = SIZE_MAX) {
    // The length sent is 20 + 40 per entry: 140 bytes for 3 entries, 2,620 for the 65 that are
    // refused.
    Bytes list(20 + 40 * count, 0);
    list[17] = mode;
    for (size_t i = 0; i < count; ++i) {
      uint8_t *e = list.data() + 20 + 40 * i;
      e[1] = 0x26;
      // Marks one entry for removal; the default index SIZE_MAX matches none.
      e[2] = i == removeIndex ? 1 : 0;
      Bytes id = hostId("20000A1122334400");
      // The entry's index becomes the last byte of its name, so the report shows which entries
      // were kept. Byte 7 leaves room for 256 different names.
      id[7] = uint8_t(i);
      std::memcpy(e + 32, id.data(), 8);
      std::memcpy(e + 24, id.data(), 8);
    }
    return send(volume(1, 0), accessCdb(0x87, 1, uint32_t(list.size())), ZWEXA_XFER_WRITE, list);
  };
  // 2568 is the 8-byte header plus 64 entries of 40 bytes, a full record.
  auto report = [&] { return send(volume(1, 0), accessCdb(0x86, 0, 2568), ZWEXA_XFER_READ, Bytes(2568, 0)); };

  Answer a = report();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.data[1], 0);
  EXPECT_EQ(a.data[2] << 8 | a.data[3], 0);
  ASSERT_TRUE(manage(3, 0x81, 1).ok());
  a = report();
  EXPECT_EQ(a.data[1] & 1, 1) << "enabled";
  ASSERT_EQ(a.data[2] << 8 | a.data[3], 2) << "the flagged entry is removed";
  // Reported entries start at 8 and keep the 40-byte layout, with a name at 32 whose last byte is
  // the index. With entry 1 removed, indexes 0 and 2 stand next to each other at bytes 47 and 87.
  EXPECT_EQ(a.data[8 + 32 + 7], 0);
  EXPECT_EQ(a.data[8 + 40 + 32 + 7], 2);
  EXPECT_EQ(a.data[8 + 40 + 24 + 7], 2) << "second name";

  // Mode 0x82 stores the list but leaves it disabled, so the enable bit reads 0 while the count is
  // 64.
  EXPECT_TRUE(manage(64, 0x82).ok()) << "a full record";
  a = report();
  EXPECT_EQ(a.data[1] & 1, 0);
  EXPECT_EQ(a.data[2] << 8 | a.data[3], 64);
  Answer refused = manage(65, 0x81);
  EXPECT_EQ(refused.scsiStatus, 2) << "65 entries do not fit";
  EXPECT_EQ(report().data[3], 64) << "and nothing changed";
  EXPECT_FALSE(send(volume(1, 5), accessCdb(0x86, 0, 2568), ZWEXA_XFER_READ, Bytes(2568, 0)).ok())
      << "no logical drive 5";
  std::string lines = journal("0.1");
  // rfind with position 0 tests for a prefix. The lists were sent to a volume, but their lines are
  // in the journal of the controller it was addressed through.
  EXPECT_EQ(lines.rfind("0x87 ld 0 ", 0), 0u) << lines.substr(0, 40);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << "the refused list left no line";
}

TEST_F(StorageSystemTest, SecondVersionAccessTableRoundTripsAndRefusesMoreThanFits) {
  // Records from 28: all ports (32 bytes, length 28) or descriptors of 20 bytes from 32.
  auto record = [](Bytes &list, const Bytes &name, bool all, std::vector<uint8_t> ports) {
    // The length field leaves out the record's first four bytes: two ports give 28 + 40 = 68, and
    // the record takes 72 bytes in the list.
    size_t length = 28 + (all ? 0 : 20 * ports.size());
    size_t at = list.size();
    list.resize(at + length + 4, 0);
    // Taken after the resize, which may move the vector's storage; a pointer from before could
    // dangle.
    uint8_t *r = list.data() + at;
    r[0] = all ? 1 : 0;
    r[2] = uint8_t(length >> 8);
    r[3] = uint8_t(length);
    r[4] = 0x80;
    r[7] = 24;
    std::memcpy(r + 8, name.data(), 16);
    for (size_t i = 0; i < ports.size() && !all; ++i) {
      // Each port's address is written twice in its descriptor, at bytes 4 and 12.
      r[32 + 20 * i + 4] = r[32 + 20 * i + 12] = 0x40;
      r[32 + 20 * i + 5] = r[32 + 20 * i + 13] = ports[i];
    }
  };
  auto manage = [&](Bytes list) {
    // The list is a copy, so the caller's own keeps its zero state bytes. Bytes 24-27 hold the
    // state, which the report returns at offset 4.
    list[27] = 7; // the state value
    return send(remote(1), accessCdb(0x87, 0, uint32_t(list.size())), ZWEXA_XFER_WRITE, list);
  };
  auto report = [&] { return send(remote(1), accessCdb(0x86, 0, 61160), ZWEXA_XFER_READ, Bytes(61160, 0)); };

  Answer a = report();
  ASSERT_TRUE(a.ok());
  // The length leaves out its own four bytes but counts the four state bytes, so an empty table
  // gives 4. One all-ports record and one with two ports give 4 + 32 + 72 = 108.
  EXPECT_EQ(be32(a.data, 0), 4u) << "an empty table";
  Bytes list(28, 0);
  record(list, hostId("2000000A11223344"), true, {});
  record(list, hostId("2000000A11223355"), false, {0, 5});
  ASSERT_TRUE(manage(list).ok());
  a = report();
  EXPECT_EQ(be32(a.data, 4), 7u);
  EXPECT_EQ(be32(a.data, 0), 4u + 32 + 72);
  EXPECT_EQ(Bytes(a.data.begin() + 8, a.data.begin() + 8 + 104), Bytes(list.begin() + 28, list.end()))
      << "the records come back as they were sent";

  Bytes full(28, 0);
  for (int i = 0; i < 92; ++i) {
    Bytes id = hostId("2000000A11220000");
    // Makes the 92 host names distinct, so that the refusal is due to the number of records and
    // not to repeated hosts.
    id[6] = uint8_t(i);
    record(full, id, true, {});
  }
  EXPECT_EQ(manage(full).scsiStatus, 2) << "92 hosts do not fit";
  EXPECT_EQ(be32(report().data, 0), 4u + 32 + 72) << "and nothing changed";
  // Cuts off the last 32-byte record, so the same list is tried again with one host fewer, which
  // pins the limit at 91.
  full.resize(28 + 91 * 32);
  EXPECT_TRUE(manage(full).ok()) << "91 do";
  Bytes disable(12, 0);
  ASSERT_TRUE(send(remote(1), accessCdb(0x87, 1, 12), ZWEXA_XFER_WRITE, disable).ok());
  EXPECT_EQ(be32(report().data, 0), 4u) << "access controls disabled";
  EXPECT_EQ(be32(send(remote(0), accessCdb(0x86, 0, 61160), ZWEXA_XFER_READ, Bytes(61160, 0)).data, 0), 4u)
      << "the partner's table is its own";
  EXPECT_FALSE(send(remote(1), accessCdb(0x86, 0x18, 2588), ZWEXA_XFER_READ, Bytes(2588, 0)).ok())
      << "host modes answer only behind fibre hosts";
}

TEST_F(StorageSystemTest, NameTableKeepsTheEntriesThatFit) {
  // The count takes 2 bytes and 63 entries of 32 take 2,016, so 2,018 of the 2,048 bytes are used
  // and the last 30 stay zero.
  Bytes table(2048, 0);
  table[0] = 70; // more than the 63 entries the table holds
  for (int i = 0; i < 63; ++i) table[2 + 32 * i] = 'A' + i % 26;
  ASSERT_TRUE(command(remote(1), 0xD6, true, 2048, 0, table).ok());
  Answer a = command(remote(1), 0xD7, false, 2048);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.data[0] | a.data[1] << 8, 63);
  EXPECT_EQ(Bytes(a.data.begin() + 2, a.data.end()), Bytes(table.begin() + 2, table.end()));
  EXPECT_EQ(command(remote(0), 0xD7, false, 2048).data[0], 0) << "the partner's table";
  // The journal writes the table as two hex digits per byte: 4,036 digits for 2,018 bytes, plus
  // the 6 characters of "0xD6 " and the newline. The read with 0xD7 leaves no line.
  EXPECT_EQ(journal("0.1").size(), std::string("0xD6 \n").size() + 2 * (2 + 32 * 63));
}

TEST_F(StorageSystemTest, ControllersOfABoxShareItsDrivesAndLogicalDrives) {
  // Identify physical drive with the drive number in byte 5, as a remote controller takes it.
  Bytes cdb = {0x26, 0, 0, 0, 0, 0x92, 0x15, 2, 0, 0}; // bus 1, target 2
  Answer a = send(remote(0), cdb, ZWEXA_XFER_READ, Bytes(512, 0));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(text(a.data, 52, 3), "G12");
  // A configuration read through one controller is the same through its partner.
  Answer one = command(remote(0), 0x50, false, 512), two = command(remote(1), 0x50, false, 512);
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_EQ(one.data, two.data);
  EXPECT_NE(be32(one.data, 0), be32(command(kLocal, 0x50, false, 512).data, 0))
      << "the box's signatures differ from the local controller's";
  // Block data through the box's volume, by SCSI, reads back through the partner's.
  Bytes block(512, 0xA5);
  // WRITE(10) of one block at block 7: the block number is in bytes 2-5 and the count in bytes
  // 7-8. It is read back at the standby's address, which answers although the volume report does
  // not list it.
  ASSERT_TRUE(send(volume(1, 0), {0x2A, 0, 0, 0, 0, 7, 0, 0, 1, 0}, ZWEXA_XFER_WRITE, block).ok());
  EXPECT_EQ(send(volume(0, 0), {0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0}, ZWEXA_XFER_READ, Bytes(512, 0)).data, block);
  EXPECT_EQ(journal("0.1").substr(0, 24), "write ld 0 block 7 A5A5A");
  // A drive of the box fails for both controllers.
  sim.ctl("wexa fail 0.1 0 1");
  EXPECT_EQ(send(remote(0), {0x00, 0, 0, 0, 0, 0}, ZWEXA_XFER_NONE, {}).rc, 0);
  Bytes tur = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(send({0, 0, 0, 0xC0, 0, 0, 1, 1}, tur, ZWEXA_XFER_NONE, {}).scsiStatus, 2)
      << "the failed drive answers with an error";
  Answer status = command(remote(1), 0x12, false, 1024);
  EXPECT_EQ(status.data[0], 3) << "interim recovery";
}

// A pulled drive that a logical drive still names answers identify physical drive with an empty
// record, as the local controller's do (the array tool shows it failed in its place instead of
// losing the whole box); a pulled drive no logical drive names is not there.
TEST_F(StorageSystemTest, PulledBoxDriveOfALogicalDriveStillAnswersIdentify) {
  auto identify = [&](uint8_t drive) {
    // The buffer starts as 0xEE, so an all-zero result can only have been written by the command;
    // a zeroed buffer would hide a reply without data.
    return send(remote(0), {0x26, 0, 0, 0, 0, drive, 0x15, 2, 0, 0}, ZWEXA_XFER_READ, Bytes(512, 0xEE));
  };
  // G01 is a member of logical drive 0, while G12, pulled next, belongs to none. That difference
  // decides between the empty record and the error below.
  sim.ctl("wexa pull 0.0 0 1");
  sim.ctl("wexa pull 0.0 1 2");
  Answer member = identify(0x81);
  ASSERT_TRUE(member.ok()) << int(member.scsiStatus);
  EXPECT_EQ(member.data, Bytes(512, 0)) << "an empty record, no bay";
  EXPECT_EQ(identify(0x92).scsiStatus, 2) << "an unassigned pulled drive";
  sim.ctl("wexa insert 0.0 0 1");
  EXPECT_EQ(text(identify(0x81).data, 52, 3), "G01");
}

// `zrvsim ctl` as a user runs it: the verbs on <ctl>.<n>, and a unit that is not there.
TEST_F(StorageSystemTest, CommandLineVerbsAddressTheControllersBehind) {
  auto run = [&](const std::string &args, std::string &out) {
    // The quotes keep paths with spaces whole, and 2>&1 brings error messages into `out`, where
    // the check for the unknown controller looks for them.
    std::string command = "'" + zrv::testing::builtProgram("zrvsim") + "' ctl --root '" +
                          root.path() + "' " + args + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[512];
    out.clear();
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    int status = pclose(pipe);
    // Gives the program's exit code, or -1 if it did not exit normally; the tests for refusal
    // accept any value but 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out;
  EXPECT_EQ(run("wexa lock 0.2 free", out), 0) << out;
  EXPECT_EQ(command(remote(2), 0xD4, false, 4, 0x00000E10).data[0], 1) << "was held elsewhere";
  EXPECT_EQ(run("wexa journal 0.2", out), 0);
  EXPECT_EQ(out, "0xD4 00000E10\n");
  EXPECT_NE(run("wexa journal 0.7", out), 0);
  EXPECT_NE(out.find("no array controller 0.7"), std::string::npos) << out;
  // This name has the right 16 characters but is not hexadecimal, so here the digits are refused
  // and not the length.
  EXPECT_NE(run("wexa login 0.0 NOTAHEXNAME00000", out), 0);
}

// A box without fibre parts answers the alive test and the environment pages as every box does
// (the fibre-array agent reads them through the local controller): alive until its controller is
// failed, two working supplies, a working fan and three sensors, each changed by `zrvsim ctl
// fibre`; a page no box has is refused.
TEST_F(StorageSystemTest, EveryBoxAnswersTheAliveTestAndTheEnvironmentPages) {
  // Byte 9 is the allocation length, 28, which matches the buffer passed with this command.
  const Bytes alive = {0xC0, 1, 0, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0};
  auto page = [&](uint8_t code, uint8_t selector) {
    // The page code goes in byte 3, the selector in byte 2 and the length, 252, in byte 4.
    return scsiIn(remote(2), {0x08, 0, selector, code, 252, 0}, 252);
  };
  Answer a = scsiIn(remote(2), alive, 28);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.data[6], 0) << "alive";
  for (uint8_t selector : {1, 2}) {
    Answer power = page(0x84, selector);
    ASSERT_TRUE(power.ok()) << int(selector);
    EXPECT_EQ(power.data[0], 0x84);
    EXPECT_EQ(power.data[2], 0x40) << "supply 1 present, not failed";
    EXPECT_EQ(power.data[3], 0x40) << "supply 2 present, not failed";
  }
  EXPECT_EQ(page(0x83, 1).data[2], 0x40) << "fan present";
  Answer temperature = page(0x85, 1);
  // The sensors' status bytes stand four apart, at offsets 2, 6 and 10.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(temperature.data[2 + 4 * i], 0x40) << i;
  EXPECT_EQ(page(0x87, 1).data[22], 0) << "no backplane present";
  EXPECT_FALSE(page(0x86, 1).ok()) << "no such page";

  // The fibre verbs name a box by its "name" in the server file and count its parts from 1, so
  // supply 2 is byte 3 of the page.
  sim.ctl("fibre power Tram 2 fail");
  // The failed bit 0x80 is added to the present bit 0x40: a failed supply is still present.
  EXPECT_EQ(page(0x84, 1).data[3], 0xC0);
  sim.ctl("fibre controller Tram 1 fail");
  // The alive test must still succeed on a failed controller, since byte 6 of its data is what
  // reports the failure; an ordinary command such as 0x11 is refused.
  EXPECT_EQ(scsiIn(remote(2), alive, 28).data[6], 1) << "failed";
  EXPECT_FALSE(command(remote(2), 0x11, false, 512).ok()) << "and answers nothing else";
  sim.ctl("fibre controller Tram 1 restore");
  EXPECT_EQ(scsiIn(remote(2), alive, 28).data[6], 0);
  EXPECT_THROW(sim.ctl("fibre tape Tram 1 5 pull"), std::runtime_error) << "a part the box has not";
}

} // namespace
