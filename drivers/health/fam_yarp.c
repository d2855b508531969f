/* Yarp intelligent power supplies (types 2 and 5): the device protocol with its quiet command,
 * the configuration memory and the model table, readings of status, voltages, currents, line
 * voltage and temperatures, the status codes and the actions taken on them, AC-line failure,
 * load-based N+1 redundancy, fan speed, interrupt sources, the power delay and the power switch
 * with its front-panel texts.
 *
 * The supply's bus-device mechanism (block offset 128): byte 2 device address, byte 3 master. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_groups.h"
#include "zasm_iic.h"
#include "zasm_services.h"

/* Device registers. */
#define YR_CONFIG_DONE 3
#define YR_QUIET 11
#define YR_STATUS 16
#define YR_VOLTS 17
#define YR_AMPS 18
#define YR_TEMPS 20
#define YR_LINE 21
#define YR_FAN_DUTY 22
#define YR_FAN_SET 23
#define YR_POWER_DELAY 24
#define YR_LIMITS 25
#define YR_INT_MASK 26
#define YR_INT_MASK_BACK 27
#define YR_NVRAM 31
#define YR_INT_STATUS 34
#define YR_FIRMWARE 35
#define YR_POWER_OFF_ARG 37
#define YR_POWER_OFF 4
#define YR_CALIBRATION 38
#define YR_RUNTIME 40
#define YR_POWER_DELAY_BACK 42

/* PsEntry fields of this family. */
#define PE_RESPONDING 16
#define PE_NLINE 17
#define PE_NCHAN 18
#define PE_NTEMP 19
#define PE_NFAN 20
#define PE_PHYS 21
#define PE_LINE_MV 22
#define PE_CAPACITY 26
#define PE_TOTAL 30
/* YarpDetermineStatus adds to these counters through the raw offsets 76, 80 and 84, so moving the
   macro's base means changing it there too. */
#define PE_COUNTER(k) (76 + 4 * (k))
#define PE_SERIAL 88
#define PE_PARTNO 120
#define PE_CFG3 152
#define PE_FW_MAJOR 155
#define PE_FW_MINOR 156
/* The arrays that follow lie end to end: four ranges of 9 bytes run from 157 to 192, four channels
   of 46 from 193 to 376, four temperatures of 3 from 377 to 388, then two fans. Changing a stride
   or a count moves every later base. */
#define PE_RANGE(j) (157 + 9 * (j))
#define PE_CHAN(j) (193 + 46 * (j))
#define PE_TEMPC(j) (377 + 3 * (j))
/* Three bytes: valid flag, a byte from the configuration memory, and a speed class of 1 for
   normal, 2 for a duty above 224 or 3 for a duty of 16 or less. */
#define PE_FANC(j) (389 + 3 * (j))
/* Output channel fields. */
#define CH_VALID 0
#define CH_NOMINAL 1
#define CH_MV 5
#define CH_MA 9
#define CH_MW 13
#define CH_MAX_MW 17
#define CH_BYTE9 21
#define CH_MAX_A 25
#define CH_OVERLOAD 29
#define CH_LOW 30
#define CH_HIGH 34
#define CH_ZERO 38
#define CH_MAX_MA 42

#define PSH_PRESENT 1
#define PSH_WORKING 2
#define PSH_REDUNDANT 3

/* Power switch record (data table): present, action, switch type, delay (u16), then the Hestle
 * board's port (u16), status mask and clear value. */
#define SW_PRESENT 0
#define SW_ACTION 1
#define SW_TYPE 2
#define SW_DELAY 3
#define SW_PORT 5
#define SW_MASK 7
#define SW_CLEAR 8

/* Event devices. With DEV_PS, action 1 is an insertion, 2 a removal, 3 a redundancy change and 4 a
   status fault. Flag 0x20 in the event marks the repair side of a pair. */
#define DEV_PS 65
#define DEV_AC 68
#define DEV_CAPACITY 69
#define DEV_PS_TEMP 50

#define SLOT_DISPLAY 30
#define SLOT_SWITCH_LIGHT 31
#define SLOT_POWER_OFF_PREP 32

#define T(...) OSC_OutErr(LVL_DEBUG, __VA_ARGS__)

/* ------------------------------------------------------------------ access */
static uint8_t *pentry(HealthContext *ctx, uint8_t i) { return ctx->dt + DT_PS(i); }
/* The index bound is tested before the entry's bytes are read. Loops over the supplies filter by
   this, because the table may hold supplies of other types. */
static uint8_t is_yarp(HealthContext *ctx, uint8_t i) {
  uint8_t *e = pentry(ctx, i);
  return i < MAX_PS && e[CE_VALID] && (e[CE_TYPE] == 2 || e[CE_TYPE] == 5);
}
static uint8_t *busdev(HealthContext *ctx, uint8_t i) { return ctx->ps[i].mech + MECH_INTR2; }
/* A block without the 0x22 tag gives 0. Address 0 is also the one that reaches all supplies, so
   ywrite and yread refuse it; otherwise a write meant for one supply would go to the whole bus. */
static uint8_t addr_of(HealthContext *ctx, uint8_t i) {
  uint8_t *b = busdev(ctx, i);
  return b[0] == 0x22 ? b[2] : 0;
}
static uint8_t master_of(HealthContext *ctx, uint8_t i) { return busdev(ctx, i)[3]; }

/* Takes the address as given and accepts 0, which is what the broadcasts rely on. The bus helper
   returns 0 for success and this turns it round, so 1 means written and 0 means failed or no
   registered master. */
static uint8_t ywrite_at(HealthContext *ctx, uint8_t master, uint8_t a, uint8_t reg,
                         const uint8_t *data, uint32_t n) {
  IICMasterPtrs *v = IICRegisteredView(ctx, master);
  if (!v) return 0;
  return IICGenericWriteN(ctx, v, &a, reg, data, n, 0, 0, 1, master) == 0;
}

static uint8_t ywrite(HealthContext *ctx, uint8_t i, uint8_t reg, const uint8_t *data, uint32_t n) {
  if (!addr_of(ctx, i)) return 0;
  return ywrite_at(ctx, master_of(ctx, i), addr_of(ctx, i), reg, data, n);
}

/* Returns 1 on success, and the callers use the buffer only then. Currents and interrupt status
   are read with verify 0, the other registers with 1; for currents, two samples are compared with
   a tolerance instead. */
static uint8_t yread(HealthContext *ctx, uint8_t i, uint8_t reg, uint8_t *out, uint32_t n,
                     uint8_t verify) {
  IICMasterPtrs *v = IICRegisteredView(ctx, master_of(ctx, i));
  uint8_t a = addr_of(ctx, i);
  if (!v || !a) return 0;
  return IICGenericReadN(ctx, v, &a, reg, out, n, 0, verify, 1, master_of(ctx, i)) == 0;
}

/* Sent to every supply (device address 0) on the first supply's master, when the first supply of
 * the table is a Yarp supply. */
void YarpQuietSupplies(HealthContext *ctx) {
  uint8_t *e = pentry(ctx, 0), d = YR_QUIET;
  if (!e[CE_VALID] || (e[CE_TYPE] != 2 && e[CE_TYPE] != 5)) return;
  /* The data byte repeats the register number. The configuration-done, runtime and power-off
     commands are sent the same way. */
  ywrite_at(ctx, master_of(ctx, 0), 0, YR_QUIET, &d, 1);
}

static uint8_t broadcast(HealthContext *ctx, uint8_t reg, uint8_t data) {
  return ywrite_at(ctx, master_of(ctx, 0), 0, reg, &data, 1);
}

/* Compared before and after a run of failed reads to tell a silent supply from a disturbed bus. */
static uint32_t error_total(HealthContext *ctx, uint8_t i) {
  IICMasterPtrs *v = IICRegisteredView(ctx, master_of(ctx, i));
  return v ? IICGetTotalErrors(ctx, v, master_of(ctx, i)) : 0;
}

/* Counts of the walked configuration memory (clamped there): the readings size their buffers by
 * these rather than by the entry's copies, which data-table items may overwrite. */
static uint8_t count_of(const YarpWork *w, int which, uint8_t limit) {
  /* A place of -1 means the configuration memory has not been parsed, so the count is 0 and the
     callers read nothing. */
  if (w->ptr[which] < 0) return 0;
  uint8_t n = w->nvram[w->ptr[which]];
  return n < limit ? n : limit;
}
static uint8_t nchan(const YarpWork *w) { return count_of(w, YP_CHAN, 4); }

static uint8_t switch_present(HealthContext *ctx) { return ctx->dt[DT_PSW + SW_PRESENT] != 0; }

/* Logs a supply event; the supply's own status events keep their severity for the working
 * count (a repair 6, insert and removal 3, anything else 9). */
static void ylog(HealthContext *ctx, uint8_t i, uint16_t device, uint8_t action, uint8_t flags,
                 uint32_t extra, uint8_t keep_severity) {
  EventDescriptor d = {device, action, 0, 0, flags};
  OsuvlLogEvent(ctx, &d, i, extra);
  /* YarpCurrentAlivePS counts a supply only while this value is 8 or less, so a fault's 9 takes it
     out of the working count while 3 and 6 leave it in. Redundancy and temperature events pass
     keep_severity 0 and so do not disturb the count. */
  if (keep_severity)
    ctx->yarp[i].last_severity =
        (flags & 0x20) ? 6 : (device == DEV_PS && (action == 1 || action == 2)) ? 3 : 9;
}

/* ------------------------------------------------------------------ front panel */
static const char *const szSwitchPressed[4] = {"Power switch  ", "pressed.      ", 0, 0};
static const char *const szSwitchDisable[4] = {"Power switch  ", "disabled.     ", "Please press  ",
                                               "switch in.   "};
static const char *const szSwitchDisableNP[4] = {"Power switch  ", "disabled.     ", 0, 0};
static const char *const szSwitchReturned[4] = {"Power switch  ", "has returned  ", "to the correct",
                                                "position.    "};
