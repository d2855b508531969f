/* The small device nodes: ASR, ECC, shutdown manager, machine check and the ROM-call node, and
 * the ECC threshold control words. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_datatable.h"
#include "zasm_nodes.h"
#include "zasm_recovery.h"
#include "zasm_rom.h"
#include "zasm_services.h"
#include "zasm_ioctl.h"

/* A caller buffer of the ROM node may not exceed this, nor all of them together. */
#define ROM_NODE_BUFFER_MAX 4096u
/* Six full buffers would come to 24576 bytes, so this limit can bite by itself: four of 4096 fit,
   a fifth does not. */
#define ROM_NODE_TOTAL_MAX  16384u
#define ROM_RECORD_SIZE ((uint32_t)sizeof(ZasmRomRecord))

/* Returns the copy's status, so nonzero means the caller did not get the value. */
static uint8_t put_u32(uint64_t arg, uint32_t v) {
  uint8_t b[4];
  zrv_put_le32(b, v);
  return zasmc_copy_out(arg, b, 4, 0);
}

/* Reads or writes the threshold, through the ROM when bit 0 of the ECC entry's flags is clear and
   in the context otherwise. The caller's word is copied in for reads too, so arg must be readable
   in both cases. */
uint8_t zasmc_ecc_threshold(ZasmInstance *inst, uint64_t arg, uint8_t write) {
  HealthContext *ctx = inst->ctx;
  uint8_t b[4];
  if (!ctx) return 1;
  if (zasmc_copy_in(arg, b, 4, 0)) return 1;
  if (!(ctx->dt[DT_ECC + CE_HFLAGS] & 1)) {
    RomRegs r;
    OSC_memzero(&r, sizeof r);
    /* Function 2 with subfunction 17 writes and 16 reads, giving EAX 0x0211 or 0x0210. The
       threshold travels in ECX both ways. */
    r.eax = 0x0200u | (write ? 17u : 16u);
    if (write) r.ecx = zrv_le32(b);
    uint8_t made = OSC_KVTRequest(&r);
    if (!made || CARRY(&r)) return 1;
    if (write) return 0;
    zrv_put_le32(b, (uint32_t)r.ecx);
  } else if (write) {
    /* The threshold feeds the count of the ECC template that new error slots take. */
    ctx->ecc_threshold = b[0];
    ctx->ecc.thr_count = b[0];
    return 0;
  } else {
    zrv_put_le32(b, ctx->ecc_threshold);
  }
  return zasmc_copy_out(arg, b, 4, 0);
}

static uint8_t asr_set_status(uint8_t on) {
  uint8_t v;
  HealthContext *ctx = CTX();
  uint8_t rc = 0;
  /* The variable must be readable before it is written; if this read fails, no write is attempted. */
  if (OSC_GetEV("ZVHSTS", &v, 1)) rc = 1;
  v = on ? '1' : '0';
  if (!rc && OSC_SetEV("ZVHSTS", &v, 1)) rc = 1;
  if (rc) OSC_OutErr(LVL_DEBUG, "Not able to set ASR Status to 0x%x\n", v);
  /* The recheck is requested whether or not the write worked. */
  if (ctx && (ctx->dt[DT_ASR + CE_HFLAGS] & 2)) ctx->asr_recheck = 1;
  return rc;
}

uint8_t zasmc_asr_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst) {
  HealthContext *ctx = inst->ctx;
  uint8_t *e = ctx->dt + DT_ASR;
  switch (cmd) {
  case 2:
    /* Re-arm with the configured timeout; the next polling round re-reads the settings. */
    if (e[CE_HFLAGS] & HF_CONFIGURED) {
      /* Byte 14 holds minutes: 10 becomes 600 seconds. */
      HandlerAsrAccelerate(ctx, 0, (uint32_t)e[14] * 60u);
      HandlerSetCheckEVFlg(ctx, 0);
    }
    return 0;
  case 3: case 8:
    return asr_set_status(0);
  case 4: case 7:
    return asr_set_status(1);
  case 5: {
    uint8_t r[10];
    OSC_memzero(r, 10);
    /* Without bit 0 in the entry's flags, the caller gets ten zero bytes and still a success. */
    if (e[CE_HFLAGS] & 1) {
      r[1] = e[CE_STATUS];
      r[2] = e[13];
      r[3] = e[14];
    }
    return zasmc_copy_out(arg, r, 10, 0);
  }
  case 6: {
    uint8_t v = 0;
    /* An unreadable variable is reported as off, not as an error. */
    uint8_t on = OSC_GetEV("ZVHSTS", &v, 1) == 0 && v == '1';
    return put_u32(arg, on);
  }
  case 18:
    return 0;
  case 19:
    /* Clearing bits 0 and 1 makes command 5 answer zeros and stops asr_set_status from asking for
       a recheck. */
    e[CE_HFLAGS] &= (uint8_t)~3u;
    return 0;
  default:
    OSC_OutErr(LVL_ERROR, "Unknown zasmc_asr_ioctl Cmd: 0x%x\n", cmd);
    return 1;
  }
}

