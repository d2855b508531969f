// One array of a controller: its member physical drives, the spares assigned to it and the logical
// drives built on it, with the errors found while it was built.
//
// Arrays are built from the controller's configuration (the logical drives that share one drive
// map) or made empty by a configuration operation. Each array reaches its controller, cache and
// itself through its own copy of the controller's path context.
//
// Numbering: an array takes the lowest free number of the current array number source and holds
// it for as long as it (or a copy) lives; copies count the number again, assignment moves the
// count, and destruction releases it, each only under the generation that counted it, so a
// controller made current afresh is never disturbed by counts of an older generation. A source
// with no free number gives 238, which no container takes.
//
// Capacity: member figures are recomputed when the member container changed, the used space when
// the logical-drive container changed, and the free space per member only after a rebuild of the
// configuration. Identify data is read on the current cache.
#ifndef ZRV_ARRAYTOOL_MODEL_ARRAY_H
#define ZRV_ARRAYTOOL_MODEL_ARRAY_H

#include "model/commands/container.h"
#include "model/commands/context_capsule.h"
#include "model/commands/drive_bitmap.h"
#include "model/commands/error.h"
#include "drives/logical_drive.h"
#include "drives/physical_drive.h"
#include "families/raid_table.h"
#include "model/commands/reference_count.h"

#include <list>
#include <memory>

class CreateLogicalDriveAspect;
class ArrayRaidAndStripeSizeMigrationAspect;
class PortAspect;
class QArraySummary;
class QCache;
class QScsiController;
namespace Glue {
class Focus;
}

// The member drives of an array, as a bitmap of the controller's shape.
class IArrayMap {
public:
  virtual QDriveBitmap memberDrives() = 0;
  virtual QDriveBitmap emptyDriveBitmap() const = 0;
  virtual ~IArrayMap() = default;
};

class QArray : public QSignature, public IArrayMap, public ContextReceiver<QScsiController> {
public:
  // No logical drive is offered below this size, whatever the system model allows.
  static constexpr std::uint32_t SmallestOfferedSize = 32640;
  static constexpr std::int32_t ErrMissingMember = 516, ErrSpareFailed = 270, ErrTooManyArrays = 264;
  static constexpr std::int32_t ErrMemberMisconnected = 300, ErrSpareMisconnected = 301;
  static constexpr std::int32_t ErrNoMoreLogicalDrives = 283;
  static constexpr std::uint16_t MaximumSizeModel = 0xFD00;

  // An array without context or cache (a placeholder; tests fill its containers by hand).
  QArray();
  explicit QArray(std::uint8_t number);
  // A new empty array of a controller: takes the lowest free number of the current source.
  QArray(const ContextCapsule &context, std::uint16_t controllerKey, const ControllerRaidTable &table, bool bigDrive);
  // An array found in the controller's configuration: the member drives of `members` and the
  // spares of the lowest-numbered logical drive that names any, copied from the controller's
  // drives; a missing member gives 516, a missing or failed spare 270 naming it; members on a port
  // the controller does not support give 300, such spares 301.
  QArray(const ContextCapsule &context, std::uint16_t controllerKey, const QDriveBitmap &members,
         QContainer<QPhysicalDrive> &drives, const QLabelledContainer<QLogicalDrive> &logicalDrives,
         const ControllerRaidTable &table, bool bigDrive);
  QArray(const QArray &other);
  QArray &operator=(const QArray &other);
  ~QArray() override;

  bool isValid() const override;
  // Equal when number, key, member map, big-drive flag and spares agree (logical drives are not
  // compared).
  bool operator==(QArray &other);
  bool operator!=(QArray &other) { return !(*this == other); }

  // IArrayMap.
  QDriveBitmap memberDrives() override;
  QDriveBitmap emptyDriveBitmap() const override;
  // Takes a copy of the context, points it at this array and hands it to the drives.
  void setContext(const ContextCapsule &context) override;
  void receiveContext(const ContextCapsule &context) { setContext(context); }
  const ContextCapsule *context() const { return context_.get(); }
  QCache *cache() const { return cache_; }

