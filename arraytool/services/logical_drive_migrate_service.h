// The logical-drive migration service (id 28): the RAID levels and stripe sizes the focused
// logical drive may migrate to, and the migration in the working copy.
//
// Every operation builds a fresh migration aspect over the drive and drops it again. The lists
// and tables are empty when the drive's migration check fails. A (level, stripe size) trial runs
// once while the drive's array stays as it was: its answer cannot differ, so the reads of one page
// share it; the service's own commands forget the answers. The fields a migration
// cannot change answer empty lists. A RAID choice that names no level, and a target the rules
// refuse, change nothing.
#ifndef ZRV_ARRAYTOOL_SERVICES_LOGICAL_DRIVE_MIGRATE_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_LOGICAL_DRIVE_MIGRATE_SERVICE_H

#include "base/vocabulary.h"
#include "services/service_base.h"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QLogicalDrive;
class QScsiController;

namespace Service {

class MigrationTrials;

class LogicalDriveMigrateService {
public:
  // Key ids.
  static constexpr int FOCUS = KeyId::FOCUS, RAID = KeyId::RAID, RAID_CHOICES = KeyId::RAID_CHOICES,
                       STRIPE = KeyId::STRIPE, STRIPE_CHOICES = KeyId::STRIPE_CHOICES,
                       LDRIVE_SIZE = KeyId::LDRIVE_SIZE,
                       LDRIVE_SIZE_CHOICES = KeyId::LDRIVE_SIZE_CHOICES,
                       LDRIVE_CACHE = KeyId::LDRIVE_CACHE,
                       LDRIVE_CACHE_CHOICES = KeyId::LDRIVE_CACHE_CHOICES,
                       IS_QUENDAL = KeyId::IS_QUENDAL, QUENDAL_CHOICES = KeyId::QUENDAL_CHOICES,
                       LDRIVE_ADVANCED_ALL_STRIPES = KeyId::LDRIVE_ADVANCED_ALL_STRIPES,
                       LDRIVE_ADVANCED_DEFAULT_STRIPE_SIZE_TABLE = KeyId::LDRIVE_ADVANCED_DEFAULT_STRIPE_SIZE_TABLE,
                       LDRIVE_ADVANCED_STRIPE_TABLE = KeyId::LDRIVE_ADVANCED_STRIPE_TABLE;
  // Command ids.
  static constexpr int SET_RAID = CommandId::RAID, SET_STRIPE = CommandId::STRIPE;

  explicit LogicalDriveMigrateService(ContextPtr context);
  ~LogicalDriveMigrateService();
  LogicalDriveMigrateService(const LogicalDriveMigrateService &) = delete;
  LogicalDriveMigrateService &operator=(const LogicalDriveMigrateService &) = delete;
  bool isValid() const;

  std::string focus();
  Option::EnChoice raid();
  ChoiceList raidChoices();
  unsigned long long stripe();
  NumberList stripeChoices();
  unsigned long long size();
  NumberList sizeChoices() { return {}; }
  Option::EnChoice cache();
  ChoiceList cacheChoices() { return {}; }
  Option::EnChoice isQuendal() { return Option::NO; }
  ChoiceList quendalChoices() { return {}; }
  NumberList allStripes();
  TextList defaultStripeSizeTable();
  TextList stripeTable();

  void setRaid(Option::EnChoice choice, JErrorReceiver &receiver);
  void setStripe(const unsigned long long &sectors, JErrorReceiver &receiver);

  static const ReadTable<LogicalDriveMigrateService> *readTable();
  static const WriteTable<LogicalDriveMigrateService> *writeTable();

  // The answers of migration trials by (level code, stripe size).
  using TrialAnswers = std::map<std::pair<std::int32_t, std::uint16_t>, bool>;

private:
  std::optional<MigrationTrials> openTrials();

  CSignature signature_;
  ContextPtr context_;
  QScsiController *controller_ = nullptr;
  QLogicalDrive *drive_ = nullptr;
  std::vector<std::uint32_t> trialState_;
  TrialAnswers trialAnswers_;
};

} // namespace Service

#endif
