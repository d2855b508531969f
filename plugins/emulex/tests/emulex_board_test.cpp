// The Emulex access layer's board commands and Common HBA API queries against the simulated
// lpfcdfc driver: one board whose fibre reaches switches, a redundant pair of one storage box on
// two ports, and a flagged node of no box.
#include "emulex_test_support.h"
#include "fibre_plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using emulextest::cdbOf;
using emulextest::lines;
using emulextest::remote;
using emulextest::request;
using emulextest::wwnFrom;

// Position in the ports list matters. Counting from 0, 50000000000000C1 is node 1 and
// 50000000000000C2 is node 3, and the tests expect these numbers both as query indexes and as SCSI
// target ids. Logical drives are numbered 0 and 3, so a drive's number cannot be mistaken for its
// place in the list. Adding, removing or reordering entries changes the expected values below.
const char *kBoardServer = R"({
  "emulex": { "boards": [ {
    "bus": 14, "devfn": 8, "slot": 5, "wwpn": "10000000C9000002", "wwnn": "20000000C9000002",
    "fcid": "0x020300", "model": "LP9802", "serial": "BG99887766", "firmware": "1.81A1",
    "ports": [
      { "wwpn": "2000000000000F01", "wwnn": "1000000000000F01", "did": "0x020100" },
      { "wwpn": "50000000000000C1", "wwnn": "50000000000000C0", "did": "0x0201E1",
        "storage_system": { "name": "Box C", "serial": "BOXC",
          "drives": [ { "bus": 0, "target": 0, "serial": "C-00" },
                      { "bus": 0, "target": 1, "serial": "C-01" } ],
          "logical_drives": [
            { "number": 0, "raid": 0, "members": [[0, 0]], "blocks_per_drive": 2048 },
            { "number": 3, "raid": 0, "members": [[0, 1]], "blocks_per_drive": 2048 } ],
          "controllers": [ { "serial": "CTL-C0", "partner": 1 },
                           { "serial": "CTL-C1", "partner": 0, "active": false } ] } },
      { "wwpn": "2000000000000F02", "wwnn": "1000000000000F02", "did": "0x020200" },
      { "wwpn": "50000000000000C2", "wwnn": "50000000000000C0", "did": "0x0201E2",
        "storage_system": "Box C", "controller": 1 },
      { "wwpn": "2000000000000F03", "wwnn": "1000000000000F03", "did": "0x020400" },
      { "wwpn": "2000000000000F04", "wwnn": "1000000000000F04", "did": "0x020500" },
      { "wwpn": "50000000000000D1", "wwnn": "50000000000000D0", "did": "0x0202E1", "flag": "0x40" }
    ] } ] } })";

class EmulexBoard : public emulextest::SimulatedBoards {
protected:
  EmulexBoard() : SimulatedBoards(kBoardServer, 5) {}
};

TEST_F(EmulexBoard, RemoteControllersFollowTheCursorAndStandbyHasNoChassis) {
  // Index 0, then 5: the second flagged node, not the sixth node.
  IM_DEVICEPATH p{};
  IM_RC_DETAILS rc{};
  ASSERT_EQ(request(IMR_RC_DETAILS, p, &rc, sizeof rc), 0);
  EXPECT_EQ(rc.abWorldWideName[7], 0xC1);
  // Follows the request with index 0 and expects the next controller after C1. Taken as a plain
  // position in the ports list, 5 would select 2000000000000F04.
  p.dwRemoteCtlrIndex = 5;
  ASSERT_EQ(request(IMR_RC_DETAILS, p, &rc, sizeof rc), 0);
  EXPECT_EQ(rc.abWorldWideName[7], 0xC2);
  // C2 is controller 1 of Box C, which the configuration marks as not active; the state 1 reflects
  // that.
  EXPECT_EQ(rc.bNodeState, 1);

  // The chassis of the pair is answered by its active controller only.
  struct Case {
    const char *wwn;
    // First character of the expected chassis serial: B from BOXC, or a terminator where the
    // serial stays empty.
    char first;
  } cases[] = {{"50000000000000C1", 'B'}, {"50000000000000C2", '\0'}};
  for (const Case &c : cases) {
    IM_DEVICEPATH path = remote(c.wwn);
    IM_CH_DETAILS ch{};
    // The request succeeds for the standby controller too, so an empty serial is what tells the
    // two answers apart.
    ASSERT_EQ(request(IMR_CH_DETAILS, path, &ch, sizeof ch), 0) << c.wwn;
    EXPECT_EQ(ch.abChassisSerialNumber[0], uint8_t(c.first)) << c.wwn;
  }
}

