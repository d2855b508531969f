/*
 * Judges a logical drive's pending settings against its saved ones, its array and its controller,
 * before a save or an in-place transformation. Both rules turn the context into plain pointers,
 * then run a chain of tests that stops at the first failure and leaves one error with the caller.
 * The transformation chain runs the whole save chain as one of its steps, so a change to the save
 * tests also alters which transformations pass. Save tests that need an array or a controller are
 * skipped when the context names none.
 */
#include "rules/logical_drive_rules.h"

#include "controller/scsi_controller.h"
#include "drives/one_path_context.h"
#include "raid/raid.h"

#include <algorithm>
#include <memory>
#include <numeric>

namespace {

std::unique_ptr<Raid> levelOf(std::uint8_t code) { return std::unique_ptr<Raid>(createRaid(normalizeRaidCode(code))); }

std::uint32_t dataDrives(const Raid &level, int members) {
  return level.getDataDriveCount(static_cast<std::uint32_t>(members));
}

// Both ranges are inclusive. With 100-199 saved, 150-249 is caught by its start, while 50-300 has
// neither end inside and is found only by the last term.
bool overlaps(std::uint32_t savedStart, std::uint32_t savedEnd, std::uint32_t start, std::uint32_t end) {
  bool startInside = start >= savedStart && start <= savedEnd;
  bool endInside = end >= savedStart && end <= savedEnd;
  return startInside || endInside || (start <= savedStart && end >= savedEnd);
}

bool fail(QError &error, std::int32_t code) {
  error = QError(code);
  return false;
}

bool saveCheck(const ContextSubjects &s, QError &error) {
  QLogicalDrive &drive = *s.drive;
  auto level = levelOf(drive.getFaultTolerance());
  // A level code that names no level has no level to ask and no stripe size it takes.
  if (!level)
    return fail(error, ruleerror::InvalidStripeSize);
  QError reason;
  if (drive.isConfigured()) {
    auto saved = levelOf(drive.getSavedFaultTolerance());
    // A configured drive asks the controller about its level only when the level changes; a saved
    // code that names no level counts as a change. The controller is asked before the array here
    // but after it for a new drive, which decides the error reported when both would refuse.
    if ((!saved || saved->getCode() != level->getCode()) && s.controller &&
        !level->isSupportedBy(*s.controller, reason))
      return error = reason, false;
    if (s.array && !level->checkArray(*s.array, reason))
      return error = reason, false;
  } else {
    if (s.array && !level->checkArray(*s.array, reason))
      return error = reason, false;
    if (s.controller && !level->isSupportedBy(*s.controller, reason))
      return error = reason, false;
  }
  if (!drive.raidTable().supportsStripeSize(level->getCode(), drive.getStripeSize()))
    return fail(error, ruleerror::InvalidStripeSize);
  if (s.array) {
    if (s.array->hasFailedDrive())
      return fail(error, ruleerror::ArrayHasFailedDrive);
    // Equality passes, so the logical drives may fill the smallest member exactly.
    if (arrayAvailableSpace(*s.array) < arrayLogicalDriveSpace(*s.array))
      return fail(error, ruleerror::NotEnoughSpace);
  }
  if (!drive.isConfigured())
    return true;

  auto saved = levelOf(drive.getSavedFaultTolerance());
  QDriveBitmap savedMap = drive.getSavedDataDrives(), map = drive.getDataDrives();
  std::uint32_t savedStart = drive.getSavedStartOffset(), start = drive.getStartOffset();
  std::uint32_t savedEnd = savedStart + drive.getSavedSpacePerDrive() - 1;
  std::uint32_t end = start + drive.getSpacePerDrive() - 1;
  std::uint32_t savedData = saved ? dataDrives(*saved, savedMap.count()) : 0;
  std::uint32_t data = dataDrives(*level, map.count());
  bool shared = (savedMap & map).count() > 0;
  bool overlap = overlaps(savedStart, savedEnd, start, end);
  // Raising the start while gaining data drives is refused if the extents overlap and the maps
  // share a member: saved 0-999 on 3 data drives against new 500-1249 on 4 fails here. The next
  // test is the mirror case, a lower start with fewer data drives.
  if (savedStart < start && overlap && savedData < data && shared)
    return fail(error, ruleerror::InvalidOffsetIncrease);
  if (start < savedStart && overlap && data < savedData && shared)
    return fail(error, ruleerror::InvalidOffsetDecrease);
  return true;
}

constexpr std::int32_t kExpansionStatusErrors[3][2] = {{1, ruleerror::CannotTransformUnconfigured},
                                                       {2, ruleerror::CannotTransformFailed},
                                                       {3, ruleerror::CannotTransformMoved}};

bool transformationCheck(const ContextSubjects &s, QError &error) {
  QLogicalDrive &drive = *s.drive;
  if (!drive.isConfigured())
    return fail(error, ruleerror::CannotTransformUnconfigured);
  if (s.controller && s.controller->capabilities().hasTransformationBuffer()) {
    STRUCT states = QCachedStructureDataAtom<STRUCT, 32, QCmdSenseExpansionConfiguration, 8>(s.cache).get();
    // The record has 32 state bytes, so a drive numbered 32 or higher counts as state 0 instead of
    // reading past its end. State 0 lets the checks go on.
    std::uint8_t state = drive.getNumber() < 32 ? states[drive.getNumber()] : 0;
    if (state != 0) {
      std::int32_t code = ruleerror::CannotTransformFailed; // a state the table does not list
      for (const auto &row : kExpansionStatusErrors)
        if (row[0] == state)
          code = row[1];
      return fail(error, code);
    }
  } else if (!drive.isStatusUsable()) {
    return fail(error, ruleerror::CannotTransformFailed);
  }
  if (s.array) {
    auto &drives = s.array->logicalDrives();
    for (std::uint16_t i = 0; i < drives.labelCount(); ++i)
      if (const QLogicalDrive *other = drives.get(drives.labelAt(i)))
        if (other->errorList().containsCode(lderror::ReadyRecovery) ||
            other->errorList().containsCode(lderror::Rebuilding))
          return fail(error, ruleerror::CannotTransformRebuilding);
  }
  // Heads and sectors must stay equal, but cylinders may grow.
  if (drive.getSavedHeads() != drive.getHeads() || drive.getSavedSectors() != drive.getSectors() ||
      drive.getCylinders() < drive.getSavedCylinders())
    return fail(error, ruleerror::GeometryDataLoss);
  if (!saveCheck(s, error))
    return false;
  // Memory is tested only when the stripe size changes; a new level or member count alone skips
  // it. Without a controller the memory is 0, which covers no need, so the change fails.
  if (drive.getStripeSize() != drive.getSavedStripeSize()) {
    auto saved = levelOf(drive.getSavedFaultTolerance());
    auto level = levelOf(drive.getFaultTolerance());
    std::uint32_t oldWidth =
        saved ? drive.getSavedStripeSize() * dataDrives(*saved, drive.getSavedDataDrives().count()) : 0;
    std::uint32_t newWidth = level ? drive.getStripeSize() * dataDrives(*level, drive.getDataDrives().count()) : 0;
    std::uint32_t memory = s.controller ? s.controller->capabilities().getTransformationMemory() : 0;
    bool wide = QCachedBitfieldDataAtom<unsigned char, QCmdIdController, 41, 2, 1>(s.cache).get() != 0;
    if (!LogicalDriveTransformationRule::hasEnoughMemory(oldWidth, newWidth, memory, wide))
      return fail(error, ruleerror::TransformationMemoryTooSmall);
  }
  return true;
}

} // namespace

