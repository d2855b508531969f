// Fibre switches of the fibre-array agent (fca_switch.cpp): their placement, checked case by case.
// Finding, refreshing and writing are the hooks of fca_hooks.h.
#ifndef ZRV_AGENTS_FIBREARRAY_FCA_SWITCH_H
#define ZRV_AGENTS_FIBREARRAY_FCA_SWITCH_H

#include "fca_list.h"
#include "fca_objects.h"

#include <string>

namespace fca {

extern const FcaClass kSwitchClass;

// Where a switch sits: inside the storage system whose world-wide name equals the switch's node
// name with its sixteenth digit replaced by "0" (location 2, that box's index, slot from the last
// digit v: 255 when bit 2 is clear, else 2 when bit 3 is set, else 1), or stand-alone (1, -1, 255).
struct SwitchPlacement {
  int32_t location = 1, chassis_index = -1, chassis_slot = 255;
};
SwitchPlacement switchPlacement(const FcaList &list, const std::string &nodeName);

} // namespace fca

#endif
