/* Health controller set-up and hardware access: register handles in memory or I/O mode, the
 * synchronised hardware access, GPI mapping and the interrupt mask. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_controller.h"
#include "zasm_groups.h"
#include "zasm_iic.h"
#include "zasm_rom.h"
#include "zasm_services.h"

/* Gives the driver one way to reach 256 register offsets, whether they lie in a memory window or
   behind I/O ports. OsasmInit picks the mode, fills the handle table and installs the matching
   accessors, and from then on OsasmReg8 and its siblings look up a handle by offset and call
   through it. OsasmDelete clears the accessors again. Run-time changes travel as a SyncRequest:
   OsasmSync fills one for OSC_SyncFuncCall, and OsasmSyncHardwareAccess carries a request out
   between a read and a write of R_SEM. */
#define WINDOW_UNMAP_SIZE 256u

/* In memory mode the handle is the register's own address and is used directly. */
uint8_t ReadByteMemMappedDevice(volatile void *h) { return zasmw_in_byte_mem(h, INST()); }
uint16_t ReadWordMemMappedDevice(volatile void *h) { return zasmw_in_word_mem(h, INST()); }
uint32_t ReadDwordMemMappedDevice(volatile void *h) { return zasmw_in_dword_mem(h, INST()); }
void WriteByteMemMappedDevice(volatile void *h, uint8_t v) { zasmw_out_byte_mem(h, v, INST()); }
void WriteWordMemMappedDevice(volatile void *h, uint16_t v) { zasmw_out_word_mem(h, v, INST()); }
void WriteDwordMemMappedDevice(volatile void *h, uint32_t v) { zasmw_out_dword_mem(h, v, INST()); }
/* In I/O mode the handle points at a 16-bit slot holding the port number, so it is dereferenced
   first. This keeps the signature equal to the memory family's, and both fit the same function
   pointers. */
uint8_t ReadByteIOMappedDevice(volatile void *h) {
  return zasmw_read_byte(*(volatile uint16_t *)h, INST());
}
uint16_t ReadWordIOMappedDevice(volatile void *h) {
  return zasmw_read_word(*(volatile uint16_t *)h, INST());
}
uint32_t ReadDwordIOMappedDevice(volatile void *h) {
  return zasmw_read_dword(*(volatile uint16_t *)h, INST());
}
void WriteByteIOMappedDevice(volatile void *h, uint8_t v) {
  zasmw_write_byte(*(volatile uint16_t *)h, v, INST());
}
void WriteWordIOMappedDevice(volatile void *h, uint16_t v) {
  zasmw_write_word(*(volatile uint16_t *)h, v, INST());
}
void WriteDwordIOMappedDevice(volatile void *h, uint32_t v) {
  zasmw_write_dword(*(volatile uint16_t *)h, v, INST());
}

/* Without an installed accessor a read yields 0 and a write is dropped, which is the state after
   OsasmDelete. The 8-bit offset cannot run past the 256 handles. */
uint8_t OsasmReg8(Controller *c, uint8_t off) { return c->rd8 ? c->rd8(c->handle[off]) : 0; }
void OsasmWReg8(Controller *c, uint8_t off, uint8_t v) { if (c->wr8) c->wr8(c->handle[off], v); }
uint16_t OsasmReg16(Controller *c, uint8_t off) { return c->rd16 ? c->rd16(c->handle[off]) : 0; }
void OsasmWReg16(Controller *c, uint8_t off, uint16_t v) {
  if (c->wr16) c->wr16(c->handle[off], v);
}
uint32_t OsasmReg32(Controller *c, uint8_t off) { return c->rd32 ? c->rd32(c->handle[off]) : 0; }
void OsasmWReg32(Controller *c, uint8_t off, uint32_t v) {
  if (c->wr32) c->wr32(c->handle[off], v);
}

static void OsasmCalcMemAddr(Controller *c) {
  /* A failed mapping gives null handles rather than small offsets counted from null. */
  for (int i = 0; i < 256; i++) c->handle[i] = c->window ? c->window + i : 0;
}

static void OsasmCalcIOAddr(Controller *c) {
  for (int i = 0; i < 256; i++) {
    /* Port numbers are cut to 16 bits: base 0x1800 with offset 0x10 gives 0x1810. The handles
       point into this same Controller, so it must not be copied or moved once they are set. */
    c->port[i] = (uint16_t)(c->io_base + (uint32_t)i);
    c->handle[i] = &c->port[i];
  }
}

