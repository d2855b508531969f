/* Feature records of the server-management table: one parser shape for all families, driven by a
 * table of family descriptions (limits, fields, messages). */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_features.h"
#include "zasm_iic.h"
#include "zasm_recovery.h"
#include "zasm_rom.h"
#include "zasm_services.h"

/* Walks the feature region record by record and turns accepted records into data-table entries,
   work blocks with decoded mechanisms and, where the family has an inserter, handlers.
   ParseFeatureData checks that a record fits, finds its family description and passes it to
   ParseFamily, which reads a 16-byte common block, then the family's own fields, then the
   mechanism list. Results go into the HealthContext, where family_count is the next free index of
   a family. It moves on only when a record is accepted, so the place of a dropped record is used
   again. The accessors that map a family and index to storage serve the parser and are also
   exported as the Setptr functions. */
#define E(...) OSC_OutErr(LVL_ERROR, __VA_ARGS__)

/* A family field after the common block: width, checked, destination. */
enum { D_ENTRY, D_WB_RAW, D_WB_EXTRA, D_TEMP_THRESHOLD };
/* A checked field must fit in the rest of the record or parsing fails; an unchecked one may be
   absent when the fixed part ends before it. The at member is an offset within dest and is ignored
   for D_TEMP_THRESHOLD. */
typedef struct Field {
  uint8_t width, checked, dest, at;
} Field;

/* The duplicate text may be null only where dup_check is 0, and handler_error only for the power
   switch, which returns before any inserter runs. entry_present decides whether an accepted record
   also sets CE_PRESENT. */
typedef struct FamilyDesc {
  uint8_t code, family, max, dup_check, entry_present;
  Field fields[5];
  uint8_t nfields;
  const char *too_many, *length, *duplicate, *unknown, *handler_error;
} FamilyDesc;

/* Fields are listed in record order, since ParseFamily consumes them one after another. A fan with
   21 fixed bytes has 5 left after the common block: two go to entry[14], one to raw[2] and two to
   entry[22]. A new family also needs its rows in the inserter table and its cases in entry_of and
   wb_of, and in header_of if it has a header. */
