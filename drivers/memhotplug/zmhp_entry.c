/* Entry points of the core and the ioctl interface. Handlers take the variable lock only around
 * register and state access and release it before every wait. */
#include "zmhp_core.h"

/* These stay at -1 until zmhp_function_init records them. zmhp_interrupt compares its irq with the
   first two to choose which source register to read. */
int f0_irq = -1, f1_irq = -1, f2_irq = -1;
uint32_t zmhp_rebuild_rate = 7;

/* Results at the ioctl boundary. */
#define IOCTL_FAILED (-1)
#define IOCTL_NOMEM (-2)
#define IOCTL_FAULT (-3)

static void zmhp_func0_init(volatile uint8_t *base) {
  pmhp_f0 = base;
  /* Writing a one acknowledges a command status bit, as the event code does bit by bit, so a
     completion left from before the load is not taken for a new one. */
  F0W16(F0_CMD_STATUS, 0xFFFF);
}

/* Function 2's registers are not kept. */
static void zmhp_func2_init(volatile uint8_t *base) { (void)base; }

static void zmhp_func1_init(volatile uint8_t *base) {
  pmhp_f1 = base;
  /* The second call, with 0 as the last argument, is made when the first one returns nonzero. */
  if (InitFunc0And1(pmhp_f0, pmhp_f1, 1) != 0) InitFunc0And1(pmhp_f0, pmhp_f1, 0);
}

/* Walks the list until its end or the first bad entry and returns 0 or 1. Functions set up before
   a bad entry stay mapped, and an empty list returns 0. */
int zmhp_function_init(ZmhpFunctionDescriptor *descriptors) {
  int result = 0;
  for (ZmhpFunctionDescriptor *d = descriptors; d; d = d->next) {
    if (d->function == 0) {
      zmhp_func0_init(d->base);
      f0_irq = d->irq;
    } else if (d->function == 1) {
      if (!pmhp_f0) { /* function 0 must come first */
        result = 1;
        break;
      }
      zmhp_func1_init(d->base);
      f1_irq = d->irq;
    } else if (d->function == 2) {
      zmhp_func2_init(d->base);
      f2_irq = d->irq;
    } else {
      zmhpPrint(3, "%s: Unexpected function number.\n", "zmhp");
      result = 1;
      break;
    }
  }
  /* Runs after a failed walk too: what counts is that function 0 is mapped, since the enable step
     writes through it. */
  if (pmhp_f0) zmhp_controller_enable();
  return result;
}

/* Bit 0 of the change status is what CheckMHCFunc0Status reports as EV_PIRNLCK or EV_PIRNULK. Old
   changes are acknowledged first so that enabling interrupts does not report them. 0x9B is also
   the value the processing thread writes after each pass. */
void zmhp_controller_enable(void) {
  for (uint32_t c = 0; c < NUM_CARTS; c++) {
    uint16_t chg = F0R16(F0_CHANGE_STATUS(c)) & 1;
    if (chg) F0W16(F0_CHANGE_STATUS(c), chg);
  }
  F0W8(F0_INT_CONTROL, 0x9B);
}

void zmhp_controller_disable(void) {
  /* The check makes the call harmless before function 0 has been mapped. */
  if (pmhp_f0) F0W8(F0_INT_CONTROL, 0);
}

void zmhp_function_exit(void) {
  ReturnResources();
  if (pmhp_f0 && pmhp_f1) RequestTransitionToSMI();
}

uint32_t zmhp_get_rebuild_rate(void) {
  zmhp_var_lock();
  uint32_t r = zmhp_rebuild_rate;
  zmhp_var_unlock();
  return r;
}

/* Raises a software event, up to 10 tries 1 ms apart; 1 when raised. */
static int RaiseSoftwareEvent(uint32_t code) {
  for (int i = 0; i < 10; i++) {
    /* The lock is taken anew for each try. The processing thread holds it during a whole pass, so
       it can run and take in an earlier software event only while this loop waits. */
    zmhp_var_lock();
    int r = MhpGenSWInt(code, 1, 0);
    zmhp_var_unlock();
    if (r) return 1;
    zmhpUsecWait(1000);
  }
  return 0;
}

/* Accepts op 1 only. Flag 2 starts a verify through a software event, flag 1 aborts one, and with
   both set the start wins. */
