/* Event detection: the interrupt check, the processing thread's pass over the event queue and
 * the hardware, the switch between interrupt and polling mode that limits event storms, and the
 * windowed error thresholds. */
#include "zmhp_core.h"

/* One slot stays unused to tell a full queue from an empty one, so 31 events fit. */
#define QUEUE_SLOTS 32
static MhpEvent eventArray[QUEUE_SLOTS];
/* head is the next slot to fill and tail the slot last emptied. The queue is empty when head is
   one past tail and full when the two are equal. Both wrap at QUEUE_SLOTS. */
static uint32_t head = 1, tail = 0;

/* Nonzero while the controller's timer paces the passes; ProcessEvents switches it both ways. */
static uint32_t polling;
/* The most hardware events one pass may take in interrupt mode; reaching it switches to polling.
   The next value is the same budget for a polling pass. */
static uint32_t numEventInIntMode = 500;
static uint32_t numEventInPollMode = 50;
/* Passes allowed within one second before ProcessEvents goes over to polling. */
static uint32_t numIntSec = 1000;
static uint32_t pollInterval = 7;
/* Counts calls of ProcessEvents in the second held in lastTime, not interrupts as such. */
static uint32_t intPerSec;
static uint32_t lastTime;

/* Each entry is a count and a window in seconds. Entries 0 to 8 are for link errors per cartridge,
   9 for single-bit and 10 for multi-bit errors per DIMM. A count of 1 reports the first error,
   while entry 9 waits for 256 within 60 seconds. */
static const MhpThreshold kDefaultThresholds[11] = {
    {2, 60}, {1, 60}, {2, 60}, {2, 60}, {1, 60}, {1, 60},
    {1, 60}, {1, 60}, {1, 60}, {256, 60}, {1, 3600},
};
MhpThreshold thresholdTable[11]; /* filled from the defaults at initialisation */

/* Link events queued from one power-up or bus check: a bound against a stuck status bit. */
#define MAX_LINK_EVENTS 8

/* An empty queue, and interrupt mode with no pass counted yet: a new load starts from there. */
void InitializeEventQueue(void) {
  head = 1;
  tail = 0;
  polling = 0;
  intPerSec = 0;
  lastTime = 0;
}

/* Returns 1 and leaves the queue unchanged when it is full. The event is copied, so the caller may
   reuse its own. */
int InsertEventQueue(const MhpEvent *event) {
  if (head == tail) return 1;
  unixMemCpy(&eventArray[head], event, sizeof *event);
  head = (head + 1) % QUEUE_SLOTS;
  return 0;
}

/* Returns 1 when the queue is empty and then leaves *out untouched. */
int RemoveEventQueue(MhpEvent *out) {
  tail = (tail + 1) % QUEUE_SLOTS;
  if (tail == head) {
    /* Undoes the step above. Adding 31 modulo 32 steps back without going below zero: from 1 it
       gives 0, from 0 it gives 31. */
    tail = (tail + QUEUE_SLOTS - 1) % QUEUE_SLOTS;
    return 1;
  }
  unixMemCpy(out, &eventArray[tail], sizeof *out);
  return 0;
}

static void NewEvent(MhpEvent *e, uint32_t code, uint32_t cart, uint32_t alert) {
  /* Clears the whole event so that the DIMM, address, syndrome and flags are 0 unless a check
     fills them in. */
  unixMemZero(e, sizeof *e);
  e->code = code;
  e->cart = cart;
  e->alert = alert;
}

static void Queue(uint32_t code, uint32_t cart, uint32_t alert) {
  MhpEvent e;
  NewEvent(&e, code, cart, alert);
  InsertEventQueue(&e);
}

/* Turns a cartridge mask into the number of its lowest cartridge; an empty mask gives NO_CART. */
static uint32_t LowestBit(uint32_t v) {
  for (uint32_t i = 0; i < 32; i++)
    if (v & (1u << i)) return i;
  return NO_CART;
}

/* ---- Thresholds ---- */

static int CountInWindow(MhpCounter *counter, uint32_t index) {
  /* The window is fixed from its first error and does not slide. With {2, 60}, errors at 100 and
     160 seconds reach the threshold, but one at 161 starts a new window with a count of 1. The
     count is kept once the threshold is reached, so further errors in that window report again. */
  uint32_t now = zmhpGetCurrentTimeInSec();
  if (counter->count == 0) {
    counter->start = now;
  } else if (now - counter->start > thresholdTable[index].window) {
    counter->count = 0;
    counter->start = now;
  }
  /* Stops at 0xFFFFFFFE, because wrapping to 0 would look like a counter that has not started. */
  if (counter->count < 0xFFFFFFFEu) counter->count++;
  return counter->count >= thresholdTable[index].count;
}

