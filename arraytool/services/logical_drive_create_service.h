// The logical-drive creation service (id 24): what a new logical drive of the focused array may be
// and what is planned for it, and the commands that change the plan in the working copy.
//
// The service keeps no plan of its own: every operation builds a fresh creation aspect over the
// focused drive (the one this service created last, else the focused one) or else over the
// focused array, reads or changes it and drops it again. Reads that describe or notify go through
// the service's own receivers; every set except LDRIVE_SIZE reports the aspect's faults through a
// filter into the request's receiver, then the plan is applied to the working copy.
//
// A focus that names no array, a RAID choice that names no level and a source volume that is not
// offered change nothing; reads then answer empty values.
#ifndef ZRV_ARRAYTOOL_SERVICES_LOGICAL_DRIVE_CREATE_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_LOGICAL_DRIVE_CREATE_SERVICE_H

#include "base/vocabulary.h"
#include "model/commands/reference_count.h"
#include "services/service_base.h"
#include "services/service_error_receiver.h"
#include "services/service_receivers.h"

#include <cstdint>
#include <memory>
#include <optional>

class CreateLogicalDriveAspect;
class LogicalDriveContext;
class QArray;
class QLogicalDrive;
class QScsiController;
class Raid;

namespace Service {

class LogicalDriveCreateService {
public:
  // Key ids.
  static constexpr int RAID_CHOICES = KeyId::RAID_CHOICES, QUENDAL_CHOICES = KeyId::QUENDAL_CHOICES,
                       LDRIVE_CACHE_CHOICES = KeyId::LDRIVE_CACHE_CHOICES,
                       RAID_CHOICES_WITH_MAX_DRIVES = KeyId::RAID_CHOICES_WITH_MAX_DRIVES,
                       LDRIVE_VOLUME_ROLE_CHOICES = KeyId::LDRIVE_VOLUME_ROLE_CHOICES, RAID = KeyId::RAID,
                       IS_QUENDAL = KeyId::IS_QUENDAL, LDRIVE_CACHE = KeyId::LDRIVE_CACHE,
                       IS_LDRIVE_LIMIT_REACHED = KeyId::IS_LDRIVE_LIMIT_REACHED, IS_RESOURCE_VOLUME_POSSIBLE = 130,
                       LDRIVE_VOLUME_ROLE = KeyId::LDRIVE_VOLUME_ROLE, STRIPE_CHOICES = KeyId::STRIPE_CHOICES,
                       LDRIVE_SIZE_CHOICES = KeyId::LDRIVE_SIZE_CHOICES,
                       LDRIVE_ADVANCED_ALL_STRIPES = KeyId::LDRIVE_ADVANCED_ALL_STRIPES,
                       STRIPE = KeyId::STRIPE, LDRIVE_SIZE = KeyId::LDRIVE_SIZE,
                       LDRIVE_ADVANCED_SIZE_TABLE = KeyId::LDRIVE_ADVANCED_SIZE_TABLE,
                       LDRIVE_ADVANCED_DEFAULT_STRIPE_SIZE_TABLE = KeyId::LDRIVE_ADVANCED_DEFAULT_STRIPE_SIZE_TABLE,
                       SOURCE_VOLUME_CHOICES = KeyId::SOURCE_VOLUME_CHOICES,
                       SOURCE_VOLUME_NUMBER = KeyId::SOURCE_VOLUME_NUMBER;
  // Command ids.
  static constexpr int SET_RAID = CommandId::RAID, SET_STRIPE = CommandId::STRIPE,
                       SET_LDRIVE_SIZE = CommandId::LDRIVE_SIZE, SET_QUENDAL = CommandId::QUENDAL,
                       SET_LDRIVE_CACHE = CommandId::LDRIVE_CACHE,
                       SET_SOURCE_VOLUME = CommandId::SOURCE_VOLUME,
                       CREATE_LDRIVE = CommandId::CREATE_LDRIVE;
  // Choice ids this service answers besides the RAID levels.
  static constexpr Option::EnChoice DATA_VOLUME = Option::EnChoice(24), RESOURCE_VOLUME = Option::EnChoice(142);

  explicit LogicalDriveCreateService(ContextPtr context);
  ~LogicalDriveCreateService();
  LogicalDriveCreateService(const LogicalDriveCreateService &) = delete;
  LogicalDriveCreateService &operator=(const LogicalDriveCreateService &) = delete;
  bool isValid() const;

  ChoiceList raidChoices();
  ChoiceList quendalChoices();
  ChoiceList cacheChoices();
  ChoiceList raidChoicesWithMaxDrives();
  ChoiceList volumeRoleChoices();
  Option::EnChoice raid();
  Option::EnChoice isQuendal();
  Option::EnChoice cache();
  Option::EnChoice isLogicalDriveLimitReached();
  Option::EnChoice isResourceVolumePossible();
  Option::EnChoice volumeRole();
  NumberList stripeChoices();
  NumberList sizeChoices();
  NumberList allStripes();
  unsigned long long stripe();
  unsigned long long size();
  TextList sizeTable();
  TextList defaultStripeSizeTable();
  TextList sourceVolumeChoices();
  std::string sourceVolumeNumber();

  void setRaid(Option::EnChoice choice, JErrorReceiver &receiver);
  void setStripe(const unsigned long long &sectors, JErrorReceiver &receiver);
  void setSize(const unsigned long long &sectors, JErrorReceiver &receiver);
  void setQuendal(Option::EnChoice choice, JErrorReceiver &receiver);
  void setCache(Option::EnChoice choice, JErrorReceiver &receiver);
  void setSourceVolume(const std::string &text, JErrorReceiver &receiver);
  void createLogicalDrive(JErrorReceiver &receiver);

  // The number of the drive the last set call of this service added (0xFF before the first).
  std::uint8_t createdNumber() const { return created_; }

  static const ReadTable<LogicalDriveCreateService> *readTable();
  static const WriteTable<LogicalDriveCreateService> *writeTable();

  using Aspect = ReferenceCountHandle<CreateLogicalDriveAspect>;

private:
  Aspect acquire();
  // The two read forms on one aspect: describe into the service's capability receiver, and
  // register (and at once unregister) its parameter receiver; false without an aspect.
  bool read(bool describe, bool notify);
  bool described() { return read(true, false); }
  bool notified() { return read(false, true); }
  // The set sequence: aspect, filter (unless `filtered` is false), setter, apply.
  template <class F> void change(JErrorReceiver &receiver, bool filtered, FaultCodes exclude, F setter);
  // One table over every offered level: `entry` adds the entries of the level named `name`.
  template <class F> TextList table(F entry);

  CSignature signature_;
  ContextPtr context_;
  QScsiController *controller_ = nullptr;
  QArray *array_ = nullptr;
  LogicalDriveContext *driveContext_ = nullptr;
  std::unique_ptr<ServiceCapabilityReceiver> capability_;
  std::unique_ptr<ServiceParameterReceiver> parameters_;
  std::uint8_t created_ = 0xFF;
};

} // namespace Service

#endif
