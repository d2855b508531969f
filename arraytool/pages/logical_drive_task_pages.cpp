/*
 * Fills the choice and warning tags of the wizard steps that delete, extend and migrate logical
 * drives. Each page passes its services to the base class in a fixed order and later fetches them
 * by zero-based position, so a constructor's order and the indexes in its writeData must change
 * together. A writeData call answers one tag and leaves the output untouched for others. The
 * choosing steps read a list from a task service and hand it to a shared list writer, while the
 * extend step writes its numbers and flags directly.
 */
#include "pages/logical_drive_task_pages.h"

#include "base/vocabulary.h"
#include "pages/page_messages.h"

namespace {

// Tags and service parameters (key ids; numbers where the dictionary has no name).
namespace Key {
// Like SizeChoices or StripeChoices below, this id is both the tag a page answers and the list it
// asks its service for.
constexpr int DeleteLogicalDriveChoices = KeyId::DELETE_LDRIVE_CHOICES;
constexpr int ExtendLogicalDriveChoices = KeyId::EXTEND_LDRIVE_CHOICES;
constexpr int ExistingLogicalDrives = 147; // no dictionary name
constexpr int DataLossChoices = KeyId::LDRIVE_DATA_LOSS_CHOICES;
constexpr int PartitionChoices = KeyId::LDRIVE_PARTITION_CHOICES;
constexpr int SizeChoices = KeyId::LDRIVE_SIZE_CHOICES;
constexpr int ZuzoChoices = KeyId::LDRIVE__CHOICES;
constexpr int MigrateLogicalDriveChoices = KeyId::MIGRATE_LDRIVE_CHOICES;
// Raid is read as a single value and RaidChoices as the list offered beside it; Stripe and
// StripeChoices pair in the same way.
constexpr int Raid = KeyId::RAID;
constexpr int RaidChoices = KeyId::RAID_CHOICES;
constexpr int Stripe = KeyId::STRIPE;
constexpr int StripeChoices = KeyId::STRIPE_CHOICES;
constexpr int ExtensionWarning = 90;       // no dictionary name
constexpr int ExtensionWarningWeak = 123;  // no dictionary name: error 792
constexpr int FirmwareUpgradeNeeded = 124; // no dictionary name: error 793
constexpr int FirmwareVersion = 77;        // no dictionary name
} // namespace Key

namespace Command {
constexpr int NewFocus = CommandId::NEW_FOCUS;
constexpr int Raid = CommandId::RAID;
constexpr int Stripe = CommandId::STRIPE;
} // namespace Command


// Whole megabytes of a sector count, cut toward zero.
long long megabytes(unsigned long long sectors) { return static_cast<long long>(sectors / 2048); }

} // namespace

// ---- PxUBDD01 ----

PxUBDD01::PxUBDD01(ServiceHandle common, ServiceHandle tasks, ServiceHandle items, ServiceHandle taskData)
    : WizardPage({std::move(common), std::move(tasks), std::move(items), std::move(taskData)}) {}

// Position 3 supplies the list of drives and position 2 is the item service passed along to the
// list writer. This step uses the none-checked writer, unlike the extend and migrate steps, which
// use the selection writer.
void PxUBDD01::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::DeleteLogicalDriveChoices) return;
  ChoiceDisplay display(out);
  writeNoneCheckedList(display, Command::NewFocus, handle(2), handle(3)->getTextList(Key::DeleteLogicalDriveChoices));
}

// ---- PxUBDD02 ----

PxUBDD02::PxUBDD02(ServiceHandle common, ServiceHandle deletion, ServiceHandle items, ServiceHandle deletionData)
    : WizardPage({std::move(common), std::move(deletion), std::move(items), std::move(deletionData)}) {}

void PxUBDD02::writeData(int tagId, OutputCallback &out) {
  // Each row below ties one list of the deletion service to the script names used for its entries,
  // its count and its command. A further warning needs only another row.
  if (tagId != Key::DataLossChoices) return;
  // The service's own list 154 is not read: the tag only triggers these three.
  static constexpr WarningList lists[] = {
      {Key::ExistingLogicalDrives, "dataLossDrive", "numDataLossDrives", "dataLossCommand"},
      {Key::PartitionChoices, "partitionDrive", "numPartitionDrives", "partitionCommand"},
      {Key::ZuzoChoices, "ZUZODrive", "numZUZODrives", "ZUZOCommand"},
  };
  writeWarningLists(out, handle(2), handle(3), lists);
}

// ---- PxUBXD01 ----

PxUBXD01::PxUBXD01(ServiceHandle common, ServiceHandle tasks, ServiceHandle items, ServiceHandle taskData)
    : WizardPage({std::move(common), std::move(tasks), std::move(items), std::move(taskData)}) {}

