// The error-tag map: for each model code, the name of its text in the templates' text table and
// its message type (0 error, 1 warning, 2 information). Pages write the expression
// LoadString("name") for a code, bare, and the template looks the text up in the user's language.
#ifndef ZRV_ARRAYTOOL_PAGES_ERROR_TAG_MAP_H
#define ZRV_ARRAYTOOL_PAGES_ERROR_TAG_MAP_H

#include "pages/javascript_writers.h"

#include <cstdint>
#include <span>
#include <string_view>

struct ErrorTag {
  JsExpression expression;
  std::int32_t messageType = 0;
};

struct ErrorTagRow {
  std::int32_t code;
  std::string_view textName;
  std::int32_t messageType;
};

// The rows in ascending code order.
std::span<const ErrorTagRow> errorTagRows();

bool hasErrorTag(std::int32_t code);
// A copy of the code's entry; for a code without a row, an empty expression of type 0. A miss
// changes nothing, so pages on several threads may look codes up at once.
ErrorTag errorTagFor(std::int32_t code);

#endif
