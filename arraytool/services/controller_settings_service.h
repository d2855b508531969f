// The controller settings service (id 15, read and write): the cache ratio, the rebuild and expand
// priorities, the surface-scan delay, the controller's name and the per-logical-drive accelerator
// cache switch of the focused controller, as the image's working copy holds them. Nothing is sent
// to the controller here; the image's commit does that.
//
// Priorities have a table of their own: a stored 64 reads MEDIUM, 118 or 128 HIGH, any other byte
// LOW; HIGH writes 118, MEDIUM 64 and any other choice 0. The cache-ratio choices offer the
// family's ratios only while some logical drive uses the accelerator cache; otherwise the current
// ratio alone. CLEAR removes every array with its logical drives, zeroes both priorities and
// resets the cache ratio, then refreshes the controller. A surface-scan delay outside 1-30 seconds
// (the range the page offers) changes nothing.
//
// Every operation but FOCUS makes the controller current for its work and the previously current
// controller current again afterwards. A context without a controller answers empty values and
// changes nothing. The service reports no errors.
#ifndef ZRV_ARRAYTOOL_SERVICES_CONTROLLER_SETTINGS_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_CONTROLLER_SETTINGS_SERVICE_H

#include "base/vocabulary.h"
#include "services/service_base.h"

#include <cstdint>
#include <string>

class QScsiController;

namespace Service {

class ControllerSettingsService {
public:
  // Key ids.
  static constexpr int EXPAND_PRIORITY_CHOICES = KeyId::EXPAND_PRIORITY_CHOICES,
                       REBUILD_PRIORITY_CHOICES = KeyId::REBUILD_PRIORITY_CHOICES,
                       EXPAND_PRIORITY = KeyId::EXPAND_PRIORITY,
                       HAS_DATA_LOSS = KeyId::HAS_DATA_LOSS,
                       HAS_ZUZO_SECTORS = KeyId::HAS_DRAVEL_SECTORS,
                       HAS_VALID_PARTITION = KeyId::HAS_VALID_PARTITION,
                       REBUILD_PRIORITY = KeyId::REBUILD_PRIORITY,
                       CACHE_RATIO_CHOICES = KeyId::CACHE_RATIO_CHOICES,
                       CACHE_RATIO = KeyId::CACHE_RATIO,
                       LDRIVE_CACHE_CHOICES = KeyId::LDRIVE_CACHE_CHOICES,
                       LDRIVE_CACHE_ENABLED_CHOICES = KeyId::LDRIVE_CACHE_ENABLED_CHOICES, BOXNAME = KeyId::BOXNAME,
                       FOCUS = KeyId::FOCUS, MAX_BOXNAME_LEN = KeyId::MAX_BOXNAME_LEN,
                       SURFACE_SCAN_DELAY = KeyId::SURFACE_SCAN_DELAY,
                       SURFACE_SCAN_DELAY_MIN = KeyId::SURFACE_SCAN_DELAY_MIN,
                       SURFACE_SCAN_DELAY_MAX = KeyId::SURFACE_SCAN_DELAY_MAX;
  // Command ids.
  static constexpr int CLEAR = CommandId::CLEAR,
                       EXPAND_PRIORITY_COMMAND = CommandId::EXPAND_PRIORITY,
                       REBUILD_PRIORITY_COMMAND = CommandId::REBUILD_PRIORITY,
                       CACHE_RATIO_COMMAND = CommandId::CACHE_RATIO,
                       BOXNAME_COMMAND = CommandId::BOXNAME,
                       DISABLE_LDRIVE_CACHE = CommandId::DISABLE_LDRIVE_CACHE,
                       ENABLE_LDRIVE_CACHE = CommandId::ENABLE_LDRIVE_CACHE,
                       SURFACE_SCAN_SET_DELAY = CommandId::SURFACE_SCAN_SET_DELAY;
  // The delays the page offers, in seconds.
  static constexpr std::uint16_t MinimumSurfaceScanDelay = 1, MaximumSurfaceScanDelay = 30;
  // The width a box name is cut to before it is stored.
  static constexpr int BoxNameWidth = 32;

  // The service's own priority table.
  static Option::EnChoice toPriorityChoice(std::uint8_t stored);
  static std::uint8_t fromPriorityChoice(Option::EnChoice choice);

  explicit ControllerSettingsService(ContextPtr context);
  ~ControllerSettingsService();
  bool isValid() const;

  ChoiceList rebuildPriorityChoices();
  ChoiceList expandPriorityChoices();
  Option::EnChoice rebuildPriority();
  Option::EnChoice expandPriority();
  Option::EnChoice hasDataLoss();
  Option::EnChoice hasValidPartition();
  Option::EnChoice hasZuzoSectors();
  PercentList cacheRatioChoices();
  Unit::Percent cacheRatio();
  TextList logicalDriveCacheChoices();
  TextList logicalDriveCacheEnabledChoices();
  std::string maxBoxNameLength();
  std::string boxName();
  std::string focus();
  std::string surfaceScanDelay();
  std::string surfaceScanDelayMinimum();
  std::string surfaceScanDelayMaximum();

  void clear(JErrorReceiver &receiver);
  void setRebuildPriority(Option::EnChoice choice, JErrorReceiver &receiver);
  void setExpandPriority(Option::EnChoice choice, JErrorReceiver &receiver);
  void setCacheRatio(Unit::Percent ratio, JErrorReceiver &receiver);
  void setBoxName(const std::string &name, JErrorReceiver &receiver);
  void enableLogicalDriveCache(const std::string &focusText, JErrorReceiver &receiver);
  void disableLogicalDriveCache(const std::string &focusText, JErrorReceiver &receiver);
  void setSurfaceScanDelay(const std::string &text, JErrorReceiver &receiver);

  static const ReadTable<ControllerSettingsService> *readTable();
  static const WriteTable<ControllerSettingsService> *writeTable();

private:
  void setLogicalDriveCache(const std::string &focusText, bool on);

  CSignature signature_;
  ContextPtr context_;
  QScsiController *controller_ = nullptr;
};

} // namespace Service

#endif
