/*
 * Checks the configuration page by filling fake services with values per object key and field
 * number, letting the page write into a recorder, and comparing the HTML and script that come out.
 * Tree holds the fakes and hands out pages that share them, the row helpers spell out the expected
 * markup, and element gives the expected script registration of one node. The page reads the fakes
 * while it writes, so a value must be set before the write that should show it. The later tests
 * cover the derived page for a new logical drive and run the written scripts in Node.
 */
#include "pages/config_tree_pages.h"
#include "pages/error_tag_map.h"
#include "pages/testing/fake_hierarchy_service.h"
#include "pages/testing/node_runner.h"
#include "pages/testing/recording_output.h"
#include "pages/testing/wizard_fake_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using PagesTesting::FakeHierarchyService;
using PagesTesting::NodeKind;
using PagesTesting::RecordingOutputCallback;
using PagesTesting::TreeNode;
using PagesTesting::WizardFakeService;

// ConfigView, Focus and Tag are passed to write() to pick what the page answers; Focus and Tag
// also serve as field numbers when a fake is filled. Yes is a field value, not a key.
constexpr int ConfigView = 43, Focus = 80, Tag = 234, Yes = 182;
constexpr Option::EnChoice CreateArray = static_cast<Option::EnChoice>(19);
constexpr Option::EnChoice CreateLdrive = static_cast<Option::EnChoice>(21);
constexpr Option::EnChoice DeleteLdrive = static_cast<Option::EnChoice>(27);

// Each key extends the key of its parent: L1 starts with A0, and A0 starts with C. The expected
// parent in element() must follow the same nesting.
const std::string C = "CTR0001-";
const std::string A0 = "CTR0001-ARY0000-";
const std::string A1 = "CTR0001-ARY0001-";
const std::string L1 = "CTR0001-ARY0000-LD0001-";
const std::string L2 = "CTR0001-ARY0001-LD0002-";
const std::string P1 = "CTR0001-ARY0000-PHY0001-";
const std::string P2 = "CTR0001-ARY0001-PHY0002-";

// The fakes are held by shared pointer, so a test can still change one after page() and see the
// change in the next write. The member initialisers have all run before the constructor body,
// which is why it can fill ids and tasks.
struct Tree {
  explicit Tree(std::vector<TreeNode> nodes)
      : hierarchy(std::make_shared<FakeHierarchyService>(std::move(nodes), C)) {
    hierarchy->setText(C, Focus, C);
    // The controller: slot 1, normal; its configuration tasks.
    ids->setInt(C, 95, Yes).setText(C, 215, "1");
    // List 42 of the controller is appended to the tasks of each selectable node, while list 6
    // holds a node's own tasks and comes first. The controller therefore reads CREATE_ARRAY, then
    // a comma, then CREATE_ARRAY,CREATE_LDRIVE.
    tasks->setChoiceList(C, 42, {CreateArray, CreateLdrive});
    tasks->setChoiceList(C, 6, {CreateArray});
  }
  // Uses a fresh recorder for each call and returns the writes joined into one text. Tests that
  // care where one write ends and the next begins keep their own recorder and look at its writes.
  std::string write(PxLBCfg &page, int key) {
    RecordingOutputCallback out;
    page.write(key, out);
    return out.text();
  }
  std::unique_ptr<PxLBCfg> page() { return std::make_unique<PxLBCfg>(common, hierarchy, ids, save, tasks, errors); }

  std::shared_ptr<WizardFakeService> common = std::make_shared<WizardFakeService>(C);
  std::shared_ptr<FakeHierarchyService> hierarchy;
  std::shared_ptr<WizardFakeService> ids = std::make_shared<WizardFakeService>(C);
  std::shared_ptr<WizardFakeService> save = std::make_shared<WizardFakeService>(C);
  std::shared_ptr<WizardFakeService> tasks = std::make_shared<WizardFakeService>(C);
  std::shared_ptr<WizardFakeService> errors = std::make_shared<WizardFakeService>(C);
};

