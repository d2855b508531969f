/*
 * Produces the context a service is built over, by cloning, by resolving a focus or by starting
 * afresh. When a focus is resolved, its visit calls the converter's setters, each of which stores
 * the object it finds in a shared path, and a copy of that path is returned. The array has to be
 * set before the drives, because their lookups depend on it.
 */
#include "services/context_converters.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/discovery/discovery_engine.h"
#include "model/drives/physical_drive.h"
#include "services/image_source.h"

namespace Service {

ContextPtr imageCopyContext(const ContextCapsule &factoryContext, const Glue::Focus &) {
  return ContextPtr(factoryContext.clone());
}

ContextPtr focusPathContext(const ContextCapsule &factoryContext, const Glue::Focus &focus) {
  KeyToPathContextConverter converter(factoryContext);
  focus.visit(converter);
  return converter.result();
}

ContextPtr discoveryContext(const ContextCapsule &, const Glue::Focus &) { return std::make_unique<DiscoveryContext>(); }

} // namespace Service

// With a source of another type the cast yields null and the path keeps no controller, so the
// setters below store nothing.
KeyToPathContextConverter::KeyToPathContextConverter(const ContextCapsule &source) {
  if (const auto *image = dynamic_cast<const Service::ImageControllerSource *>(&source))
    context_.setController(image->workingController());
}

bool KeyToPathContextConverter::setArrayId(std::int32_t id) {
  QScsiController *controller = context_.controller();
  // The cast keeps the low 16 bits: 65537 is looked up as 1 and -1 as 65535.
  const auto label = static_cast<std::uint16_t>(id);
  if (controller && controller->arrays().hasLabel(label))
    context_.setArray(controller->arrays().get(label));
  // The result is true whether or not an array was found; a miss shows only as an empty part of
  // the path.
  return true;
}

bool KeyToPathContextConverter::setLogicalDriveId(std::int32_t id) {
  QArray *array = context_.array();
  const auto label = static_cast<std::uint16_t>(id);
  if (array && array->logicalDrives().hasLabel(label))
    context_.setLogicalDrive(array->logicalDrives().get(label));
  return true;
}

bool KeyToPathContextConverter::setPhysicalDriveId(std::int32_t id) {
  QScsiController *controller = context_.controller();
  const auto label = static_cast<std::uint16_t>(id);
  QArray *array = context_.array();
  // Without an array in the path, the number is looked up among all the controller's drives.
  if (!array) {
    if (controller)
      context_.setPhysicalDrive(controller->physicalDrives().get(label));
    return true;
  }
  if (array->physicalDrives().hasLabel(label)) {
    context_.setPhysicalDrive(array->physicalDrives().get(label));
    return true;
  }
  // Members were tried first; a spare is reached only when no member has this label.
  if (array->hasSpares())
    for (QPhysicalDrive &spare : array->spareDrives())
      if (spare.getNumber() == label) {
        // The loop variable is a reference, so this is the address of the array's own drive, not
        // of a temporary copy.
        context_.setPhysicalDrive(&spare);
        break;
      }
  return true;
}

bool KeyToPathContextConverter::setTapeId(std::int32_t id) {
  QScsiController *controller = context_.controller();
  if (!controller)
    return true;
  const auto number = static_cast<std::uint16_t>(id);
  // The controller hands its tape and switch lists out read-only; the path names its own objects.
  for (auto it = controller->getTapeDevicesBegin(); it != controller->getTapeDevicesEnd(); ++it)
    if (it->getId() == number) {
      context_.setTapeDevice(const_cast<QTapeDevice *>(&*it));
      break;
    }
  return true;
}

bool KeyToPathContextConverter::setSwitchId(std::int32_t id) {
  QScsiController *controller = context_.controller();
  if (!controller)
    return true;
  const auto number = static_cast<std::uint16_t>(id);
  // A linear search by id in which the first match wins; without a match the path's switch stays
  // as it was.
  for (auto it = controller->getSwitchesBegin(); it != controller->getSwitchesEnd(); ++it)
    if (it->getId() == number) {
      context_.setSwitch(const_cast<Switch *>(&*it));
      break;
    }
  return true;
}

std::unique_ptr<OnePathContext> KeyToPathContextConverter::result() const {
  // The caller owns the clone, which outlives the converter that `focusPathContext` keeps on its
  // stack.
  return std::unique_ptr<OnePathContext>(context_.clone());
}
