// Property-service benchmark. On an in-process controller of A arrays over D drives holding 32
// logical drives (A = 1, 4, 8; D = 16, 32, 64), it reads
//   - a full property page: every property id the property service (21) binds, through its read
//     adapter, for the controller, for array A and for its first logical drive;
//   - the error list of the controller tree (service 19), built and walked;
//   - the snapshot capability tests: "add spare" over every array and "drop drive" over every
//     member of the first array, each test object made afresh;
// and counts the controller deep copies and controller commands (call-table calls) per read.
// Peers, in the same run: the same properties read through the focus states straight from the
// model with the controller made current once (no adapter, no per-read controller switch), the
// fault lists of the controller, its arrays and logical drives built and walked directly with
// their stored error lists, and one bare controller deep copy.
//
// The controller is in-process: a call table whose places answer the records the model reads
// (identify controller, controller parameters, cache status, subsystem information, logical-drive
// configuration, status, sectors and operating-system records, physical-drive identify), each
// call counted.
#include "model/array.h"
#include "services/capability_tests.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/one_path_context.h"
#include "services/error_service.h"
#include "model/faults/fault_list.h"
#include "services/service_base.h"
#include "services/focussable_id_service.h"
#include "services/focussable_id_service_states.h"
#include "model/commands/sys_interface.h"
#include "services/task_capability_tests.h"

#include "../arraytool_bench_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int LogicalDrives = 32;
constexpr std::uint32_t Blocks = 1000000;
std::uint64_t calls = 0;
int arraysNow = 1, drivesNow = 16;

template <class T> void put(void *buffer, std::size_t offset, T value) {
  std::memcpy(static_cast<std::uint8_t *>(buffer) + offset, &value, sizeof value);
}
int drivesPerArray() { return drivesNow / arraysNow; }
int arrayOfLogicalDrive(int n) { return n % arraysNow; }

IFACERESULT identifyController(unsigned short, void *buffer) {
  ++calls;
  std::memset(buffer, 0, 512);
  put<std::uint8_t>(buffer, 0, LogicalDrives);
  put<std::uint8_t>(buffer, 41, 0x88); // large maps, extended identity
  put<std::uint8_t>(buffer, 53, 16);
  std::memcpy(static_cast<char *>(buffer) + 5, "1.50", 4);
  return 0;
}
IFACERESULT zeros512(unsigned short, void *buffer) {
  ++calls;
  std::memset(buffer, 0, 512);
  return 0;
}
IFACERESULT cacheStatus(unsigned short, void *buffer) {
  ++calls;
  std::memset(buffer, 0, 512);
  put<std::uint8_t>(buffer, 210, 1);
  put<std::uint16_t>(buffer, 4, 64);
  put<std::uint16_t>(buffer, 222, 256);
  put<std::uint8_t>(buffer, 217, 10);
  return 0;
}
IFACERESULT surfaceStatus(unsigned short, void *buffer) {
  ++calls;
  std::memset(buffer, 0, 1536);
  return 0;
}
IFACERESULT physicalDrive(unsigned short, unsigned char, void *buffer) {
  ++calls;
  std::memset(buffer, 0, 116);
  put<std::uint16_t>(buffer, 2, 512);
  put<std::uint32_t>(buffer, 4, Blocks);
  std::memcpy(static_cast<char *>(buffer) + 12, "BENCH DRIVE", 11);
  put<std::uint8_t>(buffer, 115, 1);
  return 0;
}
// Logical drive n: RAID 5 over the drives of array n mod A, laid out one after the other.
IFACERESULT configuration(unsigned short, unsigned char drive, void *buffer) {
  ++calls;
  std::memset(buffer, 0, 512);
  if (drive >= LogicalDrives)
    return 255;
  const int array = arrayOfLogicalDrive(drive), per = drivesPerArray();
  const int index = drive / arraysNow; // its place in its array
  std::uint64_t members = 0;
  for (int i = 0; i < per; ++i)
    members |= 1ull << (array * per + i);
  const std::uint32_t perDrive = 1000;
  put<std::uint32_t>(buffer, 0, 0xA0000000u | drive);
  put<std::uint16_t>(buffer, 10, std::uint16_t(per));
  put<std::uint8_t>(buffer, 12, 3);
  put<std::uint16_t>(buffer, 30, 100);
  put<std::uint8_t>(buffer, 32, 255);
  put<std::uint8_t>(buffer, 44, 32);
  put<std::uint16_t>(buffer, 50, 32);
  put<std::uint16_t>(buffer, 62, 0xFD00);
  put<std::uint32_t>(buffer, 66, perDrive * index);
  put<std::uint32_t>(buffer, 74, perDrive * (per - 1));
  put<std::uint32_t>(buffer, 78, perDrive);
  put<std::uint64_t>(buffer, 98, members);
  return 0;
}
IFACERESULT logicalDriveStatus(unsigned short, unsigned char, void *buffer) {
  ++calls;
  std::memset(buffer, 0, 1024);
  return 0;
}