// The rows the tree writes for nodes set up by Tree (normal status, no change mark).
std::string controllerRow() {
  // The branch span at the end stays open on purpose, since the rows of the children go inside it;
  // the page closes it with a separate write. The "1" is the slot text that Tree sets in field
  // 215.
  return "<SPAN class=trigger onclick=\"ToggleBranch('CTR0001-');\"><SCRIPT>WriteBranchImage('CTR0001-')</SCRIPT></SPAN>"
         "<SPAN class=normal id=CTR0001- onclick=\"return HandleChange('CTR0001-');\">"
         "<IMG src=\"images/ZAKCtrl.gif\" width=40 height=30 align=absmiddle id=CTR0001-_IMAGE>"
         "<SPAN class=normal id=CTR0001-_TEXT><SCRIPT>WriteParmString(LoadString(\"PX_TAG_CONTROLLER_NAME_SLOT\"),\"1\");"
         "</SCRIPT></SPAN></SPAN><SPAN class=branch id=CTR0001-branch>";
}
// Leaves its branch span open like the controller row. The id is put into the script string as it
// stands, so this helper only fits ids that need no escaping.
std::string arrayRow(const std::string &f, const std::string &id) {
  return "<SPAN class=trigger onclick=\"ToggleBranch('" + f + "');\"><SCRIPT>WriteBranchImage('" + f +
         "')</SCRIPT></SPAN><SPAN class=normal id=" + f + " onclick=\"return HandleChange('" + f + "');\">" +
         "<IMG src=\"images/GnZAKArray.gif\" align=absmiddle id=" + f + "_IMAGE><SPAN class=normal id=" + f +
         "_TEXT><SCRIPT>WriteParmString(LoadString(\"PX_TAG_ARRAY_NAME\"),\"" + id +
         "\");</SCRIPT></SPAN></SPAN><BR><SPAN class=branch id=" + f + "branch>";
}
// The tests set no values for an array's physical drive, so the expected row is the hidden one,
// with the failed image and the unknown size text. Unlike the rows above it closes all its spans.
std::string driveRow(const std::string &f) {
  return "<SPAN class=hidden id=" + f + " onclick=\"return HandleChange('" + f + "');\">" +
         "<IMG src='images/space.gif' align=absmiddle><IMG src='images/GnZAKPDriveFailed.gif' align=absmiddle id=" + f +
         "_IMAGE><SPAN class=normal id=" + f +
         "_TEXT><SCRIPT>WriteParmString(LoadString(\"PX_TAG_PDRIVE_NAME\"),LoadString(\"PX_TAG_UNKNOWN_SIZE\"),"
         "LoadString(\"PX_TAG_PORT\"));</SCRIPT></SPAN><BR></SPAN>";
}
// Text in extras goes after the name span and before the line break, inside the outer span. The
// size reads 0 KB because setLogical sets no size.
std::string logicalRow(const std::string &f, const std::string &id, const std::string &extras = "") {
  return "<SPAN class=normal id=" + f + " onclick=\"return HandleChange('" + f + "');\">" +
         "<IMG src='images/space.gif' align=absmiddle><IMG src='images/GnZAKLDrive.gif' align=absmiddle id=" + f +
         "_IMAGE><SPAN class=normal id=" + f + "_TEXT><SCRIPT>WriteParmString(LoadString(\"PX_TAG_LDRIVE_NAME\"),\"" +
         id + "\",\"0   <!=/ZAK-QV/KB=Message>KB<!/KB>\");</SCRIPT></SPAN>" + extras + "<BR></SPAN>";
}
// The joined form of the last eight writes of a tree. It fits only when field 131 of the save
// service is Yes and no status messages are set.
const char *kSaveAndStatus = "<SCRIPT>isSavePossible = true;\nhasEmptyArrays = false;\n</SCRIPT>"
                             "<SCRIPT>hasStatusMessages = false;\nerrorLevel = \"none\";\n</SCRIPT>";

// Builds the script statement that registers a node under its key. The tasks argument is the
// complete text, own tasks and controller tasks together, so callers must supply the comma between
// them.
std::string element(const std::string &f, const std::string &parent, const std::string &kind, const std::string &tasks,
                    bool selectable = true) {
  return "oa['" + f + "']=new treeElement('" + f + "','" + parent + "','" + kind + "','" + tasks + "'," +
         (selectable ? "true" : "false") + ");";
}

