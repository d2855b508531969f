/* zmaeventd, the event-log daemon: collects the events array controllers keep, queues them for
 * the storage agents, writes each as a line of text to syslog and the hardware-health ones to the
 * server's management log (/dev/zevt).
 *
 * Settings (environment, read at start):
 *   ZRV_EVENTD_PERIOD_MS   time between the end of one poll and the start of the next (15000)
 *   ZRV_EVENT_QUEUE_KEY    the event queue's key (1234; event_queue.h)
 * Syslog records go to the log socket "/dev/log" under the host root.
 */
#ifndef ZRV_AGENTS_EVENTD_EVENTD_H
#define ZRV_AGENTS_EVENTD_EVENTD_H

#include "event_queue.h"
#include "infomgr.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EVD_DEFAULT_PERIOD_MS 15000L

/* Location styles of a controller. */
#define EVD_STYLE_PLAIN 0
#define EVD_STYLE_ARRAY_CONTROLLER 1 /* fibre-attached, INQUIRY product "ARRAY CONTROLLER" */
#define EVD_STYLE_BOX 2              /* fibre-attached storage box */

/* 436 bytes, cleared for every event. */
typedef struct event_text_record {
  uint32_t zero;
  uint32_t kind;
  uint32_t unused;
  int32_t slot;
  uint32_t style;
  char chassis[32];
  char description[64];
  char location[64];
  char message[256];
} event_text_record;

/* The event node's record (312 bytes, little-endian). */
typedef struct mgmt_log_record {
  uint32_t record_length;
  uint32_t operation;
  uint32_t argument;
  uint32_t entry_number;
  uint16_t entry_length;
  uint32_t event_number;
  uint8_t header_revision;
  uint8_t severity;
  uint16_t log_class;
  uint16_t log_code;
  uint8_t initial_time[6]; /* century, year within the century, month, day, hour, minute */
  uint8_t update_time[6];
  uint32_t count;
  uint8_t data[268];
} __attribute__((packed)) mgmt_log_record;

#define EVD_MGMT_OP_ADD 1
#define EVD_MGMT_OP_READ 2
#define EVD_MGMT_OP_UPDATE 3
#define EVD_EVENT_IOCTL 0x51

/* Logical-drive status name of an event's status byte ("UNKNOWN" above 13). */
const char *logical_drive_status_name(unsigned status);

/* One notify-on-event command (BMIC 0xD0, details 1, 512 bytes, size word 36). 0 or the
 * information manager's status; -1 for an unsupported kind (with its text). */
int64_t issue_noe(IM_HANDLE handle, uint32_t kind, void *buffer);

/* Empties one controller's event store onto `pending`: queue routing, syslog, management log.
 * Returns the number of events read. */
int drain_controller_events(IM_HANDLE handle, uint32_t kind, pending_event **pending);

/* One pass over the array class and the fibre targets. Returns the number of events read. */
int poll_array_events(pending_event **pending);

/* Fills the text record's description, location and message text for the event. */
void format_event(IM_HANDLE handle, const controller_event *event, event_text_record *record);

/* One record to the log socket: ident "Event Log Daemon:", LOG_PID, LOG_USER, LOG_NOTICE. */
void log_event_syslog(const char *text);

int event_qualifies_health(unsigned event_class, unsigned code, unsigned detail);

/* Builds the management-log entry of the event (false when the table writes none). */
int build_health_entry(const controller_event *event, uint8_t slot, const char name[32],
                       uint8_t port, mgmt_log_record *record);

/* Writes (or updates) the management-log entry of a qualifying event through /dev/zevt. */
void log_event_health(IM_HANDLE handle, uint32_t kind, const controller_event *event);

/* Data bytes compared when looking for the same entry (0 for pairs the daemon never writes). */
unsigned log_entry_data_length(unsigned log_class, unsigned log_code, size_t name_length);

/* The event node's calls of one log search (reads and the write), for the benchmark. */
unsigned long evd_health_ioctl_count(void);

/* Start-up and main loop; returns only by exit(1) on SIGINT or SIGTERM. */
int evd_main(void);

#ifdef __cplusplus
}
static_assert(sizeof(event_text_record) == 436, "event_text_record size");
static_assert(sizeof(mgmt_log_record) == 312, "mgmt_log_record size");
static_assert(offsetof(mgmt_log_record, entry_length) == 16, "entry length offset");
static_assert(offsetof(mgmt_log_record, event_number) == 18, "event number offset");
static_assert(offsetof(mgmt_log_record, severity) == 23, "severity offset");
static_assert(offsetof(mgmt_log_record, log_class) == 24, "log class offset");
static_assert(offsetof(mgmt_log_record, initial_time) == 28, "initial time offset");
static_assert(offsetof(mgmt_log_record, update_time) == 34, "update time offset");
static_assert(offsetof(mgmt_log_record, count) == 40, "count offset");
static_assert(offsetof(mgmt_log_record, data) == 44, "data offset");
#endif

#endif
