// The array as far as the controller's numbering, its RAID-level checks, its contexts and its
// capacity use it: its number, its physical (member) drives and its logical drives (in label
// order), the selection generation under which its number is counted, and the space its members
// offer and its logical drives take. The array model completes it.
#ifndef ZRV_ARRAYTOOL_MODEL_ARRAY_H
#define ZRV_ARRAYTOOL_MODEL_ARRAY_H

#include "container.h"
#include "drive_bitmap.h"
#include "error.h"
#include "drives/logical_drive.h"
#include "drives/physical_drive.h"
#include "families/raid_table.h"

#include <memory>

class QArray : public QSignature {
public:
  // No logical drive is offered below this size, whatever the system model allows.
  static constexpr std::uint32_t SmallestOfferedSize = 32640;

  QArray() = default;
  explicit QArray(std::uint8_t number) : number_(number) {}
  // An array found in the controller's configuration: the member drives of `members` and the
  // spares of the lowest-numbered logical drive that names any, copied from the controller's
  // drives; a missing member gives 516, a missing or failed spare 270 naming it. The array takes
  // the lowest free number of the current number source (`NoNumber` while there is none free).
  QArray(std::uint16_t controllerKey, const QDriveBitmap &members, QContainer<QPhysicalDrive> &drives,
         const QLabelledContainer<QLogicalDrive> &logicalDrives, const ControllerRaidTable &table, bool bigDrive);

  std::uint8_t number() const { return number_; }
  std::uint16_t physicalDriveCount() const { return physicalDrives_.count(); }
  std::uint16_t logicalDriveCount() const { return logicalDrives_.count(); }
  std::uint16_t controllerKeyValue() const { return controllerKey_; }
  QContainer<QPhysicalDrive> &physicalDrives() { return physicalDrives_; }
  const QContainer<QPhysicalDrive> &physicalDrives() const { return physicalDrives_; }
  QContainer<QPhysicalDrive> &spareDrives() { return spares_; }
  const QContainer<QPhysicalDrive> &spareDrives() const { return spares_; }
  const QLabelledContainer<QLogicalDrive> &logicalDrives() const { return logicalDrives_; }
  QErrorIterator errors() const { return errors_.errors(); }
  const QErrorList &errorList() const { return errors_; }
  bool isErrorFree() const { return !errors_.hasErrors(); }
  void markSpareFailed(bool failed) {
    if (failed)
      errors_.addCode(ErrSpareFailed);
  }
  // Gives the error, with this array's number added, to each logical drive and member drive.
  void reportErrors(QError focus);
  static constexpr std::int32_t ErrMissingMember = 516, ErrSpareFailed = 270;
  QLabelledContainer<QLogicalDrive> &logicalDrives() { return logicalDrives_; }
  std::uint16_t getGeneration() const { return generation_; }
  void setGeneration(std::uint16_t generation) { generation_ = generation; }

  // The id of the controller made current last (0xFFFF while none is).
  static inline std::uint16_t currentControllerId = 0xFFFF;

  // Capacity. Member figures are recomputed when the member container changed, the used space
  // when the logical-drive container changed, and the free space per member only after
  // `resetFreeSpace` (the configuration rebuild). Identify data is read on the current cache.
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
  std::uint32_t freeSpacePerMember();
  std::uint32_t computeFreeSpacePerMember();
  void resetFreeSpace() { freePerDrive_ = -1; }
  std::uint64_t maximumLogicalDriveSize(std::uint8_t raid, std::uint16_t stripe, std::uint16_t code);
  std::uint64_t usableLogicalDriveSize(std::uint8_t raid, std::uint16_t stripe, std::uint16_t code);
  std::uint64_t rawSpaceOfUsableMaximum(std::uint8_t raid, std::uint16_t stripe, std::uint16_t code);
  bool hasUnusedSpace();
  // Identify offset 4 minus offset 8 of a drive; 0 when offset 8 is the larger.
  static std::uint32_t usableBlocks(const QPhysicalDrive &drive);

private:
  std::uint8_t number_ = QNumberSource::NoNumber;
  std::uint16_t generation_ = 0;
  std::uint16_t controllerKey_ = 0xFFFF;
  QContainer<QPhysicalDrive> physicalDrives_;
  QContainer<QPhysicalDrive> spares_;
  QLabelledContainer<QLogicalDrive> logicalDrives_;
  QErrorList errors_;
  QDriveBitmap memberBitmap_{16, QDriveBitmap::MaxBuses};
  std::uint64_t capacity_ = 0;
  std::uint32_t memberMinimum_ = 0;
  std::int32_t freePerDrive_ = -1;
  std::uint64_t usedCapacity_ = 0;
  bool bigDriveFlag_ = false;
  std::shared_ptr<const ControllerRaidTable> raidTable_;
};

template <> struct ContainerTraits<QArray> {
  static constexpr std::uint16_t Capacity = 64;
  static std::uint16_t number(const QArray &array) { return array.number(); }
};

#endif
