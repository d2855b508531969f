/*
 * Provides the behaviour controller families share: identity by a generated key, the firmware
 * check, cache-ratio arithmetic and reads of controller fields. The ratio functions are free
 * functions that work on plain numbers, and the members pass their arguments on, adding the cache
 * size in use where it is needed. The FamilyFields getters build an atom on cache_ for each call
 * and keep no value themselves.
 */
#include "families/abstract_controller.h"

#include "model/commands/commands.h"
#include "model/commands/data_atoms.h"
#include "model/commands/firmware_version.h"

#include <cmath>

QAbstractController::QAbstractController() {
  KeyGenerator generator;
  generator.generate(*this);
}

// A copy takes over the source's key and generates none, so both report the same id.
QAbstractController::QAbstractController(const QAbstractController &other)
    : QSignature(other), QLockable(other), IIdentity(other), IKeyReceiver(other), key_(other.key_) {}

QAbstractController &QAbstractController::operator=(const QAbstractController &other) {
  if (this != &other) {
    QSignature::operator=(other);
    key_ = other.key_;
  }
  return *this;
}

QAbstractController::~QAbstractController() = default;

// The test of key_ must stay ahead of the dereference, since a controller may have no key;
// getKey() answers None in that case.
bool QAbstractController::isValid() const {
  return QSignature::isValid() && isLockableValid() && key_ && ControllerId::isValid(key_->get());
}

DKey QAbstractController::getKey() const { return key_ ? key_->get() : DKey(DKey::None); }

bool QAbstractController::hasMinimumFirmware() const { return fields().firmwareAtLeastText(MinimumFirmwareText); }

bool QAbstractController::fitsCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total) {
  return defaultFitsCacheRatio(read, write, total, fields().cacheSizeInUse());
}

QCacheRatio QAbstractController::computeCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total) {
  return defaultCacheRatio(read, write, total);
}

QHostControllerHandle QAbstractController::getHostAdapter() const {
  return QHostControllerHandle(QSystemBoardHostController());
}

// Read is rounded down and write up to a multiple of ten: 50 and 150 of 200 give 20 and 80, where
// plain percentages would be 25 and 75. The total must not be 0, because the quotient would have
// no int value.
QCacheRatio defaultCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total) {
  double r = std::floor(read * 10.0 / total) * 10;
  double w = std::ceil(write * 10.0 / total) * 10;
  return QCacheRatio(static_cast<int>(r), static_cast<int>(w));
}

// Both the sum and the free space must suffice: with 200 in total and 100 in use, 50 read and 150
// write add up but fail, as only 100 is free for write. The sum is formed in 32 bits so that two
// large 16-bit sizes cannot wrap.
bool defaultFitsCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total, std::uint16_t inUse) {
  auto free = static_cast<std::uint16_t>(total - inUse);
  if (std::uint32_t(total) >= std::uint32_t(read) + write && free >= write)
    return true;
  return read == 0 && write == 0;
}

// Picks the nearest quarter for write and gives read the rest: 60 of 200 is 0.3, so write gets 25
// and read 75. A share exactly on a boundary goes up, so 0.125 gives 25.
QCacheRatio quarterCacheRatio(std::uint16_t write, std::uint16_t total) {
  double f = static_cast<double>(write) / total;
  int w = f < 0.125 ? 0 : f < 0.375 ? 25 : f < 0.625 ? 50 : f < 0.875 ? 75 : 100;
  return QCacheRatio(100 - w, w);
}

// version is set on both paths: the minimum when the firmware is older, otherwise 0. Equal
// versions need no upgrade.
bool extensionUpgradeBelow(float firmware, float minimum, float &version) {
  version = 0;
  if (firmware < minimum) {
    version = minimum;
    return true;
  }
  return false;
}

std::string FamilyFields::firmwareText() const { return firmwareTextOf(cache_); }
float FamilyFields::firmware() const { return firmwareFloat(firmwareText()); }
bool FamilyFields::firmwareAtLeastText(const char *version) const { return compareFirmwareText(firmwareText(), version) >= 0; }
std::uint16_t FamilyFields::cacheStatusCode() const { return QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 36>(cache_).get(); }
std::uint16_t FamilyFields::totalCacheSize() const { return QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 38>(cache_).get(); }
std::uint16_t FamilyFields::cacheSizeInUse() const { return QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 218>(cache_).get(); }
std::uint8_t FamilyFields::cacheSizeShift() const { return QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 217>(cache_).get(); }
std::uint8_t FamilyFields::storedReadPercent() const { return QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 224>(cache_).get(); }
std::uint8_t FamilyFields::storedWritePercent() const { return QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 225>(cache_).get(); }
// Any bit number other than 0 selects the second bit.
bool FamilyFields::redundancyBit(int bit) const {
  if (bit == 0)
    return QCachedBitfieldDataAtom<std::uint8_t, QCmdSenseRedCtlrParameters, 0, 0, 1>(cache_).get() != 0;
  return QCachedBitfieldDataAtom<std::uint8_t, QCmdSenseRedCtlrParameters, 0, 1, 1>(cache_).get() != 0;
}
STRING FamilyFields::subsystemName() const { return QCachedStringDataAtom<STRING, 32, QCmdSenseSubsystemInfo, 4>(cache_).get(); }
// Any value other than 0 selects the second record, which starts right after the 32 bytes of the
// first: 308 + 32 = 340.
STRING FamilyFields::powerSupplyRecord(int which) const {
  if (which == 0)
    return QCachedStringDataAtom<STRING, 32, QCmdSenseSubsystemInfo, 308>(cache_).get();
  return QCachedStringDataAtom<STRING, 32, QCmdSenseSubsystemInfo, 340>(cache_).get();
}
