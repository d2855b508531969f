/* Management event log: the event node, the log operations over the system ROM, mirroring to the
 * remote management board, and the per-class logging of the core's own features. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_features.h"
#include "zasm_groups.h"
#include "zasm_nodes.h"
#include "zasm_rom.h"
#include "zasm_services.h"
#include "zasm_ioctl.h"


/* Largest request buffer the event node accepts (header and record). */
#define EVT_MAX_BUFFER 8192u
/* Four little-endian words: total length, operation, argument and event number. The record follows
   directly. */
#define EVT_HEADER 16u
/* Length at 0, event number at 2, severity at 7, class at 8, code at 10, two six-byte times at 12
   and 18, and a count at 24. Data starts after these 28 bytes. */
#define EVT_RECORD_HEADER 28u
#define RLB_MAX_RECORD 260u
#define NO_EVENT 0xFFFFFFFFu

/* The ROM's log errors (AH) as the log operations report them, by ROM function; other values
 * pass unchanged. A count comes back in the same place, so a count of 135 or 136 reads as one of
 * these errors too. */
const UvlErrorRow zasmevt_error_table[] = {
    {UVL_LOG, 0x87, 2},   /* log full */
    {UVL_LOG, 0x88, 7},
    {UVL_MODIFY, 0x87, 4}, /* no such event */
    {UVL_MODIFY, 0x88, 7},
    {UVL_READ, 0x87, 1},  /* no such event */
    {UVL_READ, 0x88, 3},
    {UVL_COUNT, 0x87, 1},
    {UVL_COUNT, 0x88, 3},
};
const uint32_t zasmevt_error_rows = sizeof zasmevt_error_table / sizeof zasmevt_error_table[0];

/* The same ROM value means different things per function, so both must match: 0x87 becomes 2 for
   UVL_LOG but 1 for UVL_READ. Zero has no row and stays success. */
uint32_t zasmevt_translate(uint32_t function, uint32_t r) {
  for (uint32_t i = 0; i < zasmevt_error_rows; i++)
    if (zasmevt_error_table[i].function == function && zasmevt_error_table[i].ah == r)
      return zasmevt_error_table[i].result;
  return r;
}

/* Gives null while there is no context, so callers must test the result before using it. */
static uint8_t *status_block(void) { return CTX() ? CTX()->dt + DT_EVT : (uint8_t *)0; }

static uint8_t logging_enabled(void) {
  uint8_t *s = status_block();
  return s && (s[EVS_FLAGS] & EVS_ENABLED);
}

/* Runs one log function in the ROM and returns its AH value, 0 for success, or 1 if the call could
   not be made. UVL_COUNT differs: it returns the count itself or UVL_COUNT_FAILED. The ROM finds
   the record through ESI and its length in ECX. */
uint32_t zasmevt_call_uvl(uint32_t function, uint32_t ebx, uint32_t edx, uint8_t *record,
                          uint32_t room) {
  ZasmInstance *inst = INST();
  RomInfo *ri = inst->rom_info;
  /* The entry point depends on context: evt_map while the NMI flag is set, evt_copy otherwise. */
  const void *entry = ri ? ((inst->flags & ZASM_F_NMI) ? ri->evt_map : ri->evt_copy) : NULLP;
  if (!entry) return function == UVL_COUNT ? UVL_COUNT_FAILED : 1;
  /* The length comes from the record's first word, so it must be set before a read as well. It is
     cut to the room: a record claiming 400 bytes in a 256-byte buffer passes 256. */
  uint32_t len = record ? zrv_le16(record) : 0;
  if (len > room) len = room;
  RomRegs r;
  OSC_memzero(&r, sizeof r);
  r.eax = function;
  r.ebx = ebx;
  r.ecx = len;
  r.edx = edx;
  r.esi = (uintptr_t)record;
  if (OSC_MakeRomCall(&r, entry, 2)) return function == UVL_COUNT ? UVL_COUNT_FAILED : 1;
  OSC_MicroDelay(function == UVL_SLOW ? 100000u : 10000u);
  /* The ROM returns the new event's number in EDX. Storing it in the record is how mirrored and
     OSC_UvlLog learn it. */
  if (function == UVL_LOG && record && AH(&r) == 0) zrv_put_le32(record + 2, (uint32_t)r.edx);
  if (function == UVL_READ && record && AH(&r) == 0) {
    uint32_t got = (uint32_t)r.ecx;
    /* The stored length is cut to the room, so code that later trusts this field stays within the
       buffer even if the ROM reports a longer event. */
    zrv_put_le16(record, (uint16_t)(got > room ? room : got));
    zrv_put_le32(record + 2, (uint32_t)r.edx);
  }
  /* A count comes back in ECX; a refused count is no count at all. */
  if (function == UVL_COUNT) return AH(&r) || CARRY(&r) ? UVL_COUNT_FAILED : (uint32_t)r.ecx;
  return AH(&r);
}

