/* The cartridge state machine: one table-driven machine per cartridge, 26 states by 16 events. */
#include "zmhp_core.h"
#include "zmhp_tables.h"

/* Moves each cartridge through power-up, SPD reading, enabling, failure and removal.
   ProcessCartridgeEvent looks up the pair (state, event) in cartStateTable, runs the handler named
   there and then stores the next state, so a handler still sees the old state. Handlers set LEDs,
   power and alerts directly but leave follow-up work to queued events, which return through the
   same table; codes from 16 up are ignored here. Cartridges tell each other of lost and regained
   redundancy by SoftNr and SoftRd events, latched in nrFlags and counted in softNrCount.
   previousCAState keeps the LED code to put back when an unlocked cartridge is locked again. */
uint32_t previousCAState[NUM_CARTS];

/* How often LrvSoftRd may put a SoftRd back while a cartridge stays redundant: the SoftNr it
 * waits for is normally queued ahead of it, so a few rounds suffice. */
#define SOFTRD_MAX_ROUNDS 8
/* Rounds used since the cartridge's last SoftNr. Only IncSoftNr sets this back to 0, so once the
   rounds are spent, further SoftRds in CS_LRV are dropped until another SoftNr arrives. */
static uint32_t softRdRounds[NUM_CARTS];

/* Places an entry at state * CART_EVENTS + event, the same formula ProcessCartridgeEvent uses:
   CS_LNR (1) with EV_SOFTRD (11) lands at 1 * 16 + 11 = 27. */
#define T(s, e, a, n) [(s) * CART_EVENTS + (e)] = {(a), (n)}
/* Pairs without a row are zero-filled, and action 0 means the event is ignored and the state kept.
   A pair that should change state without other work therefore needs CA_DoNothing, not a missing
   row. CS_NMI has no rows, so no event leads out of it. */
