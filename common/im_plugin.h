/* Request interface of the information manager's plug-ins: the records that cross
 * IM_service_request, the request codes and the status words.
 *
 * All records are little-endian with natural alignment. The records that carry no pointer keep
 * their exact documented sizes and offsets. The records that carry pointers (IM_CMDBUF,
 * IM_DEVICEPATH, IM_PASSTHRU_BUF, IM_SCSI_RETURN_DATA, IM_EV_DATA) keep their field order with
 * native (8-byte) pointers; the static assertions below state the resulting offsets.
 */
#ifndef ZRV_PLUGINS_IM_PLUGIN_H
#define ZRV_PLUGINS_IM_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t IM_BYTE;
typedef uint16_t IM_WORD;
/* The fixed-width type matters because unsigned long takes 8 bytes on x86-64 Linux; a DWORD of
   that size would shift the fields behind it and break the size and offset assertions at the end. */
typedef uint32_t IM_DWORD;
typedef int32_t IM_LONG;
typedef void *IM_PVOID;

/* Status words of IM_service_request (and GetVersionInfo for the first three). */
#define IMP_STATUS_OK 0
#define IMP_STATUS_BUFFER_SMALL 1
#define IMP_STATUS_BUFFER_LARGE 2
/* The cast gives the word the signed type that IM_service_request returns. Codes with the top bit
   set come out negative (0x80000002 is -2147483646), while the two buffer-size results stay
   positive, so a test for less than zero does not catch those two. */
#define IMP_STATUS_ALLOC ((IM_LONG)0x80000002u)
#define IMP_STATUS_INTERNAL ((IM_LONG)0x80000003u)
#define IMP_STATUS_UNSUPPORTED ((IM_LONG)0x80000004u)
#define IMP_STATUS_INVALID_PARAMETER ((IM_LONG)0x80000005u)
#define IMP_STATUS_NOT_PRESENT ((IM_LONG)0x80000007u)
#define IMP_STATUS_DRIVER_ERROR ((IM_LONG)0x80000009u)

/* Request codes (wCommand). */
enum {
  /* These numbers travel in the 16-bit wCommand, so an existing code must keep its value. The
     range is not dense: 22 to 26 have no name here. */
  IMR_HC_DETAILS = 1,
  IMR_RC_DETAILS = 2,
  IMR_CH_DETAILS = 3,
  IMR_PHY_DRV_DETAILS = 4,
  IMR_LOG_DRV_DETAILS = 5,
  IMR_HOST_DEVICE_INFO = 6,
  IMR_FIBRE_INFO_HOST = 7,
  IMR_FIBRE_INFO_REMOTE = 8,
  IMR_PRESENCE = 9,
  IMR_PHY_DRV_SCSI_ADDR = 10,
  IMR_LOG_DRV_SCSI_ADDR = 11,
  IMR_PASSTHRU_HOST_CTLR_CMD = 12,
  IMR_PASSTHRU_REMOTE_CTLR_CMD = 13,
  IMR_PASSTHRU_CTLR_SCSI = 14,
  IMR_PASSTHRU_PHY_DRV_SCSI = 15,
  IMR_PASSTHRU_LOG_DRV_SCSI = 16,
  IMR_VERSION_HOST_CTLR = 17,
  IMR_VERSION_REMOTE_CTLR = 18,
  IMR_VERSION_CHASSIS = 19,
  IMR_VERSION_PHY_DRV = 20,
  IMR_VERSION_LOG_DRV = 21,
  IMR_RD_DETAILS = 27,
  IMR_REMOTE_DEVICE_INFO = 28,
  IMR_DRIVE_DETAILS = 29,
  IMR_PASSTHRU_HOST_CTLR_SCSI = 30,
  IMR_REGISTER_NEW_DISKS = 31,
  IMR_DEREGISTER_DISK = 32,
  IMR_REGISTER_DISK = 33,
  /* Equals the highest code, IMR_REGISTER_DISK, and not one past it, so a range check must include
     it and one switch cannot have case labels for both. It has to be raised by hand when a higher
     code is added. */
  IMR_LAST_CODE = 33
};

/* Relations of IM_DEVICEPATH.dwParentType. */
#define IMP_PARENT_HOST_CTLR 0x8000u
#define IMP_PARENT_REMOTE_CTLR 0x8007u

#define IMP_ADAPTER_SLOTS 32

typedef struct IM_SHAREDLIBRARYINDEX {
  IM_DWORD dwDriverIndex;
  /* The pointer needs 8-byte alignment, so 4 padding bytes follow dwDriverIndex and the record
     takes 16 bytes. With 4-byte pointers it takes 8, which is the whole difference between the two
     sizes of IM_DEVICEPATH. */
  IM_PVOID pIM_SOIndex;
} IM_SHAREDLIBRARYINDEX;

