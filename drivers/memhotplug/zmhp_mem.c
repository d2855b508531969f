/* The memory state machine (redundant, not redundant, hot add, rebuild and verify), the alpha
 * (reference) configuration and the controller command primitives. */
#include "zmhp_core.h"
#include "zmhp_tables.h"

/* Events enter through ProcessMemEvent, which looks up the current state and event in
   memStateTable, runs the action and then stores the next state. An action with nothing to wait
   for queues the following event instead of changing the state itself. A hot add starts with the
   EV_ADD from DoHotAdd, goes through C5Add, which starts initialisation, then a verify pass, and
   ends in VnVd, which either hands the memory to the operating system or restores the old top. In
   gMhpInfo, alphaTop is the accepted top and pendingTop the one being tried; SaveAlphaConfig turns
   the second into the first. */
#define T(s, e, a, n) [(s) * MEM_EVENTS + ((e) - EV_VD)] = {(a), (n)}
/* Pairs not listed are zero, and ProcessMemEvent ignores an event whose action is 0. MS_FATAL and
   MS_CMEM have no rows, so no event leads out of them. */
const MhpTransition memStateTable[MS_COUNT * MEM_EVENTS] = {
    T(MS_C5, EV_ADD, MA_C5Add, MS_IN),
    T(MS_C5, EV_UA, MA_C5UA, MS_RB),
    T(MS_C5, EV_DIS, MA_C5Dis, MS_C4),
    T(MS_C5, EV_FATAL, MA_DoNothing, MS_FATAL),
    T(MS_C5, EV_CMEM, MA_NmiAction, MS_CMEM),

    T(MS_C4, EV_VD, MA_DoNothing, MS_C4),
    T(MS_C4, EV_RD, MA_DoNothing, MS_C4),
    T(MS_C4, EV_ID, MA_C4Id, MS_C4),
    T(MS_C4, EV_ENB, MA_C4Enb, MS_RB),
    T(MS_C4, EV_FATAL, MA_DoNothing, MS_FATAL),
    T(MS_C4, EV_CMEM, MA_C4CMem, MS_CMEM),

    T(MS_IN, EV_ID, MA_InId, MS_VN),
    T(MS_IN, EV_DIS, MA_InVnDis, MS_C4),
    T(MS_IN, EV_FATAL, MA_DoNothing, MS_FATAL),
    T(MS_IN, EV_CMEM, MA_NmiAction, MS_CMEM),

    T(MS_VN, EV_VD, MA_VnVd, MS_C5),
    T(MS_VN, EV_DIS, MA_InVnDis, MS_C4),
    T(MS_VN, EV_FATAL, MA_DoNothing, MS_FATAL),
    T(MS_VN, EV_CMEM, MA_NmiAction, MS_CMEM),

    T(MS_RB, EV_RD, MA_RbRd, MS_VR),
    T(MS_RB, EV_DIS, MA_RbDis, MS_C4),
    T(MS_RB, EV_FATAL, MA_DoNothing, MS_FATAL),
    T(MS_RB, EV_CMEM, MA_NmiAction, MS_CMEM),

    T(MS_VR, EV_VD, MA_VrVd, MS_C5),
    T(MS_VR, EV_DIS, MA_VrDis, MS_C4),
    T(MS_VR, EV_FATAL, MA_DoNothing, MS_FATAL),
    T(MS_VR, EV_CMEM, MA_NmiAction, MS_CMEM),
};
#undef T

static void QueueMemEvent(uint32_t code, uint32_t cart) { QueueCartEvent(code, cart); }

/* Joins saved register bytes 202 and 203, low byte first: 0x34 and 0x12 give 0x1234. The bytes are
   those SaveAlphaConfig(2) last stored. */
static uint16_t AlphaTopRegister(void) {
  return (uint16_t)(gMhpInfo.alphaRegs[202] | (gMhpInfo.alphaRegs[203] << 8));
}

