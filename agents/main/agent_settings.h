/* Timing settings of the storage agents.
 *
 * The periods that the agents' text fixes are settings with those defaults, so that tests never
 * wait for them in real time. Each is read from the environment once per call:
 *
 *   ZRV_AGENT_SECOND_MS      length of one poll-period second, in milliseconds (1000)
 *   ZRV_AGENT_STARTUP_MS     the sleep before the first discovery (15000)
 *   ZRV_AGENT_ROM_RETRY_MS   the wait after a failed open of the ROM-call node (5000)
 *   ZRV_AGENT_PENDING_TRAPS  how many traps are kept for the peer manager while it is away (256)
 *
 * agent_setting_ms reads any of them (a non-negative whole number).
 */
#ifndef ZRV_AGENTS_AGENT_SETTINGS_H
#define ZRV_AGENTS_AGENT_SETTINGS_H

#ifdef __cplusplus
extern "C" {
#endif

long agent_setting_ms(const char *name, long fallback);
long agent_second_ms(void);
/* Sleeps the given number of milliseconds (resuming after signals). */
void agent_sleep_ms(long ms);
/* The start-up sleep of the agents. */
void agent_startup_sleep(void);

#ifdef __cplusplus
}
#endif
#endif
