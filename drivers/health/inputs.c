/* System inputs: the shutdown request input, the health-request input, the power-state input and
 * the crash-cart input. The four families share their structure; what differs is the process
 * step. Their last values live in the data table's system-feature block. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_groups.h"
#include "zasm_recovery.h"
#include "zasm_services.h"

/* These values index `inputs`, so both must keep the same order. */
enum { IN_SHUTDOWN, IN_HEALTH, IN_POWER, IN_CRASH };
#define SD_PENDING 14

static const struct {
  uint8_t family;
  const char *name, *setup, *stopped, *detect_false;
} inputs[4] = {
    {FAM_SHUTDOWN, "ShutDown", "\n********* BASIC SHUTDOWN SETUP ************",
     "Monitoring of shut down feature #%d has been disabled.\n", "FASLE"},
    {FAM_HEALTHREQ, "HealthRequest", "\n********* BASIC HEALTHREQUEST SETUP ************",
     "Monitoring of HealthRequest #%d has been disabled.\n", "FALSE"},
    {FAM_PWRSTATE, "PowerState", "\n********* BASIC POWERSTATE SETUP ************",
     "Monitoring of PowerState #%d has been disabled.\n", "FALSE"},
    {FAM_CRASHCART, "CrashCart", "\n********* BASIC CRASHCART SETUP ************",
     "Monitoring of crash cart feature #%d has been disabled.\n", "FASLE"},
};

/* The shutdown request this family adds to the list (not copied). */
static ShutdownRequest shutdown_request;

/* The table entry and the work block are both found by the family's distance from FAM_SHUTDOWN, so
   the slot order in `sysf_entry` and `sysf` must follow the family numbers. No feature index is
   involved: each family has a single entry. */
static uint8_t *ientry(HealthContext *ctx, uint8_t k) { return ctx->sysf_entry[inputs[k].family - FAM_SHUTDOWN]; }
static WorkBlock *iwb(HealthContext *ctx, uint8_t k) { return &ctx->sysf[inputs[k].family - FAM_SHUTDOWN]; }
/* Byte 0 is set to 1 whenever a value is stored, byte 1 holds the last health value and byte 2 the
   crash-cart state. Two families therefore share this record and its byte 0. */
static uint8_t *blade(HealthContext *ctx) { return ctx->dt + DT_BLADE(0); }
/* Laid out like the blade record for the power input: byte 0 is set on a store and byte 2 holds
   the last value. */
static uint8_t *cpu0(HealthContext *ctx) { return ctx->dt + DT_CPU(0); }

/* The family a dispatch belongs to: its handler's read slot says it. */
static void read_status(FeatureDispatch *d, uint8_t k) {
  /* Only handler index 0 reads the hardware; process() has the same guard, so other indexes never
     act on unread scratch data. */
  if (d->handler->index != 0) return;
  WorkBlock *wb = iwb(d->ctx, k);
  OSC_OutErr(LVL_FTR, "\n********* READANDVERIFY ************");
  /* Cleared first because the outcome of the read is judged from this byte afterwards, not from
     the returned value. */
  d->scratch[SCR_READFAIL] = 0;
  uint32_t mon = OsHndHandlerRead(d, wb->mech + MECH_MONITOR);
  uint8_t mon_ok = !d->scratch[SCR_READFAIL];
  /* An input without a detect mechanism is read through its monitor alone. */
  uint32_t det = 0;
  uint8_t det_ok = 0;
  if (wb->mech[MECH_DETECT]) {
    det = OsHndHandlerRead(d, wb->mech + MECH_DETECT);
    det_ok = !d->scratch[SCR_READFAIL];
  }
  /* The detect read may have changed the fail byte, so the monitor's outcome is put back. A
     failing detect mechanism thus shows in the trace but does not fail the reading. */
  d->scratch[SCR_READFAIL] = (uint8_t)!mon_ok;
  /* This word is what process() later picks up; the detect word beside it is not used by the
     process step. */
  zrv_put_le32(d->scratch + SCR_WORD1, mon);
  zrv_put_le32(d->scratch + SCR_WORD2, det);
  OSC_OutErr(LVL_FTR, "\nMonRet for %s Monitor = %s", inputs[k].name, mon_ok ? "TRUE" : "FALSE");
  OSC_OutErr(LVL_FTR, "\nMonRet for %s Detect = %s", inputs[k].name, det_ok ? "TRUE" : inputs[k].detect_false);
}

