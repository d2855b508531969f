/* The operating-system glue of the memory hot-plug core: the only functions the core calls
 * outside itself. A kernel glue implements them over the kernel's services; the user-space glue
 * of the simulated server (platform/sim/models/memhotplug) over threads and the modelled chips. */
#ifndef ZMHP_GLUE_H
#define ZMHP_GLUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kernel memory; freed with the size it was asked with (0 for the register buffers). */
void *zmhpMalloc(uint32_t bytes);
void zmhpFree(void *pointer, uint32_t bytes);

/* Physical memory mapped for reading and in-place writing. */
void *zmhpMapPhys(uint32_t physical, uint32_t bytes);
void zmhpUnMapPhys(void *pointer, uint32_t bytes);

/* Busy wait; time in seconds (only differences matter); page size in bytes. */
void zmhpUsecWait(uint32_t microseconds);
uint32_t zmhpGetCurrentTimeInSec(void);
uint32_t zmhpGetPageSize(void);

/* A verified range of new memory for the operating system; the host bridge's new top. */
void zmhpHotAdd(uint32_t startMB, uint32_t sizeMB, uint32_t flags);
void zmhpNotifyHWNewTopOfMemory(uint32_t vendor, uint32_t bits, uint32_t reg, uint32_t top16MB);

/* Management event log: (1, 0, 0, frame) adds an entry and returns its number in frame bytes
 * 2-5; (6, 6, entry, frame) marks `entry` repaired. The frame is 38 bytes. */
int zmhpEventHandler(uint32_t request, uint32_t mode, uint32_t entry, uint8_t *frame);

/* Message output. */
void zmhpPrint(int level, const char *format, ...);

/* The processing thread blocks here; 1 means it must end. */
int zmhpBlockIntrThread(void);
void zmhpWakeupIntrProcessThread(void);

/* The single variable lock; never taken recursively. */
void zmhp_var_lock(void);
void zmhp_var_unlock(void);

/* User copies: 0 done, non-zero on failure. */
int zmhp_copy_from_user(void *kernelDst, const void *userSrc, uint32_t bytes);
int zmhp_copy_to_user(void *userDst, const void *kernelSrc, uint32_t bytes);

/* Access to the controller's mapped registers (the addresses lie in the windows the glue handed
 * over in the function descriptors). A kernel glue makes these readb/readw/readl and
 * writeb/writew/writel; the simulated server routes them to the modelled controller, which is
 * how write-one-to-clear bits and command registers take effect. */
uint8_t zmhpReadReg8(volatile void *address);
uint16_t zmhpReadReg16(volatile void *address);
uint32_t zmhpReadReg32(volatile void *address);
void zmhpWriteReg8(volatile void *address, uint8_t value);
void zmhpWriteReg16(volatile void *address, uint16_t value);
void zmhpWriteReg32(volatile void *address, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