// Configuration space, memory and flash keep what is written; reads and writes outside them and
// commands to a board without a descriptor fail with the layer's results.
TEST_F(EmulexBoard, BoardStoresReadBackWhatWasWritten) {
  // The lambdas bind board 0 and give the three stores one signature; flash needs its own cast
  // because it takes a byte pointer. The last three values of a row are an offset inside the
  // store, the store's size and the result for an access beyond it.
  struct Store {
    const char *name;
    std::function<int(void *, uint32_t, uint32_t)> write, read;
    uint32_t offset, beyond;
    int outside;
  } stores[] = {
      {"pci", [](void *b, uint32_t o, uint32_t n) { return WritePciCfg(0, b, o, n); },
       [](void *b, uint32_t o, uint32_t n) { return ReadPciCfg(0, b, o, n); }, 0x40, 256, 22},
      {"memory", [](void *b, uint32_t o, uint32_t n) { return WriteMem(0, b, o, n); },
       [](void *b, uint32_t o, uint32_t n) { return ReadMem(0, b, o, n); }, 0x100, 4096, 22},
      {"flash",
       [](void *b, uint32_t o, uint32_t n) { return WriteFcodeFlash(0, static_cast<uint8_t *>(b), o, n); },
       [](void *b, uint32_t o, uint32_t n) { return ReadFcodeFlash(0, static_cast<uint8_t *>(b), o, n); },
       0x2000, 65536, 1},
  };
  for (const Store &s : stores) {
    uint8_t out[6] = {1, 2, 3, 4, 5, 6}, in[6] = {};
    EXPECT_EQ(s.write(out, s.offset, sizeof out), 0) << s.name;
    EXPECT_EQ(s.read(in, s.offset, sizeof in), 0) << s.name;
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0) << s.name;
    // The read starts two bytes before the end and asks for four, as with bytes 254 to 257 of the
    // 256-byte configuration space. A request that is only partly inside must fail, with 22 for
    // configuration space and memory but 1 for flash.
    EXPECT_EQ(s.read(in, s.beyond - 2, 4), s.outside) << s.name << ": past the end";
  }
  // The store test wrote at 0x40 to 0x45, so the identification words at offset 0 are still the
  // board's own; the first is the PCI vendor id.
  uint16_t ids[2] = {};
  ASSERT_EQ(ReadPciCfg(0, ids, 0, 4), 0);
  EXPECT_EQ(ids[0], 0x10DF);

  // Register calls take no length: they move one 32-bit word at the given offset.
  uint32_t value = 0x1234, back = 0;
  EXPECT_EQ(WriteCtlReg(0, &value, 8), 0);
  EXPECT_EQ(ReadCtlReg(0, &back, 8), 0);
  EXPECT_EQ(back, 0x1234u);
  EXPECT_EQ(ReadCtlReg(0, &back, 64), 22) << "past the registers";

  // Board 3 never answered: no descriptor.
  EXPECT_EQ(ReadMem(3, ids, 0, 4), 9);
  LINKINFO link{};
  // The missing descriptor shows up as 1 here, while the memory read above reports 9, so callers
  // cannot test for one common code.
  EXPECT_EQ(GetLinkInfo(3, &link), 1);
}

