// Loading a controller's configuration into its model: the command passes, the physical drives,
// the arrays with their logical drives, the tape devices, the status errors and the clean-up
// before a save.
#include "controller/controller_parameters.h"
#include "controller/scsi_controller.h"
#include "sharedstorage/acl_factory.h"

#include "capabilities/command_loader.h"
#include "controller/controller_state_record.h"
#include "model/commands/commands.h"
#include "model/commands/data_atoms.h"
#include "drives/logical_drive_checks.h"
#include "drives/one_path_context.h"
#include "faults/fault_list.h"
#include "rules/array_configuration_validator.h"
#include "rules/logical_drive_attribute_map.h"
#include "rules/time_stamped_id.h"

#include <algorithm>
#include <vector>

namespace {

namespace code {
constexpr std::int32_t BatteryLow = 259, TooManyArrays = 264, NoDrives = 267, FailSafe = 269;
constexpr std::int32_t BadFirmwareFor16MB = 276, PowerSupplyRevision = 284, CacheConfiguration = 287;
constexpr std::int32_t Communications = 290, MissingCommandTable = 516, PartnerMissing = 291;
constexpr std::int32_t ValidArrayData = 771, BatteryLowWarning = 772;
} // namespace code

using CacheDisableMask = QCachedNumericDataAtom<std::uint32_t, QCmdSenseCacheStatus, 0>;
using CacheDisableFlag = QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 8>;
using CacheStatusWord = QCachedNumericDataAtom<std::uint32_t, QCmdSenseCacheStatus, 32>;
using CacheStatusCode = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 36>;
using ReadSize = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 4>;
using WriteSize = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 6>;
using TotalSize = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 38>;
using BackgroundTaskMode = QCachedWriteThruNumericDataAtom<std::uint32_t, QCmdSetBackgroundTaskMode, 0>;
using LogicalDriveCount = QCachedNumericDataAtom<std::uint8_t, QCmdIdController, 0>;
using ExpansionStates = QCachedStructureDataAtom<STRUCT, 32, QCmdSenseExpansionConfiguration, 8>;

// Cache status codes (at 36) and the errors they give.
std::int32_t cacheStatusError(std::uint16_t status) {
  // An unlisted status gives 0, on which evaluateStatus adds nothing. Statuses 17 and 18 give 261
  // and 262, two of the errors that make canConfigure refuse.
  switch (status) {
  case 0: return 286;
  case 1: return 772;
  case 2: return 773;
  case 3: return 774;
  case 8: return 784;
  case 17: return 261;
  case 18: return 262;
  default: return 0;
  }
}

// Statuses of a logical drive whose commands are not read further.
bool isUnusableStatus(std::uint8_t status) {
  return status == 1 || status == 2 || status == 6 || status == 7 || status == 11;
}

QDriveBitmap dataDrives(int n, QCache *cache) { return AssignedDriveBitmap(n, cache); }

} // namespace

// ---- logical-drive numbers and maps ----

std::set<std::uint8_t> QScsiController::getExistingLogicalDriveNumbers() const {
  // The scan stops once it has found as many drives as the controller reports, or after number 31.
  // Numbers may have gaps: with a count of 2 and drives at 0 and 5, it ends after 5. A number
  // counts only if it has both a non-zero member count and a non-empty drive map.
  std::set<std::uint8_t> numbers;
  unsigned limit = LogicalDriveCount(cache_.get()).get();
  for (int n = 0; n < 32 && numbers.size() < limit; ++n)
    if (ldfield::MemberCount(n, cache_.get()).get() != 0 && !dataDrives(n, cache_.get()).isEmpty())
      numbers.insert(static_cast<std::uint8_t>(n));
  return numbers;
}

