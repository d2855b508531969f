// The configuration faults of one model object, found by checking its configuration as the
// controller reports it: a logical drive, an array or a whole controller. The list is filled when
// it is made; a fault list is always built, and controller commands that fail while the checks
// read data are recorded by the command cache, not here.
//
// A logical drive's and an array's evaluations read through the current cache: their controller
// is current. The controller's evaluation makes its controller current itself and restores the
// previous one.
#ifndef ZRV_ARRAYTOOL_MODEL_FAULTS_FAULT_LIST_H
#define ZRV_ARRAYTOOL_MODEL_FAULTS_FAULT_LIST_H

#include "model/commands/error.h"
#include "ports/identity_key.h"

#include <cstdint>

class QArray;
class QLogicalDrive;
class QScsiController;

class FaultList {
public:
  // The drive's own configuration checks.
  explicit FaultList(const QLogicalDrive &drive);
  // The same, every fault also naming the array and the controller.
  FaultList(const QLogicalDrive &drive, const DKey &controller, std::uint8_t array);
  // The array's configuration checks.
  explicit FaultList(QArray &array);
  // The same, every fault also naming the controller.
  FaultList(QArray &array, const DKey &controller);
  // Location, system-model versions, overlapping arrays and logical drives, spares that are
  // members, unassigned drives (or no arrays at all); every fault names the controller.
  explicit FaultList(QScsiController &controller);
  FaultList(const FaultList &) = default;
  FaultList &operator=(const FaultList &other) {
    if (this != &other)
      errors_ = other.errors_;
    return *this;
  }

  QErrorIterator errors() const { return errors_.errors(); }
  const QErrorList &list() const { return errors_; }
  // The first fault whose code is one of `codes`, in the list's order; null when there is none.
  const QError *find(std::initializer_list<std::int32_t> codes) const;

private:
  void evaluateLogicalDrive(const QLogicalDrive &drive);
  void evaluateArray(QArray &array);
  void evaluateController(QScsiController &controller);

  QErrorList errors_;
};

#endif
