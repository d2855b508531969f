// The pages no simulated server leads a browser to, made on scripted services and rendered with
// their templates: the switch choice and the switch's settings read everything they write, and the
// settings step posts what the user changed (the address as its four numbers).
#include "html/tests/page_walk.h"
#include "pages/switch_pages.h"

#include "pages/testing/wizard_fake_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using HtmlTesting::PageVisit;
using HtmlTesting::PageWalk;
using PagesTesting::WizardFakeService;

// Each key ties a list 46 entry to its name under text 183, so choosing "fabric-b" on the page
// must come back as S2.
const std::string S1 = "CTR0001-SWTH0000-", S2 = "CTR0001-SWTH0001-";

std::shared_ptr<WizardFakeService> service() {
  auto s = std::make_shared<WizardFakeService>("");
  s->setText("", 234, "t1");
  return s;
}

// Every name gets a leading space, so an empty result means the page script read all that was
// written, and a failed comparison prints the names left over.
std::string unread(const PageVisit &visit) {
  std::string names;
  for (const std::string &name : visit.unread) names += " " + name;
  return names;
}

// Forms follow each other without a separator, so the text starts with the action of the first
// form posted, which the prefix checks below depend on.
std::string fields(const PageVisit &visit) {
  std::string text;
  for (const auto &form : visit.posted) {
    text += form.action + ":";
    for (const auto &[name, value] : form.fields)
      if (name != "SOURCE" && name != "FOCUS" && name != "TAG") text += " " + name + "=" + value;
  }
  return text;
}

TEST(ScriptedPages, SwitchChoiceShowsEverySwitch) {
  auto tasks = service(), data = service(), switches = service();
  tasks->setText("", 80, "CTR0001-");
  data->setTextList("", 46, {S1, S2});
  switches->setText(S1, 183, "fabric-a").setText(S2, 183, "fabric-b");
  PxSW01 page(service(), tasks, data, switches);
  const PageVisit visit = PageWalk().show("SW-01.htm", &page, "choose('fabric-b')");
  EXPECT_EQ(visit.failure, "");
  EXPECT_EQ(unread(visit), "");
  EXPECT_NE(visit.text.find("fabric-a"), std::string::npos) << visit.text;
  // A search backwards from position 0 can match only at the very start, so this checks that the
  // first form goes to SW-02.htm and that its first listed field begins with S2.
  EXPECT_EQ(fields(visit).rfind("SW-02.htm: NEW_FOCUS=" + S2, 0), 0u) << fields(visit);
}

TEST(ScriptedPages, SwitchSettingsPostTheChangedAddressAndCommunity) {
  auto sw = service();
  sw->setInt("", 173, 1).setText("", 215, "3").setText("", 183, "sw1").setInt64("", 178, 32);
  sw->setInt("", 202, Option::YES).setInt("", 253, Option::NO);
  sw->setChoiceList("", 232, {Option::EnChoice(161), Option::EnChoice(162)});
  // The first list is the address 16, 1, 2, 3. Typing 4 into zakIp3 replaces only the last number,
  // hence the 16+1+2+4 expected below.
  sw->setNumberList("", 115, {16, 1, 2, 3}).setNumberList("", 116, {16, 1, 0, 1}).setNumberList("", 117, {255, 0, 0, 0});
  PxSW02 page(service(), sw, sw);
  const PageVisit visit =
      PageWalk().show("SW-02.htm", &page, "type('zakIp3', 4); type('zakWriteCommunity', 'private7')");
  EXPECT_EQ(visit.failure, "");
  EXPECT_EQ(unread(visit), "");
  EXPECT_NE(visit.text.find("sw1"), std::string::npos) << visit.text;
  EXPECT_NE(fields(visit).find("IP_ADDRESS=16+1+2+4 WRITE_COMMUNITY_STRING=*private7"), std::string::npos)
      << fields(visit);
  EXPECT_EQ(fields(visit).rfind("SW-SAVING.htm:", 0), 0u) << fields(visit);
}

} // namespace
