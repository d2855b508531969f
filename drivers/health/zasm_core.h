/* Internal declarations of the health driver core: the health context with its data table, the
 * controller record, feature handlers, the services table and the ROM interface record. */
#ifndef ZASM_CORE_H
#define ZASM_CORE_H

#include "zasm.h"
#include "byte_order.h"
#include "zasm_glue.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define NULLP ((void *)0)

/* ------------------------------------------------------------------ output levels */
#define LVL_DEBUG  0x10
#define LVL_NOTICE 0x20
#define LVL_ERROR  0x30
#define LVL_CRIT   0x40
#define LVL_FTR    0x210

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

/* ------------------------------------------------------------------ feature handlers */
struct FeatureDispatch;
struct HealthContext;

typedef struct FeatureHandler {
  struct FeatureHandler *next;
  void (*init)(struct HealthContext *, uint8_t);
  void (*post_init)(struct HealthContext *, uint8_t);
  void (*enable)(struct HealthContext *, uint8_t, uint8_t, uint8_t, uint8_t);
  void (*disable)(struct HealthContext *, uint8_t, uint8_t, uint8_t, uint8_t);
  void (*setup)(struct FeatureDispatch *);
  void (*fill_dt)(struct FeatureDispatch *);
  void (*read)(struct FeatureDispatch *);
  uint8_t (*verify)(struct FeatureDispatch *);
  void (*process)(struct FeatureDispatch *);
  void (*set)(struct FeatureDispatch *);
  void (*data_init)(struct FeatureDispatch *);
  void (*blowout)(struct FeatureDispatch *);
  void (*reset)(struct HealthContext *, uint8_t);
  uint8_t (*threshold)(struct FeatureDispatch *);
  uint8_t index;
  uint32_t read_delay, verify_delay, set_delay;
  uint8_t flags;        /* bits 0-2 attempts, 0x40 keep enabled on failure */
  uint8_t polling;      /* 0x1 threshold exceeded, 0x2 skip threshold check */
  uint8_t mech_kind;
  uint32_t window[2];
  uint8_t poll_time;
  uint8_t enabled;
} FeatureHandler;

enum {
  FS_NEW = 0, FS_SETUP = 1, FS_THRESHOLD = 2, FS_DATA_INIT = 3, FS_READ_DELAY = 4, FS_READ = 5,
  FS_VERIFY_DELAY = 6, FS_VERIFY = 7, FS_PROCESS = 8, FS_SET_DELAY = 9, FS_SET = 10, FS_END = 11,
  FS_BLOWOUT_NEW = 12, FS_BLOWOUT_SETUP = 13, FS_BLOWOUT = 14, FS_BLOWOUT_END = 15
};

/* Scratch area (275 bytes). */
#define SCR_FETCHED   0
#define SCR_STATUS    1    /* 256 bytes */
#define SCR_READFAIL  257
#define SCR_WORD1     258
#define SCR_WORD2     262
#define SCR_SIZE      275

typedef struct FeatureDispatch {
  uint8_t state;
  FeatureHandler *handler;
  struct HealthContext *ctx;
  uint8_t *scratch;
  uint8_t result;
  uint8_t verified;
  uint8_t attempts;
  void (*callback)(struct FeatureDispatch *);
  uint8_t gpi;
  uint8_t unused;
  uint8_t one;
  uint8_t block_index;
} FeatureDispatch;

typedef struct InstallerSet {
  void (*interrupt)(FeatureHandler *);
  void (*poll_with_intr)(FeatureHandler *);
  void (*poll_only)(FeatureHandler *);
  void (*blowout)(FeatureHandler *);
} InstallerSet;

/* Mechanism block offsets (eight 32-byte mechanisms). */
#define MECH_MONITOR   0
#define MECH_ENABLE    32
#define MECH_DETECT    64
#define MECH_INTERRUPT 96
#define MECH_INTR2     128
#define MECH_SETUP     160
#define MECH_POLLING   192
#define MECH_BLOWOUT   224
#define MECH_BLOCK     256

/* ------------------------------------------------------------------ controller */
#define GPI_LISTS 48

typedef struct IICMasterDesc {
  uint8_t present, number, enabled, ten_bit, mode, extra, clock, intr_mode;
  uint16_t own_addr;
} IICMasterDesc;

/* ------------------------------------------------------------------ I2C bus layer */
typedef struct IICErrorCounts {
  uint32_t ack_failures;     /* acknowledge check failed */
  uint32_t nack_or_lab;      /* negative acknowledge or lost arbitration */
  uint32_t read_mismatch;
  uint32_t offset_mismatch;  /* offset reads (Nesko) */
  uint32_t write_mismatch;
  uint32_t bus_errors;
  uint32_t control_mismatch; /* a control write the auxiliary register did not echo */
  uint32_t busy_timeouts;
  uint32_t hard_errors;      /* hard errors and transfer time-outs */
  uint32_t completed_waits;
  uint32_t resets;
  uint8_t last_nack;
  uint8_t last_bus_error;
} IICErrorCounts;

#define NESKO_REGS 9
#define BRIX_REGS 16

typedef uint8_t (*IICRd8)(volatile void *);
typedef uint16_t (*IICRd16)(volatile void *);
typedef uint32_t (*IICRd32)(volatile void *);
typedef void (*IICWr8)(volatile void *, uint8_t);
typedef void (*IICWr16)(volatile void *, uint16_t);
typedef void (*IICWr32)(volatile void *, uint32_t);

/* The pointer view of a bus master: engines reach every master field through it. */
typedef struct IICMasterPtrs {
  uint8_t *own_addr, *own_addr7, *ten_bit;
  uint16_t *ten_addr, *ten_addr_copy;
  uint8_t *clock, *enabled, *number;
  volatile void **nesko_handle;
  volatile void **brix_handle;
  IICErrorCounts *errors;
  uint8_t *port_mode;
  uint32_t *retry_before_delay;
  uint8_t *no_pause, *reset_allowed;
  IICRd8 rd8; IICRd16 rd16; IICRd32 rd32;
  IICWr8 wr8; IICWr16 wr16; IICWr32 wr32;
  uint8_t *bus_failure;
  struct Controller *ctrl;
  uint32_t ctrl_word;
  void *semaphore;
  uint16_t *engine_state;
  uint8_t *intr_driven, *intr_pending;
} IICMasterPtrs;

