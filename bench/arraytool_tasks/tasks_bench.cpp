// Task-page benchmark: a controller of 64 drives (4 ports of 16), 8 arrays of 7 members each
// holding 4 logical drives (32 in all) and 8 unassigned drives. A task page reads the controller
// task service (id 16): its three task lists and its twelve object lists, every one computed
// afresh from the model, the task lists computing the object lists they depend on again and the
// add-spare lists copying the controller once per read. Its peer computes the same lists straight
// on the model once: one walk of the arrays, one of the logical drives, one controller copy.
//
// The controller is in-process: a call table whose few places answer the records the model reads
// (identify controller, cache status, logical-drive configuration and information, physical-drive
// identify), so the timings hold the model's and the service's own work, not a device round trip.
#include "services/capability_tests.h"
#include "services/controller_task_service.h"
#include "services/logical_drive_focus_sorter.h"
#include "services/task_capability_tests.h"
#include "services/task_lists.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/drives/one_path_context.h"
#include "services/error_converter.h"
#include "model/commands/sys_interface.h"

#include "../arraytool_bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

constexpr int kArrays = 8, kMembers = 7, kDrivesPerArray = 4, kPorts = 4, kTargets = 16;

IFACERESULT identifyController(unsigned short, void *buffer) {
  fillIdentifyController(buffer); // large maps, extended identity, 16 targets per port
  return 0;
}
IFACERESULT physicalDrive(unsigned short, unsigned char, void *buffer) {
  fillPhysicalDrive(buffer, 1000000);
  return 0;
}
// Logical drive n lies on array n / 4, whose members are drives 7a .. 7a + 6 (index port × 16 +
// target); each drive takes its own quarter of the members' space.
IFACERESULT configuration(unsigned short, unsigned char n, void *buffer) {
  std::memset(buffer, 0, 512);
  if (n >= kArrays * kDrivesPerArray)
    return 255;
  const int array = n / kDrivesPerArray, slot = n % kDrivesPerArray;
  std::uint64_t members = 0;
  for (int m = 0; m < kMembers; ++m)
    members |= 1ull << (array * kMembers + m);
  putField<std::uint32_t>(buffer, 0, 0xA0000000u | n);
  putField<std::uint16_t>(buffer, 10, kMembers);
  putField<std::uint8_t>(buffer, 12, slot == 0 ? 3 : 0); // RAID 5, then RAID 0
  putField<std::uint16_t>(buffer, 30, 100);
  putField<std::uint8_t>(buffer, 32, 255);
  putField<std::uint8_t>(buffer, 44, 32);
  putField<std::uint16_t>(buffer, 50, 32);
  putField<std::uint16_t>(buffer, 62, 0xFD00);
  putField<std::uint32_t>(buffer, 66, std::uint32_t(slot) * 200000);
  putField<std::uint32_t>(buffer, 74, 1000000);
  putField<std::uint32_t>(buffer, 78, 200000);
  putField<std::uint64_t>(buffer, 98, members);
  return 0;
}
IFACERESULT logicalDriveStatus(unsigned short, unsigned char, void *buffer) {
  std::memset(buffer, 0, 1024);
  putField<std::uint8_t>(buffer, 100, 1); // a reply that holds data
  putField<std::uint8_t>(buffer, 200, 1);
  putField<std::uint8_t>(buffer, 300, 1);
  return 0;
}
IFACERESULT logicalDriveInfo(unsigned short, unsigned char, void *record) {
  std::memset(record, 0, 26);
  putField<std::uint16_t>(record, 24, 2); // known to the operating system, not online
  return 0;
}

struct Fixture {
  QScsiController controller;
  OnePathContext own;
  Fixture(QSysInterface &sys, ICommandCapabilitySet &caps) : controller(sys, 150, caps) {
    controller.makeCurrent();
    own.setCache(&controller.cache());
    own.setController(&controller);
    for (int port = 0; port < kPorts; ++port)
      for (int target = 0; target < kTargets; ++target)
        controller.physicalDrives().insert(QPhysicalDrive(own, std::uint8_t(port), std::uint8_t(target), 7, false, false));
    for (int a = 0; a < kArrays; ++a) {
      QLabelledContainer<QLogicalDrive> drives;
      for (int d = 0; d < kDrivesPerArray; ++d)
        drives.insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), std::uint8_t(a * kDrivesPerArray + d), false, false));
      QDriveBitmap members(kTargets, QDriveBitmap::MaxBuses);
      for (int m = 0; m < kMembers; ++m) {
        const int index = a * kMembers + m;
        members.set(index / kTargets, index % kTargets);
        controller.physicalDrives().get(std::uint16_t(index))->setArrayMember(true);
      }
      controller.arrays().insert(QArray(own, 7, members, controller.physicalDrives(), drives, ControllerRaidTable(), false));
    }
    controller.adoptContext(own);
  }
};

using namespace Service;
using namespace Service::TaskLists;

// What one task page reads: every list of the service, by id, as a page does.
std::size_t readPage(GetService &service) {
  std::size_t items = 0;
  for (int id : {ControllerTaskService::CONFIG_TASKS, ControllerTaskService::UB_TASKS, ControllerTaskService::ARRAY_TASKS})
    items += service.getChoiceList(id).size();
  for (int id : {ControllerTaskService::UNUSED_SPACE_CHOICES, ControllerTaskService::RESOURCE_VOLUME_UNUSED_SPACE_CHOICES,
                 ControllerTaskService::DELETE_ARRAY_CHOICES, ControllerTaskService::EXPAND_ARRAY_CHOICES,
                 ControllerTaskService::SPARE_ADD_ARRAY_CHOICES, ControllerTaskService::SPARE_DROP_ARRAY_CHOICES,
                 ControllerTaskService::SPARE_MANAGEMENT_ARRAY_CHOICES, ControllerTaskService::MIGRATE_LDRIVE_CHOICES,
                 ControllerTaskService::DELETE_LDRIVE_CHOICES, ControllerTaskService::EXTEND_LDRIVE_CHOICES,
                 ControllerTaskService::VLP_LDRIVE_CHOICES, ControllerTaskService::CONFIGURABLE_SWITCH_CHOICES})
    items += service.getTextList(id).size();
  return items;
}

