/* Nesko I2C engine: a PCF8584-style block (data register S0, control/status S1) with an auxiliary
 * register that echoes the last control value and a reset register. Every wait is bounded; a
 * time-out of a completion wait or of the bus-free wait resets the block when allowed. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_iic.h"

/* Register handles (offsets from the memory base or the I/O base). */
enum { NK_S0 = 0, NK_OWN = 1, NK_CLOCK = 2, NK_S1 = 3, NK_SAVE0 = 4, NK_AUX = 7, NK_RESET = 8 };
/* Indexed by the NK_ handles. The first three entries share 0x50, so a write to NK_S0, NK_OWN or
   NK_CLOCK reaches the same location; the control value written to S1 just before decides which
   register receives it. */
static const uint8_t nesko_offsets[NESKO_REGS] = {0x50, 0x50, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0xE6};

/* Control values written to S1. */
#define C_IDLE 0xC1
#define C_START 0x45
#define C_STOP 0x43
#define C_NOACK 0x40
#define C_CLEAR_LAB 0x80
#define C_OWN 0x89
#define C_CLOCK 0xA9

/* Status bits read from S1. */
#define S_PENDING 0x80
/* Tested before S_LAB in bus_trouble, so a status with both bits, such as 0x12, is handled and
   counted as a bus error only. */
#define S_BUS_ERROR 0x10
#define S_LRB 0x08
#define S_LAB 0x02
#define S_FREE 0x01

/* The 8-bit form of the default address: 18 >> 1 gives the 7-bit value 9, so this and DEFAULT_OWN7
   must change together. */
#define DEFAULT_OWN 18
#define DEFAULT_OWN7 9
#define DEFAULT_CLOCK 30
/* Most of these limits bound counters that grow by one per poll plus whatever IICPause returns, so
   they are not plain poll counts. SHORT_WAIT_LIMIT is the exception, as that loop never pauses. */
#define PREPOLL_LIMIT 100u
#define WAIT_LIMIT 50000u
#define SLOW_WAIT_LIMIT 1000000u
#define SHORT_WAIT_LIMIT 65536u
#define BUS_FREE_LIMIT 4999999u
#define STOP_CHECK_STOPS 480000u
#define STOP_CHECK_LIMIT 499999u
#define ACK_READS 31

static uint8_t rd(IICMasterPtrs *v, int r) { return v->rd8(v->nesko_handle[r]); }
static void wr(IICMasterPtrs *v, int r, uint8_t x) { v->wr8(v->nesko_handle[r], x); }

/* Writes a control value and compares it with its echo in the auxiliary register. A mismatch is
   only counted; the write is not repeated and the caller is not told. */
static void confirmed(IICMasterPtrs *v, uint8_t value) {
  wr(v, NK_S1, value);
  /* Only C_IDLE must echo in all eight bits. For other values bit 7 is ignored, so C_START (0x45)
     is also accepted when it reads back as 0xC5. */
  uint8_t mask = value == C_IDLE ? 0xFF : 0x7F;
  if ((rd(v, NK_AUX) & mask) != (value & mask)) v->errors->control_mismatch++;
}

/* Each S1 write here selects the register behind offset 0x50 for the next data write, so the pairs
   must stay together and in order. A null view is ignored; `with_own` set to 0 programs the clock
   alone. */
void NeskoIICSetClockandOwnAddress(HealthContext *ctx, IICMasterPtrs *v, uint8_t with_own) {
  (void)ctx;
  if (!v) return;
  if (with_own) {
    IICPause(15);
    wr(v, NK_S1, C_OWN);
    /* An own address of zero is replaced by the default 9 rather than written to the block. */
    wr(v, NK_OWN, *v->own_addr7 ? *v->own_addr7 : DEFAULT_OWN7);
    IICPause(15);
  }
  wr(v, NK_S1, C_CLOCK);
  wr(v, NK_CLOCK, *v->clock);
  IICPause(15);
  wr(v, NK_S1, 0);
}