static const char *const szSwitchDisableS[4] = {"Power switch  ", "has been      ", "disabled.     ", 0};
static const char *const szSwitchShutdown[4] = {"Press switch  ", "in to abort.  ", 0, "Shutdown %3d"};
/* "Power off " is 10 characters and the number takes 3, which exactly fills the 13 of the last
   line. A number above 999 would be cut by show. */
static const char *const szSwitchPowerOff[4] = {"Press switch  ", "in to abort.  ", 0, "Power off %3d"};
static const char *const szSwitchAbort[4] = {"Shutdown has  ", "been aborted. ", 0, 0};
static const char *const szSwitchPowerOffAbort[4] = {"Power off has ", "been aborted. ", 0, 0};
static const char *const szShuttingDownS[4] = {"Shutdown in   ", "Progress.     ", 0, 0};
static const char *const szShuttingDown[4] = {"Toggle switch ", "for quick off.", "Shutting down ", 0};
static const char *const szPowerIsOff[4] = {"Power is off. ", 0, 0, 0};

/* Shows four lines (a blank line where the text has none); the last line is 13 characters. A
 * countdown line takes the number. Without the display hook nothing is shown. */
static void show(const char *const text[4], uint8_t clear_first, int32_t number) {
  YarpDisplayHook hook = (YarpDisplayHook)OSPtrs.slot[SLOT_DISPLAY];
  if (!hook) return;
  /* Three lines of 14 and one of 13 make 55 characters, plus the terminator. */
  char buf[64];
  uint32_t n = 0;
  for (int k = 0; k < 4; k++) {
    uint32_t width = k == 3 ? 13 : 14, len = 0;
    char line[32];
    if (text[k]) {
      /* Every text is used as a format string, not just the countdown ones, so a new text must not
         hold a stray percent sign and its expansion must fit in 32 bytes. */
      zasmw_sprintf(line, text[k], number);
      len = zasmw_strlen(line);
    }
    for (uint32_t c = 0; c < width; c++) buf[n++] = c < len ? line[c] : ' ';
  }
  buf[n] = 0;
  hook(buf, n, clear_first);
}

/* ------------------------------------------------------------------ configuration memory */
static uint8_t at_start(const uint8_t *copy, uint32_t p) { return copy[p] == 30 ? 142 : copy[p]; }

/* The description item at d: the eight places after it. 0 when any lies outside the copy. */
static uint8_t parse_description(const uint8_t *copy, uint32_t d, int16_t *ptr) {
  /* The first count byte sits at d + 46, so that byte must lie inside the 256-byte copy. */
  if (d + 47 > 256) return 0;
  uint32_t p = d + 46;
  /* Places are stored as they are found. A later failure leaves the earlier ones set, so the
     return value decides whether they may be used. */
  ptr[YP_DESC] = (int16_t)d;
  ptr[YP_LINE] = (int16_t)p;
  /* Each list is a count byte followed by fixed-size records, so one list's count gives the next
     list's place. For the default block with d = 112: lines at 158 with two records of 4, channels
     at 167 with three of 14, temperatures at 210 with two of 5, fans at 221 with one of 2, and the
     closing bytes at 224. */
  p += 1 + 4u * copy[p];
  if (p >= 256) return 0;
  ptr[YP_CHAN] = (int16_t)p;
  p += 1 + 14u * copy[p];
  if (p >= 256) return 0;
  ptr[YP_TEMP] = (int16_t)p;
  p += 1 + 5u * copy[p];
  if (p >= 256) return 0;
  ptr[YP_FAN] = (int16_t)p;
  p += 1 + 2u * copy[p];
  if (p + 6 > 256) return 0;
  ptr[YP_BYTE1] = (int16_t)p;
  ptr[YP_BYTE2] = (int16_t)(p + 1);
  ptr[YP_CAL] = (int16_t)(p + 2);
  /* When the closing bytes end exactly at 256 the last place steps back by one to stay inside the
     copy. */
  ptr[YP_MORE] = (int16_t)(p + 6 < 256 ? p + 6 : p + 5);
  return 1;
}

/* Walks the items of a configuration memory copy and finds the description's places; the serial
 * item's place goes to ptr[YP_COUNT] when given room. 1 when all nine places were found. */
uint8_t YarpParseConfigMemory(const uint8_t *copy, int16_t *ptr) {
  for (int k = 0; k < YP_COUNT; k++) ptr[k] = -1;
  uint32_t p = 0;
  uint8_t found = 0;
  while (p < 256) {
    uint8_t b = at_start(copy, p);
    uint32_t size;
    /* Items with the top bit set carry their length in the next byte. The others pack a 4-bit tag
       and a 3-bit length into one byte. */
    if (b & 0x80) {
      if (p + 1 >= 256) break;
      uint32_t L = copy[p + 1];
      if (b == 141) {
        if (p + 3 >= 256) break;
        uint8_t type = copy[p + 3] & 0x3F;
        /* The first description that parses wins; later ones are skipped. */
        if (type == 31 && !found) found = parse_description(copy, p, ptr);
        size = L + 4;
      } else {
        size = L + 3;
      }
    } else {
      uint8_t tag = (b >> 3) & 0xF, N = b & 7;
      if (tag == 15) break;
      /* The size is at least 1 even for a zero byte, so the walk moves forward and ends. Tag 15
         ends it early. */
      size = tag == 13 ? N + 2u : N + 1u;
    }
    p += size;
  }
  /* A wrong item length can make the walk step over the description, so its two marker bytes are
     searched for directly. The limit of 252 keeps k + 3 inside the copy. */
  if (!found)
    for (uint32_t k = 0; k < 252 && !found; k++)
      if (copy[k] == 141 && copy[k + 3] == 31) found = parse_description(copy, k, ptr);
  return found;
}

/* The serial item and the three-byte item, found by the same walk. */
static void walk_extras(const uint8_t *copy, uint8_t *e, YarpWork *w) {
  uint32_t p = 0;
  while (p < 256) {
    uint8_t b = at_start(copy, p);
    uint32_t size;
    if (b & 0x80) {
      if (p + 3 >= 256) break;
      if (b == 141 && (copy[p + 3] & 0x3F) == 61 && p + 4 + 23 <= 256) {
        /* 32 bytes are cleared and 23 copied, so the serial text keeps a terminator. */
        zasmw_memzero(e + PE_SERIAL, 32);
        zasmw_memcpy(e + PE_SERIAL, copy + p + 4, 23);
        /* Needs the model's flag_a as well as "95" at serial positions 7 and 8. The result changes
           the calibration used for both the currents and the line voltage, so flag_a must be set
           before this walk. */
        if (w->flag_a && copy[p + 4 + 7] == '9' && copy[p + 4 + 8] == '5') w->flag_a95 = 1;
      }
      size = copy[p + 1] + (b == 141 ? 4u : 3u);
    } else {
      uint8_t tag = (b >> 3) & 0xF, N = b & 7;
      if (tag == 15) break;
      if (tag == 14 && p + 4 <= 256) zasmw_memcpy(e + PE_CFG3, copy + p + 1, 3);
      size = tag == 13 ? N + 2u : N + 1u;
    }
    p += size;
  }
}

/* ------------------------------------------------------------------ model table */
typedef struct YarpModel {
  /* Compared with the four bytes read at offset 106, taken as a little-endian number and shifted
     right by 8. The first byte is dropped: 107 to 109 holding 01 59 5A match 0x5A5901. */
  uint32_t id;
  /* flag_a allows flag_a95 to be set from the serial; flag_b turns off the current correction on
     the third channel. */
  uint8_t milvane, flag_a, flag_b;
} YarpModel;

/* Our own model identifiers: four select the Yarp default block, two the Milvane block. */
static const YarpModel models[] = {
    {0x5A5901, 0, 0, 0}, {0x5A5902, 0, 1, 0}, {0x5A5903, 0, 0, 1}, {0x5A5904, 0, 0, 0},
    {0x5A4D01, 1, 0, 0}, {0x5A4D02, 1, 0, 0},
};
/* The part-number prefix some supplies carry wrongly, and the right one. */
static const uint8_t wrong_prefix[3] = {0x01, 0xEE, 0x7A}, right_prefix[3] = {0x01, 0xEE, 0x7B};

/* Builds a default configuration memory: serial item, filler, and a description with two line
 * ranges, three output channels, two temperature channels and one fan. */
static void default_block(uint8_t *m, uint8_t milvane) {
  zasmw_memzero(m, 256);
  /* Length 23 plus 4 makes this item 27 bytes, so the next one starts at 27. */
  m[0] = 141; m[1] = 23; m[3] = 61;
  zasmw_memcpy(m + 4, milvane ? "ZM-DEFAULT-00000000000" : "ZY-DEFAULT-00000000000", 22);
  /* A filler item over 27-111: the model identifier and firmware bytes land there. */
  m[27] = 142;
  /* Gives 82. The walk adds 3 to the length of such an item, so it steps 85 bytes from 27 and
     lands on the description at 112. */
  m[28] = 112 - 27 - 3;
  uint8_t *d = m + 112;
  d[0] = 141; d[3] = 31;
  /* Read back in reverse by YarpParseYarpNVRAMData, these four bytes give the part number
     01ee7b-010. */
  d[40] = 0x10; d[41] = 0x7B; d[42] = 0xEE; d[43] = 0x01;
  d[46] = 2;
  uint8_t *r = d + 47;
  zrv_put_le16(r, 180); zrv_put_le16(r + 2, milvane ? 600 : 780);
  zrv_put_le16(r + 4, 90); zrv_put_le16(r + 6, milvane ? 400 : 470);
  uint8_t *c = r + 8;
  c[0] = 3;
  static const uint16_t nominal[3] = {12000, 5000, 3300};
  static const uint8_t amps[3] = {65, 20, 20};
  for (int k = 0; k < 3; k++) {
    uint8_t *x = c + 1 + 14 * k;
    zrv_put_le16(x, nominal[k]);
    /* Bytes 2 and 3 are the lower and upper tolerance in thousandths: 50 on 12000 mV gives 11400
       to 12600. Bytes 4, 5 and 6 are the multiplier, shift and offset of the voltage formula, here
       without effect. */
    x[2] = 50; x[3] = 50; x[4] = 1; x[5] = 0; x[6] = 0;
    /* Millivolts per count, chosen so that about 200 counts make the nominal voltage: 12000 / 200
       = 60. */
    zrv_put_le16(x + 7, (uint16_t)(nominal[k] / 200));
    x[9] = (uint8_t)k; x[10] = amps[k];
  }
  uint8_t *t = c + 1 + 14 * 3;
  t[0] = 2;
  for (int k = 0; k < 2; k++) { zrv_put_le16(t + 1 + 5 * k, 1000); t[3 + 5 * k] = 1; }
  uint8_t *f = t + 11;
  f[0] = 1; f[1] = 0; f[2] = 1;
  uint8_t *tail = f + 3;
  tail[0] = 0; tail[1] = 0; tail[2] = 90; tail[3] = 240;
  /* The item's size is this length plus 4. With the closing bytes at 224 it is 114, and 112 + 118
     = 230 is where the end tag is placed. */
  d[1] = (uint8_t)(tail + 6 - d - 4);
  tail[6] = 0x78; /* end tag */
}

