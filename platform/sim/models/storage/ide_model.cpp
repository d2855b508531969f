// Simulated IDE controllers, ATA disks and ATAPI devices (/dev/hdX with HDIO_GET_IDENTITY and the
// SMART commands of HDIO_DRIVE_CMD, /proc/ide/hdX/media and identify), and the integrated IDE RAID
// controller whose outside driver presents the arrays as /dev/sda and answers its private commands
// (two dialects) through SCSI_IOCTL_SEND_COMMAND, with its option ROM in the memory image.
//
// Server file section "ide":
//   "controllers": [ { "bus", "device", "function", "slot", "vendor", "device_id",
//                      "subsystem_vendor", "subsystem_id", "name" } ]
//   "drives": [ { "name": "hda", "media": "disk"|"cdrom"|"tape", "model", "serial", "firmware",
//                 "sectors", "udma": 5, "smart": true,
//                 "attributes": [ [id, value, threshold], ... ] } ]
//   "raid": { "dialect": "new"|"old", "controller_index": 0, "version": [2, 31],
//             "rom": "MegaRAID", "rom_version": "2.31.01 2005",
//             "drives": [ { "number": 0, "model", "serial", "firmware", "mode": 3, "state": 0,
//                           "sectors", "smart": true } ],
//             "arrays": [ { "level": 1, "status": 0, "stripe": 128, "number": 0, "sectors",
//                           "members": [0, 1] } ],
//             "spares": [2] }
//
// `zrvsim ctl ide ...`: smart <hdX> <id> <value>; fail|recover <hdX>;
// raid drive <n> <state>; raid array <position> <status>; raid spare <n> on|off.
#include "pci_inventory.h"

#include "model_registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace zrv::sim::storage {
namespace {

using json = nlohmann::json;

// Linux request numbers for HDIO_GET_IDENTITY, HDIO_DRIVE_CMD and SCSI_IOCTL_SEND_COMMAND. Callers
// pass them as plain numbers, so they have to match the kernel's values.
constexpr unsigned long kGetIdentity = 0x030D;
constexpr unsigned long kDriveCmd = 0x031F;
constexpr unsigned long kSendCommand = 1;
// A positive ioctl result for a private command that is unknown or in the wrong dialect, which
// keeps it apart from the negative errno values used for bad addresses and unsupported requests.
constexpr int kFailure = 2;

struct Attribute {
  uint8_t id, value, threshold;
};

// One /dev/hdX as the server file describes it. After the build, control() changes only the failed
// flag and the attribute values, so the identify text written to /proc then stays correct.
struct IdeDrive {
  std::string name, media, model, serial, firmware;
  uint32_t sectors = 0;
  int udma = 5;
  bool smart = true, failed = false;
  std::vector<Attribute> attributes;
};

// 512 bytes of identify data; texts in reading order (as the driver hands them out).
std::vector<uint8_t> identify(const IdeDrive &d) {
  std::vector<uint8_t> id(512, 0);
  // Pads the field with spaces to its full width and cuts longer text at n, so a long model name
  // cannot run into the words behind it.
  auto text = [&](size_t at, const std::string &s, size_t n) {
    std::memset(&id[at], ' ', n);
    std::memcpy(&id[at], s.data(), std::min(n, s.size()));
  };
  // Stores word w low byte first at byte 2 * w; word 49 with 0x0F00 gives byte 98 = 0x00 and byte
  // 99 = 0x0F.
  auto word = [&](int w, uint16_t v) {
    id[2 * w] = static_cast<uint8_t>(v);
    id[2 * w + 1] = static_cast<uint8_t>(v >> 8);
  };
  // Any media text other than "disk" gets the packet device value, in which bit 15 is set.
  word(0, d.media == "disk" ? 0x0040 : 0x85C0);
  text(20, d.serial, 20);
  text(46, d.firmware, 8);
  text(54, d.model, 40);
  word(49, 0x0F00);
  word(51, 0x0200); // PIO timing mode 2 (byte 103)
  word(53, 0x0007);
  // The sector count spans two words, low half first: 0x04A85300 becomes word 60 = 0x5300 and word
  // 61 = 0x04A8.
  word(60, static_cast<uint16_t>(d.sectors));
  word(61, static_cast<uint16_t>(d.sectors >> 16));
  word(63, 0x0407); // multiword DMA 0-2 supported, mode 2 active
  word(64, 0x0003);
  // Word 82 reports SMART as supported and word 85 as enabled. Both follow the same flag that
  // HdFile tests before it answers a SMART command.
  word(82, d.smart ? 0x0001 : 0);
  word(85, d.smart ? 0x0001 : 0);
  // The low byte lists modes 0 to 5 as supported and the high byte marks the active one. With udma
  // 5 the word is 0x3F | 0x2000 = 0x203F; larger values count as 5, and 0 or less leaves the word
  // zero.
  if (d.udma > 0) word(88, static_cast<uint16_t>(0x3F | ((1u << (d.udma > 5 ? 5 : d.udma)) << 8)));
  return id;
}

struct RaidDrive {
  uint32_t number = 255, mode = 3, state = 0, sectors = 0;
  std::string model, serial, firmware;
  bool smart = true;
};
struct RaidArray {
  uint32_t level = 1, status = 0, stripe = 128, number = 0, sectors = 0;
  std::vector<uint32_t> members;
};

// State shared by the device nodes, their open files and the control command, each holding the
// same shared_ptr. The mutex covers all of it; the member functions do not lock, so their callers
// must hold it already.
struct IdeServer {
  std::mutex mutex;
  std::map<std::string, IdeDrive> drives;
  bool raid = false, newDialect = true;
  uint16_t controllerIndex = 0, versionMajor = 2, versionMinor = 31;
  std::vector<RaidDrive> raidDrives;
  std::vector<RaidArray> arrays;
  std::vector<uint32_t> spares;

