/* The server-management table (SHAFT): container, patch, system records and environment records.
 * Every offset and length read from the table is checked against the table before use. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_datatable.h"
#include "zasm_iic.h"
#include "zasm_rom.h"
#include "zasm_services.h"

/* Reads a binary table marked $SHF into the health context and applies $SHP patches to its raw
   bytes. Both share one layout: a 9-byte header, 2-byte region offsets, regions with 3-byte
   headers, and an end signature. ParseSHAFT handles the system and feature regions, ParseSHAFTEnv
   the environment region, and walk_records hands single records to the handlers. PatchSHAFT edits
   the table in place, so it has to run before the parse that should see its changes. The three
   entry points return 1 on success, while the record handlers return 0 on success. */
#define E(...) OSC_OutErr(LVL_ERROR, __VA_ARGS__)

/* rec points at the 3-byte record header and n counts only the bytes after it, so the payload runs
   from rec[3] to rec[n + 2]. A nonzero result stops the walk as a failure. */
typedef uint8_t (*RecordFn)(HealthContext *ctx, const uint8_t *rec, uint8_t n);

/* Walks a record list of `len` bytes with 3-byte headers; 0 on success. `msg` reports a record
 * that does not fit (NULL: silent). */
static uint8_t walk_records(HealthContext *ctx, const uint8_t *data, uint32_t len, RecordFn fn,
                            const char *msg) {
  /* A header holds the type, a flag byte and the payload length. Example: with 10 bytes, a record
     of n = 4 uses 7 and one of n = 0 uses the last 3, which ends the walk cleanly. */
  uint32_t remaining = len, p = 0;
  while (remaining) {
    /* The test for 3 bytes comes first, because the length byte may be read only when a whole
       header is left. */
    if (remaining < 3 || remaining < (uint32_t)data[p + 2] + 3) {
      if (msg) E(msg, remaining);
      return 1;
    }
    uint8_t n = data[p + 2];
    /* A record with flag bit 0 clear is stepped over without a call, but it still has to fit in
       the region. */
    if ((data[p + 1] & 1) && fn(ctx, data + p, n)) return 1;
    remaining -= (uint32_t)n + 3;
    p += (uint32_t)n + 3;
  }
  return 0;
}

