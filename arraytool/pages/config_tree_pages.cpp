/*
 * Renders a controller's configuration as nested SPAN rows, followed by scripts that register the
 * nodes and report the save and message state. The tree filter calls one handler per node with its
 * depth and focus; the handler writes its row at once and adds a treeElement to script_, which
 * goes out after the rows. Handlers share the current parent, the controller's focus and tasks,
 * and the last depth, so the controller has to come before its children and each handler must
 * leave these up to date. PxLBCfgNewLD shows the same tree and adds the focus of the array that
 * holds the new logical drive.
 */
#include "pages/config_tree_pages.h"

#include "base/vocabulary.h"
#include "model/commands/glue.h"
#include "base/string_dictionary.h"

namespace {

// The parameters the tree reads.
namespace Parm {
constexpr int Focus = KeyId::FOCUS;
constexpr int HasNoticeableChange = KeyId::HAS_NOTICEABLE_CHANGE; // ids: the node changed in the working copy
constexpr int OsState = 186;            // ids: the system uses the logical drive (ONLINE)
constexpr int IsResourceVolume = 129;   // ids
constexpr int SourceVolume = KeyId::SOURCE_VOLUME_NUMBER;       // ids: the resource volume's source
constexpr int ConfigTasks = KeyId::CONFIG_TASKS; // tasks: the controller's configuration tasks
constexpr int AdvancedTasks = KeyId::ADVANCED_TASKS;        // tasks: the node's advanced tasks
constexpr int IsSavePossible = KeyId::IS_SAVE_POSSIBLE;     // save
constexpr int HasLogicalDrives = 86;    // save: written as hasEmptyArrays
constexpr int HasError = KeyId::HAS_ERROR;            // errors
} // namespace Parm

constexpr int Online = ChoiceId::ONLINE;

constexpr const char *kCloseSpan = "</SPAN>";
constexpr const char *kScriptOpen = "<SCRIPT>";
constexpr const char *kScriptClose = "</SCRIPT>";
// The alternative text comes from LoadString when the browser runs the script. The mark is a
// complete script element, so it belongs between elements of a row, not inside another script.
constexpr const char *kLockMark =
    "<SCRIPT>document.write(\"<IMG SRC='./images/locked.gif' ALT='\" + LoadString('PX_TAG_DEVICE_IN_USE_BY_OS') + \"'>\");"
    "</SCRIPT>";

// The choice names of a list joined by commas.
std::string joinChoiceNames(const ChoiceIdList &choices) {
  const HTTPStringDictionary dictionary;
  std::string joined;
  for (const int id : choices) {
    // The comma goes only between names, so an empty list gives an empty text.
    if (!joined.empty()) joined += ',';
    joined += dictionary.getChoiceName(id);
  }
  return joined;
}

// The name script and image of the node the writer points at, inside their row.
std::string textSpan(const std::string &rowClass, const std::string &focus, const JsExpression &name) {
  return "<SPAN class=" + rowClass + " id=" + focus + "_TEXT><SCRIPT>" + name.text() + "</SCRIPT></SPAN>";
}

// Leaf rows have no trigger; the spacer image stands where a branch row has one.
std::string leafImages(const std::string &image, const std::string &focus) {
  return "<IMG src='images/space.gif' align=absmiddle><IMG src='" + image + "' align=absmiddle id=" + focus + "_IMAGE>";
}

// Ends with the bracket that closes the opening tag, so it must be the last attribute of a tag
// still open.
std::string changeHandler(const std::string &focus) { return " onclick=\"return HandleChange('" + focus + "');\">"; }

// Passes the bare focus to the script; the SPAN holding the children has the id focus + "branch".
std::string branchTrigger(const std::string &focus) {
  return "<SPAN class=trigger onclick=\"ToggleBranch('" + focus + "');\"><SCRIPT>WriteBranchImage('" + focus +
         "')</SCRIPT></SPAN>";
}

} // namespace

// The hierarchy handle is copied into the base because filter_ needs it afterwards; the others are
// moved.
PxLBCfg::PxLBCfg(ServiceHandle common, ServiceHandle hierarchy, ServiceHandle ids, ServiceHandle save,
                 ServiceHandle tasks, ServiceHandle errors)
    : WizardPage({std::move(common), hierarchy, std::move(ids), std::move(save), std::move(tasks), std::move(errors)},
                 4, 4),
      filter_(hierarchy), script_(kScriptOpen) {}

