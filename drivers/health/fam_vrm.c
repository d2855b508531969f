/* Basic VRM family (voltage regulators of types 1 and 3: presence, failure, redundancy over the
 * entries of one group, events and the VRM shutdown request) and the basic indicator family (the
 * unit-identification indicator's state as the ROM utility reports it). */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_rom.h"
#include "zasm_services.h"

#define DEV_VRM 67
#define VRM_SD_REASON 3
#define VRM_SD_KIND 132
#define VRM_SD_PRIORITY 3
#define VRM_SD_DELAY 0

enum { A_INSERT = 1, A_REMOVE = 2, A_REDUNDANCY = 3, A_FAIL = 4 };

static uint8_t *ventry(HealthContext *ctx, uint8_t i) { return ctx->dt + DT_VRM(i); }

static void BasicVrmReaction(HealthContext *ctx, EventDescriptor *d, uint8_t index) {
  OsuvlLogEvent(ctx, d, index, 0);
  if (d->flags & 0x40)
    FamShutdown(ctx, VRM_SD_REASON, VRM_SD_KIND, VRM_SD_PRIORITY, ventry(ctx, index)[CE_NUMBER],
                VRM_SD_DELAY, (d->flags & 0x20) != 0);
}

/* Builds the flags as the power supply does but raises no blowout request: reaction bit 0x4 just
   marks the event with 0x80. The 0x2 status bit has to be current, since a clear bit marks a
   repair. A failed regulator with r = 0x5 gets 0xC0 and asks for a shutdown. */
static void DealWithSingleBasicVrm(HealthContext *ctx, uint8_t index, EventDescriptor *d,
                                   uint16_t r) {
  d->device = DEV_VRM;
  if (!(ventry(ctx, index)[CE_STATUS] & 0x2)) d->flags |= 0x20;
  if (r & 0x1) d->flags |= 0x40;
  if ((r & 0x2) && OSC_GetEAAS() == 1) d->flags |= 0x40;
  if (r & 0x4) d->flags |= 0x80;
  if (r & 0x8) d->flags |= 0x10;
  BasicVrmReaction(ctx, d, index);
}

/* CE_GROUP packs three values: bit 0 says that the entry takes part in redundancy, bits 1 to 5 how
   many good members are needed, bits 6 to 10 the group. 0x00C5 is group 3, needing 2 and taking
   part. */
static uint8_t group_id(const uint8_t *e) { return (uint8_t)((zrv_le16(e + CE_GROUP) >> 6) & 0x1F); }

/* Finds redundancy by scanning the table; no group object is kept. The status bits have to be
   final before the call, since the count is made from them. */
static void DealWithRedundantBasicVrm(HealthContext *ctx, uint8_t index, uint8_t with_event) {
  uint8_t *me = ventry(ctx, index);
  uint16_t word = zrv_le16(me + CE_GROUP);
  if (!(word & 1)) return;
  uint8_t id = group_id(me), needed = (word >> 1) & 0x1F, good = 0;
  for (uint8_t i = 0; i < MAX_VRM; i++) {
    uint8_t *e = ventry(ctx, i);
    if (e[CE_VALID] && group_id(e) == id && (zrv_le16(e + CE_GROUP) & 1) && (e[CE_STATUS] & 0x3) == 0x1)
      good++;
  }
  /* The regulator's own 0x4 bit stands for the whole group, as the loop below writes it to the
     members alike. With needed = 2 and two good members R is 1; if one then fails, good is 1, R
     differs from had, and the members are rewritten. Without a change the function ends here, so
     no event is repeated. */
  uint8_t R = good >= needed, had = (me[CE_STATUS] & 0x4) != 0;
  if (R == had) return;
  for (uint8_t i = 0; i < MAX_VRM; i++) {
    uint8_t *e = ventry(ctx, i);
    if (!e[CE_VALID] || group_id(e) != id || !(zrv_le16(e + CE_GROUP) & 1)) continue;
    e[CE_STATUS] = (uint8_t)((e[CE_STATUS] & ~0x4) | (R ? 0x4 : 0));
    /* A member's next failure takes its reaction from CE_REACTION, so the word is switched along
       with the 0x4 bit. */
    zrv_put_le16(e + CE_REACTION, R ? ctx->vrm[i].redundant_reaction : ctx->vrm[i].reaction);
  }
  if (with_event) {
    EventDescriptor d = {DEV_VRM, A_REDUNDANCY, 0, 0, (uint8_t)(R ? 0x30 : 0x10)};
    /* Goes straight to the log, so a change in redundancy asks for no shutdown. */
    OsuvlLogEvent(ctx, &d, index, 0);
  }
}