/* ------------------------------------------------------------------ system records */
static uint8_t ParseShaftAsmAsicInfo(HealthContext *ctx, const uint8_t *r, uint8_t n) {
  /* Smallest payload for subtypes 1 to 5, matched to the highest byte each case reads: subtype 5
     reads up to r[17], which needs n = 15. Other subtypes pass this check and are rejected in the
     switch. */
  static const uint8_t min_len[6] = {0, 7, 4, 4, 8, 15};
  uint8_t sub = n ? r[3] : 0;
  if (n == 0 || (sub >= 1 && sub <= 5 && n < min_len[sub])) {
    E("ASIC Info record length incorrect: %d\n", n);
    return 1;
  }
  AsicDesc *a = &ctx->asic;
  switch (sub) {
  case 1: {
    /* A record with any of the low three attribute bits set is ignored without an error; the other
       subtypes apply the same test to their own attribute byte. */
    if (r[5] & 7) return 0;
    a->identity = 1;
    a->present_bits |= 1;
    a->access = r[4];
    a->attributes = r[5];
    a->bit6 = (r[5] >> 6) & 1;
    a->cfg_a = r[8];
    a->cfg_b = r[9];
    a->mode_m = 0;
    /* Bits 3 to 5 select one of eight engines and bit 7 enables it. Example: 0x88 selects engine 1
       and enables it. */
    IICMasterDesc *e = &ctx->engine[(r[5] >> 3) & 7];
    e->present = 1;
    e->number = (r[5] >> 3) & 7;
    e->own_addr = r[6] & 0x7F;
    e->clock = r[7];
    e->enabled = (r[5] >> 7) & 1;
    /* The flag is only ever set here, so one record with access bit 0 is enough to force it. */
    if (a->access & 1) ctx->ctrl.force_io = 1;
    return 0;
  }
  case 2:
    if (r[6] & 7) return 0;
    a->reg_word1 = zrv_le16(r + 4);
    a->reg_word1_attr = r[6];
    return 0;
  case 3:
    if (r[6] & 7) return 0;
    a->irq_word = zrv_le16(r + 4);
    a->irq_attr = r[6];
    a->irq_present = 1;
    ctx->ctrl.irq_routing = 1;
    ctx->ctrl.irq_route = a->irq_word;
    return 0;
  case 4:
    if (r[10] & 7) return 0;
    /* The first record of this kind takes the slot; later ones are accepted but change nothing. */
    if (!a->ctl_slot_used) {
      a->ctl_slot_used = 1;
      a->ctl_status = 3;
      a->ctl_present = 1;
      a->ctl_addr = r[4];
      a->ctl_bus = r[5];
      a->ctl_word1 = zrv_le16(r + 6);
      a->ctl_word2 = zrv_le16(r + 8);
      a->ctl_attr = r[10];
    }
    return 0;
  case 5: {
    if (r[5] & 7) return 0;
    a->access = r[4];
    a->attributes = r[5];
    a->bit6 = (r[5] >> 6) & 1;
    for (int k = 0; k < 2; k++) {
      /* The record holds two 5-byte engine blocks, at r + 6 and r + 11: flags, mode bits, a 2-byte
         address and the clock. r[7] and r[12] are thus the second bytes of the two blocks. */
      const uint8_t *f = r + (k ? 11 : 6);
      uint8_t num = (f[0] >> 1) & 7;
      IICMasterDesc *e = &ctx->engine[num];
      e->enabled = f[0] & 1;
      e->present = e->enabled;
      e->number = num;
      e->ten_bit = (f[0] >> 4) & 1;
      /* A ten-bit address uses the 16-bit word with the low byte first; otherwise only the low
         seven bits of its first byte count. */
      e->own_addr = e->ten_bit ? zrv_le16(f + 2) : (uint16_t)(f[2] & 0x7F);
      e->clock = f[4];
      if (k == 0) {
        /* With bit 5 set the first engine keeps its earlier mode and extra values. Otherwise the
           mode joins two bits of each byte: flags 0x40 and r[7] = 1 give 1 | 4 = 5. */
        if (!(f[0] & 0x20)) {
          e->mode = (uint8_t)(((f[0] >> 6) & 3) | ((r[7] & 3) << 2));
          e->extra = (r[7] >> 2) & 1;
          a->mode_m = 1;
        } else {
          a->mode_m = 0;
        }
      } else {
        /* The second engine splits its mode differently, with three bits from the flags and one
           from the next byte. */
        e->mode = (uint8_t)(((f[0] >> 5) & 7) | ((r[12] & 1) << 3));
        e->extra = (r[7] >> 2) & 1;
      }
    }
    a->cfg_a = r[16];
    a->cfg_b = r[17];
    a->identity = 1;
    a->present_bits |= 1;
    /* Sets bit 1 and clears bit 0, leaving the other layout bits as they were. */
    a->layout = (uint8_t)((a->layout | 2) & ~1);
    if (a->access & 1) ctx->ctrl.force_io = 1;
    return 0;
  }
  default:
    E("Unknown ASIC Info subtype: 0x%x\n", sub);
    return 1;
  }
}

static uint8_t ParseShaftRevision(HealthContext *ctx, const uint8_t *r, uint8_t n) {
  if (n == 0 || n - 1 < 3) {
    E("SHAFT Revision Info record length incorrect: %d\n", n);
    return 1;
  }
  if (r[3] != 1) {
    E("Unknown SHAFT Revision Info subtype: 0x%x\n", r[3]);
    return 1;
  }
  uint8_t *v = ctx->dt + DT_VERSION;
  v[VER_REV_PRESENT] = 1;
  v[VER_MINOR] = r[4];
  v[VER_MAJOR] = r[5];
  /* The name starts at r[6], so n - 3 bytes are left for it: n = 8 allows r[6] to r[10]. It ends
     at a zero byte or after 31 characters, which leaves room for the terminator in 32 bytes. */
  uint32_t max = (uint32_t)n - 3, i = 0;
  for (; i < max && i < 31 && r[6 + i]; i++) v[VER_NAME + i] = r[6 + i];
  v[VER_NAME + i] = 0;
  v[VER_NAME_PRESENT] = i ? 1 : 0;
  return 0;
}

