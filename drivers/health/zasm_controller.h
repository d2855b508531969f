/* The health controller: its record (register handles, GPI lists, bus masters), its register
 * offsets, the ASIC descriptor, synchronised hardware access and the register accessors. */
#ifndef ZASM_CONTROLLER_H
#define ZASM_CONTROLLER_H

#include "zasm_core.h"
#include "zasm_iic.h"

/* ------------------------------------------------------------------ controller */
#define GPI_LISTS 48

/* One record serves each kind of synchronised access. It carries both the controller and the
   health context, so a callee given only this pointer can reach registers and feature state. */
typedef struct SyncRequest {
  uint8_t kind, enable, index, length;
  uint8_t *data;
  uint8_t offset, and_mask, or_value, apply_and, apply_or, timer_disable, asr_index, asr_flag;
  struct Controller *ctrl;
  struct HealthContext *ctx;
} SyncRequest;

/* The kinds start at 1, so a zeroed request names none of them. */
#define SYNC_GPI      1
#define SYNC_SCAN_IN  2
#define SYNC_SCAN_OUT 3
#define SYNC_ASR      4
#define SYNC_ASR_STAT 5
#define SYNC_I2C      6

/* The width accessors and the handles form a matched set. A handle built for one access mode must
   go only to accessors of that mode, because the pointer means something different in the other. */
typedef struct Controller {
  uint8_t number, irq_routing, io_access, mem_access;
  uint32_t io_base, io_size, mem_base, mem_size;
  volatile uint8_t *window;
  volatile void *handle[256];   /* memory mode: window + offset; I/O mode: &port[offset] */
  /* In I/O mode the handles point into this array, so the record must stay at one address while
     they are in use. A copied record would still hold handles into the old one. */
  uint16_t port[256];
  uint8_t (*rd8)(volatile void *);
  void (*wr8)(volatile void *, uint8_t);
  uint16_t (*rd16)(volatile void *);
  void (*wr16)(volatile void *, uint16_t);
  uint32_t (*rd32)(volatile void *);
  void (*wr32)(volatile void *, uint32_t);
  uint32_t pend_a, pend_b;
  uint8_t ecc_latch, ferr_latch, slave_mask, done_mask;
  IICMasterDesc master[4];
  IICMasterRecord iic[4];
  IICMasterList iic_list;
  uint8_t brix;          /* engine kind: 1 Brix, 0 Nesko */
  uint8_t bus_failure;
  FeatureHandler *gpi_list[GPI_LISTS];
  FeatureHandler *ecc_list, *special_list, *slave_list[4], *poll_list, *blowout_list;
  uint8_t saved_map_a[GPI_LISTS], saved_map_b[32];
  uint32_t saved_en_a, saved_en_b;
  uint16_t int_mask, irq_route;
  uint16_t bank_b;
  uint8_t i2c_intr, force_io, present, intr_enabled, kind2;
  void *bus_lock;
  /* Has the same signature as OsasmSyncHardwareAccess; the request's fields are the only
     arguments. */
  uint8_t (*sync)(SyncRequest *);
} Controller;

/* Controller register offsets. */
#define R_GPI_SEL_A   64
#define R_GPI_EN_A    68
#define R_GPI_STAT_A  72
#define R_GPI_MAP_A   76
#define R_GPI_MAP_B   78
#define R_ASR_COUNT   88
#define R_ASR_HOLD    91
#define R_ASR_STATUS  92
#define R_ASR_CTRL    93
/* Select, enable and status of bank B lie 32 above those of bank A: 64 + 32 = 96, 68 + 32 = 100,
   72 + 32 = 104. The map registers, 76 and 78, do not follow this step. */
#define R_GPI_SEL_B   96
#define R_GPI_EN_B    100
#define R_GPI_STAT_B  104
#define R_I2C_STAT    108
#define R_I2C_CTRL    109
#define R_SCAN        176
#define R_SCAN_IO     180
#define R_IRQ_ROUTE   192
#define R_INT_STAT    196
#define R_INT_MASK    198
#define R_INT_MASK2   200
#define R_CTRL1       220
#define R_CTRL2       221
/* Offsets 224 to 227 are four separate byte registers in one dword, so a 32-bit write at 224 would
   also reach the scan data and R_SEM. */
#define R_SEM0        224
#define R_PORT225     225
#define R_SCAN_DATA   226
#define R_SEM         227
#define R_POWER       231

typedef struct AsicDesc {
  uint8_t identity, present_bits, access, attributes, cfg_a, cfg_b, bit6, mode_m, layout;
  /* Nine single bytes precede this word, so normal alignment adds padding. Fill the descriptor
     field by field; a packed record copied over it would land wrongly. */
  uint16_t reg_word1; uint8_t reg_word1_attr;
  uint16_t irq_word; uint8_t irq_attr, irq_present;
  uint8_t ctl_present, ctl_slot_used, ctl_status, ctl_addr, ctl_bus, ctl_attr;
  uint16_t ctl_word1, ctl_word2;
} AsicDesc;

/* ------------------------------------------------------------------ controller */
uint8_t OsasmInit(Controller *c, HealthContext *ctx);
void OsasmDelete(Controller *c, HealthContext *ctx);
void OsasmRestoreIntMapping(Controller *c);
uint8_t OsasmInitGPIO(HealthContext *ctx, uint8_t *mech);
uint8_t OsasmSyncHardwareAccess(SyncRequest *req);
void OsasmEnableInterrupts(Controller *c, ZasmInstance *inst);
void OsasmDisableAll(Controller *c);
/* An 8-bit offset spans 0 to 255, exactly the 256 handles, so it cannot index past the table. */
uint8_t OsasmReg8(Controller *c, uint8_t off);
uint32_t OsasmReg32(Controller *c, uint8_t off);
void OsasmWReg32(Controller *c, uint8_t off, uint32_t v);
/* Takes only kind, enable and index; an access that needs data, an offset or masks needs a full
   SyncRequest. */
uint8_t OsasmSync(HealthContext *ctx, uint8_t kind, uint8_t enable, uint8_t index);
uint8_t OsasmQueryI2CIntState(HealthContext *ctx, Controller *c, uint8_t master);
uint8_t ReadByteMemMappedDevice(volatile void *h);
uint16_t ReadWordMemMappedDevice(volatile void *h);
uint32_t ReadDwordMemMappedDevice(volatile void *h);
void WriteByteMemMappedDevice(volatile void *h, uint8_t v);
void WriteWordMemMappedDevice(volatile void *h, uint16_t v);
void WriteDwordMemMappedDevice(volatile void *h, uint32_t v);
/* Here the handle points to a 16-bit port number, not to the register. Take each handle from the
   table instead of adding to one: 4 bytes past &port[72] is &port[74], not &port[76]. */
uint8_t ReadByteIOMappedDevice(volatile void *h);
uint16_t ReadWordIOMappedDevice(volatile void *h);
uint32_t ReadDwordIOMappedDevice(volatile void *h);
void WriteByteIOMappedDevice(volatile void *h, uint8_t v);
void WriteWordIOMappedDevice(volatile void *h, uint16_t v);
void WriteDwordIOMappedDevice(volatile void *h, uint32_t v);

#endif
