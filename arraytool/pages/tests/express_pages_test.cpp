/*
 * Renders the express wizard pages one key at a time against scripted fake services and compares
 * the JavaScript they produce. A test stores the offered choices under one key and the current
 * choice under another, asks the page to write a key, and reads the recorded text. The pages
 * differ in when they replace their options by a redirect, and that difference is what most tests
 * pin down. The last test shows which of the services a page reads for the values shared by all
 * pages.
 */
#include "pages/express_pages.h"
#include "pages/testing/node_runner.h"
#include "pages/testing/recording_output.h"
#include "pages/testing/wizard_fake_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using PagesTesting::RecordingOutputCallback;
using PagesTesting::WizardFakeService;

// Keys that the pages write as focusTag and userTag.
constexpr int Focus = 80, Tag = 234;
const std::string C = "CTR0001-";

Option::EnChoice choice(int id) { return static_cast<Option::EnChoice>(id); }

// The common service is fresh and holds no scripted answers, while data serves as both other
// services, so scripted values in the result can only come from data. The recorder is new on each
// call, so the text of one call never runs into the next.
template <class Page> std::string writeKey(const std::shared_ptr<WizardFakeService> &data, int key) {
  auto common = std::make_shared<WizardFakeService>(C);
  Page page(common, data, data);
  RecordingOutputCallback out;
  page.write(key, out);
  return out.text();
}

// Full text for choices 2 and 37 with 2 as the current one. It is compared as a whole, so the
// order of the statements counts too.
const char *kPolicyChoices = "redirect = 0;\n"
                             "command = \"AUTO_CONFIG_POLICY\";\n"
                             "option[0] = new Object();\n"
                             "option[0].link = \"\";\n"
                             "option[0].name = LoadString(\"PX_TAG_CREATE_NEW_ARRAYS\");\n"
                             "option[0].description = LoadString(\"PX_TAG_CREATE_NEW_ARRAYS_DESC\");\n"
                             "option[0].id = \"ADD_NEW_ARRAYS_AND_LDRIVES\";\n"
                             "option[0].checked = true;\n"
                             "option[1] = new Object();\n"
                             "option[1].link = \"\";\n"
                             "option[1].name = LoadString(\"PX_TAG_EXPAND_EXISTING_ARRAYS\");\n"
                             "option[1].description = LoadString(\"PX_TAG_EXPAND_EXISTING_ARRAYS_DESC\");\n"
                             "option[1].id = \"EXPAND\";\n"
                             "option[1].checked = false;\n"
                             "numChoices = 2;\n";

TEST(PxLBCC01, OffersTwoPoliciesOrRedirects) {
  auto service = std::make_shared<WizardFakeService>(C);
  // The list sits under 23, the key being written, and the current choice under 22. As 2 is first
  // in the list, option[0] is checked and option[1] is not.
  service->setChoiceList(C, 23, {choice(2), choice(37)}).setInt(C, 22, 2);
  EXPECT_EQ(writeKey<PxLBCC01>(service, 23), kPolicyChoices);

  // One policy leaves nothing to choose, so the redirect stands alone, without command or options.
  // An empty list gives the same text.
  service->setChoiceList(C, 23, {choice(2)});
  EXPECT_EQ(writeKey<PxLBCC01>(service, 23), "redirect = 1;\n");
  service->setChoiceList(C, 23, {});
  EXPECT_EQ(writeKey<PxLBCC01>(service, 23), "redirect = 1;\n");

  // An offered policy without a row in the table is written with empty texts.
  service->setChoiceList(C, 23, {choice(132), choice(2)}).setInt(C, 22, 132);
  const std::string text = writeKey<PxLBCC01>(service, 23);
  // Only the three texts are lost: the id is still written, and checked still follows the current
  // choice 132.
  EXPECT_NE(text.find("option[0].link = \"\";\noption[0].name = \"\";\noption[0].description = \"\";\n"
                      "option[0].id = \"RECONFIGURE\";\noption[0].checked = true;\n"),
            std::string::npos)
      << text;

  // The statements run in a JavaScript engine.
  service->setChoiceList(C, 23, {choice(2), choice(37)}).setInt(C, 22, 2);
  // The page's statements call LoadString and fill option without defining either, so the script
  // supplies both first. This LoadString returns its tag, which is why the last printed value is
  // the tag itself.
  EXPECT_EQ(PagesTesting::runNode("function LoadString(t) { return t; }\nvar option = new Array();\n" + writeKey<PxLBCC01>(service, 23) +
                                  "console.log(redirect, command, numChoices, option[0].id, option[0].checked, "
                                  "option[1].name);\n"),
            "0 AUTO_CONFIG_POLICY 2 ADD_NEW_ARRAYS_AND_LDRIVES true PX_TAG_EXPAND_EXISTING_ARRAYS\n");
}

