/* SMBIOS memory records, rewritten in place as memory is added, replaced and fails: memory
 * device (17), memory error (18), array and device mapped addresses (19, 20), and the system's
 * own DIMM location (202), SPD summary (200) and hot-plug status (206) structures. */
#include "zmhp_core.h"

/* Scratch record between two steps: the set_ functions fill in values, then UpdateSMBIOSDIMMInfo
   and UpdateSMBIOSArrayInfo write them to the table. A nonzero update field lets its group
   through, so a caller can refresh part of a DIMM's records without putting zeros in the rest. */
typedef struct {
  uint32_t updateDevice; /* type 17 */
  uint16_t size;
  uint16_t speed;
  uint32_t updateError; /* types 18 and 206 */
  uint8_t errorType, granularity, operation, hotPlug;
  uint32_t updateRanges; /* type 20 */
  uint32_t range1Start, range1End, range2Start, range2End;
  uint32_t updateSpd; /* type 200 */
  uint8_t spd[5];
  uint8_t pad[3];
  uint32_t updateArray; /* type 19 */
  uint32_t array1Start, array1End, array2Start, array2End;
} SmbiosTableData;
_Static_assert(sizeof(SmbiosTableData) == 68, "smbiostabledata is 68 bytes");

static SmbiosTableData smbiostabledata;

/* Looks for the "_SM_" anchor on 16-byte boundaries in the 64 KB below 1 MB. The table fields are
   set only if the mapping works, and the table stays mapped because records are later changed in
   place; just the search window is released. */
void FindSMBIOSTableInfo(void) {
  const uint32_t window = 0x10000;
  uint8_t *p = (uint8_t *)zmhpMapPhys(0xF0000, window);
  if (!p) return;
  /* The bound keeps the last field read, two bytes at 0x1C, inside the window. */
  for (uint32_t i = 0; i + 0x1E <= window; i += 16) {
    if (p[i] != '_' || p[i + 1] != 'S' || p[i + 2] != 'M' || p[i + 3] != '_') continue;
    uint16_t len = (uint16_t)zrv_le16(p + i + 0x16);
    uint32_t addr = zrv_le32(p + i + 0x18);
    uint16_t count = (uint16_t)zrv_le16(p + i + 0x1C);
    uint8_t *table = len ? (uint8_t *)zmhpMapPhys(addr, len) : 0;
    if (table) {
      gMhpInfo.smbiosTable = table;
      gMhpInfo.smbiosLength = len;
      gMhpInfo.smbiosCount = count;
    }
    break;
  }
  zmhpUnMapPhys(p, window);
}

/* One search criterion: a field of 1, 2 or 4 bytes at an offset equal to a value. */
typedef struct {
  uint8_t width;
  uint8_t offset;
  uint32_t value;
} SearchCriterion;

static int Matches(const uint8_t *s, const SearchCriterion *crit, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    const SearchCriterion *c = &crit[i];
    if (c->width != 1 && c->width != 2 && c->width != 4) break;
    /* A field beyond the structure's own length counts as no match, so short records don't get
       compared with bytes of their string area. */
    if ((uint32_t)c->offset + c->width > s[1]) return 0;
    uint32_t v = c->width == 1 ? s[c->offset] : c->width == 2 ? zrv_le16(s + c->offset) : zrv_le32(s + c->offset);
    if (v != c->value) return 0;
  }
  return 1;
}

/* The n-th structure (n >= 1; 0 = the first) matching every criterion (criterion 0 is the type). */
static uint8_t *GetSMBIOSRecordCriteria(uint32_t n, const SearchCriterion *crit, uint32_t count) {
  uint8_t *p = gMhpInfo.smbiosTable;
  if (!p) return 0;
  uint8_t *end = p + gMhpInfo.smbiosLength;
  uint32_t seen = 0;
  for (uint32_t k = 0; k < gMhpInfo.smbiosCount; k++) {
    /* The four-byte header and the stated length must fit in the table. A length below 4 ends the
       walk. */
    if (p + 4 > end || p[1] < 4 || p + p[1] > end) return 0;
    if (p[0] == crit[0].value && Matches(p, crit + 1, count - 1)) {
      seen++;
      if (n == 0 || seen == n) return p;
    }
    /* Strings follow the fixed part and end with two zero bytes, also when there are no strings.
       The next structure starts right after those two. */
    uint8_t *q = p + p[1];
    while (q + 1 < end && (q[0] || q[1])) q++;
    p = q + 2;
    if (p > end) return 0;
  }
  return 0;
}