/* Returns 1 without touching the hardware when resets are not allowed, and 0 once the block has
   been reset and set up again. The waits call this on a time-out, so it must not wait for the bus
   itself. */
uint8_t ResetNeskoIICBlock(HealthContext *ctx, IICMasterPtrs *v) {
  if (*v->reset_allowed != 1) return 1;
  uint8_t saved[3];
  /* Handles 4 to 6 (offsets 0x52 to 0x54) are read before the reset pulse and written back after
     the pause, so their contents carry over. Own address and clock are not saved but programmed
     afresh from the view. */
  for (int i = 0; i < 3; i++) saved[i] = rd(v, NK_SAVE0 + i);
  wr(v, NK_RESET, 1);
  wr(v, NK_RESET, 0);
  IICPause(1000);
  for (int i = 0; i < 3; i++) wr(v, NK_SAVE0 + i, saved[i]);
  NeskoIICSetClockandOwnAddress(ctx, v, 1);
  v->errors->resets++;
  return 0;
}

uint8_t AttemptToFreeHungNeskoBus(HealthContext *ctx, IICMasterPtrs *v) {
  return ResetNeskoIICBlock(ctx, v);
}

/* Returns 0 when the bus is free or when the time-out ended in a reset, so 0 does not prove that
   the bus was seen free. It returns 1 only after a time-out with resets disallowed. */
uint8_t WaitForNeskoBusToFree(HealthContext *ctx, IICMasterPtrs *v) {
  uint32_t counter = 0;
  uint8_t was_free = 0;
  for (;;) {
    uint8_t free = (rd(v, NK_S1) & S_FREE) != 0;
    /* Two free readings in a row are required; a single one followed by a busy reading starts the
       count again. */
    if (free && was_free) return 0;
    was_free = free;
    if (counter > BUS_FREE_LIMIT) break;
    /* Short pauses are used until the counter passes `retry_before_delay` (250 after set-up), then
       long ones, so a bus that frees quickly is noticed early and a stuck one is polled rarely. */
    counter += 1 + IICPause(counter <= *v->retry_before_delay ? 15 : 10000);
  }
  (void)rd(v, NK_S1);
  wr(v, NK_AUX, 1);
  v->errors->busy_timeouts++;
  return AttemptToFreeHungNeskoBus(ctx, v);
}

/* Writes the clearing value only while bit 7 of the control echo is clear; otherwise S1 is left
   alone. */
void ClearNeskoLAB(IICMasterPtrs *v) {
  if (!(rd(v, NK_AUX) & 0x80)) wr(v, NK_S1, C_CLEAR_LAB);
}

/* A bus error or lost arbitration in status `s`: handled and counted; 1 when there was one. */
static uint8_t bus_trouble(HealthContext *ctx, IICMasterPtrs *v, uint8_t s) {
  if (s & S_BUS_ERROR) {
    v->errors->last_bus_error = 1;
    wr(v, NK_AUX, 0);
    /* This can itself run into the bus-free time-out and reset the block, so one bus error may
       also raise `busy_timeouts` and `resets`. */
    WaitForNeskoBusToFree(ctx, v);
    v->errors->bus_errors++;
    return 1;
  }
  if (s & S_LAB) {
    /* `last_nack` records lost arbitration here. A missing acknowledge found by ack_check does not
       set it, which is why PerformNeskoStop still sends a stop after a NACK. */
    v->errors->last_nack = 1;
    ClearNeskoLAB(v);
    WaitForNeskoBusToFree(ctx, v);
    v->errors->nack_or_lab++;
    return 1;
  }
  return 0;
}

/* One reading with S_LRB clear counts as an acknowledge. Only when all 31 readings have the bit
   set is the byte taken as refused, giving 1. */
static uint8_t ack_check(IICMasterPtrs *v) {
  for (int n = 0; n < ACK_READS; n++)
    if (!(rd(v, NK_S1) & S_LRB)) return 0;
  v->errors->ack_failures++;
  return 1;
}

