// zmaarrayd's tape drives: found in the controllers' non-disk maps, identified by a SCSI inquiry
// sent as a controller command (0x92), their error-counter and cleaning log pages read through the
// array driver's pass-through, one tape-drive and one tape-counter object each, with the status
// and cleaning traps.
#include "array_agent.h"
#include "array_rules.h"

#include "frame.h"
#include "storage_agent.h"

#include "array_commands.h"
#include "hwio.h"
#include "vxa_ioctl.h"
#include "zwexa_ioctl.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace zrv::arrayctl {

using namespace zrv::agents;

namespace {

constexpr uint8_t kInt = ZRV_ITEM_SIGNED, kText = ZRV_ITEM_STRING, kCounter = ZRV_ITEM_UNSIGNED;

constexpr ItemSpec kTapeItems[] = {
    {"zrvDaTapeDrvCntlrIndex", kInt, 4},   {"zrvDaTapeDrvBusIndex", kInt, 4},
    {"zrvDaTapeDrvScsiIdIndex", kInt, 4},  {"zrvDaTapeDrvLunIndex", kInt, 4},
    {"zrvDaTapeDrvName", kText, 129},      {"zrvDaTapeDrvSerialNumber", kText, 65},
    {"zrvDaTapeDrvFwRev", kText, 9},       {"zrvDaTapeDrvStatus", kInt, 4},
    {"zrvDaTapeDrvCondition", kInt, 4},    {"zrvDaTapeDrvFwSubtype", kInt, 4},
    {"zrvDaTapeDrvType", kInt, 4},         {"zrvDaTapeDrvCleanReq", kInt, 4},
    {"zrvDaTapeDrvCleanTapeRepl", kInt, 4}, {"zrvDaTapeDrvCleanTapeCount", kInt, 4},
    {"zrvDaTapeDrvLibraryDrive", kInt, 4}, {"zrvDaTapeDrvMagSize", kInt, 4},
    {"zrvDaTapeDrvHotPlug", kInt, 4},      {"zrvDaTapeDrvPlacement", kInt, 4},
};
constexpr ItemSpec kCounterItems[] = {
    {"zrvDaTapeCountersCntlrIndex", kInt, 4},       {"zrvDaTapeCountersBusIndex", kInt, 4},
    {"zrvDaTapeCountersScsiIdIndex", kInt, 4},      {"zrvDaTapeCountersLunIndex", kInt, 4},
    {"zrvDaTapeCountersReWrites", kCounter, 4},     {"zrvDaTapeCountersReReads", kCounter, 4},
    {"zrvDaTapeCountersTotalErrors", kCounter, 4},  {"zrvDaTapeCountersTotalCorrectable", kCounter, 4},
    {"zrvDaTapeCountersTotalBytes", kCounter, 4},
};

// The special inquiry (0x92, 802 bytes): sections at 4 and 270, data from 10 of each: the
// standard inquiry (type, vendor at 8, product at 16, revision at 32, firmware subtype at 36) and
// the unit serial number (from 4).
constexpr size_t kInquiry = 4 + 10, kSerialPage = 270 + 10 + 4;

const char *const kStatusTexts[] = {"OK", "DEGRADED", "FAILED", "OFFLINE", "MISSING WAS OK", "MISSING WAS OFFLINE"};
const char *statusText(int32_t status) { return status >= 2 && status <= 7 ? kStatusTexts[status - 2] : "OFFLINE"; }

// What one controller number remembers: the last non-disk maps and, per bus and target, the last
// status and cleaning words (indexed by controller number: 256 entries, as numbers reach slot + 0x40).
struct TapeMemory {
  bool seen = false;
  uint16_t maps[kBuses] = {};
  int32_t status[kBuses][16] = {}, cleanRequired[kBuses][16] = {}, cleanReplace[kBuses][16] = {};
};
TapeMemory memory[256];

void sendTrap(obj *o, bool withStatus, const std::string &text, int number) {
  std::vector<int32_t> items{0, 1, 2, 3};
  if (withStatus) items.push_back(7);
  agent_send_trap(o, items.data(), static_cast<int>(items.size()), text.c_str(), number);
}

// The controller's control node: the node of the current-generation driver (zwexa) or of the
// older one (vxa) whose PCI function sits in the controller's slot.
struct ControllerNode {
  int fd = -1;
  bool older = false;
};

template <typename PciInfo>
int nodeInSlot(const char *format, unsigned long pciRequest, int controllers, uint8_t slot) {
  for (int n = 0; n < controllers; ++n) {
    char path[64];
    std::snprintf(path, sizeof path, format, n, 0);
    int fd = hwio_open(path, O_RDWR);
    if (fd < 0) continue;
    PciInfo pci{};
    if (hwio_ioctl(fd, pciRequest, &pci) == 0 && lookupSlot(pci.bus, pci.dev_fn >> 3, false) == slot) return fd;
    hwio_close(fd);
  }
  return -1;
}

ControllerNode controllerNode(const ArrayCtlr &c) {
  ControllerNode node;
  node.fd = nodeInSlot<zwexa_pci_info_struct>(ZWEXA_NODE_FORMAT, ZWEXA_GETPCIINFO, ZWEXA_MAX_CONTROLLERS, c.slot);
  if (node.fd < 0) {
    node.fd = nodeInSlot<vxa_pci_info_struct>(VXA_NODE_FORMAT, VXAGETPCIINFO,
                                              VXA_MAX_CONTROLLERS, c.slot);
    node.older = node.fd >= 0;
  }
  return node;
}

// The LOG SENSE command block of one page: page control 1, 1,024 bytes.
constexpr uint16_t kLogLength = 1024;
void logSenseCdb(uint8_t *cdb, uint8_t page) {
  cdb[0] = 0x4D;
  cdb[2] = static_cast<uint8_t>(0x40 | (page & 0x3F));
  cdb[7] = kLogLength >> 8;
  cdb[8] = kLogLength & 0xFF;
}

// Through the older driver: its pass-through request carrying controller command 0x91, the SCSI
// pass-through to a device: `blk` the device's bus (bits 8-15) and target (bits 0-7), `blk_cnt`
// the command block's length, the command block at the start of the data, which the page replaces.
bool olderLogSense(int fd, int bus, int target, uint8_t page, std::vector<uint8_t> &answer) {
  static_assert(kLogLength <= VXA_DATA_SIZE, "the page fits the request's data");
  vxa_ioctl_t cmd{};
  cmd.cmd = 0x91;
  cmd.unit = 0x80;
  cmd.blk = static_cast<uint32_t>(bus) << 8 | static_cast<uint32_t>(target);
  cmd.blk_cnt = 10;
  logSenseCdb(cmd.c, page);
  if (hwio_ioctl(fd, VXAPASSTHRU, &cmd) != 0 || cmd.rcode != 0) return false;
  std::memcpy(answer.data(), cmd.c, kLogLength);
  return true;
}

// LOG SENSE of one page at bus and target, through the array driver's pass-through on the
// controller's node.
bool logSense(const ControllerNode &node, int bus, int target, uint8_t page, std::vector<uint8_t> &answer) {
  answer.assign(kLogLength, 0);
  const int fd = node.fd;
  if (fd < 0) return false;
  if (node.older) return olderLogSense(fd, bus, target, page, answer);
  IOCTL_Command_struct cmd{};
  cmd.LUN_info.addr[2] = static_cast<uint8_t>(bus);
  cmd.LUN_info.addr[3] = static_cast<uint8_t>(target);
  cmd.Request.CDBLen = 10;
  cmd.Request.Type = ZWEXA_TYPE_BYTE(ZWEXA_TYPE_CMD, ZWEXA_ATTR_SIMPLE, ZWEXA_XFER_READ);
  logSenseCdb(cmd.Request.CDB, page);
  cmd.buf_size = kLogLength;
  cmd.buf = answer.data();
  return hwio_ioctl(fd, ZWEXA_PASSTHRU, &cmd) == 0 && cmd.error_info.ScsiStatus == 0 &&
         cmd.error_info.CommandStatus == 0;
}

int32_t param(const std::vector<uint8_t> &page, bool read, uint16_t code) {
  int32_t v = -1;
  if (read && !readLogParam(page.data(), page.size(), code, v)) v = -1;
  return read ? v : 0;
}

void tapeRemoved(ArrayCtlr &c, int busIndex, int target) {
  const int b = busIndex + 1;
  const std::string path = "vxa/tapedrv." + std::to_string(c.number) + "." + std::to_string(b) + "." +
                           std::to_string(target) + ".0";
  obj *o = findObject(path);
  if (!o) {
    std::fputs("The device reported to have been removed was never present\n", stderr);
    return;
  }
  const int32_t status = getInt(o, 7) == 2 ? 6 : 7;
  setInt(o, 7, status);
  setInt(o, 8, 4);
  memory[c.number].status[busIndex][target] = status;
  char text[192];
  std::snprintf(text, sizeof text,
                "Tape Drive Status Change, slot number: %d, bus numner: %d, drive ID: %d.\nStatus is now %s\n", c.slot,
                b - 1, target, statusText(status));
  sendTrap(o, true, text, 3022);
  writeOnChange(o);
}

void tapeDrive(ArrayCtlr &c, const ControllerNode &node, int busIndex, int target, const ClassCounters &n) {
  uint8_t answer[802] = {};
  const uint32_t details = static_cast<uint32_t>(target | target >> 8) << 24;
  if (bmic(c.handle, ACMD_SPECIAL_INQUIRY, details, 0, answer, sizeof answer) != 0) return;
  // The older driver takes the bare target as well; its answer, when it gives one, stands.
  if (node.older) {
    uint8_t again[802] = {};
    if (bmic(c.handle, ACMD_SPECIAL_INQUIRY, static_cast<uint32_t>(target), 0, again, sizeof again) == 0)
      std::memcpy(answer, again, sizeof answer);
  }
  if ((answer[kInquiry] & 0x1F) != 1) return; // not a tape drive
  if (n.tape < 2) return;
  const int b = busIndex + 1;
  const std::string suffix = std::to_string(c.number) + "." + std::to_string(b) + "." + std::to_string(target) + ".0";
  obj *o = findObject("vxa/tapedrv." + suffix);
  if (!o) o = makeObject("vxa/tapedrv." + suffix, true, kTapeItems);
  if (!o) {
    std::fputs("Tape drive initialization failed\n", stderr);
    std::fprintf(stderr, "Slot: %d, Bus: %d, SCSI ID: %d\n", c.slot, b, target);
    return;
  }
  const std::string name = answerText(answer + kInquiry + 8, 8) + " " + answerText(answer + kInquiry + 16, 16);
  std::vector<uint8_t> writes, reads, cleaning;
  const bool haveWrites = logSense(node, busIndex, target, 0x02, writes);
  int32_t status = haveWrites ? 2 : 5, cleanRequired = 3, cleanReplace = 3, cleanCount = 0;
  if (haveWrites && logSense(node, busIndex, target, 0x3E, cleaning)) {
    int32_t flags = 0;
    if (readLogParam(cleaning.data(), cleaning.size(), 1, flags)) {
      cleanReplace = (flags & 0x01) ? 2 : 3;
      cleanRequired = (flags & 0x06) ? 2 : 3;
    }
    if (!readLogParam(cleaning.data(), cleaning.size(), 3, cleanCount)) cleanCount = 0;
  }
  if (!haveWrites)
    std::fprintf(stderr, "Unable to read log sense page 0x%x for device at \t\t\tSCSI ID:%d, bus:%d\n", 2, target, b);
  const int32_t condition = status >= 4 && status <= 7                      ? 4
                            : cleanRequired == 2 || cleanReplace == 2       ? 3
                            : status == 1                                   ? 1
                                                                            : 2;
  int32_t hotPlug = 1, placement = 1;
  if (busIndex < c.busesRead && c.busParams[busIndex][boxans::kPresent] == 1 &&
      (le16(c.busParams[busIndex], boxans::kHotPlug) >> target & 1)) {
    const uint8_t letter = c.busParams[busIndex][boxans::kCode + 3];
    hotPlug = 2;
    placement = letter == 'E' ? 3 : letter == 'I' ? 2 : 1;
  }
  setInt(o, 0, c.number);
  setInt(o, 1, b);
  setInt(o, 2, target);
  setInt(o, 3, 0);
  setText(o, 4, name);
  setText(o, 5, answerText(answer + kSerialPage, 40));
  setText(o, 6, answerText(answer + kInquiry + 32, 4));
  setInt(o, 7, status);
  setInt(o, 8, condition);
  setInt(o, 9, answer[kInquiry + 36]);
  setInt(o, 10, name == "ZORVAN AIT 50" ? 15 : 1);
  setInt(o, 11, cleanRequired);
  setInt(o, 12, cleanReplace);
  setInt(o, 13, cleanCount);
  setInt(o, 14, 3);
  setInt(o, 15, -1);
  setInt(o, 16, hotPlug);
  setInt(o, 17, placement);
  TapeMemory &m = memory[c.number];
  int32_t &lastStatus = m.status[busIndex][target], &lastRequired = m.cleanRequired[busIndex][target],
          &lastReplace = m.cleanReplace[busIndex][target];
  if (n.tape > 2 && lastStatus != 0) {
    char text[192];
    if (status != lastStatus) {
      std::snprintf(text, sizeof text,
                    "Tape Drive Status Change, slot number: %d, bus numner: %d, drive ID: %d.\nStatus is now %s\n",
                    c.slot, b - 1, target, statusText(status));
      sendTrap(o, true, text, 3022);
    }
    if (cleanRequired != lastRequired && cleanRequired == 2) {
      std::snprintf(text, sizeof text, "Tape Drive Cleaning Required, slot number: %d, bus number: %d, drive ID: %d\n",
                    c.slot, b - 1, target);
      sendTrap(o, false, text, 3023);
    }
    if (cleanReplace != lastReplace && cleanReplace == 2) {
      std::snprintf(text, sizeof text,
                    "Tape Drive Cleaning Tape Needs Replacing, slot number: %d, bus number: %d, drive ID: %d\n", c.slot,
                    b - 1, target);
      sendTrap(o, false, text, 3024);
    }
  }
  lastStatus = status;
  lastRequired = cleanRequired;
  lastReplace = cleanReplace;
  writeOnChange(o);

  // The counters from the write- and read-error pages.
  obj *k = findObject("vxa/tapecnt." + suffix);
  if (!k) k = makeObject("vxa/tapecnt." + suffix, true, kCounterItems);
  if (!k) {
    std::fputs("Tape Counters initialization failed\n", stderr);
    return;
  }
  const bool haveReads = haveWrites && logSense(node, busIndex, target, 0x03, reads);
  auto sum = [](int32_t a, int32_t b2) { return a < 0 || b2 < 0 ? -1 : a + b2; };
  setInt(k, 0, c.number);
  setInt(k, 1, b);
  setInt(k, 2, target);
  setInt(k, 3, 0);
  setInt(k, 4, param(writes, haveWrites, 2));
  setInt(k, 5, param(reads, haveReads, 2));
  setInt(k, 6, sum(sum(param(writes, haveWrites, 3), param(writes, haveWrites, 6)),
                   sum(param(reads, haveReads, 3), param(reads, haveReads, 6))));
  setInt(k, 7, 0);
  setInt(k, 8, sum(param(writes, haveWrites, 5), param(reads, haveReads, 5)));
  writeOnChange(k);
}

} // namespace