/* ------------------------------------------------------------------ init data */
static uint8_t YarpGetNVRAMConfigDataNOW(HealthContext *ctx, uint8_t i, uint8_t major, uint8_t minor) {
  YarpWork *w = &ctx->yarp[i];
  w->flag_a = w->flag_a95 = w->flag_b = 0;
  /* Only this firmware range is asked for a model identifier. If the read fails or the model is
     not in the table, the whole memory is read below. */
  if (major == 6 && minor > 21) {
    uint8_t id[4] = {0};
    YarpQuietSupplies(ctx);
    IICMasterPtrs *v = IICRegisteredView(ctx, master_of(ctx, i));
    uint8_t a = addr_of(ctx, i);
    if (v && !IICGenericReadBufferOffset(ctx, v, &a, YR_NVRAM, id, 4, 106, 0, 1, 1, master_of(ctx, i))) {
      uint32_t model = zrv_le32(id) >> 8;
      for (uint32_t k = 0; k < sizeof models / sizeof models[0]; k++) {
        if (models[k].id != model) continue;
        /* This clears all 256 bytes, so it has to come before the reads that lay the supply's own
           bytes over it. */
        default_block(w->nvram, models[k].milvane);
        w->flag_a = models[k].flag_a;
        w->flag_b = models[k].flag_b;
        YarpQuietSupplies(ctx);
        a = addr_of(ctx, i);
        IICGenericReadBufferOffset(ctx, v, &a, YR_NVRAM, w->nvram + 53, 4, 53, 0, 1, 1, master_of(ctx, i));
        YarpQuietSupplies(ctx);
        a = addr_of(ctx, i);
        /* 26 bytes replace the start of the serial item but stop before the filler tag at 27. A
           longer read would overwrite that tag and the walk could miss the description. */
        IICGenericReadBufferOffset(ctx, v, &a, YR_NVRAM, w->nvram, 26, 0, 0, 1, 1, master_of(ctx, i));
        w->nvram[110] = major;
        w->nvram[111] = minor;
        zasmw_memcpy(w->nvram + 106, id, 4);
        return 1;
      }
    }
  }
  /* Read into a local buffer and copied only on success, so a failed transfer leaves the previous
     configuration memory as it was. */
  uint8_t buf[256];
  zasmw_memzero(buf, sizeof buf);
  YarpQuietSupplies(ctx);
  IICMasterPtrs *v = IICRegisteredView(ctx, master_of(ctx, i));
  uint8_t a = addr_of(ctx, i);
  if (!v || IICGenericReadBufferOffset(ctx, v, &a, YR_NVRAM, buf, 256, 0, 0, 1, 1, master_of(ctx, i)))
    return 0;
  zasmw_memcpy(w->nvram, buf, 256);
  return 1;
}

/* Writes exactly the given number of digits, zero-filled from the left, and no terminator; the
   caller has cleared the text beforehand. 0x10 in three digits is 010. */
static void hex(char *out, uint32_t v, int digits) {
  static const char x[] = "0123456789abcdef";
  for (int k = digits - 1; k >= 0; k--, v >>= 4) out[k] = x[v & 0xF];
}

static void YarpParseYarpNVRAMData(HealthContext *ctx, uint8_t i) {
  YarpWork *w = &ctx->yarp[i];
  uint8_t *e = pentry(ctx, i), *m = w->nvram;
  if (!w->number) w->number = (uint8_t)(i + 1);
  if (!YarpParseConfigMemory(m, w->ptr)) {
    /* YarpDetermineStatusAction treats 13 as a fault and logs it. */
    w->status = 13;
    return;
  }
  walk_extras(m, e, w);
  uint8_t *cnt[4] = {m + w->ptr[YP_LINE], m + w->ptr[YP_CHAN], m + w->ptr[YP_TEMP], m + w->ptr[YP_FAN]};
  static const uint8_t limit[4] = {4, 4, 4, 2};
  /* The counts are clamped in the memory copy itself, after the places were worked out from the
     stored counts. The places therefore stay right, while later readings see counts that fit the
     entry's arrays. */
  for (int k = 0; k < 4; k++)
    if (*cnt[k] > limit[k]) *cnt[k] = limit[k];
  ctx->dt[DT_PS_HDR + PSH_PRESENT] = 1;
  e[PE_RESPONDING] = 1;
  w->configured = 1;
  e[CE_STATUS] &= (uint8_t)~0x2;
  const uint8_t *d = m + w->ptr[YP_DESC];
  uint8_t pn[3] = {d[43], d[42], d[41]};
  if (zeq(pn, wrong_prefix, 3)) zasmw_memcpy(pn, right_prefix, 3);
  char *t = (char *)e + PE_PARTNO;
  zasmw_memzero(t, 32);
  hex(t, pn[0], 2); hex(t + 2, pn[1], 2); hex(t + 4, pn[2], 2);
  t[6] = '-';
  hex(t + 7, d[40], 3);
  uint8_t A = *cnt[0], B = *cnt[1], Tn = *cnt[2], D = *cnt[3];
  e[PE_NCHAN] = B; e[PE_NTEMP] = Tn; e[PE_NFAN] = D; e[PE_NLINE] = A;
  for (uint8_t k = 0; k < B; k++) {
    const uint8_t *x = m + w->ptr[YP_CHAN] + 1 + 14 * k;
    uint8_t *c = e + PE_CHAN(k);
    c[CH_VALID] = 1;
    zrv_put_le32(c + CH_NOMINAL, zrv_le16(x));
    zrv_put_le32(c + CH_BYTE9, x[9]);
    zrv_put_le32(c + CH_MAX_A, x[10]);
    /* Millivolts times amps gives milliwatts: 12000 x 65 = 780000. */
    zrv_put_le32(c + CH_MAX_MW, (uint32_t)zrv_le16(x) * x[10]);
  }
  for (uint8_t k = 0; k < D; k++) {
    uint8_t *f = e + PE_FANC(k);
    f[0] = 1;
    f[1] = m[w->ptr[YP_FAN] + 2];
    f[2] = 1;
  }
  for (uint8_t k = 0; k < Tn; k++) e[PE_TEMPC(k)] = 1;
  for (uint8_t k = 0; k < A; k++) {
    uint8_t *r = e + PE_RANGE(k);
    r[0] = 1;
    /* Starting values for the voltage and watt fields. YarpGetRuntimeDataLine later replaces the
       watts with those of the configuration memory. */
    zrv_put_le32(r + 1, k ? 90 : 180);
    zrv_put_le32(r + 5, k ? 470 : 780);
  }
}

static uint8_t YarpGetNVRAMConfigData(HealthContext *ctx, uint8_t i) {
  if (!addr_of(ctx, i)) return 0;
  uint8_t fw[2];
  YarpQuietSupplies(ctx);
  YarpQuietSupplies(ctx);
  if (!yread(ctx, i, YR_FIRMWARE, fw, 2, 1)) return 0;
  IICMasterPtrs *v = IICRegisteredView(ctx, master_of(ctx, i));
  /* The bus retry setting belongs to the master, so it is changed just for the long transfer and
     put back whether the read worked or not. Do not add a return between the two calls. */
  uint32_t saved = GetRetryBeforeDelay(ctx, v, master_of(ctx, i));
  SetRetryBeforeDelay(ctx, v, 250, master_of(ctx, i));
  if (YarpGetNVRAMConfigDataNOW(ctx, i, fw[0], fw[1])) YarpParseYarpNVRAMData(ctx, i);
  else ctx->yarp[i].status = 13;
  SetRetryBeforeDelay(ctx, v, saved, master_of(ctx, i));
  return 1;
}

static void YarpGetInitData(HealthContext *ctx, uint8_t i) {
  YarpWork *w = &ctx->yarp[i];
  uint8_t intr[2];
  /* Makes the supplies found at start-up count as already known; otherwise the first poll would
     log an insertion for each of them. */
  w->prev_phys = w->phys_present;
  YarpGetNVRAMConfigData(ctx, i);
  YarpQuietSupplies(ctx);
  yread(ctx, i, YR_INT_STATUS, intr, 2, 0);
  /* Up to three tries, ending at the first write that goes through. */
  for (int k = 0; k < 3; k++)
    if (broadcast(ctx, YR_CONFIG_DONE, YR_CONFIG_DONE)) break;
}

static void YarpGetAllData(HealthContext *ctx) {
  for (uint8_t i = 0; i < MAX_PS; i++)
    if (is_yarp(ctx, i)) YarpGetInitData(ctx, i);
}

/* ------------------------------------------------------------------ settings */
static uint8_t YarpSetFanSpeed(HealthContext *ctx, uint8_t i, uint8_t value) {
  uint8_t ok = 0, *e = pentry(ctx, i);
  /* Writes and reads the duty back, up to three times, until the two match. The result tells
     whether the last write went through, not whether the value was confirmed. */
  for (int k = 0; k < 3; k++) {
    YarpQuietSupplies(ctx);
    ok = ywrite(ctx, i, YR_FAN_SET, &value, 1);
    if (!ok) continue;
    uint8_t back;
    YarpQuietSupplies(ctx);
    if (!yread(ctx, i, YR_FAN_DUTY, &back, 1, 1)) continue;
    for (uint8_t f = 0; f < 2; f++) e[PE_FANC(f) + 2] = back > 224 ? 2 : back <= 16 ? 3 : 1;
    if (back == value) break;
  }
  return ok;
}

