// The yes/no tests the task and settings services ask besides those of capability_tests.h: each
// wraps one model check, makes the object's controller current where the model reads controller
// data, and drops the check's error.
#ifndef ZRV_ARRAYTOOL_SERVICES_TASK_CAPABILITY_TESTS_H
#define ZRV_ARRAYTOOL_SERVICES_TASK_CAPABILITY_TESTS_H

class QArray;
class QLogicalDrive;
class QScsiController;

namespace Service::Capability {

// Controllers.
// No logical drive of the controller is online to the operating system.
struct ClearConfigurationPossible {
  bool test(QScsiController &controller) const;
};
struct SupportsSpareManagement {
  bool test(const QScsiController &controller) const;
};

// Arrays.
// A new logical drive fits on the array (283, 299, 1047).
struct NewLogicalDrivePossible {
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

// Logical drives.
// The controller allows deleting the drive (not online, the last of its array, no new resource
// volume's source).
struct LogicalDriveDeletePossible {
  bool test(QLogicalDrive &drive) const;
};
// The drive's accelerator-cache setting may be changed: the modify check passes and the modify
// aspect reports the cache as present (its first flag).
struct CacheChangeable {
  bool test(QLogicalDrive &drive) const;
};
// The modify aspect reports the drive's accelerator cache on.
struct CacheEnabled {
  bool test(QLogicalDrive &drive) const;
};

} // namespace Service::Capability

#endif
