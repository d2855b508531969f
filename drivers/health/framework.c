/* Feature handler framework: list insertion, the dispatch state machine, the list-wide passes and
 * the mechanism services the handler families share. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_datatable.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_iic.h"
#include "zasm_services.h"

/* Builds per-controller lists of feature handlers and drives a handler through a state machine
   that sets it up, reads and verifies a sample, processes it and applies the result.
   OsHndHandlerInsrt decodes a feature's mechanism block and appends copies of one template to the
   GPI, ECC, special, slave, polling or blowout lists. The list-wide passes then initialise,
   enable, disable, reset, dispatch or free what those lists hold. A dispatch works in the scratch
   buffer of the health context, where the mechanism readers leave flags and bytes that
   verification and presence checks use later. */
static const char *const state_names[16] = {
    "\nNEW_FTR_STATE", "\nSETUP_FTR_STATE", "\nTHRESHOLD_FTR_STATE", "\nDATA_INIT_FTR_STATE",
    "\nREAD_DELAY_FTR_STATE", "\nREAD_FTR_STATE", "\nVERIFY_DELAY_FTR_STATE",
    "\nVERIFY_FTR_STATE", "\nPROCESS_FTR_STATE", "\nSET_DELAY_FTR_STATE", "\nSET_FTR_STATE",
    "\nEND_FTR_STATE", "\nBLOWOUT_NEW_FTR_STATE", "\nBLOWOUT_SETUP_FTR_STATE",
    "\nBLOWOUT_FTR_STATE", "\nBLOWOUT_END_FTR_STATE"};

static void copy_handler(FeatureHandler *d, const FeatureHandler *s) {
  zasmw_memcpy(d, s, sizeof *d);
}

/* Appends a private heap copy, so the caller may change the template and insert it again. The copy
   goes to the tail, which makes walk order equal insertion order. The list owns the node until
   OsasmCollapseFtrTable or zasmi_free_linked_list frees it. Returns 0, with the list untouched,
   when allocation fails. */
uint8_t OsasmInsrtListFtr(FeatureHandler **list, const FeatureHandler *tmpl) {
  FeatureHandler *h = (FeatureHandler *)zasmw_malloc(sizeof(FeatureHandler));
  if (!h) return 0;
  copy_handler(h, tmpl);
  /* The copy brings the template's own link with it, so it is cleared before the node becomes the
     tail. */
  h->next = 0;
  /* OsasmCollapseFtrTable frees GPI nodes whose mark is not 1, so a new node has to start with it. */
  h->enabled = 1;
  while (*list) list = &(*list)->next;
  *list = h;
  return 1;
}

static Controller *ctrl_of(HealthContext *ctx, uint8_t number) {
  (void)number; /* one controller record is used */
  return &ctx->ctrl;
}

uint8_t OsHndInsrtInterrupt(HealthContext *ctx, uint8_t *m, FeatureHandler *tmpl) {
  switch (m[1]) {
  case 2: {
    Controller *c = ctrl_of(ctx, m[6]);
    uint8_t gpi = m[2];
    if (gpi >= GPI_LISTS) return 0;
    /* Without a second bank, index 32 stands for the ECC list; zasmi_perform_runthroughs
       dispatches that list with the same number. */
    if (gpi == 32 && !c->bank_b) return OsasmInsrtListFtr(&c->ecc_list, tmpl);
    return OsasmInsrtListFtr(&c->gpi_list[gpi], tmpl);
  }
  case 7: {
    Controller *c = ctrl_of(ctx, m[30]);
    /* Each set bit gets its own copy of the handler: mask 0x05 puts one on list 0 and one on list
       2. One successful insertion is enough for a return of 1, and an empty mask returns 0. */
    uint32_t mask = zrv_le32(m + 24);
    uint8_t any = 0;
    for (uint8_t i = 0; i < 32; i++)
      if ((mask & (1u << i)) && OsasmInsrtListFtr(&c->gpi_list[i], tmpl)) any = 1;
    return any;
  }
  case 8: {
    /* Bits 3-5 name the bus master; a controller has four. */
    Controller *c = ctrl_of(ctx, m[31] & 7);
    /* For a byte of 0x1A the low three bits give controller 2 and bits 3-5 give master 3. A byte
       of 0x20 gives master 4 and is refused, which keeps the index inside the four slave lists. */
    uint8_t master = (m[31] >> 3) & 7;
    if (master > 3) return 0;
    return OsasmInsrtListFtr(&c->slave_list[master], tmpl);
  }
  default:
    return 0;
  }
}

