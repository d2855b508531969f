/*
 * Serves reads and one delete command over the subjects of a context: a controller, and optionally
 * an array and a logical drive. The constructor resolves the context once into plain pointers, and
 * the reads and the deletion work from those. The four choice lists share one walk over the
 * controller's arrays and differ only in their test. Both delete commands end in deleteHeld, which
 * first clears the references to the drive, then removes it, rebuilds the array's configuration
 * and refreshes the controller, in that order.
 */
#include "services/logical_drive_delete_service.h"

#include "model/array.h"
#include "services/capability_tests.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/one_path_context.h"
#include "model/rules/logical_drive_rules.h"
#include "model/sharedstorage/controller_refresh.h"
#include "services/error_converter.h"
#include "services/type_conversion.h"

#include <set>

namespace Service {

// The context is dereferenced here, so it must not be null. The three pointers are not owned, and
// any of them may be null afterwards.
LogicalDriveDeleteService::LogicalDriveDeleteService(ContextPtr context) : context_(std::move(context)) {
  const ContextSubjects parts = contextSubjects(*context_);
  controller_ = parts.controller;
  array_ = parts.array;
  drive_ = parts.drive;
}

LogicalDriveDeleteService::~LogicalDriveDeleteService() {
  controller_ = nullptr;
  array_ = nullptr;
  drive_ = nullptr;
}

// Array and drive are optional: a missing one does not spoil validity, but one that is held must
// be valid itself.
bool LogicalDriveDeleteService::isValid() const {
  return signature_.isValid() && controller_ && controller_->isValid() && (!array_ || array_->isValid()) &&
         (!drive_ || drive_->isValid());
}

// Answers for the narrowest subject held. After a deletion drive_ is null, so the same read then
// gives the array's focus.
std::string LogicalDriveDeleteService::focus() {
  if (drive_)
    return TypeConversion::focusText(drive_->context());
  if (array_)
    return TypeConversion::focusText(array_->context());
  return controller_ ? TypeConversion::focusOf(*controller_).asText() : std::string();
}

template <class Test> TextList LogicalDriveDeleteService::drivesWhere(Test test) {
  if (!controller_)
    return {};
  CurrentScope scope(*controller_);
  // The set sorts by text and drops repeats. Text order is not number order: an id 10 sorts before
  // an id 2 when the text before it is equal.
  std::set<std::string> texts;
  for (auto array = controller_->arrays().begin(); array.isValid(); ++array)
    for (auto drive = array->logicalDrives().begin(); drive.isValid(); ++drive)
      if (test.test(*drive))
        texts.insert(TypeConversion::focusText(drive->context()));
  return TextList(texts.begin(), texts.end());
}

TextList LogicalDriveDeleteService::configuredChoices() { return drivesWhere(Capability::IsConfigured()); }
TextList LogicalDriveDeleteService::dataLossChoices() { return drivesWhere(Capability::HasDataLoss()); }
TextList LogicalDriveDeleteService::partitionChoices() { return drivesWhere(Capability::HasPartitions()); }
TextList LogicalDriveDeleteService::zuzoChoices() { return drivesWhere(Capability::HasZuzoSectors()); }

void LogicalDriveDeleteService::deleteHeld(JErrorReceiver &) {
  if (!controller_ || !array_ || !drive_)
    return;
  // Read the number while the drive still exists; removeAt needs it after drive_ has been cleared.
  const std::uint8_t number = drive_->getNumber();
  // The array must still hold this very object under the number. Comparing pointers keeps a
  // different drive that has taken the number from being removed.
  if (!array_->logicalDrives().hasLabel(number) || array_->logicalDrives().get(number) != drive_)
    return;
  CurrentScope scope(*controller_);
  // The context's drive part must not name the drive once it is gone.
  if (auto *part = dynamic_cast<LogicalDriveContext *>(context_.get()); part && part->getLogicalDrive() == drive_)
    part->setLogicalDrive(nullptr);
  drive_ = nullptr;
  array_->logicalDrives().removeAt(number);
  array_->rebuildConfiguration();
  sharedstorage::refreshController(*controller_);
}

void LogicalDriveDeleteService::deleteNamed(const std::string &focusText, JErrorReceiver &receiver) {
  if (!controller_)
    return;
  // Both ids must be present and fit 16 bits before the casts below. Without the upper limit,
  // 65537 would narrow to 1 and name another array.
  const Glue::Focus key(focusText);
  if (!key.hasArrayId() || !key.hasLogicalDriveId() || key.arrayId() > 0xFFFF || key.logicalDriveId() > 0xFFFF)
    return;
  const auto arrayId = static_cast<std::uint16_t>(key.arrayId());
  const auto driveId = static_cast<std::uint16_t>(key.logicalDriveId());
  if (!controller_->arrays().hasLabel(arrayId))
    return;
  QArray *array = controller_->arrays().get(arrayId);
  if (!array || !array->logicalDrives().hasLabel(driveId))
    return;
  // The held subjects change only once both labels are found, so a text that names nothing leaves
  // the earlier array and drive held.
  array_ = array;
  drive_ = array->logicalDrives().get(driveId);
  deleteHeld(receiver);
}

namespace {
using S = LogicalDriveDeleteService;
constexpr ReadBinding<S, TextList> TextLists[] = {
    bindRead<&S::configuredChoices>(S::LDRIVE_CONFIGURED_CHOICES),
    bindRead<&S::dataLossChoices>(S::LDRIVE_DATA_LOSS_CHOICES),
    bindRead<&S::partitionChoices>(S::LDRIVE_PARTITION_CHOICES),
    bindRead<&S::zuzoChoices>(S::LDRIVE_ZUZO_CHOICES),
};
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::focus>(S::FOCUS)};
constexpr ReadTable<S> Reads{.textLists = TextLists, .texts = Texts};
// DELETE_LDRIVE is bound twice. The type of the value sent with the command picks the handler:
// none for deleteHeld, a text for deleteNamed.
constexpr WriteBinding<S, NoValue> NoValues[] = {bindWrite<&S::deleteHeld>(S::DELETE_LDRIVE)};
constexpr WriteBinding<S, std::string> WriteTexts[] = {bindWrite<&S::deleteNamed>(S::DELETE_LDRIVE)};
constexpr WriteTable<S> Writes{.noValues = NoValues, .texts = WriteTexts};
} // namespace

const ReadTable<LogicalDriveDeleteService> *LogicalDriveDeleteService::readTable() { return &Reads; }
const WriteTable<LogicalDriveDeleteService> *LogicalDriveDeleteService::writeTable() { return &Writes; }

} // namespace Service