std::set<std::uint8_t> QScsiController::getLogicalDriveNumbersWithStatus() const {
  std::set<std::uint8_t> numbers;
  for (std::uint8_t n : getExistingLogicalDriveNumbers()) {
    std::uint8_t readable = 0;
    // Readability is tested first, so the status byte is consulted only for a drive whose status
    // command can be read.
    if (cache_->isReadableLogicalDrive(QCmdSenseLogDrvStatus::Kind, n, readable) &&
        !isUnusableStatus(ldfield::Status(n, cache_.get()).get()))
      numbers.insert(n);
  }
  return numbers;
}

// Adds to the two maps without clearing them, so the caller must pass empty ones. Spares count as
// members here, which lets buildPhysicalDrives create an entry even for an absent spare.
void QScsiController::collectLogicalDriveMaps(QDriveBitmap &members, QDriveBitmap &status) const {
  for (std::uint8_t n : getExistingLogicalDriveNumbers()) {
    members.unite(dataDrives(n, cache_.get()));
    members.unite(AssignedSpareBitmap(n, cache_.get()));
    status.unite(LogicalDriveStatusBitmap(n, cache_.get()));
  }
}

// The bus parameters of a drive behind a switch are addressed by its port and its enclosure
// (identify-physical-drive byte 114, valid below 32); drives without a valid enclosure need none.
std::set<std::pair<std::uint8_t, std::uint8_t>> QScsiController::selectSwitchedDriveBuses() {
  std::set<std::pair<std::uint8_t, std::uint8_t>> buses;
  for (auto d = physicalDrives_.begin(); d.isValid(); ++d) {
    std::uint8_t box = pdfield::Box(d->getPort(), d->getTarget(), cache_.get()).get();
    // The set folds duplicates: ten drives on port 1 in enclosure 3 give one pair, and so one bus
    // to load.
    if (box < 32)
      buses.emplace(d->getPort(), box);
  }
  return buses;
}

// ---- building ----

void QScsiController::buildPhysicalDrives(const QDriveBitmap &status, const QDriveBitmap &members) {
  if (cache_->hasErrors())
    return;
  // Drives that are present come first and are flagged only if the status map names them. Members
  // that are not present follow, always flagged, so that arrays can still refer to a missing
  // drive.
  QDriveBitmap present = getPresentDriveMap();
  auto build = [&](int bus, int target, bool flagged) {
    QPhysicalDrive drive(*context_, std::uint8_t(bus), std::uint8_t(target), getKey(), hasSwitchedDrives(), flagged);
    physicalDrives_.insert(drive);
  };
  for (int bus = 0; bus < present.busCount(); ++bus)
    for (int target = 0; target < present.drivesPerBus(); ++target)
      if (present.contains(bus, target))
        build(bus, target, status.contains(bus, target));
  for (int bus = 0; bus < members.busCount(); ++bus)
    for (int target = 0; target < members.drivesPerBus(); ++target)
      if (members.contains(bus, target) && !present.contains(bus, target))
        build(bus, target, true);
}

// Logical drives with exactly equal data-drive maps form one array: if numbers 0 and 2 both use
// drives 1 to 4, they share a group, while a drive on 1 to 5 starts another. Groups are completed
// before any array is built because the array's constructor takes all its logical drives at once.
void QScsiController::buildArrays() {
  struct Group {
    QDriveBitmap map;
    QLabelledContainer<QLogicalDrive> drives;
  };
  std::vector<Group> groups;
  std::unique_ptr<ControllerRaidTable> table(createRaidTable());
  bool transformable = false;
  {
    auto aspect = getTransformationCapabilityAspect();
    transformable = aspect && aspect->isValid() && aspect->canTransform();
  }
  // A model with a transformation buffer keeps one state byte per logical-drive number: a drive
  // whose byte is not 0 (not configured, failed or moved for the transformation) is not
  // transformable, whatever the controller as a whole can do.
  STRUCT states(32);
  if (transformable && capabilities().hasTransformationBuffer())
    states = ExpansionStates(cache_.get()).get();
  for (std::uint8_t n : getExistingLogicalDriveNumbers()) {
    QDriveBitmap map = dataDrives(n, cache_.get());
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.map == map; });
    if (group == groups.end()) {
      // Only a drive that would open a new group meets this limit; one matching an existing map is
      // still accepted after 64 groups.
      if (arrays_.count() + groups.size() >= 64) {
        addError(code::TooManyArrays);
        continue;
      }
      groups.push_back({map, {}});
      // Adding to the vector may move its elements, so the iterator is taken afresh from the end.
      group = groups.end() - 1;
    }
    // A number beyond the length of the returned record has no state byte and is judged by the
    // controller's ability alone.
    bool drivable = transformable && (n >= states.length() || states[n] == 0);
    group->drives.insert(QLogicalDrive(*context_, getKey(), *table, n, supportsLargeLogicalDrives(), drivable));
  }
  for (Group &group : groups) {
    QArray array(*context_, getKey(), group.map, physicalDrives_, group.drives, *table, supportsLargeLogicalDrives());
    // A number source with no number free gives no container place.
    if (array.number() >= 32) {
      // The array and its logical drives stay out of the model, but the remaining groups are still
      // tried.
      addError(code::TooManyArrays);
      continue;
    }
    arrays_.insert(array);
  }
}

