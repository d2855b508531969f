/* NMI and machine-check entry points: the NMI source the system ROM reports, one management-log
 * event and one message per NMI, and the ASR actions an NMI demands. These paths run in exception
 * context: they take no lock (ROM calls skip the ROM lock while the NMI-context flag is set) and
 * allocate nothing. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_events.h"
#include "zasm_recovery.h"
#include "zasm_rom.h"
#include "zasm_services.h"

/* How a row's event data is filled from the source record. */
enum {
  /* ND_PROC stores bytes 5 and 4 and then the type; ND_U32 stores bytes 4 to 7 as one
     little-endian number. */
  ND_NONE, ND_SLOT_MODULE, ND_BYTE7, ND_PROC, ND_ASR, ND_PCI, ND_BYTE4, ND_BYTE6, ND_U32,
  ND_RAW_TYPE
};
/* What a row's message takes before the date: nothing, byte 7 (slot), byte 7 + 1 (CPU), the
 * PCI address, the u32 of bytes 4-7. */
enum { NM_DATE, NM_SLOT, NM_CPU, NM_PCI, NM_U32, NM_PLAIN };

/* After the type come event class, code and record length, then the two fill rules, the result and
   the message. The length includes 28 bytes ahead of the data: 35 for PCI covers seven data bytes,
   28 covers none. Class 0 means a message without an event. The format string must take exactly
   the arguments its NM_ value supplies, because zasmc_log_nmi_error passes them unchecked. */
const NmiRow zasmc_nmi_table[] = {
    {1, 3, 2, 32, ND_SLOT_MODULE, NM_DATE, 2,
     "NMI - Uncorrectable memory error - Hour %d - %d/%d/%d\nSlot:  %d   Module  %d"},
    {2, 7, 1, 32, ND_BYTE7, NM_SLOT, 2, "NMI - Expansion bus master timeout (Slot %d) Hour %d - %d/%d/%d\n"},
    {3, 7, 2, 32, ND_NONE, NM_DATE, 2, "NMI - Expansion bus slave timeout - Hour %d - %d/%d/%d\n"},
    {4, 7, 3, 32, ND_NONE, NM_DATE, 2, "NMI - Expansion board error - Hour %d - %d/%d/%d\n"},
    {5, 7, 4, 32, ND_NONE, NM_DATE, 2, "NMI - Expansion bus arbitration error - Hour %d - %d/%d/%d\n"},
    {6, 14, 1, 32, ND_NONE, NM_CPU, 2, "NMI - Processor cache parity error (CPU %d) Hour %d - %d/%d/%d\n"},
    {7, 5, 2, 32, ND_PROC, NM_CPU, 2, "NMI - Processor parity error (CPU %d) Hour %d - %d/%d/%d\n"},
    {8, 0, 0, 0, ND_NONE, NM_DATE, 2, "NMI - System concurrency error - Hour %d - %d/%d/%d\n"},
    {14, 5, 2, 32, ND_PROC, NM_CPU, 2, "NMI - Processor internal error 1 (CPU %d) Hour %d - %d/%d/%d"},
    {15, 5, 2, 32, ND_PROC, NM_CPU, 2, "NMI - Processor address error 1 (CPU %d) Hour %d - %d/%d/%d"},
    {16, 5, 2, 32, ND_PROC, NM_CPU, 2, "NMI - Processor internal error 2 (CPU %d) Hour %d - %d/%d/%d"},
    {17, 5, 2, 32, ND_PROC, NM_CPU, 2, "NMI - Processor address error 2 (CPU %d) Hour %d - %d/%d/%d\n"},
    {18, 5, 2, 32, ND_PROC, NM_CPU, 2, "NMI - Processor local error (CPU %d) Hour %d - %d/%d/%d"},
    {19, 0, 0, 0, ND_NONE, NM_CPU, 2, "NMI - Failsafe timer expiration (CPU %d) Hour %d - %d/%d/%d\n"},
    {20, 0, 0, 0, ND_NONE, NM_CPU, 2, "NMI - Software generated interrupt (CPU %d) Hour %d - %d/%d/%d"},
    {27, 13, 2, 71, ND_ASR, NM_DATE, 1,
     "NMI - Automatic Server Recovery timer expiration - Hour %d - %d/%d/%d\n"},
    {32, 8, 1, 35, ND_PCI, NM_PCI, 2, "NMI - PCI Bus parity error (Bus %d, dev %d, func %d) Hour %d - %d/%d/%d\n"},
    {35, 6, 1, 32, ND_BYTE4, NM_DATE, 2, "NMI (BERR) - Data Parity Error  - Hour %d - %d/%d/%d\n"},
    {38, 4, 1, 29, ND_BYTE6, NM_DATE, 2, "NMI - System Tag RAM failure - Hour %d - %d/%d/%d\n"},
    {39, 14, 4, 28, ND_NONE, NM_DATE, 2, "NMI - Dump Switch has been pressed - Hour %d - %d/%d/%d\n"},
    {40, 6, 2, 32, ND_U32, NM_U32, 2, "NMI - Intermodule Bus Error (0x%x) Hour %d - %d/%d/%d\n"},
    {42, 14, 6, 28, ND_NONE, NM_DATE, 2, "NMI - Virtual Dump Switch has been pressed - Hour %d - %d/%d/%d\n"},
    {255, 20, 1, 32, ND_NONE, NM_PLAIN, 0, "Unrecoverable Non-Maskable Interrupt (NMI) error\n"},
};
const uint32_t zasmc_nmi_rows = sizeof zasmc_nmi_table / sizeof zasmc_nmi_table[0];