static void HandlerReadStatusBasicShutDown(FeatureDispatch *d);
static void HandlerReadStatusBasicHealthRequest(FeatureDispatch *d);
static void HandlerReadStatusBasicPowerState(FeatureDispatch *d);
static void HandlerReadStatusBasicCrashCart(FeatureDispatch *d);
/* init() needs each family's read function, but those are generated by INPUT_FAMILY further down,
   hence the forward declarations and this lookup. Any value beyond the first three gives the
   crash-cart function. */
static void (*read_status_of(uint8_t k))(FeatureDispatch *) {
  switch (k) {
  case IN_SHUTDOWN: return HandlerReadStatusBasicShutDown;
  case IN_HEALTH: return HandlerReadStatusBasicHealthRequest;
  case IN_POWER: return HandlerReadStatusBasicPowerState;
  default: return HandlerReadStatusBasicCrashCart;
  }
}

/* An input is inverted when its monitor is a controller GPI with configuration bit 5 set. */
static uint8_t inverted(HealthContext *ctx, uint8_t k) {
  const uint8_t *m = iwb(ctx, k)->mech + MECH_MONITOR;
  return m[0] == 0x20 && m[1] == 2 && (m[3] & 0x20);
}

/* The descriptor is cleared first, so fields not set here reach the event log as zero. */
static void log_input(HealthContext *ctx, uint16_t device, uint8_t code, uint8_t flags) {
  EventDescriptor d;
  zasmw_memzero(&d, sizeof d);
  d.device = device;
  d.action0 = code;
  d.flags = flags;
  OsuvlLogEvent(ctx, &d, 0, 0);
}

/* Compares the input with the request state kept in the entry and acts only on a difference, so a
   steady input does not add a request twice. With reaction 0x01 and a normal input, a value of 1
   logs code 5, adds the request and sets pending; a later 0 logs code 5 with flag 0x20 and cancels
   it. */
static void process_shutdown(HealthContext *ctx, uint32_t value) {
  uint8_t *e = ientry(ctx, IN_SHUTDOWN);
  uint8_t pending = e[SD_PENDING];
  /* An inverted input is active at 0, so it differs from the pending state exactly when the two
     numbers are equal: value 0 with pending 0 is a new request. This relies on the value being 0
     or 1. */
  uint8_t act = inverted(ctx, IN_SHUTDOWN) ? value == pending : value != pending;
  if (!act) return;
  /* Only the low byte of the reaction counts. Its bits are tested in turn and a later one
     overwrites the code while flags and `shutdown` accumulate: 0x05 ends with code 9, flag 0x80
     and a shutdown. */
  uint8_t r = (uint8_t)zrv_le16(e + CE_REACTION), code = 0, flags = 0, shutdown = 0;
  if (r & 0x01) { code = 5; shutdown = 1; }
  /* This reaction logs code 7 in any case but asks for a shutdown only if OSC_GetEAAS() is
     nonzero, unless bit 0 has already done so. */
  if (r & 0x02) { code = 7; if (OSC_GetEAAS()) shutdown = 1; }
  if (r & 0x04) { code = 9; flags |= 0x80; }
  if (r & 0x08) { code = 4; flags |= 0x10; }
  if (r & 0x10) code = 4;
  if (pending) flags |= 0x20;
  log_input(ctx, 224, code, flags);
  /* The event above is logged even when no shutdown follows; reactions without one leave the
     request list and the pending byte alone. */
  if (!shutdown) return;
  if (flags & 0x20) {
    /* The cancel passes the same static object that was added, so it must keep its contents for as
       long as the request is pending. */
    OsShtDwnCancelShutdownRequest(ctx, &shutdown_request, 1);
    e[SD_PENDING] = 0;
    return;
  }
  /* Rebuilt from zero for each new request. This is reached only with nothing pending, so a listed
     request is not overwritten here. */
  zasmw_memzero(&shutdown_request, sizeof shutdown_request);
  shutdown_request.reason = 135;
  shutdown_request.kind = 129;
  shutdown_request.priority = 3;
  shutdown_request.device = e[CE_NUMBER];
  OsShtDwnAddShutdownRequest(ctx, &shutdown_request, 0);
  e[SD_PENDING] = 1;
}

