/* The health driver core's base, included by every part of it: the entry points and instance
 * record, the glue, byte order, output levels, small freestanding helpers, and the names of the
 * core's records. Each record is defined in the header of its concern (zasm_context.h,
 * zasm_features.h, zasm_controller.h ...); naming them here lets a header speak of another
 * concern's record without including its definition. */
#ifndef ZASM_CORE_H
#define ZASM_CORE_H

#include "zasm.h"
#include "byte_order.h"
#include "zasm_glue.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define NULLP ((void *)0)

/* ------------------------------------------------------------------ output levels */
#define LVL_DEBUG  0x10
#define LVL_NOTICE 0x20
#define LVL_ERROR  0x30
#define LVL_CRIT   0x40
#define LVL_FTR    0x210

/* The core's records. */
typedef struct HealthContext HealthContext;
typedef struct FeatureHandler FeatureHandler;
typedef struct FeatureDispatch FeatureDispatch;
typedef struct InstallerSet InstallerSet;
typedef struct WorkBlock WorkBlock;
typedef struct Group Group;
typedef struct GroupMember GroupMember;
typedef struct GroupList GroupList;
typedef struct ShutdownRequest ShutdownRequest;
typedef struct ShutdownNode ShutdownNode;
typedef struct ShutdownList ShutdownList;
typedef struct Controller Controller;
typedef struct SyncRequest SyncRequest;
typedef struct AsicDesc AsicDesc;
typedef struct IICMasterDesc IICMasterDesc;
typedef struct IICMasterPtrs IICMasterPtrs;
typedef struct IICMasterRecord IICMasterRecord;
typedef struct IICInitBlock IICInitBlock;
typedef struct IICMasterList IICMasterList;
typedef struct EventDescriptor EventDescriptor;
typedef struct FanCtlrPrivate FanCtlrPrivate;
typedef struct KvtRequest KvtRequest;
typedef struct RomInfo RomInfo;
typedef struct Bios32Dir Bios32Dir;

/* Small freestanding helpers. */
static inline uint8_t zeq(const void *a, const void *b, uint32_t n) {
  const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
  for (uint32_t i = 0; i < n; i++)
    if (x[i] != y[i]) return 0;
  return 1;
}


#define INST() (pInstanceData)
#define CTX() (pInstanceData->ctx)

#endif
