/* Initialisation and the hand-over with the system firmware, which runs the controller while no
 * driver does: at load the driver asks for the firmware's state (warm start) or discovers it from
 * the hardware (cold start); at unload it hands its state back, section by section, over the
 * scratch registers. */
#include "zmhp_core.h"

/* Transfer control word. */
#define TW_STATUS(w) ((w) & 0xFu)
/* Only three bits belong to the section, because bit 7 is TW_END. */
#define TW_SECTION(w) (((w) >> 4) & 7u)
#define TW_END 0x80u
#define TW_COUNT(w) (((w) >> 8) & 0xFFu)
#define TW_POS(w) ((w) >> 16)
/* Status 3, section 5, count 1 and pos 2 make 0x00020153. The section mask is four bits wide and
   reaches TW_END, so callers pass a section below 8 and set the end bit apart. */
#define TW_MAKE(status, section, count, pos)                                                       \
  (((status) & 0xFu) | (((section) & 0xFu) << 4) | (((count) & 0xFFu) << 8) | ((uint32_t)(pos) << 16))

/* The low four bits say whose turn it is. The sender of data sets HS_READY, the receiver answers
   HS_TAKEN, and HS_ALL_SENT goes with TW_END. HS_REQUEST opens a fetch by the driver and
   HS_DRIVER_DONE closes a hand-over to the firmware. */
#define HS_REQUEST 1
#define HS_DRIVER_DONE 2
#define HS_READY 3
#define HS_TAKEN 4
#define HS_ALL_SENT 5

/* Waits for a running rebuild before talking to the firmware: bounded (10 s). */
#define REBUILD_WAIT_POLLS 10000
#define TABLE_BYTES (24 * 16)

/* Section 6 moves MHP_ALPHA_BLOCK_SIZE bytes from here in both directions, so the layout of this
   block is part of the exchange with the firmware. */
static uint8_t *AlphaBlock(void) { return gMhpInfo.alphaRegs; }

/* The two scratch slots of cartridge c, or 0 when it has none. */
static int Slots(uint32_t c, volatile uint8_t **first, volatile uint8_t **second) {
  /* A cartridge in mode 6 has scratch registers of its own, one in each function. */
  if (F0R8(F0_CART_MODE(c)) == 6) {
    *first = pmhp_f0 + RISER(c) + R0_SCRATCH;
    *second = pmhp_f1 + RISER(c) + R1_SCRATCH;
    return 1;
  }
  /* The shared pair A and B goes to the first cartridge not in mode 6. With cartridges 1 and 3 out
     of that mode, 1 gets the pair and 3 gets nothing. */
  for (uint32_t o = 0; o < NUM_CARTS; o++) {
    if (F0R8(F0_CART_MODE(o)) == 6) continue;
    if (o != c) return 0;
    *first = pmhp_f0 + F0_SCRATCH_A;
    *second = pmhp_f0 + F0_SCRATCH_B;
    return 1;
  }
  return 0;
}

/* Spreads the next bytes over the available slots, at most 5 * 2 * 4 = 40 per step. The last word
   is padded with zeros and counted whole, so the result is a multiple of 4; it is 0 once offset
   has reached length, which tells the caller that the section is finished. */
static uint32_t PutData(const uint8_t *data, uint32_t length, uint32_t offset) {
  uint32_t placed = 0;
  for (uint32_t c = 0; c < NUM_CARTS && offset + placed < length; c++) {
    volatile uint8_t *s[2];
    if (!Slots(c, &s[0], &s[1])) continue;
    for (int k = 0; k < 2 && offset + placed < length; k++) {
      uint8_t word[4] = {0, 0, 0, 0};
      for (uint32_t b = 0; b < 4 && offset + placed + b < length; b++) word[b] = data[offset + placed + b];
      zmhpWriteReg32(s[k], zrv_le32(word));
      placed += 4;
    }
  }
  return placed;
}

/* Reads the slots in the order PutData fills them, but stops at the exact byte count. The caller
   must check that offset + count lies within the buffer. */
static void GetData(uint8_t *buffer, uint32_t count, uint32_t offset) {
  uint32_t taken = 0;
  for (uint32_t c = 0; c < NUM_CARTS && taken < count; c++) {
    volatile uint8_t *s[2];
    if (!Slots(c, &s[0], &s[1])) continue;
    for (int k = 0; k < 2 && taken < count; k++) {
      uint8_t word[4];
      zrv_put_le32(word, zmhpReadReg32(s[k]));
      for (uint32_t b = 0; b < 4 && taken < count; b++) buffer[offset + taken++] = word[b];
    }
  }
}

