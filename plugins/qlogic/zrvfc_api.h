/* The fibre-channel adapter API of the QLogic plug-in (ZRVFC_, in the style of the Common HBA
 * API): loads the access core, counts, names, opens and closes adapters, answers adapter, port and
 * discovered-port attributes, and sends one SCSI command to a remote port as an FCP
 * command/response pair. Adapter handles are the descriptors of the opened driver nodes. */
#ifndef ZRV_PLUGINS_ZRVFC_API_H
#define ZRV_PLUGINS_ZRVFC_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the C types, status codes and entry points through which a host program uses the
   adapters. A caller either links to the functions or has ZRVFC_RegisterLibrary fill a table of
   pointers, then opens an adapter by the name obtained for its index and passes the resulting
   handle to the attribute queries. The records cross a binary boundary, so their sizes and offsets
   are fixed and checked at compile time for C++ users. A handle of 0 means that the open failed. */
typedef uint32_t ZRVFC_HANDLE;
typedef uint32_t ZRVFC_STATUS;

/* ZRVFC_LoadLibrary can also answer 2, which has no name here, so callers should compare with
   ZRVFC_STATUS_OK rather than list the failures. */
#define ZRVFC_STATUS_OK 0
#define ZRVFC_STATUS_ERROR 1
#define ZRVFC_STATUS_ERROR_INVALID_HANDLE 3
#define ZRVFC_STATUS_ERROR_ARG 4
#define ZRVFC_STATUS_ERROR_ILLEGAL_INDEX 6

#define ZRVFC_PORTTYPE_NPORT 5
#define ZRVFC_PORTTYPE_NLPORT 6
/* These are the API's own numbers, not the driver's: driver states 0, 1 and 2 are translated to 2,
   3 and 6, and others to 1. */
#define ZRVFC_PORTSTATE_UNKNOWN 1
#define ZRVFC_PORTSTATE_ONLINE 2
#define ZRVFC_PORTSTATE_OFFLINE 3
#define ZRVFC_PORTSTATE_LINKDOWN 6

typedef struct ZRVFC_WWN {
  uint8_t wwn[8];
} ZRVFC_WWN;

/* Filled by ZRVFC_GetAdapterAttributes, which clears it first, so a text that could not be read is
   empty. The order and size of the fields are part of the binary interface. */
typedef struct ZRVFC_ADAPTERATTRIBUTES {
  char Manufacturer[64];
  char SerialNumber[64];
  char Model[256];
  char ModelDescription[256];
  ZRVFC_WWN NodeWWN;
  char NodeSymbolicName[256];
  char HardwareVersion[256];
  char DriverVersion[256];
  char OptionROMVersion[256];
  char FirmwareVersion[256];
  uint32_t VendorSpecificID;
  uint32_t NumberOfPorts;
  char DriverName[256];
  uint32_t SubsystemID;
  uint8_t BusID;
  uint8_t DevFuncID;
  /* Brings the record from 2198 to 2200 bytes, a multiple of four. */
  uint8_t Reserved[2];
} ZRVFC_ADAPTERATTRIBUTES;

/* Shared by the local and the discovered port queries. PortSupportedClassofService,
   PortSymbolicName and FabricName stay zero in both, and the discovered port query also leaves the
   FC-4 arrays, OSDeviceName, PortSupportedSpeed and NumberofDiscoveredPorts at zero. */
typedef struct ZRVFC_PORTATTRIBUTES {
  ZRVFC_WWN NodeWWN;
  ZRVFC_WWN PortWWN;
  uint32_t PortFcId;
  uint32_t PortType;
  uint32_t PortState;
  uint32_t PortSupportedClassofService;
  uint8_t PortSupportedFc4Types[32];
  uint8_t PortActiveFc4Types[32];
  char PortSymbolicName[256];
  char OSDeviceName[256];
  uint32_t PortSupportedSpeed;
  uint32_t PortSpeed;
  uint32_t PortMaxFrameSize;
  ZRVFC_WWN FabricName;
  uint32_t NumberofDiscoveredPorts;
} ZRVFC_PORTATTRIBUTES;

