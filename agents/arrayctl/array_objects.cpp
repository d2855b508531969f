// zmaarrayd's registry objects: controller, accelerator, controller performance, storage box,
// physical drive, thresholds, spare, logical drive and logical-drive performance, with their
// traps and the blink items. Every object is written only when its bytes change.
#include "array_agent.h"
#include "array_rules.h"

#include "frame.h"
#include "array_commands.h"

#include "host_path.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace zrv::arrayctl {

using namespace zrv::agents;

// Indexed by controller number, a uint8_t, so its 256 entries cover the whole range without a
// bounds check. It lives outside ArrayCtlr, so what the last poll saw survives a rebuilt
// controller list. A condition of 255 means none was computed yet, and controllerObject leaves
// such values out of its roll-up.
SlotMemory slotMemory[256];

// The counters stop at their ceiling instead of wrapping. A wrapped counter would come round to 1
// again, and acceleratorObject would then reset its memory and the other routines would skip their
// objects as in a first poll.
void ClassCounters::advance() {
  for (uint8_t *c : {&controller, &accelerator, &physical, &threshold, &logical, &box})
    if (*c < 9) ++*c;
  if (tape < 3) ++tape;
}

namespace {

constexpr uint8_t kInt = ZRV_ITEM_SIGNED, kText = ZRV_ITEM_STRING, kRaw = ZRV_ITEM_RAW, kGauge = ZRV_ITEM_GAUGE,
                  kCounter = ZRV_ITEM_UNSIGNED;

// An entry's position is the item number that controllerObject passes to setInt and setText, and
// the number its trap names. Inserting or reordering entries therefore means renumbering those
// calls and kCtlrBlinkItem as well.
constexpr ItemSpec kCtlrItems[] = {
    {"zrvDaCntlrIndex", kInt, 4},           {"zrvDaCntlrModel", kInt, 4},
    {"zrvDaCntlrFWRev", kText, 256},        {"zrvDaCntlrStndIntr", kInt, 4},
    {"zrvDaCntlrSlot", kInt, 4},            {"zrvDaCntlrCondition", kInt, 4},
    {"zrvDaCntlrProductRev", kText, 256},   {"zrvDaCntlrPartnerSlot", kInt, 4},
    {"zrvDaCntlrCurrentRole", kInt, 4},     {"zrvDaCntlrBoardStatus", kInt, 4},
    {"zrvDaCntlrPartnerBoardStatus", kInt, 4}, {"zrvDaCntlrBoardCondition", kInt, 4},
    {"zrvDaCntlrPartnerBoardCondition", kInt, 4}, {"zrvDaCntlrDriveOwnership", kInt, 4},
    {"zrvDaCntlrSerialNumber", kText, 256}, {"zrvDaCntlrRedundancyType", kInt, 4},
    {"zrvDaCntlrRedundancyError", kInt, 4}, {"zrvDaCntlrAccessModuleStatus", kInt, 4},
    {"zrvDaCntlrDaughterBoardType", kInt, 4}, {"zrvDaCntlrHwLocation", kText, 256},
    {"zrvDaCntlrNumberOfBuses", kInt, 4},   {"zrvDaCntlrBlinkTime", kCounter, 4},
};
constexpr int kCtlrBlinkItem = 21;

constexpr ItemSpec kCtlrPerfItems[] = {
    {"zrvDaCntlrPerfCntlrIndex", kInt, 4},     {"zrvDaCntlrPerfInstance", kInt, 4},
    {"zrvDaCntlrPerfSampleInterval", kInt, 4}, {"zrvDaCntlrPerfVersion", kInt, 4},
    {"zrvDaCntlrPerfCpuPercentBusy", kInt, 4}, {"zrvDaCntlrPerfCommandCount", kInt, 4},
    {"zrvDaCntlrPerfAvgLatency", kInt, 4},
};

constexpr ItemSpec kAccelItems[] = {
    {"zrvDaAccelCntlrIndex", kInt, 4}, {"zrvDaAccelStatus", kInt, 4},       {"zrvDaAccelMemory", kInt, 4},
    {"zrvDaAccelBadData", kInt, 4},    {"zrvDaAccelErrCode", kInt, 4},      {"zrvDaAccelBattery", kInt, 4},
    {"zrvDaAccelReadErrs", kCounter, 4}, {"zrvDaAccelWriteErrs", kCounter, 4}, {"zrvDaAccelCondition", kInt, 4},
    {"zrvDaAccelReadMemory", kInt, 4}, {"zrvDaAccelSerialNumber", kText, 256}, {"zrvDaAccelTotalMemory", kInt, 4},
    {"zrvDaAccelReadCachePercent", kGauge, 4}, {"zrvDaAccelWriteCachePercent", kGauge, 4},
};

constexpr ItemSpec kBoxItems[] = {
    {"zrvSsBoxCntlrIndex", kInt, 4},      {"zrvSsBoxBusIndex", kCounter, 4},
    {"zrvSsBoxType", kInt, 4},            {"zrvSsBoxModel", kText, 18},
    {"zrvSsBoxFWRev", kText, 9},          {"zrvSsBoxVendor", kText, 10},
    {"zrvSsBoxFanStatus", kInt, 4},       {"zrvSsBoxCondition", kInt, 4},
    {"zrvSsBoxTempStatus", kInt, 4},      {"zrvSsBoxSidePanelStatus", kInt, 4},
    {"zrvSsBoxFltTolPwrSupplyStatus", kInt, 4}, {"zrvSsBoxBackPlaneVersion", kInt, 4},
    {"zrvSsBoxTotalBays", kInt, 4},       {"zrvSsBoxPlacement", kInt, 4},
    {"zrvSsBoxDuplexOption", kInt, 4},    {"zrvSsBoxBoardRevision", kInt, 4},
    {"zrvSsBoxSerialNumber", kText, 25},
};

// physicalDriveObjects, kCounters and the status trap address these entries by position, so a new
// entry belongs at the end unless those numbers move too. The assertion below catches a changed
// count but not a changed order.
constexpr ItemSpec kPhysItems[] = {
    {"zrvDaPhyDrvCntlrIndex", kInt, 4},     {"zrvDaPhyDrvIndex", kInt, 4},
    {"zrvDaPhyDrvModel", kText, 256},       {"zrvDaPhyDrvFWRev", kText, 256},
    {"zrvDaPhyDrvBay", kInt, 4},            {"zrvDaPhyDrvStatus", kInt, 4},
    {"zrvDaPhyDrvFactReallocs", kInt, 4},   {"zrvDaPhyDrvUsedReallocs", kCounter, 4},
    {"zrvDaPhyDrvRefHours", kCounter, 4},   {"zrvDaPhyDrvHReads", kCounter, 4},
    {"zrvDaPhyDrvReads", kCounter, 4},      {"zrvDaPhyDrvHWrites", kCounter, 4},
    {"zrvDaPhyDrvWrites", kCounter, 4},     {"zrvDaPhyDrvHSeeks", kCounter, 4},
    {"zrvDaPhyDrvSeeks", kCounter, 4},      {"zrvDaPhyDrvHardReadErrs", kCounter, 4},
    {"zrvDaPhyDrvRecvReadErrs", kCounter, 4}, {"zrvDaPhyDrvHardWriteErrs", kCounter, 4},
    {"zrvDaPhyDrvRecvWriteErrs", kCounter, 4}, {"zrvDaPhyDrvHSeekErrs", kCounter, 4},
    {"zrvDaPhyDrvSeekErrs", kCounter, 4},   {"zrvDaPhyDrvSpinupTime", kInt, 4},
    {"zrvDaPhyDrvFunctTest1", kGauge, 4},   {"zrvDaPhyDrvFunctTest2", kGauge, 4},
    {"zrvDaPhyDrvFunctTest3", kGauge, 4},   {"zrvDaPhyDrvDrqTimeouts", kCounter, 4},
    {"zrvDaPhyDrvOtherTimeouts", kCounter, 4}, {"zrvDaPhyDrvSpinupRetries", kCounter, 4},
    {"zrvDaPhyDrvBadRecvReads", kCounter, 4}, {"zrvDaPhyDrvBadRecvWrites", kCounter, 4},
    {"zrvDaPhyDrvFormatErrs", kCounter, 4}, {"zrvDaPhyDrvPostErrs", kCounter, 4},
    {"zrvDaPhyDrvNotReadyErrs", kCounter, 4}, {"zrvDaPhyDrvReallocAborts", kCounter, 4},
    {"zrvDaPhyDrvThreshPassed", kInt, 4},   {"zrvDaPhyDrvHasMonInfo", kInt, 4},
    {"zrvDaPhyDrvCondition", kInt, 4},      {"zrvDaPhyDrvHotPlugs", kCounter, 4},
    {"zrvDaPhyDrvMediaErrs", kCounter, 4},  {"zrvDaPhyDrvHardwareErrs", kCounter, 4},
    {"zrvDaPhyDrvAbortedCmds", kCounter, 4}, {"zrvDaPhyDrvSpinUpErrs", kCounter, 4},
    {"zrvDaPhyDrvBadTargetErrs", kCounter, 4}, {"zrvDaPhyDrvLocation", kInt, 4},
    {"zrvDaPhyDrvSize", kInt, 4},           {"zrvDaPhyDrvBusFaults", kCounter, 4},
    {"zrvDaPhyDrvIrqDeglitches", kCounter, 4}, {"zrvDaPhyDrvHotPlug", kInt, 4},
    {"zrvDaPhyDrvPlacement", kInt, 4},      {"zrvDaPhyDrvBusNumber", kInt, 4},
    {"zrvDaPhyDrvSerialNum", kText, 41},    {"zrvDaPhyDrvPreFailMonitoring", kInt, 4},
    {"zrvDaPhyDrvCurrentWidth", kInt, 4},   {"zrvDaPhyDrvCurrentSpeed", kInt, 4},
    {"zrvDaPhyDrvFailureCode", kInt, 4},    {"zrvDaPhyDrvBlinkTime", kCounter, 4},
    {"zrvDaPhyDrvSmartStatus", kInt, 4},    {"zrvDaPhyDrvConfigurationStatus", kInt, 4},
    {"zrvDaPhyDrvRotationalSpeed", kInt, 4},
};
static_assert(std::size(kPhysItems) == 59);
constexpr int kPhysBlinkItem = 55;

// The counters of the first monitor page by item: byte offset and whether the value is 16 bits.
struct CounterPlace {
  int item;
  uint16_t offset;
  bool wide16;
};
// Items 8 and 21 are missing on purpose: one needs a conversion from minutes and the other comes
// from the second monitor page, so physicalDriveObjects sets them itself. Offsets do not follow
// item order; item 9 lies at 0x4C, just above item 10 at 0x48.
constexpr CounterPlace kCounters[] = {
    {6, 0x8E, false},  {7, 0x92, false},  {9, 0x4C, false},  {10, 0x48, false}, {11, 0x64, false},
    {12, 0x60, false}, {13, 0x74, false}, {14, 0x70, false}, {15, 0x50, false}, {16, 0x54, false},
    {17, 0x68, false}, {18, 0x6C, false}, {19, 0x7C, false}, {20, 0x78, false}, {25, 0x96, true},
    {26, 0x98, true},  {27, 0x9C, true},  {28, 0x9E, true},  {29, 0xA0, true},  {30, 0xA2, true},
    {31, 0xA4, true},  {32, 0xA6, false}, {33, 0xAA, false}, {37, 0xB6, false}, {38, 0xC6, true},
    {39, 0xC8, true},  {40, 0xCA, true},  {41, 0xCC, true},  {42, 0xCE, true},  {45, 0xB2, false},
    {46, 0xAE, false},
};
// These two are read from different pages: kRefMinutes from monitor[0], as a 32-bit value, and
// kSpinupTime from monitor[1], as a 16-bit one.
constexpr size_t kRefMinutes = 0x44, kSpinupTime = 0x84;

// The first two names are the object's indexes. The other 34 run parallel to the two threshold
// pages: name 2 + i belongs to word i of the flags page and dword i of the values page. For name
// 5, i is 3, so its flags are at byte 6 and its value at byte 12.
const char *const kThresholdNames[] = {
    "zrvDaPhyDrvThrCntlrIndex",      "zrvDaPhyDrvThrIndex",          "zrvDaPhyDrvThrUsedReallocs",
    "zrvDaPhyDrvThrRefHours",        "zrvDaPhyDrvThrHardReadErrs",   "zrvDaPhyDrvThrRecvReadErrs",
    "zrvDaPhyDrvThrHardWriteErrs",   "zrvDaPhyDrvThrRecvWriteErrs",  "zrvDaPhyDrvThrHSeekErrs",
    "zrvDaPhyDrvThrSeekErrs",        "zrvDaPhyDrvThrSpinupTime",     "zrvDaPhyDrvThrFunctTest1",
    "zrvDaPhyDrvThrFunctTest2",      "zrvDaPhyDrvThrFunctTest3",     "zrvDaPhyDrvThrDrqTimeouts",
    "zrvDaPhyDrvThrOtherTimeouts",   "zrvDaPhyDrvThrSpinupRetries",  "zrvDaPhyDrvThrBadRecvReads",
    "zrvDaPhyDrvThrBadRecvWrites",   "zrvDaPhyDrvThrFormatErrs",     "zrvDaPhyDrvThrPostErrs",
    "zrvDaPhyDrvThrNotReadyErrs",    "zrvDaPhyDrvThrReallocAborts",  "zrvDaPhyDrvThrHotPlugs",
    "zrvDaPhyDrvThrMediaErrs",       "zrvDaPhyDrvThrHardwareErrs",   "zrvDaPhyDrvThrAbortedCmds",
    "zrvDaPhyDrvThrSpinUpErrs",      "zrvDaPhyDrvThrBadTargetErrs",  "zrvDaPhyDrvThrViUsedReallocs",
    "zrvDaPhyDrvThrViSpinupTime",    "zrvDaPhyDrvThrViFunctTest1",   "zrvDaPhyDrvThrViFunctTest2",
    "zrvDaPhyDrvThrViFunctTest3",    "zrvDaPhyDrvThrBusFaults",      "zrvDaPhyDrvThrIrqDeglitches",
};
static_assert(std::size(kThresholdNames) == 36);
// The thresholds page (0xA2): one dword per monitored counter; the monitor-flags page (0xA4): one
// word per counter, 0x2000 = a threshold is set, 0x1000 = it was passed.
constexpr uint16_t kThresholdSet = 0x2000, kThresholdPassed = 0x1000;

constexpr ItemSpec kSpareItems[] = {
    {"zrvDaSpareCntlrIndex", kInt, 4},     {"zrvDaSparePhyDrvIndex", kInt, 4},
    {"zrvDaSpareStatus", kInt, 4},         {"zrvDaSpareReplacedDrv", kInt, 4},
    {"zrvDaSpareRebuildBlks", kCounter, 4}, {"zrvDaSpareCondition", kInt, 4},
    {"zrvDaSpareBusNumber", kInt, 4},      {"zrvDaSpareBay", kInt, 4},
    {"zrvDaSpareReplacedDrvBusNumber", kInt, 4}, {"zrvDaSpareReplacedDrvBay", kInt, 4},
    {"zrvDaSparePercentRebuild", kGauge, 4},
};

constexpr ItemSpec kLogItems[] = {
    {"zrvDaLogDrvCntlrIndex", kInt, 4},     {"zrvDaLogDrvIndex", kInt, 4},
    {"zrvDaLogDrvFaultTol", kInt, 4},       {"zrvDaLogDrvStatus", kInt, 4},
    {"zrvDaLogDrvAutoRel", kInt, 4},        {"zrvDaLogDrvRebuildBlks", kCounter, 4},
    {"zrvDaLogDrvHasAccel", kInt, 4},       {"zrvDaLogDrvAvailSpares", kRaw, 256},
    {"zrvDaLogDrvSize", kInt, 4},           {"zrvDaLogDrvPhyDrvIDs", kRaw, 256},
    {"zrvDaLogDrvCondition", kInt, 4},      {"zrvDaLogDrvPercentRebuild", kGauge, 4},
    {"zrvDaLogDrvStripeSize", kInt, 4},     {"zrvDaLogDrvOsName", kText, 256},
    {"zrvDaLogDrvBlinkTime", kCounter, 4},  {"zrvDaLogDrvSpareReplaceMap", kRaw, 256},
    {"zrvDaLogDrvRebuildingPhyDrv", kInt, 4},
};
constexpr int kLogBlinkItem = 14;

constexpr ItemSpec kLogPerfItems[] = {
    {"zrvDaLogDrvPerfCntlrIndex", kInt, 4},     {"zrvDaLogDrvPerfIndex", kInt, 4},
    {"zrvDaLogDrvPerfInstance", kInt, 4},       {"zrvDaLogDrvPerfSampleInterval", kInt, 4},
    {"zrvDaLogDrvPerfAvgQueueDepth", kGauge, 4}, {"zrvDaLogDrvPerfReads", kGauge, 4},
    {"zrvDaLogDrvPerfWrites", kGauge, 4},       {"zrvDaLogDrvPerfTotalIO", kGauge, 4},
    {"zrvDaLogDrvPerfCacheHits", kGauge, 4},    {"zrvDaLogDrvPerfCacheMisses", kGauge, 4},
    {"zrvDaLogDrvPerfReadAheadSectors", kGauge, 4}, {"zrvDaLogDrvPerfSectorsRead", kGauge, 4},
    {"zrvDaLogDrvPerfSectorsWritten", kGauge, 4},
};

// Answer places the agent reads beyond those the model names.
constexpr size_t kSubsystemSerial = 44, kSubsystemSerialLength = 32;
// The three text fields lie back to back: 40 bytes of model from 12 end at 52, where 40 bytes of
// serial number begin, and these end at 92, where 8 bytes of firmware begin. The lengths are given
// where physicalDriveObjects reads them.
constexpr size_t kIdModel = 12, kIdSerial = 52, kIdFirmware = 92, kIdTransfer = 103, kIdMoreFlags = 106,
                 kIdRpm = 116;
// Both are byte offsets. The block size is the 16-bit word at 0 and the 32-bit block count follows
// directly at byte 2, so it is not aligned and has to be read through le32.
constexpr size_t kLdSizeWord = 2, kLdBlockSize = 0;                                // identify logical drive
constexpr size_t kCfgRaid = 12, kCfgCylinders = 30, kCfgHeads = 32, kCfgSectors = 44, kCfgStripe = 50,
                 kCfgSpareMap = 52, kCfgSpareMapLong = 114;                      // configuration
// From kStReplacements on there is one byte for each of 128 drive numbers, so the table ends at
// byte 728, within the 1024 bytes of LogDrive::state.
constexpr size_t kStRemaining = ACMD_LDSTATUS_REMAINING, kStSpareStatus = ACMD_LDSTATUS_SPARE_STATUS,
                 kStRebuildingDrive = ACMD_LDSTATUS_REBUILDING_DRIVE, kStReplacements = 600,
                 kStFailedMap = ACMD_LDSTATUS_FAILED_MAP, kStFailedMapLong = 539; // logical-drive status

// Keyed by object path and holding the object's full image as last written. An entry must go
// whenever the file goes, or writeOnChange would take a recreated object with the same bytes for
// one already on disk.
std::map<std::string, std::vector<uint8_t>> lastWritten;

// The items are item numbers of `o`, so the object must already hold its new values when this is
// called; the callers set the items first and send the trap afterwards.
void sendTrap(obj *o, std::initializer_list<int32_t> items, const std::string &text, int number) {
  std::vector<int32_t> list(items);
  agent_send_trap(o, list.data(), static_cast<int>(list.size()), text.c_str(), number);
}

// pathOf("phys", {2, 5}) gives "vxa/phys.2.5". blinkSet recognises the kind of an object by this
// prefix, so a change of the scheme has to be made there too.
std::string pathOf(const char *kind, std::initializer_list<int> numbers) {
  std::string p = std::string("vxa/") + kind;
  for (int n : numbers) p += "." + std::to_string(n);
  return p;
}

// An object found on the queue, or made when `create`; prints the class's texts otherwise.
template <size_t N>
obj *objectOf(const std::string &path, const ItemSpec (&items)[N], bool create, const char *missing,
              const std::string &failed) {
  // An object already on the queue is returned whatever `create` says. `missing` is used as a
  // printf format with the path as its one argument, so it must hold exactly one %s; `failed` is
  // printed as it stands.
  if (obj *o = findObject(path)) return o;
  if (!create) {
    std::fprintf(stderr, missing, path.c_str());
    return nullptr;
  }
  obj *o = makeObject(path, true, items);
  if (!o) std::fputs(failed.c_str(), stderr);
  return o;
}

// Takes away the queued object, its file and the remembered copy together. The result of unlink is
// ignored, so calling this for an object that does not exist does no harm; acceleratorObject does
// so on each poll of an inactive controller.
void removeObject(const std::string &path) {
  if (obj *o = findObject(path)) dropObject(o);
  std::string file = zrv::hostPath("/var/spool/zorvan/storage/registry/") + path;
  unlink(file.c_str());
  forgetWritten(path);
}

// The divisor for splitting a drive number into bus and bay. With extended maps drivesPerBus comes
// straight from the identify answer and may be 0, which would make the division fail, so 7 stands
// in for it.
int dpb(const ArrayCtlr &c) { return c.drivesPerBus ? c.drivesPerBus : 7; }

// The family is bits 16 to 23 of the board id. kSecondControllerBoard, 0x7A3D409D, gives 0x3D and
// so is not one of these boards.
bool boardWithoutHotPlug(const ArrayCtlr &c) {
  const uint32_t family = (c.boardId >> 16) & 0xFF;
  return family == 1 || family == 2;
}

// readBuses stops at the first bus that does not answer, so just the entries below busesRead hold
// an answer of the latest read; those above may be zero or left from an earlier one.
bool boxOnBus(const ArrayCtlr &c, int bus) {
  return bus >= 0 && bus < c.busesRead && bus < kBuses && c.busParams[bus][boxans::kPresent] == 1;
}

// The box's hot-plug word has one bit per target on the bus: a word of 0x0005 makes targets 0 and
// 2 hot-pluggable. Without a box on the bus the answer is no.
bool hotPluggable(const ArrayCtlr &c, const PhysDrive &d) {
  if (boardWithoutHotPlug(c) || !boxOnBus(c, d.bus())) return false;
  return (le16(c.busParams[d.bus()], boxans::kHotPlug) >> d.target() & 1) != 0;
}

// ---- blinking ----

struct Blinking {
  // The object is looked up by path each time instead of being held by pointer, so an entry may
  // outlive its object; senseBlinks then drops the entry.
  std::string path;
  int item;
  uint8_t controller;
  int32_t time;      // as set (tenths of a second, the controller's unit)
  int32_t remaining; // as last sensed
  // The drive numbers whose flags were sent. The blink counts as running while the controller
  // still flags at least one of them.
  std::vector<int> drives;
};
// Holds one entry at most: blinkSet clears the list before it adds the new blink, so a blink
// started on one object ends the tracking of the one before, even on another controller.
std::vector<Blinking> blinkList;

ArrayCtlr *controllerNumbered(int number) {
  for (auto &c : controllers)
    if (c->number == number) return c.get();
  return nullptr;
}

// The set callback that makeSettable installs on blink items. It acts in phase 2 and accepts other
// phases without doing anything; -1 refuses the set. The object's path decides which drives blink,
// the command goes to the controller, and the item and the blink list change after the command has
// succeeded.
int blinkSet(int phase, obj *o, item_info *item, const void *value, int length) {
  if (phase != 2) return 0;
  if (length < 4 || !value) return -1;
  ArrayCtlr *c = o->index_count > 0 ? controllerNumbered(o->index[0]) : nullptr;
  if (!c) {
    std::fprintf(stderr, "Error in GetHostControllerHandle() slot = %d\n", o->index_count > 0 ? o->index[0] : -1);
    return -1;
  }
  // The callback gets a pointer to the item, while setInt and the blink list need its number, so
  // the number is found by comparing pointers.
  int n = 0;
  while (n < o->item_count && obj_item(o, n) != item) ++n;
  std::vector<int> drives;
  const std::string name = o->name;
  if (name.rfind("vxa/phys.", 0) == 0) {
    // The second index of a physical-drive object is its drive number. It has to be in the
    // controller's present list, since the object may name a drive that a refresh has dropped.
    int d = o->index_count > 1 ? o->index[1] : -1;
    bool found = false;
    for (auto &p : c->phys) found = found || c->driveNumber(*p) == d;
    if (!found) {
      std::fprintf(stderr, "Error in SetPhyDrvBlinkTime() slot = %d drive = %d\n", c->number, d);
      return -1;
    }
    drives.push_back(d);
  } else if (name.rfind("vxa/log.", 0) == 0) {
    // Logical-drive objects are numbered from 1 and LogDrive::number from 0, hence the added 1.
    // The list taken here includes the spares as well as the data drives.
    for (auto &l : c->logical)
      if (o->index_count > 1 && l->number + 1 == o->index[1]) drives = l->drives;
  } else {
    // Set on the controller object, the blink covers each hot-pluggable drive of the controller.
    for (auto &p : c->phys)
      if (hotPluggable(*c, *p)) drives.push_back(c->driveNumber(*p));
  }
  // The blink tracked so far is about to be replaced. Its item is set to 0 and written now,
  // because senseBlinks will no longer visit that object and its file would keep showing time
  // left.
  for (Blinking &b : blinkList) {
    if (obj *bo = findObject(b.path)) {
      setInt(bo, b.item, 0);
      writeOnChange(bo);
    }
  }
  blinkList.clear();
  int32_t time;
  std::memcpy(&time, value, sizeof time);
  // 0 and 1 both end up as a stored 0 and a sent 1. They differ in the drive flags: 0 sends them
  // set, 1 sends them cleared further down. A time of 600 is stored and sent as 600.
  const int32_t stored = time == 1 ? 0 : time;
  const int32_t sent = time == 0 ? 1 : time;
  // The time in the first (32-bit) word, 0 in the second; the drives from byte 8.
  uint8_t buffer[512] = {};
  // The word is laid out byte by byte, lowest first, so the buffer does not depend on the host's
  // byte order.
  const uint32_t word = static_cast<uint32_t>(std::max<int32_t>(sent, 0));
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(word >> (8 * i));
  // Drive d has its flag at byte 8 + d, so drive 5 sets buffer[13]. The bound keeps the flags
  // within the first 256 bytes of the buffer.
  for (int d : drives)
    if (d >= 0 && d < 256 - 8) buffer[8 + d] = 1;
  if (time == 1) std::fill(buffer + 8, buffer + sizeof buffer, 0);
  if (bmic(c->handle, ACMD_SET_DRIVE_TRAY_LEDS, 0, 0, buffer, sizeof buffer, IM_DIRECTION_OUT) != 0) return -1;
  setInt(o, n, stored);
  // `remaining` starts as the full time, which is what blinkValue reports until senseBlinks has
  // read the elapsed time. A stored 0 adds no entry, so blinkRunning becomes false.
  if (stored != 0) blinkList.push_back({o->path, n, c->number, stored, stored, drives});
  // The item was changed in memory but not written here. Dropping the remembered copy makes the
  // next writeOnChange of this object write its file whatever the bytes are.
  forgetWritten(o->path);
  return 0;
}

// Called right after makeObject, before the object is first filled. The item keeps its id, type,
// length and value storage and gains write access and blinkSet as its callback. The buffer has one
// zeroed byte more than the name field, so a name that fills the field is still terminated.
void makeSettable(obj *o, int item) {
  item_info *info = obj_item(o, item);
  char name[ZRV_ITEM_NAME_SIZE + 1] = {};
  std::memcpy(name, info->name, ZRV_ITEM_NAME_SIZE); // init_info clears the record's name first
  init_info(info->id, info, name, info->max_length, info->type, ZRV_ACCESS_RDWR, ZRV_STATE_ENABLED,
            item_value(o, item), blinkSet);
}

// The blink item of an object: the remaining time of its running blink, else 0.
int32_t blinkValue(const std::string &path) {
  for (const Blinking &b : blinkList)
    if (b.path == path) return b.remaining;
  return 0;
}

} // namespace

