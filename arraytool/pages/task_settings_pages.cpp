/*
 * Writes the data of the main task page and of the controller settings steps. PxUB00 chooses among
 * three tag ids itself, while each step is a free function that the header binds to a page class
 * and one key through SingleKeyPage. A step gets its services from the page by position, so the
 * indexes here depend on the handle order noted beside each class. Choices offered by a service
 * are turned into texts and links through tables that are built once and then shared.
 */
#include "pages/task_settings_pages.h"

#include "base/vocabulary.h"
#include "pages/page_messages.h"

namespace {

namespace Parm {
constexpr int ArrayTasks = KeyId::ARRAY_TASKS;           // ControllerTask
constexpr int ControllerTasks = KeyId::UB_TASKS;     // ControllerTask (UB_TASKS)
constexpr int IsSavePossible = KeyId::IS_SAVE_POSSIBLE;      // ControllerSave
constexpr int HasDataLoss = 118;         // FocussableIDGet
constexpr int HasValidPartition = KeyId::HAS_VALID_PARTITION;   // ControllerSettings
constexpr int HasZuzoSectors = KeyId::HAS_DRAVEL_SECTORS;      // ControllerSettings
constexpr int ExpandPriority = KeyId::EXPAND_PRIORITY;
constexpr int ExpandPriorityChoices = KeyId::EXPAND_PRIORITY_CHOICES;
constexpr int RebuildPriority = KeyId::REBUILD_PRIORITY;
constexpr int RebuildPriorityChoices = KeyId::REBUILD_PRIORITY_CHOICES;
constexpr int LdriveCacheChoices = KeyId::LDRIVE_CACHE_CHOICES; // focus texts of the drives whose cache can be set
constexpr int LdriveCacheEnabled = KeyId::LDRIVE_CACHE_ENABLED_CHOICES;  // focus texts of the drives whose cache is on
constexpr int CacheRatio = KeyId::CACHE_RATIO;
constexpr int CacheRatioChoices = KeyId::CACHE_RATIO_CHOICES;
constexpr int Focus = KeyId::FOCUS;
constexpr int HasBoxname = KeyId::HAS_BOXNAME;
constexpr int MaxBoxnameLength = 177;
constexpr int Boxname = KeyId::BOXNAME;
} // namespace Parm
namespace Command {
constexpr int CacheRatio = CommandId::CACHE_RATIO;
constexpr int DisableLdriveCache = CommandId::DISABLE_LDRIVE_CACHE;
constexpr int EnableLdriveCache = CommandId::ENABLE_LDRIVE_CACHE;
constexpr int ExpandPriority = CommandId::EXPAND_PRIORITY;
constexpr int NoCommand = CommandId::NO_COMMAND;
constexpr int RebuildPriority = CommandId::REBUILD_PRIORITY;
} // namespace Command

// A step that can be empty calls this on both outcomes, true when there is nothing to offer, so
// the script finds the variable either way.
void writeRedirect(OutputCallback &out, bool skip) { out.write(jsAssignBoolean("redirect", skip)); }

// The ids are the keys by which a service's priority choices find their texts. Names are the same
// for both kinds of priority; only the descriptions come from the caller, in the order high,
// medium, low. The links are empty because a priority leads to no template.
ChoiceTable priorityTable(const char *high, const char *medium, const char *low) {
  return {{55, ChoiceText{jsLoadString("PX_TAG_HIGH"), jsLoadString(high), ""}},
          {77, ChoiceText{jsLoadString("PX_TAG_MEDIUM"), jsLoadString(medium), ""}},
          {73, ChoiceText{jsLoadString("PX_TAG_LOW"), jsLoadString(low), ""}}};
}

} // namespace

