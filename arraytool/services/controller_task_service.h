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

#include "base/vocabulary.h"
#include "services/service_base.h"

#include <string>

class QScsiController;

namespace Service {

class ControllerTaskService {
public:
  // Key ids.
  static constexpr int FOCUS = KeyId::FOCUS, ARRAY_TASKS = KeyId::ARRAY_TASKS,
                       CONFIG_TASKS = KeyId::CONFIG_TASKS, UB_TASKS = KeyId::UB_TASKS,
                       CONFIGURABLE_SWITCH_CHOICES = KeyId::CONFIGURABLE_SWITCH_CHOICES,
                       DELETE_ARRAY_CHOICES = KeyId::DELETE_ARRAY_CHOICES,
                       DELETE_LDRIVE_CHOICES = KeyId::DELETE_LDRIVE_CHOICES,
                       EXPAND_ARRAY_CHOICES = KeyId::EXPAND_ARRAY_CHOICES,
                       EXTEND_LDRIVE_CHOICES = KeyId::EXTEND_LDRIVE_CHOICES,
                       MIGRATE_LDRIVE_CHOICES = KeyId::MIGRATE_LDRIVE_CHOICES,
                       RESOURCE_VOLUME_UNUSED_SPACE_CHOICES = KeyId::RESOURCE_VOLUME_UNUSED_SPACE_CHOICES,
                       SPARE_ADD_ARRAY_CHOICES = KeyId::SPARE_ADD_ARRAY_CHOICES,
                       SPARE_MANAGEMENT_ARRAY_CHOICES = KeyId::SPARE_MANAGEMENT_ARRAY_CHOICES,
                       SPARE_DROP_ARRAY_CHOICES = KeyId::SPARE_DROP_ARRAY_CHOICES,
                       VLP_LDRIVE_CHOICES = KeyId::VLP_LDRIVE_CHOICES,
                       UNUSED_SPACE_CHOICES = KeyId::UNUSED_SPACE_CHOICES;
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
