/* Common service layer: the services table and the services with logic of their own (ROM calls
 * with busy retry, ROM environment variables, shutdown scheduling, output levels, dates). */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_groups.h"
#include "zasm_recovery.h"
#include "zasm_rom.h"
#include "zasm_services.h"

/* Fills OSPtrs, a table of 59 function slots, with wrappers that mostly add INST() and pass the
   call on to the zasmw_ glue. OSC_AbstractOSFuncs has to run before a slot is used. ROM work goes
   down one path: the variable helpers build a register set in ev_call, OSC_MakeRomCall picks the
   entry point, and rom_call_retry makes the call and repeats it while the ROM answers busy.
   Shutdown requests share the count, reason and delay kept in the instance: OSC_ScheduleOSShutdown
   sets them, OSC_CancelOSShutdown takes requests back, and OSC_ShutdownRequiredNow acts on the
   stored reason, either directly or from the timer. */
OSFuncs OSPtrs;

typedef void (*GenericFn)(void);
/* The cast drops the real signature, so whoever calls through a slot must cast back to the exact
   type of the function stored there. */
#define SLOT(f) ((GenericFn)(f))

/* Thin services over the glue. */
void OSC_MicroDelay(uint32_t usec) { zasmw_microdelay(usec, INST()); }
/* Slot 1 only delays the caller for usec; the first two arguments are accepted to fit the slot and
   are not used. */
static void OSC_TimeOut(uint32_t a, uint32_t b, uint32_t usec) {
  (void)a; (void)b;
  zasmw_microdelay(usec, INST());
}
void OSC_memcpy(void *d, const void *s, uint32_t n) { zasmw_memcpy(d, s, n); }
static int OSC_memcmp(const void *a, const void *b, uint32_t n) {
  return zasmw_strncmp((const char *)a, (const char *)b, n);
}
void OSC_memset(void *p, int b, uint32_t n) { zasmw_memset(p, b, n); }
static char *OSC_strcpy(char *d, const char *s) { return zasmw_strcpy(d, s); }
static char *OSC_strcat(char *d, const char *s) { return zasmw_strcat(d, s); }
static uint32_t OSC_strlen(const char *s) { return zasmw_strlen(s); }
void OSC_memzero(void *p, uint32_t n) { zasmw_memzero(p, n); }
uint8_t OSC_InByte(uint16_t port) { return zasmw_read_byte(port, INST()); }
static uint16_t OSC_InWord(uint16_t port) { return zasmw_read_word(port, INST()); }
uint32_t OSC_InDword(uint16_t port) { return zasmw_read_dword(port, INST()); }
void OSC_OutByte(uint16_t port, uint8_t v) { zasmw_write_byte(port, v, INST()); }
static void OSC_OutWord(uint16_t port, uint16_t v) { zasmw_write_word(port, v, INST()); }
static void OSC_OutDword(uint16_t port, uint32_t v) { zasmw_write_dword(port, v, INST()); }
static uint8_t OSC_InByteMem(volatile void *a) { return zasmw_in_byte_mem(a, INST()); }
static uint16_t OSC_InWordMem(volatile void *a) { return zasmw_in_word_mem(a, INST()); }
static uint32_t OSC_InDwordMem(volatile void *a) { return zasmw_in_dword_mem(a, INST()); }
static void OSC_OutByteMem(volatile void *a, uint8_t v) { zasmw_out_byte_mem(a, v, INST()); }
static void OSC_OutWordMem(volatile void *a, uint16_t v) { zasmw_out_word_mem(a, v, INST()); }
static void OSC_OutDwordMem(volatile void *a, uint32_t v) { zasmw_out_dword_mem(a, v, INST()); }
void *OSC_Map32BitPhys(uint32_t phys, uint32_t size) {
  return zasmw_map32_bit_phys(phys, size, INST());
}
void OSC_UnMap32BitPhys(void *addr, uint32_t size) { zasmw_unmap32_bit_phys(addr, size, INST()); }
void *OSC_Malloc(uint32_t size) { return zasmw_malloc(size); }
void OSC_Free(void *p, uint32_t size) { zasmw_free(p, size); }
static void OSC_Port84(void) {}
static int OSC_AllocateSemaphore(void) { return zasmw_allocate_iic_semaphore(INST()); }
static int OSC_WaitSemaphore(void) {
  zasmw_lock_iic(INST());
  /* The result is kept in a local so that the lock can be released before returning. */
  int r = zasmw_wait_iic_semaphore(INST());
  zasmw_unlock_iic(INST());
  return r;
}
static void OSC_SignalSemaphore(void) { zasmw_signal_iic_semaphore(INST()); }
static void OSC_FreeSemaphore(void) { zasmw_free_iic_semaphore(INST()); }
static void *OSC_AllocateLock(void) { return zasmw_allocate_iic_thread_lock(INST()); }
static void OSC_TakeLock(void *l) { zasmw_take_iic_thread_lock(l, INST()); }
static void OSC_ReleaseLock(void *l) { zasmw_release_iic_thread_lock(l, INST()); }
static void OSC_FreeLock(void *l) { zasmw_free_iic_thread_lock(l, INST()); }
static int OSC_AddMemory(void *arg) { return zasmw_add_memory(arg); }
static uint8_t OSC_SMBIOSIsAvailable(void) {
  return INST()->rom_info && (INST()->rom_info->flags & ROM_SMBIOS) ? 1 : 0;
}
/* SMBIOS structures by type over the heap copy of the table (made on first use). */
uint8_t OSC_CountSMBIOSRecordsByType(uint8_t type) {
  /* A table that cannot be set up gives 0 here, which a caller cannot tell from a table without
     records of this type. */
  if (!zasmsmb_init_SMB_table(INST())) return 0;
  return zasmsmb_count_records_by_type(type, INST());
}
uint8_t OSC_GetSMBIOSRecordByType(uint8_t type, uint32_t instance, const uint8_t **out) {
  if (!zasmsmb_init_SMB_table(INST())) return 0;
  return zasmsmb_get_record_by_type(type, instance, out, INST());
}

