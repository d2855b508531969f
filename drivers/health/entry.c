/* Entry points of the health driver core: load and unload, control words, the request loop, the
 * interrupt entry and the timer bodies. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_iic.h"
#include "zasm_nodes.h"
#include "zasm_recovery.h"
#include "zasm_rom.h"
#include "zasm_services.h"

/* Brings the management controller up, then turns interrupts, timer ticks and control words into
   calls on the feature handlers. The interrupt entry and the timer bodies set request bits under
   the queue lock and wake the request loop, which drops that lock around each handler call and
   takes it again before it touches the bits. GPI bits that arrive while earlier ones are
   unprocessed wait in a deferred set. A daemon sends parameters, then init, then run; parameters
   sent after a terminate select a restart, which keeps the parsed tables and only re-arms the
   timers. Shutdown stops the timers before it frees what their bodies read. */
ZasmInstance *pInstanceData;
uint32_t gulInterruptCounter;
uint32_t gulMCACounter[8];

#define SEC 1000000u

/* Returns 0 when done and 1 on failure. With from_kernel set, user is really a kernel address and
   is copied directly, so that path cannot report a failure; otherwise any nonzero result of the
   user copy becomes 1. */
uint8_t zasmc_copy_in(uint64_t user, void *kernel, uint32_t n, uint8_t from_kernel) {
  if (from_kernel) {
    zasmw_memcpy(kernel, (const void *)(uintptr_t)user, n);
    return 0;
  }
  return zasmw_get_ubuff(user, kernel, n, INST()) ? 1 : 0;
}

/* The mirror of zasmc_copy_in, with the same return values. The caller must pass the from_kernel
   value that belongs to the address, since it alone decides whether user is dereferenced directly. */
uint8_t zasmc_copy_out(uint64_t user, const void *kernel, uint32_t n, uint8_t from_kernel) {
  if (from_kernel) {
    zasmw_memcpy((void *)(uintptr_t)user, kernel, n);
    return 0;
  }
  return zasmw_put_ubuff(user, kernel, n, INST()) ? 1 : 0;
}

/* ------------------------------------------------------------------ load */
uint8_t zasmc_asic_init(ZasmInstance *inst) {
  /* This allocation is the only step that can fail, so a return of 1 means that inst->ctx was not
     set and the caller has no context to free. */
  HealthContext *ctx = (HealthContext *)zasmw_malloc(HEALTH_CONTEXT_SIZE);
  if (!ctx) return 1;
  /* Everything below sets only nonzero fields and relies on the rest, such as the handler lists
     and latches, starting at zero. */
  zasmw_memzero(ctx, HEALTH_CONTEXT_SIZE);
  inst->ctx = ctx;
  Controller *c = &ctx->ctrl;
  if (inst->io_base) {
    c->io_access = 1;
    c->io_base = inst->io_base;
    c->io_size = 256;
  }
  if (inst->mem_base) {
    c->mem_access = 1;
    c->mem_base = inst->mem_base;
    c->mem_size = inst->mem_size;
  }
  /* bank_b decides how interrupts are read later: with it set, GPI indexes 32 and up come from a
     second status register; without it, indexes 32 and 33 stand for the ECC and FERR sources. */
  if (inst->controller_id == 0x7A3DB203u) c->bank_b = 1;
  if (inst->controller_id == 0x7A3D00D7u) c->kind2 = 1;
  c->present = 1;
  c->sync = OsasmSyncHardwareAccess;
  ctx->driver_present = 1;
  return 0;
}

uint8_t zasmc_common_init(ZasmInstance *inst) {
  pInstanceData = inst;
  zasmtext_reset();
  uint32_t id = inst->controller_id;
  uint8_t supported = 0;
  uint32_t shown = id;
  if (id == 0x7A3DB203u || id == 0x7A3D00D7u) {
    supported = 1;
  } else if (id == 0x7A3DA0F0u) {
    /* This controller id alone does not settle support, so the board id is read as well. The two
       listed boards are refused, and the message then shows the board id instead of the controller
       id. */
    uint32_t board = zasmw_read_dword(0xC80, inst);
    if (board == 0x01163D7Au || board == 0x02163D7Au)
      shown = board;
    else
      supported = 1;
  }
  if (!supported) {
    OSC_OutErr(LVL_ERROR, "This server is not supported. Code: 0x%x", shown);
    return 1;
  }
  /* A refused load leaves nothing allocated or mapped behind. */
  if (zasmrom_init_interfaces(inst) || zasmc_asic_init(inst)) {
    if (inst->rom_info) {
      zasmrom_release_interfaces(inst);
      zasmw_free(inst->rom_info, sizeof(RomInfo));
      /* Cleared because shutdown tests this pointer before it releases and frees the ROM data. */
      inst->rom_info = 0;
    }
    return 1;
  }
  return 0;
}

