/* Call table of the storage device-access library (libYSKA.so).
 *
 * A caller loads libYSKA.so by name, looks up "LoadCallTable" and binds the table of 120 places
 * into its own storage with version 256 or 512 (both give the same table). From then on it calls
 * every controller operation through a place of its copy. Every place is also exported from the
 * library under its own name, with the prototype declared below.
 *
 * Conventions of the places:
 * - h is the 16-bit controller handle that RegisterCtlrContext hands out (150 for the first
 *   controller, one more for each further one); hh is the host handle of RegisterHostContext.
 * - Buffers are the caller's; a place writes at most the stated number of bytes and keeps no
 *   pointer to them after it returns.
 * - Status places answer an IFACERESULT (IFACE_*). After IFACE_COMMAND_FAILED (240) the class of
 *   the failure is read with GetErrorResultCode (COMMANDRESULT_*).
 * - Places 111, 112 and 113 are empty (null).
 *
 * The library writes nothing to a log or the screen, starts no thread and takes no lock; callers
 * serialise their calls. A controller command that the device keeps answering with NOT READY or
 * UNIT ATTENTION is retried: 60 attempts, YSKA_RETRY_DELAY_MS_ENV milliseconds apart (default
 * 2000), read by the library at each command.
 */
#ifndef ZRV_LCALLTBL_H
#define ZRV_LCALLTBL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Environment variable: pause between two attempts of a retried command, in milliseconds. */
#define YSKA_RETRY_DELAY_MS_ENV "ZRV_YSKA_RETRY_DELAY_MS"

typedef uint32_t IFACERESULT;   /* status of a status place; every value fits in one byte */
typedef uint16_t COMMANDRESULT; /* class of the last failure, kept in crLastError */

/* IFACERESULT values. */
#define IFACE_SUCCESS 0u
#define IFACE_NOT_PRESENT 1u          /* the addressed object is not present */
#define IFACE_INVALID_KEY 3u          /* access denied, invalid management key */
#define IFACE_MISCOMPARE 4u
#define IFACE_NO_SUCH_LOGICAL_DRIVE 5u
#define IFACE_ACCESS_DENIED 6u
#define IFACE_NO_SUCH_DEVICE 7u       /* no such physical device, or no medium */
#define IFACE_SLOT_STUB 0x81u         /* answer of the slot-configuration stubs (52-54) */
#define IFACE_COMMAND_FAILED 0xF0u    /* the command failed; crLastError tells the class */
#define IFACE_NOT_SUPPORTED 0xFFu     /* not supported, refused, or failed before a device answer */

/* COMMANDRESULT values (crLastError). */
#define COMMANDRESULT_SUCCESS 0u
#define COMMANDRESULT_LIGHT 2u /* BUSY, RESERVATION CONFLICT, no medium, drive information */
#define COMMANDRESULT_HARD 4u  /* every other mapped failure */

/* Versions accepted by LoadCallTable; GetYSKAVersion answers YSKA_VERSION_512. */
#define YSKA_VERSION_256 0x0100u
#define YSKA_VERSION_512 0x0200u
#define YSKA_CALL_TABLE_PLACES 120

/* Command directions (EIM_COMMAND_DIRECTION). */
typedef enum EIM_COMMAND_DIRECTION {
  EIM_DIRECTION_IN = 1, /* data from the device */
  EIM_DIRECTION_OUT = 2 /* data to the device */
} EIM_COMMAND_DIRECTION;

/* Device status of a special inquiry (ESCSIDEVICESTATUS). */
typedef enum ESCSIDEVICESTATUS {
  SCSI_DEVICE_GOOD = 0,
  SCSI_DEVICE_NOT_READY = 1, /* not ready or unit attention */
  SCSI_DEVICE_FAILED = 2
} ESCSIDEVICESTATUS;

/* Interface types of a controller context (offset 24). */
typedef enum InterfaceType {
  INTERFACE_BMIC = 1,
  INTERFACE_PCI = 2,
  INTERFACE_I2O = 3,
  INTERFACE_FCM = 4,  /* array reached through a fibre-channel host */
  INTERFACE_HOST = 5, /* fibre-channel host adapter */
  INTERFACE_WEXA = 6
} InterfaceType;

/* Slot types of a controller context (offset 16). */
#define SLOT_TYPE_LOCAL_OTHER 1u
#define SLOT_TYPE_LOCAL_PCI 2u
#define SLOT_TYPE_BEHIND_FIBRE_HOST 3u
#define SLOT_TYPE_REMOTE_WEXA 4u

#define HOST_CONTEXT_SIGNATURE 0x4348u       /* "HC" */
#define CONTROLLER_CONTEXT_SIGNATURE 0x4343u /* "CC" */

#pragma pack(push, 1)

/* Host-context record, 272 bytes, filled by the caller for RegisterHostContext. The library
 * reads none of it and writes only the host handle at offset 6. */
typedef struct HostContextRecord {
  uint16_t wSignature; /* HOST_CONTEXT_SIGNATURE */
  uint16_t wVersion;   /* 0x0200 */
  uint16_t wReserved4;
  uint16_t wHostHandle; /* written by RegisterHostContext */
  uint32_t dwHostContextId;
  uint16_t wReserved12;
  char szHostText1[128];
  char szHostText2[128];
  uint8_t bPadding[2];
} HostContextRecord;

