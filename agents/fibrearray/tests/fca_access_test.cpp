// The controller pass-through of the fibre-array agent: how the zwexa route reads a command's end,
// the LUN-list clamp and the array-controller test, and the zwexa and information-manager routes
// against the simulated server.
#include "fca_access.h"

#include "hwio.h"
#include "infomgr_client.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zrv::testing::serverFile;

std::string text(const uint8_t *p, size_t n) {
  std::string s(reinterpret_cast<const char *>(p), n);
  return s.substr(0, s.find('\0'));
}

TEST(FcaAccessTables, ZwexaCommandStatus) {
  uint8_t sense[32] = {0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0};
  struct Case {
    uint16_t commandStatus;
    uint8_t scsiStatus, senseLength;
    int result;
    bool senseFilled;
  } cases[] = {
      {0, 0, 0, 0, false},   // success
      {2, 0, 0, 0, false},   // data underrun: the answer is there
      {3, 0, 0, 0, false},   // data overrun
      {1, 2, 18, -1, true},  // check condition with sense
      {1, 2, 0, -1, false},  // check condition without sense
      {1, 8, 18, -1, false}, // busy: no sense taken
      {4, 0, 0, -1, false},  // aborted
  };
  for (const Case &c : cases) {
    fca_request r{};
    EXPECT_EQ(fca_zwexa_outcome(c.commandStatus, c.scsiStatus, c.senseLength, sense, &r), c.result)
        << "command status " << c.commandStatus;
    EXPECT_EQ(r.sense_valid, c.senseFilled ? 1 : 0) << "command status " << c.commandStatus;
    if (c.senseFilled) {
      EXPECT_EQ(r.sense_response, 0x70);
      EXPECT_EQ(r.sense_key, 5);
      EXPECT_EQ(r.asc, 0x3A);
      EXPECT_TRUE(fca_sense_absent_drive(&r));
      EXPECT_FALSE(fca_sense_busy(&r));
    }
  }
}

TEST(FcaAccessTables, BusyAndAbsentSense) {
  struct Case {
    uint8_t key, asc, ascq;
    bool busy, absent;
  } cases[] = {
      {2, 4, 1, true, false}, {2, 4, 0, false, false}, {6, 0x29, 0, true, false}, {6, 0x29, 2, true, false},
      {6, 0x28, 0, false, false}, {5, 0x3A, 0, false, true}, {5, 0x25, 0, false, false},
  };
  for (const Case &c : cases) {
    fca_request r{};
    r.sense_valid = 1;
    r.sense_key = c.key;
    r.asc = c.asc;
    r.ascq = c.ascq;
    EXPECT_EQ(fca_sense_busy(&r) != 0, c.busy) << int(c.key) << "/" << int(c.asc) << "/" << int(c.ascq);
    EXPECT_EQ(fca_sense_absent_drive(&r) != 0, c.absent) << int(c.key) << "/" << int(c.asc);
    r.sense_valid = 0;
    EXPECT_FALSE(fca_sense_busy(&r) || fca_sense_absent_drive(&r)) << "no sense, no verdict";
  }
}

TEST(FcaAccessTables, LunCountIsClampedToTheAnswer) {
  std::vector<uint8_t> answer(FCA_REPORT_LUNS_LENGTH);
  auto setLength = [&](uint32_t n) {
    answer[0] = uint8_t(n >> 24), answer[1] = uint8_t(n >> 16), answer[2] = uint8_t(n >> 8), answer[3] = uint8_t(n);
  };
  setLength(24);
  EXPECT_EQ(fca_lun_count(answer.data(), FCA_REPORT_LUNS_LENGTH), 3u);
  setLength(0xFFFFFFF8u); // a list length no answer can hold
  EXPECT_EQ(fca_lun_count(answer.data(), FCA_REPORT_LUNS_LENGTH), 1000u);
  EXPECT_EQ(fca_lun_count(answer.data(), 40), 4u);
  EXPECT_EQ(fca_lun_count(answer.data(), 7), 0u);
}

TEST(FcaAccessTables, ArrayControllerInquiry) {
  struct Case {
    uint8_t type;
    const char *vendor, *product;
    bool controller;
  } cases[] = {
      {12, "ZORVAN  ", "ARRAY CONTROLLER", true},  {12, "ZORVAN  ", "array controller", true},
      {12, "ZORVAN  ", "WRA2200         ", true},  {12, "ZORVAN  ", "WRA2200X        ", false},
      {12, "ZORVAN  ", "Kelda Array CL 2", true},  {12, "OTHERCO ", "ARRAY CONTROLLER", false},
      {13, "ZORVAN  ", "ARRAY CONTROLLER", false}, {0, "ZORVAN  ", "ARRAY CONTROLLER", false},
  };
  for (const Case &c : cases) {
    uint8_t inquiry[FCA_INQUIRY_LENGTH] = {};
    inquiry[0] = c.type;
    std::memcpy(inquiry + 8, c.vendor, 8);
    std::memcpy(inquiry + 16, c.product, 16);
    EXPECT_EQ(fca_is_array_controller(inquiry) != 0, c.controller) << c.vendor << "/" << c.product;
  }
}

