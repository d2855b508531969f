/*
 * Checks the shared base of the wizard pages and the free functions that the pages write their
 * lists, numbers and message flags with. A small page derived from the base shows which handle
 * answers the focus and the user tag, and how copies share handles. The list functions write
 * through a display into a recording output, and the tests pick lines out of its text. The error
 * tag map supplies real codes for the message kinds, so no warning or info code is fixed here.
 */
#include "pages/testing/recording_output.h"
#include "pages/testing/text_lines.h"
#include "pages/testing/wizard_fake_service.h"
#include "pages/wizard_page.h"
#include "pages/error_tag_map.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using PagesTesting::linesWith;
using PagesTesting::RecordingOutputCallback;
using PagesTesting::WizardFakeService;

constexpr int Focus = 80, Tag = 234;

// A page of three handles that answers one key of its own.
class ProbePage : public WizardPage {
public:
  // The focus index counts the handles from 0, so the default 1 means the row service and 2 the
  // data service.
  ProbePage(ServiceHandle common, ServiceHandle row, ServiceHandle data, std::size_t focusIndex = 1)
      : WizardPage({std::move(common), std::move(row), std::move(data)}, focusIndex) {}
  int dataCalls = 0;

protected:
  void writeData(int tagId, OutputCallback &out) override {
    // The return comes before the counter, so dataCalls counts writes of key 1 and not the other
    // keys that are passed down.
    if (tagId != 1) return;
    ++dataCalls;
    out.write(jsAssignBoolean("probe", true));
  }
};


TEST(WizardPage, FocusFromTheRowServiceTagFromCommonOtherKeysToThePage) {
  auto common = std::make_shared<WizardFakeService>("CTR0001-");
  auto row = std::make_shared<WizardFakeService>("CTR0001-ARY0000-");
  auto data = std::make_shared<WizardFakeService>("CTR0009-");
  // The tag holds a line break and quotes to show how it is written: the break becomes <br> and
  // the quotes are escaped. The focus text "wrong" must not appear, since the row service answers
  // that key.
  common->setText("CTR0001-", Tag, "tag\n\"7\"").setText("CTR0001-", Focus, "wrong");
  row->setText("CTR0001-ARY0000-", Focus, "CTR0001-ARY0000-");
  ProbePage page(common, row, data);

  RecordingOutputCallback out;
  page.write(Focus, out);
  page.write(Tag, out);
  page.write(245, out);
  page.write(43, out);
  EXPECT_EQ(out.text(), "focusTag = \"CTR0001-ARY0000-\";\n"
                        "userTag = \"tag<br>\\\"7\\\"\";\n");
  EXPECT_EQ(page.dataCalls, 0);
  // A name that is no known key must not end up as the page's own key.
  page.handleTag("NOT_A_KEY", out);
  EXPECT_EQ(page.dataCalls, 0);

  // A page may name another handle for its focus.
  ProbePage third(common, row, data, 2);
  // The focus index is now 2, so the same focus key is answered by the data service instead of the
  // row service.
  data->setText("CTR0009-", Focus, "CTR0009-");
  out.clear();
  third.write(Focus, out);
  EXPECT_EQ(out.text(), "focusTag = \"CTR0009-\";\n");
}

TEST(WizardPage, CopySharesHandlesAndValidityChecksEachHandle) {
  auto common = std::make_shared<WizardFakeService>();
  auto row = std::make_shared<WizardFakeService>();
  auto page = std::make_unique<ProbePage>(common, row, nullptr);
  // One reference belongs to the test and one to the page, so the page took a share of the service
  // and no extra one stayed behind.
  EXPECT_EQ(common.use_count(), 2);
  {
    // A copy adds one reference to each service instead of cloning it, so both pages see the same
    // focus and data.
    ProbePage copy(*page);
    EXPECT_EQ(common.use_count(), 3);
    EXPECT_EQ(row.use_count(), 3);
    EXPECT_FALSE(copy.isValid()); // the third handle is empty
  }
  // Destroying the copy gives back its own reference and leaves the first page's handles usable.
  EXPECT_EQ(common.use_count(), 2);
  ProbePage full(common, row, std::make_shared<WizardFakeService>());
  EXPECT_TRUE(full.isValid());
  page.reset();
  // The first page is gone, but the full page still holds its share: the test's reference plus
  // that one makes 2.
  EXPECT_EQ(common.use_count(), 2);
}

