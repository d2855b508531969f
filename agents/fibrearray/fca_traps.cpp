// Status-change traps of the fibre-array agent and their trap objects.
#include "fca_traps.h"

#include "fca_agent.h"
#include "fca_hooks.h"
#include "fca_list.h"

#include "frame.h"
#include "registry_object.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using zrv::agents::ItemSpec;

namespace fca {

namespace {

// Compares each watched status with the one seen at the previous check and, when the change is
// due, builds a trap object and sends the trap with it. The check functions gather values in the
// item order of a class table below, and raise turns them into an object file, picks the bound
// items by position and sends. Because trapDue, or the hand-written comparison beside it, moves
// the last value as it compares, a change is reported once, and a check must run after the refresh
// that sets the current values. Object numbers are counted per class.
constexpr uint8_t kT = ZRV_ITEM_STRING, kC = ZRV_ITEM_UNSIGNED;

// Trap-object classes: items in order (texts of 256 bytes, every other item a 32-bit counter).
constexpr ItemSpec kLdStatus[] = {{"zrvSsChassisName", kT, 256},  {"zrvSsChassisTime", kC, 4},
                                  {"zrvFcaLogDrvBoxIndex", kC, 4}, {"zrvFcaLogDrvIndex", kC, 4},
                                  {"zrvFcaLogDrvStatus", kC, 4},   {"zrvFcaLogDrvOsName", kT, 256},
                                  {"zrvFcaLogDrvFaultTol", kC, 4}, {"zrvFcaLogDrvSize", kC, 4}};
// Trap 16002 binds all five items, so the order here is also the order of its variables.
constexpr ItemSpec kSpareStatus[] = {{"zrvSsChassisName", kT, 256},
                                     {"zrvSsChassisTime", kC, 4},
                                     {"zrvFcaSpareBusNumber", kC, 4},
                                     {"zrvFcaSpareBay", kC, 4},
                                     {"zrvFcaSpareStatus", kC, 4}};
// Values are matched to items by position, so an item added or moved here needs the same change in
// the insert list and the binding list of physicalDriveTraps.
constexpr ItemSpec kPhysStatus[] = {{"zrvSsChassisName", kT, 256},      {"zrvSsChassisTime", kC, 4},
                                    {"zrvFcaPhyDrvBusNumber", kC, 4},   {"zrvFcaPhyDrvBay", kC, 4},
                                    {"zrvFcaPhyDrvStatus", kC, 4},      {"zrvFcaPhyDrvModel", kT, 256},
                                    {"zrvFcaPhyDrvSerialNum", kT, 256}, {"zrvFcaPhyDrvFWRev", kT, 256},
                                    {"zrvFcaPhyDrvFailureCode", kC, 4}};
// Shared by 16017, 16018 and 16019. The first binds all eight items; the other two leave out the
// accelerator status (3) and the error code (7), which the object file still holds.
constexpr ItemSpec kAccel[] = {{"zrvSsChassisName", kT, 256},       {"zrvSsChassisTime", kC, 4},
                               {"zrvFcaAccelBoxIoSlot", kC, 4},     {"zrvFcaAccelStatus", kC, 4},
                               {"zrvFcaCntlrModel", kC, 4},         {"zrvFcaAccelSerialNumber", kT, 256},
                               {"zrvFcaAccelTotalMemory", kC, 4},   {"zrvFcaAccelErrCode", kC, 4}};
constexpr ItemSpec kArrayStatus[] = {{"zrvSsChassisName", kT, 256},       {"zrvSsChassisTime", kC, 4},
                                     {"zrvFcaCntlrBoxIoSlot", kC, 4},     {"zrvFcaCntlrStatus", kC, 4},
                                     {"zrvFcaCntlrModel", kC, 4},         {"zrvFcaCntlrSerialNumber", kT, 256},
                                     {"zrvFcaAccelTotalMemory", kC, 4}};
// Shared by two traps: 8021 binds everything but item 3, the UPS status, while 8018 binds items 0
// to 3 only. Moving an item therefore affects both binding lists.
constexpr ItemSpec kPower[] = {{"zrvSsChassisName", kT, 256},
                               {"zrvSsChassisTime", kC, 4},
                               {"zrvSsPowerSupplyBay", kC, 4},
                               {"zrvSsPowerSupplyUpsStatus", kC, 4},
                               {"zrvSsPowerSupplyStatus", kC, 4},
                               {"zrvSsPowerSupplySerialNumber", kT, 256},
                               {"zrvSsPowerSupplyBoardRevision", kT, 256},
                               {"zrvSsPowerSupplyFirmwareRevision", kT, 256}};
constexpr ItemSpec kFan[] = {{"zrvSsChassisName", kT, 256},          {"zrvSsChassisTime", kC, 4},
                             {"zrvSsFanModuleLocation", kC, 4},      {"zrvSsFanModuleStatus", kC, 4},
                             {"zrvSsFanModuleSerialNumber", kT, 256}, {"zrvSsFanModuleBoardRevision", kT, 256}};
constexpr ItemSpec kTemp[] = {{"zrvSsChassisName", kT, 256},
                              {"zrvSsChassisTime", kC, 4},
                              {"zrvSsTempSensorLocation", kC, 4},
                              {"zrvSsTempSensorStatus", kC, 4},
                              {"zrvSsTempSensorCurrentValue", kC, 4}};
// The status belongs to the box as a whole, so the box's index closes the list where other classes
// have a bay or a location.
constexpr ItemSpec kRso[] = {{"zrvSsChassisName", kT, 256},
                             {"zrvSsChassisTime", kC, 4},
                             {"zrvSsChassisRsoStatus", kC, 4},
                             {"zrvSsChassisIndex", kC, 4}};

// A size is 256 for each text plus 4 for each number: kPhysStatus has four texts and five numbers,
// 4 x 256 + 5 x 4 = 1044. A table changed by accident stops the build here.
static_assert(zrv::agents::dataSize(kLdStatus) == 536 && zrv::agents::dataSize(kSpareStatus) == 272 &&
                  zrv::agents::dataSize(kPhysStatus) == 1044 && zrv::agents::dataSize(kAccel) == 536 &&
                  zrv::agents::dataSize(kArrayStatus) == 532 && zrv::agents::dataSize(kPower) == 1040 &&
                  zrv::agents::dataSize(kFan) == 780 && zrv::agents::dataSize(kTemp) == 272 &&
                  zrv::agents::dataSize(kRso) == 268,
              "trap object data sizes");

// Ties a file name stem to an item table and its counter. The items pointer refers to the constant
// tables above, which live as long as the process, so nothing is owned here.
struct TrapClass {
  const char *word;
  const ItemSpec *items;
  int count;
  int next = 0; // the number of the next object of this class, counted from 0 for the process
};

// Takes the table by reference to its array type so that N is deduced; the count can't drift from
// the table when items are added.
template <size_t N> TrapClass trapClass(const char *word, const ItemSpec (&items)[N]) {
  return TrapClass{word, items, static_cast<int>(N)};
}

TrapClass g_ldStatus = trapClass("trapldstatus", kLdStatus);
TrapClass g_spareStatus = trapClass("trapsparestatus", kSpareStatus);
TrapClass g_physStatus = trapClass("trapphysstatus", kPhysStatus);
TrapClass g_accel = trapClass("trapaccel", kAccel);
TrapClass g_arrayStatus = trapClass("traparraystatus", kArrayStatus);
TrapClass g_power = trapClass("trapss2pwr", kPower);
TrapClass g_fan = trapClass("trapss2fan", kFan);
TrapClass g_temp = trapClass("trapss2temp", kTemp);
TrapClass g_rso = trapClass("trapss2rso", kRso);
// Only resetTrapObjectNumbers walks this list. A class left out of it would still raise traps but
// keep its old numbers over a reset.
TrapClass *const g_trapClasses[] = {&g_ldStatus, &g_spareStatus, &g_physStatus, &g_accel, &g_arrayStatus,
                                    &g_power,    &g_fan,         &g_temp,       &g_rso};


// What a trap object carries: its values in item order (numbers or texts).
struct Value {
  int32_t number = 0;
  std::string text;
  bool isText = false;
};
Value num(int32_t n) { return Value{n, {}, false}; }
// The default limit is one less than the 256-byte text items. Callers pass a smaller limit where
// the source field is shorter, as for the box name (32) and the OS name (12).
Value txt(const std::string &t, size_t limit = 255) { return Value{0, t.substr(0, limit), true}; }

// The chassis items every trap object starts with: the box's name (at most 32 characters) and time.
std::vector<Value> chassis(const FcaBox &box) { return {txt(box.name, 32), num(box.time)}; }

// Declared apart from the definition to carry the attribute, which lets the compiler check each
// argument against its format.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  // Results are cut at 511 characters, since vsnprintf keeps the last byte for the terminator.
  // This holds for trap texts and object paths alike.
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return text;
}

// Makes the trap object of the class, writes it whole, sends the trap with the bound items and
// frees the object (its file stays until the trap-file sweep).
void raise(int trap, TrapClass &cls, const std::vector<Value> &values, std::vector<int32_t> bound,
           const std::string &text, const char *failure) {
  // Comes before the counter is touched, so a trap that is not sent uses up no object number and
  // leaves no file.
  if (!trapIsSent(trap)) return;
  // The number goes up even if the object can't be made or written, so no later object of the
  // class gets the same path until a reset. The third physical drive trap of a process writes
  // trapphysstatus.2.
  std::string path = format("%s/%s.%d", fca_dir, cls.word, cls.next++);
  obj *o = zrv::agents::makeObject(path, true, cls.items, cls.count, false);
  if (o != nullptr) {
    // Stops at the shorter of the two lists, so a value list that is too short leaves the
    // remaining items unset and one that is too long loses its tail.
    for (int i = 0; i < cls.count && i < static_cast<int>(values.size()); ++i) {
      if (values[i].isText) zrv::agents::setText(o, i, values[i].text);
      else zrv::agents::setInt(o, i, values[i].number);
    }
  }
  // The object has to be written before the trap goes out. The failure text is itself the format
  // and must hold exactly one %d for the trap number. Freeing a null pointer is allowed, so both
  // failures share this exit.
  if (o == nullptr || log_data(o) != 0) {
    std::fprintf(stderr, failure, trap);
    std::free(o);
    return;
  }
  // The bindings are positions in the class table, not item names or values.
  agent_send_trap(o, bound.data(), static_cast<int>(bound.size()), text.c_str(), trap);
  std::free(o);
}

void arrayControllerTraps(FcaBox &box, FcaCntlr &c) {
  // With threshold 2, a first sighting of status 2 is only remembered, while a first sighting of 3
  // sends the trap. After that any change sends it, including a return to 2.
  if (trapDue(c.status, c.last_status, 2)) {
    auto v = chassis(box);
    v.insert(v.end(), {num(c.slot), num(c.status), num(c.model), txt(c.serial), num(c.accel.total_memory)});
    raise(16020, g_arrayStatus, v, {0, 1, 2, 3, 4, 5, 6}, format("Array Controller status change.\nStatus is now %d\n", c.status),
          "Unable to send array controller status change trap (%d)\n");
  }
  // A controller that becomes active after standby: checked, never sent.
  bool becameActive = c.role == 3 && c.last_role == 4;
  // Taken on every check, after the comparison above has used the old role; updating it first
  // would make the 4 to 3 change impossible to see.
  c.last_role = c.role;
  if (becameActive) trapIsSent(16014);
}

void acceleratorTraps(FcaBox &box, FcaCntlr &c) {
  FcaAccel &a = c.accel;
  // Builds the list on demand, because up to three traps may need it in one check and usually none
  // does. Each call gives a fresh copy of the same eight values.
  auto values = [&] {
    auto v = chassis(box);
    v.insert(v.end(), {num(c.slot), num(a.status), num(c.model), txt(a.serial), num(a.total_memory), num(a.err_code)});
    return v;
  };
  if (trapDue(a.status, a.last_status, 3))
    raise(16017, g_accel, values(), {0, 1, 2, 3, 4, 5, 6, 7}, format("Accelerator Board status change.\nStatus is now %d\n", a.status),
          "Unable to send accelerator status change trap (%d)\n");
  // Unlike trapDue this has no first-sighting threshold: it fires whenever the value turns 3, even
  // if the last value is still 0, and a change away from 3 stays quiet.
  bool badData = a.bad_data == 3 && a.last_bad_data != 3;
  a.last_bad_data = a.bad_data;
  if (badData)
    raise(16018, g_accel, values(), {0, 1, 2, 4, 5, 6},
          "Accelerator Board Bad Data. \nAccelerator lost battery power. Data loss possible.\n",
          "Unable to send accelerator bad data trap (%d)\n");
  // Same one-way rule as for bad data, with 4 as the value that fires. All three accelerator
  // conditions are tested independently, so one check may send all three traps.
  bool batteryFailed = a.battery == 4 && a.last_battery != 4;
  a.last_battery = a.battery;
  if (batteryFailed)
    raise(16019, g_accel, values(), {0, 1, 2, 4, 5, 6}, "Accelerator Board Battery Failed. \n",
          "Unable to send accelerator battery failed trap (%d)\n");
}

void logicalDriveTraps(FcaBox &box) {
  for (auto &l : box.logdrvs) {
    // trapDue has already moved the last status when it returns, so skipping the drive here still
    // records what was seen.
    if (!trapDue(l->status, l->last_status, 2)) continue;
    auto v = chassis(box);
    v.insert(v.end(), {num(l->box_index), num(l->number), num(l->status), txt(l->os_name, 12), num(l->fault_tol),
                       num(l->size_mb)});
    // The object holds all eight items, but the trap binds only the first four.
    raise(16022, g_ldStatus, v, {0, 1, 2, 3},
          format("Logical drive status change.\nStatus is now %d for logical drive %d\n", l->status, l->number),
          "Unable to send logical drive status change trap (%d)\n");
  }
}

void physicalDriveTraps(FcaBox &box) {
  for (auto &d : box.phydrvs) {
    // Threshold 3 lets a drive first seen with status 3 pass quietly, where a logical drive or a
    // spare would already send.
    if (!trapDue(d->status, d->last_status, 3)) continue;
    auto v = chassis(box);
    v.insert(v.end(), {num(d->bus), num(d->bay), num(d->status), txt(d->model), txt(d->serial), txt(d->fw_rev),
                       num(d->failure_code)});
    raise(16016, g_physStatus, v, {0, 1, 2, 3, 4, 5, 6, 7, 8},
          format("Physical drive status change.\nStatus is now %d for a physical drive on bus %d, bay %d\n", d->status,
                 d->bus, d->bay),
          "Unable to send physical drive status change trap (%d)\n");
  }
}

void spareTraps(FcaBox &box) {
  for (auto &s : box.spares) {
    if (!trapDue(s->status, s->last_status, 2)) continue;
    auto v = chassis(box);
    v.insert(v.end(), {num(s->bus), num(s->bay), num(s->status)});
    raise(16002, g_spareStatus, v, {0, 1, 2, 3, 4},
          format("Spare drive status change.\nSpare Status is now %d on bus %d\n", s->status, s->bus),
          "Unable to send spare drive status change trap (%d)\n");
  }
}

// Backplane fan, temperature and power statuses: checked like the others, but never sent.
void backplaneTraps(FcaBox &box) {
  for (FcaBackplane &b : box.backplane) {
    if (!b.present) continue;
    // The last member is a reference into the backplane record, so the assignment in the loop
    // below updates the box and not a temporary copy.
    struct {
      uint8_t current;
      uint8_t &last;
      int trap;
    } watched[] = {{b.fan_status, b.last_fan_status, 8022},
                   {b.temp_status, b.last_temp_status, 8023},
                   {b.ftps_status, b.last_ftps_status, 8024}};
    for (auto &w : watched) {
      // Values 4 and 5 take the place of a threshold on first sighting: from 0 to 3 is quiet and
      // from 0 to 5 is due, as is any later change such as 2 to 3.
      bool alarming = w.current == 4 || w.current == 5;
      bool due = w.current != w.last && (w.last != 0 || alarming);
      w.last = w.current;
      if (due) trapIsSent(w.trap);
    }
  }
}

} // namespace

