// The fibre parts of a storage system (see fibre_box.h).
#include "fibre_box.h"
#include "array_commands.h"
#include "byte_order.h"

#include "storage_system.h"

#include "sim.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace zrv::sim::storagesystem {
namespace {

using nlohmann::json;
using wexa::CoreOutcome;
using wexa::CoreRequest;

constexpr uint8_t kBlockRead = ACMD_BLOCK_READ;
// Byte positions in the 10-byte controller command. Bytes 7 and 8 hold the transfer length, high
// byte first, so 2 and 0 ask for 512 bytes.
constexpr size_t kCdbUnit = 1, kCdbP3 = 2, kCdbP6 = 5, kCdbCommand = 6;

// Controller commands the parts answer or complete.
constexpr uint8_t kIdentifyController = 0x11, kLogicalStatus = 0x12, kIdentifyPhysical = 0x15, kSnapshots = 0x5C,
                  kControllerParams = 0x64, kSetControllerParams = 0x63, kBackplane = 0x65,
                  kSubsystem = 0x66, kMonitor = 0xA0, kDriveParams = 0xA2, kThresholds = 0xA4,
                  kAccelerator = 0xC1, kNotifyEvent = 0xD0;
// SCSI operation codes.
constexpr uint8_t kInquiry = 0x12, kEnvironment = 0x08, kAlive = 0xC0, kLogSense = 0x4D;

constexpr uint8_t kSenseIllegal = 5, kSenseHardware = 4;
constexpr uint8_t kAscInvalidField = 0x24, kAscNoUnit = 0x25, kAscNoMedium = 0x3A,
                  kAscSelfTest = 0x44, kAscLogicalUnitComm = 0x05;

namespace idctlr {
// Drive maps in the identify-controller answer. The small ones are 32-bit and little-endian; the
// large ones give each bus two bytes, one bit per target, and count only when kFlags has kExtended
// set.
[[maybe_unused]] constexpr size_t kNonDiskMap = 31, kFlags = 41, kBusCount = 44, kTargetsPerBus = 53,
                 kPresentMap = 18, kLargePresentMap = 54, kLargeNonDiskMap = 86;
constexpr size_t kPairFlags = 105, kRedundancyType = 106, kRoleFlags = 107, kRedundancyError = 108;
constexpr uint8_t kExtended = 0x80, kPaired = 0x03, kActive = 0x04;
} // namespace idctlr

namespace subsys {
constexpr size_t kSlot = 0, kControllerWwn = 36, kBoxWwn = 420, kSerialWidth = 23;
// Each board record has 23 serial bytes and then 3 revision bytes. For the system board that is
// 180 to 202 and 203 to 205.
constexpr size_t kBoards[4] = {180, 212, 244, 276}; // system, power, SCSI, fan; revision at +23
constexpr size_t kSupplies[2] = {308, 340};         // serial, board revision +23, firmware +26
} // namespace subsys

namespace accel {
constexpr size_t kFlags = 32, kError = 36, kFailedBatteries = 44, kNotPresent = 58;
}

namespace backplane {
// These offsets serve two answers, the 512-byte kBackplane record and the 252-byte environment
// page 0x87. They start at 22, well clear of the page's two header bytes.
constexpr size_t kPresent = 22, kFaults = 23, kFanKind = 24, kTempKind = 25, kPowerKind = 26,
                 kModel = 32, kVendor = 48, kFirmware = 56, kSerial = 64, kBoardRev = 80;
constexpr uint8_t kFanFault = 0x01, kPowerFault = 0x02, kTempFault = 0x08;
} // namespace backplane

namespace idpd {
constexpr size_t kBus = 0, kTarget = 1, kTransfer = 103, kBay = 115, kLocation = 116, kMore = 117;
// kUltra and kUltra2 sit at the same bits in the transfer byte and in the location byte, so
// after() copies them without a shift. The wide bit moves from 0x04 to 0x08.
constexpr uint8_t kBayValid = 0x02, kHotPlug = 0x04, kWide = 0x08, kUltra = 0x40, kUltra2 = 0x80;
} // namespace idpd

constexpr size_t kPageSize = 252, kAliveSize = 28, kDriveParamsSize = 160, kEventSize = 512;
constexpr uint8_t kPresentBit = 0x40, kFailedBit = 0x80, kHardBit = 0x08;

using Bytes = std::vector<uint8_t>;

// Accepts a JSON number or a text, so that a configuration can write "0x10" for 16; base 0 takes
// the base from the prefix. Text that does not start with a number throws, and other JSON types
// give the fallback.
uint64_t number(const json &v, uint64_t fallback) {
  if (v.is_number_unsigned() || v.is_number_integer()) return v.get<uint64_t>();
  if (v.is_string()) return std::stoull(v.get<std::string>(), nullptr, 0);
  return fallback;
}
uint64_t field(const json &obj, const char *key, uint64_t fallback) {
  return obj.is_object() && obj.contains(key) ? number(obj[key], fallback) : fallback;
}
// A text as long as the field or longer leaves no terminating zero, so a reader has to go by the
// field width. Shorter texts are filled up with pad.
void putText(uint8_t *p, const std::string &text, size_t width, char pad = 0) {
  for (size_t i = 0; i < width; ++i) p[i] = uint8_t(i < text.size() ? text[i] : pad);
}
// Writes the low n bytes of v, most significant first: 0x1234 in 4 bytes becomes 00 00 12 34.
// Higher bytes that don't fit are dropped.
void putBe(uint8_t *p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * (n - 1 - i)));
}

// Hexadecimal text to bytes ("0A0B0C" -> 0A 0B 0C); `n` bytes, short texts zero-filled.
void hexBytes(const std::string &text, uint8_t *out, size_t n) {
  std::fill(out, out + n, 0);
  // A byte needs both of its digits, so a lone last digit is ignored: "0A0B0" gives 0A 0B and then
  // zeros. Text beyond n bytes is not read.
  for (size_t i = 0; i < n && 2 * i + 1 < text.size(); ++i)
    out[i] = uint8_t(std::stoul(text.substr(2 * i, 2), nullptr, 16));
}

// Fits a record to the buffer the host supplied, whose size stays as it is. A 512-byte record in a
// 100-byte buffer is cut, and a 28-byte one in 64 bytes is followed by zeros instead of old
// content.
CoreOutcome reply(CoreRequest &r, const Bytes &record) {
  std::fill(r.data.begin(), r.data.end(), 0);
  std::copy_n(record.begin(), std::min(record.size(), r.data.size()), r.data.begin());
  return {};
}

struct Board {
  std::string serial;
  uint8_t rev[3] = {};
};

// The UPS byte is reported as it stands and is independent of present and failed, so changing the
// supply's state leaves it alone.
struct Supply {
  std::string serial;
  uint8_t boardRev[3] = {}, firmware[2] = {};
  bool present = true, failed = false;
  uint8_t ups = 2;
};

// The three numbers are copied in this order behind the status byte of environment page 0x85. The
// control command changes only value; u and v stay as configured.
struct Sensor {
  bool present = true, failed = false;
  uint8_t value = 30, u = 45, v = 50;
};

// A backplane fault kind: 0 none, else the kind byte's bits (1 failure, 2 degraded, 0x80 other).
struct Backplane {
  bool present = false;
  std::string model, vendor = "ZORVAN", firmware = "1.00", serial;
  uint8_t boardRev = 1;
  uint8_t fan = 0, temperature = 0, power = 0;
};

