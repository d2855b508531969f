// An array as the controller's configuration describes it: its members, its spares and its
// logical drives.
#include "array.h"

#include "drives/number_source.h"

QArray::QArray(std::uint16_t controllerKey, const QDriveBitmap &members, QContainer<QPhysicalDrive> &drives,
               const QLabelledContainer<QLogicalDrive> &logicalDrives, const ControllerRaidTable &table,
               bool bigDrive)
    : controllerKey_(controllerKey), memberBitmap_(members), bigDriveFlag_(bigDrive),
      raidTable_(table.clone()) {
  if (QArrayNumberSource *source = currentArrayNumberSource()) {
    generation_ = source->getGeneration();
    number_ = source->getNextFree();
    if (number_ < source->getCapacity())
      source->markUsed(number_, generation_);
  }

  QDriveBitmap map = members;
  for (int bus = 0; bus < map.busCount(); ++bus)
    for (int target = 0; target < map.drivesPerBus(); ++target) {
      if (!map.contains(bus, target))
        continue;
      auto number = static_cast<std::uint16_t>(bus * 16 + target);
      if (!drives.hasLabel(number)) {
        QError missing(ErrMissingMember);
        missing.addPhysicalDrive(number);
        errors_.add(missing);
        continue;
      }
      QPhysicalDrive member(*drives.get(number));
      member.setArrayMember(true);
      member.setSpare(false);
      member.setInUse(false);
      physicalDrives_.insert(member);
    }

  // Spares: the spare map of the lowest-numbered logical drive that has one; a spare stands in
  // when any logical drive's active-spare map holds it.
  QCache *cache = CacheUser::cache();
  QDriveBitmap spareMap(members.drivesPerBus(), members.busCount());
  QDriveBitmap standingIn(members.drivesPerBus(), members.busCount());
  for (std::uint16_t i = 0; i < logicalDrives.labelCount(); ++i) {
    const QLogicalDrive *drive = logicalDrives.get(logicalDrives.labelAt(i));
    if (!drive)
      continue;
    QCache *driveCache = drive->cache() ? drive->cache() : cache;
    if (spareMap.isEmpty())
      spareMap = AssignedSpareBitmap(drive->getNumber(), driveCache);
    standingIn.unite(ActiveSpareBitmap(drive->getNumber(), driveCache));
  }
  for (int bus = 0; bus < spareMap.busCount(); ++bus)
    for (int target = 0; target < spareMap.drivesPerBus(); ++target) {
      if (!spareMap.contains(bus, target))
        continue;
      auto number = static_cast<std::uint16_t>(bus * 16 + target);
      QError failed(ErrSpareFailed);
      failed.addPhysicalDrive(number);
      if (!drives.hasLabel(number)) {
        errors_.add(failed);
        continue;
      }
      QPhysicalDrive spare(*drives.get(number));
      spare.setSpare(true);
      spare.setArrayMember(false);
      if (standingIn.contains(bus, target))
        spare.setInUse(true);
      if (spare.hasFailed())
        errors_.add(failed);
      spares_.insert(spare);
    }

  logicalDrives_ = logicalDrives;
}

void QArray::reportErrors(QError focus) {
  focus.addArray(number_);
  for (auto it = logicalDrives_.begin(); it.isValid(); ++it)
    it->addFocusToErrors(focus);
  for (auto it = physicalDrives_.begin(); it.isValid(); ++it)
    it->reportErrors(focus);
}
