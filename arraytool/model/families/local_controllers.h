// The families of array controllers on the server's own bus (PCI or EISA) and the default
// behaviour of a controller no family claims.
//
// A local family keeps the controller's bus slot (read from the library when it is built) and a
// lock status that is free (2) until the controller is locked here (0). Firmware gates compare the
// firmware text either as text or as a single-precision number; each answer below says which.
#ifndef ZRV_ARRAYTOOL_MODEL_FAMILIES_LOCAL_CONTROLLERS_H
#define ZRV_ARRAYTOOL_MODEL_FAMILIES_LOCAL_CONTROLLERS_H

#include "families/abstract_controller.h"
#include "ports/sub_slot_generator.h"

class QSysInterface;

// The offered-ratio lists of the local families.
namespace CacheRatioLists {
// 0/100, 25/75, 50/50, 75/25, 100/0.
const QCacheRatio *quarterBegin();
const QCacheRatio *quarterEnd();
// 100/0 alone.
const QCacheRatio *readOnlyBegin();
const QCacheRatio *readOnlyEnd();
} // namespace CacheRatioLists

// What every local family shares: slot number, lock status and the shared answers.
class QLocalController : public QAbstractController {
public:
  QLocalController(QSysInterface &sys, const std::uint16_t &handle);
  QLocalController(const QLocalController &) = default;
  QLocalController &operator=(const QLocalController &) = default;
  ~QLocalController() override = default;

  bool isValid() const override;
  std::int32_t refreshLock() override { return lockStatus_; }
  std::int32_t getLockStatus() override { return lockStatus_; }
  // Takes the controller's lock through the lock-management command on the current cache: held
  // here when granted or renewed, held elsewhere or expired as the controller answers. A
  // controller that does not answer the command counts as locked here.
  QLockable &acquireLock() override;
  // Takes over a lock that another host let expire, with the command's force flag; does nothing
  // while the lock is in any other state.
  QLockable &reclaimLock() override;
  // Seconds a lock taken here lasts before the controller lets it expire.
  static inline std::int32_t lockSeconds = 300;

  std::uint16_t getSlotNumber() const override { return slotNumber_; }
  bool hasBusAddress() const override { return false; }

  std::uint32_t getBusAddress() const override { return NoBusAddress; }
  bool supportsControllerName() const override { return false; }
  bool hasWorldWideName() const override { return false; }
  std::uint16_t getHostAdapterSlotNumber() const override { return NoSlotNumber; }
  bool isPowerSupplyRevisionValid() const override { return true; }

  // The offered lists by kind: the quarter list preferring 50/50, the read-only list.
  const QCacheRatio *cacheRatiosBegin() override { return CacheRatioLists::readOnlyBegin(); }
  const QCacheRatio *cacheRatiosEnd() override { return CacheRatioLists::readOnlyEnd(); }
  QCacheRatio getPreferredCacheRatio() override { return QCacheRatio(100, 0); }

protected:
  // The same class (or a derived one), the same slot and the same key.
  template <class Self> bool sameLocal(const QAbstractController &other) const {
    auto *o = dynamic_cast<const Self *>(&other);
    return o && o->getSlotNumber() == getSlotNumber() && o->getKey() == getKey();
  }
  std::int32_t lockStatus() const { return lockStatus_; }

private:
  // The lock-management command (force 1: take over an expired lock) and its answer.
  void takeLock(std::uint8_t force);
  std::uint16_t slotNumber_;
  std::int32_t lockStatus_ = LockFree;
};

// The families that may expand, extend and migrate: every transformation question answers true
// (a family overrides the firmware-gated ones).
template <class Base> class Transforming : public Base {
public:
  using Base::Base;
  bool supportsExpansion() const override { return true; }
  bool supportsExpansion2() const override { return true; }
  bool supportsRaidMigration() const override { return true; }
  bool supportsRaidMigration2() const override { return true; }
  bool supportsStripeSizeMigration() const override { return true; }
  bool supportsStripeSizeMigration2() const override { return true; }
  bool supportsExtension() const override { return true; }
  bool supportsExtension2() const override { return true; }
};

// The families whose whole quarter list is offered, preferring 50/50, with the quarter rule.
class QQuarterListController : public QLocalController {
public:
  using QLocalController::QLocalController;
  const QCacheRatio *cacheRatiosBegin() override { return CacheRatioLists::quarterBegin(); }
  const QCacheRatio *cacheRatiosEnd() override { return CacheRatioLists::quarterEnd(); }
  QCacheRatio getPreferredCacheRatio() override { return QCacheRatio(50, 50); }
  QCacheRatio computeCacheRatio(std::uint16_t, std::uint16_t write, std::uint16_t total) override {
    return quarterCacheRatio(write, total);
  }
};

