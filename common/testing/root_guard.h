// What a test's host root leaves running, and the roots whose tests have ended.
//
// Every program a test starts runs under the test's host root: ZRV_ROOT names the root in its
// environment (TempRoot sets it, and children inherit it through forks, daemonizing included), or
// one of its arguments names the root or a path in it (zrvsim --root, snmpd -c ROOT/...). A browser
// runs under its scratch directory, which TMPDIR names in its environment. A root
// records the test process that made it in its owner marker; a root whose owner no longer runs is
// abandoned, and what runs under it is ended and the root removed by the next test that makes a
// root beside it. Only directories named zrv-test.* that carry the marker are ever touched.
#ifndef ZRV_TESTING_ROOT_GUARD_H
#define ZRV_TESTING_ROOT_GUARD_H

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zrv::testing {

// A process as it can be found again: its id and its start time (clock ticks after boot), so that
// a later process given the same id is not taken for it.
struct ProcessIdentity {
  pid_t pid = -1;
  unsigned long long started = 0;
};

// The identity of a running process; `started` is 0 when none runs with that id.
ProcessIdentity identityOf(pid_t pid);
// Whether that very process still runs (a zombie does not).
bool stillRunning(const ProcessIdentity &process);

// The name of the marker file in a root, and the prefix of every root's directory name.
inline constexpr const char *kOwnerMarker = ".zrv-test-owner";
inline constexpr const char *kRootPrefix = "zrv-test.";

// Writes the marker naming `owner` into `root`; reads it back (pid -1 when there is none).
void markOwner(const std::string &root, const ProcessIdentity &owner);
ProcessIdentity ownerOf(const std::string &root);

// The running processes under `root` (not zombies), leaving out the ids in `spared`.
std::vector<pid_t> processesUnder(const std::string &root, const std::set<pid_t> &spared);
// Kills (SIGKILL) every process under `root` until none is found, a bounded number of rounds,
// since a process may fork while the first round kills its parent. Returns how many it killed.
int endProcessesUnder(const std::string &root, const std::set<pid_t> &spared);

// The ids of this process and of every process it descends from: what a sweep must never end.
std::set<pid_t> thisProcessAndAncestors();

// Ends what runs under each abandoned root in `directory` (named zrv-test.*, with a marker whose
// owner no longer runs) and removes the root. Returns the paths it removed.
std::vector<std::string> removeAbandonedRoots(const std::string &directory, const std::set<pid_t> &spared);

// Removes a directory tree (no shell).
void removeTree(const std::string &path);

} // namespace zrv::testing

#endif
