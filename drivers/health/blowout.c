/* Blowout: the machine that decides when the blowout list runs (raised fan speed while devices
 * ask for cooling, then a cool-down), the output-bit fan-speed handler that writes a 3-bit speed
 * code into a scan-chain output register, and the fan-speed policy that picks each zone's speed
 * action from its temperature sensors. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_datatable.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_services.h"

/* Turns temperature readings into fan levels and tracks when that work is due. BlowoutCheckState
   empties the zone cache on each call, so the next pass decides afresh. HandlerBlowoutDhf then
   asks FanCtlDetermineActionForController for the zone's action, turns it into a level and sends
   the level's code to the scan register through OSC_SyncFuncCall. Each sensor's reference and
   blowout_req survive between passes and shape the next decision. */
enum { BO_IDLE = 0, BO_BLOWING = 1, BO_COOLING = 2, BO_CONTINUOUS = 3, BO_WHILE_ASKED = 4 };

#define DHF_LEVELS 7
#define DHF_MAX_LEVEL 6
/* Both tables are indexed by level. The codes do not rise with the speed: the top level, 100
   percent, is code 0. */
static const uint8_t dhf_code[DHF_LEVELS] = {4, 3, 6, 2, 1, 5, 0};
static const uint8_t dhf_percent[DHF_LEVELS] = {20, 30, 40, 50, 60, 80, 100};

/* Dhf mechanism bytes (blowout mechanism, kind 0x27 sub-kind 2). */
#define DHF_APPLY_MASK 2
#define DHF_REGISTER 3
#define DHF_MASK 4
#define DHF_CONTROLLER 6
#define DHF_MAX 7
#define DHF_LOW_MARGIN 9
#define DHF_HIGH_MARGIN 10
#define DHF_CHANNEL 11

uint16_t LowWord(uint32_t v) { return (uint16_t)v; }
uint16_t HighWord(uint32_t v) { return (uint16_t)(v >> 16); }
uint8_t LowByte(uint32_t v) { return (uint8_t)v; }
uint8_t HighByte(uint32_t v) { return (uint8_t)(v >> 8); }

void BlowoutRaise(HealthContext *ctx) { ctx->blowout_count++; }
void BlowoutLower(HealthContext *ctx) {
  /* The count stops at zero; wrapping below it would look like a great many open requests. */
  if (ctx->blowout_count) ctx->blowout_count--;
}

uint8_t BlowoutCheckState(HealthContext *ctx) {
  /* A channel bit left from the previous round would make the policy answer ACT_NONE to that
     channel. */
  zasmw_memzero(ctx->zone_cache, sizeof ctx->zone_cache);
  switch (ctx->blowout_state) {
  case BO_IDLE:
    if (!ctx->blowout_active && ctx->blowout_count) {
      ctx->blowout_active = 1;
      ctx->blowout_state = BO_BLOWING;
      return 1;
    }
    return 0;
  case BO_BLOWING:
    /* The last request has gone, so the cool-down is timed from now. The result stays 0 because
       the raised speed is still in force. */
    if (ctx->blowout_active && !ctx->blowout_count) {
      uint32_t now;
      if (OSC_GetTimeSecResolution(&now)) {
        ctx->blowout_last = now;
        ctx->blowout_accum = 0;
      }
      ctx->blowout_state = BO_COOLING;
    }
    return 0;
  case BO_COOLING:
    /* A new request during the cool-down resumes blowing without reporting a change, as
       blowout_active was never cleared. */
    if (ctx->blowout_count) {
      ctx->blowout_state = BO_BLOWING;
      return 0;
    }
    if (!ctx->blowout_threshold) ctx->blowout_threshold = COOL_DOWN_DEFAULT;
    if (ThresholdPollingExceeded(&ctx->blowout_threshold, &ctx->blowout_last, &ctx->blowout_accum)) {
      ctx->blowout_active = 0;
      ctx->blowout_state = BO_IDLE;
      return 1;
    }
    return 0;
  case BO_CONTINUOUS:
    return 1;
  case BO_WHILE_ASKED:
    /* This state has no cool-down: activity ends as soon as the count is zero, and the state
       itself stays as it is. */
    if (ctx->blowout_count) return 1;
    ctx->blowout_active = 0;
    return 0;
  default:
    return 0;
  }
}

/* ------------------------------------------------------------------ output-bit fan speed */
void DhfCalculateShifts(uint8_t mask, uint8_t *high, uint8_t *middle, uint8_t *low) {
  /* Zero bits in the mask mark where the speed code goes, lowest first. Mask 0xAE leaves bits 0, 4
     and 6 free, giving low 0, middle 3 and high 4; the shifts are smaller than the positions
     because code bits 1 and 2 already sit that far up. */
  uint8_t bits = (uint8_t)~mask, pos[3] = {0, 0, 0}, n = 0;
  for (uint8_t b = 0; b < 8 && n < 3; b++)
    if (bits & (1u << b)) pos[n++] = b;
  *low = pos[0];
  *middle = pos[1] ? (uint8_t)(pos[1] - 1) : 0;
  *high = pos[2] >= 2 ? (uint8_t)(pos[2] - 2) : 0;
}

