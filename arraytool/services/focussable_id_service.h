// The property service (read 21): the facts of one focused object of a controller's
// configuration (the controller, an array, a logical drive, a physical drive or a tape device),
// answered by parameter id as the property pages and the script capture show them.
//
// `FocussableIDGetService` forwards every getter to its implementation,
// `FocussableIDGetServiceImpl`, which walks a focus text as a `PathReceiver`, keeps the focused
// objects (not owned) and one state object per kind of focus; the current state answers. Every
// getter makes the focused controller current for the command cache while the state reads, and
// makes the caller's current controller current again afterwards, on every way out.
//
// A property the current state does not answer gives the empty value of its kind (NO_CHOICE, 0,
// 0/0, "", the empty list). A focus step that names no object (an array, logical drive, physical
// drive or tape the controller does not hold) leaves the service in its default state, so that
// every property then answers empty, and `isValid` answers false until the next focus.
#ifndef ZRV_ARRAYTOOL_SERVICES_FOCUSSABLE_ID_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_FOCUSSABLE_ID_SERVICE_H

#include "base/vocabulary.h"
#include "services/service_base.h"

#include <memory>
#include <string>

class QArray;
class QLogicalDrive;
class QPhysicalDrive;
class QScsiController;
class QTapeDevice;

namespace Service {

namespace property {
using Choice = Option::EnChoice;
using Number = unsigned long long;
using Percent = Unit::Percent;
using Texts = TextList;
using Text = std::string;
} // namespace property

// Every getter of the service, its implementation and its states, in the states' slot order:
// X(value type, getter name).
#define ZRV_PROPERTY_GETTERS(X)                                                                                        \
  X(Choice, actualWidth) X(Choice, zprEnabler) X(Text, alpaPort) X(Text, area) X(Text, arrayId) X(Text, arrayCount)   \
  X(Text, batteryPackCount) X(Choice, batteryStatus) X(Text, bay) X(Text, box) X(Text, boxname) X(Text, bus)           \
  X(Choice, busInterface) X(Percent, cacheRatio) X(Choice, cacheStatus) X(Choice, cacheSupported)                     \
  X(Text, chassisName) X(Choice, controllerName) X(Text, zrvProductId) X(Text, zrvVendorId) X(Text, cylinder)         \
  X(Text, domain) X(Number, driveSize) X(Percent, expandPercentage) X(Choice, expandPriority)                         \
  X(Texts, failedPdrives) X(Text, fwVer) X(Text, ldriveNumberText) X(Choice, hasBay) X(Choice, hasBoxname)            \
  X(Choice, hasLdrives) X(Choice, hasNoticeableChange) X(Choice, hasValidPartition) X(Choice, hasSerialNumber)        \
  X(Choice, hasSlot) X(Choice, hasSpare) X(Choice, hasZuzoSectors) X(Text, head) X(Text, hwRev) X(Text, hbaAlpaPort)  \
  X(Text, hbaArea) X(Text, hbaDomain) X(Choice, hbaName) X(Text, hbaSlot) X(Text, hbaWwId)                            \
  X(Choice, ifAllDrivesAssigned) X(Choice, ifArrayAccPresent) X(Choice, isConfigured) X(Choice, isExpanding)          \
  X(Choice, isFcal) X(Choice, isRebuilding) X(Choice, isRedundant) X(Choice, isResourceVolume)                        \
  X(Choice, isSlotEmbedded) X(Choice, isSlotUnknown) X(Choice, isSourceVolume) X(Choice, isSpare) X(Choice, isInUse)  \
  X(Choice, isWithoutFailedPdrives) X(Text, ldriveId) X(Text, ldriveCount) X(Texts, ldriveOsMap)                      \
  X(Choice, ldriveVolumeRole) X(Choice, location) X(Choice, negotiatedWidth) X(Choice, osStatus) X(Text, pciSlot)     \
  X(Text, pdriveModel) X(Text, pdriveCount) X(Texts, pdriveChoices) X(Text, slotLabel) X(Choice, raid)                \
  X(Percent, rebuildPercentage) X(Number, readCacheSize) X(Choice, rebuildPriority) X(Choice, redundantStatus)        \
  X(Choice, redundantPath) X(Text, redundantSlot) X(Choice, redundantRole) X(Text, scsiId) X(Text, sectorPerTrack)    \
  X(Text, serialNumber) X(Text, slot) X(Text, sourceVolumeNumber) X(Choice, replicaState) X(Texts, sparePdrives)      \
  X(Choice, status) X(Number, stripe) X(Text, surfaceScanDelay) X(Number, totalMemorySize) X(Choice, transferSpeed)   \
  X(Texts, unassignedPdrives) X(Number, unusedSpaceSize) X(Number, writeCacheSize) X(Text, wwId)

class FocussableIDGetServiceImpl;

// One kind of focus. The base answers every property with the empty value of its kind; each
// derived state answers the properties of its kind, reading the focused objects of `impl`.
class ServiceState {
public:
  virtual ~ServiceState() = default;
  virtual bool isValid() const { return signature_.isValid(); }
#define ZRV_PROPERTY_STATE_GETTER(type, name)                                                                          \
  virtual property::type name(const FocussableIDGetServiceImpl &impl) const {                                          \
    (void)impl;                                                                                                        \
    return {};                                                                                                         \
  }
  ZRV_PROPERTY_GETTERS(ZRV_PROPERTY_STATE_GETTER)
#undef ZRV_PROPERTY_STATE_GETTER

private:
  CSignature signature_;
};

class FocusOnController;
class FocusOnArray;
class FocusOnLdrive;
class FocusOnPdrive;
class FocusOnTape;

class FocussableIDGetServiceImpl : public Focussable, public PathReceiver {
public:
  explicit FocussableIDGetServiceImpl(ContextPtr context);
  ~FocussableIDGetServiceImpl() override;
  FocussableIDGetServiceImpl(const FocussableIDGetServiceImpl &) = delete;
  FocussableIDGetServiceImpl &operator=(const FocussableIDGetServiceImpl &) = delete;

