// zmaided: the IDE agent. Describes the IDE controllers, the ATA disks (watched through SMART) and
// ATAPI devices on them and, with the integrated IDE RAID controller, its logical drives; publishes
// them as registry objects under "ide" and raises traps 14004 (disk) and 14005 (logical drive).
// Discovery happens at the first poll; the devices found then are watched for the process's life.
#include "frame.h"
#include "ide_tables.h"
#include "registry_object.h"
#include "storage_agent.h"

#include "agent_settings.h"
#include "host_path.h"
#include "hwio.h"
#include "zrvagent/agentlog.h"
#include "zrvagent/util.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

using namespace zrv::agents;
using namespace zrv::ide;

namespace {

// Registry names are built relative to the working directory, as in "ide/disk.1.3". agent_cleanup
// instead uses the absolute path, since it changes directory before its last step.
constexpr const char *kDir = "ide";
constexpr unsigned long kGetIdentity = 0x030D;
constexpr unsigned long kDriveCmd = 0x031F;
constexpr size_t kTrapFileCap = 64; // trap object files kept in the directory

// Each entry gives an item's name, its kind (1 for a number, 2 for text) and its size in bytes. An
// item's position in its table is the number passed to setInt, setText and agent_send_trap, so
// inserting or reordering entries means changing those calls too.
constexpr ItemSpec kMibItems[] = {{"zrvIdeMibRevMajor", 1, 4}, {"zrvIdeMibRevMinor", 1, 4}, {"zrvIdeMibCondition", 1, 4}};
constexpr ItemSpec kCntrlItems[] = {{"zrvIdeControllerIndex", 1, 4}, {"zrvIdeControllerOverallCondition", 1, 4},
                                    {"zrvIdeControllerModel", 2, 50}, {"zrvIdeControllerFwRev", 2, 20},
                                    {"zrvIdeControllerSlot", 1, 4}};
constexpr ItemSpec kDiskItems[] = {
    {"zrvIdeAtaDiskControllerIndex", 1, 4}, {"zrvIdeAtaDiskIndex", 1, 4},        {"zrvIdeAtaDiskModel", 2, 81},
    {"zrvIdeAtaDiskFwRev", 2, 11},          {"zrvIdeAtaDiskSerialNumber", 2, 41}, {"zrvIdeAtaDiskStatus", 1, 4},
    {"zrvIdeAtaDiskCondition", 1, 4},       {"zrvIdeAtaDiskCapacity", 1, 4},      {"zrvIdeAtaDiskSmartEnabled", 1, 4},
    {"zrvIdeAtaDiskTransferMode", 1, 4},    {"zrvIdeAtaDiskChannel", 1, 4},       {"zrvIdeAtaDiskNumber", 1, 4},
    {"zrvIdeAtaDiskLogicalDriveMember", 1, 4}, {"zrvIdeAtaDiskIsSpare", 1, 4}};
constexpr ItemSpec kCdItems[] = {
    {"zrvIdeAtapiDeviceControllerIndex", 1, 4}, {"zrvIdeAtapiDeviceIndex", 1, 4}, {"zrvIdeAtapiDeviceModel", 2, 18},
    {"zrvIdeAtapiDeviceFwRev", 2, 9},           {"zrvIdeAtapiDeviceType", 1, 4},  {"zrvIdeAtapiDeviceTypeExtended", 1, 4},
    {"zrvIdeAtapiDeviceChannel", 1, 4},         {"zrvIdeAtapiDeviceNumber", 1, 4}};
constexpr ItemSpec kIdItems[] = {
    {"zrvIdeIdentIndex", 1, 4},       {"zrvIdeIdentModel", 2, 42},       {"zrvIdeIdentSerNum", 2, 22},
    {"zrvIdeIdentFWVers", 2, 10},     {"zrvIdeIdentCondition", 1, 4},    {"zrvIdeIdentErrorNumber", 2, 33},
    {"zrvIdeIdentType", 1, 4},        {"zrvIdeIdentTypeExtended", 1, 4}, {"zrvIdeIdentCondition2", 1, 4},
    {"zrvIdeIdentStatus", 1, 4},      {"zrvIdeIdentUltraAtaAvailability", 1, 4}};
constexpr ItemSpec kLogdrvItems[] = {
    {"zrvIdeLogicalDriveControllerIndex", 1, 4}, {"zrvIdeLogicalDriveIndex", 1, 4},
    {"zrvIdeLogicalDriveRaidLevel", 1, 4},       {"zrvIdeLogicalDriveCapacity", 1, 4},
    {"zrvIdeLogicalDriveStatus", 1, 4},          {"zrvIdeLogicalDriveCondition", 1, 4},
    {"zrvIdeLogicalDriveDiskIds", 2, 256},       {"zrvIdeLogicalDriveStripeSize", 1, 4},
    {"zrvIdeLogicalDriveSpareIds", 2, 256},      {"zrvIdeLogicalDriveRebuildingDisk", 1, 4}};
// The four numbers share one name and are told apart by position: slot, controller number, logical
// drive number and status, as logicalDriveChange fills them.
constexpr ItemSpec kTrapItems[] = {{"zrvIdeControllerModel", 2, 256}, {"zrvIdeControllerSlot", 1, 4},
                                   {"zrvIdeControllerSlot", 1, 4},    {"zrvIdeControllerSlot", 1, 4},
                                   {"zrvIdeControllerSlot", 1, 4}};
// Guards the object layout: the sizes in each table must add up to the fixed total. For the
// controller that is 4 + 4 + 50 + 20 + 4 = 82.
static_assert(dataSize(kMibItems) == 12 && dataSize(kCntrlItems) == 82 && dataSize(kDiskItems) == 177 &&
              dataSize(kCdItems) == 51 && dataSize(kIdItems) == 135 && dataSize(kLogdrvItems) == 544 &&
              dataSize(kTrapItems) == 272,
              "registry object data sizes");

// One PCI function accepted as a controller. Its position in the table plus one is the controller
// number that makeController looks up.
struct TableEntry {
  unsigned bus, device, function;
  int slot;
  uint32_t subsystem;
};

// A plain disk together with the status last published for it. plainStatusPass reopens the path at
// each poll and compares the new status with this one.
struct DiskNode {
  int controller, drive, status, condition;
  std::string path; // plain disks
};

// Only plain disks are put in the disks list; members and spares of the RAID controller are
// followed in drives instead.
struct ControllerNode {
  int index, condition = 2, slot = 0;
  std::vector<DiskNode> disks;
};

// What is known of one drive between polls, indexed by the zero-based drive number while the drive
// field holds that number plus one. raw is the last state word taken from the controller, and
// lastSeen is the poll that last reported the drive.
struct DriveEntry {
  bool used = false;
  int controller = 1, drive = 0, array = -1, position = -1;
  uint32_t raw = 0, previous = 0;
  int lastSeen = 0;
};

std::vector<TableEntry> table;
std::map<int, ControllerNode> controllers;
bool raidPresent = false;
// Stays 0 while no RAID driver has answered; otherwise it holds the mode of the dialect that did.
// It decides which status pass a poll runs and how ATAPI controllers are numbered.
int raidMode = 0;
Dialect dialect = kNewDialect;
int pollCount = 0;
bool discovered = false;
DriveEntry drives[4];
// The Info vectors hold the latest answers and the Copy vectors those of the poll before, so that
// a status pass can tell what changed.
std::vector<uint8_t> raidInfo, spareInfo, raidCopy, spareCopy;
struct {
  int index = 1, condition = 2, slot = 0;
  std::string model = "AMI Controller", version;
} raidController;
// Numbers the trap object files and wraps to 0 after 65535. By then the queue below has long
// dropped this run's low numbers, so a wrapped name does not meet a file it still keeps.
uint16_t trapCounter = 0;
std::deque<std::string> trapFiles;
// Numbers the "id" objects from 1 across all ATAPI devices, whatever controller they are on.
int atapiCount = 0;

std::string path(const std::string &name) { return std::string(kDir) + "/" + name; }
// Appends each index after a dot: indexed("disk", {1, 3}) gives "ide/disk.1.3".
std::string indexed(const char *family, std::initializer_list<int> indexes) {
  std::string p = path(family);
  for (int i : indexes) p += "." + std::to_string(i);
  return p;
}

// Reads a fixed-width field that need not end in a zero byte: it stops at the first zero or after
// n bytes, turns unprintable bytes into blanks and strips the blanks at both ends. A field of
// blanks gives an empty string.
std::string trimmed(const uint8_t *bytes, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && bytes[i]; ++i) s += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t start = s.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : s.substr(start);
}

