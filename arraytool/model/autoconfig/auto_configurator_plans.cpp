// The automatic configurator's plans: a whole new configuration (reconfigure), new arrays beside
// the existing ones (new arrays), and existing arrays grown by unassigned drives of similar size
// with their RAID 1 logical drives migrated where an odd number of drives joins them (expand).
//
// Every plan copies the bound controller in full, makes the copy current, edits only the copy's
// model (arrays, their drive containers, logical drives) and hands the copy back; the controller
// that was current before is current again on every way out. Limits and rule checks write into
// scratch error records: a plan that hits a limit builds less.
#include "autoconfig/auto_configurator.h"

#include "array.h"
#include "aspects/array_migration_aspect.h"
#include "autoconfig/stripe_size_suggester.h"
#include "controller/scsi_controller.h"
#include "drives/geometry.h"
#include "drives/one_path_context.h"
#include "families/raid_table.h"
#include "raid/raid.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace autoconfig;

namespace {

// One cell of a per-level table: the group's plan level, its own-spare and shared-spare flags.
struct GroupPlanRow {
  std::int32_t planLevel;
  bool ownSpare, sharedSpare;
};

// Indexed by size class (0-16). ZPR for requested plan levels 8 and 9, RAID 5 for 4 to 7 (a
// requested RAID 4 builds RAID 5 arrays), RAID 1 for 2 and 3.
constexpr GroupPlanRow kZprGroupTable[17] = {
    {0, false, false}, {1, false, false}, {2, false, true}, {6, false, true}, {8, false, true}, {8, true, true},
    {8, true, true},   {8, true, true},   {8, true, true},  {8, true, true},  {8, true, true},  {8, true, true},
    {8, true, true},   {8, true, true},   {8, true, true},  {8, true, true},  {8, true, true},
};
constexpr GroupPlanRow kRaid5GroupTable[17] = {
    {0, false, false}, {1, false, false}, {2, false, true}, {6, false, true}, {6, true, true}, {6, true, true},
    {6, true, true},   {6, true, true},   {6, true, true},  {6, true, true},  {6, true, true}, {6, true, true},
    {6, true, true},   {6, true, true},   {6, true, true},  {1, true, false}, {2, false, true},
};
constexpr GroupPlanRow kRaid1GroupTable[17] = {
    {0, false, false}, {1, false, false}, {2, false, true}, {2, true, false}, {2, false, true}, {2, true, false},
    {2, false, true},  {2, true, false},  {2, false, true}, {2, true, false}, {2, false, true}, {2, true, false},
    {2, false, true},  {2, true, false},  {2, false, true}, {2, true, false}, {2, false, true},
};

const GroupPlanRow *groupTableFor(std::int32_t planLevel) {
  switch (planLevel) {
  case 8:
  case 9:
    return kZprGroupTable;
  case 4:
  case 5:
  case 6:
  case 7:
    return kRaid5GroupTable;
  case 2:
  case 3:
    return kRaid1GroupTable;
  default:
    return nullptr;
  }
}

bool isSparePlanLevel(std::int32_t planLevel) {
  return planLevel == 3 || planLevel == 5 || planLevel == 7 || planLevel == 9;
}

// A found designated spare raises the plan level to its spare form: 2 → 3, 6 → 7, 8 → 9.
std::int32_t withSpare(std::int32_t planLevel, const DesignatedSpare &spare) {
  if (spare.found && (planLevel == 2 || planLevel == 6 || planLevel == 8))
    return planLevel + 1;
  return planLevel;
}

// A new empty array of the controller (current): the lowest free array number of its source, its
// model RAID table, not yet in the array container.
QArray newArray(QScsiController &controller) { return controller.createArray(); }

// Inserts `array` into the controller's arrays; the array now held there, or null when the
// container refused it (no free array number).
QArray *addArray(QScsiController &controller, const QArray &array) {
  controller.arrays().insert(array);
  return controller.arrays().hasLabel(array.number()) ? controller.arrays().get(array.number()) : nullptr;
}

// The controller's own copy of a drive, or null.
const QPhysicalDrive *driveOf(QScsiController &controller, std::uint16_t number) {
  const auto &drives = controller.physicalDrives();
  return drives.hasLabel(number) ? drives.get(number) : nullptr;
}

// The unassigned drives of the plan's copy, grouped with at most as many drives per group as the
// highest level among the bound controller's logical drives allows.
DriveSizeGrouping groupUnassignedDrives(const AutoConfigurator &configurator, QScsiController &copy) {
  DriveSizeGrouping grouping;
  grouping.setMaxGroupSize(AutoConfigurator::maxDrivesForPlanLevel(configurator.existingPlanLevel()));
  AutoConfigurator::collectUnassignedDrives(copy, grouping);
  grouping.formGroups();
  return grouping;
}

// Each group, the one with most drives first, becomes an array of the copy; then the copy's drive
// and array state is rebuilt.
void configureGroups(const AutoConfigurator &configurator, QScsiController &copy, const DriveSizeGrouping &grouping,
                     const DesignatedSpare &spare, std::int32_t planLevel) {
  const DriveSizeGroupList &groups = grouping.groups();
  for (auto g = groups.rbegin(); g != groups.rend(); ++g)
    configurator.configureGroup(copy, *g, spare, planLevel);
  copy.prepareConfiguration();
}

} // namespace

