// The advanced task service (id 3): the tasks a user may start on the object in focus (a
// controller, an array, a logical drive, a physical drive or a tape device) as lists of choice ids,
// and one task carried out at once: flashing the controller's firmware from a file.
//
// The service is focussable: a page points it at another object of the same controller by focus
// text (the controller id of the text is ignored). The focused object is the deepest one held, in
// the order tape device, physical drive, logical drive, array, controller; its task list is
// ADVANCED_TASKS. Every list is built with the controller current and the previously current
// controller current again afterwards; a test that fails leaves its task out.
//
// FLASH_FIRMWARE takes a host path (resolved under ZRV_ROOT like every host path): only a regular
// file of 1 byte to 16 MiB, read in full, is sent; anything else reports 2565 and sends nothing. A
// flash the controller refuses reaches the request as the command's error (516 when the
// controller does not support flashing); the failure is not kept on the controller, so it does not
// block later requests.
#ifndef ZRV_ARRAYTOOL_SERVICES_ADVANCED_TASK_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_ADVANCED_TASK_SERVICE_H

#include "base/vocabulary.h"
#include "services/service_base.h"

#include <cstddef>
#include <string>

class QArray;
class QLogicalDrive;
class QPhysicalDrive;
class QScsiController;
class QTapeDevice;

namespace Service {

class AdvancedTaskService : public PathReceiver {
public:
  // Key ids.
  static constexpr int FOCUS = KeyId::FOCUS, ADVANCED_TASKS = KeyId::ADVANCED_TASKS,
                       CONFIG_TASKS = KeyId::CONFIG_TASKS,
                       CONTROLLER_TASKS = KeyId::CONTROLLER_TASKS, ARRAY_TASKS = KeyId::ARRAY_TASKS,
                       LDRIVE_TASKS = 161, PDRIVE_TASKS = 194, TAPE_TASKS = 236;
  // Command ids.
  static constexpr int FLASH_FIRMWARE = CommandId::FLASH_FIRMWARE;
  // The largest firmware image read.
  static constexpr std::size_t MaximumFirmwareSize = 16u << 20;

  explicit AdvancedTaskService(ContextPtr context);
  ~AdvancedTaskService() override;
  bool isValid() const override;

  // Focussable: re-focus on another object of the controller; the context's own focus text.
  void setFocus(const std::string &focusText);
  std::string getFocus() const;

  // PathReceiver: the levels of a focus being re-focused on.
  bool setArrayId(std::int32_t id) override;
  bool setLogicalDriveId(std::int32_t id) override;
  bool setPhysicalDriveId(std::int32_t id) override;
  bool setTapeId(std::int32_t id) override;

  std::string focus();
  ChoiceList advancedTasks();
  ChoiceList configTasks();
  ChoiceList controllerTasks();
  ChoiceList arrayTasks();
  ChoiceList logicalDriveTasks();
  ChoiceList physicalDriveTasks();
  ChoiceList tapeTasks();

  void flashFirmware(const std::string &fileName, JErrorReceiver &receiver);

  static const ReadTable<AdvancedTaskService> *readTable();
  static const WriteTable<AdvancedTaskService> *writeTable();

private:
  void reportTo(JErrorReceiver &receiver, std::int32_t code) const;

  CSignature signature_;
  ContextPtr context_;
  QScsiController *controller_ = nullptr;
  QArray *array_ = nullptr;
  QLogicalDrive *logicalDrive_ = nullptr;
  QPhysicalDrive *physicalDrive_ = nullptr;
  QTapeDevice *tape_ = nullptr;
};

} // namespace Service

#endif