  // The pointer leads into raidDrives, so it is valid only until that vector changes. With
  // duplicate numbers the first entry wins.
  RaidDrive *raidDrive(uint32_t n) {
    for (auto &d : raidDrives)
      if (d.number == n) return &d;
    return nullptr;
  }
  // Fills one 154-byte drive record at r. The fields are packed without alignment, hence memcpy
  // instead of typed stores. The caller must pass zeroed memory, because bytes 149 to 152 are not
  // written and an absent drive gets only its number.
  void putDrive(uint8_t *r, uint32_t n) {
    RaidDrive *d = raidDrive(n);
    if (!d) {
      // 255 marks an empty place. It appears for unused member and spare slots and also for a
      // listed number that matches no configured drive.
      uint32_t none = 255;
      std::memcpy(r, &none, 4);
      return;
    }
    std::memcpy(r, &d->number, 4);
    // The sizes include the closing zero: 80 characters from byte 4, 40 from byte 85 and 10 from
    // byte 126. Each text therefore ends right before the next field, the last one at byte 136
    // before the mode at 137.
    std::snprintf(reinterpret_cast<char *>(r + 4), 81, "%s", d->model.c_str());
    std::snprintf(reinterpret_cast<char *>(r + 85), 41, "%s", d->serial.c_str());
    std::snprintf(reinterpret_cast<char *>(r + 126), 11, "%s", d->firmware.c_str());
    std::memcpy(r + 137, &d->mode, 4);
    std::memcpy(r + 141, &d->state, 4);
    std::memcpy(r + 145, &d->sectors, 4);
    r[153] = d->smart ? 1 : 0;
  }
  // The answer of a private command; false when the command is unknown.
  bool privateCommand(uint32_t command, std::vector<uint8_t> &out) {
    // Each known command sizes and zeroes its own answer, so fields not set below read as zero.
    // SdaFile cuts the answer to the caller's buffer afterwards, so the sizes here are always the
    // full ones.
    switch (command) {
    case 1:
      out.assign(10, 0);
      std::memcpy(out.data(), "AMI IDE", 7);
      std::memcpy(&out[8], &controllerIndex, 2);
      return true;
    case 21: {
      // The old dialect does not have this command, so it fails there just like an unknown number.
      if (!newDialect) return false;
      out.assign(8, 0);
      uint16_t v[2] = {1, 2};
      uint32_t build = 7;
      std::memcpy(out.data(), v, 4);
      std::memcpy(&out[4], &build, 4);
      return true;
    }
    case 18: {
      out.assign(160, 0);
      uint32_t count = 1;
      int32_t present = 1;
      std::memcpy(&out[0], &count, 4);
      std::memcpy(&out[4], &controllerIndex, 2);
      std::memcpy(&out[6], &present, 4);
      std::memcpy(&out[28], &versionMajor, 2);
      std::memcpy(&out[30], &versionMinor, 2);
      return true;
    }
    case 2: {
      // The size is fixed for four arrays whatever the number configured: 3 bytes of head plus 4 *
      // 644 = 2579. One array record is 28 bytes of fields plus four drive records, 28 + 4 * 154 =
      // 644, so the second array starts at byte 647.
      out.assign(2579, 0);
      out[0] = static_cast<uint8_t>(std::min<size_t>(arrays.size(), 4));
      for (size_t a = 0; a < arrays.size() && a < 4; ++a) {
        uint8_t *r = &out[3 + 644 * a];
        const RaidArray &x = arrays[a];
        // The count is capped at the four drive records that fit, so the loop below reads no
        // member beyond the end of the vector.
        uint32_t members = static_cast<uint32_t>(std::min<size_t>(x.members.size(), 4));
        std::memcpy(r, &x.level, 4);
        std::memcpy(r + 4, &x.status, 4);
        std::memcpy(r + 8, &x.stripe, 4);
        std::memcpy(r + 16, &members, 4);
        std::memcpy(r + 20, &x.sectors, 4);
        std::memcpy(r + 24, &x.number, 4);
        // All four places are written even for a smaller array; a mirror of drives 0 and 1 gets
        // two full records and two that hold only 255. Left at zero, an unused place would look
        // like drive number 0.
        for (int k = 0; k < 4; ++k) putDrive(r + 28 + 154 * k, k < static_cast<int>(members) ? x.members[k] : 255);
      }
      return true;
    }
    case 19: {
      // A count of 4 bytes and four drive records, 4 + 4 * 154 = 620; spares beyond the fourth are
      // left out.
      out.assign(620, 0);
      uint32_t count = static_cast<uint32_t>(std::min<size_t>(spares.size(), 4));
      std::memcpy(out.data(), &count, 4);
      for (int k = 0; k < 4; ++k) putDrive(&out[4 + 154 * k], k < static_cast<int>(count) ? spares[k] : 255);
      return true;
    }
    default:
      return false;
    }
  }
};

class HdFile : public OpenFile {
public:
  HdFile(std::shared_ptr<IdeServer> s, std::string name) : s_(std::move(s)), name_(std::move(name)) {}
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    // at() finds the entry because a node is only created for a drive that is stored in the map,
    // and entries are never erased.
    IdeDrive &d = s_->drives.at(name_);
    if (request == kGetIdentity) {
      std::vector<uint8_t> id = identify(d);
      return caller.copyOut(arg, id.data(), id.size()) ? 0 : -EFAULT;
    }
    if (request == kDriveCmd) {
      uint8_t args[4];
      // The four argument bytes and the answer share one buffer at arg, so the arguments must be
      // read before the answer overwrites them.
      if (!caller.copyIn(arg, args, 4)) return -EFAULT;
      // Byte 0 is the ATA command, 0xB0 for SMART, and byte 2 its subcommand: 0xD0 reads the
      // attribute values, 0xD1 the thresholds. Anything else, a drive without SMART or a packet
      // device gets -EIO.
      if (args[0] != 0xB0 || (args[2] != 0xD0 && args[2] != 0xD1) || !d.smart || d.media != "disk") return -EIO;
      // The answer is a 4-byte head, whose first byte is the ATA status (0x50, ready without
      // error), followed by one 512-byte sector.
      std::vector<uint8_t> out(4 + 512, 0);
      out[0] = 0x50;
      uint8_t *table = &out[4];
      table[0] = 0x10;
      // The table has room for 30 entries of 12 bytes after its 2-byte revision, so further
      // attributes are dropped. Unused entries keep id 0.
      for (size_t i = 0; i < d.attributes.size() && i < 30; ++i) {
        uint8_t *e = table + 2 + 12 * i;
        e[0] = d.attributes[i].id;
        // Both tables put the id first, but the values go to bytes 3 and 4 (current and worst) and
        // the threshold to byte 1. Worst repeats current, so a value changed with "smart" shows up
        // in both.
        if (args[2] == 0xD0) {
          e[3] = d.attributes[i].value;
          e[4] = d.attributes[i].value;
        } else {
          e[1] = d.attributes[i].threshold;
        }
      }
      return caller.copyOut(arg, out.data(), out.size()) ? 0 : -EFAULT;
    }
    return -ENOTTY;
  }

private:
  std::shared_ptr<IdeServer> s_;
  std::string name_;
};

