// The automatic configurator's binding, copying, plan levels and tables, achievability, RAID and
// spare choices and their defaults, and the drive facts the plans share.
#include "autoconfig/auto_configurator.h"

#include "controller/scsi_controller.h"
#include "families/raid_table.h"
#include "raid/raid.h"

#include <algorithm>
#include <memory>

using namespace autoconfig;

// The bound controller is shared by pointer, while the saved one is cloned so that each
// configurator owns its baseline. The flag is missing from the list and so takes its member
// default, false.
AutoConfigurator::AutoConfigurator(const AutoConfigurator &other)
    : migrationOption_(other.migrationOption_), maxRaid_(other.maxRaid_), spareOption_(other.spareOption_),
      policy_(other.policy_), controller_(other.controller_),
      saved_(other.saved_ ? std::make_unique<QScsiController>(*other.saved_) : nullptr) {}

AutoConfigurator &AutoConfigurator::operator=(const AutoConfigurator &other) {
  if (this == &other)
    return *this;
  migrationOption_ = other.migrationOption_;
  maxRaid_ = other.maxRaid_;
  spareOption_ = other.spareOption_;
  policy_ = other.policy_;
  controller_ = other.controller_;
  if (other.saved_)
    saved_ = std::make_unique<QScsiController>(*other.saved_);
  return *this;
}

AutoConfigurator::~AutoConfigurator() = default;

void AutoConfigurator::setController(QScsiController *controller) {
  initialized_ = false;
  controller_ = controller;
  // The old baseline goes even when the new controller is null, so binding to null leaves neither
  // a controller nor a saved copy.
  saved_.reset();
  if (controller)
    saved_ = std::make_unique<QScsiController>(*controller);
}

void AutoConfigurator::followLevel(QScsiController *controller, const AutoConfigurator &from) {
  controller_ = controller;
  initialized_ = from.initialized_;
  // Cloned only when no baseline is held yet; an existing one must survive the change of level.
  if (!saved_ && controller)
    saved_ = std::make_unique<QScsiController>(*controller);
}

// ---- Plan levels ----

std::int32_t AutoConfigurator::levelOfPlanLevel(std::int32_t planLevel) {
  // Indexed by plan level, each RAID level filling a pair without and with spare: 6 and 7 both
  // give 3. Since 0 is also the code of RAID 0, plan levels 0, 1 and 10 all read as RAID 0 here.
  static constexpr std::int32_t levels[10] = {0, 0, 2, 2, 1, 1, 3, 3, 5, 5};
  return planLevel >= 2 && planLevel <= 9 ? levels[planLevel] : 0;
}

std::int32_t AutoConfigurator::planLevelOfLevel(std::int32_t level) {
  switch (level) {
  case 1:
    return 4;
  case 2:
    return 2;
  case 3:
    return 6;
  case 5:
    return 8;
  default:
    return 1;
  }
}

std::int32_t AutoConfigurator::planLevelFor(std::int32_t level, bool spare) {
  switch (level) {
  case 0:
    return 1;
  case 1:
    return spare ? 5 : 4;
  case 2:
    return spare ? 3 : 2;
  case 3:
    return spare ? 7 : 6;
  case 5:
    return spare ? 9 : 8;
  default:
    return 0;
  }
}

std::int32_t AutoConfigurator::sizeClass(std::uint32_t count) {
  if (count < 15)
    return static_cast<std::int32_t>(count);
  // Folding by parity keeps the result a valid index into the 17-entry tables and still tells
  // whether RAID 1 pairs leave a drive over: 17 drives give 15, 20 give 16.
  return count % 2 ? 15 : 16;
}

std::uint16_t AutoConfigurator::maxDrivesForPlanLevel(std::int32_t planLevel) {
  std::unique_ptr<Raid> level(createRaid(levelOfPlanLevel(planLevel)));
  // Capped before narrowing, so that a limit above 65535 does not wrap round to a small one.
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(level->getMaximumDriveCount(), 0xFFFF));
}

// ---- Achievability ----

bool AutoConfigurator::isLevelSupported(std::int32_t planLevel) const {
  if (!controller_)
    return false;
  std::unique_ptr<Raid> level(createRaid(levelOfPlanLevel(planLevel)));
  QError scratch;
  return level && level->isSupportedBy(*controller_, scratch);
}

// When neither choice of the size class is supported, the first lower plan level whose RAID level
// the controller supports stands in (RAID 0 at least), so that a controller without RAID 5 still
// offers RAID 1 on three or more drives.
std::int32_t AutoConfigurator::bestPlanLevel(const DriveSizeGrouping &grouping) const {
  // With five drives in the largest group the first choice is 9. Without ZPR the fallback 7 is
  // tried, then 6 down to 2, so a controller with only RAID 0 and RAID 1 ends at 3.
  const std::int32_t k = sizeClass(grouping.largestGroupSize());
  if (isLevelSupported(kFirstChoice[k]))
    return kFirstChoice[k];
  const std::int32_t fallback = kFallbackChoice[k];
  if (isLevelSupported(fallback))
    return fallback;
  for (std::int32_t p = fallback - 1; p >= 2; --p)
    if (isLevelSupported(p))
      return p;
  // Gives 0 for an empty grouping, whose fallback is 0, and 1 otherwise.
  return std::min(fallback, 1);
}

