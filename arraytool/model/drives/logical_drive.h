// The storage model's logical drive: a view over the controller's own records of one logical
// drive (configuration, status, boot sector, access list), read and written through data atoms on
// the current cache. The object keeps the drive's number, its context, a copy of the controller's
// RAID table, the figures that are costly to compute (size, space per drive, total space and the
// fitted geometry), its errors, its summary (how the drive stands on the controller) and at most
// one aspect.
//
// The number is counted in the current logical-drive number source for as long as the drive (or
// a copy of it) lives, under the generation in which it was counted. Every operation that touches
// command data expects the drive's controller to be current.
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVES_LOGICAL_DRIVE_H
#define ZRV_ARRAYTOOL_MODEL_DRIVES_LOGICAL_DRIVE_H

#include "model/commands/container.h"
#include "model/commands/context_capsule.h"
#include "model/commands/drive_bitmap.h"
#include "drives/geometry.h"
#include "drives/number_source.h"
#include "model/commands/error.h"
#include "families/raid_table.h"
#include "ports/identity_key.h"
#include "model/commands/reference_count.h"
#include "rules/logical_drive_attribute_map.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <memory>

class AccessControlList;
class LogicalDriveExtensionAspect;
class LogicalDriveRaidAndStripeSizeMigrationAspect;
class ModifyLogicalDriveAspect;
class QArray;
class QLogicalDriveSummary;

// The drive maps of a logical drive, each a bitmap shaped for the controller.
class ILogicalDriveMap {
public:
  virtual QDriveBitmap getDataDrives() const = 0;
  virtual void setDataDrives(const QDriveBitmap &map) = 0;
  virtual QDriveBitmap getSummaryDataDrives() const = 0;
  virtual QDriveBitmap getFailedDrives() const = 0;
  virtual QDriveBitmap getSpareDrives() const = 0;
  virtual void setSpareDrives(const QDriveBitmap &map) = 0;
  virtual QDriveBitmap getStatusDriveMap2() const = 0;
  virtual void setStatusDriveMap2(const QDriveBitmap &map) = 0;
  virtual QDriveBitmap createEmptyDriveMap() const = 0;
  virtual ~ILogicalDriveMap() = default;

  // The same maps under their interface names: members, members as saved, the status map, spares,
  // active spares (changed in the cached status copy only) and an empty map.
  QDriveBitmap getDataDriveMap() const { return getDataDrives(); }
  void setDataDriveMap(const QDriveBitmap &map) { setDataDrives(map); }
  QDriveBitmap getSummaryDriveMap() const { return getSummaryDataDrives(); }
  QDriveBitmap getStatusDriveMap() const { return getFailedDrives(); }
  QDriveBitmap getSpareDriveMap() const { return getSpareDrives(); }
  void setSpareDriveMap(const QDriveBitmap &map) { setSpareDrives(map); }
  QDriveBitmap getActiveSpareDriveMap() const { return getStatusDriveMap2(); }
  void setActiveSpareDriveMap(const QDriveBitmap &map) { setStatusDriveMap2(map); }
  QDriveBitmap getEmptyDriveMap() const { return createEmptyDriveMap(); }
};

// Error codes a logical drive records.
namespace lderror {
constexpr std::int32_t Failed = 271, InterimRecovery = 272, WrongDriveReplaced = 273;
constexpr std::int32_t Misconnected = 300, NoMoreLogicalDrives = 283;
constexpr std::int32_t ReadyExpand = 775, ReadyRecovery = 776, Expanding = 777, Rebuilding = 778;
constexpr std::int32_t NotAvailable = 779, ParityNotInitialised = 785, BigLogicalDrive = 789;
} // namespace lderror

// The error each status byte below 13 records (0: none).
extern const std::int32_t kLogicalDriveStatusErrors[13];
// Replication status bytes of resource volumes and their errors.
struct ReplicationStatusRow {
  std::uint8_t status;
  std::int32_t error;
};
extern const ReplicationStatusRow kReplicationStatusErrors[5];
// Status codes 1, 2, 6, 7 and 11: the drive's data cannot be read.
bool isReadableStatus(std::uint8_t status);

// The configuration defaults `apply` writes: bytes 84, 85 and the two fields of byte 86.
struct LogicalDriveConfigurationDefaults {
  std::uint8_t byte84 = 0, byte85 = 0, byte86Low = 1, byte86High = 0;
};

class QLogicalDrive : public QSignature, public ILogicalDriveMap, public virtual ContextReceiver<QArray> {
public:
  static constexpr std::uint8_t NoNumber = QNumberSource::NoNumber;
  static constexpr std::uint32_t LargestClassicSize = 1052819775u;
  static inline const LogicalDriveConfigurationDefaults configurationDefaults{};
  // The id of the controller made current last (0xFFFF while none is).
  static inline std::uint16_t currentControllerId = 0xFFFF;

