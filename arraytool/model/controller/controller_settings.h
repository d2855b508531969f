// The settings of one controller: cache sizes in sectors (64-bit, saturated at 4,294,967,295),
// cache ratio, batteries, name, surface-scan delay and revision letter.
//
// A view a controller hands out (`QScsiController::settings`): it reads and writes the fields of
// that controller's own cache, whichever controller is current, and needs nothing else from the
// controller than its cache and its family. A controller without a cache reads zeros and writes
// nothing. What it asks the family (names supported, the default name, a revision letter, the
// ratio's rounding) the controller's family answers from that controller's own fields too.
#ifndef ZRV_ARRAYTOOL_MODEL_CONTROLLER_CONTROLLER_SETTINGS_H
#define ZRV_ARRAYTOOL_MODEL_CONTROLLER_CONTROLLER_SETTINGS_H

#include "model/commands/cache_ratio.h"
#include "model/commands/command_cache.h"
#include "families/abstract_controller.h"

#include <cstdint>

class ControllerSettings {
public:
  ControllerSettings(QCache *cache, QAbstractController &behaviour) : cache_(cache), behaviour_(&behaviour) {}

  const ControllerSettings &getReadCacheSectors(std::uint32_t &out) const;
  const ControllerSettings &getWriteCacheSectors(std::uint32_t &out) const;
  const ControllerSettings &getTotalCacheSectors(std::uint32_t &out) const;
  const ControllerSettings &getTotalMemorySectors(std::uint32_t &out) const;
  const ControllerSettings &getFreeCacheSectors(std::uint32_t &out) const;
  // The family's ratio of the read and write sizes; `ratio` stays as it is without a cache.
  const ControllerSettings &getCacheRatio(QCacheRatio &ratio) const;
  // Writes both percentages and both sizes (write rounded down, read up); nothing without a cache.
  void setCacheRatio(const QCacheRatio &ratio) const;
  // Every battery the count names, from the first accelerator position on, is charged.
  const ControllerSettings &areBatteriesCharged(bool &out) const;
  bool areBatteriesCharged() const;
  const ControllerSettings &supportsControllerName(bool &out) const;
  // The name set on the controller, else its family's default name; empty where names are not
  // supported.
  const ControllerSettings &getControllerName(STRING &out) const;
  void setControllerName(const STRING &name) const;
  // Seconds: the delay written and not yet sent, else the one in force.
  std::uint16_t getSurfaceScanDelay() const;
  void setSurfaceScanDelay(std::uint16_t seconds) const;
  const ControllerSettings &hasRevisionLetter(bool &out) const;
  const ControllerSettings &getRevisionLetter(std::uint8_t &out) const;
  // The dedicated transformation buffer, kilobytes.
  std::uint32_t getTransformationBufferKb() const;

private:
  std::uint32_t sizeInSectors(std::uint64_t units) const;

  QCache *cache_;
  QAbstractController *behaviour_;
};

#endif
