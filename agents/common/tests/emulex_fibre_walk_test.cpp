// The client routines through libzrvimgr.so and the Emulex plug-in on the storage-agents server:
// the fibre class holds the Emulex adapter, whose targets are the two controllers of a storage
// box, reached by their port world-wide names; every one answers INQUIRY as an array controller,
// identify controller and the controller parameters with the box's chassis name.
#include "infomgr_client.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/sem.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Walks the fibre class of a simulated server down to the Emulex adapter's remote targets and
// checks each level. The test first builds the client's controller list, finds the adapter by its
// PCI vendor and notes its position. It then frees the list and takes the same path by handles:
// root, adapter, targets in turn. A target is asked for its port name and INQUIRY data, then for
// three controller commands through bmic().
constexpr uint16_t kEmulexVendor = 0x10DF;

using zrv::testing::serverFile;

// One controller command (BMIC) to a target, reading `size` bytes.
IM_STATUS bmic(IM_HANDLE target, uint8_t command, uint8_t *buffer, uint32_t size) {
  INFOMGR_BMIC_REQUEST rq{};
  rq.bCommand = command;
  rq.pIOBuffer = buffer;
  rq.dwIOBufferSize = size;
  // This is the size of the request structure, not of the data; the data length travels in
  // dwIOBufferSize.
  uint32_t requestSize = INFOMGR_BMIC_REQUEST_SIZE_SHORT;
  return infomgr_control(target, IM_CONTROL_BMIC, IM_DIRECTION_IN, &rq, &requestSize, 0, 0);
}

// The QLogic plug-in on the same server takes a semaphore key of this test's own.
struct QLogicKey {
  QLogicKey() { setenv("ZRV_QLSDM_SEM_KEY", std::to_string(key).c_str(), 1); }
  ~QLogicKey() {
    // Without IPC_CREAT this only finds an existing set, so nothing is made just to be removed. A
    // semaphore set outlives its processes unless it is deleted.
    int id = semget(key, 1, 0);
    if (id >= 0) semctl(id, 0, IPC_RMID);
    unsetenv("ZRV_QLSDM_SEM_KEY");
  }
  // The low 20 bits of the process id keep parallel runs apart: pid 0x1234 gives 0x3B001234. The
  // initialiser runs before the constructor body, which can therefore use the key although it is
  // declared last.
  const int key = 0x3B000000 + (getpid() & 0xFFFFF);
};

TEST(EmulexFibreWalk, AdapterReachesItsStorageBoxByWorldWideName) {
  // Declared first and so destroyed last: the semaphore set is removed after the simulation and
  // its root are gone.
  QLogicKey qlogicKey;
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim(root.path(), serverFile("storage-agents.json"));

  ctlr_node first;
  ASSERT_EQ(build_host_ctlr_list(&first, IMC_CLASS_FIBRE), 0);
  const ctlr_node *emulex = nullptr;
  // A negative index marks the empty first node of a list without controllers.
  for (const ctlr_node *n = &first; n && n->index >= 0; n = n->next)
    if (n->pci_vendor_id == kEmulexVendor) emulex = n;
  ASSERT_NE(emulex, nullptr) << "the fibre class holds the Emulex adapter";
  EXPECT_EQ(emulex->slot_number, 7);
  EXPECT_EQ(emulex->pci_device_id, 0xF980);
  std::vector<int> targets;
  for (const target_node *t = emulex->targets; t; t = t->next) targets.push_back(t->index);
  EXPECT_EQ(targets, (std::vector<int>{0, 1})) << "the switch on the fibre is no target";
  // Copied now because emulex points into the list that the next line frees.
  const int position = emulex->position;
  free_ctlr_list(&first);

  IM_HANDLE rootHandle = 0, adapter = 0;
  ASSERT_EQ(open_or_enum_object(nullptr, IMC_CLASS_FIBRE, &rootHandle, 0), 0);
  ASSERT_EQ(open_or_enum_object(&rootHandle, IM_RELATION_CONTROLLERS, &adapter, uint32_t(position)), 0);
  IM_FIBRE_DEVICE_INFO port{};
  ASSERT_EQ(get_object_info(adapter, IM_INFO_FIBRE_DEVICE, &port), 0u);
  const uint8_t adapterName[8] = {0x10, 0, 0, 0, 0xC9, 0xA0, 0, 0x01};
  EXPECT_EQ(std::memcmp(port.bPortName, adapterName, 8), 0);
  EXPECT_EQ(port.bRole, 2);

  const uint8_t boxPort[7] = {0x50, 0, 0x0E, 0x10, 0, 0, 0x0A};
  std::vector<int> ports;
  std::vector<std::string> serials;
  for (uint32_t j = 0;; ++j) {
    IM_HANDLE target = 0;
    // The number of targets is not known beforehand, so the first refused index ends the walk; the
    // comparison of ports below catches a walk that ended early.
    if (open_or_enum_object(&adapter, IM_RELATION_TARGETS, &target, j) != 0) break;
    IM_FIBRE_DEVICE_INFO remote{};
    EXPECT_EQ(get_object_info(target, IM_INFO_FIBRE_DEVICE, &remote), 0u) << j;
    EXPECT_EQ(remote.bRole, 1) << j;
    EXPECT_EQ(std::memcmp(remote.bPortName, boxPort, 7), 0) << j;
    ports.push_back(remote.bPortName[7]);

    // Byte 4 asks for 36 bytes, enough for the vendor at 8-15 and the product at 16-31 checked
    // below.
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0}, inquiry[96] = {}, sense[INFOMGR_RESULT_SIZE] = {};
    INFOMGR_SCSI_REQUEST rq{};
    rq.pCDB = cdb;
    rq.bCDBSize = sizeof cdb;
    rq.pIOBuffer = inquiry;
    rq.dwIOBufferSize = sizeof inquiry;
    rq.pSCSIResult = sense;
    rq.dwSCSIResultSize = sizeof sense;
    uint32_t size = INFOMGR_SCSI_REQUEST_SIZE;
    ASSERT_EQ(infomgr_control(target, IM_CONTROL_SCSI, IM_DIRECTION_IN, &rq, &size, 0, 0), 0u) << j;
    // The low five bits hold the peripheral device type; the upper three are the qualifier and are
    // masked off.
    EXPECT_EQ(inquiry[0] & 0x1F, 0x0C) << j;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(inquiry + 8), 6), "ZORVAN") << j;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(inquiry + 16), 16), "ARRAY CONTROLLER") << j;

    uint8_t identify[512] = {};
    EXPECT_EQ(bmic(target, 0x11, identify, sizeof identify), 0u) << j;
    EXPECT_EQ(identify[0], 2) << j << ": the box's two logical drives";
    uint8_t parameters[512] = {};
    EXPECT_EQ(bmic(target, 0x64, parameters, sizeof parameters), 0u) << j;
    EXPECT_STREQ(reinterpret_cast<char *>(parameters + 82), "Fibre Box E1") << j;
    uint8_t subsystem[512] = {};
    EXPECT_EQ(bmic(target, 0x66, subsystem, sizeof subsystem), 0u) << j;
    serials.push_back(reinterpret_cast<char *>(subsystem + 44));
    EXPECT_EQ(infomgr_close(target), 0u);
  }
  EXPECT_EQ(ports, (std::vector<int>{0x01, 0x02})) << "both ports of the box's pair";
  EXPECT_EQ(serials, (std::vector<std::string>{"FC25A0000201", "FC25A0000202"}));
  infomgr_close(adapter);
  infomgr_close(rootHandle);
}

} // namespace