static uint8_t ParseShaftNmi(HealthContext *ctx, const uint8_t *r, uint8_t n) {
  /* Cleared first, so that a list from an earlier record is not taken as valid if this one is
     rejected. */
  ctx->nmi_list_flag = 0;
  if (n <= 1) {
    E("NMI Info record length incorrect: %d\n", n);
    return 1;
  }
  if (r[3] != 1) {
    E("Unknown NMI Info subtype: 0x%x\n", r[3]);
    return 1;
  }
  ctx->nmi_present = 1;
  ctx->nmi_control = r[4];
  /* Shorter records are valid too: the count needs n of at least 3 and the list fields at least 6.
     Without a count byte the earlier count stays. */
  if (n >= 3) ctx->nmi_count = r[5];
  uint32_t list_len = n > 5 ? r[6] : 0;
  uint32_t limit = n > 5 ? (uint32_t)n - 6 : 0;
  if (list_len && list_len <= limit && n >= 6) {
    /* The offset counts from the record header, not from the payload. Example: with n = 14, offset
       9 and length 8 end at 17, exactly the record's size, which is enough for 2 entries of 4
       bytes. A list that fails the checks is left out without an error. */
    uint32_t off = r[8], count = ctx->nmi_count;
    /* The list must lie inside the record and fit the 32-entry table. */
    if (count <= 32 && count * 4 <= list_len && off + list_len <= (uint32_t)n + 3) {
      for (uint32_t i = 0; i < count; i++)
        for (int b = 0; b < 4; b++) ctx->nmi_table[i][b] = r[off + 4 * i + b];
      ctx->nmi_list_flag = 1;
    }
  }
  return 0;
}

static uint8_t ParseShaftMca(HealthContext *ctx, const uint8_t *r, uint8_t n) {
  if (n == 0) {
    E("MCA Info record length incorrect: %d\n", n);
    return 1;
  }
  if (r[3] != 1) {
    E("Unknown MCA Info subtype: 0x%x\n", r[3]);
    return 1;
  }
  uint32_t len = (uint32_t)n - 1;
  /* Anything beyond 108 bytes is cut off without an error; a record with only the subtype still
     marks the information as present. */
  if (len > 108) len = 108;
  zasmw_memcpy(ctx->mca_info, r + 4, len);
  ctx->mca_present = 1;
  return 0;
}

static uint8_t ParseShaftBlowout(HealthContext *ctx, const uint8_t *r, uint8_t n) {
  if (n <= 1) {
    E("Blowout Info record length incorrect: %d\n", n);
    return 1;
  }
  if (r[3] != 1) {
    E("Unknown Blowout Info subtype: 0x%x\n", r[3]);
    return 1;
  }
  ctx->blowout_present = 1;
  ctx->blowout_threshold = r[4];
  return 0;
}

/* Type 1 may appear several times, but types 2 to 5 only once. Their counters live in the context
   and go up even if the record then fails; ParseSHAFT does not reset them, so a second parse needs
   a context with these counters cleared. An unknown type is logged and skipped. */
static uint8_t ParseSSRData(HealthContext *ctx, const uint8_t *r, uint8_t n) {
  switch (r[0]) {
  case 1:
    return ParseShaftAsmAsicInfo(ctx, r, n);
  case 2:
    if (ctx->parsed_rev++) {
      E("Attempting to parse the SHAFT Revision Info Record in SSR twice\n");
      return 1;
    }
    return ParseShaftRevision(ctx, r, n);
  case 3:
    if (ctx->parsed_nmi++) {
      E("Attempting to parse the NMI Info Record in SSR twice\n");
      return 1;
    }
    return ParseShaftNmi(ctx, r, n);
  case 4:
    if (ctx->parsed_mca++) {
      E("Attempting to parse the MCA Info Record in SSR twice\n");
      return 1;
    }
    return ParseShaftMca(ctx, r, n);
  case 5:
    if (ctx->parsed_blowout++) {
      E("Attempting to parse the Blowout Info Record in SSR twice\n");
      return 1;
    }
    return ParseShaftBlowout(ctx, r, n);
  default:
    E("Unknown SSR Record Type: 0x%x", r[0]);
    return 0;
  }
}

