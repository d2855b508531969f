/* Resilient memory: the boards and memory modules the system ROM manages (ROM-utility function
 * 2) mirrored from the ROM and from SMBIOS (types 16 and 17), its events turned into
 * management-log events, the online-spare switch-over the ECC family asks for, and the reply
 * records 1700-1707 of the data table. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_recovery.h"
#include "zasm_services.h"

/* Keeps one static picture of the memory boards and modules, built from ROM calls and SMBIOS, and
   serves log events and reply records from it. HandlerInsrtMem clears it; HandlerInitMem marks it
   active and then fills it in order: capabilities, mode, boards, sockets, totals.
   HandlerProcessMemEvent fetches a ROM event, and ResMemProcessEvent updates the boards, logs
   codes and refreshes the totals. ResMemReply picks a record filler, which mixes these stored
   tables with live ROM status queries. The ROM query helpers return 1 on success, but the record
   fillers return 0 on success. */
static ResMemState state;

ResMemState *ResMem(void) { return &state; }

/* ------------------------------------------------------------------ ROM-utility calls */
/* A function-2 call (or another function): 1 when it was made and the carry is clear. */
static uint8_t kvt2(uint8_t function, uint8_t sub, uint32_t ebx, RomRegs *r) {
  /* The registers are cleared first, so the call carries only the function, the sub-function and
     the EBX argument. Function 2 with sub-function 5 gives EAX 0x0205. */
  zasmw_memzero(r, sizeof *r);
  r->eax = ((uint32_t)function << 8) | sub;
  r->ebx = ebx;
  return OSC_KVTRequest(r) && !CARRY(r);
}

/* The mode is written only on success, so the caller's variable stays as it was when 0 is
   returned. */
uint8_t ResMemKVTQuery(uint32_t *mode) {
  RomRegs r;
  if (!kvt2(2, 1, 0, &r)) return 0;
  *mode = (uint32_t)r.eax;
  return 1;
}
uint8_t ResMemKVTPerformSwitchover(uint32_t arg) {
  RomRegs r;
  return kvt2(2, 2, arg, &r);
}
uint8_t ResMemKVTGetSubsystemStatus(uint32_t *status) {
  RomRegs r;
  if (!kvt2(2, 3, 0, &r)) return 0;
  *status = (uint32_t)r.eax;
  return 1;
}
uint8_t ResMemKVTGetBoardStatus(uint8_t board, uint32_t *st, uint8_t *flags) {
  RomRegs r;
  /* EBX flags are kept only for status 0. Every other status yields flags 0, so a flag bit that is
     set also tells the caller that the status was 0. */
  if (!kvt2(2, 4, board, &r)) return 0;
  *st = (uint32_t)r.eax;
  *flags = *st == 0 ? (uint8_t)(r.ebx & 0x0F) : 0;
  return 1;
}
uint8_t ResMemKVTGetModuleStatus(uint8_t board, uint8_t module, uint32_t *st, uint8_t *role) {
  RomRegs r;
  /* The board goes in the low byte and the module in the next one: board 1, module 2 is sent as
     0x0201. */
  if (!kvt2(2, 5, (uint32_t)board | ((uint32_t)module << 8), &r)) return 0;
  *st = (uint32_t)r.eax;
  *role = (uint8_t)(r.ebx >> 8);
  return 1;
}
uint8_t ResMemKVTReadSPDByte(uint8_t board, uint8_t module, uint16_t offset, uint8_t *out) {
  RomRegs r;
  /* The offset fills the upper half of EBX: board 1, module 2, offset 14 is sent as 0x000E0201. */
  if (!kvt2(2, 6, (uint32_t)board | ((uint32_t)module << 8) | ((uint32_t)offset << 16), &r)) return 0;
  /* A clear carry is not enough here: a non-zero low byte of EAX also counts as a failed read, and
     the output byte is left alone. */
  if ((r.eax & 0xFF) != 0) return 0;
  *out = (uint8_t)r.ebx;
  return 1;
}
static uint8_t ResMemKVTGetEvent(RomRegs *r) { return kvt2(2, 8, 0, r); }
static uint8_t ResMemKVTGetCapabilities(uint32_t *caps) {
  RomRegs r;
  if (!kvt2(2, 9, 0, &r)) return 0;
  *caps = (uint32_t)r.eax;
  return 1;
}
static uint8_t ResMemKVTGetMemoryOptions(uint32_t *opts) {
  RomRegs r;
  /* This answer is taken from EBX, while the mode, status and capability queries take theirs from
     EAX. */
  if (!kvt2(2, 15, 0, &r)) return 0;
  *opts = (uint32_t)r.ebx;
  return 1;
}