PxLBCfg::~PxLBCfg() = default;

bool PxLBCfg::isValid() const { return WizardPage::isValid() && filter_.isValid(); }

// output_ and writer_ are set only for the length of this call. The node handlers use them without
// a check, so the tree can be written only from inside it.
void PxLBCfg::write(const int &tagId, OutputCallback &out) {
  output_ = &out;
  writer_ = std::make_unique<PresentationWriter>(out);
  if (tagId == FocusKey) {
    writeFocusTag(tasks(), out);
    out.write(jsAssignString("controllerFocus", textOf(hierarchy(), Parm::Focus)));
  } else {
    WizardPage::write(tagId, out);
  }
  writer_.reset();
  output_ = nullptr;
}

// Ignores its own output parameter and writes through output_, which write() has set.
void PxLBCfg::writeData(int tagId, OutputCallback &) {
  if (tagId != ConfigViewKey) return;
  writeTree();
  writeSaveScript();
  writeStatusScript();
}

void PxLBCfg::writeTree() {
  // Everything the handlers share starts afresh, so a second call neither repeats old elements nor
  // uses an old parent.
  script_ = kScriptOpen;
  parentFocus_.clear();
  controllerFocus_.clear();
  controllerTasks_.clear();
  lastDepth_ = 0;

  filter_.clearHandlers();
  filter_.setControllerHandler(&PxLBCfg::controllerNode);
  filter_.setArrayHandler(&PxLBCfg::arrayNode);
  filter_.setLogicalDriveHandler(&PxLBCfg::logicalDriveNode);
  filter_.setArrayPhysicalDriveHandler(&PxLBCfg::arrayDriveNode);
  filter_.setUnassignedDriveHandler(&PxLBCfg::unassignedDriveNode);
  filter_.setTapeDeviceHandler(&PxLBCfg::tapeNode);
  filter_.setUnusedSpaceHandler(&PxLBCfg::unusedSpaceNode);
  // The handlers have filled script_ and moved lastDepth_ by the time this returns; the lines
  // below depend on both.
  filter_.run(*this);

  // Runs down to and including 0: a last depth of 2 writes three closing spans. It leaves
  // lastDepth_ at -1, one more reason for the reset above.
  for (; lastDepth_ >= 0; --lastDepth_) output_->write(kCloseSpan);
  script_ += kScriptClose;
  // Follows the rows, so the elements it registers are already in the page when the browser runs
  // it.
  output_->write(script_);
}

void PxLBCfg::writeSaveScript() {
  output_->write(kScriptOpen);
  output_->write(jsAssignBoolean("isSavePossible", isYes(save(), Parm::IsSavePossible)));
  output_->write(jsAssignBoolean("hasEmptyArrays", isYes(save(), Parm::HasLogicalDrives)));
  output_->write(kScriptClose);
}

void PxLBCfg::writeStatusScript() {
  output_->write(kScriptOpen);
  output_->write(jsAssignBoolean("hasStatusMessages", isYes(errors(), Parm::HasError)));
  const MessageKinds kinds = classifyMessages(errors(), false);
  // The most severe kind wins: warnings together with infos give "warning", and "none" remains
  // when no kind is present.
  const char *level = kinds.errors ? "error" : kinds.warnings ? "warning" : kinds.info ? "info" : "none";
  output_->write(jsAssignString("errorLevel", level));
  output_->write(kScriptClose);
}

// Each handler calls this first, even where it drops the result: it points the writer and the ids
// service at the node, and the images, names and flags read afterwards depend on that. The result
// is the row's style class.
std::string PxLBCfg::beginNode(const std::string &focus) {
  writer_->setFocusService(focus, ids());
  return isYes(ids(), Parm::HasNoticeableChange) ? "change" : "normal";
}

// Compares with the previous node's depth, so it must run before the new row is written and before
// lastDepth_ is updated. Going from depth 2 to 1 writes one closing span; the same or a greater
// depth writes nothing.
void PxLBCfg::closeBranch(std::uint16_t depth) {
  if (depth < lastDepth_) output_->write(kCloseSpan);
}

