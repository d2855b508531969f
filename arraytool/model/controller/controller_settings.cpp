// The controller-level settings of QScsiController: cache sizes and ratio, batteries,
// transformation memory, name and surface-scan delay, read and written through atoms on the
// current controller's cache.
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

// A size field in sectors: (v << shift) kilobytes, two sectors each. Computed in 64 bits and
// saturated, so a large shift cannot wrap to a small size.
std::uint32_t sizeInSectors(std::uint64_t units) {
  std::uint8_t shift = SizeShift().get();
  std::uint64_t kilobytes = shift >= 48 ? ~0ull : units << shift;
  std::uint64_t sectors = kilobytes > (~0ull >> 1) ? ~0ull : kilobytes * 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, 0xFFFFFFFFu));
}

constexpr std::uint16_t kUnwrittenSurfaceDelay = 31;

} // namespace

const QScsiController &QScsiController::getReadCacheSectors(std::uint32_t &out) const {
  out = sizeInSectors(CacheReadSize().get());
  return *this;
}
const QScsiController &QScsiController::getWriteCacheSectors(std::uint32_t &out) const {
  out = sizeInSectors(CacheWriteSize().get());
  return *this;
}
const QScsiController &QScsiController::getTotalCacheSectors(std::uint32_t &out) const {
  out = sizeInSectors(CacheTotalSize().get());
  return *this;
}
const QScsiController &QScsiController::getTotalMemorySectors(std::uint32_t &out) const {
  out = sizeInSectors(TotalMemory().get());
  return *this;
}
const QScsiController &QScsiController::getFreeCacheSectors(std::uint32_t &out) const {
  std::uint16_t total = CacheTotalSize().get(), inUse = CacheInUse().get();
  out = total < inUse ? 0 : sizeInSectors(total - inUse);
  return *this;
}

const QScsiController &QScsiController::getCacheRatio(QCacheRatio &ratio) const {
  std::uint16_t total = CacheTotalSize().get();
  if (total != 0)
    ratio = behaviour_->computeCacheRatio(CacheReadSize().get(), CacheWriteSize().get(), total);
  return *this;
}

void QScsiController::setCacheRatio(const QCacheRatio &ratio) {
  std::uint16_t total = CacheTotalSize().get();
  if (total == 0)
    return;
  ReadPercent().write(static_cast<std::uint8_t>(ratio.getRead()));
  WritePercent().write(static_cast<std::uint8_t>(ratio.getWrite()));
  CacheWriteSize().write(static_cast<std::uint16_t>(std::floor(total * double(ratio.getWrite()) / 100)));
  CacheReadSize().write(static_cast<std::uint16_t>(std::ceil(total * double(ratio.getRead()) / 100)));
}

bool QScsiController::areBatteriesCharged() const {
  std::uint8_t accelerator = AcceleratorPresent().get();
  if (accelerator == 0)
    return false;
  unsigned first = 7;
  for (unsigned bit = 0; bit < 7; ++bit)
    if (accelerator & (1u << bit)) {
      first = bit;
      break;
    }
  std::uint32_t status = std::uint32_t(BatteryStatus().get()) >> first;
  std::uint16_t count = BatteryCount().get();
  std::uint32_t needed = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
  return (status & needed) == needed;
}
const QScsiController &QScsiController::areBatteriesCharged(bool &out) const {
  out = areBatteriesCharged();
  return *this;
}

std::uint32_t QScsiController::getTransformationMemory() const {
  if (withoutFamily_)
    return family_.transformationMemory;
  std::uint8_t accelerator = 0;
  if (cache_) {
    QCmdSenseCacheStatus status; // this controller's own cache, whichever is current
    cache_->get(status);
    status.seek(210);
    status >> accelerator;
  }
  if (behaviour_->supportsWriteCache() && accelerator != 0 && areBatteriesCharged()) {
    std::uint32_t free = 0;
    getFreeCacheSectors(free);
    return free;
  }
  if (behaviour_->hasTransformationBuffer()) {
    std::uint64_t sectors = std::uint64_t(TransformationBufferKb().get()) * 2;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, 0xFFFFFFFFu));
  }
  return 0;
}

const QScsiController &QScsiController::supportsControllerName(bool &out) const {
  out = behaviour_->supportsControllerName();
  return *this;
}

const QScsiController &QScsiController::getControllerName(STRING &out) const {
  STRING name(24);
  if (behaviour_->supportsControllerName()) {
    STRING field = ControllerName().get();
    bool empty = std::all_of(field.c_str(), field.c_str() + 32, [](char c) { return c == 0; });
    name = empty ? behaviour_->getDefaultControllerName() : field;
  }
  out = name;
  return *this;
}

void QScsiController::setControllerName(const STRING &name) {
  if (behaviour_->supportsControllerName())
    ControllerName().write(name);
}

std::uint16_t QScsiController::getSurfaceScanDelay() const {
  std::uint16_t seconds = SurfaceDelayInForce().get() / 10;
  std::uint16_t toSet = SurfaceDelayToSet().get();
  if (toSet != kUnwrittenSurfaceDelay)
    seconds = toSet / 10;
  return seconds;
}

void QScsiController::setSurfaceScanDelay(std::uint16_t seconds) {
  CurrentControllerGuard guard;
  makeCurrent();
  SurfaceDelayToSet().write(static_cast<std::uint16_t>(seconds * 10));
  guard.restore();
}

const QScsiController &QScsiController::hasRevisionLetter(bool &out) const {
  out = behaviour_->hasRevisionLetter();
  return *this;
}

const QScsiController &QScsiController::getRevisionLetter(std::uint8_t &out) const {
  out = behaviour_->hasRevisionLetter() ? RevisionLetter().get() : 0;
  return *this;
}
