// The event-log daemon's management-log step against a log of 1,000 entries: the event node's
// calls and the time per event, for a new event (the search reads the whole log, then adds) and
// for a repeated one (the search finds it last and updates it), against one bare read of every
// entry of the same log (the device calls the search cannot avoid).
//
//   eventd_bench [entries] [events]      (ZRV_ROOT: a running simulated server)
#include "eventd.h"
#include "infomgr_client.h"

#include "hwio.h"
#include "zasm_ioctl.h"

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Fills the log with `n` entries of a class the daemon never writes.
bool fillLog(int n) {
  int fd = hwio_open(ZASM_EVENT_NODE, O_RDONLY);
  if (fd < 0) return false;
  for (int i = 0; i < n; ++i) {
    ZasmEventRequest r{};
    r.total = 16 + 92;
    r.operation = ZASM_EVT_OP_LOG;
    r.record.length = 92;
    r.record.severity = 2;
    r.record.event_class = 0x11;
    r.record.code = uint16_t(1 + i % 7);
    r.record.data[0] = uint8_t(i);
    r.record.data[1] = uint8_t(i >> 8);
    if (hwio_ioctl(fd, ZASM_EVT_REQUEST, &r) != 0) {
      hwio_close(fd);
      return false;
    }
  }
  hwio_close(fd);
  return true;
}

// One bare read of entries 0, 1, 2 ... until the log ends; the number read.
int readLog() {
  int fd = hwio_open(ZASM_EVENT_NODE, O_RDONLY);
  int n = 0;
  for (;; ++n) {
    mgmt_log_record r{};
    r.record_length = 312;
    r.operation = EVD_MGMT_OP_READ;
    r.entry_number = uint32_t(n);
    r.entry_length = 284;
    if (hwio_ioctl(fd, EVD_EVENT_IOCTL, &r) != 0 || (r.log_class == 0 && r.log_code == 0)) break;
  }
  hwio_close(fd);
  return n;
}

controller_event failure(uint8_t drive) {
  controller_event e{};
  e.event_class = 4;
  e.data[5] = drive;
  e.data[6] = uint8_t((drive & 15) + 1);
  e.year = 2026;
  e.month = 12;
  e.day = 14;
  return e;
}

} // namespace

int main(int argc, char **argv) {
  int entries = argc > 1 ? std::atoi(argv[1]) : 1000;
  int events = argc > 2 ? std::atoi(argv[2]) : 20;
  if (!fillLog(entries)) {
    std::fprintf(stderr, "cannot fill the management log (is zrvsim running under ZRV_ROOT?)\n");
    return 1;
  }
  IM_HANDLE root = 0, ctl = 0;
  if (open_or_enum_object(nullptr, IMC_CLASS_ARRAY, &root, 0) != 0 ||
      open_or_enum_object(&root, IM_RELATION_CONTROLLERS, &ctl, 0) != 0) {
    std::fprintf(stderr, "no array controller\n");
    return 1;
  }
  int logged = readLog();
  // The peer: one bare read of the whole log.
  auto start = Clock::now();
  for (int i = 0; i < events; ++i) readLog();
  double bare = microseconds(Clock::now() - start) / events;

  struct Case {
    const char *name;
    bool repeat;
  } cases[] = {{"new event (whole log read, then added)", false},
               {"repeated event (found last, updated)", true}};
  double perEvent[2] = {};
  for (int c = 0; c < 2; ++c) {
    unsigned long calls = evd_health_ioctl_count();
    auto t0 = Clock::now();
    for (int i = 0; i < events; ++i) {
      // A new event gets a drive of its own; a repeat names the drive of the last new one.
      controller_event e = failure(uint8_t(cases[c].repeat ? 0x80 | 1 : 0x80 | (i % 16)));
      e.data[7] = uint8_t(cases[c].repeat ? 0 : i); // data past the compared bytes
      if (!cases[c].repeat) e.data[6] = uint8_t(i);
      log_event_health(ctl, EVQ_KIND_ARRAY, &e);
    }
    perEvent[c] = microseconds(Clock::now() - t0) / events;
    std::printf("%-40s %8.1f device calls, %9.1f us per event\n", cases[c].name,
                double(evd_health_ioctl_count() - calls) / events, perEvent[c]);
  }
  std::printf("%-40s %8d device calls, %9.1f us per read of the log\n",
              "bare read of the log (peer)", logged + 1, bare);
  std::printf("ratio new event / bare read: %.2f\n", perEvent[0] / bare);
  std::printf("ratio repeated event / bare read: %.2f\n", perEvent[1] / bare);
  infomgr_close(ctl);
  infomgr_close(root);
  return 0;
}