// ---------------------------------------------------------------- controllers

void buildControllerTable() {
  for (const LspciFunction &f : parseLspci(runLspci())) {
    bool ide = f.line.find("IDE") != std::string::npos, raid = f.line.find("RAID") != std::string::npos;
    if (!ide && !raid) continue;
    // Offset 0x2C of PCI configuration space holds the subsystem vendor and device numbers.
    uint32_t subsystem = subsystemWord(f.config + 0x2C);
    raidPresent = false;
    // A function described as IDE is always taken; one described only as RAID is taken only when
    // its subsystem number is the supported one.
    if (!ide && subsystem != kRaidSubsystem) continue;
    if (subsystem == kRaidSubsystem) raidPresent = true;
    // A lookup result of 255 is stored as slot 0.
    int slot = lookupSlot(f.bus, f.device, false);
    table.push_back({f.bus, f.device, f.function, slot == 255 ? 0 : slot, subsystem});
  }
}

// The RAID option ROM's version text, searched in the system memory 0xC0000-0xEFFFF.
std::string raidBiosVersion(uint32_t subsystem) {
  // The two supported ROM families differ in the name near the start of the image and in the text
  // that precedes the version.
  const char *name = subsystem == kRaidSubsystem ? "MegaRAID" : "HyperDisk";
  const std::string marker = subsystem == kRaidSubsystem
                                 ? "IDE RAID BIOS Version "
                                 : "Integrated Ultra ATA-100 Dual Channel IDE Controller\n\r(C)AMI, USA Version ";
  std::vector<uint8_t> block(8192);
  for (uint64_t at = 0xC0000; at < 0xF0000; at += block.size()) {
    // An unreadable block is passed over, so one bad region does not end the search.
    if (hwio_phys_read(at, block.data(), block.size()) != 0) continue;
    // Option ROM images start on 2 KiB boundaries with the bytes 55 AA, so an 8 KiB block has four
    // candidates, at 0, 2048, 4096 and 6144. The product name is expected 6 bytes into the image.
    for (size_t image = 0; image + 16 < block.size(); image += 2048) {
      if (block[image] != 0x55 || block[image + 1] != 0xAA ||
          std::memcmp(&block[image + 6], name, std::strlen(name)) != 0)
        continue;
      auto it = std::search(block.begin(), block.end(), marker.begin(), marker.end());
      if (it == block.end()) continue;
      size_t from = static_cast<size_t>(it - block.begin()) + marker.size();
      // Takes at most 13 characters after the marker, fewer if the block ends sooner.
      return std::string(reinterpret_cast<char *>(&block[from]), std::min<size_t>(13, block.size() - from));
    }
  }
  return {};
}