/* Builds a message of four words (1, operation, argument, number) followed by the record at offset
   16, and hands it to zasmw_log_to_RLB. It has no result: a failed mirror does not change what the
   ROM log call returned. */
void zasmevt_call_zrid(uint32_t op, uint32_t argument, uint32_t number, const uint8_t *record,
                       uint32_t room) {
  /* The record's own length may claim more than its buffer holds. */
  uint32_t len = record ? zrv_le16(record) : 0;
  if (len > room) len = room;
  /* The message buffer has a fixed size, so a record longer than 260 bytes is mirrored in part. */
  if (len > RLB_MAX_RECORD) len = RLB_MAX_RECORD;
  /* NMI and machine-check context allocates nothing: it uses a buffer of its own. */
  static uint8_t nmi_msg[16 + RLB_MAX_RECORD];
  uint8_t in_nmi = (INST()->flags & ZASM_F_NMI) != 0;
  uint8_t *msg = in_nmi ? nmi_msg : (uint8_t *)zasmw_malloc(16 + RLB_MAX_RECORD);
  if (!msg) return;
  /* The static NMI buffer still holds the message before this one, so it needs clearing as much as
     a fresh allocation does; a short record would otherwise be followed by old bytes. */
  zasmw_memzero(msg, 16 + RLB_MAX_RECORD);
  zrv_put_le32(msg, 1);
  zrv_put_le32(msg + 4, op);
  zrv_put_le32(msg + 8, argument);
  zrv_put_le32(msg + 12, number);
  if (len) zasmw_memcpy(msg + 16, record, len);
  zasmw_log_to_RLB(msg, INST());
  if (!in_nmi) zasmw_free(msg, 16 + RLB_MAX_RECORD);
}

static uint8_t time_is_zero(const uint8_t *t) {
  for (int i = 0; i < 6; i++)
    if (t[i]) return 0;
  return 1;
}

/* Sends the event to the board, then raises the event count and notes the last number in the
   status block. OsuvlRedirectUVLEvent compares that count to see whether an event was already
   counted here. */
static void mirrored(uint32_t op, uint32_t argument, uint32_t number, const uint8_t *record,
                     uint32_t room, uint32_t last) {
  zasmevt_call_zrid(op, argument, number, record, room);
  uint8_t *s = status_block();
  if (s) {
    zrv_put_le32(s + EVS_COUNT, zrv_le32(s + EVS_COUNT) + 1);
    zrv_put_le32(s + EVS_LASTNUM, last);
  }
}

/* Carries out one numbered operation: 1 logs, 2 reads, 3 modifies, 5 clears, 6 modifies after
   checking the stored event, 7 counts, and 4 does nothing. It returns 0 on success and 127 when
   logging is off or the operation is unknown; operation 7 returns the count in place of a status. */