static const FamilyDesc families[] = {
    {0x20, FAM_FAN, MAX_FAN, 1, 1,
     {{2, 1, D_ENTRY, 14}, {1, 1, D_WB_RAW, 2}, {2, 0, D_ENTRY, 22}}, 3,
     "The number of fans present: %d is more than the maximum allowed: %d\n",
     "The record length for Fan #%d is invalid\n", "Duplicate Fan IDs: Two Fans have ID #%d\n",
     "Unknown Fan Type: Fan #%d\n", "Handler for fan ID %d returned an error\n"},
    {0x30, FAM_TEMP, MAX_TEMP, 1, 1,
     {{2, 1, D_ENTRY, 14}, {1, 1, D_TEMP_THRESHOLD, 21}, {2, 0, D_WB_EXTRA, 2}}, 3,
     "The number of Sensors present: %d is more than the maximum allowed: %d\n",
     "The record length for Temperature Sensor #%d is invalid\n",
     "Duplicate Temperature IDs: Two Temperature Sensors have ID #%d\n",
     "Unknown Temperature Sensor Type: Sensor #%d\n",
     "Handler for temperature sensor ID %d returned an error\n"},
    {0x40, FAM_PS, MAX_PS, 1, 1, {{2, 1, D_ENTRY, 14}}, 1,
     "The number of Power Supplies present: %d is more than the maximum allowed: %d\n",
     "The record length for power supply #%d is invalid\n",
     "Duplicate Power Supply IDs: Two Power Supplies have ID #%d\n",
     "Unknown Power Supply Type: Power Supply #%d\n",
     "Handler for power supply ID %d returned an error\n"},
    {0x42, FAM_VRM, MAX_VRM, 0, 1,
     {{2, 1, D_ENTRY, 14}, {1, 1, D_ENTRY, 17}, {1, 1, D_ENTRY, 18}, {1, 1, D_ENTRY, 16}}, 4,
     "The number of VRMs present: %d is more than the maximum allowed: %d\n",
     "The record length for VRM #%d is invalid\n", 0, "Unknown VRM Type: VRM #%d\n",
     "Handler for VRM ID %d returned an error\n"},
    {0x43, FAM_PSW, 1, 0, 0, {{0, 0, 0, 0}}, 0,
     "The number of Power Switches present: %d is more than the maximum allowed: %d\n",
     "The record length for Power Switch #%d is invalid\n", 0,
     "Unknown Power Switch Type: Power Switch #%d\n", 0},
    {0x90, FAM_ASR, 1, 1, 1, {{0, 0, 0, 0}}, 0,
     "The number of ASRs present: %d is more than the maximum allowed: %d\n",
     "The record length for ASR #%d is invalid\n", "Duplicate Asr IDs: Two Asr's have ID #%d\n",
     "Unknown ASR Type: ASR #%d\n", "Handler for ASR ID %d returned an error\n"},
    {0xA0, FAM_ECC, 1, 1, 1,
     {{2, 1, D_ENTRY, 14}, {1, 1, D_WB_EXTRA, 0}, {1, 1, D_WB_EXTRA, 1}, {1, 1, D_WB_RAW, 0},
      {1, 1, D_WB_RAW, 1}}, 5,
     "The number of ECCs present: %d is more than the maximum allowed: %d\n",
     "The record length for ECC #%d is invalid\n", "Duplicate Ecc IDs: Two Ecc's have ID #%d\n",
     "Unknown ECC Type: ECC #%d\n", "Handler for ECC ID %d returned an error\n"},
    {0xA1, FAM_RESMEM, 1, 0, 1, {{0, 0, 0, 0}}, 0,
     "The number of ResMems present: %d is more than the maximum allowed: %d\n",
     "The record length for Resilient Memory #%d is invalid\n", 0,
     "Unknown Resilient Memory Type: ResMem #%d\n",
     "Handler for Resilient Memory ID %d returned an error\n"},
    {0xB0, FAM_FANCTL, MAX_FANCTL, 1, 0, {{0, 0, 0, 0}}, 0,
     "The number of Fan Controllers present: %d is more than the maximum allowed: %d\n",
     "The record length for fan controller #%d is invalid\n",
     "Duplicate Fan Controller IDs: Two Fan Controllers have ID #%d\n",
     "Unknown Fan Controller Type: Fan Controller #%d\n",
     "Handler for fan controller ID %d returned an error\n"},
    {0xD0, FAM_INDC, MAX_INDC, 1, 1, {{2, 1, D_ENTRY, 15}}, 1,
     "The number of Indicators present: %d is more than the maximum allowed: %d\n",
     "The record length for Indicator #%d is invalid\n",
     "Duplicate Indicator IDs: Two Indicators have ID #%d\n",
     "Unknown Indicator Type: Indicator #%d\n", "Handler for indicator ID %d returned an error\n"},
    {0xE0, FAM_SHUTDOWN, 1, 1, 1, {{0, 0, 0, 0}}, 0,
     "The number of Shut Down features present: %d is more than the maximum allowed: %d\n",
     "The record length for Shut Down #%d is invalid\n",
     "Duplicate Shut Down IDs: Two Shut Down features have ID #%d\n",
     "Unknown Shut Down Type: Shut Down #%d\n", "Handler for Shut Down ID %d returned an error\n"},
    {0xE1, FAM_PWRSTATE, 1, 1, 0, {{0, 0, 0, 0}}, 0,
     "The number of PowerState features present: %d is more than the maximum allowed: %d\n",
     "The record length for PowerState #%d is invalid\n",
     "Duplicate PowerState IDs: Two PowerState features have ID #%d\n",
     "Unknown PowerState Type: PowerState #%d\n",
     "Handler for PowerState ID %d returned an error\n"},
    {0xE2, FAM_HEALTHREQ, 1, 1, 0, {{0, 0, 0, 0}}, 0,
     "The number of HealthRequest features present: %d is more than the maximum allowed: %d\n",
     "The record length for HealthRequest #%d is invalid\n",
     "Duplicate HealthRequest IDs: Two HealthRequest features have ID #%d\n",
     "Unknown HealthRequest Type: HealthRequest #%d\n",
     "Handler for HealthRequest ID %d returned an error\n"},
    {0xE3, FAM_CRASHCART, 1, 1, 0, {{0, 0, 0, 0}}, 0,
     "The number of Crash Cart features present: %d is more than the maximum allowed: %d\n",
     "The record length for Crash Cart #%d is invalid\n",
     "Duplicate Crash Cart IDs: Two Crash Cart features have ID #%d\n",
     "Unknown Crash Cart Type: Crash Cart #%d\n",
     "Handler for Crash Cart ID %d returned an error\n"},
};

