/* The management log: the ROM's log functions, their error translation, the event node and
 * the logging of the core's own events. */
#ifndef ZASM_EVENTS_H
#define ZASM_EVENTS_H

#include "zasm_core.h"

/* ------------------------------------------------------------------ management log */
#define UVL_LOG    0xE800
#define UVL_READ   0xE801
#define UVL_MODIFY 0xE802
#define UVL_CLEAR  0xE803
#define UVL_COUNT  0xE804
#define UVL_SLOW   0xE810
/* What the count function gives when the ROM did not count (not made, or refused). */
#define UVL_COUNT_FAILED 0xFFFFFFFFu

/* Error translation of the ROM's log functions: the AH of `function` reported as `result`. */
typedef struct UvlErrorRow {
  uint16_t function;
  uint8_t ah;
  uint8_t result;
} UvlErrorRow;
extern const UvlErrorRow zasmevt_error_table[];
extern const uint32_t zasmevt_error_rows;
uint32_t zasmevt_translate(uint32_t function, uint32_t ah);

int zasmc_event_ioctl(uint32_t cmd, uint64_t arg, uint8_t from_kernel, ZasmInstance *inst);
void zasmevt_init_log(HealthContext *ctx);
typedef struct EventDescriptor {
  uint16_t device;
  uint8_t action0, action1, action2;
  uint8_t flags;
} EventDescriptor;
void OsuvlLogEvent(HealthContext *ctx, const EventDescriptor *d, uint8_t index, uint32_t extra);
uint8_t OsuvlLogShutdownRequest(HealthContext *ctx, ShutdownNode *node, uint8_t cancelling);
int32_t OsuvlRedirectUVLEvent(HealthContext *ctx, uint8_t *record, uint32_t argument,
                              uint8_t modify);
void OsuvlFillInChassisInfo(uint8_t *out3);
/* A zeroed 256-byte log record: length, no event number, byte 6 set, severity, class, code,
 * both times now, count 1. */
void zasmevt_new_record(uint8_t *rec, uint16_t len, uint8_t severity, uint16_t cls,
                        uint16_t code);
void OsuvlFillInChassisName(uint8_t *out32);

#endif
