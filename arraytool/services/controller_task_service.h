// The controller task service (id 16, read only): which configuration tasks the focused controller
// offers now and which arrays, logical drives and switches each task may be applied to. Every list
// is computed afresh on each read from the image's working copy; the task lists call the object
// lists themselves.
//
// Array lists keep the container order; logical-drive lists are put in drive-number order by the
// focus sorter. The add-spare test works on one copy of the controller made per read. Every read
// but FOCUS makes the controller current and the previous current controller current again. Each
// test's error is dropped; without a controller every list is empty.
#ifndef ZRV_ARRAYTOOL_SERVICES_CONTROLLER_TASK_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_CONTROLLER_TASK_SERVICE_H

#include "services/service_adapters.h"

#include <string>

class QScsiController;

namespace Service {

class ControllerTaskService {
public:
  static constexpr int Id = 16;
  // Key ids.
  static constexpr int FOCUS = 80, ARRAY_TASKS = 19, CONFIG_TASKS = 42, UB_TASKS = 239,
                       CONFIGURABLE_SWITCH_CHOICES = 46, DELETE_ARRAY_CHOICES = 58, DELETE_LDRIVE_CHOICES = 61,
                       EXPAND_ARRAY_CHOICES = 71, EXTEND_LDRIVE_CHOICES = 76, MIGRATE_LDRIVE_CHOICES = 180,
                       RESOURCE_VOLUME_UNUSED_SPACE_CHOICES = 211, SPARE_ADD_ARRAY_CHOICES = 219,
                       SPARE_MANAGEMENT_ARRAY_CHOICES = 220, SPARE_DROP_ARRAY_CHOICES = 223,
                       VLP_LDRIVE_CHOICES = 224, UNUSED_SPACE_CHOICES = 247;
  // The choice offered beside UB_CONFIG; the dictionary has no name for it.
  static constexpr Option::EnChoice UnnamedConfigChoice = Option::EnChoice(5);

  explicit ControllerTaskService(ContextPtr context);
  ~ControllerTaskService();
  bool isValid() const;

  std::string focus();
  ChoiceList configTasks();
  ChoiceList ubTasks();
  ChoiceList arrayTasks();

  TextList unusedSpaceChoices();
  TextList resourceVolumeUnusedSpaceChoices();
  TextList deleteArrayChoices();
  TextList expandArrayChoices();
  TextList spareAddArrayChoices();
  TextList spareDropArrayChoices();
  TextList spareManagementArrayChoices();
  TextList migrateLogicalDriveChoices();
  TextList deleteLogicalDriveChoices();
  TextList extendLogicalDriveChoices();
  TextList vlpLogicalDriveChoices();
  TextList configurableSwitchChoices();

  static const ReadTable<ControllerTaskService> *readTable();

private:
  CSignature signature_;
  ContextPtr context_;
  QScsiController *controller_ = nullptr;
};

} // namespace Service

#endif
