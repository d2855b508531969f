/* Basic fan family (fan types 1 and 7) and the Trosset fan (type 3): presence and fault signals,
 * the redundancy groups (own and shared), fan events, reactions and the fan shutdown request. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_groups.h"
#include "zasm_iic.h"
#include "zasm_services.h"

/* Tracks presence and failure of each fan, turning changes into logged events, reactions and
   shutdown requests. Per-fan state lives in two places: the data table entry, whose status byte
   holds present (0x1), failed (0x2), own group redundant (0x4) and shared group redundant (0x8),
   and the WorkBlock with its mechanisms, groups and last seen presence. Insertion registers a
   fan's handlers and joins its groups; init then takes a first reading, post-init reports groups
   that start too small, and each later poll compares a new reading with the stored state. Group
   changes rewrite every member's reaction word, so whether that word is read before or after the
   redundancy update matters. */
#define DEV_FAN 32
#define DEV_PS_FAN 65
#define OPT_HOTPLUG 0x04
#define OPT_SHARED 0x10

enum { A_INSERT = 1, A_REMOVE = 2, A_REDUNDANCY = 3, A_FAIL = 4, A_SHARED_REDUNDANCY = 20 };

#define FAN_SD_REASON 1
#define FAN_SD_KIND 130
#define FAN_SD_PRIORITY 1
#define FAN_SD_DELAY 60

/* Does no range check: callers must ensure i is below MAX_FAN first. */
static uint8_t *entry(HealthContext *ctx, uint8_t i) { return ctx->dt + DT_FAN(i); }

static void log_event(HealthContext *ctx, uint8_t i, uint8_t action, uint8_t flags) {
  EventDescriptor d = {DEV_FAN, action, 0, 0, flags};
  OsuvlLogEvent(ctx, &d, i, 0);
}

/* ------------------------------------------------------------------ reactions */
static void DealWithIntegratedPSFan(HealthContext *ctx, uint8_t *index, EventDescriptor *d) {
  /* Bits 5 to 9 of the location hold a supply number counted from 1: 0x0060 >> 5 gives 3, so the
     supply index is 2. */
  uint8_t ps = (uint8_t)(((zrv_le16(entry(ctx, *index) + CE_LOCATION) >> 5) & 0x1F) - 1);
  if (ps < MAX_PS) ctx->ps[ps].extra[0] = (d->flags & 0x20) ? 0 : 2; /* the supply's status code */
  d->device = DEV_PS_FAN;
  d->action0 = 8;
  d->action1 = d->action2 = 0;
  /* Only the high flag bits survive, so the 0x20 and 0x40 tests made by the caller after logging
     still see them. */
  d->flags &= 0xF0;
  *index = ps;
}

static void BasicFanReaction(HealthContext *ctx, uint8_t index, EventDescriptor *d, uint16_t r) {
  /* Read before index can change: for a type 7 fan, index is replaced by a supply index below,
     while the shutdown request still needs the fan's own number. */
  uint8_t fan_number = entry(ctx, index)[CE_NUMBER];
  uint8_t a = d->action0;
  if (r & 0x1) d->flags |= 0x40;
  /* Reaction bit 0x2 depends on OSC_GetEAAS(): a result of 1 turns it into a shutdown request,
     otherwise it sets only 0x10, and not for actions 4, 5 and 7. */
  if (r & 0x2) {
    if (OSC_GetEAAS() == 1) d->flags |= 0x40;
    else if (!(a == 4 || a == 5 || a == 7)) d->flags |= 0x10;
  }
  if (r & 0x4) d->flags |= 0x80;
  if (r & 0x8) d->flags |= 0x10;
  if (entry(ctx, index)[CE_TYPE] == 7) DealWithIntegratedPSFan(ctx, &index, d);
  OsuvlLogEvent(ctx, d, index, 0);
  if (d->flags & 0x40)
    FamShutdown(ctx, FAN_SD_REASON, FAN_SD_KIND, FAN_SD_PRIORITY, fan_number, FAN_SD_DELAY,
                (d->flags & 0x20) != 0);
}

