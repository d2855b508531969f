/* The health driver's device nodes, their commands and the records user programs exchange with
 * them. Records whose layout is fixed byte by byte (the event node's request buffer, the ROM
 * node's register image, the data-table buffer) are packed and their offsets checked; records
 * that carry a caller address keep their field order with native pointer width. The ROM node's
 * register image holds 32-bit caller addresses: its buffers must lie below 4 GiB (MAP_32BIT). */
#ifndef ZASM_IOCTL_H
#define ZASM_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Device nodes (host paths, resolved under the host root) and their node types. */
#define ZASM_EVENT_NODE "/dev/zevt"            /* type 6 */
#define ZASM_DT_NODE "/dev/zdt"                /* type 8 */
#define ZASM_ROM_NODE "/dev/zrvhealth/zrom"    /* type 10 */
#define ZASM_ASR_NODE "/dev/zrvhealth/zasr"    /* type 1 */
#define ZASM_ECC_NODE "/dev/zrvhealth/zecc"    /* type 2 */
#define ZASM_CSM_NODE "/dev/zrvhealth/zcsm"    /* type 3 */
#define ZASM_MCA_NODE "/dev/zrvhealth/zmca"    /* type 4 */

/* Event node commands. */
#define ZASM_EVT_LOG_ENABLED 0x50 /* u32 reply: 1 when logging is enabled */
#define ZASM_EVT_REQUEST 0x51     /* a ZasmEventRequest (or a shorter buffer of that layout) */
#define ZASM_EVT_STATUS 0x53      /* 11-byte reply: last number, last severity, count, flags */
#define ZASM_EVT_UNSUPPORTED 0x55 /* answers 1 */

/* Operations of ZASM_EVT_REQUEST. */
#define ZASM_EVT_OP_LOG 1
#define ZASM_EVT_OP_READ 2
#define ZASM_EVT_OP_MODIFY 3
#define ZASM_EVT_OP_EXIST 4
#define ZASM_EVT_OP_CLEAR 5
#define ZASM_EVT_OP_MOD_SEVER 6
#define ZASM_EVT_OP_READ_ALL 7 /* the count comes back in `number` */

/* Results of ZASM_EVT_REQUEST besides 0. */
#define ZASM_EVT_NOT_MADE 1      /* or no such event (read, count) */
#define ZASM_EVT_LOG_FULL 2
#define ZASM_EVT_NO_EVENT 3      /* read, count */
#define ZASM_EVT_NO_MODIFY 4     /* mark: no such event */
#define ZASM_EVT_DISABLED 127    /* logging disabled, or an unknown operation */

/* Data-table node commands. */
#define ZASM_DT_ITEM 0x45       /* ZasmDtRequest */
#define ZASM_DT_BUFFER 0x46     /* ZasmDtBuffer */
#define ZASM_DT_THRESHOLD 0x47  /* ZasmThresholdRequest */

/* ROM node commands. */
#define ZASM_ROM_NOTHING 0x4501
#define ZASM_ROM_ECHO 0x4502      /* the register image back as sent, no call */
#define ZASM_ROM_AVAILABLE 0x4503 /* answers 1 */
#define ZASM_ROM_KVT 0x4505
#define ZASM_ROM_EVT 0x4506
#define ZASM_ROM_INT15 0x4507     /* AL bit 7 must be set */

#if defined(__GNUC__)
#define ZASM_PACKED __attribute__((packed))
#endif

/* Management-log event record: 28-byte header, then class-specific data. The system's record is
 * 296 bytes; shorter ones are allowed. */
typedef struct ZASM_PACKED ZasmEventRecord {
  uint16_t length;      /* header and data */
  uint32_t number;      /* given by the log */
  uint8_t revision;     /* 1 */
  uint8_t severity;     /* 2, 3, 6, 9, 15 */
  uint16_t event_class;
  uint16_t code;
  uint8_t initial[6];   /* century, year, month, day, hour, minute */
  uint8_t update[6];
  uint32_t count;
  uint8_t data[268];
} ZasmEventRecord;

/* The event node's request: 16-byte header and the record. `total` bytes are copied in and back;
 * the record's own length may equal `total`. */
typedef struct ZASM_PACKED ZasmEventRequest {
  uint32_t total;
  uint32_t operation;
  uint32_t argument;    /* the new severity for ZASM_EVT_OP_MOD_SEVER */
  uint32_t number;      /* event to read or modify; the count after ZASM_EVT_OP_READ_ALL */
  ZasmEventRecord record;
} ZasmEventRequest;

/* ROM node register image (63 bytes): six 9-byte slots, EAX, EBX, ECX, EDX, EDI, ESI. */
typedef struct ZASM_PACKED ZasmRomSlot {
  uint32_t value;   /* the register, or the caller address of a buffer */
  uint8_t buffer;   /* 1: `value` is a buffer of `length` bytes to copy in and back */
  uint32_t length;
} ZasmRomSlot;