static void YarpBlowoutPerDevice(HealthContext *ctx, uint8_t i, uint8_t state) {
  /* Blowout runs at 254. Otherwise the duty first read from the supply is restored, or 129 while
     none has been read. */
  uint8_t speed = state ? 254 : ctx->yarp[i].init_fan_speed ? ctx->yarp[i].init_fan_speed : 129;
  if (addr_of(ctx, i)) YarpSetFanSpeed(ctx, i, speed);
}

/* Every Yarp supply's fans follow the blowout state. */
void YarpBlowout(HealthContext *ctx, uint8_t state) {
  for (uint8_t i = 0; i < MAX_PS; i++)
    if (is_yarp(ctx, i)) YarpBlowoutPerDevice(ctx, i, state);
}

/* Reads the interrupt status first, then writes the mask and reads it back up to three times until
   both bytes match. */
static void interrupt_sources(HealthContext *ctx, uint8_t i, uint8_t m0, uint8_t m1) {
  uint8_t intr[2], mask[2] = {m0, m1}, back[2];
  YarpQuietSupplies(ctx);
  yread(ctx, i, YR_INT_STATUS, intr, 2, 0);
  for (int k = 0; k < 3; k++) {
    YarpQuietSupplies(ctx);
    ywrite(ctx, i, YR_INT_MASK, mask, 2);
    YarpQuietSupplies(ctx);
    if (yread(ctx, i, YR_INT_MASK_BACK, back, 2, 1) && zeq(back, mask, 2)) break;
  }
}
static void YarpEnableAllInterruptSources(HealthContext *ctx, uint8_t i) { interrupt_sources(ctx, i, 0xFF, 0x07); }
/* Called once a fault has been logged. YarpSetRuntimeDataPerDevice opens the sources again only
   for a supply whose status is 0. */
static void YarpDisableAllInterruptSources(HealthContext *ctx, uint8_t i) { interrupt_sources(ctx, i, 0x88, 0x00); }

static void YarpSetPowerDelay(HealthContext *ctx, uint8_t value) {
  if (!switch_present(ctx)) return;
  int attempts = 0;
  for (uint8_t i = 0; i < MAX_PS; i++) {
    if (!is_yarp(ctx, i) || !addr_of(ctx, i)) continue;
    while (attempts < 3) {
      attempts++;
      uint8_t back;
      YarpQuietSupplies(ctx);
      ywrite(ctx, i, YR_POWER_DELAY, &value, 1);
      YarpQuietSupplies(ctx);
      /* A write counts as done when the value read back is the same. */
      if (yread(ctx, i, YR_POWER_DELAY_BACK, &back, 1, 1) && back == value) break;
    }
  }
}

/* The power delay of every supply set to 0 at once (device address 0, twice). */
void YarpDisablePowerDelayNow(HealthContext *ctx) {
  if (!switch_present(ctx)) return;
  for (int k = 0; k < 2; k++) broadcast(ctx, YR_POWER_DELAY, 0);
}

static void hook1(int slot, uint32_t arg) {
  void (*f)(uint32_t) = (void (*)(uint32_t))OSPtrs.slot[slot];
  if (f) f(arg);
}

/* Shows the message and runs the preparation hook before anything is switched. Switch type 1 is
   turned off by a command to the supplies, with the argument choosing the register; type 2 goes
   through the light hook. Then it waits five seconds. */
static void YarpSetPowerOffNow(HealthContext *ctx, uint8_t argument) {
  if (!switch_present(ctx)) return;
  show(szPowerIsOff, 1, 0);
  hook1(SLOT_POWER_OFF_PREP, 0);
  YarpSetPowerDelay(ctx, 2);
  if (ctx->dt[DT_PSW + SW_TYPE] == 1) {
    uint8_t reg = argument ? YR_POWER_OFF_ARG : YR_POWER_OFF;
    for (int k = 0; k < 3; k++)
      if (broadcast(ctx, reg, reg)) break;
  } else if (ctx->dt[DT_PSW + SW_TYPE] == 2) {
    hook1(SLOT_SWITCH_LIGHT, 0);
  }
  OSC_MicroDelay(5000000);
}

static uint8_t YarpCheckHestleSwitch(HealthContext *ctx, uint8_t flag) {
  uint16_t port = zrv_le16(ctx->dt + DT_PSW + SW_PORT);
  /* A set bit means the switch was pressed since the last clear. Writing the clear value right
     after toggling makes one press count once. */
  if (OSC_InByte(port) & ctx->dt[DT_PSW + SW_MASK]) {
    flag = !flag;
    OSC_OutByte(port, ctx->dt[DT_PSW + SW_CLEAR]);
  }
  return flag;
}
static void YarpClearHestleSwitch(HealthContext *ctx) {
  OSC_OutByte(zrv_le16(ctx->dt + DT_PSW + SW_PORT), ctx->dt[DT_PSW + SW_CLEAR]);
}

/* Static, so the pointer handed to the shutdown queue stays valid after switch_shutdown returns.
   There is one request, cleared and refilled on every call. */
static ShutdownRequest switch_request;

static void switch_shutdown(HealthContext *ctx) {
  zasmw_memzero(&switch_request, sizeof switch_request);
  switch_request.reason = 133;
  switch_request.kind = 129;
  switch_request.priority = 2;
  switch_request.extra = 1;
  OsShtDwnAddShutdownRequest(ctx, &switch_request, 0);
}

/* Reads the first supply's status; 1 when the switch is out (S7 bit 0), 0 when in, 2 when the
 * read failed. */
static uint8_t switch_out(HealthContext *ctx) {
  uint8_t s[8];
  for (uint8_t i = 0; i < MAX_PS; i++) {
    if (!is_yarp(ctx, i) || !addr_of(ctx, i)) continue;
    /* A failed read ends the search with 2; no other supply is asked. */
    if (!yread(ctx, i, YR_STATUS, s, 8, 1)) return 2;
    return s[7] & 1;
  }
  return 2;
}

/* Runs inside a status poll and holds it until the countdown or wait is over. Actions 1 and 3
   count down and then power off or shut down, 2 reports the switch as disabled, and 4 shuts down
   without a countdown. */
void YarpProcessPowerSwitch(HealthContext *ctx) {
  uint8_t action = ctx->dt[DT_PSW + SW_ACTION], type = ctx->dt[DT_PSW + SW_TYPE];
  uint16_t delay = zrv_le16(ctx->dt + DT_PSW + SW_DELAY);
  uint8_t flag = 0;
  show(szSwitchPressed, 1, 0);
  /* Clears the press that led here, so that the countdown does not take it for a new one. */
  if (type == 2) YarpClearHestleSwitch(ctx);
  if (action == 1 || action == 3) {
    /* With no countdown the status read that started this decides: the switch is still out. */
    uint8_t last = 1, aborted = 0;
    /* i advances only while the switch is not seen to be in. A delay of 5 shows 4, 3, 2, 1, 0,
       with at least 0.82 seconds for each. */
    for (uint16_t i = 0; i < delay;) {
      YarpSetPowerDelay(ctx, 180);
      OSC_MicroDelay(820000);
      show(action == 1 ? szSwitchPowerOff : szSwitchShutdown, 0, delay - 1 - i);
      if (type == 2) {
        flag = YarpCheckHestleSwitch(ctx, flag);
        if (!flag) hook1(SLOT_SWITCH_LIGHT, 1);
      }
      last = switch_out(ctx);
      /* A failed read (2) goes on counting like a switch that is out; only a clear 0 offers the
         abort. */
      if (last != 0) {
        i++;
        continue;
      }
      show(action == 1 ? szSwitchPowerOffAbort : szSwitchAbort, 1, 0);
      YarpSetPowerDelay(ctx, 180);
      OSC_MicroDelay(1820000);
      /* A second look after 1.82 seconds. Only a switch that is out again resumes; one still in,
         or a failed read, aborts. */
      last = switch_out(ctx);
      if (last != 1) {
        aborted = 1;
        break;
      }
      if (type == 2) flag = YarpCheckHestleSwitch(ctx, flag);
      show(szSwitchPressed, 1, 0);
      OSC_MicroDelay(820000);
      /* The countdown starts again from its full length. */
      i = 0;
    }
    /* The last read must have shown the switch out. If it failed, last is 2 and nothing is
       switched off, although the countdown has ended. */
    if (aborted || last != 1) return;
    if (action == 3) {
      show(szShuttingDownS, 1, 0);
      show(szShuttingDown, 0, 0);
      ctx->yarp_all.switch_shutdown[0] = ctx->yarp_all.switch_shutdown[1] = 1;
      switch_shutdown(ctx);
    } else {
      YarpSetPowerOffNow(ctx, 0);
    }
  } else if (action == 2) {
    show(szSwitchDisableS, 1, 0);
    if (type == 2) {
      hook1(SLOT_SWITCH_LIGHT, 1);
      show(szSwitchDisableNP, 0, 0);
      return;
    }
    if (type != 1) return;
    YarpSetPowerDelay(ctx, 254);
    show(szSwitchDisable, 0, 0);
    /* Waits for at least 60 x 0.82, about 49 seconds, for the switch to be put back, and leaves as
       soon as it is. */
    for (int pass = 0; pass < 60; pass++) {
      YarpSetPowerDelay(ctx, 180);
      OSC_MicroDelay(820000);
      if (switch_out(ctx) == 0) {
        show(szSwitchReturned, 1, 0);
        return;
      }
    }
  } else if (action == 4) {
    show(szShuttingDownS, 1, 0);
    switch_shutdown(ctx);
  }
}

