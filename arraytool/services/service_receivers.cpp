/*
 * Turns the model's RAID levels and number sets into the choice ids and lists services answer,
 * each setter replacing what an earlier call left.
 */
#include "services/service_receivers.h"

#include "model/raid/raid.h"
#include "services/type_conversion.h"

namespace Service {

void ServiceCapabilityReceiver::setRaidLevels(const std::vector<const Raid *> &levels) {
  raidChoices_.clear();
  for (const Raid *level : levels)
    if (level)
      raidChoices_.push_back(TypeConversion::toRaidChoice(level->getCode()));
}

void ServiceCapabilityReceiver::setSourceVolumes(const std::set<std::uint16_t> &volumes) {
  // The set hands its numbers over in ascending order without duplicates, widened to 64 bits.
  sourceVolumes_.assign(volumes.begin(), volumes.end());
}

Option::EnChoice ServiceCapabilityReceiver::stripeSelectable() const {
  return stripeSelectable_ == 1 ? Option::YES : Option::NO;
}

ChoiceList ServiceCapabilityReceiver::enableDisableOrNone(int flag) {
  // Exactly 1 offers the pair; with 0 the list still holds one entry.
  if (flag == 1)
    return {Option::ENABLE, Option::DISABLE};
  return {static_cast<Option::EnChoice>(87) /* NONE */};
}

// Gives raid() a defined answer, the choice of code 0, until setRaid runs.
ServiceParameterReceiver::ServiceParameterReceiver() : raid_(TypeConversion::toRaidChoice(0)) {}

void ServiceParameterReceiver::setRaid(const Raid &level) { raid_ = TypeConversion::toRaidChoice(level.getCode()); }

void ServiceParameterReceiver::setStripeSizes(const std::set<std::uint16_t> &sizes) {
  stripeSizes_.assign(sizes.begin(), sizes.end());
}

} // namespace Service
