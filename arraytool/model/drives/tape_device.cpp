/*
 * Represents a tape device by its position and its own clone of a controller's context, and
 * reports its properties to a receiver. Construction from a context, copying and setContext()
 * share takeContext(), which makes the clone's tape part name this object. The cache is looked up
 * through that context at each call, so a new context takes effect at once.
 */
#include "drives/tape_device.h"

#include "model/commands/command_cache.h"
#include "drives/one_path_context.h"

namespace {
constexpr std::uint32_t kTapeStatusTable[4][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
} // namespace

int toTapeStatus(std::uint32_t word) {
  for (const auto &row : kTapeStatusTable)
    if (row[0] == word)
      return static_cast<int>(row[1]);
  return QTapeDevice::StatusFailed;
}

QTapeDevice::QTapeDevice(std::uint8_t port, std::uint8_t target, const ContextCapsule &context)
    : port_(port), target_(target) {
  takeContext(&context);
}

QTapeDevice::QTapeDevice(const QTapeDevice &other)
    : QSignature(other), QPortDevice(other), port_(other.port_), target_(other.target_) {
  takeContext(other.context_.get());
}

QTapeDevice &QTapeDevice::operator=(const QTapeDevice &other) {
  if (this != &other) {
    QSignature::operator=(other);
    port_ = other.port_;
    target_ = other.target_;
    takeContext(other.context_.get());
  }
  return *this;
}

QTapeDevice::~QTapeDevice() { context_.reset(); }

void QTapeDevice::takeContext(const ContextCapsule *context) {
  // The clone is made before reset() frees the old context, so passing in the device's own context
  // works too.
  context_.reset(context ? context->clone() : nullptr);
  if (auto *part = dynamic_cast<TapeDeviceContext *>(context_.get()))
    part->setTapeDevice(this);
}

void QTapeDevice::setContext(const ContextCapsule &context) { takeContext(&context); }

bool QTapeDevice::isValid() const {
  if (!QSignature::isValid())
    return false;
  // A device given a position but no context is therefore not valid; only the unset position
  // passes.
  if (!context_)
    return port_ == UnsetPort && target_ == UnsetTarget;
  return port_ <= 3 && target_ < 16;
}

QCache *QTapeDevice::getCache() const {
  auto *part = dynamic_cast<const CacheContext *>(context_.get());
  return part ? part->cache() : nullptr;
}

std::unique_ptr<ContextCapsule> QTapeDevice::getPath() const {
  return std::unique_ptr<ContextCapsule>(context_ ? context_->clone() : nullptr);
}

void QTapeDevice::getProperties(ITapeDevicePropertyReceiver &receiver) const {
  QCache *cache = getCache();
  const int status = toTapeStatus(tapefield::Status(port_, target_, cache).get());
  receiver.status(status);
  // The status is delivered first, whatever it is; any status but good ends the report, so the
  // inquiry texts are not read for a failed device.
  if (status != StatusGood)
    return;
  if (STRING serial = tapefield::SerialNumber(port_, target_, cache).get(); serial.c_str()[0] != 0)
    receiver.serialNumber(serial.c_str());
  if (STRING product = tapefield::ProductId(port_, target_, cache).get(); product.c_str()[0] != 0)
    receiver.productId(product.c_str());
  if (STRING vendor = tapefield::VendorId(port_, target_, cache).get(); vendor.c_str()[0] != 0)
    receiver.vendorId(vendor.c_str());
}