// Positions of the non-disk map whose special inquiry reads peripheral type 1 are tape devices.
void QScsiController::buildTapeDevices(const QDriveBitmap &nonDisk) {
  for (int bus = 0; bus < nonDisk.busCount(); ++bus)
    for (int target = 0; target < nonDisk.drivesPerBus(); ++target)
      if (nonDisk.contains(bus, target) &&
          tapefield::DeviceType(std::uint8_t(bus), std::uint8_t(target), cache_.get()).get() ==
              tapefield::SequentialAccess) {
        // The tape device is built with the controller's context when there is one, and from its
        // position alone otherwise.
        if (context_)
          tapes_.emplace_back(std::uint8_t(bus), std::uint8_t(target), *context_);
        else
          tapes_.emplace_back(std::uint8_t(bus), std::uint8_t(target));
      }
}

// Each array's logical drives in the order the controller lays them out: the configured ones by
// ascending start offset, then the others the same way (equal offsets keep their order).
void QScsiController::assignLogicalDriveNumbers() {
  for (auto a = arrays_.begin(); a.isValid(); ++a) {
    // Example: configured drives 1 at offset 500 and 3 at offset 0, with unconfigured drive 2 at
    // offset 200, give the order 3, 1, 2.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> configured, others;
    auto &drives = a->logicalDrives();
    for (std::uint16_t i = 0; i < drives.labelCount(); ++i)
      if (QLogicalDrive *ld = drives.get(drives.labelAt(i)))
        (ld->isConfigured() ? configured : others).emplace_back(ld->getStartOffset(), ld->getNumber());
    auto byOffset = [](const auto &x, const auto &y) { return x.first < y.first; };
    std::stable_sort(configured.begin(), configured.end(), byOffset);
    std::stable_sort(others.begin(), others.end(), byOffset);
    std::vector<std::uint8_t> order;
    // The braces copy both lists, so the sorting has to be finished before this loop.
    for (const auto &list : {configured, others})
      for (const auto &entry : list)
        order.push_back(entry.second);
    a->orderLogicalDrives(order);
  }
}

// Every spare the array's fault list names as too small (1038: a spare without errors smaller
// than the array's smallest member) leaves the array before a save.
void QScsiController::dropSparesTooSmall() {
  for (auto a = arrays_.begin(); a.isValid(); ++a) {
    // The faults are gathered once per array, before any spare goes, so the list being walked does
    // not change as spares are removed.
    const FaultList faults(*a);
    bool removed = false;
    for (const QError &fault : faults.list()) {
      if (!a->hasSpares())
        break;
      if (fault.code() == arrayfault::SpareTooSmall)
        removed = a->removeSparesNamedBy(fault) || removed;
    }
    // The array's logical drives then name the spares that are left.
    if (removed)
      a->rebuildConfiguration();
  }
}

