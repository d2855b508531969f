// Who owns the sockets at the two ends of the zmaX link.
//
// A UDP datagram carries no sender identity, but the kernel knows the user that owns each bound
// socket: its socket diagnostics (netlink) name the owner, the local address and, for an IPv6
// socket, whether it takes IPv6 only; /proc/net/udp and /proc/net/udp6 name the first two where the
// diagnostics are missing. Both ends of the link take a datagram only from a loopback port whose
// sockets that can send from 127.0.0.1 all belong to trusted users: root, the process's own user
// and the users it is told to trust. A socket bound to another loopback address, or an IPv6 socket
// that takes IPv6 only, cannot send from 127.0.0.1 and does not count.
//
// One reading of the kernel's tables gives the verdict on every port at once. A port with another
// user's socket stays refused on a reading less than kRefusalHold old, so that a flood of datagrams
// from another user's socket costs no reading per datagram.
#ifndef ZRVAGENT_LINK_OWNER_H
#define ZRVAGENT_LINK_OWNER_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

namespace zma {

// A bound UDP socket that can send from 127.0.0.1, and its owner.
struct LoopbackSender {
  int port;
  uid_t uid;
};

// The loopback senders named by the text of one kernel UDP table (/proc/net/udp or /proc/net/udp6
// format), appended to `out`. The text cannot tell an IPv6 socket that takes IPv6 only: "::" counts.
void loopbackSendersOfTable(const std::string &table, std::vector<LoopbackSender> &out);

// The loopback senders as the kernel's socket diagnostics name them; false when they cannot be had.
bool loopbackSendersOfKernel(std::vector<LoopbackSender> &out);

// Whether a port's sockets are trusted: at least one, and each owned by root or by a user of
// `trusted`.
bool ownersTrusted(const std::vector<uid_t> &owners, const std::vector<uid_t> &trusted);

class LinkOwners {
public:
  using Clock = std::chrono::steady_clock;
  // A reading that found another user's socket at a port refuses that port for this long.
  static constexpr std::chrono::milliseconds kRefusalHold{20};

  LinkOwners();
  // Trusts the sockets of `user` besides root's and the process's own user's.
  void trust(uid_t user);
  // How long a reading decides for an answer or a get (zma.conf zmaXOwnerRecheck).
  void setRecheck(std::chrono::milliseconds period) { recheck_ = period; }

  // A record that changes something (a registration, a set), read at `received`: trusted only by a
  // reading taken since.
  bool trustedSince(int port, Clock::time_point received);
  // No socket of an untrusted user at the port, by a reading taken since `received` (an
  // unregistration may come from a peer that closed its socket as it ended).
  bool noStrangerSince(int port, Clock::time_point received);
  // An answer or a get: a reading at most the recheck period old decides.
  bool trustedRecently(int port);
  // Between requests (after an answer went out, or on the event loop's timer): reads the tables
  // again once the last reading has lived half the recheck period, so that a busy link's gets and
  // answers find a reading young enough and never wait for one themselves. A verdict still decides
  // for at most the recheck period. Nothing is read before the first check, nor with a recheck
  // period of 0 (every check reads then); true when it read.
  bool refreshAhead();
  // Whether refreshAhead() would read now.
  bool refreshDue() const;
  // The next check reads the tables again (the other end went away).
  void forget() { readAt_ = {}; }

  // Where the sockets come from (the kernel by default; a test's own list).
  using Reader = bool (*)(std::vector<LoopbackSender> &out);
  void setReader(Reader reader) { reader_ = reader; }
  // Readings made so far (for tests).
  unsigned long readings() const { return readings_; }

private:
  enum class Verdict { Unbound, Trusted, Untrusted };
  void read();
  Verdict verdict(int port) const;
  static bool readKernel(std::vector<LoopbackSender> &out);
  Reader reader_ = readKernel;
  std::vector<uid_t> trusted_;
  std::chrono::milliseconds recheck_{1000};
  Clock::time_point readAt_{};
  std::unordered_map<int, bool> ports_; // port -> every loopback sender there is trusted
  unsigned long readings_ = 0;
};

} // namespace zma

#endif
