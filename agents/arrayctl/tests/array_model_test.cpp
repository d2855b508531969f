// The array-controller agent's controller model: the discovery rules, and discovery through the
// information manager and its plug-ins on the storage-agents server.
#include "array_model.h"
#include "array_rules.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zrv::arrayctl;

TEST(ArrayModelRules, ADriveExistsForAPlausibleBlockSizeAndACount) {
  struct Case {
    uint16_t blockSize;
    uint32_t blocks;
    bool exists;
  } cases[] = {{512, 1000, true}, {1024, 1, true}, {0, 1000, false}, {1025, 1000, false}, {512, 0, false},
               {0xFFFF, 0xFFFFFFFF, false}};
  for (const Case &c : cases) {
    uint8_t answer[128] = {};
    answer[2] = c.blockSize & 0xFF, answer[3] = c.blockSize >> 8;
    for (int i = 0; i < 4; ++i) answer[4 + i] = static_cast<uint8_t>(c.blocks >> (8 * i));
    EXPECT_EQ(driveAnswerExists(answer), c.exists) << c.blockSize << " " << c.blocks;
  }
}

TEST(ArrayModelRules, ControllerNumberPartnerSlotAndGeometry) {
  EXPECT_EQ(controllerNumber(0x7A3D409D, 3), 0x43);
  EXPECT_EQ(controllerNumber(0x7A3D409C, 3), 3);

  uint8_t redundant[512] = {};
  redundant[120] = 5, redundant[121] = 6;
  EXPECT_EQ(partnerSlot(redundant, 5), 6);
  EXPECT_EQ(partnerSlot(redundant, 6), 5);
  EXPECT_EQ(partnerSlot(redundant, 7), kNoPartner);

  ArrayCtlr c;
  applyGeometry(c); // bit 7 of byte 41 clear: 2 buses of 7
  EXPECT_EQ(c.extendedMap, 0);
  EXPECT_EQ(c.drivesPerBus, 7);
  EXPECT_EQ(c.maxDrives, 14);
  c.identify[41] = 0x80, c.identify[44] = 4, c.identify[53] = 16;
  applyGeometry(c);
  EXPECT_EQ(c.extendedMap, 1);
  EXPECT_EQ(c.drivesPerBus, 16);
  EXPECT_EQ(c.maxDrives, 64);
}