/* The buffer must hold 256 bytes. The first failed byte ends the read with 0, and the bytes
   already stored stay in the buffer. */
uint8_t ResMemReadSPDData(uint8_t *buf, uint8_t board, uint8_t module) {
  for (uint16_t o = 0; o < 256; o++)
    if (!ResMemKVTReadSPDByte(board, module, o, buf + o)) return 0;
  return 1;
}

/* ------------------------------------------------------------------ table builders */
uint8_t GetResMemSupportInfo(void) {
  uint32_t caps = 0, opts = 0;
  if (!ResMemKVTGetCapabilities(&caps)) return 0;
  /* The capability bits are not stored in bit order: bit 1 goes to the last slot and bits 2 to 4
     move down by one. For example, caps 0x0A (bits 1 and 3) sets cap[4] and cap[2]. */
  state.cap[0] = caps & 1;
  state.cap[1] = (caps >> 2) & 1;
  state.cap[2] = (caps >> 3) & 1;
  state.cap[3] = (caps >> 4) & 1;
  state.cap[4] = (caps >> 1) & 1;
  /* The options are asked for only when cap[2] is set. The low two bits must equal 1, so 5 sets
     the option and 3 clears it; a failed query leaves it unchanged. */
  if (state.cap[2] && ResMemKVTGetMemoryOptions(&opts)) state.option = (opts & 3) == 1;
  return 1;
}

uint8_t GetResMemConfig(void) {
  uint32_t mode;
  if (!ResMemKVTQuery(&mode)) return 0;
  /* At most one of the four flags ends up set, because each tests different mode values; modes 0
     and 2 share the first. A mode above 4 clears all four. */
  state.mode[0] = mode == 0 || mode == 2;
  state.mode[1] = mode == 4;
  state.mode[2] = mode == 3;
  state.mode[3] = mode == 1;
  return 1;
}

/* Board numbers and array indexes differ when numbering starts at 1, so numbers from events and
   requests must pass through here first. The index is written only on a match. */
uint8_t FindIndexForCartridgeNumber(uint32_t number, uint8_t *index) {
  for (uint8_t i = 0; i < state.boards && i < RESMEM_BOARDS; i++)
    if (state.board[i].number == number) {
      *index = i;
      return 1;
    }
  return 0;
}

/* Takes a board index, not a board number, so the caller resolves the board first. Module numbers
   start at 1 while indexes start at 0. */
uint8_t FindIndexForDimmNumber(uint8_t board, uint32_t number, uint8_t *index) {
  if (board >= RESMEM_BOARDS) return 0;
  ResMemBoard *b = &state.board[board];
  for (uint8_t i = 0; i < b->sockets && i < RESMEM_MODULES; i++)
    if (b->module[i].number == number) {
      *index = i;
      return 1;
    }
  return 0;
}

/* SMBIOS structures through the services table: without its lookups there are no boards. */
typedef uint8_t (*SmbCountFn)(uint8_t type);
typedef uint8_t (*SmbGetFn)(uint8_t type, uint32_t instance, const uint8_t **out);

static uint8_t smb_get(uint8_t type, uint32_t instance, const uint8_t **out) {
  /* The slot is read at each call, and an empty one gives 0, which callers treat as a missing
     structure. */
  SmbGetFn get = (SmbGetFn)OSPtrs.slot[35];
  return get ? get(type, instance, out) : 0;
}

