// The fibre-array model's derivations, each a table of cases from the controllers' answers.
#include "fca_agent.h"
#include "fca_model.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace fca;

TEST(FcaDerivations, BatteryStatus) {
  struct Case {
    unsigned count;
    uint16_t failed, charged;
    uint8_t status;
  } cases[] = {
      {0, 0, 0, 6},        // no battery
      {4, 0x1, 0x0, 3},    // one failed of four, three charging: degraded
      {4, 0x3, 0x0, 4},    // half failed
      {4, 0x0, 0xF, 2},    // all charged
      {4, 0x1, 0xE, 5},    // one failed, three charged (75 %)
      {4, 0x0, 0x7, 2},    // 75 % charged
      {4, 0x0, 0x3, 3},    // 50 % charged
      {2, 0x4, 0x3, 2},    // bits beyond the count are not batteries
  };
  for (const Case &c : cases)
    EXPECT_EQ(batteryStatus(c.count, c.failed, c.charged), c.status)
        << c.count << " " << c.failed << " " << c.charged;
}

TEST(FcaDerivations, AcceleratorValues) {
  EXPECT_EQ(accelStatus(true, 1), 2);
  EXPECT_EQ(accelStatus(false, 1), 3);
  EXPECT_EQ(accelStatus(false, 2), 4);
  EXPECT_EQ(accelStatus(false, 4), 5);
  EXPECT_EQ(accelStatus(false, 0), 1);
  EXPECT_EQ(accelBadData(0x10), 3);
  EXPECT_EQ(accelBadData(0x01), 2);
  EXPECT_EQ(accelErrCode(0x01, 5), 2); // no error flag
  EXPECT_EQ(accelErrCode(0x02, 0), 3);
  EXPECT_EQ(accelErrCode(0x04, 21), 19);
  EXPECT_EQ(accelErrCode(0x04, 16), 8);
  EXPECT_EQ(accelErrCode(0x02, 99), 1);
  // Condition: a failed battery fails the board; a failed board makes the controller degraded.
  EXPECT_EQ(accelCondition(4, kCondOk, 2), kCondFailed);
  EXPECT_EQ(accelCondition(5, kCondOk, 2), kCondDegraded);
  EXPECT_EQ(accelCondition(2, kCondOk, 3), kCondDegraded);
  EXPECT_EQ(accelCondition(2, kCondOther, 2), kCondOther);
  EXPECT_EQ(accelCondition(2, kCondOk, 2), kCondOk);
  EXPECT_EQ(accelConditionFromStatus(5), kCondFailed);
  EXPECT_EQ(accelConditionFromStatus(2), kCondOther);
  EXPECT_EQ(cntlrOverall(kCondOk, kCondFailed), kCondDegraded);
  EXPECT_EQ(cntlrOverall(kCondFailed, kCondOk), kCondFailed);
}

TEST(FcaDerivations, ControllerRoleAndRedundancy) {
  uint8_t id[512] = {};
  EXPECT_EQ(currentRole(id), 3); // not one of a pair
  id[idctl::kRedundant] = 0x03;
  EXPECT_EQ(currentRole(id), 4); // paired, not flagged active
  id[idctl::kRedundancyFlags] = 0x04;
  EXPECT_EQ(currentRole(id), 3);
  EXPECT_EQ(redundancyType(1), 3);
  EXPECT_EQ(redundancyType(2), 4);
  EXPECT_EQ(redundancyType(7), 2);
  EXPECT_EQ(redundancyError(0), 2);
  EXPECT_EQ(redundancyError(10), 12);
  EXPECT_EQ(redundancyError(11), 1);
  // Conditions of a pair and of redundant host paths.
  EXPECT_EQ(pairCondition(4, 4), 4);
  EXPECT_EQ(pairCondition(4, 2), 3);
  EXPECT_EQ(pairCondition(2, 3), 3);
  EXPECT_EQ(hostCondition(6), 4);
  EXPECT_EQ(cntlrCondition(6), 2);
  EXPECT_EQ(cntlrCondition(5), 3);
}

TEST(FcaDerivations, BoxModelAndIdentity) {
  EXPECT_EQ(boxModelOf(0xE0017A3D).model, 2);
  EXPECT_EQ(boxModelOf(0xE0107A3D).connection, 2);
  EXPECT_EQ(boxModelOf(0xE0117A3D).ioslotType, 5);
  EXPECT_EQ(boxModelOf(0x12345678).model, 1);
  const uint8_t zero[8] = {}, wwn[8] = {0x50, 0x08, 0x05, 0xF3, 0, 0x0A, 0x1B, 0};
  EXPECT_EQ(hexName(zero, 8), "");
  EXPECT_EQ(hexName(wwn, 8), "500805F3000A1B00");

  FcaBox box;
  box.serial = "BOX1";
  EXPECT_TRUE(sameBoxIdentity(box, "BOX1", "x", "y"));
  EXPECT_FALSE(sameBoxIdentity(box, "BOX2", "", ""));
  box.serial.clear();
  box.scsi_board_serial = "SCSI1";
  EXPECT_TRUE(sameBoxIdentity(box, "", "SCSI1", "other"));
  box.scsi_board_serial.clear();
  box.wwn = "500805F3000A1B00";
  EXPECT_TRUE(sameBoxIdentity(box, "", "", "500805F3000A1B00"));
  box.wwn.clear();
  EXPECT_FALSE(sameBoxIdentity(box, "", "", "")); // nothing to know it by
}

