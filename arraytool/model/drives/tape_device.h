// A non-disk device of a controller (a tape drive) at a (port, target) position; its id is the
// position's key.
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVES_TAPE_DEVICE_H
#define ZRV_ARRAYTOOL_MODEL_DRIVES_TAPE_DEVICE_H

#include "ports/port_device.h"
#include "signature.h"

class QTapeDevice : public QSignature, public QPortDevice {
public:
  QTapeDevice() = default;
  QTapeDevice(std::uint8_t port, std::uint8_t target) : port_(port), target_(target) {}

  bool isValid() const override { return QSignature::isValid(); }
  std::uint8_t getPort() const override { return port_; }
  std::uint8_t getTarget() const override { return target_; }
  std::uint16_t getId() const { return getKey(); }

  bool operator==(const QTapeDevice &other) const { return port_ == other.port_ && target_ == other.target_; }

private:
  std::uint8_t port_ = UnsetPort;
  std::uint8_t target_ = UnsetTarget;
};

#endif