/* The mechanisms a combined mechanism (kind 32 sub-kind 1) selects, in insertion order. */
static uint8_t collect(uint8_t *block, uint8_t **out) {
  /* A selector of 0x05 yields the detect mechanism and then the monitor one. Five bits are tested,
     so callers need room for five pointers. */
  uint16_t sel = block[MECH_INTERRUPT + 7];
  uint8_t n = 0;
  if (sel & 0x04) out[n++] = block + MECH_DETECT;
  if (sel & 0x01) out[n++] = block + MECH_MONITOR;
  if (sel & 0x20) out[n++] = block + MECH_INTR2;
  if (sel & 0x02) out[n++] = block + MECH_ENABLE;
  if (sel & 0x08) out[n++] = block + MECH_SETUP;
  return n;
}

/* Returns 0 on success and 1 if some insertion failed, the reverse of the insertion helpers it
   calls. The template is working storage: the installer callbacks and the assignments below change
   it between insertions, so a later copy carries what earlier steps left in it. */
uint8_t OsHndHandlerInsrt(HealthContext *ctx, uint8_t *block, uint8_t index, FeatureHandler *tmpl,
                          const InstallerSet *set) {
  uint8_t failed = 0, placed = 0;
  uint8_t *intr = block + MECH_INTERRUPT;
  tmpl->index = index;
  if (intr[0] == 32) {
    uint8_t *mechs[5];
    uint8_t n = 0;
    if (intr[1] == 1) n = collect(block, mechs);
    else if (intr[1] == 2 || intr[1] == 7 || intr[1] == 8) { mechs[0] = intr; n = 1; }
    else failed = 1;
    for (uint8_t i = 0; i < n; i++) {
      uint8_t *m = mechs[i];
      /* A selected mechanism of another kind has no interrupt list; it is passed over without
         counting as a failure. */
      if (m[0] != 32 || (m[1] != 2 && m[1] != 7 && m[1] != 8)) continue;
      if (set && set->interrupt) set->interrupt(tmpl);
      if (OsHndInsrtInterrupt(ctx, m, tmpl)) placed = 1;
      else failed = 1;
    }
  } else if (intr[0] == 36 && intr[1] == 1) {
    if (set && set->interrupt) set->interrupt(tmpl);
    /* Bits 3-5 must equal 1 here: 0x0A qualifies, since 0x0A >> 3 is 1, and its low bits name
       controller 2. */
    if (((intr[2] >> 3) & 7) == 1 && OsasmInsrtListFtr(&ctrl_of(ctx, intr[2] & 7)->special_list, tmpl))
      placed = 1;
    else
      failed = 1;
  }
  uint8_t *poll = block + MECH_POLLING;
  if (poll[0] == 32 && poll[1] == 5) {
    if (set) {
      /* The choice depends on whether an interrupt copy was really placed above, so the interrupt
         part has to run first. A feature whose interrupt insertions all failed gets the
         polling-only functions. */
      if (placed && set->poll_with_intr) set->poll_with_intr(tmpl);
      else if (!placed && set->poll_only) set->poll_only(tmpl);
    }
    tmpl->mech_kind = poll[22];
    tmpl->poll_time = poll[20];
    if (!OsasmInsrtListFtr(&ctrl_of(ctx, poll[22] & 7)->poll_list, tmpl)) failed = 1;
  }
  uint8_t *bl = block + MECH_BLOWOUT;
  if (bl[0] == 32 && bl[1] == 6 && set && set->blowout) {
    set->blowout(tmpl);
    tmpl->mech_kind = bl[23];
    if (!OsasmInsrtListFtr(&ctrl_of(ctx, bl[23] & 7)->blowout_list, tmpl)) failed = 1;
  }
  /* The fan blowout sets (kind 39: the Korb fan loop, sub-kind 1, and the output-bit fan speed,
   * sub-kind 2) go on the first controller's blowout list, polled with the mechanism's poll time
   * (byte 12); the Korb simple scheme of a temperature feature (kind 32/4) keeps the feature's. */
  void (*fill)(FeatureHandler *) = 0;
  if (bl[0] == 39 && bl[1] == 2) fill = InsrtDhfBlowoutFuncs;
  else if (bl[0] == 39 && bl[1] == 1) fill = InsrtKorbBlowoutFuncs;
  else if (bl[0] == 32 && bl[1] == 4 && block >= ctx->temp[0].mech &&
           block <= ctx->temp[MAX_TEMP - 1].mech)
    fill = InsrtKorbSimpleBlowoutFuncs;
  if (fill) {
    FeatureHandler t;
    /* The fill works on a local copy, so these functions and the changed poll time do not leak
       into the caller's template. */
    zasmw_memcpy(&t, tmpl, sizeof t);
    fill(&t);
    if (bl[0] == 39) t.poll_time = bl[12];
    if (!OsasmInsrtListFtr(&ctx->ctrl.blowout_list, &t)) failed = 1;
  }
  return failed;
}

