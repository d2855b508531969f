/* Brix I2C engine: sixteen byte registers per bus master (memory base + 0x100 for master 0,
 * + 0x110 for master 1, the base itself for masters 2 and 3; the I/O base in port mode). Every
 * wait is bounded by a count like the Nesko engine's: a time-out is counted and fails. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_iic.h"

/* Registers. */
#define BX_BUS 0     /* bit 0 busy, 3 acknowledge condition, 6 negative acknowledge, 7 held */
#define BX_EVENT 1   /* bit 4 complete, 5 bus error, 6-7 hard error */
#define BX_RX 2
#define BX_CMD 4     /* bit 0 start, 1 stop, 2 read, 3 acknowledge, 7 execute */
#define BX_TX 5
#define BX_CTL6 6
#define BX_CTL8 8
#define BX_CTL9 9
#define BX_TEN 10
#define BX_OWN 11
#define BX_CLOCK 12
#define BX_MASK_A 14
#define BX_MASK_B 15

#define BS_BUSY 0x01
#define BS_ACKED 0x08
#define BS_NACK 0x40
#define BS_HELD 0x80
#define EV_DONE 0x10
#define EV_BUS_ERROR 0x20
#define EV_HARD 0xC0
#define CMD_START 0x01
#define CMD_STOP 0x02
#define CMD_READ 0x04
#define CMD_ACK 0x08
#define CMD_EXEC 0x80

/* Engine state bits. */
#define ST_ADDRESS 0x0001
#define ST_OFFSET2 0x0002
#define ST_REGISTER 0x0004
#define ST_DATA 0x0008
#define ST_RECEIVE 0x0010
#define ST_COMMAND 0x0100
#define ST_START 0x1000
#define ST_RESTART 0x2000
#define ST_STOP 0x4000
/* Kept after each wait: 0xF0E0 preserves the start, restart and stop bits and clears the phase
   bits 0-4 and the command bits 8-11. */
#define ST_KEEP 0xF0E0

#define DEFAULT_OWN 0x12
#define DEFAULT_CLOCK 5
/* A polling pass adds 15 for its pause plus 1, so the limit is reached after 50000 / 16 = 3125
   passes, about 47 ms of requested delay. */
#define WAIT_LIMIT 50000u
/* Short waits do not pause while polling, so this is simply the number of passes. */
#define SHORT_WAIT_LIMIT 65536u
/* The stop loop also advances by 16 per pass: 31250 passes, about 0.47 s of requested delay. */
#define STOP_LIMIT 500000u

/* Registers are reached through the view's accessors, so the same engine code serves memory and
   port mode. */
static uint8_t rd(IICMasterPtrs *v, int r) { return v->rd8(v->brix_handle[r]); }
static void wr(IICMasterPtrs *v, int r, uint8_t x) { v->wr8(v->brix_handle[r], x); }
static void state_or(IICMasterPtrs *v, uint16_t bits) { *v->engine_state |= bits; }

/* When clearing, the mask names the bits to keep, not the bits to remove. */
void UpdateBrixIICEngineState(IICMasterPtrs *v, uint16_t mask, uint8_t clear) {
  if (clear) *v->engine_state &= mask;
  else *v->engine_state |= mask;
}

static void i2c_interrupt_request(HealthContext *ctx, IICMasterPtrs *v) {
  /* Without a controller or its sync callback the request is dropped silently. */
  if (!v->ctrl || !v->ctrl->sync) return;
  SyncRequest r;
  zasmw_memzero(&r, sizeof r);
  r.kind = SYNC_I2C;
  r.enable = 1;
  r.index = *v->number;
  r.ctx = ctx;
  r.ctrl = v->ctrl;
  v->ctrl->sync(&r);
}

void WriteBrixMasterCommand(IICMasterPtrs *v, uint8_t cmd) {
  /* The state bit is set before the register write, so a completion that follows at once already
     finds the command marked for CheckBrixIICStateMachine. */
  state_or(v, ST_COMMAND);
  wr(v, BX_CMD, cmd);
}

/* Waits for the current bus step and returns 0 only for a completed step without a negative
   acknowledge and, if ack is set, with the acknowledge condition seen. Errors, time-outs and
   missing acknowledges leave the initial failure value in place. */
