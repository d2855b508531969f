// The configuration gate of QScsiController, its feature checks, aggregates over its arrays and
// drives, and drive-tray blinking.
#include "controller/scsi_controller.h"

#include "model/commands/drive_blink.h"
#include "faults/fault_list.h"
#include "rules/logical_drive_attribute_map.h"

namespace {

namespace code {
constexpr std::int32_t RedundantNotEditable = 298, FirmwareSettings = 312, Communications = 290;
constexpr std::int32_t Dropped = 518, PowerSupplyRevision = 284, BigLogicalDrive = 305;
constexpr std::int32_t NoVlp = 1091, VlpFirmwareTooOld = 1097, VlpFirmwareTooNew = 1098;
constexpr std::int32_t NoSpareManagement = 1103, NoReorder = 1105;
constexpr std::int32_t VersionMismatch = 1055, SpareIsMember = 1028, OverlappingArrays = 1027;
constexpr std::int32_t LogicalDrivesOverlap = 1044;
} // namespace code

// Status errors that block configuration, in the order they are looked for.
constexpr std::int32_t kBlockingStatusErrors[] = {276, 261, 262, 516};

// The order of the list decides, not the order of the codes: the first entry matching any code is
// returned. The pointer leads into the list, so it holds only while the list is unchanged.
const QError *findStatusError(const QErrorList &list, std::initializer_list<std::int32_t> codes) {
  for (const QError &e : list)
    for (std::int32_t c : codes)
      if (e.code() == c)
        return &e;
  return nullptr;
}

// The constant false lets a check return the error in one statement, and lets canConfigure write
// `blocked = !fail(...)` to set the error and the flag together.
bool fail(QError &error, std::int32_t c) {
  error = QError(c);
  return false;
}

} // namespace

std::int32_t QScsiController::lockStatusError(std::int32_t status) {
  switch (status) {
  case 1:
    return 280;
  case 2:
    return 279;
  case 4:
    return 281;
  default:
    return 278; // a lock error, and a status no lock reports
  }
}

// The checks run in a fixed order and the first that hits decides the error, since each later one
// is skipped once blocked is set. Moving a check therefore changes which error the user sees when
// several apply.
bool QScsiController::canConfigure(QError &error) {
  error = QError();
  bool blocked = false;
  // The stored error is copied whole rather than rebuilt from its code, so whatever else it
  // carries reaches the caller.
  if (const QError *e = findStatusError(errors_, {code::RedundantNotEditable})) {
    error = *e;
    blocked = true;
  }
  if (!blocked && !behaviour_->areFirmwareSettingsValid())
    blocked = !fail(error, code::FirmwareSettings);
  if (!blocked && (errors_.containsCode(code::Communications) || (cache_ && cache_->hasErrors())))
    blocked = !fail(error, code::Communications);
  // The lock status is read even when an earlier check has already blocked. A dropped controller
  // is reported ahead of a lock.
  std::int32_t lock = getLockStatus();
  if (!blocked && isControllerDropped())
    blocked = !fail(error, code::Dropped);
  if (!blocked && lock != 0)
    blocked = !fail(error, lockStatusError(lock));
  if (!blocked && !behaviour_->isPowerSupplyRevisionValid())
    blocked = !fail(error, code::PowerSupplyRevision);
  if (!blocked) {
    // The controller's own list is walked outermost, so its earliest blocking entry is reported: a
    // list holding 516 and then 276 reports 516.
    for (const QError &e : errors_) {
      bool found = false;
      for (std::int32_t c : kBlockingStatusErrors)
        found = found || e.code() == c;
      if (found) {
        error = e;
        blocked = true;
        break;
      }
    }
  }
  if (!blocked && cache_) {
    // The configuration faults that block: a logical drive above the versions this tool writes,
    // a spare that is a member, arrays that share drives; then overlapping logical drives.
    CurrentScope guard(*this);
    // Built while the guard above has this controller selected. The error is copied out because
    // the pointer leads into this local list, which ends with the block.
    FaultList faults(*this);
    if (const QError *e = faults.find({code::VersionMismatch, code::SpareIsMember, code::OverlappingArrays})) {
      error = *e;
      blocked = true;
    }
    // Arrays are examined one at a time, and only when the controller-wide faults gave nothing;
    // the first overlap ends the walk.
    for (auto a = arrays_.begin(); a.isValid() && !blocked; ++a) {
      FaultList arrayFaults(*a);
      if (const QError *e = arrayFaults.find({code::LogicalDrivesOverlap})) {
        error = *e;
        blocked = true;
      }
    }
  }
  // Without support for large logical drives, a single drive with its big-size flag set blocks the
  // whole controller.
  if (!blocked && !supportsLargeLogicalDrives()) {
    for (std::uint16_t i = 0; i < arrays_.labelCount() && !blocked; ++i) {
      QArray *array = arrays_.get(arrays_.labelAt(i));
      if (!array)
        continue;
      for (auto it = array->logicalDrives().begin(); it.isValid() && !blocked; ++it) {
        ldfield::BigSizeFlag big;
        it->bind(big);
        if (big.get())
          blocked = !fail(error, code::BigLogicalDrive);
      }
    }
  }
  // This runs on success too, so the error names the controller whether or not configuration is
  // blocked.
  error.addController(getKey());
  return !blocked;
}

