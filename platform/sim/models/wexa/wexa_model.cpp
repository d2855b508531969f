// The simulated WEXA array controllers (see wexa_model.h).
#include "wexa_model.h"
#include "array_commands.h"
#include "byte_order.h"
#include "wexa_core.h"

#include "storage_system.h"

#include "model_registry.h"
#include "pci_rom.h"
#include "zwexa_ioctl.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

namespace zrv::sim::wexa {
namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// ---- command blocks ----
constexpr uint8_t kBlockRead = ACMD_BLOCK_READ;   // controller command, data from the controller
constexpr uint8_t kBlockWrite = ACMD_BLOCK_WRITE; // controller command, data to the controller
constexpr size_t kCdbLogicalDrive = 1, kCdbBlock = 2, kCdbRemoteDrive = 5, kCdbCommand = 6;

constexpr size_t kSector = 512;
constexpr unsigned kBuses = 8, kShortMapBuses = 4, kMaxLogicalDrives = 32;
constexpr size_t kMaxTransfer = ZWEXA_MAX_BIG_TRANSFER;

// ---- reply layouts: identify controller (0x11, 512 bytes) ----
// Drive positions: with large maps (and extended identity) position = bus x 16 + target and the
// 16-byte maps carry bit (position mod 8) of byte (position div 8), which is also one u16 per
// bus; without them position = bus x 7 + target in the 32-bit maps.
namespace idctlr {
constexpr size_t kConfiguredLogicalDrives = 0; // u8
constexpr size_t kSignature = 1;               // u32 controller signature
constexpr size_t kFirmware = 5;                // 4 characters
constexpr size_t kIdentityByte = 13;           // u8, compared to notice a replaced controller
constexpr size_t kPresentMap = 18;             // u32 short form of the present-drive map
constexpr size_t kSecondMap = 22;              // u32 short form of the second drive map (none)
constexpr size_t kNonDiskMap = 31;             // u32 short form of the non-disk map (tapes)
constexpr size_t kRevisionLetter = 40;         // u8, an ASCII letter
constexpr size_t kFlags = 41;                  // bit 3 large maps, bit 7 extended identity
constexpr size_t kBusCount = 44;               // u8 (SCSI chip count)
constexpr size_t kTargetsPerBus = 53;          // u8
constexpr size_t kLargePresentMap = 54;        // 16 bytes: eight u16, one per bus
constexpr size_t kLargeSecondMap = 70;         // 16 bytes
constexpr size_t kLargeNonDiskMap = 86;        // 16 bytes
constexpr uint8_t kFlagLargeMaps = 0x08, kFlagExtendedIdentity = 0x80;
// Redundancy of a controller paired with a partner (`wexa role`): 105 bits 0-1 the redundancy
// kind, 107 bit 2 set while this controller is the active one.
constexpr size_t kRedundancy = 105, kRoleFlags = 107;
constexpr uint8_t kRoleActive = 0x04;
constexpr unsigned kLargeTargetsPerBus = 16, kShortTargetsPerBus = 7;
} // namespace idctlr

// ---- controller parameters (sense 0x64, set 0x63; 512 bytes) ----
namespace params {
constexpr size_t kRebuildPriority = 14; // u8: 0 low, 64 medium, 118 high
constexpr size_t kExpandPriority = 15;  // u8, the same scale
constexpr size_t kName = 82;            // 32 characters, zero-padded; empty: no name set
constexpr size_t kNameWidth = 32;
[[maybe_unused]] constexpr size_t kFlags = 125;          // bit 0: the parameter flag
} // namespace params

// ---- sense cache status (0xC1) and set cache configuration (0xC0), one 512-byte layout ----
// Sizes are in size units: a size shifted left by the size shift gives kilobytes.
namespace cache {
constexpr size_t kDisableMask = 0;     // u32: bit n set = logical drive n does not use the cache
constexpr size_t kReadSize = 4;        // u16
constexpr size_t kWriteSize = 6;       // u16
constexpr size_t kDisabled = 8;        // u8 bool: the cache is off for every logical drive
constexpr size_t kStatusWord = 32;     // u32: bit 0 enabled, 1 temporarily, 2 permanently disabled,
                                       // 3 bad data, 4 battery low; 0 is no cache in use
[[maybe_unused]] constexpr size_t kStatusCode = 36;     // u16, read when bit 0 of the word is clear
constexpr size_t kTotalSize = 38;      // u16: cache available to the read/write split
constexpr size_t kBatteryCount = 40;   // u16
constexpr size_t kBatteryStatus = 42;  // u16: bit per battery position, set = charged
constexpr size_t kAccelerator = 210;   // u8: 0 no cache board; lowest set bit = first battery
constexpr size_t kSizeShift = 217;     // u8
constexpr size_t kInUse = 218;         // u16: cache the controller keeps for itself
constexpr size_t kTotalMemory = 222;   // u16
constexpr size_t kReadPercent = 224;   // u8
constexpr size_t kWritePercent = 225;  // u8
constexpr size_t kBoardSerial = 228;   // the cache board's serial number, 32 characters, zero-padded
constexpr size_t kBoardSerialWidth = 32;
} // namespace cache

// ---- identify logical drive (0x10, 512 bytes) ----
namespace idld {
constexpr size_t kBlockSize = 0;  // u16
constexpr size_t kBlockCount = 2; // u32
constexpr size_t kFaultTolerance = 15; // u8, the RAID level code
} // namespace idld

// ---- sense logical drive status (0x12, 1,024 bytes) ----
namespace ldstatus {
constexpr size_t kStatus = ACMD_LDSTATUS_STATUS;
constexpr size_t kFailedMap = ACMD_LDSTATUS_FAILED_MAP;
constexpr size_t kRemaining = ACMD_LDSTATUS_REMAINING;
[[maybe_unused]] constexpr size_t kSpareMap = 494;    // u32 active spares, short form
constexpr size_t kFailedMapLong = 539; // 16 bytes
[[maybe_unused]] constexpr size_t kSpareMapLong = 827;  // 16 bytes
constexpr size_t kSize = ACMD_LDSTATUS_SIZE;
// Failed: more members failed or missing than the RAID level tolerates.
constexpr uint8_t kOk = 0, kFailed = 1, kNotConfigured = 2, kInterimRecovery = 3;
} // namespace ldstatus

// ---- logical-drive configuration (sense 0x50, set 0x51, change 0x54; 512 bytes) ----
namespace ldconfig {
constexpr size_t kSignature = 0;       // u32
constexpr size_t kCreated16 = 4;       // u16, 2 for a drive the tool created
constexpr size_t kCreated8 = 6;        // u8, 2 likewise
constexpr size_t kMemberCount = 10;    // u16
constexpr size_t kRaidLevel = 12;      // u8
constexpr size_t kRedundantCount = 14; // u16
constexpr size_t kBigSize = 16;        // u64, with the big-drive flag
constexpr size_t kMemberMap = 46;      // u32 short form
constexpr size_t kStripeSize = 50;     // u16 sectors
constexpr size_t kSpareMap = 52;       // u32 short form
constexpr size_t kSystemModel = 62;    // u16 system-model code; the tool's default is 0xFD00
constexpr size_t kStart = 66;          // u32 first sector on each member
constexpr size_t kCreated72 = 72;      // u8, 4 for a drive the tool created
constexpr size_t kSize = 74;           // u32 sectors: the controller computes it
constexpr size_t kBlocksPerDrive = 78; // u32: non-zero marks a configured drive
constexpr size_t kDefaults86 = 86;     // u8, 1 as the tool writes it
constexpr size_t kBigFlag = 87;        // bit 0
constexpr size_t kMemberMapLong = 98;  // 16 bytes
constexpr size_t kSpareMapLong = 114;  // 16 bytes
// Geometry as the host sees it, a 16-byte record: u16 cylinders at +0 and +12, heads at +2,
// 0xFFFF at +5, 8 at +8 when heads exceed 8, sectors per track at +14 and a checksum at +15 that
// makes the 16 bytes sum to 0.
constexpr size_t kGeometry = 30;
constexpr size_t kHeads = kGeometry + 2, kSectorsPerTrack = kGeometry + 14;
constexpr uint16_t kDefaultSystemModel = 0xFD00;
constexpr unsigned kDefaultHeads = 255;
// The tool's default class fits 32 sectors per track up to 65,535 cylinders, then 63.
constexpr uint64_t kLargestOf32Sectors = 65535ull * 255 * 32;
// Above this size the drive is a large one: its size is the u64 at 16, flagged at 87.
constexpr uint64_t kLargestClassicSize = 65535ull * 255 * 63;
} // namespace ldconfig

// ---- sense surface status (0x70, 1,536 bytes); set surface delay (0x60, u16 at 0) ----
namespace surface {
constexpr size_t kSize = 1536;
constexpr size_t kDelay = 100;            // u16 tenths of a second, the delay in force
constexpr size_t kParityReady = 230;      // 8 bytes, bit 0 of byte n: drive n's parity is built
constexpr size_t kParityReadyLong = 1230; // 32 bytes, the same for extended drive addressing
constexpr uint16_t kDefaultDelay = 30;
constexpr size_t kSetDelay = 0;           // in the set-surface-delay buffer
} // namespace surface

// ---- sense expansion configuration (0x59, 40 bytes) ----
namespace expansion {
constexpr size_t kSize = 40;
constexpr size_t kCapabilities = 0; // bit 0 expand, 1 stripe-size migration, 2 RAID migration, 3 extend
constexpr size_t kBufferKb = 4;     // u32: dedicated transformation buffer, kilobytes
constexpr size_t kPerDrive = 8;     // 32 bytes, one per logical drive: non-zero while expanding
} // namespace expansion

// ---- sense bus parameters (0x65, 512 bytes; block word = box << 8 | port) ----
namespace busparams {
constexpr size_t kCdbBox = 4, kCdbPort = 5; // command-block bytes
constexpr size_t kBoxFlags = 265;           // bit 2: the box reports drive locations
constexpr uint8_t kFlagLocation = 0x04;
} // namespace busparams

// Bus parameters (0x65, 536 bytes) of a bus with a storage box: byte 36 = 1, vendor (8) at 40,
// model (16) at 48, firmware (4) at 64, serial number (25) at 68, box code (7) at 93, board
// revision 100, fans 101 (0 ok, 1 failed, 2 a redundant fan failed, 3 none), temperature 102 (0 ok,
// 1 over, 2 warning, 3 no sensor), side panel 103 and power supplies 104 (0 ok, 1 fault, 2 not
// installed), hot-plug map u16 at 106 (bit = target).
namespace storagebox {
constexpr size_t kSize = 536, kPresent = 36, kVendor = 40, kModel = 48, kFirmware = 64, kSerial = 68,
                 kCode = 93, kRevision = 100, kFan = 101, kTemperature = 102, kPanel = 103, kPower = 104,
                 kHotPlug = 106;
} // namespace storagebox

// ---- identify physical drive (0x15, 512 bytes; callers read up to 116) ----
// ---- monitor and performance (0xA4 parameters, 0xA0 attributes) ----
// 0xA4: block word (drive number << 24) | write flag; 42 two-byte entries per drive.
// 0xA0: block bytes drive number, the page selector (0 the factory values, 1 the current ones)
// and the page (2); a page byte of 0x80 or more is the write form, the factory initialisation,
// whose 212-byte record fills the start of both pages. Each page is the 256-byte attribute layout.
namespace mnp {
constexpr size_t kParametersSize = 128, kAttributesSize = 256, kFactoryRecordSize = 212;
constexpr size_t kPageSize = kAttributesSize;
constexpr size_t kCdbDrive = 2, kCdbSelector = 3, kCdbWriteForm = 4;
constexpr uint8_t kWriteForm = 0x80, kCurrentValues = 1;
} // namespace mnp

namespace idpd {
constexpr size_t kBus = 0, kTarget = 1;
constexpr size_t kBlockSize = 2;   // u16
constexpr size_t kBlocks = 4;      // u32
constexpr size_t kReserved = 8;    // u32 blocks the controller keeps at the start
constexpr size_t kModel = 12;      // 40 characters, vendor first
constexpr size_t kSerial = 52;     // 40 characters
constexpr size_t kFirmware = 92;   // 8 characters
constexpr size_t kCapabilities = 100; // bits 5-6 wide capable
constexpr size_t kStamp = 101;
constexpr size_t kTransfer = 103;  // bit 2 wide, bit 3 fast, bit 6 ultra, bit 7 ultra2
constexpr size_t kLun = 105;
constexpr size_t kMoreFlags = 106; // bit 7 write cache
constexpr size_t kBox = 114, kBay = 115;
constexpr size_t kRpm = 116; // u16 rotational speed
} // namespace idpd

// ---- sense subsystem information (0x66, 512 bytes) ----
namespace subsys {
constexpr size_t kChassisName = 4; // text, 40 bytes at most
constexpr size_t kSerial = 44;     // 32 bytes
} // namespace subsys

// ---- sense redundant-controller parameters (0x82) ----
// Of a paired controller: 1 the redundancy mode, 2 its status (bit 2 active), 120 its own slot and
// 121 its partner's.
namespace redundant {
constexpr size_t kMode = 1, kStatus = 2, kSlot = 120, kPartnerSlot = 121;
}

// ---- controller event (0xD0, 512 bytes) ----
// Class-specific data at kData: byte dN is kData + N, word wN is kData + 2N.
namespace event {
constexpr size_t kClass = 4, kCode = 6, kDetail = 8, kData = 10, kText = 74, kTextEnd = 158;
constexpr size_t kDay = 158, kMonth = 159, kYear = 160, kSeconds = 162, kLun = 168;
constexpr size_t kSize = 512;
constexpr size_t kMaxQueued = 256;
// 1/0 hot-plug drive: detail 1 inserted, 0 removed; d4 drive number, d5 bay, d6 box.
constexpr uint16_t kClassHotPlug = 1, kCodeHotPlugDrive = 0;
constexpr size_t kHotPlugDrive = kData + 4, kHotPlugBay = kData + 5, kHotPlugBox = kData + 6;
// 4/0 detail 0 failed physical drive: d5 drive number, d6 bay, d7 box.
constexpr uint16_t kClassDriveFault = 4, kCodeDriveFailed = 0;
constexpr size_t kFailedDrive = kData + 5, kFailedBay = kData + 6, kFailedBox = kData + 7;
// 0/1 detail 0 configuration changed: a set, change or reorder of the logical drives' configuration
// took effect; the host reads the configuration again. No data beyond the text.
constexpr uint16_t kClassController = 0, kCodeConfigurationChanged = 1;
// 5/0 logical drive status change: w0 drive number, d2 old status, d3 new status.
constexpr uint16_t kClassLogicalDrive = 5, kCodeStatusChange = 0;
constexpr size_t kLdNumber = kData, kLdOldStatus = kData + 2, kLdNewStatus = kData + 3;
} // namespace event

// ---- lock management (0xD4, 4 bytes) ----
// Block word (bytes 2-5): the time-out in seconds, bit 31 set to force the lock. A time-out of 0
// releases (or asks); a non-zero one takes or renews the lock. Answer: a u32 word.
namespace lock {
constexpr uint32_t kForce = 0x80000000u;
constexpr uint32_t kGranted = 1, kExpired = 2, kHeldElsewhere = 4, kRenewed = 8;
using State = wexa::LockState;
} // namespace lock

// SCSI operation codes answered on addresses.
constexpr uint8_t kTestUnitReady = 0x00, kInquiry = 0x12, kReadCapacity = 0x25, kRead10 = 0x28,
                  kWrite10 = 0x2A, kReportLogical = 0xC2, kReportPhysical = 0xC3;

void put16(Bytes &b, size_t off, uint16_t v) { zrv_put_le16(&b[off], v); }
void put32(Bytes &b, size_t off, uint32_t v) { zrv_put_le32(&b[off], v); }
uint16_t get16(const Bytes &b, size_t off) { return zrv_le16(&b[off]); }
uint32_t get32(const Bytes &b, size_t off) { return zrv_le32(&b[off]); }
uint64_t get64(const Bytes &b, size_t off) { return zrv_le64(&b[off]); }
void putText(Bytes &b, size_t off, const std::string &text, size_t width, char pad = ' ') {
  for (size_t i = 0; i < width; ++i) b[off + i] = uint8_t(i < text.size() ? text[i] : pad);
}

// Bytes as uppercase hexadecimal, two digits each, no separators.
std::string hexText(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) out += digits[p[i] >> 4], out += digits[p[i] & 15];
  return out;
}