/* The chip select in bits 8 to 11 of the syndrome names the DIMM. *dimm is set only when that
   lookup and the cartridge are valid, so use it only after a nonzero return. */
int ThresholdDimmError(uint32_t index, uint32_t c, uint32_t syndrome, uint32_t *dimm) {
  uint32_t d = MhpGetDimmNumberFromCS((syndrome >> 8) & 0xF);
  if (d == NO_CART || c >= NUM_CARTS) return 0;
  *dimm = d;
  MhpDimmInfo *di = &gMhpInfo.cart[c].dimm[d];
  return CountInWindow(index == 9 ? &di->sbe : &di->mbe, index);
}

int ThresholdMnetError(uint32_t index, uint32_t c) {
  /* Rejects a cartridge number that is out of range before it can index the counters. */
  if (c >= NUM_CARTS || index > 8) return 0;
  return CountInWindow(&gMhpInfo.cart[c].linkErr[index], index);
}

/* A load starts from the default thresholds (as a freshly loaded module's table does), not from
 * a count an earlier load's caller set; the parameters then override them. */
void SetupThresholdTable(void) {
  uint32_t v;
  unixMemCpy(thresholdTable, kDefaultThresholds, sizeof thresholdTable);
  /* Parameter 8 replaces the single-bit count and parameter 9 the multi-bit one. Where
     GetParameters returns 0, the default stays. */
  if (GetParameters(8, &v)) thresholdTable[9].count = v;
  if (GetParameters(9, &v)) thresholdTable[10].count = v;
}

/* Hands out a pointer into the live table, so callers read or write through it under the variable
   lock. */
uint32_t *MhpSbeThresholdCount(void) { return &thresholdTable[9].count; }

/* ---- The interrupt and the processing thread ---- */

int zmhp_interrupt(int irq) {
  uint8_t src = 0;
  if (!pmhp_f0 || !pmhp_f1) return 0;
  if (irq == f0_irq)
    src = F0R8(F0_INT_SOURCE);
  else if (irq == f1_irq)
    src = F1R8(F1_INT_SOURCE);
  /* Returning 0 says the interrupt was not raised here. Bit 7 alone does not count as a source. */
  if (!(src & 0x7F)) return 0;
  /* Narrows the interrupt control until the processing thread has finished its pass and writes
     0x9B back. Without that later write, the next events would not come through as before. */
  F0W8(F0_INT_CONTROL, 0x18);
  zmhpWakeupIntrProcessThread();
  return 1;
}

int zmhpInterruptProcessingThread(void) {
  for (;;) {
    /* A return of 1 from the wait ends the thread; any other value leads to a pass. */
    if (zmhpBlockIntrThread() == 1) return 0;
    zmhp_var_lock();
    ProcessEvents();
    F0W8(F0_INT_CONTROL, 0x9B);
    zmhp_var_unlock();
  }
}

/* ---- Link (memory network) checks ---- */

static int LinkMaskCart(uint32_t *cart, uint32_t *which) {
  /* The first nonzero mask register wins. Its index goes to *which, and callers add it to a base
     alert number. */
  for (uint32_t k = 0; k < 3; k++) {
    uint8_t m = F1R8(F1_LINKERR_MASK(k));
    if (m) {
      *cart = LowestBit(m);
      *which = k;
      return 1;
    }
  }
  *cart = NO_CART;
  return 0;
}

/* Yields the link events of a power-up one at a time (each acknowledged as it is reported). */
static int IsMnetConnectionBad(MhpEvent *ev) {
  /* Data path bits 16 and 17 stand for cartridges 0 and 1 and come before the link status bits.
     Callers repeat the call until it returns 0 or MAX_LINK_EVENTS is reached. */
  uint32_t dp = F1R32(F1_DP_STATUS);
  for (uint32_t b = 16; b <= 17; b++)
    if (dp & (1u << b)) {
      F1W32(F1_DP_STATUS, 1u << b);
      NewEvent(ev, EV_CFS, b - 16, 11);
      return 1;
    }
  uint8_t ls = F1R8(F1_LINK_STATUS);
  static const uint32_t base[2] = {268, 271};
  for (uint32_t k = 0; k < 2; k++) {
    uint32_t bit = k == 0 ? 2 : 1;
    if (!(ls & bit)) continue;
    F1W8(F1_LINK_STATUS, bit);
    uint32_t cart, which;
    int found = LinkMaskCart(&cart, &which);
    /* Status value 2 starts from 268 and value 1 from 271: value 2 with the second mask register
       set gives 269. With no cartridge named, the alert is 511. */
    NewEvent(ev, EV_CFS, cart, found ? base[k] + which : 511);
    return 1;
  }
  return 0;
}

