// The older array plug-in's request interface against simulated VXA controllers 0 (driver 2.4.22)
// and 1 (driver 2.4.20).
#include "vxa_ioctl.h"
#include "vxa_plugin.h"
#include "hwio.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const char *kServer = R"({
  "vxa": { "controllers": [
    { "number": 0, "bus": 9, "devfn": 0, "slot": 4, "driver_version": "0x00020416",
      "serial": "VXA-0", "chassis": "Older Box",
      "drives": [ { "bus": 0, "target": 0, "serial": "VXA0-DRIVE-00" },
                  { "bus": 0, "target": 1, "serial": "VXA0-DRIVE-01" },
                  { "bus": 1, "target": 2, "serial": "VXA0-DRIVE-12" } ],
      "logical_drives": [
        { "number": 0, "raid": 0, "members": [[0, 0]], "blocks_per_drive": 2048 },
        { "number": 2, "raid": 0, "members": [[0, 1]], "blocks_per_drive": 2048 } ] },
    { "number": 1, "bus": 10, "devfn": 0, "slot": 6, "driver_version": "0x00020414",
      "drives": [ { "bus": 0, "target": 0, "serial": "VXA1-DRIVE-00" } ],
      "logical_drives": [ { "number": 0, "raid": 0, "members": [[0, 0]],
                            "blocks_per_drive": 2048 } ] } ] } })";

IM_LONG request(uint16_t code, const IM_DEVICEPATH &path, void *buffer, uint32_t length) {
  IM_REQUEST r{};
  r.stDevPath = path;
  r.stCmdBuf.wCommand = code;
  r.stCmdBuf.pBuffer = buffer;
  r.stCmdBuf.dwBufferLength = length;
  return IM_service_request(&r);
}

IM_DEVICEPATH slot(uint16_t n) {
  IM_DEVICEPATH p{};
  p.wHostCtlrIndex = n;
  return p;
}

// A pass-through request's records.
struct PassThrough {
  uint8_t cdb[16] = {};
  IM_SCSI_RETURN_DATA ret{};
  IM_ADDL_DATA addl{};
  IM_PASSTHRU_BUF buf{};
  std::vector<uint8_t> data;
  PassThrough(std::initializer_list<uint8_t> block, uint8_t cdbSize, uint32_t length, uint8_t flag) {
    std::copy(block.begin(), block.end(), cdb);
    data.assign(length, 0);
    ret.pBuf = data.data();
    ret.dwBufferLength = length;
    ret.wSenseInfoLength = 40;
    addl.bReadWriteFlag = flag;
    buf.pCDB = cdb;
    buf.bCdbSize = cdbSize;
    buf.pIoBuffer = &ret;
    buf.bIoBufferSize = sizeof ret;
    buf.pAddlIoBuffer = &addl;
    buf.bAddlIoBufferSize = sizeof addl;
  }
};

class VxaPlugin : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), kServer};

  // Enumerates the controllers (request 1 from slot 0) so that the slots' details are read.
  void enumerate() {
    for (uint16_t s = 0; s < 2; ++s) {
      IM_HC_DETAILS d{};
      ASSERT_EQ(request(IMR_HC_DETAILS, slot(s), &d, sizeof d), 0) << s;
    }
  }
  // The logical drive of controller `n` at enumeration index `index`.
  IM_DEVICEPATH logicalDrive(uint16_t n, uint32_t index) {
    IM_DEVICEPATH p = slot(n);
    for (uint32_t i = 0; i <= index; ++i) {
      p.dwLogDrvIndex = i;
      IM_LOG_DRV_DETAILS d{};
      EXPECT_EQ(request(IMR_LOG_DRV_DETAILS, p, &d, sizeof d), 0);
      if (i == index) p.dwLogicalVolumeNumber = d.dwLogicalVolumeNumber;
    }
    return p;
  }
};

