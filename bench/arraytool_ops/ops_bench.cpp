// Array and logical-drive operation services benchmark: what one page read costs in controller
// copies and time on controllers of 16, 32 and 64 drives in 8 arrays holding 32 logical drives
// (4 per array: RAID 0, RAID 1+0, RAID 0, RAID 1+0). Each read runs on a fresh service, as a page
// request does, focused on array 0 (or its RAID 1+0 logical drive 1):
// - PDRIVE_DROP_CHOICES and ARRAY_MIGRATION_CHOICES of the expansion service (6), and its
//   END_ADD_PDRIVE check;
// - LDRIVE_ADVANCED_SIZE_TABLE of the creation service (24);
// - LDRIVE_ADVANCED_STRIPE_TABLE of the migration service (28).
// Each is set against its peer, the same answer computed straight on the model once: the member
// maps of the configured drives, one array migration aspect's two level checks, one fault list,
// one creation aspect's usable sizes, and one migration trial per (level, stripe size).
//
// The controller is in-process: a call table whose few places answer the records the model reads
// (identify controller, cache status, physical-drive identify, the logical drives' configuration),
// so the timings hold the model's own work, not a device round trip.
#include "model/array.h"
#include "services/array_expand_service.h"
#include "model/aspects/array_migration_aspect.h"
#include "model/aspects/logical_drive_migration_aspect.h"
#include "model/controller/scsi_controller.h"
#include "model/creation/create_logical_drive_aspect.h"
#include "model/drives/one_path_context.h"
#include "model/faults/fault_list.h"
#include "model/families/local_controllers.h"
#include "services/logical_drive_create_service.h"
#include "services/logical_drive_migrate_service.h"
#include "model/raid/raid.h"
#include "model/commands/sys_interface.h"

#include "../arraytool_bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kArrays = 8, kPerArray = 4;
constexpr std::uint32_t kBlocks = 1000000;
constexpr std::uint32_t kPerMember = 8160 * 4; // four cylinders of 255 heads and 32 sectors

int gDrives = 16; // the controller the call table answers for

IFACERESULT identifyController(unsigned short, void *buffer) {
  fillIdentifyController(buffer);
  putField<std::uint8_t>(buffer, 0, kArrays * kPerArray);
  std::memcpy(static_cast<std::uint8_t *>(buffer) + 5, "2.90", 4); // firmware
  return 0;
}
IFACERESULT physicalDrive(unsigned short, unsigned char, void *buffer) {
  fillPhysicalDrive(buffer, kBlocks);
  return 0;
}
int membersPerArray() { return gDrives / kArrays; }
std::uint8_t levelOf(int drive) { return drive % 2 ? 2 : 0; }
// Logical drive n: the (n mod 4)th drive of array n / 4, laid out after the ones before it.
IFACERESULT configuration(unsigned short, unsigned char drive, void *buffer) {
  std::memset(buffer, 0, 512);
  if (drive >= kArrays * kPerArray)
    return 0;
  const int members = membersPerArray(), array = drive / kPerArray, place = drive % kPerArray;
  const std::uint8_t level = levelOf(drive);
  const std::uint32_t size = kPerMember * std::uint32_t(level == 2 ? members / 2 : members);
  putField<std::uint32_t>(buffer, 0, 0xA0000000u | drive);
  putField<std::uint16_t>(buffer, 10, std::uint16_t(members));
  putField<std::uint8_t>(buffer, 12, level);
  putField<std::uint16_t>(buffer, 30, std::uint16_t(size / 8160));
  putField<std::uint8_t>(buffer, 32, 255);
  putField<std::uint8_t>(buffer, 44, 32);
  putField<std::uint16_t>(buffer, 50, 32);
  putField<std::uint16_t>(buffer, 62, 0xFD00);
  putField<std::uint32_t>(buffer, 66, kPerMember * std::uint32_t(place));
  putField<std::uint32_t>(buffer, 74, size);
  putField<std::uint32_t>(buffer, 78, kPerMember);
  std::uint64_t map = 0;
  for (int m = 0; m < members; ++m)
    map |= 1ull << (array * members + m);
  putField<std::uint64_t>(buffer, 98, map);
  return 0;
}

