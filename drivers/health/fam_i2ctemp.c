/* I2C temperature sensor families: the Korb sensors (type 7: local, remote 1 and remote 2 of one
 * chip), the LM75 (type 4) and the MAX1617 (types 5 and 13, the latter answering the SMBus alert
 * address after each status read). Each reads its chip on the status pass, programs thresholds at
 * init, raises and clears the high-temperature alarm with event logging and the shared
 * temperature shutdown request, and shares the basic temperature family's other slots.
 *
 * The sensor's bus-device mechanism (block offset 128, kind 0x22) holds: byte 2 the device
 * address, byte 3 the bus-master number, byte 4 the Korb interrupt mask (a MAX1617's protocol
 * byte: nonzero for the SMBus send/receive-byte protocol), byte 5 the sensor kind flags. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_iic.h"
#include "zasm_rom.h"
#include "zasm_services.h"

#define TYPE_LM75 4
#define TYPE_MAX1617 5
#define TYPE_KORB 7
#define TYPE_MAX1617_ALERT 13

#define DEV_TEMP 48
#define DEV_TEMP_CHIP 49

/* Offsets in a sensor's data-table entry. TEMP_VALID1 is set by every store and is what
   has_reading tests; TEMP_VALID2 is left alone when store is called with both_flags 0. */
#define TEMP_VALID1 17
#define TEMP_VALID2 18
/* Set when a missing threshold (0 in the table) was filled in from the chip itself. */
#define TEMP_THR_VALID 20

#define BUS_ADDR 2
#define BUS_MASTER 3
#define BUS_MASK 4
#define BUS_KIND 5
#define KIND_REMOTE 0x1
/* The threshold lives in the data table instead of the chip: threshold reads return TEMP_THRESHOLD
   and threshold writes report success without touching the bus. */
#define KIND_MEMORY 0x4
/* Looked at after KIND_REMOTE, so this bit without KIND_REMOTE still means the local sensor. */
#define KIND_REMOTE2 0x8

/* Work-block bytes of these families. */
#define W_STATUS 0
#define W_CONFIG 1
/* Latch for the alarm: it holds 1 between the alarm event and its repair event, so a sensor that
   stays hot logs one event instead of one per process pass. */
#define W_ALARM 3
#define W_INTSEEN 4
#define W_LAST1 5
#define W_LAST2 6
/* The MAX1617 reading before clamping, kept even when it is rejected, because the plausibility
   check needs the true sign. */
#define W_RAW 7

#define LVL_BANNER 528
/* The SMBus alert response address 0x0C in its shifted bus form: 0x0C * 2 = 0x18. */
#define ALERT_RESPONSE_ADDRESS 0x18
/* The highest value of a signed 8-bit temperature, so a sensor taken out of service keeps its chip
   limit as far out of reach as the register allows. */
#define MAPPED_OUT_THRESHOLD 127
/* 128 is 0x80, which the chip takes as the signed value -128: the lowest limit there is. */
#define MAX1617_LOW_LIMIT 128

#define T(...) OSC_OutErr(LVL_DEBUG, __VA_ARGS__)

/* A short-lived view of one sensor, built on the caller's stack. It owns nothing: e points into
   the data table, wb and bus into the context's work block, so writes through them change the
   shared state at once. v is null when the mechanism is not of kind 0x22 or no view of its master
   is found. */
typedef struct Sensor {
  HealthContext *ctx;
  uint8_t i;
  uint8_t *e, *bus;
  WorkBlock *wb;
  IICMasterPtrs *v;
} Sensor;

/* Fills the view and returns 1. With a null context or an index past the last sensor it returns 0
   and leaves *s unset, so the caller must not use it then. Type, configured and enabled flags are
   not checked here; the per-device functions do that for themselves. */
static uint8_t sensor(HealthContext *ctx, uint8_t i, Sensor *s) {
  if (!ctx || i >= MAX_TEMP) return 0;
  s->ctx = ctx;
  s->i = i;
  s->e = ctx->dt + DT_TEMP(i);
  s->wb = &ctx->temp[i];
  s->bus = s->wb->mech + MECH_INTR2;
  s->v = s->bus[0] == 0x22 ? IICRegisteredView(ctx, s->bus[BUS_MASTER]) : 0;
  return 1;
}

/* An address of 0 stands for "no I2C device"; the per-device functions stop on it before any
   transfer. */
static uint8_t addr_of(const Sensor *s) { return s->bus[0] == 0x22 ? s->bus[BUS_ADDR] : 0; }
static uint8_t kind_of(const Sensor *s) { return s->bus[BUS_KIND]; }
static uint8_t in_memory(const Sensor *s) { return (kind_of(s) & KIND_MEMORY) != 0; }
static uint8_t configured(const Sensor *s) { return (s->e[CE_HFLAGS] & HF_CONFIGURED) != 0; }
static uint8_t enabled(const Sensor *s) { return (s->e[CE_HFLAGS] & HF_ENABLED) != 0; }

/* Transfers: 1 when done. A sensor behind a master that is not registered is never reached. */
static uint8_t rd(Sensor *s, uint8_t reg, uint8_t *out, uint8_t verify, uint8_t ack) {
  /* The transfer takes the address by pointer, so it gets a local copy and the mechanism's own
     byte stays out of its reach. The I2C layer returns 0 for success, which is turned into 1 here. */
  uint8_t a = addr_of(s);
  if (!s->v) return 0;
  return IICGenericRead(s->ctx, s->v, &a, reg, out, 0, verify, ack, s->bus[BUS_MASTER]) == 0;
}

static uint8_t wr(Sensor *s, uint8_t reg, uint8_t value) {
  uint8_t a = addr_of(s);
  if (!s->v) return 0;
  return IICGenericWrite(s->ctx, s->v, &a, reg, value, 0, 0, 1, s->bus[BUS_MASTER]) == 0;
}

/* Called after a good read, so a failed one leaves the previous temperature in place and the
   process pass goes on comparing that older value. */
static void store(Sensor *s, uint8_t t, uint8_t both_flags) {
  s->e[TEMP_CURRENT] = t;
  s->wb->raw[W_LAST1] = s->wb->raw[W_LAST2] = t;
  s->e[TEMP_VALID1] = 1;
  if (both_flags) s->e[TEMP_VALID2] = 1;
}

/* Takes a sensor out of service. With HF_ENABLED gone, the Korb and MAX1617 status and process
   passes return before they reach the chip, and bit 0 of the status byte no longer marks the
   sensor as present. */
static void clear_valid(Sensor *s) {
  s->e[TEMP_VALID1] = s->e[TEMP_VALID2] = 0;
  s->e[CE_HFLAGS] &= (uint8_t)~(HF_ENABLED | HF_INITIALISED);
  s->e[CE_STATUS] &= (uint8_t)~0x1;
}

/* A table entry without a number gets its index plus one, so index 3 becomes sensor 4. Numbers
   already set, in the table or in the work block, are kept. */
static void default_number(Sensor *s) {
  if (!s->e[CE_NUMBER]) s->e[CE_NUMBER] = (uint8_t)(s->i + 1);
  if (!s->wb->number) s->wb->number = s->e[CE_NUMBER];
}

/* ------------------------------------------------------------------ setup */

/* The setup dispatch of init reads nothing: the chip is read after it. */
static void no_read(FeatureDispatch *d) { (void)d; }

/* The setup mechanism (block offset 160): an output request on the controller's scan chain
 * (kind 0x20, sub-kind 4: byte 15 bits 0-2 the controller, bit 3 apply the AND mask, bit 4 apply
 * the OR value; bytes 16-18 offset, mask, value) or a read-modify-write of one I2C device
 * (kind 0x22, sub-kind 3: bytes 2-6 address, master, flags, mask, value). A mechanism naming a
 * controller this context does not hold is ignored. */
void I2cSetupMechanism(HealthContext *ctx, uint8_t *m, uint8_t allow_rmw) {
  /* The request is built on the stack and handed over in one call. As an example, byte 15 = 0x1A
     addresses controller 2 (low three bits 010) and has bits 3 and 4 set, so both the AND mask and
     the OR value apply. */
  if (m[0] == 0x20 && m[1] == 4) {
    if ((m[15] & 7) != ctx->ctrl.number) return;
    SyncRequest r;
    zasmw_memzero(&r, sizeof r);
    r.kind = SYNC_SCAN_OUT;
    r.offset = m[16];
    r.and_mask = m[17];
    r.or_value = m[18];
    r.apply_and = (m[15] >> 3) & 1;
    r.apply_or = (m[15] >> 4) & 1;
    r.ctrl = &ctx->ctrl;
    r.ctx = ctx;
    OsasmSyncHardwareAccess(&r);
  } else if (allow_rmw && m[0] == 0x22 && m[1] == 3) {
    IICMasterPtrs *v = SetptrMasterIICPtrs(ctx, m);
    uint8_t a = m[2], b = 0;
    /* A failed read must end here: b would still be its initial 0 and the write below would wipe
       the device's other bits. */
    if (!v || IICSimpleRead(ctx, v, &a, &b, 0, 1, 1, m[3])) return;
    /* The mask goes first so that the value can set bits the mask has just cleared. With b = 0xF3,
       mask 0x0F and value 0x40, b becomes 0x03 and then 0x43. */
    if (m[4] & 1) b &= m[5];
    if (m[4] & 2) b |= m[6];
    /* The read was given a pointer to the address, so it is loaded again before the write. */
    a = m[2];
    IICSimpleWrite(ctx, v, &a, b, 0, 0, 1, m[3]);
  }
}

