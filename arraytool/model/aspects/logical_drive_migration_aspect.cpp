/*
 * Plans a new RAID level and stripe size for one logical drive on a copied controller. The target
 * pair is the plan: `setTarget` stores it and writes it to the working drive, while `tryMigration`
 * tests a pair on a further copy and leaves the plan alone. The other checks all go through
 * `tryMigration`, and `applyMigration` writes the stored pair to the real drive without running
 * the rules, so a caller checks the target first. `checkMigrationAllowed` stands apart and asks
 * whether the drive may migrate at all.
 */
#include "aspects/logical_drive_migration_aspect.h"

#include "controller/scsi_controller.h"
#include "drives/logical_drive_checks.h"
#include "rules/logical_drive_rules.h"

#include <algorithm>

LogicalDriveRaidAndStripeSizeMigrationAspect::LogicalDriveRaidAndStripeSizeMigrationAspect(
    const ContextCapsule &context)
    : context_(context.clone()) {
  ContextSubjects s = contextSubjects(*context_);
  if (!s.controller || !s.array || !s.drive)
    return;
  working_ = copyController(*s.controller, s.array->number(), s.drive->getNumber());
  if (!working_.drive)
    return;
  CurrentScope scope(*working_.controller);
  // A level byte that names no level leaves the target null; the methods that need a target test
  // for that, and `isValid` is false.
  target_.reset(createRaid(normalizeRaidCode(working_.drive->getFaultTolerance())));
  targetStripe_ = working_.drive->getStripeSize();
  // This table answers the stripe size questions, while the effective table below supplies the
  // candidate levels.
  table_.reset(working_.controller->createRaidTable());
  if (auto effective = working_.controller->getRaidTable()) {
    for (const Raid &level : *effective)
      candidates_.emplace_back(level.clone());
    // Without this, `isCandidateLevel` would refuse the level the drive has now whenever the table
    // lacks it.
    if (target_ && !effective->supportsRaid(*target_))
      candidates_.emplace_back(target_->clone());
  } else if (target_) {
    candidates_.emplace_back(target_->clone());
  }
  fillStripeSizes();
}

LogicalDriveRaidAndStripeSizeMigrationAspect::~LogicalDriveRaidAndStripeSizeMigrationAspect() = default;

void LogicalDriveRaidAndStripeSizeMigrationAspect::fillStripeSizes() {
  // Cleared even when the table does not support the target, so sizes of the former level cannot
  // remain; the empty list then makes `isValid` false.
  stripes_.clear();
  if (target_ && table_ && table_->supportsRaid(*target_))
    for (std::uint16_t size : table_->getStripeSizes(*target_))
      stripes_.push_back(size);
}

bool LogicalDriveRaidAndStripeSizeMigrationAspect::isValid() const {
  if (!context_ || !target_ || stripes_.empty() || !working_.isValid() || !working_.drive || !table_ ||
      !table_->isValid())
    return false;
  // `all_of` is true for an empty list, which is why emptiness is tested separately above.
  return std::all_of(stripes_.begin(), stripes_.end(),
                     [&](std::uint16_t size) { return table_->supportsStripeSize(*target_, size); });
}

// Reads the working drive, so the answer is what the drive holds after `apply`; the stored value
// serves when there is no drive.
std::uint16_t LogicalDriveRaidAndStripeSizeMigrationAspect::getTargetStripeSize() {
  if (!working_.drive)
    return targetStripe_;
  return working_.drive->getStripeSize();
}

std::uint16_t LogicalDriveRaidAndStripeSizeMigrationAspect::getDefaultStripeSize() const {
  return target_ ? getDefaultStripeSize(*target_) : 0;
}

// 0 stands for no default, given when there is no table or the level is not supported.
std::uint16_t LogicalDriveRaidAndStripeSizeMigrationAspect::getDefaultStripeSize(const Raid &level) const {
  return table_ && table_->supportsRaid(level) ? table_->getDefaultStripeSize(level) : 0;
}

std::vector<std::uint16_t> LogicalDriveRaidAndStripeSizeMigrationAspect::getStripeSizes(const Raid &level) const {
  std::vector<std::uint16_t> sizes;
  if (table_ && table_->supportsRaid(level))
    for (std::uint16_t size : table_->getStripeSizes(level))
      sizes.push_back(size);
  return sizes;
}

bool LogicalDriveRaidAndStripeSizeMigrationAspect::isCandidateLevel(const Raid &level) const {
  // Candidates are clones, so levels are matched by code and not by address.
  return std::any_of(candidates_.begin(), candidates_.end(),
                     [&](const std::unique_ptr<Raid> &c) { return c->getCode() == level.getCode(); });
}

bool LogicalDriveRaidAndStripeSizeMigrationAspect::tryMigration(const Raid &level, std::uint16_t stripe,
                                                                QError &error) {
  error = QError(0);
  if (!working_.drive)
    return false;
  // Opened before the trial exists, so the trial controller is gone by the time the earlier one is
  // made current again.
  CurrentScope scope;
  ControllerCopy trial = trialCopy(working_);
  if (!trial.drive)
    return false;
  scope.select(*trial.controller);
  trial.drive->setFaultTolerance(static_cast<std::uint8_t>(level.getCode()));
  trial.drive->setStripeSize(stripe);
  // `apply` follows both setters, so that the level and stripe size take effect together, and the
  // array is rebuilt from the finished drive before the rules look at it.
  trial.drive->apply();
  trial.array->rebuildConfiguration();
  return checkArrayLogicalDrives(*trial.controller, *trial.array, error);
}