void tapeObjects(ArrayCtlr &c, const ClassCounters &n) {
  uint16_t maps[kBuses] = {};
  if (c.extendedMap) {
    for (int bus = 0; bus < kBuses; ++bus) maps[bus] = le16(c.identify, 86 + 2 * static_cast<size_t>(bus));
  } else {
    // One 32-bit map, all on the first bus; targets above 15 are not addressable here.
    maps[0] = static_cast<uint16_t>(le32(c.identify, 31));
  }
  TapeMemory &m = memory[c.number];
  bool any = false;
  for (uint16_t map : maps) any = any || map != 0;
  c.tapePresent = any;
  if (n.tape > 2 && m.seen)
    for (int bus = 0; bus < kBuses; ++bus)
      for (int t = 0; t < 16; ++t)
        if (t != 7 && (m.maps[bus] >> t & 1) && !(maps[bus] >> t & 1)) tapeRemoved(c, bus, t);
  std::memcpy(m.maps, maps, sizeof maps);
  m.seen = true;
  if (!any) return;
  const ControllerNode node = controllerNode(c);
  for (int bus = 0; bus < kBuses; ++bus)
    for (int t = 0; t < 16; ++t)
      if (maps[bus] >> t & 1) tapeDrive(c, node, bus, t, n);
  if (node.fd >= 0) hwio_close(node.fd);
}

} // namespace zrv::arrayctl
