/* The external ioctl interface of the QLogic adapter drivers (qla2x00, qla2200, qla2300) as their
 * HbaApiNode proc nodes take it: the header of every call, the ioctl codes and subcodes, and the
 * records the drivers answer with. Both the plug-in's access core and the simulated adapters use
 * this one header.
 *
 * Records without addresses keep their exact sizes and offsets. The call header carries the
 * request and response addresses at native width: it keeps its field order, so on x86-64 the two
 * addresses lie at 32 and 40 and the header is 80 bytes (68 with 4-byte pointers). The ioctl codes
 * encode the width of the header's address in their size field (_IOWR('y', nr, size_t)), so they
 * follow it too: 0xC00879xx here, 0xC00479xx with 4-byte pointers.
 */
#ifndef ZRV_PLUGINS_QLAPI_IOCTL_H
#define ZRV_PLUGINS_QLAPI_IOCTL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QL_IOCTL_TYPE 'y'
#define QL_IOCTL(nr) _IOWR(QL_IOCTL_TYPE, (nr), size_t)

#define QL_IOCTL_QUERY QL_IOCTL(0x00)
#define QL_IOCTL_CT_PASSTHRU QL_IOCTL(0x01)
#define QL_IOCTL_AEN_REG QL_IOCTL(0x02)
#define QL_IOCTL_AEN_GET QL_IOCTL(0x03)
#define QL_IOCTL_SCSI_PASSTHRU QL_IOCTL(0x05)
#define QL_IOCTL_STATISTICS QL_IOCTL(0x06)
#define QL_IOCTL_READ_NVRAM QL_IOCTL(0x0C)
#define QL_IOCTL_ELS_PASSTHRU QL_IOCTL(0x30)
#define QL_IOCTL_LUN_DATA_LIST QL_IOCTL(0xCE)
#define QL_IOCTL_DRIVER_SPECIFICS QL_IOCTL(0xFC)
#define QL_IOCTL_WWPN_TO_SCSIADDR QL_IOCTL(0xFD)
#define QL_IOCTL_SET_INSTANCE QL_IOCTL(0xFE)
#define QL_IOCTL_START QL_IOCTL(0xFF)

/* Query subcodes. */
#define QL_SC_QUERY_HBA_NODE 1
#define QL_SC_QUERY_HBA_PORT 2
#define QL_SC_QUERY_DISC_PORT 3
#define QL_SC_QUERY_DISC_TGT 4
#define QL_SC_QUERY_CHIP 8
/* SCSI pass-through subcodes. */
#define QL_SC_SCSI_BY_ADDRESS 0
#define QL_SC_SCSI_BY_FIBRE 2
/* Statistics subcodes. */
#define QL_SC_STAT_ADAPTER 3
#define QL_SC_STAT_PORT 112

/* Header statuses. 0, 7 (short answer) and 8 (long answer) are success; 15 returns a SCSI status
 * in the low byte of DetailStatus, whose bit 0x02 then marks valid sense data. The others are
 * this system's choice. */
#define QL_STATUS_OK 0
#define QL_STATUS_ERROR 1
#define QL_STATUS_INVALID_PARAM 6
#define QL_STATUS_DATA_UNDERRUN 7
#define QL_STATUS_DATA_OVERRUN 8
#define QL_STATUS_DEV_NOT_FOUND 9
#define QL_STATUS_UNSUPPORTED_SUBCODE 12
#define QL_STATUS_SCSI_STATUS 15
#define QL_DETAIL_SENSE_VALID 0x02u

#define QL_SIGNATURE "QLOG"
#define QL_ADDR_MODE 1
#define QL_VERSION 5
#define QL_VENDOR_DATA 2

/* Pass-through directions and destination types. */
#define QL_DIR_DATA_IN 1
#define QL_DIR_DATA_OUT 2
#define QL_DEST_BY_PORT_NAME 2

typedef struct EXT_IOCTL {
  uint8_t Signature[4];
  uint16_t AddrMode;
  uint16_t Version;
  uint16_t SubCode;
  uint16_t Instance;
  uint32_t Status;
  uint32_t DetailStatus;
  uint32_t Reserved1;
  uint32_t RequestLen;
  uint32_t ResponseLen;
  void *RequestAdr;
  void *ResponseAdr;
  uint16_t HbaSelect;
  uint16_t VendorSpecificStatus[11];
  uint32_t VendorSpecificData;
} EXT_IOCTL;