/* Controller record, 148 bytes, shared by the caller and the library: the caller prepares it,
 * the library fills it during discovery and keeps a copy per registered controller. */
typedef struct ControllerContext {
  uint16_t wSignature;    /* 0  CONTROLLER_CONTEXT_SIGNATURE for a remote WEXA target */
  uint16_t wVersion;      /* 2  512 in the same case */
  uint16_t wCtlrHandle;   /* 4  0 until RegisterCtlrContext assigns one */
  uint16_t wHostHandle;   /* 6  stored by SetupContext */
  uint16_t wSlot;         /* 8  DeviceSlot */
  uint8_t bReserved10[2]; /* 10 */
  uint32_t dwALPA;        /* 12 domain * 65536 + area * 256 + port (DeviceALPA) */
  uint32_t dwSlotType;    /* 16 SLOT_TYPE_* (DeviceBus) */
  uint32_t dw20;          /* 20 0xFFFFFFFF after SetupContext */
  uint32_t dwInterface;   /* 24 InterfaceType (DeviceInterface) */
  uint16_t w28;           /* 28 0 after SetupContext */
  uint16_t w30;           /* 30 0 after SetupContext */
  uint32_t dw32;          /* 32 carried unchanged */
  uint32_t dw36;          /* 36 0 after SetupContext */
  union {                 /* 40 72 bytes whose layout depends on how the context was found */
    uint8_t raw[72];
    struct { /* local controller (FindPciIdX) */
      uint32_t dwSubsystemId;    /* 40 */
    } local;
    struct { /* array behind a fibre-channel host (interface 4, slot type 3) */
      uint32_t dwRootWrapper;    /* 40 always 0 here: the library keeps no root wrappers */
      uint8_t bPeripheralType;   /* 44 low five bits of inquiry byte 0 */
      uint8_t bVendorId[8];      /* 45 */
      uint8_t bProductId[16];    /* 53 */
      uint8_t bRevision[4];      /* 69 */
      uint8_t bReserved73[7];
      uint8_t bNodeName[8];      /* 80 */
      uint8_t bPortName[8];      /* 88 */
      uint8_t bReserved96[3];
      uint8_t bInquiry36[4];     /* 99 inquiry bytes 36-39 */
      uint8_t bReserved103[9];
    } fcArray;
    struct { /* fibre-channel host (interface 5, after MakeHost) */
      uint8_t bReserved40[40];
      uint8_t bNodeName[8];      /* 80 */
      uint8_t bPortName[8];      /* 88 */
      uint8_t bReserved96[16];
    } fcHost;
    struct { /* remote device behind a WEXA controller (interface 6, slot type 4) */
      uint8_t bDeviceType;       /* 40 */
      uint8_t bVendorId[8];      /* 41 */
      uint8_t bProductId[16];    /* 49 */
      uint8_t bReserved65[4];
      uint8_t bSerialNumber[32]; /* 69 */
      uint8_t bBus;              /* 101 */
      uint8_t bTarget;           /* 102 */
      uint8_t bLun;              /* 103 */
      uint8_t bReserved104[8];
    } remote;
  } area;
  uint32_t dwFcHostObject; /* 112 always 0 here: the library keeps no fibre-host objects */
  uint32_t dwValid;        /* 116 1 for a host made by MakeHost and a remote device of GetTarget */
  uint32_t dwFibreHost;    /* 120 1 when MakeHost read a fibre identity */
  uint32_t dwOwner;        /* 124 host's controller handle (interface 4) or port (WEXA remote) */
  uint8_t bCarried128[8];  /* 128 carried unchanged */
  uint32_t dwInfoMgrObject; /* 136 the controller's information-manager object (IM_HANDLE) */
  uint32_t dw140;          /* 140 carried unchanged */
  uint32_t dwCallTable;    /* 144 the caller's mark for its call table; carried, never read */
} ControllerContext;

/* Optional out-record of the SCSI transport: its first 10 bytes. */
typedef struct SCSIRETURNINFO {
  uint8_t bReserved[2];
  uint8_t bResponseCode; /* sense byte 0 */
  uint8_t bSenseKey;
  uint8_t bInformation[4]; /* sense bytes 3-6 */
  uint8_t bASC;
  uint8_t bASCQ;
} SCSIRETURNINFO;

/* Out-record of SCSIInquiry, 56 bytes. */
typedef struct SCSI_INQUIRY_RECORD {
  uint8_t bPeripheralType; /* 0 */
  uint8_t bReserved1[7];
  uint8_t bVendorId[8];   /* 8 */
  uint8_t bProductId[16]; /* 16 */
  uint8_t bRevision[4];   /* 32 */
  uint8_t bInquiry36[4];  /* 36 answer bytes 36-39 */
  uint8_t bZero40[16];    /* 40 zero */
} SCSI_INQUIRY_RECORD;

