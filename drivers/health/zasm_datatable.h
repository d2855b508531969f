/* The health data table: where each family's entries lie in the 4,352-byte table, the fields
 * of an entry, the event status and version blocks; and the table's request handler. */
#ifndef ZASM_DATATABLE_H
#define ZASM_DATATABLE_H

#include "zasm_core.h"

/* ------------------------------------------------------------------ data table positions */
#define DT_EVT           0
#define DT_PS_HDR        14
#define DT_PS(i)         (19 + 395 * (i))
#define DT_TEMP_HDR      1599
#define DT_TEMP(i)       (1602 + 23 * (i))
#define DT_FAN_HDR       2338
#define DT_FAN(i)        (2342 + 43 * (i))
#define DT_INDC_HDR      2772
#define DT_INDC(i)       (2775 + 18 * (i))
#define DT_VRM_HDR       2847
#define DT_VRM(i)        (2850 + 23 * (i))
#define DT_RTC(i)        (3588 + 22 * (i))
#define DT_PSW_HDR       3610
#define DT_PSW           3612
#define DT_PSW2_HDR      3622
#define DT_PSW2          3624
#define DT_ECC_HDR       3633
#define DT_ECC_DISABLED  3636
#define DT_ECC           3637
#define DT_RESMEM_HDR    3653
#define DT_RESMEM        3655
#define DT_ASR_HDR       3669
#define DT_ASR           3672
#define DT_NVRAM_HDR     3687
#define DT_NVRAM(i)      (3690 + 277 * (i))
#define DT_VERSION       4244
#define DT_CPU_HDR       4288
#define DT_CPU(i)        (4292 + 13 * (i))
#define DT_SYS_HDR       4305
#define DT_BLADE(i)      (4309 + 4 * (i))
#define DT_SIZE          4352

#define MAX_PS    4
#define MAX_TEMP  32
#define MAX_FAN   10
#define MAX_INDC  4
#define MAX_VRM   32
#define MAX_NVRAM 2
#define MAX_FANCTL 5

/* Common part of a data-table entry (13 bytes), then the present byte and the options. */
#define CE_VALID    0
#define CE_STATUS   1  /* bit 0 present, 1 failed, 2 redundant, 3 redundant in the shared group */
#define CE_HFLAGS   3  /* bit 0 configured, 1 initialised, 2 enabled */
#define CE_NUMBER   5
#define CE_TYPE     6
#define CE_LOCATION 7  /* u16: bits 0-4 zone, 5-9 zone number */
#define CE_GROUP    9  /* u16 group word */
#define CE_REACTION 11 /* u16 current reaction word */
#define CE_PRESENT  13
#define CE_OPTIONS  14

#define HF_CONFIGURED 0x1
#define HF_INITIALISED 0x2
#define HF_ENABLED 0x4

/* Fan entry fields beyond the common part. */
#define FAN_SPEED_STATE   19
#define FAN_PCT_AVAILABLE 20
#define FAN_PERCENT       21
#define FAN_SHARED_GROUP  22
#define FAN_PARTNER_OK    25
#define FAN_PARTNER_KNOWN 26
#define FAN_PARTNER       27

/* Power-supply entry fields. */
#define PS_PRESENT 21
#define PS_SERIAL  88
#define PS_MODEL   120
/* Power-supply header: count, working count, redundant-working flag, highest number. */

/* Temperature entry fields. */
#define TEMP_CRITICAL  16
#define TEMP_CURRENT   19
#define TEMP_THRESHOLD 21

/* Indicator entry fields. */
#define INDC_STATE 14
#define INDC_KVT_STATUS 17

/* Event status block (data table +0). */
#define EVS_LASTNUM  3
#define EVS_LASTSEV  7
#define EVS_COUNT    8
#define EVS_FLAGS    12
#define EVS_AVAILABLE 0x1
#define EVS_ENABLED   0x4

/* Table version block (data table +4244, 39 bytes). */
#define VER_SHAFT_PRESENT 0
#define VER_SHAFT_MAJOR   1
#define VER_SHAFT_MINOR   2
#define VER_REV_PRESENT   3
#define VER_MAJOR         4
#define VER_MINOR         5
#define VER_NAME          6   /* 32 bytes */
#define VER_NAME_PRESENT  38

/* ------------------------------------------------------------------ data table */
uint8_t zasmc_parse_DT_ioctl(uint32_t cmd, uint64_t arg, uint8_t from_kernel, ZasmInstance *inst);
uint8_t DtAcquireBuffer(HealthContext *ctx, const uint8_t *request, uint32_t reqlen, uint8_t *reply,
                        uint32_t room);
void DtthunkFillInMaxIds(HealthContext *ctx);
void DtthunkFillInitFanData(WorkBlock *wb, uint8_t *entry);

#endif
