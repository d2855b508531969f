/* SPD reading (synchronous at initialisation, one 8-byte read per interrupt at power-up), the
 * supported-DIMM table, the SPD-derived helpers and the SDRAM timing word. */
#include "zmhp_core.h"

/* Bytes 0-8 are compared with SPD 2, 3, 4, 5, 9, 10, 13, 14, 31; 9-14 are the option part-number
 * code (left uncoded here); 15 is the CAS-latency mask. */
uint8_t SupportedDimmTable[24][16] = {
    {4, 12, 11, 1, 117, 84, 4, 4, 64, 0, 0, 0, 0, 0, 0, 6},
    {4, 12, 11, 1, 112, 84, 4, 4, 64, 0, 0, 0, 0, 0, 0, 6},
    {4, 12, 11, 1, 160, 96, 4, 4, 64, 0, 0, 0, 0, 0, 0, 2},
    {4, 12, 11, 2, 160, 96, 4, 4, 64, 0, 0, 0, 0, 0, 0, 6},
    {4, 13, 11, 1, 117, 84, 4, 4, 128, 0, 0, 0, 0, 0, 0, 6},
    {4, 13, 11, 1, 160, 96, 4, 4, 128, 0, 0, 0, 0, 0, 0, 6},
    {4, 13, 11, 1, 112, 84, 4, 4, 128, 0, 0, 0, 0, 0, 0, 6},
    {4, 13, 11, 2, 117, 84, 4, 4, 128, 0, 0, 0, 0, 0, 0, 6},
    {4, 13, 11, 2, 112, 84, 4, 4, 128, 0, 0, 0, 0, 0, 0, 6},
    {4, 13, 11, 2, 160, 96, 4, 4, 128, 0, 0, 0, 0, 0, 0, 6},
    {4, 13, 12, 2, 117, 84, 4, 4, 0, 0, 0, 0, 0, 0, 0, 6},
    {4, 13, 12, 2, 117, 84, 4, 4, 1, 0, 0, 0, 0, 0, 0, 6},
    {4, 13, 12, 2, 117, 84, 2, 2, 1, 0, 0, 0, 0, 0, 0, 6},
    {4, 13, 12, 2, 117, 84, 4, 4, 0, 0, 0, 0, 0, 0, 0, 4},
};

/* The SPD byte behind each of the first nine table columns. The order must match the table's
   columns. */
static const uint8_t kTableSpdBytes[9] = {2, 3, 4, 5, 9, 10, 13, 14, 31};

/* The table ends at the first row whose first byte is zero. 14 of the 24 rows are filled, and the
   rest can take further entries. */
uint32_t SupportedDimmRows(void) {
  uint32_t n = 0;
  while (n < 24 && SupportedDimmTable[n][0] != 0) n++;
  return n;
}

/* Bytes 9 and 10 are cycle and access time as decimal digits in hex form: 117 is 0x75, or 7.5 ns,
   and 84 is 0x54, or 5.4 ns. */
uint32_t GetDimmFrequency(const uint8_t *spd) { return (spd[9] <= 117 && spd[10] <= 84) ? 133 : 100; }

/* Returns a bit of the SPD latency mask, not a clock count: 2 for CAS latency 2, 4 for latency 3,
   and 0 if none can be used. At 133 MHz a DIMM with mask 6 and byte 23 = 160 is too slow for
   latency 2 and gets 4. */
uint32_t GetBestCASLatency(const uint8_t *spd) {
  uint32_t f = gMhpInfo.sdramFreq;
  if (f != 100 && f != 133) return 0;
  if (spd[18] == 4) return 4;
  if (spd[18] != 6) return 0;
  int fits = f == 133 ? (spd[23] <= 117 && spd[24] <= 84) : (spd[23] <= 160 && spd[24] <= 96);
  return fits ? 2 : 4;
}

int GetDimmTableIndex(const uint8_t *spd) {
  /* If gMhpInfo.sdramFreq is neither 100 nor 133 this is 0, and no row can match. */
  uint32_t cas = GetBestCASLatency(spd);
  for (int row = 0; row < 24 && SupportedDimmTable[row][0] != 0; row++) {
    int match = 1;
    for (int i = 0; i < 9 && match; i++) match = SupportedDimmTable[row][i] == spd[kTableSpdBytes[i]];
    if (match && (SupportedDimmTable[row][15] & cas)) return row;
  }
  return -1;
}