static void I2cTempSetup(FeatureDispatch *d, uint8_t allow_rmw) {
  /* The handler index is used without a range check; ChipSetup has validated it before calling. */
  I2cSetupMechanism(d->ctx, d->ctx->temp[d->handler->index].mech + MECH_SETUP, allow_rmw);
}

/* The bus set-up of a family before its transfers: a trace, then the data-table layer's set-up of
 * the sensor's master (which quiets the power-supply controllers on that bus). */
static void chip_setup_iic(HealthContext *ctx, uint8_t i, const char *trace, uint32_t level) {
  /* The trace text is used as a format string and gets the sensor index, so it must contain
     exactly one integer conversion. */
  Sensor s;
  if (!sensor(ctx, i, &s)) return;
  OSC_OutErr(level, trace, i);
  DtiicSetup(ctx, s.bus[BUS_MASTER]);
}
static void KorbSetupIIC(HealthContext *ctx, uint8_t i) {
  chip_setup_iic(ctx, i, "\n** KorbSetupIIC %d **\n", LVL_DEBUG);
}
static void LM75SetupIIC(HealthContext *ctx, uint8_t i) {
  chip_setup_iic(ctx, i, "\n** LM75SetupIIC %d **\n", LVL_BANNER);
}
static void MAX1617SetupIIC(HealthContext *ctx, uint8_t i) {
  chip_setup_iic(ctx, i, "\n** MAX1617SetupIIC %d **\n", LVL_BANNER);
}

/* A family's setup slot: banner, the setup mechanism, then the family's bus set-up. */
static void ChipSetup(FeatureDispatch *d, const char *banner, uint8_t allow_rmw,
                      void (*setup_iic)(HealthContext *, uint8_t)) {
  Sensor s;
  /* This check must come first, because I2cTempSetup indexes the sensor array with the same
     handler index and does not test it. */
  if (!sensor(d->ctx, d->handler->index, &s)) return;
  OSC_OutErr(LVL_BANNER, banner);
  I2cTempSetup(d, allow_rmw);
  setup_iic(d->ctx, s.i);
}

/* The first steps of each family's init: for a configured sensor, the setup through the
 * dispatcher and the basic family's init. 1 when the family's own steps follow. */
static uint8_t ChipInit(HealthContext *ctx, uint8_t i, Sensor *s, void (*setup)(FeatureDispatch *)) {
  /* On 0 the view may be unset, so each init returns at once. On 1 the setup slot has already run
     through the dispatcher and the basic family's init is done. */
  if (!sensor(ctx, i, s) || !configured(s)) return 0;
  FamSyncDispatch(ctx, i, no_read, setup);
  HandlerInitBasicTemp(ctx, i);
  return 1;
}

/* ------------------------------------------------------------------ shared reaction */

/* Logs the event and places or cancels the shared temperature shutdown request. `toggle` is the
 * LM75/MAX1617 form: the blowout flag follows the condition and the event carries the blowout
 * bit; the ROM is told of the temperature indicator there rather than at processing. */
static void TempChipReaction(Sensor *s, EventDescriptor *d, uint8_t toggle) {
  HealthContext *ctx = s->ctx;
  /* The reaction byte selects what happens: 0x1 shutdown, 0x2 shutdown if OSC_GetEAAS() returns 1,
     0x4 blowout, 0x8 event flag 0x10, 0x80 the ROM's indicator. A MAX1617 alarm with reaction 0x05
     is logged with flags 0x40 + 0x80 = 0xC0; its repair, which starts from 0x20, with 0xE0. */
  uint8_t r = (uint8_t)s->e[CE_REACTION], repair = (d->flags & 0x20) != 0;
  if (r & 0x1) d->flags |= 0x40;
  if ((r & 0x2) && OSC_GetEAAS() == 1) d->flags |= 0x40;
  if (r & 0x4) {
    /* The Korb form raises a blowout request on alarm and on repair alike, so that the fan loop
       looks at the new state both times. The Korb blowout handlers lower it as their first step. */
    if (!toggle) {
      s->wb->blowout_req = 1;
      BlowoutRaise(ctx);
    } else {
      d->flags |= 0x80;
      /* blowout_req remembers that this sensor holds a raise. It keeps raise and lower in pairs: a
         second alarm does not raise again, and a repair without a prior raise lowers nothing. */
      if (repair && s->wb->blowout_req) {
        s->wb->blowout_req = 0;
        BlowoutLower(ctx);
      } else if (!repair && !s->wb->blowout_req) {
        s->wb->blowout_req = 1;
        BlowoutRaise(ctx);
      }
    }
  }
  if (r & 0x8) d->flags |= 0x10;
  if (toggle && (r & 0x80)) {
    /* The status pass may not have numbered the sensor yet, and the shutdown request further down
       passes the number on. */
    default_number(s);
    if (ctx->kvt_status & KVT_BIT_TEMP_INDC) {
      KvtRequest q;
      zasmw_memzero(&q, sizeof q);
      q.kind = 2;
      q.function = 3;
      q.sub = (d->flags & 0x50) ? 1 : 0;
      KvtSetState(&q, ctx, 2, 2);
    }
  }
  OsuvlLogEvent(ctx, d, s->i, 0);
  /* The reaction byte is evaluated afresh on repair, so the same 0x40 flag that placed the request
     also leads to its cancellation; the last argument tells the two apart. */
  if (d->flags & 0x40)
    FamShutdown(ctx, 2, 131, 1, s->e[CE_NUMBER], 60, repair);
}

static void event(Sensor *s, uint16_t device, uint8_t repair, uint8_t toggle) {
  /* The last field is the flag byte. It starts as 0x20 for a repair, which is how TempChipReaction
     recognises one, and collects the reaction's flags from there. */
  EventDescriptor d = {device, 9, 0, 0, (uint8_t)(repair ? 0x20 : 0)};
  TempChipReaction(s, &d, toggle);
}

/* Entry for code outside these families, always in the toggling form. It neither reads nor changes
   the alarm latch or TEMP_CRITICAL, so the caller has to keep track of whether an alarm is
   standing. A bad index is ignored. */
void I2cTempChipEvent(HealthContext *ctx, uint8_t i, uint16_t device, uint8_t repair) {
  Sensor s;
  if (sensor(ctx, i, &s)) event(&s, device, repair, 1);
}

/* ------------------------------------------------------------------ Korb */

static void SaveKorbInfo(HealthContext *ctx, uint8_t i);
static void HandlerResetKorbCntlr(HealthContext *ctx, uint8_t i);

static uint8_t KorbIsThisAKorb(uint8_t type) { return type == TYPE_KORB; }
static uint8_t KorbIsSensorRemote(const Sensor *s) { return (kind_of(s) & KIND_REMOTE) != 0; }
static uint8_t KorbIsRemote2Active(const Sensor *s) { return (kind_of(s) & KIND_REMOTE2) != 0; }

/* Picks one of the chip's three temperature registers: 0x27 local, 0x26 remote 1, 0x20 remote 2. */
static uint8_t korb_temp_register(const Sensor *s) {
  if (!KorbIsSensorRemote(s)) return 0x27;
  return KorbIsRemote2Active(s) ? 0x20 : 0x26;
}

/* The low limit sits one above the high limit of the same sensor: local 0x39 and 0x3A, remote 1
   0x37 and 0x38, remote 2 0x2B and 0x2C. A `which` of 0 picks the high limit, anything else the
   low one. */
static uint8_t korb_threshold_register(const Sensor *s, uint8_t which) {
  uint8_t hi = !KorbIsSensorRemote(s) ? 0x39 : KorbIsRemote2Active(s) ? 0x2B : 0x37;
  return (uint8_t)(hi + (which ? 1 : 0));
}

/* The sensor's own interrupt bit in the status and mask bytes. */
static uint8_t korb_own_bit(const Sensor *s) {
  /* These bits must agree with those KorbIsSensorValid sets and clears in the mask, since
     KorbCheckTempWindow uses this value to find the sensor's own unmasked interrupt. */
  if (!KorbIsSensorRemote(s)) return 0x01;
  return KorbIsRemote2Active(s) ? 0x02 : 0x20;
}

static uint8_t KorbReadTemperature(Sensor *s, uint8_t *out) {
  *out = 0;
  return rd(s, korb_temp_register(s), out, 0, 0);
}

/* For a sensor with its threshold in memory both limits read back as the one table value, whatever
   `which` says. */
static uint8_t KorbReadThreshold(Sensor *s, uint8_t *out, uint8_t which) {
  if (in_memory(s)) {
    *out = s->e[TEMP_THRESHOLD];
    return 1;
  }
  return rd(s, korb_threshold_register(s, which), out, 0, 1);
}

/* Returns 1 for an in-memory threshold although nothing is sent, so callers trace a success there
   too. */
static uint8_t KorbWriteThreshold(Sensor *s, uint8_t value, uint8_t which) {
  if (in_memory(s)) return 1;
  return wr(s, korb_threshold_register(s, which), value);
}

/* The chip's registers this family reads and writes (1 when done). */
static uint8_t KorbReadSensorStatus(Sensor *s) { return rd(s, 0x41, &s->wb->raw[W_STATUS], 0, 1); }
static uint8_t KorbReadSensorConfig(Sensor *s) { return rd(s, 0x40, &s->wb->raw[W_CONFIG], 0, 1); }
/* Reads into the mechanism's mask byte itself, so later mask decisions start from what the chip
   holds, including the bits of the other sensors on that chip. */
