/* Automatic server recovery: the ASR handler family. The timer in the health controller resets
 * the server unless the core restarts it every polling round; this family reads the ROM's ASR
 * settings, turns the timeout into 128 ms ticks, starts, stops and accelerates the timer and
 * switches the ASR NMI, always through the controller's synchronised access. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_datatable.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_recovery.h"
#include "zasm_services.h"

/* The ASR entry's bytes beyond the common part. */
#define ASR_CFG_READ 13
#define ASR_TIMEOUT  14

/* Timer ticks for a span in milliseconds: 128 ms each, held to what the 16-bit register takes
 * (a larger count would wrap to a short timeout and reset the server early). */
uint32_t AsrTicksFromMs(uint64_t ms) {
  uint64_t t = ms / 128u;
  return t > ASR_TICKS_MAX ? ASR_TICKS_MAX : (uint32_t)t;
}

static uint8_t *asr_entry(HealthContext *ctx) { return ctx->dt + DT_ASR; }

static void set_ticks(HealthContext *ctx, uint32_t ticks) { zrv_put_le32(ctx->asr.raw + ASR_WB_TICKS, ticks); }

/* The enable mechanism must be a controller mechanism of sub-kind 1 with byte 7 bit 6 set for
 * timer and NMI requests to go out. */
static uint8_t enable_found(const WorkBlock *wb) {
  const uint8_t *m = wb->mech + MECH_ENABLE;
  return m[0] == 0x20 && m[1] == 1;
}
static uint8_t enable_qualifies(const WorkBlock *wb) {
  return enable_found(wb) && (wb->mech[MECH_ENABLE + 7] & 0x40);
}

static uint8_t asr_request(HealthContext *ctx, uint8_t index, uint8_t kind, uint8_t flag) {
  SyncRequest r;
  zasmw_memzero(&r, sizeof r);
  r.kind = kind;
  r.asr_index = index;
  if (kind == SYNC_ASR) r.timer_disable = flag;
  else r.asr_flag = flag;
  r.ctrl = &ctx->ctrl;
  r.ctx = ctx;
  return OSC_SyncFuncCall(&r);
}

void AsrStartStop(HealthContext *ctx, uint8_t index, uint8_t stop, uint8_t *found, uint8_t *done) {
  *found = *done = 0;
  if (!enable_found(&ctx->asr)) return;
  *found = 1;
  if (enable_qualifies(&ctx->asr)) *done = asr_request(ctx, index, SYNC_ASR, stop);
}

uint8_t AsrNmiCntrl(HealthContext *ctx, uint8_t index, uint8_t on) {
  if (!enable_qualifies(&ctx->asr)) return 0;
  return asr_request(ctx, index, SYNC_ASR_STAT, on);
}

void AsrSetPrivNmiCntrlFlg(HealthContext *ctx, uint8_t flag, uint8_t controller) {
  const WorkBlock *wb = &ctx->asr;
  if (enable_qualifies(wb) && (wb->mech[MECH_POLLING + 22] & 7) == controller)
    ctx->asr.raw[ASR_WB_NMI_CTL] = flag;
}

uint8_t AsrRetrieveEvInfo(HealthContext *ctx, uint8_t index) {
  (void)index;
  uint8_t *cfg = ctx->asr.raw + ASR_WB_CFG;
  uint8_t timeout = 10;
  if (OSC_GetEvAsrStruct(cfg, 8) && cfg[2]) timeout = cfg[2];
  uint8_t *e = asr_entry(ctx);
  e[ASR_TIMEOUT] = timeout;
  e[ASR_CFG_READ] = 1;
  set_ticks(ctx, AsrTicksFromMs((uint64_t)timeout * 60000u));
  OSC_OutErr(LVL_FTR, "\n Current ucAsrTimeout Value = %d", timeout);
  OSC_OutErr(LVL_FTR, "\n AsrTicks used to write to hardware = %x", zrv_le32(ctx->asr.raw + ASR_WB_TICKS));
  return 1;
}

uint8_t AsrCheckEvEnableStatus(HealthContext *ctx, uint8_t index) {
  (void)index;
  uint8_t on = 1;
  if (!OSC_GetEvAsrEnable(&on)) on = 1; /* unreadable: ASR counts as on */
  OSC_OutErr(LVL_FTR, "Checking Asr Enable/Disable status = %x", on);
  ctx->asr.raw[ASR_WB_ROM_ON] = on;
  return on;
}

