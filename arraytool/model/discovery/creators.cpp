/*
 * Picks the creator that can build a model object for an enumerated device. Each table row joins a
 * creator kind and a class code to a small factory function, and `makeCreator` runs the factory of
 * the row that fits the device. The factories share one signature, so creators with different
 * constructor arguments fit in one table, and each takes from the targets only what its creator
 * needs.
 */
#include "discovery/creators.h"

#include "families/external_controllers.h"
#include "families/local_controllers.h"

namespace {
using Factory = std::unique_ptr<YSKADeviceSetup> (*)(const CreatorTargets &);

// The creator clones the prototype in its constructor but keeps the system interface and the
// collection as plain pointers, so those two must outlive it.
template <class T> std::unique_ptr<YSKADeviceSetup> local(const CreatorTargets &t) {
  return std::make_unique<LocalControllerCreator<T>>(t.sys, t.controllers, *t.prototype);
}
// The adapter is dereferenced here, so the targets must carry one whenever a remote row is chosen.
// The creator keeps its own copy of the handle.
template <class T> std::unique_ptr<YSKADeviceSetup> remote(const CreatorTargets &t) {
  return std::make_unique<RemoteControllerCreator<T>>(t.sys, t.controllers, *t.adapter, *t.prototype);
}
template <class T> std::unique_ptr<YSKADeviceSetup> adapter(const CreatorTargets &t) {
  return std::make_unique<LocalHostBusAdapterCreator<T>>(t.sys, t.adapters);
}
// Needs the adapter too, although it fills the switch list and not the controller map.
std::unique_ptr<YSKADeviceSetup> switchCreator(const CreatorTargets &t) {
  return std::make_unique<RemoteSwitchCreator<Switch>>(t.sys, t.switches, *t.adapter, *t.prototype);
}

// Kind and class form the key together, because class codes repeat between kinds: code 2 is
// QEisaPlimsorController for a local controller and QPciSkorrelHostController for a host adapter.
struct FactoryRow {
  CreatorKind kind;
  std::uint16_t creatorClass;
  Factory make;
};

// Family type codes and adapter type codes to the creator of their class.
const FactoryRow kFactories[] = {
    {CreatorKind::LocalController, 2, local<QEisaPlimsorController>},
    {CreatorKind::LocalController, 3, local<QPciPlimsorController>},
    {CreatorKind::LocalController, 4, local<QPciPlimsor3Controller>},
    {CreatorKind::LocalController, 6, local<QTindleFayController>},
    {CreatorKind::LocalController, 7, local<QPciTrunelController>},
    {CreatorKind::LocalController, 8, local<QPciYothController>},
    {CreatorKind::LocalController, 9, local<QPciVibController>},
    {CreatorKind::LocalController, 10, local<QPciFrelwickController>},
    {CreatorKind::LocalController, 11, local<QPciBramblewispController>},
    {CreatorKind::LocalController, 12, local<QPciMerrowinController>},
    {CreatorKind::LocalController, 13, local<QPciDovraneController>},
    {CreatorKind::LocalController, 14, local<QPciVuntController>},
    {CreatorKind::LocalController, 15, local<QPciTalvaneController>},
    {CreatorKind::LocalController, 17, local<QPciQuorralindController>},
    {CreatorKind::LocalController, 19, local<QPciGrimDolenController>},
    {CreatorKind::LocalController, 20, local<QPciSkewDolenController>},
    {CreatorKind::LocalController, 21, local<QPciUlvendController>},
    {CreatorKind::LocalController, 22, local<QPciHalvestromController>},
    {CreatorKind::RemoteController, 5, remote<QGlissomController>},
    {CreatorKind::RemoteController, 16, remote<QTramontelELController>},
    {CreatorKind::RemoteController, 18, remote<QTramontelCLController>},
    {CreatorKind::RemoteSwitch, 0, switchCreator},
    {CreatorKind::HostAdapter, 1, adapter<QEisaSkorrelHostController>},
    {CreatorKind::HostAdapter, 2, adapter<QPciSkorrelHostController>},
    {CreatorKind::HostAdapter, 4, adapter<QPciOmbrathHostController>},
    {CreatorKind::HostAdapter, 6, adapter<QPciEmulexHostController>},
    {CreatorKind::HostAdapter, 7, adapter<QPciWexaHostController<7>>},
    {CreatorKind::HostAdapter, 8, adapter<QPciWexaHostController<8>>},
    {CreatorKind::HostAdapter, 9, adapter<QPciWexaHostController<9>>},
    {CreatorKind::HostAdapter, 10, adapter<QGenericHostController>},
    {CreatorKind::HostAdapter, 11, adapter<QPciWexaHostController<11>>},
    {CreatorKind::HostAdapter, 12, adapter<QPciWexaHostController<12>>},
};
} // namespace

// No pair of kind and class occurs twice in the table, so row order does not affect the result. A
// remote controller of class 16 gets the QTramontelELController creator.
std::unique_ptr<YSKADeviceSetup> makeCreator(const DeviceIdentity &row, const CreatorTargets &targets) {
  for (const FactoryRow &factory : kFactories)
    if (factory.kind == row.creator && factory.creatorClass == row.creatorClass)
      return factory.make(targets);
  // Reached, for example, by a local controller of class 5, a code listed only for remote
  // controllers. Callers must test for null before calling `setup`.
  return nullptr;
}
