/*
 * Runs a list of named lock events on one controller through a table of small functions. Two
 * passes over the list keep it all or nothing as far as names go: a misspelt last event stops the
 * command before the first one runs.
 */
#include "tools/modelcall_lock.h"

#include <iostream>

namespace {

struct LockEvent {
  const char *name;
  void (*run)(QScsiController &);
};

// The status row does nothing itself; the line printed after each event is its whole effect.
const LockEvent kLockEvents[] = {
    {"refresh", [](QScsiController &c) { c.refreshLock(); }},
    {"acquire", [](QScsiController &c) { c.acquireLock(); }},
    {"release", [](QScsiController &c) { c.releaseLock(); }},
    {"renew", [](QScsiController &c) { c.renewLock(); }},
    {"reclaim", [](QScsiController &c) { c.reclaimLock(); }},
    {"status", [](QScsiController &) {}},
};

const LockEvent *findLockEvent(const std::string &name) {
  for (const LockEvent &event : kLockEvents)
    if (name == event.name)
      return &event;
  return nullptr;
}

} // namespace

int runLockCommand(QScsiController &controller, const std::vector<std::string> &events, std::ostream &out) {
  for (const std::string &name : events)
    if (!findLockEvent(name)) {
      std::cerr << "modelcall: no lock event " << name << " (refresh, acquire, release, renew, reclaim, status)\n";
      return 2;
    }
  for (const std::string &name : events) {
    // Needs no null test, since the first pass has already found every name.
    findLockEvent(name)->run(controller);
    out << "lock " << name << " status " << controller.getLockStatus() << "\n";
  }
  return 0;
}