static void YarpSetRuntimeDataPerDevice(HealthContext *ctx, uint8_t i) {
  YarpWork *w = &ctx->yarp[i];
  uint8_t d = YR_RUNTIME, intr[2];
  ywrite(ctx, i, YR_RUNTIME, &d, 1);
  /* The limits come from the last current reading, one byte per channel, as set in
     YarpGetRuntimeDataCurrent. */
  if (nchan(w)) ywrite(ctx, i, YR_LIMITS, w->limit, nchan(w));
  if (w->status == 0) YarpEnableAllInterruptSources(ctx, i);
  yread(ctx, i, YR_INT_STATUS, intr, 2, 0);
  if (switch_present(ctx)) {
    uint8_t action = ctx->dt[DT_PSW + SW_ACTION], value;
    if (action == 2) {
      value = 254;
    } else if (action == 3) {
      value = 180;
      ctx->yarp_all.switch_shutdown[0] = 1;
    } else {
      /* Twice the configured delay: 90 gives 180. The result has to fit one byte, so the delay may
         be at most 127. */
      value = (uint8_t)(2 * zrv_le16(ctx->dt + DT_PSW + SW_DELAY));
    }
    YarpSetPowerDelay(ctx, value);
    w->switch_delay_set = 1;
  }
  YarpBlowoutPerDevice(ctx, i, ctx->blowout_state);
}

static void YarpSetRuntimeData(HealthContext *ctx) {
  for (uint8_t i = 0; i < MAX_PS; i++)
    if (is_yarp(ctx, i) && pentry(ctx, i)[PE_RESPONDING]) YarpSetRuntimeDataPerDevice(ctx, i);
}

/* ------------------------------------------------------------------ runtime readings */
static void YarpSavePhysicalStatus(HealthContext *ctx) {
  for (uint8_t i = 0; i < MAX_PS; i++) {
    if (!is_yarp(ctx, i)) continue;
    uint8_t p = ctx->yarp[i].phys_present, *e = pentry(ctx, i);
    e[PE_PHYS] = p;
    /* Presence is put straight into bit 0 of the status byte, so phys_present has to be 0 or 1. */
    e[CE_STATUS] = (uint8_t)((e[CE_STATUS] & ~0x1) | p);
  }
}

/* Acts on a change between prev_phys and phys_present. An insertion clears the old supply's
   faults, readings and identity so that the new one does not inherit them. The two logged flags
   allow one event per insertion and one per removal. */
static void YarpDetermineInsertRemoves(HealthContext *ctx, uint8_t i) {
  YarpWork *w = &ctx->yarp[i];
  WorkBlock *wb = &ctx->ps[i];
  uint8_t *e = pentry(ctx, i);
  if (!w->prev_phys && w->phys_present) {
    w->last_severity = 0;
    wb->failed_bits &= (uint8_t)~0x1;
    wb->repaired_bits &= (uint8_t)~0x1;
    w->ac_failed_bits = w->ac_repaired_bits = 0;
    w->status = 0;
    w->saved_status = 0;
    w->init_fan_speed = 0;
    e[CE_STATUS] &= (uint8_t)~0x2;
    e[PE_SERIAL] = e[PE_PARTNO] = 0;
    zrv_put_le32(e + PE_LINE_MV, 0); zrv_put_le32(e + PE_CAPACITY, 0); zrv_put_le32(e + PE_TOTAL, 0);
    for (int k = 0; k < 3; k++) zrv_put_le32(e + PE_COUNTER(k), 0);
    e[PE_FW_MAJOR] = e[PE_FW_MINOR] = 0;
    zasmw_memzero(e + PE_CFG3, 3);
    if (!w->insert_logged) {
      ylog(ctx, i, DEV_PS, 1, 0, 0, 1);
      w->insert_logged = 1;
      w->removal_logged = 0;
      /* Keeps YarpDetermineACLineFailures quiet until the new supply has answered, so one that is
         slow to start is not logged as an AC failure. */
      w->restore_pending = 1;
    }
  } else if (w->prev_phys && !w->phys_present && !w->removal_logged) {
    ylog(ctx, i, DEV_PS, 2, 0, 0, 1);
    w->insert_logged = 0;
    w->removal_logged = 1;
  }
}

static void YarpDetermineLoadNonRedClear(HealthContext *ctx, uint8_t i) {
  YarpWork *w = &ctx->yarp[i];
  if (w->prev_phys != w->phys_present) ctx->yarp_all.load_not_redundant = 0;
  /* Must run after YarpDetermineInsertRemoves, which needs the old value to see the change. */
  w->prev_phys = w->phys_present;
}

/* Clears the measured values and valid flags but keeps the nominal voltages and ratings taken from
   the configuration memory. */
static void invalidate_readings(uint8_t *e) {
  for (int j = 0; j < 4; j++) {
    uint8_t *c = e + PE_CHAN(j);
    c[CH_VALID] = 0;
    zrv_put_le32(c + CH_MV, 0); zrv_put_le32(c + CH_MA, 0); zrv_put_le32(c + CH_MW, 0);
    e[PE_TEMPC(j)] = 0;
  }
  e[PE_FANC(0)] = e[PE_FANC(1)] = 0;
}

static void YarpDetermineACLineFailures(HealthContext *ctx, uint8_t i) {
  YarpWork *w = &ctx->yarp[i];
  uint8_t *e = pentry(ctx, i);
  /* Set by an earlier failure or an insertion. It limits a lasting outage to one event. */
  if (w->restore_pending) return;
  uint8_t was = (uint8_t)w->status;
  w->status = 5;
  ylog(ctx, i, DEV_AC, 4, 0, 5, 1);
  w->out_of_service = 1;
  w->not_working = 0;
  w->restore_pending = 1;
  ctx->yarp_all.load_not_redundant = 0;
  /* YarpRestorePowerSupplyData logs the AC repair only when this is 0, meaning that no other fault
     was standing when the input failed. */
  w->saved_status = was == 5 ? 0 : was;
  e[PE_RESPONDING] = 0;
  zrv_put_le32(e + PE_LINE_MV, 0); zrv_put_le32(e + PE_CAPACITY, 0); zrv_put_le32(e + PE_TOTAL, 0);
  invalidate_readings(e);
  zasmw_memzero(w->s, 8);
  zasmw_memzero(w->intr, 2);
}

static void YarpRestorePowerSupplyData(HealthContext *ctx, uint8_t i) {
  YarpWork *w = &ctx->yarp[i];
  uint8_t *e = pentry(ctx, i);
  if (!w->restore_pending) return;
  if (w->saved_status == 0 && w->status == 5) {
    ylog(ctx, i, DEV_AC, 4, 0x20, 0, 1);
    w->last_severity = 0;
    w->status = 0;
    w->ac_event = 0;
    w->ac_failed_bits = w->ac_repaired_bits = 0;
  }
  w->out_of_service = 0;
  uint32_t total = error_total(ctx, i);
  /* Pending until the error total equals both snapshots, so while the bus still gathers errors the
     restore runs again on the next poll. The repair event is not repeated, because status is no
     longer 5. */
  if (ctx->yarp_all.snap1 == total && ctx->yarp_all.snap2 == total) w->restore_pending = 0;
  for (int j = 0; j < 4; j++) {
    e[PE_CHAN(j) + CH_VALID] = 1;
    e[PE_TEMPC(j)] = 1;
  }
  e[PE_FANC(0)] = e[PE_FANC(1)] = 1;
}

/* A single 0xFF rejects the whole read, and the caller then keeps the bytes of the previous poll. */
static uint8_t no_ff(const uint8_t *b, uint32_t n) {
  for (uint32_t k = 0; k < n; k++)
    if (b[k] == 0xFF) return 0;
  return 1;
}

static uint8_t YarpGetRuntimeDataStatus(HealthContext *ctx, uint8_t i) {
  YarpWork *w = &ctx->yarp[i];
  uint8_t s[8], intr[2], duty, r;
  YarpQuietSupplies(ctx);
  if (yread(ctx, i, YR_STATUS, s, 8, 1) && no_ff(s, 8)) {
    zasmw_memcpy(w->s, s, 8);
    /* Uses the bytes just read, not the saved ones. This call can last as long as the switch
       countdown. */
    if (switch_present(ctx) && (s[7] & 1)) YarpProcessPowerSwitch(ctx);
  }
  YarpQuietSupplies(ctx);
  r = yread(ctx, i, YR_INT_STATUS, intr, 2, 0);
  if (r && no_ff(intr, 2)) zasmw_memcpy(w->intr, intr, 2);
  YarpQuietSupplies(ctx);
  if (yread(ctx, i, YR_FAN_DUTY, &duty, 1, 1)) {
    uint8_t *e = pentry(ctx, i);
    for (uint8_t f = 0; f < 2; f++) e[PE_FANC(f) + 2] = duty >= 225 ? 2 : duty < 17 ? 3 : 1;
    /* The first non-zero duty seen is kept as the normal speed to return to after a blowout. An
       insertion clears it, so a new supply's own duty is taken. */
    if (!w->init_fan_speed) w->init_fan_speed = duty;
  }
  /* Reports the interrupt read alone; a failed status or duty read does not show here. */
  return r;
}

static uint8_t YarpGetRuntimeDataVolt(HealthContext *ctx, uint8_t i) {
  YarpWork *w = &ctx->yarp[i];
  uint8_t *e = pentry(ctx, i), B = nchan(w), raw[4];
  if (w->ptr[YP_CHAN] < 0 || !B) return 1;
  YarpQuietSupplies(ctx);
  if (!yread(ctx, i, YR_VOLTS, raw, B, 1)) return 0;
  for (uint8_t k = 0; k < B; k++) {
    const uint8_t *x = w->nvram + w->ptr[YP_CHAN] + 1 + 14 * k;
    uint8_t *c = e + PE_CHAN(k);
    int64_t N = zrv_le16(x);
    /* Counts times multiplier times millivolts per count, divided by a power of two, plus an
       offset. With the default 12 V channel, 200 x 1 x 60 / 1 + 0 = 12000 mV. */
    int64_t V = (int64_t)raw[k] * x[4] * zrv_le16(x + 7) / ((int64_t)1 << (x[5] & 31)) + x[6];
    int64_t low = N - (x[2] * N) / 1000, high = N + (N * x[3]) / 1000;
    /* A value above three times the upper limit is taken as a bad reading. The previous voltage is
       kept, or the lower limit is used if there is none yet. */
    if (3 * high < V) V = zrv_le32(c + CH_MV) ? zrv_le32(c + CH_MV) : low;
    zrv_put_le32(c + CH_MV, (uint32_t)V);
    zrv_put_le32(c + CH_LOW, (uint32_t)low);
    zrv_put_le32(c + CH_HIGH, (uint32_t)high);
  }
  return 1;
}