/* Adds checks on bytes the table doesn't cover, and returns the row or -1. Masked tests leave some
   bits free: the self-refresh bit of byte 12 doesn't matter, and byte 16 must offer bursts of 4
   while bits 4-6 are clear. */
int IsDimmSupported(const uint8_t *spd) {
  int row = GetDimmTableIndex(spd);
  if (row < 0) return -1;
  if ((spd[12] & 0x7F) > 2) return -1;
  if ((spd[16] & 0x74) != 4) return -1;
  if (spd[21] != 0x16 && spd[21] != 0x1F) return -1;
  if ((spd[22] & 0xF6) != 6) return -1;
  if (spd[0] != 0x80 || spd[1] != 0x08) return -1;
  if (spd[6] != 72 || spd[7] != 0) return -1;
  if (spd[8] != 1 || spd[11] != 2) return -1;
  if (spd[15] != 1) return -1;
  if (spd[17] != 4 || spd[19] != 1) return -1;
  return row;
}

/* Row size in MB from SPD byte 31. A byte with several bits set, such as 24, gives 0, which makes
   the DIMM size 0 as well. */
uint32_t MhpGetDimmRowDensity(uint32_t b) {
  switch (b) {
  case 0: case 1: return 1024;
  case 2: return 8;
  case 4: return 16;
  case 8: return 32;
  case 16: return 64;
  case 32: return 128;
  case 64: return 256;
  case 128: return 512;
  default: return 0;
  }
}

uint16_t MhpGetDimmSize(const uint8_t *spd) { return (uint16_t)(MhpGetDimmRowDensity(spd[31]) * spd[5]); }

/* Chip size in Mbit. 13 row bits, 11 column bits and 4 banks (2 bits) make 26 address bits; times
   width 4 that is 256. Width 2 is counted as 4. */
uint32_t MhpGetDimmTechnology(uint32_t rowBits, uint32_t colBits, uint32_t width, uint32_t banks) {
  /* Without this return, the search for the lowest set bit below would never end. */
  if (banks == 0) return 0;
  uint32_t n = 0;
  while (!(banks & (1u << n))) n++;
  uint32_t w = width == 2 ? 4 : width;
  uint32_t bits = rowBits + colBits + n;
  if (bits >= 64) return 0;
  return (uint32_t)(((uint64_t)1 << bits) * w >> 20);
}

/* Speeds are compared by class, so cycle bytes 112 and 117 can still pair up when both DIMMs count
   as 133 MHz. */
int Are2DimmsSimilar(const uint8_t *a, const uint8_t *b) {
  return a[2] == b[2] && a[3] == b[3] && a[4] == b[4] && a[5] == b[5] && a[31] == b[31] &&
         GetDimmFrequency(a) == GetDimmFrequency(b);
}

/* Each half byte becomes a digit. The bytes 1, 0x12, 0x34, 0x56, 0x78, 0xF0 give "123456-78x", so
   the caller's buffer needs 11 characters. A first byte other than 1 gives an empty string and 0. */
int SpdZrvDimmPNToAscii(const uint8_t *code, char *text) {
  if (code[0] != 1) {
    text[0] = 0;
    return 0;
  }
  int k = 0;
  for (int i = 1; i <= 3; i++) {
    text[k++] = (char)(((code[i] >> 4) & 0xF) | 0x30);
    text[k++] = (char)((code[i] & 0xF) | 0x30);
  }
  text[k++] = '-';
  text[k++] = (char)(((code[4] >> 4) & 0xF) | 0x30);
  text[k++] = (char)((code[4] & 0xF) | 0x30);
  text[k++] = code[5] >= 240 ? 'x' : (char)(((code[5] >> 4) & 0xF) | 0x30);
  text[k] = 0;
  return 1;
}

/* ---- Asynchronous reader ---- */

#define SPD_SOCKET(s) ((s) & 0xF)
/* The state word holds the socket in bits 0-3, the offset in bits 4-11 and the read length 8 in
   bits 12-15. Socket 2 at offset 16 is 0x8102. Bit 16 asks for a fresh start. */
#define SPD_OFFSET(s) (((s) >> 4) & 0xFF)
#define SPD_STATE(sock, off) ((sock) | ((off) << 4) | (8u << 12))

/* The socket number sits in bits 17-19 of the device address, so socket 3 is reached at 0xA60000.
   A nonzero result means the read was accepted. */
static int IssueSpdRead(uint32_t c, uint32_t socket, uint32_t offset) {
  return SendI2cCommand(c, 1, 0xA00000u | (socket << 17) | offset, 0, 8, 0, 0);
}

