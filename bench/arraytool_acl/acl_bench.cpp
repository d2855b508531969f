// Access-list benchmark: the first-version `canGrantAccess` on a controller with 32 logical drives
// whose access records hold 64 hosts each (the check walks every drive's list, so the union of
// their hosts is built), and the build of the controller's host list (names, every access list,
// initiators). Each is set against its peer: a plain loop over the same raw records, already in
// memory, that gathers the same hosts into a set.
//
// The controller is in-process: a call table whose few places answer the records the model reads,
// so the timings hold the model's own work, not a device round trip.
#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/one_path_context.h"
#include "model/families/local_controllers.h"
#include "model/sharedstorage/host_connection.h"
#include "model/sharedstorage/logical_drive_access.h"
#include "model/commands/sys_interface.h"

#include "../arraytool_bench_support.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace {

constexpr int kDrives = 32, kHosts = 64, kMembers = 3;
constexpr std::uint32_t kSpace = 3200;

template <class T> void put(void *buffer, std::size_t offset, T value) {
  std::memcpy(static_cast<std::uint8_t *>(buffer) + offset, &value, sizeof value);
}

// Host i: 20 00 0A 11 22 33 i/256 i%256.
void hostBytes(std::uint8_t *out, int i) {
  const std::uint8_t head[6] = {0x20, 0x00, 0x0A, 0x11, 0x22, 0x33};
  std::memcpy(out, head, 6);
  out[6] = std::uint8_t(i >> 8);
  out[7] = std::uint8_t(i);
}

std::vector<ACLEntriesData> gRecords(kDrives);
LoggedInDevices gInitiators{};
ConnectionNameWWNEntriesMap gNames{};

IFACERESULT identifyController(unsigned short, void *buffer) {
  std::memset(buffer, 0, 512);
  put<std::uint8_t>(buffer, 41, 0x88);
  put<std::uint8_t>(buffer, 53, 16);
  return 0;
}
IFACERESULT cacheStatus(unsigned short, void *buffer) {
  std::memset(buffer, 0, 512);
  return 0;
}
IFACERESULT physicalDrive(unsigned short, unsigned char, void *buffer) {
  std::memset(buffer, 0, 116);
  put<std::uint16_t>(buffer, 2, 512);
  put<std::uint32_t>(buffer, 4, 1000000);
  put<std::uint8_t>(buffer, 115, 1);
  return 0;
}
// Logical drive n: RAID 0 over the three members, after drive n - 1.
IFACERESULT configuration(unsigned short, unsigned char drive, void *buffer) {
  std::memset(buffer, 0, 512);
  put<std::uint32_t>(buffer, 0, 0xA0000000u | drive);
  put<std::uint16_t>(buffer, 10, kMembers);
  put<std::uint16_t>(buffer, 30, std::uint16_t(kMembers * kSpace / 32));
  put<std::uint8_t>(buffer, 32, 1);
  put<std::uint8_t>(buffer, 44, 32);
  put<std::uint16_t>(buffer, 50, 32);
  put<std::uint16_t>(buffer, 62, 0xFD00);
  put<std::uint32_t>(buffer, 66, drive * kSpace);
  put<std::uint32_t>(buffer, 74, kMembers * kSpace);
  put<std::uint32_t>(buffer, 78, kSpace);
  put<std::uint32_t>(buffer, 98, (1u << kMembers) - 1);
  return 0;
}
IFACERESULT reportAcl(unsigned short, unsigned char drive, const unsigned char *, unsigned char *count,
                      ACL_ENTRY *entries, unsigned char *flag) {
  if (drive >= kDrives)
    return 255;
  *count = gRecords[drive].count;
  std::memcpy(entries, gRecords[drive].entries, sizeof gRecords[drive].entries);
  *flag = 1;
  return 0;
}
IFACERESULT readNames(unsigned short, void *buffer, uint32_t) {
  std::memcpy(buffer, gNames.bytes, sizeof gNames.bytes);
  return 0;
}
IFACERESULT initiators(unsigned short, void *buffer) {
  std::memcpy(buffer, gInitiators.bytes, sizeof gInitiators.bytes);
  return 0;
}

// A storage system with a world wide name of its own, speaking the first access-list version.
class SharedFamily : public QDefaultController {
public:
  bool supportsVlp1() const override { return true; }
  bool hasWorldWideName() const override { return true; }
  QAbstractController *clone() const override { return new SharedFamily(*this); }
};

