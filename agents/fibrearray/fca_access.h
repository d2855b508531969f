/* The fibre-array agent's controller pass-through.
 *
 * Every question the agent asks an array controller is a controller (BMIC) command or a SCSI
 * command, sent through one of three routes that the access context chooses:
 *   kind 1  the zrvfc host-adapter driver's vorm pass-through ioctl on the port's SCSI disk node,
 *           addressed by logical controller (`ctlr`, which is the port's `lc`) and port (`node`);
 *   kind 2  the zwexa driver's pass-through ioctl on the controller's node, with the array
 *           controller's 8-byte LUN address (zeros for the zwexa controller itself);
 *   kind 3  the information manager's control call on the target object (class 1 root,
 *           controller `im_ctlr` by relation 0x8000, target `im_target` by relation 0x8001).
 *
 * FcaPassthrough sends a controller command and FcaScsiPassthrough a SCSI command; the wrappers
 * below fix command, length and parameters for each use. Messages go to standard error. Device
 * answers are the controllers'; what the agent reads of them is checked by the callers.
 */
#ifndef ZRV_AGENTS_FIBREARRAY_FCA_ACCESS_H
#define ZRV_AGENTS_FIBREARRAY_FCA_ACCESS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of access context. */
#define FCA_KIND_ZRVFC 1
#define FCA_KIND_ZWEXA 2
#define FCA_KIND_INFOMGR 3

/* One controller access: made from a controller number while a controller is read. */
typedef struct fca_ctx {
  int fd;           /* hwio handle of the port's or controller's node (kinds 1 and 2), else -1 */
  int kind;         /* FCA_KIND_* */
  int ctlr;         /* controller number; for kind 1 the port's logical controller `lc` */
  int node;         /* port number (kinds 1 and 2) */
  int slot;         /* PCI slot, -1 when unknown */
  uint8_t lun[8];   /* LUN address of the array controller behind the host (zeros: the host) */
  int im_ctlr;      /* the information manager's controller index (kind 3) */
  int im_target;    /* its target index under that controller (kind 3) */
} fca_ctx;

/* Controller request (FcaPassthrough), 26 bytes. */
#define FCA_READ 0
#define FCA_WRITE 1
#pragma pack(push, 1)
typedef struct fca_request {
  uint8_t command;        /* 0 */
  uint8_t unit;           /* 1: logical drive number */
  uint8_t direction;      /* 2: FCA_READ or FCA_WRITE */
  uint8_t param[4];       /* 3-6: P3..P6 */
  uint32_t length;        /* 7-10: transfer length */
  uint8_t sense_valid;    /* 11, out: 1 when the command failed with sense data */
  uint8_t sense_response; /* 12, out: response code (low 7 bits) */
  uint8_t reserved13;
  uint8_t sense_key;      /* 14, out: low 4 bits */
  uint8_t reserved15[9];
  uint8_t asc;            /* 24, out: additional sense code */
  uint8_t ascq;           /* 25, out: qualifier */
} fca_request;
#pragma pack(pop)

/* SCSI request (FcaScsiPassthrough). */
typedef struct fca_scsi_request {
  uint8_t cdb[16];
  uint8_t cdb_length;
  uint16_t selector;      /* environment pages: 1 or 2 for page 0x84, backplane + 1 for 0x87 */
  uint8_t sense_valid;    /* out, as in fca_request */
  uint8_t sense_key;
  uint8_t asc;
  uint8_t ascq;
} fca_scsi_request;

/* Sends a controller command; 0 with the answer in `buffer` (request.length bytes), non-zero on
 * failure with the sense fields filled where the route gives sense. */
int FcaPassthrough(const fca_ctx *ctx, fca_request *request, void *buffer);
/* Sends a SCSI command with `length` bytes of data; 0 or non-zero. */
int FcaScsiPassthrough(const fca_ctx *ctx, fca_scsi_request *request, uint32_t length, void *buffer);

/* How a zwexa pass-through ended: 0 for command status 0, 2 or 3 (success, data underrun or
 * overrun), else -1; with command status 1, SCSI status 2 (check condition) and a non-zero sense
 * length the sense fields of `out` are filled from sense bytes 0, 2, 12 and 13. */
int fca_zwexa_outcome(uint16_t command_status, uint8_t scsi_status, uint8_t sense_length, const uint8_t sense[32],
                      fca_request *out);

/* Sense tests of the wrappers. */
int fca_sense_absent_drive(const fca_request *request); /* key 5, code 0x3A: no drive there */
int fca_sense_busy(const fca_request *request);         /* key 2/4/1 becoming ready, key 6/0x29 reset */

/* Wrappers, one per controller command (answer lengths as the commands fix them). Each returns 0
 * or non-zero like FcaPassthrough. Those of 0x15, 0xA0 (factory values), 0xA2 and 0xA4 count
 * the absent-drive sense as success with a zeroed answer; that of 0x66 sets *busy (may be null)
 * when the controller is becoming ready or was reset. */
