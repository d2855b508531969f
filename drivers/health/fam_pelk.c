/* Pelk hot-plug fan controller (fan-controller types 2 and 4): the status block read over the bus,
 * fault clearing, the standby-fan tickle, fan speed and blowout, and the processing of the block
 * into fan presence, failure, redundancy, shutdown requests and the pair's sleep states.
 *
 * A fan belongs to a controller when its type equals the controller's and its bus-device
 * mechanism (block offset 128) is kind 0x25 sub-kind 1 with byte 2 = controller number (high
 * nibble) and slot (low nibble). The controller's own bus-device mechanism: byte 2 address,
 * byte 3 master. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_groups.h"
#include "zasm_iic.h"
#include "zasm_services.h"

/* Works on a cached copy of the controller's status block: a read refreshes the copy, processing
   compares it with the flags kept in the fan table, and the set step writes changed entries back.
   Processing runs in two stages, first presence, failure and speed for each mapped fan, then
   shutdown and sleep decisions that need both fans of a pair settled. Sleep changes are made in
   the copy and marked dirty, and reach the bus when the set step next runs. Post-initialisation
   must come first, because it maps slots to fans and learns where the block starts and how long it
   is. The handlers at the end attach these steps to the feature dispatch, while the whole-set
   variants run them over the whole controller table. */
#define PK_OFFSET_READ 1
#define PK_OFFSET_WRITE 2
#define PK_FIRMWARE 35
#define PK_START 0xF4
#define PK_OPEN 0xF6
#define PK_ALLOW_WRITE 0xF7
#define PK_END_WRITE 0xF8
#define PK_CLOSE 0xF5
#define PK_SIZE_A 0xFA
#define PK_SIZE_B 0xFB
#define PK_SIZE_C 0xFC
#define PK_SPEED 0xFE

/* Bits of byte 0 of a fan entry. E_FAULTS includes E_CLEARABLE. Of byte 1, the low nibble is 0 for
   a fan entry and bit 4 gives the buddy's direction; byte 2 is the speed. */
#define E_PRESENT 0x04
#define E_CLEARABLE 0x08
#define E_FAULTS 0x38
#define E_ASLEEP 0x40
#define E_MASKED 0x80

#define DEV_HOTPLUG_FAN 33
/* Indices into a fan's raw work bytes: the first non-zero speed seen, and whether this fan has a
   shutdown request outstanding. */
#define FW_INIT_SPEED 1
#define FW_SD_REQUESTED 3
#define OPT_RUNS 0x01
#define SLOTS 4
#define TICKLE_WAIT 20000000u

#define T(...) OSC_OutErr(LVL_DEBUG, __VA_ARGS__)

/* A short-lived view built on the caller's stack for one controller. The pointers lead into the
   context's own tables, so writes through them are lasting. */
typedef struct Pelk {
  HealthContext *ctx;
  uint8_t i;
  uint8_t *e, *bus;
  FanCtlrPrivate *p;
  IICMasterPtrs *v;
} Pelk;

/* Fills the view, or returns 0 and leaves *c untouched for a null context or an index out of
   range. The bus view may still be null; the transfer helpers check for that themselves. */
static uint8_t pelk(HealthContext *ctx, uint8_t i, Pelk *c) {
  if (!ctx || i >= MAX_FANCTL) return 0;
  c->ctx = ctx;
  c->i = i;
  c->e = ctx->fanctl_entry[i];
  c->bus = ctx->fanctl[i].mech + MECH_INTR2;
  c->p = &ctx->fanctl_priv[i];
  c->v = IICRegisteredView(ctx, c->bus[3]);
  return 1;
}

static uint8_t *fan_entry(HealthContext *ctx, uint8_t f) { return ctx->dt + DT_FAN(f); }

/* Transfers, 1 when done. */
static uint8_t command(Pelk *c, uint8_t reg) {
  /* A local copy of the address is passed by pointer, so the table's byte cannot be changed by the
     call. Address 0 means there is no device to talk to. */
  uint8_t a = c->bus[2];
  if (!c->v || !a) return 0;
  return IICGenericWrite(c->ctx, c->v, &a, reg, reg, 0, 0, 1, c->bus[3]) == 0;
}

static uint8_t rd(Pelk *c, uint8_t reg, uint8_t *out, uint32_t n) {
  uint8_t a = c->bus[2];
  if (!c->v || !a) return 0;
  return IICGenericReadN(c->ctx, c->v, &a, reg, out, n, 0, 1, 1, c->bus[3]) == 0;
}

/* The one path by which entry bytes reach the device. The offset is absolute in the device, so
   callers add the block's start to the offset in the copy. */
static uint8_t write_byte(Pelk *c, uint8_t device_offset, uint8_t value) {
  uint8_t a = c->bus[2];
  if (!c->v || !a) return 0;
  return IICGenericWriteBufferOffset(c->ctx, c->v, &a, PK_OFFSET_READ, PK_OFFSET_WRITE, &value, 1,
                                     device_offset, 0, 1, 1, c->bus[3]) == 0;
}

