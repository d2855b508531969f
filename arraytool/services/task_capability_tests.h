// The yes/no tests the task and settings services ask of controllers, arrays and logical drives
// before they offer a task or list an object: each wraps one model check, makes the object's
// controller current where the model reads controller data, and drops the check's error.
//
// The add-spare test is a snapshot test: it keeps its own copy of the controller (made once, when
// the test object is made) and never changes the working copy.
#ifndef ZRV_ARRAYTOOL_SERVICES_TASK_CAPABILITY_TESTS_H
#define ZRV_ARRAYTOOL_SERVICES_TASK_CAPABILITY_TESTS_H

#include <memory>

class QArray;
class QLogicalDrive;
class QPhysicalDrive;
class QScsiController;

namespace Service::Capability {

// Controllers.
// A physical drive is usable for a new array, another array number and another logical-drive
// number are free (264, 283).
struct NewArrayPossible {
  bool test(QScsiController &controller) const;
};
// A usable physical drive exists or, failing that, some array without a failed drive has free
// space; a logical-drive number is free; and no array has a failed drive.
struct LogicalDriveCreationPossible {
  bool test(QScsiController &controller) const;
};
// No logical drive of the controller is online to the operating system.
struct ClearConfigurationPossible {
  bool test(QScsiController &controller) const;
};
// The controller's state record, refreshed first, marks a logical drive deleted or recreated.
struct ControllerHasDataLoss {
  bool test(QScsiController &controller) const;
};
// Some array holds a logical drive with a bootable partition / with ZUZO sectors.
struct ControllerHasValidPartition {
  bool test(QScsiController &controller) const;
};
struct ControllerHasZuzoSectors {
  bool test(QScsiController &controller) const;
};
struct SupportsVlp1 {
  bool test(const QScsiController &controller) const;
};
struct SupportsVlp2 {
  bool test(const QScsiController &controller) const;
};
struct SupportsSpareManagement {
  bool test(const QScsiController &controller) const;
};

// Arrays.
// A new logical drive fits on the array (283, 299, 1047).
struct NewLogicalDrivePossible {
  bool test(QArray &array) const;
};
// A new logical drive fits and its creation aspect offers at least one source volume.
struct ResourceVolumePossible {
  bool test(QArray &array) const;
};
struct ExpansionPossible {
  bool test(QArray &array) const;
};
// The array's spares are idle: it has spares, no failed member, nothing transforming or recovering.
struct SpareDropPossible {
  bool test(QArray &array) const;
};
// The controller allows deleting the array (no logical drive online, none the source of a new
// resource volume elsewhere).
struct ArrayDeletePossible {
  bool test(QArray &array) const;
};
// The array reports no failed drive.
struct HasNoFaults {
  bool test(QArray &array) const;
};

// On a private copy of the controller made with the test: the array (found in the copy by its
// number) has no failed drive and more than one member, the copy supports spare management or the
// array has no members, a drive of the copy can be its spare (not failed, at least as large as
// its smallest member, unassigned or already a spare) and the array is spare-capable.
class AddSpareSnapshot {
public:
  explicit AddSpareSnapshot(QScsiController &controller);
  ~AddSpareSnapshot();
  AddSpareSnapshot(const AddSpareSnapshot &) = delete;
  AddSpareSnapshot &operator=(const AddSpareSnapshot &) = delete;
  bool test(const QArray &array) const;

private:
  std::unique_ptr<QScsiController> copy_;
};

// Logical drives.
struct MigrationPossible {
  bool test(QLogicalDrive &drive) const;
};
struct ExtensionPossible {
  bool test(QLogicalDrive &drive) const;
};
struct ModifyPossible {
  bool test(QLogicalDrive &drive) const;
};
// The modify check and the drive's transformation check pass.
struct TransformationPossible {
  bool test(QLogicalDrive &drive) const;
};
// The controller allows deleting the drive (not online, the last of its array, no new resource
// volume's source).
struct LogicalDriveDeletePossible {
  bool test(QLogicalDrive &drive) const;
};
// Per-host access control is supported for the drive's context.
struct AccessControlPossible {
  bool test(QLogicalDrive &drive) const;
};
// The drive's accelerator-cache setting may be changed: the modify check passes and the modify
// aspect reports the cache as present.
struct CacheChangeable {
  bool test(QLogicalDrive &drive) const;
};
// The modify aspect reports the drive's accelerator cache on.
struct CacheEnabled {
  bool test(QLogicalDrive &drive) const;
};

} // namespace Service::Capability

#endif
