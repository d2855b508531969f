// Tape drives on the SCSI buses of model-4 storage systems: finding them, their counters and
// cleaning state, their registry objects and their traps.
//
// A tape drive is reached through its box's active array controller: the controller's access
// context with the drive's target in byte 6 and its bus + 1 in byte 7 of the LUN address. The
// information manager's targets take no such address, so only zrvfc and zwexa paths find tapes.
// The fibre tape controllers (RKTP) are never found: their lists stay empty.
#include "fca_access.h"
#include "fca_agent.h"
#include "fca_hooks.h"
#include "fca_model.h"
#include "fca_objects.h"
#include "fca_tape.h"
#include "fca_traps.h"

#include "frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace fca {

namespace {

// Finds tape drives behind an array controller, follows their state from poll to poll, and turns
// that state into registry objects and traps. fca_find_tapes probes the positions that the
// controller's non-disk map marks and stores an access context in each drive record.
// fca_refresh_tapes uses that context to reread the map and the drive's log pages, then derives
// status, counters and condition. fca_write_tape_objects and checkTapeTraps work from those
// records, the traps comparing current values with the last ones. The drive list and each box's
// masks are the state shared between these steps.
constexpr uint32_t kModel4Board = 0xE0117A3D;
constexpr uint8_t kTapeType = 1; // sequential access
constexpr int kStatusOk = 2, kStatusNotAnswering = 5, kStatusRemoved = 6, kStatusRemovedNotAnswering = 7;

// A position in this table is the item's number: fillTapeValues gives its values in this order and
// checkTapeTraps lists items by these numbers, so moving an entry affects both.
constexpr FcaItem kTapeDrvItems[] = {
    {"zrvFcTapeDriveCntlrIndex", 4, 1, ZRV_ACCESS_RD},   {"zrvFcTapeDriveScsiBus", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcTapeDriveScsiTarget", 4, 1, ZRV_ACCESS_RD},   {"zrvFcTapeDriveScsiLun", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcTapeDriveSerialNumber", 256, 2, ZRV_ACCESS_RD}, {"zrvFcTapeDriveModel", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcTapeDriveFWRev", 256, 2, ZRV_ACCESS_RD},      {"zrvFcTapeDriveType", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcTapeDriveFWSubtype", 4, 1, ZRV_ACCESS_RD},    {"zrvFcTapeDriveStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcTapeDriveCleanReq", 4, 1, ZRV_ACCESS_RD},     {"zrvFcTapeDriveCleanTapeRepl", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcTapeDriveCondition", 4, 1, ZRV_ACCESS_RD},    {"zrvFcTapeDriveCleanTapeCount", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcTapeDriveLibraryDrive", 4, 1, ZRV_ACCESS_RD}, {"zrvFcTapeDriveLocation", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcTapeDriveHotPlug", 4, 1, ZRV_ACCESS_RD},      {"zrvFcTapeDriveBay", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcTapeDriveCurrentWidth", 4, 1, ZRV_ACCESS_RD}, {"zrvFcTapeDriveCurrentSpeed", 4, 1, ZRV_ACCESS_RD},
};
// fillCounterValues follows this order; the first four items are the same key as in the drive
// table.
constexpr FcaItem kTapeCountersItems[] = {
    {"zrvFcTapeCountersCntlrIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcTapeCountersScsiBus", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcTapeCountersScsiTarget", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcTapeCountersScsiLun", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcTapeCountersReWrites", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcTapeCountersReReads", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcTapeCountersTotalErrors", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcTapeCountersTotalUncorrectable", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcTapeCountersTotalBytes", 4, 0, ZRV_ACCESS_RD},
};

// The sense codes of a tape drive that does not answer its log pages.
bool notAnswering(const FcaSense &s) {
  // Key 4 with code 05/00 is a unit that does not respond to selection; key 5 with 25/00 is a
  // logical unit that is not supported.
  return s.failed && ((s.key == 4 && s.asc == 5 && s.ascq == 0) || (s.key == 5 && s.asc == 0x25 && s.ascq == 0));
}

std::string trimmed(const uint8_t *p, size_t n) {
  std::string s = fieldText(p, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The access context of a unit on the box's SCSI bus `bus` (1-based) at `target`.
std::shared_ptr<fca_ctx> unitCtx(const fca_ctx &controller, int bus, int target) {
  // Works on a copy, so the controller's context can serve for the next unit. The bus is stored as
  // given, which is why fca_find_tapes passes its zero-based bus plus one.
  auto ctx = std::make_shared<fca_ctx>(controller);
  ctx->lun[6] = static_cast<uint8_t>(target);
  ctx->lun[7] = static_cast<uint8_t>(bus);
  return ctx;
}

// The array controller's own context of a tape drive's context.
fca_ctx controllerCtx(const fca_ctx &unit) {
  fca_ctx ctx = unit;
  // With both bytes zero the address names the controller itself, as its own commands need.
  ctx.lun[6] = ctx.lun[7] = 0;
  return ctx;
}

// Reorders the shared list itself, not only the result. The returned pointers stay good until a
// drive is erased from the list, since the records are held by unique_ptr.
std::vector<FcaTapeDrive *> sortedDrives(FcaList &list) {
  auto &d = list.tape.drives;
  std::sort(d.begin(), d.end(), [](const auto &a, const auto &b) {
    return std::tie(a->box_index, a->bus, a->target, a->lun) < std::tie(b->box_index, b->bus, b->target, b->lun);
  });
  std::vector<FcaTapeDrive *> out;
  for (auto &t : d) out.push_back(t.get());
  return out;
}

// Null when the box has left the list; fca_refresh_tapes relies on that to drop or mark its
// drives.
FcaBox *boxOf(FcaList &list, uint16_t index) {
  for (auto &b : list.boxes)
    if (b->index == index) return b.get();
  return nullptr;
}

// Identity of a drive from its INQUIRY answers and the controller's identify-physical-drive.
void identify(FcaTapeDrive &t, const FcaBox &box, const uint8_t *inquiry) {
  const uint8_t *id = inquiry;
  uint8_t maker[FCA_INQUIRY_LENGTH] = {};
  FcaSense sense;
  // A drive with this marker may carry a second identity in vital product page 0xCC. It replaces
  // vendor, product and revision only when the page can be read and its vendor field matches;
  // otherwise the standard answer is used.
  if ((inquiry[41] & 0x0F) == 0x0C) {
    t.fw_subtype = inquiry[43];
    const uint8_t cdb[6] = {0x12, 1, 0xCC, 0, FCA_INQUIRY_LENGTH, 0};
    if (scsiRetried(t.ctx.get(), cdb, 6, maker, sizeof maker, sense) == 0 && std::memcmp(maker + 8, "ZORVAN", 6) == 0)
      id = maker;
  }
  std::string vendor = trimmed(id + 8, 8), product = trimmed(id + 16, 16);
  // Joins with one space only when both parts exist: "ABC" and "X1" give "ABC X1", while an empty
  // vendor gives just "X1".
  t.model = vendor.empty() ? product : product.empty() ? vendor : vendor + " " + product;
  t.fw_rev = fieldText(id + 32, 4);
  uint8_t serial[68] = {};
  // The page has a 4-byte header with the serial's length in byte 3; 64 characters are the most
  // that fit in the 68-byte buffer. On failure the earlier serial stays.
  const uint8_t page80[6] = {0x12, 1, 0x80, 0, sizeof serial, 0};
  if (scsiRetried(t.ctx.get(), page80, 6, serial, sizeof serial, sense) == 0)
    t.serial = fieldText(serial + 4, std::min<size_t>(serial[3], 64));

  // Bay, hot plug and width from the controller's identify-physical-drive of the drive number.
  uint8_t drive[256] = {};
  fca_ctx controller = controllerCtx(*t.ctx);
  FcaCommand cmd{0x15};
  // The drive number holds the zero-based bus above the target, with the top bit set: bus 2,
  // target 5 gives 0x80 | 0x10 | 0x05 = 0x95.
  cmd.p6 = static_cast<uint8_t>(0x80 | (t.bus - 1) << 4 | t.target);
  constexpr size_t kBay = 115, kFlags = 116, kMoreFlags = 117;
  // Unless bit 1 of the flags is set, bay, hot plug and width keep their earlier values; a new
  // drive then stays at bay 255.
  if (fca_command(&controller, cmd, drive, sizeof drive, &sense) == 0 && (drive[kFlags] & 0x02)) {
    const uint8_t f = drive[kFlags];
    t.bay = drive[kBay];
    t.hot_plug = (f & 0x04) ? 3 : 2;
    // The tests run in order and the first match wins: flags 0x4E have bits 3 and 6 set and bit 7
    // clear, giving 4, unless bit 0 of the next byte is set, which gives 6.
    t.current_width = !(f & 0x08) ? 2 : (drive[kMoreFlags] & 1) ? 6 : (f & 0x80) ? 5 : (f & 0x40) ? 4 : 3;
  }
  char location[256];
  // Built after the bay is known, because the text includes it; a longer text is cut to 255
  // characters.
  std::snprintf(location, sizeof location, "Storage system \"%s\", SCSI bus %u, Target %u (Bay %u)", box.name.c_str(),
                unsigned(t.bus), unsigned(t.target), unsigned(t.bay));
  t.location = location;
}

void fillTapeValues(const FcaTapeDrive &t, FcaValues &v) {
  v.i32(t.box_index).i32(t.bus).i32(t.target).i32(t.lun).text(t.serial).text(t.model).text(t.fw_rev);
  v.i32(t.type).i32(t.fw_subtype).byte(t.status).byte(t.clean_req).byte(t.clean_tape_repl).byte(t.condition);
  v.i32(t.clean_tape_count).i32(t.library_drive).text(t.location).i32(t.hot_plug).i32(t.bay);
  v.i32(t.current_width).i32(t.current_speed);
}

void fillCounterValues(const FcaTapeDrive &t, FcaValues &v) {
  v.i32(t.box_index).i32(t.bus).i32(t.target).i32(t.lun);
  v.i32(t.re_writes).i32(t.re_reads).i32(t.total_errors).i32(t.total_uncorrectable).i32(t.total_bytes);
}

// Writes the drive object before the counters object under the same four numbers. If the first
// write fails, the counters are not attempted.
int writeTape(const FcaTapeDrive &t) {
  FcaValues drive(kTapeDrvClass), counters(kTapeCountersClass);
  fillTapeValues(t, drive);
  fillCounterValues(t, counters);
  const std::string drivePath = objectPath(kTapeDrvClass, {t.box_index, t.bus, t.target, t.lun});
  const std::string countersPath = objectPath(kTapeCountersClass, {t.box_index, t.bus, t.target, t.lun});
  if (fca_update_object(drivePath, &drive, kTapeDrvClass) != 0) {
    std::fprintf(stderr, "\nCannot update table, path = %s\n", drivePath.c_str());
    return -1;
  }
  if (fca_update_object(countersPath, &counters, kTapeCountersClass) != 0) {
    std::fprintf(stderr, "\nCannot update table, path = %s\n", countersPath.c_str());
    return -1;
  }
  return 0;
}

// Reads the log pages of a drive that is present. 0, or -1 for a failure other than a drive that
// does not answer.
int readLogPages(FcaTapeDrive &t) {
  uint8_t page2[kLogPageSize], page3[kLogPageSize], page3e[kLogPageSize];
  FcaSense sense;
  auto logSense = [&](uint8_t page, uint8_t *out, uint8_t control) {
    std::memset(out, 0, kLogPageSize);
    // The 0x40 bits ask for cumulative values, so page 2 is sent as 0x42 and page 0x3E as 0x7E.
    const uint8_t cdb[10] = {0x4D, 0, static_cast<uint8_t>(0x40 | page), 0, 0, 0, 0, kLogPageSize >> 8,
                             kLogPageSize & 0xFF, control};
    return scsiRetried(t.ctx.get(), cdb, 10, out, kLogPageSize, sense);
  };
  // Page 2 decides whether the drive answers. When it fails, the counters and cleaning state keep
  // their last values.
  if (logSense(2, page2, 0) != 0) {
    // A drive that fails its log page without any sense data is taken as not answering too, so
    // that one silent drive does not fail every poll.
    if (notAnswering(sense) || !sense.failed) {
      t.status = kStatusNotAnswering;
      return 0;
    }
    return -1;
  }
  t.status = kStatusOk;
  // A failure of page 3 is not an error: the empty parameters make the read counts missing, and
  // the totals come from the write page alone.
  bool have3 = logSense(3, page3, 0) == 0;
  LogParameters p2 = logParameters(page2, kLogPageSize), p3 = have3 ? logParameters(page3, kLogPageSize) : LogParameters{};
  TapeCounters c = tapeCounters(p2, p3);
  t.re_writes = c.re_writes;
  t.re_reads = c.re_reads;
  t.total_errors = c.total_errors;
  t.total_uncorrectable = c.total_uncorrectable;
  t.total_bytes = c.total_bytes;
  // When this page cannot be read, the cleaning state of the previous poll stays and the result is
  // still 0.
  if (logSense(0x3E, page3e, 0x40) == 0) {
    LogParameters p = logParameters(page3e, kLogPageSize);
    auto flags = p.find(1);
    // A four-byte value was assembled high byte first, so its top eight bits are the parameter's
    // first byte. Bytes 06 00 00 00 give 6: cleaning required (2), replacement not (3). A missing
    // parameter gives 3 for both.
    uint8_t top = flags == p.end() ? 0 : static_cast<uint8_t>(static_cast<uint32_t>(flags->second) >> 24);
    t.clean_tape_repl = (top & 1) ? 2 : 3;
    t.clean_req = (top & 6) ? 2 : 3;
    auto count = p.find(3);
    t.clean_tape_count = count == p.end() ? -1 : count->second;
  }
  return 0;
}

// The drive's own object, updated to its current values, for a trap; null (with the failure line)
// when the drive has none yet.
obj *trapObject(const FcaTapeDrive &t, int trap) {
  // Looks up the same path that writeTape uses, so a drive must have been written at least once
  // before it can send a trap.
  const std::string path = objectPath(kTapeDrvClass, {t.box_index, t.bus, t.target, t.lun});
  obj *o = find_obj(&agent_obj_Q, 0, path.c_str());
  if (o == nullptr) {
    std::fprintf(stderr, "Unable to send a trap %d\n", trap);
    return nullptr;
  }
  // The bindings are read from the object's file: it carries this poll's values.
  writeTape(t);
  return o;
}

} // namespace

// Tries up to four times, one millisecond apart, but only for sense key 6 (unit attention) or 2
// (not ready), which may clear by themselves. Other failures, and those without sense data, return
// at once. The caller sees the sense of the last attempt.
int scsiRetried(fca_ctx *ctx, const uint8_t *cdb, int cdbLength, void *buffer, uint32_t length, FcaSense &sense) {
  int rc = -1;
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Cleared for each attempt, so that an earlier failure's sense cannot be taken for this one's.
    sense = FcaSense{};
    rc = fca_scsi_command(ctx, cdb, cdbLength, 0, buffer, length, &sense);
    if (rc == 0 || !sense.failed || (sense.key != 6 && sense.key != 2) || attempt == 3) break;
    const timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  return rc;
}

// Sixteen numbers at 4 bytes (64), four texts at 256 (1024) and the mark word make 1092; the
// counters' nine numbers and mark word make 40.
const FcaClass kTapeDrvClass{"tapedrv", kTapeDrvItems, 20, 1092};
const FcaClass kTapeCountersClass{"tapecounters", kTapeCountersItems, 9, 40};

// Walks the parameters after the 4-byte page header: each has a 2-byte code, a control byte, a
// length byte and its value. Bytes 00 03 00 04 00 00 01 02 give code 3 the value 258.
LogParameters logParameters(const uint8_t *page, size_t size) {
  LogParameters out;
  if (size < 4) return out;
  size_t length = std::min<size_t>(static_cast<size_t>(page[2]) << 8 | page[3], 1020);
  // The length the page claims is capped by the buffer, so a wrong header cannot lead the walk
  // past its end.
  length = std::min(length, size - 4);
  const uint8_t *p = page + 4, *end = page + 4 + length;
  while (p + 4 <= end) {
    uint16_t code = static_cast<uint16_t>(p[0] << 8 | p[1]);
    uint8_t n = p[3];
    // A parameter whose value runs beyond the page ends the walk; those read before it are kept.
    if (p + 4 + n > end) break;
    const uint8_t *v = p + 4;
    // Other lengths are stepped over without being stored. Of an eight-byte value only the low 32
    // bits are kept.
    if (n == 1 || n == 2 || n == 3 || n == 4 || n == 8) {
      const uint8_t *from = n == 8 ? v + 4 : v;
      size_t width = n == 8 ? 4 : n;
      uint32_t value = 0;
      for (size_t i = 0; i < width; ++i) value = value << 8 | from[i];
      out.emplace(code, static_cast<int32_t>(value));
    }
    p += 4 + n;
  }
  return out;
}

// Code 2 holds rewrites or rereads, 3 corrected errors, 5 bytes and 6 uncorrected errors. A sum
// treats one missing side as zero. Writes with 3=10 and 6=1 and reads with only 3=4 give 15 total
// errors and 1 uncorrectable.
TapeCounters tapeCounters(const LogParameters &writes, const LogParameters &reads) {
  auto get = [](const LogParameters &p, uint16_t code, bool &found) {
    auto it = p.find(code);
    found = it != p.end();
    return found ? it->second : 0;
  };
  TapeCounters c;
  bool f2w, f2r, f3w, f3r, f5w, f5r, f6w, f6r;
  int32_t rewrites = get(writes, 2, f2w), rereads = get(reads, 2, f2r);
  int32_t e3w = get(writes, 3, f3w), e3r = get(reads, 3, f3r);
  int32_t b5w = get(writes, 5, f5w), b5r = get(reads, 5, f5r);
  int32_t u6w = get(writes, 6, f6w), u6r = get(reads, 6, f6r);
  c.re_writes = f2w ? rewrites : -1;
  c.re_reads = f2r ? rereads : -1;
  bool allMissing = !f3w && !f3r && !f6w && !f6r;
  // Without code 6 on either page the total is -1, even when code 3 is present.
  c.total_errors = allMissing || (!f6w && !f6r) ? -1 : e3w + e3r + u6w + u6r;
  c.total_uncorrectable = !f6w && !f6r ? -1 : u6w + u6r;
  c.total_bytes = !f5w && !f5r ? -1 : b5w + b5r;
  return c;
}

uint8_t tapeCondition(uint8_t status, uint8_t cleanReq, uint8_t cleanTapeRepl) {
  uint8_t c = (status >= 4 && status <= 7) ? kCondFailed : status == 1 ? kCondOther : kCondOk;
  // A cleaning need only raises the condition: status 2 with cleaning required becomes degraded,
  // while a condition already at or above that level stays.
  if ((cleanReq == 2 || cleanTapeRepl == 2) && c < kCondDegraded) c = kCondDegraded;
  return c;
}

// Gives one 16-bit mask per bus, with bit t for target t. Bus and target counts are clipped to 16
// to fit the array and the mask.
std::array<uint16_t, 16> nonDiskMasks(const FcaDriveGeometry &g, const uint8_t *identify) {
  std::array<uint16_t, 16> masks{};
  const unsigned buses = std::min<unsigned>(g.buses, 16);
  if (g.extended) {
    for (unsigned b = 0; b < buses; ++b)
      masks[b] = static_cast<uint16_t>(identify[idctl::kLargeNonDiskMap + 2 * b] |
                                       identify[idctl::kLargeNonDiskMap + 2 * b + 1] << 8);
    return masks;
  }
  uint32_t map;
  std::memcpy(&map, identify + idctl::kNonDiskMap, 4);
  const unsigned targets = std::min<unsigned>(g.targets, 16);
  for (unsigned b = 0; b < buses; ++b)
    for (unsigned t = 0; t < targets; ++t) {
      // The short map packs the buses one after another: with 7 targets per bus, bus 1 target 2 is
      // bit 9. Positions past bit 31 are not in the map and stay clear.
      unsigned bit = b * targets + t;
      if (bit < 32 && (map >> bit & 1)) masks[b] = static_cast<uint16_t>(masks[b] | 1u << t);
    }
  return masks;
}

int fca_find_tapes(FcaList &list, FcaBox &box, FcaPath &path) {
  FcaCntlr *c = path.cntlr();
  if (c == nullptr || c->board_id != kModel4Board || !path.ctx || path.ctx->kind == FCA_KIND_INFOMGR) return 0;
  const FcaDriveGeometry &g = box.geometry;
  box.nondisk_mask = nonDiskMasks(g, c->identify.data());
  box.prev_nondisk_mask = box.nondisk_mask;
  fca_ctx controller = controllerCtx(*path.ctx);
  for (unsigned bus = 0; bus < std::min<unsigned>(g.buses, 16); ++bus) {
    for (unsigned target = 0; target < std::min<unsigned>(g.targets, 16); ++target) {
      if (!(box.nondisk_mask[bus] >> target & 1)) continue;
      auto ctx = unitCtx(controller, static_cast<int>(bus + 1), static_cast<int>(target));
      uint8_t inquiry[FCA_INQUIRY_LENGTH] = {};
      const uint8_t cdb[6] = {0x12, 0, 0, 0, FCA_INQUIRY_LENGTH, 0};
      FcaSense sense;
      // A position that does not answer is passed over, and so is one that is not a tape; neither
      // ends the search.
      if (scsiRetried(ctx.get(), cdb, 6, inquiry, sizeof inquiry, sense) != 0) continue;
      if ((inquiry[0] & 0x1F) != kTapeType) continue;
      FcaTapeDrive *t = nullptr;
      // A known position keeps its record, and with it the last statuses that the traps compare
      // against.
      for (auto &d : list.tape.drives)
        if (d->box_index == box.index && d->bus == bus + 1 && d->target == target && d->lun == 0) t = d.get();
      if (t == nullptr) {
        list.tape.drives.push_back(std::make_unique<FcaTapeDrive>());
        t = list.tape.drives.back().get();
        t->box_index = box.index;
        t->bus = static_cast<uint8_t>(bus + 1);
        t->target = static_cast<uint8_t>(target);
        t->lun = 0;
        t->condition = kCondOther;
        t->clean_tape_count = -1;
        t->bay = 255;
      }
      // The context must be in place before identify, which sends its commands through it.
      t->ctx = ctx;
      t->in_storage_system = true;
      identify(*t, box, inquiry);
    }
  }
  sortedDrives(list);
  return 0;
}

int fca_refresh_tapes(FcaList &list) {
  auto &drives = list.tape.drives;
  if (list.force_write) {
    // A rebuild keeps a drive unless it was gone at the last two looks, or its box is gone.
    drives.erase(std::remove_if(drives.begin(), drives.end(),
                                [&](const auto &t) {
                                  auto removed = [](uint8_t s) { return s == 6 || s == 7; };
                                  return (removed(t->status) && removed(t->last_status)) ||
                                         boxOf(list, t->box_index) == nullptr;
                                }),
                 drives.end());
  }
  // The non-disk masks of this poll, once per box, from a fresh identify-controller answer.
  std::vector<uint16_t> readBoxes;
  // Finds the first drive of each box that has a context and asks the controller through it.
  for (auto &t : drives) {
    FcaBox *box = boxOf(list, t->box_index);
    if (box == nullptr || !t->ctx || std::count(readBoxes.begin(), readBoxes.end(), box->index)) continue;
    // Noted before the command is sent, so a controller that fails is not asked again for its
    // other drives; the box then keeps its old masks.
    readBoxes.push_back(box->index);
    uint8_t id[idctl::kSize] = {};
    fca_ctx controller = controllerCtx(*t->ctx);
    FcaSense sense;
    if (fca_command(&controller, FcaCommand{0x11}, id, sizeof id, &sense) != 0) continue;
    box->prev_nondisk_mask = box->nondisk_mask;
    box->nondisk_mask = nonDiskMasks(box->geometry, id);
    // Only newly set bits count: 0x0010 becoming 0x0030 leaves 0x0020. Cleared bits are handled
    // drive by drive below.
    for (size_t b = 0; b < box->nondisk_mask.size(); ++b)
      if (box->nondisk_mask[b] & ~box->prev_nondisk_mask[b]) list.config_changed = true;
  }
  int result = 0;
  for (auto &t : drives) {
    FcaBox *box = boxOf(list, t->box_index);
    // The range checks come first because bus - 1 indexes the mask array; a missing box also
    // counts as not present.
    bool present = box && t->bus >= 1 && t->bus <= 16 && t->target < 16 &&
                   (box->nondisk_mask[t->bus - 1u] >> t->target & 1);
    if (!present) {
      // The first look without the drive turns status 2 into 6 or 5 into 7; a further look that
      // still misses it sets config_changed.
      if (t->status == kStatusRemoved || t->status == kStatusRemovedNotAnswering) list.config_changed = true;
      else if (t->status == kStatusOk) t->status = kStatusRemoved;
      else if (t->status == kStatusNotAnswering) t->status = kStatusRemovedNotAnswering;
    }
    if (t->status != kStatusRemoved && t->status != kStatusRemovedNotAnswering && t->ctx)
      if (readLogPages(*t) != 0) result = -1;
    t->condition = tapeCondition(t->status, t->clean_req, t->clean_tape_repl);
  }
  return result;
}

int fca_write_tape_objects(FcaList &list) {
  for (FcaTapeDrive *t : sortedDrives(list))
    if (writeTape(*t) != 0) return -1;
  return 0;
}

// Compares each drive's state with what the last check saw. Both cleaning traps fire on the change
// to 2: going from 3 to 2 sends one, staying at 2 sends none.
void checkTapeTraps(FcaList &list) {
  for (FcaTapeDrive *t : sortedDrives(list)) {
    char text[512];
    if (trapDue(t->status, t->last_status, 2)) {
      if (obj *o = trapObject(*t, 16023)) {
        // Item numbers from kTapeDrvItems: the four key numbers, model, firmware revision, serial,
        // location and, last, status. The count passed to agent_send_trap must match the list.
        static const int32_t items[] = {0, 1, 2, 3, 5, 6, 4, 15, 9};
        std::snprintf(text, sizeof text, "Tape Drive Status Change.\nStatus is now %d for %s on Port %d Device %d.\n",
                      t->status, t->model.c_str(), t->bus, t->target);
        agent_send_trap(o, items, 9, text, 16023);
      }
    }
    static const int32_t cleaningItems[] = {0, 1, 2, 3, 5, 6, 4, 15};
    bool cleaning = t->clean_req == 2 && t->last_clean_req != 2;
    // Stored before the trap is attempted, so a drive without an object does not get this trap on
    // a later check unless the state changes again.
    t->last_clean_req = t->clean_req;
    if (cleaning)
      if (obj *o = trapObject(*t, 16024)) {
        std::snprintf(text, sizeof text, "Tape Drive Cleaning Required.\nCleaning is required for %s on Port %d Device %d.\n",
                      t->model.c_str(), t->bus, t->target);
        agent_send_trap(o, cleaningItems, 8, text, 16024);
      }
    bool replace = t->clean_tape_repl == 2 && t->last_clean_tape_repl != 2;
    t->last_clean_tape_repl = t->clean_tape_repl;
    if (replace)
      if (obj *o = trapObject(*t, 16025)) {
        std::snprintf(text, sizeof text, "Cleaning tape on Port %d Device %d needs replacing", t->bus, t->target);
        agent_send_trap(o, cleaningItems, 8, text, 16025);
      }
  }
}

} // namespace fca