uint8_t GetCartridgeInfo(void) {
  SmbCountFn count = (SmbCountFn)OSPtrs.slot[34];
  if (!count || !OSPtrs.slot[35] || !zasmsmb_init_SMB_table(INST())) return 0;
  uint8_t n = count(16);
  if (n > RESMEM_BOARDS) {
    OSC_OutErr(LVL_ERROR, "Resilient memory: %d memory boards, the first %d are kept\n", n, RESMEM_BOARDS);
    n = RESMEM_BOARDS;
  }
  state.boards = n;
  state.most = 0;
  const uint8_t *a16;
  uint32_t start = 1;
  /* In SMBIOS, offset 4 of a type 16 structure is its location, and 3 means the system board.
     Numbering then starts at 0 instead of 1. */
  if (smb_get(16, 0, &a16) && a16[4] == 3) start = 0;
  for (uint8_t i = 0; i < n; i++) {
    ResMemBoard *b = &state.board[i];
    if (!state.active) {
      /* While the state is not active only the first board is described, as number 0 and present,
         without asking the ROM. */
      if (i) continue;
      b->number = 0;
      b->present = 1;
    } else {
      b->number = i + start;
      b->present = 0;
      /* Board 0 is not queried and keeps present at 0. GetSocketInfo and GetMemoryCapacities
         therefore let number 0 through whatever its present flag says. */
      if (b->number) {
        uint32_t st;
        uint8_t flags;
        /* A board whose status cannot be read, or is neither 0 nor 4, stays in the table as not
           present and its socket count is not refreshed here. */
        if (!ResMemKVTGetBoardStatus((uint8_t)b->number, &st, &flags)) continue;
        b->flags = flags;
        if (st == 0 || st == 4) b->present = 1;
        else continue;
      }
    }
    b->removed = 0;
    /* The structure must be at least 15 bytes long, because the socket count is the word at
       offsets 13 and 14. */
    if (!smb_get(16, i, &a16) || a16[1] < 15) continue;
    b->max = zrv_le32(a16 + 7);
    b->sockets = zrv_le16(a16 + 13);
    /* The limit keeps later loops over the sockets inside the module array. */
    if (b->sockets > RESMEM_MODULES) {
      OSC_OutErr(LVL_ERROR, "Resilient memory: board %d has %d sockets, the first %d are kept\n", b->number,
                 b->sockets, RESMEM_MODULES);
      b->sockets = RESMEM_MODULES;
    }
    if (b->sockets > state.most) state.most = b->sockets;
  }
  return 1;
}

/* The number is set even without an SMBIOS structure, so FindIndexForDimmNumber still finds the
   socket. The other fields then keep their previous values. The length test covers the speed word,
   which ends at offset 0x16. */
static void fill_module(ResMemModule *m, uint32_t socket, const uint8_t *s) {
  m->number = socket + 1;
  if (!s || s[1] < 0x17) return;
  /* Bit 15 of the SMBIOS size word selects the unit and is masked off here, while the reported
     field keeps the whole word. */
  m->size = zrv_le16(s + 0x0C) & 0x7FFF;
  m->speed = zrv_le16(s + 0x15);
  m->reported = zrv_le16(s + 0x0C);
  m->set = s[0x0F];
  m->form = s[0x0E];
  m->type = s[0x12];
}

uint8_t GetSocketInfo(void) {
  /* The totals are zeroed here and summed up later by GetMemoryCapacities, so a rebuild has to run
     this function first. */
  state.installed = state.role1_total = state.role2_total = 0;
  state.speed = 0;
  for (uint8_t i = 0; i < state.boards; i++) {
    ResMemBoard *b = &state.board[i];
    if (!state.active && i) break;
    if (state.active && !b->present && b->number != 0) continue;
    for (uint32_t k = 0; k < b->sockets; k++) {
      ResMemModule *m = &b->module[k];
      const uint8_t *s = 0;
      /* Type 17 records are counted board by board: with 8 sockets per board, socket index 2 of
         board index 1 is record 10. */
      uint32_t rec = state.active ? i * b->sockets + k : k;
      if (!smb_get(17, rec, &s)) s = 0;
      if (!state.active) {
        /* Without an active handler the ROM is not asked, and a non-zero SMBIOS size alone decides
           whether the module is present. */
        fill_module(m, k, s);
        m->present = m->size != 0;
        continue;
      }
      uint32_t st;
      uint8_t role;
      m->number = k + 1;
      /* A failed query and status 2 both make the socket empty. The test of the status is reached
         only after a successful call, so it never reads an unset value. */
      if (!ResMemKVTGetModuleStatus((uint8_t)b->number, (uint8_t)(k + 1), &st, &role) || st == 2) {
        m->present = 0;
        continue;
      }
      m->present = 1;
      fill_module(m, k, s);
      /* The first present module with a non-zero speed supplies the speed for the whole subsystem. */
      if (!state.speed) state.speed = m->speed;
      uint8_t v;
      /* The valid flag follows the read of byte 14 alone. Bytes 17 and 18 keep their earlier
         values when their own reads fail. */
      m->spd_valid = ResMemKVTReadSPDByte((uint8_t)b->number, (uint8_t)(k + 1), 14, &v);
      if (m->spd_valid) m->spd14 = v;
      if (ResMemKVTReadSPDByte((uint8_t)b->number, (uint8_t)(k + 1), 17, &v)) m->spd17 = v;
      if (ResMemKVTReadSPDByte((uint8_t)b->number, (uint8_t)(k + 1), 18, &v)) m->spd18 = v;
    }
  }
  return 1;
}

