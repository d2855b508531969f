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
  DFC_GET_NODE_INFO = 40,
  DFC_GET_CT_INFO = 46,
  DFC_GET_BOARD_INFO = 29,
  DFC_SET_ENV = 30,
  DFC_GET_ADAPTER_PORT_ATTRIBUTES = 52,
  DFC_GET_PORT_STATISTICS = 53,
  DFC_GET_PORT_ATTRIBUTES_BY_WWN = 55,
  DFC_SEND_SCSI = 64,
  DFC_SEND_FCP = 72,
  DFC_EVENT_WAIT = 73,
  DFC_EVENT_FETCH = 74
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
}
#endif

#endif