static void InitFuncPointers(const GenericFn *table, uint32_t count) {
  /* The second bound keeps a longer source table from writing past slot 58; null entries are
     copied like the others. */
  for (uint32_t i = 0; i < count && i < 59; i++) OSPtrs.slot[i] = table[i];
}

/* The slot number is the contract with the callers, so a service must keep its index. Slots 21,
   30, 31, 32 and 36 get no function and stay null, so a caller has to test them before use. */
void OSC_AbstractOSFuncs(void) {
  GenericFn t[59];
  /* The array is a local with no initial value, so without this loop the unassigned slots would
     hold stack garbage instead of null. */
  for (int i = 0; i < 59; i++) t[i] = 0;
  t[0] = SLOT(OSC_MicroDelay); t[1] = SLOT(OSC_TimeOut); t[2] = SLOT(OSC_memcpy);
  t[3] = SLOT(OSC_memcmp); t[4] = SLOT(OSC_memset); t[5] = SLOT(OSC_strcpy);
  t[6] = SLOT(OSC_strcat); t[7] = SLOT(OSC_strlen); t[8] = SLOT(OSC_memzero);
  t[9] = SLOT(OSC_InByte); t[10] = SLOT(OSC_InWord); t[11] = SLOT(OSC_InDword);
  t[12] = SLOT(OSC_OutByte); t[13] = SLOT(OSC_OutWord); t[14] = SLOT(OSC_OutDword);
  t[15] = SLOT(OSC_ScheduleOSShutdown); t[16] = SLOT(OSC_CancelOSShutdown);
  t[17] = SLOT(OSC_GetEAAS); t[18] = SLOT(OSC_GetEvAsrStruct); t[19] = SLOT(OSC_GetEvAsrEnable);
  t[20] = SLOT(OSC_KVTRequest); t[22] = SLOT(OSC_UvlLog); t[23] = SLOT(OSC_UvlModify);
  t[24] = SLOT(OSC_UvlGetDate); t[25] = SLOT(OSC_GetTimeSecResolution);
  t[26] = SLOT(OSC_UvlDisplay); t[27] = SLOT(OSC_EccNmiRomCall); t[28] = SLOT(OSC_OutErr);
  t[29] = SLOT(OSC_Port84); t[33] = SLOT(OSC_SMBIOSIsAvailable);
  t[34] = SLOT(OSC_CountSMBIOSRecordsByType); t[35] = SLOT(OSC_GetSMBIOSRecordByType);
  t[37] = SLOT(OSC_AddMemory);
  t[38] = SLOT(OSC_InByteMem); t[39] = SLOT(OSC_InWordMem); t[40] = SLOT(OSC_InDwordMem);
  t[41] = SLOT(OSC_OutByteMem); t[42] = SLOT(OSC_OutWordMem); t[43] = SLOT(OSC_OutDwordMem);
  t[44] = SLOT(OSC_Map32BitPhys); t[45] = SLOT(OSC_UnMap32BitPhys); t[46] = SLOT(OSC_Malloc);
  t[47] = SLOT(OSC_Free); t[48] = SLOT(OSC_SetAssetTagsEVs); t[49] = SLOT(OSC_SetEV);
  t[50] = SLOT(OSC_GetEV); t[51] = SLOT(OSC_AllocateSemaphore); t[52] = SLOT(OSC_WaitSemaphore);
  t[53] = SLOT(OSC_SignalSemaphore); t[54] = SLOT(OSC_FreeSemaphore);
  t[55] = SLOT(OSC_AllocateLock); t[56] = SLOT(OSC_TakeLock); t[57] = SLOT(OSC_ReleaseLock);
  t[58] = SLOT(OSC_FreeLock);
  InitFuncPointers(t, 59);
}

