/*
 * Turns a model error into entries that pair its code with the focus text of the object concerned.
 * The constructor tries physical drives, logical drives, arrays and then the controller, moving on
 * only while no entry exists, so the entries of one error are all of one kind and there is at
 * least one.
 */
#include "services/error_converter.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/drives/physical_drive.h"
#include "model/commands/error.h"

#include <memory>

namespace Service::TypeConversion {

// The visit is made on a clone, so the caller's const capsule stays untouched. Null gives the text
// of an empty focus.
std::string focusText(const ContextCapsule *context) {
  Glue::Focus focus;
  if (context) {
    std::unique_ptr<ContextCapsule> copy(context->clone());
    copy->visit(focus);
  }
  return focus.asText();
}

namespace {
std::string pathText(const std::unique_ptr<ContextCapsule> &context) { return focusText(context.get()); }
} // namespace

ErrorConverter::ErrorConverter(QScsiController &controller, const QError &error) {
  Glue::JError entry(error.code());
  // One entry is reused and a copy stored each time. Since a later stage runs only when nothing
  // was stored, no context from another stage lingers in it.
  auto append = [&](void (Glue::JError::*setter)(const std::string &), const std::string &text) {
    (entry.*setter)(text);
    entries_.push_back(entry);
  };

  QArray *namedArray = nullptr;
  if (error.hasArrays()) {
    // Only the first array the error names is used to place drives.
    const std::uint16_t first = *error.arrays().begin();
    if (controller.arrays().hasLabel(first))
      namedArray = controller.arrays().get(first);
  }
  for (std::uint16_t n : error.physicalDrives()) {
    QPhysicalDrive *drive = controller.physicalDrives().get(n);
    if (!drive)
      continue;
    std::string text = pathText(drive->getPath());
    if (namedArray) {
      // A path through the named array is preferred. If the error names array 1 and drive 7 is its
      // spare, the spare's path replaces the controller's.
      if (namedArray->physicalDrives().hasLabel(n)) {
        text = pathText(namedArray->physicalDrives().get(n)->getPath());
      } else {
        for (QPhysicalDrive &spare : namedArray->spareDrives())
          if (spare.getNumber() == n) {
            text = pathText(spare.getPath());
            break;
          }
      }
    }
    append(&Glue::JError::setPhysicalDriveContext, text);
  }

  if (entries_.empty())
    for (std::uint16_t m : error.logicalDrives())
      for (std::uint16_t k = 0; k < controller.arrays().capacity(); ++k) {
        // Labels may have gaps, so every position up to the capacity is tried. With arrays 0 and
        // 2, position 1 gives null and the search continues. The first array holding the drive
        // ends it.
        QArray *array = controller.arrays().hasLabel(k) ? controller.arrays().get(k) : nullptr;
        if (array && array->logicalDrives().hasLabel(m)) {
          append(&Glue::JError::setLogicalDriveContext, pathText(array->logicalDrives().get(m)->getContext()));
          break;
        }
      }

  if (entries_.empty())
    for (std::uint16_t k : error.arrays())
      if (controller.arrays().hasLabel(k))
        append(&Glue::JError::setArrayContext, focusText(controller.arrays().get(k)->context()));

  if (entries_.empty() && error.hasControllers())
    append(&Glue::JError::setControllerContext, focusText(controller.context()));

  // Even an error that matches no object keeps its code, with an empty context.
  if (entries_.empty())
    append(&Glue::JError::setControllerContext, std::string());
}

} // namespace Service::TypeConversion
