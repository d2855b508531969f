// The configuration lock of a Glissom storage-system controller that several hosts share.
//
// The controller grants the lock as a lease (3600 seconds) and reports it free, held by this host,
// held by another machine or expired. `QGlissomLockFsm` keeps what this host last learnt of it, one
// machine per controller object, and turns the six `QLockable` operations into lock commands and
// state changes, driven by the constant `LockTransitionTable` (seven states by six events).
//
// One step: run the row's action and map the controller's answer to an outcome (1 → 0, 4 → 1,
// 2 → 2, 8 → 3, anything else → 4; no command → 5). An outcome the row has no transition for sends
// the command once more; when that has none either, the outcome counts as 4. Entering a different
// state fires its entry event; only the passing state 6 acts on it (a lock command with time-out
// 0), so the machine never rests there.
//
// The commands go to the current controller; the controller classes make their controller current
// before they forward an operation.
#ifndef ZRV_ARRAYTOOL_MODEL_LOCKS_GLISSOM_LOCK_FSM_H
#define ZRV_ARRAYTOOL_MODEL_LOCKS_GLISSOM_LOCK_FSM_H

#include "locks/lockable.h"
#include "model/commands/signature.h"

#include <cstdint>

namespace Lock {

// The lock states and the events that move them.
enum enStates { Initial = 0, Free = 1, Held = 2, HeldElsewhere = 3, Expired = 4, Error = 5, Passing = 6 };
enum enEvents { Refresh = 0, Acquire = 1, Release = 2, Renew = 3, Reclaim = 4, Entry = 5 };
constexpr int StateCount = 7, EventCount = 6, OutcomeCount = 6;
// The next-state entry of an outcome that the row has no transition for.
constexpr int NoTransition = 8;
// The outcome of an action that sends no command.
constexpr int OutcomeNothing = 5;
// The outcome that a failed or unexpected answer counts as.
constexpr int OutcomeOther = 4;

// The actions the transition table names; each answers its outcome (0-5).
class QContext {
public:
  virtual int lockWithTimeout() = 0;
  virtual int lockWithoutTimeout() = 0;
  virtual int forceLockWithTimeout() = 0;
  virtual int doNothing() = 0;
  virtual void setState(int state) = 0;
  virtual ~QContext() = default;
};

// The outcome of a lock command's answer word.
int outcomeOfAnswer(std::uint32_t answer);
// The status a state reports.
std::int32_t statusOfState(int state);

} // namespace Lock

// One row of the transition table: marker 161, the event, the action and the next state for each
// of the outcomes 0-5 (`Lock::NoTransition` where there is none).
struct LockTransition {
  std::uint8_t marker;
  std::uint8_t event;
  int (Lock::QContext::*action)();
  std::uint8_t next[Lock::OutcomeCount];
};

extern const LockTransition LockTransitionTable[Lock::StateCount][Lock::EventCount];

// A state: hands out copies of its rows of the table.
class QLockState : public QSignature {
public:
  virtual LockTransition getRow(int event) const = 0;
};

template <int State> class QLockStateT final : public QLockState {
public:
  LockTransition getRow(int event) const override { return LockTransitionTable[State][event]; }
  bool isValid() const override {
    if (!QSignature::isValid())
      return false;
    for (const LockTransition &row : LockTransitionTable[State])
      if (row.marker != 161)
        return false;
    return true;
  }
};

// The shared, constant state object of a state number 0-6; none for another number.
const QLockState *lockStateObject(int state);

class QGlissomLockFsm : public QSignature, public QLockable, public virtual Lock::QContext {
public:
  QGlissomLockFsm() = default;
  QGlissomLockFsm(const QGlissomLockFsm &) = default;
  QGlissomLockFsm &operator=(const QGlissomLockFsm &) = default;
  ~QGlissomLockFsm() override = default;

  bool isValid() const override;

  // QLockable, in slot order: events 0 refresh (answers the status after it), status, 1 acquire,
  // 4 reclaim, 2 release, 3 renew.
  std::int32_t refreshLock() override;
  std::int32_t getLockStatus() override { return Lock::statusOfState(state_); }
  QLockable &acquireLock() override;
  QLockable &reclaimLock() override;
  QLockable &releaseLock() override;
  QLockable &renewLock() override;

  int state() const { return state_; }

  // Lock::QContext.
  int lockWithTimeout() override;
  int lockWithoutTimeout() override;
  int forceLockWithTimeout() override;
  int doNothing() override { return Lock::OutcomeNothing; }
  void setState(int state) override;

private:
  void step(int state, int event);

  int state_ = Lock::Initial;
};

#endif
