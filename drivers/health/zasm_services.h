/* The common service layer: what the core's parts call for time, memory, ROM calls,
 * environment variables, logging and shutdown, over the operating-system glue. */
#ifndef ZASM_SERVICES_H
#define ZASM_SERVICES_H

#include "zasm_core.h"

/* ------------------------------------------------------------------ services (common service layer) */
#define AL(r) ((uint8_t)((r)->eax & 0xff))
/* Takes bits 8 to 15 of eax: for 0x1234 it gives 0x12, where AL gives 0x34. */
#define AH(r) ((uint8_t)(((r)->eax >> 8) & 0xff))
/* Bit 0 of eflags is the x86 carry flag, so the result is 0 or 1 and can be used directly as a
   condition. */
#define CARRY(r) ((r)->eflags & 1u)

typedef struct OSFuncs {
  /* The slots all share one bare type, so a call that passes arguments or wants a result must
     first cast the pointer back to the function's real signature. Only the index tells one entry
     from another, so the order must stay the same for whoever fills the table and whoever calls
     through it. */
  void (*slot[59])(void);
} OSFuncs;
extern OSFuncs OSPtrs;

void OSC_AbstractOSFuncs(void);
void OSC_MicroDelay(uint32_t usec);
uint8_t OSC_MakeRomCall(RomRegs *regs, const void *entry, int kind);
uint8_t OSC_GetEV(const char *name, void *data, uint32_t size);
uint8_t OSC_SetEV(const char *name, const void *data, uint32_t size);
uint8_t OSC_KVTRequest(RomRegs *regs);
void OSC_OutErr(int level, const char *fmt, ...);
uint8_t OSC_GetTimeSecResolution(uint32_t *out);
uint8_t OSC_UvlGetDate(uint8_t *out6);
uint8_t OSC_UvlDisplay(void);
int32_t OSC_UvlLog(uint8_t *record, uint32_t argument);
int32_t OSC_UvlModify(uint8_t *record);
uint8_t OSC_ScheduleOSShutdown(ShutdownNode *node);
uint8_t OSC_CancelOSShutdown(void);
int OSC_ShutdownRequiredNow(void *inst);
uint8_t OSC_SetAssetTagsEVs(void);
uint8_t OSC_GetEAAS(void);
uint8_t OSC_GetEvAsrStruct(void *buffer, uint32_t size);
uint8_t OSC_GetEvAsrEnable(uint8_t *out);
uint8_t OSC_EccNmiRomCall(uint32_t type, void *data);
uint8_t OSC_SyncFuncCall(SyncRequest *req);
void OSC_calculate_date_time(uint32_t seconds, uint8_t *out6);
uint8_t OSC_is_lunar_year(uint32_t year);
int OSC_sprintf(char *buf, const char *fmt, ...);
void *OSC_Malloc(uint32_t size);
/* The caller must keep the size along with the pointer, since freeing takes both. */
void OSC_Free(void *p, uint32_t size);
void *OSC_Map32BitPhys(uint32_t phys, uint32_t size);
void OSC_UnMap32BitPhys(void *addr, uint32_t size);
void OSC_memcpy(void *d, const void *s, uint32_t n);
void OSC_memzero(void *p, uint32_t n);
uint8_t OSC_InByte(uint16_t port);
void OSC_OutByte(uint16_t port, uint8_t v);

#endif