/* The accessors must match the way the handle table was filled: a memory accessor on an I/O handle
   would read the port table in RAM instead of the device. */
static void OsasmInitDxfrPointers(Controller *c, uint8_t mem) {
  if (mem) {
    c->rd8 = ReadByteMemMappedDevice; c->wr8 = WriteByteMemMappedDevice;
    c->rd16 = ReadWordMemMappedDevice; c->wr16 = WriteWordMemMappedDevice;
    c->rd32 = ReadDwordMemMappedDevice; c->wr32 = WriteDwordMemMappedDevice;
  } else {
    c->rd8 = ReadByteIOMappedDevice; c->wr8 = WriteByteIOMappedDevice;
    c->rd16 = ReadWordIOMappedDevice; c->wr16 = WriteWordIOMappedDevice;
    c->rd32 = ReadDwordIOMappedDevice; c->wr32 = WriteDwordIOMappedDevice;
  }
}

static void OsasmInitControl(Controller *c, HealthContext *ctx) {
  if (c->bank_b) {
    /* The value 11 is 3 plus bit 3, which is added when the second master is present in interrupt
       mode or has an entry in its slave list. */
    uint8_t v = (c->master[1].present && c->master[1].intr_mode) || c->slave_list[1] ? 11 : 3;
    OsasmWReg8(c, R_I2C_CTRL, v);
    if (c->i2c_intr) OsasmWReg8(c, R_CTRL1, OsasmReg8(c, R_CTRL1) | 0x08);
    uint8_t r221 = OsasmReg8(c, R_CTRL2);
    r221 = (uint8_t)(c->i2c_intr ? (r221 & ~0x08) : (r221 | 0x08));
    OsasmWReg8(c, R_CTRL2, r221);
  } else {
    uint8_t r221 = OsasmReg8(c, R_CTRL2);
    /* Bits 3-5 must all be set; the write is skipped when they already are. */
    if ((r221 & 0x38) != 0x38) OsasmWReg8(c, R_CTRL2, r221 | 0x38);
  }
  OsasmWReg8(c, R_ASR_STATUS, 0);
  if (!c->bank_b && c->irq_routing) {
    OsasmWReg16(c, R_IRQ_ROUTE, c->irq_route);
    OsasmWReg16(c, R_INT_MASK2, (uint16_t)(OsasmReg16(c, R_INT_MASK2) & c->int_mask));
  }
  (void)ctx;
}

static void OsasmSetSemaphorePorts(Controller *c) {
  OsasmWReg8(c, R_SEM0, 0);
  OsasmWReg8(c, R_SEM, 0);
  (void)OsasmReg8(c, R_SEM0);
}

static void OsasmResetSemaphorePorts(Controller *c) {
  OsasmWReg8(c, R_SEM0, 0);
  OsasmWReg8(c, R_SEM, 0);
}

/* The list number has to be written to the select register before its mapping can be read from the
   high byte. Lists from 32 up belong to bank B and are stored from index 0, so list 40 lands in
   saved_map_b[8]. */
static void OsasmSaveIntMapping(Controller *c) {
  for (uint8_t g = 0; g < GPI_LISTS; g++) {
    if (g < 32) {
      OsasmWReg8(c, R_GPI_SEL_A, g);
      c->saved_map_a[g] = (uint8_t)(OsasmReg16(c, R_GPI_MAP_A) >> 8);
    } else if (c->bank_b) {
      OsasmWReg8(c, R_GPI_SEL_B, g);
      c->saved_map_b[g - 32] = (uint8_t)(OsasmReg16(c, R_GPI_MAP_B) >> 8);
    }
  }
  c->saved_en_a = OsasmReg32(c, R_GPI_EN_A);
  if (c->bank_b) c->saved_en_b = OsasmReg32(c, R_GPI_EN_B);
}

/* No select write is needed here, since the mapping word carries the list number in its low byte:
   setting 0x05 for list 3 is written as 0x0503. The enable masks follow once the mappings are
   back. */