static uint8_t brix_wait(HealthContext *ctx, IICMasterPtrs *v, uint8_t ack, uint8_t is_short) {
  uint8_t res = 1;
  uint32_t count = 0, limit = is_short ? SHORT_WAIT_LIMIT : WAIT_LIMIT;
  for (;;) {
    /* Sleeping on the semaphore needs both the interrupt setting and an allocated semaphore;
       otherwise the loop polls. */
    if (*v->intr_driven && v->semaphore) {
      i2c_interrupt_request(ctx, v);
      zasmw_wait_iic_semaphore(INST());
      *v->engine_state &= (uint16_t)~0x0F00;
    } else if (!is_short) {
      count += IICPause(15);
    }
    uint8_t e = rd(v, BX_EVENT), s = rd(v, BX_BUS);
    if (e & (EV_BUS_ERROR | EV_HARD)) {
      uint8_t ended = 0;
      /* An error ends the wait only while the bus is held. Otherwise the event register is cleared
         and waiting goes on, still bounded by the count below. */
      if (s & BS_HELD) {
        if (e & EV_HARD) {
          v->errors->hard_errors++;
        } else {
          v->errors->last_bus_error = 1;
          v->errors->bus_errors++;
        }
        ended = 1;
      }
      wr(v, BX_EVENT, 0);
      if (ended) break;
    } else if (e & EV_DONE) {
      v->errors->last_bus_error = 0;
      if (s & BS_NACK) {
        v->errors->last_nack = 1;
        v->errors->nack_or_lab++;
      } else {
        v->errors->last_nack = 0;
        /* With ack set, bus status 0x08 succeeds, while 0x00 fails without raising an error
           counter; 0x48 has already been counted as a negative acknowledge above. */
        if (!ack || (s & BS_ACKED)) res = 0;
      }
      v->errors->completed_waits++;
      break;
    }
    if (++count >= limit) {
      /* A time-out is booked as a hard error, which IICGetTotalErrors does not include; the
         attempt fails through the return value. */
      v->errors->hard_errors++;
      break;
    }
  }
  *v->engine_state &= ST_KEEP;
  if (!is_short) IICPause(60);
  return res;
}

uint8_t WaitBrixIIC(HealthContext *ctx, IICMasterPtrs *v, uint8_t slow, uint8_t ack) {
  (void)slow;
  return brix_wait(ctx, v, ack, 0);
}

uint8_t MaximWaitBrixIIC(HealthContext *ctx, IICMasterPtrs *v, uint8_t slow, uint8_t ack) {
  (void)slow;
  return brix_wait(ctx, v, ack, 1);
}

/* Issues a stop and waits for the bus to go idle. There is no success result: problems show up
   only in the error counters, and the returned byte is the receive register. */
uint8_t PerformBrixStop(HealthContext *ctx, IICMasterPtrs *v) {
  state_or(v, ST_STOP);
  /* Built from the current command value so that the read and acknowledge bits survive; just the
     start bit is dropped. */
  uint8_t cmd = (uint8_t)((rd(v, BX_CMD) & ~CMD_START) | CMD_STOP | CMD_EXEC);
  wr(v, BX_CMD, cmd);
  for (uint32_t count = 0; count < STOP_LIMIT; count += 1 + IICPause(15)) {
    uint8_t e = rd(v, BX_EVENT), s = rd(v, BX_BUS);
    if (e & EV_HARD) {
      v->errors->hard_errors++;
      /* A hard error on a bus that is no longer held ends the wait; on a held bus the error bits
         are cleared and the stop is issued again. */
      if (!(s & BS_HELD)) break;
      wr(v, BX_EVENT, (uint8_t)(e & ~EV_HARD));
      wr(v, BX_CMD, cmd);
    } else if (e & EV_BUS_ERROR) {
      v->errors->last_bus_error = 1;
      v->errors->bus_errors++;
      wr(v, BX_EVENT, (uint8_t)(e & ~EV_BUS_ERROR));
    } else if (e & EV_DONE) {
      cmd |= CMD_EXEC;
      if (s & BS_NACK) {
        v->errors->last_nack = 1;
        v->errors->nack_or_lab++;
      }
    }
    /* An idle bus is the normal way out, whatever event was seen in this pass. */
    if (!(s & BS_BUSY)) break;
  }
  *v->engine_state = 0;
  uint8_t b = rd(v, BX_RX);
  /* Uses the interrupt state saved when the sequence began and asks for the interrupt again if it
     was pending then. */
  if (*v->intr_pending) i2c_interrupt_request(ctx, v);
  return b;
}

