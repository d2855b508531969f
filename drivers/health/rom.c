/* System ROM detection: the maker check, BIOS32 directories and their named services, the SHAFT
 * and its patch, the environment-variable, ROM-utility, INT 15h and PCI BIOS entries, the SMBIOS
 * entry point and the SI table. Every search maps its range, scans it inside the mapping and
 * unmaps it. */
#include "zasm_core.h"
#include "zasm_rom.h"
#include "zasm_services.h"

/* Finds the ROM's service entries and tables by mapping physical ranges, and records them in the
   instance's RomInfo. zasmrom_init_interfaces drives the search: it checks the maker string, keeps
   up to two BIOS32 directories in this array and calls them to locate named services. Later steps
   lean on earlier ones: the patch buffer takes its size from the SHAFT copy, and the SI table
   search uses the extension table's address. The detection helpers return 0 for found, whereas
   zasmrom_VerifyChecksum returns 1 for a good sum. zasmrom_release_interfaces gives the mappings
   and copies back. */
Bios32Dir Bios32SDArray[2];
uint32_t gulTotalBIOS32SDsFound;

#define DIR_MAP_LEN 8192u
#define SEG_LEN 0xFFFFu

static uint32_t id_word(const char *id) {
  /* The first character lands in the low byte, so "$EVT" becomes 0x54564524. The casts stop a
     negative char from spreading into the higher bytes. */
  return (uint32_t)(uint8_t)id[0] | ((uint32_t)(uint8_t)id[1] << 8) |
         ((uint32_t)(uint8_t)id[2] << 16) | ((uint32_t)(uint8_t)id[3] << 24);
}

uint8_t zasmrom_VerifyChecksum(const uint8_t *bytes, uint32_t count) {
  uint8_t n = (uint8_t)count, sum = 0;
  /* An empty range is refused, so a directory header whose length byte is 0 does not pass with a
     sum of zero. */
  if (!n) return 0;
  for (uint32_t i = 0; i < n; i++) sum = (uint8_t)(sum + bytes[i]);
  return sum == 0;
}

uint8_t zasmrom_FindSignature(const uint8_t **result, const char *sig, uint32_t siglen,
                              const uint8_t *buf, uint32_t buflen) {
  /* The buffer must be longer than the signature, and signatures of one byte are refused. The
     result pointer is left alone unless 0 is returned. */
  if (!result || !sig || !buf || buflen == 0 || siglen <= 1 || buflen <= siglen) return 1;
  for (uint32_t i = 0; i + siglen <= buflen; i++)
    if (zeq(buf + i, sig, siglen)) {
      *result = buf + i;
      return 0;
    }
  return 1;
}

static uint8_t zasmrom_IsZorvanSystemROM(void) {
  uint8_t *m = (uint8_t *)OSC_Map32BitPhys(0xF0000, SEG_LEN);
  if (!m) return 1;
  uint8_t ok = zeq(m + 0xFFEA, "ZORVAN", 6);
  OSC_UnMap32BitPhys(m, SEG_LEN);
  /* The result is 0 when the maker string is there, so the caller treats non-zero as a reason to
     stop. */
  return ok ? 0 : 1;
}

