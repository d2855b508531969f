/* ROM-utility (KVT) requests: the request descriptor's register loading, the answer's checks, the
 * support probe of the controller set-up and the health LED's condition counters. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_rom.h"
#include "zasm_services.h"

/* Turns a KvtRequest into ROM registers, sends it and judges the answer. kvt_send is the common
   path: KvtSetRegisterValues loads, OSC_KVTRequest calls, KvtCheckReturnCode decides, and the
   wrappers copy AL, AH or ECX back into the request. OsasmInitKVTStatusBits has to run first,
   because LED and enclosure work depends on the bits it leaves in kvt_status. State changes also
   move led_degraded and led_failed, which pick what the LED shows. */
#define KVT_FN_LED 6
#define KVT_LED_NORMAL 1
#define KVT_LED_DEGRADED 2
#define KVT_LED_FAILED 3
#define KVT_LED_READ 4
#define KVT_LED_UNKNOWN 7

/* The kind picks what goes into EBX. Function 4 with sub 1 gives EAX 0x0401, so AH carries the
   function and AL the subfunction. */
void KvtSetRegisterValues(RomRegs *r, const KvtRequest *q) {
  OSC_memzero(r, sizeof *r);
  switch (q->kind) {
  case 1:
    r->ebx = q->value;
    break;
  case 3:
    /* The low byte counts only when the second byte is nonzero: 0x0105 loads 5, 0x0005 leaves EBX
       at 0. */
    if ((q->value >> 8) & 0xFF) r->ebx = q->value & 0xFF;
    break;
  case 4:
    r->ebx = q->value & 0xFF;
    break;
  case 2: case 5: case 7: case 8:
    break;
  default:
    OSC_OutErr(LVL_ERROR, "KVT - No such KVT call");
    return;
  }
  r->eax = ((uintptr_t)q->function << 8) | q->sub;
}

uint8_t KvtCheckReturnCode(const RomRegs *r, uint32_t fn_sub) {
  /* With carry set the request has failed whatever AH holds, and nothing is logged. */
  if (CARRY(r)) return 0;
  uint8_t fn = (uint8_t)(fn_sub >> 8), sub = (uint8_t)fn_sub;
  switch (AH(r)) {
  case 0: return 1;
  case 1: OSC_OutErr(LVL_ERROR, "KVT - Unknown Function: 0x%x", fn); return 0;
  case 2: OSC_OutErr(LVL_ERROR, "KVT - Unknown SubFunction: 0x%x\n(Function: 0x%x)", sub, fn); return 0;
  case 3:
    OSC_OutErr(LVL_ERROR, "KVT - Operation Failed.\nFunction:    0x%x\nSubfunction: 0x%x", fn, sub);
    return 0;
  default: OSC_OutErr(LVL_ERROR, "KVT - Unknown Status Returned: 0x%x", AH(r)); return 0;
  }
}

/* Sends a request: 1 when the ROM was reached and answered success. */
static uint8_t kvt_send(KvtRequest *q, RomRegs *r) {
  KvtSetRegisterValues(r, q);
  if (!OSC_KVTRequest(r)) return 0;
  return KvtCheckReturnCode(r, ((uint32_t)q->function << 8) | q->sub);
}

uint8_t KvtCallIsSupported(RomRegs *r) {
  /* Saved before the call, which replaces AH with a status. Functions 4 and 5 still count as
     supported after a carry unless AH is 1, unknown function. */
  uint8_t fn = AH(r);
  if (!OSC_KVTRequest(r)) return 0;
  if (!CARRY(r)) return 1;
  return (fn == 4 || fn == 5) && AH(r) != 1;
}

uint8_t KvtIHLEDGetState(KvtRequest *q) {
  RomRegs r;
  q->kind = 2;
  if (!kvt_send(q, &r)) return KVT_LED_UNKNOWN;
  return AL(&r);
}

uint8_t KvtIHLEDSetState(KvtRequest *q) {
  RomRegs r;
  q->kind = 2;
  return kvt_send(q, &r);
}

static uint8_t led_set(uint8_t sub) {
  KvtRequest q;
  OSC_memzero(&q, sizeof q);
  q.function = KVT_FN_LED;
  q.sub = sub;
  return KvtIHLEDSetState(&q);
}

/* The LED reads back on another scale than it is set: a read gives 1 for degraded and 2 for
   failed, while the set subfunctions are 2 and 3. If the read fails, no counter moves. */