/* ---- Controller command primitives ---- */

static void SetCommandBits(uint16_t bits) { F0W16(F0_COMMAND, F0R16(F0_COMMAND) | bits); }

/* Mode 1 starts a rebuild, 0 aborts and 4 tidies up after one. A nonzero result means the request
   was refused: either the low three command bits found set or 1 for an unknown mode. */
uint32_t MhpRebuild(uint32_t mode, int32_t c) {
  switch (mode) {
  case 1: {
    uint16_t cmd = F0R16(F0_COMMAND);
    if (cmd & 7) return cmd & 7;
    uint32_t r = MrmBroadcast(1);
    /* The mask is opened on the risers before the command is set, so the interrupt is already
       unmasked when the rebuild runs. Mode 4 closes it again. */
    F1W16(RISER(r) + R1_INT_MASK, 0);
    MrmBroadcast(0);
    SetCommandBits(CMD_REBUILD);
    return 0;
  }
  case 0: SetCommandBits(CMD_ABORT); return 0;
  case 4: {
    /* Callers pass -1 when no single cartridge is concerned, and then no interrupt status is
       written. */
    if (c >= 0 && c < NUM_CARTS) F1W16(RISER(c) + R1_INT_STATUS, 0x30);
    uint32_t r = MrmBroadcast(1);
    F1W16(RISER(r) + R1_INT_MASK, 0xF3);
    MrmBroadcast(0);
    F0W16(F0_MEM_CONTROL, F0R16(F0_MEM_CONTROL) | 0x200);
    return 0;
  }
  default: return 1;
  }
}

/* Refuses to start while any of the low three command bits is set and returns those bits. Modes
   other than 0 and 1 do nothing and return 0. */
uint32_t MhpVerify(uint32_t mode) {
  if (mode == 1) {
    uint16_t cmd = F0R16(F0_COMMAND);
    if (cmd & 7) return cmd & 7;
    SetCommandBits(CMD_VERIFY);
    return 0;
  }
  if (mode == 0) SetCommandBits(CMD_ABORT);
  return 0;
}

void MhpVerifyMode(int on, uint32_t c) {
  /* Also catches a curCart of -1, which becomes a huge value when cast to unsigned. */
  if (c >= NUM_CARTS) return;
  F0W8(F0_VERIFY_MODE(c), on ? 2 : 4);
  if (on && (F1R8(F1_CE_STATUS) & 4)) F1W8(F1_CE_STATUS, 4);
}

int MhpAbortVerify(void) {
  uint16_t cmd = F0R16(F0_COMMAND);
  if (!(cmd & CMD_VERIFY)) return 0;
  F0W16(F0_COMMAND, cmd | CMD_ABORT);
  return 1;
}

/* Aborts the running command only if it is among those in mask and no abort is set yet. With wait
   set, it polls for at most 20 times 10 microseconds. */
void AbortCmdX(uint32_t c, uint32_t mask, int wait) {
  uint16_t cmd = F0R16(F0_COMMAND);
  if (!(cmd & mask) || (cmd & CMD_ABORT)) return;
  F0W16(F0_COMMAND, cmd | CMD_ABORT);
  if (wait)
    for (int i = 0; i < 20 && !(F0R16(F0_CMD_STATUS) & 1); i++) zmhpUsecWait(10);
  /* Uses the command word read before the abort, which still tells whether a rebuild was running
     and its interrupt mask has to be closed. */
  if (cmd & CMD_REBUILD) MhpRebuild(4, (int32_t)c);
}

/* The enable bits and the mask bits have opposite sense, so one group is set while the other is
   cleared. */
void VerifyNewMemIntGen(int on) {
  if (on) {
    F1W32(F1_NEWMEM_ENABLE, F1R32(F1_NEWMEM_ENABLE) | 0x38);
    F1W8(F1_NEWMEM_INTMASK, F1R8(F1_NEWMEM_INTMASK) & ~7u);
  } else {
    F1W32(F1_NEWMEM_ENABLE, F1R32(F1_NEWMEM_ENABLE) & ~0x38u);
    F1W8(F1_NEWMEM_INTMASK, F1R8(F1_NEWMEM_INTMASK) | 7u);
  }
}

