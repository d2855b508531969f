/* Machine-check support: the machine-check block, each processor's initialisation on its own
 * thread, bank polling with the correctable-cache-error threshold, the BINIT check of the
 * machine-check exception, and the run loop of the lent threads. CPUID and the MSRs are reached
 * through the processor seams (zasmpent_*). Nothing here takes a lock in exception context or
 * allocates. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_nodes.h"
#include "zasm_recovery.h"
#include "zasm_rom.h"
#include "zasm_services.h"

/* Sets up and polls the machine-check banks of up to eight processors, and handles the exception
   itself. zasmmca_setup_block must come first, then zasmc_mca_init matches descriptors to
   processors, and each lent thread runs zasmc_mca_run, which initialises its own processor and
   polls until termination or a nonzero result. The McaBlock hanging off the instance is shared by
   all of them, with one McaProc per processor. zasmc_common_mca_hndlr works apart from that loop
   and reads the banks directly. */
#define MSR_MCG_CAP   0x179u
#define MSR_APIC_BASE 0x1Bu
/* Each bank owns four consecutive registers, the status being the second: bank 2 is at 0x409. */
#define MSR_MC_STATUS(i) (0x401u + 4u * (i))
#define STATUS_VALID    (1u << 31)   /* of the high half */
#define STATUS_OVERFLOW (1u << 30)
/* A total over all banks, not a limit per bank; it bounds the start-up clearing and the status
   reads of the BINIT check. */
#define MAX_CLEARS 10u
#define MAX_ROUND  10u
#define WINDOW_SECONDS 3600u

static McaBlock *block(ZasmInstance *inst) { return (McaBlock *)inst->mca_block; }

/* An existing block is reused and wiped, so a repeated call loses all per-processor state. Returns
   1 only when the allocation fails; without a table it still returns 0, and the threshold stays 0
   unless zasmc_mca_detect finds one. */
uint8_t zasmmca_setup_block(ZasmInstance *inst) {
  if (!inst->mca_block) {
    inst->mca_block = (uint8_t *)zasmw_malloc(MCA_BLOCK_SIZE);
    if (!inst->mca_block) {
      OSC_OutErr(LVL_ERROR, "Cannot allocated MCA memory!\n");
      return 1;
    }
  }
  zasmw_memzero(inst->mca_block, MCA_BLOCK_SIZE);
  McaBlock *b = block(inst);
  /* Zero is a valid APIC ID, so empty slots need another marker. The IDs compared later are masked
     to four bits and can never equal 0xFF. */
  for (int i = 0; i < 8; i++) b->apic[i] = 0xFF;
  RomInfo *ri = inst->rom_info;
  if (ri && ri->sit_addr) {
    zasmsit_McaDetectReadSITable(b, inst);
  } else if (ri && (ri->flags & ROM_SMBIOS)) {
    if (zasmsmb_parse_SMBIOS(inst) && b->threshold == 0) b->threshold = 6;
  } else {
    OSC_OutErr(LVL_ERROR, "Neither SMBIOS or SIT is present!\n");
  }
  return 0;
}

uint8_t GetMCAInfo(HealthContext *ctx, uint16_t *threshold, uint8_t *desc, uint32_t room) {
  if (!ctx->mca_present) return 0;
  /* The table's block: flags, entry count, threshold word, then 13-byte processor entries. */
  uint32_t n = (uint32_t)ctx->mca_info[1] * 13u;
  /* The entry count comes from the table, so the copy is cut to both the destination and the
     source array. Eight entries ask for 104 bytes; a cut may fall inside an entry. */
  if (n > room) n = room;
  if (n > sizeof ctx->mca_info - 4) n = sizeof ctx->mca_info - 4;
  zasmw_memcpy(desc, ctx->mca_info + 4, n);
  *threshold = zrv_le16(ctx->mca_info + 2);
  return 1;
}

/* The context's table, when present, overrides the threshold set up earlier. A threshold of 0 from
   it makes zasmmca_init_structs give up. */