/* ------------------------------------------------------------------ container */
/* Checks the container's header against the buffer: returns the table length L or 0. */
static uint32_t container(const uint8_t *t, uint32_t size, uint8_t max_regions) {
  /* L is the offset of the end signature and leaves out its 7 bytes. With N = 2 the header and
     offsets take 13 bytes, so L must be at least 13 and size at least 20. The signatures
     themselves are not compared here. */
  if (!t || size < 9) return 0;
  uint32_t L = zrv_le16(t + 6), N = t[8];
  if (N > max_regions) return 0;
  if (L < 9 + 2 * N || L + 7 > size) return 0;
  return L;
}

uint8_t ParseSHAFT(HealthContext *ctx, const uint8_t *t, uint32_t size) {
  if (!ctx || !t || size < 9) return 0;
  uint32_t L = zrv_le16(t + 6), N = t[8];
  uint8_t ok = 0;
  /* The length is tested before the compare, so the signature is read only when it lies inside the
     buffer. */
  if (L + 7 > size || !zeq(t + L, "$ENDSHF", 7)) {
    E("SHAFT end signature is incorrect\n");
    goto out;
  }
  if (N > 3) {
    E("Number of Region IDs %d is more than maximum allowed\n", N);
    goto out;
  }
  /* The version is stored before the start signature is judged, so it stays in the context even
     for a table that is then rejected. */
  ctx->dt[DT_VERSION + VER_SHAFT_MAJOR] = t[5];
  ctx->dt[DT_VERSION + VER_SHAFT_MINOR] = t[4];
  ctx->dt[DT_VERSION + VER_SHAFT_PRESENT] = 1;
  if (!zeq(t, "$SHF", 4) || t[5] >= 2) {
    E("SHAFT identifier or version incorrect\n");
    goto out;
  }
  /* The region offsets must lie before the end signature. */
  if (L < 9 + 2 * N) {
    E("Parsing of SHAFT incomplete. Remaining SHAFT length: %d\n", 0);
    goto out;
  }
  {
    /* Budget of region bytes, which must come down to exactly 0. Example: L = 40 and N = 2 leave
       27, and regions with R = 10 and R = 11 use 13 + 14 = 27. */
    uint16_t remaining = (uint16_t)(L - 2 * N - 9);
    uint8_t seen_ssr = 0, seen_ftr = 0, failed = 0;
    for (uint32_t i = 0; i < N && !failed; i++) {
      uint32_t off = zrv_le16(t + 9 + 2 * i);
      /* Makes sure that the 3-byte region header lies before the end signature, since the id and
         length are read next. */
      if (off + 3 > L) {
        failed = 1;
        break;
      }
      uint8_t id = t[off];
      uint32_t R = zrv_le16(t + off + 1);
      if (R > remaining || off + 3 + R > L) {
        E("Region length: %d greater than remaining SHAFT length: %d\n", R, remaining);
        failed = 1;
        break;
      }
      const uint8_t *data = t + off + 3;
      if (id == 1) {
        if (seen_ssr++) {
          E("Attempting to parse the SSR Region twice\n");
          failed = 1;
        } else if (walk_records(ctx, data, R, ParseSSRData, "SSR Region length invalid: %d\n")) {
          failed = 1;
        }
      } else if (id == 2) {
        if (seen_ftr++) {
          E("Attempting to parse the Feature Region twice\n");
          failed = 1;
        } else if (ParseFeatureData(data, ctx, R)) {
          failed = 1;
        }
      } else if (id != 3) {
        /* Region 3 is not parsed here, but its bytes still count against the budget; ParseSHAFTEnv
           reads its contents. */
        E("Unknown Region ID: 0x%x\n", id);
        failed = 1;
      }
      if (failed) break;
      remaining = (uint16_t)(remaining - (R + 3));
    }
    if (remaining || failed) {
      E("Parsing of SHAFT incomplete. Remaining SHAFT length: %d\n", remaining);
      goto out;
    }
    ok = 1;
  }
out:
  /* Also runs after a failure, when the regions read so far may already have filled part of the
     context. */
  DtthunkFillInMaxIds(ctx);
  return ok;
}

