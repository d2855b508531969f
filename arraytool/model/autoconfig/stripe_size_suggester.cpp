/*
 * Picks a stripe size for a RAID level, preferring the one an array's logical drives already agree
 * on over the controller's default, and checks sizes against a RAID table built anew for each
 * question.
 */
#include "autoconfig/stripe_size_suggester.h"

#include "array.h"
#include "controller/scsi_controller.h"
#include "families/raid_table.h"

#include <memory>
#include <set>

namespace {

std::unique_ptr<ControllerRaidTable> freshTable(const QScsiController &controller) {
  return std::unique_ptr<ControllerRaidTable>(controller.createRaidTable());
}

// 0 stands for no default, when the table does not support the level.
std::uint16_t defaultOf(const ControllerRaidTable &table, std::int32_t level) {
  return table.supportsRaid(level) ? table.getDefaultStripeSize(level) : 0;
}

} // namespace

bool StripeSizeSuggester::isValid() const { return controller_ && controller_->isValid(); }

std::uint16_t StripeSizeSuggester::defaultStripeSize(std::int32_t level) const {
  if (!isValid())
    return 0;
  // The temporary table lives until the end of this statement, so the reference passed on stays
  // valid.
  return defaultOf(*freshTable(*controller_), level);
}

std::uint16_t StripeSizeSuggester::suggest(std::int32_t level, const QArray &array) const {
  if (!isValid())
    return 0;
  auto table = freshTable(*controller_);
  std::set<std::uint16_t> stripes;
  const auto &drives = array.logicalDrives();
  for (std::uint16_t i = 0; i < drives.labelCount(); ++i)
    if (const QLogicalDrive *drive = drives.get(drives.labelAt(i)); drive && drive->getFaultTolerance() == level)
      stripes.insert(drive->getStripeSize());
  // The set merges duplicates: 128 and 128 give 128, while 128 and 256, or no drive at this level,
  // fall through to the default.
  if (stripes.size() == 1)
    return *stripes.begin();
  return defaultOf(*table, level);
}

bool StripeSizeSuggester::isSupportedStripeSize(std::uint16_t stripe, std::int32_t level) const {
  // The order matters: isValid() guards the dereference, and 0 is refused before a table is built.
  return stripe != 0 && isValid() && freshTable(*controller_)->supportsStripeSize(level, stripe);
}
