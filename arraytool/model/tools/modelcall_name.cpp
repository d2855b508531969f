// modelcall name KEY HOST NAME|--clear: sets or clears the connection name of a host through the
// access editor of the controller, as the selective-presentation service does (a new name
// replaces the old one), and prints the host's line. A host text that names no host prints
// "refused identifier TEXT"; a full name table prints "refused 1092".
#include "controller/scsi_controller.h"
#include "sharedstorage/host_id.h"
#include "sharedstorage/logical_drive_access.h"
#include "tools/modelcall_edits.h"
#include "tools/modelcall_hosts.h"

#include <vector>

namespace {
std::string shown(const std::string &text) {
  std::string cut = text.substr(0, text.find('\0'));
  return cut.empty() ? "-" : cut;
}
} // namespace

void printHostLine(const HostConnection &host, std::ostream &out) {
  out << "  host " << host.worldWideNameText() << " name " << shown(host.connectionName()) << " location "
      << host.location() << " loggedin " << (host.isLoggedIn() ? "yes" : "no") << " mode " << shown(host.hostMode())
      << "\n";
}

void printHostLines(QScsiController &controller, std::ostream &out) {
  CurrentScope scope(controller);
  QError unsupported;
  if (!controller.checkVlpSupport(unsupported))
    return;
  HostConnectionList hosts(controller);
  for (const HostConnection &host : hosts)
    printHostLine(host, out);
}

int runName(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out) {
  CurrentScope scope(copy);
  const ContextCapsule *context = copy.context();
  QError error;
  if (!context || !LogicalDriveAccess::isSupported(*context, error)) {
    out << "refused " << error.code() << "\n";
    return 1;
  }
  const std::string &host = arguments[0];
  LogicalDriveAccess editor(*context);
  Refusals refusals;
  editor.setErrorReceiver(&refusals);
  bool clear = arguments[1] == "--clear";
  // A new name replaces the old one: the old name is cleared first.
  bool named = editor.clearConnectionName(host) && (clear || editor.setConnectionName(host, arguments[1]));
  if (!named) {
    out << "refused identifier " << host << "\n";
    return 1;
  }
  if (!refusals.codes.empty()) {
    out << "refused " << refusals.codes.front() << "\n";
    return 1;
  }
  editor.save(LogicalDriveAccess::SaveConnectionNames);
  WorldWideName name;
  sharedstorage::hostFromText(host, sharedstorage::widePerController(copy), name);
  HostConnectionList hosts(copy);
  if (const HostConnection *connection = hosts.find(name))
    printHostLine(*connection, out);
  return 0;
}