uint64_t jsonNumber(const json &v, uint64_t fallback = 0) {
  if (v.is_number_unsigned() || v.is_number_integer()) return v.get<uint64_t>();
  if (v.is_string()) return std::stoull(v.get<std::string>(), nullptr, 0);
  return fallback;
}
uint64_t field(const json &obj, const char *key, uint64_t fallback) {
  return obj.contains(key) ? jsonNumber(obj[key], fallback) : fallback;
}

// Drive-map helpers: the short (32-bit) and long (16-byte) form of one set of positions.
void setMapBit(Bytes &b, size_t shortOff, size_t longOff, unsigned pos) {
  if (pos < 32) put32(b, shortOff, get32(b, shortOff) | (1u << pos));
  if (pos < 128) b[longOff + pos / 8] |= uint8_t(1u << (pos % 8));
}
bool mapBit(const Bytes &b, size_t longOff, unsigned pos) {
  return pos < 128 && (b[longOff + pos / 8] >> (pos % 8)) & 1;
}

struct PhysicalDrive {
  unsigned bus = 0, target = 0;
  std::string serial, model, firmware = "1.00";
  uint32_t blocks = 0;
  // Identify fields a server file may set: block size (2), reserved blocks (8), capability bits
  // (100), stamp byte (101), transfer bits (103), more flags (106), box and bay (114, 115).
  uint16_t blockSize = kSector;
  uint32_t reserved = 0;
  uint8_t capabilities = 0x60, stamp = 1, transfer = 0x04 | 0x08 | 0x40 | 0x80, flags = 0x80;
  uint8_t box = 0, bay = 0;
  uint16_t rpm = 10000; // identify 116, as the array-controller agent reads it
  bool present = true, failed = false;
  std::map<uint64_t, std::array<uint8_t, kSector>> sectors;
  Bytes monitoring = Bytes(mnp::kParametersSize, 0); // 0xA4, read back as written
  Bytes attributes = Bytes(mnp::kAttributesSize, 0); // 0xA0, the factory values
  Bytes current = Bytes(mnp::kAttributesSize, 0);    // 0xA0, the current values
  Bytes thresholds = Bytes(160, 0);                  // 0xA2: a dword per monitored counter
};

// A tape drive on a bus: what the pass-through special inquiry (0x92) reports of it. Status 0
// good, 1 not ready, 2 failed.
struct TapeDrive {
  unsigned bus = 0, target = 0;
  std::string vendor, product, serial;
  uint8_t status = 0;
  // What the array-controller agent reads: presence in the non-disk map and the cleaning page.
  bool present = true, cleaning = false;
};

struct LogicalDrive {
  Bytes config = Bytes(kSector, 0);
  std::map<uint64_t, std::array<uint8_t, kSector>> sectors;
  bool registered = true;
  // Holds of the drive's data by the operating system (`zrvsim ctl wexa mount`): a mounted file
  // system or a program using the block device.
  int mounts = 0;
  bool configured() const { return get32(config, ldconfig::kBlocksPerDrive) != 0; }
  uint64_t size() const {
    if (config[ldconfig::kBigFlag] & 1) return get64(config, ldconfig::kBigSize);
    return get32(config, ldconfig::kSize);
  }
};

// What one command answers: statuses, sense and the data moved.
struct Outcome {
  uint8_t scsiStatus = kScsiGood;
  uint16_t commandStatus = kCommandSuccess;
  uint8_t sense[32] = {};
  uint8_t senseLength = 0;
  static Outcome check(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
    Outcome o;
    o.scsiStatus = kScsiCheckCondition;
    o.commandStatus = kCommandTargetStatus;
    o.sense[0] = 0x70;
    o.sense[2] = key;
    o.sense[7] = 10;
    o.sense[12] = asc;
    o.sense[13] = ascq;
    o.senseLength = 18;
    return o;
  }
  static Outcome refused() { return check(kSenseIllegalRequest, kAscInvalidOpcode); }
  static Outcome invalidField() { return check(kSenseIllegalRequest, kAscInvalidField); }
  static Outcome noSuchUnit() { return check(kSenseIllegalRequest, kAscLunNotSupported); }
};

// One request as the model sees it: the block, the direction and the data buffer (filled from
// the caller for writes, returned to the caller for reads).
struct Request {
  uint8_t lun[8] = {};
  uint8_t cdb[16] = {};
  uint8_t cdbLength = 0;
  int direction = ZWEXA_XFER_NONE;
  Bytes data;
};

class Controller;
void putGeometry(Bytes &c, uint64_t size);
using Handler = Outcome (*)(Controller &, Request &);

// The controller command table: code, name, byte 0 of its block, the largest transfer the reply
// record allows and the handler.
struct CommandRow {
  uint8_t code;
  const char *name;
  uint8_t blockKind; // kBlockRead or kBlockWrite
  size_t maxLength;
  Handler handler;
};

class Controller {
public:
  Controller(Sim &sim, const json &cfg);

  std::mutex mutex;
  Sim &sim;
  int number = 0;
  uint8_t pciBus = 0, pciDevfn = 0, slot = 0;
  uint16_t vendor = 0, device = 0, subVendor = 0, subDevice = 0;
  uint32_t boardId = 0, driverVersion = 0;
  std::string serial, chassis, firmware = "2.34";
  unsigned buses = 2;
  bool unresponsive = false;
  // The configuration hold (`wexa hold`): once `holdAfter` more configuration commands (set or
  // change configuration) are accepted, every later command waits until the hold is lifted or the
  // simulator stops. Its own lock, since commands wait for it without the controller's.
  std::mutex holdMutex;
  std::condition_variable holdLifted;
  int holdAfter = -1; // configuration commands still to accept; -1: no hold
  bool holding = false;
  bool released = false; // the simulator stops: nothing waits any more
  std::vector<PhysicalDrive> drives;
  std::vector<TapeDrive> tapes;
  // The (port, box) pairs whose bus parameters carry the location flag (265 bit 2).
  std::vector<std::pair<unsigned, unsigned>> locatedBoxes;
  std::array<LogicalDrive, kMaxLogicalDrives> logical;
  // Controller-wide buffers that a set command stores and the matching sense command returns.
  std::map<uint8_t, Bytes> stored;
  Bytes parameters = Bytes(kSector, 0);  // controller parameters (params::)
  Bytes cacheStatus = Bytes(kSector, 0); // cache status (cache::)
  std::deque<Bytes> events;
  lock::State lockState = lock::State::Free;
  uint64_t lockExpiresMs = 0; // another host's lock expires at this time of the clock (0: never)
  bool largeMaps = true; // large drive maps and extended identity
  uint8_t identityByte = 1;
  uint8_t transformations = 0; // bits 0-3 of the expansion configuration: what the firmware can do
  uint16_t surfaceDelay = surface::kDefaultDelay; // tenths of a second, until a set-surface-delay
  char revisionLetter = 'A';
  int registrations = 0; // drives made known to the operating system by REGNEWD
  // The state-changing commands accepted since the journal was last printed, one line each.
  std::deque<std::string> journal;
  // The array controllers reached behind this one by LUN address, in server-file order.
  std::vector<std::shared_ptr<RemoteUnit>> remotes;
  static constexpr size_t kJournalLines = 4096; // the oldest lines go first beyond this

  PhysicalDrive *drive(unsigned bus, unsigned target) {
    for (auto &d : drives)
      if (d.bus == bus && d.target == target) return &d;
    return nullptr;
  }
  unsigned targetsPerBus() const {
    return largeMaps ? idctlr::kLargeTargetsPerBus : idctlr::kShortTargetsPerBus;
  }
  // A drive's position in the drive maps.
  unsigned position(unsigned bus, unsigned target) const { return bus * targetsPerBus() + target; }
  // Drive numbers: 0x80 | bus << 4 | target with large maps, else the position.
  uint8_t driveNumber(const PhysicalDrive &d) const {
    return largeMaps ? uint8_t(0x80 | (d.bus << 4) | d.target) : uint8_t(position(d.bus, d.target));
  }
  TapeDrive *tapeByNumber(uint8_t n) {
    for (auto &t : tapes)
      if (t.present && uint8_t(largeMaps ? 0x80 | (t.bus << 4) | t.target : position(t.bus, t.target)) == n)
        return &t;
    // A bare SCSI id, as the array-controller agent asks: the first tape at that target.
    for (auto &t : tapes)
      if (t.present && n < 16 && t.target == n) return &t;
    return nullptr;
  }
  void journalLine(const std::string &line) {
    if (journal.size() >= kJournalLines) journal.pop_front();
    journal.push_back(line);
  }
  // One "write <what> block N HEX" line per block of a block write.
  void journalBlocks(const std::string &what, uint64_t block, const Bytes &data);
  PhysicalDrive *driveByNumber(uint8_t n) {
    if (largeMaps) return (n & 0x80) ? drive((n >> 4) & 7, n & 15) : nullptr;
    // Without large maps a drive number is its position; the extended form (0x80 + position)
    // names the same drive.
    if (n & 0x80) n = uint8_t(n & 0x7F);
    return n < 32 ? drive(n / idctlr::kShortTargetsPerBus, n % idctlr::kShortTargetsPerBus) : nullptr;
  }
  // Whether a drive map of a record holds a position: the 16-byte form with large maps, the
  // 32-bit form without them (the only one a short-map configuration fills in).
  bool inMap(const Bytes &b, size_t shortOff, size_t longOff, unsigned pos) const {
    if (largeMaps) return mapBit(b, longOff, pos);
    return pos < 32 && (get32(b, shortOff) >> pos) & 1;
  }
  uint8_t logicalStatus(const LogicalDrive &ld, Bytes *status = nullptr) const;
  // Whether a configured logical drive names the drive as a member or a spare.
  bool isNamedByLogicalDrive(const PhysicalDrive &d) const {
    unsigned pos = position(d.bus, d.target);
    for (const LogicalDrive &ld : logical)
      if (ld.configured() && (inMap(ld.config, ldconfig::kMemberMap, ldconfig::kMemberMapLong, pos) ||
                              inMap(ld.config, ldconfig::kSpareMap, ldconfig::kSpareMapLong, pos)))
        return true;
    return false;
  }
  // A drive the controller shows the host: present, and not failed unless a logical drive names it
  // as member or spare (whose status maps then report it failed in its place). A failed drive
  // that no logical drive names is out of service: it leaves the present map and answers no
  // identify, so no configuration is built on it.
  bool inService(const PhysicalDrive &d) const { return d.present && (!d.failed || isNamedByLogicalDrive(d)); }
  // Queues the events of a drive change: its own, then each logical drive whose status moved.
  void driveChanged(PhysicalDrive &d, const std::string &verb,
                    const std::array<uint8_t, kMaxLogicalDrives> &before);
  std::array<uint8_t, kMaxLogicalDrives> logicalStatuses() const;
  // What the array-controller agent reads besides the configuration: performance monitoring
  // (0xA7 starts it), the blink start on the clock (0x16), rebuilds onto a spare, the storage
  // boxes on the buses (0x65) and the batteries' failed map (0xC1).
  struct Rebuild {
    bool running = false;
    bool endReported = false; // its end's status-change event is queued
    uint64_t startMs = 0, lengthMs = 0;
  };
  struct StorageBox {
    unsigned bus = 0;
    std::string vendor, model, firmware, serial, code;
    uint8_t revision = 1, fan = 0, temperature = 0, panel = 0, power = 0;
    uint16_t hotPlug = 0xFFFF;
  };
  bool monitoring = false;
  uint64_t blinkStartMs = 0;
  std::array<Rebuild, kMaxLogicalDrives> rebuilds;
  std::vector<StorageBox> boxes;
  uint16_t failedBatteries = 0;
  // Redundancy (`wexa role`): the kind (0 a controller on its own), whether it stands by and the
  // partner's slot.
  uint8_t redundancyKind = 0, partnerSlot = 0xFF;
  bool standby = false;
  // The rebuild state of a logical drive: 0 none, 1 running, 2 finished.
  int rebuildState(const LogicalDrive &ld, uint64_t *remaining = nullptr) const;
  // Starts a rebuild of logical drive n for lengthMs on the simulator's clock; queues the drive's
  // status change.
  void startRebuild(unsigned n, uint64_t lengthMs);
  // Queues the status change of each rebuild that has ended on the simulator's clock since it was
  // last looked at (stamped with the time it ended), before any later event is queued or handed out.
  void noteEndedRebuilds();
  // Queues a logical-drive status-change event (5/0) of drive n.
  Bytes &queueStatusChange(unsigned n, uint8_t from, uint8_t to);
  Outcome execute(Request &r);
  Bytes &queueEvent(uint16_t cls, uint16_t code, uint16_t detail, const std::string &text);
  // Queues one configuration-changed event, unless the newest waiting event already is one: the
  // host rereads the whole configuration once for any number of changes it has not yet seen.
  void configurationChanged();
  void refreshDerived(LogicalDrive &ld);
  Bytes identifyController();
  // Blocks while the configuration hold holds (call without `mutex`).
  void waitWhileHeld();
  std::string holdCommand(const std::vector<std::string> &args);
  void releaseHold();

private:
  Outcome controllerCommand(Request &r);
  void journalAccepted(const CommandRow &row, const Request &r);
  void countConfigurationCommand();
  Outcome scsiToController(Request &r);
  Outcome scsiToTape(TapeDrive &t, Request &r);
  Outcome scsiToLogical(LogicalDrive &ld, Request &r);
  Outcome scsiToLogicalUnjournalled(LogicalDrive &ld, Request &r);
  Outcome scsiToPhysical(PhysicalDrive &pd, Request &r);
  Outcome scsiToPhysicalUnjournalled(PhysicalDrive &pd, Request &r);
};

// ---- controller commands ----

Outcome replyWith(Request &r, const Bytes &record) {
  std::fill(r.data.begin(), r.data.end(), 0);
  std::copy_n(record.begin(), std::min(record.size(), r.data.size()), r.data.begin());
  return {};
}

Outcome cmdIdentifyController(Controller &c, Request &r) { return replyWith(r, c.identifyController()); }

LogicalDrive *addressedLogical(Controller &c, Request &r) {
  uint8_t n = r.cdb[kCdbLogicalDrive];
  return n < kMaxLogicalDrives ? &c.logical[n] : nullptr;
}

Outcome cmdIdentifyLogicalDrive(Controller &c, Request &r) {
  LogicalDrive *ld = addressedLogical(c, r);
  if (!ld) return Outcome::invalidField();
  Bytes b(kSector, 0);
  if (ld->configured()) {
    put16(b, idld::kBlockSize, kSector);
    put32(b, idld::kBlockCount, uint32_t(std::min<uint64_t>(ld->size(), 0xFFFFFFFF)));
    b[idld::kFaultTolerance] = ld->config[ldconfig::kRaidLevel];
  }
  return replyWith(r, b);
}