const MhpTransition cartStateTable[CS_COUNT * CART_EVENTS] = {
    T(CS_LRV, EV_PIRNULK, CA_LrvPirnUlk, CS_UPD),
    T(CS_LRV, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_LRV, EV_PF, CA_LrvPf, CS_PFD),
    T(CS_LRV, EV_CF, CA_HandleCf, CS_LCF),
    T(CS_LRV, EV_CFS, CA_LrvCfs, CS_LPDF),
    T(CS_LRV, EV_SOFTRD, CA_LrvSoftRd, CS_LRV),
    T(CS_LRV, EV_SOFTNR, CA_IncSoftNr, CS_LNR),
    T(CS_LRV, EV_DIMMER, CA_HandleDimmEr, CS_LRV),

    T(CS_LNR, EV_PIRNULK, CA_LnrPirnUlk, CS_UNR),
    T(CS_LNR, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_LNR, EV_PF, CA_NmiAction, CS_NMI),
    T(CS_LNR, EV_CF, CA_HandleCf, CS_LNR),
    T(CS_LNR, EV_CFS, CA_NmiAction, CS_NMI),
    T(CS_LNR, EV_SOFTRD, CA_DecSoftNr, CS_LRV),
    T(CS_LNR, EV_SOFTNR, CA_IncSoftNr, CS_LNR),
    T(CS_LNR, EV_DIMMER, CA_HandleDimmEr, CS_LNR),

    T(CS_UNR, EV_PIRNLCK, CA_UnrPirnLck, CS_LNR),
    T(CS_UNR, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_UNR, EV_PF, CA_NmiAction, CS_NMI),
    T(CS_UNR, EV_CF, CA_UnrUarCf, CS_UNR),
    T(CS_UNR, EV_CFS, CA_NmiAction, CS_NMI),
    T(CS_UNR, EV_SOFTRD, CA_DecSoftNr, CS_UAR),
    T(CS_UNR, EV_SOFTNR, CA_IncSoftNr, CS_UNR),
    T(CS_UNR, EV_DIMMER, CA_HandleDimmEr, CS_UNR),

    T(CS_UPD, EV_PIRNLCK, CA_DoNothing, CS_LPD),
    T(CS_UPD, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_UPD, EV_PF, CA_UpdPf, CS_UOFF),
    T(CS_UPD, EV_CF, CA_HandleCf, CS_UPD),
    T(CS_UPD, EV_CFS, CA_HandleCf, CS_UPD),
    T(CS_UPD, EV_PD, CA_UpdPd, CS_UOFF),
    T(CS_UPD, EV_SOFTNR, CA_IncSoftNr, CS_UPD),
    T(CS_UPD, EV_DIMMER, CA_HandleDimmEr, CS_UPD),
    T(CS_UPD, EV_VD, CA_DoNothing, CS_UPD),

    T(CS_LPD, EV_PIRNULK, CA_DoNothing, CS_UPD),
    T(CS_LPD, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_LPD, EV_PF, CA_LpdPf, CS_PFD),
    T(CS_LPD, EV_CF, CA_HandleCf, CS_LPD),
    T(CS_LPD, EV_CFS, CA_HandleCf, CS_LPDF),
    T(CS_LPD, EV_PD, CA_LpdPd, CS_LPU),
    T(CS_LPD, EV_SOFTNR, CA_IncSoftNr, CS_LPD),
    T(CS_LPD, EV_DIMMER, CA_HandleDimmEr, CS_LPD),

    T(CS_LPDF, EV_PIRNULK, CA_DoNothing, CS_UPD),
    T(CS_LPDF, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_LPDF, EV_PF, CA_LpdPf, CS_PFD),
    T(CS_LPDF, EV_CF, CA_DoNothing, CS_LPDF),
    T(CS_LPDF, EV_CFS, CA_DoNothing, CS_LPDF),
    T(CS_LPDF, EV_PD, CA_UpdPd, CS_PFD),
    T(CS_LPDF, EV_SOFTNR, CA_IncSoftNr, CS_LPDF),
    T(CS_LPDF, EV_DIMMER, CA_HandleDimmEr, CS_LPDF),
    T(CS_LPDF, EV_VD, CA_DoNothing, CS_LPDF),

    T(CS_UOFF, EV_PIRNLCK, CA_UoffPirnLck, CS_LPU),
    T(CS_UOFF, EV_IRSRM, CA_IrsRm, CS_GONE),
    T(CS_UOFF, EV_PF, CA_DoNothing, CS_UOFF),
    T(CS_UOFF, EV_SOFTNR, CA_IncSoftNr, CS_UOFF),

    T(CS_LOFF, EV_PIRNULK, CA_DoNothing, CS_UOFF),
    T(CS_LOFF, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_LOFF, EV_SOFTNR, CA_IncSoftNr, CS_LOFF),

    T(CS_UPU, EV_PIRNLCK, CA_DoNothing, CS_LPU),
    T(CS_UPU, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_UPU, EV_PF, CA_HandlePf, CS_UOFF),
    T(CS_UPU, EV_CF, CA_HandleCfs, CS_UPUF),
    T(CS_UPU, EV_CFS, CA_HandleCfs, CS_UPUF),
    T(CS_UPU, EV_PU, CA_PowerDownCart, CS_UPD),
    T(CS_UPU, EV_SOFTNR, CA_IncSoftNr, CS_UPU),

    T(CS_LPU, EV_PIRNULK, CA_MinorAlert, CS_UPU),
    T(CS_LPU, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_LPU, EV_PF, CA_HandlePf, CS_PFD),
    T(CS_LPU, EV_CF, CA_HandleCf, CS_LPUF),
    T(CS_LPU, EV_CFS, CA_HandleCf, CS_LPUF),
    T(CS_LPU, EV_PU, CA_LpuPu, CS_LRD),
    T(CS_LPU, EV_PD, CA_LpuPd, CS_LOFF),
    T(CS_LPU, EV_SOFTNR, CA_IncSoftNr, CS_LPU),

    T(CS_LPUF, EV_PIRNULK, CA_MinorAlert, CS_UPUF),
    T(CS_LPUF, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_LPUF, EV_PF, CA_HandlePf, CS_PFD),
    T(CS_LPUF, EV_CF, CA_DoNothing, CS_LPUF),
    T(CS_LPUF, EV_CFS, CA_DoNothing, CS_LPUF),
    T(CS_LPUF, EV_PU, CA_PowerDownCart, CS_LPDF),
    T(CS_LPUF, EV_SOFTNR, CA_IncSoftNr, CS_LPUF),

    T(CS_UPUF, EV_PIRNLCK, CA_MinorAlert, CS_LPUF),
    T(CS_UPUF, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_UPUF, EV_PF, CA_HandlePf, CS_UOFF),
    T(CS_UPUF, EV_CF, CA_DoNothing, CS_UPUF),
    T(CS_UPUF, EV_CFS, CA_DoNothing, CS_UPUF),
    T(CS_UPUF, EV_PU, CA_PowerDownCart, CS_UPD),
    T(CS_UPUF, EV_SOFTNR, CA_IncSoftNr, CS_UPUF),

    T(CS_LRD, EV_PIRNULK, CA_DoNothing, CS_URD),
    T(CS_LRD, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_LRD, EV_PF, CA_HandlePf, CS_PFD),
    T(CS_LRD, EV_CF, CA_HandleCfs, CS_LPDF),
    T(CS_LRD, EV_CFS, CA_HandleCfs, CS_LPDF),
    T(CS_LRD, EV_PD, CA_DoNothing, CS_LOFF),
    T(CS_LRD, EV_IICRD, CA_LspdIicrd, CS_LRD),
    T(CS_LRD, EV_DONE, CA_LspdDone, CS_LRS),
    T(CS_LRD, EV_SOFTNR, CA_IncSoftNr, CS_LRD),

    T(CS_URD, EV_PIRNLCK, CA_DoNothing, CS_LRD),
    T(CS_URD, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_URD, EV_PF, CA_HandlePf, CS_UOFF),
    T(CS_URD, EV_CF, CA_HandleCfs, CS_UPD),
    T(CS_URD, EV_CFS, CA_HandleCfs, CS_UPD),
    T(CS_URD, EV_PD, CA_DoNothing, CS_UOFF),
    T(CS_URD, EV_IICRD, CA_PowerDownCart, CS_UPD),
    T(CS_URD, EV_DONE, CA_PowerDownCart, CS_UPD),
    T(CS_URD, EV_SOFTNR, CA_IncSoftNr, CS_URD),

    T(CS_LRS, EV_PIRNULK, CA_DoNothing, CS_URS),
    T(CS_LRS, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_LRS, EV_PF, CA_HandlePf, CS_LRSPF),
    T(CS_LRS, EV_CF, CA_HandleCf, CS_LRSF),
    T(CS_LRS, EV_CFS, CA_HandleCf, CS_LRSF),
    T(CS_LRS, EV_SOFTNR, CA_IncSoftNr, CS_LRS),
    T(CS_LRS, EV_RSYNC, CA_LrsRsync, CS_LRB),

    T(CS_URS, EV_PIRNLCK, CA_DoNothing, CS_LRS),
    T(CS_URS, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_URS, EV_PF, CA_HandlePf, CS_URSPF),
    T(CS_URS, EV_CF, CA_HandleCf, CS_URSF),
    T(CS_URS, EV_CFS, CA_HandleCf, CS_URSF),
    T(CS_URS, EV_SOFTNR, CA_IncSoftNr, CS_URS),
    T(CS_URS, EV_RSYNC, CA_PowerDownCart, CS_UPD),

    T(CS_LRSF, EV_PIRNULK, CA_DoNothing, CS_URSF),
    T(CS_LRSF, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_LRSF, EV_PF, CA_HandlePf, CS_LRSPF),
    T(CS_LRSF, EV_CF, CA_DoNothing, CS_LRSF),
    T(CS_LRSF, EV_CFS, CA_DoNothing, CS_LRSF),
    T(CS_LRSF, EV_SOFTNR, CA_IncSoftNr, CS_LRSF),
    T(CS_LRSF, EV_RSYNC, CA_PowerDownCart, CS_LPDF),

    T(CS_URSF, EV_PIRNLCK, CA_DoNothing, CS_LRSF),
    T(CS_URSF, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_URSF, EV_PF, CA_HandlePf, CS_URSPF),
    T(CS_URSF, EV_CF, CA_DoNothing, CS_URSF),
    T(CS_URSF, EV_CFS, CA_DoNothing, CS_URSF),
    T(CS_URSF, EV_SOFTNR, CA_IncSoftNr, CS_URSF),
    T(CS_URSF, EV_RSYNC, CA_PowerDownCart, CS_UPD),

    T(CS_LRSPF, EV_PIRNULK, CA_DoNothing, CS_URSPF),
    T(CS_LRSPF, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_LRSPF, EV_PF, CA_DoNothing, CS_LRSPF),
    T(CS_LRSPF, EV_CF, CA_DoNothing, CS_LRSPF),
    T(CS_LRSPF, EV_CFS, CA_DoNothing, CS_LRSPF),
    T(CS_LRSPF, EV_SOFTNR, CA_IncSoftNr, CS_LRSPF),
    T(CS_LRSPF, EV_RSYNC, CA_DoNothing, CS_PFD),

    T(CS_URSPF, EV_PIRNLCK, CA_DoNothing, CS_LRSPF),
    T(CS_URSPF, EV_IRSRM, CA_IrsRm, CS_GONE),
    T(CS_URSPF, EV_PF, CA_DoNothing, CS_URSPF),
    T(CS_URSPF, EV_CF, CA_DoNothing, CS_URSPF),
    T(CS_URSPF, EV_CFS, CA_DoNothing, CS_URSPF),
    T(CS_URSPF, EV_SOFTNR, CA_IncSoftNr, CS_URSPF),
    T(CS_URSPF, EV_RSYNC, CA_DoNothing, CS_UOFF),

    T(CS_GONE, EV_IRSIN, CA_GoneIrsIn, CS_UOFF),
    T(CS_GONE, EV_PF, CA_DoNothing, CS_GONE),
    T(CS_GONE, EV_SOFTNR, CA_IncSoftNr, CS_GONE),
    T(CS_GONE, EV_RSYNC, CA_DoNothing, CS_GONE),

    T(CS_UAR, EV_PIRNLCK, CA_UarPirnLck, CS_LRV),
    T(CS_UAR, EV_IRSRM, CA_NmiAction, CS_NMI),
    T(CS_UAR, EV_PF, CA_UarPf, CS_UOFF),
    T(CS_UAR, EV_CF, CA_UnrUarCf, CS_UAR),
    T(CS_UAR, EV_CFS, CA_UarCfs, CS_UPD),
    T(CS_UAR, EV_SOFTRD, CA_DecSoftNr, CS_UAR),
    T(CS_UAR, EV_SOFTNR, CA_IncSoftNr, CS_UNR),
    T(CS_UAR, EV_DIMMER, CA_HandleDimmEr, CS_UAR),

    T(CS_LRB, EV_PIRNULK, CA_LrbPirnUlk, CS_UPD),
    T(CS_LRB, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_LRB, EV_PF, CA_LcfPf, CS_PFD),
    T(CS_LRB, EV_CF, CA_LrbCfs, CS_LPDF),
    T(CS_LRB, EV_CFS, CA_LrbCfs, CS_LPDF),
    T(CS_LRB, EV_SOFTNR, CA_IncSoftNr, CS_LRB),
    T(CS_LRB, EV_DIMMER, CA_HandleDimmEr, CS_LRB),
    T(CS_LRB, EV_VD, CA_LrbVd, CS_LRV),

    T(CS_LCF, EV_PIRNULK, CA_LcfPirnUlk, CS_UPD),
    T(CS_LCF, EV_IRSRM, CA_IllegalIrsRm, CS_NMI),
    T(CS_LCF, EV_PF, CA_LcfPf, CS_PFD),
    T(CS_LCF, EV_CF, CA_DoNothing, CS_LCF),
    T(CS_LCF, EV_CFS, CA_LrvCfs, CS_LPDF),
    T(CS_LCF, EV_SOFTNR, CA_IncSoftNr, CS_LCF),
    T(CS_LCF, EV_DIMMER, CA_HandleDimmEr, CS_LCF),

    T(CS_PFD, EV_PIRNLCK, CA_DoNothing, CS_PFD),
    T(CS_PFD, EV_PIRNULK, CA_DoNothing, CS_PFD),
    T(CS_PFD, EV_IRSRM, CA_IrsRm, CS_GONE),
    T(CS_PFD, EV_SOFTNR, CA_IncSoftNr, CS_PFD),
};
#undef T