// The comparison covers the object's whole image, total_size bytes, not single items. A path not
// seen before gets an empty entry, which differs from any image, so its first call writes. The
// copy is replaced only when log_data returns 0, so a failed write is tried again on the next
// call.
void writeOnChange(obj *o, bool force) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(o);
  std::vector<uint8_t> now(bytes, bytes + o->total_size);
  auto &last = lastWritten[o->path];
  if (!force && last == now) return;
  if (log_data(o) == 0) last = std::move(now);
}

void forgetWritten(const std::string &path) { lastWritten.erase(path); }

bool blinkRunning() { return !blinkList.empty(); }

// Brings the tracked blink of this controller up to date and ends it once the controller has
// stopped flagging its drives. The command is not sent when no entry belongs to the controller.
void senseBlinks(ArrayCtlr &c) {
  bool any = false;
  for (const Blinking &b : blinkList) any = any || b.controller == c.number;
  if (!any) return;
  uint8_t answer[512] = {};
  // On failure the entries stay as they are, so the blink still counts as running and the next
  // call asks again.
  IM_STATUS status = bmic(c.handle, ACMD_SENSE_DRIVE_TRAY_LEDS, 0, 0, answer, sizeof answer);
  if (status != 0) {
    std::printf("BMIC SENSE Request Failed <%x> \n", static_cast<unsigned>(status));
    std::fflush(stdout);
    return;
  }
  // The set time and the time elapsed since, the answer's first two words.
  const int32_t elapsed = static_cast<int32_t>(le32(answer, 4));
  // Erasing invalidates the iterator, so the loop goes on from the one erase returns and advances
  // by itself only when the entry stays.
  for (auto it = blinkList.begin(); it != blinkList.end();) {
    if (it->controller != c.number) {
      ++it;
      continue;
    }
    bool still = false;
    // The answer's drive flags begin at byte 8 of 512, hence the limit of 504. One flag still set
    // keeps the blink alive.
    for (int d : it->drives) still = still || (d >= 0 && d < 504 && answer[8 + d] != 0);
    obj *o = findObject(it->path);
    if (!o) std::fprintf(stderr, "RemoveFromBlinkList error obj %s\n", it->path.c_str());
    if (!still || !o) {
      if (o) {
        setInt(o, it->item, 0);
        writeOnChange(o);
      }
      it = blinkList.erase(it);
      continue;
    }
    // A time of 600 with 150 elapsed leaves 150 fewer, 450. The floor of 0 covers an elapsed time
    // beyond the set time while a drive is still flagged.
    it->remaining = std::max(0, it->time - elapsed);
    setInt(o, it->item, it->remaining);
    writeOnChange(o);
    ++it;
  }
}

