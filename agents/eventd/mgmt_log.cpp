// Management-log entries of hardware-health events: the entry of each qualifying event, the search
// for the same entry already in the log, and the add or update through /dev/zevt.
#include "eventd.h"
#include "eventd_internal.h"

#include "hwio.h"

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Turns one hardware-health event into an entry of the management log. A table maps the event's
// class, code and detail to a log class, log code and severity, and the entry's data is laid out
// so that a fault and its later repair compare equal. log_event_health then reads the log from
// entry 0 until it finds an open entry with the same data, which it updates, or reaches the end,
// where it adds a new one. A shared atomic counter tallies the node calls on the way.
std::atomic<unsigned long> g_ioctls{0};

constexpr uint16_t kEntryLength = 284;
// Used for added entries only; an update keeps the length of the entry already stored.
constexpr uint16_t kShortEntryLength = 92;
constexpr uint32_t kReadRecordLength = 312;
constexpr size_t kData = 44; // record offset of the entry data

struct LogRow {
  unsigned cls, code;       // event
  unsigned logClass, logCode;
  int severity[4];          // by detail 0-3; -1 not written
  int otherSeverity;        // any other detail; -1 not written
};

// Event class/code → log class/code and severity by detail.
const LogRow kRows[] = {
    {1, 0, 0x13, 2, {-1, 6, -1, -1}, -1},
    {4, 0, 0x13, 2, {9, -1, -1, -1}, -1},
    {1, 1, 0x0B, 6, {9, 6, 0, 0}, 0},
    {1, 2, 0x02, 6, {9, 6, -1, -1}, -1},
    {1, 4, 0x13, 4, {9, 6, -1, -1}, -1},
    {2, 2, 0x02, 2, {15, 9, 6, -1}, -1},
    {3, 0, 0x02, 1, {15, 9, 2, -1}, -1},
    {3, 1, 0x0B, 1, {9, -1, 6, -1}, -1},
    {3, 2, 0x02, 3, {9, -1, 6, -1}, -1},
};

const LogRow *rowOf(unsigned cls, unsigned code) {
  for (const LogRow &r : kRows)
    if (r.cls == cls && r.code == code) return &r;
  return nullptr;
}

// The top two bits of lun[3] are ignored: 0x40 alone still counts as local, while 0x41 is remote
// with number 1.
bool isRemote(const controller_event &e) {
  return e.lun[0] || e.lun[1] || e.lun[2] || (e.lun[3] & 0x3F);
}

int eventIoctl(int fd, mgmt_log_record &r) {
  ++g_ioctls;
  return hwio_ioctl(fd, EVD_EVENT_IOCTL, &r);
}

} // namespace