  bool isValid() const override;
  void setFocus(const std::string &focusText) override;
  std::string getFocus() const override;

  // The path steps (discovery and switch steps keep the receiver's empty defaults).
  bool setControllerId(std::int32_t id) override;
  bool setArrayId(std::int32_t id) override;
  bool setLogicalDriveId(std::int32_t id) override;
  bool setPhysicalDriveId(std::int32_t id) override;
  bool setTapeId(std::int32_t id) override;

  QScsiController *controller() const { return controller_; }
  QArray *array() const { return array_; }
  QLogicalDrive *logicalDrive() const { return logicalDrive_; }
  QPhysicalDrive *physicalDrive() const { return physicalDrive_; }
  const QTapeDevice *tape() const { return tape_; }
  const ServiceState &currentState() const { return *current_; }

#define ZRV_PROPERTY_IMPL_GETTER(type, name) property::type name() { return ask(&ServiceState::name); }
  ZRV_PROPERTY_GETTERS(ZRV_PROPERTY_IMPL_GETTER)
#undef ZRV_PROPERTY_IMPL_GETTER

private:
  template <class R> R ask(R (ServiceState::*getter)(const FocussableIDGetServiceImpl &) const);
  void fallBack();

  CSignature signature_;
  ContextPtr context_;
  std::unique_ptr<ServiceState> defaultState_;
  std::unique_ptr<FocusOnPdrive> pdriveState_;
  std::unique_ptr<FocusOnLdrive> ldriveState_;
  std::unique_ptr<FocusOnTape> tapeState_;
  std::unique_ptr<FocusOnArray> arrayState_;
  std::unique_ptr<FocusOnController> controllerState_;
  QScsiController *controller_ = nullptr;
  QArray *array_ = nullptr;
  QLogicalDrive *logicalDrive_ = nullptr;
  QPhysicalDrive *physicalDrive_ = nullptr;
  const QTapeDevice *tape_ = nullptr;
  const ServiceState *current_ = nullptr;
  bool missing_ = false; // the last focus named an object the controller does not hold
};

class FocussableIDGetService : public Focussable {
public:
  static constexpr int FOCUS = KeyId::FOCUS;

  explicit FocussableIDGetService(ContextPtr context);
  ~FocussableIDGetService() override;

  bool isValid() const override;
  void setFocus(const std::string &focusText) override { impl_->setFocus(focusText); }
  std::string getFocus() const override { return impl_->getFocus(); }
  const FocussableIDGetServiceImpl &impl() const { return *impl_; }

#define ZRV_PROPERTY_SERVICE_GETTER(type, name) property::type name() { return impl_->name(); }
  ZRV_PROPERTY_GETTERS(ZRV_PROPERTY_SERVICE_GETTER)
#undef ZRV_PROPERTY_SERVICE_GETTER

  static const ReadTable<FocussableIDGetService> *readTable();

private:
  CSignature signature_;
  std::unique_ptr<FocussableIDGetServiceImpl> impl_;
};

} // namespace Service

#endif
