// The WEXA plug-in's request interface against simulated controllers 0 and 2.
#include "wexa_plugin.h"
#include "byte_order.h"
#include "zwexa_ioctl.h"

#include "pci_rom.h"

#include "hwio.h"

#include <fcntl.h>

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" int wexa_passthru_ioctl(int, int, uint8_t, void *, uint16_t, uint8_t, uint32_t, int,
                                   const uint8_t *);

namespace {

const char *kServer = R"({
  "wexa": { "controllers": [
    { "number": 0, "bus": 3, "devfn": 8, "slot": 5, "subsystem_id": "0x409A",
      "board_id": "0x409A0E11", "driver_version": "0x00020422", "buses": 2,
      "name": "Bay Array", "rebuild_priority": 118,
      "drives": [ { "bus": 0, "target": 3, "serial": "SERIAL-A03" },
                  { "bus": 1, "target": 0, "serial": "SERIAL-A10" } ],
      "logical_drives": [ { "number": 0, "raid": 0, "members": [[0, 3], [1, 0]],
                            "blocks_per_drive": 1000 } ] },
    { "number": 2, "bus": 7, "devfn": 0, "slot": 6, "subsystem_id": "0x409C",
      "driver_version": "0x00020419", "cache": { "board": false },
      "drives": [ { "bus": 0, "target": 0, "serial": "SERIAL-C00" } ],
      "logical_drives": [ { "number": 0, "raid": 0, "members": [[0, 0]],
                            "blocks_per_drive": 100000 } ] } ] } })";

// The plug-in's adapter tables live as long as the process: each test starts from them as the
// information manager's first load of the plug-in finds them, no controller read yet.
void forgetControllers() {
  std::fill(std::begin(gblAdapterTable), std::end(gblAdapterTable), -1);
  std::fill(std::begin(AdapterStatus), std::end(AdapterStatus), -1);
}

// One request to the plug-in.
IM_LONG request(uint16_t code, const IM_DEVICEPATH &path, void *buffer, uint32_t length) {
  IM_REQUEST r{};
  r.stDevPath = path;
  r.stCmdBuf.wCommand = code;
  r.stCmdBuf.pBuffer = buffer;
  r.stCmdBuf.dwBufferLength = length;
  return IM_service_request(&r);
}

class WexaPlugin : public ::testing::Test {
protected:
  void SetUp() override { forgetControllers(); }

  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), kServer};

  IM_LONG call(uint16_t code, const IM_DEVICEPATH &path, void *buffer, uint32_t length) {
    return request(code, path, buffer, length);
  }
  IM_DEVICEPATH slot(uint16_t n) {
    IM_DEVICEPATH p{};
    p.wHostCtlrIndex = n;
    p.dwParentType = IMP_PARENT_HOST_CTLR;
    return p;
  }
  // Request 1 over every slot, as the information manager enumerates.
  void enumerate() {
    for (uint16_t s = 0; s < 3; ++s) {
      IM_HC_DETAILS d{};
      ASSERT_EQ(call(IMR_HC_DETAILS, slot(s), &d, sizeof d), IMP_STATUS_OK);
    }
  }
  IM_PHY_DRV_DETAILS physical(uint16_t s, uint32_t index, IM_LONG *status = nullptr) {
    IM_DEVICEPATH p = slot(s);
    p.dwPhyDrvIndex = index;
    IM_PHY_DRV_DETAILS d{};
    IM_LONG st = call(IMR_PHY_DRV_DETAILS, p, &d, sizeof d);
    if (status) *status = st;
    return d;
  }
  IM_DEVICEPATH physicalPath(uint16_t s, const IM_PHY_DRV_DETAILS &d) {
    IM_DEVICEPATH p = slot(s);
    std::memcpy(p.abPDSerialNumber, d.abPDSerialNumber, sizeof d.abPDSerialNumber);
    p.bBusNumber = d.stScsiAddrInfo.bBusNumber;
    p.bScsiId = d.stScsiAddrInfo.bTargetId;
    p.bLun = d.stScsiAddrInfo.bLun;
    return p;
  }
  IM_DEVICEPATH logicalPath(uint16_t s, uint32_t index) {
    IM_DEVICEPATH p = slot(s);
    p.dwLogDrvIndex = index;
    IM_LOG_DRV_DETAILS d{};
    EXPECT_EQ(call(IMR_LOG_DRV_DETAILS, p, &d, sizeof d), IMP_STATUS_OK);
    p.dwLogicalVolumeNumber = d.dwLogicalVolumeNumber;
    std::memcpy(p.abLogicalVolLUNAddr, d.abLogicalVolLUNAddr, 8);
    return p;
  }
};

struct PassThrough {
  IM_PASSTHRU_BUF buf{};
  IM_SCSI_RETURN_DATA ret{};
  IM_ADDL_DATA addl{};
  std::vector<uint8_t> cdb;
  std::vector<uint8_t> data;
  PassThrough(std::vector<uint8_t> block, size_t length, uint8_t flag) : cdb(std::move(block)) {
    data.assign(length, 0);
    buf.pCDB = cdb.data();
    buf.bCdbSize = uint8_t(cdb.size());
    buf.pIoBuffer = &ret;
    buf.bIoBufferSize = sizeof ret;
    buf.pAddlIoBuffer = &addl;
    buf.bAddlIoBufferSize = sizeof addl;
    ret.pBuf = length ? data.data() : nullptr;
    ret.dwBufferLength = uint32_t(length);
    ret.wSenseInfoLength = 40;
    addl.bReadWriteFlag = flag;
  }
};

uint16_t le16(const std::vector<uint8_t> &b, size_t off) { return zrv_le16(&b[off]); }
uint32_t le32(const std::vector<uint8_t> &b, size_t off) { return zrv_le32(&b[off]); }

// A controller command block: byte 0 from the direction, the block word in bytes 2-5.
std::vector<uint8_t> command(uint8_t code, bool write, uint32_t block = 0, uint8_t drive = 0) {
  return {uint8_t(write ? 0x27 : 0x26), drive, uint8_t(block >> 24), uint8_t(block >> 16),
          uint8_t(block >> 8), uint8_t(block), code, 0, 0, 0};
}

std::vector<uint8_t> rw10(uint8_t op, uint32_t block, uint16_t count) {
  return {op, 0, uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block),
          0, uint8_t(count >> 8), uint8_t(count), 0};
}

TEST_F(WexaPlugin, FrameRefusesNullRequestsAndUnknownCodes) {
  EXPECT_EQ(IM_service_request(nullptr), IMP_STATUS_INTERNAL);
  EXPECT_EQ(call(IMR_HC_DETAILS, slot(0), nullptr, 28), IMP_STATUS_INTERNAL);
  enumerate();
  uint8_t buffer[64];
  for (uint16_t code : {0, 22, 23, 24, 25, 26, 34, 200})
    EXPECT_EQ(call(code, slot(0), buffer, sizeof buffer), IMP_STATUS_INTERNAL) << code;
  // Known codes that only the fibre plug-ins answer.
  for (uint16_t code : {2, 3, 7, 8, 18, 19})
    EXPECT_EQ(call(code, slot(0), buffer, sizeof buffer), IMP_STATUS_UNSUPPORTED) << code;
  // Slots beyond the adapter table are an invalid parameter, never an out-of-range read.
  EXPECT_EQ(call(IMR_PRESENCE, slot(32), buffer, 1), IMP_STATUS_INVALID_PARAMETER);
}