class HdNode : public Device {
public:
  HdNode(std::shared_ptr<IdeServer> s, std::string name) : s_(std::move(s)), name_(std::move(name)) {}
  std::string describe() const override { return "IDE drive " + name_; }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    // A failed drive refuses the open itself. The flag is read at each open, so "recover" takes
    // effect with the next one.
    if (s_->drives.at(name_).failed) return -EIO;
    file = std::make_shared<HdFile>(s_, name_);
    return 0;
  }

private:
  std::shared_ptr<IdeServer> s_;
  std::string name_;
};

// Answers SCSI_IOCTL_SEND_COMMAND on a buffer that starts with the input length, the output length
// at byte 4 and the command block at byte 8. The answer goes back into the same buffer, at byte 8
// for an inquiry and at byte 28 for a private command.
class SdaFile : public OpenFile {
public:
  explicit SdaFile(std::shared_ptr<IdeServer> s) : s_(std::move(s)) {}
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override {
    if (request != kSendCommand) return -ENOTTY;
    std::lock_guard<std::mutex> lock(s_->mutex);
    uint8_t head[48] = {};
    // Only 16 bytes are read at first, since an inquiry needs no more and its caller may have a
    // short buffer. The full 48 are read further down, once a private command is expected.
    if (!caller.copyIn(arg, head, 16)) return -EFAULT;
    uint32_t outLength;
    std::memcpy(&outLength, head + 4, 4);
    std::vector<uint8_t> out;
    if (head[8] == 0x12) { // standard inquiry: a fixed disk
      out.assign(96, 0);
      out[2] = 3;
      // The additional length counts the bytes after byte 4, so 96 - 5 = 91.
      out[4] = 91;
      // Vendor, product and revision are fixed-width fields of 8, 16 and 4 characters; the padding
      // spaces are part of the layout and make up the 28 bytes.
      std::memcpy(&out[8], "AMI     MegaRAID        1.00", 28);
      out.resize(std::min<size_t>(outLength, 96));
      return caller.copyOut(arg + 8, out.data(), out.size()) ? 0 : -EFAULT;
    }
    if (!caller.copyIn(arg, head, sizeof head)) return -EFAULT;
    bool isNew = head[8] == 0xE0;
    // Opcode 0xE0 belongs to the new dialect and 0x80 to the old one. A controller answers only
    // its own, so a caller that tries both can tell from the failure which one applies.
    if ((head[8] != 0xE0 && head[8] != 0x80) || isNew != s_->newDialect) return kFailure;
    uint32_t command, length;
    // The old dialect has the command number and the answer length two bytes further on than the
    // new one; both end within the 48 bytes read.
    std::memcpy(&command, head + (isNew ? 26 : 28), 4);
    std::memcpy(&length, head + (isNew ? 34 : 36), 4);
    if (!s_->privateCommand(command, out)) return kFailure;
    // The smallest limit wins: the answer, the length asked for, the output buffer less the 20
    // bytes before the data, and 4096. For command 2 with length 2579 and an output length of
    // 1020, 1000 bytes are copied. The test against 20 keeps the unsigned subtraction from
    // wrapping.
    size_t n = std::min<size_t>({out.size(), length, outLength >= 20 ? outLength - 20 : 0, 4096});
    return n == 0 || caller.copyOut(arg + 28, out.data(), n) ? 0 : -EFAULT;
  }

private:
  std::shared_ptr<IdeServer> s_;
};