/* Waits for S_PENDING to clear and returns 0 on success, 1 on trouble, time-out or a missing
   acknowledge. A short first phase catches quick completions; the second has the larger limit and
   growing pauses. Only the second phase can count a hard error and reset the block on its own
   limit. */
uint8_t WaitNeskoIIC(HealthContext *ctx, IICMasterPtrs *v, uint8_t slow, uint8_t ack) {
  IICPause(15);
  uint8_t res = 1, decided = 0;
  for (uint32_t n = 0; n < PREPOLL_LIMIT;) {
    uint8_t s = rd(v, NK_S1);
    if (bus_trouble(ctx, v, s)) { decided = 1; break; }
    if (!(s & S_PENDING)) { res = 0; decided = 1; v->errors->completed_waits++; break; }
    /* A byte still in progress without trouble wipes the marks of earlier trouble, so
       PerformNeskoStop judges by the latest state. */
    v->errors->last_nack = v->errors->last_bus_error = 0;
    n += 1 + (*v->no_pause ? 0 : IICPause(15));
  }
  if (!decided) {
    uint32_t limit = slow ? SLOW_WAIT_LIMIT : WAIT_LIMIT, counter = 0;
    uint8_t at_limit = 0, timed_out = 0;
    for (;;) {
      uint8_t s = rd(v, NK_S1);
      counter++;
      if (bus_trouble(ctx, v, s)) break;
      if (!(s & S_PENDING)) { res = 0; break; }
      if (counter >= limit) {
        /* One more reading at the limit, so a byte that completed during the last pause still
           counts as a success, although the block is reset below in either case. */
        s = rd(v, NK_S1);
        at_limit = 1;
        if (!bus_trouble(ctx, v, s) && !(s & S_PENDING)) res = 0;
        else if (s & S_PENDING) timed_out = 1;
        break;
      }
      if (!*v->no_pause) {
        uint32_t rbd = *v->retry_before_delay;
        /* For a fast wait with `retry_before_delay` at 250, a counter up to 125 gives a pause of
           0, 126 to 250 gives 15, and anything above gives 75. A slow wait uses 10000 each time. */
        counter += IICPause(slow ? 10000 : counter > rbd ? 75 : counter > rbd / 2 ? 15 : 0);
      }
    }
    if (!at_limit) {
      v->errors->completed_waits++;
    } else {
      v->errors->hard_errors++;
      ResetNeskoIICBlock(ctx, v);
      if (timed_out) res = 1;
    }
  }
  /* The acknowledge bit is looked at only after the byte has completed; a failed wait returns 1
     without adding to `ack_failures`. */
  if (!res && ack) res = ack_check(v);
  IICPause(60);
  return res;
}

/* The short variant polls without pausing, up to 65536 times. At the limit it reads the status
   once more, counts a hard error and resets the block, yet still returns 0 if that last reading
   shows completion. */
uint8_t MaximWaitNeskoIIC(HealthContext *ctx, IICMasterPtrs *v, uint8_t ack) {
  uint8_t res = 1;
  uint32_t polls = 0;
  for (;;) {
    uint8_t s = rd(v, NK_S1);
    if (bus_trouble(ctx, v, s)) break;
    if (!(s & S_PENDING)) { res = 0; v->errors->completed_waits++; break; }
    if (++polls >= SHORT_WAIT_LIMIT) {
      s = rd(v, NK_S1);
      v->errors->hard_errors++;
      if (!bus_trouble(ctx, v, s) && !(s & S_PENDING)) res = 0;
      ResetNeskoIICBlock(ctx, v);
      break;
    }
  }
  if (!res && ack) res = ack_check(v);
  return res;
}

