// The automatic configuration's plans and policies over the fake controller: a configurator bound
// to the fixture's controller, and a text of a controller's configuration (arrays with members and
// spares, each logical drive with level, stripe size and member map) to compare plans with.
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_AUTOCONFIG_PLANS_FIXTURE_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_AUTOCONFIG_PLANS_FIXTURE_H

#include "autoconfig_fixture.h"

#include "controller/scsi_controller.h"
#include "autoconfig/auto_configurator.h"

#include <sstream>
#include <string>
#include <vector>

// "0:0,0:1" for the drives of a container.
inline std::string drivesOf(const QContainer<QPhysicalDrive> &drives) {
  std::string text;
  for (std::uint16_t n = 0; n < 64; ++n)
    if (const QPhysicalDrive *d = drives.get(n))
      text += (text.empty() ? "" : ",") + std::to_string(d->getPort()) + ":" + std::to_string(d->getTarget());
  return text.empty() ? "-" : text;
}

// One array of a controller as "members M spares S", or "none".
inline std::string arrayText(QScsiController &c, int number) {
  const QArray *a = std::as_const(c.arrays()).get(std::uint16_t(number));
  if (!a)
    return "none";
  return "members " + drivesOf(a->physicalDrives()) + " spares " + drivesOf(a->spareDrives());
}

// The level codes of an array's logical drives in label order.
inline std::vector<int> levelsOf(QScsiController &c, int number) {
  CurrentScope scope(c);
  std::vector<int> levels;
  if (QArray *a = c.arrays().get(std::uint16_t(number)))
    for (std::uint16_t i = 0; i < a->logicalDrives().labelCount(); ++i)
      if (const QLogicalDrive *d = std::as_const(a->logicalDrives()).get(a->logicalDrives().labelAt(i)))
        levels.push_back(d->getFaultTolerance());
  return levels;
}

// Every array and logical drive with the fields a plan sets.
inline std::string configurationOf(QScsiController &c) {
  CurrentScope scope(c);
  std::ostringstream out;
  for (auto a = c.arrays().begin(); a.isValid(); ++a) {
    out << "array " << int(a->number()) << " " << arrayText(c, a->number()) << "\n";
    const auto &lds = std::as_const(a->logicalDrives());
    for (std::uint16_t i = 0; i < lds.labelCount(); ++i)
      if (const QLogicalDrive *d = lds.get(lds.labelAt(i)))
        out << " ld " << int(d->getNumber()) << " raid " << int(d->getFaultTolerance()) << " stripe "
            << d->getStripeSize() << " size " << d->getSize() << " members " << d->getDataDrives().bits()
            << " spares " << d->getSpareDrives().bits() << "\n";
  }
  return out.str();
}

class AutoConfigPlanTest : public AutoConfigTest {
protected:
  AutoConfigurator configurator;
  QScsiController other{sys, 151, caps};

  void SetUp() override {
    AutoConfigTest::SetUp();
    useTables({0, 2, 3, 5}, {0, 1, 2, 3, 5});
  }
  // As the aspect fixture's arrays, but the logical drives and the array carry the controller's
  // model RAID table (as a loaded controller's do), so that ZPR is a level they know.
  QArray &addArray(int first, int count, std::initializer_list<std::pair<int, int>> drives) {
    std::uint32_t bits = 0;
    QDriveBitmap members(16, QDriveBitmap::MaxBuses);
    for (int t = first; t < first + count; ++t) {
      members.set(0, t);
      bits |= 1u << t;
    }
    std::uint32_t start = 0;
    for (auto [n, level] : drives) {
      configure(n, std::uint8_t(level), std::uint16_t(count), bits, 1000, start, 2000, 255, 32, 1);
      start += 1000;
    }
    cache.discard();
    controller.cache().discard();
    std::unique_ptr<ControllerRaidTable> table(controller.createRaidTable());
    QLabelledContainer<QLogicalDrive> lds;
    for (auto [n, level] : drives)
      lds.insert(QLogicalDrive(own, DKey(7), *table, std::uint8_t(n), false, false));
    controller.arrays().insert(QArray(own, 7, members, controller.physicalDrives(), lds, *table, false));
    controller.adoptContext(own);
    controller.makeCurrent();
    return *controller.arrays().get(controller.arrays().labelAt(controller.arrays().labelCount() - 1));
  }
  // After an apply the controller holds a new cache: the fixture's own context follows it.
  void followController() { own.setCache(&controller.cache()); }
  // Binds the configurator to the fixture's controller as it stands now and makes another
  // controller current, so that each test can check that the current controller comes back.
  void bind() {
    followController();
    configurator.setController(&controller);
    other.makeCurrent();
  }
};

#endif
