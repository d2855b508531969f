/* The agents' configuration file, /opt/zorvan/zma.conf (a host path, resolved under ZRV_ROOT).
 *
 *   trapemail <shell command>   a mail command that receives every trap text on standard input
 *                               (any number of lines, one command each)
 *   zmaXSocketBase <number>     base UDP port of the master-agent link (default 25375)
 *   zmaXOwnerRecheck <ms>       how long a reading of a link port's owners holds (default 1000)
 *   zmaXBindRetry <ms>          how often an end of the link that cannot bind its port tries again
 *                               (default 2000)
 *   zmaXMasterUser <user>       the user snmpd runs as, whose socket a peer takes requests from
 *                               besides root's (default Debian-snmp, when that user exists)
 *   zmaXSliceMicroseconds <us>  the scheduler slice a peer's receiving thread asks for
 *                               (zrvagent/sched_slice.h; default 100)
 *
 * Keys are case-insensitive, leading blanks are skipped, '#' starts a comment line. */
#ifndef ZRVAGENT_AGENT_CONFIG_H
#define ZRVAGENT_AGENT_CONFIG_H

#include "queue.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZRV_ZMA_CONF "/opt/zorvan/zma.conf"
#define ZRV_DEFAULT_SOCKET_BASE 25375
#define ZRV_CMD_TEXT_SIZE 512

/* One mail command: kind ':' , enabled 1, the command text (at most 511 characters). */
typedef struct zma_command {
  char kind;
  char enabled;
  char text[ZRV_CMD_TEXT_SIZE];
} zma_command;

/* The mail commands, in file order; they live for the life of the process. */
extern Q command_Q;

int interp_config(const char *path); /* parse_stmt's result */
int parse_stmt(const char *path);    /* 0, or -1 when the file cannot be opened */
int build_cmd(char kind, const char *text);
/* The base port: read from zma.conf on the first call, then cached for the life of the process. */
int return_socket_number(void);
/* The value of the first "name value" line of zma.conf (the rest of the line, blanks trimmed) into
 * value (size bytes, cut there); 1 when the file has such a line, else 0 (value is then empty). */
int zrv_zma_setting(const char *name, char *value, unsigned long size);
/* A zma.conf setting in milliseconds: its value when it is a number in [low, high], else `fallback`;
 * *refused (when not null) is set to 1 when the file names a value that is not taken. */
long zrv_zma_milliseconds(const char *name, long fallback, long low, long high, int *refused);
/* Forgets the cached port and the mail commands (for tests). */
void zrv_reset_agent_config(void);

#ifdef __cplusplus
}
#endif
#endif
