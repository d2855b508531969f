// The client routines through libzrvimgr.so and its plug-ins on the storage-agents server: the
// array class lists the two WEXA controllers and the VXA one, each answering identify controller;
// the fibre class lists the QLogic adapter, whose remote controllers answer it too.
#include "infomgr_client.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/sem.h>
#include <unistd.h>

#include <cstdlib>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zrv::testing::serverFile;

// The storage-agents server, with a semaphore key of this test's own for the QLogic plug-in.
class StorageAgentsServer : public ::testing::Test {
protected:
  StorageAgentsServer() { setenv("ZRV_QLSDM_SEM_KEY", std::to_string(key).c_str(), 1); }
  ~StorageAgentsServer() override {
    int id = semget(key, 1, 0);
    if (id >= 0) semctl(id, 0, IPC_RMID);
    unsetenv("ZRV_QLSDM_SEM_KEY");
  }
  const int key = 0x3A000000 + (getpid() & 0xFFFFF);
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), serverFile("storage-agents.json")};
};

IM_STATUS identifyController(IM_HANDLE handle, uint8_t (&identify)[512]) {
  INFOMGR_BMIC_REQUEST rq{};
  rq.bCommand = 0x11;
  rq.pIOBuffer = identify;
  rq.dwIOBufferSize = sizeof identify;
  uint32_t size = INFOMGR_BMIC_REQUEST_SIZE_SHORT;
  return infomgr_control(handle, IM_CONTROL_BMIC, IM_DIRECTION_IN, &rq, &size, 0, 0);
}

TEST_F(StorageAgentsServer, EveryControllerOfTheArrayClassAnswersIdentifyController) {
  ctlr_node first;
  ASSERT_EQ(build_host_ctlr_list(&first, IMC_CLASS_ARRAY), 0);
  ASSERT_EQ(count_ctlr_nodes(&first), 3);
  std::vector<int> slots;
  for (ctlr_node *n = &first; n; n = n->next) slots.push_back(n->slot_number);
  EXPECT_EQ(slots, (std::vector<int>{1, 3, 6}));
  EXPECT_EQ(first.next->next->pci_subsystem_id, 0x0E114030u);
  free_ctlr_list(&first);

  IM_HANDLE rootHandle = 0;
  ASSERT_EQ(open_or_enum_object(nullptr, IMC_CLASS_ARRAY, &rootHandle, 0), 0);
  std::vector<int> logicalDrives;
  for (uint32_t i = 0;; ++i) {
    IM_HANDLE ctl = 0;
    if (open_or_enum_object(&rootHandle, IM_RELATION_CONTROLLERS, &ctl, i) != 0) break;
    uint8_t identify[512] = {};
    EXPECT_EQ(identifyController(ctl, identify), 0u) << i;
    logicalDrives.push_back(identify[0]);
    EXPECT_EQ(infomgr_close(ctl), 0u);
  }
  EXPECT_EQ(logicalDrives, (std::vector<int>{2, 1, 1}));
  infomgr_close(rootHandle);
}

// The fibre class: the QLogic adapter in slot 8 and, behind it, the two controllers of a WRA2200
// box (active and standby), each answering identify controller and INQUIRY.
TEST_F(StorageAgentsServer, EveryRemoteControllerOfTheFibreClassAnswersIdentifyController) {
  ctlr_node fibre;
  ASSERT_EQ(build_host_ctlr_list(&fibre, IMC_CLASS_FIBRE), 0);
  std::vector<int> slots;
  int position = -1;
  for (ctlr_node *n = &fibre; n; n = n->next)
    if (n->pci_vendor_id == 0x1077) {
      slots.push_back(n->slot_number);
      position = n->position;
    }
  EXPECT_EQ(slots, std::vector<int>{8});
  free_ctlr_list(&fibre);
  ASSERT_GE(position, 0);

  // Only the QLogic adapter's targets: the Emulex adapter's box is walked by its own test.
  IM_HANDLE rootHandle = 0;
  ASSERT_EQ(open_or_enum_object(nullptr, IMC_CLASS_FIBRE, &rootHandle, 0), 0);
  std::vector<std::string> products;
  {
    IM_HANDLE host = 0;
    ASSERT_EQ(open_or_enum_object(&rootHandle, IM_RELATION_CONTROLLERS, &host, uint32_t(position)), 0);
    for (uint32_t j = 0;; ++j) {
      IM_HANDLE target = 0;
      if (open_or_enum_object(&host, IM_RELATION_TARGETS, &target, j) != 0) break;
      uint8_t identify[512] = {};
      EXPECT_EQ(identifyController(target, identify), 0u) << j;
      EXPECT_EQ(identify[0], 1) << "one logical drive in the box";

      uint8_t cdb[6] = {0x12, 0, 0, 0, 96, 0};
      uint8_t inquiry[96] = {}, sense[32] = {};
      INFOMGR_SCSI_REQUEST scsi{};
      scsi.pCDB = cdb;
      scsi.bCDBSize = 6;
      scsi.pIOBuffer = inquiry;
      scsi.dwIOBufferSize = sizeof inquiry;
      scsi.pSCSIResult = sense;
      scsi.dwSCSIResultSize = sizeof sense;
      uint32_t size = INFOMGR_SCSI_REQUEST_SIZE;
      EXPECT_EQ(infomgr_control(target, IM_CONTROL_SCSI, IM_DIRECTION_IN, &scsi, &size, 0, 0), 0u);
      products.emplace_back(reinterpret_cast<const char *>(inquiry + 8), 23);
      infomgr_close(target);
    }
    infomgr_close(host);
  }
  infomgr_close(rootHandle);
  EXPECT_EQ(products, (std::vector<std::string>{"ZORVAN  WRA2200        ", "ZORVAN  WRA2200        "}));
}

} // namespace
