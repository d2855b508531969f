/*
 * Turns command-line options, lspci output, /proc text and SCSI answers into values for the
 * storage agents. Text goes from a reader to a parser: parseLspci takes the kind of output
 * runLspci returns, and readZrvPci gets its text through readHostFile. lookupSlot falls back from
 * the ROM table to that list, and do_inquiry sends its command through scsi_send_command. Options
 * go straight into the frame's state, while the other helpers hand their results back to the
 * caller and keep nothing between calls.
 */
#include "storage_agent.h"

#include "frame.h"
#include "host_path.h"
#include "hwio.h"
#include "pci_rom.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char **environ;

namespace zrv::agents {

void printStorageUsage(const char *name) {
  std::fprintf(stderr,
               "USAGE %s: \n"
               "  -p arg : Poll frequency (in seconds)\n"
               "  -i     : Ignore SMUX Peer stop message\n"
               "  -s arg : Configure MIB item 'sets':\n"
               "             OK     - enable sets\n"
               "             NOT_OK - disable sets\n"
               "  -t arg : Configure traps:\n"
               "             OK     - enable traps\n"
               "             NOT_OK - disable traps\n",
               name);
}

// Each option takes effect as it is met, so those before a bad one stay applied even though the
// result is -1.
int parseStorageOptions(int argc, char **argv, const char *letters) {
  if (argc < 2) {
    std::fprintf(stderr, "%s: insufficient arguments\n", prog_name);
    return -1;
  }
  // Silences getopt's own messages, because the default branch prints the agent's text instead.
  opterr = 0;
  optind = 0; // a full restart of getopt, also after an earlier parse
  int c;
  while ((c = getopt(argc, argv, letters)) != -1) {
    switch (c) {
    case 'd':
    case 'c':
      break;
    case 'h':
      agent_usage(prog_name);
      return -1;
    case 'i':
      ignore_peer_stop = 1;
      break;
    case 'p': {
      // Text without digits parses as 0 and passes the sign check.
      long v = std::strtol(optarg, nullptr, 10);
      if (v < 0) {
        std::fprintf(stderr, "%s: Bad poll time argument\n", prog_name);
        return -1;
      }
      set_poll_time(static_cast<unsigned>(v));
      break;
    }
    case 's':
    case 't': {
      int value;
      // The match is exact, capitals included; 0 and -1 are the values set_enable and trap_enable
      // use for on and off.
      if (std::strcmp(optarg, "OK") == 0)
        value = 0;
      else if (std::strcmp(optarg, "NOT_OK") == 0)
        value = -1;
      else {
        std::fprintf(stderr, c == 's' ? "%s: Bad set argument: %s\n" : "%s: Bad trap argument: %s\n", prog_name,
                     optarg);
        return -1;
      }
      if (c == 's')
        set_set_enable(value);
      else
        set_trap_enable(value);
      break;
    }
    default:
      // On an unknown letter or a missing argument getopt returns '?' and leaves the offending
      // letter in optopt.
      std::fprintf(stderr, "%s: Unknown command line option: %c\n", prog_name, optopt ? optopt : c);
      agent_usage(prog_name);
      return -1;
    }
  }
  return 0;
}

std::string runLspci() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes its standard output into the pipe and drops the read end, which only the
  // parent uses.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char name[] = "lspci", dashx[] = "-x";
  char *args[] = {name, dashx, nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "lspci", &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end before reading, or read would never report end of file.
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buffer[4096];
    while (true) {
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
      // Stops soon after 4 MiB, so runaway output cannot grow the string without bound.
      if (out.size() > (4u << 20)) break;
    }
  }
  // Closed before the wait: if the size cap ended the loop, a child still writing gets a broken
  // pipe instead of blocking on a full one, which would hang waitpid.
  close(fds[0]);
  if (rc == 0) {
    int status;
    // Reaps the child so that no zombie stays behind, retrying when a signal interrupts. The exit
    // status is not examined, so whatever was printed is returned.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return out;
}

// Only a failed open gives false; a read error later ends the loop and keeps the bytes gathered so
// far.
bool readHostFile(const std::string &hostPath, std::string &out, size_t limit) {
  out.clear();
  int fd = open(zrv::hostPath(hostPath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  while (out.size() < limit) {
    // Reads until end of file rather than trusting a file size, since /proc files commonly report
    // 0. The request shrinks near the limit, so out never exceeds it.
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// "a\n\nb\n" gives "a", "" and "b": blank lines are kept, but a final newline adds no extra line.
std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<LspciFunction> parseLspci(const std::string &text) {
  std::vector<LspciFunction> functions;
  for (const std::string &line : splitLines(text)) {
    unsigned a, b, c;
    int used = 0;
    // A head line such as "00:1f.2 ..." matches all three numbers. A dump row such as "00: 86 80"
    // also has its colon third, but fails at the missing dot and falls through to the row test.
    if (line.size() > 3 && line[2] == ':' && line.size() >= 4 && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        std::sscanf(line.c_str(), "%x:%x.%x%n", &a, &b, &c, &used) == 3 && used > 4) {
      LspciFunction f;
      f.bus = a & 0xFF;
      f.device = b & 0x1F;
      f.function = c & 7;
      f.line = line;
      functions.push_back(f);
      continue;
    }
    if (functions.empty()) continue;
    unsigned row;
    // "30:" reads as 48 and fills bytes 48 to 63. Requiring two digits, a multiple of 16 and a
    // value below 64 keeps row + i inside config.
    if (std::sscanf(line.c_str(), "%x:%n", &row, &used) != 1 || used != 3 || row % 16 != 0 || row >= 64) continue;
    const char *p = line.c_str() + used;
    for (unsigned i = 0; i < 16; ++i) {
      unsigned v;
      int n = 0;
      // n includes the leading space, so p lands just past the digits. A short row stops here and
      // leaves its remaining bytes 0.
      if (std::sscanf(p, " %x%n", &v, &n) != 1) break;
      functions.back().config[row + i] = static_cast<uint8_t>(v);
      p += n;
    }
  }
  return functions;
}

std::vector<ZrvPciEntry> readZrvPci(bool warn) {
  std::vector<ZrvPciEntry> list;
  std::string text;
  if (!readHostFile("/proc/zrvpci", text)) {
    if (warn) std::fprintf(stderr, "zmascsid: Zorvan health driver not installed.\n");
    return list;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Tracks whether a newline was found, which splitLines does not report; an unended last line
    // may be cut short and is dropped below.
    bool ended = end != std::string::npos;
    std::string line = text.substr(start, (ended ? end : text.size()) - start);
    start = ended ? end + 1 : text.size();
    // Skips heading lines, and does so before the newline check so that an unended heading prints
    // no message.
    if (line.find('(') != std::string::npos || line.find(')') != std::string::npos ||
        line.find("Bus") != std::string::npos)
      continue;
    if (!ended) {
      std::fprintf(stderr, "line not ended with a CR\n");
      continue;
    }
    unsigned bus, device, function, link, map;
    int slot;
    // Five hexadecimal fields and a decimal slot: "0 1f 2 60 deb8 3" gives bus 0, device 31,
    // function 2, slot 3. link and map are parsed only to reach the slot.
    if (std::sscanf(line.c_str(), "%x %x %x %x %x %d", &bus, &device, &function, &link, &map, &slot) != 6) continue;
    list.push_back({bus, device, function, slot});
  }
  return list;
}

int lookupSlot(unsigned bus, unsigned device, bool warnMissingDriver) {
  irq_route_entry entries[64];
  int count = 64;
  if (copy_irq_route_table_from_rom_internal(entries, &count) == 0) {
    // devfn holds the device above three function bits, so 0xFA is device 31, function 2. The
    // function is ignored and the first match wins.
    for (int i = 0; i < count && i < 64; ++i)
      if (entries[i].bus == bus && (entries[i].devfn >> 3) == device) return entries[i].slot;
  }
  // Reached when the ROM table cannot be read and also when it lacks the device.
  for (const ZrvPciEntry &e : readZrvPci(warnMissingDriver))
    if (e.bus == bus && e.device == device) return e.slot;
  return 255;
}

} // namespace zrv::agents

extern "C" {

int scsi_send_command(int handle, const uint8_t *cdb, int cdb_length, void *out, int out_length) {
  uint8_t request[SCSI_REQUEST_BUFFER] = {};
  if (cdb_length < 0 || cdb_length > 16 || out_length < 0 || out_length > SCSI_REQUEST_BUFFER - 8) return -1;
  int32_t inlen = 0, outlen = out_length;
  // The request starts with two 4-byte lengths, then the command at offset 8. The input length is
  // 0 because no data follows the command.
  std::memcpy(request, &inlen, 4);
  std::memcpy(request + 4, &outlen, 4);
  std::memcpy(request + 8, cdb, static_cast<size_t>(cdb_length));
  int rc = hwio_ioctl(handle, SCSI_IOCTL_SEND_COMMAND, request);
  if (rc != 0) return rc;
  // The answer overwrites the command from offset 8, hence the limit of 264 - 8 = 256 bytes. On
  // failure out is left untouched.
  if (out && out_length) std::memcpy(out, request + 8, static_cast<size_t>(out_length));
  return 0;
}

int do_inquiry(int handle, uint8_t *answer, int length) {
  // 0x12 is the INQUIRY opcode, and byte 4 holds the allocation length, so length must fit in one
  // byte: 96 goes in as 0x60.
  uint8_t cdb[6] = {0x12, 0, 0, 0, static_cast<uint8_t>(length), 0};
  // Cleared first, so a failed command leaves zeros rather than stale bytes.
  std::memset(answer, 0, static_cast<size_t>(length));
  int status = scsi_send_command(handle, cdb, 6, answer, length);
  if (status != 0) std::fprintf(stderr, "do_inquiry failed : status = %d fd = %d\n", status, handle);
  return status;
}

void copy_printable(char *dst, const uint8_t *src, int n) {
  int k = 0;
  // Unprintable bytes are dropped and the gap closed: 'A', 0, 'B' gives "AB". Spaces count as
  // printable, so padding stays.
  for (int i = 0; i < n; ++i)
    if (src[i] >= 0x20 && src[i] < 0x7F) dst[k++] = static_cast<char>(src[i]);
  dst[k] = '\0';
}

} // extern "C"
