// The one way to make a controller current for a piece of work: the scope remembers the controller
// current when it begins, makes the given one current, and makes the remembered one current again
// (when it still lives) as the scope ends, on every way out (an early return or an exception
// included), or earlier at `restore`. A scope given no controller (or a null one) only remembers;
// `select` makes another controller current inside the same scope.
#ifndef ZRV_ARRAYTOOL_MODEL_ASPECTS_CURRENT_SCOPE_H
#define ZRV_ARRAYTOOL_MODEL_ASPECTS_CURRENT_SCOPE_H

#include "controller/scsi_controller.h"

class CurrentScope {
public:
  CurrentScope() = default;
  explicit CurrentScope(QScsiController &controller) { select(controller); }
  explicit CurrentScope(QScsiController *controller) {
    if (controller)
      select(*controller);
  }
  ~CurrentScope() {
    if (!restored_)
      guard_.restore();
  }
  CurrentScope(const CurrentScope &) = delete;
  CurrentScope &operator=(const CurrentScope &) = delete;

  // Makes another controller current inside the same scope.
  void select(QScsiController &controller) { controller.makeCurrent(); }
  // Puts the remembered controller back now; the end of the scope then leaves the selection as it is.
  void restore() {
    restored_ = true;
    guard_.restore();
  }

private:
  CurrentControllerGuard guard_;
  bool restored_ = false;
};

#endif
