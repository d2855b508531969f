// The Emulex plug-in against the simulated lpfcdfc driver: one board whose fibre reaches a switch
// and two controllers of storage boxes (one with the large drive map).
#include "emulex_test_support.h"
#include "fibre_plugin.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the plug-in's request entry point and exported calls against a simulated server, and
// checks both the answers and the commands the simulated driver logged. The expected values come
// from the JSON below: a board in slot 3, ports in the order switch, Box A, Box B, and fifteen
// counters of which index 5 is -1. The first test builds its own root without the driver; the
// others share a fixture whose adapter table is already built. Tests that count commands call
// journal() first, so that only their own are left to count.
const char *kServer = R"({
  "emulex": { "boards": [ {
    "bus": 12, "devfn": 0, "slot": 3, "wwpn": "10000000C9000001", "wwnn": "20000000C9000001",
    "statistics": [100, 200, 0, 0, 0, "-1", 0, 0, 0, 0, 0, 0, 0, 0, 0],
    "ports": [
      { "wwpn": "2000000000000F01", "wwnn": "1000000000000F01", "did": "0x010200", "state": 4 },
      { "wwpn": "50000000000000A1", "wwnn": "50000000000000A0", "did": "0x0100E1",
        "storage_system": { "name": "Box A", "serial": "BOXA", "large_maps": true, "buses": 2,
          "drives": [ { "bus": 0, "target": 0, "serial": "A-00" },
                      { "bus": 1, "target": 3, "serial": "A-13" } ],
          "logical_drives": [
            { "number": 0, "raid": 0, "members": [[0, 0]], "blocks_per_drive": 2048 },
            { "number": 2, "raid": 0, "members": [[0, 0]], "blocks_per_drive": 2048 },
            { "number": 5, "raid": 0, "members": [[1, 3]], "blocks_per_drive": 2048 } ],
          "controllers": [ { "serial": "CTL-A" } ] } },
      { "wwpn": "50000000000000B1", "wwnn": "50000000000000B0", "did": "0x0100E2",
        "storage_system": { "name": "Box B", "serial": "BOXB", "large_maps": false,
          "drives": [ { "bus": 1, "target": 3, "serial": "B-13" } ],
          "controllers": [ { "serial": "CTL-B" } ] } } ] } ] } })";

using emulextest::cdbOf;
using emulextest::lines;
using emulextest::remote;
using emulextest::request;

TEST(EmulexPluginNoDriver, NoDriverLineMeansNoAdaptersAndNoNode) {
  zrv::testing::TempRoot root;
  root.writeFile("/proc/devices", "Character devices:\n  1 mem\n");
  root.writeFile("/dev/.keep", "");
  IM_HC_DETAILS d;
  // Filled with 0xAB so that the zero bus type checked below can only have been written by the
  // request.
  std::memset(&d, 0xAB, sizeof d);
  IM_DEVICEPATH p{};
  EXPECT_EQ(request(IMR_HC_DETAILS, p, &d, sizeof d), 0);
  EXPECT_EQ(d.dwBusType, 0u) << "the buffer is zeroed";
  IM_RC_DETAILS rc{};
  EXPECT_EQ(request(IMR_RC_DETAILS, p, &rc, sizeof rc), IMP_STATUS_NOT_PRESENT);
  struct stat st {};
  EXPECT_NE(lstat((root / "/dev/lpfcdfc").c_str(), &st), 0) << "no node is created";
  // A common-transport type outside the well-known addresses is refused before any ioctl.
  uint8_t req[16] = {}, rsp[16] = {};
  EXPECT_EQ(GetCTInfo(0, 0x00FFFC, req, sizeof req, rsp, sizeof rsp), -4);
  EXPECT_EQ(request(31, p, &d, sizeof d), IMP_STATUS_UNSUPPORTED);
  EXPECT_EQ(request(12, p, &d, sizeof d), IMP_STATUS_INTERNAL);
}

class EmulexPlugin : public emulextest::SimulatedBoards {
protected:
  EmulexPlugin() : SimulatedBoards(kServer, 3) {}
};