typedef struct IICMasterRecord {
  uint8_t present, own_addr, own_addr7, ten_bit;
  uint16_t ten_addr, ten_addr_copy;
  uint8_t clock, enabled, number, parser_field;
  volatile void *nesko_handle[NESKO_REGS];
  volatile void *brix_handle[BRIX_REGS];
  uint16_t nesko_port[NESKO_REGS];
  uint16_t brix_port[BRIX_REGS];
  IICErrorCounts errors;
  uint8_t port_mode;
  uint32_t retry_before_delay;
  uint8_t no_pause, reset_allowed;
  uint16_t engine_state;
  uint8_t intr_driven, intr_pending;
  IICMasterPtrs view;
} IICMasterRecord;

typedef struct IICInitBlock {
  uint8_t override, own_addr, clock, enabled, number;
  IICMasterRecord *master;
  struct IICMasterList *list;
  uintptr_t mem_base; /* the mapped window (memory mode) */
  uint32_t io_base;
  uint8_t port_mode;
  uint8_t *bus_failure;
  struct Controller *ctrl;
  uint32_t ctrl_word;
} IICInitBlock;

typedef struct IICMasterList {
  uint8_t count;
  IICMasterRecord *slot[4];
} IICMasterList;

typedef struct SyncRequest {
  uint8_t kind, enable, index, length;
  uint8_t *data;
  uint8_t offset, and_mask, or_value, apply_and, apply_or, timer_disable, asr_index, asr_flag;
  struct Controller *ctrl;
  struct HealthContext *ctx;
} SyncRequest;

#define SYNC_GPI      1
#define SYNC_SCAN_IN  2
#define SYNC_SCAN_OUT 3
#define SYNC_ASR      4
#define SYNC_ASR_STAT 5
#define SYNC_I2C      6

typedef struct Controller {
  uint8_t number, irq_routing, io_access, mem_access;
  uint32_t io_base, io_size, mem_base, mem_size;
  volatile uint8_t *window;
  volatile void *handle[256];   /* memory mode: window + offset; I/O mode: &port[offset] */
  uint16_t port[256];
  uint8_t (*rd8)(volatile void *);
  void (*wr8)(volatile void *, uint8_t);
  uint16_t (*rd16)(volatile void *);
  void (*wr16)(volatile void *, uint16_t);
  uint32_t (*rd32)(volatile void *);
  void (*wr32)(volatile void *, uint32_t);
  uint32_t pend_a, pend_b;
  uint8_t ecc_latch, ferr_latch, slave_mask, done_mask;
  IICMasterDesc master[4];
  IICMasterRecord iic[4];
  IICMasterList iic_list;
  uint8_t brix;          /* engine kind: 1 Brix, 0 Nesko */
  uint8_t bus_failure;
  FeatureHandler *gpi_list[GPI_LISTS];
  FeatureHandler *ecc_list, *special_list, *slave_list[4], *poll_list, *blowout_list;
  uint8_t saved_map_a[GPI_LISTS], saved_map_b[32];
  uint32_t saved_en_a, saved_en_b;
  uint16_t int_mask, irq_route;
  uint16_t bank_b;
  uint8_t i2c_intr, force_io, present, intr_enabled, kind2;
  void *bus_lock;
  uint8_t (*sync)(SyncRequest *);
} Controller;

/* Controller register offsets. */
#define R_GPI_SEL_A   64
#define R_GPI_EN_A    68
#define R_GPI_STAT_A  72
#define R_GPI_MAP_A   76
#define R_GPI_MAP_B   78
#define R_ASR_COUNT   88
#define R_ASR_HOLD    91
#define R_ASR_STATUS  92
#define R_ASR_CTRL    93
#define R_GPI_SEL_B   96
#define R_GPI_EN_B    100
#define R_GPI_STAT_B  104
#define R_I2C_STAT    108
#define R_I2C_CTRL    109
#define R_SCAN        176
#define R_SCAN_IO     180
#define R_IRQ_ROUTE   192
#define R_INT_STAT    196
#define R_INT_MASK    198
#define R_INT_MASK2   200
#define R_CTRL1       220
#define R_CTRL2       221
#define R_SEM0        224
#define R_PORT225     225
#define R_SCAN_DATA   226
#define R_SEM         227
#define R_POWER       231

/* ------------------------------------------------------------------ groups and shutdown list */
typedef struct GroupMember {
  struct GroupMember *next, *prev;
  uint8_t feature;
  uint8_t *entry;
  uint8_t shared, present, not_failed, good;
} GroupMember;

typedef struct Group {
  struct Group *next, *prev;
  uint16_t location, members, not_failed, present, good, excess, minimum, needed, word;
  uint8_t redundant, degraded;
  GroupMember *first, *last;
  uint8_t changed;
} Group;

typedef struct GroupList {
  Group *first, *last;
  uint16_t count;
} GroupList;

typedef struct ShutdownRequest {
  int32_t reason;
  int32_t kind;
  uint8_t supersedable;
  int32_t priority;
  int32_t device;
  uint16_t delay;
  int32_t event_number;
  uint8_t extra;
} ShutdownRequest;

typedef struct ShutdownNode {
  struct ShutdownNode *next, *prev;
  ShutdownRequest *request;
  uint8_t count;
  uint8_t owned;
} ShutdownNode;

typedef struct ShutdownList {
  ShutdownNode *first, *last, *acting;
  uint8_t count;
} ShutdownList;

#define FRU_IMAGE_BYTES 256

/* ------------------------------------------------------------------ work blocks */
typedef struct WorkBlock {
  uint8_t raw[32];              /* family bytes (fan: byte 2 minimum speed, bytes 16-19 state) */
  uint16_t reaction, redundant_reaction;
  uint8_t thr_count, thr_window;
  uint8_t repaired_bits, failed_bits;
  int32_t evt_failure, evt_redundancy, evt_hotplug;
  int32_t evt_temperature;      /* a supply's temperature events apart from its failures */
  uint8_t chassis[3];
  uint8_t number, zone, bay, extra[4];
  uint32_t thr_events, thr_last, thr_elapsed;
  /* Family state: last-present state, post-initialisation done, blowout requested (a sensor's
   * raised flag for the fan-speed policy), reference temperature, output-bit speed level,
   * indicator's last state. */
  uint8_t last_present, post_init_done, blowout_req, reference, level, last_state;
  struct Group *group, *shared_group;
  uint8_t mech[MECH_BLOCK];
} WorkBlock;