TEST_F(EmulexBoard, MailboxLinkAndTrafficCounters) {
  struct Case {
    uint8_t command;
    // The simulated board does not accept 0x77; that row supplies the single mailbox error counted
    // at the end.
    int result;
  } cases[] = {{0x11, 0}, {0x02, 0}, {0x77, -1}};
  MAILBOX answers[3];
  for (size_t i = 0; i < 3; ++i) {
    MAILBOX &m = answers[i];
    m = MAILBOX{};
    m.mbxCommand = cases[i].command;
    m.mbxStatus = 0xFFFF; // cleared before the command
    EXPECT_EQ(IssueMbox(0, &m, sizeof m, sizeof m), cases[i].result) << int(cases[i].command);
  }
  EXPECT_STREQ(reinterpret_cast<const char *>(answers[0].variant), "1.81A1") << "READ_REV";
  uint8_t wwnn[8];
  wwnFrom("20000000C9000002", wwnn);
  EXPECT_EQ(std::memcmp(answers[1].variant, wwnn, 8), 0) << "READ_NV";

  LINKINFO link{};
  ASSERT_EQ(GetLinkInfo(0, &link), 0);
  EXPECT_EQ(link.a_DID, 0x020300u);
  // The arbitrated loop address is the low byte of the port id, so 0x020300 gives 0x00.
  EXPECT_EQ(link.a_alpa, 0x00);
  EXPECT_EQ(link.a_wwnName[7], 0x02);

  // Called as much for its traffic as for its answer: it sends the one FCP command that the
  // counters below must show as issued and completed.
  EXPECT_EQ(isSwitch(0, remote("50000000000000C1").abWorldWideName), 0);
  IOINFO io{};
  ASSERT_EQ(GetIOinfo(0, &io), 0);
  // The refused command is counted as well: three issued, one of them in error. An extra mailbox
  // or FCP call added earlier in this test would upset these totals.
  EXPECT_EQ(io.a_mbxCmd, 3u);
  EXPECT_EQ(io.a_mboxErr, 1u);
  EXPECT_EQ(io.a_fcpCmd, 1u);
  EXPECT_EQ(io.a_fcpCmpl, 1u);
}

TEST_F(EmulexBoard, ConfigurationParametersAndEnvironments) {
  // GetCfgParam is given no size, so the caller must provide room for DFC_CFG_PARAMS entries.
  std::vector<CFGPARAM> table(DFC_CFG_PARAMS);
  // The result is the number of parameters, not a status, which is why a board without a
  // descriptor gives 0 further down.
  ASSERT_EQ(GetCfgParam(0, table.data()), 6);
  EXPECT_STREQ(table[1].a_string, "lun-queue-depth");
  EXPECT_EQ(table[1].a_current, 30u);
  struct Case {
    uint32_t index, value;
    // The accepted value comes first, so reading back 64 proves both that it was stored and that
    // 999 did not replace it. Index 40 lies beyond the six parameters.
    int result;
  } cases[] = {{1, 64, 0}, {1, 999, 1}, {40, 1, 1}};
  for (const Case &c : cases)
    EXPECT_EQ(SetCfgParam(0, c.index, c.value), c.result) << c.index << " " << c.value;
  ASSERT_EQ(GetCfgParam(0, table.data()), 6);
  EXPECT_EQ(table[1].a_current, 64u) << "the refused value changed nothing";
  EXPECT_EQ(GetCfgParam(3, table.data()), 0) << "no descriptor";

  EXPECT_EQ(SetDiagEnv(1), 1);
  EXPECT_EQ(SetDiagEnv(3), 0);
  EXPECT_EQ(SetBrdEnv(0, 1), 1);
  EXPECT_EQ(SendElsCmd(0, 0x52, 0x0201E1), 0);
  auto sent = journal();
  ASSERT_FALSE(sent.empty());
  // The journal prints the ELS code and the port id in hexadecimal without leading zeros, so
  // 0x0201E1 appears as 201E1.
  EXPECT_EQ(sent.back(), "66 els 52 201E1");
}