TEST_F(EmulexPlugin, RemoteControllerCursorIgnoresTheIndex) {
  IM_DEVICEPATH p{};
  IM_RC_DETAILS rc{};
  // The first port in kServer is the switch, yet the first answer must be Box A: a port without
  // the flag is passed over.
  ASSERT_EQ(request(IMR_RC_DETAILS, p, &rc, sizeof rc), 0);
  EXPECT_EQ(rc.abWorldWideName[7], 0xA1) << "the switch carries no flag 0x40";
  EXPECT_EQ(rc.bNodeState, 1);
  p.dwRemoteCtlrIndex = 5;
  ASSERT_EQ(request(IMR_RC_DETAILS, p, &rc, sizeof rc), 0);
  EXPECT_EQ(rc.bNodeState, 0) << "index 5 is past the three nodes: the enumeration ends";
  // Index 0 starts the walk again at Box A, so the next request must give Box B, the second
  // flagged node, although it asks for index 2.
  p.dwRemoteCtlrIndex = 0;
  ASSERT_EQ(request(IMR_RC_DETAILS, p, &rc, sizeof rc), 0);
  p.dwRemoteCtlrIndex = 2;
  ASSERT_EQ(request(IMR_RC_DETAILS, p, &rc, sizeof rc), 0);
  EXPECT_EQ(rc.abWorldWideName[7], 0xB1) << "the second flagged node, whatever the index";

  IMP_FIBRE_DEVICE_INFO f{};
  ASSERT_EQ(request(IMR_FIBRE_INFO_HOST, IM_DEVICEPATH{}, &f, sizeof f), 0);
  EXPECT_EQ(f.bRole, 2);
  EXPECT_EQ(f.bDomain, 1);
  EXPECT_EQ(f.bArea, 1);
}

TEST_F(EmulexPlugin, LogicalDriveMapAndDriveNumbers) {
  IM_DEVICEPATH a = remote("50000000000000A1");
  // Drops the commands logged so far, so that the count of six below covers GetLogDrvMap alone.
  journal();
  uint32_t map = 0;
  EXPECT_EQ(GetLogDrvMap(0, a, 3, &map), 0);
  // Box A's logical drives 0, 2 and 5 set the bits of the same numbers: 1 + 4 + 32 = 0x25.
  // Reaching the third of them means trying numbers 0 to 5, hence six commands.
  EXPECT_EQ(map, 0x25u);
  auto sent = journal();
  EXPECT_EQ(sent.size(), 6u) << "the scan stops at the third configured drive";

  // Drive numbers: large map (bus * 16 + target) | 0x80, else bus * 7 + target.
  struct Case {
    const char *wwn;
    const char *serial;
    // Bytes 2 to 5 of the CDB in hex. Both cases use bus 1, target 3: the large map gives 16 + 3 =
    // 0x13, or 0x93 with 0x80 set; the small one gives 7 + 3 = 0x0A.
    const char *driveBytes;
  } cases[] = {{"50000000000000A1", "A-13", "00000093"}, {"50000000000000B1", "B-13", "0000000A"}};
  for (const Case &c : cases) {
    IM_DEVICEPATH p = remote(c.wwn);
    p.bBusNumber = 1;
    p.bScsiId = 3;
    std::memcpy(p.abPDSerialNumber, c.serial, std::strlen(c.serial));
    CheckPDPresence(0, p);
    auto sent = journal();
    ASSERT_EQ(sent.size(), 2u) << c.wwn;
    EXPECT_EQ(cdbOf(sent[1]).substr(4, 8), c.driveBytes) << c.wwn;
    EXPECT_EQ(cdbOf(sent[1]).substr(12, 2), "15") << c.wwn;
  }
}