uint8_t zasmc_common_open(ZasmInstance *inst) {
  if ((inst->flags & ZASM_F_READY) && !(inst->flags & ZASM_F_TERMINATING)) inst->open_count++;
  return 0;
}

uint8_t zasmc_common_close(ZasmInstance *inst) {
  inst->open_count--;
  return 0;
}

/* ------------------------------------------------------------------ parameters */
/* Clock offset (while unset) and option bits of a parameter record. */
static void take_params(ZasmInstance *inst, const uint8_t *p) {
  if (inst->clock_offset == 0) inst->clock_offset = (int32_t)zrv_le32(p);
  inst->options |= zrv_le32(p + 4);
  if (inst->options & ZASM_OPT_DEBUG) inst->options |= 0x2u;
  else inst->options &= ~0x2u;
}

/* Reads a parameter record, stores it in the instance and hands the same record back with its
   first four bytes replaced by daemon_word. The bytes used are 0-3 clock offset, 4-7 options, 8-37
   and 38-82 the two asset tags, and 84-85 the polling interval. */
static uint8_t exchange_params(ZasmInstance *inst, uint64_t arg, uint8_t from_kernel,
                               uint8_t full) {
  uint8_t p[ZASM_PARAM_SIZE];
  if (zasmc_copy_in(arg, p, ZASM_PARAM_SIZE, from_kernel)) return 1;
  take_params(inst, p);
  if (full) {
    /* Tested after take_params has merged the options, so an interval bit from an earlier record
       also makes this record's interval count. */
    if (inst->options & ZASM_OPT_INTERVAL) inst->polling_interval = zrv_le16(p + 84);
    zasmw_memcpy(inst->asset_tag1, p + 8, 30);
    zasmw_memcpy(inst->asset_tag3, p + 38, 45);
  }
  zrv_put_le32(p, inst->daemon_word);
  return zasmc_copy_out(arg, p, ZASM_PARAM_SIZE, from_kernel);
}

/* ------------------------------------------------------------------ timers */
static void arm_poll(ZasmInstance *inst) {
  /* A zero or negative interval falls back to 30 seconds, so the timer is not armed with no delay.
     An interval of 60 gives 60,000,000 microseconds. */
  uint32_t iv = inst->polling_interval > 0 ? (uint32_t)inst->polling_interval : 30u;
  zasmw_timeout(zasmc_polling_thread, inst, (uint64_t)iv * SEC, ZASM_TIMER_POLL, inst);
}

static void arm_minute(ZasmInstance *inst) {
  zasmw_timeout(zasmc_one_minute_thread, inst, 60ull * SEC, ZASM_TIMER_MINUTE, inst);
}

/* A handler is due only when CheckTimeWindow answers exactly 3. The low six bits of poll_time
   choose the window, and the handler's own window pair carries the state from one check to the
   next. */
static uint8_t window_due(FeatureHandler *h) {
  uint32_t window = (uint32_t)(h->poll_time & 0x3F);
  return CheckTimeWindow(window, &h->window[0], &h->window[1]) == 3;
}

/* Marks due handlers with polling bit 0 and raises one poll request for all of them. It calls no
   handler itself; handle_poll does that on the request loop's thread and clears the marks. */
void zasmc_polling_thread(void *p) {
  ZasmInstance *inst = (ZasmInstance *)p;
  HealthContext *ctx = inst->ctx;
  uint8_t any = 0;
  if (ctx) {
    FeatureHandler *lists[2] = {ctx->ctrl.poll_list, ctx->ctrl.blowout_list};
    for (int l = 0; l < 2; l++)
      for (FeatureHandler *h = lists[l]; h; h = h->next)
        if (h->enabled && !(h->polling & 0x3) && window_due(h)) h->polling |= 0x1;
    /* The second pass also counts marks left from earlier ticks. A handler that a paused poll pass
       did not reach therefore gets a new request at the next tick. */
    for (int l = 0; l < 2; l++)
      for (FeatureHandler *h = lists[l]; h; h = h->next)
        if (h->enabled && (h->polling & 0x1)) any = 1;
  }
  zasmw_lock_queue(inst);
  /* With a poll request already outstanding the loop will read the marks anyway, so neither the
     bit nor the wake-up is repeated. */
  if (any && !(inst->request & ZASM_REQ_POLL)) {
    inst->request |= ZASM_REQ_POLL;
    zasmw_event_notify(inst);
  }
  /* Sampled under the lock, because terminate sets the flag under the same lock. */
  uint8_t term = (inst->flags & ZASM_F_TERMINATING) != 0;
  zasmw_unlock_queue(inst);
  if (!term) arm_poll(inst);
}

void zasmc_one_minute_thread(void *p) {
  ZasmInstance *inst = (ZasmInstance *)p;
  zasmw_lock_queue(inst);
  inst->request |= ZASM_REQ_MINUTE;
  zasmw_event_notify(inst);
  uint8_t term = (inst->flags & ZASM_F_TERMINATING) != 0;
  zasmw_unlock_queue(inst);
  if (!term) arm_minute(inst);
}

