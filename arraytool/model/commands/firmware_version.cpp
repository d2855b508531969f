/*
 * Reads the firmware text through a cached atom and converts or compares it. The conversion names
 * its locale because a process locale with a decimal comma would make "6.40" read as 6.
 */
#include "model/commands/firmware_version.h"

#include "model/commands/commands.h"
#include "model/commands/data_atoms.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {
locale_t cLocale() {
  // Created on the first call and kept for later ones.
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}
} // namespace

double firmwareNumber(const char *text) {
  if (!text)
    return 0;
  return strtod_l(text, nullptr, cLocale());
}

int compareFirmwareText(const std::string &a, const std::string &b) { return std::strcmp(a.c_str(), b.c_str()); }

std::string firmwareTextOf(QCache *cache) {
  QCachedStringDataAtom<STRING, 4, QCmdIdController, 5> atom(cache);
  return std::string(atom.get().c_str());
}
