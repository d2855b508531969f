/*
 * Grows an array by physical drives and, where its RAID 1+0 logical drives must change level,
 * migrates them. Adding and dropping edit the working copy at once, while the migration choices
 * are tried out on a scratch copy. Both rest on droppableDrives, which treats the data drives
 * without a configured logical drive as the added ones. Its answer and the migration choices are
 * remembered with a snapshot of the array's state and worked out anew when that snapshot differs
 * or a command has cleared them.
 */
#include "services/array_expand_service.h"

#include "model/array.h"
#include "services/array_drive_rules.h"
#include "model/aspects/array_migration_aspect.h"
#include "model/aspects/trial_copy.h"
#include "services/capability_tests.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/drives/physical_drive.h"
#include "services/error_converter.h"
#include "model/faults/fault_list.h"
#include "services/type_conversion.h"

#include <algorithm>

namespace Service {

using namespace ArrayRules;

namespace {
// Level numbers as the migration aspect takes them; TypeConversion maps them to and from the
// option values that callers see.
constexpr int Raid1Level = 2, Raid5Level = 3, ZprLevel = 5;

std::vector<std::uint16_t> dataDriveNumbers(QArray &array) {
  std::vector<std::uint16_t> numbers;
  for (QPhysicalDrive &drive : array.physicalDrives())
    numbers.push_back(drive.getNumber());
  return numbers;
}
} // namespace

std::string ArrayExpandService::focus() { return array_ ? textOf(array_->context()) : std::string(); }

TextList ArrayExpandService::addChoices() {
  TextList texts;
  if (!array_)
    return texts;
  CurrentScope scope(*controller_);
  // Taken once, as the array does not change during the loop. With data drives of 800 and 1000
  // blocks, a drive of 900 is offered and one of 700 is not.
  const std::uint64_t smallest = smallestDataDrive(*array_);
  for (QPhysicalDrive &drive : controller_->physicalDrives())
    if (!Capability::IsFailed().test(drive) && Capability::IsUnassigned().test(drive) && fits(capacity(drive), smallest))
      texts.push_back(textOf(drive));
  return texts;
}

// Needs a held array. Data drives 0 and 1 with logical drive 0 at level 2 give 0, 1, 65535, 0, 2.
std::vector<std::uint16_t> ArrayExpandService::driveState() const {
  std::vector<std::uint16_t> state = dataDriveNumbers(*array_);
  // Keeps the two parts apart: without it, data drives 0, 1, 2 and no logical drive would read the
  // same as data drive 0 with logical drive 1 at level 2.
  state.push_back(0xFFFF);
  for (QLogicalDrive &drive : array_->logicalDrives()) {
    state.push_back(drive.getNumber());
    state.push_back(drive.getFaultTolerance());
  }
  return state;
}

void ArrayExpandService::forgetAnswers() {
  droppable_.reset();
  migrationChoices_.reset();
  // A real state holds at least the separator, so an empty one never matches and the next read
  // starts afresh.
  answersState_.clear();
}

// Returns a reference into the remembered answer, which forgetAnswers destroys; callers that go on
// to edit the array take a copy first.
const std::vector<std::uint16_t> &ArrayExpandService::droppableDrives() {
  static const std::vector<std::uint16_t> none;
  if (!array_)
    return none;
  CurrentScope scope(*controller_);
  // This comparison also guards the migration choices: a changed state drops both answers, then
  // becomes the state that the new ones belong to.
  if (std::vector<std::uint16_t> state = driveState(); state != answersState_) {
    forgetAnswers();
    answersState_ = std::move(state);
  }
  if (droppable_)
    return *droppable_;

  // A configured logical drive stands on the data drives the controller holds it on: taking one
  // of those away leaves the array without its configured logical drives, so only the others may
  // go (with no configured logical drive, every one).
  std::vector<std::uint16_t> numbers = dataDriveNumbers(*array_);
  std::erase_if(numbers, [&](std::uint16_t n) {
    // The numbers were just read from this same container, so the lookup finds each drive and is
    // dereferenced directly.
    const QPhysicalDrive &drive = *std::as_const(array_->physicalDrives()).get(n);
    // Drives are matched by port and target, not by number. With data drives 0 to 3 and a
    // configured logical drive on 0 and 1, the numbers 2 and 3 remain.
    for (QLogicalDrive &logical : array_->logicalDrives())
      if (Capability::IsConfigured().test(logical) && logical.getSummaryDataDrives().contains(drive.getPort(), drive.getTarget()))
        return true;
    return false;
  });
  droppable_ = std::move(numbers);
  return *droppable_;
}

TextList ArrayExpandService::dropChoices() {
  TextList texts;
  if (!array_)
    return texts;
  const std::vector<std::uint16_t> numbers = droppableDrives();
  for (std::uint16_t n : numbers)
    if (const QPhysicalDrive *drive = std::as_const(array_->physicalDrives()).get(n))
      texts.push_back(textOf(*drive));
  return texts;
}

ChoiceList ArrayExpandService::migrationChoices() {
  if (!array_)
    return {};
  // Must come before the remembered choices are looked at, because this call discards them when
  // the array's state has changed.
  const std::vector<std::uint16_t> dropped = droppableDrives();
  if (migrationChoices_)
    return *migrationChoices_;

  ChoiceList choices;
  CurrentScope scope(*controller_);
  // The array as it was before the drives were added, on a scratch copy.
  ControllerCopy before = copyController(*controller_, array_->number());
  if (before.array) {
    // The edits and questions below concern the copy, so the copy has to be the current controller
    // while they run.
    scope.select(*before.controller);
    removeEach(*before.controller, *before.array, dropped);
    QError scratch;
    if (before.array->canMigrate(scratch)) {
      ReferenceCountHandle<ArrayRaidAndStripeSizeMigrationAspect> aspect = before.array->migrationAspect();
      if (aspect) {
        // The aspect was made from the reduced array and now gets the full drive sets as its
        // target, so the question is whether the old array can migrate onto the enlarged one.
        aspect->setDrives(array_->physicalDrives(), array_->spareDrives());
        QError zpr, raid5;
        // The order of the two tests matters, since migrationOption offers the first entry:
        // RAIDZPR comes before RAID5 when both are possible.
        if (before.controller->supportsZpr() && aspect->canMigrate(Raid1Level, ZprLevel, zpr))
          choices.push_back(TypeConversion::toRaidChoice(ZprLevel));
        if (aspect->canMigrate(Raid1Level, Raid5Level, raid5))
          choices.push_back(TypeConversion::toRaidChoice(Raid5Level));
      }
      // The aspect goes with the copy's array; it is dropped first, while its copy is current.
    }
    before = ControllerCopy();
  }
  // An empty list is remembered too; the optional tells "none possible" from "not yet worked out".
  migrationChoices_ = choices;
  return choices;
}

Option::EnChoice ArrayExpandService::migrationOption() {
  const ChoiceList choices = migrationChoices();
  return choices.empty() ? Option::NO_CHOICE : choices.front();
}

Option::EnChoice ArrayExpandService::isEvenDrivesRequired() {
  // RAID 1+0 mirrors drives in pairs, so the answer depends on whether the array has such a
  // logical drive.
  if (!array_)
    return Option::NO;
  return TypeConversion::boolToYesNo(Capability::HasRaid1Drive().test(*array_));
}

Option::EnChoice ArrayExpandService::isMigrationRequired() {
  if (!array_)
    return Option::NO;
  CurrentScope scope(*controller_);
  const FaultList faults(*array_);
  return TypeConversion::boolToYesNo(faults.find({Raid1Impossible}) != nullptr);
}

// Takes the controller and array as arguments so that the same edit serves the working copy and
// the scratch copy; the caller makes the right one current. An empty list does nothing, not even
// the common tail.
void ArrayExpandService::removeEach(QScsiController &controller, QArray &array,
                                    const std::vector<std::uint16_t> &numbers) {
  for (std::uint16_t n : numbers) {
    removeDataDrive(array, n);
    commonTail(controller, array);
  }
}

void ArrayExpandService::insertEach(QScsiController &controller, QArray &array,
                                    const std::vector<std::uint16_t> &numbers) {
  for (std::uint16_t n : numbers) {
    insertDataDrive(controller, array, n);
    commonTail(controller, array);
  }
}

void ArrayExpandService::addDrive(const std::string &text, JErrorReceiver &) {
  if (!array_)
    return;
  CurrentScope scope(*controller_);
  if (const QPhysicalDrive *drive = namedDrive(*controller_, text))
    insertEach(*controller_, *array_, {drive->getNumber()});
  // Runs even if the text named no drive, which costs no more than working the answers out again.
  forgetAnswers();
}

void ArrayExpandService::dropDrive(const std::string &text, JErrorReceiver &) {
  if (!array_)
    return;
  CurrentScope scope(*controller_);
  if (const QPhysicalDrive *drive = namedDrive(*controller_, text))
    removeEach(*controller_, *array_, {drive->getNumber()});
  forgetAnswers();
}

void ArrayExpandService::endAddDrives(JErrorReceiver &receiver) {
  if (!array_)
    return;
  // Asked before the faults are gathered, because it decides whether Raid1Impossible blocks: while
  // a migration is open to the user, that fault can still be resolved by migrate.
  const bool migrationPossible = !migrationChoices().empty();
  CurrentScope scope(*controller_);
  const FaultList faults(*array_);
  const QError *blocking = nullptr;
  // The order of the fault list decides, not that of BlockingCodes: if 1075 is listed before 1050,
  // 1075 is the one reported.
  for (const QError &fault : faults.list()) {
    const bool selected = std::find(std::begin(BlockingCodes), std::end(BlockingCodes), fault.code()) !=
                              std::end(BlockingCodes) ||
                          (!migrationPossible && fault.code() == Raid1Impossible);
    if (selected) {
      // Points into the fault list, which therefore has to live until the error has been
      // converted.
      blocking = &fault;
      break;
    }
  }
  if (!blocking)
    return;
  receiver.noteParameter(END_ADD_PDRIVE);
  const TypeConversion::ErrorConverter converted(*controller_, *blocking);
  receiver.receive(converted.first());
}

void ArrayExpandService::migrate(Option::EnChoice level, JErrorReceiver &) {
  if (!array_)
    return;
  const int target = TypeConversion::fromRaidChoice(level);
  // A level that does not survive the conversion there and back names no RAID level, and is turned
  // away before anything is edited.
  if (TypeConversion::toRaidChoice(target) != level)
    return;
  // A copy, because the drives are taken out and put back below and the list is needed for both.
  const std::vector<std::uint16_t> dropped = droppableDrives();
  CurrentScope scope(*controller_);
  // With drives 2 and 3 added to 0 and 1, the array shrinks to 0 and 1, the aspect is taken, and 2
  // and 3 return before the migration is planned over all four.
  removeEach(*controller_, *array_, dropped);
  // The aspect captures the array without the added drives; it is given them back as its plan.
  ReferenceCountHandle<ArrayRaidAndStripeSizeMigrationAspect> aspect = array_->migrationAspect();
  insertEach(*controller_, *array_, dropped);
  // Without an aspect the level stays as it was, but the drives have already been put back.
  if (aspect) {
    aspect->setDrives(array_->physicalDrives(), array_->spareDrives());
    aspect->migrate(Raid1Level, target);
    aspect->commit();
  }
  // The commit changes the array after the last tail that insertEach ran, so the configuration and
  // drive state are brought up to date once more.
  commonTail(*controller_, *array_);
  forgetAnswers();
}

namespace {
using S = ArrayExpandService;
constexpr ReadBinding<S, ChoiceList> ChoiceLists[] = {bindRead<&S::migrationChoices>(S::ARRAY_MIGRATION_CHOICES)};
constexpr ReadBinding<S, Option::EnChoice> Choices[] = {
    bindRead<&S::migrationOption>(S::ARRAY_MIGRATION_OPTION_KEY),
    bindRead<&S::isEvenDrivesRequired>(S::IS_EVEN_PDRIVES_REQUIRED),
    bindRead<&S::isMigrationRequired>(S::IS_MIGRATION_REQUIRED),
};
constexpr ReadBinding<S, TextList> TextLists[] = {
    bindRead<&S::addChoices>(S::PDRIVE_ADD_CHOICES),
    bindRead<&S::dropChoices>(S::PDRIVE_DROP_CHOICES),
};
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::focus>(S::FOCUS)};
constexpr ReadTable<S> Reads{.choiceLists = ChoiceLists, .choices = Choices, .textLists = TextLists, .texts = Texts};
constexpr WriteBinding<S, NoValue> NoValues[] = {bindWrite<&S::endAddDrives>(S::END_ADD_PDRIVE)};
constexpr WriteBinding<S, Option::EnChoice> WriteChoices[] = {bindWrite<&S::migrate>(S::ARRAY_MIGRATION_OPTION)};
constexpr WriteBinding<S, std::string> WriteTexts[] = {
    bindWrite<&S::addDrive>(S::ADD_PDRIVE),
    bindWrite<&S::dropDrive>(S::DROP_PDRIVE),
};
constexpr WriteTable<S> Writes{.noValues = NoValues, .choices = WriteChoices, .texts = WriteTexts};
} // namespace

// The tables are constants with static storage, shared by all instances, so the pointer stays good
// after a service is gone.
const ReadTable<ArrayExpandService> *ArrayExpandService::readTable() { return &Reads; }
const WriteTable<ArrayExpandService> *ArrayExpandService::writeTable() { return &Writes; }

} // namespace Service