static uint8_t KorbReadInterruptMask(Sensor *s) { return rd(s, 0x43, &s->bus[BUS_MASK], 0, 1); }
static uint8_t KorbWriteSensorConfig(Sensor *s, uint8_t v) { return wr(s, 0x40, v); }
static uint8_t KorbWriteInterruptMask(Sensor *s, uint8_t v) { return wr(s, 0x43, v); }
static uint8_t KorbGetEnabledState(const Sensor *s) { return enabled(s); }
static uint8_t KorbGetIICAddress(const Sensor *s) { return addr_of(s); }
static void KorbParseConfigByte(const Sensor *s) { (void)s; }

/* Sets or clears the interrupt enable (configuration bit 1); the write is made even after a
 * failed read. 1 when both succeeded. */
static uint8_t korb_interrupts(Sensor *s, uint8_t on) {
  /* The read's result is kept aside and returned at the end. When it failed, the bit is changed in
     whatever configuration byte the work block holds. */
  uint8_t ok = KorbReadSensorConfig(s);
  if (!ok) T("Failed to read config from Korb temp sensor %2d\n", s->e[CE_NUMBER]);
  KorbParseConfigByte(s);
  if (on) s->wb->raw[W_CONFIG] |= 0x02;
  else s->wb->raw[W_CONFIG] &= (uint8_t)~0x02;
  if (!KorbWriteSensorConfig(s, s->wb->raw[W_CONFIG])) {
    T("Failed to write config to Korb temp sensor %d.\n", s->e[CE_NUMBER]);
    return 0;
  }
  T("Wrote config to Korb temp sensor %d\n", s->e[CE_NUMBER]);
  return ok;
}
static uint8_t KorbEnableKorbInterrupts(Sensor *s) { return korb_interrupts(s, 1); }
static uint8_t KorbDisableKorbInterrupts(Sensor *s) { return korb_interrupts(s, 0); }

static void KorbParseStatusByte(Sensor *s) {
  uint8_t st = s->wb->raw[W_STATUS];
  /* An interrupt bit that is not masked asks for a blowout pass, which is how a chip interrupt
     reaches the fan loop. With mask 0x94, status 0xA0 leaves 0x20 and raises; status 0x80 leaves 0
     and does not. */
  if (st & (uint8_t)~s->bus[BUS_MASK]) BlowoutRaise(s->ctx);
  T("with status %xh ( ", st);
  if (st & 0x01) T("local sensor temp interrupt;");
  if (st & 0x02) T("remote 2 sensor temp interrupt;");
  if (st & 0x04) T("remote 2 diode not connected;");
  if (st & 0x20) T("remote 1 sensor temp interrupt;");
  if (st & 0x40) T("THERM tripped;");
  if (!(st & 0x80)) T("remote 1 diode not connected;");
  T(")\n");
}

/* The mask must be read before the status, because KorbParseStatusByte weighs the status against
   it. A failed status read skips the parsing, so no blowout is raised from an old byte. */
static void korb_status_and_mask(Sensor *s) {
  if (!KorbReadInterruptMask(s))
    T("Failed to read interrupt mask from Korb temp sensor %2d\n", s->e[CE_NUMBER]);
  if (!KorbReadSensorStatus(s))
    T("Failed to read status from Korb temp sensor %2d\n", s->e[CE_NUMBER]);
  else
    KorbParseStatusByte(s);
}

static void korb_temp_line(Sensor *s) {
  T("Korb temp sensor %2d is %3d Celcius with a threshold of %3d\n", s->e[CE_NUMBER],
    (int8_t)s->e[TEMP_CURRENT], (int8_t)s->e[TEMP_THRESHOLD]);
}

/* First read at init, made without asking for the enabled flag. Besides the temperature it fills
   the status and mask bytes on which KorbIsSensorValid decides, so it has to run before
   KorbInitIICPerDevice. */
static void KorbGetAllDataPerDevice(Sensor *s) {
  if (!configured(s) || !KorbIsThisAKorb(s->e[CE_TYPE]) || !KorbGetIICAddress(s)) return;
  default_number(s);
  uint8_t t;
  if (!KorbReadTemperature(s, &t)) {
    T("(Refresh failed!) ");
  } else {
    T("(Clean data) ");
    store(s, t, 1);
    /* A good read is what marks a Korb sensor as present. */
    s->e[CE_STATUS] |= 0x1;
  }
  korb_temp_line(s);
  korb_status_and_mask(s);
}

/* More than a test: it also opens the sensor's interrupt in the cached mask when the sensor is
   valid and closes it when not. The chip learns of this when the caller writes the mask. The local
   sensor always counts as valid. */
static uint8_t KorbIsSensorValid(Sensor *s) {
  uint8_t *mask = &s->bus[BUS_MASK], st = s->wb->raw[W_STATUS], t = s->e[TEMP_CURRENT];
  if (!KorbIsSensorRemote(s)) {
    *mask &= (uint8_t)~0x01;
    return 1;
  }
  uint8_t bad = KorbIsRemote2Active(s) ? 0x04 : 0x80, bit = KorbIsRemote2Active(s) ? 0x02 : 0x20;
  /* A reading of 0x80 is -128 as a signed byte and counts as no reading. A remote 2 sensor with
     status bit 0x04 set gets mask bit 0x02 and is refused. */
  if ((st & bad) || t == 0x80) {
    *mask |= bit;
    return 0;
  }
  *mask &= (uint8_t)~bit;
  return 1;
}

/* Called when KorbIsSensorValid has refused the sensor, so its interrupt is already closed in the
   cached mask; here the flags are dropped and the high limit is moved out to 127. */
static void KorbMapOutThisSensor(Sensor *s) {
  clear_valid(s);
  T("Disabling Korb temp sensor %d\n", s->e[CE_NUMBER]);
  if (KorbWriteThreshold(s, MAPPED_OUT_THRESHOLD, 0))
    T("Korb temp sensor %d has threshold set at %d Celcius.\n", s->e[CE_NUMBER], MAPPED_OUT_THRESHOLD);
  else
    T("Failed to set threshold for Korb temp sensor %d\n", s->e[CE_NUMBER]);
}

/* Programs the chip with its interrupts off: low limit, validity, high limit, mask, and the
   interrupt enable last. Switching interrupts on earlier could report a crossing of a limit that
   is about to change. Failed transfers are traced and the sequence goes on. */
static uint8_t KorbInitIICPerDevice(Sensor *s) {
  if (!configured(s) || !KorbIsThisAKorb(s->e[CE_TYPE]) || !KorbGetIICAddress(s)) return 0;
  uint8_t n = s->e[CE_NUMBER], low;
  /* Adds three bits to the mask just read from the chip instead of replacing it, so the choices
     made for the chip's other sensors survive. From a mask of 0x00, a valid local sensor ends at
     0x94, and a remote 1 sensor found invalid at 0x94 + 0x20 = 0xB4. */
  s->bus[BUS_MASK] |= 0x94;
  if (!KorbDisableKorbInterrupts(s)) T("Failed to disable Korb Interrupts for temp sensor %2d\n", n);
  if (KorbWriteThreshold(s, 0, 1)) T("Wrote threshold of %d to Korb temp sensor %d.\n", 0, n);
  else T("Failed to set low threshold for Korb temp sensor %d\n", n);
  if (KorbReadThreshold(s, &low, 1))
    T("Korb temp sensor %d has low temp threshold set at %d Celcius.\n", n, (int8_t)low);
  else
    T("Failed to read low threshold for Korb temp sensor %d\n", n);
  if (KorbIsSensorValid(s)) {
    s->e[CE_HFLAGS] |= HF_INITIALISED;
    uint8_t zone = (uint8_t)(zrv_le16(s->e + CE_LOCATION) & 0x1F);
    /* Entries are index plus one so that 0 can mean "no sensor". The first valid sensor of a zone
       keeps the entry, and KorbFanSpeedAdjustPerDevice later moves that sensor's window. The zone
       is the low five bits of the location: 0x0043 gives zone 3. */
    if (!s->ctx->zone_sensor[zone]) s->ctx->zone_sensor[zone] = (uint8_t)(s->i + 1);
    if (KorbWriteThreshold(s, s->e[TEMP_THRESHOLD], 0))
      T("Korb temp sensor %d has threshold set at %d Celcius.\n", n, (int8_t)s->e[TEMP_THRESHOLD]);
    else
      T("Failed to set threshold for Korb temp sensor %d\n", n);
  } else {
    KorbMapOutThisSensor(s);
  }
  /* Comes after the validity check, which has put this sensor's bit into its final state. */
  if (KorbWriteInterruptMask(s, s->bus[BUS_MASK]))
    T("Korb temp sensor %d has Intr.Mask set at 0x%x .\n", n, s->bus[BUS_MASK]);
  else
    T("Failed to write interrupt mask from Korb temp sensor %d\n", n);
  /* Done for a mapped-out sensor as well: the enable is in the configuration register used for all
     three sensors of the chip, while the single sensor is held off by its mask bit. */
  if (!KorbEnableKorbInterrupts(s)) T("Failed to enable Korb Interrupts for temp sensor %2d\n", n);
  return 1;
}

static void KorbGetRuntimeDataPerDevice(Sensor *s) {
  /* Unlike the first read, this needs the enabled flag, so a mapped-out sensor causes no more
     traffic. */
  if (!KorbGetEnabledState(s) || !KorbIsThisAKorb(s->e[CE_TYPE]) || !KorbGetIICAddress(s)) return;
  korb_status_and_mask(s);
  uint8_t t;
  if (!KorbReadTemperature(s, &t)) T("(Refresh failed!) ");
  else store(s, t, 1);
  korb_temp_line(s);
}

/* The Korb's reaction: shutdown, blowout and severity bits from the reaction byte, the event, and
 * the shared temperature shutdown request. */
