/* I2C bus layer: the bus-master records and their views, registration, the attempt rules every
 * transfer shares (reads four attempts, writes three; a changed error total fails an attempt;
 * verified reads need two equal results), buffer reads and writes, error totals and the bus lock.
 * The engine of the controller's kind (Brix or Nesko) runs each single bus sequence. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_families.h"
#include "zasm_iic.h"
#include "zasm_services.h"

/* Wraps the single bus sequences of an engine in common retry, verify and error-checking rules. At
   start-up, engine descriptors are turned into init blocks, from which the engine prepares a
   master's record, its view and a global copy of that view. A transfer call then picks the given
   view or the global copy, packs its parameters into a ReadSeq or WriteSeq, and passes it to
   read_attempts or write_attempts. Transfers return 0 for success and 1 for failure. Views point
   into the master records, so the records must stay in place. The transfer functions here do not
   take the bus lock; that is a separate call. */
#define READ_ATTEMPTS 4
#define WRITE_ATTEMPTS 3
#define SLOW_PAUSE 10000
/* Sizes the two stack buffers in read_attempts, so IICGenericReadN has to refuse larger counts. */
#define MAX_READ_N 256
#define BUFFER_WRITES 3

/* Views used when a caller passes none, indexed by master number and filled once by InitIICEngine. */
IICMasterPtrs IICPtrs[4];
uint8_t IICPtrsCopied[4];

/* Returns the requested time so that bounded wait loops can add it to their counters. */
uint32_t IICPause(uint32_t usec) {
  if (usec) OSC_MicroDelay(usec);
  return usec;
}

/* Without a view or a controller the choice falls to the Nesko engine. */
static const IICEngineOps *ops_of(IICMasterPtrs *v) {
  return (v && v->ctrl && v->ctrl->brix) ? &BrixIICOps : &NeskoIICOps;
}

IICMasterPtrs *SafetyNetIICPtrs(HealthContext *ctx, IICMasterPtrs *view, uint8_t master) {
  (void)ctx;
  if (view) return view;
  /* The number is masked to two bits, so master 5 would use entry 1. The entry holds null pointers
     until InitIICEngine has copied a view into it. */
  return &IICPtrs[master & 3];
}

/* The view of a registered master; 0 for a master that is not registered or numbered above 3, so
 * a feature naming it is refused without bus traffic. */
IICMasterPtrs *IICRegisteredView(HealthContext *ctx, uint8_t master) {
  if (master > 3) return 0;
  IICMasterRecord *m = ctx->ctrl.iic_list.slot[master];
  /* The number is compared because RegisterIICMaster files numbers above 3 in slot 3, where they
     must not pass for master 3. */
  if (!m || m->number != master || m->enabled != 1) return 0;
  return &m->view;
}

void IICInitTransferPointers(HealthContext *ctx, IICMasterPtrs *v) {
  (void)ctx;
  /* A missing mode pointer counts as memory mapped. */
  if (!v->port_mode || !*v->port_mode) {
    v->rd8 = ReadByteMemMappedDevice; v->rd16 = ReadWordMemMappedDevice;
    v->rd32 = ReadDwordMemMappedDevice; v->wr8 = WriteByteMemMappedDevice;
    v->wr16 = WriteWordMemMappedDevice; v->wr32 = WriteDwordMemMappedDevice;
  } else {
    v->rd8 = ReadByteIOMappedDevice; v->rd16 = ReadWordIOMappedDevice;
    v->rd32 = ReadDwordIOMappedDevice; v->wr8 = WriteByteIOMappedDevice;
    v->wr16 = WriteWordIOMappedDevice; v->wr32 = WriteDwordIOMappedDevice;
  }
}