  // An empty drive without a number, context or cache (a container's placeholder).
  QLogicalDrive();
  // A new drive: takes the lowest free number of the current number source.
  QLogicalDrive(const ContextCapsule &context, const DKey &controllerKey, const ControllerRaidTable &raidTable,
                bool largeDrives);
  // The drive the controller holds under `number`.
  QLogicalDrive(const ContextCapsule &context, const DKey &controllerKey, const ControllerRaidTable &raidTable,
                std::uint8_t number, bool largeDrives, bool transformable);
  QLogicalDrive(const QLogicalDrive &other);
  QLogicalDrive &operator=(const QLogicalDrive &other);
  ~QLogicalDrive() override;

  bool isValid() const override;
  void setContext(const ContextCapsule &context) override;

  // Identity.
  std::uint8_t getNumber() const { return number_; }
  const QLogicalDrive &getNumber(std::uint8_t &out) const;
  DKey getControllerKey() const { return controllerKey_; }
  std::uint16_t getControllerKeyValue() const { return controllerKey_; }
  const QLogicalDrive &isConfigured(bool &out) const;
  bool isConfigured() const { return configured_; }
  bool isNew() const { return !configured_; }
  bool isDirty() const { return dirty_; }
  bool isTransformable() const { return transformable_; }
  bool isSameDrive(const QLogicalDrive &other) const;
  bool operator==(const QLogicalDrive &other) const { return isSameDrive(other); }
  std::unique_ptr<ContextCapsule> getContext() const;
  const ContextCapsule *context() const { return context_.get(); }
  QCache *cache() const { return cache_; }
  std::uint16_t getGeneration() const { return generation_; }
  void setGeneration(std::uint16_t generation) { generation_ = generation; }
  const ControllerRaidTable &raidTable() const { return *raidTable_; }

  // Points a logical-drive atom at this drive (its cache, then its number); reads nothing.
  template <class Atom> const QLogicalDrive &bind(Atom &atom) const {
    atom.setCache(cache_);
    atom.setLogicalDrive(number_);
    return *this;
  }
  const QLogicalDrive &bind(ldfield::Identifier &atom) const {
    atom = ldfield::Identifier(number_, cache_);
    return *this;
  }

  bool checkNumberAvailable(QError &error) const;
  static void setNumberSource(QLogicalDriveNumberSource *source) { setCurrentLogicalDriveNumberSource(source); }
  static void clearNumberSource() { setCurrentLogicalDriveNumberSource(nullptr); }

  // Configuration values.
  const QLogicalDrive &getFaultTolerance(std::uint8_t &out) const;
  std::uint8_t getFaultTolerance() const;
  void setFaultTolerance(std::uint8_t level);
  const QLogicalDrive &getStripeSize(std::uint16_t &out) const;
  std::uint16_t getStripeSize() const;
  void setStripeSize(std::uint16_t sectors);
  const QLogicalDrive &getSystemModelCode(std::uint16_t &out) const;
  std::uint16_t getSystemModelCode() const;
  void setSystemModelCode(std::uint16_t code);
  const QLogicalDrive &isRaid1Plus0(bool &out) const;
  std::uint16_t getMemberCount() const;
  std::uint32_t getStartOffset() const;
  std::uint32_t getIdentifier() const;
  std::uint8_t getVolumeType() const;
  std::uint8_t getSourceDrive() const;

  // Figures; each brings stale figures up to date first.
  const QLogicalDrive &getSize(std::uint32_t &out) const;
  std::uint32_t getSize() const;
  std::uint64_t getSize64() const;
  const QLogicalDrive &getSpacePerDrive(std::uint32_t &out) const;
  std::uint32_t getSpacePerDrive() const;
  const QLogicalDrive &getTotalSpace(std::uint64_t &out) const;
  std::uint64_t getTotalSpace() const;
  std::uint64_t getRequestedSize() const { return requested_; }
  void setRequestedSize(std::uint32_t sectors);
  const QLogicalDrive &getHeads(std::uint8_t &out) const;
  const QLogicalDrive &getSectors(std::uint8_t &out) const;
  const QLogicalDrive &getCylinders(std::uint16_t &out) const;
  std::uint8_t getHeads() const;
  std::uint8_t getSectors() const;
  std::uint16_t getCylinders() const;
  const DriveParameterRecord &getGeometry() const;
  bool areFiguresValid() const { return figuresValid_; }

  // Sizing.
  void fitSize(std::uint32_t requested);
  void computeFigures(std::uint32_t requested);
  void writeSizeFields();
  std::uint64_t getMaximumSize() const;
  static std::uint32_t computeSpacePerDrive(std::uint8_t level, std::uint16_t stripe, std::uint32_t size,
                                            const QDriveBitmap &members);
  static std::uint32_t fitSizeForModel(std::uint16_t code, std::uint32_t requested);
  static std::uint64_t computeTotalSpace(std::uint8_t level, std::uint16_t stripe, std::uint32_t requested,
                                         const QDriveBitmap &members, std::uint16_t code);

  // Cache.
  const QLogicalDrive &isCacheEnabled(bool &out) const;
  bool isCacheEnabled() const;
  void setCacheEnabled(bool enable);