TEST_F(EmulexPlugin, PassThroughShapesTheFcpCommand) {
  IM_DEVICEPATH a = remote("50000000000000A1");
  IM_RC_DETAILS rc{};
  ASSERT_EQ(request(IMR_RC_DETAILS, a, &rc, sizeof rc), 0);
  a.dwPhyDrvIndex = 0; // the first drive: bus 0, target 0
  IM_PHY_DRV_DETAILS pd{};
  ASSERT_EQ(request(IMR_PHY_DRV_DETAILS, a, &pd, sizeof pd), 0);
  ASSERT_EQ(pd.abPDSerialNumber[0], 'A');
  a.bBusNumber = 0;
  a.bScsiId = 0;
  a.bLun = pd.stScsiAddrInfo.bLun;
  std::memcpy(a.abPDSerialNumber, pd.abPDSerialNumber, 40);
  journal();
  struct Case {
    uint16_t code;
    std::vector<uint8_t> cdb;
    uint32_t length;
    const char *lun;
    const char *cdbHex;
    const char *dl;
  } cases[] = {
      // A controller command without a length moves 512 bytes: 02 00 in bytes 7 and 8.
      {IMR_PASSTHRU_REMOTE_CTLR_CMD, {0x26, 0, 0, 0, 0, 0, 0x11, 0, 0, 0}, 0,
       "0000000000000000", "26000000000011020000000000000000", "dl 512"},
      // A 6-byte CDB to a physical drive carries its length in byte 15.
      {IMR_PASSTHRU_PHY_DRV_SCSI, {0x12, 0, 0, 0, 96, 0}, 96, "0100000000000000",
       "12000000600000000000000000000006", "dl 96"},
  };
  for (const Case &c : cases) {
    // The first case declares length 0 but still moves 512 bytes, so the buffer needs that much
    // room whatever dwBufferLength says.
    std::vector<uint8_t> data(c.length ? c.length : 512);
    IM_SCSI_RETURN_DATA ret{};
    ret.pBuf = data.data();
    ret.dwBufferLength = c.length;
    // More than the 40 bytes accepted below, so the check passes only if the plug-in lowers the
    // value.
    ret.wSenseInfoLength = 200;
    IM_ADDL_DATA addl{};
    addl.bReadWriteFlag = IMP_DATA_FROM_DEVICE;
    IM_PASSTHRU_BUF pt{};
    pt.pCDB = const_cast<uint8_t *>(c.cdb.data());
    pt.bCdbSize = uint8_t(c.cdb.size());
    pt.pIoBuffer = &ret;
    pt.bIoBufferSize = sizeof ret;
    pt.pAddlIoBuffer = &addl;
    pt.bAddlIoBufferSize = 12;
    EXPECT_EQ(request(c.code, a, &pt, sizeof pt), 0) << c.code;
    EXPECT_LE(ret.wSenseInfoLength, 40) << "sense is held to its buffer";
    auto sent = journal();
    ASSERT_FALSE(sent.empty());
    const std::string &last = sent.back();
    EXPECT_EQ(last.substr(0, 2), "72") << last;
    EXPECT_NE(last.find(std::string("lun ") + c.lun), std::string::npos) << last;
    EXPECT_EQ(cdbOf(last), c.cdbHex) << last;
    EXPECT_NE(last.find(c.dl), std::string::npos) << last;
  }
}

TEST_F(EmulexPlugin, StatisticsCountFromTheLastReset) {
  ASSERT_EQ(ResetStatistics(0), 0);
  // Counter 1 goes from 200 to 207, so an answer of 7 shows that the value at the reset was
  // subtracted; the untouched counter 0 gives 100 - 100 = 0.
  sim.ctl("emulex count 0 1 7");
  uint64_t s[15];
  ASSERT_EQ(GetPortStatistics(0, 0, s), 0);
  EXPECT_EQ(s[0], 0u);
  EXPECT_EQ(s[1], 7u) << "what the driver added since the reset";
  EXPECT_EQ(s[5], ~uint64_t(0)) << "an unsupported counter stays all ones";
}

TEST_F(EmulexPlugin, NinthRegistrationOnABoardIsRefused) {
  // The unary plus turns the captureless lambda into a plain function pointer, which
  // reinterpret_cast can then convert to void *.
  auto callback = reinterpret_cast<void *>(+[](int, void *, uint32_t) {});
  std::vector<pid_t> watchers;
  for (int i = 0; i < 8; ++i) {
    pid_t w = RegisterForEvent(0, 2, uint32_t(i), 64, callback, nullptr);
    ASSERT_GT(w, 0) << i;
    watchers.push_back(w);
  }
  EXPECT_EQ(RegisterForEvent(0, 2, 9, 64, callback, nullptr), 0);
  EXPECT_EQ(dfc_RegEventCnt[0], 8);
  EXPECT_EQ(unRegisterForEvent(0, watchers[0]), 1);
  EXPECT_EQ(dfc_RegEventCnt[0], 0) << "every registration of that type mask goes";
  // Signal 0 delivers nothing and only tests whether the process exists. A process that has exited
  // but has not been waited for still counts as existing, so the watchers must have been reaped
  // too.
  for (pid_t w : watchers) EXPECT_NE(kill(w, 0), 0) << "no watcher outlives its registration";
}

} // namespace