// Turns the compact rows into table entries once, on the first call. Row 21, for example, gets the
// name PX_TAG_CREATE_LDRIVE, the description PX_TAG_CREATE_LDRIVE_DESC, the link UB-CD-00.htm and
// the hotkey "76", the character code of L. Ids 159 and 160 share name and hotkey and differ only
// in the link, as do 19 and 20, so the id alone decides which template opens.
const HotkeyChoiceTable &mainTaskTable() {
  static const HotkeyChoiceTable table = [] {
    struct Row {
      int id;
      const char *name;
      const char *link;
      const char *hotkey;
    };
    // The text names: the description is the name's text followed by "_DESC".
    static constexpr Row rows[] = {
        {21, "PX_TAG_CREATE_LDRIVE", "UB-CD-00.htm", "76"},
        {22, "PX_TAG_CREATE_RESOURCE_VOLUME", "UB-CRV-00.htm", "0"},
        {78, "PX_TAG_MIGRATE_LDRIVE", "UB-MVD-00.htm", "66"},
        {27, "PX_TAG_DELETE_LDRIVE", "UB-DD-00.htm", "68"},
        {18, "PX_TAG_CONTROLLER_SETTINGS", "UB-CS-00.htm", "67"},
        {159, "PX_TAG_VLP_SETTINGS", "UB-SP-00.htm", "80"},
        {160, "PX_TAG_VLP_SETTINGS", "UB-SPV2-00.htm", "80"},
        {41, "PX_TAG_EXTEND_LDRIVE", "UB-XD-00.htm", "78"},
        {19, "PX_TAG_CREATE_ARRAY", "AM-CA-00.htm", "65"},
        {20, "PX_TAG_CREATE_ARRAY", "AM-CA-SM-00.htm", "65"},
        {38, "PX_TAG_EXPAND_ARRAY", "AM-EA-00.htm", "69"},
        {4, "PX_TAG_ASSIGN_SPARE_ARRAY", "AM-AS-00.htm", "85"},
        {157, "PX_TAG_SPARE_MANAGEMENT", "AM-SM-00.htm", "71"},
        {30, "PX_TAG_REMOVE_SPARE_ARRAY", "AM-RS-00.htm", "79"},
        {26, "PX_TAG_DELETE_ARRAY", "AM-DA-00.htm", "74"},
        {16, "PX_TAG_CLEAR_CONFIG", "UB-CC-00.htm", "90"},
    };
    HotkeyChoiceTable t;
    for (const Row &row : rows) {
      HotkeyChoiceText text;
      text.name = jsLoadString(row.name);
      // The name is a plain character pointer, so it has to become a std::string before the suffix
      // can be appended.
      text.description = jsLoadString(std::string(row.name) + "_DESC");
      text.link = row.link;
      text.hotkey = row.hotkey;
      t.emplace(row.id, std::move(text));
    }
    return t;
  }();
  return table;
}

// Shares its ids and names with the rebuild table and differs only in the descriptions.
const ChoiceTable &expandPriorityTable() {
  static const ChoiceTable table =
      priorityTable("PX_TAG_HIGH_EXPAND_DESC", "PX_TAG_MEDIUM_EXPAND_DESC", "PX_TAG_LOW_EXPAND_DESC");
  return table;
}

const ChoiceTable &rebuildPriorityTable() {
  static const ChoiceTable table =
      priorityTable("PX_TAG_HIGH_REBUILD_DESC", "PX_TAG_MEDIUM_REBUILD_DESC", "PX_TAG_LOW_REBUILD_DESC");
  return table;
}

// Handles one key per call: the task list, the message flags or the save flag. Other tag ids write
// nothing.
void PxUB00::writeData(int tagId, OutputCallback &out) {
  const ServiceHandle &tasks = handle(1);
  const ServiceHandle &errors = handle(2);
  if (tagId == TasksKey) {
    // Controller tasks first, then array tasks, each in the service's order.
    ChoiceIdList all = choiceIdsOf(tasks, Parm::ControllerTasks);
    // Moves the array tasks' nodes to the end of the list without copying them. Both lists come
    // from the same service and are shown as one.
    all.splice(all.end(), choiceIdsOf(tasks, Parm::ArrayTasks));
    ChoiceDisplay display(out);
    writeHotkeyTableChoices(display, Command::NoCommand, mainTaskTable(), all, 0);
  } else if (tagId == HasErrorKey) {
    writeMessageFlags(out, errors);
  } else if (tagId == IsSavePossibleKey) {
    out.write(jsAssignBoolean("canSave", isYes(handle(3), Parm::IsSavePossible)));
  }
}

