// Texts of controller events: the controller's description, the device location and the message
// line of each class and code.
#include "eventd.h"
#include "eventd_internal.h"
#include "infomgr_client.h"
#include "array_commands.h"

#include "hwio.h"
#include "zwexa_ioctl.h"

#include <fcntl.h>
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char *const kStatusNames[] = {"OK",
                                    "FAILED",
                                    "NOT CONFIGURED",
                                    "INTRIM RECOVERY MODE",
                                    "READY FOR RECOVERY",
                                    "RECOVERING",
                                    "WRONG PHYSICAL DRIVE REPLACED",
                                    "PHYSICAL DRIVE NOT PROPERLY CONNECTED",
                                    "HARDWARE IS OVERHEATING",
                                    "HARDWARE HAS OVERHEATED",
                                    "EXPANDING",
                                    "NOT YET AVAILABLE",
                                    "QUEUED FOR EXPANSION",
                                    "UNKNOWN"};

template <size_t N> void put(char (&field)[N], const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(field, N, format, args);
  va_end(args);
}

uint16_t word(const controller_event &e, unsigned n) {
  return uint16_t(e.data[2 * n] | (e.data[2 * n + 1] << 8));
}

bool supportedKind(uint32_t kind) { return kind == EVQ_KIND_ARRAY || kind == EVQ_KIND_FIBRE; }

// Identify physical drive (BMIC 0x15, 116 bytes) with the drive number in the top byte: true when
// the answer names a drive (a block size of 1-1024 at byte 2 and a block count at byte 4). A drive
// that was pulled answers nothing, or an empty record while a logical drive still names it.
bool identifyDrive(IM_HANDLE handle, uint32_t kind, uint8_t drive, uint8_t *answer) {
  if (!supportedKind(kind)) return false;
  std::memset(answer, 0, 116);
  if (evd::bmicIn(handle, 0x15, uint32_t(drive) << 24, answer, 116) != 0) return false;
  const unsigned blockSize = answer[2] | answer[3] << 8;
  const bool blocks = answer[4] | answer[5] | answer[6] | answer[7];
  return blockSize > 0 && blockSize <= 1024 && blocks;
}

// The bus and target a drive number stands for, by the controller's geometry (identify controller:
// byte 53 drives per bus when bit 7 of byte 41 is set, else 7): the number's low seven bits are the
// drive's position, bus × drives per bus + target. False when the controller does not answer.
bool driveNumberAddress(IM_HANDLE handle, uint32_t kind, uint8_t drive, int *bus, int *target) {
  uint8_t identify[512] = {};
  if (!supportedKind(kind) || evd::bmicIn(handle, 0x11, 0, identify, sizeof identify) != 0) return false;
  const unsigned perBus = (identify[41] & 0x80) && identify[53] ? identify[53] : 7;
  const unsigned position = drive & 0x7F;
  *bus = int(position / perBus);
  *target = int(position % perBus);
  return true;
}

// The drive's bus and target: from its identify answer, else (a drive no longer there) from the
// drive number the event carries.
bool driveAddress(IM_HANDLE handle, uint32_t kind, uint8_t drive, int *bus, int *target) {
  uint8_t answer[116];
  if (identifyDrive(handle, kind, drive, answer)) {
    *bus = answer[0];
    *target = answer[1];
    return true;
  }
  return driveNumberAddress(handle, kind, drive, bus, target);
}

// "SCSI Port %d ID %d" with the drive's bus + 1 and target id.
void scsiPortText(char (&out)[64], IM_HANDLE handle, uint32_t kind, uint8_t drive) {
  int bus = 0, target = 0;
  evd::drive_scsi_address(handle, kind, drive, &bus, &target);
  put(out, "SCSI Port %d ID %d", bus + 1, target);
}

// Location of the fan, temperature, power-supply and door rows.
void boxPortText(char (&out)[64], const controller_event &e, uint32_t style) {
  if (style == EVD_STYLE_BOX)
    put(out, "Box %d Port %d", word(e, 2), word(e, 0));
  else
    put(out, "Port %d", word(e, 0));
}

} // namespace