/* ------------------------------------------------------------------ initialisation */
static void hour_meter_tick(void) {
  uint8_t v[4] = {0, 0, 0, 0};
  /* A variable that cannot be read counts as 0, so the value stored next is 1. */
  uint32_t hours = OSC_GetEV("ZVPHOB", v, 4) ? 0 : zrv_le32(v);
  zrv_put_le32(v, hours + 1);
  OSC_SetEV("ZVPHOB", v, 4);
}

/* First-time start, where the order is binding: patch the ROM record, parse it, set up the MCA
   block and log, initialise the controller, then the features, then timers and interrupts. Returns
   1 at the first step that fails. */
static uint8_t init_sequence(ZasmInstance *inst) {
  /* Without an interval from the parameters the driver polls every 60 seconds; the 30 in arm_poll
     is only for a value that is not positive. */
  if (!(inst->options & ZASM_OPT_INTERVAL)) inst->polling_interval = 60;
  OSC_AbstractOSFuncs();
  HealthContext *ctx = inst->ctx;
  RomInfo *ri = inst->rom_info;
  if (!ctx || !ri || !(ri->flags & ROM_SHAFT) || !ri->shaft) {
    OSC_OutErr(LVL_ERROR, "There is no SHAFT Record in this ROM!\n");
    return 1;
  }
  /* The patch is applied to the ROM record in place before either parser reads it, so both see the
     patched bytes. A ROM without a patch skips this step and is not an error. */
  if ((ri->flags & ROM_PATCH) && ri->patch &&
      !PatchSHAFT(ri->shaft, ri->shaft_size, ri->patch, ri->patch_len)) {
    OSC_OutErr(LVL_ERROR, "Patching the ROM SHAFT was not successful\n");
    return 1;
  }
  if (!ParseSHAFT(ctx, ri->shaft, ri->shaft_size)) {
    OSC_OutErr(LVL_ERROR, "SHAFT Parsing failed!!\n");
    return 1;
  }
  if (!ParseSHAFTEnv(ctx, ri->shaft, ri->shaft_size)) {
    OSC_OutErr(LVL_ERROR, "Health Envinronment Parsing failed!!\n");
    return 1;
  }
  if (ctx->env[0]) zasmw_memcpy(ri->rom_env, ctx->env, 5);

  if (zasmmca_setup_block(inst)) return 1;

  uint8_t v[4];
  /* Creates the counter with 1 if it cannot be read, so that later ticks find a value to add to. */
  if (OSC_GetEV("ZVPHOB", v, 4)) {
    zrv_put_le32(v, 1);
    OSC_SetEV("ZVPHOB", v, 4);
  }
  zasmevt_init_log(ctx);

  /* The lock is held from controller initialisation to the end of feature initialisation.
     zasmc_common_intr takes the same lock, so it cannot see the FEATURES flag before the features
     behind it are ready. */
  zasmw_lock_queue(inst);
  if (!OsasmInit(&ctx->ctrl, ctx)) {
    zasmw_unlock_queue(inst);
    OSC_OutErr(LVL_ERROR,
               "Unable to initialize the kq Terrion Advanced Server Management ASIC!\n");
    return 1;
  }
  inst->flags |= ZASM_F_FEATURES;
  zasmi_init_all_features(ctx);
  zasmw_unlock_queue(inst);

  AsrSetPrivNmiCntrlFlg(ctx, 1, 0);
  zasmi_enable_all_features(ctx);
  arm_poll(inst);
  arm_minute(inst);
  /* Controller interrupts and the INITIALISED flag depend on the run-throughs succeeding. The
     function returns 0 either way, so the flag, not the return value, tells the waiting control
     words that the driver is usable. */
  if (zasmi_perform_runthroughs(ctx)) {
    OsasmEnableInterrupts(&ctx->ctrl, inst);
    zasmw_lock_queue(inst);
    inst->flags |= ZASM_F_INITIALISED;
    zasmw_unlock_queue(inst);
  }
  return 0;
}

/* Start after a terminate. The context, parsed tables and features are still in place, so only the
   parameters are taken and the two timers that terminate cancelled are armed again. */
static uint8_t restart(ZasmInstance *inst, uint64_t arg, uint8_t from_kernel) {
  uint8_t p[ZASM_PARAM_SIZE];
  if (zasmc_copy_in(arg, p, ZASM_PARAM_SIZE, from_kernel)) return 1;
  take_params(inst, p);
  arm_poll(inst);
  arm_minute(inst);
  zasmw_lock_queue(inst);
  /* Setting INITIALISED releases threads in wait_initialised, and dropping RESTART makes a second
     init word fail instead of arming the timers twice. */
  inst->flags |= ZASM_F_INITIALISED;
  inst->flags &= ~ZASM_F_RESTART;
  zasmw_unlock_queue(inst);
  zrv_put_le32(p, inst->daemon_word);
  return zasmc_copy_out(arg, p, ZASM_PARAM_SIZE, from_kernel);
}

