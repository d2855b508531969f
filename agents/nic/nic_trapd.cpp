// The link trap daemon: kernel messages from the link-message FIFO (or the system log), the trap
// destinations of the SNMP configuration, the mail commands of the agents' configuration file.
#include "nic_trapd.h"

#include "host_path.h"
#include "zrvagent/util.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

// Watches kernel messages for network link reports and turns them into traps and mails.
// nic_trap_thread loads the trap destinations and mail commands, then stays in fifoMode, or in
// logMode when the FIFO cannot be opened. Both loops pass their bytes to feed, and
// nic_process_log_chunk picks out the link lines, calls nic_link_event and mails the resulting
// text. A hangup signal sets a flag that the loops check between reads, so the configuration
// changes between chunks and not within one. The destinations live in one global list, which the
// configuration handlers refill.
extern char **environ;

namespace {

// The most characters of a configuration line that one fgets call takes; the buffer has one more
// byte for the terminator.
constexpr size_t kConfLine = 512;
constexpr const char *kDistroFile = "/opt/zorvan/kqasm/distro.txt";
// How often the system log is looked at when there is no FIFO: zma.conf's nicLogPollInterval
// (milliseconds), 10 seconds by default.
constexpr int kDefaultLogPollMs = 10000;

// Set by the signal handler and cleared by rereadIfAsked. The type is the one that a signal
// handler may write while normal code reads it.
volatile sig_atomic_t g_reread = 0;
// Filled by trapSinkHandler. nic_read_sinks and nic_reread_sinks return references to this list,
// so a later read changes what their callers see.
nic_sinks g_sinks;
std::string g_trapCommunity;
bool g_haveCommunity = false;
bool g_snmpInitialised = false;
std::string g_ifconfig = "ifconfig";

// Sets a flag and nothing more, because reading files or allocating memory is not allowed inside a
// signal handler.
void onHangup(int) { g_reread = 1; }

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Splits at blanks and tabs and stops after `most` words, so the rest of a longer line is ignored.
std::vector<std::string> words(const char *line, size_t most) {
  std::vector<std::string> out;
  const char *p = line;
  while (*p != '\0' && out.size() < most) {
    while (*p == ' ' || *p == '\t') ++p;
    // Blanks at the end of the line lead here; without this test they would add an empty word.
    if (*p == '\0') break;
    const char *start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    out.emplace_back(start, p);
  }
  return out;
}

void trapCommunityHandler(const char *, char *line) {
  auto w = words(line, 1);
  if (w.empty()) return;
  g_trapCommunity = w[0];
  g_haveCommunity = true;
}

// Takes "host [community [port]]". A missing community is the trapcommunity read so far, so that
// line has to come before the trapsink lines it should apply to. "trapsink hostA" after
// "trapcommunity abc" gives hostA, abc, 162.
void trapSinkHandler(const char *, char *line) {
  auto w = words(line, 3);
  if (w.empty()) return;
  nic_trap_sink s;
  s.host = w[0];
  s.community = w.size() > 1 ? w[1] : g_haveCommunity ? g_trapCommunity : "eqeckc";
  s.port = w.size() > 2 ? std::atoi(w[2].c_str()) : 162;
  g_sinks.push_back(std::move(s));
}

// Builds the colon-separated directory list for SNMPCONFPATH, with the system directories placed
// under the host root. Distributions 2 and 3 leave out /etc/snmp.
std::string searchPath() {
  const char *home = std::getenv("HOME");
  std::string h = home != nullptr ? home : "~";
  const int distribution = nic_distribution();
  const bool suse = distribution == 2 || distribution == 3;
  std::string path;
  for (const char *dir : {"/etc/snmp", "/usr/share/snmp", "/usr/lib/snmp"}) {
    if (suse && std::strcmp(dir, "/etc/snmp") == 0) continue;
    path += zrv::hostPath(dir) + ":";
  }
  return path + h + "/.snmp:" + zrv::hostPath("/var/ucd-snmp");
}

// The first call registers the handlers and starts the SNMP library, which reads the files as part
// of its start. Later calls only have the files read again through the same handlers.
void readSnmpConfiguration() {
  // The handlers append and overwrite, so the old results must go first; otherwise a second read
  // would list the same destinations twice.
  g_sinks.clear();
  g_trapCommunity.clear();
  g_haveCommunity = false;
  if (!g_snmpInitialised) {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_NO_TOKEN_WARNINGS, 1);
    // The agent names its objects by number and loads no MIB module unless MIBS asks for some.
    setenv("MIBS", "", 0);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
    // Registration has to come before init_snmp, or the first read would pass over these two
    // tokens. Both snmp.conf and snmpd.conf may hold them.
    for (const char *type : {"snmp", "snmpd"}) {
      register_config_handler(type, "trapcommunity", trapCommunityHandler, nullptr, nullptr);
      register_config_handler(type, "trapsink", trapSinkHandler, nullptr, nullptr);
    }
    // A path already in the environment is kept. The variable must be in place before init_snmp
    // looks for the files.
    if (std::getenv("SNMPCONFPATH") == nullptr && setenv("SNMPCONFPATH", searchPath().c_str(), 1) != 0)
      std::fprintf(stderr, "ERROR: could not set SNMPCONFPATH env var, %d, %s,%d\n", errno, "zrvnictrapd", __LINE__);
    g_snmpInitialised = true;
    init_snmp("snmpapp");
  } else {
    read_configs();
  }
}

