/* The ECC memory handler family: correctable memory errors the system ROM reports, counted per
 * memory module in 32 error slots against the event threshold; a module past its threshold is
 * logged once, marked through the ROM utility, switched to the online spare where one is
 * configured, and given the ECC reaction. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_recovery.h"
#include "zasm_rom.h"
#include "zasm_services.h"

#define ECC_FETCHED  0    /* scratch: the ROM's record was fetched in this dispatch */
#define ECC_RECORD   1    /* scratch: the record from here */
#define ECC_DETECTED 0x01 /* entry status bit */

static EccSlot slots[ECC_SLOTS];

EccSlot *EccSlots(void) { return slots; }

static uint8_t *eentry(HealthContext *ctx) { return ctx->dt + DT_ECC; }
static uint8_t rom_call_offered(void) { return OSPtrs.slot[27] != 0; }
static uint8_t enabled(HealthContext *ctx) { return (eentry(ctx)[CE_HFLAGS] & HF_ENABLED) != 0; }

static void HandlerInitEcc(HealthContext *ctx, uint8_t i) {
  uint8_t *e = eentry(ctx);
  if ((e[CE_HFLAGS] & HF_CONFIGURED) && rom_call_offered() && OsHndHandlerInitialize(ctx, ctx->ecc.mech, i)) {
    e[CE_HFLAGS] |= HF_INITIALISED;
    e[CE_STATUS] |= ECC_DETECTED;
    OSC_OutErr(LVL_DEBUG, "\nEcc Detected");
  }
  /* The board and module table, also without a resilient-memory feature. */
  ResMemState *rm = ResMem();
  rm->status_bytes[0] = 0;
  if (GetResMemConfig()) {
    rm->status_bytes[1] = 1;
    GetCartridgeInfo();
    GetSocketInfo();
    GetMemoryCapacities();
  }
}

static void HandlerEnableEcc(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)i; (void)a; (void)b; (void)c;
  FamEnable(ctx, eentry(ctx), ctx->ecc.mech);
}

static void HandlerDisableEcc(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)i; (void)a; (void)b; (void)c;
  FamDisable(ctx, eentry(ctx), ctx->ecc.mech);
}

static void HandlerReadStatusEcc(FeatureDispatch *d) {
  if (!enabled(d->ctx) || !rom_call_offered() || d->scratch[ECC_FETCHED]) return;
  if (OSC_EccNmiRomCall(1, d->scratch + ECC_RECORD) == 1) d->scratch[ECC_FETCHED] = 1;
}

static uint8_t HandlerVerifyStatusEcc(FeatureDispatch *d) {
  return enabled(d->ctx) && rom_call_offered() && d->scratch[ECC_FETCHED] && d->scratch[ECC_RECORD] != 0;
}

/* The slot of a module key: the first free one, or the first whose first two key bytes match
 * (the third is not compared); with all 32 taken by other modules, the last one. */
uint8_t EccFindSlot(const uint8_t *key) {
  for (uint8_t i = 0; i < ECC_SLOTS; i++)
    if (!slots[i].in_use || (slots[i].key[0] == key[0] && slots[i].key[1] == key[1])) return i;
  return ECC_SLOTS - 1;
}

void EccReaction(HealthContext *ctx, uint8_t device, uint8_t slot, uint32_t key) {
  EventDescriptor d;
  zasmw_memzero(&d, sizeof d);
  d.device = 160;
  d.action0 = 4;
  if (ctx->kvt_status & KVT_BIT_MEMORY) zasmc_kvt_report(ctx, 1, 5, key, 1, 1);
  if (ResMemOnlineSpareMemorySwitchover(key)) {
    ctx->dt[DT_ECC_DISABLED] = 0;
    d.action0 = 14;
  } else {
    uint8_t r = eentry(ctx)[CE_REACTION];
    if (r & 0x1) d.flags |= 0x40;
    if ((r & 0x2) && OSC_GetEAAS() == 1) d.flags |= 0x40;
    if (r & 0x8) d.flags |= 0x10;
  }
  OsuvlLogEvent(ctx, &d, device, slot);
}

static void HandlerProcessEcc(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  d->result = 0;
  if (!enabled(ctx) || !rom_call_offered()) return;
  const uint8_t *rec = d->scratch + ECC_RECORD;
  if (rec[7]) {
    d->result = 1;
    return;
  }
  const uint8_t *key = rec + 4;
  uint8_t i = EccFindSlot(key);
  EccSlot *s = &slots[i];
  if (!s->in_use || s->key[0] != key[0] || s->key[1] != key[1]) {
    zasmw_memzero(s, sizeof *s);
    s->in_use = 1;
    zasmw_memcpy(s->key, key, 3);
    s->count = ctx->ecc.thr_count;
    s->window = ctx->ecc.thr_window;
  }
  if (s->passed) return;
  if (!ThresholdExceeded(&s->count, &s->events, &s->last, &s->elapsed, &s->window)) {
    d->result = 1;
    return;
  }
  d->handler->flags &= (uint8_t)~0x40;
  ctx->dt[DT_ECC_DISABLED] = 1;
  s->passed = 1;
  EccReaction(ctx, d->handler->index, i, (uint32_t)key[0] | ((uint32_t)key[1] << 8) | ((uint32_t)key[2] << 16));
  if (ctx->dt[DT_ECC_DISABLED] == 0) {
    /* The spare took over: the handler stays enabled and the module counts afresh. */
    d->handler->flags |= 0x40;
    s->events = 0;
    d->result = 1;
  }
}

static void InsrtEccFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  t->init = HandlerInitEcc;
  t->enable = HandlerEnableEcc;
  t->disable = HandlerDisableEcc;
  t->read = HandlerReadStatusEcc;
  t->verify = HandlerVerifyStatusEcc;
  t->process = HandlerProcessEcc;
}

uint8_t HandlerInsrtEcc(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  static const InstallerSet set = {InsrtEccFuncs, InsrtEccFuncs, InsrtEccFuncs, 0};
  zasmw_memzero(slots, sizeof slots);
  return OsHndHandlerInsrt(ctx, ctx->ecc.mech, index, tmpl, &set);
}
