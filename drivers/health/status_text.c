/* Health status texts for the glue's status files: fixed-width tables of the temperatures, fans
 * and power supplies from the data table, the PCI interrupt routing, and a debug summary. Every
 * text is cut at the caller's buffer and never written past it. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_datatable.h"
#include "zasm_recovery.h"
#include "zasm_rom.h"
#include "zasm_services.h"

/* Output cursor over a caller's buffer that is not owned here. Since len goes on counting after
   size is reached, a cut text cannot resume further on, and finish() turns the count back into the
   bytes really stored. */
typedef struct Text {
  char *buf;
  uint32_t size, len; /* len counts what the whole text would take */
} Text;

/* Copies without a terminating zero, so readers must use the returned length. With size 10 and a
   16-character piece, 10 characters are stored and len becomes 16; later pieces then store
   nothing. */
static void put(Text *t, const char *s) {
  for (; *s; s++, t->len++)
    if (t->len < t->size) t->buf[t->len] = *s;
}

/* One formatted piece (the glue's formatter writes at most 1,024 bytes). */
#define PUTF(t, ...)                                                                               \
  do {                                                                                             \
    char piece_[1024];                                                                             \
    zasmw_sprintf(piece_, __VA_ARGS__);                                                            \
    put((t), piece_);                                                                              \
  } while (0)

/* Writes unbounded into out, so the caller provides the room; row_start passes 64 bytes. The
   number matters only for zones 3 and 4, where 0 selects the general name. Those two zones return
   before the table lookup, which is why their null entries never reach the formatter. */
int zasmproc_get_location(uint8_t zone, uint8_t number, char *out) {
  static const char *const zones[12] = {
      "System Board    ", "System Board    ", "I/O Zone        ", 0, 0, "SCSI Backplane  ",
      "Removable Media ", "Pwr. Supply Bay ", "Ambient         ", "Chassis         ",
      "PCI Bridge      ", "Exhaust         "};
  if (zone == 3) return zasmw_sprintf(out, number ? "CPU (%d)         " : "Processor Zone  ", number);
  if (zone == 4) return zasmw_sprintf(out, number ? "Mem. Brd. (%d)  " : "Memory Board    ", number);
  return zasmw_sprintf(out, zone < 12 ? zones[zone] : "Unknown Zone    ");
}

/* Writes the columns that the temperature, fan and supply rows share. The ID is the slot index
   plus one, so skipped slots leave gaps in the numbering. */
static void row_start(Text *t, uint32_t i, const char *type, const uint8_t *e) {
  char loc[64];
  uint16_t w = zrv_le16(e + CE_LOCATION);
  /* The low five bits hold the zone and the next four the number: 0x0043 gives zone 3, number 2,
     printed as "CPU (2)". */
  zasmproc_get_location(w & 0x1F, (w >> 5) & 0xF, loc);
  PUTF(t, "%2d  ", (int)(i + 1));
  put(t, type);
  put(t, loc);
}

#define HEAD "ID     TYPE        LOCATION      STATUS "

/* Power-supply header of the data table: byte 2 counts the working supplies, byte 3 is the
 * redundant-working flag that the intelligent supplies' column shows. */
#define PSH_REDUNDANT 3

/* The placeholder is as wide as a normal reading, which keeps the columns aligned. The Fahrenheit
   value is computed in int, so it cannot overflow the signed byte, and the division truncates
   toward zero: 40 C gives 104 F, and -1 C gives 31 F. */
static void reading(Text *t, uint8_t valid, int8_t c, const char *end) {
  if (!valid) {
    put(t, "---F/---C ");
  } else {
    PUTF(t, "%3dF/%3dC ", c * 9 / 5 + 32, c);
  }
  put(t, end);
}

static void temps(Text *t) {
  HealthContext *ctx = CTX();
  put(t, HEAD "   CURRENT  THRESHOLD \n");
  for (uint32_t i = 0; i < MAX_TEMP; i++) {
    const uint8_t *e = ctx->dt + DT_TEMP(i);
    if (!e[CE_VALID]) continue;
    uint8_t type = e[CE_TYPE];
    static const char *const names[14] = {
        "Unknown Type ", "Basic Sensor ", "TC610 Sensor ", "TC620 Sensor ", "LM75 Sensor  ",
        "Maxim 1617   ", "Unknown Type ", "ADM1022      ", "LM80 Sensor  ", "ADM1024      ",
        "DS1624       ", "ADM1029      ", "Internal PS  ", "Maxim 1617   "};
    row_start(t, i, type < 14 ? names[type] : "Unknown Type ", e);
    /* Byte 13 must be set for every type. Types 5, 7 and 13 also need byte 17, and type 11 needs
       byte 18. Absent outranks the critical flag in byte 16. */
    uint8_t absent = !e[13] || ((type == 5 || type == 13 || type == 7) && !e[17]) || (type == 11 && !e[18]);
    put(t, absent ? "Absent   " : e[16] ? "Critical " : "Nominal  ");
    /* A clear byte 17 blanks both columns whatever bytes 18 and 20 say. A type 4 sensor with byte
       13 set can therefore show a status beside dashes. */
    if (!e[17]) {
      put(t, "---F/---C ");
      put(t, "---F/---C \n");
      continue;
    }
    reading(t, e[18], (int8_t)e[19], "");
    reading(t, e[20], (int8_t)e[21], "\n");
  }
}

