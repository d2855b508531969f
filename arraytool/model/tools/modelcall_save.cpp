#include "tools/modelcall_edits.h"

#include <cstddef>
#include <iterator>
#include <ostream>

int saveAndReread(QSystemController &copy, QScsiController &baseline, std::ostream &out) {
  // The copy's list already holds the status errors of its load; the save's own follow them.
  const QErrorList &errors = copy.getErrors();
  auto before = static_cast<std::size_t>(std::distance(errors.begin(), errors.end()));
  copy.save(baseline);
  auto added = errors.begin();
  std::advance(added, before);
  if (added == errors.end()) {
    copy.reread();
    return 0;
  }
  if (added->code() == QSystemController::Communications) {
    out << "refused " << QSystemController::Communications << "\n";
    return 1;
  }
  out << "save failed";
  for (; added != errors.end(); ++added)
    out << " " << added->code();
  out << "\n";
  return 1;
}
