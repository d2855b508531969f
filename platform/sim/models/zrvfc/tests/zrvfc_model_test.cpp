// The simulated fibre storage of fibre-arrays.json as the fibre-array agent meets it: the zrvfc
// ports and their vorm pass-through, the WEXA pass-through to the box behind the local
// controller, the boxes' answers and `zrvsim ctl fibre`.
#include "zrvfc_ioctl.h"
#include "byte_order.h"
#include "qlapi_ioctl.h"
#include "zwexa_ioctl.h"

#include "hwio.h"
#include "host_path.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The simulator takes its configuration as text, so the whole file is slurped into one string. A
// file that cannot be opened gives an empty string here.
std::string serverText() {
  std::ifstream in(ZRV_FIBRE_SERVER);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads a fixed-width field and cuts it at the first NUL. A field without one keeps all n bytes,
// trailing blanks included, so padded fields must be compared with their blanks. The caller keeps
// off + n within the buffer.
std::string text(const Bytes &b, size_t off, size_t n) {
  std::string s(reinterpret_cast<const char *>(b.data() + off), n);
  return s.substr(0, s.find('\0'));
}
// Offsets need no alignment: the board id, for one, is read at byte 1.
uint32_t le32(const Bytes &b, size_t off) { return zrv_le32(&b[off]); }
uint16_t le16(const Bytes &b, size_t off) { return zrv_le16(&b[off]); }

// A controller command block: 0x26/0x27, unit, P3-P6, command, length.
Bytes controllerCdb(uint8_t code, size_t length, uint8_t unit = 0, uint8_t p3 = 0, uint8_t p6 = 0,
                    bool write = false) {
  // The length goes in big-endian at bytes 7 and 8, so 512 becomes 0x02, 0x00, and anything above
  // 65535 would lose its high bits. Bytes 3 and 4 stay zero; a command that needs them has to be
  // built by hand, as the snapshot test does.
  return {uint8_t(write ? 0x27 : 0x26), unit, p3, 0, 0, p6, code, uint8_t(length >> 8),
          uint8_t(length), 0};
}

// The outcome of one request, whichever path carried it. vorm() fills err and leaves commandStatus
// at 0xFFFF; wexa() and the switch's scsi() fill commandStatus and leave err at 0.
struct Answer {
  int rc = -1;
  int err = 0;
  Bytes data;
  uint8_t senseKey = 0, asc = 0;
  uint16_t commandStatus = 0xFFFF;
};

// Googletest builds a new fixture for each test, so every test starts its own simulator and
// control verbs issued in one test do not reach the next.
class FibreStorage : public ::testing::Test {
protected:
  // Declared before sim because sim's initialiser uses its path. Members are destroyed in reverse
  // order, so the simulator also goes before its root does.
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), serverText()};
  int sda = -1, sdb = -1;

  void SetUp() override {
    sda = hwio_open("/dev/sda", O_RDONLY);
    sdb = hwio_open("/dev/sdb", O_RDONLY);
    // A fatal failure in SetUp keeps the test body from running with a descriptor of -1.
    ASSERT_GE(sda, 0);
    ASSERT_GE(sdb, 0);
  }
  void TearDown() override {
    hwio_close(sda);
    hwio_close(sdb);
  }

  // One vorm request on a port node: lc, node, the block's CDB, selector, unit address.
  Answer vorm(int fd, uint32_t lc, uint32_t node, const Bytes &cdb, size_t length,
              uint16_t selector = 0, const Bytes &lun = {}, Bytes data = {}) {
    // Zeroed so that fields not set below, such as the LUN address when lun is empty, go out as
    // zeros.
    zrvfc_vorm_block b{};
    std::memcpy(b.cdb, cdb.data(), cdb.size());
    // The opcode decides how the block is marked. 0x26 and 0x27 go out with selector and unit
    // zero, so a selector passed with them is ignored; other CDBs carry the SCSI mark and the
    // caller's selector.
    bool controller = cdb[0] == 0x26 || cdb[0] == 0x27;
    b.selector = controller ? 0 : selector;
    b.unit = controller ? 0 : ZRVFC_VORM_SCSI_MARK;
    b.xfer_len = uint32_t(length);
    // A lun that is not empty must hold at least 8 bytes.
    if (!lun.empty()) std::memcpy(b.lun_addr, lun.data(), 8);
    Answer a;
    // Bytes the reply does not write read as 0. Data supplied by the caller must be at least
    // length bytes long, because the transfer length comes from length and not from the vector.
    a.data = data.empty() ? Bytes(length, 0) : std::move(data);
    // Taken after a.data has its final storage, since assigning the vector later would leave the
    // block pointing at the old one.
    b.buf = a.data.data();
    b.direction = cdb[0] == 0x27 ? ZRVFC_VORM_WRITE : ZRVFC_VORM_READ;
    zrvfc_vorm_arg arg{lc, node, {0, 0}, &b};
    a.rc = hwio_ioctl(fd, ZRVFC_VORM, &arg);
    // errno is copied at once, before another call can change it, and a success records 0 instead
    // of a stale value.
    a.err = a.rc ? errno : 0;
    // In fixed-format sense the key is the low half of byte 2 and the additional code is byte 12.
    // Each is read if the sense reaches that far, so 8 bytes of sense give a key but an asc of 0.
    a.senseKey = b.sense_len > 2 ? b.sense[2] & 0x0F : 0;
    a.asc = b.sense_len > 12 ? b.sense[12] : 0;
    return a;
  }
  Answer command(uint32_t node, uint8_t code, size_t length, uint8_t unit = 0, uint8_t p3 = 0,
                 uint8_t p6 = 0) {
    // Sent through sda for either port: the node number in the argument picks the port, not the
    // descriptor.
    return vorm(sda, 0, node, controllerCdb(code, length, unit, p3, p6), length);
  }
  Answer page(uint32_t node, uint8_t code, uint16_t selector = 1) {
    // The page code is byte 3 of the CDB and the reply length byte 4. The selector travels beside
    // the CDB and survives in vorm() because 0x08 is not a controller opcode.
    return vorm(sda, 0, node, {0x08, 0, 0, code, 252, 0}, 252, selector);
  }

  // The WEXA pass-through to the array controller `lun` behind /dev/zwexa/c0d0.
  Answer wexa(const Bytes &lun, const Bytes &cdb, size_t length) {
    int fd = hwio_open("/dev/zwexa/c0d0", O_RDWR);
    // EXPECT and not ASSERT, because googletest's fatal assertions need a function that returns
    // void.
    EXPECT_GE(fd, 0);
    IOCTL_Command_struct c{};
    std::memcpy(c.LUN_info.addr, lun.data(), 8);
    c.Request.CDBLen = uint8_t(cdb.size());
    c.Request.Type = 0xA0; // command, simple, read
    std::memcpy(c.Request.CDB, cdb.data(), cdb.size());
    Answer a;
    a.data.assign(length, 0);
    // The size field is narrowed to 16 bits; the largest reply asked for here, 8008 bytes, fits.
    c.buf_size = uint16_t(length);
    c.buf = a.data.data();
    a.rc = hwio_ioctl(fd, ZWEXA_PASSTHRU, &c);
    // The command's own result is kept apart from the ioctl's return code, so a test can tell a
    // refused command from a failed request.
    a.commandStatus = c.error_info.CommandStatus;
    a.senseKey = c.error_info.SenseInfo[2] & 0x0F;
    a.asc = c.error_info.SenseInfo[12];
    hwio_close(fd);
    return a;
  }
};