static int IsMnetBusError(uint32_t status, uint32_t *cart) {
  static const uint32_t expectMap[4] = {0, 2, 0, 3};
  for (uint32_t i = 0; i < NUM_CARTS; i++) {
    /* Bits 20 and up hold a 2-bit code per cartridge, and bits 0 to 19 two 2-bit fields per
       cartridge, the larger of which must match. For cartridge 1, a code of 1 in bits 22 and 23
       expects 2, so fields of 2 and 0 pass while 0 and 0 do not. */
    uint32_t expected = expectMap[(status >> (20 + 2 * i)) & 3];
    uint32_t a = (status >> (4 * i)) & 3, b = (status >> (4 * i + 2)) & 3;
    uint32_t actual = a > b ? a : b;
    if (actual == expected) continue;
    /* The first mismatch starts a link test and ends the scan. The result is 1 only when one of
       the link events queued here names the same cartridge; events found on the way stay queued. */
    F0W16(F0_COMMAND, F0R16(F0_COMMAND) | CMD_LINKTEST);
    MhpEvent e;
    for (int n = 0; n < MAX_LINK_EVENTS && IsMnetConnectionBad(&e); n++) {
      InsertEventQueue(&e);
      if (e.cart == i) {
        *cart = i;
        return 1;
      }
    }
    return 0;
  }
  return 0;
}

static uint32_t FirstLinkErrCart(void) {
  for (uint32_t c = 0; c < NUM_CARTS; c++)
    if (F1R8(F1_CART_LINKERR(c))) return c;
  return NO_CART;
}

/* A link bus error (link status bit 6): the bus check, then its threshold. */
static uint32_t MnetBusCE(MhpEvent *ev) {
  uint32_t cart = NO_CART;
  /* The order matters: cart is valid, and an error is counted, only when the bus check returned 1. */
  if (!IsMnetBusError(F1R32(F1_LINK_BUS), &cart) || !ThresholdMnetError(2, cart)) return EV_NONE;
  NewEvent(ev, EV_CFS, cart, 64);
  return EV_CFS;
}

static uint32_t CheckMhdMnetStatus(MhpEvent *ev) {
  /* Even bits are looked at whatever the mask register holds; odd bits need their mask bit. */
  uint8_t ls = F1R8(F1_LINK_STATUS) & (F1R8(F1_LINK_MASK) | 0x55);
  static const uint8_t order[8] = {1, 3, 5, 7, 0, 2, 4, 6};
  for (uint32_t k = 0; k < 8; k++) {
    uint32_t bit = order[k];
    if (!(ls & (1u << bit))) continue;
    /* Acknowledges just the bit being handled; others stay pending for a later call. */
    F1W8(F1_LINK_STATUS, 1u << bit);
    uint32_t cart = NO_CART, which = 0, alert = 0;
    switch (bit) {
    case 1:
    case 0:
      alert = LinkMaskCart(&cart, &which) ? (bit == 1 ? 268 : 271) + which : 511;
      break;
    case 3:
    case 2:
      cart = FirstLinkErrCart();
      alert = bit == 3 ? 260 : 266;
      break;
    case 5:
    case 4:
      cart = LowestBit(F1R8(F1_LINKTRAIN_MASK));
      alert = bit == 5 ? 261 : 267;
      break;
    case 7:
      if (!IsMnetBusError(F1R32(F1_LINK_BUS), &cart)) return EV_NONE;
      alert = 262;
      break;
    case 6:
      return MnetBusCE(ev);
    }
    NewEvent(ev, EV_CFS, cart, alert);
    return EV_CFS;
  }
  return EV_NONE;
}

/* The link status's bit-6 row on its own, acknowledging bit 6 first (no path of the core calls
 * it; the status check above performs the same row). */
uint32_t CheckMnetBusCE(MhpEvent *ev) {
  F1W8(F1_LINK_STATUS, 1u << 6);
  return MnetBusCE(ev);
}