// Sector reads of the logical drives (blank sectors) and their operating-system records (none).
IFACERESULT readSector(unsigned short, unsigned char, uint32_t, void *buffer, unsigned short length) {
  ++calls;
  std::memset(buffer, 0, length);
  return 0;
}
IFACERESULT osRecord(unsigned short, unsigned char, void *record) {
  ++calls;
  std::memset(record, 0, 26);
  return 0;
}

struct Fixture {
  QScsiController controller;
  OnePathContext own;

  Fixture(QSysInterface &sys, ICommandCapabilitySet &caps) : controller(sys, 150, caps) {
    controller.makeCurrent();
    own.setCache(&controller.cache());
    own.setController(&controller);
    controller.adoptContext(own);
    own = *static_cast<const OnePathContext *>(controller.context());
    for (int i = 0; i < drivesNow; ++i)
      controller.physicalDrives().insert(
          QPhysicalDrive(own, std::uint8_t(i / 16), std::uint8_t(i % 16), 150, false, false));
    const int per = drivesPerArray();
    for (int a = 0; a < arraysNow; ++a) {
      QLabelledContainer<QLogicalDrive> drives;
      for (int n = a; n < LogicalDrives; n += arraysNow)
        drives.insert(QLogicalDrive(own, DKey(150), ControllerRaidTable(), std::uint8_t(n), false, false));
      QDriveBitmap members(16, QDriveBitmap::MaxBuses);
      for (int i = 0; i < per; ++i) {
        const int d = a * per + i;
        members.set(d / 16, d % 16);
        controller.physicalDrives().get(std::uint16_t((d / 16) * 16 + d % 16))->setArrayMember(true);
      }
      controller.arrays().insert(
          QArray(own, 150, members, controller.physicalDrives(), drives, ControllerRaidTable(), false));
    }
    controller.rebindArrays();
  }
  Service::ContextPtr context() const { return std::make_unique<OnePathContext>(own); }
};

struct Cost {
  double microseconds = 0;
  double copies = 0, commands = 0;
};
template <class F> Cost measure(int rounds, F f) {
  Cost cost;
  f(); // warms the caches
  const std::uint64_t copies = QScsiController::copiesMade(), before = calls;
  cost.microseconds = timePerCall<std::micro>(rounds, f);
  cost.copies = double(QScsiController::copiesMade() - copies) / rounds;
  cost.commands = double(calls - before) / rounds;
  return cost;
}

using Adapter = Service::GetFocussableServiceInterface<Service::FocussableIDGetService>;
const Service::ReadTable<Service::FocussableIDGetService> &table() { return *Service::FocussableIDGetService::readTable(); }

// Every bound id of the service, read through the adapter.
void readPage(Adapter &adapter) {
  const auto &t = table();
  for (const auto &b : t.choices)
    (void)adapter.getChoice(b.id);
  for (const auto &b : t.numbers)
    (void)adapter.getNumber(b.id);
  for (const auto &b : t.percents)
    (void)adapter.getPercent(b.id);
  for (const auto &b : t.textLists)
    (void)adapter.getTextList(b.id);
  for (const auto &b : t.texts)
    (void)adapter.getText(b.id);
}
// The same values through the current state's getters, the controller current once.
void readPageStraight(const Service::FocussableIDGetServiceImpl &impl) {
  const Service::ServiceState &s = impl.currentState();
#define ZRV_BENCH_READ(type, name) (void)s.name(impl);
  ZRV_PROPERTY_GETTERS(ZRV_BENCH_READ)
#undef ZRV_BENCH_READ
}

struct Row {
  int arrays, drives;
  Cost page[3], straight[3], errors, errorsStraight, addSpare, drop, copy;
};