static void HandlerInitAsr(HealthContext *ctx, uint8_t index) {
  uint8_t *e = asr_entry(ctx);
  if (!(e[CE_HFLAGS] & HF_CONFIGURED)) return;
  AsrRetrieveEvInfo(ctx, index);
  AsrCheckEvEnableStatus(ctx, index);
  if (!OsHndHandlerInitialize(ctx, ctx->asr.mech, index)) return;
  e[CE_HFLAGS] |= HF_INITIALISED;
  e[CE_STATUS] |= 0x1;
}

static void HandlerDisableAsr(HealthContext *ctx, uint8_t index, uint8_t a, uint8_t b, uint8_t doit) {
  (void)a; (void)b;
  uint8_t *e = asr_entry(ctx);
  OSC_OutErr(LVL_FTR, "\n********* DISABLE ASR ************");
  uint8_t all = HF_CONFIGURED | HF_INITIALISED | HF_ENABLED;
  if ((e[CE_HFLAGS] & all) == all && doit) {
    if (ctx->asr.raw[ASR_WB_NMI_CTL]) AsrNmiCntrl(ctx, index, 0);
    uint8_t found, done;
    AsrStartStop(ctx, index, 1, &found, &done);
    if (done) e[CE_HFLAGS] &= (uint8_t)~HF_ENABLED;
  } else {
    e[CE_HFLAGS] &= (uint8_t)~HF_ENABLED;
  }
}

static void HandlerEnableAsr(HealthContext *ctx, uint8_t index, uint8_t a, uint8_t b, uint8_t doit) {
  uint8_t *e = asr_entry(ctx);
  OSC_OutErr(LVL_FTR, "\n********* ENABLE  ASR ************");
  uint8_t f = e[CE_HFLAGS] & (HF_CONFIGURED | HF_INITIALISED | HF_ENABLED), ok = 0;
  if (f == (HF_CONFIGURED | HF_INITIALISED | HF_ENABLED)) {
    ok = 1;
  } else if (f == (HF_CONFIGURED | HF_INITIALISED)) {
    if (!doit) {
      ok = 1;
    } else {
      if (ctx->asr.raw[ASR_WB_NMI_CTL]) AsrNmiCntrl(ctx, index, 1);
      uint8_t found = 0, done = 0;
      if (ctx->asr.raw[ASR_WB_ROM_ON]) AsrStartStop(ctx, index, 0, &found, &done);
      ok = found && done;
    }
  }
  if (ok) {
    e[CE_HFLAGS] |= HF_ENABLED;
    return;
  }
  /* A configured and initialised ASR gets its NMI switched off and its timer stopped. */
  e[CE_HFLAGS] |= HF_ENABLED;
  HandlerDisableAsr(ctx, index, a, b, doit);
  e[CE_HFLAGS] &= (uint8_t)~HF_ENABLED;
}

static void HandlerProcessAsr(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  uint8_t index = d->handler->index;
  uint8_t *e = asr_entry(ctx);
  OSC_OutErr(LVL_FTR, "\n********* Processing Asr ************");
  if (ctx->asr_recheck) {
    ctx->asr_recheck = 0;
    if (!AsrCheckEvEnableStatus(ctx, index)) {
      HandlerDisableAsr(ctx, index, 1, 1, 1);
    } else {
      AsrRetrieveEvInfo(ctx, index);
      HandlerEnableAsr(ctx, index, 1, 1, 1);
    }
  } else if ((e[CE_HFLAGS] & 7) == 7) {
    uint8_t found, done;
    AsrStartStop(ctx, index, 0, &found, &done);
  }
  d->result = 1;
}

void HandlerSetCheckEVFlg(HealthContext *ctx, uint8_t index) {
  (void)index;
  if (asr_entry(ctx)[CE_HFLAGS] & HF_INITIALISED) ctx->asr_recheck = 1;
}

void HandlerAsrAccelerate(HealthContext *ctx, uint8_t index, uint32_t seconds) {
  if (!ctx || !(asr_entry(ctx)[CE_HFLAGS] & HF_ENABLED)) return;
  set_ticks(ctx, AsrTicksFromMs((uint64_t)seconds * 1000u));
  uint8_t found, done;
  AsrStartStop(ctx, index, 0, &found, &done);
}

static void InsrtAsrFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  t->init = HandlerInitAsr;
  t->enable = HandlerEnableAsr;
  t->disable = HandlerDisableAsr;
  t->process = HandlerProcessAsr;
}

uint8_t HandlerInsrtAsr(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  static const InstallerSet set = {InsrtAsrFuncs, InsrtAsrFuncs, InsrtAsrFuncs, 0};
  uint8_t *poll = ctx->asr.mech + MECH_POLLING;
  uint8_t rc = OsHndHandlerInsrt(ctx, ctx->asr.mech, index, tmpl, &set);
  if (!(poll[0] == 0x20 && poll[1] == 5)) return 1;
  return rc;
}