uint8_t DhfMorphSpeed(uint8_t level, uint8_t high, uint8_t middle, uint8_t low) {
  if (level > DHF_MAX_LEVEL) return 255;
  uint8_t code = dhf_code[level];
  /* With the shifts 4, 3 and 0, level 2 has code 6 and becomes 0x40 | 0x10 = 0x50. */
  return (uint8_t)(((code & 4) << high) | ((code & 2) << middle) | ((code & 1) << low));
}

static uint8_t dhf_max_level(const uint8_t *m) {
  /* A maximum above the tables' last level counts as the last level. */
  return m[DHF_MAX] > DHF_MAX_LEVEL ? DHF_MAX_LEVEL : m[DHF_MAX];
}

uint8_t DhfSetFanSpeed(HealthContext *ctx, uint8_t fan, uint8_t value) {
  WorkBlock *wb = &ctx->fan[fan];
  uint8_t *m = wb->mech + MECH_BLOWOUT, *e = ctx->dt + DT_FAN(fan);
  SyncRequest r;
  zasmw_memzero(&r, sizeof r);
  r.kind = SYNC_SCAN_OUT;
  r.offset = m[DHF_REGISTER];
  r.and_mask = m[DHF_MASK];
  r.or_value = value;
  /* Bit 0 of the mechanism byte decides whether the old field is cleared; without it the new bits
     are merged over the old ones. */
  r.apply_and = m[DHF_APPLY_MASK] & 1;
  r.apply_or = 1;
  r.ctrl = &ctx->ctrl; /* one controller record is used, whatever bits 0-2 of byte 6 name */
  r.ctx = ctx;
  OSC_SyncFuncCall(&r);
  uint8_t level = wb->level;
  e[FAN_SPEED_STATE] = (level == DHF_MAX_LEVEL || level == dhf_max_level(m)) ? 2 : 1;
  e[FAN_PCT_AVAILABLE] = 1;
  /* Levels from the last one up report 100 without reading the table, which keeps a larger stored
     level inside its bounds. */
  e[FAN_PERCENT] = level >= DHF_MAX_LEVEL ? 100 : dhf_percent[level];
  return e[FAN_PERCENT];
}

static void dhf_write_level(HealthContext *ctx, uint8_t fan, uint8_t level) {
  uint8_t *m = ctx->fan[fan].mech + MECH_BLOWOUT, hi, mid, lo;
  DhfCalculateShifts(m[DHF_MASK], &hi, &mid, &lo);
  /* The level is stored first because DhfSetFanSpeed derives the reported state and percentage
     from it, not from the value passed in. */
  ctx->fan[fan].level = level;
  DhfSetFanSpeed(ctx, fan, DhfMorphSpeed(level, hi, mid, lo));
}

uint8_t DhfFanSpeedAdjustPerDevice(HealthContext *ctx, uint8_t fan) {
  if (fan >= MAX_FAN) return 0;
  uint8_t *m = ctx->fan[fan].mech + MECH_BLOWOUT;
  uint8_t action = FanCtlDetermineActionForController(m[DHF_LOW_MARGIN], m[DHF_HIGH_MARGIN],
                                                      m[DHF_CHANNEL], fan, m[DHF_CONTROLLER] & 7, ctx);
  if (!action) return 0;
  /* A signed level lets a step below zero show up and be held at 0: level 1 less 2 gives -1, where
     a byte would wrap to 255. */
  int level = ctx->fan[fan].level, max = dhf_max_level(m);
  switch (action) {
  case 2: level -= 2; break;
  case 3: level -= 1; break;
  case 4: if (level <= DHF_MAX_LEVEL) level += 1; break;
  case 5: if (level <= DHF_MAX_LEVEL) level += 2; break;
  case 6: level = max; break;
  default: break;
  }
  if (level < 0) level = 0;
  if ((action == 4 || action == 5) && level > max) level = max;
  if (level > max) level = max;
  dhf_write_level(ctx, fan, (uint8_t)level);
  return 1;
}

void HandlerInitDhf(HealthContext *ctx, uint8_t fan) {
  OSC_OutErr(LVL_DEBUG, "\n** HandlerInitDhf %d **\n", fan);
  if (fan >= MAX_FAN) return;
  /* The fan starts at level 0, reported as 20 percent, until a policy pass changes it. */
  dhf_write_level(ctx, fan, 0);
  /* From here on BlowoutCheckState reports 1 on every call, whatever the request count, for as
     long as this state is kept. */
  ctx->blowout_state = BO_CONTINUOUS;
}

void HandlerBlowoutDhf(FeatureDispatch *d) {
  OSC_OutErr(LVL_DEBUG, "\n** HandlerBlowoutDhf %d **\n", d->handler->index);
  DhfFanSpeedAdjustPerDevice(d->ctx, d->handler->index);
}

void InsrtDhfBlowoutFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  t->init = HandlerInitDhf;
  t->blowout = HandlerBlowoutDhf;
}

/* ------------------------------------------------------------------ fan-speed policy */
enum { ACT_NONE = 0, ACT_LOWEST = 1, ACT_DOWN2 = 2, ACT_DOWN1 = 3, ACT_UP = 4, ACT_FULL = 6 };

/* A raised sensor is judged against its reference. With ref 40, low 15 and h 45, a reading below
   30 asks for the lowest speed, 30-34 for two steps down, 35-36 for one, 37-40 for no change and
   above 40 for more. A sensor that is not raised asks for more just when it exceeds h. */
uint8_t FanCtlCheckState(uint8_t t, uint8_t ref, uint8_t low, uint8_t h, uint8_t raised) {
  int T = t, R = ref;
  if (raised) {
    if (T < R) {
      if (T < (int)h - (int)low) return ACT_LOWEST;
      if (T < R - 5) return ACT_DOWN2;
      if (T < R - 3) return ACT_DOWN1;
      return ACT_NONE;
    }
    return T == R ? ACT_NONE : ACT_UP;
  }
  return T <= (int)h ? ACT_NONE : ACT_UP;
}

#define ZC_ACTION 0
#define ZC_COMPUTED 1
#define ZC_SENSOR 2
#define ZC_CHANNELS 3

/* The first call for a zone computes its action, and later calls get it from the cache. Each
   channel bit is served once per round; a repeat gets ACT_NONE, so one decision is not applied
   twice. */
uint8_t FanCtlDetermineActionForController(uint8_t low, uint8_t high, uint8_t channel, uint8_t fan,
                                           uint8_t master, HealthContext *ctx) {
  (void)master;
  if (fan >= MAX_FAN) return ACT_NONE;
  /* The low five bits of the location name the zone, 0-31, and each zone has four cache bytes, so
     zone 3 starts at byte 12. */
  uint8_t zone = (uint8_t)(zrv_le16(ctx->dt + DT_FAN(fan) + CE_LOCATION) & 0x1F);
  uint8_t *zc = ctx->zone_cache + 4 * zone;
  /* The channel mask is one byte: channels share bits modulo 8. */
  uint8_t bit = (uint8_t)(1u << (channel & 7));
  if (zc[ZC_COMPUTED]) {
    if (zc[ZC_CHANNELS] & bit) return ACT_NONE;
    zc[ZC_CHANNELS] |= bit;
    return zc[ZC_ACTION];
  }
  uint8_t result = ACT_NONE, decider = 0;
  uint8_t asks_lowest = 0, asks_up = 0, considered = 0, asks_down = 0;
  for (uint8_t s = 0; s < MAX_TEMP; s++) {
    uint8_t *e = ctx->dt + DT_TEMP(s);
    WorkBlock *wb = &ctx->temp[s];
    if (!e[CE_VALID] || !(e[CE_HFLAGS] & HF_ENABLED)) continue;
    /* A fan in zone 0 takes every enabled sensor into account; other zones look at their own. */
    if (zone && (zrv_le16(e + CE_LOCATION) & 0x1F) != zone) continue;
    uint8_t T = e[TEMP_CURRENT], thr = e[TEMP_THRESHOLD];
    /* A reference of zero counts as unset and is seeded with the current reading. */
    if (!wb->reference) wb->reference = T;
    /* Within 3 of the threshold the answer is full speed regardless of history: with a threshold
       of 60, that starts at 57. */
    uint8_t a = (int)T >= (int)thr - 3
                    ? ACT_FULL
                    : FanCtlCheckState(T, wb->reference, low, (uint8_t)(thr - high), wb->blowout_req);
    considered++;
    if (a == ACT_LOWEST) asks_lowest++;
    else if (a == ACT_DOWN2 || a == ACT_DOWN1) asks_down++;
    else if (a == ACT_UP || a == ACT_FULL) asks_up++;
    /* The largest action code wins, so the order of the ACT_ values matters: one sensor asking for
       more outranks others asking for less. */
    if (a > result) {
      /* After a single step down the reference stays, so a slow fall adds up: from reference 40, a
         reading of 36 asks for one step and a later 34 can ask for two. */
      if (a != ACT_DOWN1) wb->reference = T;
      decider = s;
      if (a == ACT_LOWEST) wb->blowout_req = 0;
      if (a == ACT_UP || a == ACT_FULL) wb->blowout_req = 1;
      result = a;
    }
  }
  /* Slowing down needs agreement: if one of three sensors asks for a step down and the others ask
     for nothing, the speed stays. A request for the lowest speed lifts that condition. */
  if (!asks_up && asks_down != considered && !asks_lowest) result = ACT_NONE;
  zc[ZC_COMPUTED] = 1;
  zc[ZC_CHANNELS] |= bit;
  zc[ZC_ACTION] = result;
  zc[ZC_SENSOR] = decider;
  return result;
}