/* Adds each present module to its board and to the subsystem totals, then asks the ROM for its
   role to split the sums. Board sums restart at 0 here, but the subsystem totals do not. */
uint8_t GetMemoryCapacities(void) {
  for (uint8_t i = 0; i < state.boards; i++) {
    ResMemBoard *b = &state.board[i];
    if (!b->present && b->number != 0) continue;
    b->total = b->role1 = b->role2 = 0;
    for (uint32_t k = 0; k < b->sockets; k++) {
      ResMemModule *m = &b->module[k];
      if (!m->present) {
        m->role1 = 0;
        continue;
      }
      state.installed += m->size;
      b->total += m->size;
      uint32_t st;
      /* Role starts at 0 because a failed query leaves it untouched. Such a module counts towards
         the installed size but towards neither role. */
      uint8_t role = 0;
      if (state.active) ResMemKVTGetModuleStatus((uint8_t)b->number, (uint8_t)(k + 1), &st, &role);
      if (role == 2) {
        b->role2 += m->size;
        state.role2_total += m->size;
        m->role1 = 0;
      } else if (role == 1) {
        b->role1 += m->size;
        state.role1_total += m->size;
        m->role1 = 1;
      }
    }
  }
  return 1;
}

/* ------------------------------------------------------------------ the handler family */
static uint8_t *mentry(HealthContext *ctx) { return ctx->dt + DT_RESMEM; }

/* Nothing happens unless the entry is configured and the common initialisation succeeds. After
   that the results of the table builders are not checked, so a ROM that lacks a call still leaves
   the handler initialised. */
static void HandlerInitMem(HealthContext *ctx, uint8_t i) {
  uint8_t *e = mentry(ctx);
  if (!(e[CE_HFLAGS] & HF_CONFIGURED) || !OsHndHandlerInitialize(ctx, ctx->resmem.mech, i)) return;
  e[CE_HFLAGS] |= HF_INITIALISED;
  e[CE_STATUS] |= 1;
  /* This must come before the builders: they branch on it and would otherwise describe a single
     board from SMBIOS only. The board table must then exist before the sockets are read, and the
     sockets before the capacities. */
  state.active = 1;
  GetResMemSupportInfo();
  GetResMemConfig();
  GetCartridgeInfo();
  GetSocketInfo();
  GetMemoryCapacities();
  for (uint8_t b = 0; b < RESMEM_BOARDS; b++) state.board[b].event = 0;
}

static void HandlerEnableMem(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)i; (void)a; (void)b; (void)c;
  OSC_OutErr(LVL_FTR, "\n********* ENABLING  RESMEM ************");
  FamEnable(ctx, mentry(ctx), ctx->resmem.mech);
}

static void HandlerDisableMem(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c) {
  (void)a; (void)b; (void)c;
  OSC_OutErr(LVL_FTR, "\n********* DISABLE %d RESMEM ************", i);
  FamDisable(ctx, mentry(ctx), ctx->resmem.mech);
}

/* All events of this family go out under device 96. The repair argument reuses an earlier code
   with flag 0x20, as for codes 3 and 18 when a removed board returns. */
static void log_mem(HealthContext *ctx, uint8_t code, uint8_t arg, uint32_t extra, uint8_t repair) {
  EventDescriptor d;
  zasmw_memzero(&d, sizeof d);
  d.device = 96;
  d.action0 = code;
  if (repair) d.flags = 0x20;
  OsuvlLogEvent(ctx, &d, arg, extra);
}

/* The board argument of a log call: 0 with fewer than two boards. */
static uint8_t board_arg(uint8_t board) { return state.boards < 2 ? 0 : board; }

