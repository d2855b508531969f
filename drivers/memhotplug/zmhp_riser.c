/* Riser memory-map programming: a returning cartridge's riser is programmed like the other four
 * (copied reference map, a re-laid map for an upgrade, or new rows appended for a hot add), plus
 * pipelined mode and the address-to-DIMM translations. */
#include "zmhp_core.h"

/* These two hold the register values that MhpPipelinedMode changes when it turns pipelining off,
   so that it can put them back later. Zero means nothing was saved, and the restore is then
   skipped. */
static uint32_t savePallix3Attrib;
static uint16_t saveQblkAttrib;

enum { MAP_A6BL2, MAP_A7BL2, MAP_A7BL4 };
/* Rows are picked by the attribute register and columns by DetermineChipTechnology: 0 for 128, 1
   for 256 and 2 for 512 Mbit chips. GetMemoryMapTable must reject a larger index before it looks
   here. */
static const uint32_t kInterleavedMap[3][3] = {
    {0x176267, 0x187267, 0x198267}, /* InterleavedA6BL2MapTable */
    {0x076267, 0x087267, 0x098267}, /* InterleavedA7BL2MapTable */
    {0x276067, 0x287067, 0x298067}, /* InterleavedA7BL4MapTable */
};
static const uint32_t kNonInterleavedMap[3][3] = {
    {0x106267, 0x107267, 0x108267}, /* NonInterleavedA6BL2MapTable */
    {0x016267, 0x017267, 0x018267}, /* NonInterleavedA7BL2MapTable */
    {0x216067, 0x217067, 0x218067}, /* NonInterleavedA7BL4MapTable */
};

static const uint8_t *Spd(uint32_t c, uint32_t d) { return gMhpInfo.cart[c].dimm[d].spd; }
static uint32_t St(uint32_t c, uint32_t d) { return gMhpInfo.cart[c].dimm[d].status; }
static uint16_t Alpha16(uint32_t off) { return zrv_le16(gMhpInfo.alphaRegs + off); }
static uint32_t Alpha32(uint32_t off) { return zrv_le32(gMhpInfo.alphaRegs + off); }

/* Row-boundary value of an address in MB: 64 MB units in bits 2-11. */
static uint16_t RbaValue(uint32_t mb) { return (uint16_t)(((mb >> 6) << 2) & 0xFFC); }

/* The key packs rows, banks and chip size into one word. One row, 4 banks and 128 Mbit chips give
   0x01040080, which returns 0. NO_CART is returned for a combination outside the list. */
uint32_t DetermineChipTechnology(const uint8_t *spd) {
  uint32_t key = ((uint32_t)spd[5] << 24) | (((uint32_t)spd[17] << 16) & 0xFFFFFF) |
                 (MhpGetDimmTechnology(spd[3], spd[4], spd[13], spd[17]) & 0xFFFF);
  switch (key) {
  case 0x01040080: case 0x02040080: return 0;
  case 0x01040100: case 0x02040100: return 1;
  case 0x01040200: case 0x02040200: return 2;
  default: return NO_CART;
  }
}

/* The choice depends on this riser's own attribute register, so MhpProgramMrm has to copy that
   register from the neighbour before a map is laid out. An unknown chip type yields 0, which
   MhpGetMemBankInfo reads as a row not in use. */
static uint32_t GetMemoryMapTable(uint32_t c, uint32_t d, int interleaved) {
  uint32_t attr = F0R32(RISER(c) + R0_MEM_ATTR);
  uint32_t table = MAP_A6BL2;
  if (((attr >> 2) & 3) == 1) table = (attr & 0x200) ? MAP_A7BL4 : MAP_A7BL2;
  uint32_t tech = DetermineChipTechnology(Spd(c, d));
  if (tech > 2) return 0;
  return interleaved ? kInterleavedMap[table][tech] : kNonInterleavedMap[table][tech];
}