/* Gives entry_of a non-null result for the power switch. ParseFamily neither fills nor reads it:
   that family's type is taken straight from the record. */
static uint8_t psw_scratch[16];

/* ------------------------------------------------------------------ entry accessors */
/* Where a family with named accessors keeps its data-table entries (base, size, count). */
enum { ET_PS, ET_TEMP, ET_FAN, ET_DCDC, ET_RTC, ET_NVRAM, ET_ECC, ET_ASR };
/* Entry i starts at base + size * i within ctx->dt; an index of count or more has no entry. */
typedef struct EntryTable {
  uint16_t base, size;
  uint8_t count;
} EntryTable;

/* Indexed by the ET_ values. The counts must agree with the max values in the family descriptions,
   because ParseFamily uses the pointers it gets without a null test. */
static const EntryTable entry_tables[] = {
    [ET_PS] = {DT_PS(0), 395, MAX_PS},      [ET_TEMP] = {DT_TEMP(0), 23, MAX_TEMP},
    [ET_FAN] = {DT_FAN(0), 43, MAX_FAN},    [ET_DCDC] = {DT_VRM(0), 23, MAX_VRM},
    [ET_RTC] = {DT_RTC(0), 22, 1},          [ET_NVRAM] = {DT_NVRAM(0), 277, MAX_NVRAM},
    [ET_ECC] = {DT_ECC, 16, 1},             [ET_ASR] = {DT_ASR, 15, 1},
};

/* Returns the first work block of the set; the single RTC, ECC and ASR blocks act as arrays of
   one. Any value without a case yields the ASR block, so a new ET_ value needs its own case. */
static WorkBlock *work_blocks(HealthContext *ctx, int t) {
  switch (t) {
  case ET_PS: return ctx->ps;
  case ET_TEMP: return ctx->temp;
  case ET_FAN: return ctx->fan;
  case ET_DCDC: return ctx->vrm;
  case ET_RTC: return &ctx->rtc;
  case ET_NVRAM: return ctx->nvram;
  case ET_ECC: return &ctx->ecc;
  default: return &ctx->asr;
  }
}

/* Either output may be null when the caller wants only the other. An index out of range stores
   null in the outputs instead of leaving them untouched. For a temperature sensor, index 2 gives
   the table base plus 46. */
static void single_ptrs(HealthContext *ctx, int t, uint8_t index, uint8_t **entry, WorkBlock **wb) {
  const EntryTable *e = &entry_tables[t];
  uint8_t in = index < e->count;
  if (entry) *entry = in ? ctx->dt + e->base + (uint32_t)e->size * index : 0;
  if (wb) *wb = in ? work_blocks(ctx, t) + index : 0;
}

/* Hands out the start of both arrays without a count, so the caller has to keep within the
   family's maximum. */
static void array_ptrs(HealthContext *ctx, int t, uint8_t **entries, WorkBlock **wbs) {
  if (entries) *entries = ctx->dt + entry_tables[t].base;
  if (wbs) *wbs = work_blocks(ctx, t);
}

/* Generates the exported pair for one family: a bounds-checked lookup of one entry and the bare
   array starts. */
#define ACCESSORS(name, t)                                                                        \
  void SetptrSingle##name##Ptrs(HealthContext *ctx, uint8_t index, uint8_t **entry,             \
                                WorkBlock **wb) {                                               \
    single_ptrs(ctx, t, index, entry, wb);                                                      \
  }                                                                                             \
  void Setptr##name##ArrayPtrs(HealthContext *ctx, uint8_t **entries, WorkBlock **wbs) {        \
    array_ptrs(ctx, t, entries, wbs);                                                           \
  }
ACCESSORS(PowerSupply, ET_PS)
ACCESSORS(TempSensor, ET_TEMP)
ACCESSORS(Fan, ET_FAN)
ACCESSORS(DCDC, ET_DCDC)
ACCESSORS(RTC, ET_RTC)
ACCESSORS(NVRAM, ET_NVRAM)
ACCESSORS(ECC, ET_ECC)
ACCESSORS(ASR, ET_ASR)
#undef ACCESSORS