bool LogicalDriveRaidAndStripeSizeMigrationAspect::checkTarget(QError &error) {
  return target_ && tryMigration(*target_, targetStripe_, error);
}

bool LogicalDriveRaidAndStripeSizeMigrationAspect::checkStripeSize(std::uint16_t stripe, QError &error) {
  return target_ && tryMigration(*target_, stripe, error);
}

// After a failure `error` holds the result of the last stripe size tried. A level without stripe
// sizes fails with `error` untouched.
bool LogicalDriveRaidAndStripeSizeMigrationAspect::checkLevel(const Raid &level, QError &error) {
  for (std::uint16_t stripe : getStripeSizes(level)) {
    error = QError(0);
    if (tryMigration(level, stripe, error))
      return true;
  }
  return false;
}

void LogicalDriveRaidAndStripeSizeMigrationAspect::checkLogicalDriveStripeSize(const Raid &level) {
  if (!working_.drive)
    return;
  std::uint16_t chosen = getDefaultStripeSize(level);
  std::uint8_t present;
  std::uint16_t presentStripe;
  present = working_.drive->getFaultTolerance();
  presentStripe = working_.drive->getStripeSize();
  // Trial errors are dropped here, so a caller who must know whether the chosen pair passes runs
  // `checkTarget` afterwards.
  QError scratch;
  // The drive's level byte is normalized before it is compared. For the present level no trial is
  // run and the present stripe size stays.
  if (level.getCode() == normalizeRaidCode(present)) {
    chosen = presentStripe;
  } else if (!tryMigration(level, chosen, scratch)) {
    // With sizes 16, 32 and 64 and default 64, if 64 and 16 fail and 32 passes, 32 is chosen. If
    // none passes, `chosen` still holds the default.
    for (std::uint16_t stripe : getStripeSizes(level))
      if (tryMigration(level, stripe, scratch)) {
        chosen = stripe;
        break;
      }
  }
  setTarget(level, chosen);
}

// Serves both the plan and the real controller, so both get the same steps. The target must not be
// null; the two callers see to that.
void LogicalDriveRaidAndStripeSizeMigrationAspect::writeTarget(QScsiController &controller, QArray &array,
                                                               QLogicalDrive &drive) {
  CurrentScope scope(controller);
  drive.setFaultTolerance(static_cast<std::uint8_t>(target_->getCode()));
  drive.setStripeSize(targetStripe_);
  drive.apply();
  array.rebuildConfiguration();
}

void LogicalDriveRaidAndStripeSizeMigrationAspect::setTarget(const Raid &level, std::uint16_t stripe) {
  // `setTargetStripeSize` passes the target itself; replacing it then would destroy the object
  // `level` refers to.
  if (&level != target_.get())
    target_.reset(level.clone());
  // The pair is stored without a check, so an unsupported stripe size reaches the working drive
  // too.
  targetStripe_ = stripe;
  fillStripeSizes();
  if (working_.drive)
    writeTarget(*working_.controller, *working_.array, *working_.drive);
}

void LogicalDriveRaidAndStripeSizeMigrationAspect::setTargetStripeSize(std::uint16_t stripe) {
  if (target_)
    setTarget(*target_, stripe);
}

void LogicalDriveRaidAndStripeSizeMigrationAspect::applyMigration() {
  ContextSubjects s = contextSubjects(*context_);
  if (!s.controller || !s.array || !s.drive || !target_)
    return;
  CurrentScope scope(*s.controller);
  writeTarget(*s.controller, *s.array, *s.drive);
  // Comes last, once the drive and the array layout hold their final values.
  s.controller->prepareConfiguration();
}

bool checkMigrationAllowed(const ContextCapsule &context, QError &error) {
  ContextSubjects s = contextSubjects(context);
  if (!s.controller || !s.array || !s.drive)
    return false;
  CurrentScope scope(*s.controller);
  // Drive failures are looked at first, so an array with both kinds of failure reports 299 and not
  // 1083.
  if (arrayHasFailedDrive(*s.array)) {
    error = QError(migrationerror::ArrayHasFailedDrive);
    return false;
  }
  // Every logical drive of the array is examined, so one failed neighbour blocks a healthy drive.
  for (auto d = s.array->logicalDrives().begin(); d.isValid(); ++d)
    for (std::int32_t code : {lderror::Failed, lderror::WrongDriveReplaced, lderror::Misconnected})
      if (d->errorList().containsCode(code)) {
        error = QError(migrationerror::CannotTransformFailedDrive);
        return false;
      }
  auto capability = s.controller->getTransformationCapabilityAspect();
  // Both capabilities are required, even for a change of just one of the two. The stripe size is
  // asked about after the level has passed, so `error` comes from the first refusal.
  if (!capability || !capability->canMigrateRaid(error) || !capability->canMigrateStripeSize(error))
    return false;
  OnePathContext path = pathTo(*s.controller, s.array, s.drive);
  return LogicalDriveTransformationRule().check(path, error);
}