static int IsInterleavePossible(uint32_t c, uint32_t i, uint32_t p) {
  if ((Alpha16(R0_TOP) & 0xFFC) == 0) return 0;
  return St(c, i) == St(c, p) && Are2DimmsSimilar(Spd(c, i), Spd(c, p));
}

/* Lays out the rows of one DIMM, or of an interleaved pair, right after `top`, the last MB in use,
   and returns the new last MB. With top = 0xFFFF and 64 MB rows interleaved, the row starts at MB
   0 and ends at 511, so the end register gets (7 << 2) | 3 = 31. */
static uint16_t ProgramRbaAndMemMap(uint32_t c, uint32_t d, int interleaved, uint16_t top) {
  uint32_t density = MhpGetDimmRowDensity(Spd(c, d)[31]);
  uint32_t rows = Spd(c, d)[5];
  uint32_t map = GetMemoryMapTable(c, d, interleaved);
  uint32_t base = RISER(c);
  for (uint32_t r = 0; r < rows; r++) {
    uint32_t h = MhpGetCSFromDimmNumber(d) + r;
    /* Each channel has boundary and map registers for chip selects 0 to 7 only. */
    if (h > 7) break;
    top = (uint16_t)(top + 1);
    uint16_t start = RbaValue(top);
    if (interleaved) {
      /* Both channels get the same start. MhpGetMemBankInfo relies on that equality to recognise
         an interleaved pair. */
      F0W16(base + R0_RBA_START0(h), start);
      F0W16(base + R0_RBA_START1(h), start);
      top = (uint16_t)(top + density * 8 - 1);
      F0W16(base + R0_RBA_END0(h), RbaValue(top) | 3);
      F0W16(base + R0_RBA_END1(h), RbaValue(top) | 3);
      F0W32(base + R0_MAP0(h), map);
      F0W32(base + R0_MAP1(h), map);
    } else {
      int ch1 = MhpGetChannelNumber(d) == 1;
      F0W16(base + (ch1 ? R0_RBA_START1(h) : R0_RBA_START0(h)), start);
      top = (uint16_t)(top + density * 4 - 1);
      F0W16(base + (ch1 ? R0_RBA_END1(h) : R0_RBA_END0(h)), RbaValue(top) | 3);
      F0W32(base + (ch1 ? R0_MAP1(h) : R0_MAP0(h)), map);
    }
  }
  return top;
}

/* Control bit 1 set means pipelining is off. Turning it off first clears the burst and attribute
   bits and then sets the bit; turning it on goes the other way round. A call that asks for the
   present state returns before writing, so a second "off" can't overwrite the saved values. */
void MhpPipelinedMode(int on) {
  uint32_t r = (F0R8(F0_CART_MODE(0)) == 6) ? 0 : 1;
  uint32_t base = RISER(r);
  uint16_t ctl = F0R16(base + R0_CONTROL);
  /* The broadcast state is remembered because the caller may already have it on; it is switched
     off at the end only if it was off here. */
  int wasBroadcast = F0R8(base + R0_BROADCAST) != 0;
  if (on == 0 && !(ctl & 2)) {
    F0W8(base + R0_BROADCAST, 1);
    uint16_t burst = F0R16(base + R0_BURST);
    if (burst & 0x30) {
      saveQblkAttrib = burst;
      F0W16(base + R0_BURST, burst & ~0x30u);
    }
    uint32_t attr = F0R32(base + R0_MEM_ATTR);
    if (attr & 0xC000) {
      savePallix3Attrib = attr;
      F0W32(base + R0_MEM_ATTR, attr & ~0xC000u);
    }
    F0W16(base + R0_CONTROL, ctl | 2);
  } else if (on == 1 && (ctl & 2)) {
    F0W8(base + R0_BROADCAST, 1);
    F0W16(base + R0_CONTROL, ctl & ~2u);
    if (saveQblkAttrib) F0W16(base + R0_BURST, saveQblkAttrib);
    if (savePallix3Attrib) F0W32(base + R0_MEM_ATTR, savePallix3Attrib);
    saveQblkAttrib = 0;
    savePallix3Attrib = 0;
  } else {
    return;
  }
  if (!wasBroadcast) F0W8(base + R0_BROADCAST, 0);
}