Outcome cmdSenseLogicalDriveStatus(Controller &c, Request &r) {
  LogicalDrive *ld = addressedLogical(c, r);
  if (!ld) return Outcome::invalidField();
  Bytes b(ldstatus::kSize, 0);
  c.logicalStatus(*ld, &b);
  return replyWith(r, b);
}

Outcome cmdSenseConfiguration(Controller &c, Request &r) {
  LogicalDrive *ld = addressedLogical(c, r);
  if (!ld) return Outcome::invalidField();
  return replyWith(r, ld->config);
}

// Drives' worth of data a RAID level keeps on `count` members; 0 when the level cannot be built
// on that many (codes: 0 RAID 0, 1 RAID 4, 2 RAID 1, 3 RAID 5, 5 dual parity).
uint64_t dataDrives(uint8_t level, uint64_t count) {
  switch (level) {
  case 0: return count;
  case 2: return count >= 2 && count % 2 == 0 ? count / 2 : 0;
  case 1:
  case 3: return count >= 3 ? count - 1 : 0;
  case 5: return count >= 4 ? count - 2 : 0;
  default: return 0;
  }
}

// The space a drive of `size` sectors takes on each member: whole stripes over the data drives,
// one stripe more when the stripes do not share out evenly.
uint64_t spacePerMember(uint8_t level, uint16_t stripe, uint64_t size, uint64_t members) {
  uint64_t n = dataDrives(level, members);
  if (n == 0) n = members;
  if (n == 0 || stripe == 0) return 0;
  uint64_t units = size / stripe;
  if (units % n != 0) return stripe * (size / (uint64_t(stripe) * n) + 1);
  return stripe * (size / (uint64_t(stripe) * n)) + size % stripe;
}

// The size the tool asks for in a record: the u64 at 16 for a large drive, else the capacity of
// the geometry record.
uint64_t requestedSize(const Bytes &c) {
  if (c[ldconfig::kBigFlag] & 1) return get64(c, ldconfig::kBigSize);
  const uint8_t *g = c.data() + ldconfig::kGeometry;
  uint64_t cylinders = uint64_t(g[0]) | uint64_t(g[1]) << 8;
  return cylinders * c[ldconfig::kHeads] * c[ldconfig::kSectorsPerTrack];
}

// Whether two configuration records ask for the same layout: the same members, RAID level, stripe
// size, start and requested size.
bool sameLayout(const Controller &c, const Bytes &held, const Bytes &asked) {
  for (unsigned pos = 0; pos < 128; ++pos)
    if (c.inMap(held, ldconfig::kMemberMap, ldconfig::kMemberMapLong, pos) !=
        c.inMap(asked, ldconfig::kMemberMap, ldconfig::kMemberMapLong, pos))
      return false;
  return held[ldconfig::kRaidLevel] == asked[ldconfig::kRaidLevel] &&
         get16(held, ldconfig::kStripeSize) == get16(asked, ldconfig::kStripeSize) &&
         get32(held, ldconfig::kStart) == get32(asked, ldconfig::kStart) && requestedSize(held) == requestedSize(asked);
}

// Set (0x51) and change (0x54) configuration take the record as the tool writes it: the controller
// derives the size (74) and the space per member (78) from the requested size, the level, the
// stripe and the members. A record without members (a member count of 0) or size removes the
// drive. A record whose
// extent passes the end of a member is refused and nothing is stored. A change keeps the data of a
// drive that was configured; a set of a new or different drive starts it empty.
Outcome storeConfiguration(Controller &c, Request &r, bool change) {
  LogicalDrive *ld = addressedLogical(c, r);
  if (!ld || r.data.size() < kSector) return Outcome::invalidField();
  Bytes config(r.data.begin(), r.data.begin() + kSector);
  std::vector<const PhysicalDrive *> members;
  for (unsigned pos = 0; pos < 128; ++pos) {
    bool member = c.inMap(config, ldconfig::kMemberMap, ldconfig::kMemberMapLong, pos);
    if (!member && !c.inMap(config, ldconfig::kSpareMap, ldconfig::kSpareMapLong, pos)) continue;
    // Members and spares must be drives this controller has.
    const PhysicalDrive *d = c.drive(pos / c.targetsPerBus(), pos % c.targetsPerBus());
    if (!d) return Outcome::invalidField();
    if (member) members.push_back(d);
  }
  // A record whose member count is 0 removes the drive, whatever its maps still hold: the host
  // reads a drive's existence from that count.
  if (get16(config, ldconfig::kMemberCount) == 0) members.clear();
  uint64_t size = members.empty() ? 0 : requestedSize(config);
  uint64_t space = spacePerMember(config[ldconfig::kRaidLevel], get16(config, ldconfig::kStripeSize),
                                  size, members.size());
  // A drive the controller holds keeps its layout when the record asks for the same one (a spare,
  // cache or access change): the controller does not lay it out anew, so a drive whose space per
  // member is more than its size needs (one the server file seeds) keeps it, and the drives after
  // it keep their places.
  if (ld->configured() && !members.empty() && sameLayout(c, ld->config, config)) {
    size = get32(ld->config, ldconfig::kSize);
    space = get32(ld->config, ldconfig::kBlocksPerDrive);
  }
  if (space > 0xFFFFFFFFu) return Outcome::invalidField();
  uint64_t end = uint64_t(get32(config, ldconfig::kStart)) + space;
  for (const PhysicalDrive *d : members)
    if (end > d->blocks) return Outcome::invalidField();
  if (space == 0) size = 0;
  put32(config, ldconfig::kSize, uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu)));
  put32(config, ldconfig::kBlocksPerDrive, uint32_t(space));

  bool wasConfigured = ld->configured();
  uint32_t oldSignature = get32(ld->config, ldconfig::kSignature);
  if (config != ld->config) c.configurationChanged();
  ld->config = std::move(config);
  bool keep = wasConfigured && ld->configured() &&
              (change || get32(ld->config, ldconfig::kSignature) == oldSignature);
  if (!keep) ld->sectors.clear();
  return {};
}

Outcome cmdSetConfiguration(Controller &c, Request &r) { return storeConfiguration(c, r, false); }
Outcome cmdChangeConfiguration(Controller &c, Request &r) { return storeConfiguration(c, r, true); }

Outcome cmdIdentifyPhysicalDrive(Controller &c, Request &r) {
  uint8_t n = r.cdb[kCdbBlock] ? r.cdb[kCdbBlock] : r.cdb[kCdbRemoteDrive];
  PhysicalDrive *d = c.driveByNumber(n);
  // A pulled drive that a logical drive still names answers an empty record, so that the host
  // sees it failed in its place.
  if (d && !d->present && c.isNamedByLogicalDrive(*d)) return replyWith(r, Bytes(kSector, 0));
  if (!d || !c.inService(*d)) return Outcome::invalidField();
  Bytes b(kSector, 0);
  b[idpd::kBus] = uint8_t(d->bus);
  b[idpd::kTarget] = uint8_t(d->target);
  put16(b, idpd::kBlockSize, d->blockSize);
  put32(b, idpd::kBlocks, d->blocks);
  put32(b, idpd::kReserved, d->reserved);
  putText(b, idpd::kModel, d->model, 40);
  putText(b, idpd::kSerial, d->serial, 40);
  putText(b, idpd::kFirmware, d->firmware, 8);
  b[idpd::kCapabilities] = d->capabilities;
  b[idpd::kStamp] = d->stamp;
  b[idpd::kTransfer] = d->transfer;
  b[idpd::kLun] = 0;
  b[idpd::kMoreFlags] = d->flags;
  b[idpd::kBox] = d->box;
  b[idpd::kBay] = d->bay;
  put16(b, idpd::kRpm, d->rpm);
  return replyWith(r, b);
}

PhysicalDrive *mnpDrive(Controller &c, Request &r) {
  PhysicalDrive *d = c.driveByNumber(r.cdb[mnp::kCdbDrive]);
  return d && d->present ? d : nullptr;
}

Outcome cmdSenseMnPParameters(Controller &c, Request &r) {
  PhysicalDrive *d = mnpDrive(c, r);
  if (!d) return Outcome::invalidField();
  return replyWith(r, d->monitoring);
}

Outcome cmdSetMnPParameters(Controller &c, Request &r) {
  PhysicalDrive *d = mnpDrive(c, r);
  if (!d) return Outcome::invalidField();
  std::copy_n(r.data.begin(), std::min(r.data.size(), d->monitoring.size()), d->monitoring.begin());
  return {};
}

Outcome cmdSenseMnPAttributes(Controller &c, Request &r) {
  PhysicalDrive *d = mnpDrive(c, r);
  if (!d || r.cdb[mnp::kCdbWriteForm] >= mnp::kWriteForm) return Outcome::invalidField();
  return replyWith(r, r.cdb[mnp::kCdbSelector] == mnp::kCurrentValues ? d->current : d->attributes);
}

// The write form: the factory initialisation, which also resets the monitoring parameters.
Outcome cmdFactoryInitialise(Controller &c, Request &r) {
  PhysicalDrive *d = mnpDrive(c, r);
  if (!d || r.cdb[mnp::kCdbWriteForm] < mnp::kWriteForm) return Outcome::invalidField();
  const size_t n = std::min(r.data.size(), mnp::kFactoryRecordSize);
  std::copy_n(r.data.begin(), n, d->attributes.begin());
  std::copy_n(r.data.begin(), n, d->current.begin());
  std::fill(d->monitoring.begin(), d->monitoring.end(), 0);
  return {};
}

Outcome cmdSenseSubsystemInfo(Controller &c, Request &r) {
  Bytes b(kSector, 0);
  putText(b, subsys::kChassisName, c.chassis, std::min<size_t>(c.chassis.size(), 39), 0);
  putText(b, subsys::kSerial, c.serial, 32, 0);
  return replyWith(r, b);
}

// A sense command that returns what its set command stored (zeros until then).
template <uint8_t SetCode> Outcome cmdSenseStored(Controller &c, Request &r) {
  auto it = c.stored.find(SetCode);
  return replyWith(r, it == c.stored.end() ? Bytes(kSector, 0) : it->second);
}

template <uint8_t SetCode> Outcome cmdSetStored(Controller &c, Request &r) {
  Bytes &b = c.stored[SetCode];
  b.assign(kSector, 0);
  std::copy_n(r.data.begin(), std::min(r.data.size(), b.size()), b.begin());
  return {};
}

void putStorageBox(const Controller &c, unsigned bus, Bytes &b);

// The location flag is set for the server file's located (port, box) pairs; by default each
// port has one box, numbered as the port, whose bays are the targets plus one.
Outcome cmdSenseBusParameters(Controller &c, Request &r) {
  Bytes b(storagebox::kSize, 0);
  uint8_t bus = r.cdb[busparams::kCdbPort], box = r.cdb[busparams::kCdbBox];
  if (bus >= c.buses) return Outcome::invalidField();
  for (const auto &[port, located] : c.locatedBoxes)
    if (port == bus && located == box) b[busparams::kBoxFlags] |= busparams::kFlagLocation;
  putStorageBox(c, bus, b);
  return replyWith(r, b);
}

// Pass-through special inquiry of a non-disk device (0x92, 802 bytes): three sections of 266
// bytes at 4, 270 and 536, each the command it ran (byte 0), the SCSI status (1), the sense key
// (3) and its data from byte 10: the standard inquiry (device type, vendor at 8, product at 16),
// the unit serial number page (the number from byte 4, 64 bytes) and the maker's inquiry (its
// vendor and product ids at 8 and 16). A tape that is not ready answers its first section with
// CHECK CONDITION and NOT READY, a failed one with HARDWARE ERROR.
namespace special {
constexpr size_t kSize = 802;
constexpr size_t kSections[3] = {4, 270, 536};
constexpr size_t kData = 10, kVendor = 8, kProduct = 16, kSerial = 4;
constexpr uint8_t kCommands[3] = {0x12, 0x12, 0x12};
} // namespace special

Outcome cmdSpecialInquiry(Controller &c, Request &r) {
  TapeDrive *t = c.tapeByNumber(r.cdb[kCdbBlock]);
  if (!t) return Outcome::invalidField();
  Bytes b(special::kSize, 0);
  for (int i = 0; i < 3; ++i) b[special::kSections[i]] = special::kCommands[i];
  size_t inquiry = special::kSections[0] + special::kData;
  b[inquiry] = 0x01; // sequential-access device
  putText(b, inquiry + special::kVendor, t->vendor, 8);
  putText(b, inquiry + special::kProduct, t->product, 16);
  putText(b, special::kSections[1] + special::kData + special::kSerial, t->serial, 64, 0);
  size_t maker = special::kSections[2] + special::kData;
  putText(b, maker + special::kVendor, t->vendor, 8, 0);
  putText(b, maker + special::kProduct, t->product, 16, 0);
  if (t->status != 0) {
    b[special::kSections[0] + 1] = kScsiCheckCondition;
    b[special::kSections[0] + 3] = t->status == 1 ? kSenseNotReady : kSenseHardwareError;
  }
  return replyWith(r, b);
}

// Reorder logical drives (0x56, 32 bytes): the drive that held number order[i] takes number i.
// A record that is not a permutation of 0-31 is refused with nothing changed.
Outcome cmdReorderLogicalDrives(Controller &c, Request &r) {
  if (r.data.size() != kMaxLogicalDrives) return Outcome::invalidField();
  std::array<bool, kMaxLogicalDrives> seen{};
  for (uint8_t n : r.data) {
    if (n >= kMaxLogicalDrives || seen[n]) return Outcome::invalidField();
    seen[n] = true;
  }
  std::array<LogicalDrive, kMaxLogicalDrives> renumbered;
  bool moved = false;
  for (unsigned i = 0; i < kMaxLogicalDrives; ++i)
    moved = moved || (r.data[i] != i && (c.logical[i].configured() || c.logical[r.data[i]].configured()));
  for (unsigned i = 0; i < kMaxLogicalDrives; ++i) renumbered[i] = std::move(c.logical[r.data[i]]);
  c.logical = std::move(renumbered);
  if (moved) c.configurationChanged();
  return {};
}

Outcome cmdLockManagement(Controller &c, Request &r) {
  // Another host's lock that it has not renewed within its time-out reads expired.
  if (c.lockState == lock::State::HeldElsewhere && c.lockExpiresMs != 0 && c.sim.clock().nowMs() >= c.lockExpiresMs)
    c.lockState = lock::State::Expired;
  Bytes b(4, 0);
  put32(b, 0, lockManagementAnswer(c.lockState, zrv_be32(r.cdb + kCdbBlock)));
  return replyWith(r, b);
}

// Cache configuration: the settable fields of the cache status record. Sizes must fit the cache
// the board has, as a controller checks them.
Outcome cmdSetCacheConfiguration(Controller &c, Request &r) {
  if (r.data.size() < kSector) return Outcome::invalidField();
  Bytes in(r.data.begin(), r.data.begin() + kSector);
  Bytes &status = c.cacheStatus;
  uint32_t total = get16(status, cache::kTotalSize), inUse = get16(status, cache::kInUse);
  uint32_t read = get16(in, cache::kReadSize), write = get16(in, cache::kWriteSize);
  uint32_t available = total > inUse ? total - inUse : 0;
  if (read + write > total || write > available || in[cache::kReadPercent] > 100 ||
      in[cache::kWritePercent] > 100)
    return Outcome::invalidField();
  put32(status, cache::kDisableMask, get32(in, cache::kDisableMask));
  put16(status, cache::kReadSize, uint16_t(read));
  put16(status, cache::kWriteSize, uint16_t(write));
  status[cache::kDisabled] = in[cache::kDisabled] ? 1 : 0;
  status[cache::kReadPercent] = in[cache::kReadPercent];
  status[cache::kWritePercent] = in[cache::kWritePercent];
  return {};
}

