// A fibre switch reached through a host adapter, as discovery and the controllers keep it: its
// device handle, its own clone of the adapter, its 8-byte world wide name read once when it is
// found, an identity key from `KeyGenerator` (copies share the key), and its 352-byte
// configuration record twice: as last read from the switch and as edited.
//
// Field sets change only the edited copy; `save` writes it when it differs from what was read.
// A failed save keeps the edits (marked loaded, so that a retry sends them unchanged) and reports
// 1104. A blink writes the record as last read with only the blink time changed, never the
// pending edits. The read and write communities are credentials: nothing here logs or prints
// them. A copy takes the source's record as last read, not its unsaved edits.
#ifndef ZRV_ARRAYTOOL_MODEL_SWITCHES_SWITCH_H
#define ZRV_ARRAYTOOL_MODEL_SWITCHES_SWITCH_H

#include "model/commands/command_executor.h"
#include "model/commands/commands.h"
#include "model/commands/context_capsule.h"
#include "model/commands/data_atoms.h"
#include "hostadapters/host_controller.h"
#include "ports/identity_key.h"
#include "model/commands/values.h"

#include <array>
#include <memory>
#include <string>

class QSysInterface;

namespace switcherror {
constexpr int SaveFailed = 1104;
} // namespace switcherror

class Switch : public WorldWideNameSource,
               public IKeyReceiver,
               public ContextReceiver<Switch>,
               public ICommandSource<QCmdSwitchConfiguration> {
public:
  using Address = std::array<std::uint8_t, 4>;
  static constexpr std::uint16_t LinkUp = 0x8000;
  static constexpr std::uint16_t BlinkOn = 1000;

  Switch(QSysInterface &sys, std::uint16_t handle, const QHostControllerHandle &adapter);
  Switch(const Switch &other);
  Switch &operator=(const Switch &other);
  ~Switch() override;

  bool isValid() const override;
  WorldWideName getWorldWideName() const override { return name_; }
  void setKey(KeyHandle key) override { key_ = key; }
  // Keeps a clone of the context; a context with a switch part names this switch.
  void setContext(const ContextCapsule &context) override;
  void receive(const ContextCapsule &context) { setContext(context); }
  std::unique_ptr<ContextCapsule> context() const;

  // The working copy as a command source (the field views' source).
  void load(QCmdSwitchConfiguration &command) override { command = working_; }
  void store(const QCmdSwitchConfiguration &command) override { working_ = command; }

  std::uint16_t getId() const;
  DKey getKey() const { return DKey(getId()); }
  std::uint16_t keyValue() const { return getId(); }
  std::uint16_t getHandle() const { return handle_; }
  const QHostControllerHandle &getHostAdapter() const { return adapter_; }
  // Switches are the same switch when their world wide names are; they order by name. Two
  // switches whose names could not be read are told apart by their device handles.
  bool operator==(const Switch &other) const {
    return name_ == other.name_ && (!name_.isEmpty() || handle_ == other.handle_);
  }
  bool operator<(const Switch &other) const { return name_ < other.name_; }

  // Reads the switch's configuration record afresh (failures stay recorded in the executor); the
  // edited copy becomes what was read. A controller's refresh reloads each of its switches.
  void load();
  void reload() { load(); }
  bool isModified() const;
  // Writes the edits when there are any; 1104 in `error` when the write failed.
  void save(QError &error);
  void undo() { working_ = read_; }
  void blinkFor(std::uint16_t time);
  void blink() { blinkFor(BlinkOn); }
  void unblink() { blinkFor(0); }

  // Fields of the edited copy.
  bool isLinkUp() const;
  Address ipAddress() const;
  Address gatewayAddress() const;
  Address subnetMask() const;
  void setIpAddress(const Address &value);
  void setGatewayAddress(const Address &value);
  void setSubnetMask(const Address &value);
  std::string switchName() const;
  void setSwitchName(const std::string &value);
  std::string readCommunity() const;
  std::string writeCommunity() const;
  void setReadCommunity(const std::string &value);
  void setWriteCommunity(const std::string &value);
  // "2" when bit 3 of the name's last byte is set, else "1".
  std::string slotText() const;
  int position() const { return 0; }
  // The address is not 0.0.0.0, and the gateway is 0.0.0.0 or lies in the address's subnet.
  bool checkAddresses() const;

  const QCmdSwitchConfiguration &readCopy() const { return read_; }
  const QCmdSwitchConfiguration &workingCopy() const { return working_; }
  const CommandExecutor &executor() const { return executor_; }

private:
  ICommandSource<QCmdSwitchConfiguration> *source() const { return const_cast<Switch *>(this); }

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
