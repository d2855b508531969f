// The selective storage presentation pages: drive choice, on/off choice and host connections.
#include "pages/selective_presentation_pages.h"
#include "pages/tests/wizard_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace PagesTesting;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string LD1 = "CTR0001-ARY0000-LD0001-", LD2 = "CTR0001-ARY0000-LD0002-";

// Builds the statements expected for one option. The state text serves twice, as the end of the
// name tag and as the id, so "ENABLE" gives PX_TAG_ENABLE and ENABLE. The description tag is
// passed whole because it differs between the two pages under test.
std::string stateEntry(int i, const char *state, const char *description, bool checked) {
  const std::string e = "option[" + std::to_string(i) + "]";
  return e + " = new Object();\n" + e + ".link = \"\";\n" + e + ".name = LoadString(\"PX_TAG_" + state + "\");\n" + e +
         ".description = LoadString(\"" + description + "\");\n" + e + ".id = \"" + state + "\";\n" + e +
         ".checked = " + (checked ? "true" : "false") + ";\n";
}

TEST(SelectivePresentationPages, OnOffChoiceOfBothGenerations) {
  auto access = makeService();
  access->setInt("", 225, Option::ENABLE);
  PxUBSP02 first(makeService(), access, access);
  PxUBSPV201 second(makeService(), access, access);
  // The whole text is compared, so the order is fixed too: the command, DISABLE at index 0, ENABLE
  // at index 1, then the count.
  EXPECT_EQ(written(first, 225), "command = \"VLP_STATE\";\n" + stateEntry(0, "DISABLE", "PX_TAG_VLP_DISABLE_DESC", false) +
                                     stateEntry(1, "ENABLE", "PX_TAG_VLP_ENABLE_DESC", true) + "numChoices = 2;\n");
  // Same keys, ids and command as the first page; just the description tags change, from VLP to
  // VLPV2.
  EXPECT_EQ(written(second, 225), "command = \"VLP_STATE\";\n" +
                                      stateEntry(0, "DISABLE", "PX_TAG_VLPV2_DISABLE_DESC", false) +
                                      stateEntry(1, "ENABLE", "PX_TAG_VLPV2_ENABLE_DESC", true) + "numChoices = 2;\n");
  access->setInt("", 225, 87); // NONE checks neither
  // The page was built while the state was still ENABLE, so this also shows that the state is read
  // at each write and not kept from construction.
  EXPECT_THAT(written(first, 225), Not(HasSubstr("checked = true")));
}

TEST(SelectivePresentationPages, DriveChoiceChecksTheFirstDrive) {
  auto taskData = makeService();
  auto items = makeService();
  // LD2 is listed before LD1 on purpose: the mark must go to the first entry as listed, not to the
  // lowest id, and the list must not be sorted.
  taskData->setTextList("", 224, {LD2, LD1});
  PxUBSP01 page(makeService(), makeService(), taskData, items);
  EXPECT_EQ(evaluate(written(page, 224), "option.map(o => o.id + ':' + o.checked).join()"),
            LD2 + ":true," + LD1 + ":false");
}

TEST(SelectivePresentationPages, RedirectUnlessEnabledAndRemovedAccessFlag) {
  // 87 is neither ENABLE nor DISABLE and must redirect as well, so a page that tested for DISABLE
  // alone would fail here.
  for (const int state : {int(Option::ENABLE), int(Option::DISABLE), 87}) {
    auto access = makeService();
    access->setInt("", 225, state).setInt("", 93, Option::YES);
    PxUBSP03 page(makeService(), access, access, makeService());
    EXPECT_EQ(written(page, 225), state == Option::ENABLE ? "redirect = false;\n" : "redirect = true;\n");
    // The flag of key 93 stays true in all three states, so it does not depend on the on/off state
    // of key 225.
    EXPECT_EQ(written(page, 93), "hasRemovedAccess = true;\n");
  }
}