void OsasmRestoreIntMapping(Controller *c) {
  if (!c->rd8) return;
  for (uint8_t g = 0; g < GPI_LISTS; g++) {
    if (g < 32) OsasmWReg16(c, R_GPI_MAP_A, (uint16_t)((c->saved_map_a[g] << 8) | g));
    else if (c->bank_b) OsasmWReg16(c, R_GPI_MAP_B, (uint16_t)((c->saved_map_b[g - 32] << 8) | g));
  }
  OsasmWReg32(c, R_GPI_EN_A, c->saved_en_a);
  if (c->bank_b) OsasmWReg32(c, R_GPI_EN_B, c->saved_en_b);
}

uint8_t OsasmInit(Controller *c, HealthContext *ctx) {
  uint8_t mem = 0;
  if (c->mem_access && c->mem_size && !c->force_io) {
    c->window = (volatile uint8_t *)OSC_Map32BitPhys(c->mem_base, c->mem_size);
    OsasmCalcMemAddr(c);
    /* A failed mapping ends the set-up; there is no fall-back to I/O mode, even when io_access is
       set. */
    if (!c->window) return 0;
    mem = 1;
  } else if (c->io_access) {
    OsasmCalcIOAddr(c);
  } else {
    return 0;
  }
  /* The accessors have to be in place before the steps below, whose register writes would
     otherwise be dropped silently. */
  OsasmInitDxfrPointers(c, mem);
  OsasmInitControl(c, ctx);
  OsasmSetSemaphorePorts(c);
  /* The SHAFT's ASIC record says which engine the bus masters are: attribute bit 6 set, Brix. */
  c->brix = ctx->asic.bit6;
  OsasmInitCommonIICData(c, ctx);
  OsasmInitKVTStatusBits(ctx);
  /* This captures the mapping that OsasmRestoreIntMapping writes back, so it has to come before
     lists are remapped. */
  OsasmSaveIntMapping(c);
  OsShtDwnInitializeList(&ctx->sdl);
  OsasmEnclosureCall(ctx, 1);
  return 1;
}

void OsasmDelete(Controller *c, HealthContext *ctx) {
  /* The semaphore writes need the window, so they come before it is unmapped. */
  OsasmResetSemaphorePorts(c);
  if (c->window) OSC_UnMap32BitPhys((void *)c->window, c->mem_size ? c->mem_size : WINDOW_UNMAP_SIZE);
  c->window = 0;
  OsGrpRemoveGroups(&ctx->fan_groups);
  OsGrpRemoveGroups(&ctx->ps_groups);
  OsShtDwnDeleteList(&ctx->sdl);
  OsasmFreeIIC(c, ctx);
  OsasmEnclosureCall(ctx, 2);
  c->rd8 = 0;
  c->wr8 = 0;
  c->rd16 = 0;
  c->wr16 = 0;
  c->rd32 = 0;
  c->wr32 = 0;
}

/* The setting is split over two registers: its bits 0-2 go to bank A and bits 3-4 to bank B, each
   above the list number. Setting 0x1D for list 5 writes 0x0505 to A and 0x0305 to B. Lists from 32
   up get the bank B write alone. */
static void map_gpi(Controller *c, uint8_t g, uint8_t cfg) {
  if (g >= GPI_LISTS) return;
  if (g < 32) OsasmWReg16(c, R_GPI_MAP_A, (uint16_t)((((uint32_t)cfg << 8) & 0x7FF) | g));
  OsasmWReg16(c, R_GPI_MAP_B, (uint16_t)(((((uint32_t)cfg >> 3) << 8) & 0x3FF) | g));
}

/* Sub-kind 2 maps the single list named in byte 2; sub-kind 7 maps every list whose bit is set in
   the little-endian mask at byte 24, so a mask of 5 maps lists 0 and 2. Other records are passed
   over, and the result is 1 either way. */
uint8_t OsasmInitGPIO(HealthContext *ctx, uint8_t *m) {
  Controller *c = &ctx->ctrl;
  if (m[0] != 32) return 1;
  if (m[1] == 2) {
    map_gpi(c, m[2], m[3]);
  } else if (m[1] == 7) {
    uint32_t mask = zrv_le32(m + 24);
    for (uint8_t i = 0; i < 32; i++)
      if (mask & (1u << i)) map_gpi(c, i, m[28]);
  }
  return 1;
}

/* The cases leave by break and not by return, so that the closing write of R_SEM also happens for
   a refused request. */