/* Both pointers name a field of cartridge 0, and stride steps to the same field of the next one.
   The fields must be 32 bits wide. Cartridges without slots are passed over. */
static void PutPairs(const uint32_t *first, const uint32_t *second, size_t stride) {
  for (uint32_t c = 0; c < NUM_CARTS; c++) {
    volatile uint8_t *s0, *s1;
    if (!Slots(c, &s0, &s1)) continue;
    zmhpWriteReg32(s0, *(const uint32_t *)((const uint8_t *)first + c * stride));
    zmhpWriteReg32(s1, *(const uint32_t *)((const uint8_t *)second + c * stride));
  }
}

static void GetPairs(uint32_t *first, uint32_t *second, size_t stride) {
  for (uint32_t c = 0; c < NUM_CARTS; c++) {
    volatile uint8_t *s0, *s1;
    if (!Slots(c, &s0, &s1)) continue;
    *(uint32_t *)((uint8_t *)first + c * stride) = zmhpReadReg32(s0);
    *(uint32_t *)((uint8_t *)second + c * stride) = zmhpReadReg32(s1);
  }
}

/* The bank's own values occupy the shared registers A to C, so its ranges can travel only through
   cartridges in mode 6, one range per cartridge. Slots cannot be used here, as it might hand out A
   and B. */
static void PutBank(uint32_t k) {
  MhpBankInfo *b = &gMhpInfo.bank[k];
  F0W32(F0_SCRATCH_A, b->partner);
  F0W32(F0_SCRATCH_B, b->oldSize);
  F0W32(F0_SCRATCH_C, b->rangeCount);
  uint32_t n = 0;
  for (uint32_t c = 0; c < NUM_CARTS && n < b->rangeCount && n < 6; c++) {
    if (F0R8(F0_CART_MODE(c)) != 6) continue;
    F0W32(RISER(c) + R0_SCRATCH, b->range[n].size);
    F1W32(RISER(c) + R1_SCRATCH, b->range[n].start);
    n++;
  }
}

static void GetBank(uint32_t k) {
  MhpBankInfo *b = &gMhpInfo.bank[k];
  b->partner = F0R32(F0_SCRATCH_A);
  b->oldSize = (uint16_t)F0R32(F0_SCRATCH_B);
  b->rangeCount = F0R32(F0_SCRATCH_C);
  /* The count comes from a register and bounds the index into range, hence the limit before the
     loop. */
  if (b->rangeCount > 6) b->rangeCount = 6;
  uint32_t n = 0;
  for (uint32_t c = 0; c < NUM_CARTS && n < b->rangeCount; c++) {
    if (F0R8(F0_CART_MODE(c)) != 6) continue;
    b->range[n].size = (uint16_t)F0R32(RISER(c) + R0_SCRATCH);
    b->range[n].start = (uint16_t)F1R32(RISER(c) + R1_SCRATCH);
    n++;
  }
}

#define CART_STRIDE sizeof(MhpCartInfo)

/* Takes the word of the previous step, loads the next portion into the scratch registers and
   returns the word describing it. Starting from 0, sections 1 to 4 take one step each; 5 to 7
   repeat, moving pos on by the last count until their data runs out. */