typedef struct ZASM_PACKED ZasmRomRecord {
  ZasmRomSlot eax, ebx, ecx, edx, edi, esi;
  uint32_t eflags;  /* bit 0 carry, as the ROM returned it */
  uint8_t unused[5];
} ZasmRomRecord;

/* Data-table node command 0x45: one item into the caller's reply buffer (reply_length bytes,
 * without the item's length word). Index and sub-index are 0-based.
 * Items that take input find it in the reply buffer (command 0x46: in the reply data):
 *  - 1504 (ROM-utility pass-through): a 32-byte register image, eight u32: EAX, EBX, ECX, EDX,
 *    ESI, EDI, reserved, EFLAGS; the answer replaces it.
 *  - 3001 (I2C pass-through): index = bus master, sub-index = the device's 8-bit bus address,
 *    arg0 = register, arg1 bit 0 = read (else write), bit 1 = register-addressed; a write takes
 *    its byte from the first reply byte, a read answers one byte.
 *  - 1503 (indicator set): arg0 = function, arg1 = sub-function. */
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

typedef struct ZASM_PACKED ZasmDtBuffer {
  uint16_t item;
  uint16_t wanted;       /* reply length wanted */
  uint32_t reserved;
  uint8_t index;         /* 1-based */
  uint8_t sub_index;     /* 1-based */
  uint8_t arg0, arg1;
  uint8_t reserved2[4];
  uint16_t length;       /* out: the item's full length */
  uint8_t data[1025];
} ZasmDtBuffer;

#define ZASM_DT_REPLY_OFFSET ((12 + sizeof(void *) - 1) / sizeof(void *) * sizeof(void *))
#define ZASM_DT_REQUEST_SIZE (ZASM_DT_REPLY_OFFSET + sizeof(void *))
#define ZASM_THR_RECORD_OFFSET ((4 + sizeof(void *) - 1) / sizeof(void *) * sizeof(void *))
#define ZASM_THR_REQUEST_SIZE (ZASM_THR_RECORD_OFFSET + sizeof(void *))

#ifdef __cplusplus
#define ZASM_ASSERT static_assert
#else
#define ZASM_ASSERT _Static_assert
#endif
ZASM_ASSERT(sizeof(ZasmDtRequest) == ZASM_DT_REQUEST_SIZE, "data-table request layout");
ZASM_ASSERT(sizeof(ZasmThresholdRequest) == ZASM_THR_REQUEST_SIZE, "threshold request layout");
ZASM_ASSERT(sizeof(ZasmThresholdRecord) == 4, "threshold record layout");
ZASM_ASSERT(sizeof(ZasmEventRecord) == 296, "event record size");
ZASM_ASSERT(offsetof(ZasmEventRecord, number) == 2, "event record layout");
ZASM_ASSERT(offsetof(ZasmEventRecord, revision) == 6, "event record layout");
ZASM_ASSERT(offsetof(ZasmEventRecord, severity) == 7, "event record layout");
ZASM_ASSERT(offsetof(ZasmEventRecord, event_class) == 8, "event record layout");
ZASM_ASSERT(offsetof(ZasmEventRecord, code) == 10, "event record layout");
ZASM_ASSERT(offsetof(ZasmEventRecord, initial) == 12, "event record layout");
ZASM_ASSERT(offsetof(ZasmEventRecord, update) == 18, "event record layout");
ZASM_ASSERT(offsetof(ZasmEventRecord, count) == 24, "event record layout");
ZASM_ASSERT(offsetof(ZasmEventRecord, data) == 28, "event record layout");
ZASM_ASSERT(sizeof(ZasmEventRequest) == 312, "event request size");
ZASM_ASSERT(offsetof(ZasmEventRequest, number) == 12, "event request layout");
ZASM_ASSERT(offsetof(ZasmEventRequest, record) == 16, "event request layout");
ZASM_ASSERT(sizeof(ZasmRomSlot) == 9, "ROM slot layout");
ZASM_ASSERT(sizeof(ZasmRomRecord) == 63, "ROM record size");
ZASM_ASSERT(offsetof(ZasmRomRecord, edi) == 36, "ROM record: EDI (the data) at 36");
ZASM_ASSERT(offsetof(ZasmRomRecord, esi) == 45, "ROM record: ESI (the name) at 45");
ZASM_ASSERT(offsetof(ZasmRomRecord, eflags) == 54, "ROM record layout");
ZASM_ASSERT(sizeof(ZasmDtBuffer) == ZASM_DT46_SIZE, "data-table buffer size");
ZASM_ASSERT(offsetof(ZasmDtBuffer, index) == 8, "data-table buffer layout");
ZASM_ASSERT(offsetof(ZasmDtBuffer, length) == 16, "data-table buffer layout");
#undef ZASM_ASSERT

#ifdef __cplusplus
}
#endif

#endif