void OsasmCollapseFtrTable(HealthContext *ctx) {
  for (int i = 0; i < GPI_LISTS; i++) {
    /* Walking by the address of the link lets a node be removed without tracking its predecessor.
       After a removal that link already names the next node, so the pointer advances only past
       nodes that stay. */
    FeatureHandler **pp = &ctx->ctrl.gpi_list[i];
    while (*pp) {
      FeatureHandler *h = *pp;
      if (h->enabled != 1) {
        *pp = h->next;
        zasmw_free(h, sizeof *h);
      } else {
        pp = &h->next;
      }
    }
  }
}

/* ------------------------------------------------------------------ the dispatch state machine */
static void pause_us(uint32_t us) {
  if (!us) return;
  OSC_OutErr(LVL_FTR, "\nPausing for %lu microseconds ", (unsigned long)us);
  OSC_MicroDelay(us);
}

static void run_states(FeatureDispatch *d);

/* One handler's dispatch holds its controller's bus lock throughout. */
void FtrDispatch(FeatureDispatch *d) {
  /* The state machine returns from more than one place; locking out here pairs the unblock with
     each of those exits. */
  IICBlockThreads(d->ctx, d->block_index);
  run_states(d);
  IICUnblockThreads(d->ctx, d->block_index);
}

/* Most states store their successor before calling the handler's hook, so a hook that writes the
   state field can redirect the dispatch. Threshold, data init, read and verify store it afterwards
   and override such a change. */