/* `slow` has no effect when `is_short` is set. */
static uint8_t nesko_wait(HealthContext *ctx, IICMasterPtrs *v, uint8_t slow, uint8_t ack,
                          uint8_t is_short) {
  return is_short ? MaximWaitNeskoIIC(ctx, v, ack) : WaitNeskoIIC(ctx, v, slow, ack);
}

/* Sends the stop and returns the byte left in S0, which is how the last byte of a read is
   collected; writers ignore the value. */
uint8_t PerformNeskoStop(HealthContext *ctx, IICMasterPtrs *v) {
  IICPause(30);
  bus_trouble(ctx, v, rd(v, NK_S1));
  /* After a bus error or lost arbitration no stop is sent, since bus_trouble has already dealt
     with the bus. */
  if (v->errors->last_bus_error || v->errors->last_nack) return 0;
  confirmed(v, C_STOP);
  IICPause(15);
  uint8_t b = rd(v, NK_S0);
  WaitForNeskoBusToFree(ctx, v);
  return b;
}

/* Returns 0 at the first reading that shows the bus free and 1 if it stays busy to the limit.
   Unlike WaitForNeskoBusToFree, one free reading is enough. */
uint8_t CheckNeskoStop(HealthContext *ctx, IICMasterPtrs *v) {
  uint32_t counter = 0;
  for (;;) {
    if (rd(v, NK_S1) & S_FREE) return 0;
    if (counter > STOP_CHECK_LIMIT) return (rd(v, NK_S1) & S_FREE) ? 0 : 1;
    /* For most of the wait the bus is only watched. Once the counter passes 480000, each further
       pass sends another stop until the counter exceeds 499999. */
    if (counter > STOP_CHECK_STOPS) PerformNeskoStop(ctx, v);
    counter += 1 + IICPause(counter <= 2500 ? 15 : 10000);
  }
}

/* The shared error exit: its constant 1 lets callers stop the bus and report failure in one return
   statement. */
static uint8_t fail_stop(HealthContext *ctx, IICMasterPtrs *v) {
  PerformNeskoStop(ctx, v);
  CheckNeskoStop(ctx, v);
  return 1;
}

uint8_t S0WriteNeskoIICAddress(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t slow,
                               uint8_t ignored, uint8_t is_short) {
  (void)ignored;
  /* A new transfer: the last one's bus-error and lost-arbitration marks no longer hold. */
  v->errors->last_nack = v->errors->last_bus_error = 0;
  /* The address is loaded into S0 while the block is idle, and C_START goes out only after the
     wait for a free bus. The address byte is always sent as a write, since bit 0 of the caller's
     `addr` was cleared: 0xA1 becomes 0xA0. */
  confirmed(v, C_IDLE);
  IICPause(15);
  *addr &= (uint8_t)~1u;
  wr(v, NK_S0, *addr);
  WaitForNeskoBusToFree(ctx, v);
  confirmed(v, C_START);
  uint8_t r = nesko_wait(ctx, v, slow, 1, is_short);
  /* Failure is fully cleaned up here, so callers just return 1 and must not send another stop. */
  if (r) {
    PerformNeskoStop(ctx, v);
    CheckNeskoStop(ctx, v);
    if (slow) IICPause(10000);
  }
  return r;
}

static uint8_t send(HealthContext *ctx, IICMasterPtrs *v, uint8_t b, uint8_t slow, uint8_t ack) {
  IICPause(15);
  wr(v, NK_S0, b);
  return WaitNeskoIIC(ctx, v, slow, ack);
}

static uint8_t after_last_write(HealthContext *ctx, IICMasterPtrs *v, uint8_t slow) {
  PerformNeskoStop(ctx, v);
  IICPause(120);
  if (slow) IICPause(10000);
  return 0;
}

/* Stops the bus itself on failure. On success the transfer stays open unless `last` is set, so a
   multi-byte caller must set it on the final byte. */
