/*
 * Guards and sets the version byte in the configuration of a controller's logical drives. `check`
 * only reads and stops at the first examined drive whose version is too high; `stampChangedDrives`
 * writes, choosing the version from a table of tests. Both walk the arrays and their drives and
 * use the controller pointer without asking `isValid`.
 */
#include "rules/sysmodel_version_handler.h"

#include "controller/scsi_controller.h"
#include "rules/logical_drive_attribute_map.h"

bool SysmodelVersionHandler::isValid() const { return controller_ && controller_->isValid(); }

bool SysmodelVersionHandler::isExaminedDrive(const QLogicalDrive &drive) {
  // The shift leaves the top four bits: 0xA5102000 gives 0xA, the prefix that `makeTimeStampedId`
  // forces.
  return !drive.isConfigured() || (drive.getIdentifier() >> 28) == 0xA;
}

// Each drive's version is read through the drive's own cache.
bool SysmodelVersionHandler::check(QError &error) const {
  auto &arrays = controller_->arrays();
  bool found = false;
  // `found` stands in both loop conditions, so the first hit ends the inner and the outer walk and
  // the error keeps that drive's numbers.
  for (auto a = arrays.begin(); a.isValid() && !found; ++a) {
    for (auto d = a->logicalDrives().begin(); d.isValid() && !found; ++d) {
      if (!isExaminedDrive(*d))
        continue;
      ldfield::ConfigVersion version;
      d->bind(version);
      if (version.get() > HighestVersion) {
        error = QError(VersionMismatch);
        error.addArray(a->number());
        error.addLogicalDrive(d->getNumber());
        found = true;
      }
    }
  }
  return found;
}

namespace {
// The version table, tried in order; a changed drive always meets the last row.
struct VersionRow {
  bool (*applies)(QLogicalDrive &drive);
  std::uint8_t version;
};
// The order decides when several rows apply: a large drive with two spares gets 7, not 5. The
// lambdas give all rows one signature, as the tests differ in whether they take a const drive.
const VersionRow kVersionRows[] = {
    {[](QLogicalDrive &d) { return SysmodelVersionHandler::hasSeveralSpares(d); }, 7},
    {[](QLogicalDrive &d) { return SysmodelVersionHandler::isLargeDrive(d); }, 5},
    {[](QLogicalDrive &d) { return SysmodelVersionHandler::needsBaseVersion(d); }, 4},
};
} // namespace

// A single spare does not count, so such a drive falls through to the later rows.
bool SysmodelVersionHandler::hasSeveralSpares(const QLogicalDrive &drive) { return drive.getSpareDrives().count() > 1; }

bool SysmodelVersionHandler::isLargeDrive(const QLogicalDrive &drive) {
  ldfield::BigSizeFlag flag;
  drive.bind(flag);
  return flag.get() != 0;
}

bool SysmodelVersionHandler::needsBaseVersion(QLogicalDrive &drive) {
  ldfield::ConfigVersion version;
  drive.bind(version);
  return drive.isChanged() || version.get() == 0;
}

void SysmodelVersionHandler::stampChangedDrives() {
  for (auto a = controller_->arrays().begin(); a.isValid(); ++a)
    for (auto d = a->logicalDrives().begin(); d.isValid(); ++d) {
      if (!d->isChanged())
        continue;
      // Unchanged drives were skipped above, so `needsBaseVersion` is true for every drive that
      // gets as far as the last row, and some version is always written.
      for (const VersionRow &row : kVersionRows)
        if (row.applies(*d)) {
          ldfield::ConfigVersion version;
          ldfield::ConfigVersion2 beside;
          d->bind(version).bind(beside);
          version.write(row.version);
          beside.write(0);
          break;
        }
    }
}
