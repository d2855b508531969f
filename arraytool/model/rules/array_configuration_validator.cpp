/*
 * Checks one array's layout and records an error for each rule it breaks. `evaluate` works out the
 * member set and the smallest healthy drive once, hands them to the individual checks, and every
 * finding leaves through `add`, which names the array. The first logical drive's data map and the
 * first non-empty spare map serve as references for the remaining drives. Extents are gathered in
 * the same pass and compared once it is complete. The checks change no drive; they share just the
 * `array_` and `errors_` members, which must be set before `evaluate` runs.
 */
#include "rules/array_configuration_validator.h"

#include "array.h"
#include "drives/logical_drive.h"
#include "drives/physical_drive.h"
#include "faults/fault_recorder.h"
#include "raid/raid.h"
#include "rules/logical_drive_rules.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>

namespace {

// The codes of the logical-drive rules an array reports, each at most once per evaluation, and
// those it never reports.
constexpr std::int32_t kReportedRuleCodes[16] = {1081, 1083, 1082, 1084, 1064, 1075, 1067, 1052,
                                                 1051, 1050, 1100, 1063, 1047, 299,  1065, 1066};
// Codes present in both lists still use up their slot in the reported list but produce no error.
constexpr std::int32_t kSuppressedRuleCodes[] = {1081, 1083, 1084, 299, 1101};

// Slots are visited in ascending order and empty ones skipped, so drives are named in container
// order.
template <class F> void forEachDrive(const QContainer<QPhysicalDrive> &drives, F f) {
  for (std::uint16_t n = 0; n < QContainer<QPhysicalDrive>::capacity(); ++n)
    if (const QPhysicalDrive *drive = drives.get(n))
      f(*drive);
}

template <class F> void forEachLogicalDrive(const QArray &array, F f) {
  const auto &drives = array.logicalDrives();
  for (std::uint16_t n = 0; n < QContainer<QLogicalDrive>::capacity(); ++n)
    if (const QLogicalDrive *drive = drives.get(n))
      f(*drive);
}

// First means the lowest occupied container slot, whatever number the drive itself carries. Null
// when the array has no logical drive.
const QLogicalDrive *firstLogicalDrive(const QArray &array) {
  const auto &drives = array.logicalDrives();
  for (std::uint16_t n = 0; n < QContainer<QLogicalDrive>::capacity(); ++n)
    if (const QLogicalDrive *drive = drives.get(n))
      return drive;
  return nullptr;
}

// The bits alone are compared, so both maps have to lay out buses and targets the same way.
bool sameDrives(const QDriveBitmap &a, const QDriveBitmap &b) { return a.bits() == b.bits(); }

bool containsDrive(const QDriveBitmap &map, const QPhysicalDrive &drive) {
  return map.contains(drive.getPort(), drive.getTarget());
}

// The unique_ptr owns the level object. The pointer may be empty, and callers test it before use.
std::unique_ptr<Raid> levelOf(const QLogicalDrive &drive) {
  return std::unique_ptr<Raid>(createRaid(normalizeRaidCode(drive.getFaultTolerance())));
}

} // namespace

// The error is taken by value, so the array is added to this copy and the caller's object stays as
// it was.
void ArrayConfigurationValidator::add(QError error) {
  error.addArray(array_);
  errors_->add(error);
}

QError ArrayConfigurationValidator::namingDrive(std::int32_t code, const QPhysicalDrive &drive) const {
  QError error(code);
  error.addPhysicalDrive(drive.getNumber());
  return error;
}

std::uint32_t ArrayConfigurationValidator::driveSize(const QPhysicalDrive &drive) {
  pdfield::TotalBlocks size;
  drive.fillPortKey(size);
  return size.get();
}

// The union of two sources: a drive counts as a member if the stored bitmap has it or if it sits
// in the physical-drive container. With bits 0 and 1 stored and a drive for bit 2 in the
// container, the set is 0, 1 and 2.
QDriveBitmap ArrayConfigurationValidator::memberSet(const QArray &array) {
  QDriveBitmap members = array.memberBitmap();
  forEachDrive(array.physicalDrives(), [&](const QPhysicalDrive &d) { members.set(d.getPort(), d.getTarget()); });
  return members;
}