// ---- controller ----

void controllerObject(ArrayCtlr &c, const ClassCounters &n) {
  (void)n;
  // Uses what other routines leave behind: the accelerator and box conditions in slotMemory, as
  // last stored by acceleratorObject and storageBoxObject. In turn it sets someHotPluggable, which
  // logicalDriveObjects reads for its blink item, so the order of the calls in a poll decides how
  // fresh these values are.
  const std::string path = pathOf("ctlr", {c.number});
  obj *o = findObject(path);
  if (!o) {
    o = makeObject(path, true, kCtlrItems);
    if (!o) {
      std::fprintf(stderr, "\nController initialization failed, slot: %d\n", c.slot);
      return;
    }
    makeSettable(o, kCtlrBlinkItem);
  }
  SlotMemory &m = slotMemory[c.number];
  const bool redundant = c.redundancyPossible();
  const char letter = static_cast<char>(c.identify[40]);
  const bool isLetter = std::isalpha(static_cast<unsigned char>(letter)) != 0;
  // The condition: the worst of the logical drives and the boxes; an accelerator in trouble
  // degrades it (and the board condition).
  int32_t condition = 2;
  // Keeps the worst value seen: 4 always wins, 3 replaces 2 but not 4, and other values are
  // ignored. The sequence 3, 4, 3 ends at 4.
  auto raise = [&](int32_t v) {
    if (v == 4) condition = 4;
    else if (v == 3 && condition != 4) condition = 3;
  };
  // The condition here follows from the drive's status alone. logicalDriveObjects computes it
  // again later and may lower a good drive to degraded because of a member.
  for (auto &l : c.logical) {
    l->condition = static_cast<uint8_t>(logicalDriveCondition(l->status));
    raise(l->condition);
  }
  for (uint8_t b : m.boxCondition)
    if (b != 255) raise(b);
  int32_t boardCondition = 2;
  // The untouched value 255 counts as no trouble. Even a failed accelerator (4) takes the
  // controller no further than 3, and a condition already at 3 or 4 from drives or boxes stays.
  if (m.accelCondition == 3 || m.accelCondition == 4) {
    boardCondition = 3;
    if (condition == 2) condition = 3;
  }
  int32_t redundancyType = 2;
  if (redundant) {
    // `redundant` already means that these two bits are not both 0, so the last branch stands for
    // the value 3: kinds 1, 2 and 3 become 4, 5 and 1.
    int kind = c.identify[105] & 0x03;
    redundancyType = kind == 1 ? 4 : kind == 2 ? 5 : 1;
  }
  int32_t partner = -1;
  // Slots 10 and 11 name each other; a controller in another slot, or one that is not redundant,
  // reports -1.
  if (redundant && (c.slot == 10 || c.slot == 11)) partner = c.slot == 10 ? 11 : 10;
  // 2 is not redundant, 3 redundant and active, 4 redundant and not active. None of them is 0, so
  // a remembered role of 0 can mean that no role was recorded yet.
  const int32_t role = !redundant ? 2 : c.active ? 3 : 4;
  c.someHotPluggable = false;
  for (auto &d : c.phys) c.someHotPluggable = c.someHotPluggable || hotPluggable(c, *d);
  setInt(o, 0, c.number);
  // The revision letter takes part in finding the model. When identify byte 40 is not a letter, 0
  // is passed here and the product revision below stays empty.
  setInt(o, 1, controllerModel(c.boardId, isLetter ? letter : 0));
  setText(o, 2, answerText(c.identify + 5, 4));
  setInt(o, 3, standardInterface(c.boardId));
  setInt(o, 4, c.slot);
  setInt(o, 5, condition);
  setText(o, 6, isLetter ? std::string(1, letter) : std::string());
  setInt(o, 7, partner);
  setInt(o, 8, role);
  setInt(o, 9, 2);
  setInt(o, 10, 2);
  setInt(o, 11, boardCondition);
  setInt(o, 12, 2);
  setInt(o, 13, c.active ? 2 : 3);
  setText(o, 14, answerText(c.subsystem + kSubsystemSerial, kSubsystemSerialLength));
  setInt(o, 15, redundancyType);
  setInt(o, 16, redundancyType == 2 ? 3 : 2);
  setInt(o, 17, 2);
  setInt(o, 18, 2);
  char location[32];
  // Slot 3 reads "Slot 3", or "Slot 3b" for the second controller of a two-controller board, whose
  // slot number alone would not tell the two apart.
  std::snprintf(location, sizeof location, c.boardId == kSecondControllerBoard ? "Slot %ub" : "Slot %u", c.slot);
  setText(o, 19, location);
  setInt(o, 20, c.identify[44]);
  // -1 says that blinking is not possible because no drive is hot-pluggable; 0 says that it is
  // possible but none is running on this object.
  setInt(o, kCtlrBlinkItem, c.someHotPluggable ? blinkValue(path) : -1);
  // Sent when a controller becomes active after another role was recorded, for example from 4 to
  // 3. The first pass finds role 0 and sends nothing, so a start of the agent does not look like a
  // failover. The memory is updated after this test; doing it earlier would hide the change.
  if (m.role != 0 && role == 3 && m.role != 3) {
    char text[96];
    std::snprintf(text, sizeof text, "Controller in slot %d is now active", c.slot);
    sendTrap(o, {4, 7}, "Controller Role Changes : " + std::string(text) + "\n", 3016);
  }
  m.role = role;
  m.controllerCondition = static_cast<uint8_t>(condition);
  writeOnChange(o);
}