/* Only the leading index holds a pointer, so the fields from dwSubSystemID on keep their
   documented spacing and merely start 8 bytes later. There are padding gaps between some fields,
   so compare paths field by field rather than with memcmp. */
typedef struct IM_DEVICEPATH {
  IM_SHAREDLIBRARYINDEX stSharedLibraryIndex;
  IM_DWORD dwSubSystemID;
  IM_WORD wSlot;
  IM_WORD wFunctionNumber;
  IM_WORD wNodeNumber;
  IM_WORD wHostCtlrIndex;
  IM_WORD wHostAdapterObjectId;
  /* The four-byte subsystem id at 16 and five words put this at 30, which is no multiple of 4 or
     8. Read the name as bytes or through memcpy, not through a cast to a 64-bit pointer. */
  IM_BYTE abWorldWideName[8];
  IM_DWORD dwRemoteCtlrIndex;
  IM_WORD wRemoteAdapterObjectId;
  IM_BYTE abChassisSerialNumber[32];
  IM_DWORD dwChassisIndex;
  /* The 251 bytes run from 84 to 335; the three one-byte SCSI fields then reach 338, and two
     padding bytes bring dwPhyDrvIndex to 340. IM_PHY_DRV_DETAILS declares its serial with the same
     length, so the two must change together. */
  IM_BYTE abPDSerialNumber[251];
  IM_BYTE bScsiId;
  IM_BYTE bBusNumber;
  IM_BYTE bLun;
  IM_DWORD dwPhyDrvIndex;
  IM_DWORD dwLogicalVolumeNumber;
  IM_DWORD dwLogDrvIndex;
  IM_BYTE abControllerSerialNumber[32];
  IM_BYTE abControllerLUNAddr[8];
  IM_BYTE abLogicalVolLUNAddr[8];
  IM_DWORD dwRemoteDeviceIndex;
  IM_DWORD dwParentType;
} IM_DEVICEPATH;

typedef struct IM_CMDBUF {
  IM_WORD wCommand;
  /* Six padding bytes lie between the 16-bit command and this pointer, which starts at 8. */
  IM_PVOID pBuffer;
  IM_DWORD dwBufferLength;
  IM_DWORD dwDriverIndex;
} IM_CMDBUF;

/* The path's 408 bytes are a multiple of 8, so the command buffer follows without a gap: 408 + 24
   = 432. */
typedef struct IM_REQUEST {
  IM_DEVICEPATH stDevPath;
  IM_CMDBUF stCmdBuf;
} IM_REQUEST;

typedef struct IM_VER_INFO {
  IM_DWORD dwSOVersion;
  IM_DWORD dwDrvInterfaceVersion;
} IM_VER_INFO;

#define IMP_SO_VERSION 0x1005201u
#define IMP_DRV_INTERFACE_VERSION 0x1005200u

typedef struct IM_HC_DETAILS {
  IM_DWORD dwBusType;
  IM_WORD wSlotNumber;
  /* Lies at 8, not 6, because two padding bytes follow wSlotNumber. The four words after it fill
     12 to 20, where the LUN address starts. */
  IM_DWORD dwID;
  IM_WORD wFunctionNumber;
  IM_WORD wState;
  IM_WORD wNSCNodeNumber;
  IM_WORD wAdapterObjectId;
  IM_BYTE abControllerLUNAddr[8];
} IM_HC_DETAILS;

typedef struct IM_RC_DETAILS {
  IM_BYTE abWorldWideName[8];
  IM_BYTE bNodeState;
  /* One padding byte after bNodeState aligns this word to 10. */
  IM_WORD wDeviceObjectId;
  IM_BYTE abControllerSerialNumber[32];
  IM_BYTE abControllerLUNAddr[8];
} IM_RC_DETAILS;
/* An alias, not a copy: a change to IM_RC_DETAILS changes this record too, and the assertions on
   the former cover both. */
typedef IM_RC_DETAILS IM_RD_DETAILS;

typedef struct IM_CH_DETAILS {
  IM_BYTE abChassisSerialNumber[32];
} IM_CH_DETAILS;

/* Made of bytes only, so it needs no alignment and can sit at odd offsets inside other records,
   such as 259 in IM_PHY_DRV_DETAILS and 27 in IMP_REMOTE_DEVICE_INFO. */
typedef struct IMP_SCSI_ADDR_INFO {
  IM_BYTE bBusNumber;
  IM_BYTE bTargetId;
  IM_BYTE bLun;
} IMP_SCSI_ADDR_INFO;