// One selective-presentation version: offered by the model, with firmware neither too old nor
// too new.
static bool checkVlpVersion(const QAbstractController &model, bool offered, QError &error) {
  if (!offered)
    return fail(error, code::NoVlp);
  if (model.isVlpFirmwareTooOld())
    return fail(error, code::VlpFirmwareTooOld);
  if (model.isVlpFirmwareTooNew())
    return fail(error, code::VlpFirmwareTooNew);
  return true;
}

bool QScsiController::checkVlp1Support(QError &error) const {
  return checkVlpVersion(*behaviour_, behaviour_->supportsVlp1(), error);
}

bool QScsiController::checkVlp2Support(QError &error) const {
  return checkVlpVersion(*behaviour_, behaviour_->supportsVlp2(), error);
}

// Version 2 is tried only when version 1 is not offered at all. If version 1 is offered but its
// firmware is too old or too new, that error is final. Success through version 1 leaves the
// caller's error untouched, while the version 2 path overwrites it even on success.
bool QScsiController::checkVlpSupport(QError &error) const {
  QError first;
  if (checkVlp1Support(first))
    return true;
  if (!first.hasCode(code::NoVlp)) {
    error = first;
    return false;
  }
  QError second;
  bool ok = checkVlp2Support(second);
  error = second;
  return ok;
}

bool QScsiController::checkSpareManagementSupport(QError &error) const {
  return behaviour_->supportsSpareManagement() || fail(error, code::NoSpareManagement);
}

bool QScsiController::checkReorderSupport(QError &error) const {
  // A controller without a family answers from the stored flag, so its placeholder behaviour is
  // not asked.
  bool supported = withoutFamily_ ? family_.supportsLogicalDriveReorder : behaviour_->supportsLogicalDriveReorder();
  return supported || fail(error, code::NoReorder);
}

bool QScsiController::hasAnyLogicalDrive() {
  for (std::uint16_t i = 0; i < arrays_.labelCount(); ++i)
    if (QArray *array = arrays_.get(arrays_.labelAt(i)); array && array->logicalDrives().count() != 0)
      return true;
  return false;
}

const QScsiController &QScsiController::getArrayPhysicalDriveCount(std::uint16_t &out) {
  out = 0;
  for (std::uint16_t i = 0; i < arrays_.labelCount(); ++i)
    if (QArray *array = arrays_.get(arrays_.labelAt(i)))
      out = static_cast<std::uint16_t>(out + array->physicalDriveCount());
  return *this;
}

const QScsiController &QScsiController::getArrayCount(std::uint16_t &out) const {
  out = arrays_.count();
  return *this;
}

const QScsiController &QScsiController::getPhysicalDriveCount(std::uint16_t &out) const {
  out = physicalDrives_.count();
  return *this;
}

bool QScsiController::canBlinkDriveTrays() { return getLockStatus() == 0 && behaviour_->supportsDriveTrayBlink(); }

// Drives with errors are left out one by one; the request is started even if no drive was added.
void QScsiController::blinkHealthyDrives(std::uint32_t duration) {
  DriveBlinkRequest request(cache_.get());
  for (auto it = physicalDrives_.begin(); it.isValid(); ++it)
    if (it->hasNoErrors())
      request.addDrive(it->getPort(), it->getTarget());
  request.start(duration);
}

void QScsiController::stopBlinking() {
  // The scope starts without a selection and switches only when this controller is not already
  // current with its own cache. It is declared outside the condition so that a selection lasts
  // until the stop request has been made.
  CurrentScope scope;
  if (!isCurrentWithOwnCache())
    scope.select(*this);
  DriveBlinkRequest(cache_.get()).stop();
}

