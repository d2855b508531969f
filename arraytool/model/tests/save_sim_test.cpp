// The configuration save end to end: the real device-access library, the information manager
// stand-in and the array plug-in against the slot-1 controller of the default server (logical
// drives 0 and 1 on array 0). A working copy of the re-read controller is changed as a
// configuration image would change it and saved against the re-read controller by modelcall's
// save step, which reads it again; the simulated controller's journal shows what reached it.
#include "controller/controller_parameters.h"
#include "controller/system_controller.h"
#include "discovery/discovery_engine.h"
#include "rules/logical_drive_attribute_map.h"
#include "tools/modelcall_edits.h"

#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include "controller/scsi_controller.h"

namespace {


class SaveSim : public DefaultServerTest {
protected:
  // Saves a change made on a working copy of the slot-1 controller, locked as a configuration
  // image locks it (when `lockState` is given, the simulated lock then turns to it and the copy
  // takes its lock again before the save), re-reads the copy after a save without errors and
  // hands it to `check`. Returns the journal of the save; `printed` and `status` keep what the
  // save step printed and returned.
  std::string saveChange(const char *lockState, const std::function<void(QSystemController &)> &change,
                         const std::function<void(QSystemController &)> &check) {
    DiscoveryEngineImpl engine(std::string(ZRV_LIB_DIR) + "/libYSKA.so");
    engine.discoverAll();
    for (auto &[handle, held] : engine.controllers()) {
      QScsiController copy(held);
      if (copy.getSlotNumber() != 1)
        continue;
      copy.acquireLock();
      QSystemController baseline(copy);
      baseline.reread();
      if (!baseline.arrays().get(0)) {
        ADD_FAILURE() << "the slot-1 controller has no array 0";
        return "";
      }
      QSystemController working(baseline);
      working.makeCurrent();
      change(working);
      if (lockState) {
        sim.ctl(std::string("wexa lock 0 ") + lockState);
        working.acquireLock();
      }
      sim.ctl("wexa journal 0 clear");
      std::ostringstream out;
      status = saveAndReread(working, baseline, out);
      printed = out.str();
      std::string journal = sim.ctl("wexa journal 0");
      CurrentScope guard(working);
      check(working);
      guard.restore();
      return journal;
    }
    ADD_FAILURE() << "no slot-1 controller";
    return "";
  }
  std::string printed;
  int status = -1;
};

QLabelledContainer<QLogicalDrive> &drivesOf(QScsiController &c) { return c.arrays().get(0)->logicalDrives(); }

TEST_F(SaveSim, ARemovedLogicalDriveIsGoneAfterTheSave) {
  std::string journal = saveChange(
      nullptr, [](QSystemController &c) { drivesOf(c).removeAt(1); },
      [](QSystemController &c) {
        EXPECT_FALSE(c.getErrors().hasErrors());
        EXPECT_EQ(drivesOf(c).count(), 1u);
        EXPECT_NE(drivesOf(c).get(0), nullptr);
        EXPECT_EQ(drivesOf(c).get(1), nullptr) << "the re-read controller no longer has drive 1";
      });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed, "");
  EXPECT_NE(journal.find("0x51 ld 1\n"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("0x51 ld 0"), std::string::npos) << "drive 0 is unchanged: " << journal;
  EXPECT_EQ(journal.find("0x54"), std::string::npos) << journal;
}

TEST_F(SaveSim, AChangedSpareSetIsSentAsTheDrivesConfiguration) {
  std::string journal = saveChange(
      nullptr,
      [](QSystemController &c) {
        QLogicalDrive &drive = *drivesOf(c).get(0);
        drive.setSpareDrives(drive.createEmptyDriveMap());
        RebuildPriorityAtom(&c.cache()).write(9);
      },
      [](QSystemController &c) {
        EXPECT_FALSE(c.getErrors().hasErrors());
        EXPECT_TRUE(drivesOf(c).get(0)->getSpareDrives().isEmpty()) << "drive 0 keeps no spare";
        EXPECT_EQ(RebuildPriorityAtom(&c.cache()).get(), 9) << "the controller parameters were sent";
      });
  EXPECT_NE(journal.find("0x51 ld 0\n"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("0x51 ld 1"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("0x54"), std::string::npos) << journal;
}

TEST_F(SaveSim, AnExpiredLockClosesTheGateAndNothingIsSent) {
  std::string journal = saveChange(
      "expired",
      [](QSystemController &c) {
        drivesOf(c).removeAt(1);
        RebuildPriorityAtom(&c.cache()).write(9);
      },
      [](QSystemController &c) {
        EXPECT_TRUE(c.getErrors().containsCode(290));
        EXPECT_FALSE(c.getErrors().containsCode(281)) << "the gate's own error is not kept";
      });
  EXPECT_EQ(journal, "");
  EXPECT_EQ(printed, "refused 290\n");
  EXPECT_EQ(status, 1);
}

} // namespace
