/*
 * Tells whether a context still names usable objects, and hands the ids of those objects to a
 * receiver. The parts defined here pass when they name nothing and otherwise ask the object they
 * point at, so an empty part never spoils the full context. The parts hold bare pointers, so a
 * named object must still exist when either question is asked.
 */
#include "drives/one_path_context.h"

#include "array.h"
#include "drives/physical_drive.h"
#include "controller/scsi_controller.h"
#include "drives/tape_device.h"
#include "switches/switch.h"

bool ArrayContext::isValid() const { return !array_ || array_->isValid(); }
bool LogicalDriveContext::isValid() const { return !drive_ || drive_->isValid(); }
// A named drive must be selectable: alive, with a valid cache, and not a spare in use elsewhere.
bool PhysicalDriveContext::isValid() const { return !drive_ || drive_->isSelectable(); }
bool TapeDeviceContext::isValid() const { return !tape_ || tape_->isValid(); }
bool SwitchContext::isValid() const { return !switch_ || switch_->isValid(); }

bool OnePathContext::isValid() const {
  return ContextCapsule::isValid() && SystemPropertyContext::isValid() && ScsiControllerContext::isValid() &&
         ArrayContext::isValid() && LogicalDriveContext::isValid() && PhysicalDriveContext::isValid() &&
         CacheContext::isValid() && TapeDeviceContext::isValid() && SwitchContext::isValid();
}

bool OnePathContext::visit(PathReceiver &receiver) const {
  if (QScsiController *c = controller())
    receiver.setControllerId(c->getKey());
  if (QArray *a = array())
    receiver.setArrayId(a->number());
  if (QLogicalDrive *d = getLogicalDrive())
    receiver.setLogicalDriveId(d->getNumber());
  if (QPhysicalDrive *p = getPhysicalDrive())
    receiver.setPhysicalDriveId(p->getNumber());
  if (QTapeDevice *t = getTapeDevice())
    receiver.setTapeId(t->getId());
  // Only the switch decides the result: a path without one returns false even though its other ids
  // have been delivered.
  if (Switch *s = getSwitch())
    return receiver.setSwitchId(s->getId());
  return false;
}