/* Out-record of PassThroughSpecialInquiry, 113 bytes. */
typedef struct SPECIAL_INQUIRY_RECORD {
  uint8_t bPeripheralType;     /* 0 */
  uint8_t bVendorId[8];        /* 1 first section */
  uint8_t bProductId[16];      /* 9 */
  uint8_t bThirdVendorId[8];   /* 25 third section */
  uint8_t bThirdProductId[16]; /* 33 */
  uint8_t bSecondData[64];     /* 49 second section's data */
} SPECIAL_INQUIRY_RECORD;

/* Access-control entry of a logical drive (ReportACL, ManageACL), 17 bytes. */
typedef struct ACL_ENTRY {
  uint8_t bFirstName[8];
  uint8_t bSecondName[8];
  uint8_t bFlag; /* bit 0 */
} ACL_ENTRY;

/* Selective-presentation entry (VLP2ReportACL, VLP2ManageACL), 49 bytes. */
typedef struct VLP2_ACLENTRY {
  uint8_t bName[16]; /* behind a fibre-channel host only the first 8 are used */
  uint8_t bPort[32]; /* 1 when port k may be used */
  uint8_t bAllPorts;
} VLP2_ACLENTRY;

/* Host mode (ReportHostModes), 17 bytes. */
typedef struct HOST_MODE_ENTRY {
  uint8_t bMode;
  uint8_t bName[16];
} HOST_MODE_ENTRY;

/* Host attribute (ReportHostAttributes, MaintainHostAttributes), 34 bytes. */
typedef struct HOST_MODE_ATTRIBUTE {
  uint8_t bBytes[2];        /* 0 */
  uint8_t bWorldWideName[8]; /* 2 */
  uint8_t bName[16];        /* 10 */
  uint32_t dwValue;         /* 26 as the controller stores it */
  uint8_t bFlags[4];        /* 30 byte 30 bit 0: attribute flag when writing */
} HOST_MODE_ATTRIBUTE;

#pragma pack(pop)

#define SWITCH_CONFIGURATION_SIZE 352 /* ReadSwitchConfiguration / WriteSwitchConfiguration */
#define WORLD_WIDE_NAME_LIST_SIZE 2040 /* GetWorldWideNameList: 8-byte head, up to 127 names */
#define WORLD_WIDE_NAME_TEXT_SIZE 17   /* GetWorldWideName: 16 hex digits and the terminator */
#define ACL_MAX_ENTRIES 64             /* ManageACL */
#define VLP2_MAX_MANAGE_ENTRIES 97     /* VLP2ManageACL */
#define VLP2_MAX_REPORT_ENTRIES 91     /* VLP2ReportACL */