uint8_t zasmc_mca_detect(ZasmInstance *inst) {
  McaBlock *b = block(inst);
  if (!b || !inst->ctx) return 1;
  b->handling = 1;
  RomInfo *ri = inst->rom_info;
  if (ri && !ri->sit_addr && (ri->flags & ROM_SMBIOS)) b->by_smbios = 1;
  uint16_t thr = b->threshold;
  if (GetMCAInfo(inst->ctx, &thr, &b->desc[0][0], sizeof b->desc)) {
    b->threshold = thr;
    b->handling = inst->ctx->mca_info[0] & 1;
  }
  return 0;
}

/* A speed of zero marks an empty descriptor throughout zasmmca_init_structs. */
static uint16_t speed_of(const uint8_t *d) { return zrv_le16(d); }

uint8_t zasmmca_init_structs(ZasmInstance *inst) {
  if (zasmc_mca_detect(inst)) return 1;
  McaBlock *b = block(inst);
  if (b->threshold == 0) return 1;
  /* The processor arrays hold eight entries, so further processors are left out. */
  b->os_count = inst->os_processors > 8 ? 8 : inst->os_processors;
  uint8_t n = 0, mixed = 0;
  for (int i = 0; i < 8; i++) {
    if (!speed_of(b->desc[i])) continue;
    if (n && speed_of(b->desc[i]) != speed_of(b->desc[0])) mixed = 1;
    n++;
  }
  b->described = n;
  if (mixed) OSC_OutErr(LVL_NOTICE, "Mixed Processor Speeds detected.");
  if (n > b->os_count)
    OSC_OutErr(LVL_ERROR, "Detected %d Physical/Logical processors installed but\nonly %d recognized by operating system!\n",
               n, b->os_count);
  int bsp = -1, last = -1;
  for (int i = 0; i < 8; i++) {
    if (!speed_of(b->desc[i])) continue;
    last = i;
    /* Bit 7 of byte 5 marks the boot processor; the first descriptor carrying it wins. */
    if (bsp < 0 && (b->desc[i][5] & 0x80)) bsp = i;
  }
  /* With no descriptor marked, the last populated one is taken as the boot processor. */
  if (bsp < 0 && last >= 0) {
    bsp = last;
    OSC_OutErr(LVL_DEBUG, "BSP not identified by SIT, assuming processor %d - 0 based.\n", bsp);
  }
  /* The boot processor's descriptor goes to entry 0, the others follow in table order. With
     descriptors 0, 1 and 2 populated and 1 marked, the entries get 1, 0, 2. */
  uint8_t next = 0;
  if (bsp >= 0) b->proc[next++].desc = (uint8_t)bsp;
  for (int i = 0; i < 8 && next < 8; i++) {
    if (i == bsp || !speed_of(b->desc[i]) || (b->desc[i][5] & 0x80)) continue;
    b->proc[next++].desc = (uint8_t)i;
  }
  b->ready = 1;
  /* Entries past the system's processor count keep polling at 0, so zasmc_common_mca_poll passes
     over them. */
  for (uint8_t p = 0; p < b->os_count; p++) {
    b->proc[p].logical = p;
    b->proc[p].polling = 1;
  }
  return 0;
}

/* Both halves start at zero, so a read that stored nothing would look like a bank without a valid
   error. */
static uint32_t status_high(uint32_t bank, uint32_t *low) {
  uint32_t lo = 0, hi = 0;
  zasmpent_ReadMSR(MSR_MC_STATUS(bank), &lo, &hi);
  *low = lo;
  return hi;
}

/* Must run on the processor being set up, since CPUID and the MSRs answer for the current one. On
   failure p->banks stays 0, and later polls then have no bank to read. */
