// The dialog table's rules, checked on every row, and its exact whole-name lookups.
#include "dialog/top_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads a list by the same rule as DialogRecord::listEnd but without calling it, so the row checks
// do not lean on the code under test. Six ids without a 0 give all six.
std::vector<int> listOf(const std::array<int, 6> &ids) {
  std::vector<int> list;
  for (int id : ids) {
    if (id == 0) break;
    list.push_back(id);
  }
  return list;
}

using namespace ServiceId;

// Service ids the factory knows; DISCOVERY_ERROR and EXIT are one-sided.
const std::set<int> ReadServices = {ADVANCED_TASK,         ARRAY_CREATE,         ARRAY_DELETE,         ARRAY_EXPAND,
                                    AUTO_CONFIGURATION,    COMMON,               CONTROLLER_SAVE,      CONTROLLER_SETTINGS,
                                    CONTROLLER_TASK,       DISCOVERY,            DISCOVERY_ERROR,      ERROR,
                                    FOCUSSABLE_ID,         VLP,                  HIERARCHY,            LOGICAL_DRIVE_CREATE,
                                    LOGICAL_DRIVE_DELETE,  LOGICAL_DRIVE_EXTEND, LOGICAL_DRIVE_MIGRATE, NEW_UNCONFIGURED_CHILD,
                                    SWITCH_CONFIGURATION};
// Services that may take a posted form. QTR and EXIT are the ids here that ReadServices lacks.
const std::set<int> SetServices = {QTR,                  ADVANCED_TASK,        ARRAY_CREATE,          ARRAY_DELETE,
                                   ARRAY_EXPAND,         AUTO_CONFIGURATION,   CONTROLLER_SAVE,       CONTROLLER_SETTINGS,
                                   CONTROLLER_TASK,      DISCOVERY,            EXIT,                  VLP,
                                   LOGICAL_DRIVE_CREATE, LOGICAL_DRIVE_DELETE, LOGICAL_DRIVE_EXTEND,  LOGICAL_DRIVE_MIGRATE,
                                   SWITCH_CONFIGURATION};

TEST(DialogTable, EveryRowKeepsTheTableRules) {
  // The count and the two end names tie the table to dialog.def: adding a row there means changing
  // this number too.
  ASSERT_EQ(DialogTable.size(), 174u);
  EXPECT_EQ(DialogTable.front().name, "");
  EXPECT_EQ(DialogTable.back().name, "BLINK");
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < DialogTable.size(); ++i) {
    const DialogRow &row = DialogTable[i];
    SCOPED_TRACE("row " + std::to_string(i) + " \"" + std::string(row.name) + "\"");
    // findDialogRow returns the first match, so a second row of the same name could never be
    // reached.
    EXPECT_TRUE(names.insert(row.name).second) << "name twice";
    // Row 0 alone may have the empty name. The others keep to capitals, digits, "-" and "_", so a
    // name with a space or a small letter cannot match a row.
    if (i > 0) {
      EXPECT_FALSE(row.name.empty());
      EXPECT_TRUE(std::all_of(row.name.begin(), row.name.end(),
                              [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }));
    }
    const std::vector<int> pageServices = listOf(row.pageServiceIds);
    const std::vector<int> errorServices = listOf(row.errorServiceIds);
    // A list ends at its first 0 and never resumes.
    EXPECT_EQ(std::count(row.pageServiceIds.begin(), row.pageServiceIds.end(), 0), 6 - long(pageServices.size()));
    // A field such as {5, 0, 7, 0, 0, 0} would fail: listOf stops after one id, so five zeros are
    // due but only four are counted.
    EXPECT_EQ(std::count(row.errorServiceIds.begin(), row.errorServiceIds.end(), 0), 6 - long(errorServices.size()));

    // Read services and a page id come together or not at all; "ZAK-EXIT" has neither.
    EXPECT_EQ(!pageServices.empty(), row.pageId != 0);
    EXPECT_EQ(errorServices == std::vector<int>{COMMON}, row.errorPageId != 0);
    // The comparison above only shows that the list is not exactly {COMMON} when there is no error
    // page; this branch also demands that it be empty.
    if (row.errorPageId == 0) {
      EXPECT_TRUE(errorServices.empty());
    } else {
      // The name's prefix decides between the script error page and the web one.
      EXPECT_EQ(row.errorPageId, row.name.starts_with("CLI_QTR_") ? PageId::SCRIPT_ERROR : PageId::CRITICAL_ERROR);
    }

    for (int id : pageServices) EXPECT_TRUE(ReadServices.contains(id)) << "read service " << id;
    if (row.submitServiceId != 0) {
      EXPECT_TRUE(SetServices.contains(row.submitServiceId));
    }
  }
  // The three script steps: capture, input and save.
  EXPECT_EQ(std::count_if(DialogTable.begin(), DialogTable.end(),
                          [](const DialogRow &row) { return row.name.starts_with("CLI_QTR_"); }),
            3);
}

