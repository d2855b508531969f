/* ADM1029 fan and thermal controller (fan-controller type 6): the channel map built from the fans'
 * and sensors' link mechanisms, the configuration table programmed at init with its save area,
 * fan and thermal status passes, latch clearing, fan speeds and the alarm speed, thermal alarms,
 * and the two fan presence/failure state machines, kept as data tables.
 *
 * A link mechanism (block offset 128 of a fan's or sensor's work block): kind 0x28, sub-kind 1,
 * byte 2 the channel (0-7), byte 3 the controller number, byte 4 bit 0 fan / bit 1 sensor. The
 * controller's own bus-device mechanism (block offset 128): byte 2 address, byte 3 master. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_groups.h"
#include "zasm_iic.h"
#include "zasm_services.h"

/* Drives a fan controller chip over I2C and turns its raw status into fan and sensor state, events
   and shutdown requests. Initialisation builds a map from the chip's eight channels to fan and
   sensor records, and the later passes work through that map. The status pass stores register
   values in the map, the set pass clears latched bits, and the process pass feeds the stored
   values to the fan state tables and the temperature check. Setup, read, process and set are
   separate slots that share data only through the map and the work blocks. */
#define ADM_MAIN_STATUS 0x00
#define ADM_CONTROL 0x01
#define ADM_THERMAL_INSTALLED 0x06
#define ADM_ALARM_SPEED 0x07
#define ADM_REVISION 0x0E
#define ADM_FAN_STATUS(n) (0x10 + (n))
#define ADM_THERMAL_STATUS(n) (0x40 + (n))
#define ADM_FAN_SPEED(n) (0x60 + (n))
#define ADM_TACH(n) (0x70 + (n))
#define ADM_TACH_LIMIT(n) (0x78 + (n))
#define ADM_TEMP(n) (0xA0 + (n))

/* ABSENT and FAILED lie outside FST_LATCHES, so clearing latches keeps the two bits that the fan
   state functions test on each pass. */
#define FST_ABSENT 0x01
#define FST_FAILED 0x04
#define FST_TACH_FAULT 0x40
#define FST_LATCHES 0xCA /* bits 1, 3, 6, 7 */

#define LINK_KIND 0x28
#define LINK_FAN 0x1
#define LINK_SENSOR 0x2
#define CHANNELS 8

#define OPT_HOTPLUG 0x04
#define OPT_TACH 0x08
#define OPT_SHARED 0x10

#define DEV_HOTPLUG_FAN 33
#define DEV_TEMP_CHIP 49

/* Fan work-block bytes of this family. */
#define FW_STATE 8
#define FW_REQUEST 9
#define FW_LAST_SPEED 10
#define FW_DEFAULT_SPEED 11

#define LVL_BANNER 528
#define T(...) OSC_OutErr(LVL_DEBUG, __VA_ARGS__)
#define TB(...) OSC_OutErr(LVL_BANNER, __VA_ARGS__)

/* A short-lived bundle of pointers for one controller, filled by adm for each call. It owns
   nothing; e, bus and map point into the context, so writes through them persist. */
typedef struct Adm {
  HealthContext *ctx;
  uint8_t i;
  uint8_t *e, *bus;
  FanCtlrPrivate *map;
  IICMasterPtrs *v;
} Adm;

/* Returns 0 for a missing context or an index out of range, and the handlers then do nothing. A
   missing bus view is not an error here; rd and wr check for it on each transfer. */
static uint8_t adm(HealthContext *ctx, uint8_t i, Adm *c) {
  if (!ctx || i >= MAX_FANCTL) return 0;
  c->ctx = ctx;
  c->i = i;
  c->e = ctx->fanctl_entry[i];
  c->bus = ctx->fanctl[i].mech + MECH_INTR2;
  c->map = &ctx->fanctl_priv[i];
  c->v = IICRegisteredView(ctx, c->bus[3]);
  return 1;
}

/* Transfers (1 = done). Init reads and writes skip the acknowledge check; status reads keep it. */
static uint8_t rd(Adm *c, uint8_t reg, uint8_t *out, uint8_t ack) {
  /* The address is passed by pointer from a local copy, so the stored mechanism stays as it is
     whatever the transfer does with it. An address of 0 counts as no device and fails the read. */
  uint8_t a = c->bus[2];
  if (!c->v || !a) return 0;
  return IICGenericRead(c->ctx, c->v, &a, reg, out, 0, 1, ack, c->bus[3]) == 0;
}

static uint8_t wr(Adm *c, uint8_t reg, uint8_t value) {
  uint8_t a = c->bus[2];
  if (!c->v || !a) return 0;
  return IICGenericWrite(c->ctx, c->v, &a, reg, value, 0, 1, 0, c->bus[3]) == 0;
}

static uint8_t *fan_entry(HealthContext *ctx, uint8_t f) { return ctx->dt + DT_FAN(f); }
static uint8_t *temp_entry(HealthContext *ctx, uint8_t s) { return ctx->dt + DT_TEMP(s); }

/* The speed register value for a requested level: 0 the default, 1-15 the level in both nibbles,
 * 16 off, anything above the default. */
uint8_t ADM1029SpeedValue(uint8_t request, uint8_t default_speed) {
  if (request == 0 || request > 16) return default_speed;
  if (request == 16) return 0;
  return (uint8_t)(request | (request << 4));
}

/* ------------------------------------------------------------------ channel map */