/* Chooses the event action from the reaction word r, then hands over to BasicFanReaction. The
   failed bit must already be up to date, since flag 0x20 is set here when the fan is not failed.
   If no table bit matches, the caller's action0 is kept. */
static void DealWithSingleBasicFan(HealthContext *ctx, uint8_t index, EventDescriptor *d,
                                   uint16_t r) {
  static const struct { uint16_t bit; uint8_t action; } by_bit[] = {
      {0x1, 5}, {0x2, 7}, {0x4, 9}, {0x8, 4}, {0x10, 4}};
  d->device = DEV_FAN;
  if (!(entry(ctx, index)[CE_STATUS] & 0x2)) d->flags |= 0x20;
  /* There is no break, so the last matching row wins: r = 0x0A first selects action 7 for 0x2,
     then ends with action 4 for 0x8. */
  for (uint32_t i = 0; i < sizeof by_bit / sizeof by_bit[0]; i++)
    if (r & by_bit[i].bit) {
      d->action0 = by_bit[i].action;
      d->action1 = d->action2 = 0;
      d->flags &= 0xF0;
    }
  BasicFanReaction(ctx, index, d, r);
}

/* Each member's redundancy bits, reaction word and partner flag after a group changed. */
static void apply_member(HealthContext *ctx, GroupMember *m, uint8_t shared_view, uint8_t R,
                         uint8_t this_fan) {
  WorkBlock *mw = &ctx->fan[m->feature];
  uint8_t *me = m->entry, ok;
  /* The own group id sits in bits 6 to 10 of the group word: 0x0080 gives 2. */
  uint8_t own_id = (uint8_t)((zrv_le16(entry(ctx, this_fan) + CE_GROUP) >> 6) & 0x1F);
  /* R is the new state of the group being walked, ok that of the member's other group. With no
     shared group there is no second condition, so ok is 1. */
  if (!mw->shared_group) {
    ok = 1;
    me[CE_STATUS] = (uint8_t)((me[CE_STATUS] & ~0x4) | (R ? 0x4 : 0));
  } else if (m->shared) {
    ok = mw->group ? mw->group->redundant : 0;
    /* Only the own group of the fan that triggered the change was refreshed along with the shared
       one. A member whose own group is a different one therefore uses the result recorded in its
       status bit 0x4. */
    if (shared_view && own_id != ((zrv_le16(me + CE_GROUP) >> 6) & 0x1F)) ok = (me[CE_STATUS] >> 2) & 1;
    me[CE_STATUS] = (uint8_t)((me[CE_STATUS] & ~0x8) | (R ? 0x8 : 0));
  } else {
    /* Here the walked group is the member's own, so its shared group is the other condition, with
       status bit 0x8 as the recorded fallback. */
    ok = mw->shared_group->redundant;
    if (shared_view && own_id != ((zrv_le16(me + FAN_SHARED_GROUP) >> 6) & 0x1F))
      ok = (me[CE_STATUS] >> 3) & 1;
    me[CE_STATUS] = (uint8_t)((me[CE_STATUS] & ~0x4) | (R ? 0x4 : 0));
  }
  /* The milder case needs both groups: with R = 1 and ok = 0 the member gets the normal reaction
     and its partner flag is cleared. */
  zrv_put_le16(me + CE_REACTION, (R && ok) ? mw->redundant_reaction : mw->reaction);
  me[FAN_PARTNER_OK] = R && ok;
}

/* Refreshes the fan's own group and passes a change on to its members. A fan without a group is
   left alone. Callers update the present and failed bits first. */
void DealWithRedundantBasicFans(HealthContext *ctx, uint8_t index, uint8_t with_event) {
  Group *g = ctx->fan[index].group;
  if (!g) return;
  OsGrpUpdateGroup(g, index);
  if (!g->changed) return;
  /* Clearing the flag makes each change get applied and logged once. */
  g->changed = 0;
  uint8_t R = g->redundant;
  for (GroupMember *m = g->first; m; m = m->next) apply_member(ctx, m, 0, R, index);
  if (with_event) log_event(ctx, index, A_REDUNDANCY, R ? 0x30 : 0x10);
}