void InitIICMasterPtrs(HealthContext *ctx, IICMasterRecord *m, uint8_t *bus_failure, Controller *c,
                       uint32_t word) {
  IICMasterPtrs *v = &m->view;
  /* The semaphore is the one field carried across the clearing; an engine that wants it empty has
     to zero it beforehand. */
  void *sem = v->semaphore;
  zasmw_memzero(v, sizeof *v);
  /* The view points at the record's fields, so later changes to settings such as the clock or
     interrupt mode are seen without rebuilding it. */
  v->own_addr = &m->own_addr;
  v->own_addr7 = &m->own_addr7;
  v->ten_bit = &m->ten_bit;
  v->ten_addr = &m->ten_addr;
  v->ten_addr_copy = &m->ten_addr_copy;
  v->clock = &m->clock;
  v->enabled = &m->enabled;
  v->number = &m->number;
  v->nesko_handle = m->nesko_handle;
  v->brix_handle = m->brix_handle;
  v->errors = &m->errors;
  v->port_mode = &m->port_mode;
  v->retry_before_delay = &m->retry_before_delay;
  v->no_pause = &m->no_pause;
  v->reset_allowed = &m->reset_allowed;
  v->bus_failure = bus_failure;
  v->ctrl = c;
  v->ctrl_word = word;
  v->semaphore = sem;
  v->engine_state = &m->engine_state;
  v->intr_driven = &m->intr_driven;
  v->intr_pending = &m->intr_pending;
  /* Has to follow the port_mode assignment, which decides between memory and port accessors. */
  IICInitTransferPointers(ctx, v);
}

uint8_t RegisterIICMaster(HealthContext *ctx, IICMasterRecord *m, IICMasterList *list) {
  (void)ctx;
  /* Numbers above 3 share slot 3, where a later registration replaces an earlier one. The count
     grows per call, not per occupied slot. */
  uint8_t slot = m->number > 3 ? 3 : m->number;
  list->slot[slot] = m;
  list->count++;
  return slot;
}

void InitIICEngine(HealthContext *ctx, IICMasterPtrs *v, uint8_t master) {
  (void)ctx;
  master &= 3;
  /* The first copy wins. It is a snapshot: fields held by value, such as the semaphore, do not
     follow later changes in the original view. */
  if (IICPtrsCopied[master]) return;
  zasmw_memcpy(&IICPtrs[master], v, sizeof *v);
  IICPtrsCopied[master] = 1;
}

uint8_t InitIICMaster(HealthContext *ctx, IICInitBlock *b) {
  /* Chosen from the init block because the master's view is not set up yet. */
  return b->ctrl && b->ctrl->brix ? BrixIICOps.init(ctx, b) : NeskoIICOps.init(ctx, b);
}

void IICSetClockandOwnAddress(HealthContext *ctx, IICMasterPtrs *v, uint8_t with_own) {
  if (!v) return;
  ops_of(v)->set_clock(ctx, v, with_own);
}

uint8_t CheckIICStateMachine(HealthContext *ctx, IICMasterPtrs *v) {
  /* State checking exists for Brix controllers; others report 0. */
  if (!v || !v->ctrl || !v->ctrl->brix) return 0;
  return BrixIICOps.check_state(ctx, v);
}

void FreeIICEngine(HealthContext *ctx, IICMasterRecord *m) {
  if (ctx->ctrl.brix) BrixIICOps.free_engine(ctx, m);
}

uint8_t SetIICEngineInterruptDriven(HealthContext *ctx, IICMasterRecord *m, uint8_t on) {
  /* The view's controller is filled in by InitIICMasterPtrs, so null means the master has not been
     set up. */
  if (!m->view.ctrl) {
    OSC_OutErr(LVL_ERROR, "SetIICEngineInterruptDriven() called before OsasmInit()!\n");
    return 0;
  }
  if (ctx->ctrl.brix && m->present) {
    /* The view points at this field, so the next wait sees it. A Brix wait also needs the
       semaphore, which is allocated at init; without one it keeps polling. */
    m->intr_driven = on;
    return on;
  }
  return 0;
}

uint32_t GetRetryBeforeDelay(HealthContext *ctx, IICMasterPtrs *v, uint8_t master) {
  return *SafetyNetIICPtrs(ctx, v, master)->retry_before_delay;
}

void SetRetryBeforeDelay(HealthContext *ctx, IICMasterPtrs *v, uint32_t value, uint8_t master) {
  *SafetyNetIICPtrs(ctx, v, master)->retry_before_delay = value;
}

uint32_t IICGetTotalErrors(HealthContext *ctx, IICMasterPtrs *v, uint8_t master) {
  IICMasterPtrs *p = SafetyNetIICPtrs(ctx, v, master);
  if (!p->errors) return 0;
  const IICErrorCounts *e = p->errors;
  /* Mismatch counters and hard errors are left out of this sum, so a rise in them does not by
     itself fail an attempt in the loops below. */
  return e->nack_or_lab + e->bus_errors + e->control_mismatch + e->busy_timeouts;
}

void IICBlockThreads(HealthContext *ctx, uint8_t controller) {
  (void)controller;
  /* Does nothing when no lock was allocated. */
  if (ctx->ctrl.bus_lock) zasmw_take_iic_thread_lock(ctx->ctrl.bus_lock, INST());
}