// Drive i sits at port i / 16, target i % 16; array a holds drives [a·m, a·m + m).
void build(QScsiController &controller) {
  controller.adoptContext(OnePathContext());
  controller.makeCurrent();
  for (int i = 0; i < gDrives; ++i)
    controller.physicalDrives().insert(
        QPhysicalDrive(*controller.context(), std::uint8_t(i / 16), std::uint8_t(i % 16), 1, false, false));
  const int members = membersPerArray();
  for (int a = 0; a < kArrays; ++a) {
    QDriveBitmap map(16, QDriveBitmap::MaxBuses);
    for (int m = 0; m < members; ++m)
      map.set((a * members + m) / 16, (a * members + m) % 16);
    QLabelledContainer<QLogicalDrive> drives;
    for (int d = 0; d < kPerArray; ++d)
      drives.insert(QLogicalDrive(*controller.context(), DKey(1), ControllerRaidTable(),
                                  std::uint8_t(a * kPerArray + d), false, false));
    controller.arrays().insert(
        QArray(*controller.context(), 1, map, controller.physicalDrives(), drives, ControllerRaidTable(), false));
  }
}

struct Figure {
  const char *what;
  std::uint64_t copies = 0;
  double read = 0;     // microseconds per read on a fresh service
  double peer = 0;     // microseconds per peer computation
  std::size_t answer = 0;
};

// Copies one call makes and the mean time of `rounds` calls (after one warm-up call).
void measure(Figure &figure, int rounds, const std::function<std::size_t()> &read,
             const std::function<void()> &peer) {
  const std::uint64_t before = QScsiController::copiesMade();
  figure.answer = read();
  figure.copies = QScsiController::copiesMade() - before;
  figure.read = timePerCall<std::micro>(rounds, [&] { (void)read(); });
  peer();
  figure.peer = timePerCall<std::micro>(rounds, peer);
}

