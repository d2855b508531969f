/* Declarations of the recovery side of the health driver core: automatic server recovery, NMIs
 * and machine checks, the SMBIOS and SI-table readers, resilient memory and ECC, the system
 * inputs and the status texts. */
#ifndef ZASM_RECOVERY_H
#define ZASM_RECOVERY_H

#include "zasm_core.h"

/* ------------------------------------------------------------------ ASR */
/* The ASR work block's family bytes: timer ticks (u32), enabled in the ROM, NMI control, and the
 * ROM's ASR configuration ("ZVHCPR", 8 bytes; byte 2 the timeout in minutes). */
#define ASR_WB_TICKS   0
#define ASR_WB_ROM_ON  4
#define ASR_WB_NMI_CTL 5
#define ASR_WB_CFG     8
#define ASR_TICKS_MAX  0xFFFFu

uint32_t AsrTicksFromMs(uint64_t ms);
uint8_t HandlerInsrtAsr(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
void HandlerAsrAccelerate(HealthContext *ctx, uint8_t index, uint32_t seconds);
void HandlerSetCheckEVFlg(HealthContext *ctx, uint8_t index);
uint8_t AsrNmiCntrl(HealthContext *ctx, uint8_t index, uint8_t on);
void AsrSetPrivNmiCntrlFlg(HealthContext *ctx, uint8_t flag, uint8_t controller);


/* ------------------------------------------------------------------ NMIs */
/* One row of the NMI type table: the event (class 0: none), how its data and its message's
 * arguments are taken from the source record, the result and the message. */
typedef struct NmiRow {
  uint8_t type;
  uint16_t cls, code;
  uint8_t length, data, args, result;
  const char *message;
} NmiRow;
extern const NmiRow zasmc_nmi_table[];
extern const uint32_t zasmc_nmi_rows;
void zasmc_nmi_date(const uint8_t *src, uint32_t *hour, uint32_t *day, uint32_t *month,
                    uint32_t *year);
uint8_t zasmc_get_nmi_source(uint8_t *record, ZasmInstance *inst);
uint8_t zasmc_log_nmi_error(uint8_t *record, ZasmInstance *inst);
/* A ROM-utility report (sub-function 1) of `function` with `value` as the request of `kind`
 * carries it; `action` and `led_value` as for KvtSetState. */
/* The scan-chain write a controller mechanism of sub-kind 4 describes: register byte 16, AND mask
 * byte 17, OR value byte 18, byte 15 bit 0 apply the mask, bit 1 apply the value. */
uint8_t zasmc_scan_out(HealthContext *ctx, const uint8_t *mech);
uint8_t zasmc_kvt_report(HealthContext *ctx, uint8_t kind, uint8_t function, uint32_t value,
                         uint8_t action, uint32_t led_value);

/* ------------------------------------------------------------------ machine checks */
#define MCA_BLOCK_SIZE 425u
#define MCA_MAX_BANKS 32u
typedef struct __attribute__((packed)) McaProc {
  uint8_t initialised, logical, desc, banks;
  uint32_t now, window_start;
  uint16_t window_count, total;
  uint32_t polls;
  uint8_t polling, hooked, apic, apic_known;
  uint32_t edx, eax, ebx;
  uint8_t sibling;
} McaProc;
typedef struct __attribute__((packed)) McaBlock {
  uint8_t os_count, described;
  uint8_t desc[8][13];
  uint8_t apic[8];
  McaProc proc[8];
  uint16_t threshold;
  uint8_t ready, handling, by_smbios;
} McaBlock;
#ifdef __cplusplus
static_assert(sizeof(McaBlock) <= MCA_BLOCK_SIZE, "machine-check block too large");
#else
_Static_assert(sizeof(McaBlock) <= MCA_BLOCK_SIZE, "machine-check block too large");
#endif

uint8_t zasmmca_setup_block(ZasmInstance *inst);
uint8_t zasmmca_init_structs(ZasmInstance *inst);
uint8_t zasmmca_this_proc_init(ZasmInstance *inst, uint32_t cpu);
uint8_t zasmmca_poll(McaProc *p, ZasmInstance *inst);
uint8_t zasmmca_BInit_error(ZasmInstance *inst);
uint8_t zasmc_mca_init(ZasmInstance *inst);
uint8_t zasmc_mca_run(ZasmInstance *inst, uint64_t arg, uint8_t from_kernel);

/* ------------------------------------------------------------------ SMBIOS and SI table */
uint8_t zasmsmb_init_SMB_table(ZasmInstance *inst);
void zasmsmb_deinit_SMB_table(ZasmInstance *inst);
uint8_t zasmsmb_parse_SMBIOS(ZasmInstance *inst);
uint8_t zasmsmb_get_SMBIOS_processor_info(ZasmInstance *inst, McaBlock *b);
uint8_t zasmsmb_get_record_by_type(uint8_t type, uint32_t n, const uint8_t **out,
                                   ZasmInstance *inst);
uint8_t zasmsmb_get_record_by_handle(uint16_t handle, const uint8_t **out, ZasmInstance *inst);
uint8_t zasmsmb_get_record_by_number(uint32_t n, const uint8_t **out, ZasmInstance *inst);
uint8_t zasmsmb_count_records_by_type(uint8_t type, ZasmInstance *inst);
const char *zasmsmb_get_string_by_number(const uint8_t *s, uint8_t number, ZasmInstance *inst);
uint8_t zasmsmb_family_code(uint8_t family);
uint8_t zasmsit_McaDetectReadSITable(McaBlock *b, ZasmInstance *inst);

/* ------------------------------------------------------------------ resilient memory and ECC */
#define RESMEM_BOARDS  5
#define RESMEM_MODULES 8
#define KVT_BIT_RESMEM 0x0020 /* function 2 sub-function 3 answered */

typedef struct ResMemModule {
  uint32_t number, size;
  uint16_t speed, reported;
  uint8_t set, form, type, role1, present, error;
  uint32_t spd_valid;
  uint8_t spd14, spd17, spd18;
} ResMemModule;

typedef struct ResMemBoard {
  uint32_t number;
  uint8_t present, flags;
  uint32_t total, role2, role1, event, max, sockets;
  ResMemModule module[RESMEM_MODULES];
  uint8_t failed, removed;
} ResMemBoard;

typedef struct ResMemAdded {
  uint64_t total;
  uint8_t second;
  uint64_t start1, end1, size1, start2, end2, size2;
} ResMemAdded;

typedef struct ResMemState {
  uint32_t boards, most;
  ResMemAdded added;
  ResMemBoard board[RESMEM_BOARDS];
  uint8_t switchover, active, cap[5], mode[4], option;
  uint32_t installed, role2_total, role1_total;
  uint16_t speed;
  uint8_t status_bytes[2]; /* the two resilient-memory status bytes the ECC family keeps */
} ResMemState;

ResMemState *ResMem(void);
uint8_t HandlerInsrtMem(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t GetResMemConfig(void);
uint8_t GetCartridgeInfo(void);
uint8_t GetSocketInfo(void);
uint8_t GetMemoryCapacities(void);
uint8_t ResMemOnlineSpareMemorySwitchover(uint32_t location);
uint8_t ResMemGetCartridgeStatus(HealthContext *ctx, uint8_t *reply);
uint32_t ResMemReply(HealthContext *ctx, uint16_t id, uint8_t board, uint8_t module, uint8_t *out);

#define ECC_SLOTS 32
typedef struct EccSlot {
  uint8_t in_use, passed, key[3];
  uint32_t last;
  uint8_t count;
  uint32_t events, elapsed;
  uint8_t window;
} EccSlot;
EccSlot *EccSlots(void);
uint8_t EccFindSlot(const uint8_t *key);
uint8_t HandlerInsrtEcc(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);

/* ------------------------------------------------------------------ system inputs, status texts */
uint8_t HandlerInsrtBasicShutDown(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtBasicHealthRequest(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtBasicPowerState(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtBasicCrashCart(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t UpdateAssetTagEVs(void);
void HandlerFillDTBasicShutDown(FeatureDispatch *d);
void HandlerEnableAllBasicShutDown(HealthContext *ctx);
void HandlerDisableAllBasicShutDown(HealthContext *ctx);
void HandlerEnableAllBasicCrashCart(HealthContext *ctx);
void HandlerDisableAllBasicCrashCart(HealthContext *ctx);
int zasmproc_get_location(uint8_t zone, uint8_t number, char *out);
/* Status texts (status_text.c): forgets what an earlier load read (the PCI routing table is read
 * on a load's first read of its text), as a fresh module's statics would. */
void zasmtext_reset(void);

#endif
