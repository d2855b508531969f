/* The I2C bus layer: a bus master's description, record and pointer view, its error counts,
 * and the operations both engines (Brix and Nesko) offer. */
#ifndef ZASM_IIC_H
#define ZASM_IIC_H

#include "zasm_core.h"

/* Holds a bus master in three forms: this short description, the IICMasterRecord with its
   registers, settings and error counts, and the IICMasterPtrs view through which the engines reach
   that record. An IICInitBlock carries the addresses and settings that an engine's init member
   takes. The bus operations take a view and a master number, and are carried out by the
   IICEngineOps table of the controller's engine. The master list and the table of views have four
   places each, which sets the limit on masters. */
typedef struct IICMasterDesc {
  uint8_t present, number, enabled, ten_bit, mode, extra, clock, intr_mode;
  /* Sixteen bits wide because a ten-bit I2C address goes up to 0x3FF and does not fit in a byte. */
  uint16_t own_addr;
} IICMasterDesc;

/* ------------------------------------------------------------------ I2C bus layer */
typedef struct IICErrorCounts {
  uint32_t ack_failures;     /* acknowledge check failed */
  uint32_t nack_or_lab;      /* negative acknowledge or lost arbitration */
  uint32_t read_mismatch;
  uint32_t offset_mismatch;  /* offset reads (Nesko) */
  uint32_t write_mismatch;
  uint32_t bus_errors;
  uint32_t control_mismatch; /* a control write the auxiliary register did not echo */
  uint32_t busy_timeouts;
  uint32_t hard_errors;      /* hard errors and transfer time-outs */
  uint32_t completed_waits;
  uint32_t resets;
  uint8_t last_nack;
  uint8_t last_bus_error;
} IICErrorCounts;

/* Each of these two counts sizes both a handle array and a port array in IICMasterRecord, so a new
   register needs a valid entry in both. */
#define NESKO_REGS 9
#define BRIX_REGS 16

/* These accessors take no driver instance, unlike the glue's zasmw_in_byte_mem and its relatives,
   so a glue function cannot be stored here directly and needs a wrapper of this shape. */
typedef uint8_t (*IICRd8)(volatile void *);
typedef uint16_t (*IICRd16)(volatile void *);
typedef uint32_t (*IICRd32)(volatile void *);
typedef void (*IICWr8)(volatile void *, uint8_t);
typedef void (*IICWr16)(volatile void *, uint16_t);
typedef void (*IICWr32)(volatile void *, uint32_t);

/* The pointer view of a bus master: engines reach every master field through it. */
typedef struct IICMasterPtrs {
  uint8_t *own_addr, *own_addr7, *ten_bit;
  uint16_t *ten_addr, *ten_addr_copy;
  uint8_t *clock, *enabled, *number;
  /* Points to the first element of a handle array and carries no length. An index must stay below
     NESKO_REGS here and below BRIX_REGS for brix_handle. */
  volatile void **nesko_handle;
  volatile void **brix_handle;
  IICErrorCounts *errors;
  uint8_t *port_mode;
  uint32_t *retry_before_delay;
  uint8_t *no_pause, *reset_allowed;
  IICRd8 rd8; IICRd16 rd16; IICRd32 rd32;
  IICWr8 wr8; IICWr16 wr16; IICWr32 wr32;
  /* bus_failure, ctrl and semaphore have no matching field in IICMasterRecord. What they point to
     lives outside the record and must stay valid as long as the view is used. */
  uint8_t *bus_failure;
  struct Controller *ctrl;
  uint32_t ctrl_word;
  void *semaphore;
  uint16_t *engine_state;
  uint8_t *intr_driven, *intr_pending;
} IICMasterPtrs;

typedef struct IICMasterRecord {
  uint8_t present, own_addr, own_addr7, ten_bit;
  uint16_t ten_addr, ten_addr_copy;
  uint8_t clock, enabled, number, parser_field;
  volatile void *nesko_handle[NESKO_REGS];
  volatile void *brix_handle[BRIX_REGS];
  /* An x86 I/O port number fits in 16 bits, but io_base in IICInitBlock has 32. A base plus offset
     above 65,535 would lose its upper bits when stored here. */
  uint16_t nesko_port[NESKO_REGS];
  uint16_t brix_port[BRIX_REGS];
  IICErrorCounts errors;
  uint8_t port_mode;
  uint32_t retry_before_delay;
  uint8_t no_pause, reset_allowed;
  uint16_t engine_state;
  uint8_t intr_driven, intr_pending;
  /* The view sits inside the record whose fields it points to. A plain struct copy of a record
     keeps the old addresses, so the copy's view would still read and change the original; fill the
     view again with InitIICMasterPtrs after a copy. */
  IICMasterPtrs view;
} IICMasterRecord;

typedef struct IICInitBlock {
  uint8_t override, own_addr, clock, enabled, number;
  IICMasterRecord *master;
  struct IICMasterList *list;
  /* An integer rather than a pointer, so adding a register offset counts in bytes. */
  uintptr_t mem_base; /* the mapped window (memory mode) */
  uint32_t io_base;
  uint8_t port_mode;
  uint8_t *bus_failure;
  struct Controller *ctrl;
  uint32_t ctrl_word;
} IICInitBlock;

typedef struct IICMasterList {
  uint8_t count;
  /* count must not pass 4, as a fifth master would be written beyond the array. IICPtrs and
     IICPtrsCopied have the same bound, so raising it means changing all three. */
  IICMasterRecord *slot[4];
} IICMasterList;