/* ------------------------------------------------------------------ output */
void OSC_OutErr(int level, const char *fmt, ...) {
  ZasmInstance *inst = INST();
  /* The level packs two nibbles: the low one must be 0, 1, 4 or 5 or the message is dropped, and
     the high one picks the output. For example 0x21 gives low 1 and high 2, which is printed with
     glue level 1, while 0x22 is dropped. */
  int low = level & 0xF, high = (level >> 4) & 0xF;
  int glue;
  if (low != 0 && low != 1 && low != 4 && low != 5) return;
  switch (high) {
  case 0: case 1:
    /* High nibbles 0 and 1 are debug output: they print only with ZASM_OPT_DEBUG set, and a
       missing instance counts as the option being off. */
    if (!inst || !(inst->options & ZASM_OPT_DEBUG)) return;
    glue = 5;
    break;
  case 2: glue = 1; break;
  case 3: glue = 2; break;
  case 4: glue = 3; break;
  default: return;
  }
  va_list ap;
  va_start(ap, fmt);
  zasmw_printf(glue, fmt, ap, inst);
  va_end(ap);
}

/* ------------------------------------------------------------------ ROM calls */
static void copy_regs(RomRegs *d, const RomRegs *s) {
  /* Copies field by field, so a register added to RomRegs has to be added here too, or a retry
     would start with the value left by the previous attempt. */
  d->eax = s->eax; d->ebx = s->ebx; d->ecx = s->ecx; d->edx = s->edx;
  d->esi = s->esi; d->edi = s->edi; d->ds = s->ds; d->es = s->es; d->eflags = s->eflags;
}

/* Calls the ROM and repeats while AH is 0x8A: one call, up to 500 repeats, then one last try after
   a port write, so 502 calls at most. The result is 0 even if the ROM is still busy or reports an
   error, so callers must look at carry and AH in regs. */
static uint8_t rom_call_retry(RomRegs *regs, const void *entry, int mode) {
  ZasmInstance *inst = INST();
  RomRegs orig;
  /* The ROM returns its results in the same registers, so the inputs are saved and put back before
     every repeat. */
  copy_regs(&orig, regs);
  /* The flag is read once, so the lock and unlock below match even if it changes during the call.
     In NMI context the lock is skipped, because the interrupted code may be holding it and could
     not run on to release it. */
  uint8_t nmi = (inst->flags & ZASM_F_NMI) ? 1 : 0;
  if (!nmi) zasmw_lock_rom(inst);
  zasma_rom_call(regs, entry, mode);
  for (int retry = 0; AH(regs) == 0x8A && retry < 500; retry++) {
    copy_regs(regs, &orig);
    zasma_rom_call(regs, entry, mode);
  }
  if (AH(regs) == 0x8A) {
    zasmw_write_byte(inst->io_base + 0xE1, 0, inst);
    copy_regs(regs, &orig);
    zasma_rom_call(regs, entry, mode);
  }
  if (!nmi) zasmw_unlock_rom(inst);
  return 0;
}

