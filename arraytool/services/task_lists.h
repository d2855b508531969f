// The object lists and task tests that the controller task service and the advanced task service
// share: arrays and logical drives of a controller that pass a capability test, as focus texts,
// and the per-array spare decisions. The caller makes the controller current.
#ifndef ZRV_ARRAYTOOL_SERVICES_TASK_LISTS_H
#define ZRV_ARRAYTOOL_SERVICES_TASK_LISTS_H

#include "services/service_values.h"

#include <functional>

class QArray;
class QLogicalDrive;
class QScsiController;

namespace Service::TaskLists {

// Choice ids of the task lists.
enum TaskChoice : std::int32_t {
  ADD_SPARE = 4,
  CLEAR_CONFIG = 16,
  CONTROLLER_SETTINGS = 18,
  CREATE_ARRAY = 19,
  CREATE_ARRAY_SM = 20,
  CREATE_LDRIVE = 21,
  CREATE_RESOURCE_VOLUME = 22,
  DELETE_ARRAY = 26,
  DELETE_LDRIVE = 27,
  DROP_SPARE = 30,
  EXPAND_ARRAY = 38,
  EXTEND_LDRIVE = 41,
  LB_CONFIGURED = 64,
  LB_UNCONFIGURED = 65,
  LDRIVE_ACCELERATOR_SETTINGS = 66,
  MIGRATE_LDRIVE = 78,
  MORE_INFO = 83,
  SPARE_MANAGEMENT = 157,
  VLPV1_SETTINGS = 159,
  VLPV2_SETTINGS = 160,
  SWITCH_CONFIG = 161,
  UB_CONFIG = 168,
};
inline void append(ChoiceList &list, TaskChoice choice) { list.push_back(Option::EnChoice(choice)); }

// Focus texts of the arrays that pass, in container order.
TextList arrays(QScsiController &controller, const std::function<bool(QArray &)> &test);
// Focus texts of the logical drives that pass, in drive-number order.
TextList logicalDrives(QScsiController &controller, const std::function<bool(QLogicalDrive &)> &test);
bool anyArray(QScsiController &controller, const std::function<bool(QArray &)> &test);
bool anyLogicalDrive(QScsiController &controller, const std::function<bool(QLogicalDrive &)> &test);

// Arrays without faults that pass both add-spare tests (one copy of the controller for the walk),
// arrays whose spares may go, and their sorted union.
TextList spareAddArrays(QScsiController &controller);
TextList spareDropArrays(QScsiController &controller);
TextList spareManagementArrays(QScsiController &controller);
// The logical drives per-host access control may be set for: with the first version, those that
// may also be modified; with the second, every supported one; else none.
TextList vlpLogicalDrives(QScsiController &controller);

// The configuration tasks: LB_CONFIGURED or LB_UNCONFIGURED when a logical drive can be created,
// UB_CONFIG (preceded by the unnamed choice when asked) when there is a physical drive,
// SWITCH_CONFIG when a switch is attached.
ChoiceList configTasks(QScsiController &controller, bool withUnnamedChoice);

} // namespace Service::TaskLists

#endif