/* The places, in table order. */
#define YSKA_PLACES(X)                                                                             \
  X(0, IFACERESULT, GetEisaId, (unsigned short hh, ControllerContext *ctx, unsigned char slot))    \
  X(1, IFACERESULT, FindPciId, (unsigned short hh, ControllerContext *ctx, unsigned char index))  \
  X(2, ControllerContext *, SetupContext, (unsigned short hh, ControllerContext *ctx))             \
  X(3, unsigned short, RegisterHostContext, (HostContextRecord *record))                           \
  X(4, void, UnRegisterHostContext, (unsigned short hh))                                           \
  X(5, unsigned short, RegisterCtlrContext, (ControllerContext *ctx))                              \
  X(6, void, UnRegisterCtlrContext, (unsigned short h))                                            \
  X(7, IFACERESULT, IdentifyLogicalDrive, (unsigned short h, unsigned char drive, void *buf))      \
  X(8, IFACERESULT, IdentifyController, (unsigned short h, void *buf))                             \
  X(9, IFACERESULT, SenseLogDrvStatus, (unsigned short h, unsigned char drive, void *buf))         \
  X(10, IFACERESULT, IdentifyPhysicalDrive, (unsigned short h, unsigned char drive, void *buf))    \
  X(11, IFACERESULT, ReadLogDrv,                                                                   \
    (unsigned short h, unsigned char drive, uint32_t block, void *buf, unsigned short length))     \
  X(12, IFACERESULT, WriteLogDrv,                                                                  \
    (unsigned short h, unsigned char drive, uint32_t block, void *buf, unsigned short length))     \
  X(13, IFACERESULT, SenseConfiguration, (unsigned short h, unsigned char drive, void *buf))       \
  X(14, IFACERESULT, SetConfiguration, (unsigned short h, unsigned char drive, void *buf))         \
  X(15, IFACERESULT, ChangeConfiguration, (unsigned short h, unsigned char drive, void *buf))      \
  X(16, IFACERESULT, SetControllerParams, (unsigned short h, void *buf))                           \
  X(17, IFACERESULT, SenseControllerParams, (unsigned short h, void *buf))                         \
  X(18, IFACERESULT, PassThroughOperation,                                                         \
    (unsigned short h, unsigned char bus, unsigned char target, unsigned char lun, void *cdb,      \
     unsigned char cdbLength, void *buf, uint32_t length, uint32_t direction, void *info))         \
  X(19, IFACERESULT, SetCacheConfiguration, (unsigned short h, void *buf))                         \
  X(20, IFACERESULT, SenseCacheStatus, (unsigned short h, void *buf))                              \
  X(21, IFACERESULT, FlushCache, (unsigned short h, unsigned short value))                         \
  X(22, IFACERESULT, NotifyOnEvent, (unsigned short h, void *event))                               \
  X(23, IFACERESULT, CancelEventNotify, (unsigned short h))                                        \
  X(24, IFACERESULT, SenseMnPAttributes,                                                           \
    (unsigned short h, unsigned char a, unsigned char b, unsigned char c, void *buf))              \
  X(25, IFACERESULT, SetMnPThresholds, (unsigned short h, unsigned char number, void *buf))        \
  X(26, IFACERESULT, SenseMnPThresholds, (unsigned short h, unsigned char number, void *buf))      \
  X(27, IFACERESULT, SenseMnPViolations, (unsigned short h, void *buf))                            \
  X(28, IFACERESULT, ManageMnPParameters,                                                          \
    (unsigned short h, unsigned char number, unsigned char writeFlag, void *buf))                  \
  X(29, IFACERESULT, ReadPhysicalBlock,                                                            \
    (unsigned short h, unsigned char bus, unsigned char target, uint32_t block, void *buf,         \
     unsigned short length))                                                                       \
  X(30, IFACERESULT, WritePhysicalBlock,                                                           \
    (unsigned short h, unsigned char bus, unsigned char target, uint32_t block, void *buf,         \
     unsigned short length))                                                                       \
  X(31, COMMANDRESULT, GetErrorResultCode, (void))                                                 \
  X(32, IFACERESULT, GetBootDriveSettings, (unsigned short hh, void *value))                       \
  X(33, IFACERESULT, SetBootDriveSettings, (unsigned short hh, void *value))                       \
  X(34, IFACERESULT, GetLocaleSettings, (unsigned short hh, void *value))                          \
  X(35, IFACERESULT, GetPrimaryOS, (unsigned short hh, void *value))                               \
  X(36, IFACERESULT, GetSystemId, (unsigned short hh, void *value))                                \
  X(37, IFACERESULT, GetSystemRomDate, (unsigned short hh, void *value))                           \
  X(38, IFACERESULT, GetFailSafeSettings, (unsigned short hh, void *value))                        \
  X(39, IFACERESULT, GetControllerOrder, (unsigned short hh, void *value))                         \
  X(40, uint32_t, DeviceSlot, (unsigned short h))                                                  \
  X(41, uint32_t, DeviceInterface, (unsigned short h))                                             \
  X(42, uint32_t, DeviceBus, (unsigned short h))                                                   \
  X(43, uint32_t, MakeHost, (unsigned short hh, unsigned short h))                                 \
  X(44, uint32_t, GetTarget,                                                                       \
    (unsigned short hh, unsigned short h, ControllerContext *ctx, unsigned char index))            \
  X(45, uint32_t, FindPciIdX,                                                                      \
    (unsigned short hh, ControllerContext *ctx, unsigned char index, uint32_t classCode,           \
     uint32_t subsystemId))                                                                        \
  X(46, IFACERESULT, SenseBusParameters,                                                           \
    (unsigned short h, unsigned char first, unsigned char second, void *buf))                      \
  X(47, IFACERESULT, SenseSubsystemInfo, (unsigned short h, void *buf))                            \
  X(48, IFACERESULT, GetErrorLog, (unsigned short h, void *buf, uint32_t length))                  \
  X(49, IFACERESULT, SenseSurfaceStatus, (unsigned short h, void *buf))                            \
  X(50, IFACERESULT, SetDriveTrayLEDs, (unsigned short h, void *buf))                              \
  X(51, IFACERESULT, SenseDriveTrayLEDs, (unsigned short h, void *buf))                            \
  X(52, IFACERESULT, ReadSlotConfiguration, (unsigned short slot))                                 \
  X(53, IFACERESULT, ReadFunctionConfiguration, (unsigned short slot, unsigned short function))    \
  X(54, IFACERESULT, ReadPhysicalSlot, (unsigned char slot))                                       \
  X(55, void *, pCloneFcHostContext, (unsigned short h, void *object))                             \
  X(56, void *, pCloneFcRootWrapper, (unsigned short h, void *object))                             \
  X(57, void, DeleteFcHostContext, (unsigned short h, void *object))                               \
  X(58, void, DeleteFcRootWrapper, (unsigned short h, void *object))                               \
  X(59, IFACERESULT, LockManagement,                                                               \
    (unsigned short h, int32_t timeout, unsigned char lockFlag, void *buf))                        \
  X(60, uint32_t, isActive, (unsigned short h))                                                    \
  X(61, IFACERESULT, VendorId, (unsigned short h, void *buf))                                      \
  X(62, IFACERESULT, ProductId, (unsigned short h, void *buf))                                     \
  X(63, IFACERESULT, ProductRevisionLevel, (unsigned short h, void *buf))                          \
  X(64, IFACERESULT, StartInactiveDeviceIteration, (void))                                         \
  X(65, IFACERESULT, GetNextInactiveDevice, (void))                                                \
  X(66, uint32_t, DeviceALPA, (unsigned short h))                                                  \
  X(67, IFACERESULT, GetFcEventCounter, (unsigned short h))                                        \
  X(68, IFACERESULT, GetWorldWideName, (unsigned short h, char *text))                             \
  X(69, IFACERESULT, TurnOffLaser, (unsigned short h))                                             \
  X(70, IFACERESULT, DropHandled, (unsigned short h))                                              \
  X(71, IFACERESULT, ResetLoop, (unsigned short h))                                                \
  X(72, IFACERESULT, CollectBuffer, (unsigned short h, void *buf, uint32_t length, void *info))   \
  X(73, IFACERESULT, FreeCollectBuffer, (unsigned short h))                                        \
  X(74, IFACERESULT, GetFcLinkErrorCounter, (unsigned short h))                                    \
  X(75, IFACERESULT, GetResidentFCMNGRVersion, (void))                                             \
  X(76, IFACERESULT, GetRemoteFCMNGRVersion, (unsigned short h))                                   \
  X(77, uint32_t, GetYSKAVersion, (void))                                                          \
  X(78, IFACERESULT, StartCtlrPerfMonitoring, (unsigned short h))                                  \
  X(79, IFACERESULT, SampleCtlrPerf, (unsigned short h))                                           \
  X(80, IFACERESULT, StopCtlrPerfMonitoring, (unsigned short h))                                   \
  X(81, IFACERESULT, GetSystemProductId, (void *value))                                            \
  X(82, IFACERESULT, IdentifyLogicalDriveExtended,                                                 \
    (unsigned short h, unsigned char drive, void *buf))                                            \
  X(83, IFACERESULT, IdentifyPhysicalDrive2, (unsigned short h, unsigned char drive, void *buf))   \
  X(84, IFACERESULT, PassThroughFCSCSI3,                                                           \
    (unsigned short h, void *cdb, unsigned char cdbLength, void *buf, uint32_t length,             \
     uint32_t direction, void *info))                                                              \
  X(85, IFACERESULT, SenseRedControllerParams, (unsigned short h, void *buf))                      \
  X(86, IFACERESULT, SetRedControllerParams, (unsigned short h, void *buf))                        \
  X(87, IFACERESULT, PassThroughSpecialInquiry,                                                    \
    (unsigned short h, unsigned char drive, SPECIAL_INQUIRY_RECORD *record,                        \
     ESCSIDEVICESTATUS *deviceStatus))                                                             \
  X(88, IFACERESULT, SenseExpansionConfiguration, (unsigned short h, void *buf))                   \
  X(89, IFACERESULT, BackgroundActivityControl, (unsigned short h, signed char flag))             \
  X(90, IFACERESULT, ReportACL,                                                                    \
    (unsigned short h, unsigned char drive, const unsigned char *key, unsigned char *count,        \
     ACL_ENTRY *entries, unsigned char *flag))                                                     \
  X(91, IFACERESULT, ManageACL,                                                                    \
    (unsigned short h, unsigned char drive, const unsigned char *key,                              \
     const unsigned char *newKey, unsigned char count, const ACL_ENTRY *entries,                   \
     signed char mode))                                                                            \
  X(92, IFACERESULT, ReadServerNameMapping, (unsigned short h, void *buf, uint32_t length))        \
  X(93, IFACERESULT, WriteServerNameMapping, (unsigned short h, void *buf, uint32_t length))       \
  X(94, IFACERESULT, GetWorldWideNameList, (unsigned short h, void *list))                         \
  X(95, IFACERESULT, BMICReadLogDrv,                                                               \
    (unsigned short h, unsigned char drive, uint32_t block, void *buf, unsigned short length))     \
  X(96, IFACERESULT, BMICWriteLogDrv,                                                              \
    (unsigned short h, unsigned char drive, uint32_t block, void *buf, unsigned short length))     \
  X(97, IFACERESULT, RescanSCSIBus, (unsigned short h))                                            \
  X(98, uint32_t, isWEXAFCDaughterBoardInstalled, (unsigned short h))                             \
  X(99, IFACERESULT, VLP2ReportACL,                                                                \
    (unsigned short h, const unsigned char *key, unsigned char *count, VLP2_ACLENTRY *entries,     \
     uint32_t *state))                                                                             \
  X(100, IFACERESULT, VLP2ManageACL,                                                               \
    (unsigned short h, const unsigned char *key, const unsigned char *newKey,                      \
     unsigned char count, const VLP2_ACLENTRY *entries, uint32_t value))                           \
  X(101, IFACERESULT, VLP2Disable, (unsigned short h, const unsigned char *key))                   \
  X(102, IFACERESULT, FlashFirmware, (unsigned short h, void *image, uint32_t length))             \
  X(103, IFACERESULT, ResetController, (unsigned short h))                                         \
  X(104, uint32_t, isFibreHost, (unsigned short h))                                                \
  X(105, IFACERESULT, ReadSwitchConfiguration, (unsigned short h, void *record))                   \
  X(106, IFACERESULT, WriteSwitchConfiguration, (unsigned short h, void *record))                  \
  X(107, uint32_t, RescanSystem, (void))                                                           \
  X(108, IFACERESULT, ReorderLogicalDrives, (unsigned short h, void *buf))                         \
  X(109, uint32_t, SubsystemID, (unsigned short h))                                                \
  X(110, IFACERESULT, ReadLogDrvInfo, (unsigned short h, unsigned char drive, void *record))       \
  X(114, IFACERESULT, SCSIInquiry, (unsigned short h, SCSI_INQUIRY_RECORD *record))                \
  X(115, IFACERESULT, SetSurfaceDelay, (unsigned short h, void *buf))                              \
  X(116, IFACERESULT, ReportHostModes,                                                             \
    (unsigned short h, const unsigned char *key, uint32_t *count, HOST_MODE_ENTRY *entries,        \
     uint32_t *state))                                                                             \
  X(117, IFACERESULT, ReportHostAttributes,                                                        \
    (unsigned short h, const unsigned char *key, uint32_t *count, HOST_MODE_ATTRIBUTE *entries,    \
     uint32_t *state))                                                                             \
  X(118, IFACERESULT, MaintainHostAttributes,                                                      \
    (unsigned short h, const unsigned char *key, const unsigned char *newKey, uint32_t count,      \
     const HOST_MODE_ATTRIBUTE *entries, uint32_t value))                                          \
  X(119, IFACERESULT, ManageOSRegistration,                                                        \
    (unsigned short h, unsigned char drive, int32_t operation))