uint8_t NeskoIICGenericWriteData(HealthContext *ctx, IICMasterPtrs *v, uint8_t reg, uint8_t data,
                                 uint8_t slow, uint8_t send_reg, uint8_t last, uint8_t ack) {
  if (send_reg && send(ctx, v, reg, slow, ack)) return fail_stop(ctx, v);
  if (send(ctx, v, data, slow, ack)) return fail_stop(ctx, v);
  return last ? after_last_write(ctx, v, slow) : 0;
}

uint8_t NeskoIICMaximWriteData(HealthContext *ctx, IICMasterPtrs *v, uint8_t data, uint8_t slow,
                               uint8_t last, uint8_t ack) {
  /* Unlike send(), no pause precedes the byte, and the wait is the short one. */
  wr(v, NK_S0, data);
  if (MaximWaitNeskoIIC(ctx, v, ack)) return fail_stop(ctx, v);
  return last ? after_last_write(ctx, v, slow) : 0;
}

uint8_t NeskoIICGenericWriteDataOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t first,
                                       uint8_t second, uint8_t data, uint8_t slow, uint8_t ack) {
  if (send(ctx, v, first, slow, ack)) {
    PerformNeskoStop(ctx, v);
    return 1;
  }
  if (send(ctx, v, second, slow, ack)) return fail_stop(ctx, v);
  /* Both offset bytes are already out, so the register byte is suppressed (`send_reg` 0) and the
     data byte closes the transfer (`last` 1). */
  return NeskoIICGenericWriteData(ctx, v, 0, data, slow, 0, 1, ack);
}

/* Repeated start with the read direction and one received byte. */
static uint8_t receive(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t *out,
                       uint8_t slow, uint8_t last, uint8_t ack, uint8_t is_short) {
  /* C_START goes first here, the reverse of S0WriteNeskoIICAddress: the bus is already held, and
     the address written to S0 next follows the repeated start. */
  wr(v, NK_S1, C_START);
  *addr |= 1;
  IICPause(15);
  wr(v, NK_S0, *addr);
  if (nesko_wait(ctx, v, slow, ack, is_short)) return fail_stop(ctx, v);
  /* Must precede the dummy read below: that read starts the reception of the data byte, and this
     control value makes the block leave the byte unacknowledged. What the dummy read returns is
     not data and is dropped. */
  wr(v, NK_S1, C_NOACK);
  IICPause(15);
  (void)rd(v, NK_S0);
  if (nesko_wait(ctx, v, slow, 0, is_short)) return fail_stop(ctx, v);
  /* Reading S0 starts another reception, so the last byte is read only after the stop, inside
     PerformNeskoStop. For a byte that is not the last, the read below triggers one more reception,
     which has to be waited out. */
  if (last) {
    *out = PerformNeskoStop(ctx, v);
    IICPause(120);
    return 0;
  }
  IICPause(15);
  *out = rd(v, NK_S0);
  if (nesko_wait(ctx, v, slow, 0, is_short)) return fail_stop(ctx, v);
  return 0;
}

uint8_t NeskoIICGenericReadData(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                                uint8_t *out, uint8_t slow, uint8_t send_reg, uint8_t last,
                                uint8_t ack, uint8_t is_short) {
  if (send_reg) {
    wr(v, NK_S0, reg);
    /* The register byte uses the long wait even when `is_short` is set; that flag only affects
       receive(). */
    if (WaitNeskoIIC(ctx, v, slow, ack)) return fail_stop(ctx, v);
  }
  return receive(ctx, v, addr, out, slow, last, ack, is_short);
}

uint8_t NeskoIICGenericReadDataOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr,
                                      uint8_t first, uint8_t second, uint8_t *out, uint8_t slow,
                                      uint8_t ack) {
  if (send(ctx, v, first, slow, ack)) {
    PerformNeskoStop(ctx, v);
    return 1;
  }
  if (send(ctx, v, second, slow, ack)) return fail_stop(ctx, v);
  return receive(ctx, v, addr, out, slow, 1, ack, 0);
}