// The gated quarter list: the whole list preferring 50/50 while the write cache is usable,
// otherwise 100/0 alone.
class QGatedListController : public QLocalController {
public:
  using QLocalController::QLocalController;
  const QCacheRatio *cacheRatiosBegin() override {
    return supportsWriteCache() ? CacheRatioLists::quarterBegin() : CacheRatioLists::quarterEnd() - 1;
  }
  const QCacheRatio *cacheRatiosEnd() override { return CacheRatioLists::quarterEnd(); }
  QCacheRatio getPreferredCacheRatio() override {
    return supportsWriteCache() ? QCacheRatio(50, 50) : QCacheRatio(100, 0);
  }
};

#define ZRV_LOCAL_FAMILY_BASICS(Name, Base, Code)                                                                 \
public:                                                                                                           \
  using FamilyBase = Base;                                                                                        \
  using FamilyBase::FamilyBase;                                                                                   \
  ControllerTypeCode getControllerTypeCode() const override { return Code; }                                     \
  QAbstractController *clone() const override { return new Name(*this); }                                         \
  bool isSameController(const QAbstractController &other) const override;

class QPciFrelwickController : public Transforming<QQuarterListController> {
  ZRV_LOCAL_FAMILY_BASICS(QPciFrelwickController, Transforming<QQuarterListController>, 10)
  bool supportsWriteCache() const override { return true; }
  bool supportsDriveTrayBlink() const override { return true; }
  bool hasRevisionLetter() const override { return true; }
  bool supportsLogicalDriveOption() const override { return true; }
  bool supportsParameterFlag() const override { return true; }
};

// Answers shared by the command-interface families (Vunt, Talvane, GrimDolen, Ulvend and theirs).
class QWexaFamilyController : public Transforming<QGatedListController> {
public:
  using Transforming<QGatedListController>::Transforming;
  bool hasRevisionLetter() const override { return true; }
  bool supportsLogicalDriveOption() const override { return true; }
  bool supportsNonDiskDevices() const override { return true; }
  bool hasTransformationBuffer() const override { return true; }
  bool supportsLargeLogicalDrives() const override { return true; }
  bool hasExtendedCapability() const override { return true; }
};

class QPciVuntController : public QWexaFamilyController {
  ZRV_LOCAL_FAMILY_BASICS(QPciVuntController, QWexaFamilyController, 14)
  bool supportsWriteCache() const override;
  QCacheRatio computeCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total) override;
  std::unique_ptr<ControllerRaidTable> getRaidTable() const override {
    return std::make_unique<VuntRaidTable>();
  }
  bool getExtensionUpgradeVersion(float &version) const override { return extensionUpgradeBelow(fields().firmware(), 2.04f, version); }
  bool hasFirmwareCapability() const override;
};

class QPciTalvaneController : public QWexaFamilyController {
  ZRV_LOCAL_FAMILY_BASICS(QPciTalvaneController, QWexaFamilyController, 15)
  // Read-only ratios.
  const QCacheRatio *cacheRatiosBegin() override { return CacheRatioLists::readOnlyBegin(); }
  const QCacheRatio *cacheRatiosEnd() override { return CacheRatioLists::readOnlyEnd(); }
  QCacheRatio getPreferredCacheRatio() override { return QCacheRatio(100, 0); }
  std::unique_ptr<ControllerRaidTable> getRaidTable() const override {
    return std::make_unique<TalvaneRaidTable>();
  }
  bool getExtensionUpgradeVersion(float &version) const override { return extensionUpgradeBelow(fields().firmware(), 2.04f, version); }
  bool hasFirmwareCapability() const override;
};

// GrimDolen and Ulvend: the stored percentages, the write cache usable while no cache is in use.
class QStoredRatioController : public QWexaFamilyController {
public:
  using QWexaFamilyController::QWexaFamilyController;
  bool supportsWriteCache() const override;
  QCacheRatio computeCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total) override;
  bool getExtensionUpgradeVersion(float &version) const override {
    version = 0;
    return false;
  }
  bool allowsLogicalDriveAttribute() const override { return false; }
  bool hasFirmwareCapability() const override { return true; }
};

class QPciGrimDolenController : public QStoredRatioController {
  ZRV_LOCAL_FAMILY_BASICS(QPciGrimDolenController, QStoredRatioController, 19)
  ControllerRaidTable *createRaidTable() const override { return new GrimDolenRaidTable; }
  std::unique_ptr<ControllerRaidTable> getRaidTable() const override {
    return std::make_unique<FullySupportedGrimDolenRaidTable>();
  }
};

class QPciSkewDolenController : public QPciGrimDolenController {
  ZRV_LOCAL_FAMILY_BASICS(QPciSkewDolenController, QPciGrimDolenController, 20)
};

