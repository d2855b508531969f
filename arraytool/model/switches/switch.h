// A fibre switch reached through a host adapter, as discovery and the controllers keep it: its
// device handle, its own clone of the adapter, its 8-byte world wide name read once when it is
// found, and an identity key from `KeyGenerator` (copies share the key). The switch's
// configuration records are completed with the shared-storage features.
#ifndef ZRV_ARRAYTOOL_MODEL_SWITCHES_SWITCH_H
#define ZRV_ARRAYTOOL_MODEL_SWITCHES_SWITCH_H

#include "command_executor.h"
#include "commands.h"
#include "context_capsule.h"
#include "hostadapters/host_controller.h"
#include "ports/identity_key.h"

#include <memory>

class QSysInterface;

class Switch : public WorldWideNameSource, public IKeyReceiver, public ContextReceiver<Switch> {
public:
  Switch(QSysInterface &sys, std::uint16_t handle, const QHostControllerHandle &adapter);
  Switch(const Switch &other);
  Switch &operator=(const Switch &other);
  ~Switch() override;

  bool isValid() const;
  WorldWideName getWorldWideName() const override { return name_; }
  void setKey(KeyHandle key) override { key_ = key; }
  void setContext(const ContextCapsule &context) override { context_.reset(context.clone()); }

  std::uint16_t getId() const;
  DKey getKey() const { return DKey(getId()); }
  std::uint16_t getHandle() const { return handle_; }
  const QHostControllerHandle &getHostAdapter() const { return adapter_; }
  bool operator==(const Switch &other) const { return handle_ == other.handle_ && name_ == other.name_; }

  // Reads the switch's configuration record afresh (failures stay recorded in the executor); the
  // edited copy becomes what was read. A controller's refresh reloads each of its switches.
  void load();
  void reload() { load(); }
  const QCmdSwitchConfiguration &readCopy() const { return read_; }
  const QCmdSwitchConfiguration &workingCopy() const { return working_; }
  const CommandExecutor &executor() const { return executor_; }

private:
  CSignature signature_;
  QSysInterface *sys_;
  std::uint16_t handle_;
  QHostControllerHandle adapter_;
  WorldWideName name_;
  CommandExecutor executor_;
  QCmdSwitchConfiguration read_, working_;
  KeyHandle key_;
  std::unique_ptr<ContextCapsule> context_;
};

#endif
