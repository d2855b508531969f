#include "rules/sysmodel_version_handler.h"

#include "controller/scsi_controller.h"
#include "rules/logical_drive_attribute_map.h"

bool SysmodelVersionHandler::isValid() const { return controller_ && controller_->isValid(); }

bool SysmodelVersionHandler::isExaminedDrive(const QLogicalDrive &drive) {
  return !drive.isConfigured() || (drive.getIdentifier() >> 28) == 0xA;
}

bool SysmodelVersionHandler::check(QError &error) const {
  CurrentControllerGuard guard;
  controller_->makeCurrent();
  auto &arrays = controller_->arrays();
  bool found = false;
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
  guard.restore();
  return found;
}