static void KorbTempReaction(Sensor *s, uint8_t repair) { event(s, DEV_TEMP_CHIP, repair, 0); }

static void KorbProcessAllDataPerDevice(Sensor *s) {
  if (!KorbGetEnabledState(s) || !KorbIsThisAKorb(s->e[CE_TYPE]) || !KorbGetIICAddress(s)) return;
  uint8_t *raised = &s->wb->raw[W_ALARM];
  int8_t t = (int8_t)s->e[TEMP_CURRENT], h = (int8_t)s->e[TEMP_THRESHOLD];
  s->wb->raw[W_INTSEEN] = 0;
  /* Signed comparison in which equality trips: with a threshold of 70, 69 is below and 70 is in
     alarm. A value of -1 (255) counts as no reading and takes the same path as a cool sensor,
     ending a standing alarm. */
  if (t < h || t == -1) {
    s->e[TEMP_CRITICAL] = 0;
    if (*raised) {
      *raised = 0;
      KorbTempReaction(s, 1);
      T("Korb %d is below its high temp threshold.\n", s->e[CE_NUMBER]);
    }
    return;
  }
  s->e[TEMP_CRITICAL] = 1;
  if (*raised) return;
  *raised = 1;
  T("Korb %d with temp %d and threshold %d Celcius has tripped its high temp alarm.\n",
    s->e[CE_NUMBER], t, h);
  /* TempChipReaction leaves the ROM alone for the Korb, which passes toggle as 0, so the
     temperature indicator is set here, once per alarm because of the latch above. */
  if (((uint8_t)s->e[CE_REACTION] & 0x80) && (s->ctx->kvt_status & KVT_BIT_TEMP_INDC)) {
    KvtRequest q;
    zasmw_memzero(&q, sizeof q);
    q.kind = 2;
    q.function = 3;
    q.sub = 1;
    KvtSetState(&q, s->ctx, 2, 2);
  }
  KorbTempReaction(s, 0);
}

static void HandlerSetupKorbTemp(FeatureDispatch *d) {
  ChipSetup(d, "\n********* KORB SETUP ************", 1, KorbSetupIIC);
}

static void HandlerInitKorbTemp(HealthContext *ctx, uint8_t i) {
  Sensor s;
  if (!ChipInit(ctx, i, &s, HandlerSetupKorbTemp)) return;
  /* Must precede KorbInitIICPerDevice, which overwrites the limits being saved. The sensor index
     serves as a fan index in there; without a Korb fan mechanism at that index nothing is saved. */
  SaveKorbInfo(ctx, i);
  T("\n** HandlerInitKorbTemp %d **\n", i);
  KorbGetAllDataPerDevice(&s);
  KorbInitIICPerDevice(&s);
}

static void HandlerReadStatusKorbTemp(FeatureDispatch *d) {
  Sensor s;
  if (!sensor(d->ctx, d->handler->index, &s)) return;
  T("\n** HandlerReadStatusKorbTemp %d **\n", s.i);
  KorbGetRuntimeDataPerDevice(&s);
}

static void HandlerProcessKorbTemp(FeatureDispatch *d) {
  Sensor s;
  if (!sensor(d->ctx, d->handler->index, &s)) return;
  T("\n** HandlerProcessKorbTemp %d **\n", s.i);
  KorbProcessAllDataPerDevice(&s);
  d->result = 1;
}

/* The runtime settings of a Korb sensor: checked, nothing to change. */
static void KorbSetRuntimeDataPerDevice(Sensor *s) { (void)KorbGetEnabledState(s); }

static void HandlerSetKorbTemp(FeatureDispatch *d) {
  Sensor s;
  T("\n** HandlerSetKorbTemp %d **\n", d->handler->index);
  if (sensor(d->ctx, d->handler->index, &s)) KorbSetRuntimeDataPerDevice(&s);
}

static void HandlerFillDTKorbTemp(FeatureDispatch *d) { HandlerFillDTBasicTemp(d); }

/* ------------------------------------------------------------------ LM75 */

/* A reading below zero counts as 1 degree. */
static uint8_t clamp(uint8_t t) { return (t & 0x80) ? 1 : t; }

static uint8_t LM75IsThisAnLM75(uint8_t type) { return type == TYPE_LM75; }

/* The over-temperature register gets H and the hysteresis register H - 5 (two bytes each, the
 * value and 0); a read of the temperature register returns the chip's pointer there. Always 0. */
static uint8_t LM75SetTempThreshold(Sensor *s, uint8_t h) {
  /* Another type, an in-memory threshold or a missing master view ends this without any transfer. */
  if (!LM75IsThisAnLM75(s->e[CE_TYPE]) || in_memory(s) || !s->v) return 0;
  uint8_t a = addr_of(s), m = s->bus[BUS_MASTER], t;
  uint8_t two[2] = {h, 0};
  if (IICGenericWriteN(s->ctx, s->v, &a, 3, two, 2, 0, 0, 0, m)) return 0;
  /* The gap of 5 keeps the chip's output from chattering around the threshold: 70 is programmed
     with a hysteresis of 65. Below 5 the byte becomes a two's complement negative, so 3 gives 254,
     or -2. */
  two[0] = (uint8_t)(h - 5);
  a = addr_of(s);
  if (IICGenericWriteN(s->ctx, s->v, &a, 2, two, 2, 0, 0, 0, m)) return 0;
  /* Made for its effect on the pointer; the value read is dropped. Either failed write returns
     before this point. */
  rd(s, 0, &t, 1, 1);
  return 0;
}

static void lm75_line(Sensor *s) {
  T("Temperature LM75 %d is %d Celsius with threshold of %d Celsius.\n", s->e[CE_NUMBER],
    s->e[TEMP_CURRENT], s->e[TEMP_THRESHOLD]);
}

static void LM75GetAllDataPerDevice(Sensor *s) {
  if (!LM75IsThisAnLM75(s->e[CE_TYPE])) return;
  s->ctx->dt[DT_TEMP_HDR + 1] = 1;
  /* Set before any transfer, so an LM75 entry counts as present even when it has no address or its
     read fails. */
  s->e[CE_STATUS] |= 0x1;
  default_number(s);
  if (!addr_of(s)) return;
  uint8_t t;
  if (rd(s, 0, &t, 1, 1)) store(s, clamp(t), 1);
  /* A threshold already in the table wins over the chip's. Only a 0 there is replaced by the
     over-temperature register, and LM75InitIICPerDevice then writes that value back together with
     its hysteresis. */
  if (s->e[TEMP_THRESHOLD] == 0 && !in_memory(s) && rd(s, 3, &t, 1, 1)) {
    s->e[TEMP_THRESHOLD] = t;
    s->e[TEMP_THR_VALID] = 1;
  }
  lm75_line(s);
}

static void LM75InitIICPerDevice(Sensor *s) {
  if (addr_of(s)) LM75SetTempThreshold(s, s->e[TEMP_THRESHOLD]);
}

static void LM75GetRuntimeDataPerDevice(Sensor *s) {
  /* Neither the configured nor the enabled flag is asked for here; type and address are enough for
     the LM75 to be read. */
  if (!LM75IsThisAnLM75(s->e[CE_TYPE]) || !addr_of(s)) return;
  uint8_t t;
  if (!rd(s, 0, &t, 1, 1)) {
    T("(REFRESH FAILED!) ");
  } else {
    store(s, clamp(t), 0);
    T("(Clean data) ");
  }
  lm75_line(s);
}

static void LM75TempReaction(Sensor *s, uint16_t device, uint8_t repair) { event(s, device, repair, 1); }

/* Unsigned comparison: a reading equal to the threshold is not in alarm. */
static void LM75ProcessAllDataPerDevice(Sensor *s) {
  if (!LM75IsThisAnLM75(s->e[CE_TYPE])) return;
  uint8_t t = s->e[TEMP_CURRENT], h = s->e[TEMP_THRESHOLD], *raised = &s->wb->raw[W_ALARM];
  /* With a threshold of 70, 70 is still fine and 71 trips, one degree later than for the Korb and
     MAX1617. 255 counts as no reading and clears a standing alarm. */
  if (t <= h || t == 255) {
    s->e[TEMP_CRITICAL] = 0;
    if (*raised) {
      *raised = 0;
      LM75TempReaction(s, DEV_TEMP_CHIP, 1);
    }
    return;
  }
  s->e[TEMP_CRITICAL] = 1;
  T("Temp LM75 %d at %d Celsius has tripped.\n", s->e[CE_NUMBER], h);
  /* TEMP_CRITICAL is refreshed on each pass, while the event goes out on the first pass over the
     threshold. */
  if (!*raised) {
    *raised = 1;
    LM75TempReaction(s, DEV_TEMP, 0);
  }
}

static void HandlerSetupLM75Temp(FeatureDispatch *d) {
  /* Passes 0 for the read-modify-write form, so of the two setup mechanisms only the scan-chain
     output is carried out for an LM75. */
  ChipSetup(d, "\n********* LM75 SETUP ************", 0, LM75SetupIIC);
}

static void HandlerInitLM75Temp(HealthContext *ctx, uint8_t i) {
  Sensor s;
  if (!ChipInit(ctx, i, &s, HandlerSetupLM75Temp)) return;
  OSC_OutErr(LVL_BANNER, "\n** HandlerInitLM75Temp %d **\n", i);
  /* Has to run first, since it may fetch the threshold that the next call programs. */
  LM75GetAllDataPerDevice(&s);
  LM75InitIICPerDevice(&s);
}

