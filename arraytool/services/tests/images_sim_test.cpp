// Configuration images in this process against the default simulated server (the real
// device-access library, information manager stand-in and array plug-in): a change made on the
// image's current controller, as an operation service makes it, and the save service's
// transaction, reset and save commands through the service factory. A second process (modelcall)
// reads back what a save wrote. The slot-1 controller holds logical drives 0 and 1 on array 0.
#include "model/array.h"
#include "model/drives/physical_drive.h"
#include "services/controller_save_service.h"
#include "model/discovery/discovery_engine.h"
#include "services/error_receiver.h"
#include "services/controller_image.h"
#include "services/service_factory.h"

#include "services/tests/slot1_sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Save = Service::ControllerSaveService;

class ImagesSim : public Slot1SimTest {
protected:
  // One request of user AAAA with the image's own tag, its commands applied to the save service.
  std::int32_t post(std::initializer_list<int> commands) {
    Glue::JError error;
    const Glue::User user("AAAA");
    auto factory = Service::makeServiceFactory(user, focus, ImageImpl::instance().tagFor(focus), error);
    if (error.hasError())
      return error.code();
    auto service = factory->setService(ServiceId::CONTROLLER_SAVE, focus, error);
    DialogErrorReceiver receiver(error);
    for (int command : commands)
      if (!receiver.hasError())
        service->setNoValue(command, receiver);
    return error.code();
  }
  ConcreteControllerImage &image() { return *ImageImpl::instance().imageOf(focus); }
  // The logical drives of array 0 (none once the array has gone).
  static std::uint16_t driveCount(const QScsiController &c) {
    QArray *array = const_cast<QScsiController &>(c).arrays().get(0);
    return array ? array->logicalDrives().count() : 0;
  }
  std::uint16_t currentDrives() { return driveCount(image().currentController()); }
  // A change as an operation service makes it: the highest logical drive of array 0 goes.
  void change() {
    auto &lds = image().currentController().arrays().get(0)->logicalDrives();
    lds.removeAt(lds.get(1) ? 1 : 0);
  }
  // The logical drives of the slot-1 controller as another process reads them.
  int storedDrives() {
    ModelcallRun run = runModelcall(root.path(), "dump");
    int count = 0;
    bool slotOne = false;
    for (const std::string &line : linesStartingWith(run.out, "")) {
      if (line.rfind("controller ", 0) == 0)
        slotOne = line.find(" slot 1 ") != std::string::npos;
      else if (slotOne && line.rfind("ld ", 0) == 0)
        ++count;
    }
    return count;
  }
};

// Taking the controller's lock (free, then held here) rereads the copies: a member drive pulled
// after discovery shows in the image, not in the discovery engine's copy.
TEST_F(ImagesSim, FirstLockRereadsTheController) {
  auto failedDrives = [](QScsiController &c) {
    int failed = 0;
    for (auto it = c.physicalDrives().begin(); it.isValid(); ++it)
      failed += !it->hasNoErrors();
    return failed;
  };
  sim.ctl("wexa pull 0 0 1");
  auto discovered = DiscoveryEngine::instance().getController(focus);
  ASSERT_EQ(post({}), 0);
  EXPECT_EQ(image().currentController().getLockStatus(), 0);
  EXPECT_EQ(failedDrives(*discovered), 0);
  EXPECT_EQ(failedDrives(image().currentController()), 1);
  EXPECT_EQ(failedDrives(const_cast<QScsiController &>(image().storedCopy())), 1);
}

TEST_F(ImagesSim, TransactionLevelsKeepOrDropAChange) {
  ASSERT_EQ(post({}), 0);
  ASSERT_EQ(currentDrives(), 2);

  ASSERT_EQ(post({Save::BEGIN_TRANSACTION}), 0);
  change();
  ASSERT_EQ(post({Save::END_TRANSACTION}), 0);
  EXPECT_EQ(currentDrives(), 1) << "the change survives the end of its level";
  EXPECT_EQ(driveCount(image().storedCopy()), 2);
  ASSERT_EQ(post({Save::RESET}), 0);
  EXPECT_EQ(currentDrives(), 2) << "reset throws it away";

  ASSERT_EQ(post({Save::BEGIN_TRANSACTION}), 0);
  change();
  ASSERT_EQ(post({Save::UNDO_TRANSACTION}), 0);
  EXPECT_EQ(currentDrives(), 2) << "undo drops the level";
  EXPECT_FALSE(image().inTransaction());

  ASSERT_EQ(post({Save::END_TRANSACTION, Save::UNDO_TRANSACTION}), 0) << "no level: nothing happens";
  EXPECT_EQ(currentDrives(), 2);
}

TEST_F(ImagesSim, SaveWritesTheChangeForAnotherProcess) {
  ASSERT_EQ(post({}), 0);
  change();
  EXPECT_EQ(post({Save::SAVE}), 0);
  EXPECT_EQ(currentDrives(), 1);
  EXPECT_EQ(driveCount(image().storedCopy()), 1);
  Glue::LIFOReleaser().release(); // let the controller's lock go before another process reads
  EXPECT_EQ(storedDrives(), 1);
}

// A save to a controller that no longer answers: the receiver hears the save's failure once, then
// the reread's blocking error; the controller keeps its configuration.
TEST_F(ImagesSim, FailedSaveReportsOnceThenTheBlockingError) {
  struct Recorder : Service::JErrorReceiver {
    std::vector<std::int32_t> codes;
    void handleError(const Glue::JError &error) override { codes.push_back(error.code()); }
  };
  ASSERT_EQ(post({}), 0);
  change();
  Glue::JError error;
  auto factory = Service::makeServiceFactory(Glue::User("AAAA"), focus, ImageImpl::instance().tagFor(focus), error);
  ASSERT_FALSE(error.hasError());
  auto service = factory->setService(ServiceId::CONTROLLER_SAVE, focus, error);
  sim.ctl("wexa unresponsive 0 on");
  Recorder recorder;
  service->setNoValue(Save::SAVE, recorder);
  // The commit's 290, then the reread's blocking error: the controller cannot be reached.
  EXPECT_EQ(recorder.codes, (std::vector<std::int32_t>{290, 290}));
  sim.ctl("wexa unresponsive 0 off");
  Glue::LIFOReleaser().release();
  EXPECT_EQ(storedDrives(), 2);
}

TEST_F(ImagesSim, SaveInsideTwoLevelsWritesBoth) {
  ASSERT_EQ(post({}), 0);
  ASSERT_EQ(post({Save::BEGIN_TRANSACTION}), 0);
  change();
  ASSERT_EQ(post({Save::BEGIN_TRANSACTION}), 0);
  change();
  EXPECT_EQ(currentDrives(), 0);
  EXPECT_EQ(post({Save::SAVE}), 0);
  EXPECT_FALSE(image().inTransaction());
  EXPECT_EQ(currentDrives(), 0);
  Glue::LIFOReleaser().release();
  EXPECT_EQ(storedDrives(), 0);
}

} // namespace