void controllerPerformanceObject(ArrayCtlr &c) {
  // The sample has a fixed instance number of 1, which is both the last part of the path and item
  // 1.
  const std::string path = pathOf("ctlrpf", {c.number, 1});
  obj *o = findObject(path);
  if (!o) {
    o = makeObject(path, true, kCtlrPerfItems);
    if (!o) {
      std::fprintf(stderr, "\nController Performance initialization failed,  inst: %d\n", c.number);
      return;
    }
  }
  const uint8_t *p = c.performance.data();
  setInt(o, 0, c.number);
  setInt(o, 1, 1);
  setInt(o, 2, static_cast<int32_t>(poll_time));
  if (c.performanceActive) {
    const uint32_t ticks = le32(p, 0);
    setInt(o, 3, static_cast<int32_t>(le32(p, 4)));
    setInt(o, 4, static_cast<int32_t>(le32(p, 12)));
    // A count over the sample's ticks, scaled by 10: 300 commands in 150 ticks give 20. The
    // product is formed in 64 bits so that a large count does not overflow, and a sample of 0
    // ticks yields 0 instead of a division by zero.
    setInt(o, 5, ticks ? static_cast<int32_t>(static_cast<uint64_t>(le32(p, 16)) * 10 / ticks) : 0);
    setInt(o, 6, static_cast<int32_t>(le32(p, 20)));
  } else {
    // Without monitoring the buffer holds no sample, so the four measured items show -1 instead of
    // a misleading 0.
    for (int i = 3; i <= 6; ++i) setInt(o, i, -1);
  }
  writeOnChange(o);
}