/* A link mechanism naming this controller: its channel, or -1. Channels above 7 are refused. */
static int link_channel(const uint8_t *link, uint8_t controller, uint8_t flag) {
  /* All four conditions must hold, and the flag separates fan links from sensor links. A channel
     above 7 must be refused here because callers use the result as an index into eight-entry
     arrays. */
  if (link[0] != LINK_KIND || link[1] != 1 || link[3] != controller || !(link[4] & flag)) return -1;
  if (link[2] >= CHANNELS) {
    T("Link to controller %d names channel %d: refused\n", controller, link[2]);
    return -1;
  }
  return link[2];
}

/* Fills the fan half of the map and joins each fan to its redundancy groups. If two fans name the
   same channel, the one with the higher index replaces the other in the map. */
static void FindADM1029Fans(Adm *c) {
  for (uint8_t f = 0; f < MAX_FAN; f++) {
    uint8_t *fe = fan_entry(c->ctx, f);
    if (!fe[CE_VALID]) continue;
    int ch = link_channel(c->ctx->fan[f].mech + MECH_INTR2, c->e[CE_NUMBER], LINK_FAN);
    if (ch < 0) continue;
    c->map->fan_attached[ch] = 1;
    c->map->fan_index[ch] = f;
    WorkBlock *wb = &c->ctx->fan[f];
    /* The group number sits in bits 6 to 10 and 0 means no group: 0x00C0 >> 6 is 3, so that fan
       joins a group. The last argument tells the ordinary group (0) from the shared one (1). */
    wb->group = ((zrv_le16(fe + CE_GROUP) >> 6) & 0x1F) ? OsGrpAddFeature(&c->ctx->fan_groups, f, fe, 0) : 0;
    wb->shared_group = (fe[CE_OPTIONS] & OPT_SHARED) ? OsGrpAddFeature(&c->ctx->fan_groups, f, fe, 1) : 0;
  }
}

/* Fills the sensor half of the map. Being attached only means that a record links here; init also
   checks that the chip reports the sensor as installed. */
static void FindADM1029ThermalSensors(Adm *c) {
  for (uint8_t s = 0; s < MAX_TEMP; s++) {
    if (!temp_entry(c->ctx, s)[CE_VALID]) continue;
    int ch = link_channel(c->ctx->temp[s].mech + MECH_INTR2, c->e[CE_NUMBER], LINK_SENSOR);
    if (ch < 0) continue;
    c->map->therm_attached[ch] = 1;
    c->map->sensor_index[ch] = s;
  }
}

/* ------------------------------------------------------------------ state machines */

enum {
  OP_SET_PRESENT = 0x01, OP_CLEAR_PRESENT = 0x02, OP_SET_FAILED = 0x04, OP_CLEAR_FAILED = 0x08,
  OP_LOG_INSERT = 0x10, OP_LOG_REMOVE = 0x20, OP_LOG_FAILED = 0x40, OP_LOG_REPAIRED = 0x80
};

/* One transition: the next state, the OP_ bits to apply, and up to three trace lines. The first
   null line ends the list, so a cell must not leave a gap. */
typedef struct FanCell {
  uint8_t next, ops;
  const char *line[3];
} FanCell;

static const char INITIAL[] = "Initial read of fan %d failed, still in start state\n";
static const char REMOVED[] = "LOG: Fan %d was removed\n";
static const char INSERTED[] = "LOG: Fan %d was inserted\n";
static const char FAILED[] = "LOG: Fan %d has failed\n";
static const char FAILED_PRE[] = "LOG: Fan %d has failed after prefailure\n";
static const char PRE_REPAIRED[] = "LOG: Fan %d prefailure repaired\n";
static const char FAIL_REPAIRED[] = "LOG: Fan %d failure repaired\n";

/* SAME3 builds a row that goes to the same state for all three inputs, without any operation. */
#define CELL(n, ops, a, b, c) {n, ops, {a, b, c}}
#define REMOVE_CELL(n) CELL(n, OP_CLEAR_PRESENT | OP_LOG_REMOVE, REMOVED, 0, 0)
#define SAME3(n, text) {CELL(n, 0, text, 0, 0), CELL(n, 0, text, 0, 0), CELL(n, 0, text, 0, 0)}

/* Hot-pluggable fans, by state and input: absent, present and working, present and failed. */
static const FanCell hotplug_table[10][3] = {
    SAME3(0, INITIAL),
    {REMOVE_CELL(2), CELL(1, OP_SET_PRESENT, 0, 0, 0),
     CELL(7, OP_SET_PRESENT | OP_SET_FAILED | OP_LOG_FAILED, FAILED, 0, 0)},
    {CELL(2, OP_CLEAR_PRESENT, 0, 0, 0),
     CELL(1, OP_CLEAR_FAILED | OP_SET_PRESENT | OP_LOG_INSERT, INSERTED, 0, 0),
     CELL(7, OP_SET_PRESENT | OP_SET_FAILED | OP_LOG_INSERT | OP_LOG_FAILED, INSERTED, FAILED, 0)},
    {REMOVE_CELL(4), CELL(3, OP_SET_PRESENT, 0, 0, 0),
     CELL(5, OP_SET_PRESENT | OP_SET_FAILED | OP_LOG_FAILED, FAILED_PRE, 0, 0)},
    {CELL(4, OP_CLEAR_PRESENT, 0, 0, 0),
     CELL(1, OP_CLEAR_FAILED | OP_SET_PRESENT | OP_LOG_INSERT, INSERTED, PRE_REPAIRED, 0),
     CELL(5, OP_SET_PRESENT | OP_SET_FAILED | OP_LOG_INSERT | OP_LOG_FAILED, INSERTED, FAILED_PRE, 0)},
    {REMOVE_CELL(6), CELL(5, OP_SET_PRESENT, 0, 0, 0), CELL(5, OP_SET_PRESENT, 0, 0, 0)},
    {CELL(6, OP_CLEAR_PRESENT, 0, 0, 0),
     CELL(1, OP_CLEAR_FAILED | OP_SET_PRESENT | OP_LOG_INSERT | OP_LOG_REPAIRED, INSERTED,
          PRE_REPAIRED, FAIL_REPAIRED),
     CELL(5, OP_SET_PRESENT | OP_LOG_INSERT, INSERTED, 0, 0)},
    {REMOVE_CELL(8), CELL(7, OP_SET_PRESENT, 0, 0, 0), CELL(7, OP_SET_PRESENT, 0, 0, 0)},
    {CELL(8, OP_CLEAR_PRESENT, 0, 0, 0),
     CELL(1, OP_CLEAR_FAILED | OP_SET_PRESENT | OP_LOG_INSERT | OP_LOG_REPAIRED, INSERTED,
          FAIL_REPAIRED, 0),
     CELL(7, OP_SET_PRESENT | OP_SET_FAILED | OP_LOG_INSERT, INSERTED, 0, 0)},
    SAME3(9, "Fan %d shouldn't be on permanent vacation\n"),
};

