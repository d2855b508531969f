/*
 * Prepares the host tree of an SNMP test and runs the daemons, peer programs and command-line
 * tools that work in it. SnmpSetup::write() comes first: it picks the ports and writes the
 * configuration that startSnmpd() relies on, and startTrapd() listens on the trap port it chose.
 * Each daemon is held by a Child, which owns the process id and ends the process when it goes out
 * of scope. Readiness is found by polling ports, files or SNMP answers, within a time limit.
 */
#include "snmp_services.h"

#include "testing/parent_tie.h"
#include "testing/ports.h"
#include "testing/sim_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zrv::snmptest {

namespace {

// A file that is missing gives an empty string, so waitForText() can start polling before the file
// exists.
std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

} // namespace

sockaddr_in loopbackAddress(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The time-out is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. With 0
// ms a receive waits without limit, as the kernel reads a zero time-out as none.
int boundUdpSocket(int port, int ms) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = loopbackAddress(port);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

namespace {

// A one-byte message that may carry a descriptor (SCM_RIGHTS).
struct DescriptorMessage {
  char byte = 0;
  iovec part{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  // The header points into this same object, so a copy would still refer to the original's
  // buffers. Use it where it was made.
  DescriptorMessage() {
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
};

} // namespace

// A forked child takes on the other user's identity, makes and binds the socket, and passes the
// descriptor back over a socket pair. This process keeps its own identity throughout.
int socketOfAnotherUser(int family, int port, bool v6only) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    // The groups go first and the user last, because after setuid() the child no longer has the
    // right to change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int s = socket(family, SOCK_DGRAM, 0);
    const int only = v6only ? 1 : 0;
    sockaddr_in6 at6{};
    at6.sin6_family = AF_INET6;
    at6.sin6_port = htons(static_cast<uint16_t>(port));
    const sockaddr_in at4 = loopbackAddress(port);
    // IPV6_V6ONLY has to be set before the bind. The address in `at6` stays all zero, which is
    // `::`.
    const bool bound = family == AF_INET6
                           ? setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) == 0 &&
                                 bind(s, reinterpret_cast<const sockaddr *>(&at6), sizeof at6) == 0
                           : bind(s, reinterpret_cast<const sockaddr *>(&at4), sizeof at4) == 0;
    if (!bound) _exit(3);
    // The descriptor goes to the parent; the socket stays the other user's.
    DescriptorMessage m;
    cmsghdr *c = CMSG_FIRSTHDR(&m.header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &s, sizeof s);
    _exit(sendmsg(pair[1], &m.header, 0) == 1 ? 0 : 4);
  }
  close(pair[1]);
  int status = 0;
  // Waiting before receiving is fine because the message stays queued in the pair after the child
  // has gone. It also lets the receive below use MSG_DONTWAIT, so a child that sent nothing cannot
  // hang the test.
  waitpid(child, &status, 0);
  int fd = -1;
  DescriptorMessage m;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && recvmsg(pair[0], &m.header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) == 1)
    if (cmsghdr *c = CMSG_FIRSTHDR(&m.header); c != nullptr && c->cmsg_type == SCM_RIGHTS)
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  close(pair[0]);
  return fd;
}

int freeUdpPort() { return zrv::testing::freeLoopbackPort(SOCK_DGRAM); }

int freeUdpPortPair(int offset) { return zrv::testing::freeLoopbackPort(SOCK_DGRAM, offset); }

