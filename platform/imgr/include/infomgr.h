/* Interface of the information manager (libzrvimgr.so): its seven entry points and the records
 * that cross them. The device-access library (libYSKA.so), the storage agents and the
 * information-manager stand-in all take these declarations from here.
 *
 * Conventions:
 * - Every entry point returns a 32-bit status (IM_STATUS_*); 0 is success and an out handle is
 *   valid only then. InfoMgrCloseObject also answers a status; the device-access library does not
 *   look at it.
 * - Object handles are 32-bit values (IM_HANDLE); 0 stands for no object. A handle that was handed
 *   out is released with InfoMgrCloseObject exactly once.
 * - A walk over children asks for index 0, 1, 2 ... and ends with IM_STATUS_NO_MORE_OBJECTS.
 * - The request records of InfoMgrControlObject carry pointers. They keep the documented field
 *   order with native pointer width; the size word passed with them holds the documented number:
 *   40 for both records (INFOMGR_BMIC_REQUEST_SIZE, INFOMGR_SCSI_REQUEST_SIZE) or 36 for a BMIC
 *   request without dwBlockCount (INFOMGR_BMIC_REQUEST_SIZE_SHORT; the transfer is then
 *   dwIOBufferSize). The information manager accepts both BMIC sizes.
 * - The information records (IM_*_INFO, IM_DRIVE_DETAILS; their type numbers are IM_INFO_*)
 *   carry no pointers and keep their exact sizes and offsets, little-endian.
 */
#ifndef ZRV_INFOMGR_H
#define ZRV_INFOMGR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t IM_HANDLE;
typedef uint32_t IM_STATUS;

/* Statuses. */
#define IM_STATUS_SUCCESS 0x00000000u
#define IM_STATUS_BUFFER_TOO_SMALL 0x00000001u
#define IM_STATUS_BUFFER_TOO_BIG 0x00000002u
#define IM_STATUS_NO_MORE_OBJECTS 0x00000003u
#define IM_STATUS_NOT_IMPLEMENTED 0x80000000u
#define IM_STATUS_OBJECT_IN_USE 0x80000001u
#define IM_STATUS_RESOURCE_ALLOC 0x80000002u
#define IM_STATUS_INTERNAL 0x80000003u
#define IM_STATUS_UNSUPPORTED 0x80000004u
#define IM_STATUS_INVALID_PARAMETER 0x80000005u
#define IM_STATUS_TIMEOUT 0x80000006u
#define IM_STATUS_NOT_PRESENT 0x80000007u
#define IM_STATUS_INVALID_HANDLE 0x80000008u
#define IM_STATUS_DRIVER_ERROR 0x80000009u
#define IM_STATUS_INSUFFICIENT_RIGHTS 0x8000000Au

/* Classes (InfoMgrOpenObject). The long and the short id of a class name the same class. */
#define IM_CLASS_FIBRE_CHANNEL 0x4001u
#define IM_CLASS_FIBRE_CHANNEL_SHORT 1u
#define IM_CLASS_HOST_ARRAY 0x4002u
#define IM_CLASS_HOST_ARRAY_SHORT 2u
#define IM_CLASS_SYSTEM 4u

/* Relations (InfoMgrEnumObject). */
#define IM_RELATION_CONTROLLERS 0x8000u       /* controllers under a class root */
#define IM_RELATION_CONTROLLER_CHILDREN 0x8001u /* under a controller (fibre-array agent) */
#define IM_RELATION_LOGICAL_DRIVES 0x8003u
#define IM_RELATION_PHYSICAL_DEVICES 0x8005u
#define IM_RELATION_TARGETS 0x8007u           /* targets behind a host controller */

/* Information types (InfoMgrGetObjectInfo / InfoMgrSetObjectInfo). */
#define IM_INFO_HOST_DEVICE 1u
#define IM_INFO_FIBRE_DEVICE 2u
#define IM_INFO_SCSI_ADDR 4u
#define IM_INFO_PRESENCE 5u
#define IM_INFO_REMOTE_DEVICE 6u
#define IM_INFO_DRIVE_DETAILS 7u
#define IM_SET_RESCAN_OR_REGISTER 0x6001u /* rescan a controller, or register a drive with the OS */
#define IM_SET_DEREGISTER 0x6002u         /* deregister a drive from the OS */

