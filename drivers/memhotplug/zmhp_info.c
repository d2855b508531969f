/* Memory information records 1700-1710, answered through the information ioctl. */
#include "zmhp_core.h"
#include "dt_reply.h"

/* The sizes nest. A module record is 110 bytes of fields plus the 256-byte SPD image, 366 in all.
   A DIMM entry puts 16 bytes in front of that, 382. A configuration record is a 48-byte header
   plus eight entries, 48 + 8 * 382 = 3104. */
#define MODULE_RECORD_SIZE 366
#define DIMM_ENTRY_SIZE 382
#define CONFIG_RECORD_SIZE 3104
#define SCRATCH_SIZE 4096

/* Takes the lower of alphaTop + 1 and the 16-bit range less the hole. With a holeSize of 0x100, an
   alphaTop of 0x7FFF gives 0x8000, while anything above 0xFEFF gives 0xFF00. */
static uint32_t Usable(void) {
  uint32_t hz = gMhpInfo.holeSize;
  if (gMhpInfo.alphaTop > 0xFFFFu - hz) return 0x10000u - hz;
  return (uint32_t)gMhpInfo.alphaTop + 1;
}

/* The 366-byte DIMM module record of an SPD image. */
static void GetModuleInfo(const uint8_t *spd, uint8_t *out) {
  /* These nine bytes, the six from SPD byte 128 and the CAS latency form the same 16-byte packing
     as a row of SupportedDimmTable, which RecordSupportedDimms copies to the same place. Keep both
     orders equal. */
  static const uint8_t kBytes[9] = {2, 3, 4, 5, 9, 10, 13, 14, 31};
  zrv_put_le32(out, 34);
  for (int i = 0; i < 9; i++) out[4 + i] = spd[kBytes[i]];
  unixMemCpy(out + 13, spd + 128, 6);
  uint32_t cas = GetBestCASLatency(spd);
  out[19] = (uint8_t)cas;
  zrv_put_le32(out + 38, 9);
  zrv_put_le32(out + 42, 15);
  zrv_put_le32(out + 46, MhpGetDimmRowDensity(spd[31]) * spd[5]);
  zrv_put_le32(out + 50, GetDimmFrequency(spd));
  zrv_put_le32(out + 54, MhpGetDimmTechnology(spd[3], spd[4], spd[13], spd[17]));
  zrv_put_le32(out + 58, spd[5]);
  zrv_put_le32(out + 62, spd[13]);
  zrv_put_le32(out + 66, spd[14]);
  zrv_put_le32(out + 70, cas);
  SpdZrvDimmPNToAscii(spd + 128, (char *)out + 74);
  /* An image whose first byte is 255 counts as absent: the flag is 0 and the raw image area keeps
     the zeros of the cleared buffer. */
  int present = spd[0] != 255;
  zrv_put_le32(out + 106, present ? 1 : 0);
  if (present) unixMemCpy(out + 110, spd, 256);
}

/* Kinds 0 and 1 are the cartridge's own two LEDs; kinds 2 to 9 select DIMMs 0 to 7, so kind 5
   reads DIMM 3. A higher kind leaves the three output bytes untouched. */
static void GetLEDStatus(uint32_t c, uint32_t kind, uint8_t *out) {
  if (kind > 9) return;
  out[0] = kind == 0 ? 1 : kind == 1 ? 2 : 3;
  out[1] = kind == 0 ? 2 : 4;
  out[2] = (uint8_t)(kind <= 1 ? MhpGetLED(kind, c, 0) : MhpGetLED(2, c, kind - 2));
}

/* Folds a rate into the three values the record reports: 0 to 2 become 1, 3 to 6 become 3, and 7
   or more become 7. */
static uint32_t RateClass(uint32_t rate) { return rate <= 2 ? 1 : rate < 7 ? 3 : 7; }

/* Measures how far the progress register has moved between the start and the end of the range,
   after taking the hole out of those two bounds where they lie beyond it. */
