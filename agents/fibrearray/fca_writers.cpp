// The write pass over the FcaList: every fibre-array object (host controllers and, per path, the
// box's array controllers, accelerators, logical drives with their snapshots and resource
// volumes, physical drives with their thresholds and spares; then tape drives and switches) and
// every storage-system object (chassis, I/O slots, power supplies, fan, temperature sensors,
// backplanes, attachments); and the blink-time set handler.
#include "fca_agent.h"
#include "byte_order.h"
#include "fca_hooks.h"
#include "fca_model.h"
#include "fca_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace fca {

namespace {

// Blink times from the box's last blink-state answer (0x17): 32-bit duration, 32-bit elapsed,
// then one byte per drive number with bit 0 set while the drive blinks.
constexpr size_t kBlinkDuration = 0, kBlinkElapsed = 4, kBlinkDrives = 8;

// Drive 5 is read from byte 8 + 5 = 13 of the answer; only bit 0 counts and the other bits are
// ignored.
bool blinking(const FcaBox &box, uint8_t drive) { return box.blink_state[kBlinkDrives + drive] & 1; }

int32_t blinkTime(const FcaBox &box) {
  const uint32_t duration = zrv_le32(box.blink_state.data() + kBlinkDuration);
  const uint32_t elapsed = zrv_le32(box.blink_state.data() + kBlinkElapsed);
  // A zero duration gives -2, which keeps it apart from 0 (not blinking) and -1 (no blink time
  // available).
  if (duration == 0) return -2;
  // The result is the time left: duration 600 with 150 elapsed gives 450. The subtraction is
  // unsigned and the cast makes the result signed.
  return static_cast<int32_t>(duration - elapsed);
}

// Gives -1 when the last blink query failed or the drive is not configured, because the state
// bytes say nothing useful then. Otherwise a drive that is not blinking gives 0.
int32_t phyBlinkTime(const FcaBox &box, const FcaPhyDrv &d) {
  if (box.blink_result != 0 || !hasDrive(box.configured_drives, d.number)) return -1;
  return blinking(box, d.number) ? blinkTime(box) : 0;
}

int32_t logBlinkTime(const FcaBox &box, const FcaLogDrv &ld) {
  if (box.blink_result != 0) return -1;
  // A copy, since the spares are added to it; the logical drive itself must stay as it is. The
  // membership test keeps a spare that is already listed from being added twice.
  DriveSet mine = ld.data_drives;
  for (uint8_t s : ld.spare_drives)
    if (!hasDrive(mine, s)) mine.push_back(s);
  if (mine.empty()) return 0;
  // The blinking set must equal the logical drive's set exactly. With data drives 0 and 1 and
  // spare 4, bits 0, 1 and 4 give the time left, but a further bit 5 gives 0, because the request
  // then covers more than this logical drive.
  for (unsigned n = 0; n < 256 - kBlinkDrives; ++n)
    if (blinking(box, static_cast<uint8_t>(n)) != hasDrive(mine, static_cast<uint8_t>(n))) return 0;
  return blinkTime(box);
}

int32_t arrayBlinkTime(const FcaBox &box) {
  // The empty case has to be caught here, as the loop below would otherwise leave all true for a
  // box without physical drives.
  if (box.blink_result != 0 || box.phydrvs.empty()) return -1;
  bool all = true;
  // Only the box's own physical drives are asked, so one that does not blink turns the answer to
  // 0.
  for (const auto &d : box.phydrvs) all = all && blinking(box, d->number);
  return all ? blinkTime(box) : 0;
}

// A list of 8-bit values as octets.
std::vector<uint8_t> bytesOf(const DriveSet &set) { return std::vector<uint8_t>(set.begin(), set.end()); }

// A list of 16-bit indexes as octets (little-endian, two bytes each).
std::vector<uint8_t> wordsOf(const std::vector<uint16_t> &list) {
  // The low byte goes first whatever the byte order of the host: 300 (0x012C) becomes 2C 01.
  std::vector<uint8_t> out;
  for (uint16_t v : list) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

// Any failure is reduced to -1, which the callers pass straight up, so the first object that can't
// be updated ends the pass. A null value list is handed on unchanged; writeHost and writeChassis
// use that for records they can't describe.
int write(const FcaClass &cls, std::initializer_list<int> numbers, const FcaValues *v) {
  const std::string path = objectPath(cls, numbers);
  if (fca_update_object(path, v, cls) != 0) {
    std::fprintf(stderr, "\nCannot update table, path = %s\n", path.c_str());
    return -1;
  }
  return 0;
}

int writeHost(const FcaHost &h) {
  if (h.unrecognised_model) return write(kHostClass, {h.number}, nullptr);
  FcaValues v(kHostClass);
  // Named locals rather than temporaries, so the pointers given to octets stay valid until the
  // object is written.
  const std::vector<uint8_t> boxes = wordsOf(h.box_list), tapes = wordsOf(h.tape_cntlr_list);
  // Values are appended by position, so the chain must follow the item order of the class, here
  // and in every writer below.
  v.i32(h.index).i32(h.slot).i32(h.model).i32(h.status).i32(h.condition).text(h.wwn);
  v.octets(boxes.data(), static_cast<int>(boxes.size())).i32(h.overall_condition);
  v.octets(tapes.data(), static_cast<int>(tapes.size())).text(h.serial).text(h.wwpn);
  return write(kHostClass, {h.number}, &v);
}

int writeCntlr(const FcaBox &box, const FcaCntlr &c) {
  FcaValues v(kArrayClass);
  v.i32(box.index).i32(c.slot).i32(c.model).text(c.fw_rev).i32(c.status).i32(c.condition).text(c.product_rev);
  v.text(c.wwn).text(c.serial).i32(c.role).i32(c.redundancy_type).i32(c.redundancy_error);
  // Worked out from the box alone, so all controllers of a box report the same blink time.
  v.i32(arrayBlinkTime(box)).text(c.wwnn);
  return write(kArrayClass, {box.index, c.slot}, &v);
}

int writeAccel(const FcaBox &box, const FcaCntlr &c) {
  const FcaAccel &a = c.accel;
  FcaValues v(kAccelClass);
  v.i32(box.index).i32(c.slot).i32(a.status).i32(a.bad_data).i32(a.err_code).i32(a.battery);
  v.i32(a.read_errs).i32(a.write_errs).i32(a.condition).i32(a.write_cache).i32(a.read_cache).text(a.serial);
  v.i32(a.total_memory);
  // Uses the same box and slot numbers as the controller's own object; the class tells the two
  // apart.
  return write(kAccelClass, {box.index, c.slot}, &v);
}

int writeLogDrv(const FcaBox &box, const FcaLogDrv &ld) {
  FcaValues v(kLogClass);
  const std::vector<uint8_t> spares = bytesOf(ld.avail_spares), data = bytesOf(ld.data_drives);
  std::vector<uint8_t> map;
  // Flattens the map into byte pairs, the spare first and then the drive: 4 for 1 and 5 for 2
  // become 04 01 05 02.
  for (auto &[spare, drive] : ld.spare_replace_map) {
    map.push_back(spare);
    map.push_back(drive);
  }
  v.i32(box.index).i32(ld.number).i32(ld.fault_tol).i32(ld.status).i32(ld.auto_rel).byte(ld.percent_rebuild);
  v.i32(ld.has_accel).octets(spares.data(), static_cast<int>(spares.size())).i32(ld.size_mb);
  v.octets(data.data(), static_cast<int>(data.size())).i32(ld.condition).i32(ld.stripe_size).text(ld.os_name);
  v.i32(logBlinkTime(box, ld)).octets(map.data(), static_cast<int>(map.size()));
  v.byte(ld.rebuilding_phy_drv).byte(ld.snapshot_rsrc_drv_index).byte(ld.snapshot_source_drv_index);
  // The logical drive is written before its snapshots and its resource volume, and a failure here
  // leaves both unwritten.
  if (write(kLogClass, {box.index, ld.number}, &v) != 0) return -1;
  for (const FcaSnapshot &s : ld.snapshots) {
    FcaValues sv(kSnapshotClass);
    sv.i32(box.index).i32(s.rsrc_vol_index).i32(s.index).i32(s.instance).i32(s.used_space);
    sv.octets(s.date_time.data(), static_cast<int>(s.date_time.size())).i32(s.type).i32(s.mounted).i32(s.access);
    // The path is made from the box and the snapshot's index; the resource volume is only a value.
    // Snapshot indexes therefore have to be unique across the box, not just within one logical
    // drive.
    if (write(kSnapshotClass, {box.index, s.index}, &sv) != 0) return -1;
  }
  // Not every logical drive has a resource volume, and without one no object of that class is
  // written.
  if (const FcaRsrcVol *r = ld.rsrcvol.get()) {
    FcaValues rv(kRsrcVolClass);
    rv.i32(box.index).i32(r->index).i32(r->active_instances).i32(r->disabled_instances).i32(r->allow_creation);
    rv.text(r->volume_id).text(r->source_volume_id).i32(r->total_space).i32(r->free_active_space);
    rv.i32(r->free_new_space).i32(r->status);
    if (write(kRsrcVolClass, {box.index, r->index}, &rv) != 0) return -1;
  }
  return 0;
}

int writePhyDrv(const FcaBox &box, const FcaPhyDrv &d) {
  FcaValues v(kPhyClass);
  v.i32(box.index).i32(d.number).text(d.model).text(d.fw_rev).i32(d.bay).i32(d.status);
  v.i32(d.used_reallocs).i32(d.ref_hours).i32(d.h_reads).i32(d.reads).i32(d.h_writes).i32(d.writes);
  v.i32(d.h_seeks).i32(d.seeks).i32(d.hard_read_errs).i32(d.recv_read_errs).i32(d.hard_write_errs);
  v.i32(d.recv_write_errs).i32(d.h_seek_errs).i32(d.seek_errs).i32(d.spinup_time);
  v.byte(d.funct_test[0]).byte(d.funct_test[1]).byte(d.funct_test[2]);
  v.i32(d.other_timeouts).i32(d.bad_recv_reads).i32(d.bad_recv_writes).i32(d.format_errs).i32(d.not_ready_errs);
  v.i32(d.has_mon_info).i32(d.condition).i32(d.hot_plugs).i32(d.media_errs).i32(d.hardware_errs);
  v.i32(d.aborted_cmds).i32(d.spin_up_errs).i32(d.bad_target_errs).i32(d.size_mb).i32(d.bus_faults);
  v.i32(d.hot_plug).i32(d.placement).i32(d.bus).text(d.serial).i32(d.pre_fail_monitoring);
  // The blink time is derived while writing; the rest of the list comes straight from the drive
  // record.
  v.i32(d.current_width).i32(d.current_speed).i32(d.failure_code).i32(phyBlinkTime(box, d)).i32(d.smart_status);
  if (write(kPhyClass, {box.index, d.number}, &v) != 0) return -1;
  const FcaPhyThreshold &t = d.threshold;
  // Turns both all-ones patterns, 255 for 8 bits and 65535 for 16 bits, into -1, so 254 is stored
  // as 254 and 255 as -1. The vi_ values are written without this conversion.
  auto na16 = [](int32_t x) { return x == 0xFFFF || x == 255 ? -1 : x; };
  FcaValues tv(kThresholdClass);
  tv.i32(box.index).i32(d.number).i32(na16(t.used_reallocs)).i32(na16(t.spinup_time));
  tv.i32(na16(t.funct_test[0])).i32(na16(t.funct_test[1])).i32(na16(t.funct_test[2]));
  tv.i32(t.vi_used_reallocs).i32(t.vi_spinup_time).i32(t.vi_funct_test[0]).i32(t.vi_funct_test[1]);
  tv.i32(t.vi_funct_test[2]);
  // Written for every drive under the same numbers as the drive object, so the two can be matched
  // by index.
  return write(kThresholdClass, {box.index, d.number}, &tv);
}

int writeSpare(const FcaBox &box, const FcaSpare &s) {
  FcaValues v(kSpareClass);
  v.i32(box.index).i32(s.number).i32(s.status).i32(s.replaced_bay).byte(s.percent_rebuild).i32(s.condition);
  v.i32(s.bus).i32(s.bay).i32(s.replaced_bus);
  return write(kSpareClass, {box.index, s.number}, &v);
}

int writeBoxFca(const FcaBox &box) {
  // Kinds are written one after the other for the whole box: controllers, accelerators, logical
  // drives, physical drives, spares. Controller positions may be null, so both controller loops
  // test the pointer.
  for (const auto &c : box.cntlr)
    if (c && writeCntlr(box, *c) != 0) return -1;
  for (const auto &c : box.cntlr)
    if (c && writeAccel(box, *c) != 0) return -1;
  for (const auto &ld : box.logdrvs)
    if (writeLogDrv(box, *ld) != 0) return -1;
  for (const auto &d : box.phydrvs)
    if (writePhyDrv(box, *d) != 0) return -1;
  for (const auto &s : box.spares)
    if (writeSpare(box, *s) != 0) return -1;
  return 0;
}

int writeChassis(const FcaBox &b) {
  // A box with neither serial number nor name gets no values. The function returns the result of
  // that write, so if it succeeds writeBoxSs still goes on to the box's slots, supplies, fan and
  // sensors.
  if (b.serial.empty() && b.name.empty()) {
    std::fprintf(stderr, "illegal storage box\n");
    return write(kChassisClass, {b.index}, nullptr);
  }
  FcaValues v(kChassisClass);
  v.i32(b.index).i32(b.connection_type).text(b.serial).text(b.name).text(b.system_board_serial);
  v.text(b.system_board_rev).text(b.power_board_serial).text(b.power_board_rev).text(b.scsi_board_serial);
  v.text(b.scsi_board_rev).i32(b.overall_condition).i32(b.power_condition).i32(b.fan_condition);
  v.i32(b.temp_condition).i32(b.cntlr_condition).i32(b.logdrv_condition).i32(b.phydrv_condition).i32(b.time);
  v.i32(b.model).i32(b.backplane_condition).i32(b.tape_condition).i32(b.rso_status).i32(b.rso_condition);
  v.i32(b.scsi_io_module_type);
  return write(kChassisClass, {b.index}, &v);
}

int writeBoxSs(const FcaBox &b) {
  if (writeChassis(b) != 0) return -1;
  for (const FcaIoSlot &s : b.ioslot) {
    FcaValues v(kIoSlotClass);
    v.i32(b.index).i32(s.index).i32(s.controller_type);
    if (write(kIoSlotClass, {b.index, s.index}, &v) != 0) return -1;
  }
  for (const FcaPowerSupply &p : b.power) {
    FcaValues v(kPwrBayClass);
    v.i32(b.index).i32(p.index).i32(p.bay).i32(p.status).i32(p.ups_status).i32(p.condition);
    v.text(p.serial).text(p.board_rev).text(p.fw_rev);
    if (write(kPwrBayClass, {b.index, p.index}, &v) != 0) return -1;
  }
  {
    const FcaFanModule &f = b.fan;
    FcaValues v(kFanClass);
    v.i32(b.index).i32(f.index).i32(f.status).i32(f.condition).i32(f.location).text(f.serial).text(f.board_rev);
    if (write(kFanClass, {b.index, f.index}, &v) != 0) return -1;
  }
  for (const FcaTempSensor &t : b.temp) {
    FcaValues v(kTempClass);
    v.i32(b.index).i32(t.index).i32(t.status).i32(t.condition).i32(t.location).i32(t.current).i32(t.limit);
    v.i32(t.hysteresis);
    if (write(kTempClass, {b.index, t.index}, &v) != 0) return -1;
  }
  for (const FcaBackplane &p : b.backplane) {
    // Positions without a backplane are passed over; slots, supplies and sensors have no such test
    // and are written for every entry.
    if (!p.present) continue;
    FcaValues v(kBackplaneClass);
    v.i32(b.index).i32(p.index).text(p.fw_rev).i32(p.drive_bays).i32(p.duplex_option).i32(p.condition);
    v.i32(p.version).text(p.vendor).text(p.model).i32(p.fan_status).i32(p.temp_status).i32(p.ftps_status);
    v.text(p.serial).i32(p.placement).i32(p.board_rev);
    if (write(kBackplaneClass, {b.index, p.index}, &v) != 0) return -1;
  }
  return 0;
}

} // namespace

int do_update_fca_all(FcaList &list) {
  // Tape objects cover the whole list and are written once, when the first path of any host is
  // reached. They come after that host's object, and not at all if no host has a path.
  bool tapesWritten = false;
  for (const auto &h : list.hosts) {
    if (writeHost(*h) != 0) return -1;
    // Kept per host: a box reached over two paths of one host is written once, while a box shared
    // by two hosts is written again for the second.
    std::set<const FcaBox *> done;
    for (const auto &p : h->paths) {
      if (!tapesWritten) {
        tapesWritten = true;
        if (fca_write_tape_objects(list) != 0) return -1;
      }
      // The insert both tests and records the box. A path without a box is skipped only after the
      // tape step above, so it can still trigger the tape objects.
      if (p->box == nullptr || !done.insert(p->box).second) continue;
      if (writeBoxFca(*p->box) != 0) return -1;
    }
  }
  // Reached even with an empty host list, but not after an earlier failure.
  return fca_write_switch_objects(list);
}

int do_update_fca_Ss_all(FcaList &list) {
  // Goes through the boxes directly instead of over host paths, so a box with no path at present
  // still gets its storage-system objects.
  for (const auto &b : list.boxes)
    if (writeBoxSs(*b) != 0) return -1;
  for (const FcaFibreAttach &a : list.fibre_attach) {
    FcaValues v(kFibreAttachClass);
    // An attachment is numbered by index(), which serves both as its first value and as the only
    // number in its path.
    v.i32(static_cast<int32_t>(a.index())).i32(a.host).i32(a.host_port).i32(a.device_type).i32(a.device_index);
    v.i32(a.device_port);
    if (write(kFibreAttachClass, {static_cast<int>(a.index())}, &v) != 0) return -1;
  }
  for (const FcaScsiAttach &a : list.scsi_attach) {
    FcaValues v(kScsiAttachClass);
    v.i32(static_cast<int32_t>(a.index())).i32(a.cntlr).i32(a.port).i32(a.target).i32(a.lun);
    v.i32(a.chassis_index).i32(a.chassis_io_slot).i32(a.path_status).i32(a.path_condition);
    if (write(kScsiAttachClass, {static_cast<int>(a.index())}, &v) != 0) return -1;
  }
  return 0;
}

// ---- blinking drive LEDs ----

namespace {

FcaBox *boxOfIndex(FcaList &list, int index) {
  for (auto &b : list.boxes)
    if (b->index == index) return b.get();
  return nullptr;
}

// A responding path to the box's active array controller.
FcaPath *blinkPath(FcaList &list, const FcaBox &box) {
  // The box is compared by address, so it must be the record held by this list and not a copy. The
  // result still belongs to the host and must not be freed.
  for (auto &h : list.hosts)
    for (auto &p : h->paths)
      if (p->state == kPathResponding && p->box == &box && p->cntlr() && p->cntlr()->active) return p.get();
  return nullptr;
}

// Sets the blink item of every object of the box whose blink time is not -1 to 0, writing those
// that change (the controller has one blink request at a time).
void resetBoxBlinkTimes(int boxIndex, const obj *except) {
  qnode *cursor = agent_obj_Q;
  while (obj *o = static_cast<obj *>(peek_Q(&agent_obj_Q, &cursor, Q_PEEK_FORWARD))) {
    // The object being set is left out, since its caller stores the new value itself. The first
    // index number is the box, which confines the reset to one box.
    if (o == except || o->index_count < 1 || o->index[0] != boxIndex) continue;
    int item = -1;
    // Only the part after the first slash names the class; a name without a slash is used whole.
    const char *word = std::strchr(o->name, '/');
    word = word ? word + 1 : o->name;
    if (std::strncmp(word, "phy.", 4) == 0) item = kPhyBlinkItem;
    else if (std::strncmp(word, "log.", 4) == 0) item = kLogBlinkItem;
    else if (std::strncmp(word, "array.", 6) == 0) item = kArrayBlinkItem;
    if (item < 0) continue;
    auto *p = static_cast<int32_t *>(item_value(o, item));
    // A value of -1 is kept because it means that no blink time is available, not that blinking
    // stopped. Objects already at 0 are not rewritten.
    if (p == nullptr || *p == -1 || *p == 0) continue;
    *p = 0;
    log_data(o);
  }
}

} // namespace

// Handles a set in two phases: 1 only checks the item, the length and the pointer, and 2 sends the
// request. The box and the path are looked up in phase 2, so a set accepted in phase 1 can still
// fail.
int fca_blink_set(int phase, obj *object, item_info *item, const void *value, int length) {
  if (object == nullptr || item == nullptr) return -1;
  const char *word = std::strchr(object->name, '/');
  word = word ? word + 1 : object->name;
  int expected = -1;
  if (std::strncmp(word, "phy.", 4) == 0) expected = kPhyBlinkItem;
  else if (std::strncmp(word, "log.", 4) == 0) expected = kLogBlinkItem;
  else if (std::strncmp(word, "array.", 6) == 0) expected = kArrayBlinkItem;
  // The item must be the very blink item of that object's class, compared by address; a set on any
  // other item is refused.
  if (expected < 0 || obj_item(object, expected) != item) return -1;
  if (length != 4 || value == nullptr) return -1;
  if (phase == 1) return 0;
  if (phase != 2) return -1;
  int32_t requested;
  // Copied because the caller's buffer need not be aligned for a 32-bit read.
  std::memcpy(&requested, value, 4);
  if (object->index_count < 2) return -1;
  FcaList &list = fcaList();
  FcaBox *box = boxOfIndex(list, object->index[0]);
  FcaPath *path = box ? blinkPath(list, *box) : nullptr;
  // Without a responding path to an active controller nothing is sent and no object changes.
  if (path == nullptr) return -1;

  uint8_t request[512] = {};
  // A request for 0, 1 or -1 ends blinking. It is sent as duration 1 with no drive marked, which
  // replaces whatever request was running.
  const bool stop = requested == 0 || requested == 1 || requested == -1;
  const uint32_t duration = stop ? 1u : static_cast<uint32_t>(requested);
  std::memcpy(request, &duration, 4);
  if (!stop) {
    // Uses the layout of the blink-state answer, so a request of 30 for physical drive 5 has 30 in
    // the first four bytes and bit 0 set in byte 13. The highest drive number, 255, lands on byte
    // 263, inside the 512 bytes. Marking a drive twice does no harm.
    auto mark = [&](uint8_t drive) { request[kBlinkDrives + drive] |= 1; };
    const int number = object->index[1];
    if (expected == kPhyBlinkItem) {
      mark(static_cast<uint8_t>(number));
    } else if (expected == kLogBlinkItem) {
      for (const auto &ld : box->logdrvs)
        if (ld->number == number) {
          // Marks data drives and spares together, the same set that logBlinkTime later compares
          // with the answer; leaving out the spares would make it report 0.
          for (uint8_t d : ld->data_drives) mark(d);
          for (uint8_t d : ld->spare_drives) mark(d);
        }
    } else {
      for (const auto &d : box->phydrvs) mark(d->number);
    }
  }
  FcaCommand cmd{0x16};
  cmd.write = true;
  FcaSense sense;
  // Nothing is stored until the controller has accepted the command, so a failure leaves all blink
  // items as they were.
  if (fca_command(path->ctx.get(), cmd, request, sizeof request, &sense) != 0) return -1;
  // The new request has replaced the old one, so times still shown by other objects of the box no
  // longer apply.
  resetBoxBlinkTimes(box->index, object);
  // A stop is stored as 0 whichever of its three values was given, matching what the blink time
  // functions return for drives that don't blink.
  const int32_t stored = stop ? 0 : requested;
  std::memcpy(item_value(object, expected), &stored, 4);
  return 0; // the frame writes the object
}

} // namespace fca