/* Among the structures of `type`, the n-th (n >= 1), or the first whose handle is `handle`. */
uint8_t *GetSMBIOSRecord(uint32_t type, uint32_t n, uint32_t handle) {
  /* A nonzero n counts structures of the type and ignores the handle. With n = 0 the handle, the
     word at offset 2, decides. */
  if (n) {
    SearchCriterion crit[1] = {{1, 0, type}};
    return GetSMBIOSRecordCriteria(n, crit, 1);
  }
  SearchCriterion crit[2] = {{1, 0, type}, {2, 2, handle}};
  return GetSMBIOSRecordCriteria(0, crit, 2);
}

static uint8_t *FindByWord(uint32_t type, uint32_t n, uint8_t offset, uint32_t value) {
  SearchCriterion crit[2] = {{1, 0, type}, {2, offset, value}};
  return GetSMBIOSRecordCriteria(n, crit, 2);
}

static void set_dimm_characteristics(uint32_t c, uint32_t d) {
  const uint8_t *spd = gMhpInfo.cart[c].dimm[d].spd;
  if (dimm_slot_is_populated((uint8_t)c, (uint8_t)d)) {
    /* SPD byte 31 counts units of 4 MB, except that 0 and 1 stand for 1024 MB. A value of 64 with
       two rows gives 2 * 256 = 512 MB. */
    uint32_t row = spd[31] <= 1 ? 1024 : spd[31] * 4u;
    smbiostabledata.size = (uint16_t)(spd[5] * row);
    smbiostabledata.speed = (spd[10] == 84 && spd[9] == 117 && spd[30] <= 45) ? 133 : 100;
  } else {
    smbiostabledata.size = 0;
    smbiostabledata.speed = 0;
  }
}

static void set_dimm_spd(uint32_t c, uint32_t d) {
  static const uint8_t kBytes[5] = {3, 4, 5, 18, 31};
  const uint8_t *spd = gMhpInfo.cart[c].dimm[d].spd;
  int good = dimm_is_good((uint8_t)c, (uint8_t)d);
  /* A DIMM that isn't good gets 255 in all five bytes, so stale SPD data doesn't stay in the
     record. */
  for (int i = 0; i < 5; i++) smbiostabledata.spd[i] = good ? spd[kBytes[i]] : 255;
}

/* Translates the DIMM status into the codes for record types 18 and 206. Only status 2 looks
   further, at cartridge power and error counts. */
static void set_dimm_error_status(uint32_t c, uint32_t d) {
  const MhpCartInfo *ci = &gMhpInfo.cart[c];
  const MhpDimmInfo *di = &ci->dimm[d];
  int failed = ((ci->failMask | ci->degradeMask) >> d) & 1;
  uint8_t t = 3, g = 4, o = 2, h = 0;
  switch (di->status) {
  case 0: t = 2; g = 2; o = 2; h = 0; break;
  case 1: t = 1; g = 2; o = 2; h = 1; break;
  case 2:
    if (MhpCartPoweredOffOrEmpty(c)) {
      t = 1; g = 4; o = 2; h = 1;
      break;
    }
    /* For a failed DIMM the multi-bit threshold is tested before the single-bit one, so the graver
       cause is reported; 14 is used if neither was reached. Without a failure, 12 or 13 shows that
       errors were seen, and 3 means none. */
    if (failed)
      t = di->mbe.count >= thresholdTable[10].count ? 8 : di->sbe.count >= thresholdTable[9].count ? 6 : 14;
    else
      t = di->sbe.count ? 12 : di->mbe.count ? 13 : 3;
    g = 4;
    o = 2;
    h = (c == 4 && gMhpInfo.memState == MS_C5) ? 2 : 0;
    break;
  case 3: t = 3; g = 3; o = 1; h = 3; break;
  case 4: t = 3; g = 3; o = 1; h = 4; break;
  case 5: t = 2; g = 3; o = 2; h = 0; break;
  case 6: case 7: case 8: case 10: t = 1; g = 3; o = 2; h = 1; break;
  default: t = 0; g = 0; o = 0; h = 0; break;
  }
  smbiostabledata.errorType = t;
  smbiostabledata.granularity = g;
  smbiostabledata.operation = o;
  smbiostabledata.hotPlug = h;
}