/* ------------------------------------------------------------------ the request loop */
static void gpi_source(HealthContext *ctx, uint8_t enable, uint8_t index) {
  OsasmSync(ctx, SYNC_GPI, enable, index);
}

/* Called with the queue lock held and returns with it held, as do the other handle_ functions; the
   lock is dropped around the handler because a dispatch may take long and the interrupt entry
   needs it. */
static void handle_ecc(ZasmInstance *inst, HealthContext *ctx) {
  FeatureHandler *h = ctx->ctrl.ecc_list;
  if (h && h->enabled) {
    zasmw_unlock_queue(inst);
    FeatureDispatch d;
    zasmc_dispatch_one(ctx, h, FS_NEW, 32, &d);
    zasmw_lock_queue(inst);
    /* The interrupt entry masked this source when it latched it, so it is unmasked only after the
       handler reports success. */
    if (d.result) gpi_source(ctx, 1, 32);
  }
  inst->request &= ~ZASM_REQ_ECC;
}

/* Serves each pending GPI bit, then checks for blowout, then takes over deferred bits. Index 0-31
   maps to the same bit of pending_a and 32 and up to pending_b, so index 35 is bit 3 of pending_b. */
static void handle_gpi(ZasmInstance *inst, HealthContext *ctx) {
  Controller *c = &ctx->ctrl;
  for (uint8_t i = 0; i < GPI_LISTS; i++) {
    uint32_t *pend = i < 32 ? &inst->pending_a : &inst->pending_b;
    uint32_t bit = 1u << (i & 31);
    if (i >= 32 && !c->bank_b) break;
    if (!(*pend & bit)) continue;
    FeatureHandler *list = c->gpi_list[i];
    if (list) {
      if (list->enabled)
        gpi_source(ctx, 1, i);
      else
        OSC_OutErr(LVL_DEBUG, "Previously queued interrupt:  Feature %d disabled\n", i);
    } else {
      OSC_OutErr(LVL_DEBUG, "Spurious interrupt on GPI %d! No feature assigned.\n", i);
    }
    zasmw_unlock_queue(inst);
    /* A GPI can be shared, so every enabled handler on the list runs. One that reports failure is
       disabled and the source masked, unless flag 0x40 exempts it. */
    for (FeatureHandler *h = list; h; h = h->next) {
      if (!h->enabled) continue;
      FeatureDispatch d;
      zasmc_dispatch_one(ctx, h, FS_NEW, i, &d);
      if (!d.result && !(h->flags & 0x40)) {
        h->enabled = 0;
        OSC_OutErr(LVL_DEBUG, "Feature %d has been disabled\n", h->index);
        gpi_source(ctx, 0, i);
      }
    }
    zasmw_lock_queue(inst);
    *pend &= ~bit;
  }
  zasmw_unlock_queue(inst);
  if (BlowoutCheckState(ctx))
    for (FeatureHandler *h = c->blowout_list; h && h->enabled; h = h->next) {
      FeatureDispatch d;
      zasmc_dispatch_one(ctx, h, FS_BLOWOUT_NEW, 0, &d);
      h->polling &= (uint8_t)~0x1;
    }
  zasmw_lock_queue(inst);
  /* Deferred bits become pending and the GPI request stays set, so the loop comes back for them.
     The request is dropped only when both banks are empty and nothing was deferred. */
  if (inst->deferred_request & ZASM_REQ_GPI) {
    inst->pending_a |= inst->deferred_a;
    inst->pending_b |= inst->deferred_b;
    inst->deferred_a = inst->deferred_b = 0;
    inst->deferred_request &= ~ZASM_REQ_GPI;
  } else if (!inst->pending_a && !inst->pending_b) {
    inst->request &= ~ZASM_REQ_GPI;
  }
}

static void handle_poll(ZasmInstance *inst, HealthContext *ctx) {
  zasmw_unlock_queue(inst);
  uint8_t first = 1;
  for (FeatureHandler *h = ctx->ctrl.poll_list; h; h = h->next) {
    /* A pause stops the pass between handlers. Those not reached keep their mark and are picked up
       by a later poll tick. */
    if (inst->flags & ZASM_F_PAUSED) break;
    if (h->enabled && (h->polling & 0x1)) {
      if (!first) {
        /* Interrupt work that came in meanwhile goes first. */
        zasmw_lock_queue(inst);
        if (inst->request & ZASM_REQ_ECC) handle_ecc(inst, ctx);
        if (inst->request & ZASM_REQ_GPI) handle_gpi(inst, ctx);
        zasmw_unlock_queue(inst);
      }
      first = 0;
      FeatureDispatch d;
      zasmc_dispatch_one(ctx, h, FS_NEW, 0, &d);
      h->polling &= (uint8_t)~0x1;
    }
  }
  /* The blowout state is asked at most once per pass, and only if a marked handler needs it; all
     marked handlers then act on the same answer. */
  uint8_t asked = 0, run = 0;
  for (FeatureHandler *h = ctx->ctrl.blowout_list; h; h = h->next) {
    if (h->enabled && (h->polling & 0x1) && !(inst->flags & ZASM_F_PAUSED)) {
      if (!asked) {
        run = BlowoutCheckState(ctx);
        asked = 1;
      }
      if (run) {
        FeatureDispatch d;
        zasmc_dispatch_one(ctx, h, FS_BLOWOUT_NEW, 0, &d);
      }
    }
    h->polling &= (uint8_t)~0x1;
  }
  zasmw_lock_queue(inst);
  inst->request &= ~ZASM_REQ_POLL;
}

