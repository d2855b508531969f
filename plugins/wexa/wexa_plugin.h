/* libzrvwexaimgr.so: the information manager's plug-in for the current-generation (WEXA) array
 * controllers, reached through the zwexa driver. */
#ifndef ZRV_PLUGINS_WEXA_PLUGIN_H
#define ZRV_PLUGINS_WEXA_PLUGIN_H

#include "im_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

IM_LONG IM_service_request(IM_REQUEST *request);
IM_LONG GetVersionInfo(IM_VER_INFO *info, IM_DWORD length);

/* Driver's controller number per adapter slot, -1 for an empty slot. */
extern IM_LONG gblAdapterTable[32];
/* -1 until request 1 has read the slot's controller, then 1. */
extern IM_LONG AdapterStatus[32];

#ifdef __cplusplus
}
#endif

#endif
