/* Controller register primitives: riser broadcast, LEDs, the audible alarm, cartridge power,
 * software events, the riser I2C transport and the register ioctl's address check. */
#include "zmhp_core.h"

/* These functions reach the controller through mapped register blocks, with a riser's registers
   found at RISER(c) inside functions 0 and 1. LED and alarm changes read a register, replace one
   field and write it back, so neighbouring fields survive. SendI2cCommand drives the transport and
   uses I2cPutData and I2cGetData to move up to eight bytes through two data registers. For
   register requests, RegisterStructToAddress must accept the request before MhpReadRegister or
   MhpWriteRegister uses the address, as those two check nothing. */
volatile uint8_t *pmhp_f0;
volatile uint8_t *pmhp_f1;
volatile uint8_t *pmhp_f2;

/* A try of an I2C command whose engine never reports a result is repeated this often. */
#define I2C_MAX_TRIES 4
/* One polling phase lasts up to 3000 times 50 microseconds, or 150 milliseconds. */
#define I2C_POLLS 3000
#define I2C_POLL_US 50

/* Returns the riser through which the caller writes while broadcast is on. The closing call
   chooses the riser afresh, so cartridge 0's mode must not change between the two calls. */
uint32_t MrmBroadcast(int on) {
  uint32_t r = (F0R8(F0_CART_MODE(0)) == 6) ? 0 : 1;
  F0W8(RISER(r) + R0_BROADCAST, on ? 1 : 0);
  return r;
}

/* Register offset and bit position of one LED field; 0 when the kind or DIMM has none. */
static int LedField(uint32_t kind, uint32_t c, uint32_t d, uint32_t *offset, uint32_t *shift,
                    int *wide) {
  *wide = 1;
  *offset = F0_CART_LED(c);
  switch (kind) {
  case 0: *shift = 5; return 1;
  case 1: *shift = 7; return 1;
  case 2:
    if (d == 0) { *shift = 3; return 1; }
    /* DIMMs 1 to 3 use shifts 9, 11 and 13 of the cartridge's 16-bit register; DIMMs 4 to 7 have a
       byte register of their own. */
    if (d >= 1 && d <= 3) { *shift = 9 + 2 * (d - 1); return 1; }
    if (d >= 4 && d <= 7) {
      *wide = 0;
      *offset = F0_DIMM_LED(c);
      *shift = 2 * (d - 4);
      return 1;
    }
    return 0;
  default: return 0;
  }
}

uint32_t MhpGetLED(uint32_t kind, uint32_t c, uint32_t d) {
  uint32_t off, sh;
  int wide;
  if (c >= NUM_CARTS || !LedField(kind, c, d, &off, &sh, &wide)) return 0;
  uint32_t v = wide ? F0R16(off) : F0R8(off);
  return (v >> sh) & 3;
}

/* Returns the previous code so that a caller can restore it. The result is also 0 for an LED that
   doesn't exist. */
uint32_t MhpLED(uint32_t code, uint32_t kind, uint32_t c, uint32_t d) {
  uint32_t off, sh;
  int wide;
  if (c >= NUM_CARTS || !LedField(kind, c, d, &off, &sh, &wide)) return 0;
  uint32_t v = wide ? F0R16(off) : F0R8(off);
  uint32_t prev = (v >> sh) & 3;
  uint32_t nv = (v & ~(3u << sh)) | ((code & 3) << sh);
  if (nv != v) {
    if (wide)
      F0W16(off, nv);
    else
      F0W8(off, nv);
  }
  return prev;
}

static void SetAlarmField(uint32_t field) {
  uint16_t v = F0R16(F0_SYS_CONTROL);
  F0W16(F0_SYS_CONTROL, (v & ~0x000Cu) | ((field & 3) << 2));
}

void MhpBuzzer(uint32_t on, uint32_t c) {
  if (on == 1) {
    /* Each cartridge holds one bit, and the alarm starts with the first and stops with the last.
       While muted the bits are still kept, so that unmuting can start the sound. */
    if (gMhpInfo.buzzerMask != 0) {
      gMhpInfo.buzzerMask |= 1u << c;
    } else {
      gMhpInfo.buzzerMask = 1u << c;
      if (!(gMhpInfo.flags & MHP_FLAG_ALARM_MUTED)) SetAlarmField(1);
    }
  } else if (on == 0) {
    gMhpInfo.buzzerMask &= ~(1u << c);
    if (gMhpInfo.buzzerMask == 0) SetAlarmField(0);
  }
}

