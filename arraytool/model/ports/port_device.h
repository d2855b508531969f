// A device at a (port, target) position of a controller. Its key, and a physical drive's number,
// is port x 16 + target (0-63 for valid positions); port 224 with target 255 marks an unset one.
#ifndef ZRV_ARRAYTOOL_MODEL_PORTS_PORT_DEVICE_H
#define ZRV_ARRAYTOOL_MODEL_PORTS_PORT_DEVICE_H

#include <cstdint>

class QPortDevice {
public:
  static constexpr std::uint8_t UnsetPort = 224;
  static constexpr std::uint8_t UnsetTarget = 255;

  virtual ~QPortDevice() = default;
  virtual bool isValid() const = 0;
  virtual std::uint8_t getPort() const = 0;
  virtual std::uint8_t getTarget() const = 0;

  static constexpr std::uint16_t makeKey(std::uint16_t port, std::uint16_t target) {
    return static_cast<std::uint16_t>(port * 16 + target);
  }
  std::uint16_t getKey() const { return makeKey(getPort(), getTarget()); }
};

#endif
