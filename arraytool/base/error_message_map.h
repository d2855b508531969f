// The texts that the command line and the configuration script replicator write for the user,
// keyed by message number. "%d" and "%s" in a text are filled by the caller (snprintf).
#ifndef ZRV_ARRAYTOOL_BASE_ERROR_MESSAGE_MAP_H
#define ZRV_ARRAYTOOL_BASE_ERROR_MESSAGE_MAP_H

#include <span>
#include <string>
#include <string_view>

struct ErrorMessageRow {
  int number;
  std::string_view text;
};

// The rows, in ascending number order.
std::span<const ErrorMessageRow> errorMessageRows();

// A copy of the text of the number; an empty text for a number without a row. A miss changes
// nothing, so any number of threads may look texts up at once.
std::string getMessageString(int number);

#endif
