// The FcaList: its build (host controllers, paths, boxes and their array controllers), its
// refresh on every poll, and the derivations of host-controller, box, array-controller and
// accelerator statuses and conditions.
#include "fca_agent.h"
#include "byte_order.h"
#include "fca_hooks.h"
#include "fca_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace fca {

// ---- derivations ----

uint8_t hostCondition(uint8_t status) {
  // Status 2, which fca_host_identity sets, has no case of its own and falls to the default, so an
  // unlisted value also reads as ok.
  switch (status) {
  case 3:
  case 4:
  case 6: return kCondFailed;
  case 5: return kCondDegraded;
  case 1: return kCondOther;
  default: return kCondOk;
  }
}

// RefreshFcaList sets 2, 4 or 5 here: 4 (no path responds) gives failed, 5 (some paths lost) gives
// degraded, and 2 falls to the default, ok.
uint8_t cntlrCondition(uint8_t status) {
  switch (status) {
  case 3:
  case 4: return kCondFailed;
  case 5: return kCondDegraded;
  case 1: return kCondOther;
  default: return kCondOk;
  }
}

// Standby needs both parts: one of the low two bits of the redundancy byte set, and flag 0x04
// clear. With 0x01 and flags 0x00 the controller is standby; with flags 0x04 it is active; with
// the low two bits zero it is active whatever the flags say.
bool isStandby(const uint8_t *id) {
  return (id[idctl::kRedundant] & 0x03) != 0 && (id[idctl::kRedundancyFlags] & 0x04) == 0;
}

// Role 4 is standby and 3 active. RefreshFcaList relies on these two values when it infers the
// role of a controller it cannot reach.
uint8_t currentRole(const uint8_t *id) { return isStandby(id) ? 4 : 3; }

uint8_t redundancyType(uint8_t raw) { return raw == 1 ? 3 : raw == 2 ? 4 : 2; }

// Raw codes 0 to 10 shift up by two, to 2 to 12, which leaves 1 for every code from 11 upwards.
uint8_t redundancyError(uint8_t raw) { return raw < 11 ? static_cast<uint8_t>(raw + 2) : 1; }

// A missing board wins over its flags. Of the low three flag bits exactly one must be set to give
// a definite status: 2 gives 4, while 0 or a mix such as 3 gives 1.
uint8_t accelStatus(bool notPresent, uint32_t flags) {
  if (notPresent) return 2;
  switch (flags & 7u) {
  case 1: return 3;
  case 2: return 4;
  case 4: return 5;
  default: return 1;
  }
}

uint8_t accelBadData(uint32_t flags) { return (flags & 0x10u) ? 3 : 2; }

// The error code counts only while flag 0x02 or 0x04 is set; otherwise the answer is 2 whatever
// code is present. With a flag set, code 16 maps to 8, and a code outside the table, such as 10,
// maps to 1.
uint8_t accelErrCode(uint32_t flags, uint16_t code) {
  if ((flags & 0x06u) == 0) return 2;
  static constexpr struct {
    uint16_t code;
    uint8_t value;
  } kCodes[] = {{0, 3},  {1, 4},  {2, 5},  {3, 6},   {4, 7},   {5, 12},  {6, 13},  {7, 14},
                {8, 15}, {9, 16}, {16, 8}, {17, 9}, {18, 10}, {19, 11}, {20, 17}, {21, 19}};
  for (const auto &c : kCodes)
    if (c.code == code) return c.value;
  return 1;
}

// Returns before the divisions below, which would otherwise divide by zero. Result 6 has no rule
// in accelCondition, so a board without batteries is judged by its status and bad-data flag alone.
uint8_t batteryStatus(unsigned count, uint16_t failed, uint16_t charged) {
  if (count == 0) return 6;
  // The masks hold one bit per battery; only the batteries counted are looked at.
  const uint16_t mask = count >= 16 ? 0xFFFF : static_cast<uint16_t>((1u << count) - 1);
  const unsigned x = static_cast<unsigned>(__builtin_popcount(failed & mask));
  const unsigned y = static_cast<unsigned>(__builtin_popcount(charged & mask));
  // Whole-number percentages with strict limits. With 4 batteries, one failed is 25, which is not
  // above 25, and three charged is 75, which is above 74, so the result is 5; without the failed
  // one it would be 2. Two failed make 50 and give 4 before the charge is looked at.
  if (x * 100 / count > 25) return 4;
  if (y * 100 / count > 74) return x ? 5 : 2;
  return 3;
}

uint8_t accelConditionFromStatus(uint8_t status) {
  switch (status) {
  case 5: return kCondFailed;
  case 4: return kCondDegraded;
  case 3: return kCondOk;
  case 1:
  case 2: return kCondOther;
  default: return kCondOk;
  }
}

// The tests run from worst to mildest and the first match decides, so a failed battery (4)
// outranks a good status, and bad data (3) degrades an accelerator whose status is ok.
uint8_t accelCondition(uint8_t battery, uint8_t statusCondition, uint8_t badData) {
  if (battery == 4 || statusCondition == kCondFailed) return kCondFailed;
  if (battery == 3 || battery == 5 || badData == 3 || statusCondition == kCondDegraded) return kCondDegraded;
  if (battery == 1 || statusCondition == kCondOther) return kCondOther;
  return kCondOk;
}

uint8_t cntlrOverall(uint8_t cntlrCond, uint8_t accelCond) {
  if (accelCond == kCondFailed) return kCondDegraded;
  return std::max(cntlrCond, accelCond);
}

