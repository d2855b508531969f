// The services' model controller: the loaded controller's array of three members (drives 0-2,
// 100,000 blocks each) with logical drives 0 (RAID 5) and 1 (RAID 0), plus an unassigned drive 5
// and a spare 9 of the array (100,000 blocks each), all reaching the controller through their
// contexts.
#ifndef ZRV_ARRAYTOOL_SERVICES_TESTS_SERVICES_CONTROLLER_FIXTURE_H
#define ZRV_ARRAYTOOL_SERVICES_TESTS_SERVICES_CONTROLLER_FIXTURE_H

#include "model/tests/loaded_controller_fixture.h"
#include "services/service_base.h"

#include <memory>

class ServicesControllerTest : public LoadedControllerTest {
protected:
  void SetUp() override {
    LoadedControllerTest::SetUp();
    OnePathContext withController = own;
    withController.setController(&controller);
    own = withController;
    physicalDrive(128 + 5, 512, 100000, "LOOSE");
    physicalDrive(128 + 9, 512, 100000, "SPARE");
    controller.physicalDrives().insert(QPhysicalDrive(own, 0, 5, 7, false, false));
    controller.physicalDrives().insert(QPhysicalDrive(own, 0, 9, 7, false, false));
    QArray *array = controller.arrays().get(0);
    array->spareDrives().insert(QPhysicalDrive(own, 0, 9, 7, false, false));
    array->setContext(own);
    for (std::uint16_t n : {0, 1, 2})
      controller.physicalDrives().get(n)->setArrayMember(true);
    controller.physicalDrives().get(9)->setSpare(true);
    array->spareDrives().get(9)->setSpare(true);
  }
  // A focus-path context of the controller.
  Service::ContextPtr context() {
    auto copy = std::make_unique<OnePathContext>(own);
    copy->setController(&controller);
    return copy;
  }
};

#endif