// ---- Per-level tables ----

std::int32_t AutoConfigurator::groupPlanLevel(std::uint32_t count, std::int32_t planLevel) {
  const GroupPlanRow *table = groupTableFor(planLevel);
  return table ? table[sizeClass(count)].planLevel : 1;
}

bool AutoConfigurator::ownSpareFlag(std::uint32_t count, std::int32_t planLevel) {
  const GroupPlanRow *table = groupTableFor(planLevel);
  return table && isSparePlanLevel(planLevel) && table[sizeClass(count)].ownSpare;
}

bool AutoConfigurator::sharedSpareFlag(std::uint32_t count, std::int32_t planLevel) {
  const GroupPlanRow *table = groupTableFor(planLevel);
  return table && isSparePlanLevel(planLevel) && table[sizeClass(count)].sharedSpare;
}

// ---- Collecting drives ----

void AutoConfigurator::collectHealthyDrives(QScsiController &controller, DriveSizeGrouping &grouping) {
  CurrentScope scope(controller);
  for (auto d = controller.physicalDrives().begin(); d.isValid(); ++d)
    if (isErrorFree(*d))
      grouping.addDrive(d->getNumber(), driveSize(*d));
}

void AutoConfigurator::collectUnassignedDrives(QScsiController &controller, DriveSizeGrouping &grouping) {
  CurrentScope scope(controller);
  for (auto d = controller.physicalDrives().begin(); d.isValid(); ++d)
    if (isErrorFree(*d) && isUnassigned(controller, d->getNumber()))
      grouping.addDrive(d->getNumber(), driveSize(*d));
}

// An array with a faulty member gets no group: the plans leave it alone.
void AutoConfigurator::collectArrayGroups(QScsiController &controller, DriveSizeGroupList &list) const {
  CurrentScope scope(controller);
  for (auto a = controller.arrays().begin(); a.isValid(); ++a) {
    DriveSizeGroup group;
    bool faulty = false;
    for (auto m = a->physicalDrives().begin(); m.isValid() && !faulty; ++m) {
      if (!isErrorFree(*m))
        faulty = true;
      else
        group.addEntry({m->getNumber(), driveSize(*m)});
    }
    if (faulty)
      continue;
    arrayLevelInfo(*a, group);
    group.setArrayNumber(a->number());
    insertGroup(list, group);
  }
}

// The highest supported RAID level of the array's logical drives (99 without any) and whether one
// of them is RAID 1.
void AutoConfigurator::arrayLevelInfo(QArray &array, DriveSizeGroup &group) const {
  std::int32_t level = DriveSizeGroup::NoLogicalDriveLevel;
  bool hasRaid1 = false;
  const auto &drives = std::as_const(array).logicalDrives();
  if (drives.count() != 0) {
    level = 0;
    for (std::uint16_t n = 0; n < drives.capacity(); ++n) {
      const QLogicalDrive *drive = drives.get(n);
      if (!drive)
        continue;
      std::uint8_t byte = drive->getFaultTolerance();
      std::int32_t a = normalizeRaidCode(byte);
      if (a > level && isLevelSupported(planLevelOfLevel(a)))
        level = a;
      if (byte == 2)
        hasRaid1 = true;
    }
  }
  group.setLevel(level);
  group.setHasRaid1(hasRaid1);
}