static uint32_t UeCart(uint32_t latest, uint32_t first, uint32_t mark) {
  /* Two bits per cartridge, taken from the latest location or, if that is 0, from the first. With
     mark 3, a value of 0x000C names cartridge 1. */
  uint16_t loc = F1R16(latest);
  if (loc == 0) loc = F1R16(first);
  for (uint32_t c = 0; c < NUM_CARTS; c++)
    if (((loc >> (2 * c)) & 3) == mark) return c;
  return NO_CART;
}

/* Uncorrectable errors of the data path: multi-bit, single-bit and XOR, each by its detail bit
 * (acknowledged when it is reported). */
static uint32_t CheckMhdMBUE(MhpEvent *ev) {
  if (!(F1R8(F1_UE_DETAIL) & 2)) return EV_NONE;
  F1W32(F1_DP_STATUS, 0x10);
  NewEvent(ev, EV_CMEM, UeCart(F1_MBUE_LOC_LATEST, F1_MBUE_LOC_FIRST, 3), 258);
  return EV_CMEM;
}

static uint32_t CheckMhdSBUE(MhpEvent *ev) {
  if (!(F1R8(F1_UE_DETAIL) & 1)) return EV_NONE;
  F1W32(F1_DP_STATUS, 0x08);
  NewEvent(ev, EV_CMEM, UeCart(F1_SBUE_LOC_LATEST, F1_SBUE_LOC_FIRST, 2), 257);
  return EV_CMEM;
}

static uint32_t CheckMhdXorUE(MhpEvent *ev) {
  if (!(F1R8(F1_UE_DETAIL) & 4)) return EV_NONE;
  F1W32(F1_DP_STATUS, 0x20);
  uint8_t m = F1R8(F1_XORUE_MASK1);
  if (!m) m = F1R8(F1_XORUE_MASK2);
  NewEvent(ev, EV_CMEM, m ? LowestBit(m) : NO_CART, 259);
  return EV_CMEM;
}

static uint32_t CheckMHCFunc1Status(MhpEvent *ev) {
  /* Bits 6 and 7 pass whatever the mask holds, so their link errors are still counted below. */
  uint32_t st = F1R32(F1_DP_STATUS) & (F1R32(F1_DP_MASK) | 0xC0);
  if (!st) return EV_NONE;
  if (st & ((1u << 10) | (1u << 13) | (1u << 14))) {
    NewEvent(ev, EV_CMEM, NO_CART, (st & (1u << 10)) ? 3 : (st & (1u << 13)) ? 2 : 1);
    return EV_CMEM;
  }
  uint32_t code = EV_NONE;
  if ((st & 0x10) && (code = CheckMhdMBUE(ev)) != EV_NONE) return code;
  if ((st & 0x08) && (code = CheckMhdSBUE(ev)) != EV_NONE) return code;
  if ((st & 0x20) && (code = CheckMhdXorUE(ev)) != EV_NONE) return code;
  /* Link errors per data path, counted against their thresholds; bits 0-2 are acknowledged. */
  static const struct { uint32_t bit, index, path, alert, code; } kPath[4] = {
      {8, 1, 0, 4, EV_CFS}, {9, 1, 1, 5, EV_CFS}, {6, 0, 0, 6, EV_CF}, {7, 0, 1, 7, EV_CF}};
  uint32_t handled = st & 0x7u;
  for (uint32_t k = 0; k < 4; k++) {
    if (!(st & (1u << kPath[k].bit))) continue;
    handled |= 1u << kPath[k].bit;
    /* The threshold call stands first so that every pending path is counted even when an event has
       already been chosen. Only the first path to reach its threshold is reported in this call. */
    if (ThresholdMnetError(kPath[k].index, kPath[k].path) && code == EV_NONE) {
      NewEvent(ev, kPath[k].code, kPath[k].path, kPath[k].alert);
      code = kPath[k].code;
    }
  }
  if (handled) F1W32(F1_DP_STATUS, handled);
  return code;
}

/* Correctable errors: single-bit and multi-bit are only acknowledged. */
static void CheckMhdSBCE(void) { F1W8(F1_CE_STATUS, 1); }
static void CheckMhdMBCE(void) { F1W8(F1_CE_STATUS, 2); }

/* An XOR-correctable error, counted per cartridge; at its threshold the cartridge's link is
 * taken as severely faulted and the error reported against the DIMM. A mask naming no cartridge
 * has nothing to count against and is ignored. */