void resetTrapObjectNumbers() {
  for (TrapClass *cls : g_trapClasses) cls->next = 0;
}

bool trapDue(uint8_t current, uint8_t &last, uint8_t threshold) {
  // Worked through with threshold 2: last 0 and current 2 give false, last 0 and current 4 give
  // true, last 4 and current 2 give true, last 2 and current 2 give false. A current of 0 after a
  // known status is also a change, and it makes the next status count as a first sighting again.
  bool due = current != last && (last != 0 || current > threshold);
  last = current;
  return due;
}

bool trapIsSent(int trap) {
  switch (trap) {
  case 16014:
  case 16021:
    return false;
  case 8022:
  case 8023:
  case 8024:
    // Printed in hexadecimal, so 8022 appears in the log as 0x1f56.
    std::fprintf(stderr, "Trap 0x%x not sent \n", trap);
    return false;
  case 16002:
  case 16016:
  case 16017:
  case 16018:
  case 16019:
  case 16020:
  case 16022:
  case 8018:
  case 8019:
  case 8020:
  case 8021:
  case 8025:
    return true;
  // A new trap number has to be added to the cases above; until then raise returns early and only
  // this message shows.
  default:
    std::fprintf(stderr, "Trap %d not sent \n", trap);
    return false;
  }
}

