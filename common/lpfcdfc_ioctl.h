/* The lpfcdfc diagnostic driver's records: the command record handed over with ioctl request 1,
 * its 48-byte input block, and the records the driver answers with.
 *
 * Records without addresses keep their exact sizes and offsets. The command record and the input
 * block carry addresses at native width: the command record keeps its field order (40 bytes on
 * x86-64); the input block keeps its 48 bytes, the first and second arguments at 12 and 20 (eight
 * bytes each), the third at 28 (eight bytes), so the fourth and fifth lie at 36 and 40.
 */
#ifndef ZRV_PLUGINS_LPFCDFC_IOCTL_H
#define ZRV_PLUGINS_LPFCDFC_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LPFCDFC_IOCTL 1u
#define LPFCDFC_BOARDS 16
#define LPFCDFC_MAX_NODES 512
#define LPFCDFC_NODE_ARRAY_CONTROLLER 0x40u

/* Command codes. */
enum {
  DFC_WRITE_PCI_CFG = 2,
  DFC_READ_PCI_CFG = 7,
  DFC_READ_MEM = 16,
  DFC_ISSUE_MBOX = 21,
  DFC_WRITE_MEM = 26,
  DFC_WRITE_CTL_REG = 27,
  DFC_READ_CTL_REG = 28,
  DFC_GET_NODE_INFO = 40,
  DFC_GET_CT_INFO = 46,
  DFC_GET_BOARD_INFO = 29,
  DFC_SET_ENV = 30,
  DFC_GET_LINK_INFO = 38,
  DFC_GET_IO_INFO = 39,
  DFC_GET_CFG_PARAM = 41,
  DFC_SET_CFG_PARAM = 42,
  DFC_WRITE_FLASH = 47,
  DFC_READ_FLASH = 48,
  DFC_GET_ADAPTER_ATTRIBUTES = 51,
  DFC_GET_ADAPTER_PORT_ATTRIBUTES = 52,
  DFC_GET_PORT_STATISTICS = 53,
  DFC_GET_DISCOVERED_PORT_ATTRIBUTES = 54,
  DFC_GET_PORT_ATTRIBUTES_BY_WWN = 55,
  DFC_GET_PORT_ATTRIBUTES_BY_INDEX = 56,
  DFC_GET_FCP_TARGET_MAPPING = 57,
  DFC_GET_FCP_PERSISTENT_BINDING = 58,
  DFC_SET_RNID_MGMT_INFO = 59,
  DFC_GET_RNID_MGMT_INFO = 60,
  DFC_SEND_RNID = 61,
  DFC_GET_EVENT_BUFFER = 62,
  DFC_SEND_SCSI = 64,
  DFC_REFRESH_INFORMATION = 65,
  DFC_SEND_ELS = 66,
  DFC_SEND_FCP = 72,
  DFC_EVENT_WAIT = 73,
  DFC_EVENT_FETCH = 74,
  DFC_SEND_MGMT_COMMAND = 75,
  DFC_SEND_MGMT_RESPONSE = 76
};

#pragma pack(push, 4)
typedef struct dfc_input {
  uint16_t board;
  uint16_t reserved;
  uint16_t size_or_pid; /* event wait: buffer size; event fetch: registering process id */
  uint16_t flag;        /* command flag word; event wait: the watcher's process id */
  uint32_t reserved2;
  uint64_t arg1; /* offset 12 */
  uint64_t arg2; /* offset 20 */
  uint64_t arg3; /* offset 28 */
  uint32_t arg4; /* offset 36 */
  uint32_t arg5; /* offset 40 */
  uint32_t reserved3;
} dfc_input;
#pragma pack(pop)

typedef struct dfc_cmd {
  uint32_t reserved;
  dfc_input *input;
  uint32_t reserved2;
  void *data;
  uint16_t command;
  uint16_t input_size;
  uint32_t answer_size;
} dfc_cmd;

typedef struct BRDINFO {
  uint32_t a_mem_hi, a_mem_low, a_flash_hi, a_flash_low, a_ctlreg_hi, a_ctlreg_low, a_intrlvl,
      a_pci, a_busid, a_devid, a_ddi, a_onmask, a_offmask;
  uint8_t a_drvrid[16];
  uint8_t a_fwname[32];
} BRDINFO;

typedef struct NODEINFO {
  uint16_t a_flag;
  uint16_t a_state;
  uint32_t a_did;
  uint8_t a_wwpn[8];
  uint8_t a_wwnn[8];
  uint32_t a_targetid;
} NODEINFO;