static uint32_t StoreTransitionData(uint32_t word) {
  uint32_t section = (word & TW_END) ? 8 : TW_SECTION(word);
  uint32_t count = TW_COUNT(word), pos = TW_POS(word);
  if (section <= 4) section++;
  MhpCartInfo *ci = gMhpInfo.cart;
  switch (section) {
  case 1:
    F0W32(F0_SCRATCH_A, gMhpInfo.memState);
    F0W32(F0_SCRATCH_B, (uint32_t)gMhpInfo.curCart);
    break;
  case 2:
    PutPairs(&ci->state, &ci->spdState, CART_STRIDE);
    /* This has to follow PutPairs, which may use scratch B as a slot as well; the mask must be the
       value left there. */
    F0W32(F0_SCRATCH_B, gMhpInfo.buzzerMask);
    break;
  case 3: PutPairs(&ci->softNrCount, &ci->nrFlags, CART_STRIDE); break;
  case 4:
    PutPairs(&ci->failMask, &ci->degradeMask, CART_STRIDE);
    count = 0;
    pos = 0;
    break;
  case 5:
    /* Here pos is the bank number. The first step arrives with pos and count 0 and sends bank 0;
       after bank 7 the sum is 8 and the section moves on to the alpha block. */
    pos += count;
    if (pos <= 7) {
      PutBank(pos);
      count = 1;
      break;
    }
    section = 6;
    count = 0;
    pos = 0;
    /* fall through */
  case 6:
    pos += count;
    count = PutData(AlphaBlock(), MHP_ALPHA_BLOCK_SIZE, pos);
    if (count) break;
    section = 7;
    pos = 0;
    /* fall through */
  case 7:
    pos += count;
    /* A table that is not full sends one row beyond its last: 10 rows make 11 * 16 = 176 bytes,
       while 24 rows make exactly 384. */
    count = PutData(&SupportedDimmTable[0][0], (SupportedDimmRows() + (SupportedDimmRows() < 24)) * 16, pos);
    if (!count) section = 8;
    break;
  default: section = 8; break;
  }
  uint32_t w = TW_MAKE(0, section & 7, count, pos);
  if (section >= 8) w |= TW_END;
  return w | ((w & TW_END) ? HS_ALL_SENT : HS_READY);
}

/* 1 stop, 0 continue; the word comes back with status "data taken". */
static int RetrieveTransitionData(uint32_t *word) {
  uint32_t w = *word;
  uint32_t section = TW_SECTION(w), count = TW_COUNT(w), pos = TW_POS(w);
  /* Stopping leaves the word as it was, so GetTransitionData can still tell a proper end from a
     bad section. */
  if ((w & TW_END) || section == 0) return 1;
  MhpCartInfo *ci = gMhpInfo.cart;
  switch (section) {
  case 1: {
    SetMemCurrentState(F0R32(F0_SCRATCH_A));
    /* A cartridge number outside 0-4 from the firmware is taken as none. */
    int32_t cur = (int32_t)F0R32(F0_SCRATCH_B);
    gMhpInfo.curCart = cur >= 0 && cur < (int32_t)NUM_CARTS ? cur : -1;
    break;
  }
  case 2:
    GetPairs(&ci->state, &ci->spdState, CART_STRIDE);
    gMhpInfo.buzzerMask = F0R32(F0_SCRATCH_B);
    break;
  case 3: GetPairs(&ci->softNrCount, &ci->nrFlags, CART_STRIDE); break;
  case 4: GetPairs(&ci->failMask, &ci->degradeMask, CART_STRIDE); break;
  case 5:
    /* The position is the bank index, so a value above 7 from the firmware is acknowledged but not
       stored. */
    if (pos <= 7) GetBank(pos);
    break;
  case 6:
    if (count) {
      /* An oversized portion ends the transfer without TW_END, which makes the whole warm start
         fail. */
      if (count + pos > MHP_ALPHA_BLOCK_SIZE) return 1;
      GetData(AlphaBlock(), count, pos);
    }
    break;
  case 7:
    /* A portion without bytes, or one that would pass the end of the table, blanks the row at pos
       instead: pos 160 clears row 10. */
    if (count && count + pos <= TABLE_BYTES)
      GetData(&SupportedDimmTable[0][0], count, pos);
    else if (pos < TABLE_BYTES)
      unixMemZero(SupportedDimmTable[pos / 16], 16);
    break;
  }
  *word = (w & ~0xFu) | HS_TAKEN;
  return 0;
}

/* Returns once no rebuild command is set or its status bit 0 is up. After the limit it returns as
   well, without telling the caller. */
static void WaitForRebuild(void) {
  for (int i = 0; i < REBUILD_WAIT_POLLS; i++) {
    if (!((F0R16(F0_COMMAND) & CMD_REBUILD) && !(F0R16(F0_CMD_STATUS) & 1))) return;
    zmhpUsecWait(1000);
  }
}

/* Waits (up to 25 ms) for the firmware to change the handshake status; the new word. */
static uint32_t WaitForFirmware(uint32_t status) {
  /* On a timeout the returned word still carries the old status, which is how the callers notice
     it. */
  uint32_t w = F1R32(F1_SCRATCH);
  for (int i = 0; i < 500 && TW_STATUS(w) == status; i++) {
    zmhpUsecWait(50);
    w = F1R32(F1_SCRATCH);
  }
  return w;
}