void makeController(int index) {
  // Callers ask for the controller once per disk, so repeated calls must do nothing after the
  // first success.
  if (controllers.count(index)) return;
  const TableEntry *entry = nullptr;
  // With a RAID driver active, number 1 belongs to the RAID function wherever it stands in the
  // table. Other numbers, and number 1 without RAID, are plain positions: 2 means table[1].
  if (index == 1 && raidMode != 0) {
    for (const TableEntry &e : table)
      if (e.subsystem == kRaidSubsystem) entry = &e;
  }
  if (!entry && index >= 1 && static_cast<size_t>(index) <= table.size()) entry = &table[static_cast<size_t>(index) - 1];
  uint32_t subsystem = entry ? entry->subsystem : 0;
  ControllerText text = controllerText(subsystem);
  obj *o = makeObject(indexed("cntrl", {index}), true, kCntrlItems);
  // No node is recorded without an object, so the next disk on this controller tries again.
  if (!o) return;
  setInt(o, 0, index);
  setInt(o, 1, 2);
  setText(o, 2, text.model);
  std::string firmware = text.firmware;
  // The RAID controller's firmware text comes from its option ROM instead of from controllerText.
  if (subsystem == kRaidSubsystem) {
    raidPresent = true;
    firmware = raidBiosVersion(subsystem);
  }
  setText(o, 3, firmware);
  setInt(o, 4, entry ? entry->slot : 0);
  log_data(o);
  ControllerNode node;
  node.index = index;
  node.slot = entry ? entry->slot : 0;
  controllers[index] = node;
}

// ---------------------------------------------------------------- plain disks

int smartCheck(int fd) {
  // The four bytes ahead of the data buffer are the drive command's header: SMART command B0,
  // sector number, feature and sector count. Feature D0 reads the attribute values and D1, further
  // down, their thresholds; the 512 bytes of answer follow the header, hence the + 4 at the end.
  uint8_t values[4 + 512] = {0xB0, 0x00, 0xD0, 0x01};
  if (hwio_ioctl(fd, kDriveCmd, values) != 0) {
    std::fprintf(stderr, "SMART_READ_VALUES failed.\n");
    // A failed read counts as status 4, the same value plainStatusPass gives a disk it cannot
    // open.
    return 4;
  }
  uint8_t thresholds[4 + 512] = {0xB0, 0x00, 0xD1, 0x01};
  if (hwio_ioctl(fd, kDriveCmd, thresholds) != 0) {
    std::fprintf(stderr, "SMART_READ_THRESHOLDS failed.\n");
    return 4;
  }
  return smartStatus(values + 4, thresholds + 4);
}

void diskStatusChange(DiskNode &d, int status);

