// The system-model version check of a controller's logical drives: a drive this tool made (not
// yet configured, or whose configuration signature has 1010 in its top four bits) must carry a
// version byte (configuration offset 82) of at most 7, the highest this tool writes. The check
// makes its controller current and restores the previous one.
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_SYSMODEL_VERSION_HANDLER_H
#define ZRV_ARRAYTOOL_MODEL_RULES_SYSMODEL_VERSION_HANDLER_H

#include "error.h"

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

private:
  QScsiController *controller_;
};

#endif
