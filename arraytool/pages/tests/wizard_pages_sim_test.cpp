// Wizard pages on the default simulated server, built as the dialog session builds them: one
// handle per page service of the row, from the request's service factory for the slot-1
// controller. That controller has unassigned drives PHY0004 and PHY0016 and array A of data drives
// PHY0000-PHY0002 with spare PHY0003, holding logical drives 0 (RAID 5) and 1 (RAID 0).
#include "pages/config_tree_pages.h"
#include "pages/create_ldrive_pages.h"
#include "model/discovery/discovery_engine.h"
#include "services/controller_image.h"
#include "pages/testing/recording_output.h"
#include "services/service_factory.h"
#include "base/string_dictionary.h"
#include "pages/task_settings_pages.h"
#include "pages/testing/text_lines.h"

#include "services/tests/slot1_sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using PagesTesting::linesWith;
using PagesTesting::RecordingOutputCallback;

// Holds the steps that the tests below share. SetUp builds the service factory on the fixture's
// focus, handles() turns service ids into the row that a page constructor takes, and write()
// catches a page's output as text. A test whose row has an empty handle skips itself, because the
// page would then lack a service.
class WizardPagesSim : public Slot1SimTest {
protected:
  void SetUp() override {
    Slot1SimTest::SetUp();
    // A fatal failure in the base SetUp ends only that function, so it is checked here before the
    // factory is built on a focus that may not be set.
    if (HasFatalFailure())
      return;
    Glue::JError error;
    factory = Service::makeServiceFactory(Glue::User("AAAA"), focus, ImageImpl::instance().tagFor(focus), error);
    ASSERT_FALSE(error.hasError()) << error.code();
  }
  void TearDown() override {
    // The factory is built on the fixture's focus and controller image, so it goes before the base
    // class takes them down.
    factory.reset();
    Slot1SimTest::TearDown();
  }

  // The handles of a row's page services, in order; an empty handle for a service this build lacks
  // (the factory reports it and hands out its null service).
  std::vector<ServiceHandle> handles(std::initializer_list<int> ids) { return handlesFor(focus, ids); }
  // The result has one entry per id even when a service fails, so row[n] in a test is the service
  // of the n-th id.
  std::vector<ServiceHandle> handlesFor(const Glue::Focus &at, std::initializer_list<int> ids) {
    std::vector<ServiceHandle> row;
    for (const int id : ids) {
      // A fresh error for each id keeps one failed lookup from emptying the handles that follow
      // it.
      Glue::JError error;
      ServiceHandle handle = factory->getService(id, at, error);
      row.push_back(error.hasError() ? nullptr : handle);
    }
    return row;
  }
  static bool allPresent(const std::vector<ServiceHandle> &row) {
    for (const ServiceHandle &h : row)
      if (!h) return false;
    return true;
  }
  static std::string write(WizardPage &page, int key) {
    RecordingOutputCallback out;
    page.write(key, out);
    return out.text();
  }

  std::unique_ptr<Service::ServiceFactory> factory;
};

TEST_F(WizardPagesSim, ConfigurationTreeOfTheSlot1Controller) {
  const auto row = handles({12, 23, 21, 14, 3, 19});
  if (!allPresent(row)) GTEST_SKIP() << "the identifier or advanced-task service is not in this build";
  PxLBCfg page(row[0], row[1], row[2], row[3], row[4], row[5]);
  EXPECT_TRUE(page.isValid());
  RecordingOutputCallback out;
  page.write(PxLBCfg::ConfigViewKey, out);
  // The rows in tree order: each row's outer element with its class, and its image.
  std::vector<std::string> rows;
  // Relies on the recording keeping each write apart: a tree row is recognised by how its write
  // begins, and writes of other kinds are passed over.
  for (const std::string &w : out.writes) {
    // A row with a trigger has the expand control first, so its class and id stand in the second
    // SPAN.
    if (w.rfind("<SPAN class=trigger", 0) == 0) {
      // 19 is the length of the searched text, so the cut starts just behind "class=" and yields,
      // for example, "normal id=CTR0001-".
      const auto id = w.find("</SPAN><SPAN class=") + 19;
      rows.push_back(w.substr(id, w.find(" onclick", id) - id));
    } else if (w.rfind("<SPAN class=", 0) == 0) {
      // A row without a trigger starts with its own SPAN; 12 is the length of "<SPAN class=".
      rows.push_back(w.substr(12, w.find(" onclick") - 12));
    } else {
      continue;
    }
    // A row may hold a spacer image before its real one. The search starts behind "space.gif",
    // which is 9 characters long, or at the beginning when there is no spacer.
    const auto image = w.find("<IMG src=", w.find("space.gif") == std::string::npos ? 0 : w.find("space.gif") + 9);
    // Skips the 9 characters of "<IMG src=" and the opening quote, which may be single or double;
    // the name then runs to the next quote of either kind.
    const auto from = image + 10;
    rows.back() += " " + w.substr(from, w.find_first_of("\"'", from) - from);
  }
  const std::vector<std::string> expected = {
      "normal id=CTR0001- images/ZAKCtrl.gif",
      "normal id=CTR0001-PHY0004- images/GnZAKPDrive.gif",
      "normal id=CTR0001-PHY0016- images/GnZAKPDrive.gif",
      "normal id=CTR0001-ARY0000- images/GnZAKArray.gif",
      "hidden id=CTR0001-ARY0000-PHY0000- images/GnZAKPDrive.gif",
      "hidden id=CTR0001-ARY0000-PHY0001- images/GnZAKPDrive.gif",
      "hidden id=CTR0001-ARY0000-PHY0002- images/GnZAKPDrive.gif",
      "hidden id=CTR0001-ARY0000-PHY0003- images/GnZAKSpare.gif",
      "normal id=CTR0001-ARY0000-LD0000- images/GnZAKLDrive.gif",
      "normal id=CTR0001-ARY0000-LD0001- images/GnZAKLDrive.gif",
  };
  // Must be fatal: the next check builds a range of expected.size() rows and would run past the
  // end of a shorter list. Rows after the expected ones are allowed.
  ASSERT_GE(rows.size(), expected.size()) << out.text();
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + std::ptrdiff_t(expected.size())), expected)
      << out.text();
  const std::string text = out.text();
  // The names shown count from 1 while the ids count from 0, so LD0000 appears as "1" and LD0001
  // as "2".
  EXPECT_NE(text.find("WriteParmString(LoadString(\"PX_TAG_LDRIVE_NAME\"),\"1\""), std::string::npos) << text;
  EXPECT_NE(text.find("WriteParmString(LoadString(\"PX_TAG_LDRIVE_NAME\"),\"2\""), std::string::npos) << text;
  EXPECT_NE(text.find("oa['CTR0001-ARY0000-LD0001-']=new treeElement('CTR0001-ARY0000-LD0001-','CTR0001-ARY0000-',"
                      "'logical','"),
            std::string::npos);
  EXPECT_NE(text.find("isSavePossible = "), std::string::npos);
  EXPECT_NE(text.find("errorLevel = \""), std::string::npos);
}

