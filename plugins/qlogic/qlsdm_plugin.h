/* libzrvqlsdmimgr.so: the information manager's plug-in for QLogic fibre-channel host adapters,
 * over the ZRVFC_ adapter API (zrvfc_api.h). It exports no GetVersionInfo: it answers the version
 * request codes itself. */
#ifndef ZRV_PLUGINS_QLSDM_PLUGIN_H
#define ZRV_PLUGINS_QLSDM_PLUGIN_H

#include "im_plugin.h"
#include "zrvfc_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One slot of the adapter table: the adapter handle (0: empty) and a saved attribute record
 * (always null: nothing saves one). */
typedef struct ADAPTER_INFO {
  int32_t handle;
  ZRVFC_ADAPTERATTRIBUTES *attributes;
} ADAPTER_INFO;

extern ADAPTER_INFO gblAdapterTable[32];

IM_LONG IM_service_request(IM_REQUEST *request);

/* Remote array controller commands: 0 when the command was carried and ended with SCSI status
 * GOOD, else -1. Answer sizes: identify controller, identify physical drive, subsystem
 * information and redundant-controller parameters 512 bytes; logical-drive status and
 * configuration 1,024; INQUIRY 96. */
int IdentifyController(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t *answer);
int IdentifyPhysicalDrive(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t *answer, uint32_t drive);
int SenseLogicalDriveStatus(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t *answer, uint32_t drive);
int SenseConfiguration(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t *answer, uint32_t drive);
int SenseSubsystemInfo(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t *answer);
int SenseRedundantControllerParams(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t *answer);
int GetRemoteDeviceInquiry(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t *answer);

int isSupportedRemoteDevice(ZRVFC_HANDLE handle, ZRVFC_WWN port);
int isActiveController(ZRVFC_HANDLE handle, ZRVFC_WWN port);
int isSwitch(ZRVFC_HANDLE handle, ZRVFC_WWN port);
int GetLogDrvMap(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint32_t count, uint32_t *map);
int GetLogDrvNum(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint32_t volume, uint32_t *drive);
int CheckPhyDrvPresence(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint8_t bus, uint8_t target,
                        uint8_t lun, const uint8_t *serial);
int CheckRCPresence(ZRVFC_HANDLE handle, ZRVFC_WWN port, uint32_t index);

/* Debug dumps the request entry calls; they print nothing. */
void DisplayWWN(const uint8_t *wwn, int print);
void DisplayHBAWWN(const uint8_t *wwn);
void DisplayFcpCmd(const FCP_CMD *command);
void DisplayFcpRsp(const FCP_RSP *response);
void DisplayBuffer(const uint8_t *buffer, uint32_t length, int flag);
void DisplayAdapterAttributes(const ZRVFC_ADAPTERATTRIBUTES *attributes);
void DisplayPortAttributes(const ZRVFC_PORTATTRIBUTES *attributes, const char *name);

#ifdef __cplusplus
}

static_assert(sizeof(ADAPTER_INFO) == 16, "adapter slot: handle and a native pointer (8 with 4-byte pointers)");
#endif

#endif