static uint32_t CheckMhdXorCE(MhpEvent *ev) {
  F1W8(F1_CE_STATUS, 4);
  uint8_t m = F1R8(F1_XORCE_MASK1);
  if (!m) m = F1R8(F1_XORCE_MASK2);
  if (!m) return EV_NONE;
  uint32_t cart = LowestBit(m);
  if (!ThresholdMnetError(8, cart)) return EV_NONE;
  /* The queue was empty when detection began, so the returned EV_DIMMER is processed first and
     this link event on a following turn of ProcessEvents. */
  Queue(EV_CFS, cart, 274);
  NewEvent(ev, EV_DIMMER, cart, 0);
  ev->address = F1R32(F1_XOR_ADDRESS) >> 1;
  ev->dimm = addr2Dimm(cart, ev->address);
  return EV_DIMMER;
}

static uint32_t CheckMHDFunc1Status(MhpEvent *ev) {
  /* A link event ends the check here; correctable errors then wait for a later call. */
  uint32_t code = CheckMhdMnetStatus(ev);
  if (code != EV_NONE) return code;
  uint8_t ce = F1R8(F1_CE_STATUS);
  if (ce & 1) CheckMhdSBCE();
  if (ce & 2) CheckMhdMBCE();
  return (ce & 4) ? CheckMhdXorCE(ev) : EV_NONE;
}

static void CheckMrmRdData(uint32_t c, int multi) {
  uint32_t rb = RISER(c);
  /* Counters 3 and 4 are the ones CheckMRMFunc1Status raises for riser status bits 0x40 and 0x80,
     and it does so before calling here. */
  uint32_t counter = multi ? 4 : 3, maskBit = multi ? 0x20 : 0x10;
  if (gMhpInfo.cart[c].linkErr[counter].count != 0 && !(F1R16(rb + R1_LINK_CONTROL) & 8)) {
    /* A recent riser link error explains the read errors: stop their interrupt. */
    F1W16(rb + R1_INT_MASK, F1R16(rb + R1_INT_MASK) & ~maskBit);
    F1W16(rb + R1_INT_STATUS, maskBit);
    return;
  }
  uint32_t address = F1R32(rb + (multi ? R1_MBE_ADDRESS : R1_SBE_ADDRESS));
  uint16_t syndrome = F1R16(rb + (multi ? R1_MBE_SYNDROME : R1_SBE_SYNDROME));
  uint32_t cs = (syndrome >> 8) & 0xF;
  uint32_t disable = F1R32(rb + R1_ERR_DISABLE);
  /* The low half of the disable register holds a bit per chip select for single-bit errors, the
     high half for multi-bit ones. Chip select 5 uses bit 5 or bit 21. */
  uint32_t bit = multi ? (1u << (16 + cs)) : (1u << cs);
  uint32_t dimm;
  if (!(disable & bit) && ThresholdDimmError(multi ? 10 : 9, c, syndrome, &dimm)) {
    /* Once reported, a chip select is disabled and no longer counted here. A multi-bit report also
       disables its single-bit reports. */
    F1W32(rb + R1_ERR_DISABLE, disable | bit | (multi ? (1u << cs) : 0));
    MhpEvent e;
    NewEvent(&e, EV_DIMMER, c, 0);
    e.dimm = dimm;
    e.address = address >> 1;
    e.syndrome = syndrome;
    if (multi) e.flags = 0x20;
    InsertEventQueue(&e);
  }
  F1W16(rb + R1_INT_STATUS, maskBit);
}

static void CheckMrmRdDataSbe(uint32_t c) { CheckMrmRdData(c, 0); }
static void CheckMrmRdDataMbe(uint32_t c) { CheckMrmRdData(c, 1); }

