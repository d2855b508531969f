/*
 * Works out which read/write cache ratios an external controller can offer from the free share of
 * its cache, and answers firmware, identity and power supply questions from the command replies.
 * The list is built on the first `cacheRatiosBegin` and kept until `resetCachedState`, so a
 * changed cache status reaches it only after a reset. `getPreferredCacheRatio` and
 * `computeCacheRatio` go through that list, while `fitsCacheRatio` and `supportsWriteCache` read
 * the status directly. The derived families set their own firmware limits and narrow
 * `isSameController` to their class.
 */
#include "families/external_controllers.h"

#include "model/commands/firmware_version.h"
#include "model/commands/sys_interface.h"

// Pairs are read share, then write share; the search in `buildOffered` needs the write shares to
// fall from index 1 on. The doubled 0/100 leaves a spare slot: with 95 percent free the search
// stops at index 2, and 5/95 and 0/95 go into 1 and 0.
const std::array<std::pair<int, int>, 12> kExternalCacheRatioTable = {{
    {0, 100}, {0, 100}, {10, 90}, {20, 80}, {30, 70}, {40, 60},
    {50, 50}, {60, 40}, {70, 30}, {80, 20}, {90, 10}, {100, 0},
}};

namespace {
const QCacheRatio kExternalDefaultRatio(50, 50);
constexpr std::uint16_t CacheStatusUnavailable = 4;
} // namespace

// The division rounds down, so 995 in use of 1000 gives 0 and `supportsWriteCache` then answers
// false.
std::uint16_t freeCachePercentage(std::uint16_t statusCode, std::uint16_t total, std::uint16_t inUse) {
  if (statusCode == CacheStatusUnavailable || total == 0 || inUse > total)
    return 0;
  return static_cast<std::uint16_t>((std::uint32_t(total - inUse) * 100u) / total);
}

QGlissomController::QGlissomController(QSysInterface &sys, const std::uint16_t &handle,
                                       const QHostControllerHandle &adapter)
    : lockFsm_(std::make_unique<QGlissomLockFsm>()), sysInterface_(&sys), deviceHandle_(handle),
      hostAdapter_(adapter) {}

// The copy owns a duplicate of the lock state machine. A built list comes along with its flag, so
// even after binding to another cache the copy offers the source's ratios until
// `resetCachedState`.
QGlissomController::QGlissomController(const QGlissomController &other)
    : QAbstractController(other), offeredRatios_(other.offeredRatios_), firstOffered_(other.firstOffered_),
      offeredBuilt_(other.offeredBuilt_), lockFsm_(std::make_unique<QGlissomLockFsm>(*other.lockFsm_)),
      sysInterface_(other.sysInterface_), deviceHandle_(other.deviceHandle_), hostAdapter_(other.hostAdapter_) {}

QGlissomController &QGlissomController::operator=(const QGlissomController &other) {
  if (this != &other) {
    QAbstractController::operator=(other);
    offeredRatios_ = other.offeredRatios_;
    firstOffered_ = other.firstOffered_;
    offeredBuilt_ = other.offeredBuilt_;
    *lockFsm_ = *other.lockFsm_;
    sysInterface_ = other.sysInterface_;
    deviceHandle_ = other.deviceHandle_;
    hostAdapter_ = other.hostAdapter_;
  }
  return *this;
}

QGlissomController::~QGlissomController() = default;

bool QGlissomController::isValid() const {
  if (!QAbstractController::isValid() || !hostAdapter_.isValid() || !lockFsm_ || !lockFsm_->isValid())
    return false;
  for (const QCacheRatio &ratio : offeredRatios_)
    if (!ratio.isValid())
      return false;
  // Index 12 marks an unbuilt list, so index and flag must change together.
  return offeredBuilt_ ? firstOffered_ < 12 : firstOffered_ == 12;
}

STRING QGlissomController::getDefaultControllerName() const { return fields().subsystemName(); }

std::uint32_t QGlissomController::getBusAddress() const { return sysInterface_->DeviceALPA(deviceHandle_); }

// With 57 percent free the search stops at 50/50 (index 6), 43/57 goes into index 5 and 0/57 into
// index 4, which becomes the start. With 51 percent free the gap to 50 is too small for a split of
// its own, and only 0/51 is added, at index 5.
void QGlissomController::buildOffered() {
  // An earlier build may have overwritten slots, so the whole table is restored first.
  for (std::size_t i = 0; i < offeredRatios_.size(); ++i)
    offeredRatios_[i] = QCacheRatio(kExternalCacheRatioTable[i].first, kExternalCacheRatioTable[i].second);
  int p = freeCachePercentage(fields().cacheStatusCode(), fields().totalCacheSize(),
                              fields().cacheSizeInUse());
  // The search ends at the first write share not above `p`; the 0 at index 11 always qualifies, so
  // the difference taken below cannot be negative.
  int k = 1;
  while (k < 11 && p < offeredRatios_[k].getWrite())
    ++k;
  if (static_cast<std::uint16_t>(p - offeredRatios_[k].getWrite()) > 2) {
    --k;
    offeredRatios_[k] = QCacheRatio(100 - p, p);
  }
  // This entry gives the whole free share to writing and nothing to reading. At 100 the table's
  // 0/100 already does so, and at 0 only 100/0 remains.
  if (p != 0 && p != 100) {
    --k;
    offeredRatios_[k] = QCacheRatio(0, p);
  }
  firstOffered_ = k;
  offeredBuilt_ = true;
}

const QCacheRatio *QGlissomController::cacheRatiosBegin() {
  if (!offeredBuilt_)
    buildOffered();
  return offeredRatios_.data() + firstOffered_;
}

const QCacheRatio *QGlissomController::cacheRatiosEnd() { return offeredRatios_.data() + offeredRatios_.size(); }