static int IoctlVerify(const ZmhpOpFlags *rec) {
  if (rec->op != 1) return MHP_BADARG;
  if (rec->flags & 2) {
    /* The state is copied and the lock dropped first, because RaiseSoftwareEvent takes the lock
       itself. */
    zmhp_var_lock();
    uint32_t ms = gMhpInfo.memState;
    zmhp_var_unlock();
    if (ms != MS_C5) return MHP_BADSTATE;
    return RaiseSoftwareEvent(EV_UA) ? MHP_OK : MHP_NOEVENT;
  }
  if (rec->flags & 1) {
    zmhp_var_lock();
    /* The state test and the abort share one hold of the lock, so no other lock holder can change
       the state between them. */
    int r = gMhpInfo.memState != MS_VR ? MHP_BADSTATE : MhpAbortVerify() ? MHP_OK : MHP_FAIL;
    zmhp_var_unlock();
    return r;
  }
  return MHP_BADARG;
}

static int IoctlAlarm(ZmhpOpFlags *rec) {
  zmhp_var_lock();
  int r = 0;
  if (rec->op != 0) {
    r = MhpSetDeviceAlarm(rec->flags);
  } else {
    /* The answer is 0x21 for a zero buzzer mask and 0x22 otherwise, less 0x10 when muted: a
       nonzero mask with the mute flag gives 0x22 - 0x10 = 0x12. */
    uint32_t v = 0x20 + (gMhpInfo.buzzerMask ? 0x02 : 0x01);
    if (gMhpInfo.flags & MHP_FLAG_ALARM_MUTED) v -= 0x10;
    rec->flags = v;
  }
  zmhp_var_unlock();
  return r;
}

/* Op 1 sets the rate, and another op reads it. When several rate flags are set the highest wins,
   and with none set nothing is saved. */
static int IoctlRIVRate(ZmhpOpFlags *rec) {
  if (rec->op == 1) {
    uint32_t rate;
    if (rec->flags & 0x100) rate = 0;
    else if (rec->flags & 0x80) rate = 3;
    else if (rec->flags & 0x40) rate = 7;
    else return MHP_FAIL;
    SaveParameters(1, rate);
    zmhp_var_lock();
    F0W8(F0_REBUILD_RATE, rate);
    zmhp_var_unlock();
    return MHP_OK;
  }
  uint32_t rate = zmhp_get_rebuild_rate();
  /* The reverse of the mapping above, by range: a stored 0 gives 0x100, 3 gives 0x80 and 7 gives
     0x40. Values in between fall to a neighbour, so 5 reads as 0x80. */
  rec->flags = rate <= 2 ? 256 : rate < 7 ? 128 : 64;
  return MHP_OK;
}

/* Op 0 reports the setting as 32 or 16. Otherwise 0x20 turns it on, 0x10 alone turns it off, and 2
   asks for the hot add. Thus 0x22 enables and adds in one call, while 0x12 saves the off setting
   and then returns MHP_NOTALLOWED. Flag 2 in the wrong memory state is refused before anything is
   saved. */
static int IoctlDelayAdd(ZmhpOpFlags *rec) {
  zmhp_var_lock();
  int r = MHP_OK;
  if (rec->op == 0) {
    rec->flags = (gMhpInfo.flags & MHP_FLAG_DELAY_ADD) ? 32 : 16;
  } else if ((rec->flags & 2) && gMhpInfo.memState != MS_C5) {
    r = MHP_BADSTATE;
  } else {
    if (rec->flags & 0x30) {
      int on = (rec->flags & 0x20) != 0;
      /* Saved before the flag changes, so a failed save leaves the flag in memory as it was. This
         early return has to release the lock itself. */
      if (!SaveParameters(2, on ? 1 : 0)) {
        zmhp_var_unlock();
        return MHP_FAIL;
      }
      if (on) gMhpInfo.flags |= MHP_FLAG_DELAY_ADD;
      else gMhpInfo.flags &= ~MHP_FLAG_DELAY_ADD;
    }
    if (rec->flags & 2) r = (gMhpInfo.flags & MHP_FLAG_DELAY_ADD) ? DoHotAdd() : MHP_NOTALLOWED;
  }
  zmhp_var_unlock();
  return r;
}

/* Register read and write. The caller's header is copied in once and validated; the write takes
 * only the data bytes from the caller after it, so the header used is the one checked. */