void IICUnblockThreads(HealthContext *ctx, uint8_t controller) {
  (void)controller;
  if (ctx->ctrl.bus_lock) zasmw_release_iic_thread_lock(ctx->ctrl.bus_lock, INST());
}

/* ------------------------------------------------------------------ attempt loops */
/* One bus sequence of a read into `buf` (count bytes). */
typedef struct ReadSeq {
  /* The numbers must match the cases in run_read, and read_attempts also tests for kind 4. */
  uint8_t kind; /* 0 generic, 1 simple, 2 Maxim, 3 N bytes, 4 offset */
  uint8_t *addr;
  /* For offset reads, reg holds the first offset byte and second the other; kinds that need
     neither pass 0. */
  uint8_t reg, second;
  uint32_t count;
} ReadSeq;

static uint8_t run_read(HealthContext *ctx, IICMasterPtrs *v, const ReadSeq *s, uint8_t *buf,
                        IICArgs a, uint8_t first) {
  const IICEngineOps *o = ops_of(v);
  switch (s->kind) {
  case 0: return o->generic_read(ctx, v, s->addr, s->reg, buf, a);
  case 1: return o->simple_read(ctx, v, s->addr, buf, a);
  case 2: return o->maxim_read(ctx, v, s->addr, buf, a);
  case 3: {
    IICArgs b = a;
    b.verify = first; /* the N-byte member learns whether this is the first attempt */
    return o->read_n(ctx, v, s->addr, s->reg, buf, s->count, b);
  }
  default: return o->read_offset(ctx, v, s->addr, s->reg, s->second, buf, a);
  }
}

/* Verified reads compare each clean result with the previous clean one. If the attempts give 0x20,
   0x21, 0x21, the second is a mismatch and the third succeeds. One clean read among four is still
   a failure, because it had nothing to match. */
static uint8_t read_attempts(HealthContext *ctx, IICMasterPtrs *v, const ReadSeq *s, uint8_t *out,
                             IICArgs a, uint8_t master) {
  uint8_t prev[MAX_READ_N], cur[MAX_READ_N], have_prev = 0, res = 1;
  uint32_t n = s->count;
  for (uint8_t i = 0; i < READ_ATTEMPTS; i++) {
    uint32_t total = IICGetTotalErrors(ctx, v, master);
    /* Cleared for each attempt so that bytes the engine did not deliver read as 0 and not as
       leftovers. */
    zasmw_memzero(cur, n);
    res = run_read(ctx, v, s, cur, a, i == 0);
    /* An engine may return success although its error counters rose, for example during the
       closing stop; that attempt is rejected. */
    if (!res && IICGetTotalErrors(ctx, v, master) != total) res = 1;
    /* The output is overwritten even by a failed attempt, so callers must go by the result and not
       by the buffer. */
    zasmw_memcpy(out, cur, n);
    if (!res && a.verify) {
      if (!have_prev) {
        have_prev = 1;
        res = 1;
      } else if (zeq(prev, cur, n)) {
        break;
      } else {
        if (s->kind == 4 && !v->ctrl->brix) v->errors->offset_mismatch++;
        else v->errors->read_mismatch++;
        res = 1;
      }
      /* Keeps the newest clean result for the next comparison; a failed attempt in between leaves
         it alone. The continue also skips the slow pause. */
      zasmw_memcpy(prev, cur, n);
      continue;
    }
    if (!res) break;
    if (a.slow) IICPause(SLOW_PAUSE);
  }
  return res;
}

/* One bus sequence of a write. */
typedef struct WriteSeq {
  uint8_t kind; /* 0 generic N, 1 simple, 2 Maxim N, 3 offset */
  uint8_t *addr;
  uint8_t reg, second;
  const uint8_t *data;
  uint32_t count;
} WriteSeq;