class QPciUlvendController : public QStoredRatioController {
  ZRV_LOCAL_FAMILY_BASICS(QPciUlvendController, QStoredRatioController, 21)
  ControllerRaidTable *createRaidTable() const override { return new UlvendRaidTable; }
  std::unique_ptr<ControllerRaidTable> getRaidTable() const override {
    return std::make_unique<FullySupportedUlvendRaidTable>();
  }
  bool getSubSlot(std::int32_t &subSlot) const override;
};

// A Halvestrom controller shares its bus slot with others: it takes a sub-slot number (2 on)
// from its slot's generator and gives it back when its last copy goes.
class QPciHalvestromController : public QPciUlvendController {
public:
  QPciHalvestromController(QSysInterface &sys, const std::uint16_t &handle);
  QPciHalvestromController(const QPciHalvestromController &other);
  QPciHalvestromController &operator=(const QPciHalvestromController &other);
  ~QPciHalvestromController() override;

  ControllerTypeCode getControllerTypeCode() const override { return 22; }
  QAbstractController *clone() const override { return new QPciHalvestromController(*this); }
  bool isSameController(const QAbstractController &other) const override;
  bool getSubSlot(std::int32_t &subSlot) const override;

private:
  std::int32_t subSlot_ = 0;
};

class QPciPlimsor3Controller : public Transforming<QQuarterListController> {
  ZRV_LOCAL_FAMILY_BASICS(QPciPlimsor3Controller, Transforming<QQuarterListController>, 4)
  bool supportsWriteCache() const override { return true; }
  bool supportsDriveTrayBlink() const override { return true; }
  bool hasRevisionLetter() const override { return true; }
  bool supportsLogicalDriveOption() const override { return true; }
  bool supportsParameterFlag() const override;
  bool supportsRedundantControllers() const override;
  bool supportsRaidMigration2() const override;
  bool supportsStripeSizeMigration2() const override;
  bool supportsExtension2() const override;
};

// The Plimsor families do not look at the lock status for their validity.
class QPlimsorController : public QQuarterListController {
public:
  using QQuarterListController::QQuarterListController;
  bool isValid() const override { return QAbstractController::isValid(); }
  bool hasBadFirmwareFor16MBCache() const override;
  bool supportsWriteCache() const override { return true; }
  bool supportsDriveTrayBlink() const override;
  bool hasRevisionLetter() const override;
  bool supportsExpansion() const override { return true; }
  bool supportsExpansion2() const override { return true; }
};

class QPciPlimsorController : public QPlimsorController {
  ZRV_LOCAL_FAMILY_BASICS(QPciPlimsorController, QPlimsorController, 3)
};

class QEisaPlimsorController : public QPlimsorController {
  ZRV_LOCAL_FAMILY_BASICS(QEisaPlimsorController, QPlimsorController, 2)
};

class QPciYothController : public QLocalController {
  ZRV_LOCAL_FAMILY_BASICS(QPciYothController, QLocalController, 8)
  bool hasMinimumFirmware() const override { return false; }
};

class QPciBramblewispController : public Transforming<QQuarterListController> {
  ZRV_LOCAL_FAMILY_BASICS(QPciBramblewispController, Transforming<QQuarterListController>, 11)
  bool supportsWriteCache() const override { return true; }
  bool supportsDriveTrayBlink() const override { return true; }
  bool hasRevisionLetter() const override { return true; }
  bool supportsLogicalDriveOption() const override { return true; }
  bool supportsParameterFlag() const override { return true; }
  bool supportsRedundantControllers() const override;
};

class QPciMerrowinController : public Transforming<QLocalController> {
  ZRV_LOCAL_FAMILY_BASICS(QPciMerrowinController, Transforming<QLocalController>, 12)
  bool hasRevisionLetter() const override { return true; }
  bool supportsLogicalDriveOption() const override { return true; }
  std::unique_ptr<ControllerRaidTable> getRaidTable() const override {
    return std::make_unique<MerrowinRaidTable>();
  }
  bool hasTransformationBuffer() const override { return true; }
  bool supportsRaidMigration2() const override;
  bool supportsStripeSizeMigration2() const override;
};