namespace evd {

int64_t bmicIn(IM_HANDLE handle, uint8_t command, uint32_t details, void *buffer, uint32_t size) {
  INFOMGR_BMIC_REQUEST rq{};
  rq.bCommand = command;
  rq.dwDetails = details;
  rq.pIOBuffer = buffer;
  rq.dwIOBufferSize = size;
  uint32_t sizeWord = INFOMGR_BMIC_REQUEST_SIZE_SHORT;
  return infomgr_control(handle, IM_CONTROL_BMIC, IM_DIRECTION_IN, &rq, &sizeWord, 0, 0);
}

void drive_scsi_address(IM_HANDLE handle, uint32_t kind, uint8_t drive, int *bus, int *target) {
  int b = 0, t = 0;
  if (!driveAddress(handle, kind, drive, &b, &t)) return;
  *bus = b;
  *target = t;
}

int drive_port_number(IM_HANDLE handle, uint32_t kind, uint8_t drive) {
  int bus = 0, target = 0;
  if (!driveAddress(handle, kind, drive, &bus, &target)) return 0;
  return bus + 1;
}

int controller_slot(IM_HANDLE handle) {
  IM_HOST_DEVICE_INFO info{};
  if (get_object_info(handle, IM_INFO_HOST_DEVICE, &info) != IM_STATUS_SUCCESS) return -1;
  return info.wSlotNumber;
}

bool inquiry(IM_HANDLE handle, uint8_t *data96) {
  uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
  uint8_t sense[128] = {};
  std::memset(data96, 0, 96);
  INFOMGR_SCSI_REQUEST rq{};
  rq.pCDB = cdb;
  rq.bCDBSize = 6;
  rq.pIOBuffer = data96;
  rq.dwIOBufferSize = 96;
  rq.pSCSIResult = sense;
  rq.dwSCSIResultSize = sizeof sense;
  uint32_t sizeWord = INFOMGR_SCSI_REQUEST_SIZE;
  return InfoMgrControlObject(handle, IM_CONTROL_SCSI, IM_DIRECTION_IN, &rq, &sizeWord, 0, 0) ==
         IM_STATUS_SUCCESS;
}

bool is_array_controller_target(IM_HANDLE handle) {
  uint8_t data[96];
  return inquiry(handle, data) && (data[0] & 0x1F) == 0x0C;
}

// The zwexa pass-through command of the daemon: LUN address, CDB, a read of `length` bytes.
static int zwexaRead(int fd, const uint8_t lun[8], const uint8_t *cdb, uint8_t cdbLength,
                     uint8_t *buffer, uint16_t length) {
  IOCTL_Command_struct c{};
  std::memcpy(c.LUN_info.addr, lun, 8);
  c.Request.CDBLen = cdbLength;
  c.Request.Type = ZWEXA_TYPE_BYTE(ZWEXA_TYPE_CMD, ZWEXA_ATTR_SIMPLE, ZWEXA_XFER_READ);
  std::memcpy(c.Request.CDB, cdb, 16);
  c.buf_size = length;
  c.buf = buffer;
  int rc = hwio_ioctl(fd, ZWEXA_PASSTHRU, &c);
  return rc == 0 && c.error_info.ScsiStatus == 0 && c.error_info.CommandStatus == 0 ? 0 : -1;
}

int find_zwexa_node_for_lun(const uint8_t lun[8]) {
  constexpr uint16_t kReportSize = 8008;
  constexpr unsigned kMaxEntries = (kReportSize - 8) / 8;
  std::vector<uint8_t> report(kReportSize);
  for (int n = 0; n < ZWEXA_MAX_CONTROLLERS; ++n) {
    char path[64];
    std::snprintf(path, sizeof path, ZWEXA_NODE_FORMAT, n, 0);
    int fd = hwio_open(path, O_RDONLY);
    if (fd < 0) return -1;
    uint8_t cdb[16] = {0xC3};
    cdb[6] = uint8_t(kReportSize >> 24);
    cdb[7] = uint8_t(kReportSize >> 16);
    cdb[8] = uint8_t(kReportSize >> 8);
    cdb[9] = uint8_t(kReportSize);
    const uint8_t zero[8] = {};
    std::fill(report.begin(), report.end(), 0);
    unsigned entries = 0;
    if (zwexaRead(fd, zero, cdb, 12, report.data(), kReportSize) == 0) {
      uint32_t listLength = (uint32_t(report[0]) << 24) | (uint32_t(report[1]) << 16) |
                            (uint32_t(report[2]) << 8) | report[3];
      entries = std::min<unsigned>(listLength / 8, kMaxEntries); // never past the buffer
    }
    for (unsigned i = 0; i < entries; ++i) {
      uint8_t entry[8];
      std::memcpy(entry, report.data() + 8 + 8 * i, 8);
      entry[3] &= uint8_t(~0x30);
      if (std::memcmp(entry, lun, 8) == 0) return fd;
    }
    hwio_close(fd);
  }
  return -1;
}

void get_chassis_name(IM_HANDLE handle, uint32_t kind, const uint8_t lun[8], char name[33]) {
  std::memset(name, 0, 33);
  uint8_t answer[512] = {};
  bool remote = std::any_of(lun, lun + 8, [](uint8_t b) { return b != 0; });
  if (kind == EVQ_KIND_ARRAY && remote) {
    int fd = find_zwexa_node_for_lun(lun);
    if (fd < 0) return;
    uint8_t cdb[16] = {ACMD_BLOCK_READ};
    cdb[6] = ACMD_SENSE_CONTROLLER_PARAMETERS;
    cdb[7] = 512 >> 8;
    cdb[8] = 512 & 0xFF;
    int rc = zwexaRead(fd, lun, cdb, 0, answer, 512);
    hwio_close(fd);
    if (rc != 0) return;
  } else if (bmicIn(handle, 0x64, 0, answer, 512) != 0) {
    return;
  }
  std::memcpy(name, answer + 82, 32);
}

} // namespace evd

