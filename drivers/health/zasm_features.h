/* Feature handlers: the handler record, its dispatch states and scratch area, the mechanism
 * blocks, a feature's work block, the framework that installs and runs handlers, event
 * thresholds, and the lookups of a family's entry and work block. */
#ifndef ZASM_FEATURES_H
#define ZASM_FEATURES_H

#include "zasm_core.h"

/* ------------------------------------------------------------------ feature handlers */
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

/* ------------------------------------------------------------------ feature framework */
uint8_t OsHndHandlerInsrt(HealthContext *ctx, uint8_t *mech, uint8_t index, FeatureHandler *tmpl,
                          const InstallerSet *set);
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

/* ------------------------------------------------------------------ thresholds */
uint32_t ConvertMultiplyerToUlong(const uint8_t *scaled);
uint8_t CheckTimeWindow(uint32_t window, uint32_t *last, uint32_t *elapsed);
uint8_t ThresholdExceeded(const uint8_t *count, uint32_t *events, uint32_t *last,
                          uint32_t *elapsed, const uint8_t *window);
uint8_t ThresholdPollingExceeded(const uint8_t *window, uint32_t *last, uint32_t *elapsed);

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
void SetptrDCDCArrayPtrs(HealthContext *ctx, uint8_t **entries, WorkBlock **wbs);
/* The view of the registered bus master that an I2C mechanism (kind 0x22) names in its byte 3;
 * null when that master is not registered. */
IICMasterPtrs *SetptrMasterIICPtrs(HealthContext *ctx, const uint8_t *mechanism);

/* Handler insertion of the feature families (0 = success). */
typedef uint8_t (*HandlerInsert)(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
HandlerInsert zasm_family_inserter(uint8_t family, uint8_t type, uint8_t *known);

#endif
