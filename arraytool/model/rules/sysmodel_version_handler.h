// The system-model version check and stamp of a controller's logical drives. Check: a drive this
// tool made (not yet configured, or whose configuration signature has 1010 in its top four bits)
// must carry a version byte (configuration offset 82) of at most 7, the highest this tool writes.
// Stamp: before a save, every changed drive gets the version its features need (7 with more than
// one spare, 5 as a large drive, else 4) and 0 in byte 83. Both make the controller current and
// restore the previous one.
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_SYSMODEL_VERSION_HANDLER_H
#define ZRV_ARRAYTOOL_MODEL_RULES_SYSMODEL_VERSION_HANDLER_H

#include "model/commands/error.h"

class QLogicalDrive;
class QScsiController;

class SysmodelVersionHandler {
public:
  static constexpr std::int32_t VersionMismatch = 1055;
  static constexpr std::uint8_t HighestVersion = 7;

  explicit SysmodelVersionHandler(QScsiController &controller) : controller_(&controller) {}
  virtual ~SysmodelVersionHandler() = default;
  virtual bool isValid() const;

  // True at the first drive (arrays and their drives in ascending number) examined with a version
  // above 7: the error then holds 1055 with that drive's array and number. Otherwise false, the
  // error untouched.
  bool check(QError &error) const;
  static bool isExaminedDrive(const QLogicalDrive &drive);

  // Stamps every logical drive with changes (arrays and their drives in ascending number).
  void stampChangedDrives();
  static bool hasSeveralSpares(const QLogicalDrive &drive);
  static bool isLargeDrive(const QLogicalDrive &drive);
  static bool needsBaseVersion(QLogicalDrive &drive);

private:
  QScsiController *controller_;
};

#endif