/* Its message prints the raw type byte, since NM_U32 passes the full number for type 40 alone. */
static const NmiRow unknown_row = {0, 20, 1, 30, ND_RAW_TYPE, NM_U32, 0,
                                   "Unknown Non-Maskable Interrupt (NMI) error (0x%x) Hour %d - %d/%d/%d\n"};

/* The date is packed across bytes 1 to 3, with day and year each split over two of them. Bytes
   0xAE, 0xDA, 0x05 give hour 14, day 5 + 16 = 21, month 6 and year 3 + 20 = 23, which becomes
   2023; a year of 98 becomes 1998. */
void zasmc_nmi_date(const uint8_t *src, uint32_t *hour, uint32_t *day, uint32_t *month,
                    uint32_t *year) {
  *hour = src[1] & 0x1F;
  *day = (uint32_t)(src[1] >> 5) | ((uint32_t)(src[2] & 3) << 3);
  *month = (src[2] >> 2) & 0xF;
  *year = (uint32_t)(src[2] >> 6) | ((uint32_t)(src[3] & 0x1F) << 2);
  /* Only a dated record gets its century. */
  if (*day) *year += *year >= 98 ? 1900u : 2000u;
}

/* Never returns null: a type without a row gets unknown_row, so callers need no check. */
const NmiRow *zasmc_nmi_row(uint8_t type) {
  for (uint32_t i = 0; i < zasmc_nmi_rows; i++)
    if (zasmc_nmi_table[i].type == type) return &zasmc_nmi_table[i];
  return &unknown_row;
}

/* Returns 0 when the record was filled, and 1 when the call was not taken or came back with carry
   set. This is the reverse of the KVT functions, where 1 is success. */
uint8_t zasmc_get_nmi_source(uint8_t *record, ZasmInstance *inst) {
  (void)inst;
  RomRegs r;
  zasmw_memzero(record, 8);
  zasmw_memzero(&r, sizeof r);
  r.eax = 0xD8A3;
  r.ebx = 0x2000;
  /* The ROM writes its eight-byte record straight to this address. */
  r.esi = (uintptr_t)record;
  if (OSC_MakeRomCall(&r, NULLP, 1)) return 1;
  return (uint8_t)(r.eflags & 1u);
}

/* Stops the ASR timer after a dump switch: the dump may take longer than the timeout. */
static void stop_asr_timer(ZasmInstance *inst) {
  /* Without a register base there is nothing to write to, and the timer is left as it is. */
  if (!inst->io_base) return;
  zasmw_write_byte(inst->io_base + R_ASR_HOLD, 1, inst);
  OSC_OutErr(LVL_NOTICE, "The ASR Timer has been disabled.\n");
}

