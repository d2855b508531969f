// modelcall access KEY LD grant HOST|revoke HOST|enable|disable|list: edits the host access of
// logical drive LD through its access editor and saves the edit into the working copy, as the
// selective-presentation service does; every form then prints "ld L hosts H,... enabled yes|no".
// A host text that names no host prints "refused identifier TEXT", a limit "refused CODE"; either
// leaves the configuration as it was. A controller whose access list has no switch of its own (the
// second version, one table for all its logical drives) is "enabled" while that table gives some
// host some drive, as the selective-presentation service and the capture read it; enable and
// disable print "refused no switch" there and change nothing.
#include "controller/scsi_controller.h"
#include "sharedstorage/access_control_list.h"
#include "sharedstorage/host_id.h"
#include "sharedstorage/logical_drive_access.h"
#include "tools/modelcall_edits.h"
#include "tools/modelcall_hosts.h"
#include "tools/modelcall_logical_drive.h"

#include <iostream>
#include <vector>

namespace {

void printAccess(const QLogicalDrive &drive, std::ostream &out) {
  auto list = drive.getAccessControlList();
  std::string hosts;
  for (const WorldWideName &host : *list)
    hosts += (hosts.empty() ? "" : ",") + sharedstorage::hostText(host);
  const auto *table = dynamic_cast<const Vlp2AccessControlList *>(list.get());
  const bool enabled = list->hasEnableSwitch() ? list->isEnabled() : table && table->isInForce();
  out << "ld " << int(drive.getNumber()) << " hosts " << (hosts.empty() ? "-" : hosts) << " enabled "
      << (enabled ? "yes" : "no") << "\n";
}
} // namespace

int runAccess(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out) {
  CurrentScope scope(copy);
  QLogicalDrive *drive = findLogicalDrive(copy, arguments[0]);
  if (!drive)
    return 1;
  QError error;
  if (!LogicalDriveAccess::isSupported(*drive->context(), error) || !drive->getAccessControlList())
    return refused(out, error);
  const std::string &verb = arguments[1];
  bool withHost = verb == "grant" || verb == "revoke";
  if (withHost != (arguments.size() == 3) ||
      (!withHost && verb != "enable" && verb != "disable" && verb != "list")) {
    std::cerr << "modelcall: access LD grant HOST|revoke HOST|enable|disable|list\n";
    return 2;
  }
  if ((verb == "enable" || verb == "disable") && !drive->getAccessControlList()->hasEnableSwitch()) {
    out << "refused no switch\n";
    return 1;
  }
  if (verb != "list") {
    LogicalDriveAccess editor(*drive->context());
    Refusals refusals;
    editor.setErrorReceiver(&refusals);
    bool named = true;
    if (verb == "grant")
      named = editor.grantAccess(arguments[2]);
    else if (verb == "revoke")
      named = editor.revokeAccess(arguments[2]);
    else if (verb == "enable")
      editor.enable();
    else
      editor.disable();
    if (!named) {
      out << "refused identifier " << arguments[2] << "\n";
      return 1;
    }
    if (!refusals.codes.empty()) {
      out << "refused " << refusals.codes.front() << "\n";
      return 1;
    }
    editor.save(LogicalDriveAccess::SaveAccess);
    scope.select(copy);
  }
  printAccess(*drive, out);
  return 0;
}
