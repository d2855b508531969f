/*
 * Holds what the array services share: finding the controller and array in a focus context,
 * turning focus texts into drives and back, and editing an array's drive sets. Edits go by drive
 * number and only change the containers; commonTail then brings the configuration and the
 * controller's state into line, so a caller runs it after its edits.
 */
#include "services/array_drive_rules.h"

#include "model/array.h"
#include "model/autoconfig/auto_configurator.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/one_path_context.h"
#include "model/drives/physical_drive.h"
#include "services/error_converter.h"
#include "model/sharedstorage/controller_refresh.h"

#include <algorithm>

namespace Service::ArrayRules {

// A dynamic_cast of a null pointer gives null, so a null context, or one of another type, leaves
// both subjects null.
Subjects subjectsOf(const ContextCapsule *context) {
  Subjects subjects;
  if (const auto *part = dynamic_cast<const ScsiControllerContext *>(context))
    subjects.controller = part->controller();
  if (const auto *part = dynamic_cast<const ArrayContext *>(context); part && part->hasArray())
    subjects.array = part->array();
  return subjects;
}

ArrayServiceSubjects::ArrayServiceSubjects(ContextPtr context) : context_(std::move(context)) {
  // Reads the member, because the parameter has already been moved from.
  const Subjects subjects = subjectsOf(context_.get());
  controller_ = subjects.controller;
  // An array is kept only along with a controller, so code that has found array_ set may
  // dereference controller_ without a test of its own.
  array_ = subjects.controller ? subjects.array : nullptr;
}

ArrayServiceSubjects::~ArrayServiceSubjects() {
  array_ = nullptr;
  controller_ = nullptr;
}

bool ArrayServiceSubjects::holdsValid(bool needsArray) const {
  // A held array must itself be valid even when none is required; needsArray decides only the case
  // where none is held.
  return signature_.isValid() && controller_ && controller_->isValid() && (array_ ? array_->isValid() : !needsArray);
}

std::string ArrayServiceSubjects::subjectText() const {
  if (array_)
    return textOf(array_->context());
  return controller_ ? textOf(controller_->context()) : std::string();
}

std::uint64_t capacity(const QPhysicalDrive &drive) { return AutoConfigurator::driveSize(drive); }

std::uint64_t smallestDataDrive(QArray &array) {
  // Starting from the largest 32-bit value makes an empty array answer NoDataDrive; data drives of
  // 1000, 800 and 900 blocks answer 800.
  std::uint64_t smallest = NoDataDrive;
  for (QPhysicalDrive &drive : array.physicalDrives())
    smallest = std::min(smallest, capacity(drive));
  return smallest;
}

std::string textOf(const ContextCapsule *context) { return TypeConversion::focusText(context); }
std::string textOf(const QPhysicalDrive &drive) { return textOf(drive.getPath().get()); }

QPhysicalDrive *namedDrive(QScsiController &controller, const std::string &focusText) {
  const Glue::Focus focus(focusText);
  if (!focus.hasPhysicalDriveId())
    return nullptr;
  const std::int32_t id = focus.physicalDriveId();
  // Checked before the cast below, which would otherwise turn 65536 into drive 0.
  if (id < 0 || id >= QContainer<QPhysicalDrive>::capacity())
    return nullptr;
  return controller.physicalDrives().get(static_cast<std::uint16_t>(id));
}

namespace {
// Stores a copy of the controller's drive in one of the array's containers.
void putCopy(QScsiController &controller, QContainer<QPhysicalDrive> &into, std::uint16_t number) {
  if (const QPhysicalDrive *drive = std::as_const(controller.physicalDrives()).get(number))
    into.insert(*drive);
}
} // namespace

void insertDataDrive(QScsiController &controller, QArray &array, std::uint16_t number) {
  putCopy(controller, array.physicalDrives(), number);
}
void removeDataDrive(QArray &array, std::uint16_t number) { array.physicalDrives().removeAt(number); }
void addSpare(QScsiController &controller, QArray &array, std::uint16_t number) {
  putCopy(controller, array.spareDrives(), number);
}
void removeSpare(QArray &array, std::uint16_t number) { array.spareDrives().removeAt(number); }

void commonTail(QScsiController &controller, QArray &array) {
  // The drives it now holds take the array's path, as those it was built with.
  if (const ContextCapsule *context = array.context())
    array.setContext(*context);
  // Comes after the path is set and before the refresh, so the refresh works on the rebuilt array.
  array.rebuildConfiguration();
  sharedstorage::refreshController(controller);
}

} // namespace Service::ArrayRules