const Bytes kBoxC = {0, 0, 0, 0xC0, 0, 0, 0, 0};
const Bytes kTapeA = {0, 0, 0, 0xC0, 0, 0, 5, 2}; // bus 1 target 5 behind port 0

TEST_F(FibreStorage, PortsAnswerTheDriverRequestsAndAnnounceTheDriver) {
  for (int node : {0, 1}) {
    int fd = node ? sdb : sda;
    zrvfc_identify_struct id{};
    ASSERT_EQ(hwio_ioctl(fd, ZRVFC_IDENTIFY, &id), 0);
    // Nodes 0 and 1 are hosts 4 and 5, which is why the proc entry below lists host5 for node 1.
    EXPECT_EQ(id.host_no, 4u + node);
    EXPECT_EQ(id.lun_addr[3], 0xC0);
    zrvfc_pci_info_struct pci{};
    ASSERT_EQ(hwio_ioctl(fd, ZRVFC_GETPCIINFO, &pci), 0);
    EXPECT_EQ(pci.bus, 20);
    EXPECT_EQ(pci.dev_fn, 0) << "both ports on one PCI function";
    EXPECT_EQ(pci.board_id, 0x7A3DA0FCu);
  }
  // The version word packs one number per byte: 0x00010203 is the 1.2.3 of the proc text.
  uint32_t version = 0;
  ASSERT_EQ(hwio_ioctl(sda, ZRVFC_GETDRIVVER, &version), 0);
  EXPECT_EQ(version, 0x00010203u);
  uint32_t word = 0;
  EXPECT_EQ(hwio_ioctl(sda, 0x80045A7F, &word), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_LT(hwio_open("/dev/sdc", O_RDONLY), 0);

  std::ifstream proc(zrv::hostPath(ZRVFC_PROC_ENTRY));
  std::string all((std::istreambuf_iterator<char>(proc)), {});
  EXPECT_NE(all.find("Zorvan FCP-SCSI Driver version 1.2.3"), std::string::npos) << all;
  // The proc text gives the PCI bus in hexadecimal: 14 is the bus 20 checked above.
  EXPECT_NE(all.find("host5: lc 0 node 1 /dev/sdb pci 14:00.0"), std::string::npos) << all;
  std::ifstream devices(zrv::hostPath("/proc/devices"));
  std::string list((std::istreambuf_iterator<char>(devices)), {});
  // The blank before and the newline after the name make the search match a whole entry, not part
  // of a longer name.
  EXPECT_NE(list.find(" zwexa\n"), std::string::npos) << list;
  EXPECT_NE(list.find(" zrvfc\n"), std::string::npos) << list;
}

TEST_F(FibreStorage, VormReachesTheBoxOfEachPortWhicheverNodeCarriesIt) {
  // One row per port with the values its box must report, so that a reply from the other box fails
  // the comparison.
  struct Case {
    uint32_t node;
    std::string box, controller, wwn;
    uint32_t board;
  } cases[] = {{0, "FibreBoxA", "FCA-A1", "500805F3000A1B01", 0xE0117A3D},
               {1, "FibreBoxB", "FCA-B1", "500805F3000B2C01", 0xE0107A3D}};
  for (const Case &c : cases) {
    Answer id = command(c.node, 0x66, 512);
    ASSERT_EQ(id.rc, 0) << c.box;
    EXPECT_EQ(id.data[0], 0) << "slot of the controller in its box";
    EXPECT_EQ(text(id.data, 4, 40), c.box);
    EXPECT_EQ(text(id.data, 44, 32), c.controller);
    char wwn[17];
    // Each call writes two digits and a NUL that the next call overwrites; after eight bytes the
    // last NUL lands in the 17th character.
    for (int i = 0; i < 8; ++i) std::snprintf(wwn + 2 * i, 3, "%02X", id.data[36 + i]);
    EXPECT_EQ(std::string(wwn), c.wwn);
    // "FibreBox" is 8 characters, so substr(8) leaves the box letter and box A's serial is
    // expected as ASB000001.
    EXPECT_EQ(text(id.data, 180, 23), c.box.substr(8) + "SB000001");
    EXPECT_EQ(id.data[334], 1);
    EXPECT_EQ(id.data[335], 2) << "power supply firmware 1.02";
    EXPECT_NE(id.data[420], 0) << "box world wide name";

    Answer ctl = command(c.node, 0x11, 512);
    ASSERT_EQ(ctl.rc, 0);
    EXPECT_EQ(le32(ctl.data, 1), c.board);
    EXPECT_EQ(ctl.data[0], 2) << "two logical drives";
    EXPECT_EQ(ctl.data[105] & 3, 3) << "one of a pair";
    EXPECT_EQ(ctl.data[107] & 4, 4) << "the active controller";
  }
  // The tape of box A stands in its non-disk map: bus 1, target 5.
  Answer a = command(0, 0x11, 512);
  // The map has one 16-bit word per bus from byte 86, with one bit per target. Bus 1 is therefore
  // the word at 88, and target 5 reads as 0x20.
  EXPECT_EQ(le16(a.data, 86 + 2 * 1), 1u << 5);
  EXPECT_EQ(le16(command(1, 0x11, 512).data, 88), 0u);

  // The argument names the port, whichever node carries it; no such port, no such command.
  Answer viaB = vorm(sdb, 0, 0, controllerCdb(0x66, 512), 512);
  EXPECT_EQ(text(viaB.data, 4, 40), "FibreBoxA");
  // The error number tells the causes apart: ENXIO for a port that does not exist, EIO for a
  // command the controller rejects, EINVAL for a transfer one byte over the limit.
  EXPECT_EQ(vorm(sda, 1, 0, controllerCdb(0x66, 512), 512).err, ENXIO);
  EXPECT_EQ(vorm(sda, 0, 2, controllerCdb(0x66, 512), 512).err, ENXIO);
  EXPECT_EQ(command(0, 0xEE, 512).err, EIO);
  EXPECT_EQ(vorm(sda, 0, 0, controllerCdb(0x66, 512), ZRVFC_MAX_TRANSFER + 1).err, EINVAL);
}

TEST_F(FibreStorage, EnvironmentPagesFollowTheControlVerbs) {
  EXPECT_EQ(page(1, 0x83).data[2], 0x40) << "fan present";
  Answer power = page(1, 0x84, 2);
  EXPECT_EQ(power.data[2], 0x40);
  EXPECT_EQ(power.data[3], 0x40);
  EXPECT_EQ(power.data[4], 2) << "UPS status";
  Answer t = page(1, 0x85);
  // Sensors take four bytes each from byte 2, with the status first, the current value second and
  // the second threshold last. Sensor 2 starts at 6, so its value is at 7 and its threshold at 9;
  // sensor 3's value is at 11.
  EXPECT_EQ(t.data[2 + 4], 0x40);
  EXPECT_EQ(t.data[3 + 4], 32) << "sensor 2 current value";
  EXPECT_EQ(t.data[5 + 4], 50) << "sensor 2 second threshold";

  sim.ctl("fibre fan FibreBoxB fail");
  sim.ctl("fibre power FibreBoxB 2 fail");
  sim.ctl("fibre temperature FibreBoxB 3 50");
  // A failure adds 0x80 to the present bit 0x40, and the hard failure below adds 0x08 as well,
  // giving 0xC8. An absent unit clears the whole byte, the present bit included.
  EXPECT_EQ(page(1, 0x83).data[2], 0xC0);
  // Supply n has its status at byte 1 + n, so supply 2 is byte 3 and supply 1 is byte 2.
  EXPECT_EQ(page(1, 0x84).data[3], 0xC0);
  EXPECT_EQ(page(1, 0x85).data[3 + 8], 50);
  sim.ctl("fibre fan FibreBoxB hard");
  EXPECT_EQ(page(1, 0x83).data[2], 0xC8);
  sim.ctl("fibre power FibreBoxB 1 absent");
  EXPECT_EQ(page(1, 0x84).data[2], 0x00);
  EXPECT_EQ(command(1, 0x65, 512).data[22], 0) << "box B has no backplane 0";
  EXPECT_EQ(page(1, 0x99).err, EIO);
  EXPECT_THROW(sim.ctl("fibre fan NoSuchBox fail"), std::runtime_error);
  EXPECT_THROW(sim.ctl("fibre temperature FibreBoxB 4 30"), std::runtime_error);
}

TEST_F(FibreStorage, BackplanesReportModelTextAndFaults) {
  // The last argument, P6, is the backplane number; a nonzero byte 22 in the reply marks it as
  // present.
  Answer b0 = command(0, 0x65, 512, 0, 0, 0);
  ASSERT_EQ(b0.rc, 0);
  EXPECT_NE(b0.data[22], 0);
  EXPECT_EQ(text(b0.data, 32, 16), "ZRVBACKPL4-CE-DT");
  EXPECT_EQ(b0.data[32 + 9], '4');
  EXPECT_EQ(b0.data[23], 0);
  EXPECT_EQ(command(0, 0x65, 512, 0, 0, 2).data[22], 0) << "no backplane 2";

  sim.ctl("fibre backplane FibreBoxA 1 fan fail");
  sim.ctl("fibre backplane FibreBoxA 1 power degraded");
  Answer b1 = command(0, 0x65, 512, 0, 0, 1);
  // Two faults set two bits here, while bytes 24 and 26 hold the state of the fan and of the power
  // separately.
  EXPECT_EQ(b1.data[23], 0x03);
  EXPECT_EQ(b1.data[24], 1) << "fan failure";
  EXPECT_EQ(b1.data[26], 2) << "power degraded";
  EXPECT_THROW(sim.ctl("fibre backplane FibreBoxA 2 fan fail"), std::runtime_error);
}

TEST_F(FibreStorage, TapeDriveAnswersInquiryAndLogPagesUntilPulled) {
  Answer inq = vorm(sda, 0, 0, {0x12, 0, 0, 0, 96, 0}, 96, 0, kTapeA);
  ASSERT_EQ(inq.rc, 0);
  EXPECT_EQ(inq.data[0], 1) << "sequential access";
  // The vendor field is padded with blanks to 8 bytes, and text() stops at NUL alone, so both
  // blanks are expected.
  EXPECT_EQ(text(inq.data, 8, 8), "ZORVAN  ");
  Answer serial = vorm(sda, 0, 0, {0x12, 1, 0x80, 0, 68, 0}, 68, 0, kTapeA);
  EXPECT_EQ(text(serial.data, 4, 64), "ATP0000001");

  auto logPage = [&](uint8_t page) {
    // 0x40 in byte 2 asks for the current cumulative values and is combined with the page code:
    // page 0x3E goes out as 0x7E. Bytes 7 and 8, 4 and 0, allow a 1024-byte reply.
    return vorm(sda, 0, 0, {0x4D, 0, uint8_t(0x40 | page), 0, 0, 0, 0, 4, 0, 0}, 1024, 0, kTapeA);
  };
  // Parameters: 16-bit code, control, length 4, big-endian value.
  auto param = [](const Bytes &b, uint16_t code) -> int64_t {
    // The page length in bytes 2 and 3 leaves out the 4-byte header, hence the 4 added. Each step
    // then skips a parameter's own 4-byte header and its value: with 4-byte values the parameters
    // start at 4, 12, 20 and so on.
    size_t end = 4 + (size_t(b[2]) << 8 | b[3]);
    for (size_t at = 4; at + 4 <= end; at += 4 + b[at + 3])
      if ((b[at] << 8 | b[at + 1]) == code)
        return int64_t(b[at + 4]) << 24 | b[at + 5] << 16 | b[at + 6] << 8 | b[at + 7];
    // A 32-bit value widened to 64 bits is never negative, so -1 clearly means that the page lacks
    // the code.
    return -1;
  };
  Answer writes = logPage(2);
  ASSERT_EQ(writes.rc, 0);
  EXPECT_EQ(param(writes.data, 2), 3);
  EXPECT_EQ(param(writes.data, 5), 100000);
  EXPECT_EQ(param(logPage(3).data, 2), 4);
  EXPECT_EQ(param(logPage(0x3E).data, 1), 0);
  EXPECT_EQ(param(logPage(0x3E).data, 3), 7);
  sim.ctl("fibre tape FibreBoxA 1 5 clean on");
  // The request for cleaning puts 2 in the first of the four value bytes, which reads big-endian
  // as 0x02000000.
  EXPECT_EQ(param(logPage(0x3E).data, 1), 0x02000000);

  // Its identify through the controller: bay and location flags.
  Answer id = command(0, 0x15, 256, 0, 0, 0x80 | 1 << 4 | 5);
  ASSERT_EQ(id.rc, 0);
  EXPECT_EQ(id.data[115], 6);
  EXPECT_EQ(id.data[116] & 0x06, 0x06);

  sim.ctl("fibre tape FibreBoxA 1 5 mute");
  Answer mute = logPage(2);
  EXPECT_EQ(mute.err, EIO);
  EXPECT_EQ(mute.senseKey, 4) << "not answering: HARDWARE ERROR";
  EXPECT_EQ(mute.asc, 5);
  // The drive must answer again before it is pulled; otherwise the next error could come from the
  // silence. Both cases fail with EIO, and the sense tells them apart: key 4 for a silent drive,
  // key 5 with 0x25 for one that is gone.
  sim.ctl("fibre tape FibreBoxA 1 5 answer");
  sim.ctl("fibre tape FibreBoxA 1 5 pull");
  Answer pulled = vorm(sda, 0, 0, {0x12, 0, 0, 0, 96, 0}, 96, 0, kTapeA);
  EXPECT_EQ(pulled.err, EIO);
  EXPECT_EQ(pulled.senseKey, 5);
  EXPECT_EQ(pulled.asc, 0x25);
  EXPECT_EQ(le16(command(0, 0x11, 512).data, 88), 0u) << "gone from the non-disk map";
  sim.ctl("fibre tape FibreBoxA 1 5 insert");
  EXPECT_EQ(le16(command(0, 0x11, 512).data, 88), 1u << 5);
}

TEST_F(FibreStorage, EventsFailuresAndNames) {
  // The box's own events come first, with the bytes the host tests for a configuration change.
  sim.ctl("fibre event FibreBoxA 5 0 0 3 3");
  Answer e = command(0, 0xD0, 512, 0, 0, 1);
  ASSERT_EQ(e.rc, 0);
  EXPECT_EQ(le16(e.data, 4), 5);
  EXPECT_EQ(e.data[12], 3);
  EXPECT_EQ(e.data[13], 3);
  // Reading an event takes it off the queue. This empty answer also shows that the event read
  // after the drive failure below is a new one.
  EXPECT_EQ(le16(command(0, 0xD0, 512, 0, 0, 1).data, 4), 0) << "then none";

  // A failed drive queues the core's events and stands in the logical drive's failed map.
  sim.ctl("fibre fail FibreBoxA 0 1");
  EXPECT_NE(le16(command(0, 0xD0, 512, 0, 0, 1).data, 4), 0);
  Answer st = command(0, 0x12, 1024, 0);
  EXPECT_EQ(st.data[0], 3) << "interim recovery";
  sim.ctl("fibre restore FibreBoxA 0 1");

  // A failed controller still answers the alive test, with its state, and nothing else.
  sim.ctl("fibre controller FibreBoxB 1 fail");
  // The alive test's opcode is 0xC0, so vorm() sends it as a SCSI command; byte 9 is the reply
  // length, 28. Byte 6 of the reply is 1 while the controller is failed and 0 after the restore.
  Answer alive = vorm(sda, 0, 1, {0xC0, 1, 0, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0}, 28);
  ASSERT_EQ(alive.rc, 0);
  EXPECT_EQ(alive.data[6], 1);
  EXPECT_EQ(command(1, 0x11, 512).err, EIO);
  sim.ctl("fibre controller FibreBoxB 1 restore");
  EXPECT_EQ(vorm(sda, 0, 1, {0xC0, 1, 0, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0}, 28).data[6], 0);

  EXPECT_EQ(text(command(1, 0x64, 512).data, 82, 32), "FibreBoxB") << "named as the chassis";
  sim.ctl("fibre rename FibreBoxB Backup");
  EXPECT_EQ(text(command(1, 0x64, 512).data, 82, 32), "Backup");

  sim.ctl("fibre accelerator FibreBoxB batteries 3");
  Answer acc = command(1, 0xC1, 512);
  // The count stays at 4 with three batteries failed: it includes the failed ones.
  EXPECT_EQ(le16(acc.data, 40), 4) << "battery count";
  EXPECT_EQ(le16(acc.data, 44), 3) << "failed batteries";
  EXPECT_EQ(le32(acc.data, 32), 1u) << "enabled";
  sim.ctl("fibre accelerator FibreBoxB absent");
  EXPECT_EQ(le16(command(1, 0xC1, 512).data, 58), 1);
}

TEST_F(FibreStorage, WexaPassThroughReachesTheBoxBehindTheLocalController) {
  Bytes report(12, 0);
  report[0] = 0xC3;
  report[6] = 0;
  report[7] = 0x1F;
  report[8] = 0x48;
  // 8008 bytes are an 8-byte header and room for 1000 addresses of 8 bytes.
  Answer luns = wexa(Bytes(8, 0), report, 8008);
  ASSERT_EQ(luns.rc, 0);
  EXPECT_EQ(luns.commandStatus, 0);
  // The list length is big-endian and leaves out the 8-byte header, so the entries run from byte 8
  // to 8 + bytes.
  uint32_t bytes = uint32_t(luns.data[0]) << 24 | luns.data[1] << 16 | luns.data[2] << 8 | luns.data[3];
  bool found = false;
  for (size_t at = 8; at + 8 <= 8 + bytes; at += 8)
    found = found || (luns.data[at + 3] >= 0xC0 && luns.data[at + 4] == 0);
  EXPECT_TRUE(found) << "an array controller in the physical LUN report";

  Answer inq = wexa(kBoxC, {0x12, 0, 0, 0, 96, 0}, 96);
  // The low five bits are the SCSI device type; 12 is a storage array controller.
  EXPECT_EQ(inq.data[0] & 0x1F, 12);
  EXPECT_EQ(text(inq.data, 8, 6), "ZORVAN");
  EXPECT_EQ(text(inq.data, 16, 16), "ARRAY CONTROLLER");
  Answer id = wexa(kBoxC, controllerCdb(0x11, 512), 512);
  EXPECT_EQ(id.commandStatus, 0);
  EXPECT_EQ(le32(id.data, 1), 0xE0017A3Du) << "model 2";
  // Byte 2 is 1 here, where page() sends 0 and passes its selector outside the CDB.
  Answer bp = wexa(kBoxC, {0x08, 0, 1, 0x87, 252, 0}, 252);
  EXPECT_EQ(bp.commandStatus, 0);
  EXPECT_EQ(text(bp.data, 32, 16), "ZRVBACKPL2-7I-  ");

  // A drive the box does not have: ILLEGAL REQUEST, medium not present.
  for (uint8_t code : {uint8_t(0x15), uint8_t(0xA4), uint8_t(0xA2)}) {
    // Identify (0x15) takes the drive address in P6, the other two commands in P3. The address is
    // 0x99: 0x80, bus 1 and target 9.
    Bytes cdb = code == 0x15 ? controllerCdb(code, 256, 0, 0, 0x80 | 1 << 4 | 9)
                             : controllerCdb(code, 128, 0, 0x80 | 1 << 4 | 9);
    Answer absent = wexa(kBoxC, cdb, code == 0x15 ? 256 : 128);
    // Status 1 says that the SCSI status and sense explain the failure, which makes the two sense
    // checks below meaningful.
    EXPECT_EQ(absent.commandStatus, 1) << int(code);
    EXPECT_EQ(absent.senseKey, 5) << int(code);
    EXPECT_EQ(absent.asc, 0x3A) << int(code);
  }
}

TEST_F(FibreStorage, RomHoldsTheRedundantServerOptionVariable) {
  char name[] = "ZVHRSS";
  uint8_t value[128] = {};
  hwio_rom_regs regs{};
  regs.entry = 0xF1200; // the environment-variable service ("$EVS") of the simulated ROM
  regs.eax = 0xD8A4;
  regs.esi = reinterpret_cast<uintptr_t>(name);
  regs.edi = reinterpret_cast<uintptr_t>(value);
  // The size of the value buffer goes in with its address, which bounds what the call may store.
  regs.ecx = sizeof value;
  ASSERT_EQ(hwio_rom_call(&regs), 0);
  // The service returns its status in bits 8-15 of eax, with 0 for success; the value is
  // meaningful after that.
  EXPECT_EQ((regs.eax >> 8) & 0xFF, 0u);
  EXPECT_EQ(value[0], 0x17) << "redundant server option OK";
}

} // namespace