void SetNmiGen(int on) {
  F1W32(F1_NMI_ROUTING, on ? 0x2100 : 0x2180);
  F1W8(F1_NMI_MASK, on ? 0xAA : 0xFF);
  uint32_t r = MrmBroadcast(1);
  F1W16(RISER(r) + R1_NMI_MASK, on ? 0x10C : 0x1EF);
  MrmBroadcast(0);
}

void zmhpChangeTopOfMemory(uint32_t top) {
  /* The address is counted from 0, so top + 1 is the size; a top of 0x0FFF is passed on as 0x100. */
  zmhpNotifyHWNewTopOfMemory(0x1166, 16, 128, (top + 1) >> 4);
}

/* ---- The alpha configuration ---- */

void SaveAlphaConfig(uint32_t mode) {
  /* Anything that needs the difference between the two tops must run before this, as pendingTop is
     zero afterwards. */
  gMhpInfo.alphaTop = gMhpInfo.pendingTop;
  gMhpInfo.pendingTop = 0;
  gMhpInfo.topOfMemory = F0R16(F0_TOP_OF_MEMORY);
  /* The reference is the first cartridge in mode 6 without a DIMM of status 4, so that an upgrade
     in progress isn't recorded as the accepted configuration. */
  int ref = -1;
  for (uint32_t c = 0; c < NUM_CARTS && ref < 0; c++) {
    if (F0R8(F0_CART_MODE(c)) != 6) continue;
    int upgrade = 0;
    for (uint32_t d = 0; d < NUM_DIMMS; d++)
      if (gMhpInfo.cart[c].dimm[d].status == 4) upgrade = 1;
    if (!upgrade) ref = (int)c;
  }
  if (ref < 0) ref = (F0R8(F0_CART_MODE(0)) != 6) ? 1 : 0;
  if (mode == 2)
    for (uint32_t i = 0; i < 64; i++) {
      uint32_t v = F0R32(RISER(ref) + 4 * i);
      /* Stored low byte first, so 64 words fill 256 bytes and AlphaTopRegister can pick out its
         two by offset. */
      for (uint32_t b = 0; b < 4; b++) gMhpInfo.alphaRegs[4 * i + b] = (uint8_t)(v >> (8 * b));
    }
  for (uint32_t d = 0; d < NUM_DIMMS; d++) {
    if (gMhpInfo.cart[ref].dimm[d].status == 2)
      unixMemCpy(gMhpInfo.alphaSpd[d], gMhpInfo.cart[ref].dimm[d].spd, 256);
    else
      gMhpInfo.alphaSpd[d][0] = 255;
  }
}

/* Queues EV_ADD only when the smallest nonzero count over all bank pairs is exactly 10, five from
   each side. Counts of 5 and 4 give 9 and hold back the whole add, even if another pair is
   complete; with no counts at all best stays 11. Returns 0 when the event was queued. */
int DoHotAdd(void) {
  uint32_t best = 11;
  for (uint32_t i = 0; i < NUM_DIMMS; i++) {
    uint32_t p = MhpGetInterleaveDimmNumber(i);
    uint32_t n = gMhpInfo.bank[i].newCount + gMhpInfo.bank[p].newCount;
    uint32_t u = gMhpInfo.bank[i].upgradeCount + gMhpInfo.bank[p].upgradeCount;
    if (n > 0 && n < best) best = n;
    if (u > 0 && u < best) best = u;
  }
  if (best != 10) return 1;
  QueueMemEvent(EV_ADD, (uint32_t)gMhpInfo.curCart);
  return 0;
}

/* ---- Actions ---- */

