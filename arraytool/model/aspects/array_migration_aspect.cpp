/*
 * Tries out new drives, RAID levels and stripe sizes on a private copy of the controller and
 * carries them to the real array on commit. The constructor makes that working copy; setting
 * drives and migrating edit it, and validation runs the logical-drive rules on it. Asking whether
 * a migration is possible uses a further, short-lived copy, so the plan itself keeps its levels.
 * Commit reads drive numbers, levels and stripe sizes back from the plan and applies them to the
 * real objects.
 */
#include "aspects/array_migration_aspect.h"

#include "controller/scsi_controller.h"
#include "aspects/trial_copy.h"
#include "raid/raid.h"
#include "rules/logical_drive_rules.h"

#include <utility>
#include <vector>

namespace {

// The default stripe size of a level in the controller's model table (0 when the model lacks the
// level: the rules then refuse the stripe size).
std::uint16_t defaultStripe(const QScsiController &controller, int level) {
  std::unique_ptr<ControllerRaidTable> table(controller.createRaidTable());
  return table && table->supportsRaid(level) ? table->getDefaultStripeSize(level) : 0;
}

// The controller's own drives for the numbers a container holds, in ascending number.
void fillFrom(QScsiController &controller, const QContainer<QPhysicalDrive> &numbers,
              QContainer<QPhysicalDrive> &into) {
  // The target is emptied first, so it must not be the same container as `numbers`, or no drive
  // would be left to look up.
  into.clear();
  const auto &drives = controller.physicalDrives();
  for (std::uint16_t n = 0; n < QContainer<QPhysicalDrive>::capacity(); ++n)
    if (numbers.get(n))
      if (const QPhysicalDrive *drive = std::as_const(drives).get(n))
        into.insert(*drive);
}

// Members and spares of `array` become the controller's drives of the given numbers; the array's
// configuration is rebuilt and the controller's derived state refreshed.
void assignDrives(QScsiController &controller, QArray &array, const QContainer<QPhysicalDrive> &members,
                  const QContainer<QPhysicalDrive> &spares) {
  CurrentScope scope(controller);
  // The members are gathered in a separate container first, so the array's own list is still whole
  // while `members` is being read.
  QContainer<QPhysicalDrive> chosen;
  fillFrom(controller, members, chosen);
  array.physicalDrives() = chosen;
  array.physicalDrives().setModified(true);
  fillFrom(controller, spares, array.spareDrives());
  // The array's records are rebuilt before the controller prepares its configuration, so the
  // latter starts from the new drive set.
  array.rebuildConfiguration();
  controller.prepareConfiguration();
}

// Every logical drive of level `source` takes level `target` and its default stripe size.
void migrateDrives(QScsiController &controller, QArray &array, int source, int target) {
  CurrentScope scope(controller);
  std::uint16_t stripe = defaultStripe(controller, target);
  auto &drives = array.logicalDrives();
  for (std::uint16_t n = 0; n < QLabelledContainer<QLogicalDrive>::capacity(); ++n) {
    QLogicalDrive *drive = drives.get(n);
    // The stored value is a raw code, so it is normalised before being compared with a level
    // number.
    if (!drive || normalizeRaidCode(drive->getFaultTolerance()) != source)
      continue;
    drive->setFaultTolerance(static_cast<std::uint8_t>(target));
    drive->setStripeSize(stripe);
    drive->apply();
  }
  // Redundancy counts and spare maps depend on the level, so they are worked out again after the
  // change.
  array.rebuildConfiguration();
}

struct RealSubjects {
  QScsiController *controller = nullptr;
  QArray *array = nullptr;
};

RealSubjects realSubjects(const ContextCapsule &context) {
  ContextSubjects s = contextSubjects(context);
  return {s.controller, s.array};
}

} // namespace

ArrayRaidAndStripeSizeMigrationAspect::ArrayRaidAndStripeSizeMigrationAspect(const ContextCapsule &context)
    : context_(context.clone()) {
  RealSubjects real = realSubjects(*context_);
  // Without a real controller and array no copy is made. array_ then stays null, which the other
  // methods test before using the copy.
  if (!real.controller || !real.array)
    return;
  ControllerCopy copy = copyController(*real.controller, real.array->number());
  // array_ points into the copied controller and is usable only as long as working_ owns that
  // copy.
  working_ = std::move(copy.controller);
  array_ = copy.array;
}