TEST_F(WexaPlugin, VersionInfoFollowsTheBufferSizeRule) {
  struct Case {
    uint32_t length;
    IM_LONG status;
  } cases[] = {{4, IMP_STATUS_BUFFER_SMALL}, {8, IMP_STATUS_OK}, {16, IMP_STATUS_BUFFER_LARGE}};
  for (const Case &c : cases) {
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(GetVersionInfo(reinterpret_cast<IM_VER_INFO *>(buffer), c.length), c.status);
    uint32_t so = 0;
    std::memcpy(&so, buffer, 4);
    EXPECT_EQ(so, 0x1005201u);
    if (c.length == 4) {
      EXPECT_EQ(buffer[4], 0xEE); // nothing past the length
    }
    if (c.length >= 8) {
      uint32_t drv = 0;
      std::memcpy(&drv, buffer + 4, 4);
      EXPECT_EQ(drv, 0x1005200u);
    }
  }
}

TEST_F(WexaPlugin, EnumeratesControllersBySlot) {
  IM_HC_DETAILS d{};
  ASSERT_EQ(call(IMR_HC_DETAILS, slot(0), &d, sizeof d), IMP_STATUS_OK);
  EXPECT_EQ(d.dwBusType, 2u);
  EXPECT_EQ(d.wSlotNumber, 5);
  EXPECT_EQ(d.dwID, 0x409A0E11u);
  EXPECT_EQ(d.wFunctionNumber, 8);
  EXPECT_EQ(d.wState, 1);
  EXPECT_EQ(gblAdapterTable[0], 0);
  EXPECT_EQ(gblAdapterTable[1], -1);
  EXPECT_EQ(gblAdapterTable[2], 2);

  // An empty slot ends its enumeration with a zeroed buffer; other requests find nothing there.
  uint8_t buffer[28];
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(call(IMR_HC_DETAILS, slot(1), buffer, sizeof buffer), IMP_STATUS_OK);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 28), std::vector<uint8_t>(28, 0));
  EXPECT_EQ(call(IMR_PHY_DRV_DETAILS, slot(1), buffer, sizeof buffer), IMP_STATUS_NOT_PRESENT);

  // The buffer-size rule: one byte short, exact, one byte long.
  uint8_t big[29] = {};
  EXPECT_EQ(call(IMR_HC_DETAILS, slot(2), big, 27), IMP_STATUS_BUFFER_SMALL);
  EXPECT_EQ(call(IMR_HC_DETAILS, slot(2), big, 28), IMP_STATUS_OK);
  EXPECT_EQ(call(IMR_HC_DETAILS, slot(2), big, 29), IMP_STATUS_BUFFER_LARGE);
  EXPECT_EQ(big[4], 6); // slot number of controller 2

  IMP_HOST_DEVICE_INFO info{};
  ASSERT_EQ(call(IMR_HOST_DEVICE_INFO, slot(0), &info, sizeof info), IMP_STATUS_OK);
  EXPECT_EQ(info.wSlotNumber, 5);
  EXPECT_EQ(info.type.stPciDevInfo.dwPciClassCode, 0x010400u);
  EXPECT_EQ(info.type.stPciDevInfo.dwPciSubsystemID, 0x7A3D409Au);

  IM_VER_INFO v{};
  EXPECT_EQ(call(IMR_VERSION_HOST_CTLR, slot(2), &v, sizeof v), 0);
  EXPECT_EQ(v.dwSOVersion, 0x1005201u);
  EXPECT_EQ(v.dwDrvInterfaceVersion, 0x00020419u);

  IMP_PRESENCE_INFO presence{0xFF};
  EXPECT_EQ(call(IMR_PRESENCE, slot(0), &presence, 1), IMP_STATUS_OK);
  EXPECT_EQ(presence.bPresence, 0);
  sim.ctl("wexa unresponsive 0 on");
  EXPECT_EQ(call(IMR_PRESENCE, slot(0), &presence, 1), IMP_STATUS_OK);
  EXPECT_EQ(presence.bPresence, 1);
}

TEST_F(WexaPlugin, NoControllersEndsTheEnumeration) {
  zrv::testing::TempRoot empty;
  zrv::testing::SimProcess bare(empty.path(), "{}");
  uint8_t buffer[28];
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(call(IMR_HC_DETAILS, slot(0), buffer, sizeof buffer), IMP_STATUS_OK);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 28), std::vector<uint8_t>(28, 0));
}

TEST_F(WexaPlugin, PhysicalDrivesEnumerateByLargeMapsAndAddressByDriveNumber) {
  IM_LONG st = 0;
  IM_HC_DETAILS hc{};
  ASSERT_EQ(call(IMR_HC_DETAILS, slot(0), &hc, sizeof hc), IMP_STATUS_OK);
  // Slot 2 holds a controller whose details were not read yet: zeroed answer, status 0.
  EXPECT_EQ(physical(2, 0, &st).abPDSerialNumber[0], 0);
  EXPECT_EQ(st, IMP_STATUS_OK);
  enumerate();
  IM_PHY_DRV_DETAILS first = physical(0, 0), second = physical(0, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(first.abPDSerialNumber), 41),
            "SERIAL-A03" + std::string(30, ' ') + '\0');
  EXPECT_EQ(first.stScsiAddrInfo.bBusNumber, 0);
  EXPECT_EQ(first.stScsiAddrInfo.bTargetId, 3);
  EXPECT_EQ(second.stScsiAddrInfo.bBusNumber, 1);
  EXPECT_EQ(second.stScsiAddrInfo.bTargetId, 0);
  IM_PHY_DRV_DETAILS end = physical(0, 2, &st);
  EXPECT_EQ(st, IMP_STATUS_OK);
  EXPECT_EQ(end.abPDSerialNumber[0], 0);

  IMP_SCSI_ADDR_INFO a{};
  EXPECT_EQ(call(IMR_PHY_DRV_SCSI_ADDR, physicalPath(0, second), &a, sizeof a), IMP_STATUS_OK);
  EXPECT_EQ(a.bBusNumber, 1);
  EXPECT_EQ(a.bTargetId, 0);
  // The search moves on to the following controller numbers only while their nodes open: a
  // drive of controller 2 is not found from slot 0, since controller 1 does not exist, but from
  // slot 2 it is.
  IM_PHY_DRV_DETAILS other = physical(2, 0);
  EXPECT_EQ(call(IMR_PHY_DRV_SCSI_ADDR, physicalPath(0, other), &a, sizeof a),
            IMP_STATUS_NOT_PRESENT);
  EXPECT_EQ(call(IMR_PHY_DRV_SCSI_ADDR, physicalPath(2, other), &a, sizeof a), IMP_STATUS_OK);
  // An unknown serial number is not present anywhere.
  IM_DEVICEPATH wrong = physicalPath(0, first);
  wrong.abPDSerialNumber[0] = 'X';
  EXPECT_EQ(call(IMR_PHY_DRV_SCSI_ADDR, wrong, &a, sizeof a), IMP_STATUS_NOT_PRESENT);

  // SCSI pass-through to the drive: INQUIRY reaches bus 1, target 0.
  PassThrough pt({0x12, 0, 0, 0, 96, 0}, 96, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(call(IMR_PASSTHRU_PHY_DRV_SCSI, physicalPath(0, second), &pt.buf, sizeof pt.buf),
            IMP_STATUS_OK);
  EXPECT_EQ(pt.ret.bDeviceStatus, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(pt.data.data()) + 36, 10), "SERIAL-A10");
}