std::vector<Figure> run(QSysInterface &sys, ICommandCapabilitySet &caps, int drives, int rounds) {
  gDrives = drives;
  QScsiController controller(sys, 150, caps);
  ControllerFamilyAnswers &family = controller.family();
  family.supportsExpansion = family.supportsExpansion2 = true;
  family.supportsExtension = family.supportsExtension2 = true;
  family.supportsRaidMigration = family.supportsRaidMigration2 = true;
  family.supportsStripeSizeMigration = family.supportsStripeSizeMigration2 = true;
  family.transformationMemory = 60000;
  std::uint16_t handle = 150;
  controller.setBehaviour(QPciVuntController(sys, handle));
  build(controller);
  QArray &array = *controller.arrays().get(0);
  OnePathContext onArray;
  onArray.setController(&controller);
  onArray.setCache(&controller.cache());
  onArray.setArray(&array);
  OnePathContext onDrive = onArray;
  onDrive.setLogicalDrive(array.logicalDrives().get(1));
  auto reader = [](auto *tag, const OnePathContext &path) {
    using S = std::remove_pointer_t<decltype(tag)>;
    return Service::createGet<Service::GetServiceInterface<S>, S>(std::make_unique<OnePathContext>(path));
  };
  using Expand = Service::ArrayExpandService;
  using Create = Service::LogicalDriveCreateService;
  using Migrate = Service::LogicalDriveMigrateService;
  struct Quiet : Service::JErrorReceiver {
    void handleError(const Glue::JError &) override {}
  };
  std::size_t sink = 0;

  std::vector<Figure> figures(6);
  figures[0].what = "PDRIVE_DROP_CHOICES (6)";
  measure(figures[0], rounds,
          [&] { return reader((Expand *)nullptr, onArray)->getTextList(Expand::PDRIVE_DROP_CHOICES).size(); },
          [&] {
            CurrentScope scope(controller);
            for (auto d = array.physicalDrives().begin(); d.isValid(); ++d) {
              bool under = false;
              for (QLogicalDrive &ld : array.logicalDrives())
                under = under || (ld.isConfigured() && ld.getSummaryDataDrives().contains(d->getPort(), d->getTarget()));
              sink += under;
            }
          });
  figures[1].what = "ARRAY_MIGRATION_CHOICES (6)";
  measure(figures[1], rounds,
          [&] { return reader((Expand *)nullptr, onArray)->getChoiceList(Expand::ARRAY_MIGRATION_CHOICES).size(); },
          [&] {
            auto aspect = array.migrationAspect();
            QError zpr, raid5;
            sink += aspect->canMigrate(2, 5, zpr) + aspect->canMigrate(2, 3, raid5);
          });
  figures[2].what = "END_ADD_PDRIVE (6)";
  measure(figures[2], rounds,
          [&] {
            Quiet receiver;
            auto service = Service::createSet<Service::SetServiceInterface<Expand>, Expand>(
                std::make_unique<OnePathContext>(onArray));
            service->setNoValue(Expand::END_ADD_PDRIVE, receiver);
            return std::size_t(receiver.hasError());
          },
          [&] {
            CurrentScope scope(controller);
            FaultList faults(array);
            sink += faults.find({1100, 1050, 1051, 1065, 1066, 1075}) != nullptr;
          });
  figures[3].what = "LDRIVE_ADVANCED_SIZE_TABLE (24)";
  measure(figures[3], rounds,
          [&] { return reader((Create *)nullptr, onArray)->getTextList(Create::LDRIVE_ADVANCED_SIZE_TABLE).size(); },
          [&] {
            auto plan = array.createLogicalDriveAspect();
            CurrentScope scope(*plan->planningController());
            std::unique_ptr<ControllerRaidTable> table = plan->planningController()->getRaidTable();
            for (const Raid *level : plan->offeredRaidLevels())
              for (std::uint16_t stripe : table->getStripeSizes(*level))
                for (std::uint16_t code : {std::uint16_t(0xFD00), std::uint16_t(0xFE00)})
                  sink += plan->baselineArray()->usableLogicalDriveSize(std::uint8_t(level->getCode()), stripe, code);
          });
  // One migration trial per (level, stripe size) of the drive, on one aspect.
  const std::function<void()> figures4Peer = [&] {
    QLogicalDrive &drive = *array.logicalDrives().get(1);
    auto aspect = drive.getMigrationAspect();
    for (const auto &level : aspect->candidateLevels())
      for (std::uint16_t stripe : aspect->getStripeSizes(*level)) {
        QError error;
        sink += aspect->tryMigration(*level, stripe, error);
      }
  };
  figures[4].what = "LDRIVE_ADVANCED_STRIPE_TABLE (28)";
  measure(figures[4], rounds,
          [&] { return reader((Migrate *)nullptr, onDrive)->getTextList(Migrate::LDRIVE_ADVANCED_STRIPE_TABLE).size(); },
          figures4Peer);
  figures[5].what = "migration page, 4 reads (28)";
  measure(figures[5], rounds,
          [&] {
            auto service = reader((Migrate *)nullptr, onDrive);
            return service->getChoiceList(Migrate::RAID_CHOICES).size() +
                   service->getNumberList(Migrate::STRIPE_CHOICES).size() +
                   service->getTextList(Migrate::LDRIVE_ADVANCED_DEFAULT_STRIPE_SIZE_TABLE).size() +
                   service->getTextList(Migrate::LDRIVE_ADVANCED_STRIPE_TABLE).size();
          },
          figures4Peer);
  if (sink == 42)
    std::printf(" ");
  return figures;
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  CallTableStorage table{};
  table.IdentifyController = identifyController;
  table.SenseCacheStatus = answerCacheStatus;
  table.IdentifyPhysicalDrive2 = physicalDrive;
  table.SenseConfiguration = configuration;
  QHostContext host;
  QSysInterface sys(host, table);
  BenchCapabilities caps;

  std::printf("operation services on array 0 of %d arrays with %d logical drives (RAID 0 and RAID 1+0), "
              "a fresh service per read, %d rounds each\n",
              kArrays, kArrays * kPerArray, rounds);
  std::printf("peer: the same answer computed straight on the model once\n");
  std::printf("%7s %-36s %8s %8s %14s %12s %8s\n", "drives", "read", "answer", "copies", "read us", "peer us",
              "ratio");
  std::vector<std::pair<int, std::vector<Figure>>> all;
  for (int drives : {16, 32, 64}) {
    all.emplace_back(drives, run(sys, caps, drives, rounds));
    for (const Figure &f : all.back().second)
      std::printf("%7d %-36s %8zu %8llu %14.1f %12.1f %8.1f\n", drives, f.what, f.answer,
                  static_cast<unsigned long long>(f.copies), f.read, f.peer, f.read / f.peer);
  }
  std::printf("ratios (read / peer):");
  for (const auto &[drives, figures] : all)
    for (const Figure &f : figures)
      std::printf(" %d %s %.1f;", drives, f.what, f.read / f.peer);
  std::printf("\n");
  return 0;
}