static void HandlerReadStatusBasicVrm(FeatureDispatch *d) {
  uint8_t i = d->handler->index;
  if (i < MAX_VRM) FamReadStatus(d, d->ctx->vrm[i].mech);
}

/* As the power supply's working test. */
static uint8_t BasicVrmWorking(HealthContext *ctx, uint8_t i, const uint8_t *scratch) {
  return FamWorking(ctx->vrm[i].mech + MECH_MONITOR, zrv_le32(scratch + SCR_WORD1), 0);
}

/* A present regulator starts as good whatever its entry said before; an absent one keeps its 0x2
   bit. The group is settled without an event, and last_present becomes the baseline for later
   polls. */
static void HandlerInitBasicVrm(HealthContext *ctx, uint8_t i) {
  if (i >= MAX_VRM) return;
  uint8_t *e = ventry(ctx, i);
  WorkBlock *wb = &ctx->vrm[i];
  if (!(e[CE_HFLAGS] & HF_CONFIGURED)) return;
  if (!FamSyncDispatch(ctx, i, HandlerReadStatusBasicVrm, 0)) return;
  uint8_t present = OsHndHandlerPresent(wb->mech + MECH_DETECT, ctx->scratch);
  e[CE_STATUS] = (uint8_t)((e[CE_STATUS] & ~0x1) | present);
  if (present) e[CE_STATUS] &= (uint8_t)~0x2;
  DealWithRedundantBasicVrm(ctx, i, 0);
  wb->last_present = e[CE_STATUS] & 1;
  if (present && OsHndHandlerInitialize(ctx, wb->mech, i)) e[CE_HFLAGS] |= HF_INITIALISED;
}

static void HandlerEnableBasicVrm(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)a; (void)b; (void)c;
  if (i < MAX_VRM) FamEnable(ctx, ventry(ctx, i), ctx->vrm[i].mech);
}

static void HandlerDisableBasicVrm(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)a; (void)b; (void)c;
  if (i < MAX_VRM) FamDisable(ctx, ventry(ctx, i), ctx->vrm[i].mech);
}

static void HandlerFillDTBasicVrm(FeatureDispatch *d) { (void)d; }

/* Picks at most one event per poll, then writes the status and only then reacts. The reaction word
   stays 0 for insertion and removal, so those are logged without a shutdown request. */
static void HandlerProcessBasicVrm(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  uint8_t i = d->handler->index;
  if (i >= MAX_VRM) return;
  uint8_t *e = ventry(ctx, i);
  WorkBlock *wb = &ctx->vrm[i];
  uint8_t P = OsHndHandlerPresent(wb->mech + MECH_DETECT, d->scratch);
  uint8_t W = BasicVrmWorking(ctx, i, d->scratch);
  uint8_t last = wb->last_present, failed = (e[CE_STATUS] & 0x2) != 0, matched = 1;
  uint16_t reaction = 0;
  EventDescriptor ev = {DEV_VRM, 0, 0, 0, 0};
  d->result = 1;
  if (last && !P) {
    /* A removed regulator counts as not working, so its status ends with 0x2 set. When it comes
       back good, the repair branch matches before the insertion branch, and the event is A_FAIL
       with flag 0x20. */
    W = 0;
    ev.action0 = A_REMOVE;
  } else if (P && !W && !failed) {
    ev.action0 = A_FAIL;
    reaction = zrv_le16(e + CE_REACTION);
    d->result = 0;
  } else if (P && W && failed) {
    ev.action0 = A_FAIL;
    reaction = zrv_le16(e + CE_REACTION);
  } else if (!last && P) {
    ev.action0 = A_INSERT;
  } else {
    matched = 0;
  }
  /* Stored before the reactions below, which read these bits. With P = 1 and W = 0, status 0x5
     becomes 0x7; the redundancy bit 0x4 is left to DealWithRedundantBasicVrm. */
  e[CE_STATUS] = (uint8_t)((e[CE_STATUS] & ~0x3) | P | (W ? 0 : 0x2));
  wb->last_present = P;
  if (!matched) return;
  /* The reaction was read before the group update, which may exchange CE_REACTION, so a failure is
     judged by the redundancy that held when it was found. */
  DealWithSingleBasicVrm(ctx, i, &ev, reaction);
  DealWithRedundantBasicVrm(ctx, i, 1);
}

