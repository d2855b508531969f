/* Requests of the vxa driver of the older array controllers, as the older array plug-in and the
 * simulated controllers use them.
 *
 * Nodes: "/dev/vxa/c%dd0" per controller (control node) and "/dev/vxa/c%dd%d" per logical drive.
 *
 * Records are little-endian. The records that carry addresses (the scatter entries of vxa_ioctl_t,
 * the buffer and parameter addresses of vxa_big_ioctl_t) keep their field order with native
 * pointers: on x86-64 vxa_ioctl_t is 1,560 bytes with `c` at 532 and vxa_big_ioctl_t 40 bytes
 * (1,296 with `c` at 272, and 28, with 4-byte pointers). The request numbers are plain constants
 * that encode no size.
 */
#ifndef ZRV_PLUGINS_VXA_IOCTL_H
#define ZRV_PLUGINS_VXA_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VXA_NODE_FORMAT "/dev/vxa/c%dd%d"
#define VXA_MAX_CONTROLLERS 32
#define VXA_MAX_LOGICAL_NODES 16
#define VXA_DATA_SIZE 1024
#define VXA_SG_ENTRIES 32

#define VXAPASSTHRU 0x28282929u
#define VXADRIVERVERSION 0x31313232u
#define VXAGETPCIINFO 0x32323333u
#define VXADEREGDISK 0x33333434u
#define VXAREGNEWDISK 0x34343535u
#define VXAGETLOGINFO 0x35353636u
#define VXABIGPASSTHRU 0x36363535u

/* Driver version word: major bits 31-16, minor 15-8, sub-minor 7-0. */
#define VXA_VERSION(major, minor, sub) (((uint32_t)(major) << 16) | ((minor) << 8) | (sub))

/* Transfer types of vxa_big_ioctl_t. */
#define VXA_XFER_FROM_DEVICE 1
#define VXA_XFER_TO_DEVICE 2

typedef struct vxa_pci_info_struct {
  uint8_t bus;
  uint8_t dev_fn;
  uint32_t board_id;
} vxa_pci_info_struct;

typedef struct vxaLogvolInfo_struct {
  int32_t LogVolID;
  int32_t num_opens;
  int32_t num_parts;
} vxaLogvolInfo_struct;

typedef struct vxa_sg_t {
  void *addr;
  uint32_t size;
} vxa_sg_t;

typedef struct vxa_ioctl_t {
  uint8_t cmd;   /* controller command code */
  uint8_t rcode; /* the controller's return code, read after the call */
  uint8_t unit;  /* logical unit with bit 7 set */
  uint32_t blk;  /* block or drive number */
  uint16_t blk_cnt;
  vxa_sg_t sg[VXA_SG_ENTRIES]; /* command 0x70 only: the data by address */
  int32_t sg_cnt;
  uint8_t c[VXA_DATA_SIZE];    /* the command's data, both ways */
} vxa_ioctl_t;

/* SCSI parameter record (the driver's scsi_param_t), 46 bytes, packed. */
typedef struct __attribute__((packed)) ScsiParams {
  uint8_t bSCSITargetId;
  uint8_t bSCSIBus;
  uint8_t bSCSILun;
  uint32_t dwTimeOutValue;
  uint32_t dwSCSIFlags;
  uint8_t bDeviceStatusByte;
  uint8_t bMachineError;
  uint8_t bCDBLength;
  uint8_t bSense_err_code;
  uint8_t bSense_key;
  uint32_t dwSense_info;
  uint8_t bSense_code;
  uint8_t bSense_qualifier;
  uint32_t dwResidual_bytes;
  uint8_t abReserved[4];
  uint8_t abCdb[16];
} ScsiParams;

typedef struct vxa_big_ioctl_t {
  uint8_t cmd;
  uint8_t rcode;
  uint8_t unit;
  uint32_t blk;
  uint16_t blk_cnt;
  uint8_t xfer_type; /* VXA_XFER_* */
  uint8_t *buff;
  uint32_t buff_size;
  uint32_t buff_malloc_size; /* data length + 1, at most 0xFFFF */
  ScsiParams *scsi_param;
} vxa_big_ioctl_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define VXA_STATIC_ASSERT static_assert
#else
#define VXA_STATIC_ASSERT _Static_assert
#endif
VXA_STATIC_ASSERT(sizeof(void *) == 8, "native x86-64 layout");
VXA_STATIC_ASSERT(sizeof(vxa_pci_info_struct) == 8, "pci info size");
VXA_STATIC_ASSERT(sizeof(vxaLogvolInfo_struct) == 12, "logical volume info size");
VXA_STATIC_ASSERT(offsetof(vxa_ioctl_t, blk) == 4, "blk offset");
VXA_STATIC_ASSERT(offsetof(vxa_ioctl_t, blk_cnt) == 8, "blk_cnt offset");
/* With 4-byte pointers: sg at 12, sg_cnt at 268, c at 272, 1,296 bytes. */
VXA_STATIC_ASSERT(offsetof(vxa_ioctl_t, sg) == 16, "sg offset");
VXA_STATIC_ASSERT(offsetof(vxa_ioctl_t, sg_cnt) == 16 + 32 * 16, "sg_cnt offset");
VXA_STATIC_ASSERT(offsetof(vxa_ioctl_t, c) == 532, "c offset");
VXA_STATIC_ASSERT(sizeof(vxa_ioctl_t) == 1560, "vxa_ioctl_t size");
VXA_STATIC_ASSERT(sizeof(ScsiParams) == 46, "ScsiParams size");
VXA_STATIC_ASSERT(offsetof(ScsiParams, bCDBLength) == 13, "CDB length offset");
VXA_STATIC_ASSERT(offsetof(ScsiParams, dwResidual_bytes) == 22, "residual offset");
VXA_STATIC_ASSERT(offsetof(ScsiParams, abCdb) == 30, "CDB offset");
/* With 4-byte pointers: buff at 12, scsi_param at 24, 28 bytes. */
VXA_STATIC_ASSERT(offsetof(vxa_big_ioctl_t, xfer_type) == 10, "xfer_type offset");
VXA_STATIC_ASSERT(offsetof(vxa_big_ioctl_t, buff) == 16, "buff offset");
VXA_STATIC_ASSERT(offsetof(vxa_big_ioctl_t, buff_size) == 24, "buff_size offset");
VXA_STATIC_ASSERT(offsetof(vxa_big_ioctl_t, scsi_param) == 32, "scsi_param offset");
VXA_STATIC_ASSERT(sizeof(vxa_big_ioctl_t) == 40, "vxa_big_ioctl_t size");
#undef VXA_STATIC_ASSERT

#endif
