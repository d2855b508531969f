// Yes/no tests of model objects that services use to decide what a page offers: small function
// objects with one operation, test(object) -> bool, handed to a search over a container or called
// directly. Stateless tests look only at their argument; bound tests keep a pointer to the array
// they need besides it (none here yet). A test never passes on why it answered false.
#ifndef ZRV_ARRAYTOOL_SERVICES_CAPABILITY_TESTS_H
#define ZRV_ARRAYTOOL_SERVICES_CAPABILITY_TESTS_H

#include <cstdint>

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

} // namespace Service::Capability

#endif