static void HandlerReadStatusLM75Temp(FeatureDispatch *d) {
  Sensor s;
  if (!sensor(d->ctx, d->handler->index, &s)) return;
  OSC_OutErr(LVL_BANNER, "\n** HandlerReadStatusLM75Temp %d **\n", s.i);
  LM75GetRuntimeDataPerDevice(&s);
}

static void HandlerProcessLM75Temp(FeatureDispatch *d) {
  Sensor s;
  if (!sensor(d->ctx, d->handler->index, &s)) return;
  OSC_OutErr(LVL_BANNER, "\n** HandlerProcessLM75Temp %d **\n", s.i);
  d->result = 1;
  LM75ProcessAllDataPerDevice(&s);
}

static void HandlerFillDTLM75Temp(FeatureDispatch *d) { HandlerFillDTBasicTemp(d); }

/* ------------------------------------------------------------------ MAX1617 */

static uint8_t MAX1617IsThisA1617(uint8_t type) {
  return type == TYPE_MAX1617 || type == TYPE_MAX1617_ALERT;
}
static uint8_t MAX1617IsSensorRemote(const Sensor *s) { return (kind_of(s) & KIND_REMOTE) != 0; }

/* One register: the SMBus send-byte/receive-byte pair when the protocol byte is set. */
static uint8_t max_read(Sensor *s, uint8_t reg, uint8_t *out) {
  if (!s->bus[BUS_MASK]) return rd(s, reg, out, 0, 1);
  if (!s->v) return 0;
  uint8_t a = addr_of(s), m = s->bus[BUS_MASTER];
  /* Sends the register number first; the receive-byte that follows returns the register selected
     by it. If the send fails, the read is skipped, as its byte could belong to another register. */
  if (IICMaximWrite(s->ctx, s->v, &a, reg, 0, 0, 0, m)) return 0;
  a = addr_of(s);
  return IICMaximRead(s->ctx, s->v, &a, out, 0, 0, 0, m) == 0;
}

static uint8_t max_write(Sensor *s, uint8_t reg, uint8_t value) {
  if (!s->bus[BUS_MASK]) return wr(s, reg, value);
  if (!s->v) return 0;
  /* In this protocol the register number travels as the first data byte and the value as the
     second. */
  uint8_t a = addr_of(s), data[2] = {reg, value};
  return IICMaximWriteN(s->ctx, s->v, &a, data, 2, 0, 0, 0, s->bus[BUS_MASTER]) == 0;
}

static uint8_t MAX1617ReadTemperature(Sensor *s, uint8_t *out) {
  return max_read(s, MAX1617IsSensorRemote(s) ? 1 : 0, out);
}

static uint8_t MAX1617ReadSensorStatus(Sensor *s) {
  uint8_t ok = max_read(s, 2, &s->wb->raw[W_STATUS]);
  /* By the SMBus rules, the device that answers this address releases its alert line, so it can
     signal the next event. The byte and the result are dropped, and `ok` still reports on the
     status read. */
  if (s->e[CE_TYPE] == TYPE_MAX1617_ALERT && s->v) {
    uint8_t a = ALERT_RESPONSE_ADDRESS, b;
    IICSimpleRead(s->ctx, s->v, &a, &b, 0, 0, 0, s->bus[BUS_MASTER]);
  }
  return ok;
}

static uint8_t MAX1617GetIICAddress(const Sensor *s) { return addr_of(s); }

static uint8_t MAX1617ReadLimit(Sensor *s, uint8_t *out, uint8_t low) {
  if (in_memory(s)) {
    *out = s->e[TEMP_THRESHOLD];
    return 1;
  }
  /* `low` is added to the register number and must be 0 or 1: local limits are read from 5 and 6,
     remote ones from 7 and 8. */
  uint8_t reg = MAX1617IsSensorRemote(s) ? 7 : 5;
  return max_read(s, (uint8_t)(reg + low), out);
}

static uint8_t MAX1617WriteLimit(Sensor *s, uint8_t value, uint8_t low) {
  if (in_memory(s)) return 1;
  /* The chip has separate registers for writing limits, six above those for reading: 11 and 12
     local, 13 and 14 remote. */
  uint8_t reg = MAX1617IsSensorRemote(s) ? 13 : 11;
  return max_write(s, (uint8_t)(reg + low), value);
}

static uint8_t MAX1617ReadHighThreshold(Sensor *s, uint8_t *out) { return MAX1617ReadLimit(s, out, 0); }
static uint8_t MAX1617ReadLowThreshold(Sensor *s, uint8_t *out) { return MAX1617ReadLimit(s, out, 1); }
static uint8_t MAX1617WriteHighThreshold(Sensor *s, uint8_t v) { return MAX1617WriteLimit(s, v, 0); }
static uint8_t MAX1617WriteLowThreshold(Sensor *s, uint8_t v) { return MAX1617WriteLimit(s, v, 1); }

/* Common gate for the MAX1617 functions: configured, of type 5 or 13, and with a nonzero address. */
static uint8_t max_ok(const Sensor *s) {
  return configured(s) && MAX1617IsThisA1617(s->e[CE_TYPE]) && MAX1617GetIICAddress(s);
}

/* Temperature and status of the first read and of every status pass. */
static void max_read_pass(Sensor *s, uint8_t first) {
  uint8_t t;
  if (!MAX1617ReadTemperature(s, &t)) {
    T("(Refresh failed!) ");
  } else {
    T("(Clean data) ");
    if (first) s->e[CE_STATUS] |= 0x1;
    /* Saved before the reading is rejected or clamped. A reading of 0xF6 (-10) is stored as 1 for
       the alarm logic, while the raw byte still shows -10 to MAX1617IsSensorValid. */
    s->wb->raw[W_RAW] = t;
    /* A rejected 127 leaves the last stored temperature and its valid flags as they were. */
    if (t == 127) T("Rejecting 127 degree reading ");
    else store(s, clamp(t), 1);
  }
  /* Runs at init alone, and before MAX1617InitIICPerDevice writes the threshold, so a limit
     already present in the chip is adopted when the table has none. */
  if (first && s->e[TEMP_THRESHOLD] == 0) {
    uint8_t h;
    if (!MAX1617ReadHighThreshold(s, &h)) {
      T("(Threshold read failed!) ");
    } else {
      T("(Clean threshold read) ");
      s->e[TEMP_THRESHOLD] = h;
      s->e[TEMP_THR_VALID] = 1;
    }
  }
  T("Maxim temp sensor %2d is %3d Celcius with a threshold of %3d\n", s->e[CE_NUMBER],
    (int8_t)s->e[TEMP_CURRENT], (int8_t)s->e[TEMP_THRESHOLD]);
  T("            ");
  if (!MAX1617ReadSensorStatus(s))
    T("Failed to read status from Maxim temp sensor %2d\n", s->e[CE_NUMBER]);
}

/* A remote sensor counts when its diode is connected and its last reading is plausible: at least
 * -54 degrees and not 0. */
static uint8_t MAX1617IsSensorValid(Sensor *s) {
  if (!MAX1617IsSensorRemote(s)) return 1;
  /* Uses the raw byte because clamping has turned negative readings into 1. The limit in numbers:
     0xCA is -54 and passes, 0xC9 is -55 and does not. */
  int8_t t = (int8_t)s->wb->raw[W_RAW];
  return !(s->wb->raw[W_STATUS] & 0x04) && t >= -54 && t != 0;
}

static void MAX1617GetAllDataPerDevice(Sensor *s) {
  if (!max_ok(s)) return;
  default_number(s);
  max_read_pass(s, 1);
}

static void MAX1617GetRuntimeDataPerDevice(Sensor *s) {
  if (enabled(s) && max_ok(s)) max_read_pass(s, 0);
}

static void MAX1617MapOutThisSensor(Sensor *s) {
  clear_valid(s);
  T("Disabling Maxim temp sensor %d\n", s->e[CE_NUMBER]);
  if (MAX1617WriteHighThreshold(s, MAPPED_OUT_THRESHOLD))
    T("Maxim temp sensor %d has threshold set at %d Celcius.\n", s->e[CE_NUMBER], MAPPED_OUT_THRESHOLD);
  else
    T("Failed to set threshold for Maxim temp sensor %d\n", s->e[CE_NUMBER]);
}

/* Relies on the raw reading and status left by MAX1617GetAllDataPerDevice, which must have run
   just before. The low limit is written and read back even for a sensor that is then mapped out. */
static void MAX1617InitIICPerDevice(Sensor *s) {
  if (!max_ok(s)) return;
  uint8_t n = s->e[CE_NUMBER], low;
  if (MAX1617WriteLowThreshold(s, MAX1617_LOW_LIMIT))
    T("Wrote threshold of %d to Maxim temp sensor %d.\n", MAX1617_LOW_LIMIT, n);
  else
    T("Failed to set low threshold for Maxim temp sensor %d\n", n);
  if (MAX1617ReadLowThreshold(s, &low))
    T("Maxim temp sensor %d has low temp threshold set at %d Celcius.\n", n, (int8_t)low);
  else
    T("Failed to read low threshold for Maxim temp sensor %d\n", n);
  if (!MAX1617IsSensorValid(s)) {
    MAX1617MapOutThisSensor(s);
    return;
  }
  /* Marks the sensor as initialised once it has passed the check; a failed write of the high limit
     below is traced and does not take the flag back. */
  s->e[CE_HFLAGS] |= HF_INITIALISED;
  if (MAX1617WriteHighThreshold(s, s->e[TEMP_THRESHOLD]))
    T("Maxim temp sensor %d has threshold set at %d Celcius.\n", n, (int8_t)s->e[TEMP_THRESHOLD]);
  else
    T("Failed to set threshold for Maxim temp sensor %d\n", n);
}