/* Compares raw counts, not milliamps. On the first channel 100 and 120 agree but 100 and 121 do
   not. 255 counts as no reading, and a fourth channel is not compared. */
uint8_t YarpCurrentReadingsAgree(const uint8_t *a, const uint8_t *b, uint8_t count) {
  static const int limit[3] = {20, 20, 40};
  for (uint8_t k = 0; k < count && k < 3; k++) {
    int diff = a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
    if (diff > limit[k] || a[k] == 255 || b[k] == 255) return 0;
  }
  return 1;
}

/* Draws a line through two calibration points: high is the reading at full current and low the one
   at half. For 65 A, low 105 and high 196 the step is 32500 / 91 = 357 mA, so a reading of 150
   gives 65000 - 46 x 357 = 48578 mA. */
int32_t YarpCurrentMilliamps(uint8_t ch, uint32_t max_amps, uint8_t low, uint8_t high,
                             uint8_t reading, uint8_t flag_b) {
  /* Equal points would divide by zero. */
  if (high == low) return -1;
  int64_t M = (int64_t)max_amps * 1000;
  int64_t step = (int64_t)max_amps * 500 / ((int)high - (int)low);
  int64_t cur = M - step * high + step * reading;
  switch (ch) {
  /* Results below the channel's floor or above three times its maximum are replaced by a fixed
     current. Here 4000 mA becomes 2000, while 4001 is kept. */
  case 0: if (cur < 4001 || 3 * M < cur) cur = 2000; break;
  case 1: if (cur < 6001 || 3 * M < cur) cur = 3000; break;
  case 2:
    if (cur < 8001) cur = 6000;
    else if (3 * M < cur) cur = 4000;
    else if (!flag_b) {
      /* The bands are tested from the top, so each test relies on the ones before it. 12000 mA
         falls in the second band and becomes 12000 x 100 / 89 = 13483. */
      if (cur > 14500) cur = cur * 100 / 95;
      else if (cur > 11500) cur = cur * 100 / 89;
      else if (cur > 8000) cur = cur * 100 / 81;
    }
    break;
  default: if (3 * M < cur) cur = 2000; break;
  }
  return (int32_t)cur;
}

static uint8_t YarpGetRuntimeDataCurrent(HealthContext *ctx, uint8_t i) {
  YarpWork *w = &ctx->yarp[i];
  uint8_t *e = pentry(ctx, i), B = nchan(w), A[4], Bv[4], cal[8];
  if (w->ptr[YP_CHAN] < 0 || !B) return 1;
  YarpQuietSupplies(ctx);
  if (!yread(ctx, i, YR_AMPS, A, B, 0)) return 0;
  YarpQuietSupplies(ctx);
  if (!yread(ctx, i, YR_CALIBRATION, cal, 2u * B, 1)) return 0;
  /* If even one channel's high point is 149 or less, the first three channels all take the
     built-in pairs, not just that one. */
  if (w->flag_a95) {
    static const uint8_t builtin[3][2] = {{105, 196}, {109, 197}, {100, 191}};
    uint8_t low_cal = 0;
    for (uint8_t k = 0; k < B; k++)
      if (cal[2 * k + 1] <= 149) low_cal = 1;
    if (low_cal)
      for (uint8_t k = 0; k < 3 && k < B; k++) {
        cal[2 * k] = builtin[k][0];
        cal[2 * k + 1] = builtin[k][1];
      }
  }
  YarpQuietSupplies(ctx);
  if (!yread(ctx, i, YR_AMPS, Bv, B, 0)) return 0;
  /* Two samples, taken before and after the calibration read, must agree. If not, the earlier
     currents, power and limits stay. */
  if (!YarpCurrentReadingsAgree(A, Bv, B)) return 0;
  uint32_t total = 0;
  for (uint8_t k = 0; k < B; k++) {
    uint8_t *c = e + PE_CHAN(k), lo = cal[2 * k], hi = cal[2 * k + 1];
    if (hi == lo) continue;
    uint32_t amps = zrv_le32(c + CH_MAX_A), M = amps * 1000;
    int32_t ma = YarpCurrentMilliamps(k, amps, lo, hi, A[k], w->flag_b);
    if (ma < 0) ma = 0;
    /* The limit is the second sample, raised to at least 70, plus a margin: a first-channel sample
       of 50 gives 70 + 20 = 90, and a third-channel sample of 120 gives 160. */
    uint8_t b = Bv[k] <= 69 ? 70 : Bv[k];
    w->limit[k] = (uint8_t)(b + (k < 2 ? 20 : 40));
    /* Uses the voltage stored by YarpGetRuntimeDataVolt, which therefore has to run first. */
    uint32_t mw = (uint32_t)((uint64_t)(uint32_t)ma * zrv_le32(c + CH_MV) / 1000);
    zrv_put_le32(c + CH_MA, (uint32_t)ma);
    zrv_put_le32(c + CH_MW, mw);
    zrv_put_le32(c + CH_MAX_MA, M);
    c[CH_OVERLOAD] = M < (uint32_t)ma;
    if (c[CH_OVERLOAD]) w->status = 240;
    total += mw;
  }
  zrv_put_le32(e + PE_TOTAL, total);
  return 1;
}

static uint8_t YarpGetRuntimeDataLine(HealthContext *ctx, uint8_t i) {
  YarpWork *w = &ctx->yarp[i];
  uint8_t *e = pentry(ctx, i), r[3];
  if (w->ptr[YP_CAL] < 0) return 1;
  YarpQuietSupplies(ctx);
  if (!yread(ctx, i, YR_LINE, r, 3, 1)) return 0;
  /* Equal reference counts would divide by zero, so the earlier line voltage stays. */
  if (r[2] == r[1]) return 1;
  const uint8_t *cal = w->nvram + w->ptr[YP_CAL];
  int64_t H = (w->flag_a95 && r[2] < 135) ? 240000 : (int64_t)cal[1] * 1000, L = (int64_t)cal[0] * 1000;
  int64_t slope = (H - L) / ((int)r[2] - (int)r[1]);
  /* r holds the reading, then its low and high reference counts. With 90 V at 50 and 240 V at 200
     the slope is 1000 mV per count, and a reading of 170 gives 240000 - 30 x 1000 = 210000 mV. */
  int64_t mv = H - slope * ((int)r[2] - (int)r[0]);
  if (3 * H < mv) {
    if (zrv_le32(e + PE_LINE_MV)) return 1;
    mv = L;
  }
  if (mv < 0) mv = 0;
  zrv_put_le32(e + PE_LINE_MV, (uint32_t)mv);
  const uint8_t *ranges = w->nvram + w->ptr[YP_LINE] + 1;
  uint8_t A = count_of(w, YP_LINE, 4);
  if (A) {
    uint32_t first_v = zrv_le16(ranges), first_w = zrv_le16(ranges + 2);
    uint32_t second_w = A > 1 ? zrv_le16(ranges + 6) : first_w;
    uint32_t cap = ((uint32_t)mv / 1000 < first_v ? second_w : first_w) * 1000;
    zrv_put_le32(e + PE_CAPACITY, cap);
    /* Compares against the total power of this poll, so the currents must already have been read.
       An overload of the whole supply is marked on the first channel. */
    if (cap < zrv_le32(e + PE_TOTAL)) {
      e[PE_CHAN(0) + CH_OVERLOAD] = 1;
      w->status = 240;
    }
    for (uint8_t k = 0; k < A; k++) zrv_put_le32(e + PE_RANGE(k) + 5, zrv_le16(ranges + 4 * k + 2));
  }
  return 1;
}

static uint8_t YarpGetRuntimeDataTemperature(HealthContext *ctx, uint8_t i) {
  YarpWork *w = &ctx->yarp[i];
  uint8_t *e = pentry(ctx, i), Tn = count_of(w, YP_TEMP, 4), raw[4];
  if (w->ptr[YP_TEMP] < 0 || !Tn) return 1;
  YarpQuietSupplies(ctx);
  if (!yread(ctx, i, YR_TEMPS, raw, Tn, 1)) return 0;
  int64_t T = 0;
  for (uint8_t k = 0; k < Tn; k++) {
    const uint8_t *x = w->nvram + w->ptr[YP_TEMP] + 1 + 5 * k;
    uint32_t div = zrv_le16(x), offset = x[4] ? x[4] : 32;
    int64_t value = (int64_t)raw[k] * x[2] * 100 / ((int64_t)1 << (x[3] & 31));
    T = value - (int64_t)offset * 100;
    if (T < 0) T = -T;
    /* Scales by the divisor and rounds to whole degrees. With divisor 1000, multiplier 1 and
       offset 32, a raw 66 gives 3400, then 340, then 34. */
    if (div) {
      T = T * 100 / div;
      T = T / 10 + (T % 10 >= 5 ? 1 : 0);
    }
    uint8_t *tc = e + PE_TEMPC(k);
    /* A value of 100 or more is not stored, and the previous reading stays. */
    if (T < 100) {
      tc[1] = (uint8_t)T;
      tc[2] = 35;
    } else if (!tc[1]) {
      tc[1] = 0;
    }
  }
  /* temp_blowout remembers that this supply has raised the blowout, so that each raise is matched
     by one lower and the events come on the change alone. */
  if (T >= 34 && !w->temp_blowout) {
    w->temp_blowout = 1;
    BlowoutRaise(ctx);
    ylog(ctx, i, DEV_PS_TEMP, 9, 0x80, 0, 0);
  } else if (T < 34 && w->temp_blowout) {
    w->temp_blowout = 0;
    BlowoutLower(ctx);
    ylog(ctx, i, DEV_PS_TEMP, 9, 0xA0, 0, 0);
  }
  return 1;
}