/* ------------------------------------------------------------------ environment */
static uint8_t ParseShaftRom(HealthContext *ctx, const uint8_t *r, uint8_t n) {
  if (n < 5 || r[3] != 1) return 1;
  /* In env, byte 0 flags the four bytes that follow, and byte 5 flags the 24 bytes at 6 to 29 that
     ParseShaftOs stores, so env needs at least 30 bytes. */
  ctx->env[0] = 1;
  zasmw_memcpy(ctx->env + 1, r + 4, 4);
  return 0;
}

static uint8_t ParseShaftOs(HealthContext *ctx, const uint8_t *r, uint8_t n) {
  if (n < 25 || r[3] != 1) return 1;
  ctx->env[5] = 1;
  zasmw_memcpy(ctx->env + 6, r + 4, 24);
  return 0;
}

/* Unknown environment types are accepted silently, and the two known handlers also fail without a
   message. */
static uint8_t ParseEnvData(HealthContext *ctx, const uint8_t *r, uint8_t n) {
  if (r[0] == 1) return ParseShaftRom(ctx, r, n);
  if (r[0] == 2) return ParseShaftOs(ctx, r, n);
  return 0;
}

uint8_t ParseSHAFTEnv(HealthContext *ctx, const uint8_t *t, uint32_t size) {
  if (!ctx || !t) return 0;
  uint32_t L = container(t, size, 3);
  if (!L || !zeq(t, "$SHF", 4) || t[5] >= 2) return 0;
  uint32_t N = t[8];
  /* container has already checked that L is at least 9 + 2 * N, so this cannot go below zero. */
  uint32_t remaining = L - 2 * N - 9;
  if (N == 0) return L == 9;
  for (uint32_t i = 0; i < N; i++) {
    uint32_t off = zrv_le16(t + 9 + 2 * i);
    if (off + 3 > L) break;
    uint32_t R = zrv_le16(t + off + 1);
    if (R > remaining || off + 3 + R > L) break;
    uint8_t failed = 0;
    /* Only region 3 is opened; the others are measured so that the byte count works out, and their
       contents are left unread. */
    if (t[off] == 3) failed = walk_records(ctx, t + off + 3, R, ParseEnvData, 0);
    remaining -= R + 3;
    if (failed) break;
  }
  return remaining == 0;
}

/* ------------------------------------------------------------------ patch */
typedef struct PatchTarget {
  uint8_t *shaft;
  uint32_t len; /* bytes of the SHAFT that a patch may touch */
} PatchTarget;

/* PatchSHAFT sets this before the walk, because the RecordFn signature has no parameter for the
   table. It is one shared variable, so two patches must not run at the same time. */
static PatchTarget g_target;

/* The revision name of the SHAFT (its system region's type-2 record), or NULL. */
static const uint8_t *shaft_revision_name(uint32_t *max) {
  const uint8_t *t = g_target.shaft;
  /* The stored length includes the end signature, as container expects. A length of 0, set for an
     invalid table, fails here and gives no name; so does a table with more than 3 regions. */
  uint32_t L = container(t, g_target.len, 3);
  if (!L) return 0;
  for (uint32_t i = 0; i < t[8]; i++) {
    uint32_t off = zrv_le16(t + 9 + 2 * i);
    if (off + 3 > L || t[off] != 1) continue;
    uint32_t R = zrv_le16(t + off + 1), p = off + 3, end = off + 3 + R;
    if (end > L) return 0;
    while (p + 3 <= end) {
      uint32_t n = t[p + 2];
      if (p + 3 + n > end) return 0;
      /* The name starts 6 bytes into the record, so at least 4 payload bytes are needed for one
         character. The pointer returned goes into the table and need not end in a zero byte, so
         callers must stop at *max. */
      if (t[p] == 2 && (t[p + 1] & 1) && n >= 4) {
        *max = n - 3;
        return t + p + 6;
      }
      p += 3 + n;
    }
  }
  return 0;
}