/* Sends subfunction 1 with the given value. led_value matters for action 0 alone, where it names
   the counter to lower; action 1 or 2 raises one and action 4 skips the LED. */
uint8_t zasmc_kvt_report(HealthContext *ctx, uint8_t kind, uint8_t function, uint32_t value,
                         uint8_t action, uint32_t led_value) {
  KvtRequest q;
  zasmw_memzero(&q, sizeof q);
  q.kind = kind;
  q.function = function;
  q.sub = 1;
  q.value = value;
  return KvtSetState(&q, ctx, action, led_value);
}

/* Needs at least 19 message bytes. Byte 15 says which masks apply: 1 the AND mask, 2 the OR value,
   3 both. The request lives on this stack frame, so it must not be kept beyond the call. */
uint8_t zasmc_scan_out(HealthContext *ctx, const uint8_t *m) {
  SyncRequest r;
  zasmw_memzero(&r, sizeof r);
  r.kind = SYNC_SCAN_OUT;
  r.offset = m[16];
  r.and_mask = m[17];
  r.or_value = m[18];
  r.apply_and = m[15] & 1;
  r.apply_or = (m[15] >> 1) & 1;
  r.ctrl = &ctx->ctrl;
  r.ctx = ctx;
  return OSC_SyncFuncCall(&r);
}

/* Marks a failing memory module through the ROM utility (once per module). */
static void mark_memory(HealthContext *ctx, uint32_t value) {
  /* Kind 1 hands all four bytes to the ROM; action 2 raises the failed count and may switch the
     LED to failed. */
  if (ctx->kvt_status & KVT_BIT_MEMORY) zasmc_kvt_report(ctx, 1, 5, value, 2, value);
}