typedef struct IM_PHY_DRV_DETAILS {
  IM_BYTE abPDSerialNumber[251];
  IM_BYTE abCtlrLunInfo[8];
  IMP_SCSI_ADDR_INFO stScsiAddrInfo;
} IM_PHY_DRV_DETAILS;

typedef struct IM_LOG_DRV_DETAILS {
  IM_DWORD dwLogicalVolumeNumber;
  IM_BYTE abLogicalVolLUNAddr[8];
  IM_BYTE abControllerLUNAddr[8];
} IM_LOG_DRV_DETAILS;

typedef struct IM_PCI_DEV_INFO {
  IM_WORD wPciVendorID;
  IM_WORD wPciDeviceID;
  IM_DWORD dwPciClassCode;
  IM_DWORD dwPciSubsystemID;
} IM_PCI_DEV_INFO;

typedef struct IM_EISA_DEV_INFO {
  IM_DWORD dwEisaId;
} IM_EISA_DEV_INFO;

typedef struct IMP_HOST_DEVICE_INFO {
  IM_DWORD dwBusType;
  IM_WORD wSlotNumber;
  /* The larger PCI member sets the size to 12 bytes, so the serial number starts at 20 whichever
     member is filled. An EISA id covers just the first 4 of them, and the union itself does not
     record which member is in use. */
  union {
    IM_EISA_DEV_INFO stEisaDevInfo;
    IM_PCI_DEV_INFO stPciDevInfo;
  } type;
  IM_BYTE abSerialNumber[64];
} IMP_HOST_DEVICE_INFO;

typedef struct IMP_FIBRE_DEVICE_INFO {
  IM_BYTE abNodeName[8];
  IM_BYTE abPortName[8];
  IM_BYTE bRole;
  IM_BYTE bDomain;
  IM_BYTE bArea;
  IM_BYTE bPort;
} IMP_FIBRE_DEVICE_INFO;

typedef struct IM_SCSI_BUS_DEVICE_INFO {
  IM_BYTE bPort;
  IM_BYTE bScsiID;
  IM_BYTE abSerialNumber[32];
} IM_SCSI_BUS_DEVICE_INFO;

typedef struct IMP_REMOTE_DEVICE_INFO {
  IM_WORD wDeviceType;
  IM_BYTE bBusType;
  IM_BYTE abVendorID[8];
  IM_BYTE abProductID[16];
  IMP_SCSI_ADDR_INFO stScsiAddrInfo;
  /* Both members consist of bytes, so the union starts at 30 without padding. The SCSI member's 34
     bytes bring the record to 64; the fibre member fills only the first 20 and leaves 14
     untouched. */
  union {
    IM_SCSI_BUS_DEVICE_INFO sScsiDev;
    IMP_FIBRE_DEVICE_INFO sFibreDev;
  } info;
} IMP_REMOTE_DEVICE_INFO;

typedef struct IMP_DRIVE_DETAILS {
  IM_BYTE abDriveAccessName[24];
  IM_WORD wDriveStatus;
} IMP_DRIVE_DETAILS;

typedef struct IMP_PRESENCE_INFO {
  IM_BYTE bPresence;
} IMP_PRESENCE_INFO;

typedef struct IM_PASSTHRU_BUF {
  IM_PVOID pCDB;
  IM_BYTE bCdbSize;
  IM_PVOID pIoBuffer;
  /* The length is a single byte, as are the other two here, so a buffer can be described up to 255
     bytes; storing 256 would leave 0. */
  IM_BYTE bIoBufferSize;
  IM_PVOID pAddlIoBuffer;
  IM_BYTE bAddlIoBufferSize;
} IM_PASSTHRU_BUF;

typedef struct IM_SCSI_RETURN_DATA {
  IM_BYTE abSenseInfo[40];
  /* The field can express far more than the 40 bytes of abSenseInfo, so a length has to be held to
     40 before it is used to copy sense data. */
  IM_WORD wSenseInfoLength;
  IM_PVOID pBuf;
  IM_DWORD dwBufferLength;
  IM_BYTE bDeviceStatus;
  IM_WORD wCommandStatus;
} IM_SCSI_RETURN_DATA;

/* bReadWriteFlag */
#define IMP_DATA_FROM_DEVICE 1
#define IMP_DATA_TO_DEVICE 2

typedef struct IM_ADDL_DATA {
  IM_DWORD dwTimeout;
  IM_BYTE bReadWriteFlag;
  IM_DWORD dwFlags;
} IM_ADDL_DATA;