static void run_states(FeatureDispatch *d) {
  FeatureHandler *h = d->handler;
  /* Bounds the loop if hooks keep redirecting it. The longest normal path fits: seven attempts
     with verification take 21 steps, and the other states add 10, giving 31. */
  for (int guard = 0; guard < 64; guard++) {
    uint8_t s = d->state;
    if (s < 16) OSC_OutErr(LVL_FTR, state_names[s]);
    switch (s) {
    case FS_NEW:
      d->result = 0;
      d->verified = 0;
      /* The low three flag bits give the number of read attempts, 0 to 7. With 0 the read states
         are skipped and the dispatch goes from data init straight to processing. */
      d->attempts = h->flags & 7;
      d->state = FS_SETUP;
      break;
    case FS_SETUP:
      d->state = FS_THRESHOLD;
      if (h->setup) h->setup(d);
      break;
    case FS_THRESHOLD:
      /* A nonzero threshold result ends the dispatch before any read; the callback in the end
         state still runs. */
      d->state = (h->threshold && h->threshold(d)) ? FS_END : FS_DATA_INIT;
      break;
    case FS_DATA_INIT:
      if (h->data_init) h->data_init(d);
      d->state = d->attempts > 0 ? FS_READ_DELAY : FS_PROCESS;
      break;
    case FS_READ_DELAY:
      d->state = FS_READ;
      pause_us(h->read_delay);
      break;
    case FS_READ:
      OSC_OutErr(LVL_FTR, "\nucCurrReadAndVerify = %d", d->attempts);
      /* Every attempt is used up even after one verifies, and each verification overwrites the
         last result. Processing therefore depends on the final attempt. A handler without a verify
         hook counts its sample as verified. */
      if (d->attempts > 0) {
        d->attempts--;
        if (!h->read) { d->state = FS_END; break; }
        h->read(d);
        if (h->verify) d->state = FS_VERIFY_DELAY;
        else { d->verified = 1; d->state = FS_READ; }
      } else {
        d->state = d->verified ? FS_PROCESS : FS_END;
      }
      break;
    case FS_VERIFY_DELAY:
      d->state = FS_VERIFY;
      pause_us(h->verify_delay);
      break;
    case FS_VERIFY:
      if (h->verify) { d->verified = h->verify(d); d->state = FS_READ; }
      else d->state = FS_END;
      break;
    case FS_PROCESS:
      d->state = FS_SET_DELAY;
      if (h->process) h->process(d);
      break;
    case FS_SET_DELAY:
      d->state = FS_SET;
      pause_us(h->set_delay);
      break;
    case FS_SET:
      d->state = FS_END;
      if (h->set) h->set(d);
      break;
    case FS_END:
    case FS_BLOWOUT_END:
      if (d->callback) {
        OSC_OutErr(LVL_FTR, "\nUnixCallBack");
        d->callback(d);
      }
      return;
    case FS_BLOWOUT_NEW:
      d->state = FS_BLOWOUT_SETUP;
      break;
    case FS_BLOWOUT_SETUP:
      d->state = FS_BLOWOUT;
      if (h->setup) h->setup(d);
      break;
    case FS_BLOWOUT:
      d->state = FS_BLOWOUT_END;
      if (h->blowout) h->blowout(d);
      break;
    /* An unknown state ends the dispatch with a zero result and without the callback. */
    default:
      d->result = 0;
      return;
    }
  }
}

/* Clears both the dispatch record and the context's scratch, so the fetched and read-failed flags
   start at zero for each handler. Scratch contents from an earlier dispatch do not survive this
   call. */
void zasmc_dispatch_one(HealthContext *ctx, FeatureHandler *h, uint8_t state, uint8_t gpi,
                        FeatureDispatch *d) {
  zasmw_memzero(d, sizeof *d);
  zasmw_memzero(ctx->scratch, SCR_SIZE);
  d->state = state;
  d->handler = h;
  d->ctx = ctx;
  d->scratch = ctx->scratch;
  d->gpi = gpi;
  d->one = 1;
  FtrDispatch(d);
}

/* ------------------------------------------------------------------ passes */
typedef void (*IdxFn)(HealthContext *, uint8_t);

/* One walker serves three passes: 0 calls init, 1 calls post_init and any other value calls reset.
   The polling flag matters in pass 0 alone, where it also adjusts poll times. */
static void walk_init(HealthContext *ctx, FeatureHandler *list, int which, uint8_t polling) {
  for (FeatureHandler *h = list; h; h = h->next) {
    /* When bits 3-5 of the mechanism kind equal 2, a poll time below 30 is raised to 30. The low
       six bits hold the time and the top two are kept, so 0x45 (time 5) becomes 0x5E. This comes
       before the interval step below, which then sees the raised value. */
    if (which == 0 && polling && ((h->mech_kind & 0x38) == 0x10) && (h->poll_time & 0x3F) < 30) {
      h->poll_time = (uint8_t)((h->poll_time & 0xC0) | 30);
      OSC_OutErr(LVL_DEBUG, "ASR_THREAD found.  Poll Time is now: %d\n", 30);
    }
    IdxFn f = which == 0 ? h->init : which == 1 ? h->post_init : h->reset;
    if (f) f(ctx, h->index);
    /* Lowers the global interval to the shortest nonzero poll time on the list; a time of 0 is
       ignored. The interval option leaves the global value as it was. */
    if (which == 0 && polling && !(INST()->options & ZASM_OPT_INTERVAL)) {
      int32_t pt = h->poll_time & 0x3F;
      if (pt && pt < INST()->polling_interval) INST()->polling_interval = pt;
    }
  }
}

static void walk_enable(HealthContext *ctx, FeatureHandler *list, uint8_t enable) {
  for (FeatureHandler *h = list; h; h = h->next) {
    if (enable && h->enable) h->enable(ctx, h->index, 1, 1, 1);
    if (!enable && h->disable) h->disable(ctx, h->index, 1, 1, 1);
  }
}

