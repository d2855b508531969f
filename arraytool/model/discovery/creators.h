// Creators: each turns one enumerated device into a model object and places it in the discovery
// engine's collection of that kind. A creator holds only what it needs to build (the system
// interface, the collection, the host adapter, a context clone) and keeps nothing between calls.
// Temporaries are released on every way out; an exception from a constructor reaches the caller
// with nothing added.
#ifndef ZRV_ARRAYTOOL_MODEL_DISCOVERY_CREATORS_H
#define ZRV_ARRAYTOOL_MODEL_DISCOVERY_CREATORS_H

#include "model/commands/context_capsule.h"
#include "controller/scsi_controller.h"
#include "discovery/device_enumeration.h"
#include "hostadapters/host_controller.h"
#include "switches/switch.h"

#include <list>
#include <map>
#include <memory>

using ControllerMap = std::map<std::uint16_t, QScsiController>;
using HostAdapterList = std::list<QHostControllerHandle>;
using SwitchList = std::list<Switch>;

// Builds the family object of a local controller (its discovery constructor).
template <class T> class LocalControllerCreator : public YSKADeviceSetup {
public:
  LocalControllerCreator(QSysInterface *sys, ControllerMap *map, const QContext &prototype)
      : sys_(sys), map_(map), context_(prototype.clone()) {}
  void setup(std::uint16_t handle) override {
    if (map_->count(handle))
      return;
    T behaviour(*sys_, handle);
    QScsiController controller(*context_, *sys_, handle, behaviour);
    map_->emplace(handle, controller);
  }
  bool isValid() const override { return signature_.isValid(); }

private:
  CSignature signature_;
  QSysInterface *sys_;
  ControllerMap *map_;
  std::unique_ptr<QContext> context_;
};

// Builds an external controller reached through the creator's host adapter; a controller that
// reports itself dropped is not added.
template <class T> class RemoteControllerCreator : public YSKADeviceSetup {
public:
  RemoteControllerCreator(QSysInterface *sys, ControllerMap *map, QHostControllerHandle adapter,
                          const QContext &prototype)
      : sys_(sys), map_(map), adapter_(std::move(adapter)), context_(prototype.clone()) {}
  void setup(std::uint16_t handle) override {
    if (map_->count(handle))
      return;
    T behaviour(*sys_, handle, adapter_);
    QScsiController controller(*context_, *sys_, handle, behaviour);
    if (!controller.isControllerDropped())
      map_->emplace(handle, controller);
  }
  bool isValid() const override { return signature_.isValid(); }

private:
  CSignature signature_;
  QSysInterface *sys_;
  ControllerMap *map_;
  QHostControllerHandle adapter_;
  std::unique_ptr<QContext> context_;
};

// Appends a new adapter for every device; there is no duplicate test.
template <class T> class LocalHostBusAdapterCreator : public YSKADeviceSetup {
public:
  LocalHostBusAdapterCreator(QSysInterface *sys, HostAdapterList *list) : sys_(sys), list_(list) {}
  void setup(std::uint16_t handle) override {
    T adapter(sys_, handle);
    list_->push_back(QHostControllerHandle(adapter));
  }
  bool isValid() const override { return signature_.isValid(); }

private:
  CSignature signature_;
  QSysInterface *sys_;
  HostAdapterList *list_;
};

// Appends a new switch for every device.
template <class T> class RemoteSwitchCreator : public YSKADeviceSetup {
public:
  RemoteSwitchCreator(QSysInterface *sys, SwitchList *list, QHostControllerHandle adapter, const QContext &prototype)
      : sys_(sys), list_(list), adapter_(std::move(adapter)), context_(prototype.clone()) {}
  void setup(std::uint16_t handle) override {
    QHostControllerHandle adapter(adapter_);
    T device(*sys_, handle, adapter);
    list_->push_back(device);
  }
  bool isValid() const override { return signature_.isValid(); }

private:
  CSignature signature_;
  QSysInterface *sys_;
  SwitchList *list_;
  QHostControllerHandle adapter_;
  std::unique_ptr<QContext> context_;
};

// What the engine hands the creators of one pass.
struct CreatorTargets {
  QSysInterface *sys;
  ControllerMap *controllers;
  HostAdapterList *adapters;
  SwitchList *switches;
  const QContext *prototype;
  const QHostControllerHandle *adapter; // remote passes only
};

// The creator of a row's class (null for a class no creator builds).
std::unique_ptr<YSKADeviceSetup> makeCreator(const DeviceIdentity &row, const CreatorTargets &targets);

#endif
