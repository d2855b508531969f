// modelcall reorder KEY swap A B | compact | reset: renumbers the working copy's logical drives
// and prints the order record it stores for the save ("order" and 32 bytes in hexadecimal). A
// controller whose model cannot renumber its drives prints "refused 1105": its save would not
// send the record.
#include "rules/reorder_log_drive.h"
#include "tools/modelcall_edits.h"
#include "tools/modelcall_logical_drive.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {
bool position(const std::string &word, int &out) {
  char *end = nullptr;
  long value = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end != 0 || value < 0 || value >= ReorderLogDrive::Positions)
    return false;
  out = static_cast<int>(value);
  return true;
}
} // namespace

int runReorder(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out) {
  const std::string &verb = arguments.empty() ? std::string() : arguments[0];
  QError unsupported;
  if (!copy.checkReorderSupport(unsupported))
    return refused(out, unsupported);
  auto reorder = copy.createReorderLogDrive();
  if (verb == "swap" && arguments.size() == 3) {
    int from = 0, to = 0;
    if (!position(arguments[1], from) || !position(arguments[2], to)) {
      std::cerr << "modelcall: reorder positions are 0-31\n";
      return 1;
    }
    reorder->swap(from, to);
  } else if (verb == "compact" && arguments.size() == 1) {
    reorder->compact();
  } else if (verb == "reset" && arguments.size() == 1) {
    reorder->reset();
  } else {
    std::cerr << "modelcall: reorder KEY swap A B | compact | reset\n";
    return 2;
  }
  reorder->apply();
  out << "order";
  for (std::uint8_t byte : reorder->record()) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    out << hex;
  }
  out << "\n";
  return 0;
}
