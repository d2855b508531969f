/* Management channel client: message channels to the management board through /dev/zrvci.
 *
 * A channel is a pair of lock-free ring queues (ci_queue.h) in memory shared with the board, whose
 * entries point into pools of fixed-size descriptors. The driver creates or opens a channel from a
 * 356-byte request record, which the library keeps as the channel handle. Sending and receiving work
 * on the rings without a system call; only waiting for an incoming message enters the driver.
 *
 * The driver describes the channel's memory in the record's channel block as offsets into the
 * device's mapping, with the size of that mapping in the block's driver word; the library maps the
 * device once (hwio_mmap) and turns the offsets into addresses of this process.
 *
 * Every operation answers a status code (ZrvCiErrorText gives its text). Nothing is retried inside
 * the library, nothing throws. */
#ifndef ZRVCI_ZRVCI_H
#define ZRVCI_ZRVCI_H

#include <stdint.h>

#include "ci_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZRVCI_DEVICE "/dev/zrvci"
#define ZRVCI_NAME_SIZE 128

#define ZRVCI_IOCTL_CREATE 0xC1644300UL
#define ZRVCI_IOCTL_OPEN 0xC1644301UL
#define ZRVCI_IOCTL_WAIT 0xC0044302UL

/* The channel request record, exchanged with the driver and kept as the handle. */
typedef struct ZRVCI_REQUEST {
  uint8_t reserved0[64];           /*   0 */
  uint32_t option;                 /*  64 create's flag argument */
  uint32_t send_count;             /*  68 */
  uint32_t send_size;              /*  72 */
  uint32_t recv_count;             /*  76 */
  uint32_t recv_size;              /*  80 */
  uint32_t name_wanted;            /*  84 */
  char name[ZRVCI_NAME_SIZE];      /*  88 */
  uint8_t block[64];               /* 216 ci_channel_block, filled by the driver */
  uint8_t reserved1[64];           /* 280 */
  uint32_t status;                 /* 344 */
  uint32_t key;                    /* 348 */
  int32_t fd;                      /* 352 */
} ZRVCI_REQUEST;

typedef ZRVCI_REQUEST *ZRVCI_HANDLE;

enum zrvci_status {
  ZRVCI_SUCCESS = 0,
  ZRVCI_DRIVER_NOT_LOADED = 1,
  ZRVCI_NO_MEMORY = 3,
  ZRVCI_BAD_NAME = 4,
  ZRVCI_BAD_DESCRIPTOR_COUNT = 5,
  ZRVCI_BAD_DESCRIPTOR_SIZE = 6,
  ZRVCI_MAP_FAILED = 15,
  ZRVCI_SEND_FULL = 20,
  ZRVCI_RECV_EMPTY = 21,
  ZRVCI_MESSAGE_TOO_LARGE = 22,
  ZRVCI_KEY_REQUIRED = 26,
  ZRVCI_POLLING_ONLY = 33,
  ZRVCI_ADAPTER_RESET = 38,
  ZRVCI_INVALID_PARAMETER = 39,
  ZRVCI_UNSUPPORTED_CODE = 40
};

int ZrvCiInitialize(int value);
/* The second entry point of the initialisation; the same. */
int ZrvCiInitializeEx(int value);
/* The stored initialisation value (-1 for 0). */
int zrvci_initialize_value(void);

int ZrvCiCreate(char *name, ZRVCI_HANDLE *handle, uint32_t send_count, uint32_t send_size, uint32_t recv_count,
                uint32_t recv_size, uint32_t option, const uint32_t *key);
int ZrvCiOpen(const char *name, ZRVCI_HANDLE *handle);
int ZrvCiClose(ZRVCI_HANDLE handle);
/* Returns the bytes placed in the descriptor (meaningful for status 0 and 22). */
int ZrvCiSend(ZRVCI_HANDLE handle, const void *data, uint32_t length, int *status, int wait);
/* Returns the bytes copied out (meaningful for status 0 and 22). */
int ZrvCiRecv(ZRVCI_HANDLE handle, void *buffer, uint32_t length, int *status, uint32_t *wait);
const char *ZrvCiErrorText(int status);

/* The channel block of a handle. */
ci_channel_block *zrvci_channel_block(ZRVCI_HANDLE handle);

#ifdef __cplusplus
}
#endif
#endif
