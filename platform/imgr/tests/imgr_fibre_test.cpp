// The information manager's fibre class against a fake fibre plug-in: host adapters, the array
// controllers behind them under 0x8007 and 0x8001, their fibre information, and controller and
// SCSI commands that reach the plug-in with the controller's world-wide name in the path.
#include "infomgr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class FibreClass : public ::testing::Test {
protected:
  // Set before the test body makes its first call into the information manager. The final 1
  // replaces a value the environment already holds.
  void SetUp() override { setenv("ZRV_IMGR_PLUGIN_DIR", ZRV_FAKE_FIBRE_DIR, 1); }
  void TearDown() override { unsetenv("ZRV_IMGR_PLUGIN_DIR"); }
};

TEST_F(FibreClass, HostAdaptersTargetsAndCommands) {
  IM_HANDLE root = 0, host = 0;
  ASSERT_EQ(InfoMgrOpenObject(0, IM_CLASS_FIBRE_CHANNEL_SHORT, &root, 0, 0), 0u);
  ASSERT_EQ(InfoMgrEnumObject(root, IM_RELATION_CONTROLLERS, 0, &host, 0, 0), 0u);
  IM_HANDLE none = 0;
  // The fake plug-in offers a single host adapter, so index 1 is already past the end.
  EXPECT_EQ(InfoMgrEnumObject(root, IM_RELATION_CONTROLLERS, 1, &none, 0, 0),
            IM_STATUS_NO_MORE_OBJECTS);
  IM_HOST_DEVICE_INFO hostInfo{};
  // The length goes in by address, so it is set again before each call rather than trusted to keep
  // its value.
  uint32_t size = 84;
  ASSERT_EQ(InfoMgrGetObjectInfo(host, IM_INFO_HOST_DEVICE, 0, &hostInfo, &size), 0u);
  EXPECT_EQ(hostInfo.wSlotNumber, 7);
  EXPECT_EQ(hostInfo.wPciVendorId, 0x10DF);
  IM_FIBRE_DEVICE_INFO port{};
  size = 20;
  ASSERT_EQ(InfoMgrGetObjectInfo(host, IM_INFO_FIBRE_DEVICE, 0, &port, &size), 0u);
  EXPECT_EQ(port.bPortName[0], 0x10);

  // Both relations must lead to the same two controllers in the same order, so one set of
  // expectations serves for each.
  for (uint32_t relation : {IM_RELATION_TARGETS, IM_RELATION_CONTROLLER_CHILDREN}) {
    std::vector<uint8_t> ports;
    for (uint32_t j = 0;; ++j) {
      IM_HANDLE target = 0;
      // Any status but success ends the walk, even a real error; the comparison of ports after the
      // loop catches a walk that stopped early.
      if (InfoMgrEnumObject(host, relation, j, &target, 0, 0) != 0) break;
      IM_FIBRE_DEVICE_INFO info{};
      size = 20;
      ASSERT_EQ(InfoMgrGetObjectInfo(target, IM_INFO_FIBRE_DEVICE, 0, &info, &size), 0u);
      // The last byte of the port name tells the two controllers apart: 0xA1 at index 0, 0xB2 at
      // index 1.
      EXPECT_EQ(info.bPortName[7], j == 0 ? 0xA1 : 0xB2);
      EXPECT_EQ(info.bDomain, 2);
      ports.push_back(info.bPort); // the object id the path carried

      uint8_t data[512] = {};
      INFOMGR_BMIC_REQUEST bmic{};
      bmic.bCommand = 0xD0;
      bmic.dwDetails = 1;
      bmic.pIOBuffer = data;
      bmic.dwIOBufferSize = sizeof data;
      size = INFOMGR_BMIC_REQUEST_SIZE_SHORT;
      ASSERT_EQ(InfoMgrControlObject(target, IM_CONTROL_BMIC, IM_DIRECTION_IN, &bmic, &size, 0, 0),
                0u);
      EXPECT_EQ(data[0], 13) << "a controller command to a remote controller";
      // The reply shows where the command went: data[1] must equal the enumeration index, and the
      // byte at 2 + 6 must repeat the bCommand sent. A command routed to the other controller
      // would fail here.
      EXPECT_EQ(data[1], j);
      EXPECT_EQ(data[2 + 6], 0xD0);

      uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
      uint8_t inquiry[96] = {}, sense[32] = {};
      INFOMGR_SCSI_REQUEST scsi{};
      scsi.pCDB = cdb;
      scsi.bCDBSize = 6;
      scsi.pIOBuffer = inquiry;
      scsi.dwIOBufferSize = sizeof inquiry;
      scsi.pSCSIResult = sense;
      scsi.dwSCSIResultSize = sizeof sense;
      size = INFOMGR_SCSI_REQUEST_SIZE;
      ASSERT_EQ(InfoMgrControlObject(target, IM_CONTROL_SCSI, IM_DIRECTION_IN, &scsi, &size, 0, 0),
                0u);
      // In SCSI, peripheral device type 0x0C is a storage array controller.
      EXPECT_EQ(inquiry[0], 0x0C);
      EXPECT_EQ(inquiry[2], 0x12);
      InfoMgrCloseObject(target);
    }
    EXPECT_EQ(ports, (std::vector<uint8_t>{0x00, 0x01})) << std::hex << relation;
  }
  InfoMgrCloseObject(host);
  InfoMgrCloseObject(root);
}

} // namespace