static void HandlerSetupMaxim1617Temp(FeatureDispatch *d) {
  ChipSetup(d, "\n********* MAX1617 SETUP ************", 1, MAX1617SetupIIC);
}

static void HandlerInitMaxim1617Temp(HealthContext *ctx, uint8_t i) {
  Sensor s;
  if (!ChipInit(ctx, i, &s, HandlerSetupMaxim1617Temp)) return;
  OSC_OutErr(LVL_BANNER, "\n** HandlerInitMaxim1617Temp %d **\n", i);
  MAX1617GetAllDataPerDevice(&s);
  MAX1617InitIICPerDevice(&s);
}

static void HandlerReadStatusMaxim1617Temp(FeatureDispatch *d) {
  Sensor s;
  if (!sensor(d->ctx, d->handler->index, &s)) return;
  OSC_OutErr(LVL_BANNER, "\n** HandlerReadStatusMaxim1617Temp %d **\n", s.i);
  MAX1617GetRuntimeDataPerDevice(&s);
}

static void MAX1617TempReaction(Sensor *s, uint8_t repair) { event(s, DEV_TEMP_CHIP, repair, 1); }

/* Signed comparison: a reading equal to the threshold is in alarm; -1 is no reading. */
static void MAX1617ProcessAllDataPerDevice(Sensor *s) {
  if (!enabled(s) || !max_ok(s)) return;
  int8_t t = (int8_t)s->e[TEMP_CURRENT], h = (int8_t)s->e[TEMP_THRESHOLD];
  uint8_t *raised = &s->wb->raw[W_ALARM];
  /* The same rule as for the Korb: 69 clears and 70 trips at a threshold of 70. The latch is
     cleared before the repair event goes out. */
  if (t < h || t == -1) {
    s->e[TEMP_CRITICAL] = 0;
    if (*raised) {
      *raised = 0;
      MAX1617TempReaction(s, 1);
      T("Maxim 1617 %d is below its high temp threshold.\n", s->wb->number);
    }
    return;
  }
  s->e[TEMP_CRITICAL] = 1;
  if (*raised) return;
  *raised = 1;
  T("Maxim 1617 %d with temp %d and threshold %d Celcius has tripped its high temp alarm.\n",
    s->e[CE_NUMBER], t, h);
  MAX1617TempReaction(s, 0);
}

static void HandlerProcessMaxim1617Temp(FeatureDispatch *d) {
  Sensor s;
  if (!sensor(d->ctx, d->handler->index, &s)) return;
  OSC_OutErr(LVL_BANNER, "\n** HandlerProcessMaxim1617Temp %d **\n", s.i);
  d->result = 1;
  MAX1617ProcessAllDataPerDevice(&s);
}

/* ------------------------------------------------------------------ function tables */

typedef struct ChipSlots {
  /* One family's handlers, from which chip_slots builds the installed variants. A null entry
     leaves that slot of the handler empty. */
  void (*init)(HealthContext *, uint8_t);
  void (*setup)(FeatureDispatch *);
  void (*fill_dt)(FeatureDispatch *);
  void (*read)(FeatureDispatch *);
  void (*process)(FeatureDispatch *);
  void (*set)(FeatureDispatch *);
  uint8_t (*threshold)(FeatureDispatch *);
  void (*reset)(HealthContext *, uint8_t);
} ChipSlots;

/* Builds three variants from one table. The full set has every slot, the poll-only set lacks
   threshold and reset, and the set for polling beside an interrupt handler (both arguments 0) also
   lacks init, enable and disable. `interrupt` has no effect without `with_init`. */
static void chip_slots(FeatureHandler *t, const ChipSlots *c, uint8_t with_init, uint8_t interrupt) {
  /* Comes first so that slots not assigned below do not keep what an earlier use of the template
     left there. */
  FamClearSlots(t);
  t->setup = c->setup;
  t->fill_dt = c->fill_dt;
  t->read = c->read;
  t->process = c->process;
  t->set = c->set;
  t->verify = OsHndHandlerVerify;
  if (!with_init) return;
  t->init = c->init;
  t->enable = HandlerEnableBasicTemp;
  t->disable = HandlerDisableBasicTemp;
  if (!interrupt) return;
  t->threshold = c->threshold;
  t->reset = c->reset;
}

static const ChipSlots korb = {HandlerInitKorbTemp,    HandlerSetupKorbTemp,    HandlerFillDTKorbTemp,
                               HandlerReadStatusKorbTemp, HandlerProcessKorbTemp, HandlerSetKorbTemp,
                               HandlerBasicTempThresholdCheck, HandlerResetKorbCntlr};
static const ChipSlots lm75 = {HandlerInitLM75Temp,       HandlerSetupLM75Temp,   HandlerFillDTLM75Temp,
                               HandlerReadStatusLM75Temp, HandlerProcessLM75Temp, 0,
                               HandlerBasicTempThresholdCheck, 0};
/* Without threshold and reset handlers here, the full and the poll-only variant of the MAX1617
   assign the same functions. */
static const ChipSlots max1617 = {HandlerInitMaxim1617Temp, HandlerSetupMaxim1617Temp, 0,
                                  HandlerReadStatusMaxim1617Temp, HandlerProcessMaxim1617Temp, 0, 0, 0};

static void InsrtKorbTempFuncs(FeatureHandler *t) { chip_slots(t, &korb, 1, 1); }
static void InsrtKorbPollWithIntFuncs(FeatureHandler *t) { chip_slots(t, &korb, 0, 0); }
static void InsrtKorbPollOnlyFuncs(FeatureHandler *t) { chip_slots(t, &korb, 1, 0); }
static void InsrtLM75TempFuncs(FeatureHandler *t) { chip_slots(t, &lm75, 1, 1); }
static void InsrtLM75TempPollWithIntFuncs(FeatureHandler *t) { chip_slots(t, &lm75, 0, 0); }
static void InsrtLM75TempPollOnlyFuncs(FeatureHandler *t) { chip_slots(t, &lm75, 1, 0); }
static void InsrtMaxim1617TempFuncs(FeatureHandler *t) { chip_slots(t, &max1617, 1, 1); }
static void InsrtMaxim1617PollWithIntFuncs(FeatureHandler *t) { chip_slots(t, &max1617, 0, 0); }
static void InsrtMaxim1617PollOnlyFuncs(FeatureHandler *t) { chip_slots(t, &max1617, 1, 0); }

/* An index past the last sensor returns 1 before the sensor's mechanism is touched. Otherwise the
   generic installer gets that mechanism and the family's installer variants. */
static uint8_t insert(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl, const InstallerSet *set) {
  if (index >= MAX_TEMP) return 1;
  return OsHndHandlerInsrt(ctx, ctx->temp[index].mech, index, tmpl, set);
}

uint8_t HandlerInsrtKorbTemp(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  static const InstallerSet set = {InsrtKorbTempFuncs, InsrtKorbPollWithIntFuncs,
                                   InsrtKorbPollOnlyFuncs, 0};
  return insert(ctx, index, tmpl, &set);
}

uint8_t HandlerInsrtLM75Temp(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  static const InstallerSet set = {InsrtLM75TempFuncs, InsrtLM75TempPollWithIntFuncs,
                                   InsrtLM75TempPollOnlyFuncs, 0};
  return insert(ctx, index, tmpl, &set);
}

uint8_t HandlerInsrtMaxim1617Temp(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  static const InstallerSet set = {InsrtMaxim1617TempFuncs, InsrtMaxim1617PollWithIntFuncs,
                                   InsrtMaxim1617PollOnlyFuncs, 0};
  return insert(ctx, index, tmpl, &set);
}

/* ------------------------------------------------------------------ Korb fan loop */

/* A fan's Korb blowout mechanism (block offset 224, kind 0x27 sub-kind 1): byte 2 the chip's
 * address, 3 its master, 8 speed step (percent), 9 window delta, 10 alarm margin, 11 fan group.
 * Fan work-block bytes: 2 minimum speed, 24 the raw speed last written. */
#define KF_ADDR 2
#define KF_MASTER 3
#define KF_STEP 8
#define KF_DELTA 9
#define KF_MARGIN 10
#define KF_GROUP 11
#define FW_MINIMUM 2
#define FW_RAW_SPEED 24
#define KORB_FAN_SPEED 0x19
#define FAN_OPT_ALL_ZONES 0x20

/* These values are compared with the result of FanCtlDetermineActionForController, so their order
   must stay in step with it. The two down steps are treated alike here, and so are the two up
   steps. */
enum { KACT_NONE, KACT_LOWEST, KACT_DOWN2, KACT_DOWN1, KACT_UP, KACT_UP2, KACT_FULL };

/* Returns null for a fan without a Korb mechanism. The index is not checked, so callers test it
   against MAX_FAN first. */
static uint8_t *korb_fan(HealthContext *ctx, uint8_t f) {
  uint8_t *m = ctx->fan[f].mech + MECH_BLOWOUT;
  return (m[0] == 0x27 && m[1] == 1) ? m : 0;
}

static uint8_t fan_zone(HealthContext *ctx, uint8_t f) {
  return (uint8_t)(zrv_le16(ctx->dt + DT_FAN(f) + CE_LOCATION) & 0x1F);
}

static uint8_t fan_all_zones(HealthContext *ctx, uint8_t f) {
  /* A fan in zone 0 or with the option bit set answers to sensors of every zone. */
  return fan_zone(ctx, f) == 0 || (ctx->dt[DT_FAN(f) + CE_OPTIONS] & FAN_OPT_ALL_ZONES);
}

