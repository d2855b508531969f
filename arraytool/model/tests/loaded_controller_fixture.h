// A controller without a family over the fake drive controller, holding one array of three
// members (port 0, targets 0-2) with logical drives 0 (RAID 5) and 1 (RAID 0).
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_LOADED_CONTROLLER_FIXTURE_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_LOADED_CONTROLLER_FIXTURE_H

#include "drive_fixture.h"

#include "array.h"
#include "controller/scsi_controller.h"

class LoadedControllerTest : public FakeDriveController {
protected:
  QScsiController controller{sys, 150, caps};
  OnePathContext own;

  void SetUp() override {
    FakeDriveController::SetUp();
    fake.on(17, fillWith(1, 512, 0)); // controller parameters
    controller.family().supportsLogicalDriveReorder = true;
    controller.makeCurrent();
    own.setCache(&controller.cache());
    // One array of three members with logical drives 0 and 1.
    for (int t = 0; t < 3; ++t) {
      physicalDrive(128 + t, 512, 100000, "X");
      controller.physicalDrives().insert(QPhysicalDrive(own, 0, std::uint8_t(t), 7, false, false));
    }
    configure(0, 3, 3, 0x7, 1000, 0, 2000, 255, 32, 1);
    configure(1, 0, 3, 0x7, 1000, 1000, 3000, 255, 32, 1);
    QLabelledContainer<QLogicalDrive> lds;
    for (std::uint8_t n : {0, 1})
      lds.insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), n, false, false));
    QDriveBitmap members(16, QDriveBitmap::MaxBuses);
    for (int t = 0; t < 3; ++t)
      members.set(0, t);
    controller.arrays().insert(
        QArray(own, 7, members, controller.physicalDrives(), lds, ControllerRaidTable(), false));
  }
};

#endif
