/* Steps the basic handler families share: the synchronous read at initialisation, enable and
 * disable of a feature's mechanism block, the status reads and the working test, the threshold
 * check's bookkeeping, handler removal and the shared shutdown requests. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_datatable.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_groups.h"

/* Clears the fourteen function slots of a template. */
void FamClearSlots(FeatureHandler *t) {
  t->init = t->post_init = t->reset = 0;
  t->enable = t->disable = 0;
  t->setup = t->fill_dt = t->read = t->process = t->set = t->data_init = t->blowout = 0;
  t->verify = t->threshold = 0;
}

static void sync_done(FeatureDispatch *d) { d->unused = 1; }

uint8_t FamSyncDispatch(HealthContext *ctx, uint8_t index, void (*read)(FeatureDispatch *),
                        void (*setup)(FeatureDispatch *)) {
  FeatureHandler h;
  zasmw_memzero(&h, sizeof h);
  h.read = read;
  h.verify = OsHndHandlerVerify;
  h.setup = setup;
  h.flags = 1;
  h.index = index;
  h.enabled = 1;
  FeatureDispatch d;
  zasmw_memzero(&d, sizeof d);
  zasmw_memzero(ctx->scratch, SCR_SIZE);
  d.state = FS_NEW;
  d.handler = &h;
  d.ctx = ctx;
  d.scratch = ctx->scratch;
  d.one = 1;
  d.callback = sync_done;
  FtrDispatch(&d);
  /* Complete: the reads agreed and the dispatch ran to its end. */
  return d.unused && d.verified;
}

void FamDisable(HealthContext *ctx, uint8_t *entry, uint8_t *mech) {
  uint8_t f = entry[CE_HFLAGS];
  if ((f & (HF_CONFIGURED | HF_INITIALISED | HF_ENABLED)) ==
      (HF_CONFIGURED | HF_INITIALISED | HF_ENABLED)) {
    if (OsHndHandlerEnable(ctx, mech, 1, 1, 1, 0)) entry[CE_HFLAGS] &= (uint8_t)~HF_ENABLED;
  } else {
    entry[CE_HFLAGS] &= (uint8_t)~HF_ENABLED;
  }
}

uint8_t FamEnable(HealthContext *ctx, uint8_t *entry, uint8_t *mech) {
  uint8_t f = entry[CE_HFLAGS] & (HF_CONFIGURED | HF_INITIALISED | HF_ENABLED), ok;
  if (f == (HF_CONFIGURED | HF_INITIALISED)) ok = OsHndHandlerEnable(ctx, mech, 1, 1, 1, 1);
  else ok = f == (HF_CONFIGURED | HF_INITIALISED | HF_ENABLED);
  entry[CE_HFLAGS] |= HF_ENABLED;
  if (!ok) FamDisable(ctx, entry, mech);
  return (entry[CE_HFLAGS] & HF_ENABLED) != 0;
}

void FamReadStatus(FeatureDispatch *d, uint8_t *mech) {
  zrv_put_le32(d->scratch + SCR_WORD1, OsHndHandlerRead(d, mech + MECH_MONITOR));
  zrv_put_le32(d->scratch + SCR_WORD2, OsHndHandlerRead(d, mech + MECH_DETECT));
}

/* Working test on status word 1 and the monitor mechanism: an active level and either a bit test
 * or a compare with an expected value. I2C monitors count only for the families that read them. */
uint8_t FamWorking(const uint8_t *m, uint32_t v, uint8_t i2c_too) {
  uint8_t active, compare = 0, expected = 0;
  if (m[0] == 32 && m[1] == 2) {
    active = (m[3] >> 5) & 1;
  } else if (m[0] == 32 && m[1] == 3) {
    active = (m[9] >> 2) & 1;
    compare = (m[9] >> 1) & 1;
    expected = m[13];
  } else if (i2c_too && m[0] == 34 && m[1] == 2) {
    active = (m[4] >> 2) & 1;
    compare = (m[4] >> 1) & 1;
    expected = m[6];
  } else {
    return 0;
  }
  if (active) return compare ? v == expected : v != 0;
  return compare ? v != expected : v == 0;
}

/* The bookkeeping every family's threshold check does once it fires. */
uint8_t FamThreshold(FeatureDispatch *d, WorkBlock *wb) {
  if (!ThresholdExceeded(&wb->thr_count, &wb->thr_events, &wb->thr_last, &wb->thr_elapsed,
                         &wb->thr_window))
    return 0;
  d->result = 0;
  d->handler->flags &= (uint8_t)~0x40;
  d->handler->polling |= 0x2;
  return 1;
}

/* Setup mechanism of kind 32 sub-kind 4: no interrupt engine of this build offers a setup
 * routine, so the request has nowhere to go. */
void FamSetupMechanism(FeatureDispatch *d, uint8_t *mech) {
  (void)d;
  (void)mech;
}

static void disable_in(FeatureHandler *list, uint8_t index,
                       void (*post_init)(HealthContext *, uint8_t)) {
  for (FeatureHandler *h = list; h; h = h->next)
    if (h->post_init == post_init && h->index == index) {
      h->enabled = 0;
      return;
    }
}

/* Disables, in each list the insertion used, the feature's handler with this post-init slot. */
void FamDisableHandlers(HealthContext *ctx, uint8_t *block, uint8_t index,
                        void (*post_init)(HealthContext *, uint8_t)) {
  Controller *c = &ctx->ctrl;
  uint8_t *intr = block + MECH_INTERRUPT;
  if (intr[0] == 32 && intr[1] == 1) {
    static const struct { uint8_t bit, at; } sel[] = {
        {0x04, MECH_DETECT}, {0x01, MECH_MONITOR}, {0x20, MECH_INTR2}, {0x02, MECH_ENABLE},
        {0x08, MECH_SETUP}};
    for (uint32_t i = 0; i < sizeof sel / sizeof sel[0]; i++) {
      uint8_t *m = block + sel[i].at;
      if ((intr[7] & sel[i].bit) && m[0] == 32 && m[1] == 2 && m[2] < GPI_LISTS)
        disable_in(c->gpi_list[m[2]], index, post_init);
    }
  } else if (intr[0] == 32 && intr[1] == 2 && intr[2] < GPI_LISTS) {
    disable_in(c->gpi_list[intr[2]], index, post_init);
  }
  uint8_t *poll = block + MECH_POLLING;
  if (poll[0] == 32 && poll[1] == 5) disable_in(c->poll_list, index, post_init);
}

/* The shutdown requests the families share, one record per reason code. */
static ShutdownRequest requests[4];

void FamShutdown(HealthContext *ctx, int32_t reason, int32_t kind, int32_t priority,
                 uint8_t device, uint16_t delay, uint8_t repair) {
  ShutdownRequest *r = &requests[reason & 3];
  if (repair) {
    OsShtDwnCancelShutdownRequest(ctx, r, 1);
    return;
  }
  /* A request already listed only counts; its record keeps the first device. */
  if (!OsShtDwnFindShutdownRequest(&ctx->sdl, reason)) {
    zasmw_memzero(r, sizeof *r);
    r->reason = reason;
    r->kind = kind;
    r->supersedable = 1;
    r->priority = priority;
    r->device = device;
    r->delay = delay;
    r->extra = 1;
  }
  OsShtDwnAddShutdownRequest(ctx, r, 0);
}