/* Other fans, by state and input: not turning, turning and working, turning and not working. */
static const FanCell fixed_table[10][3] = {
    SAME3(0, INITIAL),
    {CELL(2, OP_CLEAR_PRESENT | OP_SET_FAILED | OP_LOG_FAILED, FAILED, 0, 0),
     CELL(1, OP_SET_PRESENT, 0, 0, 0),
     CELL(7, OP_SET_PRESENT | OP_SET_FAILED | OP_LOG_FAILED, FAILED, 0, 0)},
    SAME3(9, 0),
    {CELL(4, OP_CLEAR_PRESENT | OP_SET_FAILED | OP_LOG_FAILED, FAILED_PRE, 0, 0),
     CELL(1, OP_CLEAR_FAILED | OP_SET_PRESENT | OP_LOG_REPAIRED, "LOG: Fan %d was Spun\n",
          PRE_REPAIRED, 0),
     CELL(5, OP_SET_PRESENT | OP_SET_FAILED | OP_LOG_FAILED, FAILED_PRE, 0, 0)},
    SAME3(9, 0),
    {CELL(9, OP_CLEAR_PRESENT, REMOVED, 0, 0), CELL(5, OP_SET_PRESENT, 0, 0, 0),
     CELL(5, OP_SET_PRESENT, 0, 0, 0)},
    SAME3(9, 0),
    {CELL(9, OP_CLEAR_PRESENT, REMOVED, 0, 0),
     CELL(1, OP_CLEAR_FAILED | OP_SET_PRESENT | OP_LOG_REPAIRED, "LOG: Fan %d was spun\n",
          FAIL_REPAIRED, 0),
     CELL(7, OP_SET_PRESENT, 0, 0, 0)},
    SAME3(9, 0),
    SAME3(9, "Fan %d is on permanent vacation\n"),
};

/* The flags argument carries the repair mark (0x20) or the lesser severity (0x10) into the event. */
static void log_fan(HealthContext *ctx, uint8_t f, uint8_t action, uint8_t flags) {
  EventDescriptor d = {DEV_HOTPLUG_FAN, action, 0, 0, flags};
  OsuvlLogEvent(ctx, &d, f, 0);
}

/* Applies one cell to the fan; 1 when its state changed (its groups are then updated). */
static uint8_t apply_cell(HealthContext *ctx, uint8_t f, const FanCell *cell) {
  uint8_t *e = fan_entry(ctx, f), *state = &ctx->fan[f].raw[FW_STATE], number = e[CE_NUMBER];
  for (int k = 0; k < 3 && cell->line[k]; k++) T(cell->line[k], number);
  uint8_t ops = cell->ops;
  if (ops & OP_CLEAR_PRESENT) e[CE_STATUS] &= (uint8_t)~0x1;
  if (ops & OP_SET_PRESENT) e[CE_STATUS] |= 0x1;
  if (ops & OP_CLEAR_FAILED) e[CE_STATUS] &= (uint8_t)~0x2;
  if (ops & OP_SET_FAILED) e[CE_STATUS] |= 0x2;
  if (ops & OP_LOG_REMOVE) log_fan(ctx, f, 2, 0);
  if (ops & OP_LOG_INSERT) log_fan(ctx, f, 1, 0);
  if (ops & OP_LOG_FAILED) {
    /* A fan whose group stays redundant fails with the lesser severity. */
    if (e[CE_STATUS] & 0x4) log_fan(ctx, f, 6, 0x10);
    else log_fan(ctx, f, 4, 0);
  }
  if (ops & OP_LOG_REPAIRED) log_fan(ctx, f, 4, 0x20);
  uint8_t old = *state;
  *state = cell->next;
  T("Fan %d state was %d now %d\n", number, old, cell->next);
  /* The status bits above are refreshed even when the state stays the same, but the groups are
     recounted only on a change. */
  if (old == cell->next) return 0;
  T("State has changed for fan %d\n", number);
  WorkBlock *wb = &ctx->fan[f];
  if (wb->group) OsGrpUpdateGroup(wb->group, f);
  if (wb->shared_group) OsGrpUpdateGroup(wb->shared_group, f);
  return 1;
}

/* Turns a raw status byte into one of the three table inputs. Returns 1 if the fan changed state
   and 0 otherwise, also for an index out of range. */