/* Families of the feature region. */
enum {
  FAM_FAN, FAM_TEMP, FAM_PS, FAM_VRM, FAM_PSW, FAM_ASR, FAM_ECC, FAM_RESMEM, FAM_FANCTL, FAM_INDC,
  FAM_SHUTDOWN, FAM_PWRSTATE, FAM_HEALTHREQ, FAM_CRASHCART, FAM_COUNT
};

typedef struct AsicDesc {
  uint8_t identity, present_bits, access, attributes, cfg_a, cfg_b, bit6, mode_m, layout;
  uint16_t reg_word1; uint8_t reg_word1_attr;
  uint16_t irq_word; uint8_t irq_attr, irq_present;
  uint8_t ctl_present, ctl_slot_used, ctl_status, ctl_addr, ctl_bus, ctl_attr;
  uint16_t ctl_word1, ctl_word2;
} AsicDesc;

/* ------------------------------------------------------------------ fan controllers, Yarp */
/* The private part of a fan controller record: an ADM1029's channel map, configuration save
 * area and alarm speed; a Pelk's status block and slot map. */
typedef struct FanCtlrPrivate {
  uint8_t fan_attached[8], fan_index[8], fan_status[8], tach_limit[8], tach[8];
  uint8_t therm_attached[8], sensor_index[8], therm_status[8], revision;
  uint8_t saved[255]; /* register, value read before the configured write */
  uint8_t start, length, first_pass, copy_valid, firmware[2], fixup;
  uint8_t dirty; /* entries (by position, 0-7) whose sleep state a fix-up changed */
  uint8_t slot_mapped[4], slot_fan[4];
  uint8_t copy[256];
} FanCtlrPrivate;

/* The nine places the configuration-memory walk finds (offsets into the copy; -1 none). */
enum { YP_DESC, YP_LINE, YP_CHAN, YP_TEMP, YP_FAN, YP_BYTE1, YP_BYTE2, YP_CAL, YP_MORE, YP_COUNT };

/* A Yarp supply's driver-private state. */
typedef struct YarpWork {
  uint8_t status_init, configured, switch_delay_set;
  int32_t status;
  uint8_t out_of_service;
  uint8_t ac_failed_bits, ac_repaired_bits;
  int32_t ac_event;
  uint8_t phys_present, not_working, restore_pending, prev_phys, insert_logged, removal_logged;
  uint8_t last_severity, number, saved_status, temp_blowout;
  int16_t ptr[YP_COUNT];
  uint8_t nvram[256];
  uint8_t s[8], intr[2], limit[4];
  uint8_t flag_a, flag_a95, flag_b, init_fan_speed;
} YarpWork;

/* Driver-wide state of the Yarp family. */
typedef struct YarpShared {
  uint8_t prev_working, loss_logged, first_done, all_data_done, load_not_redundant;
  uint8_t switch_shutdown[2];
  uint32_t snap1, snap2;
  uint8_t pelk_tickle_done;
} YarpShared;

/* ------------------------------------------------------------------ the health context */
typedef struct HealthContext {
  uint8_t dt[DT_SIZE];
  uint8_t scratch[SCR_SIZE];
  WorkBlock ps[MAX_PS], temp[MAX_TEMP], fan[MAX_FAN], vrm[MAX_VRM], indc[MAX_INDC];
  WorkBlock asr, ecc, resmem, rtc, fanctl[MAX_FANCTL], sysf[4], nvram[MAX_NVRAM];
  uint8_t psw_mech[MECH_BLOCK];
  uint8_t fanctl_params[MAX_FANCTL][255];
  uint16_t fanctl_param_len[MAX_FANCTL];
  uint8_t fanctl_byte24[MAX_FANCTL];
  uint8_t fanctl_entry[MAX_FANCTL][16];
  Controller ctrl;
  ShutdownList sdl;
  GroupList fan_groups, ps_groups;
  AsicDesc asic;
  IICMasterDesc engine[8];
  uint8_t sysf_entry[4][16];
  uint8_t decoded[FAM_COUNT];
  uint8_t family_count[FAM_COUNT];
  uint8_t family_present[FAM_COUNT];
  uint8_t fans_present;
  uint8_t logging_suppressed;
  uint8_t driver_present;          /* reported by shutdown-manager command 0x36 */
  uint16_t kvt_status;
  uint8_t env[30];                 /* environment block of the SHAFT */
  uint8_t nmi_present, nmi_control, nmi_count, nmi_list_flag, nmi_table[32][4];
  uint8_t mca_present, mca_info[108];
  uint8_t blowout_present, blowout_threshold;
  uint8_t ecc_threshold;
  uint8_t asr_recheck;
  uint8_t parsed_rev, parsed_nmi, parsed_mca, parsed_blowout;
  /* Blowout machine and the fan-speed policy's per-zone cache (4 bytes per zone). */
  uint32_t blowout_count;
  uint8_t blowout_active, blowout_state;
  uint32_t blowout_last, blowout_accum;
  uint8_t zone_cache[128];
  /* Korb fan loop: the sensor that follows each zone (index + 1, 0 none), the full-speed-forced
   * flag of the simple scheme, and the fan speeds, blowout state and thresholds saved at init. */
  uint8_t zone_sensor[32];
  uint8_t full_speed_forced;
  uint8_t korb_fan_speed[MAX_FAN], korb_blowout_state, korb_low[MAX_TEMP], korb_high[MAX_TEMP];
  /* Health LED counters. */
  int32_t led_degraded, led_failed;
  uint8_t ps_fru[MAX_PS][FRU_IMAGE_BYTES];
  /* Fan controllers (ADM1029 channel maps, Pelk status blocks) and the Yarp supplies. */
  FanCtlrPrivate fanctl_priv[MAX_FANCTL];
  YarpWork yarp[MAX_PS];
  YarpShared yarp_all;
} HealthContext;

#define HEALTH_CONTEXT_SIZE 56656u
#ifdef __cplusplus
static_assert(sizeof(HealthContext) <= HEALTH_CONTEXT_SIZE, "health context too large");
#else
_Static_assert(sizeof(HealthContext) <= HEALTH_CONTEXT_SIZE, "health context too large");
#endif