static int AnyUpgrade(void) {
  for (uint32_t k = 0; k < NUM_DIMMS; k++)
    if (gMhpInfo.bank[k].upgradeCount > 0) return 1;
  return 0;
}

/* Handles the plain replacement, where the layout is unchanged. It returns 0 without touching the
   riser when both DIMMs of a pair have status 4, and MhpProgramMrm then lays out the map anew with
   ProgramMrmHotUpgrade. */
static int ProgramMrmHotReplace(uint32_t c) {
  for (uint32_t i = 0; i < NUM_DIMMS; i++)
    if (St(c, i) == 4 && St(c, MhpGetInterleaveDimmNumber(i)) == 4) return 0;
  /* Pipelining stays off as long as some bank is partly upgraded. */
  MhpPipelinedMode(AnyUpgrade() ? 0 : 1);
  /* Copies the 32 dwords from offset 64 to 188 out of the reference image, which include the row
     boundaries of both channels. */
  for (uint32_t off = 64; off < 192; off += 4) F0W32(RISER(c) + off, Alpha32(off));
  return 1;
}

/* The top field is bits 2-11 in 64 MB units, and the other bits are kept. Adding 16 units (1 GB)
   to a field of 31 gives 47, stored as 188. The sum wraps at 1024 units. */
static void AddToRiserTop(uint32_t c, uint32_t units) {
  uint32_t base = RISER(c);
  F0W8(base + R0_BROADCAST, 1);
  uint16_t v = F0R16(base + R0_TOP);
  uint16_t field = (uint16_t)((((v >> 2) & 0x3FF) + units) & 0x3FF);
  F0W16(base + R0_TOP, (v & ~0xFFCu) | (field << 2));
  F0W8(base + R0_BROADCAST, 0);
}

/* Rebuilds the whole map from address 0 with this cartridge's own DIMM sizes. A bank's start and
   old size are noted at upgradeCount 1, and its new size at 5, when the added space can be used. */
static int ProgramMrmHotUpgrade(uint32_t c) {
  /* The first row adds 1 to this 16-bit value, which wraps to 0, so the layout starts at address
     0. */
  uint16_t top = 0xFFFF;
  int handled[NUM_DIMMS] = {0};
  int reached = 0;
  for (uint32_t i = 0; i < NUM_DIMMS; i++) {
    if (handled[i]) continue;
    uint32_t p = MhpGetInterleaveDimmNumber(i);
    if (!(St(c, i) == 2 || (St(c, i) == 4 && St(c, p) == 4))) continue;
    int il = IsInterleavePossible(c, i, p);
    MhpBankInfo *b = &gMhpInfo.bank[i];
    uint32_t size = MhpGetDimmSize(Spd(c, i));
    if (b->upgradeCount == 1) {
      b->rangeCount = 1;
      b->range[0].start = (uint16_t)(top + 1);
      /* The old size comes from the next cartridge's DIMM in the same socket, as this cartridge
         already holds the new one. The factor is 4 for a single DIMM and 8 for an interleaved
         pair. */
      b->oldSize = (uint16_t)(MhpGetDimmSize(Spd((c + 1) % NUM_CARTS, i)) * (il ? 8 : 4));
      b->partner = il ? p : NO_CART;
    }
    top = ProgramRbaAndMemMap(c, i, il, top);
    if (il) {
      handled[p] = 1;
      if (b->upgradeCount == 5) {
        b->range[0].size = (uint16_t)(size * 8);
        /* Only the growth is added. Going from 128 MB to 256 MB DIMMs gives 2048 - 1024 = 1024 MB,
           which is 16 units of 64 MB. */
        AddToRiserTop(c, ((((size * 8) & 0xFFF8) - b->oldSize) >> 6));
        reached = 1;
      }
    } else if (b->upgradeCount == 5) {
      b->range[0].size = (uint16_t)(size * 4);
      reached = 1;
    }
  }
  /* ProgramMrmHotAdd runs next and appends its rows after this address. */
  if (reached) gMhpInfo.pendingTop = top;
  MhpPipelinedMode(reached ? 1 : 0);
  return 1;
}