/* Link state of a board (168 bytes). */
typedef struct LINKINFO {
  uint32_t a_linkEventTag, a_linkUp, a_linkDown, a_linkMulti, a_DID;
  uint8_t a_topology, a_linkState, a_alpa, a_alpaCnt;
  uint8_t a_alpaMap[128];
  uint8_t a_wwpName[8];
  uint8_t a_wwnName[8];
} LINKINFO;

/* Traffic counters of a board (100 bytes). */
typedef struct IOINFO {
  uint32_t a_mbxCmd, a_mboxCmpl, a_mboxErr, a_iocbCmd, a_iocbRsp, a_adapterIntr, a_fcpCmd,
      a_fcpCmpl, a_fcpErr, a_seqXmit, a_seqRcv, a_bcastXmit, a_bcastRcv, a_elsXmit, a_elsRcv,
      a_RSCNRcv, a_seqXmitErr, a_elsXmitErr, a_elsBufPost, a_ipBufPost, a_cnt1, a_cnt2, a_cnt3,
      a_cnt4;
  uint8_t a_pratio, a_rratio, a_pcnt, a_rcnt;
} IOINFO;

/* One configuration parameter of the driver (132 bytes); GetCfgParam reads 64 of them. */
typedef struct CFGPARAM {
  char a_string[32];
  uint32_t a_low, a_hi, a_default, a_current;
  uint16_t a_flag, a_changestate;
  char a_help[80];
} CFGPARAM;
#define DFC_CFG_PARAMS 64

/* A mailbox command of the adapter (256 bytes): the command's variant area follows the status. */
typedef struct MAILBOX {
  uint8_t mbxOwner;
  uint8_t mbxCommand;
  uint16_t mbxStatus;
  uint8_t variant[252];
} MAILBOX;

/* The Common HBA API's records as the driver answers them. Adapter attributes (2,192 bytes):
 * the offsets of the fields the simulated driver fills. */
#define HBA_ADAPTERATTRIBUTES_SIZE 2192
#define HBA_ADAPTER_MANUFACTURER 0      /* 64 characters */
#define HBA_ADAPTER_SERIAL 64           /* 64 */
#define HBA_ADAPTER_MODEL 128           /* 256 */
#define HBA_ADAPTER_MODEL_DESCRIPTION 384
#define HBA_ADAPTER_NODE_WWN 640        /* 8 bytes */
#define HBA_ADAPTER_NODE_SYMBOLIC_NAME 648
#define HBA_ADAPTER_HARDWARE_VERSION 904
#define HBA_ADAPTER_DRIVER_VERSION 1160
#define HBA_ADAPTER_OPTION_ROM_VERSION 1416
#define HBA_ADAPTER_FIRMWARE_VERSION 1672
#define HBA_ADAPTER_VENDOR_SPECIFIC_ID 1928 /* u32 */
#define HBA_ADAPTER_NUMBER_OF_PORTS 1932    /* u32 */
#define HBA_ADAPTER_DRIVER_NAME 1936        /* 256 */

/* RNID management information (44 bytes). */
typedef struct HBA_MGMTINFO {
  uint8_t wwn[8];
  uint32_t unittype, PortId, NumberOfAttachedNodes;
  uint16_t IPVersion, UDPPort;
  uint8_t IPAddress[16];
  uint16_t reserved, TopologyDiscoveryFlags;
} HBA_MGMTINFO;

/* One event of the board's event buffer (20 bytes): the event code and four words of its
 * information (for an RSCN the affected port's fibre id first). */
typedef struct HBA_EVENTINFO {
  uint32_t EventCode;
  uint32_t Event[4];
} HBA_EVENTINFO;

/* FCP target mappings and persistent bindings: a 32-bit entry count, then the entries. The
 * driver is handed room for count x 300 (mapping) or count x 308 (binding) bytes, which holds
 * the count and the entries below. An entry names the operating system's SCSI address (device
 * name, bus, target, LUN) and the fibre address it stands for. */
#pragma pack(push, 4)
typedef struct HBA_SCSIID {
  char OSDeviceName[256];
  uint32_t ScsiBusNumber, ScsiTargetNumber, ScsiOSLun;
} HBA_SCSIID;
typedef struct HBA_FCPID {
  uint32_t FcId;
  uint8_t NodeWWN[8];
  uint8_t PortWWN[8];
  uint8_t FcpLun[8]; /* the FCP_LUN bytes as they travel */
} HBA_FCPID;
typedef struct HBA_FCPSCSIENTRY {
  HBA_SCSIID ScsiId;
  HBA_FCPID FcpId;
} HBA_FCPSCSIENTRY;
typedef struct HBA_FCPBINDINGENTRY {
  uint32_t type; /* 0 bound to the fibre id, 1 to the port name, 2 to the node name */
  HBA_SCSIID ScsiId;
  HBA_FCPID FcpId;
} HBA_FCPBINDINGENTRY;
#pragma pack(pop)
#define HBA_FCP_MAPPING_ENTRY_ROOM 300
#define HBA_FCP_BINDING_ENTRY_ROOM 308