/* ------------------------------------------------------------------ operation sequences */
static uint8_t address_w(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, IICArgs a,
                         uint8_t is_short) {
  return S0WriteNeskoIICAddress(ctx, v, addr, a.slow, 0, is_short);
}

/* A successful read attempt, and every write attempt, ends with a stop check. */
static uint8_t checked(HealthContext *ctx, IICMasterPtrs *v, uint8_t r) {
  if (!r) CheckNeskoStop(ctx, v);
  return r;
}

static uint8_t NeskoIICGenericRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                              uint8_t *out, IICArgs a) {
  if (address_w(ctx, v, addr, a, 0)) return 1;
  return checked(ctx, v, NeskoIICGenericReadData(ctx, v, addr, reg, out, a.slow, 1, 1, a.ack, 0));
}

static uint8_t NeskoIICSimpleRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t *out,
                             IICArgs a) {
  /* The device is first addressed for writing, although no register byte follows; receive() then
     turns the transfer round with a repeated start. */
  if (address_w(ctx, v, addr, a, 0)) return 1;
  return checked(ctx, v, NeskoIICGenericReadData(ctx, v, addr, 0, out, a.slow, 0, 1, a.ack, 0));
}

static uint8_t NeskoIICMaximRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t *out,
                            IICArgs a) {
  /* No write address is sent on this path, so the marks that S0WriteNeskoIICAddress would have
     cleared are cleared here. */
  v->errors->last_nack = v->errors->last_bus_error = 0;
  return checked(ctx, v, NeskoIICGenericReadData(ctx, v, addr, 0, out, a.slow, 0, 1, a.ack, 1));
}

/* `a.verify` carries whether this is the first attempt. */
static uint8_t NeskoIICGenericReadN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                        uint8_t *out, uint32_t count, IICArgs a) {
  uint8_t r = address_w(ctx, v, addr, a, 0);
  for (uint32_t i = 0; !r && i < count; i++) {
    if (i > 0 || !a.verify) IICPause(30);
    /* With a count of 3, `send_reg` runs 1, 0, 0 and `last` runs 0, 0, 1. Each byte gets its own
       repeated start, and the device has to advance its position itself. `count` must be at least
       1, as the stop goes out with the last byte. */
    r = NeskoIICGenericReadData(ctx, v, addr, reg, out + i, a.slow, i == 0, i + 1 == count, a.ack, 0);
  }
  CheckNeskoStop(ctx, v);
  return r;
}

static uint8_t NeskoIICGenericWriteN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                         const uint8_t *data, uint32_t count, IICArgs a) {
  if (address_w(ctx, v, addr, a, 0)) return 1;
  for (uint32_t i = 0; i < count; i++) {
    /* The pause is skipped only before the first byte of a first attempt. */
    if (i > 0 || !a.verify) IICPause(30);
    if (NeskoIICGenericWriteData(ctx, v, reg, data[i], a.slow, i == 0, i + 1 == count, a.ack)) return 1;
  }
  CheckNeskoStop(ctx, v);
  return 0;
}

static uint8_t NeskoIICSimpleWrite(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t data,
                              IICArgs a) {
  if (address_w(ctx, v, addr, a, 0)) return 1;
  return checked(ctx, v, NeskoIICGenericWriteData(ctx, v, 0, data, a.slow, 0, 1, a.ack));
}

static uint8_t NeskoIICMaximWriteN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr,
                               const uint8_t *data, uint32_t count, IICArgs a) {
  /* The short wait already applies to the address byte, and then to each data byte. */
  if (address_w(ctx, v, addr, a, 1)) return 1;
  for (uint32_t i = 0; i < count; i++)
    if (NeskoIICMaximWriteData(ctx, v, data[i], a.slow, i + 1 == count, a.ack)) return 1;
  CheckNeskoStop(ctx, v);
  return 0;
}

static uint8_t NeskoIICReadByteAtOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t first,
                             uint8_t second, uint8_t *out, IICArgs a) {
  if (address_w(ctx, v, addr, a, 0)) return 1;
  return checked(ctx, v, NeskoIICGenericReadDataOffset(ctx, v, addr, first, second, out, a.slow, a.ack));
}

static uint8_t NeskoIICWriteByteAtOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t first,
                              uint8_t second, uint8_t data, IICArgs a) {
  if (address_w(ctx, v, addr, a, 0)) return 1;
  return checked(ctx, v, NeskoIICGenericWriteDataOffset(ctx, v, first, second, data, a.slow, a.ack));
}

/* ------------------------------------------------------------------ set-up */
void InitNeskoIICMasterPorts(IICMasterRecord *m, uintptr_t mem_base, uint32_t io_base,
                             uint8_t port_mode) {
  m->port_mode = port_mode;
  for (int i = 0; i < NESKO_REGS; i++) {
    /* On a master that is not enabled, all handles collapse onto the base itself. */
    uint8_t off = m->enabled == 1 ? nesko_offsets[i] : 0;
    m->nesko_port[i] = (uint16_t)(io_base + off);
    /* In port mode the handle points at the port number stored in this record, so the record must
       stay in place while its view is used. In memory mode it is the register address, or null
       without a memory base. */
    m->nesko_handle[i] = port_mode ? (volatile void *)&m->nesko_port[i]
                                   : (volatile void *)(mem_base ? mem_base + off : 0);
  }
}

static uint8_t InitNeskoIICMaster(HealthContext *ctx, IICInitBlock *b) {
  IICMasterRecord *m = b->master;
  /* An override replaces all four settings together, including with zeros; the defaults below then
     fill in a zero own address or, on an enabled master, a zero clock. */
  if (b->override == 1) {
    m->own_addr = b->own_addr;
    m->clock = b->clock;
    m->enabled = b->enabled;
    m->number = b->number;
  }
  if (!m->own_addr) {
    m->own_addr = DEFAULT_OWN;
    m->ten_bit = 0;
  }
  if (m->enabled == 1) {
    m->reset_allowed = 1;
    m->own_addr7 = (uint8_t)(m->own_addr >> 1);
    m->ten_bit = 0;
    if (!m->clock) m->clock = DEFAULT_CLOCK;
  }
  m->retry_before_delay = 250;
  m->no_pause = 0;
  InitNeskoIICMasterPorts(m, b->mem_base, b->io_base, b->port_mode);
  InitIICMasterPtrs(ctx, m, b->bus_failure, b->ctrl, b->ctrl_word);
  m->view.semaphore = 0;
  m->intr_driven = 0;
  /* A disabled master has its ports and view filled in but is neither registered nor touched in
     hardware. The order below matters: the engine is initialised before the clock is programmed. */
  if (m->enabled != 1) return 0;
  RegisterIICMaster(ctx, m, b->list);
  InitIICEngine(ctx, &m->view, m->number);
  NeskoIICSetClockandOwnAddress(ctx, &m->view, 0);
  return 1;
}

static uint8_t CheckNeskoIICStateMachine(HealthContext *ctx, IICMasterPtrs *v) {
  (void)ctx;
  (void)v;
  return 0;
}

static void FreeNeskoIICEngine(HealthContext *ctx, IICMasterRecord *m) {
  (void)ctx;
  (void)m;
}

/* The initialisers are positional, so their order must follow the members of IICEngineOps. */
const IICEngineOps NeskoIICOps = {
    NeskoIICGenericRead, NeskoIICSimpleRead, NeskoIICMaximRead, NeskoIICGenericReadN, NeskoIICGenericWriteN, NeskoIICSimpleWrite,
    NeskoIICMaximWriteN, NeskoIICReadByteAtOffset, NeskoIICWriteByteAtOffset, InitNeskoIICMaster, NeskoIICSetClockandOwnAddress,
    CheckNeskoIICStateMachine, FreeNeskoIICEngine,
};