bool fileExists(const char *hostFile) {
  struct stat st;
  return ::stat(zrv::hostPath(hostFile).c_str(), &st) == 0;
}

// Whether a file holds a line containing `text` (case-insensitive when asked).
bool fileHasLine(const char *hostFile, const char *text, bool ignoreCase) {
  // A file that cannot be opened yields no lines, so the answer is false.
  std::ifstream f(zrv::hostPath(hostFile));
  std::string l, t = ignoreCase ? lower(text) : text;
  while (std::getline(f, l))
    if ((ignoreCase ? lower(l) : l).find(t) != std::string::npos) return true;
  return false;
}

// When the key appears more than once, the last value counts. Zero, a negative number or text that
// is no number falls back to the default of 10000.
int logPollMs() {
  auto v = nic_read_conf_values(NIC_AGENTS_CONF, "nicLogPollInterval");
  int ms = v.empty() ? kDefaultLogPollMs : std::atoi(v.back().c_str());
  return ms > 0 ? ms : kDefaultLogPollMs;
}

// Runs on the daemon's own thread between reads. Destinations are read again only while traps are
// enabled, but the mail commands are replaced in either case.
void rereadIfAsked(const int32_t *enabled, std::vector<std::string> &commands) {
  if (!g_reread) return;
  if (*enabled) {
    if (nic_reread_sinks().empty())
      std::fprintf(stderr, "INFO: zrvnicd did not find any SNMP trap destinations in SNMP configuration file, %s,%d\n",
                   "zrvnictrapd", __LINE__);
  }
  commands = nic_read_conf_values(NIC_AGENTS_CONF, "trapemail");
  g_reread = 0;
}

// Feeds bytes to the chunk handler, keeping a line that has not ended yet for the next read (a
// kernel message split over two reads is not lost). A pending text that fills the whole buffer
// without a line end is dropped.
void feed(std::string &pending, const char *bytes, size_t n, const nic_sinks &sinks,
          const std::vector<std::string> &commands) {
  // If "ab" was left over and "c\nde" arrives, the joined text is "abc\nde": four bytes are used
  // and "de" waits for the next read.
  pending.append(bytes, n);
  size_t used = nic_process_log_chunk(pending.data(), pending.size(), sinks, commands);
  pending.erase(0, used);
  if (pending.size() >= NIC_READ_BUFFER - 1) pending.clear();
}

// Opens first and then checks the open descriptor, so the file that was checked is also the one
// that is read. A refused file is reported to the caller as EPERM.
int openTrusted(const char *hostFile, int flags) {
  int fd = open(zrv::hostPath(hostFile).c_str(), flags | O_CLOEXEC);
  if (fd >= 0 && !nic_trusted_source(fd)) {
    close(fd);
    // Set after close, which could itself change errno; the callers print this value.
    errno = EPERM;
    return -1;
  }
  return fd;
}