static void handle_minute(ZasmInstance *inst) {
  /* Cleared before the lock is dropped, so a minute tick that arrives during the work below sets
     the bit again and gets its own turn. */
  inst->request &= ~ZASM_REQ_MINUTE;
  zasmw_unlock_queue(inst);
  hour_meter_tick();
  zasmw_wakeup_mca_threads(inst);
  zasmw_lock_queue(inst);
}

static void handle_i2c(ZasmInstance *inst, HealthContext *ctx) {
  Controller *c = &ctx->ctrl;
  /* The mask is taken and zeroed under the lock, since the interrupt entry adds bits to it. Bit m
     selects slave_list[m]. */
  uint8_t mask = c->slave_mask;
  c->slave_mask = 0;
  zasmw_unlock_queue(inst);
  for (int m = 0; m < 4; m++) {
    if (!(mask & (1u << m))) continue;
    for (FeatureHandler *h = c->slave_list[m]; h; h = h->next) {
      FeatureDispatch d;
      if (h->enabled) zasmc_dispatch_one(ctx, h, FS_NEW, 0, &d);
    }
  }
  zasmw_lock_queue(inst);
  inst->request &= ~ZASM_REQ_I2C;
}

/* Runs on the daemon's thread until TERMINATING is set. ECC goes first, then FERR, GPI, poll,
   minute and I2C; handle_poll also lets new ECC and GPI work in between two polled handlers. */
static uint8_t request_loop(ZasmInstance *inst) {
  HealthContext *ctx = inst->ctx;
  zasmw_lock_queue(inst);
  while (!(inst->flags & ZASM_F_TERMINATING)) {
    if (inst->flags & ZASM_F_PAUSED) {
      zasmw_unlock_queue(inst);
      /* While paused the loop looks again every five seconds. The lock is released for the wait,
         so resume, terminate and the interrupt entry can get at the flags. */
      zasmw_microdelay(5 * SEC, inst);
      zasmw_lock_queue(inst);
      continue;
    }
    if (inst->request == 0) {
      /* Deferred requests other than GPI move over completely. The GPI bit is copied but kept in
         deferred_request, because handle_gpi uses it there as the sign that deferred bits must be
         merged. */
      inst->request = inst->deferred_request & ~ZASM_REQ_GPI;
      inst->deferred_request &= ZASM_REQ_GPI;
      if (inst->deferred_request & ZASM_REQ_GPI) inst->request |= ZASM_REQ_GPI;
    }
    if (inst->request && ctx) {
      /* BUSY covers the whole round of handlers, and the pause word waits for it to clear before
         it reports the driver as quiet. */
      inst->flags |= ZASM_F_BUSY;
      if (inst->request & ZASM_REQ_ECC) handle_ecc(inst, ctx);
      if (inst->request & ZASM_REQ_FERR) {
        OSC_OutErr(LVL_DEBUG, "FERR interrupt\n");
        inst->request &= ~ZASM_REQ_FERR;
      }
      if (inst->request & ZASM_REQ_GPI) handle_gpi(inst, ctx);
      if (inst->request & ZASM_REQ_POLL) handle_poll(inst, ctx);
      if (inst->request & ZASM_REQ_MINUTE) handle_minute(inst);
      if (inst->request & ZASM_REQ_I2C) handle_i2c(inst, ctx);
      inst->flags &= ~ZASM_F_BUSY;
    } else if (inst->request) {
      inst->request = 0;
    }
    /* Requests and the terminating flag are tested with the lock held, right before the wait, so
       work or a terminate recorded before this point is not slept through. */
    if (inst->request == 0 && inst->deferred_request == 0 &&
        !(inst->flags & ZASM_F_TERMINATING))
      zasmw_wait_for_event(inst);
  }
  zasmw_unlock_queue(inst);
  return 0;
}

/* Polls for INITIALISED up to steps times and returns whether it is set at the end. 140 steps of
   one second wait at most about 140 seconds. */
static uint8_t wait_initialised(ZasmInstance *inst, int steps, uint32_t usec) {
  for (int i = 0; i < steps && !(inst->flags & ZASM_F_INITIALISED); i++)
    zasmw_microdelay(usec, inst);
  return (inst->flags & ZASM_F_INITIALISED) != 0;
}