TEST_F(EmulexBoard, AdapterAndPortAttributes) {
  // The attributes are handled as raw bytes and read through the HBA_ADAPTER_ offsets, not through
  // a structure.
  std::vector<char> a(HBA_ADAPTERATTRIBUTES_SIZE);
  ASSERT_EQ(GetAdapterAttributes(0, a.data()), 0);
  EXPECT_STREQ(a.data() + HBA_ADAPTER_MANUFACTURER, "Emulex Corporation");
  EXPECT_STREQ(a.data() + HBA_ADAPTER_SERIAL, "BG99887766");
  EXPECT_STREQ(a.data() + HBA_ADAPTER_MODEL, "LP9802");
  EXPECT_STREQ(a.data() + HBA_ADAPTER_FIRMWARE_VERSION, "1.81A1");
  EXPECT_STREQ(a.data() + HBA_ADAPTER_DRIVER_NAME, "lpfcdd");
  EXPECT_EQ(uint8_t(a[HBA_ADAPTER_NODE_WWN + 7]), 0x02);
  EXPECT_EQ(a[HBA_ADAPTER_NUMBER_OF_PORTS], 1);

  // Both index queries: the index-th node of the fibre, 6 past the list.
  using Query = int (*)(int, int, int, void *);
  for (Query q : {Query(GetPortAttributesByIndex), Query(GetDiscoveredPortAttributes)}) {
    std::vector<uint8_t> port(HBA_PORTATTRIBUTES_SIZE);
    EXPECT_EQ(q(0, 0, 3, port.data()), 0);
    EXPECT_EQ(port[HBA_PORT_PORT_WWN + 7], 0xC2);
    // The list has seven nodes, indexes 0 to 6, so 7 is the first index past it.
    EXPECT_EQ(q(0, 0, 7, port.data()), 6);
  }
}

TEST_F(EmulexBoard, RnidAndItsManagementInformation) {
  struct Case {
    const char *wwn;
    uint32_t format, length;
    int result;
    uint32_t answered;
    // Expected byte 39 of the answer: 8 for the storage port, 1 for the switch port. It is
    // compared only where the answered length reaches that byte.
    uint8_t unitType;
  } cases[] = {{"50000000000000C1", 0xDF, 128, 0, 72, 8},
               {"2000000000000F01", 0xDF, 128, 0, 72, 1},
               {"50000000000000C1", 0x00, 128, 0, 20, 0},
               {"50000000000000C1", 0xDF, 16, 0, 16, 0},
               {"5000000000000099", 0xDF, 128, 1, 128, 0}};
  for (const Case &c : cases) {
    uint8_t wwn[8], answer[128] = {};
    wwnFrom(c.wwn, wwn);
    // Carries the buffer size in and the answered size out. A 16-byte buffer cuts the answer to
    // 16, and the failed call for an unknown port leaves 128 unchanged.
    uint32_t length = c.length;
    EXPECT_EQ(SendRNID(0, wwn, c.format, answer, &length), c.result) << c.wwn;
    EXPECT_EQ(length, c.answered) << c.wwn;
    // The failed row passes this test as well, since its length stays 128; there the zero shows
    // that the cleared buffer was not filled in.
    if (c.answered > 39) {
      EXPECT_EQ(answer[39], c.unitType) << c.wwn;
    }
  }

  HBA_MGMTINFO info{};
  ASSERT_EQ(GetRNIDMgmtInfo(0, &info), 0);
  EXPECT_EQ(info.wwn[7], 0x02);
  // Three fields of the fetched record are changed and the rest kept, so the comparison after the
  // round trip covers the whole record.
  info.unittype = 8;
  info.UDPPort = 162;
  info.IPAddress[15] = 7;
  ASSERT_EQ(SetRNIDMgmtInfo(0, &info), 0);
  HBA_MGMTINFO back{};
  ASSERT_EQ(GetRNIDMgmtInfo(0, &back), 0);
  EXPECT_EQ(std::memcmp(&back, &info, sizeof info), 0);
}