TEST(PxLBCC02, MigrationOptionsWithTheCurrentOneChecked) {
  auto service = std::make_shared<WizardFakeService>(C);
  // The current choice 79 is second in the list, so the check mark must move to option[1] rather
  // than stay on the first entry.
  service->setChoiceList(C, 20, {choice(86), choice(79)}).setInt(C, 21, 79);
  const std::string text = writeKey<PxLBCC02>(service, 20);
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(text.rfind("redirect = 0;\ncommand = \"AUTO_CONFIG_MIGRATION_OPTION\";\n", 0), 0u) << text;
  EXPECT_NE(text.find("option[0].name = LoadString(\"PX_TAG_NO\");\n"), std::string::npos);
  EXPECT_NE(text.find("option[0].id = \"NO_MIGRATION\";\noption[0].checked = false;\n"), std::string::npos);
  EXPECT_NE(text.find("option[1].id = \"MIGRATE_IF_NECESSARY\";\noption[1].checked = true;\n"), std::string::npos);
  service->setChoiceList(C, 20, {choice(86)});
  EXPECT_EQ(writeKey<PxLBCC02>(service, 20), "redirect = 1;\n");
}

TEST(PxLB02, SpareChoicesOnlyWhenASpareIsPossible) {
  auto service = std::make_shared<WizardFakeService>(C);
  // With nothing scripted under 24 the page redirects. The value 182 there brings up both options,
  // and 85 under 27 checks NO.
  EXPECT_EQ(writeKey<PxLB02>(service, 24), "redirect = 1;\n");
  service->setInt(C, 24, 182).setInt(C, 27, 85);
  EXPECT_EQ(writeKey<PxLB02>(service, 24), "redirect = 0;\n"
                                           "command = \"AUTO_CONFIG_SPARE\";\n"
                                           "option[0] = new Object();\n"
                                           "option[0].link = \"\";\n"
                                           "option[0].name = LoadString(\"PX_TAG_NO\");\n"
                                           "option[0].description = LoadString(\"PX_TAG_NO_SPARE_DESC\");\n"
                                           "option[0].id = \"NO\";\n"
                                           "option[0].checked = true;\n"
                                           "option[1] = new Object();\n"
                                           "option[1].link = \"\";\n"
                                           "option[1].name = LoadString(\"PX_TAG_YES\");\n"
                                           "option[1].description = LoadString(\"PX_TAG_YES_SPARE_DESC\");\n"
                                           "option[1].id = \"YES\";\n"
                                           "option[1].checked = false;\n"
                                           "numChoices = 2;\n");
}

