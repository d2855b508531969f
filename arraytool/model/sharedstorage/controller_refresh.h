// The controller refresh the shared-storage edits run after writing a record: the controller is
// made current and its derived configuration is prepared again, as before a save.
#ifndef ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_CONTROLLER_REFRESH_H
#define ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_CONTROLLER_REFRESH_H

#include "controller/scsi_controller.h"

namespace sharedstorage {

inline QScsiController &refreshController(QScsiController &controller) {
  controller.makeCurrent();
  controller.prepareConfiguration();
  return controller;
}

} // namespace sharedstorage

#endif