int FcaIdentifyLogicalDrive(const fca_ctx *ctx, int unit, uint8_t answer[512]);        /* 0x10 */
int FcaIdentifyController(const fca_ctx *ctx, uint8_t answer[512]);                    /* 0x11 */
int FcaLogicalDriveStatus(const fca_ctx *ctx, int unit, uint8_t answer[1024]);         /* 0x12 */
int FcaIdentifyPhysicalDrive(const fca_ctx *ctx, int drive, uint8_t answer[256]);      /* 0x15 */
int FcaBlinkDrives(const fca_ctx *ctx, uint8_t request[512]);                          /* 0x16 */
int FcaBlinkState(const fca_ctx *ctx, uint8_t answer[512]);                            /* 0x17 */
int FcaLogicalDriveConfig(const fca_ctx *ctx, int unit, uint8_t answer[512]);          /* 0x50 */
int FcaSnapshotDetails(const fca_ctx *ctx, int unit, uint8_t answer[6728]);            /* 0x5C */
int FcaControllerParameters(const fca_ctx *ctx, uint8_t answer[512]);                  /* 0x64 */
int FcaReadBackplane(const fca_ctx *ctx, int backplane, uint8_t answer[512]);              /* 0x65 */
int FcaBoxIdentification(const fca_ctx *ctx, uint8_t answer[512], int *busy);          /* 0x66 */
int FcaLogicalDriveDetails(const fca_ctx *ctx, int unit, uint8_t answer[1536]);        /* 0x70 */
/* 0xA0: current = 0 factory values, 1 current values. */
int FcaMonitorPerformance(const fca_ctx *ctx, int drive, int current, uint8_t answer[256]);
int FcaPhysicalDriveParameters(const fca_ctx *ctx, int drive, uint8_t answer[160]);    /* 0xA2 */
int FcaPhysicalDriveThresholds(const fca_ctx *ctx, int drive, uint8_t answer[128]);    /* 0xA4 */
int FcaAcceleratorStatus(const fca_ctx *ctx, uint8_t answer[512]);                     /* 0xC1 */
int FcaNotifyOnEvent(const fca_ctx *ctx, uint8_t answer[512]);                         /* 0xD0 */

/* SCSI wrappers. */
#define FCA_INQUIRY_LENGTH 96
#define FCA_REPORT_LUNS_LENGTH 8008
#define FCA_ENV_PAGE_LENGTH 252
int FcaInquiry(const fca_ctx *ctx, uint8_t answer[FCA_INQUIRY_LENGTH]);
int FcaReportPhysicalLuns(const fca_ctx *ctx, uint8_t answer[FCA_REPORT_LUNS_LENGTH]);
/* The alive test (0xC0, sub-code 1, 28 bytes): 1 when byte 6 of the answer is 0 or 2, else 0. */
int FcaControllerAlive(const fca_ctx *ctx);
/* Environment page 0x83, 0x84, 0x85 or 0x87 (252 bytes) with its selector. */
int FcaEnvironmentPage(const fca_ctx *ctx, int page, int selector, uint8_t answer[FCA_ENV_PAGE_LENGTH]);

/* The number of LUN addresses a REPORT PHYSICAL LUNS answer holds: the big-endian list length at
 * 0 divided by 8, clamped to the addresses the answer of `answer_length` bytes can carry. */
uint32_t fca_lun_count(const uint8_t *answer, uint32_t answer_length);
/* INQUIRY data of an array controller: type 12, vendor "ZORVAN", and a product field beginning
 * "ARRAY CONTROLLER", "WRA2200         " or "KELDA ARRAY CL" (case ignored). */
int fca_is_array_controller(const uint8_t inquiry[FCA_INQUIRY_LENGTH]);

/* The next array controller behind the zwexa controller of `host` (kind 2) after LUN position
 * `*position` (-1 to start): reads the physical LUN list once per walk (kept in `*list`, which
 * the walk allocates; free it with fca_free_lun_list when the walk ends), considers addresses
 * whose byte 3 is 0xC0 or more and whose byte 4 is 0, asks each INQUIRY and then 0x66. Returns 1
 * with `*position`, `lun` and `box` (the 0x66 answer) set; 0 when none is left; sets *busy when
 * the found controller's 0x66 failed with the busy sense (that one is then skipped). */
typedef struct fca_lun_list {
  uint32_t count;
  uint8_t *data; /* the whole answer */
} fca_lun_list;
int fca_next_zwexa_array_controller(const fca_ctx *host, fca_lun_list *list, int *position,
                                    uint8_t lun[8], uint8_t box[512], int *busy);
void fca_free_lun_list(fca_lun_list *list);

/* Forgets which failing vorm combinations were already reported (tests). */
void fca_access_reset(void);

#ifdef __cplusplus
}
static_assert(sizeof(fca_request) == 26, "controller request size");
static_assert(offsetof(fca_request, length) == 7, "length offset");
static_assert(offsetof(fca_request, sense_valid) == 11, "sense flag offset");
static_assert(offsetof(fca_request, sense_key) == 14, "sense key offset");
static_assert(offsetof(fca_request, asc) == 24, "additional sense code offset");
static_assert(offsetof(fca_request, ascq) == 25, "qualifier offset");
#endif

#endif