uint8_t zasmmca_proc_mca_init(McaBlock *b, McaProc *p) {
  if (!zasmpent_CheckCPUIdAvailable()) return 1;
  uint32_t a, bx, c, d;
  zasmpent_ZRVCpuId(0, &a, &bx, &c, &d);
  char v[12];
  /* CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX, in that order. */
  zrv_put_le32((uint8_t *)v, bx);
  zrv_put_le32((uint8_t *)v + 4, d);
  zrv_put_le32((uint8_t *)v + 8, c);
  if (!zeq(v, "GenuineIntel", 12) || a == 0) return 1;
  zasmpent_ZRVCpuId(1, &a, &bx, &c, &d);
  p->eax = a;
  p->ebx = bx;
  p->edx = d;
  OSC_OutErr(LVL_DEBUG, "Processor Features are: %xh.\n", d);
  /* Bits 14, 7 and 5 of EDX stand for the machine-check architecture, the machine-check exception
     and the MSR instructions. All three are needed before the MSR below may be read. */
  if (!(d & (1u << 14)) || !(d & (1u << 7)) || !(d & (1u << 5))) return 1;
  uint32_t lo, hi;
  zasmpent_ReadMSR(MSR_MCG_CAP, &lo, &hi);
  /* A bank count past the architecture's 32 status registers is refused. */
  if ((lo & 0xFF) > MCA_MAX_BANKS) return 1;
  p->banks = (uint8_t)lo;
  b->handling = 1;
  return 0;
}

/* Finds the SMBIOS slot through the local APIC ID, which has to be read on the processor itself. A
   match replaces the descriptor that zasmmca_init_structs assigned by position. */
uint8_t zasmmca_match_using_SMBIOS(McaBlock *b, McaProc *p) {
  if (p->edx & (1u << 9)) {
    uint32_t lo, hi;
    zasmpent_ReadMSR(MSR_APIC_BASE, &lo, &hi);
    uint32_t page = lo & 0xFFFFF000u;
    volatile uint8_t *m = (volatile uint8_t *)OSC_Map32BitPhys(page, 0x1000);
    if (m) {
      /* The ID sits in the top byte of the register at offset 0x20: 0x03000000 gives 3. apic_known
         is kept separately because 0 is a valid ID. */
      p->apic = (uint8_t)((zasmw_in_dword_mem(m + 0x20, INST()) >> 24) & 0x0F);
      p->apic_known = 1;
      OSC_UnMap32BitPhys((void *)m, 0x1000);
    }
  }
  if (p->apic_known)
    for (uint8_t i = 0; i < 8; i++)
      if (b->apic[i] == p->apic) {
        p->desc = i;
        return 1;
      }
  /* No slot matched, but EDX bit 28 and a logical count above 1 in EBX bits 16 to 23 show a
     processor with several threads. It is taken as a sibling and not polled. */
  if ((p->edx & (1u << 28)) && ((p->ebx >> 16) & 0xFF) > 1)
    p->sibling = 1;
  else
    OSC_OutErr(LVL_ERROR, "No matching SMBIOS Entry for processor with APID ID %d\n", p->apic);
  return 0;
}

/* Writing zero clears a bank and lets it latch again. Once ten clears are used up, later banks are
   not read here, so a bank that keeps reporting cannot hold up start-up. */
void zasmmca_clear_initial_errors(McaProc *p) {
  uint32_t cleared = 0;
  for (uint32_t bank = 0; bank < p->banks; bank++) {
    uint32_t lo;
    while (cleared < MAX_CLEARS && (status_high(bank, &lo) & STATUS_VALID)) {
      zasmpent_WriteMSR(MSR_MC_STATUS(bank), 0, 0);
      cleared++;
    }
  }
}

uint8_t zasmmca_this_proc_init(ZasmInstance *inst, uint32_t cpu) {
  McaBlock *b = block(inst);
  if (!b || cpu >= 8) return 1;
  McaProc *p = &b->proc[cpu];
  if (p->initialised) {
    OSC_OutErr(LVL_DEBUG, "Processor %d has already been initialized for MCA!", cpu);
    return 0;
  }
  /* Set before the work, so a processor that failed is not tried again and a second call returns
     0. */
  p->initialised = 1;
  if (zasmmca_proc_mca_init(b, p)) return 1;
  if (b->by_smbios) zasmmca_match_using_SMBIOS(b, p);
  /* Clears leftovers before the vector is hooked and polling starts, so errors from before set-up
     do not count towards the threshold. */
  zasmmca_clear_initial_errors(p);
  if (b->handling) {
    zasmw_hook_mca_vector((int)cpu, inst);
    p->hooked = 1;
  }
  if (p->sibling) {
    OSC_OutErr(LVL_DEBUG, "Jackson core (CPU %d) not being polled\n", cpu);
    return 1;
  }
  return 0;
}

