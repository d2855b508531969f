// Logical-drive planning benchmark: building a creation aspect and running each of its setters on
// a fourteen-member array, and a level check (one migration trial per stripe size of a level: a
// copy of the controller, the drive's level and stripe set, its configuration prepared, the array
// laid out again and every drive's save or transformation rule run). Each is set against its peer,
// the bare geometry fits of the sizes it asks about, called directly.
//
// The controller is in-process: a call table whose few places answer the records the model reads
// (identify controller, cache status, physical-drive identify, one configured RAID 5 drive), so
// the timings hold the model's own work, not a device round trip.
#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/creation/create_logical_drive_aspect.h"
#include "model/drives/geometry.h"
#include "model/drives/one_path_context.h"
#include "model/raid/raid.h"
#include "model/rules/logical_drive_rules.h"
#include "model/commands/sys_interface.h"

#include "../arraytool_bench_support.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kMembers = 14;
constexpr std::uint32_t kBlocks = 1000000;
constexpr std::uint32_t kExistingSize = 816000; // RAID 5, stripe 32, 100 cylinders of 8,160

template <class T> void put(void *buffer, std::size_t offset, T value) {
  std::memcpy(static_cast<std::uint8_t *>(buffer) + offset, &value, sizeof value);
}

IFACERESULT identifyController(unsigned short, void *buffer) {
  std::memset(buffer, 0, 512);
  put<std::uint8_t>(buffer, 41, 0x88); // large maps, extended identity
  put<std::uint8_t>(buffer, 53, 16);
  return 0;
}
IFACERESULT cacheStatus(unsigned short, void *buffer) {
  std::memset(buffer, 0, 512);
  put<std::uint8_t>(buffer, 210, 1);
  return 0;
}
IFACERESULT physicalDrive(unsigned short, unsigned char, void *buffer) {
  std::memset(buffer, 0, 116);
  put<std::uint16_t>(buffer, 2, 512);
  put<std::uint32_t>(buffer, 4, kBlocks);
  put<std::uint8_t>(buffer, 115, 1);
  return 0;
}
// Logical drive 0: RAID 5 over the fourteen members, laid out from sector 0.
IFACERESULT configuration(unsigned short, unsigned char drive, void *buffer) {
  std::memset(buffer, 0, 512);
  if (drive != 0)
    return 0;
  put<std::uint32_t>(buffer, 0, 0xA0000000u);
  put<std::uint16_t>(buffer, 10, kMembers);
  put<std::uint8_t>(buffer, 12, 3);
  put<std::uint16_t>(buffer, 30, 100);
  put<std::uint8_t>(buffer, 32, 255);
  put<std::uint8_t>(buffer, 44, 32);
  put<std::uint16_t>(buffer, 50, 32);
  put<std::uint16_t>(buffer, 62, 0xFD00);
  put<std::uint32_t>(buffer, 74, kExistingSize);
  put<std::uint32_t>(buffer, 78, QLogicalDrive::computeSpacePerDrive(3, 32, kExistingSize, [] {
                       QDriveBitmap members(16, 4);
                       for (int t = 0; t < kMembers; ++t)
                         members.set(0, t);
                       return members;
                     }()));
  put<std::uint32_t>(buffer, 98, (1u << kMembers) - 1);
  return 0;
}

// The largest size of a level and stripe on the array before its cylinder rounding (the sizes
// the aspect asks the geometry fit about).
std::uint32_t rawSize(QArray &array, const Raid &level, std::uint16_t stripe) {
  std::uint32_t data = level.getDataDriveCount(array.physicalDriveCount());
  std::uint32_t free = array.freeSpacePerMember();
  std::uint32_t remainder = free % stripe;
  return (free - remainder) * data + remainder;
}

// One migration trial of logical drive 0 to (level, stripe) on a throw-away copy.
bool migrationTrial(QScsiController &working, std::uint8_t array, const Raid &level, std::uint16_t stripe) {
  CurrentScope scope;
  QScsiController trial(working);
  scope.select(trial);
  QArray *a = trial.arrays().get(array);
  QLogicalDrive *drive = a ? a->logicalDrives().get(0) : nullptr;
  bool passed = drive != nullptr;
  if (drive) {
    drive->setFaultTolerance(static_cast<std::uint8_t>(level.getCode()));
    drive->setStripeSize(stripe);
    drive->apply();
    a->rebuildConfiguration();
    for (auto it = a->logicalDrives().begin(); passed && it.isValid(); ++it) {
      QError error;
      passed = it->isNew() ? LogicalDriveTransformationRule().check(*it->context(), error)
                           : LogicalDriveSaveRule().check(*it->context(), error);
    }
  }
  scope.restore();
  return passed;
}

// The level check over every stripe size the table lists for the level (a trial each, not
// stopping at the first that passes, so each stripe size runs once); answers the passing count.
int checkLevel(QScsiController &working, const ControllerRaidTable &table, const Raid &level) {
  int passed = 0;
  for (std::uint16_t stripe : table.getStripeSizes(level))
    passed += migrationTrial(working, 0, level, stripe);
  return passed;
}

} // namespace

