/* The data table: item lookup by id for the data-table node, and the builders that derive items
 * from the entries. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_features.h"
#include "zasm_iic.h"
#include "zasm_nodes.h"
#include "zasm_recovery.h"
#include "zasm_rom.h"
#include "zasm_services.h"
#include "dt_reply.h"
#include "zasm_ioctl.h"

#define DT_REPLY_ROOM 1027u      /* command 0x46: length word and up to 1,025 item bytes */
#define DT_REQUEST 16u
#define DT_45_MAX 1025u          /* largest reply length command 0x45 accepts */

/* Item request: +0 id (u16), +2 wanted (u16), +4 u32, +8 index (1-based), +9 sub-index,
 * +10 two argument bytes, +12 4 bytes. */
#define RQ_ID 0
#define RQ_WANT 2
#define RQ_INDEX 8
#define RQ_SUB 9
#define RQ_ARG0 10
#define RQ_ARG1 11
#define IIC_PT_READ 0x1
#define IIC_PT_REGISTER 0x2

/* Position of the entry whose number equals the index; index - 1 when none matches. */
static uint32_t verify_id(const uint8_t *dt, uint32_t base, uint32_t size, uint32_t count,
                          uint8_t index) {
  for (uint32_t i = 0; i < count; i++)
    if (dt[base + size * i + CE_VALID] && dt[base + size * i + CE_NUMBER] == index) return i;
  return index ? (uint32_t)index - 1 : 0;
}

static uint8_t highest_number(const uint8_t *dt, uint32_t base, uint32_t size, uint32_t count) {
  uint8_t m = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t *e = dt + base + size * i;
    if (e[CE_VALID] && e[CE_NUMBER] > m) m = e[CE_NUMBER];
  }
  return m;
}

/* Item ids of the data-table node. */
enum {
  DTI_VERSION = 51,
  DTI_EVENT_STATUS = 52,
  DTI_PS_HEADER = 151,
  DTI_PS_BLOCK9 = 152,
  DTI_PS_BLOCK46 = 153,
  DTI_PS_BLOCK3 = 154,
  DTI_PS_BLOCK3B = 155,
  DTI_PS_POWER_DATA = 156,
  DTI_PS_NUMBER = 158,
  DTI_PS_BYTES13 = 159,
  DTI_PS_COMMON = 162,
  DTI_TEMP_HEADER = 251,
  DTI_TEMP_REPORT = 252,
  DTI_TEMP_BYTES13 = 253,
  DTI_TEMP_NUMBERS = 254,
  DTI_TEMP_COMMON = 256,
  DTI_FAN_HEADER = 351,
  DTI_FAN_REPORT = 352,
  DTI_FAN_BYTES13 = 353,
  DTI_FAN_COMMON = 356,
  DTI_VRM_HEADER = 451,
  DTI_VRM_BYTES13 = 453,
  DTI_VRM_COMMON = 456,
  DTI_NVRAM_HEADER = 753,
  DTI_NVRAM_BYTES13 = 754,
  DTI_NVRAM_COMMON = 755,
  DTI_NVRAM_CONTENTS = 756,
  DTI_PSW_HEADER = 1051,
  DTI_PSW = 1052,
  DTI_PSW2_HEADER = 1071,
  DTI_PSW2 = 1072,
  DTI_ECC_HEADER = 1151,
  DTI_ECC_BYTES13 = 1152,
  DTI_ECC_COMMON = 1153,
  DTI_ASR_HEADER = 1251,
  DTI_ASR_BYTES13 = 1252,
  DTI_ASR_COMMON = 1253,
  DTI_TABLE_VERSION = 1351,
  DTI_INDC_HEADER = 1500,
  DTI_INDC_BYTES13 = 1501,
  DTI_INDC_COMMON = 1502,
  DTI_INDC_SET = 1503,
  DTI_KVT_PASS_THROUGH = 1504,
  DTI_RESMEM_CONFIG = 1700,
  DTI_RESMEM_STATUS = 1701,
  DTI_RESMEM_CART_CONFIG = 1702,
  DTI_RESMEM_CART_STATUS = 1705,
  DTI_RESMEM_DIMM_CONFIG = 1706,
  DTI_RESMEM_DIMM_STATUS = 1707,
  DTI_CPU_HEADER = 1901,
  DTI_CPU = 1902,
  DTI_SYS_HEADER = 2001,
  DTI_BLADE = 2002,
  DTI_I2C_PASS_THROUGH = 3001,
  DTI_SMBIOS_RECORD = 4101,
};