// Reads until the FIFO cannot be reopened or gives end of file straight after a reopen. It owns fd
// and closes it on these ways out.
void fifoMode(int fd, const int32_t *enabled, std::vector<std::string> &commands) {
  char buffer[NIC_READ_BUFFER];
  std::string pending;
  for (;;) {
    std::memset(buffer, 0, sizeof buffer);
    // This blocks until data comes, the last writer closes, or a signal interrupts it. The last
    // byte of the buffer is left free.
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    // Comes before the bytes are handled, so a chunk that arrives after a hangup already goes to
    // the new destinations and mail commands.
    rereadIfAsked(enabled, commands);
    if (n <= 0) {
      // End of file means that no writer is left, and the descriptor would go on returning 0.
      // Opening the FIFO again waits for the next writer instead of spinning.
      close(fd);
      fd = openTrusted(NIC_FIFO, O_RDONLY);
      if (fd < 0) {
        std::fprintf(stderr, "ERROR: zmanic; could not open FIFO %s, %d, %s,%d\n", NIC_FIFO, errno, "zrvnictrapd", __LINE__);
        g_sinks.clear();
        return;
      }
      // The first read failed, for example because a hangup interrupted it, so the loop starts
      // over on the new descriptor.
      if (n < 0) continue;
      n = read(fd, buffer, sizeof buffer - 1);
      if (n == 0) {
        g_sinks.clear();
        close(fd);
        return;
      }
      if (n < 0) continue;
    }
    feed(pending, buffer, static_cast<size_t>(n), g_sinks, commands);
  }
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Does not return until the log is open. The warning is printed for the first failure only, so a
// long wait does not fill standard error.
int openLogRetrying(int pollMs) {
  bool warned = false;
  for (;;) {
    int fd = openTrusted(NIC_SYSLOG, O_RDONLY);
    if (fd >= 0) return fd;
    if (!warned)
      std::fprintf(stderr,
                   "WARNING: could not open %s, errno=%d; NIC Agent will not be able to detect link status changes, "
                   "will retry, %s,%d\n",
                   NIC_SYSLOG, errno, "zrvnictrapd", __LINE__);
    warned = true;
    sleepMs(pollMs);
  }
}

// Polls the log by path and compares inode and size with the last look. The interval is read once,
// so a hangup does not change it.
void logMode(const int32_t *enabled, std::vector<std::string> &commands) {
  const int pollMs = logPollMs();
  int fd = openLogRetrying(pollMs);
  struct stat st;
  // Starts at the end of the log, so link reports written before the daemon started are not sent
  // again.
  if (lseek(fd, 0, SEEK_END) < 0 || fstat(fd, &st) != 0) {
    std::fprintf(stderr, "ERROR: zmanic; could not fstat %s (%d), %d, %s,%d\n", NIC_SYSLOG, fd, errno, "zrvnictrapd",
                 __LINE__);
    close(fd);
    return;
  }
  ino_t inode = st.st_ino;
  off_t size = st.st_size;
  std::string pending;
  for (;;) {
    sleepMs(pollMs);
    rereadIfAsked(enabled, commands);
    bool warned = false;
    // While the log is being rotated the path may be absent for a moment, so a failed stat is
    // retried and does not end the loop.
    while (::stat(zrv::hostPath(NIC_SYSLOG).c_str(), &st) != 0) {
      if (!warned)
        std::fprintf(stderr, "WARNING: could not stat %s, %d; will retry, %s,%d\n", NIC_SYSLOG, errno, "zrvnictrapd",
                     __LINE__);
      warned = true;
      sleepMs(pollMs);
    }
    // The same inode means the same file. An equal size means nothing new, and otherwise the reads
    // continue from where the descriptor stopped.
    if (st.st_ino == inode) {
      if (st.st_size == size) continue;
      char buffer[NIC_READ_BUFFER];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer - 1)) > 0) feed(pending, buffer, static_cast<size_t>(n), g_sinks, commands);
      size = st.st_size;
      continue;
    }
    // The log was rotated: the new file is read from its beginning at the next look.
    close(fd);
    // The unfinished line belongs to the old file and must not be joined to the first line of the
    // new one.
    pending.clear();
    fd = openLogRetrying(pollMs);
    if (fstat(fd, &st) != 0) {
      std::fprintf(stderr, "ERROR: zmanic; could not fstat %s (%d), %d, %s,%d\n", NIC_SYSLOG, fd, errno, "zrvnictrapd",
                   __LINE__);
      close(fd);
      return;
    }
    inode = st.st_ino;
    // With the size taken as 0, a new log that already holds text differs at the next look and is
    // read from its start.
    size = 0;
  }
}

} // namespace

