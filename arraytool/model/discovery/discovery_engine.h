// The discovery engine: finds every array controller, host adapter and fibre switch the server
// can reach and keeps the process-wide model of them.
//
// A full discovery rescans the device-access library, drops controllers it no longer reports,
// walks the local, host-adapter and remote identity tables through the creators, removes
// controllers seen through a second path (the one with the lowest key stays and carries every
// adapter through which it was found), hides the passive controller of each redundant pair, hands
// each switch to the controller it belongs to, and rebuilds the entries in ascending key order.
// Rediscovery finds the same adapters and switches again: a second find of an adapter with the same
// identity, or of a switch with the same handle and world wide name, is not listed twice.
//
// Callers use the `DiscoveryEngine` facade; every lookup hands out a new copy of a controller.
#ifndef ZRV_ARRAYTOOL_MODEL_DISCOVERY_DISCOVERY_ENGINE_H
#define ZRV_ARRAYTOOL_MODEL_DISCOVERY_DISCOVERY_ENGINE_H

#include "discovery/creators.h"
#include "drives/one_path_context.h"
#include "model/commands/glue.h"
#include "model/commands/host_context.h"
#include "redundancy/redundant_predicate.h"
#include "model/commands/sys_interface.h"

#include <list>
#include <map>
#include <memory>
#include <string>

struct DiscoveryEntry {
  CSignature signature;
  Glue::Focus focus;
  int type = 0;
};


// A context that says a request is about discovery itself.
class DiscoveryContext : public ContextCapsule {
public:
  DiscoveryContext *clone() const override { return new DiscoveryContext(*this); }
  bool isValid() const override { return ContextCapsule::isValid(); }
  virtual DiscoveryContext *asDiscoveryContext() { return this; }
};

// Hands a host adapter to a controller (the holder).
class HBAInserter {
public:
  virtual ~HBAInserter() = default;
  virtual void insert(HBAHolder &holder, const QHostControllerHandle &adapter) const { holder.addHostAdapter(adapter); }
};

// Hands a switch to a controller (the sink).
class SwitchSource {
public:
  virtual ~SwitchSource() = default;
  virtual void deliver(const Switch &s, SwitchSink &sink) const { sink.addSwitch(s); }
};

// How the redundant predicate is asked to decide pairs among the controllers of a working set.
class ExtractFunctor {
public:
  explicit ExtractFunctor(RedundantPredicate &predicate) : predicate_(predicate) {}
  virtual ~ExtractFunctor() = default;
  virtual void apply(QBigContainerOf<QScsiController> &working, QBigContainerOf<QScsiController> &copy) = 0;

protected:
  RedundantPredicate &predicate_;
};

class ExtractAll : public ExtractFunctor {
public:
  using ExtractFunctor::ExtractFunctor;
  void apply(QBigContainerOf<QScsiController> &working, QBigContainerOf<QScsiController> &copy) override {
    predicate_.extractAll(working, copy);
  }
};

// The refreshed controllers are copied: the pairing reads their blocks, tells them their
// partner's identity and may hold one of them back.
class ExtractOne : public ExtractFunctor {
public:
  ExtractOne(RedundantPredicate &predicate, const QScsiController &controller)
      : ExtractFunctor(predicate), controller_(controller) {}
  void apply(QBigContainerOf<QScsiController> &working, QBigContainerOf<QScsiController> &copy) override {
    predicate_.extractOne(controller_, working, copy);
  }

private:
  QScsiController controller_;
};

class ExtractTwo : public ExtractFunctor {
public:
  ExtractTwo(RedundantPredicate &predicate, const QScsiController &first, const QScsiController &second)
      : ExtractFunctor(predicate), first_(first), second_(second) {}
  void apply(QBigContainerOf<QScsiController> &working, QBigContainerOf<QScsiController> &copy) override {
    predicate_.extractTwo(first_, second_, working, copy);
  }

private:
  QScsiController first_;
  QScsiController second_;
};

class DiscoveryEngineImpl : public Glue::LIFOReleaseable, public SystemPropertySource {
public:
  class DiscoveryPredicate {
  public:
    virtual ~DiscoveryPredicate() = default;
    virtual bool accept(std::uint16_t handle) const = 0;
  };
  class DiscoverAll : public DiscoveryPredicate {
  public:
    bool accept(std::uint16_t) const override { return true; }
  };

  // Loads the device-access library by its name for this host.
  DiscoveryEngineImpl();
  // Loads the library from a path (tools and tests running from a build tree).
  explicit DiscoveryEngineImpl(const std::string &libraryPath);
  // Binds a call table the caller holds.
  explicit DiscoveryEngineImpl(const CallTableStorage &table);
  ~DiscoveryEngineImpl() override;