static uint8_t zasmrom_SearchRangeFor32BitBiosSD(uint32_t phys, uint32_t len) {
  /* Two directories fill the array, and this test keeps the index used below within it. */
  if (gulTotalBIOS32SDsFound >= 2) return 1;
  uint8_t *m = (uint8_t *)OSC_Map32BitPhys(phys, len);
  if (!m) return 1;
  uint8_t found = 1;
  for (uint32_t off = 0; off + 16 <= len; off += 16) {
    const uint8_t *h = m + off;
    if (!zeq(h, "_32_", 4)) continue;
    /* Byte 9 gives the header length in 16-byte units, so 1 means 16 bytes. The whole length must
       lie inside the mapping before it is summed. */
    uint32_t cover = 16u * h[9];
    if (off + cover > len || !zasmrom_VerifyChecksum(h, cover)) continue;
    Bios32Dir *d = &Bios32SDArray[gulTotalBIOS32SDsFound];
    zasmw_memcpy(d->header, h, 16);
    uint32_t entry = zrv_le32(h + 4);
    /* The entry address is split into page and offset: 0xFD8A0 gives page 0xFD000 and offset
       0x8A0. Mapping two pages leaves at least 4 KB mapped after the entry point. */
    d->page = entry & ~0xFFFu;
    d->offset = entry & 0xFFFu;
    d->length = DIR_MAP_LEN;
    d->mapping = (uint8_t *)OSC_Map32BitPhys(d->page, DIR_MAP_LEN);
    /* The count has not moved yet, so the next valid header reuses this slot. */
    if (!d->mapping) continue;
    d->entry = d->mapping + d->offset;
    gulTotalBIOS32SDsFound++;
    found = 0;
    break;
  }
  OSC_UnMap32BitPhys(m, len);
  return found;
}

static uint8_t zasmrom_Detect32BitBiosSD(void) {
  zasmrom_SearchRangeFor32BitBiosSD(0xF0000, SEG_LEN);
  zasmrom_SearchRangeFor32BitBiosSD(0xE0000, SEG_LEN);
  /* One of the two upper ranges must hold a directory. The lower ranges can only add a second one,
     and their results are ignored. */
  if (gulTotalBIOS32SDsFound == 0) return 1;
  zasmrom_SearchRangeFor32BitBiosSD(0xC8000, 0x7FFF);
  zasmrom_SearchRangeFor32BitBiosSD(0xD0000, SEG_LEN);
  return 0;
}

uint8_t zasmrom_BiosDirectoryService(const char *id, uint32_t *base, uint32_t *offset,
                                     uint32_t *length, uint8_t *failed) {
  *failed = 1;
  for (uint32_t i = 0; i < gulTotalBIOS32SDsFound && i < 2; i++) {
    RomRegs r;
    /* Clearing the registers also sets BL to 0, the BIOS32 directory function that looks up a
       service. */
    zasmw_memzero(&r, sizeof r);
    r.eax = id_word(id);
    /* A failed call or a non-zero AL moves on to the next directory. The outputs are written only
       on success. */
    if (OSC_MakeRomCall(&r, Bios32SDArray[i].entry, 2)) continue;
    if (AL(&r) != 0) continue;
    *base = (uint32_t)r.ebx;
    *offset = (uint32_t)r.edx;
    *length = (uint32_t)r.ecx;
    *failed = 0;
    return 0;
  }
  return 1;
}

/* Scans 0xC8000 byte by byte for a table with its end signature at its length word. */
static uint8_t scan_table(const char *sig, const char *endsig, uint32_t *base, uint32_t *length) {
  const uint32_t phys = 0xC8000, len = 0x7FFF;
  uint8_t *m = (uint8_t *)OSC_Map32BitPhys(phys, len);
  if (!m) return 1;
  uint8_t rc = 1;
  for (uint32_t i = 0; i + 8 <= len; i++) {
    if (!zeq(m + i, sig, 4)) continue;
    uint32_t L = zrv_le16(m + i + 6);
    /* The length word counts up to the end signature, so the table occupies that many bytes plus
       7. Both must fit in the window before the signature is compared. */
    if (i + L + 7 > len || !zeq(m + i + L, endsig, 7)) continue;
    *base = phys + i;
    *length = len - i;
    rc = 0;
    break;
  }
  OSC_UnMap32BitPhys(m, len);
  return rc;
}

static uint8_t find_table(const char *sig, const char *endsig, uint32_t *addr, uint32_t *len) {
  uint32_t base = 0, off = 0, l = 0;
  uint8_t failed = 1;
  zasmrom_BiosDirectoryService(sig, &base, &off, &l, &failed);
  /* A directory that answers with address 0 is treated like one without the service, and the scan
     is tried next. A scan hit is already the full address, so the offset is reset. */
  if (failed || base + off == 0) {
    if (scan_table(sig, endsig, &base, &l)) return 1;
    off = 0;
  }
  *addr = base + off;
  *len = l;
  return 0;
}