uint32_t zasmevt_uvl_log(uint32_t op, uint32_t argument, uint32_t number, uint8_t *record,
                         uint32_t room) {
  uint32_t r;
  if (!logging_enabled()) return 127;
  /* Logging and modifying touch the record up to offset 27, so a shorter buffer is refused.
     Operations 4, 5 and 7 need no record header. */
  if (room < 28 && op != 4 && op != 5 && op != 7) return 1;
  switch (op) {
  case 1:
    record[6] = 1;
    /* Fields the caller filled in are kept. A zero count becomes 1, and an empty second time takes
       the first, as a new event has happened once. */
    if (zrv_le32(record + 24) == 0) zrv_put_le32(record + 24, 1);
    if (time_is_zero(record + 12)) OSC_UvlGetDate(record + 12);
    if (time_is_zero(record + 18)) OSC_memcpy(record + 18, record + 12, 6);
    r = zasmevt_translate(UVL_LOG, zasmevt_call_uvl(UVL_LOG, argument, number, record, room));
    /* This must follow the ROM call, which puts the new number at offset 2 of the record. */
    if (r == 0) mirrored(op, argument, number, record, room, zrv_le32(record + 2));
    return r;
  case 2:
    return zasmevt_translate(UVL_READ, zasmevt_call_uvl(UVL_READ, argument, number, record, room));
  case 3:
    /* A change renews the second time and leaves the first, at offset 12, as the caller gave it. */
    OSC_UvlGetDate(record + 18);
    r = zasmevt_translate(UVL_MODIFY,
                          zasmevt_call_uvl(UVL_MODIFY, argument, number, record, room));
    if (r == 0) mirrored(op, argument, number, record, room, zrv_le32(record + 2));
    return r;
  case 4:
    return 0;
  case 5:
    r = zasmevt_call_uvl(UVL_CLEAR, argument, number, record, room);
    mirrored(UVL_CLEAR, argument, number, record, room, 0);
    return r;
  case 6: {
    /* The stored event is read into a separate buffer so that the caller's record, which holds the
       new contents, is not overwritten before the comparison. */
    uint8_t *copy = (uint8_t *)zasmw_malloc(room);
    if (!copy) return 1;
    zasmw_memzero(copy, room);
    /* zasmevt_call_uvl takes the length to pass from the record itself; left at zero, the ROM
       would be told the buffer has no room. The field is 16 bits wide, hence the cap. */
    zrv_put_le16(copy, (uint16_t)(room > 0xFFFF ? 0xFFFF : room));
    r = zasmevt_call_uvl(UVL_READ, 0, number, copy, room);
    /* Number, class and code must all agree before the event is modified, so a different event
       stored under the same number is not overwritten. */
    if (r == 0 && zrv_le32(copy + 2) == zrv_le32(record + 2) && zrv_le16(copy + 8) == zrv_le16(record + 8) &&
        zrv_le16(copy + 10) == zrv_le16(record + 10)) {
      record[7] = (uint8_t)argument;
      OSC_UvlGetDate(record + 18);
      r = zasmevt_translate(UVL_MODIFY,
                            zasmevt_call_uvl(UVL_MODIFY, argument, number, record, room));
      if (r == 0) mirrored(op, argument, number, record, room, zrv_le32(record + 2));
    } else {
      r = zasmevt_translate(UVL_READ, r);
    }
    zasmw_free(copy, room);
    return r;
  }
  case 7:
    return zasmevt_translate(UVL_COUNT,
                             zasmevt_call_uvl(UVL_COUNT, argument, number, record, room));
  default:
    return 127;
  }
}