extern "C" {

// The total since the process started, failed calls included; the cost of one search is the
// difference of two readings.
unsigned long evd_health_ioctl_count(void) { return g_ioctls.load(); }

// A coarse filter that looks at the detail only for 1/0. Class 3 code 1 with detail 1 passes here,
// yet its table severity is -1, so build_health_entry still drops it.
int event_qualifies_health(unsigned cls, unsigned code, unsigned detail) {
  if (cls == 1 && code == 0) return detail == 1;
  if (cls == 1) return code == 1 || code == 2 || code == 4;
  if (cls == 2) return code == 2;
  if (cls == 3) return code <= 2;
  return cls == 4 && code == 0;
}

// Each extra is the name's offset in the data plus one for the zero after the name, so "AB" does
// not match "ABC". These values must change together with `at` in build_health_entry: 3/0 puts the
// name at 6, hence 7 for 0x02/1.
unsigned log_entry_data_length(unsigned logClass, unsigned logCode, size_t nameLength) {
  struct Extra {
    unsigned cls, code, extra;
  } static const kExtra[] = {{0x02, 1, 7}, {0x02, 2, 6}, {0x02, 3, 6}, {0x02, 6, 5},
                             {0x0B, 1, 6}, {0x0B, 6, 4}, {0x13, 2, 5}, {0x13, 4, 4}};
  for (const Extra &x : kExtra)
    if (x.cls == logClass && x.code == logCode) return unsigned(nameLength) + x.extra;
  return 0;
}

int build_health_entry(const controller_event *event, uint8_t slot, const char name[32],
                       uint8_t port, mgmt_log_record *r) {
  const controller_event &e = *event;
  const LogRow *row = rowOf(e.event_class, e.code);
  if (row == nullptr) return 0;
  int severity = e.detail < 4 ? row->severity[e.detail] : row->otherSeverity;
  // Up to here the caller's record is untouched; it is filled only when an entry will be written.
  if (severity < 0) return 0;
  std::memset(r, 0, sizeof *r);
  r->record_length = kEntryLength;
  r->operation = EVD_MGMT_OP_ADD;
  r->entry_length = kEntryLength;
  r->header_revision = 1;
  r->severity = uint8_t(severity);
  r->log_class = uint16_t(row->logClass);
  r->log_code = uint16_t(row->logCode);
  uint8_t *d = r->data;
  const uint8_t *ev = e.data;
  // Offsets below are record offsets 44 onward; `at` is where the chassis name goes.
  size_t at = 0;
  d[1] = slot;
  if (e.event_class == 1 && e.code == 0) {
    d[0] = isRemote(e) ? 2 : 1;
    d[2] = isRemote(e) ? uint8_t(e.lun[3] & 0x3F) : port;
    d[3] = ev[5];
    at = 4;
  } else if (e.event_class == 4) {
    d[0] = isRemote(e) ? 2 : 1;
    d[2] = isRemote(e) ? uint8_t(e.lun[3] & 0x3F) : port;
    d[3] = ev[6];
    at = 4;
  } else {
    d[0] = 2;
    d[2] = ev[0];
    if (e.event_class == 1 && e.code == 2) {
      d[3] = 5;
      at = 4;
    } else if (e.event_class == 1) {
      at = 3; // 1/1 and 1/4
    } else if (e.event_class == 2) {
      d[3] = ev[2];
      d[4] = 5;
      at = 5;
    } else { // class 3
      d[3] = 0xFF;
      d[4] = e.code == 1 ? 0 : 5;
      if (e.code == 0) {
        d[5] = 0xFF;
        at = 6;
      } else {
        at = 5;
      }
    }
  }
  // Copies all 32 bytes, so `name` must have that many readable; with `at` at most 6 the name ends
  // by data byte 38.
  std::memcpy(d + at, name, 32);
  (void)kData;
  // Times of the event: century, year, month, day, hour, minute; the update time the same.
  uint8_t t[6] = {uint8_t(e.year / 100), uint8_t(e.year % 100), e.month, e.day,
                  uint8_t(e.seconds / 3600), uint8_t((e.seconds % 3600) / 60)};
  // Seconds count from midnight: 45296 gives hour 12, minute 34, and the year 2024 is stored as 20
  // and 24.
  std::memcpy(r->initial_time, t, 6);
  std::memcpy(r->update_time, t, 6);
  r->count = 1;
  return 1;
}

void log_event_health(IM_HANDLE handle, uint32_t kind, const controller_event *event) {
  int fd = hwio_open("/dev/zevt", O_RDONLY);
  if (fd < 0) {
    std::fputs("Unable to open /dev/zevt. Tevrin driver might not be installed. \n", stdout);
    std::fflush(stdout);
    return;
  }
  char name[33];
  evd::get_chassis_name(handle, kind, event->lun, name);
  // An unreadable slot, -1, is stored as 255.
  uint8_t slot = uint8_t(evd::controller_slot(handle));
  uint8_t drive = event->event_class == 4 ? event->data[5] : event->data[4];
  uint8_t port = 0;
  bool portNeeded = (event->event_class == 1 && event->code == 0) || event->event_class == 4;
  // Looked up only for local 1/0 and 4/0 events, the ones whose entry holds a port.
  if (portNeeded && !isRemote(*event)) port = uint8_t(evd::drive_port_number(handle, kind, drive));
  mgmt_log_record entry{};
  if (!build_health_entry(event, slot, name, port, &entry)) {
    hwio_close(fd);
    return;
  }
  unsigned compared = log_entry_data_length(entry.log_class, entry.log_code, strnlen(name, 32));
  bool matched = false;
  for (uint32_t n = 0;; ++n) {
    // A fresh record for each read, since the call overwrites the request with the stored entry.
    mgmt_log_record stored{};
    stored.record_length = kReadRecordLength;
    stored.operation = EVD_MGMT_OP_READ;
    stored.entry_number = n;
    stored.entry_length = kEntryLength;
    if (eventIoctl(fd, stored) != 0) break;
    if (stored.log_class == 0 && stored.log_code == 0) break;
    if (stored.log_class != entry.log_class || stored.log_code != entry.log_code) continue;
    if (std::memcmp(stored.data, entry.data, compared) != 0) continue;
    // A stored severity of 6 marks a repaired entry, which stays closed: a new fault of 9 passes
    // over it and gets its own entry. A repair of 6 meeting an open 9 takes over that entry with
    // its count unchanged, while a repeated 9 raises the count by one.
    if (stored.severity != entry.severity) {
      if (stored.severity == 6) continue;
      entry.count = stored.count;
    } else {
      if (entry.severity == 6) continue;
      entry.count = stored.count + 1;
    }
    entry.operation = EVD_MGMT_OP_UPDATE;
    entry.entry_number = n;
    entry.entry_length = stored.entry_length;
    entry.event_number = stored.event_number;
    // The first occurrence's time survives the update; update_time remains that of the current
    // event.
    std::memcpy(entry.initial_time, stored.initial_time, 6);
    matched = true;
    break;
  }
  if (!matched) {
    if (entry.severity == 6) { // a repair of nothing logged is not written
      hwio_close(fd);
      return;
    }
    entry.record_length = kShortEntryLength;
    entry.entry_length = kShortEntryLength;
    entry.operation = EVD_MGMT_OP_ADD;
  }
  (void)eventIoctl(fd, entry); // the result is not examined
  hwio_close(fd);
}

} // extern "C"