uint8_t UpdateHotPlugFanState(HealthContext *ctx, uint8_t f, uint8_t status) {
  if (f >= MAX_FAN) return 0;
  uint8_t state = ctx->fan[f].raw[FW_STATE], tach = fan_entry(ctx, f)[CE_OPTIONS] & OPT_TACH;
  /* The state byte indexes a ten-row table, so anything above 9 is treated as the start state. */
  if (state > 9) state = 0;
  /* Absence wins over failure: 0x05 gives input 0, not 2. Bit 0x40 counts as a failure only for
     fans with the tachometer option. */
  uint8_t input = (status & FST_ABSENT) ? 0
                  : ((status & FST_FAILED) || (tach && (status & FST_TACH_FAULT))) ? 2 : 1;
  return apply_cell(ctx, f, &hotplug_table[state][input]);
}

uint8_t UpdateNonHotPlugFanState(HealthContext *ctx, uint8_t f, uint8_t channel,
                                 FanCtlrPrivate *map) {
  if (f >= MAX_FAN || channel >= CHANNELS) return 0;
  uint8_t state = ctx->fan[f].raw[FW_STATE], status = map->fan_status[channel];
  if (state > 9) state = 0;
  /* With a tachometer the stored reading decides and FST_FAILED is ignored; a reading above the
     limit is a failure. With a limit of 0x80, 0x60 works and 0x90 does not. Both values come from
     the map, so the status pass must have filled them. */
  uint8_t working = (fan_entry(ctx, f)[CE_OPTIONS] & OPT_TACH)
                        ? map->tach[channel] <= map->tach_limit[channel]
                        : !(status & FST_FAILED);
  uint8_t input = (status & FST_ABSENT) ? 0 : working ? 1 : 2;
  return apply_cell(ctx, f, &fixed_table[state][input]);
}

/* ------------------------------------------------------------------ reactions */

/* The fan reaction: only a shutdown bit acts, by placing or cancelling the fan shutdown request. */
static void FanReaction(HealthContext *ctx, uint8_t f, EventDescriptor *d, uint16_t r) {
  if (r & 0x1) d->flags |= 0x40;
  if (r & 0x2) {
    if (OSC_GetEAAS() == 1) d->flags |= 0x40;
    else d->flags |= 0x10;
  }
  if (r & 0x4) d->flags |= 0x80;
  if (r & 0x8) d->flags |= 0x10;
  /* Flag 0x40 is set by reaction bit 0, or by bit 1 when OSC_GetEAAS returns 1. The repair flag
     0x20 becomes the last argument, which tells a cancel from a new request. */
  if (!(d->flags & 0x40)) return;
  FamShutdown(ctx, 1, 130, 1, fan_entry(ctx, f)[CE_NUMBER], 60, (d->flags & 0x20) != 0);
}

/* Working fans counted as the process pass compares them before and after a state change. */
static uint16_t working_count(HealthContext *ctx, uint8_t f) {
  WorkBlock *wb = &ctx->fan[f];
  if (wb->group) return wb->group->good;
  uint8_t *e = fan_entry(ctx, f);
  return e[CE_PRESENT] && (e[CE_STATUS] & 0x3) == 0x1;
}

/* ------------------------------------------------------------------ handlers */

static void ADM1029SetupIIC(Adm *c) {
  T("\n** ADM1029SetupIIC controller index %d **\n", c->i);
  DtiicSetup(c->ctx, c->bus[3]);
}

static void HandlerSetupADM1029Controller(FeatureDispatch *d) {
  Adm c;
  if (!d->ctx || !adm(d->ctx, d->handler->index, &c)) return;
  TB("\n********* ADM1029 SETUP ************");
  I2cSetupMechanism(d->ctx, d->ctx->fanctl[c.i].mech + MECH_SETUP, 1);
  ADM1029SetupIIC(&c);
}

/* A read routine that does nothing, for the setup-only dispatches in init and post-init. */
static void no_read(FeatureDispatch *d) { (void)d; }

static void read_temperature(Adm *c, uint8_t ch, uint8_t ack) {
  uint8_t s = c->map->sensor_index[ch], t;
  uint8_t *te = temp_entry(c->ctx, s);
  if (rd(c, ADM_TEMP(ch), &t, ack)) {
    T("Controller: Thermal sensor %d temperature is %d Celcius\n", te[CE_NUMBER], (int8_t)t);
    te[TEMP_CURRENT] = t;
    /* Both work-block bytes and the record get the new value only after a successful read, so a
       failed transfer leaves the last known temperature standing. */
    c->ctx->temp[s].raw[5] = c->ctx->temp[s].raw[6] = t;
    te[17] = 1;
  } else {
    T("Failed to read temperature from thermal sensor %d!\n", te[CE_NUMBER]);
  }
}

/* Programs the register and value pairs given for this controller and keeps what the registers
   held before. The saved area uses the same layout: the register at k, its old value at k + 1. */
static void apply_configuration(Adm *c) {
  uint16_t len = c->ctx->fanctl_param_len[c->i];
  const uint8_t *pairs = c->ctx->fanctl_params[c->i];
  /* Without the marker value 1, or with a length above the size of the table, nothing is written
     at all. */
  if (c->ctx->fanctl_byte24[c->i] != 1 || len > sizeof c->ctx->fanctl_params[0]) return;
  /* The test on k + 1 drops a trailing odd byte: a length of 5 handles the pairs at 0 and 2 and
     ignores byte 4. */
  for (uint16_t k = 0; k + 1 < len; k += 2) {
    uint8_t reg = pairs[k], value;
    c->map->saved[k] = reg;
    /* The old value has to be read before the write below replaces it. If the read fails, the
       saved value stays 0 from the cleared map, and the write is still tried. */
    if (rd(c, reg, &value, 0)) {
      c->map->saved[k + 1] = value;
      T("Read register value 0x%02X from register 0x%02X\n", value, reg);
    } else {
      T("Failed read from register 0x%02X during configuration!\n", reg);
    }
    if (wr(c, reg, pairs[k + 1])) T("Wrote register value 0x%02X to register 0x%02X\n", pairs[k + 1], reg);
    else T("Failed write to register 0x%02X during configuration!\n", reg);
  }
}

