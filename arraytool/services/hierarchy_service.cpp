/*
 * Walks a controller's tree depth first, each parent before its children, and hands every item to
 * a receiver as a level and a focus text. The last-child query runs the same walk with an indexing
 * receiver, which works out siblings from the order of levels alone. The controller comes from the
 * context given at construction; without one the walk reports nothing and no item is a last child.
 */
#include "services/hierarchy_service.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/drives/physical_drive.h"
#include "model/drives/tape_device.h"
#include "services/error_converter.h"
#include "model/commands/scsi_controller_context.h"

namespace Service {

namespace {
constexpr Level ControllerLevel{1}, ChildLevel{2}, GrandchildLevel{3};
constexpr std::int32_t MisconnectedDrive = 300;

std::string textOf(const std::unique_ptr<ContextCapsule> &context) {
  return TypeConversion::focusText(context.get());
}

// A null context or one of another type gives null, which the service treats as having no
// controller.
QScsiController *controllerOf(const ContextCapsule *context) {
  const auto *path = dynamic_cast<const ScsiControllerContext *>(context);
  return path ? path->controller() : nullptr;
}
} // namespace

void LastChildImpl::receive(Level level, std::string text) {
  while (!open_.empty() && !(open_.back().first < level)) {
    // A deeper open item has no later sibling and is indexed; one of equal level has just gained a
    // sibling and is dropped. Levels 1, 2, 3, 3, 2 index the second 3 here, then `finish` adds the
    // last 2 and the 1.
    if (level < open_.back().first)
      lastChildren_.emplace(open_.back().first.depth(), std::move(open_.back().second));
    open_.pop_back();
  }
  open_.emplace_back(level, std::move(text));
}

void LastChildImpl::finish() {
  while (!open_.empty()) {
    lastChildren_.emplace(open_.back().first.depth(), std::move(open_.back().second));
    open_.pop_back();
  }
}

bool LastChildImpl::contains(const std::string &text, Level level) const {
  // The level is part of the lookup because an array and its unused space share one focus text at
  // levels 2 and 3.
  auto [first, last] = lastChildren_.equal_range(level.depth());
  for (auto it = first; it != last; ++it)
    if (it->second == text)
      return true;
  return false;
}

// The lookup reads the member, which is declared before `controller_` and so already set, not the
// moved-from parameter.
ConcreteHierarchyService::ConcreteHierarchyService(ContextPtr context)
    : context_(std::move(context)), controller_(controllerOf(context_.get())) {}

ConcreteHierarchyService::~ConcreteHierarchyService() {
  lastChildren_.reset();
  controller_ = nullptr;
}

bool ConcreteHierarchyService::isValid() const {
  // A missing context makes the service invalid; a missing controller or an index not yet built
  // does not.
  return signature_.isValid() && context_ && context_->isValid() && (!controller_ || controller_->isValid()) &&
         (!lastChildren_ || lastChildren_->isValid());
}

std::string ConcreteHierarchyService::focus() {
  return controller_ ? TypeConversion::focusText(controller_->context()) : std::string();
}

void ConcreteHierarchyService::walk(HierarchyReceiver &receiver) {
  if (!controller_)
    return;
  CurrentScope scope(*controller_);
  walkTree(receiver);
}

void ConcreteHierarchyService::walkTree(HierarchyReceiver &receiver) {
  QScsiController &controller = *controller_;
  receiver.controllerItem(ControllerLevel, TypeConversion::focusText(controller.context()));

  for (QPhysicalDrive &drive : controller.physicalDrives())
    if (!drive.isArrayMember() && !drive.isSpare())
      receiver.unassignedDriveItem(ChildLevel, textOf(drive.getPath()));

  for (QArray &array : controller.arrays()) {
    receiver.arrayItem(ChildLevel, TypeConversion::focusText(array.context()));
    bool failedDrive = false;
    auto arrayDrives = [&](QContainer<QPhysicalDrive> &drives) {
      for (QPhysicalDrive &drive : drives)
        if (drive.isArrayMember() || drive.isSpare()) {
          failedDrive = failedDrive || drive.hasFailed();
          receiver.arrayDriveItem(GrandchildLevel, textOf(drive.getPath()));
        }
    };
    arrayDrives(array.physicalDrives());
    arrayDrives(array.spareDrives());
    for (QLogicalDrive &drive : array.logicalDrives())
      receiver.logicalDriveItem(GrandchildLevel, textOf(drive.getContext()));
    // A failed member or spare, or the listed error code, brings up this item even when the unused
    // space is zero.
    if (failedDrive || array.errorList().containsCode(MisconnectedDrive) || array.unusedSpace() != 0)
      receiver.unusedSpaceItem(GrandchildLevel, TypeConversion::focusText(array.context()));
  }

  for (auto tape = controller.getTapeDevicesBegin(); tape != controller.getTapeDevicesEnd(); ++tape)
    receiver.tapeItem(ChildLevel, textOf(tape->getPath()));
}

bool ConcreteHierarchyService::isLastChild(const std::string &focusText, int level) {
  if (!lastChildren_) {
    auto index = std::make_unique<LastChildImpl>();
    walk(*index);
    index->finish();
    // Stored only once complete, so a walk that throws leaves no partial index and the next call
    // builds it again.
    lastChildren_ = std::move(index);
  }
  return lastChildren_->contains(focusText, Level(level));
}

namespace {
using S = ConcreteHierarchyService;
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::focus>(S::FOCUS)};
constexpr ReadTable<S> Reads{.texts = Texts};
} // namespace

const ReadTable<ConcreteHierarchyService> *ConcreteHierarchyService::readTable() { return &Reads; }

} // namespace Service