/* The entry families of the table: first entry, entry size, number of entries. */
enum { DTF_NONE, DTF_PS, DTF_TEMP, DTF_FAN, DTF_VRM, DTF_NVRAM, DTF_ECC, DTF_ASR, DTF_INDC };
static const struct {
  uint32_t first, size, count;
} kFamilies[] = {
    [DTF_PS] = {DT_PS(0), 395, MAX_PS},         [DTF_TEMP] = {DT_TEMP(0), 23, MAX_TEMP},
    [DTF_FAN] = {DT_FAN(0), 43, MAX_FAN},       [DTF_VRM] = {DT_VRM(0), 23, MAX_VRM},
    [DTF_NVRAM] = {DT_NVRAM(0), 277, MAX_NVRAM}, [DTF_ECC] = {DT_ECC, 16, 1},
    [DTF_ASR] = {DT_ASR, 15, 1},                [DTF_INDC] = {DT_INDC(0), 18, MAX_INDC},
};

/* Position of the entry of a family that an item request's index names (>= count: none). */
static uint32_t family_position(const uint8_t *dt, uint8_t family, uint8_t index) {
  return verify_id(dt, kFamilies[family].first, kFamilies[family].size, kFamilies[family].count, index);
}

static uint8_t family_highest(const uint8_t *dt, uint8_t family) {
  return highest_number(dt, kFamilies[family].first, kFamilies[family].size, kFamilies[family].count);
}

void DtthunkFillInMaxIds(HealthContext *ctx) {
  uint8_t *dt = ctx->dt;
  dt[DT_PS_HDR + 4] = family_highest(dt, DTF_PS);
  dt[DT_TEMP_HDR + 2] = family_highest(dt, DTF_TEMP);
  dt[DT_FAN_HDR + 3] = family_highest(dt, DTF_FAN);
  dt[DT_VRM_HDR + 2] = family_highest(dt, DTF_VRM);
  dt[DT_NVRAM_HDR + 2] = family_highest(dt, DTF_NVRAM);
  dt[DT_ECC_HDR + 2] = dt[DT_ECC + CE_NUMBER];
  dt[DT_ASR_HDR + 2] = dt[DT_ASR + CE_NUMBER];
}

void DtthunkFillInitFanData(WorkBlock *wb, uint8_t *entry) {
  wb->raw[16] = 1;
  wb->raw[17] = 2;
  wb->raw[18] = 1;
  wb->raw[19] = 1;
  OsuvlFillInChassisInfo(entry + 24);
  entry[CE_NUMBER] = wb->number;
  entry[27] = wb->zone & 0x1F;
}

/* Builds a report item (sensor 252, fan 352): present bit, number, location, chassis bytes and
 * name, then the family's bytes. */
static void report_head(uint8_t *out, const uint8_t *entry) {
  out[0] = entry[CE_STATUS] & 1;
  out[1] = entry[CE_NUMBER];
  out[2] = entry[CE_LOCATION];
  out[3] = entry[CE_LOCATION + 1];
  OsuvlFillInChassisInfo(out + 4);
  OsuvlFillInChassisName(out + 12);
}

/* Item 1503: an indicator set through the ROM utility; the entry keeps the status and, for a
 * query, the state. */
static void set_indicator(HealthContext *ctx, uint8_t *e, uint8_t function, uint8_t sub) {
  KvtRequest q;
  zasmw_memzero(&q, sizeof q);
  q.kind = 3;
  q.function = function;
  q.sub = sub;
  q.value = (uint32_t)((e[CE_REACTION] >> 7) & 1) << 8;
  KvtSetState(&q, ctx, 4, 0);
  e[INDC_KVT_STATUS] = q.status;
  if (sub == 4) e[INDC_STATE] = q.result;
}

/* Item 1504: the register image (eight u32: EAX, EBX, ECX, EDX, ESI, EDI, reserved, EFLAGS). */
#define KVT_IMAGE 32u
static uint8_t kvt_pass_through(uint8_t *img) {
  RomRegs r;
  zasmw_memzero(&r, sizeof r);
  r.eax = zrv_le32(img);
  r.ebx = zrv_le32(img + 4);
  r.ecx = zrv_le32(img + 8);
  r.edx = zrv_le32(img + 12);
  r.esi = zrv_le32(img + 16);
  r.edi = zrv_le32(img + 20);
  r.eflags = zrv_le32(img + 28);
  if (!OSC_KVTRequest(&r)) return 0;
  zrv_put_le32(img, (uint32_t)r.eax);
  zrv_put_le32(img + 4, (uint32_t)r.ebx);
  zrv_put_le32(img + 8, (uint32_t)r.ecx);
  zrv_put_le32(img + 12, (uint32_t)r.edx);
  zrv_put_le32(img + 16, (uint32_t)r.esi);
  zrv_put_le32(img + 20, (uint32_t)r.edi);
  zrv_put_le32(img + 28, (uint32_t)r.eflags);
  return 1;
}

