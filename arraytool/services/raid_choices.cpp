/*
 * Turns a RAID choice into a level object and reads the RAID 0 stripe sizes from a controller's
 * table.
 */
#include "services/raid_choices.h"

#include "model/controller/scsi_controller.h"
#include "model/raid/raid.h"
#include "services/type_conversion.h"

#include <set>

namespace Service {

std::unique_ptr<Raid> raidLevelOf(Option::EnChoice choice) {
  const int code = TypeConversion::fromRaidChoice(choice);
  // Converting the code back catches a choice without its own code, which would otherwise create
  // some other level.
  if (TypeConversion::toRaidChoice(code) != choice)
    return nullptr;
  return std::unique_ptr<Raid>(createRaid(code));
}

NumberList raid0StripeSizes(QScsiController &controller) {
  constexpr int Raid0Code = 0;
  std::unique_ptr<ControllerRaidTable> table = controller.getRaidTable();
  if (!table || !table->supportsRaid(Raid0Code))
    return {};
  const std::set<std::uint16_t> sizes = table->getStripeSizes(Raid0Code);
  return NumberList(sizes.begin(), sizes.end());
}

} // namespace Service
