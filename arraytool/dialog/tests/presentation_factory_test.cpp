// The presentation factory: every page id gives a page of its class built from the row's handles,
// error pages get the request's error, and an unknown id, a null creator or too few handles give
// no page.
#include "dialog/presentation_factory.h"
#include "base/install_paths.h"

#include "pages/advanced_pages.h"
#include "pages/array_task_pages.h"
#include "replicator/config_capture_page.h"
#include "pages/config_tree_pages.h"
#include "pages/create_ldrive_pages.h"
#include "dialog/top_dialog.h"
#include "pages/express_pages.h"
#include "pages/testing/fake_get_service.h"
#include "pages/logical_drive_task_pages.h"
#include "pages/message_pages.h"
#include "pages/more_info_page.h"
#include "pages/testing/recording_output.h"
#include "pages/selective_presentation_pages.h"
#include "pages/spare_pages.h"
#include "pages/switch_pages.h"
#include "pages/task_settings_pages.h"

#include <gtest/gtest.h>

#include <map>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace {

using PagesTesting::FakeGetService;

// The class each page id names, for the pages of this library's own page classes.
const std::map<int, std::type_index> PageClasses = {
    {1, typeid(PxAMAS01)},   {2, typeid(PxAMAS02)},   {3, typeid(PxAMCA01)},   {4, typeid(PxAMCA02)},
    {5, typeid(PxAMCA03)},   {6, typeid(PxAMDA01)},   {7, typeid(PxAMDA02)},   {8, typeid(PxAMEA01)},
    {9, typeid(PxAMEA02)},   {11, typeid(PxAMRS01)},  {12, typeid(PxAV00)},    {13, typeid(PxAVCD01)},
    {14, typeid(PxAVCS01)},  {15, typeid(PxAVMD01)},  {16, typeid(PxCC00)},    {17, typeid(PxCommon)},
    {18, typeid(PxConfigCapture)}, {19, typeid(PxData)}, {22, typeid(PxError)},   {25, typeid(PxLBCfg)},   {26, typeid(PxLBCfgNewLD)},
    {27, typeid(PxLB01)},    {28, typeid(PxLB02)},    {29, typeid(PxLB03)},    {30, typeid(PxLBCC01)},
    {31, typeid(PxLBCC02)},  {32, typeid(PxLBCC03)},  {34, typeid(PxMoreInfo)}, {35, typeid(PxNU00)},
    {36, typeid(PxSW01)},    {37, typeid(PxSW02)},    {38, typeid(PxUB00)},    {39, typeid(PxUBCC01)},
    {40, typeid(PxUBCD01)},  {41, typeid(PxUBCD02)},  {42, typeid(PxUBCD03)},  {43, typeid(PxUBCD04)},
    {44, typeid(PxUBCD05)},  {45, typeid(PxUBCD06)},  {46, typeid(PxUBCD06A)}, {47, typeid(PxUBCS01)},
    {48, typeid(PxUBCS02)},  {49, typeid(PxUBCS02A)}, {50, typeid(PxUBCS03)},  {51, typeid(PxUBCS04)},
    {52, typeid(PxUBDD01)},  {53, typeid(PxUBDD02)},  {54, typeid(PxUBMD01)},  {55, typeid(PxUBMD02)},
    {56, typeid(PxUBMD03)},  {57, typeid(PxUBSP01)},  {58, typeid(PxUBSP02)},  {59, typeid(PxUBSP03)},
    {60, typeid(PxUBSPV201)}, {61, typeid(PxUBSave)}, {62, typeid(PxUBXD01)},  {63, typeid(PxUBXD02)},
};

// The number of handles each page id takes: the length of the page-service list of every dialog
// row that names it (all rows naming one page agree), and 3 for the save page no row names.
std::map<int, std::size_t> handleCounts() {
  // Starts with page 61 because the loop below could not supply its count; its value 3 is what the
  // short-range check later reduces to 2.
  std::map<int, std::size_t> counts{{61, 3}};
  for (const DialogRow &row : DialogTable) {
    // Page id 0 marks a row without a page, so its service list says nothing about a page class.
    if (row.pageId == 0) continue;
    const DialogRecord record(row);
    const auto count = std::size_t(record.pageServicesEnd() - record.pageServicesBegin());
    // emplace leaves an existing entry alone, so the first row naming a page sets its count and
    // each later row is compared with that one. A row that disagrees is reported by name and does
    // not change the map.
    const auto [it, inserted] = counts.emplace(row.pageId, count);
    EXPECT_EQ(it->second, count) << "rows of page " << row.pageId << " disagree (" << row.name << ")";
  }
  return counts;
}

