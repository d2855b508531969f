/*
 * Answers questions about a host adapter through its system interface and compares adapters held
 * by handle. A null interface is a normal state here: the queries then return the "none" value,
 * and a rescan does nothing. Names are read either as the device's identifier text or, for
 * command-interface controllers, from raw command buffers.
 */
#include "hostadapters/host_controller.h"

#include "model/commands/firmware_version.h"
#include "model/commands/sys_interface.h"

#include <cmath>
#include <cstring>
#include <string>

// Interface and handle come together or not at all, so the system board's null interface with
// handle 0 is valid.
bool QHostController::isValid() const {
  return QSignature::isValid() && ((sys_ != nullptr) == (handle_ != 0));
}

void QHostController::rescanBus() {
  if (sys_)
    sys_->RescanSCSIBus(handle_);
}

std::uint32_t QHostController::getBusAddress() const {
  if (hasBusAddress() && sys_)
    return sys_->DeviceALPA(handle_);
  return NoBusAddress;
}

WorldWideName QHostController::getWorldWideName() const {
  if (!sys_)
    return WorldWideName();
  // Dedicated adapters report a narrow name of hexadecimal digits, the others a wide one of plain
  // characters.
  return readHostIdText(*sys_, handle_, !isDedicatedAdapter());
}

std::uint16_t deviceSlotOf(QSysInterface *sys, std::uint16_t handle) { return sys ? sys->DeviceSlot(handle) : 0; }

WorldWideName readWexaWorldWideName(QSysInterface &sys, std::uint16_t handle, float minimumFirmware) {
  std::uint8_t identify[512] = {};
  if (sys.IdentifyController(handle, identify) != 0)
    return WorldWideName();
  // The fifth byte stays zero and ends the four version characters copied in.
  char text[5] = {};
  std::memcpy(text, identify + 5, 4);
  float version = static_cast<float>(firmwareNumber(text));
  // NaN needs its own test because it compares false with everything and would otherwise pass as
  // recent enough, even with a minimum of 0.
  if (std::isnan(version) || version < minimumFirmware)
    return WorldWideName();
  std::uint8_t parameters[512] = {};
  if (sys.SenseControllerParams(handle, parameters) != 0)
    return WorldWideName();
  return WorldWideName(parameters + 140, true);
}

// Neither handle may be empty, as both are dereferenced at once. The has/is flags are compared
// first, so each optional value is read only when both adapters have it.
bool QHostControllerHandle::isSameAdapter(const QHostControllerHandle &other) const {
  const QHostController &a = *adapter_, &b = *other.adapter_;
  if (a.getType() != b.getType() || a.getHandle() != b.getHandle() || a.hasSlotNumber() != b.hasSlotNumber() ||
      a.hasBusAddress() != b.hasBusAddress() || a.isIdentified() != b.isIdentified())
    return false;
  if (a.hasSlotNumber() && a.getSlotNumber() != b.getSlotNumber())
    return false;
  if (a.hasBusAddress() && a.getBusAddress() != b.getBusAddress())
    return false;
  if (a.isIdentified() && a.getKey() != b.getKey())
    return false;
  return true;
}
