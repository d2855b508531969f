// zmaarrayd's object routines and the state they share with its poll: the class counters, the
// per-slot memory of the last poll, change-only writing and the blink list.
#ifndef ZRV_AGENTS_ARRAYCTL_ARRAY_AGENT_H
#define ZRV_AGENTS_ARRAYCTL_ARRAY_AGENT_H

#include "array_model.h"

#include "registry_object.h"

#include <cstdint>
#include <string>

namespace zrv::arrayctl {

// Counters of each object class, 1 in the first poll, advanced at the end of each poll (9 at most,
// tapes 3): 1 resets or creates, 2 creates, from 3 on objects are updated and traps compared.
struct ClassCounters {
  uint8_t controller = 1, accelerator = 1, physical = 1, threshold = 1, logical = 1, box = 1, tape = 1;
  void advance();
};

// The per-slot memory of the last poll, one entry per controller number.
struct SlotMemory {
  int32_t role = 0;
  int32_t accelStatus = 0, badData = 0, battery = 0;
  uint8_t accelCondition = 255;
  uint8_t controllerCondition = 255;
  uint8_t boxCondition[4] = {255, 255, 255, 255};
};
extern SlotMemory slotMemory[256];

// Writes the object when its bytes differ from the copy last written (or when `force`).
void writeOnChange(obj *o, bool force = false);
// Forgets the copy last written of a path (its file was removed).
void forgetWritten(const std::string &path);

void controllerObject(ArrayCtlr &c, const ClassCounters &n);
void controllerPerformanceObject(ArrayCtlr &c);
void acceleratorObject(ArrayCtlr &c, const ClassCounters &n);
void storageBoxObject(ArrayCtlr &c, int bus, const ClassCounters &n);
void physicalDriveObjects(ArrayCtlr &c, PhysDrive &d, const ClassCounters &n);
void logicalDriveObjects(ArrayCtlr &c, LogDrive &l, const ClassCounters &n);
// Takes the removals of object files that others made in the registry directory since the last
// poll; a physical drive whose file was removed is written again.
void takeRegistryRemovals();
// Removes the objects of the drives and logical drives the last refresh dropped.
void removeDroppedObjects(ArrayCtlr &c);
// The tape drives of the controller's non-disk maps (sets its tape-present flag).
void tapeObjects(ArrayCtlr &c, const ClassCounters &n);

// Blinking: whether a blink set is running (the every-cycle refresh stays on), and the poll's
// sense of each controller's blink state.
bool blinkRunning();
void senseBlinks(ArrayCtlr &c);

extern std::vector<std::unique_ptr<ArrayCtlr>> controllers;

} // namespace zrv::arrayctl
#endif