Child::Child(const std::vector<std::string> &argv, const std::string &out, const std::string &err) {
  // Everything the child needs is prepared before the fork: the test process may have threads,
  // and an allocation in the child could wait forever on a lock another thread held at the fork.
  std::vector<char *> args;
  // The pointers lead into the caller's strings, which stay in place until the exec.
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // O_CLOEXEC keeps these descriptors out of other programs; the copies dup2() makes on 1 and 2 do
  // not carry the flag and survive the exec.
  int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const zrv::testing::ParentTie tie;
  // A failed fork leaves -1 here, which the other methods treat as no child.
  pid_ = fork();
  if (pid_ == 0) {
    if (!tie.holdInChild()) _exit(127);
    // In a process group of its own, the child does not get the signals a terminal sends to the
    // test's group, such as Ctrl-C.
    setpgid(0, 0);
    dup2(o, 1);
    dup2(e, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (o >= 0) close(o);
  if (e >= 0) close(e);
}

// The child held before moves into `o` and is stopped when `o` is destroyed, so assigning does not
// itself wait for it.
Child &Child::operator=(Child &&o) noexcept {
  std::swap(pid_, o.pid_);
  return *this;
}

// Polls 3000 times at 10 ms, about 30 s, before it turns to SIGKILL. Without a child it returns
// -1. Once reaped, the pid is forgotten, since the system may give it to another process.
int Child::stop(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int status = 0;
  // A bound, not a pause: a stop normally takes well under a second, but a loaded two-core
  // machine running the sanitizer build can take several.
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

// Reaping here discards the wait status, so a later stop() returns -1. A Child that never started
// also counts as exited.
bool Child::exited() {
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  return pid_ <= 0;
}

Child::~Child() {
  if (pid_ > 0) stop(SIGTERM);
}

// Single quotes keep the shell from expanding spaces or `$` in an argument, so an argument must
// not hold a single quote itself. The exit status is not reported, and a failed popen() gives an
// empty string.
std::string run(const std::vector<std::string> &argv) {
  std::string cmd;
  for (const auto &a : argv) cmd += "'" + a + "' ";
  cmd += "2>&1";
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Only the sleeps are counted, so the real wait is somewhat longer than `milliseconds`.
bool waitForText(const std::string &path, const std::string &text, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 10) {
    if (slurp(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The port is tried before the server is checked. When `server` has ended, exited() also reaps it
// in the caller's Child.
bool waitForUdpPort(int port, int milliseconds, Child *server) {
  for (int waited = 0; waited < milliseconds; waited += 10) {
    if (zrv::testing::loopbackPortServed(SOCK_DGRAM, port)) return true;
    if (server && server->exited()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string waitForSnmpAnswer(int agentPort, const std::string &oid, const std::string &text, int milliseconds) {
  std::string out;
  // A clock is used here rather than a count of sleeps, because each snmpget can itself take about
  // a second (`-t 1`, no retries). The limit is tested after the query, so at least one is made.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (true) {
    out = run({"snmpget", "-v2c", "-On", "-r", "0", "-t", "1", "-c", "public",
               "127.0.0.1:" + std::to_string(agentPort), oid});
    if (out.find(text) != std::string::npos || std::chrono::steady_clock::now() >= end) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void SnmpSetup::write(const std::string &root, int baseOffset) {
  agentPort = freeUdpPort();
  trapPort = freeUdpPort();
  basePort = freeUdpPortPair(baseOffset);
  mailLog = root + "/mail.log";
  // The tree is copied before the configuration is written, so the files below replace any of the
  // same name that it brings.
  run({"cp", "-r", std::string(ZRV_HOSTTREE) + "/.", root + "/"});
  run({"mkdir", "-p", root + "/etc/snmp", root + "/opt/zorvan", root + "/var/lib/net-snmp"});
  std::ofstream conf(root + "/etc/snmp/snmpd.conf");
  conf << "agentaddress udp:127.0.0.1:" << agentPort << "\n"
       << "rocommunity public 127.0.0.1\n"
       << "rwcommunity private 127.0.0.1\n"
       << "dontLogTCPWrappersConnects yes\n" // no log line per request
       << "trapsink 127.0.0.1:" << trapPort << " public\n"
       << "dlmod zma " << ZRV_LIB_DIR << "/zma.so\n";
  std::ofstream zma(root + "/opt/zorvan/zma.conf");
  zma << "zmaXSocketBase " << basePort << "\n"
      << "trapemail cat >> " << mailLog << "\n";
}

Child startSnmpd(const std::string &root, const SnmpSetup &setup) {
  // This sets the test process's own environment, which the child inherits; it stays set for
  // programs started later.
  setenv("SNMP_PERSISTENT_DIR", (root + "/var/lib/net-snmp").c_str(), 1);
  setenv("MIBS", "", 1);
  Child c({"/usr/sbin/snmpd", "-f", "-C", "-c", root + "/etc/snmp/snmpd.conf", "-Lf", root + "/snmpd.log", "-p",
           root + "/snmpd.pid"},
          root + "/snmpd.out", root + "/snmpd.err");
  // Both ports must be served before a test goes on. Passing `&c` ends the wait early if snmpd
  // dies.
  if (!waitForUdpPort(setup.basePort, 30000, &c) || !waitForUdpPort(setup.agentPort, 30000, &c)) {
    std::string err = slurp(root + "/snmpd.err") + slurp(root + "/snmpd.log");
    // Only the last 600 characters are kept: of 1000, those from 400 on. The throw also destroys
    // `c`, which stops an snmpd that is still running.
    throw std::runtime_error("snmpd did not start: " + err.substr(err.size() > 600 ? err.size() - 600 : 0));
  }
  return c;
}

Child startTrapd(const std::string &root, const SnmpSetup &setup, const std::string &log) {
  std::ofstream conf(root + "/snmptrapd.conf");
  conf << "disableAuthorization yes\n";
  // Closing flushes the line to disk before snmptrapd starts and reads it.
  conf.close();
  Child c({"/usr/sbin/snmptrapd", "-f", "-C", "-c", root + "/snmptrapd.conf", "-On", "-Lf", log, "-p", root + "/snmptrapd.pid",
           "udp:127.0.0.1:" + std::to_string(setup.trapPort)},
          root + "/trapd.out", root + "/trapd.err");
  if (!waitForUdpPort(setup.trapPort, 30000, &c))
    throw std::runtime_error("snmptrapd did not start on port " + std::to_string(setup.trapPort) + ": " +
                             slurp(root + "/trapd.err") + slurp(log));
  return c;
}

// Returns without waiting for the peer to be ready; waitForSnmpAnswer() can be used for that.
Child startPeer(const std::string &root, const std::string &program) {
  return Child({zrv::testing::builtProgram(program), "-f"}, root + "/" + program + ".out", root + "/" + program + ".err");
}

} // namespace zrv::snmptest