static uint8_t ReadResMemGPI(HealthContext *ctx) {
  const uint8_t *m = ctx->resmem.mech + MECH_MONITOR;
  if (m[0] != 0x20 || m[1] != 2) return 1; /* no monitor input: every event counts */
  uint8_t gpi = m[2];
  /* Inputs 0 to 31 are in the first status register and higher ones in the second: input 37 is bit
     5 of the second. */
  uint32_t v = gpi < 32 ? OsasmReg32(&ctx->ctrl, R_GPI_STAT_A) : OsasmReg32(&ctx->ctrl, R_GPI_STAT_B);
  uint8_t level = (v >> (gpi & 31)) & 1;
  /* Bit 0x20 of the descriptor's fourth byte marks an inverted input, so the result is 1 when the
     event is asserted at either polarity. */
  return (m[3] & 0x20) ? !level : level;
}

/* Acknowledges the event through the second-interrupt mechanism's scan-chain register. */
static void ResetResMemGPO(HealthContext *ctx) {
  const uint8_t *m = ctx->resmem.mech + MECH_INTR2;
  if (m[0] == 0x20 && m[1] == 4) zasmc_scan_out(ctx, m);
}

/* The order matters: GetSocketInfo refreshes presence and zeroes the totals that
   GetMemoryCapacities then adds to. */
static void rebuild(void) {
  GetSocketInfo();
  GetMemoryCapacities();
}

/* A module event byte: bits 6-7 board, bit 5, bits 0-4 module. */
static void module_event(HealthContext *ctx, uint8_t ev, uint8_t step) {
  /* As an example, 0x45 is board 1, module 5 with the flag clear, and 0x65 is the same module with
     the flag set. */
  uint8_t board = ev >> 6, module = ev & 0x1F, flag = (ev >> 5) & 1, idx;
  uint8_t known = FindIndexForCartridgeNumber(board, &idx);
  if (step == 0) {
    /* An event of the first kind for an unknown board is dropped without a log entry. The other
       two kinds are logged anyway and only skip marking the board. */
    if (!known) return;
    /* With the flag set the code changes and 0x40 is added to the module, so module 5 is logged as
       69 and its error mark is not set. */
    log_mem(ctx, flag ? 13 : 4, board_arg(board), flag ? module + 0x40u : module, 0);
    uint8_t mi;
    if (!flag && FindIndexForDimmNumber(idx, module, &mi)) state.board[idx].module[mi].error = 1;
    state.board[idx].event = 1;
  } else if (step == 1) {
    /* ResMemGetStatus reads this to report code 6 instead of 5, and a later board removal uses it
       to avoid logging code 3 again. */
    state.switchover = 1;
    log_mem(ctx, flag ? 17 : 16, board_arg(board), flag ? module + 0x40u : module, 0);
    log_mem(ctx, 3, board, 0, 0);
    if (known) state.board[idx].event = 1;
    GetMemoryCapacities();
  } else {
    log_mem(ctx, 14, board_arg(board), flag ? 255 : module, 0);
    if (known) state.board[idx].event = 1;
    GetMemoryCapacities();
  }
}

/* Bits 0 to 2 each take their own byte of EBX as a module event, bit 3 takes the top byte as a
   board event, and bit 4 is a removal named in ECX. For example, bits 0x09 with EBX 0x21000045 is
   a module event for board 1, module 5, then memory added on board 1. */
