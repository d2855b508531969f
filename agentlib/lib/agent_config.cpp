// The agents' configuration file.
#include "zrvagent/agent_config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "host_path.h"
#include "zrvagent/agentlog.h"

extern "C" {
// Reads the agents' settings from two sources: parse_stmt turns the trapemail lines of a named
// file into zma_command blocks queued on command_Q, while the base port and single settings come
// from zma.conf. The port is read once and then kept under portLock; zrv_zma_setting opens the
// file anew at each call, and zrv_zma_milliseconds checks the text it returns. Queued blocks are
// heap memory, held until zrv_reset_agent_config frees them.
Q command_Q = nullptr;
}

namespace {

std::mutex portLock;
// -1 means not read yet; readSocketBase returns only 1 to 65535, so no result is mistaken for it.
int cachedPort = -1;

const char *skipBlanks(const char *p) {
  while (*p == ' ' || *p == '\t')
    ++p;
  return p;
}

int readSocketBase() {
  FILE *f = std::fopen(zrv::hostPath(ZRV_ZMA_CONF).c_str(), "r");
  if (!f)
    return ZRV_DEFAULT_SOCKET_BASE;
  char line[256];
  int port = ZRV_DEFAULT_SOCKET_BASE;
  while (std::fgets(line, sizeof line, f)) {
    const char *p = skipBlanks(line);
    if (strncasecmp(p, "zmaXSocketBase", 14) != 0)
      continue;
    // Without digits after the key strtoul gives 0, which the range check turns into the default
    // port.
    unsigned long v = std::strtoul(p + 14, nullptr, 10);
    if (v >= 1 && v <= 65535) {
      port = static_cast<int>(v);
    } else {
      agentlog_fprintf(stderr, "zmaXSocketBase %lu is not a port, using %d\n", v, ZRV_DEFAULT_SOCKET_BASE);
    }
    // The first matching line decides, even when its number was refused.
    break;
  }
  std::fclose(f);
  return port;
}

} // namespace

extern "C" {

int build_cmd(char kind, const char *text) {
  auto *cmd = static_cast<zma_command *>(std::calloc(1, sizeof(zma_command)));
  if (!cmd) {
    agentlog_fprintf(stderr, "Can't malloc space: %d bytes\n", static_cast<int>(sizeof(zma_command)));
    return -1;
  }
  cmd->kind = kind;
  cmd->enabled = 1;
  std::snprintf(cmd->text, sizeof cmd->text, "%s", text ? text : "");
  if (!insert_Q(&command_Q, cmd, Q_TAIL)) {
    agentlog_fprintf(stderr, "Can't insert on alarm_Q\n");
    // The block never reached the queue, so it is still owned here.
    std::free(cmd);
    return -1;
  }
  return 0;
}

int parse_stmt(const char *path) {
  FILE *f = path ? std::fopen(zrv::hostPath(path).c_str(), "r") : nullptr;
  if (!f) {
    agentlog_fprintf(stderr, "Warning: can not open KQ Lumara Management Agents configuration file %s\n",
                     path ? path : "");
    return -1;
  }
  char line[128]; // lines longer than 127 characters are read in pieces
  int commands = 0;
  while (std::fgets(line, sizeof line, f)) {
    line[std::strcspn(line, "\n")] = '\0';
    const char *p = skipBlanks(line);
    if (*p == '\0' || *p == '#')
      continue;
    size_t word = std::strcspn(p, " \t");
    // Comparing the word's length as well keeps a longer word such as "trapemails" from matching.
    if (word != 9 || strncasecmp(p, "trapemail", 9) != 0)
      continue;
    const char *rest = skipBlanks(p + word);
    if (*rest == '\0') {
      agentlog_fprintf(stderr, "Warning: empty \"trapemail\" line found in Agents configuration file %s\n", path);
      continue;
    }
    if (build_cmd(':', rest) == 0)
      ++commands;
  }
  std::fclose(f);
  // A file without mail commands only earns a warning; the result stays 0, as -1 is kept for a
  // file that cannot be opened.
  if (commands == 0)
    agentlog_fprintf(stderr, "Warning: No trapemail command was found in Agents configuration file %s\n", path);
  return 0;
}

int interp_config(const char *path) { return parse_stmt(path); }

int return_socket_number(void) {
  std::lock_guard<std::mutex> lock(portLock);
  if (cachedPort < 0)
    cachedPort = readSocketBase();
  return cachedPort;
}

int zrv_zma_setting(const char *name, char *value, unsigned long size) {
  if (size > 0)
    value[0] = '\0';
  FILE *f = std::fopen(zrv::hostPath(ZRV_ZMA_CONF).c_str(), "r");
  if (!f)
    return 0;
  const size_t nameLength = std::strlen(name);
  char line[256];
  int found = 0;
  while (!found && std::fgets(line, sizeof line, f)) {
    const char *p = skipBlanks(line);
    // The blank required after the name stops a name from matching a longer key that begins with
    // it.
    if (strncasecmp(p, name, nameLength) != 0 || (p[nameLength] != ' ' && p[nameLength] != '\t'))
      continue;
    p = skipBlanks(p + nameLength);
    size_t n = std::strcspn(p, "\r\n");
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t'))
      --n;
    if (size > 0) {
      // Leaves room for the zero byte: with size 8, a 10-character value is cut to 7.
      if (n >= size)
        n = size - 1;
      std::memcpy(value, p, n);
      value[n] = '\0';
    }
    found = 1;
  }
  std::fclose(f);
  return found;
}

long zrv_zma_milliseconds(const char *name, long fallback, long low, long high, int *refused) {
  if (refused)
    *refused = 0;
  char text[64];
  if (!zrv_zma_setting(name, text, sizeof text))
    return fallback;
  char *end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  // The whole text must be a number: "20ms" stops at 'm' and is refused, as is an empty value,
  // where end stays at text.
  if (end != text && *end == '\0' && ms >= low && ms <= high)
    return ms;
  if (refused)
    *refused = 1;
  return fallback;
}

void zrv_reset_agent_config(void) {
  {
    std::lock_guard<std::mutex> lock(portLock);
    cachedPort = -1;
  }
  while (void *cmd = remove_Q(&command_Q, Q_HEAD))
    std::free(cmd);
}

} // extern "C"