static uint8_t sensor_zone(HealthContext *ctx, uint8_t s) {
  return (uint8_t)(zrv_le16(ctx->dt + DT_TEMP(s) + CE_LOCATION) & 0x1F);
}

static uint8_t has_reading(HealthContext *ctx, uint8_t s) {
  return ctx->dt[DT_TEMP(s) + CE_VALID] && ctx->dt[DT_TEMP(s) + TEMP_VALID1];
}

/* Moves the speed byte in either direction and returns 1 when done. A fan out of range, a fan
   without a Korb mechanism, an unregistered master and an address of 0 all end in 0 without a
   transfer. */
static uint8_t fan_transfer(HealthContext *ctx, uint8_t f, uint8_t write, uint8_t *value) {
  uint8_t *m = f < MAX_FAN ? korb_fan(ctx, f) : 0;
  IICMasterPtrs *v = m ? IICRegisteredView(ctx, m[KF_MASTER]) : 0;
  uint8_t a = m ? m[KF_ADDR] : 0;
  if (!v || !a) return 0;
  if (write)
    return IICGenericWrite(ctx, v, &a, KORB_FAN_SPEED, *value, 0, 0, 1, m[KF_MASTER]) == 0;
  return IICGenericRead(ctx, v, &a, KORB_FAN_SPEED, value, 0, 1, 1, m[KF_MASTER]) == 0;
}

uint8_t KorbGetFanSpeed(HealthContext *ctx, uint8_t fan, uint8_t *out) {
  if (fan_transfer(ctx, fan, 0, out)) return 1;
  T("Failed to read fan speed from Korb device\n");
  return 0;
}

/* Stores the reported speed in every present fan whose Korb mechanism names the group. */
static void KorbSetCIMFanSpeedInfo(uint8_t group, uint8_t percent, uint8_t state, uint8_t raw,
                                   HealthContext *ctx) {
  for (uint8_t f = 0; f < MAX_FAN; f++) {
    uint8_t *m = korb_fan(ctx, f), *e = ctx->dt + DT_FAN(f);
    /* One chip output can serve several fans, so a speed written through one of them is recorded
       for all present members of its group. */
    if (!m || m[KF_GROUP] != group || !(e[CE_STATUS] & 1)) continue;
    e[FAN_PCT_AVAILABLE] = 1;
    e[FAN_PERCENT] = percent;
    e[FAN_SPEED_STATE] = state;
    ctx->fan[f].raw[FW_RAW_SPEED] = raw;
  }
}

uint8_t KorbSetFanSpeed(HealthContext *ctx, uint8_t fan, uint8_t speed) {
  if (fan >= MAX_FAN || !korb_fan(ctx, fan)) return 0;
  /* The state is taken from the requested speed, before the minimum is applied. */
  uint8_t *m = korb_fan(ctx, fan), state = speed == 255 ? 2 : 1;
  /* The minimum is enforced at this one place, so callers may ask for 0: with a minimum of 80 the
     chip gets 80. */
  if (speed < ctx->fan[fan].raw[FW_MINIMUM]) speed = ctx->fan[fan].raw[FW_MINIMUM];
  if (!fan_transfer(ctx, fan, 1, &speed)) {
    T("Failed to write fan speed to Korb device\n");
    return 0;
  }
  T("Fan %d Speed Set to %d.\n", ctx->dt[DT_FAN(fan) + CE_NUMBER], speed);
  uint8_t percent = m[KF_STEP];
  /* The reported percentage does not go below one step. With a step of 10, speed 128 gives 12800 /
     255 = 50 and is reported as 50, while speed 20 gives 7 and is reported as 10. */
  if (speed && speed * 100 / 255 > percent) percent = (uint8_t)(speed * 100 / 255);
  KorbSetCIMFanSpeedInfo(m[KF_GROUP], percent, state, speed, ctx);
  return 1;
}

/* Speed increment of a step in percent; a step of 100 % or more is the whole range. */
uint8_t KorbConvertDeltaToIncrement(uint8_t percent) {
  /* Without this cut, 100 percent would give 256, which is 0 in a byte. Below it the result fits:
     10 gives 25 and 99 gives 253. */
  if (percent >= 100) return 255;
  return (uint8_t)(percent * 256 / 100);
}

/* Computes the new speed without touching the chip and stops at both ends: 20 less 25 gives 0, 240
   plus 25 gives 255. *direction is written by the up and down steps alone, so the caller must
   initialise it. An unknown action keeps the speed. */
uint8_t KorbAdjustFanMotorSpeed(uint8_t action, uint8_t speed, uint8_t increment, uint8_t *direction) {
  switch (action) {
  case KACT_LOWEST: return 0;
  case KACT_DOWN2:
  case KACT_DOWN1:
    *direction = 2;
    return speed < increment ? 0 : (uint8_t)(speed - increment);
  case KACT_UP:
  case KACT_UP2:
    *direction = 1;
    return (speed == 255 || speed + increment > 255) ? 255 : (uint8_t)(speed + increment);
  case KACT_FULL: return 255;
  default: return speed;
  }
}

/* Places the chip's two limits around the present temperature, so that the next interrupt comes
   when it has moved by delta. Returns 0 for a sensor that is disabled, not a Korb or without an
   address; otherwise the result is that of writing the high limit, and trouble with the low one is
   only traced. */
uint8_t KorbAdjustTempWindow(HealthContext *ctx, uint8_t index, uint8_t delta) {
  Sensor s;
  if (!sensor(ctx, index, &s) || !enabled(&s) || !KorbIsThisAKorb(s.e[CE_TYPE]) || !addr_of(&s))
    return 0;
  uint8_t n = s.e[CE_NUMBER], t = s.e[TEMP_CURRENT], h = s.e[TEMP_THRESHOLD], back;
  uint8_t low = (uint8_t)(t - delta), high = (uint8_t)(t + delta), ok;
  if (KorbWriteThreshold(&s, low, 1)) T("Wrote low threshold of %d to Korb temp sensor %d.\n", low, n);
  else T("Failed to set low threshold for Korb temp sensor %d\n", n);
  if (KorbReadThreshold(&s, &back, 1))
    T("Korb temp sensor %d has low temp threshold set at %d Celcius.\n", n, back);
  else
    T("Failed to read low threshold for Korb temp sensor %d\n", n);
  /* Keeps the alarm threshold from being hidden inside the window. At 60 degrees with delta 4 the
     window is 56 to 64; a threshold of 62 pulls the upper end down to 62, one of 70 leaves it. */
  if (t < h && h < high) high = h;
  ok = KorbWriteThreshold(&s, high, 0);
  if (!ok) T("Failed to set threshold for Korb temp sensor %d\n", n);
  else T("Wrote high threshold of %d to Korb temp sensor %d.\n", high, n);
  if (KorbReadThreshold(&s, &back, 0))
    T("Korb temp sensor %d has high temp threshold set at %d Celcius.\n", n, back);
  else
    T("Failed to read high threshold for Korb temp sensor %d\n", n);
  return ok;
}

static uint8_t in_fan_zone(HealthContext *ctx, uint8_t f, uint8_t s) {
  return fan_all_zones(ctx, f) || sensor_zone(ctx, s) == fan_zone(ctx, f);
}

/* Re-centres the window of each enabled Korb sensor in the fan's reach whose own interrupt is
   pending. A failure is remembered in the result but does not keep the remaining sensors from
   being handled. */
uint8_t KorbCheckTempWindow(HealthContext *ctx, uint8_t fan, uint8_t delta) {
  uint8_t *m = fan < MAX_FAN ? korb_fan(ctx, fan) : 0, result = 1;
  if (!m) return 0;
  for (uint8_t i = 0; i < MAX_TEMP; i++) {
    Sensor s;
    if (!sensor(ctx, i, &s) || !s.e[CE_VALID] || !enabled(&s) || !KorbIsThisAKorb(s.e[CE_TYPE]) || !in_fan_zone(ctx, fan, i))
      continue;
    /* Uses the status and mask of the last status pass; no chip is read here. The status byte
       covers all three sensors of the chip, so the sensor's own bit has to be picked out. */
    uint8_t open = (uint8_t)(s.wb->raw[W_STATUS] & ~s.bus[BUS_MASK]);
    if (!(open & korb_own_bit(&s))) continue;
    /* Close to the threshold the window shrinks to one degree, for finer tracking. With threshold
       70 and margin 5, a reading of 66 exceeds 65 and gets the window 65 to 67. */
    if ((uint8_t)(s.e[TEMP_THRESHOLD] - m[KF_MARGIN]) < s.e[TEMP_CURRENT]) delta = 1;
    if (!KorbAdjustTempWindow(ctx, i, delta)) {
      T("Failed to adjust KORB interrupts for sensor %d.\n", i);
      result = 0;
    }
  }
  return result;
}

/* One round of the fan loop: take the action from the fan control, step this fan, then the
   all-zone fans of other groups, and finally move the window of the zone's sensor so that the next
   interrupt is measured from the new temperature. */