/* ---- Shared steps ---- */

void QueueCartEvent(uint32_t code, uint32_t c) {
  MhpEvent e;
  /* Leaves dimm, address and alert at 0, since the handlers pass the event on to the alert code
     and would otherwise hand it stack contents. */
  unixMemZero(&e, sizeof e);
  e.code = code;
  e.cart = c;
  InsertEventQueue(&e);
}

static void Alert(MhpEvent *ev) { MajorAlert(ev); }

/* Both numbers are 1-based, and SmbiosUpdateCart passes 0 as the DIMM when no single one is meant.
   There is one slot for the request, so a second call before the update runs replaces the first. */
void MhpRequestSmbiosUpdate(int32_t cart1, int32_t dimm1) {
  gMhpInfo.smbiosCart = cart1;
  gMhpInfo.smbiosDimm = dimm1;
  gMhpInfo.flags |= MHP_FLAG_SMBIOS_DIRTY;
}

static void SmbiosUpdateCart(uint32_t c) { MhpRequestSmbiosUpdate((int32_t)c + 1, 0); }

static void PowerOff(uint32_t c) { MhpPowerCart(0, c); }

/* Bit 0 of nrFlags is a latch: the other cartridges get one SoftNr when it is first set, however
   many faults follow. The reasons (2 for a DIMM, 4 for a cartridge fault, 0 for none) pile up
   beside it. A first CF on cartridge 2 queues SoftNr for 0, 1, 3 and 4 and leaves nrFlags at 5; a
   second CF queues nothing. */