TEST(SelectivePresentationPages, ConnectionsOfTheDriveWithAccessChecked) {
  auto access = makeService();
  // Key 108 supplies the options and key 109 decides which are checked. w2 is in both and is
  // checked; w3 is in 109 alone and gets no entry, which leaves two choices.
  access->setTextList("", 108, {"w1", "w2"}).setTextList("", 109, {"w2", "w3"});
  // The name is stored under the focus w2, so the page finds it just when the service points at
  // that connection. w1 has no name and must give an empty editText.
  access->setText("w2", 47, "host two");
  PxUBSP03 page(makeService(), access, access, makeService());
  const std::string text = written(page, 108);
  // rfind with position 0 can match at index 0 or not at all, so a result of 0 means that the text
  // starts with these commands. The other tests use the same idiom.
  EXPECT_EQ(text.rfind("command = \"ADD_ACCESS_FOR\";\noffcommand = \"REMOVE_ACCESS_FOR\";\n"
                       "editcommand = \"CONN_NAME\";\ndeletecommand = \"REMOVE_CONN_NAME\";\n",
                       0),
            0u);
  EXPECT_THAT(text, HasSubstr("numChoices = 2;\n"));
  EXPECT_EQ(evaluate(text, "option.map(o => o.id + ':' + o.checked + ':' + o.editText).join()"),
            "w1:false:,w2:true:host two");
}

TEST(SelectivePresentationPages, AllDrivesWithoutDrivesWritesTheEmptyTablesOnly) {
  auto access = makeService();
  auto items = makeService();
  PxUBSP03 page(makeService(), access, access, items);
  EXPECT_EQ(written(page, 110), "hbaOptions = new Array();\nlogicalDrive = new Array();\nnumLogicalDrives = 0;\n");
  // With no drive to visit, neither service may be moved, or later tags would read from another
  // focus than before.
  EXPECT_TRUE(access->focusLog().empty());
  EXPECT_TRUE(items->focusLog().empty());
}

TEST(SelectivePresentationPages, AllDrivesWritesATablePerDriveAndLeavesTheServicesOnTheLast) {
  // The quote could end the string literal, the bracket the index, and the closing tag the whole
  // script element, if the id were written as it stands.
  const std::string hostile = "CTR0001-ARY0000-LD0002-\"]</script>";
  auto access = makeService();
  auto items = makeService();
  access->setTextList("", 224, {LD1, hostile});
  // This drive has w1 in both lists, so its one option is checked. The next drive gets no list
  // under key 109, so both of its options must stay unchecked.
  access->setInt(LD1, 88, Option::YES).setTextList(LD1, 108, {"w1"}).setTextList(LD1, 109, {"w1"});
  access->setTextList(hostile, 108, {"w1", "w2"}).setInt(hostile, 93, Option::YES);
  // The drive numbers live in the items service under each drive's own focus, so that service has
  // to follow the loop as well.
  items->setText(LD1, 148, "1").setText(hostile, 148, "2");
  PxUBSP03 page(makeService(), access, access, items);
  const std::string text = written(page, 110);

  // The order matters to the script: each table must exist before ldriveId is set on it. The two
  // statements about the name focus and the host mode come with the first drive.
  EXPECT_EQ(text.rfind("hbaOptions = new Array();\nlogicalDrive = new Array();\nlogicalDrive[0] = \"" + LD1 +
                           "\";\nhbaOptions[\"" + LD1 + "\"] = new Array();\nconnectionNameFocus = \"" + LD1 +
                           "\";\nhbaOptions[\"" + LD1 + "\"].ldriveId = \"1\";\ncontrollerHasHostMode = true;\n"
                           "command = \"ADD_ACCESS_FOR\";\n",
                       0),
            0u);
  // Equal first and last positions rule out a second occurrence; the prefix check above has
  // already proved the first.
  for (const char *once : {"connectionNameFocus", "controllerHasHostMode"})
    EXPECT_EQ(text.find(once), text.rfind(once)) << once;
  EXPECT_NE(text.find("deletecommand"), text.rfind("deletecommand")); // the commands again per drive
  EXPECT_THAT(text, Not(HasSubstr("</script>")));
  // Each table is rebuilt as id=ldriveId/numChoices/checked flags. The second key comes back with
  // its quote and closing tag intact, so the escaping changes the source text but not the value.
  EXPECT_EQ(evaluate(text, "Object.keys(hbaOptions).map(k => k + '=' + hbaOptions[k].ldriveId + '/' + "
                           "hbaOptions[k].numChoices + '/' + hbaOptions[k].map(o => o.checked).join('.')).join(' ') "
                           "+ ' ' + numLogicalDrives + ' ' + logicalDrive[1]"),
            LD1 + "=1/1/true " + hostile + "=2/2/false.false 2 " + hostile);
  // Both services end on the last drive; later tags read them there.
  EXPECT_EQ(items->currentFocus(), hostile);
  const auto &log = access->focusLog();
  // Going back to the first drive, even just to read it again, would make this count 2.
  EXPECT_EQ(std::count(log.begin(), log.end(), LD1), 1);
  EXPECT_EQ(std::find(log.begin(), log.end(), hostile) - log.begin(), 2); // LD1, w1, then the last drive
}

} // namespace