/* Item 1902's refresh: processor information calls 7/1, 7/2 and 7/4. */
static void refresh_processor(uint8_t *e) {
  static const struct { uint8_t sub, at, width; } calls[] = {{1, 9, 4}, {2, 5, 4}, {4, 3, 1}};
  for (uint32_t i = 0; i < sizeof calls / sizeof calls[0]; i++) {
    KvtRequest q;
    zasmw_memzero(&q, sizeof q);
    q.function = 7;
    q.sub = calls[i].sub;
    if (!KvtGetProcessorInfo(&q)) continue;
    if (calls[i].width == 4) zrv_put_le32(e + calls[i].at, q.value);
    else e[calls[i].at] = (uint8_t)q.value;
  }
}

/* Item 3001: one byte to or from a device on a registered bus master, the bus held for the
 * transfer. Index: the master; sub-index: the device's bus address; argument 0: the register;
 * argument 1: bit 0 read, bit 1 register-addressed. A write takes its byte from the reply area.
 * A master that is not registered is refused without bus traffic. */
static uint8_t i2c_pass_through(HealthContext *ctx, const uint8_t *req, uint8_t *data) {
  uint8_t master = (uint8_t)(req[RQ_INDEX] - 1), addr = (uint8_t)(req[RQ_SUB] - 1);
  uint8_t reg = req[RQ_ARG0], flags = req[RQ_ARG1], rc;
  IICMasterPtrs *v = IICRegisteredView(ctx, master);
  if (!v || !addr) return 0;
  IICBlockThreads(ctx, 0);
  if (flags & IIC_PT_READ)
    rc = (flags & IIC_PT_REGISTER) ? IICGenericRead(ctx, v, &addr, reg, data, 0, 0, 0, master)
                                   : IICSimpleRead(ctx, v, &addr, data, 0, 0, 0, master);
  else
    rc = (flags & IIC_PT_REGISTER) ? IICGenericWrite(ctx, v, &addr, reg, data[0], 0, 0, 0, master)
                                   : IICSimpleWrite(ctx, v, &addr, data[0], 0, 0, 0, master);
  IICUnblockThreads(ctx, 0);
  return rc == 0;
}

/* One item request as a builder sees it: the entry the index names (family items), and where
 * the answer lies once built. */
typedef struct {
  HealthContext *ctx;
  const uint8_t *req;
  uint8_t *reply;
  uint32_t room;
  uint32_t pos;
  uint32_t entry;
  uint8_t *scratch;
  const uint8_t *src;
  uint32_t len;
} DtQuery;

/* 156: the supply's number and location from its work block, and its chassis bytes, first. */
static uint8_t build_ps_power_data(DtQuery *q) {
  uint8_t *e = q->ctx->dt + q->entry;
  e[13] = q->ctx->ps[q->pos].number;
  e[18] = q->ctx->ps[q->pos].zone;
  OsuvlFillInChassisInfo(e + 21);
  q->src = e + 21;
  q->len = 136;
  return 1;
}

/* 252: sensor report with its threshold bytes. */
static uint8_t build_temp_report(DtQuery *q) {
  const uint8_t *e = q->ctx->dt + q->entry;
  zasmw_memzero(q->scratch, 48);
  report_head(q->scratch, e);
  zasmw_memcpy(q->scratch + 7, e + 17, 5);
  q->src = q->scratch;
  q->len = 48;
  return 1;
}

/* 352: fan report with five bytes of the fan's work block. */
static uint8_t build_fan_report(DtQuery *q) {
  zasmw_memzero(q->scratch, 47);
  report_head(q->scratch, q->ctx->dt + q->entry);
  zasmw_memcpy(q->scratch + 7, q->ctx->fan[q->pos].raw + 16, 5);
  q->src = q->scratch;
  q->len = 47;
  return 1;
}

