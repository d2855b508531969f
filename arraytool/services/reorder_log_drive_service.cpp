/*
 * Adapts one controller's reorder object to the service tables at the end, which bind key and
 * command ids to the methods. The constructor takes the controller from the context and obtains
 * the reorder object from it; without a controller both stay empty, reads give empty results and
 * writes return early. Each write edits the reorder object first and then calls apply.
 */
#include "services/reorder_log_drive_service.h"

#include "model/array.h"
#include "services/array_drive_rules.h"
#include "model/controller/scsi_controller.h"

namespace Service {

ReorderLogDriveService::ReorderLogDriveService(ContextPtr context) : context_(std::move(context)) {
  controller_ = ArrayRules::subjectsOf(context_.get()).controller;
  if (controller_)
    reorder_ = controller_->createReorderLogDrive();
}

ReorderLogDriveService::~ReorderLogDriveService() {
  // Gives up the reference to the reorder object while context_ still exists, since members are
  // destroyed only after this body.
  reorder_ = ReferenceCountHandle<ReorderLogDrive>();
  controller_ = nullptr;
}

bool ReorderLogDriveService::isValid() const {
  return signature_.isValid() && context_ && context_->isValid() && controller_ && controller_->isValid() &&
         reorder_;
}

std::string ReorderLogDriveService::focus() {
  return controller_ ? ArrayRules::textOf(controller_->context()) : std::string();
}

NumberList ReorderLogDriveService::order() {
  NumberList numbers;
  if (!controller_)
    return numbers;
  CurrentScope scope(*controller_);
  for (QArray &array : controller_->arrays())
    for (QLogicalDrive &drive : array.logicalDrives())
      numbers.push_back(drive.getNumber());
  return numbers;
}

namespace {
// Compares at full width, before move narrows to int: 4294967296 is refused here, where a cast
// first could turn it into 0.
bool isPosition(unsigned long long value) { return value < unsigned(ReorderLogDrive::Positions); }
} // namespace

void ReorderLogDriveService::move(const NumberList &positions, JErrorReceiver &) {
  // The positions come from the request: refused unless both ends name a place of the table.
  if (!reorder_ || positions.empty() || !isPosition(positions.front()) || !isPosition(positions.back()))
    return;
  reorder_->swap(int(positions.front()), int(positions.back()));
  reorder_->apply();
}

void ReorderLogDriveService::closeGaps(JErrorReceiver &) {
  if (!reorder_)
    return;
  reorder_->compact();
  reorder_->apply();
}

void ReorderLogDriveService::undo(JErrorReceiver &) {
  if (!reorder_)
    return;
  reorder_->reset();
  reorder_->apply();
}

namespace {
using S = ReorderLogDriveService;
constexpr ReadBinding<S, NumberList> NumberLists[] = {bindRead<&S::order>(S::LDRIVE_ORDER)};
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::focus>(S::FOCUS)};
constexpr ReadTable<S> Reads{.numberLists = NumberLists, .texts = Texts};
constexpr WriteBinding<S, NoValue> NoValues[] = {
    bindWrite<&S::undo>(S::UNDO),
    bindWrite<&S::closeGaps>(S::CLOSE_LDRIVE_GAPS),
};
constexpr WriteBinding<S, NumberList> WriteNumberLists[] = {bindWrite<&S::move>(S::MOVE_LDRIVE)};
constexpr WriteTable<S> Writes{.noValues = NoValues, .numberLists = WriteNumberLists};
} // namespace

const ReadTable<ReorderLogDriveService> *ReorderLogDriveService::readTable() { return &Reads; }
const WriteTable<ReorderLogDriveService> *ReorderLogDriveService::writeTable() { return &Writes; }

} // namespace Service
