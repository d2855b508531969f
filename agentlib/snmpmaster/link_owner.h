// Who owns the socket a zmaX datagram came from.
//
// A UDP datagram carries no sender identity, but the kernel's socket tables (/proc/net/udp and
// /proc/net/udp6) name the user that owns each bound socket. The master end takes registrations,
// unregistrations and answers only from a loopback port whose sockets all belong to root or to
// snmpd's own user, so that no other local user can serve (or answer for) a tree of the root
// agents.
#ifndef ZRV_ZMA_LINK_OWNER_H
#define ZRV_ZMA_LINK_OWNER_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace zma {

// The owners of the sockets bound to `port` on an address that can send from 127.0.0.1
// (127.0.0.1, 0.0.0.0, ::, ::ffff:127.0.0.1), read from the text of one kernel UDP table
// (/proc/net/udp or /proc/net/udp6 format); appended to `owners`.
void udpPortOwners(const std::string &table, int port, std::vector<uid_t> &owners);

// Whether a port's sockets are trusted: at least one, and each owned by root or by `self`.
bool ownersTrusted(const std::vector<uid_t> &owners, uid_t self);

// The check as the module makes it. The tables are read again for a datagram received after the
// last reading (`received()` marks that), so a burst of datagrams costs one reading. The verdict on
// an answering port is kept for `recheck` (zma.conf zmaXOwnerRecheck, milliseconds): answers come
// by the thousand in a walk, while a port changes hands only when its peer's socket closes.
class LinkOwners {
public:
  // A datagram has been received: the next check reads the tables again.
  void received() { stale_ = true; }
  // Whether the port that sent a record is trusted (a fresh reading).
  bool senderTrusted(int port);
  // Whether no socket of another user is bound to the port (a fresh reading): an unregister may
  // come from a peer that closed its socket as it ended.
  bool noStranger(int port);
  // Whether the port that sent an answer is trusted (a kept verdict while it is recent).
  bool responderTrusted(int port);
  void setRecheck(std::chrono::milliseconds period) { recheck_ = period; }
  // Where the tables come from (the kernel's /proc files by default; the fuzz target's own text).
  using TableReader = std::string (*)(const char *path);
  void setTableReader(TableReader reader) { reader_ = reader; }

private:
  void read();
  std::vector<uid_t> owners(int port);
  static std::string readFile(const char *path);
  TableReader reader_ = readFile;
  bool stale_ = true;
  std::string v4_, v6_;
  std::chrono::milliseconds recheck_{1000};
  struct Verdict {
    bool trusted;
    std::chrono::steady_clock::time_point when;
  };
  std::map<int, Verdict> verdicts_;
};

} // namespace zma

#endif
