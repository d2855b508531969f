// Status-change traps of the fibre-array agent.
//
// Every watched status has a current value (set by the refresh) and the last value a check saw (0
// at creation). A check sends its trap when the two differ and either the last value is not 0 or
// the current one is above the trap's first-sighting threshold; then last takes current. Each
// trap carries a trap object: a registry object file written into the agent's directory (outside
// the object queue) whose items become the trap's variable bindings.
#ifndef ZRV_AGENTS_FIBREARRAY_FCA_TRAPS_H
#define ZRV_AGENTS_FIBREARRAY_FCA_TRAPS_H

#include <cstdint>

struct FcaList;
struct FcaBox;

namespace fca {


// The check of one watched status: true when the trap is due; `last` takes `current` either way.
bool trapDue(uint8_t current, uint8_t &last, uint8_t threshold);

// The text of an RSO status (8025), empty for a value without one.
const char *rsoStatusText(int status);

// The three groups run by fca_check_traps (fca_hooks.h), in this order: the fibre-array group, the
// tape group, the storage-system group (so the storage-system group runs twice in one poll).
//
// The fibre-array group: host controllers (16021, never sent), array controllers (16020, 16014),
// accelerators (16017, 16018, 16019), logical drives (16022), physical drives (16016), spares
// (16002), then the storage-system group, then the backplanes (8022-8024, written as not sent).
void checkFibreTraps(FcaList &list);
// The tape group (fca_tape.cpp): 16023, 16024 and 16025 of every tape drive.
void checkTapeTraps(FcaList &list);
// The storage-system group of every box: power supplies (8021, then 8018), fan (8020),
// temperature sensors (8019), RSO (8025).
void checkStorageSystemTraps(FcaList &list);
void checkStorageSystemTraps(FcaBox &box);

// The traps that are never sent end here: 16014 and 16021 quietly, 8022-8024 with "Trap 0x%x not
// sent \n", any number without a trap object with "Trap %d not sent \n". True when `trap` is sent.
bool trapIsSent(int trap);

// Trap objects are numbered per class from 0 for the life of the process; this starts every class
// at 0 again, as a new process would (tests, each in a registry directory of its own).
void resetTrapObjectNumbers();

} // namespace fca

#endif