// ---- accelerator ----

void acceleratorObject(ArrayCtlr &c, const ClassCounters &n) {
  const std::string path = pathOf("accel", {c.number});
  SlotMemory &m = slotMemory[c.number];
  // A controller that is not the active one of its pair has no accelerator object; one written
  // while it was active is taken away here.
  if (!c.active) {
    removeObject(path);
    return;
  }
  // The traps depend on three stages. Counter 1 only clears the memory, 2 creates the object and
  // stores the first real values, and from 3 on new values are compared with them. Comparing at 2
  // would report a change from the cleared 0 for each value.
  if (n.accelerator < 2) {
    m.accelStatus = m.badData = m.battery = 0;
    m.accelCondition = 255;
    return;
  }
  obj *o = objectOf(path, kAccelItems, true, "\nCan't find posted write obj: %s \n",
                    "\nAccel initialization failed,  inst: " + std::to_string(c.number) + "\n");
  if (!o) return;
  const uint8_t *a = c.cache;
  const uint8_t bits = a[cacheans::kStatus], flags = a[cacheans::kFlags];
  const int32_t status = acceleratorStatus(bits);
  const int32_t badData = (flags & 0x08) ? 3 : 2;
  const int32_t battery =
      batteryStatus(le16(a, cacheans::kBatteryCount), le16(a, cacheans::kFailedBatteries), le16(a, cacheans::kChargedBatteries));
  // The last argument is whether the controller reports configured logical drives, the count in
  // identify byte 0.
  const int32_t condition = acceleratorCondition(status, battery, badData, c.identify[0] != 0);
  setInt(o, 0, c.number);
  setInt(o, 1, status);
  // One unit byte scales the three sizes in items 2, 9 and 11.
  const uint8_t unit = a[cacheans::kSizeUnit];
  setInt(o, 2, acceleratorSizeKb(le16(a, cacheans::kTotalSize), unit));
  setInt(o, 3, badData);
  setInt(o, 4, acceleratorErrorCode(flags, le16(a, cacheans::kErrorCode)));
  setInt(o, 5, battery);
  setInt(o, 6, static_cast<int32_t>(le32(a, cacheans::kReadErrors)));
  setInt(o, 7, static_cast<int32_t>(le32(a, cacheans::kWriteErrors)));
  setInt(o, 8, condition);
  setInt(o, 9, acceleratorSizeKb(le16(a, cacheans::kReadSize), unit));
  setText(o, 10, answerText(a + cacheans::kBoardSerial, cacheans::kBoardSerialWidth));
  setInt(o, 11, acceleratorSizeKb(le16(a, cacheans::kTotalMemory), unit));
  setInt(o, 12, a[cacheans::kReadPercent]);
  setInt(o, 13, a[cacheans::kWritePercent]);
  if (n.accelerator >= 3) {
    char text[160];
    if (status != m.accelStatus) {
      std::snprintf(text, sizeof text, "Accelerator Board Status Change, slot number: %d.\nStatus is now %s\n", c.slot,
                    acceleratorStatusText(bits));
      sendTrap(o, {1}, text, 3012);
    }
    if (badData != m.badData) {
      std::snprintf(text, sizeof text,
                    "Accelerator Board Bad Data, slot number : %d.\nAccelerator lost battery power. Data Loss possible.\n",
                    c.slot);
      sendTrap(o, {3}, text, 3013);
    }
    // A change to 6 sends no trap, but the value is still remembered below. A battery going from 2
    // to 6 is therefore silent, and going from 6 back to 2 counts as a change.
    if (battery != m.battery && battery != 6) {
      std::snprintf(text, sizeof text, "Accelerator Board Battery status change, slot number: %d.\nBattery failed. Status: %s.\n",
                    c.slot, batteryText(battery));
      sendTrap(o, {5}, text, 3014);
    }
  }
  // Stored after the comparisons above, which need the previous values. controllerObject picks up
  // accelCondition from here.
  m.accelStatus = status;
  m.badData = badData;
  m.battery = battery;
  m.accelCondition = static_cast<uint8_t>(condition);
  writeOnChange(o);
}