static uint8_t zasmrom_ShaftDetect(RomInfo *ri) {
  uint32_t addr, len;
  if (find_table("$SHF", "$ENDSHF", &addr, &len) || len == 0) return 1;
  uint8_t *m = (uint8_t *)OSC_Map32BitPhys(addr, len);
  if (!m) return 1;
  uint8_t is = len >= 8 && zeq(m, "$SHF", 4);
  /* Adding 7 brings the end signature into the copy. A length word of 0x1000 gives a copy of 4103
     bytes and a buffer of 5127; smaller tables are raised to 1024 first. */
  uint32_t copy = is ? zrv_le16(m + 6) + 7u : 0;
  if (copy < 1024) copy = 1024;
  ri->shaft_size = copy + 1024;
  ri->shaft = (uint8_t *)OSC_Malloc(ri->shaft_size);
  if (!ri->shaft) {
    OSC_UnMap32BitPhys(m, len);
    return 1;
  }
  OSC_memzero(ri->shaft, ri->shaft_size);
  /* Only what the ROM reported lies behind the mapping. */
  OSC_memcpy(ri->shaft, m, copy < len ? copy : len);
  OSC_UnMap32BitPhys(m, len);
  /* Without the signature the copy is still kept and 0 is returned; only the flag tells whether a
     real table was found. */
  if (zeq(ri->shaft, "$SHF", 4)) ri->flags |= ROM_SHAFT;
  return 0;
}

static uint8_t zasmrom_ShaftPatchDetect(RomInfo *ri) {
  uint32_t addr, len;
  /* The SHAFT copy must exist first, because its size is both the limit for the patch and the size
     of the patch buffer. zasmrom_release_interfaces frees both with that one size. */
  if (!ri->shaft || find_table("$SHP", "$ENDSHP", &addr, &len) || len == 0) return 1;
  uint8_t *m = (uint8_t *)OSC_Map32BitPhys(addr, len);
  if (!m) return 1;
  uint32_t plen = len >= 8 && zeq(m, "$SHP", 4) ? zrv_le16(m + 6) + 7u : len;
  uint8_t rc = 1;
  if (plen <= ri->shaft_size && plen <= len) {
    ri->patch = (uint8_t *)OSC_Malloc(ri->shaft_size);
    if (ri->patch) {
      OSC_memzero(ri->patch, ri->shaft_size);
      OSC_memcpy(ri->patch, m, plen);
      ri->patch_len = plen;
      if (zeq(ri->patch, "$SHP", 4)) ri->flags |= ROM_PATCH;
      rc = 0;
    }
  }
  OSC_UnMap32BitPhys(m, len);
  return rc;
}

/* Maps a named service and copies it to the heap (EVT, KVT). */
static uint8_t copy_service(const char *id, uint8_t **copy, uint8_t **map, uint32_t *len) {
  uint32_t base, off, l;
  uint8_t failed;
  if (zasmrom_BiosDirectoryService(id, &base, &off, &l, &failed) || failed || !l) return 1;
  *map = (uint8_t *)OSC_Map32BitPhys(base + off, l);
  if (!*map) return 1;
  *copy = (uint8_t *)OSC_Malloc(l);
  if (!*copy) {
    OSC_UnMap32BitPhys(*map, l);
    *map = 0;
    /* The map pointer is cleared before this return, so that zasmrom_release_interfaces does not
       unmap it a second time. */
    return 1;
  }
  OSC_memcpy(*copy, *map, l);
  *len = l;
  return 0;
}

