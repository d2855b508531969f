// The transformation capabilities of a controller: its family's answers (or the stand-in answers
// of a controller without one) and the transformation memory of its own cache.
#include "controller/controller_capabilities.h"

#include "controller/controller_settings.h"
#include "rules/logical_drive_attribute_map.h"

#include <algorithm>

// Each use defines one getter that picks the stored flag or the family's method, so both must
// carry exactly the name given here.
#define ZRV_FAMILY_ANSWER(Name)                                                                                   \
  bool ControllerCapabilities::Name() const { return withoutFamily_ ? answers_->Name : behaviour_->Name(); }
ZRV_FAMILY_ANSWER(supportsExpansion)
ZRV_FAMILY_ANSWER(supportsExtension)
ZRV_FAMILY_ANSWER(supportsRaidMigration)
ZRV_FAMILY_ANSWER(supportsStripeSizeMigration)
ZRV_FAMILY_ANSWER(supportsExpansion2)
ZRV_FAMILY_ANSWER(supportsExtension2)
ZRV_FAMILY_ANSWER(supportsRaidMigration2)
ZRV_FAMILY_ANSWER(supportsStripeSizeMigration2)
ZRV_FAMILY_ANSWER(hasTransformationBuffer)
#undef ZRV_FAMILY_ANSWER

std::uint32_t ControllerCapabilities::getTransformationMemory() const {
  if (withoutFamily_)
    return answers_->transformationMemory;
  ControllerSettings settings(cache_, *behaviour_);
  std::uint8_t accelerator = ctlfield::CachePresent().on(cache_).get();
  // The cache counts only with family support, a non-zero presence byte and charged batteries; if
  // one is lacking, the dedicated buffer is tried next.
  if (behaviour_->supportsWriteCache() && accelerator != 0 && settings.areBatteriesCharged()) {
    std::uint32_t free = 0;
    settings.getFreeCacheSectors(free);
    return free;
  }
  if (behaviour_->hasTransformationBuffer()) {
    // Two sectors per kilobyte: 4096 KB gives 8192. Doubling in 64 bits and capping at 0xFFFFFFFF
    // keeps a very large size from wrapping round.
    std::uint64_t sectors = std::uint64_t(settings.getTransformationBufferKb()) * 2;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, 0xFFFFFFFFu));
  }
  return 0;
}

bool ControllerCapabilities::hasExpandingLogicalDrive() const {
  // This flag is read even when the controller has a family, so setting it gives true without a
  // look at the arrays.
  if (answers_->hasExpandingLogicalDrive)
    return true;
  for (std::uint16_t i = 0; i < arrays_->labelCount(); ++i)
    if (const QArray *array = arrays_->get(arrays_->labelAt(i)); array && array->hasExpandingLogicalDrive())
      return true;
  return false;
}