std::int32_t AutoConfigurator::highestGroupPlanLevel(const DriveSizeGroupList &list) {
  std::int32_t highest = 0;
  for (const DriveSizeGroup &group : list)
    highest = std::max(highest, group.level());
  if (highest == DriveSizeGroup::NoLogicalDriveLevel)
    return EmptyArrayPlanLevel;
  return planLevelOfLevel(highest);
}

// ---- Choosing the designated spare ----

DesignatedSpare AutoConfigurator::chooseGroupSpare(const DriveSizeGrouping &grouping, std::int32_t planLevel) {
  DesignatedSpare spare;
  const DriveSizeGroupList &groups = grouping.groups();
  for (auto g = groups.rbegin(); g != groups.rend(); ++g)
    if (ownSpareFlag(g->count(), planLevel) && g->largestSize() > spare.size) {
      spare.found = true;
      spare.size = g->largestSize();
      spare.number = g->largestDriveNumber();
    }
  return spare;
}

DesignatedSpare AutoConfigurator::chooseExistingSpare(QScsiController &controller) {
  CurrentScope scope(controller);
  DesignatedSpare spare;
  for (auto a = controller.arrays().begin(); a.isValid(); ++a)
    for (auto s = a->spareDrives().begin(); s.isValid(); ++s) {
      if (!isErrorFree(*s))
        continue;
      std::uint32_t size = driveSize(*s);
      if (!spare.found || size > spare.size) {
        spare.found = true;
        spare.size = size;
        spare.number = s->getNumber();
      }
    }
  return spare;
}

// ---- The three plans ----

std::unique_ptr<QScsiController> AutoConfigurator::planReconfigure(std::int32_t planLevel) const {
  if (!controller_)
    return nullptr;
  CurrentScope scope;
  auto copy = std::make_unique<QScsiController>(*controller_);
  scope.select(*copy);

  DriveSizeGrouping grouping;
  grouping.setMaxGroupSize(maxDrivesForPlanLevel(planLevel));
  collectHealthyDrives(*copy, grouping);
  grouping.formGroups();
  if (bestPlanLevel(grouping) < planLevel)
    return copy;

  bool changed = false;
  copy->hasConfigurationChanged(changed); // brings the copy's state record up to date
  DesignatedSpare spare;
  if (isSparePlanLevel(planLevel))
    spare = chooseGroupSpare(grouping, planLevel);
  configureGroups(*this, *copy, grouping, spare, planLevel);
  return copy;
}

std::unique_ptr<QScsiController> AutoConfigurator::planNewArrays() const {
  if (!controller_)
    return nullptr;
  CurrentScope scope;
  auto copy = std::make_unique<QScsiController>(*controller_);
  scope.select(*copy);
  const DriveSizeGrouping grouping = groupUnassignedDrives(*this, *copy);
  DriveSizeGroupList arrays;
  collectArrayGroups(*copy, arrays);
  std::int32_t p = highestGroupPlanLevel(arrays);
  DesignatedSpare spare;
  if (p != EmptyArrayPlanLevel) {
    spare = chooseExistingSpare(*copy);
  } else if (isLevelSupported(9)) {
    spare = chooseGroupSpare(grouping, 9);
    p = 8;
  } else {
    spare = chooseGroupSpare(grouping, 7);
    p = 6;
  }
  if (p == 4)
    p = 6;
  p = withSpare(p, spare);
  configureGroups(*this, *copy, grouping, spare, p);
  return copy;
}