// The same lists straight on the model: each array and each logical drive is tested once, one
// controller copy serves the add-spare test, and the task lists are made from the lists.
std::size_t computeOnce(QScsiController &c) {
  CurrentScope current(c);
  TextList unused, resource, deleteArrays, expand, add, drop, migrate, deleteDrives, extend;
  const Capability::CanAddSpare snapshot(c);
  for (QArray &a : c.arrays()) {
    const std::string text = TypeConversion::focusText(a.context());
    const bool fits = Capability::NewLogicalDrivePossible().test(a);
    if (fits)
      unused.push_back(text);
    if (fits && Capability::IsSourceVolumePossible().test(a))
      resource.push_back(text);
    if (Capability::ArrayDeletePossible().test(a))
      deleteArrays.push_back(text);
    if (Capability::PassesArrayCheck().test(a))
      expand.push_back(text);
    if (snapshot.test(a))
      add.push_back(text);
    if (Capability::SpareDropPossible().test(a))
      drop.push_back(text);
    for (QLogicalDrive &d : a.logicalDrives()) {
      const std::string driveText = TypeConversion::focusText(d.context());
      if (Capability::IsMigrationPossible().test(d))
        migrate.push_back(driveText);
      if (Capability::LogicalDriveDeletePossible().test(d))
        deleteDrives.push_back(driveText);
      if (Capability::IsExtensionPossible().test(d))
        extend.push_back(driveText);
    }
  }
  TextList management;
  std::set_union(add.begin(), add.end(), drop.begin(), drop.end(), std::back_inserter(management));
  migrate = sortLogicalDriveFoci(c, migrate);
  deleteDrives = sortLogicalDriveFoci(c, deleteDrives);
  extend = sortLogicalDriveFoci(c, extend);
  TextList vlp = vlpLogicalDrives(c), switches;
  ChoiceList config = TaskLists::configTasks(c, true), ub, arrays;
  QError ignored;
  if (c.canConfigure(ignored)) {
    if (Capability::HasConfiguredArrays().test(c))
      append(ub, CONTROLLER_SETTINGS);
    if (!unused.empty())
      append(ub, CREATE_LDRIVE);
    if (!resource.empty())
      append(ub, CREATE_RESOURCE_VOLUME);
    if (!migrate.empty())
      append(ub, MIGRATE_LDRIVE);
    if (!deleteDrives.empty())
      append(ub, DELETE_LDRIVE);
    if (!extend.empty())
      append(ub, EXTEND_LDRIVE);
  }
  if (c.arrays().count() != 0 && Capability::ClearConfigurationPossible().test(c))
    append(ub, CLEAR_CONFIG);
  if (Capability::IsNewArrayPossible().test(c))
    append(arrays, CREATE_ARRAY_SM);
  if (!expand.empty())
    append(arrays, EXPAND_ARRAY);
  if (!management.empty())
    append(arrays, SPARE_MANAGEMENT);
  if (!deleteArrays.empty())
    append(arrays, DELETE_ARRAY);
  return config.size() + ub.size() + arrays.size() + unused.size() + resource.size() + deleteArrays.size() +
         expand.size() + add.size() + drop.size() + management.size() + migrate.size() + deleteDrives.size() +
         extend.size() + vlp.size() + switches.size();
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  CallTableStorage table{};
  table.IdentifyController = identifyController;
  table.SenseCacheStatus = answerCacheStatus;
  table.IdentifyPhysicalDrive2 = physicalDrive;
  table.SenseConfiguration = configuration;
  table.SenseLogDrvStatus = logicalDriveStatus;
  table.ReadLogDrvInfo = logicalDriveInfo;
  QHostContext host;
  QSysInterface sys(host, table);
  BenchCapabilities caps;
  Fixture fixture(sys, caps);
  QScsiController &controller = fixture.controller;

  auto context = [&] {
    auto path = std::make_unique<OnePathContext>(fixture.own);
    path->setController(&controller);
    return path;
  };
  GetServiceInterface<ControllerTaskService> service(std::make_unique<ControllerTaskService>(context()));
  const std::size_t pageItems = readPage(service), onceItems = computeOnce(controller);

  std::uint64_t before = QScsiController::copiesMade();
  const double page = timePerCall<std::micro>(rounds, [&] { readPage(service); });
  const std::uint64_t pageCopies = (QScsiController::copiesMade() - before) / rounds;
  before = QScsiController::copiesMade();
  const double once = timePerCall<std::micro>(rounds, [&] { computeOnce(controller); });
  const std::uint64_t onceCopies = (QScsiController::copiesMade() - before) / rounds;

  std::printf("task page of the controller task service: %d arrays, %d drives, %d logical drives, %d rounds\n",
              kArrays, kPorts * kTargets, kArrays * kDrivesPerArray, rounds);
  std::printf("peer: the same lists computed straight on the model once\n");
  std::printf("%-28s %12s %10s %10s\n", "", "us/page", "copies", "items");
  std::printf("%-28s %12.0f %10llu %10zu\n", "service reads (15 lists)", page, (unsigned long long)pageCopies, pageItems);
  std::printf("%-28s %12.0f %10llu %10zu\n", "model once", once, (unsigned long long)onceCopies, onceItems);
  std::printf("ratio (service page / model once): %.2f\n", page / once);
  return 0;
}