Outcome cmdSenseCacheStatus(Controller &c, Request &r) { return replyWith(r, c.cacheStatus); }

Outcome cmdSetControllerParameters(Controller &c, Request &r) {
  if (r.data.size() < kSector) return Outcome::invalidField();
  std::copy_n(r.data.begin(), kSector, c.parameters.begin());
  return {};
}

Outcome cmdSenseControllerParameters(Controller &c, Request &r) {
  return replyWith(r, c.parameters);
}

Outcome remoteCommand(RemoteUnit &unit, Request &r);

// With nothing of its own to report, the controller hands out an event of an array controller
// behind it, marked with that controller's LUN address (168).
Outcome remoteEvent(Controller &c, Request &r) {
  for (auto &unit : c.remotes) {
    Request q;
    unit->address(q.lun);
    std::memcpy(q.cdb, r.cdb, sizeof q.cdb);
    q.cdbLength = r.cdbLength;
    q.direction = r.direction;
    q.data.assign(event::kSize, 0);
    uint8_t lun[8];
    std::memcpy(lun, q.lun, 8);
    Outcome o = remoteCommand(*unit, q);
    if (o.scsiStatus != kScsiGood || o.commandStatus != kCommandSuccess ||
        q.data.size() < event::kSize)
      continue;
    if (get16(q.data, event::kClass) == 0 && get16(q.data, event::kCode) == 0 &&
        get16(q.data, event::kDetail) == 0)
      continue;
    std::memcpy(q.data.data() + event::kLun, lun, 8);
    return replyWith(r, q.data);
  }
  return replyWith(r, Bytes(event::kSize, 0));
}

Outcome cmdNotifyOnEvent(Controller &c, Request &r) {
  c.noteEndedRebuilds();
  if (c.events.empty()) return remoteEvent(c, r);
  Bytes e = std::move(c.events.front());
  c.events.pop_front();
  return replyWith(r, e);
}

// Block access to a logical drive over controller commands (0x20 read, 0x30 write).
Outcome logicalBlocks(LogicalDrive &ld, uint64_t block, Request &r, bool write) {
  if (!ld.configured()) return Outcome::check(kSenseNotReady, 0x04);
  size_t count = r.data.size() / kSector;
  if (r.data.size() % kSector) return Outcome::invalidField();
  if (block + count > ld.size()) return Outcome::check(kSenseIllegalRequest, kAscLbaOutOfRange);
  for (size_t i = 0; i < count; ++i) {
    uint8_t *p = r.data.data() + i * kSector;
    if (write) {
      auto &s = ld.sectors[block + i];
      std::memcpy(s.data(), p, kSector);
    } else {
      auto it = ld.sectors.find(block + i);
      if (it == ld.sectors.end())
        std::memset(p, 0, kSector);
      else
        std::memcpy(p, it->second.data(), kSector);
    }
  }
  return {};
}

Outcome cmdReadLogicalDrive(Controller &c, Request &r) {
  LogicalDrive *ld = addressedLogical(c, r);
  if (!ld) return Outcome::invalidField();
  return logicalBlocks(*ld, zrv_be32(r.cdb + kCdbBlock), r, false);
}

Outcome cmdWriteLogicalDrive(Controller &c, Request &r) {
  LogicalDrive *ld = addressedLogical(c, r);
  if (!ld) return Outcome::invalidField();
  return logicalBlocks(*ld, zrv_be32(r.cdb + kCdbBlock), r, true);
}

Outcome cmdAccepted(Controller &, Request &) { return {}; }

// Surface analysis: the delay last set, and every configured drive's parity already built (the
// model runs no background initialisation).
Outcome cmdSenseSurfaceStatus(Controller &c, Request &r) {
  Bytes b(surface::kSize, 0);
  auto set = c.stored.find(0x60);
  put16(b, surface::kDelay,
        set == c.stored.end() ? c.surfaceDelay : get16(set->second, surface::kSetDelay));
  for (unsigned n = 0; n < kMaxLogicalDrives; ++n) {
    if (!c.logical[n].configured()) continue;
    if (n < 8) b[surface::kParityReady + n] |= 1;
    b[surface::kParityReadyLong + n] |= 1;
  }
  return replyWith(r, b);
}

// No expansion runs and there is no dedicated transformation buffer; byte 0 holds the
// transformations the server file grants.
Outcome cmdSenseExpansionConfiguration(Controller &c, Request &r) {
  Bytes b(expansion::kSize, 0);
  b[expansion::kCapabilities] = c.transformations;
  (void)expansion::kBufferKb, (void)expansion::kPerDrive;
  return replyWith(r, b);
}

// ---- what the array-controller agent reads ----
// Cache status (0xC1) fields: failed-battery map u16 at 44 (charged ones at 42), accelerator status
// 46 (bit 0 enabled, 1 temporarily disabled, 2 permanently disabled), flags 47 (bits 1-2: the error
// code at 48 is valid, bit 3: bad data), read and write error counts u32 at 50 and 54.
namespace accel {
[[maybe_unused]] constexpr size_t kFailedBatteries = 44, kStatus = 46, kFlags = 47, kErrorCode = 48, kReadErrors = 50,
                 kWriteErrors = 54;
constexpr uint8_t kEnabled = 0x01, kBadData = 0x08;
} // namespace accel
// Logical-drive status (0x12) during a rebuild: status byte 5, sectors left at 421, spare status
// 425 (bit 1 building, bit 2 active), rebuilding drive 426 (its position | 0x80) and the
// replacement table at 600 (one byte per position: the replacing drive's position | 0x80).
namespace rebuild {
constexpr uint8_t kRebuilding = 5;
constexpr size_t kSpareStatus = 425, kRebuildingDrive = 426, kReplacements = 600;
constexpr uint8_t kBuilding = 0x02, kActive = 0x04, kInactive = 0x20;
} // namespace rebuild
// Performance data (0xA8, 8,792 bytes) once monitoring runs (0xA7): dword 0 sample ticks, 1 the
// version, 3 CPU busy, 4 commands, 5 average latency; logical drive l's 16 dwords at 24 + 64 x l
// (writes, reads, queue depth, cache hits, misses, read-ahead, sectors read, sectors written).
namespace perf {
constexpr size_t kSize = 8792, kDriveBlocks = 24, kDriveBlock = 64;
constexpr uint32_t kTicks = 100, kVersion = 1, kCpuBusy = 7, kCommands = 250, kLatency = 3;
constexpr uint32_t kDrive[8] = {40, 60, 2, 30, 10, 8, 480, 320};
} // namespace perf
// Drive tray LEDs (0x16 set, 0x17 sense, 512 bytes): u32 at 0 the blink time in tenths of a
// second, u32 at 4 the tenths elapsed since the set (sense), one byte per drive position from 8.
// Once the time has run out on the simulator's clock the drive bytes read 0.
namespace leds {
constexpr size_t kTime = 0, kElapsed = 4, kDrives = 8;
} // namespace leds

int Controller::rebuildState(const LogicalDrive &ld, uint64_t *remaining) const {
  const LogicalDrive *first = logical.data();
  if (&ld < first || &ld >= first + kMaxLogicalDrives) return 0;
  const Rebuild &rb = rebuilds[size_t(&ld - first)];
  if (!rb.running) return 0;
  uint64_t now = sim.clock().nowMs(), end = rb.startMs + rb.lengthMs;
  if (now >= end) return 2;
  if (remaining) *remaining = rb.lengthMs ? ld.size() * (end - now) / rb.lengthMs : 0;
  return 1;
}

void putStorageBox(const Controller &c, unsigned bus, Bytes &b) {
  for (const auto &x : c.boxes) {
    if (x.bus != bus) continue;
    b[storagebox::kPresent] = 1;
    putText(b, storagebox::kVendor, x.vendor, 8);
    putText(b, storagebox::kModel, x.model, 16);
    putText(b, storagebox::kFirmware, x.firmware, 4);
    putText(b, storagebox::kSerial, x.serial, 25, 0);
    putText(b, storagebox::kCode, x.code, 7);
    b[storagebox::kRevision] = x.revision;
    b[storagebox::kFan] = x.fan;
    b[storagebox::kTemperature] = x.temperature;
    b[storagebox::kPanel] = x.panel;
    b[storagebox::kPower] = x.power;
    put16(b, storagebox::kHotPlug, x.hotPlug);
  }
}

// What a set stored (0x81), with the pairing of a controller that has a partner.
Outcome cmdSenseRedundantParameters(Controller &c, Request &r) {
  auto it = c.stored.find(0x81);
  Bytes b = it == c.stored.end() ? Bytes(kSector, 0) : it->second;
  if (c.redundancyKind) {
    b[redundant::kMode] = c.redundancyKind;
    b[redundant::kStatus] = c.standby ? 0 : idctlr::kRoleActive;
    b[redundant::kSlot] = c.slot;
    b[redundant::kPartnerSlot] = c.partnerSlot;
  }
  return replyWith(r, b);
}

Outcome cmdStartMonitoring(Controller &c, Request &) {
  c.monitoring = true;
  return {};
}

Outcome cmdSensePerformance(Controller &c, Request &r) {
  Bytes b(perf::kSize, 0);
  if (c.monitoring) {
    put32(b, 0, perf::kTicks);
    put32(b, 4, perf::kVersion);
    put32(b, 12, perf::kCpuBusy);
    put32(b, 16, perf::kCommands);
    put32(b, 20, perf::kLatency);
    for (unsigned n = 0; n < kMaxLogicalDrives; ++n) {
      size_t at = perf::kDriveBlocks + perf::kDriveBlock * (n + 1);
      if (!c.logical[n].configured() || at + 32 > b.size()) continue;
      for (int i = 0; i < 8; ++i) put32(b, at + 4 * size_t(i), perf::kDrive[i]);
    }
  }
  return replyWith(r, b);
}

// Thresholds (0xA2, 160 bytes) and the controller's 0xA3 page (256 bytes): none set.
Outcome cmdSenseThresholds(Controller &c, Request &r) {
  PhysicalDrive *d = mnpDrive(c, r);
  if (!d) return Outcome::invalidField();
  return replyWith(r, d->thresholds);
}
Outcome cmdSenseA3(Controller &, Request &r) { return replyWith(r, Bytes(256, 0)); }

Outcome cmdSetDriveTrayLeds(Controller &c, Request &r) {
  c.blinkStartMs = c.sim.clock().nowMs();
  return cmdSetStored<0x16>(c, r);
}

Outcome cmdSenseDriveTrayLeds(Controller &c, Request &r) {
  auto it = c.stored.find(0x16);
  Bytes b = it == c.stored.end() ? Bytes(kSector, 0) : it->second;
  uint32_t time = get32(b, leds::kTime);
  uint64_t elapsed = (c.sim.clock().nowMs() - c.blinkStartMs) / 100;
  if (time != 0 && elapsed >= time) {
    elapsed = time;
    std::fill(b.begin() + leds::kDrives, b.end(), 0);
  }
  put32(b, leds::kElapsed, uint32_t(std::min<uint64_t>(elapsed, 0xFFFFFFFFu)));
  return replyWith(r, b);
}

// The storage-box and rebuild verbs: "box <ctl> <bus> fan|temperature|panel|power <value>",
// "battery <ctl> fail|charging|ok <n>", "tape <ctl> <bus> <target> pull|insert|fail|ok|clean" and
// "rebuild <ctl> <logical drive> <ms>" (the logical drive
// rebuilds onto its first spare for that long on the simulator's clock); "accelerator <ctl>
// status <bits>|baddata on|off" (the cache status's accelerator bits, its bad-data flag) and
// "role <ctl> active|standby|single" (paired with a partner in the next slot, as the active or the
// standing-by controller; single: on its own again).
bool agentStateVerb(Controller &c, const std::vector<std::string> &args) {
  const std::string &verb = args[0];
  if (verb == "box" && args.size() == 5) {
    unsigned bus = unsigned(std::stoul(args[2]));
    uint8_t value = uint8_t(std::stoul(args[4]));
    for (auto &b : c.boxes) {
      if (b.bus != bus) continue;
      const std::string &what = args[3];
      if (what == "fan") b.fan = value;
      else if (what == "temperature") b.temperature = value;
      else if (what == "panel") b.panel = value;
      else if (what == "power") b.power = value;
      else throw std::runtime_error("box: fan|temperature|panel|power");
      return true;
    }
    throw std::runtime_error("no storage box on that bus");
  }
  if (verb == "battery" && args.size() == 4) {
    unsigned n = unsigned(std::stoul(args[3]));
    if (n >= 16) throw std::runtime_error("battery: number 0-15");
    uint16_t bit = uint16_t(1u << n), charged = get16(c.cacheStatus, cache::kBatteryStatus);
    if (args[2] == "fail") c.failedBatteries |= bit, charged &= uint16_t(~bit);
    else if (args[2] == "charging") c.failedBatteries &= uint16_t(~bit), charged &= uint16_t(~bit);
    else if (args[2] == "ok") c.failedBatteries &= uint16_t(~bit), charged |= bit;
    else throw std::runtime_error("battery: fail|charging|ok");
    put16(c.cacheStatus, cache::kBatteryStatus, charged);
    put16(c.cacheStatus, accel::kFailedBatteries, c.failedBatteries);
    return true;
  }
  if (verb == "tape" && args.size() == 5) {
    unsigned bus = unsigned(std::stoul(args[2])), target = unsigned(std::stoul(args[3]));
    for (auto &t : c.tapes) {
      if (t.bus != bus || t.target != target) continue;
      const std::string &what = args[4];
      if (what == "pull") t.present = false;
      else if (what == "insert") t.present = true;
      else if (what == "fail") t.status = 2;
      else if (what == "ok") t.status = 0, t.cleaning = false;
      else if (what == "clean") t.cleaning = true;
      else throw std::runtime_error("tape: pull|insert|fail|ok|clean");
      return true;
    }
    throw std::runtime_error("no tape drive at that address");
  }
  if (verb == "accelerator" && args.size() == 4) {
    if (args[2] == "status") {
      // The accelerator's state reads alike to the agent (46) and in the status word (32, low bits).
      c.cacheStatus[accel::kStatus] = uint8_t(std::stoul(args[3], nullptr, 0));
      put32(c.cacheStatus, cache::kStatusWord,
            (get32(c.cacheStatus, cache::kStatusWord) & ~7u) | (c.cacheStatus[accel::kStatus] & 7u));
    }
    else if (args[2] == "baddata" && (args[3] == "on" || args[3] == "off"))
      c.cacheStatus[accel::kFlags] = uint8_t(args[3] == "on" ? c.cacheStatus[accel::kFlags] | accel::kBadData
                                                             : c.cacheStatus[accel::kFlags] & ~accel::kBadData);
    else throw std::runtime_error("accelerator: status <bits> | baddata on|off");
    return true;
  }
  if (verb == "role" && args.size() == 3) {
    if (args[2] != "active" && args[2] != "standby" && args[2] != "single")
      throw std::runtime_error("role: active|standby|single");
    c.redundancyKind = args[2] == "single" ? 0 : 1;
    c.standby = args[2] == "standby";
    c.partnerSlot = uint8_t(c.slot + 1);
    return true;
  }
  if (verb == "rebuild" && args.size() == 4) {
    unsigned n = unsigned(std::stoul(args[2]));
    if (n >= kMaxLogicalDrives || !c.logical[n].configured()) throw std::runtime_error("no such logical drive");
    c.startRebuild(n, std::stoull(args[3]));
    return true;
  }
  return false;
}

