// Wizard task pages of the slot-1 controller of the default simulated server, built from the
// service factory's handles of their dialog rows as a request makes them: the configuration-task
// page, the advanced task panel and the pages that choose an array or a logical drive offer exactly
// what their services give, and their statements run as a script.
#include "pages/advanced_pages.h"
#include "pages/array_task_pages.h"
#include "model/discovery/discovery_engine.h"
#include "services/controller_image.h"
#include "pages/logical_drive_task_pages.h"
#include "pages/testing/node_runner.h"
#include "pages/testing/recording_output.h"
#include "services/service_factory.h"
#include "pages/spare_pages.h"
#include "base/string_dictionary.h"

#include "services/tests/slot1_sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Builds pages from real service handles and compares two views of the same data: a string put
// together from the services' lists, and the one that nodejs prints after running the page's
// statements. Comparing run results leaves the layout of the statements free.
class WizardTaskPagesSim : public Slot1SimTest {
protected:
  void SetUp() override {
    Slot1SimTest::SetUp();
    // An ASSERT in the base SetUp returns only from there, so the factory must not be built when
    // it failed.
    if (HasFatalFailure())
      return;
    Glue::JError error;
    factory = Service::makeServiceFactory(Glue::User("AAAA"), focus, ImageImpl::instance().tagFor(focus), error);
    ASSERT_EQ(error.code(), 0);
  }
  void TearDown() override {
    // Released ahead of the base TearDown, since the factory works on the controller that the
    // fixture set up.
    factory.reset();
    Slot1SimTest::TearDown();
  }

  // The check is not fatal, so the handle is returned even after an error; the tests then stop at
  // their ASSERT on isValid().
  ServiceHandle service(int id) {
    Glue::JError error;
    ServiceHandle handle = factory->getService(id, focus, error);
    EXPECT_EQ(error.code(), 0) << id;
    return handle;
  }
  // Goes through the tag's name, as a template does, so the page's mapping from name to key is
  // tested too.
  static std::string tag(Presentation &page, const std::string &name) {
    PagesTesting::RecordingOutputCallback out;
    page.handleTag(name, out);
    return out.text();
  }
  // Supplies the functions and variables that the page's statements expect from their template,
  // then prints the expression as text. WriteParmString joins its arguments with '|', which keeps
  // them visible in the result.
  static std::string run(const std::string &statements, const std::string &expression) {
    return PagesTesting::runNode("function LoadString(s) { return s; }\n"
                                 "function WriteParmString() { return Array.prototype.join.call(arguments, '|'); }\n"
                                 "var option = new Array(); var objectIsController = false;\n" +
                                 statements + "process.stdout.write(String(" + expression + "));\n");
  }

  std::unique_ptr<Service::ServiceFactory> factory;
};

TEST_F(WizardTaskPagesSim, ConfigurationTasksAreTheControllerTaskServices) {
  ServiceHandle tasks = service(16);
  ServiceHandle errors = service(19);
  PxNU00 page(service(12), errors, tasks);
  ASSERT_TRUE(page.isValid());

  std::string expected;
  const HTTPStringDictionary dictionary;
  for (const int id : tasks->getChoiceList(42)) {
    const auto row = ConfigurationTaskTable().find(id);
    // Fatal because the row is dereferenced next; a task without an entry in the table has no link
    // to compare.
    ASSERT_NE(row, ConfigurationTaskTable().end()) << id;
    expected += row->second.link.text() + " " + dictionary.getChoiceName(id) + ",";
  }
  EXPECT_EQ(expected.rfind("LB-CC00.htm LB_CONFIGURED,", 0), 0u) << "a configured controller: express reconfiguration";
  // The dictionary answers UNKNOWN_CHOICE for the task that links to AV-Mode.htm. The page must
  // still offer it, in its place before UB-00.htm.
  EXPECT_NE(expected.find("AV-Mode.htm UNKNOWN_CHOICE,UB-00.htm UB_CONFIG,"), std::string::npos) << expected;
  const std::string status = errors->getChoice(87) == Option::YES ? "true" : "false";
  // Each option becomes "link id," so order, links and ids are compared in one string, followed by
  // the status flag.
  EXPECT_EQ(run(tag(page, "CONFIG_TASKS"), "option.map(o => o.link + ' ' + o.id + ',').join('') + ' ' + hasStatusMessages"),
            expected + " " + status);
}