static void process_health(HealthContext *ctx, uint32_t value) {
  uint8_t *b = blade(ctx), last = b[1];
  /* Only a change goes further. Since init() stores 1, a first reading of 1 is neither logged nor
     notified. */
  if ((uint8_t)value == last) return;
  b[1] = (uint8_t)value;
  b[0] = 1;
  uint8_t code = 5, flags = 0;
  if (value == 1) {
    flags |= 0x20;
    /* The code depends on where the value came from: 3 to 1 gives code 3 with flag 0x20, while 2
       to 1 keeps code 5 with the same flag. */
    if (last == 3 || last == 0) code = 3;
  } else if (value != 2) {
    /* For values other than 1 and 2: coming from 1 gives code 3 with flag 0x10, from 2 code 5 with
       0x30, and from anything else code 5 with 0x10. A change to 2 skips this and logs code 5
       without flags. */
    if (last == 1) { flags |= 0x10; code = 3; }
    else if (last == 2) flags |= 0x10 | 0x20;
    else flags |= 0x10;
  }
  log_input(ctx, 226, code, flags);
  typedef void (*NotifyFn)(uint32_t);
  NotifyFn notify = (NotifyFn)OSPtrs.slot[21];
  /* The callback slot may be empty. When filled, it is called after the new value is stored and
     the event logged. */
  if (notify) notify(4);
}

static void process_power(HealthContext *ctx, uint32_t value) {
  uint8_t *c = cpu0(ctx);
  /* Any change is logged with the same code and flag, so the event does not tell the new value;
     that is found only in the CPU record. */
  if ((uint8_t)value == c[2]) return;
  c[2] = (uint8_t)value;
  c[0] = 1;
  log_input(ctx, 225, 0, 0x10);
}

/* Stores the state at each pass, changed or not, and logs no event. The value is reduced to 0 or
   1: an inverted input reading 0 is stored as 1, and any nonzero reading as 0. */
static void process_crash(HealthContext *ctx, uint32_t value) {
  uint8_t on = inverted(ctx, IN_CRASH) ? value == 0 : value != 0;
  blade(ctx)[2] = on;
  blade(ctx)[0] = 1;
}

static void process(FeatureDispatch *d, uint8_t k) {
  OSC_OutErr(LVL_FTR, "\n********* Processing %s %d ************", inputs[k].name, 0);
  /* Set before the index check, so handlers with another index also report a result of 1 although
     they do nothing. */
  d->result = 1;
  if (d->handler->index != 0) return;
  uint32_t value = zrv_le32(d->scratch + SCR_WORD1);
  switch (k) {
  case IN_SHUTDOWN: process_shutdown(d->ctx, value); break;
  case IN_HEALTH: process_health(d->ctx, value); break;
  case IN_POWER: process_power(d->ctx, value); break;
  default: process_crash(d->ctx, value); break;
  }
}

/* Returns 1 only when FamThreshold reports the limit as reached; the entry is then marked with
   status bit 0x2 and the message with its number goes out at error level. */
static uint8_t threshold(FeatureDispatch *d, uint8_t k) {
  OSC_OutErr(LVL_FTR, "\n*** Check %s Threshold %d ***", inputs[k].name, d->handler->index);
  if (!FamThreshold(d, iwb(d->ctx, k))) return 0;
  uint8_t *e = ientry(d->ctx, k);
  e[CE_STATUS] |= 0x2;
  OSC_OutErr(LVL_ERROR, inputs[k].stopped, e[CE_NUMBER]);
  return 1;
}

static void setup(FeatureDispatch *d, uint8_t k) {
  OSC_OutErr(LVL_FTR, inputs[k].setup);
  if (d->handler->index > 9) return;
  const uint8_t *m = iwb(d->ctx, k)->mech + MECH_SETUP;
  /* Only a setup mechanism starting with 0x20, 4 is scanned out; other kinds are skipped silently. */
  if (m[0] == 0x20 && m[1] == 4) zasmc_scan_out(d->ctx, m);
}