/* Control codes and directions (InfoMgrControlObject). */
#define IM_CONTROL_BMIC 0x8001u
#define IM_CONTROL_SCSI 0x8002u
#define IM_DIRECTION_IN 1u  /* data from the device */
#define IM_DIRECTION_OUT 2u /* data to the device */

#define INFOMGR_REQUEST_TIMEOUT 10000u
#define INFOMGR_RESULT_SIZE 17u /* sense bytes: 0 response code, 2 key (low nibble), 12 ASC, 13 ASCQ */

/* BMIC request (control 0x8001). Documented offsets 0-36 of a 40-byte record. */
typedef struct INFOMGR_BMIC_REQUEST {
  uint8_t bCommand;
  uint32_t dwDetails; /* block word */
  uint8_t bLUN;       /* drive */
  void *pIOBuffer;
  uint32_t dwIOBufferSize;
  uint32_t dwTimeoutInSec;
  void *pBMICResult; /* INFOMGR_RESULT_SIZE bytes */
  uint32_t dwBMICResultSize;
  uint8_t bDeviceStatus;   /* answer: SCSI status */
  uint16_t wCommandStatus; /* answer: 0-2 good */
  uint32_t dwBlockCount;   /* present only with size word 40 */
} INFOMGR_BMIC_REQUEST;
#define INFOMGR_BMIC_REQUEST_SIZE 40u
#define INFOMGR_BMIC_REQUEST_SIZE_SHORT 36u

/* SCSI request (control 0x8002). Documented as a 40-byte record. */
typedef struct INFOMGR_SCSI_REQUEST {
  void *pCDB;
  uint8_t bCDBSize;
  void *pIOBuffer;
  uint32_t dwIOBufferSize;
  uint32_t dwHostSCSIFlags; /* 2 for READ/WRITE(10), READ/WRITE BUFFER, TEST UNIT READY; else 0 */
  uint32_t dwTimeoutInSec;
  uint8_t bDeviceStatus; /* answer */
  void *pSCSIResult;     /* INFOMGR_RESULT_SIZE bytes */
  uint32_t dwSCSIResultSize;
  uint16_t wCommandStatus; /* answer */
} INFOMGR_SCSI_REQUEST;
#define INFOMGR_SCSI_REQUEST_SIZE 40u

#pragma pack(push, 1)
/* Information type 1, 84 bytes. */
typedef struct IM_HOST_DEVICE_INFO {
  uint32_t dwBusType;
  uint16_t wSlotNumber; /* 0 for an embedded controller */
  uint8_t reserved6[2];
  uint16_t wPciVendorId;
  uint16_t wPciDeviceId;
  uint32_t dwPciClassCode;
  uint32_t dwPciSubsystemId;
  uint8_t bSerialNumber[64];
} IM_HOST_DEVICE_INFO;

/* Information type 2, 20 bytes. */
typedef struct IM_FIBRE_DEVICE_INFO {
  uint8_t bNodeName[8];
  uint8_t bPortName[8];
  uint8_t bRole;
  uint8_t bDomain;
  uint8_t bArea;
  uint8_t bPort;
} IM_FIBRE_DEVICE_INFO;

/* Information type 4, 3 bytes. */
typedef struct IM_SCSI_ADDR_INFO {
  uint8_t bBusNumber;
  uint8_t bTargetId;
  uint8_t bLun;
} IM_SCSI_ADDR_INFO;

/* Information type 5, 1 byte: 0 when the device is present. */
typedef struct IM_PRESENCE_INFO {
  uint8_t bPresence;
} IM_PRESENCE_INFO;

/* Information type 6, 64 bytes. */
typedef struct IM_REMOTE_DEVICE_INFO {
  uint16_t wDeviceType;
  uint8_t bBusType;
  uint8_t bVendorId[8];
  uint8_t bProductId[16];
  IM_SCSI_ADDR_INFO scsiAddress;
  uint8_t bPort;
  uint8_t bScsiId;
  uint8_t bSerialNumber[32];
} IM_REMOTE_DEVICE_INFO;

