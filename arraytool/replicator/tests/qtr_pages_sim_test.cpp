// The capture page and the request error report on the default simulated server, through the
// services a script request gets (the device-access library, information manager stand-in and
// array plug-in in this process).
#include "config_capture_page.h"
#include "error_qtr_page.h"
#include "replicator.h"

#include "discovery/discovery_engine.h"
#include "image_impl.h"
#include "request.h"
#include "service_factory.h"

#include "default_server_capture.h"
#include "slot1_sim_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

class CaptureSim : public Slot1SimTest {
protected:
  // The focus of the controller in the slot, as discovery gives it.
  Glue::Focus controllerInSlot(int slot) {
    DiscoveryEngine &engine = DiscoveryEngine::instance();
    for (auto it = engine.begin(); it != engine.end(); ++it)
      if (auto controller = engine.getController(it->focus); controller && controller->getSlotNumber() == slot)
        return Glue::Focus::makeControllerFocus(*it);
    ADD_FAILURE() << "no controller in slot " << slot;
    return {};
  }

  // The capture page of the controller, made from the services of its script request.
  std::unique_ptr<PxConfigCapture> capturePage(const Glue::Focus &controller) {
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

} // namespace
