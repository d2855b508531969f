// Where an adapter or a controller sits: slot number (255 = none, 0 = on the system board),
// fibre-channel port address (all bits set = none) and identity key (0xFFFF = none).
#ifndef ZRV_ARRAYTOOL_MODEL_HOSTADAPTERS_IDENTITY_H
#define ZRV_ARRAYTOOL_MODEL_HOSTADAPTERS_IDENTITY_H

#include "ports/identity_key.h"

#include <cstdint>

constexpr std::uint16_t NoSlotNumber = 255;
constexpr std::uint32_t NoBusAddress = 0xFFFFFFFFu;

class IIdentity {
public:
  virtual bool hasSlotNumber() const = 0;
  virtual std::uint16_t getSlotNumber() const = 0;
  virtual bool hasBusAddress() const = 0;
  virtual std::uint32_t getBusAddress() const = 0;
  virtual bool isIdentified() const = 0;
  virtual DKey getKey() const = 0;
  virtual ~IIdentity() = default;
};

#endif