int main() {
  CallTableStorage table{};
  table.IdentifyController = identifyController;
  table.SenseCacheStatus = cacheStatus;
  table.IdentifyPhysicalDrive2 = physicalDrive;
  table.SenseConfiguration = configuration;
  QHostContext host;
  QSysInterface sys(host, table);
  BenchCapabilities caps;

  QScsiController controller(sys, 150, caps);
  controller.adoptContext(OnePathContext());
  controller.makeCurrent();
  QDriveBitmap members(16, QDriveBitmap::MaxBuses);
  for (int t = 0; t < kMembers; ++t) {
    controller.physicalDrives().insert(QPhysicalDrive(*controller.context(), 0, std::uint8_t(t), 1, false, false));
    members.set(0, t);
  }
  QLabelledContainer<QLogicalDrive> drives;
  drives.insert(QLogicalDrive(*controller.context(), DKey(1), ControllerRaidTable(), 0, false, false));
  controller.arrays().insert(
      QArray(*controller.context(), 1, members, controller.physicalDrives(), drives, ControllerRaidTable(), false));
  QArray &array = *controller.arrays().get(0);
  ControllerRaidTable raidTable;

  // The peers: the bare fits of every level's and stripe's size, and of one level's stripes.
  std::vector<std::uint32_t> everySize, raid5Sizes;
  for (auto it = raidTable.begin(); it != raidTable.end(); ++it)
    for (std::uint16_t stripe : raidTable.getStripeSizes(*it)) {
      everySize.push_back(rawSize(array, *it, stripe));
      if (it->getCode() == 3)
        raid5Sizes.push_back(rawSize(array, *it, stripe));
    }
  std::uint64_t sink = 0;
  auto fits = [&](const std::vector<std::uint32_t> &sizes) {
    return [&sizes, &sink] {
      for (std::uint32_t size : sizes) {
        DriveParameterRecord record;
        sink += fitGeometry(record, size, SystemModelDefault);
      }
    };
  };
  double everyFit = timePerCall<std::nano>(20000, fits(everySize));
  double levelFits = timePerCall<std::nano>(20000, fits(raid5Sizes));

  std::unique_ptr<Raid> raid0(createRaid(0)), raid5(createRaid(3));
  double build = timePerCall<std::nano>(200, [&] {
    ReferenceCountHandle<CreateLogicalDriveAspect> plan = array.createLogicalDriveAspect();
    sink += plan->size();
  });
  ReferenceCountHandle<CreateLogicalDriveAspect> plan = array.createLogicalDriveAspect();
  int flip = 0;
  struct Setter {
    const char *name;
    std::function<void()> run;
  } setters[] = {
      {"setRaidLevel (RAID 0 <-> RAID 5)", [&] { plan->setRaidLevel(++flip % 2 ? *raid0 : *raid5); }},
      {"setStripeSize (16 <-> 64)", [&] { plan->setStripeSize(++flip % 2 ? 16 : 64); }},
      {"setSize (100,000 <-> 200,000)", [&] { plan->setSize(++flip % 2 ? 100000 : 200000); }},
      {"setSize, same value", [&] { plan->setSize(200000); }},
      {"enableQuendal / disableQuendal", [&] { ++flip % 2 ? plan->enableQuendal() : plan->disableQuendal(); }},
      {"setCacheEnabled (on <-> off)", [&] { plan->setCacheEnabled(++flip % 2); }},
      {"setSourceVolume (1 <-> none)", [&] { ++flip % 2 ? plan->setSourceVolume(1) : plan->clearSourceVolume(); }},
  };
  std::vector<double> setterTimes;
  for (const Setter &s : setters)
    setterTimes.push_back(timePerCall<std::nano>(400, s.run));
  double level = timePerCall<std::nano>(100, [&] { sink += checkLevel(controller, raidTable, *raid5); });

  std::printf("logical-drive planning on a %d-member array (%u sectors each, one RAID 5 drive of %u sectors)\n",
              kMembers, kBlocks, kExistingSize);
  std::printf("peer: the bare geometry fits of every level's and stripe's size (%zu fits): %.1f ns\n",
              everySize.size(), everyFit);
  std::printf("peer: the bare geometry fits of RAID 5's stripe sizes (%zu fits):        %.1f ns\n",
              raid5Sizes.size(), levelFits);
  std::printf("%-40s %12s %10s\n", "operation", "ns per op", "ratio");
  std::printf("%-40s %12.0f %10.1f\n", "build a creation aspect", build, build / everyFit);
  for (std::size_t i = 0; i < std::size(setters); ++i)
    std::printf("%-40s %12.0f %10.1f\n", setters[i].name, setterTimes[i], setterTimes[i] / everyFit);
  std::printf("%-40s %12.0f %10.1f   (%d of %zu trials pass)\n", "checkLevel RAID 5 (a trial per stripe)", level,
              level / levelFits, checkLevel(controller, raidTable, *raid5), raid5Sizes.size());
  std::printf("ratios: build / fits %.1f; setRaidLevel / fits %.1f; checkLevel / fits %.1f\n", build / everyFit,
              setterTimes[0] / everyFit, level / levelFits);
  plan = ReferenceCountHandle<CreateLogicalDriveAspect>();
  return sink == 42 ? 1 : 0;
}
