/* Requests of the zwexa array-controller driver, as the array plug-in and the simulated
 * controllers use them.
 *
 * Nodes: "/dev/zwexa/c%dd0" per controller (control node, also logical drive 0) and
 * "/dev/zwexa/c%dd%d" per logical drive.
 *
 * Records are little-endian. The pass-through records carry the data buffer's address as a native
 * pointer, so on x86-64 they are 88 and 96 bytes (84 and 88 with 4-byte pointers), and the size
 * field of their request numbers follows, as a 64-bit driver's does.
 */
#ifndef ZRV_PLUGINS_ZWEXA_IOCTL_H
#define ZRV_PLUGINS_ZWEXA_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZWEXA_NODE_FORMAT "/dev/zwexa/c%dd%d"
#define ZWEXA_MAX_CONTROLLERS 32
#define ZWEXA_MAX_LOGICAL_NODES 16

typedef struct zwexa_pci_info_struct {
  uint8_t bus;
  uint8_t dev_fn;
  uint32_t board_id;
} zwexa_pci_info_struct;

typedef struct LUNAddr_struct {
  uint8_t addr[8];
} LUNAddr_struct;

/* Request type byte: Type bits 0-2, Attribute bits 3-5, Direction bits 6-7. */
#define ZWEXA_TYPE_CMD 0
#define ZWEXA_ATTR_SIMPLE 4
#define ZWEXA_XFER_NONE 0
#define ZWEXA_XFER_WRITE 1
#define ZWEXA_XFER_READ 2
#define ZWEXA_TYPE_BYTE(type, attr, dir)                                                           \
  ((uint8_t)(((type)&7) | (((attr)&7) << 3) | (((dir)&3) << 6)))
#define ZWEXA_TYPE_DIRECTION(byte) (((byte) >> 6) & 3)

typedef struct RequestBlock_struct {
  uint8_t CDBLen;
  uint8_t Type;
  uint16_t Timeout;
  uint8_t CDB[16];
} RequestBlock_struct;

typedef struct ErrorInfo_struct {
  uint8_t ScsiStatus;
  uint8_t SenseLen;
  uint16_t CommandStatus;
  uint32_t ResidualCnt;
  uint8_t MoreErrInfo[8];
  uint8_t SenseInfo[32];
} ErrorInfo_struct;

typedef struct IOCTL_Command_struct {
  LUNAddr_struct LUN_info;
  RequestBlock_struct Request;
  ErrorInfo_struct error_info;
  uint16_t buf_size;
  uint8_t *buf;
} IOCTL_Command_struct;

typedef struct BIG_IOCTL_Command_struct {
  LUNAddr_struct LUN_info;
  RequestBlock_struct Request;
  ErrorInfo_struct error_info;
  uint32_t malloc_size;
  uint32_t buf_size;
  uint8_t *buf;
} BIG_IOCTL_Command_struct;

typedef struct LogvolInfo_struct {
  uint32_t LunID;
  int32_t num_opens;
  int32_t num_parts;
} LogvolInfo_struct;

/* Request numbers: direction in bits 31-30 (2 read, 1 write, 3 both), argument size in bits
 * 29-16, the driver's letter 'B' in bits 15-8, the number in bits 7-0. */
#define ZWEXA_IOC(dir, nr, size)                                                                   \
  ((unsigned long)(((unsigned long)(dir) << 30) | ((unsigned long)(size) << 16) | (0x42u << 8) |  \
                   (nr)))