static void DealWithRedundantSharedFans(HealthContext *ctx, uint8_t index, uint8_t with_event) {
  Group *s = ctx->fan[index].shared_group;
  if (s) {
    OsGrpUpdateGroup(s, index);
    if (s->changed) {
      s->changed = 0;
      uint8_t S = s->redundant;
      Group *own = ctx->fan[index].group;
      /* Must precede the loop, because apply_member reads the redundant flag of this group for its
         members. */
      if (own) OsGrpUpdateGroup(own, index);
      for (GroupMember *m = s->first; m; m = m->next) apply_member(ctx, m, 1, S, index);
      if (with_event) log_event(ctx, index, A_SHARED_REDUNDANCY, S ? 0x30 : 0x10);
    }
  }
  /* Runs even when the shared group is missing or unchanged, as the own group may have changed by
     itself. */
  DealWithRedundantBasicFans(ctx, index, with_event);
}

static void redundancy(HealthContext *ctx, uint8_t index, uint8_t with_event) {
  if (entry(ctx, index)[CE_OPTIONS] & OPT_SHARED) DealWithRedundantSharedFans(ctx, index, with_event);
  else DealWithRedundantBasicFans(ctx, index, with_event);
}

/* Range-checked entry for callers elsewhere; redundancy() indexes the tables unchecked. */
void BasicFanRedundancy(HealthContext *ctx, uint8_t index, uint8_t with_event) {
  if (index < MAX_FAN) redundancy(ctx, index, with_event);
}

/* ------------------------------------------------------------------ handler slots */
static void HandlerReadStatusBasicFan(FeatureDispatch *d) {
  uint8_t i = d->handler->index;
  if (i >= MAX_FAN) return;
  FamReadStatus(d, d->ctx->fan[i].mech);
}

static uint8_t FanSetupIIC(HealthContext *ctx, uint8_t index) {
  uint8_t *bus = ctx->fan[index].mech + MECH_INTR2;
  DtiicSetup(ctx, bus[3]);
  return 0;
}

static void HandlerSetupBasicFan(FeatureDispatch *d) {
  uint8_t i = d->handler->index;
  if (i >= MAX_FAN) return;
  uint8_t *m = d->ctx->fan[i].mech + MECH_SETUP;
  /* Type 32 with subtype 4 needs both steps; any other subtype of 32 gets only the IIC setup, and
     other types get nothing. */
  if (m[0] == 32 && m[1] == 4) FamSetupMechanism(d, m);
  if (m[0] == 32) FanSetupIIC(d->ctx, i);
}

static uint8_t BasicFanWorking(HealthContext *ctx, uint8_t index, const uint8_t *scratch) {
  return FamWorking(ctx->fan[index].mech + MECH_MONITOR, zrv_le32(scratch + SCR_WORD1), 1);
}

static void HandlerInitBasicFan(HealthContext *ctx, uint8_t index) {
  if (index >= MAX_FAN) return;
  uint8_t *e = entry(ctx, index);
  WorkBlock *wb = &ctx->fan[index];
  if (!(e[CE_HFLAGS] & HF_CONFIGURED)) return;
  /* Records the first group member with a different number as this fan's partner. A group holding
     no such member leaves the partner fields untouched. */
  if (wb->group)
    for (GroupMember *m = wb->group->first; m; m = m->next)
      if (m->entry[CE_NUMBER] != e[CE_NUMBER]) {
        e[FAN_PARTNER_KNOWN] = 1;
        e[FAN_PARTNER] = m->entry[CE_NUMBER];
        break;
      }
  /* The presence test below decodes ctx->scratch, so the read has to complete first. If it fails,
     the fan keeps its status and is not marked initialised. */
  if (!FamSyncDispatch(ctx, index, HandlerReadStatusBasicFan, 0)) return;
  uint8_t present = OsHndHandlerPresent(wb->mech + MECH_DETECT, ctx->scratch);
  e[CE_STATUS] = (uint8_t)((e[CE_STATUS] & ~0x1) | present);
  if (present) {
    e[CE_STATUS] &= (uint8_t)~0x2;
  } else {
    e[CE_STATUS] |= 0x2;
    wb->failed_bits |= 0x2;
  }
  /* Event logging is off here: the starting state of the groups is set up without being reported
     as a change. */
  redundancy(ctx, index, 0);
  wb->last_present = e[CE_STATUS] & 1;
  /* An absent hot-plug fan is initialised too, so that a later insertion can be noticed; an absent
     fixed fan is not. */
  if ((present || (e[CE_OPTIONS] & OPT_HOTPLUG)) && OsHndHandlerInitialize(ctx, wb->mech, index))
    e[CE_HFLAGS] |= HF_INITIALISED;
}