static void MhpGetRivProgress(uint32_t *percent) {
  uint32_t hs = gMhpInfo.holeStart, hz = gMhpInfo.holeSize;
  uint32_t end = F0R16(F0_TOP_OF_MEMORY), start = F0R16(F0_INIT_START), progress = F0R16(F0_PROGRESS);
  if (end >= hs) end -= hz;
  if (start > hs) start -= hz;
  *percent = 0;
  /* The values are unsigned, so a reversed range or a progress below the start must leave 0
     percent before the subtractions can wrap. */
  if (end < start || progress < start) return;
  /* The + 1 counts the end itself and keeps the divisor from being zero. Below the hole, start 0,
     end 0x0FFF and progress 0x0800 give 2048 * 100 / 4096 = 50. */
  uint32_t p = (progress - start) * 100 / (end - start + 1);
  *percent = p > 100 ? 100 : p;
}

/* Fills the DIMM entries from byte 48 on. With omega set it reads the live state of cartridge c
   and returns the summed size of its DIMMs with status 2 to 4; otherwise it reads the saved
   alphaSpd images, ignores c and returns 0. */
static uint32_t ConfigEntries(uint8_t *rec, const char *tag, int omega, uint32_t c) {
  uint32_t total = 0;
  for (uint32_t d = 0; d < NUM_DIMMS; d++) {
    uint8_t *e = rec + 48 + DIMM_ENTRY_SIZE * d;
    unixMemCpy(e, tag, 4);
    zrv_put_le32(e + 4, d + 1);
    const uint8_t *spd;
    int present;
    if (omega) {
      uint32_t s = gMhpInfo.cart[c].dimm[d].status;
      spd = gMhpInfo.cart[c].dimm[d].spd;
      /* Statuses 0 and 5 count as no DIMM, as in RecordDimm; the module record is then left zero. */
      present = s != 0 && s != 5;
      if (s >= 2 && s <= 4) total += MhpGetDimmSize(spd);
    } else {
      spd = gMhpInfo.alphaSpd[d];
      present = spd[0] != 255;
    }
    zrv_put_le32(e + 12, present ? 1 : 0);
    if (present) GetModuleInfo(spd, e + 16);
  }
  zrv_put_le32(rec + 44, 8);
  return total;
}

/* Writes the usable size, the quarter that one cartridge carries, and the sum of both, since four
   cartridges' worth of data needs a fifth for redundancy. 4096 gives 4096, 1024 and 5120. */
static void SizeTriple(uint8_t *rec, uint32_t v) {
  zrv_put_le32(rec, v);
  zrv_put_le32(rec + 4, v / 4);
  zrv_put_le32(rec + 8, v + v / 4);
}

/* Formats one record into `rec`; 0 with its length, or the failure. */
/* A cartridge's status (record 1705 from byte 4): condition, redundancy, detail, lever open and
 * its two LEDs. */
static void GetCartridgeStatus(uint32_t c, uint8_t *rec) {
  uint32_t st = gMhpInfo.cart[c].state;
  uint32_t cond = 1;
  if (st == 0 || st == 1 || st == 2 || st == 22 || st == 24) cond = 2;
  else if (st == 21) cond = 0;
  else if (st > 25) cond = 3;
  zrv_put_le32(rec + 4, cond);
  zrv_put_le32(rec + 8, (st == 1 || st == 2) ? 0 : 1);
  uint32_t detail;
  switch (st) {
  case 2: case 22: detail = 2; break;
  case 6: case 11: case 12: case 17: case 18: case 24: case 25: detail = 4; break;
  case 9: case 10: case 13: case 14: case 15: case 16: case 23: detail = 0; break;
  case 19: case 20: detail = 5; break;
  /* The states listed above with detail 0 skip this DIMM scan on purpose of the switch; only
     states without a case of their own let a faulty DIMM raise the detail to 3. */
  default:
    detail = 0;
    for (uint32_t k = 0; k < NUM_DIMMS; k++)
      if (MhpDimmStatusIsFault(gMhpInfo.cart[c].dimm[k].status)) detail = 3;
    break;
  }
  /* The masks matter only when nothing stronger was found, so a detail already set by the state or
     the scan is kept. */
  if (detail == 0 && (gMhpInfo.cart[c].failMask | gMhpInfo.cart[c].degradeMask)) detail = 1;
  zrv_put_le32(rec + 12, detail);
  int open = st == 2 || st == 4 || st == 7 || st == 9 || st == 12 || st == 14 || st == 16 ||
             st == 18 || st == 20 || st == 22;
  zrv_put_le32(rec + 16, open ? 1 : 0);
  zrv_put_le32(rec + 52, 2);
  GetLEDStatus(c, 0, rec + 56);
  GetLEDStatus(c, 1, rec + 60);
}