/* The alarm ioctl's set operation; 1 when a sound request meets a muted alarm. */
int MhpSetDeviceAlarm(uint32_t flags) {
  /* The flags are applied in this order, so with conflicting bits the later one wins: 0x30 ends
     unmuted and 0x03 ends silent. */
  int r = 0;
  if (flags & 0x10) {
    gMhpInfo.flags |= MHP_FLAG_ALARM_MUTED;
    SetAlarmField(0);
  }
  if (flags & 0x20) {
    gMhpInfo.flags &= ~MHP_FLAG_ALARM_MUTED;
    if (gMhpInfo.buzzerMask != 0) SetAlarmField(1);
  }
  if (flags & 0x02) {
    if (gMhpInfo.flags & MHP_FLAG_ALARM_MUTED)
      r = 1;
    else
      SetAlarmField(1);
  }
  if (flags & 0x01) SetAlarmField(0);
  return r;
}

void HardwareControlBuzzer(int on) {
  uint16_t v = F0R16(F0_SYS_CONTROL);
  F0W16(F0_SYS_CONTROL, on ? (v | 0x10u) : (v & ~0x30u));
}

int MhpPowerCart(uint32_t mode, uint32_t c) {
  /* The next cartridge, wrapping round to 0, supplies the link and timing settings that are copied
     to cartridge c. */
  uint32_t n = (c + 1) % NUM_CARTS;
  if (c >= NUM_CARTS) return 1;
  switch (mode) {
  case 0:
    F0W8(F0_POWER_OFF, (1u << c) | 0x20);
    return 0;
  case 1: {
    F0W16(F0_MEM_CONTROL, F0R16(F0_MEM_CONTROL) & ~0x600u);
    /* The neighbour's settings are read before power is applied, and they decide whether anything
       has to be copied. If not, the call returns without waiting for power. */
    uint16_t linkAttr = F0R16(RISER(n) + R0_LINK_ATTR);
    uint16_t linkCtl = F1R16(RISER(n) + R1_LINK_CONTROL);
    F0W8(F0_POWER_ON, (1u << c) | 0x20);
    int copyAttr = ((linkAttr >> 1) & 7) != 4;
    int copyCtl = (linkCtl & 2) != 0;
    if (copyAttr || copyCtl) {
      for (int i = 0; i < 500 && F0R8(F0_POWER_ON_DONE) == 0; i++) zmhpUsecWait(50);
      if (F0R8(F0_CART_MODE(c)) != 6) return 1;
      if (copyAttr) F0W16(RISER(c) + R0_LINK_ATTR, linkAttr);
      if (copyCtl) F1W16(RISER(c) + R1_LINK_CONTROL, linkCtl);
    }
    return 0;
  }
  case 4:
    for (int i = 0; i < 100 && F0R8(F0_LINK_STATE(c)) != 22; i++) zmhpUsecWait(50);
    /* Running out of polls above is not an error in itself; the identity read from the riser
       decides. */
    if ((F0R8(RISER(c) + R0_IDENTITY) & 7) != c) return 1;
    F1W32(RISER(c) + R1_I2C_TIMING, F1R32(RISER(n) + R1_I2C_TIMING));
    F1W16(RISER(c) + R1_LINK_CONTROL, F1R16(RISER(n) + R1_LINK_CONTROL));
    F1W8(RISER(c) + R1_SPD_ENABLE, 1);
    return 0;
  default: return 1;
  }
}

int MhpGenSWInt(uint32_t code, uint32_t value, int force) {
  /* A nonzero event register means an earlier event is still pending, and only force may overwrite
     it. */
  if (!force && F0R8(F0_SW_EVENT) != 0) return 0;
  F0W32(F0_SW_CODE, code);
  F0W8(F0_SW_EVENT, value);
  return 1;
}

/* Returns the number of bytes read, -1 for a failed command and 0 while there is no result yet.
   Status 1 is success and 7 is failure, whereas 3 keeps the caller polling. */
int I2cGetData(uint32_t c, uint32_t status, uint8_t *buffer, uint32_t length) {
  if (status == 1) {
    uint32_t n = length < 8 ? length : 8;
    uint32_t lo = F1R32(RISER(c) + R1_I2C_DATA0);
    uint32_t hi = n > 4 ? F1R32(RISER(c) + R1_I2C_DATA1) : 0;
    for (uint32_t i = 0; i < n; i++) buffer[i] = (uint8_t)((i < 4 ? lo >> (8 * i) : hi >> (8 * (i - 4))));
    return (int)n;
  }
  if ((status & 1) && (status & 6) == 6) return -1;
  return 0;
}