static uint8_t zasmrom_PhysAddrFixup(uint32_t base, uint32_t off, const uint8_t **entry,
                                     uint8_t **map, uint32_t *len) {
  uint32_t a = base + off;
  /* Addresses outside 0xC8000 to 0xFFFFF are mapped directly at the entry; those inside are
     reached through the fixed window that contains them. */
  if (a < 0xC8000 || a > 0xFFFFF) {
    *map = (uint8_t *)OSC_Map32BitPhys(a, SEG_LEN);
    if (!*map) return 1;
    *entry = *map;
  } else {
    uint32_t win = a >= 0xF0000 ? 0xF0000 : a >= 0xE0000 ? 0xE0000 : a >= 0xD0000 ? 0xD0000 : 0xC8000;
    *map = (uint8_t *)OSC_Map32BitPhys(win, SEG_LEN);
    if (!*map) return 1;
    /* The subtraction may wrap, and adding the offset brings it back. Base 0xE0000 with offset
       0x14000 is in the 0xF0000 window at 0x4000. */
    uint32_t at = (base - win) + off;
    if (at >= SEG_LEN) {
      OSC_UnMap32BitPhys(*map, SEG_LEN);
      *map = 0;
      return 1;
    }
    *entry = *map + at;
  }
  *len = SEG_LEN;
  return 0;
}

static uint8_t map_service(const char *id, const uint8_t **entry, uint8_t **map, uint32_t *len) {
  uint32_t base, off, l;
  uint8_t failed;
  if (zasmrom_BiosDirectoryService(id, &base, &off, &l, &failed) || failed) return 1;
  /* The length the directory reported is not used. The mapping is always SEG_LEN bytes, which is
     the size the release code passes when unmapping. */
  return zasmrom_PhysAddrFixup(base, off, entry, map, len);
}

static uint8_t zasmrom_FindVirtualEisaId(uint32_t phys, uint32_t len, uint32_t *id) {
  uint8_t *m = (uint8_t *)OSC_Map32BitPhys(phys, len);
  if (!m) return 1;
  uint8_t rc = 1;
  for (uint32_t i = 0; i + 5 <= len; i++)
    if (m[i] == '$' && m[i + 1] == 0x7A && m[i + 2] == 0x3D) {
      *id = zrv_le32(m + i + 1);
      rc = 0;
      break;
    }
  OSC_UnMap32BitPhys(m, len);
  return rc;
}

static uint8_t zasmrom_Detect32BIOSExtTable(RomInfo *ri) {
  if (!gulTotalBIOS32SDsFound) return 1;
  static const uint32_t segs[2] = {0xF0000, 0xE0000};
  for (int s = 0; s < 2; s++) {
    uint8_t *m = (uint8_t *)OSC_Map32BitPhys(segs[s], SEG_LEN);
    if (!m) continue;
    /* The search moves byte by byte and stops at 65530, so the four compared bytes stay inside the
       mapping. */
    for (uint32_t i = 0; i <= 65530; i++)
      if (zeq(m + i, "32OS", 4)) {
        /* A physical address is stored, because the mapping is undone before returning. */
        ri->ext_table = segs[s] + i;
        OSC_UnMap32BitPhys(m, SEG_LEN);
        return 0;
      }
    OSC_UnMap32BitPhys(m, SEG_LEN);
  }
  return 1;
}

static uint8_t zasmrom_ParseBIOS32ExtTable(RomInfo *ri) {
  if (!ri->ext_table) return 1;
  uint8_t *m = (uint8_t *)OSC_Map32BitPhys(ri->ext_table, 5);
  if (!m) return 1;
  uint32_t count = m[4];
  OSC_UnMap32BitPhys(m, 5);
  /* The count is at offset 4, so the table is mapped twice: 5 bytes to learn the count, then all
     of it. Three entries of 12 bytes give 41 bytes. */
  uint32_t size = 5 + 12 * count;
  m = (uint8_t *)OSC_Map32BitPhys(ri->ext_table, size);
  if (!m) return 1;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t *e = m + 5 + 12 * i;
    if (zeq(e, "$SIT", 4)) {
      ri->sit_addr = zrv_le32(e + 4);
      ri->sit_len = zrv_le32(e + 8);
      ri->sit_from_ext = 1;
    } else if (zeq(e, "$DDC", 4)) {
      ri->ddc_addr = zrv_le32(e + 4);
      ri->ddc_len = zrv_le32(e + 8);
    }
  }
  OSC_UnMap32BitPhys(m, size);
  return 0;
}