/* Stops the daemon's threads and timers but frees nothing, so that a later restart can carry on
   with the same context. */
static uint8_t terminate(ZasmInstance *inst) {
  zasmw_lock_queue(inst);
  inst->flags |= ZASM_F_TERMINATING;
  inst->flags &= ~(ZASM_F_INITIALISED | ZASM_F_RESTART);
  zasmw_event_notify(inst);
  zasmw_wakeup_mca_threads(inst);
  zasmw_unlock_queue(inst);
  /* Cancelled outside the queue lock: a cancel waits for a running timer body, which takes that
   * lock; a body that runs on sees the terminating flag and does not re-arm. */
  zasmw_cancel_timeout(ZASM_TIMER_MINUTE, inst);
  zasmw_cancel_timeout(ZASM_TIMER_POLL, inst);
  zasmw_cancel_timeout(ZASM_TIMER_SHUTDOWN, inst);
  zasmw_microdelay(2 * SEC, inst);
  zasmw_lock_queue(inst);
  zasmw_event_notify(inst);
  zasmw_wakeup_mca_threads(inst);
  zasmw_unlock_queue(inst);
  return 0;
}

/* ------------------------------------------------------------------ ioctl */
uint8_t zasmc_common_ioctl(uint32_t cmd, uint32_t type, uint64_t arg, uint8_t from_kernel,
                           ZasmInstance *inst) {
  switch (cmd) {
  case ZASM_CW_PARAMS: {
    uint32_t f = inst->flags;
    /* Both branches turn a terminated instance into one that expects a restart. TERMINATING has to
       go, or the next request loop would leave at once. */
    if ((f & ZASM_F_INITIALISED) && (f & ZASM_F_TERMINATING)) {
      zasmw_lock_queue(inst);
      inst->flags &= ~(ZASM_F_INITIALISED | ZASM_F_TERMINATING);
      inst->flags |= ZASM_F_RESTART;
      zasmw_unlock_queue(inst);
      return exchange_params(inst, arg, from_kernel, 1);
    }
    if ((f & ZASM_F_TERMINATING) && !(f & ZASM_F_INITIALISED)) {
      /* Terminated: the next daemon starts over in restart mode. */
      zasmw_lock_queue(inst);
      inst->flags &= ~ZASM_F_TERMINATING;
      inst->flags |= ZASM_F_RESTART;
      zasmw_unlock_queue(inst);
      return exchange_params(inst, arg, from_kernel, 1);
    }
    if (f & ZASM_F_INITIALISED) return 1;
    return exchange_params(inst, arg, from_kernel, 1);
  }
  case ZASM_CW_INIT:
    if (inst->flags & ZASM_F_RESTART) return restart(inst, arg, from_kernel);
    if (inst->flags & ZASM_F_INITIALISED) return 1;
    return init_sequence(inst);
  case ZASM_CW_RUN:
    /* The result is ignored: after up to 240 seconds the loop runs even if initialisation has not
       finished. */
    wait_initialised(inst, 120, 2 * SEC);
    return request_loop(inst);
  case ZASM_CW_TERMINATE:
    wait_initialised(inst, 60, 2 * SEC);
    return terminate(inst);
  case ZASM_CW_MCA_INIT:
    return zasmc_mca_init(inst);
  case ZASM_CW_MCA_RUN:
    if (!wait_initialised(inst, 30, 5 * SEC)) return 1;
    return zasmc_mca_run(inst, arg, from_kernel);
  case ZASM_CW_PAUSE:
    zasmw_lock_queue(inst);
    inst->flags |= ZASM_F_PAUSED;
    zasmw_unlock_queue(inst);
    /* The flag stops new rounds, and this waits for the current one, up to 1000 steps of two
       seconds. The word returns 0 even if the wait runs out. */
    for (int i = 0; i < 1000 && (inst->flags & ZASM_F_BUSY); i++) zasmw_microdelay(2 * SEC, inst);
    return 0;
  case ZASM_CW_RESUME:
    zasmw_lock_queue(inst);
    inst->flags &= ~ZASM_F_PAUSED;
    zasmw_event_notify(inst);
    zasmw_unlock_queue(inst);
    return 0;
  case ZASM_CW_ECC_READ:
    return zasmc_ecc_threshold(inst, arg, 0);
  case ZASM_CW_ECC_WRITE:
    return zasmc_ecc_threshold(inst, arg, 1);
  default:
    break;
  }
  /* Control words not handled above belong to a device node. They fail at once during a terminate
     and otherwise wait for initialisation first. */
  if (inst->flags & ZASM_F_TERMINATING) return 1;
  if (!wait_initialised(inst, 140, SEC)) return 1;
  switch (type) {
  case ZASM_NODE_ASR: return zasmc_asr_ioctl(cmd, arg, inst);
  case ZASM_NODE_ECC: return zasmc_ecc_ioctl(cmd, arg, inst);
  case ZASM_NODE_CSM: return zasmc_csm_ioctl(cmd, arg, inst);
  case ZASM_NODE_MCA: return zasmc_mca_ioctl(cmd, arg, inst);
  case ZASM_NODE_EVENT: return (uint8_t)zasmc_event_ioctl(cmd, arg, from_kernel, inst);
  case ZASM_NODE_DT: return zasmc_parse_DT_ioctl(cmd, arg, from_kernel, inst);
  case ZASM_NODE_ROM: return zasmc_zrom_ioctl(cmd, arg, inst);
  default:
    OSC_OutErr(LVL_ERROR, "Unknown Device Node:  %d", type);
    return 1;
  }
}