static uint8_t ParsePatchRevision(const uint8_t *r, uint8_t n) {
  if (n == 0) { E("SSR record length %d is zero", n); return 1; }
  if (n == 1) { E("Record length %d less than or equal to one byte", n); return 1; }
  if (n == 2 || n == 3) { E("Record length %d incorrect", n - 1); return 1; }
  if (r[3] != 1) {
    E("Patch revision subtype 0x%x unknown", r[3]);
    return 0;
  }
  /* Compares the patch's name with the table's, and a difference is only logged: the result stays
     0 and the patch goes on. Bytes past the table's name, or a missing name, count as zero.
     Example: "AB" against "AC" reports byte 1. */
  uint32_t smax = 0;
  const uint8_t *name = shaft_revision_name(&smax);
  uint32_t len = (uint32_t)n - 3;
  if (len > 31) len = 31;
  for (uint32_t i = 0; i < len; i++) {
    uint8_t s = name && i < smax ? name[i] : 0;
    if (r[6 + i] != s) {
      E("SHAFT and Patch signature strings do not match at byte #%d", i);
      break;
    }
    if (!s) break;
  }
  return 0;
}

static uint8_t ParsePatchSSRData(const uint8_t *data, uint32_t R) {
  /* The region must hold exactly one record, so a payload of 10 needs R = 13. Disabled records and
     unknown types are accepted without further checks. */
  if (R < 3 || R != (uint32_t)data[2] + 3) {
    E("SSR Region length %d is not as expected", R);
    return 1;
  }
  if (!(data[1] & 1)) return 0;
  if (data[0] != 2) {
    E("SSR record type 0x%x unknown", data[0]);
    return 0;
  }
  return ParsePatchRevision(data, data[2]);
}

static uint8_t patch_in_range(uint32_t off, uint32_t width) {
  /* Offsets are 16-bit and widths at most 255, so the sum cannot overflow. For an invalid table
     the length is 0 and any patch of nonzero width is refused. */
  if (off + width <= g_target.len) return 1;
  E("Patch offset %d is outside the SHAFT", off);
  return 0;
}

static uint8_t ParseFixedData(HealthContext *ctx, const uint8_t *r, uint8_t n) {
  (void)ctx;
  if (n == 0) { E("Fixed patch data length %d not as expected", n); return 1; }
  uint8_t sub = r[3];
  uint32_t width = sub == 1 ? 1 : sub == 2 ? 2 : sub == 3 ? 4 : 0;
  if (!width) { E("Unknown fixed length patch subtype: 0x%x", sub); return 1; }
  /* The payload is the subtype, a 2-byte offset, then the old and the new bytes. Width 4 needs n =
     11, with the old bytes at r[6] to r[9] and the new ones at r[10] to r[13]. */
  if (n != 3 + 2 * width) { E("Fixed patch data length %d not as expected", n); return 1; }
  uint32_t off = zrv_le16(r + 4);
  if (!patch_in_range(off, width)) return 1;
  const uint8_t *oldv = r + 6, *newv = r + 6 + width;
  uint8_t *s = g_target.shaft + off;
  for (uint32_t i = 0; i < width; i++) {
    /* An old byte must match before its new one is written, so a patch made for different contents
       stops at the first difference. */
    if (s[i] != oldv[i]) {
      if (width == 1) {
        E("Single byte patch mis-match at offset %d in the SHAFT", off);
        E("Expected SHAFT data in the Patch: 0x%02x did not match the actual data: 0x%02x",
          oldv[0], s[0]);
      } else if (width == 2) {
        E("Two byte patch mis-match beginning at offset %d in the SHAFT", off);
        E("Expected SHAFT data in the Patch is: 0x%04x", zrv_le16(oldv));
        E("Actual SHAFT data is: 0x%04x", zrv_le16(s));
      } else {
        E("Four byte patch mis-match beginning at offset %d in the SHAFT", off);
        E("Expected SHAFT data in the Patch is: 0x%08x", zrv_le32(oldv));
        E("Actual SHAFT data is: 0x%08x", zrv_le32(s));
      }
      return 1;
    }
    s[i] = newv[i];
  }
  return 0;
}

