// The array deletion service (id 5, read and write): lists the controller's arrays by what their
// logical drives hold (configured on the controller, the data-loss mark, a partition table, ZUZO
// sectors) and deletes the focused array, or the one a focus text names, from the working copy.
//
// Every operation makes the service's controller current and restores the previous one. A
// deletion without an array, or with a text that names no array of the controller, changes
// nothing; nothing is reported.
#ifndef ZRV_ARRAYTOOL_SERVICES_ARRAY_DELETE_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_ARRAY_DELETE_SERVICE_H

#include "base/vocabulary.h"
#include "services/array_drive_rules.h"
#include "services/service_base.h"

class QArray;
class QLogicalDrive;
class QScsiController;

namespace Service {

class ArrayDeleteService : private ArrayRules::ArrayServiceSubjects {
public:
  // Key ids.
  static constexpr int FOCUS = KeyId::FOCUS, ARRAY_CONFIGURED_CHOICES = 10,
                       ARRAY_DATA_LOSS_CHOICES = KeyId::ARRAY_DATA_LOSS_CHOICES,
                       ARRAY_PARTITION_CHOICES = KeyId::ARRAY_PARTITION_CHOICES,
                       ARRAY_ZUZO_CHOICES = KeyId::ARRAY_DRAVEL_CHOICES;
  // Command id (bound with no value and with a text).
  static constexpr int DELETE_ARRAY = 26;

  explicit ArrayDeleteService(ContextPtr context) : ArrayServiceSubjects(std::move(context)) {}
  bool isValid() const { return holdsValid(false); }

  // The array's focus text when one is held, else the controller's.
  std::string focus() { return subjectText(); }
  // Focus texts of the arrays, in array-number order, with a logical drive that passes the test.
  TextList configuredChoices();
  TextList dataLossChoices();
  TextList partitionChoices();
  TextList zuzoChoices();

  void deleteArray(JErrorReceiver &receiver);
  void deleteNamedArray(const std::string &array, JErrorReceiver &receiver);

  QArray *array() const { return array_; }

  static const ReadTable<ArrayDeleteService> *readTable();
  static const WriteTable<ArrayDeleteService> *writeTable();

private:
  template <class Test> TextList arraysWith(Test test);
};

} // namespace Service

#endif
