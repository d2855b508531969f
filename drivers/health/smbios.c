/* SMBIOS and SI-table readers: the heap copy of the SMBIOS structure table with its walk, lookups
 * and strings, the processor descriptors from the maker's processor records (type 197) with their
 * processor (type 4) and cache (type 7) structures, and the older system-information table.
 * Every walk stops where a structure, its strings or a record would pass the copy or the table. */
#include "zasm_core.h"
#include "zasm_recovery.h"
#include "zasm_rom.h"
#include "zasm_services.h"

static uint32_t smb_len; /* bytes in the copy at pInstanceData->smbios_copy */

uint8_t zasmsmb_is_SMBIOS_available(ZasmInstance *inst) {
  return inst->rom_info && (inst->rom_info->flags & ROM_SMBIOS) ? 1 : 0;
}

uint8_t zasmsmb_init_SMB_table(ZasmInstance *inst) {
  RomInfo *ri = inst->rom_info;
  if (!ri || !(ri->flags & ROM_SMBIOS)) return 0;
  if (inst->smbios_copy) return 1;
  uint32_t len = zrv_le16(ri->smbios_entry + 22), addr = zrv_le32(ri->smbios_entry + 24);
  if (!len) return 0;
  uint8_t *map = (uint8_t *)OSC_Map32BitPhys(addr, len);
  if (!map) return 0;
  uint8_t *copy = (uint8_t *)OSC_Malloc(len);
  if (copy) zasmw_memcpy(copy, map, len);
  OSC_UnMap32BitPhys(map, len);
  if (!copy) return 0;
  inst->smbios_copy = copy;
  smb_len = len;
  return 1;
}

void zasmsmb_deinit_SMB_table(ZasmInstance *inst) {
  if (inst->smbios_copy) OSC_Free(inst->smbios_copy, smb_len);
  inst->smbios_copy = 0;
  smb_len = 0;
}

/* Where the structure at `at` ends (after its string set's double zero), or 0 when its header,
 * formatted part or strings would pass the copy. */
static uint32_t structure_end(const uint8_t *t, uint32_t len, uint32_t at) {
  if (at + 4 > len) return 0;
  uint32_t formatted = t[at + 1];
  if (formatted < 4 || at + formatted > len) return 0;
  for (uint32_t p = at + formatted; p + 1 < len; p++)
    if (t[p] == 0 && t[p + 1] == 0) return p + 2;
  return 0;
}

uint8_t zasmsmb_get_record(const uint8_t **cursor, ZasmInstance *inst) {
  const uint8_t *t = inst->smbios_copy;
  if (!t) return 0;
  uint32_t at = 0;
  if (*cursor) {
    uint32_t cur = (uint32_t)(*cursor - t);
    if (*cursor < t || cur >= smb_len) return 0;
    at = structure_end(t, smb_len, cur);
    if (!at) return 0;
  }
  if (at >= smb_len || !structure_end(t, smb_len, at)) return 0;
  *cursor = t + at;
  return 1;
}

uint8_t zasmsmb_get_record_by_type(uint8_t type, uint32_t n, const uint8_t **out,
                                   ZasmInstance *inst) {
  const uint8_t *s = 0;
  while (zasmsmb_get_record(&s, inst))
    if (s[0] == type && n-- == 0) {
      *out = s;
      return 1;
    }
  return 0;
}

uint8_t zasmsmb_get_record_by_handle(uint16_t handle, const uint8_t **out, ZasmInstance *inst) {
  const uint8_t *s = 0;
  while (zasmsmb_get_record(&s, inst))
    if (zrv_le16(s + 2) == handle) {
      *out = s;
      return 1;
    }
  return 0;
}

uint8_t zasmsmb_get_record_by_number(uint32_t n, const uint8_t **out, ZasmInstance *inst) {
  const uint8_t *s = 0;
  while (zasmsmb_get_record(&s, inst))
    if (n-- == 0) {
      *out = s;
      return 1;
    }
  return 0;
}

uint8_t zasmsmb_count_records_by_type(uint8_t type, ZasmInstance *inst) {
  const uint8_t *s = 0;
  uint8_t n = 0;
  while (n < 9 && zasmsmb_get_record(&s, inst))
    if (s[0] == type) n++;
  return n;
}

/* The formatted length of a walked structure. */
uint32_t zasmsmb_formatted_length(const uint8_t *s) { return s[1]; }

const char *zasmsmb_get_string_by_number(const uint8_t *s, uint8_t number, ZasmInstance *inst) {
  const uint8_t *t = inst->smbios_copy;
  if (!number || !t || s < t || (uint32_t)(s - t) >= smb_len) return "";
  uint32_t at = (uint32_t)(s - t), end = structure_end(t, smb_len, at);
  if (!end) return "";
  /* The set ends at its double zero, which lies before `end`. */
  uint32_t p = at + s[1];
  for (uint8_t k = 1; p + 1 < end; k++) {
    if (t[p] == 0) return "";
    if (k == number) return (const char *)(t + p);
    while (t[p]) p++;
    p++;
  }
  return "";
}