static void HandlerInitADM1029Controller(HealthContext *ctx, uint8_t i) {
  Adm c;
  if (!adm(ctx, i, &c)) return;
  T("\n** HandlerInitADM1029Controller index %d **\n", i);
  if (!(c.e[CE_HFLAGS] & HF_CONFIGURED)) return;
  FamSyncDispatch(ctx, i, no_read, HandlerSetupADM1029Controller);
  if (!OsHndHandlerInitialize(ctx, ctx->fanctl[i].mech, i)) return;
  c.e[CE_HFLAGS] |= HF_INITIALISED;
  c.e[CE_STATUS] |= 0x1;
  /* The map is cleared before the two searches fill it and before the configuration step saves
     into it; clearing it later would lose both. */
  zasmw_memzero(c.map, sizeof *c.map);
  FindADM1029Fans(&c);
  FindADM1029ThermalSensors(&c);
  apply_configuration(&c);
  uint8_t control;
  if (rd(&c, ADM_CONTROL, &control, 0)) {
    T("Controller index %d has control register value of 0x%02X\n", i, control);
    /* Read, set two bits, write back, so the other control bits keep their value: 0x01 becomes
       0x15. If the read fails, the register is not written. */
    control |= 0x14;
    if (wr(&c, ADM_CONTROL, control)) T("Wrote control register value of 0x%02X\n", control);
  }
  if (rd(&c, ADM_REVISION, &c.map->revision, 0))
    T("Controller revision is %X.%X\n", c.map->revision >> 4, c.map->revision & 0xF);
  for (uint8_t ch = 0; ch < CHANNELS; ch++) {
    if (!c.map->fan_attached[ch]) continue;
    uint8_t f = c.map->fan_index[ch], *fe = fan_entry(ctx, f), hot = fe[CE_OPTIONS] & OPT_HOTPLUG;
    WorkBlock *wb = &ctx->fan[f];
    /* The fan record's speed byte is the channel's default speed. */
    wb->raw[FW_DEFAULT_SPEED] = wb->raw[2];
    /* Request and last speed start equal, so the status pass leaves the speed register alone until
       somebody asks for a level. */
    wb->raw[FW_LAST_SPEED] = wb->raw[FW_REQUEST] = 0;
    /* Chooses the start state: 0 if the status cannot be read, 1 if the fan is present, 2 if a
       hot-plug fan is absent, and 9 with the failed bit if any other fan is absent. */
    if (!rd(&c, ADM_FAN_STATUS(ch), &c.map->fan_status[ch], 0)) {
      wb->raw[FW_STATE] = 0;
    } else if (!(c.map->fan_status[ch] & FST_ABSENT)) {
      T("Fan %d is present\n", fe[CE_NUMBER]);
      fe[CE_STATUS] |= 0x1;
      wb->raw[FW_STATE] = 1;
    } else {
      T("Fan %d is not present\n", fe[CE_NUMBER]);
      fe[CE_STATUS] &= (uint8_t)~0x1;
      if (hot) {
        wb->raw[FW_STATE] = 2;
      } else {
        wb->raw[FW_STATE] = 9;
        fe[CE_STATUS] |= 0x2;
      }
    }
    BasicFanRedundancy(ctx, f, 0);
    /* An absent fan that cannot be hot-plugged stays uninitialised, so set_channel_enables will
       not enable it. An absent hot-plug fan is initialised because it may still arrive. */
    if (hot || (fe[CE_STATUS] & 1)) fe[CE_HFLAGS] |= HF_INITIALISED;
    if (fe[CE_OPTIONS] & OPT_TACH) rd(&c, ADM_TACH_LIMIT(ch), &c.map->tach_limit[ch], 0);
  }
  uint8_t installed;
  if (!rd(&c, ADM_THERMAL_INSTALLED, &installed, 0)) return;
  T("Installed thermal sensors: 0x%02X\n", installed);
  for (uint8_t ch = 0; ch < CHANNELS; ch++) {
    /* Bit n of the installed register stands for channel n. A sensor must be both linked and
       installed; otherwise its present bit is not set here, and the status and process passes skip
       sensors without that bit. */
    if (!c.map->therm_attached[ch] || !(installed & (1u << ch))) continue;
    uint8_t *te = temp_entry(ctx, c.map->sensor_index[ch]);
    te[CE_STATUS] |= 0x1;
    te[CE_HFLAGS] |= HF_INITIALISED;
    read_temperature(&c, ch, 1);
  }
}

/* Runs after init because it needs the finished groups: it compares their counts with the required
   minimum and then records each fan's partner. */
