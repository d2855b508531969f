// modelcall settings KEY: prints the controller's settings as it holds them, which the dump does
// not show: "settings expand E rebuild R ratio READ/WRITE scan SECONDS name NAME" (priorities as
// the parameter bytes hold them, "-" for a controller without a name), then "ld N cache on|off"
// for each logical drive, arrays and drives in container order.
#include "controller/controller_parameters.h"
#include "array.h"
#include "controller/scsi_controller.h"
#include "model/commands/cache_ratio.h"
#include "controller/controller_settings.h"
#include "model/commands/data_atoms.h"
#include "drives/logical_drive.h"
#include "drives/logical_drive_checks.h"
#include "tools/modelcall_edits.h"

namespace {


// What the modify aspect reports of a drive's cache setting when a receiver registers.
struct CacheState : LogicalDriveParameterReceiver {
  bool enabled = false;
  void setCacheEnabled(bool on) override { enabled = on; }
};

} // namespace

int runSettings(QSystemController &copy, const std::vector<std::string> &, std::ostream &out) {
  CurrentScope scope(copy);
  QCacheRatio ratio(0, 0);
  copy.settings().getCacheRatio(ratio);
  STRING name(24);
  copy.settings().getControllerName(name);
  const std::string shownName = name.c_str();
  out << "settings expand " << int(ExpandPriorityAtom(&copy.cache()).get()) << " rebuild "
      << int(RebuildPriorityAtom(&copy.cache()).get()) << " ratio " << ratio.getRead() << "/" << ratio.getWrite()
      << " scan " << copy.settings().getSurfaceScanDelay() << " name " << (shownName.empty() ? "-" : shownName)
      << "\n";
  for (QArray &array : copy.arrays())
    for (QLogicalDrive &drive : array.logicalDrives()) {
      CacheState state;
      ModifyLogicalDriveAspect aspect(*drive.context());
      aspect.setReceiver(&state);
      aspect.clearReceiver(&state);
      out << "ld " << int(drive.getNumber()) << " cache " << (state.enabled ? "on" : "off") << "\n";
    }
  return 0;
}