IICMasterPtrs *SetptrMasterIICPtrs(HealthContext *ctx, const uint8_t *mechanism) {
  /* Only byte 3 of the mechanism selects the view; its kind and sub-kind are not looked at here. */
  return IICRegisteredView(ctx, mechanism[3]);
}

/* The accessor set of a family, or -1 for the families that keep their entries elsewhere. */
static int entry_table_of(uint8_t fam) {
  switch (fam) {
  case FAM_FAN: return ET_FAN;
  case FAM_TEMP: return ET_TEMP;
  case FAM_PS: return ET_PS;
  case FAM_VRM: return ET_DCDC;
  case FAM_ASR: return ET_ASR;
  case FAM_ECC: return ET_ECC;
  default: return -1;
  }
}

/* Families with an accessor set get null for an index out of range. The others are not checked
   here, so the caller must first compare the index with the family's maximum, as ParseFamily does. */
static uint8_t *entry_of(HealthContext *ctx, uint8_t fam, uint8_t i) {
  uint8_t *entry;
  int t = entry_table_of(fam);
  if (t >= 0) {
    single_ptrs(ctx, t, i, &entry, 0);
    return entry;
  }
  switch (fam) {
  case FAM_RESMEM: return ctx->dt + DT_RESMEM;
  case FAM_FANCTL: return ctx->fanctl_entry[i];
  case FAM_INDC: return ctx->dt + DT_INDC(i);
  case FAM_SHUTDOWN: case FAM_PWRSTATE: case FAM_HEALTHREQ: case FAM_CRASHCART:
    /* The four system families are stored by their distance from FAM_SHUTDOWN, so their FAM_
       values must stay consecutive and in the order of the array. */
    return ctx->sysf_entry[fam - FAM_SHUTDOWN];
  default: return psw_scratch;
  }
}

/* Null for the power switch, which has no work block; ParseFamily relies on this to decode that
   family's mechanisms into ctx->psw_mech. */
static WorkBlock *wb_of(HealthContext *ctx, uint8_t fam, uint8_t i) {
  WorkBlock *wb;
  int t = entry_table_of(fam);
  if (t >= 0) {
    single_ptrs(ctx, t, i, 0, &wb);
    return wb;
  }
  switch (fam) {
  case FAM_RESMEM: return &ctx->resmem;
  case FAM_FANCTL: return &ctx->fanctl[i];
  case FAM_INDC: return &ctx->indc[i];
  case FAM_SHUTDOWN: case FAM_PWRSTATE: case FAM_HEALTHREQ: case FAM_CRASHCART:
    return &ctx->sysf[fam - FAM_SHUTDOWN];
  default: return 0;
  }
}

/* Data-table header of a family: count byte, present flag. */
static uint8_t *header_of(HealthContext *ctx, uint8_t fam) {
  /* Fan controllers, the power switch and the four system families get null, and ParseFamily
     updates their counts separately. */
  switch (fam) {
  case FAM_FAN: return ctx->dt + DT_FAN_HDR;
  case FAM_TEMP: return ctx->dt + DT_TEMP_HDR;
  case FAM_PS: return ctx->dt + DT_PS_HDR;
  case FAM_VRM: return ctx->dt + DT_VRM_HDR;
  case FAM_ASR: return ctx->dt + DT_ASR_HDR;
  case FAM_ECC: return ctx->dt + DT_ECC_HDR;
  case FAM_RESMEM: return ctx->dt + DT_RESMEM_HDR;
  case FAM_INDC: return ctx->dt + DT_INDC_HDR;
  default: return 0;
  }
}

/* The top two bits choose a factor of 1, 1000 or 1000000 and the low six bits hold the amount.
   0x45 gives 5 * 1000 = 5000 and 0x82 gives 2000000. Selector 3 gives 0 and is tested first, as it
   would index past the scale table. The largest result, 63000000, fits in 32 bits. */
static uint32_t scaled_delay(uint8_t b) {
  static const uint32_t scale[3] = {1, 1000, 1000000};
  return (b >> 6) == 3 ? 0 : (uint32_t)(b & 0x3F) * scale[b >> 6];
}

