// Message flags and warning lists of the wizard pages.
//
// The warning lists of a deletion's confirmation step: per list, the array statement, then a
// none-checked item list under the list's own array, count and command names with the command
// NO_COMMAND (the lists only inform).
#ifndef ZRV_ARRAYTOOL_PAGES_PAGE_MESSAGES_H
#define ZRV_ARRAYTOOL_PAGES_PAGE_MESSAGES_H

#include "pages/wizard_page.h"

#include <span>

struct WarningList {
  int parameter; // the service's list of focus texts
  const char *array;
  const char *count;
  const char *command;
};

void writeWarningLists(OutputCallback &out, const ServiceHandle &items, const ServiceHandle &data,
                       std::span<const WarningList> lists);

// hasStatusMessages (the error service's HAS_ERROR is YES), then hasErrors, hasWarnings and hasInfo
// from the kinds of its messages (a code without an error tag counts as an error).
void writeMessageFlags(OutputCallback &out, const ServiceHandle &errors);

#endif
