/*
 * Reads the agents' timing settings from the environment, falling back to the caller's default
 * when a value is missing, empty, malformed or negative, and sleeps by them.
 */
#include "agent_settings.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

extern "C" {

long agent_setting_ms(const char *name, long fallback) {
  const char *v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char *end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || n < 0) return fallback;
  return n;
}

long agent_second_ms(void) {
  long ms = agent_setting_ms("ZRV_AGENT_SECOND_MS", 1000);
  // Zero passes agent_setting_ms, but a zero-length second would disarm the timer in
  // agent_arm_alarm.
  return ms > 0 ? ms : 1000;
}

void agent_sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

void agent_startup_sleep(void) { agent_sleep_ms(agent_setting_ms("ZRV_AGENT_STARTUP_MS", 15000)); }

} // extern "C"