/* Chooses the entry point by kind. Kind 1 uses int15, or evs_entry when the ROM environment asks
   for it; kind 2 uses the caller's entry, which the other kinds ignore; kind 4 prefers evs_entry
   and falls back to int15. A result of 1 means that no call was made, and 0 means only that one
   was made, not that it succeeded. */
uint8_t OSC_MakeRomCall(RomRegs *regs, const void *entry, int kind) {
  RomInfo *ri = INST()->rom_info;
  const uint8_t *env = ri ? ri->rom_env : (const uint8_t *)0;
  /* The flag bits count only when env[0] is nonzero; without ROM information or with env[0] clear,
     both choices are off. */
  uint8_t evs_route = env && env[0] && (env[1] & 0x10);
  uint8_t no_int15_ev = env && env[0] && (env[2] & 0x04);
  switch (kind) {
  case 1:
    if (!ri) return 1;
    if (evs_route) {
      /* Once the environment has selected this route there is no fallback to int15, unlike kind 4. */
      if (!ri->evs_entry) return 1;
      return rom_call_retry(regs, ri->evs_entry, 2);
    }
    if (!ri->int15) return 1;
    return rom_call_retry(regs, ri->int15, 1);
  case 2:
    if (!entry) return 1;
    return rom_call_retry(regs, entry, 2);
  case 4:
    if (!ri) return 1;
    if (ri->evs_entry) return rom_call_retry(regs, ri->evs_entry, 2);
    if (ri->int15 && !no_int15_ev) return rom_call_retry(regs, ri->int15, 1);
    return 1;
  default:
    return 1;
  }
}

/* Shared body of variable reads and writes: eax holds the function, ecx the size, esi the name and
   edi the data. The data pointer is const for the sake of writes, but on a read the ROM stores
   through it. Returns 0 on success and 1 on any failure. */
static uint8_t ev_call(uint32_t fn, const char *name, const void *data, uint32_t size) {
  RomInfo *ri = INST()->rom_info;
  /* This bit refuses the call outright, even if evs_entry exists, so it is stricter than the same
     test for kind 4 in OSC_MakeRomCall. */
  if (ri && ri->rom_env[0] && (ri->rom_env[2] & 0x04)) return 1;
  RomRegs r;
  OSC_memzero(&r, sizeof r);
  r.eax = fn;
  r.ecx = size;
  r.esi = (uintptr_t)name;
  r.edi = (uintptr_t)data;
  if (OSC_MakeRomCall(&r, NULLP, 4)) return 1;
  /* A ROM that is still busy after all repeats leaves 0x8A in AH and so ends up here as a failure. */
  if (CARRY(&r) || AH(&r)) return 1;
  return 0;
}

/* Gives 0 on success, as OSC_SetEV does; OSC_GetEvAsrStruct and OSC_GetEvAsrEnable turn this round
   and give 1 on success. */
uint8_t OSC_GetEV(const char *name, void *data, uint32_t size) {
  return ev_call(0xD8A4, name, data, size);
}
uint8_t OSC_SetEV(const char *name, const void *data, uint32_t size) {
  return ev_call(0xD8A5, name, data, size);
}

uint8_t OSC_KVTRequest(RomRegs *regs) {
  RomInfo *ri = INST()->rom_info;
  /* In NMI context the kvt_map entry is used, otherwise kvt_copy. */
  const void *entry = ri ? ((INST()->flags & ZASM_F_NMI) ? ri->kvt_map : ri->kvt_copy) : NULLP;
  if (!entry) {
    /* Bit 0 of eflags is the x86 carry flag, so a caller that checks only the registers also sees
       the failure. */
    regs->eflags |= 1u;
    return 0;
  }
  return OSC_MakeRomCall(regs, entry, 2) ? 0 : 1;
}