// One failed half of a redundant pair only degrades the pair; both must fail for the pair to fail.
// Without a failure the larger value wins, so the kCond constants must stay numbered from mildest
// to worst.
uint8_t pairCondition(uint8_t a, uint8_t b) {
  if (a == kCondFailed && b == kCondFailed) return kCondFailed;
  if (a == kCondFailed || b == kCondFailed) return kCondDegraded;
  return std::max(a, b);
}

// Failed physical drives and a failed rso_condition lower the box to degraded at most, whereas a
// failure in one of the other parts passes through as failed.
uint8_t boxOverall(const FcaBox &b) {
  auto asDegraded = [](uint8_t c) { return c == kCondFailed ? kCondDegraded : c; };
  uint8_t c = std::max({b.power_condition, b.fan_condition, b.temp_condition, b.cntlr_condition,
                        b.logdrv_condition, b.backplane_condition, b.tape_condition, asDegraded(b.phydrv_condition),
                        asDegraded(b.rso_condition)});
  // Sets a floor, so a box whose parts all still hold a smaller value than kCondOther reports
  // kCondOther.
  return std::max<uint8_t>(c, kCondOther);
}

// The connection type chosen here decides which attachment table RefreshFcaList fills: 2 gives
// fibre rows, 3 gives SCSI rows behind a zwexa host. buildPaths also looks for tape drives when
// the model is 4. An unknown board gets 1 throughout and so neither.
BoxModel boxModelOf(uint32_t boardId) {
  switch (boardId) {
  case 0xE0017A3D: return {2, 2, 4};
  case 0xE0107A3D: return {3, 2, 4};
  case 0xE0117A3D: return {4, 3, 5};
  default: return {1, 1, 1};
  }
}

std::string hexName(const uint8_t *bytes, size_t n) {
  // An all-zero name means that none was given. It becomes empty text so that sameBoxIdentity
  // passes over it instead of matching two unnamed boxes.
  bool zero = true;
  for (size_t i = 0; i < n; ++i) zero = zero && bytes[i] == 0;
  return zero ? std::string() : revisionText(bytes, n);
}

std::string fieldText(const uint8_t *p, size_t width) {
  // A field that fills its whole width has no terminating zero, so the width must bound the scan.
  // Trailing blanks are kept.
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char *>(p), n);
}

std::string revisionText(const uint8_t *p, size_t n) {
  std::string out;
  // Room for two hex digits and the terminating zero. The bytes 01 0A FF become "010AFF", each
  // byte keeping its leading zero.
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", p[i]);
    out += two;
  }
  return out;
}

bool sameBoxIdentity(const FcaBox &box, const std::string &serial, const std::string &scsiSerial,
                     const std::string &wwn) {
  // The first identity that either side holds decides alone. If one side has a serial and the
  // other has none, they differ even when their world-wide names agree. With no identity on either
  // side the answer is false, so an unidentified box matches nothing.
  if (!box.serial.empty() || !serial.empty()) return box.serial == serial;
  if (!box.scsi_board_serial.empty() || !scsiSerial.empty()) return box.scsi_board_serial == scsiSerial;
  if (!box.wwn.empty() || !wwn.empty()) return box.wwn == wwn;
  return false;
}

// ---- drive maps ----

FcaDriveGeometry geometryOf(const uint8_t *id) {
  FcaDriveGeometry g;
  if (id[idctl::kFlags] & idctl::kFlagExtended) {
    g.extended = true;
    // The clamps keep bus and target within the bits that mapDrives packs into a drive number:
    // three for the bus, four for the target. A count of 0 becomes 1, and 20 targets become 16.
    g.buses = std::clamp<uint8_t>(id[idctl::kBusCount], 1, 8);
    g.targets = std::clamp<uint8_t>(id[idctl::kTargetsPerBus], 1, 16);
  }
  return g;
}