TEST(ArrayModelRules, ModelStandardInterfaceAndLogicalDriveCondition) {
  struct Case {
    uint32_t boardId;
    char letter;
    int32_t model, interface;
  } cases[] = {{0x7A3D4001, 0, 2, 1},   {0x7A3D4002, 0, 4, 1},   {0x7A3D4030, 'B', 7, 5}, {0x7A3D4030, 'C', 11, 5},
               {0x40307A3D, 'C', 11, 5}, {0x7A3DAE10, 'C', 11, 5}, {0x7A3D409A, 0, 22, 5}, {0x7A3D409D, 'C', 25, 5},
               {0x12345678, 0, 1, 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(controllerModel(c.boardId, c.letter), c.model) << std::hex << c.boardId;
    EXPECT_EQ(standardInterface(c.boardId), c.interface) << std::hex << c.boardId;
  }
  // Status byte -> condition: 0 OK; failed, unconfigured, wrong drive, bad connect and shutdown
  // failed; the rest up to 12 degraded; beyond 12 other.
  const int32_t expected[] = {2, 4, 4, 3, 3, 3, 4, 4, 3, 4, 3, 3, 3, 1, 1};
  for (int b = 0; b < 15; ++b) EXPECT_EQ(logicalDriveCondition(static_cast<uint8_t>(b == 14 ? 255 : b)), expected[b]) << b;
}

TEST(ArrayModelRules, FullRefreshInTheFirstCyclesEveryFourthAndAfterAnEvent) {
  for (unsigned cycle = 1; cycle <= 12; ++cycle) {
    EXPECT_EQ(refreshDue(cycle, false), cycle < 4 || cycle % 4 == 0) << cycle;
    EXPECT_TRUE(refreshDue(cycle, true)) << cycle;
  }
  EXPECT_FALSE(refreshDue(5, false));
  EXPECT_TRUE(refreshDue(8, false));
}

TEST(ArrayModelRules, DriverPresenceFromTheHostFiles) {
  zrv::testing::TempRoot root;
  EXPECT_FALSE(driverPresent("zwexa")) << "no /proc/devices";
  EXPECT_FALSE(driverPresent("zrvfc"));
  root.writeFile("/proc/devices", "Character devices:\n  1 mem\n 60 vxa\n");
  EXPECT_TRUE(driverPresent("zrvarray"));
  EXPECT_FALSE(driverPresent("zwexa"));
  EXPECT_FALSE(driverPresent("scsi"));
  root.writeFile("/proc/scsi/zrvfcTS", "");
  EXPECT_TRUE(driverPresent("zrvfc"));
}

using zrv::testing::serverFile;

TEST(ArrayModelDiscovery, FindsEveryControllerWithItsDrivesOnTheStorageAgentsServer) {
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), serverFile("storage-agents.json")};
  auto list = discoverControllers(true);
  ASSERT_EQ(list.size(), 3u);
  std::vector<int> slots, numbers, logical;
  for (auto &c : list) {
    slots.push_back(c->slot);
    numbers.push_back(c->number);
    logical.push_back(static_cast<int>(c->logical.size()));
  }
  EXPECT_EQ(slots, (std::vector<int>{1, 3, 6}));
  EXPECT_EQ(numbers, slots);
  EXPECT_EQ(logical, (std::vector<int>{2, 1, 1}));
  EXPECT_EQ(list[0]->boardId, 0x7A3D409Au);
  EXPECT_EQ(list[1]->boardId, 0x7A3D409Cu);
  // Slot 1: six drives on two buses; logical drive 0 holds three data drives and the spare at
  // bus 0 target 3.
  ArrayCtlr &first = *list[0];
  EXPECT_EQ(first.phys.size(), 6u);
  ASSERT_NE(first.findDrive(0, 3), nullptr);
  EXPECT_TRUE(first.findDrive(0, 3)->spare);
  EXPECT_FALSE(first.findDrive(0, 3)->inLogicalDrive);
  EXPECT_TRUE(first.findDrive(0, 0)->inLogicalDrive);
  EXPECT_EQ(first.logical[0]->drives.size(), 4u);
  for (auto &c : list) {
    SCOPED_TRACE(int(c->slot));
    // Every controller answers the extended drive numbers (drive + 0x80), the VXA one by position.
    EXPECT_FALSE(c->phys.empty());
    EXPECT_EQ(c->active, 1);
    EXPECT_EQ(c->partnerSlot, kNoPartner);
    // Every drive of a logical drive is a discovered drive, marked as a member.
    for (auto &l : c->logical) {
      EXPECT_FALSE(l->drives.empty()) << int(l->number);
      for (int n : l->drives) {
        bool found = false;
        for (auto &d : c->phys)
          if (c->driveNumber(*d) == n) found = d->inLogicalDrive || d->spare;
        EXPECT_TRUE(found) << n;
      }
    }
  }
  // A full refresh finds the same drives again (matched by bus and target, none appended twice)
  // and, with no failed drive in any status answer, leaves every drive OK.
  for (auto &c : list) {
    size_t before = c->phys.size();
    refreshController(*c);
    EXPECT_EQ(c->phys.size(), before) << int(c->slot);
    for (auto &d : c->phys) EXPECT_EQ(d->status, 2) << int(c->slot);
  }
  // A command the controller refuses comes back with the information manager's status 0 and the
  // controller's own statuses set: it fails, and no stale buffer passes for its answer.
  uint8_t refused[512] = {};
  EXPECT_EQ(bmic(first.handle, 0xEE, 0, 0, refused, sizeof refused), IM_STATUS_DRIVER_ERROR);
  // A member of slot 1's logical drive fails: the next refresh marks that drive failed, no other.
  sim.ctl("wexa fail 0 0 1");
  refreshController(first);
  for (auto &d : first.phys)
    EXPECT_EQ(d->status, d->bus() == 0 && d->target() == 1 ? 3 : 2) << int(d->bus()) << "." << int(d->target());
  closeControllers(list);
}

} // namespace