TEST_F(WexaPlugin, LogicalDrivesEnumerateAndCarryBlocks) {
  enumerate();
  IM_DEVICEPATH ld = logicalPath(0, 0);
  EXPECT_EQ(ld.abLogicalVolLUNAddr[3], 0x40); // volume addressing
  IM_DEVICEPATH end = slot(0);
  end.dwLogDrvIndex = 1;
  IM_LOG_DRV_DETAILS none{};
  EXPECT_EQ(call(IMR_LOG_DRV_DETAILS, end, &none, sizeof none), IMP_STATUS_OK);
  EXPECT_EQ(none.dwLogicalVolumeNumber, 0u);

  IMP_SCSI_ADDR_INFO a{0xFF, 0xFF, 0xFF};
  EXPECT_EQ(call(IMR_LOG_DRV_SCSI_ADDR, ld, &a, sizeof a), IMP_STATUS_OK);
  EXPECT_EQ(a.bBusNumber, 0);
  EXPECT_EQ(a.bTargetId, 0);

  PassThrough write(rw10(0x2A, 1999, 1), 512, IMP_DATA_TO_DEVICE);
  std::memset(write.data.data(), 0x5A, 512);
  EXPECT_EQ(call(IMR_PASSTHRU_LOG_DRV_SCSI, ld, &write.buf, sizeof write.buf), IMP_STATUS_OK);
  EXPECT_EQ(write.ret.bDeviceStatus, 0);
  PassThrough read(rw10(0x28, 1999, 1), 512, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(call(IMR_PASSTHRU_LOG_DRV_SCSI, ld, &read.buf, sizeof read.buf), IMP_STATUS_OK);
  EXPECT_EQ(read.data, std::vector<uint8_t>(512, 0x5A));
  // Past the end of the drive: CHECK CONDITION with sense, not success.
  PassThrough beyond(rw10(0x28, 2000, 1), 512, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(call(IMR_PASSTHRU_LOG_DRV_SCSI, ld, &beyond.buf, sizeof beyond.buf), IMP_STATUS_OK);
  EXPECT_EQ(beyond.ret.bDeviceStatus, 2);
  EXPECT_EQ(beyond.ret.wSenseInfoLength, 32); // asked for 40, the record holds 32
  EXPECT_EQ(beyond.ret.abSenseInfo[2], 5);
}

// Request 29: the block node of a logical drive, and whether it is in use. The controller's own
// node (d0 is also logical drive 0's node) is closed before the drive nodes are looked at, so the
// plug-in's own use of the controller does not count as the drive being open; neither do other
// programs' opens for management. A drive the system holds (mounted) is in use.
TEST_F(WexaPlugin, DriveDetailsNameTheBlockNodeAndItsUse) {
  enumerate();
  IM_DEVICEPATH ld = logicalPath(0, 0);
  IMP_DRIVE_DETAILS d{};
  ASSERT_EQ(call(IMR_DRIVE_DETAILS, ld, &d, sizeof d), IMP_STATUS_OK);
  EXPECT_STREQ(reinterpret_cast<const char *>(d.abDriveAccessName), "/dev/zwexa/c0d0");
  EXPECT_EQ(d.wDriveStatus, 0);
  // A request on the controller in between (its node kept open again) changes nothing.
  IM_HC_DETAILS hc{};
  ASSERT_EQ(call(IMR_HC_DETAILS, slot(0), &hc, sizeof hc), IMP_STATUS_OK);
  ASSERT_EQ(call(IMR_DRIVE_DETAILS, ld, &d, sizeof d), IMP_STATUS_OK);
  EXPECT_EQ(d.wDriveStatus, 0);
  // Held open by another program for its ioctls (an agent, the event daemon): not in use.
  int held = hwio_open("/dev/zwexa/c0d0", O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(call(IMR_DRIVE_DETAILS, ld, &d, sizeof d), IMP_STATUS_OK);
  EXPECT_EQ(d.wDriveStatus, 0);
  hwio_close(held);
  // Mounted: in use, until it is unmounted.
  sim.ctl("wexa mount 0 0");
  ASSERT_EQ(call(IMR_DRIVE_DETAILS, ld, &d, sizeof d), IMP_STATUS_OK);
  EXPECT_EQ(d.wDriveStatus, 1);
  sim.ctl("wexa unmount 0 0");
  ASSERT_EQ(call(IMR_DRIVE_DETAILS, ld, &d, sizeof d), IMP_STATUS_OK);
  EXPECT_EQ(d.wDriveStatus, 0);
  // A driver of version x.x.25 or older has no such request.
  IM_DEVICEPATH old = logicalPath(2, 0);
  EXPECT_EQ(call(IMR_DRIVE_DETAILS, old, &d, sizeof d), IMP_STATUS_UNSUPPORTED);
}

// Two controllers: logical drive 17 of controller 0 has no block node (the driver's nodes stop at
// drive 15), and controller 1 has a drive with volume id 1 too.
const char *kDriveNodesServer = R"({
  "wexa": { "controllers": [
    { "number": 0, "bus": 3, "devfn": 8, "slot": 5, "driver_version": "0x00020422", "buses": 1,
      "drives": [ { "bus": 0, "target": 0, "serial": "NODES-000" },
                  { "bus": 0, "target": 1, "serial": "NODES-001" } ],
      "logical_drives": [ { "number": 0, "raid": 0, "members": [[0, 0]], "blocks_per_drive": 1000 },
                          { "number": 1, "raid": 0, "members": [[0, 0]], "blocks_per_drive": 1000,
                            "start": 1000 },
                          { "number": 17, "raid": 0, "members": [[0, 1]], "blocks_per_drive": 1000 } ] },
    { "number": 1, "bus": 4, "devfn": 8, "slot": 6, "driver_version": "0x00020422", "buses": 1,
      "drives": [ { "bus": 0, "target": 0, "serial": "NODES-100" } ],
      "logical_drives": [ { "number": 0, "raid": 0, "members": [[0, 0]], "blocks_per_drive": 1000 },
                          { "number": 1, "raid": 0, "members": [[0, 0]], "blocks_per_drive": 1000,
                            "start": 1000 } ] } ] } })";

// One run of block-device requests (nothing else asked in between) sees each change of the drive
// nodes at the next request: a node taken away and brought back, a node held open, a controller
// gone. A drive without a node on its controller is looked for on the following controllers.
TEST(WexaDriveNodes, ARunOfBlockDeviceRequestsSeesEveryChangeAtTheNextRequest) {
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim(root.path(), kDriveNodesServer);
  forgetControllers();
  IM_DEVICEPATH ctl = {};
  ctl.dwParentType = IMP_PARENT_HOST_CTLR;
  for (uint16_t s = 0; s < 2; ++s) {
    ctl.wHostCtlrIndex = s;
    IM_HC_DETAILS d{};
    ASSERT_EQ(request(IMR_HC_DETAILS, ctl, &d, sizeof d), IMP_STATUS_OK);
  }
  ctl.wHostCtlrIndex = 0;
  std::vector<IM_DEVICEPATH> drives; // controller 0's drives: volume ids 0, 1, 17
  for (uint32_t i = 0;; ++i) {
    IM_DEVICEPATH p = ctl;
    p.dwLogDrvIndex = i;
    IM_LOG_DRV_DETAILS d{};
    ASSERT_EQ(request(IMR_LOG_DRV_DETAILS, p, &d, sizeof d), IMP_STATUS_OK);
    if (d.dwLogicalVolumeNumber == 0) break;
    p.dwLogicalVolumeNumber = d.dwLogicalVolumeNumber;
    std::memcpy(p.abLogicalVolLUNAddr, d.abLogicalVolLUNAddr, 8);
    drives.push_back(p);
  }
  ASSERT_EQ(drives.size(), 3u);
  struct Answer {
    IM_LONG status;
    std::string node;
    int use;
  };
  auto blockDevice = [&](const IM_DEVICEPATH &p) {
    IMP_DRIVE_DETAILS d{};
    IM_LONG status = request(IMR_DRIVE_DETAILS, p, &d, sizeof d);
    return Answer{status, reinterpret_cast<const char *>(d.abDriveAccessName), d.wDriveStatus};
  };
  auto expect = [&](const IM_DEVICEPATH &p, IM_LONG status, const char *node, int use,
                    const char *when) {
    Answer a = blockDevice(p);
    EXPECT_EQ(a.status, status) << when;
    EXPECT_EQ(a.node, node) << when;
    EXPECT_EQ(a.use, use) << when;
  };
  for (int pass = 0; pass < 2; ++pass) {
    expect(drives[0], IMP_STATUS_OK, "/dev/zwexa/c0d0", 0, "drive 0");
    expect(drives[1], IMP_STATUS_OK, "/dev/zwexa/c0d1", 0, "drive 1");
    expect(drives[2], IMP_STATUS_UNSUPPORTED, "", 0, "drive 17, no node on either controller");
  }
  sim.ctl("unplug /dev/zwexa/c0d1");
  expect(drives[1], IMP_STATUS_OK, "/dev/zwexa/c1d1", 0, "its node gone: the next controller's");
  sim.ctl("plug /dev/zwexa/c0d1");
  expect(drives[1], IMP_STATUS_OK, "/dev/zwexa/c0d1", 0, "its node back");
  // Another program's open of the node is management and does not count; the system's hold does.
  int held = hwio_open("/dev/zwexa/c0d1", O_RDONLY);
  ASSERT_GE(held, 0);
  expect(drives[1], IMP_STATUS_OK, "/dev/zwexa/c0d1", 0, "open elsewhere for management");
  hwio_close(held);
  sim.ctl("wexa mount 0 1");
  expect(drives[1], IMP_STATUS_OK, "/dev/zwexa/c0d1", 1, "held by the system");
  sim.ctl("wexa unmount 0 1");
  expect(drives[1], IMP_STATUS_OK, "/dev/zwexa/c0d1", 0, "no longer held");
  sim.ctl("unplug /dev/zwexa/c0d1");
  sim.ctl("unplug /dev/zwexa/c1d0");
  expect(drives[1], IMP_STATUS_UNSUPPORTED, "", 0, "controller 1 gone: not looked for there");
}

TEST_F(WexaPlugin, BigTransfersUseTheBigPassThrough) {
  enumerate();
  IM_DEVICEPATH ld = logicalPath(2, 0);
  // 137 sectors (70,144 bytes) do not fit the 16-bit length of the ordinary request.
  PassThrough write(rw10(0x2A, 10, 137), 137 * 512, IMP_DATA_TO_DEVICE);
  for (size_t i = 0; i < write.data.size(); ++i) write.data[i] = uint8_t(i * 7);
  EXPECT_EQ(call(IMR_PASSTHRU_LOG_DRV_SCSI, ld, &write.buf, sizeof write.buf), IMP_STATUS_OK);
  EXPECT_EQ(write.ret.bDeviceStatus, 0);
  PassThrough read(rw10(0x28, 10, 137), 137 * 512, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(call(IMR_PASSTHRU_LOG_DRV_SCSI, ld, &read.buf, sizeof read.buf), IMP_STATUS_OK);
  EXPECT_EQ(read.data, write.data);
}

TEST_F(WexaPlugin, ControllerCommandsPassThroughWithRealState) {
  PassThrough early({0x26, 0, 0, 0, 0, 0, 0x11, 0, 0, 0}, 512, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &early.buf, sizeof early.buf),
            IMP_STATUS_NOT_PRESENT); // before request 1 read the controller
  enumerate();

  // Set configuration of logical drive 3, then sense it back.
  PassThrough set({0x27, 3, 0, 0, 0, 0, 0x51, 0, 0, 0}, 512, IMP_DATA_TO_DEVICE);
  for (size_t i = 0; i < 512; ++i) set.data[i] = uint8_t(i);
  set.data[10] = 1, set.data[11] = 0;              // one member
  set.data[12] = 0;                                // RAID 0
  set.data[14] = set.data[15] = 0;                 // no redundancy
  std::memset(set.data.data() + 46, 0, 4);         // member map: position 3 (bus 0, target 3)
  set.data[46] = 0x08;
  std::memset(set.data.data() + 52, 0, 4);         // no spares
  std::memset(set.data.data() + 98, 0, 32);        // long maps
  set.data[98] = 0x08;
  set.data[87] = 0;
  std::memset(set.data.data() + 30, 0, 16);        // geometry 16 x 8 x 32: 4,096 sectors
  set.data[30] = 16, set.data[32] = 8, set.data[44] = 32;
  set.data[50] = 32, set.data[51] = 0;             // stripe
  std::memset(set.data.data() + 66, 0, 4);         // from the start of the member
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &set.buf, sizeof set.buf), IMP_STATUS_OK);
  EXPECT_EQ(set.ret.wCommandStatus, 0);
  PassThrough sense({0x26, 3, 0, 0, 0, 0, 0x50, 0, 0, 0}, 512, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &sense.buf, sizeof sense.buf), IMP_STATUS_OK);
  EXPECT_EQ(sense.ret.wCommandStatus, 0);
  EXPECT_TRUE(std::equal(sense.data.begin(), sense.data.begin() + 74, set.data.begin()));
  // The controller writes the size and the space on the member.
  EXPECT_EQ(sense.data[74] | sense.data[75] << 8 | sense.data[76] << 16 | sense.data[77] << 24, 4096);
  EXPECT_EQ(sense.data[78] | sense.data[79] << 8 | sense.data[80] << 16 | sense.data[81] << 24, 4096);

  // A command the controller does not know is refused, never answered as success.
  PassThrough unknown({0x26, 0, 0, 0, 0, 0, 0xB7, 0, 0, 0}, 512, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &unknown.buf, sizeof unknown.buf),
            IMP_STATUS_OK);
  EXPECT_EQ(unknown.ret.bDeviceStatus, 2);
  EXPECT_NE(unknown.ret.wCommandStatus, 0);
  EXPECT_EQ(unknown.ret.abSenseInfo[2], 5);
  EXPECT_EQ(unknown.ret.abSenseInfo[12], 0x20);

  // A short return record gets only its own bytes and the result says so.
  PassThrough shortRecord({0x26, 0, 0, 0, 0, 0, 0x11, 0, 0, 0}, 0, 0);
  shortRecord.buf.bIoBufferSize = 40;
  shortRecord.ret.wCommandStatus = 0xBEEF; // beyond the 40 bytes: left as it was
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &shortRecord.buf, sizeof shortRecord.buf),
            IMP_STATUS_BUFFER_SMALL);
  EXPECT_EQ(shortRecord.ret.wCommandStatus, 0xBEEF);
  // A read without a data buffer is a malformed record.
  PassThrough noData({0x26, 0, 0, 0, 0, 0, 0x11, 0, 0, 0}, 0, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &noData.buf, sizeof noData.buf),
            IMP_STATUS_INTERNAL);
}