// Gives an array its displayed id and its own task. The controller's tasks are not repeated here,
// because the page adds them itself.
void setArray(Tree &tree, const std::string &f, const std::string &id) {
  tree.ids->setInt(f, 226, 88).setText(f, 13, id);
  tree.tasks->setChoiceList(f, 6, {CreateLdrive});
}
// A logical drive keeps its displayed id in field 148, where an array uses field 13.
void setLogical(Tree &tree, const std::string &f, const std::string &id) {
  tree.ids->setInt(f, 226, 88).setText(f, 148, id);
  tree.tasks->setChoiceList(f, 6, {DeleteLdrive});
}

TEST(PxLBCfg, EmptyControllerWritesOneRowOneCloseAndOneElement) {
  Tree tree({{NodeKind::Controller, C}});
  tree.save->setInt(C, 131, Yes);
  auto page = tree.page();
  RecordingOutputCallback out;
  page->write(ConfigView, out);
  // Comparing the list of writes, not the joined text, also fixes the boundaries: the row, the
  // close and the element script are one write each, and the two closing scripts take four writes
  // each.
  const std::vector<std::string> expected = {
      controllerRow(),
      "</SPAN>",
      "<SCRIPT>" + element(C, "", "all", "CREATE_ARRAY,CREATE_ARRAY,CREATE_LDRIVE") + "</SCRIPT>",
      "<SCRIPT>", "isSavePossible = true;\n", "hasEmptyArrays = false;\n", "</SCRIPT>",
      "<SCRIPT>", "hasStatusMessages = false;\n", "errorLevel = \"none\";\n", "</SCRIPT>"};
  EXPECT_EQ(out.writes, expected);
  EXPECT_TRUE(page->isValid());
}

TEST(PxLBCfg, OneArrayWithADriveAndALogicalDrive) {
  Tree tree({{NodeKind::Controller, C}, {NodeKind::Array, A0}, {NodeKind::ArrayDrive, P1}, {NodeKind::LogicalDrive, L1}});
  setArray(tree, A0, "A");
  setLogical(tree, L1, "1");
  tree.save->setInt(C, 131, Yes);
  auto page = tree.page();
  // The number of closes at the end is the depth of the last row plus one. The logical drive is at
  // depth 2, so three closes follow, where the lone controller at depth 0 gets one.
  const std::string expected =
      controllerRow() + arrayRow(A0, "A") + driveRow(P1) + logicalRow(L1, "1") + "</SPAN></SPAN></SPAN>" + "<SCRIPT>" +
      element(C, "", "all", "CREATE_ARRAY,CREATE_ARRAY,CREATE_LDRIVE") +
      element(A0, C, "all", "CREATE_LDRIVE,CREATE_ARRAY,CREATE_LDRIVE") +
      element(P1, A0, "physical", "MORE_INFO,CREATE_ARRAY,CREATE_LDRIVE") +
      element(L1, A0, "logical", "DELETE_LDRIVE,CREATE_ARRAY,CREATE_LDRIVE") + "</SCRIPT>" + kSaveAndStatus;
  EXPECT_EQ(tree.write(*page, ConfigView), expected);
  // A second tree starts afresh.
  EXPECT_EQ(tree.write(*page, ConfigView), expected);
}