// All roles are cleared first and then set again from the arrays, so a drive that has left its
// array loses its old flags. The arrays' entries are matched by number to the controller's own
// drive objects, and the flags are set on those.
void QScsiController::recomputeDriveRoles() {
  for (auto it = physicalDrives_.begin(); it.isValid(); ++it) {
    it->setArrayMember(false);
    it->setSpare(false);
    it->setInUse(false);
  }
  for (auto a = arrays_.begin(); a.isValid(); ++a) {
    for (auto m = a->physicalDrives().begin(); m.isValid(); ++m)
      if (QPhysicalDrive *drive = physicalDrives_.get(m->getNumber()))
        drive->setArrayMember(true);
    // The union of the data maps of this array's logical drives. A spare found in it is already
    // carrying data, and is therefore marked in use as well as spare.
    QDriveBitmap data = createEmptyDriveMap();
    for (auto l = a->logicalDrives().begin(); l.isValid(); ++l)
      data.unite(dataDrives(l->getNumber(), cache_.get()));
    for (auto s = a->spareDrives().begin(); s.isValid(); ++s) {
      bool inUse = a->logicalDriveCount() != 0 && data.contains(s->getPort(), s->getTarget());
      if (QPhysicalDrive *drive = physicalDrives_.get(s->getNumber())) {
        drive->setSpare(true);
        if (inUse)
          drive->setInUse(true);
      }
    }
  }
}

// Numbers 0 and 2 give 0b101, that is 5. Numbers from 32 up are left out because the shift would
// not fit the word.
std::uint32_t QScsiController::usedLogicalDriveBits() {
  std::uint32_t used = 0;
  for (auto a = arrays_.begin(); a.isValid(); ++a)
    for (auto l = a->logicalDrives().begin(); l.isValid(); ++l)
      if (l->getNumber() < 32)
        used |= 1u << l->getNumber();
  return used;
}

// Bits of the cache mask are set (cache off) for every logical-drive number no array holds.
void QScsiController::enableCacheForFreeNumbers() {
  // With numbers 0 and 2 in use, free is 0xFFFFFFFA. The bits are only added, so a held number
  // keeps the cache setting it had.
  std::uint32_t free = ~usedLogicalDriveBits();
  CacheDisableMask mask(cache_.get());
  mask.write(mask.get() | free);
}

void QScsiController::resetCacheRatio() {
  // With the fail-safe setting the family's default ratio is used, otherwise its preferred one.
  bool failSafe = hasFailSafeSetting();
  settings().setCacheRatio(failSafe ? behaviour_->getDefaultCacheRatio() : behaviour_->getPreferredCacheRatio());
}

// ---- status ----

void QScsiController::evaluateStatus() {
  if (physicalDrives_.count() == 0)
    addError(code::NoDrives);
  std::uint32_t s = CacheStatusWord(cache_.get()).get();
  // The status code is looked at only when bit 0 is clear and bit 1 or 2 is set: a word of 2
  // qualifies, 3 does not.
  if (!(s & 1) && (s & 6))
    if (std::int32_t e = cacheStatusError(CacheStatusCode(cache_.get()).get()))
      addError(e);
  // Cache status 1 has already added this same code just above, so the battery test must come
  // after it and check the list to avoid a second entry.
  if (!errors_.containsCode(code::BatteryLowWarning) && !settings().areBatteriesCharged())
    addError(code::BatteryLowWarning);
  if (s & 8)
    addError(code::ValidArrayData);
  if (s & 16)
    addError(code::BatteryLow);
  if (behaviour_->hasBadFirmwareFor16MBCache())
    addError(code::BadFirmwareFor16MB);
  if (isFailSafeMisconfigured())
    addError(code::FailSafe);
  QErrorList warnings; // one 785 naming every logical drive whose parity initialisation runs
  if (ContextPointerHolder(*this).collectLogicalDriveWarnings(warnings))
    for (const QError &warning : warnings)
      errors_.add(warning);
  if (!behaviour_->isPowerSupplyRevisionValid())
    addError(code::PowerSupplyRevision);
  if (supportsRedundantControllers()) {
    QError pair;
    auto aspect = getRedundantControllerAspect();
    // A missing partner is the one pair error that is not recorded here.
    if (aspect && aspect->checkStatus(pair) && pair.code() != code::PartnerMissing)
      errors_.add(pair);
  }
}