// Returns the values in file order. Keys match without regard to case, and a value keeps its inner
// blanks: "trapemail  mail -s link root" gives "mail -s link root". A file that cannot be opened
// gives an empty list and a warning.
std::vector<std::string> nic_read_conf_values(const char *file, const char *key) {
  std::vector<std::string> values;
  FILE *f = std::fopen(zrv::hostPath(file).c_str(), "re");
  if (f == nullptr) {
    std::fprintf(stderr, "Warning: can't open Zorvan Management Agents configuration file %s\n", file);
    return values;
  }
  char line[kConfLine + 1];
  const size_t keyLength = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string l = trimEnd(line);
    size_t b = l.find_first_not_of(" \t");
    if (b == std::string::npos || l[b] == '#') continue;
    size_t e = l.find_first_of(" \t", b);
    std::string first = l.substr(b, e == std::string::npos ? std::string::npos : e - b);
    // The length test makes this a whole-word match; strncasecmp alone would also accept a longer
    // word that begins with the key.
    if (first.size() != keyLength || strncasecmp(first.c_str(), key, keyLength) != 0) continue;
    size_t v = e == std::string::npos ? std::string::npos : l.find_first_not_of(" \t", e);
    if (v == std::string::npos) {
      std::fprintf(stderr, "Warning: empty %s line \"%s\" found in Agents configuration file %s\n", key, l.c_str(), file);
      continue;
    }
    values.push_back(l.substr(v));
  }
  std::fclose(f);
  return values;
}

const nic_sinks &nic_read_sinks() {
  readSnmpConfiguration();
  return g_sinks;
}

const nic_sinks &nic_reread_sinks() {
  readSnmpConfiguration();
  return g_sinks;
}

// The first match decides, so the order of the tests matters. The distribution file is asked
// first, then the release files, then /etc/issue. In the distribution file 3 is tested before 2,
// so a file naming both gives 3.
int nic_distribution() {
  if (fileExists(kDistroFile)) {
    if (fileHasLine(kDistroFile, "Redhat", true)) return 1;
    if (fileHasLine(kDistroFile, "Unitedlinux", true)) return 3;
    if (fileHasLine(kDistroFile, "SUSE", true)) return 2;
  }
  if (fileExists("/etc/redhat-release") || fileExists("/usr/src/redhat")) return 1;
  if (fileExists("/etc/SuSE-release") || fileExists("/usr/src/OpenLinux")) return 2;
  if (fileExists("/etc/UnitedLinux-release")) return 3;
  if (fileExists("/etc/issue")) {
    if (fileHasLine("/etc/issue", "Red Hat", false)) return 1;
    if (fileHasLine("/etc/issue", "SuSE", false)) return 2;
    if (fileHasLine("/etc/issue", "UnitedLinux", false)) return 3;
  }
  std::fprintf(stderr, "ERROR: could not determine Linux distro, %s,%d\n", "zrvnictrapd", __LINE__);
  return 4;
}

void nic_send_mail(const std::vector<std::string> &commands, const std::string &text) {
  // Each command gets the text on its standard input from a private file (never a shared name).
  for (const auto &c : commands)
    if (send_mail(c.c_str(), text.c_str()) < 0)
      std::fprintf(stderr, "Error: system call \"%s\" caused errno %d, %s,%d", c.c_str(), errno, "zrvnictrapd", __LINE__);
}

// Counting the words before the tag tells a syslog line from other text: "Dec 13 23:59:01 host"
// has four and the ISO form has two. The limit of 8 lets longer prefixes count as more than four
// and fail.
bool nic_kernel_line(const std::string &line) {
  size_t at = line.find(" kernel: ");
  if (at == std::string::npos) return false;
  // Before the tag: a time stamp and the host, as syslog writes them ("Dec 13 23:59:01 host" or
  // "2026-12-13T23:59:01+00:00 host").
  auto w = words(line.substr(0, at).c_str(), 8);
  return w.size() == 4 || w.size() == 2;
}

// A descriptor whose status cannot be read is refused.
bool nic_trusted_source(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & S_IWOTH) == 0;
}