// Publishes one disk and starts watching it. The object is filled with status and condition 4
// first and improved only once the identify data has been read, so a disk that cannot be opened or
// identified is still published, with 4.
void plainDisk(char letter) {
  DrivePlace p = drivePlace(letter);
  makeController(p.controller);
  obj *o = makeObject(indexed("disk", {p.controller, p.drive}), true, kDiskItems);
  if (!o) return;
  setInt(o, 0, p.controller);
  setInt(o, 1, p.drive);
  setInt(o, 5, 4);
  setInt(o, 6, 4);
  setInt(o, 10, p.channel + 1);
  setInt(o, 11, p.unit + 1);
  // Neither a logical drive member nor a spare: in these two items 2 means yes and 3 means no.
  setInt(o, 12, 3);
  setInt(o, 13, 3);
  DiskNode node{p.controller, p.drive, 4, 4, std::string("/dev/hd") + letter};
  int fd = hwio_open(node.path.c_str(), O_RDONLY);
  if (fd >= 0) {
    uint8_t id[512] = {};
    int rc = hwio_ioctl(fd, kGetIdentity, id);
    if (rc != 0) {
      std::fprintf(stderr, "HDIO_GET_IDENTITY failed: status = %d\n", rc);
    } else {
      // Identify data keeps the serial number at byte 20, the firmware revision at byte 46 and the
      // model at byte 54. A leading zero byte means the field was not supplied, and the item is
      // then left unset.
      if (id[20]) setText(o, 4, trimmed(id + 20, 20)); else std::fprintf(stderr, "drive serial number is null\n");
      if (id[46]) setText(o, 3, trimmed(id + 46, 8)); else std::fprintf(stderr, "drive firmware rev is null\n");
      if (id[54]) setText(o, 2, trimmed(id + 54, 40)); else std::fprintf(stderr, "drive model is null\n");
      uint32_t sectors;
      std::memcpy(&sectors, id + 120, 4);
      // Bytes 120 to 123 count 512-byte sectors, and 2048 of them make a megabyte: 78140160
      // sectors are published as 38154.
      setInt(o, 7, static_cast<int32_t>(sectors / 2048));
      setInt(o, 9, transferMode(id));
      // Bit 0 of word 82 (byte 164) says SMART is supported and bit 0 of word 85 (byte 170) that
      // it is enabled; both are needed.
      bool smart = (id[164] & 1) && (id[170] & 1);
      setInt(o, 8, smart ? 2 : 3);
      // A disk without SMART keeps this 2, since there is nothing to judge it by at discovery.
      node.status = 2;
      if (smart) node.status = smartCheck(fd);
      node.condition = conditionOf(node.status);
      setInt(o, 5, node.status);
      setInt(o, 6, node.condition);
    }
    hwio_close(fd);
  }
  log_data(o);
  DriveEntry &e = drives[p.drive - 1];
  // RAID discovery runs earlier in the same poll, and an entry it made is kept as it is.
  if (!e.used) {
    e.used = true;
    e.controller = p.controller;
    e.drive = p.drive;
    e.raw = 0;
    e.lastSeen = pollCount;
  }
  auto it = controllers.find(p.controller);
  if (it == controllers.end())
    std::fprintf(stderr, "controller %d not found\n", p.controller);
  else
    it->second.disks.push_back(node);
}

void atapiDevice(char letter, int type) {
  DrivePlace p = drivePlace(letter);
  // With RAID active, controller number 1 is the RAID controller, so the others move up by one.
  int controller = p.controller + (raidMode != 0 ? 1 : 0);
  obj *o = makeObject(indexed("cd", {controller, p.drive}), true, kCdItems);
  if (!o) return;
  std::string text, model, firmware;
  // The kernel gives the identify data as hexadecimal text in groups. The white space is dropped
  // and the digits are read in pairs, so "4d54" becomes the characters M and T.
  if (readHostFile(std::string("/proc/ide/hd") + letter + "/identify", text, 65536)) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text)
      if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
      unsigned v = 0;
      if (std::sscanf(digits.substr(i, 2).c_str(), "%2x", &v) != 1) break;
      // Unprintable bytes become blanks, so the search below for the first visible character
      // passes over the binary words ahead of the serial number.
      bytes.push_back(static_cast<uint8_t>((v >= 0x20 && v < 0x7F) ? v : ' '));
    }
    // Counting starts at the first character that shows (the serial number's start).
    size_t first = 0;
    while (first < bytes.size() && !std::isgraph(bytes[first])) ++first;
    // The offsets are distances from the serial number at byte 20: firmware at 46 is 26 further
    // on, and the model at 54 is 34. Data too short for a field leaves it empty.
    if (first + 26 + 8 <= bytes.size()) firmware = trimmed(&bytes[first + 26], 8);
    if (first + 34 + 16 <= bytes.size()) model = trimmed(&bytes[first + 34], 16);
  }
  int32_t ints[] = {controller, p.drive};
  setInt(o, 0, ints[0]);
  setInt(o, 1, ints[1]);
  setText(o, 2, model);
  setText(o, 3, firmware);
  setInt(o, 4, type);
  setInt(o, 5, 1);
  setInt(o, 6, p.channel + 1);
  setInt(o, 7, p.unit + 1);
  log_data(o);
  // A second object describes the same device in the identification group, under a running number
  // instead of the controller and drive numbers.
  obj *ident = makeObject(indexed("id", {++atapiCount}), true, kIdItems);
  if (!ident) return;
  setInt(ident, 0, p.drive);
  setText(ident, 1, model);
  setText(ident, 3, firmware);
  setInt(ident, 4, 2);
  setInt(ident, 6, type);
  setInt(ident, 7, 1);
  setInt(ident, 8, 2);
  setInt(ident, 9, 2);
  setInt(ident, 10, 1);
  log_data(ident);
}

void plainScan() {
  for (char letter = 'a'; letter <= 'h'; ++letter) {
    std::string media;
    // A letter without a media file has no device. The kind is matched as a prefix because the
    // file's text ends in a newline.
    if (!readHostFile(std::string("/proc/ide/hd") + letter + "/media", media, 512)) continue;
    if (media.rfind("disk", 0) == 0) plainDisk(letter);
    else if (media.rfind("cdrom", 0) == 0) atapiDevice(letter, 7);
    else if (media.rfind("tape", 0) == 0) atapiDevice(letter, 3);
  }
}