uint8_t WriteBrixIICAddress(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t slow,
                            uint8_t ignored, uint8_t is_short, uint8_t repeated) {
  (void)ignored;
  uint8_t e = rd(v, BX_EVENT), cmd = rd(v, BX_CMD);
  /* A fresh start clears old error events and saves the interrupt state for PerformBrixStop. A
     repeated start continues the same sequence, so it must not replace that saved state. */
  if (!repeated) {
    wr(v, BX_EVENT, (uint8_t)(e & ~(EV_BUS_ERROR | EV_HARD)));
    *v->intr_pending = OsasmQueryI2CIntState(ctx, v->ctrl, *v->number);
  }
  IICPause(15);
  wr(v, BX_TX, *addr);
  state_or(v, ST_ADDRESS);
  /* Bit 0 of the address selects the direction: 0xA1 sets the read bit along with start, 0xA0
     leaves it clear. */
  cmd = (uint8_t)((cmd & ~(CMD_READ | CMD_STOP)) | ((*addr & 1) ? CMD_READ : 0) | CMD_START);
  if (repeated) {
    cmd |= CMD_EXEC;
    state_or(v, ST_RESTART);
  } else {
    state_or(v, ST_START);
  }
  WriteBrixMasterCommand(v, cmd);
  /* The address phase demands an acknowledge whatever ack setting the caller has. */
  uint8_t r = brix_wait(ctx, v, 1, is_short);
  if (r) {
    /* The stop is issued here, so callers return 1 directly and do not use fail_stop after an
       address failure. */
    PerformBrixStop(ctx, v);
    if (slow) IICPause(10000);
  }
  return r;
}

static uint8_t send_byte(HealthContext *ctx, IICMasterPtrs *v, uint8_t b, uint16_t bit,
                         uint8_t pause, uint8_t ack, uint8_t is_short) {
  if (pause) IICPause(15);
  /* The byte is loaded before the command that executes its transfer. */
  wr(v, BX_TX, b);
  state_or(v, bit);
  /* Start and stop are removed because this byte belongs to a sequence already under way. */
  WriteBrixMasterCommand(v, (uint8_t)((rd(v, BX_CMD) & ~(CMD_START | CMD_STOP)) | CMD_EXEC));
  return brix_wait(ctx, v, ack, is_short);
}

/* Returns 0 even if the stop ran into trouble; the attempt loops notice a bus error or negative
   acknowledge there through the raised error total. */
static uint8_t finish_last(HealthContext *ctx, IICMasterPtrs *v, uint8_t slow) {
  PerformBrixStop(ctx, v);
  if (slow) IICPause(10000);
  return 0;
}

static uint8_t fail_stop(HealthContext *ctx, IICMasterPtrs *v) {
  PerformBrixStop(ctx, v);
  return 1;
}

uint8_t BrixIICGenericWriteData(HealthContext *ctx, IICMasterPtrs *v, uint8_t reg, uint8_t data,
                                uint8_t slow, uint8_t send_reg, uint8_t last, uint8_t ack) {
  if (send_reg && send_byte(ctx, v, reg, ST_REGISTER, 1, ack, 0)) return fail_stop(ctx, v);
  /* The last byte does not require the acknowledge condition, but a negative acknowledge still
     fails it. */
  if (send_byte(ctx, v, data, ST_DATA, 1, last ? 0 : ack, 0)) return fail_stop(ctx, v);
  return last ? finish_last(ctx, v, slow) : 0;
}

uint8_t BrixIICMaximWriteData(HealthContext *ctx, IICMasterPtrs *v, uint8_t data, uint8_t slow,
                              uint8_t last, uint8_t ack) {
  /* Uses the short wait and no pause before the byte, and marks the byte with the register phase
     bit, as this sequence sends no separate register. */
  if (send_byte(ctx, v, data, ST_REGISTER, 0, last ? 0 : ack, 1)) return fail_stop(ctx, v);
  return last ? finish_last(ctx, v, slow) : 0;
}

uint8_t BrixIICGenericWriteDataOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t first,
                                      uint8_t data, uint8_t second, uint8_t slow, uint8_t send,
                                      uint8_t last, uint8_t ack) {
  if (send) {
    if (send_byte(ctx, v, first, ST_REGISTER, 1, ack, 0)) return fail_stop(ctx, v);
    if (send_byte(ctx, v, second, ST_OFFSET2, 1, ack, 0)) return fail_stop(ctx, v);
  }
  /* The offsets are already out, so the register argument 0 is a filler that send_reg 0 keeps off
     the bus. */
  return BrixIICGenericWriteData(ctx, v, 0, data, slow, 0, last, ack);
}

/* The receive half shared by the read data phases: repeated start with the read bit, one byte. */
static uint8_t receive(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t *out,
                       uint8_t slow, uint8_t last, uint8_t ack, uint8_t is_short) {
  *addr |= 1;
  /* WriteBrixIICAddress has already stopped the bus on failure, so a plain return is enough. */
  if (WriteBrixIICAddress(ctx, v, addr, slow, 0, is_short, 1)) return 1;
  state_or(v, ST_RECEIVE);
  uint8_t cmd = (uint8_t)((rd(v, BX_CMD) & ~(CMD_START | CMD_STOP)) | CMD_EXEC | CMD_READ);
  /* The acknowledge bit is dropped for the last byte, which is how an I2C receiver tells the
     sender to end. */
  cmd = last ? (uint8_t)(cmd & ~CMD_ACK) : (uint8_t)(cmd | CMD_ACK);
  WriteBrixMasterCommand(v, cmd);
  if (brix_wait(ctx, v, last ? 0 : ack, is_short)) return fail_stop(ctx, v);
  *out = rd(v, BX_RX);
  /* The received byte has to be taken before this point, because PerformBrixStop reads the receive
     register itself. */
  return last ? finish_last(ctx, v, slow) : 0;
}

uint8_t BrixIICGenericReadData(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                               uint8_t *out, uint8_t slow, uint8_t send_reg, uint8_t last,
                               uint8_t ack, uint8_t is_short) {
  if (send_reg && send_byte(ctx, v, reg, ST_REGISTER, 1, ack, 0)) return fail_stop(ctx, v);
  /* The short setting covers the receive half; the register byte above uses the normal wait. */
  return receive(ctx, v, addr, out, slow, last, ack, is_short);
}

uint8_t BrixIICGenericReadDataOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr,
                                     uint8_t first, uint8_t second, uint8_t *out, uint8_t slow,
                                     uint8_t ack) {
  if (send_byte(ctx, v, first, ST_REGISTER, 1, ack, 0)) return fail_stop(ctx, v);
  if (send_byte(ctx, v, second, ST_OFFSET2, 1, ack, 0)) return fail_stop(ctx, v);
  return receive(ctx, v, addr, out, slow, 1, ack, 0);
}

/* ------------------------------------------------------------------ operation sequences */
static uint8_t address_w(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, IICArgs a,
                         uint8_t is_short) {
  *addr &= (uint8_t)~1u;
  return WriteBrixIICAddress(ctx, v, addr, a.slow, 0, is_short, 0);
}

static uint8_t BrixIICGenericRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                              uint8_t *out, IICArgs a) {
  if (address_w(ctx, v, addr, a, 0)) return 1;
  /* The address goes out as a write, for example 0xA0, then the register, then receive sets bit 0
     and repeats the start with 0xA1. The caller's byte keeps that bit until address_w clears it
     for the next attempt. */
  return BrixIICGenericReadData(ctx, v, addr, reg, out, a.slow, 1, 1, a.ack, 0);
}

static uint8_t BrixIICSimpleRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t *out,
                             IICArgs a) {
  *addr |= 1;
  /* Addresses the device for reading at once; receive then repeats the start with the same
     address, and no register is sent. */
  if (WriteBrixIICAddress(ctx, v, addr, a.slow, 0, 0, 0)) return 1;
  return BrixIICGenericReadData(ctx, v, addr, 0, out, a.slow, 0, 1, a.ack, 0);
}

static uint8_t BrixIICMaximRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t *out,
                            IICArgs a) {
  /* Goes straight to the repeated start in receive, without a fresh address phase, and uses short
     waits. */
  return BrixIICGenericReadData(ctx, v, addr, 0, out, a.slow, 0, 1, a.ack, 1);
}