/* ------------------------------------------------------------------ the event node */
int zasmc_event_ioctl(uint32_t cmd, uint64_t arg, uint8_t from_kernel, ZasmInstance *inst) {
  uint8_t *s = status_block();
  if (!s) return 1;
  switch (cmd) {
  case ZASM_EVT_LOG_ENABLED: {
    if (!(s[EVS_FLAGS] & EVS_AVAILABLE)) return 1;
    uint8_t reply[4] = {(s[EVS_FLAGS] & EVS_ENABLED) ? 1 : 0, 0, 0, 0};
    return zasmc_copy_out(arg, reply, 4, from_kernel);
  }
  case ZASM_EVT_REQUEST: {
    uint8_t hdr[EVT_HEADER];
    if (zasmc_copy_in(arg, hdr, EVT_HEADER, from_kernel)) return 1;
    uint32_t total = zrv_le32(hdr);
    /* The header's total length and the record's own length both come from the caller: the
     * request covers both (a record may claim the whole total), and neither may exceed the cap.
     * A header alone (a count, a clear) is a request too. The buffer always holds a record
     * header, zeroed past what was copied in, so nothing reads outside it. */
    if (total < EVT_HEADER || total > EVT_MAX_BUFFER) return 1;
    uint32_t reclen = 0;
    /* The record length is fetched if the request reaches that far. With a total of 16 or 17 it
       stays 0 and the request counts as a header alone. */
    if (total >= EVT_HEADER + 2) {
      uint8_t lenb[2];
      if (zasmc_copy_in(arg + EVT_HEADER, lenb, 2, from_kernel)) return 1;
      reclen = zrv_le16(lenb);
    }
    uint32_t extent = total;
    /* A total of 44 with a record length of 100 gives an extent of 116. */
    if (EVT_HEADER + reclen > extent) extent = EVT_HEADER + reclen;
    if (extent > EVT_MAX_BUFFER) return 1;
    uint32_t alloc = extent < EVT_HEADER + EVT_RECORD_HEADER ? EVT_HEADER + EVT_RECORD_HEADER : extent;
    uint8_t *buf = (uint8_t *)zasmw_malloc(alloc);
    if (!buf) return 0;
    zasmw_memzero(buf, alloc);
    uint32_t r = 1;
    /* Just total bytes are copied, so the part up to extent stays zero. The record length is
       fetched a second time here and may differ from the first; the log calls cut it to the room
       they are given. */
    if (zasmc_copy_in(arg, buf, total, from_kernel) == 0) {
      uint32_t op = zrv_le32(buf + 4);
      /* The room is taken from extent, not from the padded allocation, so logging with a header
         alone gets a room of 0 and is refused. */
      r = zasmevt_uvl_log(op, zrv_le32(buf + 8), zrv_le32(buf + 12), buf + EVT_HEADER,
                          extent - EVT_HEADER);
      if ((op == 1 || op == 3) && r == 0) zrv_put_le32(s + EVS_LASTNUM, zrv_le32(buf + EVT_HEADER + 2));
      /* The clear itself went through mirrored, which raised the count and set the last number to
         0. Both are put back to the state of an empty log. */
      if (op == 5 && r == 0) {
        zrv_put_le32(s + EVS_COUNT, 0);
        zrv_put_le32(s + EVS_LASTNUM, NO_EVENT);
      }
      /* Operation 7 hands back its count where the others give a status. The count moves to the
         header's number word and the status becomes 0: for 40 events, the caller finds 40 at
         offset 12. */
      if (op == 7 && r == UVL_COUNT_FAILED) {
        r = 1;
      } else if (op == 7 && r != 127) {
        if (r != 3) zrv_put_le32(buf + 12, r);
        r = 0;
      }
      if (zasmc_copy_out(arg, buf, total, from_kernel)) r = 1;
    }
    zasmw_free(buf, alloc);
    (void)inst;
    return (int)r;
  }
  case ZASM_EVT_STATUS:
    return zasmc_copy_out(arg, s + 3, 11, from_kernel);
  case ZASM_EVT_UNSUPPORTED:
    return 1;
  default:
    OSC_OutErr(LVL_ERROR, " Unknown EVENT Command: 0x%x\n", cmd);
    return 1;
  }
}

/* Sets up the log at initialisation unless the ROM says it cannot be reached. */
void zasmevt_init_log(HealthContext *ctx) {
  RomInfo *ri = INST()->rom_info;
  /* The flag in rom_env[2] counts if rom_env[0] is nonzero. Even then a copied entry point lets
     the setup go on, since zasmevt_call_uvl can use it outside NMI. */
  uint8_t no_int15_ev = ri && ri->rom_env[0] && (ri->rom_env[2] & 0x04);
  if (no_int15_ev && !(ri && ri->evt_copy)) return;
  ctx->dt[0] = 2;
  ctx->dt[1] = 1;
  ctx->dt[2] = 1;
  ctx->dt[EVS_FLAGS] |= EVS_AVAILABLE | EVS_ENABLED;
  zasmw_register_UVL(INST());
}

/* ------------------------------------------------------------------ logging from the core */
int32_t OSC_UvlLog(uint8_t *record, uint32_t argument) {
  uint32_t n = zrv_le32(record + 2);
  uint32_t r;
  if (record[7] == 6 && n != NO_EVENT)
    r = zasmevt_uvl_log(6, 6, n, record, 256);
  else
    r = zasmevt_uvl_log(1, argument, 0, record, 256);
  return r ? -1 : (int32_t)zrv_le32(record + 2);
}

/* Operation 6 writes its argument into byte 7, so passing the record's own severity keeps it
   unchanged. */