TEST(PxLBCfg, TwoArraysCloseTheFirstBranchAndNameTheirParents) {
  // Mixes children of the controller with children of two arrays, so that the depth goes from 1 to
  // 2 and back to 1 twice. Each step back must write a close before the next row, or the following
  // array or tape would land inside the previous array's branch.
  Tree tree({{NodeKind::Controller, C},
             {NodeKind::UnassignedDrive, "CTR0001-PHY0009-"},
             {NodeKind::Array, A0},
             {NodeKind::ArrayDrive, P1},
             {NodeKind::LogicalDrive, L1},
             {NodeKind::Array, A1},
             {NodeKind::ArrayDrive, P2},
             {NodeKind::LogicalDrive, L2},
             {NodeKind::Tape, "CTR0001-TAPE0003-"}});
  setArray(tree, A0, "A");
  setArray(tree, A1, "B");
  setLogical(tree, L1, "1");
  setLogical(tree, L2, "2");
  auto page = tree.page();
  RecordingOutputCallback out;
  page->write(ConfigView, out);
  const auto &w = out.writes;
  // Nine rows and four closes make 13 writes, the elements add one and the two scripts four each,
  // 22 in all. This has to be an ASSERT, because the checks below index into the list.
  ASSERT_EQ(w.size(), 13u + 1 + 4 + 4); // rows and closes, the elements, two scripts
  EXPECT_EQ(w[0], controllerRow());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // space after the key keeps a longer id from matching. An unassigned drive is shown as normal,
  // while the drives inside an array are hidden.
  EXPECT_EQ(w[1].rfind("<SPAN class=normal id=CTR0001-PHY0009- ", 0), 0u) << w[1];
  EXPECT_EQ(w[2], arrayRow(A0, "A")); // an array at depth 1 after an unassigned drive at depth 1: no close
  EXPECT_EQ(w[3], driveRow(P1));
  EXPECT_EQ(w[4], logicalRow(L1, "1"));
  // Going from the logical drive at depth 2 to the next array at depth 1 closes the first array's
  // branch.
  EXPECT_EQ(w[5], "</SPAN>");
  EXPECT_EQ(w[6], arrayRow(A1, "B"));
  EXPECT_EQ(w[7], driveRow(P2));
  EXPECT_EQ(w[8], logicalRow(L2, "2"));
  EXPECT_EQ(w[9], "</SPAN>");
  EXPECT_EQ(w[10].rfind("<SPAN class=normal id=CTR0001-TAPE0003- ", 0), 0u);
  EXPECT_NE(w[10].find("images/tapedev.gif"), std::string::npos);
  EXPECT_EQ(w[11], "</SPAN>");
  EXPECT_EQ(w[12], "</SPAN>"); // last depth 1: two closes
  const std::string k = "CREATE_ARRAY,CREATE_LDRIVE";
  // Elements come in the order of the rows, all in one script. The drives and the tape get
  // MORE_INFO as their own task although no list 6 was set for them, and both arrays must appear
  // as parents of their own drives only.
  EXPECT_EQ(w[13], "<SCRIPT>" + element(C, "", "all", "CREATE_ARRAY," + k) +
                       element("CTR0001-PHY0009-", C, "all", "MORE_INFO," + k) +
                       element(A0, C, "all", "CREATE_LDRIVE," + k) + element(P1, A0, "physical", "MORE_INFO," + k) +
                       element(L1, A0, "logical", "DELETE_LDRIVE," + k) + element(A1, C, "all", "CREATE_LDRIVE," + k) +
                       element(P2, A1, "physical", "MORE_INFO," + k) +
                       element(L2, A1, "logical", "DELETE_LDRIVE," + k) +
                       element("CTR0001-TAPE0003-", C, "all", "MORE_INFO," + k) + "</SCRIPT>");
}

