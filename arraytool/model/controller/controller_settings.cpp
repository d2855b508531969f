// The controller-level settings: cache sizes and ratio, batteries, name, surface-scan delay and
// revision letter, read and written through atoms pointed at the controller's own cache.
#include "controller/controller_settings.h"
#include "controller/scsi_controller.h"
#include "rules/logical_drive_attribute_map.h"

#include <algorithm>
#include <cmath>

namespace {

using CacheReadSize = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 4>;
using CacheWriteSize = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 6>;
using CacheTotalSize = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 38>;
using BatteryCount = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 40>;
using BatteryStatus = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 42>;
using AcceleratorPresent = ctlfield::CachePresent;
using SizeShift = QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 217>;
using CacheInUse = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 218>;
using TotalMemory = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 222>;
using ReadPercent = QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 224>;
using WritePercent = QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 225>;
using ControllerName = QCachedStringDataAtom<STRING, 32, QCmdCtlrParameters, 82>;
using SurfaceDelayToSet = QCachedNumericDataAtom<std::uint16_t, QCmdSetSurfaceDelay, 0>;
using SurfaceDelayInForce = QCachedNumericDataAtom<std::uint16_t, QCmdSenseSurfaceStatus, 100>;
using TransformationBufferKb = QCachedNumericDataAtom<std::uint32_t, QCmdSenseExpansionConfiguration, 4>;
using RevisionLetter = QCachedNumericDataAtom<std::uint8_t, QCmdIdController, 40>;

// Marks the set-delay field as not written. Values stored by setSurfaceScanDelay are multiples of
// ten cut to 16 bits, hence even, so they cannot equal this odd number.
constexpr std::uint16_t kUnwrittenSurfaceDelay = 31;

} // namespace

// A size field in sectors: (v << shift) kilobytes, two sectors each. Computed in 64 bits and
// saturated, so a large shift cannot wrap to a small size.
std::uint32_t ControllerSettings::sizeInSectors(std::uint64_t units) const {
  std::uint8_t shift = SizeShift().on(cache_).get();
  // Callers pass at most 16 bits of units, and 65535 << 47 still fits in 64 bits; shifts from 48
  // up go straight to the maximum, as a shift of 64 or more is undefined. Units 512 with shift 2
  // give 2048 kilobytes, then 4096 sectors.
  std::uint64_t kilobytes = shift >= 48 ? ~0ull : units << shift;
  // The maximum set above would wrap if doubled, so it is passed on as it is.
  std::uint64_t sectors = kilobytes > (~0ull >> 1) ? ~0ull : kilobytes * 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, 0xFFFFFFFFu));
}


const ControllerSettings &ControllerSettings::getReadCacheSectors(std::uint32_t &out) const {
  out = sizeInSectors(CacheReadSize().on(cache_).get());
  return *this;
}
const ControllerSettings &ControllerSettings::getWriteCacheSectors(std::uint32_t &out) const {
  out = sizeInSectors(CacheWriteSize().on(cache_).get());
  return *this;
}
const ControllerSettings &ControllerSettings::getTotalCacheSectors(std::uint32_t &out) const {
  out = sizeInSectors(CacheTotalSize().on(cache_).get());
  return *this;
}
const ControllerSettings &ControllerSettings::getTotalMemorySectors(std::uint32_t &out) const {
  out = sizeInSectors(TotalMemory().on(cache_).get());
  return *this;
}
const ControllerSettings &ControllerSettings::getFreeCacheSectors(std::uint32_t &out) const {
  std::uint16_t total = CacheTotalSize().on(cache_).get(), inUse = CacheInUse().on(cache_).get();
  // With total 100 and 120 in use the int difference is -20, which would become a huge 64-bit
  // argument; that case gives 0 instead.
  out = total < inUse ? 0 : sizeInSectors(total - inUse);
  return *this;
}

const ControllerSettings &ControllerSettings::getCacheRatio(QCacheRatio &ratio) const {
  std::uint16_t total = CacheTotalSize().on(cache_).get();
  // The sizes go to the family in raw units, because the shift they share cancels out in a ratio.
  if (total != 0)
    ratio = behaviour_->computeCacheRatio(CacheReadSize().on(cache_).get(), CacheWriteSize().on(cache_).get(), total);
  return *this;
}

