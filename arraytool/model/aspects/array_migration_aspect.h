// The plan of a change of an array's drives and of the RAID level and stripe size of its logical
// drives, made on a private working copy of the controller, checked there and then applied to
// the real controller by `commit`. Nothing reaches the real controller before `commit`; trials
// (`canMigrate`) run on a scratch copy of the working copy. Every operation makes the controller
// it works on current and makes the previous one current again, on failures too.
//
// Level codes are those of `createRaid`: 0 RAID 0, 1 RAID 4, 2 RAID 1, 3 RAID 5, 5 ZPR.
#ifndef ZRV_ARRAYTOOL_MODEL_ASPECTS_ARRAY_MIGRATION_ASPECT_H
#define ZRV_ARRAYTOOL_MODEL_ASPECTS_ARRAY_MIGRATION_ASPECT_H

#include "model/commands/container.h"
#include "model/commands/context_capsule.h"
#include "drives/physical_drive.h"
#include "model/commands/error.h"

#include <cstdint>
#include <memory>

class QArray;
class QScsiController;

class ArrayRaidAndStripeSizeMigrationAspect {
public:
  // `context` names the real controller and the real array.
  explicit ArrayRaidAndStripeSizeMigrationAspect(const ContextCapsule &context);
  ~ArrayRaidAndStripeSizeMigrationAspect();
  ArrayRaidAndStripeSizeMigrationAspect(const ArrayRaidAndStripeSizeMigrationAspect &) = delete;
  ArrayRaidAndStripeSizeMigrationAspect &operator=(const ArrayRaidAndStripeSizeMigrationAspect &) = delete;

  bool isValid() const;

  // The working array's members become the controller's drives of the numbers in `members`, its
  // spares those of `spares`; its configuration is rebuilt and the working controller refreshed.
  void setDrives(const QContainer<QPhysicalDrive> &members, const QContainer<QPhysicalDrive> &spares);
  // Whether the logical drives of level `source` can take level `target` with its default stripe
  // size: the level's drive limit for the members (1069 for RAID 5, 1070 for RAID 4 ...), then
  // the rules over a scratch copy. The working copy is left as it was.
  bool canMigrate(int source, int target, QError &error);
  // Every logical drive of level `source` takes level `target` and its default stripe size.
  void migrate(int source, int target);
  // The rules over the working array's logical drives.
  bool validate(QError &error);
  // Writes the planned members, spares, levels and stripe sizes into the real controller.
  void commit();
  // Whether the real controller may migrate levels and stripe sizes of the context's array and
  // its logical drives pass the rules.
  static bool canTransform(const ContextCapsule &context, QError &error);

  QScsiController *workingController() const { return working_.get(); }
  QArray *workingArray() const { return array_; }

private:
  std::unique_ptr<ContextCapsule> context_;
  std::unique_ptr<QScsiController> working_;
  QArray *array_ = nullptr;
};

#endif