TEST(PxLB03AndPxLBCC03, SaveAlwaysOffersYesChecked) {
  auto service = std::make_shared<WizardFakeService>(C);
  // The value under 131 feeds isChangePlanned: 85 gives false and 182 gives true. It does not
  // choose the option, as YES is checked here even with 85.
  service->setInt(C, 131, 85);
  for (const std::string &text : {writeKey<PxLB03>(service, 131), writeKey<PxLBCC03>(service, 131)}) {
    EXPECT_EQ(text.rfind("command = \"SAVE\";\n", 0), 0u);
    EXPECT_NE(text.find("option[0].description = LoadString(\"PX_TAG_NO_SAVE_DESC\");\n"), std::string::npos);
    EXPECT_NE(text.find("option[0].id = \"NO\";\noption[0].checked = false;\n"), std::string::npos);
    EXPECT_NE(text.find("option[1].id = \"YES\";\noption[1].checked = true;\nnumChoices = 2;\n"), std::string::npos);
    // Unlike the policy and spare pages, these write no redirect statement at all, not even one
    // set to 0.
    EXPECT_EQ(text.find("redirect"), std::string::npos);
    // The controller save service answers whether the plan changed anything.
    EXPECT_NE(text.find("numChoices = 2;\nisChangePlanned = false;\n"), std::string::npos) << text;
  }
  service->setInt(C, 131, 182);
  for (const std::string &text : {writeKey<PxLB03>(service, 131), writeKey<PxLBCC03>(service, 131)})
    EXPECT_NE(text.find("isChangePlanned = true;\n"), std::string::npos) << text;
}

TEST(PxLB01, RaidLevelsInTheServiceOrder) {
  auto service = std::make_shared<WizardFakeService>(C);
  // The order 129, 126, 127 is not numeric, so sorting by value would put RAID01 first and fail
  // the test. The current level 127 is last in the list and therefore checks option[2].
  service->setChoiceList(C, 25, {choice(129), choice(126), choice(127)}).setInt(C, 26, 127);
  const std::string text = writeKey<PxLB01>(service, 25);
  EXPECT_EQ(text.rfind("command = \"AUTO_CONFIG_MAX_RAID\";\n", 0), 0u);
  // The quotes belong to the search, or RAID1 would also be found inside PX_TAG_RAID1. A missing
  // text gives npos, the largest position, so a lost RAID1 would pass these comparisons; the
  // option[2].id check below catches it.
  EXPECT_LT(text.find("\"RAID5\""), text.find("\"RAID01\""));
  EXPECT_LT(text.find("\"RAID01\""), text.find("\"RAID1\""));
  // RAID01 and RAID1 share one display text, so the id alone tells them apart.
  EXPECT_NE(text.find("option[1].name = LoadString(\"PX_TAG_RAID1\");\n"), std::string::npos);
  EXPECT_NE(text.find("option[2].name = LoadString(\"PX_TAG_RAID1\");\n"), std::string::npos);
  EXPECT_NE(text.find("option[2].id = \"RAID1\";\noption[2].checked = true;\n"), std::string::npos);
  EXPECT_EQ(text.find("redirect"), std::string::npos);
  // An empty list does not redirect here, in contrast to PxLBCC01: the command stays and the count
  // is 0.
  service->setChoiceList(C, 25, {});
  EXPECT_EQ(writeKey<PxLB01>(service, 25), "command = \"AUTO_CONFIG_MAX_RAID\";\nnumChoices = 0;\n");
}

TEST(ExpressPages, FocusFromTheRowServiceTagFromCommon) {
  auto common = std::make_shared<WizardFakeService>(C);
  auto row = std::make_shared<WizardFakeService>(C);
  // Both services hold a focus, with different texts, so the result shows which one was read. The
  // tag exists in common alone.
  common->setText(C, Tag, "7").setText(C, Focus, "common");
  row->setText(C, Focus, C);
  PxLBCC03 save(common, row, row);
  PxLB02 spare(common, row, row);
  for (WizardPage *page : {static_cast<WizardPage *>(&save), static_cast<WizardPage *>(&spare)}) {
    RecordingOutputCallback out;
    page->write(Focus, out);
    page->write(Tag, out);
    // Key 43 adds no text for these pages, as the expected output holds just the two statements
    // before it.
    page->write(43, out);
    EXPECT_EQ(out.text(), "focusTag = \"CTR0001-\";\nuserTag = \"7\";\n");
    EXPECT_TRUE(page->isValid());
  }
  PxLB01 original(common, row, row);
  // A copied page must keep its services and so stay valid, while a null third service makes a
  // page invalid.
  PxLB01 copy(original);
  EXPECT_TRUE(copy.isValid());
  EXPECT_FALSE(PxLB01(common, row, nullptr).isValid());
}

} // namespace
