// The client routines through libzrvimgr.so and its plug-ins on the storage-agents server: the
// array class lists the two WEXA controllers and the VXA one, each answering identify controller.
#include "infomgr_client.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string serverFile(const std::string &name) {
  std::ifstream in(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StorageAgentsServer, EveryControllerOfTheArrayClassAnswersIdentifyController) {
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim(root.path(), serverFile("storage-agents.json"));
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
    INFOMGR_BMIC_REQUEST rq{};
    rq.bCommand = 0x11;
    rq.pIOBuffer = identify;
    rq.dwIOBufferSize = sizeof identify;
    uint32_t size = INFOMGR_BMIC_REQUEST_SIZE_SHORT;
    EXPECT_EQ(infomgr_control(ctl, IM_CONTROL_BMIC, IM_DIRECTION_IN, &rq, &size, 0, 0), 0u) << i;
    logicalDrives.push_back(identify[0]);
    EXPECT_EQ(infomgr_close(ctl), 0u);
  }
  EXPECT_EQ(logicalDrives, (std::vector<int>{2, 1, 1}));
  infomgr_close(rootHandle);
}

} // namespace