// State of one tape drive. In the two-element arrays index 0 feeds log page 0x02 and index 1 page
// 0x03. A pulled drive refuses every command, while a mute one still answers INQUIRY and fails
// only LOG SENSE.
struct Tape {
  unsigned bus = 0, target = 0;
  std::string vendor = "ZORVAN", product = "DLT VS80", revision = "1.00", serial;
  uint8_t bay = 0, subtype = 1;
  bool hotPlug = true, wide = true, zorvanPage = false;
  bool pulled = false, mute = false, clean = false, replace = false;
  uint32_t rewrites = 0, rereads = 0;
  uint32_t errors[2] = {}, uncorrectable[2] = {}, bytes[2] = {};
  uint32_t cleanCount = 0;
};

// A snapshot resource volume and the snapshots it holds.
struct Snapshot {
  uint8_t stamp[7] = {};
  uint16_t instance = 1;
  uint64_t used = 0;
  uint8_t type = 1, access = 1;
  bool mounted = false;
};
// Source and resource are zero-based here but go out one higher in the logical status answer and
// the snapshot entries.
struct ResourceVolume {
  unsigned source = 0, resource = 0; // logical drives, from 0
  uint8_t status = 1;
  bool allow = true;
  uint16_t active = 0, disabled = 0;
  uint8_t volumeId[16] = {}, sourceId[16] = {};
  uint64_t total = 0, freeActive = 0, freeNew = 0;
  std::vector<Snapshot> snapshots;
};

namespace snap {
constexpr size_t kSize = 6728, kCount = 0, kEntries = 4, kEntry = 26, kMaxEntries = 256;
// The volume fields follow a full-size entry table whatever the number of snapshots: 4 + 26 * 256
// = 6660. The last of them, kFreeNew, ends at 6725, inside the 6728-byte record.
constexpr size_t kVolume = kEntries + kEntry * kMaxEntries;
constexpr size_t kActive = kVolume, kDisabled = kVolume + 4, kAllow = kVolume + 8,
                 kVolumeId = kVolume + 9, kSourceId = kVolume + 25, kTotal = kVolume + 41,
                 kFreeActive = kVolume + 49, kFreeNew = kVolume + 57;
static_assert(kFreeNew + 8 <= kSize);
constexpr size_t kStatusByte = 158, kResourceOf = 159, kSourceOf = 160; // in the 0x12 answer
} // namespace snap

class Parts;
class Switch;

// Every box with fibre parts and every switch, by name, for `zrvsim ctl fibre`.
std::mutex gRegistryMutex;
// The maps hold plain pointers and own nothing. Parts and Switch take their own entries out in
// their destructors, under the same mutex.
std::map<std::string, Parts *> gBoxes;
std::map<std::string, Switch *> gSwitches;
bool gCommandAdded = false;

std::string control(const std::vector<std::string> &args);

// Adds the `fibre` control command once; the caller holds gRegistryMutex.
void addCommand(Sim &sim) {
  if (gCommandAdded) return;
  gCommandAdded = true;
  sim.addCommand("fibre",
                 "fail|restore <box> <bus> <target>, controller <box> <1|2> fail|restore, "
                 "power <box> <1|2> ok|fail|absent|ups N, fan <box> ok|fail|hard|absent, "
                 "temperature <box> <1-3> <value>|ok|fail|absent, backplane <box> <n> "
                 "fan|temperature|power ok|fail|degraded|other, tape <box> <bus> <target> "
                 "pull|insert|mute|answer|clean on|off|replace on|off, accelerator <box> "
                 "flags N|error N|batteries MASK|absent|present, event <box> <class> <code> "
                 "<detail> [b12 b13], rename <box> <name>, switch <name> ip A.B.C.D|link "
                 "up|down|mute|answer|rename <text>: the fibre storage systems and switches",
                 [](const std::vector<std::string> &a) { return control(a); });
}

// A dotted address text to its four bytes.
std::array<uint8_t, 4> dotted(const std::string &text) {
  std::array<uint8_t, 4> out{};
  unsigned v[4];
  char extra;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &extra) != 4 ||
      v[0] > 255 || v[1] > 255 || v[2] > 255 || v[3] > 255)
    throw std::runtime_error("fibre switch: bad address " + text);
  for (int i = 0; i < 4; ++i) out[size_t(i)] = uint8_t(v[i]);
  return out;
}

// A switch on the fibre fabric, seen by hosts as a SCSI device whose settings are read and written
// as one 352-byte state page. Host commands and control commands reach it separately, so both lock
// mutex_.
class Switch : public FibreSwitch {
public:
  explicit Switch(const json &cfg) {
    name_ = cfg.value("name", "");
    ip_ = dotted(cfg.value("ip", "0.0.0.0"));
    gateway_ = dotted(cfg.value("gateway", "0.0.0.0"));
    mask_ = dotted(cfg.value("mask", "255.255.255.0"));
    link_ = cfg.value("link", true);
    revision_ = cfg.value("revision", "1.00");
    vendor_ = cfg.value("vendor", "ZORVAN");
    // The label starts as the name but lives on its own. A rename by host or control command
    // changes only label_, while name_ remains the registry key and what control commands must
    // use.
    label_ = name_;
    putText(readCommunity_.data(), cfg.value("read_community", std::string()), kCommunityWidth, 0);
    putText(writeCommunity_.data(), cfg.value("write_community", std::string()), kCommunityWidth, 0);
  }
  ~Switch() override {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    // Compares the pointer as well as the name. fromConfig builds a switch before it checks for
    // duplicates, so a rejected one is destroyed while another switch of that name is registered,
    // and that entry must stay.
    if (gSwitches.count(name_) && gSwitches[name_] == this) gSwitches.erase(name_);
  }
  const std::string &name() const { return name_; }