// Sends one controller command to the host controller of a slot through request 12.
class WexaCommands : public WexaPlugin {
protected:
  void SetUp() override {
    WexaPlugin::SetUp();
    enumerate();
  }
  std::vector<uint8_t> sense(uint16_t s, uint8_t code, size_t length, uint32_t block = 0) {
    PassThrough pt(command(code, false, block), length, IMP_DATA_FROM_DEVICE);
    EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(s), &pt.buf, sizeof pt.buf), IMP_STATUS_OK);
    EXPECT_EQ(pt.ret.wCommandStatus, 0) << "command " << int(code);
    return pt.data;
  }
  // The command status of a command that sends `data`.
  uint16_t set(uint16_t s, uint8_t code, const std::vector<uint8_t> &data) {
    PassThrough pt(command(code, true), data.size(), IMP_DATA_TO_DEVICE);
    pt.data = data;
    pt.ret.pBuf = pt.data.data();
    EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(s), &pt.buf, sizeof pt.buf), IMP_STATUS_OK);
    return pt.ret.wCommandStatus;
  }
  uint32_t lockAnswer(uint32_t word) { return le32(sense(0, 0xD4, 4, word), 0); }
};

TEST_F(WexaCommands, ControllerRecordsCarryIdentityCacheAndParameters) {
  std::vector<uint8_t> id = sense(0, 0x11, 512);
  EXPECT_EQ(id[13], 1);   // identity byte
  EXPECT_EQ(id[40], 'A'); // revision letter
  EXPECT_EQ(id[41], 0x88); // large maps, extended identity
  EXPECT_EQ(id[44], 2);
  EXPECT_EQ(id[53], 16);

  // Cache status: a board with 2,048 units of 64 KB, 1,920 for the split, half each, a charged
  // battery.
  std::vector<uint8_t> cs = sense(0, 0xC1, 512);
  EXPECT_EQ(cs[217], 6);
  EXPECT_EQ(le16(cs, 222), 2048);
  EXPECT_EQ(le16(cs, 38), 1920);
  EXPECT_EQ(le16(cs, 218), 0);
  EXPECT_EQ(le16(cs, 4), 960);
  EXPECT_EQ(le16(cs, 6), 960);
  EXPECT_EQ(cs[224], 50);
  EXPECT_EQ(cs[225], 50);
  EXPECT_EQ(cs[210], 1);
  EXPECT_EQ(le16(cs, 40), 1);
  EXPECT_EQ(le16(cs, 42), 1);
  EXPECT_EQ(le32(cs, 32), 1u); // the cache enabled, as the accelerator status (46) says

  // A new split and disable mask are kept; what the board has is not the caller's to change.
  std::vector<uint8_t> change = cs;
  change[0] = 0x02;                            // logical drive 1 without cache
  change[4] = 1440 & 0xFF, change[5] = 1440 >> 8; // 75 %
  change[6] = 480 & 0xFF, change[7] = 480 >> 8;   // 25 %
  change[224] = 75, change[225] = 25;
  change[38] = change[39] = 0xFF; // total: ignored
  EXPECT_EQ(set(0, 0xC0, change), 0);
  cs = sense(0, 0xC1, 512);
  EXPECT_EQ(le32(cs, 0), 2u);
  EXPECT_EQ(le16(cs, 4), 1440);
  EXPECT_EQ(le16(cs, 6), 480);
  EXPECT_EQ(cs[224], 75);
  EXPECT_EQ(le16(cs, 38), 1920);
  // A split larger than the cache is refused and changes nothing.
  change[4] = 1500 & 0xFF, change[5] = 1500 >> 8;
  EXPECT_NE(set(0, 0xC0, change), 0);
  EXPECT_EQ(le16(sense(0, 0xC1, 512), 4), 1440);

  // A controller without a cache board reports none and takes only an empty split.
  cs = sense(2, 0xC1, 512);
  EXPECT_EQ(cs[210], 0);
  EXPECT_EQ(le16(cs, 38), 0);
  std::vector<uint8_t> none(512, 0);
  EXPECT_EQ(set(2, 0xC0, none), 0);
  none[4] = 1;
  EXPECT_NE(set(2, 0xC0, none), 0);

  // Controller parameters: priorities and the name from the server, then what was set.
  std::vector<uint8_t> params = sense(0, 0x64, 512);
  EXPECT_EQ(params[14], 118);
  EXPECT_EQ(params[15], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(params.data()) + 82), "Bay Array");
  std::memset(params.data() + 82, 0, 32);
  std::memcpy(params.data() + 82, "Renamed", 7);
  params[15] = 64;
  params[125] = 1;
  EXPECT_EQ(set(0, 0x63, params), 0);
  EXPECT_EQ(sense(0, 0x64, 512), params);

  // A configured drive of the server file carries the geometry the host sees.
  PassThrough config(command(0x50, false), 512, IMP_DATA_FROM_DEVICE);
  ASSERT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &config.buf, sizeof config.buf),
            IMP_STATUS_OK);
  EXPECT_EQ(le16(config.data, 30), 1); // 2,000 sectors: less than one cylinder of 255 x 32
  EXPECT_EQ(config.data[32], 255);
  EXPECT_EQ(config.data[44], 32);

  // Surface status: the delay in force follows the delay set; drive 0's parity is built.
  std::vector<uint8_t> surface = sense(0, 0x70, 1536);
  EXPECT_EQ(le16(surface, 100), 30);
  EXPECT_EQ(surface[230], 1);
  EXPECT_EQ(surface[231], 0);
  EXPECT_EQ(surface[1230], 1);
  std::vector<uint8_t> delay(512, 0);
  delay[0] = 70;
  EXPECT_EQ(set(0, 0x60, delay), 0);
  EXPECT_EQ(le16(sense(0, 0x70, 1536), 100), 70);
  EXPECT_EQ(sense(0, 0x59, 40), std::vector<uint8_t>(40, 0)); // no expansion, no buffer

  // Bus parameters: the box of each port (numbered as the port) reports drive locations.
  EXPECT_EQ(sense(0, 0x65, 512, 0x0101)[265] & 0x04, 0x04);
  EXPECT_EQ(sense(0, 0x65, 512, 0x0201)[265] & 0x04, 0);
  PassThrough noBus(command(0x65, false, 0x0505), 512, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &noBus.buf, sizeof noBus.buf), IMP_STATUS_OK);
  EXPECT_NE(noBus.ret.wCommandStatus, 0);
}

