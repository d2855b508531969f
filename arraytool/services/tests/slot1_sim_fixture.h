// The default simulated server with the array tool in the test's own process: the real
// device-access library, information manager stand-in and array plug-in, one discovery, the
// image set, and `focus`, the discovery focus of the slot-1 controller. The images and the
// discovery engine are released after each test.
#ifndef ZRV_ARRAYTOOL_SERVICES_TESTS_SLOT1_SIM_FIXTURE_H
#define ZRV_ARRAYTOOL_SERVICES_TESTS_SLOT1_SIM_FIXTURE_H

#include "model/discovery/discovery_engine.h"
#include "model/commands/glue.h"
#include "services/controller_image.h"

#include "model/tests/sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class Slot1SimTest : public DefaultServerTest {
protected:
  void SetUp() override {
    ::setenv("ZRV_ROOT", root.path().c_str(), 1);
    DiscoveryEngine::useLibrary(std::string(ZRV_LIB_DIR) + "/libYSKA.so");
    DiscoveryEngine &engine = DiscoveryEngine::instance();
    engine.discover();
    for (auto it = engine.begin(); it != engine.end(); ++it)
      if (auto controller = engine.getController(it->focus); controller && controller->getSlotNumber() == 1)
        focus = it->focus;
    ASSERT_TRUE(focus.hasDiscoveryId()) << "no slot-1 controller";
    ImageImpl::instance();
  }
  void TearDown() override {
    Glue::LIFOReleaser().release();
    ::unsetenv("ZRV_ROOT");
  }

  Glue::Focus focus;
};

#endif