int32_t OSC_UvlModify(uint8_t *record) {
  uint32_t r = zasmevt_uvl_log(6, record[7], zrv_le32(record + 2), record, 256);
  return r ? -1 : (int32_t)zrv_le32(record + 2);
}

int32_t OsuvlRedirectUVLEvent(HealthContext *ctx, uint8_t *record, uint32_t argument,
                              uint8_t modify) {
  uint8_t *s = ctx->dt + DT_EVT;
  if (s[0] == 0) s[0] = 2;
  uint32_t before = zrv_le32(s + EVS_COUNT);
  int32_t n = -1;
  if (modify) n = OSC_UvlModify(record);
  /* A record whose length does not fit the 256-byte buffer is not logged, and the result stays -1. */
  if (n < 0 && zrv_le16(record) < 256) n = OSC_UvlLog(record, argument);
  if (n >= 0) {
    s[EVS_LASTSEV] = record[7];
    zrv_put_le32(s + EVS_LASTNUM, (uint32_t)n);
    /* If zasmevt_uvl_log has already raised the count, it is left alone, so one event is not
       counted twice. */
    if (zrv_le32(s + EVS_COUNT) == before) zrv_put_le32(s + EVS_COUNT, before + 1);
  }
  return n;
}

/* Clears a full 256 bytes whatever len says, so the buffer must be that large. The number starts
   as NO_EVENT, which makes OSC_UvlLog treat the record as new. */
void zasmevt_new_record(uint8_t *rec, uint16_t len, uint8_t severity, uint16_t cls,
                        uint16_t code) {
  OSC_memzero(rec, 256);
  zrv_put_le16(rec, len);
  zrv_put_le32(rec + 2, NO_EVENT);
  rec[6] = 1;
  rec[7] = severity;
  zrv_put_le16(rec + 8, cls);
  zrv_put_le16(rec + 10, code);
  OSC_UvlGetDate(rec + 12);
  OSC_memcpy(rec + 18, rec + 12, 6);
  zrv_put_le32(rec + 24, 1);
}

static const uint8_t gszGlobalChassisName[32];

/* OsuvlLogEvent places these three bytes at offsets 28 to 30, which is why classify starts its
   data at 31. */
void OsuvlFillInChassisInfo(uint8_t *out3) {
  out3[0] = 1;
  out3[1] = 0;
  out3[2] = 0;
}

void OsuvlFillInChassisName(uint8_t *out32) { OSC_memcpy(out32, gszGlobalChassisName, 32); }

/* Duplicate detection over a device's repaired and failed bits (kind bit b). */
static uint8_t duplicate(const WorkBlock *wb, uint8_t b, uint8_t repair) {
  /* A failure is open while its failed bit is set and its repaired bit is clear. Dropped are a
     second repair, a second failure while one is open, and a repair with no failure before it.
     From failure, failure, repair, repair, the first and third are logged. */
  if (repair && (wb->repaired_bits & b)) return 1;
  if (!repair && !(wb->repaired_bits & b) && (wb->failed_bits & b)) return 1;
  if (repair && !(wb->failed_bits & b)) return 1;
  return 0;
}

static void save_bits(WorkBlock *wb, uint8_t b, uint8_t repair) {
  /* Bits 0x4 and 0x8 are opposites. An event of one opens it and marks the other repaired, so the
     other can be logged next: after 0x4, the repaired bits hold 0x8 and not 0x4. The 0xF3 mask
     keeps the bits of other kinds. */
  if (b == 0x4 || b == 0x8) {
    uint8_t other = b == 0x4 ? 0x8 : 0x4;
    if (repair) {
      wb->repaired_bits |= b;
    } else {
      wb->failed_bits |= b;
      wb->repaired_bits = (uint8_t)((wb->repaired_bits & 0xF3) | other);
    }
    return;
  }
  if (repair) {
    wb->repaired_bits |= b;
  } else {
    wb->failed_bits |= b;
    wb->repaired_bits &= (uint8_t)~b;
  }
}

/* Maps an action to the bit its duplicates are tracked under. Zero means untracked: such events
   skip the duplicate check and no number is kept for them. */
