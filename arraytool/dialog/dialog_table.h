// The dialog table: for every page of the web dialog and the three script steps, which set service
// processes a form posted from the page, which read services and page answer it, and which error
// page stands in when the request failed. Beside it, the special pages: asking for one of them
// never makes a configuration image issue a new stamp.
//
// Names are matched whole and exactly (same length, same bytes: case matters, nothing trimmed).
#ifndef ZRV_ARRAYTOOL_DIALOG_DIALOG_TABLE_H
#define ZRV_ARRAYTOOL_DIALOG_DIALOG_TABLE_H

#include "base/dialog_ids.h"
#include "model/commands/signature.h"

#include <array>
#include <cstddef>
#include <string_view>

// One row (written in base/dialog.def). A service-id list ends at its first 0 or after its sixth
// entry.
struct DialogRow {
  std::string_view name;
  int submitServiceId;                // set service of a form posted from the page; 0 none
  std::array<int, 6> pageServiceIds;  // read services the page takes, in its order
  std::array<int, 6> errorServiceIds; // read services of the error page
  int pageId;                         // presentation page id; 0 none
  int errorPageId;                    // error page id (CRITICAL_ERROR web, SCRIPT_ERROR script); 0 none
};

inline constexpr std::size_t DialogTableSize = DialogIds::DialogRowCount;
inline constexpr std::size_t SpecialPageCount = 19;

// Row 0 has the empty name and stands in for an empty or unknown page name.
extern const std::array<DialogRow, DialogTableSize> DialogTable;
extern const std::array<std::string_view, SpecialPageCount> SpecialPageList;

// The row whose name equals `name`; null when no row has it. The empty name finds row 0.
const DialogRow *findDialogRow(std::string_view name);
// Whether one of the special pages has exactly this name.
bool isSpecialPage(std::string_view name);

// The dialog controller's copy of a row, without its name.
class DialogRecord {
public:
  using Iterator = const int *;

  explicit DialogRecord(const DialogRow &row);
  DialogRecord(const DialogRecord &) = default;
  DialogRecord &operator=(const DialogRecord &) = default;

  bool isValid() const { return signature_.isValid(); }
  int getSubmitServiceId() const { return submitServiceId_; }
  Iterator pageServicesBegin() const { return pageServiceIds_.data(); }
  // The first 0 of the list, or its end when all six ids are set.
  Iterator pageServicesEnd() const { return listEnd(pageServiceIds_); }
  Iterator errorServicesBegin() const { return errorServiceIds_.data(); }
  Iterator errorServicesEnd() const { return listEnd(errorServiceIds_); }
  int getPageId() const { return pageId_; }
  int getErrorPageId() const { return errorPageId_; }

private:
  static Iterator listEnd(const std::array<int, 6> &ids);

  CSignature signature_;
  int submitServiceId_;
  std::array<int, 6> pageServiceIds_;
  std::array<int, 6> errorServiceIds_;
  int pageId_;
  int errorPageId_;
};

#endif
