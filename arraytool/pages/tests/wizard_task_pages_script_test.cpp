// Every data tag of every wizard task page, on services that answer every parameter with hostile
// texts, writes statements that run as one script and never close the page's script element.
#include "pages/advanced_pages.h"
#include "pages/array_task_pages.h"
#include "pages/logical_drive_task_pages.h"
#include "pages/selective_presentation_pages.h"
#include "pages/spare_pages.h"
#include "pages/switch_pages.h"
#include "pages/testing/node_runner.h"
#include "pages/tests/wizard_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace PagesTesting;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Holds what could break out of a script literal: a double quote, a bracket, closing script tags,
// a line break, an apostrophe and a final backslash that could swallow the closing quote.
const std::string hostile = "x\"]</script><script>alert(1)</script>\n'\\";

// Every text parameter a hostile text; lists of objects name real objects, lists of host
// connections and records carry hostile texts; numbers, choices and ratios set.
std::shared_ptr<WizardFakeService> everythingService() {
  auto s = makeService();
  const Service::TextList objects = {"CTR0001-ARY0000-LD0001-", "CTR0001-PHY0002-", "CTR0001-SWTH0000-"};
  for (int id = 1; id < 256; ++id) {
    // Parameter 234 keeps the "t1" that makeService gave it, so the user tag stays a plain text.
    if (id == 234) continue;
    s->setText("", id, hostile);
    s->setTextList("", id, objects);
    s->setChoiceList("", id, {Option::EnChoice(129), Option::EnChoice(35), Option::EnChoice(161), Option::EnChoice(83)});
    s->setNumberList("", id, {16, 128, 4096});
    s->setPercentList("", id, {{50, 50}});
    s->setInt("", id, Option::YES);
    s->setInt64("", id, 4096);
  }
  // Set after the loop so that these lists take the place of the object names, which the pages
  // could not read as connections or records.
  s->setTextList("", 108, {"w1", hostile});
  s->setTextList("", 109, {hostile});
  // The first record is well formed and feeds the size table checked at the end; the second starts
  // with the hostile text.
  for (const int records : {143, 144, 146}) s->setTextList("", records, {"RAID5-32-ENABLE-1-2", hostile + "-1-2-3-4"});
  s->setTextList("", 217, {"2", hostile});
  return s;
}

// All pages share one fake service and their output is joined into one script, so a single literal
// left open or a broken statement in one page spoils the final evaluation.
TEST(WizardTaskPagesScript, EveryDataTagRunsAsOneScriptAndStaysInert) {
  auto s = everythingService();
  std::vector<std::pair<std::unique_ptr<Presentation>, std::vector<int>>> pages;
  // Takes ownership of the raw page pointer; the keys are the data tags that must write something
  // for that page.
  auto add = [&](Presentation *page, std::vector<int> keys) { pages.emplace_back(page, std::move(keys)); };
  add(new PxUBDD01(s, s, s, s), {61});
  add(new PxUBDD02(s, s, s, s), {154});
  add(new PxUBXD01(s, s, s, s), {76});
  add(new PxUBXD02(s, s, s), {159});
  add(new PxUBMD01(s, s, s, s), {180});
  add(new PxUBMD02(s, s, s), {199});
  add(new PxUBMD03(s, s, s), {228});
  add(new PxUBSP01(s, s, s, s), {224});
  add(new PxUBSP02(s, s, s), {225});
  add(new PxUBSPV201(s, s, s), {225});
  add(new PxUBSP03(s, s, s, s), {93, 225, 108, 110});
  add(new PxAMAS01(s, s, s, s), {219, 220});
  add(new PxAMAS02(s, s, s, s), {218});
  add(new PxAMCA01(s, s, s, s), {188});
  add(new PxAMCA02(s, s, s), {137});
  add(new PxAMCA03(s, s, s, s), {218});
  add(new PxAMDA01(s, s, s, s), {58});
  add(new PxAMDA02(s, s, s, s), {12});
  add(new PxAMEA01(s, s, s, s), {71});
  add(new PxAMEA02(s, s, s, s), {188, 15});
  add(new PxAMRS01(s, s, s, s), {223});
  add(new PxAV00(s, s, s, s, s), {6, 87, 131, 155});
  add(new PxAVCD01(s, s, s), {145});
  add(new PxAVCS01(s, s, s, s), {51});
  add(new PxAVMD01(s, s, s), {145});
  add(new PxSW01(s, s, s, s), {46});
  add(new PxSW02(s, s, s), {232, 233});

  std::string script;
  for (auto &[page, keys] : pages) {
    EXPECT_TRUE(page->isValid());
    // The service is shared, so a focus that one page sets would otherwise carry over into the
    // next.
    s->setFocus(""); // each page meets its services on the request's focus
    for (const int key : {80, 234}) script += written(*page, key);
    for (const int key : keys) {
      const std::string text = written(*page, key);
      // An unknown key that writes nothing would pass the script checks unnoticed, so each data
      // key must give some text.
      EXPECT_NE(text, "") << key;
      script += text;
    }
  }
  EXPECT_THAT(script, Not(HasSubstr("</script>")));
  // In the hostile text the apostrophe follows the line break, so this pair in the output would
  // mean that the break was written raw.
  EXPECT_THAT(script, Not(HasSubstr("\n'")));
  // The focus tag must come back as the hostile text with its line break turned into <br>. The &&
  // chain yields its last operand when the others hold: the record RAID5-32-ENABLE-1-2 ends in 2,
  // so "2" is printed.
  EXPECT_EQ(evaluate(script, "focusTag === " + jsonString(hostile.substr(0, hostile.find('\n')) + "<br>'\\") +
                                 " && switchName === focusTag && sizeTable['RAID5']['32']['ENABLE'].maxSizeBlocks"),
            "2");
}

} // namespace
