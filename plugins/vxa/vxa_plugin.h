/* libzrvarrimgr.so: the information manager's plug-in for the older (VXA) array controllers,
 * reached through the vxa driver. */
#ifndef ZRV_PLUGINS_VXA_PLUGIN_H
#define ZRV_PLUGINS_VXA_PLUGIN_H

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

/* One controller command in the driver's command record: `length` bytes of `buffer` go into `c`
 * and come back from it when the ioctl succeeds. Returns the ioctl's result. */
int vxa_passthru_ioctl(int fd, int controller, uint8_t command, void *buffer, uint32_t length,
                       uint8_t unit, uint32_t block, int direction, void *scsi);

/* Byte 0 of identify controller (the number of logical drives), or -1. */
int GetTotalLDs(int fd);
/* One ioctl with a record of controller number, length and buffer address. */
int issue_ioctl(int fd, unsigned long request, void *buffer, uint32_t length, int controller);
/* 1 when `pattern` occurs in `text`, else 0. */
int unixware_inq_match(const char *pattern, const char *text);

#ifdef __cplusplus
}
#endif

#endif