/* The CDB is sent as 16 bytes whatever the command's own length, so unused bytes should be zero.
   fcpDl is the transfer length handed to the driver. */
typedef struct FCP_CMD {
  uint32_t FcpLunHigh;
  uint32_t FcpLunLow;
  uint8_t FcpCntl[4];
  uint8_t FcpCdb[16];
  uint32_t fcpDl;
} FCP_CMD;

/* Cleared once the command has been tried, so rspResid and rspResponseLen read as zero.
   rspSenseLen counts the valid bytes of snsInfo and is meaningful when FCP_RSP_SENSE_VALID is set
   in byte 2 of rspStatus. */
typedef struct FCP_RSP {
  uint8_t reserved[8];
  uint8_t rspStatus[4]; /* byte 2 flags, byte 3 SCSI status */
  uint32_t rspResid;
  uint32_t rspSenseLen;
  uint32_t rspResponseLen;
  uint8_t rspInfo[8];
  uint8_t snsInfo[128];
} FCP_RSP;

#define FCP_RSP_SENSE_VALID 0x02u

extern char Telso_Version[80];

typedef uint32_t (*ZRVFC_GetVersionFunc)(void);
typedef ZRVFC_STATUS (*ZRVFC_LoadLibraryFunc)(void);
typedef ZRVFC_STATUS (*ZRVFC_FreeLibraryFunc)(void);
typedef uint32_t (*ZRVFC_GetNumberOfAdaptersFunc)(void);
typedef ZRVFC_STATUS (*ZRVFC_GetAdapterNameFunc)(uint32_t, char *);
typedef ZRVFC_HANDLE (*ZRVFC_OpenAdapterFunc)(char *);
typedef void (*ZRVFC_CloseAdapterFunc)(ZRVFC_HANDLE);
typedef ZRVFC_STATUS (*ZRVFC_GetAdapterAttributesFunc)(ZRVFC_HANDLE, ZRVFC_ADAPTERATTRIBUTES *);
typedef ZRVFC_STATUS (*ZRVFC_GetAdapterPortAttributesFunc)(ZRVFC_HANDLE, uint32_t,
                                                           ZRVFC_PORTATTRIBUTES *);
typedef ZRVFC_STATUS (*ZRVFC_GetDiscoveredPortAttributesFunc)(ZRVFC_HANDLE, uint32_t, uint32_t,
                                                              ZRVFC_PORTATTRIBUTES *);

/* Callers reach the functions by position, so the order of the members must not change. */
typedef struct ZRVFC_ENTRYPOINTS {
  ZRVFC_GetVersionFunc GetVersionHandler;
  ZRVFC_LoadLibraryFunc LoadLibraryHandler;
  ZRVFC_FreeLibraryFunc FreeLibraryHandler;
  ZRVFC_GetNumberOfAdaptersFunc GetNumberOfAdaptersHandler;
  ZRVFC_GetAdapterNameFunc GetAdapterNameHandler;
  ZRVFC_OpenAdapterFunc OpenAdapterHandler;
  ZRVFC_CloseAdapterFunc CloseAdapterHandler;
  ZRVFC_GetAdapterAttributesFunc GetAdapterAttributesHandler;
  ZRVFC_GetAdapterPortAttributesFunc GetAdapterPortAttributesHandler;
  ZRVFC_GetDiscoveredPortAttributesFunc GetDiscoveredPortAttributesHandler;
} ZRVFC_ENTRYPOINTS;

ZRVFC_STATUS ZRVFC_RegisterLibrary(ZRVFC_ENTRYPOINTS *table);
uint32_t ZRVFC_GetVersion(void);
ZRVFC_STATUS ZRVFC_LoadLibrary(void);
ZRVFC_STATUS ZRVFC_FreeLibrary(void);
uint32_t ZRVFC_GetNumberOfAdapters(void);
/* The name is written without a length limit: the buffer must hold "qlogic-", up to 16 model
   characters, a dash, the index and the terminator. */