TEST(DialogTable, EveryNameFindsItsOwnRowAndNothingElse) {
  for (const DialogRow &row : DialogTable) {
    SCOPED_TRACE(std::string(row.name));
    // Comparing addresses rather than names proves that the lookup gives this very row, not
    // another with the same name.
    EXPECT_EQ(findDialogRow(row.name), &row);
    // The empty name has no distinct lower-case form: it would find row 0 again where null is
    // expected below.
    if (row.name.empty()) continue;
    std::string lower(row.name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return char(std::tolower(c)); });
    // This also needs at least one letter in each name, since a name of digits and dashes alone
    // would equal its lower-case form and be found.
    EXPECT_EQ(findDialogRow(lower), nullptr);
    EXPECT_EQ(findDialogRow(std::string(row.name) + " "), nullptr);
    EXPECT_EQ(findDialogRow(" " + std::string(row.name)), nullptr);
  }
  EXPECT_EQ(findDialogRow("NO-SUCH-PAGE"), nullptr);
  // "CC-00" is a row, but "*" is compared as a plain character, not as a pattern.
  EXPECT_EQ(findDialogRow("CC-00*"), nullptr);
}

// "MOREINFO-INIT" is row 108 and "MOREINFO" row 109, so a lookup that accepted a mere prefix would
// stop one row early for "MOREINFO".
TEST(DialogTable, WholeNameLookupsOfNamesThatShareAPrefix) {
  struct Case {
    std::string_view name;
    std::size_t row;
  };
  // The numbers are positions in the table, so a row inserted into dialog.def shifts every number
  // after it. "BLINK" at 173 is the last of 174 rows.
  for (const Case &c : {Case{"", 0}, Case{"CC-00", 1}, Case{"MOREINFO-INIT", 108}, Case{"MOREINFO", 109},
                        Case{"MOREINFOMAIN", 110}, Case{"DATA", 113}, Case{"AV-00", 119}, Case{"AV-00-DATA", 120},
                        Case{"CLI_QTR_CAPTURE_CONFIG", 165}, Case{"CLI_QTR_INPUT_CONFIG", 166},
                        Case{"CLI_QTR_SAVE", 167}, Case{"BLINK", 173}}) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(findDialogRow(c.name), &DialogTable[c.row]);
  }
  EXPECT_EQ(findDialogRow("cc-00"), nullptr);
  EXPECT_EQ(findDialogRow("CC-00 "), nullptr);
}