/* Data bytes of each mechanism kind and sub-kind, and where they go. */
typedef struct MechLayout {
  /* The first n1 bytes go to offset at1 and the following n2 bytes to at2; n2 of 0 means there is
     no second part. Offsets count from the start of the mechanism, whose bytes 0 and 1 hold kind
     and sub-kind. */
  uint8_t kind, sub, n1, at1, n2, at2;
} MechLayout;

/* The sub-kinds of 0x20 use separate ranges of the mechanism: sub-kind 2 has bytes 2 to 6, 1 has 7
   and 8, 3 has 9 to 14, and so on up to byte 30 for sub-kind 7. Code that reads a mechanism, such
   as FamWorking, depends on these offsets. */
static const MechLayout mech_layouts[] = {
    {0x20, 1, 2, 7, 0, 0},  {0x20, 2, 5, 2, 0, 0},  {0x20, 3, 6, 9, 0, 0},
    {0x20, 4, 5, 15, 0, 0}, {0x20, 5, 3, 20, 0, 0}, {0x20, 6, 1, 23, 0, 0},
    {0x20, 7, 7, 24, 0, 0}, {0x22, 1, 2, 2, 0, 0},  {0x22, 2, 5, 2, 0, 0},
    {0x22, 3, 5, 2, 0, 0},  {0x24, 1, 1, 2, 0, 0},  {0x25, 1, 1, 2, 0, 0},
    {0x26, 1, 4, 2, 0, 0},  {0x27, 1, 2, 2, 5, 8},  {0x27, 2, 6, 2, 5, 8},
    {0x28, 1, 3, 2, 0, 0},
};

/* Indexed by the slot number of a list entry. Element 0 is a filler, because slot 0 is refused
   before the lookup. */
static const uint8_t slot_offset[9] = {0, MECH_MONITOR, MECH_ENABLE, MECH_DETECT, MECH_SETUP,
                                       MECH_INTERRUPT, MECH_INTR2, MECH_POLLING, MECH_BLOWOUT};

/* Decodes the mechanism list; 1 when the list stopped (the record is dropped). */
static uint8_t ParseFeatureMechanisms(const uint8_t *p, uint32_t L, uint8_t *block) {
  /* Each list entry is a slot byte, of which only the low four bits count, then kind, sub-kind and
     the data. The bytes 01 20 02 and five more fill the monitor mechanism: 0x20 and 2 in bytes 0
     and 1, the data in bytes 2 to 6. An empty list is valid and leaves the block zeroed. */
  uint32_t i = 0;
  while (i < L) {
    uint8_t slot = p[i++] & 0x0F;
    if (slot < 1 || slot > 8) return 1;
    if (i + 2 > L) return 1;
    uint8_t kind = p[i], sub = p[i + 1];
    i += 2;
    uint8_t *m = block + slot_offset[slot];
    const MechLayout *ml = 0;
    for (uint32_t k = 0; k < sizeof mech_layouts / sizeof mech_layouts[0]; k++)
      if (mech_layouts[k].kind == kind && mech_layouts[k].sub == sub) ml = &mech_layouts[k];
    /* A fan blowout entry of another sub-kind, or whose first part does not fit, carries only
     * its five trailing bytes; kind and sub-kind are not stored. */
    if (!ml || (kind == 0x27 && i + ml->n1 > L)) {
      /* For kind 0x27 and sub-kind 2 with five bytes left, the six-byte first part does not fit,
         so the five bytes go to offset 8. Other kinds have no such short form, and as their length
         is unknown the rest of the list cannot be read. */
      if (kind != 0x27) return 1;
      if (i + 5 > L) return 1;
      zasmw_memcpy(m + 8, p + i, 5);
      i += 5;
      continue;
    }
    /* Both parts are measured before anything is stored, so an entry that is cut short leaves its
       mechanism untouched. */
    if (i + ml->n1 + ml->n2 > L) return 1;
    m[0] = kind;
    m[1] = sub;
    zasmw_memcpy(m + ml->at1, p + i, ml->n1);
    i += ml->n1;
    if (ml->n2) {
      zasmw_memcpy(m + ml->at2, p + i, ml->n2);
      i += ml->n2;
    }
  }
  return 0;
}

/* Returns 1 to stop the whole region and 0 to go on with the next record, so 0 also covers records
   that were dropped: one too many, a bad mechanism list or an unknown type. */