TEST(PxLBCfg, UnusedSpaceCarriesTheSuffixOnlyOnItsOuterElement) {
  // The unused space node has the same key as its array, so its outer element needs the US suffix
  // to get an id of its own.
  Tree tree({{NodeKind::Controller, C}, {NodeKind::Array, A0}, {NodeKind::LogicalDrive, L1}, {NodeKind::UnusedSpace, A0}});
  setArray(tree, A0, "A");
  setLogical(tree, L1, "1");
  // The size 4096 is expected to show as 2 MB, at 2048 to the megabyte. The values are set on the
  // array's key, since the unused space has no key of its own.
  tree.ids->setInt(A0, 92, Yes).setInt(A0, 140, Yes).setInt64(A0, 250, 4096); // the array changed
  auto page = tree.page();
  RecordingOutputCallback out;
  page->write(ConfigView, out);
  ASSERT_GE(out.writes.size(), 6u);
  // The image and text ids keep the plain array key, and the click handler returns false instead
  // of calling HandleChange, in line with the element that cannot be selected.
  EXPECT_EQ(out.writes[3],
            "<SPAN class=change id=CTR0001-ARY0000-US onclick=\"return false;\"><IMG src='images/space.gif' "
            "align=absmiddle><IMG src='images/GnZAKUnusedSpc.gif' align=absmiddle id=CTR0001-ARY0000-_IMAGE><SPAN "
            "class=change id=CTR0001-ARY0000-_TEXT><SCRIPT>WriteParmString(LoadString(\"PX_TAG_UNUSED_SPACE_NAME\"),"
            "\"     2 <!=/ZAK-QV/MB=Message>MB<!/MB>\");</SCRIPT></SPAN><BR></SPAN>");
  // Writes 0 to 3 are the rows and 4 to 6 the closes, so the element script is write 7. The
  // closing tag in the searched text proves that the unused space is registered last. Its task
  // text is wholly empty, without even the comma the other nodes have.
  EXPECT_NE(out.writes[7].find(element("CTR0001-ARY0000-US", A0, "logical", "", false) + "</SCRIPT>"),
            std::string::npos)
      << out.writes[7];
}

TEST(PxLBCfg, LogicalDriveInUseAndResourceVolumeMarks) {
  Tree tree({{NodeKind::Controller, C}, {NodeKind::Array, A0}, {NodeKind::LogicalDrive, L1}});
  setArray(tree, A0, "A");
  setLogical(tree, L1, "1");
  // Both marks are switched on together, to check their order as well: the lock comes right after
  // the name, then the resource volume block, then the line break.
  tree.ids->setInt(L1, 186, 92).setInt(L1, 129, Yes);
  auto page = tree.page();
  RecordingOutputCallback out;
  page->write(ConfigView, out);
  const std::string lock = "<SCRIPT>document.write(\"<IMG SRC='./images/locked.gif' ALT='\" + "
                           "LoadString('PX_TAG_DEVICE_IN_USE_BY_OS') + \"'>\");</SCRIPT>";
  const std::string block = "<DIV id=configtableSmall><SCRIPT>WriteParmString(LoadString(\"PX_TAG_RESOURCE_VOLUME_NAME\"));"
                            "</SCRIPT></DIV>";
  ASSERT_GE(out.writes.size(), 3u);
  // Write 2 is the logical drive's row, after the controller and the array. A resource volume also
  // changes the image of the drive.
  EXPECT_NE(out.writes[2].find("images/rvGnZAKLDrive.gif"), std::string::npos);
  EXPECT_NE(out.writes[2].find("</SCRIPT></SPAN>" + lock + block + "<BR></SPAN>"), std::string::npos) << out.writes[2];

  // A named source volume is its only further parameter, written as an escaped literal.
  tree.ids->setText(L1, 216, "3\"</SCRIPT>");
  out.clear();
  page->write(ConfigView, out);
  // A bare quote would end the JavaScript string, and a bare closing tag would end the script
  // element in the HTML parser even inside a string. Both the quote and the slash therefore get a
  // backslash.
  EXPECT_NE(out.writes[2].find("WriteParmString(LoadString(\"PX_TAG_RESOURCE_VOLUME_NAME\"),\"3\\\"<\\/SCRIPT>\");"),
            std::string::npos)
      << out.writes[2];
}

TEST(PxLBCfg, TaskTextsWithoutAdvancedOrControllerTasks) {
  Tree tree({{NodeKind::Controller, C}, {NodeKind::Array, A0}});
  // With list 42 empty the separating comma still stays: the controller gives "CREATE_ARRAY,". The
  // array has no list 6 either, so its text is the comma alone.
  tree.tasks->setChoiceList(C, 42, {});
  auto page = tree.page();
  const std::string text = tree.write(*page, ConfigView);
  EXPECT_NE(text.find(element(C, "", "all", "CREATE_ARRAY,")), std::string::npos);
  EXPECT_NE(text.find(element(A0, C, "all", ",")), std::string::npos);
}

