// Discovery of the array controllers of class 2 and their controller commands. The model calls
// the information manager's own entry points (infomgr.h); of the agents' client routines it takes
// only the status texts.
#include "array_model.h"
#include "array_rules.h"

#include "infomgr_client.h"

#include "array_commands.h"

#include "host_path.h"

#include <cstdio>
#include <cstring>

namespace zrv::arrayctl {

namespace {

uint16_t word(const uint8_t *p, size_t at) { return le16(p, at); }
uint32_t dword(const uint8_t *p, size_t at) { return le32(p, at); }

uint32_t driveDetails(int drive) { return static_cast<uint32_t>(drive + 0x80) << 24; }

void readRedundancy(ArrayCtlr &c) {
  if (!c.redundancyPossible()) {
    c.active = 1;
    c.partnerSlot = kNoPartner;
    return;
  }
  uint8_t answer[512] = {};
  if (bmic(c.handle, ACMD_SENSE_REDUNDANT_PARAMETERS, 0, 0, answer, sizeof answer) != 0) {
    std::fputs("SENSE_RED_CNTL_PARM failed \n", stderr);
    return;
  }
  c.active = (c.identify[107] >> 2) & 1;
  c.partnerSlot = partnerSlot(answer, c.slot);
}

void readBuses(ArrayCtlr &c) {
  c.busesRead = 0;
  for (int bus = 0; bus < kBuses; ++bus) {
    if (bmic(c.handle, ACMD_SENSE_BUS_PARAMETERS, static_cast<uint32_t>(bus), 0, c.busParams[bus], kBusParamsSize) != 0)
      break;
    c.busesRead = bus + 1;
  }
}

void readMonitorPages(ArrayCtlr &c, PhysDrive &d, int drive) {
  d.monitorValid =
      bmic(c.handle, ACMD_SENSE_MNP_ATTRIBUTES, driveDetails(drive) + 0x200, 0, d.monitor[0], sizeof d.monitor[0]) == 0;
  bmic(c.handle, ACMD_SENSE_MNP_ATTRIBUTES, driveDetails(drive) + 0x10200, 0, d.monitor[1], sizeof d.monitor[1]);
}

void discoverDrives(ArrayCtlr &c) {
  for (int drive = 0; drive < kMaxDrives; ++drive) {
    uint8_t answer[128] = {};
    if (bmic(c.handle, ACMD_IDENTIFY_PHYSICAL_DRIVE, driveDetails(drive), 0, answer, sizeof answer) != 0) continue;
    if (!driveAnswerExists(answer)) continue;
    auto d = std::make_unique<PhysDrive>();
    std::memcpy(d->identify, answer, sizeof answer);
    d->status = 2;
    readMonitorPages(c, *d, drive);
    bmic(c.handle, ACMD_SENSE_MNP_THRESHOLDS, driveDetails(drive), 0, d->a2, sizeof d->a2);
    bmic(c.handle, ACMD_SENSE_MNP_PARAMETERS, driveDetails(drive), 0, d->a4, sizeof d->a4);
    c.phys.push_back(std::move(d));
  }
}

// Identify logical drive (0x10) of LUN n into `identify`: 1 when it names a drive (first word not
// 0), 0 when it answers that no drive is there, -1 when the command failed.
int identifyLogicalDrive(ArrayCtlr &c, int n, uint8_t (&identify)[512]) {
  if (bmic(c.handle, ACMD_IDENTIFY_LOGICAL_DRIVE, 0, static_cast<uint8_t>(n), identify, sizeof identify) != 0)
    return -1;
  return word(identify, 0) != 0 ? 1 : 0;
}

// The configuration (0x50) and status (0x12) of a logical drive, stored when they answer: the
// configuration when its first word is not 0, the status unless its first byte is 2.
void readLogicalDriveState(ArrayCtlr &c, LogDrive &l) {
  uint8_t config[512] = {};
  if (bmic(c.handle, ACMD_SENSE_CONFIGURATION, 0, l.number, config, sizeof config) == 0 && word(config, 0) != 0)
    std::memcpy(l.config, config, sizeof config);
  uint8_t state[ACMD_LDSTATUS_SIZE] = {};
  if (bmic(c.handle, ACMD_SENSE_LOGICAL_DRIVE_STATUS, 0, l.number, state, sizeof state) == 0 &&
      state[ACMD_LDSTATUS_STATUS] != 2) {
    std::memcpy(l.state, state, sizeof state);
    l.status = state[0];
  }
}

void discoverLogicalDrives(ArrayCtlr &c) {
  for (int n = 0; n < kMaxLogicalDrives; ++n) {
    auto l = std::make_unique<LogDrive>();
    if (identifyLogicalDrive(c, n, l->identify) != 1) continue;
    l->number = static_cast<uint8_t>(n);
    readLogicalDriveState(c, *l);
    c.logical.push_back(std::move(l));
  }
}

// The operating system's names of the logical drives: the drive details (information type 7) of
// the controller's logical-drive objects, which the information manager lists in the order of
// their numbers, as they were found here.
void readOsNames(ArrayCtlr &c) {
  for (auto &l : c.logical) l->osName.clear();
  for (size_t i = 0; i < c.logical.size(); ++i) {
    IM_HANDLE drive = 0;
    if (InfoMgrEnumObject(c.handle, IM_RELATION_LOGICAL_DRIVES, static_cast<uint32_t>(i), &drive, 0, 0) !=
        IM_STATUS_SUCCESS)
      break;
    IM_DRIVE_DETAILS details{};
    uint32_t length = sizeof details;
    if (InfoMgrGetObjectInfo(drive, IM_INFO_DRIVE_DETAILS, 0, &details, &length) == IM_STATUS_SUCCESS)
      c.logical[i]->osName.assign(details.szOSName, strnlen(details.szOSName, sizeof details.szOSName));
    InfoMgrCloseObject(drive);
  }
}

} // namespace

PhysDrive *ArrayCtlr::findDrive(int bus, int target) {
  for (auto &d : phys)
    if (d->bus() == bus && d->target() == target) return d.get();
  return nullptr;
}

uint8_t controllerNumber(uint32_t boardId, uint8_t slot) {
  return static_cast<uint8_t>(boardId == kSecondControllerBoard ? slot + 0x40 : slot);
}

void applyGeometry(ArrayCtlr &c) {
  if (c.identify[41] & 0x80) {
    c.extendedMap = 1;
    c.drivesPerBus = c.identify[53];
    c.maxDrives = static_cast<uint8_t>(c.identify[44] * c.identify[53]);
  } else {
    c.extendedMap = 0;
    c.drivesPerBus = 7;
    c.maxDrives = 14;
  }
}

bool driveAnswerExists(const uint8_t *identify) {
  uint16_t blockSize = word(identify, 2);
  return blockSize > 0 && blockSize <= 1024 && dword(identify, 4) != 0;
}

uint8_t partnerSlot(const uint8_t *redundant, uint8_t slot) {
  if (redundant[120] == slot) return redundant[121];
  if (redundant[121] == slot) return redundant[120];
  return kNoPartner;
}

IM_STATUS bmic(IM_HANDLE handle, uint8_t command, uint32_t details, uint8_t lun, void *buffer, uint32_t size,
               uint32_t direction) {
  INFOMGR_BMIC_REQUEST rq{};
  rq.bCommand = command;
  rq.dwDetails = details;
  rq.bLUN = lun;
  rq.pIOBuffer = buffer;
  rq.dwIOBufferSize = size;
  uint32_t sizeWord = INFOMGR_BMIC_REQUEST_SIZE_SHORT;
  IM_STATUS status = InfoMgrControlObject(handle, IM_CONTROL_BMIC, direction, &rq, &sizeWord, 0, 0);
  if (status != 0) {
    std::printf("BMIC Request Failed <%x> \n", static_cast<unsigned>(status));
    std::fflush(stdout);
    print_infomgr_status(status);
    return status;
  }
  // A command the controller refused comes back with status 0 and its own statuses set: its buffer
  // holds no answer, so it fails as a driver error would. Refusals are what the drive probes of a
  // discovery expect for every absent drive number, so they fail without a message.
  if (rq.wCommandStatus != 0 || rq.bDeviceStatus != 0) return IM_STATUS_DRIVER_ERROR;
  return status;
}

void markLogicalDriveMembers(ArrayCtlr &c) {
  // The configuration answer's drive maps: with extended maps one 16-bit word per bus (bit =
  // target) for the data drives and another set for the spares; otherwise one 32-bit map of each
  // (bit = target + drives per bus × bus).
  constexpr size_t kDataMap = 46, kSpareMap = 52, kDataMapLong = 98, kSpareMapLong = 114;
  std::vector<bool> wasSpare;
  for (auto &d : c.phys) {
    wasSpare.push_back(d->spare);
    d->inLogicalDrive = d->spare = false;
  }
  for (auto &l : c.logical) {
    l->drives.clear();
    for (auto &d : c.phys) {
      int bus = d->bus(), target = d->target();
      bool isData = false, isSpare = false;
      if (c.extendedMap) {
        if (bus >= kBuses || target >= 16) continue;
        isData = word(l->config, kDataMapLong + 2 * bus) >> target & 1;
        isSpare = word(l->config, kSpareMapLong + 2 * bus) >> target & 1;
      } else {
        int position = c.driveNumber(*d);
        if (target >= c.drivesPerBus || position >= 32) continue;
        isData = dword(l->config, kDataMap) >> position & 1;
        isSpare = dword(l->config, kSpareMap) >> position & 1;
      }
      if (!isData && !isSpare) continue;
      l->drives.push_back(c.driveNumber(*d));
      d->logicalDrive = l->number;
      if (isData) d->inLogicalDrive = true;
      if (isSpare) d->spare = true;
    }
  }
  for (size_t i = 0; i < c.phys.size(); ++i)
    if (wasSpare[i] && !c.phys[i]->spare) c.droppedSpares.push_back(c.driveNumber(*c.phys[i]));
}

std::vector<std::unique_ptr<ArrayCtlr>> discoverControllers(bool firstDiscovery) {
  std::vector<std::unique_ptr<ArrayCtlr>> list;
  IM_HANDLE root = 0;
  IM_STATUS rc = InfoMgrOpenObject(0, IM_CLASS_HOST_ARRAY_SHORT, &root, 0, 0);
  if (rc != IM_STATUS_SUCCESS) {
    std::printf("IMStatus = %d hHandle = %x\n", static_cast<int>(rc), static_cast<unsigned>(root));
    std::fflush(stdout);
    return list;
  }
  for (uint32_t i = 0;; ++i) {
    IM_HANDLE handle = 0;
    if (InfoMgrEnumObject(root, IM_RELATION_CONTROLLERS, i, &handle, 0, 0) != IM_STATUS_SUCCESS) break;
    IM_HOST_DEVICE_INFO info{};
    uint32_t infoSize = IMC_HOST_DEVICE_INFO_SIZE;
    auto c = std::make_unique<ArrayCtlr>();
    c->handle = handle;
    if (InfoMgrGetObjectInfo(handle, IM_INFO_HOST_DEVICE, 0, &info, &infoSize) == IM_STATUS_SUCCESS) {
      c->boardId = info.dwPciSubsystemId;
      c->slot = static_cast<uint8_t>(info.wSlotNumber);
    }
    c->number = controllerNumber(c->boardId, c->slot);
    if (bmic(handle, ACMD_IDENTIFY_CONTROLLER, 0, 0, c->identify, sizeof c->identify) == 0) applyGeometry(*c);
    readRedundancy(*c);
    bmic(handle, ACMD_SENSE_CACHE_STATUS, 0, 0, c->cache, sizeof c->cache);
    bmic(handle, ACMD_SENSE_MNP_CONTROLLER_PAGE, 0, 0, c->a3, sizeof c->a3);
    if (firstDiscovery) {
      bmic(handle, ACMD_SET_PERFORMANCE_PARAMETERS, 0, 0, c->performance.data(), kPerformanceSize, IM_DIRECTION_OUT);
      c->performanceActive = bmic(handle, ACMD_START_PERFORMANCE_MONITORING, 0, 0, c->performance.data(),
                                  kPerformanceSize, IM_DIRECTION_OUT) == 0;
    }
    bmic(handle, ACMD_SENSE_PERFORMANCE_DATA, 0x100, 0, c->performance.data(), kPerformanceSize);
    readBuses(*c);
    bmic(handle, ACMD_SENSE_SUBSYSTEM_INFORMATION, 0, 0, c->subsystem, sizeof c->subsystem);
    discoverDrives(*c);
    discoverLogicalDrives(*c);
    readOsNames(*c);
    list.push_back(std::move(c));
  }
  InfoMgrCloseObject(root);
  for (auto &c : list) markLogicalDriveMembers(*c);
  return list;
}

void closeControllers(std::vector<std::unique_ptr<ArrayCtlr>> &list) {
  for (auto &c : list) InfoMgrCloseObject(c->handle);
  list.clear();
}

bool refreshDue(unsigned cycle, bool eventTaken) { return cycle < 4 || eventTaken || cycle % 4 == 0; }

namespace {

// Whether the identify answer marks a drive number present: the 32-bit map at 18 below 32; with
// extended maps the 16-bit word of the drive's bus at 54.
bool markedPresent(const ArrayCtlr &c, int drive) {
  constexpr size_t kPresentMap = 18, kLargePresentMap = 54;
  if (c.extendedMap) {
    if (c.drivesPerBus == 0 || c.drivesPerBus > 16) return false;
    int bus = drive / c.drivesPerBus, target = drive % c.drivesPerBus;
    return bus < kBuses && (word(c.identify, kLargePresentMap + 2 * bus) >> target & 1);
  }
  return drive < 32 && (dword(c.identify, kPresentMap) >> drive & 1);
}

// Whether a logical drive's status answer marks (bus, target) failed: one 16-bit word per bus
// with extended maps, else the 32-bit map by position.
bool markedFailed(const ArrayCtlr &c, const uint8_t *state, int bus, int target) {
  constexpr size_t kFailedMap = 1, kFailedMapLong = 539;
  if (c.extendedMap) return word(state, kFailedMapLong + 2 * bus) >> target & 1;
  int position = target + c.drivesPerBus * bus;
  return position < 32 && (dword(state, kFailedMap) >> position & 1);
}

} // namespace

void refreshController(ArrayCtlr &c) {
  if (bmic(c.handle, ACMD_IDENTIFY_CONTROLLER, 0, 0, c.identify, sizeof c.identify) == 0) applyGeometry(c);
  readRedundancy(c);
  // The cache status too: without it the accelerator's status, bad-data and battery words, and
  // their traps, would never move after discovery.
  bmic(c.handle, ACMD_SENSE_CACHE_STATUS, 0, 0, c.cache, sizeof c.cache);
  bmic(c.handle, ACMD_SENSE_PERFORMANCE_DATA, 0x100, 0, c.performance.data(), kPerformanceSize);
  readBuses(c);
  std::vector<bool> answered(c.phys.size(), false);
  for (int drive = 0; drive < kMaxDrives; ++drive) {
    if (!markedPresent(c, drive)) continue;
    uint8_t answer[128] = {};
    if (bmic(c.handle, ACMD_IDENTIFY_PHYSICAL_DRIVE, driveDetails(drive), 0, answer, sizeof answer) != 0) continue;
    if (!driveAnswerExists(answer)) continue;
    PhysDrive *d = c.findDrive(answer[0], answer[1]);
    if (!d) {
      c.phys.push_back(std::make_unique<PhysDrive>());
      d = c.phys.back().get();
      answered.push_back(true);
    } else {
      for (size_t i = 0; i < c.phys.size(); ++i)
        if (c.phys[i].get() == d) answered[i] = true;
    }
    std::memcpy(d->identify, answer, sizeof answer);
    readMonitorPages(c, *d, drive);
  }

  // The logical drives: those known are identified again; LUNs not in the list are asked only
  // while fewer drives were found than the controller reports configured.
  const int reported = c.identify[0];
  int found = 0;
  bool listChanged = false;
  std::vector<std::unique_ptr<LogDrive>> logical;
  auto known = c.logical.begin();
  for (int n = 0; n < kMaxLogicalDrives; ++n) {
    std::unique_ptr<LogDrive> l;
    if (known != c.logical.end() && (*known)->number == n) l = std::move(*known++);
    if (!l && found >= reported) continue;
    uint8_t identify[512] = {};
    const int named = identifyLogicalDrive(c, n, identify);
    if (named == 0 || (named < 0 && !l)) {
      if (l) {
        c.droppedLogical.push_back(n);
        listChanged = true;
      }
      continue;
    }
    ++found;
    const bool added = !l;
    if (added) {
      l = std::make_unique<LogDrive>();
      l->number = static_cast<uint8_t>(n);
      listChanged = true;
    }
    if (named == 1) std::memcpy(l->identify, identify, sizeof identify);
    readLogicalDriveState(c, *l);
    // A drive that appeared has no earlier status to change from.
    if (added) l->previousStatus = l->status;
    logical.push_back(std::move(l));
  }
  c.logical = std::move(logical);
  markLogicalDriveMembers(c);
  if (listChanged) readOsNames(c);

  // A drive that is gone and that no logical drive names leaves the list.
  for (size_t i = c.phys.size(); i-- > 0;) {
    const PhysDrive &d = *c.phys[i];
    if (answered[i] || d.inLogicalDrive || d.spare) continue;
    c.droppedDrives.push_back(c.driveNumber(d));
    c.phys.erase(c.phys.begin() + static_cast<long>(i));
  }
  // Statuses: failed when any logical drive's failed-drive map marks the drive.
  for (auto &d : c.phys) {
    bool failed = false;
    for (auto &l : c.logical)
      failed = failed || (d->bus() < kBuses && markedFailed(c, l->state, d->bus(), d->target()));
    d->status = failed ? 3 : 2;
  }
}

bool driverPresent(const char *name) {
  const char *needle = nullptr;
  if (std::strcmp(name, "zrvarray") == 0) needle = "vxa";
  else if (std::strcmp(name, "zwexa") == 0) needle = "zwexa";
  else if (std::strcmp(name, "zrvfc") == 0) {
    FILE *f = std::fopen(zrv::hostPath("/proc/scsi/zrvfcTS").c_str(), "r");
    if (f) std::fclose(f);
    return f != nullptr;
  } else {
    return false;
  }
  FILE *f = std::fopen(zrv::hostPath("/proc/devices").c_str(), "r");
  if (!f) return false;
  char line[128];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) found = std::strstr(line, needle) != nullptr;
  std::fclose(f);
  return found;
}

} // namespace zrv::arrayctl
