/*
 * Turns findings about a controller's drives into errors appended to the caller's list, which the
 * recorder only points to and which must outlive it. Set arithmetic on drive bitmaps and
 * logical-drive sets picks out the drives concerned, and an empty result leaves the list alone.
 * Otherwise an error is built with its code, then the drive numbers, then the array where one
 * applies, and is added last, once complete. Findings that name nothing are added as a bare code.
 */
#include "faults/fault_recorder.h"

#include "controller/scsi_controller.h"
#include "drives/logical_drive.h"
#include "rules/sysmodel_version_handler.h"

// Position p stands for bit p - 1, so 0 means not started. With bits 0 and 2 set, successive steps
// stop at positions 1 and 3 (numbers 0 and 2), then run out to 33. The guard keeps a finished
// iterator at 33, so stepping again neither shifts out of range nor wraps round.
void LogicalDriveSet::iterator::step() {
  if (!set_ || position_ > Capacity) {
    position_ = Capacity + 1;
    return;
  }
  while (++position_ <= Capacity)
    if ((*set_ >> (position_ - 1)) & 1)
      return;
}

// Bus 1, target 3 is added as 1 x 16 + 3 = 19.
void addDrivesOf(QError &error, const QDriveBitmap &drives) {
  for (int bus = 0; bus < drives.busCount(); ++bus)
    for (int target = 0; target < drives.drivesPerBus(); ++target)
      if (drives.contains(bus, target))
        error.addPhysicalDrive(QPhysicalDrive::makeNumber(static_cast<std::uint8_t>(bus),
                                                          static_cast<std::uint8_t>(target)));
}

void FaultRecorder::recordNoArrays() { list_->addCode(faultcode::NoArrays); }

void FaultRecorder::recordUnassignedDrives(const IControllerDriveMap &controller, const QDriveBitmap &accounted) {
  QDriveBitmap unassigned = controller.getPresentDriveMap() - accounted;
  if (unassigned.isEmpty())
    return;
  QError error(faultcode::UnassignedDrives);
  addDrivesOf(error, unassigned);
  list_->add(error);
}

void FaultRecorder::recordCommonDrives(std::int32_t code, const QDriveBitmap &a, const QDriveBitmap &b,
                                       std::uint8_t array) {
  QDriveBitmap common = a & b;
  if (common.isEmpty())
    return;
  QError error(code);
  addDrivesOf(error, common);
  error.addArray(array);
  list_->add(error);
}

void FaultRecorder::recordOverlappingDrives(const QDriveBitmap &seen, const QDriveBitmap &members,
                                            std::uint8_t array) {
  recordCommonDrives(faultcode::OverlappingArrays, seen, members, array);
}

void FaultRecorder::recordSpareInArray(const QDriveBitmap &spares, const QDriveBitmap &members, std::uint8_t array) {
  recordCommonDrives(faultcode::SpareIsMember, spares, members, array);
}

void FaultRecorder::recordOverlappingLogicalDrives(LogicalDriveSet seen, LogicalDriveSet current,
                                                   std::uint8_t array) {
  LogicalDriveSet common = seen.intersection(current);
  if (common.isEmpty())
    return;
  QError error(faultcode::OverlappingLogicalDrives);
  // The iterator keeps a pointer into the set it came from, so the intersection has to stay a
  // named local for the whole loop.
  for (auto it = common.begin(); it.isValid(); ++it)
    error.addLogicalDrive(*it);
  error.addArray(array);
  list_->add(error);
}

void FaultRecorder::checkLocation(QScsiController &controller) {
  if (controller.behaviour().isLocationUnknown())
    list_->addCode(faultcode::LocationUnknown);
}

void FaultRecorder::checkSystemModel(QScsiController &controller) {
  QError error;
  // The handler fills in the error itself; it is appended only when the check reports a finding.
  if (SysmodelVersionHandler(controller).check(error))
    list_->add(error);
}

void FaultRecorder::recordSystemModelMismatch(const QLogicalDrive &drive, std::uint16_t expected,
                                              std::uint8_t array) {
  // Only the high bytes count: 0x0312 against an expected 0x0345 is no fault, 0x0412 is.
  if ((drive.getSystemModelCode() >> 8) == (expected >> 8))
    return;
  QError error(faultcode::SystemModelMismatch);
  error.addArray(array);
  list_->add(error);
}

bool FaultRecorder::hasWriteCache(const QPhysicalDrive &drive) {
  pdfield::WriteCacheBit bit;
  drive.fillDeviceKey(bit);
  return bit.get() != 0;
}

// Takes the two bitmaps that recordWriteCacheState sorted the drives into. Without the count test,
// a controller with no drives could be taken for one whose drives all lack the bit.
void FaultRecorder::recordWriteCacheBits(const QDriveBitmap &with, const QDriveBitmap &without, int count) {
  if (count == 0 || without.isEmpty())
    return;
  if (with.isEmpty()) {
    list_->addCode(faultcode::NoDriveWriteCache);
    return;
  }
  QError error(faultcode::SomeDrivesLackWriteCache);
  addDrivesOf(error, without);
  list_->add(error);
}