static uint8_t kind_bit(uint8_t action) {
  if (action == 1) return 0x4;
  if (action == 2) return 0x8;
  if (action == 3 || action == 20) return 0x2;
  if ((action >= 4 && action <= 8) || action == 18) return 0x1;
  if (action == 9) return 0x10;
  return 0;
}

/* 0x4 and 0x8 share one number because they cancel each other. A bit of 0 also ends at
   evt_failure, but OsuvlLogEvent tests the bit before it reads or writes through the pointer. */
static int32_t *stored_number(WorkBlock *wb, uint8_t bit) {
  if (bit == 0x2) return &wb->evt_redundancy;
  if (bit == 0x4 || bit == 0x8) return &wb->evt_hotplug;
  if (bit == 0x10) return &wb->evt_temperature;
  return &wb->evt_failure;
}

/* One class logger: fills class, code, severity, length and data; returns 0 when dropped. */
static uint8_t classify(HealthContext *ctx, const EventDescriptor *d, uint8_t index,
                        uint32_t extra, uint8_t *rec, WorkBlock **wbp, uint8_t *action) {
  /* Flag 0x10 lowers the severity from 15 to 9 where a case looks at it. */
  uint8_t a = d->action0, lesser = (d->flags & 0x10) != 0;
  uint8_t *data = rec + 31;
  uint16_t cls = 2, code = 0;
  uint8_t sev = 0, len = 0;
  WorkBlock *wb = 0;
  uint8_t *entry = 0;
  switch (d->device) {
  case 32: case 33:
    /* The index is checked before it selects a work block or table entry; each indexed device has
       its own limit. */
    if (index > 9) return 0;
    wb = &ctx->fan[index];
    entry = ctx->dt + DT_FAN(index);
    if (a == 1) { code = 5; sev = 3; len = 34; }
    else if (a == 2) { code = 4; sev = 3; len = 34; }
    else if (a == 3) { code = 6; sev = 9; len = 33; }
    else if (a >= 4 && a <= 9) { code = 2; sev = (lesser || a == 6 || a == 8) ? 9 : 15; len = 34; }
    else if (a == 20) { code = 7; sev = 9; len = 34; }
    else return 0;
    /* Actions 3 and 20 carry the location alone. The others put the fan's number first, and an
       entry without one uses its index plus one, so index 0 reports 1. */
    if (a == 3 || a == 20) {
      data[0] = (uint8_t)(zrv_le16(entry + CE_LOCATION) & 0x1F);
    } else {
      data[0] = entry[CE_NUMBER] ? entry[CE_NUMBER] : (uint8_t)(index + 1);
      data[1] = (uint8_t)(zrv_le16(entry + CE_LOCATION) & 0x1F);
    }
    break;
  case 48: case 49: case 50:
    if (d->device == 50 ? index > 3 : index >= 32) return 0;
    if (a < 4 || a > 9) return 0;
    if (d->device == 50) {
      wb = &ctx->ps[index];
      entry = ctx->dt + DT_PS(index);
    } else {
      wb = &ctx->temp[index];
      entry = ctx->dt + DT_TEMP(index);
      /* Sensors whose first hardware flag is clear are dropped, as are events with flag 0x80. */
      if (!(entry[CE_HFLAGS] & 1) || (d->flags & 0x80)) return 0;
    }
    /* Every temperature event counts as action 9: its duplicates are tracked under the
     * temperature bit, apart from the device's own failures. */
    *action = 9;
    code = 1; sev = 9; len = 35;
    data[0] = entry[CE_NUMBER] ? entry[CE_NUMBER] : (uint8_t)(index + 1);
    data[1] = d->device == 50 ? 7 : (uint8_t)(zrv_le16(entry + CE_LOCATION) & 0x1F);
    data[2] = wb->bay ? wb->bay : 255;
    break;
  case 64: case 65: case 68: case 69:
    if (index > 3) return 0;
    cls = 11;
    wb = &ctx->ps[index];
    entry = ctx->dt + DT_PS(index);
    data[0] = entry[CE_NUMBER];
    data[1] = (uint8_t)extra;
    /* Devices 68 and 69 are settled before the action is looked at, so their code does not depend
       on it. */
    if (d->device == 68) { code = 8; sev = 9; len = 34; }
    else if (d->device == 69) { code = 9; sev = 9; len = 34; }
    else if (a == 1) { code = 5; sev = 3; len = 33; }
    else if (a == 2) { code = 4; sev = 3; len = 33; }
    else if (a == 3) { code = 6; sev = 9; len = 32; }
    else if (a >= 4 && a <= 9) { code = 1; sev = 9; len = 34; }
    else return 0;
    break;
  case 67:
    if (index >= 32) return 0;
    cls = 11;
    wb = &ctx->vrm[index];
    entry = ctx->dt + DT_VRM(index);
    if (a == 3) { code = 7; sev = 9; len = 35; }
    else if (a >= 4 && a <= 9) { code = 3; sev = 9; len = 34; }
    else return 0;
    data[0] = entry[CE_NUMBER];
    data[1] = (uint8_t)(zrv_le16(entry + CE_LOCATION) & 0x1F);
    data[2] = entry[16];
    break;
  case 96: {
    static const struct { uint8_t action, code, sev; } mem[] = {
        {1, 4, 2}, {2, 4, 2}, {3, 13, 9}, {4, 1, 9}, {13, 10, 9}, {14, 8, 9}, {15, 11, 9},
        {16, 9, 9}, {17, 12, 9}, {18, 6, 15}, {19, 7, 2}};
    uint8_t found = 0;
    for (uint32_t i = 0; i < sizeof mem / sizeof mem[0]; i++)
      if (mem[i].action == a) {
        code = mem[i].code;
        sev = mem[i].sev;
        found = 1;
      }
    /* An action with no row in the table drops the event. */
    if (!found) return 0;
    cls = 3;
    len = a == 19 ? 34 : 31;
    wb = &ctx->resmem;
    data[0] = index;
    if (a == 1) data[1] = 1;
    if (a == 18) data[1] = (uint8_t)extra;
    if (a == 19) zrv_put_le16(data + 2, (uint16_t)extra);
    break;
  }
  case 160: {
    cls = 3;
    wb = &ctx->ecc;
    uint8_t kind = ctx->ecc.raw[1] & 0x0F;
    if (a >= 4 && a <= 9) { code = kind != 1 ? 10 : 1; sev = 9; len = 31; }
    else if (a == 14) { code = 8; sev = 9; len = 31; }
    else return 0;
    /* All ones in extra means no location is given, reported as 255, 255, 0. Otherwise the low
       byte comes first and the next byte second, plus 64 unless kind is 1: 0x0203 gives 3 and 2,
       or 3 and 66. */
    if (extra == 0xFFFFFFFFu) {
      data[0] = 255;
      data[1] = 255;
      data[2] = 0;
    } else {
      data[0] = (uint8_t)extra;
      data[1] = (uint8_t)((extra >> 8) + (kind != 1 ? 64 : 0));
    }
    break;
  }
  case 226:
    if (index != 0) return 0;
    cls = 34;
    /* The array starts at FAM_SHUTDOWN, so the family number is made relative to it. */
    wb = &ctx->sysf[FAM_HEALTHREQ - FAM_SHUTDOWN];
    if (a == 3) { code = 14; sev = 9; }
    else if (a == 5) { code = 14; sev = lesser ? 9 : 15; }
    else return 0;
    len = 32;
    break;
  case 70:
    if (a < 4 || a > 9) return 0;
    cls = 11; code = 2; sev = 9; len = 31;
    wb = &ctx->rtc;
    /* OsuvlLogEvent sets 0x20 after a logged event, so this device logs once and then stays quiet
       while the bit remains. */
    if (wb->failed_bits & 0x20) return 0;
    break;
  default:
    return 0;
  }
  zrv_put_le16(rec, len);
  rec[7] = sev;
  zrv_put_le16(rec + 8, cls);
  zrv_put_le16(rec + 10, code);
  *wbp = wb;
  return 1;
}