static uint8_t write_attempts(HealthContext *ctx, IICMasterPtrs *v, const WriteSeq *s, IICArgs a,
                              uint8_t master) {
  const IICEngineOps *o = ops_of(v);
  uint8_t res = 1;
  for (uint8_t i = 0; i < WRITE_ATTEMPTS; i++) {
    uint32_t total = IICGetTotalErrors(ctx, v, master);
    IICArgs b = a;
    /* Writes have no compare step here, so the verify field is reused to tell the engine whether
       this is the first attempt. */
    b.verify = i == 0;
    switch (s->kind) {
    case 0: res = o->write_n(ctx, v, s->addr, s->reg, s->data, s->count, b); break;
    case 1: res = o->simple_write(ctx, v, s->addr, s->data[0], b); break;
    case 2: res = o->maxim_write_n(ctx, v, s->addr, s->data, s->count, b); break;
    default: res = o->write_offset(ctx, v, s->addr, s->reg, s->second, s->data[0], b); break;
    }
    if (!res && IICGetTotalErrors(ctx, v, master) != total) res = 1;
    if (!res) break;
    /* The pause also follows the last failed attempt, before the failure is returned. */
    if (a.slow) IICPause(SLOW_PAUSE);
  }
  return res;
}

static IICArgs args(uint8_t slow, uint8_t verify, uint8_t ack) {
  IICArgs a = {slow, verify, ack};
  return a;
}

uint8_t IICGenericRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                       uint8_t *out, uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master) {
  /* A missing or zero address fails before any bus traffic. The address is passed by pointer
     because the Brix engine sets and clears the read bit in the caller's own byte. */
  if (!addr || !*addr) return 1;
  v = SafetyNetIICPtrs(ctx, v, master);
  ReadSeq s = {0, addr, reg, 0, 1};
  return read_attempts(ctx, v, &s, out, args(slow, verify, ack), master);
}

uint8_t IICSimpleRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t *out,
                      uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master) {
  if (!addr || !*addr) return 1;
  v = SafetyNetIICPtrs(ctx, v, master);
  ReadSeq s = {1, addr, 0, 0, 1};
  return read_attempts(ctx, v, &s, out, args(slow, verify, ack), master);
}

uint8_t IICMaximRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t *out,
                     uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master) {
  if (!addr || !*addr) return 1;
  v = SafetyNetIICPtrs(ctx, v, master);
  ReadSeq s = {2, addr, 0, 0, 1};
  return read_attempts(ctx, v, &s, out, args(slow, verify, ack), master);
}

uint8_t IICGenericReadN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                        uint8_t *out, uint32_t count, uint8_t slow, uint8_t verify, uint8_t ack,
                        uint8_t master) {
  /* The upper bound protects the fixed buffers in read_attempts, and a count of 0 is a failure. */
  if (!addr || !*addr || count == 0 || count > MAX_READ_N) return 1;
  v = SafetyNetIICPtrs(ctx, v, master);
  ReadSeq s = {3, addr, reg, 0, count};
  return read_attempts(ctx, v, &s, out, args(slow, verify, ack), master);
}

uint8_t IICGenericWriteN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                         const uint8_t *data, uint32_t count, uint8_t slow, uint8_t verify,
                         uint8_t ack, uint8_t master) {
  (void)verify;
  if (count == 0) return 1;
  v = SafetyNetIICPtrs(ctx, v, master);
  WriteSeq s = {0, addr, reg, 0, data, count};
  /* The caller's verify request is not used: 0 is passed, and success means the engine reported no
     error, not that data was read back. */
  return write_attempts(ctx, v, &s, args(slow, 0, ack), master);
}

uint8_t IICGenericWrite(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                        uint8_t data, uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master) {
  return IICGenericWriteN(ctx, v, addr, reg, &data, 1, slow, verify, ack, master);
}

uint8_t IICSimpleWrite(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t data,
                       uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master) {
  (void)verify;
  v = SafetyNetIICPtrs(ctx, v, master);
  WriteSeq s = {1, addr, 0, 0, &data, 1};
  return write_attempts(ctx, v, &s, args(slow, 0, ack), master);
}

uint8_t IICMaximWriteN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, const uint8_t *data,
                       uint32_t count, uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master) {
  (void)verify;
  if (count == 0) return 1;
  v = SafetyNetIICPtrs(ctx, v, master);
  WriteSeq s = {2, addr, 0, 0, data, count};
  return write_attempts(ctx, v, &s, args(slow, 0, ack), master);
}

uint8_t IICMaximWrite(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t data,
                      uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master) {
  return IICMaximWriteN(ctx, v, addr, &data, 1, slow, verify, ack, master);
}