// ---- storage box ----

void storageBoxObject(ArrayCtlr &c, int bus, const ClassCounters &n) {
  // `bus` indexes busParams directly, so it must be below kBuses, and the values mean something
  // only for a bus that has answered.
  if (n.box < 2) return;
  // Box objects live in "stsys", not in "vxa", so pathOf does not fit, and the watch on removed
  // files does not cover them.
  const std::string path = "stsys/ss." + std::to_string(c.number) + "." + std::to_string(bus);
  obj *o = findObject(path);
  if (!o) o = makeObject(path, true, kBoxItems);
  if (!o) {
    std::printf("Can't get storage info., slot: %d, bus number: %d\n", c.slot, bus);
    std::fflush(stdout);
    return;
  }
  const uint8_t *b = c.busParams[bus];
  const BoxValues v = boxValues(b);
  setInt(o, 0, c.number);
  setInt(o, 1, bus);
  setText(o, 3, answerText(b + boxans::kModel, 16));
  setText(o, 4, answerText(b + boxans::kFirmware, 4));
  setText(o, 5, answerText(b + boxans::kVendor, 8));
  setInt(o, 6, v.fan);
  setInt(o, 7, v.condition);
  setInt(o, 8, v.temperature);
  setInt(o, 9, v.panel);
  setInt(o, 10, v.power);
  setInt(o, 11, v.backplaneVersion);
  setInt(o, 12, v.totalBays);
  setInt(o, 13, v.placement);
  setInt(o, 14, v.duplex);
  setInt(o, 15, b[boxans::kRevision]);
  setText(o, 16, answerText(b + boxans::kSerial, 25));
  // The memory has room for four buses. A box on a higher bus still gets its object but has no
  // part in the controller's condition.
  if (bus < 4) slotMemory[c.number].boxCondition[bus] = static_cast<uint8_t>(v.condition);
  writeOnChange(o);
}

// Works off the lists filled by refreshController and markLogicalDriveMembers. A dropped logical
// drive loses its performance sample too, and a dropped physical drive its threshold and spare
// objects; a drive that merely stopped being a spare keeps all but the spare object.
void removeDroppedObjects(ArrayCtlr &c) {
  for (int n : c.droppedLogical) {
    removeObject(pathOf("log", {c.number, n + 1}));
    removeObject(pathOf("logpf", {c.number, n + 1, 1}));
  }
  for (int d : c.droppedDrives)
    for (const char *kind : {"phys", "threshold", "spare"}) removeObject(pathOf(kind, {c.number, d}));
  for (int d : c.droppedSpares) removeObject(pathOf("spare", {c.number, d}));
  // Emptied once handled, or the next call would remove the objects of a new drive that has
  // meanwhile taken the same number.
  c.droppedLogical.clear();
  c.droppedDrives.clear();
  c.droppedSpares.clear();
}

namespace {

// Files others removed from the agent's registry directory, so that a physical drive whose file
// is gone is written again without a look at each drive's file every poll: an inotify watch on
// the directory reports each removal. Where the watch cannot be set (or events were lost), each
// drive's file is looked at.
class RemovedFiles {
public:
  ~RemovedFiles() {
    if (fd_ >= 0) close(fd_);
  }
  // Takes the removals reported since the last poll.
  void poll() {
    // Both results describe a single poll: a removal reported in this one is forgotten at the
    // next, after the drive objects had their chance to be written again.
    names_.clear();
    lookAtEach_ = false;
    const std::string directory = zrv::hostPath("/var/spool/zorvan/storage/registry/vxa");
    // The descriptor must not block, because the loop below reads until nothing is left and would
    // otherwise halt the agent there.
    if (fd_ < 0) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && watch_ < 0) {
      watch_ = inotify_add_watch(fd_, directory.c_str(), IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF);
      // What was removed before the watch began is not known: this poll looks at every file.
      lookAtEach_ = true;
    }
    // Adding the watch fails, for instance, while the directory does not exist. The descriptor is
    // kept and the next poll tries again; until then missing() looks at the files themselves.
    if (watch_ < 0) {
      lookAtEach_ = true;
      return;
    }
    // The buffer is read as inotify_event records, so it needs their alignment.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      // Once the queue is drained, a non-blocking read returns -1, which is the normal way out of
      // this loop.
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
        // After an overflow, or when the directory itself was deleted or moved, the list of names
        // can no longer be relied on to be complete, so this poll falls back to looking at each
        // file.
        if (e->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) lookAtEach_ = true;
        if (e->mask & IN_IGNORED) watch_ = -1; // the directory is gone: watch it again next poll
        if (e->len > 0) names_.insert(e->name);
        // Records vary in length: the fixed part is followed by e->len bytes of name, padding
        // included. Stepping by the fixed size alone would land in the middle of a name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }
  // Whether the object file at a registry path ("vxa/<name>") is missing.
  bool missing(const std::string &path) const {
    if (lookAtEach_) return access(zrv::hostPath("/var/spool/zorvan/storage/registry/" + path).c_str(), F_OK) != 0;
    // The events name files relative to the directory, so "vxa/phys.2.5" is looked up as
    // "phys.2.5".
    return names_.count(path.substr(path.find('/') + 1)) != 0;
  }

private:
  int fd_ = -1, watch_ = -1;
  bool lookAtEach_ = true;
  std::set<std::string> names_;
};
RemovedFiles removedFiles;

} // namespace

void takeRegistryRemovals() { removedFiles.poll(); }

// ---- physical drives, thresholds and spares ----

