// The controller lock interface. Statuses: 0 held by this host, 1 held by another machine, 2 free,
// 3 error or nothing learnt yet, 4 expired.
//
// The six operations keep their slot order: refresh, status, acquire, reclaim, release, renew.
// Configuration images know them by other names (lock state, current lock state, acquire, force
// acquire, release: slots 0-4 in that order; the renewal is theirs unused).
#ifndef ZRV_ARRAYTOOL_MODEL_LOCKS_LOCKABLE_H
#define ZRV_ARRAYTOOL_MODEL_LOCKS_LOCKABLE_H

#include <cstdint>

enum LockStatus : std::int32_t {
  LockHeldHere = 0,
  LockHeldElsewhere = 1,
  LockFree = 2,
  LockError = 3,
  LockExpired = 4,
};

// Another host has the controller: it holds the lock, or held it and let it expire (only a
// forced reclaim takes an expired lock over).
inline bool isLockedElsewhere(std::int32_t status) { return status == LockHeldElsewhere || status == LockExpired; }

class QLockable {
public:
  virtual std::int32_t refreshLock() = 0;
  virtual std::int32_t getLockStatus() = 0;
  virtual QLockable &acquireLock() = 0;
  virtual QLockable &reclaimLock() = 0;
  virtual QLockable &releaseLock() = 0;
  virtual QLockable &renewLock() = 0;
  virtual ~QLockable() = default;
  virtual bool isLockableValid() const { return true; }
};

#endif