ZRVFC_STATUS ZRVFC_GetAdapterName(uint32_t index, char *name);
ZRVFC_HANDLE ZRVFC_OpenAdapter(char *name);
void ZRVFC_CloseAdapter(ZRVFC_HANDLE handle);
ZRVFC_STATUS ZRVFC_GetAdapterAttributes(ZRVFC_HANDLE handle, ZRVFC_ADAPTERATTRIBUTES *attributes);
ZRVFC_STATUS ZRVFC_GetAdapterPortAttributes(ZRVFC_HANDLE handle, uint32_t port,
                                            ZRVFC_PORTATTRIBUTES *attributes);
ZRVFC_STATUS ZRVFC_GetDiscoveredPortAttributes(ZRVFC_HANDLE handle, uint32_t port, uint32_t index,
                                               ZRVFC_PORTATTRIBUTES *attributes);
/* data must have room for command->fcpDl bytes. data_length is output only: the driver's response
   length on success, 0 after a failed send, and untouched when the handle or the direction is
   refused. */
ZRVFC_STATUS ZRVFC_SendScsiCommand(ZRVFC_HANDLE handle, ZRVFC_WWN port, FCP_CMD *command,
                                   void *data, uint32_t *data_length, FCP_RSP *response);
/* 1 for a handle no instance holds (or below 1), else 0 with the instance; tells a driver without
 * per-header selection the instance when the handle was not the last one used. */
int check_handle(ZRVFC_HANDLE handle, int *inst);

#ifdef __cplusplus
}

/* The four leading texts take 64 + 64 + 256 + 256 = 640 bytes; the 8-byte name and five texts of
   256 then lead to 1928. */
static_assert(sizeof(ZRVFC_ADAPTERATTRIBUTES) == 2200 &&
                  offsetof(ZRVFC_ADAPTERATTRIBUTES, NodeWWN) == 640 &&
                  offsetof(ZRVFC_ADAPTERATTRIBUTES, VendorSpecificID) == 1928 &&
                  offsetof(ZRVFC_ADAPTERATTRIBUTES, DriverName) == 1936 &&
                  offsetof(ZRVFC_ADAPTERATTRIBUTES, SubsystemID) == 2192 &&
                  offsetof(ZRVFC_ADAPTERATTRIBUTES, BusID) == 2196 &&
                  offsetof(ZRVFC_ADAPTERATTRIBUTES, DevFuncID) == 2197,
              "adapter attributes");
/* Two 8-byte names end at 16, four words at 32, the two 32-byte arrays at 96 and the symbolic name
   at 352. */
static_assert(sizeof(ZRVFC_PORTATTRIBUTES) == 632 &&
                  offsetof(ZRVFC_PORTATTRIBUTES, PortFcId) == 16 &&
                  offsetof(ZRVFC_PORTATTRIBUTES, PortSupportedFc4Types) == 32 &&
                  offsetof(ZRVFC_PORTATTRIBUTES, OSDeviceName) == 352 &&
                  offsetof(ZRVFC_PORTATTRIBUTES, PortSupportedSpeed) == 608 &&
                  offsetof(ZRVFC_PORTATTRIBUTES, FabricName) == 620 &&
                  offsetof(ZRVFC_PORTATTRIBUTES, NumberofDiscoveredPorts) == 628,
              "port attributes");
static_assert(sizeof(FCP_CMD) == 32 && offsetof(FCP_CMD, fcpDl) == 28, "FCP_CMD");
static_assert(sizeof(FCP_RSP) == 160 && offsetof(FCP_RSP, rspSenseLen) == 16 &&
                  offsetof(FCP_RSP, snsInfo) == 32,
              "FCP_RSP");
#endif

#endif