const char *rsoStatusText(int status) {
  static const char *const texts[] = {
      "not supported",                                            // 2
      "not configured",                                           // 3
      "disabled",                                                 // 4
      "OS daemon is down (last status of RSO was diabled)",       // 5
      "OK",                                                       // 6
      "OS daemon is down (last status of RSO was active)",        // 7
      "no secondary",                                             // 8
      "OS daemon is down (last status was no secondary)",         // 9
      "link down",                                                // 10
      "OS daemon is down (last status was link down)",            // 11
      "standby server is running after the failure of primary",   // 12
      "standby server is running after user forced to assume control", // 13
  };
  // The table starts at status 2, so status 10 reads entry 8, "link down". The range test keeps
  // the index within the twelve entries.
  if (status < 2 || status > 13) return "";
  return texts[status - 2];
}

void checkStorageSystemTraps(FcaBox &box) {
  for (FcaPowerSupply &p : box.power) {
    auto values = [&] {
      auto v = chassis(box);
      v.insert(v.end(), {num(p.bay), num(p.ups_status), num(p.status), txt(p.serial), txt(p.board_rev), txt(p.fw_rev)});
      return v;
    };
    // Status and UPS status have their own last values, so a supply whose two statuses change
    // together sends two traps, each with an object of its own.
    if (trapDue(p.status, p.last_status, 3))
      raise(8021, g_power, values(), {0, 1, 2, 4, 5, 6, 7},
            format("Power Supply Status Change.\nStorage system power supply status changed to %d.\n", p.status),
            "Unable to send Storage System Power Supply status change trap (%d)\n");
    if (trapDue(p.ups_status, p.last_ups_status, 3))
      raise(8018, g_power, values(), {0, 1, 2, 3},
            format("Power Supply UPS Status Change.\nStorage system power supply UPS status changed to %d.\n",
                   p.ups_status),
            "Unable to send Storage System Power Supply UPS status change trap (%d)\n");
  }
  FcaFanModule &f = box.fan;
  if (trapDue(f.status, f.last_status, 3)) {
    auto v = chassis(box);
    v.insert(v.end(), {num(f.location), num(f.status), txt(f.serial), txt(f.board_rev)});
    raise(8020, g_fan, v, {0, 1, 2, 3, 4, 5},
          format("Fan status change.\nStorage system fan status changed to %d.\n", f.status),
          "Unable to send fan status change trap (%d)\n");
  }
  // Sensors start sending at 3 on first sighting, one step lower than the supplies and the fan,
  // whose threshold is 3.
  for (FcaTempSensor &t : box.temp) {
    if (!trapDue(t.status, t.last_status, 2)) continue;
    auto v = chassis(box);
    v.insert(v.end(), {num(t.location), num(t.status), num(t.current)});
    raise(8019, g_temp, v, {0, 1, 2, 3, 4},
          format("Temperature Sensor Status Change.\nStorage system temperature sensor status changed to %d.\n",
                 t.status),
          "Unable to send temperature sensor status change trap (%d)\n");
  }
  // Statuses 2 to 6 are quiet when first seen, which covers "not configured" and "OK"; a first
  // sighting of 7 or above, such as 10 for "link down", sends at once.
  if (trapDue(box.rso_status, box.last_rso_status, 6)) {
    auto v = chassis(box);
    v.insert(v.end(), {num(box.rso_status), num(box.index)});
    raise(8025, g_rso, v, {0, 1, 2, 3},
          format("Redundant Server Option Status Change.\nStorage system redundant server option status changed to <%s>",
                 rsoStatusText(box.rso_status)),
          "Unable to send RSO status change trap (%d)\n");
  }
}