uint8_t OsasmSyncHardwareAccess(SyncRequest *r) {
  Controller *c = r->ctrl;
  HealthContext *ctx = r->ctx;
  uint8_t done = 1;
  (void)OsasmReg8(c, R_SEM);
  switch (r->kind) {
  case SYNC_GPI: {
    uint8_t g = r->index;
    /* Indexes 0-31 are bank A and 32-47 bank B, so index 35 is bit 3 of R_GPI_EN_B. Without bank
       B, 32 and 33 select the ECC and FERR interrupts instead. The pending bit or latch is cleared
       on disabling as well as on enabling. */
    if (g < 32) {
      uint32_t en = OsasmReg32(c, R_GPI_EN_A);
      en = r->enable ? (en | (1u << g)) : (en & ~(1u << g));
      OsasmWReg32(c, R_GPI_EN_A, en);
      c->pend_a &= ~(1u << g);
    } else if (g < 48 && c->bank_b) {
      uint32_t en = OsasmReg32(c, R_GPI_EN_B);
      en = r->enable ? (en | (1u << (g - 32))) : (en & ~(1u << (g - 32)));
      OsasmWReg32(c, R_GPI_EN_B, en);
      c->pend_b &= ~(1u << (g - 32));
    } else if (g == 32) {
      /* Enabling and disabling use separate bits of this register, so no read is needed first. */
      OsasmWReg8(c, R_INT_STAT, r->enable ? 16 : 32);
      c->ecc_latch = 0;
    } else if (g == 33) {
      OsasmWReg8(c, R_INT_STAT, r->enable ? 1 : 2);
      c->ferr_latch = 0;
    } else {
      done = 0;
    }
    break;
  }
  case SYNC_SCAN_IN:
    OsasmWReg8(c, R_SCAN_DATA, 0);
    /* The same register is read each time, so successive bytes come from the device and not from a
       moving address. The caller's buffer must hold length bytes. */
    for (uint8_t i = 0; i < r->length; i++) r->data[i] = OsasmReg8(c, R_SCAN_DATA);
    break;
  case SYNC_SCAN_OUT: {
    /* The scan registers start at 176 in the memory window and at the port of 180 in I/O mode. */
    uint8_t off = (uint8_t)((c->window ? R_SCAN : R_SCAN_IO) + r->offset);
    uint8_t v = OsasmReg8(c, off);
    /* The mask clears the old field before the new value is merged: 0xFF with mask 0xF8 and value
       0x04 gives 0xFC. */
    if (r->apply_and) v &= r->and_mask;
    if (r->apply_or) v |= r->or_value;
    OsasmWReg8(c, off, v);
    break;
  }
  case SYNC_ASR:
    OsasmWReg8(c, R_ASR_HOLD, 1);
    if (!r->timer_disable && ctx) {
      /* The count goes out as two writes to one register, low byte first: 0x124F is sent as 0x4F,
         then 0x12. With timer_disable set, just the hold write above is made. */
      uint16_t count = zrv_le16(ctx->asr.raw);
      OsasmWReg8(c, R_ASR_COUNT, (uint8_t)count);
      OsasmWReg8(c, R_ASR_COUNT, (uint8_t)(count >> 8));
    }
    break;
  case SYNC_ASR_STAT:
    OsasmWReg8(c, R_ASR_STATUS, OsasmReg8(c, R_ASR_STATUS) | (r->asr_flag ? 0x04 : 0x08));
    break;
  case SYNC_I2C: {
    uint8_t m = r->index;
    /* The bound also protects the four-entry ctrl_reg table below. */
    if (m > 3) { done = 0; break; }
    uint8_t v = OsasmReg8(c, R_I2C_CTRL);
    /* Masters 2 and 3 have no bits in R_I2C_CTRL, so for them that register is left unwritten. */
    uint8_t bits = m == 0 ? 0x18 : m == 1 ? 0x10 : 0;
    v = r->enable ? (uint8_t)(v | bits) : (uint8_t)(v & ~bits);
    if (bits) OsasmWReg8(c, R_I2C_CTRL, v);
    c->slave_mask &= (uint8_t)~(1u << m);
    static const uint8_t ctrl_reg[4] = {128, 160, 166, 168};
    /* Bits 0 and 4 are both cleared and then one is set, so enable and disable are never requested
       together: 0x91 becomes 0x81 on enable and 0x90 on disable. */
    uint8_t cr = OsasmReg8(c, ctrl_reg[m]) & (uint8_t)~0x11u;
    cr |= r->enable ? 0x01 : 0x10;
    OsasmWReg8(c, ctrl_reg[m], cr);
    break;
  }
  default:
    done = 0;
    break;
  }
  OsasmWReg8(c, R_SEM, 0);
  return done;
}