/* ------------------------------------------------------------------ ROM interface record */
typedef struct Bios32Dir {
  uint8_t header[16];
  uint32_t page, offset, length;
  uint8_t *mapping;
  const uint8_t *entry;
} Bios32Dir;

typedef struct RomInfo {
  uint32_t system_id;
  uint8_t *shaft; uint32_t shaft_size;
  uint8_t *patch; uint32_t patch_len;
  const uint8_t *int15; uint32_t int15_len;
  uint8_t *clm_map; uint32_t clm_len;
  uint8_t *pci_map; uint32_t pci_len;
  const uint8_t *evs_entry; uint32_t evs_len;
  uint8_t *evt_copy; uint8_t *evt_map; uint32_t evt_len;
  uint8_t *kvt_copy; uint8_t *kvt_map; uint32_t kvt_len;
  uint8_t *evs_map;
  uint32_t ext_table;
  uint8_t *f000_map;
  uint32_t pci_selector;
  uint8_t smbios_entry[31];
  uint32_t sit_addr, sit_len; uint8_t sit_from_ext;
  uint32_t ddc_addr, ddc_len;
  uint8_t rom_env[5];
  uint8_t int15_clm;
  uint8_t flags;                   /* bit 3 SHAFT, bit 4 patch, bit 5 SMBIOS */
} RomInfo;

#define ROM_SHAFT  0x08
#define ROM_PATCH  0x10
#define ROM_SMBIOS 0x20

extern Bios32Dir Bios32SDArray[2];
extern uint32_t gulTotalBIOS32SDsFound;

/* ------------------------------------------------------------------ services (common service layer) */
#define AL(r) ((uint8_t)((r)->eax & 0xff))
#define AH(r) ((uint8_t)(((r)->eax >> 8) & 0xff))
#define CARRY(r) ((r)->eflags & 1u)

typedef struct OSFuncs {
  void (*slot[59])(void);
} OSFuncs;
extern OSFuncs OSPtrs;

void OSC_AbstractOSFuncs(void);
void OSC_MicroDelay(uint32_t usec);
uint8_t OSC_MakeRomCall(RomRegs *regs, const void *entry, int kind);
uint8_t OSC_GetEV(const char *name, void *data, uint32_t size);
uint8_t OSC_SetEV(const char *name, const void *data, uint32_t size);
uint8_t OSC_KVTRequest(RomRegs *regs);
void OSC_OutErr(int level, const char *fmt, ...);
uint8_t OSC_GetTimeSecResolution(uint32_t *out);
uint8_t OSC_UvlGetDate(uint8_t *out6);
uint8_t OSC_UvlDisplay(void);
int32_t OSC_UvlLog(uint8_t *record, uint32_t argument);
int32_t OSC_UvlModify(uint8_t *record);
uint8_t OSC_ScheduleOSShutdown(ShutdownNode *node);
uint8_t OSC_CancelOSShutdown(void);
int OSC_ShutdownRequiredNow(void *inst);
uint8_t OSC_SetAssetTagsEVs(void);
uint8_t OSC_GetEAAS(void);
uint8_t OSC_GetEvAsrStruct(void *buffer, uint32_t size);
uint8_t OSC_GetEvAsrEnable(uint8_t *out);
uint8_t OSC_EccNmiRomCall(uint32_t type, void *data);
uint8_t OSC_SyncFuncCall(SyncRequest *req);
void OSC_calculate_date_time(uint32_t seconds, uint8_t *out6);
uint8_t OSC_is_lunar_year(uint32_t year);
uint8_t OSC_CountSMBIOSRecordsByType(uint8_t type);
uint8_t OSC_GetSMBIOSRecordByType(uint8_t type, uint32_t instance, const uint8_t **out);
int OSC_sprintf(char *buf, const char *fmt, ...);
void *OSC_Malloc(uint32_t size);
void OSC_Free(void *p, uint32_t size);
void *OSC_Map32BitPhys(uint32_t phys, uint32_t size);
void OSC_UnMap32BitPhys(void *addr, uint32_t size);
void OSC_memcpy(void *d, const void *s, uint32_t n);
void OSC_memzero(void *p, uint32_t n);
void OSC_memset(void *p, int b, uint32_t n);
uint8_t OSC_InByte(uint16_t port);
void OSC_OutByte(uint16_t port, uint8_t v);
uint32_t OSC_InDword(uint16_t port);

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
uint32_t zasmevt_uvl_log(uint32_t op, uint32_t argument, uint32_t number, uint8_t *record,
                         uint32_t room);
uint32_t zasmevt_call_uvl(uint32_t function, uint32_t ebx, uint32_t edx, uint8_t *record,
                          uint32_t room);
void zasmevt_call_zrid(uint32_t op, uint32_t argument, uint32_t number, const uint8_t *record,
                       uint32_t room);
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

/* ------------------------------------------------------------------ data table */
uint8_t zasmc_parse_DT_ioctl(uint32_t cmd, uint64_t arg, uint8_t from_kernel, ZasmInstance *inst);
uint8_t DtAcquireBuffer(HealthContext *ctx, const uint8_t *request, uint32_t reqlen, uint8_t *reply,
                        uint32_t room);
void DtthunkFillInMaxIds(HealthContext *ctx);
void DtthunkFillInitFanData(WorkBlock *wb, uint8_t *entry);

/* ------------------------------------------------------------------ node commands */
uint8_t zasmc_asr_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst);
uint8_t zasmc_ecc_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst);
uint8_t zasmc_csm_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst);
uint8_t zasmc_mca_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst);
uint8_t zasmc_zrom_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst);
uint8_t zasmc_ecc_threshold(ZasmInstance *inst, uint64_t arg, uint8_t write);
uint8_t zasmc_copy_in(uint64_t user, void *kernel, uint32_t n, uint8_t from_kernel);
uint8_t zasmc_copy_out(uint64_t user, const void *kernel, uint32_t n, uint8_t from_kernel);

/* ------------------------------------------------------------------ feature framework */
uint8_t OsHndHandlerInsrt(HealthContext *ctx, uint8_t *mech, uint8_t index, FeatureHandler *tmpl,
                          const InstallerSet *set);
