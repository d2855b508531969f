// The controller through which the model re-reads a controller completely (and, with the
// configuration save, writes an edited configuration back).
#ifndef ZRV_ARRAYTOOL_MODEL_CONTROLLER_SYSTEM_CONTROLLER_H
#define ZRV_ARRAYTOOL_MODEL_CONTROLLER_SYSTEM_CONTROLLER_H

#include "controller/scsi_controller.h"

class QSystemController : public QScsiController {
public:
  explicit QSystemController(const QScsiController &controller) : QScsiController(controller) {}
  ~QSystemController() override = default;

  // Drops every cached command and the model, and reads the controller again; the controller
  // made current before stays current afterwards.
  void reread() {
    CurrentControllerGuard guard;
    makeCurrent();
    discardCacheAndRefreshModel();
    reload();
    guard.restore();
  }
};

#endif
