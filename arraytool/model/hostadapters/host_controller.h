// Host adapters: the cards through which external storage is reached (fibre-channel adapters,
// command-interface array controllers serving as adapters) and the system board itself.
//
// Adapters are handled by value through `QHostControllerHandle`, which owns a private clone.
// Adapters carry no identity key.
#ifndef ZRV_ARRAYTOOL_MODEL_HOSTADAPTERS_HOST_CONTROLLER_H
#define ZRV_ARRAYTOOL_MODEL_HOSTADAPTERS_HOST_CONTROLLER_H

#include "hostadapters/identity.h"
#include "hostadapters/world_wide_name.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <memory>

class QSysInterface;

class QHostControllerType {
public:
  enum EnHostControllerType {
    SystemBoard = 0,
    EisaSkorrel = 1,
    PciSkorrel = 2,
    FibreSkorrel = 3,
    PciOmbrath = 4,
    PciEmulex = 6,
    WexaVunt = 7,
    WexaTalvane = 8,
    WexaQuorralind = 9,
    Generic = 10,
    WexaGrimDolen = 11,
    WexaSkewDolen = 12,
  };
};

class QHostController : public QSignature, public QHostControllerType, public IIdentity, public WorldWideNameSource {
public:
  QHostController(QSysInterface *sys, std::uint16_t handle) : sys_(sys), handle_(handle) {}
  QHostController(const QHostController &) = default;
  QHostController &operator=(const QHostController &) = default;
  ~QHostController() override = default;

  bool isValid() const override;
  virtual EnHostControllerType getType() const = 0;
  virtual QHostController *clone() const = 0;
  virtual bool isDedicatedAdapter() const { return true; }
  virtual void rescanBus();

  bool hasSlotNumber() const override { return getSlotNumber() != NoSlotNumber; }
  std::uint32_t getBusAddress() const override;
  bool isIdentified() const override { return false; }
  DKey getKey() const override { return DKey(DKey::None); }
  WorldWideName getWorldWideName() const override;

  std::uint16_t getHandle() const { return handle_; }
  QSysInterface *sysInterface() const { return sys_; }

private:
  QSysInterface *sys_;
  std::uint16_t handle_;
};

// The system board: no system interface, handle 0, no slot, no bus address, empty name.
class QSystemBoardHostController : public QHostController {
public:
  QSystemBoardHostController() : QHostController(nullptr, 0) {}
  EnHostControllerType getType() const override { return SystemBoard; }
  QHostController *clone() const override { return new QSystemBoardHostController(*this); }
  std::uint16_t getSlotNumber() const override { return NoSlotNumber; }
  bool hasBusAddress() const override { return false; }
  WorldWideName getWorldWideName() const override { return WorldWideName(); }
};

// An adapter with a slot number read from the library at construction.
template <QHostControllerType::EnHostControllerType TYPE, bool BUS_ADDRESS>
class QSlottedHostController : public QHostController {
public:
  QSlottedHostController(QSysInterface *sys, std::uint16_t handle);
  EnHostControllerType getType() const override { return TYPE; }
  QHostController *clone() const override { return new QSlottedHostController(*this); }
  std::uint16_t getSlotNumber() const override { return slotNumber_; }
  bool hasBusAddress() const override { return BUS_ADDRESS; }

private:
  std::uint16_t slotNumber_;
};

using QEisaSkorrelHostController = QSlottedHostController<QHostControllerType::EisaSkorrel, true>;
using QPciSkorrelHostController = QSlottedHostController<QHostControllerType::PciSkorrel, true>;
using QPciOmbrathHostController = QSlottedHostController<QHostControllerType::PciOmbrath, true>;
using QPciEmulexHostController = QSlottedHostController<QHostControllerType::PciEmulex, true>;
using QGenericHostController = QSlottedHostController<QHostControllerType::Generic, true>;

// The fibre Skorrel adapter: no slot of its own, but a bus address.
class QFibreSkorrelHostController : public QHostController {
public:
  using QHostController::QHostController;
  EnHostControllerType getType() const override { return FibreSkorrel; }
  QHostController *clone() const override { return new QFibreSkorrelHostController(*this); }
  std::uint16_t getSlotNumber() const override { return NoSlotNumber; }
  bool hasBusAddress() const override { return true; }
};