static uint8_t zasmrom_SMBIOS_Detect(RomInfo *ri) {
  static const uint32_t segs[2] = {0xF0000, 0xE0000};
  /* The flag is cleared before the search, so it is set afterwards only if this run copied an
     entry point. */
  ri->flags &= (uint8_t)~ROM_SMBIOS;
  for (int s = 0; s < 2; s++) {
    uint8_t *m = (uint8_t *)OSC_Map32BitPhys(segs[s], SEG_LEN);
    if (!m) continue;
    for (uint32_t i = 0; i + 31 <= SEG_LEN; i += 16)
      if (zeq(m + i, "_SM_", 4)) {
        OSC_memcpy(ri->smbios_entry, m + i, 31);
        ri->flags |= ROM_SMBIOS;
        OSC_UnMap32BitPhys(m, SEG_LEN);
        return 0;
      }
    OSC_UnMap32BitPhys(m, SEG_LEN);
  }
  return 1;
}

static uint8_t zasmrom_FindSITable(RomInfo *ri) {
  if (gulTotalBIOS32SDsFound) {
    zasmrom_ParseBIOS32ExtTable(ri);
    /* The address from the extension table is accepted only if the signature is really there;
       otherwise the pointer word in the 0xF0000 segment is tried. */
    if (ri->sit_from_ext && ri->sit_addr) {
      uint8_t *m = (uint8_t *)OSC_Map32BitPhys(ri->sit_addr, 4);
      uint8_t ok = m && zeq(m, "!SIT", 4);
      if (m) OSC_UnMap32BitPhys(m, 4);
      if (ok) return 0;
    }
  }
  uint8_t *m = (uint8_t *)OSC_Map32BitPhys(0xF0000, SEG_LEN);
  if (m) {
    uint32_t w = zrv_le16(m + 0x8026);
    /* The word is an offset in this segment: 0x9000 leads to 0xF9000. The bound keeps the
       signature comparison inside the mapping. */
    uint8_t ok = w + 4 <= SEG_LEN && zeq(m + w, "!SIT", 4);
    OSC_UnMap32BitPhys(m, SEG_LEN);
    if (ok) {
      ri->sit_addr = 0xF0000 + w;
      ri->sit_len = SEG_LEN;
      ri->sit_from_ext = 0;
      return 0;
    }
  }
  ri->sit_addr = ri->sit_len = 0;
  ri->sit_from_ext = 0;
  return 1;
}