// Fail-safe is enabled for the controller's slot in the host's first word, but the second word
// does not carry the slot's bit: the host's fail-safe pair was set up for another slot.
bool QScsiController::isFailSafeMisconfigured() const {
  bool first = false, second = false;
  // If the bits cannot be obtained the answer is false, so no error is raised.
  return failSafeBits(first, second) && first && !second;
}

// ---- the load ----

void QScsiController::refresh() {
  // Without a cache nothing happens at all, not even the reload of the switches.
  if (!cache_)
    return;
  CurrentScope guard(*this);
  // The old state record is dropped before anything is read; a new one is made further down only
  // if the load passes without errors.
  stateRecord_.reset();
  cache_->sys().RescanSCSIBus(getControllerHandle());
  loadRedundantCommands();
  // Each stage runs only while no communication error has been recorded, so the first failure
  // skips the mode write, the lock query and the load.
  if (!errors_.containsCode(code::Communications)) {
    BackgroundTaskMode mode(cache_.get());
    mode.write(1);
    if (!mode.takeSucceeded()) // not sent, or sent and failed
      addError(code::Communications);
  }

  // Two flags are needed because a locked controller is neither loaded nor failed: it gets the
  // lock error but skips all the follow-up work below.
  bool loaderErrors = false, loaded = false;
  if (!errors_.containsCode(code::Communications)) {
    std::int32_t lock = behaviour_->getLockStatus();
    if (lock != 0) {
      QError locked(lockStatusError(lock));
      locked.addController(getKey());
      errors_.add(locked);
    } else {
      loaded = true;
      loaderErrors = loadConfiguration();
    }
  }
  if (loaded) {
    if (loaderErrors)
      addError(code::Communications);
    else
      loadPassSet_->insert(2);
    // A failed load may have left drives and arrays half built, since loadConfiguration returns at
    // the first failing pass. They are removed here, while the errors stay to explain the empty
    // model.
    if (errors_.containsCode(code::Communications) || errors_.containsCode(code::MissingCommandTable)) {
      resetNumbering();
      physicalDrives_.clear();
      tapes_.clear();
    }
    if (!loaderErrors)
      recordState();
    if (!loaderErrors && !cache_->hasErrors()) {
      // The read, write and total cache sizes just loaded must fit together by the family's rule.
      // If they do not, the ratio is replaced and the change is reported as an error.
      if (!behaviour_->fitsCacheRatio(ReadSize(cache_.get()).get(), WriteSize(cache_.get()).get(),
                                      TotalSize(cache_.get()).get())) {
        resetCacheRatio();
        addError(code::CacheConfiguration);
      }
    }
    // Comes after the checks above so that the arrays and drives also learn of the errors those
    // added.
    distributeErrors(QError());
  }
  // The switches are reloaded even when the controller is locked or could not be reached.
  for (Switch &s : switches_)
    s.reload();
  if (errors_.hasErrors())
    faults_ = true;
}