void checkStorageSystemTraps(FcaList &list) {
  for (auto &box : list.boxes) checkStorageSystemTraps(*box);
}

void checkFibreTraps(FcaList &list) {
  // The trap is never sent, but trapDue still keeps the host's last status up to date.
  for (auto &host : list.hosts)
    if (trapDue(host->status, host->last_status, 2)) trapIsSent(16021);
  // Each kind is checked over all boxes before the next kind starts, so the traps of one box are
  // not contiguous when several boxes change. Empty controller positions are skipped.
  for (auto &box : list.boxes)
    for (auto &c : box->cntlr)
      if (c) arrayControllerTraps(*box, *c);
  for (auto &box : list.boxes)
    for (auto &c : box->cntlr)
      if (c) acceleratorTraps(*box, *c);
  for (auto &box : list.boxes) logicalDriveTraps(*box);
  for (auto &box : list.boxes) physicalDriveTraps(*box);
  for (auto &box : list.boxes) spareTraps(*box);
  checkStorageSystemTraps(list);
  for (auto &box : list.boxes) backplaneTraps(*box);
}

void fca_check_traps(FcaList &list) {
  checkFibreTraps(list);
  checkTapeTraps(list);
  // Repeats the group that checkFibreTraps has already run. The first run left each last value
  // equal to its current one, so a status that has not moved since then is not reported again.
  checkStorageSystemTraps(list);
}

} // namespace fca