/* 451: the regulator header, its first byte the count of distinct regulator numbers. */
static uint8_t build_vrm_header(DtQuery *q) {
  uint8_t *dt = q->ctx->dt;
  uint8_t seen[256];
  zasmw_memzero(seen, sizeof seen);
  uint8_t n = 0;
  for (int i = 0; i < MAX_VRM; i++) {
    uint8_t num = dt[DT_VRM(i) + CE_NUMBER];
    if (num && !seen[num]) { seen[num] = 1; n++; }
  }
  DtthunkFillInMaxIds(q->ctx);
  q->scratch[0] = n;
  q->scratch[1] = dt[DT_VRM_HDR + 1];
  q->scratch[2] = dt[DT_VRM_HDR + 2];
  q->src = q->scratch;
  q->len = 3;
  return 1;
}

/* 456: the regulator's common part merged over every entry with its number. */
static uint8_t build_vrm_common(DtQuery *q) {
  const uint8_t *dt = q->ctx->dt;
  uint8_t *tmp = q->scratch;
  uint8_t num = dt[q->entry + CE_NUMBER];
  zasmw_memcpy(tmp, dt + q->entry, 13);
  for (int i = 0; i < MAX_VRM; i++) {
    const uint8_t *e = dt + DT_VRM(i);
    if ((uint32_t)i == q->pos || !e[CE_VALID] || e[CE_NUMBER] != num) continue;
    tmp[CE_HFLAGS] |= e[CE_HFLAGS];
    tmp[CE_STATUS] |= e[CE_STATUS] & 0x5;
    if (e[CE_STATUS] & 1) tmp[CE_STATUS] |= e[CE_STATUS] & 0x2;
    uint16_t g = zrv_le16(tmp + CE_GROUP);
    uint16_t needed = (g >> 1) & 0x1F;
    if (needed) g = (uint16_t)((g & ~0x3Eu) | ((needed - 1) << 1));
    zrv_put_le16(tmp + CE_GROUP, g);
  }
  q->src = tmp;
  q->len = 13;
  return 1;
}

/* 756: NVRAM contents: kind, u16 length (at most 256), content. */
static uint8_t build_nvram_contents(DtQuery *q) {
  const uint8_t *e = q->ctx->dt + q->entry;
  uint32_t clen = zrv_le16(e + 18);
  if (clen > 256) clen = 256;
  q->scratch[0] = e[20];
  zrv_put_le16(q->scratch + 1, (uint16_t)clen);
  zasmw_memcpy(q->scratch + 3, e + 21, clen);
  q->src = q->scratch;
  q->len = clen + 3;
  return 1;
}

/* 1500: the indicator header; an index, when given, must name an indicator. */
static uint8_t build_indc_header(DtQuery *q) {
  uint8_t index = q->req[RQ_INDEX];
  if (index && family_position(q->ctx->dt, DTF_INDC, index) >= kFamilies[DTF_INDC].count) return 0;
  q->src = q->ctx->dt + DT_INDC_HDR;
  q->len = 3;
  return 1;
}

/* 1503: set an indicator, then answer its bytes +13. */
static uint8_t build_indicator_set(DtQuery *q) {
  uint8_t *e = q->ctx->dt + q->entry;
  set_indicator(q->ctx, e, q->req[RQ_ARG0], q->req[RQ_ARG1]);
  q->src = e + 13;
  q->len = 5;
  return 1;
}

/* 1504: the caller's register image lies in the reply area: read once, only its values reach
 * the ROM, and the answer replaces it. */
static uint8_t build_kvt_pass_through(DtQuery *q) {
  if (q->room < 2 + KVT_IMAGE) return 0;
  zasmw_memcpy(q->scratch, q->reply + 2, KVT_IMAGE);
  if (!kvt_pass_through(q->scratch)) return 0;
  q->src = q->scratch;
  q->len = KVT_IMAGE;
  return 1;
}

/* 1902: the processor entry, refreshed first when the processor flag asks for it. */
static uint8_t build_cpu(DtQuery *q) {
  uint8_t *dt = q->ctx->dt;
  uint8_t index = q->req[RQ_INDEX];
  if (!index || index > 1) return 0;
  if (dt[DT_CPU_HDR + 1] & 0x2) refresh_processor(dt + DT_CPU(0));
  q->src = dt + DT_CPU(0);
  q->len = 13;
  return 1;
}

/* 2001: the system-feature header, marked read. */
static uint8_t build_sys_header(DtQuery *q) {
  q->ctx->dt[DT_SYS_HDR + 3] = 1;
  q->src = q->ctx->dt + DT_SYS_HDR;
  q->len = 4;
  return 1;
}

