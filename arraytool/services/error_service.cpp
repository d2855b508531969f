/*
 * Builds a flat list of request errors for one controller's tree at construction and answers all
 * later reads from that list. The constructor takes the controller from the context, `gather`
 * walks the tree, and `append` filters each error source and converts what is left. Model changes
 * after construction do not reach the list; a new service has to be built to see them. The tables
 * at the end connect the read ids to the getters.
 */
#include "services/error_service.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/drives/physical_drive.h"
#include "model/commands/error.h"
#include "services/error_converter.h"
#include "model/faults/fault_list.h"
#include "services/save_records.h"
#include "model/commands/scsi_controller_context.h"
#include "services/type_conversion.h"

namespace Service {

namespace {
constexpr std::uint16_t ControllerCodes[] = {1025, 1026, 785};
constexpr std::uint16_t PhysicalDriveCodes[] = {275};
constexpr std::uint16_t ArrayCodes[] = {1048, 1034, 1046};
constexpr std::uint16_t LogicalDriveCodes[] = {1056, 1069, 779, 775, 776};
} // namespace

std::span<const std::uint16_t> ConcreteErrorService::controllerExclusions() { return ControllerCodes; }
std::span<const std::uint16_t> ConcreteErrorService::physicalDriveExclusions() { return PhysicalDriveCodes; }
std::span<const std::uint16_t> ConcreteErrorService::arrayExclusions() { return ArrayCodes; }
std::span<const std::uint16_t> ConcreteErrorService::logicalDriveExclusions() { return LogicalDriveCodes; }

ConcreteErrorService::ConcreteErrorService(ContextPtr context) : context_(std::move(context)) {
  // A null context, or one of another type, gives a null `path`; the controller then stays null
  // and nothing is gathered.
  if (const auto *path = dynamic_cast<const ScsiControllerContext *>(context_.get()))
    controller_ = path->controller();
  if (controller_)
    gather();
}

ConcreteErrorService::~ConcreteErrorService() { controller_ = nullptr; }

bool ConcreteErrorService::isValid() const {
  // Having no controller is a valid state with an empty list, while having no context is not.
  return signature_.isValid() && context_ && context_->isValid() && (!controller_ || controller_->isValid());
}

Option::EnChoice ConcreteErrorService::hasError() { return TypeConversion::boolToYesNo(!entries_.empty()); }

std::string ConcreteErrorService::focus() {
  return controller_ ? TypeConversion::focusText(controller_->context()) : std::string();
}

// Needs `controller_` to be set, because it is dereferenced for each error. One error can add
// several entries: one that names two physical drives the controller holds adds two.
void ConcreteErrorService::append(QErrorIterator errors, std::span<const std::uint16_t> exclusions) {
  errors.selectAllCodesExcept(exclusions.data(), static_cast<int>(exclusions.size()));
  for (; errors.isValid(); ++errors) {
    TypeConversion::ErrorConverter converter(*controller_, *errors);
    entries_.insert(entries_.end(), converter.begin(), converter.end());
  }
}

void ConcreteErrorService::gather() {
  QScsiController &controller = *controller_;
  // The converter expects its caller to make the controller current, so this scope has to cover
  // the whole walk.
  CurrentScope scope(controller);

  append(controller.getErrors().errors(), ControllerCodes);
  append(FaultList(controller).errors(), ControllerCodes);
  noteInterruptedSave(controller);

  for (QPhysicalDrive &drive : controller.physicalDrives())
    append(drive.getErrors(), PhysicalDriveCodes);

  for (QArray &array : controller.arrays()) {
    append(array.errors(), ArrayCodes);
    append(FaultList(array).errors(), ArrayCodes);
    for (QLogicalDrive &drive : array.logicalDrives()) {
      append(drive.getErrors(), LogicalDriveCodes);
      append(FaultList(drive).errors(), LogicalDriveCodes);
    }
  }
}

// A save of this controller that did not end: an entry on the controller with a message of its own.
void ConcreteErrorService::noteInterruptedSave(QScsiController &controller) {
  const std::optional<SaveRecords::Record> record = SaveRecords::find(controller);
  if (!record)
    return;
  bool changed = false;
  controller.hasConfigurationChanged(changed);
  std::string holds = SaveRecords::describe(controller);
  if (changed)
    holds += " (as shown, with changes not yet saved)";
  interruptedSave_ = SaveRecords::pageMessage(*record, holds);
  // The entry carries only the code and the focus text. Its message stays in `interruptedSave_`,
  // and `messageText` finds it again by the code; one string is enough because `gather` adds at
  // most one such entry.
  Glue::JError entry(SaveRecords::InterruptedSave);
  entry.setControllerContext(TypeConversion::focusText(controller.context()));
  entries_.push_back(entry);
}

std::string ConcreteErrorService::messageText(const Glue::JError &error) const {
  return error.code() == SaveRecords::InterruptedSave ? interruptedSave_ : std::string();
}

namespace {
using S = ConcreteErrorService;
constexpr ReadBinding<S, Option::EnChoice> Choices[] = {bindRead<&S::hasError>(S::HAS_ERROR)};
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::focus>(S::FOCUS)};
constexpr ReadTable<S> Reads{.choices = Choices, .texts = Texts};
} // namespace

const ReadTable<ConcreteErrorService> *ConcreteErrorService::readTable() { return &Reads; }

} // namespace Service
