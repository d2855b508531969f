// zrvsyslogd: the host's system logger as the simulated server has it. It receives the records that
// programs send to the log socket "/dev/log" (datagrams, as syslog(3) sends them) and appends each
// as one line to "/var/log/syslog", both under the host root. A record's "<priority>" prefix is
// dropped, as a system logger writes it; the rest (time, program, text) is kept as sent. It ends on
// SIGINT or SIGTERM and removes its socket.
//
// The socket is made with the owner's rights only (mode 0600): only programs of the user who runs
// the simulated server may write to its log. The log file has mode 0640.
#include "host_path.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;
void onStop(int) { g_stop = 1; }

// One record as its log line: without the "<priority>" prefix and trailing line ends, one newline.
std::string logLine(const char *record, size_t length) {
  std::string text(record, length);
  if (text.size() > 2 && text[0] == '<') {
    const size_t end = text.find('>');
    if (end != std::string::npos && end <= 4 && text.find_first_not_of("0123456789", 1) == end) text.erase(0, end + 1);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  for (char &c : text)
    if (c == '\n' || c == '\0') c = ' ';
  return text + "\n";
}

} // namespace

int main() {
  const std::string socketPath = zrv::hostPath("/dev/log"), logPath = zrv::hostPath("/var/log/syslog");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "zrvsyslogd: the log socket path %s is too long\n", socketPath.c_str());
    return 1;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

  const int log = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (log < 0) {
    std::fprintf(stderr, "zrvsyslogd: cannot open %s: %s\n", logPath.c_str(), std::strerror(errno));
    return 1;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::fprintf(stderr, "zrvsyslogd: cannot make a socket: %s\n", std::strerror(errno));
    return 1;
  }
  // A socket file left by an earlier run that ended without removing it is replaced.
  unlink(socketPath.c_str());
  const mode_t before = umask(077);
  const int bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  umask(before);
  if (bound != 0) {
    std::fprintf(stderr, "zrvsyslogd: cannot bind %s: %s\n", socketPath.c_str(), std::strerror(errno));
    return 1;
  }

  struct sigaction sa{};
  sa.sa_handler = onStop; // no SA_RESTART: the signal ends the wait for the next record
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  char record[8192];
  while (!g_stop) {
    const ssize_t n = recv(fd, record, sizeof record, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "zrvsyslogd: receive failed: %s\n", std::strerror(errno));
      break;
    }
    const std::string line = logLine(record, size_t(n));
    if (write(log, line.data(), line.size()) != ssize_t(line.size()))
      std::fprintf(stderr, "zrvsyslogd: cannot write %s: %s\n", logPath.c_str(), std::strerror(errno));
  }
  close(fd);
  unlink(socketPath.c_str());
  close(log);
  return 0;
}