/* Appends rows for banks whose two sockets both have newCount 5, and returns 0 if there are none.
   Existing rows keep their place, since layout goes on from the last MB in use. */
static int ProgramMrmHotAdd(uint32_t c) {
  int handled[NUM_DIMMS] = {0};
  int any = 0;
  uint16_t top = 0;
  for (uint32_t i = 0; i < NUM_DIMMS; i++) {
    if (handled[i]) continue;
    uint32_t p = MhpGetInterleaveDimmNumber(i);
    if (gMhpInfo.bank[i].newCount != 5 || gMhpInfo.bank[p].newCount != 5) continue;
    if (!any) {
      /* An upgrade that has just moved the end of memory takes precedence over the top from the
         reference image. */
      top = gMhpInfo.pendingTop ? gMhpInfo.pendingTop : gMhpInfo.alphaTop;
      MrmBroadcast(1);
      any = 1;
    }
    MhpBankInfo *b = &gMhpInfo.bank[i];
    uint32_t size = MhpGetDimmSize(Spd(c, i));
    b->rangeCount = 1;
    b->range[0].start = (uint16_t)(top + 1);
    if (IsInterleavePossible(c, i, p)) {
      handled[p] = 1;
      top = ProgramRbaAndMemMap(c, i, 1, top);
      AddToRiserTop(c, (size * 8) >> 6);
      b->partner = p;
      b->range[0].size = (uint16_t)(size * 8);
    } else {
      top = ProgramRbaAndMemMap(c, i, 0, top);
      b->range[0].size = (uint16_t)(size * 4);
      b->partner = NO_CART;
    }
  }
  if (any) {
    MrmBroadcast(0);
    gMhpInfo.pendingTop = top;
  }
  return any;
}

/* Picks drive strengths from the chip load of the even sockets. A two-row DIMM with 256 MB rows of
   128 Mbit chips counts 256 / 16 * 2 = 32, so three of them make 96 and select the second step. */
static void ProgramImpedance(uint32_t c) {
  uint32_t sum = 0;
  for (uint32_t d = 0; d < NUM_DIMMS; d += 2) {
    if (St(c, d) == 0 || St(c, d) == 5) continue;
    const uint8_t *spd = Spd(c, d);
    uint32_t tech = MhpGetDimmTechnology(spd[3], spd[4], spd[13], spd[17]) / 8;
    if (tech == 0) continue;
    sum += (MhpGetDimmRowDensity(spd[31]) / tech) * spd[5];
  }
  uint32_t a, b;
  if (sum >= 112) { a = 0x01E801E8; b = 0x03640364; }
  else if (sum >= 80) { a = 0x012E012E; b = 0x026C026C; }
  else if (sum >= 48) { a = 0x00740074; b = 0x01360136; }
  else { a = 0x001C001C; b = 0x003E003E; }
  F0W32(RISER(c) + R0_DRIVE1, a);
  F0W32(RISER(c) + R0_DRIVE2, b);
}

/* Builds the row-enable mask: odd sockets use bits 0-7, even sockets bits 8-15, and a second row
   takes the next bit. Rows the neighbour already refreshes stay enabled through the OR. */
