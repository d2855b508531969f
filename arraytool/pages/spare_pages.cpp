/*
 * Answers a template's request for one tag id by writing the choices that belong to it. Each
 * constructor hands its services to WizardPage in a fixed order, and writeData fetches them back
 * by zero-based position with handle(n), so the argument order and the indexes must change
 * together. A tag id that a page does not know leaves the output untouched.
 */
#include "pages/spare_pages.h"

#include "base/vocabulary.h"
#include "pages/page_messages.h"

namespace {

namespace Key {
constexpr int ConfigTasks = KeyId::CONFIG_TASKS;
constexpr int SpareAddChoices = KeyId::SPARE_ADD_CHOICES;
constexpr int SpareAddArrayChoices = KeyId::SPARE_ADD_ARRAY_CHOICES;
constexpr int SpareManagementArrayChoices = KeyId::SPARE_MANAGEMENT_ARRAY_CHOICES;
constexpr int SpareDropChoices = KeyId::SPARE_DROP_CHOICES;
} // namespace Key

namespace Command {
constexpr int AddSpare = CommandId::ADD_SPARE;
constexpr int DropSpare = CommandId::DROP_SPARE;
constexpr int NewFocus = CommandId::NEW_FOCUS;
constexpr int NoCommand = CommandId::NO_COMMAND;
} // namespace Command

} // namespace

// Built once, on the first call, and shared by reference afterwards. The lambda derives both texts
// from one tag: PX_TAG_SWITCH_CONFIG also yields PX_TAG_SWITCH_CONFIG_DESC, so a new task needs
// both dictionary names. The two LB entries share their texts and differ only in the link.
const ChoiceTable &ConfigurationTaskTable() {
  static const ChoiceTable table = [] {
    auto task = [](const char *tag, const char *link) {
      const std::string name(tag);
      return ChoiceText{jsLoadString(name), jsLoadString(name + "_DESC"), link};
    };
    ChoiceTable t;
    t[ChoiceId::LB_CONFIGURED] = task("PX_TAG_EXPRESS_CONFIG", "LB-CC00.htm");
    t[ChoiceId::LB_UNCONFIGURED] = task("PX_TAG_EXPRESS_CONFIG", "LB-00.htm");
    t[ChoiceId::UB_CONFIG] = task("PX_TAG_ASSISTED_CONFIG", "UB-00.htm");
    t[ChoiceId::ADVANCED_CONFIG] = task("PX_TAG_ADVANCED_CONFIG", "AV-Mode.htm");
    t[ChoiceId::SWITCH_CONFIG] = task("PX_TAG_SWITCH_CONFIG", "SW-01.htm");
    t[ChoiceId::AV_FLASH_FIRMWARE] = task("PX_TAG_AV_FLASH_FIRMWARE", "AV-FF-01.htm");
    t[ChoiceId::UNKNOWN_CHOICE] = ChoiceText{};
    return t;
  }();
  return table;
}

// ---- PxNU00 ----

PxNU00::PxNU00(ServiceHandle common, ServiceHandle errors, ServiceHandle tasks)
    : WizardPage({std::move(common), std::move(errors), std::move(tasks)}) {}

void PxNU00::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::ConfigTasks) return;
  // The flags come from the error service at position 1, the tasks below from position 2.
  // NO_CHOICE as the current choice means no task is marked.
  writeMessageFlags(out, handle(1));
  ChoiceDisplay display(out);
  // Choice 5 has no dictionary name: its ".id" is "UNKNOWN_CHOICE".
  writeTableChoices(display, Command::NoCommand, ConfigurationTaskTable(), choiceIdsOf(handle(2), Key::ConfigTasks),
                    Option::NO_CHOICE);
}

// ---- PxAMAS01 ----

PxAMAS01::PxAMAS01(ServiceHandle common, ServiceHandle tasks, ServiceHandle items, ServiceHandle taskData)
    : WizardPage({std::move(common), std::move(tasks), std::move(items), std::move(taskData)}) {}

void PxAMAS01::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::SpareAddArrayChoices && tagId != Key::SpareManagementArrayChoices) return;
  ChoiceDisplay display(out);
  // Both accepted tags share this path because tagId itself selects the list to read.
  writeSelectionList(display, Command::NewFocus, handle(2), handle(3)->getTextList(tagId));
}

// ---- PxAMAS02 ----

PxAMAS02::PxAMAS02(ServiceHandle common, ServiceHandle arrays, ServiceHandle items, ServiceHandle arrayData)
    : WizardPage({std::move(common), std::move(arrays), std::move(items), std::move(arrayData)}) {}

void PxAMAS02::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::SpareAddChoices) return;
  ChoiceDisplay display(out);
  // One request for SpareAddChoices brings both lists: the drives that can be added and, under
  // SpareDropChoices, the present spares. SpareDropChoices asked for as a tag of its own writes
  // nothing.
  const ServiceHandle &spares = handle(3);
  writeAddAndDropList(display, Command::AddSpare, Command::DropSpare, handle(2), spares->getTextList(Key::SpareAddChoices),
                      spares->getTextList(Key::SpareDropChoices));
}