/* ------------------------------------------------------------------ bus operations */
typedef struct IICArgs {
  /* Bundles the three flags that the public operations take one by one. The engines receive it by
     value, so an engine that changes a flag does not affect its caller. */
  uint8_t slow, verify, ack;
} IICArgs;
extern IICMasterPtrs IICPtrs[4];
extern uint8_t IICPtrsCopied[4];
void InitIICMasterPtrs(HealthContext *ctx, IICMasterRecord *m, uint8_t *bus_failure,
                       struct Controller *c, uint32_t word);
uint8_t RegisterIICMaster(HealthContext *ctx, IICMasterRecord *m, IICMasterList *list);
void InitIICEngine(HealthContext *ctx, IICMasterPtrs *v, uint8_t master);
uint8_t CheckIICStateMachine(HealthContext *ctx, IICMasterPtrs *v);
uint32_t GetRetryBeforeDelay(HealthContext *ctx, IICMasterPtrs *v, uint8_t master);
void SetRetryBeforeDelay(HealthContext *ctx, IICMasterPtrs *v, uint32_t value, uint8_t master);
uint32_t IICGetTotalErrors(HealthContext *ctx, IICMasterPtrs *v, uint8_t master);
/* This pair is keyed by a controller number, while most calls here take a master number; the two
   are both uint8_t, so the compiler will not notice a mix-up. */
void IICBlockThreads(HealthContext *ctx, uint8_t controller);
void IICUnblockThreads(HealthContext *ctx, uint8_t controller);
IICMasterPtrs *IICRegisteredView(HealthContext *ctx, uint8_t master);
/* addr is a pointer to non-const data, so the signature lets the callee change the address byte.
   Pass a local copy if the caller needs the old value afterwards. */
uint8_t IICGenericRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                       uint8_t *out, uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICSimpleRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t *out,
                      uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICMaximRead(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t *out,
                     uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICGenericReadN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                        uint8_t *out, uint32_t count, uint8_t slow, uint8_t verify, uint8_t ack,
                        uint8_t master);
/* The engine tables have no single-byte form of this write or of IICMaximWrite, only write_n and
   maxim_write_n, which cover one byte with a count of 1. */
uint8_t IICGenericWrite(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                        uint8_t data, uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICGenericWriteN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t reg,
                         const uint8_t *data, uint32_t count, uint8_t slow, uint8_t verify,
                         uint8_t ack, uint8_t master);
uint8_t IICSimpleWrite(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t data,
                       uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICMaximWrite(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, uint8_t data,
                      uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICMaximWriteN(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr, const uint8_t *data,
                       uint32_t count, uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
/* start is a byte while length has 32 bits. Counting up from start 0xF0, 16 bytes reach 0xFF and a
   17th would wrap to 0. The engine member read_offset takes no length, so a buffer needs repeated
   calls. */
uint8_t IICGenericReadBufferOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr,
                                   uint8_t first, uint8_t *out, uint32_t length, uint8_t start,
                                   uint8_t slow, uint8_t verify, uint8_t ack, uint8_t master);
uint8_t IICGenericWriteBufferOffset(HealthContext *ctx, IICMasterPtrs *v, uint8_t *addr,
                                    uint8_t first_read, uint8_t first_write, const uint8_t *data,
                                    uint32_t length, uint8_t start, uint8_t slow, uint8_t verify,
                                    uint8_t ack, uint8_t master);
void DtiicSetup(HealthContext *ctx, uint8_t master);
void OsasmInitCommonIICData(Controller *c, HealthContext *ctx);
void OsasmFreeIIC(Controller *c, HealthContext *ctx);
/* One pause of the engines: the microseconds paused, which their wait counters add. */
uint32_t IICPause(uint32_t usec);

/* The engines' members of each operation (iic.c dispatches by the controller's engine kind). */
typedef struct IICEngineOps {
  uint8_t (*generic_read)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t, uint8_t *, IICArgs);
  uint8_t (*simple_read)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t *, IICArgs);
  uint8_t (*maxim_read)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t *, IICArgs);
  uint8_t (*read_n)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t, uint8_t *, uint32_t, IICArgs);
  uint8_t (*write_n)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t, const uint8_t *, uint32_t, IICArgs);
  uint8_t (*simple_write)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t, IICArgs);
  uint8_t (*maxim_write_n)(HealthContext *, IICMasterPtrs *, uint8_t *, const uint8_t *, uint32_t, IICArgs);
  uint8_t (*read_offset)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t, uint8_t, uint8_t *, IICArgs);
  /* The last uint8_t is the data itself, not a pointer as in write_n, so one call writes one byte. */
  uint8_t (*write_offset)(HealthContext *, IICMasterPtrs *, uint8_t *, uint8_t, uint8_t, uint8_t, IICArgs);
  uint8_t (*init)(HealthContext *, IICInitBlock *);
  void (*set_clock)(HealthContext *, IICMasterPtrs *, uint8_t);
  uint8_t (*check_state)(HealthContext *, IICMasterPtrs *);
  /* Takes the record, not the view, since the handle and port arrays are stored there. */
  void (*free_engine)(HealthContext *, IICMasterRecord *);
} IICEngineOps;
/* Both tables must fill every member that is dispatched to: one left out of a C initializer is
   null, and calling it would crash. */
extern const IICEngineOps BrixIICOps, NeskoIICOps;

#endif