uint8_t OsHndInsrtInterrupt(HealthContext *ctx, uint8_t *mech, FeatureHandler *tmpl);
uint8_t OsasmInsrtListFtr(FeatureHandler **list, const FeatureHandler *tmpl);
void OsasmCollapseFtrTable(HealthContext *ctx);
void FtrDispatch(FeatureDispatch *d);
void zasmi_init_all_features(HealthContext *ctx);
void zasmi_enable_all_features(HealthContext *ctx);
void zasmi_disable_all_features(HealthContext *ctx);
void zasmi_reset_all_features(HealthContext *ctx);
uint8_t zasmi_perform_runthroughs(HealthContext *ctx);
void zasmi_free_linked_list(HealthContext *ctx);
void zasmc_dispatch_one(HealthContext *ctx, FeatureHandler *h, uint8_t state, uint8_t gpi,
                        FeatureDispatch *out);
uint32_t OsHndHandlerRead(FeatureDispatch *d, uint8_t *mech);
uint8_t OsHndHandlerVerify(FeatureDispatch *d);
uint8_t OsHndHandlerPresent(uint8_t *mech, uint8_t *scratch);
uint8_t OsHndHandlerInitialize(HealthContext *ctx, uint8_t *mech, uint8_t index);
uint8_t OsHndHandlerEnable(HealthContext *ctx, uint8_t *mech, uint8_t secondary, uint8_t primary,
                           uint8_t doit, uint8_t enable);
uint8_t OsHndEnable(HealthContext *ctx, uint8_t *mech, uint8_t enable);

/* ------------------------------------------------------------------ controller */
uint8_t OsasmInit(Controller *c, HealthContext *ctx);
void OsasmDelete(Controller *c, HealthContext *ctx);
void OsasmRestoreIntMapping(Controller *c);
uint8_t OsasmInitGPIO(HealthContext *ctx, uint8_t *mech);
uint8_t OsasmSyncHardwareAccess(SyncRequest *req);
void OsasmEnableInterrupts(Controller *c, ZasmInstance *inst);
void OsasmDisableAll(Controller *c);
uint8_t OsasmReg8(Controller *c, uint8_t off);
void OsasmWReg8(Controller *c, uint8_t off, uint8_t v);
uint32_t OsasmReg32(Controller *c, uint8_t off);
void OsasmWReg32(Controller *c, uint8_t off, uint32_t v);
uint16_t OsasmReg16(Controller *c, uint8_t off);
void OsasmWReg16(Controller *c, uint8_t off, uint16_t v);
uint8_t OsasmSync(HealthContext *ctx, uint8_t kind, uint8_t enable, uint8_t index);
void OsasmHardPowerReset(Controller *c);
uint8_t OsasmQueryI2CIntState(HealthContext *ctx, Controller *c, uint8_t master);
void OsasmSaveCurSettings(Controller *c);
uint8_t ReadByteMemMappedDevice(volatile void *h);
uint16_t ReadWordMemMappedDevice(volatile void *h);
uint32_t ReadDwordMemMappedDevice(volatile void *h);
void WriteByteMemMappedDevice(volatile void *h, uint8_t v);
void WriteWordMemMappedDevice(volatile void *h, uint16_t v);
void WriteDwordMemMappedDevice(volatile void *h, uint32_t v);
uint8_t ReadByteIOMappedDevice(volatile void *h);
uint16_t ReadWordIOMappedDevice(volatile void *h);
uint32_t ReadDwordIOMappedDevice(volatile void *h);
void WriteByteIOMappedDevice(volatile void *h, uint8_t v);
void WriteWordIOMappedDevice(volatile void *h, uint16_t v);
void WriteDwordIOMappedDevice(volatile void *h, uint32_t v);
void OsasmRestoreCurSettings(Controller *c);

/* ------------------------------------------------------------------ groups, shutdown list */
Group *OsGrpAddFeature(GroupList *list, uint8_t feature, uint8_t *entry, uint8_t shared);
uint8_t OsGrpUpdateGroupStatus(GroupList *list, uint8_t feature, uint8_t *entry);
uint8_t OsGrpUpdateGroup(Group *g, uint8_t feature);
Group *OsGrpFindGroup(GroupList *list, uint8_t number);
GroupMember *OsGrpFindFeature(Group *g, uint8_t feature);
void OsGrpRemoveFeature(Group *g, uint8_t feature);
void OsGrpRemoveGroup(GroupList *list, Group *g);
void OsGrpRemoveGroups(GroupList *list);
void OsShtDwnInitializeList(ShutdownList *l);
ShutdownNode *OsShtDwnFindShutdownRequest(ShutdownList *l, int32_t reason);
uint8_t OsShtDwnAddShutdownRequest(HealthContext *ctx, ShutdownRequest *req, uint8_t copy);
uint8_t OsShtDwnCancelShutdownRequest(HealthContext *ctx, ShutdownRequest *req, uint8_t release);
void OsShtDwnDeleteList(ShutdownList *l);

/* ------------------------------------------------------------------ FRU readers */
uint8_t VerifyZeroCheckSum(const uint8_t *bytes, uint32_t length);
void CleanUpString(char *buf, uint32_t length);
uint8_t IPMIFRUGetModelNumberString(const uint8_t *fru, char *buf, uint32_t size);
uint8_t IPMIFRUGetSerialNumberString(const uint8_t *fru, char *buf, uint32_t size);
uint8_t IPMIFRUGetProductVersionString(const uint8_t *fru, char *buf, uint32_t size);
uint8_t IPMIFRUGetMultiRecord(uint8_t type, uint8_t occurrence, const uint8_t *fru, uint32_t len,
                              const uint8_t **data);
#define FRU_IMAGE_SIZE 256u

/* ------------------------------------------------------------------ thresholds */
uint32_t ConvertMultiplyerToUlong(const uint8_t *scaled);
uint8_t CheckTimeWindow(uint32_t window, uint32_t *last, uint32_t *elapsed);
uint8_t CheckEventThreshold(uint32_t count, uint32_t events, uint32_t *last, uint32_t *elapsed,
                            uint32_t window);
uint8_t ThresholdExceeded(const uint8_t *count, uint32_t *events, uint32_t *last,
                          uint32_t *elapsed, const uint8_t *window);