/* ------------------------------------------------------------------ the status block */
/* A fault that counts: bits 3-5, or only bit 3 while bit 7 masks the speed faults. */
uint8_t PelkCountingFault(uint8_t e0) { return (e0 & E_MASKED) ? (e0 & E_CLEARABLE) : (e0 & E_FAULTS); }
#define counting_fault PelkCountingFault
/* Present with none of bits 3-5 set. Unlike the counting test this ignores the mask bit: 0x94 has
   no counting fault (0x94 & 0x08 is 0) yet is not healthy (0x94 & 0x3C is 0x14). */
static uint8_t healthy(uint8_t e0) { return (e0 & 0x3C) == E_PRESENT; }

/* Offset in the copy of entry k, or -1 when it does not lie wholly inside the block. */
static int entry_at(const FanCtlrPrivate *p, uint32_t k) {
  /* Header bytes of the block: 1 is the offset of the first entry, 2 the number of entries, 3 the
     entry size. With 16, 4 and 4, entry 2 lies at 24 and needs a length of at least 27, since
     bytes 0 to 2 of an entry are used. */
  uint32_t off = p->copy[1] + k * p->copy[3];
  if (!p->copy[3] || k >= p->copy[2] || off + 3 > p->length) return -1;
  return (int)off;
}

/* The buddy of the entry at `off`: the next entry when bit 4 of byte 1 is set, else the previous
 * one; -1 when outside the block. */
static int FanSetDataNextPtr(const FanCtlrPrivate *p, int off) {
  int size = p->copy[3];
  /* With entry size 4, an entry at 24 has its buddy at 28 when bit 4 is set and at 20 when it is
     clear. */
  int b = (p->copy[off + 1] & 0x10) ? off + size : off - size;
  if (b < (int)p->copy[1] || b + 3 > (int)p->length) return -1;
  return b;
}

/* A buddy outside the block counts as not healthy. */
static uint8_t FanCheckBuddy(const FanCtlrPrivate *p, int off) {
  int b = FanSetDataNextPtr(p, off);
  return b >= 0 && healthy(p->copy[b]);
}

/* Calls `fn` for each fan entry of a mapped slot (at most four fan entries). */
typedef void (*EntryFn)(Pelk *c, uint8_t slot, int off, void *arg);
static void each_fan_entry(Pelk *c, EntryFn fn, void *arg) {
  uint8_t n = 0;
  for (uint32_t k = 0; n < SLOTS; k++) {
    int off = entry_at(c->p, k);
    if (off < 0) break;
    /* Entries with a non-zero low nibble are not fans and use up no slot number: low nibbles 0, 1,
       0 give slots 0 and 1 to the first and third entries. */
    if (c->p->copy[off + 1] & 0x0F) continue;
    /* The slot number advances before the mapping test, so an unmapped slot still keeps its place
       and later fans are not shifted. */
    uint8_t slot = n++;
    if (c->p->slot_mapped[slot]) fn(c, slot, off, arg);
  }
}

/* Refreshes the firmware bytes and the copy. A controller that does not answer the firmware read
   is left alone, with no open or close sent. The result is that of the close command; copy_valid
   is what tells whether a block has been obtained. */
static uint8_t FanReadDataPerDevice(Pelk *c) {
  uint8_t fw[2];
  if (!c->bus[2] || !rd(c, PK_FIRMWARE, fw, 2)) return 0;
  c->p->firmware[0] = fw[0];
  c->p->firmware[1] = fw[1];
  command(c, PK_OPEN);
  /* The block is read into a local buffer first, so a failed transfer leaves the previous copy
     whole instead of half overwritten. A length of 0, as before the sizes are known, skips the
     read. */
  uint8_t a = c->bus[2], buf[256];
  if (c->p->length && c->v &&
      !IICGenericReadBufferOffset(c->ctx, c->v, &a, PK_OFFSET_READ, buf, c->p->length, c->p->start,
                                  0, 1, 1, c->bus[3])) {
    zasmw_memcpy(c->p->copy, buf, c->p->length);
    c->p->copy_valid = 1;
  }
  return command(c, PK_CLOSE);
}

/* Clears the clearable fault bit in the copy and on the device. Returns 1 at once when the bit is
   not set; otherwise 1 needs write permission, both byte writes and the close to succeed. */
static uint8_t FanClearFailure(Pelk *c, int off) {
  uint8_t *e = c->p->copy + off;
  if (!(e[0] & E_CLEARABLE)) return 1;
  uint8_t r = 0, at = (uint8_t)(off + c->p->start);
  command(c, PK_OPEN);
  if (command(c, PK_ALLOW_WRITE)) {
    e[0] &= (uint8_t)~E_CLEARABLE;
    r = write_byte(c, at, e[0]);
    if (r) r = write_byte(c, (uint8_t)(at + 1), e[1]);
  }
  /* Sent even when writing was refused or failed, so that the open and allow-write sequence is
     ended on each path. */
  command(c, PK_END_WRITE);
  return command(c, PK_CLOSE) && r;
}

typedef struct FaultScan {
  uint8_t clear, seen;
} FaultScan;

