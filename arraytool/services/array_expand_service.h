// The array expansion service (id 6, read and write): adds physical drives to the focused array,
// tells which added drives may be dropped again, whether the array's RAID 1+0 logical drives must
// change level and to which levels they may migrate, checks the expansion when the user is done
// and carries out the chosen migration on the working copy.
//
// What-if questions run on scratch copies of the controller; the working copy changes only on the
// commands. The droppable drives and the migration choices are worked out once per state of the
// array's drives and reused by the reads and `END_ADD_PDRIVE` of the same service. Without an
// array the reads answer empty values and the commands change nothing.
#ifndef ZRV_ARRAYTOOL_SERVICES_ARRAY_EXPAND_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_ARRAY_EXPAND_SERVICE_H

#include "base/vocabulary.h"
#include "services/array_drive_rules.h"
#include "services/service_base.h"

#include <cstdint>
#include <optional>
#include <vector>

class QArray;
class QScsiController;

namespace Service {

class ArrayExpandService : private ArrayRules::ArrayServiceSubjects {
public:
  // Key ids.
  static constexpr int FOCUS = KeyId::FOCUS, PDRIVE_ADD_CHOICES = KeyId::PDRIVE_ADD_CHOICES,
                       PDRIVE_DROP_CHOICES = KeyId::PDRIVE_DROP_CHOICES,
                       ARRAY_MIGRATION_CHOICES = KeyId::ARRAY_MIGRATION_CHOICES,
                       ARRAY_MIGRATION_OPTION_KEY = KeyId::ARRAY_MIGRATION_OPTION,
                       IS_EVEN_PDRIVES_REQUIRED = KeyId::IS_EVEN_PDRIVES_REQUIRED,
                       IS_MIGRATION_REQUIRED = 126;
  // Command ids.
  static constexpr int ADD_PDRIVE = CommandId::ADD_PDRIVE, DROP_PDRIVE = CommandId::DROP_PDRIVE,
                       END_ADD_PDRIVE = CommandId::END_ADD_PDRIVE,
                       ARRAY_MIGRATION_OPTION = CommandId::ARRAY_MIGRATION_OPTION;
  // The faults that block an expansion, in the order they are selected (1052 only while no
  // migration is possible).
  static constexpr std::int32_t BlockingCodes[] = {1100, 1050, 1051, 1065, 1066, 1075};
  static constexpr std::int32_t Raid1Impossible = 1052;

  explicit ArrayExpandService(ContextPtr context) : ArrayServiceSubjects(std::move(context)) {}
  bool isValid() const { return holdsValid(true); }

  std::string focus();
  // Unassigned drives that have not failed and fit the array.
  TextList addChoices();
  TextList dropChoices();
  // At most RAIDZPR, then RAID5.
  ChoiceList migrationChoices();
  Option::EnChoice migrationOption();
  Option::EnChoice isEvenDrivesRequired();
  Option::EnChoice isMigrationRequired();

  void addDrive(const std::string &drive, JErrorReceiver &receiver);
  void dropDrive(const std::string &drive, JErrorReceiver &receiver);
  // Reports the first blocking fault of the array, converted with its focus; changes nothing.
  void endAddDrives(JErrorReceiver &receiver);
  // Gives the array's RAID 1+0 logical drives the chosen level (a choice naming no level changes
  // nothing) with its default stripe size, marked for transformation.
  void migrate(Option::EnChoice level, JErrorReceiver &receiver);

  // The data drives that may be dropped, by number: those on which no configured logical drive of
  // the array stands (every one when none is configured).
  const std::vector<std::uint16_t> &droppableDrives();

  static const ReadTable<ArrayExpandService> *readTable();
  static const WriteTable<ArrayExpandService> *writeTable();

private:
  // The array's data drives and logical drives as numbers: the state the remembered answers
  // belong to.
  std::vector<std::uint16_t> driveState() const;
  void forgetAnswers();
  // Removes (or inserts) each numbered drive, each followed by the common tail.
  void removeEach(QScsiController &controller, QArray &array, const std::vector<std::uint16_t> &numbers);
  void insertEach(QScsiController &controller, QArray &array, const std::vector<std::uint16_t> &numbers);

  std::vector<std::uint16_t> answersState_;
  std::optional<std::vector<std::uint16_t>> droppable_;
  std::optional<ChoiceList> migrationChoices_;
};

} // namespace Service

#endif