void ResMemProcessEvent(HealthContext *ctx, uint32_t bits, uint32_t ebx, uint32_t ecx, uint32_t edx) {
  for (uint8_t step = 0; step < 3; step++)
    if (bits & (1u << step)) module_event(ctx, (uint8_t)(ebx >> (8 * step)), step);
  uint8_t idx;
  if (bits & 0x8) {
    uint8_t ev = (uint8_t)(ebx >> 24), board = ev & 7, failure = (ev >> 3) & 3, added = (ev >> 5) & 1;
    log_mem(ctx, 1, board, 0, 0);
    if (FindIndexForCartridgeNumber(board, &idx)) {
      ResMemBoard *b = &state.board[idx];
      b->event = 0;
      if (failure) {
        b->failed = 1;
        log_mem(ctx, 18, 255, 0, 0);
        b->event = 3;
      } else if (!added) {
        /* Only a board earlier marked as removed closes the switch-over and its own failure with
           repair events. A board that was never removed is just marked present. */
        if (b->removed) {
          state.switchover = 0;
          log_mem(ctx, 3, board, 0, 1);
          if (b->failed) {
            b->failed = 0;
            log_mem(ctx, 18, board, 0, 1);
          }
        }
        b->present = 1;
        b->removed = 0;
      }
    }
    if (added) {
      ResMemAdded *a = &state.added;
      /* Both halves of ECX count megabytes, and the end includes its whole last megabyte. ECX
         0x17FF1000 runs from 0x100000000 to 0x17FFFFFFF, which is 2 GB. The cast to 64 bits must
         come before the shift, or the start would be lost. */
      a->start1 = (uint64_t)(ecx & 0xFFFF) << 20;
      a->end1 = ((uint64_t)(ecx >> 16) << 20) + 0xFFFFF;
      a->size1 = a->end1 - a->start1 + 1;
      /* An event without a second range clears it, so it never counts twice. */
      if (edx) {
        a->start2 = (uint64_t)(edx & 0xFFFF) << 20;
        a->end2 = ((uint64_t)(edx >> 16) << 20) + 0xFFFFF;
        a->size2 = a->end2 - a->start2 + 1;
        a->second = 1;
      } else {
        a->start2 = a->end2 = a->size2 = 0;
        a->second = 0;
      }
      typedef int (*AddFn)(void *);
      AddFn add = (AddFn)OSPtrs.slot[37];
      /* The total changes only when a handler is installed in the slot and returns non-zero; the
         event is logged either way. */
      if (add && add(a)) a->total = a->size1 + (a->second ? a->size2 : 0);
      log_mem(ctx, 19, board, 255, 0);
    }
    /* Runs after the present flag has been updated, so that the modules of a returned board are
       read again. */
    rebuild();
  }
  if (bits & 0x10) {
    uint8_t board = (uint8_t)(ecx & 7);
    log_mem(ctx, 2, board, 0, 0);
    if (FindIndexForCartridgeNumber(board, &idx)) {
      /* Code 3 is logged once per switch-over: if a module event already announced it, the removal
         adds only code 2. */
      if (!state.switchover) {
        state.switchover = 1;
        log_mem(ctx, 3, board, 0, 0);
      }
      state.board[idx].present = 0;
      /* The next board event checks this mark to tell a returning board from one that never left. */
      state.board[idx].removed = 1;
    }
    rebuild();
  }
}

static void HandlerProcessMemEvent(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  d->result = 1;
  RomRegs r;
  /* The event is fetched before the input is tested. If either step says no, nothing is processed
     and the acknowledgement is not sent. */
  if (!ResMemKVTGetEvent(&r) || !ReadResMemGPI(ctx)) return;
  ResMemProcessEvent(ctx, (uint32_t)r.eax, (uint32_t)r.ebx, (uint32_t)r.ecx, (uint32_t)r.edx);
  ResetResMemGPO(ctx);
}

static void InsrtMemFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  t->init = HandlerInitMem;
  t->enable = HandlerEnableMem;
  t->disable = HandlerDisableMem;
  t->process = HandlerProcessMemEvent;
}

uint8_t HandlerInsrtMem(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  static const InstallerSet set = {InsrtMemFuncs, InsrtMemFuncs, InsrtMemFuncs, 0};
  /* Clearing the state also drops the active flag, so board and module requests are refused until
     HandlerInitMem succeeds. */
  zasmw_memzero(&state, sizeof state);
  return OsHndHandlerInsrt(ctx, ctx->resmem.mech, index, tmpl, &set);
}

uint8_t ResMemOnlineSpareMemorySwitchover(uint32_t location) {
  uint32_t mode, status;
  /* The mode is read live and only 0 is accepted, although GetResMemConfig treats 0 and 2 alike.
     The subsystem must also report status 2, otherwise no switch-over call is made. */
  if (!ResMemKVTQuery(&mode) || mode != 0) return 0;
  if (!ResMemKVTGetSubsystemStatus(&status) || status != 2) return 0;
  return ResMemKVTPerformSwitchover(location);
}

