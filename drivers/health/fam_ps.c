/* Basic power-supply family (types 1, 4 and 7; type 7 carries an I2C FRU memory with its serial and
 * model numbers) and the Trosset supply (type 3): presence and fault signals, the working count,
 * the supply redundancy group, supply events, reactions and the supply shutdown request. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_fru.h"
#include "zasm_groups.h"
#include "zasm_iic.h"
#include "zasm_services.h"

#define DEV_PS 64
#define OPT_HOTPLUG 0x01
#define TYPE_WITH_FRU 7
#define TYPE_TROSSET 3
#define PS_TEXT 32
/* Power-supply header: count, present flag, working supplies, redundant-working flag, highest
 * supply number. */
#define PSH_WORKING 2
#define PSH_REDUNDANT 3

#define PS_SD_REASON 2
#define PS_SD_KIND 131
#define PS_SD_PRIORITY 1
#define PS_SD_DELAY 60

enum { A_INSERT = 1, A_REMOVE = 2, A_REDUNDANCY = 3, A_FAIL = 4 };

/* The pointer leads into the live data table, so a write through it changes the table at once. The
   index is not checked here and has to be below MAX_PS. */
static uint8_t *entry(HealthContext *ctx, uint8_t i) { return ctx->dt + DT_PS(i); }

/* Logs first and asks for the shutdown afterwards. Flag 0x40 selects the request, and 0x20 is
   handed on as its last argument: flags 0x50 give 0, flags 0x70 give 1. */
static void BasicPSReaction(HealthContext *ctx, EventDescriptor *d, uint8_t index) {
  OsuvlLogEvent(ctx, d, index, 0);
  if (d->flags & 0x40)
    FamShutdown(ctx, PS_SD_REASON, PS_SD_KIND, PS_SD_PRIORITY, entry(ctx, index)[CE_NUMBER],
                PS_SD_DELAY, (d->flags & 0x20) != 0);
}

/* Turns the reaction word r into event flags and reacts. CE_STATUS has to hold the new state
   already, because a clear 0x2 bit there marks the event as a repair. With r = 0x9 a failed supply
   gets 0x40 | 0x10 = 0x50, a logged event plus a shutdown request; once repaired it gets 0x70. */
static void DealWithSingleBasicPS(HealthContext *ctx, uint8_t index, EventDescriptor *d,
                                  uint16_t r) {
  WorkBlock *wb = &ctx->ps[index];
  d->device = DEV_PS;
  if (!(entry(ctx, index)[CE_STATUS] & 0x2)) d->flags |= 0x20;
  if (r & 0x1) d->flags |= 0x40;
  if ((r & 0x2) && OSC_GetEAAS() == 1) d->flags |= 0x40;
  if (r & 0x4) {
    d->flags |= 0x80;
    if (!wb->blowout_req) { /* raised once per supply and never lowered */
      wb->blowout_req = 1;
      BlowoutRaise(ctx);
    }
  }
  if (r & 0x8) d->flags |= 0x10;
  BasicPSReaction(ctx, d, index);
}

void DealWithRedundantBasicPS(HealthContext *ctx, uint8_t index, uint8_t with_event) {
  Group *g = ctx->ps[index].group;
  if (!g) return;
  OSC_MicroDelay(100);
  OsGrpUpdateGroup(g, index);
  if (!g->changed) return;
  g->changed = 0;
  uint8_t R = g->redundant;
  for (GroupMember *m = g->first; m; m = m->next) {
    /* The change applies to the whole group, not just to the supply that caused it. With R set,
       status 0x1 becomes 0x5 and CE_REACTION takes the redundant reaction; when redundancy is
       lost, 0x5 goes back to 0x1 and the plain reaction returns. */
    m->entry[CE_STATUS] = (uint8_t)((m->entry[CE_STATUS] & ~0x4) | (R ? 0x4 : 0));
    WorkBlock *mw = &ctx->ps[m->feature];
    zrv_put_le16(m->entry + CE_REACTION, R ? mw->redundant_reaction : mw->reaction);
  }
  if (with_event) {
    /* 0x30 is a gain and 0x10 a loss. Neither contains 0x40, so no shutdown is requested. */
    EventDescriptor d = {DEV_PS, A_REDUNDANCY, 0, 0, (uint8_t)(R ? 0x30 : 0x10)};
    BasicPSReaction(ctx, &d, index);
  }
}

/* Recounts from the table instead of keeping a running total, so it has to run after the status
   bits have changed. A supply counts when it is valid, present and not failed: statuses 0x5, 0x7
   and 0x1 give two alive, and the 0x4 in the first sets the redundant flag. */