  CoreOutcome execute(CoreRequest &r) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (r.cdb[0] == kInquiry && !(r.cdb[1] & 1))
      return reply(r, wexa::standardInquiry(0x0D, vendor_, "WRA Fabric Sw 6", revision_));
    // READ BUFFER in mode 1 on buffer 1 is the state page. Muting makes only this and its write
    // counterpart fail; INQUIRY and TEST UNIT READY are still answered, so the switch stays
    // visible.
    if (r.cdb[0] == kReadBuffer && (r.cdb[1] & 0x1F) == 1 && r.cdb[2] == 1) {
      if (mute_) return CoreOutcome::check(kSenseHardware, kAscLogicalUnitComm);
      Bytes b(kStatePage, 0);
      b[2] = link_ ? 0x80 : 0;
      std::copy(ip_.begin(), ip_.end(), b.begin() + 4);
      std::copy(gateway_.begin(), gateway_.end(), b.begin() + 8);
      std::copy(mask_.begin(), mask_.end(), b.begin() + 12);
      // The width given is the label's own length, at most 31, so putText adds no padding and the
      // zeros already in the page end the text.
      putText(b.data() + 32, label_, std::min<size_t>(label_.size(), 31));
      std::copy(readCommunity_.begin(), readCommunity_.end(), b.begin() + kReadCommunity);
      std::copy(writeCommunity_.begin(), writeCommunity_.end(), b.begin() + kWriteCommunity);
      return reply(r, b);
    }
    if (r.cdb[0] == kWriteBuffer && (r.cdb[1] & 0x1F) == 1 && r.cdb[2] == 1) {
      if (mute_) return CoreOutcome::check(kSenseHardware, kAscLogicalUnitComm);
      // A short page is refused as a whole before anything is copied, which keeps a failed write
      // from changing some of the settings.
      if (r.data.size() < kStatePage) return CoreOutcome::check(kSenseIllegal, 0x24);
      // Takes over the addresses, label and community fields. Byte 2, the link state, is not read
      // back, so a host can't change the link by writing the page it has read.
      std::copy_n(r.data.begin() + 4, 4, ip_.begin());
      std::copy_n(r.data.begin() + 8, 4, gateway_.begin());
      std::copy_n(r.data.begin() + 12, 4, mask_.begin());
      const char *name = reinterpret_cast<const char *>(r.data.data() + 32);
      // A full field need not end in a zero, so the length is limited to 31, the same limit the
      // read side uses.
      label_.assign(name, strnlen(name, 31));
      std::copy_n(r.data.begin() + kReadCommunity, kCommunityWidth, readCommunity_.begin());
      std::copy_n(r.data.begin() + kWriteCommunity, kCommunityWidth, writeCommunity_.begin());
      return {};
    }
    if (r.cdb[0] == 0x00) return {};
    return CoreOutcome::check(kSenseIllegal, 0x20);
  }

  std::string command(const std::vector<std::string> &a) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (a.size() == 4 && a[2] == "ip") {
      ip_ = dotted(a[3]);
      return "";
    }
    if (a.size() == 4 && a[2] == "link" && (a[3] == "up" || a[3] == "down")) {
      link_ = a[3] == "up";
      return "";
    }
    if (a.size() == 3 && (a[2] == "mute" || a[2] == "answer")) {
      mute_ = a[2] == "mute";
      return "";
    }
    if (a.size() == 4 && a[2] == "rename") {
      label_ = a[3];
      return "";
    }
    if (a.size() == 3 && a[2] == "show") {
      // Tells only whether each community text is set, judged by its first byte, and leaves the
      // text itself out of the output.
      const auto set = [](const std::array<uint8_t, kCommunityWidth> &c) { return c[0] ? "set" : "unset"; };
      return "name " + label_ + " ip " + dottedText(ip_) + " gateway " + dottedText(gateway_) + " mask " +
             dottedText(mask_) + " read-community " + set(readCommunity_) + " write-community " +
             set(writeCommunity_) + "\n";
    }
    throw std::runtime_error(
        "usage: fibre switch <name> ip A.B.C.D|link up|down|mute|answer|rename <text>|show");
  }

private:
  static constexpr uint8_t kReadBuffer = 0x3C, kWriteBuffer = 0x3B;
  // The two community fields are the tail of the page: 288 + 32 = 320 and 320 + 32 = 352, the page
  // size. The size check before a write therefore covers every field.
  static constexpr size_t kStatePage = 352, kReadCommunity = 288, kWriteCommunity = 320, kCommunityWidth = 32;
  static std::string dottedText(const std::array<uint8_t, 4> &a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
  }
  std::mutex mutex_;
  std::string name_, label_, revision_, vendor_;
  std::array<uint8_t, 4> ip_{}, gateway_{}, mask_{};
  std::array<uint8_t, kCommunityWidth> readCommunity_{}, writeCommunity_{};
  bool link_ = true, mute_ = false;
};