  // Status and contents.
  bool isReadable() const;
  bool isStatusUsable() const { return isReadable(); }
  const QLogicalDrive &hasBootSignature(bool &out) const;
  const QLogicalDrive &hasPartitions(std::uint16_t &out) const;
  const QLogicalDrive &hasZuzoSectors(bool &out) const;
  bool passesParityCheck() const;
  QErrorIterator getErrors() const { return errors_.errors(); }
  const QErrorList &errorList() const { return errors_; }
  bool hasErrors() const { return errors_.hasErrors(); }
  void addFocusToErrors(QError focus);

  // ILogicalDriveMap.
  QDriveBitmap getDataDrives() const override;
  void setDataDrives(const QDriveBitmap &map) override;
  QDriveBitmap getSummaryDataDrives() const override;
  QDriveBitmap getFailedDrives() const override;
  QDriveBitmap getSpareDrives() const override;
  void setSpareDrives(const QDriveBitmap &map) override;
  QDriveBitmap getStatusDriveMap2() const override;
  void setStatusDriveMap2(const QDriveBitmap &map) override;
  QDriveBitmap createEmptyDriveMap() const override;

  // Access control.
  bool supportsAccessControl() const;

  // The save and transformation checks on the drive's own context.
  bool checkSave(QError &error) const;
  bool checkTransformation(QError &error) const;
  std::unique_ptr<AccessControlList> getAccessControlList() const;

  // The aspect slot: a new aspect replaces the held one, which lives on while handles to it do.
  template <class A> ReferenceCountHandle<A> holdAspect(A *aspect) { return aspect_.hold(aspect); }
  bool isAspectInUse() const { return aspect_.inUse(); }
  void dropAspect() { aspect_.reset(); }
  // New aspects over the drive's context, each replacing the held one, and the checks of whether
  // the drive may be extended, migrated or modified (aspects/logical_drive_aspects.cpp).
  ReferenceCountHandle<LogicalDriveExtensionAspect> getExtensionAspect();
  ReferenceCountHandle<LogicalDriveRaidAndStripeSizeMigrationAspect> getMigrationAspect();
  ReferenceCountHandle<ModifyLogicalDriveAspect> getModifyAspect();
  bool checkExtension(QError &error) const;
  bool checkMigration(QError &error) const;
  bool checkModify(QError &error) const;

  void blinkDrives(std::uint8_t duration) const;

  // Summary and changes.
  const QLogicalDriveSummary &summary() const { return *summary_; }
  QLogicalDriveSummary &summary() { return *summary_; }
  std::uint16_t getSavedStripeSize() const;
  std::uint8_t getSavedFaultTolerance() const;
  std::uint32_t getSavedSpacePerDrive() const;
  std::uint32_t getSavedStartOffset() const;
  std::uint8_t getSavedHeads() const;
  std::uint8_t getSavedSectors() const;
  std::uint16_t getSavedCylinders() const;
  QDriveBitmap getSavedDataDrives() const;
  ACLEntriesData getSavedAclEntries() const;
  std::uint8_t getSavedAclFlag() const;
  std::uint32_t getSavedCapacity() const;
  bool isSizeChanged() const;
  void getChangeState(int &out);
  bool isChanged();
  bool needsRecreate();
  bool needsTransform();

  // Writes the derived fields of the configuration record before it is sent.
  void apply();

private:
  template <class Atom> Atom field() const { return Atom(number_, cache_); }
  void adoptContext(const ContextCapsule &context);
  void registerWithContext();
  void countNumber();
  void releaseNumber();
  void ensureFigures() const;
  void markStale() { figuresValid_ = false; }
  void writeMap(const QDriveBitmap &map, std::uint16_t wordOffset, std::uint16_t longOffset, bool status);
  void copyFrom(const QLogicalDrive &other);
  void readFromController();

  QErrorList *errorHolder_ = &errors_;
  QCache *cache_ = nullptr;
  std::uint8_t number_ = NoNumber;
  bool configured_ = false;
  bool dirty_ = false;
  std::uint64_t requested_ = 0;
  mutable std::uint64_t size_ = 0;
  mutable std::uint64_t totalSpace_ = 0;
  mutable std::uint64_t spacePerDrive_ = 0;
  mutable bool figuresValid_ = false;
  mutable DriveParameterRecord geometry_;
  std::unique_ptr<QLogicalDriveSummary> summary_;
  DKey controllerKey_ = DKey::None;
  std::uint16_t generation_ = 0;
  QErrorList errors_;
  std::unique_ptr<ControllerRaidTable> raidTable_;
  std::unique_ptr<ContextCapsule> context_;
  bool largeDrives_ = false;
  bool transformable_ = false;
  AspectSlot aspect_;
};

template <> struct ContainerTraits<QLogicalDrive> {
  static constexpr std::uint16_t Capacity = 32;
  static std::uint16_t number(const QLogicalDrive &drive) { return drive.getNumber(); }
};

#endif