uint8_t ThresholdPollingExceeded(const uint8_t *window, uint32_t *last, uint32_t *elapsed);

/* ------------------------------------------------------------------ SHAFT (1 = success) */
uint8_t PatchSHAFT(uint8_t *shaft, uint32_t shaft_size, uint8_t *patch, uint32_t patch_len);
uint8_t ParseSHAFT(HealthContext *ctx, const uint8_t *shaft, uint32_t shaft_size);
uint8_t ParseSHAFTEnv(HealthContext *ctx, const uint8_t *shaft, uint32_t shaft_size);
uint8_t ParseFeatureData(const uint8_t *data, HealthContext *ctx, uint32_t length);

/* A family's data-table entry and work block by index (both null past the family's table), and
 * the bases of its two arrays. */
void SetptrSinglePowerSupplyPtrs(HealthContext *ctx, uint8_t index, uint8_t **entry, WorkBlock **wb);
void SetptrSingleTempSensorPtrs(HealthContext *ctx, uint8_t index, uint8_t **entry, WorkBlock **wb);
void SetptrSingleFanPtrs(HealthContext *ctx, uint8_t index, uint8_t **entry, WorkBlock **wb);
void SetptrSingleDCDCPtrs(HealthContext *ctx, uint8_t index, uint8_t **entry, WorkBlock **wb);
void SetptrSingleRTCPtrs(HealthContext *ctx, uint8_t index, uint8_t **entry, WorkBlock **wb);
void SetptrSingleNVRAMPtrs(HealthContext *ctx, uint8_t index, uint8_t **entry, WorkBlock **wb);
void SetptrSingleECCPtrs(HealthContext *ctx, uint8_t index, uint8_t **entry, WorkBlock **wb);
void SetptrSingleASRPtrs(HealthContext *ctx, uint8_t index, uint8_t **entry, WorkBlock **wb);
void SetptrPowerSupplyArrayPtrs(HealthContext *ctx, uint8_t **entries, WorkBlock **wbs);
void SetptrTempSensorArrayPtrs(HealthContext *ctx, uint8_t **entries, WorkBlock **wbs);
void SetptrFanArrayPtrs(HealthContext *ctx, uint8_t **entries, WorkBlock **wbs);
void SetptrDCDCArrayPtrs(HealthContext *ctx, uint8_t **entries, WorkBlock **wbs);
void SetptrRTCArrayPtrs(HealthContext *ctx, uint8_t **entries, WorkBlock **wbs);
void SetptrNVRAMArrayPtrs(HealthContext *ctx, uint8_t **entries, WorkBlock **wbs);
void SetptrECCArrayPtrs(HealthContext *ctx, uint8_t **entries, WorkBlock **wbs);
void SetptrASRArrayPtrs(HealthContext *ctx, uint8_t **entries, WorkBlock **wbs);
/* The view of the registered bus master that an I2C mechanism (kind 0x22) names in its byte 3;
 * null when that master is not registered. */
IICMasterPtrs *SetptrMasterIICPtrs(HealthContext *ctx, const uint8_t *mechanism);

/* Handler insertion of the feature families (0 = success). */
typedef uint8_t (*HandlerInsert)(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
HandlerInsert zasm_family_inserter(uint8_t family, uint8_t type, uint8_t *known);

/* ------------------------------------------------------------------ ROM detection */
uint8_t zasmrom_init_interfaces(ZasmInstance *inst);
uint8_t zasmrom_release_interfaces(ZasmInstance *inst);
uint8_t zasmrom_VerifyChecksum(const uint8_t *bytes, uint32_t count);
uint8_t zasmrom_FindSignature(const uint8_t **result, const char *sig, uint32_t siglen,
                              const uint8_t *buf, uint32_t buflen);
uint8_t zasmrom_BiosDirectoryService(const char *id, uint32_t *base, uint32_t *offset,
                                     uint32_t *length, uint8_t *failed);

/* Small freestanding helpers. */
static inline uint8_t zeq(const void *a, const void *b, uint32_t n) {
  const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
  for (uint32_t i = 0; i < n; i++)
    if (x[i] != y[i]) return 0;
  return 1;
}


/* ------------------------------------------------------------------ ROM-utility (KVT) requests */
typedef struct KvtRequest {
  uint8_t kind, function, sub, result, status;
  uint32_t value;
} KvtRequest;

#define KVT_BIT_TEMP_INDC 0x0001
#define KVT_BIT_LED       0x0002
#define KVT_BIT_MEMORY    0x0008
#define KVT_BIT_UID       0x0100
#define KVT_BIT_ENCLOSURE 0x0400

void KvtSetRegisterValues(RomRegs *r, const KvtRequest *q);
uint8_t KvtCheckReturnCode(const RomRegs *r, uint32_t fn_sub);
uint8_t KvtCallIsSupported(RomRegs *r);
uint8_t KvtSetState(KvtRequest *q, HealthContext *ctx, uint8_t action, uint32_t value);
uint8_t KvtGetState(KvtRequest *q);
uint8_t KvtGetProcessorInfo(KvtRequest *q);
uint8_t KvtMakeEnclosureCall(KvtRequest *q);
uint8_t KvtIHLEDCheckState(HealthContext *ctx, uint8_t action, uint32_t value);
uint8_t KvtIHLEDSetState(KvtRequest *q);
uint8_t KvtIHLEDGetState(KvtRequest *q);
void OsasmInitKVTStatusBits(HealthContext *ctx);
void OsasmEnclosureCall(HealthContext *ctx, uint8_t sub);

/* ------------------------------------------------------------------ blowout and fan speed */
#define COOL_DOWN_DEFAULT 124  /* multiplier-coded 600 seconds */
uint8_t BlowoutCheckState(HealthContext *ctx);
void BlowoutRaise(HealthContext *ctx);
void BlowoutLower(HealthContext *ctx);
void InsrtDhfBlowoutFuncs(FeatureHandler *tmpl);
void HandlerInitDhf(HealthContext *ctx, uint8_t fan);
void HandlerBlowoutDhf(FeatureDispatch *d);
uint8_t DhfFanSpeedAdjustPerDevice(HealthContext *ctx, uint8_t fan);
void DhfCalculateShifts(uint8_t mask, uint8_t *high, uint8_t *middle, uint8_t *low);
uint8_t DhfMorphSpeed(uint8_t level, uint8_t high, uint8_t middle, uint8_t low);
uint8_t DhfSetFanSpeed(HealthContext *ctx, uint8_t fan, uint8_t value);
uint16_t LowWord(uint32_t v);
uint16_t HighWord(uint32_t v);
uint8_t LowByte(uint32_t v);
uint8_t HighByte(uint32_t v);
uint8_t FanCtlCheckState(uint8_t t, uint8_t ref, uint8_t low, uint8_t h, uint8_t raised);
uint8_t FanCtlDetermineActionForController(uint8_t low, uint8_t high, uint8_t channel, uint8_t fan,
                                           uint8_t master, HealthContext *ctx);

/* ------------------------------------------------------------------ I2C bus layer */
typedef struct IICArgs {
  uint8_t slow, verify, ack;
} IICArgs;
extern IICMasterPtrs IICPtrs[4];
extern uint8_t IICPtrsCopied[4];
IICMasterPtrs *SafetyNetIICPtrs(HealthContext *ctx, IICMasterPtrs *view, uint8_t master);
uint8_t InitIICMaster(HealthContext *ctx, IICInitBlock *b);
void InitIICMasterPtrs(HealthContext *ctx, IICMasterRecord *m, uint8_t *bus_failure,
                       struct Controller *c, uint32_t word);
void IICInitTransferPointers(HealthContext *ctx, IICMasterPtrs *v);
uint8_t RegisterIICMaster(HealthContext *ctx, IICMasterRecord *m, IICMasterList *list);
void InitIICEngine(HealthContext *ctx, IICMasterPtrs *v, uint8_t master);
void IICSetClockandOwnAddress(HealthContext *ctx, IICMasterPtrs *v, uint8_t with_own);
uint8_t CheckIICStateMachine(HealthContext *ctx, IICMasterPtrs *v);
void FreeIICEngine(HealthContext *ctx, IICMasterRecord *m);
uint8_t SetIICEngineInterruptDriven(HealthContext *ctx, IICMasterRecord *m, uint8_t on);
uint32_t GetRetryBeforeDelay(HealthContext *ctx, IICMasterPtrs *v, uint8_t master);
void SetRetryBeforeDelay(HealthContext *ctx, IICMasterPtrs *v, uint32_t value, uint8_t master);
uint32_t IICGetTotalErrors(HealthContext *ctx, IICMasterPtrs *v, uint8_t master);
void IICBlockThreads(HealthContext *ctx, uint8_t controller);
void IICUnblockThreads(HealthContext *ctx, uint8_t controller);
IICMasterPtrs *IICRegisteredView(HealthContext *ctx, uint8_t master);
uint8_t IICGenericRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                       uint8_t *out, uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICSimpleRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t *out,
                      uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICMaximRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t *out,
                     uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICGenericReadN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                        uint8_t *out, uint32_t count, uint8_t slow, uint8_t verify, uint8_t ack,
                        uint8_t master);
