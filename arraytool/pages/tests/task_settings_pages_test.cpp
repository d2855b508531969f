/*
 * Runs the pages for a controller's tasks, priorities, cache settings, name and saving against
 * fake services and checks the script statements they write. Each test stores values in a fake
 * under a focus and a key, builds a page on shared handles, and sends one key through write into a
 * recording output. Pages see values stored after they were built, so a test can change a fake and
 * write again. Where order matters the text is compared whole or by its start; otherwise the lines
 * of interest are picked out.
 */
#include "pages/error_tag_map.h"
#include "pages/testing/node_runner.h"
#include "pages/testing/recording_output.h"
#include "pages/testing/text_lines.h"
#include "pages/task_settings_pages.h"
#include "pages/testing/wizard_fake_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using PagesTesting::linesWith;
using PagesTesting::RecordingOutputCallback;
using PagesTesting::WizardFakeService;

constexpr int Focus = 80, Tag = 234, Yes = 182;
const std::string C = "CTR0001-";

Option::EnChoice choice(int id) { return static_cast<Option::EnChoice>(id); }
// Each call makes a new fake created with C, the focus under which most values here are stored.
// Handles that matter to a test get a variable; the others are filled with unnamed empty fakes.
std::shared_ptr<WizardFakeService> service() { return std::make_shared<WizardFakeService>(C); }

// A new recorder for each call keeps the statements of one key apart from those of earlier writes.
std::string writeKey(WizardPage &page, int key) {
  RecordingOutputCallback out;
  page.write(key, out);
  return out.text();
}


// The expected text for the choices 21, 27 and 19, in that order. The hotkeys are quoted, so
// script sees them as strings.
const char *kThreeTasks = "command = \"NO_COMMAND\";\n"
                          "option[0] = new Object();\n"
                          "option[0].link = \"UB-CD-00.htm\";\n"
                          "option[0].name = LoadString(\"PX_TAG_CREATE_LDRIVE\");\n"
                          "option[0].description = LoadString(\"PX_TAG_CREATE_LDRIVE_DESC\");\n"
                          "option[0].hotkey = \"76\";\n"
                          "option[0].id = \"CREATE_LDRIVE\";\n"
                          "option[0].checked = false;\n"
                          "option[1] = new Object();\n"
                          "option[1].link = \"UB-DD-00.htm\";\n"
                          "option[1].name = LoadString(\"PX_TAG_DELETE_LDRIVE\");\n"
                          "option[1].description = LoadString(\"PX_TAG_DELETE_LDRIVE_DESC\");\n"
                          "option[1].hotkey = \"68\";\n"
                          "option[1].id = \"DELETE_LDRIVE\";\n"
                          "option[1].checked = false;\n"
                          "option[2] = new Object();\n"
                          "option[2].link = \"AM-CA-00.htm\";\n"
                          "option[2].name = LoadString(\"PX_TAG_CREATE_ARRAY\");\n"
                          "option[2].description = LoadString(\"PX_TAG_CREATE_ARRAY_DESC\");\n"
                          "option[2].hotkey = \"65\";\n"
                          "option[2].id = \"CREATE_ARRAY\";\n"
                          "option[2].checked = false;\n"
                          "numChoices = 3;\n";

TEST(PxUB00, TaskListJoinsControllerAndArrayTasks) {
  auto tasks = service();
  // The controller's tasks are under key 239 and the array tasks under key 19, yet one write of
  // 239 gives both. The array task comes last and the numbering runs on, so it becomes option[2].
  tasks->setChoiceList(C, 239, {choice(21), choice(27)}).setChoiceList(C, 19, {choice(19)});
  PxUB00 page(service(), tasks, service(), service());
  const std::string text = writeKey(page, 239);
  EXPECT_EQ(text, kThreeTasks);
  // The written statements fill option and call LoadString without defining either, so the script
  // has to supply both before the text can run.
  EXPECT_EQ(PagesTesting::runNode("function LoadString(t) { return t; }\nvar option = new Array();\n" + text +
                                  "console.log(numChoices, option[2].link, option[0].hotkey, typeof option[0].hotkey);\n"),
            "3 AM-CA-00.htm 76 string\n");

  // An empty list still gets its command and a count of 0, so script that reads numChoices finds
  // it defined.
  PxUB00 empty(service(), service(), service(), service());
  EXPECT_EQ(writeKey(empty, 239), "command = \"NO_COMMAND\";\nnumChoices = 0;\n");
}

