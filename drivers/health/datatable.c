/* The data table: item lookup by id for the data-table node, and the builders that derive items
 * from the entries. */
#include "zasm_core.h"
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

static uint8_t DtCopyInfo(const uint8_t *req, uint8_t *reply, uint32_t room, uint32_t length,
                          const uint8_t *src) {
  uint32_t n = zrv_le16(req + RQ_WANT);
  if (n > length) n = length;
  if (n > room - 2) n = room - 2;
  zrv_put_le16(reply, (uint16_t)length);
  if (n) zasmw_memcpy(reply + 2, src, n);
  return 0;
}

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

void DtthunkFillInMaxIds(HealthContext *ctx) {
  uint8_t *dt = ctx->dt;
  dt[DT_PS_HDR + 4] = highest_number(dt, DT_PS(0), 395, MAX_PS);
  dt[DT_TEMP_HDR + 2] = highest_number(dt, DT_TEMP(0), 23, MAX_TEMP);
  dt[DT_FAN_HDR + 3] = highest_number(dt, DT_FAN(0), 43, MAX_FAN);
  dt[DT_VRM_HDR + 2] = highest_number(dt, DT_VRM(0), 23, MAX_VRM);
  dt[DT_NVRAM_HDR + 2] = highest_number(dt, DT_NVRAM(0), 277, MAX_NVRAM);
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

uint8_t DtAcquireBuffer(HealthContext *ctx, const uint8_t *req, uint32_t reqlen, uint8_t *reply,
                        uint32_t room) {
  if (!req || !reply || room < 2 || reqlen < DT_REQUEST) {
    OSC_OutErr(LVL_DEBUG, "IOCTL Failed due to bad IOCTL data\n");
    return 1;
  }
  uint8_t *dt = ctx->dt;
  uint16_t id = zrv_le16(req + RQ_ID);
  uint8_t index = req[RQ_INDEX], sub = req[RQ_SUB];
  uint8_t tmp[64], big[259], memrec[384];
  const uint8_t *src = 0;
  uint32_t len = 0, pos;
#define REFUSE goto refused
#define ITEM(p, l) do { src = dt + (p); len = (l); } while (0)
  switch (id) {
  case 51: ITEM(0, 3); break;
  case 52: ITEM(3, 11); break;
  case 151: DtthunkFillInMaxIds(ctx); ITEM(DT_PS_HDR, 5); break;
  case 152: case 153: case 154: case 155: case 156: case 158: case 159: case 162:
    pos = verify_id(dt, DT_PS(0), 395, MAX_PS, index);
    if (pos >= MAX_PS) REFUSE;
    switch (id) {
    case 152: if (sub < 1 || sub > 4) REFUSE; ITEM(DT_PS(pos) + 157 + 9 * (sub - 1), 9); break;
    case 153: if (sub < 1 || sub > 4) REFUSE; ITEM(DT_PS(pos) + 193 + 46 * (sub - 1), 46); break;
    case 154: if (sub < 1 || sub > 4) REFUSE; ITEM(DT_PS(pos) + 377 + 3 * (sub - 1), 3); break;
    case 155: if (sub < 1 || sub > 2) REFUSE; ITEM(DT_PS(pos) + 389 + 3 * (sub - 1), 3); break;
    case 156:
      dt[DT_PS(pos) + 13] = ctx->ps[pos].number;
      dt[DT_PS(pos) + 18] = ctx->ps[pos].zone;
      OsuvlFillInChassisInfo(dt + DT_PS(pos) + 21);
      ITEM(DT_PS(pos) + 21, 136);
      break;
    case 158: ITEM(DT_PS(pos) + 16, 5); break;
    case 159: ITEM(DT_PS(pos) + 13, 3); break;
    default: ITEM(DT_PS(pos), 13); break;
    }
    break;
  case 251: DtthunkFillInMaxIds(ctx); ITEM(DT_TEMP_HDR, 3); break;
  case 252: case 253: case 254: case 256:
    pos = verify_id(dt, DT_TEMP(0), 23, MAX_TEMP, index);
    if (pos >= MAX_TEMP) REFUSE;
    if (id == 252) {
      uint8_t *rep = tmp;
      zasmw_memzero(rep, 48);
      report_head(rep, dt + DT_TEMP(pos));
      rep[7] = dt[DT_TEMP(pos) + 17];
      rep[8] = dt[DT_TEMP(pos) + 18];
      rep[9] = dt[DT_TEMP(pos) + 19];
      rep[10] = dt[DT_TEMP(pos) + 20];
      rep[11] = dt[DT_TEMP(pos) + 21];
      src = rep;
      len = 48;
    } else if (id == 253) ITEM(DT_TEMP(pos) + 13, 4);
    else if (id == 254) ITEM(DT_TEMP(pos) + 17, 6);
    else ITEM(DT_TEMP(pos), 13);
    break;
  case 351: DtthunkFillInMaxIds(ctx); ITEM(DT_FAN_HDR, 4); break;
  case 352: case 353: case 356:
    pos = verify_id(dt, DT_FAN(0), 43, MAX_FAN, index);
    if (pos >= MAX_FAN) REFUSE;
    if (id == 352) {
      zasmw_memzero(tmp, 47);
      report_head(tmp, dt + DT_FAN(pos));
      zasmw_memcpy(tmp + 7, ctx->fan[pos].raw + 16, 5);
      src = tmp;
      len = 47;
    } else if (id == 353) ITEM(DT_FAN(pos) + 13, 11);
    else ITEM(DT_FAN(pos), 13);
    break;
  case 451: {
    uint8_t seen[256];
    zasmw_memzero(seen, sizeof seen);
    uint8_t n = 0;
    for (int i = 0; i < MAX_VRM; i++) {
      uint8_t num = dt[DT_VRM(i) + CE_NUMBER];
      if (num && !seen[num]) { seen[num] = 1; n++; }
    }
    DtthunkFillInMaxIds(ctx);
    tmp[0] = n;
    tmp[1] = dt[DT_VRM_HDR + 1];
    tmp[2] = dt[DT_VRM_HDR + 2];
    src = tmp;
    len = 3;
    break;
  }
  case 453: case 456:
    pos = verify_id(dt, DT_VRM(0), 23, MAX_VRM, index);
    if (pos >= MAX_VRM) REFUSE;
    if (id == 453) {
      ITEM(DT_VRM(pos) + 13, 6);
    } else {
      uint8_t num = dt[DT_VRM(pos) + CE_NUMBER];
      zasmw_memcpy(tmp, dt + DT_VRM(pos), 13);
      for (int i = 0; i < MAX_VRM; i++) {
        const uint8_t *e = dt + DT_VRM(i);
        if ((uint32_t)i == pos || !e[CE_VALID] || e[CE_NUMBER] != num) continue;
        tmp[CE_HFLAGS] |= e[CE_HFLAGS];
        tmp[CE_STATUS] |= e[CE_STATUS] & 0x5;
        if (e[CE_STATUS] & 1) tmp[CE_STATUS] |= e[CE_STATUS] & 0x2;
        uint16_t g = zrv_le16(tmp + CE_GROUP);
        uint16_t needed = (g >> 1) & 0x1F;
        if (needed) g = (uint16_t)((g & ~0x3Eu) | ((needed - 1) << 1));
        zrv_put_le16(tmp + CE_GROUP, g);
      }
      src = tmp;
      len = 13;
    }
    break;
  case 753: DtthunkFillInMaxIds(ctx); ITEM(DT_NVRAM_HDR, 3); break;
  case 754: case 755: case 756:
    pos = verify_id(dt, DT_NVRAM(0), 277, MAX_NVRAM, index);
    if (pos >= MAX_NVRAM) REFUSE;
    if (id == 754) ITEM(DT_NVRAM(pos) + 13, 7);
    else if (id == 755) ITEM(DT_NVRAM(pos), 13);
    else {
      uint32_t clen = zrv_le16(dt + DT_NVRAM(pos) + 18);
      if (clen > 256) clen = 256;
      ITEM(DT_NVRAM(pos) + 18, clen + 3);
      uint8_t *nv = big;
      nv[0] = dt[DT_NVRAM(pos) + 20];
      zrv_put_le16(nv + 1, (uint16_t)clen);
      zasmw_memcpy(nv + 3, dt + DT_NVRAM(pos) + 21, clen);
      src = nv;
    }
    break;
  case 1051: ITEM(DT_PSW_HDR, 2); break;
  case 1052: ITEM(DT_PSW, 10); break;
  case 1071: ITEM(DT_PSW2_HDR, 2); break;
  case 1072: ITEM(DT_PSW2, 9); break;
  case 1151: DtthunkFillInMaxIds(ctx); ITEM(DT_ECC_HDR, 4); break;
  case 1152: case 1153:
    if (verify_id(dt, DT_ECC, 16, 1, index) >= 1) REFUSE;
    ITEM(id == 1152 ? DT_ECC + 13 : DT_ECC, id == 1152 ? 3 : 13);
    break;
  case 1251: DtthunkFillInMaxIds(ctx); ITEM(DT_ASR_HDR, 3); break;
  case 1252: case 1253:
    if (verify_id(dt, DT_ASR, 15, 1, index) >= 1) REFUSE;
    ITEM(id == 1252 ? DT_ASR + 13 : DT_ASR, id == 1252 ? 2 : 13);
    break;
  case 1351: ITEM(DT_VERSION, 39); break;
  case 1500:
    if (index && verify_id(dt, DT_INDC(0), 18, MAX_INDC, index) >= MAX_INDC) REFUSE;
    ITEM(DT_INDC_HDR, 3);
    break;
  case 1501: case 1502:
    pos = verify_id(dt, DT_INDC(0), 18, MAX_INDC, index);
    if (pos >= MAX_INDC) REFUSE;
    ITEM(id == 1501 ? DT_INDC(pos) + 13 : DT_INDC(pos), id == 1501 ? 5 : 13);
    break;
  case 1503:
    pos = verify_id(dt, DT_INDC(0), 18, MAX_INDC, index);
    if (pos >= MAX_INDC) REFUSE;
    set_indicator(ctx, dt + DT_INDC(pos), req[RQ_ARG0], req[RQ_ARG1]);
    ITEM(DT_INDC(pos) + 13, 5);
    break;
  case 1504:
    /* The caller's register image lies in the reply area: read once, only its values reach the
     * ROM, and the answer replaces it. */
    if (room < 2 + KVT_IMAGE) REFUSE;
    zasmw_memcpy(tmp, reply + 2, KVT_IMAGE);
    if (!kvt_pass_through(tmp)) REFUSE;
    src = tmp;
    len = KVT_IMAGE;
    break;
  case 1901: ITEM(DT_CPU_HDR, 4); break;
  case 1902:
    if (!index || index > 1) REFUSE;
    if (dt[DT_CPU_HDR + 1] & 0x2) refresh_processor(dt + DT_CPU(0));
    ITEM(DT_CPU(0), 13);
    break;
  case 2001: dt[DT_SYS_HDR + 3] = 1; ITEM(DT_SYS_HDR, 4); break;
  case 2002:
    if (!index || index > 4) REFUSE;
    ITEM(DT_BLADE(index - 1), 4);
    break;
  case 3001:
    if (room < 2 + 1 || !i2c_pass_through(ctx, req, reply + 2)) REFUSE;
    tmp[0] = reply[2];
    src = tmp;
    len = (req[RQ_ARG1] & IIC_PT_READ) ? 1 : 0;
    if (!len) {
      zrv_put_le16(reply, 0);
      return 0;
    }
    break;
  case 1700: case 1701: case 1702: case 1705: case 1706: case 1707:
    len = ResMemReply(ctx, id, index, sub, memrec);
    if (!len) REFUSE;
    src = memrec;
    break;
  case 4101: {
    /* The SMBIOS structure of type `index`, instance `sub`: its formatted part. */
    const uint8_t *s;
    if (!zasmsmb_get_record_by_type(index, sub, &s, INST())) REFUSE;
    src = s;
    len = s[1];
    break;
  }
  default:
    /* Item 4102 needs an SMBIOS string service that the services table leaves empty. */
    REFUSE;
  }
  return DtCopyInfo(req, reply, room, len, src);
refused:
  OSC_OutErr(LVL_DEBUG, "IOCTL Failed due bad mgmtinfo data\n");
  return 1;
#undef REFUSE
#undef ITEM
}

/* Fix-ups of command 0x45's reply. */
static uint8_t fixups(HealthContext *ctx, const uint8_t *req, uint8_t *data) {
  uint8_t *dt = ctx->dt;
  uint16_t id = zrv_le16(req + RQ_ID);
  uint8_t index = req[RQ_INDEX];
  uint32_t pos;
  switch (id) {
  case 156: case 158:
    pos = verify_id(dt, DT_PS(0), 395, MAX_PS, index);
    if (pos >= MAX_PS) {
      OSC_OutErr(LVL_ERROR, id == 156
                                ? "(DT_POWERSUPPLYPOWERDATA) ucIndex > MGMT_MAX_POWER_SUPPLIES"
                                : "(DT_POWERSUPPLYNUMBER) ucIndex > MGMT_MAX_POWER_SUPPLIES");
      return 1;
    }
    if (dt[DT_PS(pos) + CE_STATUS] & 1) data[0] = 1;
    return 0;
  case 252:
    pos = verify_id(dt, DT_TEMP(0), 23, MAX_TEMP, index);
    if (pos >= MAX_TEMP) {
      OSC_OutErr(LVL_ERROR, "(DT_TEMPERATURELM75DATA) ucIndex > MGMT_MAX_TERMAL_SENSORS");
      return 1;
    }
    if (data[11] == 0x80) data[11] = 255;
    return 0;
  case 254:
    pos = verify_id(dt, DT_TEMP(0), 23, MAX_TEMP, index);
    if (pos >= MAX_TEMP) {
      OSC_OutErr(LVL_ERROR, "(DT_TEMPERATURENUMBERS) ucIndex > MGMT_MAX_THERMAL_SENSORS");
      return 1;
    }
    if (dt[DT_TEMP(pos) + 19] == 0x80) data[2] = 255;
    return 0;
  case 352:
    pos = verify_id(dt, DT_FAN(0), 43, MAX_FAN, index);
    if (pos < MAX_FAN) data[45] = (dt[DT_FAN(pos) + CE_STATUS] >> 2) & 1;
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
    if ((id == 1504 || id == 3001) &&
        zasmc_copy_in(rdptr(u + ZASM_DT_REPLY_OFFSET), reply + 2, L, from_kernel)) {
      zasmw_free(reply, L + 3);
      return 1;
    }
    uint8_t rc = DtAcquireBuffer(ctx, req, DT_REQUEST, reply, L + 2);
    if (!rc) rc = fixups(ctx, req, reply + 2);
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
      if (id != 1504 && id != 3001) zasmw_memzero(buf + DT_REQUEST, DT_REPLY_ROOM);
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