class Parts : public FibreParts {
public:
  // `full`: the box's configuration has a "fibre" object. A box without one still has the
  // environment and alive test every box answers, with their defaults; the rest is its core's.
  Parts(Sim &sim, const json &box, StorageSystem &owner, bool full) : box_(owner), full_(full) {
    // Without a "fibre" object f is empty, so every lookup below falls to its default: two
    // supplies, fan and sensors present and healthy, and no backplanes, tapes or snapshots.
    const json f = full ? box.at("fibre") : json::object();
    hexBytes(f.value("wwn", std::string()), wwn_.data(), 8);
    const char *boards[4] = {"system_board", "power_board", "scsi_board", "fan_board"};
    for (int i = 0; i < 4; ++i) {
      // A board is an array of serial number and hexadecimal revision. Either may be missing and
      // then stays empty or zero.
      json b = f.value(boards[i], json::array());
      if (b.size() > 0) boards_[i].serial = b[0].get<std::string>();
      if (b.size() > 1) hexBytes(b[1].get<std::string>(), boards_[i].rev, 3);
    }
    redundancyType_ = uint8_t(field(f, "redundancy_type", 1));
    redundancyError_ = uint8_t(field(f, "redundancy_error", 0));
    json supplies = f.value("power_supplies", json::array({json::object(), json::object()}));
    for (size_t i = 0; i < 2 && i < supplies.size(); ++i) {
      const json &s = supplies[i];
      supplies_[i].serial = s.value("serial", "");
      hexBytes(s.value("board_rev", std::string()), supplies_[i].boardRev, 3);
      json fw = s.value("firmware", json::array());
      for (size_t k = 0; k < 2 && k < fw.size(); ++k) supplies_[i].firmware[k] = uint8_t(fw[k].get<unsigned>());
      supplies_[i].present = s.value("present", true);
      supplies_[i].failed = s.value("failed", false);
      supplies_[i].ups = uint8_t(field(s, "ups", 2));
    }
    json fan = f.value("fan", json::object());
    fanPresent_ = fan.value("present", true);
    fanFailed_ = fan.value("failed", false);
    fanHard_ = fan.value("hard", false);
    json sensors = f.value("temperatures", json::array());
    for (size_t i = 0; i < 3 && i < sensors.size(); ++i) {
      const json &s = sensors[i];
      sensors_[i].present = s.value("present", true);
      sensors_[i].failed = s.value("failed", false);
      sensors_[i].value = uint8_t(field(s, "value", 30));
      sensors_[i].u = uint8_t(field(s, "u", 45));
      sensors_[i].v = uint8_t(field(s, "v", 50));
    }
    json planes = f.value("backplanes", json::array());
    for (size_t i = 0; i < backplanes_.size() && i < planes.size(); ++i) {
      const json &p = planes[i];
      // An entry that is not an object, such as null, leaves its position absent without shifting
      // the others: [null, {}] gives a box whose only backplane is number 1.
      if (!p.is_object()) continue;
      Backplane &b = backplanes_[i];
      b.present = true;
      b.model = p.value("model", "ZRVBACKPL4-CE-DT");
      b.vendor = p.value("vendor", b.vendor);
      b.firmware = p.value("firmware", b.firmware);
      b.serial = p.value("serial", "");
      b.boardRev = uint8_t(field(p, "board_rev", 1));
    }
    json acc = f.value("accelerator", json::object());
    accelPresent_ = acc.value("present", true);
    accelFlags_ = uint32_t(field(acc, "flags", 1));
    accelError_ = uint16_t(field(acc, "error", 0));
    failedBatteries_ = uint16_t(field(acc, "failed_batteries", 0));
    for (const json &t : f.value("tapes", json::array())) {
      Tape tape;
      tape.bus = unsigned(field(t, "bus", 0));
      tape.target = unsigned(field(t, "target", 0));
      // tapeNumber packs the bus into three bits and the target into four. Larger values would run
      // into each other or into the 0x80 flag, and would index past the drive maps.
      if (tape.bus > 7 || tape.target > 15)
        throw std::runtime_error("fibre box: tape bus 0-7, target 0-15");
      tape.vendor = t.value("vendor", tape.vendor);
      tape.product = t.value("product", tape.product);
      tape.revision = t.value("revision", tape.revision);
      tape.serial = t.value("serial", "");
      tape.bay = uint8_t(field(t, "bay", tape.target + 1));
      tape.subtype = uint8_t(field(t, "subtype", 1));
      tape.hotPlug = t.value("hot_plug", true);
      tape.wide = t.value("wide", true);
      tape.zorvanPage = t.value("zorvan_page", false);
      tape.rewrites = uint32_t(field(t, "rewrites", 0));
      tape.rereads = uint32_t(field(t, "rereads", 0));
      auto pair = [&](const char *key, uint32_t out[2]) {
        json v = t.value(key, json::array());
        for (size_t k = 0; k < 2 && k < v.size(); ++k) out[k] = uint32_t(number(v[k], 0));
      };
      pair("errors", tape.errors);
      pair("uncorrectable", tape.uncorrectable);
      pair("bytes", tape.bytes);
      tape.cleanCount = uint32_t(field(t, "clean_count", 0));
      tapes_.push_back(tape);
    }
    for (const json &v : f.value("snapshots", json::array())) {
      ResourceVolume rv;
      rv.source = unsigned(field(v, "source", 0));
      rv.resource = unsigned(field(v, "resource", 1));
      // A volume can't hold its own snapshots, and both numbers must be below 32. Since the
      // defaults are source 0 and resource 1, an empty entry passes.
      if (rv.source >= 32 || rv.resource >= 32 || rv.source == rv.resource)
        throw std::runtime_error("fibre box: a resource volume needs two logical drives 0-31");
      rv.status = uint8_t(field(v, "status", 1));
      rv.allow = v.value("allow", true);
      rv.active = uint16_t(field(v, "active", 0));
      rv.disabled = uint16_t(field(v, "disabled", 0));
      hexBytes(v.value("volume_id", std::string()), rv.volumeId, 16);
      hexBytes(v.value("source_id", std::string()), rv.sourceId, 16);
      rv.total = field(v, "total", 0);
      rv.freeActive = field(v, "free_active", 0);
      rv.freeNew = field(v, "free_new", 0);
      for (const json &e : v.value("entries", json::array())) {
        // Further entries are dropped without an error, because the record has room for 256 and
        // the next one would run into the volume fields.
        if (rv.snapshots.size() >= snap::kMaxEntries) break;
        Snapshot sn;
        hexBytes(e.value("stamp", std::string()), sn.stamp, 7);
        sn.instance = uint16_t(field(e, "instance", 1));
        sn.used = field(e, "used", 0);
        sn.type = uint8_t(field(e, "type", 1));
        sn.access = uint8_t(field(e, "access", 1));
        sn.mounted = e.value("mounted", false);
        rv.snapshots.push_back(sn);
      }
      volumes_.push_back(std::move(rv));
    }
    // A box that lists no controllers counts as having one, with a zero world wide name. failed_
    // below gets one flag for each, and its size is also the highest number the controller command
    // accepts.
    json ctls = box.value("controllers", json::array({json::object()}));
    for (const json &c : ctls) {
      std::array<uint8_t, 8> w{};
      hexBytes(c.value("wwn", std::string()), w.data(), 8);
      controllerWwn_.push_back(w);
    }
    failed_.assign(controllerWwn_.size(), false);

    name_ = box.value("name", "");
    // Held to the end of the constructor, so checking the name and adding the box are one step for
    // other boxes being built.
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (name_.empty() || gBoxes.count(name_)) {
      if (full_) throw std::runtime_error("fibre box: each box needs a name of its own (\"" + name_ + "\")");
      return; // a box without fibre parts is left out of `zrvsim ctl fibre` when its name is not its own
    }
    gBoxes[name_] = this;
    // Set only after the entry is made. A box left out because its name was taken must not erase
    // the entry of the box that owns it.
    registered_ = true;
    addCommand(sim);
  }
  ~Parts() override {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (registered_) gBoxes.erase(name_);
  }

  std::optional<CoreOutcome> before(unsigned ctl, const StorageTarget &to,
                                    CoreRequest &r) override {
    // A controller number beyond the configured ones counts as working.
    bool failed = ctl < failed_.size() && failed_[ctl];
    bool controller = to.kind == StorageTarget::Kind::Controller;
    // The alive test comes before the test for failure, so a failed controller still answers it
    // and reports its state: byte 6 is 1 when failed, 0 otherwise.
    if (controller && r.cdb[0] == kAlive && (r.cdb[1] & 0x1F) == 1) {
      Bytes b(kAliveSize, 0);
      b[6] = failed ? 1 : 0;
      return reply(r, b);
    }
    // From here on a failed controller refuses everything with a hardware error, commands to its
    // drives included.
    if (failed) return CoreOutcome::check(kSenseHardware, kAscSelfTest);
    // A box without fibre parts adds only the environment pages. Returning nullopt means the
    // command was not answered here.
    if (!full_) {
      if (controller && r.cdb[0] == kEnvironment) return environmentPage(r);
      return std::nullopt;
    }
    if (to.kind == StorageTarget::Kind::PhysicalDrive) {
      // Only drives known as tapes are handled here. A pulled tape is still found, so tapeCommand
      // refuses the command itself and it isn't passed on as one for an unknown drive.
      Tape *t = tape(to.bus, to.target);
      if (!t) return std::nullopt;
      return tapeCommand(*t, r);
    }
    if (!controller) return std::nullopt;
    if (r.cdb[0] == kEnvironment) return environmentPage(r);
    if (r.cdb[0] != kBlockRead) return std::nullopt;
    switch (r.cdb[kCdbCommand]) {
    case kBackplane: {
      // Backplanes are counted from 0 in this command but from 1 in environment page 0x87. An
      // absent one is not an error here: its record is all zeros, the present byte included.
      unsigned n = r.cdb[kCdbP6];
      if (n >= backplanes_.size()) return CoreOutcome::check(kSenseIllegal, kAscInvalidField);
      Bytes b(512, 0);
      backplaneFields(n, b.data());
      return reply(r, b);
    }
    case kSnapshots:
      return reply(r, snapshotDetails(r.cdb[kCdbUnit]));
    case kNotifyEvent:
      // Each command takes one event, oldest first, and removes it from the queue, so an event is
      // delivered once. With nothing queued the command is not answered here.
      if (events_.empty()) return std::nullopt;
      {
        Bytes e = std::move(events_.front());
        events_.pop_front();
        return reply(r, e);
      }
    case kIdentifyPhysical: {
      // The drive number may come in either field, and the first one wins unless it is zero. Drive
      // 0 works through the second: both fields are 0 and n is 0.
      uint8_t n = r.cdb[kCdbP3] ? r.cdb[kCdbP3] : r.cdb[kCdbP6];
      // A tape is compared by its number with the 0x80 flag. A pulled one is skipped and then goes
      // through the same presence check as a disk.
      for (Tape &t : tapes_)
        if (!t.pulled && n == tapeNumber(t)) return reply(r, tapeIdentify(t));
      // A pulled drive that a logical drive still names is the controller's to answer (an empty
      // record, so that the host sees it failed in its place); only a drive the box does not know
      // has no medium.
      if (!drivePresent(n) && !coreIdentifies(r)) return CoreOutcome::check(kSenseIllegal, kAscNoMedium);
      return std::nullopt;
    }
    case kMonitor:
    case kThresholds:
      // These commands take the drive from kCdbP3 alone, unlike identify, which also accepts
      // kCdbP6.
      if (!drivePresent(r.cdb[kCdbP3])) return CoreOutcome::check(kSenseIllegal, kAscNoMedium);
      return std::nullopt;
    case kDriveParams:
      if (!drivePresent(r.cdb[kCdbP3])) return CoreOutcome::check(kSenseIllegal, kAscNoMedium);
      // A present drive gets a valid but empty record: 160 zero bytes, cut or filled to the host's
      // buffer.
      return reply(r, Bytes(kDriveParamsSize, 0));
    default:
      return std::nullopt;
    }
  }