/* Counts a present fan with a fault not yet recorded in its status (bit 1), so a known failure
   does not trigger clearing on each read. Nothing counts until processing has run once, which is
   when first_pass becomes 1. */
static void check_one(Pelk *c, uint8_t slot, int off, void *arg) {
  FaultScan *s = (FaultScan *)arg;
  uint8_t e0 = c->p->copy[off], *fe = fan_entry(c->ctx, c->p->slot_fan[slot]);
  if (!c->p->first_pass) return;
  if ((e0 & E_PRESENT) && counting_fault(e0) && !(fe[CE_STATUS] & 0x2)) {
    s->seen = 1;
    if (s->clear) FanClearFailure(c, off);
  }
}

/* Returns 1 when a new fault was seen, whether or not clearing it succeeded. No valid copy, or a
   table without entries, gives 0. */
static uint8_t FanCheckForFailurePerDevice(Pelk *c, uint8_t clear) {
  FaultScan s = {clear, 0};
  if (!c->p->copy_valid || !c->p->copy[2]) return 0;
  each_fan_entry(c, check_one, &s);
  return s.seen;
}

/* Writes byte 0 of an entry with its asleep bit as given, then byte 1 unchanged. */
static uint8_t write_entry(Pelk *c, int off) {
  uint8_t at = (uint8_t)(off + c->p->start);
  return write_byte(c, at, c->p->copy[off]) && write_byte(c, (uint8_t)(at + 1), c->p->copy[off + 1]);
}

/* Toggles the asleep bit in the copy and writes the entry. The result is inverted against the
   other helpers: 0 means written. */
static uint8_t FanSwitchOver(Pelk *c, int off) {
  c->p->copy[off] ^= E_ASLEEP;
  return write_entry(c, off) ? 0 : 1;
}

static void swap_one(Pelk *c, uint8_t slot, int off, void *arg) {
  (void)arg;
  /* Only fans with a redundant partner are toggled; a fan on its own must not be put to sleep.
     Both members of a pair pass through here, so their roles are exchanged. */
  if (fan_entry(c->ctx, c->p->slot_fan[slot])[FAN_PARTNER_OK]) FanSwitchOver(c, off);
}

static void FanSwapPerDevice(Pelk *c) {
  if (c->p->copy_valid) each_fan_entry(c, swap_one, 0);
}

/* Gives the sleeping fan of each redundant pair a run. The asleep bits are toggled twice with a
   delay before each swap, so they end as they began: a pair at 0x04 and 0x44 goes to 0x44 and 0x04
   and back. The caller waits through both delays. */
static void FanTicklePerDevice(Pelk *c) {
  OSC_MicroDelay(TICKLE_WAIT);
  FanSwapPerDevice(c);
  OSC_MicroDelay(TICKLE_WAIT);
  FanSwapPerDevice(c);
  c->p->fixup = 0;
}

static uint8_t FanGetRuntimeDataPerDevice(Pelk *c) {
  uint8_t r = FanReadDataPerDevice(c);
  if (FanCheckForFailurePerDevice(c, 1)) {
    /* The flag keeps the slow tickle from being repeated on each read while faults go on being
       seen; a read without a new fault arms it again. */
    if (!c->ctx->yarp_all.pelk_tickle_done) {
      c->ctx->yarp_all.pelk_tickle_done = 1;
      /* The check has just cleared fault bits in the copy, so the block is read again. A fault
         that persists on the device then shows up once more. */
      r |= FanReadDataPerDevice(c);
      FanTicklePerDevice(c);
      r |= FanReadDataPerDevice(c);
    }
  } else {
    c->ctx->yarp_all.pelk_tickle_done = 0;
  }
  return r;
}

/* Carries out what the sleep fix-up decided. Without a pending fix-up it does nothing on the bus,
   so calling it on each cycle costs little. */
static void FanSetRuntimeDataPerDevice(Pelk *c) {
  if (!c->p->fixup) return;
  /* The entries the fix-up changed are written first: the tickle's swaps only reach pairs that
   * are still redundant, and a pair that lost a fan is the one whose sleeper must wake. */
  for (uint32_t k = 0; k < 8; k++)
    if (c->p->dirty & (1u << k)) {
      int off = entry_at(c->p, k);
      if (off >= 0) write_entry(c, off);
    }
  c->p->dirty = 0;
  FanTicklePerDevice(c);
  FanReadDataPerDevice(c);
  /* A fault that appears after the swaps is cleared, and the pairs are exercised once more on a
     fresh copy. */
  if (FanCheckForFailurePerDevice(c, 1)) {
    FanReadDataPerDevice(c);
    FanTicklePerDevice(c);
  }
}

/* Sends two speed bytes in one command. Returns 1 when written. */
static uint8_t FanSetFanSpeed(Pelk *c, uint8_t a, uint8_t b) {
  uint8_t two[2] = {a, b}, addr = c->bus[2];
  if (!c->v || !addr) return 0;
  return IICGenericWriteN(c->ctx, c->v, &addr, PK_SPEED, two, 2, 0, 0, 1, c->bus[3]) == 0;
}

/* State 3 gives speed 0 and other non-zero states 254. State 0 returns to the first speed recorded
   for the fan, or to 191 when the slot is unmapped or nothing was recorded. */