using evd::drive_scsi_address;

extern "C" const char *logical_drive_status_name(unsigned status) {
  return status < 14 ? kStatusNames[status] : "UNKNOWN";
}

namespace {

// An event an array controller hands out for a storage box behind it carries that box
// controller's LUN address.
bool fromBoxBehind(const event_text_record &rec, const controller_event &e) {
  return rec.kind == EVQ_KIND_ARRAY && std::any_of(e.lun, e.lun + 8, [](uint8_t b) { return b != 0; });
}

// The controller's description and location style.
void describeController(IM_HANDLE handle, const controller_event &e, event_text_record &rec) {
  char name[33];
  if (fromBoxBehind(rec, e)) {
    // The event is the box's, not the asked controller's: it is told as the box's chassis, and
    // its drives by the box and bay its own data give (the asked controller's identify answers
    // would name one of its own drives).
    rec.slot = -1;
    rec.style = EVD_STYLE_BOX;
    evd::get_chassis_name(handle, rec.kind, e.lun, name);
    std::memcpy(rec.chassis, name, 32);
    put(rec.description, "chassis %.32s", name);
    return;
  }
  if (rec.kind == EVQ_KIND_ARRAY) {
    rec.slot = evd::controller_slot(handle);
    if (rec.slot == -1)
      put(rec.description, "Array Controller in slot [Unknown]");
    else if (rec.slot == 0)
      put(rec.description, "Embedded Array Controller");
    else
      put(rec.description, "Array Controller in slot %d", rec.slot);
    return;
  }
  // A controller behind a fibre host controller: its chassis and its INQUIRY product.
  rec.slot = -1;
  evd::get_chassis_name(handle, rec.kind, e.lun, name);
  std::memcpy(rec.chassis, name, 32);
  uint8_t data[96];
  if (evd::inquiry(handle, data) && strncasecmp(reinterpret_cast<char *>(data + 8), "ZORVAN", 6) == 0) {
    const char *product = reinterpret_cast<const char *>(data + 16);
    if (std::strncmp(product, "ARRAY CONTROLLER", 16) == 0)
      rec.style = EVD_STYLE_ARRAY_CONTROLLER;
    else if (std::strncmp(product, "WRA2200", 7) == 0 ||
             std::strncmp(product, "KELDA ARRAY CL", 14) == 0 ||
             std::strncmp(product, "KA-C7300", 8) == 0)
      rec.style = EVD_STYLE_BOX;
  }
  put(rec.description, "chassis %.32s", name);
}

// A drive of the asked array controller itself, located through its identify answers.
bool ownDrive(const event_text_record &rec) { return rec.kind == EVQ_KIND_ARRAY && rec.style == EVD_STYLE_PLAIN; }

const char *insertedOrRemoved(const controller_event &e) { return e.detail ? "inserted" : "removed"; }

void hotPlug(IM_HANDLE h, const controller_event &e, event_text_record &rec) {
  const uint8_t *d = e.data;
  switch (e.code) {
  case 0:
    if (ownDrive(rec))
      scsiPortText(rec.location, h, rec.kind, d[4]);
    else if (rec.style == EVD_STYLE_BOX)
      put(rec.location, "Box %d Bay %d", d[6], d[5]);
    else if (rec.style == EVD_STYLE_ARRAY_CONTROLLER)
      scsiPortText(rec.location, h, rec.kind, d[0]);
    put(rec.message, "Hot-plug drive %s: %s of %s\n", insertedOrRemoved(e), rec.location,
        rec.description);
    return;
  case 1:
  case 2:
  case 3: {
    static const char *const kUnits[] = {"Redundant Power Supply", "External Fan", "UPS"};
    unsigned port = word(e, 0), id = word(e, 1), box = word(e, 2);
    if (rec.style == EVD_STYLE_BOX && e.code != 3)
      put(rec.location, "Box %u Port %u ID %u", box, port, id);
    else
      put(rec.location, "SCSI Port %u ID %u", port, id);
    put(rec.message, "%s %s: %s of %s\n", kUnits[e.code - 1], insertedOrRemoved(e), rec.location,
        rec.description);
    return;
  }
  case 5:
    if (ownDrive(rec))
      scsiPortText(rec.location, h, rec.kind, d[4]);
    else
      put(rec.location, "Box %d Bay %d", d[6], d[5]);
    put(rec.message, "Hot-plug non-disk device %s: %s of %s\n", insertedOrRemoved(e),
        rec.location, rec.description);
    return;
  default:
    return; // 1/4 and others keep the controller's own text
  }
}

void environment(const controller_event &e, event_text_record &rec) {
  unsigned unit = word(e, 1);
  const char *loc = rec.location, *desc = rec.description;
  if (e.event_class == 2 && e.code == 2) {
    boxPortText(rec.location, e, rec.style);
    static const char *const kFan[] = {
        "Fan %u of storage device on %s of %s, \t\t\t\t\thas reported a fault.\n",
        "Fan %u of storage device on %s of %s, \t\t\t\t\tis running in a degraded condition.\n",
        "Fan %u of storage device on %s of %s, \t\t\t\t\tis now operational.\n"};
    if (e.detail < 3) put(rec.message, kFan[e.detail], unit, loc, desc);
    return;
  }
  switch (e.code) {
  case 0: {
    boxPortText(rec.location, e, rec.style);
    static const char *const kSensor[] = {
        "Sensor %u of storage device on %s of %s, \t\t\t\t\tis reporting the internal temperature "
        "has exceeded the preset limit.\n",
        "Sensor %u of storage device on %s of %s, \t\t\t\t\tis reporting the internal temperature "
        "is nearing the preset limit.\n",
        "Sensor %u of storage device on %s of %s, \t\t\t\t\tis now reporting temperature OK.\n"};
    if (e.detail < 3) put(rec.message, kSensor[e.detail], unit, loc, desc);
    return;
  }
  case 1:
    boxPortText(rec.location, e, rec.style);
    if (e.detail == 0)
      put(rec.message, "Redundant power suply %u of storage device on %s of %s has reported a fault.\n",
          unit, loc, desc);
    else if (e.detail == 2)
      put(rec.message,
          "Redundant power suply %u of storage device on %s of %s \t\t\t\t\tis now operational, or "
          "has been removed from from the chassis.\n",
          unit, loc, desc);
    return;
  case 2:
    boxPortText(rec.location, e, rec.style);
    if (e.detail == 0) put(rec.message, "The chassis door of %s of %s is open.\n", loc, desc);
    if (e.detail == 2) put(rec.message, "The chassis door of %s of %s is closed.\n", loc, desc);
    return;
  case 3:
    if (rec.style == EVD_STYLE_BOX) put(rec.location, "Box %d Port %d", word(e, 2), word(e, 0));
    if (e.detail == 0)
      put(rec.message, "Power supply %u of %s of %s has reported an AC power failure.\n", unit, loc,
          desc);
    else if (e.detail == 1)
      put(rec.message, "Power supply %u of %s of %s has reported a battery low condition.\n", unit,
          loc, desc);
    return;
  default:
    return;
  }
}

// A drive of a recovery event: "SCSI Port %d ID %d" (bus + 1), or "Box %d Bay %d" in style 2.
void recoveryDrive(char (&out)[64], IM_HANDLE h, const event_text_record &rec, uint8_t drive) {
  int bus = 0, target = 0;
  drive_scsi_address(h, rec.kind, drive, &bus, &target);
  if (rec.style == EVD_STYLE_BOX)
    put(out, "Box %d Bay %d", bus, target);
  else
    put(out, "SCSI Port %d ID %d", bus + 1, target);
}

void logicalDrive(IM_HANDLE h, const controller_event &e, event_text_record &rec) {
  const uint8_t *d = e.data;
  unsigned ld = word(e, 0);
  switch (e.code) {
  case 0:
    put(rec.message, "Logical drive %u of %s, has changed from status %s to %s\n", ld + 1,
        rec.description, logical_drive_status_name(d[2]), logical_drive_status_name(d[3]));
    return;
  case 1:
    put(rec.message,
        "Logical drive %u of %s, is in a FAILED state \t\t\tbut has one or more drive replacements "
        "and is ready to go to OK. \t\t\tHowever, this will not happen until an Accept Media "
        "Exchange \t\t\tcommand is issued to the logic drive.\n",
        ld + 1, rec.description);
    return;
  case 2:
  case 3: {
    bool style1 = rec.style == EVD_STYLE_ARRAY_CONTROLLER;
    char rebuilding[64], reporting[64];
    recoveryDrive(rebuilding, h, rec, style1 ? d[2] : d[4]);
    recoveryDrive(reporting, h, rec, style1 ? d[3] : d[5]);
    put(rec.message,
        "Recovery of logical drive %u configured on %s, \t\t\twas aborted while rebuilding physical "
        "drive %s \t\t\tdue to an unrecoverable %s error. \t\t\tThe physical drive reporting the "
        "error is %s.\n",
        ld, rec.description, rebuilding, e.code == 2 ? "read" : "write", reporting);
    return;
  }
  default:
    return;
  }
}

} // namespace