TEST(FcaDerivations, LogicalDrives) {
  EXPECT_EQ(logDrvStatus(0), 2);
  EXPECT_EQ(logDrvStatus(12), 14);
  EXPECT_EQ(logDrvStatus(13), 1);
  EXPECT_EQ(logDrvStatus(200), 1);
  EXPECT_EQ(logDrvFaultTol(1), 4);
  EXPECT_EQ(logDrvFaultTol(4), 1);
  EXPECT_EQ(logDrvCondition(3), 4);
  EXPECT_EQ(logDrvCondition(14), 3);
  EXPECT_EQ(logDrvCondition(2), 2);
  // Percent rebuilt: only while rebuilding (7) or expanding (12), and only with a sound count.
  EXPECT_EQ(percentRebuild(7, 1000, 250), 75);
  EXPECT_EQ(percentRebuild(12, 3, 1), 66); // 66.67 truncated
  EXPECT_EQ(percentRebuild(7, 0, 0), 255);
  EXPECT_EQ(percentRebuild(7, 100, 101), 255);
  EXPECT_EQ(percentRebuild(2, 100, 10), 255);
}

TEST(FcaDerivations, FunctionalTests) {
  struct Case {
    uint16_t a, b, t;
    bool enabled;
    uint8_t value;
  } cases[] = {
      {50, 100, 20, false, 255},  // not enabled
      {50, 100, 0, true, 255},    // no threshold
      {0xFFFF, 100, 20, true, 255},
      {20, 100, 20, true, 80},    // at the threshold
      {30, 30, 30, true, 80},     // factory equals threshold, current too
      {25, 20, 20, true, 79},     // beyond the threshold with d 100
      {10, 20, 20, true, 100},    // b = t: d 100, a below t with d above 80
      {90, 100, 80, true, 78},    // t below b: b taken as 0; d = -90*640/80/32+100 = 78
      {10, 0, 40, true, 95},      // d = -10*640/40/32+100 = 95
      {35, 0, 40, true, 83},      // -17.5 truncates toward zero: 83
      {38, 0, 40, true, 81},
      {300, 0, 40, true, 0},      // far beyond the threshold: d clamped to 0
  };
  for (const Case &c : cases)
    EXPECT_EQ(functionalTest(c.a, c.b, c.t, c.enabled), c.value) << c.a << " " << c.b << " " << c.t;
}

TEST(FcaDerivations, PhysicalDrivesAndSpares) {
  EXPECT_EQ(phyDrvCondition(6), 4);
  EXPECT_EQ(phyDrvCondition(4), 3);
  EXPECT_EQ(phyDrvCondition(3), 2);
  EXPECT_EQ(phyDrvCondition(2), 1);
  // A spare failed in one view and active in another is reported failed.
  EXPECT_GT(spareRank(3), spareRank(4));
  EXPECT_GT(spareRank(4), spareRank(5));
  EXPECT_GT(spareRank(5), spareRank(2));
  EXPECT_EQ(spareCondition(3), 4);
  EXPECT_EQ(spareCondition(5), 2);
}

TEST(FcaDerivations, Environment) {
  EXPECT_EQ(powerSupplyStatus(0x00), 2);
  EXPECT_EQ(powerSupplyStatus(0x40), 3);
  EXPECT_EQ(powerSupplyStatus(0xC0), 4);
  EXPECT_EQ(boxPowerCondition(4, 2), 3);
  EXPECT_EQ(boxPowerCondition(4, 4), 4);
  EXPECT_EQ(fanStatus(0x00), 2);
  EXPECT_EQ(fanStatus(0xC8), 5);
  EXPECT_EQ(fanStatus(0xC0), 4);
  EXPECT_EQ(fanStatus(0x40), 3);
  EXPECT_EQ(fanCondition(5), 4);
  // Temperature: at the second threshold byte v; after a warning, above (2v - u) mod 256.
  struct Case {
    uint8_t raw, current, u, v, last, status;
  } cases[] = {
      {0x00, 30, 45, 50, 0, 1},   // absent
      {0xC0, 30, 45, 50, 0, 4},   // failed
      {0x40, 50, 45, 50, 0, 3},   // at v
      {0x40, 49, 45, 50, 0, 2},
      {0x40, 45, 60, 50, 3, 3},   // 2v - u = 40: still warm after a warning
      {0x40, 45, 60, 50, 2, 2},   // the same value without a warning before
      {0x40, 40, 60, 50, 3, 2},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tempStatus(c.raw, c.current, c.u, c.v, c.last), c.status) << int(c.current);
  EXPECT_EQ(tempStatus(0x40, 61, 200, 130, 3), 3); // (260 - 200) & 0xFF = 60
  EXPECT_EQ(tempStatus(0x40, 60, 200, 130, 3), 2);
  // Backplane parts from the 0x65 fault flags (fan bit 0, temperature bit 3; kind bit 0 failure,
  // bit 1 degraded) and their conditions: no fault 2 -> 1, another fault 3 and not applicable
  // 6 -> 2, degraded 4 -> 3, failed 5 -> 4.
  struct Part {
    uint8_t faults, bit, kind;
    bool temperature;
    uint8_t status, condition;
  } parts[] = {
      {0x00, 0x01, 0x01, false, 2, 1}, {0x01, 0x01, 0x01, false, 5, 4}, {0x01, 0x01, 0x02, false, 4, 3},
      {0x01, 0x01, 0x80, false, 3, 2}, {0x08, 0x08, 0x01, true, 4, 3},  {0x08, 0x08, 0x02, true, 3, 2},
      {0x01, 0x08, 0x01, true, 2, 1},
  };
  for (const Part &p : parts) {
    const uint8_t status = backplaneStatus(p.faults, p.bit, p.kind, p.temperature);
    EXPECT_EQ(status, p.status) << int(p.faults) << " " << int(p.kind);
    EXPECT_EQ(backplanePartCondition(status), p.condition) << int(status) << (p.temperature ? " temperature" : "");
  }
  EXPECT_EQ(backplanePartCondition(6), 2) << "backplane 2 counts as ok";
}