// Drives with errors don't count. If none is left the result stays 0xFFFFFFFF, for which
// `checkDrivesTooBig` caps its threshold so that no drive can exceed it.
std::uint32_t ArrayConfigurationValidator::smallestSize(const QArray &array) {
  std::uint32_t smallest = 0xFFFFFFFFu;
  forEachDrive(array.physicalDrives(), [&](const QPhysicalDrive &d) {
    if (d.hasNoErrors())
      smallest = std::min(smallest, driveSize(d));
  });
  return smallest;
}

void ArrayConfigurationValidator::checkHasDrives(const QDriveBitmap &members) {
  if (members.isEmpty())
    add(QError(arrayfault::NoMembers));
}

void ArrayConfigurationValidator::checkDrivesTooBig(const QArray &array, std::uint32_t smallest) {
  // The threshold is the product rounded to single precision, then truncated.
  const float product = static_cast<float>(smallest) * 1.1f;
  // A smallest size of 1000 gives a threshold of 1100: a drive of 1100 passes, one of 1101 is
  // named. The cap is needed because converting a float beyond the 32-bit range to an integer is
  // undefined.
  const std::uint32_t threshold = product >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<std::uint32_t>(product);
  // One error collects all oversized drives, and it is added only if at least one was named.
  // `checkAddedDrivesTooSmall` uses the same pattern.
  QError error(arrayfault::DrivesTooBig);
  forEachDrive(array.physicalDrives(), [&](const QPhysicalDrive &d) {
    if (d.hasNoErrors() && driveSize(d) > threshold)
      error.addPhysicalDrive(d.getNumber());
  });
  if (error.hasPhysicalDrives())
    add(error);
}

void ArrayConfigurationValidator::checkRemovedDrives(const QArray &array, const QDriveBitmap &members) {
  const QLogicalDrive *first = firstLogicalDrive(array);
  if (!first || !first->isConfigured())
    return;
  QDriveBitmap removed = first->getSavedDataDrives();
  // Saved bits that are no longer members: saved 0111 and members 0101 leave 0010, the drive that
  // was taken out.
  removed.setBits(removed.bits() & ~members.bits());
  if (removed.isEmpty())
    return;
  QError error(arrayfault::RemovedDrives);
  addDrivesOf(error, removed);
  add(error);
}

// Takes the first configured logical drive, even if unconfigured ones come before it, and compares
// its present data map with its saved one. Bits that are new in the map are the added drives.
void ArrayConfigurationValidator::checkAddedDrivesTooSmall(const QArray &array, const QDriveBitmap &members) {
  const QLogicalDrive *configured = nullptr;
  forEachLogicalDrive(array, [&](const QLogicalDrive &d) {
    if (!configured && d.isConfigured())
      configured = &d;
  });
  if (!configured)
    return;
  QDriveBitmap saved = configured->getSavedDataDrives();
  QDriveBitmap added = configured->getDataDrives();
  added.setBits(added.bits() & ~saved.bits());
  if (added.isEmpty())
    return;
  // The yardstick is the smallest saved drive that is still a member and has no errors. With saved
  // drives of 1000 and 1200, an added drive of 900 is named and one of 1000 is not, as the
  // comparison is strict.
  std::uint32_t savedMinimum = 0xFFFFFFFFu;
  forEachDrive(array.physicalDrives(), [&](const QPhysicalDrive &d) {
    if (containsDrive(saved, d) && containsDrive(members, d) && d.hasNoErrors())
      savedMinimum = std::min(savedMinimum, driveSize(d));
  });
  QError error(arrayfault::AddedDrivesTooSmall);
  forEachDrive(array.physicalDrives(), [&](const QPhysicalDrive &d) {
    if (containsDrive(added, d) && containsDrive(members, d) && d.hasNoErrors() && driveSize(d) < savedMinimum)
      error.addPhysicalDrive(d.getNumber());
  });
  if (error.hasPhysicalDrives())
    add(error);
}