static uint32_t CheckMRMFunc1Status(void) {
  uint32_t code = EV_NONE;
  static const struct { uint16_t bit, index, code, alert; } kLink[4] = {
      {0x01, 6, EV_CFS, 513}, {0x02, 7, EV_CFS, 514}, {0x80, 4, EV_CF, 518}, {0x40, 3, EV_CF, 517}};
  for (uint32_t c = 0; c < NUM_CARTS; c++) {
    if (F0R8(F0_CART_MODE(c)) != 6) continue;
    uint16_t st = F1R16(RISER(c) + R1_INT_STATUS) & 0xF3;
    if (!st) continue;
    /* The events themselves go into the queue. EV_HANDLED makes ProcessEvents take another turn
       and fetch them. */
    code = EV_HANDLED;
    uint16_t linkBits = 0;
    for (uint32_t k = 0; k < 4; k++) {
      if (!(st & kLink[k].bit)) continue;
      linkBits |= kLink[k].bit;
      if (ThresholdMnetError(kLink[k].index, c)) Queue(kLink[k].code, c, kLink[k].alert);
    }
    if (linkBits) F1W16(RISER(c) + R1_INT_STATUS, linkBits);
    /* While the memory state is MS_RB, read errors of the current cartridge are left alone, though
       its link errors above still count. */
    if (!((int32_t)c == gMhpInfo.curCart && gMhpInfo.memState == MS_RB)) {
      if (st & 0x20) CheckMrmRdDataMbe(c);
      if (st & 0x10) CheckMrmRdDataSbe(c);
    }
  }
  return code;
}

/* Clears the single-bit and multi-bit correctable bits without an event. Bit 2 is left for
   CheckMhdXorCE, which has to count it. */
static void OnTimerCheck(void) {
  uint8_t ce = F1R8(F1_CE_STATUS) & 3;
  if (ce) F1W8(F1_CE_STATUS, ce);
}

/* Reports one source per call, the first found in this order: power off, power on, finished
   command, cartridge changes, software event, timer. Later sources wait for another turn of
   ProcessEvents. */
