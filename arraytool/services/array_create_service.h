// The array creation service (id 4, read and write): makes a new empty array in the working copy
// of the focused controller, offers the drives that may become its data drives or spares, and adds
// and removes them. It keeps no plan of its own: every change lives in the model, so a service
// built later on the same focus sees it.
//
// Every operation makes the service's controller current and restores the previous one. Reads
// that need an array answer empty values without one; commands that need an array, or that name
// no drive of the controller, change nothing. No operation reports an error.
#ifndef ZRV_ARRAYTOOL_SERVICES_ARRAY_CREATE_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_ARRAY_CREATE_SERVICE_H

#include "base/vocabulary.h"
#include "services/array_drive_rules.h"
#include "services/service_base.h"

class QArray;
class QScsiController;

namespace Service {

class ArrayCreateService : private ArrayRules::ArrayServiceSubjects {
public:
  // Key ids.
  static constexpr int FOCUS = KeyId::FOCUS, PDRIVE_ADD_CHOICES = KeyId::PDRIVE_ADD_CHOICES,
                       PDRIVE_DROP_CHOICES = KeyId::PDRIVE_DROP_CHOICES,
                       SPARE_ADD_CHOICES = KeyId::SPARE_ADD_CHOICES,
                       SPARE_DROP_CHOICES = KeyId::SPARE_DROP_CHOICES,
                       IS_SPARE_POSSIBLE = KeyId::IS_SPARE_POSSIBLE;
  // Command ids.
  static constexpr int CREATE_ARRAY = CommandId::CREATE_ARRAY, CLEAR_ARRAY = CommandId::CLEAR_ARRAY,
                       DROP_ALL_SPARES = CommandId::DROP_ALL_SPARES,
                       ADD_PDRIVE = CommandId::ADD_PDRIVE, DROP_PDRIVE = CommandId::DROP_PDRIVE,
                       ADD_SPARE = CommandId::ADD_SPARE, DROP_SPARE = CommandId::DROP_SPARE;

  explicit ArrayCreateService(ContextPtr context) : ArrayServiceSubjects(std::move(context)) {}
  bool isValid() const { return holdsValid(false); }

  // The array's focus text when one is held, else the controller's.
  std::string focus() { return subjectText(); }
  // Unassigned drives that have not failed, in drive-number order.
  TextList addChoices();
  TextList dropChoices();
  // Drives that may become spares: none while the array has fewer than two data drives or a
  // failed one; else every drive, not yet a spare here and not failed, that fits the array and
  // is unassigned or a spare (of another array).
  TextList spareAddChoices();
  TextList spareDropChoices();
  Option::EnChoice isSparePossible();

  void createArray(JErrorReceiver &receiver);
  void clearArray(JErrorReceiver &receiver);
  void dropAllSpares(JErrorReceiver &receiver);
  void addDrive(const std::string &drive, JErrorReceiver &receiver);
  // Removes the data drive, then the spares that no longer fit the array.
  void dropDrive(const std::string &drive, JErrorReceiver &receiver);
  void addSpare(const std::string &drive, JErrorReceiver &receiver);
  void dropSpare(const std::string &drive, JErrorReceiver &receiver);

  QArray *array() const { return array_; }

  static const ReadTable<ArrayCreateService> *readTable();
  static const WriteTable<ArrayCreateService> *writeTable();

private:
  // Runs a change of the held array with the controller current, then the common tail.
  template <class F> void change(F edit);
};

} // namespace Service

#endif