ArrayRaidAndStripeSizeMigrationAspect::~ArrayRaidAndStripeSizeMigrationAspect() { array_ = nullptr; }

bool ArrayRaidAndStripeSizeMigrationAspect::isValid() const {
  return context_ && context_->isValid() && working_ && working_->isValid() && array_ && array_->isValid();
}

void ArrayRaidAndStripeSizeMigrationAspect::setDrives(const QContainer<QPhysicalDrive> &members,
                                                      const QContainer<QPhysicalDrive> &spares) {
  if (array_)
    assignDrives(*working_, *array_, members, spares);
}

bool ArrayRaidAndStripeSizeMigrationAspect::canMigrate(int source, int target, QError &error) {
  if (!array_)
    return false;
  CurrentScope scope(*working_);
  array_->rebuildConfiguration();
  std::unique_ptr<Raid> level(createRaid(target));
  // An unknown level is refused without an error text, whereas too many drives are reported
  // through `error`.
  if (!level || level->hasTooManyDrives(array_->physicalDriveCount(), error))
    return false;
  ControllerCopy scratch = copyController(*working_, array_->number());
  if (!scratch.array)
    return false;
  // The second copy becomes current before it is changed and checked, and stays so until it is
  // dropped below.
  scope.select(*scratch.controller);
  migrateDrives(*scratch.controller, *scratch.array, source, target);
  bool passed = checkArrayLogicalDrives(*scratch.controller, *scratch.array, error);
  scratch = ControllerCopy(); // dropped while it is current, so its numbers go with it
  return passed;
}

void ArrayRaidAndStripeSizeMigrationAspect::migrate(int source, int target) {
  if (array_)
    migrateDrives(*working_, *array_, source, target);
}

bool ArrayRaidAndStripeSizeMigrationAspect::validate(QError &error) {
  return array_ && checkArrayLogicalDrives(*working_, *array_, error);
}

void ArrayRaidAndStripeSizeMigrationAspect::commit() {
  RealSubjects real = realSubjects(*context_);
  if (!real.controller || !real.array || !array_)
    return;
  CurrentScope scope(*real.controller);
  // The drives go in first, so that the levels and stripe sizes below are applied to an array that
  // already has its final members and spares.
  assignDrives(*real.controller, *real.array, array_->physicalDrives(), array_->spareDrives());
  // The plan adds and removes no logical drive: both arrays hold the same numbers.
  struct Planned {
    // The level is the raw code taken from the plan and written back unchanged, so it needs no
    // normalising.
    std::uint8_t number, level;
    std::uint16_t stripe;
  };
  std::vector<Planned> plan;
  for (auto d = array_->logicalDrives().begin(); d.isValid(); ++d)
    plan.push_back({d->getNumber(), d->getFaultTolerance(), d->getStripeSize()});
  for (const Planned &p : plan) {
    QLogicalDrive *drive = real.array->logicalDrives().get(p.number);
    if (!drive)
      continue;
    drive->setFaultTolerance(p.level);
    drive->setStripeSize(p.stripe);
    drive->apply();
  }
  // assignDrives rebuilt the array under the old levels; this second pass brings the records in
  // line with the new ones.
  real.array->rebuildConfiguration();
}

bool ArrayRaidAndStripeSizeMigrationAspect::canTransform(const ContextCapsule &context, QError &error) {
  RealSubjects real = realSubjects(context);
  if (!real.controller || !real.array)
    return false;
  CurrentScope scope(*real.controller);
  auto capability = real.controller->getTransformationCapabilityAspect();
  // Both kinds of migration must be supported, and the first refusal leaves its own error. The
  // array is then checked as it stands, with no trial change.
  if (!capability || !capability->canMigrateRaid(error) || !capability->canMigrateStripeSize(error))
    return false;
  return checkArrayLogicalDrives(*real.controller, *real.array, error);
}
