// The controller lock interface. Statuses: 0 held by this station, 1 held by another host, 2 free,
// 3 lock error or unknown, 4 expired.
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