uint8_t zasmc_log_nmi_error(uint8_t *src, ZasmInstance *inst) {
  /* Once an ASR shutdown is under way, further NMIs return 1 without an event or message. */
  if (inst->flags & ZASM_F_ASR_SHUTDOWN) return 1;
  HealthContext *ctx = inst->ctx;
  uint32_t hour, day, month, year;
  zasmc_nmi_date(src, &hour, &day, &month, &year);
  /* The top bit is not part of the type: 0x81 is looked up as 1. 255 would turn into 127, so the
     next line restores it. */
  uint8_t type = src[0] & 0x7F;
  if (src[0] == 255) type = 255;
  const NmiRow *row = zasmc_nmi_row(type);
  uint8_t result = row->result;
  uint32_t u32 = zrv_le32(src + 4);
  /* Byte 7 is the bus; byte 6 holds device and function. With 0x1A in byte 6 and 2 in byte 7, this
     is bus 2, device 3, function 2. */
  uint8_t bus = (uint8_t)(u32 >> 24), dev = (u32 >> 19) & 0x1F, fn = (u32 >> 16) & 7;
  /* Copied out of the constant row because the PCI case may replace them. */
  uint16_t cls = row->cls, code = row->code, len = row->length;
  uint8_t data[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const char *msg = row->message;
  int level = LVL_CRIT;
  switch (row->data) {
  case ND_SLOT_MODULE: data[0] = src[4]; data[1] = src[5]; break;
  case ND_BYTE7: data[0] = src[7]; break;
  case ND_PROC: data[0] = src[5]; data[1] = src[4]; data[2] = type; break;
  case ND_BYTE4: data[0] = src[4]; break;
  case ND_BYTE6: data[0] = src[6]; break;
  case ND_U32: zrv_put_le32(data, u32); break;
  case ND_RAW_TYPE: data[0] = src[0]; break;
  case ND_PCI: {
    /* A nonzero answer turns the parity error into a slot power loss. 131 gives event code 5 and
       slot 3, 67 gives code 7 and slot 3. */
    int code_hp = zasmw_pci_hotplug_nmi(inst);
    data[0] = 1;
    if (code_hp) {
      /* A slot lost its power: the glue names the slot. */
      cls = 9;
      len = 32;
      code = code_hp > 128 ? 5 : 7;
      data[3] = (uint8_t)(code_hp > 128 ? code_hp - 128 : code_hp - 64);
      msg = "NMI - Unexpected Slot Power Loss (Bus %d, dev %d, func %d) Hour %d - %d/%d/%d\n";
    } else {
      data[4] = bus; data[5] = dev; data[6] = fn;
    }
    break;
  }
  default: break;
  }
  /* Both BERR texts take the same arguments, so swapping the message needs no other change. */
  if (type == 35 && !(src[4] & 1)) msg = "NMI (BERR) - Address Parity Error  - Hour %d - %d/%d/%d\n";
  if (type == 27) level = LVL_ERROR;

  if (cls && ctx) {
    uint8_t rec[256];
    /* Event data starts at byte 28. The ASR text takes 30 bytes with its terminator and ends at
       58, within that row's length of 71. */
    zasmevt_new_record(rec, len, 15, cls, code);
    if (row->data == ND_ASR)
      zasmw_memcpy(rec + 28, " (zasm device driver alerted)", 30);
    else
      zasmw_memcpy(rec + 28, data, sizeof data);
    OsuvlRedirectUVLEvent(ctx, rec, 447, 0);
  }

  switch (row->args) {
  case NM_SLOT: OSC_OutErr(level, msg, src[7], hour, month, day, year); break;
  /* The record counts processors from 0, the message from 1. */
  case NM_CPU: OSC_OutErr(level, msg, src[7] + 1, hour, month, day, year); break;
  case NM_PCI: OSC_OutErr(level, msg, bus, dev, fn, hour, month, day, year); break;
  case NM_U32: OSC_OutErr(level, msg, type == 40 ? u32 : src[0], hour, month, day, year); break;
  case NM_PLAIN: OSC_OutErr(level, msg); break;
  default:
    /* Only the memory message has slot and module, and it takes them after the date. */
    if (type == 1) OSC_OutErr(level, msg, hour, month, day, year, src[4], src[5]);
    else OSC_OutErr(level, msg, hour, month, day, year);
    break;
  }

  if (type == 1 && ctx) mark_memory(ctx, u32);
  if (type == 39 || type == 42) stop_asr_timer(inst);
  if (type == 27 && ctx) {
    /* An exact comparison, not a bit test: options holding any further bit take the shutdown
       branch. Either branch replaces the row's result, with 2 for the dump and 1 for the shutdown. */
    if (inst->options == 1) {
      HandlerAsrAccelerate(ctx, 0, 300);
      OSC_OutErr(LVL_CRIT, "ASR is configured to perform a System Dump!Hour %d - %d/%d/%d\n", hour,
                 month, day, year);
      result = 2;
    } else {
      HandlerAsrAccelerate(ctx, 0, 180);
      /* Reason and count are in place before the shutdown request, which is handed the same
         instance. */
      inst->shutdown_reason = 244;
      inst->shutdown_count++;
      (void)OSC_ShutdownRequiredNow(inst);
      result = 1;
    }
  }
  return result;
}

/* Sets the NMI-context flag around the source query and the logging, and clears it at the end only
   if this call set it. */
uint8_t zasmc_common_nmi_hndlr(ZasmInstance *inst) {
  uint32_t was = inst->flags & ZASM_F_NMI;
  inst->flags |= ZASM_F_NMI;
  uint8_t src[8];
  if (zasmc_get_nmi_source(src, inst)) {
    /* With no usable source the record is wiped, dropping anything partly written, and type 255
       selects the undated "Unrecoverable" message. */
    zasmw_memzero(src, 8);
    src[0] = 255;
  }
  /* On PC hardware, bit 7 written to port 0x70 masks further NMIs while this one is being logged. */
  zasmw_write_byte(0x70, 0x80, inst);
  uint8_t rc = zasmc_log_nmi_error(src, inst);
  /* Back out of exception context: later calls take the ROM lock again and unload releases. */
  if (!was) inst->flags &= ~ZASM_F_NMI;
  return rc;
}