uint8_t KorbFanSpeedAdjustPerDevice(HealthContext *ctx, uint8_t fan) {
  uint8_t *m = fan < MAX_FAN ? korb_fan(ctx, fan) : 0;
  if (!m) return 0;
  uint8_t action = FanCtlDetermineActionForController(m[KF_DELTA], m[KF_MARGIN], m[KF_GROUP], fan,
                                                      m[KF_MASTER], ctx);
  /* No change of speed is due, yet a pending interrupt still needs its window moved, or it would
     stay outside the limits. */
  if (action == KACT_NONE) return KorbCheckTempWindow(ctx, fan, m[KF_DELTA]);
  uint8_t speed, direction = 0;
  if (!KorbGetFanSpeed(ctx, fan, &speed)) return 0;
  speed = KorbAdjustFanMotorSpeed(action, speed, KorbConvertDeltaToIncrement(m[KF_STEP]), &direction);
  KorbSetFanSpeed(ctx, fan, speed);
  /* One bit per fan group already driven, starting with this fan's. The & 31 keeps the shift
     within the 32-bit word. */
  uint32_t written = 1u << (m[KF_GROUP] & 31);
  /* Full speed is meant for the fan that asked for it; the others go up by one step. */
  if (action == KACT_FULL) action = KACT_UP;
  for (uint8_t g = 0; g < MAX_FAN; g++) {
    uint8_t *o = korb_fan(ctx, g);
    if (g == fan || !o || !(ctx->dt[DT_FAN(g) + CE_OPTIONS] & FAN_OPT_ALL_ZONES)) continue;
    if (!KorbGetFanSpeed(ctx, g, &speed)) continue;
    speed = KorbAdjustFanMotorSpeed(action, speed, KorbConvertDeltaToIncrement(o[KF_STEP]), &direction);
    uint32_t bit = 1u << (o[KF_GROUP] & 31);
    /* Keeps a group with several all-zone fans from being stepped once per member. */
    if (written & bit) continue;
    KorbSetFanSpeed(ctx, g, speed);
    written |= bit;
  }
  /* The entry is index plus one, so 0 means the zone has no Korb sensor and the subtraction below
     is made for nonzero values only. */
  uint8_t zs = ctx->zone_sensor[fan_zone(ctx, fan)];
  if (zs && !KorbAdjustTempWindow(ctx, (uint8_t)(zs - 1), m[KF_DELTA]))
    T("Failed to adjust KORB interrupts for sensor %d.\n", zs - 1);
  return 1;
}

static void HandlerBlowoutKorb(FeatureDispatch *d) {
  /* Takes back the request raised by the status parsing or by the Korb reaction. The handler's
     index is a fan index here. */
  BlowoutLower(d->ctx);
  T("\n** HandlerBlowoutKorb %d **\n", d->handler->index);
  KorbFanSpeedAdjustPerDevice(d->ctx, d->handler->index);
}

/* Moves a sensor's window with its enabled bit set for the call, then restores the bit. */
static uint8_t window_while_enabled(HealthContext *ctx, uint8_t s, uint8_t delta) {
  /* KorbAdjustTempWindow refuses a disabled sensor, and the init functions may call this before
     the sensor is enabled. Just this one bit is put back, so other flag changes made during the
     call survive. */
  uint8_t *e = ctx->dt + DT_TEMP(s), was = e[CE_HFLAGS] & HF_ENABLED;
  e[CE_HFLAGS] |= HF_ENABLED;
  uint8_t ok = KorbAdjustTempWindow(ctx, s, delta);
  e[CE_HFLAGS] = (uint8_t)((e[CE_HFLAGS] & ~HF_ENABLED) | was);
  if (!ok) T("Failed to adjust KORB interrupts for sensor %d.\n", s);
  return ok;
}

static void HandlerInitKorbFan(HealthContext *ctx, uint8_t f) {
  T("\n** HandlerInitKorbFan %d **\n", f);
  uint8_t *m = f < MAX_FAN ? korb_fan(ctx, f) : 0;
  if (!m) return;
  /* The loop starts from the fan's minimum and works upwards as the sensors demand. */
  KorbSetFanSpeed(ctx, f, ctx->fan[f].raw[FW_MINIMUM]);
  ctx->blowout_state = 4;
  for (uint8_t s = 0; s < MAX_TEMP; s++) {
    if (!ctx->dt[DT_TEMP(s) + CE_VALID] || !in_fan_zone(ctx, f, s) || !has_reading(ctx, s)) continue;
    window_while_enabled(ctx, s, m[KF_DELTA]);
    /* The state stays 4 while all sensors counted here are Korb chips; one of another type, which
       has no window to move, makes it 3. */
    if (!KorbIsThisAKorb(ctx->dt[DT_TEMP(s) + CE_TYPE])) ctx->blowout_state = 3;
  }
}

/* The simple scheme's output request: the sensor's blowout mechanism (kind 0x20 sub-kind 4) on
 * the controller's scan chain; normal speed sends the value and its flag as 0. */
static void korb_output(HealthContext *ctx, const uint8_t *m, uint8_t full) {
  /* The bytes have the same layout as in I2cSetupMechanism, and a request for another controller
     is ignored in the same way. */
  if (m[0] != 0x20 || m[1] != 4 || (m[15] & 7) != ctx->ctrl.number) return;
  SyncRequest r;
  zasmw_memzero(&r, sizeof r);
  r.kind = SYNC_SCAN_OUT;
  r.offset = m[16];
  r.and_mask = m[17];
  r.or_value = full ? m[18] : 0;
  r.apply_and = (m[15] >> 3) & 1;
  r.apply_or = full ? (m[15] >> 4) & 1 : 0;
  r.ctrl = &ctx->ctrl;
  r.ctx = ctx;
  OsasmSyncHardwareAccess(&r);
}

static void HandlerInitKorbSimpleBlowout(HealthContext *ctx, uint8_t s) {
  if (s >= MAX_TEMP) return;
  ctx->blowout_state = 4;
  if (!has_reading(ctx, s)) return;
  window_while_enabled(ctx, s, 4);
  /* Starts in the "full speed" state, so the first pass that finds the sensor cool enough sends
     the normal-speed output. */
  ctx->temp[s].blowout_req = 1;
}

static void HandlerKorbSimpleBlowout(FeatureDispatch *d) {
  HealthContext *ctx = d->ctx;
  uint8_t s = d->handler->index;
  BlowoutLower(ctx);
  if (s >= MAX_TEMP) return;
  uint8_t *e = ctx->dt + DT_TEMP(s), *flag = &ctx->temp[s].blowout_req;
  if (!(e[CE_HFLAGS] & HF_ENABLED)) return;
  /* Two switching points 5 degrees apart prevent flapping. With a threshold of 70, full speed
     starts at 43 and normal speed returns below 38; from 38 to 42 nothing changes. blowout_req
     serves as the record of the present state. */
  uint8_t t = e[TEMP_CURRENT], h = e[TEMP_THRESHOLD], action = 0;
  if ((int)t < (int)h - 32 && *flag) {
    action = 1;
    *flag = 0;
  } else if (t >= (uint8_t)(h - 27) && !*flag) {
    action = 2;
    *flag = 1;
  }
  /* The output is driven on a change of state, not on each call. */
  if (action) {
    korb_output(ctx, ctx->temp[s].mech + MECH_BLOWOUT, action == 2);
    ctx->full_speed_forced = action == 2;
  }
  /* The window moves on every call for an enabled sensor, so the next interrupt comes after
     another 4 degrees either way. */
  if (!KorbAdjustTempWindow(ctx, s, 4)) T("Failed to adjust KORB interrupts for sensor %d.\n", s);
}

static void SaveKorbInfo(HealthContext *ctx, uint8_t i) {
  /* `i` is a fan index. The fan's speed, the blowout state and the limits of the sensors in
     exactly its zone are kept in the context for HandlerResetKorbCntlr; the all-zones option plays
     no part here. */
  if (i >= MAX_FAN || !korb_fan(ctx, i)) return;
  KorbGetFanSpeed(ctx, i, &ctx->korb_fan_speed[i]);
  ctx->korb_blowout_state = ctx->blowout_state;
  for (uint8_t s = 0; s < MAX_TEMP; s++) {
    Sensor x;
    sensor(ctx, s, &x);
    if (!x.e[CE_VALID] || sensor_zone(ctx, s) != fan_zone(ctx, i) || !has_reading(ctx, s)) continue;
    KorbReadThreshold(&x, &ctx->korb_low[s], 1);
    KorbReadThreshold(&x, &ctx->korb_high[s], 0);
  }
}

static void HandlerResetKorbCntlr(HealthContext *ctx, uint8_t i) {
  /* Puts back what SaveKorbInfo stored at init, so it depends on that having run for the same
     index. The speed goes through KorbSetFanSpeed and is therefore still raised to the fan's
     minimum. */
  if (i >= MAX_FAN || !korb_fan(ctx, i)) return;
  KorbSetFanSpeed(ctx, i, ctx->korb_fan_speed[i]);
  ctx->blowout_state = ctx->korb_blowout_state;
  for (uint8_t s = 0; s < MAX_TEMP; s++) {
    Sensor x;
    sensor(ctx, s, &x);
    /* Stricter than when saving: limits are written back only to enabled Korb sensors, and only if
       the fan's chip has an address. */
    if (!x.e[CE_VALID] || sensor_zone(ctx, s) != fan_zone(ctx, i) || !has_reading(ctx, s) ||
        !KorbIsThisAKorb(x.e[CE_TYPE]) || !enabled(&x) || !korb_fan(ctx, i)[KF_ADDR])
      continue;
    KorbWriteThreshold(&x, ctx->korb_high[s], 0);
    KorbWriteThreshold(&x, ctx->korb_low[s], 1);
  }
}

/* For the scheme with a plain two-state output, tied to a sensor: its index is a sensor index,
   while the blowout handler of the set below works on a fan index. */
void InsrtKorbSimpleBlowoutFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  t->init = HandlerInitKorbSimpleBlowout;
  t->blowout = HandlerKorbSimpleBlowout;
}

void InsrtKorbBlowoutFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  t->init = HandlerInitKorbFan;
  t->setup = HandlerSetupKorbTemp;
  t->blowout = HandlerBlowoutKorb;
}
