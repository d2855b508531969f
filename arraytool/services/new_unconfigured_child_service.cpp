/*
 * Finds the focus text of the newest child that is still unconfigured: a logical drive when the
 * context names an array, otherwise an array of the controller. The constructor computes the
 * answer once, so later changes to the model do not alter it.
 */
#include "services/new_unconfigured_child_service.h"

#include "model/array.h"
#include "services/array_drive_rules.h"
#include "services/capability_tests.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"

namespace Service {

using namespace ArrayRules;

namespace {
// The object whose number stands at a position (0-based) of a labelled container's creation order.
template <class T> T *atLabel(QLabelledContainer<T> &container, std::uint16_t position) {
  if (position >= container.labelCount())
    return nullptr;
  return container.get(container.labelAt(position));
}
template <class T> T *lastCreated(QLabelledContainer<T> &container) {
  // The last position is the count less one, so three labels give position 2. An empty container
  // is caught first, because 0 - 1 would narrow to 65535.
  return container.labelCount() == 0 ? nullptr : atLabel(container, container.labelCount() - 1);
}

std::string newChild(QScsiController &controller, QArray *array) {
  if (array) {
    const QLogicalDrive *drive = lastCreated(array->logicalDrives());
    // Only the newest drive is looked at. An older unconfigured drive behind a configured one
    // gives an empty text.
    return drive && !Capability::IsConfigured().test(*drive) ? textOf(drive->getContext().get()) : std::string();
  }
  QArray *last = lastCreated(controller.arrays());
  if (!last)
    return {};
  const QLogicalDrive *first = atLabel(last->logicalDrives(), 0);
  // An array counts as unconfigured when it has no logical drive or its first one is not
  // configured.
  return !first || !Capability::IsConfigured().test(*first) ? textOf(last->context()) : std::string();
}
} // namespace

NewUnconfiguredChildService::NewUnconfiguredChildService(ContextPtr context) : context_(std::move(context)) {
  const Subjects subjects = subjectsOf(context_.get());
  if (!subjects.controller)
    return;
  CurrentScope scope(*subjects.controller);
  answer_ = newChild(*subjects.controller, subjects.array);
}

namespace {
using S = NewUnconfiguredChildService;
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::focus>(S::FOCUS)};
constexpr ReadTable<S> Reads{.texts = Texts};
} // namespace

const ReadTable<NewUnconfiguredChildService> *NewUnconfiguredChildService::readTable() { return &Reads; }

} // namespace Service