bool AutoConfigurator::isPlanLevelAchievable(std::int32_t planLevel) const {
  if (!controller_)
    return false;
  CurrentScope scope(*controller_);
  DriveSizeGrouping grouping;
  // The cap follows the level asked about, so the same drives may be grouped differently for
  // another plan level.
  grouping.setMaxGroupSize(maxDrivesForPlanLevel(planLevel));
  for (auto d = controller_->physicalDrives().begin(); d.isValid(); ++d)
    if (isErrorFree(*d))
      grouping.addDrive(d->getNumber(), driveSize(*d));
  grouping.formGroups();
  // Comparing ranks would mislead here: four drives can reach 8, which is above 3, yet they form
  // two RAID 1 pairs with no drive left as a spare. One odd group of three or more is enough, and
  // it need not be the largest.
  if (planLevel == 3)
    return std::any_of(grouping.groups().begin(), grouping.groups().end(),
                       [](const DriveSizeGroup &g) { return kRaid1Table[sizeClass(g.count())] == 3; });
  return bestPlanLevel(grouping) >= planLevel;
}

std::int32_t AutoConfigurator::existingPlanLevel() const {
  if (!controller_)
    return 0;
  std::int32_t highest = 0;
  for (auto a = controller_->arrays().begin(); a.isValid(); ++a) {
    const auto &drives = a->logicalDrives();
    // Numbers may have gaps, so every slot up to the capacity is visited and empty ones are
    // skipped.
    for (std::uint16_t n = 0; n < drives.capacity(); ++n) {
      const QLogicalDrive *drive = drives.get(n);
      if (!drive)
        continue;
      std::int32_t q = planLevelOfLevel(normalizeRaidCode(drive->getFaultTolerance()));
      if (q == 4)
        q = 6;
      // The next number is the spare form only for 2, 6 and 8. RAID 0 stays at 1 even beside
      // spares, because 2 would mean RAID 1.
      if (a->hasSpares() && (q == 2 || q == 6 || q == 8))
        ++q;
      highest = std::max(highest, q);
    }
  }
  return highest;
}

// ---- Highest RAID level and spare ----

void AutoConfigurator::setMaxRaid(std::int32_t level) {
  maxRaid_ = level;
  // This overwrites an earlier spare choice, so a caller that wants its own must set the spare
  // option after the level.
  chooseDefaultSpareOption();
}

std::vector<std::int32_t> AutoConfigurator::getRaidChoices() const {
  std::vector<std::int32_t> choices;
  if (!controller_)
    return choices;
  CurrentScope scope(*controller_);
  auto table = controller_->getRaidTable();
  for (const Raid &level : *table) {
    const std::int32_t b = level.getCode();
    // The plans build RAID 5 arrays for a requested RAID 4, so it is not offered as a level of its
    // own.
    if (b == 1)
      continue;
    if (isPlanLevelAchievable(planLevelFor(b, false)) || isPlanLevelAchievable(planLevelFor(b, true)))
      choices.push_back(b);
  }
  return choices;
}

// Level codes rank ZPR (5) above RAID 5 (3), RAID 5 above RAID 1 (2) and RAID 1 above RAID 4 (1).
void AutoConfigurator::chooseDefaultMaxRaid() {
  // Starting at 0 makes RAID 0 without a spare the result when no higher level is achievable or no
  // controller is bound.
  std::int32_t best = 0;
  bool spare = false;
  if (controller_) {
    CurrentScope scope(*controller_);
    auto table = controller_->getRaidTable();
    for (const Raid &level : *table) {
      const std::int32_t b = level.getCode();
      if (b > best && isPlanLevelAchievable(planLevelFor(b, false))) {
        best = b;
        // Level and spare change together, so the spare answer belongs to the level finally kept.
        // If ZPR wins with a best plan level of 8, the spare is off, since it needs 9.
        spare = isSpareAvailable(b);
      }
    }
  }
  maxRaid_ = best;
  spareOption_ = spare ? 1 : 0;
}

bool AutoConfigurator::isSpareAvailable(std::int32_t level) const {
  // RAID 0 has no spare form: its plan level is 1 either way, which the achievability test could
  // accept.
  if (level == 0)
    return false;
  const std::int32_t planLevel = planLevelFor(level, true);
  // An unknown code gives plan level 0, which any grouping reaches, so it must be refused before
  // the test.
  return planLevel != 0 && isPlanLevelAchievable(planLevel);
}

// ---- Drive facts ----

bool AutoConfigurator::isErrorFree(const QPhysicalDrive &drive) { return drive.hasNoErrors(); }

// The caller must have made the drive's controller current, as the collecting steps do with their
// scope.
std::uint32_t AutoConfigurator::driveSize(const QPhysicalDrive &drive) {
  pdfield::TotalBlocks blocks;
  drive.fillPortKey(blocks);
  return blocks.get();
}

// The controller is a parameter so that plans can ask about their own copy, where drives already
// placed in an array count as taken.
bool AutoConfigurator::isUnassigned(QScsiController &controller, std::uint16_t driveNumber) {
  for (auto a = controller.arrays().begin(); a.isValid(); ++a)
    if (a->physicalDrives().hasLabel(driveNumber) || a->spareDrives().hasLabel(driveNumber))
      return false;
  return true;
}