TEST(PxLBCfg, StatusLevelFromTheErrorList) {
  // The codes are looked up in the table, the first row of each type, so the test does not depend
  // on particular numbers. A value of -1 means that no such row was found.
  std::int32_t warning = -1, info = -1, other = -1;
  for (const ErrorTagRow &row : errorTagRows()) {
    if (row.messageType == 1 && warning < 0) warning = row.code;
    if (row.messageType == 2 && info < 0) info = row.code;
    if (row.messageType > 2 && other < 0) other = row.code;
  }
  ASSERT_GE(warning, 0);
  ASSERT_GE(info, 0);
  struct Case {
    std::vector<std::int32_t> codes;
    const char *level;
  };
  // The most serious code sets the level: a warning outranks an information code, and 999999
  // raises the level to error even beside a warning.
  std::vector<Case> cases = {{{}, "none"}, {{info}, "info"}, {{info, warning}, "warning"}, {{warning, 999999}, "error"}};
  if (other >= 0) cases.push_back({{other}, "none"}); // only type 2 counts as information here
  // A new Tree for each case keeps the codes added for one case out of the next. The flag in field
  // 87 is set even for the empty list, so messages can be reported as present while the level is
  // "none".
  for (const Case &c : cases) {
    Tree tree({{NodeKind::Controller, C}});
    tree.errors->setInt(C, 87, Yes);
    for (const std::int32_t code : c.codes) tree.errors->addError(Glue::JError(code));
    auto page = tree.page();
    const std::string text = tree.write(*page, ConfigView);
    EXPECT_NE(text.find("hasStatusMessages = true;\nerrorLevel = \"" + std::string(c.level) + "\";\n"),
              std::string::npos)
        << c.level;
  }
}

TEST(PxLBCfg, FocusShowsTheTaskServiceFocusAndTheController) {
  Tree tree({{NodeKind::Controller, C}, {NodeKind::Array, A0}, {NodeKind::LogicalDrive, L1}});
  // The two objects answer Focus differently, so the answer reveals which one the task service
  // stands on at that moment.
  tree.tasks->setText(C, Focus, C).setText(L1, Focus, L1);
  tree.common->setText(C, Tag, "T1");
  auto page = tree.page();
  EXPECT_EQ(tree.write(*page, Focus), "focusTag = \"CTR0001-\";\ncontrollerFocus = \"CTR0001-\";\n");
  EXPECT_EQ(tree.write(*page, Tag), "userTag = \"T1\";\n");
  // A key the page has no answer for writes nothing at all.
  EXPECT_EQ(tree.write(*page, 245), "");
  tree.write(*page, ConfigView);
  // The tree leaves the task service on its last logical drive.
  EXPECT_EQ(tree.write(*page, Focus), "focusTag = \"" + L1 + "\";\ncontrollerFocus = \"CTR0001-\";\n");
}

TEST(PxLBCfg, ValidityChecksTheFirstFourServicesAndTheFilter) {
  Tree tree({{NodeKind::Controller, C}});
  // The task and error services may be null and the page is still valid; without the save or the
  // hierarchy service it is not.
  EXPECT_TRUE(PxLBCfg(tree.common, tree.hierarchy, tree.ids, tree.save, nullptr, nullptr).isValid());
  EXPECT_FALSE(PxLBCfg(tree.common, tree.hierarchy, tree.ids, nullptr, tree.tasks, tree.errors).isValid());
  EXPECT_FALSE(PxLBCfg(tree.common, nullptr, tree.ids, tree.save, tree.tasks, tree.errors).isValid());
}

// Records each path a page sets, in order, so a test can tell both the name and the number of
// calls.
struct PathTarget : Target {
  void setPath(const std::string &name) override { paths.push_back(name); }
  std::vector<std::string> paths;
};

