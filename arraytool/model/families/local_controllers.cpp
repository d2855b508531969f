/*
 * Answers the model questions of controllers sitting in a slot of this machine and takes their
 * lock by command. The lock status is what the last `takeLock` left behind, and both `reclaimLock`
 * and `isValid` depend on it. Most family answers compare the firmware with a threshold or read
 * cache status fields on each call. One family also holds a sub-slot, which its constructors,
 * assignment and destructor must keep in balance.
 */
#include "families/local_controllers.h"

#include "model/commands/command_cache.h"
#include "model/commands/firmware_version.h"
#include "model/commands/sys_interface.h"

namespace {
// Read share first. The end pointer below adds a literal 5, so the length and that number must
// change together.
const QCacheRatio kQuarterList[5] = {{0, 100}, {25, 75}, {50, 50}, {75, 25}, {100, 0}};
const QCacheRatio kReadOnlyList[1] = {{100, 0}};
} // namespace

namespace CacheRatioLists {
const QCacheRatio *quarterBegin() { return kQuarterList; }
const QCacheRatio *quarterEnd() { return kQuarterList + 5; }
const QCacheRatio *readOnlyBegin() { return kReadOnlyList; }
const QCacheRatio *readOnlyEnd() { return kReadOnlyList + 1; }
} // namespace CacheRatioLists

// The slot is asked for once, here; later answers about location use the stored number.
QLocalController::QLocalController(QSysInterface &sys, const std::uint16_t &handle)
    : slotNumber_(sys.DeviceSlot(handle)) {}

QLockable &QLocalController::acquireLock() {
  takeLock(0);
  return *this;
}

QLockable &QLocalController::reclaimLock() {
  // Forces the lock only after an earlier attempt found it expired. In any other state no command
  // is sent, so `acquireLock` has to come first.
  if (lockStatus_ == LockExpired)
    takeLock(1);
  return *this;
}

void QLocalController::takeLock(std::uint8_t force) {
  QCache *cache = CacheUser::cache();
  // Set before the command, so without a cache, or when the command does not succeed, the status
  // is held here.
  lockStatus_ = LockHeldHere;
  if (!cache)
    return;
  std::uint8_t answer[4] = {};
  if (cache->sys().LockManagement(cache->controllerHandle(), lockSeconds, force, answer) != IFACE_SUCCESS)
    return;
  // The reply is put together lowest byte first, whatever the byte order of the host: 4, 0, 0, 0
  // gives 4.
  std::uint32_t word = std::uint32_t(answer[0]) | std::uint32_t(answer[1]) << 8 | std::uint32_t(answer[2]) << 16 |
                       std::uint32_t(answer[3]) << 24;
  constexpr std::uint32_t Expired = 2, HeldElsewhere = 4;
  // Held elsewhere wins when both bits are set: a word of 6 gives `LockHeldElsewhere`, and
  // `reclaimLock` then does nothing.
  if (word & HeldElsewhere)
    lockStatus_ = LockHeldElsewhere;
  else if (word & Expired)
    lockStatus_ = LockExpired;
}

bool QLocalController::isValid() const {
  // An expired lock, or one held elsewhere, makes the whole controller object invalid.
  return QAbstractController::isValid() && (lockStatus_ == LockHeldHere || lockStatus_ == LockFree);
}

// Passes each class its own name, so the comparison is made for that family. Families derived from
// another local family are written out by hand, with a class test before the parent's comparison.
#define ZRV_SAME_LOCAL(Name)                                                                                      \
  bool Name::isSameController(const QAbstractController &other) const { return sameLocal<Name>(other); }
ZRV_SAME_LOCAL(QPciFrelwickController)
ZRV_SAME_LOCAL(QPciVuntController)
ZRV_SAME_LOCAL(QPciTalvaneController)
ZRV_SAME_LOCAL(QPciGrimDolenController)
ZRV_SAME_LOCAL(QPciUlvendController)
ZRV_SAME_LOCAL(QPciPlimsor3Controller)
ZRV_SAME_LOCAL(QPciPlimsorController)
ZRV_SAME_LOCAL(QEisaPlimsorController)
ZRV_SAME_LOCAL(QPciYothController)
ZRV_SAME_LOCAL(QPciBramblewispController)
ZRV_SAME_LOCAL(QPciMerrowinController)
ZRV_SAME_LOCAL(QPciDovraneController)
ZRV_SAME_LOCAL(QTindleFayController)
ZRV_SAME_LOCAL(QPciQuorralindController)
ZRV_SAME_LOCAL(QPciTrunelController)
ZRV_SAME_LOCAL(QPciVibController)
#undef ZRV_SAME_LOCAL

bool QPciSkewDolenController::isSameController(const QAbstractController &other) const {
  return dynamic_cast<const QPciSkewDolenController *>(&other) && QPciGrimDolenController::isSameController(other);
}

// Vunt: the write cache is usable while not all of the cache is in use.
bool QPciVuntController::supportsWriteCache() const {
  // A total of 0 with 0 in use is also equal, so a controller reporting no cache has no write
  // cache.
  return fields().totalCacheSize() != fields().cacheSizeInUse();
}
QCacheRatio QPciVuntController::computeCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total) {
  // With cache left for writing, a write size of 16 in 64 gives 75/25; otherwise the default
  // computation applies.
  return supportsWriteCache() ? quarterCacheRatio(write, total) : defaultCacheRatio(read, write, total);
}
bool QPciVuntController::hasFirmwareCapability() const { return fields().firmware() >= 2.34f; }
bool QPciTalvaneController::hasFirmwareCapability() const { return fields().firmware() >= 2.34f; }