static int IoctlReadWriteRegister(void *user, int read) {
  ZmhpRegisterHeader h;
  if (zmhp_copy_from_user(&h, user, sizeof h)) return IOCTL_FAULT;
  volatile uint8_t *address;
  /* Must come before h.length is used, since that length sizes the allocation and the copies
     below. */
  if (RegisterStructToAddress(&h, &address) != MHP_OK) return IOCTL_FAILED;
  uint32_t size = sizeof h + h.length;
  uint8_t *buffer = (uint8_t *)zmhpMalloc(size);
  if (!buffer) return IOCTL_NOMEM;
  int result = 0;
  /* The header sits in front of the data so that a read can return both with one copy. */
  unixMemCpy(buffer, &h, sizeof h);
  if (read) {
    zmhp_var_lock();
    MhpReadRegister(&h, address, buffer + sizeof h);
    zmhp_var_unlock();
    if (zmhp_copy_to_user(user, buffer, size)) result = IOCTL_FAULT;
  } else if (zmhp_copy_from_user(buffer + sizeof h, (const uint8_t *)user + sizeof h, h.length)) {
    result = IOCTL_FAULT;
  } else {
    zmhp_var_lock();
    MhpWriteRegister(&h, address, buffer + sizeof h);
    zmhp_var_unlock();
  }
  zmhpFree(buffer, 0);
  return result;
}

/* The open and closed lists do not overlap. States 3, 21 and those from 25 up are in neither, so
   both lever commands are refused there with MHP_BADSTATE. */
static int LeverOpenState(uint32_t s) {
  switch (s) {
  case 2: case 4: case 7: case 9: case 12: case 14: case 16: case 18: case 20: case 22: return 1;
  default: return 0;
  }
}

static int LeverClosedState(uint32_t s) {
  switch (s) {
  case 0: case 1: case 5: case 6: case 8: case 10: case 11: case 13: case 15: case 17: case 19:
  case 23: case 24: return 1;
  default: return 0;
  }
}

static uint32_t CartState(uint32_t c) {
  zmhp_var_lock();
  uint32_t s = gMhpInfo.cart[c].state;
  zmhp_var_unlock();
  return s;
}

/* Simulated lever operation: close (1) or open (0). */
static int IoctlLever(uint32_t cart1, int close) {
  /* The caller counts from 1. A 0 wraps to the largest unsigned value and fails the range check
     too. */
  uint32_t c = cart1 - 1;
  if (c >= NUM_CARTS) return MHP_BADARG;
  uint32_t s = CartState(c);
  if (close ? !LeverOpenState(s) : !LeverClosedState(s)) return MHP_BADSTATE;
  /* The cartridge goes in bits 8 to 11 and the event in the low byte: for cartridge 3, closing
     sends 0x200 and opening 0x201. */
  if (!RaiseSoftwareEvent((c << 8) + (close ? 0 : 1))) return MHP_NOEVENT;
  /* The event is handled by the processing thread, so the result is seen by polling the state, for
     about one second in all. */
  for (int i = 0; i < 100; i++) {
    s = CartState(c);
    if (close ? LeverClosedState(s) : LeverOpenState(s)) return MHP_OK;
    zmhpUsecWait(10000);
  }
  return MHP_FAIL;
}

/* Command 7 closes the lever of cartridge 1-5, command 8 opens it. */
static int IoctlPowerUp(uint32_t cart1) { return IoctlLever(cart1, 1); }
static int IoctlPowerDown(uint32_t cart1) { return IoctlLever(cart1, 0); }

/* Waits (10 polls, 10 ms apart) for cartridge c to reach `state`. */
static int WaitForCartState(uint32_t c, uint32_t state) {
  for (int i = 0; i < 10; i++) {
    if (CartState(c) == state) return 1;
    zmhpUsecWait(10000);
  }
  /* One more look after the last wait, so a change during that wait still counts. */
  return CartState(c) == state;
}

/* Simulates pulling the cartridge and putting it back; c counts from 0 here. The wait for CS_GONE
   must come before the insertion event, or the last wait could be met by the CS_UOFF state the
   call started from. */