/* Adds [s, e] (16 MB units) as the next range. */
static void AddRange(uint32_t *n, uint32_t s, uint32_t e) {
  /* Shifting by 14 turns 16 MB units into KB. Units 4 to 31 become 65536 to 524287, with the end
     inclusive. */
  uint32_t ks = s << 14, ke = ((e + 1) << 14) - 1;
  if (*n == 0) {
    smbiostabledata.range1Start = ks;
    smbiostabledata.range1End = ke;
  } else if (*n == 1) {
    smbiostabledata.range2Start = ks;
    smbiostabledata.range2End = ke;
  }
  (*n)++;
}

/* Joins the rows of one DIMM into a single span from the reference image and then fits it around
   the memory hole. A DIMM without rows in use leaves both ranges at zero. */
static void set_dimm_rba(uint32_t c, uint32_t d) {
  (void)c;
  const uint8_t *a = gMhpInfo.alphaRegs;
  uint32_t cs = MhpGetCSFromDimmNumber(d);
  /* Odd sockets have their boundaries at offset 64, even ones at 96. */
  uint32_t base = (d & 1) ? 64 : 96;
  uint32_t s = 0xFFFFFFFFu, e = 0;
  for (uint32_t h = cs; h <= cs + 1 && h < 8; h++) {
    uint32_t st = zrv_le16(a + base + 4 * h), en = zrv_le16(a + base + 4 * h + 2);
    if (st == 4092 && en == 4095) continue;
    if ((st & 0xFFC) < s) s = st & 0xFFC;
    /* Boundaries count 16 MB units but step by 4, so the low two bits are filled in to reach the
       last unit of the 64 MB block. */
    if ((en & 0xFFC) + 3 > e) e = (en & 0xFFC) + 3;
  }
  smbiostabledata.range1Start = smbiostabledata.range1End = 0;
  smbiostabledata.range2Start = smbiostabledata.range2End = 0;
  if (s == 0xFFFFFFFFu || e < s) return;
  uint32_t cfg = F0R32(F0_MEM_CONFIG);
  uint32_t hs = (cfg >> 8) & 0xFF, he = (cfg >> 24) & 0xFF;
  uint32_t n = 0;
  /* With bit 1 set, memory behind the hole reappears above it. For units 0 to 255 and a hole from
     240 to 255, the ranges are 0-239 and 256-271. With the bit clear, the part inside the hole is
     left out instead. */
  if (cfg & 2) {
    uint32_t hz = he - hs + 1;
    if (e < hs) {
      AddRange(&n, s, e);
    } else if (s >= hs) {
      AddRange(&n, s + hz, e + hz);
    } else {
      AddRange(&n, s, hs - 1);
      AddRange(&n, he + 1, he + 1 + (e - hs));
    }
  } else {
    if (e < hs || s > he) {
      AddRange(&n, s, e);
    } else {
      if (s < hs) AddRange(&n, s, hs - 1);
      if (e > he) AddRange(&n, he + 1, e);
    }
  }
}

static void set_memory_regions(void) {
  uint32_t hs = (F0R32(F0_MEM_CONFIG) >> 4) & 0xFFF;
  SmbiosTableData *t = &smbiostabledata;
  /* 0xFFFF MB stands for the full 64 GB, which is 0x4000000 KB. The second region starts at 4 GB. */
  if (gMhpInfo.topOfMemory == 0xFFFF) {
    t->array1Start = 0;
    t->array1End = hs * 1024;
    t->array2Start = 0x400000;
    t->array2End = 0x4000000;
    return;
  }
  uint32_t top = (uint32_t)gMhpInfo.topOfMemory + 1;
  t->array1Start = 0;
  t->array1End = hs * 1024;
  t->array2Start = 0x400000;
  t->array2End = top * 1024;
  /* Memory that ends at or below the hole needs one region only, so the second is emptied. */
  if (hs >= top) {
    t->array1End = top * 1024;
    t->array2Start = 0;
    t->array2End = 0;
  }
}

/* Starts from the location record (202) with one-based cartridge and DIMM numbers, which gives the
   handle of the memory device. That handle leads to types 17, 20, 200 and 206, while the error
   record (18) is found through the word at offset 6 of the device. */
