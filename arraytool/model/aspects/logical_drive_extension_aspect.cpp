/*
 * Plans a larger size for one logical drive on a copied controller and carries it to the real one
 * as the last step. The constructor makes the copy, `setExtension` stores a size and shapes the
 * copy with it, and `checkExtension` tries a size on a further copy, leaving the stored size
 * alone. `applyExtension` repeats the stored size on the real drive without running the rules, so
 * a caller sets, checks and then applies. The free functions at the end decide whether extension
 * is possible at all and which firmware advice goes with it.
 */
#include "aspects/logical_drive_extension_aspect.h"

#include "controller/scsi_controller.h"
#include "raid/raid.h"
#include "rules/logical_drive_rules.h"

#include <algorithm>

namespace {

constexpr std::uint8_t ResourceVolume = 1;

bool fail(QError &error, std::int32_t code) {
  error = QError(code);
  return false;
}

// Gives the drive the requested size and writes its derived fields; the array's layout follows.
void resize(QScsiController &controller, QArray &array, QLogicalDrive &drive, std::uint32_t size) {
  // Callers may already hold a scope; nesting works because each scope puts back the controller it
  // found.
  CurrentScope scope(controller);
  drive.setRequestedSize(size);
  drive.apply();
  array.rebuildConfiguration();
}

} // namespace

LogicalDriveExtensionAspect::LogicalDriveExtensionAspect(const ContextCapsule &context)
    : context_(context.clone()) {
  // If the context lacks a controller, array or drive, the working copy stays empty, `isValid` is
  // false and the size queries answer 0.
  ContextSubjects s = contextSubjects(*context_);
  if (s.controller && s.array && s.drive)
    copyWorking(*s.controller, s.array->number(), s.drive->getNumber());
}

// Copies the other's working controller, not the real one, so a size already set there comes
// along. Array and drive are looked up again by number, because the other's pointers lead into its
// own controller.
LogicalDriveExtensionAspect::LogicalDriveExtensionAspect(const LogicalDriveExtensionAspect &other)
    : context_(other.context_ ? other.context_->clone() : nullptr), low_(other.low_), high_(other.high_) {
  if (other.working_.controller && other.working_.array && other.working_.drive)
    copyWorking(*other.working_.controller, other.working_.array->number(), other.working_.drive->getNumber());
}

LogicalDriveExtensionAspect &LogicalDriveExtensionAspect::operator=(const LogicalDriveExtensionAspect &other) {
  if (this != &other) {
    // The copy is made in full before anything is swapped, so an exception while copying leaves
    // this object as it was. The old working controller ends with `copy`.
    LogicalDriveExtensionAspect copy(other);
    std::swap(context_, copy.context_);
    std::swap(working_, copy.working_);
    low_ = other.low_;
    high_ = other.high_;
  }
  return *this;
}

LogicalDriveExtensionAspect::~LogicalDriveExtensionAspect() = default;

void LogicalDriveExtensionAspect::copyWorking(const QScsiController &source, std::uint8_t array,
                                              std::uint8_t drive) {
  working_ = copyController(source, array, drive);
}

bool LogicalDriveExtensionAspect::isValid() const {
  return context_ && context_->isValid() && working_.isValid() && working_.drive;
}

bool LogicalDriveExtensionAspect::checkExtension(std::uint32_t low, std::uint32_t high, QError &error) {
  // The warning goes with a true result; left in a reused `error`, it would seem to belong to a
  // smaller size that passes now.
  if (error.code() == extensionerror::BigLogicalDrive)
    error = QError(0);
  if (!isValid())
    return false;
  // Declared before the trial so that it ends after it: the trial controller is destroyed first,
  // then the earlier controller becomes current again.
  CurrentScope scope;
  ControllerCopy trial = trialCopy(working_);
  if (!trial.drive)
    return false;
  scope.select(*trial.controller);
  // `high` is widened before the shift, since shifting a 32-bit value by 32 is undefined. With
  // high 1 and low 0 the request is 4,294,967,296 sectors.
  std::uint64_t requested = (std::uint64_t(high) << 32) | low;
  // The drive's size field holds 32 bits: 2^32 sectors or more can never be given to it.
  if (high != 0 || requested > trial.drive->getMaximumSize())
    return fail(error, extensionerror::MaximumExtensionReached);
  // `high` is zero from here on, so `low` is the whole size.
  resize(*trial.controller, *trial.array, *trial.drive, low);
  if (!checkArrayLogicalDrives(*trial.controller, *trial.array, error))
    return false;
  // The limit itself gives no warning: 1,052,819,775 passes silently and 1,052,819,776 passes with
  // 789.
  if (low > LargestGeometrySize && trial.controller->supportsLargeLogicalDrives())
    error = QError(extensionerror::BigLogicalDrive);
  return true;
}