static void ClearScratchRegisters(void) {
  F0W32(F0_SCRATCH_A, 0);
  F0W32(F0_SCRATCH_B, 0);
  F0W32(F0_SCRATCH_C, 0);
  F0W32(F0_SW_CODE, 0);
  F1W32(F1_SCRATCH, 0);
  /* The riser number returned here addresses the writes up to the closing MrmBroadcast(0), which
     must follow before normal cartridge access. */
  uint32_t r = MrmBroadcast(1);
  F0W32(RISER(r) + R0_SCRATCH, 0);
  F1W32(RISER(r) + R1_SCRATCH, 0);
  MrmBroadcast(0);
}

/* Hands the driver's state to the firmware one portion at a time. The data must be in the scratch
   registers before the word is written, and the word before the event is raised, as the firmware
   acts on the event. */
void RequestTransitionToSMI(void) {
  WaitForRebuild();
  F0W32(F0_SW_CODE, 8);
  F0W8(F0_INT_CONTROL, 0x98);
  uint32_t word = 0;
  for (;;) {
    /* The next step is built from the driver's own word; the firmware's reply only serves as
       acknowledgement. */
    word = StoreTransitionData(word);
    if (TW_STATUS(word) == HS_ALL_SENT) break;
    F1W32(F1_SCRATCH, word);
    F0W8(F0_SW_EVENT, 0x10);
    if (TW_STATUS(WaitForFirmware(HS_READY)) == HS_READY) break; /* not acknowledged: give up */
  }
  /* Sent after giving up too. TW_END is then absent from the word, since only the last step sets
     it. */
  F1W32(F1_SCRATCH, (word & ~0xFu) | HS_DRIVER_DONE);
  F0W8(F0_SW_EVENT, 0x10);
}

/* Fetches the firmware's state. Returns 1 only if the exchange ends with both TW_END and
   HS_ALL_SENT; by then earlier portions may already have been stored in gMhpInfo even when the
   result is 0. */
static int GetTransitionData(void) {
  WaitForRebuild();
  F1W32(F1_SCRATCH, HS_REQUEST);
  F0W8(F0_SW_EVENT, 0x10);
  uint32_t word = WaitForFirmware(HS_REQUEST);
  /* The code 8 is the same value RequestTransitionToSMI puts there before a hand-over; it must be
     read before ClearScratchRegisters wipes it. */
  if (TW_STATUS(word) != HS_READY || F0R32(F0_SW_CODE) != 8) return 0;
  uint32_t final = word;
  for (;;) {
    if (RetrieveTransitionData(&word)) {
      final = word;
      break;
    }
    F1W32(F1_SCRATCH, word);
    F0W8(F0_SW_EVENT, 0x10);
    word = WaitForFirmware(HS_TAKEN);
    final = word;
    /* The final word is let through so that RetrieveTransitionData stops on it. Any other status,
       including an unchanged HS_TAKEN after a timeout, ends the loop as a failure. */
    if (TW_STATUS(word) != HS_READY && !(TW_STATUS(word) == HS_ALL_SENT && (word & TW_END))) break;
  }
  return (final & TW_END) && TW_STATUS(final) == HS_ALL_SENT;
}

/* The event and the scratch registers are cleared on success and failure alike, so no stale
   handshake word remains. */
static int RequestTransitionFromSMI(void) {
  int r = GetTransitionData();
  F0W8(F0_SW_EVENT, 0);
  ClearScratchRegisters();
  return r;
}

/* ---- Parameter store: keeps nothing ---- */

int GetParameters(uint32_t type, uint32_t *out) {
  /* An unknown type returns 0 and leaves *out unset, so callers must bring their own default, such
     as 3 for the rebuild rate. */
  switch (type) {
  case 1: *out = zmhp_rebuild_rate & 0xFF; return 1;
  case 2: *out = 0; return 1;
  case 7: *out = 2; return 1;
  default: return 0;
  }
}

int SaveParameters(uint32_t type, uint32_t value) {
  (void)type;
  (void)value;
  return 0;
}

/* ---- Initialisation ---- */

