// The families of external storage-system controllers reached over fibre channel through a host
// adapter. They have a settable name, are located by the port address of their fibre port and
// report the slot of their adapter, offer cache ratios computed from the cache actually free, and
// keep their lock in a state machine because other hosts share the controller.
#ifndef ZRV_ARRAYTOOL_MODEL_FAMILIES_EXTERNAL_CONTROLLERS_H
#define ZRV_ARRAYTOOL_MODEL_FAMILIES_EXTERNAL_CONTROLLERS_H

#include "families/abstract_controller.h"
#include "locks/glissom_lock_fsm.h"

#include <array>
#include <memory>

class QSysInterface;

// The 12 ratios an external controller chooses from, and its default ratio 50/50.
extern const std::array<std::pair<int, int>, 12> kExternalCacheRatioTable;

// The share of the cache that is free, in percent: 0 when the status code is 4, the total is 0 or
// more is in use than in total; otherwise (total - inUse) x 100 / total in 32-bit arithmetic.
std::uint16_t freeCachePercentage(std::uint16_t statusCode, std::uint16_t total, std::uint16_t inUse);

// Base of the external families and a usable family itself. It owns its lock state machine and its
// list of offered ratios, but only points to the system interface. Derived classes change answers
// by overriding the small predicates, which other answers here and in the base call in turn.
class QGlissomController : public QAbstractController {
public:
  // Keeps the address of `sys`, which must outlive this object and its copies; the handle is
  // stored by value.
  QGlissomController(QSysInterface &sys, const std::uint16_t &handle, const QHostControllerHandle &adapter);
  QGlissomController(const QGlissomController &other);
  QGlissomController &operator=(const QGlissomController &other);
  ~QGlissomController() override;

  bool isValid() const override;
  ControllerTypeCode getControllerTypeCode() const override { return 5; }
  bool supportsControllerName() const override { return true; }
  STRING getDefaultControllerName() const override;
  bool hasWorldWideName() const override { return true; }
  bool hasHostAdapterSlotNumber() const override { return hostAdapter_.hasSlotNumber(); }
  std::uint16_t getHostAdapterSlotNumber() const override { return hostAdapter_.getSlotNumber(); }
  // Not a plain getter: the first call builds the list and sets the start index. The pointer leads
  // into this object, so it ends with the object, and a rebuild changes what it points to.
  const QCacheRatio *cacheRatiosBegin() override;
  // The end is fixed at the array's end and needs no build. Call `cacheRatiosBegin` for the start,
  // since only that call fills the list.
  const QCacheRatio *cacheRatiosEnd() override;
  QCacheRatio getPreferredCacheRatio() override;
  bool fitsCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total) override;
  QCacheRatio computeCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total) override;
  // Only marks the list as unbuilt; the next `cacheRatiosBegin` reads the cache status again and
  // refills it.
  QAbstractController &resetCachedState() override;
  bool supportsWriteCache() const override;
  QHostControllerHandle getHostAdapter() const override { return hostAdapter_; }
  bool isPowerSupplyRevisionValid() const override;
  bool supportsLogicalDriveOption() const override { return true; }
  bool supportsRedundantControllers() const override;
  bool supportsExpansion() const override { return true; }
  bool supportsExpansion2() const override { return true; }
  bool supportsRaidMigration() const override { return true; }
  bool supportsStripeSizeMigration() const override { return true; }
  bool supportsExtension() const override { return true; }
  // This and the two answers below share one predicate, so a family that overrides
  // `hasTransformationFirmware` switches all three together.
  bool supportsRaidMigration2() const override { return hasTransformationFirmware(); }
  bool supportsStripeSizeMigration2() const override { return hasTransformationFirmware(); }
  bool supportsExtension2() const override { return hasTransformationFirmware(); }
  bool supportsVlp1() const override { return true; }
  // Together with the upper limit this leaves firmware 2.5 to 4.0, both ends included, as neither
  // too old nor too new.
  bool isVlpFirmwareTooOld() const override;
  bool isVlpFirmwareTooNew() const override;
  bool hasExtendedCapability() const override { return true; }
  bool isSameController(const QAbstractController &other) const override;
  // Each derived class needs its own override; an inherited one would copy only the base part and
  // lose the family's answers.
  QAbstractController *clone() const override { return new QGlissomController(*this); }
  virtual bool hasTransformationFirmware() const;

  // The lock calls replace the always-free answers of the base with those of the state machine.
  std::int32_t refreshLock() override { return lockFsm_->refreshLock(); }
  std::int32_t getLockStatus() override { return lockFsm_->getLockStatus(); }
  QLockable &acquireLock() override { return forward(lockFsm_->acquireLock()); }
  QLockable &reclaimLock() override { return forward(lockFsm_->reclaimLock()); }
  QLockable &releaseLock() override { return forward(lockFsm_->releaseLock()); }
  QLockable &renewLock() override { return forward(lockFsm_->renewLock()); }

  std::uint16_t getSlotNumber() const override { return NoSlotNumber; }
  // A fixed true means the base's `isLocationUnknown` and `hasSlotNumber` both answer false, so
  // these controllers are located by `getBusAddress` alone.
  bool hasBusAddress() const override { return true; }
  // Asks the system interface on every call; no address is kept here.
  std::uint32_t getBusAddress() const override;

  std::uint16_t deviceHandle() const { return deviceHandle_; }
  int firstOffered() const { return firstOffered_; }
  bool offeredBuilt() const { return offeredBuilt_; }