/* Takes one step per call: collects the eight bytes that arrived and issues the next read. Returns
   2 while a read is outstanding, 0 when all sockets are done and 1 on a checksum mismatch. */
int ReadSPD(uint32_t c, uint32_t i2cStatus, MhpCartInfo *cart) {
  uint32_t s = cart->spdState;
  /* Socket number 8 with the start bit clear means the reader has finished. */
  if ((s & 0x1000F) == 8) return 0;
  uint32_t socket, offset;
  if (s & 0x10000) {
    cart->dimmCount = 0;
    for (uint32_t d = 0; d < NUM_DIMMS; d++) {
      unixMemZero(cart->dimm[d].spd, 256);
      cart->dimm[d].status = 0;
    }
    socket = 0;
    offset = 0;
  } else {
    socket = SPD_SOCKET(s);
    offset = SPD_OFFSET(s);
    /* The state may come back from the firmware at load: a socket or an offset this reader never
     * sets (an 8-byte read must fit in the 256-byte image) is not acted on. */
    if (socket >= NUM_DIMMS || offset > 256 - 8) return 0;
    int n = I2cGetData(c, i2cStatus, &cart->dimm[socket].spd[offset], 8);
    /* The data isn't there yet. The state is unchanged, so the next call tries the same read
       again. */
    if (n == 0) return 2;
    if (n > 0) {
      /* The last read is at offset 248; adding 8 gives 256, and the image is then complete. */
      if (offset + 8 <= 255) {
        offset += 8;
        cart->spdState = SPD_STATE(socket, offset);
        if (IssueSpdRead(c, socket, offset)) return 2;
        cart->dimm[socket].status = 0; /* the engine refused: taken as empty */
      } else {
        uint8_t sum = 0;
        /* Byte 63 holds the low 8 bits of the sum of bytes 0 to 62. The DIMM is counted only after
           this test. */
        for (int i = 0; i < 63; i++) sum = (uint8_t)(sum + cart->dimm[socket].spd[i]);
        if (sum != cart->dimm[socket].spd[63]) return 1;
        cart->dimm[socket].status = 1;
        cart->dimmCount++;
      }
    } else {
      cart->dimm[socket].status = 0;
    }
    socket++;
    offset = 0;
  }
  /* First read of the next socket; a socket whose read cannot be issued counts as empty. */
  for (; socket < NUM_DIMMS; socket++) {
    cart->spdState = SPD_STATE(socket, 0);
    if (IssueSpdRead(c, socket, 0)) return 2;
  }
  cart->spdState = SPD_STATE(8u, 0);
  return 0;
}

/* ---- Synchronous reader ---- */