TEST(FcaDerivations, RedundantServerOption) {
  struct Case {
    int rc, error, length;
    uint8_t first, status, condition;
  } cases[] = {
      {-1, 138, 0, 0, 14, 4}, {-1, 5, 0, 0, 3, 1},     {0, 0, 1, 0xFF, 1, 1},  {0, 0, 2, 0x00, 3, 1},
      {0, 0, 2, 0x11, 13, 4}, {0, 0, 2, 0x01, 12, 4},  {0, 0, 2, 0x03, 9, 4},  {0, 0, 2, 0x17, 6, 2},
      {0, 0, 2, 0x33, 4, 1},  {0, 0, 2, 0x23, 5, 1},   {0, 0, 2, 0x1F, 10, 4}, {0, 0, 2, 0x0B, 1, 1},
  };
  for (const Case &c : cases) {
    uint8_t s = rsoStatus(c.rc, c.error, c.length, c.first);
    EXPECT_EQ(s, c.status) << std::hex << int(c.first);
    EXPECT_EQ(rsoCondition(s), c.condition) << int(s);
  }
}

TEST(FcaDerivations, AttachmentIndexes) {
  FcaFibreAttach a{0, 1, 4, 1, 1};
  EXPECT_EQ(a.index(), 0x80004u);
  FcaFibreAttach b{2, 1, 2, 3, 2};
  EXPECT_EQ(b.index(), (2u << 24) | (3u << 2) | 1u);
  FcaScsiAttach s;
  s.cntlr = 1;
  s.port = 2;
  s.target = 3;
  EXPECT_EQ(s.index(), 0x01020300u);
}

TEST(FcaDerivations, DriveMaps) {
  FcaDriveGeometry plain;
  uint8_t map32[4] = {0x81, 0, 0, 0x80}, map16[16] = {};
  EXPECT_EQ(mapDrives(plain, map32, map16), (DriveSet{0, 7, 31}));
  EXPECT_EQ(driveBus(plain, 7), 2);
  EXPECT_EQ(driveBay(plain, 7), 0);
  uint8_t id[512] = {};
  id[idctl::kFlags] = 0x80;
  id[idctl::kBusCount] = 2;
  id[idctl::kTargetsPerBus] = 16;
  FcaDriveGeometry ext = geometryOf(id);
  map16[0] = 0x02;  // bus 0 target 1
  map16[3] = 0x80;  // bus 1 target 15
  map16[4] = 0xFF;  // bus 2: beyond the bus count
  EXPECT_EQ(mapDrives(ext, map32, map16), (DriveSet{0x81, 0x9F}));
  EXPECT_EQ(driveBus(ext, 0x9F), 2);
  EXPECT_EQ(driveBay(ext, 0x9F), 15);
}

// Ports of one PCI function share a logical controller and are numbered by port; the sort keeps
// the scan order within a function.
TEST(FcaStartup, NumbersZrvfcPortsByFunction) {
  std::vector<ZrvfcPort> ports(4);
  int order = 0;
  for (auto &p : ports) p.fd = order++;
  ports[0].bus = 5, ports[0].device = 2; // second function by key
  ports[1].bus = 1, ports[1].device = 3;
  ports[2].bus = 5, ports[2].device = 2;
  ports[3].bus = 1, ports[3].device = 3, ports[3].function = 1;
  EXPECT_EQ(numberZrvfcPorts(ports), 3);
  const int want[4][3] = {{1, 0, 0}, {3, 1, 0}, {0, 2, 0}, {2, 2, 1}}; // fd, lc, node
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ports[i].fd, want[i][0]) << i;
    EXPECT_EQ(ports[i].lc, want[i][1]) << i;
    EXPECT_EQ(ports[i].node, want[i][2]) << i;
  }
}

} // namespace