/* ------------------------------------------------------------------ reply records */
uint8_t ResMemGetConfig(HealthContext *ctx, uint8_t *r) {
  (void)ctx;
  /* Offsets that are not written below stay zero. The wipe also removes the board and module
     numbers ResMemReply stored, because this record has none. */
  zasmw_memzero(r, 100);
  zrv_put_le32(r + 0, state.most);
  zrv_put_le32(r + 4, state.boards);
  zrv_put_le32(r + 8, state.cap[1] || state.cap[2]);
  zrv_put_le32(r + 16, state.cap[0]);
  zrv_put_le32(r + 20, state.cap[3]);
  zrv_put_le32(r + 28, state.mode[0]);
  zrv_put_le32(r + 32, state.mode[1]);
  zrv_put_le32(r + 36, state.cap[2]);
  zrv_put_le32(r + 40, state.option);
  zrv_put_le32(r + 84, state.active);
  zrv_put_le32(r + 88, state.active ? state.mode[3] : 0);
  zrv_put_le32(r + 92, state.cap[4]);
  zrv_put_le32(r + 96, state.mode[2]);
  return 0;
}

/* Clears a reply record, keeping the board number (and the module number) the caller put in. */
static void reply_start(uint8_t *r, uint32_t size, uint8_t with_module) {
  /* Both numbers must be read before the wipe, since they lie inside the record being cleared. */
  uint32_t board = zrv_le32(r), module = zrv_le32(r + 4);
  zasmw_memzero(r, size);
  zrv_put_le32(r, board);
  if (with_module) zrv_put_le32(r + 4, module);
}

static uint8_t status_bit_set(HealthContext *ctx) { return (ctx->kvt_status & KVT_BIT_RESMEM) != 0; }

uint8_t ResMemGetStatus(HealthContext *ctx, uint8_t *r) {
  zasmw_memzero(r, 24);
  uint32_t status = 0, code = 0;
  if (state.active) {
    if (!ResMemKVTGetSubsystemStatus(&status)) return 1;
    /* The ROM status is combined with the stored mode: status 2 gives 8 with mode[0], but with
       mode[1] it gives 6 after a switch-over and 5 before. With no mode flag set, statuses 1 to 3
       give 0. */
    if (status == 0) code = 11;
    else if (status == 1) code = state.mode[0] ? 7 : (state.mode[1] || state.mode[2]) ? 5 : 0;
    else if (status == 2 || status == 3)
      code = state.mode[0] ? 8 : (state.mode[1] || state.mode[2]) ? (state.switchover ? 6 : 5) : 0;
    zrv_put_le32(r + 4, state.speed);
    zrv_put_le32(r + 8, state.role1_total);
    zrv_put_le32(r + 12, state.role2_total);
    zrv_put_le32(r + 16, state.installed);
  } else if (status_bit_set(ctx)) {
    uint32_t mode = 0;
    /* The mode is asked from the ROM here because the stored mode flags are filled only when the
       handler is initialised. */
    if (!ResMemKVTGetSubsystemStatus(&status) || !ResMemKVTQuery(&mode)) return 1;
    if (mode == 0) code = (status == 1 || status == 3) ? 8 : 7;
    else if (mode == 1) code = 4;
    zrv_put_le32(r + 4, 133);
  }
  zrv_put_le32(r, code);
  return 0;
}

static ResMemBoard *board_of(const uint8_t *r) {
  uint8_t idx;
  if (!state.active || !FindIndexForCartridgeNumber(zrv_le32(r), &idx)) return 0;
  return &state.board[idx];
}

uint8_t ResMemGetCartridgeConfig(HealthContext *ctx, uint8_t *r) {
  (void)ctx;
  reply_start(r, 152, 0);
  ResMemBoard *b = board_of(r);
  if (!b) return 1;
  zrv_put_le32(r + 4, b->sockets);
  zrv_put_le32(r + 140, b->role1);
  zrv_put_le32(r + 144, b->role2);
  zrv_put_le32(r + 148, b->total);
  return 0;
}

uint8_t ResMemGetCartridgeStatus(HealthContext *ctx, uint8_t *r) {
  (void)ctx;
  uint32_t number = zrv_le32(r);
  reply_start(r, 60, 0);
  /* The record always ends in four 0xFF bytes. */
  r[56] = r[57] = r[58] = r[59] = 0xFF;
  ResMemBoard *b = board_of(r);
  if (!b) return 1;
  uint32_t st;
  uint8_t flags;
  if (!ResMemKVTGetBoardStatus((uint8_t)number, &st, &flags)) return 1;
  /* ROM statuses 0 and 4, the two GetCartridgeInfo accepts as present, become 2. Status 2 becomes
     0 and the rest become 3. */
  zrv_put_le32(r + 4, (st == 0 || st == 4) ? 2 : st == 2 ? 0 : 3);
  zrv_put_le32(r + 8, state.mode[2] && !(flags & 2));
  zrv_put_le32(r + 12, b->event);
  zrv_put_le32(r + 16, flags & 1);
  return 0;
}