TEST(FcaAccessRoutes, NoContextFails) {
  fca_request r{};
  r.command = 0x11;
  r.length = 4;
  uint8_t b[4];
  EXPECT_NE(FcaPassthrough(nullptr, &r, b), 0);
  fca_scsi_request s{};
  EXPECT_NE(FcaScsiPassthrough(nullptr, &s, 4, b), 0);
}

// The storage boxes behind the local WEXA controller of the shared-storage server, found by
// REPORT PHYSICAL LUNS, INQUIRY and the box identification.
TEST(FcaAccessRoutes, ZwexaWalkFindsTheArrayControllersBehindTheController) {
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim(root.path(), serverFile("shared-storage.json"));
  fca_ctx host{};
  host.kind = FCA_KIND_ZWEXA;
  host.fd = hwio_open("/dev/zwexa/c0d0", O_RDONLY);
  ASSERT_GE(host.fd, 0);

  fca_lun_list list{};
  int position = -1, busy = 0;
  uint8_t lun[8], box[512];
  std::vector<std::string> serials;
  std::vector<fca_ctx> controllers;
  while (fca_next_zwexa_array_controller(&host, &list, &position, lun, box, &busy)) {
    serials.push_back(text(box + 44, 16));
    fca_ctx c = host;
    std::memcpy(c.lun, lun, 8);
    EXPECT_GE(lun[3], 0xC0);
    EXPECT_EQ(lun[4], 0);
    controllers.push_back(c);
  }
  fca_free_lun_list(&list);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(serials, (std::vector<std::string>{"GC25A0000101", "GC25A0000102", "WC21B0000201"}));
  ASSERT_EQ(controllers.size(), 3u);

  // Controller commands reach the controller the LUN address names; the box name comes back.
  uint8_t identify[512] = {};
  EXPECT_EQ(FcaIdentifyController(&controllers[0], identify), 0);
  uint8_t parameters[512] = {};
  ASSERT_EQ(FcaControllerParameters(&controllers[2], parameters), 0);
  EXPECT_EQ(text(parameters + 82, 32), "WRA2200 Box 1");
  // The zwexa controller itself answers an INQUIRY that is no array controller behind it.
  uint8_t inquiry[FCA_INQUIRY_LENGTH] = {};
  ASSERT_EQ(FcaInquiry(&host, inquiry), 0);
  EXPECT_FALSE(fca_is_array_controller(inquiry));
  // A logical drive number the box does not have fails with the controller's sense.
  fca_request r{};
  r.command = 0x12;
  r.unit = 40;
  r.length = 1024;
  std::vector<uint8_t> status(1024);
  EXPECT_NE(FcaPassthrough(&controllers[1], &r, status.data()), 0);
  hwio_close(host.fd);
}

// The information-manager route: the Emulex adapter's targets are the two controllers of a box.
TEST(FcaAccessRoutes, InformationManagerRouteReachesTheTargetsOfAFibreAdapter) {
  const int key = 0x3C000000 + (getpid() & 0xFFFFF);
  setenv("ZRV_QLSDM_SEM_KEY", std::to_string(key).c_str(), 1);
  {
    zrv::testing::TempRoot root;
    zrv::testing::SimProcess sim(root.path(), serverFile("storage-agents.json"));
    ctlr_node first;
    ASSERT_EQ(build_host_ctlr_list(&first, IMC_CLASS_FIBRE), 0);
    int emulex = -1;
    for (const ctlr_node *n = &first; n && n->index >= 0; n = n->next)
      if (n->pci_vendor_id == 0x10DF) emulex = n->position;
    free_ctlr_list(&first);
    ASSERT_GE(emulex, 0);

    fca_ctx target{};
    target.kind = FCA_KIND_INFOMGR;
    target.fd = -1;
    target.im_ctlr = emulex;
    target.im_target = 0;
    uint8_t inquiry[FCA_INQUIRY_LENGTH] = {};
    ASSERT_EQ(FcaInquiry(&target, inquiry), 0);
    EXPECT_TRUE(fca_is_array_controller(inquiry));
    uint8_t box[512] = {};
    int busy = 0;
    ASSERT_EQ(FcaBoxIdentification(&target, box, &busy), 0);
    EXPECT_EQ(text(box + 44, 16), "FC25A0000201");
    uint8_t parameters[512] = {};
    ASSERT_EQ(FcaControllerParameters(&target, parameters), 0);
    EXPECT_EQ(text(parameters + 82, 32), "Fibre Box E1");
    uint8_t identify[512] = {};
    EXPECT_EQ(FcaIdentifyController(&target, identify), 0);

    target.im_target = 9; // no such target: the route fails after closing what it opened
    testing::internal::CaptureStderr();
    EXPECT_NE(FcaIdentifyController(&target, box), 0);
    testing::internal::GetCapturedStderr();
  }
  int id = semget(key, 1, 0);
  if (id >= 0) semctl(id, 0, IPC_RMID);
  unsetenv("ZRV_QLSDM_SEM_KEY");
}

} // namespace