void ArrayConfigurationValidator::checkLogicalDriveRules(const QArray &array) {
  bool used[std::size(kReportedRuleCodes)] = {};
  forEachLogicalDrive(array, [&](const QLogicalDrive &d) {
    QError failure;
    // A configured logical drive is checked as a change to what exists, an unconfigured one as
    // something to be saved.
    bool ok = d.isConfigured() ? d.checkTransformation(failure) : d.checkSave(failure);
    if (ok)
      return;
    bool matched = false;
    // A code's slot can be taken once. When a second logical drive fails with the same code
    // nothing matches, so the error names just the first drive. Unlisted codes don't match either
    // and are dropped.
    for (std::size_t i = 0; i < std::size(kReportedRuleCodes) && !matched; ++i)
      if (kReportedRuleCodes[i] == failure.code() && !used[i])
        matched = used[i] = true;
    if (!matched || std::find(std::begin(kSuppressedRuleCodes), std::end(kSuppressedRuleCodes), failure.code()) !=
                        std::end(kSuppressedRuleCodes))
      return;
    // A fresh error is built from the code and the failure's focus, so the logical drive is added
    // to it and not to the rule's own object.
    QError error(failure.code());
    error.mergeFocus(failure);
    error.addLogicalDrive(d.getNumber());
    add(error);
  });
}

void ArrayConfigurationValidator::checkLevelDriveLimits(const QArray &array) {
  const std::uint32_t members = array.physicalDriveCount();
  std::map<std::uint16_t, QError> byCode;
  forEachLogicalDrive(array, [&](const QLogicalDrive &d) {
    std::unique_ptr<Raid> level = levelOf(d);
    QError error(0);
    if (!level || !level->hasTooManyDrives(members, error))
      return;
    // Logical drives that fail with the same code share one error: the first supplies it and later
    // ones add their number. This differs from `checkLogicalDriveRules`, which names the first
    // drive alone. The map hands the errors out in ascending order of code.
    auto key = static_cast<std::uint16_t>(error.code());
    auto found = byCode.find(key);
    if (found == byCode.end())
      found = byCode.emplace(key, error).first;
    found->second.addLogicalDrive(d.getNumber());
  });
  for (auto &[code, error] : byCode)
    add(error);
}

void ArrayConfigurationValidator::checkSpareNotMember(const QPhysicalDrive &spare, const QDriveBitmap &members) {
  if (containsDrive(members, spare))
    add(namingDrive(arrayfault::SpareIsMember, spare));
}

// A spare as large as the smallest member passes: against 1000, a spare of 1000 is accepted and
// one of 999 is named. Spares with errors are not measured.
void ArrayConfigurationValidator::checkSpareSize(const QPhysicalDrive &spare, std::uint32_t smallest) {
  if (spare.hasNoErrors() && driveSize(spare) < smallest)
    add(namingDrive(arrayfault::SpareTooSmall, spare));
}

void ArrayConfigurationValidator::checkSpareOnSingleDrive(const QArray &array) {
  // Fewer than two physical drives includes none at all; without spares there is nothing to
  // report.
  if (array.physicalDriveCount() >= 2 || array.spareDrives().count() == 0)
    return;
  QError error(arrayfault::SpareOnSingleDrive);
  forEachDrive(array.spareDrives(), [&](const QPhysicalDrive &d) { error.addPhysicalDrive(d.getNumber()); });
  add(error);
}

void ArrayConfigurationValidator::checkDataMapMatchesMembers(const QDriveBitmap &members,
                                                             const QDriveBitmap &firstDataMap) {
  // The exclusive-or yields the drives found on one side only, and the counts choose the code.
  // Members 1, 2, 3 against a data map of 1, 2, 3, 4 give `FewerMembers` naming drive 4. Equal
  // counts give no error here.
  QDriveBitmap differing = members;
  differing.setBits(members.bits() ^ firstDataMap.bits());
  std::int32_t code = 0;
  if (members.count() < firstDataMap.count())
    code = arrayfault::FewerMembers;
  else if (members.count() > firstDataMap.count())
    code = arrayfault::MoreMembers;
  if (code == 0)
    return;
  QError error(code);
  addDrivesOf(error, differing);
  add(error);
}