typedef struct EXT_HBA_NODE {
  uint8_t WWNN[8];
  uint8_t Manufacturer[128];
  uint8_t Model[128];
  uint8_t SerialNum[4];
  uint8_t DriverVersion[128];
  uint8_t FWVersion[128];
  uint8_t OptRomVersion[128];
  uint16_t PortCount;
  uint16_t InterfaceType;
  uint32_t DriverAttr;
  uint32_t FWAttr;
  uint8_t Reserved[32];
} EXT_HBA_NODE;

typedef struct EXT_HBA_PORT {
  uint8_t WWPN[8];
  uint8_t Id[4];
  uint16_t Type;
  uint16_t State;
  uint16_t Mode;
  uint16_t DiscPortCount;
  uint16_t DiscPortNameType;
  uint16_t DiscTargetCount;
  uint16_t Bus;
  uint16_t Target;
  uint16_t Lun;
  uint8_t PortSupportedFC4Types;
  uint8_t PortActiveFC4Types;
  uint8_t FabricName[8];
  uint8_t PortSupportedSpeed;
  uint8_t PortSpeed;
  uint16_t Unused;
  uint8_t Reserved[12];
} EXT_HBA_PORT;

/* EXT_DISC_PORT Type bit: a device on the fabric (no loop id to translate). */
#define QL_DISC_TYPE_FABRIC 0x08u

typedef struct EXT_DISC_PORT {
  uint8_t WWNN[8];
  uint8_t WWPN[8];
  uint8_t Id[4];
  uint16_t Type;
  uint16_t Status;
  uint16_t Bus;
  uint16_t TargetId;
  uint8_t Local;
  uint8_t Reserved0;
  uint16_t LoopID;
  uint8_t Reserved[28];
} EXT_DISC_PORT;

typedef struct EXT_DISC_TARGET {
  uint8_t WWNN[8];
  uint8_t WWPN[8];
  uint8_t Id[4];
  uint16_t Type;
  uint16_t Status;
  uint16_t Bus;
  uint16_t TargetId;
  uint16_t LunCount;
  uint8_t Local;
  uint8_t Reserved0;
  uint16_t LoopID;
  uint8_t Reserved[26];
} EXT_DISC_TARGET;

typedef struct EXT_CHIP {
  uint16_t VendorId;
  uint16_t DeviceId;
  uint16_t SubVendorId;
  uint16_t SubSystemId;
  uint16_t PciBusNumber;
  uint16_t PciSlotNumber;
  uint32_t IoAddr;
  uint32_t IoAddrLen;
  uint32_t MemAddr;
  uint32_t MemAddrLen;
  uint16_t ChipType;
  uint16_t InterruptLevel;
  uint16_t OutMbx[8];
  uint16_t PciDevFunc;
  uint8_t Reserved[30];
} EXT_CHIP;

/* The pass-through record. Its 16-byte target address takes two forms. */
typedef struct EXT_SCSI_ADDR {
  uint16_t Bus;
  uint16_t Target;
  uint16_t Lun;
  uint8_t Padding[10];
} EXT_SCSI_ADDR;

typedef struct EXT_FC_ADDR {
  uint8_t Name[8];
  uint16_t Type;
  uint16_t Lun;
  uint8_t Padding[4];
} EXT_FC_ADDR;

typedef struct EXT_SCSI_PASSTHRU {
  union {
    EXT_SCSI_ADDR ScsiAddr;
    EXT_FC_ADDR FCScsiAddr;
  } Target;
  uint8_t Direction;
  uint8_t CdbLength;
  uint8_t Cdb[16];
  uint8_t Reserved0[2];
  uint8_t Reserved[56];
  uint16_t Reserved2;
  uint16_t SenseLength;
  uint8_t SenseData[256];
} EXT_SCSI_PASSTHRU;
typedef EXT_SCSI_PASSTHRU EXT_FC_SCSI_PASSTHRU;

#define QL_DRIVER_SPECIFICS_SIZE 64
#define QL_STATISTICS_SIZE 112
#define QL_NVRAM_SIZE 256
#define QL_NVRAM_HW_VERSION 112
#define QL_LUN_DATA_REQUEST_SIZE 32
#define QL_SCSIADDR_ANSWER_SIZE 16

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define QL_STATIC_ASSERT static_assert
#else
#define QL_STATIC_ASSERT _Static_assert
#endif
QL_STATIC_ASSERT(sizeof(void *) == 8, "native x86-64 layout");
QL_STATIC_ASSERT(offsetof(EXT_IOCTL, Status) == 12 && offsetof(EXT_IOCTL, DetailStatus) == 16 &&
                     offsetof(EXT_IOCTL, RequestLen) == 24 && offsetof(EXT_IOCTL, ResponseLen) == 28,
                 "header: fixed part");