// Combines two services: the data loss flag comes from position 2, the partition and sector flags
// from position 3. The three booleans are written whatever their values, so the script can test
// each of them.
void writeDataLossStep(const WizardPage &page, OutputCallback &out) {
  out.write(jsAssignBoolean("hasDataLoss", isYes(page.handle(2), Parm::HasDataLoss)));
  out.write(jsAssignBoolean("hasPartition", isYes(page.handle(3), Parm::HasValidPartition)));
  out.write(jsAssignBoolean("hasZUZOSectors", isYes(page.handle(3), Parm::HasZuzoSectors)));
}

// Writes the choices only when the service offers some, then the redirect flag last. With an empty
// list the output is just redirect = true; with three priorities it is the choices, the current
// one marked, followed by redirect = false.
void writeExpandPriorityStep(const WizardPage &page, OutputCallback &out) {
  const ChoiceIdList priorities = choiceIdsOf(page.handle(2), Parm::ExpandPriorityChoices);
  if (!priorities.empty()) {
    ChoiceDisplay display(out);
    writeTableChoices(display, Command::ExpandPriority, expandPriorityTable(), priorities,
                      choiceOf(page.handle(2), Parm::ExpandPriority));
  }
  writeRedirect(out, priorities.empty());
}

// Unlike the expand step, this one writes no redirect flag and passes even an empty list on to the
// table writer.
void writeRebuildPriorityStep(const WizardPage &page, OutputCallback &out) {
  const ChoiceIdList priorities = choiceIdsOf(page.handle(2), Parm::RebuildPriorityChoices);
  const int current = choiceOf(page.handle(2), Parm::RebuildPriority);
  ChoiceDisplay display(out);
  writeTableChoices(display, Command::RebuildPriority, rebuildPriorityTable(), priorities, current);
}

void writeLogicalDriveCacheStep(const WizardPage &page, OutputCallback &out) {
  const Service::TextList drives = textsOf(page.handle(3), Parm::LdriveCacheChoices);
  // Must come before the early return, or a controller without such drives would leave redirect
  // unset.
  writeRedirect(out, drives.empty());
  if (drives.empty()) return;
  // These are the drives whose cache is on, in the same focus text form as the full list, so the
  // writer can tell which items are enabled. Both lists come from position 3; position 2 serves
  // the writing of the items.
  const Service::TextList enabled = textsOf(page.handle(3), Parm::LdriveCacheEnabled);
  ChoiceDisplay display(out);
  writeItemListWithOffCommand(display, Command::EnableLdriveCache, Command::DisableLdriveCache, page.handle(2), drives,
                              enabled);
}

void writeCacheRatioStep(const WizardPage &page, OutputCallback &out) {
  const ServiceHandle &settings = page.handle(2);
  // The values are asked of the service directly here, so a null handle is tested first. It then
  // gives an empty list of ratios and a default current ratio instead of a call through null.
  const CacheRatioList ratios = settings ? settings->getPercentList(Parm::CacheRatioChoices) : CacheRatioList{};
  const CacheRatio current = settings ? settings->getPercent(Parm::CacheRatio) : CacheRatio{};
  ChoiceDisplay display(out);
  writeCacheRatioChoices(display, Command::CacheRatio, ratios, current);
}

void writeBoxnameStep(const WizardPage &page, OutputCallback &out) {
  const ServiceHandle &settings = page.handle(2);
  const ServiceHandle &ids = page.handle(3);
  // Has to run before the question below. It points the id service at the object in the settings'
  // focus, so that HasBoxname is answered for the controller being configured and not for whatever
  // the service was pointed at before.
  pointServiceAt(ids, textOf(settings, Parm::Focus));
  const bool hasBoxname = isYes(ids, Parm::HasBoxname);
  writeRedirect(out, !hasBoxname);
  // Without a box name the redirect flag is the only output, and the length limit and the name are
  // not read.
  if (!hasBoxname) return;
  // The limit is read as text and so goes through the writer for numbers held as text; the name
  // below is written as a string.
  out.write(jsAssignNumberText("maxBoxnameLength", textOf(settings, Parm::MaxBoxnameLength)));
  out.write(jsAssignString("boxname", textOf(settings, Parm::Boxname)));
}