void I2cPutData(uint32_t c, const uint8_t *data, uint32_t length) {
  uint32_t lo = 0, hi = 0;
  /* Bytes are packed low first, so 1 and 2 give 0x0201, and bytes four to seven go into the second
     word. */
  for (uint32_t i = 0; i < length && i < 8; i++) {
    if (i < 4)
      lo |= (uint32_t)data[i] << (8 * i);
    else
      hi |= (uint32_t)data[i] << (8 * (i - 4));
  }
  F1W32(RISER(c) + R1_I2C_DATA0, lo);
  if (length > 4) F1W32(RISER(c) + R1_I2C_DATA1, hi);
}

int SendI2cCommand(uint32_t c, uint32_t type, uint32_t commandWord, uint8_t *data, uint32_t length,
                   int wait, uint32_t *statusOut) {
  if (c >= NUM_CARTS || length > 8 || (F0R8(RISER(c) + R0_IDENTITY) & 7) != c) return 0;
  /* Type 2 only writes the reset value to the status register and sends no command. */
  if (type == 2) {
    F1W32(RISER(c) + R1_I2C_STATUS, 0x10000);
    return 1;
  }
  for (int tries = 0; tries < I2C_MAX_TRIES; tries++) {
    int i;
    for (i = 0; i < I2C_POLLS && (F1R8(RISER(c) + R1_I2C_BUSY) & 1); i++) zmhpUsecWait(I2C_POLL_US);
    if (i == I2C_POLLS) return 0;
    /* Old status bits are written back before the new command, so that they can't be taken for its
       result. */
    F1W32(RISER(c) + R1_I2C_STATUS, 0x1F);
    F1W32(RISER(c) + R1_I2C_COMMAND, commandWord);
    if (type == 0) I2cPutData(c, data, length);
    /* A length of 8 appears as 0 in the three-bit field. A three-byte read gives 0x1030201. */
    F1W32(RISER(c) + R1_I2C_CONTROL, 0x201u | ((type & 1) << 24) | ((length & 7) << 16));
    /* Without wait, 1 means only that the command was started. */
    if (!wait) return 1;
    int result = 0;
    uint32_t status = 0;
    for (i = 0; i < I2C_POLLS && result == 0; i++) {
      if (F1R8(RISER(c) + R1_I2C_INT) & 1) {
        status = F1R32(RISER(c) + R1_I2C_STATUS);
        if (type == 1)
          result = I2cGetData(c, status, data, length);
        else
          result = (status & 1) ? 1 : 0;
        if (result != 0) break;
      }
      zmhpUsecWait(I2C_POLL_US);
    }
    if (statusOut) *statusOut = status;
    F1W32(RISER(c) + R1_I2C_STATUS, (status & 1) ? 1 : 0x10000);
    if (result > 0) return 1;
    /* A reported failure ends the call at once; only a missing result leads to another try. */
    if (result < 0) return 0;
  }
  return 0;
}

int RegisterStructToAddress(const ZmhpRegisterHeader *request, volatile uint8_t **out) {
  /* Offset is checked first so that the subtraction can't wrap. An offset of 250 allows five bytes
     but not six. */
  if (request->length == 0 || request->offset > 255 || request->length > 255 - request->offset)
    return MHP_BADARG;
  volatile uint8_t *base;
  switch (request->function) {
  case 0:
  case 1:
    base = request->function == 0 ? pmhp_f0 : pmhp_f1;
    if (request->block <= 4)
      base += RISER(request->block);
    else if (request->block == 6)
      base += 256;
    else if (request->block != 5)
      return MHP_BADARG;
    break;
  case 2:
    if (request->block != 5 || pmhp_f2 == 0) return MHP_BADARG;
    base = pmhp_f2;
    break;
  default: return MHP_BADARG;
  }
  *out = base + request->offset;
  return MHP_OK;
}

int MhpReadRegister(const ZmhpRegisterHeader *request, volatile uint8_t *address, uint8_t *buffer) {
  for (uint32_t i = 0; i < request->length; i++) buffer[i] = zmhpReadReg8(address + i);
  return 1;
}

int MhpWriteRegister(const ZmhpRegisterHeader *request, volatile uint8_t *address,
                     const uint8_t *buffer) {
  for (uint32_t i = 0; i < request->length; i++) zmhpWriteReg8(address + i, buffer[i]);
  return 1;
}
