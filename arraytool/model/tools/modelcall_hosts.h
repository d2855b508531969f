// modelcall's lines about the hosts of a shared controller.
#ifndef ZRV_ARRAYTOOL_MODEL_TOOLS_MODELCALL_HOSTS_H
#define ZRV_ARRAYTOOL_MODEL_TOOLS_MODELCALL_HOSTS_H

#include "controller/scsi_controller.h"
#include "creation/qerror_receiver.h"
#include "sharedstorage/host_connection.h"

#include <ostream>
#include <vector>

// Keeps the codes of the refusals an editor reports.
struct Refusals : ErrorReceiver {
  std::vector<int> codes;
  void receive(const QError &e) override { codes.push_back(e.code()); }
};

// "  host W name N location L loggedin yes|no mode M" (N and M "-" when empty).
void printHostLine(const HostConnection &host, std::ostream &out);
// The host lines of a controller that offers selective presentation; nothing for one that does not.
void printHostLines(QScsiController &controller, std::ostream &out);

#endif