static uint8_t slot_speed(Pelk *c, uint8_t slot, uint8_t state) {
  if (state == 3) return 0;
  if (state) return 254;
  uint8_t s = c->p->slot_mapped[slot] ? c->ctx->fan[c->p->slot_fan[slot]].raw[FW_INIT_SPEED] : 0;
  return s ? s : 191;
}

/* 0 when the speeds were written. */
static uint8_t FanBlowoutPerDevice(Pelk *c, uint8_t state) {
  /* The command has room for two speeds, which are taken from slots 0 and 2, although the loop
     below updates the speed state of all mapped slots. */
  uint8_t written = FanSetFanSpeed(c, slot_speed(c, 0, state), slot_speed(c, 2, state));
  for (uint8_t s = 0; s < SLOTS; s++)
    if (c->p->slot_mapped[s]) fan_entry(c->ctx, c->p->slot_fan[s])[FAN_SPEED_STATE] = state ? 2 : 1;
  return written ? 0 : 1;
}

/* ------------------------------------------------------------------ fan events */
static void log_fan(HealthContext *ctx, uint8_t f, uint8_t action, uint8_t flags) {
  EventDescriptor d = {DEV_HOTPLUG_FAN, action, 0, 0, flags};
  OsuvlLogEvent(ctx, &d, f, 0);
}

/* Returns the table index, not the fan number, of the first other valid fan with the same group
   id, or -1. The id is bits 6-10 of the group word, so 0x00C0 is group 3; id 0 means no group. */
static int FanGetRedundantPartner(HealthContext *ctx, uint8_t f) {
  uint8_t *fe = fan_entry(ctx, f), id = (uint8_t)((zrv_le16(fe + CE_GROUP) >> 6) & 0x1F);
  if (!id) return -1;
  for (uint8_t k = 0; k < MAX_FAN; k++) {
    uint8_t *x = fan_entry(ctx, k);
    if (x[CE_VALID] && ((zrv_le16(x + CE_GROUP) >> 6) & 0x1F) == id && x[CE_NUMBER] != fe[CE_NUMBER])
      return k;
  }
  return -1;
}

/* Re-evaluates the fan's group and, only when its state changed, copies the result to all members:
   partner flag, status bit 2 and the reaction that fits. Callers that go on to consider a shutdown
   must run this first, since the reaction is read there. */
static void FanUpdateRedundancy(HealthContext *ctx, uint8_t f, uint8_t with_event) {
  Group *g = ctx->fan[f].group;
  if (!g) return;
  OsGrpUpdateGroup(g, f);
  if (!g->changed) return;
  /* Consumed here, so that one change is spread and logged once. */
  g->changed = 0;
  uint8_t R = g->redundant;
  for (GroupMember *m = g->first; m; m = m->next) {
    WorkBlock *mw = &ctx->fan[m->feature];
    m->entry[FAN_PARTNER_OK] = R;
    m->entry[CE_STATUS] = (uint8_t)((m->entry[CE_STATUS] & ~0x4) | (R ? 0x4 : 0));
    zrv_put_le16(m->entry + CE_REACTION, R ? mw->redundant_reaction : mw->reaction);
  }
  if (with_event) log_fan(ctx, f, 3, R ? 0x30 : 0x10);
}

static uint8_t *sd_flag(HealthContext *ctx, int f) { return f >= 0 ? &ctx->fan[f].raw[FW_SD_REQUESTED] : 0; }

/* Requests a shutdown when the fan's current reaction asks for one. Reaction bit 1 takes
   precedence and makes it depend on OSC_GetEAAS; otherwise bit 0 decides alone. */
static void FanSafeFanShutdown(HealthContext *ctx, uint8_t f) {
  uint8_t r = (uint8_t)zrv_le16(fan_entry(ctx, f) + CE_REACTION), wanted;
  if (r & 0x2) wanted = OSC_GetEAAS() == 1;
  else wanted = (r & 0x1) != 0;
  uint8_t *mine = sd_flag(ctx, f), *theirs = sd_flag(ctx, FanGetRedundantPartner(ctx, f));
  /* One request stands for the whole pair: a flag already set on either fan stops a second one. */
  if (!wanted || *mine || (theirs && *theirs)) return;
  *mine = 1;
  FamShutdown(ctx, 1, 130, 1, f, 60, 0);
}

static uint8_t FanProcessInsert(HealthContext *ctx, uint8_t f, uint8_t e0) {
  uint8_t *fe = fan_entry(ctx, f), was = fe[CE_STATUS] & 1;
  fe[CE_STATUS] |= 0x1;
  /* Only the change from absent to present with a healthy entry is reported. The present bit has
     been set by then in either case. */
  if (was || !healthy(e0)) return 0;
  log_fan(ctx, f, 1, 0);
  if (fe[CE_STATUS] & 0x2) {
    fe[CE_STATUS] &= (uint8_t)~0x2;
    log_fan(ctx, f, 4, 0x20);
  }
  FanUpdateRedundancy(ctx, f, 1);
  uint8_t *mine = sd_flag(ctx, f), *theirs = sd_flag(ctx, FanGetRedundantPartner(ctx, f));
  /* The outstanding request may have been recorded on this fan or its partner. The matching call
     with last argument 1 is made and the flag that held the request is cleared, so that a later
     failure can ask again. */
  if (*mine || (theirs && *theirs)) {
    FamShutdown(ctx, 1, 130, 1, f, 60, 1);
    if (*mine) *mine = 0;
    else *theirs = 0;
  }
  return 1;
}