/* Information type 7, 26 bytes: operating-system access name and drive status. */
typedef struct IM_DRIVE_DETAILS {
  char szOSName[24];
  uint16_t wDriveStatus;
} IM_DRIVE_DETAILS;
#pragma pack(pop)

/* The seven entry points. Reserved arguments are passed as 0. */
IM_STATUS InfoMgrInitStatus(void);
IM_STATUS InfoMgrOpenObject(uint32_t reserved0, uint32_t classId, IM_HANDLE *handle,
                            uint32_t reserved3, uint32_t reserved4);
IM_STATUS InfoMgrCloseObject(IM_HANDLE handle);
IM_STATUS InfoMgrEnumObject(IM_HANDLE parent, uint32_t relation, uint32_t index, IM_HANDLE *child,
                            uint32_t reserved4, uint32_t reserved5);
IM_STATUS InfoMgrGetObjectInfo(IM_HANDLE handle, uint32_t infoType, uint32_t reserved2,
                               void *buffer, uint32_t *length);
IM_STATUS InfoMgrSetObjectInfo(IM_HANDLE handle, uint32_t infoType, uint32_t reserved2,
                               void *buffer, uint32_t *length);
/* size: in, the record's documented size (40, or 36 for a short BMIC request). */
IM_STATUS InfoMgrControlObject(IM_HANDLE handle, uint32_t control, uint32_t direction,
                               void *request, uint32_t *size, uint32_t reserved5,
                               uint32_t reserved6);

/* Pointer types of the entry points, for callers that bind them by name. */
typedef IM_STATUS (*PFN_InfoMgrInitStatus)(void);
typedef IM_STATUS (*PFN_InfoMgrOpenObject)(uint32_t, uint32_t, IM_HANDLE *, uint32_t, uint32_t);
typedef IM_STATUS (*PFN_InfoMgrCloseObject)(IM_HANDLE);
typedef IM_STATUS (*PFN_InfoMgrEnumObject)(IM_HANDLE, uint32_t, uint32_t, IM_HANDLE *, uint32_t,
                                           uint32_t);
typedef IM_STATUS (*PFN_InfoMgrGetObjectInfo)(IM_HANDLE, uint32_t, uint32_t, void *, uint32_t *);
typedef IM_STATUS (*PFN_InfoMgrSetObjectInfo)(IM_HANDLE, uint32_t, uint32_t, void *, uint32_t *);
typedef IM_STATUS (*PFN_InfoMgrControlObject)(IM_HANDLE, uint32_t, uint32_t, void *, uint32_t *,
                                              uint32_t, uint32_t);

#ifdef __cplusplus
}
#endif

/* Layouts. */
#ifdef __cplusplus
#define INFOMGR_STATIC_ASSERT static_assert
#else
#define INFOMGR_STATIC_ASSERT _Static_assert
#endif
INFOMGR_STATIC_ASSERT(sizeof(IM_HOST_DEVICE_INFO) == 84, "IM_HOST_DEVICE_INFO size");
INFOMGR_STATIC_ASSERT(offsetof(IM_HOST_DEVICE_INFO, wSlotNumber) == 4, "slot offset");
INFOMGR_STATIC_ASSERT(offsetof(IM_HOST_DEVICE_INFO, wPciVendorId) == 8, "vendor offset");
INFOMGR_STATIC_ASSERT(offsetof(IM_HOST_DEVICE_INFO, wPciDeviceId) == 10, "device offset");
INFOMGR_STATIC_ASSERT(offsetof(IM_HOST_DEVICE_INFO, dwPciClassCode) == 12, "class offset");
INFOMGR_STATIC_ASSERT(offsetof(IM_HOST_DEVICE_INFO, dwPciSubsystemId) == 16,
                      "subsystem offset");