uint8_t OSC_EccNmiRomCall(uint32_t type, void *data) {
  RomRegs r;
  OSC_memzero(&r, sizeof r);
  r.eax = 0xD8A3;
  r.esi = (uintptr_t)data;
  /* Examples of the final ebx: type 1 stays 1, type 4 becomes 0x2000, type 240 becomes 0x3000 and
     type 2 becomes 0x2002. */
  if (type == 1) r.ebx = 1;
  else if (type == 4 || type == 240) r.ebx = 0;
  else r.ebx = type;
  if (type == 240) r.ebx = (r.ebx & ~0xFF00u) | 0x1000u;
  if (r.ebx != 1) r.ebx |= 0x2000u;
  if (OSC_MakeRomCall(&r, NULLP, 1)) return 1;
  if (CARRY(&r)) return 0;
  return AH(&r) == 0 ? 1 : 0;
}

/* The sync hook is optional: without a controller or a hook the result is 0. The request itself
   must not be null. */
uint8_t OSC_SyncFuncCall(SyncRequest *req) {
  Controller *c = req->ctrl;
  return c && c->sync ? c->sync(req) : 0;
}

/* ------------------------------------------------------------------ ROM variables */
uint8_t OSC_GetEAAS(void) {
  uint8_t v[6];
  /* A variable that cannot be read counts as bit 0 being set. All six bytes are asked for,
     although only the first is used. */
  if (OSC_GetEV("ZVHCSM", v, 6)) return 1;
  return v[0] & 1;
}

uint8_t OSC_GetEvAsrStruct(void *buffer, uint32_t size) {
  return OSC_GetEV("ZVHCPR", buffer, size) ? 0 : 1;
}

/* Returns 1 and fills out on success; on failure out is left untouched, so the caller must check
   the result first. */
uint8_t OSC_GetEvAsrEnable(uint8_t *out) {
  uint8_t v = 0;
  if (OSC_GetEV("ZVHSTS", &v, 1)) {
    if (INST()->flags & ZASM_F_READY) OSC_OutErr(LVL_ERROR, "Can not get ZVHSTS!");
    return 0;
  }
  *out = v == '1';
  return 1;
}

uint8_t OSC_SetAssetTagsEVs(void) {
  ZasmInstance *inst = INST();
  uint8_t rc = 0;
  /* An empty tag is skipped and is not an error. The size passed is the fixed 30 bytes, not the
     string length, and a failure here does not stop the second tag from being written. */
  if (inst->asset_tag1[0] && OSC_SetEV("ZVHLS1", inst->asset_tag1, 30)) {
    OSC_OutErr(LVL_ERROR, "Unable to set ZVHLS1 EV\n");
    rc = 1;
  }
  if (inst->asset_tag3[0] && OSC_SetEV("ZVHLS3", inst->asset_tag3, 45)) {
    OSC_OutErr(LVL_ERROR, "Unable to set ZVHLS3 EV\n");
    rc = 1;
  }
  return rc;
}

/* ------------------------------------------------------------------ time */
uint8_t OSC_GetTimeSecResolution(uint32_t *out) {
  *out = zasmw_get_seconds_from_jan11970(INST());
  return 1;
}

/* Gregorian leap years, judged on the full year: a two-digit year cannot tell 2100 (common)
 * from 2000 (leap), and seconds since 1970 reach 2106. */
uint8_t OSC_is_lunar_year(uint32_t year) {
  if (year % 4) return 0;
  if (year % 100 == 0 && year % 400) return 0;
  return 1;
}

