/* The storage sub-agent frame: the process shell shared by every storage agent.
 *
 * The frame owns start-up, daemon mode, signals, the poll timer, the connection to the storage peer
 * manager over the family mailbox, the mailbox commands the peer manager sends, SNMP sets on the
 * agent's registry objects and the delivery of traps (to the peer manager when connected, otherwise
 * mailed to root and queued until the next connection). It is single-threaded: signal handlers only
 * set flags, and everything else, the exit path included, runs from the main loop.
 *
 * An agent program links this frame, supplies the four callbacks below, and its main calls
 * agent_frame_main. */
#ifndef ZRV_AGENTS_FRAME_H
#define ZRV_AGENTS_FRAME_H

#include <signal.h>
#include <stdint.h>

#include "zrvagent/registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Callbacks each agent supplies. */
int agent_options(int argc, char **argv); /* options, registry directory, first discovery; 0 or -1 */
int agent_poll(void);                     /* one poll; 0 goes on, non-zero ends the program */
void agent_cleanup(void);                 /* deletes the agent's objects and directories */
void agent_usage(const char *prog_name);  /* prints the usage text */

/* Frame state. */
extern unsigned int poll_time;          /* seconds; 0 means 30 wherever the alarm is armed */
extern volatile sig_atomic_t poll_flag; /* set by the alarm */
extern int my_mbox;                     /* the agent's pid: the type the peer manager addresses */
extern int connected;
extern int ignore_peer_stop;
extern int set_enable;                  /* 0 sets allowed, -1 refused */
extern int trap_enable;                 /* 0 traps sent, -1 suppressed */
extern unsigned int reconnect_turns;
extern unsigned int reconnect_skip;
extern char prog_name[64];

/* Operations offered to the agent. */
int agent_send_trap(obj *object, const int32_t *items, int count, const char *text, int trap_number);
int set_poll_time(unsigned int seconds);
int set_set_enable(int value);
int set_trap_enable(int value);
/* Arms the poll timer with poll_time (30 when 0), or cancels it with 0. */
void agent_arm_alarm(int on);
/* Logs, once per process, "first full poll done": the agent's first poll that writes every object
 * of its tree has written them, so a walk from now on finds the whole tree. Each agent calls it at
 * the end of that poll (the demo waits for the line before it says the suite is up). */
void agent_log_first_full_poll(void);

/* The program: start-up, the main loop and the exit path (an agent's main returns its result). */
int agent_frame_main(int argc, char **argv);

/* Frame internals, exposed for the agents' tests. */
int agent_remove_foreground_flag(int *argc, char **argv); /* 1 when a "-f" was removed */
/* One turn of the reconnection back-off: 1 when this turn makes an attempt. */
int agent_reconnect_turn(void);
/* Number of traps kept while disconnected. At most AGENT_PENDING_TRAP_CAP (the setting
 * ZRV_AGENT_PENDING_TRAPS) are kept: the oldest is dropped, with a log line. */
int agent_pending_trap_count(void);
#define AGENT_PENDING_TRAP_CAP 256

/* The mail command for traps raised while the peer manager is unreachable. */
#define AGENT_TRAP_MAIL_SUBJECT "KQ Agent Trap Alert"

#ifdef __cplusplus
}
#endif
#endif