protected:
  const QHostControllerHandle &hostAdapter() const { return hostAdapter_; }
  // Compares adapter slot, device handle and identity key and accepts any class derived from this
  // one; derived families put their own class test in front.
  bool sameExternal(const QAbstractController &other) const;

private:
  // Drops the state machine's own return value and returns the controller, so chained lock calls
  // stay on the controller.
  QLockable &forward(QLockable &) { return *this; }
  void buildOffered();

  // The valid part runs from `firstOffered_` to the end. Slots before it hold table values that
  // are not on offer.
  std::array<QCacheRatio, 12> offeredRatios_;
  // 12 while unbuilt, otherwise 0 to 11. At 11 only 100/0 is offered.
  std::int32_t firstOffered_ = 12;
  bool offeredBuilt_ = false;
  // Held by pointer but copied by value: copy construction makes a new machine and assignment
  // overwrites the existing one, so two controllers never share a lock state.
  std::unique_ptr<QGlissomLockFsm> lockFsm_;
  // Not owned; copies point to the same interface.
  QSysInterface *sysInterface_;
  std::uint16_t deviceHandle_;
  QHostControllerHandle hostAdapter_;
};

// Differs from its base mainly in that VLP support depends on the host adapter and not on the
// controller: `supportsVlp1` is off, and `supportsVlp2` needs an adapter with a world wide name.
class QTramontelCLController : public QGlissomController {
public:
  QTramontelCLController(QSysInterface &sys, const std::uint16_t &handle, const QHostControllerHandle &adapter);
  QTramontelCLController(const QTramontelCLController &) = default;
  QTramontelCLController &operator=(const QTramontelCLController &) = default;

  ControllerTypeCode getControllerTypeCode() const override { return 18; }
  int getMaxControllerNameLength() const override { return supportsControllerName() ? 20 : 0; }
  bool hasWorldWideName() const override { return false; }
  // The caller owns the returned table. `getRaidTable` does not go through this method as it does
  // in the base but builds a different type, so a change to one does not reach the other.
  ControllerRaidTable *createRaidTable() const override { return new TramontelCLRaidTable; }
  std::unique_ptr<ControllerRaidTable> getRaidTable() const override {
    return std::make_unique<FullySupportedTramontelCLRaidTable>();
  }
  bool supportsRedundantControllers() const override { return true; }
  bool supportsNonDiskDevices() const override;
  bool getExtensionUpgradeVersion(float &version) const override;
  bool supportsVlp1() const override { return false; }
  // The empty test comes first so that the name is asked only of an adapter that is present.
  bool supportsVlp2() const override { return !hostAdapter().isEmpty() && !hostAdapter().getWorldWideName().isEmpty(); }
  bool isVlpFirmwareTooOld() const override;
  bool isVlpFirmwareTooNew() const override { return false; }
  bool supportsLargeLogicalDrives() const override { return true; }
  bool hasSwitchedDrives() const override { return true; }
  // False in one case only: firmware 1.51 or later without an adapter that has a world wide name.
  // Older firmware passes whatever the adapter.
  bool areFirmwareSettingsValid() const override { return isVlpFirmwareTooOld() || supportsVlp2(); }
  bool isSameController(const QAbstractController &other) const override;
  QAbstractController *clone() const override { return new QTramontelCLController(*this); }
  bool hasTransformationFirmware() const override { return true; }
};

// VLP support is unconditional here, with no lower or upper firmware limit, so unlike its sibling
// it does not depend on the adapter. It keeps the inherited world wide name answer, true.
class QTramontelELController : public QGlissomController {
public:
  using QGlissomController::QGlissomController;
  QTramontelELController(const QTramontelELController &) = default;
  QTramontelELController &operator=(const QTramontelELController &) = default;

  ControllerTypeCode getControllerTypeCode() const override { return 16; }
  int getMaxControllerNameLength() const override { return supportsControllerName() ? 20 : 0; }
  ControllerRaidTable *createRaidTable() const override { return new TramontelELRaidTable; }
  // As in the sibling family, this builds its own type and does not wrap the result of
  // `createRaidTable`.
  std::unique_ptr<ControllerRaidTable> getRaidTable() const override {
    return std::make_unique<FullySupportedTramontelELRaidTable>();
  }
  bool supportsRedundantControllers() const override { return true; }
  bool getExtensionUpgradeVersion(float &version) const override;
  bool supportsVlp1() const override { return false; }
  bool supportsVlp2() const override { return true; }
  bool isVlpFirmwareTooOld() const override { return false; }
  bool isVlpFirmwareTooNew() const override { return false; }
  bool supportsLargeLogicalDrives() const override { return true; }
  bool hasSwitchedDrives() const override { return true; }
  bool supportsHostModes() const override;
  bool isSameController(const QAbstractController &other) const override;
  QAbstractController *clone() const override { return new QTramontelELController(*this); }
  // Turns on the second-stage migration and extension answers of the base for every firmware, in
  // place of its 1.22 limit.
  bool hasTransformationFirmware() const override { return true; }
};

#endif