/* `a.verify` carries whether this is the first attempt. */
static uint8_t BrixIICGenericReadN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                        uint8_t *out, uint32_t count, IICArgs a) {
  if (address_w(ctx, v, addr, a, 0)) return 1;
  for (uint32_t i = 0; i < count; i++) {
    /* Pauses before each byte except the very first of the first attempt. */
    if (i > 0 || !a.verify) IICPause(30);
    /* The register is sent before byte 0 only, so later bytes rely on the device advancing by
       itself. Each byte has its own repeated start, and the stop follows the last. */
    if (BrixIICGenericReadData(ctx, v, addr, reg, out + i, a.slow, i == 0, i + 1 == count, a.ack, 0))
      return 1;
  }
  return 0;
}

static uint8_t BrixIICGenericWriteN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                         const uint8_t *data, uint32_t count, IICArgs a) {
  if (address_w(ctx, v, addr, a, 0)) return 1;
  /* For three bytes, the register goes out with the first and the stop follows the third; a single
     byte gets both. */
  for (uint32_t i = 0; i < count; i++)
    if (BrixIICGenericWriteData(ctx, v, reg, data[i], a.slow, i == 0, i + 1 == count, a.ack)) return 1;
  return 0;
}

static uint8_t BrixIICSimpleWrite(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t data,
                              IICArgs a) {
  if (address_w(ctx, v, addr, a, 0)) return 1;
  return BrixIICGenericWriteData(ctx, v, 0, data, a.slow, 0, 1, a.ack);
}

static uint8_t BrixIICMaximWriteN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr,
                               const uint8_t *data, uint32_t count, IICArgs a) {
  if (address_w(ctx, v, addr, a, 1)) return 1;
  for (uint32_t i = 0; i < count; i++)
    if (BrixIICMaximWriteData(ctx, v, data[i], a.slow, i + 1 == count, a.ack)) return 1;
  return 0;
}

static uint8_t BrixIICReadByteAtOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t first,
                             uint8_t second, uint8_t *out, IICArgs a) {
  if (address_w(ctx, v, addr, a, 0)) return 1;
  return BrixIICGenericReadDataOffset(ctx, v, addr, first, second, out, a.slow, a.ack);
}

static uint8_t BrixIICWriteByteAtOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t first,
                              uint8_t second, uint8_t data, IICArgs a) {
  if (address_w(ctx, v, addr, a, 0)) return 1;
  return BrixIICGenericWriteDataOffset(ctx, v, first, data, second, a.slow, 1, 1, a.ack);
}

/* ------------------------------------------------------------------ set-up */
void BrixIICSetClockandOwnAddress(HealthContext *ctx, IICMasterPtrs *v, uint8_t with_own) {
  (void)ctx;
  if (!v) return;
  wr(v, BX_CTL8, (uint8_t)(rd(v, BX_CTL8) | 0x30));
  wr(v, BX_CMD, 0);
  wr(v, BX_EVENT, 0);
  wr(v, BX_CLOCK, *v->clock);
  IICPause(15);
  (void)rd(v, BX_MASK_A);
  wr(v, BX_MASK_A, 0xFF);
  wr(v, BX_MASK_B, 0xFF);
  wr(v, BX_CTL9, (uint8_t)(rd(v, BX_CTL9) & ~1u));
  wr(v, BX_CTL6, (uint8_t)(rd(v, BX_CTL6) | 0x30));
  wr(v, BX_TEN, 0);
  /* InitBrixIICMaster passes 0, so the own-address registers are programmed only on a later call
     with with_own set. */
  if (!with_own) return;
  if (*v->ten_bit && *v->ten_addr) {
    wr(v, BX_OWN, (uint8_t)*v->ten_addr);
    uint8_t t = rd(v, BX_TEN);
    /* Address bits 8-9 land in bits 1-2 and bit 0 is set. For 0x2A5 the own-address register gets
       0xA5 and this one 0x05, given that it reads back 0. */
    wr(v, BX_TEN, (uint8_t)((t & ~0x06) | (((*v->ten_addr >> 8) & 3) << 1) | 1));
  } else {
    /* The 7-bit address is shifted up one bit, so 0x09 is written as 0x12; zero selects 0x24. */
    wr(v, BX_OWN, *v->own_addr7 ? (uint8_t)(*v->own_addr7 << 1) : 0x24);
  }
  wr(v, BX_CTL6, (uint8_t)(rd(v, BX_CTL6) | 0x30));
  IICPause(15);
}