int IoctlCartInOut(uint32_t c) {
  if (c >= NUM_CARTS) return MHP_BADARG;
  if (CartState(c) != CS_UOFF) return MHP_BADSTATE;
  if (!RaiseSoftwareEvent((c << 8) + EV_IRSRM)) return MHP_NOEVENT;
  if (!WaitForCartState(c, CS_GONE)) return MHP_BADSTATE;
  if (!RaiseSoftwareEvent((c << 8) + EV_IRSIN)) return MHP_NOEVENT;
  if (!WaitForCartState(c, CS_UOFF)) return MHP_BADSTATE;
  return MHP_OK;
}

/* The SPD self-test transfer. */
static int Spd_Test(MhpI2cRequest *r) {
  uint32_t status = 0;
  /* The device address goes in the upper half and the offset in the low byte: DIMM 3 at offset
     0x10 gives 0xA60010. */
  uint32_t cw = ((0xA0u + 2 * r->dimm) << 16) | (r->offset & 0xFF);
  if (!SendI2cCommand(r->cart, r->type & 1, cw, r->data, r->length, 1, &status)) return MHP_FAIL;
  return (r->type == 0 && (status & 0x10)) ? MHP_BADARG : MHP_OK;
}

/* The lock is held across the transfer, so the states checked here stay valid during it. On the
   MHP_BADARG returns made before the transfer, r->result is not written. */
int IoctlReadWriteI2C(MhpI2cRequest *r) {
  if (r->cart >= NUM_CARTS || r->dimm >= NUM_DIMMS || r->length > 8) return MHP_BADARG;
  zmhp_var_lock();
  uint32_t st = gMhpInfo.cart[r->cart].dimm[r->dimm].status;
  uint32_t cs = gMhpInfo.cart[r->cart].state;
  if (st == 0 || st == 5) {
    zmhp_var_unlock();
    return MHP_BADARG;
  }
  if (cs == CS_LPU || cs == CS_LRD || cs == CS_URD || gMhpInfo.memState == MS_RB)
    r->result = MHP_BADSTATE;
  else
    r->result = (uint32_t)Spd_Test(r);
  zmhp_var_unlock();
  return (int)r->result;
}

static int inject_dimm_error(uint32_t c, uint32_t d, uint32_t offset, uint8_t pattern) {
  (void)c;
  (void)d;
  (void)offset;
  (void)pattern;
  return 0;
}

static int IoctlInjectError(const ZmhpErrorInjection *rec) {
  /* Both numbers count from 1, and a 0 wraps around to fail the range check below. */
  uint32_t c = rec->cartridge - 1, d = rec->dimm - 1;
  if (c >= NUM_CARTS || d >= NUM_DIMMS || !(rec->pattern & 0x0F) || (rec->pattern & 0xF0) ||
      rec->lineOffset >= zmhpGetPageSize() / 64)
    return MHP_BADARG;
  zmhp_var_lock();
  int r = MHP_BADSTATE;
  uint32_t st = gMhpInfo.cart[c].state;
  /* The line offset must have the opposite parity to d: DIMM 1 (d = 0) needs an odd offset, DIMM 2
     an even one. */
  int even = !(d & 1), bit0 = rec->lineOffset & 1;
  if (gMhpInfo.cart[c].dimm[d].status == 2 && st != 7 && st != 8 && st != 19 && st != 20 &&
      st != 21 && st != 25 && bit0 == even)
    r = inject_dimm_error(c, d, rec->lineOffset, rec->pattern);
  zmhp_var_unlock();
  return r;
}

/* Copies `n` bytes in; -3 on failure. */
#define COPY_IN(dst, n)                                                                            \
  do {                                                                                             \
    if (zmhp_copy_from_user((dst), userPointer, (n))) return IOCTL_FAULT;                         \
  } while (0)
/* Like COPY_IN, this returns from the enclosing function on failure. Do not use either while
   holding the lock or an allocated buffer. */
#define COPY_OUT(src, n)                                                                           \
  do {                                                                                             \
    if (zmhp_copy_to_user(userPointer, (src), (n))) return IOCTL_FAULT;                           \
  } while (0)

/* Returns 4 until functions 0 and 1 are both mapped, 0 on success, 1 when an address matches no
   DIMM, and otherwise a negative code. The handlers' own MHP codes are folded into IOCTL_FAILED. */