// The one description of each controller command the model knows. A code that is not here is
// refused as a real controller refuses it: CHECK CONDITION, ILLEGAL REQUEST, invalid operation.
const CommandRow kCommands[] = {
    {0x10, "identify logical drive", kBlockRead, 512, cmdIdentifyLogicalDrive},
    {0x11, "identify controller", kBlockRead, 512, cmdIdentifyController},
    {0x12, "sense logical drive status", kBlockRead, 1024, cmdSenseLogicalDriveStatus},
    {0x15, "identify physical drive", kBlockRead, 512, cmdIdentifyPhysicalDrive},
    {0x16, "set drive tray LEDs", kBlockWrite, 512, cmdSetDriveTrayLeds},
    {0x17, "sense drive tray LEDs", kBlockRead, 512, cmdSenseDriveTrayLeds},
    {0x20, "read logical drive blocks", kBlockRead, kMaxTransfer, cmdReadLogicalDrive},
    {0x30, "write logical drive blocks", kBlockWrite, kMaxTransfer, cmdWriteLogicalDrive},
    {0x50, "sense configuration", kBlockRead, 512, cmdSenseConfiguration},
    {0x59, "sense expansion configuration", kBlockRead, 40, cmdSenseExpansionConfiguration},
    {0x51, "set configuration", kBlockWrite, 512, cmdSetConfiguration},
    {0x54, "change configuration", kBlockWrite, 512, cmdChangeConfiguration},
    {0x60, "set surface delay", kBlockWrite, 512, cmdSetStored<0x60>},
    {0x63, "set controller parameters", kBlockWrite, 512, cmdSetControllerParameters},
    {0x64, "sense controller parameters", kBlockRead, 512, cmdSenseControllerParameters},
    {0x65, "sense bus parameters", kBlockRead, storagebox::kSize, cmdSenseBusParameters},
    {0x56, "reorder logical drives", kBlockWrite, kMaxLogicalDrives, cmdReorderLogicalDrives},
    {0x92, "pass-through special inquiry", kBlockRead, special::kSize, cmdSpecialInquiry},
    {0x66, "sense subsystem information", kBlockRead, 512, cmdSenseSubsystemInfo},
    {0x70, "sense surface status", kBlockRead, surface::kSize, cmdSenseSurfaceStatus},
    {0x81, "set redundant controller parameters", kBlockWrite, 512, cmdSetStored<0x81>},
    {0x82, "sense redundant controller parameters", kBlockRead, 512, cmdSenseRedundantParameters},
    {0x98, "pause background activity", kBlockWrite, 0, cmdAccepted},
    {0xA0, "sense monitor and performance attributes", kBlockRead, mnp::kPageSize, cmdSenseMnPAttributes},
    {0xA0, "factory initialisation", kBlockWrite, mnp::kFactoryRecordSize, cmdFactoryInitialise},
    {0xA4, "sense monitor and performance parameters", kBlockRead, mnp::kParametersSize, cmdSenseMnPParameters},
    {0xA4, "set monitor and performance parameters", kBlockWrite, mnp::kParametersSize, cmdSetMnPParameters},
    {0x99, "resume background activity", kBlockWrite, 0, cmdAccepted},
    {0xA2, "sense monitor and performance thresholds", kBlockRead, 160, cmdSenseThresholds},
    {0xA3, "sense monitor and performance controller page", kBlockRead, 256, cmdSenseA3},
    {0xA7, "start performance monitoring", kBlockWrite, perf::kSize, cmdStartMonitoring},
    {0xA8, "sense performance data", kBlockRead, perf::kSize, cmdSensePerformance},
    {0xA9, "set performance monitoring parameters", kBlockWrite, perf::kSize, cmdAccepted},
    {0xC0, "set cache configuration", kBlockWrite, 512, cmdSetCacheConfiguration},
    {0xC1, "sense cache status", kBlockRead, 512, cmdSenseCacheStatus},
    {0xD0, "notify on event", kBlockRead, 512, cmdNotifyOnEvent},
    {0xD4, "lock management", kBlockRead, 4, cmdLockManagement},
};

// A code may have a read and a write form, one row each.
const CommandRow *findCommand(uint8_t code, uint8_t blockKind) {
  for (const CommandRow &row : kCommands)
    if (row.code == code && row.blockKind == blockKind) return &row;
  return nullptr;
}

// Sector contents a server file gives a drive: "sectors": [{"block": N, "offset": O, "text": "...",
// "hex": "..."}]; the text's bytes, then the hexadecimal bytes, at the offset (default 0) of the
// block, which starts zero-filled. Several entries may name one block.
void seedSectors(std::map<uint64_t, std::array<uint8_t, kSector>> &sectors, const json &owner, uint64_t blocks,
                 const std::string &name) {
  for (const auto &entry : owner.value("sectors", json::array())) {
    uint64_t block = field(entry, "block", 0);
    size_t offset = size_t(field(entry, "offset", 0));
    Bytes bytes;
    std::string text = entry.value("text", "");
    bytes.assign(text.begin(), text.end());
    std::string hex = entry.value("hex", "");
    if (hex.size() % 2) throw std::runtime_error("wexa: " + name + ": odd hexadecimal sector text");
    for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    if (block >= blocks || offset > kSector || bytes.size() > kSector - offset)
      throw std::runtime_error("wexa: " + name + ": sector contents outside the drive");
    auto inserted = sectors.try_emplace(block);
    if (inserted.second) inserted.first->second.fill(0);
    std::copy(bytes.begin(), bytes.end(), inserted.first->second.begin() + long(offset));
  }
}

Controller::Controller(Sim &s, const json &cfg) : sim(s) {
  number = int(field(cfg, "number", 0));
  pciBus = uint8_t(field(cfg, "bus", 3 + number));
  pciDevfn = uint8_t(field(cfg, "devfn", 0));
  slot = uint8_t(field(cfg, "slot", 1 + number));
  vendor = uint16_t(field(cfg, "vendor", 0x0E11));
  device = uint16_t(field(cfg, "device", 0xB060));
  subVendor = uint16_t(field(cfg, "subsystem_vendor", 0x7A3D));
  subDevice = uint16_t(field(cfg, "subsystem_id", 0x409A));
  boardId = uint32_t(field(cfg, "board_id", (uint32_t(subDevice) << 16) | subVendor));
  driverVersion = uint32_t(field(cfg, "driver_version", 0x00020422));
  firmware = cfg.value("firmware", firmware);
  serial = cfg.value("serial", "ZWX" + std::to_string(number) + "000001");
  chassis = cfg.value("chassis", "");
  largeMaps = cfg.value("large_maps", true);
  identityByte = uint8_t(field(cfg, "identity_byte", 1));
  transformations = uint8_t(field(cfg, "transformations", 0) & 0x0F);
  surfaceDelay = uint16_t(std::min<uint64_t>(field(cfg, "surface_scan_delay", surface::kDefaultDelay / 10), 30) * 10);
  std::string revision = cfg.value("revision", "A");
  revisionLetter = revision.empty() ? 'A' : revision[0];
  buses = unsigned(
      std::clamp<uint64_t>(field(cfg, "buses", 2), 1, largeMaps ? kBuses : kShortMapBuses));
  for (const auto &d : cfg.value("drives", json::array())) {
    PhysicalDrive pd;
    pd.bus = unsigned(field(d, "bus", 0));
    pd.target = unsigned(field(d, "target", 0));
    if (pd.bus >= buses || pd.target >= targetsPerBus() || drive(pd.bus, pd.target))
      throw std::runtime_error("wexa: bad or repeated drive address");
    pd.serial = d.value("serial", "ZD" + std::to_string(number) + std::to_string(pd.bus) +
                                      std::to_string(pd.target));
    pd.model = d.value("model", "ZORVAN  BD03685A24");
    pd.blocks = uint32_t(field(d, "blocks", 71132000));
    pd.blockSize = uint16_t(field(d, "block_size", kSector));
    pd.reserved = uint32_t(field(d, "reserved_blocks", 0));
    pd.capabilities = uint8_t(field(d, "capabilities", pd.capabilities));
    pd.stamp = uint8_t(field(d, "stamp", pd.stamp));
    pd.transfer = uint8_t(field(d, "transfer", pd.transfer));
    pd.flags = uint8_t(field(d, "flags", pd.flags));
    pd.box = uint8_t(field(d, "box", pd.bus));
    pd.bay = uint8_t(field(d, "bay", pd.target + 1));
    pd.rpm = uint16_t(field(d, "rpm", pd.rpm));
    // Monitor data a server file may seed: "monitor": [[offset, value, bytes]] in both attribute
    // pages (0xA0), "monitor_current": the same in the current page only, "monitor_flags":
    // [[n, word]] the n-th flags word of the parameters (0xA4) and "thresholds": [[n, value]] the
    // n-th threshold (0xA2).
    auto seed = [](Bytes &b, uint64_t at, uint64_t value, uint64_t width) {
      if (width == 0 || width > 4 || at + width > b.size()) throw std::runtime_error("wexa: monitor data outside its record");
      for (uint64_t i = 0; i < width; ++i) b[at + i] = uint8_t(value >> (8 * i));
    };
    for (const auto &m : d.value("monitor", json::array()))
      seed(pd.attributes, jsonNumber(m.at(0)), jsonNumber(m.at(1)), m.size() > 2 ? jsonNumber(m.at(2)) : 4);
    pd.current = pd.attributes;
    for (const auto &m : d.value("monitor_current", json::array()))
      seed(pd.current, jsonNumber(m.at(0)), jsonNumber(m.at(1)), m.size() > 2 ? jsonNumber(m.at(2)) : 4);
    for (const auto &m : d.value("monitor_flags", json::array()))
      seed(pd.monitoring, 2 * jsonNumber(m.at(0)), jsonNumber(m.at(1)), 2);
    for (const auto &m : d.value("thresholds", json::array()))
      seed(pd.thresholds, 4 * jsonNumber(m.at(0)), jsonNumber(m.at(1)), 4);
    drives.push_back(pd);
  }
  for (const auto &t : cfg.value("tapes", json::array())) {
    TapeDrive tape;
    tape.bus = unsigned(field(t, "bus", 0));
    tape.target = unsigned(field(t, "target", 0));
    if (tape.bus >= buses || tape.target >= targetsPerBus() || drive(tape.bus, tape.target) ||
        tapeByNumber(uint8_t(largeMaps ? 0x80 | (tape.bus << 4) | tape.target
                                       : position(tape.bus, tape.target))))
      throw std::runtime_error("wexa: bad or repeated tape address");
    tape.vendor = t.value("vendor", "");
    tape.product = t.value("product", "");
    tape.serial = t.value("serial", "");
    tape.status = uint8_t(std::min<uint64_t>(field(t, "status", 0), 2));
    tapes.push_back(tape);
  }
  if (cfg.contains("located_boxes")) {
    for (const auto &p : cfg["located_boxes"])
      locatedBoxes.emplace_back(unsigned(jsonNumber(p.at(0))), unsigned(jsonNumber(p.at(1))));
  } else {
    for (unsigned bus = 0; bus < buses; ++bus) locatedBoxes.emplace_back(bus, bus);
  }
  uint32_t signatureBase = 0xA0000000u | (uint32_t(number) << 16);
  for (const auto &l : cfg.value("logical_drives", json::array())) {
    unsigned n = unsigned(field(l, "number", 0));
    if (n >= kMaxLogicalDrives) throw std::runtime_error("wexa: logical drive number above 31");
    LogicalDrive &ld = logical[n];
    Bytes &c = ld.config;
    put32(c, ldconfig::kSignature, signatureBase | (n + 1));
    unsigned members = 0;
    for (const auto &m : l.value("members", json::array())) {
      unsigned bus = unsigned(jsonNumber(m.at(0))), target = unsigned(jsonNumber(m.at(1)));
      if (!drive(bus, target)) throw std::runtime_error("wexa: member drive not present");
      setMapBit(c, ldconfig::kMemberMap, ldconfig::kMemberMapLong, position(bus, target));
      ++members;
    }
    for (const auto &m : l.value("spares", json::array()))
      setMapBit(c, ldconfig::kSpareMap, ldconfig::kSpareMapLong,
                position(unsigned(jsonNumber(m.at(0))), unsigned(jsonNumber(m.at(1)))));
    uint8_t raid = uint8_t(field(l, "raid", 0));
    unsigned redundant = raid == 0 ? 0 : raid == 2 ? members / 2 : raid == 5 ? 2 : 1;
    put16(c, ldconfig::kMemberCount, uint16_t(members));
    c[ldconfig::kRaidLevel] = raid;
    put16(c, ldconfig::kRedundantCount, uint16_t(redundant));
    put16(c, ldconfig::kStripeSize, 32);
    uint32_t perDrive = uint32_t(field(l, "blocks_per_drive", 204800));
    uint32_t start = uint32_t(field(l, "start", 0));
    for (const auto &m : l.value("members", json::array())) {
      const PhysicalDrive *d = drive(unsigned(jsonNumber(m.at(0))), unsigned(jsonNumber(m.at(1))));
      if (uint64_t(start) + perDrive > d->blocks)
        throw std::runtime_error("wexa: logical drive " + std::to_string(n) +
                                 " does not fit on its member drives");
    }
    // Stored as the array tool writes a new drive: its marks, the default system model and a
    // geometry fitted to the data drives' space.
    put32(c, ldconfig::kBlocksPerDrive, perDrive);
    put32(c, ldconfig::kStart, start);
    put16(c, ldconfig::kCreated16, 2);
    c[ldconfig::kCreated8] = 2;
    c[ldconfig::kCreated72] = 4;
    c[ldconfig::kDefaults86] = 1;
    put16(c, ldconfig::kSystemModel, ldconfig::kDefaultSystemModel);
    uint64_t data = members > redundant ? members - redundant : 0;
    uint64_t size = data * perDrive;
    putGeometry(c, size);
    if (size > ldconfig::kLargestClassicSize) {
      c[ldconfig::kBigFlag] |= 1;
      for (int i = 0; i < 8; ++i) c[ldconfig::kBigSize + i] = uint8_t(size >> (8 * i));
    }
    refreshDerived(ld);
    seedSectors(ld.sectors, l, ld.size(), "logical drive " + std::to_string(n));
  }

  parameters[params::kRebuildPriority] = uint8_t(field(cfg, "rebuild_priority", 64));
  parameters[params::kExpandPriority] = uint8_t(field(cfg, "expand_priority", 0));
  std::string name = cfg.value("name", "");
  putText(parameters, params::kName, name, std::min(name.size(), params::kNameWidth), 0);

  // The cache board: 2,048 units of 64 KB (128 MB), of which 1,920 serve the read/write split,
  // half each; one charged battery; the board's serial number when the server file gives one.
  const json board = cfg.value("cache", json::object());
  if (board.value("board", true)) {
    Bytes &cs = cacheStatus;
    cs[cache::kSizeShift] = uint8_t(field(board, "shift", 6));
    const std::string boardSerial = board.value("serial", "");
    putText(cs, cache::kBoardSerial, boardSerial, std::min(boardSerial.size(), cache::kBoardSerialWidth), 0);
    uint16_t total = uint16_t(field(board, "total", 1920));
    uint16_t inUse = uint16_t(std::min<uint64_t>(field(board, "in_use", 0), total));
    unsigned readPercent = unsigned(std::min<uint64_t>(field(board, "read_percent", 50), 100));
    put16(cs, cache::kTotalMemory, uint16_t(field(board, "memory", 2048)));
    put16(cs, cache::kTotalSize, total);
    put16(cs, cache::kInUse, inUse);
    uint16_t available = uint16_t(total - inUse);
    uint16_t write = uint16_t(available * (100 - readPercent) / 100);
    put16(cs, cache::kWriteSize, write);
    put16(cs, cache::kReadSize, uint16_t(available - write));
    cs[cache::kReadPercent] = uint8_t(readPercent);
    cs[cache::kWritePercent] = uint8_t(100 - readPercent);
    unsigned batteries = unsigned(std::min<uint64_t>(field(board, "batteries", 1), 8));
    cs[cache::kAccelerator] = 0x01; // first battery at position 0
    cs[accel::kStatus] = accel::kEnabled;
    put32(cs, cache::kStatusWord, accel::kEnabled); // the same state, as the array tool reads it
    put16(cs, cache::kBatteryCount, uint16_t(batteries));
    if (board.value("charged", true)) put16(cs, cache::kBatteryStatus, uint16_t((1u << batteries) - 1));
  }
  for (const auto &x : cfg.value("boxes", json::array())) {
    StorageBox b;
    b.bus = unsigned(field(x, "bus", 0));
    b.vendor = x.value("vendor", "ZORVAN");
    b.model = x.value("model", "");
    b.firmware = x.value("firmware", "1.00");
    b.serial = x.value("serial", "");
    b.code = x.value("code", "");
    b.revision = uint8_t(field(x, "revision", 1));
    b.hotPlug = uint16_t(field(x, "hot_plug", 0xFFFF));
    if (b.bus >= buses) throw std::runtime_error("wexa: storage box on a bus the controller lacks");
    boxes.push_back(b);
  }
  if (cfg.contains("storage_systems"))
    remotes = storagesystem::buildBehindController(sim, cfg["storage_systems"], number);
}

