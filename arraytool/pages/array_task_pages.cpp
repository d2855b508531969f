/*
 * Writes the script data for the wizard steps that create, delete and expand arrays and remove
 * their spares. Each writeData answers its own tag ids, reads its lists and flags from the last
 * handle, and, where it shows drives or arrays, passes handle 2 as the item service that describes
 * them. The page_messages helpers turn those lists into choices with the command ids to submit.
 * Two steps also write a redirect flag, which tells the page to pass itself on when there is
 * nothing to ask.
 */
#include "pages/array_task_pages.h"

#include "base/vocabulary.h"
#include "pages/page_messages.h"

namespace {

namespace Key {
constexpr int ExistingLogicalDrives = 10; // no dictionary name
constexpr int ArrayDataLossChoices = KeyId::ARRAY_DATA_LOSS_CHOICES;
constexpr int ArrayMigrationChoices = KeyId::ARRAY_MIGRATION_CHOICES;
constexpr int ArrayMigrationOption = KeyId::ARRAY_MIGRATION_OPTION;
constexpr int ArrayPartitionChoices = KeyId::ARRAY_PARTITION_CHOICES;
constexpr int ArrayZuzoChoices = KeyId::ARRAY_DRAVEL_CHOICES;
constexpr int DeleteArrayChoices = KeyId::DELETE_ARRAY_CHOICES;
constexpr int ExpandArrayChoices = KeyId::EXPAND_ARRAY_CHOICES;
// PxAMEA02 reads this one answer for two purposes: to demand an even number of added drives, and
// as the sign that the array holds RAID 1+0 logical drives, which mirror drives in pairs.
constexpr int IsEvenDrivesRequired = KeyId::IS_EVEN_PDRIVES_REQUIRED;
constexpr int MigrationNecessary = 126; // no dictionary name
constexpr int IsSparePossible = KeyId::IS_SPARE_POSSIBLE;
constexpr int DriveAddChoices = KeyId::PDRIVE_ADD_CHOICES;
constexpr int DriveDropChoices = KeyId::PDRIVE_DROP_CHOICES;
constexpr int SpareAddChoices = KeyId::SPARE_ADD_CHOICES;
constexpr int SpareDropChoices = KeyId::SPARE_DROP_CHOICES;
constexpr int SpareDropArrayChoices = KeyId::SPARE_DROP_ARRAY_CHOICES;
} // namespace Key

namespace Command {
constexpr int AddDrive = CommandId::ADD_PDRIVE;
constexpr int AddSpare = CommandId::ADD_SPARE;
constexpr int ArrayMigrationOption = CommandId::ARRAY_MIGRATION_OPTION;
constexpr int DropDrive = CommandId::DROP_PDRIVE;
constexpr int DropSpare = CommandId::DROP_SPARE;
constexpr int NewFocus = CommandId::NEW_FOCUS;
} // namespace Command


// The drives (or spares) of a set being built, from the last handle's add and drop lists.
void writeDriveSet(OutputCallback &out, const ServiceHandle &items, const ServiceHandle &data, int addList,
                   int dropList, int addCommand, int dropCommand) {
  // The lists come before the commands in this function's parameters, but writeAddAndDropList
  // takes the commands first. All four are plain ints, so the compiler does not notice a swapped
  // pair.
  ChoiceDisplay display(out);
  writeAddAndDropList(display, addCommand, dropCommand, items, data->getTextList(addList), data->getTextList(dropList));
}

} // namespace

PxAMCA01::PxAMCA01(ServiceHandle common, ServiceHandle create, ServiceHandle items, ServiceHandle createData)
    : WizardPage({std::move(common), std::move(create), std::move(items), std::move(createData)}) {}

void PxAMCA01::writeData(int tagId, OutputCallback &out) {
  // The add list's tag stands for the whole step: the drop list is written in the same call and
  // has no tag of its own.
  if (tagId != Key::DriveAddChoices) return;
  writeDriveSet(out, handle(2), handle(3), Key::DriveAddChoices, Key::DriveDropChoices, Command::AddDrive,
                Command::DropDrive);
}

PxAMCA02::PxAMCA02(ServiceHandle common, ServiceHandle create, ServiceHandle createData)
    : WizardPage({std::move(common), std::move(create), std::move(createData)}) {}

void PxAMCA02::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::IsSparePossible) return;
  // The answer is negated: when no spare is possible, redirect is true and the wizard leaves the
  // spare question out.
  out.write(jsAssignBoolean("redirect", !isYes(handle(2), Key::IsSparePossible)));
}

PxAMCA03::PxAMCA03(ServiceHandle common, ServiceHandle create, ServiceHandle items, ServiceHandle createData)
    : WizardPage({std::move(common), std::move(create), std::move(items), std::move(createData)}) {}

void PxAMCA03::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::SpareAddChoices) return;
  writeDriveSet(out, handle(2), handle(3), Key::SpareAddChoices, Key::SpareDropChoices, Command::AddSpare,
                Command::DropSpare);
}