INFOMGR_STATIC_ASSERT(offsetof(IM_HOST_DEVICE_INFO, bSerialNumber) == 20, "serial offset");
INFOMGR_STATIC_ASSERT(sizeof(IM_FIBRE_DEVICE_INFO) == 20, "IM_FIBRE_DEVICE_INFO size");
INFOMGR_STATIC_ASSERT(offsetof(IM_FIBRE_DEVICE_INFO, bRole) == 16, "role offset");
INFOMGR_STATIC_ASSERT(sizeof(IM_SCSI_ADDR_INFO) == 3, "IM_SCSI_ADDR_INFO size");
INFOMGR_STATIC_ASSERT(sizeof(IM_PRESENCE_INFO) == 1, "IM_PRESENCE_INFO size");
INFOMGR_STATIC_ASSERT(sizeof(IM_REMOTE_DEVICE_INFO) == 64, "IM_REMOTE_DEVICE_INFO size");
INFOMGR_STATIC_ASSERT(offsetof(IM_REMOTE_DEVICE_INFO, bVendorId) == 3, "vendor offset");
INFOMGR_STATIC_ASSERT(offsetof(IM_REMOTE_DEVICE_INFO, bProductId) == 11, "product offset");
INFOMGR_STATIC_ASSERT(offsetof(IM_REMOTE_DEVICE_INFO, scsiAddress) == 27, "address offset");
INFOMGR_STATIC_ASSERT(offsetof(IM_REMOTE_DEVICE_INFO, bPort) == 30, "port offset");
INFOMGR_STATIC_ASSERT(offsetof(IM_REMOTE_DEVICE_INFO, bSerialNumber) == 32,
                      "serial offset");
INFOMGR_STATIC_ASSERT(sizeof(IM_DRIVE_DETAILS) == 26, "IM_DRIVE_DETAILS size");
INFOMGR_STATIC_ASSERT(offsetof(IM_DRIVE_DETAILS, wDriveStatus) == 24, "status offset");
/* Request records: documented field order, native pointer width (x86-64). */
INFOMGR_STATIC_ASSERT(sizeof(void *) == 8, "native x86-64 layout");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_BMIC_REQUEST, dwDetails) == 4, "BMIC dwDetails");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_BMIC_REQUEST, bLUN) == 8, "BMIC bLUN");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_BMIC_REQUEST, pIOBuffer) == 16, "BMIC pIOBuffer");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_BMIC_REQUEST, dwIOBufferSize) == 24, "BMIC size");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_BMIC_REQUEST, dwTimeoutInSec) == 28, "BMIC timeout");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_BMIC_REQUEST, pBMICResult) == 32, "BMIC result");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_BMIC_REQUEST, dwBMICResultSize) == 40, "BMIC result size");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_BMIC_REQUEST, bDeviceStatus) == 44, "BMIC device status");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_BMIC_REQUEST, wCommandStatus) == 46, "BMIC command status");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_BMIC_REQUEST, dwBlockCount) == 48, "BMIC block count");
INFOMGR_STATIC_ASSERT(sizeof(INFOMGR_BMIC_REQUEST) == 56, "BMIC request size");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_SCSI_REQUEST, bCDBSize) == 8, "SCSI bCDBSize");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_SCSI_REQUEST, pIOBuffer) == 16, "SCSI pIOBuffer");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_SCSI_REQUEST, dwIOBufferSize) == 24, "SCSI size");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_SCSI_REQUEST, dwHostSCSIFlags) == 28, "SCSI flags");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_SCSI_REQUEST, dwTimeoutInSec) == 32, "SCSI timeout");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_SCSI_REQUEST, bDeviceStatus) == 36, "SCSI device status");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_SCSI_REQUEST, pSCSIResult) == 40, "SCSI result");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_SCSI_REQUEST, dwSCSIResultSize) == 48, "SCSI result size");
INFOMGR_STATIC_ASSERT(offsetof(INFOMGR_SCSI_REQUEST, wCommandStatus) == 52, "SCSI command status");
INFOMGR_STATIC_ASSERT(sizeof(INFOMGR_SCSI_REQUEST) == 56, "SCSI request size");
#undef INFOMGR_STATIC_ASSERT

#endif
