// The capture page and the request error report on the default simulated server, through the
// services a script request gets (the device-access library, information manager stand-in and
// array plug-in in this process).
#include "replicator/config_capture_page.h"
#include "replicator/error_qtr_page.h"
#include "replicator/replicator.h"

#include "model/discovery/discovery_engine.h"
#include "services/controller_image.h"
#include "services/request.h"
#include "services/service_factory.h"

#include "replicator/tests/default_server_capture.h"
#include "services/tests/slot1_sim_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Capture pages of discovered controllers, made from the services of their script requests.
class CapturePages {
protected:
  // The focus of the controller in the slot, as discovery gives it.
  static Glue::Focus controllerInSlot(int slot) {
    DiscoveryEngine &engine = DiscoveryEngine::instance();
    for (auto it = engine.begin(); it != engine.end(); ++it)
      if (auto controller = engine.getController(it->focus); controller && controller->getSlotNumber() == slot)
        return Glue::Focus::makeControllerFocus(*it);
    ADD_FAILURE() << "no controller in slot " << slot;
    return {};
  }

  // The capture page of the controller, made from the services of its script request.
  static std::unique_ptr<PxConfigCapture> capturePage(const Glue::Focus &controller) {
    const Glue::CLIRequest request(controller.asText(), "", "CLI_QTR_CAPTURE_CONFIG");
    Glue::JError error;
    auto factory = Service::makeServiceFactory(request.user(), request.focus(), request.tag(), error);
    EXPECT_EQ(error.code(), 0);
    auto service = [&](int id) {
      Glue::JError e;
      auto handle = factory->getService(id, request.focus(), e);
      EXPECT_EQ(e.code(), 0) << id;
      return handle;
    };
    return std::make_unique<PxConfigCapture>(service(12), service(14), service(23), service(21), service(22));
  }

  static std::string capture(PxConfigCapture &page, bool first) {
    std::ostringstream file;
    Glue::OstreamOutputCallback output(file);
    if (first)
      page.handleTag("BEGIN_CAPTURE", output);
    page.handleTag("CAPTURE_CONFIG", output);
    return file.str();
  }
};

class CaptureSim : public Slot1SimTest, public CapturePages {};

std::string sharedStorageServer() {
  std::ifstream in(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/shared-storage.json");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The shared-storage server: storage systems with selective presentation behind the slot-1
// controller.
class SharedStorageCaptureSim : public ::testing::Test, public CapturePages {
protected:
  void TearDown() override {
    Glue::LIFOReleaser().release();
    ::unsetenv("ZRV_ROOT");
  }

  // Discovers the server in this process and captures every controller, in discovery order.
  std::string captureAll() {
    ::setenv("ZRV_ROOT", root.path().c_str(), 1);
    DiscoveryEngine::useLibrary(std::string(ZRV_LIB_DIR) + "/libYSKA.so");
    DiscoveryEngine &engine = DiscoveryEngine::instance();
    engine.discover();
    ImageImpl::instance();
    std::string text;
    for (auto it = engine.begin(); it != engine.end(); ++it) {
      auto page = capturePage(Glue::Focus::makeControllerFocus(*it));
      EXPECT_TRUE(page->isValid());
      text += capture(*page, text.empty());
    }
    return text;
  }

  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), sharedStorageServer()};
};

TEST_F(CaptureSim, CapturesBothControllersWithTheServerFilesValues) {
  auto slot1 = capturePage(controllerInSlot(1));
  ASSERT_TRUE(slot1->isValid());
  auto slot3 = capturePage(controllerInSlot(3));
  ASSERT_TRUE(slot3->isValid());
  EXPECT_EQ(capture(*slot1, true) + capture(*slot3, false), DefaultServerCapture);
}

