#include "tools/modelcall_edits.h"

#include <iostream>

int saveAndReread(QSystemController &, std::ostream &) {
  std::cerr << "modelcall: saving a configuration is not available\n";
  return 1;
}