/* Brings up one feature: stores a start value, sets status bit 0 and initialises the mechanism.
   HF_INITIALISED is set only if that last step succeeds. */
static void init(HealthContext *ctx, uint8_t i, uint8_t k) {
  uint8_t *e = ientry(ctx, k);
  WorkBlock *wb = iwb(ctx, k);
  if (!(e[CE_HFLAGS] & HF_CONFIGURED)) {
    /* The health family refreshes the asset tag even when it is not configured, so this call must
       stay ahead of the early return. */
    if (k == IN_HEALTH) UpdateAssetTagEVs();
    return;
  }
  if (k == IN_SHUTDOWN || k == IN_CRASH) {
    /* Shutdown and crash cart run their read function through FamSyncDispatch first. If that
       reports failure, the entry keeps its status bit and flags as they were. */
    if (!FamSyncDispatch(ctx, i, read_status_of(k), 0)) return;
    e[CE_STATUS] |= 1;
    if (k == IN_CRASH) blade(ctx)[2] = 0;
    if (!OsHndHandlerInitialize(ctx, wb->mech, i)) return;
    e[CE_HFLAGS] |= HF_INITIALISED;
    /* Cleared only after a successful initialisation, so process_shutdown starts with no request
       outstanding. */
    if (k == IN_SHUTDOWN) e[SD_PENDING] = 0;
    return;
  }
  if (k == IN_HEALTH) {
    /* The start values are what the first reading is compared with: 1 for health, and 3 for power,
       so a first power reading other than 3 is logged as a change. */
    blade(ctx)[1] = 1;
    blade(ctx)[0] = 1;
  } else {
    cpu0(ctx)[2] = 3;
    cpu0(ctx)[0] = 1;
  }
  e[CE_STATUS] |= 1;
  /* Unlike the branch above, a failure here does not return early, because the asset-tag refresh
     must still run for the health family. */
  if (OsHndHandlerInitialize(ctx, wb->mech, i)) e[CE_HFLAGS] |= HF_INITIALISED;
  if (k == IN_HEALTH) UpdateAssetTagEVs();
}

/* Each family's slot functions under its own names, its three installer sets and its insertion. */
#define INPUT_FAMILY(Name, k)                                                                      \
  static void HandlerReadStatusBasic##Name(FeatureDispatch *d) { read_status(d, k); }             \
  static void HandlerProcessBasic##Name(FeatureDispatch *d) { process(d, k); }                    \
  static uint8_t HandlerBasic##Name##ThresholdCheck(FeatureDispatch *d) { return threshold(d, k); } \
  static void HandlerSetupBasic##Name(FeatureDispatch *d) { setup(d, k); }                        \
  void HandlerFillDTBasic##Name(FeatureDispatch *d) { (void)d; }                                  \
  static void HandlerInitBasic##Name(HealthContext *c, uint8_t i) { init(c, i, k); }              \
  static void HandlerEnableBasic##Name(HealthContext *c, uint8_t i, uint8_t a, uint8_t b,         \
                                       uint8_t d) {                                               \
    (void)i; (void)a; (void)b; (void)d;                                                           \
    FamEnable(c, ientry(c, k), iwb(c, k)->mech);                                                  \
  }                                                                                               \
  static void HandlerDisableBasic##Name(HealthContext *c, uint8_t i, uint8_t a, uint8_t b,        \
                                        uint8_t d) {                                              \
    (void)i; (void)a; (void)b; (void)d;                                                           \
    FamDisable(c, ientry(c, k), iwb(c, k)->mech);                                                 \
  }                                                                                               \
  static void InsrtBasic##Name##PollingFuncs(FeatureHandler *t) {                                 \
    FamClearSlots(t);                                                                             \
    t->fill_dt = HandlerFillDTBasic##Name;                                                        \
    t->read = HandlerReadStatusBasic##Name;                                                       \
    t->verify = OsHndHandlerVerify;                                                               \
    t->process = HandlerProcessBasic##Name;                                                       \
    t->setup = HandlerSetupBasic##Name;                                                           \
  }                                                                                               \
  static void InsrtBasic##Name##PollingOnlyFuncs(FeatureHandler *t) {                             \
    InsrtBasic##Name##PollingFuncs(t);                                                            \
    t->init = HandlerInitBasic##Name;                                                             \
    t->enable = HandlerEnableBasic##Name;                                                         \
    t->disable = HandlerDisableBasic##Name;                                                       \
  }                                                                                               \
  static void InsrtBasic##Name##Funcs(FeatureHandler *t) {                                        \
    InsrtBasic##Name##PollingOnlyFuncs(t);                                                        \
    t->threshold = HandlerBasic##Name##ThresholdCheck;                                            \
  }                                                                                               \
  uint8_t HandlerInsrtBasic##Name(HealthContext *c, uint8_t i, FeatureHandler *t) {               \
    static const InstallerSet set = {InsrtBasic##Name##Funcs, InsrtBasic##Name##PollingFuncs,     \
                                     InsrtBasic##Name##PollingOnlyFuncs, 0};                      \
    return OsHndHandlerInsrt(c, iwb(c, k)->mech, i, t, &set);                                     \
  }