/* Civil date of a moment in seconds since 1970 (Gregorian). */
void OSC_calculate_date_time(uint32_t seconds, uint8_t *out) {
  uint32_t days = seconds / 86400u, rem = seconds % 86400u;
  uint32_t year = 1970;
  /* Takes off whole years until days is the zero-based day of the year. Example: 951782400 is day
     11016; the years 1970 to 1999 use 10957, leaving 59 in 2000. January takes 31, and the
     remaining 28 is less than February's 29, so the date is 29 February. */
  for (;;) {
    uint32_t len = OSC_is_lunar_year(year) ? 366 : 365;
    if (days < len) break;
    days -= len;
    year++;
  }
  static const uint8_t mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint8_t leap = OSC_is_lunar_year(year);
  uint32_t month = 0;
  for (; month < 12; month++) {
    uint32_t len = mdays[month] + (month == 1 ? leap : 0);
    if (days < len) break;
    days -= len;
  }
  /* The output is six bytes: century, year in the century, month, day, hour and minute, so 1999 is
     stored as 19 and 99. Seconds are dropped. */
  out[0] = (uint8_t)(year / 100);
  out[1] = (uint8_t)(year % 100);
  out[2] = (uint8_t)(month + 1);
  out[3] = (uint8_t)(days + 1);
  out[4] = (uint8_t)(rem / 3600u);
  out[5] = (uint8_t)((rem % 3600u) / 60u);
}

uint8_t OSC_UvlGetDate(uint8_t *out6) {
  /* The cast makes a negative offset work by wraparound: -3600 is added as 4294963696, which takes
     3600 off modulo 2^32. */
  uint32_t s = zasmw_get_seconds_from_jan11970(INST()) + (uint32_t)INST()->clock_offset;
  OSC_calculate_date_time(s, out6);
  return 1;
}

uint8_t OSC_UvlDisplay(void) { return 1; }

/* ------------------------------------------------------------------ shutdown scheduling */
static void shutdown_timer(void *inst) { (void)OSC_ShutdownRequiredNow(inst); }

/* Reads a 16-bit value with the low byte first, so bytes 0x2C and 0x01 give 300. Without a context
   the delay is 0, which makes the shutdown immediate. */
static uint16_t power_switch_delay(void) {
  HealthContext *ctx = CTX();
  return ctx ? (uint16_t)(ctx->dt[DT_PSW + 3] | (ctx->dt[DT_PSW + 4] << 8)) : 0;
}

/* The first request fixes the reason and the delay; later ones only raise the count, so each needs
   its own cancel. Reason 133 takes its delay from the data table, 135 has none and others get 60
   seconds. */
uint8_t OSC_ScheduleOSShutdown(ShutdownNode *node) {
  ZasmInstance *inst = INST();
  int32_t reason = node->request->reason;
  /* Reason 3 replaces whatever is pending and goes ahead at once, without a timer. */
  if (reason == 3) {
    inst->shutdown_delay = 0;
    inst->shutdown_reason = 3;
    inst->shutdown_count++;
    (void)OSC_ShutdownRequiredNow(inst);
    return 1;
  }
  uint8_t stored = 0;
  if (inst->shutdown_count == 0) {
    inst->shutdown_delay = reason == 133 ? power_switch_delay() : reason == 135 ? 0 : 60;
    inst->shutdown_reason = reason;
    stored = 1;
  }
  inst->shutdown_count++;
  if (stored) {
    /* The delay is widened to 64 bits before scaling, as the largest table value, 65535, times
       1000000 does not fit in 32 bits. */
    if (inst->shutdown_delay)
      zasmw_timeout(shutdown_timer, inst, (uint64_t)(uint32_t)inst->shutdown_delay * 1000000u,
                    ZASM_TIMER_SHUTDOWN, inst);
    else
      (void)OSC_ShutdownRequiredNow(inst);
  }
  return 1;
}

/* Returns 1 only when this call takes back the last open request and stops the countdown; with
   nothing pending, or with requests still open, it returns 0. */
uint8_t OSC_CancelOSShutdown(void) {
  ZasmInstance *inst = INST();
  if (inst->shutdown_count <= 0) return 0;
  inst->shutdown_count--;
  if (inst->shutdown_count > 0) return 0;
  /* Reason 0 matches no case in OSC_ShutdownRequiredNow, so a timer call that still comes through
     starts no shutdown. */
  inst->shutdown_reason = 0;
  zasmw_cancel_timeout(ZASM_TIMER_SHUTDOWN, inst);
  uint8_t rec[256];
  zasmevt_new_record(rec, 29, 2, 14, 2);
  rec[28] = 129;
  if (inst->ctx) OsuvlRedirectUVLEvent(inst->ctx, rec, 447, 0);
  return 1;
}