bool QStoredRatioController::supportsWriteCache() const { return fields().cacheSizeInUse() == 0; }
// Ignores the sizes passed in and reports the percentages the controller itself stores.
QCacheRatio QStoredRatioController::computeCacheRatio(std::uint16_t, std::uint16_t, std::uint16_t) {
  return QCacheRatio(fields().storedReadPercent(), fields().storedWritePercent());
}

bool QPciUlvendController::getSubSlot(std::int32_t &subSlot) const {
  subSlot = 0;
  if (getSlotNumber() == NoSlotNumber)
    return false;
  // Every known slot reports sub-slot 1 here; the derived family replaces it with an allocated
  // number.
  subSlot = 1;
  return true;
}

QPciHalvestromController::QPciHalvestromController(QSysInterface &sys, const std::uint16_t &handle)
    : QPciUlvendController(sys, handle) {
  // The generator is keyed by slot, so nothing is allocated when the slot is unknown. Copy,
  // assignment and destructor make the same test, which keeps holds and releases paired.
  if (getSlotNumber() != NoSlotNumber)
    subSlot_ = SubSlotGenerator(getSlotNumber()).allocate();
}

QPciHalvestromController::QPciHalvestromController(const QPciHalvestromController &other)
    : QPciUlvendController(other), subSlot_(other.subSlot_) {
  // The copy shares the source's number and adds its own hold, to be given back by its own
  // destructor.
  if (getSlotNumber() != NoSlotNumber)
    SubSlotGenerator(getSlotNumber()).retain(subSlot_);
}

QPciHalvestromController &QPciHalvestromController::operator=(const QPciHalvestromController &other) {
  if (this != &other) {
    // The old number must be released before the base assignment, which can replace the slot that
    // keys the generator. The new one is retained under the new slot. The self-assignment test
    // keeps an object from giving up its own number in between.
    if (getSlotNumber() != NoSlotNumber)
      SubSlotGenerator(getSlotNumber()).release(subSlot_);
    QPciUlvendController::operator=(other);
    subSlot_ = other.subSlot_;
    if (getSlotNumber() != NoSlotNumber)
      SubSlotGenerator(getSlotNumber()).retain(subSlot_);
  }
  return *this;
}

QPciHalvestromController::~QPciHalvestromController() {
  if (getSlotNumber() != NoSlotNumber)
    SubSlotGenerator(getSlotNumber()).release(subSlot_);
}

bool QPciHalvestromController::isSameController(const QAbstractController &other) const {
  return dynamic_cast<const QPciHalvestromController *>(&other) && QPciUlvendController::isSameController(other);
}

bool QPciHalvestromController::getSubSlot(std::int32_t &subSlot) const {
  // The base call rejects an unknown slot and leaves 0 in `subSlot`; on success its 1 is
  // overwritten below.
  if (!QPciUlvendController::getSubSlot(subSlot))
    return false;
  subSlot = subSlot_;
  return true;
}

bool QPciPlimsor3Controller::supportsParameterFlag() const { return fields().firmwareAtLeastText("3.00"); }
bool QPciPlimsor3Controller::supportsRedundantControllers() const {
  return firmwareNumber(fields().firmwareText()) >= 3.14;
}
bool QPciPlimsor3Controller::supportsRaidMigration2() const { return fields().firmware() >= 2.7f; }
bool QPciPlimsor3Controller::supportsStripeSizeMigration2() const { return fields().firmware() >= 2.7f; }
bool QPciPlimsor3Controller::supportsExtension2() const { return fields().firmware() >= 2.7f; }

bool QPlimsorController::hasBadFirmwareFor16MBCache() const {
  // The size is shifted by the controller's own unit, then by 10 to get bytes: 16384 with shift 0,
  // or 1024 with shift 4, gives 16777216, which just reaches the limit.
  std::uint32_t bytes = (std::uint32_t(fields().totalCacheSize()) << fields().cacheSizeShift()) << 10;
  return bytes >= 16777216u && !fields().firmwareAtLeastText("1.50");
}
bool QPlimsorController::supportsDriveTrayBlink() const { return fields().firmwareAtLeastText("1.50"); }
bool QPlimsorController::hasRevisionLetter() const { return fields().firmwareAtLeastText("1.50"); }

bool QPciBramblewispController::supportsRedundantControllers() const {
  // Either bit is enough.
  return fields().redundancyBit(0) || fields().redundancyBit(1);
}

bool QPciMerrowinController::supportsRaidMigration2() const { return fields().firmware() >= 1.19f; }
bool QPciMerrowinController::supportsStripeSizeMigration2() const { return fields().firmware() >= 1.19f; }

bool QPciDovraneController::supportsNonDiskDevices() const { return fields().firmware() >= 1.59f; }
// The 2.34 limit is written out separately in three families, so changing it here leaves the other
// two as they are.
bool QPciQuorralindController::hasFirmwareCapability() const { return fields().firmware() >= 2.34f; }

// The three second-stage answers of this family each carry the 2.7 limit; raise or lower them
// together to keep them in step.
bool QPciTrunelController::supportsRaidMigration2() const { return fields().firmware() >= 2.7f; }
bool QPciTrunelController::supportsStripeSizeMigration2() const { return fields().firmware() >= 2.7f; }
bool QPciTrunelController::supportsExtension2() const { return fields().firmware() >= 2.7f; }
