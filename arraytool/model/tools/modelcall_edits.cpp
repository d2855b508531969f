/*
 * Connects a command's name to the function that carries it out. Each row of a constant table
 * gives the words expected after KEY and how many trailing ones may be left out: reorder, with 3
 * and 2, takes one to three. Both lookups below walk that table.
 */
#include "tools/modelcall_edits.h"

#include <iterator>

// Parameters must match the definitions exactly: a differing definition is another overload, and
// the table's reference then fails to link.
int runCreateCommand(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out);
int runExtend(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out);
int runMigrate(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out);
int runReorder(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out);
int runDelete(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out);
int runProbe(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out);
int runPrepare(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out);
int runAutoconfig(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out);
int runAccess(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out);
int runName(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out);
int runSettings(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out);

namespace {

// One row per editing command; each command's code lives in a modelcall_<name>.cpp of its own.
const EditCommand kEditCommands[] = {
    {"create", 1, runCreateCommand},
    {"extend", 1, runExtend},
    {"migrate", 2, runMigrate},
    {"reorder", 3, runReorder, 2},
    {"delete", 1, runDelete},
    {"probe", 1, runProbe},
    {"prepare", 0, runPrepare},
    {"autoconfig", 8, runAutoconfig, 8},
    {"access", 3, runAccess, 1},
    {"name", 2, runName},
    {"settings", 0, runSettings},
    {nullptr, 0, nullptr},
};

} // namespace

const EditCommand *findEditCommand(const std::string &name) {
  // The closing row has a null name, so the name is tested first; comparing a string with a null
  // pointer is undefined.
  for (const EditCommand &command : kEditCommands)
    if (command.name && name == command.name)
      return &command;
  return nullptr;
}

// Every name brings its own leading comma, so the text can directly follow another name.
std::string editCommandNames() {
  std::string names;
  for (const EditCommand &command : kEditCommands)
    if (command.name)
      names += std::string(", ") + command.name;
  return names;
}
