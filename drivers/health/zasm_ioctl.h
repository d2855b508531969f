/* Records user programs exchange with the health driver's nodes (besides the event node's
 * request buffer, whose layout is fixed byte by byte: 16-byte header, then the event record).
 * Records that carry a caller address keep their field order with native pointer width. */
#ifndef ZASM_IOCTL_H
#define ZASM_IOCTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Data-table node command 0x45: one item into the caller's reply buffer (reply_length bytes,
 * without the item's length word). Index and sub-index are 0-based. */
typedef struct ZasmDtRequest {
  uint32_t reply_length;
  uint16_t item;
  uint8_t index;
  uint8_t sub_index;
  uint8_t arg0;
  uint8_t arg1;
  uint8_t reserved[2];
  void *reply;
} ZasmDtRequest;

/* Data-table node command 0x47: operation 1 replaces a sensor's threshold byte. */
typedef struct ZasmThresholdRecord {
  uint16_t sensor;
  uint8_t value; /* in: the new value; out: the old one */
  uint8_t reserved;
} ZasmThresholdRecord;

typedef struct ZasmThresholdRequest {
  uint32_t operation;
  ZasmThresholdRecord *record;
} ZasmThresholdRequest;

/* Data-table node command 0x46: a 1,043-byte buffer, the 16-byte item request (1-based indexes)
 * and the reply area (length word and up to 1,025 item bytes). */
#define ZASM_DT46_SIZE 1043

#define ZASM_DT_REPLY_OFFSET ((12 + sizeof(void *) - 1) / sizeof(void *) * sizeof(void *))
#define ZASM_DT_REQUEST_SIZE (ZASM_DT_REPLY_OFFSET + sizeof(void *))
#define ZASM_THR_RECORD_OFFSET ((4 + sizeof(void *) - 1) / sizeof(void *) * sizeof(void *))
#define ZASM_THR_REQUEST_SIZE (ZASM_THR_RECORD_OFFSET + sizeof(void *))

#ifdef __cplusplus
static_assert(sizeof(ZasmDtRequest) == ZASM_DT_REQUEST_SIZE, "data-table request layout");
static_assert(sizeof(ZasmThresholdRequest) == ZASM_THR_REQUEST_SIZE, "threshold request layout");
static_assert(sizeof(ZasmThresholdRecord) == 4, "threshold record layout");
}
#else
_Static_assert(sizeof(ZasmDtRequest) == ZASM_DT_REQUEST_SIZE, "data-table request layout");
_Static_assert(sizeof(ZasmThresholdRequest) == ZASM_THR_REQUEST_SIZE, "threshold request layout");
_Static_assert(sizeof(ZasmThresholdRecord) == 4, "threshold record layout");
#endif

#endif