// Looks a one-based drive number up in the latest spare pool, whose records count from zero: a
// record holding 2 matches drive 3. Without a complete pool the answer is no, and at most four
// records are read whatever count the pool claims.
bool isSpare(int drive) {
  if (spareInfo.size() < static_cast<size_t>(kSpareLength)) return false;
  uint32_t count;
  std::memcpy(&count, spareInfo.data(), 4);
  for (uint32_t k = 0; k < std::min<uint32_t>(count, 4); ++k) {
    uint32_t n;
    std::memcpy(&n, &spareInfo[4 + kDriveRecord * k], 4);
    if (n + 1 == static_cast<uint32_t>(drive)) return true;
  }
  return false;
}

// Republishes a disk with its new status and raises trap 14004. Plain and RAID disks share it, so
// the object is found by controller and drive number alone.
void diskStatusChange(DiskNode &d, int status) {
  std::string p = indexed("disk", {d.controller, d.drive});
  obj *o = findObject(p);
  if (!o) {
    std::fprintf(stderr, "can't find obj, path = %s\n", p.c_str());
    // The node keeps its old status here, so for a plain disk the next poll sees the difference
    // again and retries.
    return;
  }
  d.status = status;
  d.condition = conditionOf(status);
  setInt(o, 5, status);
  setInt(o, 6, d.condition);
  bool spare = isSpare(d.drive);
  setInt(o, 13, spare ? 2 : 3);
  setInt(o, 12, spare ? 3 : 2);
  log_data(o);
  // Positions in kDiskItems that go with the trap: controller, drive, model, firmware, serial
  // number, status, channel and unit.
  static const int32_t items[] = {0, 1, 2, 3, 4, 5, 10, 11};
  agent_send_trap(o, items, 8, "ATA Disk Status Changes\n", 14004);
}

void plainStatusPass() {
  for (auto &[index, c] : controllers) {
    // The controller takes the highest value among its disks, never below 2: disks at 2, 4 and 2
    // give 4.
    int condition = 2;
    for (DiskNode &d : c.disks) {
      int status;
      int fd = hwio_open(d.path.c_str(), O_RDONLY);
      if (fd < 0) {
        std::fprintf(stderr, "Open disk %s failed\n", d.path.c_str());
        status = 4;
      } else {
        status = smartCheck(fd);
        hwio_close(fd);
      }
      // diskStatusChange stores the new status in the node, so a lasting failure raises one trap
      // and not one at each poll.
      if (status != d.status) diskStatusChange(d, status);
      condition = std::max(condition, status);
    }
    if (condition != c.condition) {
      // Stored before the object is looked up, so a missing object is reported once per change.
      c.condition = condition;
      std::string p = indexed("cntrl", {index});
      if (obj *o = findObject(p)) {
        setInt(o, 1, condition);
        log_data(o);
      } else {
        std::fprintf(stderr, "can't find obj, path = %s\n", p.c_str());
      }
    }
  }
}

// ---------------------------------------------------------------- IDE RAID

// One private command on the open RAID node; the answer (n bytes) or empty on failure.
std::vector<uint8_t> raidCommand(int fd, const Dialect &d, int code, int n) {
  // The record must hold the answer as well as the request: buildRecord fills in the request, and
  // the driver's answer is read back from kAnswerOffset. Callers take an empty vector for failure,
  // so n must be greater than zero.
  std::vector<uint8_t> record(static_cast<size_t>(d.size));
  buildRecord(record.data(), d, code, n);
  if (hwio_ioctl(fd, 1, record.data()) != 0) return {};
  return std::vector<uint8_t>(record.begin() + kAnswerOffset, record.begin() + kAnswerOffset + n);
}

uint32_t u32(const std::vector<uint8_t> &b, size_t at) { return answerWord(b.data(), b.size(), at); }
int arrayCount(const std::vector<uint8_t> &info) { return zrv::ide::arrayCount(info.data(), info.size()); }
int memberCount(const std::vector<uint8_t> &info, int p) { return zrv::ide::memberCount(info.data(), info.size(), p); }
int spareCount(const std::vector<uint8_t> &spares) { return zrv::ide::spareCount(spares.data(), spares.size()); }
// Callers skip a negative result. Any other result is used to index drives, so it must lie between
// 0 and 3.
int driveNumber(const std::vector<uint8_t> &b, size_t at) { return zrv::ide::driveNumber(b.data(), b.size(), at); }

// Publishes one drive record, whose layout is the same in the array list and in the spare pool;
// the last argument tells which list it came from.
void raidDisk(const std::vector<uint8_t> &b, size_t at, bool spare) {
  int n = driveNumber(b, at);
  if (n < 0) return;
  makeController(1);
  obj *o = makeObject(indexed("disk", {1, n + 1}), true, kDiskItems);
  if (!o) return;
  const uint8_t *r = &b[at];
  setInt(o, 0, 1);
  setInt(o, 1, n + 1);
  setText(o, 2, trimmed(r + 4, 80));
  setText(o, 3, trimmed(r + 126, 10));
  setText(o, 4, trimmed(r + 85, 40));
  uint32_t state = u32(b, at + 141);
  int status = raidDiskStatus(state, true);
  setInt(o, 5, status);
  setInt(o, 6, conditionOf(status));
  setInt(o, 7, static_cast<int32_t>(u32(b, at + 145) / 2048));
  setInt(o, 8, r[153] ? 2 : 3);
  setInt(o, 9, static_cast<int32_t>(u32(b, at + 137) + 2));
  // Two drives share a channel, and both items start at 2: drive 0 gives 2 and 2, drive 1 gives 2
  // and 3, drive 2 gives 3 and 2, drive 3 gives 3 and 3.
  setInt(o, 10, n / 2 + 2);
  setInt(o, 11, n % 2 + 2);
  setInt(o, 12, spare ? 3 : 2);
  setInt(o, 13, spare ? 2 : 3);
  log_data(o);
}