// Joins the node's own advanced tasks and the controller's tasks: A and B with C give "A,B,C". The
// comma is written in any case, so a node without advanced tasks gives ",C". It leaves the tasks
// service on this node.
std::string PxLBCfg::taskText(const std::string &focus) {
  pointServiceAt(tasks(), focus);
  std::string text = joinChoiceNames(choiceIdsOf(tasks(), Parm::AdvancedTasks));
  text += ',';
  text += controllerTasks_;
  return text;
}

// Collects into script_ instead of writing. Key K under parent P becomes oa['K']=new
// treeElement('K','P', followed by the kind, the tasks and whether the node can be selected.
void PxLBCfg::appendElement(const std::string &key, const std::string &parent, const char *kind,
                            const std::string &taskText, bool selectable) {
  script_ += "oa['" + key + "']=new treeElement('" + key + "','" + parent + "','" + kind + "','" + taskText + "'," +
             (selectable ? "true" : "false") + ");";
}

void PxLBCfg::controllerNode(std::uint16_t depth, std::string focus) {
  const std::string rowClass = beginNode(focus);
  pointServiceAt(tasks(), focus);
  // Kept for all nodes below, and needed by the taskText call further down, so it is read before
  // the element is appended.
  controllerTasks_ = joinChoiceNames(choiceIdsOf(tasks(), Parm::ConfigTasks));
  // The branch SPAN stays open on purpose: the rows of the children go inside it, and writeTree
  // closes it at the end.
  output_->write(branchTrigger(focus) + "<SPAN class=" + rowClass + " id=" + focus + changeHandler(focus) +
                 "<IMG src=\"" + writer_->controllerImage() + "\" width=40 height=30 align=absmiddle id=" + focus +
                 "_IMAGE>" + textSpan(rowClass, focus, writer_->controllerName()) + "</SPAN><SPAN class=branch id=" +
                 focus + "branch>");
  // The empty parent marks the root of the tree.
  appendElement(focus, "", "all", taskText(focus), true);
  controllerFocus_ = focus;
  parentFocus_ = focus;
  lastDepth_ = depth;
}

void PxLBCfg::arrayNode(std::uint16_t depth, std::string focus) {
  const std::string rowClass = beginNode(focus);
  // The parent may still be the previous array, so it goes back to the controller before this
  // array's element is appended.
  parentFocus_ = controllerFocus_;
  closeBranch(depth);
  output_->write(branchTrigger(focus) + "<SPAN class=" + rowClass + " id=" + focus + changeHandler(focus) +
                 "<IMG src=\"" + writer_->arrayImage() + "\" align=absmiddle id=" + focus + "_IMAGE>" +
                 textSpan(rowClass, focus, writer_->arrayName()) + "</SPAN><BR><SPAN class=branch id=" + focus +
                 "branch>");
  appendElement(focus, parentFocus_, "all", taskText(focus), true);
  // Set only after the array's own element is appended, so that the drives that follow hang on the
  // array.
  parentFocus_ = focus;
  lastDepth_ = depth;
}

void PxLBCfg::logicalDriveNode(std::uint16_t depth, std::string focus) {
  const std::string rowClass = beginNode(focus);
  closeBranch(depth);
  std::string row = "<SPAN class=" + rowClass + " id=" + focus + changeHandler(focus) +
                    leafImages(writer_->logicalDriveImage(), focus) +
                    textSpan(rowClass, focus, writer_->logicalDriveName());
  // The state gets its SPAN only when there is a text to show.
  if (const JsExpression state = writer_->logicalDriveState(); !state.text().empty())
    row += "<SPAN class=zakState id=" + focus + "_STATE><SCRIPT>" + state.text() + "</SCRIPT></SPAN>";
  if (choiceOf(ids(), Parm::OsState) == Online) row += kLockMark;
  // A resource volume names its source volume in a small block inside the row.
  if (isYes(ids(), Parm::IsResourceVolume)) {
    row += "<DIV id=configtableSmall><SCRIPT>";
    row += PresentationWriter::makeWriteParmString(jsLoadString("PX_TAG_RESOURCE_VOLUME_NAME"),
                                                   textOf(ids(), Parm::SourceVolume))
               .text();
    row += "</SCRIPT></DIV>";
  }
  row += "<BR></SPAN>";
  output_->write(row);
  appendElement(focus, parentFocus_, "logical", taskText(focus), true);
  lastDepth_ = depth;
}