static uint8_t ParseFamily(const FamilyDesc *fd, const uint8_t *rec, HealthContext *ctx) {
  uint8_t fam = fd->family;
  uint8_t idx = ctx->family_count[fam];
  FeatureHandler tmpl;
  /* A record without a fixed part skips the common block, so the delays and flags handed to the
     inserter must start at zero. */
  zasmw_memzero(&tmpl, sizeof tmpl);
  if (idx >= fd->max) {
    E(fd->too_many, idx + 1, fd->max);
    return 0;
  }
  /* L counts the bytes left in the record after its four-byte header, F those left in the fixed
     part, and pos is the read offset from the record start. The three move together. */
  uint32_t L = rec[2], F = rec[3], pos = 4;
  uint8_t number = L ? rec[4] : 0, ptype = 0;
  uint8_t failing = 0;
  uint8_t *entry = entry_of(ctx, fam, idx);
  WorkBlock *wb = wb_of(ctx, fam, idx);
  /* An empty record is reported here but still runs on to one of the later failing checks, which
     return 1. The flag keeps the field code from running and prevents a second message. */
  if (L == 0) {
    E(fd->length, number);
    failing = 1;
  }
  if (!failing && F) {
    if (fd->dup_check) {
      /* decoded counts the records whose common block was read, including those dropped later, so
         it can run ahead of family_count and is capped at the maximum to keep the loop inside the
         table. */
      uint8_t n = ctx->decoded[fam] < fd->max ? ctx->decoded[fam] : fd->max;
      for (uint8_t i = 0; i < n; i++)
        if (entry_of(ctx, fam, i)[CE_NUMBER] == number) {
          E(fd->duplicate, number);
          return 1;
        }
    }
    if (L < 16 || F < 16) {
      E(fd->length, number);
      return 1;
    }
    const uint8_t *c = rec + 4;
    /* The power switch has neither an entry nor a work block to fill; only its type is kept, in
       ptype. */
    if (fam != FAM_PSW) {
      entry[CE_NUMBER] = c[0];
      entry[CE_TYPE] = c[1];
      zrv_put_le16(entry + CE_LOCATION, zrv_le16(c + 2));
      zrv_put_le16(entry + CE_GROUP, zrv_le16(c + 8));
      zrv_put_le16(entry + CE_REACTION, zrv_le16(c + 10));
    }
    ptype = c[1];
    tmpl.read_delay = scaled_delay(c[4]);
    tmpl.verify_delay = scaled_delay(c[5]);
    tmpl.set_delay = scaled_delay(c[6]);
    tmpl.flags = c[7];
    if (wb) {
      wb->reaction = zrv_le16(c + 10);
      wb->redundant_reaction = zrv_le16(c + 12);
      wb->thr_count = c[14];
      wb->thr_window = c[15];
      wb->number = c[0];
      /* The zone is the low five bits of the location's first byte: a location byte of 0x23 gives
         zone 3. */
      wb->zone = c[2] & 0x1F;
    }
    ctx->decoded[fam]++;
    L -= 16;
    F -= 16;
    pos += 16;
  }
  if (!failing && fam == FAM_FANCTL) {
    uint16_t D = 0;
    if (F > L) {
      E(fd->length, number);
      return 1;
    }
    /* After the common block come two skipped bytes, the parameter length D and one byte for
       fanctl_byte24. Each is read only while the fixed part still covers it; without a length, D
       stays 0. */
    if (F >= 2) { L -= 2; F -= 2; pos += 2; }
    if (F >= 2) { D = zrv_le16(rec + pos); L -= 2; F -= 2; pos += 2; }
    if (F >= 1) { ctx->fanctl_byte24[idx] = rec[pos]; L -= 1; F -= 1; pos += 1; }
    /* Byte 25 holds the offset of the parameters from the record start and is read only if the
       record reaches that far. */
    uint32_t from = (uint32_t)rec[2] + 4 > 25 ? rec[25] : 0;
    /* The parameters must lie within both the record and the destination. With 30 bytes after the
       header the record is 34 long, so offset 26 and D of 8 just fit, while D of 9 does not. A
       block that does not fit is stored as length 0 and the record is still accepted. */
    if (D && F >= D && D <= sizeof ctx->fanctl_params[0] && from + D <= (uint32_t)rec[2] + 4) {
      zasmw_memcpy(ctx->fanctl_params[idx], rec + from, D);
    } else {
      D = 0;
    }
    ctx->fanctl_param_len[idx] = D;
  } else if (!failing) {
    for (uint8_t k = 0; k < fd->nfields; k++) {
      const Field *f = &fd->fields[k];
      if (f->checked && L < f->width) {
        E(fd->length, number);
        return 1;
      }
      /* The fixed part ends before this field, so the destination keeps its earlier value. */
      if (F < f->width) continue;
      /* A fixed part that claims more than the record holds would have the field read past the
       * record: that is a length failure as well. */
      if (L < f->width) {
        E(fd->length, number);
        return 1;
      }
      const uint8_t *src = rec + pos;
      switch (f->dest) {
      case D_ENTRY: zasmw_memcpy(entry + f->at, src, f->width); break;
      case D_WB_RAW: zasmw_memcpy(wb->raw + f->at, src, f->width); break;
      case D_WB_EXTRA: zasmw_memcpy(wb->extra + f->at, src, f->width); break;
      case D_TEMP_THRESHOLD: entry[21] = src[0]; entry[20] = 1; break;
      }
      /* The two ECC bytes also replace the threshold count and window taken from the common block,
         so this must come after that block is read. */
      if (fam == FAM_ECC && f->dest == D_WB_EXTRA) {
        if (f->at == 0) wb->thr_count = src[0];
        else wb->thr_window = src[0];
      }
      L -= f->width;
      F -= f->width;
      pos += f->width;
    }
  }
  if (F > L) {
    /* An empty record has been reported already. */
    if (!failing) E(fd->length, number);
    return 1;
  }
  /* Fixed bytes that no field consumed are skipped, because the mechanism list starts where the
     fixed part ends. */
  L -= F;
  pos += F;
  uint8_t *block = wb ? wb->mech : ctx->psw_mech;
  /* The block may still hold mechanisms of a dropped record with the same index. Later tests take
     a kind of 0 to mean that a mechanism is absent. */
  zasmw_memzero(block, MECH_BLOCK);
  /* The record is dropped without a message, and the next record of the family gets the same
     index. */
  if (ParseFeatureMechanisms(rec + pos, L, block)) return 0;
  if (failing) return 1;

  uint8_t type = fam == FAM_PSW ? ptype : entry[CE_TYPE];
  if (fam == FAM_PSW) {
    if (type != 2) {
      E(fd->unknown, number);
      return 0;
    }
    ctx->family_count[fam]++;
    /* The power switch of this record is served by a services-table slot that this layer leaves
     * empty, so the switch stays absent. */
    if (OSPtrs.slot[31]) {
      ctx->dt[DT_PSW_HDR]++;
      ctx->dt[DT_PSW_HDR + 1] = 1;
      ctx->dt[DT_PSW] = 1;
      ctx->dt[DT_PSW + 1] = 1;
      ctx->dt[DT_PSW + 2] = 2;
      zrv_put_le16(ctx->dt + DT_PSW + 3, 0);
    }
    return 0;
  }
  uint8_t known = 0;
  HandlerInsert ins = zasm_family_inserter(fam, type, &known);
  if (!known) {
    E(fd->unknown, number);
    return 0;
  }
  /* These types get a fixed blowout mechanism, of which only the top bit of byte 23 comes from the
     record. It has to be in place before the inserter runs. A power supply of this type also
     announces a power switch in the data table. */
  if ((fam == FAM_PS || fam == FAM_FANCTL) && type == 2) {
    uint8_t *b = block + MECH_BLOWOUT;
    b[0] = 0x20;
    b[1] = 6;
    b[23] &= 0x80;
    if (fam == FAM_PS) {
      ctx->dt[DT_PSW_HDR] = 1;
      ctx->dt[DT_PSW_HDR + 1] = 1;
      ctx->dt[DT_PSW] = 1;
      ctx->dt[DT_PSW + 1] = 1;
      ctx->dt[DT_PSW + 2] = 1;
      zrv_put_le16(ctx->dt + DT_PSW + 3, 0);
    }
  }
  /* A null inserter is not an error: the record is accepted without a handler. A nonzero result
     ends the parsing before the index is counted. */
  if (ins && ins(ctx, idx, &tmpl)) {
    E(fd->handler_error, number);
    return 1;
  }
  ctx->family_count[fam]++;
  if (fam == FAM_FAN || fam == FAM_FANCTL) ctx->fans_present = 1;
  else if (fam != FAM_PWRSTATE && fam != FAM_HEALTHREQ) ctx->family_present[fam] = 1;
  entry[CE_VALID] = 1;
  /* Sets the bit with an OR so that the other flags in the byte survive. */
  entry[CE_HFLAGS] |= 1;
  if (fd->entry_present) entry[CE_PRESENT] = 1;
  uint8_t *hdr = header_of(ctx, fam);
  if (hdr) {
    hdr[0] = ctx->family_count[fam];
    hdr[1] = 1;
  }
  /* Fan controllers have no header of their own; their count is the third byte of the fan header. */
  if (fam == FAM_FANCTL) ctx->dt[DT_FAN_HDR + 2] = ctx->family_count[fam];
  if (fam == FAM_FAN) ctx->dt[DT_FAN_HDR + 1] = 1;
  switch (fam) {
  case FAM_FAN:
    DtthunkFillInitFanData(wb, entry);
    break;
  case FAM_TEMP:
    entry[17] = 1;
    /* Without a second interrupt mechanism the entry gets fixed values in bytes 18 and 19. This
       precedes the copy of byte 19 into extra[3], which must see the final value. */
    if (block[MECH_INTR2] == 0) {
      entry[19] = 255;
      entry[18] = 0;
    }
    OsuvlFillInChassisInfo(wb->chassis);
    wb->extra[3] = entry[19];
    break;
  case FAM_PS:
    OsuvlFillInChassisInfo(wb->chassis);
    break;
  case FAM_VRM:
    OsuvlFillInChassisInfo(wb->chassis);
    /* The work block keeps the three bytes in record order, although the entry stores the last of
       them first, at 16. */
    wb->extra[0] = entry[17];
    wb->extra[1] = entry[18];
    wb->extra[2] = entry[16];
    break;
  case FAM_SHUTDOWN: case FAM_PWRSTATE: case FAM_HEALTHREQ: case FAM_CRASHCART:
    /* Four families share this header, so its count is the highest of their counts and not the
       sum. The first one raises 0 to 1; a second family, also with a count of 1, leaves it there. */
    if (ctx->family_count[fam] > ctx->dt[DT_SYS_HDR]) {
      ctx->dt[DT_SYS_HDR]++;
      ctx->dt[DT_SYS_HDR + 1] = 1;
    }
    if (fam == FAM_PWRSTATE || fam == FAM_HEALTHREQ) wb->raw[0] = 0;
    break;
  default:
    break;
  }
  return 0;
}