static void interrupt_lists(HealthContext *ctx, int which) {
  Controller *c = &ctx->ctrl;
  for (int i = 0; i < GPI_LISTS; i++) walk_init(ctx, c->gpi_list[i], which, 0);
  walk_init(ctx, c->ecc_list, which, 0);
  walk_init(ctx, c->special_list, which, 0);
}

/* Runs init across these lists before the first post_init, so a post_init hook can rely on the
   init hooks of the other features walked here having run. */
void zasmi_init_all_features(HealthContext *ctx) {
  Controller *c = &ctx->ctrl;
  interrupt_lists(ctx, 0);
  walk_init(ctx, c->poll_list, 0, 1);
  OSC_OutErr(LVL_DEBUG, "Global Poll Time is now: %d\n", INST()->polling_interval);
  walk_init(ctx, c->blowout_list, 0, 0);
  interrupt_lists(ctx, 1);
  walk_init(ctx, c->poll_list, 1, 0);
  walk_init(ctx, c->blowout_list, 1, 0);
}

static void enable_lists(HealthContext *ctx, uint8_t enable) {
  Controller *c = &ctx->ctrl;
  for (int i = 0; i < GPI_LISTS; i++) walk_enable(ctx, c->gpi_list[i], enable);
  walk_enable(ctx, c->ecc_list, enable);
  walk_enable(ctx, c->special_list, enable);
  walk_enable(ctx, c->poll_list, enable);
}

void zasmi_enable_all_features(HealthContext *ctx) { enable_lists(ctx, 1); }
void zasmi_disable_all_features(HealthContext *ctx) { enable_lists(ctx, 0); }

void zasmi_reset_all_features(HealthContext *ctx) {
  for (int i = 0; i < GPI_LISTS; i++) walk_init(ctx, ctx->ctrl.gpi_list[i], 2, 0);
}

/* Dispatches the ECC, special and GPI handlers from the new state, in that order, twice over. One
   dispatch record is reused, as zasmc_dispatch_one zeroes it each time. Always returns 1. */
uint8_t zasmi_perform_runthroughs(HealthContext *ctx) {
  Controller *c = &ctx->ctrl;
  FeatureDispatch d;
  for (int pass = 0; pass < 2; pass++) {
    for (FeatureHandler *h = c->ecc_list; h; h = h->next) zasmc_dispatch_one(ctx, h, FS_NEW, 32, &d);
    for (FeatureHandler *h = c->special_list; h; h = h->next) zasmc_dispatch_one(ctx, h, FS_NEW, 0, &d);
    for (uint8_t i = 0; i < GPI_LISTS; i++)
      for (FeatureHandler *h = c->gpi_list[i]; h; h = h->next) zasmc_dispatch_one(ctx, h, FS_NEW, i, &d);
  }
  return 1;
}

/* The next pointer is saved before the node is freed. Clearing the head afterwards makes a second
   call on the same list do nothing. */
static void free_list(FeatureHandler **list) {
  FeatureHandler *h = *list;
  while (h) {
    FeatureHandler *n = h->next;
    zasmw_free(h, sizeof *h);
    h = n;
  }
  *list = 0;
}

void zasmi_free_linked_list(HealthContext *ctx) {
  Controller *c = &ctx->ctrl;
  for (int i = 0; i < GPI_LISTS; i++) free_list(&c->gpi_list[i]);
  free_list(&c->ecc_list);
  free_list(&c->special_list);
  for (int i = 0; i < 4; i++) free_list(&c->slave_list[i]);
  free_list(&c->poll_list);
  free_list(&c->blowout_list);
}

/* ------------------------------------------------------------------ mechanism services */
static uint32_t apply_mode(uint32_t v, uint8_t mask, uint8_t mode) {
  /* Mode bit 0 chooses AND or OR with the mask; mode bit 1 chooses the raw value or a 0/1 answer.
     For value 0x5A and mask 0x0F, mode 3 gives 0x0A, mode 1 gives 1 and mode 2 gives 0x5F. */
  uint32_t r = (mode & 1) ? (v & mask) : (v | mask);
  return (mode & 2) ? r : (r != 0);
}