/* What a record request names: the cartridge and DIMM as numbered from 1, and from 0. */
typedef struct {
  /* cart1 and dimm1 go back into the answer; c and d index the arrays and are valid only for
     records whose kRecords row asks for the range check. */
  uint32_t cart1, dimm1, c, d;
} RecordQuery;

/* 1700: subsystem capabilities. */
static int RecordCapabilities(const RecordQuery *q, uint8_t *rec, uint32_t *length) {
  (void)q;
  *length = 100;
  /* These are byte offsets into the record, each getting a word of 1. Words that are not written
     stay 0 from the cleared buffer. */
  static const uint8_t kOnes[] = {8, 12, 24, 36, 52, 56, 60, 68, 76};
  zrv_put_le32(rec, 8);
  zrv_put_le32(rec + 4, 5);
  for (uint32_t i = 0; i < sizeof kOnes; i++) zrv_put_le32(rec + kOnes[i], 1);
  uint32_t v;
  if (GetParameters(10, &v) && v == 1) {
    zrv_put_le32(rec + 40, 1);
    zrv_put_le32(rec + 64, (gMhpInfo.flags & MHP_FLAG_DELAY_ADD) ? 1 : 0);
  }
  zrv_put_le32(rec + 72, RateClass(GetParameters(1, &v) ? v : 3));
  zrv_put_le32(rec + 80, (gMhpInfo.flags & MHP_FLAG_ALARM_MUTED) ? 1 : 0);
  return 0;
}

/* 1701: subsystem status. */
static int RecordStatus(const RecordQuery *q, uint8_t *rec, uint32_t *length) {
  (void)q;
  uint32_t usable = Usable();
  *length = 24;
  uint32_t ms = gMhpInfo.memState, cond = 9;
  /* The memory state takes precedence: a failed DIMM turns the default 9 into 10 only outside
     MS_C4, MS_RB and MS_VR. */
  if (ms == MS_C4) cond = 4;
  else if (ms == MS_RB || ms == MS_VR) cond = 3;
  else
    for (uint32_t o = 0; o < NUM_CARTS; o++)
      if (gMhpInfo.cart[o].failMask) cond = 10;
  zrv_put_le32(rec, cond);
  zrv_put_le32(rec + 4, gMhpInfo.sdramFreq);
  zrv_put_le32(rec + 8, usable);
  zrv_put_le32(rec + 12, usable / 4);
  zrv_put_le32(rec + 16, usable + usable / 4);
  zrv_put_le32(rec + 20, gMhpInfo.buzzerMask ? 1 : 0);
  return 0;
}

