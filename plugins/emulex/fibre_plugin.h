/* libfibreimgr.so: the information manager's plug-in for Emulex fibre-channel host adapters. */
#ifndef ZRV_PLUGINS_EMULEX_FIBRE_PLUGIN_H
#define ZRV_PLUGINS_EMULEX_FIBRE_PLUGIN_H

#include "dfc_access.h"
#include "im_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

extern IM_LONG gblAdapterTable[32];
extern IM_LONG LocalDrvIndex[32];
extern IM_LONG locked;

IM_LONG IM_service_request(IM_REQUEST *request);
IM_LONG GetVersionInfo(IM_VER_INFO *info, IM_DWORD length);

/* Remote-controller operations (exported for the harness). Each returns 0 or a status word. */
int GetLogDrvMap(int board, IM_DEVICEPATH path, int count, uint32_t *map);
int GetLogicalDrvNum(int board, IM_DEVICEPATH path, uint32_t volume, int *drive);
int CheckPDPresence(int board, IM_DEVICEPATH path);
int Check_RC_Presence(int board, IM_DEVICEPATH path);
int isSwitch(int board, const uint8_t *wwn);
int isStandbyController(int board, const uint8_t *wwn);
int IdentifyLogicalDrive(int board, IM_DEVICEPATH path, int drive, uint8_t *answer); /* 512 */

/* Debug dumps to standard output, printed only when `print` is non-zero. */
void DisplayWWN(const uint8_t *wwn, int print);
void DisplayFCPBuffer(const void *fcp, int print);
void DisplaySendScsiResult(int result, const uint8_t *response, const uint8_t *sense, int print);
void DisplayScsiReturnData(const IM_SCSI_RETURN_DATA *ret, int print);

#ifdef __cplusplus
}
#endif

#endif