uint32_t OsHndHandlerRead(FeatureDispatch *d, uint8_t *m) {
  HealthContext *ctx = d->ctx;
  uint8_t *scr = d->scratch;
  if (m[0] == 32) {
    Controller *c = &ctx->ctrl;
    switch (m[1]) {
    case 2: {
      uint8_t g = m[2];
      if (g < 32) return (OsasmReg32(c, R_GPI_STAT_A) >> g) & 1;
      if (g < 48 && c->bank_b) return (OsasmReg32(c, R_GPI_STAT_B) >> (g - 32)) & 1;
      return 0;
    }
    case 3: {
      /* The status bytes are fetched once and kept in scratch, so several mechanisms read in one
         dispatch share one request. The call's result becomes the flag, and a zero lets the next
         read try again. */
      if (!scr[SCR_FETCHED]) {
        uint8_t len = m[11];
        SyncRequest r;
        zasmw_memzero(&r, sizeof r);
        r.kind = SYNC_SCAN_IN;
        r.length = len;
        r.data = scr + SCR_STATUS;
        r.ctrl = c;
        r.ctx = ctx;
        scr[SCR_FETCHED] = OSC_SyncFuncCall(&r);
      }
      return apply_mode(scr[SCR_STATUS + m[10]], m[12], m[9]);
    }
    case 7: {
      /* Packs the selected pins into adjacent low bits. With mask 0x0A and status 0x08, pin 1
         gives bit 0 = 0 and pin 3 gives bit 1 = 1, so the result is 2. */
      uint32_t mask = zrv_le32(m + 24), st = OsasmReg32(c, R_GPI_STAT_A), out = 0;
      uint8_t n = 0;
      for (int i = 0; i < 32; i++)
        if (mask & (1u << i)) out |= ((st >> i) & 1u) << n++;
      return out;
    }
    default:
      return 0;
    }
  }
  if (m[0] == 34 && m[1] == 2) {
    /* One byte of the device at byte 2 on the master of byte 3; the dispatch holds the bus. */
    if (m[4] & 8) return 0;
    IICMasterPtrs *v = SetptrMasterIICPtrs(ctx, m);
    uint8_t addr = m[2], value = 0;
    if (!v || IICSimpleRead(ctx, v, &addr, &value, 0, 0, 0, m[3])) {
      /* The zero returned here looks like a real reading, so the flag records the failure and
         OsHndHandlerVerify rejects the sample. */
      scr[SCR_READFAIL] = 1;
      return 0;
    }
    return apply_mode(value, m[5], m[4]);
  }
  return 0;
}

/* Runs the read hook again on a stack copy of the scratch and accepts the sample if both result
   words match. The copy keeps the first sample intact for processing. */
uint8_t OsHndHandlerVerify(FeatureDispatch *d) {
  if (!d || !d->ctx || !d->scratch || !d->handler || d->scratch[SCR_READFAIL]) return 0;
  if (!d->handler->read) return 0;
  uint8_t copy[SCR_SIZE];
  zasmw_memcpy(copy, d->scratch, SCR_SIZE);
  FeatureDispatch d2;
  zasmw_memcpy(&d2, d, sizeof d2);
  uint8_t *saved = d->scratch;
  d2.scratch = copy;
  /* Marking the status as fetched makes a scan-in mechanism decode the bytes copied from the first
     read, while GPI and IIC reads go to the hardware again. */
  copy[SCR_FETCHED] = 1;
  d2.handler->read(&d2);
  return zrv_le32(copy + SCR_WORD1) == zrv_le32(saved + SCR_WORD1) &&
         zrv_le32(copy + SCR_WORD2) == zrv_le32(saved + SCR_WORD2);
}

/* Expects the reading in the second result word of scratch. A mechanism of kind 0 counts as
   present, and an unsupported kind as absent. */
