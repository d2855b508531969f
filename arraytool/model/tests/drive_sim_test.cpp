// The drive model end to end: the real device-access library, the information manager stand-in
// and the array plug-in against the simulated controllers of the default server. On a copy of each
// discovered controller, made current, the test builds the physical drive of every present
// position and the logical drive of every configured number, and prints them.
#include "discovery/discovery_engine.h"
#include "drives/logical_drive.h"
#include "drives/logical_drive_summary.h"
#include "drives/physical_drive.h"

#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>
#include "controller/scsi_controller.h"

namespace {

// Plain copies of what a built drive reports, so a view can still be compared once the drive and
// the controller copy behind it are gone.
struct PhysicalView {
  std::uint16_t number;
  std::uint32_t blocks;
  int heads, sectors, cylinders;
  bool failed;
};
// The `raid` field holds the fault tolerance code, in which 0 is a real value (RAID 0) and does
// not mean "unset". An empty `errors` means the drive reported none.
struct LogicalView {
  int number, raid;
  std::uint32_t size, perDrive, start;
  std::vector<std::int32_t> errors;
  bool baseline;
};
struct ControllerView {
  std::uint16_t slot;
  std::vector<PhysicalView> physical;
  std::vector<LogicalView> logical;
};

// The order of the steps matters. The failed-drive bitmaps of the configured logical drives are
// united first, because each physical drive takes its failed flag as a constructor argument; the
// union has to be complete before the first of them is made.
ControllerView build(QScsiController &controller) {
  ControllerView view{controller.getSlotNumber(), {}, {}};
  CurrentScope guard(controller);
  QCache *cache = &controller.cache();
  std::vector<int> configured;
  QDriveBitmap failed = controller.createEmptyDriveMap();
  for (int n = 0; n < 32; ++n)
    if (ldfield::SpacePerDrive(n, cache).get() != 0) {
      // A nonzero space per drive is what marks a number as configured; for the other numbers the
      // status bitmap is not read.
      configured.push_back(n);
      failed.unite(LogicalDriveStatusBitmap(n, cache));
    }

  QDriveBitmap present = controller.getPresentDriveMap();
  for (int bus = 0; bus < present.busCount(); ++bus)
    for (int target = 0; target < present.drivesPerBus(); ++target) {
      if (!present.contains(bus, target))
        continue;
      QPhysicalDrive drive(*controller.context(), std::uint8_t(bus), std::uint8_t(target), controller.getKey(),
                           controller.hasSwitchedDrives(), failed.contains(bus, target));
      // The field is made without a position, so the drive has to fill in its port key before
      // get() is called.
      pdfield::TotalBlocks blocks;
      drive.fillPortKey(blocks);
      view.physical.push_back({drive.getNumber(), blocks.get(), drive.getHeads(), drive.getSectorsPerTrack(),
                               drive.getCylinders(), drive.hasFailed()});
    }

  auto table = controller.getRaidTable();
  for (int n : configured) {
    QLogicalDrive drive(*controller.context(), controller.getKey(), *table, std::uint8_t(n),
                        controller.supportsLargeLogicalDrives(), false);
    // The braces follow the field order of LogicalView. The error list starts empty here and is
    // filled by the loop below.
    LogicalView ld{n, drive.getFaultTolerance(), drive.getSize(), drive.getSpacePerDrive(), drive.getStartOffset(),
                   {}, drive.summary().hasBaseline()};
    for (QErrorIterator it = drive.getErrors(); it.isValid(); ++it)
      ld.errors.push_back((*it).code());
    view.logical.push_back(ld);
  }
  // Ends the controller's time as the current one. Code that reads drives through the current
  // controller belongs above this line; the view itself holds only copied values.
  guard.restore();
  return view;
}

void print(const ControllerView &view) {
  std::cout << "controller in slot " << view.slot << "\n";
  for (const PhysicalView &p : view.physical)
    std::cout << "  physical drive " << p.number << ": " << p.blocks << " blocks, " << p.heads << "/" << p.sectors
              << "/" << p.cylinders << (p.failed ? ", failed" : "") << "\n";
  for (const LogicalView &l : view.logical) {
    std::cout << "  logical drive " << l.number << ": RAID code " << l.raid << ", size " << l.size << ", "
              << l.perDrive << " per member, start " << l.start << ", errors:";
    for (std::int32_t e : l.errors)
      std::cout << " " << e;
    std::cout << "\n";
  }
}

// Views are keyed by slot number, not by the engine's key, because the tests name controllers by
// slot. A second controller with the same slot would replace the view of the first.
std::map<std::uint16_t, ControllerView> discoverDrives(DiscoveryEngineImpl &engine) {
  std::map<std::uint16_t, ControllerView> views;
  for (auto &[key, held] : engine.controllers()) {
    QScsiController controller(held);
    ControllerView view = build(controller);
    print(view);
    views[view.slot] = view;
  }
  return views;
}

using DriveSim = DefaultServerTest;

TEST_F(DriveSim, BuildsTheDefaultServersDrives) {
  DiscoveryEngineImpl engine(std::string(ZRV_LIB_DIR) + "/libYSKA.so");
  ASSERT_NE(engine.busInterface().callTable(), nullptr) << "libYSKA.so did not load";
  engine.discoverAll();
  auto views = discoverDrives(engine);
  // These counts come before views[1] and views[3] because operator[] on a missing slot would
  // insert an empty view instead of reporting it.
  ASSERT_EQ(views.count(1), 1u);
  ASSERT_EQ(views.count(3), 1u);

  const ControllerView &first = views[1];
  ASSERT_EQ(first.physical.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    const PhysicalView &p = first.physical[i];
    EXPECT_EQ(p.number, i);
    EXPECT_EQ(p.blocks, 71132000u);
    EXPECT_EQ(p.heads, 255);
    EXPECT_EQ(p.sectors, 63);
    // One cylinder is 255 * 63 = 16065 blocks, and 71132000 / 16065 is about 4427.8, so the
    // partial last cylinder is dropped. The larger drive below gives 8924 from 143374000 in the
    // same way.
    EXPECT_EQ(p.cylinders, 4427);
  }
  EXPECT_EQ(first.physical[5].number, 16);
  EXPECT_EQ(first.physical[5].blocks, 143374000u);
  EXPECT_EQ(first.physical[5].cylinders, 8924);
  ASSERT_EQ(first.logical.size(), 2u);
  const LogicalView &raid5 = first.logical[0], &raid0 = first.logical[1];
  EXPECT_EQ(raid5.raid, 3);
  EXPECT_EQ(raid5.size, 8184480u);
  EXPECT_EQ(raid5.perDrive, 4096000u);
  EXPECT_EQ(raid5.start, 0u);
  EXPECT_EQ(raid0.raid, 0);
  EXPECT_EQ(raid0.size, 6136320u);
  // The second logical drive begins where the first one's space on a member ends: start 0 plus
  // 4096000 blocks per drive.
  EXPECT_EQ(raid0.start, 4096000u);

  const ControllerView &second = views[3];
  ASSERT_EQ(second.logical.size(), 1u);
  EXPECT_EQ(second.logical[0].raid, 2);
  EXPECT_EQ(second.logical[0].size, 8184480u);

  // Has to run before the failure below, as it sets the baseline: no logical drive on either
  // controller reports an error yet.
  for (auto &[slot, view] : views)
    for (const LogicalView &l : view.logical) {
      EXPECT_TRUE(l.errors.empty()) << "slot " << slot << " logical drive " << l.number;
      EXPECT_TRUE(l.baseline);
    }

  // The arguments are controller 0, bus 0, target 1. That position is physical[1] in the view of
  // slot 1, and both logical drives there are expected to notice it.
  sim.ctl("wexa fail 0 0 1");
  views = discoverDrives(engine);
  // Taken afresh from the new map. The references made earlier (`first`, `raid5`, `raid0`,
  // `second`) point into the map that was just replaced and must not be used from here on.
  const ControllerView &after = views[1];
  ASSERT_EQ(after.logical.size(), 2u);
  EXPECT_EQ(after.logical[0].errors, std::vector<std::int32_t>{272}) << "RAID 5 carries on in interim recovery";
  EXPECT_EQ(after.logical[1].errors, std::vector<std::int32_t>{271}) << "RAID 0 fails with its member";
  EXPECT_TRUE(after.physical[1].failed);
}

// A copy of the first controller discovered (the lowest handle: the simulator's controller 0).
QScsiController firstController(DiscoveryEngineImpl &engine) {
  // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
  // and an empty controller returned; the caller's hasCache() assertion then stops the test.
  if (engine.controllers().empty()) {
    ADD_FAILURE() << "no controller discovered";
    return QScsiController();
  }
  return QScsiController(engine.controllers().begin()->second);
}

TEST_F(DriveSim, MonitoringParametersReadBackAndMissingDrivesStayInPlace) {
  DiscoveryEngineImpl engine(std::string(ZRV_LIB_DIR) + "/libYSKA.so");
  engine.discoverAll();
  QScsiController controller = firstController(engine);
  ASSERT_TRUE(controller.hasCache());
  // Stays in force to the end of the test, so the controller remains current for all the reads and
  // sends below.
  CurrentScope guard(controller);
  QCache &cache = controller.cache();
  std::uint8_t index = makePhysicalDriveIndex(0, 0, &cache);

  // Monitoring parameters: read, changed, written, read back; the factory initialisation clears
  // them.
  pdfield::MonitoringParameters parameters(0, 0, &cache);
  STRUCT values = parameters.get();
  EXPECT_FALSE(cache.hasErrors());
  values[1] = 0x80;
  values[127] = 0x5A;
  // The changed bytes go in through the field first and are then sent as a separate step, so the
  // send has to follow the write.
  parameters.write(values);
  cache.sendMnPParameters(0, 0, index);
  EXPECT_FALSE(cache.hasErrors());
  // Without the discard, the next get() could be answered from the values just written and would
  // prove nothing about what the controller stored.
  cache.discard();
  EXPECT_EQ(parameters.get(), values);
  cache.sendFactoryInit(0, 0, index);
  EXPECT_FALSE(cache.hasErrors());
  cache.discard();
  EXPECT_EQ(parameters.get()[1], 0);

  // A failed spare stands in the failed-drive map of the logical drives it serves; their status
  // stays.
  sim.ctl("wexa fail 0 0 3");
  cache.discard();
  EXPECT_TRUE(LogicalDriveStatusBitmap(0, &cache).contains(0, 3));
  EXPECT_EQ(ldfield::Status(0, &cache).get(), 0);

  // A pulled member still answers its identify data, empty, so it stays in its place.
  sim.ctl("wexa pull 0 0 2");
  // The simulator changes behind the cache's back, so each ctl command is followed by a discard
  // before the fields are read again.
  cache.discard();
  EXPECT_EQ(pdfield::TotalBlocks(0, 2, &cache).get(), 0u);
  EXPECT_FALSE(cache.hasErrors());
  EXPECT_TRUE(LogicalDriveStatusBitmap(1, &cache).contains(0, 2));
}

TEST_F(DriveSim, ControllersAreConfigurableOnceLockedHere) {
  DiscoveryEngineImpl engine(std::string(ZRV_LIB_DIR) + "/libYSKA.so");
  engine.discoverAll();
  ASSERT_EQ(engine.controllers().size(), 2u);
  for (auto &[key, held] : engine.controllers()) {
    QScsiController controller(held);
    CurrentScope guard(controller);
    QError error;
    // The refusal has to be checked before acquireLock(), since the same call is expected to
    // succeed afterwards. The reason comes back through `error`.
    EXPECT_FALSE(controller.canConfigure(error)) << "slot " << controller.getSlotNumber();
    EXPECT_EQ(error.code(), 279) << "not locked yet";
    controller.acquireLock();
    EXPECT_TRUE(controller.canConfigure(error)) << "slot " << controller.getSlotNumber() << ": " << error.code();
    controller.releaseLock();
  }
}

// Each member has 100000 blocks. Logical drive 0 takes 0 to 49999; logical drive 1 starts at 50000
// and wants 60000, which would end at 110000, so the simulator has to refuse the file.
TEST(DriveSimServerFile, RefusesALogicalDriveThatDoesNotFitOnItsMembers) {
  zrv::testing::TempRoot root;
  std::string server = R"({"wexa": {"controllers": [{"number": 0,
      "drives": [{"bus": 0, "target": 0, "blocks": 100000}, {"bus": 0, "target": 1, "blocks": 100000}],
      "logical_drives": [{"number": 0, "raid": 0, "members": [[0, 0], [0, 1]], "blocks_per_drive": 50000},
                         {"number": 1, "raid": 0, "members": [[0, 0], [0, 1]], "blocks_per_drive": 60000,
                          "start": 50000}]}]}})";
  std::string file = root.path() + "/server.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the simulator is started on it.
  std::ofstream(file) << server;
  // popen captures standard output only, so standard error is folded into it to catch the message
  // on either stream.
  std::string command = zrv::testing::builtProgram("zrvsim") + " --root " + root.path() + " --server " + file + " 2>&1";
  FILE *out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[256];
  // Reads to end of file before pclose, so the child cannot block on a full pipe while the test
  // waits for it to exit.
  while (std::fgets(buffer, sizeof buffer, out))
    text += buffer;
  int status = pclose(out);
  EXPECT_NE(status, 0);
  EXPECT_NE(text.find("logical drive 1 does not fit"), std::string::npos) << text;
}

} // namespace
