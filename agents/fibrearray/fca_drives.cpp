// The contents of a storage system read through its active array controller: logical drives,
// physical drives, spares, the environment (power supplies, fan module, temperature sensors,
// backplanes) and the redundant server option; and how their statuses and conditions are derived.
#include "fca_agent.h"
#include "array_commands.h"
#include "byte_order.h"
#include "fca_hooks.h"
#include "fca_model.h"
#include "array_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace fca {

// ---- answer layouts ----

namespace {

// Identify logical drive (0x10, 512 bytes).
namespace idld {
// Byte offsets into the answer. makeLogDrv reads the block size as 16 bits and the block count as
// 32 bits, both little-endian, so the count starts right behind the size at 2.
constexpr size_t kSize = 512, kBlockSize = 0, kBlockCount = 2, kFaultTolerance = 15;
}
// Logical drive status (0x12, 1024 bytes).
namespace ldstat {
constexpr size_t kSize = ACMD_LDSTATUS_SIZE;
constexpr size_t kStatus = ACMD_LDSTATUS_STATUS, kFailedMap = ACMD_LDSTATUS_FAILED_MAP, kRsrcVolStatus = 158,
                 kRemaining = ACMD_LDSTATUS_REMAINING, kRebuildingDrive = ACMD_LDSTATUS_REBUILDING_DRIVE;
// The spare and failed maps each exist twice, as a short map and as a long one elsewhere in the
// answer. ldMap takes both offsets, so a new map needs its pair here.
constexpr size_t kSpareMap = 494, kConfigFlags = 498, kFailedMapLong = 539, kReplacements = 600, kSpareMapLong = 827;
// One byte per drive position, so the replacement table runs from 600 to 727 and ends before the
// long spare map at 827.
constexpr size_t kReplacementCount = 128;
} // namespace ldstat
// Logical drive configuration (0x50, 512 bytes).
namespace ldcfg {
constexpr size_t kSize = 512;
constexpr size_t kSignature = 0, kDataMap = 46, kStripeSize = 50, kSpareMap = 52, kBlockCount = 74;
constexpr size_t kBlocksPerDrive = 78, kDataMapLong = 98, kSpareMapLong = 114;
// The identity of a configured logical drive: the configuration record up to its maps.
constexpr size_t kIdentity = 130;
} // namespace ldcfg
// Snapshot and resource-volume details (0x5C, 6728 bytes): the snapshot list's big-endian byte
// count at 0 and its 26-byte entries from 4 (resource-volume index u16, 7-byte date-time stamp,
// instance u32, used blocks u64, type, flags with bit 0 mounted, access); the resource volume's
// own values after the longest list.
namespace snap {
constexpr size_t kSize = 6728, kEntries = 4, kEntrySize = 26, kMaxEntries = 256;
constexpr size_t kRsrcIndex = 0, kDateTime = 2, kInstance = 9, kUsed = 13, kType = 21, kFlags = 22, kAccess = 23;
constexpr size_t kVolume = kEntries + kEntrySize * kMaxEntries; // 6660
constexpr size_t kActive = kVolume, kDisabled = kVolume + 4, kAllowCreation = kVolume + 8;
constexpr size_t kVolumeId = kVolume + 9, kSourceVolumeId = kVolume + 25, kTotal = kVolume + 41;
constexpr size_t kFreeActive = kVolume + 49, kFreeNew = kVolume + 57;
// The last value read is eight bytes at 6660 + 57 = 6717, which ends at 6725 and so stays inside
// the 6728-byte answer. The check catches a changed entry size or entry count that would push it
// out.
static_assert(kFreeNew + 8 <= kSize);
} // namespace snap
// Logical drive details (0x70, 1536 bytes).
namespace lddet {
constexpr size_t kSize = 1536, kAutoRel = 100;
}
// Identify physical drive (0x15, 256 bytes).
namespace idpd {
constexpr size_t kSize = 256;
constexpr size_t kBlockSize = 2, kBlocks = 4, kModel = 12, kSerial = 52, kFirmware = 92;
constexpr size_t kBay = 115, kLocation = 116, kMore = 117;
constexpr size_t kModelWidth = 40, kSerialWidth = 40, kFirmwareWidth = 8;
// Bits of the byte at kLocation. The widest transfer kind is not among them: applyPhyIdentify
// takes it from bit 0 of the following byte, kMore.
constexpr uint8_t kBayValid = 0x02, kHotPlug = 0x04, kWide = 0x08, kUltra = 0x40, kUltra2 = 0x80;
} // namespace idpd
// Monitor and performance data (0xA0, 256 bytes): 32-bit counters unless marked 16.
namespace mnp {
constexpr size_t kSize = 256;
constexpr size_t kRefMinutes = 0x44, kReads = 0x48, kHReads = 0x4C, kHardReadErrs = 0x50, kRecvReadErrs = 0x54;
constexpr size_t kWrites = 0x60, kHWrites = 0x64, kHardWriteErrs = 0x68, kRecvWriteErrs = 0x6C;
constexpr size_t kSeeks = 0x70, kHSeeks = 0x74, kSeekErrs = 0x78, kHSeekErrs = 0x7C, kSpinupTime = 0x84;
constexpr size_t kUsedReallocs = 0x92, kOtherTimeouts = 0x98, kBadRecvReads = 0x9E, kBadRecvWrites = 0xA0;
constexpr size_t kFormatErrs = 0xA2, kNotReadyErrs = 0xA6, kBusFaults = 0xB2, kHotPlugs = 0xB6;
constexpr size_t kMediaErrs = 0xC6, kHardwareErrs = 0xC8, kAbortedCmds = 0xCA, kSpinUpErrs = 0xCC;
constexpr size_t kBadTargetErrs = 0xCE, kFunctTest = 0xD0; // three 16-bit functional-test values
} // namespace mnp
// Physical drive thresholds (0xA4, 128 bytes): five 16-bit thresholds (used reallocations,
// spin-up time, functional tests 1-3), the threshold flags, five violation flags (2 exceeded) and
// the predictive-failure flag.
namespace thr {
// Five 16-bit thresholds fill bytes 0 to 9, the flags byte follows at 10 and the five violation
// bytes at 11 to 15. The functional-test thresholds are the last three values, so they start at
// kValues + 4.
constexpr size_t kSize = 128, kValues = 0, kFlags = 10, kViolations = 11, kPredictive = 16;
constexpr uint8_t kFunctTestEnabled = 0x20;
} // namespace thr
// Backplane (0x65, 512 bytes; page 0x87 carries the same fields).
namespace bp {
constexpr size_t kSize = 512;
constexpr size_t kPresent = 22, kFaults = 23, kFanKind = 24, kTempKind = 25, kPowerKind = 26;
constexpr size_t kModel = 32, kVendor = 48, kFirmware = 56, kSerial = 64, kBoardRev = 80;
constexpr uint8_t kFanFault = 0x01, kPowerFault = 0x02, kTempFault = 0x08;
constexpr uint8_t kKindFailure = 0x01, kKindDegraded = 0x02;
} // namespace bp
// The length travels in one byte of the six-byte command that readPage builds, so it must not
// exceed 255.
constexpr size_t kPageSize = 252;
// Bits of the first status byte of a power supply, the fan module and a temperature sensor alike.
// The failed bit counts only together with the present bit, which is why the status functions test
// presence first.
constexpr uint8_t kPresentBit = 0x40, kFailedBit = 0x80;

// Reads n bytes as a big-endian number: 01 02 gives 258. Eight bytes is the limit, since further
// ones would shift the first out of the result. The snapshot answer needs this, while the other
// answers here are read little-endian.
uint64_t be(const uint8_t *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
// All bits set becomes -1, the same value readPhyMonitor stores for a counter it could not read.
int32_t counter32(const uint8_t *p) { return static_cast<int32_t>(zrv_le32(p)); }
// A 16-bit 0xFFFF would widen to 65535, so it is turned into -1 by hand to match the 32-bit
// counters. Every other value stays non-negative.
int32_t counter16(const uint8_t *p) {
  uint16_t v = zrv_le16(p);
  return v == 0xFFFF ? -1 : v;
}

} // namespace

// ---- derivations ----

uint8_t logDrvStatus(uint8_t raw) { return static_cast<uint8_t>(zrv::arrayctl::logicalDriveStatus(raw)); }

// The fault-tolerance scale is the array-controller agent's: one mapping of the RAID code.
uint8_t logDrvFaultTol(uint8_t raw) { return static_cast<uint8_t>(zrv::arrayctl::faultTolerance(raw)); }

// Conditions are ordered by severity, other below OK below degraded below failed, because the
// callers combine them with max. A status not listed here reads as OK, so a new failing status has
// to be added to one of the groups.
uint8_t logDrvCondition(uint8_t status) {
  switch (status) {
  case 3:
  case 4:
  case 8:
  case 9:
  case 11: return kCondFailed;
  case 5:
  case 6:
  case 7:
  case 10:
  case 12:
  case 13:
  case 14: return kCondDegraded;
  case 1: return kCondOther;
  default: return kCondOk;
  }
}

// n is the total number of blocks and r the number still to do. With n = 1000 and r = 250 the
// result is 75. Statuses other than 7 and 12 have no progress to show.
uint8_t percentRebuild(uint8_t status, uint32_t n, uint32_t r) {
  if (status != 7 && status != 12) return kNotAvailable;
  // Zero n would divide by zero, and r above n would give a negative percentage that does not fit
  // the unsigned result.
  if (n == 0 || n < r) return kNotAvailable;
  double p = 100.0 - static_cast<double>(r) / static_cast<double>(n) * 100.0;
  // Truncation keeps an unfinished rebuild below 100: one block left of a million gives 99.9999
  // and is reported as 99. Only r = 0 yields 100.
  return static_cast<uint8_t>(std::trunc(p));
}

// Status 2, a drive no logical drive uses, gives the lowest condition, so such drives never raise
// the box's worst value.
uint8_t phyDrvCondition(uint8_t status) {
  switch (status) {
  case 6: return kCondFailed;
  case 4:
  case 5: return kCondDegraded;
  case 1:
  case 2: return kCondOther;
  default: return kCondOk;
  }
}

// Rates a current value a against the factory value b and the threshold t: 100 at the factory
// value, 80 at the threshold, below 80 beyond it. With b = 100, t = 200 and a = 150, (100 - 150) *
// 640 / 100 / 32 + 100 = 90.
uint8_t functionalTest(uint16_t a, uint16_t b, uint16_t t, bool enabled) {
  if (!enabled || t == 0) return kNotAvailable;
  if (a == 0xFFFF) return kNotAvailable;
  int d;
  // Equal factory value and threshold would make the divisor below zero, so the scale is skipped
  // and the comparisons at the end decide.
  if (b == t) {
    d = 100;
  } else {
    // A threshold below the factory value leaves no span to measure, so the scale starts at 0
    // instead. As t is not 0 here, t - bb is positive in either case. With b = 300, t = 200 and a
    // = 100 the base is 0 and the result 90.
    int bb = t < b ? 0 : b;
    d = (bb - static_cast<int>(a)) * 640 / (static_cast<int>(t) - bb) / 32 + 100;
    // A value far beyond the threshold goes negative: b = 100, t = 200 and a = 1000 give -80,
    // which becomes 0.
    d = std::clamp(d, 0, 100);
  }
  if (a == t) return 80;
  // Integer division can round a value just past the threshold back to 80: b = 100, t = 200 and a
  // = 201 give -646 / 32 = -20, hence 80, and 79 is returned. The same line turns the 100 of the b
  // == t case into 79 when a lies above t.
  if (t < a && d >= 80) return 79;
  if (a < t && d <= 80) return 81;
  return static_cast<uint8_t>(d);
}

uint8_t spareCondition(uint8_t status) { return status == 3 ? kCondFailed : status == 1 ? kCondOther : kCondOk; }

// Decides which status wins when several logical drives share a spare: failed (3), then rebuilding
// (4), then 5, then 2. The numeric order of the statuses cannot be used, since 3 must beat 4 and
// 5.
int spareRank(uint8_t status) {
  switch (status) {
  case 3: return 5;
  case 4: return 4;
  case 5: return 3;
  case 2: return 2;
  default: return 0;
  }
}

// Presence is tested first: 0x80 without the present bit reads as 2, 0x40 as 3 and 0xC0 as 4.
uint8_t powerSupplyStatus(uint8_t raw) {
  if (!(raw & kPresentBit)) return 2;
  return (raw & kFailedBit) ? 4 : 3;
}

uint8_t powerSupplyCondition(uint8_t status) { return status == 4 ? kCondFailed : status == 3 ? kCondOk : kCondOther; }

// The box fails only when both supplies have failed. One failed supply beside a good one counts as
// degraded: max(degraded, OK) is degraded.
uint8_t boxPowerCondition(uint8_t c1, uint8_t c2) {
  if (c1 == kCondFailed && c2 == kCondFailed) return kCondFailed;
  auto d = [](uint8_t c) { return c == kCondFailed ? kCondDegraded : c; };
  return std::max(d(c1), d(c2));
}

uint8_t fanStatus(uint8_t raw) {
  if (!(raw & kPresentBit)) return 2;
  // Must come before the plain failed test, which would match as well: 0xC8 gives 5, while 0xC0
  // falls through to 4.
  if ((raw & kFailedBit) && (raw & 0x08)) return 5;
  if (raw & kFailedBit) return 4;
  return 3;
}

uint8_t fanCondition(uint8_t status) {
  switch (status) {
  case 5: return kCondFailed;
  case 4: return kCondDegraded;
  case 1:
  case 2: return kCondOther;
  default: return kCondOk;
  }
}

// u is the sensor's hysteresis byte, v its limit and last the status of the previous reading,
// which makes the result depend on history.
uint8_t tempStatus(uint8_t raw, uint8_t current, uint8_t u, uint8_t v, uint8_t last) {
  if (!(raw & kPresentBit)) return 1;
  if (raw & kFailedBit) return 4;
  // The point to fall back to lies as far below the limit as u lies above it, kept to eight bits.
  // With v = 60 and u = 65 it is 55: the status turns 3 at 60, stays 3 at 57 if it was above 2
  // before, and returns to 2 at 55. A reading of 57 after status 2 remains 2.
  const unsigned back = static_cast<unsigned>(2 * v - u) & 0xFFu;
  if (current >= v || (last > 2 && current > back)) return 3;
  return 2;
}

uint8_t tempCondition(uint8_t status) {
  switch (status) {
  case 4: return kCondFailed;
  case 3: return kCondDegraded;
  case 1: return kCondOther;
  default: return kCondOk;
  }
}

// The tests run from the general to the particular: a failed read, an answer too short to use,
// then bits 0 and 1 of the first byte. Reordering them would let the table interpret a byte that
// was not delivered.
uint8_t rsoStatus(int readResult, int errorCode, int length, uint8_t first) {
  if (readResult != 0) return errorCode == 138 ? 14 : 3;
  if (length <= 1) return 1;
  if (!(first & 0x01)) return 3;
  if (!(first & 0x02)) return (first & 0x10) ? 13 : 12;
  // Both low bits are set here, and the two top bits are masked off. 0x57 becomes 0x17 = 23 and
  // gives status 6, the one status rsoCondition rates as OK. A combination not listed gives 1.
  switch (first & 0x3F) {
  case 3: return 9;
  case 7: return 7;
  case 15: return 11;
  case 19: return 8;
  case 23: return 6;
  case 31: return 10;
  case 35: return 5;
  case 51: return 4;
  default: return 1;
  }
}

uint8_t rsoCondition(uint8_t status) {
  if (status == 6) return kCondOk;
  if (status >= 7 && status <= 14) return kCondFailed;
  return kCondOther;
}

// Backplane statuses from the 0x65 fault flags: 2 clear, else 5 failure, 4 degraded, 3 other
// (temperature: 4 failure, else 3).
uint8_t backplaneStatus(uint8_t faults, uint8_t bit, uint8_t kind, bool temperature) {
  // The kind byte matters only once the fault bit is set, and its failure bit outranks its
  // degraded bit: a kind of 0x03 gives 5 for a fan or power fault. For temperature the degraded
  // bit is not consulted.
  if (!(faults & bit)) return 2;
  if (temperature) return (kind & bp::kKindFailure) ? 4 : 3;
  if (kind & bp::kKindFailure) return 5;
  if (kind & bp::kKindDegraded) return 4;
  return 3;
}

// A backplane status's condition: failed 5 -> 4, degraded 4 -> 3, a fault of another kind 3 and
// not applicable 6 -> 2; a part without a fault (2) has nothing to report: 1 (other), as the
// absent fan module and power supplies of the box's own pages.
uint8_t backplanePartCondition(uint8_t status) {
  switch (status) {
  case 5: return kCondFailed;
  case 4: return kCondDegraded;
  case 3:
  case 6: return kCondOk;
  default: return kCondOther;
  }
}

namespace {

int command(FcaPath &path, FcaCommand cmd, void *buffer, uint32_t length, FcaSense *out = nullptr) {
  FcaSense s;
  int rc = fca_command(path.ctx.get(), cmd, buffer, length, &s);
  if (out) *out = s;
  return rc;
}

// A drive command (0x15, 0xA0 factory, 0xA2, 0xA4): the absent-drive sense counts as success with
// no data. 0 with data, 1 absent, -1 failed.
int driveCommand(FcaPath &path, FcaCommand cmd, void *buffer, uint32_t length) {
  FcaSense s;
  // Clearing the buffer first means that an absent drive leaves zeros behind rather than bytes of
  // an earlier answer.
  std::memset(buffer, 0, length);
  if (fca_command(path.ctx.get(), cmd, buffer, length, &s) == 0) return 0;
  return absentSense(s) ? 1 : -1;
}

// Hands both forms of a drive map to mapDrives together with the box's geometry, so callers get
// drive numbers and need not know which form applies.
DriveSet ldMap(const FcaBox &box, const uint8_t *a, size_t short32, size_t long16) {
  return mapDrives(box.geometry, a + short32, a + long16);
}

// Keeps the set sorted and free of duplicates. readPhyDrvs relies on this when it walks the set
// and takes each old record once.
void unite(DriveSet &into, const DriveSet &more) {
  for (uint8_t d : more)
    if (!hasDrive(into, d)) into.push_back(d);
  std::sort(into.begin(), into.end());
}

// Turns a 7-bit position from an answer into a drive number. On extended geometry bit 7 is set as
// well: position 5 becomes 0x85 there and stays 5 elsewhere.
uint8_t driveOfPosition(const FcaBox &box, size_t position) {
  return box.geometry.extended ? static_cast<uint8_t>(0x80 | (position & 0x7F)) : static_cast<uint8_t>(position);
}

// Reads a logical drive's status answer into the record. 0 or -1.
int readLogDrvStatus(FcaList &list, FcaBox &box, FcaLogDrv &ld, FcaPath &path, const FcaCntlr &cntlr) {
  uint8_t st[ldstat::kSize] = {};
  FcaCommand cmd{0x12};
  // Logical drives are numbered from 1 in the records but from 0 in the commands.
  cmd.unit = static_cast<uint8_t>(ld.number - 1);
  if (command(path, cmd, st, sizeof st) != 0) return -1;
  // A drive deleted since its configuration was read answers "not configured" (status 4): that is
  // not a status change of the drive (it would send a trap for a drive that is gone); the list is
  // rebuilt without it.
  if (logDrvStatus(st[ldstat::kStatus]) == 4) {
    // The record keeps its previous status and condition, which still count in the box's worst
    // value until the rebuild.
    list.config_changed = true;
    return 0;
  }
  ld.status = logDrvStatus(st[ldstat::kStatus]);
  // The total has to match what the remaining count is measured against: the configuration's block
  // count for status 7, the drive's own for the rest.
  const uint32_t n = ld.status == 7 ? ld.config_block_count : ld.block_count;
  ld.percent_rebuild = percentRebuild(ld.status, n, zrv_le32(st + ldstat::kRemaining));
  ld.failed_drives = ldMap(box, st, ldstat::kFailedMap, ldstat::kFailedMapLong);
  ld.status_avail_spares = ldMap(box, st, ldstat::kSpareMap, ldstat::kSpareMapLong);
  const uint8_t flag = st[ldstat::kConfigFlags] & 1;
  // The comparison waits until readLogDrvs has set `configured` at the end of the first full read.
  // Before that there is no earlier flag, and a new drive would at once ask for another rebuild.
  if (ld.configured && flag != ld.byte498_bit0) list.config_changed = true;
  ld.byte498_bit0 = flag;
  // Bit 7 says that the low seven bits hold a position: 0x83 names position 3, while 0x03 means
  // that no drive is being rebuilt.
  const uint8_t rebuilding = st[ldstat::kRebuildingDrive];
  ld.rebuilding_phy_drv =
      (rebuilding & 0x80) ? driveOfPosition(box, rebuilding & 0x7F) : kNotAvailable;
  ld.spare_replace_map.clear();
  // The table is indexed by the replaced drive and holds the spare. Each pair is stored as (spare,
  // replaced drive), the order readSpares expects: on plain geometry 0x89 at position 4 becomes
  // (9, 4).
  for (size_t pos = 0; pos < ldstat::kReplacementCount; ++pos) {
    const uint8_t e = st[ldstat::kReplacements + pos];
    // The whole byte is tested before masking, so 0x80 is still an entry and names position 0.
    if (e == 0) continue;
    ld.spare_replace_map.emplace_back(driveOfPosition(box, e & 0x7F), driveOfPosition(box, pos));
  }
  const uint8_t rv = st[ldstat::kRsrcVolStatus];
  // The resource volume's record exists exactly while this byte is non-zero, and readSnapshots
  // takes its presence as the sign to ask for snapshots. An existing record is reused, so its
  // other values survive until they are read again.
  if (rv != 0) {
    if (!ld.rsrcvol) {
      ld.rsrcvol = std::make_unique<FcaRsrcVol>();
      ld.rsrcvol->box_index = box.index;
      ld.rsrcvol->index = ld.number;
    }
    static constexpr struct {
      uint8_t raw, status;
    } kRv[] = {{0x01, 2}, {0x80, 3}, {0x81, 4}, {0x82, 5}, {0x84, 6}, {0xA0, 7},
               {0xC0, 8}, {0x88, 9}, {0x8A, 10}, {0x8C, 11}, {0x8E, 12}};
    // Stands for raw codes that the table does not list.
    ld.rsrcvol->status = 1;
    for (const auto &r : kRv)
      if (r.raw == rv) ld.rsrcvol->status = r.status;
  } else {
    ld.rsrcvol.reset();
  }
  // Bit number - 1 of the word belongs to the drive, and a clear bit gives 3. The test for 32
  // comes before the shift because a shift by 32 or more is undefined, so drives above 32 get 4.
  ld.has_accel = cntlr.accel.board_present && ld.number <= 32 && !(cntlr.accel.per_drive_word >> (ld.number - 1) & 1u)
                     ? 3
                     : 4;
  ld.condition = logDrvCondition(ld.status);
  return 0;
}

// A configured logical drive's configuration (0x50) into the record; true when it is configured.
bool applyConfig(FcaBox &box, FcaLogDrv &ld, const uint8_t *cfg) {
  ld.data_drives = ldMap(box, cfg, ldcfg::kDataMap, ldcfg::kDataMapLong);
  ld.spare_drives = ldMap(box, cfg, ldcfg::kSpareMap, ldcfg::kSpareMapLong);
  ld.avail_spares = ld.spare_drives;
  ld.config_block_count = zrv_le32(cfg + ldcfg::kBlockCount);
  // The stripe size comes in blocks and is stored in kilobytes: 128 blocks of 512 bytes give 64.
  // The block size must already be known, which is why makeLogDrv runs before this for a new
  // record. The largest product, 65535 * 65535, still fits 32 bits.
  ld.stripe_size = static_cast<int32_t>(zrv_le16(cfg + ldcfg::kStripeSize) * static_cast<uint32_t>(ld.block_size) / 1024);
  return true;
}

// An unconfigured unit may answer the command successfully, so both words are checked and one
// non-zero word is enough.
bool configured(const uint8_t *cfg) {
  return zrv_le32(cfg + ldcfg::kSignature) != 0 || zrv_le32(cfg + ldcfg::kBlocksPerDrive) != 0;
}

// Megabytes of a big-endian block count of 512-byte blocks; -1 for another block size.
int32_t snapshotMb(const FcaLogDrv &ld, const uint8_t *p) {
  // 2048 blocks of 512 bytes make a megabyte, hence the shift by 11: 4096 blocks give 2.
  return ld.block_size == 512 ? static_cast<int32_t>(be(p, 8) >> 11) : -1;
}

// The resource volume and snapshots of a logical drive that has a resource volume. 0 or -1.
int readSnapshots(FcaBox &box, FcaLogDrv &ld, FcaPath &path) {
  // Depends on readLogDrvStatus having run first in the same pass, since that creates or drops the
  // resource volume.
  if (!ld.rsrcvol) {
    ld.snapshots.clear();
    ld.snapshot_rsrc_drv_index = kNotAvailable;
    return 0;
  }
  std::vector<uint8_t> a(snap::kSize, 0);
  FcaCommand cmd{0x5C};
  cmd.unit = static_cast<uint8_t>(ld.number - 1);
  cmd.p3 = 0xC5;
  cmd.p4 = 2;
  if (command(path, cmd, a.data(), snap::kSize) != 0) return -1;
  FcaRsrcVol &r = *ld.rsrcvol;
  r.active_instances = static_cast<int32_t>(be(&a[snap::kActive], 4));
  r.disabled_instances = static_cast<int32_t>(be(&a[snap::kDisabled], 4));
  r.allow_creation = a[snap::kAllowCreation] == 0 ? 3 : 2;
  r.volume_id = revisionText(&a[snap::kVolumeId], 16);
  r.source_volume_id = revisionText(&a[snap::kSourceVolumeId], 16);
  r.total_space = snapshotMb(ld, &a[snap::kTotal]);
  r.free_active_space = snapshotMb(ld, &a[snap::kFreeActive]);
  r.free_new_space = snapshotMb(ld, &a[snap::kFreeNew]);
  ld.snapshot_rsrc_drv_index = static_cast<uint8_t>(ld.number);
  // The header counts bytes, not entries: 78 gives 3. The cap of 256 keeps the loop inside the
  // list area whatever count the controller sends.
  const size_t count = std::min<size_t>(be(a.data(), 4) / snap::kEntrySize, snap::kMaxEntries);
  // Snapshots are marked as unseen, matched against the answer and dropped at the end if still
  // unmarked. This way a surviving snapshot keeps its record and index.
  for (FcaSnapshot &s : ld.snapshots) s.seen = false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t *e = &a[snap::kEntries + i * snap::kEntrySize];
    const uint16_t rv = static_cast<uint16_t>(be(e + snap::kRsrcIndex, 2));
    FcaSnapshot *s = nullptr;
    // Resource-volume index and the 7-byte time stamp together identify a snapshot. The instance
    // number is not part of the key and is simply updated.
    for (FcaSnapshot &o : ld.snapshots)
      if (o.rsrc_vol_index == rv && std::memcmp(o.date_time.data(), e + snap::kDateTime, 7) == 0) s = &o;
    if (s == nullptr) {
      uint16_t next = 1;
      // A new snapshot gets one more than the highest index in use: with 1 and 3 present it
      // becomes 4, and the gap is not filled. Vanished snapshots are still in the list at this
      // point, so their indexes are not handed out during this pass.
      for (const FcaSnapshot &o : ld.snapshots) next = std::max<uint16_t>(next, static_cast<uint16_t>(o.index + 1));
      ld.snapshots.push_back(FcaSnapshot{});
      // The pointer is taken after push_back, which may move the elements and would invalidate an
      // earlier one.
      s = &ld.snapshots.back();
      s->box_index = box.index;
      s->rsrc_vol_index = rv;
      s->index = next;
      std::memcpy(s->date_time.data(), e + snap::kDateTime, 7);
    }
    s->seen = true;
    s->instance = static_cast<int32_t>(be(e + snap::kInstance, 4));
    s->used_space = snapshotMb(ld, e + snap::kUsed);
    s->type = e[snap::kType];
    s->mounted = (e[snap::kFlags] & 1) ? 2 : 3;
    s->access = e[snap::kAccess];
  }
  // Runs after the whole answer has been matched; erasing earlier would drop snapshots whose
  // entries had not been reached.
  ld.snapshots.erase(std::remove_if(ld.snapshots.begin(), ld.snapshots.end(), [](const FcaSnapshot &s) { return !s.seen; }),
                     ld.snapshots.end());
  return 0;
}

// Makes a logical drive anew from its identify (0x10) and details (0x70) answers.
int makeLogDrv(FcaLogDrv &ld, FcaPath &path) {
  uint8_t id[idld::kSize] = {};
  FcaCommand cmd{0x10};
  cmd.unit = static_cast<uint8_t>(ld.number - 1);
  if (command(path, cmd, id, sizeof id) != 0) return -1;
  ld.block_size = zrv_le16(id + idld::kBlockSize);
  ld.block_count = zrv_le32(id + idld::kBlockCount);
  // Blocks per megabyte, 2048 for 512-byte blocks and 256 for 4096-byte ones. A block size of 0
  // leaves it 0, and the size is then reported as 0 instead of dividing by zero.
  const uint32_t perMb = ld.block_size ? 1048576u / ld.block_size : 0;
  ld.size_mb = perMb ? static_cast<int32_t>(ld.block_count / perMb) : 0;
  ld.fault_tol = logDrvFaultTol(id[idld::kFaultTolerance]);
  std::vector<uint8_t> det(lddet::kSize, 0);
  // The command is reused with its unit unchanged. Unlike the identify, a failure here does not
  // fail the drive; it only leaves auto_rel at -1.
  cmd.code = 0x70;
  ld.auto_rel = command(path, cmd, det.data(), lddet::kSize) == 0 ? zrv_le16(det.data() + lddet::kAutoRel) / 10 : -1;
  return 0;
}

// Reads the logical drives of a box (build: every configured one up to the controller's count;
// refresh: the known ones again). 0 or -1.
int readLogDrvs(FcaList &list, FcaBox &box, FcaPath &path, const FcaCntlr &cntlr, bool build) {
  if (build) {
    // The controller's own count ends the scan early. Unit numbers may have gaps, so the loop
    // counts configured units found rather than units asked.
    const unsigned wanted = cntlr.identify[idctl::kLogDrvCount];
    std::vector<std::unique_ptr<FcaLogDrv>> old = std::move(box.logdrvs);
    box.logdrvs.clear();
    unsigned found = 0;
    for (unsigned n = 0; n < kMaxLogDrvs && found < wanted; ++n) {
      uint8_t cfg[ldcfg::kSize] = {};
      FcaCommand cmd{0x50};
      cmd.unit = static_cast<uint8_t>(n);
      // During the build a failed command is treated like an unconfigured unit and skipped,
      // whereas the refresh below returns -1 for it.
      if (command(path, cmd, cfg, sizeof cfg) != 0 || !configured(cfg)) continue;
      ++found;
      std::unique_ptr<FcaLogDrv> ld;
      // A record is carried over only if number and identity both match, and then keeps its
      // status, snapshots and resource volume. Moving it out leaves a null entry in `old`, hence
      // the check of `o`.
      for (auto &o : old)
        if (o && o->number == n + 1 && o->identity.size() == ldcfg::kIdentity &&
            std::memcmp(o->identity.data(), cfg, ldcfg::kIdentity) == 0)
          ld = std::move(o);
      if (!ld) {
        ld = std::make_unique<FcaLogDrv>();
        ld->box_index = box.index;
        ld->number = static_cast<uint16_t>(n + 1);
        ld->identity.assign(cfg, cfg + ldcfg::kIdentity);
        if (makeLogDrv(*ld, path) != 0) return -1;
      }
      applyConfig(box, *ld, cfg);
      box.logdrvs.push_back(std::move(ld));
    }
  }
  // The three unions are collected afresh in each pass. readPhyDrvs and readSpares take their
  // drives from them, so they must run after this function.
  box.configured_drives.clear();
  box.failed_drives.clear();
  box.spare_drives.clear();
  // The lowest condition is the starting point, so a box without logical drives reports it.
  uint8_t worst = kCondOther;
  for (auto &ld : box.logdrvs) {
    if (!build) {
      uint8_t cfg[ldcfg::kSize] = {};
      FcaCommand cmd{0x50};
      cmd.unit = static_cast<uint8_t>(ld->number - 1);
      if (command(path, cmd, cfg, sizeof cfg) != 0) return -1;
      // A drive deleted since the list was built is not read again: its status would read as a
      // change and send a trap for a drive that is gone. The rebuild that follows drops it.
      if (!configured(cfg)) {
        list.config_changed = true;
        continue;
      }
      // The drive set is copied before applyConfig overwrites it. A difference means that the
      // drive was reconfigured since the build, and asks for a new one.
      const DriveSet before = ld->data_drives;
      applyConfig(box, *ld, cfg);
      if (ld->data_drives != before) list.config_changed = true;
    }
    // The order matters: the status read decides whether a resource volume exists for
    // readSnapshots, and `configured` is set last so that the first status read has nothing to
    // compare its flag with.
    if (readLogDrvStatus(list, box, *ld, path, cntlr) != 0) return -1;
    if (readSnapshots(box, *ld, path) != 0) return -1;
    ld->configured = true;
    unite(box.configured_drives, ld->data_drives);
    unite(box.failed_drives, ld->failed_drives);
    unite(box.spare_drives, ld->spare_drives);
    worst = std::max(worst, ld->condition);
  }
  box.logdrv_condition = worst;
  return 0;
}

// Identity of a physical drive from its identify answer (0x15).
void applyPhyIdentify(FcaBox &box, FcaPhyDrv &d, const uint8_t *a) {
  d.model = fieldText(a + idpd::kModel, idpd::kModelWidth);
  d.serial = fieldText(a + idpd::kSerial, idpd::kSerialWidth);
  d.fw_rev = fieldText(a + idpd::kFirmware, idpd::kFirmwareWidth);
  const uint16_t bs = zrv_le16(a + idpd::kBlockSize);
  const uint32_t perMb = bs ? 1048576u / bs : 0;
  d.size_mb = perMb ? static_cast<int32_t>(zrv_le32(a + idpd::kBlocks) / perMb) : 0;
  // Bus and bay are first derived from the drive number. The bay is then replaced by the one in
  // the answer if the answer marks it as valid, and only then is hot_plug set.
  d.bus = driveBus(box.geometry, d.number);
  d.bay = driveBay(box.geometry, d.number);
  const uint8_t loc = a[idpd::kLocation];
  if (loc & idpd::kBayValid) {
    d.bay = a[idpd::kBay];
    d.hot_plug = (loc & idpd::kHotPlug) ? 3 : 2;
  }
  // Tested from the highest kind down, because a faster drive may also carry the bits of slower
  // ones: with kMore bit 0 clear, 0xC8 gives 5 although the 0x40 bit is set too.
  if (!(loc & idpd::kWide))
    d.current_width = 2;
  else
    d.current_width = (a[idpd::kMore] & 1) ? 6 : (loc & idpd::kUltra2) ? 5 : (loc & idpd::kUltra) ? 4 : 3;
}

// Counters and functional tests of a physical drive. Failures leave counters at -1 and the tests
// at 255.
void readPhyMonitor(FcaPhyDrv &d, FcaPath &path) {
  uint8_t cur[mnp::kSize], fac[mnp::kSize], th[thr::kSize];
  FcaCommand cmd{0xA0};
  cmd.p3 = d.number;
  cmd.p4 = 1;
  cmd.p5 = 2;
  // An absent drive counts as no data here, since driveCommand returns 1 for it. The same 0xA0
  // command fetches the current values with p4 = 1 and the factory values with p4 = 0.
  const bool haveCur = driveCommand(path, cmd, cur, sizeof cur) == 0;
  cmd.p4 = 0;
  const bool haveFac = driveCommand(path, cmd, fac, sizeof fac) == 0;
  FcaCommand tcmd{0xA4};
  tcmd.p3 = d.number;
  const bool haveThr = driveCommand(path, tcmd, th, sizeof th) == 0;
  if (haveCur) {
    d.used_reallocs = counter32(cur + mnp::kUsedReallocs);
    // The answer counts minutes: 150 becomes 2 hours.
    d.ref_hours = counter32(cur + mnp::kRefMinutes) / 60;
    d.h_reads = counter32(cur + mnp::kHReads);
    d.reads = counter32(cur + mnp::kReads);
    d.h_writes = counter32(cur + mnp::kHWrites);
    d.writes = counter32(cur + mnp::kWrites);
    d.h_seeks = counter32(cur + mnp::kHSeeks);
    d.seeks = counter32(cur + mnp::kSeeks);
    d.hard_read_errs = counter32(cur + mnp::kHardReadErrs);
    d.recv_read_errs = counter32(cur + mnp::kRecvReadErrs);
    d.hard_write_errs = counter32(cur + mnp::kHardWriteErrs);
    d.recv_write_errs = counter32(cur + mnp::kRecvWriteErrs);
    d.h_seek_errs = counter32(cur + mnp::kHSeekErrs);
    d.seek_errs = counter32(cur + mnp::kSeekErrs);
    d.spinup_time = counter16(cur + mnp::kSpinupTime);
    d.other_timeouts = counter16(cur + mnp::kOtherTimeouts);
    d.bad_recv_reads = counter16(cur + mnp::kBadRecvReads);
    d.bad_recv_writes = counter16(cur + mnp::kBadRecvWrites);
    d.format_errs = counter16(cur + mnp::kFormatErrs);
    d.not_ready_errs = counter32(cur + mnp::kNotReadyErrs);
    d.hot_plugs = counter32(cur + mnp::kHotPlugs);
    d.media_errs = counter16(cur + mnp::kMediaErrs);
    d.hardware_errs = counter16(cur + mnp::kHardwareErrs);
    d.aborted_cmds = counter16(cur + mnp::kAbortedCmds);
    d.spin_up_errs = counter16(cur + mnp::kSpinUpErrs);
    d.bad_target_errs = counter16(cur + mnp::kBadTargetErrs);
    d.bus_faults = counter32(cur + mnp::kBusFaults);
    d.has_mon_info = 2;
  } else {
    d.used_reallocs = d.ref_hours = d.h_reads = d.reads = d.h_writes = d.writes = -1;
    d.h_seeks = d.seeks = d.hard_read_errs = d.recv_read_errs = d.hard_write_errs = d.recv_write_errs = -1;
    d.h_seek_errs = d.seek_errs = d.spinup_time = d.other_timeouts = d.bad_recv_reads = -1;
    d.bad_recv_writes = d.format_errs = d.not_ready_errs = d.hot_plugs = d.media_errs = -1;
    d.hardware_errs = d.aborted_cmds = d.spin_up_errs = d.bad_target_errs = d.bus_faults = -1;
    d.has_mon_info = 1;
  }
  FcaPhyThreshold &t = d.threshold;
  // There is no branch for a missing answer: the last thresholds and violation flags stay, and
  // readPhyDrvs goes on deriving the drive's status from them.
  if (haveThr) {
    // The two tables run in step with the answer: entry i takes its threshold from byte 2 * i and
    // its violation flag from byte 11 + i. Their order must not be changed separately.
    int32_t *values[5] = {&t.used_reallocs, &t.spinup_time, &t.funct_test[0], &t.funct_test[1], &t.funct_test[2]};
    int32_t *flags[5] = {&t.vi_used_reallocs, &t.vi_spinup_time, &t.vi_funct_test[0], &t.vi_funct_test[1],
                         &t.vi_funct_test[2]};
    for (int i = 0; i < 5; ++i) {
      *values[i] = counter16(th + thr::kValues + 2 * i);
      *flags[i] = th[thr::kViolations + i];
    }
    t.flags = th[thr::kFlags];
    t.predictive_failure = th[thr::kPredictive];
  }
  // A test result needs the current value, the factory value and the threshold, so one missing
  // answer makes all three tests unavailable. The thresholds of the tests follow two others, hence
  // the extra 4: test 1 uses bytes 6 and 7.
  for (int i = 0; i < 3; ++i) {
    if (!haveCur || !haveFac || !haveThr) {
      d.funct_test[i] = kNotAvailable;
      continue;
    }
    d.funct_test[i] = functionalTest(zrv_le16(cur + mnp::kFunctTest + 2 * i), zrv_le16(fac + mnp::kFunctTest + 2 * i),
                                     zrv_le16(th + thr::kValues + 4 + 2 * i), (t.flags & thr::kFunctTestEnabled) != 0);
  }
}

// The physical drives of the box's present-drive map. 0 or -1.
int readPhyDrvs(FcaBox &box, FcaPath &path, const FcaCntlr &cntlr, bool build) {
  const uint8_t *id = cntlr.identify.data();
  const DriveSet present = mapDrives(box.geometry, id + idctl::kPresentMap, id + idctl::kLargePresentMap);
  // Drives that belong to a logical drive are added even if the controller no longer sees them.
  // Otherwise a pulled member would vanish from the table instead of showing as failed.
  DriveSet wanted = present;
  unite(wanted, box.configured_drives);
  std::vector<std::unique_ptr<FcaPhyDrv>> old = std::move(box.phydrvs);
  box.phydrvs.clear();
  uint8_t worst = kCondOther;
  for (uint8_t n : wanted) {
    std::unique_ptr<FcaPhyDrv> d;
    for (auto &o : old)
      if (o && o->number == n) d = std::move(o);
    uint8_t a[idpd::kSize];
    FcaCommand cmd{0x15};
    cmd.p6 = n;
    int rc = driveCommand(path, cmd, a, sizeof a);
    if (rc < 0) return -1;
    // An empty record (no block size, no blocks) is a pulled drive that a logical drive still
    // names: absent like one the controller refuses, so it keeps the size it last reported.
    if (rc == 0 && zrv_le16(a + idpd::kBlockSize) == 0 && zrv_le32(a + idpd::kBlocks) == 0) rc = 1;
    const bool inFailed = hasDrive(box.failed_drives, n);
    // Skipping leaves the old record in `old` or in `d`, so it is released here and the drive
    // drops out of the box.
    if (rc == 1 && !inFailed) continue; // absent, and no logical drive misses it
    const std::string identity = rc == 0 ? fieldText(a + idpd::kSerial, idpd::kSerialWidth) : std::string();
    // A different serial number means another drive in the same place, and a build starts a new
    // record for it. A refresh keeps the record and updates its identity in place.
    if (d && build && rc == 0 && d->identity != identity) d.reset();
    if (!d) {
      d = std::make_unique<FcaPhyDrv>();
      d->box_index = box.index;
      d->number = n;
    }
    // A failed drive keeps what it last reported of itself.
    if (rc == 0 && !(inFailed && !d->identity.empty())) {
      d->identity = identity;
      applyPhyIdentify(box, *d, a);
    } else if (d->identity.empty()) {
      // Nothing was ever reported for this drive, so its place can only come from its number.
      d->bus = driveBus(box.geometry, n);
      d->bay = driveBay(box.geometry, n);
    }
    // Runs for absent drives too, which sets their counters to -1 instead of leaving old readings.
    readPhyMonitor(*d, path);
    const FcaPhyThreshold &t = d->threshold;
    const bool exceeded = t.vi_used_reallocs == 2 || t.vi_spinup_time == 2 || t.vi_funct_test[0] == 2 ||
                          t.vi_funct_test[1] == 2 || t.vi_funct_test[2] == 2;
    // The first match wins: a drive that a logical drive lists as failed is 6 even if thresholds
    // are exceeded, and an exceeded threshold (4) hides a predicted failure (5). Membership in a
    // logical drive decides between 3 and 2 only for a drive without trouble.
    if (inFailed)
      d->status = 6;
    else if (exceeded)
      d->status = 4;
    else if (t.predictive_failure == 3)
      d->status = 5;
    else
      d->status = hasDrive(box.configured_drives, n) ? 3 : 2;
    // Has to follow readPhyMonitor, which may just have stored an hour count for the failed drive.
    if (d->status == 6) d->ref_hours = -1;
    d->condition = phyDrvCondition(d->status);
    worst = std::max(worst, d->condition);
    box.phydrvs.push_back(std::move(d));
  }
  box.phydrv_condition = worst;
  return 0;
}

// A drive's bay as the drive table shows it (the bay its identify answer gives, where it gives
// one), so that a spare and the drive it replaced read the same bay as their drive rows.
int bayOf(const FcaBox &box, uint8_t number) {
  // Looks in the records that readPhyDrvs has just made, so readSpares must come after it. A drive
  // without a record falls back to the bay derived from its number.
  for (const auto &d : box.phydrvs)
    if (d && d->number == number) return d->bay;
  return driveBay(box.geometry, number);
}

// Spares: one record per drive some logical drive lists as its spare.
void readSpares(FcaBox &box) {
  std::vector<std::unique_ptr<FcaSpare>> old = std::move(box.spares);
  box.spares.clear();
  for (uint8_t n : box.spare_drives) {
    std::unique_ptr<FcaSpare> s;
    for (auto &o : old)
      if (o && o->number == n) s = std::move(o);
    if (!s) {
      s = std::make_unique<FcaSpare>();
      s->box_index = box.index;
      s->number = n;
    }
    s->bus = driveBus(box.geometry, n);
    s->bay = bayOf(box, n);
    uint8_t best = 1;
    // Below the lowest rank, so the first logical drive that lists the spare is always accepted.
    int bestRank = -1;
    int replaced = -1;
    uint8_t percent = kNotAvailable;
    // A spare may serve several logical drives. Each yields a status and the highest rank is kept:
    // 2 from one and 4 at 40 percent from another give status 4 with 40 percent. On a tie the
    // earlier logical drive stays.
    for (auto &ld : box.logdrvs) {
      if (!hasDrive(ld->spare_drives, n)) continue;
      uint8_t status;
      int replacedHere = -1;
      for (auto &[spare, drive] : ld->spare_replace_map)
        if (spare == n) replacedHere = drive;
      uint8_t pct = kNotAvailable;
      if (hasDrive(box.failed_drives, n))
        status = 3;
      else if (replacedHere < 0)
        status = 2;
      else if (ld->rebuilding_phy_drv == n && ld->percent_rebuild != kNotAvailable) {
        // The rebuild percentage belongs to the spare only while the logical drive is being
        // rebuilt onto this very drive.
        status = 4;
        pct = ld->percent_rebuild;
      } else
        status = hasDrive(ld->status_avail_spares, n) ? 2 : 5;
      if (spareRank(status) > bestRank) {
        bestRank = spareRank(status);
        best = status;
        // A failed spare no longer stands in for another drive, so it names none.
        replaced = status == 3 ? -1 : replacedHere;
        percent = pct;
      }
    }
    s->status = best;
    s->percent_rebuild = percent;
    if (replaced >= 0) {
      s->replaced_bus = driveBus(box.geometry, static_cast<uint8_t>(replaced));
      s->replaced_bay = bayOf(box, static_cast<uint8_t>(replaced));
    } else {
      s->replaced_bus = s->replaced_bay = -1;
    }
    s->condition = spareCondition(s->status);
    box.spares.push_back(std::move(s));
  }
}

// Backplane identity from its model text (boxes other than model 2). True when the text had the
// expected form.
bool applyModelText(FcaBox &box, FcaBackplane &b, const std::string &text) {
  // Positions up to 15 are read below, so a shorter text is refused before it is indexed. On
  // refusal the backplane and box keep their values.
  if (text.size() < 16) return false;
  const char v = text[9], bays = text[11], place = text[12];
  if (!std::isdigit(static_cast<unsigned char>(v)) || !std::isxdigit(static_cast<unsigned char>(bays))) return false;
  // The version is one above the digit: '4' gives 5, and '0' gives 1.
  b.version = (v >= '1' && v <= '9') ? v - '0' + 1 : 1;
  // One hexadecimal digit in either case: '8' gives 8 and 'e' gives 14.
  b.drive_bays = std::isdigit(static_cast<unsigned char>(bays)) ? bays - '0' : std::toupper(bays) - 'A' + 10;
  b.placement = place == 'E' ? 3 : place == 'I' ? 2 : 1;
  b.duplex_option = text[14] != 'D' ? 2 : text[15] == 'T' ? 3 : text[15] == 'B' ? 4 : 2;
  if (v == '4') box.scsi_io_module_type = 2;
  // Uses the bay count and duplex option set just above. A '5' with 14 bays and option 2 gives 3;
  // with 6 bays it gives 4. The type belongs to the box, so the last backplane with a '4' or '5'
  // decides.
  if (v == '5') box.scsi_io_module_type = (b.drive_bays < 8 || b.duplex_option != 2) ? 4 : 3;
  return true;
}

void applyBackplaneFields(FcaBackplane &b, const uint8_t *a) {
  b.model = fieldText(a + bp::kModel, 16);
  b.vendor = fieldText(a + bp::kVendor, 8);
  b.fw_rev = fieldText(a + bp::kFirmware, 4);
  b.serial = fieldText(a + bp::kSerial, 16);
  b.board_rev = a[bp::kBoardRev];
}

// The environment page `page` with a selector. 0 or -1.
int readPage(FcaPath &path, uint8_t page, uint16_t selector, uint8_t *out) {
  const uint8_t cdb[6] = {0x08, 0, 0, page, static_cast<uint8_t>(kPageSize), 0};
  FcaSense s;
  // Clearing the page makes bytes that were not delivered read as zero, which the status functions
  // take as a part that is not present.
  std::memset(out, 0, kPageSize);
  return fca_scsi_command(path.ctx.get(), cdb, 6, selector, out, kPageSize, &s);
}

int readBackplanes(FcaList &list, FcaBox &box, FcaPath &path, bool build) {
  const unsigned count = std::min<unsigned>(box.geometry.buses, kMaxBackplanes);
  // The flag is settled during the build and kept through the refreshes, where it also tells
  // readContents whether the environment pages are needed.
  if (build) box.backplanes_by_model_text = false;
  for (unsigned n = 0; n < kMaxBackplanes; ++n) {
    FcaBackplane &b = box.backplane[n];
    if (n >= count) {
      b.present = false;
      continue;
    }
    uint8_t a[bp::kSize] = {};
    FcaCommand cmd{0x65};
    cmd.p6 = static_cast<uint8_t>(n);
    if (command(path, cmd, a, sizeof a) != 0) return -1;
    const bool present = a[bp::kPresent] != 0;
    if (!build) {
      // `present` stays as the build found it; a backplane that answered last time and no longer
      // does asks for a rebuild instead.
      if (b.answered && !present) list.config_changed = true;
    } else {
      b.present = present;
      if (present && box.model == 2) {
        uint8_t page[kPageSize];
        // Page selectors count from 1, the backplane slots from 0. A failed page read is
        // tolerated: the backplane stays present with its earlier fields.
        if (readPage(path, 0x87, static_cast<uint16_t>(n + 1), page) == 0) applyBackplaneFields(b, page);
      } else if (present) {
        applyBackplaneFields(b, a);
        if (applyModelText(box, b, b.model)) box.backplanes_by_model_text = true;
      }
    }
    // Updated after the comparison above, which needs the previous answer.
    b.answered = present;
    if (!b.present || !present) continue;
    // Without the model text the fault flags are not evaluated; the box's state then comes from
    // readEnvironmentPages.
    if (!box.backplanes_by_model_text) continue;
    if (b.index == 2) {
      // Not applicable: backplanePartCondition rates 6 as OK, so this backplane never raises the
      // box's condition.
      b.fan_status = b.temp_status = b.ftps_status = 6;
    } else {
      const uint8_t f = a[bp::kFaults];
      b.fan_status = backplaneStatus(f, bp::kFanFault, a[bp::kFanKind], false);
      b.temp_status = backplaneStatus(f, bp::kTempFault, a[bp::kTempKind], true);
      b.ftps_status = backplaneStatus(f, bp::kPowerFault, a[bp::kPowerKind], false);
    }
    b.condition = std::max({backplanePartCondition(b.fan_status), backplanePartCondition(b.temp_status),
                            backplanePartCondition(b.ftps_status), kCondOther});
  }
  uint8_t worst = kCondOther;
  for (const FcaBackplane &b : box.backplane)
    if (b.present) worst = std::max(worst, b.condition);
  box.backplane_condition = worst;
  return 0;
}

// Power supplies, fan and temperature sensors from the environment pages. 0 or -1.
int readEnvironmentPages(FcaBox &box, FcaPath &path) {
  uint8_t p1[kPageSize], p2[kPageSize];
  const bool ok1 = readPage(path, 0x84, 1, p1) == 0;
  const bool ok2 = readPage(path, 0x84, 2, p2) == 0;
  // One of the two power pages is enough. The first is preferred, and raw_second repeats the
  // chosen byte if the second page is missing.
  if (!ok1 && !ok2) return -1;
  const uint8_t *power = ok1 ? p1 : p2;
  for (int i = 0; i < 2; ++i) {
    FcaPowerSupply &ps = box.power[i];
    // Bytes 2 and 3 hold the state of the two supplies, bytes 4 and 5 their UPS status.
    ps.raw = power[2 + i];
    ps.raw_second = ok2 ? p2[2 + i] : ps.raw;
    ps.status = powerSupplyStatus(ps.raw);
    ps.ups_status = power[4 + i];
    ps.condition = powerSupplyCondition(ps.status);
  }
  box.power_condition = boxPowerCondition(box.power[0].condition, box.power[1].condition);
  uint8_t fan[kPageSize];
  if (readPage(path, 0x83, 1, fan) != 0) return -1;
  box.fan.status = fanStatus(fan[2]);
  box.fan.condition = fanCondition(box.fan.status);
  box.fan_condition = box.fan.condition;
  uint8_t temp[kPageSize];
  if (readPage(path, 0x85, 1, temp) != 0) return -1;
  uint8_t worst = kCondOther;
  for (int i = 0; i < 3; ++i) {
    FcaTempSensor &t = box.temp[i];
    // Four bytes per sensor from byte 2 on: state, current value, hysteresis, limit. Sensor 1 thus
    // uses bytes 6 to 9.
    const uint8_t *e = temp + 2 + 4 * i;
    // The old status goes in as the previous reading and is replaced by the result, so it must not
    // be reset beforehand or the fall-back point loses its effect.
    t.status = tempStatus(e[0], e[1], e[2], e[3], t.status);
    t.current = e[1];
    t.hysteresis = e[2];
    t.limit = e[3];
    t.condition = tempCondition(t.status);
    worst = std::max(worst, t.condition);
  }
  box.temp_condition = worst;
  return 0;
}

void readRso(FcaBox &box) {
  // Boxes of another model are not asked; status 2 gives them the lowest condition.
  if (box.model != 4) {
    box.rso_status = 2;
  } else {
    uint8_t value[128] = {};
    int length = sizeof value, status = 0;
    const int rc = fca_rom_ev_read("ZVHRSS", value, &length, &status);
    // The reported length is limited to the buffer's size before use. A length of 0 or 1 gives
    // status 1, provided the read succeeded.
    box.rso_status = rsoStatus(rc, status, std::clamp(length, 0, 128), value[0]);
  }
  box.rso_condition = rsoCondition(box.rso_status);
}

// Takes the conditions as they stand in the list's tape drives at the time of the call. A box
// without tape drives gets the lowest condition.
uint8_t tapeCondition(const FcaList &list, const FcaBox &box) {
  uint8_t worst = kCondOther;
  for (const auto &t : list.tape.drives)
    if (t->box_index == box.index) worst = std::max(worst, t->condition);
  return worst;
}

int readContents(FcaList &list, FcaBox &box, FcaPath &path, bool build) {
  const FcaCntlr *cntlr = path.cntlr();
  // The identify answer supplies the logical drive count and the map of present drives, so nothing
  // can be read without it.
  if (cntlr == nullptr || !cntlr->identified) return -1;
  // Each step uses results of the ones before: logical drives give the drive sets, physical drives
  // the bays for the spares. A failure returns at once and leaves the finished steps updated.
  if (readLogDrvs(list, box, path, *cntlr, build) != 0) return -1;
  if (readPhyDrvs(box, path, *cntlr, build) != 0) return -1;
  readSpares(box);
  if (readBackplanes(list, box, path, build) != 0) return -1;
  if (!build) {
    // Boxes with a recognised model text already have their fan, temperature and power state from
    // the backplane answers.
    if (!box.backplanes_by_model_text && readEnvironmentPages(box, path) != 0) return -1;
    readRso(box);
    box.tape_condition = tapeCondition(list, box);
  }
  return 0;
}

} // namespace

// Remakes the lists and carries over records that still match. The environment pages, the
// redundant server option and the tape condition are left to the refresh.
int buildBoxContents(FcaList &list, FcaBox &box, FcaPath &path) { return readContents(list, box, path, true); }

// Updates the logical drives already known and sets list.config_changed when it meets a difference
// that needs a build; it does not add new logical drives itself.
int refreshBoxContents(FcaList &list, FcaBox &box, FcaPath &path) { return readContents(list, box, path, false); }

} // namespace fca