/* ------------------------------------------------------------------ processor descriptors */
uint8_t zasmsmb_family_code(uint8_t family) {
  static const uint8_t map[][2] = {{5, 0}, {6, 1}, {11, 2}, {12, 3}, {13, 4}, {16, 5}, {17, 7}, {176, 8}};
  for (uint32_t i = 0; i < sizeof map / sizeof map[0]; i++)
    if (map[i][0] == family) return map[i][1];
  return 15;
}

static uint8_t starts_with(const char *s, const char *p) {
  while (*p)
    if (*s++ != *p++) return 0;
  return 1;
}

/* Cache flags, size and speed from a type-7 structure into three descriptor bytes. */
static uint8_t fill_cache(uint16_t handle, uint8_t *out, const char *missing, ZasmInstance *inst) {
  if (handle == 0xFFFF) return 1;
  const uint8_t *c;
  if (!zasmsmb_get_record_by_handle(handle, &c, inst) || c[1] < 0x10) {
    OSC_OutErr(LVL_ERROR, missing);
    return 0;
  }
  uint16_t size = zrv_le16(c + 9) & 0x7FFF;
  if (!size) return 1;
  out[0] = 0x01 | 0x20 | ((zrv_le16(c + 5) & 0x300) ? 0x04 : 0);
  out[1] = (uint8_t)size;
  out[2] = c[0x0F];
  return 1;
}

uint8_t zasmsmb_get_SMBIOS_processor_info(ZasmInstance *inst, McaBlock *b) {
  const uint8_t *m;
  uint8_t described = 0;
  for (uint32_t n = 0; n < 8 && zasmsmb_get_record_by_type(197, n, &m, inst); n++) {
    if (m[1] < 10) continue;
    b->apic[n] = m[6];
    const uint8_t *p;
    if (!zasmsmb_get_record_by_handle(zrv_le16(m + 4), &p, inst) || p[1] < 0x20) {
      OSC_OutErr(LVL_ERROR, "Missing pType4Record in SMBIOS!\n");
      return 0;
    }
    if (!(p[0x18] & 0x40)) continue;
    uint8_t *d = b->desc[n];
    zrv_put_le16(d, zrv_le16(p + 0x16));
    zrv_put_le16(d + 2, zrv_le16(p + 0x12));
    const char *maker = zasmsmb_get_string_by_number(p, p[7], inst);
    static const char *const vendors[4] = {"Intel", "AMD", "Cyrix", "TI"};
    for (uint8_t v = 0; v < 4; v++)
      if (starts_with(maker, vendors[v])) {
        d[4] = v;
        break;
      }
    d[5] = (uint8_t)(zasmsmb_family_code(p[6]) | ((m[7] & 1) ? 0x80 : 0));
    d[12] = (uint8_t)((m[8] & 0x0F) | (m[9] << 4));
    if (!fill_cache(zrv_le16(p + 0x1C), d + 6, "Missing pType7Record (Processor L2 Cache) in SMBIOS!\n", inst))
      return 0;
    if (!fill_cache(zrv_le16(p + 0x1E), d + 9, "Missing pType7Record (Processor L3 Cache) in SMBIOS!\n", inst))
      return 0;
    described = 1;
  }
  return described;
}

uint8_t zasmsmb_parse_SMBIOS(ZasmInstance *inst) {
  if (!zasmsmb_init_SMB_table(inst)) return 0;
  return inst->mca_block ? zasmsmb_get_SMBIOS_processor_info(inst, (McaBlock *)inst->mca_block) : 0;
}

/* ------------------------------------------------------------------ SI table */
void SIT_McaProcessMPRRecord(McaBlock *b, const uint8_t *data, uint8_t k) {
  uint32_t n = k > sizeof b->desc ? sizeof b->desc : k;
  zasmw_memcpy(b->desc, data, n);
}

void SIT_McaProcessSysDivRecord(McaBlock *b, const uint8_t *data, uint8_t k) {
  if (k < 8) return;
  b->threshold = data[7] ? data[7] : 6;
  if (data[6] & 0x10) b->handling = 1;
}

uint8_t zasmsit_McaDetectReadSITable(McaBlock *b, ZasmInstance *inst) {
  RomInfo *ri = inst->rom_info;
  if (!ri || !ri->sit_addr || ri->sit_len < 4) return 0;
  /* A table found in the ROM segment is recorded with the segment's length: it ends with the
   * segment at the latest. */
  uint32_t len = ri->sit_len;
  if (!ri->sit_from_ext && ri->sit_addr < 0x100000u && len > 0x100000u - ri->sit_addr)
    len = 0x100000u - ri->sit_addr;
  if (len < 4) return 0;
  const uint8_t *t = (const uint8_t *)OSC_Map32BitPhys(ri->sit_addr, len);
  if (!t) return 0;
  uint32_t at = 4, left = len - 4;
  for (uint32_t n = 0; n < 255 && left >= 2 && t[at] != 0; n++) {
    uint8_t type = t[at], k = t[at + 1];
    /* A record whose length runs past the table ends the walk. */
    if ((uint32_t)k + 2 > left) break;
    if (type == 13) SIT_McaProcessMPRRecord(b, t + at + 2, k);
    else if (type == 15) SIT_McaProcessSysDivRecord(b, t + at + 2, k);
    at += (uint32_t)k + 2;
    left -= (uint32_t)k + 2;
  }
  OSC_UnMap32BitPhys((void *)t, len);
  return 0;
}
