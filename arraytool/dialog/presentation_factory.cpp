/*
 * Makes a page by finding the record of its id and calling the creator held there. Ordinary pages
 * and error pages have a table and an overload each, so an id is looked up in one table alone. The
 * creators are instances of createPage, which count the handles the page class takes and copy that
 * many from the range.
 */
#include "dialog/presentation_factory.h"

#include "pages/advanced_pages.h"
#include "pages/array_task_pages.h"
#include "replicator/config_capture_page.h"
#include "pages/config_tree_pages.h"
#include "pages/create_ldrive_pages.h"
#include "replicator/error_qtr_page.h"
#include "pages/express_pages.h"
#include "pages/logical_drive_task_pages.h"
#include "pages/message_pages.h"
#include "pages/more_info_page.h"
#include "pages/selective_presentation_pages.h"
#include "pages/spare_pages.h"
#include "pages/switch_pages.h"
#include "pages/task_settings_pages.h"

// The page table: one record per page class, {page id, creator}, as base/dialog.def lists them. A
// record whose creator is null gives no page.
const std::array<PageTableEntry, PageTableSize> PageTable = {{
#define ZRV_PAGE(id, name, cls, ...) {PageId::name, createPage<cls>},
#include "base/dialog.def"
}};

// createPage has two templates of the same name; the type of the `create` field picks the one that
// takes the request's error.
const std::array<ErrorPageTableEntry, ErrorPageTableSize> ErrorPageTable = {{
#define ZRV_ERROR_PAGE(id, name, cls) {PageId::name, createPage<cls>},
#include "base/dialog.def"
}};

namespace {

// The first record with the id, in table order.
template <class Entry, std::size_t N> const Entry *findEntry(const std::array<Entry, N> &table, int id) {
  // Should two records share an id, the earlier one hides the later.
  for (const Entry &entry : table)
    if (entry.pageId == id) return &entry;
  return nullptr;
}

} // namespace

PresentationPtr PresentationFactory::createPresentation(const std::string &sourcePage, Target &target, int pageId,
                                                        HandleIterator begin, HandleIterator end) const {
  const PageTableEntry *entry = findEntry(PageTable, pageId);
  if (entry == nullptr || entry->create == nullptr) return nullptr;
  // The result can still be empty here: the creator gives no page when [begin, end) holds fewer
  // handles than the class takes.
  return entry->create(sourcePage, target, begin, end);
}

PresentationPtr PresentationFactory::createPresentation(const std::string &sourcePage, Target &target,
                                                        const Glue::JError &error, int errorPageId,
                                                        HandleIterator begin, HandleIterator end) const {
  const ErrorPageTableEntry *entry = findEntry(ErrorPageTable, errorPageId);
  // The null creator must be ruled out before the call below.
  if (entry == nullptr || entry->create == nullptr) return nullptr;
  return entry->create(sourcePage, target, error, begin, end);
}