// Steps 7-8 of a refresh; true when a load pass reported errors.
bool QScsiController::loadConfiguration() {
  // The passes depend on each other: logical-drive data names the physical drives to query, and
  // those must be loaded before arrays can be built on them. An early true leaves the model partly
  // filled for refresh to clear.
  CommandLoader loader(FullLoad, getControllerTypeCode(), cache_.get());
  loader.loadAll();
  if (!loader.hasErrors())
    loader.loadLogicalDriveCommands();
  if (loader.hasErrors())
    return true;

  hasLogicalDrives_ = LogicalDriveCount(cache_.get()).get() != 0;
  QDriveBitmap members = createEmptyDriveMap(), status = createEmptyDriveMap();
  collectLogicalDriveMaps(members, status);
  QDriveBitmap present = getPresentDriveMap();
  // With drives 0, 1 and 2 present and 2 and 5 in the status map, the union asks 0, 1, 2 and 5,
  // while the difference asks only 0 and 1.
  QDriveBitmap drives = areStatusDrivesOnKnownBuses() ? (present | status) : (present - status);
  loader.loadPhysicalDriveCommands(drives);
  if (loader.hasErrors())
    return true;
  buildPhysicalDrives(status, members);
  QDriveBitmap extra = createEmptyDriveMap();
  // Parameters are loaded only for drives that are present, absent from the status map and have a
  // non-zero stamp byte. That byte comes from the pass above, so this selection cannot be made
  // earlier.
  QDriveBitmap untouched = present - status;
  for (int bus = 0; bus < untouched.busCount(); ++bus)
    for (int target = 0; target < untouched.drivesPerBus(); ++target)
      if (untouched.contains(bus, target) && pdfield::StampByte(bus, target, cache_.get()).get() != 0)
        extra.set(bus, target);
  loader.loadPhysicalDriveParameters(extra);
  if (physicalDrives_.count() != 0)
    loader.loadHostCommands();
  std::set<std::uint8_t> usable = getLogicalDriveNumbersWithStatus();
  loader.loadLogicalDriveBootRecords(std::vector<std::uint8_t>(usable.begin(), usable.end()));
  if (loader.hasErrors())
    return true;

  // Grouping comes first, then the order of the logical drives, then the rebuild, which works on
  // arrays that are already ordered.
  buildArrays();
  assignLogicalDriveNumbers();
  for (auto a = arrays_.begin(); a.isValid(); ++a)
    a->rebuildConfiguration(QArray::Relayout::OnLoad);
  if (!cache_->hasErrors()) {
    // With no arrays there is no configuration to preserve, so the cache ratio is reset and both
    // priorities go to 0.
    if (arrays_.count() == 0) {
      resetCacheRatio();
      ExpandPriorityAtom(cache_.get()).write(0);
      RebuildPriorityAtom(cache_.get()).write(0);
    }
    // The controller-wide "off" flag is turned into a mask with all 32 bits set and then cleared,
    // so that from here on the mask alone tells which drives have no cache. prepareConfiguration
    // turns it back.
    if (CacheDisableFlag(cache_.get()).get() != 0) {
      CacheDisableMask(cache_.get()).write(0xFFFFFFFFu);
      CacheDisableFlag(cache_.get()).write(0);
    }
    enableCacheForFreeNumbers();
    recomputeDriveRoles();
  }
  if (!loader.hasErrors() && hasSwitchedDrives())
    loader.loadBusCommands(selectSwitchedDriveBuses());
  // The tape objects are built only after the non-disk commands have loaded, because the device
  // type is read from the cache.
  if (!loader.hasErrors() && behaviour_->supportsNonDiskDevices()) {
    QDriveBitmap nonDisk = ControllerDriveBitmap31(cache_.get());
    loader.loadNonDiskCommands(nonDisk);
    if (!loader.hasErrors())
      buildTapeDevices(nonDisk);
  }
  // Reached even if the bus or non-disk pass failed; the failure is still returned to refresh.
  evaluateStatus();
  return loader.hasErrors();
}

void QScsiController::reload() {
  // The results of the previous load are emptied first, as refresh adds to the lists and would
  // otherwise leave old errors and drives among the new ones.
  arrays_.clear();
  physicalDrives_.clear();
  tapes_.clear();
  errors_.clear();
  faults_ = false;
  partnerBusAddress_.clear();
  partnerSlot_.clear();
  partnerName_.clear();
  if (cache_)
    cache_->clearErrors();
  // Forgets which passes were completed; refresh enters pass 2 again only after a load without
  // errors.
  loadPassSet_->clear();
  refresh();
}

