// The physical drive as far as the controller, its ports and its contexts use it: a position
// (port, target) whose key is the drive's number. The drive model completes it with its typed
// fields over the cached physical-drive commands.
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVES_PHYSICAL_DRIVE_H
#define ZRV_ARRAYTOOL_MODEL_DRIVES_PHYSICAL_DRIVE_H

#include "container.h"
#include "ports/port_device.h"
#include "signature.h"

class QPhysicalDrive : public QSignature, public QPortDevice {
public:
  QPhysicalDrive() = default;
  QPhysicalDrive(std::uint8_t port, std::uint8_t target) : port_(port), target_(target) {}

  bool isValid() const override { return QSignature::isValid(); }
  std::uint8_t getPort() const override { return port_; }
  std::uint8_t getTarget() const override { return target_; }
  std::uint16_t getNumber() const { return getKey(); }

  bool operator==(const QPhysicalDrive &other) const { return port_ == other.port_ && target_ == other.target_; }
  bool operator!=(const QPhysicalDrive &other) const { return !(*this == other); }

private:
  std::uint8_t port_ = UnsetPort;
  std::uint8_t target_ = UnsetTarget;
};

template <> struct ContainerTraits<QPhysicalDrive> {
  static constexpr std::uint16_t Capacity = 64;
  static std::uint16_t number(const QPhysicalDrive &drive) { return drive.getNumber(); }
};

#endif