void SendSoftNr(uint32_t c, uint32_t reason) {
  MhpCartInfo *ci = &gMhpInfo.cart[c];
  if (!(ci->nrFlags & 1)) {
    ci->nrFlags |= 1;
    for (uint32_t o = 0; o < NUM_CARTS; o++)
      if (o != c) QueueCartEvent(EV_SOFTNR, o);
  }
  ci->nrFlags |= reason;
}

static void IncSoftNr(uint32_t c) {
  gMhpInfo.cart[c].softNrCount += 1;
  softRdRounds[c] = 0;
}

/* The table moves the state on a SoftRd even if other cartridges are still missing, so this puts
   the state right through a new SoftNr. With a count of 2 in CS_LNR: 2 becomes 1, a SoftNr is
   queued, the count drops to 0 and the state goes to CS_LRV; the queued SoftNr then restores
   CS_LNR and a count of 1. Without the second decrement the count would end at 2. */
static void DecSoftNr(uint32_t c) {
  MhpCartInfo *ci = &gMhpInfo.cart[c];
  if (ci->softNrCount > 0) ci->softNrCount -= 1;
  if (ci->softNrCount > 0) {
    /* Still not redundant: the queued SoftNr counts up again and moves the state back. */
    QueueCartEvent(EV_SOFTNR, c);
    ci->softNrCount -= 1;
  }
}