namespace {

// The thresholds object; whether the drive passed one of them.
bool thresholdObject(ArrayCtlr &c, PhysDrive &d, int drive, const ClassCounters &n) {
  // Computed before the counter is tested, because the caller needs the answer for the drive's
  // condition even in a poll that writes no threshold object.
  bool passed = false;
  for (int i = 0; i < 34; ++i) passed = passed || (le16(d.a4, 2 * static_cast<size_t>(i)) & kThresholdPassed);
  if (n.threshold < 2) return passed;
  const std::string path = pathOf("threshold", {c.number, drive});
  obj *o = findObject(path);
  if (!o) {
    static ItemSpec items[36];
    for (int i = 0; i < 36; ++i) items[i] = {kThresholdNames[i], kInt, 4};
    o = makeObject(path, true, items);
    if (!o) {
      std::fprintf(stderr, "\nThreshold initialization failed slot: %d, inst: %d\n", c.slot, drive);
      std::fprintf(stderr, "Can't get physical drive threshold, slot: %d, drive %d\n", c.slot, drive);
      return passed;
    }
  }
  setInt(o, 0, c.number);
  setInt(o, 1, drive);
  for (int i = 0; i < 34; ++i) {
    const bool set = le16(d.a4, 2 * static_cast<size_t>(i)) & kThresholdSet;
    // -1 marks a counter without a threshold, which keeps it apart from a threshold of 0.
    setInt(o, 2 + i, set ? static_cast<int32_t>(le32(d.a2, 4 * static_cast<size_t>(i))) : -1);
  }
  writeOnChange(o);
  return passed;
}

} // namespace

void physicalDriveObjects(ArrayCtlr &c, PhysDrive &d, const ClassCounters &n) {
  // Order matters within this method: the thresholds come first because their result enters the
  // drive's condition, and the items are set before the trap that sends some of them.
  const int drive = c.driveNumber(d);
  const std::string path = pathOf("phys", {c.number, drive});
  const bool configured = d.inLogicalDrive || d.spare;
  // A drive that belongs to no logical drive, is no spare and gave no monitor page has nothing to
  // report, so an object from earlier is removed.
  if (!configured && !d.monitorValid) {
    removeObject(path);
    return;
  }
  obj *o = findObject(path);
  bool created = false;
  if (!o) {
    o = makeObject(path, true, kPhysItems, true, &created);
    if (!o) {
      std::fprintf(stderr, "\nPhysical drive initialization failed, slot: %d, drive  %d\n", c.slot, drive);
      return;
    }
    makeSettable(o, kPhysBlinkItem);
  }
  const bool passed = thresholdObject(c, d, drive, n);
  // The object was already created above, but it is not filled or written until the counter
  // reaches 2.
  if (n.physical < 2) return;
  const uint8_t *id = d.identify;
  const uint32_t size = driveSizeMb(le16(id, 2), le32(id, 4));
  if (size == 0) return;
  bool predictive = false;
  for (int i = 0; i < 5; ++i) predictive = predictive || d.monitor[0][i] == 2;
  // The controller's failed mark outranks a predicted failure. A prediction is a value of 2 in one
  // of the first five bytes of the first monitor page.
  const int32_t status = d.status == 3 ? 3 : predictive ? 4 : 2;
  const int32_t condition = physicalDriveCondition(status, configured, passed);
  const int dp = dpb(c);
  const bool hot = hotPluggable(c, d);
  int32_t placement = boxOnBus(c, d.bus()) ? boxPlacement(c.busParams[d.bus()]) : 1;
  // The board family overrides what the box reports.
  if (boardWithoutHotPlug(c)) placement = 2;
  const uint8_t transfer = id[kIdTransfer], more = id[kIdMoreFlags];
  const bool preFail = (more & 0x03) == 0x03;
  setInt(o, 0, c.number);
  setInt(o, 1, drive);
  setText(o, 2, answerText(id + kIdModel, 40));
  setText(o, 3, answerText(id + kIdFirmware, 8));
  // drive % dp and drive / dp undo driveNumber. With 7 drives per bus, target 2 on bus 1 is drive
  // 9, which gives bay 2 here and bus number 2 in item 49, where buses count from 1.
  setInt(o, 4, drive % dp);
  setInt(o, 5, status);
  for (const CounterPlace &k : kCounters) setInt(o, k.item, monitorCounter(d.monitor[0], k.offset, k.wide16));
  // The page counts minutes and the item hours; the remainder is dropped, so 150 minutes show as
  // 2.
  setInt(o, 8, static_cast<int32_t>(le32(d.monitor[0], kRefMinutes) / 60));
  setInt(o, 21, monitorCounter(d.monitor[1], kSpinupTime, true));
  setInt(o, 34, passed ? 2 : 3);
  setInt(o, 35, d.monitorValid ? 2 : 1);
  setInt(o, 36, condition);
  setInt(o, 43, placement);
  setInt(o, 44, static_cast<int32_t>(size));
  setInt(o, 47, hot ? 2 : 3);
  setInt(o, 48, placement);
  setInt(o, 49, drive / dp + 1);
  setText(o, 50, answerText(id + kIdSerial, 40));
  setInt(o, 51, preFail ? 3 : 2);
  setInt(o, 52, (transfer & 0x04) ? 3 : 2);
  // The bits are tested from the highest speed down and the first match wins, so a byte of 0xC8,
  // with three of them set, gives 5.
  setInt(o, 53, (transfer & 0x80) ? 5 : (transfer & 0x40) ? 4 : (transfer & 0x08) ? 3 : 2);
  setInt(o, kPhysBlinkItem, hot ? blinkValue(path) : -1);
  // 1 stands for a drive that is not configured or does not have both low bits set; otherwise bit
  // 0x04 separates 3 from 2.
  setInt(o, 56, !configured || !preFail ? 1 : (more & 0x04) ? 3 : 2);
  setInt(o, 57, configured ? 2 : 3);
  setInt(o, 58, rotationalSpeed(le16(id, kIdRpm)));
  // logicalDriveObjects reads this to find degraded members, so it sees the current value only if
  // the physical drives are handled first.
  d.condition = condition;
  // previousStatus is not changed here, so as long as the two differ each call sends the trap
  // again. The text names the condition, not the status.
  if (n.physical >= 2 && d.status != d.previousStatus) {
    char text[192];
    std::snprintf(text, sizeof text,
                  "Physical Drive Status Change, slot number: %d, bus number %d drive: %d.\nStatus is now %s\n", c.slot,
                  drive / dp + 1, drive % dp, physicalDriveConditionText(condition));
    std::fputs(text, stderr);
    sendTrap(o, {5, 0, 49, 4}, text, 3018);
  }
  // A new object, or one whose file somebody removed, is written regardless of the remembered
  // copy; its bytes may be unchanged, and the comparison would then leave the file missing.
  writeOnChange(o, created || removedFiles.missing(path));
}

namespace {

bool markedFailed(const ArrayCtlr &c, const LogDrive &l, const PhysDrive &d) {
  // With extended maps there is a 16-bit word per bus; otherwise the drive number selects a bit,
  // so drive 9 is bit 9 of the dword. Drives from 32 on do not fit that map and count as not
  // failed.
  if (c.extendedMap) return d.bus() < kBuses && (le16(l.state, kStFailedMapLong + 2 * d.bus()) >> d.target() & 1);
  const int position = c.driveNumber(d);
  return position < 32 && (le32(l.state, kStFailedMap) >> position & 1);
}

// Called by logicalDriveObjects for each spare of the logical drive, with the rebuild percentage
// computed there, so both objects show the same progress.
void spareObject(ArrayCtlr &c, LogDrive &l, PhysDrive &d, int32_t percent, const ClassCounters &n) {
  if (n.logical < 2) return;
  const int drive = c.driveNumber(d);
  obj *o = objectOf(pathOf("spare", {c.number, drive}), kSpareItems, true, "\nCan't find spare drive obj: %s \n",
                    "\nSpare drive initialization failed\n");
  if (!o) return;
  // This byte describes the logical drive's spares as a whole. Only the failed-drive map tells one
  // spare from another, which is why it is tested first.
  const uint8_t spareStatus = l.state[kStSpareStatus];
  int32_t status = 1;
  if (markedFailed(c, l, d)) status = 3;
  else if (spareStatus & 0x20) status = 4;
  else if (spareStatus & 0x02) status = 5;
  else if (spareStatus & 0x04) status = 6;
  else if (spareStatus & 0x08) status = 3;
  const int dp = dpb(c);
  setInt(o, 0, c.number);
  setInt(o, 1, drive);
  setInt(o, 2, status);
  setInt(o, 3, -1);
  setInt(o, 4, status == 5 ? static_cast<int32_t>(le32(l.state, kStRemaining)) : 0);
  setInt(o, 5, 2);
  setInt(o, 6, drive / dp + 1);
  setInt(o, 7, drive % dp);
  setInt(o, 8, -1);
  setInt(o, 9, -1);
  // `percent` is itself -1 when the logical drive is neither in status 5 nor 10, so a spare with
  // nothing to rebuild also shows -1.
  setInt(o, 10, status == 4 || status == 3 ? -1 : percent);
  writeOnChange(o);
}

} // namespace

