/* The event queue between the event-log daemon and the storage agents, and the controller event
 * record it carries.
 *
 * One System V message queue, key 1234 by default (setting ZRV_EVENT_QUEUE_KEY, a decimal or
 * 0x-prefixed number, so parallel tests never share a queue). The daemon creates it with mode
 * 0600 (every party runs as root; no other user may feed events to the agents) and removes it
 * when it terminates; the agents open it without flags and never create it.
 *
 * Messages: type 0x4001 for the fibre-array agent, 0x4002 for the array-controller agent; the text
 * is one 512-byte controller_event and msgsnd is given 512. Receivers pass 1008 bytes.
 */
#ifndef ZRV_AGENTS_COMMON_EVENT_QUEUE_H
#define ZRV_AGENTS_COMMON_EVENT_QUEUE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EVQ_DEFAULT_KEY 1234
#define EVQ_MODE 0600
#define EVQ_TYPE_FIBRE 0x4001L
#define EVQ_TYPE_ARRAY 0x4002L
#define EVQ_RECEIVE_SIZE 1008

/* Control kinds of a polled controller. */
#define EVQ_KIND_ARRAY 0x8001u /* a controller of the array class */
#define EVQ_KIND_FIBRE 0x8002u /* an array controller behind a fibre host controller */

/* 512 bytes, little-endian, as the notify-on-event command returns it. */
typedef struct controller_event {
  uint8_t reserved0[4];
  uint16_t event_class;
  uint16_t code;
  uint16_t detail;
  uint8_t data[64];  /* class-specific; dN = data[N], wN = the u16 at data[2N] */
  char text[84];     /* NUL-terminated, ending at the latest before offset 158 */
  uint8_t day;
  uint8_t month;
  uint16_t year;
  uint32_t seconds;  /* since midnight */
  uint8_t reserved166[2];
  uint8_t lun[8];    /* reporting controller behind the asked one; all zero for its own events */
  uint8_t reserved176[336];
} __attribute__((packed)) controller_event;

typedef struct event_message {
  long type;
  controller_event event;
} event_message;

typedef struct pending_event {
  controller_event event;
  long type;
  struct pending_event *next;
} pending_event;

/* The queue key: ZRV_EVENT_QUEUE_KEY, else 1234. */
int event_queue_key(void);

/* Class, code and detail all zero: the controller has nothing more to report. */
int controller_event_is_empty(const controller_event *event);

/* The receiving agent of an event read with control kind `kind`: 0x4001 for a fibre-attached
 * controller and for an array-class event whose LUN address has a non-zero byte, else 0x4002. */
long event_message_type(uint32_t kind, const controller_event *event);

/* The daemon's start: removes a queue left with the key and creates it anew (mode 0600).
 * Returns the identifier, or -1 with the texts of the daemon's start written. */
int evd_create_queue(void);

/* msgsnd of 512 bytes with IPC_NOWAIT; "msgsnd error\n" and -1 on failure. */
int evd_msgsnd(int queue, long type, const controller_event *event);

/* msgrcv of `type` into a 1008-byte buffer with IPC_NOWAIT. Returns the received length, 0 when
 * no message waits, -1 ("msgrcv error\n") on any other failure. */
long evd_msgrcv(int queue, long type, void *buffer);

/* An agent's receive: msgget(key, 0), then one message of `type` into `buffer` (1008 bytes).
 * The received length, 0 for none waiting, -1 when there is no queue. */
long receive_event_message(long type, void *buffer);

/* Pending list: appended at the tail, taken by type oldest first. */
int pending_append(pending_event **list, const controller_event *event, long type);
/* Removes and returns the oldest node of `type` (the caller frees it), or null. */
pending_event *pending_take(pending_event **list, long type);
/* Sends every pending 0x4001 event, then every 0x4002 one, each oldest first, through `send`
 * (evd_msgsnd when null), freeing the nodes. Returns the number of sends that failed. */
int forward_pending(pending_event **list, int queue,
                    int (*send)(int queue, long type, const controller_event *event));

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(controller_event) == 512, "controller_event size");
static_assert(offsetof(controller_event, event_class) == 4, "class offset");
static_assert(offsetof(controller_event, detail) == 8, "detail offset");
static_assert(offsetof(controller_event, data) == 10, "data offset");
static_assert(offsetof(controller_event, text) == 74, "text offset");
static_assert(offsetof(controller_event, day) == 158, "day offset");
static_assert(offsetof(controller_event, year) == 160, "year offset");
static_assert(offsetof(controller_event, seconds) == 162, "seconds offset");
static_assert(offsetof(controller_event, lun) == 168, "LUN offset");
#endif

#endif