/* Acts on the edge only: a fault already recorded returns 0, and the record is dropped once no
   counting fault remains. Returns 1 for a new failure. */
static uint8_t FanProcessFailure(HealthContext *ctx, uint8_t f, uint8_t e0) {
  uint8_t *fe = fan_entry(ctx, f);
  if (!counting_fault(e0)) {
    fe[CE_STATUS] &= (uint8_t)~0x2;
    return 0;
  }
  if (fe[CE_STATUS] & 0x2) return 0;
  fe[CE_STATUS] |= 0x2;
  /* Redundancy is tested before the update, which may clear bit 2. A fan that had cover is
     therefore logged as action 6 without a shutdown request; one without cover may ask for it at
     once. */
  if (fe[CE_STATUS] & 0x4) {
    FanUpdateRedundancy(ctx, f, 1);
    log_fan(ctx, f, 6, 0x10);
  } else {
    log_fan(ctx, f, 4, 0);
    FanSafeFanShutdown(ctx, f);
  }
  return 1;
}

static uint8_t FanProcessRemove(Pelk *c, uint8_t f, int off) {
  uint8_t *fe = fan_entry(c->ctx, f), was = fe[CE_STATUS] & 1;
  fe[CE_STATUS] &= (uint8_t)~0x1;
  if (!was) return 0;
  log_fan(c->ctx, f, 2, 0);
  FanUpdateRedundancy(c->ctx, f, 1);
  /* The update above may just have cleared the redundant bit, so the buddy's entry is looked at
     too: a healthy buddy still cools and holds back the shutdown. */
  if (!(fe[CE_STATUS] & 0x4) && !FanCheckBuddy(c->p, off)) FanSafeFanShutdown(c->ctx, f);
  return 1;
}

static void FanProcessSpeed(HealthContext *ctx, uint8_t f, uint8_t s) {
  /* The first non-zero reading is kept for good as the speed to return to after a blowout. */
  if (!ctx->fan[f].raw[FW_INIT_SPEED]) ctx->fan[f].raw[FW_INIT_SPEED] = s;
  /* Above 224 is state 2, 16 to 224 state 1, and 0 to 15 state 3; so 254 gives 2, 191 gives 1 and
     0 gives 3. */
  fan_entry(ctx, f)[FAN_SPEED_STATE] = s > 224 ? 2 : s > 15 ? 1 : 3;
}

/* First-pass seeding for a present fan: sets presence and redundancy without events, so start-up
   does not log fans that were there all along, and records the first other group member as
   partner. */
static void FanProcessData(HealthContext *ctx, uint8_t f) {
  uint8_t *fe = fan_entry(ctx, f);
  fe[CE_STATUS] |= 0x1;
  FanUpdateRedundancy(ctx, f, 0);
  Group *g = ctx->fan[f].group;
  if (g)
    for (GroupMember *m = g->first; m; m = m->next)
      if (m->entry[CE_NUMBER] != fe[CE_NUMBER]) {
        fe[FAN_PARTNER_KNOWN] = 1;
        fe[FAN_PARTNER] = m->entry[CE_NUMBER];
        break;
      }
}

static void process_one(Pelk *c, uint8_t slot, int off, void *arg) {
  (void)arg;
  uint8_t f = c->p->slot_fan[slot], *e = c->p->copy + off;
  /* first_pass is 0 during the first run and 1 afterwards, so this branch handles changes against
     an established state. Insertion goes before failure, because a healthy insertion clears the
     old failure record. */
  if (c->p->first_pass) {
    if (e[0] & E_PRESENT) {
      FanProcessInsert(c->ctx, f, e[0]);
      FanProcessFailure(c->ctx, f, e[0]);
    } else {
      FanProcessRemove(c, f, off);
    }
  }
  FanProcessSpeed(c->ctx, f, e[2]);
  if (!c->p->first_pass && (e[0] & E_PRESENT)) FanProcessData(c->ctx, f);
}

/* Turns an entry offset back into its index for the dirty mask: with entries from 16 and size 4,
   offset 24 is index 2, bit 0x04. The entry size cannot be 0 here, because entry_at rejects that. */
static void mark(Pelk *c, int off) {
  uint32_t k = (uint32_t)(off - c->p->copy[1]) / c->p->copy[3];
  if (k < 8) c->p->dirty |= (uint8_t)(1u << k);
  c->p->fixup = 1;
}

static void set_sleep(Pelk *c, int off, uint8_t asleep) {
  uint8_t *e = c->p->copy + off, want = asleep ? (uint8_t)(*e | E_ASLEEP) : (uint8_t)(*e & ~E_ASLEEP);
  /* An unchanged entry is not marked, so a pair already in the right state causes no writes and no
     tickle. */
  if (want == *e) return;
  *e = want;
  mark(c, off);
}