static void SetIntGen(void) {
  /* Bits 13 and 14 form one field here: both are cleared first, then it is set to 1, with the
     other command bits kept. */
  F0W16(F0_COMMAND, (F0R16(F0_COMMAND) & ~0x6000u) | 0x2000u);
  F0W8(F0_POWER_ON, (F0R8(F0_POWER_ON) & ~0x7Fu) | 0x20u);
  F0W8(F0_POWER_OFF, (F0R8(F0_POWER_OFF) & ~0x7Fu) | 0x20u);
  F0W16(F0_REG158, F0R16(F0_REG158) | 0x100);
  F0W8(F0_INT_CONTROL, 0x18);
  F0W8(F0_TIMER_COUNT, 0);
  F0W8(F0_REG239, 0);
  F0W8(F0_TIMER_CONTROL, 0);
  F0W32(F0_REG184, 5);
  F0W8(F0_REG228, 4);
  F0W32(F0_REG180, 0x105);
  F1W8(F1_NEWMEM_INTMASK, F1R8(F1_NEWMEM_INTMASK) | 7);
  F1W8(F1_REG412, 0);
  uint32_t ms = gMhpInfo.memState;
  SetNmiGen(ms == MS_C5 || ms == MS_IN || ms == MS_VN);
  F0W16(F0_MEM_CONTROL, F0R16(F0_MEM_CONTROL) | 0x600);
  F1W32(F1_NEWMEM_ENABLE, 0);
  F1W32(F1_DP_MASK, 0xC0);
  F1W8(F1_REG408, 0);
  F1W8(F1_REG410, 0);
  F1W8(F1_LINK_MODE, 4);
  F1W8(F1_LINK_MASK, 0x55);
  uint32_t r = MrmBroadcast(1);
  uint32_t rb = RISER(r);
  /* The timing depends on sdramFreq, so InitFunc0And1 must fill that in before calling SetIntGen. */
  F1W32(rb + R1_I2C_TIMING, gMhpInfo.sdramFreq == 100 ? 0x411E0320u : 0x4129042Eu);
  F1W8(rb + R1_REG220, 0);
  F1W8(rb + R1_REG218, 0);
  F1W8(rb + R1_SPD_ENABLE, 1);
  F1W16(rb + R1_REG70, 0);
  F1W16(rb + R1_INT_MASK, 0xF3);
  F1W8(rb + R1_READ_CTL2, 14);
  F1W8(rb + R1_READ_CTL1, 0xF1);
  MrmBroadcast(0);
}

/* Clearing the event first gives the fields not passed in a defined value of 0. */
static void AlertFor(uint32_t code, uint32_t c, uint32_t dimm, uint32_t alert) {
  MhpEvent e;
  unixMemZero(&e, sizeof e);
  e.code = code;
  e.cart = c;
  e.dimm = dimm;
  e.alert = alert;
  MajorAlert(&e);
}

/* Tells whether any cartridge has a DIMM of status 2 at position d. The start-up code reports a
   faulty DIMM only when this holds. */
static int SomeCartHasStatus2(uint32_t d) {
  for (uint32_t c = 0; c < NUM_CARTS; c++)
    if (gMhpInfo.cart[c].dimm[d].status == 2) return 1;
  return 0;
}

/* Sets up gMhpInfo and the controller. Returns 1 only when a warm start gets no complete state
   from the firmware; the steps after that point, including the final interrupt setting, are then
   not done. */