/* 2002: the blade entry of the index (1-4). */
static uint8_t build_blade(DtQuery *q) {
  uint8_t index = q->req[RQ_INDEX];
  if (!index || index > 4) return 0;
  q->src = q->ctx->dt + DT_BLADE(index - 1);
  q->len = 4;
  return 1;
}

/* 3001: an I2C byte; a write answers no bytes. */
static uint8_t build_i2c_pass_through(DtQuery *q) {
  if (q->room < 2 + 1 || !i2c_pass_through(q->ctx, q->req, q->reply + 2)) return 0;
  q->scratch[0] = q->reply[2];
  q->src = q->scratch;
  q->len = (q->req[RQ_ARG1] & IIC_PT_READ) ? 1 : 0;
  return 1;
}

/* 1700-1707: resilient-memory records. */
static uint8_t build_resmem(DtQuery *q) {
  q->len = ResMemReply(q->ctx, zrv_le16(q->req + RQ_ID), q->req[RQ_INDEX], q->req[RQ_SUB], q->scratch);
  q->src = q->scratch;
  return q->len != 0;
}

/* 4101: the formatted part of the SMBIOS structure of type `index`, instance `sub`. */
static uint8_t build_smbios_record(DtQuery *q) {
  const uint8_t *s;
  if (!zasmsmb_get_record_by_type(q->req[RQ_INDEX], q->req[RQ_SUB], &s, INST())) return 0;
  q->src = s;
  q->len = s[1];
  return 1;
}

/* The items. A plain item is `length` bytes at `at`: a place of the table, or of the entry that
 * the index names (a family item, refused when the index names none). An item with sub-items
 * takes sub-index 1..subs, `stride` bytes apart, and refuses any other. DTI_MAX_IDS: the
 * headers' highest numbers are filled in first. A builder makes the answer of an item that is
 * not a plain place (after the family's entry is found, for a family item). Item 4102 needs an
 * SMBIOS string service that the services table leaves empty: it is refused like any unknown id. */
#define DTI_MAX_IDS 1u
typedef struct {
  uint16_t id;
  uint8_t family, flags;
  uint16_t at, length;
  uint8_t subs;
  uint16_t stride;
  uint8_t (*build)(DtQuery *q);
} DtItem;