// The geometry record the tool fits to a drive of the default system model: 255 heads, 32 sectors
// per track while 65,535 cylinders hold the size, else 63; cylinders above 65,535 store 65,535
// (and a drive smaller than one cylinder has one).
void putGeometry(Bytes &c, uint64_t size) {
  unsigned sectors = size <= ldconfig::kLargestOf32Sectors ? 32 : 63;
  uint64_t cylinders = std::clamp<uint64_t>(size / (ldconfig::kDefaultHeads * sectors), 1, 0xFFFF);
  uint8_t *g = c.data() + ldconfig::kGeometry;
  std::fill_n(g, 16, 0);
  g[0] = g[12] = uint8_t(cylinders);
  g[1] = g[13] = uint8_t(cylinders >> 8);
  g[2] = uint8_t(ldconfig::kDefaultHeads);
  g[5] = g[6] = 0xFF;
  g[8] = ldconfig::kDefaultHeads > 8 ? 8 : 0;
  g[14] = uint8_t(sectors);
  unsigned sum = 0;
  for (int i = 0; i < 15; ++i) sum += g[i];
  g[15] = uint8_t(0x100 - (sum & 0xFF));
}

// The 32-bit size a controller derives: the data drives' space cut to whole cylinders of the
// drive's geometry (a drive smaller than one cylinder keeps its size); a drive above 1,052,819,775
// sectors is not cut, and its size fields at 16 and 87 are the configuration's own.
void Controller::refreshDerived(LogicalDrive &ld) {
  Bytes &c = ld.config;
  if (!ld.configured()) {
    put32(c, ldconfig::kSize, 0);
    return;
  }
  uint16_t members = get16(c, ldconfig::kMemberCount);
  uint16_t redundant = get16(c, ldconfig::kRedundantCount);
  uint64_t data = members > redundant ? members - redundant : 0;
  uint64_t size = data * get32(c, ldconfig::kBlocksPerDrive);
  uint64_t perCylinder = uint64_t(c[ldconfig::kHeads]) * c[ldconfig::kSectorsPerTrack];
  if (size <= ldconfig::kLargestClassicSize && perCylinder != 0 && size >= perCylinder)
    size = size / perCylinder * perCylinder;
  put32(c, ldconfig::kSize, uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu)));
}

Bytes Controller::identifyController() {
  Bytes b(kSector, 0);
  unsigned configured = 0;
  for (auto &ld : logical) configured += ld.configured() ? 1 : 0;
  b[idctlr::kConfiguredLogicalDrives] = uint8_t(configured);
  put32(b, idctlr::kSignature, boardId);
  putText(b, idctlr::kFirmware, firmware, 4);
  b[idctlr::kIdentityByte] = identityByte;
  b[idctlr::kRevisionLetter] = uint8_t(revisionLetter);
  for (auto &d : drives) {
    if (!inService(d)) continue;
    setMapBit(b, idctlr::kPresentMap, idctlr::kLargePresentMap, position(d.bus, d.target));
  }
  if (!largeMaps) std::fill_n(b.begin() + idctlr::kLargePresentMap, 16, 0);
  b[idctlr::kFlags] = largeMaps ? idctlr::kFlagLargeMaps | idctlr::kFlagExtendedIdentity : 0;
  b[idctlr::kBusCount] = uint8_t(buses);
  b[idctlr::kTargetsPerBus] = uint8_t(targetsPerBus());
  for (auto &t : tapes)
    if (t.present) setMapBit(b, idctlr::kNonDiskMap, idctlr::kLargeNonDiskMap, position(t.bus, t.target));
  if (!largeMaps) std::fill_n(b.begin() + idctlr::kLargeNonDiskMap, 16, 0);
  if (redundancyKind) {
    b[idctlr::kRedundancy] = redundancyKind;
    b[idctlr::kRoleFlags] = standby ? 0 : idctlr::kRoleActive;
  }
  (void)idctlr::kSecondMap, (void)idctlr::kLargeSecondMap; // no partner drives: that map stays empty
  return b;
}

// Status of a logical drive from its members' states; fills the status record when given.
uint8_t Controller::logicalStatus(const LogicalDrive &ld, Bytes *status) const {
  if (!ld.configured()) {
    if (status) (*status)[ldstatus::kStatus] = ldstatus::kNotConfigured;
    return ldstatus::kNotConfigured;
  }
  unsigned failed = 0;
  for (auto &d : drives) {
    unsigned pos = position(d.bus, d.target);
    if (!inMap(ld.config, ldconfig::kMemberMap, ldconfig::kMemberMapLong, pos)) continue;
    if (d.failed || !d.present) {
      ++failed;
      if (status) setMapBit(*status, ldstatus::kFailedMap, ldstatus::kFailedMapLong, pos);
    }
  }
  // A failed or missing spare is flagged too; it does not change the drive's status.
  if (status)
    for (auto &d : drives)
      if ((d.failed || !d.present) &&
          inMap(ld.config, ldconfig::kSpareMap, ldconfig::kSpareMapLong, position(d.bus, d.target)))
        setMapBit(*status, ldstatus::kFailedMap, ldstatus::kFailedMapLong, position(d.bus, d.target));
  uint16_t redundant = get16(ld.config, ldconfig::kRedundantCount);
  // A rebuild onto the first spare: the drive reads rebuilding while it runs; once finished the
  // spare stands in for the first failed member.
  uint64_t remaining = 0;
  int rebuilding = rebuildState(ld, &remaining);
  if (rebuilding == 2 && failed > 0) --failed;
  uint8_t s = failed == 0 ? ldstatus::kOk
              : failed <= redundant ? ldstatus::kInterimRecovery
                                    : ldstatus::kFailed;
  if (rebuilding == 1) s = rebuild::kRebuilding;
  // A spare that stands by reads inactive.
  if (status && !rebuilding &&
      (get32(ld.config, ldconfig::kSpareMap) != 0 ||
       std::any_of(ld.config.begin() + ldconfig::kSpareMapLong, ld.config.begin() + ldconfig::kSpareMapLong + 16,
                   [](uint8_t b) { return b != 0; })))
    (*status)[rebuild::kSpareStatus] = rebuild::kInactive;
  if (status && rebuilding) {
    int spare = -1, replaced = -1;
    for (auto &d : drives) {
      unsigned pos = position(d.bus, d.target);
      if (spare < 0 && inMap(ld.config, ldconfig::kSpareMap, ldconfig::kSpareMapLong, pos)) spare = int(pos);
      if (replaced < 0 && (d.failed || !d.present) &&
          inMap(ld.config, ldconfig::kMemberMap, ldconfig::kMemberMapLong, pos))
        replaced = int(pos);
    }
    put32(*status, ldstatus::kRemaining, uint32_t(std::min<uint64_t>(remaining, 0xFFFFFFFFu)));
    (*status)[rebuild::kSpareStatus] = rebuilding == 1 ? rebuild::kBuilding : rebuild::kActive;
    if (spare >= 0) {
      (*status)[rebuild::kRebuildingDrive] = uint8_t(spare | 0x80);
      if (replaced >= 0 && replaced < 128) (*status)[rebuild::kReplacements + size_t(replaced)] = uint8_t(spare | 0x80);
    }
  }
  if (status) (*status)[ldstatus::kStatus] = s;
  return s;
}

std::array<uint8_t, kMaxLogicalDrives> Controller::logicalStatuses() const {
  std::array<uint8_t, kMaxLogicalDrives> all{};
  for (unsigned n = 0; n < kMaxLogicalDrives; ++n) all[n] = logicalStatus(logical[n]);
  return all;
}

void Controller::driveChanged(PhysicalDrive &d, const std::string &verb,
                              const std::array<uint8_t, kMaxLogicalDrives> &before) {
  std::string where = " at bus " + std::to_string(d.bus) + " target " + std::to_string(d.target);
  if (verb == "fail") {
    Bytes &e = queueEvent(event::kClassDriveFault, event::kCodeDriveFailed, 0,
                          "Physical drive failed" + where);
    e[event::kFailedDrive] = driveNumber(d);
    e[event::kFailedBay] = d.bay; // the box and bay identify physical drive reports (114, 115)
    e[event::kFailedBox] = d.box;
  } else {
    bool inserted = verb == "insert";
    Bytes &e = queueEvent(event::kClassHotPlug, event::kCodeHotPlugDrive, inserted ? 1 : 0,
                          std::string(inserted ? "Physical drive inserted" : "Physical drive removed") +
                              where);
    e[event::kHotPlugDrive] = driveNumber(d);
    e[event::kHotPlugBay] = d.bay;
    e[event::kHotPlugBox] = d.box;
  }
  for (unsigned n = 0; n < kMaxLogicalDrives; ++n) {
    if (!logical[n].configured()) continue;
    uint8_t now = logicalStatus(logical[n]);
    if (now != before[n]) queueStatusChange(n, before[n], now);
  }
}

Bytes &Controller::queueStatusChange(unsigned n, uint8_t from, uint8_t to) {
  Bytes &e = queueEvent(event::kClassLogicalDrive, event::kCodeStatusChange, 0,
                        "Logical drive " + std::to_string(n + 1) + " status change");
  put16(e, event::kLdNumber, uint16_t(n));
  e[event::kLdOldStatus] = from;
  e[event::kLdNewStatus] = to;
  return e;
}

void Controller::startRebuild(unsigned n, uint64_t lengthMs) {
  uint8_t before = logicalStatus(logical[n]);
  Rebuild &rb = rebuilds[n];
  rb.running = true;
  rb.startMs = sim.clock().nowMs();
  rb.lengthMs = lengthMs;
  // A rebuild of no length has ended as it starts: one change, to where it ends.
  rb.endReported = rebuildState(logical[n]) == 2;
  uint8_t now = logicalStatus(logical[n]);
  if (now != before) queueStatusChange(n, before, now);
}

void Controller::noteEndedRebuilds() {
  for (unsigned n = 0; n < kMaxLogicalDrives; ++n) {
    Rebuild &rb = rebuilds[n];
    if (!rb.running || rb.endReported || !logical[n].configured() || rebuildState(logical[n]) != 2) continue;
    rb.endReported = true;
    uint8_t now = logicalStatus(logical[n]);
    if (now == rebuild::kRebuilding) continue;
    Bytes &e = queueStatusChange(n, rebuild::kRebuilding, now);
    put32(e, event::kSeconds, uint32_t((rb.startMs + rb.lengthMs) / 1000 % 86400));
  }
}

Bytes &Controller::queueEvent(uint16_t cls, uint16_t code, uint16_t detail,
                              const std::string &text) {
  Bytes e(event::kSize, 0);
  put16(e, event::kClass, cls);
  put16(e, event::kCode, code);
  put16(e, event::kDetail, detail);
  putText(e, event::kText, text, std::min(text.size(), event::kTextEnd - event::kText - 1), 0);
  uint64_t seconds = sim.clock().nowMs() / 1000;
  e[event::kDay] = 1;
  e[event::kMonth] = 1;
  put16(e, event::kYear, 2026);
  put32(e, event::kSeconds, uint32_t(seconds % 86400));
  // The controller's own events leave the LUN address (kLun) all zero.
  if (events.size() >= event::kMaxQueued) events.pop_front();
  events.push_back(std::move(e));
  return events.back();
}

void Controller::configurationChanged() {
  if (!events.empty() && get16(events.back(), event::kClass) == event::kClassController &&
      get16(events.back(), event::kCode) == event::kCodeConfigurationChanged)
    return;
  queueEvent(event::kClassController, event::kCodeConfigurationChanged, 0, "Configuration changed");
}

Outcome Controller::controllerCommand(Request &r) {
  const CommandRow *row = findCommand(r.cdb[kCdbCommand], r.cdb[0]);
  if (!row) return Outcome::refused();
  size_t length = (size_t(r.cdb[7]) << 8) | r.cdb[8];
  // A command without parameter data ignores the data-out phase a fibre host adapter's
  // pass-through gives every array-controller command (512 bytes when the caller has none).
  const bool ignoredData = row->maxLength == 0 && row->blockKind == kBlockWrite && length == r.data.size();
  if (r.data.size() > row->maxLength && !ignoredData) return Outcome::invalidField();
  if (row->maxLength <= 0xFFFF && length != r.data.size()) return Outcome::invalidField();
  Outcome o = row->handler(*this, r);
  if (o.commandStatus == kCommandSuccess && o.scsiStatus == kScsiGood) {
    journalAccepted(*row, r);
    if (row->code == 0x51 || row->code == 0x54) countConfigurationCommand();
  }
  return o;
}

void Controller::countConfigurationCommand() {
  std::lock_guard<std::mutex> lock(holdMutex);
  if (holdAfter > 0 && --holdAfter == 0) holding = true;
}

void Controller::waitWhileHeld() {
  std::unique_lock<std::mutex> lock(holdMutex);
  holdLifted.wait(lock, [this] { return !holding || released; });
}

// "hold <ctl> <n>": hold after n more configuration commands (0: at once); "hold <ctl> off" lifts
// it; "hold <ctl>" tells its state: "off", "after N" or "holding".
std::string Controller::holdCommand(const std::vector<std::string> &args) {
  std::lock_guard<std::mutex> lock(holdMutex);
  if (args.size() == 3) {
    if (args[2] == "off") {
      holdAfter = -1;
      holding = false;
    } else {
      holdAfter = std::stoi(args[2]);
      if (holdAfter < 0) throw std::runtime_error("hold: a count of 0 or more, or off");
      holding = holdAfter == 0;
    }
    holdLifted.notify_all();
    return "";
  }
  if (holding) return "holding\n";
  return holdAfter < 0 ? "off\n" : "after " + std::to_string(holdAfter) + "\n";
}

void Controller::releaseHold() {
  std::lock_guard<std::mutex> lock(holdMutex);
  released = true;
  holdLifted.notify_all();
}