static uint32_t CheckMHCFunc0Status(MhpEvent *ev) {
  uint8_t v = F0R8(F0_POWER_OFF_DONE);
  if (v) {
    F0W8(F0_POWER_OFF_DONE, v);
    ev->cart = LowestBit(v);
    ev->code = EV_PD;
    return EV_PD;
  }
  v = F0R8(F0_POWER_ON_DONE);
  if (v) {
    uint32_t c = LowestBit(v);
    F0W8(F0_POWER_ON_DONE, v);
    /* A completion bit with no command of mask 0x37 set belongs to nothing running, so it is
       cleared before the command check below could see it. */
    if ((F0R16(F0_CMD_STATUS) & 1) && !(F0R16(F0_COMMAND) & 0x37)) F0W16(F0_CMD_STATUS, 1);
    if (!(F0R16(F0_COMMAND) & CMD_LINKTEST) && (F0R16(F0_CMD_STATUS) & 4)) {
      Queue(EV_CFS, c, 12);
      F0W16(F0_CMD_STATUS, 4);
    }
    MhpEvent e;
    /* Link events are queued ahead of EV_PU, so they are processed before the power-up itself. */
    for (int n = 0; n < MAX_LINK_EVENTS && IsMnetConnectionBad(&e); n++) InsertEventQueue(&e);
    Queue(EV_PU, c, 0);
    ev->code = EV_HANDLED;
    return EV_HANDLED;
  }
  uint16_t status = F0R16(F0_CMD_STATUS);
  if (status & 1) {
    uint16_t cmd = F0R16(F0_COMMAND), ncmd = cmd;
    uint32_t code = EV_NONE;
    /* The status tells only that a command finished; the command bit still set tells which one.
       That bit is cleared below so that a later completion is not credited to it. */
    if (cmd & CMD_REBUILD) {
      code = EV_RD;
      ncmd &= ~CMD_REBUILD;
    } else if (cmd & CMD_INIT) {
      code = EV_ID;
      ncmd &= ~CMD_INIT;
    } else if (cmd & CMD_VERIFY) {
      code = EV_VD;
      ncmd &= ~CMD_VERIFY;
      /* Status bit 1 on a finished verify travels with the event as flag 0x10. */
      if (status & 2) {
        ev->flags |= 0x10;
        F0W16(F0_CMD_STATUS, 2);
      }
    } else if (cmd & CMD_RESYNC) {
      code = EV_RSYNC;
      ncmd &= ~CMD_RESYNC;
      F0W16(F0_MEM_CONTROL, F0R16(F0_MEM_CONTROL) | 0x400);
    } else if (cmd & CMD_LINKTEST) {
      /* A finished link test produces no event, so the scan goes on to the cartridges. */
      ncmd &= ~CMD_LINKTEST;
    }
    if (cmd & CMD_ABORT) {
      ev->flags |= 0x08;
      ncmd &= ~CMD_ABORT;
    }
    if (ncmd != cmd) F0W16(F0_COMMAND, ncmd);
    F0W16(F0_CMD_STATUS, 1);
    if (code != EV_NONE) {
      ev->code = code;
      return code;
    }
  }
  for (uint32_t c = 0; c < NUM_CARTS; c++) {
    uint16_t chg = F0R16(F0_CHANGE_STATUS(c));
    uint16_t cst = F0R16(F0_CART_STATUS(c));
    /* The change bit says that something moved and the status bit of the same position where it
       stands now. A change with status bit 4 clear is acknowledged without an event. */
    if (chg & 0x10) {
      F0W16(F0_CHANGE_STATUS(c), 0x10);
      if (cst & 0x10) {
        ev->alert = 1;
        ev->cart = c;
        ev->code = EV_PF;
        return EV_PF;
      }
    }
    if (chg & 1) {
      F0W16(F0_CHANGE_STATUS(c), 1);
      ev->cart = c;
      ev->code = (cst & 1) ? EV_PIRNLCK : EV_PIRNULK;
      return ev->code;
    }
    if (chg & 2) {
      F0W16(F0_CHANGE_STATUS(c), 2);
      ev->cart = c;
      ev->code = (cst & 2) ? EV_IRSIN : EV_IRSRM;
      return ev->code;
    }
  }
  uint8_t sw = F0R8(F0_SW_EVENT);
  if (sw & 1) {
    ev->address = F0R32(F0_SCRATCH_A);
    F0W8(F0_SW_EVENT, sw & ~1u);
    uint32_t word = F0R32(F0_SW_CODE);
    /* A word of 0x1203 splits into event 3, cartridge 2 and qualifier 1. */
    uint32_t low = word & 0xFF, cart = (word >> 8) & 0xF, qual = (word >> 12) & 0xF;
    switch (low) {
    case EV_TIMER: OnTimerCheck(); return EV_NONE;
    case EV_TUNE:
      if (qual == 3) numEventInIntMode = qual;
      else if (qual == 4) numEventInPollMode = qual;
      else if (qual == 5) numIntSec = qual;
      else if (qual == 6) pollInterval = qual;
      ev->code = EV_TUNE;
      return EV_TUNE;
    case EV_INJECT:
      ev->code = EV_DIMMER;
      ev->cart = cart;
      ev->dimm = addr2Dimm(cart, ev->address);
      ev->syndrome = 0;
      /* Qualifier 15 also queues a copy for each cartridge from 1 up. The address is shared, but
         the DIMM is looked up again for each. */
      if (qual == 15)
        for (uint32_t o = 1; o < NUM_CARTS; o++) {
          MhpEvent e;
          unixMemCpy(&e, ev, sizeof e);
          e.cart = o;
          e.dimm = addr2Dimm(o, ev->address);
          InsertEventQueue(&e);
        }
      return EV_DIMMER;
    default:
      ev->code = low;
      ev->cart = cart;
      return low;
    }
  } else if (sw != 0) {
    F0W8(F0_SW_EVENT, 0);
  }
  if (F0R8(F0_TIMER_STATUS) & 0x10) {
    F0W8(F0_TIMER_COUNT, 0);
    F0W8(F0_TIMER_STATUS, 0x10);
    OnTimerCheck();
    /* The timer is started again only while its enable bit is set, which ProcessEvents does on
       entering polling and undoes on leaving it. */
    if (F0R8(F0_TIMER_CONTROL) & 0x10) F0W8(F0_TIMER_COUNT, 5);
  }
  return EV_NONE;
}

/* Function 0's uncorrectable error bit. */
static uint32_t CheckMHDFunc0Status(MhpEvent *ev) {
  if (!(F0R8(F0_ERROR) & 1)) return EV_NONE;
  ev->code = EV_CMEM;
  ev->alert = 263;
  return EV_CMEM;
}

/* A finished I2C command of riser r: an SPD read (9) or another command (27). */
static uint32_t CheckMRMFunc0Status(MhpEvent *ev, uint32_t r) {
  uint32_t rb = RISER(r);
  if (!(F1R8(rb + R1_I2C_INT) & 1)) return EV_NONE;
  uint32_t status = F1R32(rb + R1_I2C_STATUS);
  /* Keeps the full status for the event's handler before bit 0 is acknowledged. */
  ev->alert = status;
  F1W32(rb + R1_I2C_STATUS, status & 1);
  ev->cart = r;
  ev->code = (F1R8(rb + R1_I2C_KIND) & 1) ? EV_IICRD : EV_I2C;
  return ev->code;
}

