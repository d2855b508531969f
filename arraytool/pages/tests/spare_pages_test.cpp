// The configuration-task page of a controller and the spare wizard's pages.
#include "pages/error_tag_map.h"
#include "pages/spare_pages.h"
#include "pages/tests/wizard_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace PagesTesting;
using ::testing::HasSubstr;

namespace {

// Takes the first code of a message type from the map itself, so the tests need no fixed codes.
// The result is -1 when no row has the type.
std::int32_t codeOfType(std::int32_t type) {
  for (const ErrorTagRow &row : errorTagRows())
    if (row.messageType == type) return row.code;
  return -1;
}

// Builds the statements expected for one task. The tag gives the name, and with _DESC added the
// description; the entry is expected unchecked.
std::string taskEntry(int i, const char *link, const char *tag, const char *id) {
  const std::string e = "option[" + std::to_string(i) + "]";
  return e + " = new Object();\n" + e + ".link = \"" + link + "\";\n" + e + ".name = LoadString(\"" + tag + "\");\n" + e +
         ".description = LoadString(\"" + tag + "_DESC\");\n" + e + ".id = \"" + id + "\";\n" + e +
         ".checked = false;\n";
}

TEST(ConfigurationTaskPage, TasksLinkToTheirFirstTemplateAndTheAdvancedTaskHasNoName) {
  auto errors = makeService();
  auto tasks = makeService();
  // The entries must keep this order. Choice 5 has a link and a name but no id text of its own, so
  // its id comes out as UNKNOWN_CHOICE.
  tasks->setChoiceList("", 42, {Option::EnChoice(65), Option::EnChoice(5), Option::EnChoice(168)});
  PxNU00 page(makeService(), errors, tasks);
  // The four status flags come before the command and are written as false even when the errors
  // service holds nothing.
  EXPECT_EQ(written(page, 42), "hasStatusMessages = false;\nhasErrors = false;\nhasWarnings = false;\nhasInfo = false;\n"
                               "command = \"NO_COMMAND\";\n" +
                                   taskEntry(0, "LB-00.htm", "PX_TAG_EXPRESS_CONFIG", "LB_UNCONFIGURED") +
                                   taskEntry(1, "AV-Mode.htm", "PX_TAG_ADVANCED_CONFIG", "UNKNOWN_CHOICE") +
                                   taskEntry(2, "UB-00.htm", "PX_TAG_ASSISTED_CONFIG", "UB_CONFIG") + "numChoices = 3;\n");

  // The same page is written again after its list is replaced, so the second text must hold the
  // new tasks alone, numbered from 0.
  tasks->setChoiceList("", 42, {Option::EnChoice(64), Option::EnChoice(161), Option::EnChoice(12)});
  const std::string text = written(page, 42);
  EXPECT_EQ(evaluate(text, "option.map(o => o.link + ' ' + o.id + ' ' + o.name).join()"),
            "LB-CC00.htm LB_CONFIGURED PX_TAG_EXPRESS_CONFIG,SW-01.htm SWITCH_CONFIG PX_TAG_SWITCH_CONFIG,"
            "AV-FF-01.htm AV_FLASH_FIRMWARE PX_TAG_AV_FLASH_FIRMWARE");
}

TEST(ConfigurationTaskPage, MessageFlagsFollowTheErrorTagTypes) {
  // Without a row of each type, the cases below would run with -1 in place of a real warning or
  // info code, so the test stops here.
  ASSERT_NE(codeOfType(1), -1);
  ASSERT_NE(codeOfType(2), -1);
  struct Case {
    std::vector<std::int32_t> codes;
    const char *flags;
  };
  // Type 1 raises the warning flag and type 2 the info flag, and one list can raise both. Type 0
  // counts as an error, as does a code without a row.
  const Case cases[] = {
      {{}, "hasErrors = false;\nhasWarnings = false;\nhasInfo = false;\n"},
      {{999999}, "hasErrors = true;\nhasWarnings = false;\nhasInfo = false;\n"}, // no tag: an error
      {{codeOfType(1), codeOfType(2)}, "hasErrors = false;\nhasWarnings = true;\nhasInfo = true;\n"},
      {{codeOfType(0)}, "hasErrors = true;\nhasWarnings = false;\nhasInfo = false;\n"},
  };
  for (const Case &c : cases) {
    auto errors = makeService();
    for (const std::int32_t code : c.codes) errors->addError(Glue::JError(code));
    // The status flag has its own key, so the fake must be told about it separately; adding errors
    // is not relied on to set it.
    errors->setInt("", 87, c.codes.empty() ? Option::NO : Option::YES);
    PxNU00 page(makeService(), errors, makeService());
    const std::string status = c.codes.empty() ? "false" : "true";
    // The flags are the first statements, so the first 200 characters cover them, and the rest of
    // the page stays out of the comparison.
    EXPECT_EQ(written(page, 42).substr(0, 200).rfind("hasStatusMessages = " + status + ";\n" + c.flags, 0), 0u)
        << written(page, 42);
  }
}

TEST(SparePages, ArrayListsCheckTheirFirstEntryOnEitherTag) {
  const std::string A = "CTR0001-ARY0000-", B = "CTR0001-ARY0001-";
  auto tasks = makeService();
  auto items = makeService();
  // Key 220 lists B before A to show that the listed order is kept and that the mark follows
  // position, not the id.
  tasks->setTextList("", 219, {A}).setTextList("", 220, {B, A});
  PxAMAS01 page(makeService(), tasks, items, tasks);
  // The item part is expected from the same items service that the page was given, so both sides
  // describe the array from the same data.
  EXPECT_EQ(written(page, 219), "command = \"NEW_FOCUS\";\n" + itemText("option[0]", A, items) +
                                    itemFields("option[0]", A, true) + "numChoices = 1;\n");
  const std::string managed = written(page, 220);
  EXPECT_EQ(evaluate(managed, "option.map(o => o.id + ':' + o.checked).join()"), B + ":true," + A + ":false");
}

TEST(SparePages, SparesAndCandidatesMergedInByteOrderWithTheSparesChecked) {
  const std::string a = "CTR0001-PHY0001-", b = "CTR0001-PHY0002-", c = "CTR0001-PHY0003-", d = "CTR0001-PHY0004-";
  auto arrays = makeService();
  auto items = makeService();
  // Key 218 holds the candidates and key 222 the present spares. The ids interleave, so writing
  // one list after the other would give b, d, a, c and fail.
  arrays->setTextList("", 218, {b, d}).setTextList("", 222, {a, c});
  PxAMAS02 page(makeService(), arrays, items, arrays);
  const std::string text = written(page, 218);
  EXPECT_EQ(text.rfind("offcommand = \"DROP_SPARE\";\ncommand = \"ADD_SPARE\";\n", 0), 0u);
  // substr(8) drops the shared prefix "CTR0001-", which is eight characters long. The checked
  // entries are a and c, the two from key 222, and numChoices covers both lists together.
  EXPECT_EQ(evaluate(text, "option.map(o => o.id.substr(8) + ':' + o.checked).join() + ' ' + numChoices"),
            "PHY0001-:true,PHY0002-:false,PHY0003-:true,PHY0004-:false 4");
}

} // namespace
