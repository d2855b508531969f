#include "locks/glissom_lock_fsm.h"

#include "locks/lock_management.h"

namespace {

using Lock::QContext;
constexpr std::uint8_t M = 161, X = Lock::NoTransition;

// A row that sends nothing and stays in state S.
constexpr LockTransition idle(std::uint8_t event, std::uint8_t s) {
  return {M, event, &QContext::doNothing, {X, X, X, X, X, s}};
}
// A row of the passing state: nothing, and no transition at all.
constexpr LockTransition none(std::uint8_t event) { return {M, event, &QContext::doNothing, {X, X, X, X, X, X}}; }
// A row that sends a command: next state for the answers 1, 4, 2, 8, and for anything else.
constexpr LockTransition send(std::uint8_t event, int (QContext::*action)(), std::uint8_t on1, std::uint8_t on4,
                              std::uint8_t on2, std::uint8_t on8, std::uint8_t onOther) {
  return {M, event, action, {on1, on4, on2, on8, onOther, X}};
}

constexpr auto timed = &QContext::lockWithTimeout;
constexpr auto untimed = &QContext::lockWithoutTimeout;
constexpr auto forced = &QContext::forceLockWithTimeout;

std::uint32_t answerOf(std::uint32_t (QLockManagement::*command)(std::uint16_t), std::uint16_t seconds) {
  QLockManagement lock;
  return (lock.*command)(seconds);
}

} // namespace

// Events in order: 0 refresh, 1 acquire, 2 release, 3 renew, 4 reclaim, 5 entry.
const LockTransition LockTransitionTable[Lock::StateCount][Lock::EventCount] = {
    // 0: nothing known yet.
    {send(0, untimed, 1, 3, 4, X, 5), send(1, timed, 2, 3, 4, 2, 5), send(2, untimed, 1, 3, 4, X, 5), idle(3, 0),
     idle(4, 0), idle(5, 0)},
    // 1: free.
    {idle(0, 1), send(1, timed, 2, 3, 4, X, 5), idle(2, 1), idle(3, 1), idle(4, 1), idle(5, 1)},
    // 2: held by this host; a renewal answered 1 means the controller had let it go.
    {send(0, timed, 6, 3, 4, 2, 5), send(1, timed, 6, 3, 4, 2, 5), send(2, untimed, 1, 3, 4, X, 5),
     send(3, timed, 6, 3, 4, 2, 5), idle(4, 2), idle(5, 2)},
    // 3: held by another machine.
    {send(0, untimed, 1, 3, 4, X, 5), idle(1, 3), idle(2, 3), idle(3, 3), idle(4, 3), idle(5, 3)},
    // 4: expired: only a forced reclaim takes it.
    {idle(0, 4), idle(1, 4), idle(2, 4), idle(3, 4), send(4, forced, 2, 3, X, X, 5), idle(5, 4)},
    // 5: error.
    {send(0, untimed, 1, 3, 4, X, 5), idle(1, 5), idle(2, 5), idle(3, 5), idle(4, 5), idle(5, 5)},
    // 6: passing: entering it asks the controller again without a time-out.
    {none(0), none(1), none(2), none(3), none(4), send(5, untimed, 1, 3, 4, X, 5)},
};

namespace Lock {

int outcomeOfAnswer(std::uint32_t answer) {
  switch (answer) {
  case 1:
    return 0;
  case 4:
    return 1;
  case 2:
    return 2;
  case 8:
    return 3;
  default:
    return OutcomeOther;
  }
}

std::int32_t statusOfState(int state) {
  static constexpr std::int32_t kStatus[StateCount] = {LockError,   LockFree,  LockHeldHere, LockHeldElsewhere,
                                                       LockExpired, LockError, LockError};
  return state >= 0 && state < StateCount ? kStatus[state] : LockError;
}

} // namespace Lock

const QLockState *lockStateObject(int state) {
  static const QLockStateT<0> s0;
  static const QLockStateT<1> s1;
  static const QLockStateT<2> s2;
  static const QLockStateT<3> s3;
  static const QLockStateT<4> s4;
  static const QLockStateT<5> s5;
  static const QLockStateT<6> s6;
  static const QLockState *const kStates[Lock::StateCount] = {&s0, &s1, &s2, &s3, &s4, &s5, &s6};
  return state >= 0 && state < Lock::StateCount ? kStates[state] : nullptr;
}

bool QGlissomLockFsm::isValid() const {
  if (!QSignature::isValid() || state_ < 0 || state_ >= Lock::StateCount)
    return false;
  for (int s = 0; s < Lock::StateCount; ++s)
    if (!lockStateObject(s)->isValid())
      return false;
  return true;
}

int QGlissomLockFsm::lockWithTimeout() {
  return Lock::outcomeOfAnswer(answerOf(&QLockManagement::lockWithTimeout, QLockManagement::LeaseSeconds));
}
int QGlissomLockFsm::lockWithoutTimeout() { return Lock::outcomeOfAnswer(QLockManagement().lockWithoutTimeout()); }
int QGlissomLockFsm::forceLockWithTimeout() {
  return Lock::outcomeOfAnswer(answerOf(&QLockManagement::forceLockWithTimeout, QLockManagement::LeaseSeconds));
}

void QGlissomLockFsm::step(int state, int event) {
  const QLockState *object = lockStateObject(state);
  if (!object)
    return;
  LockTransition row = object->getRow(event);
  auto next = [&row](int outcome) { return outcome >= 0 && outcome < Lock::OutcomeCount ? row.next[outcome] : X; };
  int outcome = (this->*row.action)();
  if (next(outcome) == X) {
    outcome = (this->*row.action)();
    if (next(outcome) == X)
      outcome = Lock::OutcomeOther;
  }
  // Only the passing state's rows have no transition even then; it is never current on an event.
  if (next(outcome) != X)
    setState(next(outcome));
}

void QGlissomLockFsm::setState(int state) {
  int old = state_;
  state_ = state;
  if (state != old)
    step(state, Lock::Entry);
}

std::int32_t QGlissomLockFsm::refreshLock() {
  step(state_, Lock::Refresh);
  return getLockStatus();
}
QLockable &QGlissomLockFsm::acquireLock() {
  step(state_, Lock::Acquire);
  return *this;
}
QLockable &QGlissomLockFsm::reclaimLock() {
  step(state_, Lock::Reclaim);
  return *this;
}
QLockable &QGlissomLockFsm::releaseLock() {
  step(state_, Lock::Release);
  return *this;
}
QLockable &QGlissomLockFsm::renewLock() {
  step(state_, Lock::Renew);
  return *this;
}