/* ------------------------------------------------------------------ interrupt entry */
/* Takes a GPI bank's status as pending bits, or as deferred ones while earlier bits are still
 * unprocessed; masks those sources and acknowledges them. */
static void latch_bank(ZasmInstance *inst, Controller *c, uint8_t status, uint8_t enable,
                       uint32_t mask, uint32_t *pending, uint32_t *deferred) {
  uint32_t st = OsasmReg32(c, status) & mask;
  if (!st) return;
  if (*pending) {
    *deferred |= st;
    inst->deferred_request |= ZASM_REQ_GPI;
  } else {
    *pending = st;
    inst->request |= ZASM_REQ_GPI;
  }
  /* Masking comes before the acknowledge, so a source that stays active cannot interrupt again
     until gpi_source unmasks it. With status 0x5 and enable 0xF, the enable register becomes 0xA. */
  OsasmWReg32(c, enable, OsasmReg32(c, enable) & ~st);
  OsasmWReg32(c, status, st);
}

/* Returns 0 when requests are outstanding and the loop was woken, and 1 otherwise. It works under
   the queue lock and calls no feature handler. */
uint8_t zasmc_common_intr(ZasmInstance *inst) {
  if (inst->platform_code == 13) zasmw_write_byte(0xF0, 0, inst);
  zasmw_lock_queue(inst);
  gulInterruptCounter++;
  HealthContext *ctx = inst->ctx;
  if (!(inst->flags & ZASM_F_FEATURES) || !ctx) {
    zasmw_unlock_queue(inst);
    return 1;
  }
  Controller *c = &ctx->ctrl;
  latch_bank(inst, c, R_GPI_STAT_A, R_GPI_EN_A, 0xFFFFFFFFu, &inst->pending_a, &inst->deferred_a);
  if (c->bank_b) {
    latch_bank(inst, c, R_GPI_STAT_B, R_GPI_EN_B, 0xFFFFu, &inst->pending_b, &inst->deferred_b);
  } else {
    uint8_t is = OsasmReg8(c, R_INT_STAT);
    /* Both bits of the pair must be set. The latch keeps one event from being recorded again while
       it is set. */
    if ((is & 0x30) == 0x30 && !c->ecc_latch) {
      OsasmSync(ctx, SYNC_GPI, 0, 32);
      c->ecc_latch = 1;
      inst->request |= ZASM_REQ_ECC;
    }
    if ((is & 0x03) == 0x03 && !c->ferr_latch) {
      OsasmSync(ctx, SYNC_GPI, 0, 33);
      c->ferr_latch = 1;
      inst->request |= ZASM_REQ_FERR;
    }
  }
  if (c->i2c_intr) {
    uint8_t is = OsasmReg8(c, R_I2C_STAT);
    for (uint8_t m = 0; m < 2; m++) {
      /* Master 0 reports in bit 3 and master 1 in bit 4. The master is masked first, then the
         event goes to a finished transfer, else to the slave handlers, else it counts as spurious
         and the master is unmasked. */
      if (!(is & (0x8u << m))) continue;
      OsasmSync(ctx, SYNC_I2C, 0, m);
      if (c->iic[m].present && CheckIICStateMachine(ctx, &c->iic[m].view)) {
        c->done_mask |= (uint8_t)(1u << m);
        zasmw_signal_iic_semaphore(inst);
      } else if (c->slave_list[m]) {
        c->slave_mask |= (uint8_t)(1u << m);
        inst->request |= ZASM_REQ_I2C;
      } else {
        OSC_OutErr(LVL_ERROR, "Received a spurious I2C interrupt!\n");
        OsasmSync(ctx, SYNC_I2C, 1, m);
      }
    }
  }
  uint8_t work = inst->request || inst->deferred_request;
  zasmw_unlock_queue(inst);
  if (work) {
    zasmw_lock_queue(inst);
    zasmw_event_notify(inst);
    zasmw_unlock_queue(inst);
    return 0;
  }
  return 1;
}

uint8_t zasmc_disable_all(ZasmInstance *inst) {
  if (inst->ctx) OsasmDisableAll(&inst->ctx->ctrl);
  return 0;
}