// At level 0 any spare is an error, so the reference plays no part there; at other levels the map
// must equal the reference bit for bit. The level is normalized first so that the comparison with
// 0 holds for every code that stands for it.
void ArrayConfigurationValidator::checkSpareMap(const QLogicalDrive &drive, std::uint8_t number,
                                                const QDriveBitmap &reference) {
  QDriveBitmap spares = drive.getSpareDrives();
  std::int32_t level = normalizeRaidCode(drive.getFaultTolerance());
  std::int32_t code = 0;
  if (level != 0 && !sameDrives(spares, reference))
    code = arrayfault::SparesDiffer;
  else if (level == 0 && !spares.isEmpty())
    code = arrayfault::Raid0Spare;
  if (code == 0)
    return;
  QError error(code);
  error.addLogicalDrive(number);
  add(error);
}

void ArrayConfigurationValidator::checkDataMap(const QLogicalDrive &drive, std::uint8_t number,
                                               const QDriveBitmap &firstDataMap) {
  if (sameDrives(drive.getDataDrives(), firstDataMap))
    return;
  QError error(arrayfault::DataMapsDiffer);
  error.addLogicalDrive(number);
  add(error);
}

void ArrayConfigurationValidator::checkSpareInMap(const QPhysicalDrive &spare, const QDriveBitmap &reference) {
  if (!containsDrive(reference, spare))
    add(namingDrive(arrayfault::SpareNotAssigned, spare));
}

void ArrayConfigurationValidator::checkSpareNotData(const QPhysicalDrive &spare, const QDriveBitmap &firstDataMap) {
  if (containsDrive(firstDataMap, spare))
    add(namingDrive(arrayfault::SpareIsData, spare));
}

// Used when the array has no spare drives while a logical drive's map may still list some. The
// search goes by bus, then target, and stops at the first hit, so one drive is named at most. Its
// number is built from the position, as there is no drive object to ask.
void ArrayConfigurationValidator::checkMissingSpare(const QDriveBitmap &reference) {
  for (int bus = 0; bus < reference.busCount(); ++bus)
    for (int target = 0; target < reference.drivesPerBus(); ++target)
      if (reference.contains(bus, target)) {
        QError error(arrayfault::MissingSpare);
        error.addPhysicalDrive(QPhysicalDrive::makeNumber(static_cast<std::uint8_t>(bus),
                                                          static_cast<std::uint8_t>(target)));
        add(error);
        return;
      }
}

// Neighbours are compared pairwise, which relies on the list being ordered by start. Ends are
// inclusive: 0-99 followed by 100 is seamless, by 99 an overlap, by 101 a gap.
void ArrayConfigurationValidator::checkExtents(const ExtentList &extents) {
  if (extents.empty())
    return;
  auto previous = extents.begin();
  auto naming = [](std::int32_t code, const QRangeWithData &a, const QRangeWithData &b) {
    QError error(code);
    error.addLogicalDrive(static_cast<std::uint16_t>(a.getData()));
    error.addLogicalDrive(static_cast<std::uint16_t>(b.getData()));
    return error;
  };
  // A lone extent has no neighbour to be compared with, so its start is held against block 0
  // instead.
  if (extents.size() == 1 && previous->getLow() != 0) {
    QError error(arrayfault::SpaceBetweenDrives);
    error.addLogicalDrive(static_cast<std::uint16_t>(previous->getData()));
    add(error);
  }
  for (auto next = std::next(previous); next != extents.end(); previous = next++) {
    // Held in 64 bits so that `end + 1` below can't wrap to 0 when an extent ends at 0xFFFFFFFF.
    const std::uint64_t end = previous->getHigh();
    if (end >= next->getLow())
      add(naming(arrayfault::LogicalDrivesOverlap, *previous, *next));
    else if (end + 1 < next->getLow())
      add(naming(arrayfault::SpaceBetweenDrives, *previous, *next));
  }
}