/* Returns 0 once the region is used up, which includes a length of 0, and 1 at the first failure.
   Records accepted before a failure stay in place. */
uint8_t ParseFeatureData(const uint8_t *data, HealthContext *ctx, uint32_t length) {
  uint32_t remaining = length, p = 0;
  while (remaining) {
    /* The first test must come first, as it makes sure the length byte can be read. A record takes
       its length byte plus 4, so one with length 16 needs 20 bytes. */
    if (remaining < 4 || remaining < (uint32_t)data[p + 2] + 4) {
      E("Feature Region length invalid: %d\n", remaining);
      return 1;
    }
    const uint8_t *rec = data + p;
    uint32_t n = rec[2];
    /* Records with bit 0 clear are stepped over without a look at their code. */
    if (rec[1] & 1) {
      const FamilyDesc *fd = 0;
      for (uint32_t k = 0; k < sizeof families / sizeof families[0]; k++)
        if (families[k].code == rec[0]) fd = &families[k];
      if (fd) {
        /* Unknown codes are reported and skipped, while 0x50 is passed over silently; neither
           stops the walk. */
        if (ParseFamily(fd, rec, ctx)) return 1;
      } else if (rec[0] != 0x50) {
        E("Unknown Feature Type: 0x%x\n", rec[0]);
      }
    }
    /* Each step is at least the four header bytes, so the loop ends, and the check above keeps
       remaining from going below zero. */
    remaining -= n + 4;
    p += n + 4;
  }
  return 0;
}