void PollReadSPDAllCartridges(void) {
  int last = -1;
  for (uint32_t c = 0; c < NUM_CARTS; c++) {
    uint32_t st = gMhpInfo.cart[c].state;
    /* Only cartridges found in one of these two off states are powered up here. The last one is
       remembered for the power-down at the end. */
    if (st != CS_UOFF && st != CS_LOFF) continue;
    MhpPowerCart(1, c);
    uint8_t done = 0;
    /* Waits about 50 ms at most, then continues even without the done signal. */
    for (int i = 0; i < 1001 && (done = F0R8(F0_POWER_ON_DONE)) == 0; i++) zmhpUsecWait(50);
    if (done) F0W8(F0_POWER_ON_DONE, done);
    MhpPowerCart(4, c);
    last = (int)c;
  }
  uint32_t br = MrmBroadcast(1);
  /* The setting is saved, cleared during the polled reads and restored once they are over. */
  uint8_t savedEnable = F1R8(RISER(br) + R1_SPD_ENABLE);
  F1W8(RISER(br) + R1_SPD_ENABLE, 0);
  MrmBroadcast(0);

  for (uint32_t c = 0; c < NUM_CARTS; c++) gMhpInfo.cart[c].dimmCount = 0;
  for (uint32_t j = 0; j < NUM_DIMMS; j++) {
    int offset[NUM_CARTS];
    int finished[NUM_CARTS];
    for (uint32_t c = 0; c < NUM_CARTS; c++) {
      gMhpInfo.cart[c].dimm[j].status = 0;
      offset[c] = 0;
      finished[c] = 0;
    }
    /* All cartridges read the same socket side by side, eight bytes per round. One that is
       refused, fails or has all 256 bytes drops out, and the loop ends when no read is issued. */
    for (;;) {
      int issued[NUM_CARTS] = {0, 0, 0, 0, 0};
      int any = 0;
      for (uint32_t c = 0; c < NUM_CARTS; c++) {
        if (finished[c]) continue;
        if (IssueSpdRead(c, j, (uint32_t)offset[c])) {
          issued[c] = 1;
          any = 1;
        } else {
          finished[c] = 1;
        }
      }
      if (!any) break;
      for (int poll = 0; poll <= 3000; poll++) {
        int waiting = 0;
        for (uint32_t c = 0; c < NUM_CARTS; c++) {
          if (!issued[c]) continue;
          /* On the last poll, after about 150 ms, a cartridge that hasn't signalled is read
             anyway, so a silent one can't hold up the others. */
          if (!(F1R8(RISER(c) + R1_I2C_INT) & 1) && poll < 3000) {
            waiting = 1;
            continue;
          }
          issued[c] = 0;
          uint32_t status = F1R32(RISER(c) + R1_I2C_STATUS);
          int n = I2cGetData(c, status, &gMhpInfo.cart[c].dimm[j].spd[offset[c]], 8);
          if (n > 0) {
            offset[c] += n;
            F1W32(RISER(c) + R1_I2C_STATUS, 1);
          } else {
            F1W32(RISER(c) + R1_I2C_STATUS, 0x10000);
            if (n == 0) offset[c] = 0;
            else offset[c] = -1;
            finished[c] = 1;
          }
        }
        if (!waiting) break;
        zmhpUsecWait(50);
      }
      for (uint32_t c = 0; c < NUM_CARTS; c++) {
        if (offset[c] >= 256 && !finished[c]) {
          MhpCartInfo *ci = &gMhpInfo.cart[c];
          finished[c] = 1;
          ci->dimm[j].status = 1;
          ci->dimmCount++;
          uint8_t sum = 0;
          for (int i = 0; i < 63; i++) sum = (uint8_t)(sum + ci->dimm[j].spd[i]);
          /* The DIMM was counted just above, so a bad checksum has to take the count back along
             with the status. */
          if (sum != ci->dimm[j].spd[63]) {
            ci->dimm[j].status = 0;
            ci->dimmCount--;
          }
        } else if (offset[c] <= 0) {
          finished[c] = 1;
        }
      }
    }
  }

  if (last >= 0) {
    MhpPowerCart(0, (uint32_t)last);
    uint8_t done = 0;
    for (int i = 0; i < 201 && (done = F0R8(F0_POWER_OFF_DONE)) == 0; i++) zmhpUsecWait(50);
    if (done) F0W8(F0_POWER_OFF_DONE, done);
    if (!(F0R16(F0_COMMAND) & 0x37)) F0W16(F0_CMD_STATUS, 1);
  }
  br = MrmBroadcast(1);
  F1W32(RISER(br) + R1_I2C_STATUS, 15);
  F1W8(RISER(br) + R1_SPD_ENABLE, savedEnable);
  MrmBroadcast(0);
}

/* ---- SDRAM timing ---- */

uint32_t GetSystemSDRAMFrequency(void) { return (F0R16(F0_SYS_CONTROL) & 0x4000) ? 133 : 100; }

/* Both divisions round up, so a timing is never cut short. At 133 MHz the period is taken as 8 ns,
   and 20 ns needs 3 clocks; at 100 MHz it needs 2. */
uint32_t NsToClocks(uint32_t ns, uint32_t mhz) {
  if (mhz == 0) return 0;
  uint32_t p = (mhz + 999) / mhz;
  return ((ns + p - 1) / p) & 0xFF;
}

/* Values are tenths of a nanosecond: 156000 is 15.6 microseconds. Bit 7 is the self-refresh flag
   and is masked off. */
static uint32_t RefreshPeriod(uint8_t spd12) {
  switch (spd12 & 0x7F) {
  case 1: return 39000;
  case 2: return 78000;
  case 3: return 313000;
  case 4: return 625000;
  case 5: return 1250000;
  default: return 156000;
  }
}

/* The DIMMs whose timing counts, per cartridge (bit j = socket j): those of the selected channels
 * (bit 0 the odd sockets, bit 1 the even ones) in service or upgraded, and new ones that complete
 * a stripe. */
static int IncludedDimms(uint32_t channels, uint8_t masks[NUM_CARTS]) {
  int any = 0;
  for (uint32_t c = 0; c < NUM_CARTS; c++) {
    masks[c] = 0;
    for (uint32_t j = 0; j < NUM_DIMMS; j++) {
      uint32_t st = gMhpInfo.cart[c].dimm[j].status;
      if (!(channels & ((j & 1) ? 1u : 2u))) continue;
      if (!(st == 2 || st == 4 || (st == 3 && gMhpInfo.bank[j].newCount == 5))) continue;
      masks[c] |= (uint8_t)(1u << j);
      any = 1;
    }
  }
  return any;
}

