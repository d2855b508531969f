// SNMP test support shared by the tests of every agent: free loopback UDP ports, snmpd with the zmaX
// module, snmptrapd, the peer managers and the net-snmp command-line tools, each started in the
// test's host root and stopped with it.
#ifndef ZRV_AGENTLIB_TESTING_SNMP_SERVICES_H
#define ZRV_AGENTLIB_TESTING_SNMP_SERVICES_H

#include <netinet/in.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace zrv::snmptest {

// 127.0.0.1 at a port.
sockaddr_in loopbackAddress(int port);
// A UDP socket bound to 127.0.0.1 at a port (0: any), with a receive time-out of `ms`.
int boundUdpSocket(int port, int ms = 30000);

// A UDP socket of another local user (uid 65534), handed to this process: bound to 127.0.0.1 at
// `port` (AF_INET), or to :: at `port` (AF_INET6; taking IPv6 only when `v6only`). The kernel counts
// it as that user's whoever uses it. -1 when it cannot be made (this process is not root, or the
// port is taken).
int socketOfAnotherUser(int family, int port, bool v6only = false);

// A loopback UDP port that is free now, and one whose port + offset is free too (both below the
// ephemeral range, so that no client socket takes them before the server binds them).
int freeUdpPort();
int freeUdpPortPair(int offset);

// A child process, killed (SIGTERM, then SIGKILL) and reaped on destruction, and killed when the
// test process ends without it (see testing/parent_tie.h).
class Child {
public:
  Child() = default;
  Child(const std::vector<std::string> &argv, const std::string &out, const std::string &err);
  ~Child();
  Child(Child &&o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  Child &operator=(Child &&o) noexcept;
  pid_t pid() const { return pid_; }
  // Whether the child has ended (it is reaped if so).
  bool exited();
  // Sends a signal and waits for the exit; the wait status.
  int stop(int signal);

private:
  pid_t pid_ = -1;
};

// Runs a command to its end; its standard output (standard error joined).
std::string run(const std::vector<std::string> &argv);

// Waits (bounded) until `text` appears in the file.
bool waitForText(const std::string &path, const std::string &text, int milliseconds = 30000);
// Waits (bounded) until a UDP port is bound on 127.0.0.1; gives up early when the server that
// should bind it has ended.
bool waitForUdpPort(int port, int milliseconds = 30000, Child *server = nullptr);
// Asks snmpd at the agent port for one object until the answer holds `text` (a peer manager is
// served only once the master end has taken its registration); the last answer.
std::string waitForSnmpAnswer(int agentPort, const std::string &oid, const std::string &text,
                              int milliseconds = 30000);

// The host tree of a test: snmpd.conf (agent address, communities, a trap sink), zma.conf with the
// zmaX base port and a mail command, and the object list of the master end.
struct SnmpSetup {
  int agentPort = 0;
  int trapPort = 0;
  int basePort = 0;
  std::string mailLog; // what the mail command received
  void write(const std::string &root, int baseOffset);
};

Child startSnmpd(const std::string &root, const SnmpSetup &setup);
Child startTrapd(const std::string &root, const SnmpSetup &setup, const std::string &log);
Child startPeer(const std::string &root, const std::string &program);

} // namespace zrv::snmptest

#endif