std::uint64_t arrayLogicalDriveSpace(const QArray &array) {
  std::uint64_t taken = 0;
  const auto &drives = array.logicalDrives();
  for (std::uint16_t i = 0; i < drives.labelCount(); ++i)
    if (const QLogicalDrive *drive = drives.get(drives.labelAt(i)))
      taken += drive->getSpacePerDrive();
  return taken;
}

std::uint64_t arrayAvailableSpace(const QArray &array) {
  std::uint64_t smallest = 0;
  // Marks that a member was seen, so one with 0 usable blocks stays the minimum instead of passing
  // for the unset start value.
  bool any = false;
  for (std::uint16_t n = 0; n < QContainer<QPhysicalDrive>::capacity(); ++n)
    if (const QPhysicalDrive *drive = array.physicalDrives().get(n)) {
      std::uint64_t usable = QArray::usableBlocks(*drive);
      smallest = any ? std::min(smallest, usable) : usable;
      any = true;
    }
  return smallest;
}

// One context object can carry several of these parts at once, so each cast is tried
// independently, and a part it lacks leaves its pointer null.
ContextSubjects contextSubjects(const ContextCapsule &context) {
  ContextSubjects s;
  if (auto *part = dynamic_cast<const ScsiControllerContext *>(&context))
    s.controller = part->controller();
  if (auto *part = dynamic_cast<const ArrayContext *>(&context))
    s.array = part->array();
  if (auto *part = dynamic_cast<const LogicalDriveContext *>(&context))
    s.drive = part->getLogicalDrive();
  if (auto *part = dynamic_cast<const CacheContext *>(&context))
    s.cache = part->cache();
  return s;
}

bool LogicalDriveSaveRule::check(const ContextCapsule &context, QError &error) const {
  ContextSubjects s = contextSubjects(context);
  // Without a drive there is nothing to refuse and the save passes; the transformation rule fails
  // in the same case.
  if (!s.drive)
    return true;
  return saveCheck(s, error);
}

bool LogicalDriveTransformationRule::check(const ContextCapsule &context, QError &error) const {
  ContextSubjects s = contextSubjects(context);
  if (!s.drive)
    return fail(error, ruleerror::CannotTransformUnconfigured);
  return transformationCheck(s, error);
}

std::uint64_t LogicalDriveTransformationRule::memoryNeed(std::uint32_t oldWidth, std::uint32_t newWidth) {
  if (oldWidth == 0 || newWidth == 0)
    return 0;
  // Widths 384 (128 x 3) and 512 (256 x 2) have the common divisor 128, giving 384 / 128 * 512 =
  // 1536. The 64-bit arithmetic keeps large widths from wrapping.
  return std::uint64_t(oldWidth) / std::gcd(oldWidth, newWidth) * newWidth;
}

bool LogicalDriveTransformationRule::hasEnoughMemory(std::uint32_t oldWidth, std::uint32_t newWidth,
                                                     std::uint32_t memory, bool wideBuffer) {
  std::uint64_t need = memoryNeed(oldWidth, newWidth);
  return need != 0 && memory >= need && (wideBuffer || need <= 0xFFFF);
}