TEST_F(WexaCommands, LockAnswersFollowTheLease) {
  struct Step {
    const char *state; // set first through the simulator, or null
    uint32_t word;     // time-out, bit 31 forces
    uint32_t answer;
  } steps[] = {
      {nullptr, 0, 1},             // release while free
      {nullptr, 3600, 1},          // granted
      {nullptr, 3600, 8},          // renewed
      {nullptr, 0, 1},             // released
      {"elsewhere", 3600, 4},      // another host holds it
      {nullptr, 0, 4},             // and a release cannot take it away
      {nullptr, 0x80000E10u, 1},   // a forced lock can
      {nullptr, 3600, 8},
      {"expired", 0, 2},
      {nullptr, 3600, 2},
      {nullptr, 0x80000E10u, 1},   // reclaimed
  };
  for (const Step &s : steps) {
    if (s.state) sim.ctl(std::string("wexa lock 0 ") + s.state);
    EXPECT_EQ(lockAnswer(s.word), s.answer) << (s.state ? s.state : "") << " " << s.word;
  }
}

TEST_F(WexaCommands, DriveChangesQueueTheirEvents) {
  auto next = [&] { return sense(0, 0xD0, 512); };
  EXPECT_EQ(next(), std::vector<uint8_t>(512, 0)); // nothing to report
  sim.ctl("wexa fail 0 0 3");
  std::vector<uint8_t> e = next();
  EXPECT_EQ(le16(e, 4), 4);      // failed physical drive
  EXPECT_EQ(le16(e, 6), 0);
  EXPECT_EQ(le16(e, 8), 0);
  EXPECT_EQ(e[10 + 5], 0x83);    // drive number
  EXPECT_EQ(e[10 + 6], 4);       // bay
  EXPECT_EQ(e[10 + 7], 0);       // box
  EXPECT_EQ(le16(e, 160), 2026);
  e = next();                    // logical drive 0 (RAID 0 over the drive) has failed
  EXPECT_EQ(le16(e, 4), 5);
  EXPECT_EQ(le16(e, 10), 0);
  EXPECT_EQ(e[12], 0);
  EXPECT_EQ(e[13], 1);
  EXPECT_EQ(le16(next(), 4), 0);

  sim.ctl("wexa pull 0 1 0");
  e = next();
  EXPECT_EQ(le16(e, 4), 1);      // hot-plug drive, removed
  EXPECT_EQ(le16(e, 8), 0);
  EXPECT_EQ(e[10 + 4], 0x90);
  EXPECT_EQ(e[10 + 6], 1);       // box
  EXPECT_EQ(le16(next(), 4), 0); // the logical drive had failed already
  sim.ctl("wexa insert 0 1 0");
  e = next();
  EXPECT_EQ(le16(e, 4), 1);
  EXPECT_EQ(le16(e, 8), 1);      // inserted
}