static void HandlerPostInitADM1029Controller(HealthContext *ctx, uint8_t i) {
  Adm c;
  if (!adm(ctx, i, &c)) return;
  T("\n** HandlerPostInitADM1029Controller controller index %d **\n", i);
  if (!(c.e[CE_HFLAGS] & HF_INITIALISED)) return;
  FamSyncDispatch(ctx, i, no_read, HandlerSetupADM1029Controller);
  for (uint8_t ch = 0; ch < CHANNELS; ch++) {
    if (!c.map->fan_attached[ch]) continue;
    uint8_t f = c.map->fan_index[ch];
    Group *g = ctx->fan[f].group;
    if (!g || g->present >= g->minimum) continue;
    T("Marking missing fan %d as present for mincount\n", fan_entry(ctx, f)[CE_NUMBER]);
    /* State 1 makes an absent fan count as just lost: the next process pass takes the removal or
       failure transition and logs it, where state 2 or 9 would have stayed silent. */
    ctx->fan[f].raw[FW_STATE] = 1;
    fan_entry(ctx, f)[CE_STATUS] |= 0x1;
    OsGrpUpdateGroup(g, f);
    if (ctx->fan[f].shared_group) OsGrpUpdateGroup(ctx->fan[f].shared_group, f);
  }
  for (uint8_t ch = 0; ch < CHANNELS; ch++) {
    if (!c.map->fan_attached[ch]) continue;
    uint8_t f = c.map->fan_index[ch], *fe = fan_entry(ctx, f);
    Group *g = ctx->fan[f].group;
    if (!g || !(g->word & 1)) continue;
    /* The partner is the first group member with a different number, so in a larger group only one
       of the others is recorded. */
    for (GroupMember *m = g->first; m; m = m->next)
      if (m->entry[CE_NUMBER] != fe[CE_NUMBER]) {
        fe[FAN_PARTNER_KNOWN] = 1;
        fe[FAN_PARTNER] = m->entry[CE_NUMBER];
        break;
      }
  }
}

/* Disabling clears the flag on every attached fan and sensor, but enabling reaches only those that
   init marked as initialised. */
static void set_channel_enables(Adm *c, uint8_t on) {
  for (uint8_t ch = 0; ch < CHANNELS; ch++) {
    uint8_t *fe = c->map->fan_attached[ch] ? fan_entry(c->ctx, c->map->fan_index[ch]) : 0;
    uint8_t *te = c->map->therm_attached[ch] ? temp_entry(c->ctx, c->map->sensor_index[ch]) : 0;
    if (fe && (!on || (fe[CE_HFLAGS] & HF_INITIALISED)))
      fe[CE_HFLAGS] = (uint8_t)(on ? fe[CE_HFLAGS] | HF_ENABLED : fe[CE_HFLAGS] & ~HF_ENABLED);
    if (te && (!on || (te[CE_HFLAGS] & HF_INITIALISED)))
      te[CE_HFLAGS] = (uint8_t)(on ? te[CE_HFLAGS] | HF_ENABLED : te[CE_HFLAGS] & ~HF_ENABLED);
  }
}

static void HandlerDisableADM1029Controller(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b,
                                            uint8_t x) {
  (void)a; (void)b; (void)x;
  Adm c;
  if (!adm(ctx, i, &c)) return;
  T("\n********* HandlerDisableADM1029Controller controller index %d ************", i);
  if (!(c.e[CE_HFLAGS] & HF_ENABLED)) return;
  uint8_t ok = OsHndHandlerEnable(ctx, ctx->fanctl[i].mech, 1, 1, 1, 0);
  if (ok) {
    /* The flags change only if the mechanism was really switched off, so on failure the records
       still show the controller and its channels as enabled. */
    c.e[CE_HFLAGS] &= (uint8_t)~HF_ENABLED;
    set_channel_enables(&c, 0);
  }
}

static void HandlerEnableADM1029Controller(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b,
                                           uint8_t x) {
  Adm c;
  if (!adm(ctx, i, &c)) return;
  T("\n********* HandlerEnableADM1029Controller controller index %d ************", i);
  uint8_t f = c.e[CE_HFLAGS] & (HF_CONFIGURED | HF_INITIALISED | HF_ENABLED), ok;
  /* Only a configured, initialised and not yet enabled controller is switched on. One with all
     three flags already set counts as success without a second call; any other combination fails. */
  if (f == (HF_CONFIGURED | HF_INITIALISED)) ok = OsHndHandlerEnable(ctx, ctx->fanctl[i].mech, 1, 1, 1, 1);
  else ok = f == (HF_CONFIGURED | HF_INITIALISED | HF_ENABLED);
  if (!ok) {
    /* The disable handler returns at once when the enabled flag is clear, so it is set here first
       to make the clean-up run. */
    c.e[CE_HFLAGS] |= HF_ENABLED;
    HandlerDisableADM1029Controller(ctx, i, a, b, x);
  }
  c.e[CE_HFLAGS] = (uint8_t)(ok ? c.e[CE_HFLAGS] | HF_ENABLED : c.e[CE_HFLAGS] & ~HF_ENABLED);
  if (ok) set_channel_enables(&c, 1);
}

/* Reads every attached channel into the map and writes changed fan speeds. A failed read leaves
   the earlier value in the map, and the process pass will judge that one. */