/* A pair with no healthy fan asks for the fan shutdown. 1 when it did. */
static uint8_t FanRecheckForShutdown(Pelk *c, uint8_t f, const uint8_t *e, const uint8_t *be) {
  /* A missing buddy counts as not healthy. Calling this on each pass does not repeat the request,
     because the shutdown flag of either fan blocks it. */
  if ((be && healthy(*be)) || healthy(*e)) return 0;
  FanSafeFanShutdown(c->ctx, f);
  return 1;
}

/* In a healthy pair exactly one fan runs; when the running fan fails its partner is woken. */
static void FanFixupSleepStatesPerDevice(Pelk *c, uint8_t f, int off, int b) {
  uint8_t *e = c->p->copy + off, *be = c->p->copy + b;
  /* The fan with this option is the one preferred to run when both are healthy. If neither or both
     have it, the entry visited first decides. */
  uint8_t runs = fan_entry(c->ctx, f)[CE_OPTIONS] & OPT_RUNS;
  if (healthy(*e) && healthy(*be)) {
    /* Two healthy fans both awake, 0x04 and 0x04, become 0x04 and 0x44 when the first is
       preferred. The visit to the second fan then finds one asleep and changes nothing. */
    if ((*e & E_ASLEEP) && (*be & E_ASLEEP)) set_sleep(c, runs ? off : b, 0);
    else if (!(*e & E_ASLEEP) && !(*be & E_ASLEEP)) set_sleep(c, runs ? b : off, 1);
  } else if ((*e & E_ASLEEP) && healthy(*e) && !healthy(*be)) {
    /* The sleeper takes over: 0x44 beside a faulty 0x14 becomes 0x04 and 0x54. Both entries are
       marked, and the set step writes them directly because the pair may no longer be redundant. */
    set_sleep(c, off, 0);
    set_sleep(c, b, 1);
  } else if ((*be & E_ASLEEP) && healthy(*be) && !healthy(*e)) {
    set_sleep(c, b, 0);
    set_sleep(c, off, 1);
  }
}

static void second_stage(Pelk *c, uint8_t slot, int off, void *arg) {
  (void)arg;
  uint8_t f = c->p->slot_fan[slot];
  int b = FanSetDataNextPtr(c->p, off);
  FanRecheckForShutdown(c, f, c->p->copy + off, b >= 0 ? c->p->copy + b : 0);
  if (b >= 0) FanFixupSleepStatesPerDevice(c, f, off, b);
}

static void FanProcess2ndStagePerDevice(Pelk *c) {
  if (c->p->copy_valid) each_fan_entry(c, second_stage, 0);
}

static uint8_t FanProcessAllDataPerDevice(Pelk *c) {
  if (c->p->copy_valid) each_fan_entry(c, process_one, 0);
  /* Set after the first stage, so that all fans of that run are seeded quietly, and before the
     second stage, which runs on the first pass as well. */
  c->p->first_pass = 1;
  FanProcess2ndStagePerDevice(c);
  return 1;
}

/* ------------------------------------------------------------------ attachment */
static uint8_t FanInitIICPerDevice(Pelk *c) {
  for (uint8_t f = 0; f < MAX_FAN; f++) {
    uint8_t *fe = fan_entry(c->ctx, f), *m = c->ctx->fan[f].mech + MECH_INTR2;
    /* Picks the fans that belong to this controller by type, mechanism kind and controller number.
       Slot numbers of 4 and above are refused, as they would index past the slot arrays. */
    if (!fe[CE_VALID] || fe[CE_TYPE] != c->e[CE_TYPE] || m[0] != 0x25 || m[1] != 1) continue;
    if ((m[2] >> 4) != c->e[CE_NUMBER] || (m[2] & 0x0F) >= SLOTS) continue;
    WorkBlock *wb = &c->ctx->fan[f];
    /* Group id 0 leaves the fan without a redundancy group; option bit 0x10 separately enters it
       in a shared group. */
    wb->group = ((zrv_le16(fe + CE_GROUP) >> 6) & 0x1F) ? OsGrpAddFeature(&c->ctx->fan_groups, f, fe, 0) : 0;
    wb->shared_group = (fe[CE_OPTIONS] & 0x10) ? OsGrpAddFeature(&c->ctx->fan_groups, f, fe, 1) : 0;
    c->p->slot_mapped[m[2] & 0x0F] = 1;
    c->p->slot_fan[m[2] & 0x0F] = f;
  }
  uint8_t fw[2];
  /* The firmware read serves as the probe. A controller that answers marks fans as present even if
     its block start cannot be read. */
  if (c->bus[2] && rd(c, PK_FIRMWARE, fw, 2)) {
    c->ctx->fans_present = 1;
    if (rd(c, PK_START, &c->p->start, 1)) {
      /* Preset to 0, so a size byte that cannot be read enters the length as 0 rather than as a
         stray value. */
      uint8_t a = 0, b = 0, s = 0;
      rd(c, PK_SIZE_A, &a, 1);
      rd(c, PK_SIZE_B, &b, 1);
      rd(c, PK_SIZE_C, &s, 1);
      c->p->length = PelkBlockLength(a, b, s);
      T("Pelk controller %d: status block at 0x%x, %d bytes\n", c->i, c->p->start, c->p->length);
    }
  }
  return (uint8_t)(FanGetRuntimeDataPerDevice(c) | FanProcessAllDataPerDevice(c));
}