static void PowerLedAllBut(uint32_t code, uint32_t except) {
  for (uint32_t c = 0; c < NUM_CARTS; c++)
    if (c != except) MhpLED(code, 0, c, 0);
}

static void MhpInitNewMem(MhpBankInfo *banks) {
  /* With the top unchanged there is nothing to initialise, so the completion event is queued here
     and the state machine still passes through its usual steps. */
  if (gMhpInfo.alphaTop == gMhpInfo.pendingTop) {
    QueueMemEvent(EV_ID, NO_CART);
    return;
  }
  uint32_t top = gMhpInfo.alphaTop, extra = 0;
  uint32_t hs = gMhpInfo.holeStart, hz = gMhpInfo.holeSize;
  /* The new memory reaches across the hole, so the top must rise by the hole size as well as by
     the memory added. */
  if (gMhpInfo.alphaTop < hs && hs <= gMhpInfo.pendingTop) {
    uint32_t cfg = F0R32(F0_MEM_CONFIG);
    if (!(cfg & 2)) F0W32(F0_MEM_CONFIG, cfg | 2);
    extra = hz;
  }
  for (uint32_t k = 0; k < NUM_DIMMS; k++) {
    MhpBankInfo *b = &banks[k];
    if (b->range[0].size == 0) continue;
    /* A replaced bank already has oldSize units in use, so only its growth is new, and that is
       placed directly above the running top. */
    if (b->oldSize != 0) {
      b->range[0].start = (uint16_t)(top + 1);
      b->range[0].size = (uint16_t)(b->range[0].size - b->oldSize);
    }
    uint32_t start = b->range[0].start, size = b->range[0].size;
    uint32_t end = start + size - 1;
    /* A range that crosses the hole is split. With the hole at 0xE00 of size 0x200, a start of
       0xC00 and size 0x400 become 0xC00 with 0x200 and 0x1000 with 0x200. */
    if (start < hs && hs <= end) {
      b->range[0].size = (uint16_t)(hs - start);
      b->range[1].start = (uint16_t)(hs + hz);
      b->range[1].size = (uint16_t)(size - b->range[0].size);
      b->rangeCount = 2;
    } else if (start >= hs) {
      b->range[0].start = (uint16_t)(start + hz);
      /* Range fields are 16 bits wide, so the part pushed past 0xFFFF is cut off. An end of 0xFFF0
         moved by 0x20 loses 0x11 units and then ends at 0xFFFF. */
      if (end + hz > 0xFFFF) b->range[0].size = (uint16_t)(size - (end + hz - 0xFFFF));
    }
    extra += size;
    top += size;
  }
  F0W16(F0_INIT_START, gMhpInfo.topOfMemory + 1);
  /* gMhpInfo.topOfMemory keeps the old value, which RestoreOldTop needs if the add is backed out. */
  uint32_t newTop = gMhpInfo.topOfMemory + extra;
  F0W16(F0_TOP_OF_MEMORY, newTop);
  zmhpChangeTopOfMemory(newTop & 0xFFFF);
  SetCommandBits(CMD_INIT);
}

static void DimmLedOffUnlessFailed(uint32_t c, uint32_t k) {
  MhpCartInfo *ci = &gMhpInfo.cart[c];
  if (k >= NUM_DIMMS || (ci->failMask & (1u << k))) return;
  MhpLED(0, 2, c, k);
  if ((ci->degradeMask & (1u << k)) && gMhpInfo.systemType == 2) MhpLED(0, 1, c, 0);
}

static void C5Add(void) {
  for (uint32_t k = 0; k < NUM_DIMMS; k++) {
    if (gMhpInfo.bank[k].range[0].size == 0) continue;
    for (uint32_t c = 0; c < NUM_CARTS; c++) {
      DimmLedOffUnlessFailed(c, k);
      if (gMhpInfo.bank[k].partner != NO_CART) DimmLedOffUnlessFailed(c, gMhpInfo.bank[k].partner);
    }
  }
  for (uint32_t c = 0; c < NUM_CARTS; c++) {
    MhpLED(2, 0, c, 0);
    /* Cleared only after the loop above, since DimmLedOffUnlessFailed reads degradeMask to decide
       about the second LED. */
    gMhpInfo.cart[c].degradeMask = 0;
  }
  MhpInitNewMem(gMhpInfo.bank);
}