class SdaNode : public Device {
public:
  explicit SdaNode(std::shared_ptr<IdeServer> s) : s_(std::move(s)) {}
  std::string describe() const override { return "IDE RAID logical drives"; }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    file = std::make_shared<SdaFile>(s_);
    return 0;
  }

private:
  std::shared_ptr<IdeServer> s_;
};

// The identify text of /proc/ide/hdX/identify: 256 words as four hexadecimal digits each, eight
// to a line, each word read with its first text character in the high byte.
std::string identifyText(const IdeDrive &d) {
  std::vector<uint8_t> id = identify(d);
  std::string text;
  char w[8];
  for (int i = 0; i < 256; ++i) {
    // Words 10 to 19 hold the serial, 23 to 46 the firmware and model. identify() stores these in
    // reading order but numbers low byte first, so the two kinds are joined differently: a serial
    // starting "AB" prints as 4142, and word 49 as 0f00.
    bool textWord = (i >= 10 && i < 20) || (i >= 23 && i < 47);
    unsigned v = textWord ? (id[2 * i] << 8) | id[2 * i + 1] : id[2 * i] | (id[2 * i + 1] << 8);
    std::snprintf(w, sizeof w, "%04x%c", v, i % 8 == 7 ? '\n' : ' ');
    text += w;
  }
  return text;
}