namespace {

// The fabric switch behind the QLogic adapter, by the SCSI pass-through of its HbaApiNode.
class FibreSwitchTest : public FibreStorage {
protected:
  Answer scsi(const Bytes &cdb, size_t length) {
    int fd = hwio_open("/proc/scsi/qla2300/HbaApiNode", O_RDWR);
    EXPECT_GE(fd, 0);
    EXT_SCSI_PASSTHRU pt{};
    pt.Target.ScsiAddr.Target = 0;
    pt.Direction = QL_DIR_DATA_IN;
    pt.CdbLength = uint8_t(cdb.size());
    std::memcpy(pt.Cdb, cdb.data(), cdb.size());
    Answer a;
    a.data.assign(length, 0);
    EXT_IOCTL h{};
    std::memcpy(h.Signature, QL_SIGNATURE, 4);
    h.Version = QL_VERSION;
    h.SubCode = QL_SC_SCSI_BY_ADDRESS;
    // The pass-through record serves both ways: it carries the CDB in and the sense data back, so
    // it has to outlive the ioctl.
    h.RequestAdr = &pt;
    h.RequestLen = sizeof pt;
    h.ResponseAdr = a.data.data();
    h.ResponseLen = uint32_t(length);
    a.rc = hwio_ioctl(fd, QL_IOCTL_SCSI_PASSTHRU, &h);
    a.commandStatus = uint16_t(h.Status);
    a.senseKey = pt.SenseData[2] & 0x0F;
    hwio_close(fd);
    return a;
  }
  // Bytes 6 to 8 are the reply length, big-endian: 0x000160 is 352.
  Answer state() { return scsi({0x3C, 0x01, 0x01, 0, 0, 0, 0, 0x01, 0x60, 0}, 352); }
};

TEST_F(FibreSwitchTest, InquiryAndStatePageFollowTheControlVerbs) {
  Answer inq = scsi({0x12, 0, 0, 0, 96, 0}, 96);
  ASSERT_EQ(inq.commandStatus, QL_STATUS_OK);
  EXPECT_EQ(inq.data[0] & 0x1F, 13);
  EXPECT_EQ(text(inq.data, 8, 6), "ZORVAN");
  EXPECT_EQ(text(inq.data, 16, 15), "WRA Fabric Sw 6");

  Answer s = state();
  ASSERT_EQ(s.commandStatus, QL_STATUS_OK);
  EXPECT_EQ(s.data[2] & 0x80, 0x80) << "link up";
  // Three groups of four bytes. The first ends at byte 7, the byte that turns to 9 when the verb
  // below changes the switch's address.
  EXPECT_EQ(Bytes(s.data.begin() + 4, s.data.begin() + 16),
            (Bytes{10, 1, 2, 3, 10, 1, 2, 1, 255, 255, 255, 0}));
  EXPECT_EQ(text(s.data, 32, 32), "FabricA");

  sim.ctl("fibre switch FabricA ip 10.1.2.9");
  sim.ctl("fibre switch FabricA link down");
  s = state();
  EXPECT_EQ(s.data[7], 9);
  EXPECT_EQ(s.data[2] & 0x80, 0);
  sim.ctl("fibre switch FabricA mute");
  s = state();
  EXPECT_EQ(s.commandStatus, QL_STATUS_SCSI_STATUS);
  EXPECT_EQ(s.senseKey, 4);
  EXPECT_EQ(scsi({0x12, 0, 0, 0, 96, 0}, 96).commandStatus, QL_STATUS_OK) << "still there";
  EXPECT_THROW(sim.ctl("fibre switch NoSuch mute"), std::runtime_error);
}

} // namespace