// Each handle is a separate object owned by the returned vector alone, so its use count starts at
// 1. The tests rely on this: a count of 2 means one copy is held elsewhere, and a return to 1
// means it was released.
std::vector<ServiceHandle> fakeHandles(std::size_t count) {
  std::vector<ServiceHandle> handles;
  for (std::size_t i = 0; i < count; ++i) handles.push_back(std::make_shared<FakeGetService>("CTR0001-"));
  return handles;
}

// Both tables are counted into one map, so an id repeated inside a table fails, and so does an id
// that appears in both tables.
TEST(PresentationFactory, TablesHoldEveryPageIdOnce) {
  ASSERT_EQ(PageTable.size(), 57u);
  std::map<int, int> seen;
  for (const PageTableEntry &entry : PageTable) ++seen[entry.pageId];
  for (const ErrorPageTableEntry &entry : ErrorPageTable) ++seen[entry.pageId];
  for (const auto &[id, times] : seen) EXPECT_EQ(times, 1) << "page id " << id;
  ASSERT_EQ(ErrorPageTable.size(), 2u);
  EXPECT_EQ(ErrorPageTable[0].pageId, PageId::CRITICAL_ERROR);
  EXPECT_EQ(ErrorPageTable[1].pageId, PageId::SCRIPT_ERROR);
  EXPECT_TRUE(seen.contains(PageId::CONFIG_CAPTURE));
  // Every page and error page id the dialog table names has a record.
  for (const DialogRow &row : DialogTable) {
    // Zero means that the row has no page and is skipped here; the same holds for the error page
    // id below.
    if (row.pageId != 0) {
      EXPECT_TRUE(seen.contains(row.pageId)) << row.name;
    }
    if (row.errorPageId != 0) {
      EXPECT_TRUE(seen.contains(row.errorPageId)) << row.name;
    }
  }
}

// Runs the same three checks on each record: the class of the page, the handles it holds while it
// lives, and the refusal when one handle is missing.
TEST(PresentationFactory, EveryPageIdGivesItsClassHoldingTheRowsHandles) {
  const std::map<int, std::size_t> counts = handleCounts();
  const PresentationFactory factory;
  OSKTarget target("/start.htm");
  for (const PageTableEntry &entry : PageTable) {
    SCOPED_TRACE("page id " + std::to_string(entry.pageId));
    // A fatal check, because at() below would throw for an id that has no known count.
    ASSERT_TRUE(counts.contains(entry.pageId));
    // This count also gives the end of the short range further down, data() + count - 1, so it has
    // to be at least 1.
    const std::size_t count = counts.at(entry.pageId);
    const std::vector<ServiceHandle> handles = fakeHandles(count);
    PresentationPtr page =
        factory.createPresentation("UB-00", target, entry.pageId, handles.data(), handles.data() + handles.size());
    // The null creator case ends here, before the checks that dereference the page.
    if (entry.create == nullptr) {
      EXPECT_EQ(page, nullptr) << "a record without a creator gives no page";
      continue;
    }
    ASSERT_NE(page, nullptr);
    if (PageClasses.contains(entry.pageId)) {
      // typeid of the dereferenced page gives its dynamic type, so the match is exact: a class
      // derived from the expected one would fail.
      EXPECT_EQ(std::type_index(typeid(*page)), PageClasses.at(entry.pageId));
    }
    // The page keeps its own copy of each handle; dropping it gives the counts back.
    for (const ServiceHandle &handle : handles) EXPECT_GE(handle.use_count(), 2);
    // While the page lives the count is checked as at least 2, which lets a page hold a handle
    // more than once. After the reset it must be exactly 1, so a copy left behind anywhere shows
    // up.
    page.reset();
    for (const ServiceHandle &handle : handles) EXPECT_EQ(handle.use_count(), 1);

    // Fewer handles than the class takes: no page, and no handle kept.
    PresentationPtr shortPage =
        factory.createPresentation("UB-00", target, entry.pageId, handles.data(), handles.data() + count - 1);
    // The page must be refused before any handle is kept: the counts stay at 1 even though all but
    // the last handle were offered.
    EXPECT_EQ(shortPage, nullptr);
    for (const ServiceHandle &handle : handles) EXPECT_EQ(handle.use_count(), 1);
  }
}