void ArrayConfigurationValidator::reportNoLogicalDrives() { add(QError(arrayfault::NoLogicalDrives)); }

void ArrayConfigurationValidator::checkSpace(QArray &array) {
  bool allFree = true;
  // One drive with errors is enough to skip the comparison of space. Otherwise equal amounts are
  // silent, and either inequality gives its own error.
  forEachDrive(array.physicalDrives(), [&](const QPhysicalDrive &d) { allFree = allFree && d.hasNoErrors(); });
  if (!allFree)
    return;
  const std::uint64_t taken = arrayLogicalDriveSpace(array), offered = arrayAvailableSpace(array);
  if (taken < offered)
    add(QError(arrayfault::SpaceAtEnd));
  else if (offered < taken)
    add(QError(arrayfault::NotEnoughSpace));
}

void ArrayConfigurationValidator::evaluate(QArray &array) {
  const QDriveBitmap members = memberSet(array);
  const std::uint32_t smallest = smallestSize(array);
  checkHasDrives(members);
  checkDrivesTooBig(array, smallest);
  checkRemovedDrives(array, members);
  checkAddedDrivesTooSmall(array, members);
  checkLogicalDriveRules(array);
  checkLevelDriveLimits(array);

  const bool hasSpares = array.spareDrives().count() != 0;
  if (hasSpares) {
    bool spareFailed = false;
    // Found in a pass of its own because a single failed spare switches off the size check for all
    // spares, including those visited before it.
    forEachDrive(array.spareDrives(), [&](const QPhysicalDrive &d) { spareFailed = spareFailed || d.hasFailed(); });
    forEachDrive(array.spareDrives(), [&](const QPhysicalDrive &spare) {
      checkSpareNotMember(spare, members);
      if (!spareFailed)
        checkSpareSize(spare, smallest);
    });
    checkSpareOnSingleDrive(array);
  }

  if (const QLogicalDrive *first = firstLogicalDrive(array)) {
    const QDriveBitmap firstDataMap = first->getDataDrives();
    checkDataMapMatchesMembers(members, firstDataMap);
    // Built with the members' geometry, so the comparison with the reference works on maps of the
    // same shape.
    const QDriveBitmap empty(members.drivesPerBus(), members.busCount());
    QDriveBitmap reference = empty;
    ExtentList extents;
    forEachLogicalDrive(array, [&](const QLogicalDrive &d) {
      // The reference stays empty until a logical drive with spares turns up. With spare maps of
      // none, {5} and {6}, the second drive sets it to {5} and the third is the first to be
      // checked against it.
      if (sameDrives(reference, empty))
        reference = d.getSpareDrives();
      else
        checkSpareMap(d, d.getNumber(), reference);
      checkDataMap(d, d.getNumber(), firstDataMap);
      // A drive that takes no space on its members occupies no extent.
      const std::uint64_t low = d.getStartOffset(), space = d.getSpacePerDrive();
      // An extent starting at 100 with 50 blocks is stored as 100-149. The end is inclusive, so a
      // space of 0 would put it before the start, and it is limited to the 32-bit range.
      if (space != 0)
        extents.emplace(static_cast<std::uint32_t>(low),
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(low + space - 1, 0xFFFFFFFFu)),
                        d.getNumber());
    });
    // These checks have to wait for the loop above, since the reference is final and the extents
    // complete only when it ends.
    if (hasSpares)
      forEachDrive(array.spareDrives(), [&](const QPhysicalDrive &spare) {
        checkSpareInMap(spare, reference);
        checkSpareNotData(spare, firstDataMap);
      });
    else
      checkMissingSpare(reference);
    checkExtents(extents);
  } else {
    reportNoLogicalDrives();
  }
  // Runs for arrays without logical drives as well, after the error for that has been added.
  checkSpace(array);
}
