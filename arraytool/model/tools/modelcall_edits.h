// modelcall's editing commands: each plans a change on a working copy of one re-read controller.
#ifndef ZRV_ARRAYTOOL_MODEL_TOOLS_MODELCALL_EDITS_H
#define ZRV_ARRAYTOOL_MODEL_TOOLS_MODELCALL_EDITS_H

#include "controller/system_controller.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

struct EditCommand {
  const char *name;
  std::size_t arguments; // words after KEY
  // Returns 0 when the change was applied to the copy. A refused precheck prints "refused CODE";
  // an unknown array or drive prints an error on stderr. Either returns non-zero and leaves the
  // configuration as it was.
  int (*run)(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out);
  std::size_t optional = 0; // trailing words of `arguments` that may be left out
};

const EditCommand *findEditCommand(const std::string &name);
std::string editCommandNames(); // ", create, ..." for the usage line

// --save: writes the working copy's configuration (what differs from `baseline`, the controller
// as re-read before the change) to the controller and re-reads the copy. A save the configuration
// gate refuses prints "refused CODE" (290); failed commands print "save failed CODE ..." with the
// save's error codes. Returns 0 only for a save without errors.
int saveAndReread(QSystemController &copy, QScsiController &baseline, std::ostream &out);

#endif