QCacheRatio QGlissomController::getPreferredCacheRatio() {
  const QCacheRatio &first = *cacheRatiosBegin();
  // The first entry has the largest write share on offer. With 30 percent free that is 0/30, which
  // is returned; from 50 percent up, 50/50 is itself in the list.
  if (first.getWrite() < kExternalDefaultRatio.getWrite())
    return first;
  return kExternalDefaultRatio;
}

QCacheRatio QGlissomController::computeCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total) {
  const QCacheRatio *first = cacheRatiosBegin();
  QCacheRatio result(100, 0);
  if (fields().cacheStatusCode() == CacheStatusUnavailable)
    return result;
  std::uint16_t inUse = fields().cacheSizeInUse();
  auto free = static_cast<std::uint16_t>(total - inUse);
  // Maps sizes back to list entries: of 100 with 43 in use, 0 and 57 give the first entry, 0/57,
  // and 43 and 57 the second, 43/57. If the free share rounds to 0 the list holds only 100/0,
  // hence the bounds check before `first[1]`.
  if (read == 0 && write == free && free != 0)
    result = first[0];
  else if (write == free && read != 0 && free != 0 && inUse != 0 && std::uint32_t(read) + write == total &&
           first + 1 < cacheRatiosEnd())
    result = first[1];
  else if (total != 0)
    result = defaultCacheRatio(read, write, total);
  return result;
}

bool QGlissomController::fitsCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total) {
  bool ok = defaultFitsCacheRatio(read, write, total, fields().cacheSizeInUse());
  if (!ok || fields().cacheStatusCode() == CacheStatusUnavailable)
    return ok;
  std::uint32_t r = read, w = write, t = total;
  std::uint32_t u = fields().cacheSizeInUse();
  std::uint32_t f = static_cast<std::uint16_t>(total - u);
  // The sizes must fill the cache, except that a read size of 0 may go with the entire free part
  // while some cache is in use. Of 100 with 43 in use, 43/57 and 0/57 pass here, 30/57 leaves a
  // gap and 40/60 exceeds the free 57. With nothing free, only all-read passes.
  return r + w <= t && w <= f && (r + w == t || (r + w < t && w == f && u != 0 && r == 0)) && (u != 0 || r + w == t) &&
         (t == 0 || r != 0 || w != 0) && (u == 0 || r == 0 || u <= r) && (f != 0 || (u != 0 && r == t));
}

QAbstractController &QGlissomController::resetCachedState() {
  firstOffered_ = 12;
  offeredBuilt_ = false;
  return *this;
}

bool QGlissomController::supportsWriteCache() const {
  return freeCachePercentage(fields().cacheStatusCode(), fields().totalCacheSize(),
                             fields().cacheSizeInUse()) != 0;
}

bool QGlissomController::isPowerSupplyRevisionValid() const {
  for (int which = 0; which < 2; ++which) {
    STRING record = fields().powerSupplyRecord(which);
    const char *bytes = record.c_str();
    // Only the two values together reject a supply; either one alone passes.
    if (bytes[26] == 6 && bytes[27] == 19)
      return false;
  }
  return true;
}

bool QGlissomController::supportsRedundantControllers() const {
  return firmwareNumber(fields().firmwareText()) >= firmwareNumber("2.10");
}

bool QGlissomController::isVlpFirmwareTooOld() const { return fields().firmware() < 2.5f; }
bool QGlissomController::isVlpFirmwareTooNew() const { return fields().firmware() > 4.0f; }
bool QGlissomController::hasTransformationFirmware() const { return fields().firmware() >= 1.22f; }

bool QGlissomController::sameExternal(const QAbstractController &other) const {
  auto *o = dynamic_cast<const QGlissomController *>(&other);
  // The adapter slot and device handle alone are not enough: the identity key, which clones share,
  // must match too.
  return o && o->getHostAdapterSlotNumber() == getHostAdapterSlotNumber() && o->deviceHandle_ == deviceHandle_ &&
         o->getKey() == getKey();
}

bool QGlissomController::isSameController(const QAbstractController &other) const { return sameExternal(other); }

QTramontelCLController::QTramontelCLController(QSysInterface &sys, const std::uint16_t &handle,
                                               const QHostControllerHandle &adapter)
    : QGlissomController(sys, handle, adapter) {
  // Sent only when constructing from a device handle with an adapter present; the defaulted copy
  // constructor, and so `clone`, sends nothing.
  if (!adapter.isEmpty()) {
    std::uint8_t scratch[512] = {};
    sys.IdentifyController(adapter.getHandle(), scratch);
  }
}

// The `f` suffix matters: 1.3 in single precision is slightly below the double 1.3, so a double
// literal would turn away release 1.3 itself.
bool QTramontelCLController::supportsNonDiskDevices() const { return fields().firmware() >= 1.3f; }
// Firmware 1.50 gives true with version 1.56; firmware 1.56 gives false with version 0.
bool QTramontelCLController::getExtensionUpgradeVersion(float &version) const { return extensionUpgradeBelow(fields().firmware(), 1.56f, version); }
bool QTramontelCLController::isVlpFirmwareTooOld() const { return fields().firmware() < 1.51f; }
bool QTramontelCLController::isSameController(const QAbstractController &other) const {
  return dynamic_cast<const QTramontelCLController *>(&other) && sameExternal(other);
}

bool QTramontelELController::getExtensionUpgradeVersion(float &version) const { return extensionUpgradeBelow(fields().firmware(), 2.26f, version); }
bool QTramontelELController::supportsHostModes() const { return fields().firmware() >= 2.15f; }
bool QTramontelELController::isSameController(const QAbstractController &other) const {
  return dynamic_cast<const QTramontelELController *>(&other) && sameExternal(other);
}