/* Reports a fan that was missing at start, but only if its own or shared group is below its
   minimum, for example 1 present of 2 required. The done flag limits this to one pass per fan. */
void HandlerPostInitBasicFan(HealthContext *ctx, uint8_t index) {
  if (index >= MAX_FAN) return;
  WorkBlock *wb = &ctx->fan[index];
  uint8_t *e = entry(ctx, index);
  if (wb->post_init_done) return;
  wb->post_init_done = 1;
  if (e[CE_STATUS] & 1) return;
  Group *g = wb->group;
  uint8_t short_group = (g && g->present < g->minimum) ||
                        (!(g && g->present < g->minimum) && wb->shared_group &&
                         wb->shared_group->present < wb->shared_group->minimum);
  if (!short_group) return;
  log_event(ctx, index, A_REMOVE, 0);
  redundancy(ctx, index, 1);
  EventDescriptor d = {DEV_FAN, 0, 0, 0, 0};
  /* The reaction word is read after the redundancy update, which may just have replaced it. */
  BasicFanReaction(ctx, index, &d, zrv_le16(e + CE_REACTION));
}

static void HandlerEnableBasicFan(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)a; (void)b; (void)c;
  if (i < MAX_FAN) FamEnable(ctx, entry(ctx, i), ctx->fan[i].mech);
}

static void HandlerDisableBasicFan(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)a; (void)b; (void)c;
  if (i < MAX_FAN) FamDisable(ctx, entry(ctx, i), ctx->fan[i].mech);
}

static void HandlerFillDTBasicFan(FeatureDispatch *d) { (void)d; }

/* Compares one reading with the stored state and handles at most one transition: insertion,
   removal, failure or recovery. The result is 0 when a removal or a new failure was handled,
   otherwise 1. */