// Turns a bit map into drive numbers in ascending order, reading the map that fits the geometry
// and leaving the other untouched. Extended numbers carry 0x80, the bus in bits 4 to 6 and the
// target in bits 0 to 3: bus 2, target 5 is 0xA5. Plain numbers are the bit positions 0 to 31.
DriveSet mapDrives(const FcaDriveGeometry &g, const uint8_t *map32, const uint8_t *map16) {
  DriveSet out;
  if (g.extended) {
    for (unsigned bus = 0; bus < g.buses && bus < 8; ++bus) {
      // Each bus has a 16-bit word with the low byte first, put together from bytes so that
      // neither alignment nor the machine's byte order matters.
      const uint16_t word = static_cast<uint16_t>(map16[2 * bus] | map16[2 * bus + 1] << 8);
      for (unsigned t = 0; t < g.targets && t < 16; ++t)
        if (word & (1u << t)) out.push_back(static_cast<uint8_t>(0x80 | bus << 4 | t));
    }
  } else {
    uint32_t word;
    std::memcpy(&word, map32, 4);
    for (unsigned n = 0; n < 32; ++n)
      if (word & (1u << n)) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

bool hasDrive(const DriveSet &set, uint8_t drive) { return std::find(set.begin(), set.end(), drive) != set.end(); }

int driveBus(const FcaDriveGeometry &g, uint8_t drive) {
  // Undoes the numbering of mapDrives, counting buses from 1: 0xA5 gives bus 3. Plain numbers run
  // seven to a bus, so drive 9 is on bus 2, and driveBay gives bay 2 for it.
  return g.extended ? ((drive >> 4) & 7) + 1 : drive / 7 + 1;
}

int driveBay(const FcaDriveGeometry &g, uint8_t drive) { return g.extended ? (drive & 0x0F) : drive % 7; }

bool busySense(const FcaSense &s) {
  // Key 2 with 4/1 is a unit becoming ready, and key 6 with 0x29 is a reset or power-on notice.
  // Both pass with time, so the build marks the host busy instead of treating the controller as
  // plainly absent.
  return s.failed && ((s.key == 2 && s.asc == 4 && s.ascq == 1) || (s.key == 6 && s.asc == 0x29));
}

bool absentSense(const FcaSense &s) { return s.failed && s.key == 5 && s.asc == 0x3A; }

// ---- the build ----

namespace {

// Tape drives refer to their box by index, not by pointer, so they have to be removed explicitly
// when the box goes.
void dropBoxTapes(FcaList &list, uint16_t box) {
  auto &d = list.tape.drives;
  d.erase(std::remove_if(d.begin(), d.end(), [&](const auto &t) { return t->box_index == box; }), d.end());
}

// Detaches a path from its box and array controller; a box nobody reaches leaves the list (with
// its tape drives, unless a rebuild carries them over).
void detachPath(FcaList &list, FcaPath &path, bool dropTapes = true) {
  FcaBox *box = path.box;
  // A path without a box has nothing to give back, so detaching it a second time leaves the counts
  // alone.
  if (box == nullptr) return;
  // The box owns its controllers, so the controller's count is settled first, while the box is
  // sure to exist. The last path to a controller removes its record.
  if (FcaCntlr *c = path.cntlr(); c && --c->use_count <= 0) box->cntlr[path.slot & 1].reset();
  path.box = nullptr;
  if (--box->use_count <= 0) {
    // The tapes go before the erase below, which destroys the box and with it the index needed to
    // find them.
    if (dropTapes) dropBoxTapes(list, box->index);
    auto &boxes = list.boxes;
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [&](const auto &b) { return b.get() == box; }),
                boxes.end());
  }
}

FcaBox *newBox(FcaList &list) {
  auto box = std::make_unique<FcaBox>();
  box->index = ++state().box_counter;
  for (int i = 0; i < 2; ++i) {
    box->power[i].index = static_cast<uint8_t>(i + 1);
    box->power[i].bay = i + 1;
    box->ioslot[i].index = static_cast<uint8_t>(i + 1);
  }
  for (int i = 0; i < 3; ++i) box->temp[i].index = static_cast<uint8_t>(i + 1);
  for (size_t i = 0; i < kMaxBackplanes; ++i) box->backplane[i].index = static_cast<uint8_t>(i + 1);
  // The list holds pointers to boxes, so this address stays valid when the vector grows; paths and
  // the build's `built` set keep such addresses. It ends when detachPath or a rebuild removes the
  // box.
  FcaBox *raw = box.get();
  list.boxes.push_back(std::move(box));
  return raw;
}

FcaBox *findBox(FcaList &list, const std::string &serial, const std::string &scsiSerial, const std::string &wwn) {
  for (auto &b : list.boxes)
    if (sameBoxIdentity(*b, serial, scsiSerial, wwn)) return b.get();
  return nullptr;
}

// Identity texts of the box from a 0x66 answer.
void fillBoxIdentity(FcaBox &box, const uint8_t *a) {
  using namespace subsys;
  box.serial = fieldText(a + kSerial, kSerialWidth);
  box.system_board_serial = fieldText(a + kSystemBoard, kBoardTextWidth);
  box.system_board_rev = revisionText(a + kSystemRev, 3);
  box.power_board_serial = fieldText(a + kPowerBoard, kBoardTextWidth);
  box.power_board_rev = revisionText(a + kPowerRev, 3);
  box.scsi_board_serial = fieldText(a + kScsiBoard, kBoardTextWidth);
  box.scsi_board_rev = revisionText(a + kScsiRev, 3);
  box.fan_serial = fieldText(a + kFanBoard, kBoardTextWidth);
  box.fan_rev = revisionText(a + kFanRev, 3);
  box.fan.serial = box.fan_serial;
  box.fan.board_rev = box.fan_rev;
  // Each row holds the offsets of one supply's serial, board revision and firmware bytes, in the
  // order in which the loop uses them.
  const size_t supplies[2][3] = {{kSupply1, kSupply1Rev, kSupply1Fw}, {kSupply2, kSupply2Rev, kSupply2Fw}};
  for (int i = 0; i < 2; ++i) {
    FcaPowerSupply &ps = box.power[i];
    ps.serial = fieldText(a + supplies[i][0], kBoardTextWidth);
    ps.board_rev = revisionText(a + supplies[i][1], 3);
    const uint8_t major = a[supplies[i][2]], minor = a[supplies[i][2] + 1];
    // Two zero bytes mean no firmware revision, shown as empty text. Otherwise the minor part is
    // padded to two digits: 1 and 5 give "1.05".
    if (major == 0 && minor == 0) {
      ps.fw_rev.clear();
    } else {
      char fw[16];
      std::snprintf(fw, sizeof fw, "%u.%02u", major, minor);
      ps.fw_rev = fw;
    }
  }
  box.wwn = hexName(a + kBoxWwn, 8);
}

// The box name: the 0x64 answer's text, else the serial text.
std::string boxName(fca_ctx *ctx, const FcaBox &box, int *rc) {
  uint8_t p[params::kSize] = {};
  FcaSense sense;
  *rc = fca_command(ctx, FcaCommand{0x64}, p, sizeof p, &sense);
  // An empty or unread name falls back to box.serial, so fillBoxIdentity has to run first. The
  // command's result goes back through rc because the text alone cannot tell a failed read from a
  // box without a name.
  std::string name = *rc == 0 ? fieldText(p + params::kName, params::kNameWidth) : std::string();
  return name.empty() ? box.serial : name;
}

// What the identify-controller answer tells of an array controller and its box.
void applyIdentify(FcaBox &box, FcaCntlr &c, const uint8_t *id) {
  std::memcpy(c.identify.data(), id, idctl::kSize);
  c.identified = true;
  c.fw_rev = std::string(reinterpret_cast<const char *>(id + idctl::kFirmware), 4);
  // The firmware field is four bytes and may be shorter text padded with zeros; this second step
  // cuts it at the first zero.
  c.fw_rev = fieldText(reinterpret_cast<const uint8_t *>(c.fw_rev.data()), 4);
  c.board_id = zrv_le32(id + idctl::kBoardId);
  c.active = !isStandby(id);
  c.role = currentRole(id);
  c.redundancy_type = redundancyType(id[idctl::kRedundancyType]);
  c.redundancy_error = redundancyError(id[idctl::kRedundancyError]);
  // Model, connection type and drive geometry belong to the box, though they are read through a
  // controller, so the controller identified last sets them for both.
  const BoxModel m = boxModelOf(c.board_id);
  c.model = m.model;
  box.model = m.model;
  box.connection_type = m.connection;
  for (FcaIoSlot &s : box.ioslot) s.controller_type = m.ioslotType;
  box.geometry = geometryOf(id);
}

// Reads the array controller's identify answer. 0 or the command's result.
int identifyController(fca_ctx *ctx, FcaBox &box, FcaCntlr &c) {
  uint8_t id[idctl::kSize] = {};
  FcaSense sense;
  int rc = fca_command(ctx, FcaCommand{0x11}, id, sizeof id, &sense);
  // The answer is applied only after success, so a failed command leaves the controller's earlier
  // identify data and role in place.
  if (rc == 0) applyIdentify(box, c, id);
  return rc;
}

std::unique_ptr<FcaPath> takePath(std::vector<std::unique_ptr<FcaPath>> &paths, int number) {
  for (auto it = paths.begin(); it != paths.end(); ++it)
    if ((*it)->number == number) {
      // Ownership moves out before the erase. What remains in the vector after the walk is
      // therefore exactly the set of old paths that were not met again.
      std::unique_ptr<FcaPath> p = std::move(*it);
      paths.erase(it);
      return p;
    }
  return nullptr;
}

// The zrvfc ports and information-manager targets behind a host (the zwexa walk is the access
// part's): the next position after `position`, with its LUN address; 0 at the end.
int nextArrayCtlr(const FcaHost &host, int &position, uint8_t lun[8], bool &busy) {
  AgentState &s = state();
  if (host.kind == kKindZrvfc) {
    // Takes the first port whose node lies above the position, so ports must be listed in
    // ascending node order; a lower node after a higher one would be passed over. The target walk
    // below depends on ascending indexes in the same way.
    for (const ZrvfcPort &p : s.zrvfc_ports)
      if (p.lc == host.number && p.node > position) {
        position = p.node;
        std::memcpy(lun, p.lun.data(), 8);
        return 1;
      }
    return 0;
  }
  if (host.kind == kKindInfoMgr) {
    const ctlr_node *node = ctlrNodeOf(host.number);
    if (node == nullptr) return 0;
    for (const target_node *t = node->targets; t; t = t->next) {
      if (t->index <= position) continue;
      std::shared_ptr<fca_ctx> ctx = fca_path_ctx(host, t->index, nullptr);
      if (!ctx) continue;
      uint8_t inquiry[96] = {};
      // A standard SCSI INQUIRY; byte 4 is the allocation length, here 96, the size of the buffer.
      const uint8_t cdb[6] = {0x12, 0, 0, 0, sizeof inquiry, 0};
      FcaSense sense;
      if (fca_scsi_command(ctx.get(), cdb, 6, 0, inquiry, sizeof inquiry, &sense) != 0) {
        if (busySense(sense)) busy = true;
        continue;
      }
      // The low five bits are the peripheral device type, and 12 is a storage array controller.
      // Disks, tapes and other targets are skipped.
      if ((inquiry[0] & 0x1F) != 12) continue;
      position = t->index;
      std::memset(lun, 0, 8);
      return 1;
    }
    return 0;
  }
  return fca_next_array_ctlr(host, position, lun, busy);
}

// Builds the paths of one host; boxes met for the first time in this build get their contents.
int buildPaths(FcaList &list, FcaHost &host, std::set<FcaBox *> &built) {
  // Old paths are set aside and claimed back by position, so a path found again keeps its object
  // and its link to a box. The host's list is refilled in the order of the walk.
  std::vector<std::unique_ptr<FcaPath>> old = std::move(host.paths);
  host.paths.clear();
  host.busy = false;
  int position = -1;
  uint8_t lun[8] = {};
  // The bound of 256 steps ends the walk even if the enumeration goes on reporting controllers.
  for (int guard = 0; guard < 256 && nextArrayCtlr(host, position, lun, host.busy); ++guard) {
    std::shared_ptr<fca_ctx> ctx = fca_path_ctx(host, position, lun);
    if (!ctx) continue;
    uint8_t a[subsys::kSize] = {};
    FcaSense sense;
    if (fca_command(ctx.get(), FcaCommand{0x66}, a, sizeof a, &sense) != 0) {
      // A controller that is still starting is left out of this build, but the busy mark tells
      // that the walk may be incomplete.
      if (busySense(sense)) host.busy = true;
      continue;
    }
    std::unique_ptr<FcaPath> path = takePath(old, position);
    if (!path) {
      path = std::make_unique<FcaPath>();
      path->number = position;
    }
    path->ctx = ctx;
    std::memcpy(path->lun.data(), lun, 8);
    path->state = kPathResponding;

    const std::string serial = fieldText(a + subsys::kSerial, subsys::kSerialWidth);
    const std::string scsiSerial = fieldText(a + subsys::kScsiBoard, subsys::kBoardTextWidth);
    const std::string wwn = hexName(a + subsys::kBoxWwn, 8);
    FcaBox *box = findBox(list, serial, scsiSerial, wwn);
    const uint8_t slot = a[subsys::kSlot] & 1;
    if (path->box && (path->box != box || path->slot != slot)) detachPath(list, *path);
    if (box == nullptr) box = newBox(list);
    // A path that kept its box is already counted. Counting it again would keep the box and
    // controller alive after their last path has gone.
    if (path->box == nullptr) {
      path->box = box;
      path->slot = slot;
      ++box->use_count;
      if (!box->cntlr[slot]) {
        box->cntlr[slot] = std::make_unique<FcaCntlr>();
        box->cntlr[slot]->box_index = box->index;
        // The record's slot counts from 1 while the cntlr array is indexed from 0; code that goes
        // from one to the other must subtract 1.
        box->cntlr[slot]->slot = static_cast<uint8_t>(slot + 1);
      }
      ++box->cntlr[slot]->use_count;
    }
    FcaCntlr &c = *box->cntlr[slot];
    fillBoxIdentity(*box, a);
    c.serial = fieldText(a + subsys::kCtlrSerial, subsys::kCtlrSerialWidth);
    c.wwn = hexName(a + subsys::kCtlrWwn, 8);
    c.wwnn = c.wwn;
    int rc = 0;
    // The result is not checked here, so a failed read leaves the serial as the name. When a later
    // poll reads a different name, readController sets config_changed.
    box->name = boxName(ctx.get(), *box, &rc);
    // The reference is to the path object itself, which stays put when its owning pointer moves
    // into the host's list on the next line.
    FcaPath &kept = *path;
    host.paths.push_back(std::move(path));
    if (identifyController(ctx.get(), *box, c) != 0) continue;
    // Contents are read through the active controller, and once per build: `built` is shared by
    // all hosts, so a box seen through several paths is not filled twice.
    if (!c.active || built.count(box)) continue;
    built.insert(box);
    if (buildBoxContents(list, *box, kept) != 0) return -1;
    if (box->model == 4) fca_find_tapes(list, *box, kept);
  }
  // Old paths not found again stay while they do not respond (their array controller then shows
  // unreachable); the others are let go.
  for (auto &p : old) {
    if (p->box && p->cntlr() && p->state == kPathNotResponding) {
      host.paths.push_back(std::move(p));
      continue;
    }
    detachPath(list, *p);
  }
  return 0;
}

void freeHost(FcaList &list, FcaHost &host) {
  // Each path must be detached before the list is cleared, since other hosts may share its boxes
  // and the use counts decide which boxes remain.
  for (auto &p : host.paths) detachPath(list, *p);
  host.paths.clear();
}

int hostSlot(int number) {
  AgentState &s = state();
  switch (controllerKind(number)) {
  case kKindZrvfc:
    for (const ZrvfcPort &p : s.zrvfc_ports)
      if (p.lc == number) return p.slot;
    return -1;
  case kKindZwexa:
    for (const ZwexaCtlr &z : s.zwexa_ctlrs)
      if (z.number == number) return z.slot;
    return -1;
  case kKindInfoMgr:
    if (const ctlr_node *n = ctlrNodeOf(number)) return n->slot_number;
    return -1;
  default: return -1;
  }
}

} // namespace