static void fans(Text *t) {
  HealthContext *ctx = CTX();
  uint8_t automatic = 0;
  put(t, HEAD " REDUNDANT FAN SPEED \n");
  for (uint32_t i = 0; i < MAX_FAN; i++) {
    const uint8_t *e = ctx->dt + DT_FAN(i);
    if (!e[CE_VALID]) continue;
    uint8_t type = e[CE_TYPE], st = e[CE_STATUS], pct = e[FAN_PCT_AVAILABLE];
    const char *name = "Unknown Type ";
    /* Type 1 covers two kinds of fan; a nonzero FAN_PCT_AVAILABLE tells the variable-speed one
       apart. */
    if (type == 1) name = pct ? "Var. Speed   " : "Basic Fan    ";
    else if (type == 5) name = "Var. Speed   ";
    else if (type == 2 || type == 4) name = "Auto. Speed  ";
    else if (type == 3 || type == 7) name = "Pwr. Supply  ";
    else if (type == 6) {
      name = "Auto. Speed  ";
      automatic = 1;
    }
    row_start(t, i, name, e);
    /* Bit 0 is presence and bit 1 failure. Presence is tested first, so an absent fan with a
       leftover failure bit still reads "Absent". */
    uint8_t present = st & 1, failed = (st >> 1) & 1;
    put(t, !present ? "Absent   " : failed ? "Failed   " : "Nominal  ");
    if (!(zrv_le16(e + CE_GROUP) & 1)) {
      put(t, "  N/A     ");
    } else {
      /* Option bit 0x10 selects which status bit carries redundancy. Status 0x09 gives "Yes" with
         the option set (bit 3) and "No" without it (bit 2 is clear). */
      uint8_t red = (e[CE_OPTIONS] & 0x10) ? (st >> 3) & 1 : (st >> 2) & 1;
      put(t, red ? "  Yes     " : "  No      ");
    }
    if (pct) {
      if (!present || failed) put(t, "Unknown \n");
      else if (automatic) put(t, "Automatic \n");
      else {
        uint8_t p = e[FAN_PERCENT];
        /* The bands meet at 40 and 70: 39 is Low, 40 and 69 are Medium, 70 is High. */
        PUTF(t, p < 40 ? "Low    (%3d)\n" : p < 70 ? "Medium (%3d)\n" : "High   (%3d)\n", p);
      }
    } else if (type == 1) {
      put(t, "------- \n");
    } else if (e[18]) {
      static const char *const speeds[4] = {"Unknown \n", "Normal \n", "High \n", "Off \n"};
      if (!present || failed) put(t, "Unknown \n");
      else if (automatic) put(t, "Automatic\n");
      else put(t, e[FAN_SPEED_STATE] < 4 ? speeds[e[FAN_SPEED_STATE]] : "Unknown \n");
    } else {
      /* Without a percentage or a speed state, the text is derived from presence, failure and type
         alone. */
      put(t, !present ? "------- \n" : failed ? "Off \n" : type == 6 ? "Automatic\n" : "Normal \n");
    }
  }
}

static void power(Text *t) {
  HealthContext *ctx = CTX();
  uint8_t red = 0;
  put(t, HEAD " REDUNDANT \n");
  for (uint32_t i = 0; i < MAX_PS; i++) {
    const uint8_t *e = ctx->dt + DT_PS(i);
    if (!e[CE_VALID]) continue;
    uint8_t type = e[CE_TYPE], st = e[CE_STATUS];
    const char *name = "Unknown Type ";
    /* These types take redundancy from the table header, so they all show the same value; the
       standard types below use bit 2 of their own status. */
    if (type == 2 || type == 5 || type == 6) {
      name = "Intelligent  ";
      red = ctx->dt[DT_PS_HDR + PSH_REDUNDANT];
    } else if (type == 1 || type == 3 || type == 4) {
      name = "Standard     ";
      red = (st >> 2) & 1;
    }
    row_start(t, i, name, e);
    put(t, !(st & 1) ? "Absent   " : (st & 2) ? "Failed   " : "Nominal  ");
    put(t, !(zrv_le16(e + CE_GROUP) & 1) ? "  N/A     " : red ? "  Yes     " : "  No      ");
    put(t, " \n");
  }
}