// The ids are raw byte values and not digits: members 0 and 2 give the bytes 01 and 03. Adding one
// keeps a zero byte out of the text. A drive listed twice appears once, and four ids are the
// limit.
std::string driveIds(const std::vector<uint8_t> &info, int p) {
  std::string ids;
  for (int k = 0; k < memberCount(info, p); ++k) {
    int n = driveNumber(info, memberAt(p, k));
    if (n >= 0 && ids.find(static_cast<char>(n + 1)) == std::string::npos && ids.size() < 4) ids += static_cast<char>(n + 1);
  }
  return ids;
}

std::string spareIds(const std::vector<uint8_t> &info, int p) {
  uint32_t level = u32(info, arrayAt(p));
  std::string ids;
  // Spares are listed only for these two raw levels, which logicalDrive publishes as 3 and 4.
  if (level != 2 && level != 3) return ids;
  for (int k = 0; k < spareCount(spareInfo); ++k) {
    int n = driveNumber(spareInfo, spareAt(k));
    if (n >= 0) ids += static_cast<char>(n + 1);
  }
  return ids;
}

void logicalDrive(int p) {
  obj *o = makeObject(indexed("logdrv", {1, p + 1}), true, kLogdrvItems);
  if (!o) return;
  setInt(o, 0, 1);
  setInt(o, 1, p + 1);
  setInt(o, 2, static_cast<int32_t>(u32(raidInfo, arrayAt(p)) + 1));
  setInt(o, 3, static_cast<int32_t>(u32(raidInfo, arrayAt(p) + 20) / 2048));
  int status = logicalDriveStatus(u32(raidInfo, arrayAt(p) + 4));
  setInt(o, 4, status);
  setInt(o, 5, logicalDriveCondition(status));
  setText(o, 6, driveIds(raidInfo, p));
  // The stripe size is counted in sectors and published in kilobytes: 128 becomes 64.
  setInt(o, 7, static_cast<int32_t>(u32(raidInfo, arrayAt(p) + 8) / 2));
  setText(o, 8, spareIds(raidInfo, p));
  // No drive is rebuilding; logicalDriveChange later puts a drive number here when one is.
  setInt(o, 9, -1);
  log_data(o);
}

bool fetchRaid(int fd) {
  const bool isNew = dialect.mode == 2;
  std::vector<uint8_t> info = raidCommand(fd, dialect, kRaidInfo, kRaidInfoLength);
  if (info.empty()) {
    std::fprintf(stderr, isNew ? "get_raid_info_new error\n" : "get_raid_info error\n");
    return false;
  }
  std::vector<uint8_t> spares = raidCommand(fd, dialect, kSparePool, kSpareLength);
  if (spares.empty()) {
    std::fprintf(stderr, isNew ? "get_sparepool_info_new error\n" : "get_sparepool_info error\n");
    return false;
  }
  // Replaced only after both commands have succeeded, so arrays and spares always come from the
  // same round and a failure leaves the earlier pair in place.
  raidInfo = std::move(info);
  spareInfo = std::move(spares);
  return true;
}