// Runs one "ide" command under the server lock. Success returns an empty text and every failure is
// thrown, including the exceptions of std::stoul for text that is not a number. A command that
// matches no branch ends at the usage text.
std::string control(IdeServer &s, const std::vector<std::string> &a) {
  const char *usage = "usage: ide smart <hdX> <id> <value> | fail|recover <hdX> | raid drive <n> <state> | "
                      "raid array <position> <status> | raid spare <n> on|off";
  std::lock_guard<std::mutex> lock(s.mutex);
  if (a.size() == 4 && a[0] == "smart") {
    auto it = s.drives.find(a[1]);
    if (it == s.drives.end()) throw std::runtime_error("no such IDE drive");
    for (Attribute &x : it->second.attributes)
      if (x.id == std::stoul(a[2])) {
        // Only the low 8 bits are kept, so 300 is stored as 44. The threshold stays as configured,
        // which lets a test push the value below it.
        x.value = static_cast<uint8_t>(std::stoul(a[3]));
        return "";
      }
    throw std::runtime_error("no such SMART attribute");
  }
  if (a.size() == 2 && (a[0] == "fail" || a[0] == "recover")) {
    auto it = s.drives.find(a[1]);
    if (it == s.drives.end()) throw std::runtime_error("no such IDE drive");
    it->second.failed = a[0] == "fail";
    return "";
  }
  if (a.size() == 4 && a[0] == "raid") {
    uint32_t n = static_cast<uint32_t>(std::stoul(a[2]));
    if (a[1] == "drive") {
      RaidDrive *d = s.raidDrive(n);
      if (!d) throw std::runtime_error("no such RAID drive");
      d->state = static_cast<uint32_t>(std::stoul(a[3]));
      return "";
    }
    // Here n is the position in the server file's list, not the array's "number" field. A position
    // past the end falls through to the usage error.
    if (a[1] == "array" && n < s.arrays.size()) {
      s.arrays[n].status = static_cast<uint32_t>(std::stoul(a[3]));
      return "";
    }
    if (a[1] == "spare") {
      // Removing the number first makes "on" repeatable without duplicates; it also moves an
      // existing spare to the end of the list. Any other word than "on" only removes it.
      s.spares.erase(std::remove(s.spares.begin(), s.spares.end(), n), s.spares.end());
      if (a[3] == "on") s.spares.push_back(n);
      return "";
    }
  }
  throw std::runtime_error(usage);
}