PxAMDA01::PxAMDA01(ServiceHandle common, ServiceHandle tasks, ServiceHandle items, ServiceHandle taskData)
    : WizardPage({std::move(common), std::move(tasks), std::move(items), std::move(taskData)}) {}

void PxAMDA01::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::DeleteArrayChoices) return;
  ChoiceDisplay display(out);
  // The array steps submit NewFocus for the entry picked, unlike the drive steps, which have one
  // command to add and one to drop.
  writeNoneCheckedList(display, Command::NewFocus, handle(2), handle(3)->getTextList(Key::DeleteArrayChoices));
}

PxAMDA02::PxAMDA02(ServiceHandle common, ServiceHandle deletion, ServiceHandle items, ServiceHandle deletionData)
    : WizardPage({std::move(common), std::move(deletion), std::move(items), std::move(deletionData)}) {}

void PxAMDA02::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::ArrayDataLossChoices) return;
  // The tag bears the name of parameter 12, which is not read: the first list is parameter 10.
  static constexpr WarningList lists[] = {
      {Key::ExistingLogicalDrives, "dataLossArray", "numDataLossArrays", "dataLossCommand"},
      {Key::ArrayPartitionChoices, "partitionArray", "numPartitionArrays", "partitionCommand"},
      {Key::ArrayZuzoChoices, "ZUZOArray", "numZUZOArrays", "ZUZOCommand"},
  };
  // Each row joins a list parameter to its own array, count and command names. The names must
  // differ between rows, because all three lists end up as variables of the same page.
  writeWarningLists(out, handle(2), handle(3), lists);
}

PxAMEA01::PxAMEA01(ServiceHandle common, ServiceHandle tasks, ServiceHandle items, ServiceHandle taskData)
    : WizardPage({std::move(common), std::move(tasks), std::move(items), std::move(taskData)}) {}

void PxAMEA01::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::ExpandArrayChoices) return;
  ChoiceDisplay display(out);
  writeSelectionList(display, Command::NewFocus, handle(2), handle(3)->getTextList(Key::ExpandArrayChoices));
}

PxAMEA02::PxAMEA02(ServiceHandle common, ServiceHandle expand, ServiceHandle items, ServiceHandle expandData)
    : WizardPage({std::move(common), std::move(expand), std::move(items), std::move(expandData)}) {}

// Serves two steps of the expansion, told apart by the tag: choosing the drives to add, and
// choosing the RAID level to migrate to. Both read the same expansion service.
void PxAMEA02::writeData(int tagId, OutputCallback &out) {
  const ServiceHandle &expand = handle(3);
  if (tagId == Key::DriveAddChoices) {
    out.write(jsAssignBoolean("requiresEven", isYes(expand, Key::IsEvenDrivesRequired)));
    writeDriveSet(out, handle(2), expand, Key::DriveAddChoices, Key::DriveDropChoices, Command::AddDrive,
                  Command::DropDrive);
  } else if (tagId == Key::ArrayMigrationChoices) {
    out.write(jsAssignBoolean("isMigrationNecessary", isYes(expand, Key::MigrationNecessary)));
    // The level chosen applies to the array's RAID 1+0 logical drives alone: the page offers no
    // level for an array that has none.
    const bool hasRaid10 = isYes(expand, Key::IsEvenDrivesRequired);
    out.write(jsAssignBoolean("hasRaid10", hasRaid10));
    // With no RAID 1+0 logical drive, or no level its drives may move to, the level step has
    // nothing to ask: it passes itself on and the page lists no levels.
    const ChoiceIdList levels = choiceIdsOf(expand, Key::ArrayMigrationChoices);
    // Levels are written in one case only: RAID 1+0 present and at least one level offered. With
    // RAID 1+0 and an empty list, or with levels but no RAID 1+0, the step redirects.
    const bool nothingToChoose = !hasRaid10 || levels.empty();
    if (!nothingToChoose) {
      ChoiceDisplay display(out);
      display.setOptionName("migrationOption");
      // JavaScript names are case-sensitive, and this one has a small c, unlike migrationOption
      // and migrationNumChoices. The page's script has to use the same spelling.
      display.setCommandName("migrationcommand");
      display.setCountName("migrationNumChoices");
      writeChoiceTable(display, Command::ArrayMigrationOption, levels, expand->getChoice(Key::ArrayMigrationOption));
    }
    // Written in both cases, so the script can test redirect without first checking that it
    // exists. When it is true, the three migration names above have not been set here.
    out.write(jsAssignBoolean("redirect", nothingToChoose));
  }
}

PxAMRS01::PxAMRS01(ServiceHandle common, ServiceHandle tasks, ServiceHandle items, ServiceHandle taskData)
    : WizardPage({std::move(common), std::move(tasks), std::move(items), std::move(taskData)}) {}

// Works like PxAMEA01 with another list: the arrays come from the parameter that also serves as
// the tag.
void PxAMRS01::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::SpareDropArrayChoices) return;
  ChoiceDisplay display(out);
  writeSelectionList(display, Command::NewFocus, handle(2), handle(3)->getTextList(Key::SpareDropArrayChoices));
}
