/* The operating-system glue of the health driver core: the only functions the core calls outside
 * itself, plus the ROM-call trampoline, which a user-space build supplies as well.
 * `inst` is the driver instance (ZasmInstance *). */
#ifndef ZASM_GLUE_H
#define ZASM_GLUE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Memory and strings. */
void *zasmw_malloc(uint32_t size);
void zasmw_free(void *p, uint32_t size);
void zasmw_memset(void *p, int byte, uint32_t n);
void zasmw_memzero(void *p, uint32_t n);
void zasmw_memcpy(void *dst, const void *src, uint32_t n);
char *zasmw_strcpy(char *dst, const char *src);
char *zasmw_strcat(char *dst, const char *src);
uint32_t zasmw_strlen(const char *s);
int zasmw_strncmp(const char *a, const char *b, uint32_t n); /* 0 = equal */
int zasmw_sprintf(char *buf, const char *fmt, ...);           /* at most 1,024 bytes written */

/* Port I/O. */
uint8_t zasmw_read_byte(uint32_t port, void *inst);
uint16_t zasmw_read_word(uint32_t port, void *inst);
uint32_t zasmw_read_dword(uint32_t port, void *inst);
void zasmw_write_byte(uint32_t port, uint8_t value, void *inst);
void zasmw_write_word(uint32_t port, uint16_t value, void *inst);
void zasmw_write_dword(uint32_t port, uint32_t value, void *inst);

/* Mapped memory. */
uint8_t zasmw_in_byte_mem(volatile void *addr, void *inst);
uint16_t zasmw_in_word_mem(volatile void *addr, void *inst);
uint32_t zasmw_in_dword_mem(volatile void *addr, void *inst);
void zasmw_out_byte_mem(volatile void *addr, uint8_t value, void *inst);
void zasmw_out_word_mem(volatile void *addr, uint16_t value, void *inst);
void zasmw_out_dword_mem(volatile void *addr, uint32_t value, void *inst);

/* Physical mapping: address or NULL. */
void *zasmw_map32_bit_phys(uint32_t phys, uint32_t size, void *inst);
void zasmw_unmap32_bit_phys(void *addr, uint32_t size, void *inst);

/* User copies: 0 done, 1 fault. */
int zasmw_get_ubuff(uint64_t user, void *kernel, uint32_t n, void *inst);
int zasmw_put_ubuff(uint64_t user, const void *kernel, uint32_t n, void *inst);

/* Time. */
void zasmw_microdelay(uint32_t usec, void *inst);
uint32_t zasmw_get_seconds_from_jan11970(void *inst);
/* usec is 64 bits wide: a polling interval or shutdown delay of up to 65,535 s does not wrap. */
void zasmw_timeout(void (*func)(void *), void *arg, uint64_t usec, int id, void *inst);
void zasmw_cancel_timeout(int id, void *inst);

/* Waits: entered and left holding the queue lock. */
void zasmw_wait_for_event(void *inst);
void zasmw_mca_thread_wait(void *inst, int cpu);
void zasmw_event_notify(void *inst);
void zasmw_wakeup_mca_threads(void *inst);

/* Locks and the I2C semaphore. */
void zasmw_lock_queue(void *inst);
void zasmw_unlock_queue(void *inst);
void zasmw_lock_rom(void *inst);
void zasmw_unlock_rom(void *inst);
void zasmw_lock_iic(void *inst);
void zasmw_unlock_iic(void *inst);
int zasmw_wait_iic_semaphore(void *inst);
int zasmw_allocate_iic_semaphore(void *inst);
void zasmw_signal_iic_semaphore(void *inst);
void zasmw_free_iic_semaphore(void *inst);
void *zasmw_allocate_iic_thread_lock(void *inst);
void zasmw_take_iic_thread_lock(void *lock, void *inst);
void zasmw_release_iic_thread_lock(void *lock, void *inst);
void zasmw_free_iic_thread_lock(void *lock, void *inst);

/* Output: level 1 notice, 2 error, 3 critical, 5 debug. */
int zasmw_printf(int level, const char *fmt, va_list args, void *inst);

/* Management log hand-over, remote board, shutdown. */
int zasmw_register_UVL(void *inst);
int zasmw_deregister_UVL(void *inst); /* 1 failed */
/* buffer: 276 bytes, u32 1, operation, argument, event number, then up to 260 record bytes (the
 * record's length word, at most 260, says how many count). */
int zasmw_log_to_RLB(const void *buffer, void *inst);
int zasmw_graceful_shutdown(void *inst);

/* Machine checks and PCI. */
void zasmw_hook_mca_vector(int cpu, void *inst);
int zasmw_os_mca_init(void *inst, int cpu);
int zasmmca_os_mca_poll(void *inst, int cpu); /* 0 = go on polling */
int zasmw_pci_get_subordinate_bus(int bus, int device, int function);
int zasmw_pci_is_device_present(int bus, int device, int function);
int zasmw_pci_hotplug_nmi(void *inst);
int zasmw_add_memory(void *arg);

/* Processor primitives (seams like the ROM call; the user-space build supplies them). They act
 * on the processor that runs the caller: the glue binds each machine-check thread to its own. */
void zasmpent_ReadMSR(uint32_t msr, uint32_t *low, uint32_t *high);
void zasmpent_WriteMSR(uint32_t msr, uint32_t low, uint32_t high);
uint8_t zasmpent_CheckCPUIdAvailable(void);
void zasmpent_ZRVCpuId(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx);

/* The ROM-call trampoline (a seam: the user-space build supplies it). Registers are the core's
 * register image; `entry` is the mapped or copied service entry; mode 1 interrupt-style far call,
 * 2 plain far call, 3 software interrupt through port 0xCD4. Returns 0. */
typedef struct RomRegs {
  uintptr_t eax, ebx, ecx, edx, esi, edi; /* a register may carry a buffer address */
  uintptr_t ds, es;                       /* written on return only */
  uintptr_t eflags;                       /* bit 0 carry */
} RomRegs;
int zasma_rom_call(struct RomRegs *regs, const void *entry, int mode);

#ifdef __cplusplus
}
#endif

#endif