  // Queries.
  std::uint8_t number() const { return number_; }
  const QArray &number(std::uint16_t &out) const;
  DKey controllerKey() const { return DKey(controllerKey_); }
  std::uint16_t controllerKeyValue() const { return controllerKey_; }
  std::uint16_t physicalDriveCount() const { return physicalDrives_.count(); }
  std::uint16_t logicalDriveCount() const { return logicalDrives_.count(); }
  const QArray &hasMoreThanThreeDrives(std::uint8_t &out) const;
  std::uint64_t maxLogicalDriveSize();
  std::uint64_t minimumSize() const;
  const QArray &hasLogicalDriveWithPartitions(std::uint16_t &out) const;
  const QArray &hasLogicalDriveWithZuzoSectors(std::uint8_t &out) const;
  const QArray &hasDrivesOutsideFirstLogicalDrive(std::uint8_t &out);
  QErrorIterator errors() const { return errors_.errors(); }
  const QErrorList &errorList() const { return errors_; }
  bool isErrorFree() const { return !errors_.hasErrors(); }
  void markSpareFailed(bool failed) {
    if (failed)
      errors_.addCode(ErrSpareFailed);
  }
  // A new logical drive of this array (not inserted).
  QLogicalDrive newLogicalDrive() const;
  // 283 with this array and controller when 32 logical-drive numbers are in use.
  bool canAddLogicalDrive(QError &error) const;
  // 264 when the current array number source counts more than 31 numbers in use.
  static bool canCreateArray(QError &error);
  static int drivesPerBus(const ContextCapsule &context);
  std::uint16_t getGeneration() const { return generation_; }
  void setGeneration(std::uint16_t generation) { generation_ = generation; }
  bool getBigDriveFlag() const { return bigDriveFlag_; }
  const ControllerRaidTable *raidTable() const { return raidTable_.get(); }

  // Drives.
  QContainer<QPhysicalDrive> &physicalDrives() { return physicalDrives_; }
  const QContainer<QPhysicalDrive> &physicalDrives() const { return physicalDrives_; }
  QContainer<QPhysicalDrive> &spareDrives() { return spares_; }
  const QContainer<QPhysicalDrive> &spareDrives() const { return spares_; }
  bool hasSpares() const { return spares_.count() != 0; }
  // Removes the spares that an error names (by its physical-drive numbers); true when one went.
  bool removeSparesNamedBy(const QError &error);
  QLabelledContainer<QLogicalDrive> &logicalDrives() { return logicalDrives_; }
  const QLabelledContainer<QLogicalDrive> &logicalDrives() const { return logicalDrives_; }
  // Puts the logical drives into the given label order (numbers the array does not hold are
  // skipped; drives not named keep their place after the named ones).
  void orderLogicalDrives(const std::vector<std::uint8_t> &order);
  void checkPorts();

  // The aspect slot (one creation or migration aspect at a time): a new aspect replaces the held
  // one, which lives on while handles to it do.
  template <class A> ReferenceCountHandle<A> holdAspect(A *aspect) { return aspect_.hold(aspect); }
  bool isAspectInUse() const { return aspect_.inUse(); }
  void dropAspect() { aspect_.reset(); }
  // The creation aspect over this array's context, held in the aspect slot; and the creation
  // precheck on that context (283, 299, 1047), with its controller current for the check.
  ReferenceCountHandle<CreateLogicalDriveAspect> createLogicalDriveAspect();
  bool canCreateLogicalDrive(QError &error) const;

  // The migration aspect over the array's context (it replaces the held aspect) and the array's
  // checks (aspects/array_aspects.cpp). The forwarded checks make the context's controller current
  // and restore the previous one; the others read the array's own objects.
  ReferenceCountHandle<ArrayRaidAndStripeSizeMigrationAspect> migrationAspect();
  // The ports of the array's member drives among the controller's supported ports.
  ReferenceCountHandle<PortAspect> portAspect();
  bool canMigrate(QError &error);
  bool canExpand(QError &error);
  // A member, or else a spare, holds 274, or else the array itself holds 300.
  bool hasFailedDrive() const;
  // A logical drive holds 777 or 775 (expanding), or 776 or 778 (recovering).
  bool hasExpandingLogicalDrive() const;
  bool hasRecoveringLogicalDrive() const;
  // The array has spares that nothing needs now: no failed member, no expanding or recovering
  // logical drive.
  bool sparesIdle() const;

  // The id of the controller made current last (0xFFFF while none is).
  static inline std::uint16_t currentControllerId = 0xFFFF;