static void ProgramSDRAMRefresh(uint32_t c, uint32_t n) {
  uint32_t mask = 0;
  for (uint32_t j = 0; j < NUM_DIMMS; j++) {
    if (St(c, j) == 0 || St(c, j) == 5) continue;
    uint32_t b = MhpGetCSFromDimmNumber(j) + ((j & 1) ? 0 : 8);
    mask |= 1u << b;
    if (Spd(c, j)[5] == 2) mask |= 1u << (b + 1);
  }
  /* Bits 12-19 of the timing word move to bits 20-27, which halves the interval: 260 from CalcREFR
     becomes 130. R0_TIMING1 must therefore be written before this runs. */
  uint32_t v = ((mask | F0R32(RISER(n) + R0_REFRESH)) & 0xE00FFFFFu) |
               ((F0R32(RISER(c) + R0_TIMING1) << 8) & 0x0FF00000u);
  MrmBroadcast(1);
  F0W32(RISER(c) + R0_REFRESH, v);
  MrmBroadcast(0);
}

void MhpProgramMrm(uint32_t c) {
  /* The next cartridge, wrapping from the last to the first, serves as the model for the settings
     copied below. */
  uint32_t n = (c + 1) % NUM_CARTS;
  F0W16(RISER(c) + R0_CONTROL, F0R16(RISER(n) + R0_CONTROL));
  F0W16(RISER(c) + R0_BURST, F0R16(RISER(n) + R0_BURST));
  F0W16(RISER(c) + R0_LINK_ATTR, F0R16(RISER(n) + R0_LINK_ATTR));
  F0W32(RISER(c) + R0_MEM_ATTR, F0R32(RISER(n) + R0_MEM_ATTR));
  F0W16(RISER(c) + R0_TOP, Alpha16(R0_TOP));
  F0W16(RISER(c) + R0_LIMIT, 2047);
  F1W8(RISER(c) + R1_READ_CTL2, 14);
  F1W16(RISER(c) + R1_INT_MASK, 0xC3);
  F1W16(RISER(c) + R1_NMI_MASK, 0x10C);
  F1W8(RISER(c) + R1_READ_CTL1, 0xF1);
  if (ProgramMrmHotReplace(c) == 0) ProgramMrmHotUpgrade(c);
  ProgramMrmHotAdd(c);
  ProgramImpedance(c);
  uint32_t t = CalcMemCtlrAttrib(3);
  /* If the timing hasn't changed, only this riser needs it. Otherwise the word is broadcast, so
     that the risers go on running with the same timing. */
  if (t == F0R32(RISER(n) + R0_TIMING1)) {
    F0W32(RISER(c) + R0_TIMING1, t);
    F0W32(RISER(c) + R0_TIMING2, t);
  } else {
    uint32_t r = MrmBroadcast(1);
    F0W32(RISER(r) + R0_TIMING1, t);
    F0W32(RISER(r) + R0_TIMING2, t);
    MrmBroadcast(0);
  }
  ProgramSDRAMRefresh(c, n);
  F0W16(RISER(c) + R0_CONTROL, F0R16(RISER(c) + R0_CONTROL) | 0x200);
  /* Waits for bit 9 to clear, for at most 99 * 5 = 495 microseconds, and goes on to the resync
     either way. */
  for (int i = 0; i < 99 && (F0R16(RISER(c) + R0_CONTROL) & 0x200); i++) zmhpUsecWait(5);
  F0W16(F0_COMMAND, F0R16(F0_COMMAND) | CMD_RESYNC);
}

/* Searches the live row boundaries. The address counts 32-byte units, so a shift by 21 gives 64 MB
   units, the same as a boundary value divided by 4. An end value of 31 thus still includes unit 7. */