TEST(WizardLists, AddAndDropMergesThenSortsBytewiseWithDropsChecked) {
  // PHY0010 is in both lists and must come out once; a doubled id would give the user two entries
  // for one drive.
  const Service::TextList add = {"CTR0001-PHY0002-", "CTR0001-PHY0010-"};
  const Service::TextList drop = {"CTR0001-PHY0003-", "CTR0001-PHY0010-"};
  EXPECT_EQ(mergeAddAndDrop(add, drop),
            (Service::TextList{"CTR0001-PHY0002-", "CTR0001-PHY0003-", "CTR0001-PHY0010-"}));
  // Texts are ordered by their bytes: "...10" before "...2", a prefix before its extensions.
  EXPECT_EQ(mergeAddAndDrop({"d2", "d10"}, {"d1", "d"}), (Service::TextList{"d", "d1", "d10", "d2"}));
  EXPECT_EQ(mergeAddAndDrop({}, {}), Service::TextList{});

  RecordingOutputCallback out;
  ChoiceDisplay display(out);
  auto service = std::make_shared<WizardFakeService>();
  // D10 is in both lists and gets one entry, checked because it can be dropped. It stands before
  // D2, since the byte "1" sorts before "2".
  writeAddAndDropList(display, 58, 27, service, {"D2", "D10"}, {"D10"});
  const std::string text = out.text();
  EXPECT_EQ(text.find("offcommand = "), 0u);
  // The leading line break in the second search keeps it from matching inside "offcommand = ",
  // which contains the same words.
  EXPECT_LT(text.find("offcommand = "), text.find("\ncommand = "));
  EXPECT_EQ(linesWith(text, ".id = "),
            (std::vector<std::string>{"option[0].id = \"D10\";", "option[1].id = \"D2\";"}));
  EXPECT_EQ(linesWith(text, ".checked = "),
            (std::vector<std::string>{"option[0].checked = true;", "option[1].checked = false;"}));
  EXPECT_EQ(linesWith(text, "numChoices"), std::vector<std::string>{"numChoices = 2;"});
}

TEST(WizardLists, SelectionListChecksTheFirstEntryOnly) {
  auto service = std::make_shared<WizardFakeService>();
  RecordingOutputCallback out;
  ChoiceDisplay display(out);
  // Entries are compared with the first one by value, so the repeated "B-" at index 2 is checked
  // too. Repeats are kept, and the order is not changed.
  writeSelectionList(display, 58, service, {"B-", "A-", "B-"});
  EXPECT_EQ(linesWith(out.text(), ".checked"),
            (std::vector<std::string>{"option[0].checked = true;", "option[1].checked = false;",
                                      "option[2].checked = true;"}));

  out.clear();
  // On an empty list there is no first entry to compare with, so the function must not touch it;
  // the command and a count of 0 remain.
  writeSelectionList(display, 58, service, {});
  EXPECT_EQ(out.text(), "command = \"NEW_FOCUS\";\nnumChoices = 0;\n");

  out.clear();
  writeNoneCheckedList(display, 59, service, {"A-"});
  EXPECT_EQ(linesWith(out.text(), ".checked"), std::vector<std::string>{"option[0].checked = false;"});
}

TEST(WizardStatements, NumbersFromTextsQuotedNumbersAndKeyedElements) {
  struct Case {
    const char *text;
    long long value;
  };
  // Leading blanks and one sign are accepted, then digits up to the first other character, so "12
  // 34" gives 12. "- 5" has no digit right after its sign and gives 0. Values beyond the range
  // stop at the limits of long long instead of wrapping round.
  const Case cases[] = {
      {"42", 42},   {"  -17x", -17}, {"+8", 8}, {"", 0}, {"abc", 0}, {"12 34", 12}, {"- 5", 0},
      {"99999999999999999999", LLONG_MAX}, {"-9223372036854775808", LLONG_MIN}, {"\t 255", 255},
  };
  for (const Case &c : cases) EXPECT_EQ(parseDecimalText(c.text), c.value) << c.text;
  EXPECT_EQ(jsAssignNumberText("maxBoxnameLength", " 16abc"), "maxBoxnameLength = 16;\n");
  // The number is written as a string literal, which is how the address parts of the switch page
  // reach the script.
  EXPECT_EQ(jsAssignQuotedNumber("ip_address[0]", 16), "ip_address[0] = \"16\";\n");
  EXPECT_EQ(jsAssignQuotedNumber("n", -3), "n = \"-3\";\n");
  EXPECT_EQ(jsKeyIndex("hbaOptions", "key"), "hbaOptions[\"key\"]");
  // A key from a device cannot leave its literal.
  EXPECT_EQ(jsKeyIndex("t", "a\"];alert(1);//"), "t[\"a\\\"];alert(1);//\"]");
}

TEST(WizardMessages, KindsOfTheServiceErrors) {
  auto service = std::make_shared<WizardFakeService>();
  // With no stored errors the error flag stays false, even though true is passed as the second
  // argument.
  EXPECT_FALSE(classifyMessages(service, true).errors);
  // Find codes of each message type in the map.
  std::int32_t warning = -1, info = -1;
  for (const ErrorTagRow &row : errorTagRows()) {
    if (row.messageType == 1 && warning < 0) warning = row.code;
    if (row.messageType == 2 && info < 0) info = row.code;
  }
  // A value of -1 would mean that the map has no row of that type, and the checks below would then
  // test a code that was never found.
  ASSERT_GE(warning, 0);
  ASSERT_GE(info, 0);
  service->addError(Glue::JError(warning));
  MessageKinds kinds = classifyMessages(service, false);
  EXPECT_TRUE(kinds.warnings);
  EXPECT_FALSE(kinds.errors);
  EXPECT_FALSE(kinds.info);
  // Errors add up in the service, so from here on the warning is still there beside the info code.
  service->addError(Glue::JError(info));
  EXPECT_TRUE(classifyMessages(service, false).info);
  service->addError(Glue::JError(999999)); // no record: an error
  EXPECT_TRUE(classifyMessages(service, false).errors);
  // An empty handle is accepted and reports no errors, so a caller need not test for it first.
  EXPECT_FALSE(classifyMessages(nullptr, true).errors);
}

} // namespace
