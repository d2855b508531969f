// The array's aspect factories and its yes/no checks.
#include "array.h"

#include "aspects/array_expansion_check.h"
#include "aspects/array_migration_aspect.h"
#include "controller/scsi_controller.h"
#include "drives/logical_drive_checks.h"
#include "ports/port.h"
#include "rules/logical_drive_rules.h"

#include <initializer_list>

namespace {

// Looks through every possible drive number, skips empty ones and stops at the first drive whose
// error list holds one of the codes.
bool anyLogicalDriveHolds(const QLabelledContainer<QLogicalDrive> &drives, std::initializer_list<std::int32_t> codes) {
  for (std::uint16_t n = 0; n < QLabelledContainer<QLogicalDrive>::capacity(); ++n)
    if (const QLogicalDrive *drive = drives.get(n))
      for (std::int32_t code : codes)
        if (drive->errorList().containsCode(code))
          return true;
  return false;
}

// Runs a check on the array's context; each check makes the context's controller current itself.
template <class Check> bool forward(const ContextCapsule *context, Check check) {
  // A null context answers false before the check runs, so the caller's error is left unwritten.
  return context && check(*context);
}

} // namespace

ReferenceCountHandle<ArrayRaidAndStripeSizeMigrationAspect> QArray::migrationAspect() {
  // Without a context there is nothing to build the aspect from, so the handle comes back empty.
  if (!context_)
    return {};
  return holdAspect(new ArrayRaidAndStripeSizeMigrationAspect(*context_));
}

ReferenceCountHandle<PortAspect> QArray::portAspect() {
  if (!context_)
    return {};
  return holdAspect(new PortAspect(*context_, &physicalDrives_, new SupportedPortsRange));
}

bool QArray::canMigrate(QError &error) {
  return forward(context_.get(), [&](const ContextCapsule &context) {
    return ArrayRaidAndStripeSizeMigrationAspect::canTransform(context, error);
  });
}

bool QArray::canExpand(QError &error) {
  return forward(context_.get(), [&](const ContextCapsule &context) { return checkArrayExpansion(context, error); });
}

bool QArray::hasFailedDrive() const { return arrayHasFailedDrive(*this); }

bool QArray::hasExpandingLogicalDrive() const {
  return anyLogicalDriveHolds(logicalDrives_, {lderror::Expanding, lderror::ReadyExpand});
}

bool QArray::hasRecoveringLogicalDrive() const {
  return anyLogicalDriveHolds(logicalDrives_, {lderror::ReadyRecovery, lderror::Rebuilding});
}

// Needs at least one spare, no failed member, and no logical drive that is expanding or
// recovering, or ready to. An array without spares answers false, not true.
bool QArray::sparesIdle() const {
  if (!hasSpares())
    return false;
  // The general check is only a gate. The loop then looks for a failed drive among the members
  // themselves, so a failure that no member bears out does not count against the spares.
  if (hasFailedDrive())
    for (std::uint16_t n = 0; n < QContainer<QPhysicalDrive>::capacity(); ++n)
      if (const QPhysicalDrive *member = physicalDrives_.get(n); member && member->hasFailed())
        return false;
  return !hasExpandingLogicalDrive() && !hasRecoveringLogicalDrive();
}
