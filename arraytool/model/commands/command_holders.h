// Command holders: the cache's store of command objects, one per cacheable kind and address.
//
// A holder makes a command the first time an address is asked for, stores commands it is given
// (the held object then shares the given command's buffer), clears loaded flags on request and
// copies itself. An address outside the holder's capacities (logical drive >= L, bus >= P,
// target >= T, second bus byte >= B, for example the "no number" value 238) is never stored: it
// gets a fresh, unloaded command of its own that the next access replaces.
#ifndef ZRV_ARRAYTOOL_MODEL_COMMAND_HOLDERS_H
#define ZRV_ARRAYTOOL_MODEL_COMMAND_HOLDERS_H

#include "model/commands/commands.h"
#include "model/commands/slot_table.h"

#include <cstdint>
#include <map>
#include <memory>

class IControllerCommandHolder {
public:
  virtual QCommand *get() = 0;
  virtual QCommand *put(const QCommand &command) = 0;
  virtual void invalidate() = 0;
  virtual IControllerCommandHolder *clone() const = 0;
  virtual ~IControllerCommandHolder() = default;
};

class ILogicalDriveCommandHolder {
public:
  virtual QCommand *get(std::uint8_t drive) = 0;
  virtual QCommand *put(const QCommand &command) = 0;
  virtual void invalidate() = 0;
  virtual ILogicalDriveCommandHolder *clone() const = 0;
  virtual ~ILogicalDriveCommandHolder() = default;
};

class IPhysicalDriveCommandHolder {
public:
  virtual QCommand *get(std::uint8_t bus, std::uint8_t target, std::uint8_t number) = 0;
  virtual QCommand *put(const QCommand &command) = 0;
  virtual void invalidate() = 0;
  virtual IPhysicalDriveCommandHolder *clone() const = 0;
  virtual ~IPhysicalDriveCommandHolder() = default;
};

class INonDiskDeviceCommandHolder {
public:
  virtual QCommand *get(std::uint8_t bus, std::uint8_t target, std::uint8_t number) = 0;
  virtual QCommand *put(const QCommand &command) = 0;
  virtual void invalidate() = 0;
  virtual INonDiskDeviceCommandHolder *clone() const = 0;
  virtual ~INonDiskDeviceCommandHolder() = default;
};

class IBusCommandHolder {
public:
  virtual QCommand *get(std::uint8_t bus, std::uint8_t second) = 0;
  virtual QCommand *put(const QCommand &command) = 0;
  virtual void invalidate() = 0;
  virtual IBusCommandHolder *clone() const = 0;
  virtual ~IBusCommandHolder() = default;
};

// An owning pointer to a holder that copies by cloning.
template <class I> class HolderPtr {
public:
  HolderPtr() = default;
  explicit HolderPtr(I *holder) : p_(holder) {}
  HolderPtr(const HolderPtr &other) : p_(other.p_ ? other.p_->clone() : nullptr) {}
  HolderPtr &operator=(const HolderPtr &other) {
    if (this != &other)
      p_.reset(other.p_ ? other.p_->clone() : nullptr);
    return *this;
  }
  HolderPtr(HolderPtr &&) = default;
  HolderPtr &operator=(HolderPtr &&) = default;
  I *operator->() const { return p_.get(); }
  I *get() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }

private:
  std::unique_ptr<I> p_;
};

class CommandHolderSet {
public:
  CommandHolderSet(std::uint16_t P, std::uint16_t T, std::uint16_t L, std::uint16_t B);
  CommandHolderSet(const CommandHolderSet &other) = default;
  CommandHolderSet &operator=(const CommandHolderSet &other);
  ~CommandHolderSet();

  // Gets and puts expect a kind that has a holder; another kind answers null.
  QCommand *getController(int kind);
  QCommand *getLogicalDrive(int kind, std::uint8_t drive);
  QCommand *getPhysicalDrive(int kind, std::uint8_t bus, std::uint8_t target, std::uint8_t number);
  QCommand *getNonDiskDevice(int kind, std::uint8_t bus, std::uint8_t target, std::uint8_t number);
  QCommand *getBus(int kind, std::uint8_t bus, std::uint8_t second);
  QCommand *putController(const QCommand &command);
  QCommand *putLogicalDrive(const QCommand &command);
  QCommand *putPhysicalDrive(const QCommand &command);
  QCommand *putNonDiskDevice(const QCommand &command);
  QCommand *putBus(const QCommand &command);

  void invalidate(int kind);
  void invalidateAll();
  bool hasHolder(int kind) const;

private:
  std::map<int, HolderPtr<IControllerCommandHolder>> controller_;
  std::map<int, HolderPtr<ILogicalDriveCommandHolder>> logicalDrive_;
  std::map<int, HolderPtr<IPhysicalDriveCommandHolder>> physicalDrive_;
  std::map<int, HolderPtr<INonDiskDeviceCommandHolder>> nonDisk_;
  std::map<int, HolderPtr<IBusCommandHolder>> bus_;
};

#endif