TEST(PxUB00, MessageKindsAndSave) {
  auto errors = service();
  auto save = service();
  PxUB00 page(service(), service(), errors, save);
  EXPECT_EQ(writeKey(page, 87), "hasStatusMessages = false;\nhasErrors = false;\nhasWarnings = false;\nhasInfo = false;\n");
  // The status flag turns true while no error is stored, so it follows key 87 and not the error
  // list; the three kinds below it come from the list.
  errors->setInt(C, 87, Yes);
  EXPECT_EQ(writeKey(page, 87), "hasStatusMessages = true;\nhasErrors = false;\nhasWarnings = false;\nhasInfo = false;\n");
  // The first code of message type 1 is taken from the map, which spares the test a fixed number.
  std::int32_t warning = -1;
  for (const ErrorTagRow &row : errorTagRows())
    if (row.messageType == 1 && warning < 0) warning = row.code;
  // 999999 has no row in the map and counts as an error. With the warning beside it both flags
  // must be true, so the kinds do not exclude one another.
  errors->addError(Glue::JError(warning)).addError(Glue::JError(999999));
  EXPECT_EQ(writeKey(page, 87), "hasStatusMessages = true;\nhasErrors = true;\nhasWarnings = true;\nhasInfo = false;\n");
  // Key 131 is still unset here, and an unset value must read as false.
  EXPECT_EQ(writeKey(page, 131), "canSave = false;\n");
  save->setInt(C, 131, Yes);
  EXPECT_EQ(writeKey(page, 131), "canSave = true;\n");
}

TEST(PxUBCC01, ThreeBooleansEachTrueOnlyForYes) {
  auto ids = service();
  auto settings = service();
  PxUBCC01 page(service(), service(), ids, settings);
  ids->setInt(C, 118, Yes);
  // Key 101 holds 85, a value other than Yes, and must show as hasPartition = false. A test for
  // non-zero would wrongly give true.
  settings->setInt(C, 101, 85).setInt(C, 100, Yes);
  // One write of key 85 gives all three flags, although their values are spread over two services.
  EXPECT_EQ(writeKey(page, 85), "hasDataLoss = true;\nhasPartition = false;\nhasZUZOSectors = true;\n");
}

TEST(PxUBCS01AndPxUBCS02, PrioritiesAndWhenToRedirect) {
  auto settings = service();
  PxUBCS01 expand(service(), settings, settings);
  // With no priorities to offer, the page writes the redirect alone, without a command or a count.
  EXPECT_EQ(writeKey(expand, 74), "redirect = true;\n");
  // 73 appears here in two roles: as a choice in the list and as the key that holds the current
  // priority. That priority is 77, so the second option must be the checked one.
  settings->setChoiceList(C, 74, {choice(55), choice(77), choice(73)}).setInt(C, 73, 77);
  std::string text = writeKey(expand, 74);
  EXPECT_EQ(text.rfind("command = \"EXPAND_PRIORITY\";\n", 0), 0u);
  EXPECT_NE(text.find("option[1].description = LoadString(\"PX_TAG_MEDIUM_EXPAND_DESC\");\n"), std::string::npos);
  EXPECT_EQ(linesWith(text, "checked"), (std::vector<std::string>{"option[0].checked = false;", "option[1].checked = true;",
                                                                  "option[2].checked = false;"}));
  // The two closing statements have 16 and 18 characters, 34 together. They fix the order on this
  // page: the redirect comes last, after the count.
  EXPECT_EQ(text.substr(text.size() - 34), "numChoices = 3;\nredirect = false;\n");

  // The rebuild page has its own keys, 205 for the list and 204 for the current value. The current
  // value is now 55, so the mark moves to option[0].
  settings->setChoiceList(C, 205, {choice(55), choice(77), choice(73)}).setInt(C, 204, 55);
  PxUBCS02 rebuild(service(), settings, settings);
  text = writeKey(rebuild, 205);
  EXPECT_EQ(text.rfind("command = \"REBUILD_PRIORITY\";\n", 0), 0u);
  EXPECT_NE(text.find("option[2].description = LoadString(\"PX_TAG_LOW_REBUILD_DESC\");\n"), std::string::npos);
  EXPECT_NE(text.find("option[0].id = \"HIGH\";\noption[0].checked = true;\n"), std::string::npos);
  EXPECT_EQ(text.find("redirect"), std::string::npos);
  // Unlike the expand page, this one does not redirect on an empty list; it writes the command and
  // a count of 0.
  settings->setChoiceList(C, 205, {});
  EXPECT_EQ(writeKey(rebuild, 205), "command = \"REBUILD_PRIORITY\";\nnumChoices = 0;\n");
}

TEST(PxUBCS02A, OffCommandFirstAndEnabledDrivesChecked) {
  auto settings = service();
  auto ids = service();
  PxUBCS02A page(service(), service(), ids, settings);
  // Without drives under key 150 the page writes nothing but the redirect.
  EXPECT_EQ(writeKey(page, 150), "redirect = true;\n");
  const std::string L1 = "CTR0001-ARY0000-LD0001-", L2 = "CTR0001-ARY0000-LD0002-", L3 = "CTR0001-ARY0001-LD0003-";
  // Key 150 lists the drives to show and key 151 those to check. L2 is in both and is checked,
  // while L3 is in 151 alone and must not appear.
  settings->setTextList(C, 150, {L1, L2}).setTextList(C, 151, {L2, L3});
  const std::string text = writeKey(page, 150);
  // On this page redirect comes first, and the off command stands before the command.
  EXPECT_EQ(text.rfind("redirect = false;\noffcommand = \"DISABLE_LDRIVE_CACHE\";\ncommand = \"ENABLE_LDRIVE_CACHE\";\n", 0),
            0u)
      << text;
  EXPECT_EQ(linesWith(text, ".id = "),
            (std::vector<std::string>{"option[0].id = \"" + L1 + "\";", "option[1].id = \"" + L2 + "\";"}));
  EXPECT_EQ(linesWith(text, "checked"),
            (std::vector<std::string>{"option[0].checked = false;", "option[1].checked = true;"}));
  // The items are written through the ids service, pointed at each drive.
  EXPECT_EQ(ids->currentFocus(), L2);
}

