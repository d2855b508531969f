// A non-disk device of a controller (a tape drive) at a (port, target) position; its id is the
// position's key. The tool only shows tapes: their status and, for a good one, the serial number
// and the maker's vendor and product ids, read from the controller's cached pass-through special
// inquiry at each call. Every device owns its own copy of the controller's path context, whose
// tape part points back at it.
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVES_TAPE_DEVICE_H
#define ZRV_ARRAYTOOL_MODEL_DRIVES_TAPE_DEVICE_H

#include "model/commands/context_capsule.h"
#include "model/commands/data_atoms.h"
#include "ports/port_device.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <memory>
#include <string>

class QCache;

namespace tapefield {
// QCmdPassThroughSpecialInquiry (kind 42, 120 bytes), addressed as a physical drive.
using DeviceType = QPhysicalDriveDataAtom<std::uint8_t, QCmdPassThroughSpecialInquiry, 0>;
using VendorId = QPhysicalDriveStringDataAtom<STRING, 8, QCmdPassThroughSpecialInquiry, 25>;
using ProductId = QPhysicalDriveStringDataAtom<STRING, 16, QCmdPassThroughSpecialInquiry, 33>;
using SerialNumber = QPhysicalDriveStringDataAtom<STRING, 64, QCmdPassThroughSpecialInquiry, 49>;
using Status = QPhysicalDriveDataAtom<std::uint16_t, QCmdPassThroughSpecialInquiry, 116>;
constexpr std::uint8_t SequentialAccess = 1;
} // namespace tapefield

// Takes a tape device's properties; each operation does nothing unless overridden.
class ITapeDevicePropertyReceiver {
public:
  virtual void status(int value) { (void)value; }
  virtual void serialNumber(const std::string &text) { (void)text; }
  virtual void vendorId(const std::string &text) { (void)text; }
  virtual void productId(const std::string &text) { (void)text; }
  virtual ~ITapeDevicePropertyReceiver() = default;
};

// The status value of a status word: 0 good, 1 and 2 the two failure classes, 3; a word outside
// the table reads as 2 (failed), so that a device reporting nonsense is never shown good.
int toTapeStatus(std::uint32_t word);

class QTapeDevice : public QSignature, public QPortDevice {
public:
  static constexpr int StatusGood = 0, StatusFailed = 2;

  QTapeDevice() = default;
  // A device without context (tests and placeholders).
  QTapeDevice(std::uint8_t port, std::uint8_t target) : port_(port), target_(target) {}
  // A device of a controller: takes a copy of the controller's path context and registers there.
  QTapeDevice(std::uint8_t port, std::uint8_t target, const ContextCapsule &context);
  QTapeDevice(const QTapeDevice &other);
  QTapeDevice &operator=(const QTapeDevice &other);
  ~QTapeDevice() override;

  // A default device (port 224, target 255, no context); else a context, port 3 or below and
  // target below 16.
  bool isValid() const override;
  std::uint8_t getPort() const override { return port_; }
  std::uint8_t getTarget() const override { return target_; }
  std::uint16_t getId() const { return getKey(); }
  void setContext(const ContextCapsule &context);
  QCache *getCache() const;
  std::unique_ptr<ContextCapsule> getPath() const;

  // The status; for a good device also each of serial number, product id and vendor id that is
  // not empty.
  void getProperties(ITapeDevicePropertyReceiver &receiver) const;

  bool operator==(const QTapeDevice &other) const { return port_ == other.port_ && target_ == other.target_; }
  bool operator!=(const QTapeDevice &other) const { return !(*this == other); }
  bool operator<(const QTapeDevice &other) const { return getKey() < other.getKey(); }
  bool operator>(const QTapeDevice &other) const { return getKey() > other.getKey(); }

private:
  void takeContext(const ContextCapsule *context);

  std::uint8_t port_ = UnsetPort;
  std::uint8_t target_ = UnsetTarget;
  std::unique_ptr<ContextCapsule> context_;
};

#endif