  void after(unsigned ctl, const StorageTarget &to, CoreRequest &r, CoreOutcome &o) override {
    // Adds the fibre fields to an answer that has already succeeded. A failed one is left alone,
    // since its buffer holds no record to complete.
    if (to.kind != StorageTarget::Kind::Controller || r.cdb[0] != kBlockRead || !o.ok()) return;
    // Every box tells where a drive sits (its bay); the other parts are a full box's alone.
    if (!full_ && r.cdb[kCdbCommand] != kIdentifyPhysical) return;
    uint8_t *p = r.data.data();
    size_t n = r.data.size();
    // Hosts may ask for short answers. Each case tests its highest offset once, which covers the
    // lower ones, and adds nothing if the field doesn't fit.
    auto at = [&](size_t off, size_t width) { return off + width <= n; };
    switch (r.cdb[kCdbCommand]) {
    case kIdentifyController: {
      // Offset 108 is the highest written in this case; the large non-disk map ends at 86 + 2 * 7
      // + 1 = 101.
      if (!at(idctlr::kRedundancyError, 1)) return;
      bool extended = p[idctlr::kFlags] & idctlr::kExtended;
      for (const Tape &t : tapes_) {
        if (t.pulled) continue;
        if (extended) {
          // Two bytes per bus, one bit per target: bus 1, target 10 sets bit 2 of the byte at 86 +
          // 2 + 1 = 89.
          p[idctlr::kLargeNonDiskMap + 2 * t.bus + t.target / 8] |= uint8_t(1u << (t.target % 8));
        } else if (t.target < 7 && t.bus * 7 + t.target < 32) {
          uint32_t bit = 1u << (t.bus * 7 + t.target);
          for (int i = 0; i < 4; ++i) p[idctlr::kNonDiskMap + i] |= uint8_t(bit >> (8 * i));
        }
      }
      const auto &c = *box_.controllers()[ctl];
      p[idctlr::kPairFlags] = c.paired() ? idctlr::kPaired : 0;
      p[idctlr::kRedundancyType] = redundancyType_;
      p[idctlr::kRoleFlags] = c.active() ? idctlr::kActive : 0;
      p[idctlr::kRedundancyError] = redundancyError_;
      return;
    }
    case kSubsystem: {
      // The box's world wide name at 420 is the last field, so this test covers the boards and
      // supplies too.
      if (!at(subsys::kBoxWwn, 8)) return;
      p[subsys::kSlot] = uint8_t(ctl);
      // A controller outside the configured list keeps whatever the answer already holds at this
      // place.
      if (ctl < controllerWwn_.size())
        std::copy(controllerWwn_[ctl].begin(), controllerWwn_[ctl].end(), p + subsys::kControllerWwn);
      for (int i = 0; i < 4; ++i) {
        putText(p + subsys::kBoards[i], boards_[i].serial, subsys::kSerialWidth);
        std::copy_n(boards_[i].rev, 3, p + subsys::kBoards[i] + subsys::kSerialWidth);
      }
      for (int i = 0; i < 2; ++i) {
        uint8_t *s = p + subsys::kSupplies[i];
        putText(s, supplies_[i].serial, subsys::kSerialWidth);
        std::copy_n(supplies_[i].boardRev, 3, s + subsys::kSerialWidth);
        std::copy_n(supplies_[i].firmware, 2, s + subsys::kSerialWidth + 3);
      }
      std::copy(wwn_.begin(), wwn_.end(), p + subsys::kBoxWwn);
      return;
    }
    case kLogicalStatus:
      if (!at(snap::kSourceOf, 1)) return;
      for (const ResourceVolume &v : volumes_) {
        // Numbers go out one higher than they are kept: resource 1 is reported as 2. One logical
        // drive can be the source in one entry and the resource in another, so both tests run for
        // every volume.
        if (v.source == r.cdb[kCdbUnit]) p[snap::kResourceOf] = uint8_t(v.resource + 1);
        if (v.resource == r.cdb[kCdbUnit]) {
          p[snap::kStatusByte] = v.status;
          p[snap::kSourceOf] = uint8_t(v.source + 1);
        }
      }
      return;
    case kAccelerator:
      if (!at(accel::kNotPresent, 2)) return;
      // An absent accelerator reports no flags and sets the not-present word, while the error and
      // battery words are reported either way. The stored flags are kept and return with
      // "accelerator present".
      zrv_put_le32(p + accel::kFlags, accelPresent_ ? accelFlags_ : 0);
      zrv_put_le16(p + accel::kError, accelError_);
      zrv_put_le16(p + accel::kFailedBatteries, failedBatteries_);
      zrv_put_le16(p + accel::kNotPresent, accelPresent_ ? 0 : 1);
      return;
    case kIdentifyPhysical: {
      // An empty record (a pulled drive's) tells no place.
      if (!at(idpd::kMore, 1) || !drivePresent(r.cdb[kCdbP3] ? r.cdb[kCdbP3] : r.cdb[kCdbP6])) return;
      // Builds the location byte from the transfer byte already in the answer. A transfer byte of
      // 0x84 gives bay valid 0x02, hot plug 0x04, wide 0x08 and ultra2 0x80, together 0x8E.
      uint8_t transfer = p[idpd::kTransfer];
      p[idpd::kLocation] = uint8_t(idpd::kBayValid | idpd::kHotPlug |
                                   (transfer & 0x04 ? idpd::kWide : 0) |
                                   (transfer & (idpd::kUltra | idpd::kUltra2)));
      return;
    }
    default:
      return;
    }
  }

  std::string lockedCommand(const std::vector<std::string> &a) {
    // Control commands change the state that before() and after() read, so they run under the
    // box's own mutex. command() itself doesn't lock and expects it held.
    std::lock_guard<std::mutex> lock(box_.mutex());
    return command(a);
  }

private:
  std::string command(const std::vector<std::string> &a);
  Tape *tape(unsigned bus, unsigned target) {
    for (Tape &t : tapes_)
      if (t.bus == bus && t.target == target) return &t;
    return nullptr;
  }
  // The number hosts use for a tape: 0x80, then the bus in bits 4 to 6 and the target in the low
  // four. Bus 2, target 5 is 0xA5.
  static uint8_t tapeNumber(const Tape &t) { return uint8_t(0x80 | t.bus << 4 | t.target); }

  // Whether the box's controller answers an identify-physical-drive command itself.
  bool coreIdentifies(const CoreRequest &r) {
    CoreRequest q = r;
    // A zero unit address means the controller itself. The command runs on a copy, so the host's
    // request and its buffer stay as they were.
    std::memset(q.lun, 0, 8);
    return box_.core().execute(q).ok();
  }