/* The bus set-up before the controller's transfers. */
static void PelkSetupIIC(HealthContext *ctx, uint8_t i) {
  DtiicSetup(ctx, ctx->fanctl[i].mech[MECH_INTR2 + 3]);
}

/* ------------------------------------------------------------------ whole-set variants */
/* Every Pelk controller of the table (types 2 and 4), results ORed. */
static uint8_t each_pelk(HealthContext *ctx, uint8_t (*op)(Pelk *, uint8_t), uint8_t arg) {
  /* ORing means different things by operation: for reads 1 says at least one controller succeeded,
     for a blowout 1 says at least one write failed. */
  uint8_t r = 0;
  for (uint8_t i = 0; i < ctx->family_count[FAM_FANCTL] && i < MAX_FANCTL; i++) {
    uint8_t type = ctx->fanctl_entry[i][CE_TYPE];
    Pelk c;
    if ((type == 2 || type == 4) && pelk(ctx, i, &c)) r |= op(&c, arg);
  }
  return r;
}
static uint8_t get_one(Pelk *c, uint8_t a) { (void)a; return FanGetRuntimeDataPerDevice(c); }
static uint8_t set_one(Pelk *c, uint8_t a) { (void)a; FanSetRuntimeDataPerDevice(c); return 0; }
static uint8_t init_one(Pelk *c, uint8_t a) { (void)a; return FanInitIICPerDevice(c); }
static uint8_t process_all_one(Pelk *c, uint8_t a) { (void)a; return FanProcessAllDataPerDevice(c); }
static uint8_t swap_all_one(Pelk *c, uint8_t a) { (void)a; FanSwapPerDevice(c); return 0; }
static uint8_t blowout_one(Pelk *c, uint8_t state) { return FanBlowoutPerDevice(c, state); }
uint8_t FanGetRuntimeData(HealthContext *ctx) { return each_pelk(ctx, get_one, 0); }
uint8_t FanSetRuntimeData(HealthContext *ctx) { return each_pelk(ctx, set_one, 0); }
uint8_t FanInitIIC(HealthContext *ctx) { return each_pelk(ctx, init_one, 0); }
uint8_t FanProcessAllData(HealthContext *ctx) { return each_pelk(ctx, process_all_one, 0); }
uint8_t FanSwap(HealthContext *ctx) { return each_pelk(ctx, swap_all_one, 0); }
uint8_t FanBlowout(HealthContext *ctx, uint8_t state) { return each_pelk(ctx, blowout_one, state); }

/* ------------------------------------------------------------------ handlers */
static void HandlerSetupPelkController(FeatureDispatch *d) {
  Pelk c;
  if (!pelk(d->ctx, d->handler->index, &c)) return;
  uint8_t *m = d->ctx->fanctl[c.i].mech + MECH_SETUP;
  /* The set-up mechanism is run only for kind 32 sub-kind 4; the bus set-up follows in either
     case. */
  if (m[0] == 32 && m[1] == 4) FamSetupMechanism(d, m);
  PelkSetupIIC(d->ctx, c.i);
}

/* Fills the read position of the dispatch during initialisation, when the status block's place and
   length are not known yet. */
static void no_read(FeatureDispatch *d) { (void)d; }

static void HandlerInitPelkController(HealthContext *ctx, uint8_t i) {
  Pelk c;
  if (!pelk(ctx, i, &c) || !(c.e[CE_HFLAGS] & HF_CONFIGURED)) return;
  FamSyncDispatch(ctx, i, no_read, HandlerSetupPelkController);
  /* Clears the slot map, block geometry and first-pass state, so the next processing seeds again
     without events. Post-initialisation fills the map afresh. */
  zasmw_memzero(c.p, sizeof *c.p);
  if (!OsHndHandlerInitialize(ctx, ctx->fanctl[i].mech, i)) return;
  c.e[CE_HFLAGS] |= HF_INITIALISED;
  c.e[CE_STATUS] |= 0x1;
}

static void HandlerPostInitPelkController(HealthContext *ctx, uint8_t i) {
  Pelk c;
  if (!pelk(ctx, i, &c) || !(c.e[CE_HFLAGS] & HF_INITIALISED)) return;
  FamSyncDispatch(ctx, i, no_read, HandlerSetupPelkController);
  FanInitIICPerDevice(&c);
  /* The mapped fans are marked initialised here, since the slot map exists only after the
     attachment above. */
  for (uint8_t s = 0; s < SLOTS; s++)
    if (c.p->slot_mapped[s]) fan_entry(ctx, c.p->slot_fan[s])[CE_HFLAGS] |= HF_INITIALISED;
}

