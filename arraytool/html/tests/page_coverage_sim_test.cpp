// Every page a browser can reach shows what its page object writes: walks of the wizards and
// tasks, clicked as a user would on the simulated servers that offer them, in which each page's
// script must read every variable and object field its tags wrote.
#include "html/tests/page_walk.h"

#include "dialog/top_dialog.h"
#include "model/discovery/discovery_engine.h"
#include "model/commands/glue.h"
#include "services/controller_image.h"

#include "model/tests/sim_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using HtmlTesting::PageVisit;
using HtmlTesting::PageWalk;
using HtmlTesting::PostedForm;

// One page of a walk: the row it must show and what the user does there (script of the walk's
// helpers; Next is clicked when the actions post nothing). The actions kPostAgain post the form
// that led to the page once more, as a reload or a replayed form would.
struct Step {
  const char *row;
  const char *actions;
};

// The default server whose slot-1 controller grants every transformation.
constexpr const char *kPostAgain = "postAgain";

std::string transformingServer() {
  std::string text = defaultServer();
  const std::size_t at = text.find("\"slot\": 1");
  if (at == std::string::npos) throw std::runtime_error("no slot-1 controller in the default server");
  return text.insert(at, "\"transformations\": 15, ");
}

std::string upper(std::string text) {
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class PageCoverage : public ::testing::Test {
protected:
  void start(const std::string &server) {
    sim_ = std::make_unique<zrv::testing::SimProcess>(root_.path(), server);
    ::setenv("ZRV_ROOT", root_.path().c_str(), 1);
    DiscoveryEngine::useLibrary(std::string(ZRV_LIB_DIR) + "/libYSKA.so");
    DiscoveryEngine::instance().discover();
    ImageImpl::instance();
  }
  std::string ctl(const std::string &command) { return sim_->ctl(command); }
  void TearDown() override {
    Glue::LIFOReleaser().release();
    ::unsetenv("ZRV_ROOT");
  }

  // Walks the steps from the controller choice; each page must be the step's row and must read
  // everything it wrote.
  void walk(const std::vector<Step> &steps) {
    PageWalk pages;
    PostedForm next = PageWalk::start();
    const char *dump = std::getenv("ZRV_PAGE_WALK_DUMP");
    for (const Step &step : steps) {
      const bool again = std::string(step.actions) == kPostAgain;
      const PageVisit visit = pages.visit(next, again ? "" : step.actions);
      if (dump)
        std::ofstream(dump, std::ios::app) << "==== " << visit.row << " (" << visit.file << ")\n"
                                           << visit.written << "---- shown\n" << visit.text << "\n";
      // A page that answers with another template (the configuration view after a new logical
      // drive) is the row that was posted.
      const std::string posted = upper(next.action.substr(0, next.action.rfind('.')));
      ASSERT_TRUE(visit.row == step.row || (visit.file != next.action && posted == step.row))
          << step.row << ": " << visit.row << " answered " << next.action << "\n" << visit.text << "\n" << visit.failure;
      EXPECT_EQ(visit.failure, "") << step.row;
      std::string unread;
      for (const std::string &name : visit.unread) unread += " " + name;
      EXPECT_EQ(unread, "") << step.row << " does not show what it writes";
      if (&step == &steps.back()) break;
      if (again) continue;
      ASSERT_FALSE(visit.posted.empty()) << step.row << " posted nothing\n" << visit.text;
      next = visit.posted.back();
    }
  }

private:
  zrv::testing::TempRoot root_;
  std::unique_ptr<zrv::testing::SimProcess> sim_;
};

// The first steps of every walk on the default server: the slot-1 controller's configuration view.
const std::vector<Step> kOpenSlot1 = {{"CC-00", "choose('in Slot 1')"}};

std::vector<Step> from(const std::vector<Step> &start, std::vector<Step> steps) {
  steps.insert(steps.begin(), start.begin(), start.end());
  return steps;
}

// The messages of a controller whose array has lost a drive, from the configuration view and from
// the assisted configuration's task list.
const std::vector<Step> kMessagesOfAControllerWithAFailedDrive =
    from(kOpenSlot1, {{"LB-CONFIG", "click('zakShowMessages')"},
                      {"WARNINGS-INIT", ""},
                      {"WARNINGS", ""},
                      {"LB-CONFIG", "task('CTR0001-', 'UB_CONFIG')"},
                      {"UB-00", "click('zakShowMessages')"},
                      {"WARNINGS-INIT", ""},
                      {"WARNINGS", ""},
                      {"LB-CONFIG", ""}});

const std::vector<Step> kCreateArrayThenLogicalDrive = {{"CC-00", "choose('in Slot 1')"},
        {"LB-CONFIG", "task('CTR0001-', 'UB_CONFIG')"},
        {"UB-00", "choose('Create array')"},
        {"AM-CA-SM-00", ""},
        {"AM-CA-SM-00A", ""},
        {"AM-CA-SM-00B", ""},
        {"AM-CA-SM-01", "choose('Box 0: Bay 5'); choose('Port 2: ID 0')"},
        {"AM-CA-SM-02", ""},
        {"AM-CA-SM-03", ""},
        {"AM-CA-SM-04", ""},
        {"UB-00", "choose('Create logical drive')"},
        {"UB-CD-00", ""},
        {"UB-CD-01", "choose('Unused space of array B')"},
        {"UB-CD-01A", ""},
        {"UB-CD-02", "choose('RAID 1+0')"},
        {"UB-CD-03", ""},
        {"UB-CD-04", ""},
        {"UB-CD-05", ""},
        {"UB-CD-06", ""},
        {"UB-CD-07", ""},
        {"UB-00", "click('zakSaveButton')"},
        {"UB-SAVING", ""},
        {"LB-CONFIG", ""}};

const std::vector<Step> kAssistedDeleteSettingsAndClear = from(kOpenSlot1, {{"LB-CONFIG", "task('CTR0001-', 'UB_CONFIG')"},
                         {"UB-00", "choose('Delete logical drive')"},
                         {"UB-DD-00", ""},
                         {"UB-DD-01", "choose('Logical Drive 2')"},
                         {"UB-DD-02", "choose('I understand')"},
                         {"UB-DD-03", ""},
                         {"UB-00", "choose('Controller settings')"},
                         {"UB-CS-00", ""},
                         {"UB-CS-00A", ""},
                         {"UB-CS-01", "choose('Low')"},
                         {"UB-CS-02", "choose('High')"},
                         {"UB-CS-02A", ""},
                         {"UB-CS-03", ""},
                         {"UB-CS-04", ""},
                         {"UB-CS-05", ""},
                         {"UB-00", "choose('Clear configuration')"},
                         {"UB-CC-00", ""},
                         {"UB-CC-01", "choose('I understand')"},
                         {"UB-CC-02", ""},
                         {"UB-00", "click('zakExitButton')"}});

const std::vector<Step> kAssistedArraysAndSpares = from(kOpenSlot1, {{"LB-CONFIG", "task('CTR0001-', 'UB_CONFIG')"},
                         {"UB-00", "choose('Spare management')"},
                         {"AM-SM-00", ""},
                         {"AM-SM-01", "choose('Array A')"},
                         {"AM-SM-02", ""},
                         {"AM-SM-03", ""},
                         {"UB-00", "choose('Delete array')"},
                         {"AM-DA-00", ""},
                         {"AM-DA-01", "choose('Array A')"},
                         {"AM-DA-02", "choose('I understand')"},
                         {"AM-DA-03", ""},
                         {"UB-00", "click('zakExitButton')"}});

const std::vector<Step> kExpressOnAConfiguredControllerAndProperties = from(kOpenSlot1, {{"LB-CONFIG", "task('CTR0001-ARY0000-LD0000-', 'MORE_INFO')"},
                         {"MOREINFO", ""},
                         {"LB-CONFIG", "task('CTR0001-ARY0000-', 'MORE_INFO')"},
                         {"MOREINFO", ""},
                         {"LB-CONFIG", "task('CTR0001-ARY0000-PHY0000-', 'MORE_INFO')"},
                         {"MOREINFO", ""},
                         {"LB-CONFIG", "task('CTR0001-', 'MORE_INFO')"},
                         {"MOREINFO", ""},
                         {"LB-CONFIG", "task('CTR0001-', 'LB_CONFIGURED')"},
                         {"LB-CC00", ""},
                         {"LB-CC01", ""},
                         {"LB-CC02", ""},
                         {"LB-CC03", ""},
                         {"LB-CC04", ""},
                         {"LB-CONFIG", ""}});

const std::vector<Step> kAdvancedTasks = from(kOpenSlot1, {{"LB-CONFIG", "task('CTR0001-', 'CONTROLLER_SETTINGS')"},
                         {"AV-CS-00", ""},
                         {"AV-CS-01", ""},
                         {"AV-CONFIG", "task('CTR0001-', 'LDRIVE_ACCELERATOR_SETTINGS')"},
                         {"AV-LDCS-00", ""},
                         {"AV-LDCS-01", ""},
                         {"AV-CONFIG", "task('CTR0001-ARY0000-', 'CREATE_LDRIVE')"},
                         {"AV-CD-00", ""},
                         {"AV-CD-00A", ""},
                         {"AV-CD-01", ""},
                         {"AV-CONFIG-NEWLD", "task('CTR0001-ARY0000-', 'SPARE_MANAGEMENT')"},
                         {"AV-SM-00", ""},
                         {"AV-SM-01", ""},
                         {"AV-CONFIG", "task('CTR0001-ARY0000-LD0002-', 'DELETE_LDRIVE')"},
                         {"AV-DD-00", "choose('I understand')"},
                         {"AV-CONFIG", "task('CTR0001-', 'CREATE_ARRAY')"},
                         {"AV-CA-00", ""},
                         {"AV-CA-00A", ""},
                         {"AV-CA-01", "choose('Box 0: Bay 5')"},
                         {"AV-CONFIG", "task('CTR0001-ARY0000-', 'DELETE_ARRAY')"},
                         {"AV-DA-00", "choose('I understand')"},
                         {"AV-CONFIG", "task('CTR0001-', 'CLEAR_CONFIG')"},
                         {"AV-CC-00", "choose('I understand')"},
                         {"AV-CONFIG", ""}});

const std::vector<Step> kExpressOnABlankController = from(kOpenSlot1, {{"LB-CONFIG", "task('CTR0001-', 'LB_UNCONFIGURED')"},
                         {"LB-00", ""},
                         {"LB-01", "choose('RAID 5')"},
                         {"LB-02", "choose('Yes')"},
                         {"LB-03", "choose('Yes')"},
                         {"LB-04", ""},
                         {"LB-CONFIG", ""}});

const std::vector<Step> kTransformationsAssisted = from(kOpenSlot1, {{"LB-CONFIG", "task('CTR0001-', 'UB_CONFIG')"},
                         {"UB-00", "choose('Extend logical drive')"},
                         {"UB-XD-00", ""},
                         {"UB-XD-01", "choose('Logical Drive 1')"},
                         {"UB-XD-02", "choose('data is backed up')"},
                         {"UB-XD-03", ""},
                         {"UB-00", "choose('Migrate logical drive')"},
                         {"UB-MVD-00", ""},
                         {"UB-MVD-01", "choose('Logical Drive 2')"},
                         {"UB-MVD-02", ""},
                         {"UB-MVD-03", ""},
                         {"UB-MVD-04", ""},
                         {"UB-00", "choose('Expand array')"},
                         {"AM-EA-00", ""},
                         {"AM-EA-01", ""},
                         {"AM-EA-02", "choose('Box 0: Bay 5')"},
                         {"AM-EA-02A", ""},
                         {"AM-EA-02B", ""},
                         {"AM-EA-03", ""},
                         {"UB-00", "click('zakExitButton')"}});

const std::vector<Step> kTransformationsAdvanced = from(kOpenSlot1, {{"LB-CONFIG", "task('CTR0001-ARY0000-LD0000-', 'EXTEND_LDRIVE')"},
                         {"AV-XD-00", ""},
                         {"AV-XD-01", "choose('data is backed up')"},
                         {"AV-CONFIG", "task('CTR0001-ARY0000-LD0001-', 'MIGRATE_LDRIVE')"},
                         {"AV-MD-00", ""},
                         {"AV-MD-01", "var s = document.getElementById('zakStripe');"
                                      "type('zakStripe', s.children[s.children.length - 1].value)"},
                         {"AV-CONFIG", "task('CTR0001-ARY0000-', 'EXPAND_ARRAY')"},
                         {"AV-EA-00", ""},
                         {"AV-EA-01", "choose('Box 0: Bay 5')"},
                         {"AV-EA-01A", ""},
                         {"AV-EA-01B", ""},
                         {"AV-CONFIG", ""}});

// The storage box's controller offers selective storage presentation of the first generation.
// Turning it on takes every host's access away, which the service reports as warning 1096: the
// step goes on to the access step, which shows the warning.
const std::vector<Step> kSelectiveStoragePresentation = {{"CC-00", "choose('Glissom')"},
        {"LB-CONFIG", "task('CTR0003-', 'UB_CONFIG')"},
        {"UB-00", "choose('Selective storage presentation')"},
        {"UB-SP-00", ""},
        {"UB-SP-01", ""},
        {"UB-SP-02", ""},
        {"UB-SP-03", ""},
        {"UB-SP-03A", ""},
        {"UB-SP-04", ""},
        {"UB-00", "choose('Selective storage presentation')"},
        {"UB-SP-00", ""},
        {"UB-SP-01", ""},
        {"UB-SP-02", "choose('Enable')"},
        {"UB-SP-03", ""},
        {"UB-SP-03A", ""},
        {"UB-SP-04", ""},
        {"UB-00", "click('zakExitButton')"},
        {"LB-CONFIG", "taskOn('ARY0000-LD0000-$', 'VLPV1_SETTINGS')"},
        {"AV-SP-00", ""},
        {"AV-SP-01", ""},
        {"AV-SP-02", ""},
        {"AV-SP-02A", ""},
        {"AV-CONFIG", "taskOn('^CTR[0-9]+-$', 'UB_CONFIG')"},
        {"UB-00", "choose('Selective storage presentation')"},
        {"UB-SP-00", ""},
        {"UB-SP-01", ""},
        {"UB-SP-02", ""},
        {"UB-SP-03", ""},
        {"UB-SP-03A", ""},
        {"UB-SP-04", ""},
        {"UB-00", "click('zakExitButton')"}};

// The fabric server: the switch placed in the Glissom box, and the second generation of selective
// storage presentation on the Kelda Array CL box.
const std::vector<Step> kSwitch = {{"CC-00", "choose('SwitchedBox')"},
        {"LB-CONFIG", "taskOn('^CTR[0-9]+-$', 'SWITCH_CONFIG')"},
        {"SW-01", ""},
        {"SW-02", ""},
        {"SW-SAVING", ""},
        {"SW-03", ""},
        {"LB-CONFIG", ""}};
const std::vector<Step> kSelectiveStoragePresentationV2 = {{"CC-00", "choose('FabricBox')"},
        {"LB-CONFIG", "taskOn('^CTR[0-9]+-$', 'UB_CONFIG')"},
        {"UB-00", "choose('Selective storage presentation')"},
        {"UB-SPV2-00", ""},
        {"UB-SPV2-01", ""},
        {"UB-SPV2-02", ""},
        {"UB-SPV2-02A", ""},
        {"UB-SPV2-03", ""},
        {"UB-00", "click('zakExitButton')"}};

// A form posted a second time is refused with the error page.
const std::vector<Step> kFormPostedAgain = from(kOpenSlot1, {{"LB-CONFIG", "task('CTR0001-', 'UB_CONFIG')"},
                         {"UB-00", "choose('Create logical drive')"},
                         {"UB-CD-00", kPostAgain},
                         {"CRITICALERROR", "click('zakReturnButton')"}});

// Pages no link of the tool leads to and whose address a GET does not open (it leads to the page
// the user is at), reached only by a form posted to them: the create-array wizard of a controller
// without spare management (every model manages spares, so the task lists offer the other one),
// the firmware flash (no task list offers it; the simulated controller has no flash, so the
// request comes back as the error page) and the property page's other rows, of a logical drive
// that is rebuilding onto its spare. Each is posted from the page before it, with its focus.
const std::vector<Step> kPagesByPostedForm = from(kOpenSlot1, {{"LB-CONFIG", "task('CTR0001-', 'UB_CONFIG')"},
                         {"UB-00", "zakPost('AM-CA-00.htm', [])"},
                         {"AM-CA-00", ""},
                         {"AM-CA-00A", ""},
                         {"AM-CA-00B", ""},
                         {"AM-CA-01", "choose('Box 0: Bay 5'); choose('Port 2: ID 0')"},
                         {"AM-CA-02", ""},
                         {"AM-CA-03", ""},
                         {"AM-CA-04", ""},
                         {"UB-00", "click('zakExitButton')"},
                         {"LB-CONFIG", "HandleChange('CTR0001-'); zakPost('AV-FF-01.htm', [])"},
                         {"AV-FF-01", "type('zakFirmwareFile', '/no/such/image.bin')"},
                         {"OPERATIONFAILUREERROR", "click('zakReturnButton')"},
                         {"AV-FF-01", "click('zakCancelButton')"},
                         {"LB-CONFIG", "HandleChange('CTR0001-ARY0000-LD0000-'); zakPost('MOREINFOMAIN.htm', [])"},
                         {"MOREINFOMAIN", "zakPost('MOREINFODATA.htm', [], '', 0, 'CTR0001-ARY0000-LD0000-')"},
                         {"MOREINFODATA", "zakPost('EXPANSION-PROG.htm', [], '', 0, 'CTR0001-ARY0000-LD0000-')"},
                         {"EXPANSION-PROG", ""},
                         {"LB-CONFIG", ""}});

// The express configuration of a controller whose array is full and whose one unassigned drive is
// too small for a logical drive: it plans nothing and says so.
const std::vector<Step> kExpressWithNothingToChange = from(kOpenSlot1, {{"LB-CONFIG", "taskOn('^CTR[0-9]+-$', 'LB_CONFIGURED')"},
                         {"LB-CC00", ""},
                         {"LB-CC01", ""},
                         {"LB-CC02", ""},
                         {"LB-CC03", ""},
                         {"LB-CC04", ""},
                         {"LB-CONFIG", ""}});

// The controller's configuration tasks, from the configuration view, lead to the wizard chosen.
const std::vector<Step> kConfigurationTasks = from(kOpenSlot1, {{"LB-CONFIG", "task('CTR0001-', 'CONFIG_TASKS')"},
                         {"NU-01", "choose('Assisted configuration')"},
                         {"UB-00", "click('zakExitButton')"},
                         {"LB-CONFIG", ""}});

TEST_F(PageCoverage, PagesByPostedForm) {
  start(defaultServer());
  ctl("wexa fail 0 0 0");
  ctl("wexa rebuild 0 0 600000");
  ctl("clock advance 450000");
  walk(kPagesByPostedForm);
}

TEST_F(PageCoverage, ExpressWithNothingToChange) {
  start(serverText("full-array.json"));
  walk(kExpressWithNothingToChange);
}

TEST_F(PageCoverage, ConfigurationTasks) {
  start(defaultServer());
  walk(kConfigurationTasks);
}

TEST_F(PageCoverage, FormPostedAgain) {
  start(defaultServer());
  walk(kFormPostedAgain);
}

TEST_F(PageCoverage, MessagesOfAControllerWithAFailedDrive) {
  start(defaultServer());
  ctl("wexa fail 0 0 0");
  walk(kMessagesOfAControllerWithAFailedDrive);
}

TEST_F(PageCoverage, CreateArrayThenLogicalDrive) {
  start(defaultServer());
  walk(kCreateArrayThenLogicalDrive);
}

TEST_F(PageCoverage, AssistedDeleteSettingsAndClear) {
  start(defaultServer());
  walk(kAssistedDeleteSettingsAndClear);
}

TEST_F(PageCoverage, AssistedArraysAndSpares) {
  start(defaultServer());
  walk(kAssistedArraysAndSpares);
}

TEST_F(PageCoverage, ExpressOnAConfiguredControllerAndProperties) {
  start(defaultServer());
  walk(kExpressOnAConfiguredControllerAndProperties);
}

TEST_F(PageCoverage, AdvancedTasks) {
  start(defaultServer());
  walk(kAdvancedTasks);
}

TEST_F(PageCoverage, ExpressOnABlankController) {
  start(serverText("blank.json"));
  walk(kExpressOnABlankController);
}

TEST_F(PageCoverage, TransformationsAssisted) {
  start(transformingServer());
  walk(kTransformationsAssisted);
}

TEST_F(PageCoverage, TransformationsAdvanced) {
  start(transformingServer());
  walk(kTransformationsAdvanced);
}

TEST_F(PageCoverage, SelectiveStoragePresentation) {
  start(serverText("shared-storage.json"));
  walk(kSelectiveStoragePresentation);
}

TEST_F(PageCoverage, FabricSwitch) {
  start(serverText("fabric.json"));
  walk(kSwitch);
}

TEST_F(PageCoverage, SelectiveStoragePresentationSecondGeneration) {
  start(serverText("fabric.json"));
  walk(kSelectiveStoragePresentationV2);
}

const std::vector<const std::vector<Step> *> kEveryWalk = {&kMessagesOfAControllerWithAFailedDrive, &kCreateArrayThenLogicalDrive, &kAssistedDeleteSettingsAndClear, &kAssistedArraysAndSpares, &kExpressOnAConfiguredControllerAndProperties, &kAdvancedTasks, &kExpressOnABlankController, &kTransformationsAssisted, &kTransformationsAdvanced, &kSelectiveStoragePresentation, &kSwitch, &kSelectiveStoragePresentationV2, &kFormPostedAgain, &kConfigurationTasks, &kPagesByPostedForm, &kExpressWithNothingToChange};

// Every page class a browser can reach is shown by some walk. Not reached: the script mode's pages
// (capture and its error page), the data page and the save choice (no row or link leads a browser
// there), the advanced task panel (the configuration view offers its tasks itself), the spare
// removal (every controller manages spares instead), the source volume step (the model offers no
// source volume).
TEST(PageCoverageWalks, ReachEveryPageABrowserCanReach) {
  const std::set<int> unreachable = {PageId::CONFIG_CAPTURE, PageId::DATA,  PageId::SCRIPT_ERROR, PageId::UB_SAVE,
                                     PageId::AV_00,          PageId::AM_RS_01, PageId::UB_CD_06A};
  std::set<int> walked;
  for (const std::vector<Step> *steps : kEveryWalk)
    for (const Step &step : *steps)
      if (std::string(step.row) == "CRITICALERROR") walked.insert(PageId::CRITICAL_ERROR);
      else if (const DialogRow *row = findDialogRow(step.row)) walked.insert(row->pageId);
  for (const DialogRow &row : DialogTable)
    if (row.pageId != 0 && !unreachable.count(row.pageId)) {
      EXPECT_TRUE(walked.count(row.pageId)) << row.name;
    }
  EXPECT_TRUE(walked.count(PageId::CRITICAL_ERROR)) << "the critical error page";
}

// Every dialog row a browser can reach is walked under its own name, also where several rows share
// a page class. Not walked: the rows of the page classes left out above, the advanced mode's
// frames and panels (AV-MODE ... ZAK-BODY-RETURN: the configuration view offers their tasks
// itself), the property page's and the data page's openers (MOREINFO-INIT, DATA), the light
// flashing page (BLINK), the script mode's rows, the flash's last step (the simulated controller
// has no flash), the spare tasks of a controller without spare management, the resource volume
// wizards, the advanced mode's save step (the browser tests save through it), its second-generation
// presentation steps (not walked yet) and the switch choice (SW-00: the configuration view opens
// the switch's settings itself).
TEST(PageCoverageWalks, ReachEveryRowOfASharedPage) {
  const std::set<std::string> notWalked = {
      "AV-MODE", "ZAK-AV-MAIN", "AV-00", "AV-00-DATA", "ZAK-MAIN-RETURN", "ZAK-BODY-RETURN", "MOREINFO-INIT", "DATA",
      "BLINK", "CLI_QTR_CAPTURE_CONFIG", "CLI_QTR_INPUT_CONFIG", "CLI_QTR_SAVE", "AV-FF-02", "AM-AS-00", "AM-AS-01",
      "AM-AS-02", "AM-AS-03", "AM-RS-00", "AM-RS-01", "AM-RS-02", "AV-AS-00", "AV-AS-01", "AV-RS-00", "UB-CRV-00",
      "UB-CRV-01", "UB-CRV-01A", "UB-CRV-01B", "UB-CRV-02", "UB-CRV-03", "UB-CRV-04", "UB-CRV-05", "UB-CRV-06",
      "UB-CRV-07", "AV-CRV-00", "AV-CRV-00A", "AV-CRV-01", "AV-SAVING", "AV-SPV2-00", "AV-SPV2-01", "AV-SPV2-02",
      "AV-SPV2-02A", "SW-00"};
  std::set<std::string> walked;
  for (const std::vector<Step> *steps : kEveryWalk)
    for (const Step &step : *steps) walked.insert(step.row);
  for (const DialogRow &row : DialogTable)
    if (row.pageId != 0 && !notWalked.count(std::string(row.name))) {
      EXPECT_TRUE(walked.count(std::string(row.name))) << row.name;
    }
}

} // namespace