void logicalDriveObjects(ArrayCtlr &c, LogDrive &l, const ClassCounters &n) {
  // Objects number the logical drives from 1, controller answers from 0. Paths and items use
  // `number`; the cache bit below uses l.number.
  const int number = l.number + 1;
  if (n.logical < 2) return;
  const std::string path = pathOf("log", {c.number, number});
  obj *o = findObject(path);
  if (!o) {
    o = makeObject(path, true, kLogItems);
    if (!o) {
      std::fputs("\nLogical drive initialization failed\n", stderr);
      return;
    }
    makeSettable(o, kLogBlinkItem);
  }
  const uint8_t *cfg = l.config, *st = l.state;
  const uint8_t statusByte = l.status;
  const uint32_t total = le32(l.identify, kLdSizeWord);
  // In other statuses the remaining-blocks field is not reported, and both progress items show -1.
  const bool progressing = statusByte == 5 || statusByte == 10;
  const int32_t percent = progressing ? percentRebuilt(le32(st, kStRemaining), total) : -1;
  std::vector<uint8_t> ids, spares;
  bool memberDegraded = false;
  for (int drive : l.drives) {
    bool spare = false;
    for (auto &d : c.phys) {
      if (c.driveNumber(*d) != drive) continue;
      const int bus = d->bus(), target = d->target();
      // l.drives mixes data drives and spares, so the configuration's spare map is asked again to
      // sort them into the two lists. A degraded spare does not count as a degraded member.
      spare = c.extendedMap ? (le16(cfg, kCfgSpareMapLong + 2 * static_cast<size_t>(bus)) >> target & 1)
                            : (drive < 32 && (le32(cfg, kCfgSpareMap) >> drive & 1));
      memberDegraded = memberDegraded || (!spare && d->condition == 3);
    }
    (spare ? spares : ids).push_back(static_cast<uint8_t>(drive));
  }
  int32_t condition = logicalDriveCondition(statusByte);
  // A member's trouble lowers only a drive that is otherwise good, and never beyond 3; a worse
  // condition from the status itself stays.
  if (condition == 2 && memberDegraded && c.extendedMap) condition = 3;
  l.condition = static_cast<uint8_t>(condition);
  std::vector<uint8_t> replaceMap;
  // Builds pairs of a drive and the drive standing in for it, with the top bit of the table byte
  // masked off. A byte of 0x85 for drive 3 adds 3 and 5; a byte of 0 adds nothing.
  for (int drive = 0; drive < 128; ++drive) {
    const uint8_t by = st[kStReplacements + static_cast<size_t>(drive)];
    if (by == 0) continue;
    replaceMap.push_back(static_cast<uint8_t>(drive));
    replaceMap.push_back(static_cast<uint8_t>(by & 0x7F));
  }
  // The appended 0 gives setOctets at least one byte even for an empty list. The item's length is
  // then set back to the real count, so readers do not take the 0 for drive number 0; this has to
  // follow setOctets.
  auto octets = [&](int item, std::vector<uint8_t> list) {
    const size_t count = list.size();
    list.push_back(0);
    setOctets(o, item, list.data(), static_cast<int>(list.size()));
    obj_item(o, item)->length = static_cast<uint16_t>(count);
  };
  setInt(o, 0, c.number);
  setInt(o, 1, number);
  setInt(o, 2, faultTolerance(cfg[kCfgRaid]));
  setInt(o, 3, logicalDriveStatus(statusByte));
  setInt(o, 4, 0);
  setInt(o, 5, progressing ? static_cast<int32_t>(le32(st, kStRemaining)) : -1);
  setInt(o, 6, (le32(c.cache, 0) >> l.number & 1) ? 4 : 3);
  octets(7, spares);
  // Sectors × cylinders × heads, divided by 2048, which is megabytes for 512-byte blocks: 63 ×
  // 1000 × 255 is 16065000 and gives 7844.
  setInt(o, 8, static_cast<int32_t>((static_cast<uint64_t>(cfg[kCfgSectors]) * le16(cfg, kCfgCylinders) * cfg[kCfgHeads]) >> 11));
  octets(9, ids);
  setInt(o, 10, condition);
  setInt(o, 11, percent);
  // Blocks per stripe times block size, in kilobytes: 128 blocks of 512 bytes give 64.
  setInt(o, 12, static_cast<int32_t>((static_cast<uint32_t>(le16(cfg, kCfgStripe)) * le16(l.identify, kLdBlockSize)) >> 10));
  setText(o, 13, l.osName);
  setInt(o, kLogBlinkItem, c.someHotPluggable ? blinkValue(path) : -1);
  octets(15, replaceMap);
  setInt(o, 16, st[kStRebuildingDrive] & 0x7F);
  // From counter 3 on, so a drive's first object in the second poll sends nothing. As with
  // physical drives, previousStatus is left for the caller to update, and the trap repeats until
  // it is.
  if (n.logical >= 3 && statusByte != l.previousStatus) {
    char text[160];
    std::snprintf(text, sizeof text, "Logical Drive Status Change, slot number: %d, drive: %d.\nStatus is now %s\n",
                  c.slot, number, logicalDriveStatusText(statusByte));
    sendTrap(o, {3}, text, 3008);
  }
  writeOnChange(o);

  // The spares of the logical drive.
  for (int drive : spares)
    for (auto &d : c.phys)
      if (c.driveNumber(*d) == drive) spareObject(c, l, *d, percent, n);

  // Its performance sample.
  const std::string perfPath = pathOf("logpf", {c.number, number, 1});
  // Made after the logical-drive object and its spares have been written, so a failure here costs
  // only the performance sample.
  obj *p = findObject(perfPath);
  if (!p) p = makeObject(perfPath, true, kLogPerfItems);
  if (!p) {
    std::fprintf(stderr, "\nLogical drive performance monitoring initialization failed, slot: %d, inst: %d\n",
                 c.slot, number);
    return;
  }
  const uint8_t *perf = c.performance.data();
  const uint32_t ticks = le32(perf, 0);
  const size_t block = 24 + 64 * static_cast<size_t>(number);
  auto rate = [&](int dw) -> int32_t {
    // A sample without ticks, or a block that would run past the buffer, gives 0. Number 32, the
    // highest, ends at byte 2136 of 8792.
    if (ticks == 0 || block + 64 > c.performance.size()) return 0;
    // `dw` counts dwords within the drive's block, and the scaling is that of the controller's
    // sample: 50 in 100 ticks give 5.
    return static_cast<int32_t>(static_cast<uint64_t>(le32(perf, block + 4 * static_cast<size_t>(dw))) * 10 / ticks);
  };
  setInt(p, 0, c.number);
  setInt(p, 1, number);
  setInt(p, 2, 1);
  setInt(p, 3, static_cast<int32_t>(poll_time));
  // The queue depth is taken as it stands, not as a rate, so it needs its own bounds check.
  setInt(p, 4, block + 64 <= c.performance.size() ? static_cast<int32_t>(le32(perf, block + 8)) : 0);
  const int32_t reads = rate(1), writes = rate(0);
  setInt(p, 5, reads);
  setInt(p, 6, writes);
  setInt(p, 7, reads + writes);
  // Items 8 to 12 take dwords 3 to 7 of the block in order.
  for (int i = 0; i < 5; ++i) setInt(p, 8 + i, rate(3 + i));
  writeOnChange(p);
}

} // namespace zrv::arrayctl