static void HandlerProcessBasicFan(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  uint8_t i = d->handler->index;
  if (i >= MAX_FAN) return;
  uint8_t *e = entry(ctx, i);
  WorkBlock *wb = &ctx->fan[i];
  uint8_t present = OsHndHandlerPresent(wb->mech + MECH_DETECT, d->scratch);
  uint8_t working = present ? BasicFanWorking(ctx, i, d->scratch) : 0;
  uint8_t hotplug = (e[CE_OPTIONS] & OPT_HOTPLUG) != 0, last = wb->last_present;
  uint8_t failed = (e[CE_STATUS] & 0x2) != 0;
  /* Captured before any redundancy update, so insertion, removal and recovery act on the reaction
     in force before the group changed. The failure branch reads the word again instead. */
  uint16_t reaction = zrv_le16(e + CE_REACTION);
  EventDescriptor ev = {DEV_FAN, 0, 0, 0, 0};
  uint8_t result = 1;
  if (!last && present && hotplug) {
    wb->last_present = 1;
    e[CE_STATUS] |= 0x1;
    log_event(ctx, i, A_INSERT, 0);
    if (working) {
      if (!failed) ev.action0 = A_INSERT;
      /* The failed bit is cleared before both calls, since the event flags are derived from it. */
      e[CE_STATUS] &= (uint8_t)~0x2;
      redundancy(ctx, i, 1);
      DealWithSingleBasicFan(ctx, i, &ev, reaction);
    } else if (!failed) {
      e[CE_STATUS] |= 0x2;
      log_event(ctx, i, A_FAIL, 0);
    }
  } else if (last && !present && hotplug) {
    wb->last_present = 0;
    e[CE_STATUS] &= (uint8_t)~0x1;
    log_event(ctx, i, A_REMOVE, 0);
    /* A fan already marked failed gets only the removal event, with no second reaction. */
    if (!failed) {
      ev.action0 = A_REMOVE;
      BasicFanReaction(ctx, i, &ev, reaction);
      redundancy(ctx, i, 1);
    }
    result = 0;
  } else if (!working && ((present && hotplug) || !hotplug) && !failed &&
             (e[CE_TYPE] != 7 || present)) {
    /* For a fixed fan, absence counts as failure, because working is 0 whenever present is 0; type
       7 is exempt while absent. Setting the failed bit keeps the next poll from reporting the same
       failure again. */
    e[CE_STATUS] |= 0x2;
    wb->last_present = present;
    e[CE_STATUS] = (uint8_t)((e[CE_STATUS] & ~0x1) | present);
    redundancy(ctx, i, 1);
    /* Read anew after redundancy(), so a fan whose group has just lost redundancy reacts with its
       normal word and not the redundant one. */
    DealWithSingleBasicFan(ctx, i, &ev, zrv_le16(e + CE_REACTION));
    result = 0;
  } else if (working && last && present && failed) {
    e[CE_STATUS] &= (uint8_t)~0x2;
    wb->last_present = 1;
    e[CE_STATUS] |= 0x1;
    DealWithSingleBasicFan(ctx, i, &ev, reaction);
    redundancy(ctx, i, 1);
  }
  d->result = result;
}

static uint8_t HandlerBasicFanThresholdCheck(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  uint8_t i = d->handler->index;
  if (i >= MAX_FAN || !FamThreshold(d, &ctx->fan[i])) return 0;
  uint8_t *e = entry(ctx, i);
  /* Once the threshold is hit the fan counts as failed, and this must be set before the event is
     built so that flag 0x20 stays clear. */
  e[CE_STATUS] |= 0x2;
  EventDescriptor ev = {DEV_FAN, 0, 0, 0, 0};
  DealWithSingleBasicFan(ctx, i, &ev, zrv_le16(e + CE_REACTION));
  DealWithRedundantBasicFans(ctx, i, 1);
  OSC_OutErr(LVL_ERROR, "Monitoring of fan #%d has been disabled.\n", e[CE_NUMBER]);
  return 1;
}

/* ------------------------------------------------------------------ tables and insertion */
static void polling_slots(FeatureHandler *t) {
  t->setup = HandlerSetupBasicFan;
  t->fill_dt = HandlerFillDTBasicFan;
  t->read = HandlerReadStatusBasicFan;
  t->verify = OsHndHandlerVerify;
  t->process = HandlerProcessBasicFan;
}

static void InsrtBasicFanFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  polling_slots(t);
  t->init = HandlerInitBasicFan;
  t->post_init = HandlerPostInitBasicFan;
  t->enable = HandlerEnableBasicFan;
  t->disable = HandlerDisableBasicFan;
  t->threshold = HandlerBasicFanThresholdCheck;
}

static void InsrtBasicFanPollingFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  polling_slots(t);
}

/* Same table as the full one, except that no threshold check runs. */
static void InsrtBasicFanPollingOnlyFuncs(FeatureHandler *t) {
  InsrtBasicFanFuncs(t);
  t->threshold = 0;
}

/* Registers the handlers and then joins the groups. An index out of range returns 1 and a failed
   registration returns its own code; in both cases no group is joined. */