namespace {

// What the trap checks last saw of one box: its records are made anew by a rebuild, but a status
// that has not changed since the last check raises no trap again, and one that changed raises it.
struct TrapHistory {
  std::string serial, scsiSerial, wwn;
  uint8_t cntlr[2][5] = {}; // status, role, accelerator status, bad data, battery
  bool hasCntlr[2] = {};
  std::map<unsigned, uint8_t> logdrvs, spares;
  // Whole drive records are kept, not just their last status, because restoreTrapHistory also
  // gives a pulled drive its identity, bay and size back.
  std::map<unsigned, FcaPhyDrv> phydrvs;
  uint8_t power[2][2] = {}, fan = 0, temp[3] = {}, rso = 0;
};

// Copies everything by value, as the boxes are destroyed soon after; it must run before the
// rebuild detaches the first path.
std::vector<TrapHistory> takeTrapHistory(const FcaList &list) {
  std::vector<TrapHistory> out;
  for (const auto &b : list.boxes) {
    TrapHistory h;
    h.serial = b->serial;
    h.scsiSerial = b->scsi_board_serial;
    h.wwn = b->wwn;
    for (int i = 0; i < 2; ++i) {
      if (!b->cntlr[i]) continue;
      const FcaCntlr &c = *b->cntlr[i];
      h.hasCntlr[i] = true;
      const uint8_t last[5] = {c.last_status, c.last_role, c.accel.last_status, c.accel.last_bad_data,
                               c.accel.last_battery};
      std::copy(last, last + 5, h.cntlr[i]);
    }
    for (const auto &l : b->logdrvs) h.logdrvs[l->number] = l->last_status;
    for (const auto &d : b->phydrvs) h.phydrvs[d->number] = *d;
    for (const auto &sp : b->spares) h.spares[sp->number] = sp->last_status;
    for (int i = 0; i < 2; ++i) {
      h.power[i][0] = b->power[i].last_status;
      h.power[i][1] = b->power[i].last_ups_status;
    }
    h.fan = b->fan.last_status;
    for (int i = 0; i < 3; ++i) h.temp[i] = b->temp[i].last_status;
    h.rso = b->last_rso_status;
    out.push_back(std::move(h));
  }
  return out;
}

template <typename Record> void restoreLast(std::vector<std::unique_ptr<Record>> &records, const std::map<unsigned, uint8_t> &last) {
  // A record whose number is not in the history is new and keeps the last_status it was created
  // with.
  for (auto &r : records)
    if (auto it = last.find(r->number); it != last.end()) r->last_status = it->second;
}

void restoreTrapHistory(FcaList &list, const std::vector<TrapHistory> &history) {
  for (auto &b : list.boxes) {
    // Boxes are matched by identity, not by index or address, because the rebuilt ones are new
    // objects. A box without a match keeps its fresh state.
    auto h = std::find_if(history.begin(), history.end(), [&](const TrapHistory &t) {
      return sameBoxIdentity(*b, t.serial, t.scsiSerial, t.wwn);
    });
    if (h == history.end()) continue;
    for (int i = 0; i < 2; ++i) {
      // Both sides must have a controller in this slot; one that has newly appeared has no history
      // to take over.
      if (!b->cntlr[i] || !h->hasCntlr[i]) continue;
      FcaCntlr &c = *b->cntlr[i];
      c.last_status = h->cntlr[i][0];
      c.last_role = h->cntlr[i][1];
      c.accel.last_status = h->cntlr[i][2];
      c.accel.last_bad_data = h->cntlr[i][3];
      c.accel.last_battery = h->cntlr[i][4];
    }
    restoreLast(b->logdrvs, h->logdrvs);
    restoreLast(b->spares, h->spares);
    for (auto &d : b->phydrvs) {
      auto old = h->phydrvs.find(d->number);
      if (old == h->phydrvs.end()) continue;
      d->last_status = old->second.last_status;
      // A pulled drive that a logical drive still names keeps what it last reported of itself
      // (its bay, size and texts), as it does between rebuilds.
      if (d->identity.empty() && !old->second.identity.empty()) {
        const FcaPhyDrv &o = old->second;
        d->identity = o.identity;
        d->model = o.model;
        d->fw_rev = o.fw_rev;
        d->serial = o.serial;
        d->bay = o.bay;
        d->bus = o.bus;
        d->size_mb = o.size_mb;
        d->hot_plug = o.hot_plug;
        d->current_width = o.current_width;
      }
    }
    for (int i = 0; i < 2; ++i) {
      b->power[i].last_status = h->power[i][0];
      b->power[i].last_ups_status = h->power[i][1];
    }
    b->fan.last_status = h->fan;
    for (int i = 0; i < 3; ++i) b->temp[i].last_status = h->temp[i];
    b->last_rso_status = h->rso;
  }
}

} // namespace