/* ------------------------------------------------------------------ unload and power-off */
uint8_t zasmc_common_shutdown(ZasmInstance *inst) {
  uint8_t rc = 0;
  HealthContext *ctx = inst->ctx;
  uint8_t initialised = (inst->flags & ZASM_F_INITIALISED) != 0;
  /* A driver that was running gets its loop woken and five seconds to settle before teardown
     starts. */
  if (initialised) {
    zasmw_lock_queue(inst);
    zasmw_event_notify(inst);
    zasmw_unlock_queue(inst);
    zasmw_microdelay(5 * SEC, inst);
  }
  /* The timers' bodies walk the feature lists without the queue lock: they are stopped (a running
   * body is waited for) before anything is freed, and before the queue lock is taken, which the
   * bodies take themselves. */
  zasmw_cancel_timeout(ZASM_TIMER_POLL, inst);
  zasmw_cancel_timeout(ZASM_TIMER_MINUTE, inst);
  zasmw_cancel_timeout(ZASM_TIMER_SHUTDOWN, inst);
  if (ctx) {
    zasmi_reset_all_features(ctx);
    zasmi_disable_all_features(ctx);
    /* The event interface is released while the context still exists, since the flag is read from
       its data table. A failure is reported in the return value, but teardown goes on. */
    if ((ctx->dt[EVS_FLAGS] & EVS_AVAILABLE) && zasmw_deregister_UVL(inst) == 1) {
      OSC_OutErr(LVL_ERROR, "Cannot release UVL Interfaces!");
      rc = 1;
    }
  }
  zasmw_lock_queue(inst);
  zasmw_cancel_timeout(ZASM_TIMER_MINUTE, inst);
  zasmw_cancel_timeout(ZASM_TIMER_POLL, inst);
  zasmw_cancel_timeout(ZASM_TIMER_SHUTDOWN, inst);
  /* The interrupt mapping can only be restored while register access exists, so this comes before
     OsasmDelete. Without a mapped window or a read routine only the handler lists are freed. */
  if (ctx && (ctx->ctrl.window || ctx->ctrl.rd8)) {
    OsasmRestoreIntMapping(&ctx->ctrl);
    zasmi_free_linked_list(ctx);
    OsasmDelete(&ctx->ctrl, ctx);
  } else if (ctx) {
    zasmi_free_linked_list(ctx);
  }
  /* With the NMI flag set, the ROM interfaces, the MCA block, the SMB table and the ROM
     information are left in place; only the context goes. */
  if (!(inst->flags & ZASM_F_NMI)) {
    if (inst->rom_info && zasmrom_release_interfaces(inst)) {
      OSC_OutErr(LVL_ERROR, "Cannot release ROM Interfaces!");
      rc = 1;
    }
    if (inst->mca_block) zasmw_free(inst->mca_block, MCA_BLOCK_SIZE);
    inst->mca_block = 0;
    zasmsmb_deinit_SMB_table(inst);
    if (inst->rom_info) zasmw_free(inst->rom_info, sizeof(RomInfo));
    inst->rom_info = 0;
  }
  if (ctx) zasmw_free(ctx, HEALTH_CONTEXT_SIZE);
  inst->ctx = 0;
  zasmw_unlock_queue(inst);
  return rc;
}

uint8_t zasmc_common_poweroff(ZasmInstance *inst) {
  if ((inst->flags & ZASM_F_ASR_SHUTDOWN) && inst->ctx) {
    uint8_t rec[256];
    zasmevt_new_record(rec, 74, 2, 33, 2);
    OSC_sprintf((char *)rec + 28, "zasm: ASR performed a successful OS shutdown");
    OsuvlRedirectUVLEvent(inst->ctx, rec, 447, 0);
    OSC_OutErr(LVL_NOTICE, "ASR Shutdown has completed normally.");
    /* The controller resets the server three seconds on. */
    HandlerAsrAccelerate(inst->ctx, 0, 3);
    return 0;
  }
  if (inst->flags & ZASM_F_ACPI_OFF) {
    zasmw_write_byte(0x2E, 7, inst);
    zasmw_write_byte(0x2F, 4, inst);
    zasmw_write_byte(0x2E, 0x64, inst);
    /* Port 0x2E selects a register and 0x2F carries its value. Registers 0x64 and 0x65 give the
       high and low byte of a port base, so 0x04 and 0x00 make 0x0400 and the write goes to 0x0401. */
    uint16_t base = (uint16_t)(zasmw_read_byte(0x2F, inst) << 8);
    zasmw_write_byte(0x2E, 0x65, inst);
    base |= zasmw_read_byte(0x2F, inst);
    zasmw_write_byte((uint32_t)base + 1, 0x34, inst);
    return 1;
  }
  if (!(inst->flags & ZASM_F_NMI) && inst->io_base) zasmw_write_byte(inst->io_base + 91, 1, inst);
  return 0;
}
