/* Requests of the zrvfc fibre host-adapter driver, as the fibre-array agent and the simulated
 * adapters use them.
 *
 * The driver shows its ports as SCSI disk nodes "/dev/sd<letter>" (one node per port; the two
 * ports of one adapter sit on one PCI function) and announces itself by the proc entry
 * "/proc/scsi/zrvfcTS". Every request below is an ioctl on a port's node.
 *
 * Records are little-endian. The vorm pass-through records carry addresses as native pointers
 * (the command block's address in the argument, the data buffer's address in the block), as a
 * 64-bit driver's do: so on x86-64 the argument is 24 bytes and the block 88 (20 and 76 with
 * 4-byte pointers), and the size field of the request number follows (0xC0185A0B; 0xC0145A0B with
 * 4-byte pointers). Every other field keeps its offset.
 */
#ifndef ZRV_COMMON_ZRVFC_IOCTL_H
#define ZRV_COMMON_ZRVFC_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#include "array_commands.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZRVFC_PROC_ENTRY "/proc/scsi/zrvfcTS"
#define ZRVFC_NODE_FORMAT "/dev/sd%c"
/* The name the driver's block major carries in "/proc/devices". */
#define ZRVFC_DEVICES_NAME "zrvfc"

/* Answer of the identify request: the 8-byte SCSI LUN address of the array controller the port
 * reaches, and the port's SCSI host number (the number the driver's proc entry lists it under). */
typedef struct zrvfc_identify_struct {
  uint8_t lun_addr[8];
  uint32_t host_no;
} zrvfc_identify_struct;

/* Answer of the PCI-information request: bus, device-and-function (device in bits 3-7, function
 * in bits 0-2), two zero bytes, the board id (subsystem id in the high half, subsystem vendor in
 * the low half). */
typedef struct zrvfc_pci_info_struct {
  uint8_t bus;
  uint8_t dev_fn;
  uint8_t reserved[2];
  uint32_t board_id;
} zrvfc_pci_info_struct;

/* vorm command block: what the driver sends to the array controller behind the port. */
#define ZRVFC_VORM_READ ACMD_BLOCK_READ
#define ZRVFC_VORM_WRITE ACMD_BLOCK_WRITE
typedef struct zrvfc_vorm_block {
  /* Controller command: 0x26/0x27, unit, P3-P5, P6, command code, transfer length (high, low).
   * SCSI command: the CDB itself. */
  uint8_t cdb[16];
  /* Controller command: 0. SCSI command: the selector (power-supply selector 1 or 2, backplane
   * number + 1), which the driver hands on as CDB byte 2 of an environment page. */
  uint16_t selector;
  /* Controller command: the unit word (logical drive or drive number). SCSI command:
   * ZRVFC_VORM_SCSI_MARK. */
  uint16_t unit;
  uint32_t xfer_len;
  /* Zero: the port's array controller. Otherwise the LUN address of a unit behind it, as the
   * identify answer gives the controller's with the target in byte 6 and bus + 1 in byte 7 (a
   * tape drive on the box's SCSI bus). */
  uint8_t lun_addr[8];
  /* Out, when the command ended with CHECK CONDITION (the request then fails with EIO): the SCSI
   * status, the sense length and the sense data (fixed format: key in byte 2, additional sense
   * code and qualifier in bytes 12 and 13). Zero otherwise. */
  uint8_t scsi_status;
  uint8_t sense_len;
  uint8_t sense[34];
  uint8_t *buf;
  /* 0x26 read, 0x27 write. */
  uint8_t direction;
} zrvfc_vorm_block;

/* The word at 18 of a SCSI command block. The driver takes a block whose CDB byte 0 is 0x26 or
 * 0x27 as a controller command and any other as a SCSI command. */
#define ZRVFC_VORM_SCSI_MARK 7

/* Argument of the vorm request: logical controller, port (node), two zero words, the block. */
typedef struct zrvfc_vorm_arg {
  uint32_t lc;
  uint32_t node;
  uint32_t zero[2];
  zrvfc_vorm_block *block;
} zrvfc_vorm_arg;

/* Request numbers: direction in bits 31-30 (2 read, 1 write, 3 both), argument size in bits 29-16,
 * the driver's letter 'Z' in bits 15-8, the number in bits 7-0. */
#define ZRVFC_IOC(dir, nr, size)                                                                   \
  ((unsigned long)(((unsigned long)(dir) << 30) | ((unsigned long)(size) << 16) | (0x5Au << 8) |  \
                   (nr)))
#define ZRVFC_GETPCIINFO ZRVFC_IOC(2, 0x01, sizeof(zrvfc_pci_info_struct))
#define ZRVFC_GETDRIVVER ZRVFC_IOC(2, 0x09, sizeof(uint32_t))
#define ZRVFC_VORM ZRVFC_IOC(3, 0x0B, sizeof(zrvfc_vorm_arg))
#define ZRVFC_IDENTIFY ZRVFC_IOC(2, 0x0D, sizeof(zrvfc_identify_struct))

/* Largest transfer of one vorm command (the snapshot details are the longest, 6728 bytes). */
#define ZRVFC_MAX_TRANSFER 65535u

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define ZRVFC_STATIC_ASSERT static_assert
#else
#define ZRVFC_STATIC_ASSERT _Static_assert
#endif
ZRVFC_STATIC_ASSERT(sizeof(zrvfc_identify_struct) == 12, "identify size");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_identify_struct, host_no) == 8, "identify word");
ZRVFC_STATIC_ASSERT(sizeof(zrvfc_pci_info_struct) == 8, "pci info size");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_pci_info_struct, dev_fn) == 1, "pci dev_fn");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_pci_info_struct, board_id) == 4, "pci board id");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_vorm_block, selector) == 16, "vorm selector word");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_vorm_block, unit) == 18, "vorm unit word");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_vorm_block, xfer_len) == 20, "vorm length");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_vorm_block, lun_addr) == 24, "vorm unit address");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_vorm_block, scsi_status) == 32, "vorm SCSI status");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_vorm_block, sense) == 34, "vorm sense data");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_vorm_block, buf) == 72, "vorm buffer (68 with 4-byte pointers)");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_vorm_block, direction) == 80,
                    "vorm direction (72 with 4-byte pointers)");
ZRVFC_STATIC_ASSERT(sizeof(zrvfc_vorm_block) == 88, "vorm block (76 with 4-byte pointers)");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_vorm_arg, node) == 4, "vorm node");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_vorm_arg, zero) == 8, "vorm zero words");
ZRVFC_STATIC_ASSERT(offsetof(zrvfc_vorm_arg, block) == 16, "vorm block address");
ZRVFC_STATIC_ASSERT(sizeof(zrvfc_vorm_arg) == 24, "vorm argument (20 with 4-byte pointers)");
ZRVFC_STATIC_ASSERT(ZRVFC_GETPCIINFO == 0x80085A01ul, "GETPCIINFO");
ZRVFC_STATIC_ASSERT(ZRVFC_GETDRIVVER == 0x80045A09ul, "GETDRIVVER");
ZRVFC_STATIC_ASSERT(ZRVFC_IDENTIFY == 0x800C5A0Dul, "IDENTIFY");
ZRVFC_STATIC_ASSERT(ZRVFC_VORM == 0xC0185A0Bul, "VORM (0xC0145A0B with 4-byte pointers)");
#undef ZRVFC_STATIC_ASSERT

#endif
