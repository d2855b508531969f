/* Entry points of the memory hot-plug core `zmhp` and the records of its ioctl interface.
 *
 * The core runs a memory system of five hot-pluggable cartridges striped with XOR redundancy. It
 * has no threads or kernel calls of its own: the glue (zmhp_glue.h) maps the controller, lends it
 * a processing thread, routes the interrupt to zmhp_interrupt and the device node's ioctls to
 * zmhp_ioctl. Cartridges are 1-5 and DIMM sockets 1-8 at this interface. */
#ifndef ZMHP_H
#define ZMHP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One PCI function of the controller, as the glue lists them (function 0 before function 1).
 * Field order as the glue hands it over; pointers have native width. */
typedef struct ZmhpFunctionDescriptor {
  struct ZmhpFunctionDescriptor *next;
  uint32_t reserved0;
  volatile uint8_t *base; /* mapped register window */
  uint8_t irq;
  uint8_t reserved1[2];
  uint8_t function;
} ZmhpFunctionDescriptor;

int zmhp_function_init(ZmhpFunctionDescriptor *descriptors);
void zmhp_function_exit(void);
void zmhp_controller_enable(void);
void zmhp_controller_disable(void);
int zmhp_interrupt(int irq);
int zmhpInterruptProcessingThread(void);
uint32_t zmhp_get_rebuild_rate(void);
int zmhp_ioctl(uint32_t command, void *userPointer);

/* The address ranges of socket d's row (0-based socket, from the broadcast riser): count (0-2),
 * then {start, size} pairs in MB around the memory hole; `partner` gets the interleave partner
 * socket or 0xDEADBEEF. */
typedef struct {
  uint32_t count;
  uint32_t start1, size1, start2, size2;
} MhpMemRange;
void MhpGetMemBankInfo(uint32_t d, MhpMemRange *range, uint32_t *partner);

/* ioctl commands. */
enum {
  ZMHP_IOCTL_VERIFY = 1,
  ZMHP_IOCTL_ALARM = 2,
  ZMHP_IOCTL_REBUILD_RATE = 3,
  ZMHP_IOCTL_DELAYED_ADD = 4,
  ZMHP_IOCTL_READ_REGISTER = 5,
  ZMHP_IOCTL_WRITE_REGISTER = 6,
  ZMHP_IOCTL_CLOSE_LEVER = 7,
  ZMHP_IOCTL_OPEN_LEVER = 8,
  ZMHP_IOCTL_INJECT_ERROR = 9,
  ZMHP_IOCTL_ADDRESS_TO_DIMM = 10,
  ZMHP_IOCTL_NOP_20 = 20,
  ZMHP_IOCTL_NOP_21 = 21,
  ZMHP_IOCTL_INFO = 0x721E0,
  ZMHP_IOCTL_GET_SBE_THRESHOLD = 0x5A525609,
  ZMHP_IOCTL_SET_SBE_THRESHOLD = 0x5A52560A
};

/* Commands 1-4: an operation word and a flags / value word. */
typedef struct {
  uint32_t op;
  uint32_t flags;
} ZmhpOpFlags;

/* Commands 5 and 6: a 20-byte header, then `length` data bytes. */
typedef struct {
  uint32_t block;
  uint32_t function;
  uint32_t offset;
  uint32_t length;
  uint32_t reserved;
} ZmhpRegisterHeader;

/* Command 9. */
typedef struct {
  uint32_t cartridge;
  uint32_t dimm;
  uint32_t lineOffset;
  uint8_t pattern;
  uint8_t reserved1[3];
  uint32_t reserved;
} ZmhpErrorInjection;

/* Command 10: packed, 12 bytes. */
typedef struct __attribute__((packed)) {
  uint64_t address;
  uint32_t dimm;
} ZmhpAddressToDimm;

/* Information request and answer (command 0x721E0): 1,043 bytes. */
#define ZMHP_INFO_REQUEST_SIZE 1043
#define ZMHP_INFO_HEADER_SIZE 16
#define ZMHP_INFO_ANSWER_SIZE 1027
typedef struct __attribute__((packed)) {
  uint16_t type;     /* 1700-1710 */
  uint16_t maxLength;
  uint8_t unused0[4];
  uint8_t cartridge; /* 1-5 */
  uint8_t dimm;      /* 1-8 */
  uint8_t unused1[6];
  uint16_t length;   /* answer: the record's full length */
  uint8_t record[1025];
} ZmhpInfoRequest;

#ifdef __cplusplus
static_assert(sizeof(ZmhpInfoRequest) == 1043, "information request is 1,043 bytes");
static_assert(sizeof(ZmhpAddressToDimm) == 12, "address-to-DIMM record is 12 bytes");
static_assert(sizeof(ZmhpErrorInjection) == 20, "error-injection record is 20 bytes");
static_assert(sizeof(ZmhpRegisterHeader) == 20, "register header is 20 bytes");
}
#else
_Static_assert(sizeof(ZmhpInfoRequest) == 1043, "information request is 1,043 bytes");
_Static_assert(sizeof(ZmhpAddressToDimm) == 12, "address-to-DIMM record is 12 bytes");
_Static_assert(sizeof(ZmhpRegisterHeader) == 20, "register header is 20 bytes");
#endif

#endif