// Mappings list the logical drives the active controller presents; bindings one entry per port
// of the box. A count below the list's answers 7 and the count needed.
TEST_F(EmulexBoard, FcpTargetMappingAndPersistentBindings) {
  struct Case {
    int (*query)(int, void *);
    size_t entry, room;
    uint32_t entries;
  } cases[] = {{GetFcpTargetMapping, sizeof(HBA_FCPSCSIENTRY), HBA_FCP_MAPPING_ENTRY_ROOM, 2},
               {GetFcpPersistentBinding, sizeof(HBA_FCPBINDINGENTRY), HBA_FCP_BINDING_ENTRY_ROOM, 2}};
  for (const Case &c : cases) {
    std::vector<uint8_t> list(c.room * 4, 0);
    // The list begins with a 32-bit count: the caller's capacity going in, the number of entries
    // coming out. Entries follow directly at byte 4, hence the copies through memcpy instead of
    // casts.
    uint32_t count = 1;
    std::memcpy(list.data(), &count, 4);
    EXPECT_EQ(c.query(0, list.data()), 7);
    std::memcpy(&count, list.data(), 4);
    EXPECT_EQ(count, c.entries) << "the count needed";
    count = 4;
    std::memcpy(list.data(), &count, 4);
    ASSERT_EQ(c.query(0, list.data()), 0);
    std::memcpy(&count, list.data(), 4);
    EXPECT_EQ(count, c.entries);
  }
  std::vector<uint8_t> list(HBA_FCP_MAPPING_ENTRY_ROOM * 2, 0);
  uint32_t count = 2;
  std::memcpy(list.data(), &count, 4);
  ASSERT_EQ(GetFcpTargetMapping(0, list.data()), 0);
  HBA_FCPSCSIENTRY second;
  // Entry 1 lies after the count and one full entry. It describes logical drive 3, whose number
  // appears both as the operating system's LUN and in the second byte of the FCP LUN, after 0x40.
  std::memcpy(&second, list.data() + 4 + sizeof second, sizeof second);
  EXPECT_EQ(second.ScsiId.ScsiOSLun, 3u);
  EXPECT_EQ(second.ScsiId.ScsiTargetNumber, 1u) << "the port's target id";
  EXPECT_EQ(second.FcpId.FcId, 0x0201E1u);
  EXPECT_EQ(second.FcpId.FcpLun[0], 0x40);
  EXPECT_EQ(second.FcpId.FcpLun[1], 3);
  EXPECT_EQ(second.FcpId.PortWWN[7], 0xC1);

  std::vector<uint8_t> bindings(HBA_FCP_BINDING_ENTRY_ROOM * 2, 0);
  std::memcpy(bindings.data(), &count, 4);
  ASSERT_EQ(GetFcpPersistentBinding(0, bindings.data()), 0);
  HBA_FCPBINDINGENTRY b;
  std::memcpy(&b, bindings.data() + 4 + sizeof b, sizeof b);
  EXPECT_EQ(b.type, 1u);
  EXPECT_EQ(b.FcpId.PortWWN[7], 0xC2);
  // C2 is node 3 of the ports list, and its target id follows that position.
  EXPECT_EQ(b.ScsiId.ScsiTargetNumber, 3u);
}

