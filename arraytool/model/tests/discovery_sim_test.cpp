// Discovery end to end: the real device-access library, the information manager stand-in and the
// array plug-in against the simulated controllers of the default server. Prints the model it finds.
#include "discovery/discovery_engine.h"
#include "families/abstract_controller.h"
#include "model/commands/firmware_version.h"
#include "ports/port.h"

#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include "controller/scsi_controller.h"

namespace {

// Collects the facts through the controller's accessors, while the firmware text comes from a
// function without arguments that works on whichever controller is current. The scope guard
// therefore has to be in place before the first output statement.
std::string describe(QScsiController &controller) {
  std::ostringstream out;
  CurrentScope guard(controller);
  const QAbstractController &family = controller.behaviour();
  out << "controller key " << controller.getKey() << " handle " << controller.getControllerHandle() << " type "
      << family.getControllerTypeCode() << " slot " << controller.getSlotNumber() << " firmware \""
      << currentFirmwareText() << "\" ports " << controller.cache().portCount() << "\n  RAID levels:";
  auto table = controller.getRaidTable();
  // A level's code is its index into kRaidLevels, except code 5, whose entry sits at index 4. Code
  // 3 reads entry 3, for instance, while code 5 reads entry 4, so indexing with the bare code
  // would pick the wrong entry for it.
  for (const Raid &level : *table)
    out << " " << kRaidLevels[level.getCode() == 5 ? 4 : level.getCode()].name << "(default "
        << table->getDefaultStripeSize(level) << ")";
  out << "\n  supported ports:";
  auto aspect = controller.getPortAspect();
  for (PortIterator it = aspect->begin(); it != aspect->end(); ++it)
    out << " " << (*it).getPort();
  out << "\n  errors:";
  for (const QError &e : controller.getErrors())
    out << " " << e.code();
  // Puts back the controller that was current before the call, so printing one controller doesn't
  // change the current one for the caller.
  guard.restore();
  return out.str();
}

using DiscoverySim = DefaultServerTest;

TEST_F(DiscoverySim, FindsTheDefaultServersControllers) {
  DiscoveryEngineImpl engine(std::string(ZRV_LIB_DIR) + "/libYSKA.so");
  ASSERT_NE(engine.busInterface().callTable(), nullptr) << "libYSKA.so did not load";
  engine.discoverAll();

  // The types are gathered in the engine's iteration order. The vector comparison below thus
  // checks the number of controllers, their types and their order at once.
  std::vector<int> types;
  for (auto it = engine.begin(); it != engine.end(); ++it)
    types.push_back(it->type);
  for (auto &[key, held] : engine.controllers()) {
    QScsiController controller(held);
    std::cout << describe(controller) << "\n";
  }
  std::cout << "host adapters:";
  for (const QHostControllerHandle &adapter : engine.hostAdapters())
    std::cout << " type " << adapter.getType() << " handle " << adapter.getHandle();
  std::cout << "\n";

  EXPECT_EQ(types, (std::vector<int>{19, 21})) << "a GrimDolen and an Ulvend controller";
  for (auto &[key, held] : engine.controllers()) {
    QScsiController controller(held);
    EXPECT_FALSE(controller.getErrors().containsCode(290)) << "controller " << key << " answered";
    EXPECT_TRUE(controller.supportsZpr());
    auto table = controller.getRaidTable();
    // The argument is a level code and not a RAID number: code 1 stands for RAID 4.
    EXPECT_FALSE(table->supportsRaid(1)) << "the offered table has no RAID 4";
  }

  // The adapter count is taken from the first discovery instead of being fixed here, so the check
  // holds for whatever adapters the simulated server offers.
  std::size_t adapters = engine.hostAdapters().size();
  engine.discoverAll();
  EXPECT_EQ(engine.controllers().size(), 2u);
  EXPECT_EQ(engine.hostAdapters().size(), adapters) << "rediscovery lists no adapter twice";
}

// The engine's library and information manager are loaded and let go with each engine: a second
// engine in the same process finds the same controllers, loaded as the first one found them.
TEST_F(DiscoverySim, ASecondEngineFindsTheControllersAgain) {
  // The engine is local to the loop body, so the first one is destroyed before the second is
  // constructed. Moving it out of the loop would turn this into a plain rediscovery.
  for (int pass = 0; pass < 2; ++pass) {
    DiscoveryEngineImpl engine(std::string(ZRV_LIB_DIR) + "/libYSKA.so");
    engine.discoverAll();
    std::vector<int> types;
    for (auto it = engine.begin(); it != engine.end(); ++it)
      types.push_back(it->type);
    EXPECT_EQ(types, (std::vector<int>{19, 21})) << "engine " << pass + 1;
    for (auto &[key, held] : engine.controllers()) {
      QScsiController controller(held);
      EXPECT_FALSE(controller.getErrors().containsCode(290)) << "engine " << pass + 1;
      EXPECT_FALSE(controller.isControllerDropped()) << "engine " << pass + 1;
    }
  }
}

} // namespace