void InitBrixIICMasterPorts(IICMasterRecord *m, uintptr_t mem_base, uint32_t io_base,
                            uint8_t port_mode) {
  m->port_mode = port_mode;
  for (int i = 0; i < BRIX_REGS; i++) {
    m->brix_port[i] = (uint16_t)(io_base + (uint32_t)i);
    /* In port mode the handle points at the port number stored in the record, so the record must
       not move. In memory mode it is the register address itself, or null without a base. */
    m->brix_handle[i] = port_mode ? (volatile void *)&m->brix_port[i]
                                  : (volatile void *)(mem_base ? mem_base + (uintptr_t)i : 0);
  }
}

static uint8_t InitBrixIICMaster(HealthContext *ctx, IICInitBlock *b) {
  IICMasterRecord *m = b->master;
  uintptr_t base = b->mem_base;
  if (b->override == 1) {
    m->own_addr = b->own_addr;
    m->clock = b->clock;
    m->enabled = b->enabled;
    m->number = b->number;
  }
  /* InitIICMasterPtrs preserves this field, so an old value has to be removed first. */
  m->view.semaphore = 0;
  if (m->enabled == 1) {
    /* A zero base is left at zero so that the handles become null and not small bogus addresses. */
    if (base && m->number == 0) base += 0x100;
    else if (base && m->number == 1) base += 0x110;
    m->reset_allowed = 1;
    if (m->ten_bit) {
      if (!m->ten_addr) m->ten_addr = DEFAULT_OWN;
      m->ten_addr_copy = m->ten_addr;
    } else {
      if (!m->own_addr) m->own_addr = DEFAULT_OWN;
      /* The default 0x12 gives the 7-bit address 0x09. */
      m->own_addr7 = (uint8_t)(m->own_addr >> 1);
    }
    if (!m->clock) m->clock = DEFAULT_CLOCK;
  }
  m->retry_before_delay = 250;
  m->no_pause = 0;
  /* Fills the handles and port mode that InitIICMasterPtrs then takes into the view, so the order
     matters. */
  InitBrixIICMasterPorts(m, base, b->io_base, b->port_mode);
  InitIICMasterPtrs(ctx, m, b->bus_failure, b->ctrl, b->ctrl_word);
  /* An allocation result of 0 is success. The stored pointer is just a non-null marker, since the
     wait and free calls go by INST(). */
  if (m->enabled == 1 && m->intr_driven && zasmw_allocate_iic_semaphore(INST()) == 0)
    m->view.semaphore = (void *)&m->view;
  /* A disabled master has its record and view filled in, but it is not registered and its hardware
     is not touched. */
  if (m->enabled != 1) return 0;
  RegisterIICMaster(ctx, m, b->list);
  /* Comes after the semaphore marker is set, so the global copy carries it too. */
  InitIICEngine(ctx, &m->view, m->number);
  BrixIICSetClockandOwnAddress(ctx, &m->view, 0);
  return 1;
}

static uint8_t CheckBrixIICStateMachine(HealthContext *ctx, IICMasterPtrs *v) {
  (void)ctx;
  uint8_t e = rd(v, BX_EVENT);
  if (!v->semaphore && !(*v->engine_state & ST_START)) return 0;
  /* Bits 8-11 equal 1 when just ST_COMMAND is set, meaning a command is outstanding; the result is
     then the completion bit, so event 0x10 gives 1. */
  if (((*v->engine_state >> 8) & 0xF) == 1) return (e >> 4) & 1;
  return 0;
}

static void FreeBrixIICEngine(HealthContext *ctx, IICMasterRecord *m) {
  (void)ctx;
  if (m->view.semaphore) zasmw_free_iic_semaphore(INST());
  /* Cleared so that a second call frees nothing. */
  m->view.semaphore = 0;
}

/* The initializers are positional and must follow the member order of IICEngineOps. */
const IICEngineOps BrixIICOps = {
    BrixIICGenericRead, BrixIICSimpleRead, BrixIICMaximRead, BrixIICGenericReadN, BrixIICGenericWriteN, BrixIICSimpleWrite,
    BrixIICMaximWriteN, BrixIICReadByteAtOffset, BrixIICWriteByteAtOffset, InitBrixIICMaster, BrixIICSetClockandOwnAddress,
    CheckBrixIICStateMachine, FreeBrixIICEngine,
};