int zmhp_ioctl(uint32_t command, void *userPointer) {
  if (!pmhp_f0 || !pmhp_f1) return 4;
  ZmhpOpFlags of;
  int r;
  switch (command) {
  case ZMHP_IOCTL_VERIFY:
    COPY_IN(&of, sizeof of);
    return IoctlVerify(&of) ? IOCTL_FAILED : 0;
  case ZMHP_IOCTL_ALARM:
  case ZMHP_IOCTL_REBUILD_RATE:
  case ZMHP_IOCTL_DELAYED_ADD:
    COPY_IN(&of, sizeof of);
    r = command == ZMHP_IOCTL_ALARM ? IoctlAlarm(&of)
        : command == ZMHP_IOCTL_REBUILD_RATE ? IoctlRIVRate(&of)
                                             : IoctlDelayAdd(&of);
    if (r) return IOCTL_FAILED;
    /* Copies back only for reads: for the rebuild rate that is any op but 1, for the other two it
       is op 0. */
    if ((command == ZMHP_IOCTL_REBUILD_RATE && of.op != 1) || (command != ZMHP_IOCTL_REBUILD_RATE && of.op == 0))
      COPY_OUT(&of, sizeof of);
    return 0;
  case ZMHP_IOCTL_READ_REGISTER:
  case ZMHP_IOCTL_WRITE_REGISTER:
    return IoctlReadWriteRegister(userPointer, command == ZMHP_IOCTL_READ_REGISTER);
  case ZMHP_IOCTL_CLOSE_LEVER:
  case ZMHP_IOCTL_OPEN_LEVER: {
    uint32_t cart;
    COPY_IN(&cart, sizeof cart);
    r = command == ZMHP_IOCTL_CLOSE_LEVER ? IoctlPowerUp(cart) : IoctlPowerDown(cart);
    return r ? IOCTL_FAILED : 0;
  }
  case ZMHP_IOCTL_INJECT_ERROR: {
    ZmhpErrorInjection inj;
    COPY_IN(&inj, sizeof inj);
    return IoctlInjectError(&inj) ? IOCTL_FAILED : 0;
  }
  case ZMHP_IOCTL_ADDRESS_TO_DIMM: {
    ZmhpAddressToDimm a;
    COPY_IN(&a, sizeof a);
    zmhp_var_lock();
    int found = MhpGetDimmNumber(&a);
    zmhp_var_unlock();
    if (!found) return 1;
    COPY_OUT(&a, sizeof a);
    return 0;
  }
  case ZMHP_IOCTL_NOP_20:
  case ZMHP_IOCTL_NOP_21:
    return 0;
  case ZMHP_IOCTL_INFO: {
    uint8_t *req = (uint8_t *)zmhpMalloc(ZMHP_INFO_REQUEST_SIZE);
    if (!req) return IOCTL_NOMEM;
    if (zmhp_copy_from_user(req, userPointer, ZMHP_INFO_REQUEST_SIZE)) {
      zmhpFree(req, ZMHP_INFO_REQUEST_SIZE);
      return IOCTL_FAULT;
    }
    /* The answer is built in the same block, right behind the request header. */
    r = DtAcquireBuffer(&gMhpInfo, req, ZMHP_INFO_HEADER_SIZE, req + ZMHP_INFO_HEADER_SIZE,
                        ZMHP_INFO_ANSWER_SIZE);
    /* The block is copied back even when r reports a failure, and freed before either result is
       returned. */
    int copy = zmhp_copy_to_user(userPointer, req, ZMHP_INFO_REQUEST_SIZE);
    zmhpFree(req, ZMHP_INFO_REQUEST_SIZE);
    if (copy) return IOCTL_FAULT;
    return r ? IOCTL_FAILED : 0;
  }
  case ZMHP_IOCTL_GET_SBE_THRESHOLD: {
    zmhp_var_lock();
    /* Read into a local, because COPY_OUT may return and so cannot run under the lock. */
    uint32_t v = *MhpSbeThresholdCount();
    zmhp_var_unlock();
    COPY_OUT(&v, sizeof v);
    return 0;
  }
  case ZMHP_IOCTL_SET_SBE_THRESHOLD: {
    /* The new count lasts until SetupThresholdTable runs again and refills the table. */
    uint32_t v;
    COPY_IN(&v, sizeof v);
    zmhp_var_lock();
    *MhpSbeThresholdCount() = v;
    zmhp_var_unlock();
    return 0;
  }
  default: return IOCTL_FAILED;
  }
}
