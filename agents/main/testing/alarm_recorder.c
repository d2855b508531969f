/* Preloaded into an agent by the tests of its poll cadence: appends every interval the program
 * arms on its real-time alarm (setitimer ITIMER_REAL), in milliseconds, 0 for a disarm, to the file
 * that ZRV_TEST_ALARM_LOG names, then arms it as asked. The tests read the cadence from this list,
 * not from how long the polls took.
 *
 * The agents re-arm their alarm from its signal handler, so the recording is async-signal-safe:
 * the file name and the next setitimer are looked up once at load, and each line is formatted on
 * the stack and appended with one open, write and close. (stdio would allocate, and an alarm that
 * lands while the agent is inside malloc would then deadlock it.) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

typedef int (*setitimer_fn)(__itimer_which_t, const struct itimerval *, struct itimerval *);

static setitimer_fn next_setitimer;
static const char *log_path;

__attribute__((constructor)) static void recorder_init(void) {
  *(void **)&next_setitimer = dlsym(RTLD_NEXT, "setitimer");
  log_path = getenv("ZRV_TEST_ALARM_LOG");
}

static void record(long ms) {
  char line[24];
  char *end = line + sizeof line;
  char *at = end;
  *--at = '\n';
  unsigned long n = ms < 0 ? 0UL - (unsigned long)ms : (unsigned long)ms;
  do *--at = (char)('0' + n % 10);
  while ((n /= 10) != 0);
  if (ms < 0) *--at = '-';
  int saved = errno;
  int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t unused = write(fd, at, (size_t)(end - at));
    (void)unused;
    close(fd);
  }
  errno = saved;
}

int setitimer(__itimer_which_t which, const struct itimerval *restrict value, struct itimerval *restrict old) {
  if (next_setitimer == NULL) recorder_init();
  if (log_path != NULL && which == ITIMER_REAL && value != NULL)
    record((long)value->it_value.tv_sec * 1000L + (long)value->it_value.tv_usec / 1000L);
  return next_setitimer(which, value, old);
}
