// Host facts and the vorm route of the fibre-array agent on the fibre-arrays server: the identity
// of each kind of host controller, the driver versions, the vorm pass-through's failures, and the
// ROM environment variable "ZVHRSS" through the ROM's EV entry and the "$EVS" service.
#include "fca_access.h"
#include "fca_agent.h"
#include "fca_hooks.h"
#include "fca_host.h"

#include "hwio.h"
#include "infomgr_client.h"
#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace fca;

using zrv::testing::serverFile;

TEST(FcaHostModels, BoardIds) {
  struct Case {
    uint32_t board;
    int32_t model;
  } cases[] = {{0x00091077, 9}, {0x01027A3D, 9}, {0x01007A3D, 8}, {0x01001077, 8}, {0x7A3D7200, 3},
               {0x7A3DA0EC, 2}, {0x7A3DA0FC, 4}, {0x409A7A3D, 1}, {0, 1}};
  for (const Case &c : cases) EXPECT_EQ(hostModel(c.board), c.model) << std::hex << c.board;
}

// The fibre-arrays server: a zrvfc adapter with two ports on one function, a WEXA controller and a
// QLogic adapter of the information manager. The agent scans once and keeps what it found for its
// whole run; each test scans its own server, as a starting agent does, and gives the scan back.
class FibreArraysHost : public ::testing::Test {
protected:
  void SetUp() override {
    scanZrvfcPorts();
    scanZwexaCtlrs();
    buildCtlrTree();
  }
  void TearDown() override {
    AgentState &s = state();
    for (const ZrvfcPort &p : s.zrvfc_ports) hwio_close(p.fd);
    for (const ZwexaCtlr &c : s.zwexa_ctlrs) hwio_close(c.fd);
    if (s.ctlr_tree_built) free_ctlr_list(&s.ctlr_tree);
    s = AgentState{};
  }
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), serverFile("fibre-arrays.json")};
};

TEST_F(FibreArraysHost, IdentityOfEachKindOfHostController) {
  std::vector<int> kinds;
  std::vector<std::unique_ptr<FcaHost>> hosts;
  testing::internal::CaptureStderr();
  for (int n = nextControllerNumber(-1); n >= 0; n = nextControllerNumber(n)) {
    auto owned = std::make_unique<FcaHost>();
    FcaHost &host = *owned;
    host.number = n;
    host.status = 1;
    EXPECT_EQ(fca_host_identity(fca_host_ctx(n).get(), host, 0), 0);
    EXPECT_EQ(host.status, 1) << "without the refresh flag nothing is read";
    EXPECT_EQ(fca_host_identity(fca_host_ctx(n).get(), host, 1), 0) << n;
    kinds.push_back(controllerKind(n));
    hosts.push_back(std::move(owned));
  }
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(kinds, (std::vector<int>{kKindZrvfc, kKindZwexa, kKindInfoMgr}));
  // The versions are printed once, at the first identity read.
  EXPECT_EQ(err, "Zorvan FCP-SCSI Driver version = 1.2.3\nZorvan WEXA Driver version 2.4.34\n");

  EXPECT_EQ(hosts[0]->model, 4) << "the zrvfc adapter's board id 0x7A3DA0FC";
  EXPECT_EQ(hosts[0]->status, 2);
  EXPECT_FALSE(hosts[0]->unrecognised_model);
  EXPECT_EQ(hosts[0]->serial, "");
  EXPECT_EQ(hosts[0]->wwn, "");
  EXPECT_EQ(hosts[1]->model, 1) << "a WEXA board id is no host-controller model";
  EXPECT_TRUE(hosts[1]->unrecognised_model);
  EXPECT_EQ(hosts[1]->slot, 1);
  EXPECT_EQ(hosts[2]->wwn, "200000E08B0000F1");
  EXPECT_EQ(hosts[2]->wwpn, "210000E08B0000F1");
  EXPECT_EQ(hosts[2]->status, 2);
}

TEST_F(FibreArraysHost, VormRouteFailuresAreReportedOncePerPort) {
  std::shared_ptr<fca_ctx> port0 = fca_host_ctx(0);
  ASSERT_TRUE(port0);
  ASSERT_EQ(port0->kind, FCA_KIND_ZRVFC);
  fca_access_reset();

  uint8_t answer[512] = {};
  ASSERT_EQ(FcaIdentifyController(port0.get(), answer), 0);
  uint32_t board;
  std::memcpy(&board, answer + 1, 4);
  EXPECT_EQ(board, 0xE0117A3Du) << "the model-4 box behind port 0";

  // A logical drive that is not configured has no configuration.
  testing::internal::CaptureStderr();
  EXPECT_NE(FcaLogicalDriveConfig(port0.get(), 20, answer), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ioctl: No Logical Drives configured\n");
  uint8_t config[512] = {};
  EXPECT_EQ(FcaLogicalDriveConfig(port0.get(), 0, config), 0) << "logical drive 0 is configured";

  // The same failing command on the same port twice writes one line.
  fca_request r{};
  r.command = 0x99;
  r.length = 16;
  uint8_t buffer[16];
  testing::internal::CaptureStderr();
  EXPECT_NE(FcaPassthrough(port0.get(), &r, buffer), 0);
  EXPECT_NE(FcaPassthrough(port0.get(), &r, buffer), 0);
  std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "FcaPassthrough: vorm_ioctl error: cmd = x99 fd=" + std::to_string(port0->fd) + " lc =0 node=0\n";
  EXPECT_EQ(err, line);

  // Identify physical drive of a drive number that does not answer counts as an empty identity.
  uint8_t drive[256];
  std::memset(drive, 0xAA, sizeof drive);
  EXPECT_EQ(FcaIdentifyPhysicalDrive(port0.get(), 0x9F, drive), 0);
  EXPECT_EQ(drive[0], 0);
  EXPECT_EQ(drive[255], 0);
}

TEST_F(FibreArraysHost, RomVariableThroughTheEvEntryAndTheEvsService) {
  uint8_t value[128] = {};
  int length = sizeof value, status = -5;
  ASSERT_EQ(fca_rom_ev_read("ZVHRSS", value, &length, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(value[0], 0x17);
  EXPECT_GT(length, 1);

  // An unknown variable: the EV entry refuses it, the "$EVS" service refuses it too.
  length = sizeof value;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fca_rom_ev_read("ZVHNONE", value, &length, &status), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cant get ZVHORD EV for Bios32 SD \n");
  EXPECT_NE(status, 0);
  EXPECT_NE(status, 138);
}

// Without a ROM service to call (a real machine, or no simulator), the variable reads as failed:
// the redundant server option then reads "not configured".
TEST(FcaRomVariables, RefusedCallReadsAsAFailedVariable) {
  zrv::testing::TempRoot root;
  root.writeFile("/dev/mem", std::string(1 << 20, '\0'));
  uint8_t value[128] = {};
  int length = sizeof value, status = 0;
  EXPECT_EQ(fca_rom_ev_read("ZVHRSS", value, &length, &status), -1);
  EXPECT_EQ(status, -1);
}

TEST(FcaRomVariablesDeathTest, UnreadableMemoryImageEndsTheProgram) {
  zrv::testing::TempRoot root;
  uint8_t value[128] = {};
  int length = sizeof value, status = 0;
  EXPECT_EXIT(fca_rom_ev_read("ZVHRSS", value, &length, &status), testing::ExitedWithCode(255), "");
}

} // namespace