uint8_t OsasmSync(HealthContext *ctx, uint8_t kind, uint8_t enable, uint8_t index) {
  SyncRequest r;
  /* Fields that this call does not fill, such as the scan buffer and masks, must be zero and not
     stack contents. */
  zasmw_memzero(&r, sizeof r);
  r.kind = kind;
  r.enable = enable;
  r.index = index;
  r.ctrl = &ctx->ctrl;
  r.ctx = ctx;
  return OSC_SyncFuncCall(&r);
}

void OsasmEnableInterrupts(Controller *c, ZasmInstance *inst) {
  if (!c->bank_b) {
    /* A set bit in R_INT_MASK holds the interrupt back, so enabling clears it and OsasmDisableAll
       sets it. */
    uint16_t bit = c->int_mask;
    if (!bit || inst->platform_code == 13 || inst->platform_code == 255) bit = 0x2000;
    OsasmWReg16(c, R_INT_MASK, (uint16_t)(OsasmReg16(c, R_INT_MASK) & ~bit));
  }
  c->intr_enabled = 1;
}

void OsasmDisableAll(Controller *c) {
  if (c->bank_b) {
    OsasmWReg8(c, R_I2C_CTRL, 0xFC);
  } else {
    uint16_t bit = c->int_mask ? c->int_mask : 0x2000;
    OsasmWReg16(c, R_INT_MASK, (uint16_t)(OsasmReg16(c, R_INT_MASK) | bit));
  }
  c->intr_enabled = 0;
}

void OsasmHardPowerReset(Controller *c) { OsasmWReg8(c, R_POWER, 0xB2); }

uint8_t OsasmQueryI2CIntState(HealthContext *ctx, Controller *c, uint8_t master) {
  (void)ctx;
  uint8_t st = OsasmReg8(c, R_I2C_STAT);
  /* Master 0 is reported in bit 3 and master 1 in bit 4, so a status of 0x10 gives 1 for master 1
     and 0 for master 0. */
  if (master == 0) return (st >> 3) & 1;
  if (master == 1) return (st >> 4) & 1;
  return 0;
}

/* Saved controller settings: enable masks, GPI mappings and, without bank B, the ECC and FERR
 * interrupt enables of the interrupt status register. */
typedef struct SavedSettings {
  uint32_t en_a, en_b;
  uint8_t map_a[GPI_LISTS], map_b[32];
  uint8_t int_stat;
} SavedSettings;

/* There is one record for the whole driver; a second save replaces the first, whichever controller
   it came from. */
static SavedSettings g_saved;

void OsasmSaveCurSettings(Controller *c) {
  /* This also overwrites the mapping that OsasmInit stored in the controller. */
  OsasmSaveIntMapping(c);
  g_saved.en_a = c->saved_en_a;
  g_saved.en_b = c->saved_en_b;
  zasmw_memcpy(g_saved.map_a, c->saved_map_a, sizeof g_saved.map_a);
  zasmw_memcpy(g_saved.map_b, c->saved_map_b, sizeof g_saved.map_b);
  if (!c->bank_b) g_saved.int_stat = OsasmReg8(c, R_INT_STAT) & 0x22;
}

void OsasmRestoreCurSettings(Controller *c) {
  /* The values go back through the controller's own saved fields because OsasmRestoreIntMapping
     writes from those. A save must have come first, or the zeros of the static record would reach
     the hardware. */
  c->saved_en_a = g_saved.en_a;
  c->saved_en_b = g_saved.en_b;
  zasmw_memcpy(c->saved_map_a, g_saved.map_a, sizeof g_saved.map_a);
  zasmw_memcpy(c->saved_map_b, g_saved.map_b, sizeof g_saved.map_b);
  OsasmRestoreIntMapping(c);
  if (!c->bank_b) {
    /* The state bits read at 1 and 5 are moved to the enable bits 0 and 4, so a saved 0x22 is
       written as 0x11. These are the values SYNC_GPI uses to enable. */
    uint8_t v = (uint8_t)(((g_saved.int_stat >> 1) & 1) | (((g_saved.int_stat >> 5) & 1) << 4));
    OsasmWReg8(c, R_INT_STAT, v);
  }
}