static uint8_t HandlerBasicVrmThresholdCheck(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  uint8_t i = d->handler->index;
  if (i >= MAX_VRM || !FamThreshold(d, &ctx->vrm[i])) return 0;
  uint8_t *e = ventry(ctx, i);
  /* Without this bit the event would be marked as a repair, and the group count could still
     include the regulator. */
  e[CE_STATUS] |= 0x2;
  EventDescriptor ev = {DEV_VRM, A_FAIL, 0, 0, 0};
  DealWithSingleBasicVrm(ctx, i, &ev, zrv_le16(e + CE_REACTION));
  DealWithRedundantBasicVrm(ctx, i, 1);
  OSC_OutErr(LVL_ERROR, "Monitoring of VRM #%d has been disabled.\n", e[CE_NUMBER]);
  return 1;
}

static void InsrtBasicVrmPollingFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  t->fill_dt = HandlerFillDTBasicVrm;
  t->read = HandlerReadStatusBasicVrm;
  t->verify = OsHndHandlerVerify;
  t->process = HandlerProcessBasicVrm;
}

static void InsrtBasicVrmFuncs(FeatureHandler *t) {
  /* Has to come first, because it clears the slots before filling its own. */
  InsrtBasicVrmPollingFuncs(t);
  t->init = HandlerInitBasicVrm;
  t->enable = HandlerEnableBasicVrm;
  t->disable = HandlerDisableBasicVrm;
  t->threshold = HandlerBasicVrmThresholdCheck;
}

/* A polling-only regulator takes the interrupt table without its threshold check, so that it is
 * initialised like every other feature. */
static void InsrtBasicVrmPollingOnlyFuncs(FeatureHandler *t) {
  InsrtBasicVrmFuncs(t);
  t->threshold = 0;
}

uint8_t HandlerInsrtBasicVrm(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  static const InstallerSet set = {InsrtBasicVrmFuncs, InsrtBasicVrmPollingFuncs,
                                   InsrtBasicVrmPollingOnlyFuncs, 0};
  if (index >= MAX_VRM) return 1;
  return OsHndHandlerInsrt(ctx, ctx->vrm[index].mech, index, tmpl, &set);
}

/* ------------------------------------------------------------------ indicators */
#define INDC_UID 2
/* Shares the bit that regulators use for a failure; here the threshold check sets it. */
#define INDC_STOPPED 0x2

static uint8_t *ientry(HealthContext *ctx, uint8_t i) { return ctx->dt + DT_INDC(i); }

uint8_t BasicIndcCurrentState(HealthContext *ctx, uint8_t index) {
  /* Only the unit-identification indicator has a state the ROM utility reports. */
  if (ientry(ctx, index)[CE_TYPE] != INDC_UID) return 0;
  KvtRequest q;
  /* The request starts zeroed, so if the call fails without writing a result, the error is logged
     and 0 is returned, the same value that other indicator types give. */
  zasmw_memzero(&q, sizeof q);
  q.kind = 3;
  q.function = 1;
  q.sub = 4;
  if (!KvtGetState(&q)) OSC_OutErr(LVL_ERROR, "KVT - Unable to get current Indicator State.");
  return q.result;
}

static void HandlerReadStatusBasicIndc(FeatureDispatch *d) {
  uint8_t i = d->handler->index;
  if (i < MAX_INDC) FamReadStatus(d, d->ctx->indc[i].mech);
}

static void HandlerSetupBasicIndc(FeatureDispatch *d) {
  uint8_t i = d->handler->index;
  /* Setup is limited to indexes 0 to 9, even if MAX_INDC allows more. */
  if (i > 9 || i >= MAX_INDC) return;
  uint8_t *m = d->ctx->indc[i].mech + MECH_SETUP;
  if (m[0] == 32 && m[1] == 4) FamSetupMechanism(d, m);
}

static void HandlerInitBasicIndc(HealthContext *ctx, uint8_t i) {
  if (i >= MAX_INDC) return;
  uint8_t *e = ientry(ctx, i);
  WorkBlock *wb = &ctx->indc[i];
  if (!(e[CE_HFLAGS] & HF_CONFIGURED)) return;
  if (!FamSyncDispatch(ctx, i, HandlerReadStatusBasicIndc, 0)) return;
  /* There is no presence test for an indicator: being configured and dispatched successfully is
     enough to count as present. */
  e[CE_STATUS] |= 0x1;
  if (!OsHndHandlerInitialize(ctx, wb->mech, i)) return;
  /* The table and the work block start from the same value, so the first poll does not record a
     transition that did not happen. */
  e[INDC_STATE] = wb->last_state = BasicIndcCurrentState(ctx, i);
  e[CE_HFLAGS] |= HF_INITIALISED;
}