int BuildFcaList(FcaList &list, bool rebuild) {
  // A rebuild starts the boxes from nothing: they are numbered again from 1 and every record
  // below a host controller is made anew. Tape drives are carried over by their own rule. The
  // trap history of a box found again goes to its new records: a rebuild follows every event, and
  // without it each event sent a failed record's trap again and no trap for its recovery.
  std::vector<TrapHistory> history;
  if (rebuild) {
    history = takeTrapHistory(list);
    // The false argument keeps the tape drives in the list although their boxes go.
    for (auto &h : list.hosts)
      for (auto &p : h->paths) detachPath(list, *p, false);
    for (auto &h : list.hosts) h->paths.clear();
    list.boxes.clear();
  }
  // Defaults are filled in only while the first two are both zero, so values set since then
  // survive later builds.
  if (list.defaults[0] == 0 && list.defaults[1] == 0) {
    list.defaults[0] = 2;
    list.defaults[1] = 48;
    list.defaults[2] = 2;
  }
  // Hosts are moved out and claimed back by number. A claimed entry turns null, which is why both
  // loops over `old` test the pointer.
  std::vector<std::unique_ptr<FcaHost>> old = std::move(list.hosts);
  list.hosts.clear();
  std::set<FcaBox *> built;
  int result = 0;
  for (int n = nextControllerNumber(-1); n >= 0; n = nextControllerNumber(n)) {
    std::unique_ptr<FcaHost> host;
    for (auto &h : old)
      if (h && h->number == n) host = std::move(h);
    if (!host) {
      host = std::make_unique<FcaHost>();
      host->number = n;
      host->index = n;
      host->kind = controllerKind(n);
      host->slot = hostSlot(n);
      fca_host_identity(fca_host_ctx(n).get(), *host, 1);
    }
    // A failure on one host is remembered but does not stop the others from being built.
    if (buildPaths(list, *host, built) != 0) result = -1;
    if (host->kind == kKindInfoMgr) fca_find_switches(list, *host);
    list.hosts.push_back(std::move(host));
  }
  std::sort(list.hosts.begin(), list.hosts.end(),
            [](const auto &a, const auto &b) { return a->number < b->number; });
  // Entries still set belong to controllers that are no longer enumerated. Freeing them lowers the
  // use counts, so boxes reached through them alone leave the list.
  for (auto &h : old)
    if (h) freeHost(list, *h);
  // Comes after the last host, when every box and its records exist.
  if (rebuild) restoreTrapHistory(list, history);
  return result;
}