  // Whether the box has a present disk of this drive number, from its identify answer.
  bool drivePresent(uint8_t number) {
    CoreRequest q;
    q.cdb[0] = kBlockRead;
    q.cdb[kCdbCommand] = kIdentifyController;
    // Together with byte 7 below this is a length of 0x0200 = 512 bytes, matching the buffer
    // assigned for the answer.
    q.cdb[8] = 0;
    q.cdb[7] = 2;
    q.cdbLength = 10;
    q.direction = 2;
    q.data.assign(512, 0);
    // If the controller can't be asked, the drive counts as absent.
    if (!box_.core().execute(q).ok()) return false;
    const Bytes &b = q.data;
    if (b[idctlr::kFlags] & idctlr::kExtended) {
      // With the extended maps a drive number must carry 0x80. 0x93 is then bus 1, target 3, found
      // at bit 3 of the byte at 54 + 2 = 56.
      if (!(number & 0x80)) return false;
      unsigned bus = (number >> 4) & 7, target = number & 15;
      return (b[idctlr::kLargePresentMap + 2 * bus + target / 8] >> (target % 8)) & 1;
    }
    // Without them the number is a plain bit index into 32 bits: drive 10 is bit 2 of the byte at
    // 19. This also turns away numbers with the 0x80 flag.
    if (number >= 32) return false;
    return (b[idctlr::kPresentMap + number / 8] >> (number % 8)) & 1;
  }

  Bytes snapshotDetails(unsigned resource) const {
    Bytes b(snap::kSize, 0);
    for (const ResourceVolume &v : volumes_) {
      // A logical drive that is not a resource volume matches nothing and yields a record of
      // zeros, not an error.
      if (v.resource != resource) continue;
      // The count field is in bytes of entry data, not in entries: 3 snapshots give 3 * 26 = 78.
      putBe(b.data() + snap::kCount, v.snapshots.size() * snap::kEntry, 4);
      putBe(b.data() + snap::kActive, v.active, 4);
      putBe(b.data() + snap::kDisabled, v.disabled, 4);
      // The stored flag is inverted in the record, where 0 means allowed.
      b[snap::kAllow] = v.allow ? 0 : 1;
      std::copy_n(v.volumeId, 16, b.begin() + snap::kVolumeId);
      std::copy_n(v.sourceId, 16, b.begin() + snap::kSourceId);
      putBe(b.data() + snap::kTotal, v.total, 8);
      putBe(b.data() + snap::kFreeActive, v.freeActive, 8);
      putBe(b.data() + snap::kFreeNew, v.freeNew, 8);
      for (size_t i = 0; i < v.snapshots.size(); ++i) {
        const Snapshot &sn = v.snapshots[i];
        uint8_t *e = b.data() + snap::kEntries + snap::kEntry * i;
        // An entry is 26 bytes: owner number from 1, 7 stamp bytes, a 4-byte instance, 8 bytes of
        // used space, then type, mounted and access. The last two bytes stay zero.
        putBe(e, resource + 1, 2);
        std::copy_n(sn.stamp, 7, e + 2);
        putBe(e + 9, sn.instance, 4);
        putBe(e + 13, sn.used, 8);
        e[21] = sn.type;
        e[22] = sn.mounted ? 1 : 0;
        e[23] = sn.access;
      }
    }
    return b;
  }

  Bytes tapeIdentify(const Tape &t) const {
    Bytes b(512, 0);
    b[idpd::kBus] = uint8_t(t.bus);
    b[idpd::kTarget] = uint8_t(t.target);
    b[idpd::kBay] = t.bay;
    // Unlike a disk's location byte, which after() derives from the answer, a tape's comes from
    // its configuration, and wide also sets the ultra2 bit.
    b[idpd::kLocation] = uint8_t(idpd::kBayValid | (t.hotPlug ? idpd::kHotPlug : 0) |
                                 (t.wide ? idpd::kWide | idpd::kUltra2 : 0));
    return b;
  }

  void backplaneFields(unsigned n, uint8_t *p) const {
    const Backplane &b = backplanes_[n];
    // The caller has checked n against the array size. For an absent backplane nothing is written,
    // so the caller's zeroed buffer says "not present".
    if (!b.present) return;
    p[backplane::kPresent] = 1;
    // Summary bits for the three fault kinds. Anything but 0 sets the bit, so a fan that is only
    // degraded (2) shows as a fault here, and the kind byte below tells the two apart.
    p[backplane::kFaults] = uint8_t((b.fan ? backplane::kFanFault : 0) |
                                    (b.power ? backplane::kPowerFault : 0) |
                                    (b.temperature ? backplane::kTempFault : 0));
    p[backplane::kFanKind] = b.fan;
    p[backplane::kTempKind] = b.temperature;
    p[backplane::kPowerKind] = b.power;
    putText(p + backplane::kModel, b.model, 16, ' ');
    putText(p + backplane::kVendor, b.vendor, 8, ' ');
    putText(p + backplane::kFirmware, b.firmware, 4, ' ');
    // The serial number is filled with zeros, whereas the model, vendor and firmware texts before
    // it are filled with spaces.
    putText(p + backplane::kSerial, b.serial, 16);
    p[backplane::kBoardRev] = b.boardRev;
  }

  CoreOutcome environmentPage(CoreRequest &r) {
    uint8_t page = r.cdb[3];
    // A selector of 0 means the first one, so a host that leaves the byte empty gets backplane 1.
    // Only page 0x87 uses it.
    unsigned selector = r.cdb[2] ? r.cdb[2] : 1;
    Bytes b(kPageSize, 0);
    b[0] = page;
    // The length byte leaves out the two header bytes: 252 - 2 = 250.
    b[1] = uint8_t(kPageSize - 2);
    auto status = [](bool present, bool failed) {
      // The failed bit appears only along with the present bit, so an absent part reads 0x00 even
      // if its failed flag is set.
      return uint8_t((present ? kPresentBit : 0) | (present && failed ? kFailedBit : 0));
    };
    switch (page) {
    case 0x83:
      // A hard fan failure counts as a failure too and adds its own bit: 0x40 + 0x80 + 0x08 =
      // 0xC8, against 0xC0 for a plain one.
      b[2] = status(fanPresent_, fanFailed_ || fanHard_);
      if (fanPresent_ && fanHard_) b[2] |= kHardBit;
      break;
    case 0x84:
      for (int i = 0; i < 2; ++i) {
        // The two status bytes come first, at 2 and 3, and the two UPS bytes after them, at 4 and
        // 5.
        b[2 + i] = status(supplies_[i].present, supplies_[i].failed);
        b[4 + i] = supplies_[i].ups;
      }
      break;
    case 0x85:
      for (int i = 0; i < 3; ++i) {
        // Four bytes per sensor, so the three records start at 2, 6 and 10.
        uint8_t *s = b.data() + 2 + 4 * i;
        s[0] = status(sensors_[i].present, sensors_[i].failed);
        s[1] = sensors_[i].value;
        s[2] = sensors_[i].u;
        s[3] = sensors_[i].v;
      }
      break;
    case 0x87:
      // The selector counts from 1 here, so 1 to 4 are valid and 1 is taken off for the array.
      if (selector < 1 || selector > backplanes_.size())
        return CoreOutcome::check(kSenseIllegal, kAscInvalidField);
      backplaneFields(selector - 1, b.data());
      break;
    default:
      return CoreOutcome::check(kSenseIllegal, kAscInvalidField);
    }
    return reply(r, b);
  }

