/*
 * Expands base/dialog.def into a constant table of rows and answers lookups by scanning it with
 * whole-string comparison. findDialogRow returns a pointer into that table, and a DialogRecord
 * built from the row copies its ids into arrays of its own. The rows do not store a list length,
 * so both lists of a record get their end from listEnd.
 */
#include "dialog/dialog_table.h"

#include "base/dialog_ids.h"

#include <algorithm>

namespace {
namespace Rows {
// The rows' service lists name services by their ServiceId names; pages are named through PageId.
using namespace ServiceId;

// A row with an error page gives that page the common service.
constexpr std::array<int, 6> errorServices(int errorPageId) {
  return errorPageId == 0 ? std::array<int, 6>{} : std::array<int, 6>{COMMON};
}

// A row that names fewer than six services has the rest of its array filled with 0, which is what
// ends the list.
constexpr std::array<DialogRow, DialogTableSize> Table = {{
#define ZRV_DIALOG(row, submit, page, errorPage, ...)                                                            \
  {row, submit, {__VA_ARGS__}, errorServices(PageId::errorPage), PageId::page, PageId::errorPage},
#include "base/dialog.def"
}};
} // namespace Rows
} // namespace

const std::array<DialogRow, DialogTableSize> DialogTable = Rows::Table;

const std::array<std::string_view, SpecialPageCount> SpecialPageList = {
    "AV-00",     "AV-00-DATA", "AV-SAVING",     "BLINK",     "LB-CONFIG",
    "MOREINFOMAIN", "MOREINFO", "MOREINFO-INIT", "CC-00",     "CC-INIT",
    "WARNINGS",  "WARNINGS-INIT", "ZAK-EXIT",    "AM-EA-02",  "AM-EA-02A",
    "AM-EA-02B", "CLI_QTR_CAPTURE_CONFIG",       "CLI_QTR_INPUT_CONFIG", "CLI_QTR_SAVE",
};

const DialogRow *findDialogRow(std::string_view name) {
  for (const DialogRow &row : DialogTable)
    if (row.name == name) return &row;
  return nullptr;
}

bool isSpecialPage(std::string_view name) {
  return std::find(SpecialPageList.begin(), SpecialPageList.end(), name) != SpecialPageList.end();
}

DialogRecord::DialogRecord(const DialogRow &row)
    : submitServiceId_(row.submitServiceId), pageServiceIds_(row.pageServiceIds),
      errorServiceIds_(row.errorServiceIds), pageId_(row.pageId), errorPageId_(row.errorPageId) {}

// With no 0 among the ids std::find gives the array's end, so the result is data() + 6; for
// {COMMON, 0, 0, 0, 0, 0} it is data() + 1.
DialogRecord::Iterator DialogRecord::listEnd(const std::array<int, 6> &ids) {
  return ids.data() + (std::find(ids.begin(), ids.end(), 0) - ids.begin());
}
