/*
 * Creates an array on a controller and edits its data and spare drives, one request at a time. The
 * choice methods list drives as texts, and the add and drop methods take such a text and look the
 * drive up again by it. The edits share one frame, change(), which makes the controller current,
 * runs the edit on the held array and finishes with commonTail when the edit asks for it.
 * createArray sets the array that the later edits work on; without one they do nothing.
 */
#include "services/array_create_service.h"

#include "model/array.h"
#include "services/array_drive_rules.h"
#include "services/capability_tests.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/physical_drive.h"
#include "model/sharedstorage/controller_refresh.h"

#include <vector>

namespace Service {

using namespace ArrayRules;
using Capability::IsFailed;
using Capability::IsUnassigned;

// Offers drives that belong to no array and have not failed; without a controller the list is
// empty.
TextList ArrayCreateService::addChoices() {
  TextList texts;
  if (!controller_)
    return texts;
  for (QPhysicalDrive &drive : controller_->physicalDrives())
    if (!IsFailed().test(drive) && IsUnassigned().test(drive))
      texts.push_back(textOf(drive));
  return texts;
}

TextList ArrayCreateService::dropChoices() {
  if (!array_)
    return {};
  return textsOf(array_->physicalDrives());
}

TextList ArrayCreateService::spareAddChoices() {
  TextList texts;
  if (!array_)
    return texts;
  CurrentScope scope(*controller_);
  // No spare is offered for an array with fewer than two data drives, nor, by the loop below, for
  // one in which any data drive has failed.
  if (array_->physicalDrives().count() < 2)
    return texts;
  for (QPhysicalDrive &drive : array_->physicalDrives())
    if (IsFailed().test(drive))
      return texts;
  const Capability::IsSpareForArray spare(*array_);
  // Drives that are already spares of this array are left out; spareDropChoices() lists those.
  for (QPhysicalDrive &drive : controller_->physicalDrives())
    if (!array_->spareDrives().hasLabel(drive.getNumber()) && spare.test(drive))
      texts.push_back(textOf(drive));
  return texts;
}

TextList ArrayCreateService::spareDropChoices() {
  if (!array_)
    return {};
  return textsOf(array_->spareDrives());
}

// Also YES when nothing can be added but an existing spare can be dropped.
Option::EnChoice ArrayCreateService::isSparePossible() {
  return !spareAddChoices().empty() || !spareDropChoices().empty() ? Option::YES : Option::NO;
}

void ArrayCreateService::createArray(JErrorReceiver &) {
  if (!controller_)
    return;
  CurrentScope scope(*controller_);
  const QArray made = controller_->createArray();
  // Remembered because made is a separate copy: the number is the key by which the inserted array
  // is found again after the refresh.
  const std::uint8_t number = made.number();
  controller_->arrays().insert(made);
  sharedstorage::refreshController(*controller_);
  // The container's copy, not the temporary; a number the container refused leaves none.
  array_ = controller_->arrays().hasLabel(number) ? controller_->arrays().get(number) : nullptr;
}

// The edit returns whether the closing step should run; false skips commonTail. The controller
// stays current through both the edit and that step.
template <class F> void ArrayCreateService::change(F edit) {
  if (!array_)
    return;
  CurrentScope scope(*controller_);
  if (edit(*array_))
    commonTail(*controller_, *array_);
}

namespace {
// The numbers a container holds, in ascending order (taken before the container changes).
std::vector<std::uint16_t> numbersOf(QContainer<QPhysicalDrive> &drives) {
  std::vector<std::uint16_t> numbers;
  for (QPhysicalDrive &drive : drives)
    numbers.push_back(drive.getNumber());
  return numbers;
}
} // namespace

// The spare numbers are collected after the data drives are gone, so the second loop works on the
// spares still present at that point. The closing step runs even if the array was already empty.
void ArrayCreateService::clearArray(JErrorReceiver &) {
  change([](QArray &array) {
    for (std::uint16_t n : numbersOf(array.physicalDrives()))
      removeDataDrive(array, n);
    for (std::uint16_t n : numbersOf(array.spareDrives()))
      removeSpare(array, n);
    return true;
  });
}

void ArrayCreateService::dropAllSpares(JErrorReceiver &) {
  change([](QArray &array) {
    for (std::uint16_t n : numbersOf(array.spareDrives()))
      removeSpare(array, n);
    return true;
  });
}

// A text that names no drive changes nothing, skips the closing step and reports no error.
void ArrayCreateService::addDrive(const std::string &text, JErrorReceiver &) {
  change([&](QArray &array) {
    const QPhysicalDrive *drive = namedDrive(*controller_, text);
    if (drive)
      insertDataDrive(*controller_, array, drive->getNumber());
    return drive != nullptr;
  });
}

void ArrayCreateService::dropDrive(const std::string &text, JErrorReceiver &) {
  change([&](QArray &array) {
    const QPhysicalDrive *drive = namedDrive(*controller_, text);
    if (!drive)
      return false;
    removeDataDrive(array, drive->getNumber());
    // Has to be computed after the removal, since dropping the smallest drive raises the limit.
    // With data drives of 100, 200 and 200, dropping the first moves it from 100 to 200, and each
    // spare is then tested against 200 and removed if it does not fit.
    const std::uint64_t smallest = smallestDataDrive(array);
    for (std::uint16_t n : numbersOf(array.spareDrives()))
      if (!fits(capacity(*array.spareDrives().get(n)), smallest))
        removeSpare(array, n);
    return true;
  });
}

void ArrayCreateService::addSpare(const std::string &text, JErrorReceiver &) {
  change([&](QArray &array) {
    const QPhysicalDrive *drive = namedDrive(*controller_, text);
    // The qualification is needed: inside the class, plain addSpare would find this method instead
    // of the rule function.
    if (drive)
      ArrayRules::addSpare(*controller_, array, drive->getNumber());
    return drive != nullptr;
  });
}

// The other spares need no new size check here, because the data drives stay as they are.
void ArrayCreateService::dropSpare(const std::string &text, JErrorReceiver &) {
  change([&](QArray &array) {
    const QPhysicalDrive *drive = namedDrive(*controller_, text);
    if (drive)
      removeSpare(array, drive->getNumber());
    return drive != nullptr;
  });
}

namespace {
using S = ArrayCreateService;
constexpr ReadBinding<S, Option::EnChoice> Choices[] = {bindRead<&S::isSparePossible>(S::IS_SPARE_POSSIBLE)};
constexpr ReadBinding<S, TextList> TextLists[] = {
    bindRead<&S::addChoices>(S::PDRIVE_ADD_CHOICES),
    bindRead<&S::dropChoices>(S::PDRIVE_DROP_CHOICES),
    bindRead<&S::spareAddChoices>(S::SPARE_ADD_CHOICES),
    bindRead<&S::spareDropChoices>(S::SPARE_DROP_CHOICES),
};
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::focus>(S::FOCUS)};
constexpr ReadTable<S> Reads{.choices = Choices, .textLists = TextLists, .texts = Texts};
// Commands without an argument go in this table, and their methods take just the receiver. Those
// in the next table also receive the drive's text.
constexpr WriteBinding<S, NoValue> NoValues[] = {
    bindWrite<&S::clearArray>(S::CLEAR_ARRAY),
    bindWrite<&S::createArray>(S::CREATE_ARRAY),
    bindWrite<&S::dropAllSpares>(S::DROP_ALL_SPARES),
};
constexpr WriteBinding<S, std::string> WriteTexts[] = {
    bindWrite<&S::addDrive>(S::ADD_PDRIVE),
    bindWrite<&S::addSpare>(S::ADD_SPARE),
    bindWrite<&S::dropDrive>(S::DROP_PDRIVE),
    bindWrite<&S::dropSpare>(S::DROP_SPARE),
};
constexpr WriteTable<S> Writes{.noValues = NoValues, .texts = WriteTexts};
} // namespace

const ReadTable<ArrayCreateService> *ArrayCreateService::readTable() { return &Reads; }
const WriteTable<ArrayCreateService> *ArrayCreateService::writeTable() { return &Writes; }

} // namespace Service
