#include "testing/ports.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zrv::testing {

namespace {

// The first port of the ephemeral range (32768 when the setting cannot be read).
int ephemeralLow() {
  std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (!(f >> low) || low <= 0) low = 32768;
  return low;
}

} // namespace

bool loopbackPortFree(int sockType, int port) {
  int s = socket(AF_INET, sockType, 0);
  if (s < 0) return false;
  int one = 1;
  if (sockType == SOCK_STREAM) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

namespace {

// Whether one table of /proc/net (udp, udp6, tcp, tcp6) has a socket whose local address covers
// 127.0.0.1 at the port (127.0.0.1, any address, ::1 or ::ffff:127.0.0.1), in the state asked
// (0: any; TCP listening is 0x0A). False when the table cannot be read.
bool socketTableHas(const char *table, int port, int state) {
  std::ifstream f(std::string("/proc/net/") + table);
  std::string line;
  if (!std::getline(f, line)) return false; // the heading
  while (std::getline(f, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, st;
    if (!(fields >> slot >> local >> remote >> st)) continue;
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
    if (state != 0 && std::stoi(st, nullptr, 16) != state) continue;
    const std::string address = local.substr(0, colon);
    static const char *const loopbackCovers[] = {
        "0100007F", "00000000",                                                               // IPv4
        "00000000000000000000000000000000", "00000000000000000000000001000000",               // ::, ::1
        "0000000000000000FFFF00000100007F"};                                                  // ::ffff:127.0.0.1
    for (const char *a : loopbackCovers)
      if (address == a) return true;
  }
  return false;
}

} // namespace

bool loopbackPortServed(int sockType, int port) {
  if (sockType == SOCK_DGRAM) return socketTableHas("udp", port, 0) || socketTableHas("udp6", port, 0);
  constexpr int kListen = 0x0A;
  return socketTableHas("tcp", port, kListen) || socketTableHas("tcp6", port, kListen);
}

namespace {

// Servers that tests start bind whole runs of ports (the zmaX link: a base port and one port per
// tree above it), and parallel tests are separate processes that cannot see each other's choices.
// So each port handed out starts a block of kBlock ports that this process reserves for its whole
// life with a lock file: no other test process is handed a port of that block while it runs.
constexpr int kBlock = 32;
constexpr const char *kLockDir = "/tmp/zrv-test-ports";

bool reserveBlock(int block) {
  ::mkdir(kLockDir, 01777);
  const std::string path = std::string(kLockDir) + "/" + std::to_string(block);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true; // the descriptor stays open, and the lock held, until the process ends
}

// Demos on this machine list the ports they took in files of kDemoPicks ("pid N" lines, then
// "ports P ..."), and bind them only as their programs start. The ports of a list with a running
// process count as taken, as a demo counts the blocks tests hold.
constexpr const char *kDemoPicks = "/tmp/zrv-demo-picks";

std::set<int> portsOfRunningDemos() {
  std::set<int> ports;
  DIR *dir = ::opendir(kDemoPicks);
  if (dir == nullptr) return ports;
  while (const dirent *entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, "demo.", 5) != 0) continue;
    std::ifstream list(std::string(kDemoPicks) + "/" + entry->d_name);
    bool running = false;
    std::set<int> listed;
    std::string line;
    while (std::getline(list, line)) {
      std::istringstream fields(line);
      std::string word;
      fields >> word;
      long value = 0;
      if (word == "pid") {
        if (fields >> value && value > 0 && (::kill(static_cast<pid_t>(value), 0) == 0 || errno == EPERM))
          running = true;
      } else if (word == "ports") {
        while (fields >> value) listed.insert(static_cast<int>(value));
      }
    }
    if (running) ports.insert(listed.begin(), listed.end());
  }
  ::closedir(dir);
  return ports;
}

bool anyIn(const std::set<int> &ports, int first, int count) {
  const auto it = ports.lower_bound(first);
  return it != ports.end() && *it < first + count;
}

} // namespace

int freeLoopbackPort(int sockType, int offset) {
  // Parallel tests run in separate processes: each draws from its own seeded generator.
  static thread_local std::mt19937 gen(std::random_device{}());
  const int first = 10000;
  int last = ephemeralLow() - 1 - offset;
  if (last <= first) last = 65535 - offset; // an unusual range setting: fall back to the whole space
  const std::set<int> demoPorts = portsOfRunningDemos();
  if (offset >= 0 && offset < kBlock && last - first >= kBlock) {
    std::uniform_int_distribution<int> pickBlock(0, (last - first) / kBlock - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const int block = pickBlock(gen);
      const int p = first + block * kBlock;
      if (anyIn(demoPorts, p, kBlock) || !reserveBlock(block)) continue;
      if (loopbackPortFree(sockType, p) && (offset == 0 || loopbackPortFree(sockType, p + offset))) return p;
    }
  }
  std::uniform_int_distribution<int> pick(first, last);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int p = pick(gen);
    if (demoPorts.count(p) == 0 && (offset == 0 || demoPorts.count(p + offset) == 0) && loopbackPortFree(sockType, p) && (offset == 0 || loopbackPortFree(sockType, p + offset))) return p;
  }
  throw std::runtime_error("no free loopback port");
}

} // namespace zrv::testing