// Second group of local families.
class QPciDovraneController : public Transforming<QQuarterListController> {
  ZRV_LOCAL_FAMILY_BASICS(QPciDovraneController, Transforming<QQuarterListController>, 13)
  bool supportsWriteCache() const override { return true; }
  bool supportsDriveTrayBlink() const override { return true; }
  bool hasRevisionLetter() const override { return true; }
  bool supportsLogicalDriveOption() const override { return true; }
  ControllerRaidTable *createRaidTable() const override { return new DovraneRaidTable; }
  std::unique_ptr<ControllerRaidTable> getRaidTable() const override {
    return std::make_unique<FullySupportedDovraneRaidTable>();
  }
  bool supportsParameterFlag() const override { return true; }
  bool supportsNonDiskDevices() const override;
  bool getExtensionUpgradeVersion(float &version) const override { return extensionUpgradeBelow(fields().firmware(), 2.86f, version); }
  bool supportsLargeLogicalDrives() const override { return true; }
  bool hasExtendedCapability() const override { return true; }
  bool supportsLogicalDriveReorder() const override { return true; }
};

class QTindleFayController : public QLocalController {
  ZRV_LOCAL_FAMILY_BASICS(QTindleFayController, QLocalController, 6)
  bool hasMinimumFirmware() const override { return false; }
};

class QPciQuorralindController : public Transforming<QQuarterListController> {
  ZRV_LOCAL_FAMILY_BASICS(QPciQuorralindController, Transforming<QQuarterListController>, 17)
  bool supportsWriteCache() const override { return true; }
  bool hasRevisionLetter() const override { return true; }
  bool supportsLogicalDriveOption() const override { return true; }
  std::unique_ptr<ControllerRaidTable> getRaidTable() const override {
    return std::make_unique<QuorralindRaidTable>();
  }
  bool supportsNonDiskDevices() const override { return true; }
  bool getExtensionUpgradeVersion(float &version) const override { return extensionUpgradeBelow(fields().firmware(), 2.04f, version); }
  bool supportsLargeLogicalDrives() const override { return true; }
  bool hasExtendedCapability() const override { return true; }
  bool hasFirmwareCapability() const override;
};

class QPciTrunelController : public Transforming<QQuarterListController> {
  ZRV_LOCAL_FAMILY_BASICS(QPciTrunelController, Transforming<QQuarterListController>, 7)
  bool supportsWriteCache() const override { return true; }
  bool supportsDriveTrayBlink() const override { return true; }
  bool hasRevisionLetter() const override { return true; }
  bool supportsLogicalDriveOption() const override { return true; }
  bool supportsParameterFlag() const override { return true; }
  bool supportsRaidMigration2() const override;
  bool supportsStripeSizeMigration2() const override;
  bool supportsExtension2() const override;
};

class QPciVibController : public Transforming<QLocalController> {
  ZRV_LOCAL_FAMILY_BASICS(QPciVibController, Transforming<QLocalController>, 9)
  bool supportsWriteCache() const override { return false; }
  bool supportsDriveTrayBlink() const override { return true; }
  bool hasRevisionLetter() const override { return true; }
  bool supportsLogicalDriveOption() const override { return true; }
  bool supportsNonDiskDevices() const override { return true; }
  bool hasTransformationBuffer() const override { return true; }
};

#undef ZRV_LOCAL_FAMILY_BASICS

// The behaviour of a controller that no family claims: no slot, no key reported, no ratio offered.
class QDefaultController : public QAbstractController {
public:
  QDefaultController() = default;
  QDefaultController(QSysInterface &, const std::uint16_t &) {}
  // A fresh object with a fresh key, whatever the source.
  QDefaultController(const QDefaultController &) : QAbstractController() {}
  QDefaultController &operator=(const QDefaultController &) { return *this; }

  bool isValid() const override { return QAbstractController::isValid(); }
  ControllerTypeCode getControllerTypeCode() const override { return 0; }
  bool supportsControllerName() const override { return false; }
  bool hasMinimumFirmware() const override { return false; }
  bool hasWorldWideName() const override { return false; }
  std::uint16_t getHostAdapterSlotNumber() const override { return NoSlotNumber; }
  bool isPowerSupplyRevisionValid() const override { return true; }
  const QCacheRatio *cacheRatiosBegin() override { return &none_; }
  const QCacheRatio *cacheRatiosEnd() override { return &none_; }
  QCacheRatio getPreferredCacheRatio() override { return QCacheRatio(0, 0); }
  QCacheRatio getDefaultCacheRatio() const override { return QCacheRatio(0, 0); }
  bool hasSlotNumber() const override { return false; }
  std::uint16_t getSlotNumber() const override { return NoSlotNumber; }
  bool hasBusAddress() const override { return false; }
  std::uint32_t getBusAddress() const override { return NoBusAddress; }
  bool isIdentified() const override { return false; }
  DKey getKey() const override { return DKey(DKey::None); }
  bool isSameController(const QAbstractController &other) const override {
    return dynamic_cast<const QDefaultController *>(&other) != nullptr;
  }
  QAbstractController *clone() const override { return new QDefaultController(*this); }

private:
  QCacheRatio none_;
};

#endif