uint8_t BasicPSCurrentAlive(HealthContext *ctx) {
  uint8_t alive = 0, redundant = 0;
  for (uint8_t i = 0; i < MAX_PS; i++) {
    uint8_t st = entry(ctx, i)[CE_STATUS];
    if (!entry(ctx, i)[CE_VALID] || (st & 0x3) != 0x1) continue;
    alive++;
    if (st & 0x4) redundant = 1;
  }
  ctx->dt[DT_PS_HDR + PSH_WORKING] = alive;
  ctx->dt[DT_PS_HDR + PSH_REDUNDANT] = redundant;
  return alive;
}

void HandlerGetPSEEPROMData(HealthContext *ctx, uint8_t index) {
  uint8_t *e = entry(ctx, index);
  if (e[CE_TYPE] != TYPE_WITH_FRU) return;
  uint8_t *bus = ctx->ps[index].mech + MECH_INTR2, addr = bus[2], *fru = ctx->ps_fru[index];
  IICMasterPtrs *v = SetptrMasterIICPtrs(ctx, bus);
  /* Both texts are cleared before the read, so a failed read leaves them empty rather than showing
     those of an earlier supply. */
  zasmw_memzero(e + PS_SERIAL, PS_TEXT);
  zasmw_memzero(e + PS_MODEL, PS_TEXT);
  /* A FRU memory behind a master that is not registered is not read. */
  if (!v || IICGenericReadN(ctx, v, &addr, 0, fru, FRU_IMAGE_SIZE, 0, 0, 0, bus[3])) return;
  IPMIFRUGetSerialNumberString(fru, (char *)e + PS_SERIAL, PS_TEXT);
  IPMIFRUGetModelNumberString(fru, (char *)e + PS_MODEL, PS_TEXT);
}

void HandlerReadStatusBasicPS(FeatureDispatch *d) {
  uint8_t i = d->handler->index;
  if (i < MAX_PS) FamReadStatus(d, d->ctx->ps[i].mech);
}

void HandlerSetupBasicPS(FeatureDispatch *d) {
  uint8_t i = d->handler->index;
  if (i >= MAX_PS) return;
  uint8_t *m = d->ctx->ps[i].mech + MECH_SETUP;
  if (m[0] == 32 && m[1] == 4) FamSetupMechanism(d, m);
}

uint8_t BasicPSWorking(HealthContext *ctx, uint8_t i, const uint8_t *scratch) {
  return FamWorking(ctx->ps[i].mech + MECH_MONITOR, zrv_le32(scratch + SCR_WORD1), 0);
}

/* Shared start for both families; fru is 1 for the basic supply and 0 for the Trosset one. The
   synchronous dispatch comes first because presence is judged from ctx->scratch; if it fails, the
   rest is skipped. */
static void init_common(HealthContext *ctx, uint8_t i, uint8_t fru) {
  uint8_t *e = entry(ctx, i);
  WorkBlock *wb = &ctx->ps[i];
  if (!FamSyncDispatch(ctx, i, HandlerReadStatusBasicPS, fru ? HandlerSetupBasicPS : 0)) return;
  uint8_t present = OsHndHandlerPresent(wb->mech + MECH_DETECT, ctx->scratch);
  e[PS_PRESENT] = present;
  e[CE_STATUS] = (uint8_t)((e[CE_STATUS] & ~0x1) | present);
  if (present) {
    e[CE_STATUS] &= (uint8_t)~0x2;
  } else if (fru) {
    e[CE_STATUS] &= (uint8_t)~0x2;
    wb->failed_bits |= 0x2;
  } else {
    e[CE_STATUS] |= 0x2;
    wb->failed_bits |= 0x3;
  }
  DealWithRedundantBasicPS(ctx, i, 0);
  wb->last_present = e[CE_STATUS] & 1;
  /* A hot-plug bay is initialised even when empty, so that a supply inserted later can be noticed.
     A Trosset supply has to be present. */
  uint8_t may_init = fru ? (present || (e[CE_OPTIONS] & OPT_HOTPLUG)) : present;
  if (may_init && OsHndHandlerInitialize(ctx, wb->mech, i)) e[CE_HFLAGS] |= HF_INITIALISED;
  if (fru && present) HandlerGetPSEEPROMData(ctx, i);
  BasicPSCurrentAlive(ctx);
}

static void HandlerInitBasicPS(HealthContext *ctx, uint8_t i) {
  if (i < MAX_PS && (entry(ctx, i)[CE_HFLAGS] & HF_CONFIGURED)) init_common(ctx, i, 1);
}