std::unique_ptr<QScsiController> AutoConfigurator::planExpand() const {
  if (!controller_)
    return nullptr;
  CurrentScope scope;
  auto copy = std::make_unique<QScsiController>(*controller_);
  scope.select(*copy);

  DriveSizeGroupList arrays;
  collectArrayGroups(*copy, arrays);
  const DriveSizeGrouping grouping = groupUnassignedDrives(*this, *copy);
  DesignatedSpare spare = chooseExistingSpare(*copy);

  DriveSizeGroupList list = arrays;
  const DriveSizeGroupList &groups = grouping.groups();
  for (auto g = groups.rbegin(); g != groups.rend(); ++g)
    mergeIntoArrays(*copy, *g, list);

  std::int32_t p = highestGroupPlanLevel(list);
  if (p == 4)
    p = 6;
  p = withSpare(p, spare);

  for (auto x = list.rbegin(); x != list.rend(); ++x) {
    if (x->arrayNumber() == DriveSizeGroup::NoArray) {
      configureGroup(*copy, *x, spare, p);
      continue;
    }
    auto o = std::find_if(arrays.begin(), arrays.end(),
                          [&](const DriveSizeGroup &g) { return g.arrayNumber() == x->arrayNumber(); });
    DriveSizeGroup added = o == arrays.end() ? *x : DriveSizeGroup::difference(*x, *o);
    for (const DriveSizeGroup::Migration &m : x->migrations())
      added.addMigration(m.first, m.second);
    if (QArray *array = copy->arrays().get(x->arrayNumber()))
      fillArray(*copy, *array, added, planLevelOfLevel(x->level()), DriveSizeGroup::NoArray);
  }
  dropArraysWithoutLogicalDrives(*copy);
  copy->prepareConfiguration();
  return copy;
}

// ---- Matching new drives to arrays ----

// Takes from g as many drives as the best array can hold (the smallest first); what is left over
// tries again, and a group that fits no array becomes a new array's group.
void AutoConfigurator::mergeIntoArrays(QScsiController &copy, const DriveSizeGroup &group,
                                       DriveSizeGroupList &list) const {
  DriveSizeGroup g = group;
  while (!g.empty()) {
    std::uint32_t best = 0;
    std::size_t chosen = 0;
    std::uint16_t take = 0;
    std::int32_t chosenMigration = NoMigrationLevel;
    for (std::size_t i = list.size(); i-- > 0;) {
      const DriveSizeGroup &a = list[i];
      if (g.smallestSize() < a.smallestSize() || g.smallestSize() >= a.toleranceLimit())
        continue;
      TakeCount t = planTakeCount(copy, g, a);
      if (t.take == 0)
        continue;
      if (t.largest < a.toleranceLimit() && best < std::uint32_t(a.count()) + t.take) {
        best = a.count() + t.take;
        chosen = i;
        take = t.take;
        chosenMigration = t.migration;
      } else if (std::uint16_t n = planTakeBySize(g, a); n > 0 && best < std::uint32_t(a.count()) + n) {
        best = a.count() + n;
        chosen = i;
        take = n;
        chosenMigration = t.migration;
      }
    }
    if (best == 0) {
      DriveSizeGroup single = g;
      single.setArrayNumber(DriveSizeGroup::NoArray);
      insertGroup(list, single);
      return;
    }
    appendEntries(list[chosen], g, take);
    if (chosenMigration != NoMigrationLevel)
      recordMigration(list[chosen], chosenMigration);
    if (g.count() <= take)
      return;
    g = g.last(g.count() - take);
  }
}

TakeCount AutoConfigurator::planTakeCount(QScsiController &copy, const DriveSizeGroup &group,
                                          const DriveSizeGroup &array) const {
  TakeCount result;
  std::uint32_t limit = arrayMaxDrives(copy, array.arrayNumber());
  std::uint32_t room = limit > array.count() ? limit - array.count() : 0;
  result.take = static_cast<std::uint16_t>(std::min<std::uint32_t>(group.count(), room));
  result.largest = result.take ? group.entries()[result.take - 1].size : 0;
  if (!array.hasRaid1() || result.take % 2 == 0)
    return result;

  bool migrated = false;
  auto attempt = [&](std::int32_t to) {
    if (!migrated && canMigrate(copy, array, group, 2, to)) {
      migrated = true;
      result.migration = to;
    }
  };
  switch (migrationOption_) {
  case MigrateRaid1ToRaid5:
    attempt(3);
    break;
  case MigrateRaid1ToZpr:
    attempt(5);
    break;
  case MigrateIfNecessary:
    attempt(5);
    attempt(3);
    break;
  default:
    break;
  }
  if (!migrated) {
    if (result.take > 1) {
      --result.take;
      result.largest = group.entries()[result.take - 1].size;
    } else {
      result.take = 0;
      result.largest = 0;
    }
  }
  return result;
}