  bool isValid() const { return signature_.isValid() && predicate_.isValid(); }
  void discoverAll();

  std::list<DiscoveryEntry>::const_iterator begin() const { return entries_.begin(); }
  std::list<DiscoveryEntry>::const_iterator end() const { return entries_.end(); }
  std::list<Glue::JError>::const_iterator errorsBegin() const { return errors_.begin(); }
  std::list<Glue::JError>::const_iterator errorsEnd() const { return errors_.end(); }
  std::unique_ptr<QScsiController> getController(const Glue::Focus &focus) const;
  std::unique_ptr<QScsiController> getController(const QScsiController &controller) const;
  // The controller image refresh: whether the controller's partner is held back, and a copy of it.
  bool isRedundantPartner(const QScsiController &controller) const {
    QScsiController probe(controller);
    return predicate_.hasHeldPartner(probe);
  }
  QScsiController getRedundantPartner(const QScsiController &controller) const {
    QScsiController probe(controller);
    return predicate_.getHeldPartner(probe);
  }
  void updateController(const QScsiController &controller);
  void updateControllers(const QScsiController &first, const QScsiController &second);

  // SystemPropertySource.
  bool isSystemPropertySourceValid() const override { return isValid(); }
  AdapterIterator hostAdaptersBegin() const override { return adapters_.begin(); }
  AdapterIterator hostAdaptersEnd() const override { return adapters_.end(); }

  const ControllerMap &controllers() const { return controllers_; }
  const HostAdapterList &hostAdapters() const { return adapters_; }
  const SwitchList &switches() const { return switches_; }
  QBusInterface &busInterface() { return *bus_; }

  static bool isSameNodeAs(const WorldWideNameSource &a, const WorldWideNameSource &b);
  static bool isOtherPathOf(const Switch &s, QScsiController &controller);

private:
  template <class Iterator, class End> void walk(Iterator it, End end, const DiscoveryPredicate &predicate);
  void buildCreators(DeviceIdentity *first, DeviceIdentity *last, const QHostControllerHandle *adapter);
  void dropCreators(DeviceIdentity *first, DeviceIdentity *last);
  void dropLostControllers();
  void removeDuplicatePaths();
  void resolveRedundantPairs();
  void applyExtraction(ExtractFunctor &&extract);
  bool replaceByKey(const QScsiController &controller);
  void matchSwitches();
  void rebuildEntries();
  void dropRelistedAdaptersAndSwitches(std::size_t adaptersBefore, std::size_t switchesBefore);

  CSignature signature_;
  std::list<DiscoveryEntry> entries_;
  QHostContext host_;
  std::unique_ptr<QBusInterface> bus_;
  ControllerMap controllers_;
  HostAdapterList adapters_;
  SwitchList switches_;
  RedundantPredicate predicate_;
  std::list<Glue::JError> errors_;
  std::list<std::unique_ptr<YSKADeviceSetup>> creators_;
};

class DiscoveryEngine {
public:
  DiscoveryEngine();
  // The process-wide facade (the argument is not used).
  static DiscoveryEngine &instance(const ContextCapsule * = nullptr);
  // Makes the engine with a library of the caller's choice instead of the one named for the host;
  // used before the first facade is made (tools and tests). Does nothing once the engine exists.
  static void useLibrary(const std::string &libraryPath);

  bool isValid() const { return impl().isValid(); }
  void discover() { impl().discoverAll(); }
  std::list<DiscoveryEntry>::const_iterator begin() const { return impl().begin(); }
  std::list<DiscoveryEntry>::const_iterator end() const { return impl().end(); }
  std::list<Glue::JError>::const_iterator errorsBegin() const { return impl().errorsBegin(); }
  std::list<Glue::JError>::const_iterator errorsEnd() const { return impl().errorsEnd(); }
  std::unique_ptr<QScsiController> getController(const Glue::Focus &focus) const { return impl().getController(focus); }
  std::unique_ptr<QScsiController> getController(const QScsiController &c) const { return impl().getController(c); }
  bool isRedundantPartner(const QScsiController &c) const { return impl().isRedundantPartner(c); }
  QScsiController getRedundantPartner(const QScsiController &c) const { return impl().getRedundantPartner(c); }
  void updateController(const QScsiController &c) { impl().updateController(c); }
  void updateControllers(const QScsiController &a, const QScsiController &b) { impl().updateControllers(a, b); }
  DiscoveryEngineImpl &impl() const;
};

#endif