// A journal line for an accepted command that changes the controller's state: the configuration
// commands name their logical drive, lock management gives its lock word; reads and block data
// writes leave none.
void Controller::journalAccepted(const CommandRow &row, const Request &r) {
  char line[64];
  if (row.code == 0x30) {
    journalBlocks("ld " + std::to_string(r.cdb[kCdbLogicalDrive]), zrv_be32(r.cdb + kCdbBlock), r.data);
    return;
  }
  if (row.code == 0x56) {
    journalLine("0x56 " + hexText(r.data.data(), r.data.size()));
    return;
  }
  if (row.code == 0x51 || row.code == 0x54)
    std::snprintf(line, sizeof line, "0x%02X ld %u", row.code, unsigned(r.cdb[kCdbLogicalDrive]));
  else if (row.code == 0xD4)
    std::snprintf(line, sizeof line, "0xD4 %X", unsigned(zrv_be32(r.cdb + kCdbBlock)));
  else if (row.blockKind == kBlockWrite)
    std::snprintf(line, sizeof line, "0x%02X", row.code);
  else
    return;
  journalLine(line);
}

void Controller::journalBlocks(const std::string &what, uint64_t block, const Bytes &data) {
  for (size_t i = 0; i + kSector <= data.size(); i += kSector)
    journalLine("write " + what + " block " + std::to_string(block + i / kSector) + " " +
                hexText(data.data() + i, kSector));
}

// Standard INQUIRY data (96 bytes): device type, vendor, product and revision.
Bytes inquiryData(uint8_t type, const std::string &vendor, const std::string &product,
                  const std::string &revision) {
  Bytes b(96, 0);
  b[0] = type;
  b[2] = 5;  // SPC-3
  b[4] = 91; // additional length
  putText(b, 8, vendor, 8);
  putText(b, 16, product, 16);
  putText(b, 32, revision, 4);
  return b;
}

// SCSI commands to the controller itself.
Outcome Controller::scsiToController(Request &r) {
  switch (r.cdb[0]) {
  case kTestUnitReady:
    return {};
  case kInquiry:
    return replyWith(r, inquiryData(0x0C, "ZORVAN", "WEXA ARRAY", firmware)); // array controller
  case kReportLogical: {
    Bytes b(8, 0);
    for (unsigned n = 0; n < kMaxLogicalDrives; ++n) {
      if (!logical[n].configured()) continue;
      uint8_t e[8] = {uint8_t(n), 0, 0, 0x40, 0, 0, 0, 0}; // volume id n, volume addressing
      b.insert(b.end(), e, e + 8);
    }
    for (auto &unit : remotes) unit->presentedVolumes(b);
    zrv_put_be32(b.data(), uint32_t(b.size() - 8));
    return replyWith(r, b);
  }
  case kReportPhysical: {
    Bytes b(8, 0);
    for (auto &d : drives) {
      if (!d.present) continue;
      uint8_t e[8] = {0, 0, 0, 0, 0, 0, uint8_t(d.target), uint8_t((d.bus + 1) & 0x3F)};
      b.insert(b.end(), e, e + 8);
    }
    for (auto &unit : remotes) { // the array controllers behind this one follow its drives
      uint8_t e[8];
      unit->address(e);
      b.insert(b.end(), e, e + 8);
    }
    zrv_put_be32(b.data(), uint32_t(b.size() - 8));
    return replyWith(r, b);
  }
  default:
    return Outcome::refused();
  }
}

Outcome blockTransfer(std::map<uint64_t, std::array<uint8_t, kSector>> &store, uint64_t capacity,
                      Request &r, bool write) {
  uint32_t block = zrv_be32(r.cdb + 2);
  uint32_t count = (uint32_t(r.cdb[7]) << 8) | r.cdb[8];
  if (size_t(count) * kSector != r.data.size()) return Outcome::invalidField();
  if (uint64_t(block) + count > capacity)
    return Outcome::check(kSenseIllegalRequest, kAscLbaOutOfRange);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t *p = r.data.data() + size_t(i) * kSector;
    if (write) {
      std::memcpy(store[block + i].data(), p, kSector);
    } else {
      auto it = store.find(block + i);
      if (it == store.end())
        std::memset(p, 0, kSector);
      else
        std::memcpy(p, it->second.data(), kSector);
    }
  }
  return {};
}

Outcome readCapacity(Request &r, uint64_t blocks) {
  Bytes b(8, 0);
  zrv_put_be32(b.data(), uint32_t(std::min<uint64_t>(blocks ? blocks - 1 : 0, 0xFFFFFFFF)));
  zrv_put_be32(b.data() + 4, kSector);
  return replyWith(r, b);
}

Outcome Controller::scsiToLogical(LogicalDrive &ld, Request &r) {
  Outcome o = scsiToLogicalUnjournalled(ld, r);
  if (r.cdb[0] == kWrite10 && o.commandStatus == kCommandSuccess && o.scsiStatus == kScsiGood)
    journalBlocks("ld " + std::to_string(&ld - logical.data()), zrv_be32(r.cdb + 2), r.data);
  return o;
}

Outcome Controller::scsiToLogicalUnjournalled(LogicalDrive &ld, Request &r) {
  if (!ld.configured()) return Outcome::noSuchUnit();
  switch (r.cdb[0]) {
  case kTestUnitReady:
    return {};
  case kInquiry:
    return replyWith(r, inquiryData(0x00, "ZORVAN", "LOGICAL VOLUME", firmware));
  case kReadCapacity:
    return readCapacity(r, ld.size());
  case kRead10:
    return blockTransfer(ld.sectors, ld.size(), r, false);
  case kWrite10:
    return blockTransfer(ld.sectors, ld.size(), r, true);
  default:
    return Outcome::refused();
  }
}

Outcome Controller::scsiToPhysical(PhysicalDrive &pd, Request &r) {
  Outcome o = scsiToPhysicalUnjournalled(pd, r);
  if (r.cdb[0] == kWrite10 && o.commandStatus == kCommandSuccess && o.scsiStatus == kScsiGood)
    journalBlocks("pd " + std::to_string(pd.bus) + ":" + std::to_string(pd.target), zrv_be32(r.cdb + 2), r.data);
  return o;
}

Outcome Controller::scsiToPhysicalUnjournalled(PhysicalDrive &pd, Request &r) {
  if (pd.failed) return Outcome::check(kSenseHardwareError, 0x44);
  switch (r.cdb[0]) {
  case kTestUnitReady:
    return {};
  case kInquiry: {
    Bytes b = inquiryData(0x00, pd.model.substr(0, std::min<size_t>(8, pd.model.size())),
                          pd.model.size() > 8 ? pd.model.substr(8) : "", pd.firmware);
    putText(b, 36, pd.serial, 20);
    return replyWith(r, b);
  }
  case kReadCapacity:
    return readCapacity(r, pd.blocks);
  case kRead10:
    return blockTransfer(pd.sectors, pd.blocks, r, false);
  case kWrite10:
    return blockTransfer(pd.sectors, pd.blocks, r, true);
  default:
    return Outcome::refused();
  }
}

// Requests and outcomes as they cross to and from the reusable core interface (wexa_core.h).
// Request and CoreRequest hold the same fields; the data moves.
template <class To, class From> To moveRequest(From &from) {
  To to;
  std::memcpy(to.lun, from.lun, 8);
  std::memcpy(to.cdb, from.cdb, 16);
  to.cdbLength = from.cdbLength;
  to.direction = from.direction;
  to.data = std::move(from.data);
  return to;
}
CoreRequest toCore(Request &r) { return moveRequest<CoreRequest>(r); }
// Outcome and CoreOutcome hold the same fields.
template <class To, class From> To copyOutcome(const From &from) {
  To to;
  to.scsiStatus = from.scsiStatus;
  to.commandStatus = from.commandStatus;
  static_assert(sizeof to.sense == sizeof from.sense, "sense areas");
  std::memcpy(to.sense, from.sense, sizeof to.sense);
  to.senseLength = from.senseLength;
  return to;
}
Outcome fromCore(const CoreOutcome &c) { return copyOutcome<Outcome>(c); }
CoreOutcome toCore(const Outcome &o) { return copyOutcome<CoreOutcome>(o); }

// A command to an array controller behind this one; its data comes back in the request.
Outcome remoteCommand(RemoteUnit &unit, Request &r) {
  CoreRequest c = toCore(r);
  Outcome o = fromCore(unit.execute(c));
  r.data = std::move(c.data);
  return o;
}

// LOG SENSE (0x4D) of a tape drive: the write- and read-error pages (0x02, 0x03: parameters 2, 3,
// 5 and 6) and the cleaning page (0x3E: parameter 1 bit 0 the cleaning tape needs replacing, bit 1
// cleaning is required; parameter 3 the cleaning tape count). A tape that is not ready or failed
// answers no page.
Outcome Controller::scsiToTape(TapeDrive &t, Request &r) {
  if (r.cdb[0] != 0x4D) return Outcome::refused();
  if (t.status == 1) return Outcome::check(kSenseNotReady, 0x04);
  if (t.status == 2) return Outcome::check(kSenseHardwareError, 0x44);
  const uint8_t page = r.cdb[2] & 0x3F;
  Bytes b = {page, 0, 0, 0};
  auto param = [&b](uint16_t code, uint32_t value, uint8_t length) {
    b.insert(b.end(), {uint8_t(code >> 8), uint8_t(code), 0x40, length});
    for (int i = length - 1; i >= 0; --i) b.push_back(uint8_t(value >> (8 * i)));
  };
  if (page == 0x02 || page == 0x03) {
    const bool write = page == 0x02;
    param(2, write ? 3 : 4, 4);
    param(3, write ? 1 : 2, 4);
    param(5, write ? 1000 : 2000, 4);
    param(6, write ? 0 : 1, 4);
  } else if (page == 0x3E) {
    param(1, t.cleaning ? 0x03 : 0x00, 1);
    param(3, 2, 2);
  } else {
    return Outcome::invalidField();
  }
  b[2] = uint8_t((b.size() - 4) >> 8);
  b[3] = uint8_t(b.size() - 4);
  return replyWith(r, b);
}

Outcome Controller::execute(Request &r) {
  const uint8_t *l = r.lun;
  bool zero = std::all_of(l, l + 8, [](uint8_t b) { return b == 0; });
  if (zero) {
    if (r.cdb[0] == kBlockRead || r.cdb[0] == kBlockWrite) return controllerCommand(r);
    if (r.cdb[0] == 0) { // byte 0 zero: a controller command that has no block kind
      if (r.cdb[kCdbCommand] != 0) return Outcome::refused();
    }
    return scsiToController(r);
  }
  for (auto &unit : remotes)
    if (unit->owns(l)) return remoteCommand(*unit, r);
  // A logical volume: volume addressing (top bits 01), byte 4 zero (this controller's own).
  if ((l[3] & 0xC0) == 0x40 && l[4] == 0 && l[1] == 0 && l[2] == 0) {
    uint32_t id = (uint32_t(l[3] & 0x3F) << 24) | uint32_t(l[0]);
    if (id < kMaxLogicalDrives) return scsiToLogical(logical[id], r);
    return Outcome::noSuchUnit();
  }
  // A tape drive as the array-controller agent addresses it: byte 2 bus, byte 3 target.
  if (l[0] == 0 && l[1] == 0 && std::all_of(l + 4, l + 8, [](uint8_t b) { return b == 0; }))
    for (auto &t : tapes)
      if (t.present && t.bus == l[2] && t.target == l[3]) return scsiToTape(t, r);
  // A physical drive: byte 6 target, byte 7 bus + 1, nothing else.
  if (std::all_of(l, l + 6, [](uint8_t b) { return b == 0; }) && (l[7] & 0x3F) != 0) {
    PhysicalDrive *pd = drive((l[7] & 0x3F) - 1u, l[6]);
    if (pd && pd->present) return scsiToPhysical(*pd, r);
  }
  return Outcome::noSuchUnit();
}

// ---- device nodes ----

class WexaFile : public OpenFile {
public:
  WexaFile(std::shared_ptr<Controller> c, int drive) : c_(std::move(c)), drive_(drive) {}
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override;
  void release() override {}

private:
  template <class Record> long passThrough(Caller &caller, uint64_t arg, uint32_t length);
  std::shared_ptr<Controller> c_;
  int drive_;
};

template <class Record>
long WexaFile::passThrough(Caller &caller, uint64_t arg, uint32_t maxLength) {
  Record cmd{};
  if (!caller.in(arg, cmd)) return -EFAULT;
  uint32_t length = cmd.buf_size;
  if (length > maxLength) return -EINVAL;
  if (cmd.Request.CDBLen > 16) return -EINVAL;
  Request r;
  std::memcpy(r.lun, cmd.LUN_info.addr, 8);
  std::memcpy(r.cdb, cmd.Request.CDB, 16);
  r.cdbLength = cmd.Request.CDBLen;
  r.direction = ZWEXA_TYPE_DIRECTION(cmd.Request.Type);
  uint64_t buf = reinterpret_cast<uintptr_t>(cmd.buf);
  if (length && !buf) return -EINVAL;
  r.data.assign(length, 0);
  if (length && r.direction == ZWEXA_XFER_WRITE && !caller.copyIn(buf, r.data.data(), length))
    return -EFAULT;
  Outcome o;
  c_->waitWhileHeld();
  {
    std::lock_guard<std::mutex> lock(c_->mutex);
    if (c_->unresponsive) return -EIO;
    o = c_->execute(r);
  }
  cmd.error_info = ErrorInfo_struct{};
  cmd.error_info.ScsiStatus = o.scsiStatus;
  cmd.error_info.CommandStatus = o.commandStatus;
  cmd.error_info.SenseLen = o.senseLength;
  std::memcpy(cmd.error_info.SenseInfo, o.sense, sizeof o.sense);
  if (length && r.direction == ZWEXA_XFER_READ && o.commandStatus == kCommandSuccess &&
      !caller.copyOut(buf, r.data.data(), length))
    return -EFAULT;
  return caller.out(arg, cmd) ? 0 : -EFAULT;
}

long WexaFile::ioctl(Caller &caller, unsigned long request, uint64_t arg) {
  switch (request) {
  case ZWEXA_GETPCIINFO: {
    zwexa_pci_info_struct info{};
    std::lock_guard<std::mutex> lock(c_->mutex);
    info.bus = c_->pciBus;
    info.dev_fn = c_->pciDevfn;
    info.board_id = c_->boardId;
    return caller.out(arg, info) ? 0 : -EFAULT;
  }
  case ZWEXA_GETBUSTYPES: {
    uint32_t type = ZWEXA_BUS_PCI;
    return caller.out(arg, type) ? 0 : -EFAULT;
  }
  case ZWEXA_GETDRIVVER: {
    uint32_t version = c_->driverVersion;
    return caller.out(arg, version) ? 0 : -EFAULT;
  }
  case ZWEXA_PASSTHRU:
    return passThrough<IOCTL_Command_struct>(caller, arg, 0xFFFF);
  case ZWEXA_BIG_PASSTHRU:
    return passThrough<BIG_IOCTL_Command_struct>(caller, arg, kMaxTransfer);
  case ZWEXA_GETLUNINFO: {
    LogvolInfo_struct info{};
    {
      std::lock_guard<std::mutex> lock(c_->mutex);
      const LogicalDrive &ld = c_->logical[drive_];
      if (!ld.configured()) return -ENXIO;
      info.LunID = 0x40000000u | uint32_t(drive_);
      // The caller's own open and the operating system's holds of the drive's data. Opens for
      // management (the tool, the agents and the event daemon keep the control node, which is
      // also logical drive 1's node, open for their ioctls) hold no data and do not count, so
      // only a drive the system really uses reads as busy.
      info.num_opens = 1 + ld.mounts;
      info.num_parts = 0;
    }
    return caller.out(arg, info) ? 0 : -EFAULT;
  }
  case ZWEXA_REGNEWDISK: {
    uint64_t id = 0;
    if (!caller.in(arg, id)) return -EFAULT;
    uint32_t volume = uint32_t(id) & 0x3FFFFFFF;
    std::lock_guard<std::mutex> lock(c_->mutex);
    if (volume >= kMaxLogicalDrives || !c_->logical[volume].configured()) return -ENXIO;
    c_->logical[volume].registered = true;
    return 0;
  }
  case ZWEXA_REGNEWD: {
    std::lock_guard<std::mutex> lock(c_->mutex);
    for (auto &ld : c_->logical)
      if (ld.configured() && !ld.registered) {
        ld.registered = true;
        return 0;
      }
    return -EBUSY; // nothing left to register
  }
  case ZWEXA_DEREGDISK: {
    std::lock_guard<std::mutex> lock(c_->mutex);
    c_->logical[drive_].registered = false;
    return 0;
  }
  default:
    return -ENOTTY;
  }
}