/* Each expansion yields one family's slot functions and three installers that build on each other:
   the polling set clears the slots and fills the polling steps, the polling-only set adds init,
   enable and disable, and the full set adds the threshold check. The name must match the forward
   declaration used by read_status_of. */
INPUT_FAMILY(ShutDown, IN_SHUTDOWN)
INPUT_FAMILY(HealthRequest, IN_HEALTH)
INPUT_FAMILY(PowerState, IN_POWER)
INPUT_FAMILY(CrashCart, IN_CRASH)
#undef INPUT_FAMILY

/* The loops over the shutdown and crash-cart families: init, enable (do-it set) or disable every
 * feature of the family. */
enum { LOOP_INIT, LOOP_ENABLE, LOOP_DISABLE };
/* The count comes from the family, but the entry and work block depend on `k` alone, so with a
   count above 1 enable and disable repeat on the same entry. Only init passes the index on. A
   count of 0 just writes the trace line. */
static void family_loop(HealthContext *c, uint8_t k, uint8_t op, const char *trace) {
  uint8_t n = c->family_count[inputs[k].family];
  OSC_OutErr(LVL_FTR, trace, n);
  for (uint8_t i = 0; i < n; i++) {
    if (op == LOOP_INIT) init(c, i, k);
    else if (op == LOOP_ENABLE) FamEnable(c, ientry(c, k), iwb(c, k)->mech);
    else FamDisable(c, ientry(c, k), iwb(c, k)->mech);
  }
}
/* `lower` and `upper` must be string literals, since they are joined to the trace text at compile
   time; the %d in it receives the family count. */
#define FAMILY_LOOPS(Name, k, lower, upper)                                                        \
  void HandlerInitAllBasic##Name(HealthContext *c) {                                               \
    family_loop(c, k, LOOP_INIT, "\nINITIALIZING %d " lower " features");                          \
  }                                                                                               \
  void HandlerEnableAllBasic##Name(HealthContext *c) {                                             \
    family_loop(c, k, LOOP_ENABLE, "\nENABLING %d " upper " Features");                            \
  }                                                                                               \
  void HandlerDisableAllBasic##Name(HealthContext *c) {                                            \
    family_loop(c, k, LOOP_DISABLE, "\nDISABLING %d " upper " Features");                          \
  }
/* Only these two families get the loops; health request and power state are reached through their
   handler slots. */
FAMILY_LOOPS(ShutDown, IN_SHUTDOWN, "shut down", "Shut Down")
FAMILY_LOOPS(CrashCart, IN_CRASH, "crash cart", "Crash Cart")
#undef FAMILY_LOOPS

uint8_t UpdateAssetTagEVs(void) {
  /* The slot holds an untyped pointer, so the cast must match the real signature. An empty slot
     gives 0; otherwise the callback's own result is returned. */
  typedef uint8_t (*TagFn)(void);
  TagFn set = (TagFn)OSPtrs.slot[48];
  return set ? set() : 0;
}
