/*
 * Lists the controller's arrays by what their logical drives hold, and deletes one array from the
 * working copy. The four list reads share one walk and differ only in the test object they pass to
 * it. Both delete commands end in deleteArray, since the named form first makes the named array
 * the held one. The tables at the end tie these methods to key and command ids.
 */
#include "services/array_delete_service.h"

#include "model/array.h"
#include "services/array_drive_rules.h"
#include "services/capability_tests.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/sharedstorage/controller_refresh.h"

namespace Service {

using namespace ArrayRules;

template <class Test> TextList ArrayDeleteService::arraysWith(Test test) {
  TextList texts;
  if (!controller_)
    return texts;
  CurrentScope scope(*controller_);
  auto &arrays = controller_->arrays();
  // Slots are visited in ascending number, and hasLabel is asked before get, so gaps in the
  // numbering are skipped.
  for (std::uint16_t a = 0; a < QContainer<QArray>::capacity(); ++a) {
    QArray *array = arrays.hasLabel(a) ? arrays.get(a) : nullptr;
    if (!array)
      continue;
    auto &drives = array->logicalDrives();
    for (std::uint16_t n = 0; n < QContainer<QLogicalDrive>::capacity(); ++n)
      if (QLogicalDrive *drive = drives.hasLabel(n) ? drives.get(n) : nullptr; drive && test.test(*drive)) {
        texts.push_back(textOf(array->context()));
        // One match is enough: an array with three matching logical drives is still listed once.
        break;
      }
  }
  return texts;
}

TextList ArrayDeleteService::configuredChoices() { return arraysWith(Capability::IsConfigured()); }
TextList ArrayDeleteService::dataLossChoices() { return arraysWith(Capability::HasDataLoss()); }
TextList ArrayDeleteService::partitionChoices() { return arraysWith(Capability::HasPartitions()); }
TextList ArrayDeleteService::zuzoChoices() { return arraysWith(Capability::HasZuzoSectors()); }

void ArrayDeleteService::deleteArray(JErrorReceiver &) {
  if (!array_)
    return;
  CurrentScope scope(*controller_);
  // With the array go its logical drives; the refresh makes its former drives unassigned.
  controller_->arrays().removeAt(array_->number());
  // The held pointer must not outlive the removed array; once cleared, focus answers the
  // controller's text and a repeated delete returns at once.
  array_ = nullptr;
  sharedstorage::refreshController(*controller_);
}

void ArrayDeleteService::deleteNamedArray(const std::string &text, JErrorReceiver &receiver) {
  if (!controller_)
    return;
  const Glue::Focus named(text);
  const std::int32_t id = named.arrayId();
  // The range is checked before the id is narrowed to 16 bits; otherwise 65536 would become 0 and
  // name array 0. A rejected text leaves the held array as it was.
  if (!named.hasArrayId() || id < 0 || id >= QContainer<QArray>::capacity() ||
      !controller_->arrays().hasLabel(static_cast<std::uint16_t>(id)))
    return;
  array_ = controller_->arrays().get(static_cast<std::uint16_t>(id));
  deleteArray(receiver);
}

namespace {
using S = ArrayDeleteService;
constexpr ReadBinding<S, TextList> TextLists[] = {
    bindRead<&S::configuredChoices>(S::ARRAY_CONFIGURED_CHOICES),
    bindRead<&S::dataLossChoices>(S::ARRAY_DATA_LOSS_CHOICES),
    bindRead<&S::partitionChoices>(S::ARRAY_PARTITION_CHOICES),
    bindRead<&S::zuzoChoices>(S::ARRAY_ZUZO_CHOICES),
};
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::focus>(S::FOCUS)};
constexpr ReadTable<S> Reads{.textLists = TextLists, .texts = Texts};
constexpr WriteBinding<S, NoValue> NoValues[] = {bindWrite<&S::deleteArray>(S::DELETE_ARRAY)};
constexpr WriteBinding<S, std::string> WriteTexts[] = {bindWrite<&S::deleteNamedArray>(S::DELETE_ARRAY)};
constexpr WriteTable<S> Writes{.noValues = NoValues, .texts = WriteTexts};
} // namespace

const ReadTable<ArrayDeleteService> *ArrayDeleteService::readTable() { return &Reads; }
const WriteTable<ArrayDeleteService> *ArrayDeleteService::writeTable() { return &Writes; }

} // namespace Service
