// A controller over the fake drive controller for the array checks: a RAID table that takes
// stripe size 32 for every level, drives and logical drives built on the fixture's context, and
// placeholder arrays inserted into the controller.
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_ARRAY_FAULT_FIXTURE_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_ARRAY_FAULT_FIXTURE_H

#include "drive_fixture.h"

#include "controller/scsi_controller.h"
#include "raid/raid.h"

#include <memory>

class ArrayFaultFixture : public FakeDriveController {
protected:
  QScsiController controller{sys, 150, caps};
  ControllerRaidTable table;

  void SetUp() override {
    FakeDriveController::SetUp();
    const std::uint16_t stripes[] = {32};
    for (int code : {0, 1, 2, 3, 5}) {
      std::unique_ptr<Raid> level(createRaid(code));
      table.addRaid(*level, stripes, 1, 32);
    }
    controller.makeCurrent();
  }

  // A drive at port 0 with `blocks` blocks; `failed` gives it error 274.
  QPhysicalDrive drive(int target, std::uint32_t blocks, bool failed = false, int port = 0) {
    physicalDrive(128 + port * 16 + target, 512, blocks, "ZORVAN  X");
    return QPhysicalDrive(context, std::uint8_t(port), std::uint8_t(target), 7, false, failed);
  }
  QLogicalDrive logical(int n) { return QLogicalDrive(context, DKey(7), table, std::uint8_t(n), false, false); }
  QArray &array(int number) {
    controller.arrays().insert(QArray(std::uint8_t(number)));
    return *controller.arrays().get(std::uint8_t(number));
  }
};

#endif