uint8_t zasmrom_init_interfaces(ZasmInstance *inst) {
  if (!inst->rom_info) {
    inst->rom_info = (RomInfo *)OSC_Malloc(sizeof(RomInfo));
    if (!inst->rom_info) return 1;
  }
  RomInfo *ri = inst->rom_info;
  /* Any mappings and copies from an earlier run must have been released before this, since their
     pointers are wiped here. */
  OSC_memzero(ri, sizeof *ri);
  /* Directories that are still counted own live mappings, so the array is cleared only when none
     are held. */
  if (gulTotalBIOS32SDsFound == 0) OSC_memzero(Bios32SDArray, sizeof Bios32SDArray);
  if (zasmrom_IsZorvanSystemROM()) return 1;
  if (zasmrom_Detect32BitBiosSD()) return 1;
  if (zasmrom_ShaftDetect(ri)) return 1;
  if (copy_service("$EVT", &ri->evt_copy, &ri->evt_map, &ri->evt_len)) return 1;
  uint32_t l;
  if (map_service("$CLM", &ri->int15, &ri->clm_map, &l) == 0) {
    ri->int15_len = ri->clm_len = SEG_LEN;
  } else {
    ri->int15 = 0;
  }
  /* This service decides the path. Without it the INT 15h entry and the PCI BIOS are needed; with
     it only the system id has to be found in ROM. */
  uint8_t have_evs = map_service("$EVS", &ri->evs_entry, &ri->evs_map, &ri->evs_len) == 0;
  if (!have_evs) {
    if (ri->int15) {
      ri->int15_clm = 1;
    } else {
      ri->f000_map = (uint8_t *)OSC_Map32BitPhys(0xF0000, SEG_LEN);
      if (!ri->f000_map || !zeq(ri->f000_map + 0xFFEA, "ZORVAN", 6)) return 1;
      /* 0xF859 is the traditional INT 15h entry offset in segment F000. The mapping stays open
         because the entry points into it. */
      ri->int15 = ri->f000_map + 0xF859;
      ri->int15_len = SEG_LEN;
    }
    ri->system_id = zasmw_read_dword(0xC80, inst);
    const uint8_t *pci = 0;
    RomRegs r;
    OSC_memzero(&r, sizeof r);
    /* 0xB181 is the 32-bit PCI BIOS installation check; a non-zero AH afterwards means it is not
       there. */
    r.eax = 0xB181;
    if (map_service("$PCI", &pci, &ri->pci_map, &ri->pci_len) || OSC_MakeRomCall(&r, pci, 2) ||
        AH(&r) != 0) {
      OSC_OutErr(LVL_ERROR, "PCI BIOS is not detected!");
      return 1;
    }
    ri->pci_selector = (uint32_t)r.es;
  } else {
    if (zasmrom_FindVirtualEisaId(0xC8000, 0x27FFF, &ri->system_id) &&
        zasmrom_FindVirtualEisaId(0xF0000, SEG_LEN, &ri->system_id))
      return 1;
  }
  /* The results of these last steps are ignored, so a ROM without them still initialises. The
     extension table must be located before zasmrom_FindSITable, which parses it. */
  zasmrom_Detect32BIOSExtTable(ri);
  zasmrom_SMBIOS_Detect(ri);
  zasmrom_ShaftPatchDetect(ri);
  copy_service("$KVT", &ri->kvt_copy, &ri->kvt_map, &ri->kvt_len);
  zasmrom_FindSITable(ri);
  return 0;
}

/* Handles a partly completed start as well, because each resource is tested before it is given
   back. The RomInfo block stays allocated, and the next zasmrom_init_interfaces uses it again. */
uint8_t zasmrom_release_interfaces(ZasmInstance *inst) {
  RomInfo *ri = inst->rom_info;
  if (!ri) return 0;
  if (ri->shaft) OSC_Free(ri->shaft, ri->shaft_size);
  if (ri->patch) OSC_Free(ri->patch, ri->shaft_size);
  ri->shaft = ri->patch = 0;
  if (ri->f000_map) OSC_UnMap32BitPhys(ri->f000_map, SEG_LEN);
  if (ri->clm_map) OSC_UnMap32BitPhys(ri->clm_map, SEG_LEN);
  ri->f000_map = ri->clm_map = 0;
  /* The entry points into one of the two mappings just removed, so it must be cleared along with
     them. */
  ri->int15 = 0;
  if (ri->evs_map) OSC_UnMap32BitPhys(ri->evs_map, SEG_LEN);
  ri->evs_map = 0;
  ri->evs_entry = 0;
  if (ri->pci_map) OSC_UnMap32BitPhys(ri->pci_map, SEG_LEN);
  ri->pci_map = 0;
  if (ri->evt_copy) OSC_Free(ri->evt_copy, ri->evt_len);
  if (ri->evt_map) OSC_UnMap32BitPhys(ri->evt_map, ri->evt_len);
  if (ri->kvt_copy) OSC_Free(ri->kvt_copy, ri->kvt_len);
  if (ri->kvt_map) OSC_UnMap32BitPhys(ri->kvt_map, ri->kvt_len);
  ri->evt_copy = ri->evt_map = ri->kvt_copy = ri->kvt_map = 0;
  /* The directories go with their entry pages, so a later load searches again. */
  for (uint32_t i = 0; i < gulTotalBIOS32SDsFound && i < 2; i++)
    if (Bios32SDArray[i].mapping) OSC_UnMap32BitPhys(Bios32SDArray[i].mapping, DIR_MAP_LEN);
  OSC_memzero(Bios32SDArray, sizeof Bios32SDArray);
  gulTotalBIOS32SDsFound = 0;
  return 0;
}
