#include "aspects/array_expansion_check.h"

#include "aspects/current_scope.h"
#include "aspects/trial_copy.h"
#include "rules/logical_drive_rules.h"

#include <limits>

namespace {

std::uint32_t blocksOf(const QPhysicalDrive &drive) {
  pdfield::TotalBlocks blocks;
  drive.fillPortKey(blocks);
  return blocks.get();
}

bool isAssigned(QScsiController &controller, std::uint16_t number) {
  for (auto a = controller.arrays().begin(); a.isValid(); ++a)
    if (a->physicalDrives().hasLabel(number) || a->spareDrives().hasLabel(number))
      return true;
  return false;
}

bool hasUnassignedDrive(QScsiController &controller) {
  for (auto d = controller.physicalDrives().begin(); d.isValid(); ++d)
    if (!isAssigned(controller, ContainerTraits<QPhysicalDrive>::number(*d)))
      return true;
  return false;
}

// An error-free unassigned drive at least as large as the array's smallest member, while no
// member carries an error.
bool canTakeUnassignedDrive(QScsiController &controller, const QArray &array) {
  std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
  for (std::uint16_t n = 0; n < QContainer<QPhysicalDrive>::capacity(); ++n)
    if (const QPhysicalDrive *member = array.physicalDrives().get(n)) {
      if (!member->hasNoErrors())
        return false;
      smallest = std::min(smallest, blocksOf(*member));
    }
  for (auto d = controller.physicalDrives().begin(); d.isValid(); ++d)
    if (d->hasNoErrors() && !isAssigned(controller, ContainerTraits<QPhysicalDrive>::number(*d)) &&
        blocksOf(*d) >= smallest)
      return true;
  return false;
}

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
  if (!configured)
    return fail(error, expansionerror::NoConfiguredLogicalDrives);
  if (!hasUnassignedDrive(*s.controller))
    return fail(error, expansionerror::NoUnassignedDrives);
  if (!canTakeUnassignedDrive(*s.controller, *s.array))
    return fail(error, expansionerror::UnassignedDrivesTooSmall);
  return true;
}