#pragma pack(push, 2)
/* With the present members the packing changes nothing: the word takes 2 bytes, the union 8,
   together 10. It would matter if the union gained a 4-byte member, which would otherwise move the
   union from 2 to 4. */
typedef struct IM_REGNEWDISK {
  IM_WORD wDataType;
  union {
    IM_WORD wBmicLun;
    IM_BYTE bLunAddress[8];
  } type;
} IM_REGNEWDISK;
#pragma pack(pop)

typedef struct IM_EV_DATA {
  IM_PVOID pEvName;
  IM_DWORD dwEvLength;
  /* Natural alignment leaves 4 padding bytes after dwEvLength, so this pointer lies at 16 and the
     record takes 24 bytes. */
  IM_PVOID pEvValue;
} IM_EV_DATA;

typedef struct IM_DEREGDISK {
  /* Standard C allows no structure without members, so this byte gives the otherwise empty record
     a size of 1. */
  IM_BYTE unused;
} IM_DEREGDISK;

/* The plug-in entry points, as the information manager binds them by name. */
typedef IM_LONG (*PFN_IM_service_request)(IM_REQUEST *);
typedef IM_LONG (*PFN_GetVersionInfo)(IM_VER_INFO *, IM_DWORD);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* C++ has static_assert as a keyword, while C11 spells the keyword _Static_assert and offers the
   other name only through assert.h. The macro is undefined after the last check so that it does
   not leak into including files. */