/* Takes the cartridge's new (3) and upgrade (4) DIMMs out of the bank counts that
   CheckDimmConfiguration made. The tests for > 0 keep the unsigned counts from wrapping. Pipelined
   mode is requested only when no bank is left with 1 to 3 upgraded DIMMs; counts of 0, 4 and 5 do
   not hold it back. */
static void PowerDownAdjustHotPlugDimmInfo(uint32_t c) {
  MhpCartInfo *ci = &gMhpInfo.cart[c];
  for (uint32_t k = 0; k < NUM_DIMMS; k++) {
    if (ci->dimm[k].status == 3 && gMhpInfo.bank[k].newCount > 0) gMhpInfo.bank[k].newCount--;
    if (ci->dimm[k].status == 4 && gMhpInfo.bank[k].upgradeCount > 0)
      gMhpInfo.bank[k].upgradeCount--;
  }
  int upgrading = 0;
  for (uint32_t k = 0; k < NUM_DIMMS; k++)
    if (gMhpInfo.bank[k].upgradeCount >= 1 && gMhpInfo.bank[k].upgradeCount <= 3) upgrading = 1;
  if (!upgrading) MhpPipelinedMode(1);
  gMhpInfo.pendingTop = 0;
}

void NmiAction(MhpEvent *ev) {
  uint32_t c = ev->cart;
  switch (ev->code) {
  case EV_PF:
    MhpLED(0, 0, c, 0);
    MhpLED(2, 1, c, 0);
    break;
  case EV_CF:
  case EV_CFS:
  case EV_CMEM:
    /* NO_CART is no index, so the LED is skipped for an event without a cartridge, while the alert
       below is still raised. */
    if (c != NO_CART) MhpLED(1, 1, c, 0);
    break;
  case EV_DIMMER:
    if (gMhpInfo.systemType == 2) MhpLED(1, 1, c, 0);
    MhpLED(1, 2, c, ev->dimm);
    break;
  default: break;
  }
  Alert(ev);
}

static void HandleDimmEr(MhpEvent *ev) {
  uint32_t c = ev->cart, d = ev->dimm;
  /* Guards the shift and the LED call below against a DIMM number that names no socket. */
  if (d >= NUM_DIMMS) return;
  MhpCartInfo *ci = &gMhpInfo.cart[c];
  uint32_t bit = 1u << d;
  /* Recorded before the early return, so a DIMM already marked as failed or degraded still shows
     up in verifyMask. */
  if (gMhpInfo.flags & MHP_FLAG_USER_VERIFY) ci->verifyMask |= bit;
  if ((ci->failMask | ci->degradeMask) & bit) return;
  uint16_t refTop = (uint16_t)(gMhpInfo.alphaRegs[202] | (gMhpInfo.alphaRegs[203] << 8));
  /* Decides whether redundancy is lost. With refTop 0x1000, address 0x80000000 gives 0x1000, which
     is not above it, so the DIMM fails and the other cartridges are told. Address 0x80080000 gives
     0x1001, so the DIMM is only marked degraded and no SoftNr goes out. */
  if ((ev->address >> 19) > refTop) {
    ci->degradeMask |= bit;
  } else {
    SendSoftNr(c, 2);
    ci->failMask |= bit;
  }
  if (gMhpInfo.systemType == 2) MhpLED(1, 1, c, 0);
  MhpLED(1, 2, c, d);
  Alert(ev);
  MhpRequestSmbiosUpdate((int32_t)c + 1, (int32_t)d + 1);
}

static void HandleCf(MhpEvent *ev) {
  MhpLED(1, 1, ev->cart, 0);
  SendSoftNr(ev->cart, 4);
  Alert(ev);
}

static void HandleCfs(MhpEvent *ev) {
  HandleCf(ev);
  PowerOff(ev->cart);
}

static void HandlePf(MhpEvent *ev) {
  PowerDownAdjustHotPlugDimmInfo(ev->cart);
  MhpLED(0, 0, ev->cart, 0);
  MhpLED(2, 1, ev->cart, 0);
  Alert(ev);
}

static void LrvPf(MhpEvent *ev) {
  HandlePf(ev);
  SendSoftNr(ev->cart, 4);
  /* EV_DIS is 20, beyond CART_EVENTS, so it is not meant for this table: ProcessCartridgeEvent
     would leave the state alone. */
  QueueCartEvent(EV_DIS, ev->cart);
  SmbiosUpdateCart(ev->cart);
}

static void LrvCfs(MhpEvent *ev) {
  HandleCfs(ev);
  QueueCartEvent(EV_DIS, ev->cart);
}

static void UpdPd(MhpEvent *ev) {
  PowerDownAdjustHotPlugDimmInfo(ev->cart);
  MhpLED(0, 0, ev->cart, 0);
  SmbiosUpdateCart(ev->cart);
}

