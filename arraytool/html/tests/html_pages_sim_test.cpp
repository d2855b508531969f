// The templates filled by the program's own pages on the default simulated server, as the web
// server fills them, then run with the page script: the controller choice after discovery, the
// configuration tree of the slot-1 controller and a wizard step that posts to the next step.
#include "html/tests/template_runner.h"
#include "dialog/top_dialog.h"

#include "pages/presentation.h"
#include "pages/testing/node_runner.h"
#include "pages/testing/page_receiver.h"
#include "pages/testing/recording_output.h"

#include "services/tests/slot1_sim_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

namespace {

using PagesTesting::PageReceiver;
using PagesTesting::PathTarget;

class TemplatesSim : public Slot1SimTest {
protected:
  // Posts a form to the template and returns the template filled by the page that answers it.
  std::string post(const std::string &file, const std::string &form) {
    PageReceiver receiver;
    PathTarget target;
    // The web entry hands the dialog the path upper-cased.
    std::string path = "/ZAK-QV/" + file;
    for (char &c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(TopDialog().process(std::make_unique<Glue::HTMLRequest>("ZRVLOGIN=abcdefghWEBUrest", path, form),
                                  receiver, target),
              0);
    EXPECT_NE(receiver.page, nullptr) << file;
    const std::string text = HtmlTesting::readFile(HtmlTesting::htmlDirectory() / file);
    EXPECT_FALSE(text.empty()) << file;
    return HtmlTesting::fillTemplate(text, [&](const std::string &tag) {
      PagesTesting::RecordingOutputCallback out;
      if (receiver.page) receiver.page->handleTag(tag, out);
      return out.text();
    });
  }
};

TEST_F(TemplatesSim, ControllerChoiceAfterDiscoveryPostsTheChosenController) {
  const std::string page = post("CC-00.htm", "SOURCE=CC-INIT&FOCUS=&TAG=");
  const std::string out = HtmlTesting::runTemplate(
      page, "zakPage(); console.log(allHtml(byId.zakBody));"
            "var inputs = document.getElementsByName('zakChoice');"
            "for (var i = 0; i < inputs.length; i++) inputs[i].checked = inputs[i].value == " +
                PagesTesting::jsonString(focus.asText()) +
                "; zakNextStep(); console.log(JSON.stringify(posted));");
  EXPECT_NE(out.find("in Slot 1"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"action\":\"LB-CONFIG.htm\",\"fields\":[[\"SOURCE\",\"CC-00\"],[\"FOCUS\",\"\"],[\"TAG\","),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[\"NEW_FOCUS\"," + PagesTesting::jsonString(focus.asText()) + "]"), std::string::npos) << out;
}

TEST_F(TemplatesSim, ConfigurationTreeShowsTheArraysAndDrivesWithTheirTasks) {
  const std::string page = post("LB-CONFIG.htm", "SOURCE=CC-00&FOCUS=&NEW_FOCUS=" + focus.asText());
  const std::string out = HtmlTesting::runTemplate(
      page, "zakPage(); console.log(written.join('|'));"
            "console.log('elements=' + Object.keys(oa).length + ' selected=' + zakSelected);"
            "console.log('tasks=' + oa[zakSelected].tasks.join(','));"
            "console.log(JSON.stringify(byId.zakBody.children[0].children.map(function (b) { return b.textContent; })));");
  EXPECT_NE(out.find("in Slot 1"), std::string::npos) << out;
  EXPECT_NE(out.find("Array A"), std::string::npos) << out;
  EXPECT_NE(out.find("Logical Drive 1"), std::string::npos) << out;
  EXPECT_NE(out.find("unassigned drive at Port "), std::string::npos) << out;
  // The controller is selected first: its row's tasks are offered.
  EXPECT_NE(out.find("selected=CTR0001-\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("&lt;!="), std::string::npos) << out;
  EXPECT_EQ(out.find("\n[]\n"), std::string::npos) << "no task buttons: " << out;
  EXPECT_EQ(out.find("undefined"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

TEST_F(TemplatesSim, WizardStepPostsItsChoiceToTheNextStep) {
  const std::string page = post("UB-CS-01.htm", "FOCUS=" + focus.asText());
  const std::string out = HtmlTesting::runTemplate(page, "zakPage(); console.log(allHtml(byId.zakBody));"
                                                         "zakNextStep(); console.log(JSON.stringify(posted));");
  EXPECT_NE(out.find("{\"action\":\"UB-CS-02.htm\",\"fields\":[[\"SOURCE\",\"UB-CS-01\"],[\"FOCUS\",\"CTR0001-\"],[\"TAG\","),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[\"EXPAND_PRIORITY\",\"LOW\"]"), std::string::npos) << out;
}

} // namespace