void ControllerSettings::setCacheRatio(const QCacheRatio &ratio) const {
  std::uint16_t total = CacheTotalSize().on(cache_).get();
  if (total == 0)
    return;
  ReadPercent().on(cache_).write(static_cast<std::uint8_t>(ratio.getRead()));
  WritePercent().on(cache_).write(static_cast<std::uint8_t>(ratio.getWrite()));
  // Rounding one share down and the other up keeps their sum equal to the total when the
  // percentages add up to 100. A total of 101 at 25% write and 75% read gives 25 and 76.
  CacheWriteSize().on(cache_).write(static_cast<std::uint16_t>(std::floor(total * double(ratio.getWrite()) / 100)));
  CacheReadSize().on(cache_).write(static_cast<std::uint16_t>(std::ceil(total * double(ratio.getRead()) / 100)));
}

bool ControllerSettings::areBatteriesCharged() const {
  std::uint8_t accelerator = AcceleratorPresent().on(cache_).get();
  if (accelerator == 0)
    return false;
  // The lowest set bit from 0 to 6 says where the battery status bits start. If the loop finds
  // none, only bit 7 can be set, so 7 already holds.
  unsigned first = 7;
  for (unsigned bit = 0; bit < 7; ++bit)
    if (accelerator & (1u << bit)) {
      first = bit;
      break;
    }
  std::uint32_t status = std::uint32_t(BatteryStatus().on(cache_).get()) >> first;
  std::uint16_t count = BatteryCount().on(cache_).get();
  // The mask has one bit per battery; counts of 32 and more are split off because that shift is
  // undefined. Accelerator 0x02, status 0x06 and count 2 give first 1, shifted status 3 and mask
  // 3: charged. A count of 0 gives mask 0 and true.
  std::uint32_t needed = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
  return (status & needed) == needed;
}
const ControllerSettings &ControllerSettings::areBatteriesCharged(bool &out) const {
  out = areBatteriesCharged();
  return *this;
}

const ControllerSettings &ControllerSettings::supportsControllerName(bool &out) const {
  out = behaviour_->supportsControllerName();
  return *this;
}

const ControllerSettings &ControllerSettings::getControllerName(STRING &out) const {
  STRING name(24);
  if (behaviour_->supportsControllerName()) {
    STRING field = ControllerName().on(cache_).get();
    // The name counts as unset only when all 32 bytes are zero, so a field of spaces is returned
    // as it is. The scan needs `field` to hold the full 32 bytes.
    bool empty = std::all_of(field.c_str(), field.c_str() + 32, [](char c) { return c == 0; });
    name = empty ? behaviour_->getDefaultControllerName() : field;
  }
  out = name;
  return *this;
}

void ControllerSettings::setControllerName(const STRING &name) const {
  if (behaviour_->supportsControllerName())
    ControllerName().on(cache_).write(name);
}

std::uint16_t ControllerSettings::getSurfaceScanDelay() const {
  // Both fields hold ten times the seconds, and the division drops the rest: 155 reads as 15. A
  // written delay wins, even 0.
  std::uint16_t seconds = SurfaceDelayInForce().on(cache_).get() / 10;
  std::uint16_t toSet = SurfaceDelayToSet().on(cache_).get();
  if (toSet != kUnwrittenSurfaceDelay)
    seconds = toSet / 10;
  return seconds;
}

void ControllerSettings::setSurfaceScanDelay(std::uint16_t seconds) const {
  // The largest delay that fits the 16-bit field is 6553 seconds, stored as 65530.
  SurfaceDelayToSet().on(cache_).write(static_cast<std::uint16_t>(seconds * 10));
}

const ControllerSettings &ControllerSettings::hasRevisionLetter(bool &out) const {
  out = behaviour_->hasRevisionLetter();
  return *this;
}

const ControllerSettings &ControllerSettings::getRevisionLetter(std::uint8_t &out) const {
  out = behaviour_->hasRevisionLetter() ? RevisionLetter().on(cache_).get() : 0;
  return *this;
}

std::uint32_t ControllerSettings::getTransformationBufferKb() const { return TransformationBufferKb().on(cache_).get(); }

// The view borrows both pointers and owns neither, so it must not outlive this controller.
ControllerSettings QScsiController::settings() const { return ControllerSettings(cache_.get(), *behaviour_); }