TEST(DialogTable, RecordsCopyTheRowsLists) {
  struct Case {
    std::string_view name;
    int submit;
    std::vector<int> pages;
    std::vector<int> errors;
    int pageId;
    int errorPageId;
  };
  // The cases span the shapes a list can take: "LB-CONFIG" fills all six places, "BLINK" names
  // COMMON twice and must keep both, and "ZAK-EXIT" has empty lists with a submit service only.
  for (const Case &c : {
           Case{"LB-CONFIG", NONE, {COMMON, HIERARCHY, FOCUSSABLE_ID, CONTROLLER_SAVE, ADVANCED_TASK, ERROR}, {COMMON},
                PageId::LB_CONFIG, PageId::CRITICAL_ERROR},
           Case{"DATA", NONE, {COMMON}, {COMMON}, PageId::DATA, PageId::CRITICAL_ERROR},
           Case{"BLINK", NONE, {COMMON, COMMON}, {COMMON}, PageId::COMMON, PageId::CRITICAL_ERROR},
           Case{"ZAK-EXIT", EXIT, {}, {}, PageId::NONE, PageId::NONE},
           Case{"CLI_QTR_CAPTURE_CONFIG", NONE, {COMMON, CONTROLLER_SAVE, HIERARCHY, FOCUSSABLE_ID, VLP}, {COMMON},
                PageId::CONFIG_CAPTURE, PageId::SCRIPT_ERROR},
           Case{"CLI_QTR_INPUT_CONFIG", QTR, {COMMON, DISCOVERY}, {COMMON}, PageId::COMMON, PageId::SCRIPT_ERROR},
           Case{"CLI_QTR_SAVE", CONTROLLER_SAVE, {COMMON, CONTROLLER_SAVE}, {COMMON}, PageId::COMMON, PageId::SCRIPT_ERROR},
           Case{"UB-CS-01", CONTROLLER_SETTINGS, {COMMON, CONTROLLER_SETTINGS, CONTROLLER_SETTINGS}, {COMMON},
                PageId::UB_CS_01, PageId::CRITICAL_ERROR},
       }) {
    SCOPED_TRACE(std::string(c.name));
    const DialogRow *row = findDialogRow(c.name);
    // ASSERT ends the test here, before the null row would be dereferenced below.
    ASSERT_NE(row, nullptr);
    const DialogRecord record(*row);
    EXPECT_TRUE(record.isValid());
    EXPECT_EQ(record.getSubmitServiceId(), c.submit);
    // The iterators are plain pointers into the record, so the range between them builds a vector
    // without the closing zeros.
    EXPECT_EQ(std::vector<int>(record.pageServicesBegin(), record.pageServicesEnd()), c.pages);
    EXPECT_EQ(std::vector<int>(record.errorServicesBegin(), record.errorServicesEnd()), c.errors);
    EXPECT_EQ(record.getPageId(), c.pageId);
    EXPECT_EQ(record.getErrorPageId(), c.errorPageId);
    const DialogRecord copy(record);
    EXPECT_EQ(copy.pageServicesEnd() - copy.pageServicesBegin(), record.pageServicesEnd() - record.pageServicesBegin());
    // Iterators taken from one record therefore cannot be paired with those of its copy.
    EXPECT_NE(copy.pageServicesBegin(), record.pageServicesBegin()) << "a copy has its own lists";
  }
  // Six ids and no 0: the end of the list is the end of the field.
  const DialogRecord config(*findDialogRow("LB-CONFIG"));
  // There is no 0 to stop at, so the end is six past the beginning.
  EXPECT_EQ(config.pageServicesEnd(), config.pageServicesBegin() + 6);
}

// The special names are written out apart from dialog.def, so this test is what ties the two
// together: a name without a row fails.
TEST(DialogTable, SpecialPagesAreRowsMatchedWhole) {
  ASSERT_EQ(SpecialPageList.size(), 19u);
  EXPECT_EQ(SpecialPageList.front(), "AV-00");
  EXPECT_EQ(SpecialPageList.back(), "CLI_QTR_SAVE");
  for (std::string_view name : SpecialPageList) {
    SCOPED_TRACE(std::string(name));
    EXPECT_NE(findDialogRow(name), nullptr);
    EXPECT_TRUE(isSpecialPage(name));
  }
  // Near misses: "AM-EA-0" and "CLI_QTR_" are only the beginnings of special names, and "" is a
  // row of the table yet not special.
  for (std::string_view name : {"AM-EA-03", "AV-EA-01", "UB-00", "", "av-00", "AV-00 ", "AM-EA-0", "CLI_QTR_"})
    EXPECT_FALSE(isSpecialPage(name)) << name;
  // This name is also the beginning of "AM-EA-02A" and "AM-EA-02B"; it counts because it is listed
  // itself.
  EXPECT_TRUE(isSpecialPage("AM-EA-02"));
}

} // namespace