class WexaNode : public Device {
public:
  WexaNode(std::shared_ptr<Controller> c, int drive) : c_(std::move(c)), drive_(drive) {}
  std::string describe() const override {
    return "WEXA array controller " + std::to_string(c_->number) +
           (drive_ ? ", logical drive " + std::to_string(drive_) : ", control node");
  }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    std::lock_guard<std::mutex> lock(c_->mutex);
    // The control node (d0) always opens; a logical-drive node only while its drive exists.
    if (drive_ != 0 && !c_->logical[drive_].configured()) return -ENXIO;
    file = std::make_shared<WexaFile>(c_, drive_);
    return 0;
  }

private:
  std::shared_ptr<Controller> c_;
  int drive_;
};

// ---- system ROM: PCI BIOS with the routing table of the controllers' slots ----

constexpr uint64_t kBios32Header = 0xE7F00;  // a BIOS32 service directory of its own
constexpr uint64_t kBios32Entry = 0xE7F10;
constexpr uint64_t kPciBiosEntry = 0xE7F20;

struct RouteEntry {
  uint8_t bus, devfn, links[12], slot, reserved;
};
static_assert(sizeof(RouteEntry) == 16, "routing entry");

void addPciBios(Sim &sim, std::vector<RouteEntry> routes) {
  uint8_t header[BIOS32_HEADER_SIZE];
  bios32_write_header(header, uint32_t(kBios32Entry));
  sim.physWrite(kBios32Header, header, sizeof header);
  sim.addRomService(kBios32Entry, [](hwio_rom_regs &regs, Caller &) -> long {
    if (uint32_t(regs.eax) == PCI_BIOS_SERVICE) {
      regs.eax = 0;                          // AL 0: found
      regs.ebx = kPciBiosEntry;
      regs.ecx = 16;
      regs.edx = 0;
    } else {
      regs.eax = (regs.eax & ~0xFFull) | 0x81; // service not present
    }
    return 0;
  });
  sim.addRomService(kPciBiosEntry, [routes](hwio_rom_regs &regs, Caller &caller) -> long {
    uint16_t function = uint16_t(regs.eax);
    if (function == PCI_BIOS_PRESENT) {
      regs.eax = 0x01;          // AH 0: present
      regs.edx = 0x20494350;    // "PCI "
      regs.ebx = 0x0210;
      regs.ecx = 0xFF;
      regs.eflags &= ~1ull;
      return 0;
    }
    if (function == PCI_BIOS_GET_IRQ_ROUTING) {
      struct {
        uint16_t size;
        uint64_t table;
        uint16_t es;
      } descriptor{};
      static_assert(sizeof descriptor == 24, "route buffer descriptor");
      if (!caller.copyIn(regs.edi, &descriptor, sizeof descriptor)) return -EFAULT;
      size_t need = routes.size() * sizeof(RouteEntry);
      if (descriptor.size < need) {
        descriptor.size = uint16_t(need);
        regs.eax = 0x8900; // buffer too small
        regs.eflags |= 1;
      } else {
        if (need && !caller.copyOut(descriptor.table, routes.data(), need)) return -EFAULT;
        descriptor.size = uint16_t(need);
        regs.eax = 0;
        regs.eflags &= ~1ull;
      }
      if (!caller.copyOut(regs.edi, &descriptor, sizeof descriptor)) return -EFAULT;
      return 0;
    }
    regs.eax = 0x8100; // function not supported
    regs.eflags |= 1;
    return 0;
  });
}

std::vector<uint8_t> pciConfig(const Controller &c) {
  std::vector<uint8_t> cfg(256, 0);
  auto put16v = [&](size_t off, uint16_t v) {
    cfg[off] = uint8_t(v);
    cfg[off + 1] = uint8_t(v >> 8);
  };
  put16v(0x00, c.vendor);
  put16v(0x02, c.device);
  cfg[0x09] = 0x00; // programming interface
  cfg[0x0A] = 0x04; // RAID controller
  cfg[0x0B] = 0x01; // mass storage
  put16v(0x2C, c.subVendor);
  put16v(0x2E, c.subDevice);
  return cfg;
}

std::shared_ptr<Controller> findController(const std::vector<std::shared_ptr<Controller>> &all,
                                           const std::string &text) {
  int n = std::stoi(text);
  for (auto &c : all)
    if (c->number == n) return c;
  throw std::runtime_error("no WEXA controller " + text);
}

// The drive and event verbs on one controller: args[0] is the verb, args[2...] its operands.
// Returns false when the verb or its operand count is not one of them.
bool driveOrEventVerb(Controller &c, const std::vector<std::string> &args) {
  const std::string &verb = args[0];
  // A rebuild that ended before this change is reported before it.
  c.noteEndedRebuilds();
  if ((verb == "fail" || verb == "pull" || verb == "insert") && args.size() == 4) {
    unsigned bus = unsigned(std::stoul(args[2])), target = unsigned(std::stoul(args[3]));
    PhysicalDrive *d = c.drive(bus, target);
    if (!d) throw std::runtime_error("no drive at that address");
    auto before = c.logicalStatuses();
    if (verb == "fail") d->failed = true;
    if (verb == "pull") d->present = false;
    if (verb == "insert") d->present = true, d->failed = false;
    c.driveChanged(*d, verb, before);
    return true;
  }
  if (agentStateVerb(c, args)) return true;
  if ((verb == "mount" || verb == "unmount") && args.size() == 3) {
    unsigned n = unsigned(std::stoul(args[2]));
    if (n >= kMaxLogicalDrives || !c.logical[n].configured()) throw std::runtime_error("no such logical drive");
    int &mounts = c.logical[n].mounts;
    if (verb == "mount") ++mounts;
    else if (mounts > 0) --mounts;
    return true;
  }
  if (verb == "event" && args.size() >= 5) {
    std::string text;
    for (size_t i = 5; i < args.size(); ++i) text += (i > 5 ? " " : "") + args[i];
    c.queueEvent(uint16_t(std::stoul(args[2], nullptr, 0)), uint16_t(std::stoul(args[3], nullptr, 0)),
                 uint16_t(std::stoul(args[4], nullptr, 0)), text);
    return true;
  }
  return false;
}

std::string controlCommand(const std::vector<std::shared_ptr<Controller>> &all,
                           const std::vector<std::string> &args) {
  const char *usage = "usage: wexa fail|pull|insert <ctl> <bus> <target> | "
                      "mount|unmount <ctl> <logical drive> | event <ctl> <class> <code> <detail> [text] | "
                      "unresponsive <ctl> on|off | "
                      "lock <ctl> free|here|elsewhere [<seconds>]|expired | journal <ctl> [clear] | "
                      "box <ctl> <bus> fan|temperature|panel|power <value> | battery <ctl> fail|charging|ok <n> | "
                      "rebuild <ctl> <logical drive> <ms> | tape <ctl> <bus> <target> pull|insert|fail|ok|clean | "
                      "accelerator <ctl> status <bits>|baddata on|off | role <ctl> active|standby|single | "
                      "hold <ctl> [<n>|off] | <verb> <ctl>.<n> ... (an array controller behind <ctl>)";
  if (args.size() < 2) throw std::runtime_error(usage);
  // <ctl>.<n>: the n-th array controller behind controller <ctl>, counted in server-file order.
  size_t dot = args[1].find('.');
  if (dot != std::string::npos) {
    auto c = findController(all, args[1].substr(0, dot));
    size_t n = std::stoul(args[1].substr(dot + 1));
    std::lock_guard<std::mutex> lock(c->mutex);
    if (n >= c->remotes.size())
      throw std::runtime_error("no array controller " + args[1] + " behind WEXA controller");
    return c->remotes[n]->control(args);
  }
  auto c = findController(all, args[1]);
  if (args[0] == "hold" && (args.size() == 2 || args.size() == 3)) return c->holdCommand(args);
  std::lock_guard<std::mutex> lock(c->mutex);
  const std::string &verb = args[0];
  if (driveOrEventVerb(*c, args)) return "";
  if (verb == "journal" && (args.size() == 2 || (args.size() == 3 && args[2] == "clear"))) {
    std::string out;
    if (args.size() == 2)
      for (const std::string &line : c->journal) out += line + "\n";
    c->journal.clear();
    return out;
  }
  if (verb == "unresponsive" && args.size() == 3) {
    c->unresponsive = args[2] == "on";
    return "";
  }
  if (verb == "lock" && args.size() == 3 && lockStateNamed(args[2], c->lockState)) {
    c->lockExpiresMs = 0;
    return ""; // the lock as another host would leave it
  }
  // Another host takes the lock for a time-out of seconds on the simulator's clock.
  if (verb == "lock" && args.size() == 4 && args[2] == "elsewhere") {
    char *end = nullptr;
    const unsigned long seconds = std::strtoul(args[3].c_str(), &end, 10);
    if (args[3].empty() || *end != '\0' || seconds == 0 || seconds > 86400) throw std::runtime_error(usage);
    c->lockState = lock::State::HeldElsewhere;
    c->lockExpiresMs = c->sim.clock().nowMs() + seconds * 1000;
    return "";
  }
  throw std::runtime_error(usage);
}

ModelRegistration registration("wexa", [](Sim &sim, const json &section) {
  std::vector<std::shared_ptr<Controller>> controllers;
  std::vector<RouteEntry> routes;
  for (const auto &cfg : section.value("controllers", json::array())) {
    auto c = std::make_shared<Controller>(sim, cfg);
    if (c->number < 0 || c->number >= ZWEXA_MAX_CONTROLLERS)
      throw std::runtime_error("wexa: controller number out of range");
    for (auto &other : controllers)
      if (other->number == c->number) throw std::runtime_error("wexa: repeated controller number");
    for (int d = 0; d < ZWEXA_MAX_LOGICAL_NODES; ++d) {
      char path[64];
      std::snprintf(path, sizeof path, ZWEXA_NODE_FORMAT, c->number, d);
      sim.addDevice(path, std::make_shared<WexaNode>(c, d));
    }
    std::vector<uint8_t> config = pciConfig(*c);
    sim.addPciFunction(c->pciBus, c->pciDevfn >> 3, c->pciDevfn & 7, config);
    RouteEntry e{};
    e.bus = c->pciBus;
    e.devfn = uint8_t(c->pciDevfn & 0xF8);
    e.slot = c->slot;
    sim.addSlotRow(c->pciBus, c->pciDevfn >> 3, c->pciDevfn & 7, c->slot);
    routes.push_back(e);
    controllers.push_back(c);
  }
  if (!controllers.empty()) addPciBios(sim, routes);
  sim.onStop([controllers] {
    for (const auto &c : controllers) c->releaseHold();
  });
  sim.addCommand("wexa",
                 "fail|pull|insert <ctl> <bus> <target>, mount|unmount <ctl> <logical drive>, "
                 "event <ctl> <class> <code> <detail> [text], unresponsive <ctl> on|off, "
                 "lock <ctl> free|here|elsewhere [<seconds>]|expired, "
                 "journal <ctl> [clear], box <ctl> <bus> fan|temperature|panel|power <value>, battery <ctl> "
                 "fail|charging|ok <n>, rebuild <ctl> <logical drive> <ms>, tape <ctl> <bus> <target> "
                 "pull|insert|fail|ok|clean, accelerator <ctl> status <bits>|baddata on|off, role <ctl> "
                 "active|standby|single, hold <ctl> [<n>|off]; "
                 "lock|redundancy|login|logout|journal <ctl>.<n> ...: "
                 "the WEXA array controllers and the array controllers behind them",
                 [controllers](const std::vector<std::string> &args) {
                   return controlCommand(controllers, args);
                 });
});

// A controller core without device nodes, for the array controllers of a storage system.
class CoreAdapter : public ControllerCore {
public:
  CoreAdapter(Sim &sim, const json &cfg) : c_(sim, cfg) {}
  std::mutex &mutex() override { return c_.mutex; }
  CoreOutcome execute(CoreRequest &r) override {
    Request q = moveRequest<Request>(r);
    Outcome o = c_.execute(q);
    r.data = std::move(q.data);
    return toCore(o);
  }
  std::vector<std::string> takeJournal() override {
    std::vector<std::string> lines(c_.journal.begin(), c_.journal.end());
    c_.journal.clear();
    return lines;
  }
  void control(const std::vector<std::string> &args) override {
    // The verbs take the controller operand in second place; a core has none of its own.
    std::vector<std::string> full = args;
    if (!full.empty()) full.insert(full.begin() + 1, "");
    if (full.empty() || !driveOrEventVerb(c_, full))
      throw std::runtime_error("usage: fail|pull|insert <bus> <target> | mount|unmount <logical drive> | "
                               "event <class> <code> <detail> [text]");
  }
  std::string firmware() const override { return c_.firmware; }
  std::string serial() const override { return c_.serial; }
  std::string chassis() const override { return c_.chassis; }
  bool logicalDriveConfigured(unsigned n) const override {
    return n < kMaxLogicalDrives && c_.logical[n].configured();
  }
  int logicalDriveMounts(unsigned n) const override { return n < kMaxLogicalDrives ? c_.logical[n].mounts : 0; }

private:
  Controller c_;
};

} // namespace

CoreOutcome CoreOutcome::check(uint8_t key, uint8_t asc, uint8_t ascq) {
  return toCore(Outcome::check(key, asc, ascq));
}

std::string journalHex(const uint8_t *p, size_t n) { return hexText(p, n); }

std::vector<uint8_t> standardInquiry(uint8_t type, const std::string &vendor,
                                     const std::string &product, const std::string &revision) {
  return inquiryData(type, vendor, product, revision);
}

bool lockStateNamed(const std::string &name, LockState &state) {
  static const std::pair<const char *, LockState> kStates[] = {
      {"free", LockState::Free},
      {"here", LockState::HeldHere},
      {"elsewhere", LockState::HeldElsewhere},
      {"expired", LockState::Expired}};
  for (const auto &[text, value] : kStates)
    if (name == text) {
      state = value;
      return true;
    }
  return false;
}

uint32_t lockManagementAnswer(LockState &state, uint32_t word) {
  bool force = (word & lock::kForce) != 0, take = (word & ~lock::kForce) != 0;
  switch (state) {
  case LockState::HeldElsewhere:
  case LockState::Expired:
    if (take && force) {
      state = LockState::HeldHere;
      return lock::kGranted;
    }
    return state == LockState::Expired ? lock::kExpired : lock::kHeldElsewhere;
  case LockState::HeldHere:
    if (take) return lock::kRenewed;
    state = LockState::Free;
    return lock::kGranted;
  case LockState::Free:
    if (take) state = LockState::HeldHere;
    return lock::kGranted;
  }
  return lock::kGranted;
}

std::shared_ptr<ControllerCore> makeControllerCore(Sim &sim, const json &cfg) {
  return std::make_shared<CoreAdapter>(sim, cfg);
}

} // namespace zrv::sim::wexa