std::uint32_t AutoConfigurator::arrayMaxDrives(QScsiController &copy, std::uint16_t arrayNumber) const {
  if (!copy.arrays().hasLabel(arrayNumber))
    return maxDrivesForPlanLevel(existingPlanLevel());
  const QArray &array = *std::as_const(copy.arrays()).get(arrayNumber);
  std::uint32_t limit = 32767;
  const auto &drives = array.logicalDrives();
  for (std::uint16_t n = 0; n < drives.capacity(); ++n)
    if (const QLogicalDrive *drive = drives.get(n))
      if (std::unique_ptr<Raid> level(createRaid(normalizeRaidCode(drive->getFaultTolerance()))); level)
        limit = std::min(limit, level->getMaximumDriveCount());
  return limit;
}

std::uint16_t AutoConfigurator::planTakeBySize(const DriveSizeGroup &group, const DriveSizeGroup &array) {
  std::uint16_t n = 0;
  for (const DriveSizeEntry &entry : group.entries()) {
    if (entry.size >= array.toleranceLimit())
      break;
    ++n;
  }
  if (array.hasRaid1() && n % 2 == 1)
    n = n > 1 ? n - 1 : 0;
  return n;
}

// Tried on a fresh copy of the bound controller: the level is supported, all of g fits below the
// array's drive limit, the array may be migrated at all, and its migration operation, given the
// array's members and every drive of g, accepts the step.
bool AutoConfigurator::canMigrate(QScsiController &copy, const DriveSizeGroup &array, const DriveSizeGroup &group,
                                  std::int32_t fromLevel, std::int32_t toLevel) const {
  if (!isLevelSupported(planLevelFor(toLevel, false)))
    return false;
  if (std::uint32_t(array.count()) + group.count() >= arrayMaxDrives(copy, array.arrayNumber()))
    return false;
  CurrentScope scope;
  QScsiController fresh(*controller_);
  scope.select(fresh);
  QArray *target = fresh.arrays().get(array.arrayNumber());
  if (!target)
    return false;
  QError scratch;
  if (!target->canMigrate(scratch))
    return false;
  auto operation = target->migrationAspect();
  if (!operation || !operation->isValid())
    return false;
  QContainer<QPhysicalDrive> members = target->physicalDrives();
  for (const DriveSizeEntry &entry : group.entries())
    if (const QPhysicalDrive *drive = driveOf(fresh, entry.number))
      members.insert(*drive);
  operation->setDrives(members, target->spareDrives());
  bool accepted = operation->canMigrate(fromLevel, toLevel, scratch);
  operation = {};
  target->dropAspect();
  return accepted;
}

void AutoConfigurator::recordMigration(DriveSizeGroup &array, std::int32_t toLevel) {
  if (!array.hasRaid1() || array.count() % 2 == 0)
    return;
  array.addMigration(2, toLevel);
  if (array.level() < toLevel)
    array.setLevel(toLevel);
}

void AutoConfigurator::appendEntries(DriveSizeGroup &to, const DriveSizeGroup &from, std::size_t n) {
  const auto &entries = from.entries();
  for (std::size_t i = 0; i < n && i < entries.size(); ++i)
    to.addEntry(entries[i]);
}

// ---- Building arrays and logical drives ----