uint8_t zasmc_ecc_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst) {
  uint8_t *dt = inst->ctx->dt;
  switch (cmd) {
  case 20:
    return put_u32(arg, (dt[DT_ECC + CE_HFLAGS] >> 2) & 1);
  case 21:
    /* Reports 1 only when bit 2 of the flags is set and the disabled byte is zero. */
    return put_u32(arg, (dt[DT_ECC + CE_HFLAGS] & 4) ? (dt[DT_ECC_DISABLED] == 0) : 0);
  default:
    OSC_OutErr(LVL_ERROR, "Unknown zasmc_ecc_ioctl Cmd: 0x%x\n", cmd);
    /* Unlike the ASR, shutdown and machine-check nodes, an unknown command returns 0 here. */
    return 0;
  }
}

uint8_t zasmc_csm_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst) {
  switch (cmd) {
  case 0x33:
    return put_u32(arg, 0);
  case 0x36:
    return put_u32(arg, inst->ctx->driver_present);
  case 0x22: case 0x31:
    return 1;
  default:
    OSC_OutErr(LVL_ERROR, "Unknown zasmc_csm_ioctl Cmd: 0x%x\n", cmd);
    return 1;
  }
}

uint8_t zasmc_mca_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst) {
  (void)inst;
  if (cmd == 3) return put_u32(arg, 0);
  OSC_OutErr(LVL_ERROR, "Unknown zasmc_mca_ioctl Cmd: 0x%x\n", cmd);
  return 1;
}

/* ------------------------------------------------------------------ ROM node */
/* Slots of the 63-byte record in register order EAX, EBX, ECX, EDX, EDI, ESI. */
static uintptr_t *reg_slot(RomRegs *r, int i) {
  switch (i) {
  case 0: return &r->eax;
  case 1: return &r->ebx;
  case 2: return &r->ecx;
  case 3: return &r->edx;
  case 4: return &r->edi;
  default: return &r->esi;
  }
}

/* Sum of the flagged buffer lengths; 0xFFFFFFFF when one buffer or the sum is over the limits. */
static uint32_t zasmc_calc_user_mem(const uint8_t *rec) {
  /* Each register takes nine bytes: a value or address, a flag byte and a length. Register 2
     starts at 18, with its flag at 22 and its length at 23. Single lengths are checked before
     adding, so the sum cannot wrap. */
  uint32_t sum = 0;
  for (int i = 0; i < 6; i++) {
    const uint8_t *s = rec + 9 * i;
    if (s[4] != 1) continue;
    uint32_t len = zrv_le32(s + 5);
    if (len > ROM_NODE_BUFFER_MAX) return 0xFFFFFFFFu;
    sum += len;
  }
  return sum > ROM_NODE_TOTAL_MAX ? 0xFFFFFFFFu : sum;
}

/* Packs the flagged buffers back to back in register order: 16 bytes for EBX and 32 for ECX land
   at offsets 0 and 16. kbuf must have the size zasmc_calc_user_mem returned for this same record.
   Unflagged slots go into the register as plain values. */
static uint8_t zasmc_copyin_regs(const uint8_t *rec, RomRegs *r, uint8_t *kbuf) {
  uint32_t off = 0;
  for (int i = 0; i < 6; i++) {
    const uint8_t *s = rec + 9 * i;
    uintptr_t *reg = reg_slot(r, i);
    if (s[4] == 1) {
      uint32_t len = zrv_le32(s + 5);
      if (len && zasmc_copy_in(zrv_le32(s), kbuf + off, len, 0)) return 1;
      /* An empty buffer (nothing allocated when all are empty) is passed as no address. */
      *reg = kbuf && len ? (uintptr_t)(kbuf + off) : 0;
      off += len;
    } else {
      *reg = zrv_le32(s);
    }
  }
  return 0;
}