void raidDiscovery() {
  int fd = hwio_open("/dev/sda", O_RDONLY);
  if (fd < 0) return;
  uint8_t inquiry[96];
  // The top bit of inquiry byte 1 marks a removable medium, which rules the device out as the RAID
  // node.
  if (do_inquiry(fd, inquiry, 96) != 0 || (inquiry[1] & 0x80)) {
    hwio_close(fd);
    return;
  }
  // The new dialect is tried first, and the first one whose probe is answered is used for every
  // later command.
  for (const Dialect *d : {&kNewDialect, &kOldDialect}) {
    std::vector<uint8_t> probe = raidCommand(fd, *d, kProbe, kProbeLength);
    if (probe.empty()) {
      std::printf("DriverProbe call failed\n");
      continue;
    }
    uint16_t index;
    std::memcpy(&index, &probe[8], 2);
    std::printf("Probe Information => %s, Controller Index = %d\n", trimmed(probe.data(), 8).c_str(), index);
    raidMode = d->mode;
    dialect = *d;
    if (d->mode == 2) {
      std::vector<uint8_t> v = raidCommand(fd, *d, kDriverVersion, kVersionLength);
      if (v.empty()) {
        std::printf("GetDriverVersion call failed\n");
      } else {
        uint16_t major, minor;
        uint32_t build;
        std::memcpy(&major, &v[0], 2);
        std::memcpy(&minor, &v[2], 2);
        std::memcpy(&build, &v[4], 4);
        std::printf("Driver Version is %1d.%1d-%1ld\n", major, minor, static_cast<long>(build));
      }
    }
    break;
  }
  std::fflush(stdout);
  if (raidMode == 0) {
    hwio_close(fd);
    return;
  }
  std::vector<uint8_t> info = raidCommand(fd, dialect, kControllerInfo, kControllerLength);
  if (info.empty()) {
    std::fprintf(stderr, raidMode == 2 ? "get_controller_info_new error\n" : "get_controller_info error\n");
    // Without controller information the agent carries on as if there were no RAID, so later polls
    // take the plain path.
    raidMode = 0;
    hwio_close(fd);
    return;
  }
  int records = controllerRecords(info.data(), info.size());
  for (int k = 0; k < records; ++k) {
    size_t at = static_cast<size_t>(kControllerRecord) * static_cast<size_t>(k);
    // A zero word here ends the list before the counted number of records.
    if (u32(info, at + 6) == 0) break;
    uint16_t index, major, minor;
    std::memcpy(&index, &info[at + 4], 2);
    std::memcpy(&major, &info[at + 28], 2);
    std::memcpy(&minor, &info[at + 30], 2);
    raidController.index = index + 1;
    raidController.version = std::to_string(major) + "." + std::to_string(minor);
    makeController(1);
  }
  // raidMode stays set on this failure, so later polls still ask the controller for its lists.
  if (!fetchRaid(fd)) {
    hwio_close(fd);
    return;
  }
  for (int p = 0; p < arrayCount(raidInfo); ++p)
    for (int k = 0; k < memberCount(raidInfo, p); ++k) {
      int n = driveNumber(raidInfo, memberAt(p, k));
      if (n < 0) continue;
      raidDisk(raidInfo, memberAt(p, k), false);
      // The state starts at 0 and not at what was just read, so a member found in another state is
      // reported as a change by the first status pass.
      drives[n] = {true, 1, n + 1, p, k, 0, 0, pollCount};
    }
  // makeController may have set raidPresent on recognising the subsystem, so it has to run before
  // this test.
  if (raidPresent)
    for (int p = 0; p < arrayCount(raidInfo); ++p) logicalDrive(p);
  for (int k = 0; k < spareCount(spareInfo); ++k) {
    int n = driveNumber(spareInfo, spareAt(k));
    if (n < 0) continue;
    raidDisk(spareInfo, spareAt(k), true);
    drives[n] = {true, 1, n + 1, -1, -1, raidMode == 2 ? 13u : 0u, 0, pollCount};
  }
  // The baseline for the first status pass; agent_poll renews both copies after each pass.
  raidCopy = raidInfo;
  spareCopy = spareInfo;
  hwio_close(fd);
}

// RAID disks have no lasting DiskNode, so a temporary one carries the two numbers that
// diskStatusChange needs to find the object.
void raidDiskChange(int drive, uint32_t state) {
  DiskNode d{1, drive, 0, 0, {}};
  diskStatusChange(d, raidDiskStatus(state, false));
}

// Updates the logical drive's object, then writes a numbered trap object and raises trap 14005
// from it. rebuilding is a one-based drive number, or -1 for none.
void logicalDriveChange(int p, uint32_t status, int rebuilding) {
  std::string name = indexed("logdrv", {1, p + 1});
  obj *o = findObject(name);
  if (!o) {
    std::fprintf(stderr, "can't find obj, path = %s\n", name.c_str());
    return;
  }
  int value = logicalDriveStatus(status);
  setInt(o, 9, rebuilding);
  setInt(o, 4, value);
  setInt(o, 5, logicalDriveCondition(value));
  // Current members are added to the ids already published and none are removed, so a drive that
  // has dropped out of the array stays listed, up to four in all.
  std::string ids = getText(o, 6);
  for (char c : driveIds(raidInfo, p))
    if (ids.find(c) == std::string::npos && ids.size() < 4) ids += c;
  setText(o, 6, ids);
  setText(o, 8, spareIds(raidInfo, p));
  log_data(o);
  std::string trapPath = path("trap14005." + std::to_string(trapCounter++));
  // This object is freed at the end of the function, unlike the device objects, so it must not be
  // used after the trap is sent.
  obj *t = makeObject(trapPath, true, kTrapItems, false);
  if (!t) return;
  setText(t, 0, raidController.model);
  setInt(t, 1, raidController.slot);
  setInt(t, 2, 1);
  setInt(t, 3, p + 1);
  setInt(t, 4, value);
  log_data(t);
  trapFiles.push_back(trapPath);
  // Keeps the directory bounded: the 65th file pushes out the oldest, which is deleted from disk
  // as well as from the queue.
  if (trapFiles.size() > kTrapFileCap) {
    agentlog_fprintf(stderr, "%s: trap file %s dropped, at most %zu are kept\n", prog_name, trapFiles.front().c_str(),
                     kTrapFileCap);
    unlink(trapFiles.front().c_str());
    trapFiles.pop_front();
  }
  static const int32_t items[] = {0, 1, 2, 3, 4};
  agent_send_trap(t, items, 5, "IDE Logical Drive Status Changes\n", 14005);
  std::free(t);
}

void raidRefresh() {
  int fd = hwio_open("/dev/sda", O_RDONLY);
  if (fd < 0) return;
  // The result can be ignored because a failed fetch keeps the old lists. The status pass then
  // finds them equal to the copies and still counts their drives as seen.
  fetchRaid(fd);
  hwio_close(fd);
}