// A rebuild started by the control command queues the logical drive's status change (5/0: w0 the
// drive, d2 the old status, d3 the new one) as it starts, and another once it has ended on the
// simulator's clock, stamped with the second it ended and queued ahead of any later change.
TEST_F(WexaCommands, RebuildStartAndEndQueueStatusChanges) {
  auto next = [&] { return sense(0, 0xD0, 512); };
  auto expectChange = [](const std::vector<uint8_t> &e, uint8_t from, uint8_t to, const char *what) {
    EXPECT_EQ(le16(e, 4), 5) << what;
    EXPECT_EQ(le16(e, 6), 0) << what;
    EXPECT_EQ(le16(e, 8), 0) << what;
    EXPECT_EQ(le16(e, 10), 0) << what << ": logical drive 0";
    EXPECT_EQ(e[12], from) << what;
    EXPECT_EQ(e[13], to) << what;
  };
  sim.ctl("clock advance 10000");
  sim.ctl("wexa rebuild 0 0 2000");
  std::vector<uint8_t> e = next();
  expectChange(e, 0, 5, "started: OK to recovering");
  EXPECT_EQ(le32(e, 162), 10u);
  EXPECT_EQ(le16(next(), 4), 0) << "nothing more while it runs";
  sim.ctl("clock advance 1999");
  EXPECT_EQ(le16(next(), 4), 0) << "still running";
  sim.ctl("clock advance 5000");
  e = next();
  expectChange(e, 5, 0, "ended: recovering to OK");
  EXPECT_EQ(le32(e, 162), 12u) << "the second it ended";
  EXPECT_EQ(le16(next(), 4), 0) << "one event for its end";

  // An end not yet handed out goes ahead of a later event.
  sim.ctl("wexa rebuild 0 0 1000");
  expectChange(next(), 0, 5, "second rebuild");
  sim.ctl("clock advance 1000");
  sim.ctl("wexa event 0 3 2 0 door");
  expectChange(next(), 5, 0, "its end first");
  EXPECT_EQ(le16(next(), 4), 3) << "then the later event";

  // A rebuild of no length (controller 2, its only drive failed) changes the status once, to
  // where it ends.
  auto next2 = [&] { return sense(2, 0xD0, 512); };
  sim.ctl("wexa fail 2 0 0");
  EXPECT_EQ(le16(next2(), 4), 4);
  expectChange(next2(), 0, 1, "failed");
  sim.ctl("wexa rebuild 2 0 0");
  expectChange(next2(), 1, 0, "ended at once");
  EXPECT_EQ(le16(next2(), 4), 0);
}

// A configuration that changes (set 0x51 of another record, a reorder that moves a drive) queues
// one configuration-changed event (class 0, code 1, detail 0) until the host takes it, however
// many changes follow; a record sent back unchanged, or a reorder that moves nothing, queues none.
TEST_F(WexaCommands, ConfigurationChangesQueueOneEventUntilItIsTaken) {
  auto next = [&] { return sense(0, 0xD0, 512); };
  auto write = [&](uint8_t code, uint8_t lun, const std::vector<uint8_t> &data) {
    PassThrough pt(command(code, true, 0, lun), data.size(), IMP_DATA_TO_DEVICE);
    pt.data = data;
    pt.ret.pBuf = pt.data.data();
    EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &pt.buf, sizeof pt.buf), IMP_STATUS_OK);
    EXPECT_EQ(pt.ret.wCommandStatus, 0) << "command " << int(code);
  };
  PassThrough current(command(0x50, false, 0, 0), 512, IMP_DATA_FROM_DEVICE);
  ASSERT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &current.buf, sizeof current.buf), IMP_STATUS_OK);
  const std::vector<uint8_t> config = current.data;
  std::vector<uint8_t> order(32);
  for (size_t i = 0; i < order.size(); ++i) order[i] = uint8_t(i);

  write(0x51, 0, config);
  write(0x56, 0, order);
  EXPECT_EQ(le16(next(), 4), 0) << "nothing changed";

  write(0x51, 5, config); // a second drive on the same members
  std::vector<uint8_t> uncounted = config;
  uncounted[10] = uncounted[11] = 0; // no members counted, the maps as they were
  write(0x51, 5, uncounted);         // removes it
  auto identifies = [&](uint8_t lun) {
    PassThrough id(command(0x10, false, 0, lun), 512, IMP_DATA_FROM_DEVICE);
    EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &id.buf, sizeof id.buf), IMP_STATUS_OK);
    return le16(id.data, 0) != 0;
  };
  EXPECT_FALSE(identifies(5));
  EXPECT_TRUE(identifies(0));
  std::vector<uint8_t> e = next();
  EXPECT_EQ(le16(e, 4), 0);
  EXPECT_EQ(le16(e, 6), 1);
  EXPECT_EQ(le16(e, 8), 0);
  EXPECT_STREQ(reinterpret_cast<const char *>(e.data() + 74), "Configuration changed");
  EXPECT_EQ(le16(next(), 6), 0) << "one event for both changes";

  std::swap(order[0], order[7]);
  write(0x56, 0, order);
  EXPECT_EQ(le16(next(), 6), 1) << "drive 0 moved to number 7";
}

