// The behaviour object of a controller family.
//
// Everything that differs between controller generations (the type code that keys the command
// and capability tables, firmware-gated capabilities, offered cache ratios, the RAID table, name
// rules, location and lock) is answered by one `QAbstractController` per controller; the controller
// object keeps its own clone and forwards each model question unchanged. Answers that read command
// fields (`fields()`) read them from the cache of the controller the object is bound to
// (`bindCache`), whichever controller is current; an unbound object, or one whose controller has
// no cache, reads the current controller's cache.
//
// Every object receives an identity key at construction; copies and clones share it. A copy or
// clone is unbound: the controller that keeps it binds it to its own cache.
#ifndef ZRV_ARRAYTOOL_MODEL_FAMILIES_ABSTRACT_CONTROLLER_H
#define ZRV_ARRAYTOOL_MODEL_FAMILIES_ABSTRACT_CONTROLLER_H

#include "model/commands/cache_ratio.h"
#include "families/raid_table.h"
#include "hostadapters/host_controller.h"
#include "locks/lockable.h"
#include "ports/identity_key.h"
#include "model/commands/signature.h"
#include "model/commands/values.h"

#include <cstdint>
#include <memory>
#include <string>

class QCache;

using ControllerTypeCode = std::uint16_t;

// The fields of a controller's command replies that the families read, from one cache (the
// current one when given none).
class FamilyFields {
public:
  explicit FamilyFields(QCache *cache = nullptr) : cache_(cache) {}
  std::string firmwareText() const;
  float firmware() const;                      // as a single-precision number
  bool firmwareAtLeastText(const char *version) const;
  std::uint16_t cacheStatusCode() const;       // cache status, 36
  std::uint16_t totalCacheSize() const;        // cache status, 38
  std::uint16_t cacheSizeInUse() const;        // cache status, 218
  std::uint8_t cacheSizeShift() const;         // cache status, 217
  std::uint8_t storedReadPercent() const;      // cache status, 224
  std::uint8_t storedWritePercent() const;     // cache status, 225
  bool redundancyBit(int bit) const;           // redundant-controller parameters, byte 0
  STRING subsystemName() const;                // subsystem information, 4
  STRING powerSupplyRecord(int which) const;   // subsystem information, 308 or 340

private:
  QCache *cache_;
};

class QAbstractController : public QSignature, public QLockable, public IIdentity, public IKeyReceiver {
public:
  QAbstractController();
  QAbstractController(const QAbstractController &other);
  QAbstractController &operator=(const QAbstractController &other);
  ~QAbstractController() override;