void AutoConfigurator::configureGroup(QScsiController &copy, const DriveSizeGroup &group,
                                      const DesignatedSpare &spare, std::int32_t planLevel) const {
  CurrentScope scope(copy);
  QError scratch;
  if (!copy.checkCanAddArray(scratch) || !QLogicalDrive().checkNumberAvailable(scratch))
    return;
  QArray array = newArray(copy);
  const std::int32_t gp = groupPlanLevel(group.count(), planLevel);
  std::uint16_t excluded = DriveSizeGroup::NoArray;

  if (spare.found) {
    if (sharedSpareFlag(group.count(), planLevel) && group.largestDriveNumber() != spare.number &&
        spare.size >= group.smallestSize())
      if (const QPhysicalDrive *drive = driveOf(copy, spare.number)) {
        array.spareDrives().insert(*drive);
        array.rebuildConfiguration();
      }
    bool ownLevel = gp == 2 || ((gp == 4 || gp == 6 || gp == 8) && group.largestDriveNumber() == spare.number);
    if (ownSpareFlag(group.count(), planLevel) && ownLevel)
      if (const QPhysicalDrive *drive = driveOf(copy, group.largestDriveNumber())) {
        excluded = group.largestDriveNumber();
        array.spareDrives().insert(*drive);
        array.rebuildConfiguration();
      }
  } else if (gp == 2 && group.count() % 2 == 1) {
    // An odd RAID 1 group without a spare gives up its largest drive as a RAID 0 array of its own.
    if (QArray *first = addArray(copy, array))
      fillArray(copy, *first, group.first(group.count() - 1u), planLevel, DriveSizeGroup::NoArray);
    QArray single = newArray(copy);
    if (QArray *second = addArray(copy, single))
      fillArray(copy, *second, group.last(1), planLevel, DriveSizeGroup::NoArray);
    return;
  }
  if (QArray *added = addArray(copy, array))
    fillArray(copy, *added, group, planLevel, excluded);
}

void AutoConfigurator::fillArray(QScsiController &copy, QArray &array, const DriveSizeGroup &drives,
                                 std::int32_t planLevel, std::uint16_t excluded) const {
  CurrentScope scope(copy);
  QContainer<QPhysicalDrive> members = array.physicalDrives();
  for (const DriveSizeEntry &entry : drives.entries())
    if (entry.number != excluded)
      if (const QPhysicalDrive *drive = driveOf(copy, entry.number))
        members.insert(*drive);

  if (!drives.migrations().empty()) {
    auto operation = array.migrationAspect();
    if (operation && operation->isValid()) {
      operation->setDrives(members, array.spareDrives());
      for (const DriveSizeGroup::Migration &m : drives.migrations())
        operation->migrate(m.first, m.second);
      operation->commit();
    }
    operation = {};
    array.dropAspect();
  } else {
    for (auto m = members.begin(); m.isValid(); ++m)
      if (!array.physicalDrives().hasLabel(m->getNumber()))
        array.physicalDrives().insert(*m);
    array.rebuildConfiguration();
  }
  createLogicalDrives(array, groupPlanLevel(array.physicalDriveCount(), planLevel));
}

// Each pass takes all the free space one logical drive may hold, until no drive larger than the
// threshold fits or no logical-drive number is free.
void AutoConfigurator::createLogicalDrives(QArray &array, std::int32_t planLevel) const {
  const std::int32_t level = levelOfPlanLevel(planLevel);
  const std::uint16_t stripe = StripeSizeSuggester(controller_).suggest(level, array);
  const std::uint64_t threshold = std::max<std::uint64_t>(2048, getMinimumSizeForModel(SystemModelDefault));
  const QDriveBitmap bitmap = array.memberDrives();
  for (;;) {
    std::uint64_t size = array.usableLogicalDriveSize(static_cast<std::uint8_t>(level), stripe, SystemModelDefault);
    if (size <= threshold)
      break;
    QError scratch;
    if (!QLogicalDrive().checkNumberAvailable(scratch))
      break;
    QLogicalDrive fresh = array.newLogicalDrive();
    const std::uint8_t number = fresh.getNumber();
    array.logicalDrives().insert(fresh);
    QLogicalDrive *drive = array.logicalDrives().get(number);
    if (!drive)
      break;
    // The level first: a change of level writes the table's default stripe size, which the
    // suggested stripe size then replaces.
    drive->setFaultTolerance(static_cast<std::uint8_t>(level));
    drive->setStripeSize(stripe);
    drive->setDataDrives(bitmap);
    drive->setRequestedSize(static_cast<std::uint32_t>(size));
    drive->apply();
    array.rebuildConfiguration();
  }
  array.rebuildConfiguration();
}

void AutoConfigurator::dropArraysWithoutLogicalDrives(QScsiController &copy) {
  std::vector<std::uint16_t> empty;
  for (auto a = copy.arrays().begin(); a.isValid(); ++a)
    if (a->logicalDriveCount() == 0)
      empty.push_back(a->number());
  for (std::uint16_t number : empty)
    copy.arrays().removeAt(number);
}