TEST_F(CaptureSim, RequestErrorsNameTheirObjectsFromTheWorkingCopy) {
  const Glue::Focus discovery = controllerInSlot(1);
  // The script request takes the controller's image and stamps it: the report still finds it.
  auto page = capturePage(discovery);
  Glue::Focus controller;
  controller.setControllerId(DiscoveryEngine::instance().getController(discovery)->getKey());
  const std::string ctr = controller.asText();
  struct Case {
    int code;
    std::string focus;
    std::string text;
  };
  const Case cases[] = {
      {2828, ctr + "ARY0000-", "New Array ID already exists\r\nController: Slot 1\r\nArray: A\r\n"},
      {2841, ctr + "ARY0000-LD0001-",
       "Cannot extend Logical Drive\r\nController: Slot 1\r\nArray: A\r\nLogical Drive: 2\r\n"},
      {268, ctr, "Error saving configuration to Controller\r\nController: Slot 1\r\n"},
      {1053, ctr + "PHY0004-", "Cannot remove Physical Drives from existing array\r\nController: Slot 1\r\n"},
      {2858, discovery.asText(), "Internal Error\r\nController: Slot 1\r\n"},
      {2820, "", "Could not detect specified Controller\r\n"},
  };
  std::ostringstream stream;
  QTR::ArrayConfigurationReplicator::setErrorStream(&stream);
  for (const Case &c : cases) {
    stream.str("");
    Glue::JError error(c.code);
    error.setArrayContext(c.focus);
    QTR::ArrayConfigurationReplicator::reportError(error);
    EXPECT_EQ(stream.str(), "ZAK Configuration Replication Error\nERROR: " + c.text + "\n") << c.code << " " << c.focus;
  }
  QTR::ArrayConfigurationReplicator::setErrorStream(nullptr);
}

TEST_F(SharedStorageCaptureSim, SelectivePresentationLines) {
  const std::string text = captureAll();
  // The Glissom box: a state per logical drive, and two host adapters known.
  EXPECT_NE(text.find("; Controller Zorvan DV6000/6100\n"), std::string::npos) << text;
  EXPECT_NE(text.find("RaidArrayId= Glissom Box 1\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ArraySwiftbay= Enable\nLogicalDriveVLPState= Disable\n; Available VLP Adapters "
                      "2000000A11223344 (Remote,Online), 2000000A11223355 (Remote,Online)\n\n"),
            std::string::npos)
      << text;
  // The WRA2200: one controller-wide state.
  EXPECT_NE(text.find("RaidArrayId= WRA2200 Box 1\nVLPState= Disable\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ArraySwiftbay= Enable\n; Available VLP Adapters 2000000A11223344 (Remote,Online)\n\n"),
            std::string::npos)
      << text;
}

TEST_F(SharedStorageCaptureSim, AdaptersWithAccessOnceAccessControlIsOn) {
  // Another process grants one host access to the Glissom box's logical drive and saves.
  const std::string script = root.path() + "/grant.txt";
  std::ofstream(script) << "post 22 S=01234567AAAAxyz FOCUS=DISC0152-ARY0000-LD0000-"
                           "&ADD_ACCESS_FOR=20000A112233440F&VLP_STATE=ENABLE\n"
                           "post 14 S=01234567AAAAxyz FOCUS=DISC0152-&TAG=$TAG&SAVE=DEFAULT\n";
  ASSERT_EQ(std::system(("ZRV_ROOT='" + root.path() + "' '" ZRV_BIN_DIR "/svcdrive' < '" + script +
                         "' > /dev/null 2>&1")
                            .c_str()),
            0);
  const std::string text = captureAll();
  EXPECT_NE(text.find("ArraySwiftbay= Enable\nLogicalDriveVLPState= Enable\n; Available VLP Adapters "
                      "2000000A11223344 (Remote,Online), 2000000A11223355 (Remote,Online), "
                      "20000A112233440F (Unknown,Offline)\nVLPAdaptersWithAccess= 20000A112233440F\n\n"),
            std::string::npos)
      << text;
}

} // namespace