/* 1702: one cartridge's memory. */
static int RecordCartridge(const RecordQuery *q, uint8_t *rec, uint32_t *length) {
  uint32_t usable = Usable(), c = q->c;
  *length = 152;
  zrv_put_le32(rec, q->cart1);
  zrv_put_le32(rec + 4, 8);
  zrv_put_le32(rec + 8, 2);
  int off = MhpCartPoweredOffOrEmpty(c);
  int data = 0, redundancy = 0;
  /* Cartridges 0 to 3 count as data whenever they are powered. The fifth holds redundancy, except
     in MS_C4, where it too is reported as data. A cartridge that is off or empty gets neither
     share. */
  if (c < 4) data = !off;
  else if (!off) {
    if (gMhpInfo.memState == MS_C4) data = 1;
    else redundancy = 1;
  }
  if (data) zrv_put_le32(rec + 140, usable / 4);
  if (redundancy) zrv_put_le32(rec + 144, usable / 4);
  uint32_t sum = 0;
  for (uint32_t k = 0; k < NUM_DIMMS; k++) {
    uint32_t s = gMhpInfo.cart[c].dimm[k].status;
    if (s >= 2 && s <= 4) sum += MhpGetDimmSize(gMhpInfo.cart[c].dimm[k].spd);
  }
  zrv_put_le32(rec + 148, sum);
  return 0;
}

/* 1703: the reference ("Alph") configuration. */
static int RecordReferenceConfiguration(const RecordQuery *q, uint8_t *rec, uint32_t *length) {
  (void)q;
  *length = CONFIG_RECORD_SIZE;
  SizeTriple(rec, Usable());
  ConfigEntries(rec, "Alph", 0, 0);
  return 0;
}

/* 1704: the new ("Omeg") configuration of the first cartridge with a candidate DIMM and no fault. */
static int RecordNewConfiguration(const RecordQuery *q, uint8_t *rec, uint32_t *length) {
  (void)q;
  /* The search stops at the lowest-numbered match, and one faulty DIMM rules out its whole
     cartridge. Without a match nothing is written and MHP_FAIL keeps DtAcquireBuffer from copying
     an answer. */
  for (uint32_t o = 0; o < NUM_CARTS; o++) {
    int candidate = 0, fault = 0;
    for (uint32_t k = 0; k < NUM_DIMMS; k++) {
      uint32_t s = gMhpInfo.cart[o].dimm[k].status;
      if (s == 3 || s == 4) candidate = 1;
      if (MhpDimmStatusIsFault(s)) fault = 1;
    }
    if (!candidate || fault) continue;
    *length = CONFIG_RECORD_SIZE;
    /* One cartridge's sum stands for each of the four data cartridges, so 1024 here makes a total
       of 4096. The limit below is the one Usable applies. */
    uint32_t total = 4 * ConfigEntries(rec, "Omeg", 1, o);
    uint32_t hz = gMhpInfo.holeSize;
    if (total > 0xFFFFu - hz) total = 0x10000u - hz;
    SizeTriple(rec, total);
    return 0;
  }
  return MHP_FAIL;
}

/* 1705: one cartridge's status. */
static int RecordCartridgeStatus(const RecordQuery *q, uint8_t *rec, uint32_t *length) {
  *length = 4 * 2 + 60;
  zrv_put_le32(rec, q->cart1);
  GetCartridgeStatus(q->c, rec);
  return 0;
}

/* 1706: one DIMM. */
static int RecordDimm(const RecordQuery *q, uint8_t *rec, uint32_t *length) {
  *length = DIMM_ENTRY_SIZE;
  uint32_t s = gMhpInfo.cart[q->c].dimm[q->d].status;
  zrv_put_le32(rec, q->cart1);
  zrv_put_le32(rec + 4, q->dimm1);
  zrv_put_le32(rec + 8, 1);
  int present = s != 0 && s != 5;
  zrv_put_le32(rec + 12, present ? 1 : 0);
  if (present) GetModuleInfo(gMhpInfo.cart[q->c].dimm[q->d].spd, rec + 16);
  return 0;
}

