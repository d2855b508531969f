// Makes one controller current for the life of the scope and makes the controller that was
// current before current again when the scope ends, on every way out (an early return or an
// exception included).
#ifndef ZRV_ARRAYTOOL_MODEL_ASPECTS_CURRENT_SCOPE_H
#define ZRV_ARRAYTOOL_MODEL_ASPECTS_CURRENT_SCOPE_H

#include "controller/scsi_controller.h"

class CurrentScope {
public:
  CurrentScope() = default;
  explicit CurrentScope(QScsiController &controller) { select(controller); }
  ~CurrentScope() { guard_.restore(); }
  CurrentScope(const CurrentScope &) = delete;
  CurrentScope &operator=(const CurrentScope &) = delete;

  // Makes another controller current inside the same scope.
  void select(QScsiController &controller) { controller << selectController; }

private:
  CurrentControllerGuard guard_;
};

#endif
