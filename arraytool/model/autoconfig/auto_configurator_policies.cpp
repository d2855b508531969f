// The automatic configurator's defaults, policies, migration choices and apply.
//
// The questions (evaluate, the migration choices) look at the controller as it was bound, on a copy
// of the saved controller, and leave the bound controller as they found it. Only `apply` changes
// it, always starting again from the saved copy, so applying twice gives what applying once gives.
#include "autoconfig/auto_configurator.h"

#include "array.h"
#include "controller/scsi_controller.h"
#include "drives/physical_drive.h"

#include <memory>

using namespace autoconfig;

namespace {

// For the life of the scope the questions see the controller as it was bound: a copy of the saved
// controller stands in for the bound one (current, with the migration option set to `option`).
// The bound controller itself is never touched, so it keeps whatever an apply wrote into it;
// afterwards the option, the current controller and the binding are back.
class SavedStateScope {
public:
  SavedStateScope(QScsiController *&bound, const QScsiController &saved, std::int32_t &migration, std::int32_t option)
      : binding_(bound), bound_(bound), standIn_(saved), migration_(migration), option_(migration) {
    binding_ = &standIn_;
    scope_.select(standIn_);
    migration_ = option;
  }
  ~SavedStateScope() {
    migration_ = option_;
    binding_ = bound_;
  }
  SavedStateScope(const SavedStateScope &) = delete;
  SavedStateScope &operator=(const SavedStateScope &) = delete;

private:
  QScsiController *&binding_;
  QScsiController *bound_;
  QScsiController standIn_;
  std::int32_t &migration_;
  std::int32_t option_;
  CurrentScope scope_; // restores the current controller before the stand-in goes
};

bool hasUsableUnassignedDrive(QScsiController &controller) {
  for (auto d = controller.physicalDrives().begin(); d.isValid(); ++d)
    if (!d->hasFailed() && AutoConfigurator::isUnassigned(controller, d->getNumber()))
      return true;
  return false;
}

// Some array has free space and neither a failed member or spare nor a misconnected drive.
bool hasExpandableSpace(QScsiController &controller) {
  for (auto a = controller.arrays().begin(); a.isValid(); ++a)
    if (a->freeSpacePerMember() != 0 && !a->hasFailedDrive())
      return true;
  return false;
}

} // namespace

// ---- Defaults ----

void AutoConfigurator::reset() {
  chooseDefaultMigrationOption();
  chooseDefaultMaxRaid();
  chooseDefaultSpareOption();
  chooseDefaultPolicy();
  initialized_ = true;
}

// ---- Policy ----

void AutoConfigurator::setPolicy(std::int32_t policy) {
  const std::int32_t previous = policy_;
  policy_ = policy;
  if (policy != previous)
    chooseDefaultMigrationOption();
}

void AutoConfigurator::chooseDefaultPolicy() { setPolicy(evaluate().byDefault); }

Choices AutoConfigurator::evaluate() {
  Choices choices;
  choices.byDefault = AddNewArraysAndLogicalDrives;
  if (!controller_ || !saved_)
    return choices;
  SavedStateScope state(controller_, *saved_, migrationOption_, MigrateIfNecessary);
  QScsiController &controller = *controller_;
  // The load's flag, or a logical drive in some array (a controller built by hand has no load).
  const bool logicalDrives = controller.hasLogicalDrives() || controller.hasAnyLogicalDrive();
  if (hasUsableUnassignedDrive(controller)) {
    choices.offered.push_back(AddNewArraysAndLogicalDrives);
    if (!logicalDrives && controller.arrays().count() == 0) {
      choices.byDefault = Reconfigure;
      choices.offered.push_back(Reconfigure);
    } else if (logicalDrives && isExpandPossible()) {
      choices.offered.push_back(Expand);
    }
  } else if (hasExpandableSpace(controller)) {
    choices.byDefault = Expand;
    choices.offered.push_back(Expand);
  }
  return choices;
}

// ---- Migration ----

Choices AutoConfigurator::getMigrationChoices() {
  Choices choices;
  choices.byDefault = NoMigration;
  if (policy_ != Expand || !controller_ || !saved_)
    return choices;
  SavedStateScope state(controller_, *saved_, migrationOption_, NoMigration);
  choices.offered.push_back(NoMigration);
  if (!isExpandPossible()) {
    migrationOption_ = MigrateIfNecessary;
    if (isExpandPossible()) {
      choices.offered.push_back(MigrateIfNecessary);
      choices.byDefault = MigrateIfNecessary;
    }
  }
  return choices;
}

void AutoConfigurator::chooseDefaultMigrationOption() { migrationOption_ = getMigrationChoices().byDefault; }

bool AutoConfigurator::isExpandPossible() const {
  if (!controller_)
    return false;
  std::unique_ptr<QScsiController> plan = planExpand();
  if (!plan)
    return false;
  CurrentScope scope(*controller_);
  for (auto a = controller_->arrays().begin(); a.isValid(); ++a) {
    const QArray *planned = std::as_const(plan->arrays()).get(a->number());
    if (!planned || planned->physicalDriveCount() <= a->physicalDriveCount())
      continue;
    QError scratch;
    if (a->canExpand(scratch))
      return true;
  }
  return false;
}

// ---- Apply ----

void AutoConfigurator::apply() {
  if (!controller_ || !saved_)
    return;
  CurrentScope scope;
  *controller_ = *saved_;
  auto take = [this](std::unique_ptr<QScsiController> plan) {
    if (plan)
      *controller_ = *plan;
  };
  switch (policy_) {
  case Reconfigure:
    take(planReconfigure(planLevelFor(maxRaid_, spareOption_ != 0)));
    break;
  case Expand:
    take(planExpand());
    break;
  case AddNewArraysAndLogicalDrives:
    take(planNewArrays());
    take(planExpand());
    break;
  default:
    break;
  }
}
