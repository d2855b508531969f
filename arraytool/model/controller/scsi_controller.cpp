#include "controller/scsi_controller.h"

#include <set>

namespace {
QScsiController *gCurrent = nullptr;
std::uint16_t gGeneration = 1;
std::set<const QScsiController *> &liveControllers() {
  static std::set<const QScsiController *> live;
  return live;
}
} // namespace

QScsiController::QScsiController(QSysInterface &sys, std::uint16_t handle, const ICommandCapabilitySet &capabilities)
    : cache_(std::make_unique<QCache>(sys, handle, 4, 64, 32, 32, &capabilities)), handle_(handle) {
  liveControllers().insert(this);
}

QScsiController::QScsiController(const QScsiController &other)
    : QSignature(other), cache_(std::make_unique<QCache>(*other.cache_)), handle_(other.handle_), key_(other.key_),
      statusErrors_(other.statusErrors_), family_(other.family_) {
  liveControllers().insert(this);
}

QScsiController::~QScsiController() {
  liveControllers().erase(this);
  if (gCurrent == this) {
    setCurrentArrayNumberSource(nullptr);
    setCurrentLogicalDriveNumberSource(nullptr);
    gCurrent = nullptr;
    CacheUser::setCurrentCache(nullptr);
  }
}

bool QScsiController::isValid() const { return QSignature::isValid() && cache_ && cache_->isValid(); }

QScsiController &QScsiController::makeCurrent() {
  CacheUser::setCurrentCache(cache_.get());
  if (gCurrent == this)
    return *this;
  gCurrent = this;
  if (++gGeneration == 0)
    gGeneration = 1;
  logicalDriveSource_.setGeneration(gGeneration);
  arraySource_.setGeneration(gGeneration);
  setCurrentLogicalDriveNumberSource(&logicalDriveSource_);
  setCurrentArrayNumberSource(&arraySource_);
  logicalDriveSource_.clear();
  arraySource_.clear();
  return *this;
}

bool QScsiController::hasFailSafeSetting() const {
  std::uint16_t slot = cache_->sys().DeviceSlot(handle_);
  if (slot > 31)
    return false;
  std::uint32_t first = 0, second = 0;
  cache_->getFailSafeSettings(first, second);
  return (first >> slot) & 1;
}

QScsiController *QScsiController::current() { return gCurrent; }
std::uint16_t QScsiController::selectionGeneration() { return gGeneration; }
bool QScsiController::isLive(const QScsiController *controller) {
  return controller && liveControllers().count(controller) != 0;
}

CurrentControllerGuard::CurrentControllerGuard()
    : controller_(QScsiController::current()), generation_(QScsiController::selectionGeneration()) {}

void CurrentControllerGuard::restore() {
  if (QScsiController::isLive(controller_) && controller_->QSignature::isValid())
    *controller_ << selectController;
}

QScsiController &selectController(QScsiController &controller) { return controller.makeCurrent(); }