/* Starts the glue's graceful shutdown for a shutdown reason that calls for one and passes its
 * result back; any other reason does nothing and gives 0. */
int OSC_ShutdownRequiredNow(void *p) {
  ZasmInstance *inst = (ZasmInstance *)p;
  /* This is counted on top of the scheduling request, so a single cancel after this point no
     longer brings the count to 0. */
  inst->shutdown_count++;
  switch (inst->shutdown_reason) {
  case 1: case 2: case 3:
    /* The flags are set in this switch, before the glue's shutdown is started, so they are already
       in place when it runs. */
    inst->flags |= ZASM_F_TERMINATING;
    break;
  case 133:
    inst->flags |= ZASM_F_TERMINATING | ZASM_F_REASON133;
    break;
  case 135:
    inst->flags |= ZASM_F_TERMINATING | ZASM_F_ACPI_OFF;
    break;
  case 244:
    inst->flags |= ZASM_F_TERMINATING | ZASM_F_ASR_SHUTDOWN;
    OSC_OutErr(LVL_ERROR, "Attempting to shutdown due to ASR timer expiration!\n");
    /* The expired timer gets two minutes for the shutdown, without another NMI. */
    if (inst->ctx) {
      AsrNmiCntrl(inst->ctx, 0, 0);
      HandlerAsrAccelerate(inst->ctx, 0, 120);
    }
    break;
  default:
    return 0;
  }
  return zasmw_graceful_shutdown(inst);
}

/* ------------------------------------------------------------------ formatting */
static char *OSC_hex(char *out, uint32_t v, int width) {
  char tmp[8];
  int n = 0;
  /* Digits come out lowest first and are then written in reverse. Example: 0x2F with width 4
     collects f, 2, 0, 0 and gives 002f. The loop runs at least once, so 0 gives one digit; a width
     above 8 adds no padding, as tmp holds 8. */
  do {
    tmp[n++] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v && n < 8);
  while (n < width && width <= 8) tmp[n++] = '0';
  while (n) *out++ = tmp[--n];
  return out;
}

/* Small formatter that knows %s, %x and %%; another conversion letter writes nothing and takes no
   argument. There is no size limit, so buf must be large enough for the whole result and its
   terminator. Returns the length without the terminator. */
int OSC_sprintf(char *buf, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *o = buf;
  for (const char *p = fmt; *p; p++) {
    /* Escapes written as a backslash and a letter in the format text are resolved here at run
       time; an unknown one gives the letter itself. */
    if (*p == '\\' && p[1]) {
      p++;
      *o++ = *p == 'n' ? '\n' : *p == 't' ? '\t' : *p == 'b' ? '\b' : *p == '0' ? '\0' : *p;
      continue;
    }
    if (*p != '%') {
      *o++ = *p;
      continue;
    }
    int width = 0;
    p++;
    /* Flags, dots and the letter l are skipped and all digits run into one width, so %08x and %.8x
       both give 8. */
    while (*p == '-' || *p == '.' || *p == 'l' || (*p >= '0' && *p <= '9')) {
      if (*p >= '0' && *p <= '9') width = width * 10 + (*p - '0');
      p++;
    }
    if (*p == 's') {
      const char *s = va_arg(ap, const char *);
      int n = 0;
      /* A null string prints as empty. Padding goes on the right: "ab" with width 5 becomes "ab"
         and three spaces. */
      while (s && *s) { *o++ = *s++; n++; }
      while (n++ < width) *o++ = ' ';
    } else if (*p == 'x') {
      o = OSC_hex(o, va_arg(ap, uint32_t), width);
    } else if (*p == '%') {
      *o++ = '%';
    } else if (!*p) {
      /* The format ended right after a percent sign; leaving here keeps the loop's p++ from
         stepping over the terminator. */
      break;
    }
  }
  *o = 0;
  va_end(ap);
  return (int)(o - buf);
}