int InitFunc0And1(volatile uint8_t *f0, volatile uint8_t *f1, int warm) {
  (void)f0;
  (void)f1;
  InitializeEventQueue();
  unixMemZero(&gMhpInfo, sizeof gMhpInfo);
  for (uint32_t k = 0; k < NUM_DIMMS; k++) gMhpInfo.bank[k].partner = NO_CART;
  uint32_t cfg = F0R32(F0_MEM_CONFIG);
  gMhpInfo.holeStart = (uint16_t)((cfg >> 4) & 0xFFF);
  /* Bits 4-15 hold the first unit of the hole and bits 20-31 the last, both inclusive. 0xFFF0F000
     gives start 0xF00 and size 0xFFF - 0xF00 + 1 = 0x100. */
  gMhpInfo.holeSize = (uint16_t)(((cfg >> 20) & 0xFFF) - gMhpInfo.holeStart + 1);
  gMhpInfo.systemType = F0R16(F0_SYSTEM_TYPE);
  gMhpInfo.curCart = -1;
  gMhpInfo.smbiosCart = -1;
  gMhpInfo.smbiosDimm = -1;
  gMhpInfo.sdramFreq = GetSystemSDRAMFrequency();
  uint32_t v;
  if (GetParameters(2, &v) && v) gMhpInfo.flags |= MHP_FLAG_DELAY_ADD;
  gMhpInfo.logLevel = GetParameters(7, &v) ? v : 2;
  FindSMBIOSTableInfo();
  SetIntGen();

  if (warm) {
    if (!RequestTransitionFromSMI()) return 1;
    PollReadSPDAllCartridges();
    CheckDimmConfiguration(0, 1);
    for (uint32_t c = 0; c < NUM_CARTS; c++) {
      MhpCartInfo *ci = &gMhpInfo.cart[c];
      switch (ci->state) {
      case CS_LPDF: case CS_LPUF: case CS_UPUF: case CS_LRSF: case CS_URSF: case CS_LRSPF:
      case CS_URSPF: case CS_LCF: case CS_PFD:
        AlertFor(EV_CFS, c, 0, 0);
        break;
      default: break;
      }
      for (uint32_t d = 0; d < NUM_DIMMS; d++) {
        /* A DIMM in either mask gets this one alert; its status is looked at only when both bits
           are clear. */
        if ((ci->failMask | ci->degradeMask) & (1u << d))
          AlertFor(EV_DIMMER, c, d, 0);
        else if (MhpDimmStatusIsFault(ci->dimm[d].status) && SomeCartHasStatus2(d))
          AlertFor(EV_IICRD, c, d, ci->dimm[d].status);
      }
    }
  } else {
    DiscoverMemoryState();
    uint16_t top = F0R16(F0_TOP_OF_MEMORY);
    /* Takes the hole out of the hardware's top. With holeStart 0xF00 and holeSize 0x100, 0x10FF
       becomes 0x0FFF. */
    if ((cfg & 2) && top >= gMhpInfo.holeStart) top = (uint16_t)(top - gMhpInfo.holeSize);
    gMhpInfo.pendingTop = top;
    SaveAlphaConfig(2);
    ClearScratchRegisters();
    for (uint32_t c = 0; c < NUM_CARTS; c++) {
      uint16_t chg = F0R16(F0_CHANGE_STATUS(c)) & 0x13;
      if (chg) F0W16(F0_CHANGE_STATUS(c), chg);
    }
    int queued = 0;
    for (uint32_t c = 0; c < NUM_CARTS; c++) {
      if (!MhpCartPoweredOffOrEmpty(c) || (gMhpInfo.cart[c].nrFlags & 1)) continue;
      /* The flag keeps a cartridge from being counted twice. If cartridge 2 is off, the event is
         queued for 0, 1, 3 and 4. */
      gMhpInfo.cart[c].nrFlags |= 1;
      for (uint32_t o = 0; o < NUM_CARTS; o++)
        if (o != c) QueueCartEvent(EV_SOFTNR, o);
      queued = 1;
    }
    for (uint32_t c = 0; c < NUM_CARTS; c++) {
      uint32_t st = gMhpInfo.cart[c].state;
      if (st != CS_LRV && st != CS_UAR) continue;
      for (uint32_t d = 0; d < NUM_DIMMS; d++)
        if (MhpDimmStatusIsFault(gMhpInfo.cart[c].dimm[d].status) && SomeCartHasStatus2(d)) {
          MhpLED(2, 2, c, d);
          if (gMhpInfo.systemType == 2) MhpLED(1, 1, c, 0);
        }
    }
    /* One software event, raised after the loops, covers all that was queued. */
    if (queued) {
      F0W32(F0_SW_CODE, EV_HANDLED);
      F0W8(F0_SW_EVENT, 1);
    }
  }

  for (uint32_t c = 0; c < NUM_CARTS; c++) {
    if (MhpCartPoweredOffOrEmpty(c)) {
      AlertFor(EV_DIS, c, 0, 0);
    } else if (gMhpInfo.cart[c].state == CS_UAR) {
      MhpBuzzer(1, c);
      MhpLED(2, 1, c, 0);
      AlertFor(EV_PIRNULK, c, 0, MHP_ALERT_NOT_REDUNDANT);
    }
  }
  F0W8(F0_REBUILD_RATE, GetParameters(1, &v) ? v : 3);
  SetupThresholdTable();
  UpdateSMBIOSTableMemRecs(0, 0);
  HardwareControlBuzzer(0);
  /* Comes last, after the state, thresholds and SMBIOS records are filled in; SetIntGen had put
     0x18 here for the time of the setup. */
  F0W8(F0_INT_CONTROL, 0x9B);
  return 0;
}

void ReturnResources(void) {
  /* Clearing the pointer makes a second call skip the unmapping. */
  if (gMhpInfo.smbiosTable) {
    zmhpUnMapPhys(gMhpInfo.smbiosTable, gMhpInfo.smbiosLength);
    gMhpInfo.smbiosTable = 0;
  }
  CleanUpLogList();
}