static void HandlerEnableBasicIndc(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)a; (void)b; (void)c;
  if (i < MAX_INDC) FamEnable(ctx, ientry(ctx, i), ctx->indc[i].mech);
}

static void HandlerDisableBasicIndc(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)a; (void)b; (void)c;
  if (i < MAX_INDC) FamDisable(ctx, ientry(ctx, i), ctx->indc[i].mech);
}

static void HandlerProcessBasicIndc(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  uint8_t i = d->handler->index;
  /* Set before the index check, so an index out of range also reports 1. */
  d->result = 1;
  if (i >= MAX_INDC) return;
  WorkBlock *wb = &ctx->indc[i];
  uint8_t now = BasicIndcCurrentState(ctx, i), last = wb->last_state;
  /* The table shows the current state on each poll, whether or not a transition is recorded below. */
  ientry(ctx, i)[INDC_STATE] = now;
  /* Transitions 0 to 1, 1 to 0, and 0 or 1 to 2; the operating system's state-change hook is not
   * part of this build's services, so a transition is only recorded. */
  if ((last == 0 && now == 1) || (last == 1 && now == 0) || (last <= 1 && now == 2))
    wb->last_state = now;
}

static uint8_t HandlerBasicIndcThresholdCheck(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  uint8_t i = d->handler->index;
  if (i >= MAX_INDC || !FamThreshold(d, &ctx->indc[i])) return 0;
  /* The status bit and the message are the whole record here; no event is logged. */
  ientry(ctx, i)[CE_STATUS] |= INDC_STOPPED;
  OSC_OutErr(LVL_ERROR, "Monitoring of UID Indicator has been disabled.\n");
  return 1;
}

static void HandlerFillDTBasicIndc(FeatureDispatch *d) { (void)d; }

static void InsrtBasicIndcPollingFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  t->fill_dt = HandlerFillDTBasicIndc;
  t->read = HandlerReadStatusBasicIndc;
  t->verify = OsHndHandlerVerify;
  t->process = HandlerProcessBasicIndc;
  t->setup = HandlerSetupBasicIndc;
}

static void InsrtBasicIndcFuncs(FeatureHandler *t) {
  InsrtBasicIndcPollingFuncs(t);
  t->init = HandlerInitBasicIndc;
  t->enable = HandlerEnableBasicIndc;
  t->disable = HandlerDisableBasicIndc;
  t->threshold = HandlerBasicIndcThresholdCheck;
}

static void InsrtBasicIndcPollingOnlyFuncs(FeatureHandler *t) {
  InsrtBasicIndcFuncs(t);
  t->threshold = 0;
}

uint8_t HandlerInsrtBasicIndc(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  static const InstallerSet set = {InsrtBasicIndcFuncs, InsrtBasicIndcPollingFuncs,
                                   InsrtBasicIndcPollingOnlyFuncs, 0};
  if (index >= MAX_INDC) return 1;
  return OsHndHandlerInsrt(ctx, ctx->indc[index].mech, index, tmpl, &set);
}

/* An indicator event: marked with lesser severity and logged. */
void BasicIndcReaction(HealthContext *ctx, uint8_t index, EventDescriptor *d) {
  d->flags |= 0x10;
  OsuvlLogEvent(ctx, d, index, 0);
}

/* Init, or enable or disable (arguments 1, 1, 1), every indicator of the table. */
void HandlerInitAllBasicIndc(HealthContext *ctx) {
  /* The second bound stops the loop at the table's capacity should family_count be larger. */
  for (uint8_t i = 0; i < ctx->family_count[FAM_INDC] && i < MAX_INDC; i++) HandlerInitBasicIndc(ctx, i);
}
void HandlerEnableAllBasicIndc(HealthContext *ctx) {
  for (uint8_t i = 0; i < ctx->family_count[FAM_INDC] && i < MAX_INDC; i++)
    HandlerEnableBasicIndc(ctx, i, 1, 1, 1);
}
void HandlerDisableAllBasicIndc(HealthContext *ctx) {
  for (uint8_t i = 0; i < ctx->family_count[FAM_INDC] && i < MAX_INDC; i++)
    HandlerDisableBasicIndc(ctx, i, 1, 1, 1);
}
