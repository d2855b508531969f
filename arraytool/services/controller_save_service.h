// The controller save service (id 14, read and write): the only way a request commits, rereads or
// resets the configuration image of the focused controller and opens, ends or undoes a
// transaction level. It answers whether there is anything to save.
//
// Reads answer on the image's current controller (the working copy or the top level), made the
// process-wide current controller for the call. Writes call the image, which guards itself.
#ifndef ZRV_ARRAYTOOL_SERVICES_CONTROLLER_SAVE_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_CONTROLLER_SAVE_SERVICE_H

#include "base/vocabulary.h"
#include "services/controller_image.h"
#include "services/service_base.h"

namespace Service {

class ControllerSaveService {
public:
  // Key ids.
  static constexpr int IS_SAVE_POSSIBLE = KeyId::IS_SAVE_POSSIBLE, HAS_DEFINED_LDRIVES = 86,
                       FOCUS = KeyId::FOCUS, PLANNED_CONFIGURATION = 59;
  // Command ids.
  static constexpr int SAVE = CommandId::SAVE, REFRESH = CommandId::REFRESH,
                       RESET = CommandId::RESET, BEGIN_TRANSACTION = CommandId::BEGIN_TRANSACTION,
                       END_TRANSACTION = CommandId::END_TRANSACTION,
                       UNDO_TRANSACTION = CommandId::UNDO_TRANSACTION;

  // Keeps the context and takes its image (none when the context is not an image context).
  explicit ControllerSaveService(ContextPtr context);
  ~ControllerSaveService();
  bool isValid() const { return signature_.isValid() && image_ && image_->isValid(); }

  // YES when the current controller's configuration differs from what the controller holds.
  Option::EnChoice isSavePossible();
  // YES when some array of the current controller holds a logical drive.
  Option::EnChoice hasDefinedLogicalDrives();
  std::string focus();
  // The arrays and logical drives a save would write anew or change, with the sizes the controller
  // will hold (Images::ControllerImage::plannedConfiguration), so that a save step can show them.
  TextList plannedConfiguration();

  // Commit, then reread, both reporting to the receiver (290, 268, then a blocking code).
  void save(JErrorReceiver &receiver);
  void refresh(JErrorReceiver &receiver);
  void reset(JErrorReceiver &receiver);
  void beginTransaction(JErrorReceiver &receiver);
  void endTransaction(JErrorReceiver &receiver);
  void undoTransaction(JErrorReceiver &receiver);

  static const ReadTable<ControllerSaveService> *readTable();
  static const WriteTable<ControllerSaveService> *writeTable();

private:
  CSignature signature_;
  ContextPtr context_;
  Images::ControllerImage *image_ = nullptr;
};

} // namespace Service

#endif