uint8_t IICGenericWrite(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                        uint8_t data, uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICGenericWriteN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                         const uint8_t *data, uint32_t count, uint8_t slow, uint8_t verify,
                         uint8_t ack, uint8_t master);
uint8_t IICSimpleWrite(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t data,
                       uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICMaximWrite(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t data,
                      uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICMaximWriteN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, const uint8_t *data,
                       uint32_t count, uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICGenericReadBufferOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr,
                                   uint8_t first, uint8_t *out, uint32_t length, uint8_t start,
                                   uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICGenericWriteBufferOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr,
                                    uint8_t first_read, uint8_t first_write, const uint8_t *data,
                                    uint32_t length, uint8_t start, uint8_t slow, uint8_t verify,
                                    uint8_t ack, uint8_t master);
void DtiicSetup(HealthContext *ctx, uint8_t master);
void OsasmInitCommonIICData(Controller *c, HealthContext *ctx);
void OsasmFreeIIC(Controller *c, HealthContext *ctx);
/* One pause of the engines: the microseconds paused, which their wait counters add. */
uint32_t IICPause(uint32_t usec);

/* The engines' members of each operation (ops.c dispatches by the controller's kind). */
typedef struct IICEngineOps {
  uint8_t (*generic_read)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t, uint8_t *, IICArgs);
  uint8_t (*simple_read)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t *, IICArgs);
  uint8_t (*maxim_read)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t *, IICArgs);
  uint8_t (*read_n)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t, uint8_t *, uint32_t, IICArgs);
  uint8_t (*write_n)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t, const uint8_t *, uint32_t, IICArgs);
  uint8_t (*simple_write)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t, IICArgs);
  uint8_t (*maxim_write_n)(HealthContext *, IICMasterPtrs *, uint8_t *, const uint8_t *, uint32_t, IICArgs);
  uint8_t (*read_offset)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t, uint8_t, uint8_t *, IICArgs);
  uint8_t (*write_offset)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t, uint8_t, uint8_t, IICArgs);
  uint8_t (*init)(HealthContext *, IICInitBlock *);
  void (*set_clock)(HealthContext *, IICMasterPtrs *, uint8_t);
  uint8_t (*check_state)(HealthContext *, IICMasterPtrs *);
  void (*free_engine)(HealthContext *, IICMasterRecord *);
} IICEngineOps;
extern const IICEngineOps BrixIICOps, NeskoIICOps;