static const DtItem kItems[] = {
    {DTI_VERSION, DTF_NONE, 0, 0, 3, 0, 0, 0},
    {DTI_EVENT_STATUS, DTF_NONE, 0, 3, 11, 0, 0, 0},
    {DTI_PS_HEADER, DTF_NONE, DTI_MAX_IDS, DT_PS_HDR, 5, 0, 0, 0},
    {DTI_PS_BLOCK9, DTF_PS, 0, 157, 9, 4, 9, 0},
    {DTI_PS_BLOCK46, DTF_PS, 0, 193, 46, 4, 46, 0},
    {DTI_PS_BLOCK3, DTF_PS, 0, 377, 3, 4, 3, 0},
    {DTI_PS_BLOCK3B, DTF_PS, 0, 389, 3, 2, 3, 0},
    {DTI_PS_POWER_DATA, DTF_PS, 0, 0, 0, 0, 0, build_ps_power_data},
    {DTI_PS_NUMBER, DTF_PS, 0, 16, 5, 0, 0, 0},
    {DTI_PS_BYTES13, DTF_PS, 0, 13, 3, 0, 0, 0},
    {DTI_PS_COMMON, DTF_PS, 0, 0, 13, 0, 0, 0},
    {DTI_TEMP_HEADER, DTF_NONE, DTI_MAX_IDS, DT_TEMP_HDR, 3, 0, 0, 0},
    {DTI_TEMP_REPORT, DTF_TEMP, 0, 0, 0, 0, 0, build_temp_report},
    {DTI_TEMP_BYTES13, DTF_TEMP, 0, 13, 4, 0, 0, 0},
    {DTI_TEMP_NUMBERS, DTF_TEMP, 0, 17, 6, 0, 0, 0},
    {DTI_TEMP_COMMON, DTF_TEMP, 0, 0, 13, 0, 0, 0},
    {DTI_FAN_HEADER, DTF_NONE, DTI_MAX_IDS, DT_FAN_HDR, 4, 0, 0, 0},
    {DTI_FAN_REPORT, DTF_FAN, 0, 0, 0, 0, 0, build_fan_report},
    {DTI_FAN_BYTES13, DTF_FAN, 0, 13, 11, 0, 0, 0},
    {DTI_FAN_COMMON, DTF_FAN, 0, 0, 13, 0, 0, 0},
    {DTI_VRM_HEADER, DTF_NONE, 0, 0, 0, 0, 0, build_vrm_header},
    {DTI_VRM_BYTES13, DTF_VRM, 0, 13, 6, 0, 0, 0},
    {DTI_VRM_COMMON, DTF_VRM, 0, 0, 0, 0, 0, build_vrm_common},
    {DTI_NVRAM_HEADER, DTF_NONE, DTI_MAX_IDS, DT_NVRAM_HDR, 3, 0, 0, 0},
    {DTI_NVRAM_BYTES13, DTF_NVRAM, 0, 13, 7, 0, 0, 0},
    {DTI_NVRAM_COMMON, DTF_NVRAM, 0, 0, 13, 0, 0, 0},
    {DTI_NVRAM_CONTENTS, DTF_NVRAM, 0, 0, 0, 0, 0, build_nvram_contents},
    {DTI_PSW_HEADER, DTF_NONE, 0, DT_PSW_HDR, 2, 0, 0, 0},
    {DTI_PSW, DTF_NONE, 0, DT_PSW, 10, 0, 0, 0},
    {DTI_PSW2_HEADER, DTF_NONE, 0, DT_PSW2_HDR, 2, 0, 0, 0},
    {DTI_PSW2, DTF_NONE, 0, DT_PSW2, 9, 0, 0, 0},
    {DTI_ECC_HEADER, DTF_NONE, DTI_MAX_IDS, DT_ECC_HDR, 4, 0, 0, 0},
    {DTI_ECC_BYTES13, DTF_ECC, 0, 13, 3, 0, 0, 0},
    {DTI_ECC_COMMON, DTF_ECC, 0, 0, 13, 0, 0, 0},
    {DTI_ASR_HEADER, DTF_NONE, DTI_MAX_IDS, DT_ASR_HDR, 3, 0, 0, 0},
    {DTI_ASR_BYTES13, DTF_ASR, 0, 13, 2, 0, 0, 0},
    {DTI_ASR_COMMON, DTF_ASR, 0, 0, 13, 0, 0, 0},
    {DTI_TABLE_VERSION, DTF_NONE, 0, DT_VERSION, 39, 0, 0, 0},
    {DTI_INDC_HEADER, DTF_NONE, 0, 0, 0, 0, 0, build_indc_header},
    {DTI_INDC_BYTES13, DTF_INDC, 0, 13, 5, 0, 0, 0},
    {DTI_INDC_COMMON, DTF_INDC, 0, 0, 13, 0, 0, 0},
    {DTI_INDC_SET, DTF_INDC, 0, 0, 0, 0, 0, build_indicator_set},
    {DTI_KVT_PASS_THROUGH, DTF_NONE, 0, 0, 0, 0, 0, build_kvt_pass_through},
    {DTI_CPU_HEADER, DTF_NONE, 0, DT_CPU_HDR, 4, 0, 0, 0},
    {DTI_CPU, DTF_NONE, 0, 0, 0, 0, 0, build_cpu},
    {DTI_SYS_HEADER, DTF_NONE, 0, 0, 0, 0, 0, build_sys_header},
    {DTI_BLADE, DTF_NONE, 0, 0, 0, 0, 0, build_blade},
    {DTI_I2C_PASS_THROUGH, DTF_NONE, 0, 0, 0, 0, 0, build_i2c_pass_through},
    {DTI_RESMEM_CONFIG, DTF_NONE, 0, 0, 0, 0, 0, build_resmem},
    {DTI_RESMEM_STATUS, DTF_NONE, 0, 0, 0, 0, 0, build_resmem},
    {DTI_RESMEM_CART_CONFIG, DTF_NONE, 0, 0, 0, 0, 0, build_resmem},
    {DTI_RESMEM_CART_STATUS, DTF_NONE, 0, 0, 0, 0, 0, build_resmem},
    {DTI_RESMEM_DIMM_CONFIG, DTF_NONE, 0, 0, 0, 0, 0, build_resmem},
    {DTI_RESMEM_DIMM_STATUS, DTF_NONE, 0, 0, 0, 0, 0, build_resmem},
    {DTI_SMBIOS_RECORD, DTF_NONE, 0, 0, 0, 0, 0, build_smbios_record},
};