TEST_F(WizardPagesSim, MainTaskPageOffersTheServicesTasks) {
  const auto row = handles({12, 16, 19, 14});
  if (!allPresent(row)) GTEST_SKIP() << "the controller task service is not in this build";
  PxUB00 page(row[0], row[1], row[2], row[3]);
  EXPECT_TRUE(page.isValid());
  const HTTPStringDictionary dictionary;
  std::vector<std::string> expected;
  // The page is expected to offer list 239 first and list 19 after it, so the order of these two
  // loops matters.
  for (const int id : row[1]->getChoiceList(239)) expected.push_back(dictionary.getChoiceName(id));
  for (const int id : row[1]->getChoiceList(19)) expected.push_back(dictionary.getChoiceName(id));
  // Without this, a service with no tasks and a page that writes none would agree and prove
  // nothing.
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> ids;
  for (const std::string &line : linesWith(write(page, PxUB00::TasksKey), ".id = ")) {
    // Takes the text between the first and the last quote, so a line such as option[0].id = "X";
    // gives X.
    const auto from = line.find('"') + 1;
    ids.push_back(line.substr(from, line.rfind('"') - from));
  }
  EXPECT_EQ(ids, expected);
  EXPECT_NE(write(page, PxUB00::TasksKey).find("option[0].link = \"UB-"), std::string::npos);
}

TEST_F(WizardPagesSim, CreateLogicalDriveOffersArrayAsUnusedSpace) {
  const auto row = handles({12, 16, 16, 21});
  if (!allPresent(row)) GTEST_SKIP() << "the controller task or identifier service is not in this build";
  PxUBCD01 page(row[0], row[1], row[2], row[3]);
  const std::string text = write(page, PxUBCD01::UnusedSpaceChoicesKey);
  // Comparing the whole list also proves that nothing but array A is offered; the two unassigned
  // drives must not appear.
  EXPECT_EQ(linesWith(text, ".id = "), std::vector<std::string>{"option[0].id = \"CTR0001-ARY0000-\";"}) << text;
  EXPECT_EQ(linesWith(text, ".checked = "), std::vector<std::string>{"option[0].checked = true;"});
}

TEST_F(WizardPagesSim, CreateLogicalDriveOffersTheRaidLevelsOfANewDriveOnArrayA) {
  // The focus is the array instead of the controller, because the levels asked for are those of a
  // new drive on array A.
  const auto row = handlesFor(Glue::Focus("CTR0001-ARY0000-"), {12, 33, 24});
  if (!allPresent(row)) GTEST_SKIP() << "the logical-drive creation services are not in this build";
  PxUBCD02 page(row[0], row[1], row[2]);
  EXPECT_TRUE(page.isValid());
  const HTTPStringDictionary dictionary;
  Service::ChoiceList levels = row[2]->getChoiceList(199);
  ASSERT_FALSE(levels.empty());
  // The page lists the levels in ascending order of their ids, not in the order the service gives
  // them, so the expectation is sorted before the names are looked up.
  levels.sort();
  std::vector<std::string> expected;
  for (const int id : levels) expected.push_back(dictionary.getChoiceName(id));
  const std::string text = write(page, PxUBCD02::DataKeyId);
  std::vector<std::string> ids;
  for (const std::string &line : linesWith(text, ".id = ")) {
    const auto from = line.find('"') + 1;
    ids.push_back(line.substr(from, line.rfind('"') - from));
  }
  EXPECT_EQ(ids, expected) << text;
  // rfind with position 0 matches only at the start, so the command has to be the first statement
  // written.
  EXPECT_EQ(text.rfind("command = \"RAID\";\n", 0), 0u);
  // Each level carries its own maximum-drives field, while the selected level's flag is written
  // once for the whole page.
  EXPECT_EQ(linesWith(text, ".isMaxDrives = ").size(), expected.size());
  EXPECT_EQ(linesWith(text, "selectedRaidHasMax = ").size(), 1u);
}

} // namespace