#define ZWEXA_GETPCIINFO ZWEXA_IOC(2, 0x01, sizeof(zwexa_pci_info_struct))
#define ZWEXA_GETBUSTYPES ZWEXA_IOC(2, 0x07, sizeof(uint32_t))
#define ZWEXA_GETDRIVVER ZWEXA_IOC(2, 0x09, sizeof(uint32_t))
#define ZWEXA_PASSTHRU ZWEXA_IOC(3, 0x0B, sizeof(IOCTL_Command_struct))
#define ZWEXA_DEREGDISK ZWEXA_IOC(0, 0x0C, 0)
#define ZWEXA_REGNEWDISK ZWEXA_IOC(1, 0x0D, sizeof(uint64_t))
#define ZWEXA_REGNEWD ZWEXA_IOC(0, 0x0E, 0)
#define ZWEXA_GETLUNINFO ZWEXA_IOC(2, 0x11, sizeof(LogvolInfo_struct))
#define ZWEXA_BIG_PASSTHRU ZWEXA_IOC(3, 0x12, sizeof(BIG_IOCTL_Command_struct))

/* Largest transfer of one pass-through request. */
#define ZWEXA_MAX_BIG_TRANSFER (1u << 20)

/* Bus-type word of ZWEXA_GETBUSTYPES. */
#define ZWEXA_BUS_PCI 2u

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define ZWEXA_STATIC_ASSERT static_assert
#else
#define ZWEXA_STATIC_ASSERT _Static_assert
#endif
ZWEXA_STATIC_ASSERT(sizeof(zwexa_pci_info_struct) == 8, "pci info size");
ZWEXA_STATIC_ASSERT(sizeof(RequestBlock_struct) == 20, "request block size");
ZWEXA_STATIC_ASSERT(sizeof(ErrorInfo_struct) == 48, "error info size");
ZWEXA_STATIC_ASSERT(offsetof(IOCTL_Command_struct, Request) == 8, "request offset");
ZWEXA_STATIC_ASSERT(offsetof(IOCTL_Command_struct, error_info) == 28, "error offset");
ZWEXA_STATIC_ASSERT(offsetof(IOCTL_Command_struct, buf_size) == 76, "buf_size offset");
ZWEXA_STATIC_ASSERT(offsetof(IOCTL_Command_struct, buf) == 80, "buf offset");
ZWEXA_STATIC_ASSERT(sizeof(IOCTL_Command_struct) == 88, "pass-through size");
ZWEXA_STATIC_ASSERT(offsetof(BIG_IOCTL_Command_struct, malloc_size) == 76, "malloc_size");
ZWEXA_STATIC_ASSERT(offsetof(BIG_IOCTL_Command_struct, buf_size) == 80, "big buf_size");
ZWEXA_STATIC_ASSERT(offsetof(BIG_IOCTL_Command_struct, buf) == 88, "big buf");
ZWEXA_STATIC_ASSERT(sizeof(LogvolInfo_struct) == 12, "lun info size");
ZWEXA_STATIC_ASSERT(ZWEXA_GETPCIINFO == 0x80084201ul, "GETPCIINFO");
ZWEXA_STATIC_ASSERT(ZWEXA_GETBUSTYPES == 0x80044207ul, "GETBUSTYPES");
ZWEXA_STATIC_ASSERT(ZWEXA_GETDRIVVER == 0x80044209ul, "GETDRIVVER");
ZWEXA_STATIC_ASSERT(ZWEXA_GETLUNINFO == 0x800C4211ul, "GETLUNINFO");
ZWEXA_STATIC_ASSERT(ZWEXA_REGNEWDISK == 0x4008420Dul, "REGNEWDISK");
ZWEXA_STATIC_ASSERT(ZWEXA_REGNEWD == 0x420Eul, "REGNEWD");
ZWEXA_STATIC_ASSERT(ZWEXA_DEREGDISK == 0x420Cul, "DEREGDISK");
ZWEXA_STATIC_ASSERT(ZWEXA_PASSTHRU == 0xC058420Bul, "PASSTHRU (0xC054420B with 4-byte pointers)");
ZWEXA_STATIC_ASSERT(ZWEXA_BIG_PASSTHRU == 0xC0604212ul,
                    "BIG_PASSTHRU (0xC0584212 with 4-byte pointers)");
#undef ZWEXA_STATIC_ASSERT

#endif