TEST_F(VxaPlugin, ControllersAndDrivesAreEnumerated) {
  IM_HC_DETAILS d{};
  ASSERT_EQ(request(IMR_HC_DETAILS, slot(0), &d, sizeof d), 0);
  EXPECT_EQ(d.dwBusType, 2u);
  EXPECT_EQ(d.wSlotNumber, 4);
  EXPECT_EQ(d.dwID, 0x40300E11u);
  ASSERT_EQ(request(IMR_HC_DETAILS, slot(1), &d, sizeof d), 0);
  EXPECT_EQ(d.wSlotNumber, 6);
  ASSERT_EQ(request(IMR_HC_DETAILS, slot(2), &d, sizeof d), 0);
  EXPECT_EQ(d.dwBusType, 0u) << "an empty slot ends the enumeration";

  std::vector<std::string> serials;
  for (uint32_t i = 0;; ++i) {
    IM_DEVICEPATH p = slot(0);
    p.dwPhyDrvIndex = i;
    IM_PHY_DRV_DETAILS pd{};
    ASSERT_EQ(request(IMR_PHY_DRV_DETAILS, p, &pd, sizeof pd), 0);
    if (pd.abPDSerialNumber[0] == 0) break;
    serials.emplace_back(reinterpret_cast<char *>(pd.abPDSerialNumber),
                         strnlen(reinterpret_cast<char *>(pd.abPDSerialNumber), 40));
  }
  ASSERT_EQ(serials.size(), 3u);
  EXPECT_EQ(serials[2].substr(0, 13), "VXA0-DRIVE-12");

  IM_DEVICEPATH ld = logicalDrive(0, 1);
  IMP_SCSI_ADDR_INFO a{};
  ASSERT_EQ(request(IMR_LOG_DRV_SCSI_ADDR, ld, &a, sizeof a), 0);
  EXPECT_EQ(a.bTargetId, 2) << "the second logical drive is unit 2";
  IMP_DRIVE_DETAILS details{};
  ASSERT_EQ(request(IMR_DRIVE_DETAILS, ld, &details, sizeof details), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(details.abDriveAccessName), "/dev/vxa/c0d2");

  // Logical drive 1's node is also the control node, which the plug-in and the agents keep open for
  // their ioctls: such opens leave the drive unused. Mounted (held by the system), it is in use.
  IM_DEVICEPATH first = logicalDrive(0, 0);
  int held = hwio_open("/dev/vxa/c0d0", O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(request(IMR_DRIVE_DETAILS, first, &details, sizeof details), 0);
  EXPECT_EQ(details.wDriveStatus, 0);
  hwio_close(held);
  sim.ctl("vxa mount 0 0");
  ASSERT_EQ(request(IMR_DRIVE_DETAILS, first, &details, sizeof details), 0);
  EXPECT_EQ(details.wDriveStatus, 1);
  sim.ctl("vxa unmount 0 0");
  ASSERT_EQ(request(IMR_DRIVE_DETAILS, first, &details, sizeof details), 0);
  EXPECT_EQ(details.wDriveStatus, 0);
  IM_VER_INFO v{};
  EXPECT_EQ(request(IMR_VERSION_HOST_CTLR, slot(0), &v, sizeof v), 0);
  EXPECT_EQ(v.dwDrvInterfaceVersion, 0x00020416u);
}

// The plug-in's edge cases, one row each.
TEST_F(VxaPlugin, EdgeCases) {
  enumerate();
  sim.ctl("vxa journal 0"); // empty what the enumeration left

  // 27 on an empty slot: refused before any node is opened.
  IM_RD_DETAILS rd{};
  EXPECT_EQ(request(IMR_RD_DETAILS, slot(7), &rd, sizeof rd), IMP_STATUS_UNSUPPORTED);
  // Remote-object codes and codes outside the table.
  for (uint16_t code : {2, 3, 7, 8, 13, 14, 18, 19, 22, 26, 28, 0, 34})
    EXPECT_EQ(request(code, slot(0), &rd, sizeof rd), IMP_STATUS_INTERNAL) << code;
  for (uint16_t code : {31, 32, 33})
    EXPECT_EQ(request(code, slot(0), &rd, sizeof rd), IMP_STATUS_UNSUPPORTED) << code;

  IM_DEVICEPATH ld0 = logicalDrive(0, 0);
  // READ(16) to a logical drive is not carried.
  PassThrough read16({0x88}, 16, 512, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(request(IMR_PASSTHRU_LOG_DRV_SCSI, ld0, &read16.buf, sizeof read16.buf),
            IMP_STATUS_UNSUPPORTED);
  // READ(10) of 1,000 bytes asks for two blocks.
  PassThrough read10({0x28, 0, 0, 0, 0, 7, 0, 0, 2, 0}, 10, 1000, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(request(IMR_PASSTHRU_LOG_DRV_SCSI, ld0, &read10.buf, sizeof read10.buf), 0);
  EXPECT_EQ(sim.ctl("vxa journal 0"), "0x20 unit 0 block 7 count 2\n");

  // Set configuration deleting unit 2: its block node is deregistered first.
  PassThrough del({0x27, 2, 0, 0, 0, 0, 0x51}, 10, 512, IMP_DATA_TO_DEVICE);
  EXPECT_EQ(request(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &del.buf, sizeof del.buf), 0);
  EXPECT_EQ(sim.ctl("vxa journal 0"), "deregister 2\n0x51 ld 2\n");

  // A driver of sub-minor version 20 has no block devices to name.
  IM_DEVICEPATH ld1 = logicalDrive(1, 0);
  IMP_DRIVE_DETAILS details{};
  EXPECT_EQ(request(IMR_DRIVE_DETAILS, ld1, &details, sizeof details), IMP_STATUS_UNSUPPORTED);
}

TEST_F(VxaPlugin, ControllerCommandAndScsiPassThrough) {
  enumerate();
  // Identify controller through request 12: the number of logical drives in byte 0.
  PassThrough identify({0x26, 0, 0, 0, 0, 0, 0x11}, 10, 512, IMP_DATA_FROM_DEVICE);
  ASSERT_EQ(request(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &identify.buf, sizeof identify.buf), 0);
  EXPECT_EQ(identify.data[0], 2);
  // An unknown command comes back with the return code as one byte of sense.
  PassThrough unknown({0x26, 0, 0, 0, 0, 0, 0xEE}, 10, 16, IMP_DATA_FROM_DEVICE);
  ASSERT_EQ(request(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &unknown.buf, sizeof unknown.buf), 0);
  EXPECT_EQ(unknown.ret.wSenseInfoLength, 1);
  EXPECT_NE(unknown.ret.abSenseInfo[0], 0);
  // INQUIRY to a physical drive through the big pass-through.
  IM_DEVICEPATH pd = slot(0);
  pd.dwPhyDrvIndex = 0;
  IM_PHY_DRV_DETAILS d{};
  ASSERT_EQ(request(IMR_PHY_DRV_DETAILS, pd, &d, sizeof d), 0);
  std::memcpy(pd.abPDSerialNumber, d.abPDSerialNumber, sizeof d.abPDSerialNumber);
  pd.bBusNumber = d.stScsiAddrInfo.bBusNumber;
  pd.bScsiId = d.stScsiAddrInfo.bTargetId;
  pd.bLun = d.stScsiAddrInfo.bLun;
  PassThrough inquiry({0x12, 0, 0, 0, 96, 0}, 6, 96, IMP_DATA_FROM_DEVICE);
  ASSERT_EQ(request(IMR_PASSTHRU_PHY_DRV_SCSI, pd, &inquiry.buf, sizeof inquiry.buf), 0);
  EXPECT_EQ(inquiry.ret.bDeviceStatus, 0);
  EXPECT_EQ(inquiry.data[0] & 0x1F, 0) << "a disk";
  // Presence of the controller.
  IMP_PRESENCE_INFO presence{1};
  ASSERT_EQ(request(IMR_PRESENCE, slot(0), &presence, sizeof presence), 0);
  EXPECT_EQ(presence.bPresence, 0);
}

TEST(VxaFrame, NullRequestsAndTheVersionRecordsBufferRule) {
  EXPECT_EQ(IM_service_request(nullptr), IMP_STATUS_INTERNAL);
  IM_REQUEST r{};
  r.stCmdBuf.wCommand = IMR_HC_DETAILS;
  EXPECT_EQ(IM_service_request(&r), IMP_STATUS_INTERNAL) << "no buffer";
  IMP_HOST_DEVICE_INFO info{};
  EXPECT_EQ(request(IMR_HOST_DEVICE_INFO, slot(32), &info, sizeof info),
            IMP_STATUS_INVALID_PARAMETER) << "the adapter table has 32 slots";
  struct {
    IM_DWORD length;
    IM_LONG status;
  } cases[] = {{4, 1}, {8, 0}, {16, 2}};
  for (auto c : cases) {
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(GetVersionInfo(reinterpret_cast<IM_VER_INFO *>(buffer), c.length), c.status);
    EXPECT_EQ(buffer[0], 0x01); // 0x1005201, little-endian
    EXPECT_EQ(buffer[c.length < 8 ? c.length : 8], 0xEE) << "nothing past the record or the buffer";
  }
}

} // namespace