static void HandlerReadStatusADM1029Controller(FeatureDispatch *d) {
  Adm c;
  if (!adm(d->ctx, d->handler->index, &c)) return;
  OSC_OutErr(LVL_BANNER, "\n** HandlerReadStatusADM1029Controller controller index %d **\n", c.i);
  uint8_t main_status = 0;
  if (rd(&c, ADM_MAIN_STATUS, &main_status, 1)) OSC_OutErr(LVL_BANNER, "Controller: MSR is 0x%02X\n", main_status);
  for (uint8_t ch = 0; ch < CHANNELS; ch++) {
    if (!c.map->fan_attached[ch]) continue;
    uint8_t f = c.map->fan_index[ch], *fe = fan_entry(c.ctx, f);
    WorkBlock *wb = &c.ctx->fan[f];
    if (rd(&c, ADM_FAN_STATUS(ch), &c.map->fan_status[ch], 1))
      T("Controller: Fan %d status is 0x%02X\n", fe[CE_NUMBER], c.map->fan_status[ch]);
    else
      T("Failed to read status from fan %d!\n", fe[CE_NUMBER]);
    /* Bit 3 of the main status applies to the whole chip, so all attached fans get the same speed
       state. If that register cannot be read, the value is 0 and the state becomes 1. */
    fe[FAN_SPEED_STATE] = (main_status & 0x08) ? 2 : 1;
    if (fe[CE_OPTIONS] & OPT_TACH) {
      if (rd(&c, ADM_TACH(ch), &c.map->tach[ch], 1))
        T("Controller: Fan %d tachometer is 0x%02X\n", fe[CE_NUMBER], c.map->tach[ch]);
      else
        T("Failed to read tachometer from fan %d!\n", fe[CE_NUMBER]);
    }
    uint8_t request = wb->raw[FW_REQUEST];
    /* The register is written only when the request differs from the last one handled. Going from
       0 to 5 writes 0x55, and going back to 0 writes the channel's default speed. */
    if (request != wb->raw[FW_LAST_SPEED]) {
      wb->raw[FW_LAST_SPEED] = request;
      uint8_t value = ADM1029SpeedValue(request, wb->raw[FW_DEFAULT_SPEED]);
      if (wr(&c, ADM_FAN_SPEED(ch), value)) T("Fan %d speed set to 0x%02X\n", fe[CE_NUMBER], value);
    }
  }
  for (uint8_t ch = 0; ch < CHANNELS; ch++) {
    if (!c.map->therm_attached[ch]) continue;
    uint8_t *te = temp_entry(c.ctx, c.map->sensor_index[ch]);
    /* Sensors that were not found installed at init have this bit clear and cause no bus traffic. */
    if (!(te[CE_STATUS] & 1)) continue;
    if (rd(&c, ADM_THERMAL_STATUS(ch), &c.map->therm_status[ch], 1))
      T("Controller: Thermal sensor %d status is 0x%02X\n", te[CE_NUMBER], c.map->therm_status[ch]);
    else
      T("Failed to read status from thermal sensor %d!\n", te[CE_NUMBER]);
    read_temperature(&c, ch, 1);
  }
}

/* Clears the latched bits of the stored status, both in the map and in the chip. It starts from
   the values in the map and does not read the registers again. */
static void HandlerSetADM1029Controller(FeatureDispatch *d) {
  Adm c;
  if (!adm(d->ctx, d->handler->index, &c)) return;
  OSC_OutErr(LVL_BANNER, "\n** HandlerSetADM1029Controller controller index %d **\n", c.i);
  for (uint8_t ch = 0; ch < CHANNELS; ch++) {
    if (!c.map->fan_attached[ch]) continue;
    uint8_t *st = &c.map->fan_status[ch], *fe = fan_entry(c.ctx, c.map->fan_index[ch]);
    if (!(*st & FST_LATCHES)) {
      T("Controller: No latches set, skipping latch clear write to status register for fan %d\n",
        fe[CE_NUMBER]);
      continue;
    }
    /* While the tachometer reading is above its limit, bit 6 is kept so that the fault stays
       visible. A status of 0xC2 then becomes 0x40; with a good reading it becomes 0x00. */
    uint8_t keep_tach = (fe[CE_OPTIONS] & OPT_TACH) && c.map->tach[ch] > c.map->tach_limit[ch];
    uint8_t v = (uint8_t)(*st & ~(keep_tach ? 0x8A : FST_LATCHES));
    *st = v;
    if (wr(&c, ADM_FAN_STATUS(ch), v)) T("Controller: Fan %d status set to 0x%02X\n", fe[CE_NUMBER], v);
  }
  for (uint8_t ch = 0; ch < CHANNELS; ch++) {
    if (!c.map->therm_attached[ch]) continue;
    uint8_t *st = &c.map->therm_status[ch], n = temp_entry(c.ctx, c.map->sensor_index[ch])[CE_NUMBER];
    /* Thermal channels have a single latch handled here, bit 7; the other bits are written back as
       they were read. */
    if (!(*st & 0x80)) {
      T("Controller: No latches set, skipping latch clear write to control register for thermal "
        "sensor %d\n", n);
      continue;
    }
    *st &= 0x7F;
    if (wr(&c, ADM_THERMAL_STATUS(ch), *st)) T("Controller: Thermal sensor %d control set to 0x%02X\n", n, *st);
  }
}

static void HandlerBlowoutADM1029Controller(FeatureDispatch *d) {
  Adm c;
  if (!adm(d->ctx, d->handler->index, &c)) return;
  OSC_OutErr(LVL_BANNER, "\n** HandlerBlowoutADM1029Controller %d **\n", c.i);
  uint8_t on = d->ctx->blowout_active != 0, value = on ? 0xFF : 0x00;
  /* If the alarm speed cannot be written, the speed state of the fans stays as it was, so the
     records do not claim a change the chip did not take. */
  if (!wr(&c, ADM_ALARM_SPEED, value)) return;
  T("Controller index %d - set alarm speed register to 0x%02X\n", c.i, value);
  for (uint8_t ch = 0; ch < CHANNELS; ch++)
    if (c.map->fan_attached[ch]) fan_entry(c.ctx, c.map->fan_index[ch])[FAN_SPEED_STATE] = on ? 2 : 1;
}