/* Must step through the offsets exactly as zasmc_copyin_regs does, or data would reach the wrong
   buffer. A flagged slot keeps the caller's address in the record, so no kernel address is written
   there. If a copy fails, earlier buffers have already been updated. */
static uint8_t zasmc_copyout_regs(const RomRegs *r, uint8_t *rec, const uint8_t *kbuf) {
  uint32_t off = 0;
  for (int i = 0; i < 6; i++) {
    uint8_t *s = rec + 9 * i;
    if (s[4] == 1) {
      uint32_t len = zrv_le32(s + 5);
      if (len && zasmc_copy_out(zrv_le32(s), kbuf + off, len, 0)) return 1;
      off += len;
    } else {
      zrv_put_le32(s, (uint32_t)*reg_slot((RomRegs *)r, i));
    }
  }
  /* The flags follow the six nine-byte slots, hence offset 54. */
  zrv_put_le32(rec + 54, (uint32_t)r->eflags);
  return 0;
}

uint8_t zasmc_zrom_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst) {
  RomInfo *ri = inst->rom_info;
  switch (cmd) {
  case ZASM_ROM_NOTHING:
    return 0;
  case ZASM_ROM_AVAILABLE:
    /* Here 1 is the answer "available", not a failure. */
    return 1;
  case ZASM_ROM_ECHO: case ZASM_ROM_KVT: case ZASM_ROM_EVT: case ZASM_ROM_INT15:
    break;
  default:
    OSC_OutErr(LVL_ERROR, "Unknown zasmc_zrom_ioctl Cmd: 0x%x\n", cmd);
    return 0;
  }
  uint8_t rec[ROM_RECORD_SIZE];
  /* Lengths and addresses are used from this one copy, so a caller changing its record meanwhile
     cannot get past the size check. */
  if (zasmc_copy_in(arg, rec, ROM_RECORD_SIZE, 0)) return 1;
  /* The first record byte is the low byte of EAX, so INT15 calls are accepted only with AL at 0x80
     or above. */
  if (cmd == ZASM_ROM_INT15 && !(rec[0] & 0x80)) return 1;
  uint32_t need = zasmc_calc_user_mem(rec);
  if (need == 0xFFFFFFFFu) return 1;
  /* When every flagged buffer is empty nothing is allocated, and a null kbuf is then no error. */
  uint8_t *kbuf = need ? (uint8_t *)zasmw_malloc(need) : (uint8_t *)0;
  if (need && !kbuf) return 1;
  if (kbuf) zasmw_memzero(kbuf, need);
  RomRegs r;
  OSC_memzero(&r, sizeof r);
  uint8_t rc = zasmc_copyin_regs(rec, &r, kbuf);
  if (!rc) {
    r.eflags = zrv_le32(rec + 54);
    const void *kvt = ri ? ri->kvt_copy : NULLP, *evt = ri ? ri->evt_copy : NULLP;
    if (cmd == ZASM_ROM_KVT || cmd == ZASM_ROM_EVT) {
      const void *entry = cmd == ZASM_ROM_KVT ? kvt : evt;
      if (entry)
        OSC_MakeRomCall(&r, entry, 2);
      else
        OSC_OutErr(LVL_DEBUG,
                   "zasmc_zrom_ioctl:  ulCmd:  0x%x, EVT Entry:  0x%x  KVT Entry 0x%x\n", cmd,
                   (uint32_t)(uintptr_t)evt, (uint32_t)(uintptr_t)kvt);
    } else if (cmd == ZASM_ROM_INT15 && OSC_MakeRomCall(&r, NULLP, 1)) {
      /* No ROM entry takes the call: a failure, not the caller's own registers as an answer. */
      rc = 1;
    }
    /* The echo command skips this step, so its record goes back just as it came in. */
    if (!rc && cmd != ZASM_ROM_ECHO) rc = zasmc_copyout_regs(&r, rec, kbuf);
    if (!rc) rc = zasmc_copy_out(arg, rec, ROM_RECORD_SIZE, 0);
  }
  /* Failures after the allocation also end up here, so new error cases should set rc and not
     return early. */
  if (kbuf) zasmw_free(kbuf, need);
  return rc;
}