/* The old top of memory back, and the new bank positions' DIMMs lit with code 2. */
static void RestoreOldTop(void) {
  F0W16(F0_TOP_OF_MEMORY, gMhpInfo.topOfMemory);
  uint32_t r = MrmBroadcast(1);
  F0W16(RISER(r) + R0_TOP, AlphaTopRegister());
  MrmBroadcast(0);
  zmhpChangeTopOfMemory(gMhpInfo.topOfMemory);
  for (uint32_t k = 0; k < NUM_DIMMS; k++) {
    if (gMhpInfo.bank[k].range[0].size == 0) continue;
    for (uint32_t c = 0; c < NUM_CARTS; c++) {
      uint32_t dm = gMhpInfo.cart[c].degradeMask;
      /* DIMMs marked in degradeMask keep their present LED, so they stay distinguishable from
         those that are merely waiting. */
      if (!(dm & (1u << k))) MhpLED(2, 2, c, k);
      uint32_t p = gMhpInfo.bank[k].partner;
      if (p < NUM_DIMMS && !(dm & (1u << p))) MhpLED(2, 2, c, p);
    }
  }
}

static void ClearBank(uint32_t k) {
  unixMemZero(&gMhpInfo.bank[k], sizeof gMhpInfo.bank[k]);
  /* Zero would name bank 0 as the partner, so the empty value has to be set explicitly. */
  gMhpInfo.bank[k].partner = NO_CART;
  for (uint32_t c = 0; c < NUM_CARTS; c++) gMhpInfo.cart[c].dimm[k].status = 2;
}
/* Hands each range of a bank position to the operating system. */
static void zmhpNotifyOSHotAddMem(const MhpBankInfo *b) {
  for (uint32_t r = 0; r < b->rangeCount && r < 6; r++)
    if (b->range[r].size) zmhpHotAdd(b->range[r].start, b->range[r].size, 0);
}


/* Ends the verify pass over new memory. A DIMM problem on one cartridge is tolerated and recorded
   in failMask; problems on two or more, or event flag 8, back out the add. Backing out leaves the
   bank records and pendingTop untouched. */
static void VnVd(MhpEvent *ev) {
  VerifyNewMemIntGen(0);
  F0W16(F0_INIT_START, 0);
  for (uint32_t c = 0; c < NUM_CARTS; c++) MhpLED(1, 0, c, 0);
  uint32_t failing = 0, which = 0;
  for (uint32_t c = 0; c < NUM_CARTS; c++)
    if (gMhpInfo.cart[c].degradeMask) {
      failing++;
      which = c;
    }
  if ((ev->flags & 8) || failing > 1) {
    RestoreOldTop();
    return;
  }
  if (failing == 1) {
    gMhpInfo.cart[which].failMask |= gMhpInfo.cart[which].degradeMask;
    gMhpInfo.cart[which].degradeMask = 0;
    SendSoftNr(which, 2);
  }
  int added = 0;
  for (uint32_t k = 0; k < NUM_DIMMS; k++) {
    MhpBankInfo *b = &gMhpInfo.bank[k];
    if (b->newCount != 5 && b->upgradeCount != 5) continue;
    if (b->range[0].size != 0) {
      zmhpNotifyOSHotAddMem(b);
      added = 1;
      MhpRequestSmbiosUpdate(0, 0);
    }
    /* The partner goes first, because clearing bank k wipes the field that names it. */
    if (b->partner < NUM_DIMMS) ClearBank(b->partner);
    ClearBank(k);
  }
  if (added) {
    /* Keeps the reported top plus the hole within 16 bits. With a hole of 0x200, a pendingTop of
       0xFFFF counts as 0xFDFF, and an alphaTop of 0x7FFF gives an alert of 0x7E00. */
    uint32_t limit = 0xFFFFu - gMhpInfo.holeSize;
    uint32_t top = gMhpInfo.pendingTop < limit ? gMhpInfo.pendingTop : limit;
    ev->alert = top - gMhpInfo.alphaTop;
    MajorAlert(ev);
  }
  SaveAlphaConfig(2);
}

