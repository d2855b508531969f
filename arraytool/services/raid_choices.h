// What the logical-drive services share about RAID levels: the level a RAID choice names (none for
// a choice that names no level, which then changes nothing) and the stripe sizes the controller's
// RAID table lists for RAID 0.
#ifndef ZRV_ARRAYTOOL_SERVICES_RAID_CHOICES_H
#define ZRV_ARRAYTOOL_SERVICES_RAID_CHOICES_H

#include "services/service_values.h"

#include <memory>

class QScsiController;
class Raid;

namespace Service {

std::unique_ptr<Raid> raidLevelOf(Option::EnChoice choice);

// In table order, read with the controller current; empty when the table lacks RAID 0.
NumberList raid0StripeSizes(QScsiController &controller);

} // namespace Service

#endif