/* 1707: one DIMM's status. */
static int RecordDimmStatus(const RecordQuery *q, uint8_t *rec, uint32_t *length) {
  *length = 4 * 1 + 56;
  const MhpCartInfo *ci = &gMhpInfo.cart[q->c];
  uint32_t d = q->d;
  zrv_put_le32(rec, q->cart1);
  zrv_put_le32(rec + 4, q->dimm1);
  /* DIMMs are numbered in pairs: 1 and 2 give 1, 3 and 4 give 2, 7 and 8 give 4. */
  zrv_put_le32(rec + 8, (q->dimm1 - 1) / 2 + 1);
  /* A bit in either mask overrides the stored status with 9. For DIMM 3, d is 2 and the bit tested
     is 0x04. */
  zrv_put_le32(rec + 12, ((ci->failMask | ci->degradeMask) >> d) & 1 ? 9 : ci->dimm[d].status);
  zrv_put_le32(rec + 48, 1);
  GetLEDStatus(q->c, 2 + d, rec + 52);
  return 0;
}

/* 1708: rebuild progress. */
static int RecordProgress(const RecordQuery *q, uint8_t *rec, uint32_t *length) {
  (void)q;
  *length = 12;
  int32_t cur = gMhpInfo.curCart;
  /* With no current cartridge the number is all ones, because 0 plus 1 would name the first one. */
  zrv_put_le32(rec, cur >= 0 ? (uint32_t)cur + 1 : 0xFFFFFFFFu);
  uint32_t ms = gMhpInfo.memState, act = 1;
  if (ms == MS_RB) act = 2;
  else if (ms == MS_VR) act = cur < 0 ? 5 : 6;
  else if (ms == MS_VN) act = 4;
  else if (ms == MS_IN) act = 3;
  zrv_put_le32(rec + 4, act);
  uint32_t pct = 0;
  /* The test relies on the numeric order of the MS_ constants; states outside MS_IN to MS_VR
     report 0 percent. */
  if (ms >= MS_IN && ms <= MS_VR) MhpGetRivProgress(&pct);
  zrv_put_le32(rec + 8, pct);
  return 0;
}

/* 1709: the size of the supported-DIMM table. */
static int RecordSupportedCount(const RecordQuery *q, uint8_t *rec, uint32_t *length) {
  (void)q;
  *length = 4;
  zrv_put_le32(rec, SupportedDimmRows());
  return 0;
}

/* 1710: the supported DIMMs. */
static int RecordSupportedDimms(const RecordQuery *q, uint8_t *rec, uint32_t *length) {
  (void)q;
  uint32_t n = SupportedDimmRows();
  *length = 4 + MODULE_RECORD_SIZE * n;
  /* The reported count is limited to the whole records that fit in the answer after 6 bytes, 4 of
     which are this count. The loop still formats every row, for which DtAcquireBuffer sized the
     buffer. */
  uint32_t fits = (ZMHP_INFO_ANSWER_SIZE - 2 - 4) / MODULE_RECORD_SIZE;
  zrv_put_le32(rec, n < fits ? n : fits);
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t *row = SupportedDimmTable[i];
    uint8_t *e = rec + 4 + MODULE_RECORD_SIZE * i;
    zrv_put_le32(e, 34);
    unixMemCpy(e + 4, row, 16);
    zrv_put_le32(e + 38, 9);
    zrv_put_le32(e + 42, 15);
    zrv_put_le32(e + 46, MhpGetDimmRowDensity(row[8]) * row[3]);
    zrv_put_le32(e + 50, (row[4] > 117 || row[5] > 84) ? 100 : 133);
    /* A table row has no SPD byte 17, so a fixed 4 takes its place. The present flag and the raw
       image stay 0 for the same lack of an image. */
    zrv_put_le32(e + 54, MhpGetDimmTechnology(row[1], row[2], row[6], 4));
    zrv_put_le32(e + 58, row[3]);
    zrv_put_le32(e + 62, row[6]);
    zrv_put_le32(e + 66, row[7]);
    zrv_put_le32(e + 70, row[15]);
    SpdZrvDimmPNToAscii(row + 9, (char *)e + 74);
  }
  return 0;
}

