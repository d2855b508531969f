// Yes/no tests of model objects that services use to decide what a page offers: small function
// objects with one operation, test(object) -> bool, handed to a search over a container or called
// directly. Stateless tests look only at their argument; bound tests keep a pointer to the array
// they need besides it (none here yet). A test never passes on why it answered false.
#ifndef ZRV_ARRAYTOOL_SERVICES_CAPABILITY_TESTS_H
#define ZRV_ARRAYTOOL_SERVICES_CAPABILITY_TESTS_H

#include <cstdint>
#include <memory>

class QArray;
class QLogicalDrive;
class QPhysicalDrive;
class QScsiController;

namespace Service::Capability {

// Physical drives.
struct IsUnassigned {
  bool test(const QPhysicalDrive &drive) const;
};
struct IsSpare {
  bool test(const QPhysicalDrive &drive) const;
};
struct IsInUse {
  bool test(const QPhysicalDrive &drive) const;
};
// Its error list holds 274.
struct IsFailed {
  bool test(const QPhysicalDrive &drive) const;
};
// Unassigned and not failed.
struct IsUsable {
  bool test(const QPhysicalDrive &drive) const;
};

// Logical drives.
struct IsExpanding { // 777
  bool test(const QLogicalDrive &drive) const;
};
struct IsQueuedForExpansion { // 775
  bool test(const QLogicalDrive &drive) const;
};
struct IsRebuilding { // 778
  bool test(const QLogicalDrive &drive) const;
};
struct IsQueuedForRebuilding { // 776
  bool test(const QLogicalDrive &drive) const;
};
struct IsConfigured {
  bool test(const QLogicalDrive &drive) const;
};
struct IsRaid0 {
  bool test(const QLogicalDrive &drive) const;
};
struct IsRaid1 {
  bool test(const QLogicalDrive &drive) const;
};

// Arrays.
struct HasDrives {
  bool test(QArray &array) const;
};
struct HasMoreThanOneDrive {
  bool test(QArray &array) const;
};
struct HasLogicalDrives {
  bool test(QArray &array) const;
};
struct HasRaid1Drive {
  bool test(QArray &array) const;
};
struct HasConfiguredDrive {
  bool test(QArray &array) const;
};
// A drive of its physical-drive container is failed.
struct HasFailedDrive {
  bool test(QArray &array) const;
};
// No logical drives or one that is not RAID 0, and none expanding, queued for expansion,
// rebuilding or queued for rebuilding.
struct IsSpareCapable {
  bool test(QArray &array) const;
};
// Has drives; when the array reports a failed drive none of its container's drives is failed; and
// no logical drive is transforming or rebuilding (or queued for either).
struct MayBeReconfigured {
  bool test(QArray &array) const;
};

// Controllers.
struct HasConfiguredArrays {
  bool test(QScsiController &controller) const;
};
// The flag of the controller's last refresh.
struct ControllerHasLogicalDrives {
  bool test(const QScsiController &controller) const;
};

// ---- Tests that ask the model's checks. Each makes its own scratch error and drops it. ----

// Physical drives, bound to an array.
// The drive's identify size (32-bit block count) is not below the smallest of the array's drives,
// taken once when the test is made (with the array's controller current).
class IsAtLeastAsLarge {
public:
  explicit IsAtLeastAsLarge(const QArray &array);
  bool test(const QPhysicalDrive &drive) const;
  std::uint32_t smallest() const { return smallest_; }

private:
  std::uint32_t smallest_ = 0;
};
// Not failed, at least as large, and unassigned or already a spare.
class IsSpareForArray {
public:
  explicit IsSpareForArray(const QArray &array) : large_(array) {}
  bool test(const QPhysicalDrive &drive) const;

private:
  IsAtLeastAsLarge large_;
};

// Logical drives. Drives are read with their controller current.
struct IsMigrationPossible {
  bool test(const QLogicalDrive &drive) const;
};
struct IsExtensionPossible {
  bool test(const QLogicalDrive &drive) const;
};
// The modification check and the transformation check both pass.
struct IsTransformationPossible {
  bool test(const QLogicalDrive &drive) const;
};
// The drive's controller supports either version of per-host access control.
struct IsAccessControlPossible {
  bool test(const QLogicalDrive &drive) const;
};
// The summary, brought up to date first, marks the drive for recreation (its data is lost).
struct HasDataLoss {
  bool test(QLogicalDrive &drive) const;
};
struct HasPartitions {
  bool test(const QLogicalDrive &drive) const;
};
struct HasZuzoSectors {
  bool test(const QLogicalDrive &drive) const;
};
// The modify aspect's first flag (the drive cache can be switched) and, after the modification
// check, its second (per-host access control supported). Both replace the drive's held aspect.
struct ModifyFlag1 {
  bool test(QLogicalDrive &drive) const;
};
struct ModifyFlag2 {
  bool test(QLogicalDrive &drive) const;
};
// Bound to a controller: the save rule (a new drive's configuration check) and the modification
// check, with that controller current.
class MayBeCreatedHere {
public:
  explicit MayBeCreatedHere(QScsiController &controller) : controller_(&controller) {}
  bool test(const QLogicalDrive &drive) const;

private:
  QScsiController *controller_;
};
class MayBeModified {
public:
  explicit MayBeModified(QScsiController &controller) : controller_(&controller) {}
  bool test(const QLogicalDrive &drive) const;

private:
  QScsiController *controller_;
};

// Arrays.
struct PassesArrayCheck { // the expansion check
  bool test(QArray &array) const;
};
struct PassesArrayCheck2 { // the migration check
  bool test(QArray &array) const;
};
struct HasDataLossDrive {
  bool test(QArray &array) const;
};
struct HasBootableDrive {
  bool test(const QArray &array) const;
};
struct HasZuzoDrive {
  bool test(const QArray &array) const;
};
// The second form of the failed-drive search: members in the order of the drive set's iterators,
// then the spares.
struct HasFailedDriveInSet {
  bool test(const QArray &array) const;
};
// The migration check passes and a creation aspect over the array offers a source volume.
struct IsSourceVolumePossible {
  bool test(QArray &array) const;
};

// Controllers.
struct HasAccessControl { // either version
  bool test(const QScsiController &controller) const;
};
struct HasAccessControl1 {
  bool test(const QScsiController &controller) const;
};
struct HasAccessControl2 {
  bool test(const QScsiController &controller) const;
};
// The controller's state record, refreshed first, marks logical drives for recreation.
struct ControllerHasDataLoss {
  bool test(const QScsiController &controller) const;
};
struct HasValidPartition {
  bool test(QScsiController &controller) const;
};
struct ControllerHasZuzoSectors {
  bool test(QScsiController &controller) const;
};
// A usable drive, fewer than 32 arrays in use (264) and a free logical-drive number (283).
struct IsNewArrayPossible {
  bool test(QScsiController &controller) const;
};
// An array exists and a logical drive may be created in one of them.
struct HasArraysToConfigure {
  bool test(QScsiController &controller) const;
};
struct IsLogicalDriveCreationPossible {
  bool test(QScsiController &controller) const;
};

// ---- Snapshot tests: a private copy of the controller, never the working copy. ----
class ControllerSnapshot {
public:
  explicit ControllerSnapshot(const QScsiController &controller);
  ~ControllerSnapshot();
  ControllerSnapshot(const ControllerSnapshot &) = delete;
  ControllerSnapshot &operator=(const ControllerSnapshot &) = delete;
  QScsiController &controller() const { return *copy_; }

private:
  std::unique_ptr<QScsiController> copy_;
};

// Whether a spare may be added to an array (of the working copy): no failed drive, more than one
// drive, spare management supported (or no drives), a drive of the controller fit to be its spare,
// and the array spare-capable. The test only reads the controller, so it reads the controller
// itself: a private copy would answer the same, at the price of a whole controller per test (the
// configuration view asks once per array).
class CanAddSpare {
public:
  explicit CanAddSpare(QScsiController &controller) : controller_(controller) {}
  bool test(QArray &array) const;

private:
  QScsiController &controller_;
};

// Bound to an array number: whether dropping a drive from that array loses its logical drives.
// Each call edits a further copy of the snapshot, which it destroys.
class DropLosesLogicalDrives {
public:
  DropLosesLogicalDrives(const QScsiController &controller, std::uint8_t arrayNumber)
      : snapshot_(controller), arrayNumber_(arrayNumber) {}
  bool test(const QPhysicalDrive &drive) const;

private:
  ControllerSnapshot snapshot_;
  std::uint8_t arrayNumber_;
};

} // namespace Service::Capability

#endif