#define IMP_STATIC_ASSERT static_assert
#else
#define IMP_STATIC_ASSERT _Static_assert
#endif
/* The offsets below hold only for 8-byte pointers, so a 32-bit build stops here. */
IMP_STATIC_ASSERT(sizeof(void *) == 8, "native x86-64 layout");
IMP_STATIC_ASSERT(offsetof(IM_DEVICEPATH, dwSubSystemID) == 16, "path: subsystem");
IMP_STATIC_ASSERT(offsetof(IM_DEVICEPATH, wHostCtlrIndex) == 26, "path: host controller index");
IMP_STATIC_ASSERT(offsetof(IM_DEVICEPATH, abWorldWideName) == 30, "path: wwn");
IMP_STATIC_ASSERT(offsetof(IM_DEVICEPATH, dwRemoteCtlrIndex) == 40, "path: remote index");
IMP_STATIC_ASSERT(offsetof(IM_DEVICEPATH, abChassisSerialNumber) == 46, "path: chassis serial");
IMP_STATIC_ASSERT(offsetof(IM_DEVICEPATH, dwChassisIndex) == 80, "path: chassis index");
IMP_STATIC_ASSERT(offsetof(IM_DEVICEPATH, abPDSerialNumber) == 84, "path: pd serial");
IMP_STATIC_ASSERT(offsetof(IM_DEVICEPATH, bScsiId) == 335, "path: scsi id");
IMP_STATIC_ASSERT(offsetof(IM_DEVICEPATH, dwPhyDrvIndex) == 340, "path: pd index");
IMP_STATIC_ASSERT(offsetof(IM_DEVICEPATH, abControllerSerialNumber) == 352, "path: ctlr serial");
IMP_STATIC_ASSERT(offsetof(IM_DEVICEPATH, abControllerLUNAddr) == 384, "path: ctlr lun");
IMP_STATIC_ASSERT(offsetof(IM_DEVICEPATH, dwParentType) == 404, "path: parent type");
IMP_STATIC_ASSERT(sizeof(IM_DEVICEPATH) == 408, "IM_DEVICEPATH size (400 with 4-byte pointers)");
IMP_STATIC_ASSERT(sizeof(IM_CMDBUF) == 24, "IM_CMDBUF size (16 with 4-byte pointers)");
IMP_STATIC_ASSERT(offsetof(IM_CMDBUF, dwBufferLength) == 16, "cmdbuf: length");
IMP_STATIC_ASSERT(sizeof(IM_REQUEST) == 432, "IM_REQUEST size");
IMP_STATIC_ASSERT(sizeof(IM_VER_INFO) == 8, "IM_VER_INFO size");
IMP_STATIC_ASSERT(sizeof(IM_HC_DETAILS) == 28, "IM_HC_DETAILS size");
IMP_STATIC_ASSERT(offsetof(IM_HC_DETAILS, dwID) == 8, "hc: id");
IMP_STATIC_ASSERT(offsetof(IM_HC_DETAILS, wAdapterObjectId) == 18, "hc: adapter id");
IMP_STATIC_ASSERT(offsetof(IM_HC_DETAILS, abControllerLUNAddr) == 20, "hc: lun");
IMP_STATIC_ASSERT(sizeof(IM_RC_DETAILS) == 52, "IM_RC_DETAILS size");
IMP_STATIC_ASSERT(offsetof(IM_RC_DETAILS, wDeviceObjectId) == 10, "rc: object id");
IMP_STATIC_ASSERT(offsetof(IM_RC_DETAILS, abControllerSerialNumber) == 12, "rc: serial");
IMP_STATIC_ASSERT(offsetof(IM_RC_DETAILS, abControllerLUNAddr) == 44, "rc: lun");
IMP_STATIC_ASSERT(sizeof(IM_CH_DETAILS) == 32, "IM_CH_DETAILS size");
IMP_STATIC_ASSERT(sizeof(IMP_SCSI_ADDR_INFO) == 3, "IM_SCSI_ADDR_INFO size");
IMP_STATIC_ASSERT(sizeof(IM_PHY_DRV_DETAILS) == 262, "IM_PHY_DRV_DETAILS size");
IMP_STATIC_ASSERT(offsetof(IM_PHY_DRV_DETAILS, stScsiAddrInfo) == 259, "pd: address");
IMP_STATIC_ASSERT(sizeof(IM_LOG_DRV_DETAILS) == 20, "IM_LOG_DRV_DETAILS size");
IMP_STATIC_ASSERT(sizeof(IM_PCI_DEV_INFO) == 12, "IM_PCI_DEV_INFO size");
IMP_STATIC_ASSERT(sizeof(IMP_HOST_DEVICE_INFO) == 84, "IM_HOST_DEVICE_INFO size");
IMP_STATIC_ASSERT(offsetof(IMP_HOST_DEVICE_INFO, type) == 8, "hd: type");
IMP_STATIC_ASSERT(offsetof(IMP_HOST_DEVICE_INFO, abSerialNumber) == 20, "hd: serial");
IMP_STATIC_ASSERT(sizeof(IMP_FIBRE_DEVICE_INFO) == 20, "IM_FIBRE_DEVICE_INFO size");
IMP_STATIC_ASSERT(sizeof(IM_SCSI_BUS_DEVICE_INFO) == 34, "IM_SCSI_BUS_DEVICE_INFO size");
IMP_STATIC_ASSERT(sizeof(IMP_REMOTE_DEVICE_INFO) == 64, "IM_REMOTE_DEVICE_INFO size");
IMP_STATIC_ASSERT(offsetof(IMP_REMOTE_DEVICE_INFO, stScsiAddrInfo) == 27, "rd: address");
IMP_STATIC_ASSERT(offsetof(IMP_REMOTE_DEVICE_INFO, info) == 30, "rd: info");
IMP_STATIC_ASSERT(sizeof(IMP_DRIVE_DETAILS) == 26, "IM_DRIVE_DETAILS size");
IMP_STATIC_ASSERT(sizeof(IMP_PRESENCE_INFO) == 1, "IM_PRESENCE_INFO size");
IMP_STATIC_ASSERT(sizeof(IM_PASSTHRU_BUF) == 48, "IM_PASSTHRU_BUF size (24 with 4-byte pointers)");
IMP_STATIC_ASSERT(offsetof(IM_SCSI_RETURN_DATA, wSenseInfoLength) == 40, "rt: sense length");
IMP_STATIC_ASSERT(offsetof(IM_SCSI_RETURN_DATA, pBuf) == 48, "rt: buffer");
IMP_STATIC_ASSERT(offsetof(IM_SCSI_RETURN_DATA, dwBufferLength) == 56, "rt: length");
IMP_STATIC_ASSERT(offsetof(IM_SCSI_RETURN_DATA, bDeviceStatus) == 60, "rt: device status");
IMP_STATIC_ASSERT(offsetof(IM_SCSI_RETURN_DATA, wCommandStatus) == 62, "rt: command status");
/* With 4-byte pointers pBuf would start at 44 instead of 48 and each later field would move down
   by 8, giving 56. */
IMP_STATIC_ASSERT(sizeof(IM_SCSI_RETURN_DATA) == 64, "IM_SCSI_RETURN_DATA size (56 with 4-byte pointers)");
IMP_STATIC_ASSERT(sizeof(IM_ADDL_DATA) == 12, "IM_ADDL_DATA size");
IMP_STATIC_ASSERT(offsetof(IM_ADDL_DATA, bReadWriteFlag) == 4, "ad: flag");
IMP_STATIC_ASSERT(sizeof(IM_REGNEWDISK) == 10, "IM_REGNEWDISK size");
IMP_STATIC_ASSERT(offsetof(IM_REGNEWDISK, type) == 2, "reg: type");
#undef IMP_STATIC_ASSERT

#endif