static void HandlerInitTrossetPS(HealthContext *ctx, uint8_t i) {
  if (i < MAX_PS && (entry(ctx, i)[CE_HFLAGS] & HF_CONFIGURED)) init_common(ctx, i, 0);
}

void HandlerEnableBasicPS(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)a; (void)b; (void)c;
  if (i < MAX_PS) FamEnable(ctx, entry(ctx, i), ctx->ps[i].mech);
}

void HandlerDisableBasicPS(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)a; (void)b; (void)c;
  if (i < MAX_PS) FamDisable(ctx, entry(ctx, i), ctx->ps[i].mech);
}

static void HandlerFillDTBasicPS(FeatureDispatch *d) { (void)d; }

/* Each poll compares fresh presence and working state with last_present and the 0x2 status bit,
   and takes the first branch that fits: insertion, removal, failure or repair. The result is 0
   just for a failure found in the third branch. */
static void HandlerProcessBasicPS(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  uint8_t i = d->handler->index;
  if (i >= MAX_PS) return;
  uint8_t *e = entry(ctx, i);
  WorkBlock *wb = &ctx->ps[i];
  uint8_t present = OsHndHandlerPresent(wb->mech + MECH_DETECT, d->scratch);
  uint8_t working = BasicPSWorking(ctx, i, d->scratch);
  uint8_t hotplug = (e[CE_OPTIONS] & OPT_HOTPLUG) != 0, last = wb->last_present;
  /* An empty hot-plug bay is not monitored, which keeps it from being reported as failed; a fixed
     supply is monitored whether or not it is detected. */
  uint8_t failed = (e[CE_STATUS] & 0x2) != 0, monitored = (present && hotplug) || !hotplug;
  EventDescriptor ev = {DEV_PS, 0, 0, 0, 0};
  uint8_t result = 1;
  if (!last && present && hotplug) {
    e[CE_STATUS] |= 0x1;
    e[PS_PRESENT] = 1;
    wb->last_present = 1;
    HandlerGetPSEEPROMData(ctx, i);
    EventDescriptor ins = {DEV_PS, A_INSERT, 0, 0, 0};
    BasicPSReaction(ctx, &ins, i);
    if (working) {
      if (failed) {
        e[CE_STATUS] &= (uint8_t)~0x2;
        /* The group is updated before the reaction is read, so the event below uses the reaction
           that holds with this supply working again. */
        DealWithRedundantBasicPS(ctx, i, 1);
        ev.action0 = A_FAIL;
        ev.flags = 0x20;
      } else {
        DealWithRedundantBasicPS(ctx, i, 1);
      }
      DealWithSingleBasicPS(ctx, i, &ev, zrv_le16(e + CE_REACTION));
    } else if (!failed) {
      e[CE_STATUS] |= 0x2;
      ev.action0 = A_FAIL;
      DealWithSingleBasicPS(ctx, i, &ev, 0);
    }
  } else if (last && !present && hotplug) {
    e[CE_STATUS] &= (uint8_t)~0x1;
    e[PS_PRESENT] = 0;
    wb->last_present = 0;
    EventDescriptor rem = {DEV_PS, A_REMOVE, 0, 0, 0};
    BasicPSReaction(ctx, &rem, i);
    if (!failed) {
      DealWithSingleBasicPS(ctx, i, &ev, zrv_le16(e + CE_REACTION));
      DealWithRedundantBasicPS(ctx, i, 1);
    }
  } else if (!working && monitored && !failed) {
    e[CE_STATUS] |= 0x2;
    ev.action0 = A_FAIL;
    /* The order matters. With a redundant reaction of 0x8 and a plain one of 0x1, a failing
       redundant supply is logged with 0x10 and no shutdown; only then may the group update put 0x1
       in CE_REACTION. Updating the group first could turn this same failure into a shutdown
       request. */
    DealWithSingleBasicPS(ctx, i, &ev, zrv_le16(e + CE_REACTION));
    DealWithRedundantBasicPS(ctx, i, 1);
    result = 0;
  } else if (working && monitored && failed) {
    e[CE_STATUS] &= (uint8_t)~0x2;
    ev.action0 = A_FAIL;
    DealWithSingleBasicPS(ctx, i, &ev, zrv_le16(e + CE_REACTION));
    DealWithRedundantBasicPS(ctx, i, 1);
  } else {
    d->result = 1;
    return;
  }
  BasicPSCurrentAlive(ctx);
  d->result = result;
}