/* Runs the statement that follows once per included DIMM. The second condition is there to set
   `spd`; an array address is never null. */
#define FOR_INCLUDED(masks, spd)                                                                   \
  for (uint32_t c_ = 0; c_ < NUM_CARTS; c_++)                                                      \
    for (uint32_t j_ = 0; j_ < NUM_DIMMS; j_++)                                                    \
      if ((masks)[c_] & (1u << j_) && ((spd) = gMhpInfo.cart[c_].dimm[j_].spd) != 0)

/* The largest clock count of one SPD timing byte over the included DIMMs. */
static uint32_t LargestClocks(const uint8_t masks[NUM_CARTS], uint32_t byte) {
  uint32_t most = 0, v;
  const uint8_t *spd;
  FOR_INCLUDED(masks, spd)
  if ((v = NsToClocks(spd[byte], gMhpInfo.sdramFreq)) > most) most = v;
  return most;
}

/* CAS latency 3 (bit 0 with its companions, bits 9-10) when any included DIMM needs it. */
uint32_t CalcCAS(const uint8_t masks[NUM_CARTS]) {
  const uint8_t *spd;
  FOR_INCLUDED(masks, spd)
  if (GetBestCASLatency(spd) == 4) return 0x601;
  return 0;
}

uint32_t CalctRCD(const uint8_t masks[NUM_CARTS]) { return LargestClocks(masks, 29) > 2 ? 0x2u : 0; }

uint32_t CalctRAS(const uint8_t masks[NUM_CARTS]) {
  uint32_t t = LargestClocks(masks, 30);
  /* 45 ns at 133 MHz is 6 clocks, which is code 2. Fewer than 4 clocks takes code 1. */
  uint32_t code = t >= 7 ? 3 : t == 6 ? 2 : t == 5 ? 1 : t == 4 ? 0 : 1;
  return code << 2;
}

uint32_t CalctRRD(const uint8_t masks[NUM_CARTS]) { return LargestClocks(masks, 28) > 2 ? 0x10u : 0; }

/* The refresh interval (bits 11-19, 8-clock units, the smallest over the DIMMs, at most 511) and
 * self refresh (bit 20, when every included DIMM has it). */
uint32_t CalcREFR(const uint8_t masks[NUM_CARTS]) {
  uint32_t refr = 0xFFFFFFFFu, selfRefresh = 1;
  const uint8_t *spd;
  FOR_INCLUDED(masks, spd) {
    /* The divisor is the clock period in tenths of a nanosecond. 156000 / 75 = 2080 clocks gives
       260 units at 133 MHz, and 195 at 100 MHz. A 31.3 microsecond period would give 521 and is
       held at 511. */
    uint32_t r = (RefreshPeriod(spd[12]) / (gMhpInfo.sdramFreq == 100 ? 100 : 75)) >> 3;
    if (r < refr) refr = r;
    if (!(spd[12] & 0x80)) selfRefresh = 0;
  }
  if (refr > 511) refr = 511;
  return (refr << 11) | (selfRefresh << 20);
}

uint32_t CalctRP(const uint8_t masks[NUM_CARTS]) {
  uint32_t t = LargestClocks(masks, 27);
  /* 20 ns at 133 MHz is 3 clocks and gives code 2, placed in bits 25-26. A count of zero falls
     back to code 1. */
  uint32_t code = t >= 4 ? 3 : t == 3 ? 2 : t == 2 ? 1 : t == 1 ? 0 : 1;
  return code << 25;
}

uint32_t CalcMemCtlrAttrib(uint32_t channels) {
  uint8_t masks[NUM_CARTS];
  /* With no DIMM included the fixed default is returned, as the calculations below would have
     nothing to work on. */
  if (!IncludedDimms(channels, masks)) return 0x0704004D;
  /* The base value with the computed fields cleared (bits 0-4, 9-20, 25-26). */
  uint32_t w = 0x0704004Cu & ~(0x1Fu | (0xFFFu << 9) | (3u << 25));
  return w | CalcCAS(masks) | CalctRCD(masks) | CalctRAS(masks) | CalctRRD(masks) |
         CalcREFR(masks) | CalctRP(masks);
}