/* Resolves the board first and then the module within it. The board pointer is set only when both
   are found, so callers must test the result before using it. */
static ResMemModule *module_of(const uint8_t *r, ResMemBoard **bp) {
  uint8_t bi, mi;
  if (!state.active || !FindIndexForCartridgeNumber(zrv_le32(r), &bi)) return 0;
  if (!FindIndexForDimmNumber(bi, zrv_le32(r + 4), &mi)) return 0;
  *bp = &state.board[bi];
  return &state.board[bi].module[mi];
}

uint8_t ResMemGetDimmConfig(HealthContext *ctx, uint8_t *r) {
  (void)ctx;
  reply_start(r, 382, 1);
  ResMemBoard *b;
  ResMemModule *m = module_of(r, &b);
  if (!m) return 1;
  zrv_put_le32(r + 12, m->present);
  zrv_put_le32(r + 54, m->form);
  zrv_put_le32(r + 58, m->type);
  zrv_put_le32(r + 62, m->size);
  zrv_put_le32(r + 66, m->speed);
  zrv_put_le32(r + 78, m->reported);
  zrv_put_le32(r + 122, m->spd_valid);
  /* When byte 14 could not be read, these three fields stay zero in the reply instead of showing
     old values. */
  if (m->spd_valid) {
    zrv_put_le32(r + 74, m->spd17);
    zrv_put_le32(r + 82, m->spd14);
    zrv_put_le32(r + 86, m->spd18);
  }
  return 0;
}

uint8_t ResMemGetDimmStatus(HealthContext *ctx, uint8_t *r) {
  (void)ctx;
  uint32_t board = zrv_le32(r), module = zrv_le32(r + 4);
  reply_start(r, 56, 1);
  ResMemBoard *b;
  ResMemModule *m = module_of(r, &b);
  if (!m) return 1;
  uint32_t st;
  uint8_t role;
  if (!ResMemKVTGetModuleStatus((uint8_t)board, (uint8_t)module, &st, &role)) return 1;
  zrv_put_le32(r + 8, m->set);
  uint32_t cond = 0;
  /* Status 0 with role 1 gives 2 and with role 2 gives 1; statuses 4 and 5 give 9 whatever the
     role. Anything else stays 0. */
  if (st == 0 && role == 1) cond = 2;
  else if (st == 0 && role == 2) cond = 1;
  else if (st == 4 || st == 5) cond = 9;
  /* A status request also updates the stored table: the present flag changed here is what
     GetMemoryCapacities and the next configuration reply will use. */
  if (st == 2) m->present = 0;
  if (cond) m->present = 1;
  zrv_put_le32(r + 12, cond);
  return 0;
}

/* Data-table items 1700-1707: the reply of `id` for the board and module the request names, in
 * `out` (room for the largest reply); its length, or 0 when refused. */
uint32_t ResMemReply(HealthContext *ctx, uint16_t id, uint8_t board, uint8_t module, uint8_t *out) {
  static const struct {
    uint16_t id;
    uint16_t size;
    uint8_t (*fill)(HealthContext *, uint8_t *);
  } rows[] = {{1700, 100, ResMemGetConfig},          {1701, 24, ResMemGetStatus},
              {1702, 152, ResMemGetCartridgeConfig}, {1705, 60, ResMemGetCartridgeStatus},
              {1706, 382, ResMemGetDimmConfig},      {1707, 56, ResMemGetDimmStatus}};
  /* Identifiers without a row, such as 1703 and 1704, fall through to the final 0. */
  for (uint32_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
    if (rows[i].id != id) continue;
    zasmw_memzero(out, rows[i].size);
    zrv_put_le32(out, board);
    zrv_put_le32(out + 4, module);
    /* The fillers return non-zero for a refusal, which becomes length 0 here. By then the output
       buffer has already been overwritten. */
    return rows[i].fill(ctx, out) ? 0 : rows[i].size;
  }
  return 0;
}