void zasmmca_log_error(uint32_t code) {
  if (code != 1) OSC_OutErr(LVL_DEBUG, "Unknown MCA EVT Code: 0x%x\n", code);
}

/* The window opens at the first error and does not slide. With threshold 6, the sixth error within
   3600 seconds returns 1; if it comes later, the window restarts with a count of 0. */
uint8_t zasmmca_threshold_check(McaBlock *b, McaProc *p) {
  uint32_t now = 0;
  OSC_GetTimeSecResolution(&now);
  p->now = now;
  if (p->window_count == 0) p->window_start = now;
  p->window_count++;
  OSC_OutErr(LVL_DEBUG, "MCA usCount: %d, time since last:%d\n", p->window_count, now - p->window_start);
  if (p->window_count < b->threshold) return 0;
  if (now - p->window_start < WINDOW_SECONDS) {
    p->window_count = 0;
    return 1;
  }
  p->window_start = now;
  p->window_count = 0;
  return 0;
}

/* Returns 1 once the threshold has been reached, which also ends the polling loop in zasmc_mca_run
   for this processor. */
uint8_t zasmmca_poll(McaProc *p, ZasmInstance *inst) {
  McaBlock *b = block(inst);
  HealthContext *ctx = inst->ctx;
  const uint8_t *d = b->desc[p->desc & 7];
  /* Byte 12 packs both numbers: 0x21 means slot 1, socket 2. */
  uint8_t slot = d[12] & 0x0F, socket = d[12] >> 4;
  if (p->polls == 0) OSC_OutErr(LVL_DEBUG, "Processor in Location %d MCA Poll started.\n", socket);
  /* At most MAX_ROUND errors of one bank are taken in a row per round (counted over the round);
   * every other bank still has its first valid status handled. */
  uint8_t reported = 0, overflow = 0;
  uint32_t handled = 0;
  for (uint32_t bank = 0; bank < p->banks; bank++) {
    uint32_t lo, hi = status_high(bank, &lo);
    while (hi & STATUS_VALID) {
      uint32_t code = lo & 0xFFFF, mscod = lo >> 16;
      OSC_OutErr(LVL_DEBUG, "MCA Code %xh on CPU %d slot %d socket %d bank %d.\n", code, p->logical + 1,
                 slot, socket, bank);
      OSC_OutErr(LVL_DEBUG, "MSCOD %xh low32 %xh high32h %x.\n", mscod, lo, hi);
      if (p->total == 0) {
        OSC_OutErr(LVL_DEBUG, "Processor in Location %d FAILED.\n", socket);
        OSC_OutErr(LVL_DEBUG, "MCA Code %xh on CPU %d slot %d socket %d bank %d MSCOD %xh low32 %xh high32h %x.\n",
                   code, p->logical + 1, slot, socket, bank, mscod, lo, hi);
      }
      p->total++;
      /* Correctable cache-hierarchy errors escalate once the threshold is reached within the hour. */
      if (((code >> 8) & 0xFF) == 1 && zasmmca_threshold_check(b, p)) {
        zasmmca_log_error(1);
        /* Action 4 keeps KvtSetState from touching the LED. */
        if (ctx) zasmc_kvt_report(ctx, 4, 4, socket, 4, 0);
        reported = 1;
      }
      handled++;
      if (hi & STATUS_OVERFLOW) overflow = 1;
      /* Must come before the next read; otherwise the same status would be found and counted
         again. */
      zasmpent_WriteMSR(MSR_MC_STATUS(bank), 0, 0);
      /* Leaves this bank only. The handled count carries on into the next bank, so after ten
         errors each later bank gets one pass at most. */
      if (handled >= MAX_ROUND || reported) break;
      hi = status_high(bank, &lo);
    }
  }
  if (overflow) OSC_OutErr(LVL_DEBUG, "MCA Polling needs adjustment\n");
  p->polls++;
  if (p->polls == 60 && p->total == 0) OSC_OutErr(LVL_DEBUG, "Processor in Location %d PASSED.\n", socket);
  return reported;
}

/* Reads the bank count itself and leaves the status registers as they are. A BINIT is code 3, or a
   code from 0x0800 to 0x0FFF with bit 3 of the high half set. */