// The peer: the hosts with access over every raw record, gathered into one set.
std::size_t rawUnion(const std::vector<ACLEntriesData> &records) {
  std::set<std::uint64_t> hosts;
  for (const ACLEntriesData &r : records)
    for (int i = 0; i < r.used(); ++i)
      if (r.entries[i][16] == 0) {
        std::uint64_t key;
        std::memcpy(&key, r.entries[i], 8);
        hosts.insert(key);
      }
  return hosts.size();
}

} // namespace

int main() {
  // Drive 0 holds 31 hosts (room for one more), every other drive the same 64.
  for (int d = 0; d < kDrives; ++d) {
    ACLEntriesData &r = gRecords[d];
    int hosts = d == 0 ? 31 : kHosts;
    for (int i = 0; i < hosts; ++i) {
      hostBytes(r.entries[i], i);
      hostBytes(r.entries[i] + 8, i);
    }
    r.count = std::uint8_t(hosts);
  }
  for (int i = 0; i < 16; ++i) {
    hostBytes(gInitiators.entry(i), 100 + i);
    hostBytes(gNames.entry(i) + 16, i);
    std::memcpy(gNames.entry(i), "host", 4);
  }
  gInitiators.setCount(16);
  gNames.setCount(16);

  CallTableStorage table{};
  table.IdentifyController = identifyController;
  table.SenseCacheStatus = cacheStatus;
  table.IdentifyPhysicalDrive2 = physicalDrive;
  table.SenseConfiguration = configuration;
  table.ReportACL = reportAcl;
  table.ReadServerNameMapping = readNames;
  table.GetWorldWideNameList = initiators;
  QHostContext host;
  QSysInterface sys(host, table);
  BenchCapabilities caps;

  QScsiController controller(sys, 150, caps);
  controller.setBehaviour(SharedFamily());
  controller.setDKey(1);
  OnePathContext context;
  context.setController(&controller);
  controller.adoptContext(context);
  controller.makeCurrent();
  QDriveBitmap members(16, QDriveBitmap::MaxBuses);
  for (int t = 0; t < kMembers; ++t) {
    controller.physicalDrives().insert(QPhysicalDrive(*controller.context(), 0, std::uint8_t(t), 1, false, false));
    members.set(0, t);
  }
  QLabelledContainer<QLogicalDrive> drives;
  for (int d = 0; d < kDrives; ++d)
    drives.insert(QLogicalDrive(*controller.context(), DKey(1), ControllerRaidTable(), std::uint8_t(d), false, true));
  controller.arrays().insert(
      QArray(*controller.context(), 1, members, controller.physicalDrives(), drives, ControllerRaidTable(), false));
  controller.adoptContext(*controller.context());
  controller.recordState();
  controller.makeCurrent();

  QLogicalDrive &first = *controller.arrays().get(0)->logicalDrives().get(0);
  auto list = first.getAccessControlList();
  std::uint8_t newHost[8];
  hostBytes(newHost, 900);
  WorldWideName candidate(newHost, false);
  std::size_t sink = 0;

  double peer = timePerCall<std::nano>(200, [&] { sink += rawUnion(gRecords); });
  double check = timePerCall<std::nano>(50, [&] {
    QError error;
    sink += list->canGrantAccess(candidate, error);
  });
  double hosts = timePerCall<std::nano>(50, [&] {
    HostConnectionList built(controller);
    sink += built.size();
  });
  QError error;
  bool allowed = list->canGrantAccess(candidate, error);
  HostConnectionList built(controller);

  std::printf("shared controller: %d logical drives, first-version records of %d hosts each (drive 0: 31)\n",
              kDrives, kHosts);
  std::printf("peer: a plain loop gathering the hosts of the %d raw records into a set: %.0f ns (%zu hosts)\n",
              kDrives, peer, rawUnion(gRecords));
  std::printf("%-44s %12s %10s\n", "operation", "ns per op", "ratio");
  std::printf("%-44s %12.0f %10.1f   (%s)\n", "canGrantAccess, first version (32 lists)", check, check / peer,
              allowed ? "allowed" : "refused");
  std::printf("%-44s %12.0f %10.1f   (%zu hosts)\n", "host connection list build", hosts, hosts / peer, built.size());
  std::printf("ratios: canGrantAccess / raw loop %.1f; host list / raw loop %.1f\n", check / peer, hosts / peer);
  return sink == 42 ? 1 : 0;
}