#define RECORD_CART 1u /* the cartridge must be 1-NUM_CARTS */
#define RECORD_DIMM 2u /* the DIMM must be 1-NUM_DIMMS */
static const struct {
  uint32_t type;
  uint32_t needs;
  int (*format)(const RecordQuery *q, uint8_t *rec, uint32_t *length);
} kRecords[] = {
    {1700, 0, RecordCapabilities},
    {1701, 0, RecordStatus},
    {1702, RECORD_CART, RecordCartridge},
    {1703, 0, RecordReferenceConfiguration},
    {1704, 0, RecordNewConfiguration},
    {1705, RECORD_CART, RecordCartridgeStatus},
    {1706, RECORD_CART | RECORD_DIMM, RecordDimm},
    {1707, RECORD_CART | RECORD_DIMM, RecordDimmStatus},
    {1708, 0, RecordProgress},
    {1709, 0, RecordSupportedCount},
    {1710, 0, RecordSupportedDimms},
};

static int FormatRecord(uint32_t type, uint32_t cart1, uint32_t dimm1, uint8_t *rec, uint32_t *length) {
  /* A zero in the request wraps c or d to 0xFFFFFFFF. The range checks below turn that away for
     the records that use them; the other formatters ignore q. */
  RecordQuery q = {cart1, dimm1, cart1 - 1, dimm1 - 1};
  for (uint32_t i = 0; i < sizeof kRecords / sizeof kRecords[0]; i++) {
    if (kRecords[i].type != type) continue;
    if ((kRecords[i].needs & RECORD_CART) && !(cart1 >= 1 && cart1 <= NUM_CARTS)) return MHP_BADARG;
    if ((kRecords[i].needs & RECORD_DIMM) && !(dimm1 >= 1 && dimm1 <= NUM_DIMMS)) return MHP_BADARG;
    return kRecords[i].format(&q, rec, length);
  }
  return MHP_BADARG;
}

int DtAcquireBuffer(MhpInfo *info, uint8_t *request, uint32_t headerLength, uint8_t *answer,
                    uint32_t answerSize) {
  if (!info || !request || !answer || headerLength <= 1 || answerSize < 2) return MHP_BADARG;
  /* The type is little-endian: bytes 0xA4, 0x06 read as 0x06A4, which is 1700. */
  uint32_t type = (uint32_t)request[0] | ((uint32_t)request[1] << 8);
  if (type < 1700 || type > 1710) return MHP_BADARG;
  /* Record 1710 grows with the supported-DIMM table; the others fit in 4,096 bytes. */
  uint32_t size = SCRATCH_SIZE;
  /* Eleven rows need 4 + 11 * 366 = 4030 bytes and still fit the default size; the twelfth brings
     it to 4396, so the buffer grows from there. */
  if (type == 1710 && 4 + MODULE_RECORD_SIZE * SupportedDimmRows() > size)
    size = 4 + MODULE_RECORD_SIZE * SupportedDimmRows();
  uint8_t *rec = (uint8_t *)zmhpMalloc(size);
  if (!rec) return MHP_NOMEM;
  /* The formatters skip fields that are zero and leave gaps, so without this the answer would
     carry old heap contents. */
  unixMemZero(rec, size);
  uint32_t length = 0;
  /* The lock covers only the formatting, which reads gMhpInfo. It is not recursive, so a formatter
     must not take it again. */
  zmhp_var_lock();
  int r = FormatRecord(type, request[8], request[9], rec, &length);
  zmhp_var_unlock();
  /* Only a successful record is copied; the scratch buffer is freed on both outcomes, with the
     size it was allocated with. */
  if (r == 0) DtCopyInfo(request, answer, answerSize, length, rec, unixMemCpy);
  zmhpFree(rec, size);
  return r;
}