/* Pointer type of each place: PFN_<name>. */
#define YSKA_DECLARE_PFN(place, ret, name, args) typedef ret(*PFN_##name) args;
YSKA_PLACES(YSKA_DECLARE_PFN)
#undef YSKA_DECLARE_PFN

/* The table: 120 pointers, place n at index n (byte offset n * sizeof(void *)). */
typedef struct CallTable {
  PFN_GetEisaId GetEisaId;
  PFN_FindPciId FindPciId;
  PFN_SetupContext SetupContext;
  PFN_RegisterHostContext RegisterHostContext;
  PFN_UnRegisterHostContext UnRegisterHostContext;
  PFN_RegisterCtlrContext RegisterCtlrContext;
  PFN_UnRegisterCtlrContext UnRegisterCtlrContext;
  PFN_IdentifyLogicalDrive IdentifyLogicalDrive;
  PFN_IdentifyController IdentifyController;
  PFN_SenseLogDrvStatus SenseLogDrvStatus;
  PFN_IdentifyPhysicalDrive IdentifyPhysicalDrive;
  PFN_ReadLogDrv ReadLogDrv;
  PFN_WriteLogDrv WriteLogDrv;
  PFN_SenseConfiguration SenseConfiguration;
  PFN_SetConfiguration SetConfiguration;
  PFN_ChangeConfiguration ChangeConfiguration;
  PFN_SetControllerParams SetControllerParams;
  PFN_SenseControllerParams SenseControllerParams;
  PFN_PassThroughOperation PassThroughOperation;
  PFN_SetCacheConfiguration SetCacheConfiguration;
  PFN_SenseCacheStatus SenseCacheStatus;
  PFN_FlushCache FlushCache;
  PFN_NotifyOnEvent NotifyOnEvent;
  PFN_CancelEventNotify CancelEventNotify;
  PFN_SenseMnPAttributes SenseMnPAttributes;
  PFN_SetMnPThresholds SetMnPThresholds;
  PFN_SenseMnPThresholds SenseMnPThresholds;
  PFN_SenseMnPViolations SenseMnPViolations;
  PFN_ManageMnPParameters ManageMnPParameters;
  PFN_ReadPhysicalBlock ReadPhysicalBlock;
  PFN_WritePhysicalBlock WritePhysicalBlock;
  PFN_GetErrorResultCode GetErrorResultCode;
  PFN_GetBootDriveSettings GetBootDriveSettings;
  PFN_SetBootDriveSettings SetBootDriveSettings;
  PFN_GetLocaleSettings GetLocaleSettings;
  PFN_GetPrimaryOS GetPrimaryOS;
  PFN_GetSystemId GetSystemId;
  PFN_GetSystemRomDate GetSystemRomDate;
  PFN_GetFailSafeSettings GetFailSafeSettings;
  PFN_GetControllerOrder GetControllerOrder;
  PFN_DeviceSlot DeviceSlot;
  PFN_DeviceInterface DeviceInterface;
  PFN_DeviceBus DeviceBus;
  PFN_MakeHost MakeHost;
  PFN_GetTarget GetTarget;
  PFN_FindPciIdX FindPciIdX;
  PFN_SenseBusParameters SenseBusParameters;
  PFN_SenseSubsystemInfo SenseSubsystemInfo;
  PFN_GetErrorLog GetErrorLog;
  PFN_SenseSurfaceStatus SenseSurfaceStatus;
  PFN_SetDriveTrayLEDs SetDriveTrayLEDs;
  PFN_SenseDriveTrayLEDs SenseDriveTrayLEDs;
  PFN_ReadSlotConfiguration ReadSlotConfiguration;
  PFN_ReadFunctionConfiguration ReadFunctionConfiguration;
  PFN_ReadPhysicalSlot ReadPhysicalSlot;
  PFN_pCloneFcHostContext pCloneFcHostContext;
  PFN_pCloneFcRootWrapper pCloneFcRootWrapper;
  PFN_DeleteFcHostContext DeleteFcHostContext;
  PFN_DeleteFcRootWrapper DeleteFcRootWrapper;
  PFN_LockManagement LockManagement;
  PFN_isActive isActive;
  PFN_VendorId VendorId;
  PFN_ProductId ProductId;
  PFN_ProductRevisionLevel ProductRevisionLevel;
  PFN_StartInactiveDeviceIteration StartInactiveDeviceIteration;
  PFN_GetNextInactiveDevice GetNextInactiveDevice;
  PFN_DeviceALPA DeviceALPA;
  PFN_GetFcEventCounter GetFcEventCounter;
  PFN_GetWorldWideName GetWorldWideName;
  PFN_TurnOffLaser TurnOffLaser;
  PFN_DropHandled DropHandled;
  PFN_ResetLoop ResetLoop;
  PFN_CollectBuffer CollectBuffer;
  PFN_FreeCollectBuffer FreeCollectBuffer;
  PFN_GetFcLinkErrorCounter GetFcLinkErrorCounter;
  PFN_GetResidentFCMNGRVersion GetResidentFCMNGRVersion;
  PFN_GetRemoteFCMNGRVersion GetRemoteFCMNGRVersion;
  PFN_GetYSKAVersion GetYSKAVersion;
  PFN_StartCtlrPerfMonitoring StartCtlrPerfMonitoring;
  PFN_SampleCtlrPerf SampleCtlrPerf;
  PFN_StopCtlrPerfMonitoring StopCtlrPerfMonitoring;
  PFN_GetSystemProductId GetSystemProductId;
  PFN_IdentifyLogicalDriveExtended IdentifyLogicalDriveExtended;
  PFN_IdentifyPhysicalDrive2 IdentifyPhysicalDrive2;
  PFN_PassThroughFCSCSI3 PassThroughFCSCSI3;
  PFN_SenseRedControllerParams SenseRedControllerParams;
  PFN_SetRedControllerParams SetRedControllerParams;
  PFN_PassThroughSpecialInquiry PassThroughSpecialInquiry;
  PFN_SenseExpansionConfiguration SenseExpansionConfiguration;
  PFN_BackgroundActivityControl BackgroundActivityControl;
  PFN_ReportACL ReportACL;
  PFN_ManageACL ManageACL;
  PFN_ReadServerNameMapping ReadServerNameMapping;
  PFN_WriteServerNameMapping WriteServerNameMapping;
  PFN_GetWorldWideNameList GetWorldWideNameList;
  PFN_BMICReadLogDrv BMICReadLogDrv;
  PFN_BMICWriteLogDrv BMICWriteLogDrv;
  PFN_RescanSCSIBus RescanSCSIBus;
  PFN_isWEXAFCDaughterBoardInstalled isWEXAFCDaughterBoardInstalled;
  PFN_VLP2ReportACL VLP2ReportACL;
  PFN_VLP2ManageACL VLP2ManageACL;
  PFN_VLP2Disable VLP2Disable;
  PFN_FlashFirmware FlashFirmware;
  PFN_ResetController ResetController;
  PFN_isFibreHost isFibreHost;
  PFN_ReadSwitchConfiguration ReadSwitchConfiguration;
  PFN_WriteSwitchConfiguration WriteSwitchConfiguration;
  PFN_RescanSystem RescanSystem;
  PFN_ReorderLogicalDrives ReorderLogicalDrives;
  PFN_SubsystemID SubsystemID;
  PFN_ReadLogDrvInfo ReadLogDrvInfo;
  void *Empty111; /* null */
  void *Empty112; /* null */
  void *Empty113; /* null */
  PFN_SCSIInquiry SCSIInquiry;
  PFN_SetSurfaceDelay SetSurfaceDelay;
  PFN_ReportHostModes ReportHostModes;
  PFN_ReportHostAttributes ReportHostAttributes;
  PFN_MaintainHostAttributes MaintainHostAttributes;
  PFN_ManageOSRegistration ManageOSRegistration;
} CallTable;

