// Controller events of the fibre-array agent: drained on every poll to learn whether the storage
// configuration changed (the poll then rebuilds the FcaList).
#ifndef ZRV_AGENTS_FIBREARRAY_FCA_EVENTS_H
#define ZRV_AGENTS_FIBREARRAY_FCA_EVENTS_H

#include "event_queue.h"

namespace fca {

// True when the event means a configuration change: class 5 code 3; class 1; class 6; class 0
// code 1 detail 0; class 5 code 0 detail 0 with byte 12 equal to 2, byte 13 equal to 2 or 12, or
// bytes 12 and 13 equal.
bool eventChangesConfig(const controller_event &event);

// The drain itself is fca_drain_events (fca_hooks.h): every path of every host controller, a zrvfc
// path by the notify-on-event command, any other from the event queue (type 0x4001, without
// waiting); "Can't get message queue \n" and -1 when there is no queue.

} // namespace fca

#endif