  // LOG SENSE page: header, then 16-bit code, control byte, length byte and a 4-byte value.
  static Bytes logPage(uint8_t page, const std::vector<std::pair<uint16_t, uint32_t>> &params) {
    Bytes b(4, 0);
    b[0] = page;
    for (const auto &[code, value] : params) {
      // A fixed 8 bytes per parameter, so four parameters give a page length of 32 behind the
      // 4-byte header.
      uint8_t p[8] = {uint8_t(code >> 8), uint8_t(code), 0, 4};
      putBe(p + 4, value, 4);
      b.insert(b.end(), p, p + 8);
    }
    putBe(b.data() + 2, b.size() - 4, 2);
    return b;
  }

  CoreOutcome tapeCommand(Tape &t, CoreRequest &r) {
    // Tested first, so a pulled drive refuses even INQUIRY and looks like an empty address.
    if (t.pulled) return CoreOutcome::check(kSenseIllegal, kAscNoUnit);
    if (r.cdb[0] == kInquiry) {
      bool evpd = r.cdb[1] & 1;
      if (!evpd) {
        Bytes b = wexa::standardInquiry(0x01, t.vendor, t.product, t.revision);
        if (t.zorvanPage) {
          b[41] = 0x0C;
          b[43] = t.subtype;
        }
        return reply(r, b);
      }
      if (r.cdb[2] == 0x80) {
        Bytes b(68, 0);
        b[0] = 0x01;
        b[1] = 0x80;
        // The length byte gives the real length, at most 64, while the text field is always 64
        // bytes and zero-filled, 68 with the header.
        b[3] = uint8_t(std::min<size_t>(t.serial.size(), 64));
        putText(b.data() + 4, t.serial, 64);
        return reply(r, b);
      }
      if (r.cdb[2] == 0xCC && t.zorvanPage) {
        Bytes b = wexa::standardInquiry(0x01, "ZORVAN", t.product, t.revision);
        // The page starts as an ordinary inquiry answer and then has its page code put over byte
        // 1.
        b[1] = 0xCC;
        return reply(r, b);
      }
      return CoreOutcome::check(kSenseIllegal, kAscInvalidField);
    }
    if (r.cdb[0] == kLogSense) {
      // Only the log pages fail on a mute drive; the host still finds it through INQUIRY and TEST
      // UNIT READY.
      if (t.mute) return CoreOutcome::check(kSenseHardware, kAscLogicalUnitComm);
      switch (r.cdb[2] & 0x3F) {
      case 0x02:
        return reply(r, logPage(0x02, {{2, t.rewrites}, {3, t.errors[0]}, {5, t.bytes[0]},
                                       {6, t.uncorrectable[0]}}));
      case 0x03:
        return reply(r, logPage(0x03, {{2, t.rereads}, {3, t.errors[1]}, {5, t.bytes[1]},
                                       {6, t.uncorrectable[1]}}));
      case 0x3E:
        // The shift puts the flags into the first byte of the big-endian value. Replace is 1 and
        // clean is 2, so both together are sent as 03 00 00 00.
        return reply(r, logPage(0x3E, {{1, uint32_t((t.replace ? 1u : 0u) | (t.clean ? 2u : 0u)) << 24},
                                       {3, t.cleanCount}}));
      default:
        return CoreOutcome::check(kSenseIllegal, kAscInvalidField);
      }
    }
    if (r.cdb[0] == 0x00) return {}; // TEST UNIT READY
    return CoreOutcome::check(kSenseIllegal, 0x20);
  }

  void queueEvent(uint16_t cls, uint16_t code, uint16_t detail, uint8_t b12, uint8_t b13) {
    Bytes e(kEventSize, 0);
    // The three event numbers are little-endian, unlike the big-endian log and snapshot records in
    // this class.
    zrv_put_le16(e.data() + 4, cls);
    zrv_put_le16(e.data() + 6, code);
    zrv_put_le16(e.data() + 8, detail);
    e[12] = b12;
    e[13] = b13;
    // At most 256 events wait. When no host collects them, the oldest is dropped for the new one.
    if (events_.size() >= 256) events_.pop_front();
    events_.push_back(std::move(e));
  }

  // Writes the name that controller parameters (0x64) report at 82, through the core.
  void rename(const std::string &name) {
    CoreRequest q;
    q.cdb[0] = kBlockRead;
    q.cdb[kCdbCommand] = kControllerParams;
    q.cdb[7] = 2;
    q.cdbLength = 10;
    q.direction = 2;
    // The parameters are read first, changed in the same buffer and written back whole, so the
    // write keeps all the others. Building a fresh record instead would clear them.
    q.data.assign(512, 0);
    if (!box_.core().execute(q).ok()) throw std::runtime_error("the box does not answer");
    // The field is 32 bytes and zero-filled, so a shorter name also removes the rest of a longer
    // old one.
    putText(q.data.data() + 82, name, 32);
    q.cdb[0] = ACMD_BLOCK_WRITE;
    q.cdb[kCdbCommand] = kSetControllerParams;
    q.direction = 1;
    if (!box_.core().execute(q).ok()) throw std::runtime_error("the box refused the name");
    box_.core().takeJournal();
  }

  StorageSystem &box_;
  bool full_ = true, registered_ = false;
  std::string name_;
  std::array<uint8_t, 8> wwn_{};
  Board boards_[4];
  uint8_t redundancyType_ = 1, redundancyError_ = 0;
  Supply supplies_[2];
  bool fanPresent_ = true, fanFailed_ = false, fanHard_ = false;
  Sensor sensors_[3];
  std::array<Backplane, 4> backplanes_;
  bool accelPresent_ = true;
  uint32_t accelFlags_ = 1;
  uint16_t accelError_ = 0, failedBatteries_ = 0;
  std::vector<Tape> tapes_;
  std::vector<ResourceVolume> volumes_;
  std::vector<std::array<uint8_t, 8>> controllerWwn_;
  std::vector<bool> failed_;
  std::deque<Bytes> events_;
};

// Reads a whole number from 0 to max; a 0x prefix gives hexadecimal, so "0x1F" is 31. The used
// length must equal the text's, which turns "12x" down after two characters. A conversion error
// sets it to 0 and ends in the same message.
unsigned operand(const std::string &text, unsigned max) {
  size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(text, &used, 0);
  } catch (const std::exception &) {
    used = 0;
  }
  if (used != text.size() || v > max) throw std::runtime_error("bad number " + text);
  return unsigned(v);
}

// Turns the word into the kind byte kept in Backplane and sent to hosts unchanged.
uint8_t faultKind(const std::string &word) {
  if (word == "ok") return 0;
  if (word == "fail") return 1;
  if (word == "degraded") return 2;
  if (word == "other") return 0x80;
  throw std::runtime_error("fault kind is ok, fail, degraded or other");
}