/* A redundancy event of a voltage regulator stands for its whole redundancy group: every
 * regulator of the group takes its number and redundancy bits, so the group logs it once and any
 * member's repair modifies it. */
static void share_vrm_redundancy(HealthContext *ctx, uint8_t index) {
  /* The group number sits in bits 6 to 10, so 0x00C0 is group 3. Group 0 means no group, and
     nothing is shared. */
  uint8_t group = (uint8_t)((zrv_le16(ctx->dt + DT_VRM(index) + CE_GROUP) >> 6) & 0x1F);
  const WorkBlock *src = &ctx->vrm[index];
  if (!group) return;
  for (uint8_t i = 0; i < MAX_VRM; i++) {
    const uint8_t *e = ctx->dt + DT_VRM(i);
    if (i == index || !e[CE_VALID] || ((zrv_le16(e + CE_GROUP) >> 6) & 0x1F) != group) continue;
    WorkBlock *wb = &ctx->vrm[i];
    wb->evt_redundancy = src->evt_redundancy;
    /* Just the redundancy bit is taken over; the member keeps its other failures. Failed bits of
       0x01 with a source of 0x22 become 0x23. */
    wb->failed_bits = (uint8_t)((wb->failed_bits & ~0x2) | (src->failed_bits & 0x2) | 0x20);
    wb->repaired_bits = (uint8_t)((wb->repaired_bits & ~0x2) | (src->repaired_bits & 0x2));
  }
}

