/* The agents' configuration file, /opt/zorvan/zma.conf (a host path, resolved under ZRV_ROOT).
 *
 *   trapemail <shell command>   a mail command that receives every trap text on standard input
 *                               (any number of lines, one command each)
 *   zmaXSocketBase <number>     base UDP port of the master-agent link (default 25375)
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
/* Forgets the cached port and the mail commands (for tests). */
void zrv_reset_agent_config(void);

#ifdef __cplusplus
}
#endif
#endif