uint8_t KvtIHLEDCheckState(HealthContext *ctx, uint8_t action, uint32_t value) {
  KvtRequest q;
  OSC_memzero(&q, sizeof q);
  q.function = KVT_FN_LED;
  q.sub = KVT_LED_READ;
  uint8_t shown = KvtIHLEDGetState(&q);
  if (shown == KVT_LED_UNKNOWN) return 0;
  switch (action) {
  case 0:
    if (value == 2 && ctx->led_failed > 0) ctx->led_failed--;
    if (value == 1 && ctx->led_degraded > 0) ctx->led_degraded--;
    /* Failed outranks degraded, and normal returns only when both counters are zero. */
    if (ctx->led_failed > 0) return led_set(KVT_LED_FAILED);
    if (ctx->led_degraded > 0) return led_set(KVT_LED_DEGRADED);
    return led_set(KVT_LED_NORMAL);
  case 1:
    ctx->led_degraded++;
    if (shown == 1 || shown == 2) return 1;
    return led_set(KVT_LED_DEGRADED);
  case 2:
    ctx->led_failed++;
    if (shown == 2) return 1;
    return led_set(KVT_LED_FAILED);
  default:
    return 1;
  }
}

uint8_t KvtSetState(KvtRequest *q, HealthContext *ctx, uint8_t action, uint32_t value) {
  RomRegs r;
  uint8_t ok = kvt_send(q, &r);
  if (ok) {
    if (q->sub == 4) q->result = AL(&r);
    q->status = AH(&r);
    /* Action 4 leaves the LED alone. Otherwise the LED's outcome becomes the return value,
       although the request itself succeeded. */
    if (action != 4 && (ctx->kvt_status & KVT_BIT_LED)) return KvtIHLEDCheckState(ctx, action, value);
  }
  return ok;
}

uint8_t KvtGetState(KvtRequest *q) {
  RomRegs r;
  uint8_t ok = kvt_send(q, &r);
  /* Stored on failure too, so result means something only when 1 is returned. */
  q->result = AL(&r);
  return ok;
}

uint8_t KvtGetProcessorInfo(KvtRequest *q) {
  RomRegs r;
  q->kind = 7;
  uint8_t ok = kvt_send(q, &r);
  q->status = AH(&r);
  if (ok && (q->sub == 1 || q->sub == 2 || q->sub == 4)) q->value = (uint32_t)r.ecx;
  return ok;
}

uint8_t KvtMakeEnclosureCall(KvtRequest *q) {
  RomRegs r;
  q->kind = 8;
  uint8_t ok = kvt_send(q, &r);
  q->status = AH(&r);
  /* Only the low byte is replaced: value 0x1234 with AL 5 becomes 0x1205. */
  if (ok && q->sub == 4) q->value = (q->value & ~0xFFu) | AL(&r);
  return ok;
}

/* The support probe of the controller set-up: which function answers, kept as status bits. */
static const struct { uint8_t fn, sub, bit; } kvt_probes[] = {
    {5, 4, 3}, {1, 4, 8}, {3, 4, 0}, {2, 3, 5}, {4, 4, 4}, {7, 4, 9}, {8, 4, 10}, {6, 4, 1},
};

void OsasmInitKVTStatusBits(HealthContext *ctx) {
  RomRegs r;
  ctx->kvt_status = 0;
  for (uint32_t i = 0; i < sizeof kvt_probes / sizeof kvt_probes[0]; i++) {
    /* Cleared on each pass so no earlier answer leaks into a request. After the loop r still holds
       the last row's answer, so the LED row must stay last in the table. */
    OSC_memzero(&r, sizeof r);
    r.eax = ((uintptr_t)kvt_probes[i].fn << 8) | kvt_probes[i].sub;
    if (KvtCallIsSupported(&r)) ctx->kvt_status |= (uint16_t)(1u << kvt_probes[i].bit);
  }
  /* The last probe read the health LED: seed the counters with what it shows. */
  if (ctx->kvt_status & KVT_BIT_LED) {
    if (AL(&r) == 1) ctx->led_degraded++;
    else if (AL(&r) == 2) ctx->led_failed++;
  }
}

void OsasmEnclosureCall(HealthContext *ctx, uint8_t sub) {
  if (!(ctx->kvt_status & KVT_BIT_ENCLOSURE)) return;
  KvtRequest q;
  OSC_memzero(&q, sizeof q);
  q.function = 8;
  q.sub = sub;
  KvtMakeEnclosureCall(&q);
}
