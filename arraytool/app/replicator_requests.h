// The two script requests the replicator runs per controller when it applies a script: the input
// request that carries the controller's lines as commands, and the save request. Shared by the
// replicator and its benchmark.
#ifndef ZRV_ARRAYTOOL_APP_REPLICATOR_REQUESTS_H
#define ZRV_ARRAYTOOL_APP_REPLICATOR_REQUESTS_H

#include "replicator/replicator.h"
#include "services/request.h"

#include <memory>
#include <string>

namespace QTR {

// A request of the row "CLI_QTR_INPUT_CONFIG" on the controller: one command per line, the
// keyword's command id with "*" and the value as its text (kept as plain text), in the lines' order
// except that the cache ratio's lines come last (after the logical drives they depend on).
std::unique_ptr<Glue::CLIRequest> makeInputRequest(const std::string &focusText,
                                                   const ArrayConfigurationReplicator::Lines &lines);
// A request of the row "CLI_QTR_SAVE" on the controller, carrying SAVE.
std::unique_ptr<Glue::CLIRequest> makeSaveRequest(const std::string &focusText);

} // namespace QTR

#endif