// Carries out one control command; a[0] is the verb and a[1] the box name already used for the
// lookup. Each branch returns when its words and count fit, and anything that matches none reaches
// the error at the end.
std::string Parts::command(const std::vector<std::string> &a) {
  const std::string &verb = a[0];
  size_t n = a.size();
  if (!full_ && verb != "fail" && verb != "restore" && verb != "controller" && verb != "power" &&
      verb != "fan" && verb != "temperature" && verb != "rename")
    throw std::runtime_error("box " + name_ + " has no fibre parts: fail, restore, controller, power, fan, "
                             "temperature and rename only");
  if ((verb == "fail" || verb == "restore") && n == 4) {
    // Disks belong to the controller core, so these verbs are passed on to it, with restore
    // translated to its word insert.
    box_.core().control({verb == "fail" ? "fail" : "insert", a[2], a[3]});
    return "";
  }
  if (verb == "controller" && n == 4 && (a[3] == "fail" || a[3] == "restore")) {
    // The number is checked against the controller count, then against 0, as the flags are stored
    // from 0 and the command counts from 1.
    unsigned slot = operand(a[2], unsigned(failed_.size()));
    if (slot < 1) throw std::runtime_error("controllers are numbered from 1");
    failed_[slot - 1] = a[3] == "fail";
    return "";
  }
  if (verb == "power" && n >= 4) {
    Supply &s = supplies_[operand(a[2], 2) == 2 ? 1 : 0];
    // operand admits 0 to 2, and 0 has picked the first supply just above. This check throws
    // before anything is changed.
    if (operand(a[2], 2) == 0) throw std::runtime_error("supplies are 1 and 2");
    if (a[3] == "ups" && n == 5) {
      s.ups = uint8_t(operand(a[4], 255));
      return "";
    }
    if (n == 4 && (a[3] == "ok" || a[3] == "fail" || a[3] == "absent")) {
      // The three words cover both flags, so "ok" brings back an absent supply and also clears its
      // failure, and "absent" leaves no failure behind.
      s.present = a[3] != "absent";
      s.failed = a[3] == "fail";
      return "";
    }
  }
  if (verb == "fan" && n == 3) {
    if (a[2] != "ok" && a[2] != "fail" && a[2] != "hard" && a[2] != "absent")
      throw std::runtime_error("fan ok|fail|hard|absent");
    fanPresent_ = a[2] != "absent";
    fanFailed_ = a[2] == "fail";
    fanHard_ = a[2] == "hard";
    return "";
  }
  if (verb == "temperature" && n == 4) {
    unsigned i = operand(a[2], 3);
    if (i < 1) throw std::runtime_error("sensors are 1-3");
    Sensor &s = sensors_[i - 1];
    if (a[3] == "ok" || a[3] == "fail" || a[3] == "absent") {
      s.present = a[3] != "absent";
      s.failed = a[3] == "fail";
    } else {
      // A plain number changes only the reading. An absent or failed sensor stays that way until
      // "ok".
      s.value = uint8_t(operand(a[3], 255));
    }
    return "";
  }
  if (verb == "backplane" && n == 5) {
    // Backplanes are numbered from 0 to 3 here, as in the kBackplane command and not as in page
    // 0x87.
    unsigned i = operand(a[2], 3);
    Backplane &b = backplanes_[i];
    if (!b.present) throw std::runtime_error("no such backplane");
    uint8_t kind = faultKind(a[4]);
    if (a[3] == "fan")
      b.fan = kind;
    else if (a[3] == "temperature")
      b.temperature = kind;
    else if (a[3] == "power")
      b.power = kind;
    else
      throw std::runtime_error("backplane fan|temperature|power");
    return "";
  }
  if (verb == "tape" && n >= 5) {
    // Finds pulled drives too, as otherwise "insert" could not bring one back.
    Tape *t = tape(operand(a[2], 7), operand(a[3], 15));
    if (!t) throw std::runtime_error("no tape drive there");
    const std::string &what = a[4];
    if (n == 5 && (what == "pull" || what == "insert")) {
      t->pulled = what == "pull";
      return "";
    }
    if (n == 5 && (what == "mute" || what == "answer")) {
      t->mute = what == "mute";
      return "";
    }
    if (n == 6 && (what == "clean" || what == "replace") && (a[5] == "on" || a[5] == "off")) {
      (what == "clean" ? t->clean : t->replace) = a[5] == "on";
      return "";
    }
  }
  if (verb == "accelerator" && n >= 3) {
    if (n == 3 && (a[2] == "absent" || a[2] == "present")) {
      accelPresent_ = a[2] == "present";
      return "";
    }
    if (n == 4 && a[2] == "flags") {
      accelFlags_ = operand(a[3], 0xFFFFFFFFu);
      return "";
    }
    if (n == 4 && a[2] == "error") {
      accelError_ = uint16_t(operand(a[3], 0xFFFF));
      return "";
    }
    if (n == 4 && a[2] == "batteries") {
      failedBatteries_ = uint16_t(operand(a[3], 0xFFFF));
      return "";
    }
  }
  if (verb == "event" && (n == 5 || n == 7)) {
    // The two extra bytes are given together or not at all, and are 0 when left out.
    queueEvent(uint16_t(operand(a[2], 0xFFFF)), uint16_t(operand(a[3], 0xFFFF)),
               uint16_t(operand(a[4], 0xFFFF)), n == 7 ? uint8_t(operand(a[5], 255)) : 0,
               n == 7 ? uint8_t(operand(a[6], 255)) : 0);
    return "";
  }
  if (verb == "rename" && n == 3) {
    rename(a[2]);
    return "";
  }
  throw std::runtime_error("bad fibre command (zrvsim ctl help)");
}

std::string control(const std::vector<std::string> &args) {
  if (args.size() < 2) throw std::runtime_error("usage: fibre <verb> <box> ...");
  Parts *parts = nullptr;
  // For "switch" the second word names a switch, otherwise a box. Both lookups hold the registry
  // mutex only while they search; the command then runs under the target's own mutex.
  if (args[0] == "switch") {
    Switch *sw = nullptr;
    {
      std::lock_guard<std::mutex> lock(gRegistryMutex);
      auto it = gSwitches.find(args[1]);
      if (it == gSwitches.end()) throw std::runtime_error("no fibre switch named " + args[1]);
      sw = it->second;
    }
    return sw->command(args);
  }
  {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto it = gBoxes.find(args[1]);
    if (it == gBoxes.end()) throw std::runtime_error("no fibre box named " + args[1]);
    parts = it->second;
  }
  return parts->lockedCommand(args);
}

} // namespace

std::shared_ptr<FibreSwitch> FibreSwitch::fromConfig(Sim &sim, const json &cfg) {
  auto sw = std::make_shared<Switch>(cfg);
  // The lock is declared after sw on purpose of order: when the check below throws, the lock is
  // released first and the rejected switch is destroyed after it, whose destructor takes this same
  // mutex. Swapping the two lines would deadlock.
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  if (sw->name().empty() || gSwitches.count(sw->name()))
    throw std::runtime_error("fibre switch: each switch needs a name of its own");
  gSwitches[sw->name()] = sw.get();
  addCommand(sim);
  return sw;
}

std::unique_ptr<FibreParts> FibreParts::fromConfig(Sim &sim, const json &box, StorageSystem &owner) {
  // A box that is not an object gets no parts at all. One without a "fibre" key still gets them,
  // limited to the environment pages, the alive test and the drive locations.
  if (!box.is_object()) return nullptr;
  return std::make_unique<Parts>(sim, box, owner, box.contains("fibre"));
}

} // namespace zrv::sim::storagesystem
