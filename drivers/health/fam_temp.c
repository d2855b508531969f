/* Basic temperature family (sensor types 1, 2, 3 and 12, the last inside a power supply): the
 * over-temperature signal, temperature events, blowout requests, the temperature indicator and
 * the temperature shutdown request. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_rom.h"
#include "zasm_services.h"

#define DEV_TEMP 48
#define DEV_PS_TEMP 50
#define TYPE_IN_PS 12
#define PS_TEMPERATURE_BYTE 378

#define TEMP_SD_REASON 2
#define TEMP_SD_KIND 131
#define TEMP_SD_PRIORITY 1
#define TEMP_SD_DELAY 60

static uint8_t *entry(HealthContext *ctx, uint8_t i) { return ctx->dt + DT_TEMP(i); }

static void HandlerReadStatusBasicTemp(FeatureDispatch *d) {
  uint8_t i = d->handler->index;
  if (i < MAX_TEMP) FamReadStatus(d, d->ctx->temp[i].mech);
}

/* Mechanism 32/2 carries its polarity in bit 5 of m[3]: set means a nonzero word is good, clear
   means zero is good. So v = 0 is an over-temperature with m[3] = 0x20 and normal with m[3] = 0.
   An unknown mechanism counts as not working, which makes a present sensor critical. */
static uint8_t BasicTempWorking(HealthContext *ctx, uint8_t i, const uint8_t *scratch) {
  const uint8_t *m = ctx->temp[i].mech + MECH_MONITOR;
  uint32_t v = zrv_le32(scratch + SCR_WORD1);
  if (m[0] == 32 && m[1] == 2) return ((m[3] >> 5) & 1) ? v != 0 : v == 0;
  if (m[0] == 36 && m[1] == 1) return 1;
  return 0;
}

/* Recasts a sensor's event as one of the power supply that holds it. Bits 5 to 9 of CE_LOCATION
   give the supply number counted from one: 0x0040 gives 2, so index 1. The mask 0xF0 keeps the
   flags 0x10 to 0x80 that the caller has already set. */
static void DealWithIntegratedPSTemp(HealthContext *ctx, uint8_t *index, EventDescriptor *d) {
  uint8_t *e = entry(ctx, *index);
  uint8_t ps = (uint8_t)(((zrv_le16(e + CE_LOCATION) >> 5) & 0x1F) - 1);
  if (ps < MAX_PS) ctx->dt[DT_PS(ps) + PS_TEMPERATURE_BYTE] = e[TEMP_THRESHOLD];
  d->device = DEV_PS_TEMP;
  d->action0 = 8;
  d->action1 = d->action2 = 0;
  d->flags &= 0xF0;
  *index = ps;
}

static void BasicTempReaction(HealthContext *ctx, EventDescriptor *d, uint8_t index) {
  uint8_t *e = entry(ctx, index);
  WorkBlock *wb = &ctx->temp[index];
  uint8_t r = e[CE_REACTION], repair = (d->flags & 0x20) != 0;
  if (r & 0x1) d->flags |= 0x40;
  if ((r & 0x2) && OSC_GetEAAS() == 1) d->flags |= 0x40;
  if (r & 0x4) {
    d->flags |= 0x80;
    /* blowout_req remembers whether this sensor has a request open, so raises and lowers stay
       paired: a second over-temperature does not raise again, and a repair without an open request
       lowers nothing. */
    if (repair && wb->blowout_req) {
      wb->blowout_req = 0;
      BlowoutLower(ctx);
    } else if (!repair && !wb->blowout_req) {
      wb->blowout_req = 1;
      BlowoutRaise(ctx);
    }
  }
  if (r & 0x8) d->flags |= 0x10;
  if (r & 0x80) {
    if (!e[CE_NUMBER]) e[CE_NUMBER] = (uint8_t)(index + 1);
    KvtRequest q;
    zasmw_memzero(&q, sizeof q);
    q.function = 3;
    /* Has to follow the flag settings above, on which it depends: reaction 0x88 sets flag 0x10 and
       gives 1, reaction 0x80 alone gives 0. */
    q.sub = (d->flags & 0x50) ? 1 : 0;
    if (ctx->kvt_status & KVT_BIT_TEMP_INDC) {
      q.kind = 2;
      KvtSetState(&q, ctx, 2, 2);
    }
  }
  /* Taken from the sensor's own entry before index may change to that of a supply, so the shutdown
     request carries the sensor's number while the log gets the supply's index. */
  uint8_t device = e[CE_NUMBER];
  if (e[CE_TYPE] == TYPE_IN_PS) DealWithIntegratedPSTemp(ctx, &index, d);
  OsuvlLogEvent(ctx, d, index, 0);
  if (d->flags & 0x40)
    FamShutdown(ctx, TEMP_SD_REASON, TEMP_SD_KIND, TEMP_SD_PRIORITY, device, TEMP_SD_DELAY, repair);
}

static void DealWithBasicTemp(HealthContext *ctx, uint8_t index) {
  EventDescriptor d = {DEV_TEMP, 9, 0, 0, 0};
  /* Reads state that the callers have to store first: a TEMP_CRITICAL of 0 makes this event a
     recovery. */
  if (!entry(ctx, index)[TEMP_CRITICAL]) d.flags |= 0x20;
  BasicTempReaction(ctx, &d, index);
}