TEST_F(EmulexBoard, EventBufferHandsOutEventsAndCountsTheLost) {
  sim.ctl("emulex hbaevent 0 5 0x0201E1");
  sim.ctl("emulex hbaevent 0 2");
  HBA_EVENTINFO events[8] = {};
  // Capacity on input, events delivered on output. With room for one, the second event must stay
  // queued for the next call.
  uint32_t count = 1;
  ASSERT_EQ(GetEventBuffer(0, events, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(events[0].EventCode, 5u);
  EXPECT_EQ(events[0].Event[0], 0x0201E1u);
  count = 8;
  ASSERT_EQ(GetEventBuffer(0, events, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(events[0].EventCode, 2u);
  EXPECT_EQ(EventMissedCount, 0);
  // The queue is empty by now, so 66 events overflow its 64 places by exactly two. The loss is
  // reported even though the call below takes only eight events.
  for (int i = 0; i < 66; ++i) sim.ctl("emulex hbaevent 0 3");
  count = 8;
  ASSERT_EQ(GetEventBuffer(0, events, &count), 0);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(EventMissedCount, 2) << "the buffer holds 64 events";
}

// Common transport goes to the well-known address of the request's service type; READ (10) asks
// for length / 512 blocks.
TEST_F(EmulexBoard, CommonTransportAddressesAndBlockCounts) {
  struct Case {
    uint8_t service;
    const char *line;
  } cases[] = {{0xFC, "46 ct FFFFFC"}, {0xFA, "46 ct FFFFFA"}, {0x20, "46 ct FFFFFC"}};
  for (const Case &c : cases) {
    uint8_t req[16] = {}, rsp[16] = {};
    // Byte 4 of the request holds the service type. 0xFC and 0xFA select their own addresses, and
    // the row with 0x20 shows another type going to FFFFFC.
    req[4] = c.service;
    uint32_t length = sizeof req;
    EXPECT_EQ(SendCTPassThru(0, req, rsp, sizeof rsp, &length), 0);
    // Reading the journal also empties it, so each pass finds just its own command.
    auto sent = journal();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.line);
  }
  std::vector<uint8_t> data(4096);
  uint8_t rsp[FCP_RSP_SIZE] = {};
  uint32_t length = uint32_t(data.size()), rspLength = sizeof rsp;
  EXPECT_EQ(SendScsiRead(0, remote("50000000000000C1").abWorldWideName, 0x40, 0, 0, data.data(),
                         &length, rsp, &rspLength),
            0);
  auto sent = journal();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(cdbOf(sent[0]).substr(0, 2), "28");
  // The text has two digits per byte, so position 14 is byte 7, where READ (10) keeps its
  // big-endian block count: 4096 / 512 = 8.
  EXPECT_EQ(cdbOf(sent[0]).substr(14, 4), "0008");
}

} // namespace

namespace {

// Identify logical drive addresses the drive in the FCP LUN and in the command block.
TEST_F(EmulexBoard, IdentifyLogicalDriveAddressesTheDrive) {
  // Discards earlier entries so that the size check below counts only the identify command.
  journal();
  uint8_t answer[512];
  // A non-zero fill, so zeros found later must have been written by the calls.
  std::memset(answer, 0xAB, sizeof answer);
  EXPECT_EQ(IdentifyLogicalDrive(0, remote("50000000000000C1"), 3, answer), 0);
  auto sent = journal();
  ASSERT_EQ(sent.size(), 1u);
  // Drive 3 stands in the second byte of both the LUN and the command block. Bytes 7 and 8 of the
  // block, 02 00, are the length 512, matching the data length at the end.
  EXPECT_EQ(sent[0], "64 lun 0003000000000000 cdb 26030000000010020000000000000000 dl 512");
  EXPECT_EQ(IdentifyLogicalDrive(0, remote("5000000000000099"), 3, answer), -1);
  EXPECT_EQ(answer[0], 0) << "a failed send leaves the record zeroed";
}

TEST(EmulexDebugDumps, PrintOnlyWhenAsked) {
  const uint8_t wwn[8] = {0x10, 0, 0, 0, 0xC9, 0, 0, 2};
  std::vector<uint8_t> data(200, 0x5A);
  IM_SCSI_RETURN_DATA ret{};
  ret.wSenseInfoLength = 2;
  ret.abSenseInfo[0] = 0x70;
  ret.abSenseInfo[1] = 0x01;
  ret.pBuf = data.data();
  ret.dwBufferLength = 200;
  ::testing::internal::CaptureStdout();
  DisplayWWN(wwn, 0);
  DisplayScsiReturnData(&ret, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ::testing::internal::CaptureStdout();
  DisplayWWN(wwn, 1);
  DisplayScsiReturnData(&ret, 1);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string bytes;
  // The dump stops after 128 bytes, although the length line still reports the full 200.
  for (int i = 0; i < 128; ++i) bytes += "5a ";
  // Bytes are printed in hexadecimal without padding and with a space after each, so 0x01 appears
  // as 1 and lines end in a space.
  EXPECT_EQ(out, "10 0 0 0 c9 0 0 2 \n"
                 "\n*** Dump Content of Scsi Return Data ***\nSenseInfoLength: 2\n"
                 "Content of abSenseInfo: \n70 1 \n\ndwBufferLength: 200\nContent of pBuf:\n" +
                     bytes + "\n");
}

} // namespace