/* Starts powering up a locked cartridge. It records the cartridge in curCart first, because later
   events that carry NO_CART are assigned to that one. The cartridge LED is set before the loop so
   that a DIMM already marked bad can override it on system type 2. */
static void UoffPirnLck(MhpEvent *ev) {
  uint32_t c = ev->cart;
  MhpCartInfo *ci = &gMhpInfo.cart[c];
  gMhpInfo.curCart = (int32_t)c;
  MhpLED(3, 0, c, 0);
  MhpLED(3, 1, c, 0);
  for (uint32_t d = 0; d < NUM_DIMMS; d++) {
    if ((ci->failMask | ci->degradeMask) & (1u << d)) {
      MhpLED(1, 2, c, d);
      if (gMhpInfo.systemType == 2) MhpLED(1, 1, c, 0);
    } else {
      MhpLED(3, 2, c, d);
    }
  }
  Alert(ev);
  /* With this status bit set, power is not applied. The table still moves to CS_LPU, where the
     queued EV_PF leads on to CS_PFD. */
  if (F0R16(F0_CART_STATUS(c)) & 0x10)
    QueueCartEvent(EV_PF, c);
  else
    MhpPowerCart(1, c);
}

static void IrsRmAction(MhpEvent *ev) {
  uint32_t c = ev->cart;
  MhpCartInfo *ci = &gMhpInfo.cart[c];
  unixMemZero(ci->dimm, sizeof ci->dimm);
  ci->dimmCount = 0;
  ci->failMask = 0;
  ci->degradeMask = 0;
  MhpLED(0, 1, c, 0);
  unixMemZero(ci->linkErr, sizeof ci->linkErr);
  /* Drops the fault reasons 2 and 4 but keeps bit 0. The other cartridges still count this one as
     missing, and LrbVd releases them only if nrFlags is exactly 1: a value of 5 becomes 1 here. */
  ci->nrFlags &= ~6u;
  Alert(ev);
  SmbiosUpdateCart(c);
}

/* Runs on each EV_IICRD while the SPD data comes in. A ReadSPD result other than 0 or 1 just
   returns, and the state stays CS_LRD for the next EV_IICRD. On 0 the DIMMs are classified: an
   empty or faulty set is powered off, and a good one queues EV_DONE, which leads to programming. */
static void LspdIicrd(MhpEvent *ev) {
  uint32_t c = ev->cart;
  MhpCartInfo *ci = &gMhpInfo.cart[c];
  int r = ReadSPD(c, ev->alert, ci);
  if (r == 1) {
    MhpEvent cf;
    unixMemZero(&cf, sizeof cf);
    cf.code = EV_CF;
    cf.cart = c;
    cf.alert = MHP_ALERT_SPD_READ_FAILED;
    ev->alert = MHP_ALERT_SPD_READ_FAILED;
    /* In CS_LRD the table answers this EV_CF with HandleCfs, so the power-off after a failed read
       happens there and not here. */
    InsertEventQueue(&cf);
    return;
  }
  if (r != 0) return;
  CheckDimmConfiguration(c, 0);
  if (ci->dimmCount == 0) {
    PowerOff(c);
    return;
  }
  int faults = 0;
  for (uint32_t d = 0; d < NUM_DIMMS; d++) {
    /* The statuses are read again here, as each faulty DIMM gets an alert of its own, with its
       status as the alert code. */
    if (MhpDimmStatusIsFault(ci->dimm[d].status)) {
      ev->dimm = d;
      ev->alert = ci->dimm[d].status;
      Alert(ev);
      faults = 1;
    }
  }
  if (faults)
    PowerOff(c);
  else
    QueueCartEvent(EV_DONE, c);
}

/* The abort, called with wait set, comes before the power-off so that the command is stopped while
   the cartridge still has power. */
static void AbortOffDis(MhpEvent *ev, uint32_t mask, int attention) {
  AbortCmdX(ev->cart, mask, 1);
  if (attention) MhpLED(1, 1, ev->cart, 0);
  PowerOff(ev->cart);
  QueueCartEvent(EV_DIS, ev->cart);
  Alert(ev);
}

/* Ends the return to service. A SoftNr counted in the meantime is queued again and taken off the
   count, because the table now goes to CS_LRV and the repeat must carry it on to CS_LNR. SoftRds
   go out only without failed DIMMs and with nrFlags at 1; after a cartridge fault the value is 5,
   and the others keep counting this one as missing until it has been removed. */
static void LrbVd(MhpEvent *ev) {
  uint32_t c = ev->cart;
  MhpCartInfo *ci = &gMhpInfo.cart[c];
  if (ci->softNrCount > 0) {
    QueueCartEvent(EV_SOFTNR, c);
    ci->softNrCount--;
  }
  if (ci->failMask == 0 && ci->nrFlags == 1) {
    ci->nrFlags = 0;
    for (uint32_t o = 0; o < NUM_CARTS; o++)
      if (o != c) QueueCartEvent(EV_SOFTRD, o);
  }
  ev->alert = 0;
  Alert(ev);
  SmbiosUpdateCart(c);
}