static const DtItem *find_item(uint16_t id) {
  for (uint32_t i = 0; i < sizeof kItems / sizeof kItems[0]; i++)
    if (kItems[i].id == id) return &kItems[i];
  return 0;
}

uint8_t DtAcquireBuffer(HealthContext *ctx, const uint8_t *req, uint32_t reqlen, uint8_t *reply,
                        uint32_t room) {
  if (!req || !reply || room < 2 || reqlen < DT_REQUEST) {
    OSC_OutErr(LVL_DEBUG, "IOCTL Failed due to bad IOCTL data\n");
    return 1;
  }
  uint8_t *dt = ctx->dt;
  uint16_t id = zrv_le16(req + RQ_ID);
  uint8_t index = req[RQ_INDEX], sub = req[RQ_SUB];
  uint8_t scratch[384];
  DtQuery q = {ctx, req, reply, room, 0, 0, scratch, 0, 0};
  const DtItem *item = find_item(id);
  if (!item) goto refused;
  if (item->family != DTF_NONE) {
    q.pos = family_position(dt, item->family, index);
    if (q.pos >= kFamilies[item->family].count) goto refused;
    q.entry = kFamilies[item->family].first + kFamilies[item->family].size * q.pos;
  }
  if (item->build) {
    if (!item->build(&q)) goto refused;
  } else {
    uint32_t at = item->at;
    if (item->subs) {
      if (sub < 1 || sub > item->subs) goto refused;
      at += item->stride * (uint32_t)(sub - 1);
    }
    if (item->flags & DTI_MAX_IDS) DtthunkFillInMaxIds(ctx);
    q.src = dt + q.entry + at;
    q.len = item->length;
  }
  DtCopyInfo(req, reply, room, q.len, q.src, zasmw_memcpy);
  return 0;
refused:
  OSC_OutErr(LVL_DEBUG, "IOCTL Failed due bad mgmtinfo data\n");
  return 1;
}

/* Fix-ups of command 0x45's reply. `data` holds the L item bytes the caller gets: a fix-up
 * reads and writes only a byte inside them, so a short reply keeps to its allocation. */
static uint8_t fixups(HealthContext *ctx, const uint8_t *req, uint8_t *data, uint32_t L) {
  uint8_t *dt = ctx->dt;
  uint16_t id = zrv_le16(req + RQ_ID);
  uint8_t index = req[RQ_INDEX];
  uint32_t pos;
  switch (id) {
  case DTI_PS_POWER_DATA: case DTI_PS_NUMBER:
    pos = family_position(dt, DTF_PS, index);
    if (pos >= MAX_PS) {
      OSC_OutErr(LVL_ERROR, id == DTI_PS_POWER_DATA
                                ? "(DT_POWERSUPPLYPOWERDATA) ucIndex > MGMT_MAX_POWER_SUPPLIES"
                                : "(DT_POWERSUPPLYNUMBER) ucIndex > MGMT_MAX_POWER_SUPPLIES");
      return 1;
    }
    if (dt[DT_PS(pos) + CE_STATUS] & 1) data[0] = 1;
    return 0;
  case DTI_TEMP_REPORT:
    pos = family_position(dt, DTF_TEMP, index);
    if (pos >= MAX_TEMP) {
      OSC_OutErr(LVL_ERROR, "(DT_TEMPERATURELM75DATA) ucIndex > MGMT_MAX_TERMAL_SENSORS");
      return 1;
    }
    if (L > 11 && data[11] == 0x80) data[11] = 255;
    return 0;
  case DTI_TEMP_NUMBERS:
    pos = family_position(dt, DTF_TEMP, index);
    if (pos >= MAX_TEMP) {
      OSC_OutErr(LVL_ERROR, "(DT_TEMPERATURENUMBERS) ucIndex > MGMT_MAX_THERMAL_SENSORS");
      return 1;
    }
    if (L > 2 && dt[DT_TEMP(pos) + 19] == 0x80) data[2] = 255;
    return 0;
  case DTI_FAN_REPORT:
    pos = family_position(dt, DTF_FAN, index);
    if (pos < MAX_FAN && L > 45) data[45] = (dt[DT_FAN(pos) + CE_STATUS] >> 2) & 1;
    return 0;
  default:
    return 0;
  }
}

static uint64_t rdptr(const uint8_t *p) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < sizeof(void *); i++) v |= (uint64_t)p[i] << (8 * i);
  return v;
}