// ---- the refresh ----

namespace {

// The zwexa alive test: byte 6 of the answer 0 or 2.
bool pathAlive(FcaHost &host, FcaPath &path) {
  if (host.kind != kKindZwexa) return true;
  uint8_t cdb[16] = {0xC0, 1};
  const uint32_t length = 28;
  // The answer length goes in big-endian: 28 is stored as 0, 0, 0, 0x1C in bytes 6 to 9. Of the 16
  // bytes set aside, 13 are sent.
  cdb[6] = static_cast<uint8_t>(length >> 24);
  cdb[7] = static_cast<uint8_t>(length >> 16);
  cdb[8] = static_cast<uint8_t>(length >> 8);
  cdb[9] = static_cast<uint8_t>(length);
  uint8_t answer[28] = {};
  FcaSense sense;
  if (fca_scsi_command(path.ctx.get(), cdb, 13, 0, answer, sizeof answer, &sense) != 0) return false;
  return answer[6] == 0 || answer[6] == 2;
}

void readAccelerator(FcaBox &box, FcaCntlr &c, const uint8_t *a) {
  FcaAccel &x = c.accel;
  const uint32_t flags = zrv_le32(a + accel::kFlags);
  const bool notPresent = zrv_le16(a + accel::kNotPresent) != 0;
  x.board_present = !notPresent;
  x.per_drive_word = zrv_le32(a + accel::kDriveWord);
  x.status = accelStatus(notPresent, flags);
  x.bad_data = accelBadData(flags);
  x.err_code = accelErrCode(flags, zrv_le16(a + accel::kErrCode));
  x.battery = batteryStatus(zrv_le16(a + accel::kBatteryCount), zrv_le16(a + accel::kFailedMask), zrv_le16(a + accel::kChargedMask));
  x.read_cache = zrv_le16(a + accel::kReadCache);
  x.write_cache = zrv_le16(a + accel::kWriteCache);
  x.total_memory = zrv_le16(a + accel::kTotalMemory);
  x.read_errs = 0;
  x.write_errs = 0;
  // Computed last because it combines the three values above. Flags 0x12 on a present board give
  // status 4 and bad data 3, and either one alone already means degraded, unless the batteries
  // have failed.
  x.condition = accelCondition(x.battery, accelConditionFromStatus(x.status), x.bad_data);
  (void)box;
}

// Reads an array controller once per poll through a responding path. 0 or -1.
int readController(FcaList &list, FcaBox &box, FcaCntlr &c, FcaPath &path) {
  fca_ctx *ctx = path.ctx.get();
  // Every early return leaves the values that follow as the previous poll left them; the caller
  // notes the failure and goes on.
  if (identifyController(ctx, box, c) != 0) return -1;
  uint8_t a[accel::kSize] = {};
  FcaSense sense;
  if (fca_command(ctx, FcaCommand{0xC1}, a, sizeof a, &sense) != 0) return -1;
  readAccelerator(box, c, a);
  int rc = 0;
  std::string name = boxName(ctx, box, &rc);
  if (rc != 0) return -1;
  // Compared only after a good read. Otherwise the serial that stands in for an unread name would
  // look like a rename and cause a needless rebuild.
  if (name != box.name) {
    list.config_changed = true;
    box.name = name;
  }
  // A standby controller reports only on itself; the drives and other contents of the box are
  // refreshed through the active one.
  if (!c.active) return 0;
  // Cleared first so that the last poll's bits do not linger. The command's result is stored with
  // the box and does not count as a failed read.
  box.blink_state.fill(0);
  box.blink_result = fca_command(ctx, FcaCommand{0x17}, box.blink_state.data(), 512, &sense);
  return refreshBoxContents(list, box, path);
}

void addBox(FcaHost &host, uint16_t index) {
  // Keeps the list sorted and free of duplicates, so that RefreshFcaList can compare two hosts'
  // lists with == whatever order their paths came in. Beyond kMaxHostBoxes further boxes are not
  // recorded.
  auto it = std::lower_bound(host.box_list.begin(), host.box_list.end(), index);
  if (it != host.box_list.end() && *it == index) return;
  if (host.box_list.size() >= kMaxHostBoxes) return;
  host.box_list.insert(it, index);
}

void boxControllerCondition(FcaBox &box) {
  FcaCntlr *a = box.cntlr[0].get(), *b = box.cntlr[1].get();
  for (FcaCntlr *c : {a, b})
    if (c) c->overall = cntlrOverall(c->condition, c->accel.condition);
  // A pair goes through pairCondition, where one failure only degrades. A single controller has no
  // partner to take over, so its own condition passes on unchanged, failed included.
  if (a && b)
    box.cntlr_condition = pairCondition(a->overall, b->overall);
  else if (a || b)
    box.cntlr_condition = (a ? a : b)->overall;
  else
    box.cntlr_condition = kCondOther;
}

} // namespace

