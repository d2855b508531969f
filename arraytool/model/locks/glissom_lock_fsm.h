// The lock of an external storage-system controller that several hosts share, as far as the
// controller families use it: a state machine over the lock statuses. It starts free; acquiring
// holds it, releasing frees it, reclaiming takes over only an expired lock. The exchange with the
// controller's lock command completes it with the shared-storage features.
#ifndef ZRV_ARRAYTOOL_MODEL_LOCKS_GLISSOM_LOCK_FSM_H
#define ZRV_ARRAYTOOL_MODEL_LOCKS_GLISSOM_LOCK_FSM_H

#include "locks/lockable.h"
#include "signature.h"

class QGlissomLockFsm : public QSignature, public QLockable {
public:
  QGlissomLockFsm() = default;
  QGlissomLockFsm(const QGlissomLockFsm &) = default;
  QGlissomLockFsm &operator=(const QGlissomLockFsm &) = default;
  ~QGlissomLockFsm() override = default;

  bool isValid() const override { return QSignature::isValid() && state_ >= 0 && state_ < 7; }
  std::int32_t refreshLock() override { return status(); }
  std::int32_t getLockStatus() override { return status(); }
  QLockable &acquireLock() override {
    if (status() == LockFree)
      state_ = Held;
    return *this;
  }
  QLockable &reclaimLock() override {
    if (status() == LockExpired)
      state_ = Held;
    return *this;
  }
  QLockable &releaseLock() override {
    if (status() == LockHeldHere)
      state_ = Free;
    return *this;
  }
  QLockable &renewLock() override { return *this; }

private:
  enum State { Free = 0, Held = 1, HeldElsewhere = 2, Expired = 3, Failed = 4, Acquiring = 5, Releasing = 6 };
  std::int32_t status() const {
    switch (state_) {
    case Held:
      return LockHeldHere;
    case HeldElsewhere:
      return LockHeldElsewhere;
    case Expired:
      return LockExpired;
    case Failed:
      return LockError;
    default:
      return LockFree;
    }
  }
  std::int32_t state_ = Free;
};

#endif