static uint8_t threshold_set(HealthContext *ctx, uint64_t arg, uint8_t from_kernel) {
  uint8_t cmd[ZASM_THR_REQUEST_SIZE], rec[4];
  if (zasmc_copy_in(arg, cmd, sizeof cmd, from_kernel)) return 1;
  uint64_t raddr = rdptr(cmd + ZASM_THR_RECORD_OFFSET);
  if (zasmc_copy_in(raddr, rec, 4, from_kernel)) return 1;
  uint32_t op = zrv_le32(cmd);
  uint16_t idx = zrv_le16(rec);
  if (op != 1 || idx > 31) return 1;
  uint8_t old = ctx->dt[DT_TEMP(idx) + 21];
  ctx->dt[DT_TEMP(idx) + 21] = rec[2];
  rec[2] = old;
  if (zasmc_copy_out(raddr, rec, 4, from_kernel)) return 1;
  return zasmc_copy_out(arg, cmd, sizeof cmd, from_kernel);
}

uint8_t zasmc_parse_DT_ioctl(uint32_t cmd, uint64_t arg, uint8_t from_kernel,
                             ZasmInstance *inst) {
  HealthContext *ctx = inst->ctx;
  if (!ctx) return 1;
  switch (cmd) {
  case ZASM_DT_ITEM: {
    uint8_t u[ZASM_DT_REQUEST_SIZE], req[DT_REQUEST];
    if (zasmc_copy_in(arg, u, sizeof u, from_kernel)) return 1;
    uint32_t L = zrv_le32(u);
    /* The reply length comes from the caller: refuse 0 and anything over the largest item. */
    if (L == 0 || L > DT_45_MAX) return 1;
    /* Indexes are 0-based here and 1-based in the item request: 255 has no 1-based byte (it
     * would wrap to 0 and answer the first entry). */
    if (u[6] == 255 || u[7] == 255) {
      OSC_OutErr(LVL_DEBUG, "IOCTL Failed due bad mgmtinfo data\n");
      return 1;
    }
    uint8_t *reply = (uint8_t *)zasmw_malloc(L + 3);
    if (!reply) return 0;
    zasmw_memzero(reply, L + 3);
    zasmw_memzero(req, sizeof req);
    zasmw_memcpy(req + RQ_ID, u + 4, 2);
    zrv_put_le16(req + RQ_WANT, (uint16_t)L);
    req[RQ_INDEX] = (uint8_t)(u[6] + 1);
    req[RQ_SUB] = (uint8_t)(u[7] + 1);
    req[RQ_ARG0] = u[8];
    req[RQ_ARG1] = u[9];
    /* Items 1504 and 3001 take their input from the reply area, read once here. */
    uint16_t id = zrv_le16(req + RQ_ID);
    if ((id == DTI_KVT_PASS_THROUGH || id == DTI_I2C_PASS_THROUGH) &&
        zasmc_copy_in(rdptr(u + ZASM_DT_REPLY_OFFSET), reply + 2, L, from_kernel)) {
      zasmw_free(reply, L + 3);
      return 1;
    }
    uint8_t rc = DtAcquireBuffer(ctx, req, DT_REQUEST, reply, L + 2);
    if (!rc) rc = fixups(ctx, req, reply + 2, L);
    if (!rc) rc = zasmc_copy_out(rdptr(u + ZASM_DT_REPLY_OFFSET), reply + 2, L, from_kernel);
    zasmw_free(reply, L + 3);
    return rc;
  }
  case ZASM_DT_BUFFER: {
    uint32_t size = DT_REQUEST + DT_REPLY_ROOM;
    uint8_t *buf = (uint8_t *)zasmw_malloc(size);
    if (!buf) return 1;
    uint8_t rc = zasmc_copy_in(arg, buf, size, from_kernel);
    if (!rc) {
      uint16_t id = zrv_le16(buf + RQ_ID);
      /* Items 1504 and 3001 take their input from the reply data. */
      if (id != DTI_KVT_PASS_THROUGH && id != DTI_I2C_PASS_THROUGH) zasmw_memzero(buf + DT_REQUEST, DT_REPLY_ROOM);
      rc = DtAcquireBuffer(ctx, buf, DT_REQUEST, buf + DT_REQUEST, DT_REPLY_ROOM);
      if (!rc) rc = zasmc_copy_out(arg, buf, size, from_kernel);
    }
    zasmw_free(buf, size);
    return rc;
  }
  case ZASM_DT_THRESHOLD:
    return threshold_set(ctx, arg, from_kernel);
  default:
    return 1;
  }
}