uint8_t IICGenericReadBufferOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr,
                                   uint8_t first, uint8_t *out, uint32_t length, uint8_t start,
                                   uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master) {
  (void)verify;
  /* An empty length or missing address returns 0, success, and leaves the output untouched, unlike
     the single reads, which return 1. */
  if (!addr || !*addr || length == 0) return 0;
  v = SafetyNetIICPtrs(ctx, v, master);
  for (uint32_t i = 0; i < length; i++) {
    /* The second offset byte wraps at 256: with start 250, index 10 reads offset 4. */
    ReadSeq s = {4, addr, first, (uint8_t)(start + i), 1};
    uint8_t ok = 0;
    /* Up to four calls of four attempts each allow 16 bus sequences per byte, and verification is
       forced on whatever the caller asked. */
    for (int call = 0; call < 4 && !ok; call++) {
      ok = !read_attempts(ctx, v, &s, out + i, args(slow, 1, ack), master);
      if (!ok && slow) IICPause(SLOW_PAUSE);
    }
    /* Bytes read before the failing one remain in the output. */
    if (!ok) return 1;
  }
  return 0;
}

uint8_t IICGenericWriteBufferOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr,
                                    uint8_t first_read, uint8_t first_write, const uint8_t *data,
                                    uint32_t length, uint8_t start, uint8_t slow, uint8_t verify,
                                    uint8_t ack, uint8_t master) {
  v = SafetyNetIICPtrs(ctx, v, master);
  for (uint32_t i = 0; i < length; i++) {
    uint8_t second = (uint8_t)(start + i), verified = 0;
    for (uint8_t writes = 1;; writes++) {
      WriteSeq s = {3, addr, first_write, second, data + i, 1};
      uint8_t wrote = !write_attempts(ctx, v, &s, args(slow, 0, ack), master);
      if (wrote && verify) {
        for (int r = 0; r < 4 && !verified; r++) {
          /* Re-reads are spaced by a pause; the first read after the write waits only in slow
             mode. */
          if (r > 0 || slow) IICPause(SLOW_PAUSE);
          uint8_t back = 0;
          ReadSeq rs = {4, addr, first_read, second, 1};
          /* The read itself is unverified, since comparing it with the byte just written is the
             check. It uses first_read, while the write used first_write. */
          if (!read_attempts(ctx, v, &rs, &back, args(slow, 0, ack), master) && back == data[i])
            verified = 1;
        }
      }
      if (slow && !verified) IICPause(SLOW_PAUSE);
      /* A byte counts when its first or second write reads back; a third write ends in failure. */
      if (verified && writes <= 2) break;
      if (writes >= BUFFER_WRITES) return 1;
    }
  }
  return 0;
}

/* ------------------------------------------------------------------ controller start-up */
void OsasmInitCommonIICData(Controller *c, HealthContext *ctx) {
  c->bus_lock = zasmw_allocate_iic_thread_lock(INST());
  /* There are eight descriptors but four records, so higher master numbers are skipped below. */
  for (uint8_t e = 0; e < 8; e++) {
    IICMasterDesc *d = &ctx->engine[e];
    if (!d->present) continue;
    /* Master records exist for numbers 0-3; a descriptor above them has none. */
    if (d->number > 3) continue;
    IICMasterRecord *m = &c->iic[d->number];
    m->present = 1;
    /* Must be set before InitIICMaster, because the Brix set-up decides from it whether to
       allocate a semaphore. */
    m->intr_driven = d->intr_mode;
    IICInitBlock b;
    zasmw_memzero(&b, sizeof b);
    /* With override 1 the Brix engine copies address, clock, enable flag and number from this
       block into the record. */
    b.override = 1;
    b.own_addr = (uint8_t)d->own_addr;
    b.clock = d->clock;
    b.enabled = d->enabled;
    b.number = d->number;
    b.master = m;
    b.list = &c->iic_list;
    b.mem_base = (uintptr_t)c->window;
    b.io_base = c->io_base;
    /* Port access is chosen only when there is no memory window. */
    b.port_mode = c->window ? 0 : 1;
    b.bus_failure = &c->bus_failure;
    b.ctrl = c;
    InitIICMaster(ctx, &b);
  }
}

void OsasmFreeIIC(Controller *c, HealthContext *ctx) {
  /* Engines are released before the bus lock. */
  for (int i = 0; i < 4; i++)
    if (c->iic[i].present) FreeIICEngine(ctx, &c->iic[i]);
  if (c->bus_lock) zasmw_free_iic_thread_lock(c->bus_lock, INST());
  /* Cleared so that a second call does not free the lock again. */
  c->bus_lock = 0;
}

/* Set-up before a family's first transfer on a master: quiets the intelligent power supplies
 * (when the first supply of the table is one). */
void DtiicSetup(HealthContext *ctx, uint8_t master) {
  (void)master;
  YarpQuietSupplies(ctx);
}
