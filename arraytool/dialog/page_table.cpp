// The page table: one record per page class, {page id, creator}, as base/dialog.def lists them. A
// record whose creator is null gives no page.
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

const std::array<PageTableEntry, PageTableSize> PageTable = {{
#define ZRV_PAGE(id, name, cls, ...) {PageId::name, createPage<cls>},
#include "base/dialog.def"
}};

const std::array<ErrorPageTableEntry, ErrorPageTableSize> ErrorPageTable = {{
#define ZRV_ERROR_PAGE(id, name, cls) {PageId::name, createPage<cls>},
#include "base/dialog.def"
}};