static void process_fan(Adm *c, uint8_t ch) {
  HealthContext *ctx = c->ctx;
  uint8_t f = c->map->fan_index[ch], *fe = fan_entry(ctx, f);
  /* Must be taken before the state update, which changes the status bits and the group count that
     working_count reads. */
  uint16_t before = working_count(ctx, f);
  uint8_t changed = (fe[CE_OPTIONS] & OPT_HOTPLUG)
                        ? UpdateHotPlugFanState(ctx, f, c->map->fan_status[ch])
                        : UpdateNonHotPlugFanState(ctx, f, ch, c->map);
  if (!(fe[CE_STATUS] & 1)) T("Fan %d is not present\n", fe[CE_NUMBER]);
  else T("Fan %d is present and is %s", fe[CE_NUMBER], (fe[CE_STATUS] & 2) ? "failed\n" : "working\n");
  if (!changed) return;
  uint16_t after = working_count(ctx, f);
  /* A state change alone is not enough for a reaction. A hot-plug fan going from failed (7) to
     absent (8) leaves the number of working fans equal and triggers none, while a drop calls for a
     shutdown and a rise cancels it. */
  if (after != before) {
    EventDescriptor ev = {DEV_HOTPLUG_FAN, 0, 0, 0, (uint8_t)(after > before ? 0x20 : 0)};
    FanReaction(ctx, f, &ev, zrv_le16(fe + CE_REACTION));
  }
  if (ctx->fan[f].shared_group || ctx->fan[f].group) BasicFanRedundancy(ctx, f, 1);
}

/* A thermal channel's reaction: that of the LM75 and MAX1617 families. */
static void ThermalReaction(HealthContext *ctx, uint8_t sensor, uint8_t repair) {
  I2cTempChipEvent(ctx, sensor, DEV_TEMP_CHIP, repair);
}

/* Raises one event when the limit is crossed and one when the temperature comes back, using
   work-block byte 3 to remember that the alarm is out. */
static void process_thermal(Adm *c, uint8_t ch) {
  uint8_t s = c->map->sensor_index[ch], *te = temp_entry(c->ctx, s);
  uint8_t *raised = &c->ctx->temp[s].raw[3];
  if (!(te[CE_STATUS] & 1)) return;
  /* Both bytes are signed, so 0xF6 is -10 and lies below any positive threshold. With a threshold
     of 70, 71 raises the alarm, 72 adds nothing, and exactly 70 already counts as back to normal. */
  if ((int8_t)te[TEMP_CURRENT] > (int8_t)te[TEMP_THRESHOLD]) {
    te[TEMP_CRITICAL] = 1;
    if (*raised) return;
    *raised = 1;
    T("Thermal sensor %d has exceeded its threshold\n", te[CE_NUMBER]);
    ThermalReaction(c->ctx, s, 0);
  } else {
    te[TEMP_CRITICAL] = 0;
    if (!*raised) return;
    *raised = 0;
    T("Thermal sensor %d has dropped below its threshold\n", te[CE_NUMBER]);
    ThermalReaction(c->ctx, s, 1);
  }
}

static void HandlerProcessADM1029Controller(FeatureDispatch *d) {
  Adm c;
  if (!adm(d->ctx, d->handler->index, &c)) return;
  OSC_OutErr(LVL_BANNER, "\n** HandlerProcessADM1029Controller controller index %d **\n", c.i);
  for (uint8_t ch = 0; ch < CHANNELS; ch++)
    if (c.map->fan_attached[ch]) process_fan(&c, ch);
  for (uint8_t ch = 0; ch < CHANNELS; ch++)
    if (c.map->therm_attached[ch]) process_thermal(&c, ch);
  /* Reports success even when single reads failed. The request loop disables a GPI handler whose
     result is 0, so one bad channel must not show up here. */
  d->result = 1;
}

/* ------------------------------------------------------------------ tables and insertion */
static void polling_slots(FeatureHandler *t) {
  t->setup = HandlerSetupADM1029Controller;
  t->read = HandlerReadStatusADM1029Controller;
  t->process = HandlerProcessADM1029Controller;
  t->set = HandlerSetADM1029Controller;
}

static void InsrtADM1029ControllerFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  polling_slots(t);
  t->init = HandlerInitADM1029Controller;
  t->post_init = HandlerPostInitADM1029Controller;
  t->enable = HandlerEnableADM1029Controller;
  t->disable = HandlerDisableADM1029Controller;
}

/* The polling companion of an interrupt-driven controller gets no init, post-init, enable or
   disable slot, so that work is not done a second time through this template. */
static void InsrtADM1029CntrlPollWithIntFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  polling_slots(t);
}

/* A polling-only controller has every slot of the interrupt-driven one. */
static void InsrtADM1029CntrlPollOnlyFuncs(FeatureHandler *t) { InsrtADM1029ControllerFuncs(t); }

/* Blowout handling needs only the bus setup and the alarm speed write, so the template has no read
   or process slot. */
static void InsrtADM1029ControllerBlowoutFuncs(FeatureHandler *t) {
  FamClearSlots(t);
  t->setup = HandlerSetupADM1029Controller;
  t->blowout = HandlerBlowoutADM1029Controller;
}

/* Offers one installer for each way the controller can be driven and leaves the choice to
   OsHndHandlerInsrt. The installers are given by position, so their order must match InstallerSet.
   An index out of range returns 1. */
uint8_t HandlerInsrtADM1029Controller(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl) {
  static const InstallerSet set = {InsrtADM1029ControllerFuncs, InsrtADM1029CntrlPollWithIntFuncs,
                                   InsrtADM1029CntrlPollOnlyFuncs, InsrtADM1029ControllerBlowoutFuncs};
  if (index >= MAX_FANCTL) return 1;
  return OsHndHandlerInsrt(ctx, ctx->fanctl[index].mech, index, tmpl, &set);
}