// A command-interface array controller used as an adapter. Its wide name is read once at
// construction (identify the controller; from the family's minimum firmware on, the 16 bytes at
// byte 140 of the controller parameters) and carried by every copy.
template <int TYPE> class QPciWexaHostController : public QHostController {
public:
  QPciWexaHostController(QSysInterface *sys, std::uint16_t handle);
  EnHostControllerType getType() const override { return static_cast<EnHostControllerType>(TYPE); }
  QHostController *clone() const override { return new QPciWexaHostController(*this); }
  bool isDedicatedAdapter() const override { return false; }
  std::uint16_t getSlotNumber() const override { return slotNumber_; }
  bool hasBusAddress() const override { return false; }
  WorldWideName getWorldWideName() const override { return name_; }

  // The lowest firmware version from which the name is read.
  static float minimumFirmware() { return TYPE <= 9 ? 2.34f : 0.00f; }

private:
  std::uint16_t slotNumber_;
  WorldWideName name_;
};

// Reads a command-interface adapter's name (empty when a command fails or the firmware is below
// `minimumFirmware`).
WorldWideName readWexaWorldWideName(QSysInterface &sys, std::uint16_t handle, float minimumFirmware);
std::uint16_t deviceSlotOf(QSysInterface *sys, std::uint16_t handle);

template <QHostControllerType::EnHostControllerType TYPE, bool BUS_ADDRESS>
QSlottedHostController<TYPE, BUS_ADDRESS>::QSlottedHostController(QSysInterface *sys, std::uint16_t handle)
    : QHostController(sys, handle), slotNumber_(deviceSlotOf(sys, handle)) {}

template <int TYPE>
QPciWexaHostController<TYPE>::QPciWexaHostController(QSysInterface *sys, std::uint16_t handle)
    : QHostController(sys, handle), slotNumber_(deviceSlotOf(sys, handle)) {
  if (sys)
    name_ = readWexaWorldWideName(*sys, handle, minimumFirmware());
}

// The owning handle of one adapter clone; empty when default-made.
class QHostControllerHandle {
public:
  QHostControllerHandle() = default;
  explicit QHostControllerHandle(const QHostController &adapter) : adapter_(adapter.clone()) {}
  QHostControllerHandle(const QHostControllerHandle &other)
      : adapter_(other.adapter_ ? other.adapter_->clone() : nullptr) {}
  QHostControllerHandle &operator=(const QHostControllerHandle &other) {
    if (this != &other)
      adapter_.reset(other.adapter_ ? other.adapter_->clone() : nullptr);
    return *this;
  }
  ~QHostControllerHandle() = default;

  bool isEmpty() const { return !adapter_; }
  bool isValid() const { return !adapter_ || adapter_->isValid(); }
  const QHostController &adapter() const { return *adapter_; }

  QHostControllerType::EnHostControllerType getType() const { return adapter_->getType(); }
  std::uint16_t getHandle() const { return adapter_->getHandle(); }
  bool hasSlotNumber() const { return adapter_->hasSlotNumber(); }
  std::uint16_t getSlotNumber() const { return adapter_->getSlotNumber(); }
  bool hasBusAddress() const { return adapter_->hasBusAddress(); }
  std::uint32_t getBusAddress() const { return adapter_->getBusAddress(); }
  bool isIdentified() const { return adapter_->isIdentified(); }
  DKey getKey() const { return adapter_->getKey(); }
  WorldWideName getWorldWideName() const { return adapter_->getWorldWideName(); }
  bool isDedicatedAdapter() const { return adapter_->isDedicatedAdapter(); }
  void rescanBus() const { adapter_->rescanBus(); }

  bool isSameAdapter(const QHostControllerHandle &other) const;
  bool isBefore(const QHostControllerHandle &other) const { return getHandle() < other.getHandle(); }

private:
  std::unique_ptr<QHostController> adapter_;
};

#endif
