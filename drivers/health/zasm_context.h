/* The health context: everything the core keeps per server (data table, work blocks,
 * controller, groups, shutdown list, family state), and the private state of the fan
 * controllers and Yarp supplies it holds. */
#ifndef ZASM_CONTEXT_H
#define ZASM_CONTEXT_H

#include "zasm_core.h"
#include "zasm_controller.h"
#include "zasm_datatable.h"
#include "zasm_features.h"
#include "zasm_fru.h"
#include "zasm_groups.h"
#include "zasm_iic.h"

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
  uint8_t ps_fru[MAX_PS][FRU_IMAGE_SIZE];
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

#endif