// The row is written with the class "hidden" and ignores the change state. Its tasks are MORE_INFO
// and the controller's, so the tasks service is not moved.
void PxLBCfg::arrayDriveNode(std::uint16_t depth, std::string focus) {
  beginNode(focus);
  output_->write("<SPAN class=hidden id=" + focus + changeHandler(focus) +
                 leafImages(writer_->physicalDriveImage(), focus) +
                 textSpan("normal", focus, writer_->physicalDriveName()) + "<BR></SPAN>");
  appendElement(focus, parentFocus_, "physical", "MORE_INFO," + controllerTasks_, true);
  lastDepth_ = depth;
}

// Uses parentFocus_ as it stands, so the caller sets it to the controller first.
void PxLBCfg::appendControllerChild(const std::string &focus) {
  appendElement(focus, parentFocus_, "all", "MORE_INFO," + controllerTasks_, true);
}

void PxLBCfg::unassignedDriveNode(std::uint16_t depth, std::string focus) {
  beginNode(focus);
  // Unassigned drives belong to the controller, while parentFocus_ may still name the last array.
  parentFocus_ = controllerFocus_;
  closeBranch(depth);
  output_->write("<SPAN class=normal id=" + focus + changeHandler(focus) +
                 leafImages(writer_->unassignedDriveImage(), focus) +
                 textSpan("normal", focus, writer_->unassignedDriveName()) + "<BR></SPAN>");
  appendControllerChild(focus);
  lastDepth_ = depth;
}

void PxLBCfg::tapeNode(std::uint16_t depth, std::string focus) {
  beginNode(focus);
  parentFocus_ = controllerFocus_;
  closeBranch(depth);
  output_->write("<SPAN class=normal id=" + focus + changeHandler(focus) + leafImages(writer_->tapeDriveImage(), focus) +
                 textSpan("normal", focus, writer_->tapeDriveName()) + "<BR></SPAN>");
  appendControllerChild(focus);
  lastDepth_ = depth;
}

// The suffix US keeps the row id and key apart from those of a node with the same focus. The row
// cannot be selected: its click returns false, and its element has no tasks.
void PxLBCfg::unusedSpaceNode(std::uint16_t depth, std::string focus) {
  const std::string rowClass = beginNode(focus);
  closeBranch(depth);
  output_->write("<SPAN class=" + rowClass + " id=" + focus + "US onclick=\"return false;\">" +
                 leafImages(writer_->unusedSpaceImage(), focus) +
                 textSpan(rowClass, focus, writer_->unusedSpaceName()) + "<BR></SPAN>");
  appendElement(focus + "US", parentFocus_, "logical", "", false);
  lastDepth_ = depth;
}

// ---- PxLBCfgNewLD ----

PxLBCfgNewLD::PxLBCfgNewLD(std::string, Target &target, ServiceHandle common, ServiceHandle hierarchy,
                           ServiceHandle ids, ServiceHandle save, ServiceHandle tasks, ServiceHandle errors)
    : PxLBCfg(std::move(common), std::move(hierarchy), std::move(ids), std::move(save), tasks, std::move(errors)),
      newDriveFocus_(textOf(tasks, Parm::Focus)) {
  // The new drive's focus has been read from the tasks service by now, before any tree walk moves
  // that service from node to node.
  target.setPath(std::string(TemplateName));
}

// The focus is tested first: one without a logical drive id makes the page invalid whatever the
// base would say.
bool PxLBCfgNewLD::isValid() const {
  return Glue::Focus(newDriveFocus_).hasLogicalDriveId() && PxLBCfg::isValid();
}

void PxLBCfgNewLD::write(const int &tagId, OutputCallback &out) {
  PxLBCfg::write(tagId, out);
  // Uses the focus kept since construction, cut back to the array, and writes it after the base's
  // own focus output.
  if (tagId == FocusKey) out.write(jsAssignString("focusTag", Glue::Focus(newDriveFocus_).upToArray().asText()));
}