// Stricter than the general test: a count of exactly 2 is one reference in the vector and one in
// the page, so a second copy inside the page would fail.
TEST(PresentationFactory, MoreInformationPageHoldsItsFourHandlesOnceEach) {
  const std::vector<ServiceHandle> handles = fakeHandles(4);
  OSKTarget target;
  PresentationPtr page = PresentationFactory().createPresentation("MOREINFO", target, 34, handles.data(),
                                                                  handles.data() + handles.size());
  ASSERT_NE(dynamic_cast<PxMoreInfo *>(page.get()), nullptr);
  for (const ServiceHandle &handle : handles) EXPECT_EQ(handle.use_count(), 2);
}

// Both ids take the same six handles, and the difference shows in the target. Id 25 leaves the
// path at /start.htm, while id 26 redirects it. They share one target, so the check for the
// unchanged path has to come before the second page is created.
TEST(PresentationFactory, ConfigurationPagesWithAndWithoutTheNewDrivePath) {
  const std::vector<ServiceHandle> handles = fakeHandles(6);
  const PresentationFactory factory;
  OSKTarget target("/start.htm");
  PresentationPtr tree = factory.createPresentation("AV-00", target, 25, handles.data(), handles.data() + 6);
  EXPECT_EQ(std::type_index(typeid(*tree)), std::type_index(typeid(PxLBCfg)));
  EXPECT_EQ(target.path(), "/start.htm");
  PresentationPtr newDrive = factory.createPresentation("AV-00", target, 26, handles.data(), handles.data() + 6);
  EXPECT_EQ(std::type_index(typeid(*newDrive)), std::type_index(typeid(PxLBCfgNewLD)));
  EXPECT_EQ(target.path(), htmlRoot() + "/AV-Config.htm");
}

TEST(PresentationFactory, CriticalErrorPageGetsTheErrorSourceAndTarget) {
  const std::vector<ServiceHandle> handles = fakeHandles(1);
  OSKTarget target("/start.htm");
  Glue::JError error(2564);
  PresentationPtr page =
      PresentationFactory().createPresentation("UB-00", target, error, 21, handles.data(), handles.data() + 1);
  ASSERT_NE(dynamic_cast<PxErrorCritical *>(page.get()), nullptr);
  EXPECT_EQ(target.path(), htmlRoot() + "/" + std::string(PxErrorCritical::templateFor(2564)));
  PagesTesting::RecordingOutputCallback out;
  page->write(PxErrorCritical::ErrorInfoKey, out);
  EXPECT_NE(out.text().find("2564"), std::string::npos) << out.text();
  EXPECT_NE(out.text().find("UB-00.htm"), std::string::npos) << out.text();
  EXPECT_EQ(handles[0].use_count(), 2);

  // No handle: no page, and the target stays.
  OSKTarget untouched("/start.htm");
  // Begin and end are the same pointer, so the range is empty. The path check afterwards shows
  // that a refused page does not redirect the target.
  EXPECT_EQ(PresentationFactory().createPresentation("UB-00", untouched, error, 21, handles.data(), handles.data()),
            nullptr);
  EXPECT_EQ(untouched.path(), "/start.htm");
}

// The two overloads look in different tables, so an id known to one is refused by the other.
TEST(PresentationFactory, IdsOutsideTheirTableGiveNoPage) {
  const std::vector<ServiceHandle> handles = fakeHandles(6);
  const PresentationFactory factory;
  OSKTarget target;
  const Glue::JError error(518);
  // Id 21 builds the critical error page when an error is passed, as the test above shows, but
  // without an error it gives nothing. Zero, negative and past-the-end ids are refused as well.
  for (int id : {0, 10, 20, 21, 23, 24, 33, 64, -1})
    EXPECT_EQ(factory.createPresentation("", target, id, handles.data(), handles.data() + 6), nullptr) << id;
  // Ids 17, 19, 22 and 25 name ordinary pages, so the overload with an error must not find them.
  for (int id : {0, 17, 19, 22, 25})
    EXPECT_EQ(factory.createPresentation("", target, error, id, handles.data(), handles.data() + 6), nullptr) << id;
  for (const ErrorPageTableEntry &entry : ErrorPageTable) {
    if (entry.create == nullptr) {
      EXPECT_EQ(factory.createPresentation("", target, error, entry.pageId, handles.data(), handles.data() + 1),
                nullptr);
    }
  }
  // None of the refused calls may keep a handle, so each is still owned by the vector alone.
  for (const ServiceHandle &handle : handles) EXPECT_EQ(handle.use_count(), 1);
}

} // namespace