TEST(PxLBCfgNewLD, AnswersTheTreeTemplateAndFocusesTheNewDrivesArray) {
  Tree tree({{NodeKind::Controller, C}, {NodeKind::Array, A0}, {NodeKind::LogicalDrive, L1}});
  tree.tasks->setText(C, Focus, L1);
  PathTarget target;
  PxLBCfgNewLD page("AV-CD-01", target, tree.common, tree.hierarchy, tree.ids, tree.save, tree.tasks, tree.errors);
  // Nothing has been written yet, so the template path must have been set during construction. It
  // replaces the template named in the first argument.
  EXPECT_EQ(target.paths, std::vector<std::string>{"AV-Config.htm"});
  EXPECT_TRUE(page.isValid());
  RecordingOutputCallback out;
  page.write(Focus, out);
  // The page first writes the ordinary focus lines and then assigns focusTag again. In the browser
  // the later assignment wins, so the new drive L1 leads to the focus on its array A0.
  EXPECT_EQ(out.text(), "focusTag = \"" + L1 + "\";\ncontrollerFocus = \"CTR0001-\";\nfocusTag = \"" + A0 + "\";\n");
  out.clear();
  page.write(ConfigView, out);
  EXPECT_EQ(out.text().find("focusTag"), std::string::npos);

  // A focus that names no logical drive makes the page invalid.
  tree.tasks->setText(C, Focus, A0);
  // All six services are present, so only the focus on an array can make this page invalid.
  PxLBCfgNewLD onArray("AV-CD-01", target, tree.common, tree.hierarchy, tree.ids, tree.save, tree.tasks, tree.errors);
  EXPECT_FALSE(onArray.isValid());
}

// Every script of the tree runs in a JavaScript engine and registers one tree element per node.
TEST(PxLBCfg, ScriptsRunInNode) {
  Tree tree({{NodeKind::Controller, C}, {NodeKind::Array, A0}, {NodeKind::ArrayDrive, P1}, {NodeKind::LogicalDrive, L1},
             {NodeKind::UnusedSpace, A0}});
  // The id contains both kinds of quote and a closing script tag. Unescaped, it would break the
  // string or cut the script short in the search below.
  setArray(tree, A0, "A\"'</SCRIPT>");
  setLogical(tree, L1, "1");
  tree.ids->setInt(L1, 186, 92).setInt(L1, 129, Yes).setText(L1, 216, "2");
  auto page = tree.page();
  const std::string html = tree.write(*page, ConfigView);
  std::string script =
      "var out = [], oa = {};\n"
      "function LoadString(t) { return t; }\n"
      "function WriteParmString() { out.push(Array.prototype.join.call(arguments, '|')); }\n"
      "function WriteBranchImage(f) {}\n"
      "var document = { write: function (t) { out.push(t); } };\n"
      "function treeElement(k, p, kind, tasks, s) { this.p = p; this.kind = kind; this.s = s; }\n";
  std::size_t scripts = 0;
  // Joins the bodies of all script elements in page order, so they share one set of globals as in
  // a browser. The 8 skips the opening tag, and the search goes on from the closing tag, so no
  // script is taken twice.
  for (std::size_t at = html.find("<SCRIPT>"); at != std::string::npos; at = html.find("<SCRIPT>", at)) {
    const std::size_t end = html.find("</SCRIPT>", at);
    ASSERT_NE(end, std::string::npos);
    script += html.substr(at + 8, end - at - 8) + "\n";
    at = end;
    ++scripts;
  }
  script += "console.log(Object.keys(oa).join(' '));\n"
            "console.log(oa['" + L1 + "'].p + ' ' + oa['CTR0001-ARY0000-US'].kind + ' ' + oa['CTR0001-ARY0000-US'].s);\n"
            "console.log(out[1]);\n"
            "console.log(errorLevel + ' ' + isSavePossible);\n";
  // Two branch images, for the controller and the array, and five names, one per node, with the
  // single scripts make 12.
  EXPECT_EQ(scripts, 2u + 5 + 1 + 1 + 1 + 2); // branch images, names, lock, source volume, elements, save, status
  // The keys come back in the order they were added, which is the order of the tree. Entry 0 of
  // out is the controller's name, so entry 1 is the array's, with the id restored exactly. Saving
  // is reported as false because field 131 was not set here.
  EXPECT_EQ(PagesTesting::runNode(script),
            C + " " + A0 + " " + P1 + " " + L1 + " CTR0001-ARY0000-US\n" + A0 + " logical false\n" +
                "PX_TAG_ARRAY_NAME|A\"'</SCRIPT>\nnone false\n");
}

} // namespace