uint32_t addr2Dimm(uint32_t c, uint32_t address) {
  if (c >= NUM_CARTS) return NO_CART;
  uint32_t bit = (F0R32(RISER(c) + R0_MEM_ATTR) & 0x4000) ? (address >> 2) & 1 : (address >> 1) & 1;
  uint32_t unit = address >> 21;
  for (uint32_t i = 0; i < 8; i++) {
    for (uint32_t ch = 0; ch < 2; ch++) {
      uint16_t start = F0R16(RISER(c) + (ch ? R0_RBA_START1(i) : R0_RBA_START0(i)));
      uint16_t end = F0R16(RISER(c) + (ch ? R0_RBA_END1(i) : R0_RBA_END0(i)));
      /* A start of 4092 marks an unused row. */
      if (start == 4092) continue;
      if (start / 4u <= unit && unit <= end / 4u) return MhpGetDimmNumberFromCS(i + 8 * bit);
    }
  }
  return NO_CART;
}

int MhpGetDimmNumber(ZmhpAddressToDimm *request) {
  uint64_t t = ((uint64_t)gMhpInfo.topOfMemory + 1) << 20;
  uint64_t r = ((uint64_t)Alpha16(R0_TOP) + 1) << 24;
  uint64_t addr = request->address;
  /* Memory above the hole is moved down by the hole's size before the lookup. With t at 4352 MB
     and r at 4096 MB, address 4200 MB becomes 3944 MB. */
  if (addr >= r && t >= r) addr -= t - r;
  if (addr >= r) return 0;
  for (uint32_t i = 0; i < 8; i++) {
    uint64_t start = (uint64_t)Alpha16(R0_RBA_START0(i)) << 24;
    uint64_t end = ((uint64_t)Alpha16(R0_RBA_END0(i)) + 1) << 24;
    if (Alpha16(R0_RBA_START0(i)) != 4092 && start <= addr && addr < end) {
      /* The result is one-based: address bit 5 selects the first or second DIMM of the pair that
         chip selects i and i ^ 1 belong to. */
      request->dimm = (i & ~1u) + ((addr & 0x20) ? 2 : 1);
      return 1;
    }
    if (end >= r) break;
  }
  return 0;
}

static uint32_t RbaStartMB(uint16_t v) { return (uint32_t)((v >> 2) & 0x3FF) << 6; }
static uint32_t RbaEndMB(uint16_t v) { return (((uint32_t)((v >> 2) & 0x3FF) + 1) << 6) - 1; }

/* Early returns leave a zero count and no partner, so callers can test the count. */
void MhpGetMemBankInfo(uint32_t d, MhpMemRange *range, uint32_t *partner) {
  unixMemZero(range, sizeof *range);
  *partner = NO_CART;
  if (d >= NUM_DIMMS) return;
  uint32_t base = RISER((F0R8(F0_CART_MODE(0)) == 6) ? 0 : 1);
  uint32_t cs = MhpGetCSFromDimmNumber(d);
  int ch1 = MhpGetChannelNumber(d) == 1;
  if (F0R32(base + (ch1 ? R0_MAP1(cs) : R0_MAP0(cs))) == 0) return;
  uint16_t s = F0R16(base + (ch1 ? R0_RBA_START1(cs) : R0_RBA_START0(cs)));
  uint16_t e = F0R16(base + (ch1 ? R0_RBA_END1(cs) : R0_RBA_END0(cs)));
  uint32_t start = RbaStartMB(s), end = RbaEndMB(e);
  if (end < start) return;
  uint32_t hs = gMhpInfo.holeStart, hz = gMhpInfo.holeSize;
  range->count = 1;
  range->start1 = start;
  range->size1 = end - start + 1;
  /* A range that crosses the hole is split. For 0 to 4095 MB with a 256 MB hole at 3840, the parts
     are 3840 MB at 0 and 256 MB at 4096. */
  if (start < hs && hs <= end) {
    range->count = 2;
    range->size1 = hs - start;
    range->start2 = hs + hz;
    range->size2 = end - start + 1 - range->size1;
  } else if (start >= hs) {
    range->start1 = start + hz;
  }
  uint16_t other = F0R16(base + (ch1 ? R0_RBA_START0(cs) : R0_RBA_START1(cs)));
  if (other == s) *partner = MhpGetInterleaveDimmNumber(d);
}