static void InVnDis(MhpEvent *ev) {
  VerifyNewMemIntGen(0);
  F0W16(F0_INIT_START, 0);
  RestoreOldTop();
  PowerLedAllBut(1, ev->cart);
}

/* Acts only on a verify asked for by the user; when the flag is clear it changes nothing. */
static void RbDis(MhpEvent *ev) {
  if (!(gMhpInfo.flags & MHP_FLAG_USER_VERIFY)) return;
  gMhpInfo.flags &= ~MHP_FLAG_USER_VERIFY;
  PowerLedAllBut(1, ev->cart);
}

static void VrVd(MhpEvent *ev) {
  (void)ev;
  if (!(gMhpInfo.flags & MHP_FLAG_USER_VERIFY)) {
    uint32_t cur = (uint32_t)gMhpInfo.curCart;
    MhpVerifyMode(0, cur);
    SetNmiGen(1);
    if (cur < NUM_CARTS) MhpLED(1, 0, cur, 0);
    /* DoHotAdd puts curCart into the event it queues, so curCart may be reset only afterwards. */
    if (!(gMhpInfo.flags & MHP_FLAG_DELAY_ADD)) DoHotAdd();
    gMhpInfo.curCart = -1;
    MhpRequestSmbiosUpdate(5, 0);
    return;
  }
  gMhpInfo.flags &= ~MHP_FLAG_USER_VERIFY;
  for (uint32_t c = 0; c < NUM_CARTS; c++) {
    MhpCartInfo *ci = &gMhpInfo.cart[c];
    MhpLED(1, 0, c, 0);
    for (uint32_t d = 0; d < NUM_DIMMS; d++) {
      uint32_t bit = 1u << d;
      /* Only DIMMs that were failed and have no bit in verifyMask go on, to have their error
         records and failed mark cleared. */
      if ((ci->verifyMask & bit) || !(ci->failMask & bit)) continue;
      MhpLED(0, 2, c, d);
      if (gMhpInfo.systemType == 2) MhpLED(0, 1, c, 0);
      unixMemZero(&ci->dimm[d].sbe, sizeof ci->dimm[d].sbe);
      unixMemZero(&ci->dimm[d].mbe, sizeof ci->dimm[d].mbe);
      ci->failMask &= ~bit;
    }
    if (ci->verifyMask == 0 && ci->nrFlags == 3) {
      ci->nrFlags = 0;
      for (uint32_t o = 0; o < NUM_CARTS; o++)
        if (o != c) QueueCartEvent(EV_SOFTRD, o);
    } else {
      ci->verifyMask = 0;
    }
  }
}

