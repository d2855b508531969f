/* The agent log: every line reads "<Mon dd hh:mm:ss> <host> <program>[<pid>]: <message>".
 *
 * Lines addressed to standard output are written only while ZmaLogTestFlag is set; lines to any
 * other stream always. Each line is flushed. The functions never stop the program. */
#ifndef ZRVAGENT_AGENTLOG_H
#define ZRVAGENT_AGENTLOG_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZRV_AGENTLOG_PREFIX_SIZE 100

/* "host program[pid]: ", built by agentlog_init. */
extern char agentlog_prefix[ZRV_AGENTLOG_PREFIX_SIZE];
/* While 0, lines for standard output are dropped. */
extern int ZmaLogTestFlag;

/* Builds the prefix from the node name (cut at its first '.'), the base name of the program path and
 * the current pid. Returns 0, or -1 when the prefix does not fit. Call it after becoming a daemon. */
int agentlog_init(const char *program_path);
/* Writes one log line; returns the number of characters written, 0 for a dropped standard-output
 * line, -1 when a write or the flush fails. The format supplies its own newline. */
int agentlog_fprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* The same line, always to standard error. */
int agentlog_fprintf_webd(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Logs the message to standard error, writes a newline and exits with status 1. */
void die(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));

#ifdef __cplusplus
}
#endif
#endif