TEST_F(WizardTaskPagesSim, AdvancedPanelOfTheControllerShowsItAndItsTasks) {
  ServiceHandle tasks = service(3);
  PxAV00 page(service(12), tasks, service(19), service(14), service(21));
  ASSERT_TRUE(page.isValid());
  std::string expected;
  const HTTPStringDictionary dictionary;
  for (const int id : tasks->getChoiceList(6)) expected += dictionary.getChoiceName(id) + ",";
  EXPECT_NE(expected.find("MORE_INFO,"), std::string::npos) << expected;
  // Both tags run in one script because the expression reads values from each. The two flags are
  // joined without a space, hence "truetrue"; the leading 0 is the item type of the controller.
  EXPECT_EQ(run("var focusElement;\n" + tag(page, "ADVANCED_TASKS") + tag(page, "LDRIVE_INFO"),
                "focusElement.itemType + ' ' + option.map(o => o.id + ',').join('') + ' ' + isConfigured + hasLogicalDrives"),
            "0 " + expected + " truetrue");
}

// One row of the table below: how to build the page, which tag to write and which list it must
// match. The make functions exist because the constructors take the same services in different
// orders; PxUBMD01 wants the item service last.
struct ChoicePage {
  const char *name;
  std::function<std::unique_ptr<Presentation>(ServiceHandle common, ServiceHandle tasks, ServiceHandle items)> make;
  const char *tag;
  int list;      // the controller-task service's list the page offers
  bool selected; // the first entry checked
};

TEST_F(WizardTaskPagesSim, ChoicePagesOfferTheControllerTaskServicesLists) {
  const ChoicePage pages[] = {
      {"PxUBDD01", [](auto c, auto t, auto i) { return std::make_unique<PxUBDD01>(c, t, i, t); }, "DELETE_LDRIVE_CHOICES", 61, false},
      {"PxUBXD01", [](auto c, auto t, auto i) { return std::make_unique<PxUBXD01>(c, t, i, t); }, "EXTEND_LDRIVE_CHOICES", 76, true},
      {"PxUBMD01", [](auto c, auto t, auto i) { return std::make_unique<PxUBMD01>(c, t, t, i); }, "MIGRATE_LDRIVE_CHOICES", 180, true},
      {"PxAMDA01", [](auto c, auto t, auto i) { return std::make_unique<PxAMDA01>(c, t, i, t); }, "DELETE_ARRAY_CHOICES", 58, false},
      {"PxAMEA01", [](auto c, auto t, auto i) { return std::make_unique<PxAMEA01>(c, t, i, t); }, "EXPAND_ARRAY_CHOICES", 71, true},
      {"PxAMAS01", [](auto c, auto t, auto i) { return std::make_unique<PxAMAS01>(c, t, i, t); }, "SPARE_ADD_ARRAY_CHOICES", 219, true},
  };
  // Two empty strings also compare equal, so the loop alone could pass with no choices at all;
  // this records that at least one list had entries.
  bool anyOffered = false;
  for (const ChoicePage &p : pages) {
    // Adds the page's name to any failure inside the loop, which the shared checks could not tell
    // otherwise.
    SCOPED_TRACE(p.name);
    ServiceHandle tasks = service(16);
    auto page = p.make(service(12), tasks, service(21));
    ASSERT_TRUE(page->isValid());
    std::string expected;
    bool first = true;
    for (const std::string &text : tasks->getTextList(p.list)) {
      // Two texts A and B give "A:true,B:false," on a page that selects its first entry, and
      // "A:false,B:false," on one that does not.
      expected += text + ":" + (p.selected && first ? "true" : "false") + ",";
      first = false;
    }
    anyOffered = anyOffered || !expected.empty();
    // The slice keeps to the count that the page itself writes, so a wrong numChoices shows up as
    // missing entries.
    EXPECT_EQ(run(tag(*page, p.tag), "option.slice(0, numChoices).map(o => o.id + ':' + o.checked + ',').join('')"),
              expected);
  }
  EXPECT_TRUE(anyOffered) << "the slot-1 controller offers some logical-drive or array task";
}

} // namespace
