// Migration of an existing logical drive to another RAID level, another stripe size or both,
// planned on a private working copy of the controller; each trial of a (level, stripe size) pair
// runs on a throw-away copy of that, and only `applyMigration` writes the target into the real
// configuration. Every operation makes the controller it works on current and makes the previous
// one current again, on failures too.
#ifndef ZRV_ARRAYTOOL_MODEL_ASPECTS_LOGICAL_DRIVE_MIGRATION_ASPECT_H
#define ZRV_ARRAYTOOL_MODEL_ASPECTS_LOGICAL_DRIVE_MIGRATION_ASPECT_H

#include "aspects/trial_copy.h"
#include "model/commands/context_capsule.h"
#include "model/commands/error.h"
#include "families/raid_table.h"
#include "raid/raid.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace migrationerror {
constexpr std::int32_t ArrayHasFailedDrive = 299, CannotTransformFailedDrive = 1083;
} // namespace migrationerror

class LogicalDriveRaidAndStripeSizeMigrationAspect {
public:
  // `context` names the real controller, array and logical drive; the target starts as the
  // drive's present level and stripe size.
  explicit LogicalDriveRaidAndStripeSizeMigrationAspect(const ContextCapsule &context);
  ~LogicalDriveRaidAndStripeSizeMigrationAspect();
  LogicalDriveRaidAndStripeSizeMigrationAspect(const LogicalDriveRaidAndStripeSizeMigrationAspect &) = delete;
  LogicalDriveRaidAndStripeSizeMigrationAspect &
  operator=(const LogicalDriveRaidAndStripeSizeMigrationAspect &) = delete;

  // False when the drive's level byte names no level (the aspect must not be used then).
  bool isValid() const;

  const Raid *getTargetLevel() const { return target_.get(); }
  std::uint16_t getTargetStripeSize();
  std::uint16_t getDefaultStripeSize() const;
  std::uint16_t getDefaultStripeSize(const Raid &level) const;
  std::vector<std::uint16_t> getStripeSizes(const Raid &level) const;
  // The levels of the controller's effective RAID table in table order, then the drive's present
  // level when that table lacks it.
  const std::vector<std::unique_ptr<Raid>> &candidateLevels() const { return candidates_; }
  // The stripe sizes of the target level, in the table's order.
  const std::vector<std::uint16_t> &stripeSizes() const { return stripes_; }
  bool isCandidateLevel(const Raid &level) const;

  // The rules over a trial copy with the drive at (level, stripe size); `error` is reset first.
  bool tryMigration(const Raid &level, std::uint16_t stripe, QError &error);
  bool checkTarget(QError &error);
  // True at the first of the level's stripe sizes whose trial passes.
  bool checkLevel(const Raid &level, QError &error);
  bool checkStripeSize(std::uint16_t stripe, QError &error);

  void setTarget(const Raid &level, std::uint16_t stripe);
  void setTargetStripeSize(std::uint16_t stripe);
  // Makes `level` the target with a stripe size chosen for it: the present stripe size for the
  // present level, else the level's default when its trial passes, else the first of its stripe
  // sizes that passes (the default when none does).
  void checkLogicalDriveStripeSize(const Raid &level);

  // Writes the target level and stripe size into the real logical drive.
  void applyMigration();

  QScsiController *workingController() const { return working_.controller.get(); }
  QLogicalDrive *workingDrive() const { return working_.drive; }

private:
  void fillStripeSizes();
  void writeTarget(QScsiController &controller, QArray &array, QLogicalDrive &drive);

  std::unique_ptr<ContextCapsule> context_;
  std::unique_ptr<Raid> target_;
  std::uint16_t targetStripe_ = 0;
  std::vector<std::uint16_t> stripes_;
  ControllerCopy working_;
  std::unique_ptr<ControllerRaidTable> table_;
  std::vector<std::unique_ptr<Raid>> candidates_;
};

// Whether the context's logical drive may be migrated at all: 299 when its array has a failed or
// misconnected drive, 1083 when a logical drive of the array failed (271, 273, 300), then the
// controller's RAID-level and stripe-size migration capabilities, then the drive's
// transformation rule.
bool checkMigrationAllowed(const ContextCapsule &context, QError &error);

#endif