#define YSKA_API __attribute__((visibility("default")))

/* Binds the table: with a null table or a version other than 256 and 512 returns 0 and writes
 * nothing; otherwise copies the whole table into *table and returns 1. */
YSKA_API uint32_t LoadCallTable(uint16_t version, CallTable *table);
typedef uint32_t (*PFN_LoadCallTable)(uint16_t version, CallTable *table);

/* Every place is exported under its own name. */
#define YSKA_DECLARE_PLACE(place, ret, name, args) YSKA_API ret name args;
YSKA_PLACES(YSKA_DECLARE_PLACE)
#undef YSKA_DECLARE_PLACE

/* Lookups of a registered context outside the table: the first registered context with that slot
 * type (offset 16) and that information-manager object (offset 136), or that owner word (offset
 * 124), is copied into *ctx as an assignment copies it, and 1 is returned; otherwise 0 and *ctx
 * is left as it was. */
YSKA_API uint32_t FindCtlrContextByObject(uint32_t slotType, uint32_t object, ControllerContext *ctx);
YSKA_API uint32_t FindCtlrContextByOwner(uint32_t slotType, uint32_t owner, ControllerContext *ctx);

#ifdef __cplusplus
}
#endif

/* Layouts. */
#ifdef __cplusplus
#define YSKA_STATIC_ASSERT static_assert
#else
#define YSKA_STATIC_ASSERT _Static_assert
#endif
#define YSKA_ASSERT_PLACE(place, ret, name, args)                                                  \
  YSKA_STATIC_ASSERT(offsetof(CallTable, name) == (place) * sizeof(void *), "place of " #name);
YSKA_PLACES(YSKA_ASSERT_PLACE)
#undef YSKA_ASSERT_PLACE
YSKA_STATIC_ASSERT(offsetof(CallTable, Empty111) == 111 * sizeof(void *), "place 111");
YSKA_STATIC_ASSERT(sizeof(CallTable) == YSKA_CALL_TABLE_PLACES * sizeof(void *), "table size");
YSKA_STATIC_ASSERT(sizeof(HostContextRecord) == 272, "HostContextRecord size");
YSKA_STATIC_ASSERT(offsetof(HostContextRecord, wHostHandle) == 6, "host handle offset");
YSKA_STATIC_ASSERT(offsetof(HostContextRecord, dwHostContextId) == 8, "host id offset");
YSKA_STATIC_ASSERT(offsetof(HostContextRecord, szHostText1) == 14, "first text offset");
YSKA_STATIC_ASSERT(offsetof(HostContextRecord, szHostText2) == 142, "second text offset");
YSKA_STATIC_ASSERT(sizeof(ControllerContext) == 148, "ControllerContext size");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, wCtlrHandle) == 4, "handle offset");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, wSlot) == 8, "slot offset");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, dwALPA) == 12, "ALPA offset");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, dwSlotType) == 16, "slot type offset");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, dwInterface) == 24, "interface offset");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, dw36) == 36, "offset 36");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area) == 40, "area offset");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.fcArray.bPeripheralType) == 44, "type 44");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.fcArray.bVendorId) == 45, "vendor 45");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.fcArray.bProductId) == 53, "product 53");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.fcArray.bRevision) == 69, "revision 69");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.fcArray.bNodeName) == 80, "node 80");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.fcArray.bPortName) == 88, "port 88");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.fcArray.bInquiry36) == 99, "inquiry 99");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.fcHost.bNodeName) == 80, "host node 80");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.fcHost.bPortName) == 88, "host port 88");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.remote.bVendorId) == 41, "remote vendor");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.remote.bProductId) == 49, "remote product");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.remote.bSerialNumber) == 69, "serial 69");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.remote.bBus) == 101, "bus 101");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, area.remote.bLun) == 103, "lun 103");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, dwFcHostObject) == 112, "offset 112");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, dwValid) == 116, "valid offset");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, dwFibreHost) == 120, "fibre-host offset");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, dwOwner) == 124, "owner offset");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, bCarried128) == 128, "offset 128");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, dwInfoMgrObject) == 136, "object offset");
YSKA_STATIC_ASSERT(offsetof(ControllerContext, dwCallTable) == 144, "call-table offset");
YSKA_STATIC_ASSERT(sizeof(SCSIRETURNINFO) == 10, "SCSIRETURNINFO size");
YSKA_STATIC_ASSERT(offsetof(SCSIRETURNINFO, bASC) == 8, "ASC offset");
YSKA_STATIC_ASSERT(sizeof(SCSI_INQUIRY_RECORD) == 56, "inquiry record size");
YSKA_STATIC_ASSERT(offsetof(SCSI_INQUIRY_RECORD, bInquiry36) == 36, "inquiry 36");
YSKA_STATIC_ASSERT(sizeof(SPECIAL_INQUIRY_RECORD) == 113, "special inquiry record size");
YSKA_STATIC_ASSERT(offsetof(SPECIAL_INQUIRY_RECORD, bThirdVendorId) == 25, "third vendor");
YSKA_STATIC_ASSERT(offsetof(SPECIAL_INQUIRY_RECORD, bSecondData) == 49, "second data");
YSKA_STATIC_ASSERT(sizeof(ACL_ENTRY) == 17, "ACL_ENTRY size");
YSKA_STATIC_ASSERT(sizeof(VLP2_ACLENTRY) == 49, "VLP2_ACLENTRY size");
YSKA_STATIC_ASSERT(sizeof(HOST_MODE_ENTRY) == 17, "HOST_MODE_ENTRY size");
YSKA_STATIC_ASSERT(sizeof(HOST_MODE_ATTRIBUTE) == 34, "HOST_MODE_ATTRIBUTE size");
YSKA_STATIC_ASSERT(offsetof(HOST_MODE_ATTRIBUTE, dwValue) == 26, "attribute value offset");
YSKA_STATIC_ASSERT(offsetof(HOST_MODE_ATTRIBUTE, bFlags) == 30, "attribute flag offset");
#undef YSKA_STATIC_ASSERT

#endif
