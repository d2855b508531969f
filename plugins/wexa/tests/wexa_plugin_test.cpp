// The WEXA plug-in's request interface against simulated controllers 0 and 2.
#include "wexa_plugin.h"
#include "zwexa_ioctl.h"

#include "hwio.h"

#include <fcntl.h>

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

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
      "drives": [ { "bus": 0, "target": 3, "serial": "SERIAL-A03" },
                  { "bus": 1, "target": 0, "serial": "SERIAL-A10" } ],
      "logical_drives": [ { "number": 0, "raid": 0, "members": [[0, 3], [1, 0]],
                            "blocks_per_drive": 1000 } ] },
    { "number": 2, "bus": 7, "devfn": 0, "slot": 6, "subsystem_id": "0x409C",
      "driver_version": "0x00020419",
      "drives": [ { "bus": 0, "target": 0, "serial": "SERIAL-C00" } ],
      "logical_drives": [ { "number": 0, "raid": 0, "members": [[0, 0]],
                            "blocks_per_drive": 100000 } ] } ] } })";

class WexaPlugin : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), kServer};

  IM_LONG call(uint16_t code, const IM_DEVICEPATH &path, void *buffer, uint32_t length) {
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
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &set.buf, sizeof set.buf), IMP_STATUS_OK);
  EXPECT_EQ(set.ret.wCommandStatus, 0);
  PassThrough sense({0x26, 3, 0, 0, 0, 0, 0x50, 0, 0, 0}, 512, IMP_DATA_FROM_DEVICE);
  EXPECT_EQ(call(IMR_PASSTHRU_HOST_CTLR_CMD, slot(0), &sense.buf, sizeof sense.buf), IMP_STATUS_OK);
  EXPECT_EQ(sense.ret.wCommandStatus, 0);
  EXPECT_TRUE(std::equal(sense.data.begin(), sense.data.begin() + 74, set.data.begin()));
  EXPECT_EQ(sense.data[74] | sense.data[75] << 8 | sense.data[76] << 16 | sense.data[77] << 24,
            set.data[78] | set.data[79] << 8 | set.data[80] << 16 | set.data[81] << 24);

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

TEST_F(WexaPlugin, PassthruIoctlRefusesEventCommandsWithoutSending) {
  int fd = hwio_open("/dev/zwexa/c0d0", O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t buffer[512] = {};
  EXPECT_EQ(wexa_passthru_ioctl(fd, 0, 0xD0, buffer, 512, 0, 0, ZWEXA_XFER_READ, nullptr), -1);
  EXPECT_EQ(wexa_passthru_ioctl(fd, 0, 0x11, buffer, 512, 0, 0, ZWEXA_XFER_READ, nullptr), 0);
  EXPECT_EQ(buffer[41] & 0x08, 0x08); // large drive maps
  hwio_close(fd);
}

} // namespace