int RefreshFcaList(FcaList &list) {
  list.fibre_attach.clear();
  list.scsi_attach.clear();
  for (auto &box : list.boxes)
    for (auto &c : box->cntlr)
      if (c) {
        // Starting values at opposite ends let the first path of the poll set both minimum and
        // maximum.
        c->min_path_state = 255;
        c->max_path_state = 0;
        c->read_this_poll = false;
      }
  for (auto &host : list.hosts) {
    fca_host_identity(fca_host_ctx(host->number).get(), *host, 1);
    host->condition = hostCondition(host->status);
    host->overall_condition = kCondOther;
    host->box_list.clear();
  }
  int result = 0;
  if (fca_refresh_tapes(list) != 0) result = -1;

  // Path states first, so that a controller's status sees every path of this poll.
  for (auto &host : list.hosts) {
    if (fca_refresh_switches(list, *host) != 0) result = -1;
    for (auto &path : host->paths) {
      path->state = pathAlive(*host, *path) ? kPathResponding : kPathNotResponding;
      FcaCntlr *c = path->cntlr();
      // A path that has no array controller record gets its state but takes no further part in the
      // poll.
      if (c == nullptr) continue;
      c->min_path_state = std::min(c->min_path_state, path->state);
      c->max_path_state = std::max(c->max_path_state, path->state);
      FcaBox &box = *path->box;
      if (box.connection_type == 2) {
        list.fibre_attach.push_back(FcaFibreAttach{host->number, 1, 2, box.index, c->slot});
      } else if (box.connection_type == 3 && host->kind == kKindZwexa) {
        FcaScsiAttach row;
        row.cntlr = host->number;
        row.port = path->lun[3] & 0x3F;
        row.target = path->lun[0];
        row.lun = 0;
        row.chassis_index = box.index;
        row.chassis_io_slot = c->slot;
        row.path_status = path->state;
        row.path_condition = path->state == kPathResponding ? 2 : path->state == kPathNotResponding ? 4 : 1;
        list.scsi_attach.push_back(row);
      }
    }
  }
  for (auto &host : list.hosts) {
    for (auto &path : host->paths) {
      FcaCntlr *c = path->cntlr();
      if (c == nullptr) continue;
      FcaBox &box = *path->box;
      // kPathNotResponding must be the larger state: as the minimum it means that no path responds
      // (status 4), and as the maximum alone that some do not (status 5). One good and one lost
      // path give 5, hence a degraded condition.
      if (c->min_path_state == kPathNotResponding) {
        c->status = 4;
        // Slots count from 1, so slot 1 looks at index 1 and slot 2 at index 0. An unreachable
        // controller cannot report its role, so it is inferred: active (3) if the partner is
        // standby, else standby (4).
        const FcaCntlr *partner = box.cntlr[(c->slot - 1) ^ 1].get();
        c->role = partner && partner->role == 4 ? 3 : 4;
      } else {
        c->status = c->max_path_state == kPathNotResponding ? 5 : 2;
      }
      c->condition = cntlrCondition(c->status);
      if (!c->read_this_poll && path->state == kPathResponding) {
        // Set before the read, so a controller that fails is not tried again through another path
        // in the same poll.
        c->read_this_poll = true;
        // One box that fails a read keeps its last values and the poll goes on: the other boxes
        // are still written and watched, and the agent does not end for one box.
        const bool failed = readController(list, box, *c, *path) != 0;
        // Reported only when the outcome differs from the one stored with the box, so a lasting
        // failure does not fill the log on every poll.
        if (failed != box.read_failed)
          std::fprintf(stderr, failed ? "storage system %u: a controller read failed; its last values are kept\n"
                                      : "storage system %u: read again\n",
                       unsigned(box.index));
        box.read_failed = failed;
      }
      // Worked out again for each path, because the partner controller may not be read until a
      // later path.
      boxControllerCondition(box);
      box.overall_condition = boxOverall(box);
      addBox(*host, box.index);
      host->overall_condition = std::max(host->overall_condition, box.overall_condition);
    }
  }
  // Redundant paths: hosts that see exactly the same boxes and tape controllers.
  std::vector<uint8_t> combined(list.hosts.size());
  // Folds in each matching host's own condition: with two hosts on the same boxes, one failed and
  // one ok, both come out degraded. The results are held in `combined` and applied only after all
  // hosts have been compared.
  for (size_t i = 0; i < list.hosts.size(); ++i) {
    const FcaHost &h = *list.hosts[i];
    uint8_t c = h.condition;
    for (size_t j = 0; j < list.hosts.size(); ++j) {
      const FcaHost &o = *list.hosts[j];
      if (i != j && o.box_list == h.box_list && o.tape_cntlr_list == h.tape_cntlr_list)
        c = pairCondition(c, o.condition);
    }
    combined[i] = c;
  }
  uint8_t overall = kCondOther;
  for (size_t i = 0; i < list.hosts.size(); ++i) {
    FcaHost &h = *list.hosts[i];
    // The host's own or paired condition can only worsen what its boxes gave. The agent-wide value
    // is the worst of all hosts, and stays at kCondOther when there are none.
    h.overall_condition = std::max(h.overall_condition, combined[i]);
    overall = std::max(overall, h.overall_condition);
  }
  list.overall_condition = overall;
  // Rows were collected in host and path order, with switch rows mixed in; sorting puts them in
  // the order of their index.
  std::sort(list.fibre_attach.begin(), list.fibre_attach.end(),
            [](const FcaFibreAttach &a, const FcaFibreAttach &b) { return a.index() < b.index(); });
  std::sort(list.scsi_attach.begin(), list.scsi_attach.end(),
            [](const FcaScsiAttach &a, const FcaScsiAttach &b) { return a.index() < b.index(); });
  return result;
}

} // namespace fca