// With a nonzero `high` the working drive keeps its earlier size, while `getRequestedSize` already
// reports the new one.
void LogicalDriveExtensionAspect::setExtension(std::uint32_t low, std::uint32_t high) {
  low_ = low;
  high_ = high;
  // A size the drive cannot hold is kept for the check to refuse, never cut to its low half.
  if (isValid() && high == 0)
    resize(*working_.controller, *working_.array, *working_.drive, low);
}

// `setExtension` has to come first, because the stored size starts at 0 and is written as it
// stands. A stored size of 2^32 sectors or more leaves the real drive unchanged, without an error.
void LogicalDriveExtensionAspect::applyExtension() {
  ContextSubjects s = contextSubjects(*context_);
  if (!s.controller || !s.array || !s.drive || high_ != 0)
    return;
  CurrentScope scope(*s.controller);
  resize(*s.controller, *s.array, *s.drive, low_);
  s.controller->prepareConfiguration();
}

std::uint64_t LogicalDriveExtensionAspect::getCurrentSize() {
  if (!isValid())
    return 0;
  return working_.drive->getSize();
}

std::uint64_t LogicalDriveExtensionAspect::getTotalSpace() {
  if (!isValid())
    return 0;
  return working_.drive->getTotalSpace();
}

std::uint64_t LogicalDriveExtensionAspect::getMaximumExtension() {
  if (!isValid())
    return 0;
  QLogicalDrive &drive = *working_.drive;
  std::uint64_t maximum = drive.getMaximumSize(), current = drive.getSize();
  // The sizes are unsigned, so a drive already at or above its maximum must give 0 here instead of
  // wrapping to a huge value.
  std::uint64_t byGeometry = maximum > current ? maximum - current : 0;
  std::uint64_t free = working_.array->maximumLogicalDriveSize(
      static_cast<std::uint8_t>(normalizeRaidCode(drive.getFaultTolerance())), drive.getStripeSize(),
      drive.getSystemModelCode());
  // With a maximum of 1000, a current size of 800 and 150 free, the geometry allows 200 and the
  // answer is 150.
  return std::min(byGeometry, free);
}

std::uint64_t LogicalDriveExtensionAspect::getMaximumExtensionSpace() {
  if (!isValid())
    return 0;
  std::uint64_t extension = getMaximumExtension();
  std::uint64_t target = getCurrentSize() + extension, total = getTotalSpace();
  CurrentScope scope;
  ControllerCopy trial = trialCopy(working_);
  if (!trial.drive)
    return extension;
  scope.select(*trial.controller);
  // The target is capped at the 32-bit limit before the cast, which would otherwise keep just its
  // low half.
  resize(*trial.controller, *trial.array, *trial.drive, static_cast<std::uint32_t>(std::min<std::uint64_t>(target, maxBlockCount)));
  std::uint64_t space = trial.drive->getTotalSpace();
  std::uint64_t grown = space > total ? space - total : 0;
  // If the total space goes from 1500 to 1800 for an extension of 200, the answer is 300. The
  // result is never below the extension itself.
  return std::max(grown, extension);
}

bool checkExtensionAllowed(const ContextCapsule &context, QError &error) {
  ContextSubjects s = contextSubjects(context);
  if (!s.controller || !s.array || !s.drive)
    return false;
  CurrentScope scope(*s.controller);
  auto capability = s.controller->getTransformationCapabilityAspect();
  if (!capability || !capability->canExtend(error))
    return false;
  OnePathContext path = pathTo(*s.controller, s.array, s.drive);
  if (!LogicalDriveTransformationRule().check(path, error))
    return false;
  // A trial growth by one cylinder.
  std::uint64_t grown = std::uint64_t(s.drive->getSize()) + std::uint32_t(s.drive->getHeads()) * s.drive->getSectors();
  LogicalDriveExtensionAspect trial(path);
  // The sum is split into halves so that an overflow is seen: 4,294,960,000 sectors plus a
  // cylinder of 255 by 63 gives high 1 and low 8769, which is refused with 1068.
  if (!trial.checkExtension(static_cast<std::uint32_t>(grown), static_cast<std::uint32_t>(grown >> 32), error))
    return false;
  // This reads the aspect's working copy, which the trial growth did not change, so it measures
  // the room beyond the present size.
  if (trial.getMaximumExtension() == 0)
    return fail(error, extensionerror::MaximumExtensionReached);
  return true;
}

bool checkLogicalDriveExtension(LogicalDriveExtensionAspect &aspect, QError &error, float &version) {
  // Cleared first, so that a nonzero version comes out with 793 alone.
  version = 0;
  QScsiController *controller = aspect.workingController();
  QLogicalDrive *drive = aspect.workingDrive();
  if (!controller || !drive)
    return false;
  CurrentScope scope(*controller);
  if (drive->getVolumeType() == ResourceVolume)
    return true;
  float limit = 0;
  if (!controller->behaviour().getExtensionUpgradeVersion(limit))
    error = QError(extensionerror::NoExtensionLimit);
  else if (limit == 0)
    error = QError(extensionerror::UpgradeFirmware);
  else {
    error = QError(extensionerror::UpgradeFirmwareToVersion);
    version = limit;
  }
  return false;
}