/* The cartridge actions of the state-transition table, one handler each, in the order of
 * ZMHP_CART_ACTIONS (zmhp_tables.h). */
static void CaNmiAction(MhpEvent *ev) { NmiAction(ev); }
static void CaHandleDimmEr(MhpEvent *ev) { HandleDimmEr(ev); }
static void CaHandleCf(MhpEvent *ev) { HandleCf(ev); }
static void CaHandleCfs(MhpEvent *ev) { HandleCfs(ev); }
static void CaHandlePf(MhpEvent *ev) { HandlePf(ev); }
static void CaIllegalIrsRm(MhpEvent *ev) {
  ev->alert = MHP_ALERT_NOT_REDUNDANT;
  NmiAction(ev);
}
static void CaMinorAlert(MhpEvent *ev) { MinorAlert(ev); }
static void CaPowerDownCart(MhpEvent *ev) { PowerOff(ev->cart); }
static void CaDoNothing(MhpEvent *ev) { (void)ev; }
static void CaIncSoftNr(MhpEvent *ev) { IncSoftNr(ev->cart); }
static void CaDecSoftNr(MhpEvent *ev) { DecSoftNr(ev->cart); }
/* Reason 0 sets just the latch, so a healthy cartridge that was unlocked and locked again has
   nrFlags 1 and can release the others in LrbVd without being removed. */
static void CaLrvPirnUlk(MhpEvent *ev) {
  uint32_t c = ev->cart;
  AbortCmdX(c, 7, 1);
  PowerOff(c);
  SendSoftNr(c, 0);
  QueueCartEvent(EV_DIS, c);
  Alert(ev);
}
static void CaLrvPf(MhpEvent *ev) { LrvPf(ev); }
static void CaLrvCfs(MhpEvent *ev) { LrvCfs(ev); }
/* Here the SoftRd has overtaken its SoftNr. Requeuing lets the SoftNr move the state to CS_LNR
   first, where the SoftRd can be counted. */
static void CaLrvSoftRd(MhpEvent *ev) {
  uint32_t c = ev->cart;
  if (softRdRounds[c] < SOFTRD_MAX_ROUNDS) {
    softRdRounds[c]++;
    QueueCartEvent(EV_SOFTRD, c);
  }
}
static void CaLnrPirnUlk(MhpEvent *ev) {
  uint32_t c = ev->cart;
  MhpBuzzer(1, c);
  /* Keeps what MhpLED returns; CaUnrPirnLck hands it back as the LED code when the cartridge is
     locked again. */
  previousCAState[c] = MhpLED(2, 1, c, 0);
  ev->alert = MHP_ALERT_NOT_REDUNDANT;
  Alert(ev);
}
static void CaUnrPirnLck(MhpEvent *ev) {
  uint32_t c = ev->cart;
  MhpBuzzer(0, c);
  MhpLED(previousCAState[c], 1, c, 0);
  ev->alert = MHP_ALERT_CLEARED;
  Alert(ev);
}
static void CaUarPirnLck(MhpEvent *ev) { CaUnrPirnLck(ev); }
static void CaUnrUarCf(MhpEvent *ev) {
  /* The cartridge is unlocked, so its LED is left alone for now. Locking it will then show code 1,
     the code HandleCf sets at once on a locked cartridge. */
  previousCAState[ev->cart] = 1;
  SendSoftNr(ev->cart, 4);
  Alert(ev);
}
static void CaUarPf(MhpEvent *ev) {
  /* The buzzer must stop here: the state goes to CS_UOFF, whose lock handler, unlike that of
     CS_UAR, does not silence it. */
  MhpBuzzer(0, ev->cart);
  LrvPf(ev);
}
static void CaUarCfs(MhpEvent *ev) {
  MhpBuzzer(0, ev->cart);
  LrvCfs(ev);
}
static void CaUpdPd(MhpEvent *ev) { UpdPd(ev); }
static void CaUpdPf(MhpEvent *ev) {
  uint32_t c = ev->cart;
  HandlePf(ev);
  SmbiosUpdateCart(c);
}
static void CaLpdPf(MhpEvent *ev) { CaUpdPf(ev); }
/* The cartridge is already locked, so no lock event will follow to start it. After the power-down
   work it goes straight through the power-up steps, and the table moves it to CS_LPU. */
static void CaLpdPd(MhpEvent *ev) {
  UpdPd(ev);
  UoffPirnLck(ev);
}
static void CaUoffPirnLck(MhpEvent *ev) { UoffPirnLck(ev); }
static void CaIrsRm(MhpEvent *ev) { IrsRmAction(ev); }
/* Starts the SPD read that later EV_IICRD events continue in LspdIicrd. If MhpPowerCart fails, the
   state still becomes CS_LRD, where the queued EV_CFS powers the cartridge off. */