void PxUBXD01::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::ExtendLogicalDriveChoices) return;
  ChoiceDisplay display(out);
  writeSelectionList(display, Command::NewFocus, handle(2), handle(3)->getTextList(Key::ExtendLogicalDriveChoices));
}

// ---- PxUBXD02 ----

PxUBXD02::PxUBXD02(ServiceHandle common, ServiceHandle extend, ServiceHandle extendData)
    : WizardPage({std::move(common), std::move(extend), std::move(extendData)}) {}

void PxUBXD02::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::SizeChoices) return;
  // This page has three handles, so position 2 is the data service here, not the item service as
  // in the four-handle delete and extend choosers.
  const ServiceHandle &extend = handle(2);
  const Service::NumberList sizes = extend->getNumberList(Key::SizeChoices);
  // The current size first, the largest size last; without a range every size is 0.
  const unsigned long long first = sizes.empty() ? 0 : sizes.front();
  // A list with one entry makes the first and last size equal, so the range has no room to grow.
  const unsigned long long last = sizes.empty() ? 0 : sizes.back();
  // For the sizes 4096 and 10240 the script gets a minimum of 4096 sectors or 2 MB and a maximum
  // of 10240 sectors or 5 MB. The sector values keep the exact size that the megabytes may cut
  // off: 5000 sectors also show as 2 MB.
  out.write(jsAssignNumber("minSizeBlocks", static_cast<long long>(first)));
  out.write(jsAssignNumber("minSizeMB", megabytes(first)));
  out.write(jsAssignNumber("maxSizeBlocks", static_cast<long long>(last)));
  out.write(jsAssignNumber("maxSizeMB", megabytes(last)));
  // The current size is also the lower limit, so these two repeat the minimum under the names the
  // script uses for the starting value.
  out.write(jsAssignNumber("oldSizeBlocks", static_cast<long long>(first)));
  out.write(jsAssignNumber("currentSizeMB", megabytes(first)));
  out.write(jsAssignBoolean("hasExtensionWarning", isYes(extend, Key::ExtensionWarning)));
  out.write(jsAssignBoolean("isExtensionWarningWeak", isYes(extend, Key::ExtensionWarningWeak)));
  const bool upgradeFirst = isYes(extend, Key::FirmwareUpgradeNeeded);
  out.write(jsAssignBoolean("isExtensionWarningUpgradeFirmware", upgradeFirst));
  // The version is written only together with a true upgrade flag, so a script must test the flag
  // before it reads this variable.
  if (upgradeFirst) out.write(jsAssignString("extensionFirmwareVersion", extend->getText(Key::FirmwareVersion)));
}

// ---- PxUBMD01 ----

PxUBMD01::PxUBMD01(ServiceHandle common, ServiceHandle tasks, ServiceHandle taskData, ServiceHandle items)
    : WizardPage({std::move(common), std::move(tasks), std::move(taskData), std::move(items)}) {}

// The last two handles are in the opposite order to the delete and extend choosers: the task data
// is at 2 and the items at 3.
void PxUBMD01::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::MigrateLogicalDriveChoices) return;
  ChoiceDisplay display(out);
  writeSelectionList(display, Command::NewFocus, handle(3), handle(2)->getTextList(Key::MigrateLogicalDriveChoices));
}

// ---- PxUBMD02 ----

PxUBMD02::PxUBMD02(ServiceHandle common, ServiceHandle migrate, ServiceHandle migrateData)
    : WizardPage({std::move(common), std::move(migrate), std::move(migrateData)}) {}

void PxUBMD02::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::RaidChoices) return;
  ChoiceIdList levels = choiceIdsOf(handle(2), Key::RaidChoices);
  levels.sort();
  ChoiceDisplay display(out);
  // The chosen level is passed by its id and not by its position, so sorting the list does not
  // affect it.
  writeChoiceTable(display, Command::Raid, levels, handle(2)->getChoice(Key::Raid));
}

// ---- PxUBMD03 ----

PxUBMD03::PxUBMD03(ServiceHandle common, ServiceHandle migrate, ServiceHandle migrateData)
    : WizardPage({std::move(common), std::move(migrate), std::move(migrateData)}) {}

void PxUBMD03::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::StripeChoices) return;
  // The list is kept in a local because both iterators below must come from the same container.
  // The sizes stay in the order the service gives, unlike the sorted RAID levels.
  const Service::NumberList sizes = handle(2)->getNumberList(Key::StripeChoices);
  ChoiceDisplay display(out);
  writeStripeSizeChoices(display, Command::Stripe, SizeList(sizes.begin(), sizes.end()),
                         handle(2)->getNumber(Key::Stripe));
}