QL_STATIC_ASSERT(offsetof(EXT_IOCTL, RequestAdr) == 32 && offsetof(EXT_IOCTL, ResponseAdr) == 40 &&
                     offsetof(EXT_IOCTL, HbaSelect) == 48 &&
                     offsetof(EXT_IOCTL, VendorSpecificData) == 72,
                 "header: addresses at native width (36, 40 and 64 with 4-byte pointers)");
QL_STATIC_ASSERT(sizeof(EXT_IOCTL) == 80, "header: 80 bytes (68 with 4-byte pointers)");
QL_STATIC_ASSERT(QL_IOCTL_START == 0xC00879FFul, "start (0xC00479FF with 4-byte pointers)");
QL_STATIC_ASSERT(QL_IOCTL_QUERY == 0xC0087900ul, "query (0xC0047900 with 4-byte pointers)");
QL_STATIC_ASSERT(sizeof(EXT_HBA_NODE) == 696 && offsetof(EXT_HBA_NODE, SerialNum) == 264 &&
                     offsetof(EXT_HBA_NODE, DriverVersion) == 268 &&
                     offsetof(EXT_HBA_NODE, OptRomVersion) == 524 &&
                     offsetof(EXT_HBA_NODE, PortCount) == 652 &&
                     offsetof(EXT_HBA_NODE, DriverAttr) == 656,
                 "EXT_HBA_NODE");
QL_STATIC_ASSERT(sizeof(EXT_HBA_PORT) == 56 && offsetof(EXT_HBA_PORT, State) == 14 &&
                     offsetof(EXT_HBA_PORT, DiscPortCount) == 18 &&
                     offsetof(EXT_HBA_PORT, PortSupportedFC4Types) == 30 &&
                     offsetof(EXT_HBA_PORT, FabricName) == 32 &&
                     offsetof(EXT_HBA_PORT, PortSpeed) == 41,
                 "EXT_HBA_PORT");
QL_STATIC_ASSERT(sizeof(EXT_DISC_PORT) == 60 && offsetof(EXT_DISC_PORT, Id) == 16 &&
                     offsetof(EXT_DISC_PORT, Type) == 20 && offsetof(EXT_DISC_PORT, TargetId) == 26 &&
                     offsetof(EXT_DISC_PORT, Local) == 28 && offsetof(EXT_DISC_PORT, LoopID) == 30,
                 "EXT_DISC_PORT");
QL_STATIC_ASSERT(sizeof(EXT_DISC_TARGET) == 60 && offsetof(EXT_DISC_TARGET, LunCount) == 28 &&
                     offsetof(EXT_DISC_TARGET, Local) == 30 &&
                     offsetof(EXT_DISC_TARGET, LoopID) == 32,
                 "EXT_DISC_TARGET");
QL_STATIC_ASSERT(sizeof(EXT_CHIP) == 80 && offsetof(EXT_CHIP, IoAddr) == 12 &&
                     offsetof(EXT_CHIP, ChipType) == 28 && offsetof(EXT_CHIP, OutMbx) == 32 &&
                     offsetof(EXT_CHIP, PciDevFunc) == 48,
                 "EXT_CHIP");
QL_STATIC_ASSERT(sizeof(EXT_SCSI_PASSTHRU) == 352 && offsetof(EXT_SCSI_PASSTHRU, Direction) == 16 &&
                     offsetof(EXT_SCSI_PASSTHRU, Cdb) == 18 &&
                     offsetof(EXT_SCSI_PASSTHRU, Reserved) == 36 &&
                     offsetof(EXT_SCSI_PASSTHRU, SenseLength) == 94 &&
                     offsetof(EXT_SCSI_PASSTHRU, SenseData) == 96,
                 "EXT_SCSI_PASSTHRU");
QL_STATIC_ASSERT(offsetof(EXT_FC_ADDR, Type) == 8 && offsetof(EXT_FC_ADDR, Lun) == 10 &&
                     sizeof(EXT_FC_ADDR) == 16 && sizeof(EXT_SCSI_ADDR) == 16,
                 "pass-through target address");
#undef QL_STATIC_ASSERT

#endif