extern "C" void format_event(IM_HANDLE handle, const controller_event *event,
                             event_text_record *rec) {
  const controller_event &e = *event;
  describeController(handle, e, *rec);
  // The controller's own wording stands unless a row below replaces it.
  size_t textLength = strnlen(e.text, sizeof e.text);
  std::memcpy(rec->message, e.text, std::min(textLength, sizeof rec->message - 1));
  switch (e.event_class) {
  case 0:
    // A configuration change: the controller's words, followed by the controller they concern
    // when the event names one (a local controller always; a box by its chassis name).
    if (e.code == 1 && e.detail == 0 && textLength > 0 && (rec->slot != -1 || rec->chassis[0] != 0))
      put(rec->message, "%.*s: %s\n", int(textLength), e.text, rec->description);
    break;
  case 1:
    hotPlug(handle, e, *rec);
    break;
  case 2:
  case 3:
    environment(e, *rec);
    break;
  case 4:
    if (e.code != 0 || e.detail != 0) break;
    if (ownDrive(*rec))
      scsiPortText(rec->location, handle, rec->kind, e.data[5]);
    else if (rec->style == EVD_STYLE_BOX)
      put(rec->location, "Box %d Bay %d", e.data[7], e.data[6]);
    else if (rec->style == EVD_STYLE_ARRAY_CONTROLLER)
      scsiPortText(rec->location, handle, rec->kind, e.data[0]);
    put(rec->message, "Physical drive failed: %s of %s.\n", rec->location, rec->description);
    break;
  case 5:
    logicalDrive(handle, e, *rec);
    break;
  default:
    break;
  }
}
