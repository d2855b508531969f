// The fibre-switch wizard's pages.
#include "pages/switch_pages.h"
#include "pages/tests/wizard_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace PagesTesting;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string S1 = "CTR0001-SWTH0000-", S2 = "CTR0001-SWTH0001-";

// A switch with an active link, a slot, a name and three addresses. Tests pass the same service
// for two of the page's handles, so each value is found through either one.
std::shared_ptr<WizardFakeService> switchWithAddress() {
  auto sw = makeService();
  sw->setInt("", 173, 1).setText("", 215, "3").setText("", 183, "sw1").setInt64("", 178, 32);
  // The service answers a community as a choice (YES when set), never its text.
  sw->setInt("", 202, Option::YES).setInt("", 253, Option::NO);
  // The mask has just two numbers on purpose: the page must write as many elements as the list
  // holds and not assume four.
  sw->setNumberList("", 115, {16, 1, 2, 3}).setNumberList("", 116, {16, 1, 0, 1}).setNumberList("", 117, {255, 0});
  return sw;
}

TEST(SwitchPages, SettingsOfASwitchAtAddress16_1_2_3WithoutItsCommunities) {
  auto sw = switchWithAddress();
  PxSW02 page(makeService(), sw, sw);
  const std::string text = written(page, 233);
  // The gateway and mask elements are written with a space before the bracket and the address
  // elements without one. Script reads both forms alike, but this comparison does not, so the
  // spacing has to be kept.
  EXPECT_EQ(text, "linkState = LoadString(\"PX_TAG_ACTIVE\");\n"
                  "switchPosition = new Object();\n"
                  "switchPosition.name = new Object();\n"
                  "switchPosition.name.text = LoadString(\"PX_TAG_SWITCH_SLOT\");\n"
                  "switchPosition.name.parm = new Array();\n"
                  "switchPosition.name.parm[0] = \"3\";\n"
                  "switchPosition.name.parmLength = 1;\n"
                  "switchName = \"sw1\";\n"
                  "maxCommunityString = 32;\n"
                  "readCommunityString = \"\";\n"
                  "writeCommunityString = \"\";\n"
                  "readCommunityStringSet = true;\n"
                  "writeCommunityStringSet = false;\n"
                  "ip_address = new Array();\n"
                  "ip_address[0] = \"16\";\n"
                  "ip_address[1] = \"1\";\n"
                  "ip_address[2] = \"2\";\n"
                  "ip_address[3] = \"3\";\n"
                  "ip_gateway_address = new Array();\n"
                  "ip_gateway_address [0] = \"16\";\n"
                  "ip_gateway_address [1] = \"1\";\n"
                  "ip_gateway_address [2] = \"0\";\n"
                  "ip_gateway_address [3] = \"1\";\n"
                  "ip_subnet_mask = new Array();\n"
                  "ip_subnet_mask [0] = \"255\";\n"
                  "ip_subnet_mask [1] = \"0\";\n");
  EXPECT_THAT(text, Not(HasSubstr("secret")));
  EXPECT_EQ(evaluate(text, "[ip_address.join('.'), ip_gateway_address.join('.'), typeof ip_subnet_mask[0], "
                           "switchPosition.name.parm[0], readCommunityStringSet].join()"),
            "16.1.2.3,16.1.0.1,string,3,true");
}

TEST(SwitchPages, AnInactiveSwitchWithoutSlotOrAddressAndAHostileName) {
  auto sw = makeService();
  // The name joins a quote, a closing script tag and a line break, each of which could break the
  // script if it were written raw. The slot and the addresses are left unset.
  sw->setInt("", 173, 59).setText("", 183, "a\"</script><script>x()\n");
  PxSW02 page(makeService(), sw, sw);
  const std::string text = written(page, 233);
  EXPECT_THAT(text, HasSubstr("linkState = LoadString(\"PX_TAG_INACTIVE\");\n"));
  // Without a slot text the name takes no parameter, but parmLength is still written, so a script
  // that loops up to it runs zero times.
  EXPECT_THAT(text, HasSubstr("switchPosition.name.parmLength = 0;\n"));
  // The three arrays are created even when there is nothing to put in them, so script that reads
  // their length does not fail.
  EXPECT_THAT(text, HasSubstr("ip_address = new Array();\nip_gateway_address = new Array();\nip_subnet_mask = new Array();\n"));
  EXPECT_THAT(text, Not(HasSubstr("</script>")));
  // The quote and the tags come back unchanged once the script has run; just the line break is
  // turned into <br>.
  EXPECT_EQ(evaluate(text, "switchName"), "a\"</script><script>x()<br>");
}

TEST(SwitchPages, TasksFollowTheLinkAndTheFirstIsMarked) {
  auto sw = makeService();
  sw->setInt("", 173, 59);
  // Choice 161 keeps the id SWITCH_CONFIG that it has on the configuration-task page, but here it
  // gets another name and submits the form instead of opening a template.
  sw->setChoiceList("", 232, {Option::EnChoice(161)});
  PxSW02 page(makeService(), sw, sw);
  EXPECT_EQ(written(page, 232), "isActive = false;\n"
                                "command = \"NO_COMMAND\";\n"
                                "option[0] = new Object();\n"
                                "option[0].link = \"javascript: document.beginTransactionForm.submit(); return false;\";\n"
                                "option[0].name = LoadString(\"PX_TAG_SW_YELMO_CONFIG\");\n"
                                "option[0].description = LoadString(\"PX_TAG_SW_YELMO_CONFIG_DESC\");\n"
                                "option[0].id = \"SWITCH_CONFIG\";\n"
                                "option[0].checked = true;\n"
                                "numChoices = 1;\n");
  sw->setInt("", 173, 1);
  // Choice 162 has no id text and still gets an entry, with UNKNOWN_CHOICE as its id. The mark
  // stays on the first task.
  sw->setChoiceList("", 232, {Option::EnChoice(161), Option::EnChoice(162)});
  const std::string text = written(page, 232);
  EXPECT_EQ(text.rfind("isActive = true;\n", 0), 0u);
  EXPECT_EQ(evaluate(text, "option.map(o => o.id + ':' + o.checked + ':' + o.name).join()"),
            "SWITCH_CONFIG:true:PX_TAG_SW_YELMO_CONFIG,UNKNOWN_CHOICE:false:m");
}

TEST(SwitchPages, SwitchChoiceChecksTheFirstSwitchAndShowsTheControllerFocus) {
  auto common = makeService();
  auto tasks = makeService();
  auto taskData = makeService();
  auto switches = makeService();
  // The focus text is put in the second service alone, so the page must take focusTag from there
  // and not from the common one.
  tasks->setText("", 80, "CTR0001-");
  taskData->setTextList("", 46, {S1, S2});
  PxSW01 page(common, tasks, taskData, switches);
  EXPECT_EQ(written(page, 80), "focusTag = \"CTR0001-\";\n");
  const std::string text = written(page, 46);
  EXPECT_EQ(text.rfind("command = \"NEW_FOCUS\";\n" + itemText("option[0]", S1, switches), 0), 0u);
  // As listed, the first switch is checked and the second is not; both carry the same itemType.
  EXPECT_EQ(evaluate(text, "option.map(o => o.id + ':' + o.checked + ':' + o.itemType).join() + ' ' + numChoices"),
            S1 + ":true:7," + S2 + ":false:7 2");
  // Key 232 is answered by the other switch page; this one must write nothing for it, not even an
  // empty list.
  EXPECT_EQ(written(page, 232), "");
}

} // namespace