  bool isValid() const override;
  virtual ControllerTypeCode getControllerTypeCode() const = 0;
  virtual bool supportsControllerName() const = 0;
  virtual bool hasMinimumFirmware() const;
  virtual STRING getDefaultControllerName() const { return STRING(0); }
  virtual int getMaxControllerNameLength() const { return supportsControllerName() ? 24 : 0; }
  virtual bool hasWorldWideName() const = 0;
  virtual bool hasHostAdapterSlotNumber() const { return false; }
  virtual std::uint16_t getHostAdapterSlotNumber() const = 0;
  virtual const QCacheRatio *cacheRatiosBegin() = 0;
  virtual const QCacheRatio *cacheRatiosEnd() = 0;
  virtual QCacheRatio getPreferredCacheRatio() = 0;
  virtual QCacheRatio getDefaultCacheRatio() const { return QCacheRatio(100, 0); }
  virtual bool fitsCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total);
  virtual QCacheRatio computeCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total);
  virtual QAbstractController &resetCachedState() { return *this; }
  virtual bool hasBadFirmwareFor16MBCache() const { return false; }
  virtual bool supportsWriteCache() const { return false; }
  virtual bool supportsDriveTrayBlink() const { return false; }
  virtual bool hasRevisionLetter() const { return false; }
  virtual QHostControllerHandle getHostAdapter() const;
  virtual bool isPowerSupplyRevisionValid() const = 0;
  virtual bool isEmbedded() const { return getSlotNumber() == 0; }
  virtual bool isLocationUnknown() const { return getSlotNumber() == NoSlotNumber && !hasBusAddress(); }
  virtual bool supportsLogicalDriveOption() const { return false; }
  virtual ControllerRaidTable *createRaidTable() const { return new ControllerRaidTable; }
  virtual std::unique_ptr<ControllerRaidTable> getRaidTable() const {
    return std::unique_ptr<ControllerRaidTable>(createRaidTable());
  }
  virtual bool supportsParameterFlag() const { return false; }
  virtual bool supportsRedundantControllers() const { return false; }
  virtual bool supportsNonDiskDevices() const { return false; }
  virtual bool hasTransformationBuffer() const { return false; }
  virtual bool supportsExpansion() const { return false; }
  virtual bool supportsExpansion2() const { return false; }
  virtual bool supportsRaidMigration() const { return false; }
  virtual bool supportsRaidMigration2() const { return false; }
  virtual bool supportsStripeSizeMigration() const { return false; }
  virtual bool supportsStripeSizeMigration2() const { return false; }
  virtual bool supportsExtension() const { return false; }
  virtual bool supportsExtension2() const { return false; }
  virtual bool getExtensionUpgradeVersion(float &version) const {
    version = 0;
    return true;
  }
  virtual bool allowsLogicalDriveAttribute() const { return true; }
  virtual bool supportsVlp() const { return supportsVlp1() || supportsVlp2(); }
  virtual bool supportsVlp1() const { return false; }
  virtual bool supportsVlp2() const { return false; }
  virtual bool isVlpFirmwareTooOld() const { return false; }
  virtual bool isVlpFirmwareTooNew() const { return false; }
  virtual bool supportsLargeLogicalDrives() const { return false; }
  virtual bool hasSwitchedDrives() const { return false; }
  virtual bool hasExtendedCapability() const { return false; }
  virtual bool supportsSpareManagement() const { return true; }
  virtual bool supportsLogicalDriveReorder() const { return false; }
  virtual bool reserved52() const { return false; }
  virtual bool hasFirmwareCapability() const { return false; }
  virtual bool supportsHostModes() const { return false; }
  virtual bool areFirmwareSettingsValid() const { return true; }
  virtual bool getSubSlot(std::int32_t &subSlot) const {
    subSlot = 0;
    return false;
  }
  virtual bool isSameController(const QAbstractController &other) const = 0;
  virtual QAbstractController *clone() const = 0;

  // QLockable: always free; the acquiring operations change nothing.
  std::int32_t refreshLock() override { return LockFree; }
  std::int32_t getLockStatus() override { return LockFree; }
  QLockable &acquireLock() override { return *this; }
  QLockable &reclaimLock() override { return *this; }
  QLockable &releaseLock() override { return *this; }
  QLockable &renewLock() override { return *this; }

  // IIdentity.
  bool hasSlotNumber() const override { return !isLocationUnknown() && !hasBusAddress() && !isEmbedded(); }
  bool isIdentified() const override { return true; }
  DKey getKey() const override;

  // IKeyReceiver.
  void setKey(KeyHandle key) override { key_ = key; }

  // Reads `fields()` from the cache `owner` holds (its controller's, followed when the controller
  // replaces it); null unbinds.
  void bindCache(const std::unique_ptr<QCache> *owner) { cacheOwner_ = owner; }

protected:
  // The bound controller's fields (the current controller's when unbound or without a cache).
  FamilyFields fields() const { return FamilyFields(cacheOwner_ ? cacheOwner_->get() : nullptr); }

  // The base's text threshold of `hasMinimumFirmware`.
  static constexpr const char *MinimumFirmwareText = "1.50";

private:
  KeyHandle key_;
  const std::unique_ptr<QCache> *cacheOwner_ = nullptr;
};

// The default computation of a current ratio (R, W, T with T != 0).
QCacheRatio defaultCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total);
// The default fit test, `inUse` of the cache being in use.
bool defaultFitsCacheRatio(std::uint16_t read, std::uint16_t write, std::uint16_t total, std::uint16_t inUse);
// The extension limit: below firmware `minimum` a logical drive cannot be extended and `minimum`
// is the release to upgrade to (true with version = minimum); otherwise false with version 0.
bool extensionUpgradeBelow(float firmware, float minimum, float &version);
// The quarter rule: the write share rounded to quarters (a boundary goes up).
QCacheRatio quarterCacheRatio(std::uint16_t write, std::uint16_t total);

#endif