Row run(QSysInterface &sys, ICommandCapabilitySet &caps, int arrays, int drives, int rounds) {
  arraysNow = arrays;
  drivesNow = drives;
  Fixture f(sys, caps);
  Row row{arrays, drives, {}, {}, {}, {}, {}, {}, {}};
  Adapter adapter(std::make_unique<Service::FocussableIDGetService>(f.context()));
  const std::string controllerFocus = adapter.getFocus();
  const std::string foci[3] = {controllerFocus, controllerFocus + "ARY0000-", controllerFocus + "ARY0000-LD0000-"};
  for (int i = 0; i < 3; ++i) {
    adapter.setFocus(foci[i]);
    row.page[i] = measure(rounds, [&] { readPage(adapter); });
    const auto &impl = adapter.service().impl();
    row.straight[i] = measure(rounds, [&] {
      CurrentScope scope(f.controller);
      readPageStraight(impl);
    });
  }
  row.errors = measure(rounds, [&] {
    Service::ConcreteErrorService service(f.context());
    std::size_t n = 0;
    for (auto it = service.errorsBegin(); it != service.errorsEnd(); ++it)
      ++n;
    (void)n;
  });
  row.errorsStraight = measure(rounds, [&] {
    CurrentScope scope(f.controller);
    std::size_t n = FaultList(f.controller).list().size() + f.controller.getStatusErrors().size();
    for (const QPhysicalDrive &d : f.controller.physicalDrives())
      n += d.errorList().size();
    for (QArray &a : f.controller.arrays()) {
      n += FaultList(a).list().size() + a.errorList().size();
      for (const QLogicalDrive &l : a.logicalDrives())
        n += FaultList(l).list().size() + l.errorList().size();
    }
    (void)n;
  });
  row.addSpare = measure(rounds, [&] {
    const Service::Capability::CanAddSpare test(f.controller);
    for (QArray &a : f.controller.arrays())
      (void)test.test(a);
  });
  row.drop = measure(rounds, [&] {
    const Service::Capability::DropLosesLogicalDrives test(f.controller, 0);
    for (const QPhysicalDrive &d : f.controller.arrays().get(0)->physicalDrives())
      (void)test.test(d);
  });
  row.copy = measure(rounds, [&] { QScsiController copy(f.controller); });
  return row;
}

void print(const char *what, const Cost &c, const Cost &peer) {
  std::printf("  %-22s %10.1f us %7.1f copies %8.1f commands | peer %9.1f us %6.1f copies %7.1f commands | ratio %6.2f\n",
              what, c.microseconds, c.copies, c.commands, peer.microseconds, peer.copies, peer.commands,
              c.microseconds / peer.microseconds);
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  CallTableStorage t{};
  t.IdentifyController = identifyController;
  t.SenseControllerParams = zeros512;
  t.SenseSubsystemInfo = zeros512;
  t.SenseCacheStatus = cacheStatus;
  t.SenseSurfaceStatus = surfaceStatus;
  t.IdentifyPhysicalDrive2 = physicalDrive;
  t.SenseConfiguration = configuration;
  t.SenseLogDrvStatus = logicalDriveStatus;
  t.ReadLogDrv = readSector;
  t.ReadLogDrvInfo = osRecord;
  QHostContext host;
  QSysInterface sys(host, t);
  BenchCapabilities caps;

  std::vector<Row> rows;
  for (auto [arrays, drives] : {std::pair{1, 16}, std::pair{4, 32}, std::pair{8, 64}})
    rows.push_back(run(sys, caps, arrays, drives, rounds));

  std::printf("property service (21), error list (19) and snapshot tests; %d rounds each; per read\n", rounds);
  std::printf("peers: the focus states' getters straight on the model (controller current once), the fault\n"
              "and error lists built and walked directly, one bare controller deep copy\n");
  const char *pages[3] = {"controller page", "array page", "logical-drive page"};
  for (const Row &r : rows) {
    std::printf("%d arrays, %d drives, %d logical drives\n", r.arrays, r.drives, LogicalDrives);
    for (int i = 0; i < 3; ++i)
      print(pages[i], r.page[i], r.straight[i]);
    print("error list", r.errors, r.errorsStraight);
    print("add spare (all arrays)", r.addSpare, r.copy);
    print("drop drive (array A)", r.drop, r.copy);
  }
  std::printf("ratios (service / peer):");
  for (const Row &r : rows) {
    std::printf(" %d/%d: pages", r.arrays, r.drives);
    for (int i = 0; i < 3; ++i)
      std::printf(" %.2f", r.page[i].microseconds / r.straight[i].microseconds);
    std::printf(", errors %.2f, add spare %.1f copies' worth, drop %.1f copies' worth;",
                r.errors.microseconds / r.errorsStraight.microseconds, r.addSpare.microseconds / r.copy.microseconds,
                r.drop.microseconds / r.copy.microseconds);
  }
  std::printf("\n");
  return 0;
}
