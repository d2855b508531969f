// The automatic configuration service (id 11, read and write): the four options of the controller
// image's automatic configurator (policy, migration, highest RAID level, spare) with the choices
// the configurator offers for them. Each command comes with a choice (set the option) or without
// a value (reset it to the configurator's default); after either the configurator applies the
// plan of the options in force to the image's working copy. The options live in the image's
// configurator, so they last as long as the image keeps it.
//
// A policy change resets the migration option to its default; a new highest RAID level sets the
// spare option to whether a spare is possible for that level. The service reports no errors.
#ifndef ZRV_ARRAYTOOL_SERVICES_AUTO_CONFIGURATION_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_AUTO_CONFIGURATION_SERVICE_H

#include "base/vocabulary.h"
#include "services/service_base.h"

#include <string>

class AutoConfigurator;
class QScsiController;

namespace Service {

class AutoConfigurationService {
public:
  // Key ids.
  static constexpr int FOCUS = KeyId::FOCUS,
                       AUTO_CONFIG_MIGRATION_CHOICES = KeyId::AUTO_CONFIG_MIGRATION_CHOICES,
                       AUTO_CONFIG_MIGRATION_OPTION = KeyId::AUTO_CONFIG_MIGRATION_OPTION,
                       AUTO_CONFIG_POLICY = KeyId::AUTO_CONFIG_POLICY,
                       AUTO_CONFIG_POLICY_CHOICES = KeyId::AUTO_CONFIG_POLICY_CHOICES,
                       AUTO_CONFIG_SPARE_CHOICES = KeyId::AUTO_CONFIG_SPARE_CHOICES,
                       AUTO_CONFIG_MAX_RAID_CHOICES = KeyId::AUTO_CONFIG_MAX_RAID_CHOICES,
                       AUTO_CONFIG_MAX_RAID = KeyId::AUTO_CONFIG_MAX_RAID,
                       AUTO_CONFIG_SPARE = KeyId::AUTO_CONFIG_SPARE;
  // Command ids.
  static constexpr int SET_POLICY = CommandId::AUTO_CONFIG_POLICY,
                       SET_MIGRATION_OPTION = CommandId::AUTO_CONFIG_MIGRATION_OPTION,
                       SET_MAX_RAID = CommandId::AUTO_CONFIG_MAX_RAID,
                       SET_SPARE = CommandId::AUTO_CONFIG_SPARE;

  // Takes the controller and the configurator of the context's image (none without an image).
  explicit AutoConfigurationService(ContextPtr context);
  ~AutoConfigurationService();
  bool isValid() const;

  std::string focus();
  Option::EnChoice policy();
  ChoiceList policyChoices();
  Option::EnChoice migrationOption();
  ChoiceList migrationChoices();
  Option::EnChoice maxRaid();
  ChoiceList maxRaidChoices();
  Option::EnChoice spare();
  // One choice, not a list: YES when a spare is possible for the highest RAID level in force.
  Option::EnChoice spareChoices();

  void setPolicy(Option::EnChoice choice, JErrorReceiver &receiver);
  void resetPolicy(JErrorReceiver &receiver);
  void setMigrationOption(Option::EnChoice choice, JErrorReceiver &receiver);
  void resetMigrationOption(JErrorReceiver &receiver);
  void setMaxRaid(Option::EnChoice choice, JErrorReceiver &receiver);
  void resetMaxRaid(JErrorReceiver &receiver);
  void setSpare(Option::EnChoice choice, JErrorReceiver &receiver);
  void resetSpare(JErrorReceiver &receiver);

  static const ReadTable<AutoConfigurationService> *readTable();
  static const WriteTable<AutoConfigurationService> *writeTable();

private:
  // Runs the change, then lets the configurator apply its plan.
  template <class F> void change(F f);

  CSignature signature_;
  QScsiController *controller_ = nullptr;
  AutoConfigurator *configurator_ = nullptr;
};

} // namespace Service

#endif
