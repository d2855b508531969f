// A controller without a family over the fake drive controller, with its own path context (so
// that copies of it work on their own caches), physical drives at port 0 and arrays built from
// configured logical drives, and family answers that allow every transformation.
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_ASPECT_FIXTURE_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_ASPECT_FIXTURE_H

#include "drive_fixture.h"

#include "array.h"
#include "controller/scsi_controller.h"

#include <functional>
#include <initializer_list>

class AspectTest : public FakeDriveController {
protected:
  QScsiController controller{sys, 150, caps};
  OnePathContext own;

  void SetUp() override {
    FakeDriveController::SetUp();
    fake.on(17, fillWith(1, 512, 0)); // controller parameters
    ControllerFamilyAnswers &family = controller.family();
    family.supportsExpansion = family.supportsExpansion2 = true;
    family.supportsExtension = family.supportsExtension2 = true;
    family.supportsRaidMigration = family.supportsRaidMigration2 = true;
    family.supportsStripeSizeMigration = family.supportsStripeSizeMigration2 = true;
    family.transformationMemory = 60000;
    controller.makeCurrent();
    own.setCache(&controller.cache());
  }

  // Physical drive port 0 target t of `blocks` blocks, known to the controller.
  void addDrive(int t, std::uint32_t blocks = 100000, bool failed = false) {
    physicalDrive(128 + t, 512, blocks, "X");
    controller.physicalDrives().insert(QPhysicalDrive(own, 0, std::uint8_t(t), 7, false, failed));
  }
  // An array over port-0 targets [first, first + count) holding the configured logical drives
  // `drives`, each given as (number, level); each takes 1000 sectors per member after the one
  // before it; `tweak` may change each drive's records before the drive is read, and `large`
  // marks the drives and the array as allowing large logical drives; the drives take `table` as
  // their RAID table. The controller's context is (re)bound afterwards.
  QArray &addArray(int first, int count, std::initializer_list<std::pair<int, int>> drives,
                   const std::function<void(int)> &tweak = {}, bool large = false,
                   const ControllerRaidTable &table = ControllerRaidTable()) {
    std::uint32_t bits = 0;
    QDriveBitmap members(16, QDriveBitmap::MaxBuses);
    for (int t = first; t < first + count; ++t) {
      members.set(0, t);
      bits |= 1u << t;
    }
    QLabelledContainer<QLogicalDrive> lds;
    std::uint32_t start = 0;
    for (auto [n, level] : drives) {
      configure(n, std::uint8_t(level), std::uint16_t(count), bits, 1000, start, 2000, 255, 32, 1);
      if (tweak)
        tweak(n);
      start += 1000;
    }
    cache.discard();
    controller.cache().discard();
    for (auto [n, level] : drives)
      lds.insert(QLogicalDrive(own, DKey(7), table, std::uint8_t(n), large, false));
    controller.arrays().insert(
        QArray(own, 7, members, controller.physicalDrives(), lds, ControllerRaidTable(), large));
    controller.adoptContext(own);
    controller.makeCurrent();
    return *controller.arrays().get(controller.arrays().labelAt(controller.arrays().labelCount() - 1));
  }
  QArray &array(int a) { return *controller.arrays().get(std::uint8_t(a)); }
  QLogicalDrive &drive(int a, int n) { return *array(a).logicalDrives().get(std::uint8_t(n)); }
  OnePathContext pathOf(int a, int n = -1) {
    OnePathContext path;
    path.setController(&controller);
    path.setCache(&controller.cache());
    path.setArray(&array(a));
    if (n >= 0)
      path.setLogicalDrive(&drive(a, n));
    return path;
  }
  // The level byte of a logical drive as a controller's cache holds it.
  static int levelIn(QScsiController &c, int n) { return ldfield::RaidLevel(std::uint8_t(n), &c.cache()).get(); }
  static int stripeIn(QScsiController &c, int n) { return ldfield::StripeSize(std::uint8_t(n), &c.cache()).get(); }
};

#endif