/* Takes an event from descriptor to log: classify fills the record and picks the work block,
   duplicates are dropped, and the record is logged as new or modifies the earlier event. The work
   block then remembers the outcome for the next event of that kind. */
void OsuvlLogEvent(HealthContext *ctx, const EventDescriptor *d, uint8_t index, uint32_t extra) {
  if (ctx->logging_suppressed == 1) return;
  uint8_t rec[256];
  zasmevt_new_record(rec, 0, 0, 0, 0);
  OsuvlFillInChassisInfo(rec + 28);
  WorkBlock *wb = 0;
  uint8_t action = d->action0;
  if (!classify(ctx, d, index, extra, rec, &wb, &action) || !wb) return;
  uint8_t repair = (d->flags & 0x20) != 0;
  uint8_t bit = kind_bit(action);
  /* Device 68 is exempt, so its repeated events are logged again. */
  if (bit && d->device != 68 && duplicate(wb, bit, repair)) return;
  uint8_t modify = 0;
  if (repair) {
    rec[7] = 6;
    int32_t *stored = stored_number(wb, bit);
    /* A repair modifies the failure's own event if that failure is still open and its number is
       known. Otherwise it goes out as a new record with severity 6. */
    if ((wb->failed_bits & bit) && !(wb->repaired_bits & bit) && *stored >= 0) {
      zrv_put_le32(rec + 2, (uint32_t)*stored);
      modify = 1;
    }
  }
  int32_t n = OsuvlRedirectUVLEvent(ctx, rec, 447, modify);
  /* The bits change after the log has taken the event. Setting them earlier would make a retry
     look like a duplicate and lose the event. */
  if (n < 0) return;
  if (bit) {
    save_bits(wb, bit, repair);
    *stored_number(wb, bit) = n;
  }
  wb->failed_bits |= 0x20;
  /* This must come after the number and bits are saved, since the group members copy them from
     this work block. */
  if (d->device == 67 && bit == 0x2) share_vrm_redundancy(ctx, index);
  OSC_UvlDisplay();
}

/* Logs a shutdown request, or updates that same event when the request is cancelled. Returns 1 if
   the log took it and 0 otherwise. */
uint8_t OsuvlLogShutdownRequest(HealthContext *ctx, ShutdownNode *node, uint8_t cancelling) {
  ShutdownRequest *req = node->request;
  uint8_t rec[256];
  /* Length 29 is the 28-byte header plus one data byte at offset 28; no chassis bytes are used
     here. */
  zasmevt_new_record(rec, 29, 15, 14, 2);
  int32_t n;
  if (!cancelling) {
    rec[28] = (uint8_t)req->reason;
    n = OsuvlRedirectUVLEvent(ctx, rec, 447, 0);
    /* A failed log stores -1, and a later cancel then finds no event to update and returns 0. */
    req->event_number = n;
  } else {
    if (req->event_number < 0) return 0;
    /* Severity 6 together with the stored number marks the record as an update of the first event,
       and the data byte now carries the request's kind in place of its reason. */
    rec[7] = 6;
    zrv_put_le32(rec + 2, (uint32_t)req->event_number);
    rec[28] = (uint8_t)req->kind;
    n = OsuvlRedirectUVLEvent(ctx, rec, 447, 1);
  }
  OSC_UvlDisplay();
  return n >= 0;
}