static uint32_t MhpDetermineEvent(MhpEvent *ev) {
  uint32_t code = CheckMHCFunc0Status(ev);
  if (code != EV_NONE) return code;
  uint8_t src0 = F0R8(F0_INT_SOURCE);
  if ((src0 & 2) && (code = CheckMHDFunc0Status(ev)) != EV_NONE) return code;
  /* Source bits 2 to 6 stand for risers 0 to 4: 0x10 gives riser 2. */
  if ((src0 & 0x7C) && (code = CheckMRMFunc0Status(ev, LowestBit((src0 & 0x7C) >> 2))) != EV_NONE)
    return code;
  code = CheckMHCFunc1Status(ev);
  if (code != EV_NONE) return code;
  uint8_t src1 = F1R8(F1_INT_SOURCE);
  /* In polling mode the status registers are read whatever the source bits say, because some
     interrupts are masked then. */
  if ((src1 & 2) || polling) {
    code = CheckMHDFunc1Status(ev);
    if (code != EV_NONE) return code;
  }
  if ((src1 & 0x7C) || polling) {
    code = CheckMRMFunc1Status();
    if (code != EV_NONE) {
      ev->code = code;
      return code;
    }
  }
  return EV_NONE;
}

/* Must be called with the variable lock held, as the processing thread does. It loops until a turn
   yields EV_NONE, taking queued events before asking the hardware for new ones. */
void ProcessEvents(void) {
  uint32_t now = zmhpGetCurrentTimeInSec();
  /* 0 means that no pass has been counted since initialisation. */
  if (lastTime == 0) {
    lastTime = now;
  } else if (now != lastTime) {
    intPerSec = 0;
    lastTime = now;
  }
  intPerSec++;
  uint32_t start = polling ? numEventInPollMode : numEventInIntMode;
  uint32_t budget = start;
  for (;;) {
    MhpEvent ev;
    NewEvent(&ev, EV_NONE, NO_CART, 0);
    /* The budget is spent by hardware events, not queued ones. A polling pass with no budget left
       still drains the queue and then ends. In interrupt mode, a used-up budget or too many passes
       in this second leads to the switch below, which ends the pass. */
    if (polling || (budget != 0 && intPerSec < numIntSec)) {
      if (RemoveEventQueue(&ev) != 0) {
        NewEvent(&ev, EV_NONE, NO_CART, 0);
        if (budget != 0 && MhpDetermineEvent(&ev) != EV_NONE) budget--;
      }
    } else {
      /* Too many events: let the controller's timer pace the passes. */
      polling = 1;
      F1W32(F1_DP_MASK, 0xC0);
      F1W8(F1_LINK_MODE, 4);
      uint32_t r = MrmBroadcast(1);
      /* A set bit enables its interrupt. 0xC3 leaves out 0x10 and 0x20, the read errors, which
         polling picks up by reading the status. */
      F1W16(RISER(r) + R1_INT_MASK, 0xC3);
      MrmBroadcast(0);
      F0W8(F0_TIMER_CONTROL, F0R8(F0_TIMER_CONTROL) | 0x10);
      F0W8(F0_POLL_INTERVAL, pollInterval);
      /* A count already running is left as it is. */
      if (F0R8(F0_TIMER_COUNT) == 0) F0W8(F0_TIMER_COUNT, 5);
    }
    if (ev.code == EV_NONE) break;
    /* A code in neither range, such as one whose events were only queued, simply leads to another
       turn. */
    if (ev.code < CART_EVENTS) ProcessCartridgeEvent(&ev);
    if (ev.code >= EV_VD && ev.code <= EV_CMEM) ProcessMemEvent(&ev);
  }
  /* Goes back to interrupts after a polling pass that found nothing in the hardware. A pass that
     has just spent 500 events has a budget of 0 instead of 500, so it does not undo its own
     switch. */
  if (polling && budget == start && intPerSec < numIntSec) {
    polling = 0;
    F1W32(F1_DP_MASK, 0xC0);
    F1W8(F1_LINK_MODE, 4);
    uint32_t r = MrmBroadcast(1);
    /* 0xF3 enables the read errors again, including those CheckMrmRdData had stopped on a riser. */
    F1W16(RISER(r) + R1_INT_MASK, 0xF3);
    MrmBroadcast(0);
    F0W8(F0_TIMER_CONTROL, F0R8(F0_TIMER_CONTROL) & ~0x10u);
    F0W8(F0_POLL_INTERVAL, 0);
  }
}

/* For the information and test interfaces. */
uint32_t MhpPollingMode(void) { return polling; }