static void YarpGetRuntimeDataPerDevice(HealthContext *ctx, uint8_t i) {
  YarpWork *w = &ctx->yarp[i];
  uint8_t *e = pentry(ctx, i), fw[2];
  if (!addr_of(ctx, i)) return;
  OSC_MicroDelay(10000);
  YarpQuietSupplies(ctx);
  /* Taken before the firmware read, so that a later comparison covers all the retries. */
  uint32_t E0 = error_total(ctx, i);
  YarpSavePhysicalStatus(ctx);
  YarpDetermineInsertRemoves(ctx, i);
  YarpDetermineLoadNonRedClear(ctx, i);
  YarpQuietSupplies(ctx);
  uint8_t was_responding = e[PE_RESPONDING];
  uint8_t ok = yread(ctx, i, YR_FIRMWARE, fw, 2, 1), collect = 0;
  /* Retries cost a second each, so they are spent only on a supply that is present or answered
     last time; an empty place falls to the short branch below. */
  if (!ok && (was_responding || w->phys_present)) {
    int k;
    for (k = 1; k <= 3; k++) {
      OSC_MicroDelay(1000000);
      YarpQuietSupplies(ctx);
      YarpQuietSupplies(ctx);
      ok = yread(ctx, i, YR_FIRMWARE, fw, 2, 1);
      if (ok && k < 3) break; /* answered again: this cycle collects nothing more */
    }
    /* k passes 3 only when the loop ran out, which includes an answer on the third retry, so ok
       still has to be tested. */
    if (k > 3) {
      ctx->yarp_all.snap2 = error_total(ctx, i);
      if (!w->phys_present) {
        w->configured = 0;
        e[PE_RESPONDING] = 0;
      } else if (!ok && error_total(ctx, i) == E0) {
        /* No bus errors while it stayed silent: its AC input has failed. A supply that answered
         * the third retry is not declared failed. */
        w->configured = 0;
        YarpDetermineACLineFailures(ctx, i);
      } else if (!ok) {
        w->not_working = 0;
      }
    }
  } else if (!ok) {
    e[PE_RESPONDING] = 0;
    w->configured = 0;
  } else {
    /* A supply that answers again after a silence gets three seconds to settle before its data is
       collected. */
    if (!was_responding) {
      OSC_MicroDelay(3000000);
      YarpQuietSupplies(ctx);
    }
    e[PE_RESPONDING] = 1;
    e[PE_FW_MAJOR] = fw[0];
    e[PE_FW_MINOR] = fw[1];
    YarpRestorePowerSupplyData(ctx, i);
    collect = 1;
  }
  if (collect) {
    /* Insertion and AC failure set the capacity to 0, so a supply coming back from either has its
       configuration read again before the readings that depend on it. */
    if (!w->status_init || w->nvram[0] == 0 || !zrv_le32(e + PE_CAPACITY)) {
      zasmw_memzero(w->s, 8);
      zasmw_memzero(w->intr, 2);
      if (!was_responding) {
        w->out_of_service = 0;
        e[CE_STATUS] &= (uint8_t)~0x2;
      }
      YarpGetInitData(ctx, i);
    }
    YarpGetRuntimeDataStatus(ctx, i);
    /* The order matters: the currents need these voltages to work out power, and the line reading
       compares its capacity with the total power from the currents. */
    YarpGetRuntimeDataVolt(ctx, i);
    YarpGetRuntimeDataCurrent(ctx, i);
    YarpGetRuntimeDataTemperature(ctx, i);
    YarpGetRuntimeDataLine(ctx, i);
  }
  ctx->yarp_all.snap1 = E0;
  YarpQuietSupplies(ctx);
}

static void YarpGetRuntimeData(HealthContext *ctx) {
  for (uint8_t i = 0; i < MAX_PS; i++)
    if (is_yarp(ctx, i)) YarpGetRuntimeDataPerDevice(ctx, i);
}

/* ------------------------------------------------------------------ status and redundancy */
int32_t YarpStatusCode(const uint8_t *S, const uint8_t *I, int32_t code) {
  uint8_t s0 = S[0], s1 = S[1], s7 = S[7], i0 = I[0], i1 = I[1];
  /* The first match wins, so the order of the tests is the priority: s1 with both 0x02 and 0x04
     set gives 5, not 6. */
  if (s1 & 0x02) return 5;
  if (s1 & 0x04) return 6;
  if (s1 & 0x08) return 7;
  if (s1 & 0x10) return 8;
  if (s7 & 0x40) return 7;
  if (s7 & 0x80) return 5;
  if (s1 & 0x01) return 1;
  if ((s1 & 0xC0) == 0xC0) return 14;
  if (i0 & 0x01) return 1;
  if ((i0 & 0x02) || (s0 & 0x01)) return 244;
  if (i1 & 0x02) return 12;
  /* With no bit set the code passed in is returned, so an overload status of 240 set by the
     readings survives. */
  return code;
}

/* Counts supplies that answer, have a capacity, are not out of service and whose last event was no
   fault, and stores the number in the header. */
static uint8_t YarpCurrentAlivePS(HealthContext *ctx) {
  uint8_t n = 0;
  for (uint8_t i = 0; i < MAX_PS; i++) {
    YarpWork *w = &ctx->yarp[i];
    uint8_t *e = pentry(ctx, i);
    if (is_yarp(ctx, i) && w->configured && e[PE_RESPONDING] && w->last_severity <= 8 &&
        zrv_le32(e + PE_CAPACITY) && !w->out_of_service)
      n++;
  }
  ctx->dt[DT_PS_HDR + PSH_WORKING] = n;
  return n;
}

static void YarpDetermineRedundantcy(HealthContext *ctx) {
  YarpShared *y = &ctx->yarp_all;
  uint8_t P = y->prev_working, W = YarpCurrentAlivePS(ctx), redundant = 1;
  uint8_t old = ctx->dt[DT_PS_HDR + PSH_REDUNDANT];
  y->prev_working = W;
  if (W < 2) {
    redundant = 0;
    /* With fewer than two working supplies last time as well, there was no redundancy to lose, so
       no loss is logged. */
    if (P < 2) old = 0;
  } else {
    uint64_t T = 0, K = 0, CK[4] = {0}, CT[4] = {0};
    for (uint8_t i = 0; i < MAX_PS; i++) {
      uint8_t *e = pentry(ctx, i);
      if (!is_yarp(ctx, i) || !e[PE_RESPONDING]) continue;
      T += zrv_le32(e + PE_TOTAL);
      K += zrv_le32(e + PE_CAPACITY);
      for (uint8_t j = 0; j < nchan(&ctx->yarp[i]); j++) {
        CK[j] += zrv_le32(e + PE_CHAN(j) + CH_MAX_MW);
        CT[j] += zrv_le32(e + PE_CHAN(j) + CH_MW);
      }
    }
    for (uint8_t i = 0; i < MAX_PS && redundant; i++) {
      uint8_t *e = pentry(ctx, i);
      if (!is_yarp(ctx, i) || !e[PE_RESPONDING]) continue;
      /* Takes each supply away in turn and asks whether the rest can carry the load. Two supplies
         of 780 W with a load of 900 W leave 780 W, so they are not redundant. */
      if (K - zrv_le32(e + PE_CAPACITY) < T) redundant = 0;
      for (uint8_t j = 0; j < nchan(&ctx->yarp[i]) && redundant; j++) {
        uint64_t mine = (uint64_t)zrv_le32(e + PE_CHAN(j) + CH_MAX_A) * zrv_le32(e + PE_CHAN(j) + CH_MV);
        /* The first test keeps the unsigned subtraction from wrapping below zero. */
        if (CK[j] < mine || CK[j] - mine < CT[j]) redundant = 0;
      }
    }
    if (!redundant) y->load_not_redundant = 1;
  }
  ctx->dt[DT_PS_HDR + PSH_REDUNDANT] = redundant;
  for (uint8_t i = 0; i < MAX_PS; i++) {
    if (!is_yarp(ctx, i)) continue;
    uint8_t *e = pentry(ctx, i);
    e[CE_STATUS] = (uint8_t)((e[CE_STATUS] & ~0x4) | (redundant ? 0x4 : 0));
    zrv_put_le16(e + CE_REACTION, redundant ? ctx->ps[i].redundant_reaction : ctx->ps[i].reaction);
  }
  /* loss_logged pairs each loss with one regain. The regain is also held back while
     load_not_redundant is set, which a change in presence or an AC failure clears; a load that
     merely drops does not log it. */
  if (!redundant && old && !y->loss_logged) {
    ylog(ctx, 0, DEV_PS, 3, 0x10, 0, 0);
    y->loss_logged = 1;
  } else if (redundant && !old && !y->load_not_redundant && y->loss_logged) {
    ylog(ctx, 0, DEV_PS, 3, 0x30, 0, 0);
    y->loss_logged = 0;
  }
}

/* Logs an overload with the volts of the first overloaded channel in place of the code. */
static void log_overload(HealthContext *ctx, uint8_t i) {
  uint8_t *e = pentry(ctx, i), B = nchan(&ctx->yarp[i]) ? nchan(&ctx->yarp[i]) : 1;
  /* If no channel is flagged, the last one is used. */
  uint8_t j = (uint8_t)(B - 1);
  for (uint8_t k = 0; k < B; k++)
    if (e[PE_CHAN(k) + CH_OVERLOAD]) {
      j = k;
      break;
    }
  /* Millivolts become whole volts after adding 250: 4800 gives 5 and 3300 gives 3. */
  ylog(ctx, i, DEV_CAPACITY, 4, 0, (zrv_le32(e + PE_CHAN(j) + CH_MV) + 250) / 1000, 1);
}

/* Three passes in order of urgency, and a match in one ends the function, so lower groups wait for
   a later call. Setting out_of_service stops the same fault from being logged again. */