namespace {

TEST_F(FibreStorage, SnapshotResourceVolumeAndItsSnapshots) {
  // The unit in a command counts from 0, while the drive numbers inside the reply count from 1:
  // unit 1 is logical drive 2. That leaves 0 free to mean no drive.
  Answer resource = command(1, 0x12, 1024, 1);
  EXPECT_EQ(resource.data[158], 0x01) << "logical drive 2 is a resource volume, ok";
  EXPECT_EQ(resource.data[160], 1) << "serving logical drive 1";
  Answer source = command(1, 0x12, 1024, 0);
  EXPECT_EQ(source.data[158], 0) << "the source drive is no resource volume";
  EXPECT_EQ(source.data[159], 2) << "its resource volume is on logical drive 2";
  EXPECT_EQ(command(0, 0x12, 1024, 1).data[158], 0) << "box A has none";

  // Built by hand because controllerCdb() keeps byte 3 at zero and this command needs 2 there.
  // 0x1A, 0x48 is the reply length, 6728.
  Answer d = vorm(sda, 0, 1, {0x26, 1, 0xC5, 2, 0, 0, 0x5C, 0x1A, 0x48, 0}, 6728);
  ASSERT_EQ(d.rc, 0);
  // Numbers in this reply are big-endian, unlike the controller replies read with le16() and
  // le32().
  auto be = [&](size_t off, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | d.data[off + i];
    return v;
  };
  // The list length is 52 bytes for two 26-byte records. They start at byte 4, so the second is at
  // 30 and its instance number at 39.
  EXPECT_EQ(be(0, 4), 2u * 26) << "two snapshots";
  EXPECT_EQ(be(4, 2), 2u) << "resource-volume index";
  EXPECT_EQ(d.data[4 + 2], 0x07) << "date-time stamp";
  EXPECT_EQ(be(4 + 26 + 9, 4), 2u) << "second snapshot's instance";
  EXPECT_EQ(be(4 + 13, 8), 204800u);
  EXPECT_EQ(d.data[4 + 22], 1) << "mounted";
  EXPECT_EQ(d.data[4 + 26 + 22], 0);
  // The volume's own fields start at a fixed place however many snapshots exist: 4 + 256 x 26 =
  // 6660.
  EXPECT_EQ(be(6660, 4), 2u) << "active instances";
  EXPECT_EQ(d.data[6668], 0) << "creation allowed";
  EXPECT_EQ(d.data[6669], 0x60) << "volume id";
  EXPECT_EQ(be(6701, 8), 1000000u);
  EXPECT_EQ(be(6717, 8), 500000u);
  EXPECT_EQ(command(1, 0x5C, 6728, 0).data[3], 0) << "logical drive 1 holds no resource volume";
}

} // namespace