/* The fields of the Common HBA API's port attributes read here (the record is 632 bytes). */
#define HBA_PORTATTRIBUTES_SIZE 632
#define HBA_PORT_NODE_WWN 0
#define HBA_PORT_PORT_WWN 8
#define HBA_PORT_FCID 16
#define HBA_PORTSTATISTICS_SIZE 120

/* FCP_CMND information unit. */
typedef struct fcp_cmnd {
  uint8_t lun[8];
  uint8_t cntl[4];
  uint8_t cdb[16];
  uint8_t dl[4]; /* big-endian */
} fcp_cmnd;

#define FCP_RSP_SIZE 160
#define FCP_RSP_STATUS 11     /* SCSI status byte */
#define FCP_RSP_SENSE_LEN 12  /* u32 (little-endian here): sense length */
#define FCP_RSP_SENSE 24      /* sense data */

#ifdef __cplusplus
static_assert(sizeof(dfc_input) == 48, "input block");
static_assert(offsetof(dfc_input, flag) == 6 && offsetof(dfc_input, arg1) == 12 &&
                  offsetof(dfc_input, arg2) == 20 && offsetof(dfc_input, arg3) == 28 &&
                  offsetof(dfc_input, arg4) == 36 && offsetof(dfc_input, arg5) == 40,
              "input block");
static_assert(sizeof(dfc_cmd) == 40 && offsetof(dfc_cmd, input) == 8 &&
                  offsetof(dfc_cmd, data) == 24 && offsetof(dfc_cmd, command) == 32 &&
                  offsetof(dfc_cmd, answer_size) == 36,
              "command record");
static_assert(sizeof(BRDINFO) == 100 && offsetof(BRDINFO, a_busid) == 32 &&
                  offsetof(BRDINFO, a_offmask) == 48 && offsetof(BRDINFO, a_fwname) == 68,
              "board information");
static_assert(sizeof(NODEINFO) == 28 && offsetof(NODEINFO, a_wwpn) == 8 &&
                  offsetof(NODEINFO, a_targetid) == 24,
              "node record");
static_assert(sizeof(fcp_cmnd) == 32, "FCP_CMND");
static_assert(sizeof(LINKINFO) == 168 && offsetof(LINKINFO, a_topology) == 20 &&
                  offsetof(LINKINFO, a_alpaMap) == 24 && offsetof(LINKINFO, a_wwpName) == 152 &&
                  offsetof(LINKINFO, a_wwnName) == 160,
              "link information");
static_assert(sizeof(IOINFO) == 100 && offsetof(IOINFO, a_fcpCmd) == 24 &&
                  offsetof(IOINFO, a_pratio) == 96,
              "traffic counters");
static_assert(sizeof(CFGPARAM) == 132 && offsetof(CFGPARAM, a_low) == 32 &&
                  offsetof(CFGPARAM, a_current) == 44 && offsetof(CFGPARAM, a_flag) == 48 &&
                  offsetof(CFGPARAM, a_changestate) == 50 && offsetof(CFGPARAM, a_help) == 52,
              "configuration parameter");
static_assert(sizeof(MAILBOX) == 256 && offsetof(MAILBOX, mbxCommand) == 1 &&
                  offsetof(MAILBOX, mbxStatus) == 2,
              "mailbox");
static_assert(sizeof(HBA_MGMTINFO) == 44 && offsetof(HBA_MGMTINFO, IPVersion) == 20 &&
                  offsetof(HBA_MGMTINFO, IPAddress) == 24 &&
                  offsetof(HBA_MGMTINFO, TopologyDiscoveryFlags) == 42,
              "RNID management information");
static_assert(sizeof(HBA_EVENTINFO) == 20, "event information");
static_assert(sizeof(HBA_SCSIID) == 268 && sizeof(HBA_FCPID) == 28 &&
                  sizeof(HBA_FCPSCSIENTRY) == 296 && sizeof(HBA_FCPBINDINGENTRY) == 300,
              "FCP mapping entries");
static_assert(4 + sizeof(HBA_FCPSCSIENTRY) <= HBA_FCP_MAPPING_ENTRY_ROOM &&
                  4 + sizeof(HBA_FCPBINDINGENTRY) <= HBA_FCP_BINDING_ENTRY_ROOM,
              "one entry and the count fit the room the driver is handed");
}
#endif

#endif