static void RunMemAction(uint32_t action, MhpEvent *ev) {
  switch (action) {
  case MA_C5Add: C5Add(); break;
  case MA_C5UA:
    gMhpInfo.flags |= MHP_FLAG_USER_VERIFY;
    for (uint32_t c = 0; c < NUM_CARTS; c++) MhpLED(2, 0, c, 0);
    MhpRebuild(1, -1);
    break;
  case MA_C5Dis:
    SetNmiGen(0);
    MajorAlert(ev);
    MhpRequestSmbiosUpdate(5, 0);
    break;
  case MA_DoNothing: break;
  case MA_NmiAction: NmiAction(ev); break;
  case MA_C4Id: PowerLedAllBut(1, (uint32_t)gMhpInfo.curCart); break;
  case MA_C4Enb:
    if (ev->cart < NUM_CARTS) {
      MhpLED(2, 0, ev->cart, 0);
      MhpRebuild(1, (int32_t)ev->cart);
    }
    break;
  case MA_C4CMem:
    if (ev->cart < NUM_CARTS && MhpCartPoweredOffOrEmpty(ev->cart)) break;
    NmiAction(ev);
    break;
  case MA_InId:
    /* No new memory means nothing to verify, so the verify-done event is queued at once. */
    if (gMhpInfo.alphaTop == gMhpInfo.pendingTop) {
      QueueMemEvent(EV_VD, NO_CART);
    } else {
      VerifyNewMemIntGen(1);
      MhpVerify(1);
    }
    break;
  case MA_InVnDis: InVnDis(ev); break;
  case MA_VnVd: VnVd(ev); break;
  case MA_RbRd: {
    int32_t cur = gMhpInfo.curCart;
    MhpRebuild(4, cur);
    if (gMhpInfo.flags & MHP_FLAG_USER_VERIFY) {
      for (uint32_t c = 0; c < NUM_CARTS; c++) {
        MhpCartInfo *ci = &gMhpInfo.cart[c];
        ci->verifyMask = 0;
        if (ci->failMask) {
          /* Saved before it is zeroed, because MA_VrDis puts these bits back if the verify is cut
             short. */
          ci->savedErrEnable = F1R32(RISER(c) + R1_ERR_DISABLE);
          F1W32(RISER(c) + R1_ERR_DISABLE, 0);
        }
      }
    } else {
      MhpVerifyMode(1, (uint32_t)cur);
    }
    MhpVerify(1);
    break;
  }
  case MA_RbDis: RbDis(ev); break;
  case MA_VrVd: VrVd(ev); break;
  case MA_VrDis:
    if (gMhpInfo.flags & MHP_FLAG_USER_VERIFY) {
      RbDis(ev);
      for (uint32_t c = 0; c < NUM_CARTS; c++) {
        MhpCartInfo *ci = &gMhpInfo.cart[c];
        if (!ci->failMask) continue;
        /* Combining both values keeps bits that were set while the verify ran. */
        uint32_t v = ci->savedErrEnable | F1R32(RISER(c) + R1_ERR_DISABLE);
        F1W32(RISER(c) + R1_ERR_DISABLE, v);
        ci->savedErrEnable = v;
      }
    }
    break;
  default: break;
  }
}

uint32_t ProcessMemEvent(MhpEvent *ev) {
  uint32_t state = gMhpInfo.memState;
  /* Guards the table index; an event or state outside the table leaves the state as it is. */
  if (ev->code < EV_VD || ev->code > EV_CMEM || state >= MS_COUNT) return state;
  const MhpTransition *t = &memStateTable[state * MEM_EVENTS + (ev->code - EV_VD)];
  if (t->action == 0) return state;
  RunMemAction(t->action, ev);
  /* Stored after the action, so code run by the action still sees the old state. */
  gMhpInfo.memState = t->next;
  if (gMhpInfo.flags & MHP_FLAG_SMBIOS_DIRTY)
    UpdateSMBIOSTableMemRecs(gMhpInfo.smbiosCart, gMhpInfo.smbiosDimm);
  return t->next;
}

void DiscoverMemoryState(void) {
  gMhpInfo.memState = MS_C5;
  uint32_t inService = 0;
  for (uint32_t c = 0; c < NUM_CARTS; c++) {
    gMhpInfo.cart[c].state = DiscoverCartState(c);
    if (gMhpInfo.cart[c].state == CS_LRV || gMhpInfo.cart[c].state == CS_UAR) inService++;
  }
  PollReadSPDAllCartridges();
  CheckDimmConfiguration(0, 1);
  /* At least five cartridges in service are needed to stay in MS_C5. The two calls above run
     before this decision, with MS_C5 set. */
  if (inService <= 4) gMhpInfo.memState = MS_C4;
}
