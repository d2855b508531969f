// The agent log.
#include "zrvagent/agentlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/utsname.h>
#include <unistd.h>

extern "C" {
// Writes log lines made of a time stamp, the shared agentlog_prefix and the caller's message,
// flushing each one. The variadic functions all pass their arguments to logLine and differ in the
// stream and in what happens afterwards. Until agentlog_init fills the prefix it is empty, so
// lines carry the stamp alone.
char agentlog_prefix[ZRV_AGENTLOG_PREFIX_SIZE];
int ZmaLogTestFlag = 0;
}

namespace {

// Writes the time stamp, the prefix and the message; the count of characters or -1.
int logLine(FILE *stream, const char *format, va_list args) {
  char stamp[32];
  time_t now = std::time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  // On 0 strftime leaves the buffer's contents undefined, so it is emptied before being printed.
  if (std::strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &tmv) == 0)
    stamp[0] = '\0';
  int head = std::fprintf(stream, "%s %s", stamp, agentlog_prefix);
  if (head < 0)
    return -1;
  int body = std::vfprintf(stream, format, args);
  if (body < 0)
    return -1;
  if (std::fflush(stream) != 0)
    return -1;
  return head + body;
}

} // namespace

extern "C" {

int agentlog_init(const char *program_path) {
  struct utsname u;
  char host[sizeof u.nodename] = "";
  if (uname(&u) == 0) {
    std::memcpy(host, u.nodename, sizeof host);
    host[sizeof host - 1] = '\0';
    if (char *dot = std::strchr(host, '.'))
      *dot = '\0';
  }
  const char *program = program_path ? program_path : "";
  if (const char *slash = std::strrchr(program, '/'))
    program = slash + 1;
  int n = std::snprintf(agentlog_prefix, sizeof agentlog_prefix, "%s %s[%d]: ", host, program,
                        static_cast<int>(getpid()));
  // snprintf returns the length it needed, so 100 or more means the prefix was cut; the cut text
  // stays in place and later lines still use it.
  if (n < 0 || static_cast<size_t>(n) >= sizeof agentlog_prefix)
    return -1;
  return 0;
}

int agentlog_fprintf(FILE *stream, const char *format, ...) {
  if (stream == stdout && ZmaLogTestFlag == 0)
    return 0;
  va_list args;
  va_start(args, format);
  int n = logLine(stream, format, args);
  va_end(args);
  return n;
}

int agentlog_fprintf_webd(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = logLine(stderr, format, args);
  va_end(args);
  return n;
}

void die(const char *format, ...) {
  va_list args;
  va_start(args, format);
  logLine(stderr, format, args);
  va_end(args);
  // Supplies the line end, so messages given to die need none of their own.
  std::fputc('\n', stderr);
  std::exit(1);
}

} // extern "C"