TEST_F(WexaCommands, PassThroughsTheDriverDidNotCarryOutAreDriverErrors) {
  sim.ctl("wexa unresponsive 0 on");
  PassThrough identify(command(0x11, false), 512, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &identify.buf, sizeof identify.buf),
            IMP_STATUS_DRIVER_ERROR);
  PassThrough inquiry({0x12, 0, 0, 0, 96, 0}, 96, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_SCSI, slot(0), &inquiry.buf, sizeof inquiry.buf),
            IMP_STATUS_DRIVER_ERROR);
  sim.ctl("wexa unresponsive 0 off");
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_SCSI, slot(0), &inquiry.buf, sizeof inquiry.buf),
            IMP_STATUS_OK);
  EXPECT_EQ(inquiry.data[0] & 0x1F, 0x0C);
  // A command block longer than the driver's 16 bytes is a malformed record.
  PassThrough longBlock(std::vector<uint8_t>(17, 0), 0, 0);
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_SCSI, slot(0), &longBlock.buf, sizeof longBlock.buf),
            IMP_STATUS_INTERNAL);
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &longBlock.buf, sizeof longBlock.buf),
            IMP_STATUS_INTERNAL);
}

TEST_F(WexaCommands, PciFilesOfTheControllersAreWalked) {
  std::vector<int> found;
  pci_cursor cursor{};
  for (int dev = first_pci_device(&cursor); dev >= 0; dev = next_pci_device(&cursor))
    found.push_back(dev);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<int>{(3 << 8) | 8, (7 << 8) | 0}));
  uint16_t vendor = 0;
  EXPECT_EQ(pci_read_config_word(3, 1, 0, 0, &vendor), 0);
  EXPECT_EQ(vendor, 0x0E11);
}

TEST_F(WexaPlugin, ShortDriveMapsNumberDrivesSevenPerBus) {
  zrv::testing::TempRoot shortRoot;
  zrv::testing::SimProcess shortSim(shortRoot.path(), R"({ "wexa": { "controllers": [
    { "number": 0, "bus": 3, "slot": 2, "large_maps": false, "buses": 2,
      "drives": [ { "bus": 0, "target": 2, "serial": "SHORT-002" },
                  { "bus": 1, "target": 6, "serial": "SHORT-106" } ] } ] } })");
  enumerate();
  PassThrough id(command(0x11, false), 512, IMP_DATA_FROM_DEVICE);
  ASSERT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &id.buf, sizeof id.buf), IMP_STATUS_OK);
  EXPECT_EQ(le32(id.data, 18), (1u << 2) | (1u << 13)); // bit 13: bus 1, target 6
  EXPECT_EQ(id.data[41], 0);
  EXPECT_EQ(id.data[53], 7);

  IM_PHY_DRV_DETAILS first = physical(0, 0), second = physical(0, 1);
  EXPECT_EQ(first.stScsiAddrInfo.bTargetId, 2);
  EXPECT_EQ(second.stScsiAddrInfo.bBusNumber, 1);
  EXPECT_EQ(second.stScsiAddrInfo.bTargetId, 6);
  IM_LONG st = 0;
  EXPECT_EQ(physical(0, 2, &st).abPDSerialNumber[0], 0);
  EXPECT_EQ(st, IMP_STATUS_OK);
  // The drive on bus 1 is found by its drive number's bit, not by its target id's.
  IMP_SCSI_ADDR_INFO a{};
  EXPECT_EQ(call(IMR_PHY_DRV_SCSI_ADDR, physicalPath(0, second), &a, sizeof a), IMP_STATUS_OK);
  EXPECT_EQ(a.bBusNumber, 1);
  EXPECT_EQ(a.bTargetId, 6);

  // A configuration of such a controller fills in only the 32-bit member map.
  PassThrough set(command(0x51, true, 0, 2), 512, IMP_DATA_TO_DEVICE);
  set.data[10] = 1;                 // one member
  set.data[46 + 1] = 0x20;          // bit 13: bus 1, target 6
  set.data[30] = 16, set.data[32] = 8, set.data[44] = 32; // geometry: 4,096 sectors
  set.data[50] = 32;                // stripe
  ASSERT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &set.buf, sizeof set.buf), IMP_STATUS_OK);
  EXPECT_EQ(set.ret.wCommandStatus, 0);
  auto status = [&] {
    PassThrough st(command(0x12, false, 0, 2), 1024, IMP_DATA_FROM_DEVICE);
    EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &st.buf, sizeof st.buf), IMP_STATUS_OK);
    return st.data[0];
  };
  EXPECT_EQ(status(), 0);
  shortSim.ctl("wexa fail 0 1 6");
  EXPECT_EQ(status(), 1); // its only member failed
  // A member map naming a position without a drive is refused.
  set.data[46] = 0x01;              // bit 0: bus 0, target 0, which has no drive
  ASSERT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &set.buf, sizeof set.buf), IMP_STATUS_OK);
  EXPECT_NE(set.ret.wCommandStatus, 0);
}

TEST_F(WexaPlugin, PassthruIoctlRefusesEventCommandsWithoutSending) {
  int fd = hwio_open("/dev/zwexa/c0d0", O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t buffer[512] = {};
  EXPECT_EQ(wexa_passthru_ioctl(fd, 0, 0xD0, buffer, 512, 0, 0, ZWEXA_XFER_READ, nullptr), -1);
  EXPECT_EQ(wexa_passthru_ioctl(fd, 0, 0x11, buffer, 512, 0, 0, ZWEXA_XFER_READ, nullptr), 0);
  EXPECT_EQ(buffer[41] & 0x08, 0x08); // large drive maps
  hwio_close(fd);
}

// Array controllers behind controller 0 (parent type 0x8007): a redundant pair in one box
// (0.0 standby, 0.1 active) and a WRA2200 in another, each box with logical drive 0.
const char *kRemoteServer = R"({
  "wexa": { "controllers": [
    { "number": 0, "bus": 3, "devfn": 8, "slot": 5,
      "drives": [ { "bus": 0, "target": 0, "serial": "LOCAL-00" } ],
      "logical_drives": [ { "number": 0, "raid": 0, "members": [[0, 0]], "blocks_per_drive": 1000 } ],
      "storage_systems": [
        { "model": "ARRAY CONTROLLER", "name": "Glissom", "firmware": "2.50",
          "drives": [ { "bus": 0, "target": 2, "serial": "GLISSOM-02" },
                      { "bus": 1, "target": 0, "serial": "GLISSOM-10" } ],
          "logical_drives": [ { "number": 0, "raid": 0, "members": [[0, 2]], "blocks_per_drive": 3000 } ],
          "controllers": [ { "serial": "GC-STANDBY", "active": false, "partner": 1 },
                           { "serial": "GC-ACTIVE-0123456789012345678901", "partner": 0 } ] },
        { "model": "WRA2200", "name": "Tram", "firmware": "2.10",
          "drives": [ { "bus": 0, "target": 1, "serial": "WRA-01" } ],
          "logical_drives": [ { "number": 0, "raid": 0, "members": [[0, 1]], "blocks_per_drive": 4000 } ],
          "controllers": [ { "serial": "WC-1" } ] } ] } ] } })";