static void UpdateSMBIOSDIMMInfo(uint32_t c, uint32_t d) {
  SearchCriterion loc[3] = {{1, 0, 202}, {1, 6, c + 1}, {1, 7, d + 1}};
  uint8_t *s202 = GetSMBIOSRecordCriteria(0, loc, 3);
  if (!s202 || s202[1] < 8) return;
  uint32_t h17 = zrv_le16(s202 + 4);
  uint8_t *s17 = GetSMBIOSRecord(17, 0, h17);
  SmbiosTableData *t = &smbiostabledata;
  if (s17) {
    if (t->updateDevice) {
      /* Each field is written only if the record is long enough to hold it: the size ends at byte
         14, the speed at byte 23. */
      if (s17[1] >= 14) zrv_put_le16(s17 + 12, t->size);
      if (s17[1] >= 23) zrv_put_le16(s17 + 21, t->speed);
    }
    uint32_t h18 = s17[1] >= 8 ? zrv_le16(s17 + 6) : 0;
    if (h18 && t->updateError) {
      uint8_t *s18 = GetSMBIOSRecord(18, 0, h18);
      if (s18 && s18[1] >= 7) {
        s18[4] = t->errorType;
        s18[5] = t->granularity;
        s18[6] = t->operation;
      }
    }
  }
  if (t->updateRanges) {
    for (uint32_t k = 1; k <= 2; k++) {
      /* The first and second mapped-address records of this device take range 1 and range 2. If
         there is no second record, that range isn't reported. */
      uint8_t *s20 = FindByWord(20, k, 12, h17);
      if (!s20 || s20[1] < 14) continue;
      zrv_put_le32(s20 + 4, k == 1 ? t->range1Start : t->range2Start);
      zrv_put_le32(s20 + 8, k == 1 ? t->range1End : t->range2End);
    }
  }
  if (t->updateSpd) {
    uint8_t *s200 = FindByWord(200, 0, 4, h17);
    if (s200 && s200[1] >= 16)
      for (int i = 0; i < 5; i++) s200[7 + 2 * i] = t->spd[i];
  }
  if (t->updateError) {
    uint8_t *s206 = FindByWord(206, 0, 4, h17);
    if (s206 && s206[1] >= 7) s206[6] = t->hotPlug;
  }
}

static void UpdateSMBIOSArrayInfo(void) {
  for (uint32_t k = 1; k <= 2; k++) {
    uint8_t *s19 = GetSMBIOSRecord(19, k, 0);
    if (!s19 || s19[1] < 12) continue;
    zrv_put_le32(s19 + 4, k == 1 ? smbiostabledata.array1Start : smbiostabledata.array2Start);
    zrv_put_le32(s19 + 8, k == 1 ? smbiostabledata.array1End : smbiostabledata.array2End);
  }
}

/* Arguments are one-based, and 0 means all. (0, 0) rewrites everything, (cart, 0) one cartridge
   without its address ranges, and (cart, dimm) just the error and hot-plug status of one DIMM. */
void UpdateSMBIOSTableMemRecs(int32_t cart1, int32_t dimm1) {
  SmbiosTableData *t = &smbiostabledata;
  if (gMhpInfo.smbiosTable && cart1 >= 0 && cart1 <= NUM_CARTS && dimm1 >= 0 && dimm1 <= NUM_DIMMS) {
    /* Clearing the record also drops the update fields left from the previous call. */
    unixMemZero(t, sizeof *t);
    if (cart1 == 0 && dimm1 == 0) {
      t->updateDevice = t->updateError = t->updateRanges = t->updateSpd = t->updateArray = 1;
      for (uint32_t c = 0; c < NUM_CARTS; c++)
        for (uint32_t d = 0; d < NUM_DIMMS; d++) {
          set_dimm_error_status(c, d);
          set_dimm_characteristics(c, d);
          set_dimm_rba(c, d);
          set_dimm_spd(c, d);
          UpdateSMBIOSDIMMInfo(c, d);
        }
      set_memory_regions();
      UpdateSMBIOSArrayInfo();
    } else if (dimm1 == 0 && cart1 > 0) {
      uint32_t c = (uint32_t)cart1 - 1;
      t->updateDevice = t->updateError = t->updateSpd = 1;
      for (uint32_t d = 0; d < NUM_DIMMS; d++) {
        set_dimm_error_status(c, d);
        set_dimm_characteristics(c, d);
        set_dimm_spd(c, d);
        UpdateSMBIOSDIMMInfo(c, d);
      }
    } else if (cart1 > 0) {
      uint32_t c = (uint32_t)cart1 - 1, d = (uint32_t)dimm1 - 1;
      t->updateError = 1;
      set_dimm_error_status(c, d);
      UpdateSMBIOSDIMMInfo(c, d);
    }
  }
  /* The pending request is dropped in every case, also when there is no table or an argument is
     out of range. */
  gMhpInfo.flags &= ~MHP_FLAG_SMBIOS_DIRTY;
  gMhpInfo.smbiosCart = -1;
  gMhpInfo.smbiosDimm = -1;
}
