/* Preloaded into an agent by the tests of its poll cadence: appends every interval the program
 * arms on its real-time alarm (setitimer ITIMER_REAL), in milliseconds, 0 for a disarm, to the file
 * that ZRV_TEST_ALARM_LOG names, then arms it as asked. The tests read the cadence from this list,
 * not from how long the polls took. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

int setitimer(__itimer_which_t which, const struct itimerval *restrict value, struct itimerval *restrict old) {
  static int (*next)(__itimer_which_t, const struct itimerval *, struct itimerval *);
  if (next == NULL) *(void **)&next = dlsym(RTLD_NEXT, "setitimer");
  const char *path = getenv("ZRV_TEST_ALARM_LOG");
  if (path != NULL && which == ITIMER_REAL && value != NULL) {
    FILE *log = fopen(path, "a");
    if (log != NULL) {
      fprintf(log, "%ld\n", (long)value->it_value.tv_sec * 1000L + (long)value->it_value.tv_usec / 1000L);
      fclose(log);
    }
  }
  return next(which, value, old);
}