static uint8_t HandlerBasicPSThresholdCheck(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  uint8_t i = d->handler->index;
  if (i >= MAX_PS || !FamThreshold(d, &ctx->ps[i])) return 0;
  uint8_t *e = entry(ctx, i);
  /* Set first, since DealWithSingleBasicPS would otherwise mark the event as a repair. */
  e[CE_STATUS] |= 0x2;
  EventDescriptor ev = {DEV_PS, A_FAIL, 0, 0, 0};
  DealWithSingleBasicPS(ctx, i, &ev, zrv_le16(e + CE_REACTION));
  DealWithRedundantBasicPS(ctx, i, 1);
  OSC_OutErr(LVL_ERROR, "Monitoring of power supply #%d has been disabled.\n", e[CE_NUMBER]);
  return 1;
}

static void polling_slots(FeatureHandler *t) {
  FamClearSlots(t);
  t->setup = HandlerSetupBasicPS;
  t->fill_dt = HandlerFillDTBasicPS;
  t->read = HandlerReadStatusBasicPS;
  t->verify = OsHndHandlerVerify;
  t->process = HandlerProcessBasicPS;
}

static void InsrtBasicPSFuncs(FeatureHandler *t) {
  polling_slots(t);
  t->init = HandlerInitBasicPS;
  t->enable = HandlerEnableBasicPS;
  t->disable = HandlerDisableBasicPS;
  t->threshold = HandlerBasicPSThresholdCheck;
}

static void InsrtBasicPSPollingFuncs(FeatureHandler *t) { polling_slots(t); }

/* A polling-only supply takes the interrupt table without its threshold check, so that it is
 * initialised and enabled like every other feature. */
static void InsrtBasicPSPollingOnlyFuncs(FeatureHandler *t) {
  InsrtBasicPSFuncs(t);
  t->threshold = 0;
}

/* Returns 0 on success, and joins a group only after the handler has been inserted. Bits 6 to 10
   of CE_GROUP hold the group number: 0x00C0 gives 3 and joins, 0x003F gives 0, and the null group
   then makes DealWithRedundantBasicPS return at once. */
static uint8_t insert_ps(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl,
                         const InstallerSet *set) {
  if (index >= MAX_PS) return 1;
  uint8_t *e = entry(ctx, index);
  uint8_t r = OsHndHandlerInsrt(ctx, ctx->ps[index].mech, index, tmpl, set);
  if (r) return r;
  ctx->ps[index].group =
      ((zrv_le16(e + CE_GROUP) >> 6) & 0x1F) ? OsGrpAddFeature(&ctx->ps_groups, index, e, 0) : 0;
  return 0;
}

uint8_t HandlerInsrtBasicPS(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  static const InstallerSet set = {InsrtBasicPSFuncs, InsrtBasicPSPollingFuncs,
                                   InsrtBasicPSPollingOnlyFuncs, 0};
  return insert_ps(ctx, index, tmpl, &set);
}

/* ------------------------------------------------------------------ Trosset supply */
uint8_t TrossetBoardPresent(HealthContext *ctx, uint16_t location);

/* Drops a supply whose board is not there: its handlers are disabled and the header count goes
   down by one. The check on hdr[0] keeps a count of 0 from wrapping to 255, and the present flag
   is cleared with the last supply. */
static void HandlerPostInitTrossetPS(HealthContext *ctx, uint8_t i) {
  if (i >= MAX_PS) return;
  uint8_t *e = entry(ctx, i);
  if (!e[CE_VALID] || TrossetBoardPresent(ctx, zrv_le16(e + CE_LOCATION))) return;
  FamDisableHandlers(ctx, ctx->ps[i].mech, i, HandlerPostInitTrossetPS);
  e[0] = e[13] = 0;
  uint8_t *hdr = ctx->dt + DT_PS_HDR;
  if (hdr[0]) hdr[0]--;
  if (!hdr[0]) hdr[1] = 0;
}

static void InsrtTrossetPSFuncs(FeatureHandler *t) {
  /* The overrides have to follow this call, because it clears and refills the slots. */
  InsrtBasicPSFuncs(t);
  t->setup = 0;
  t->init = HandlerInitTrossetPS;
  t->post_init = HandlerPostInitTrossetPS;
}

static void InsrtTrossetPSPollingFuncs(FeatureHandler *t) {
  polling_slots(t);
  t->setup = 0;
  t->post_init = HandlerPostInitTrossetPS; /* marks the handler as this supply's */
}

uint8_t HandlerInsrtTrossetPS(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  static const InstallerSet set = {InsrtTrossetPSFuncs, InsrtTrossetPSPollingFuncs,
                                   InsrtTrossetPSFuncs, 0};
  return insert_ps(ctx, index, tmpl, &set);
}