uint8_t OsHndHandlerPresent(uint8_t *m, uint8_t *scratch) {
  uint32_t status = zrv_le32(scratch + SCR_WORD2);
  uint8_t pol, plain, expected = 0;
  if (m[0] == 0) return 1;
  if (m[0] == 32 && m[1] == 2) {
    pol = (m[3] >> 5) & 1;
    plain = 1;
  } else if (m[0] == 32 && m[1] == 3) {
    pol = (m[9] >> 2) & 1;
    /* This is the same mode bit that apply_mode tests: when clear, the reading is already 0 or 1
       and is compared with zero rather than with the expected byte. */
    plain = !(m[9] & 2);
    expected = m[13];
  } else if (m[0] == 34 && m[1] == 2) {
    pol = (m[4] >> 2) & 1;
    plain = !(m[4] & 2);
    expected = m[6];
  } else {
    return 0;
  }
  /* Polarity 0 inverts the test. With mode 0x06 the feature is present when the status equals the
     expected byte; with 0x02 it is present when they differ. */
  if (!pol) return plain ? status == 0 : status != expected;
  return plain ? status != 0 : status == expected;
}

uint8_t OsHndHandlerInitialize(HealthContext *ctx, uint8_t *block, uint8_t index) {
  OSC_OutErr(LVL_DEBUG, "\n******** INITIALIZING  %d *************", index);
  uint8_t *intr = block + MECH_INTERRUPT;
  if (intr[0] == 36 && intr[1] == 1) return 1;
  if (intr[0] != 32) return 0;
  if (intr[1] == 1) {
    uint8_t *mechs[5];
    uint8_t n = collect(block, mechs), r = 1;
    /* A combined mechanism that selects nothing succeeds only if selector bit 0x40 is set. */
    if (!n) return (intr[7] & 0x40) ? 1 : 0;
    /* The results are combined with a bitwise AND, so the remaining mechanisms are still
       initialised after one fails. */
    for (uint8_t i = 0; i < n; i++) r = (uint8_t)(r & OsasmInitGPIO(ctx, mechs[i]));
    return r;
  }
  if (intr[1] == 2 || intr[1] == 7) return OsasmInitGPIO(ctx, intr);
  return 0;
}

uint8_t OsHndEnable(HealthContext *ctx, uint8_t *m, uint8_t enable) {
  if (m[0] != 32) return 0;
  uint8_t r = 0;
  if (m[1] == 2) {
    OSC_OutErr(LVL_DEBUG, "calling pOSadvsm with bEnable %d : ucIntIndx %d ", enable, m[2]);
    r = OsasmSync(ctx, SYNC_GPI, enable, m[2]);
  } else if (m[1] == 7) {
    uint32_t mask = zrv_le32(m + 24);
    /* Starts at success, so an empty mask returns 1, and a failing pin does not stop the later
       ones from being switched. */
    r = 1;
    for (uint8_t i = 0; i < 32; i++)
      if (mask & (1u << i)) r = (uint8_t)(r & OsasmSync(ctx, SYNC_GPI, enable, i));
  } else if (m[1] == 8) {
    r = OsasmSync(ctx, SYNC_I2C, enable, (m[31] >> 3) & 7);
  }
  return r;
}

/* Returns 1 when there is nothing to do: the call is switched off, or the enable mechanism is of
   kind 0 or 36/1. Otherwise the selector byte names the mechanisms to switch, and both partial
   results must be nonzero. */
uint8_t OsHndHandlerEnable(HealthContext *ctx, uint8_t *block, uint8_t secondary, uint8_t primary,
                           uint8_t doit, uint8_t enable) {
  if (!doit) return 1;
  uint8_t *en = block + MECH_ENABLE;
  if (en[0] == 0) return 1;
  if (en[0] == 36 && en[1] == 1) return 1;
  if (en[0] != 32 || en[1] != 1) return 0;
  uint8_t sel = en[7], a = 1, b = 1;
  if ((sel & 0x04) && secondary) a = OsHndEnable(ctx, block + MECH_DETECT, enable);
  if ((sel & 0x01) && primary) b = OsHndEnable(ctx, block + MECH_MONITOR, enable);
  if ((sel & 0x10) && primary) b = (uint8_t)(b & OsHndEnable(ctx, block + MECH_INTERRUPT, enable));
  /* This bit acts on disabling alone and ignores the secondary argument; its result replaces that
     of the detect step above. */
  if (sel & 0x40) a = enable ? 1 : OsHndEnable(ctx, block + MECH_DETECT, enable);
  return a && b;
}
