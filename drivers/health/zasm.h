/* The server health driver core: entry points and the driver instance record.
 *
 * The core is freestanding C linked into one relocatable object (zasm.o). An operating-system
 * glue allocates one ZasmInstance per server, fills the controller fields, sets ZASM_F_READY and
 * calls the entry points below. User programs reach the core only through ioctls on the glue's
 * device nodes, which the glue hands to zasmc_common_ioctl with the node's type. */
#ifndef ZASM_H
#define ZASM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Instance flags. */
#define ZASM_F_READY        0x1u   /* set by the glue */
#define ZASM_F_INITIALISED  0x2u
#define ZASM_F_TERMINATING  0x4u
#define ZASM_F_ACPI_OFF     0x8u
#define ZASM_F_REASON133    0x10u
#define ZASM_F_ASR_SHUTDOWN 0x20u
#define ZASM_F_NMI          0x40u
#define ZASM_F_RESTART      0x80u
#define ZASM_F_FEATURES     0x100u
#define ZASM_F_PAUSED       0x200u
#define ZASM_F_BUSY         0x400u

/* Option bits (parameter record +4). */
#define ZASM_OPT_DEBUG      0x10000u
#define ZASM_OPT_GLUE_MCA   0x40000u
#define ZASM_OPT_INTERVAL   0x80000u

/* Request bits. */
#define ZASM_REQ_GPI     0x1u
#define ZASM_REQ_ECC     0x2u
#define ZASM_REQ_FERR    0x4u
#define ZASM_REQ_POLL    0x8u
#define ZASM_REQ_MINUTE  0x10u
#define ZASM_REQ_I2C     0x20u

/* Device-node types. */
#define ZASM_NODE_ASR   1
#define ZASM_NODE_ECC   2
#define ZASM_NODE_CSM   3
#define ZASM_NODE_MCA   4
#define ZASM_NODE_EVENT 6
#define ZASM_NODE_DT    8
#define ZASM_NODE_ROM   10

/* Control words, accepted on any node. */
#define ZASM_CW_PARAMS    0x5A525601u
#define ZASM_CW_INIT      0x5A525602u
#define ZASM_CW_RUN       0x5A525603u
#define ZASM_CW_TERMINATE 0x5A525604u
#define ZASM_CW_MCA_INIT  0x5A525605u
#define ZASM_CW_MCA_RUN   0x5A525606u
#define ZASM_CW_PAUSE     0x5A525607u
#define ZASM_CW_RESUME    0x5A525608u
#define ZASM_CW_ECC_READ  0x5A525609u
#define ZASM_CW_ECC_WRITE 0x5A52560Au

/* Timer ids of zasmw_timeout. */
#define ZASM_TIMER_MINUTE   0
#define ZASM_TIMER_POLL     1
#define ZASM_TIMER_SHUTDOWN 3

/* Parameter record exchanged by control words 1 and 2 (88 bytes). */
#define ZASM_PARAM_SIZE 88

struct HealthContext;
struct RomInfo;

typedef struct ZasmInstance {
  uint32_t flags;
  uint32_t options;
  int32_t open_count;
  uint32_t controller_id;   /* PCI id, vendor in the high half */
  uint32_t platform_code;
  uint32_t io_base;
  uint32_t mem_base;
  uint32_t mem_size;
  uint32_t pending_a;
  uint32_t deferred_a;
  uint32_t pending_b;
  uint32_t deferred_b;
  uint32_t request;
  uint32_t deferred_request;
  int32_t polling_interval;
  uint32_t daemon_word;
  int32_t clock_offset;
  int32_t shutdown_delay;
  int32_t shutdown_reason;
  int32_t shutdown_count;
  struct HealthContext *ctx;
  uint8_t *mca_block;       /* 425 bytes */
  uint8_t *smbios_copy;
  struct RomInfo *rom_info;
  char asset_tag1[30];
  char asset_tag3[45];
  uint8_t os_processors;    /* processors the operating system runs (set by the glue) */
} ZasmInstance;

extern ZasmInstance *pInstanceData;
extern uint32_t gulInterruptCounter;
extern uint32_t gulMCACounter[8];

/* Entry points. Results: 0 success, non-zero failure or refusal. `arg` of the ioctl entry is the
 * caller's address (user memory unless from_kernel is set). */
uint8_t zasmc_common_init(ZasmInstance *inst);
uint8_t zasmc_asic_init(ZasmInstance *inst);
uint8_t zasmc_common_open(ZasmInstance *inst);
uint8_t zasmc_common_close(ZasmInstance *inst);
uint8_t zasmc_common_ioctl(uint32_t cmd, uint32_t node_type, uint64_t arg, uint8_t from_kernel,
                           ZasmInstance *inst);
uint8_t zasmc_common_intr(ZasmInstance *inst);
uint8_t zasmc_disable_all(ZasmInstance *inst);
uint8_t zasmc_common_shutdown(ZasmInstance *inst);
uint8_t zasmc_common_poweroff(ZasmInstance *inst);
void zasmc_one_minute_thread(void *inst);
/* NMI and machine-check exception entries, and the per-processor machine-check steps. */
uint8_t zasmc_common_nmi_hndlr(ZasmInstance *inst);
uint8_t zasmc_common_mca_hndlr(ZasmInstance *inst);
uint8_t zasmc_common_mca_init(ZasmInstance *inst, uint32_t cpu);
uint8_t zasmc_common_mca_poll(ZasmInstance *inst, uint32_t cpu);
/* Status texts of the glue's status files: kinds 1 temperatures, 2 fans, 3 power supplies,
 * 5 PCI interrupt routing, 6 debug summary. Returns the length written, at most `size`. */
int zasmproc_get_data(int kind, char *buffer, char **start, long offset, int size, int *eof);
void zasmc_polling_thread(void *inst);

#ifdef __cplusplus
}
#endif

#endif