/* ------------------------------------------------------------------ handler families */
uint8_t HandlerInsrtBasicFan(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtTrossetFan(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtBasicTemp(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtBasicPS(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtTrossetPS(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtBasicVrm(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtBasicIndc(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
void BasicIndcReaction(HealthContext *ctx, uint8_t index, EventDescriptor *d);
void HandlerInitAllBasicIndc(HealthContext *ctx);
void HandlerEnableAllBasicIndc(HealthContext *ctx);
void HandlerDisableAllBasicIndc(HealthContext *ctx);
void HandlerPostInitBasicFan(HealthContext *ctx, uint8_t index);
/* The basic temperature family's slots that the I2C sensor families share. */
void HandlerInitBasicTemp(HealthContext *ctx, uint8_t i);
void HandlerEnableBasicTemp(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c);
void HandlerDisableBasicTemp(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c);
void HandlerFillDTBasicTemp(FeatureDispatch *d);
uint8_t HandlerBasicTempThresholdCheck(FeatureDispatch *d);
/* I2C temperature sensors: Korb (type 7), LM75 (type 4), MAX1617 (types 5 and 13). */
uint8_t HandlerInsrtKorbTemp(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtLM75Temp(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtMaxim1617Temp(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
/* The Korb fan loop: fan speed register, speed steps and the temperature windows. */
void InsrtKorbSimpleBlowoutFuncs(FeatureHandler *t);
void InsrtKorbBlowoutFuncs(FeatureHandler *t);
uint8_t KorbConvertDeltaToIncrement(uint8_t percent);
uint8_t KorbAdjustFanMotorSpeed(uint8_t action, uint8_t speed, uint8_t increment, uint8_t *direction);
uint8_t KorbGetFanSpeed(HealthContext *ctx, uint8_t fan, uint8_t *out);
uint8_t KorbSetFanSpeed(HealthContext *ctx, uint8_t fan, uint8_t speed);
uint8_t KorbAdjustTempWindow(HealthContext *ctx, uint8_t index, uint8_t delta);
uint8_t KorbCheckTempWindow(HealthContext *ctx, uint8_t fan, uint8_t delta);
uint8_t KorbFanSpeedAdjustPerDevice(HealthContext *ctx, uint8_t fan);

/* ADM1029 fan controllers (type 6), Pelk fan controllers (types 2, 4), Yarp supplies (2, 5). */
uint8_t HandlerInsrtADM1029Controller(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtPelkController(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
/* The Pelk operations over every Pelk controller of the table, results ORed (0 success). */
uint8_t FanGetRuntimeData(HealthContext *ctx);
uint8_t FanSetRuntimeData(HealthContext *ctx);
uint8_t FanInitIIC(HealthContext *ctx);
uint8_t FanProcessAllData(HealthContext *ctx);
uint8_t FanSwap(HealthContext *ctx);
uint8_t FanBlowout(HealthContext *ctx, uint8_t state);
uint8_t HandlerInsrtYarpPS(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
void YarpQuietSupplies(HealthContext *ctx);
void YarpBlowout(HealthContext *ctx, uint8_t state);
void YarpDisablePowerDelayNow(HealthContext *ctx);
uint8_t ADM1029SpeedValue(uint8_t request, uint8_t default_speed);
uint8_t PelkBlockLength(uint8_t a, uint8_t b, uint8_t c);
uint8_t PelkCountingFault(uint8_t e0);
uint8_t UpdateHotPlugFanState(HealthContext *ctx, uint8_t fan, uint8_t status);
uint8_t UpdateNonHotPlugFanState(HealthContext *ctx, uint8_t fan, uint8_t channel,
                                 FanCtlrPrivate *map);
/* The I2C chip families' shared pieces: the setup mechanism, and a chip sensor's temperature
 * event with its reaction (blowout toggling, ROM report, log, shutdown request). */
void I2cSetupMechanism(HealthContext *ctx, uint8_t *m, uint8_t allow_rmw);
void I2cTempChipEvent(HealthContext *ctx, uint8_t sensor, uint16_t device, uint8_t repair);
void BasicFanRedundancy(HealthContext *ctx, uint8_t index, uint8_t with_event);

/* The basic supply family's slots that the Yarp family shares. */
void HandlerReadStatusBasicPS(FeatureDispatch *d);
void HandlerSetupBasicPS(FeatureDispatch *d);
uint8_t BasicPSWorking(HealthContext *ctx, uint8_t i, const uint8_t *scratch);
void HandlerEnableBasicPS(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c);
void HandlerDisableBasicPS(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c);
/* Yarp pure conversions (see fam_yarp.c). */
int32_t YarpCurrentMilliamps(uint8_t channel, uint32_t max_amps, uint8_t low, uint8_t high,
                             uint8_t reading, uint8_t flag_b);
uint8_t YarpCurrentReadingsAgree(const uint8_t *a, const uint8_t *b, uint8_t count);
int32_t YarpStatusCode(const uint8_t *s, const uint8_t *intr, int32_t current);
uint8_t YarpParseConfigMemory(const uint8_t *copy, int16_t *ptr);
typedef void (*YarpDisplayHook)(const char *text, uint32_t length, uint8_t clear_first);
void YarpProcessPowerSwitch(HealthContext *ctx);

uint8_t BasicPSCurrentAlive(HealthContext *ctx);
uint8_t BasicIndcCurrentState(HealthContext *ctx, uint8_t index);
void HandlerGetPSEEPROMData(HealthContext *ctx, uint8_t index);
void DealWithRedundantBasicPS(HealthContext *ctx, uint8_t index, uint8_t with_event);
void DealWithRedundantBasicFans(HealthContext *ctx, uint8_t index, uint8_t with_event);

/* Shared steps of the basic families (famcommon.c). */
typedef struct FamilyRef {
  uint8_t *entry;
  WorkBlock *wb;
} FamilyRef;
void FamClearSlots(FeatureHandler *t);
uint8_t FamSyncDispatch(HealthContext *ctx, uint8_t index, void (*read)(FeatureDispatch *),
                        void (*setup)(FeatureDispatch *));
uint8_t FamEnable(HealthContext *ctx, uint8_t *entry, uint8_t *mech);
void FamDisable(HealthContext *ctx, uint8_t *entry, uint8_t *mech);
void FamReadStatus(FeatureDispatch *d, uint8_t *mech);
uint8_t FamWorking(const uint8_t *m, uint32_t v, uint8_t i2c_too);
uint8_t FamThreshold(FeatureDispatch *d, WorkBlock *wb);
void FamSetupMechanism(FeatureDispatch *d, uint8_t *mech);
void FamDisableHandlers(HealthContext *ctx, uint8_t *mech, uint8_t index,
                        void (*post_init)(HealthContext *, uint8_t));
void FamShutdown(HealthContext *ctx, int32_t reason, int32_t kind, int32_t priority,
                 uint8_t device, uint16_t delay, uint8_t repair);

/* Status texts (status_text.c): forgets what an earlier load read (the PCI routing table is read
 * on a load's first read of its text), as a fresh module's statics would. */
void zasmtext_reset(void);

#define INST() (pInstanceData)
#define CTX() (pInstanceData->ctx)

#include "zasm_recovery.h"

#endif