// Builds the whole model from the "ide" section. The controllers go through addFunction, so they
// must be added before the inventory for this section is written.
ModelRegistration registration("ide", [](Sim &sim, const json &section) {
  auto s = std::make_shared<IdeServer>();
  for (const auto &c : section.value("controllers", json::array())) {
    PciFunction f;
    f.bus = sectionNumber(c, "bus", 0);
    f.device = sectionNumber(c, "device", 31);
    f.function = sectionNumber(c, "function", 1);
    f.slot = static_cast<int>(sectionNumber(c, "slot", 0));
    f.name = c.value("name", "IDE interface: Zorvan Integrated IDE Controller");
    f.config = configSpace(static_cast<uint16_t>(sectionNumber(c, "vendor", 0x8086)), static_cast<uint16_t>(sectionNumber(c, "device_id", 0x24CB)),
                           1, 1, 0x8A, static_cast<uint16_t>(sectionNumber(c, "subsystem_vendor", 0x7A3D)),
                           static_cast<uint16_t>(sectionNumber(c, "subsystem_id", 0x005D)), 0);
    addFunction(sim, f);
  }
  for (const auto &c : section.value("drives", json::array())) {
    IdeDrive d;
    d.name = c.value("name", "hda");
    // The length is tested first, so the third character exists when it is compared. The name
    // becomes part of the /dev and /proc paths below.
    if (d.name.size() != 3 || d.name.compare(0, 2, "hd") != 0 || d.name[2] < 'a' || d.name[2] > 'h')
      throw std::runtime_error("ide: drive names are hda to hdh");
    d.media = c.value("media", "disk");
    d.model = c.value("model", "");
    d.serial = c.value("serial", "");
    d.firmware = c.value("firmware", "");
    d.sectors = sectionNumber(c, "sectors", 0);
    d.udma = static_cast<int>(sectionNumber(c, "udma", 5));
    d.smart = c.value("smart", true);
    for (const auto &a : c.value("attributes", json::array()))
      d.attributes.push_back({static_cast<uint8_t>(a.at(0).get<unsigned>()), static_cast<uint8_t>(a.at(1).get<unsigned>()),
                              static_cast<uint8_t>(a.at(2).get<unsigned>())});
    sim.writeFile("/proc/ide/" + d.name + "/media", d.media + "\n");
    sim.writeFile("/proc/ide/" + d.name + "/identify", identifyText(d));
    sim.addDevice("/dev/" + d.name, std::make_shared<HdNode>(s, d.name));
    // The node created above looks its drive up only when it is opened, so storing the drive
    // afterwards is fine. A second entry with the same name replaces the first here.
    s->drives[d.name] = d;
  }
  if (section.contains("raid")) {
    const json &r = section.at("raid");
    s->raid = true;
    // Any dialect text other than "new" selects the old one.
    s->newDialect = r.value("dialect", "new") == "new";
    s->controllerIndex = static_cast<uint16_t>(sectionNumber(r, "controller_index", 0));
    if (r.contains("version")) {
      s->versionMajor = r.at("version").at(0).get<uint16_t>();
      s->versionMinor = r.at("version").at(1).get<uint16_t>();
    }
    for (const auto &c : r.value("drives", json::array())) {
      RaidDrive d;
      d.number = sectionNumber(c, "number", 0);
      d.model = c.value("model", "");
      d.serial = c.value("serial", "");
      d.firmware = c.value("firmware", "");
      d.mode = sectionNumber(c, "mode", 3);
      d.state = sectionNumber(c, "state", 0);
      d.sectors = sectionNumber(c, "sectors", 0);
      d.smart = c.value("smart", true);
      s->raidDrives.push_back(d);
    }
    for (const auto &c : r.value("arrays", json::array())) {
      RaidArray a;
      a.level = sectionNumber(c, "level", 1);
      a.status = sectionNumber(c, "status", 0);
      a.stripe = sectionNumber(c, "stripe", 128);
      a.number = sectionNumber(c, "number", 0);
      a.sectors = sectionNumber(c, "sectors", 0);
      for (const auto &m : c.value("members", json::array())) a.members.push_back(m.get<uint32_t>());
      s->arrays.push_back(a);
    }
    for (const auto &m : r.value("spares", json::array())) s->spares.push_back(m.get<uint32_t>());
    sim.addDevice("/dev/sda", std::make_shared<SdaNode>(s));
    // The RAID option ROM at 0xC8000: signature, name at byte 6, version text further on.
    std::vector<uint8_t> rom(2048, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    // An option ROM gives its length in units of 512 bytes, so 4 matches the 2048 bytes of the
    // buffer.
    rom[2] = 4;
    std::string name = r.value("rom", "MegaRAID");
    std::memcpy(&rom[6], name.data(), std::min<size_t>(name.size(), 16));
    // Only the exact name "MegaRAID" gets the first wording; any other name gets the second, with
    // the version text appended in both cases.
    std::string text = (name == "MegaRAID" ? std::string("IDE RAID BIOS Version ")
                                           : std::string("Integrated Ultra ATA-100 Dual Channel IDE Controller\n\r(C)AMI, USA Version ")) +
                       r.value("rom_version", "2.31.01 2005") + "\r\n";
    // The text is cut at 0x400 bytes and so ends by 0x600, inside the 0x800 bytes of the image.
    std::memcpy(&rom[0x200], text.data(), std::min<size_t>(text.size(), 0x400));
    sim.physWrite(0xC8000, rom.data(), rom.size());
  }
  sim.addCommand("ide", "smart <hdX> <id> <value>, fail|recover <hdX>, raid drive|array|spare: the IDE drives",
                 [s](const std::vector<std::string> &args) { return control(*s, args); });
});

} // namespace
} // namespace zrv::sim::storage