/* ------------------------------------------------------------------ PCI interrupt routing */
static uint8_t pci_routing[4096];
/* Count of whole 16-byte entries in pci_routing, at most 4096 / 16 = 256. */
static uint32_t pci_entries;
/* Set before the ROM call is tried, so a failed call is not repeated on each read;
   zasmtext_reset() allows another attempt. */
static uint8_t pci_read_once;

/* Builds a request record of buffer size, buffer address and selector, and passes it in edi. The
   caller must already have checked rom_info and pci_map, because the call uses pci_map untested. */
static void read_routing(void) {
  RomInfo *ri = INST()->rom_info;
  pci_entries = 0;
  uint8_t rec[10];
  zrv_put_le16(rec, sizeof pci_routing);
  zrv_put_le32(rec + 2, (uint32_t)(uintptr_t)pci_routing);
  zrv_put_le16(rec + 6, (uint16_t)(ri ? ri->pci_selector : 0));
  zrv_put_le16(rec + 8, 0);
  RomRegs r;
  zasmw_memzero(&r, sizeof r);
  r.eax = 0xB18E;
  r.edi = (uintptr_t)rec;
  /* Any of the three failure signs leaves pci_entries at the zero set above, so the table prints
     without rows. */
  if (OSC_MakeRomCall(&r, ri->pci_map, 2) || CARRY(&r) || AH(&r)) return;
  /* The record's first word, which went in as the buffer size, is read back as the length. It is
     clamped before the division so that the row loop stays inside pci_routing; a trailing partial
     entry is dropped. */
  uint32_t got = zrv_le16(rec);
  if (got > sizeof pci_routing) got = sizeof pci_routing;
  pci_entries = got / 16;
}

/* The routing cache is static and outlives a single read, so it has to be dropped here before the
   ROM is asked again. */
void zasmtext_reset(void) {
  pci_read_once = 0;
  pci_entries = 0;
}

static uint8_t pci(Text *t) {
  RomInfo *ri = INST()->rom_info;
  if (!pci_read_once) {
    pci_read_once = 1;
    if (!ri || !ri->pci_map) return 0;
    read_routing();
  }
  put(t, "(\nBusNumber\tDeviceNumber\tFunctionNumber\tLinkIntA\tIRQBitMapIntA\tSlotNumber\n");
  for (uint32_t i = 0; i < pci_entries; i++) {
    const uint8_t *e = pci_routing + 16 * i;
    /* Device and function share one byte: 0xFA is device 31, function 2. */
    uint8_t bus = e[0], dev = e[1] >> 3, fn = e[1] & 7;
    PUTF(t, "%2x\t%2x\t%2x\t%2x\t%4x\t%2d\n", bus, dev, fn, e[2], zrv_le16(e + 3), e[14]);
    /* For an entry with a bus behind it, each device present there gets its own row, repeating the
       entry's link, IRQ bitmap and slot. Only function 0 is probed. */
    int sub = zasmw_pci_get_subordinate_bus(bus, dev, fn);
    if (sub > 0)
      for (int d = 0; d < 32; d++)
        if (zasmw_pci_is_device_present(sub, d, 0))
          PUTF(t, "%2x\t%2x\t%2x\t%2x\t%4x\t%2d\n", sub, d, 0, e[2], zrv_le16(e + 3), e[14]);
  }
  put(t, ")\n");
  return 1;
}

/* ------------------------------------------------------------------ debug summary */
static const char *os_name(uint8_t cls, uint8_t ver) {
  /* A known class with an unlisted version can return null, and debug() then leaves out the whole
     OS line. An unlisted class returns "Unknown" instead, which is printed. */
  switch (cls) {
  case 0: return "NetWare";
  case 1: return ver == 1 ? "SCO UNIX" : ver == 2 ? "SCO 5" : ver == 3 ? "Solaris" : 0;
  case 2: return "OS/2";
  case 3: return "Banyan";
  case 4: return "DOS";
  case 5:
    if (ver <= 1) return "Windows NT 3.1";
    if (ver <= 3) return "Windows NT 3.5";
    return ver == 4 ? "Windows NT 3.51" : ver == 5 ? "Windows NT 4.0" : ver == 6 ? "Windows 2000/.NET" : 0;
  case 6: {
    static const char *const uw[5] = {"UnixWare", "UnixWare 2.0", "UnixWare 2.1", "UnixWare 7.x / Open UNIX 8", "Linux"};
    return ver < 5 ? uw[ver] : 0;
  }
  default: return "Unknown";
  }
}