// Compares the fresh lists with the last poll's, raises the traps and works out the controller's
// condition. Arrays come first, then spares, then drives that neither list mentioned.
void raidStatusPass() {
  int condition = 2;
  for (int p = 0; p < arrayCount(raidInfo); ++p) {
    uint32_t status = u32(raidInfo, arrayAt(p) + 4);
    // An array beyond the previous list has no earlier status to compare with, so it raises
    // nothing here.
    if (p < arrayCount(raidCopy) && status != u32(raidCopy, arrayAt(p) + 4)) logicalDriveChange(p, status, -1);
    for (int k = 0; k < memberCount(raidInfo, p); ++k) {
      int n = driveNumber(raidInfo, memberAt(p, k));
      if (n < 0) continue;
      DriveEntry &e = drives[n];
      uint32_t state = u32(raidInfo, memberAt(p, k) + 141);
      e.previous = e.raw;
      if (state != e.raw) {
        raidDiskChange(n + 1, state);
        // A member entering state 14 marks its logical drive as rebuilding onto that drive. This
        // comes after the array's own comparison above, which writes -1, so the drive number is
        // what remains in the object.
        if (state == 14) logicalDriveChange(p, 14, n + 1);
      }
      e.used = true;
      e.raw = state;
      e.lastSeen = pollCount;
      condition = std::max(condition, raidCondition(status));
    }
  }
  for (int k = 0; k < spareCount(spareInfo); ++k) {
    int n = driveNumber(spareInfo, spareAt(k));
    if (n < 0) continue;
    DriveEntry &e = drives[n];
    uint32_t state = u32(spareInfo, spareAt(k) + 141);
    e.previous = e.raw;
    e.raw = state;
    e.lastSeen = pollCount;
    condition = std::max(condition, raidCondition(state));
  }
  for (int n = 0; n < 4; ++n) {
    DriveEntry &e = drives[n];
    if (!e.used) continue;
    e.previous = e.raw;
    // A drive last seen in poll 7 is kept in poll 8, as 7 < 7 is false, and set to 2 in poll 9, as
    // 7 < 8. From poll 10 on raw is already 2, so the change is raised once.
    if (e.lastSeen < pollCount - 1) e.raw = 2; // not in the last two reports: failed
    if (e.raw != e.previous) raidDiskChange(n + 1, e.raw);
  }
  if (condition != raidController.condition) {
    raidController.condition = condition;
    std::string name = indexed("cntrl", {1});
    if (obj *o = findObject(name)) {
      setInt(o, 1, condition);
      log_data(o);
    } else {
      std::fprintf(stderr, "can't find obj, path = %s\n", name.c_str());
    }
  }
}

} // namespace

extern "C" {

void agent_usage(const char *name) { printStorageUsage(name); }

int agent_options(int argc, char **argv) {
  if (parseStorageOptions(argc, argv) != 0) return -1;
  // The directory has to exist before the first object is written into it. Options are parsed
  // earlier still, so a bad command line leaves nothing behind.
  create_dir(kDir, 1);
  agent_startup_sleep();
  obj *mib = makeObject(path("mib"), false, kMibItems);
  if (mib) {
    // The MIB revision is published as 1.6, with a condition of 2 that later polls do not touch.
    setInt(mib, 0, 1);
    setInt(mib, 1, 6);
    setInt(mib, 2, 2);
    log_data(mib);
  }
  agent_arm_alarm(1);
  return 0;
}

int agent_poll(void) {
  agent_arm_alarm(0);
  ++pollCount;
  if (!discovered) {
    // Set before the work starts, so discovery runs once even if it finds nothing.
    discovered = true;
    // The order matters: makeController needs the table, and plainScan needs raidMode settled,
    // because it shifts the ATAPI controller numbers and decides which function is controller 1.
    buildControllerTable();
    raidDiscovery();
    plainScan();
  } else if (raidMode != 0) {
    raidRefresh();
    raidStatusPass();
    // Copied only after the pass, which needs the previous poll's lists for its comparison.
    raidCopy = raidInfo;
    spareCopy = spareInfo;
  } else {
    plainStatusPass();
  }
  agent_log_first_full_poll(); // the discovery, in the first poll, writes every device's objects
  agent_arm_alarm(1);
  return 0;
}

void agent_cleanup(void) {
  delete_obj(&agent_obj_Q, nullptr, 0);
  // A relative name, so it must be dealt with before the change of directory below.
  if (is_empty_dir("stsys")) rmdir("stsys");
  std::string root = zrv::hostPath("/var/spool/zorvan/storage/registry");
  // The trap object files stay: the directory goes only when nothing is left in it.
  std::string dir = root + "/" + kDir;
  if (is_empty_dir(dir.c_str())) rmdir(dir.c_str());
  // Steps out of the registry directory before trying to remove it; a failure is ignored, as the
  // removal is attempted either way.
  if (chdir("/") != 0) {
  }
  if (is_empty_dir(root.c_str())) rmdir(root.c_str());
}

} // extern "C"

// The program: the frame runs it and calls back the four functions above.
int main(int argc, char **argv) { return agent_frame_main(argc, argv); }