void QScsiController::discardCacheAndRefreshModel() {
  if (!cache_)
    return;
  // This method leaves the arrays and drives alone; it drops the cached data and the state the
  // family has remembered.
  cache_->discard();
  behaviour_->resetCachedState();
}

QArray QScsiController::createArray() {
  std::unique_ptr<ControllerRaidTable> table(createRaidTable());
  // Declared outside the condition because context may point to it until the array has been built.
  OnePathContext fallback;
  const ContextCapsule *context = context_.get();
  if (!context) {
    fallback.setController(this);
    if (cache_)
      fallback.setCache(cache_.get());
    context = &fallback;
  }
  return QArray(*context, getKey(), *table, supportsLargeLogicalDrives());
}

void QScsiController::removeAllArrays() {
  resetNumbering();
  prepareConfiguration();
}

void QScsiController::clearConfiguration() {
  removeAllArrays();
  CurrentScope guard(*this);
  ExpandPriorityAtom(cache_.get()).write(0);
  RebuildPriorityAtom(cache_.get()).write(0);
  resetCacheRatio();
}

void QScsiController::prepareConfiguration() {
  if (!cache_)
    return;
  CurrentScope guard(*this);
  // Spares go before the roles are recomputed, so a dropped one also loses its spare flag.
  dropSparesTooSmall();
  recomputeDriveRoles();
  // A snapshot of the unused numbers for the loops below: with only 0 and 1 in use, bits 2 to 31
  // are set.
  std::uint32_t free = ~usedLogicalDriveBits();
  // Every logical drive is given the controller's total number of physical drives, not the number
  // in its own array.
  auto count = static_cast<std::uint16_t>(physicalDrives_.count());
  for (auto a = arrays_.begin(); a.isValid(); ++a)
    for (auto l = a->logicalDrives().begin(); l.isValid(); ++l)
      QLogicalDriveDataAtom<std::uint16_t, QCmdSetLogDrvConfig, 8>(l->getNumber(), cache_.get()).write(count);
  enableCacheForFreeNumbers();
  // A number no logical drive holds gives no host access on the second-version table.
  if (context_ && QACLFactory(*this).supportsVlp2()) {
    // One list object serves all numbers and is pointed at each free one in turn before its access
    // is revoked.
    Vlp2AccessControlList list(*context_);
    for (std::uint16_t n = 0; n < 32; ++n)
      if ((free >> n) & 1) {
        list.setLogicalDriveNumber(n);
        list.revokeAllAccess();
      }
  }
  // Must follow the mask update above. The flag becomes 1 only when all 32 bits are set, which is
  // also the case when there are no logical drives; one drive with its cache on makes it 0.
  CacheDisableFlag(cache_.get()).write(CacheDisableMask(cache_.get()).get() == 0xFFFFFFFFu ? 1 : 0);
  for (int n = 0; n < 32; ++n) {
    if (!((free >> n) & 1))
      continue;
    // A member count of 0 is what makes getExistingLogicalDriveNumbers pass over the number, so
    // old drive data left elsewhere does not bring it back.
    ldfield::MemberCount(n, cache_.get()).write(0);
    // A free number still receives an identifier, made from the controller's key and the number,
    // each cut to a byte.
    ldfield::Identifier(n, cache_.get())
        .write(makeLogicalDriveIdentifier(static_cast<std::uint8_t>(getKey()), static_cast<std::uint8_t>(n)));
    ldfield::SpacePerDrive(n, cache_.get()).write(0);
    ldfield::StartOffset(n, cache_.get()).write(0);
  }
}

// The focus is taken by value, so the merging stays local. It is completed with the controller and
// all its errors before the first array sees it, which gives every array and drive the same focus.
void QScsiController::distributeErrors(QError focus) {
  focus.addController(getKey());
  for (const QError &e : errors_)
    focus.mergeFocus(e);
  for (auto a = arrays_.begin(); a.isValid(); ++a)
    a->tagErrors(focus);
  for (auto d = physicalDrives_.begin(); d.isValid(); ++d)
    d->reportErrors(focus);
}