uint8_t zasmmca_BInit_error(ZasmInstance *inst) {
  (void)inst;
  uint32_t lo, hi, reads = 0;
  zasmpent_ReadMSR(MSR_MCG_CAP, &lo, &hi);
  uint32_t banks = lo & 0xFF;
  if (banks > MCA_MAX_BANKS) banks = MCA_MAX_BANKS;
  for (uint32_t bank = 0; bank < banks && reads < MAX_CLEARS; bank++) {
    do {
      hi = status_high(bank, &lo);
      reads++;
      if (!(hi & STATUS_VALID)) break;
      uint32_t code = lo & 0xFFFF;
      if (code == 3 || (((code >> 11) & 0x1F) == 1 && (hi & (1u << 3)))) return 1;
    } while (reads < MAX_CLEARS);
  }
  return 0;
}

/* ------------------------------------------------------------------ entry points */
uint8_t zasmc_common_mca_init(ZasmInstance *inst, uint32_t cpu) { return zasmmca_this_proc_init(inst, cpu); }

/* A skipped processor yields 0, which zasmc_mca_run takes as a reason to keep waiting, not to
   stop. */
uint8_t zasmc_common_mca_poll(ZasmInstance *inst, uint32_t cpu) {
  McaBlock *b = block(inst);
  if (!b || cpu >= 8 || !b->proc[cpu].polling || !b->proc[cpu].initialised || b->proc[cpu].sibling)
    return 0;
  gulMCACounter[cpu]++;
  return zasmmca_poll(&b->proc[cpu], inst);
}

uint8_t zasmc_common_mca_hndlr(ZasmInstance *inst) {
  /* Remembers whether the flag was already set, so a nested entry does not clear it for the outer
     one. */
  uint32_t was = inst->flags & ZASM_F_NMI;
  inst->flags |= ZASM_F_NMI;
  uint8_t rc = 0, src[8];
  if (!zasmmca_BInit_error(inst)) {
    if (!zasmc_get_nmi_source(src, inst)) rc = zasmc_log_nmi_error(src, inst);
  } else {
    OSC_OutErr(LVL_ERROR, "(MCA) Processor BINIT in progress!\n");
    /* During a BINIT the ROM source query is skipped; the logged record starts out zeroed and goes
       through OSC_EccNmiRomCall first. */
    zasmw_memzero(src, 8);
    OSC_EccNmiRomCall(240, src);
    zasmc_log_nmi_error(src, inst);
    rc = 2;
  }
  if (!was) inst->flags &= ~ZASM_F_NMI;
  return rc;
}

uint8_t zasmc_mca_init(ZasmInstance *inst) {
  if (inst->flags & ZASM_F_RESTART) return 0;
  if (!inst->mca_block) return 1;
  return zasmmca_init_structs(inst);
}

/* Body of a lent thread; arg points to the processor number as four little-endian bytes. Any
   nonzero poll result ends the loop and is returned. */
uint8_t zasmc_mca_run(ZasmInstance *inst, uint64_t arg, uint8_t from_kernel) {
  uint8_t raw[4];
  if (zasmc_copy_in(arg, raw, 4, from_kernel)) return 1;
  uint32_t cpu = zrv_le32(raw);
  uint8_t glue = (inst->options & ZASM_OPT_GLUE_MCA) != 0;
  if (glue) zasmw_os_mca_init(inst, (int)cpu);
  else zasmc_common_mca_init(inst, cpu);
  uint8_t rc = 0;
  zasmw_lock_queue(inst);
  while (!(inst->flags & ZASM_F_TERMINATING) && rc == 0) {
    /* The queue lock is dropped for the poll and held again for the flag test and the wait. */
    zasmw_unlock_queue(inst);
    rc = glue ? (uint8_t)zasmmca_os_mca_poll(inst, (int)cpu) : zasmc_common_mca_poll(inst, cpu);
    zasmw_lock_queue(inst);
    /* Termination may have been requested during the poll, so the flag is tested again before
       sleeping. */
    if (rc == 0 && !(inst->flags & ZASM_F_TERMINATING)) zasmw_mca_thread_wait(inst, (int)cpu);
  }
  zasmw_unlock_queue(inst);
  return rc;
}
