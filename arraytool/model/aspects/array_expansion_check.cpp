/*
 * Runs a fixed chain of checks that decides whether an array can take in another drive of its
 * controller. A missing controller or array ends it with false and nothing written to the error.
 */
#include "aspects/array_expansion_check.h"

#include "controller/scsi_controller.h"
#include "aspects/trial_copy.h"
#include "autoconfig/auto_configurator.h"
#include "rules/logical_drive_rules.h"

namespace {

bool fail(QError &error, std::int32_t code) {
  error = QError(code);
  return false;
}

} // namespace

bool checkArrayExpansion(const ContextCapsule &context, QError &error) {
  ContextSubjects s = contextSubjects(context);
  if (!s.controller || !s.array)
    return false;
  CurrentScope scope(*s.controller);
  auto capability = s.controller->getTransformationCapabilityAspect();
  if (!capability || !capability->canExpand(error))
    return false;
  bool configured = false;
  const auto &drives = s.array->logicalDrives();
  for (std::uint16_t n = 0; n < QLabelledContainer<QLogicalDrive>::capacity(); ++n) {
    const QLogicalDrive *drive = drives.get(n);
    if (!drive)
      continue;
    OnePathContext path = pathTo(*s.controller, s.array, const_cast<QLogicalDrive *>(drive));
    if (drive->isConfigured()) {
      if (!LogicalDriveTransformationRule().check(path, error))
        return false;
      configured = true;
    } else if (!LogicalDriveSaveRule().check(path, error)) {
      return false;
    }
  }
  // An array with no logical drives at all also ends here, because the loop above never sets the
  // flag.
  if (!configured)
    return fail(error, expansionerror::NoConfiguredLogicalDrives);
  // One unassigned drive is enough, so the scan stops at the first. Whether such a drive is large
  // enough is judged separately below.
  bool unassigned = false;
  for (auto d = s.controller->physicalDrives().begin(); d.isValid() && !unassigned; ++d)
    unassigned = AutoConfigurator::isUnassigned(*s.controller, d->getNumber());
  if (!unassigned)
    return fail(error, expansionerror::NoUnassignedDrives);
  if (!AutoConfigurator(*s.controller).canTakeUnassignedDrive(s.array->number()))
    return fail(error, expansionerror::UnassignedDrivesTooSmall);
  return true;
}
