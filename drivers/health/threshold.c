/* Event thresholds and time windows over the scaled threshold bytes. */
#include "zasm_core.h"
#include "zasm_features.h"
#include "zasm_services.h"

/* The low six bits hold the value and the top two pick the multiplier: 0x85 is 5 with index 2,
   giving 500. The largest result is 63 * 1000. */
uint32_t ConvertMultiplyerToUlong(const uint8_t *scaled) {
  static const uint32_t mult[4] = {1, 10, 100, 1000};
  return (uint32_t)(*scaled & 0x3F) * mult[*scaled >> 6];
}

typedef uint8_t (*TimeSource)(uint32_t *);

uint8_t CheckTimeWindow(uint32_t window, uint32_t *last, uint32_t *elapsed) {
  /* The clock is the services table's time service: without one, no window ever runs out. */
  TimeSource now_fn = (TimeSource)OSPtrs.slot[25];
  uint32_t now = 0;
  if (!now_fn || !now_fn(&now)) return 0;
  uint8_t r = 0;
  /* A stored time of zero means no sample yet, so the first call starts the window and cannot end
     it. */
  if (*last == 0) {
    *elapsed = 0;
  } else {
    *elapsed += now - *last;
    if (*elapsed >= window) {
      *elapsed = 0;
      r = 3;
    }
  }
  *last = now;
  return r;
}

uint8_t CheckEventThreshold(uint32_t count, uint32_t events, uint32_t *last, uint32_t *elapsed,
                            uint32_t window) {
  /* A reached count is reported before the clock is read, so last and elapsed stay as they were. */
  if (events >= count) return 2;
  return CheckTimeWindow(window, last, elapsed) == 3 ? 1 : 0;
}

uint8_t ThresholdExceeded(const uint8_t *count, uint32_t *events, uint32_t *last,
                          uint32_t *elapsed, const uint8_t *window) {
  uint32_t n = ConvertMultiplyerToUlong(count);
  if (n == 0) return 0;
  uint32_t w = ConvertMultiplyerToUlong(window);
  /* With n = 3, three calls inside the window raise events to 3 and return 0; the fourth returns 1
     and leaves events alone, so later calls return 1 too. */
  switch (CheckEventThreshold(n, *events, last, elapsed, w)) {
  case 0: (*events)++; return 0;
  case 1: *events = 0; return 0;
  default: return 1;
  }
}

uint8_t ThresholdPollingExceeded(const uint8_t *window, uint32_t *last, uint32_t *elapsed) {
  uint32_t w = ConvertMultiplyerToUlong(window);
  if (w == 0) return 0;
  return CheckTimeWindow(w, last, elapsed) == 3;
}