static uint8_t ParseVarData(HealthContext *ctx, const uint8_t *r, uint8_t n) {
  (void)ctx;
  /* The count may be read only with n of at least 4, as r[6] is the last byte then. With c = 3, n
     must be 11: old bytes at r[8] to r[10], new ones at r[11] to r[13]. r[7] is part of the layout
     but is not read. */
  uint32_t c = n >= 4 ? r[6] : 0;
  if (n < 5 || n != 5 + 2 * c) { E("Variable patch data length %d not as expected", n); return 1; }
  if (r[3] != 1) { E("Unknown variable patch subtype: 0x%x", r[3]); return 1; }
  uint32_t off = zrv_le16(r + 4);
  if (!patch_in_range(off, c)) return 1;
  const uint8_t *oldv = r + 8, *newv = r + 8 + c;
  uint8_t *s = g_target.shaft + off;
  for (uint32_t i = 0; i < c; i++) {
    if (s[i] != oldv[i]) {
      E("Variable byte patch mis-match for data beginning at offset %d in the SHAFT", off);
      return 1;
    }
    s[i] = newv[i];
  }
  return 0;
}

static uint8_t ParsePatchDataRecord(HealthContext *ctx, const uint8_t *r, uint8_t n) {
  if (r[0] == 1) return ParseFixedData(ctx, r, n);
  if (r[0] == 2) return ParseVarData(ctx, r, n);
  /* An unknown patch type ends the walk as a failure, while an unknown system record in the table
     is only logged. */
  E("Unknown patch type: 0x%x", r[0]);
  return 1;
}

uint8_t PatchSHAFT(uint8_t *shaft, uint32_t shaft_size, uint8_t *patch, uint32_t patch_len) {
  if (!shaft || !patch || patch_len < 9) {
    E("Incorrect SHAFT or Patch pointer");
    return 0;
  }
  uint32_t N = patch[8];
  if (N > 2) {
    E("Number of Region IDs %d is more than the maximum allowed", N);
    return 0;
  }
  uint32_t L = zrv_le16(patch + 6);
  if (L + 7 > patch_len || !zeq(patch + L, "$ENDSHP", 7)) {
    char found[8];
    /* The bytes are copied only if they lie inside the patch; otherwise the message shows an empty
       string. */
    for (int i = 0; i < 7; i++) found[i] = L + 7 <= patch_len ? (char)patch[L + i] : 0;
    found[7] = 0;
    E("Patch end signature is incorrect: %s instead of %s", found, "$ENDSHP");
    return 0;
  }
  if (!zeq(patch, "$SHP", 4) || patch[5] >= 2 || L < 9 + 2 * N) {
    E("Patch Identifier/Version incorrect");
    return 0;
  }
  /* A limit of 255 lets any region count through, as the count is one byte; only the lengths
     decide here. An invalid table does not stop the patch at once but sets the length to 0, so the
     range check refuses its changes. */
  uint32_t sl = container(shaft, shaft_size, 255);
  g_target.shaft = shaft;
  g_target.len = sl ? sl + 7 : 0;
  uint32_t remaining = L - 2 * N - 9;
  uint8_t seen_ssr = 0, seen_data = 0, failed = 0;
  /* Regions are handled in the order of the offset list, so the name check comes before the
     changes only if its region is listed first. */
  for (uint32_t i = 0; i < N && !failed; i++) {
    uint32_t off = zrv_le16(patch + 9 + 2 * i);
    if (off + 3 > L) { failed = 1; break; }
    uint8_t id = patch[off];
    uint32_t R = zrv_le16(patch + off + 1);
    if (R > remaining || off + 3 + R > L) {
      E("Region length %d is greater than the remaining Patch length", R);
      failed = 1;
      break;
    }
    const uint8_t *data = patch + off + 3;
    if (id == 1) {
      if (seen_ssr++) { E("Attempting to parse the Patch SSR region twice"); failed = 1; }
      else failed = ParsePatchSSRData(data, R);
    } else if (id == 2) {
      if (seen_data++) { E("Attempting to parse the Patch Data region twice"); failed = 1; }
      else failed = walk_records(0, data, R, ParsePatchDataRecord,
                                 "Patch Data Region length %d invalid");
    } else {
      E("Unknown Patch Region ID: 0x%x", id);
      failed = 1;
    }
    if (!failed) remaining -= R + 3;
  }
  /* The header, offsets and regions must account for the whole patch length; bytes left over count
     as a failure even if every region was handled. */
  if (remaining || failed) {
    E("End of the Patch Record was not reached. Remaining patch length: %d", remaining);
    return 0;
  }
  return 1;
}