static void YarpDetermineStatusAction(HealthContext *ctx) {
  uint8_t matched = 0;
  for (uint8_t i = 0; i < MAX_PS; i++) {
    YarpWork *w = &ctx->yarp[i];
    if (!is_yarp(ctx, i) || w->out_of_service) continue;
    if (w->status == 3 || w->status == 4 || w->status == 245) {
      if (w->status == 245) w->status = 2;
      w->out_of_service = 1;
      ylog(ctx, i, DEV_AC, 4, 0, (uint32_t)w->status, 1);
      matched = 1;
    }
  }
  if (matched) return;
  for (uint8_t i = 0; i < MAX_PS; i++) {
    YarpWork *w = &ctx->yarp[i];
    int32_t s = w->status;
    if (!is_yarp(ctx, i) || w->out_of_service) continue;
    if (!(s == 1 || (s >= 5 && s <= 9) || s == 12 || s == 13 || s == 240 || s == 244)) continue;
    /* Codes 244 and 245 are used only inside the driver; the event carries 2 in their place. */
    if (s == 244) w->status = 2;
    w->out_of_service = 1;
    if (s == 240) {
      log_overload(ctx, i);
    } else {
      pentry(ctx, i)[CE_STATUS] |= 0x2;
      ylog(ctx, i, DEV_PS, 4, 0, (uint32_t)w->status, 1);
    }
    /* Comes after the event, whose severity takes this supply out of the working count. */
    YarpDetermineRedundantcy(ctx);
    YarpDisableAllInterruptSources(ctx, i);
    matched = 1;
  }
  if (matched) return;
  for (uint8_t i = 0; i < MAX_PS; i++) {
    YarpWork *w = &ctx->yarp[i];
    if (!is_yarp(ctx, i) || w->out_of_service || w->status < 241 || w->status > 243) continue;
    w->status = 0;
    w->out_of_service = 1;
    pentry(ctx, i)[CE_STATUS] |= 0x2;
    ylog(ctx, i, DEV_PS, 4, 0, 0, 1);
    YarpDetermineRedundantcy(ctx);
    YarpDisableAllInterruptSources(ctx, i);
  }
}

static void YarpDetermineStatus(HealthContext *ctx) {
  for (uint8_t i = 0; i < MAX_PS; i++) {
    YarpWork *w = &ctx->yarp[i];
    if (is_yarp(ctx, i) && pentry(ctx, i)[PE_RESPONDING]) w->status = YarpStatusCode(w->s, w->intr, w->status);
  }
  for (uint8_t i = 0; i < MAX_PS; i++) {
    YarpWork *w = &ctx->yarp[i];
    /* These checks apply only where YarpStatusCode left no fault, so they cannot hide a more
       serious code. */
    if (!is_yarp(ctx, i) || !pentry(ctx, i)[PE_RESPONDING] || w->status) continue;
    if ((w->intr[0] & 0x10) && !(w->s[0] & 0x04) && (w->s[2] & 0x0F)) w->status = 243;
    else if ((w->intr[0] & 0x40) && (w->s[2] & 0xF0)) w->status = 241;
  }
  for (uint8_t i = 0; i < MAX_PS; i++) {
    YarpWork *w = &ctx->yarp[i];
    uint8_t *e = pentry(ctx, i);
    if (!is_yarp(ctx, i) || !e[PE_RESPONDING]) continue;
    uint8_t s3 = w->s[3] & 1, i05 = (w->intr[0] >> 5) & 1, i10 = w->intr[1] & 1;
    if (s3) zrv_put_le32(e + 76, zrv_le32(e + 76) + 1);
    if (i05) zrv_put_le32(e + 84, zrv_le32(e + 84) + 1);
    if (i10) zrv_put_le32(e + 80, zrv_le32(e + 80) + 1);
    /* The counters rise in any case, but these bits replace the code only when a fault is already
       standing. */
    if (w->status) {
      if (s3) w->status = 4;
      else if (i05) w->status = 245;
      else if (i10) w->status = 3;
    }
  }
  YarpDetermineStatusAction(ctx);
}

static void YarpProcessAllData(HealthContext *ctx) {
  YarpShared *y = &ctx->yarp_all;
  for (uint8_t i = 0; i < MAX_PS; i++) {
    if (!is_yarp(ctx, i)) continue;
    YarpWork *w = &ctx->yarp[i];
    if (pentry(ctx, i)[PE_RESPONDING]) {
      if (w->configured && !w->status_init) {
        w->status_init = 1;
        w->out_of_service = 0;
        zasmw_memzero(w->s, 8);
        zasmw_memzero(w->intr, 2);
      }
      YarpDetermineStatus(ctx);
    } else if (w->status_init) {
      /* A supply that has just stopped answering is handled once here; clearing status_init makes
         it start afresh when it returns. */
      if (y->first_done) YarpDetermineRedundantcy(ctx);
      w->status_init = 0;
    }
  }
  for (uint8_t i = 0; i < MAX_PS; i++)
    if (is_yarp(ctx, i)) ctx->yarp[i].configured = 1;
  /* Skipped on the first cycle, before all supplies have been processed once. */
  if (y->first_done) YarpDetermineRedundantcy(ctx);
  y->first_done = 1;
}

/* ------------------------------------------------------------------ handlers */
/* The bus set-up before the supply's transfers. */
static void YarpSetupIIC(HealthContext *ctx, uint8_t i) { DtiicSetup(ctx, master_of(ctx, i)); }

static void HandlerSetupYarpPS(FeatureDispatch *d) {
  uint8_t i = d->handler->index;
  if (i >= MAX_PS) return;
  HandlerSetupBasicPS(d);
  YarpSetupIIC(d->ctx, i);
}

static void HandlerInitYarpPS(HealthContext *ctx, uint8_t i) {
  if (i >= MAX_PS || !(pentry(ctx, i)[CE_HFLAGS] & HF_CONFIGURED)) return;
  uint8_t *e = pentry(ctx, i);
  YarpWork *w = &ctx->yarp[i];
  zrv_put_le16(e + CE_REACTION, ctx->ps[i].reaction);
  /* Marks the configuration memory as not yet parsed, so count_of gives 0 until it has been. */
  for (int j = 0; j < YP_COUNT; j++) w->ptr[j] = -1;
  if (FamSyncDispatch(ctx, i, HandlerReadStatusBasicPS, HandlerSetupYarpPS)) {
    w->phys_present = OsHndHandlerPresent(ctx->ps[i].mech + MECH_DETECT, ctx->scratch);
    w->not_working = w->phys_present ? !BasicPSWorking(ctx, i, ctx->scratch) : 0;
  }
  if (OsHndHandlerInitialize(ctx, ctx->ps[i].mech, i)) e[CE_HFLAGS] |= HF_INITIALISED;
}

static void HandlerPostInitYarpPS(HealthContext *ctx, uint8_t i) {
  if (i >= MAX_PS || !(pentry(ctx, i)[CE_HFLAGS] & HF_INITIALISED)) return;
  FamSyncDispatch(ctx, i, 0, HandlerSetupYarpPS);
  /* The bus set-up runs for each supply, but the first one to get here loads the configuration of
     them all. */
  if (ctx->yarp_all.all_data_done) return;
  ctx->yarp_all.all_data_done = 1;
  YarpGetAllData(ctx);
}

static void HandlerReadStatusYarpPS(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  uint8_t own = d->handler->index;
  for (uint8_t i = 0; i < MAX_PS; i++) {
    if (!is_yarp(ctx, i)) continue;
    /* HandlerReadStatusBasicPS takes the supply from the handler's index, so one handler polls
       them all by changing it. The handler's own index must be put back afterwards. */
    d->handler->index = i;
    HandlerReadStatusBasicPS(d);
    ctx->yarp[i].phys_present = OsHndHandlerPresent(ctx->ps[i].mech + MECH_DETECT, d->scratch);
    ctx->yarp[i].not_working = !BasicPSWorking(ctx, i, d->scratch);
  }
  d->handler->index = own;
  YarpGetRuntimeData(ctx);
}

static void HandlerProcessYarpPS(FeatureDispatch *d) {
  YarpProcessAllData(d->ctx);
  d->result = 1;
}

static void HandlerSetYarpPS(FeatureDispatch *d) { YarpSetRuntimeData(d->ctx); }

static void HandlerBlowoutYarpPS(FeatureDispatch *d) {
  if (d->handler->index < MAX_PS) YarpBlowoutPerDevice(d->ctx, d->handler->index, d->ctx->blowout_state);
}

/* Nothing to do: the readings are written into the data table as they are made. */
static void HandlerFillDTYarpPS(FeatureDispatch *d) { (void)d; }

static void polling_slots(FeatureHandler *t) {
  FamClearSlots(t);
  t->setup = HandlerSetupYarpPS;
  t->fill_dt = HandlerFillDTYarpPS;
  t->read = HandlerReadStatusYarpPS;
  t->process = HandlerProcessYarpPS;
  t->set = HandlerSetYarpPS;
}

static void InsrtYarpPSFuncs(FeatureHandler *t) {
  polling_slots(t);
  t->init = HandlerInitYarpPS;
  t->post_init = HandlerPostInitYarpPS;
  t->enable = HandlerEnableBasicPS;
  t->disable = HandlerDisableBasicPS;
}

static void InsrtYarpPSPollingFuncs(FeatureHandler *t) { polling_slots(t); }

static void InsrtYarpPSBlowoutFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  t->setup = HandlerSetupYarpPS;
  t->blowout = HandlerBlowoutYarpPS;
}

uint8_t HandlerInsrtYarpPS(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  /* A polling-only supply takes the full table, so that it is initialised like the others. */
  static const InstallerSet set = {InsrtYarpPSFuncs, InsrtYarpPSPollingFuncs, InsrtYarpPSFuncs,
                                   InsrtYarpPSBlowoutFuncs};
  /* Returns 1 for an index out of range, the installer's own code if that is not zero, and 0 on
     success. */
  if (index >= MAX_PS) return 1;
  uint8_t *e = pentry(ctx, index);
  uint8_t r = OsHndHandlerInsrt(ctx, ctx->ps[index].mech, index, tmpl, &set);
  if (r) return r;
  /* The group number sits in bits 6 to 10 of the field: 0x0040 is group 1. Group 0 means the
     supply joins none. */
  ctx->ps[index].group =
      ((zrv_le16(e + CE_GROUP) >> 6) & 0x1F) ? OsGrpAddFeature(&ctx->ps_groups, index, e, 0) : 0;
  return 0;
}