/* Fans follow their controller: only the enable flag of the mapped slots' fans changes. */
static void set_fan_enables(Pelk *c, uint8_t on) {
  for (uint8_t s = 0; s < SLOTS; s++) {
    if (!c->p->slot_mapped[s]) continue;
    uint8_t *fe = fan_entry(c->ctx, c->p->slot_fan[s]);
    fe[CE_HFLAGS] = (uint8_t)(on ? fe[CE_HFLAGS] | HF_ENABLED : fe[CE_HFLAGS] & ~HF_ENABLED);
  }
}

static void HandlerDisablePelkController(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b,
                                         uint8_t x) {
  (void)a; (void)b; (void)x;
  Pelk c;
  if (!pelk(ctx, i, &c)) return;
  /* A controller that is not fully enabled needs no disable call and counts as success, so its
     fans' flags are still cleared. If the call fails, controller and fans both keep their enable
     flags. */
  uint8_t all = HF_CONFIGURED | HF_INITIALISED | HF_ENABLED, ok = 1;
  if ((c.e[CE_HFLAGS] & all) == all) {
    ok = OsHndHandlerEnable(ctx, ctx->fanctl[i].mech, 1, 1, 1, 0);
    if (ok) c.e[CE_HFLAGS] &= (uint8_t)~HF_ENABLED;
  }
  if (ok) set_fan_enables(&c, 0);
}

static void HandlerEnablePelkController(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b,
                                        uint8_t x) {
  Pelk c;
  if (!pelk(ctx, i, &c)) return;
  uint8_t f = c.e[CE_HFLAGS] & (HF_CONFIGURED | HF_INITIALISED | HF_ENABLED), ok;
  if (f == (HF_CONFIGURED | HF_INITIALISED)) ok = OsHndHandlerEnable(ctx, ctx->fanctl[i].mech, 1, 1, 1, 1);
  else ok = f == (HF_CONFIGURED | HF_INITIALISED | HF_ENABLED);
  if (!ok) {
    /* Set for a moment so that the disable handler finds all three flags and really makes its call
       after a failed enable. The flag is removed again below. */
    c.e[CE_HFLAGS] |= HF_ENABLED;
    HandlerDisablePelkController(ctx, i, a, b, x);
  }
  c.e[CE_HFLAGS] = (uint8_t)(ok ? c.e[CE_HFLAGS] | HF_ENABLED : c.e[CE_HFLAGS] & ~HF_ENABLED);
  if (ok) set_fan_enables(&c, 1);
}

static void HandlerReadStatusPelkController(FeatureDispatch *d) {
  Pelk c;
  if (pelk(d->ctx, d->handler->index, &c)) FanGetRuntimeDataPerDevice(&c);
}

/* Reports result 1 even when the index has no controller or no valid copy is held. */
static void HandlerProcessPelkController(FeatureDispatch *d) {
  Pelk c;
  if (pelk(d->ctx, d->handler->index, &c)) FanProcessAllDataPerDevice(&c);
  d->result = 1;
}

static void HandlerSetPelkController(FeatureDispatch *d) {
  Pelk c;
  if (pelk(d->ctx, d->handler->index, &c)) FanSetRuntimeDataPerDevice(&c);
}

static void HandlerBlowoutPelkController(FeatureDispatch *d) {
  Pelk c;
  if (pelk(d->ctx, d->handler->index, &c)) (void)FanBlowoutPerDevice(&c, d->ctx->blowout_state);
}

/* Clears the table before filling it, so callers must add their own slots afterwards or lose them. */
static void polling_slots(FeatureHandler *t) {
  FamClearSlots(t);
  t->setup = HandlerSetupPelkController;
  t->read = HandlerReadStatusPelkController;
  t->process = HandlerProcessPelkController;
  t->set = HandlerSetPelkController;
}

static void InsrtPelkControllerFuncs(FeatureHandler *t) {
  polling_slots(t);
  t->init = HandlerInitPelkController;
  t->post_init = HandlerPostInitPelkController;
  t->enable = HandlerEnablePelkController;
  t->disable = HandlerDisablePelkController;
}

static void InsrtPelkControllerPollingFuncs(FeatureHandler *t) { polling_slots(t); }

/* Leaves out read, process and set, so this table only sets up the bus and writes speeds. */
static void InsrtPelkControllerBlowoutFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  t->setup = HandlerSetupPelkController;
  t->blowout = HandlerBlowoutPelkController;
}

uint8_t HandlerInsrtPelkController(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  /* A polling-only controller takes the full table, so that it is initialised as well. */
  static const InstallerSet set = {InsrtPelkControllerFuncs, InsrtPelkControllerPollingFuncs,
                                   InsrtPelkControllerFuncs, InsrtPelkControllerBlowoutFuncs};
  /* An index past the table returns 1 with nothing installed. */
  if (index >= MAX_FANCTL) return 1;
  return OsHndHandlerInsrt(ctx, ctx->fanctl[index].mech, index, tmpl, &set);
}

/* The status block's length from its three size bytes, in 8 bits. */
uint8_t PelkBlockLength(uint8_t a, uint8_t b, uint8_t c) { return (uint8_t)(c * b + a); }