TEST(PxUBCS03, RatioIdsJoinReadAndWrite) {
  auto settings = service();
  // An id is the read share, a P and the write share, so {25, 75} becomes 25P75. The entry whose
  // pair equals the current ratio of key 36 is checked.
  settings->setPercentList(C, 37, {{100, 0}, {25, 75}}).setPercent(C, 36, {25, 75});
  PxUBCS03 page(service(), settings, settings);
  const std::string text = writeKey(page, 37);
  EXPECT_EQ(linesWith(text, ".id = "),
            (std::vector<std::string>{"option[0].id = \"100P0\";", "option[1].id = \"25P75\";"}));
  EXPECT_EQ(linesWith(text, "checked"),
            (std::vector<std::string>{"option[0].checked = false;", "option[1].checked = true;"}));
  PxUBCS03 empty(service(), service(), service());
  // With neither a list nor a current ratio, the command and the count are still written.
  EXPECT_EQ(writeKey(empty, 37), "command = \"CACHE_RATIO\";\nnumChoices = 0;\n");
}

TEST(PxUBCS04, BoxNameOfTheSettingsFocus) {
  auto settings = service();
  auto ids = service();
  PxUBCS04 page(service(), settings, settings, ids);
  // While nothing is set the page writes the redirect alone; the name and its length are left out.
  EXPECT_EQ(writeKey(page, 33), "redirect = true;\n");
  // Key 80 names another controller than the one the settings service points at. Key 177 is a text
  // of which just the leading number counts, so " 16 chars" gives 16.
  settings->setText(C, 80, "CTR0002-").setText(C, 177, " 16 chars").setText(C, 33, "Box \"A\"</script>");
  // The flag is stored under CTR0002- and not under C, so it can be read just after the ids
  // service has been pointed at the focus taken from key 80.
  ids->setInt("CTR0002-", 84, Yes);
  // The quotes and the slash of the closing tag are escaped, so the name can end neither its
  // literal nor the script element.
  EXPECT_EQ(writeKey(page, 33),
            "redirect = false;\nmaxBoxnameLength = 16;\nboxname = \"Box \\\"A\\\"<\\/script>\";\n");
  EXPECT_EQ(ids->currentFocus(), "CTR0002-");
  // A text without a leading number gives a length of 0, and the statement is still written with a
  // valid number.
  settings->setText(C, 177, "none");
  EXPECT_NE(writeKey(page, 33).find("maxBoxnameLength = 0;\n"), std::string::npos);
}

TEST(PxUBSave, NoThenYesWithYesChecked) {
  // None of the fakes holds a value, so the two choices and the mark on YES do not depend on
  // service data.
  PxUBSave page(service(), service(), service());
  const std::string text = writeKey(page, 131);
  EXPECT_EQ(text.rfind("command = \"SAVE\";\n", 0), 0u);
  EXPECT_EQ(linesWith(text, ".id = "), (std::vector<std::string>{"option[0].id = \"NO\";", "option[1].id = \"YES\";"}));
  EXPECT_EQ(linesWith(text, "checked"),
            (std::vector<std::string>{"option[0].checked = false;", "option[1].checked = true;"}));
}

TEST(TaskSettingsPages, FocusFromTheSecondServiceTagFromTheFirst) {
  auto common = service();
  auto second = service();
  // The common service also gets a focus text, "no", which must not show up: it proves that
  // focusTag comes from the second handle.
  common->setText(C, Tag, "t").setText(C, Focus, "no");
  second->setText(C, Focus, "CTR0001-ARY0000-");
  PxUB00 main(common, second, service(), service());
  PxUBCS04 box(common, second, service(), service());
  // The casts give both pointers the same type; a braced list of two different pointer types could
  // not be deduced by the loop.
  for (WizardPage *page : {static_cast<WizardPage *>(&main), static_cast<WizardPage *>(&box)}) {
    EXPECT_EQ(writeKey(*page, Focus), "focusTag = \"CTR0001-ARY0000-\";\n");
    EXPECT_EQ(writeKey(*page, Tag), "userTag = \"t\";\n");
    // A key that neither page answers must leave the output empty.
    EXPECT_EQ(writeKey(*page, 245), "");
    EXPECT_TRUE(page->isValid());
  }
  // One empty handle is enough to make the page invalid, here the last of the four.
  EXPECT_FALSE(PxUBCS04(common, second, service(), nullptr).isValid());
}

} // namespace
