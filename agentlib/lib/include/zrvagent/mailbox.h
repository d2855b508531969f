/* Mailbox messaging: one System V message queue per agent family.
 *
 * The key is ftok (<family directory>, 90915), the directory resolved under ZRV_ROOT. Type 1 addresses
 * the peer manager; any other type is the pid of the addressed process. A record starts with the
 * 20-byte agentmsg header; sizes handed to zrv_msgsnd and returned by zrv_msgrcv count the whole
 * record, type word included, and a received record lands in the caller's buffer at the same offsets
 * as it was sent. Payloads taken from the queue are checked before use (zrv_check_set_request,
 * zrv_check_trap_record). */
#ifndef ZRVAGENT_MAILBOX_H
#define ZRVAGENT_MAILBOX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZRV_MBOX_KEY_ID 90915
#define ZRV_MBOX_PEER_TYPE 1
#define ZRV_MBOX_MAX_RECORD 4096

typedef struct agentmsg {
  int32_t type;     /*  0 destination: 1 the peer manager, else the addressee's pid */
  int32_t queue;    /*  4 the mailbox id as the sender knows it */
  int32_t replyto;  /*  8 the pid a reply is addressed to */
  int32_t sequence; /* 12 sender's sequence id; a reply carries the request's */
  int32_t command;  /* 16 mbox_command */
} agentmsg;

enum mbox_command {
  MBOX_EXIT = 1, MBOX_CONNECT = 2, MBOX_DISCONNECT = 3, MBOX_PING = 11, MBOX_DEBUG = 14, MBOX_ACK = 15,
  MBOX_NAK = 16, MBOX_STOP_ALL = 17, MBOX_SETS = 18, MBOX_TRAPS = 19, MBOX_SET_REQUEST = 23,
  MBOX_TRAP = 25, MBOX_SHOW_OBJECT = 26
};

/* Payload of command 23 (offsets from the start of the payload, which follows the header). */
typedef struct set_request {
  int32_t owner;         /*   0 the object's owner (the agent's pid) */
  char reserved1[100];   /*   4 */
  char name[60];         /* 104 object name, zero-terminated */
  int32_t phase;         /* 164 1 validate, 2 commit */
  char reserved2[64];    /* 168 */
  int32_t total;         /* 232 272 + value length: the message size */
  int32_t item;          /* 236 item number within the object */
  int32_t value_length;  /* 240 */
  int32_t reserved3;     /* 244 */
  /* 248: the value, value_length bytes and a zero byte */
} set_request;

/* Payload of command 25. */
typedef struct trap_record {
  char reserved1[104];   /*   0 */
  char name[60];         /* 104 registry object name, or "NOOBJNEEDED" */
  int32_t trap_id;       /* 164 SNMP specific-trap number */
  int32_t index[15];     /* 168 the object's instance numbers */
  int32_t index_count;   /* 228 */
  int32_t total;         /* 232 273 + 4 × item count + text length: the message size */
  int32_t item_count;    /* 236 */
  char reserved2[8];     /* 240 */
  /* 248: item_count item numbers (int32), then the text, zero-terminated */
} trap_record;

#define ZRV_SET_REQUEST_BASE 272
#define ZRV_TRAP_RECORD_BASE 273
#define ZRV_TRAP_NO_OBJECT "NOOBJNEEDED"

/* The mailbox id (-1 until created or found) and the process id taken by main after daemonising. */
extern int peer_mbox;
extern int main_pid;

int zrv_msginit(void);
/* Peer manager: removes a mailbox left by an earlier run, creates it (0600) and raises its byte limit
 * by 4096. Returns the queue id or -1. Arguments are ignored. */
int zrv_msgget(int flags, int size);
/* Agents: the id of the existing mailbox, or -1. The argument is ignored. */
int zrv_find(const char *peer_name);
/* Sends blocking with the process alarm switched off meanwhile; returns size or -1. */
int zrv_msgsnd(int queue, const void *message, int size);
/* Receives from peer_mbox: type 1 when queue is peer_mbox, else type main_pid (the caller's pid while
 * main_pid is unset). Returns the record size, 0 when nothing waited (nowait) or a signal interrupted
 * the wait, -1 on any other error. A record longer than size is dropped (logged) and the receive goes
 * on with the next one. */
int zrv_msgrcv(int queue, void *buffer, int size, int nowait);
/* As zrv_msgrcv, waiting at most `milliseconds` for a record: the wait ends as soon as one arrives.
 * Returns the record size, 0 when none came in time, -1 on an error. The calling thread is woken at
 * the end of the time by a real-time signal aimed at it alone (SIGRTMIN + 7, handled by the library). */
int zrv_msgrcv_wait(int queue, void *buffer, int size, int milliseconds);
const char *zrv_errmsg(int code);
int zrv_msgctl(int queue, int command); /* command 1 removes the queue */
int zrv_delete(int queue);
int next_msg_seq_id(void);

/* Builds a whole record in one heap block (released with free(); it has 4 spare zero bytes past the
 * record), size through *size; null when memory is short or a field does not fit. */
agentmsg *zrv_make_set_request(const char *object_name, int owner, int phase, int item, const void *value,
                               int value_length, int *size);
agentmsg *zrv_make_trap_record(const char *object_name, int trap_id, const int32_t *index, int index_count,
                               const int32_t *items, int item_count, const char *text, int *size);
/* Check a received record of `size` bytes: the totals, counts and lengths must agree with the size and
 * the texts must be terminated. 0 when it may be used, else -1. */
int zrv_check_set_request(const agentmsg *message, int size);
int zrv_check_trap_record(const agentmsg *message, int size);
/* Accessors of a checked record. */
const set_request *zrv_set_request_of(const agentmsg *message);
const unsigned char *zrv_set_request_value(const agentmsg *message);
const trap_record *zrv_trap_record_of(const agentmsg *message);
const int32_t *zrv_trap_record_items(const agentmsg *message);
const char *zrv_trap_record_text(const agentmsg *message);

#ifdef __cplusplus
}
#endif
#endif