  // Capacity.
  void setBigDriveFlag(bool on) { bigDriveFlag_ = on; }
  void setRaidTable(const ControllerRaidTable &table) { raidTable_.reset(table.clone()); }
  void refreshMembers();
  void rebuildMemberBitmap();
  void computeCapacity();
  void refreshUsedSpace();
  const QDriveBitmap &memberBitmap() const { return memberBitmap_; }
  std::uint64_t capacity() { return refreshMembers(), capacity_; }
  std::uint32_t memberMinimum() { return refreshMembers(), memberMinimum_; }
  std::uint64_t usedCapacity() { return refreshUsedSpace(), usedCapacity_; }
  std::uint64_t unusedSpace();
  std::uint64_t unusedCapacity() { return unusedSpace(); }
  std::uint32_t freeSpacePerMember();
  std::uint32_t computeFreeSpacePerMember();
  void resetFreeSpace() { freePerDrive_ = -1; }
  std::uint64_t maximumLogicalDriveSize(std::uint8_t raid, std::uint16_t stripe, std::uint16_t code);
  std::uint64_t usableLogicalDriveSize(std::uint8_t raid, std::uint16_t stripe, std::uint16_t code);
  std::uint64_t rawSpaceOfUsableMaximum(std::uint8_t raid, std::uint16_t stripe, std::uint16_t code);
  bool hasUnusedSpace();
  // Identify offset 4 minus offset 8 of a drive; 0 when offset 8 is the larger.
  static std::uint32_t usableBlocks(const QPhysicalDrive &drive);

  // Configuration rebuild: drive roles, drive and spare maps, member and redundancy counts and
  // start offsets of the logical drives, laid out one after the other. After an edit the
  // configured drives are laid out again (and the new ones when the maps changed); on a load only
  // the drive roles are set: the logical drives stay as the controller reports them, so that a
  // stored layout's faults (an overlap, a drive missing from a map) are seen as they are and a
  // save never moves a drive that nobody changed.
  enum class Relayout { AfterEdit, OnLoad };
  void rebuildConfiguration(Relayout mode = Relayout::AfterEdit);
  // 0: no new first logical drive, or its recorded members match; 1: `members` (the array's own
  // members when empty) holds drives the recorded set lacks; 2: the recorded set holds drives
  // `members` lacks.
  int compareMemberSets(QDriveBitmap members);
  // Adds this array's number to the focus and merges it into the errors of the array, its member
  // drives (with their numbers) and its logical drives (with theirs).
  void tagErrors(QError focus);
  void reportErrors(QError focus) { tagErrors(focus); }
  void blinkDrives(std::uint32_t duration);
  Glue::Focus focus() const;
  // Change kinds since the array was built: 1 no members, 2 members or spares changed, 3 a logical
  // drive deleted, 4 a logical drive modified.
  void collectChanges(std::list<int> &kinds);
  QArraySummary *summary() const { return summary_.get(); }

private:
  void takeNumber();
  void releaseNumber();
  void adoptContext(const ContextCapsule &context);
  void pointContextHere();
  void handContextToDrives();
  void loadMembers(const QDriveBitmap &members, QContainer<QPhysicalDrive> &drives);
  void loadSpares(QContainer<QPhysicalDrive> &drives, const QLabelledContainer<QLogicalDrive> &logicalDrives);
  void copyCommon(const QArray &other);
  QLogicalDrive *firstLogicalDrive();

  std::uint8_t number_ = QNumberSource::NoNumber;
  std::uint16_t generation_ = 0;
  std::uint16_t controllerKey_ = 0xFFFF;
  QContainer<QPhysicalDrive> physicalDrives_;
  QContainer<QPhysicalDrive> spares_;
  QLabelledContainer<QLogicalDrive> logicalDrives_;
  QErrorList errors_;
  QCache *cache_ = nullptr;
  QDriveBitmap memberBitmap_{16, QDriveBitmap::MaxBuses};
  std::uint64_t capacity_ = 0;
  std::uint32_t memberMinimum_ = 0;
  std::int32_t freePerDrive_ = -1;
  std::uint64_t usedCapacity_ = 0;
  std::shared_ptr<const ControllerRaidTable> raidTable_;
  std::unique_ptr<ContextCapsule> context_;
  AspectSlot aspect_;
  bool bigDriveFlag_ = false;
  std::unique_ptr<QArraySummary> summary_;
};

template <> struct ContainerTraits<QArray> {
  static constexpr std::uint16_t Capacity = 64;
  static std::uint16_t number(const QArray &array) { return array.number(); }
};

#endif