class WexaRemote : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), kRemoteServer};

  void SetUp() override {
    forgetControllers();
    IM_HC_DETAILS d{};
    ASSERT_EQ(call(IMR_HC_DETAILS, host(), &d, sizeof d), IMP_STATUS_OK);
  }
  IM_LONG call(uint16_t code, const IM_DEVICEPATH &path, void *buffer, uint32_t length) {
    return request(code, path, buffer, length);
  }
  IM_DEVICEPATH host() {
    IM_DEVICEPATH p{};
    p.dwParentType = IMP_PARENT_HOST_CTLR;
    return p;
  }
  // The index-th array controller behind the host controller (request 27), as a target path.
  IM_DEVICEPATH remote(uint32_t index, IM_RD_DETAILS *details = nullptr) {
    IM_DEVICEPATH p = host();
    IM_RD_DETAILS d{};
    p.dwRemoteDeviceIndex = 0;
    EXPECT_EQ(call(IMR_RD_DETAILS, p, &d, sizeof d), IMP_STATUS_OK); // index 0 counts them
    p.dwRemoteDeviceIndex = index;
    EXPECT_EQ(call(IMR_RD_DETAILS, p, &d, sizeof d), IMP_STATUS_OK);
    std::memcpy(p.abControllerSerialNumber, d.abControllerSerialNumber, 32);
    std::memcpy(p.abControllerLUNAddr, d.abControllerLUNAddr, 8);
    p.dwParentType = IMP_PARENT_REMOTE_CTLR;
    if (details) *details = d;
    return p;
  }
  std::vector<IM_LOG_DRV_DETAILS> logicalDrives(IM_DEVICEPATH p, IM_LONG *first = nullptr) {
    std::vector<IM_LOG_DRV_DETAILS> all;
    for (uint32_t i = 0; i < 8; ++i) {
      p.dwLogDrvIndex = i;
      IM_LOG_DRV_DETAILS d{};
      IM_LONG status = call(IMR_LOG_DRV_DETAILS, p, &d, sizeof d);
      if (i == 0 && first) *first = status;
      if (status != IMP_STATUS_OK || le32(std::vector<uint8_t>(d.abLogicalVolLUNAddr, d.abLogicalVolLUNAddr + 8), 0) == 0)
        break;
      all.push_back(d);
    }
    return all;
  }
};

TEST_F(WexaRemote, RemoteControllersEnumerateWithSerialAndAddress) {
  struct Row {
    uint32_t index;
    const char *serial;
    uint8_t target;
    const char *product;
  } rows[] = {{0, "GC-STANDBY", 0, "ARRAY CONTROLLER"},
              {1, "GC-ACTIVE-0123456789012345678901", 1, "ARRAY CONTROLLER"},
              {2, "WC-1", 2, "WRA2200         "}};
  for (const Row &row : rows) {
    IM_RD_DETAILS d{};
    IM_DEVICEPATH p = remote(row.index, &d);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(d.abControllerSerialNumber),
                          strnlen(reinterpret_cast<char *>(d.abControllerSerialNumber), 32)),
              row.serial);
    const uint8_t address[8] = {row.target, 0, 0, 0xC0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d.abControllerLUNAddr, address, 8), 0) << row.index;
    IMP_REMOTE_DEVICE_INFO info{};
    ASSERT_EQ(call(IMR_REMOTE_DEVICE_INFO, p, &info, sizeof info), IMP_STATUS_OK);
    EXPECT_EQ(info.wDeviceType, 12);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.abVendorID), 8), "ZORVAN  ");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.abProductID), 16), row.product);
    EXPECT_EQ(info.stScsiAddrInfo.bTargetId, row.target);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.info.sScsiDev.abSerialNumber), 4),
              std::string(row.serial, 4));
  }
  IM_DEVICEPATH p = host();
  p.dwRemoteDeviceIndex = 3;
  IM_RD_DETAILS end;
  std::memset(&end, 0xEE, sizeof end);
  EXPECT_EQ(call(IMR_RD_DETAILS, p, &end, sizeof end), IMP_STATUS_OK);
  EXPECT_EQ(end.abControllerLUNAddr[3], 0) << "past the last one: a zeroed record";
}

TEST_F(WexaRemote, EachRemoteControllerListsOnlyItsOwnVolumes) {
  IM_LONG status = 0;
  EXPECT_TRUE(logicalDrives(remote(0), &status).empty());
  EXPECT_EQ(status, IMP_STATUS_NOT_PRESENT) << "a standby controller presents nothing";
  for (uint32_t n : {1u, 2u}) {
    IM_DEVICEPATH p = remote(n);
    auto drives = logicalDrives(p);
    ASSERT_EQ(drives.size(), 1u) << "controller " << n;
    const uint8_t volume[8] = {0, 0, uint8_t(n + 1), 0x40, uint8_t(n + 1), 0, 0, 0};
    EXPECT_EQ(std::memcmp(drives[0].abLogicalVolLUNAddr, volume, 8), 0) << n;
    EXPECT_EQ(std::memcmp(drives[0].abControllerLUNAddr, p.abControllerLUNAddr, 8), 0);
  }
  auto local = logicalDrives(host());
  ASSERT_EQ(local.size(), 1u) << "the host controller's own volume only";
  EXPECT_EQ(local[0].abLogicalVolLUNAddr[4], 0);
}

TEST_F(WexaRemote, CommandsReachTheAddressedRemoteController) {
  IM_DEVICEPATH active = remote(1), wra = remote(2);
  // Request 13: identify physical drive with its number in byte 2, moved to byte 5 on the way.
  PassThrough identify({0x26, 0, 0x90, 0, 0, 0, 0x15, 0, 0, 0}, 512, IMP_DATA_FROM_DEVICE);
  ASSERT_EQ(call(IMR_PASSTHRU_REMOTE_CTLR_CMD, active, &identify.buf, sizeof identify.buf), IMP_STATUS_OK);
  EXPECT_EQ(identify.ret.wCommandStatus, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(identify.data.data() + 52), 10), "GLISSOM-10");
  // Request 13: the redundant-controller block of each controller.
  PassThrough block(command(0x82, false), 512, IMP_DATA_FROM_DEVICE);
  ASSERT_EQ(call(IMR_PASSTHRU_REMOTE_CTLR_CMD, active, &block.buf, sizeof block.buf), IMP_STATUS_OK);
  EXPECT_EQ(block.data[2], 0x06);
  // Request 14: SCSI to the controller itself.
  PassThrough inquiry({0x12, 0, 0, 0, 96, 0}, 96, IMP_DATA_FROM_DEVICE);
  ASSERT_EQ(call(IMR_PASSTHRU_CTLR_SCSI, wra, &inquiry.buf, sizeof inquiry.buf), IMP_STATUS_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(inquiry.data.data() + 16), 7), "WRA2200");
  // Request 16: block data to each box's logical drive 0 lands on that box only.
  for (auto [path, fill] : {std::pair{active, uint8_t(0x11)}, std::pair{wra, uint8_t(0x22)}}) {
    IM_DEVICEPATH ld = path;
    auto drives = logicalDrives(path);
    ASSERT_EQ(drives.size(), 1u);
    ld.dwLogicalVolumeNumber = drives[0].dwLogicalVolumeNumber;
    std::memcpy(ld.abLogicalVolLUNAddr, drives[0].abLogicalVolLUNAddr, 8);
    PassThrough write(rw10(0x2A, 5, 1), 512, IMP_DATA_TO_DEVICE);
    std::memset(write.data.data(), fill, 512);
    ASSERT_EQ(call(IMR_PASSTHRU_LOG_DRV_SCSI, ld, &write.buf, sizeof write.buf), IMP_STATUS_OK);
    EXPECT_EQ(write.ret.bDeviceStatus, 0);
  }
  EXPECT_NE(sim.ctl("wexa journal 0.1").find("write ld 0 block 5 1111"), std::string::npos);
  EXPECT_NE(sim.ctl("wexa journal 0.2").find("write ld 0 block 5 2222"), std::string::npos);
  EXPECT_EQ(sim.ctl("wexa journal 0").find("write"), std::string::npos) << "nothing on the host's own";
}

} // namespace
