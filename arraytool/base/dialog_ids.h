// The ids of the array tool's services and pages, named as in dialog.def: ServiceId::CONTROLLER_SAVE
// is service 14, PageId::LB_CONFIG the configuration view's page 25. NONE (0) is "no service" or
// "no page" in a dialog row. Code names a service or page through these enums rather than by its
// number.
#ifndef ZRV_ARRAYTOOL_BASE_DIALOG_IDS_H
#define ZRV_ARRAYTOOL_BASE_DIALOG_IDS_H

#include <cstddef>

namespace ServiceId {
enum : int {
  NONE = 0,
#define ZRV_SERVICE(id, name, cls) name = id,
#include "base/dialog.def"
};
} // namespace ServiceId

namespace PageId {
enum : int {
  NONE = 0,
#define ZRV_PAGE(id, name, cls, ...) name = id,
#define ZRV_ERROR_PAGE(id, name, cls) name = id,
#include "base/dialog.def"
};
} // namespace PageId

namespace DialogIds {
// How many rows of each kind dialog.def has.
inline constexpr std::size_t PageCount = 0
#define ZRV_PAGE(id, name, cls, ...) +1
#include "base/dialog.def"
    ;
inline constexpr std::size_t ErrorPageCount = 0
#define ZRV_ERROR_PAGE(id, name, cls) +1
#include "base/dialog.def"
    ;
inline constexpr std::size_t DialogRowCount = 0
#define ZRV_DIALOG(row, submit, page, errorPage, ...) +1
#include "base/dialog.def"
    ;
} // namespace DialogIds

#endif