static void debug(Text *t) {
  ZasmInstance *inst = INST();
  HealthContext *ctx = inst->ctx;
  const uint8_t *v = ctx->dt + DT_VERSION;
  char name[33];
  /* The 32-byte name may fill its field with no terminator, so the copy gets one byte more. */
  zasmw_memcpy(name, v + VER_NAME, 32);
  name[32] = 0;
  put(t, "\n");
  PUTF(t, "ROM Family:  %s, SHAFT Version:  %x.%x\n", name, v[VER_MAJOR], v[VER_MINOR]);
  const uint8_t *asr = ctx->dt + DT_ASR;
  uint8_t b[20];
  zasmw_memzero(b, sizeof b);
  /* A nonzero result counts as failure and gives mode 0, shown as Unknown. */
  uint8_t apic = OSC_GetEV("ZVSBKT", b, 20) ? 0 : b[1];
  static const char *const modes[4] = {"(0x%x) Unknown\n", "(0x%x) Full Table - Mapped\n", "(0x%x) Full Table\n",
                                       "(0x%x) Disabled\n"};
  PUTF(t, "ASR Timeout Value:  %d minutes - APIC Mode: ", (asr[CE_HFLAGS] & HF_ENABLED) ? asr[14] : 0);
  /* Bits 2 and 3 choose the text: 0x08 gives index 2, "Full Table". The mask keeps the index
     within the four formats. */
  PUTF(t, modes[(apic >> 2) & 3], apic);
  /* The buffer is reused, so bytes of the first variable must not show through in the second. */
  zasmw_memzero(b, sizeof b);
  if (!OSC_GetEV("ZVHOS", b, 20)) {
    const char *os = os_name(b[1], b[0]);
    if (os) {
      put(t, "OBRIN OS Setting:  ");
      put(t, os);
      put(t, "\n\n");
    }
  }
  Controller *c = &ctx->ctrl;
  PUTF(t, "Offset 0x40:  0x%x,   ", OsasmReg32(c, 0x40));
  PUTF(t, "Offset 0x48:  0x%x (ISR)\n", OsasmReg32(c, 0x48));
  PUTF(t, "Offset 0x44:  0x%x (ENABLE)\n", OsasmReg32(c, 0x44));
  put(t, "\n");
  /* The second register group is read only on these two controllers. */
  if (inst->controller_id == 0x7A3DB203u || inst->controller_id == 0x7A3D00D7u) {
    PUTF(t, "Offset 0x60:  0x%x,   ", OsasmReg32(c, 0x60));
    PUTF(t, "Offset 0x68:  0x%x (ISR)\n", OsasmReg32(c, 0x68));
    PUTF(t, "Offset 0x64:  0x%x (ENABLE)\n", OsasmReg32(c, 0x64));
    put(t, "\n");
  }
  PUTF(t, "Interrupt Count:  %d\n\n", gulInterruptCounter);
  for (int i = 0; i < 8; i++) {
    PUTF(t, "MCA Poll[%d]: %d  ", i, gulMCACounter[i]);
    if (i == 3 || i == 7) put(t, "\n");
  }
  put(t, "\n");
}

/* Returns the bytes stored, never more than the buffer size, even when len ran past it. */
static int finish(Text *t) { return (int)(t->len < t->size ? t->len : t->size); }

int zasmproc_get_temp_pd(char *buf, uint32_t size) { Text t = {buf, size, 0}; temps(&t); return finish(&t); }
int zasmproc_get_fan_pd(char *buf, uint32_t size) { Text t = {buf, size, 0}; fans(&t); return finish(&t); }
int zasmproc_get_pwr_pd(char *buf, uint32_t size) { Text t = {buf, size, 0}; power(&t); return finish(&t); }
int zasmproc_get_pci_pd(char *buf, uint32_t size) { Text t = {buf, size, 0}; return pci(&t) ? finish(&t) : 0; }
int zasmproc_get_debug_pd(char *buf, uint32_t size) { Text t = {buf, size, 0}; debug(&t); return finish(&t); }

/* Delivers the whole text in one read: start and offset are ignored, and eof is set before any
   check so that a refused request also ends the reader's loop. */
int zasmproc_get_data(int kind, char *buffer, char **start, long offset, int size, int *eof) {
  (void)start;
  (void)offset;
  if (eof) *eof = 1;
  /* The builders use the instance and context without testing them, so both are checked here. A
     negative size must be refused before the cast below, which would turn -1 into 4294967295. */
  if (!buffer || size <= 0 || !INST() || !CTX()) return 0;
  uint32_t room = (uint32_t)size;
  switch (kind) {
  case 1: return zasmproc_get_temp_pd(buffer, room);
  case 2: return zasmproc_get_fan_pd(buffer, room);
  case 3: return zasmproc_get_pwr_pd(buffer, room);
  case 5: return zasmproc_get_pci_pd(buffer, room);
  case 6: return zasmproc_get_debug_pd(buffer, room);
  default: return 0;
  }
}