static void CaLpuPu(MhpEvent *ev) {
  uint32_t c = ev->cart;
  if (MhpPowerCart(4, c) != 0) {
    QueueCartEvent(EV_CFS, c);
    return;
  }
  gMhpInfo.cart[c].spdState = 0x10000;
  ReadSPD(c, 0, &gMhpInfo.cart[c]);
}
static void CaLpuPd(MhpEvent *ev) {
  MhpLED(0, 0, ev->cart, 0);
  MhpLED(2, 1, ev->cart, 0);
  /* Makes the alert code see a power fault. The transition was chosen before the handler ran, so
     the next state is still CS_LOFF. */
  ev->code = EV_PF;
  Alert(ev);
}
static void CaLspdIicrd(MhpEvent *ev) { LspdIicrd(ev); }
static void CaLspdDone(MhpEvent *ev) { MhpProgramMrm(ev->cart); }
static void CaLrsRsync(MhpEvent *ev) {
  QueueCartEvent(EV_ENB, ev->cart);
  SmbiosUpdateCart(ev->cart);
}
static void CaGoneIrsIn(MhpEvent *ev) {
  for (uint32_t d = 0; d < NUM_DIMMS; d++) MhpLED(0, 2, ev->cart, d);
  Alert(ev);
}
static void CaLrbPirnUlk(MhpEvent *ev) { AbortOffDis(ev, 5, 0); }
static void CaLrbCfs(MhpEvent *ev) { AbortOffDis(ev, 5, 1); }
static void CaLrbVd(MhpEvent *ev) { LrbVd(ev); }
static void CaLcfPirnUlk(MhpEvent *ev) { AbortOffDis(ev, 6, 0); }
/* No SoftNr is sent here: CS_LCF is entered through HandleCf, which has already sent it. */
static void CaLcfPf(MhpEvent *ev) {
  uint32_t c = ev->cart;
  HandlePf(ev);
  QueueCartEvent(EV_DIS, c);
}
static void CaDimmCfgFault(MhpEvent *ev) { PowerOff(ev->cart); }

#define ZMHP_CART_HANDLER(name) [CA_##name] = Ca##name,
/* Built from the same list as the CA_ numbers, so a name in ZMHP_CART_ACTIONS needs a matching Ca
   function or the build fails. */
static void (*const kCartActions[CA_Count])(MhpEvent *) = {ZMHP_CART_ACTIONS(ZMHP_CART_HANDLER)};
#undef ZMHP_CART_HANDLER

static void RunCartAction(uint32_t action, MhpEvent *ev) {
  if (action < CA_Count && kCartActions[action]) kCartActions[action](ev);
}

/* Returns the cartridge's state after the event, or CS_COUNT when no cartridge can be found. For
   NO_CART the number from curCart is written back into the event, so the handlers and alerts see a
   real index. Ignored events return the unchanged state. */
uint32_t ProcessCartridgeEvent(MhpEvent *ev) {
  if (ev->cart == NO_CART) {
    if (gMhpInfo.curCart < 0) return CS_COUNT;
    ev->cart = (uint32_t)gMhpInfo.curCart;
  }
  if (ev->cart >= NUM_CARTS) return CS_COUNT;
  uint32_t c = ev->cart;
  uint32_t state = gMhpInfo.cart[c].state;
  if (state >= CS_COUNT || ev->code >= CART_EVENTS) return state;
  const MhpTransition *t = &cartStateTable[state * CART_EVENTS + ev->code];
  if (t->action == 0) return state;
  RunCartAction(t->action, ev);
  /* Uses the c saved above and the entry already fetched, as handlers may alter the event. */
  gMhpInfo.cart[c].state = t->next;
  /* Runs after the handler and the state change, so the update finds the new state stored. */
  if (gMhpInfo.flags & MHP_FLAG_SMBIOS_DIRTY)
    UpdateSMBIOSTableMemRecs(gMhpInfo.smbiosCart, gMhpInfo.smbiosDimm);
  return t->next;
}

/* Derives the starting state from the hardware. Status bit 1 clear means CS_GONE; otherwise bit 0
   picks the locked state of each pair. Status 3 with mode 6 gives CS_LRV, status 2 with mode 6
   gives CS_UAR, and status 2 with another mode gives CS_UOFF. */
uint32_t DiscoverCartState(uint32_t c) {
  uint16_t status = F0R16(F0_CART_STATUS(c));
  if (!(status & 2)) return CS_GONE;
  if (F0R8(F0_CART_MODE(c)) == 6) return (status & 1) ? CS_LRV : CS_UAR;
  return (status & 1) ? CS_LOFF : CS_UOFF;
}