static uint8_t insert_fan(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl,
                          const InstallerSet *set) {
  if (index >= MAX_FAN) return 1;
  WorkBlock *wb = &ctx->fan[index];
  uint8_t *e = entry(ctx, index);
  uint8_t r = OsHndHandlerInsrt(ctx, wb->mech, index, tmpl, set);
  if (r) return r;
  /* A group id of 0 means no own group. The shared group depends on the option bit instead of the
     id. */
  wb->group = ((zrv_le16(e + CE_GROUP) >> 6) & 0x1F) ? OsGrpAddFeature(&ctx->fan_groups, index, e, 0) : 0;
  wb->shared_group = (e[CE_OPTIONS] & OPT_SHARED) ? OsGrpAddFeature(&ctx->fan_groups, index, e, 1) : 0;
  return 0;
}

uint8_t HandlerInsrtBasicFan(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  static const InstallerSet set = {InsrtBasicFanFuncs, InsrtBasicFanPollingFuncs,
                                   InsrtBasicFanPollingOnlyFuncs, 0};
  return insert_fan(ctx, index, tmpl, &set);
}

/* ------------------------------------------------------------------ Trosset fan */
static uint8_t same_location(uint16_t a, uint16_t b) { return (a & 0x3FF) == (b & 0x3FF); }

/* A power-supply entry of type 3, initialised, at this location. */
uint8_t TrossetBoardPresent(HealthContext *ctx, uint16_t location) {
  for (uint8_t p = 0; p < MAX_PS; p++) {
    uint8_t *pe = ctx->dt + DT_PS(p);
    /* Only the low ten location bits are compared, so 0x0465 and 0x0065 count as the same place. */
    if (pe[CE_VALID] && pe[CE_TYPE] == 3 && (pe[CE_HFLAGS] & HF_INITIALISED) &&
        same_location(zrv_le16(pe + CE_LOCATION), location))
      return 1;
  }
  return 0;
}

/* Keeps the fan only if its board is there. The supplies must have been initialised by now,
   because the board test requires their initialised flag. */
static void HandlerPostInitTrossetFan(HealthContext *ctx, uint8_t index) {
  if (index >= MAX_FAN) return;
  uint8_t *e = entry(ctx, index);
  WorkBlock *wb = &ctx->fan[index];
  if (!e[CE_VALID]) return; /* already removed through another of its handlers */
  if (TrossetBoardPresent(ctx, zrv_le16(e + CE_LOCATION))) {
    HandlerPostInitBasicFan(ctx, index);
    return;
  }
  /* The post-init function is passed along to identify which handlers belong to this fan. */
  FamDisableHandlers(ctx, wb->mech, index, HandlerPostInitTrossetFan);
  e[0] = e[13] = e[24] = 0;
  uint8_t *hdr = ctx->dt + DT_FAN_HDR;
  /* The guard stops the fan count from wrapping below zero. */
  if (hdr[0]) hdr[0]--;
  if (!hdr[0]) hdr[1] = 0;
  if (wb->group) OsGrpRemoveFeature(wb->group, index);
  if (wb->shared_group) OsGrpRemoveFeature(wb->shared_group, index);
  /* Clearing the pointers makes later redundancy calls for this index return without touching a
     group. */
  wb->group = wb->shared_group = 0;
}

/* Takes the full basic table but drops the setup step and swaps in the post-init that checks for
   the board. */
static void InsrtTrossetFanFuncs(FeatureHandler *t) {
  InsrtBasicFanFuncs(t);
  t->setup = 0;
  t->post_init = HandlerPostInitTrossetFan;
}

static void InsrtTrossetFanPollingFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  t->fill_dt = HandlerFillDTBasicFan;
  t->read = HandlerReadStatusBasicFan;
  t->verify = OsHndHandlerVerify;
  t->process = HandlerProcessBasicFan;
  /* Marks the handler as this fan's, so a missing board can disable it. */
  t->post_init = HandlerPostInitTrossetFan;
}

uint8_t HandlerInsrtTrossetFan(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  /* A polling-only Trosset fan takes the interrupt table, which initialises it. */
  static const InstallerSet set = {InsrtTrossetFanFuncs, InsrtTrossetFanPollingFuncs,
                                   InsrtTrossetFanFuncs, 0};
  return insert_fan(ctx, index, tmpl, &set);
}