void HandlerInitBasicTemp(HealthContext *ctx, uint8_t i) {
  if (i >= MAX_TEMP) return;
  uint8_t *e = entry(ctx, i);
  WorkBlock *wb = &ctx->temp[i];
  if (!(e[CE_HFLAGS] & HF_CONFIGURED)) return;
  if (!FamSyncDispatch(ctx, i, HandlerReadStatusBasicTemp, 0)) return;
  uint8_t present = OsHndHandlerPresent(wb->mech + MECH_DETECT, ctx->scratch);
  e[CE_STATUS] = (uint8_t)((e[CE_STATUS] & ~0x1) | present);
  if (!present) return;
  /* Starting from 0 lets the first poll that finds a present sensor too hot count as a new event. */
  e[TEMP_CRITICAL] = 0;
  if (OsHndHandlerInitialize(ctx, wb->mech, i)) e[CE_HFLAGS] |= HF_INITIALISED;
}

void HandlerEnableBasicTemp(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)a; (void)b; (void)c;
  if (i < MAX_TEMP) FamEnable(ctx, entry(ctx, i), ctx->temp[i].mech);
}

void HandlerDisableBasicTemp(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)a; (void)b; (void)c;
  if (i < MAX_TEMP) FamDisable(ctx, entry(ctx, i), ctx->temp[i].mech);
}

void HandlerFillDTBasicTemp(FeatureDispatch *d) { (void)d; }

static void HandlerProcessBasicTemp(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  uint8_t i = d->handler->index;
  if (i >= MAX_TEMP) return;
  uint8_t *e = entry(ctx, i);
  uint8_t P = OsHndHandlerPresent(ctx->temp[i].mech + MECH_DETECT, d->scratch);
  uint8_t W = BasicTempWorking(ctx, i, d->scratch), K = e[TEMP_CRITICAL];
  /* Both edges are judged against the old critical state, before it is overwritten below, so a
     sensor that stays hot gives one event. */
  uint8_t raised = !K && P && !W, recovered = K && P && W;
  e[CE_STATUS] = (uint8_t)((e[CE_STATUS] & ~0x1) | P);
  /* A sensor inside a power supply that has gone absent keeps its critical state. If that was 1,
     the recovery is reported when the sensor returns with a good reading. */
  if (!(e[CE_TYPE] == TYPE_IN_PS && !P)) e[TEMP_CRITICAL] = !W;
  if (raised || recovered) DealWithBasicTemp(ctx, i);
  d->result = raised ? 0 : 1;
}

uint8_t HandlerBasicTempThresholdCheck(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  uint8_t i = d->handler->index;
  if (i >= MAX_TEMP || !FamThreshold(d, &ctx->temp[i])) return 0;
  uint8_t *e = entry(ctx, i);
  e[TEMP_CRITICAL] = 1;
  DealWithBasicTemp(ctx, i);
  OSC_OutErr(LVL_ERROR, "Temperature sensor #%d has been disabled.\n", e[CE_NUMBER]);
  return 1;
}

/* Polls a configured sensor every second without a threshold. */
uint8_t BasicTempSetRealtimeData(HealthContext *ctx, uint8_t i) {
  uint8_t *e = entry(ctx, i);
  if (!(e[CE_HFLAGS] & HF_CONFIGURED)) return 0;
  uint8_t *p = ctx->temp[i].mech + MECH_POLLING;
  /* A sensor with another polling mechanism is left as it is, yet the result is still 1. Zeroing
     the two threshold fields drops a count already begun. */
  if (p[0] == 32 && p[1] == 5) {
    p[20] = 1;
    p[22] &= (uint8_t)~0x40;
    ctx->temp[i].thr_count = ctx->temp[i].thr_window = 0;
  }
  return 1;
}

static void slots(FeatureHandler *t, uint8_t with_init) {
  FamClearSlots(t);
  t->fill_dt = HandlerFillDTBasicTemp;
  t->read = HandlerReadStatusBasicTemp;
  t->verify = OsHndHandlerVerify;
  t->process = HandlerProcessBasicTemp;
  /* The plain polling table ends here; the interrupt and polling-only tables also need the
     start-up and enable slots. */
  if (!with_init) return;
  t->init = HandlerInitBasicTemp;
  t->enable = HandlerEnableBasicTemp;
  t->disable = HandlerDisableBasicTemp;
}

static void InsrtBasicTempFuncs(FeatureHandler *t) {
  slots(t, 1);
  t->threshold = HandlerBasicTempThresholdCheck;
}
static void InsrtBasicTempPollingFuncs(FeatureHandler *t) { slots(t, 0); }
static void InsrtBasicTempPollingOnlyFuncs(FeatureHandler *t) { slots(t, 1); }

uint8_t HandlerInsrtBasicTemp(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  static const InstallerSet set = {InsrtBasicTempFuncs, InsrtBasicTempPollingFuncs,
                                   InsrtBasicTempPollingOnlyFuncs, 0};
  if (index >= MAX_TEMP) return 1;
  return OsHndHandlerInsrt(ctx, ctx->temp[index].mech, index, tmpl, &set);
}