// For "one\ntwo" it handles "one" and returns 4, and the caller keeps "two". A zero byte ends the
// text early, so nothing after it is looked at.
size_t nic_process_log_chunk(const char *bytes, size_t length, const nic_sinks &sinks,
                             const std::vector<std::string> &commands) {
  std::string chunk(bytes, strnlen(bytes, length));
  size_t start = 0, end;
  while ((end = chunk.find('\n', start)) != std::string::npos) {
    std::string line = chunk.substr(start, end - start);
    start = end + 1;
    if (line.find(" NIC Link is ") == std::string::npos || !nic_kernel_line(line)) continue;
    // The mail opens with the log line itself, and nic_link_event appends the trap text. Its
    // result is not used, so the mail goes out even if no trap text was added.
    std::string mail = line + "\n";
    nic_link_event(sinks, line, mail);
    if (mail.size() > NIC_MAIL_TEXT - 1) mail.resize(NIC_MAIL_TEXT - 1);
    nic_send_mail(commands, mail);
  }
  return start;
}

void nic_trapd_usage(const char *program) {
  std::fprintf(stderr, "\n");
  std::fprintf(stderr, "usage: %s [-f] [-h]\n", program);
  std::fprintf(stderr, "       -f   Don't fork from the calling shell\n");
  std::fprintf(stderr, "       -h   Print a help messages (usage) and exit\n");
  std::fprintf(stderr, "\n");
}

void nic_trapd_options(int argc, char **argv, int *debug, int *foreground) {
  // Silences getopt's own message; the default case prints the usage text instead.
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "Dfh")) != -1) {
    switch (c) {
    case 'D': *debug = 1; break;
    case 'f': *foreground = 1; break;
    case 'h':
      nic_trapd_usage(argv[0]);
      std::exit(0);
    default:
      nic_trapd_usage(argv[0]);
      std::exit(1);
    }
  }
}

// The choice matters to nic_run_command: the full path is run from under the host root, while the
// bare name is searched on PATH.
void nic_choose_ifconfig() { g_ifconfig = fileExists("/sbin/ifconfig") ? "/sbin/ifconfig" : "ifconfig"; }

const std::string &nic_ifconfig_command() { return g_ifconfig; }

// Returns true once the program has started and ended, whatever its exit status, so callers must
// judge success by the output.
bool nic_run_command(const std::vector<std::string> &argv, std::string &output, size_t limit) {
  output.clear();
  if (argv.empty()) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe ends close on exec, but the copies made by dup2 stay open, so the child keeps just
  // its standard output and error.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // A program named by a host path runs from under the host root; a bare name is found on PATH.
  std::string program = argv[0][0] == '/' ? zrv::hostPath(argv[0]) : argv[0];
  pid_t pid;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read loop below would never see end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Output beyond the limit is read and thrown away. If reading stopped there, the child could
    // block on a full pipe and waitpid would not return.
    if (output.size() < limit) output.append(buffer, std::min(static_cast<size_t>(n), limit - output.size()));
  }
  close(fds[0]);
  int status;
  // Collects the child so that it does not remain as a zombie; a signal during the wait only
  // repeats the call.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

void *nic_trap_thread(void *traps_enabled) {
  const int32_t *enabled = static_cast<const int32_t *>(traps_enabled);
  // Stop signals belong to the main thread; SIGHUP makes this thread read its configuration again.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  if (*enabled) {
    if (nic_read_sinks().empty())
      std::fprintf(stderr, "INFO: zrvnicd did not find any SNMP trap destinations in SNMP configuration file, %s,%d\n",
                   "zrvnictrapd", __LINE__);
  }
  std::vector<std::string> commands = nic_read_conf_values(NIC_AGENTS_CONF, "trapemail");
  // Opening a FIFO for reading waits until some process opens it for writing.
  int fd = openTrusted(NIC_FIFO, O_RDONLY);
  if (fd < 0)
    std::fprintf(stderr, "INFO: could not open %s FIFO, %d, using %s, %s,%d\n", NIC_FIFO, errno, NIC_SYSLOG,
                 "zrvnictrapd", __LINE__);
  nic_choose_ifconfig();
  struct sigaction sa {};
  sa.sa_handler = onHangup;
  sigemptyset(&sa.sa_mask);
  // Without SA_RESTART a hangup interrupts the blocking read in fifoMode, so the new configuration
  // is read at once and not at the next message.
  sa.sa_flags = 0;
  sigaction(SIGHUP, &sa, nullptr);
  sigset_t hup;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  // Unblocked only after the handler is installed, because the default action of SIGHUP would end
  // the process.
  pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);
  if (fd >= 0) fifoMode(fd, enabled, commands);
  else logMode(enabled, commands);
  return reinterpret_cast<void *>(1);
}
